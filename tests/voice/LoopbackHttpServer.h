/*
 * Listens on a port the system picks and turns raw socket bytes into LoopbackRequest values. Bytes
 * gather per socket until head and body are whole; the request is then logged in `requests` and
 * passed to `respond`, whose reply is written before the connection closes. The work runs from Qt
 * signals, so the event loop must turn while a client waits.
 */
#pragma once
// An HTTP stand-in on a loopback address for the OpenAI planner: one request per connection,
// bodies by Content-Length, every request kept, each answered as `respond` says (or never).

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>
#include <map>
#include <vector>

namespace kd::test {

struct LoopbackRequest {
    QByteArray method;
    QByteArray path;
    std::map<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
    // The lookup is exact, so `name` must be in lower case; an absent header reads as empty.
    QByteArray header(const QByteArray &name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? QByteArray() : it->second;
    }
};

struct LoopbackReply {
    int status = 200;
    QByteArray body = {};
    QByteArray location = {};  // a Location header when set
    bool hold = false;    // never answer
};

class LoopbackHttpServer {
public:
    explicit LoopbackHttpServer(const QHostAddress &address = QHostAddress::LocalHost) {
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *s = server_.nextPendingConnection()) {
                s->setParent(&server_);
                QObject::connect(s, &QTcpSocket::readyRead, [this, s] { read(s); });
            }
        });
        listening_ = server_.listen(address, 0);
    }

    bool listening() const { return listening_; }
    QUrl url() const {
        return QUrl(QStringLiteral("http://%1:%2").arg(server_.serverAddress().toString()).arg(server_.serverPort()));
    }

    std::function<LoopbackReply(const LoopbackRequest &)> respond = [](const LoopbackRequest &) { return LoopbackReply{}; };
    std::vector<LoopbackRequest> requests;

private:
    void read(QTcpSocket *s) {
        // readyRead may bring only part of a request, so the early returns keep the bytes for the
        // next call.
        QByteArray &buffer = buffers_[s];
        buffer += s->readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) return;
        LoopbackRequest r;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
        r.method = start.value(0);
        r.path = start.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) r.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
        }
        // Without a Content-Length this is 0 and the request ends with its head. With headEnd at
        // 100 and a length of 20, nothing happens until 124 bytes are there.
        const qsizetype length = r.header("content-length").toLongLong();
        if (buffer.size() < headEnd + 4 + length) return;
        r.body = buffer.mid(headEnd + 4, length);
        // `buffer` refers into this map entry, so the body has to be copied out before the erase.
        buffers_.erase(s);
        requests.push_back(r);
        const LoopbackReply reply = respond(r);
        // The request is already in `requests`, so a test can see a held one arrive; its socket
        // stays open.
        if (reply.hold) return;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\nContent-Type: application/json\r\n";
        if (!reply.location.isEmpty()) out += "Location: " + reply.location + "\r\n";
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
        s->write(out);
        s->disconnectFromHost();
    }

    QTcpServer server_;
    bool listening_ = false;
    std::map<QTcpSocket *, QByteArray> buffers_;
};

}  // namespace kd::test
