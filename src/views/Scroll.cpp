#include "views/Scroll.h"

#include <QScrollBar>
#include <QVBoxLayout>

namespace kd {

Scroll::Scroll(QWidget *parent) : QScrollArea(parent), column_(new QWidget), stack_(new QVBoxLayout(column_)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    column_->setAutoFillBackground(false);
    stack_->setContentsMargins(26, 2, 26, 24);
    stack_->setSpacing(0);
    stack_->addStretch(1);
    setWidget(column_);
}

void Scroll::add(QWidget *view) { stack_->insertWidget(stack_->count() - 1, view); }

void Scroll::addSpacing(int points) { stack_->insertSpacing(stack_->count() - 1, points); }

}  // namespace kd
