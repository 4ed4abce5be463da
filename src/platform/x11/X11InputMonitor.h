#pragma once
// The global input monitor on X11: XInput2 raw events on the root window, which every
// device's presses reach whatever window has them (raw button presses: 1 left, 3 right, 4
// to 7 the wheels; raw key presses), and the pointer itself, looked at every
// `pointerPollMs` while a monitor watches moves: a move to a place through XTest (another
// program's `xdotool mousemove`) comes with no raw event, and a move is the pointer's
// travel, whatever device made it.
//
// X events carry no user data. The hub's own events are known by what it posted
// (X11PostedEvents): a press from an XTest device that matches a record of the last
// 250 ms, and every move the hub made, carry `syntheticEventTag`; every other event
// carries 0, the user's devices and other programs' synthetic input alike. The pointer can
// lag behind the hub's moves: while a window manager's click-to-focus grab holds it, the
// server shows it at the hub's press until the window manager lets it go. The places the
// hub has put it and the server has not shown yet are the hub's trail: the pointer seen
// on it is the hub's doing.

#include "platform/InputMonitor.h"
#include "platform/InputMonitorHandlers.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11PostedEvents.h"

#include <QObject>
#include <QPoint>
#include <QTimer>

#include <xcb/xinput.h>

#include <map>
#include <vector>
#include <optional>

namespace kd::x11 {

class X11InputMonitor final : public QObject, public InputMonitor {
    Q_OBJECT
public:
    static constexpr int pointerPollMs = 40;
    // However long the pointer lags, a place of the hub's is its own no longer than this.
    static constexpr qint64 trailKeepMs = 2000;

    X11InputMonitor(X11Connection &x, X11PostedEvents &posted);
    ~X11InputMonitor() override;

    std::optional<quint64> addGlobalMonitor(quint64 mask, InputMonitorHandler handler) override;
    void removeMonitor(quint64 token) override;

private:
    bool start();
    void stop();
    void select(bool on);
    void onEvent(const xcb_generic_event_t &e);
    void onRaw(quint16 type, const xcb_input_raw_button_press_event_t &raw);
    bool fromXTest(quint16 sourceid);
    void readDevices();
    void pollPointer();
    void onHubMotion(QPoint at);
    // Whether `at` is on the hub's trail; the trail up to it is then behind the pointer.
    bool onHubTrail(QPoint at);
    void emitMove(QPoint to, qint64 userData);
    bool watchesMoves() const { return handlers_.watches(monitormask::mouseMoved); }

    X11Connection &x_;
    X11PostedEvents &posted_;
    InputMonitorHandlers handlers_;

    quint64 handler_ = 0;
    quint8 xiOpcode_ = 0;
    bool selected_ = false;
    std::map<quint16, bool> xtest_;  // source device → is an XTest device

    QTimer poll_;
    std::optional<QPoint> pointer_;
    // A pointer query in flight, and the count of the hub's moves when it was sent: an
    // answer from before the hub's last move tells nothing of the user.
    std::optional<unsigned int> query_;
    quint64 queryMoves_ = 0;
    quint64 hubMoves_ = 0;
    std::vector<std::pair<QPoint, qint64>> trail_;  // place, when the hub put the pointer there
};

}  // namespace kd::x11
