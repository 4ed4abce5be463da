#include "testkit/XServer.h"

#include "base/WaitFor.h"

#include <QElapsedTimer>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace kd::test {

namespace {

// One connection for one query; closed when it goes.
struct Conn {
    explicit Conn(const QString &display) : c(xcb_connect(display.toLatin1().constData(), &screen)) {}
    ~Conn() { xcb_disconnect(c); }
    bool ok() const { return c && !xcb_connection_has_error(c); }
    xcb_window_t root() const {
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screen; ++i) xcb_screen_next(&it);
        return it.data->root;
    }
    xcb_atom_t atom(const char *name) const {
        xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(r);
        return a;
    }
    QString name(xcb_window_t w) const {
        const xcb_atom_t utf8 = atom("UTF8_STRING");
        for (const auto &[prop, type] : {std::pair{atom("_NET_WM_NAME"), utf8}, std::pair{xcb_atom_t(XCB_ATOM_WM_NAME), xcb_atom_t(XCB_ATOM_STRING)}}) {
            xcb_get_property_reply_t *r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, 1024), nullptr);
            if (!r) continue;
            const int len = xcb_get_property_value_length(r);
            QString out = len > 0 ? QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(r)), len) : QString();
            free(r);
            if (!out.isEmpty()) return out;
        }
        return {};
    }
    QRect geometry(xcb_window_t w) const {
        xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
        if (!g) return {};
        xcb_translate_coordinates_reply_t *t =
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root(), 0, 0), nullptr);
        const QRect r(t ? t->dst_x : g->x, t ? t->dst_y : g->y, g->width, g->height);
        free(t);
        free(g);
        return r;
    }
    bool mapped(xcb_window_t w) const {
        xcb_get_window_attributes_reply_t *a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
        const bool m = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        free(a);
        return m;
    }
    QList<xcb_window_t> children(xcb_window_t w) const {
        QList<xcb_window_t> out;
        xcb_query_tree_reply_t *t = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
        if (!t) return out;
        const xcb_window_t *kids = xcb_query_tree_children(t);
        for (int i = 0; i < xcb_query_tree_children_length(t); ++i) out << kids[i];
        free(t);
        return out;
    }
    xcb_connection_t *c;
    int screen = 0;
};

}  // namespace

XServer::XServer(bool tray, QSize screen, const QStringList &more) : xvfb_(std::make_unique<QProcess>()) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    // The server writes its display number to the descriptor it is given.
    xvfb_->setChildProcessModifier([w = fds[1]] { ::dup2(w, 3); });
    xvfb_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    xvfb_->start(QStringLiteral("Xvfb"), QStringList{QStringLiteral("-displayfd"), QStringLiteral("3"), QStringLiteral("-screen"),
                                          QStringLiteral("0"),
                                          QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()), QStringLiteral("-nolisten"),
                                          QStringLiteral("tcp"),
                                          // A server that resets when its last client leaves
                                          // refuses the clients that come during the reset: a
                                          // probe's connection that ends before the window
                                          // manager's begins would leave it without a display.
                                          QStringLiteral("-noreset")} + more);
    ::close(fds[1]);
    QByteArray number;
    if (xvfb_->waitForStarted(10000)) {
        char ch;
        while (::read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
    }
    ::close(fds[0]);
    if (number.isEmpty()) return;
    display_ = QStringLiteral(":") + QString::fromLatin1(number);
    if (tray) startTray();
}

bool XServer::startTray() {
    if (!ok()) return false;
    if (!tray_) {
        tray_ = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        tray_->setProcessEnvironment(env);
        tray_->setStandardOutputFile(QProcess::nullDevice());
        tray_->setStandardErrorFile(QProcess::nullDevice());
        tray_->start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                               QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                                               QStringLiteral("--height"), QStringLiteral("24"), QStringLiteral("--SetDockType"),
                                               QStringLiteral("false")});
    }
    // The tray takes icons once it owns the screen's tray selection, and shows them once
    // its panel window is mapped.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 20000) {
        if (hasTray() && !windowsNamed(QStringLiteral("panel")).isEmpty()) return true;
        QThread::msleep(50);
    }
    return false;
}

