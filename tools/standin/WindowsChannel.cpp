#include "WindowsChannel.h"

#include "base/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cstdio>

namespace standin {

namespace {
constexpr qint64 kMaxCommandBytes = 16 * 1024 * 1024;

QJsonObject received(const char *kind, const QByteArray &bytes) {
    QJsonObject entry{{QStringLiteral("event"), QStringLiteral("windows_in")},
                      {QStringLiteral("kind"), QLatin1String(kind)},
                      {QStringLiteral("bytes"), bytes.size()}};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (doc.isObject()) entry.insert(QStringLiteral("message"), doc.object());
    return entry;
}
}  // namespace

WindowsChannel::WindowsChannel(const QString &dataDir, Log log, QObject *parent)
    : QObject(parent), outbox_(dataDir + QLatin1Char('/') + outboxFolderName), log_(std::move(log)),
      server_(new QWebSocketServer(QStringLiteral("kd-standin"), QWebSocketServer::NonSecureMode, this)) {
    connect(server_, &QWebSocketServer::newConnection, this, &WindowsChannel::opened);
}

bool WindowsChannel::start(QString *error) {
    if (auto r = kd::files::ensurePrivateDir(outbox_); !r) {
        *error = r.error;
        return false;
    }
    watcher_ = new QFileSystemWatcher(QStringList{outbox_}, this);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &WindowsChannel::pollOutbox);
    return true;
}

void WindowsChannel::take(QTcpSocket *socket) {
    // The WebSocket server owns the connection from here; the listener's clean-up on
    // disconnect would free it under the server's feet.
    disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    server_->handleConnection(socket);
    // The request is already waiting unread; the server reads only on a new arrival.
    if (socket->bytesAvailable() > 0) emit socket->readyRead();
}

void WindowsChannel::opened() {
    while (QWebSocket *ws = server_->nextPendingConnection()) {
        hubs_.append(ws);
        log_({{QStringLiteral("event"), QStringLiteral("windows_open")}});
        connect(ws, &QWebSocket::textMessageReceived, this,
                [this](const QString &text) { log_(received("text", text.toUtf8())); });
        connect(ws, &QWebSocket::binaryMessageReceived, this,
                [this](const QByteArray &bytes) { log_(received("binary", bytes)); });
        connect(ws, &QWebSocket::disconnected, this, [this, ws] {
            hubs_.removeAll(ws);
            log_({{QStringLiteral("event"), QStringLiteral("windows_closed")},
                  {QStringLiteral("code"), int(ws->closeCode())},
                  {QStringLiteral("reason"), ws->closeReason()}});
            ws->deleteLater();
        });
    }
    pollOutbox();
}

void WindowsChannel::pollOutbox() {
    hubs_.removeAll(nullptr);
    bool open = false;
    for (const auto &ws : hubs_)
        if (ws->state() == QAbstractSocket::ConnectedState) open = true;
    if (!open) return;
    const QStringList names = QDir(outbox_).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        const QString path = outbox_ + QLatin1Char('/') + name;
        const auto bytes = kd::files::readNoFollow(path, kMaxCommandBytes);
        QFile::remove(path);
        const QJsonDocument doc = bytes ? QJsonDocument::fromJson(*bytes) : QJsonDocument();
        if (!doc.isObject()) {
            std::fprintf(stderr, "kd-standin: windows command %s ignored: not a JSON object\n", qPrintable(name));
            continue;
        }
        runCommand(doc.object());
    }
}

void WindowsChannel::runCommand(const QJsonObject &command) {
    const auto done = [this](const char *kind, qsizetype bytes) {
        log_({{QStringLiteral("event"), QStringLiteral("windows_out")},
              {QStringLiteral("kind"), QLatin1String(kind)},
              {QStringLiteral("bytes"), bytes}});
    };
    const QList<QPointer<QWebSocket>> hubs = hubs_;
    if (command.value(QStringLiteral("send")).isObject()) {
        const QByteArray text = QJsonDocument(command.value(QStringLiteral("send")).toObject()).toJson(QJsonDocument::Compact);
        for (const auto &ws : hubs)
            if (ws) ws->sendTextMessage(QString::fromUtf8(text));
        done("text", text.size());
    } else if (command.value(QStringLiteral("text")).isString()) {
        const QString text = command.value(QStringLiteral("text")).toString();
        for (const auto &ws : hubs)
            if (ws) ws->sendTextMessage(text);
        done("text", text.toUtf8().size());
    } else if (command.value(QStringLiteral("binary")).isString()) {
        const auto bytes = QByteArray::fromBase64Encoding(command.value(QStringLiteral("binary")).toString().toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
        if (!bytes) {
            std::fprintf(stderr, "kd-standin: windows command ignored: binary is not Base64\n");
            return;
        }
        for (const auto &ws : hubs)
            if (ws) ws->sendBinaryMessage(*bytes);
        done("binary", bytes.decoded.size());
    } else if (command.value(QStringLiteral("drop")).toBool()) {
        // Logged before the end goes out: a test that sees the end may read the log at once.
        done("drop", 0);
        for (const auto &ws : hubs)
            if (ws) ws->abort();
    } else if (command.value(QStringLiteral("close")).isDouble()) {
        const auto code = static_cast<QWebSocketProtocol::CloseCode>(command.value(QStringLiteral("close")).toInt());
        done("close", 0);
        for (const auto &ws : hubs)
            if (ws) ws->close(code);
    } else {
        std::fprintf(stderr, "kd-standin: windows command ignored: no send, text, binary, drop or close\n");
    }
}

}  // namespace standin
