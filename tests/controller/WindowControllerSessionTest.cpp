// The session record and its ends on request and on a protected-window switch: the frames,
// the audit lines, the clean-ups, and the "state" frame.

#include "ControllerRig.h"

#include <QFile>

using namespace kd;
using namespace kd::test;
using namespace std::chrono_literals;

namespace {

// Tests that need a running session call openText() first, which opens window 3001 and then
// empties the recorded frames and active-app reports, so that what they check later comes from the
// session's end alone. An end has two halves: the frames, the state and the audit lines are
// settled when restoreAll() returns, whereas the capture stop and the answers to waiting typing
// tasks arrive only after spin().
class SessionTest : public ControllerRig {
protected:
    // A session on Text's window, with its stream running.
    void openText() {
        addOrdinaryDesktop();
        ASSERT_EQ(open(3001).type, QStringLiteral("opened"));
        frames.clear();
        activeApps.clear();
    }
    // An event counts only if it carries the synthetic tag, has the HID system as its source and
    // was posted to the HID tap. A key-up sent in any other way leaves the count unchanged.
    int postedKeyUps(quint16 code) const {
        int n = 0;
        for (const auto &p : world.postedEvents())
            if (p.event.type == SyntheticEventType::keyUp && p.event.keyCode == code &&
                p.event.userData == syntheticEventTag && p.event.source == EventSourceState::hidSystem &&
                p.target.isHidTap())
                ++n;
        return n;
    }
};

// The same rig without a session opened beforehand. Tests here open one themselves or set the
// controller's state directly.
class NoSession : public ControllerRig {};

}  // namespace

TEST_F(NoSession, RestoreAllSendsOneRestoredAndWritesNoAuditLine) {
    controller->restoreAll(QStringLiteral("close"));
    // Gives deferred work a chance to run, so that a late second frame would show in the count.
    spin();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, QStringLiteral("restored"));
    EXPECT_EQ(frames[0].reason, QStringLiteral("close"));
    WindowServerFrame only;
    only.type = frames[0].type;
    only.reason = frames[0].reason;
    // Whole frames are compared, so any further field that was filled in would fail the test.
    EXPECT_EQ(frames[0], only) << "nothing but the reason";
    EXPECT_EQ(activeApps, std::vector<std::optional<QString>>{std::nullopt});
    // The file is not even created when there is no window to record.
    EXPECT_FALSE(QFile::exists(auditPath()));
    // Asked again, it answers again.
    controller->restoreAll(QStringLiteral("close"));
    // The second call is not swallowed as a repeat: whoever asks gets an answer, with or without a
    // session.
    EXPECT_EQ(framesOf("restored").size(), 2u);
}

TEST_F(SessionTest, RestoreAllEndsEverythingAndAuditsEachWindowAtItsOwnTime) {
    openText();
    // Read before the end, because restoreAll() empties the saved entries.
    const qint64 openedAt = controller->stateMachine.saved.at(3001).openedAt;
    // A second entry, as a session that touched two windows leaves.
    SavedWindowGeometry other{3002, 302, QStringLiteral("Mail"), QRectF(0, 0, 10, 10), openedAt - 5000, 0};
    controller->stateMachine.saved.emplace(3002, other);
    controller->stateMachine.heldKeyCodes = {9, 55};
    controller->stateMachine.pausedByMac = true;  // a pause survives every end but a takeover's
    controller->pendingEchoInputSeq = 7;
    auto waiter = addTypingWaiter();
    // Time passes so that the start and the end of the audited sessions differ.
    clock.advance(90s);
    ASSERT_TRUE(controller->activeStream);
    ASSERT_EQ(desktop.simInputMonitor().monitorCount(), 1);

    controller->restoreAll(QStringLiteral("disconnected_by_mac"));
    // The frame leaves before the capture has stopped.
    EXPECT_EQ(desktop.simCapture().runningStreams(3001).size(), 1u);
    // From here to the spin() below, the checks see what restoreAll() did before it returned.
    ASSERT_EQ(frameTypes(), std::vector<QString>{QStringLiteral("restored")});
    EXPECT_EQ(frames[0].reason, QStringLiteral("disconnected_by_mac"));
    EXPECT_EQ(activeApps, std::vector<std::optional<QString>>{std::nullopt});
    EXPECT_TRUE(controller->stateMachine.saved.empty());
    EXPECT_FALSE(controller->stateMachine.activeWindowId);
    EXPECT_TRUE(controller->stateMachine.pausedByMac);
    EXPECT_TRUE(controller->stateMachine.heldKeyCodes.empty());
    // One key-up for each held key; a key without one would stay down for the user of the Mac.
    EXPECT_EQ(postedKeyUps(9), 1);
    EXPECT_EQ(postedKeyUps(55), 1);
    EXPECT_FALSE(controller->hidMonitor);
    // The monitor is also gone from the desktop, not just dropped by the controller.
    EXPECT_EQ(desktop.simInputMonitor().monitorCount(), 0);
    EXPECT_FALSE(controller->idleTimer);
    EXPECT_FALSE(controller->activeWindowMeta);
    EXPECT_FALSE(controller->latestCapturedJPEG());
    EXPECT_EQ(controller->pendingEchoInputSeq, 7) << "the echo waits for the next session's frame";

    const auto lines = auditLines();
    ASSERT_EQ(lines.size(), 2u);
    // Both lines share one end time but keep their own start, so Mail's session comes out 5000 ms
    // longer than Text's.
    const qint64 now = clock.wallMs();
    EXPECT_EQ(lines[0].startedAt, openedAt);
    EXPECT_EQ(lines[0].appName, QStringLiteral("Text"));
    EXPECT_EQ(lines[1].startedAt, openedAt - 5000);
    EXPECT_EQ(lines[1].appName, QStringLiteral("Mail"));
    for (const auto &l : lines) EXPECT_EQ(l.endedAt, now);

    spin();
    EXPECT_TRUE(desktop.simCapture().runningStreams(3001).empty());
    EXPECT_FALSE(controller->activeStream);
    ASSERT_TRUE(waiter->result());
    // The waiting task gets the plain "cancelled", whatever reason was given to restoreAll().
    EXPECT_EQ(*waiter->result(), WindowInputResult::failure("cancelled", "cancelled"));
    // The next "state" still says paused.
    const auto state = controller->stateFrame(true, true, std::nullopt);
    EXPECT_EQ(state.pausedByMac, true);
    EXPECT_EQ(state.pausedReason, QStringLiteral("mac_user_active"));
    EXPECT_FALSE(state.activeWindowId);
}

