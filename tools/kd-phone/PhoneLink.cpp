/*
 * Carries frames between the phone tool and the hub over one WebSocket. Incoming text is logged,
 * decoded and queued in inbox_ by a signal handler, while callers take frames out through next()
 * or queued(); outgoing frames are encoded, logged and sent. The disconnect handler sets closed_
 * along with the close code and reason, and the waits watch that flag so that they end early. The
 * transcript is optional, and failing to create it does not stop the connection.
 */
#include "PhoneLink.h"

#include "base/WaitFor.h"
#include "windows/WindowProtocol.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QWebSocket>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace phone {

namespace {

// The count is in UTF-16 units of the string as sent, so Base64 data shows its encoded length, not
// its decoded size. A value that is not a string counts as 0.
QString elision(const QJsonValue &v) { return QStringLiteral("…(%1 chars)").arg(v.toString().size()); }

}  // namespace

PhoneLink::PhoneLink(const QString &transcript) : ws_(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this)) {
    if (!transcript.isEmpty()) {
        // An existing file is emptied, and a symbolic link as the last part of the path is
        // refused. The mode 0600 applies when the file is created; an existing file keeps its own.
        const int fd = ::open(QFile::encodeName(transcript).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) transcript_ = ::fdopen(fd, "w");
        if (!transcript_) {
            // errno is read before close(), which could overwrite it. When fdopen() fails it has
            // not taken over the descriptor, so it is closed here.
            transcriptError_ = QString::fromLocal8Bit(std::strerror(errno));
            if (fd >= 0) ::close(fd);
        }
    }
    ws_->setProxy(QNetworkProxy::NoProxy);
    // The hub's frames stay well below this; a list of windows with thumbnails is the largest.
    ws_->setMaxAllowedIncomingMessageSize(8 * 1024 * 1024);
    connect(ws_, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
        const QByteArray bytes = text.toUtf8();
        // Logged before decoding, so a frame the codec rejects still shows in the transcript
        // although it never reaches inbox_.
        record("in", QJsonDocument::fromJson(bytes).object());
        if (auto frame = kd::WindowProtocol::decode<kd::WindowServerFrame>(bytes)) inbox_.push_back(std::move(*frame));
    });
    connect(ws_, &QWebSocket::disconnected, this, [this] {
        // Keeps the code and reason of the first close and writes a single "closed" line.
        if (closed_) return;
        closed_ = true;
        closeCode_ = int(ws_->closeCode());
        closeReason_ = ws_->closeReason();
        if (transcript_) {
            const QJsonObject line{{QStringLiteral("dir"), QStringLiteral("closed")},
                                   {QStringLiteral("atMs"), QJsonValue(qint64(QDateTime::currentMSecsSinceEpoch()))},
                                   {QStringLiteral("code"), closeCode_},
                                   {QStringLiteral("reason"), closeReason_}};
            std::fprintf(transcript_, "%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
            std::fflush(transcript_);
        }
    });
}

PhoneLink::~PhoneLink() {
    if (transcript_) std::fclose(transcript_);
}

bool PhoneLink::open(const QUrl &url, const QByteArray &token, const QString &name, std::chrono::milliseconds timeout,
                     QString *error) {
    QNetworkRequest request(url);
    request.setRawHeader("authorization", "Bearer " + token);
    request.setRawHeader("x-kd-phone-name", name.toUtf8());
    ws_->open(request);
    // closed_ is tested again after the wait, because the wait also succeeds when the connection
    // ends.
    if (!kd::waitUntil([&] { return ws_->state() == QAbstractSocket::ConnectedState || closed_; }, timeout) || closed_) {
        *error = ws_->errorString();
        return false;
    }
    return true;
}

void PhoneLink::send(const kd::WindowClientFrame &frame) {
    const std::optional<QByteArray> bytes = kd::WindowProtocol::encode(frame);
    // A frame that cannot be encoded is dropped without a log line or an error to the caller.
    if (!bytes) return;
    record("out", QJsonDocument::fromJson(*bytes).object());
    ws_->sendTextMessage(QString::fromUtf8(*bytes));
}

std::optional<kd::WindowServerFrame> PhoneLink::next(std::chrono::milliseconds timeout) {
    // The result comes from the queue whatever ended the wait, so frames received before a close
    // are still handed out, one per call.
    kd::waitUntil([&] { return !inbox_.empty() || closed_; }, timeout);
    return queued();
}

std::optional<kd::WindowServerFrame> PhoneLink::queued() {
    if (inbox_.empty()) return std::nullopt;
    kd::WindowServerFrame frame = std::move(inbox_.front());
    inbox_.pop_front();
    return frame;
}

void PhoneLink::close() {
    if (closed_) return;
    ws_->close(QWebSocketProtocol::CloseCodeNormal);
    waitClosed(2s);
}

bool PhoneLink::waitClosed(std::chrono::milliseconds timeout) { return kd::waitUntil([&] { return closed_; }, timeout); }

// Works on its own copy, so the caller's frame keeps its payloads.
QJsonObject PhoneLink::elided(QJsonObject frame) {
    if (frame.contains(QStringLiteral("data"))) frame.insert(QStringLiteral("data"), elision(frame.value(QStringLiteral("data"))));
    if (frame.value(QStringLiteral("windows")).isArray()) {
        QJsonArray rows = frame.value(QStringLiteral("windows")).toArray();
        for (qsizetype i = 0; i < rows.size(); ++i) {
            QJsonObject row = rows.at(i).toObject();
            for (const char *key : {"thumbnail", "appIcon"})
                if (row.contains(QLatin1String(key))) row.insert(QLatin1String(key), elision(row.value(QLatin1String(key))));
            // Rows and the array are copies of what the frame holds; each has to be put back for
            // the shortened strings to take effect.
            rows.replace(i, row);
        }
        frame.insert(QStringLiteral("windows"), rows);
    }
    return frame;
}

void PhoneLink::record(const char *dir, const QJsonObject &frame) {
    if (!transcript_) return;
    const QJsonObject line{{QStringLiteral("dir"), QLatin1String(dir)},
                           {QStringLiteral("atMs"), QJsonValue(qint64(QDateTime::currentMSecsSinceEpoch()))},
                           {QStringLiteral("frame"), elided(frame)}};
    std::fprintf(transcript_, "%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    // Flushed after each line, so the transcript is up to date even if the run is cut short.
    std::fflush(transcript_);
}

}  // namespace phone
