#pragma once
// The windows the window manager manages, as the X server holds them right now: the
// client list in stacking order and every client's properties and geometry. All requests
// go out at once and are waited for under one bound, so a read costs about one round trip
// however many windows there are. Nothing is cached: every read is a fresh look.

#include "platform/x11/X11Connection.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QString>

#include <optional>
#include <vector>

namespace kd::x11 {

// What a client says its window is (_NET_WM_WINDOW_TYPE; without one, a transient window
// is a dialog and any other a normal window).
enum class WindowKind { normal, dialog, utility, toolbar, splash, dock, desktop, notification, menu };

struct ManagedWindow {
    xcb_window_t id = XCB_WINDOW_NONE;
    // The process of the window's client as the server knows it (X-Resource), else as the
    // window says (_NET_WM_PID: a remote client, or a server without X-Resource); 0 when
    // neither names one.
    qint32 pid = 0;
    // _NET_WM_NAME, else WM_NAME; absent when neither is set.
    std::optional<QString> title;
    WindowKind kind = WindowKind::normal;
    bool above = false;             // _NET_WM_STATE_ABOVE
    bool hidden = false;            // _NET_WM_STATE_HIDDEN: minimized
    bool viewable = false;          // the server shows it: it and all its ancestors are mapped
    bool onCurrentDesktop = true;   // no _NET_WM_DESKTOP, the current one, or all of them
    std::optional<QRect> bounds;    // the client area (no frame) in root coordinates
    QByteArray wmInstance;          // WM_CLASS
    QByteArray wmClass;
    QByteArray gtkApplicationId;    // _GTK_APPLICATION_ID

    bool onScreen() const { return viewable && !hidden && onCurrentDesktop; }
};

struct ManagedWindows {
    std::vector<ManagedWindow> frontToBack;
    xcb_window_t active = XCB_WINDOW_NONE;  // _NET_ACTIVE_WINDOW
};

class X11ManagedWindows {
public:
    // Titles longer than this many bytes are read only this far.
    static constexpr quint32 kTitleBytes = 1 << 20;

    explicit X11ManagedWindows(X11Connection &x) : x_(x) {}

    // Every managed window, front first. Nothing when there is no list to read (no window
    // manager keeps one) or the server did not answer in time; a window that goes away
    // meanwhile is left out.
    std::optional<ManagedWindows> read() { return readSome(std::nullopt); }
    // `window` alone: `frontToBack` holds it when the window manager manages it, else is
    // empty. Nothing as above.
    std::optional<ManagedWindows> readOne(xcb_window_t window) { return readSome(window); }

    // The window's _NET_WM_ICON at the size nearest above `size` pixels (else the largest);
    // null without a readable one.
    QImage icon(xcb_window_t window, int size);

    // Decoding of what clients write, apart from the server (for the tests of odd input).
    static QString decodeTitle(const QByteArray &bytes, bool utf8, bool compoundText);
    static QImage pickIcon(const quint32 *words, size_t count, int size);

private:
    std::optional<ManagedWindows> readSome(std::optional<xcb_window_t> only);

    X11Connection &x_;
};

}  // namespace kd::x11
