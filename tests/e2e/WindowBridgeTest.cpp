// The window bridge's socket to a real kd-standin: the signed upgrade, the first "meta",
// the fixed pause between sockets, the session ended once per socket end, permission
// syncs, the exit, a request that cannot be made and the inbound size limit. The manual
// clock stands in for the 3 s pause; only the sockets take real (loopback) time.

#include "base/Clock.h"
#include "base/WaitFor.h"
#include "client/DeskAPI.h"
#include "client/SigningKey.h"
#include "platform/sim/SimDesktop.h"
#include "testkit/StandinProcess.h"
#include "testkit/TempHome.h"
#include "bridge/WindowBridge.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace kd;
using namespace std::chrono_literals;

namespace {

// Counts a signal's emissions, and keeps the texts of WindowBridge::sent.
struct Spy {
    template <class Signal>
    Spy(WindowBridge *bridge, Signal signal) {
        QObject::connect(bridge, signal, &context, [this] { ++n; });
    }
    Spy(WindowBridge *bridge) {
        QObject::connect(bridge, &WindowBridge::sent, &context, [this](const QString &t) {
            ++n;
            texts.append(t);
        });
    }
    int count() const { return n; }
    void clear() {
        n = 0;
        texts.clear();
    }
    QObject context;
    int n = 0;
    QStringList texts;
};

QJsonObject meta(bool screenRecording, bool accessibility) {
    return QJsonObject{{QStringLiteral("t"), QStringLiteral("meta")},
                       {QStringLiteral("screenRecording"), screenRecording},
                       {QStringLiteral("accessibility"), accessibility}};
}

class WindowBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(standin.start()) << standin.output().toStdString();
        awaitBlocking(api->enroll());
        desktop.world().screenRecording = true;
        desktop.world().accessibility = false;
        bridge = std::make_unique<WindowBridge>(api, std::nullopt, &desktop, clock);
        // Every session end the controller reports, still sent on as the bridge would.
        auto forward = bridge->controller().onServerFrame;
        bridge->controller().onServerFrame = [this, forward](const WindowServerFrame &f) {
            if (f.type == QStringLiteral("restored")) restored.push_back(*f.reason);
            forward(f);
        };
    }

    void TearDown() override {
        bridge->shutdown();
        waitUntil([&] { return !bridge->findChild<QWebSocket *>(); });
        QCoreApplication::processEvents();
        bridge.reset();
        QCoreApplication::processEvents();
    }

    // Waits until the stand-in has taken `n` sockets and received the first message on
    // the last one.
    bool opened(int n) {
        return waitUntil([&] {
            return standin.windowsEvents(QStringLiteral("windows_open")).size() == n &&
                   standin.windowsReceived().size() >= n;
        });
    }
    // Waits until the socket is down and the loop sleeps its pause.
    bool pausing() {
        return waitUntil([&] { return !bridge->connected() && clock.sleepers() == 1; });
    }
    int reconnectPauses() const {
        int n = 0;
        for (auto d : clock.requested())
            if (d == 3s) ++n;
        return n;
    }

    test::TempHome home;
    QString dataDir = home.path(QStringLiteral("data/KelpDrum Hub"));
    test::StandinProcess standin{dataDir};
    ManualClock clock;
    sim::SimDesktop desktop{clock};
    std::shared_ptr<DeskAPI> api = std::make_shared<DeskAPI>(dataDir, SigningKey::generate());
    std::unique_ptr<WindowBridge> bridge;
    std::vector<QString> restored;
};

}  // namespace

