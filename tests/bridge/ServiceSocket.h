#pragma once
// The service's end of the hub's window socket, inside the test process: a WebSocket
// server on loopback and a control file that points at it, so that a real WindowBridge
// reaches it through its own DeskAPI. It takes every upgrade (the stand-in checks the
// signed one, end to end) and keeps every message the hub sends, with its kind. Its reads
// of the latest connection can stop, or go slowly, so that what the hub sends waits.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>

class QTcpSocket;
class QTimer;
class QWebSocket;
class QWebSocketServer;

namespace kd::test {

class ServiceSocket : public QObject {
public:
    // Listens and writes "control.json" (0600) into `dataDir`, made 0700.
    explicit ServiceSocket(const QString &dataDir);
    ~ServiceSocket() override;

    struct Received {
        bool text = false;
        QByteArray bytes;
        QJsonObject json;  // empty unless the message is a JSON object
    };
    const QList<Received> &received() const { return received_; }
    // What the hub sent as text JSON objects, in order. A binary message is no envelope.
    QList<QJsonObject> envelopes() const;
    // The same, as "meta" or the server frame's type, e.g. "meta", "pong", "windows".
    QStringList kinds() const;
    // The frame of the n-th envelope.
    QJsonObject frame(qsizetype n) const;
    // Runs the event loop until `n` envelopes are in, or a wide real-time margin passes.
    bool waitEnvelopes(qsizetype n);
    void clear() { received_.clear(); }

    // Connections taken so far, and the latest one (null once it is gone).
    int connections() const { return connections_; }
    QWebSocket *hub() const { return hub_; }
    bool waitConnections(int n);

    // Reads of the latest connection: none at all (what the hub sends stays in the
    // kernel's buffers and then in the hub's), at most `bytes` every `every`, or as usual.
    // A message is taken only once all of it is there: `bytes` must hold the largest.
    // False without a connection.
    bool stopReading();
    bool readSlowly(qint64 bytes, std::chrono::milliseconds every);
    void readAsUsual();

    void send(const QJsonObject &envelope);
    void sendText(const QString &text);
    void sendBinary(const QByteArray &bytes);

private:
    QTcpSocket *transport() const;
    void readOnce();

    QWebSocketServer *server_;
    QTimer *slowReads_;
    QPointer<QWebSocket> hub_;
    int connections_ = 0;
    QList<Received> received_;
};

}  // namespace kd::test
