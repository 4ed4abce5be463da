#pragma once
// The vision stages asked, in order, for one command: Gemini's agy, then Claude Code, then
// OpenAI when the environment switches it on. Two replacement hooks of the controller can
// put other stages, or one other planner, in their place. Built anew for every command, so
// a new install, a changed setting or a changed environment counts from the next one.

#include "voice/AsyncCLIRunner.h"
#include "voice/WindowVoiceCascadeStage.h"
#include "voice/WindowVoiceVisionPlanner.h"

#include <memory>
#include <optional>

namespace kd {

struct VisionCascadeStages {
    // The controller's replacement hooks; both empty in the app.
    std::optional<WindowVoiceCascadeStages> voiceCascadePlanners;
    std::shared_ptr<WindowVoiceVisionPlanner> voiceVisionPlanner;
    std::optional<QString> dataDir;

    static constexpr double toolTimeoutSeconds = 25;
    static constexpr double agyCleanupTimeoutSeconds = 5;

    // The list for one command. `environment` decides the OpenAI stage; `home` and `tempRoot`
    // default to the user's home and the hub's private temporary folder.
    WindowVoiceCascadeStages resolve(const CLIEnvironment &environment = AsyncCLIRunner::processEnvironment(),
                                     std::optional<QString> home = std::nullopt,
                                     std::optional<QString> tempRoot = std::nullopt) const;
};

}  // namespace kd