// The upgrade carries the five signed headers the stand-in verified, no version header;
// the first message is "meta" with the desktop's permissions and no count. start() twice
// runs one loop; a bridge without a service client runs none.
TEST_F(WindowBridgeTest, ConnectsSignedAndSendsMetaFirst) {
    Spy connectedChanged(bridge.get(), &WindowBridge::connectedChanged);
    bridge->start();
    EXPECT_TRUE(bridge->connected());  // at once, before the handshake
    bridge->start();
    ASSERT_TRUE(opened(1));
    EXPECT_TRUE(bridge->connected());
    EXPECT_EQ(connectedChanged.count(), 1);

    const QList<QJsonObject> upgrades = standin.windowsUpgrades();
    ASSERT_EQ(upgrades.size(), 1);
    EXPECT_EQ(upgrades[0].value(QStringLiteral("status")).toInt(), 101);
    EXPECT_EQ(upgrades[0].value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
    QStringList ours;
    for (const QJsonValue &h : upgrades[0].value(QStringLiteral("headers")).toArray())
        if (h.toString() == QStringLiteral("authorization") || h.toString().startsWith(QStringLiteral("x-kd-")))
            ours.append(h.toString());
    ours.sort();
    EXPECT_EQ(ours, (QStringList{QStringLiteral("authorization"), QStringLiteral("x-kd-app-nonce"),
                                 QStringLiteral("x-kd-app-pub"), QStringLiteral("x-kd-app-sig"),
                                 QStringLiteral("x-kd-app-time")}));
    EXPECT_FALSE(upgrades[0].contains(QStringLiteral("version")));

    EXPECT_EQ(standin.windowsReceived(), (QList<QJsonObject>{meta(true, false)}));
    EXPECT_TRUE(restored.empty());

    WindowBridge offline(nullptr, std::nullopt, &desktop, clock);
    offline.start();
    EXPECT_FALSE(offline.looping());
    EXPECT_FALSE(offline.connected());
}

// However the socket ends (cut, closed by the service, the upgrade refused, the service
// gone with its control file left behind), the session ends once with
// "bridge_disconnected", the session facts are cleared (a takeover included, whatever the
// controller still holds), and the next socket opens 3 s later, not sooner.
TEST_F(WindowBridgeTest, ReconnectsThreeSecondsAfterEverySocketEnd) {
    struct Round {
        const char *name;
        std::function<void()> end;      // ends the current socket
        int failedAttempts;             // attempts that open and fail before `recover`
        std::function<void()> recover;  // lets the next one through
    };
    const std::vector<Round> rounds = {
        {"cut", [&] { standin.dropWindows(); }, 0, [] {}},
        {"closed", [&] { standin.closeWindows(1000); }, 0, [] {}},
        {"refused",
         [&] {
             standin.setKnobs({{QStringLiteral("windows"), QJsonObject{{QStringLiteral("refuse"), true}}}});
             standin.dropWindows();
         },
         1, [&] { standin.setKnobs({}); }},
        {"service down", [&] { standin.stop(); }, 1,
         [&] { ASSERT_TRUE(standin.start()) << standin.output().toStdString(); }},
    };

    bridge->start();
    ASSERT_TRUE(opened(1));
    int sockets = 1;
    int ends = 0;
    for (const Round &round : rounds) {
        SCOPED_TRACE(round.name);
        // The Mac's user has taken over; the controller keeps its flag through the end.
        bridge->controller().stateMachine.pausedByMac = true;
        bridge->controller().onPausedByMacChanged(true);
        ASSERT_TRUE(bridge->pausedByMac());
        round.end();
        ASSERT_TRUE(pausing());
        EXPECT_FALSE(bridge->pausedByMac());
        EXPECT_TRUE(bridge->controller().stateMachine.pausedByMac);
        EXPECT_EQ(bridge->activePhoneName(), std::nullopt);
        ++ends;
        EXPECT_EQ(restored, std::vector<QString>(ends, QStringLiteral("bridge_disconnected")));
        for (int i = 0; i < round.failedAttempts; ++i) {
            // Opened at once, then given up like any other end.
            Spy connectedChanged(bridge.get(), &WindowBridge::connectedChanged);
            clock.advance(3s);
            ASSERT_TRUE(waitUntil([&] { return connectedChanged.count() == 2; }));
            ASSERT_TRUE(pausing());
            ++ends;
            EXPECT_EQ(restored.size(), size_t(ends));
        }
        round.recover();

        clock.advance(2999ms);
        QCoreApplication::processEvents();
        EXPECT_FALSE(bridge->connected());
        EXPECT_EQ(clock.sleepers(), 1);
        clock.advance(1ms);
        ASSERT_TRUE(opened(++sockets));
        EXPECT_EQ(standin.windowsReceived().back(), meta(true, false));
        EXPECT_TRUE(bridge->connected());
        EXPECT_EQ(restored.size(), size_t(ends));
    }
    EXPECT_EQ(reconnectPauses(), ends);
    EXPECT_EQ(standin.windowsUpgrades().back().value(QStringLiteral("status")).toInt(), 101);
}

// A permission change is told once: one "meta" with the new values, none when nothing
// changed, and nothing at all while there is no socket (the properties still follow).
TEST_F(WindowBridgeTest, APermissionChangeSendsOneMeta) {
    Spy sent(bridge.get());
    Spy screenChanged(bridge.get(), &WindowBridge::screenRecordingChanged);
    desktop.world().accessibility = true;
    bridge->pollPermissionsAndSync();
    EXPECT_TRUE(bridge->accessibility());
    EXPECT_EQ(sent.count(), 0);

    bridge->start();
    ASSERT_TRUE(opened(1));
    EXPECT_EQ(standin.windowsReceived(), (QList<QJsonObject>{meta(true, true)}));
    sent.clear();

    bridge->pollPermissionsAndSync();
    EXPECT_EQ(sent.count(), 0);

    desktop.world().screenRecording = false;
    bridge->pollPermissionsAndSync();
    bridge->pollPermissionsAndSync();
    ASSERT_EQ(sent.count(), 1);
    EXPECT_EQ(screenChanged.count(), 1);
    EXPECT_FALSE(bridge->screenRecording());
    ASSERT_TRUE(waitUntil([&] { return standin.windowsReceived().size() == 2; }));
    EXPECT_EQ(standin.windowsReceived().back(), meta(false, true));
}

// Quitting closes the socket with 1001 and no reason, ends the session once with
// "app_shutdown" (the socket's own end adds no "bridge_disconnected"), and stops the loop.
TEST_F(WindowBridgeTest, ShutdownClosesGoingAwayAndEndsTheSessionOnce) {
    bridge->start();
    ASSERT_TRUE(opened(1));
    bridge->shutdown();
    EXPECT_FALSE(bridge->looping());
    EXPECT_FALSE(bridge->connected());
    ASSERT_TRUE(waitUntil([&] { return standin.windowsEvents(QStringLiteral("windows_closed")).size() == 1; }));
    const QJsonObject closed = standin.windowsEvents(QStringLiteral("windows_closed")).first();
    EXPECT_EQ(closed.value(QStringLiteral("code")).toInt(), 1001);
    EXPECT_EQ(closed.value(QStringLiteral("reason")).toString(), QString());
    ASSERT_TRUE(waitUntil([&] { return !bridge->findChild<QWebSocket *>(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(restored, (std::vector<QString>{QStringLiteral("app_shutdown")}));
    clock.advance(3s);
    QCoreApplication::processEvents();
    EXPECT_EQ(clock.sleepers(), 0);
    EXPECT_EQ(standin.windowsUpgrades().size(), 1);
}

// Without a control file no request can be made: `connected` never turns true, no session
// is ended, and the bridge tries again after each pause until the file is back.
TEST_F(WindowBridgeTest, ARequestThatCannotBeMadeIsRetriedAfterThePause) {
    const QString control = standin.controlPath();
    ASSERT_TRUE(QFile::rename(control, control + QStringLiteral(".away")));
    Spy connectedChanged(bridge.get(), &WindowBridge::connectedChanged);
    bridge->start();
    for (int attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_TRUE(pausing()) << attempt;
        EXPECT_EQ(reconnectPauses(), attempt);
        clock.advance(3s);
    }
    EXPECT_EQ(connectedChanged.count(), 0);
    EXPECT_TRUE(restored.empty());
    EXPECT_TRUE(standin.windowsUpgrades().isEmpty());

    ASSERT_TRUE(pausing());
    ASSERT_TRUE(QFile::rename(control + QStringLiteral(".away"), control));
    clock.advance(3s);
    ASSERT_TRUE(opened(1));
    EXPECT_TRUE(bridge->connected());

    // Quitting while the socket is down still ends the session; its frame goes nowhere.
    standin.dropWindows();
    ASSERT_TRUE(pausing());
    restored.clear();
    Spy sent(bridge.get());
    bridge->shutdown();
    EXPECT_EQ(restored, (std::vector<QString>{QStringLiteral("app_shutdown")}));
    EXPECT_EQ(sent.count(), 0);
}

// Inbound messages up to 1,000,000 bytes are taken (and, when they do not decode, dropped
// without ending anything); one byte more ends the socket like any other failure.
TEST_F(WindowBridgeTest, AMessageOverTheLimitEndsTheSocket) {
    bridge->start();
    ASSERT_TRUE(opened(1));
    auto *ws = bridge->findChild<QWebSocket *>();
    ASSERT_NE(ws, nullptr);
    int arrived = 0;
    QObject::connect(ws, &QWebSocket::textMessageReceived, ws, [&] { ++arrived; });
    QObject::connect(ws, &QWebSocket::binaryMessageReceived, ws, [&] { ++arrived; });

    standin.sendWindowsText(QString(WindowBridge::maxInboundMessageBytes, QLatin1Char('x')));
    standin.sendWindowsText(QStringLiteral("{\"t\":"));
    standin.sendWindowsBinary(QByteArray(1000, '\0'));
    standin.sendWindows({{QStringLiteral("t"), QStringLiteral("settings")}, {QStringLiteral("enabled"), QStringLiteral("yes")}});
    ASSERT_TRUE(waitUntil([&] { return arrived == 4; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(bridge->connected());
    EXPECT_TRUE(restored.empty());

    standin.sendWindowsText(QString(WindowBridge::maxInboundMessageBytes + 1, QLatin1Char('x')));
    ASSERT_TRUE(pausing());
    EXPECT_EQ(arrived, 4);
    EXPECT_EQ(restored, (std::vector<QString>{QStringLiteral("bridge_disconnected")}));
    ASSERT_TRUE(waitUntil([&] { return standin.windowsEvents(QStringLiteral("windows_closed")).size() == 1; }));
}

// An upgrade the service takes and never answers is given up when the request's 15 s have
// passed on the clock: the socket ends like any other, and the next opens 3 s later.
TEST_F(WindowBridgeTest, AHandshakeNeverAnsweredIsGivenUpAfterFifteenSeconds) {
    standin.setKnobs({{QStringLiteral("windows"), QJsonObject{{QStringLiteral("hold"), true}}}});
    bridge->start();
    ASSERT_TRUE(waitUntil([&] {
        const QList<QJsonObject> upgrades = standin.windowsUpgrades();
        return upgrades.size() == 1 && upgrades[0].value(QStringLiteral("verdict")) == QStringLiteral("windows_held");
    }));
    clock.advance(14999ms);
    QCoreApplication::processEvents();
    EXPECT_TRUE(bridge->connected());
    EXPECT_TRUE(restored.empty());

    clock.advance(1ms);
    // At once on the clock; the real-time margin is only for a loaded machine.
    ASSERT_TRUE(waitUntil([&] { return !bridge->connected() && clock.sleepers() == 1; }, 5s));
    EXPECT_EQ(restored, std::vector<QString>{QStringLiteral("bridge_disconnected")});
    EXPECT_EQ(reconnectPauses(), 1);

    standin.setKnobs({});
    clock.advance(3s);
    ASSERT_TRUE(opened(1));
    EXPECT_EQ(standin.windowsReceived(), (QList<QJsonObject>{meta(true, false)}));
}
