// The simulated desktop's applications beyond typing: an installed application started by
// opening its bundle, a launcher window opened by a hot key, submitted by Return or by
// pressing its button and closed by Escape; the host's version, home folder and files; and
// other applications' settings, all loaded from a scenario.

#include "base/WaitFor.h"
#include "platform/sim/SimDesktop.h"
#include "testkit/TempHome.h"

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::sim;

namespace {

// Drives one scenario through the desktop's platform interfaces (synthetic events, accessibility,
// workspace, settings) and checks the outcome in the shared SimWorld and its reaction log. Most
// tests first launch Skydive, since its hot key does nothing until it runs, then open the launcher
// and submit or close it. The last test needs no desktop: it feeds contradictory scenarios to the
// parser and checks which path each error names.
const QString skydiveId = QStringLiteral("com.openai.sky.dive");
const QString skydivePath = QStringLiteral("/Users/mei/.codex/skydive/Skydive.app");
constexpr quint32 launcher = 3001;
constexpr qint32 skydivePid = 300;

// Members initialize in declaration order: the clock goes into building the desktop, and world
// refers into that desktop. Reordering them, or replacing desktop during a test, would break the
// reference.
class SimReactionsTest : public ::testing::Test {
protected:
    ManualClock clock;
    std::unique_ptr<SimDesktop> desktop =
        SimDesktop::fromScenarioFile(test::sourcePath(QStringLiteral("resources/scenarios/skydive.json")), clock);
    SimWorld &world = desktop->world();

    // Posts key down and key up as one batch. A failed ASSERT leaves only this helper, so the
    // calling test still runs on.
    void key(quint16 code, quint64 flags, EventTarget to) {
        ASSERT_TRUE(desktop->syntheticEvents().post({SyntheticEvent::key(true, code, flags), SyntheticEvent::key(false, code, flags)}, to));
    }
    // The text travels in unicodeString on a single key-down event, so the key code is just 0 and
    // a whole phrase arrives at once.
    void type(const QString &text, qint32 pid) {
        auto down = SyntheticEvent::key(true, 0, 0);
        down.unicodeString = text;
        ASSERT_TRUE(desktop->syntheticEvents().post({down}, EventTarget::process(pid)));
    }
    // Asks the on-screen window list, as a client of the desktop would, whereas world.window()
    // looks into the simulation itself.
    bool listed(quint32 number) {
        const auto shown = desktop->windowList().onScreen().value();
        for (const auto &w : shown)
            if (w.number == number) return true;
        return false;
    }
    // Finds the element by name on every call, so after the launcher is reopened it reads the new
    // window's field.
    QString prompt() { return world.text(world.elementNamed(QStringLiteral("skydive.prompt")), QStringLiteral("AXValue")); }
    // Blocks until the open has finished, so callers can check the running application on the next
    // line.
    void launch() { ASSERT_TRUE(awaitBlocking(desktop->workspace().openApplication(skydivePath))); }
};

TEST_F(SimReactionsTest, HostFactsAndSettingsComeFromTheScenario) {
    OperatingSystem &os = desktop->operatingSystem();
    EXPECT_EQ(os.majorVersion(), 26);
    EXPECT_EQ(os.homeDirectory(), QStringLiteral("/Users/mei"));
    // Bundles exist, with every folder above them; nothing else does.
    EXPECT_TRUE(os.fileExists(skydivePath));
    EXPECT_TRUE(os.fileExists(QStringLiteral("/Users/mei/.codex/skydive/")));
    EXPECT_TRUE(os.fileExists(QStringLiteral("/Applications/Safari.app")));
    EXPECT_FALSE(os.fileExists(QStringLiteral("/Applications/ChatGPT.app/Contents/Resources/Skydive.app")));
    // A mere text prefix of the skydive folder must not count as a folder above the bundle.
    EXPECT_FALSE(os.fileExists(QStringLiteral("/Users/mei/.codex/sky")));
    EXPECT_FALSE(os.fileExists(QString()));

    const auto settings = desktop->settingsDomains().read(skydiveId);
    ASSERT_TRUE(settings);
    EXPECT_EQ(SettingsDomains::stringValue(*settings, QStringLiteral("skydive.onboardingStep")), QStringLiteral("complete"));
    // The shortcut is a string that happens to hold JSON, and it comes back unparsed.
    EXPECT_EQ(SettingsDomains::stringValue(*settings, QStringLiteral("KeyboardShortcuts_toggleLauncher")),
              QStringLiteral("{\"carbonKeyCode\":49,\"carbonModifiers\":4096}"));
    world.settingsDomains[QStringLiteral("x")] = {{QStringLiteral("n"), 3}};
    // A number is not converted: the stored 3 yields nullopt, not "3".
    EXPECT_EQ(SettingsDomains::stringValue(desktop->settingsDomains().read(QStringLiteral("x")).value(), QStringLiteral("n")),
              std::nullopt);
    // An unknown domain reads as an empty map, while one that cannot be opened reads as nullopt,
    // so callers can tell the two apart.
    EXPECT_EQ(desktop->settingsDomains().read(QStringLiteral("com.example.none")), QVariantMap());
    world.unopenableSettingsDomains.insert(skydiveId);
    EXPECT_EQ(desktop->settingsDomains().read(skydiveId), std::nullopt);
}

TEST_F(SimReactionsTest, OpeningTheBundleStartsTheApplicationWithoutItsLauncher) {
    EXPECT_TRUE(desktop->runningApps().byBundleId(skydiveId).empty());
    // The path is known from the bundle id before the application has ever run.
    EXPECT_EQ(desktop->workspace().applicationPath(skydiveId), skydivePath);
    launch();
    const auto running = desktop->runningApps().byBundleId(skydiveId);
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running.front().pid, skydivePid);
    EXPECT_EQ(desktop->runningApps().frontmostPid(), skydivePid);
    // Starting the application does not create its launcher window; that takes the hot key.
    EXPECT_FALSE(world.window(launcher));
    // A second open finds it running.
    launch();
    EXPECT_EQ(desktop->runningApps().byBundleId(skydiveId).size(), 1u);
}

