#include "views/Spin.h"

#include "views/Ink.h"
#include "views/KitAccessible.h"
#include "views/Motion.h"

#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace kd {

Spin::Spin(qreal size, Ground ground, QWidget *parent)
    : QWidget(parent), size_(size), ground_(ground), turn_(new QVariantAnimation(this)) {
    KitAccessible::install();
    const int side = int(std::ceil(size_));
    setFixedSize(side, side);
    setAccessibleName(QStringLiteral("等一下"));
    turn_->setStartValue(0.0);
    turn_->setEndValue(360.0);
    turn_->setDuration(1000);
    turn_->setLoopCount(-1);
    turn_->setEasingCurve(QEasingCurve::Linear);
    connect(turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        angle_ = v.toReal();
        update();
    });
    connect(&Motion::shared(), &Motion::reducedChanged, this, &Spin::follow);
}

bool Spin::isTurning() const { return turn_->state() == QAbstractAnimation::Running; }

QSize Spin::sizeHint() const {
    const int side = int(std::ceil(size_));
    return {side, side};
}

void Spin::follow() {
    // Turn while shown, unless the user wants less motion; stopped, it rests at 0.
    const bool turn = go_ && shown_ && !Motion::shared().reduced();
    if (turn && !isTurning()) {
        turn_->start();
    } else if (!turn && isTurning()) {
        turn_->stop();
    }
    if (!turn) angle_ = 0;
    update();
}

void Spin::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    go_ = true;
    shown_ = true;
    follow();
}

void Spin::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    shown_ = false;
    follow();
}

void Spin::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal line = 2;
    const QRectF circle = QRectF(0, 0, size_, size_).adjusted(line / 2, line / 2, -line / 2, -line / 2);
    p.translate(size_ / 2, size_ / 2);
    p.rotate(angle_);
    p.translate(-size_ / 2, -size_ / 2);

    const QColor ink = ground_ == Ground::dark ? QColor(Qt::white) : QColor(12, 12, 14);
    QColor faint = ink;
    faint.setAlphaF(0.16f);
    QPen ring(faint, line, Qt::SolidLine, Qt::FlatCap);
    p.setPen(ring);
    p.drawEllipse(circle);
    // The arc: the first 0.28 of the circle, clockwise from three o'clock.
    QPen arc(ink, line, Qt::SolidLine, Qt::RoundCap);
    p.setPen(arc);
    p.drawArc(circle, 0, -int(std::lround(0.28 * 360 * 16)));
}

}  // namespace kd
