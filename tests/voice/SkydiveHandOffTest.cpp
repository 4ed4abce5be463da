// The hand-off end to end on the simulated desktop with Skydive installed and set up: the
// command reaches Skydive's launcher field and is submitted, a password manager showing up
// during the watch stops Skydive, and a voice cancel through the controller stops a
// hand-off that is still summoning.

#include "voice/SkydiveBridge.h"

#include "controller/WindowController.h"
#include "testkit/TempHome.h"
#include "voice/SkydiveRig.h"

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::sim;
using namespace std::chrono_literals;

namespace {

// Runs whole hand-offs through SkydiveBridge::executePrompt on a simulated desktop and judges them
// by what the world recorded: Skydive's reactions, posted key events and accessibility actions. A
// hand-off is started, then test::finish brings it to its result on the manual clock. After a
// submitted result the bridge goes on watching the screen, so the tests advance the clock further
// and look at the two watchdog callbacks, which the fixture collects.
constexpr qint32 skydivePid = 300;
// The tests use this process and window without adding them, so the numbers have to agree with the
// desktop that test::skydiveDesktop builds. The same goes for 3001, the launcher's window.
constexpr qint32 safariPid = 202;
constexpr quint32 safariWindow = 2002;
const QString skydiveId = QStringLiteral("com.openai.sky.dive");

// Owns the desktop, the bridge and the record of how its watch ended. The order of the members
// matters: the bridge is built from the desktop and the clock and must come after both.
class SkydiveHandOffTest : public ::testing::Test {
protected:
    ManualClock clock;
    std::unique_ptr<SimDesktop> desktop = test::skydiveDesktop(clock);
    SimWorld &world = desktop->world();
    std::shared_ptr<SkydiveBridge> bridge = std::make_shared<SkydiveBridge>(*desktop, clock);
    std::stop_source voiceTask;
    std::vector<QString> triggered;
    // Counts watches that ran out undisturbed; a watch that stopped Skydive adds its reason to
    // triggered instead, and the tests check that it does not count here as well.
    int finished = 0;