TEST_F(SimReactionsTest, HotKeyOpensTheLauncherReturnSubmitsEscapeCloses) {
    // Not running: its hot key is nobody's, and types nothing.
    key(49, eventflags::control, EventTarget::hidTap());
    EXPECT_TRUE(world.reactionLog.empty());
    launch();
    // Puts another application in front, so the frontmost check below proves that the hot key
    // brought Skydive forward.
    world.activateNow(202);

    // Other modifiers are another key.
    key(49, eventflags::control | eventflags::shift, EventTarget::hidTap());
    EXPECT_FALSE(world.window(launcher));
    key(49, eventflags::control, EventTarget::hidTap());
    ASSERT_TRUE(listed(launcher));
    EXPECT_EQ(desktop->runningApps().frontmostPid(), skydivePid);
    // Typing relies on this focus: the text sent to the process next lands in the prompt.
    EXPECT_EQ(world.focusedElement(skydivePid), world.elementNamed(QStringLiteral("skydive.prompt")));

    type(QStringLiteral("打開設定"), skydivePid);
    EXPECT_EQ(prompt(), QStringLiteral("打開設定"));
    // Return to another application is that application's.
    key(36, 0, EventTarget::process(202));
    EXPECT_TRUE(listed(launcher));
    key(36, 0, EventTarget::process(skydivePid));
    EXPECT_FALSE(world.window(launcher));

    // Opened again, it is a fresh window; Escape at the HID tap reaches the frontmost Skydive.
    key(49, eventflags::control, EventTarget::hidTap());
    // The text submitted earlier does not survive into the reopened window.
    EXPECT_EQ(prompt(), QString());
    key(53, 0, EventTarget::hidTap());
    EXPECT_FALSE(world.window(launcher));
    // The window is already gone, yet Skydive still gets the key, which is why the log ends with
    // two close records.
    key(53, 0, EventTarget::hidTap());

    const QString id = skydiveId;
    // Only submit carries text. The launch, the hot key with shift and the Return sent to 202
    // leave no record.
    EXPECT_EQ(world.reactionLog, (std::vector<SimReactionRecord>{{id, SimReactionKind::open, launcher, {}},
                                                                  {id, SimReactionKind::submit, launcher, QStringLiteral("打開設定")},
                                                                  {id, SimReactionKind::open, launcher, {}},
                                                                  {id, SimReactionKind::close, launcher, {}},
                                                                  {id, SimReactionKind::close, launcher, {}}}));
}

