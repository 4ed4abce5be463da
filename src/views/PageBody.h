#pragma once
// The body of a main-window page: the view made from the page's plan, and its rows in
// plan order. A later plan that keeps the page's frame (the same parts, the same rows in
// the same order) goes to the rows on screen, which take it in place; any other plan gets
// a new body, scrolled as far down as the old one was, with the keyboard focus on the
// view that stands where the focused one stood.

#include <QPointer>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

class QVBoxLayout;

namespace kd {

class PlanRow;
struct RowPlan;

class PageBody {
public:
    // Lays the body out to fill `page`.
    explicit PageBody(QWidget *page);

    QWidget *widget() const { return body_; }

    // Puts `fresh`, with its rows in plan order, in place of the body on screen. The old
    // body is hidden at once and deleted later: it may hold the button whose click led
    // here.
    void replace(QWidget *fresh, std::vector<PlanRow *> rows);
    // Hands every row on screen the plan at its place; `plans` holds as many as there are
    // rows.
    void take(const std::vector<const RowPlan *> &plans);

    // Brings the page from the plan on screen, `shown`, to `fresh`. A plan that shows the
    // same keeps the body, with the pointer's hover, the keyboard focus and a press under
    // way; one of the same frame (Plan::sameFrame) hands its rows (Plan::rows) their new
    // words in place; any other gets the body `make(plan, rows)` builds. True when a new
    // body was built.
    template <class Plan, class Make>
    bool follow(std::optional<Plan> &shown, Plan fresh, Make make) {
        if (shown && *shown == fresh) return false;
        if (shown && shown->sameFrame(fresh)) {
            take(fresh.rows());
            shown = std::move(fresh);
            return false;
        }
        std::vector<PlanRow *> rows;
        QWidget *made = make(fresh, rows);
        replace(made, std::move(rows));
        shown = std::move(fresh);
        return true;
    }

private:
    QWidget *page_;
    QVBoxLayout *stack_;
    QWidget *body_ = nullptr;
    std::vector<QPointer<PlanRow>> rows_;
};

}  // namespace kd
