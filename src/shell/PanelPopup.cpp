#include "shell/PanelPopup.h"

#include "views/Ink.h"
#include "views/PanelView.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace kd {

PanelPopup::PanelPopup(Model &m, Kind kind, std::function<void()> open, std::function<void()> quit, QWidget *parent)
    : QWidget(parent, kind == Kind::popup ? Qt::Popup | Qt::FramelessWindowHint : Qt::Window), kind_(kind) {
    setWindowTitle(QStringLiteral("tavelo"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSizeConstraint(QLayout::SetFixedSize);
    // Going to the main window from the popup closes it, as a menu closes.
    auto leave = [this, open = std::move(open)] {
        if (kind_ == Kind::popup) hide();
        if (open) open();
    };
    panel_ = new PanelView(m, std::move(leave), std::move(quit));
    l->addWidget(panel_);
}

QPoint PanelPopup::placeFor(const QSize &size, const QRect &anchor, const QRect &screen) {
    const int gap = 4;
    // Under an icon in the upper half of the screen, over one in the lower half.
    int y = anchor.center().y() < screen.center().y() ? anchor.bottom() + 1 + gap : anchor.top() - gap - size.height();
    int x = anchor.center().x() - size.width() / 2;
    x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
    y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()));
    return {x, y};
}

void PanelPopup::popUp(const QRect &anchor) {
    const QRect at = anchor.isEmpty() ? QRect(QCursor::pos(), QSize(1, 1)) : anchor;
    QScreen *screen = QGuiApplication::screenAt(at.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    adjustSize();
    if (screen) move(placeFor(size(), at, screen->availableGeometry()));
    show();
    raise();
    activateWindow();
}

void PanelPopup::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), Ink::win());
    if (kind_ == Kind::popup) {
        // A frameless popup draws its own edge against whatever lies behind it.
        p.setPen(QPen(Ink::white(0.12), 1));
        p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

void PanelPopup::keyPressEvent(QKeyEvent *event) {
    if (kind_ == Kind::popup && event->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace kd
