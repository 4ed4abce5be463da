// The exit path: the hub ends every session, then runs the event loop while the bridge
// counts tasks in flight, and leaves when none is left. A task the count misses would still
// be suspended when the process ends. And a bridge freed without that wait, in the middle
// of a message, leaves nothing behind that its tasks would use after it.

#include "BridgeRig.h"

#include "bridge/WindowBridge.h"

#include "base/WaitFor.h"
#include "controller/WindowController.h"
#include "platform/sim/SimDesktop.h"
#include "voice/SkydiveBridge.h"
#include "voice/SkydiveRig.h"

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

// The bridge is destroyed while a list waits for the capture service: when the capture
// answers, the listing goes on with what it holds, sends nothing, and every task ends.
class WindowBridgeDestroyed : public test::BridgeRig {
protected:
    void TearDown() override {
        if (bridge) test::BridgeRig::TearDown();
    }
};

TEST_F(WindowBridgeDestroyed, WhileAMessageIsHandled) {
    connectBridge();
    enable();
    desktop->simCapture().hold({sim::SimCaptureCall::shareableContent});
    client(frame("list"));
    ASSERT_TRUE(waitUntil([&] { return desktop->simCapture().heldCalls() == 1; }));

    bridge.reset();
    // The socket went with the bridge.
    ASSERT_TRUE(waitUntil([&] { return !service.hub(); }));
    desktop->simCapture().releaseHeld();
    test::pump();
    test::pump();
    EXPECT_EQ(desktop->simCapture().heldCalls(), 0);
    EXPECT_TRUE(service.envelopes().isEmpty());
}

}  // namespace
