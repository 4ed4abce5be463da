#pragma once
// A kit control that shows a mint ring while the keyboard has brought focus to it: Tab or
// Backtab shows the ring; a click, or the focus a window hands out on opening, does not.
// The control draws the ring itself, in its own shape, whenever ring() holds.

#include "views/Ink.h"

#include <QFocusEvent>
#include <QPen>
#include <QWidget>

namespace kd {

// The ring's state, readable without knowing which kit control holds it: a view that
// makes a control afresh under the focus hands the focus on as it was.
class Ringed {
public:
    virtual bool ring() const = 0;

protected:
    ~Ringed() = default;
};

// Whether `w` is a kit control showing its ring.
inline bool showsRing(const QWidget *w) {
    const auto *r = dynamic_cast<const Ringed *>(w);
    return r && r->ring();
}

template <class Base>
class FocusRinged : public Base, public Ringed {
public:
    using Base::Base;

    bool ring() const override { return ring_; }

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
