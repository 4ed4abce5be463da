// One hand-off to Skydive: its refusals before anything moves, the summary of a submitted
// command, giving up when cancelled or overtaken, the privacy watch that stops Skydive for
// a sensitive window or ends after its lifetime, and the emergency stop.

#include "voice/SkydiveBridge.h"

#include "base/Text.h"
#include "voice/SkydiveRig.h"
#include "windows/WindowVoiceSafety.h"

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::sim;
using namespace std::chrono_literals;
using Kind = SkydiveExecutionResult::Kind;

namespace {

const SkydiveOnScreenWindow passwordManager{"com.1password.1password", "1Password", "1Password", 0, QRectF(0, 0, 640, 400)};
const SkydiveOnScreenWindow safari{"com.apple.Safari", "Safari", "首頁", 0, QRectF(0, 0, 900, 700)};

// The bridge with every desktop collaborator replaced: ready unless told otherwise, the
// screen as `windows` says, and the summon step `summon` (answering `typed` by default).
class SkydiveBridgeTest : public ::testing::Test {
protected:
    ManualClock clock;
    SimDesktop desktop{clock};
    std::unique_ptr<SkydiveBridge> bridge = std::make_unique<SkydiveBridge>(desktop, clock);
    std::vector<SkydiveOnScreenWindow> windows{safari};
    bool ready = true;
    bool typed = true;
    std::vector<std::pair<qint32, quint32>> raises;
    std::vector<QString> prompts;
    int escapes = 0;
    std::vector<QString> triggered;
    int finished = 0;
    std::function<void()> duringSummon;
    std::stop_source voiceTask;

    SkydiveBridgeTest() {
        bridge->osMajorVersionProvider = [] { return 26; };
        bridge->bundleURLResolver = [] { return QUrl::fromLocalFile(QStringLiteral("/Users/mei/.codex/skydive/Skydive.app")); };
        bridge->defaultsProvider = [this] {
            return SkydiveBridge::Defaults{ready ? QStringLiteral("complete") : QStringLiteral("intro"), std::nullopt};
        };
        bridge->visibleWindowsProvider = [this] { return windows; };
        bridge->raiseWindowHandler = [this](qint32 pid, quint32 w) { raises.emplace_back(pid, w); };
        bridge->emergencyEscapePoster = [this] { ++escapes; };
        bridge->summonAndInjectHandler = [this](QString prompt, SkydiveInstallation) { return summon(prompt); };
        bridge->onWatchdogTriggered = [this](const QString &reason) { triggered.push_back(reason); };
        bridge->onWatchdogFinished = [this] { ++finished; };
    }
    ~SkydiveBridgeTest() override {
        bridge.reset();
        test::pump();
    }

