#include "views/Ground.h"

#include <QPainter>
#include <QPainterPath>

namespace kd {

Ground::Ground(const QColor &colour, qreal radius, QWidget *parent) : QWidget(parent), colour_(colour), radius_(radius) {}

void Ground::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius_, radius_);
    p.fillPath(path, colour_);
}

}  // namespace kd
