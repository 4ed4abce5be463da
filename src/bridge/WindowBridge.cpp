#include "bridge/WindowBridge.h"

#include "base/Clock.h"
#include "base/TaskHandle.h"
#include "client/DeskAPI.h"
#include "platform/Places.h"
#include "windows/WindowProtocol.h"

#include <QCoreApplication>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QTimer>

#include <coroutine>
#include <utility>

using namespace std::chrono_literals;

namespace kd {

// The messages of one socket, queued as they arrive; the receive loop takes them one at a
// time, so later ones wait here while one is being handled.
class WindowBridgeInbox : public QObject {
public:
    std::deque<QByteArray> messages;
    bool closed = false;

    // Resumes the waiting receive loop on a later turn of the event loop, never inside the
    // emitter. A resume that finds nothing new only makes the loop wait again. Delivered to
    // the application, not to the inbox: the resumed loop may end and free the inbox.
    void poke() {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [box = QPointer<WindowBridgeInbox>(this)] {
                if (!box) return;
                if (auto h = std::exchange(box->waiter_, {})) h.resume();
            },
            Qt::QueuedConnection);
    }

    // Ready when a message or the end is waiting. A plain pointer: the receive loop's frame
    // owns the inbox, and awaiters stay trivially destructible.
    struct Next {
        WindowBridgeInbox *box;
        bool await_ready() const noexcept { return !box->messages.empty() || box->closed; }
        void await_suspend(std::coroutine_handle<> h) noexcept { box->waiter_ = h; }
        void await_resume() const noexcept {}
    };

private:
    std::coroutine_handle<> waiter_;
};

namespace {
// The handshake's limit when the request names none.
constexpr auto kDefaultHandshakeLimit = 15s;
// How long a closing socket may take to say goodbye before it is cut.
constexpr auto kCloseGrace = 2s;
constexpr auto kReconnectPause = 3s;
}  // namespace

WindowBridge::WindowBridge(std::shared_ptr<DeskAPI> api, std::optional<QString> dataDir, Desktop *desktop,
                           Clock &clock, QObject *parent)
    : QObject(parent), api_(std::move(api)), clock_(clock) {
    std::optional<QString> dir = std::move(dataDir);
    if (!dir && api_) dir = api_->dataDir();
    controller_ = new WindowController(dir, Places::privateTemp(), desktop, clock_, this);
    QPointer<WindowBridge> self(this);
    controller_->onServerFrame = [self](const WindowServerFrame &frame) {
        if (self) self->sendServerFrame(frame, self->activeSessionId_);
    };
    controller_->onActiveAppChanged = [self](const std::optional<QString> &name) {
        if (self) self->setActiveAppName(name);
    };
    controller_->onPausedByMacChanged = [self](bool paused) {
        if (self) self->setPausedByMac(paused);
    };
    refreshPermissions();
}

WindowBridge::~WindowBridge() {
    // The loop notices on its next turn that the bridge is gone and ends.
    if (loopTask_) loopTask_->cancel();
    if (socket_) socket_->abort();
}

void WindowBridge::start() {
    if (!api_ || loopTask_) return;
    loopTask_ = std::make_unique<TaskHandle>();
    emit loopTaskChanged();
    loop(loopTask_->token());
}

QCoro::Task<> WindowBridge::loop(std::stop_token stop) {
    QPointer<WindowBridge> self(this);
    Clock &clock = clock_;
    try {
        for (;;) {
            if (!self || stop.stop_requested()) co_return;
            refreshPermissions();
            co_await connectOnce(stop);
            if (!self) co_return;
            // Always the same pause; a sleep cut short is caught by the check above.
            co_await clock.sleep(kReconnectPause, stop);
        }
    } catch (...) {
        // A loop nobody awaits must not lose an exception into the void.
    }
}

