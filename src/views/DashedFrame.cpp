#include "views/DashedFrame.h"

#include "views/Ink.h"

#include <QPainter>
#include <QVBoxLayout>

namespace kd {

namespace {
constexpr qreal kLine = 1.6;
}

DashedFrame::DashedFrame(qreal radius, QWidget *inside, QWidget *parent) : QWidget(parent), radius_(radius) {
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    if (inside) l->addWidget(inside);
}

void DashedFrame::setLit(bool on) {
    if (lit_ == on) return;
    lit_ = on;
    update();
}

QColor DashedFrame::strokeColour() const { return lit_ ? Ink::mint() : Ink::white(0.2); }

void DashedFrame::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(strokeColour(), kLine);
    // A pen's dash pattern counts in line widths.
    pen.setDashPattern({5 / kLine, 4 / kLine});
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF inner = QRectF(rect()).adjusted(kLine / 2, kLine / 2, -kLine / 2, -kLine / 2);
    p.drawRoundedRect(inner, radius_ - kLine / 2, radius_ - kLine / 2);
}

}  // namespace kd
