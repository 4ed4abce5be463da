#include "platform/x11/X11Connection.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include <xcb/xcbext.h>

#include <cerrno>
#include <cstring>
#include <poll.h>

namespace kd::x11 {

namespace {

const char *const atomNames[] = {
#define KD_X11_ATOM_NAME(name) #name,
    KD_X11_ATOMS(KD_X11_ATOM_NAME)
#undef KD_X11_ATOM_NAME
};
static_assert(std::size(atomNames) == size_t(Atom::count));

// Waits until the connection's socket is readable or the deadline passes.
// How long a server that did not answer in time is looked at before each later wait.
constexpr std::chrono::milliseconds kProbeLook{10};

bool waitReadable(xcb_connection_t *c, QDeadlineTimer deadline) {
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    for (;;) {
        const qint64 left = deadline.remainingTime();
        if (left == 0) return false;
        const int n = ::poll(&p, 1, left < 0 ? -1 : int(std::min<qint64>(left, 1 << 30)));
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace

std::unique_ptr<X11Connection> X11Connection::open(const QString &display, std::chrono::milliseconds wait) {
    const QByteArray name = display.isEmpty() ? qgetenv("DISPLAY") : display.toLocal8Bit();
    if (name.isEmpty()) return nullptr;
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(name.constData(), &screenNumber);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return nullptr;
    }
    std::unique_ptr<X11Connection> x(new X11Connection(c, screenNumber, QString::fromLocal8Bit(name)));
    if (!x->screen_ || !x->internAll(QDeadlineTimer(wait))) return nullptr;
    return x;
}

X11Connection::X11Connection(xcb_connection_t *c, int screenNumber, QString display)
    : c_(c), display_(std::move(display)), atoms_(size_t(Atom::count), XCB_ATOM_NONE) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; it.rem && i < screenNumber; ++i) xcb_screen_next(&it);
    if (it.rem) screen_ = it.data;
    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c_), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &X11Connection::pump);
}

X11Connection::~X11Connection() {
    notifier_.reset();
    xcb_disconnect(c_);
}

bool X11Connection::ok() const { return c_ && !xcb_connection_has_error(c_); }

bool X11Connection::internAll(QDeadlineTimer deadline) {
    std::vector<xcb_intern_atom_cookie_t> cookies;
    cookies.reserve(atoms_.size());
    for (const char *n : atomNames) cookies.push_back(xcb_intern_atom(c_, 0, uint16_t(std::strlen(n)), n));
    bool all = true;
    for (size_t i = 0; i < cookies.size(); ++i) {
        auto r = reply<xcb_intern_atom_reply_t>(cookies[i], deadline);
        if (r) atoms_[i] = r->atom;
        else all = false;
    }
    return all;
}

xcb_atom_t X11Connection::intern(const QByteArray &name) {
    if (auto it = otherAtoms_.find(name); it != otherAtoms_.end()) return it->second;
    auto r = reply<xcb_intern_atom_reply_t>(xcb_intern_atom(c_, 0, uint16_t(name.size()), name.constData()));
    if (!r) return XCB_ATOM_NONE;
    otherAtoms_.emplace(name, r->atom);
    return r->atom;
}

QByteArray X11Connection::atomName(xcb_atom_t atom) {
    auto r = reply<xcb_get_atom_name_reply_t>(xcb_get_atom_name(c_, atom));
    if (!r) return {};
    return QByteArray(xcb_get_atom_name_name(r.get()), xcb_get_atom_name_name_length(r.get()));
}

bool X11Connection::flush() {
    if (!ok()) return false;
    return xcb_flush(c_) > 0;
}

bool X11Connection::answering() {
    if (!probe_) return ok();
    const QDeadlineTimer look(kProbeLook);
    for (;;) {
        void *r = nullptr;
        xcb_generic_error_t *e = nullptr;
        if (xcb_poll_for_reply(c_, *probe_, &r, &e)) {
            std::free(r);
            std::free(e);
            probe_.reset();
            schedulePump();
            return ok();
        }
        if (!ok() || !waitReadable(c_, look)) {
            schedulePump();
            return false;
        }
    }
}

void *X11Connection::waitReply(unsigned int sequence, QDeadlineTimer deadline, XPtr<xcb_generic_error_t> *error) {
    if (error) error->reset();
    if (!ok()) {
        noteBroken();
        return nullptr;
    }
    // Nothing more is sent to a server that does not answer: what it has not read yet
    // would fill the socket, and a full one blocks the next write.
    if (!answering()) {
        if (ok()) xcb_discard_reply(c_, sequence);
        else noteBroken();
        return nullptr;
    }
    xcb_flush(c_);
    for (;;) {
        void *r = nullptr;
        xcb_generic_error_t *e = nullptr;
        // Reads what the socket holds without blocking; events read meanwhile are queued for
        // the pump, which the notifier will not wake for since the socket is now drained.
        if (xcb_poll_for_reply(c_, sequence, &r, &e)) {
            if (e) {
                if (error) error->reset(e);
                else std::free(e);
            }
            schedulePump();
            if (!ok()) noteBroken();
            return r;
        }
        if (!ok() || !waitReadable(c_, deadline)) {
            if (ok()) {
                xcb_discard_reply(c_, sequence);
                probe_ = xcb_get_input_focus(c_).sequence;
                xcb_flush(c_);
            } else {
                noteBroken();
            }
            schedulePump();
            return nullptr;
        }
    }
}

