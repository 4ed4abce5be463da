#pragma once
// A vision stage's report for one command. Stages never throw: every way out is one of
// these. `refused` carries a text for the user; `unavailable` and `failed` carry a short
// snake_case reason code that the user never sees.

#include "voice/WindowVoicePlan.h"
#include "voice/WindowVoiceVisionResponse.h"

#include <QString>

#include <type_traits>
#include <utility>
#include <variant>

namespace kd {

struct VoiceCascadeOutcome {
    // The stage did it all; the pipeline reports the summary and ends the command.
    struct HandledSubmitted {
        QString summary;
        bool operator==(const HandledSubmitted &) const = default;
    };
    // A plan to screen and carry out, with the answer it came from.
    struct VisionPlan {
        WindowVoicePlan plan;
        WindowVoiceVisionResponse rawResponse;
        QString providerName;
        bool operator==(const VisionPlan &) const = default;
    };
    // Must not be acted on; the cascade stops.
    struct Refused {
        QString reason;
        bool operator==(const Refused &) const = default;
    };
    // The stage did not run (tool missing, no snapshot); the next stage is asked.
    struct Unavailable {
        QString reason;
        bool operator==(const Unavailable &) const = default;
    };
    // The stage ran without a usable plan; the next stage is asked.
    struct Failed {
        QString reason;
        bool operator==(const Failed &) const = default;
    };

    using Case = std::variant<HandledSubmitted, VisionPlan, Refused, Unavailable, Failed>;
    Case value;

    template <class C, class = std::enable_if_t<std::is_constructible_v<Case, C &&>>>
    VoiceCascadeOutcome(C &&c) : value(std::forward<C>(c)) {}

    static VoiceCascadeOutcome handledSubmitted(QString summary) { return HandledSubmitted{std::move(summary)}; }
    static VoiceCascadeOutcome visionPlan(WindowVoicePlan plan, WindowVoiceVisionResponse raw, QString providerName) {
        return VisionPlan{std::move(plan), std::move(raw), std::move(providerName)};
    }
    static VoiceCascadeOutcome refused(QString reason) { return Refused{std::move(reason)}; }
    static VoiceCascadeOutcome unavailable(QString reason) { return Unavailable{std::move(reason)}; }
    static VoiceCascadeOutcome failed(QString reason) { return Failed{std::move(reason)}; }

    template <class C>
    const C *as() const { return std::get_if<C>(&value); }

    bool operator==(const VoiceCascadeOutcome &) const = default;
};

}  // namespace kd
