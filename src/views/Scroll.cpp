#include "views/Scroll.h"

#include <QScrollBar>
#include <QVBoxLayout>

namespace kd {

Scroll::Scroll(QWidget *content, QWidget *parent) : QScrollArea(parent), content_(content) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    // The page's own ground shows through.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);

    auto *inner = new QWidget;
    inner->setAutoFillBackground(false);
    column_ = new QVBoxLayout(inner);
    column_->setContentsMargins(26, 2, 26, 24);
    column_->setSpacing(0);
    // Content as wide as the column, from the top; narrower content sits in the middle.
    if (content_) column_->addWidget(content_, 0, content_->maximumWidth() < QWIDGETSIZE_MAX ? Qt::AlignHCenter : Qt::Alignment());
    column_->addStretch(1);
    setWidget(inner);
}

}  // namespace kd
