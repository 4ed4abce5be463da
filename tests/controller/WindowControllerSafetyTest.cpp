// The checks before input: bringing the window forward and waiting for it, protected
// windows over a point or a window, system dialogs, and the focused element.

#include "InputRig.h"

using namespace kd;
using namespace kd::test;
using namespace std::chrono_literals;

namespace {

// The tests hand this rectangle to the frame checks on behalf of window 3001. It spans x 100 to
// 1100 and y 100 to 800, and the overlap cases and the sampled points below are worked out from
// those edges, so changing it means working them out again.
const QRectF kTextFrame(100, 100, 1000, 700);

// Each test puts the simulated desktop into one state and asks the controller a single question
// that is put before input is sent. Mind which way the answers point: true from the
// blocked-window, system-dialog and focused-element checks means refuse, while true from
// ensureWindowActiveForInput() and isSystemWideFocusSafeForPid() means go on. Waiting runs on the
// rig's manual clock, so pollSleeps() can count the polls from the sleeps that were requested.
class SafetyTest : public InputRig {
protected:
    // A 1Password window (pid 401) stacked right in front of everything.
    void addVaultWindow(quint32 number, QRectF bounds, int layer = 0) {
        addFloatingWindow(number, 401, QStringLiteral("1Password"), QStringLiteral("com.1password.1password"), bounds,
                          layer);
    }
    // The clock records other sleeps too, such as the idle watch. The 15 ms length is what marks a
    // poll, so this filter must change together with the controller's polling interval.
    std::vector<std::chrono::milliseconds> pollSleeps() const {
        std::vector<std::chrono::milliseconds> out;
        for (const auto d : clock.requested())
            if (d == 15ms) out.push_back(d);
        return out;
    }
};

}  // namespace

// --- frontmost --------------------------------------------------------------------------------

TEST_F(SafetyTest, AProcessAlreadyInFrontNeedsNoWait) {
    EXPECT_TRUE(controller->isPidFrontmost(301));
    EXPECT_FALSE(controller->isPidFrontmost(302));
    EXPECT_TRUE(await(controller->ensureWindowActiveForInput(301, 3001)));
    // The answer came from the first look, before any sleep was asked for.
    EXPECT_TRUE(pollSleeps().empty());

    // The hook answers which process is in front, and only that.
    controller->frontmostPidProvider = [] { return std::optional<qint32>(302); };
    EXPECT_TRUE(controller->isPidFrontmost(302));
    EXPECT_FALSE(controller->isPidFrontmost(301));
    controller->frontmostPidProvider = [] { return std::optional<qint32>(); };
    // An unknown front process counts as not being in front, even for 301, which the desktop
    // itself still has there.
    EXPECT_FALSE(controller->isPidFrontmost(301));
}

TEST_F(SafetyTest, AHiddenApplicationIsUnhiddenRaisedAndWaitedFor) {
    world.setHidden(302, true);
    world.setActivationDelay(302, 40);  // lands during the third poll
    EXPECT_TRUE(await(controller->ensureWindowActiveForInput(302, 3002)));
    EXPECT_FALSE(world.app(302)->hidden);
    EXPECT_EQ(world.activePid(), 302);
    // Activating the process is not enough: the very window that input is meant for has to be on
    // top.
    EXPECT_EQ(world.orderedWindows().front(), 3002u);
    // The polls end at 15, 30 and 45 ms. The activation lands at 40 ms, so the third is the first
    // to see it.
    EXPECT_EQ(pollSleeps().size(), 3u);
}

TEST_F(SafetyTest, AProcessThatNeverComesForwardIsGivenUpAfterSixPolls) {
    // No delay at all stands for an activation that never lands.
    world.setActivationDelay(302, std::nullopt);
    EXPECT_FALSE(await(controller->ensureWindowActiveForInput(302, 3002)));
    // Six polls of 15 ms bound the wait at 90 ms.
    EXPECT_EQ(pollSleeps().size(), 6u);
    EXPECT_GE(world.activationRequests(302), 1);
}