TEST_F(SimReactionsTest, PressingTheSendButtonSubmits) {
    launch();
    key(49, eventflags::control, EventTarget::hidTap());
    Accessibility &ax = desktop->accessibility();
    const AXElement field{world.elementNamed(QStringLiteral("skydive.prompt"))};
    // Sets the value through accessibility instead of typing; the submission must pick it up all
    // the same.
    ASSERT_TRUE(ax.setAttribute(field, QStringLiteral("AXValue"), QStringLiteral("在 Safari 目前視窗：往下滑")));
    ASSERT_TRUE(ax.performAction({world.elementNamed(QStringLiteral("skydive.send"))}, QStringLiteral("AXPress")));
    EXPECT_FALSE(world.window(launcher));
    // The two records are the hot key's open and the button's submit; setting the field adds none.
    ASSERT_EQ(world.reactionLog.size(), 2u);
    EXPECT_EQ(world.reactionLog.back().text, QStringLiteral("在 Safari 目前視窗：往下滑"));
}

TEST(SimScenarioReactions, ContradictionsFailTheFile) {
    // Deliberately lacks the application's closing brace, so that a case can append "keys" before
    // closing it, or close it at once with "%1}".
    const char *app = R"({"pid": 1, "name": "A", "bundlePath": "/A.app", "windows": [{"number": 1, "bounds": {"x": 0, "y": 0, "width": 10, "height": 10}}])";
    // Each fails at the value that is wrong.
    const struct {
        // The expected error path. A bad value is named exactly, such as modifiers[0] for "hyper";
        // a window the application does not own is reported at the application, as when pid 1
        // names window 2 of pid 2.
        const char *path;
        QString json;
    } cases[] = {
        {"$.apps[0].keys[0].modifiers[0]",
         QStringLiteral(R"({"apps": [%1, "keys": [{"key": 1, "modifiers": ["hyper"], "action": "open", "window": 1}]}]})").arg(app)},
        {"$.apps[0]",  // a key for another application's window
         QStringLiteral(R"({"apps": [%1, "keys": [{"key": 1, "action": "close", "window": 2}]}, {"pid": 2, "name": "B", "windows": [{"number": 2, "bounds": {"x": 0, "y": 0, "width": 1, "height": 1}}]}]})").arg(app)},
        {"$.apps[0]",  // a press for no window
         QStringLiteral(R"({"apps": [{"pid": 1, "name": "A", "windows": [{"number": 1, "bounds": {"x": 0, "y": 0, "width": 1, "height": 1}, "elements": [{"role": "AXButton", "press": {"action": "submit", "window": 9}}]}]}]})")},
        {"$.launchableApps[0].bundlePath", QStringLiteral(R"({"apps": [], "launchableApps": [{"pid": 1, "name": "A"}]})")},
        {"$.launchableApps[0].pid",  // both running and launchable
         QStringLiteral(R"({"apps": [%1}], "launchableApps": [{"pid": 1, "name": "B", "bundlePath": "/B.app"}]})").arg(app)},
        {"$.apps[0].keys[0].action", QStringLiteral(R"({"apps": [%1, "keys": [{"key": 1, "action": "launch", "window": 1}]}]})").arg(app)},
    };
    for (const auto &c : cases) {
        try {
            SimScenario::parse(c.json.toUtf8());
            // Reached only when parse returns normally; without it an accepted contradiction would
            // pass unnoticed.
            ADD_FAILURE() << "accepted: " << c.json.toStdString();
        } catch (const DecodeError &e) {
            EXPECT_EQ(e.path, QLatin1String(c.path)) << e.problem.toStdString();
        }
    }
    // The same fragment with valid modifiers and its own window parses, so the rejections above
    // come from the altered values and not from the fragment.
    EXPECT_NO_THROW(SimScenario::parse(QStringLiteral(R"({"apps": [%1, "keys": [{"key": 1, "modifiers": ["command", "option"], "action": "open", "window": 1}]}]})").arg(app).toUtf8()));
}

}  // namespace