QCoro::Task<> WindowBridge::connectOnce(std::stop_token stop) {
    QPointer<WindowBridge> self(this);
    if (!api_) {
        setConnected(false);
        co_return;
    }
    QNetworkRequest request;
    try {
        request = api_->signedWindowsWebSocketRequest();
    } catch (...) {
        // No usable control file, no URL or no signature: nothing was opened, so there is no
        // session to end; the loop tries again after its pause.
        setConnected(false);
        co_return;
    }
    auto inbox = std::make_shared<WindowBridgeInbox>();
    QWebSocket *ws = openSocket(request, inbox);
    setConnected(true);
    sendMeta(std::nullopt);
    if (stop.stop_requested()) {
        if (socket_ == ws) endSocket();
        co_return;
    }
    for (;;) {
        // shutdown() has let go of the socket and ended the session itself.
        if (socket_ != ws) co_return;
        if (!inbox->messages.empty()) {
            QByteArray message = std::move(inbox->messages.front());
            inbox->messages.pop_front();
            co_await handleInbound(std::move(message));
            if (!self) co_return;
            if (stop.stop_requested()) {
                if (socket_ == ws) endSocket();
                co_return;
            }
            continue;
        }
        if (inbox->closed) break;
        co_await WindowBridgeInbox::Next{inbox.get()};
        if (!self) co_return;
    }
    // The handshake was refused, the service went away, a message was too large, or the
    // socket failed otherwise.
    endSocket();
}

QWebSocket *WindowBridge::openSocket(const QNetworkRequest &request, const std::shared_ptr<WindowBridgeInbox> &inbox) {
    auto *ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // Loopback only: no proxy may stand between the hub and its service.
    ws->setProxy(QNetworkProxy::NoProxy);
    ws->setMaxAllowedIncomingMessageSize(maxInboundMessageBytes);
    WindowBridgeInbox *box = inbox.get();
    connect(ws, &QWebSocket::textMessageReceived, box, [box](const QString &text) {
        box->messages.push_back(text.toUtf8());
        box->poke();
    });
    connect(ws, &QWebSocket::binaryMessageReceived, box, [box](const QByteArray &bytes) {
        box->messages.push_back(bytes);
        box->poke();
    });
    connect(ws, &QWebSocket::stateChanged, box, [box](QAbstractSocket::SocketState state) {
        if (state != QAbstractSocket::UnconnectedState) return;
        box->closed = true;
        box->poke();
    });
    connect(ws, &QWebSocket::connected, this, [this, ws] {
        while (!unsent_.empty() && socket_ == ws) {
            ws->sendTextMessage(unsent_.front());
            unsent_.pop_front();
        }
    });
    // QWebSocket has no handshake time-out of its own: a socket still not open when the
    // request's time-out is up is given up.
    const int limit = request.transferTimeout();
    const std::chrono::milliseconds handshake = limit > 0 ? std::chrono::milliseconds(limit) : kDefaultHandshakeLimit;
    QTimer::singleShot(handshake, ws, [ws] {
        if (ws->state() != QAbstractSocket::ConnectedState) ws->abort();
    });
    socket_ = ws;
    unsent_.clear();
    ws->open(request);
    return ws;
}

QCoro::Task<> WindowBridge::handleInbound(QByteArray bytes) {
    const std::optional<BridgeOutboundMessage> message = WindowProtocol::decode<BridgeOutboundMessage>(bytes);
    // A message that does not read whole is dropped without an answer.
    if (!message) co_return;
    // Routing by `t` to the controller joins here; until it does, every message is dropped.
    co_return;
}

void WindowBridge::endSocket() {
    // The "restored" frame goes to the closing socket and may be lost.
    controller_->restoreAll(QStringLiteral("bridge_disconnected"));
    disconnectSocket();
}

