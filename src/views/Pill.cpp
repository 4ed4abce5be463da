#include "views/Pill.h"

#include "views/Ink.h"
#include "views/KitAccessible.h"
#include "views/KitFont.h"

#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kd {

namespace {
constexpr int kLeadingGap = 8;
QPainterPath capsule(const QRectF &r) {
    QPainterPath p;
    p.addRoundedRect(r, r.height() / 2, r.height() / 2);
    return p;
}
}  // namespace

Pill::Pill(const QString &text, bool main, bool large, QWidget *parent)
    : FocusRinged(parent), main_(main), large_(large) {
    KitAccessible::install();
    setText(text);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    connect(this, &QAbstractButton::pressed, this, &Pill::followOpacity);
    connect(this, &QAbstractButton::released, this, &Pill::followOpacity);
    setFixedHeight(height_());
}

void Pill::setText(const QString &text) {
    QAbstractButton::setText(text);
    // QAbstractButton makes a mnemonic shortcut of "&x"; a pill's text comes from outside.
    setShortcut(QKeySequence());
    setAccessibleName(text);
    updateGeometry();
    update();
}

void Pill::setMain(bool on) {
    if (main_ == on) return;
    main_ = on;
    update();
}

void Pill::setLarge(bool on) {
    if (large_ == on) return;
    large_ = on;
    setFixedHeight(height_());
    updateGeometry();
    relayout();
    update();
}

void Pill::setLeading(QWidget *view) {
    if (leading_) leading_->deleteLater();
    leading_ = view;
    leadingFade_ = nullptr;
    if (view) {
        view->setParent(this);
        view->setAttribute(Qt::WA_TransparentForMouseEvents);
        leadingFade_ = new QGraphicsOpacityEffect(view);
        view->setGraphicsEffect(leadingFade_);
        view->show();
        followOpacity();
    }
    updateGeometry();
    relayout();
}

qreal Pill::opacity() const {
    if (isDown()) return 0.7;
    return isEnabled() ? 1.0 : 0.45;
}

qreal Pill::groundOpacity() const {
    if (main_) return over_ ? 1.0 : 0.955;
    return over_ ? 0.19 : 0.12;
}

QColor Pill::labelColour() const { return main_ ? QColor(12, 12, 14) : QColor(Qt::white); }

QFont Pill::labelFont() const { return KitFont::system(large_ ? 14 : 13, QFont::DemiBold); }

QSize Pill::sizeHint() const {
    const QFontMetricsF fm(labelFont());
    qreal w = 2 * padding() + fm.horizontalAdvance(text());
    if (leading_) w += leading_->sizeHint().width() + (text().isEmpty() ? 0 : kLeadingGap);
    return {int(std::ceil(w)), height_()};
}

void Pill::relayout() {
    if (!leading_) return;
    const QFontMetricsF fm(labelFont());
    const QSize ls = leading_->sizeHint();
    const qreal content = ls.width() + (text().isEmpty() ? 0 : kLeadingGap + fm.horizontalAdvance(text()));
    const qreal x = (width() - content) / 2;
    leading_->setGeometry(int(std::round(x)), (height() - ls.height()) / 2, ls.width(), ls.height());
}

void Pill::followOpacity() {
    if (leadingFade_) leadingFade_->setOpacity(opacity());
    update();
}

void Pill::setOver(bool on) {
    if (over_ == on) return;
    over_ = on;
    update();
}

void Pill::paintEvent(QPaintEvent *) {
    QPainter out(this);
    const qreal fade = opacity();
    if (fade >= 1) {
        draw(out);
        return;
    }
    // The pill fades as one piece: drawn whole into a layer, then laid down at its opacity.
    // The device actually painted (a window's backing store, or an image the pill is rendered into).
    const QPaintDevice *device = out.paintEngine() ? out.paintEngine()->paintDevice() : nullptr;
    const qreal dpr = device ? device->devicePixelRatioF() : devicePixelRatioF();
    QImage layer(size() * dpr, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        draw(p);
    }
    out.setOpacity(fade);
    out.drawImage(QPointF(0, 0), layer);
}

void Pill::draw(QPainter &p) const {
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    p.fillPath(capsule(r), QColor::fromRgbF(1, 1, 1, float(groundOpacity())));
    if (ring()) {
        p.setPen(ringPen());
        p.drawPath(capsule(r.adjusted(0.75, 0.75, -0.75, -0.75)));
    }
    p.setPen(labelColour());
    p.setFont(labelFont());
    QRectF textBox = r;
    if (leading_) textBox.setLeft(leading_->geometry().right() + 1 + kLeadingGap);
    p.drawText(textBox, (leading_ ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

bool Pill::hitButton(const QPoint &pos) const { return capsule(QRectF(rect())).contains(QPointF(pos) + QPointF(0.5, 0.5)); }

void Pill::enterEvent(QEnterEvent *event) {
    setOver(true);
    QAbstractButton::enterEvent(event);
}

void Pill::leaveEvent(QEvent *event) {
    setOver(false);
    QAbstractButton::leaveEvent(event);
}

void Pill::changeEvent(QEvent *event) {
    if (event->type() == QEvent::EnabledChange) followOpacity();
    if (event->type() == QEvent::FontChange) updateGeometry();
    QAbstractButton::changeEvent(event);
}

void Pill::resizeEvent(QResizeEvent *event) {
    QAbstractButton::resizeEvent(event);
    relayout();
}

}  // namespace kd