void *X11Connection::pollReply(unsigned int sequence, bool &pending) {
    pending = false;
    if (!ok()) {
        noteBroken();
        return nullptr;
    }
    if (!probe_) xcb_flush(c_);
    void *r = nullptr;
    xcb_generic_error_t *e = nullptr;
    const bool in = xcb_poll_for_reply(c_, sequence, &r, &e);
    // Events read on the way wait for the pump, which the notifier will not wake for.
    schedulePump();
    std::free(e);
    if (!ok()) {
        noteBroken();
        std::free(r);
        return nullptr;
    }
    pending = !in;
    return r;
}

void X11Connection::discardReply(unsigned int sequence) {
    if (ok()) xcb_discard_reply(c_, sequence);
}

bool X11Connection::sync(QDeadlineTimer deadline) {
    return bool(reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus(c_), deadline));
}

bool X11Connection::check(xcb_void_cookie_t cookie, QDeadlineTimer deadline) {
    // A later round trip completes the request; its error, if any, is then waiting for it.
    // A request given up on has its error, should one come later, dropped on arrival.
    if (!sync(deadline)) {
        if (ok()) xcb_discard_reply(c_, cookie.sequence);
        return false;
    }
    void *r = nullptr;
    xcb_generic_error_t *e = nullptr;
    if (!xcb_poll_for_reply(c_, cookie.sequence, &r, &e)) {
        if (ok()) xcb_discard_reply(c_, cookie.sequence);
        return false;
    }
    std::free(r);
    const bool failed = e != nullptr;
    std::free(e);
    return !failed && ok();
}

std::optional<QByteArray> X11Connection::propertyBytes(xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
                                                       quint32 maxBytes, QDeadlineTimer deadline) {
    auto r = reply<xcb_get_property_reply_t>(
        xcb_get_property(c_, 0, w, property, type, 0, (maxBytes + 3) / 4), deadline);
    if (!r || r->type == XCB_ATOM_NONE || r->format != 8) return std::nullopt;
    if (type != XCB_GET_PROPERTY_TYPE_ANY && r->type != type) return std::nullopt;
    const int len = std::min<int>(xcb_get_property_value_length(r.get()), int(maxBytes));
    return QByteArray(static_cast<const char *>(xcb_get_property_value(r.get())), len);
}

std::optional<std::vector<quint32>> X11Connection::propertyWords(xcb_window_t w, xcb_atom_t property,
                                                                 xcb_atom_t type, quint32 maxWords,
                                                                 QDeadlineTimer deadline) {
    auto r = reply<xcb_get_property_reply_t>(xcb_get_property(c_, 0, w, property, type, 0, maxWords), deadline);
    if (!r || r->type == XCB_ATOM_NONE || r->format != 32) return std::nullopt;
    if (type != XCB_GET_PROPERTY_TYPE_ANY && r->type != type) return std::nullopt;
    const auto *v = static_cast<const quint32 *>(xcb_get_property_value(r.get()));
    const int n = xcb_get_property_value_length(r.get()) / 4;
    return std::vector<quint32>(v, v + n);
}

std::optional<quint32> X11Connection::propertyWord(xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
                                                   QDeadlineTimer deadline) {
    auto words = propertyWords(w, property, type, 1, deadline);
    if (!words || words->empty()) return std::nullopt;
    return words->front();
}

const xcb_query_extension_reply_t *X11Connection::extension(xcb_extension_t *extension) {
    if (const auto it = extensions_.find(extension); it != extensions_.end()) return it->second;
    // xcb's own lookup waits without a bound; ask first and wait here, so that it finds the
    // answer already in.
    xcb_prefetch_extension_data(c_, extension);
    if (!sync()) return nullptr;
    const xcb_query_extension_reply_t *d = xcb_get_extension_data(c_, extension);
    if (d && !d->present) d = nullptr;
    extensions_.emplace(extension, d);
    return d;
}

quint64 X11Connection::addEventHandler(EventHandler handler) {
    const quint64 token = nextToken_++;
    handlers_.emplace(token, std::move(handler));
    return token;
}

void X11Connection::removeEventHandler(quint64 token) { handlers_.erase(token); }

void X11Connection::schedulePump() {
    if (pumpScheduled_) return;
    pumpScheduled_ = true;
    QMetaObject::invokeMethod(this, &X11Connection::pump, Qt::QueuedConnection);
}

void X11Connection::pump() {
    pumpScheduled_ = false;
    if (!c_) return;
    while (xcb_generic_event_t *raw = xcb_poll_for_event(c_)) {
        XPtr<xcb_generic_event_t> ev(raw);
        // Handlers may add or remove handlers while they run.
        std::vector<quint64> tokens;
        tokens.reserve(handlers_.size());
        for (const auto &[t, h] : handlers_) tokens.push_back(t);
        for (quint64 t : tokens)
            if (auto it = handlers_.find(t); it != handlers_.end()) {
                const EventHandler h = it->second;
                h(*ev);
            }
    }
    if (!ok()) noteBroken();
}

void X11Connection::noteBroken() {
    if (lostSent_) return;
    lostSent_ = true;
    if (notifier_) notifier_->setEnabled(false);
    QMetaObject::invokeMethod(this, &X11Connection::lost, Qt::QueuedConnection);
}

}  // namespace kd::x11
