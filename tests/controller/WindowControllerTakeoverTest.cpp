// The desktop user's own input ends the session and pauses the phone; the hub's own events
// and pointer jitter do not. Sessions the phone leaves alone for ten minutes end by
// themselves.

#include "ControllerRig.h"

using namespace kd;
using namespace kd::test;
using namespace std::chrono_literals;

namespace {

class TakeoverTest : public ControllerRig {
protected:
    void SetUp() override {
        ControllerRig::SetUp();
        addOrdinaryDesktop();
        openText();
    }
    void openText() {
        ASSERT_EQ(open(3001).type, QStringLiteral("opened"));
        frames.clear();
        activeApps.clear();
    }
    // Lets the monitor hand over what it saw, and the controller handle it.
    void deliver() {
        desktop.simInputMonitor().deliverPending();
        spin(2);
    }
    bool tookOver() const { return !framesOf("state").empty(); }
};

}  // namespace

TEST_F(TakeoverTest, PointerMovementTakesOverOnceAChainReaches28Points) {
    struct Move {
        double dx, dy;
        int afterMs;  // since the move before
    };
    const struct {
        const char *why;
        std::vector<Move> moves;
        bool takesOver;
    } cases[] = {
        {"9 + 9 + 9 is jitter", {{9, 0, 0}, {9, 0, 200}, {9, 0, 200}}, false},
        {"one more point within 0.45 s", {{9, 0, 0}, {9, 0, 200}, {9, 0, 200}, {1, 0, 200}}, true},
        {"10 + 10 + 10", {{10, 0, 0}, {0, 10, 100}, {-10, 0, 100}}, true},
        {"a pause over 0.45 s starts again", {{20, 0, 0}, {20, 0, 460}}, false},
        {"a pause of exactly 0.45 s keeps the chain", {{20, 0, 0}, {0, 20, 450}}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        // Each case starts from a fresh pause, long after the last move.
        clock.advance(5s);
        for (const Move &m : c.moves) {
            clock.advance(std::chrono::milliseconds(m.afterMs));
            world.userMoveMouse(m.dx, m.dy);
            deliver();
        }
        EXPECT_EQ(tookOver(), c.takesOver);
        if (tookOver()) openText();
    }
}

TEST_F(TakeoverTest, AMoveWithoutDeltasCountsTheDistanceSinceTheLastKnownPlace) {
    world.setMouseLocation(world.mouseLocation() + QPointF(30, 0));
    MonitoredEvent placed;
    placed.type = MonitoredEventType::mouseMoved;
    placed.userData = 0;
    world.injectMonitoredEvent(placed);
    deliver();
    EXPECT_TRUE(tookOver());
}

TEST_F(TakeoverTest, TheHubsOwnEventsOnlyMoveTheKnownPointer) {
    const QPointF far(1500, 900);
    world.applyPosted({SyntheticEvent::mouse(SyntheticEventType::mouseMoved, far),
                       SyntheticEvent::mouse(SyntheticEventType::leftMouseDown, far, 1),
                       SyntheticEvent::mouse(SyntheticEventType::leftMouseUp, far, 1),
                       SyntheticEvent::key(true, 9, eventflags::command)},
                      EventTarget::hidTap());
    deliver();
    EXPECT_FALSE(tookOver());
    EXPECT_EQ(controller->lastHIDMouseLocation, far);
    // The jump to `far` is not the user's: a small move from there is still jitter.
    world.userMoveMouse(5, 0);
    deliver();
    EXPECT_FALSE(tookOver());
}

TEST_F(TakeoverTest, OneClickKeyOrScrollOfTheUserTakesOverAtOnce) {
    const std::vector<std::function<void()>> inputs = {
        [&] { world.userKey(0, QStringLiteral("a")); },
        [&] { world.userScroll(-3); },
        [&] { world.userClick(QPointF(1800, 1000), true); },
        [&] {
            MonitoredEvent bare;  // no low-level event behind it: the user's own
            bare.type = MonitoredEventType::leftMouseDown;
            world.injectMonitoredEvent(bare);
        },
    };
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(i);
        auto waiter = addTypingWaiter();
        controller->stateMachine.heldKeyCodes = {56};
        inputs[i]();
        inputs[i]();  // a second event, handled after the end, repeats only the clean-ups
        deliver();
        ASSERT_EQ(frameTypes(), std::vector<QString>{QStringLiteral("state")});
        const WindowServerFrame &state = frames[0];
        EXPECT_EQ(state, controller->stateFrame(true, true, std::nullopt));
        EXPECT_EQ(state.pausedByMac, true);
        EXPECT_EQ(state.pausedReason, QStringLiteral("mac_user_active"));
        EXPECT_FALSE(state.activeWindowId);
        EXPECT_EQ(activeApps, std::vector<std::optional<QString>>{std::nullopt});
        EXPECT_EQ(pauses, std::vector<bool>{true});
        EXPECT_TRUE(controller->stateMachine.heldKeyCodes.empty());
        EXPECT_FALSE(controller->hidMonitor);
        EXPECT_FALSE(controller->idleTimer);
        EXPECT_EQ(auditLines().size(), i + 1);
        spin();
        EXPECT_EQ(*waiter->result(), WindowInputResult::failure("cancelled", "cancelled"));
        EXPECT_TRUE(desktop.simCapture().runningStreams(3001).empty());
        pauses.clear();
        openText();
        EXPECT_FALSE(controller->stateMachine.pausedByMac) << "opening ends the pause";
    }
}