    SkydiveHandOffTest() {
        bridge->onWatchdogTriggered = [this](const QString &reason) { triggered.push_back(reason); };
        bridge->onWatchdogFinished = [this] { ++finished; };
    }
    ~SkydiveHandOffTest() override {
        // Gives up the fixture's share of the bridge first, then lets pending work run while the
        // clock, the desktop and the members the callbacks write to still exist. Left to the
        // members' own destructors, that work would get no such turn.
        bridge.reset();
        test::pump();
    }
    std::shared_ptr<test::Outcome<SkydiveExecutionResult>> handOff(const QString &command) {
        return test::start(bridge->executePrompt(command, QStringLiteral("Safari"), safariPid, safariWindow,
                                                 {QStringLiteral("Slack")}, voiceTask.get_token()));
    }
    // Posted key events, as (key code or typed text, where to).
    std::vector<std::pair<QString, std::optional<qint32>>> keyDowns() const {
        std::vector<std::pair<QString, std::optional<qint32>>> out;
        for (const PostedEvent &p : world.postedEvents()) {
            if (p.event.type != SyntheticEventType::keyDown) continue;
            // Checked here so that each test reading the keys also verifies that every key-down
            // carries the hub's own event tag.
            EXPECT_EQ(p.event.userData, qint64(syntheticEventTag));
            // Typed text wins over the key code, so a typed chunk shows as its text and a plain
            // key as a number such as 36. An empty pid means the event was not aimed at one
            // process.
            out.emplace_back(p.event.unicodeString.isEmpty() ? QString::number(p.event.keyCode) : p.event.unicodeString,
                             p.target.pid);
        }
        return out;
    }
    // 400 pt high, so the exemption for menu-bar strips cannot apply to it.
    void addPasswordManagerWindow() {
        SimWindow w;
        w.number = 2004;
        w.pid = 204;
        w.title = QStringLiteral("1Password");
        w.bounds = QRectF(900, 420, 640, 400);
        world.addWindow(w, true);
    }
};

TEST_F(SkydiveHandOffTest, CommandArrivesInSkydivesFieldAndIsSubmitted) {
    // Without this check, a desktop on which Skydive is not ready would show up below as a
    // puzzling refusal.
    ASSERT_TRUE(bridge->detectInstallation().isReady());
    const auto result = test::finish(clock, handOff(QStringLiteral("打開設定")));
    // The message quotes the bare command, while the launcher receives it with the app's name in
    // front, as the submit record below shows.
    EXPECT_EQ(result, SkydiveExecutionResult::submitted(QStringLiteral("已交給 Skydive 執行：打開設定")));

    EXPECT_EQ(world.reactionLog, (std::vector<SimReactionRecord>{
                                     {skydiveId, SimReactionKind::open, 3001, {}},
                                     {skydiveId, SimReactionKind::submit, 3001, QStringLiteral("在 Safari 目前視窗：打開設定")}}));
    // The phone's window was raised first; the shortcut went to the HID tap, Return to Skydive.
    ASSERT_FALSE(world.axActions.empty());
    EXPECT_EQ(world.axActions.front().element, world.windowElement(safariWindow));
    EXPECT_EQ(world.axActions.front().action, QStringLiteral("AXRaise"));
    // Just two key-downs, neither with text: the prompt was written into the field as its value
    // and not typed.
    EXPECT_EQ(keyDowns(), (std::vector<std::pair<QString, std::optional<qint32>>>{{QStringLiteral("49"), std::nullopt},
                                                                                    {QStringLiteral("36"), skydivePid}}));
    EXPECT_EQ(world.postedEvents().front().event.flags, eventflags::control);

    // Nothing sensitive for the watch's lifetime: it ends without a key.
    test::advance(clock, 25'050ms);
    // 25,050 ms covers the whole watch, which must report its end exactly once.
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(triggered.empty());
    EXPECT_EQ(keyDowns().size(), 2u);
}

TEST_F(SkydiveHandOffTest, AFieldRefusingItsValueIsTypedIntoAndReturnFollows) {
    bridge.reset();
    auto refusing = test::skydiveDesktop(clock, [](QByteArray json) {
        // Makes writing AXValue to the prompt field fail by editing the desktop's JSON before it
        // is loaded, which leaves typing as the only way in.
        return json.replace(R"("id": "skydive.prompt",)", R"("id": "skydive.prompt", "failingWrites": ["AXValue"],)");
    });
    // This bridge works on another desktop and has none of the fixture's callbacks. keyDowns()
    // still reads the fixture's world, so the events are gathered from w below.
    bridge = std::make_shared<SkydiveBridge>(*refusing, clock);
    SimWorld &w = refusing->world();
    // 37 UTF-16 units with the scope: two chunks of typed text.
    const QString command = QStringLiteral("把第一段的文字全部選起來以後改成粗體再存檔一次");
    ASSERT_EQ(test::finish(clock, handOff(command)).kind, SkydiveExecutionResult::Kind::submitted);
    const QString prompt = QStringLiteral("在 Safari 目前視窗：") + command;
    ASSERT_EQ(w.reactionLog.size(), 2u);
    EXPECT_EQ(w.reactionLog.back().text, prompt);

    std::vector<const PostedEvent *> toSkydive;
    for (const PostedEvent &p : w.postedEvents())
        if (p.event.type == SyntheticEventType::keyDown && p.target.pid == skydivePid) toSkydive.push_back(&p);
    // Two chunks of text and the Return.
    ASSERT_EQ(toSkydive.size(), 3u);
    EXPECT_EQ(toSkydive[0]->event.unicodeString + toSkydive[1]->event.unicodeString, prompt);
    EXPECT_EQ(toSkydive[2]->event.keyCode, SkydiveBridge::returnKey);
    // Return waits 40 ms after the last chunk, counted on the manual clock.
    EXPECT_EQ(toSkydive[2]->atMs - toSkydive[1]->atMs, 40);
}

TEST_F(SkydiveHandOffTest, APasswordManagerDuringTheWatchStopsSkydive) {
    ASSERT_EQ(test::finish(clock, handOff(QStringLiteral("往下滑"))).kind, SkydiveExecutionResult::Kind::submitted);
    test::advance(clock, 2000ms);
    addPasswordManagerWindow();
    // 150 ms must be enough for the watch to take another look and act, so this bounds how long a
    // sensitive window may go unnoticed.
    test::advance(clock, 150ms);
    EXPECT_EQ(triggered, std::vector<QString>{QStringLiteral("安全保護：偵測到敏感視窗，已立即中止 Skydive")});
    const auto keys = keyDowns();
    // The shortcut and the Return of the hand-off, then two Escapes from the watch. The Escapes
    // name no process and so go to whatever is in front.
    ASSERT_EQ(keys.size(), 4u);
    for (size_t i = 2; i < 4; ++i) EXPECT_EQ(keys[i], (std::pair<QString, std::optional<qint32>>{QStringLiteral("53"), std::nullopt}));
    // Both Escapes reached Skydive, which was in front.
    EXPECT_EQ(world.reactionLog.back(), (SimReactionRecord{skydiveId, SimReactionKind::close, 3001, {}}));
    // Longer than the watch could last, to show that a watch which has triggered does not report a
    // normal end later on.
    test::advance(clock, 30s);
    EXPECT_EQ(finished, 0);
}

TEST_F(SkydiveHandOffTest, AScreenThatCannotBeReadCountsAsASensitiveWindow) {
    // Before the hand-off: nothing moves.
    world.windowListReadable = false;
    EXPECT_EQ(test::finish(clock, handOff(QStringLiteral("打開設定"))),
              SkydiveExecutionResult::refused(QStringLiteral("安全保護：畫面上有敏感視窗，暫停呼叫 Skydive")));
    EXPECT_TRUE(world.reactionLog.empty());
    EXPECT_TRUE(keyDowns().empty());

    // During the watch: Skydive is stopped.
    world.windowListReadable = true;
    ASSERT_EQ(test::finish(clock, handOff(QStringLiteral("打開設定"))).kind, SkydiveExecutionResult::Kind::submitted);
    test::advance(clock, 2000ms);
    world.windowListReadable = false;
    test::advance(clock, 150ms);
    EXPECT_EQ(triggered, std::vector<QString>{QStringLiteral("安全保護：偵測到敏感視窗，已立即中止 Skydive")});
    // Again two keys for the hand-off and two Escapes; the refused attempt before it contributed
    // none.
    EXPECT_EQ(keyDowns().size(), 4u);
}

TEST_F(SkydiveHandOffTest, VoiceCancelThroughTheControllerStopsASummonInFlight) {
    test::TempHome home;
    WindowController controller(std::nullopt, home.path(QStringLiteral("tmp")), desktop.get(), clock);
    controller.skydiveBridge = bridge;
    TaskHandle voice;
    // The controller and the hand-off have to share one task: the token given to executePrompt
    // comes from the same handle that cancelVoiceCommand acts on.
    controller.voiceTask = voice;
    auto result = test::start(bridge->executePrompt(QStringLiteral("打開設定"), QStringLiteral("Safari"), safariPid,
                                                    safariWindow, {}, voice.token()));
    // Summoned: the launcher is up and the hand-off waits for it.
    ASSERT_TRUE(world.window(3001));
    // The clock has not moved yet, so starting the hand-off already ran it through the shortcut up
    // to its first wait.
    ASSERT_FALSE(result->done());
    test::advance(clock, 100ms);
    controller.cancelVoiceCommand();

    EXPECT_EQ(test::finish(clock, result), SkydiveExecutionResult::failed(QStringLiteral("已取消")));
    const auto keys = keyDowns();
    // The shortcut, then the Escape pair; no Return.
    EXPECT_EQ(keys, (std::vector<std::pair<QString, std::optional<qint32>>>{
                        {QStringLiteral("49"), std::nullopt}, {QStringLiteral("53"), std::nullopt}, {QStringLiteral("53"), std::nullopt}}));
    EXPECT_FALSE(world.window(3001));
    EXPECT_EQ(world.reactionLog.size(), 3u);
}

TEST_F(SkydiveHandOffTest, ALauncherKeyNoEventCanCarryPostsNothing) {
    // Key codes in events have 16 bits, and 65585 is 65536 + 49: cut down to 16 bits it would
    // become 49 and press the space bar. The bridge must give up instead of posting that key.
    world.settingsDomains[skydiveId][SkydiveBridge::shortcutKey] = QStringLiteral(R"({"carbonKeyCode":65585,"carbonModifiers":4096})");
    // The shortcut has no part in readiness, so the failure comes only when the launcher is to be
    // opened.
    ASSERT_TRUE(bridge->detectInstallation().isReady());
    EXPECT_EQ(test::finish(clock, handOff(QStringLiteral("打開設定"))),
              SkydiveExecutionResult::failed(QStringLiteral("無法開啟 Skydive 輸入框")));
    EXPECT_TRUE(world.postedEvents().empty());
    EXPECT_FALSE(world.window(3001));
}

}  // namespace
