// The exit path: the hub ends every session, then runs the event loop while the bridge
// counts tasks in flight, and leaves when none is left. A task the count misses would still
// be suspended when the process ends. And a bridge freed without that wait, in the middle
// of a message, leaves nothing behind that its tasks would use after it.

#include "BridgeRig.h"

#include "bridge/WindowBridge.h"

#include "base/WaitFor.h"
#include "controller/VoicePipeline.h"
#include "controller/WindowController.h"
#include "platform/sim/SimDesktop.h"
#include "voice/SkydiveBridge.h"
#include "voice/SkydiveRig.h"

#include <QPointer>

#include <gtest/gtest.h>

using namespace kd;
using namespace std::chrono_literals;

namespace {

TEST(WindowBridgeShutdown, WaitsForASkydiveWatchToEnd) {
    ManualClock clock;
    const auto desktop = test::skydiveDesktop(clock);
    sim::SimWorld &world = desktop->world();
    auto bridge = std::make_unique<WindowBridge>(nullptr, std::nullopt, desktop.get(), clock);
    auto *skydive = dynamic_cast<SkydiveBridge *>(bridge->controller().skydiveBridge.get());
    ASSERT_NE(skydive, nullptr);
    int callbacks = 0;
    skydive->onWatchdogTriggered = [&](const QString &) { ++callbacks; };
    skydive->onWatchdogFinished = [&] { ++callbacks; };

    const auto handOff = test::start(
        skydive->executePrompt(QStringLiteral("打開設定"), QStringLiteral("Safari"), 202, 2002, {}, {}));
    ASSERT_EQ(test::finish(clock, handOff).kind, SkydiveExecutionResult::Kind::submitted);
    test::advance(clock, 1s);
    ASSERT_TRUE(skydive->isWatchdogActive);
    const int sleeping = clock.sleepers();
    EXPECT_GE(bridge->tasksInFlight(), 1);

    const std::size_t postedBefore = world.postedEvents().size();
    bridge->shutdown();
    ASSERT_TRUE(waitUntil([&] { return bridge->tasksInFlight() == 0; }));
    // The watch's sleep has woken and its frame is gone.
    EXPECT_EQ(clock.sleepers(), sleeping - 1);
    EXPECT_FALSE(skydive->isWatchdogActive);
    EXPECT_EQ(callbacks, 0);
    // The session's teardown stopped Skydive as any teardown does: two Escapes.
    std::vector<quint16> keys;
    for (std::size_t i = postedBefore; i < world.postedEvents().size(); ++i)
        if (world.postedEvents()[i].event.type == SyntheticEventType::keyDown)
            keys.push_back(world.postedEvents()[i].event.keyCode);
    EXPECT_EQ(keys, (std::vector<quint16>{SkydiveBridge::escapeKey, SkydiveBridge::escapeKey}));

    bridge.reset();
    test::pump();
}

// The bridge is destroyed in the middle of things: a list waiting for the capture service,
// an open waiting for its stream to start, a session open, a voice command running. What
// was under way goes on with what it holds and sends nothing; the session it leaves (or
// opens meanwhile) ends, its stream stops, and the controller is freed once its tasks have
// ended, not when the idle watch would have ended the session ten minutes later.
struct HeldVoice final : VoicePipeline {
    explicit HeldVoice(Clock &c) : clock(c) {}
    QCoro::Task<void> runVoicePipeline(QString, quint32, qint32, QRectF, std::stop_token stop) override {
        co_await clock.sleep(std::chrono::hours(1), stop);
    }
    Clock &clock;
};

class WindowBridgeDestroyed : public test::BridgeRig, public ::testing::WithParamInterface<const char *> {
protected:
    void TearDown() override {
        if (bridge) test::BridgeRig::TearDown();
    }
    void openEditor() {
        client(frame("open", {{QStringLiteral("windowId"), kEditor}}));
        ASSERT_TRUE(waitTicking([&] { return service.kinds().contains(QStringLiteral("opened")); }));
        beforePong();
    }
    static constexpr int kEditor = 2001;
};

TEST_P(WindowBridgeDestroyed, InTheMiddleOfThings) {
    const std::string what = GetParam();
    connectBridge();
    enable();
    sim::SimCapture &capture = desktop->simCapture();
    if (what == "list") {
        capture.hold({sim::SimCaptureCall::shareableContent});
        client(frame("list"));
        ASSERT_TRUE(waitUntil([&] { return capture.heldCalls() == 1; }));
    } else if (what == "open") {
        capture.hold({sim::SimCaptureCall::startStream});
        client(frame("open", {{QStringLiteral("windowId"), kEditor}}));
        ASSERT_TRUE(waitTicking([&] { return capture.heldCalls() == 1; }));
    } else if (what == "session") {
        openEditor();
    } else if (what == "voice") {
        bridge->controller().voicePipeline = std::make_shared<HeldVoice>(clock);
        openEditor();
        client(frame("voiceCommand", {{QStringLiteral("windowId"), kEditor}, {QStringLiteral("text"), QStringLiteral("按儲存")}}));
        ASSERT_TRUE(waitUntil([&] { return bridge->controller().voiceTask.has_value(); }));
    }
    service.clear();
    QPointer<WindowController> controller(&bridge->controller());

    bridge.reset();
    // The socket went with the bridge.
    ASSERT_TRUE(waitUntil([&] { return !service.hub(); }));
    capture.releaseHeld();
    // What was held goes on, on later turns.
    test::pump();
    EXPECT_TRUE(waitUntil([&] {
        clock.advance(10ms);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !controller;
    })) << "the controller is still there, its session "
        << (controller && controller->stateMachine.activeWindowId ? "open" : "ended");
    EXPECT_EQ(capture.heldCalls(), 0);
    EXPECT_TRUE(capture.runningStreams(kEditor).empty());
    EXPECT_TRUE(service.envelopes().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(WindowBridgeDestroyed, WindowBridgeDestroyed,
                         ::testing::Values("list", "open", "session", "voice"));

}  // namespace