TEST_F(SafetyTest, ACancelledWaitAnswersFalseAtOnce) {
    world.setActivationDelay(302, std::nullopt);
    std::stop_source stop;
    // Sleepers that are already on the clock are counted first, so the check below sees only the
    // one that this wait adds.
    const int idleWatch = clock.sleepers();
    auto task = controller->ensureWindowActiveForInput(302, 3002, stop.get_token());
    // The coroutine runs on its own up to its first sleep, before anyone awaits it. The stop
    // therefore arrives in the middle of a poll.
    ASSERT_EQ(clock.sleepers(), idleWatch + 1);
    stop.request_stop();
    EXPECT_FALSE(await(std::move(task)));
    // No second poll was begun after the stop.
    EXPECT_EQ(pollSleeps().size(), 1u);

    std::stop_source already;
    already.request_stop();
    // Process 301 is in front and would pass without a wait, so the false shows that a stop
    // requested beforehand wins over that shortcut.
    EXPECT_FALSE(await(controller->ensureWindowActiveForInput(301, 3001, already.get_token())));
}

TEST_F(SafetyTest, AWindowAccessibilityCannotFindStillHasItsApplicationActivated) {
    sim::SimWindow w;
    w.number = 3009;
    w.pid = 303;
    w.title = QStringLiteral("Hidden from accessibility");
    w.bounds = QRectF(0, 0, 500, 500);
    // Without an accessibility element this window cannot be raised through Accessibility.
    // Bringing its process to the front is enough for a true answer.
    w.hasAXElement = false;
    world.addWindow(w);
    EXPECT_TRUE(await(controller->ensureWindowActiveForInput(303, 3009)));
    EXPECT_EQ(world.activePid(), 303);
}

// --- protected windows in front ---------------------------------------------------------------

