#pragma once
// A square QR code of a text: encoded by libqrencode at the lowest error correction,
// made as an image of one pixel per module, and drawn scaled to fit without smoothing so
// that every module stays a sharp square. Decoration for assistive technology, named
// "配對碼".

#include <QImage>
#include <QString>
#include <QWidget>

namespace kd {

class QR : public QWidget {
    Q_OBJECT
public:
    explicit QR(QString text = {}, QWidget *parent = nullptr);

    const QString &text() const { return text_; }
    void setText(const QString &text);
    // How opaque the code is drawn.
    qreal opacity() const { return opacity_; }
    void setOpacity(qreal opacity);

    // The code of `text`'s UTF-8 bytes: black modules on white, one pixel per module, no
    // quiet zone; null when no code can be made (an empty or too long text).
    static QImage image(const QString &text);
    // Where the code is drawn: the largest square of whole device pixels per module that
    // fits, centred.
    QRectF codeRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRectF rectFor(int modules) const;

    QString text_;
    qreal opacity_ = 1;
};

}  // namespace kd
