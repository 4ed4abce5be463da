#pragma once
// What the X server itself says about windows, for judging the desktop's answers:
// xwininfo's and xprop's readings, the server's real stacking order, and a bare window of
// the test's own on a connection of its own.

#include "platform/x11/X11Connection.h"
#include "testkit/X11Session.h"

#include <QByteArray>
#include <QRect>
#include <QString>

#include <xcb/xcb.h>

#include <functional>
#include <optional>
#include <vector>

namespace kd::test {

// xwininfo's absolute position and size of a window.
std::optional<QRect> xwininfoBounds(const X11Session &session, quint32 window);
// xprop's text for one property of a window (0: the root), empty when it has none.
QString xprop(const X11Session &session, quint32 window, const QString &property);
// Whether the window's _NET_WM_STATE holds this state (xprop's reading).
bool hasState(const X11Session &session, quint32 window, const QString &state);
// The server's stacking order of these client windows, front first, found from the root
// window's children (the window manager's frames) bottom to top.
std::vector<quint32> serverFrontToBack(const QString &display, const std::vector<quint32> &clients);
// The window the server shows at the top of every client's frame.
quint32 serverFrontmost(const QString &display, const std::vector<quint32> &clients);
// Whether the server shows the window (it and its ancestors mapped).
bool serverViewable(const QString &display, quint32 window);

// A top-level window of this process's own, on a connection of its own, destroyed with it.
class BareWindow {
public:
    // Maps a window with this title (none: no title at all), without _NET_WM_PID unless
    // `pid` is given.
    BareWindow(const QString &display, QRect geometry, std::optional<QByteArray> title,
               std::optional<quint32> pid = std::nullopt);
    ~BareWindow();
    BareWindow(const BareWindow &) = delete;
    BareWindow &operator=(const BareWindow &) = delete;

    quint32 id() const { return id_; }
    // Replaces a property with raw bytes of a given type name, as a client may write it.
    void setProperty(const char *property, const char *type, const QByteArray &bytes);
    void removeProperty(const char *property);

private:
    xcb_atom_t atom(const char *name);
    xcb_connection_t *c_ = nullptr;
    quint32 id_ = 0;
};

// Writes raw bytes into a property of any window, from a connection of its own.
void setRawProperty(const QString &display, quint32 window, const char *property, const char *type,
                    const QByteArray &bytes);
// The same with 32-bit items (CARDINAL, WINDOW, ATOM lists); window 0 is the root.
void setRawWords(const QString &display, quint32 window, const char *property, const char *type,
                 const std::vector<quint32> &words);
void removeRawProperty(const QString &display, quint32 window, const char *property);

// How many requests `work` sent on the connection (a listing's cost on the server).
unsigned requestsSentBy(x11::X11Connection &x, const std::function<void()> &work);

}  // namespace kd::test
