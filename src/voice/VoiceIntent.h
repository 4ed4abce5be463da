#pragma once
// What the user asked for, before it is tied to any element of the window.

#include "voice/VoiceSpatialHint.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace kd {

struct VoiceIntent {
    // Scroll the window by (dx, dy): negative dy towards the bottom of the content,
    // positive dx to the left.
    struct Scroll {
        double dx = 0;
        double dy = 0;
        QString summary;
        bool operator==(const Scroll &) const = default;
    };
    // Press a key with modifier names such as "cmd".
    struct Key {
        QString key;
        QStringList modifiers;
        QString summary;
        bool operator==(const Key &) const = default;
    };
    // Type text, into the named field when there is one; Return afterwards when asked.
    struct TypeText {
        std::optional<QString> targetField;
        QString text;
        bool submitReturn = false;
        std::optional<VoiceSpatialHint> spatial;
        bool operator==(const TypeText &) const = default;
    };
    // Click the named element; the name may be empty when a position is given.
    struct Tap {
        QString target;
        std::optional<VoiceSpatialHint> spatial;
        bool operator==(const Tap &) const = default;
    };

    using Case = std::variant<Scroll, Key, TypeText, Tap>;
    Case value;

    template <class C, class = std::enable_if_t<std::is_constructible_v<Case, C &&>>>
    VoiceIntent(C &&c) : value(std::forward<C>(c)) {}

    template <class C>
    const C *as() const { return std::get_if<C>(&value); }

    bool operator==(const VoiceIntent &) const = default;
};

}  // namespace kd
