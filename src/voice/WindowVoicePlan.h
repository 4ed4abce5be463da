#pragma once
// A planned voice action with its progress text and how sure its producer is.

#include "voice/WindowVoiceAction.h"

#include <QString>

namespace kd {

struct WindowVoicePlan {
    WindowVoiceAction action;
    QString summary;        // the progress text for the phone, Traditional Chinese
    double confidence = 0;  // 0...1
    QString source;         // "ax" from the accessibility grounder, "vision" from a vision answer

    bool operator==(const WindowVoicePlan &) const = default;
};

}  // namespace kd
