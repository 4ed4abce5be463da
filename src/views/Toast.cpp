#include "views/Toast.h"

#include "views/Ink.h"
#include "views/KitFont.h"
#include "views/Label.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace kd {

Toast::Toast(QWidget *parent)
    : QWidget(parent), label_(new Label(QString(), KitFont::system(13.5), Ink::ink(), Label::Lines::wrap)) {
    label_->setMaxLines(2);
    label_->setAlignment(Qt::AlignHCenter);
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(18, 8, 18, 8);
    l->addWidget(label_);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, qRound(0.4 * 255)));
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 6);
    setGraphicsEffect(shadow);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

void Toast::setText(const QString &text) {
    label_->setText(text);
    setAccessibleName(text);
    setVisible(!text.isEmpty());
    if (!text.isEmpty()) {
        place();
        raise();
    }
}

QString Toast::text() const { return label_->text(); }

void Toast::place() {
    QWidget *host = parentWidget();
    if (!host) return;
    const int room = std::max(0, host->width() - 60);
    label_->setMaximumWidth(std::max(0, room - 36));
    const QSize natural = sizeHint();
    const int w = std::min(natural.width(), room);
    const int h = heightForWidth(w) > 0 ? heightForWidth(w) : natural.height();
    setGeometry((host->width() - w) / 2, host->height() - 20 - h, w, h);
}

void Toast::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QRectF r = QRectF(rect());
    const qreal radius = std::min(r.height(), r.width()) / 2;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, ground());
}

}  // namespace kd
