#include "views/QR.h"

#include <QPainter>

#include <qrencode.h>

#include <cmath>
#include <memory>

namespace kd {

QR::QR(QString text, QWidget *parent) : QWidget(parent), text_(std::move(text)) {
    setAccessibleName(QStringLiteral("配對碼"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void QR::setText(const QString &text) {
    if (text_ == text) return;
    text_ = text;
    update();
}

void QR::setOpacity(qreal opacity) {
    if (opacity_ == opacity) return;
    opacity_ = opacity;
    update();
}

QImage QR::image(const QString &text) {
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty()) return {};
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0, QR_ECLEVEL_L),
        &QRcode_free);
    if (!code || code->width <= 0) return {};
    const int n = code->width;
    QImage img(n, n, QImage::Format_Grayscale8);
    for (int y = 0; y < n; ++y) {
        uchar *line = img.scanLine(y);
        // The low bit of each module's byte is its colour: 1 dark, 0 light.
        for (int x = 0; x < n; ++x) line[x] = (code->data[y * n + x] & 1) ? 0 : 255;
    }
    return img;
}

QRectF QR::codeRect() const {
    const QImage img = image(text_);
    return img.isNull() ? QRectF() : rectFor(img.width());
}

QRectF QR::rectFor(int modules) const {
    const qreal dpr = devicePixelRatioF();
    const int devSide = int(std::floor(std::min(width(), height()) * dpr));
    // Whole device pixels per module keep every module the same size; a frame smaller
    // than one pixel a module still shows the code, unevenly.
    const int per = devSide / modules;
    const qreal side = per > 0 ? per * modules / dpr : devSide / dpr;
    return QRectF((width() - side) / 2, (height() - side) / 2, side, side);
}

void QR::paintEvent(QPaintEvent *) {
    // Made afresh on every draw: the code follows the text it is given, nothing else.
    const QImage img = image(text_);
    if (img.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.setOpacity(opacity_);
    p.drawImage(rectFor(img.width()), img);
}

}  // namespace kd
