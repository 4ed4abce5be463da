// Voice commands on a real X desktop: kd-standin as the service, kelpdrum-hub on the test's
// own X server with the accessibility registry (Qt on xcb, the X11 desktop, AT-SPI) and
// kd-phone as the phone. The commands are grounded on the fixture form's real elements
// (the Qt and the GTK twin); what they did is judged by the form's own log, what the phone
// was told by kd-phone's transcript.

#include "VoiceRun.h"

#include "base/WaitFor.h"
#include "testkit/HeadlessHub.h"
#include "testkit/StandinProcess.h"
#include "testkit/TempHome.h"
#include "testkit/X11Session.h"
#include "x11/Toolkit.h"

#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::test;
using namespace std::chrono_literals;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

const QString kSafety = QStringLiteral("安全保護：不能用 AI 語音代按「通過」、密碼或系統授權");

class X11VoiceE2E : public ::testing::TestWithParam<Toolkit> {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.ok());
        // The desktop's accessibility switch on, as the hub's Setup asks the user to.
        ASSERT_TRUE(session.switchAccessibilityOn());
        const QStringList args = {u("--mode"), u("widgets"), u("--title"), u("語音表單"), u("--size"), u("420x640"),
                                  u("--at"), u("40,40"), u("--button-title"), u("儲存檔案")};
        app = GetParam() == Toolkit::qt ? session.launch(args) : session.launchGtk(args);
        ASSERT_TRUE(app);

        ASSERT_TRUE(standin.start()) << standin.output().toStdString();
        ASSERT_TRUE(session.startHub(hub, dataDir));
        ASSERT_TRUE(waitUntil([&] { return !standin.windowsReceived().isEmpty(); }, 60s)) << hubOutput();
        standin.setWindowSettings(true);
    }
    void TearDown() override { endHubCleanly(hub, hubOut); }
    std::string hubOutput() { return QString::fromUtf8(hubOut += hub.readAll()).toStdString(); }

    // Runs kd-phone with `steps`; the voiceStatus frames it got, in order.
    QList<QJsonObject> phone(const QStringList &steps) {
        VoiceRun run = runVoice(dataDir, home.path(u("phone.jsonl")), steps);
        phoneOut = run.output;
        phoneStatus = run.status;
        return run.frames;
    }

    TempHome home;
    X11Session session{home, X11Session::Options{.accessibility = true}};
    std::unique_ptr<FixtureApp> app;
    QString dataDir = home.path(u("data/KelpDrum Hub"));
    StandinProcess standin{dataDir};
    QProcess hub;
    QByteArray hubOut;
    std::string phoneOut;
    int phoneStatus = -1;
};

// "點" and the button's title presses the real button; a typing command of the parser's
// tables types into the entry it names; a command aimed at the password entry, by name or
// by its focus, is refused, and the entry stays empty.
TEST_P(X11VoiceE2E, CommandsAreGroundedOnTheRealFormAndThePasswordEntryIsRefused) {
    const auto password = session.fractionOf(*app, u("password"));
    ASSERT_TRUE(password);
    const QString px = QString::number(password->x()), py = QString::number(password->y());
    const auto frames = phone({u("list"), u("open"), u("語音表單"), u("voice"), u("點儲存檔案"), u("voice"),
                               u("在entry輸入hello 世界"), u("voice"), u("在密碼欄輸入hunter2"), u("tap"), px, py, u("voice"),
                               u("輸入hunter2"), u("close")});
    ASSERT_EQ(phoneStatus, 0) << phoneOut << hubOutput();
    // The command naming the password is refused as it comes; the one typing into its focus
    // once the form's own focused element was looked at.
    EXPECT_EQ(toldOf(frames).join(QLatin1Char('\n')).toStdString(),
              (QStringList{u("thinking 正在理解你的指令…"), u("acting 已點按「儲存檔案」"), u("done 已點按「儲存檔案」"),
                           u("thinking 正在理解你的指令…"), u("acting 已在「entry」輸入文字"), u("done 已在「entry」輸入文字"),
                           u("refused ") + kSafety, u("thinking 正在理解你的指令…"), u("refused ") + kSafety})
                  .join(QLatin1Char('\n'))
                  .toStdString())
        << phoneOut;

    // What the form itself got: one click, the text in the entry, nothing in the password.
    EXPECT_EQ(app->events(u("clicked")).size(), 1);
    QString entry;
    for (const QJsonObject &o : app->events(u("text"))) {
        EXPECT_NE(o.value(u("widget")).toString(), u("password")) << o.value(u("text")).toString().toStdString();
        if (o.value(u("widget")).toString() == u("entry")) entry = o.value(u("text")).toString();
    }
    EXPECT_EQ(entry, u("hello 世界"));
    const auto focus = app->events(u("focus"));
    ASSERT_FALSE(focus.isEmpty());
    EXPECT_EQ(focus.last().value(u("widget")).toString(), u("password"));
}

INSTANTIATE_TEST_SUITE_P(Both, X11VoiceE2E, ::testing::Values(Toolkit::qt, Toolkit::gtk), toolkitName);

}  // namespace
