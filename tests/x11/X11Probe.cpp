/*
 * Reads and sets X server state for tests, independently of the desktop code's own connection.
 * Geometry and property text come from running xwininfo and xprop in the session, while stacking,
 * visibility and raw property writes go over an xcb connection opened for that one call.
 * BareWindow instead keeps its connection for as long as its window is to exist. Writers finish
 * with a round trip, so the server has handled the change before they return.
 */
#include "X11Probe.h"

#include <QRegularExpression>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace kd::test {

namespace {

// xcb_connect returns a connection object even when it fails, so check ok() before root() or
// children(). The destructor may disconnect a failed one too.
struct Conn {
    explicit Conn(const QString &display) : c(xcb_connect(display.toLatin1().constData(), nullptr)) {}
    ~Conn() { xcb_disconnect(c); }
    bool ok() const { return c && !xcb_connection_has_error(c); }
    xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }
    // Bottom to top, as the server lists them. Empty means either no children or a failed query,
    // such as for a window destroyed meanwhile. The ids lie inside the reply, so they are copied
    // before it is freed.
    std::vector<xcb_window_t> children(xcb_window_t w) const {
        std::vector<xcb_window_t> out;
        xcb_query_tree_reply_t *t = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
        if (!t) return out;
        const xcb_window_t *kids = xcb_query_tree_children(t);
        out.assign(kids, kids + xcb_query_tree_children_length(t));
        free(t);
        return out;
    }
    xcb_connection_t *c;
};

// Creates the atom if the server has none of that name. Each call waits for a reply; a failed one
// gives XCB_ATOM_NONE.
xcb_atom_t internOn(xcb_connection_t *c, const char *name) {
    xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(r);
    return a;
}

}  // namespace

std::optional<QRect> xwininfoBounds(const X11Session &session, quint32 window) {
    const auto out = session.run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
    if (!out) return std::nullopt;
    const QString text = QString::fromUtf8(*out);
    auto field = [&](const char *label) -> std::optional<int> {
        // Case matters: "Width" must not match xwininfo's "Border width:" line. The optional minus
        // keeps positions left of or above the screen.
        const QRegularExpression re(QStringLiteral("%1:\\s+(-?\\d+)").arg(QRegularExpression::escape(QLatin1String(label))));
        const auto m = re.match(text);
        if (!m.hasMatch()) return std::nullopt;
        return m.captured(1).toInt();
    };
    const auto x = field("Absolute upper-left X"), y = field("Absolute upper-left Y"), w = field("Width"),
               h = field("Height");
    if (!x || !y || !w || !h) return std::nullopt;
    return QRect(*x, *y, *w, *h);
}

// Window 0 asks about the root. A failed run and an absent property both give an empty string;
// otherwise the result is xprop's whole output, property name included, not just the value.
QString xprop(const X11Session &session, quint32 window, const QString &property) {
    QStringList args;
    if (window == 0) args << QStringLiteral("-root");
    else args << QStringLiteral("-id") << QString::number(window);
    args << property;
    const auto out = session.run(QStringLiteral("xprop"), args);
    if (!out) return {};
    const QString text = QString::fromUtf8(*out).trimmed();
    if (text.contains(QLatin1String("not found")) || text.contains(QLatin1String("no such atom"))) return {};
    return text;
}

// A substring test, so pass the full atom name: a shorter one also matches any state that begins
// with it.
bool hasState(const X11Session &session, quint32 window, const QString &state) {
    return xprop(session, window, QStringLiteral("_NET_WM_STATE")).contains(state);
}

// A window manager may put a client inside a frame, so each top-level window's subtree is
// searched, down to four levels below it. Clients found nowhere are left out; those under the same
// top-level window keep their order in `clients`.
std::vector<quint32> serverFrontToBack(const QString &display, const std::vector<quint32> &clients) {
    Conn x(display);
    std::vector<quint32> out;
    if (!x.ok()) return out;
    std::function<bool(xcb_window_t, quint32, int)> holds = [&](xcb_window_t w, quint32 client, int depth) {
        if (w == client) return true;
        if (depth == 0) return false;
        for (xcb_window_t k : x.children(w))
            if (holds(k, client, depth - 1)) return true;
        return false;
    };
    const auto tops = x.children(x.root());  // bottom to top
    for (auto it = tops.rbegin(); it != tops.rend(); ++it)
        for (quint32 client : clients)
            if (holds(*it, client, 4)) out.push_back(client);
    return out;
}

