#pragma once
// The hub's synthetic input on X11, through XTest from the one connection of the desktop.
// X events carry no user data, so every press and move posted is recorded for the input
// monitor instead (X11PostedEvents). What the macOS events say in fields of their own
// becomes what X clients see:
// - a click state of 2 or 3 is the second or third press within the toolkits' double-click
//   time at one spot: the presses a client has not seen yet are posted before it;
// - a pixel scroll is a run of wheel clicks (buttons 4 to 7), one per `pixelsPerWheelClick`
//   pixels, the rest carried over to the next scroll of the same window;
// - virtual key codes become keysyms through one table, and the modifier flags the Linux
//   shortcut modifiers (command and control are Control);
// - a key's Unicode string is typed character by character; a character the keyboard lacks
//   is bound for the moment to a spare keycode, as xdotool does, and the keyboard mapping
//   is put back once no key of the moment has been used for `unbindAfterMs`.
// A client reads a changed keyboard mapping only when it gets to the change, so a keycode
// pressed for one keysym is bound to another (or put back) only once the client with the
// active window has handled the press: it has answered a _NET_WM_PING sent after it, or,
// a client that does not answer pings, `unbindAfterMs` have passed. Those waits run the
// event loop and last at most `confirmWaitMs`; a batch that would have to wait longer is
// not posted.
// Every batch is flushed and synced with the server before `post` answers.

#include "base/Clock.h"
#include "platform/SyntheticEvents.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Keys.h"
#include "platform/x11/X11PostedEvents.h"

#include <QObject>
#include <QPoint>
#include <QTimer>

#include <functional>
#include <map>
#include <optional>
#include <set>

namespace kd::x11 {

class X11SyntheticEvents final : public QObject, public SyntheticEvents {
    Q_OBJECT
public:
    // The pixels of a pixel scroll that one wheel click stands for: about three lines of
    // text, what a click scrolls in most toolkits.
    static constexpr int pixelsPerWheelClick = 50;
    // Presses of one button within this time and distance of the last count as one double
    // or triple click (the GTK and Qt defaults are 400 ms and 5 pixels).
    static constexpr qint64 multiClickMs = 400;
    static constexpr int multiClickDistance = 5;
    // Keys of the moment stay bound this long after their last use, so that a client that
    // reads the new mapping only when it gets to the key still finds them.
    static constexpr int unbindAfterMs = 250;
    static constexpr int confirmWaitMs = 2000;
    // However slow the client, the mapping is put back this long after the last use.
    static constexpr int unbindAtLatestMs = 5000;

    X11SyntheticEvents(X11Connection &x, X11PostedEvents &posted, Clock &clock);
    ~X11SyntheticEvents() override;

    bool post(const std::vector<SyntheticEvent> &events, EventTarget to) override;

    // Asked before a batch with a paste key (Control+V) is posted (and may wait for the
    // clipboard to hold what the paste is for): false refuses the batch.
    std::function<bool()> pasteAllowed;
    // Told after a batch with a paste key was posted.
    std::function<void()> pastePosted;

    // Keycodes bound to a keysym of the moment now.
    int keysOfTheMoment() const { return int(bound_.size()); }
    // Puts the keyboard mapping back now.
    void unbindKeysOfTheMoment();

private:
    struct Fake {
        quint8 type;
        quint8 detail;
        QPoint at;
    };
    class Plan;
    struct ClickRun {
        quint8 button = 0;
        int count = 0;
        qint64 ms = 0;
        QPoint at;
    };
    struct Binding {
        quint8 keycode;
        qint64 usedMs;
        quint64 pressedIn = 0;  // the post that last pressed it
    };

    bool targetIsActive(qint32 pid);
    xcb_window_t topLevelAt(QPoint at);
    X11KeyboardMap *keyboard();
    void onEvent(const xcb_generic_event_t &e);
    // True once the active window's client has handled the posts up to `post`.
    bool confirmed(quint64 post) const { return confirmed_ >= post; }
    // Waits (on the event loop, at most `confirmWaitMs`) until it is; false when it is not.
    bool waitConfirmed(quint64 post);
    bool ping();
    void tryUnbind();

    X11Connection &x_;
    X11PostedEvents &posted_;
    Clock &clock_;
    quint64 handler_ = 0;
    std::optional<bool> hasXTest_;
    std::optional<X11KeyboardMap> keyboard_;
    // The keysyms bound for the moment, and the keycodes' own keysyms to put back.
    std::map<Keysym, Binding> bound_;
    std::map<quint8, std::vector<Keysym>> original_;
    // Keycodes whose mapping change of ours the server has not reported back yet.
    std::multiset<quint8> ownChanges_;
    QTimer unbind_;
    qint64 lastBoundUseMs_ = 0;
    // Posts that pressed keys of the moment, counted; the last one the client has handled;
    // the ping in flight (its number and the post it answers for).
    quint64 posts_ = 0;
    quint64 confirmed_ = 0;
    std::optional<std::pair<quint32, quint64>> ping_;
    quint32 pings_ = 0;
    bool waiting_ = false;
    std::optional<ClickRun> lastClick_;
    // Pixels not yet scrolled, of the last window scrolled.
    xcb_window_t scrollWindow_ = 0;
    double scrollRestX_ = 0;
    double scrollRestY_ = 0;
};

}  // namespace kd::x11
