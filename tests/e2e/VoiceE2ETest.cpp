// Voice commands with real processes: kd-standin as the service, kelpdrum-hub on the demo's
// simulated desktop and kd-phone as the phone. What the phone is told is read back from
// kd-phone's transcript.

#include "VoiceRun.h"

#include "base/WaitFor.h"
#include "testkit/HeadlessHub.h"
#include "testkit/StandinProcess.h"
#include "testkit/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <ctime>

using namespace kd;
using namespace std::chrono_literals;

namespace {

class VoiceE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(standin.start()) << standin.output().toStdString();
        ASSERT_TRUE(test::startHeadlessHub(hub, dataDir, hubArguments()));
        ASSERT_TRUE(waitUntil([&] { return !standin.windowsReceived().isEmpty(); }, 60s)) << hubOutput();
        standin.setWindowSettings(true);
    }
    void TearDown() override { test::endHubCleanly(hub, hubOut); }
    // More for the hub's command line: another simulated desktop.
    virtual QStringList hubArguments() const { return {}; }
    std::string hubOutput() { return QString::fromUtf8(hubOut += hub.readAll()).toStdString(); }

    // Runs kd-phone with `steps`, each answered within `seconds`; the voiceStatus frames it
    // got, in order.
    QList<QJsonObject> voice(const QStringList &steps, int seconds = 30) {
        test::VoiceRun run = test::runVoice(dataDir, home.path(QStringLiteral("phone.jsonl")), steps, seconds);
        phoneOut = run.output;
        phoneStatus = run.status;
        return run.frames;
    }
    static QStringList states(const QList<QJsonObject> &frames) {
        QStringList out;
        for (const QJsonObject &f : frames) out.append(f.value(QStringLiteral("voiceState")).toString());
        return out;
    }

    test::TempHome home;
    QString dataDir = home.path(QStringLiteral("data/KelpDrum Hub"));
    test::StandinProcess standin{dataDir};
    QProcess hub;
    QByteArray hubOut;
    std::string phoneOut;
    int phoneStatus = -1;
};

}  // namespace

// The dialog's OK button, 330,140 sized 90 x 32 in a 440 x 200 window, is tapped at its
// centre; an approval is refused before anything is worked on.
TEST_F(VoiceE2E, ADialogsButtonIsTappedAndAnApprovalRefused) {
    const auto frames = voice({QStringLiteral("list"), QStringLiteral("open"), QStringLiteral("移到垃圾桶"),
                               QStringLiteral("voice"), QStringLiteral("點確定"), QStringLiteral("voice"),
                               QStringLiteral("按通過"), QStringLiteral("close")});
    ASSERT_EQ(phoneStatus, 0) << phoneOut << hubOutput();
    ASSERT_EQ(states(frames), (QStringList{QStringLiteral("thinking"), QStringLiteral("acting"), QStringLiteral("done"),
                                           QStringLiteral("refused")}))
        << phoneOut;
    for (int i : {1, 2}) {
        EXPECT_EQ(frames[i].value(QStringLiteral("windowId")).toInt(), 2010);
        EXPECT_DOUBLE_EQ(frames[i].value(QStringLiteral("x")).toDouble(), 375.0 / 440);
        EXPECT_DOUBLE_EQ(frames[i].value(QStringLiteral("y")).toDouble(), 156.0 / 200);
    }
    EXPECT_EQ(frames[3].value(QStringLiteral("summary")).toString(),
              QStringLiteral("安全保護：不能用 AI 語音代按「通過」、密碼或系統授權"));
    EXPECT_FALSE(frames[3].contains(QStringLiteral("x")));
}

