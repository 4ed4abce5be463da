#pragma once
// Reads what another client holds on a selection, the way ICCCM asks: ConvertSelection to a
// window of our own, the owner's answer in a property, large data in increments (INCR).
// Every wait for the owner lasts at most `wait` and runs the event loop meanwhile, so the
// hub goes on serving its own windows and selections while another program thinks; an
// owner that does not answer in time fails the read.

#include "platform/x11/X11Connection.h"

#include <QByteArray>
#include <QDeadlineTimer>

#include <chrono>
#include <functional>

namespace kd::x11 {

class X11SelectionReader {
public:
    static constexpr std::chrono::milliseconds wait{500};
    // However it comes (in increments, each within `wait`), one read is over within this
    // and holds no more than `maxBytes`; beyond either, it fails as unanswered.
    static constexpr std::chrono::milliseconds wholeRead{2000};
    static constexpr qsizetype maxBytes = qsizetype(128) << 20;

    struct Result {
        enum class Status {
            ok,
            refused,     // the owner answered that it has no such data
            unanswered,  // the owner did not answer in time, or the connection broke
        };
        Status status = Status::unanswered;
        QByteArray data;
        xcb_atom_t type = XCB_ATOM_NONE;
        int format = 0;
        bool ok() const { return status == Status::ok; }
    };

    explicit X11SelectionReader(X11Connection &x);
    ~X11SelectionReader();
    X11SelectionReader(const X11SelectionReader &) = delete;
    X11SelectionReader &operator=(const X11SelectionReader &) = delete;

    // The window the owners answer to.
    xcb_window_t window() const { return window_; }
    // `target` of `selection`. A read started while another waits is refused (unanswered).
    Result read(xcb_atom_t selection, xcb_atom_t target);

private:
    // Runs the event loop until an event satisfies `seen`, at most `wait` and never past
    // `whole`.
    bool waitFor(const std::function<bool(const xcb_generic_event_t &)> &seen,
                 QDeadlineTimer whole = QDeadlineTimer(QDeadlineTimer::Forever));
    Result readProperty(bool incremental, QDeadlineTimer whole);

    X11Connection &x_;
    xcb_window_t window_ = 0;
    xcb_atom_t property_ = XCB_ATOM_NONE;
    bool busy_ = false;
};

}  // namespace kd::x11
