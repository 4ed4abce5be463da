#pragma once
// Lets a plain vision planner (one that answers, may answer nothing, and may throw) take part
// in the cascade: its answer goes through the converter, its silence and its errors become
// failures.

#include "voice/WindowVoiceCascadeStage.h"
#include "voice/WindowVoiceVisionPlanner.h"

#include <memory>

namespace kd {

class LegacyVisionPlannerStage final : public WindowVoiceCascadeStage {
public:
    LegacyVisionPlannerStage(QString providerName, std::shared_ptr<WindowVoiceVisionPlanner> planner,
                             bool tagSummaryWithProvider)
        : providerName_(std::move(providerName)), planner_(std::move(planner)), tagSummaryWithProvider_(tagSummaryWithProvider) {}

    QString providerName() const override { return providerName_; }
    bool isAvailable() const override { return true; }
    QCoro::Task<VoiceCascadeOutcome> planVision(WindowVoiceVisionRequest request, std::stop_token stop) override;

    const std::shared_ptr<WindowVoiceVisionPlanner> &planner() const { return planner_; }
    bool tagSummaryWithProvider() const { return tagSummaryWithProvider_; }

private:
    QString providerName_;
    std::shared_ptr<WindowVoiceVisionPlanner> planner_;
    bool tagSummaryWithProvider_;
};

}  // namespace kd
