#include "views/LightSpin.h"

#include "views/Motion.h"

#include <QPainter>
#include <QVariantAnimation>

namespace kd {

LightSpin::LightSpin(QWidget *parent) : QWidget(parent), turn_(new QVariantAnimation(this)) {
    setFixedSize(side, side);
    setAccessibleName(QString::fromUtf8("等一下"));
    turn_->setStartValue(0);
    turn_->setEndValue(spokes);
    turn_->setDuration(1000);
    turn_->setLoopCount(-1);
    connect(turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        const int head = v.toInt() % spokes;
        if (head == head_) return;
        head_ = head;
        update();
    });
    connect(&Motion::shared(), &Motion::reducedChanged, this, &LightSpin::follow);
}

bool LightSpin::isTurning() const { return turn_->state() == QAbstractAnimation::Running; }

void LightSpin::follow() {
    if (isVisible() && !Motion::shared().reduced()) turn_->start();
    else turn_->stop();
}

void LightSpin::showEvent(QShowEvent *) { follow(); }

void LightSpin::hideEvent(QHideEvent *) { turn_->stop(); }

void LightSpin::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(QRectF(rect()).center());
    for (int i = 0; i < spokes; ++i) {
        // Spokes behind the head fade towards a faint grey.
        const int behind = (head_ - i + spokes) % spokes;
        const qreal alpha = 0.85 - 0.6 * behind / (spokes - 1);
        p.setPen(QPen(QColor::fromRgbF(0.2f, 0.2f, 0.22f, float(alpha)), 1.5, Qt::SolidLine, Qt::RoundCap));
        p.save();
        p.rotate(360.0 * i / spokes);
        p.drawLine(QPointF(0, -3.6), QPointF(0, -7));
        p.restore();
    }
}

}  // namespace kd
