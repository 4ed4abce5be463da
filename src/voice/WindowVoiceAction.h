#pragma once
// One concrete action in the window. Points are fractions of the window: x from 0 at the
// left edge to 1 at the right, y from 0 at the top to 1 at the bottom.

#include <QString>
#include <QStringList>

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace kd {

struct WindowVoiceAction {
    // One click at the point; `label` names what is clicked.
    struct Tap {
        double normX = 0.5;
        double normY = 0.5;
        QString label;
        bool operator==(const Tap &) const = default;
    };
    // Scroll by (dx, dy) with the pointer at the point; the amounts go to the controller unchanged.
    struct Scroll {
        double normX = 0.5;
        double normY = 0.5;
        double dx = 0;
        double dy = 0;
        QString summary;
        bool operator==(const Scroll &) const = default;
    };
    struct Key {
        QString key;
        QStringList modifiers;
        QString summary;
        bool operator==(const Key &) const = default;
    };
    // Type the text; with both target fractions, click there first to focus the field.
    // `targetLabel` is the grounded field's label, absent for plain typing and vision plans.
    struct TypeText {
        std::optional<double> targetNormX;
        std::optional<double> targetNormY;
        std::optional<QString> targetLabel;
        QString text;
        bool submitReturn = false;
        bool operator==(const TypeText &) const = default;

        bool hasTarget() const { return targetNormX.has_value() && targetNormY.has_value(); }
    };

    using Case = std::variant<Tap, Scroll, Key, TypeText>;
    Case value;

    template <class C, class = std::enable_if_t<std::is_constructible_v<Case, C &&>>>
    WindowVoiceAction(C &&c) : value(std::forward<C>(c)) {}

    template <class C>
    const C *as() const { return std::get_if<C>(&value); }

    bool operator==(const WindowVoiceAction &) const = default;
};

}  // namespace kd
