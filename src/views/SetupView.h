#pragma once
// The main window's page during first-run setup: three steps (add a project folder, check
// that an AI tool answers, pair a phone), the service's installation when it is missing,
// a problem card when the installation failed, and a done screen with this Mac's two
// switches and the button that ends setup.
//
// Holds no state of its own: every face is worked out from the Model (SetupPlan) and drawn
// afresh when what it shows changes. When the step list comes on screen while the service
// is missing, it installs the service, once each time: the hub's only install without a
// click.

#include "views/SetupPlan.h"

#include <QWidget>

class QVBoxLayout;

namespace kd {

class Model;

class SetupView : public QWidget {
    Q_OBJECT
public:
    explicit SetupView(Model &m, QWidget *parent = nullptr);

    // The face on screen.
    QWidget *face() const { return face_; }
    SetupPlan::Face faceKind() const { return plan_.face; }
    const SetupPlan &plan() const { return plan_; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void redraw();
    void followScreen();
    QWidget *makeFace();
    QWidget *steps();
    QWidget *stepRow(const SetupPlan::StepRow &row);
    QWidget *done();
    QWidget *problem(const Service::SetupResult &result);

    Model &m_;
    SetupPlan plan_;
    QVBoxLayout *stack_;
    QWidget *face_ = nullptr;
    bool listOnScreen_ = false;
};

}  // namespace kd
