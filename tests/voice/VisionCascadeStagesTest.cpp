#include "voice/VisionCascadeStages.h"

#include "base/TaskHandle.h"
#include "base/WaitFor.h"
#include "voice/ClaudeWindowVisionPlanner.h"
#include "voice/GeminiWindowVisionPlanner.h"
#include "voice/LegacyVisionPlannerStage.h"
#include "voice/OpenAIWindowVisionPlanner.h"
#include "voice/VisionPrint.h"
#include "windows/WindowVoiceSafety.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kd;

namespace {

// A planner that answers as it is told.
class ScriptedPlanner final : public WindowVoiceVisionPlanner {
public:
    enum class Then { answer, nothing, fail, failAfterCancel };
    explicit ScriptedPlanner(Then then, QString answer = {}) : then_(then), answer_(std::move(answer)) {}
    QCoro::Task<std::optional<WindowVoiceVisionResponse>> plan(WindowVoiceVisionRequest, std::stop_token) override {
        if (then_ == Then::fail || then_ == Then::failAfterCancel) {
            if (then_ == Then::failAfterCancel) cancelOnFail->cancel();
            throw std::runtime_error("planner broke");
        }
        if (then_ == Then::nothing) co_return std::nullopt;
        co_return WindowVoiceVisionResponse::fromJson(answer_.toUtf8());
    }
    TaskHandle *cancelOnFail = nullptr;

private:
    Then then_;
    QString answer_;
};

QStringList names(const WindowVoiceCascadeStages &stages) {
    QStringList out;
    for (const auto &s : stages) out << s->providerName();
    return out;
}

}  // namespace

TEST(LegacyVisionPlannerStage, ReportsThePlannersAnswerSilenceAndErrors) {
    WindowVoiceVisionRequest request;
    request.jpegData = "j";
    const QString tap = R"({"action":"tap","x":0.5,"y":0.5,"summary":"按下"})";
    auto run = [&](std::shared_ptr<ScriptedPlanner> planner, bool tag, std::stop_token stop = {}) {
        LegacyVisionPlannerStage stage("OpenAI", planner, tag);
        EXPECT_TRUE(stage.isAvailable());
        return awaitBlocking(stage.planVision(request, stop));
    };
    const auto tagged = run(std::make_shared<ScriptedPlanner>(ScriptedPlanner::Then::answer, tap), true);
    ASSERT_TRUE(tagged.as<VoiceCascadeOutcome::VisionPlan>()) << ::testing::PrintToString(tagged);
    EXPECT_EQ(tagged.as<VoiceCascadeOutcome::VisionPlan>()->plan.summary, "OpenAI：按下");
    EXPECT_EQ(tagged.as<VoiceCascadeOutcome::VisionPlan>()->providerName, "OpenAI");

    const auto untagged = run(std::make_shared<ScriptedPlanner>(ScriptedPlanner::Then::answer, tap), false);
    ASSERT_TRUE(untagged.as<VoiceCascadeOutcome::VisionPlan>());
    EXPECT_EQ(untagged.as<VoiceCascadeOutcome::VisionPlan>()->plan.summary, "按下");
    EXPECT_EQ(untagged.as<VoiceCascadeOutcome::VisionPlan>()->providerName, "Vision");

    EXPECT_EQ(run(std::make_shared<ScriptedPlanner>(ScriptedPlanner::Then::nothing), true),
              VoiceCascadeOutcome::failed("empty_response"));
    EXPECT_EQ(run(std::make_shared<ScriptedPlanner>(ScriptedPlanner::Then::fail), true),
              VoiceCascadeOutcome::failed("planner_error"));
    TaskHandle h;
    auto cancelling = std::make_shared<ScriptedPlanner>(ScriptedPlanner::Then::failAfterCancel);
    cancelling->cancelOnFail = &h;
    EXPECT_EQ(run(cancelling, true, h.token()), VoiceCascadeOutcome::failed("cancelled"));
    EXPECT_EQ(run(std::make_shared<ScriptedPlanner>(ScriptedPlanner::Then::answer, R"({"action":"refuse"})"), true),
              VoiceCascadeOutcome::refused(WindowVoiceSafety::forbiddenMessage));
}

