#include "bridge/WindowBridge.h"

#include "bridge/WindowBridgeInbox.h"
#include "base/Clock.h"
#include "base/TaskHandle.h"
#include "client/DeskAPI.h"
#include "platform/Places.h"
#include "voice/SkydiveBridge.h"
#include "voice/WindowVoicePipeline.h"
#include "windows/WindowProtocol.h"

#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QTimer>

#include <exception>
#include <utility>

using namespace std::chrono_literals;

namespace kd {

namespace {
// The handshake's limit when the request names none.
constexpr auto kDefaultHandshakeLimit = 15s;
// How long a closing socket may take to say goodbye before it is cut.
constexpr auto kCloseGrace = 2s;
constexpr auto kReconnectPause = 3s;
// How often the send watch looks at what was written meanwhile. It also stands in for the
// write signals that the inbox holds back while the socket's reads are paused.
constexpr auto kSendCheck = 1s;
// What the socket's own buffer is given at most; the rest waits in the bridge's queue, as
// compact UTF-8: the socket keeps every message in blocks of its own, which for a small
// message behind a large one costs twice what it holds.
constexpr qint64 kSocketShare = 1024 * 1024;
}  // namespace

WindowBridge::WindowBridge(std::shared_ptr<DeskAPI> api, std::optional<QString> dataDir, Desktop *desktop,
                           Clock &clock, QObject *parent)
    : QObject(parent), api_(std::move(api)), clock_(clock) {
    std::optional<QString> dir = std::move(dataDir);
    if (!dir && api_) dir = api_->dataDir();
    controller_ = new WindowController(dir, Places::privateTemp(), desktop, clock_, this);
    controller_->voicePipeline = std::make_shared<WindowVoicePipeline>(*controller_);
    // Over the controller's desktop, which is an empty one when there is none; its watch
    // counts among the controller's tasks.
    controller_->skydiveBridge =
        std::make_shared<SkydiveBridge>(controller_->desktop(), clock_, &controller_->detachedTasks);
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
    if (handshakeWatch_) handshakeWatch_->cancel();
    if (sendWatch_) sendWatch_->cancel();
    if (inbox_) inbox_->release();
    if (socket_) socket_->abort();
    if (tasksInFlight() == 0) return;
    // A message still being handled (a listing waiting for the capture service, say) resumes
    // into the controller, and the controller's own tasks do too: it stays until the last
    // of them has ended. The bridge's frames see it gone and touch nothing of it. Once no
    // message is handled any more, the session that one may have opened ends, as at exit:
    // its stream and idle watch would otherwise keep the controller for as long as the
    // session lasts, with nobody to watch it.
    controller_->onServerFrame = nullptr;
    controller_->onActiveAppChanged = nullptr;
    controller_->onPausedByMacChanged = nullptr;
    controller_->setParent(nullptr);
    QPointer<WindowController> controller(controller_);
    DetachedTasks controllerTasks = controller_->detachedTasks;
    tasks_.whenIdle([controller, controllerTasks]() mutable {
        if (controller) controller->restoreAll(QStringLiteral("app_shutdown"));
        controllerTasks.whenIdle([controller] {
            if (controller) controller->deleteLater();
        });
    });
}

void WindowBridge::start() {
    if (!api_ || loopTask_) return;
    // Drops staged by an earlier run of the hub belong to no session now.
    controller_->fileReceiver().reset();
    loopTask_ = std::make_unique<TaskHandle>();
    emit loopTaskChanged();
    tasks_.start(loop(loopTask_->token()));
}

QCoro::Task<> WindowBridge::loop(std::stop_token stop) {
    QPointer<WindowBridge> self(this);
    Clock &clock = clock_;
    for (;;) {
        if (!self || stop.stop_requested()) co_return;
        // A socket's life ends its own socket whatever it throws; what is left (a probe
        // before the socket) only costs this round. Nobody awaits the loop, so nothing may
        // leave it.
        try {
            refreshPermissions();
            co_await connectOnce(stop);
        } catch (...) {
        }
        if (!self) co_return;
        // Always the same pause; a sleep cut short is caught by the check above.
        try {
            co_await clock.sleep(kReconnectPause, stop);
        } catch (...) {
        }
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
    QWebSocket *ws = openSocket(request);
    WindowBridgeInbox inbox(ws, maxInboundMessageBytes);
    inbox_ = &inbox;
    // Once the socket is open, whatever throws ends it here, never above.
    try {
        setConnected(true);
        sendMeta(std::nullopt);
        if (stop.stop_requested()) {
            if (socket_ == ws) endSocket();
            co_return;
        }
        for (;;) {
            // shutdown() has let go of the socket and ended the session itself.
            if (socket_ != ws) co_return;
            if (std::optional<QByteArray> message = inbox.take()) {
                // One message that cannot be handled is dropped like one that does not
                // decode; the socket and the next message go on.
                try {
                    co_await handleInbound(std::move(*message));
                } catch (...) {
                }
                if (!self) co_return;
                if (stop.stop_requested()) {
                    if (socket_ == ws) endSocket();
                    co_return;
                }
                continue;
            }
            if (inbox.ended()) break;
            co_await inbox.next();
            if (!self) co_return;
        }
    } catch (...) {
    }
    if (!self) co_return;
    // The handshake was refused, the service went away, a message was too large, the
    // socket failed otherwise, or something threw.
    if (socket_ == ws) endSocket();
}

QCoro::Task<> WindowBridge::watchHandshake(QPointer<QWebSocket> ws, std::chrono::milliseconds limit,
                                           std::stop_token stop) {
    const bool waited = co_await clock_.sleep(limit, stop);
    if (waited && ws && ws->state() != QAbstractSocket::ConnectedState) ws->abort();
}

QWebSocket *WindowBridge::openSocket(const QNetworkRequest &request) {
    auto *ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // Loopback only: no proxy may stand between the hub and its service.
    ws->setProxy(QNetworkProxy::NoProxy);
    // The socket's own check, in its own units; the inbox counts the bytes.
    ws->setMaxAllowedIncomingMessageSize(maxInboundMessageBytes);
    connect(ws, &QWebSocket::connected, this, [this, ws] {
        if (handshakeWatch_) handshakeWatch_->cancel();
        if (socket_ == ws) sendsChanged();
    });
    connect(ws, &QWebSocket::bytesWritten, this, [this, ws] {
        if (socket_ == ws) sendsChanged();
    });
    // QWebSocket has no handshake time-out of its own: a socket still not open when the
    // request's time-out is up is given up.
    const int limit = request.transferTimeout();
    const std::chrono::milliseconds handshake = limit > 0 ? std::chrono::milliseconds(limit) : kDefaultHandshakeLimit;
    if (handshakeWatch_) handshakeWatch_->cancel();
    handshakeWatch_ = std::make_unique<TaskHandle>();
    tasks_.start(watchHandshake(ws, handshake, handshakeWatch_->token()));
    socket_ = ws;
    waiting_.clear();
    waitingBytes_ = 0;
    handedBytes_ = 0;
    stalled_ = false;
    ws->open(request);
    return ws;
}

void WindowBridge::endSocket() {
    // The "restored" frame goes to the closing socket and may be lost. The socket goes
    // whatever the session's end throws.
    try {
        controller_->restoreAll(QStringLiteral("bridge_disconnected"));
    } catch (...) {
    }
    disconnectSocket();
}

void WindowBridge::disconnectSocket() {
    if (handshakeWatch_) handshakeWatch_->cancel();
    if (sendWatch_) sendWatch_->cancel();
    sendWatch_.reset();
    if (inbox_) inbox_->release();
    if (QWebSocket *ws = socket_.data()) {
        // What waits is handed over ahead of the close frame, the exit's "restored" among
        // it; the close's grace bounds how long it may take to leave.
        if (!stalled_ && ws->state() == QAbstractSocket::ConnectedState) {
            while (!waiting_.empty()) {
                const QByteArray bytes = std::move(waiting_.front());
                waiting_.pop_front();
                hand(ws, QString::fromUtf8(bytes));
            }
        }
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
    waiting_.clear();
    waitingBytes_ = 0;
    // Nothing waits for a socket any more; a later session's stream starts free.
    controller_->holdStreamFrames(false);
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
    // A socket being given up takes nothing more.
    if (!ws || stalled_) return;
    if (waiting_.empty() && socketTakes(ws)) {
        hand(ws, text);
    } else {
        QByteArray bytes = text.toUtf8();
        bytes.squeeze();  // the conversion leaves room for three bytes a character
        waitingBytes_ += bytes.size();
        waiting_.push_back(std::move(bytes));
    }
    emit sent(text);
    sendsChanged();
}

bool WindowBridge::socketTakes(const QWebSocket *ws) const {
    return ws->state() == QAbstractSocket::ConnectedState && ws->bytesToWrite() < kSocketShare;
}

void WindowBridge::hand(QWebSocket *ws, const QString &text) {
    const qint64 before = ws->bytesToWrite();
    ws->sendTextMessage(text);
    handedBytes_ += ws->bytesToWrite() - before;
}

qint64 WindowBridge::sendBacklog() const {
    const QWebSocket *ws = socket_.data();
    return (ws ? ws->bytesToWrite() : 0) + waitingBytes_;
}

qint64 WindowBridge::writtenBytes() const {
    const QWebSocket *ws = socket_.data();
    return handedBytes_ - (ws ? ws->bytesToWrite() : 0);
}

void WindowBridge::sendsChanged() {
    QWebSocket *ws = socket_.data();
    if (!ws || stalled_) return;
    // What waits goes on, in order, as the socket takes it.
    while (!waiting_.empty() && socketTakes(ws)) {
        const QByteArray bytes = std::move(waiting_.front());
        waiting_.pop_front();
        waitingBytes_ -= bytes.size();
        hand(ws, QString::fromUtf8(bytes));
    }
    const qint64 backlog = sendBacklog();
    if (backlog > stallBytes) {
        giveUpStalled(ws);
        return;
    }
    controller_->holdStreamFrames(backlog > framePauseBytes);
    if (backlog == 0) {
        if (sendWatch_) sendWatch_->cancel();
        sendWatch_.reset();
    } else if (!sendWatch_) {
        sendWatch_ = std::make_unique<TaskHandle>();
        tasks_.start(watchSends(ws, sendWatch_->token()));
    }
}

QCoro::Task<> WindowBridge::watchSends(QPointer<QWebSocket> ws, std::stop_token stop) {
    QPointer<WindowBridge> self(this);
    Clock &clock = clock_;
    qint64 lastWritten = writtenBytes();
    qint64 quietSince = clock.monotonicMs();
    for (;;) {
        if (!co_await clock.sleep(kSendCheck, stop)) co_return;
        if (!self || !ws || socket_ != ws || stalled_) co_return;
        // The socket answers the service's pings on its own, into the same buffer: a pong
        // makes the count go down, and only a count that went up wrote anything.
        const qint64 written = writtenBytes();
        const bool wrote = written > lastWritten;
        lastWritten = written;
        if (wrote) {
            quietSince = clock.monotonicMs();
        } else if (clock.monotonicMs() - quietSince >= std::chrono::milliseconds(stallTime).count()) {
            giveUpStalled(ws);
            co_return;
        }
        // Ends this watch when nothing waits any more.
        sendsChanged();
    }
}

void WindowBridge::giveUpStalled(QWebSocket *ws) {
    // The service takes nothing, or too little: a close frame would wait behind what
    // cannot leave, so the connection is cut, which frees what waited. Done on the next
    // turn: this may be inside a send that the controller makes.
    stalled_ = true;
    ++stalls_;
    if (sendWatch_) sendWatch_->cancel();
    sendWatch_.reset();
    qWarning("window bridge: the service is not taking what the hub sends; the socket is closed as stalled");
    QMetaObject::invokeMethod(
        this,
        [this, socket = QPointer<QWebSocket>(ws)] {
            if (!socket || socket_ != socket) return;
            if (inbox_) inbox_->release();
            socket->abort();
            endSocket();
        },
        Qt::QueuedConnection);
}

// --- setters ------------------------------------------------------------------------

void WindowBridge::setConnected(bool v) { assign(connected_, v, &WindowBridge::connectedChanged); }

void WindowBridge::setActivePhoneName(std::optional<QString> v) {
    assign(activePhoneName_, std::move(v), &WindowBridge::activePhoneNameChanged);
}

void WindowBridge::setActiveAppName(std::optional<QString> v) {
    assign(activeAppName_, std::move(v), &WindowBridge::activeAppNameChanged);
}

void WindowBridge::setPausedByMac(bool v) { assign(pausedByMac_, v, &WindowBridge::pausedByMacChanged); }

}  // namespace kd
