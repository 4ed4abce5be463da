#include "views/MenuIcon.h"

#include "views/AssetCatalog.h"
#include "views/Ink.h"

#include <QPainter>

#include <cmath>

namespace kd {

namespace {

QString txt(const char *utf8) { return QString::fromUtf8(utf8); }

// The drawing's coordinates have their origin at the bottom left, as the menu bar's
// images do; this turns a rectangle of them into the painter's top-left ones.
QRectF up(qreal x, qreal y, qreal w, qreal h) { return {x, MenuIcon::size.height() - y - h, w, h}; }
QPointF up(qreal x, qreal y) { return {x, MenuIcon::size.height() - y}; }

}  // namespace

QImage MenuIcon::draw(IconState state, qreal dpr, std::optional<QColor> ink) {
    const QSize px(int(std::lround(size.width() * dpr)), int(std::lround(size.height() * dpr)));
    QImage image(px, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    if (!AssetCatalog::has(txt("tavelo.micro"))) return image;

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const std::optional<QColor> dotColour = dot(state);
    const bool dim = state == IconState::starting || state == IconState::off;
    // With a dot the image is drawn as it will show, in the label colour of the dark bar;
    // without one it is a black template the bar tints.
    const QColor tint = ink ? *ink : dotColour ? Ink::ink() : QColor(Qt::black);
    p.setOpacity(dim ? 0.45 : 1.0);
    AssetCatalog::draw(p, txt("tavelo.micro"), up(1, 3, 18, 11.5), tint);
    p.setOpacity(1.0);

    if (state == IconState::off) {
        p.setPen(QPen(ink ? *ink : QColor(Qt::black), 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(up(1, 2), up(19, 16));
    }
    if (dotColour) {
        p.setPen(Qt::NoPen);
        p.setBrush(*dotColour);
        p.drawEllipse(up(16.5, 0.5, 7, 7));
    }
    p.end();
    return image;
}

bool MenuIcon::isTemplate(IconState state) { return !dot(state).has_value(); }

QString MenuIcon::label(IconState state) {
    QString word;
    switch (state) {
    case IconState::idle: word = txt("在線"); break;
    case IconState::working: word = txt("有人在做事"); break;
    case IconState::phoneUsing: word = txt("手機正在用"); break;
    case IconState::need: word = txt("缺一步"); break;
    case IconState::starting: word = txt("正在啟動"); break;
    case IconState::off: word = txt("沒有在跑"); break;
    }
    return txt("tavelo，") + word;
}

}  // namespace kd
