#include "views/Scroll.h"

#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace kd {

Scroll::Scroll(QWidget *content, QWidget *parent)
    : QScrollArea(parent), column_(new QWidget), stack_(new QVBoxLayout(column_)) {
    stack_->setContentsMargins(26, 2, 26, 24);
    stack_->setSpacing(0);
    stack_->addStretch(1);
    quiet(*this, column_);
    if (content) add(content);
}

void Scroll::quiet(QScrollArea &area, QWidget *content) {
    area.setFrameShape(QFrame::NoFrame);
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.setWidgetResizable(true);
    area.setAutoFillBackground(false);
    area.viewport()->setAutoFillBackground(false);
    area.setWidget(content);
    // After setWidget(), which turns the content's own fill on.
    content->setAutoFillBackground(false);
}

void Scroll::faint(QScrollBar &bar, int inset) {
    bar.setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: %1px; margin: %2px 0 %2px 0; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 72); border-radius: 3px; min-height: 20px;"
        " margin: 0 1px 0 0; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; background: none; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
                          .arg(indicatorWidth)
                          .arg(inset));
}

void Scroll::indicate(QScrollArea &area, int inset) {
    QScrollBar *bar = area.verticalScrollBar();
    faint(*bar, inset);
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QLayout *layout = area.widget() ? area.widget()->layout() : nullptr;
    if (!layout) return;
    const QMargins base = layout->contentsMargins();
    // The bar shows exactly while there is something to scroll to.
    QObject::connect(bar, &QScrollBar::rangeChanged, area.widget(), [layout, base](int, int max) {
        QMargins m = base;
        if (max > 0) m.setRight(std::max(0, base.right() - indicatorWidth));
        if (layout->contentsMargins() != m) layout->setContentsMargins(m);
    });
}

void Scroll::add(QWidget *view) {
    // Aligned to the top, a view gets the height its width calls for even when its size
    // policy would hold it to its one-line size hint; one narrower than the column sits
    // in its middle.
    const Qt::Alignment across = view->maximumWidth() < QWIDGETSIZE_MAX ? Qt::AlignHCenter : Qt::Alignment();
    stack_->insertWidget(stack_->count() - 1, view, 0, Qt::AlignTop | across);
}

void Scroll::addSpacing(int points) { stack_->insertSpacing(stack_->count() - 1, points); }

}  // namespace kd