TEST_F(SessionTest, ASessionEndedOnRequestNeverTimesOutLater) {
    openText();
    controller->restoreAll(QStringLiteral("close"));
    // A timer left over from the ended session would have to show itself in this stretch as a
    // further frame.
    pass(700s);
    EXPECT_EQ(frameTypes(), std::vector<QString>{QStringLiteral("restored")});
}

TEST_F(NoSession, WithoutADataDirectoryNothingIsAudited) {
    // The controller is replaced by one without a data directory. This comes first, since the
    // session has to be opened on the new one.
    rebuild(std::nullopt);
    addOrdinaryDesktop();
    ASSERT_EQ(open(3001).type, QStringLiteral("opened"));
    EXPECT_FALSE(controller->auditLog());
    controller->restoreAll(QStringLiteral("close"));
    EXPECT_EQ(framesOf("restored").size(), 1u);
    EXPECT_FALSE(QFile::exists(auditPath()));
}

TEST_F(NoSession, StateFrameCarriesPermissionsPauseAndSession) {
    // Read-only is expected to be the exact opposite of the Accessibility permission, whatever
    // Screen Recording says.
    const struct {
        bool screen, ax, paused;
        std::optional<quint32> active;
        std::optional<QString> error;
    } cases[] = {
        {true, true, false, std::nullopt, std::nullopt},
        {true, false, false, 3001u, std::nullopt},
        {false, true, true, std::nullopt, QStringLiteral("blocked_window")},
    };
    for (const auto &c : cases) {
        world.screenRecording = c.screen;
        world.accessibility = c.ax;
        controller->stateMachine.pausedByMac = c.paused;
        // The window id is set without opening anything: the frame only reports what the state
        // machine holds.
        controller->stateMachine.activeWindowId = c.active;
        const auto f = controller->stateFrame(false, true, c.error);
        WindowServerFrame want;
        want.type = QStringLiteral("state");
        want.enabled = false;
        want.bridgeConnected = true;
        want.screenRecording = c.screen;
        want.accessibility = c.ax;
        want.readOnly = !c.ax;
        want.pausedByMac = c.paused;
        // In the cases without a pause the reason must stay absent, which the comparison of whole
        // frames checks as well.
        if (c.paused) want.pausedReason = QStringLiteral("mac_user_active");
        want.activeWindowId = c.active;
        want.error = c.error;
        EXPECT_EQ(f, want);
    }
    // The override stands in for both probes.
    controller->permissionsOverride = [] { return WindowPermissions{true, false}; };
    // Both probes are set to the opposite of the override, so each field shows which of the two
    // was asked.
    world.screenRecording = false;
    world.accessibility = true;
    const auto f = controller->stateFrame(true, true, std::nullopt);
    EXPECT_EQ(f.screenRecording, true);
    EXPECT_EQ(f.readOnly, true);
}

