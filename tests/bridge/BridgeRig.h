#pragma once
// A WindowBridge on the demo's simulated desktop, connected to a service socket inside the test
// process, with the manual clock. The helpers speak the service's side of the protocol.

#include "ServiceSocket.h"

#include "base/Clock.h"
#include "base/WaitFor.h"
#include "bridge/WindowBridge.h"
#include "bridge/WindowBridgeInbox.h"
#include "client/DeskAPI.h"
#include "client/SigningKey.h"
#include "platform/sim/SimDesktop.h"
#include "testkit/TempHome.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace kd::test {

class BridgeRig : public ::testing::Test {
protected:
    void SetUp() override {
        desktop->world().screenRecording = true;
        desktop->world().accessibility = true;
        bridge = std::make_unique<WindowBridge>(api, std::nullopt, desktop.get(), clock);
    }

    void TearDown() override {
        bridge->shutdown();
        waitUntil([&] { return !bridge->findChild<QWebSocket *>(); });
        QCoreApplication::processEvents();
        bridge.reset();
        QCoreApplication::processEvents();
    }

    // From now on notes the reason of every session end ("restored") in `restored`, still
    // sent on as the bridge would.
    void recordRestored() {
        auto forward = bridge->controller().onServerFrame;
        bridge->controller().onServerFrame = [this, forward](const WindowServerFrame &f) {
            if (f.type == QStringLiteral("restored")) restored.push_back(*f.reason);
            forward(f);
        };
    }

    // Starts the bridge and takes its first "meta"; the service's log starts empty.
    void connectBridge() {
        bridge->start();
        ASSERT_TRUE(service.waitEnvelopes(1));
        ASSERT_EQ(service.kinds(), QStringList{QStringLiteral("meta")});
        service.clear();
    }

    void settings(std::optional<bool> enabled, std::optional<QJsonArray> hidden = std::nullopt) {
        QJsonObject m{{QStringLiteral("t"), QStringLiteral("settings")}};
        if (enabled) m.insert(QStringLiteral("enabled"), *enabled);
        if (hidden) m.insert(QStringLiteral("hiddenApps"), *hidden);
        service.send(m);
    }
    // Switches window control on and takes the "meta" that answers it.
    void enable() {
        settings(true);
        ASSERT_TRUE(service.waitEnvelopes(1));
        ASSERT_EQ(service.kinds(), QStringList{QStringLiteral("meta")});
        service.clear();
    }
    void phoneConnected(std::optional<QString> sessionId, std::optional<QString> name = std::nullopt) {
        QJsonObject m{{QStringLiteral("t"), QStringLiteral("phone_connected")}};
        if (sessionId) m.insert(QStringLiteral("sessionId"), *sessionId);
        if (name) m.insert(QStringLiteral("deviceName"), *name);
        service.send(m);
    }
    void phoneDisconnected(std::optional<QString> sessionId, std::optional<QString> reason = std::nullopt) {
        QJsonObject m{{QStringLiteral("t"), QStringLiteral("phone_disconnected")}};
        if (sessionId) m.insert(QStringLiteral("sessionId"), *sessionId);
        if (reason) m.insert(QStringLiteral("reason"), *reason);
        service.send(m);
    }
    void client(const QJsonObject &frame, std::optional<QString> sessionId = QStringLiteral("s1")) {
        QJsonObject m{{QStringLiteral("t"), QStringLiteral("client")}, {QStringLiteral("frame"), frame}};
        if (sessionId) m.insert(QStringLiteral("sessionId"), *sessionId);
        service.send(m);
    }
    static QJsonObject frame(const char *type, QJsonObject fields = {}) {
        fields.insert(QStringLiteral("type"), QLatin1String(type));
        return fields;
    }
    // Runs the event loop until `pred` holds, moving the clock on meanwhile in 45 ms steps,
    // for work that waits on it (a window coming forward, a snapshot's retry).
    template <class Pred>
    bool waitTicking(Pred pred) {
        return waitUntil([&] {
            if (pred()) return true;
            clock.advance(std::chrono::milliseconds(45));
            return pred();
        });
    }
    // Sends a ping (to the session in force: it adopts none) and waits for its pong,
    // moving the clock on: everything the earlier messages caused has been sent by then, so
    // the kinds before it are all they caused. What came after the pong (a stream's frame,
    // say) is let go with it.
    QStringList beforePong() {
        const qsizetype before = service.envelopes().size();
        client(frame("ping", {{QStringLiteral("seq"), ++pings}}), std::nullopt);
        qsizetype pong = -1;
        const bool arrived = waitTicking([&] {
            const QList<QJsonObject> all = service.envelopes();
            for (qsizetype i = before; i < all.size(); ++i) {
                const QJsonObject f = all[i].value(QStringLiteral("frame")).toObject();
                if (f.value(QStringLiteral("type")) == QStringLiteral("pong") && f.value(QStringLiteral("seq")) == pings) {
                    pong = i;
                    return true;
                }
            }
            return false;
        });
        EXPECT_TRUE(arrived) << "no pong " << pings;
        const QStringList kinds = arrived ? service.kinds().mid(0, pong) : service.kinds();
        answers.clear();
        for (qsizetype i = 0; i < kinds.size(); ++i) answers.append(service.frame(i));
        service.clear();
        return kinds;
    }
    // The frames of what beforePong() returned last.
    QList<QJsonObject> answers;

    TempHome home;
    QString dataDir = home.path(QStringLiteral("data/KelpDrum Hub"));
    ServiceSocket service{dataDir};
    ManualClock clock;
    // The demo's desktop: a text editor in front, a browser, a terminal, protected windows.
    // Its caret stays still here: these tests move the clock themselves, and a blink would
    // put a stream frame between any two answers.
    static std::unique_ptr<sim::SimDesktop> demoDesktop(Clock &clock) {
        sim::SimScenario scenario = sim::SimScenario::fromFile(sourcePath(QStringLiteral("resources/scenarios/desktop.json")));
        for (sim::SimAppRecord &app : scenario.apps)
            if (app.windows)
                for (sim::SimWindowRecord &window : *app.windows) window.caretBlinkMs.reset();
        return std::make_unique<sim::SimDesktop>(scenario, clock);
    }
    std::unique_ptr<sim::SimDesktop> desktop = demoDesktop(clock);
    std::shared_ptr<DeskAPI> api = std::make_shared<DeskAPI>(dataDir, SigningKey::generate());
    std::unique_ptr<WindowBridge> bridge;
    int pings = 0;
    // The reasons of the session ends, once recordRestored() was called.
    std::vector<QString> restored;
};

}  // namespace kd::test