// --- the idle watch -----------------------------------------------------------------------

TEST_F(TakeoverTest, ASessionLeftAloneForTenMinutesEnds) {
    pass(599s);
    EXPECT_TRUE(frames.empty());
    pass(1s);
    ASSERT_EQ(frameTypes(), std::vector<QString>{QStringLiteral("restored")});
    EXPECT_EQ(frames[0].reason, QStringLiteral("idle_timeout"));
    EXPECT_EQ(activeApps, std::vector<std::optional<QString>>{std::nullopt});
    EXPECT_FALSE(controller->stateMachine.activeWindowId);
    EXPECT_FALSE(controller->hidMonitor);
    EXPECT_EQ(auditLines().size(), 1u);
    EXPECT_TRUE(desktop.simCapture().runningStreams(3001).empty());
    pass(900s);
    EXPECT_EQ(frames.size(), 1u);
}

TEST_F(TakeoverTest, ActivityPutsTheEndOff) {
    pass(300s);
    controller->stateMachine.saved.at(3001).lastActivityAt = clock.monotonicMs();
    pass(590s);
    EXPECT_TRUE(frames.empty());
    pass(25s);
    EXPECT_EQ(framesOf("restored").size(), 1u);
}

TEST_F(TakeoverTest, ASessionOpenedWhileTheIdleEndWaitsForTheStreamKeepsEverything) {
    desktop.simCapture().hold({sim::SimCaptureCall::stopStream});
    pass(600s);
    ASSERT_EQ(desktop.simCapture().heldCalls(), 1);
    EXPECT_FALSE(controller->stateMachine.activeWindowId) << "the record goes first";

    desktop.simCapture().hold({});
    ASSERT_EQ(open(3002).type, QStringLiteral("opened"));
    ASSERT_EQ(desktop.simInputMonitor().monitorCount(), 1);
    desktop.simCapture().releaseHeld();
    spin(20);

    EXPECT_TRUE(framesOf("restored").empty());
    EXPECT_EQ(controller->stateMachine.activeWindowId, 3002u);
    EXPECT_TRUE(controller->hidMonitor);
    EXPECT_EQ(desktop.simInputMonitor().monitorCount(), 1);
    EXPECT_EQ(controller->activeWindowMeta->id, 3002u);
    EXPECT_EQ(activeApps.back(), QStringLiteral("Mail"));
    const auto lines = auditLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].appName, QStringLiteral("Text"));
    // The new session's own watch still runs.
    pass(600s);
    EXPECT_EQ(framesOf("restored").size(), 1u);
}
