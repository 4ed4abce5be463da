#pragma once
// A list row made from a RowPlan, which takes the next plan for the same row in place:
// its texts, tones, tile and actions change on the widgets on screen, so the pointer's
// hover, the keyboard focus and a press under way survive a poll. Only a trailing part
// made of other pieces (a button that became a spinner) is made afresh.

#include "views/RowPlan.h"
#include "views/Row.h"

#include <functional>
#include <vector>

namespace kd {

class Pill;
class Status;

class PlanRow : public Row {
    Q_OBJECT
public:
    // Every click runs `run` with the action the row's plan holds at that moment.
    PlanRow(RowPlan plan, std::function<void(const PageAction &)> run, QWidget *parent = nullptr);

    const RowPlan &plan() const { return plan_; }
    // Shows `next`, the plan of the same row a moment later.
    void take(const RowPlan &next);

    // Whether the rows of `next` are the rows of `now`, in the same order: then the rows on
    // screen can take them one by one.
    static bool sameRows(const std::vector<RowPlan> &now, const std::vector<RowPlan> &next);

private:
    QWidget *makeRight();
    void perform(const std::optional<PageAction> &action) const;

    RowPlan plan_;
    std::function<void(const PageAction &)> run_;
    Status *status_ = nullptr;
    Pill *button_ = nullptr;
};

}  // namespace kd
