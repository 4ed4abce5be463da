#include "views/PlanRow.h"

#include "views/AssetCatalog.h"
#include "views/Chevron.h"
#include "views/Ink.h"
#include "views/Pill.h"
#include "views/Spin.h"
#include "views/Status.h"
#include "views/Tile.h"

#include <QHBoxLayout>
#include <QPainter>

namespace kd {

namespace {

// The GitHub mark beside a project whose repository the service recognised.
class GitHubMark : public QWidget {
public:
    GitHubMark() {
        setFixedSize(17, 17);
        setToolTip(QStringLiteral("GitHub 已認出"));
        setAccessibleName(toolTip());
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        AssetCatalog::draw(p, QStringLiteral("agent.github"), QRectF(rect()), Ink::sec());
    }
};

// The pieces of a trailing part, apart from their texts, tones and actions.
bool samePieces(const RowPlan &a, const RowPlan &b) {
    return a.githubMark == b.githubMark && a.status.has_value() == b.status.has_value() &&
           (!a.status || a.status->width == b.status->width) && a.button.has_value() == b.button.has_value() &&
           a.spinner == b.spinner && a.chevron == b.chevron;
}

}  // namespace

PlanRow::PlanRow(RowPlan plan, std::function<void(const PageAction &)> run, QWidget *parent)
    : Row(new Tile(plan.mark, plan.tint, 32), plan.title, plan.sub, nullptr, {}, parent),
      plan_(std::move(plan)),
      run_(std::move(run)) {
    setObjectName(plan_.id);
    setRight(makeRight());
    if (plan_.action) setAction([this] { perform(plan_.action); });
}

void PlanRow::perform(const std::optional<PageAction> &action) const {
    if (!action) return;
    // The action may bring the next plan to this very row: run it from copies.
    const PageAction a = *action;
    const auto go = run_;
    go(a);
}

QWidget *PlanRow::makeRight() {
    status_ = nullptr;
    button_ = nullptr;
    if (!plan_.githubMark && !plan_.status && !plan_.button && !plan_.spinner && !plan_.chevron) return nullptr;
    auto *right = new QWidget;
    auto *l = new QHBoxLayout(right);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    if (plan_.githubMark) l->addWidget(new GitHubMark, 0, Qt::AlignVCenter);
    if (plan_.status) {
        status_ = new Status(plan_.status->text, plan_.status->tone);
        if (plan_.status->width > 0) status_->setFixedWidth(plan_.status->width);
        l->addWidget(status_, 0, Qt::AlignVCenter);
    }
    if (plan_.button) {
        button_ = new Pill(plan_.button->text, plan_.button->main);
        button_->setObjectName(QStringLiteral("button"));
        connect(button_, &QAbstractButton::clicked, this, [this] {
            if (plan_.button) perform(plan_.button->action);
        });
        l->addWidget(button_, 0, Qt::AlignVCenter);
    }
    if (plan_.spinner) l->addWidget(new Spin(*plan_.spinner), 0, Qt::AlignVCenter);
    if (plan_.chevron) l->addWidget(new Chevron, 0, Qt::AlignVCenter);
    return right;
}

void PlanRow::take(const RowPlan &next) {
    if (next == plan_) return;
    const bool pieces = samePieces(plan_, next);
    const bool clickable = plan_.action.has_value();
    plan_ = next;
    setObjectName(plan_.id);
    if (tile()->mark() != plan_.mark) tile()->setMark(plan_.mark);
    if (tile()->tint() != plan_.tint) tile()->setTint(plan_.tint);
    if (title() != plan_.title) setTitle(plan_.title);
    if (sub() != plan_.sub) setSub(plan_.sub);
    if (plan_.action.has_value() != clickable) {
        if (plan_.action) setAction([this] { perform(plan_.action); });
        else setAction({});
    }
    if (!pieces) {
        setRight(makeRight());
        return;
    }
    if (status_) {
        status_->setText(plan_.status->text);
        status_->setTone(plan_.status->tone);
    }
    if (button_) {
        button_->setText(plan_.button->text);
        button_->setMain(plan_.button->main);
    }
}

bool PlanRow::sameRows(const std::vector<RowPlan> &now, const std::vector<RowPlan> &next) {
    if (now.size() != next.size()) return false;
    for (size_t i = 0; i < now.size(); ++i)
        if (now[i].id != next[i].id) return false;
    return true;
}

}  // namespace kd
