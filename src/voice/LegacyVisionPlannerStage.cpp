#include "voice/LegacyVisionPlannerStage.h"

#include "voice/WindowVoiceVisionConverter.h"

namespace kd {

QCoro::Task<VoiceCascadeOutcome> LegacyVisionPlannerStage::planVision(WindowVoiceVisionRequest request, std::stop_token stop) {
    // Held here, so the stage may go away while its planner works.
    const std::shared_ptr<WindowVoiceVisionPlanner> planner = planner_;
    const std::optional<QString> mark = tagSummaryWithProvider_ ? std::optional<QString>(providerName_) : std::nullopt;
    std::optional<WindowVoiceVisionResponse> response;
    bool threw = false;
    try {
        response = co_await planner->plan(std::move(request), stop);
    } catch (...) {
        // What went wrong is not the user's business; that it went wrong is the cascade's.
        threw = true;
    }
    if (threw) co_return VoiceCascadeOutcome::failed(stop.stop_requested() ? QStringLiteral("cancelled") : QStringLiteral("planner_error"));
    if (!response) co_return VoiceCascadeOutcome::failed(QStringLiteral("empty_response"));
    co_return WindowVoiceVisionConverter::outcome(*response, mark);
}

}  // namespace kd
