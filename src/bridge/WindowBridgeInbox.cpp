#include "bridge/WindowBridgeInbox.h"

#include <QTcpSocket>
#include <QWebSocket>

#include <utility>

namespace kd {

namespace {

// What the transport may hold of a paused socket before it stops reading from the kernel.
constexpr qint64 kPausedReadBuffer = 64 * 1024;

// The UTF-8 length of decoded text: a surrogate pair is 4 bytes, so each half counts 2.
qint64 utf8Length(QStringView s) {
    qint64 n = 0;
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        n += u < 0x80 ? 1 : u < 0x800 ? 2 : c.isSurrogate() ? 2 : 3;
    }
    return n;
}

}  // namespace

WindowBridgeInbox::WindowBridgeInbox(QWebSocket *ws, qint64 maxMessageBytes)
    : ws_(ws), maxMessageBytes_(maxMessageBytes) {
    connect(ws, &QWebSocket::textFrameReceived, this,
            [this](const QString &frame, bool last) { frameArrived(utf8Length(frame), last); });
    connect(ws, &QWebSocket::binaryFrameReceived, this,
            [this](const QByteArray &frame, bool last) { frameArrived(frame.size(), last); });
    connect(ws, &QWebSocket::textMessageReceived, this, [this](const QString &text) { push(text.toUtf8()); });
    connect(ws, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &bytes) { push(bytes); });
    connect(ws, &QWebSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::UnconnectedState) end();
    });
}

std::optional<QByteArray> WindowBridgeInbox::take() {
    if (box_.empty()) return std::nullopt;
    QByteArray message = box_.take();
    waitingBytes_ -= message.size();
    if (box_.empty()) resumeReads();
    return message;
}

void WindowBridgeInbox::push(QByteArray message) {
    if (ended()) return;
    if (message.size() > maxMessageBytes_) {
        end();
        return;
    }
    waitingBytes_ += message.size();
    box_.put(std::move(message));
    if (qsizetype(box_.size()) >= pauseCount || waitingBytes_ >= pauseBytes) pauseReads();
}

void WindowBridgeInbox::frameArrived(qint64 bytes, bool last) {
    if (ended()) return;
    assembling_ += bytes;
    // Given up as soon as the frames pass the limit, before the rest is assembled.
    if (assembling_ > maxMessageBytes_) end();
    if (last) assembling_ = 0;
}

void WindowBridgeInbox::end() {
    if (ended()) return;
    // Nothing more is wanted from this socket; it stays paused until it is closed.
    pauseReads();
    box_.close();
}

// The transport is the socket's own child; pausing holds back its signals, so the
// WebSocket takes no more of what it reads, and bounds its buffer, so it stops reading.
QTcpSocket *WindowBridgeInbox::transport() const {
    return ws_ ? ws_->findChild<QTcpSocket *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void WindowBridgeInbox::pauseReads() {
    if (paused_) return;
    QTcpSocket *tcp = transport();
    if (!tcp) return;
    paused_ = true;
    tcp->setReadBufferSize(kPausedReadBuffer);
    tcp->blockSignals(true);
}

void WindowBridgeInbox::resumeReads() {
    if (!paused_ || ended()) return;
    paused_ = false;
    QTcpSocket *tcp = transport();
    if (!tcp) return;
    tcp->blockSignals(false);
    // An unbounded buffer turns the transport's reading back on.
    tcp->setReadBufferSize(0);
    // What was read meanwhile is handed over now; an end that happened meanwhile was
    // held back with the rest, so it is looked for afterwards.
    QMetaObject::invokeMethod(
        tcp,
        [box = QPointer<WindowBridgeInbox>(this), t = QPointer<QTcpSocket>(tcp)] {
            if (!box || !t || box->paused_) return;
            emit t->readyRead();
            if (box && t && t->state() != QAbstractSocket::ConnectedState) box->end();
        },
        Qt::QueuedConnection);
}

void WindowBridgeInbox::release() {
    if (!paused_) return;
    paused_ = false;
    if (QTcpSocket *tcp = transport()) tcp->blockSignals(false);
}

}  // namespace kd