TEST_F(NoSession, PrivacyCheckWithoutASessionPasses) {
    EXPECT_TRUE(controller->enforceActiveWindowPrivacy());
    EXPECT_TRUE(frames.empty());
}

TEST_F(SessionTest, PrivacyCheckOfAnAllowedWindowChangesNothing) {
    openText();
    EXPECT_TRUE(controller->enforceActiveWindowPrivacy());
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(controller->stateMachine.activeWindowId, 3001u);
    // A passing check is silent: it does not report the active app again either.
    EXPECT_TRUE(activeApps.empty());
}

TEST_F(SessionTest, WindowTurningProtectedEndsTheSessionWithErrorThenState) {
    addApp(310, QStringLiteral("System Settings"), QStringLiteral("com.apple.systempreferences"));
    addWindow(3100, 310, QStringLiteral("Wi-Fi"), QRectF(50, 50, 900, 700));
    world.activateNow(310);
    ASSERT_EQ(open(3100).type, QStringLiteral("opened"));
    frames.clear();
    activeApps.clear();
    auto waiter = addTypingWaiter();

    // Only the title changes. The same window of the same application was accepted as "Wi-Fi" and
    // is protected from now on.
    world.setWindowTitle(3100, QStringLiteral("Privacy & Security"));
    EXPECT_FALSE(controller->enforceActiveWindowPrivacy());
    // The order matters: the error explains the end, and the state that follows already shows no
    // active window.
    ASSERT_EQ(frameTypes(), (std::vector<QString>{QStringLiteral("error"), QStringLiteral("state")}));
    EXPECT_EQ(frames[0].code, QStringLiteral("blocked_window"));
    EXPECT_EQ(frames[0].message, QStringLiteral("這個視窗已切換至受保護的隱私畫面，已自動停止並還原"));
    EXPECT_FALSE(frames[0].windowId);
    // Building the expected frame afterwards works because the session was cleared before the
    // state frame was sent.
    EXPECT_EQ(frames[1], controller->stateFrame(true, true, QStringLiteral("blocked_window")));
    EXPECT_EQ(activeApps, std::vector<std::optional<QString>>{std::nullopt});
    EXPECT_FALSE(controller->stateMachine.activeWindowId);
    EXPECT_EQ(auditLines().size(), 1u);
    spin();
    ASSERT_TRUE(waiter->result());
    // This end passes its own code to the waiting task, unlike an end on request, which answers
    // "cancelled".
    EXPECT_EQ(*waiter->result(), WindowInputResult::failure("blocked_window", "blocked_window"));
    // The error and state frames take the place of the "restored" frame; they do not come on top
    // of it.
    EXPECT_TRUE(framesOf("restored").empty());
}

TEST_F(SessionTest, DroppedFileLeavesThePasteboardOnlyWhileItIsStillThere) {
    openText();
    auto &board = desktop.simPasteboard();
    auto hubWrites = [&](const char *type, const char *data) {
        board.clear();
        board.write({{{QString(QLatin1String(type)), QByteArray(data)}}});
    };
    hubWrites(pasteboardtype::fileUrl, "file:///tmp/a");
    // The change count is how the controller later tells whether the pasteboard still holds its
    // own write, so it is taken right after writing.
    controller->lastDropPasteboardChangeCount = board.changeCount();
    controller->restoreAll(QStringLiteral("close"));
    EXPECT_TRUE(board.itemTypes().empty());
    EXPECT_FALSE(controller->lastDropPasteboardChangeCount);

    hubWrites(pasteboardtype::fileUrl, "file:///tmp/b");
    controller->lastDropPasteboardChangeCount = board.changeCount();
    // Another application's write moves the change count on. The remembered count no longer
    // matches, and the user's text is left alone.
    board.otherAppWrites(QStringLiteral("Notes"), {{{QString(QLatin1String(pasteboardtype::plainText)), "the user's"}}});
    // The session already ended with the first call, but the pasteboard check runs all the same.
    controller->restoreAll(QStringLiteral("close"));
    EXPECT_EQ(board.plainText(), QStringLiteral("the user's"));
}

