/*
 * Turns the Model's snapshot into a Plan of plain values and keeps the page's body in step with
 * it. Both Model signals lead to redraw(), which gives PageBody the plan last shown, a fresh plan
 * and a builder. make() builds the widgets for the plan's state, and their clicks come back as
 * PageActions that run() performs on the Model. Drags go around the plan: they set over_, which
 * lights the dashed frames, and a drop either hands one folder to the Model or has it say that
 * files are refused.
 */
#include "views/ProjectsPage.h"

#include "core/Model.h"
#include "views/Blank.h"
#include "views/Cap.h"
#include "views/Column.h"
#include "views/DashedFrame.h"
#include "views/FocusRinged.h"
#include "views/Group_.h"
#include "views/Ink.h"
#include "views/KitFont.h"
#include "views/Label.h"
#include "views/Pill.h"
#include "views/PlanRow.h"
#include "views/Row.h"
#include "views/Scroll.h"
#include "views/Tile.h"

#include <QAbstractButton>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QVBoxLayout>

namespace kd {

namespace {

QString txt(const char *utf8) { return QString::fromUtf8(utf8); }

BigIcon *bigIcon(const char *symbol, bool tint) { return new BigIcon(new Tile(Tile::Mark::symbol(txt(symbol)), tint, 68)); }

// The add button under the list: two centred lines over the full width; the dashed
// outline around it is drawn by the frame that holds it.
class AddButton : public FocusRinged<QAbstractButton> {
public:
    AddButton() {
        setText(txt("把資料夾拖進來"));
        setAccessibleName(text());
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto *l = new QVBoxLayout(this);
        l->setContentsMargins(0, 15, 0, 15);
        l->setSpacing(1);
        for (Label *label : {new Label(text(), KitFont::system(14, QFont::DemiBold), Ink::ink()),
                             new Label(txt("或從 Finder 挑一個"), KitFont::system(13), Ink::sec())}) {
            label->setAlignment(Qt::AlignHCenter);
            // The labels cover the button, so they let mouse events through and the clicks land on
            // the button itself.
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            l->addWidget(label);
        }
    }
    // With the fixed vertical policy this height is the one the button gets: the two lines, 1
    // between them and 15 above and below.
    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    // Paints the focus ring alone, since the labels draw the text. The radius shrinks by the same
    // 0.75 as the rectangle, to 14.25, so the ring runs parallel to a 15 corner at the widget's
    // edge.
    void paintEvent(QPaintEvent *) override {
        if (!ring()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(ringPen());
        p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 15 - 0.75, 15 - 0.75);
    }
};

}  // namespace

ProjectsPage::ProjectsPage(Model &m, QWidget *parent) : QWidget(parent), m_(m), body_(this) {
    setAcceptDrops(true);
    connect(&m_, &Model::sChanged, this, &ProjectsPage::redraw);
    // The recent rows tell their age against now(), so the clock alone can change what the page
    // shows.
    connect(&m_, &Model::nowChanged, this, &ProjectsPage::redraw);
    redraw();
}

// Searched for on each call instead of stored, so no pointer outlives a body that a redraw has
// replaced.
QList<DashedFrame *> ProjectsPage::frames() const {
    return body() ? body()->findChildren<DashedFrame *>() : QList<DashedFrame *>{};
}

// The blocked texts and the caption are compared in full because make() hands back only the rows
// for later updates; a change in the others needs a new body.
bool ProjectsPage::Plan::sameFrame(const Plan &o) const {
    return state == o.state && blocked == o.blocked && caption == o.caption && PlanRow::sameRows(projects, o.projects) &&
           PlanRow::sameRows(recents, o.recents);
}

ProjectsPage::Plan ProjectsPage::plan() const {
    Plan p;
    const DeskState *s = m_.s() ? &*m_.s() : nullptr;
    p.state = ProjectsRows::state(s);
    switch (p.state) {
    case ProjectsRows::State::nothing:
    case ProjectsRows::State::empty: break;
    // state() answers blocked only when firstBlocked() finds a project, so the pointer is not null
    // here.
    case ProjectsRows::State::blocked: p.blocked = ProjectsRows::blocked(*ProjectsRows::firstBlocked(*s)); break;
    case ProjectsRows::State::list:
        for (const DeskState::Project &project : s->projects) p.projects.push_back(ProjectsRows::project(project));
        // With no projects listed, the button of each recent row is a main one, not just the first
        // row's.
        for (const DeskState::Recent &r : s->recents)
            p.recents.push_back(ProjectsRows::recent(r, s->projects.empty(), m_.now()));
        // Without recents the caption stays empty, as make() shows it only above recent rows.
        if (!s->recents.empty()) p.caption = ProjectsRows::recentCaption(!s->projects.empty());
        break;
    }
    return p;
}

// Must keep the order in which make() fills its `rows`: with two projects and one recent folder,
// index 2 is the recent one in both. The pointers lead into this Plan and hold only while it lives
// and its vectors stay unchanged.
std::vector<const RowPlan *> ProjectsPage::Plan::rows() const {
    std::vector<const RowPlan *> out;
    for (const RowPlan &r : projects) out.push_back(&r);
    for (const RowPlan &r : recents) out.push_back(&r);
    return out;
}

void ProjectsPage::redraw() {
    const bool built = body_.follow(shown_, plan(), [this](const Plan &p, std::vector<PlanRow *> &rows) {
        // Set only when a body is built. That is enough, because plans with different states never
        // count as the same frame.
        state_ = p.state;
        return make(p, rows);
    });
    // A fresh frame shows a drag still over the page.
    if (built)
        for (DashedFrame *f : frames()) f->setLit(over_);
}

// Returns a view without a parent for the caller to place. `rows` receives the row widgets in
// display order and stays untouched in the states that have none.
QWidget *ProjectsPage::make(const Plan &plan, std::vector<PlanRow *> &rows) {
    const auto runner = [this](const PageAction &a) { run(a); };
    switch (plan.state) {
    case ProjectsRows::State::nothing: return new QWidget;
    case ProjectsRows::State::blocked: {
        const ProjectsRows::BlockedPlan &b = *plan.blocked;
        auto *buttons = new QWidget;
        auto *l = column(buttons);
        l->setSpacing(8);
        auto *open = new Pill(b.open.text, true, true);
        auto *later = new Pill(b.later.text);
        // The action is copied into the handler: `b` refers into the plan, which need not live
        // until the click.
        connect(open, &QAbstractButton::clicked, this, [runner, a = b.open.action] { runner(a); });
        connect(later, &QAbstractButton::clicked, this, [runner, a = b.later.action] { runner(a); });
        l->addWidget(open, 0, Qt::AlignHCenter);
        l->addWidget(later, 0, Qt::AlignHCenter);
        return new Blank(bigIcon("folder.badge.questionmark", false), b.title, b.text, buttons);
    }
    case ProjectsRows::State::empty: {
        auto *pick = new Pill(txt("從 Finder 挑"), true, true);
        connect(pick, &QAbstractButton::clicked, this, [runner] { runner(PageAction::of(PageAction::Kind::pickFolder)); });
        auto *blank = new Blank(bigIcon("folder", true), txt("把第一個資料夾拖進來"),
                                txt("加了之後，手機上的 AI 才有地方做事。"), pick);
        auto *box = new QWidget;
        auto *l = column(box);
        l->setContentsMargins(26, 0, 26, 26);
        l->addWidget(new DashedFrame(20, blank));
        return box;
    }
    case ProjectsRows::State::list: break;
    }

    auto *scroll = new Scroll;
    if (!plan.projects.empty()) {
        auto *group = new Group_(56, Ink::row());
        // emplace_back returns the new entry, so one expression both records the row for later
        // updates and puts it in the group.
        for (const RowPlan &r : plan.projects) group->add(rows.emplace_back(r.build(runner)));
        scroll->add(group);
    }
    if (!plan.recents.empty()) {
        scroll->add(new Cap(plan.caption));
        auto *group = new Group_(56, Ink::row());
        for (const RowPlan &r : plan.recents) group->add(rows.emplace_back(r.build(runner)));
        scroll->add(group);
    }
    scroll->addSpacing(14);
    auto *add = new AddButton;
    add->setObjectName(QStringLiteral("add"));
    connect(add, &QAbstractButton::clicked, this, [runner] { runner(PageAction::of(PageAction::Kind::pickFolder)); });
    scroll->add(new DashedFrame(15, add));
    return scroll;
}

void ProjectsPage::run(const PageAction &action) { action.perform(m_); }

// The flag outlives the frames it lights, which lets redraw() light the new ones when the body
// changes in the middle of a drag.
void ProjectsPage::setOver(bool on) {
    if (over_ == on) return;
    over_ = on;
    for (DashedFrame *f : frames()) f->setLit(on);
}

// Takes any drag with URLs, plain files included. Whether a folder is among them is settled at the
// drop, where the user can be told.
void ProjectsPage::dragEnterEvent(QDragEnterEvent *event) {
    if (!event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setOver(true);
}

void ProjectsPage::dragMoveEvent(QDragMoveEvent *event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
    else event->ignore();
}

void ProjectsPage::dragLeaveEvent(QDragLeaveEvent *event) {
    setOver(false);
    event->accept();
}

void ProjectsPage::dropEvent(QDropEvent *event) {
    // A drop ends the drag without a leave event, so the frames are put out here, whether or not
    // the drop is taken.
    setOver(false);
    const std::optional<QString> folder = ProjectsRows::folderIn(event->mimeData()->urls());
    if (!folder) {
        event->ignore();
        m_.say(ProjectsRows::filesRefused());
        return;
    }
    event->acceptProposedAction();
    // One folder goes on per drop; further ones in the same drag are passed over.
    m_.consider(*folder);
}

}  // namespace kd
