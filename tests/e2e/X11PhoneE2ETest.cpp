// A phone session on a real X desktop: kd-standin as the service, kelpdrum-hub on the
// test's own X server (Qt on xcb, so the phone reaches that server's windows) and kd-phone
// as the phone, through the stand-in's relay. The phone lists, opens and watches the
// fixture window while it changes; the frames kd-phone saved are compared with what the
// window painted.

#include "../fixtures/window/FixturePicture.h"
#include "base/WaitFor.h"
#include "testkit/StandinProcess.h"
#include "testkit/ImageDifference.h"
#include "testkit/TempHome.h"
#include "testkit/X11Session.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>

using namespace kd;
using namespace kd::test;
using namespace std::chrono_literals;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

QImage filled(QSize size, QColor c) {
    QImage i(size, QImage::Format_RGB32);
    i.fill(c);
    return i;
}

TEST(X11PhoneE2E, ThePhoneListsOpensAndWatchesARealWindow) {
    TempHome home;
    X11Session session(home);
    ASSERT_TRUE(session.ok());
    const QSize size(320, 240);
    auto app = session.launch({u("--title"), u("擷取視窗"), u("--size"), u("320x240"), u("--at"), u("60,60")});
    ASSERT_TRUE(app);

    const QString dataDir = home.path(u("data/KelpDrum Hub"));
    StandinProcess standin{dataDir};
    ASSERT_TRUE(standin.start()) << standin.output().toStdString();
    QProcess hub;
    ASSERT_TRUE(session.startHub(hub, dataDir));
    QByteArray hubOut;
    auto hubSaid = [&] { return QString::fromUtf8(hubOut += hub.readAll()).toStdString(); };
    // The hub enrols on its first poll, then its bridge gets the socket.
    ASSERT_TRUE(waitUntil([&] { return !standin.windowsReceived().isEmpty(); }, 60s)) << hubSaid();
    standin.setWindowSettings(true);

    const QString transcript = home.path(u("phone.jsonl"));
    const QString frames = home.path(u("frames"));
    QProcess phone;
    phone.setProcessChannelMode(QProcess::MergedChannels);
    phone.start(binPath(u("kd-phone")), {u("--home"), dataDir, u("--transcript"), transcript, u("--timeout"), u("30"),
                                         u("list"), u("open"), u("擷取視窗"), u("frames"), u("3"), frames});
    QByteArray said;
    auto waitSaid = [&](const char *text) {
        return waitUntil(
            [&] {
                said += phone.readAll();
                return said.contains(text) || phone.state() == QProcess::NotRunning;
            },
            60s) &&
               said.contains(text);
    };
    // The window changes while the phone watches: each change is one more frame.
    ASSERT_TRUE(waitSaid("phone: frame 1 (")) << said.constData() << hubSaid();
    ASSERT_TRUE(app->command(u("fill 2080c0")));
    ASSERT_TRUE(waitSaid("phone: frame 2 (")) << said.constData() << hubSaid();
    ASSERT_TRUE(app->command(u("fill c04020")));
    ASSERT_TRUE(phone.waitForFinished(60000));
    said += phone.readAll();
    ASSERT_EQ(phone.exitCode(), 0) << said.constData() << hubSaid();
    EXPECT_TRUE(said.contains("phone: opened ")) << said.constData();

    // The list held the window under its title, with the fixture's pid behind it.
    QJsonObject row;
    QFile f(transcript);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QJsonObject frame = QJsonDocument::fromJson(line).object().value(u("frame")).toObject();
        if (frame.value(u("type")) != u("windows")) continue;
        for (const QJsonValue &w : frame.value(u("windows")).toArray())
            if (w.toObject().value(u("id")).toInteger() == app->window()) row = w.toObject();
    }
    ASSERT_FALSE(row.isEmpty());
    EXPECT_EQ(row.value(u("title")).toString(), u("擷取視窗"));

    // The frames show the window: its picture, then the two fills it painted.
    const QImage expected[] = {fixturePicture(size), filled(size, QColor(0x20, 0x80, 0xc0)),
                               filled(size, QColor(0xc0, 0x40, 0x20))};
    for (int seq = 1; seq <= 3; ++seq) {
        SCOPED_TRACE(seq);
        const QImage saved(frames + u("/frame-%1.jpg").arg(seq), "JPEG");
        ASSERT_FALSE(saved.isNull());
        // The window's own pixels: a point is a pixel. The picture's one-pixel grid lines
        // are what the JPEG blurs most at that size.
        EXPECT_EQ(saved.size(), size);
        EXPECT_LT(meanDifference(expected[seq - 1], saved), 6.0);
    }

    hub.terminate();
    EXPECT_TRUE(hub.waitForFinished(20000));
}

