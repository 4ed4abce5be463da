#pragma once
// A kit control that shows a mint ring while the keyboard has brought focus to it: Tab or
// Backtab shows the ring; a click, or the focus a window hands out on opening, does not.
// The control draws the ring itself, in its own shape, whenever ring() holds.

#include "views/Ink.h"

#include <QFocusEvent>
#include <QPen>

namespace kd {

template <class Base>
class FocusRinged : public Base {
public:
    using Base::Base;

    bool ring() const { return ring_; }

protected:
    // The ring's line; drawn half its width inside the edge, it stays within the control.
    static QPen ringPen() { return QPen(Ink::mint(), 1.5); }

    void focusInEvent(QFocusEvent *event) override {
        ring_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
        Base::focusInEvent(event);
        this->update();
    }
    void focusOutEvent(QFocusEvent *event) override {
        ring_ = false;
        Base::focusOutEvent(event);
        this->update();
    }

private:
    bool ring_ = false;
};

}  // namespace kd
