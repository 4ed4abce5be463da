#pragma once
// The main window's page during first-run setup: three steps (add a project folder, check
// that an AI tool answers, pair a phone), the service's installation when it is missing,
// a problem card when the installation failed, and a done screen with this Mac's two
// switches and the button that ends setup.
//
// Holds no state of its own: every face is worked out from the Model (SetupPlan). A step
// list whose rows and controls stay the same takes its new words in place (a minute later,
// a tool that answered), keeping its scroll position, the keyboard focus and a press under
// way; any other change draws the face afresh. The skip row stays at the window's foot,
// under the part that scrolls. When the step list comes on screen while the service is
// missing, it installs the service, once each time: the hub's only install without a
// click.

#include "views/PageBody.h"
#include "views/SetupPlan.h"

#include <QList>
#include <QPointer>
#include <QWidget>

namespace kd {

class Label;
class Model;
class Row;

class SetupView : public QWidget {
    Q_OBJECT
public:
    explicit SetupView(Model &m, QWidget *parent = nullptr);

    // The face on screen.
    QWidget *face() const { return body_.widget(); }
    SetupPlan::Face faceKind() const { return plan_.face; }
    const SetupPlan &plan() const { return plan_; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // The labels of a step list that take new words in place.
    struct Words {
        QList<QPointer<Label>> stepSubs;
        QList<QPointer<Row>> recents;
        QPointer<Label> footnote;
    };

    void redraw();
    void take(const SetupPlan &fresh);
    void followScreen();
    QWidget *makeFace(Words &words);
    QWidget *steps(Words &words);
    QWidget *stepRow(const SetupPlan::StepRow &row, Words &words);
    QWidget *done();
    QWidget *problem(const Service::SetupResult &result);

    Model &m_;
    SetupPlan plan_;
    PageBody body_;
    Words words_;
    bool listOnScreen_ = false;
};

}  // namespace kd
