#pragma once
// What the hub posted in the last 250 ms. X11 events carry no user data, so the input
// monitor knows the hub's own events by these records: a press or move that matches one
// (and came from an XTest device) is the hub's, anything else is the user's, another
// program's synthetic input included. Each record stands for one event and is taken by the
// first event that matches it.

#include "base/Clock.h"

#include <QPoint>
#include <QtGlobal>

#include <deque>
#include <functional>
#include <optional>

namespace kd::x11 {

class X11PostedEvents {
public:
    enum class Kind { motion, button, key };
    static constexpr qint64 keepMs = 250;

    explicit X11PostedEvents(Clock &clock) : clock_(clock) {}

    // Told of every pointer move the hub posts, as it is posted: XTest's moves to a place
    // come with no raw event, so the monitor learns of the hub's own from here.
    std::function<void(QPoint)> onMotion;

    // A pointer move to `at`, a button press (detail: the button) or a key press (detail:
    // the keycode), posted now.
    void record(Kind kind, quint32 detail, QPoint at = {});
    // Takes the oldest live record of this kind and detail (for a move: to this place, and
    // the moves before it with it); false when there is none.
    bool take(Kind kind, quint32 detail, QPoint at = {});

private:
    struct Record {
        Kind kind;
        quint32 detail;
        QPoint at;
        qint64 ms;
    };
    void expire();

    Clock &clock_;
    std::deque<Record> records_;
};

}  // namespace kd::x11