TEST(VisionCascadeStages, GeminiThenClaudeThenOpenAIWhenTheEnvironmentSaysSo) {
    const struct {
        CLIEnvironment env;
        QStringList expected;
    } cases[] = {
        {{}, {"Gemini", "Claude"}},
        {{{"KELPDRUM_WINDOWS_OPENAI_VISION", "1"}, {"OPENAI_API_KEY", "   "}}, {"Gemini", "Claude"}},
        {{{"KELPDRUM_WINDOWS_OPENAI_VISION", "true"}, {"OPENAI_API_KEY", "sk-x"}}, {"Gemini", "Claude"}},
        {{{"KELPDRUM_WINDOWS_OPENAI_VISION", "1"}, {"OPENAI_API_KEY", "sk-x"}}, {"Gemini", "Claude", "OpenAI"}},
    };
    VisionCascadeStages list;
    list.dataDir = QString("/data/KelpDrum Hub");
    for (const auto &c : cases) EXPECT_EQ(names(list.resolve(c.env, QString("/home/me"), QString("/run/me"))), c.expected);

    const auto stages = list.resolve({{"KELPDRUM_WINDOWS_OPENAI_VISION", "1"}, {"OPENAI_API_KEY", "sk-x"},
                                      {"KELPDRUM_WINDOWS_VISION_MODEL", "gpt-x"}},
                                     QString("/home/me"), QString("/run/me"));
    const auto *gemini = dynamic_cast<GeminiWindowVisionPlanner *>(stages[0].get());
    const auto *claude = dynamic_cast<ClaudeWindowVisionPlanner *>(stages[1].get());
    const auto *openAI = dynamic_cast<LegacyVisionPlannerStage *>(stages[2].get());
    ASSERT_TRUE(gemini && claude && openAI);
    for (const LocalVisionToolSettings *s : {&gemini->settings(), &claude->settings()}) {
        EXPECT_EQ(s->dataDir, QString("/data/KelpDrum Hub"));
        EXPECT_EQ(s->resolver.homeDirectory, "/home/me");
        EXPECT_EQ(s->timeoutSeconds, 25);
        EXPECT_EQ(s->tempRootDir, "/run/me");
        EXPECT_EQ(s->sandboxTools.sandboxExec, "/usr/bin/sandbox-exec");
    }
    EXPECT_EQ(gemini->cleanupTimeoutSeconds(), 5);
    EXPECT_TRUE(openAI->tagSummaryWithProvider());
    EXPECT_EQ(dynamic_cast<OpenAIWindowVisionPlanner *>(openAI->planner().get())->model(), "gpt-x");
}

TEST(VisionCascadeStages, TheReplacementHooksTakeThePlaceOfTheBuiltInStages) {
    VisionCascadeStages list;
    list.voiceVisionPlanner = std::make_shared<ScriptedPlanner>(ScriptedPlanner::Then::nothing);
    const auto one = list.resolve({{"KELPDRUM_WINDOWS_OPENAI_VISION", "1"}, {"OPENAI_API_KEY", "sk-x"}});
    ASSERT_EQ(names(one), QStringList{"視覺"});
    EXPECT_FALSE(dynamic_cast<LegacyVisionPlannerStage *>(one[0].get())->tagSummaryWithProvider());

    list.voiceCascadePlanners = WindowVoiceCascadeStages{};
    EXPECT_TRUE(list.resolve().empty());
    auto mine = std::make_shared<LegacyVisionPlannerStage>("Mine", list.voiceVisionPlanner, true);
    list.voiceCascadePlanners = WindowVoiceCascadeStages{mine};
    const auto given = list.resolve();
    ASSERT_EQ(given.size(), 1u);
    EXPECT_EQ(given[0], mine);
}
