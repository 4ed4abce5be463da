// The phone's input frames: the gates in their order, the mapping of a position onto the
// window, the routing and the "ack"; taps with their double-click memory, context menus,
// pointer moves, scrolls with their fractions, and shortcut keys.

#include "InputRig.h"

#include <cmath>

using namespace kd;
using namespace kd::test;
using namespace std::chrono_literals;

namespace {

// An activation during which `meanwhile` happens (a teardown, a takeover); it answers after
// a moment on the clock, once the desktop's events have been delivered.
QCoro::Task<bool> activationThat(std::function<void()> meanwhile, Clock &clock) {
    // The side effect runs before the first suspension, so it has already happened by the time the
    // caller waits on the activation. The function is taken by value and lives in the coroutine
    // frame, while the clock is a reference and must outlive the task.
    meanwhile();
    co_await clock.sleep(20ms);
    // The activation reports success in spite of what happened, so a refusal seen by a test comes
    // from the checks made after it and not from a failed activation.
    co_return true;
}

// Frames sent through the rig come back as acks, while direct calls give a WindowInputResult.
// These helpers bring both to the same type, so a test can compare success, method and error in
// one expectation.
class InputTest : public InputRig {
protected:
    WindowInputResult resultOf(const WindowServerFrame &ack) const {
        // An ack without "ok" counts as a failure and one without a method gives an empty method,
        // so an incomplete ack cannot equal a success that names its method.
        return {ack.ok.value_or(false), ack.method.value_or(QString()), ack.error};
    }
    WindowInputResult tap(QPointF at, qint64 clicks = 1) {
        return await(controller->performTapAsync(301, 3001, at, clicks));
    }
    WindowInputResult key(QString name, std::vector<QString> modifiers = {}) {
        return await(controller->performShortcutKeyAsync(301, 3001, std::move(name), std::move(modifiers)));
    }
    std::vector<QPointF> clickPoints() const {
        // Mouse-down events alone are collected, in posting order, so a double click appears as
        // two equal points.
        std::vector<QPointF> out;
        for (const auto &p : posted(SyntheticEventType::leftMouseDown)) out.push_back(p.event.location);
        return out;
    }
    static WindowInputResult ok(const char *method) { return {true, QLatin1String(method), std::nullopt}; }
    static WindowInputResult fail(const char *method, const char *error) {
        return WindowInputResult::failure(method, error);
    }
};

}  // namespace

// --- gates ------------------------------------------------------------------------------------

