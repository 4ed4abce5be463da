/*
 * Lays out a list row and lets action_ decide whether it is a button or plain content. setAction()
 * makes the switch, setting focus policy and hover tracking, and the paint, mouse and key handlers
 * check action_ before they respond. A left press and release ending inside the row, or Space,
 * Return or Enter, leads to activate().
 */
#include "views/Row.h"

#include "views/Group_.h"
#include "views/Ink.h"
#include "views/KitAccessible.h"
#include "views/KitFont.h"
#include "views/Label.h"
#include "views/Retire.h"
#include "views/Tile.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace kd {

Row::Row(Tile *tile, const QString &title, const QString &sub, QWidget *right, std::function<void()> action,
         QWidget *parent)
    : FocusRinged(parent),
      layout_(new QHBoxLayout(this)),
      tile_(tile),
      title_(new Label(title, KitFont::system(14.5, QFont::DemiBold), Ink::ink(), Label::Lines::one)),
      sub_(new Label(sub, KitFont::system(12.5), Ink::sec(), Label::Lines::middle)),
      right_(right),
      action_(std::move(action)) {
    KitAccessible::install();
    layout_->setContentsMargins(14, 9, 14, 9);
    layout_->setSpacing(12);
    if (tile_) layout_->addWidget(tile_, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(1);
    texts->addWidget(title_);
    texts->addWidget(sub_);
    layout_->addLayout(texts, 1);
    if (right_) layout_->addWidget(right_, 0, Qt::AlignVCenter);
    setMinimumHeight(58);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Run through setAction() so that the focus policy and hover attribute match the first action
    // too.
    setAction(std::move(action_));
}

void Row::setRight(QWidget *right) {
    // Without this check, passing the current view again would retire it and then put it back, due
    // for deletion.
    if (right == right_) return;
    if (right_) {
        layout_->removeWidget(right_);
        retire(right_);
    }
    right_ = right;
    if (right_) layout_->addWidget(right_, 0, Qt::AlignVCenter);
}

void Row::setAction(std::function<void()> action) {
    action_ = std::move(action);
    setFocusPolicy(action_ ? Qt::TabFocus : Qt::NoFocus);
    setAttribute(Qt::WA_Hover, bool(action_));
    // A press under way is forgotten; otherwise an action set before the button comes up would run
    // on that release. The highlight goes too, as over_ may be true only with an action.
    if (!action_) {
        pressed_ = false;
        setOver(false);
    }
    update();
}

QString Row::title() const { return title_->text(); }
void Row::setTitle(const QString &title) { title_->setText(title); }
QString Row::sub() const { return sub_->text(); }
void Row::setSub(const QString &sub) { sub_->setText(sub); }

void Row::activate() {
    // The action may rebuild the view that holds this row, so it runs from a copy.
    if (auto action = action_) action();
}

void Row::setOver(bool on) {
    if (over_ == on) return;
    over_ = on;
    update();
}

// Draws just the highlight and the ring, since the tile and texts are child widgets.
void Row::paintEvent(QPaintEvent *) {
    if (!action_ || (!over_ && !ring())) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inside a group the highlight keeps to the group's rounded corners.
    if (auto *g = qobject_cast<Group_ *>(parentWidget())) p.setClipPath(g->shapeFor(this));
    if (over_) p.fillRect(rect(), Ink::white(0.04));
    if (ring()) {
        p.setPen(ringPen());
        p.drawRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
    }
}

void Row::enterEvent(QEnterEvent *event) {
    if (action_) setOver(true);
    QWidget::enterEvent(event);
}

void Row::leaveEvent(QEvent *event) {
    setOver(false);
    QWidget::leaveEvent(event);
}

void Row::mousePressEvent(QMouseEvent *event) {
    if (!action_ || event->button() != Qt::LeftButton) {
        // An ignored press passes on to the parent widget.
        event->ignore();
        return;
    }
    pressed_ = true;
    event->accept();
}

void Row::mouseReleaseEvent(QMouseEvent *event) {
    // A release counts only after a press this row accepted.
    if (!action_ || event->button() != Qt::LeftButton || !pressed_) {
        event->ignore();
        return;
    }
    // The press and the event are settled before activate(), because the action may replace the
    // view holding this row. Releasing outside the row cancels the click.
    pressed_ = false;
    event->accept();
    if (rect().contains(event->position().toPoint())) activate();
}

void Row::keyPressEvent(QKeyEvent *event) {
    if (action_ && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        activate();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace kd
