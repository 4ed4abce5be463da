#pragma once
// The messages of one socket to the service, queued as they arrive; the bridge's receive
// loop takes them one at a time, so later ones wait here while one is being handled.
//
// Two bounds keep a peer from growing the hub's memory:
// - Size: every message is measured in UTF-8 bytes as it is assembled, frame by frame
//   (the socket's own limit counts earlier fragments of a text message in UTF-16 units,
//   so multi-byte text could pass it). A message over the limit ends the inbox: nothing
//   from that socket is queued after it, and the loop ends the socket.
// - Backlog: once `pauseCount` messages or `pauseBytes` bytes wait, the socket's reads
//   are paused until the loop has taken every waiting message. Meanwhile the peer's data
//   stays in the kernel's buffers and then in its own. Order is kept.
//
// Main thread only. Owned by the receive loop's frame; the messages wait in a one-shot
// awaitable Inbox, so a burst of arrivals wakes the loop once, on a later turn.

#include "base/Inbox.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <optional>

class QTcpSocket;
class QWebSocket;

namespace kd {

class WindowBridgeInbox : public QObject {
public:
    static constexpr qsizetype pauseCount = 16;
    static constexpr qint64 pauseBytes = 2'000'000;

    // Listens to `ws` from now on; `maxMessageBytes` is the largest message taken.
    WindowBridgeInbox(QWebSocket *ws, qint64 maxMessageBytes);

    // The oldest waiting message, or none. Taking the last one lets paused reads go on.
    std::optional<QByteArray> take();
    // The socket is down, or sent a message over the limit.
    bool ended() const { return box_.closed(); }
    qsizetype waiting() const { return qsizetype(box_.size()); }
    bool readsPaused() const { return paused_; }
    // Ready when a message or the end is waiting.
    Inbox<QByteArray>::Next next() { return box_.next(); }

    // Lets the socket's own signals through again, with no further reads; call before the
    // socket is closed or aborted, so that it sees its own end.
    void release();

private:
    void push(QByteArray message);
    void frameArrived(qint64 bytes, bool last);
    void end();
    void pauseReads();
    void resumeReads();
    QTcpSocket *transport() const;

    QPointer<QWebSocket> ws_;
    qint64 maxMessageBytes_;
    Inbox<QByteArray> box_;
    qint64 waitingBytes_ = 0;
    qint64 assembling_ = 0;  // bytes of the message whose frames are arriving
    bool paused_ = false;
};

}  // namespace kd
