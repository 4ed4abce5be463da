#include "views/Group_.h"

#include "views/Ink.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace kd {

Group_::Group_(qreal inset, const QColor &fill, QWidget *parent)
    : QWidget(parent), inset_(inset), fill_(fill), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    // As tall as its rows at its width: a fixed vertical policy would hold the group to
    // the height its rows want when widest, and cut a wrapping row to one line; so it may
    // grow, and its maximum follows its rows (fitHeight()).
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void Group_::fitHeight() {
    const int h = hasHeightForWidth() ? heightForWidth(width()) : layout_->sizeHint().height();
    if (h > 0 && maximumHeight() != h) setMaximumHeight(h);
}

void Group_::add(QWidget *row) {
    layout_->addWidget(row);
    update();
}

void Group_::clear() {
    for (QWidget *w : rows()) {
        layout_->removeWidget(w);
        delete w;
    }
    update();
}

QList<QWidget *> Group_::rows() const {
    QList<QWidget *> out;
    for (int i = 0; i < layout_->count(); ++i)
        if (QWidget *w = layout_->itemAt(i)->widget()) out << w;
    return out;
}

QList<QWidget *> Group_::shownRows() const {
    QList<QWidget *> out;
    for (QWidget *w : rows())
        if (!w->isHidden()) out << w;
    return out;
}

QList<int> Group_::dividerYs() const {
    QList<int> ys;
    const QList<QWidget *> shown = shownRows();
    for (qsizetype i = 1; i < shown.size(); ++i) ys << shown[i]->geometry().top();
    return ys;
}

QPainterPath Group_::shapeFor(const QWidget *child) const {
    QPainterPath p;
    p.addRoundedRect(QRectF(rect()), radius, radius);
    return p.translated(-QPointF(child->mapTo(this, QPoint(0, 0))));
}

void Group_::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(shapeFor(this), fill_);
    for (int y : dividerYs()) p.fillRect(QRectF(inset_, y, width() - inset_, 1), Ink::line());
}

bool Group_::event(QEvent *event) {
    // Rows shown, hidden or moved move the dividers; rows changed or a new width change
    // the height the rows need.
    if (event->type() == QEvent::LayoutRequest) update();
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize) fitHeight();
    return handled;
}

}  // namespace kd
