#pragma once
// What the hub posted in the last 250 ms. X11 events carry no user data, so the input
// monitor knows the hub's own presses by these records: a press that matches one (and came
// from an XTest device) is the hub's, anything else is the user's, another program's
// synthetic input included. Each record stands for one press and is taken by the first
// event that matches it. The hub's pointer moves are not kept: they are told as they are
// posted.

#include "base/Clock.h"

#include <QPoint>
#include <QtGlobal>

#include <deque>
#include <functional>
#include <optional>

namespace kd::x11 {

class X11PostedEvents {
public:
    enum class Kind { button, key };
    static constexpr qint64 keepMs = 250;

    explicit X11PostedEvents(Clock &clock) : clock_(clock) {}

    // Told of every pointer move the hub posts, as it is posted: XTest's moves to a place
    // come with no raw event, so the monitor learns of the hub's own from here.
    std::function<void(QPoint)> onMotion;

    // A pointer move to `at`, posted now: told to onMotion.
    void recordMotion(QPoint at);
    // A button press (detail: the button) or a key press (detail: the keycode), posted now.
    void record(Kind kind, quint32 detail);
    // Takes the oldest live record of this kind and detail; false when there is none.
    bool take(Kind kind, quint32 detail);

private:
    struct Record {
        Kind kind;
        quint32 detail;
        qint64 ms;
    };
    void expire();

    Clock &clock_;
    std::deque<Record> records_;
};

}  // namespace kd::x11