TEST_F(SafetyTest, PointAndFrameOverlap) {
    // The point and the frame are separate questions about the same vault window, and their
    // answers may differ. A 22 pt strip at layer 25 blocks a point beneath it but not the whole
    // frame, while at 40 pt high it blocks both.
    struct Case {
        const char *why;
        QRectF vault;
        int layer;
        QPointF point;
        bool pointBlocked;
        QRectF frame;
        bool frameBlocked;
    } cases[] = {
        {"over a corner of the window, away from the point", QRectF(1000, 700, 300, 300), 0, QPointF(150, 150), false,
         kTextFrame, true},
        {"over the point", QRectF(100, 100, 200, 200), 0, QPointF(150, 150), true, kTextFrame, true},
        {"a 22 pt status strip over the top edge", QRectF(100, 100, 400, 22), 25, QPointF(150, 110), true, kTextFrame,
         false},
        {"a 40 pt window at the status layer", QRectF(100, 100, 400, 40), 25, QPointF(150, 110), true, kTextFrame,
         true},
        {"only touching the window's right edge", QRectF(1100, 100, 200, 200), 0, QPointF(1100, 150), true,
         kTextFrame, false},
        {"a zero-width frame whose origin it covers", QRectF(400, 400, 200, 200), 0, QPointF(450, 450), true,
         QRectF(500, 500, 0, 300), true},
        {"a zero-width frame crossing it from outside", QRectF(400, 400, 200, 200), 0, QPointF(700, 700), false,
         QRectF(500, 300, 0, 400), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        addVaultWindow(4001, c.vault, c.layer);
        // A window's edge belongs to it: the vault that starts at x 1100 blocks the point (1100,
        // 150).
        EXPECT_EQ(controller->hasBlockedWindowOverlapping(c.point, 3001), c.pointBlocked);
        // The frame needs more than a shared edge, so that same vault, touching at x 1100, does
        // not block it. A frame without width has no area to overlap, and its origin decides:
        // (500, 500) lies inside the vault at 400 to 600, while (500, 300) lies above it, although
        // the frame runs on down through the vault.
        EXPECT_EQ(controller->hasBlockedWindowOverlappingWindow(c.frame, 3001), c.frameBlocked);
        // The next case must meet its own vault window and no other.
        world.removeWindow(4001);
    }
}

TEST_F(SafetyTest, OnlyProtectedWindowsInFrontCount) {
    const QPointF point(150, 150);
    // An ordinary window over the point, and a protected one behind the target.
    world.setWindowBounds(3002, QRectF(100, 100, 300, 300));
    addVaultWindow(4001, QRectF(100, 100, 300, 300));
    // Stacking goes from front to back. The ordinary window 3002 lies over the target 3001 and the
    // vault behind it, so neither counts.
    world.setStacking({3002, 3001, 4001});
    EXPECT_FALSE(controller->hasBlockedWindowOverlapping(point, 3001));
    EXPECT_FALSE(controller->hasBlockedWindowOverlappingWindow(kTextFrame, 3001));

    // The hub's own windows are protected.
    addApp(501, QStringLiteral("KelpDrum Hub"), QStringLiteral("net.kelpdrum.hub"));
    addWindow(5001, 501, QStringLiteral("tavelo"), QRectF(120, 120, 100, 100));
    // The hub's window has to stand ahead of 3001, since windows behind the target are not
    // considered.
    world.setStacking({5001});
    EXPECT_TRUE(controller->hasBlockedWindowOverlapping(point, 3001));

    // So are the apps the user hid from the phone.
    world.removeWindow(5001);
    controller->hiddenApps = {QStringLiteral("com.example.mail")};
    // Window 3002 covered the point in the first part too and was let through. The hidden-apps
    // entry is what makes it count now.
    world.setStacking({3002});
    EXPECT_TRUE(controller->hasBlockedWindowOverlapping(point, 3001));
}

TEST_F(SafetyTest, AWindowListThatCannotBeReadBlocksAndAnEntryWithoutBoundsIsSkipped) {
    world.windowListReadable = false;
    // When the list cannot be read, all three checks answer as if something were in the way, so
    // input is refused instead of sent on a guess.
    EXPECT_TRUE(controller->hasBlockedWindowOverlapping(QPointF(150, 150), 3001));
    EXPECT_TRUE(controller->hasBlockedWindowOverlappingWindow(kTextFrame, 3001));
    EXPECT_TRUE(controller->hasSystemAuthOrElevatedBlockedModal());
    world.windowListReadable = true;

    addApp(401, QStringLiteral("1Password"), QStringLiteral("com.1password.1password"));
    sim::SimWindow w;
    w.number = 4001;
    w.pid = 401;
    w.bounds = QRectF(100, 100, 300, 300);
    w.layer = 3;
    // The vault would cover the point and stands in front, but its bounds cannot be read. Such an
    // entry is passed over; it does not block the way an unreadable list does.
    w.boundsReadable = false;
    world.addWindow(w, true);
    EXPECT_FALSE(controller->hasBlockedWindowOverlapping(QPointF(150, 150), 3001));
    EXPECT_FALSE(controller->hasBlockedWindowOverlappingWindow(kTextFrame, 3001));
}

TEST_F(SafetyTest, TheHookAnswersForPointsAndTheFrameIsSampled) {
    std::vector<QPointF> asked;
    controller->blockedWindowOverlapProvider = [&](QPointF p, quint32 window) {
        EXPECT_EQ(window, 3001u);
        asked.push_back(p);
        // Only the last point of the expected order answers true, so the frame check has to go
        // through all seven to find it.
        return p == QPointF(600, 776);  // the middle of the bottom edge, inset
    };
    EXPECT_TRUE(controller->hasBlockedWindowOverlappingWindow(kTextFrame, 3001));
    // The order is the centre, the four corners, then the middles of the top and bottom edges. All
    // but the centre are inset by 24: 100 + 24 = 124, 1100 - 24 = 1076 and 800 - 24 = 776.
    const std::vector<QPointF> expected{QPointF(600, 450), QPointF(124, 124), QPointF(1076, 124),
                                        QPointF(124, 776), QPointF(1076, 776), QPointF(600, 124),
                                        QPointF(600, 776)};
    EXPECT_EQ(asked, expected);
}

// --- system dialogs ---------------------------------------------------------------------------

TEST_F(SafetyTest, SystemDialogs) {
    // The title is the same in every case, so the verdicts rest on the bundle id, the owner name,
    // the layer and the bounds.
    auto window = [](QString bundleId, QString appName, int layer, QRectF bounds = QRectF(0, 0, 400, 300)) {
        return SkydiveOnScreenWindow{bundleId, appName, QStringLiteral("title"), layer, bounds};
    };
    // System prompts block whatever their layer or size, whereas a password manager blocks only
    // when raised above layer 0 and not as a thin status strip. The hub and the apps hidden from
    // the phone do not block here, although the overlap checks treat their windows as protected.
    struct Case {
        const char *why;
        SkydiveOnScreenWindow w;
        bool blocks;
    } cases[] = {
        {"loginwindow by name, in any case, at any layer and size", window("", "LoginWindow", 0, QRectF(0, 0, 1, 1)),
         true},
        {"a system id padded and in capitals", window("  COM.APPLE.SECURITYAGENT \n", "Agent", 0), true},
        {"a fragment inside a longer owner name", window("", "com.apple.CoreServicesUIAgent", -5), true},
        {"a password manager floating above the normal level", window("com.1password.1password", "1Password", 3),
         true},
        {"the same at the normal level", window("com.1password.1password", "1Password", 0), false},
        {"its 22 pt status strip", window("com.1password.1password", "1Password", 25, QRectF(0, 0, 30, 22)), false},
        {"the hub's own floating window", window("net.kelpdrum.hub.helper", "KelpDrum Hub", 3), false},
        {"an ordinary floating palette", window("com.example.notes", "Notes", 3), false},
        {"an app only hidden from the phone, floating", window("com.example.mail", "Mail", 5), false},
    };
    controller->hiddenApps = {QStringLiteral("com.example.mail")};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // The provider captures the case by reference, so it is set anew in each pass and asked at
        // once.
        controller->visibleOnScreenWindowsProvider = [&] { return std::vector<SkydiveOnScreenWindow>{c.w}; };
        EXPECT_EQ(controller->hasSystemAuthOrElevatedBlockedModal(), c.blocks);
    }
    // Each system id alone, and each owner-name fragment alone, on an ordinary window.
    for (const char *id : {"com.apple.securityagent", "com.apple.localauthentication.uiagent",
                           "com.apple.authorizationhost", "com.apple.screensaver.engine", "com.apple.loginwindow",
                           "com.apple.usernotificationcenter", "com.apple.coreservices.uiagent"}) {
        // The owner name matches nothing and the layer is 0, so the bundle id alone must bring
        // about the refusal.
        controller->visibleOnScreenWindowsProvider = [&] { return std::vector{window(id, "Prompt", 0)}; };
        EXPECT_TRUE(controller->hasSystemAuthOrElevatedBlockedModal()) << id;
    }
    for (const char *name : {"SecurityAgent", "LocalAuthentication UI", "AuthorizationHost", "loginwindow",
                             "UserNotificationCenter", "CoreServicesUIAgent"}) {
        // The reverse: an empty bundle id leaves only the owner name to match.
        controller->visibleOnScreenWindowsProvider = [&] { return std::vector{window("", name, 0)}; };
        EXPECT_TRUE(controller->hasSystemAuthOrElevatedBlockedModal()) << name;
    }

    // The built-in list: the desktop's own windows.
    controller->visibleOnScreenWindowsProvider = nullptr;
    EXPECT_FALSE(controller->hasSystemAuthOrElevatedBlockedModal());
    // The window sits at layer 0 and overlaps nothing in particular. Its mere presence on screen
    // is enough.
    addFloatingWindow(6001, 601, QStringLiteral("SecurityAgent"), QStringLiteral("com.apple.SecurityAgent"),
                      QRectF(800, 400, 300, 200), 0);
    EXPECT_TRUE(controller->hasSystemAuthOrElevatedBlockedModal());
}

