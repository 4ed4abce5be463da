#pragma once
// What simulated applications do beyond typing, on a key or on the press of a control: a
// hot key that opens a launcher window, Return that submits a window's text field, Escape
// that closes a window. Keys are bound by bundle identifier, so an application that is not
// running yet reacts once it has started.

#include <QString>
#include <QtGlobal>

#include <optional>

namespace kd {
struct SyntheticEvent;
}

namespace kd::sim {

class SimWorld;

enum class SimReactionKind {
    open,    // shows the window (built anew when it was closed), brings its application to
             // the front and focuses the window's first text field
    submit,  // takes the text of the window's text field and closes the window
    close,   // closes the window when it is open; noted either way, as the application stopping
};

struct SimReaction {
    SimReactionKind kind = SimReactionKind::open;
    quint32 window = 0;
    bool operator==(const SimReaction &) const = default;
};

struct SimKeyBinding {
    QString bundleId;
    quint16 keyCode = 0;
    quint64 flags = 0;    // eventflags; the four modifiers must match exactly
    bool global = false;  // a hot key, whichever application is in front; otherwise only
                          // when the key reaches this application
    SimReaction reaction;
};

// One thing an application did, in order, for tests and the demo.
struct SimReactionRecord {
    QString bundleId;
    SimReactionKind kind = SimReactionKind::open;
    quint32 window = 0;
    QString text;  // what a submit took
    bool operator==(const SimReactionRecord &) const = default;
};

class SimReactions {
public:
    SimReactions() = delete;

    // A key-down posted to `pid`, or at the HID tap when there is none (then hot keys
    // first, then the frontmost application). True when an application reacted; the key
    // then types nothing.
    static bool onKey(SimWorld &world, const SyntheticEvent &event, std::optional<qint32> pid);
    // The application of `pid` carries the reaction out.
    static void perform(SimWorld &world, qint32 pid, SimReaction reaction);
};

}  // namespace kd::sim