    QCoro::Task<bool> summon(QString prompt) {
        prompts.push_back(prompt);
        EXPECT_TRUE(bridge->isLaunchingPrompt);
        co_await clock.sleep(100ms);
        if (duringSummon) duringSummon();
        co_return typed;
    }
    std::shared_ptr<test::Outcome<SkydiveExecutionResult>> handOff(const QString &command = QStringLiteral("打開設定")) {
        return test::start(bridge->executePrompt(command, QStringLiteral("Safari"), 202, 2002, {}, voiceTask.get_token()));
    }
    SkydiveExecutionResult run(const QString &command = QStringLiteral("打開設定")) {
        return test::finish(clock, handOff(command));
    }
};

TEST_F(SkydiveBridgeTest, RefusalsComeBeforeAnythingMoves) {
    const struct {
        const char *what;
        QString command;
        bool ready;
        std::vector<SkydiveOnScreenWindow> windows;
        SkydiveExecutionResult result;
    } cases[] = {
        {"empty", QString(), true, {safari}, SkydiveExecutionResult::refused(WindowVoiceSafety::emptyCommandMessage)},
        {"blank", QStringLiteral(" \n\t"), true, {safari}, SkydiveExecutionResult::refused(WindowVoiceSafety::emptyCommandMessage)},
        {"forbidden", QStringLiteral("幫我輸入密碼"), true, {safari}, SkydiveExecutionResult::refused(WindowVoiceSafety::forbiddenMessage)},
        {"not set up", QStringLiteral("打開設定"), false, {safari}, SkydiveExecutionResult::unavailable(QStringLiteral("這台 Mac 尚未安裝或完成設定 Skydive"))},
        {"a password manager on screen", QStringLiteral("打開設定"), true, {safari, passwordManager},
         SkydiveExecutionResult::refused(QStringLiteral("安全保護：畫面上有敏感視窗，暫停呼叫 Skydive"))},
    };
    for (const auto &c : cases) {
        ready = c.ready;
        windows = c.windows;
        EXPECT_EQ(run(c.command), c.result) << c.what;
        EXPECT_EQ(bridge->executionGeneration, 0u) << c.what;
        EXPECT_FALSE(bridge->isLaunchingPrompt) << c.what;
    }
    EXPECT_TRUE(raises.empty());
    EXPECT_TRUE(prompts.empty());
    EXPECT_EQ(escapes, 0);
}

TEST_F(SkydiveBridgeTest, SubmittedCommandIsScopedToTheAppAndSummarisedByCharacters) {
    // 30 characters, one of them an emoji with a skin tone (four code units, one character).
    const QString command = QStringLiteral("  把這一段文字翻成英文然後👍🏽再把標題改成粗體並且存檔後關閉視窗\n");
    const QString trimmed = command.trimmed();
    ASSERT_EQ(text::graphemeCount(trimmed), 30);
    EXPECT_EQ(run(command), SkydiveExecutionResult::submitted(QStringLiteral("已交給 Skydive 執行：把這一段文字翻成英文然後👍🏽再把標題改成粗體並且存")));
    EXPECT_EQ(raises, (std::vector<std::pair<qint32, quint32>>{{202, 2002}}));
    EXPECT_EQ(prompts, std::vector<QString>{QStringLiteral("在 Safari 目前視窗：") + trimmed});
    EXPECT_EQ(bridge->executionGeneration, 1u);
    EXPECT_FALSE(bridge->isLaunchingPrompt);
    EXPECT_TRUE(bridge->isWatchdogActive);
    EXPECT_TRUE(bridge->watchdogTask);
}

TEST_F(SkydiveBridgeTest, AFieldThatCouldNotBeFilledFails) {
    typed = false;
    EXPECT_EQ(run(), SkydiveExecutionResult::failed(QStringLiteral("無法開啟 Skydive 輸入框")));
    EXPECT_FALSE(bridge->isWatchdogActive);
    EXPECT_FALSE(bridge->isLaunchingPrompt);
    EXPECT_EQ(escapes, 0);
}

TEST_F(SkydiveBridgeTest, ASensitiveWindowDuringTheSummonStopsSkydive) {
    // Skydive may already have the prompt: the stop presses Escape.
    duringSummon = [this] { windows.push_back(passwordManager); };
    EXPECT_EQ(run(), SkydiveExecutionResult::refused(QStringLiteral("安全保護：畫面上有敏感視窗，暫停呼叫 Skydive")));
    EXPECT_EQ(escapes, 1);
    EXPECT_FALSE(bridge->isWatchdogActive);
    EXPECT_EQ(bridge->executionGeneration, 2u);
}

TEST_F(SkydiveBridgeTest, CancelledOrOvertakenHandOffsGiveUp) {
    // Cancelled while Skydive is summoned: no keys here; the canceller stops Skydive.
    auto first = handOff();
    voiceTask.request_stop();
    EXPECT_EQ(test::finish(clock, first), SkydiveExecutionResult::failed(QStringLiteral("已取消")));
    EXPECT_FALSE(bridge->isLaunchingPrompt);
    EXPECT_EQ(escapes, 0);

    // Overtaken by a newer hand-off, which goes on.
    voiceTask = {};
    auto older = handOff(QStringLiteral("往下滑"));
    test::advance(clock, 50ms);
    auto newer = handOff(QStringLiteral("往上滑"));
    EXPECT_EQ(test::finish(clock, older), SkydiveExecutionResult::failed(QStringLiteral("已取消")));
    EXPECT_TRUE(bridge->isLaunchingPrompt);  // the newer one's
    EXPECT_EQ(test::finish(clock, newer), SkydiveExecutionResult::submitted(QStringLiteral("已交給 Skydive 執行：往上滑")));
    EXPECT_FALSE(bridge->isLaunchingPrompt);
}

TEST_F(SkydiveBridgeTest, EmergencyStopPostsEscapesOnlyWithSomethingInFlight) {
    bridge->emergencyStop();
    EXPECT_EQ(bridge->executionGeneration, 1u);
    EXPECT_EQ(escapes, 0);

    auto handOffInFlight = handOff();
    bridge->emergencyStop();
    EXPECT_EQ(escapes, 1);
    EXPECT_EQ(test::finish(clock, handOffInFlight), SkydiveExecutionResult::failed(QStringLiteral("已取消")));

    // The default poster on a desktop with nothing in flight: no event at all.
    SkydiveBridge plain(desktop, clock);
    plain.emergencyStop();
    EXPECT_TRUE(desktop.world().postedEvents().empty());
}

TEST_F(SkydiveBridgeTest, WatchStopsSkydiveWithinOnePeriodOfASensitiveWindow) {
    ASSERT_EQ(run().kind, Kind::submitted);
    test::advance(clock, 3000ms);
    EXPECT_TRUE(triggered.empty());
    windows.push_back(passwordManager);
    test::advance(clock, 150ms);
    EXPECT_EQ(escapes, 1);
    EXPECT_EQ(triggered, std::vector<QString>{QStringLiteral("安全保護：偵測到敏感視窗，已立即中止 Skydive")});
    EXPECT_FALSE(bridge->isWatchdogActive);
    EXPECT_FALSE(bridge->watchdogTask);
    test::advance(clock, 30s);
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(escapes, 1);
}

TEST_F(SkydiveBridgeTest, WatchEndsAfterTheFirstCycleAtItsLifetime) {
    const struct {
        quint64 intervalNs, maxNs;
        qint64 periodMs;  // the sleep asked for
        qint64 endsAtMs;  // after the hand-off returned
    } cases[] = {
        {150'000'000, 25'000'000'000, 150, 25'050},  // the 167th cycle
        {1'000'000, 25'000'000, 10, 30},             // a 10 ms floor on the period
        {150'000'000, 1'000'000, 150, 150},          // the lifetime at least one period
        {12'500'000, 50'000'000, 13, 52},            // a fraction of a millisecond sleeps the whole one
    };
    for (const auto &c : cases) {
        bridge->watchdogIntervalNs = c.intervalNs;
        bridge->watchdogMaxDurationNs = c.maxNs;
        finished = 0;
        ASSERT_EQ(run().kind, Kind::submitted);
        // The watch's first sleep is the last one asked for.
        EXPECT_EQ(clock.requested().back(), std::chrono::milliseconds(c.periodMs));
        test::advance(clock, std::chrono::milliseconds(c.endsAtMs - 1));
        EXPECT_EQ(finished, 0) << c.endsAtMs;
        EXPECT_TRUE(bridge->isWatchdogActive);
        test::advance(clock, 1ms);
        EXPECT_EQ(finished, 1) << c.endsAtMs;
        EXPECT_FALSE(bridge->isWatchdogActive);
        EXPECT_FALSE(bridge->watchdogTask);
        test::advance(clock, 1s);
        EXPECT_EQ(finished, 1);
    }
    EXPECT_TRUE(triggered.empty());
    EXPECT_EQ(escapes, 0);
    // Nothing in flight after a finished watch.
    bridge->emergencyStop();
    EXPECT_EQ(escapes, 0);
}

TEST_F(SkydiveBridgeTest, AnOvertakenWatchEndsQuietlyAndLeavesItsFlags) {
    ASSERT_EQ(run().kind, Kind::submitted);
    typed = false;
    ASSERT_EQ(run().kind, Kind::failed);
    // Its generation moved on: it ends at its next cycle, touching nothing.
    test::advance(clock, 30s);
    EXPECT_EQ(finished, 0);
    EXPECT_TRUE(bridge->isWatchdogActive);
    EXPECT_EQ(clock.sleepers(), 0);
    bridge->emergencyStop();
    EXPECT_EQ(escapes, 1);
}

TEST_F(SkydiveBridgeTest, ReleasingTheBridgeEndsItsWatchWithoutAKey) {
    ASSERT_EQ(run().kind, Kind::submitted);
    windows.push_back(passwordManager);
    bridge.reset();
    test::pump();
    EXPECT_EQ(clock.sleepers(), 0);
    test::advance(clock, 1s);
    EXPECT_EQ(escapes, 0);
    EXPECT_TRUE(triggered.empty());
    EXPECT_EQ(finished, 0);
}

}  // namespace