TEST_F(InputTest, GatesRefuseInTheirOrderAndTouchNothing) {
    // The override captures this local by reference, so a case can withdraw Accessibility just by
    // changing the field, and the reset at the end of the loop gives it back.
    WindowPermissions permissions{true, true};
    controller->permissionsOverride = [&] { return permissions; };
    // The first rows break several gates at once, and the error shows which gate answers first.
    // Without Accessibility, while paused and with window 3002, the answer is "read_only"; with
    // Accessibility back it is "paused_by_mac"; with the pause gone too it is "window_mismatch".
    // The protected window comes last because that refusal ends the session.
    struct Case {
        const char *why;
        std::function<void()> arrange;
        std::optional<quint32> windowId;
        const char *error;
    } cases[] = {
        {"no Accessibility comes before everything",
         [&] {
             permissions.accessibility = false;
             controller->stateMachine.pausedByMac = true;
         },
         3002u, "read_only"},
        {"then the pause", [&] { controller->stateMachine.pausedByMac = true; }, 3002u, "paused_by_mac"},
        {"then another window", [] {}, 3002u, "window_mismatch"},
        {"or no window at all", [] {}, std::nullopt, "window_mismatch"},
        {"a window without its saved record",
         [&] { controller->stateMachine.saved.erase(3001); }, 3001u, "window_mismatch"},
        {"then a window turned protected", [&] { controller->hiddenApps = {QStringLiteral("Text")}; }, 3001u,
         "blocked_window"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // Copied before the case is arranged, since one case erases the record of 3001. The copy
        // serves as the reference for the activity time and is put back after the case.
        const auto saved = controller->stateMachine.saved;
        // The pending echo starts at 4 and 40 while the frame carries 9 and 90, so a refused frame
        // that overwrote the echo would be noticed.
        controller->pendingEchoInputSeq = 4;
        controller->pendingEchoSentAtMs = 40;
        // Time has to move on here; otherwise a wrongly refreshed activity time would equal the
        // saved one.
        clock.advance(1s);
        c.arrange();

        WindowClientFrame f = input("tap", c.windowId);
        f.inputSeq = 9;
        f.sentAtMs = 90;
        const WindowServerFrame ack = send(f);

        // Even a refusal returns the frame's own inputSeq and sentAtMs, with "none" as the method
        // because no input was attempted.
        WindowServerFrame expected;
        expected.type = QStringLiteral("ack");
        expected.ok = false;
        expected.method = QStringLiteral("none");
        expected.error = QLatin1String(c.error);
        expected.inputSeq = 9;
        expected.sentAtMs = 90;
        EXPECT_EQ(ack, expected);
        EXPECT_EQ(controller->pendingEchoInputSeq, 4);
        EXPECT_EQ(controller->pendingEchoSentAtMs, 40);
        // The record may be gone, as in the case that erases it, so the activity time is compared
        // where a record still exists.
        if (auto it = controller->stateMachine.saved.find(3001); it != controller->stateMachine.saved.end()) {
            EXPECT_EQ(it->second.lastActivityAt, saved.at(3001).lastActivityAt);
        }
        EXPECT_TRUE(world.postedEvents().empty());

        permissions.accessibility = true;
        controller->stateMachine.pausedByMac = false;
        controller->stateMachine.saved = saved;
    }
    // The protected window has ended the session.
    EXPECT_FALSE(controller->stateMachine.activeWindowId);
    // One error frame in all: the five earlier refusals answered with an ack and nothing more.
    EXPECT_EQ(framesOf("error").size(), 1u);
}

// Two kinds of state are followed here. The activity time moves with the unknown type and the
// pointer move alike, whereas the pending echo keeps the numbers of the last frame that was not a
// move.
TEST_F(InputTest, EveryFramePastTheGatesRefreshesActivityAndTheEchoButAMoveLeavesTheEcho) {
    clock.advance(5s);
    WindowClientFrame odd = input("wiggle");
    odd.inputSeq = 3;
    odd.sentAtMs = 30;
    // An unknown type is turned down after the gates, so it still counts as activity and still
    // sets the echo, although its ack is a failure.
    EXPECT_EQ(resultOf(send(odd)), fail("unknown", "unsupported_input"));
    EXPECT_EQ(lastActivity(), clock.monotonicMs());
    EXPECT_EQ(controller->pendingEchoInputSeq, 3);
    EXPECT_EQ(controller->pendingEchoSentAtMs, 30);

    clock.advance(5s);
    WindowClientFrame move = input("move");
    move.inputSeq = 9;
    move.sentAtMs = 99;
    const WindowServerFrame moved = send(move);
    EXPECT_EQ(resultOf(moved), ok("cgevent_move"));
    EXPECT_EQ(moved.inputSeq, 9);
    EXPECT_EQ(lastActivity(), clock.monotonicMs());
    // The ack of the move carried 9, but the pending echo still holds the 3 of the frame before
    // it.
    EXPECT_EQ(controller->pendingEchoInputSeq, 3);

    // A tap without sentAtMs clears the echoed time.
    WindowClientFrame t = input("tap");
    t.inputSeq = 9;
    EXPECT_EQ(resultOf(send(t)), ok("cgevent_click"));
    EXPECT_EQ(controller->pendingEchoInputSeq, 9);
    EXPECT_EQ(controller->pendingEchoSentAtMs, std::nullopt);
    // No inputSeq leaves both.
    EXPECT_TRUE(send(input("scroll")).ok.value_or(false));
    EXPECT_EQ(controller->pendingEchoInputSeq, 9);
}

// --- points -----------------------------------------------------------------------------------

TEST_F(InputTest, PositionsMapOntoTheWindowAndAreClampedToIt) {
    // The window covers x 100 to 1100 and y 100 to 800. A missing coordinate means the middle, 600
    // and 450. A fraction is clamped to 0..1 and then scaled: 0.25 gives 100 + 0.25 * 1000 = 350,
    // while -0.3 lands on the left edge at 100 and 1.7 on the bottom edge at 800.
    struct Case {
        std::optional<double> x, y;
        QPointF expected;
    } cases[] = {
        {std::nullopt, std::nullopt, QPointF(600, 450)},
        {-0.3, 1.7, QPointF(100, 800)},
        {1.7, -0.3, QPointF(1100, 100)},
        {0.25, 0.5, QPointF(350, 450)},
    };
    for (const Case &c : cases) {
        world.clearPostedEvents();
        WindowClientFrame f = input("tap");
        f.x = c.x;
        f.y = c.y;
        ASSERT_EQ(resultOf(send(f)), ok("cgevent_click"));
        // The -9 stands for a missing coordinate in the failure message and plays no part in the
        // check.
        EXPECT_EQ(clickPoints(), std::vector<QPointF>{c.expected}) << c.x.value_or(-9) << "," << c.y.value_or(-9);
        clock.advance(1s);
    }

    // The window's current frame counts; without one, the frame saved at opening.
    world.setWindowBounds(3001, QRectF(0, 0, 400, 200));
    world.clearPostedEvents();
    send(input("tap"));
    EXPECT_EQ(clickPoints(), std::vector<QPointF>{QPointF(200, 100)});
    // With no current frame to be had, the tap falls back to the saved frame and hits 600, 450
    // again, although the window has been moved and resized meanwhile.
    controller->axWindowFrameProvider = [](qint32, quint32) { return std::optional<QRectF>(); };
    world.clearPostedEvents();
    send(input("tap"));
    EXPECT_EQ(clickPoints(), std::vector<QPointF>{QPointF(600, 450)});
}

TEST_F(InputTest, TextIsCheckedAtAPointOnlyWhenBothCoordinatesCame) {
    std::vector<QPointF> inspected;
    // The provider records the point it is asked about and finds no element there, so the check
    // has nothing to object to and the text goes through.
    controller->axElementAtPointProvider = [&](qint32, QPointF p) {
        inspected.push_back(p);
        return std::optional<AXWindowCandidate>();
    };
    WindowClientFrame f = input("text");
    f.text = QStringLiteral("a");
    // Only x is set. Unlike a tap, text does not fill in the middle for the missing y; the point
    // check is left out and the paste goes ahead.
    f.x = 0.5;
    EXPECT_EQ(resultOf(send(f)), ok("cgevent_paste"));
    EXPECT_TRUE(inspected.empty());
    f.y = 0.1;
    f.text = QStringLiteral("b");
    EXPECT_EQ(resultOf(send(f)), ok("cgevent_paste"));
    EXPECT_FALSE(inspected.empty());
    // The point is mapped as for a tap: 100 + 0.5 * 1000 = 600 and 100 + 0.1 * 700 = 170. Only the
    // first inspected point is compared, so further lookups are allowed.
    EXPECT_EQ(inspected.front(), QPointF(600, 170));
    EXPECT_EQ(fieldText(field), QStringLiteral("ab"));
}

// --- taps -------------------------------------------------------------------------------------

TEST_F(InputTest, TapsJoinASingleTapJustBeforeThemAtTheSamePlace) {
    const QPointF p(300, 300);
    // A tap that joins an earlier single posts one click carrying the final count: {2} for a
    // double, {3} for a triple, with no 2 in between. A tap that does not join counts up from 1.
    // The count is held to 1..3, so 5 gives {1, 2, 3} and both 0 and -2 give {1}.
    struct Case {
        const char *why;
        std::optional<std::pair<std::chrono::milliseconds, QPointF>> singleBefore;  // how long before, where
        qint64 clicks;
        std::vector<qint64> states;  // of the second tap alone
    } cases[] = {
        {"a double tap 0.3 s and 3 pt after a single", {{300ms, QPointF(303, 300)}}, 2, {2}},
        {"a triple tap 0.45 s after a single", {{450ms, p}}, 3, {3}},
        {"0.5 s is too late", {{500ms, p}}, 2, {1, 2}},
        {"7 pt is too far", {{300ms, QPointF(307, 300)}}, 2, {1, 2}},
        {"no single tap before", std::nullopt, 2, {1, 2}},
        {"clicks 5", std::nullopt, 5, {1, 2, 3}},
        {"clicks 0", std::nullopt, 0, {1}},
        {"clicks -2", std::nullopt, -2, {1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // Forgets the tap of the previous case, which could otherwise be joined by the first tap
        // of this one.
        controller->resetInputTransientState();
        if (c.singleBefore) {
            ASSERT_EQ(controller->emitTapClicks(c.singleBefore->second, 1), ok("cgevent_click"));
            clock.advance(c.singleBefore->first);
        }
        // Removes the events of the preparatory single, so the click states below belong to the
        // second tap alone.
        world.clearPostedEvents();
        EXPECT_EQ(controller->emitTapClicks(p, c.clicks), ok("cgevent_click"));
        EXPECT_EQ(clickStates(), c.states);
        EXPECT_EQ(posted(SyntheticEventType::leftMouseUp).size(), c.states.size());
        clock.advance(1s);
    }

    // A joined tap is forgotten: a third tap starts afresh.
    controller->resetInputTransientState();
    // The clock stands still for these three taps, so time cannot be what separates them. The
    // second joins the first and uses up the memory; the third therefore posts {1, 2} instead of
    // {2}.
    controller->emitTapClicks(p, 1);
    controller->emitTapClicks(p, 2);
    world.clearPostedEvents();
    controller->emitTapClicks(p, 2);
    EXPECT_EQ(clickStates(), (std::vector<qint64>{1, 2}));
}

TEST_F(InputTest, AFailedClickPairEndsTheTap) {
    // Creation fails for click state 2 alone. Of the three clicks asked for, the first is posted,
    // the second fails and the third is not tried, so the tap reports failure although one click
    // has already gone out.
    world.eventCreationFailsFor = [](const SyntheticEvent &e, int) { return e.clickState == 2; };
    EXPECT_EQ(controller->emitTapClicks(QPointF(300, 300), 3), fail("cgevent_click", "event_create_failed"));
    EXPECT_EQ(clickStates(), std::vector<qint64>{1});
}

// The activation suspends the tap, and the session, the pause or the windows may change in that
// time. A check made beforehand is not enough: these cases all start out acceptable and turn bad
// during the wait, and no mouse-down may follow.
TEST_F(InputTest, ATapRechecksTheSessionAfterTheWindowCameForward) {
    const QPointF p(300, 300);
    struct Case {
        const char *why;
        std::function<void()> meanwhile;
        WindowInputResult expected;
    } cases[] = {
        {"the session ended", [&] { controller->restoreAll(QStringLiteral("close")); },
         fail("cancelled", "window_mismatch")},
        {"the desktop's user took over", [&] { world.userKey(0); }, fail("paused_by_mac", "paused_by_mac")},
        {"the window turned protected", [&] { controller->hiddenApps = {QStringLiteral("Text")}; },
         fail("blocked_overlap", "blocked_window_overlap")},
        {"a protected window came over the point",
         [&] {
             // The new window spans 250 to 350 on both axes and so covers the tapped point 300,
             // 300.
             addFloatingWindow(4001, 401, QStringLiteral("1Password"), QStringLiteral("com.1password.1password"),
                               QRectF(250, 250, 100, 100), 3);
         },
         fail("blocked_overlap", "blocked_window_overlap")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // The lambda refers to the current case and the test's clock. That holds because the tap
        // is awaited to its end and the override is dropped within the same pass of the loop.
        controller->windowActivatorOverride = [&](qint32, quint32) { return activationThat(c.meanwhile, clock); };
        EXPECT_EQ(tap(p), c.expected);
        EXPECT_TRUE(posted(SyntheticEventType::leftMouseDown).empty());
        // Dropped before a session may be reopened below, so that opening cannot set off the
        // case's event a second time.
        controller->windowActivatorOverride = nullptr;
        // Back to a session on Text.
        controller->hiddenApps.clear();
        if (world.window(4001)) world.removeWindow(4001);
        // A case may have ended the session, as the first one does with restoreAll, and the next
        // case needs an active window to tap.
        if (!controller->stateMachine.activeWindowId) {
            ASSERT_EQ(open(3001).type, QStringLiteral("opened"));
        }
        world.clearPostedEvents();
    }
}

TEST_F(InputTest, ATapIsRefusedUnderAProtectedWindowAndPostedWhenItsAppStaysBehind) {
    addFloatingWindow(4001, 401, QStringLiteral("1Password"), QStringLiteral("com.1password.1password"),
                      QRectF(250, 250, 100, 100), 3);
    // An unchanged count of activation requests shows that the point is checked before the
    // application is brought forward, not just after it.
    const int requests = world.activationRequests(301);
    EXPECT_EQ(tap(QPointF(300, 300)), fail("blocked_overlap", "blocked_window_overlap"));
    EXPECT_EQ(world.activationRequests(301), requests);  // refused before anything moved

    std::stop_source stop;
    // The stop is requested before the call, and the point 500, 500 lies outside the protected
    // window, so the cancellation alone explains the refusal.
    stop.request_stop();
    EXPECT_EQ(await(controller->performTapAsync(301, 3001, QPointF(500, 500), 1, stop.get_token())),
              fail("cancelled", "cancelled"));

    // Application 302 is put in front and 301 is set not to come forward. The click is posted all
    // the same, at its screen point; a shortcut key in the same situation is refused with
    // "focus_failed".
    world.activateNow(302);
    world.setActivationDelay(301, std::nullopt);
    EXPECT_EQ(tap(QPointF(500, 500)), ok("cgevent_click"));
    EXPECT_EQ(clickPoints(), std::vector<QPointF>{QPointF(500, 500)});
}

// --- context menus and moves ------------------------------------------------------------------

TEST_F(InputTest, ContextMenus) {
    addFloatingWindow(4001, 401, QStringLiteral("1Password"), QStringLiteral("com.1password.1password"),
                      QRectF(250, 250, 100, 100), 3);
    // The row and the protected window overlap: 300, 300 lies in both, whereas 260, 260 lies under
    // the protected window but outside the row. The two calls below differ in just that.
    sim::SimElementSpec menu;
    menu.role = QStringLiteral("AXRow");
    menu.frame = QRectF(180, 180, 100, 40);  // 280..380, 280..320 on screen
    menu.actions = {QStringLiteral("AXShowMenu")};
    world.addElement(world.windowElement(3001), menu);

    // An element that opens its own menu is asked even under the protected window.
    EXPECT_EQ(controller->performContextMenu(301, 3001, QPointF(300, 300)), ok("ax_show_menu"));
    EXPECT_TRUE(world.postedEvents().empty());
    // Anywhere else a right click is needed, and the protected window refuses it.
    EXPECT_EQ(controller->performContextMenu(301, 3001, QPointF(260, 260)),
              fail("blocked_overlap", "blocked_window_overlap"));
    // Both frame types end in the same right click. 0.8 maps to 100 + 800 = 900 and 100 + 560 =
    // 660, clear of the protected window.
    for (const char *type : {"contextMenu", "longPress"}) {
        SCOPED_TRACE(type);
        world.clearPostedEvents();
        WindowClientFrame f = input(type);
        f.x = 0.8;
        f.y = 0.8;
        EXPECT_EQ(resultOf(send(f)), ok("cgevent_rclick"));
        ASSERT_EQ(world.postedEvents().size(), 2u);
        EXPECT_EQ(world.postedEvents()[0].event.type, SyntheticEventType::rightMouseDown);
        EXPECT_EQ(world.postedEvents()[1].event.type, SyntheticEventType::rightMouseUp);
        EXPECT_EQ(world.postedEvents()[1].event.location, QPointF(900, 660));
    }
    world.clearPostedEvents();
    world.eventCreationFails = true;
    EXPECT_EQ(controller->performContextMenu(301, 3001, QPointF(900, 660)), fail("cgevent_rclick", "event_create_failed"));
    EXPECT_EQ(controller->performMouseMove(3001, QPointF(900, 660)), fail("cgevent_move", "event_create_failed"));
    EXPECT_TRUE(world.postedEvents().empty());
    world.eventCreationFails = false;
    // A move posts no click, yet the protected window still refuses it, since the pointer would
    // come to rest above that window.
    EXPECT_EQ(controller->performMouseMove(3001, QPointF(260, 260)), fail("blocked_overlap", "blocked_window_overlap"));
    EXPECT_EQ(controller->performMouseMove(3001, QPointF(900, 660)), ok("cgevent_move"));
    EXPECT_EQ(world.mouseLocation(), QPointF(900, 660));
}

// --- scrolls ----------------------------------------------------------------------------------

TEST_F(InputTest, ScrollsPostWholePixelsAndCarryTheRestPerWindow) {
    const QPointF p(500, 500);
    // The vertical delta goes to wheel1 and the horizontal one to wheel2, so dx and dy appear in
    // the opposite order to the posted values.
    struct Step {
        quint32 window;
        double dx, dy;
        const char *method;
        qint32 wheel1, wheel2;  // posted; when method is "cgevent_scroll"
        double keptY;
    };
    // Whole pixels are posted and the fraction waits for the next scroll: 0.4 + 0.4 + 0.4 = 1.2
    // posts 1 and keeps 0.2. Cutting goes towards zero, so -2.5 posts -2 and keeps -0.5. A clamped
    // delta leaves no rest. With two windows, 0.6 and 0.6 would make 1.2 if carried over; the
    // second window starts afresh and keeps 0.6.
    struct Case {
        const char *why;
        std::vector<Step> steps;
    } cases[] = {
        {"0.4 three times",
         {{3001, 0, 0.4, "cgevent_scroll_accum", 0, 0, 0.4},
          {3001, 0, 0.4, "cgevent_scroll_accum", 0, 0, 0.8},
          {3001, 0, 0.4, "cgevent_scroll", 1, 0, 0.2}}},
        {"-2.5", {{3001, 0, -2.5, "cgevent_scroll", -2, 0, -0.5}}},
        {"25,000 is clamped", {{3001, 0, 25'000, "cgevent_scroll", 10'000, 0, 0}}},
        {"not a number counts as 0", {{3001, std::nan(""), std::nan(""), "cgevent_scroll_accum", 0, 0, 0}}},
        {"another window drops the rest",
         {{3001, 0, 0.6, "cgevent_scroll_accum", 0, 0, 0.6}, {3002, 0, 0.6, "cgevent_scroll_accum", 0, 0, 0.6}}},
        {"both axes", {{3001, -3.25, 2, "cgevent_scroll", 2, -3, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        controller->resetInputTransientState();
        for (const Step &s : c.steps) {
            world.clearPostedEvents();
            EXPECT_EQ(controller->performScroll(301, s.window, p, s.dx, s.dy), ok(s.method));
            const auto wheels = posted(SyntheticEventType::scrollWheel);
            // Wrapped so that the text is compared; comparing the two const char pointers directly
            // would compare addresses.
            if (QLatin1String(s.method) == QLatin1String("cgevent_scroll")) {
                ASSERT_EQ(wheels.size(), 1u);
                EXPECT_EQ(wheels[0].event.wheel1, s.wheel1);
                EXPECT_EQ(wheels[0].event.wheel2, s.wheel2);
                EXPECT_EQ(wheels[0].event.location, p);
            } else {
                EXPECT_TRUE(wheels.empty());
            }
            // The rest comes from repeated floating-point additions, such as 1.2 less 1, and need
            // not equal 0.2 exactly.
            EXPECT_NEAR(controller->scrollRemainderY, s.keptY, 1e-9);
        }
    }

    // A protected window over the point refuses and keeps the fractions.
    controller->resetInputTransientState();
    controller->performScroll(301, 3001, p, 0, 0.7);
    addFloatingWindow(4001, 401, QStringLiteral("1Password"), QStringLiteral("com.1password.1password"),
                      QRectF(450, 450, 100, 100), 3);
    // Had the refused scroll been counted, 0.7 + 0.7 = 1.4 would have left 0.4. The rest stays at
    // 0.7, so the check comes before the fraction is touched.
    EXPECT_EQ(controller->performScroll(301, 3001, p, 0, 0.7), fail("blocked_overlap", "blocked_window_overlap"));
    EXPECT_NEAR(controller->scrollRemainderY, 0.7, 1e-9);
}

// --- keys -------------------------------------------------------------------------------------

TEST_F(InputTest, KeysAndModifiersByName) {
    // Names match whatever their case, and the unknown modifier "hyper" is dropped without failing
    // the key. The flags are 0x100000 for Command plus 0x20000 for Shift, on the key-down and the
    // key-up alike.
    EXPECT_EQ(key(QStringLiteral("Return"), {QStringLiteral("CMD"), QStringLiteral("Shift"), QStringLiteral("hyper")}),
              ok("cgevent_key"));
    ASSERT_EQ(world.postedEvents().size(), 2u);
    for (const auto &p : world.postedEvents()) {
        EXPECT_EQ(p.event.keyCode, 36);
        EXPECT_EQ(p.event.flags, 0x120000u);
        EXPECT_EQ(p.event.source, EventSourceState::privateState);
        EXPECT_TRUE(p.target.isHidTap());
    }
    EXPECT_EQ(world.postedEvents()[0].event.type, SyntheticEventType::keyDown);
    EXPECT_EQ(world.postedEvents()[1].event.type, SyntheticEventType::keyUp);
    // The key must not stay on record as held once its key-up has been posted.
    EXPECT_TRUE(controller->stateMachine.heldKeyCodes.empty());

    // Code 0 is a real key, "a", so an unknown name has to be an absent value rather than 0. Names
    // are matched whole: "return " with a trailing space has no code.
    struct Name {
        const char *name;
        std::optional<quint16> code;
    } names[] = {{"escape", 53}, {"ESC", 53},     {"tab", 48},     {"return", 36},        {"enter", 36},
                 {"delete", 51}, {"backspace", 51}, {"forwardDelete", 117}, {"space", 49}, {"left", 123},
                 {"right", 124}, {"down", 125},   {"up", 126},     {"a", 0},              {"c", 8},
                 {"v", 9},       {"x", 7},        {"z", 6},        {"[", 33},             {"]", 30},
                 {"f5", std::nullopt}, {"", std::nullopt}, {"b", std::nullopt}, {"return ", std::nullopt}};
    for (const Name &n : names) EXPECT_EQ(WindowController::virtualKeyCode(QLatin1String(n.name)), n.code) << n.name;
    // Each known name sets one bit, and a repeated one changes nothing: Option 0x80000, Control
    // 0x40000 and Command 0x100000, given twice, make 0x1C0000. Unknown names add no bits.
    struct Flags {
        std::vector<QString> modifiers;
        quint64 flags;
    } flags[] = {{{"cmd"}, 0x100000},   {{"Command"}, 0x100000}, {{"shift"}, 0x20000}, {{"alt"}, 0x80000},
                 {{"OPTION"}, 0x80000}, {{"ctrl"}, 0x40000},     {{"control"}, 0x40000}, {{}, 0},
                 {{"fn", "meta"}, 0},   {{"option", "ctrl", "cmd", "command"}, 0x1C0000}};
    for (const Flags &f : flags)
        EXPECT_EQ(WindowController::eventFlags(f.modifiers), f.flags) << QStringList(f.modifiers.begin(), f.modifiers.end()).join(',').toStdString();
}

TEST_F(InputTest, KeyRefusals) {
    struct Case {
        const char *why;
        std::function<void()> arrange;
        QString key;
        WindowInputResult expected;
    } cases[] = {
        {"an unknown key is refused before anything else",
         [&] {
             world.setFocusedElement(301, addControl(3001, QStringLiteral("AXSecureTextField"), QString(),
                                                     QRectF(20, 300, 100, 20)));
             // The pause and the secure field would both refuse a key, yet "unknown_key" is the
             // answer, so the name is looked up first.
             controller->stateMachine.pausedByMac = true;
         },
         QStringLiteral("f5"), fail("cgevent_key", "unknown_key")},
        {"a secure field has the focus",
         [&] {
             world.setFocusedElement(301, addControl(3001, QStringLiteral("AXSecureTextField"), QString(),
                                                     QRectF(20, 300, 100, 20)));
         },
         QStringLiteral("a"), fail("forbidden_secure_field", "blocked_window_overlap")},
        {"a system dialog is up",
         [&] {
             // The dialog sits at 1500, 800, well outside the window. A key has no point to
             // compare with, so the dialog blocks it wherever it stands.
             addFloatingWindow(6001, 601, QStringLiteral("SecurityAgent"), QStringLiteral("com.apple.SecurityAgent"),
                               QRectF(1500, 800, 100, 100), 0);
         },
         QStringLiteral("a"), fail("blocked_overlap", "blocked_window_overlap")},
        {"the application never comes forward",
         [&] {
             world.activateNow(302);
             world.setActivationDelay(301, std::nullopt);
         },
         QStringLiteral("tab"), fail("window_not_frontmost", "focus_failed")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        c.arrange();
        EXPECT_EQ(key(c.key), c.expected);
        EXPECT_TRUE(posted(SyntheticEventType::keyDown).empty());
        // Everything a case may have changed is put back here, whether or not this one did, so the
        // cases do not depend on each other.
        controller->stateMachine.pausedByMac = false;
        world.setFocusedElement(301, field);
        if (world.window(6001)) world.removeWindow(6001);
        world.setActivationDelay(301, 0);
        world.activateNow(301);
    }

    // The window turned protected while it came forward.
    controller->windowActivatorOverride = [&](qint32, quint32) {
        // The key passes its first checks and is caught by the one after the activation. The
        // result is "blocked_window" for both method and error, where a tap in the same situation
        // reports "blocked_overlap".
        return activationThat([&] { controller->hiddenApps = {QStringLiteral("Text")}; }, clock);
    };
    EXPECT_EQ(key(QStringLiteral("a")), fail("blocked_window", "blocked_window"));
}

// The Command-V of a file drop goes to the HID tap while the process is in front and to the
// process itself otherwise; typing's never goes to a process behind. Neither is posted while
// the focus is another process's or a system dialog is up.
TEST_F(InputTest, CommandVGoesToTheFrontOrToTheProcess) {
    struct Case {
        const char *why;
        std::function<void()> arrange;
        bool dropPasted;
        std::optional<qint32> to;  // absent: the HID tap
        bool typingPasted;
    } cases[] = {
        {"the process is in front", [] {}, true, std::nullopt, true},
        {"another process is in front, its focus on nothing",
         [&] {
             world.activateNow(302);
             // With its focus on nothing, 302 is in front without holding the focus itself. That
             // separates this case, where the drop is still delivered, from the next one, where a
             // field of another process has the focus.
             world.setFocusedElement(302, std::nullopt);
         },
         true, 301, false},
        {"another process holds the focus",
         [&] {
             world.systemWideFocus =
                 addControl(3002, QStringLiteral("AXTextField"), QStringLiteral("Search"), QRectF(0, 0, 90, 20));
         },
         false, std::nullopt, false},
        {"a system dialog is up",
         [&] {
             addFloatingWindow(6001, 601, QStringLiteral("SecurityAgent"), QStringLiteral("com.apple.SecurityAgent"),
                               QRectF(1500, 800, 100, 100), 0);
         },
         false, std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        c.arrange();
        EXPECT_EQ(controller->sendSyntheticCommandV(301), c.dropPasted);
        if (c.dropPasted) {
            ASSERT_EQ(world.postedEvents().size(), 2u);
            EXPECT_EQ(world.postedEvents()[0].event.type, SyntheticEventType::keyDown);
            EXPECT_EQ(world.postedEvents()[1].event.type, SyntheticEventType::keyUp);
            for (const auto &p : world.postedEvents()) {
                EXPECT_EQ(p.event.keyCode, 9);
                EXPECT_EQ(p.event.flags, eventflags::command);
                EXPECT_EQ(p.event.source, EventSourceState::privateState);
                // An absent pid stands for the HID tap, and a pid for delivery straight to that
                // process. With 302 in front the drop must name 301, because the HID tap would
                // feed the application in front.
                EXPECT_EQ(p.target.pid, c.to);
            }
        } else {
            EXPECT_TRUE(world.postedEvents().empty());
        }
        // The drop's events are removed first, so the count of 2 or 0 below is that of the typing
        // paste alone.
        world.clearPostedEvents();
        EXPECT_EQ(controller->postSyntheticTypingCommandV(301, false), c.typingPasted);
        EXPECT_EQ(world.postedEvents().size(), c.typingPasted ? 2u : 0u);
        for (const auto &p : world.postedEvents()) EXPECT_TRUE(p.target.isHidTap());
        // Holds after a refusal as well as after a paste: no key may be left recorded as down.
        EXPECT_TRUE(controller->stateMachine.heldKeyCodes.empty());

        world.systemWideFocus.reset();
        if (world.window(6001)) world.removeWindow(6001);
        world.activateNow(301);
        world.clearPostedEvents();
    }
}

// --- the tag ----------------------------------------------------------------------------------

TEST_F(InputTest, EveryPostedEventCarriesTheTagAndNoneCountsAsTheUsers) {
    auto at = [](const char *type, double x, double y) {
        WindowClientFrame f = input(type);
        f.x = x;
        f.y = y;
        return f;
    };
    WindowClientFrame scroll = at("scroll", 0.5, 0.5);
    scroll.dy = -40;
    WindowClientFrame k = input("key");
    k.key = QStringLiteral("a");
    k.modifiers = std::vector<QString>{QStringLiteral("cmd")};
    WindowClientFrame text = input("text");
    text.text = QStringLiteral("hi");
    for (const WindowClientFrame &f :
         {at("move", 0.2, 0.2), at("tap", 0.3, 0.3), scroll, at("contextMenu", 0.6, 0.6), k, text}) {
        SCOPED_TRACE(f.type.toStdString());
        EXPECT_TRUE(send(f).ok.value_or(false));
    }
    // The least that the six frames can post: move 1, tap 2, scroll 1, context menu 2, key 2 and
    // the text's paste 2, which makes 10. Without this floor the loop below could pass on an empty
    // list.
    ASSERT_GE(world.postedEvents().size(), 10u);
    // The tag is what tells the controller's own events from the user's. An event taken for the
    // user's would pause the session, which the two checks after this loop rule out.
    for (const auto &p : world.postedEvents()) EXPECT_EQ(p.event.userData, syntheticEventTag);
    EXPECT_FALSE(controller->stateMachine.pausedByMac);
    EXPECT_EQ(controller->stateMachine.activeWindowId, 3001u);
}
