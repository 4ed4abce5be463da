// The hand-off's reads of the screen: the visible windows and which of them are
// sensitive, raising the phone's window, and the bounded search for the launcher's field.

#include "voice/SkydiveBridge.h"

#include "base/Clock.h"
#include "platform/sim/SimDesktop.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kd;
using namespace kd::sim;

namespace {

// Feeds hand-made windows and accessibility trees to the static helpers of SkydiveBridge and
// checks what they decide. The sensitivity check takes plain window records, so it runs without a
// desktop. The other tests fill a SimWorld through the fixture's helpers, call the bridge with the
// SimDesktop, then read the returned value or the world's log of accessibility actions and
// activation requests. Most tables sit just on either side of a limit, so a changed tolerance,
// depth or count shows up as one named row.
TEST(SkydiveSensitiveWindows, StripsAndTheHubsOwnWindowsNeverCount) {
    const QRectF strip(1180, 0, 24, 22), tall(100, 100, 640, 400);
    const std::optional<QString> hub = QStringLiteral("net.kelpdrum.hub");
    const struct {
        const char *what;
        SkydiveOnScreenWindow window;
        std::optional<QString> own;
        bool sensitive;
    } cases[] = {
        {"a password manager's menu-bar item", {"com.1password.1password", "1Password", "", 25, strip}, hub, false},
        {"its window", {"com.1password.1password", "1Password", "1Password", 0, tall}, hub, true},
        {"a 33 pt strip", {"com.1password.1password", "1Password", "", 25, QRectF(0, 0, 24, 33)}, hub, true},
        {"a strip without height", {"com.1password.1password", "1Password", "", 25, QRectF(0, 0, 24, 0)}, hub, true},
        {"22 pt at another layer", {"com.1password.1password", "1Password", "", 24, strip}, hub, true},
        {"the hub", {"net.kelpdrum.hub", "KelpDrum Hub", "KelpDrum Hub", 0, tall}, hub, false},
        {"the hub's family, padded", {" NET.KelpDrum.Hub.Helper\n", "Helper", "", 3, tall}, std::nullopt, false},
        {"the hub under another id", {"COM.EXAMPLE.HUB", "Hub", "", 0, tall}, QStringLiteral("com.example.hub"), false},
        {"a password manager known by name only", {"", "1Password", "", 0, tall}, hub, true},
        {"an ordinary app known by name only", {"", "Safari", "首頁", 0, tall}, hub, false},
        {"an app hidden from the phone", {"com.tinyspeck.slackmacgap", "Slack", "#general", 0, tall}, hub, true},
        {"Skydive's launcher", {"com.openai.sky.dive", "Skydive", "", 8, tall}, hub, false},
        {"an authorization dialog", {"com.apple.SecurityAgent", "SecurityAgent", "", 1000, tall}, hub, true},
    };
    // The list holds an app name, not a bundle id: the Slack row has to match on its name, since
    // its id is com.tinyspeck.slackmacgap.
    const QStringList hidden{QStringLiteral("Slack")};
    for (const auto &c : cases) {
        EXPECT_EQ(SkydiveBridge::hasSensitiveVisibleWindow({c.window}, hidden, c.own), c.sensitive) << c.what;
        // Behind an ordinary window it counts the same.
        const SkydiveOnScreenWindow plain{"com.apple.Safari", "Safari", "", 0, tall};
        // Catches a check that judges the front window alone. The Safari window must itself be
        // harmless, or the rows expecting false would fail here.
        EXPECT_EQ(SkydiveBridge::hasSensitiveVisibleWindow({plain, c.window}, hidden, c.own), c.sensitive) << c.what;
    }
    // An empty list means nothing is on screen and counts as not sensitive. A list that could not
    // be read is a different case, which liveOnScreenWindows reports as nullopt.
    EXPECT_FALSE(SkydiveBridge::hasSensitiveVisibleWindow({}, hidden, hub));
}

// Holds a simulated desktop on a manual clock, with short helpers to fill it. Members are
// initialized in declaration order, so the clock has to stay above the desktop built with it, and
// the desktop above the reference to its world.
class SkydiveDesktopTest : public ::testing::Test {
protected:
    ManualClock clock;
    SimDesktop desktop{clock};
    SimWorld &world = desktop.world();