// 0, which is never a window's id, when no client is found or the display can't be opened.
quint32 serverFrontmost(const QString &display, const std::vector<quint32> &clients) {
    const auto order = serverFrontToBack(display, clients);
    return order.empty() ? 0 : order.front();
}

// Viewable requires every ancestor to be mapped too, so a client in an unmapped frame gives false.
// A window covered by others still counts.
bool serverViewable(const QString &display, quint32 window) {
    Conn x(display);
    if (!x.ok()) return false;
    xcb_get_window_attributes_reply_t *a = xcb_get_window_attributes_reply(x.c, xcb_get_window_attributes(x.c, window), nullptr);
    const bool v = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    free(a);
    return v;
}

BareWindow::BareWindow(const QString &display, QRect geometry, std::optional<QByteArray> title,
                       std::optional<quint32> pid)
    : c_(xcb_connect(display.toLatin1().constData(), nullptr)) {
    if (!c_ || xcb_connection_has_error(c_)) return;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    id_ = xcb_generate_id(c_);
    const uint32_t values[] = {screen->white_pixel};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, id_, screen->root, int16_t(geometry.x()), int16_t(geometry.y()),
                      uint16_t(geometry.width()), uint16_t(geometry.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL, values);
    // Placed where asked, as a user-placed window is.
    const uint32_t hints[18] = {1 | 2, uint32_t(geometry.x()), uint32_t(geometry.y()), uint32_t(geometry.width()),
                                uint32_t(geometry.height())};
    // The first word marks position and size as user-specified; words not listed stay zero. This
    // and the properties below precede the map request, so a window manager finds them when it
    // first handles the window.
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    if (title) setProperty("_NET_WM_NAME", "UTF8_STRING", *title);
    if (pid) xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &*pid);
    xcb_map_window(c_, id_);
    xcb_flush(c_);
}

BareWindow::~BareWindow() {
    // Closing the connection also destroys the window, which belongs to it.
    if (c_) xcb_disconnect(c_);
}

xcb_atom_t BareWindow::atom(const char *name) { return internOn(c_, name); }

void BareWindow::setProperty(const char *property, const char *type, const QByteArray &bytes) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, atom(property), atom(type), 8, uint32_t(bytes.size()),
                        bytes.constData());
    // The server answers in order, so this reply proves the change was made; its contents don't
    // matter.
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
}

void BareWindow::removeProperty(const char *property) {
    xcb_delete_property(c_, id_, atom(property));
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
}

void setRawProperty(const QString &display, quint32 window, const char *property, const char *type,
                    const QByteArray &bytes) {
    Conn x(display);
    if (!x.ok()) return;
    xcb_change_property(x.c, XCB_PROP_MODE_REPLACE, window, internOn(x.c, property), internOn(x.c, type), 8,
                        uint32_t(bytes.size()), bytes.constData());
    // Also needed because the connection closes on return, and xcb_disconnect does not send
    // requests still queued.
    free(xcb_get_input_focus_reply(x.c, xcb_get_input_focus(x.c), nullptr));
}

// Window 0 means the root here, unlike in setRawProperty and removeRawProperty. The length counts
// 32-bit words, not bytes.
void setRawWords(const QString &display, quint32 window, const char *property, const char *type,
                 const std::vector<quint32> &words) {
    Conn x(display);
    if (!x.ok()) return;
    xcb_change_property(x.c, XCB_PROP_MODE_REPLACE, window ? window : x.root(), internOn(x.c, property),
                        internOn(x.c, type), 32, uint32_t(words.size()), words.data());
    free(xcb_get_input_focus_reply(x.c, xcb_get_input_focus(x.c), nullptr));
}

void removeRawProperty(const QString &display, quint32 window, const char *property) {
    Conn x(display);
    if (!x.ok()) return;
    xcb_delete_property(x.c, window, internOn(x.c, property));
    free(xcb_get_input_focus_reply(x.c, xcb_get_input_focus(x.c), nullptr));
}

unsigned requestsSentBy(x11::X11Connection &x, const std::function<void()> &work) {
    // Each request's number is one more than the last one's.
    auto mark = [&x] {
        const unsigned n = xcb_get_input_focus(x.raw()).sequence;
        x.discardReply(n);
        return n;
    };
    const unsigned before = mark();
    work();
    // If the first mark is request 100 and work sends three, the second is 104, and 104 - 100 - 1
    // = 3. Anything else sent on this connection meanwhile counts too.
    return mark() - before - 1;
}

}  // namespace kd::test
