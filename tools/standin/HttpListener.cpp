#include "HttpListener.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>

namespace standin {

namespace {
constexpr qsizetype kMaxHead = 64 * 1024;
constexpr qint64 kMaxBody = 4 * 1024 * 1024;
constexpr std::chrono::milliseconds kCutPause{20};

QByteArray reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

void send(const QPointer<QTcpSocket> &socket, const HttpReply &reply) {
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) return;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
    if (!reply.body.isEmpty()) out += "Content-Type: " + reply.contentType + "\r\n";
    if (!reply.location.isEmpty()) out += "Location: " + reply.location + "\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    out += reply.cut < 0 ? reply.body : reply.body.left(reply.cut);
    socket->write(out);
    if (reply.cut >= 0 && reply.hold) return;
    if (reply.cut >= 0) {
        // Cut a moment after the bytes went out, as a service that dies mid-reply does: the
        // client has read them before the connection ends.
        QTimer::singleShot(kCutPause, socket.data(), [socket] {
            if (socket) socket->disconnectFromHost();
        });
        return;
    }
    socket->disconnectFromHost();
}

// Parses the head (request line and headers, without the blank line).
bool parseHead(const QByteArray &head, HttpRequest *req) {
    const QList<QByteArray> lines = head.split('\n');
    if (lines.isEmpty()) return false;
    const QList<QByteArray> first = lines.first().trimmed().split(' ');
    if (first.size() != 3 || !first[2].startsWith("HTTP/1.")) return false;
    req->method = first[0];
    req->path = QString::fromUtf8(first[1]);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty()) continue;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) return false;
        req->headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    }
    return true;
}
}  // namespace

void HttpListener::reply(QTcpSocket *socket, const HttpReply &r) { send(QPointer<QTcpSocket>(socket), r); }

bool HttpRequest::has(const QByteArray &name) const {
    for (const auto &[n, v] : headers)
        if (n == name) return true;
    return false;
}

QByteArray HttpRequest::header(const QByteArray &name) const {
    for (const auto &[n, v] : headers)
        if (n == name) return v;
    return {};
}

HttpListener::HttpListener(QObject *parent) : QObject(parent), server_(new QTcpServer(this)) {
    connect(server_, &QTcpServer::newConnection, this, &HttpListener::accept);
}

bool HttpListener::listen(quint16 port) { return server_->listen(QHostAddress::LocalHost, port); }
void HttpListener::close() { server_->close(); }
bool HttpListener::isListening() const { return server_->isListening(); }
quint16 HttpListener::port() const { return server_->serverPort(); }

void HttpListener::accept() {
    while (QTcpSocket *socket = server_->nextPendingConnection()) {
        emit connectionOpened();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
    }
}

void HttpListener::readFrom(QTcpSocket *socket) {
    if (socket->property("kd_taken").toBool()) return;
    const QByteArray seen = socket->peek(socket->bytesAvailable());
    const qsizetype end = seen.indexOf("\r\n\r\n");
    if (end < 0) {
        if (seen.size() > kMaxHead) send(socket, {431, {}});
        return;
    }
    HttpRequest req;
    if (!parseHead(seen.left(end), &req)) {
        socket->setProperty("kd_taken", true);
        send(socket, {400, {}});
        return;
    }
    if (upgrade_ && req.header("upgrade").toLower() == "websocket") {
        socket->setProperty("kd_taken", true);
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        if (!upgrade_(socket, req)) send(socket, {404, {}});
        return;
    }
    if (req.has("transfer-encoding")) {
        socket->setProperty("kd_taken", true);
        send(socket, {411, {}});
        return;
    }
    bool ok = true;
    const qint64 length = req.has("content-length") ? req.header("content-length").toLongLong(&ok) : 0;
    if (!ok || length < 0 || length > kMaxBody) {
        socket->setProperty("kd_taken", true);
        send(socket, {413, {}});
        return;
    }
    if (seen.size() < end + 4 + length) return;  // the body is still on its way
    socket->setProperty("kd_taken", true);
    socket->read(end + 4);
    req.body = socket->read(length);
    if (!handler_) {
        send(socket, {404, {}});
        return;
    }
    QPointer<QTcpSocket> guard(socket);
    handler_(req, [guard](const HttpReply &reply) { send(guard, reply); });
}

}  // namespace standin
