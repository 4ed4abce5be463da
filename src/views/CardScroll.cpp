#include "views/CardScroll.h"

#include "views/Scroll.h"
#include "views/SheetHost.h"

#include <QEvent>

namespace kd {

CardScroll::CardScroll(QWidget *content, int width, QWidget *parent) : QScrollArea(parent), width_(width) {
    Scroll::quiet(*this, content);
    // The indicator keeps clear of the card's rounded corners.
    Scroll::indicate(*this, int(SheetHost::cornerRadius));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Tab goes to the card's controls, never to the scroller around them.
    setFocusPolicy(Qt::NoFocus);
    content->installEventFilter(this);
}

QSize CardScroll::sizeHint() const {
    const QWidget *content = widget();
    if (!content) return {width_, 0};
    // The indicator's width comes out of the content's margin, so its height at the card's
    // width holds with or without it.
    const int h = content->hasHeightForWidth() ? content->heightForWidth(width_) : content->sizeHint().height();
    return {width_, h};
}

QSize CardScroll::minimumSizeHint() const { return {width_, 0}; }

bool CardScroll::eventFilter(QObject *watched, QEvent *event) {
    // The content grew or shrank (a message opened, a card drawn afresh): so does the
    // height this part asks for.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::eventFilter(watched, event);
}

}  // namespace kd
