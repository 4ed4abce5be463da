#pragma once
// A planner that answers a vision request with a model's answer and knows nothing of the
// cascade; the cascade reaches one only through a stage that wraps it.

#include "voice/WindowVoiceVisionRequest.h"
#include "voice/WindowVoiceVisionResponse.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <stop_token>

namespace kd {

class WindowVoiceVisionPlanner {
public:
    virtual ~WindowVoiceVisionPlanner() = default;
    // May throw; none when the model gave no answer. Stops early when `stop` is requested.
    // Both arguments are taken by value so that they outlive the caller's frame.
    virtual QCoro::Task<std::optional<WindowVoiceVisionResponse>> plan(WindowVoiceVisionRequest request,
                                                                       std::stop_token stop) = 0;
};

}  // namespace kd
