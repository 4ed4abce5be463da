/*
 * Holds exactly one of three alternatives in a variant. The factories build it, and readers ask
 * with as<C>() or plan(), which return null when another alternative is held.
 */
#pragma once
// The accessibility grounder's answer: a plan, a refusal with the text for the user, or
// nothing that matched.

#include "voice/WindowVoicePlan.h"

#include <QString>

#include <type_traits>
#include <utility>
#include <variant>

namespace kd {

struct WindowVoiceGroundingResult {
    struct Planned {
        WindowVoicePlan plan;
        bool operator==(const Planned &) const = default;
    };
    struct Refused {
        QString reason;
        bool operator==(const Refused &) const = default;
    };
    struct NoMatch {
        bool operator==(const NoMatch &) const = default;
    };

    using Case = std::variant<Planned, Refused, NoMatch>;
    Case value;

    // Implicit, so the factories can return a bare Planned, Refused or NoMatch. The condition
    // removes this constructor for arguments that Case cannot be built from.
    template <class C, class = std::enable_if_t<std::is_constructible_v<Case, C &&>>>
    WindowVoiceGroundingResult(C &&c) : value(std::forward<C>(c)) {}

    static WindowVoiceGroundingResult planned(WindowVoicePlan plan) { return Planned{std::move(plan)}; }
    static WindowVoiceGroundingResult refused(QString reason) { return Refused{std::move(reason)}; }
    static WindowVoiceGroundingResult noMatch() { return NoMatch{}; }

    template <class C>
    const C *as() const { return std::get_if<C>(&value); }
    // The pointer leads into this object and is valid only while the result lives and its value is
    // not replaced.
    const WindowVoicePlan *plan() const {
        const auto *p = as<Planned>();
        return p ? &p->plan : nullptr;
    }

    bool operator==(const WindowVoiceGroundingResult &) const = default;
};

}  // namespace kd
