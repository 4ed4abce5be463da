#include "platform/x11/X11SelectionReader.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>

namespace kd::x11 {

namespace {

// The most a GetProperty asks for at once, in 32-bit units (the reply carries what there is).
constexpr quint32 kPropertyWords = 0x1fffffff;

}  // namespace

X11SelectionReader::X11SelectionReader(X11Connection &x) : x_(x) {
    if (!x_.ok()) return;
    property_ = x_.atom(Atom::_KD_SELECTION);
    window_ = xcb_generate_id(x_.raw());
    // An unmapped window of ours; the property changes tell of each increment.
    const quint32 values[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(x_.raw(), XCB_COPY_FROM_PARENT, window_, x_.root(), -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, values);
    x_.flush();
}

X11SelectionReader::~X11SelectionReader() {
    if (window_ && x_.ok()) {
        xcb_destroy_window(x_.raw(), window_);
        x_.flush();
    }
}

X11SelectionReader::Result X11SelectionReader::read(xcb_atom_t selection, xcb_atom_t target) {
    Result failed;
    if (busy_ || !window_ || !x_.ok() || target == XCB_ATOM_NONE) return failed;
    busy_ = true;
    xcb_delete_property(x_.raw(), window_, property_);
    xcb_convert_selection(x_.raw(), window_, selection, target, property_, XCB_CURRENT_TIME);
    xcb_atom_t answered = XCB_ATOM_NONE;
    const bool came = waitFor([&](const xcb_generic_event_t &e) {
        if ((e.response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
        const auto &n = reinterpret_cast<const xcb_selection_notify_event_t &>(e);
        if (n.requestor != window_ || n.selection != selection || n.target != target) return false;
        answered = n.property;
        return true;
    });
    Result r;
    if (!came) r = failed;
    else if (answered == XCB_ATOM_NONE) r.status = Result::Status::refused;
    else r = readProperty(false, QDeadlineTimer(wholeRead));
    busy_ = false;
    return r;
}

X11SelectionReader::Result X11SelectionReader::readProperty(bool incremental, QDeadlineTimer whole) {
    Result r;
    auto p = x_.reply<xcb_get_property_reply_t>(
        xcb_get_property(x_.raw(), 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, kPropertyWords));
    if (!p) return r;
    if (!incremental && p->type == x_.atom(Atom::INCR)) {
        // Large data comes in pieces, each announced by a new value of the property, until
        // an empty one; deleting the property (done by the read above) asks for the next.
        QByteArray all;
        xcb_atom_t type = XCB_ATOM_NONE;
        int format = 0;
        for (;;) {
            const bool came = waitFor(
                [&](const xcb_generic_event_t &e) {
                    if ((e.response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
                    const auto &n = reinterpret_cast<const xcb_property_notify_event_t &>(e);
                    return n.window == window_ && n.atom == property_ && n.state == XCB_PROPERTY_NEW_VALUE;
                },
                whole);
            if (!came) return r;
            Result piece = readProperty(true, whole);
            if (!piece.ok()) return r;
            if (piece.data.isEmpty()) break;
            // An owner that sends on and on fails the read as one that does not answer.
            if (all.size() + piece.data.size() > maxBytes || whole.hasExpired()) return r;
            all += piece.data;
            type = piece.type;
            format = piece.format;
        }
        r.status = Result::Status::ok;
        r.data = std::move(all);
        r.type = type;
        r.format = format;
        return r;
    }
    const int bytes = xcb_get_property_value_length(p.get());
    r.status = Result::Status::ok;
    r.data = QByteArray(static_cast<const char *>(xcb_get_property_value(p.get())), bytes);
    r.type = p->type;
    r.format = p->format;
    return r;
}

bool X11SelectionReader::waitFor(const std::function<bool(const xcb_generic_event_t &)> &seen, QDeadlineTimer whole) {
    bool done = false;
    QEventLoop loop;
    const quint64 token = x_.addEventHandler([&](const xcb_generic_event_t &e) {
        if (done || !seen(e)) return;
        done = true;
        loop.quit();
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto lost = QObject::connect(&x_, &X11Connection::lost, &loop, &QEventLoop::quit);
    if (x_.flush()) {
        // What xcb has read already goes to the handler first.
        x_.dispatchQueued();
        const auto left = std::chrono::milliseconds(std::max<qint64>(whole.remainingTime(), 0));
        if (!done && x_.ok() && (whole.isForever() || left.count() > 0)) {
            timer.start(whole.isForever() ? wait : std::min(wait, left));
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
    }
    QObject::disconnect(lost);
    x_.removeEventHandler(token);
    return done;
}

}  // namespace kd::x11