// The editor's search field (680,36 sized 200 x 28 in a 900 x 640 window) gets the text
// and Return.
TEST_F(VoiceE2E, TheSearchFieldIsTypedIntoAndSubmitted) {
    const auto frames = voice({QStringLiteral("list"), QStringLiteral("open"), QStringLiteral("會議記錄.txt"),
                               QStringLiteral("voice"), QStringLiteral("在搜尋欄輸入天氣並送出"),
                               QStringLiteral("close")});
    ASSERT_EQ(phoneStatus, 0) << phoneOut << hubOutput();
    ASSERT_EQ(states(frames), (QStringList{QStringLiteral("thinking"), QStringLiteral("acting"), QStringLiteral("done")}))
        << phoneOut;
    EXPECT_EQ(frames[2].value(QStringLiteral("summary")).toString(), frames[1].value(QStringLiteral("summary")).toString());
    for (int i : {1, 2}) {
        EXPECT_DOUBLE_EQ(frames[i].value(QStringLiteral("x")).toDouble(), 780.0 / 900);
        EXPECT_DOUBLE_EQ(frames[i].value(QStringLiteral("y")).toDouble(), 50.0 / 640);
    }
}

namespace {

// The desktop with Skydive installed and set up, not running yet.
class SkydiveVoiceE2E : public VoiceE2E {
protected:
    QStringList hubArguments() const override {
        return {QStringLiteral("--scenario"), test::sourcePath(QStringLiteral("resources/scenarios/skydive.json"))};
    }
};

}  // namespace

// A command Safari's help page has nothing for is handed to the simulated Skydive, which is
// started, takes it in its launcher and submits it; the phone hears "done" when the privacy
// watch ends, 25 s later on the hub's own clock.
TEST_F(SkydiveVoiceE2E, ACommandIsHandedToSkydiveAndTheWatchEnds) {
    const auto frames = voice({QStringLiteral("list"), QStringLiteral("open"), QStringLiteral("KelpDrum 使用說明"),
                               QStringLiteral("voice"), QStringLiteral("打開設定"), QStringLiteral("close")},
                              90);
    ASSERT_EQ(phoneStatus, 0) << phoneOut << hubOutput();
    for (const QJsonObject &f : frames) EXPECT_EQ(f.value(QStringLiteral("windowId")).toInt(), 2002);
    EXPECT_EQ(test::toldOf(frames), (QStringList{QStringLiteral("thinking 正在理解你的指令…"), QStringLiteral("thinking 正在交給 Skydive…"),
                                 QStringLiteral("acting 已交給 Skydive 執行：打開設定"),
                                 QStringLiteral("done Skydive 執行完成")}))
        << phoneOut;
}

// What a killed hub left of its vision tools' folders goes when a hub starts next; the
// rest of the private temporary folder stays.
TEST(VoiceFolders, AStartingHubClearsThoseAKilledOneLeft) {
    test::TempHome home;
    const QString temp = home.path("run/kelpdrum-hub");
    ASSERT_TRUE(QDir().mkpath(temp + "/kd-voice-gemini-Ab12Cd/deep/er"));
    ASSERT_TRUE(QDir().mkpath(temp + "/kd-voice-claude-Zz9999"));
    ASSERT_TRUE(QDir().mkpath(temp + "/other-folder"));
    QFile::setPermissions(temp, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile left(temp + "/kd-voice-gemini-Ab12Cd/deep/er/conversation.db");
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.write("left behind");
    left.close();
    // Made an hour ago.
    for (const QString &name : {QStringLiteral("kd-voice-gemini-Ab12Cd"), QStringLiteral("kd-voice-claude-Zz9999")}) {
        const struct timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(temp + "/" + name).constData(), times, 0), 0);
    }
    QProcess hub;
    ASSERT_TRUE(test::startHeadlessHub(hub, home.path("data/KelpDrum Hub")));
    const bool cleared = waitUntil([&] {
        return !QFileInfo::exists(temp + "/kd-voice-gemini-Ab12Cd") && !QFileInfo::exists(temp + "/kd-voice-claude-Zz9999");
    }, 60s);
    hub.terminate();
    ASSERT_TRUE(hub.waitForFinished(20000));
    EXPECT_TRUE(cleared) << hub.readAll().toStdString();
    EXPECT_TRUE(QFileInfo(temp + "/other-folder").isDir());
}
