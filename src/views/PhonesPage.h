#pragma once
// The main window's phones tab. With no phone paired it is the pairing card, and it asks
// the Model for a pairing link each time the card comes on screen without one. Otherwise
// it lists the paired phones and a way to add another, the relay, and the controls of
// phone-operated windows: the switch, the phone using them with its disconnect button,
// and the two permissions. Keeps no state: drawn again from the Model and its window
// bridge whenever what it shows changes.

#include "views/PageBody.h"
#include "views/RowPlan.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

namespace kd {

class Choice;
class Model;
class PairView;

class PhonesPage : public QWidget {
    Q_OBJECT
public:
    explicit PhonesPage(Model &m, QWidget *parent = nullptr);

    QWidget *body() const { return body_.widget(); }
    // The pairing card while it is the whole page; null otherwise.
    PairView *pairView() const;
    // The window-control switch while the list shows; null otherwise.
    Choice *windowSwitch() const;

private:
    enum class Shape { nothing, card, list };
    struct Plan {
        Shape shape = Shape::nothing;
        std::vector<RowPlan> phones;  // the paired phones, then the row for another
        RowPlan relay;
        std::vector<RowPlan> windows;  // under the switch
        QString accessibilityNote;     // under the group; empty: none
        bool operator==(const Plan &) const = default;
        // The same parts and rows, whatever the rows say.
        bool sameFrame(const Plan &o) const;
        // Its rows in the order the body shows them.
        std::vector<const RowPlan *> rows() const;
    };
    Plan plan();
    void redraw();
    QWidget *make(const Plan &plan, std::vector<PlanRow *> &rows);

    Model &m_;
    std::optional<Plan> shown_;
    PageBody body_;
    QPointer<PairView> pair_;
    QPointer<Choice> switch_;
};

}  // namespace kd
