#include "ServiceSocket.h"

#include "base/PrivateFiles.h"
#include "base/WaitFor.h"

#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

using namespace std::chrono_literals;

namespace kd::test {

ServiceSocket::ServiceSocket(const QString &dataDir)
    : server_(new QWebSocketServer(QStringLiteral("service"), QWebSocketServer::NonSecureMode, this)),
      slowReads_(new QTimer(this)) {
    connect(slowReads_, &QTimer::timeout, this, &ServiceSocket::readOnce);
    server_->listen(QHostAddress::LocalHost, 0);
    files::ensurePrivateDir(dataDir);
    const QJsonObject control{{QStringLiteral("port"), int(server_->serverPort())},
                              {QStringLiteral("token"), QStringLiteral("service-socket-token")}};
    files::replace(dataDir + QStringLiteral("/control.json"), QJsonDocument(control).toJson(QJsonDocument::Compact), 0600);
    connect(server_, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket *ws = server_->nextPendingConnection()) {
            ws->setParent(this);
            hub_ = ws;
            ++connections_;
            connect(ws, &QWebSocket::textMessageReceived, this, [this](const QString &t) {
                const QByteArray bytes = t.toUtf8();
                received_.append({true, bytes, QJsonDocument::fromJson(bytes).object()});
            });
            connect(ws, &QWebSocket::binaryMessageReceived, this,
                    [this](const QByteArray &b) { received_.append({false, b, {}}); });
            connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
        }
    });
}

ServiceSocket::~ServiceSocket() {
    if (hub_) hub_->abort();
}

QList<QJsonObject> ServiceSocket::envelopes() const {
    QList<QJsonObject> out;
    for (const Received &r : received_)
        if (r.text && !r.json.isEmpty()) out.append(r.json);
    return out;
}

QStringList ServiceSocket::kinds() const {
    QStringList out;
    for (const QJsonObject &e : envelopes()) {
        const QString t = e.value(QStringLiteral("t")).toString();
        out.append(t == QStringLiteral("server") ? e.value(QStringLiteral("frame")).toObject().value(QStringLiteral("type")).toString()
                                                 : t);
    }
    return out;
}

QJsonObject ServiceSocket::frame(qsizetype n) const {
    const QList<QJsonObject> all = envelopes();
    return n < all.size() ? all[n].value(QStringLiteral("frame")).toObject() : QJsonObject();
}

bool ServiceSocket::waitEnvelopes(qsizetype n) {
    return waitUntil([&] { return envelopes().size() >= n; }, 20s);
}

bool ServiceSocket::waitConnections(int n) {
    return waitUntil([&] { return connections_ >= n && hub_ && hub_->state() == QAbstractSocket::ConnectedState; }, 20s);
}

// The connection's transport, which the server keeps among its own children. Its signals
// held back, the WebSocket takes nothing of what it read; its buffer bounded, it stops
// reading.
QTcpSocket *ServiceSocket::transport() const {
    if (!hub_) return nullptr;
    for (QTcpSocket *tcp : server_->findChildren<QTcpSocket *>())
        if (tcp->peerPort() == hub_->peerPort() && tcp->state() == QAbstractSocket::ConnectedState) return tcp;
    return nullptr;
}

bool ServiceSocket::stopReading() {
    slowReads_->stop();
    QTcpSocket *tcp = transport();
    if (!tcp) return false;
    tcp->setReadBufferSize(64 * 1024);
    tcp->blockSignals(true);
    return true;
}

bool ServiceSocket::readSlowly(qint64 bytes, std::chrono::milliseconds every) {
    if (!stopReading()) return false;
    transport()->setReadBufferSize(bytes);
    slowReads_->start(every);
    return true;
}

// Hands the WebSocket what the transport holds (at most its buffer's size), then holds
// back again. A full buffer turned the transport's reading off; setting its size turns it
// back on.
void ServiceSocket::readOnce() {
    QTcpSocket *tcp = transport();
    if (!tcp) return;
    tcp->blockSignals(false);
    emit tcp->readyRead();
    if (transport() != tcp) return;
    tcp->blockSignals(true);
    const qint64 size = tcp->readBufferSize();
    tcp->setReadBufferSize(size + 1);
    tcp->setReadBufferSize(size);
}

void ServiceSocket::readAsUsual() {
    slowReads_->stop();
    QTcpSocket *tcp = transport();
    if (!tcp) return;
    tcp->blockSignals(false);
    tcp->setReadBufferSize(0);
    emit tcp->readyRead();
}

void ServiceSocket::send(const QJsonObject &envelope) {
    sendText(QString::fromUtf8(QJsonDocument(envelope).toJson(QJsonDocument::Compact)));
}

void ServiceSocket::sendText(const QString &text) {
    if (hub_) hub_->sendTextMessage(text);
}

void ServiceSocket::sendBinary(const QByteArray &bytes) {
    if (hub_) hub_->sendBinaryMessage(bytes);
}

}  // namespace kd::test
