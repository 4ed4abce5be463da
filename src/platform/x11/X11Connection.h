#pragma once
// One connection to an X server: the xcb connection, its interned atoms, replies waited for
// with a bound, property reads, and an event pump on the thread that made it (a socket
// notifier; nothing ever blocks in a read). A server that hangs makes every wait fail after
// its bound; a server that goes away makes every later call fail and `lost` fire once.

#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;

namespace kd::x11 {

// The atoms the X11 side uses, interned once when the connection opens.
#define KD_X11_ATOMS(X)                                                                                            \
    X(UTF8_STRING)                                                                                                 \
    X(COMPOUND_TEXT)                                                                                               \
    X(WM_PROTOCOLS)                                                                                                \
    X(WM_DELETE_WINDOW)                                                                                            \
    X(WM_STATE)                                                                                                    \
    X(WM_CHANGE_STATE)                                                                                             \
    X(CLIPBOARD)                                                                                                   \
    X(TARGETS)                                                                                                     \
    X(_NET_SUPPORTED)                                                                                              \
    X(_NET_SUPPORTING_WM_CHECK)                                                                                    \
    X(_NET_CLIENT_LIST)                                                                                            \
    X(_NET_CLIENT_LIST_STACKING)                                                                                   \
    X(_NET_ACTIVE_WINDOW)                                                                                          \
    X(_NET_CURRENT_DESKTOP)                                                                                        \
    X(_NET_CLOSE_WINDOW)                                                                                           \
    X(_NET_WM_NAME)                                                                                                \
    X(_NET_WM_PID)                                                                                                 \
    X(_NET_WM_ICON)                                                                                                \
    X(_NET_WM_DESKTOP)                                                                                             \
    X(_NET_FRAME_EXTENTS)                                                                                          \
    X(_NET_WM_STATE)                                                                                               \
    X(_NET_WM_STATE_HIDDEN)                                                                                        \
    X(_NET_WM_STATE_ABOVE)                                                                                         \
    X(_NET_WM_STATE_MODAL)                                                                                         \
    X(_NET_WM_STATE_FULLSCREEN)                                                                                    \
    X(_NET_WM_WINDOW_TYPE)                                                                                         \
    X(_NET_WM_WINDOW_TYPE_DESKTOP)                                                                                 \
    X(_NET_WM_WINDOW_TYPE_DOCK)                                                                                    \
    X(_NET_WM_WINDOW_TYPE_TOOLBAR)                                                                                 \
    X(_NET_WM_WINDOW_TYPE_MENU)                                                                                    \
    X(_NET_WM_WINDOW_TYPE_UTILITY)                                                                                 \
    X(_NET_WM_WINDOW_TYPE_SPLASH)                                                                                  \
    X(_NET_WM_WINDOW_TYPE_DIALOG)                                                                                  \
    X(_NET_WM_WINDOW_TYPE_DROPDOWN_MENU)                                                                           \
    X(_NET_WM_WINDOW_TYPE_POPUP_MENU)                                                                              \
    X(_NET_WM_WINDOW_TYPE_TOOLTIP)                                                                                 \
    X(_NET_WM_WINDOW_TYPE_NOTIFICATION)                                                                            \
    X(_NET_WM_WINDOW_TYPE_COMBO)                                                                                   \
    X(_NET_WM_WINDOW_TYPE_DND)                                                                                     \
    X(_NET_WM_WINDOW_TYPE_NORMAL)                                                                                  \
    X(_GTK_APPLICATION_ID)                                                                                         \
    X(INCR)                                                                                                        \
    X(MULTIPLE)                                                                                                    \
    X(TIMESTAMP)                                                                                                   \
    X(SAVE_TARGETS)                                                                                                \
    X(TEXT)                                                                                                        \
    X(_NET_WM_PING)                                                                                                \
    X(_KD_SELECTION)

enum class Atom {
#define KD_X11_ATOM_ENUM(name) name,
    KD_X11_ATOMS(KD_X11_ATOM_ENUM)
#undef KD_X11_ATOM_ENUM
        count
};

// A reply or error that xcb allocated, freed when it goes.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template <class T>
using XPtr = std::unique_ptr<T, FreeDeleter>;

class X11Connection final : public QObject {
    Q_OBJECT
public:
    // How long one wait for the server may take before it counts as failed.
    static constexpr std::chrono::milliseconds defaultWait{500};

    // Connects to `display` (empty: $DISPLAY) and interns the atoms. Nothing when there is
    // no server there or it does not answer in time.
    static std::unique_ptr<X11Connection> open(const QString &display = {},
                                               std::chrono::milliseconds wait = defaultWait);
    ~X11Connection() override;
    X11Connection(const X11Connection &) = delete;
    X11Connection &operator=(const X11Connection &) = delete;

