#include "WindowsChannel.h"

#include "base/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QJsonDocument>
#include <QDateTime>
#include <QJsonArray>
#include <QTcpSocket>
#include <QUuid>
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
      server_(new QWebSocketServer(QStringLiteral("kd-standin"), QWebSocketServer::NonSecureMode, this)),
      phoneServer_(new QWebSocketServer(QStringLiteral("kd-standin-phone"), QWebSocketServer::NonSecureMode, this)) {
    connect(server_, &QWebSocketServer::newConnection, this, &WindowsChannel::opened);
    connect(phoneServer_, &QWebSocketServer::newConnection, this, &WindowsChannel::phoneOpened);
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
        connect(ws, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
            log_(received("text", text.toUtf8()));
            hubMessage(text);
        });
        connect(ws, &QWebSocket::binaryMessageReceived, this,
                [this](const QByteArray &bytes) { log_(received("binary", bytes)); });
        connect(ws, &QWebSocket::disconnected, this, [this, ws] {
            hubs_.removeAll(ws);
            log_({{QStringLiteral("event"), QStringLiteral("windows_closed")},
                  {QStringLiteral("code"), int(ws->closeCode())},
                  {QStringLiteral("reason"), ws->closeReason()}});
            ws->deleteLater();
            hubEnded();
        });
        // What the service tells a hub that connects: its settings, then the phones there.
        if (settingsTold_) ws->sendTextMessage(QString::fromUtf8(QJsonDocument(settings_).toJson(QJsonDocument::Compact)));
        for (const Phone &phone : phones_)
            ws->sendTextMessage(QString::fromUtf8(QJsonDocument(greeting(phone)).toJson(QJsonDocument::Compact)));
        emit relayChanged();
    }
    pollOutbox();
}

void WindowsChannel::takePhone(QTcpSocket *socket) {
    disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    phoneServer_->handleConnection(socket);
    if (socket->bytesAvailable() > 0) emit socket->readyRead();
}

void WindowsChannel::phoneOpened() {
    while (QWebSocket *ws = phoneServer_->nextPendingConnection()) {
        Phone phone;
        phone.ws = ws;
        phone.sessionId = QStringLiteral("phone-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        phone.deviceId = QStringLiteral("kd-phone-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
        phone.name = QString::fromUtf8(ws->request().rawHeader("x-kd-phone-name")).trimmed();
        if (phone.name.isEmpty()) phone.name = QStringLiteral("kd-phone");
        phone.connectedAt = double(QDateTime::currentMSecsSinceEpoch());
        phones_.append(phone);
        log_({{QStringLiteral("event"), QStringLiteral("phone_open")},
              {QStringLiteral("sessionId"), phone.sessionId},
              {QStringLiteral("name"), phone.name}});
        const QString sessionId = phone.sessionId;
        connect(ws, &QWebSocket::textMessageReceived, this, [this, sessionId](const QString &text) {
            for (const Phone &p : phones_)
                if (p.sessionId == sessionId) phoneMessage(p, text);
        });
        connect(ws, &QWebSocket::disconnected, this, [this, ws, sessionId] {
            phones_.removeIf([&](const Phone &p) { return p.sessionId == sessionId; });
            log_({{QStringLiteral("event"), QStringLiteral("phone_closed")},
                  {QStringLiteral("sessionId"), sessionId},
                  {QStringLiteral("code"), int(ws->closeCode())}});
            ws->deleteLater();
            sendToHubs({{QStringLiteral("t"), QStringLiteral("phone_disconnected")},
                        {QStringLiteral("sessionId"), sessionId}});
            emit relayChanged();
        });
        sendToHubs(greeting(phone));
        emit relayChanged();
    }
}

QJsonObject WindowsChannel::greeting(const Phone &phone) {
    return {{QStringLiteral("t"), QStringLiteral("phone_connected")},
            {QStringLiteral("sessionId"), phone.sessionId},
            {QStringLiteral("deviceId"), phone.deviceId},
            {QStringLiteral("deviceName"), phone.name}};
}

void WindowsChannel::phoneMessage(const Phone &phone, const QString &text) {
    const QByteArray bytes = text.toUtf8();
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    QJsonObject entry{{QStringLiteral("event"), QStringLiteral("phone_in")},
                      {QStringLiteral("sessionId"), phone.sessionId},
                      {QStringLiteral("bytes"), bytes.size()}};
    if (!doc.isObject()) {
        // Only a frame can be put in an envelope.
        entry.insert(QStringLiteral("dropped"), QStringLiteral("not a JSON object"));
        log_(entry);
        return;
    }
    entry.insert(QStringLiteral("type"), doc.object().value(QStringLiteral("type")));
    log_(entry);
    sendToHubs({{QStringLiteral("t"), QStringLiteral("client")},
                {QStringLiteral("sessionId"), phone.sessionId},
                {QStringLiteral("frame"), doc.object()}});
}

void WindowsChannel::hubMessage(const QString &text) {
    const QJsonObject envelope = QJsonDocument::fromJson(text.toUtf8()).object();
    if (envelope.value(QStringLiteral("t")) != QStringLiteral("server") || !envelope.value(QStringLiteral("frame")).isObject())
        return;
    const QJsonValue sessionId = envelope.value(QStringLiteral("sessionId"));
    const QJsonObject frame = envelope.value(QStringLiteral("frame")).toObject();
    const QString frameText = QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact));
    for (const Phone &phone : phones_) {
        if (sessionId.isString() && sessionId.toString() != phone.sessionId) continue;
        if (!phone.ws) continue;
        phone.ws->sendTextMessage(frameText);
        log_({{QStringLiteral("event"), QStringLiteral("phone_out")},
              {QStringLiteral("sessionId"), phone.sessionId},
              {QStringLiteral("type"), frame.value(QStringLiteral("type"))}});
    }
}

void WindowsChannel::hubEnded() {
    hubs_.removeAll(nullptr);
    if (hubConnected()) {
        emit relayChanged();
        return;
    }
    // A copy: a phone's goodbye can come from inside close() and take it off the list.
    const QList<Phone> phones = phones_;
    for (const Phone &phone : phones)
        if (phone.ws) phone.ws->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("hub_gone"));
    emit relayChanged();
}

void WindowsChannel::sendToHubs(const QJsonObject &envelope) {
    const QString text = QString::fromUtf8(QJsonDocument(envelope).toJson(QJsonDocument::Compact));
    for (const auto &ws : hubs_)
        if (ws && ws->state() == QAbstractSocket::ConnectedState) ws->sendTextMessage(text);
}

void WindowsChannel::setSettings(const QJsonObject &settings, bool tell) {
    settings_ = settings;
    settings_.insert(QStringLiteral("t"), QStringLiteral("settings"));
    if (tell || settings.value(QStringLiteral("enabled")).toBool()) settingsTold_ = true;
    if (tell) sendToHubs(settings_);
}

QList<WindowsChannel::Phone> WindowsChannel::phones() const { return phones_; }

bool WindowsChannel::hubConnected() const {
    for (const auto &ws : hubs_)
        if (ws && ws->state() == QAbstractSocket::ConnectedState) return true;
    return false;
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
    } else if (command.value(QStringLiteral("settings")).isObject()) {
        if (onSettingsCommand) onSettingsCommand(command.value(QStringLiteral("settings")).toObject());
        done("settings", 0);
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
        std::fprintf(stderr, "kd-standin: windows command ignored: no send, text, binary, settings, drop or close\n");
    }
}

}  // namespace standin
