#pragma once
// The main window's projects tab: the folders the phone's AI tools may work in, the
// recent folders not yet added, the first folder macOS privacy keeps the service out of,
// or an empty state. A folder dropped anywhere on the page, or chosen with the folder
// picker, goes to the Model to be considered.
//
// Keeps only the drop-hover flag; everything else is read from the Model and drawn again
// when what it shows changes.

#include "views/PageBody.h"
#include "views/ProjectsRows.h"

#include <QList>
#include <QWidget>

namespace kd {

class DashedFrame;
class Model;

class ProjectsPage : public QWidget {
    Q_OBJECT
public:
    explicit ProjectsPage(Model &m, QWidget *parent = nullptr);

    // A drag that carries URLs hovers over the page.
    bool over() const { return over_; }
    ProjectsRows::State state() const { return state_; }
    // The view under the page's state, made afresh whenever what it shows changes.
    QWidget *body() const { return body_.widget(); }
    // The dashed outlines that light up while a drag hovers.
    QList<DashedFrame *> frames() const;

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    struct Plan {
        ProjectsRows::State state = ProjectsRows::State::nothing;
        std::optional<ProjectsRows::BlockedPlan> blocked;
        std::vector<RowPlan> projects;
        std::vector<RowPlan> recents;
        QString caption;
        bool operator==(const Plan &) const = default;
        // The same parts and rows, whatever the rows say.
        bool sameFrame(const Plan &o) const;
        // Its rows in the order the body shows them.
        std::vector<const RowPlan *> rows() const;
    };
    Plan plan() const;
    void redraw();
    QWidget *make(const Plan &plan, std::vector<PlanRow *> &rows);
    void run(const PageAction &action);
    void setOver(bool on);

    Model &m_;
    bool over_ = false;
    ProjectsRows::State state_ = ProjectsRows::State::nothing;
    std::optional<Plan> shown_;
    PageBody body_;
};

}  // namespace kd
