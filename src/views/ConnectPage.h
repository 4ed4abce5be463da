#pragma once
// The main window's connections tab: a banner while the Mac has no network, the AI tools
// the service reports, GitHub and Linear, each with its state and the button that fixes
// it, and a note on what the AI reads. Keeps no state: drawn again from the Model whenever
// what it shows changes.

#include "views/PageBody.h"
#include "views/RowPlan.h"

#include <QWidget>

#include <vector>

namespace kd {

class Model;

class ConnectPage : public QWidget {
    Q_OBJECT
public:
    explicit ConnectPage(Model &m, QWidget *parent = nullptr);

    // The view under the page, made afresh whenever what it shows changes.
    QWidget *body() const { return body_.widget(); }

private:
    struct Plan {
        bool snapshot = false;
        bool online = true;
        std::vector<RowPlan> ais;
        std::vector<RowPlan> services;
        bool operator==(const Plan &) const = default;
        // The same parts and rows, whatever the rows say.
        bool sameFrame(const Plan &o) const;
        // Its rows in the order the body shows them.
        std::vector<const RowPlan *> rows() const;
    };
    Plan plan() const;
    void redraw();
    QWidget *make(const Plan &plan, std::vector<PlanRow *> &rows);

    Model &m_;
    std::optional<Plan> shown_;
    PageBody body_;
};

}  // namespace kd