TEST_F(SessionTest, TypingCleanUpPutsTheUsersPasteboardBackUnlessSomeoneWroteSince) {
    auto &board = desktop.simPasteboard();
    const std::vector<PasteboardItem> users = {{{QString(QLatin1String(pasteboardtype::plainText)), "mine"}}};
    // With nobody else writing, the snapshot goes back, giving "mine"; with clearOnly the board
    // ends up empty although a snapshot exists. A write by someone else beats both, and "other"
    // stays.
    const struct {
        bool someoneWrote;
        bool clearOnly;
        QString after;
    } cases[] = {{false, false, QStringLiteral("mine")}, {false, true, QString()}, {true, false, QStringLiteral("other")}};
    for (const auto &c : cases) {
        board.clear();
        board.write({{{QString(QLatin1String(pasteboardtype::plainText)), "typed by the hub"}}});
        controller->savedTypingPasteboardSnapshot = users;
        controller->savedTypingPasteboardShouldClearOnly = c.clearOnly;
        // Must follow the write above, or the controller would take its own text for someone
        // else's.
        controller->lastTypingPasteboardChangeCount = board.changeCount();
        if (c.someoneWrote)
            board.otherAppWrites(QStringLiteral("Notes"), {{{QString(QLatin1String(pasteboardtype::plainText)), "other"}}});
        const quint64 generation = controller->typingSessionGeneration;
        controller->cleanupTypingPasteState(WindowInputResult::failure("cancelled", "cancelled"));
        EXPECT_EQ(board.plainText(), c.after);
        // The generation moves on by one in all three cases, including the one where the
        // pasteboard is left untouched.
        EXPECT_EQ(controller->typingSessionGeneration, generation + 1);
        EXPECT_FALSE(controller->savedTypingPasteboardSnapshot);
        EXPECT_FALSE(controller->lastTypingPasteboardChangeCount);
    }
}

namespace {
// Stands in for the bridge and counts its stops, so a test can tell one stop from two.
struct CountingSkydive final : SkydiveControlling {
    int stops = 0;
    void emergencyStop() override { ++stops; }
};
}  // namespace

TEST_F(NoSession, CancellingTheVoiceCommandBumpsItsGenerationAndStopsSkydive) {
    auto skydive = std::make_shared<CountingSkydive>();
    controller->skydiveBridge = skydive;
    // The copy kept here shares its state with the one given to the controller, so the
    // cancellation can still be seen after the controller has dropped its own.
    TaskHandle running;
    controller->voiceTask = running;
    controller->cancelVoiceCommand();
    EXPECT_EQ(controller->voiceTaskGeneration, 1u);
    EXPECT_TRUE(running.isCancelled());
    EXPECT_FALSE(controller->voiceTask);
    EXPECT_EQ(skydive->stops, 1);
    // Without a command it still bumps and stops, and sends nothing; so does every end.
    controller->restoreAll(QStringLiteral("close"));
    // No command was running this time, yet ending the session bumps the generation and stops the
    // bridge once more.
    EXPECT_EQ(controller->voiceTaskGeneration, 2u);
    EXPECT_EQ(skydive->stops, 2);
}

TEST_F(NoSession, ReleasingHeldKeysForgetsThemWhenTheirEventsCannotBeMade) {
    controller->stateMachine.heldKeyCodes = {9, 55, 56};
    // The key-up of 55 cannot be made; the others still go.
    world.eventCreationFailsFor = [](const SyntheticEvent &e, int) { return e.keyCode == 55; };
    controller->releaseHeldKeys();
    // Key 55 is forgotten too, although its key-up was never posted, so it is not tried again
    // later.
    EXPECT_TRUE(controller->stateMachine.heldKeyCodes.empty());
    std::vector<quint16> released;
    for (const auto &p : world.postedEvents()) released.push_back(p.event.keyCode);
    // The failure in the middle does not end the loop: 9 goes before it and 56 after it.
    EXPECT_EQ(released, (std::vector<quint16>{9, 56}));
}

TEST(NoDesktop, ControllerWithoutADesktopSeesNothingAndStillEndsSessions) {
    ManualClock clock;
    WindowController controller(std::nullopt, QString(), nullptr, clock);
    std::vector<WindowServerFrame> sent;
    controller.onServerFrame = [&](const WindowServerFrame &f) { sent.push_back(f); };
    EXPECT_EQ(controller.permissions(), (WindowPermissions{false, false}));
    EXPECT_TRUE(awaitBlocking(controller.listWindows(360, true)).empty());
    EXPECT_EQ(awaitBlocking(controller.openWindow(1, std::nullopt, std::nullopt, 30, 0.62))->code,
              QStringLiteral("no_screen_recording"));
    controller.permissionsOverride = [] { return WindowPermissions{true, true}; };
    EXPECT_EQ(awaitBlocking(controller.openWindow(1, std::nullopt, std::nullopt, 30, 0.62))->code,
              QStringLiteral("window_not_found"));
    controller.restoreAll(QStringLiteral("app_shutdown"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].reason, QStringLiteral("app_shutdown"));
}
