#pragma once
// One stage of the vision cascade: a name for the user's progress texts, whether it can
// run now, and an answer that is always an outcome, never an exception.

#include "voice/VoiceCascadeOutcome.h"
#include "voice/WindowVoiceVisionRequest.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <stop_token>
#include <vector>

namespace kd {

class WindowVoiceCascadeStage {
public:
    virtual ~WindowVoiceCascadeStage() = default;
    // "Gemini", "Claude", "OpenAI"...
    virtual QString providerName() const = 0;
    // Asked once per command, before the snapshot is taken.
    virtual bool isAvailable() const = 0;
    // Never throws. Stops early when `stop` is requested (the voice task was cancelled).
    virtual QCoro::Task<VoiceCascadeOutcome> planVision(WindowVoiceVisionRequest request, std::stop_token stop) = 0;
};

using WindowVoiceCascadeStages = std::vector<std::shared_ptr<WindowVoiceCascadeStage>>;

}  // namespace kd
