#include "voice/VisionCascadeStages.h"

#include "platform/Places.h"
#include "voice/ClaudeWindowVisionPlanner.h"
#include "voice/GeminiWindowVisionPlanner.h"
#include "voice/LegacyVisionPlannerStage.h"
#include "voice/OpenAIWindowVisionPlanner.h"

namespace kd {

WindowVoiceCascadeStages VisionCascadeStages::resolve(const CLIEnvironment &environment, std::optional<QString> home,
                                                      std::optional<QString> tempRoot) const {
    if (voiceCascadePlanners) return *voiceCascadePlanners;
    if (voiceVisionPlanner)
        return {std::make_shared<LegacyVisionPlannerStage>(QStringLiteral("視覺"), voiceVisionPlanner, false)};

    const QString userHome = home.value_or(Places::home());
    // Vision folders are staged where only this user can enter, never in the shared /tmp.
    const QString root = tempRoot.value_or(Places::privateTemp());
    auto settings = [&](const char *provider) {
        LocalVisionToolSettings s;
        s.providerName = QString::fromLatin1(provider);
        s.dataDir = dataDir;
        s.resolver = LocalCLIVisionResolver::standard(userHome);
        s.timeoutSeconds = toolTimeoutSeconds;
        s.tempRootDir = root;
        return s;
    };
    WindowVoiceCascadeStages stages{
        std::make_shared<GeminiWindowVisionPlanner>(settings("Gemini"), agyCleanupTimeoutSeconds),
        std::make_shared<ClaudeWindowVisionPlanner>(settings("Claude")),
    };
    if (auto openAI = OpenAIWindowVisionPlanner::fromEnvironment(environment))
        stages.push_back(std::make_shared<LegacyVisionPlannerStage>(
            QStringLiteral("OpenAI"), std::make_shared<OpenAIWindowVisionPlanner>(std::move(*openAI)), true));
    return stages;
}

}  // namespace kd
