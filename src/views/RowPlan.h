#pragma once
// One list row of a main-window page as data: its tile, its two lines, what a click on
// the whole row does, and its trailing part, left to right (a GitHub mark, a status, a
// button, a spinner, a chevron; each only when asked for). The pages decide their rows
// as RowPlans and build the widgets from them.

#include "views/PageAction.h"
#include "views/Status.h"
#include "views/Tile.h"

#include <QString>

#include <functional>
#include <optional>

namespace kd {

class PlanRow;

struct RowPlan {
    struct StatusPart {
        QString text;
        Status::Tone tone = Status::Tone::none;
        // Laid out this wide, leading-aligned; 0 for its natural width.
        int width = 0;
        bool operator==(const StatusPart &) const = default;
    };
    struct Button {
        QString text;
        bool main = false;
        PageAction action;
        bool operator==(const Button &) const = default;
    };

    QString id;  // what the row stands for: a path, a tool, a phone
    Tile::Mark mark;
    bool tint = false;
    QString title;
    QString sub;
    std::optional<PageAction> action;  // the whole row is a button that does this
    bool githubMark = false;
    std::optional<StatusPart> status;
    std::optional<Button> button;
    std::optional<qreal> spinner;  // a spinner of this size
    bool chevron = false;

    bool operator==(const RowPlan &) const = default;

    // The row's widget, which can take this row's later plans in place. Every click runs
    // `run` with the action it stands for.
    PlanRow *build(const std::function<void(const PageAction &)> &run) const;
};

}  // namespace kd
