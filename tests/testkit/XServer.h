#pragma once
// A private X server for one test: Xvfb on a display number it picks itself, optionally
// with a system tray host (trayer, an XEmbed tray), stopped when this object goes. Lists
// the mapped top-level windows, closes one as a window manager would (WM_DELETE_WINDOW),
// clicks and types through xdotool, and grabs a window's pixels from the server. There is
// no window manager: windows keep the place and size their clients give them.

#include <QImage>
#include <functional>
#include <QList>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

namespace kd::test {

class XServer {
public:
    struct Window {
        quint32 id = 0;
        QString name;
        QRect geometry;  // on the root window
    };

    // Starts Xvfb (1280 x 800 unless told); with `tray`, a tray host at the top right too.
    // `more` goes on the server's command line (say, "-extension Composite").
    explicit XServer(bool tray = false, QSize screen = QSize(1280, 800), const QStringList &more = {});
    // The X server at `display` (":N"), started by someone else: nothing to start or stop.
    explicit XServer(const QString &display);
    ~XServer();
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    bool ok() const { return !display_.isEmpty(); }
    // The server's process, 0 for a server started by someone else.
    qint64 pid() const { return xvfb_ ? xvfb_->processId() : 0; }
    // ":N"
    QString display() const { return display_; }
    // What a Qt program needs in its environment to run on this server (DISPLAY, the xcb
    // platform), and the sanitizers' options it runs under: libxkbcommon-x11 hands strndup a
    // length-bounded string, which the strict string checks would take for an overflow.
    std::map<QString, QString> clientEnvironment() const;

    // Mapped top-level windows, bottom to top.
    QList<Window> windows() const;
    QList<Window> windowsNamed(const QString &name) const;
    // Waits (up to `ms`) until `pred` holds over the windows.
    bool waitFor(const std::function<bool(const QList<Window> &)> &pred, int ms = 20000) const;
    // Starts the tray host (when the constructor did not); true once it takes icons.
    bool startTray();
    // Whether a tray host owns the screen's tray selection.
    bool hasTray() const;
    // The tray host's window and the icons docked in it.
    QList<Window> trayIcons() const;

    // Asks the window's client to close it, as a window manager's close button does; true
    // once the server has delivered the ask.
    bool close(quint32 window) const;
    // Runs xdotool with these arguments on this display; true when it exits 0.
    bool xdotool(const QStringList &args) const;
    // The pixels on screen in the window's rectangle (or any rectangle of the root window).
    QImage grab(const Window &w) const { return grab(w.geometry); }
    QImage grab(const QRect &onRoot) const;

private:
    std::unique_ptr<QProcess> xvfb_;
    std::unique_ptr<QProcess> tray_;
    QString display_;
};

}  // namespace kd::test