void WindowBridge::disconnectSocket() {
    if (QWebSocket *ws = socket_.data()) {
        socket_ = nullptr;
        if (ws->state() == QAbstractSocket::UnconnectedState) {
            ws->deleteLater();
        } else {
            // Freed once the peer has the close frame and the connection is down; one that
            // lingers is cut.
            connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
            QTimer::singleShot(kCloseGrace, ws, [ws] {
                ws->abort();
                ws->deleteLater();
            });
            ws->close(QWebSocketProtocol::CloseCodeGoingAway);
        }
    }
    unsent_.clear();
    setConnected(false);
    setActivePhoneName(std::nullopt);
    activeSessionId_.reset();
    setPausedByMac(false);
}

bool WindowBridge::refreshPermissions() {
    const WindowPermissions p = controller_->permissions();
    const bool changed = p.screenRecording != screenRecording_ || p.accessibility != accessibility_;
    assign(screenRecording_, p.screenRecording, &WindowBridge::screenRecordingChanged);
    assign(accessibility_, p.accessibility, &WindowBridge::accessibilityChanged);
    return changed;
}

void WindowBridge::pollPermissionsAndSync() {
    if (!refreshPermissions()) return;
    // The values just probed; a second probe could report something else than the change.
    sendStoredMeta(std::nullopt);
    if (activeSessionId_)
        sendServerFrame(controller_->stateFrame(enabled_, true, std::nullopt), activeSessionId_);
}

void WindowBridge::shutdown() {
    if (loopTask_) {
        loopTask_->cancel();
        loopTask_.reset();
        emit loopTaskChanged();
    }
    controller_->restoreAll(QStringLiteral("app_shutdown"));
    disconnectSocket();
}

void WindowBridge::sendMeta(std::optional<qint64> windowCount) {
    refreshPermissions();
    sendStoredMeta(windowCount);
}

void WindowBridge::sendStoredMeta(std::optional<qint64> windowCount) {
    BridgeMetaEnvelope meta;
    meta.screenRecording = screenRecording_;
    meta.accessibility = accessibility_;
    meta.windowCount = windowCount;
    sendJSON(meta);
}

void WindowBridge::sendServerFrame(const WindowServerFrame &frame, const std::optional<QString> &sessionId) {
    BridgeServerEnvelope envelope;
    envelope.sessionId = sessionId;
    envelope.frame = frame;
    // Written straight as the QString the socket takes, without a round trip through UTF-8.
    if (!socket_) return;
    if (const std::optional<QString> text = WindowProtocol::encodeText(envelope)) sendText(*text);
}

template <class Envelope>
void WindowBridge::sendJSON(const Envelope &envelope) {
    if (!socket_) return;
    const std::optional<QByteArray> bytes = WindowProtocol::encode(envelope);
    if (!bytes) return;  // an envelope that cannot be written is dropped, like a failed send
    sendText(QString::fromUtf8(*bytes));
}

void WindowBridge::sendText(const QString &text) {
    QWebSocket *ws = socket_.data();
    if (!ws) return;
    if (ws->state() == QAbstractSocket::ConnectedState) ws->sendTextMessage(text);
    else unsent_.push_back(text);
    emit sent(text);
}

// --- setters: each observable field notifies only when an assignment changes it ---------

template <class T>
void WindowBridge::assign(T &field, T value, void (WindowBridge::*changed)()) {
    if (field == value) return;
    field = std::move(value);
    (this->*changed)();
}

void WindowBridge::setConnected(bool v) { assign(connected_, v, &WindowBridge::connectedChanged); }

void WindowBridge::setActivePhoneName(std::optional<QString> v) {
    assign(activePhoneName_, std::move(v), &WindowBridge::activePhoneNameChanged);
}

void WindowBridge::setActiveAppName(std::optional<QString> v) {
    assign(activeAppName_, std::move(v), &WindowBridge::activeAppNameChanged);
}

void WindowBridge::setPausedByMac(bool v) { assign(pausedByMac_, v, &WindowBridge::pausedByMacChanged); }

}  // namespace kd