// On an X11 desktop the prompts are the keyring's, polkit's and pinentry's, and the lockers'
// windows: by their desktop entries' ids, or by their WM_CLASS class when they have no entry.
TEST_F(SafetyTest, LinuxSystemPrompts) {
    auto window = [](QString bundleId, QString appName, int layer) {
        return SkydiveOnScreenWindow{bundleId, appName, QStringLiteral("Authenticate"), layer, QRectF(0, 0, 400, 300)};
    };
    struct Case {
        const char *why;
        SkydiveOnScreenWindow w;
        bool blocks;
    } cases[] = {
        {"gcr-prompter by its entry, named in the user's language", window("gcr-prompter", "存取提示", 0), true},
        {"kde's polkit agent by its entry", window("org.kde.polkit-kde-authentication-agent-1", "PolicyKit", 0), true},
        {"gcr-prompter without an entry", window("", "Gcr-prompter", 0), true},
        {"gnome's polkit agent", window("", "Polkit-gnome-authentication-agent-1", 0), true},
        {"kde's polkit agent without an entry", window("", "polkit-kde-authentication-agent-1", 0), true},
        {"mate's polkit agent", window("", "Polkit-mate-authentication-agent-1", 0), true},
        {"mate-polkit", window("", "mate-polkit", 0), true},
        {"lxpolkit", window("", "Lxpolkit", 0), true},
        {"xfce-polkit", window("", "Xfce-polkit", 0), true},
        {"pinentry run as pinentry", window("", "Pinentry", 0), true},
        {"pinentry-gtk-2", window("", "Pinentry-gtk-2", 0), true},
        {"pinentry-qt", window("", "pinentry-qt", 0), true},
        {"light-locker", window("", "Light-locker", 0), true},
        {"xsecurelock", window("", "xsecurelock", 0), true},
        {"i3lock", window("", "i3lock", 0), true},
        {"bitwarden floating above the normal level", window("bitwarden", "Bitwarden", 3), true},
        {"the same at the normal level", window("bitwarden", "Bitwarden", 0), false},
        {"xscreensaver's settings are no prompt", window("xscreensaver-settings", "XScreenSaver Settings", 0), false},
        {"a settings app is no prompt", window("org.gnome.Settings", "Settings", 0), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        controller->visibleOnScreenWindowsProvider = [&] { return std::vector<SkydiveOnScreenWindow>{c.w}; };
        EXPECT_EQ(controller->hasSystemAuthOrElevatedBlockedModal(), c.blocks);
    }
}

// --- the focused element ----------------------------------------------------------------------

TEST_F(SafetyTest, FocusedElements) {
    const QString approve = QStringLiteral("Approve the payment");
    // The refusal looks at the role without regard to case, and at the start of the title. In the
    // last case the phrase begins at character 81, one past the part that is searched.
    struct Case {
        const char *why;
        QString role;
        QString title;
        bool refused;
    } cases[] = {
        {"an ordinary text field", "AXTextField", "Notes", false},
        {"a secure field, its role in lower case", "axsecuretextfield", "Code", true},
        {"a button with a forbidden phrase", "AXButton", approve, true},
        {"the phrase past the first 80 characters", "AXButton", QString(80, 'x') + approve, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const quint64 e = addControl(3001, c.role, c.title, QRectF(20, 200, 200, 30));
        world.setFocusedElement(301, e);
        EXPECT_EQ(controller->isFocusedElementSecureOrForbidden(301, false), c.refused);
        // The focus belongs to 301 itself, so requiring the process to match changes nothing.
        EXPECT_EQ(controller->isFocusedElementSecureOrForbidden(301, true), c.refused);
    }

    world.setFocusedElement(301, std::nullopt);
    // Having nothing focused is no reason to refuse, even when the process has to match.
    EXPECT_FALSE(controller->isFocusedElementSecureOrForbidden(301, true));
    EXPECT_TRUE(controller->isSystemWideFocusSafeForPid(301, true));
}

TEST_F(SafetyTest, AFocusHeldByAnotherProcessRefusesOnlyWhenThePidMustMatch) {
    // The system-wide focus now sits in window 3002, which belongs to process 302, while input is
    // meant for 301.
    world.systemWideFocus = addControl(3002, QStringLiteral("AXTextField"), QStringLiteral("Search"), QRectF(0, 0, 90, 20));
    EXPECT_FALSE(controller->isSystemWideFocusSafeForPid(301, true));
    EXPECT_TRUE(controller->isSystemWideFocusSafeForPid(301, false));
    EXPECT_TRUE(controller->isSystemWideFocusSafeForPid(302, true));
    // The focused-element check takes the system-wide focus into account as well, so the mismatch
    // refuses here too.
    EXPECT_TRUE(controller->isFocusedElementSecureOrForbidden(301, true));
    EXPECT_FALSE(controller->isFocusedElementSecureOrForbidden(301, false));

    // A secure field elsewhere refuses either way.
    world.systemWideFocus = addControl(3002, QStringLiteral("AXSecureTextField"), QString(), QRectF(0, 40, 90, 20));
    EXPECT_FALSE(controller->isSystemWideFocusSafeForPid(301, false));

    // The hook's answer stands for the system-wide focus; process 0 is no other process.
    world.systemWideFocus.reset();
    controller->axSystemFocusedElementProvider = [] {
        return std::optional<std::pair<qint32, std::optional<AXWindowCandidate>>>({0, std::nullopt});
    };
    EXPECT_TRUE(controller->isSystemWideFocusSafeForPid(301, true));
}