bool XServer::hasTray() const {
    Conn x(display_);
    if (!x.ok()) return false;
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(x.screen);
    xcb_get_selection_owner_reply_t *r =
        xcb_get_selection_owner_reply(x.c, xcb_get_selection_owner(x.c, x.atom(name.constData())), nullptr);
    const bool owned = r && r->owner != XCB_NONE;
    free(r);
    return owned;
}

XServer::XServer(const QString &display) : display_(display) {}

XServer::~XServer() {
    for (QProcess *p : {tray_.get(), xvfb_.get()}) {
        if (!p || p->state() == QProcess::NotRunning) continue;
        p->terminate();
        if (!p->waitForFinished(5000)) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
}

std::map<QString, QString> XServer::clientEnvironment() const {
    QString asan = qEnvironmentVariable("ASAN_OPTIONS");
    if (!asan.isEmpty()) asan += QLatin1Char(':');
    asan += QStringLiteral("strict_string_checks=0");
    return {{QStringLiteral("DISPLAY"), display_},
            {QStringLiteral("WAYLAND_DISPLAY"), QString()},
            {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")},
            {QStringLiteral("ASAN_OPTIONS"), asan}};
}

QList<XServer::Window> XServer::windows() const {
    QList<Window> out;
    Conn x(display_);
    if (!x.ok()) return out;
    for (xcb_window_t w : x.children(x.root()))
        if (x.mapped(w)) out << Window{w, x.name(w), x.geometry(w)};
    return out;
}

QList<XServer::Window> XServer::windowsNamed(const QString &name) const {
    QList<Window> out;
    for (const Window &w : windows())
        if (w.name == name) out << w;
    return out;
}

bool XServer::waitFor(const std::function<bool(const QList<Window> &)> &pred, int ms) const {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (pred(windows())) return true;
        QThread::msleep(50);
    }
    return pred(windows());
}

QList<XServer::Window> XServer::trayIcons() const {
    QList<Window> out;
    Conn x(display_);
    if (!x.ok()) return out;
    // trayer's panel holds a box that holds the docked icons' windows.
    std::function<void(xcb_window_t, int)> walk = [&](xcb_window_t w, int depth) {
        for (xcb_window_t k : x.children(w)) {
            if (depth > 0 && x.mapped(k) && x.geometry(k).width() <= 64) out << Window{k, x.name(k), x.geometry(k)};
            if (depth < 4) walk(k, depth + 1);
        }
    };
    for (xcb_window_t w : x.children(x.root()))
        if (x.name(w) == QLatin1String("panel")) walk(w, 0);
    return out;
}

bool XServer::close(quint32 window) const {
    Conn x(display_);
    if (!x.ok()) return false;
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = x.atom("WM_PROTOCOLS");
    ev.data.data32[0] = x.atom("WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    // Checked, so that the server has handled the request before this connection goes: a
    // request still unread when the server sees the hang-up is dropped with the client.
    xcb_generic_error_t *error = xcb_request_check(
        x.c, xcb_send_event_checked(x.c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&ev)));
    free(error);
    return !error;
}

bool XServer::xdotool(const QStringList &args) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QImage XServer::grab(const QRect &g) const {
    Conn x(display_);
    if (!x.ok() || g.isEmpty()) return {};
    // From the root window, so that popups and what lies over the window show as on screen.
    xcb_get_image_reply_t *img = xcb_get_image_reply(
        x.c, xcb_get_image(x.c, XCB_IMAGE_FORMAT_Z_PIXMAP, x.root(), int16_t(g.x()), int16_t(g.y()), uint16_t(g.width()),
                           uint16_t(g.height()), ~0u),
        nullptr);
    if (!img) return {};
    const QImage view(xcb_get_image_data(img), g.width(), g.height(), g.width() * 4, QImage::Format_RGB32);
    QImage out = view.copy();
    free(img);
    return out;
}

}  // namespace kd::test