// The phone's hands on a form of the fixture, with the accessibility registry and the
// desktop's switch on: the hub on the session's display, kd-phone as the phone.
class X11PhoneInputE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.ok());
        ASSERT_TRUE(session.switchAccessibilityOn());
        app = session.launch({u("--mode"), u("widgets"), u("--title"), u("表單"), u("--size"), u("420x640"), u("--at"),
                              u("40,40")});
        ASSERT_TRUE(app);
        ASSERT_TRUE(standin.start()) << standin.output().toStdString();
        ASSERT_TRUE(session.startHub(hub, dataDir));
        ASSERT_TRUE(waitUntil([&] { return !standin.windowsReceived().isEmpty(); }, 60s)) << hubSaid();
        standin.setWindowSettings(true);
    }
    void TearDown() override {
        if (phone.state() != QProcess::NotRunning) {
            phone.kill();
            phone.waitForFinished(5000);
        }
        if (hub.state() != QProcess::NotRunning) {
            hub.terminate();
            EXPECT_TRUE(hub.waitForFinished(20000));
        }
    }
    std::string hubSaid() { return QString::fromUtf8(hubOut += hub.readAll()).toStdString(); }

    // Starts kd-phone on the form: it opens the form's window and taps `widget` first.
    void startPhone(const QString &widget, const QStringList &steps) {
        const auto at = session.fractionOf(*app, widget);
        ASSERT_TRUE(at);
        phone.setProcessChannelMode(QProcess::MergedChannels);
        phone.start(binPath(u("kd-phone")), QStringList{u("--home"), dataDir, u("--timeout"), u("30"), u("--linger"),
                                                        u("list"), u("open"), u("表單"), u("tap"), QString::number(at->x()),
                                                        QString::number(at->y())} +
                                                steps);
        ASSERT_TRUE(phone.waitForStarted());
    }
    bool waitSaid(const char *text, std::chrono::milliseconds within = 60s) {
        return waitUntil(
                   [&] {
                       said += phone.readAll();
                       return said.contains(text) || phone.state() == QProcess::NotRunning;
                   },
                   within) &&
               said.contains(text);
    }

    TempHome home;
    X11Session session{home, X11Session::Options{.accessibility = true}};
    std::unique_ptr<FixtureApp> app;
    QString dataDir = home.path(u("data/KelpDrum Hub"));
    StandinProcess standin{dataDir};
    QProcess hub;
    QByteArray hubOut;
    QProcess phone;
    QByteArray said;
};

// A file the phone sends is pasted into the form as a uri-list naming the file the hub
// received, with the bytes the phone sent.
TEST_F(X11PhoneInputE2E, ADroppedFileIsPastedAsAUriListNamingTheDeliveredFile) {
    const QString sent = home.path(u("會議 記錄.txt"));
    const QByteArray bytes = "minutes of the meeting\n會議記錄\n";
    {
        QFile f(sent);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // The session stays open: its end takes the staged file away.
    ASSERT_NO_FATAL_FAILURE(startPhone(u("pastebox"), {u("send"), sent}));
    ASSERT_TRUE(waitSaid("phone: sent ")) << said.constData() << hubSaid();
    EXPECT_TRUE(said.contains("bytes, paste)")) << said.constData();
    const auto paste = app->waitForEvent(u("paste"), u("pastebox"));
    ASSERT_TRUE(paste);
    EXPECT_TRUE(paste->value(u("formats")).toArray().contains(u("text/uri-list")));
    const QJsonArray uris = paste->value(u("uris")).toArray();
    ASSERT_EQ(uris.size(), 1);
    const QUrl delivered(uris[0].toString());
    ASSERT_TRUE(delivered.isLocalFile()) << uris[0].toString().toStdString();
    EXPECT_EQ(QFileInfo(delivered.toLocalFile()).fileName(), u("會議 記錄.txt"));
    EXPECT_NE(delivered.toLocalFile(), sent);
    QFile f(delivered.toLocalFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), bytes);
}

// The hub lives on its display: when the server goes while a paste waits for the target's
// read and the clipboard's return, Qt ends the hub (status 1, having said why) with nothing
// left to restore and no fault on the way out, and the phone hears that the hub is gone.
TEST_F(X11PhoneInputE2E, AServerThatGoesAwayMidTypingEndsTheHubAndTheSession) {
    // The button has the keyboard: it never reads the clipboard, so the paste waits for a
    // read (up to a second) and the user's contents wait to come back.
    ASSERT_NO_FATAL_FAILURE(startPhone(u("button"), {u("text"), QString(2000, QChar(0x5b57))}));
    ASSERT_TRUE(waitSaid("phone: text ok", 30s)) << said.constData() << hubSaid();
    ASSERT_EQ(::kill(pid_t(session.server().pid()), SIGKILL), 0);

    ASSERT_TRUE(hub.waitForFinished(20000)) << hubSaid();
    const std::string out = hubSaid();
    EXPECT_EQ(hub.exitStatus(), QProcess::NormalExit) << out;
    EXPECT_EQ(hub.exitCode(), 1) << out;
    EXPECT_NE(out.find("The X11 connection broke"), std::string::npos) << out;
    for (const char *fault : {"AddressSanitizer", "LeakSanitizer", "runtime error", "QFATAL", "terminate called"})
        EXPECT_EQ(out.find(fault), std::string::npos) << fault << ": " << out;
    EXPECT_TRUE(waitSaid("hub_gone", 20s)) << said.constData();
}

}  // namespace