    void app(qint32 pid, const QString &bundle, const QString &name) {
        SimApp a;
        a.pid = pid;
        a.bundleId = bundle;
        a.name = name;
        world.addApp(a);
    }
    // The last two flags separate the two views of a window. With axNumberKnown false the
    // accessibility window exists but does not tell its number, which forces matching by place and
    // title; with axElement false the window is in the window list and has no accessibility
    // counterpart at all.
    void window(quint32 number, qint32 pid, QRectF bounds, std::optional<QString> title = {}, int layer = 0,
                bool axNumberKnown = true, bool axElement = true) {
        SimWindow w;
        w.number = number;
        w.pid = pid;
        w.bounds = bounds;
        w.title = std::move(title);
        w.layer = layer;
        w.axNumberKnown = axNumberKnown;
        w.hasAXElement = axElement;
        world.addWindow(w);
    }
    static SimElementSpec spec(const char *role) {
        SimElementSpec s;
        s.role = QLatin1String(role);
        return s;
    }
    // Keeps the raises in the order they were logged, so comparing with a one-element vector also
    // proves that no second window was raised. The log covers everything since axActions was last
    // cleared.
    std::vector<quint64> raised() const {
        std::vector<quint64> out;
        for (const AXAction &a : world.axActions)
            if (a.action == QLatin1String("AXRaise")) out.push_back(a.element);
        return out;
    }
};

TEST_F(SkydiveDesktopTest, ScanListsOnScreenWindowsFrontToBackWithoutStatusStrips) {
    app(1, QStringLiteral("com.1password.1password"), QStringLiteral("1Password"));
    app(2, QStringLiteral("com.apple.Safari"), QStringLiteral("Safari"));
    // Layer 25 and 22 pt high, so the scan drops it. The next window differs in height, 33 pt, and
    // in having no title, and it stays.
    window(10, 1, QRectF(1180, 0, 24, 22), QStringLiteral(""), 25);
    window(11, 1, QRectF(1180, 0, 24, 33), std::nullopt, 25);
    window(20, 2, QRectF(100, 100, 800, 600), QStringLiteral("首頁"));
    window(21, 2, QRectF(0, 0, 800, 600), QStringLiteral("背後"));
    // A minimized window is not on screen, so 21 must be absent from the result although it still
    // belongs to a running app.
    world.setMinimized(21, true);

    // Window 11 was added with no title and comes back with an empty one: the scan does not carry
    // the difference on.
    const std::vector<SkydiveOnScreenWindow> expected{
        {"com.1password.1password", "1Password", "", 25, QRectF(1180, 0, 24, 33)},
        {"com.apple.Safari", "Safari", "首頁", 0, QRectF(100, 100, 800, 600)},
    };
    EXPECT_EQ(SkydiveBridge::liveOnScreenWindows(desktop), expected);
    // The answer must be nullopt and not an empty list, because an empty list would pass the
    // sensitivity check as a clear screen.
    world.windowListReadable = false;
    EXPECT_EQ(SkydiveBridge::liveOnScreenWindows(desktop), std::nullopt);
}

// Window 10 is asked for by number, but no accessibility window admits to that number. The raise
// then depends on finding exactly one accessibility window of the app whose frame and title fit
// those of window 10; with none or with two, nothing is raised.
TEST_F(SkydiveDesktopTest, RaisesByNumberOrByTheOneWindowInTheSamePlace) {
    const QRectF target(100, 100, 800, 600);
    const struct {
        const char *what;
        QRectF candidate;  // an accessibility window without a known number
        std::optional<QString> candidateTitle;
        std::optional<QRectF> second;  // another one, if any
        // The two attributes fail in opposite ways: without a title the frame alone decides, while
        // without a position there is no frame to compare and the candidate is out.
        const char *failingRead;       // of the candidate
        bool raised;
    } cases[] = {
        {"within 2 pt everywhere", QRectF(target.x() + 2, target.y() - 2, target.width() - 2, target.height() + 2), QStringLiteral("文件"), std::nullopt, nullptr, true},
        {"2.5 pt wider", target.adjusted(0, 0, 2.5, 0), QStringLiteral("文件"), std::nullopt, nullptr, false},
        {"another title", target, QStringLiteral("別的"), std::nullopt, nullptr, false},
        {"an unreadable title does not exclude", target, QStringLiteral("別的"), std::nullopt, "AXTitle", true},
        {"no position, no match", target, QStringLiteral("文件"), std::nullopt, "AXPosition", false},
        {"two in the same place", target, QStringLiteral("文件"), target.translated(1, 1), nullptr, false},
    };
    for (const auto &c : cases) {
        // The rows share one world, so the windows and the action log of the row before have to go
        // first. The activation count is not reset, which is why it is compared with its value
        // before the call.
        for (quint32 n : world.orderedWindows()) world.removeWindow(n);
        world.axActions.clear();
        app(1, QStringLiteral("com.apple.TextEdit"), QStringLiteral("TextEdit"));
        app(2, QStringLiteral("com.apple.Safari"), QStringLiteral("Safari"));
        // The listed window is not among the accessibility windows; its twin there is.
        window(10, 1, target, QStringLiteral("文件"), 0, false, false);
        window(11, 1, c.candidate, c.candidateTitle, 0, false);
        if (c.second) window(12, 1, *c.second, QStringLiteral("文件"), 0, false);
        if (c.failingRead) world.setReadFails(world.windowElement(11), QLatin1String(c.failingRead), true);
        // Puts Safari in front so that TextEdit is not the active app; otherwise no activation
        // would be requested and the count below would not move.
        world.activateNow(2);
        const int before = world.activationRequests(1);

        SkydiveBridge::defaultRaiseWindow(desktop, 1, 10);
        // Activation is expected in each row, including those where no window matches: bringing
        // the app forward does not depend on the raise.
        EXPECT_EQ(world.activationRequests(1), before + 1) << c.what;
        EXPECT_EQ(raised(), c.raised ? std::vector<quint64>{world.windowElement(11)} : std::vector<quint64>{}) << c.what;
    }
}

TEST_F(SkydiveDesktopTest, AKnownNumberIsRaisedDirectlyAndAnActiveAppIsNotActivatedAgain) {
    app(1, QStringLiteral("com.apple.TextEdit"), QStringLiteral("TextEdit"));
    // The same frame twice: only the number can tell them apart.
    window(10, 1, QRectF(0, 0, 500, 400));
    // Matching by frame would find two candidates here and raise neither, so a raise of 11 proves
    // that the number was used.
    window(11, 1, QRectF(0, 0, 500, 400));
    world.activateNow(1);
    SkydiveBridge::defaultRaiseWindow(desktop, 1, 11);
    EXPECT_EQ(raised(), std::vector<quint64>{world.windowElement(11)});
    EXPECT_EQ(world.activationRequests(1), 0);
    // Without Accessibility only the activation is left.
    world.accessibility = false;
    // The raise of window 11 is still in the log; without clearing it the empty check below would
    // fail whatever the second call does.
    world.axActions.clear();
    SkydiveBridge::defaultRaiseWindow(desktop, 1, 10);
    EXPECT_TRUE(raised().empty());
}

// The search is bounded in depth, in children looked at per element and in elements visited
// overall. Each limit has a row that just fits and a row one step beyond.
TEST_F(SkydiveDesktopTest, TextFieldSearchStaysWithinItsBounds) {
    const SimElementSpec group = spec("AXGroup"), text = spec("AXStaticText");
    // The identifier lets the loop below confirm that the element found is this field and not
    // merely some element.
    SimElementSpec field = spec("AXTextField");
    field.identifier = QStringLiteral("field");
    const struct {
        const char *what;
        std::function<void(SimWorld &, quint64 window)> build;
        bool found;
    } cases[] = {
        {"at depth 6", [&](SimWorld &w, quint64 win) {
             quint64 at = win;  // depth 1
             // Adds four groups at depths 2 to 5, so the field lands at depth 6. The next row's
             // loop adds a fifth group and pushes it to 7.
             for (int d = 2; d < 6; ++d) at = w.addElement(at, group);
             w.addElement(at, field);
         }, true},
        {"at depth 7", [&](SimWorld &w, quint64 win) {
             quint64 at = win;
             for (int d = 2; d < 7; ++d) at = w.addElement(at, group);
             w.addElement(at, field);
         }, false},
        {"the 24th child", [&](SimWorld &w, quint64 win) {
             // 23 texts come first, so the field is child 24 of 30. Later siblings are there so
             // that the window has more children than the search looks at.
             for (int i = 0; i < 23; ++i) w.addElement(win, text);
             w.addElement(win, field);
             for (int i = 0; i < 6; ++i) w.addElement(win, text);
         }, true},
        {"the 25th child", [&](SimWorld &w, quint64 win) {
             for (int i = 0; i < 24; ++i) w.addElement(win, text);
             w.addElement(win, field);
             for (int i = 0; i < 5; ++i) w.addElement(win, text);
         }, false},
        // Visits: the application, the window, 24 groups, then 24 children of each group in
        // turn; the fourth group's 22nd child is the 120th element looked at.
        {"the 120th visit", [&](SimWorld &w, quint64 win) {
             // The sum is 1 + 1 + 24 + 3 × 24 + 22 = 120. It holds only when a whole level is
             // visited before the next; going down each group first would reach this field at
             // visit 100, and the field of the next row at 101, which would then be found.
             for (int g = 0; g < 24; ++g) {
                 const quint64 grp = w.addElement(win, group);
                 for (int i = 0; i < 24; ++i) w.addElement(grp, g == 3 && i == 21 ? field : text);
             }
         }, true},
        {"the 121st", [&](SimWorld &w, quint64 win) {
             for (int g = 0; g < 24; ++g) {
                 const quint64 grp = w.addElement(win, group);
                 for (int i = 0; i < 24; ++i) w.addElement(grp, g == 3 && i == 22 ? field : text);
             }
         }, false},
    };
    qint32 pid = 100;
    for (const auto &c : cases) {
        // Every row gets a new process, and the pid doubles as its window number, so neither can
        // clash with an earlier row.
        ++pid;
        app(pid, QStringLiteral("com.openai.sky.dive"), QStringLiteral("Skydive"));
        window(quint32(pid), pid, QRectF(0, 0, 600, 96));
        c.build(world, world.windowElement(quint32(pid)));
        const auto found = SkydiveBridge::findLauncherTextEditor(desktop.accessibility(), desktop.accessibility().application(pid));
        if (c.found) {
            // Has to be an ASSERT, since the next line dereferences the result.
            ASSERT_TRUE(found) << c.what;
            EXPECT_EQ(world.element(found->id)->identifier, QStringLiteral("field")) << c.what;
        } else {
            EXPECT_FALSE(found) << c.what;
        }
        world.quitApp(pid);
    }
    // A text area counts; a search field's role does not, nor does a role in other case.
    for (const auto &[role, found] : {std::pair{"AXTextArea", true}, {"AXSearchField", false}, {"axtextfield", false}}) {
        ++pid;
        app(pid, QStringLiteral("com.openai.sky.dive"), QStringLiteral("Skydive"));
        window(quint32(pid), pid, QRectF(0, 0, 600, 96));
        world.addElement(world.windowElement(quint32(pid)), spec(role));
        EXPECT_EQ(SkydiveBridge::findLauncherTextEditor(desktop.accessibility(), desktop.accessibility().application(pid)).has_value(),
                  found)
            << role;
        world.quitApp(pid);
    }
}

}  // namespace