    xcb_connection_t *raw() const { return c_; }
    const xcb_screen_t *screen() const { return screen_; }
    xcb_window_t root() const { return screen_->root; }
    // False once the server has gone away (or the connection broke).
    bool ok() const;
    // The display name it connected to (":N").
    QString display() const { return display_; }

    xcb_atom_t atom(Atom a) const { return atoms_[size_t(a)]; }
    // Any other atom, interned on first use (XCB_ATOM_NONE when the server did not answer).
    xcb_atom_t intern(const QByteArray &name);
    // The name of an atom, for logs and the clipboard's targets.
    QByteArray atomName(xcb_atom_t atom);

    // Sends what is queued; false when the connection is broken.
    bool flush();

    // Waits for the reply of a request until `deadline`; nothing when it came as an error,
    // did not come in time (the late reply is then discarded) or the connection broke.
    // `error` receives the error when there was one. Once a wait has run out, later ones
    // fail at once until the server answers again (see `answering`), so that a server that
    // hangs costs one bound, not one per call.
    template <class Reply, class Cookie>
    XPtr<Reply> reply(Cookie cookie, QDeadlineTimer deadline = QDeadlineTimer(defaultWait),
                      XPtr<xcb_generic_error_t> *error = nullptr) {
        return XPtr<Reply>(static_cast<Reply *>(waitReply(cookie.sequence, deadline, error)));
    }
    // The reply of a request sent earlier, if it has come, without waiting: `pending` stays
    // true while it has not (ask again later); once false, a null reply means it came as an
    // error or the connection broke.
    template <class Reply, class Cookie>
    XPtr<Reply> replyIfCome(Cookie cookie, bool &pending) {
        return XPtr<Reply>(static_cast<Reply *>(pollReply(cookie.sequence, pending)));
    }
    // False from a wait that ran out until the server has answered a probe sent then (looked
    // for a moment here, so a server that came back is soon waited for again); callers may
    // then leave requests unsent.
    bool answering();
    // Drops the reply of a request sent earlier that nobody will ask for.
    void discardReply(unsigned int sequence);
    // Waits until the server has handled every request sent before it (a round trip);
    // false when it did not answer in time.
    bool sync(QDeadlineTimer deadline = QDeadlineTimer(defaultWait));
    // Waits for a checked request (`xcb_..._checked`); true when it succeeded.
    bool check(xcb_void_cookie_t cookie, QDeadlineTimer deadline = QDeadlineTimer(defaultWait));

    // Window properties. Each answers nothing when the property is absent, of another type
    // or format, or the read failed. `maxBytes` caps what is read.
    std::optional<QByteArray> propertyBytes(xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
                                            quint32 maxBytes = 1 << 16,
                                            QDeadlineTimer deadline = QDeadlineTimer(defaultWait));
    std::optional<std::vector<quint32>> propertyWords(xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
                                                      quint32 maxWords = 1 << 14,
                                                      QDeadlineTimer deadline = QDeadlineTimer(defaultWait));
    std::optional<quint32> propertyWord(xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
                                        QDeadlineTimer deadline = QDeadlineTimer(defaultWait));

    // What the server says of an extension (present, first event, major opcode); null when
    // the server lacks it or did not answer in time. Asked once: the answer holds for the
    // connection's life.
    const xcb_query_extension_reply_t *extension(xcb_extension_t *extension);

    // Events are handed to every handler on this connection's thread, in arrival order.
    using EventHandler = std::function<void(const xcb_generic_event_t &)>;
    quint64 addEventHandler(EventHandler handler);
    void removeEventHandler(quint64 token);
    // Hands every event already read to the handlers now, instead of on a later turn (after
    // a sync, to act on what the server did before it).
    void dispatchQueued() { pump(); }

signals:
    // The server went away; emitted once.
    void lost();

private:
    X11Connection(xcb_connection_t *c, int screenNumber, QString display);
    void *waitReply(unsigned int sequence, QDeadlineTimer deadline, XPtr<xcb_generic_error_t> *error);
    void *pollReply(unsigned int sequence, bool &pending);
    bool internAll(QDeadlineTimer deadline);
    // Dispatches every event xcb has already read, then checks the connection.
    void pump();
    void schedulePump();
    void noteBroken();

    xcb_connection_t *c_ = nullptr;
    const xcb_screen_t *screen_ = nullptr;
    QString display_;
    std::vector<xcb_atom_t> atoms_;
    std::map<QByteArray, xcb_atom_t> otherAtoms_;
    std::map<xcb_extension_t *, const xcb_query_extension_reply_t *> extensions_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::map<quint64, EventHandler> handlers_;
    quint64 nextToken_ = 1;
    // The request that asks a server whose wait ran out whether it answers again.
    std::optional<unsigned int> probe_;
    bool pumpScheduled_ = false;
    bool lostSent_ = false;
};

}  // namespace kd::x11
