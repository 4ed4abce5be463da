#include "views/RowPlan.h"

#include "views/AssetCatalog.h"
#include "views/Chevron.h"
#include "views/Ink.h"
#include "views/Pill.h"
#include "views/Row.h"
#include "views/Spin.h"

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

}  // namespace

Row *RowPlan::build(const std::function<void(const PageAction &)> &run) const {
    QWidget *right = nullptr;
    if (githubMark || status || button || spinner || chevron) {
        right = new QWidget;
        auto *l = new QHBoxLayout(right);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(8);
        if (githubMark) l->addWidget(new GitHubMark, 0, Qt::AlignVCenter);
        if (status) {
            auto *st = new Status(status->text, status->tone);
            if (status->width > 0) st->setFixedWidth(status->width);
            l->addWidget(st, 0, Qt::AlignVCenter);
        }
        if (button) {
            auto *pill = new Pill(button->text, button->main);
            QObject::connect(pill, &QAbstractButton::clicked, pill, [run, a = button->action] { run(a); });
            l->addWidget(pill, 0, Qt::AlignVCenter);
        }
        if (spinner) l->addWidget(new Spin(*spinner), 0, Qt::AlignVCenter);
        if (chevron) l->addWidget(new Chevron, 0, Qt::AlignVCenter);
    }
    std::function<void()> click;
    if (action) click = [run, a = *action] { run(a); };
    auto *row = new Row(new Tile(mark, tint, 32), title, sub, right, std::move(click));
    row->setObjectName(id);
    return row;
}

}  // namespace kd
