#include "client/DeskAPI.h"

#include "base/PrivateFiles.h"
#include "client/ManagerPool.h"

#include <QCoro/QCoroNetworkReply>
#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QUrl>
#include <QUuid>

#include <cmath>

namespace kd {

namespace {

constexpr qint64 kControlMaxBytes = 64 * 1024;
const QString kWindowsPath = QStringLiteral("/desk/windows");

struct DeleteLater {
    void operator()(QObject *o) const { o->deleteLater(); }
};

QUrl serviceUrl(const QString &scheme, qint64 port, const QString &path) {
    QUrl url;
    url.setScheme(scheme);
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(static_cast<int>(port));
    url.setPath(path);
    return url;
}

// A token that would break the header line (control characters) is no usable token.
bool usableToken(const QString &token) {
    for (const QChar c : token)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
    return true;
}

// The body of a finished reply. One shorter than its Content-Length lost its connection
// on the way, whether or not the manager reported that as an error.
QByteArray wholeBody(QNetworkReply &reply) {
    QByteArray body = reply.readAll();
    bool known = false;
    const qint64 announced = reply.header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && body.size() < announced) throw DeskError::off();
    return body;
}

}  // namespace

DeskAPI::DeskAPI(QString dataDir, SigningKey key, Clock &clock)
    : dataDir_(std::move(dataDir)), key_(std::move(key)), clock_(clock), net_(std::make_unique<ManagerPool>()) {}

DeskAPI::~DeskAPI() = default;

QString DeskAPI::controlPath() const { return dataDir_ + QLatin1Char('/') + controlFileName; }

DeskAPI::Control DeskAPI::readControl() const {
    const QString path = controlPath();
    const auto bytes = files::readTrusted(path, kControlMaxBytes);
    if (!bytes) throw DeskError::off();
    Control control;
    try {
        control = json::parse<Control>(*bytes);
    } catch (const DecodeError &) {
        throw DeskError::off();
    }
    if (control.port < 1 || control.port > 65535 || !usableToken(control.token)) throw DeskError::off();
    return control;
}

QByteArray DeskAPI::timeText(double wallMs) {
    // Beyond ±2^63 there is no 64-bit integer to write.
    if (!std::isfinite(wallMs) || std::fabs(wallMs) >= 9223372036854775808.0)
        throw SigningError("the clock reads no usable time");
    return QByteArray::number(static_cast<qint64>(std::trunc(wallMs)));
}

QByteArray DeskAPI::signingText(const QByteArray &method, const QString &path, const QByteArray &time,
                                const QString &nonce, const QByteArray &body) {
    const QByteArray digest = QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
    return QByteArrayLiteral("kd-app-v1\n") + method + '\n' + path.toUtf8() + '\n' + time + '\n' + nonce.toUtf8() +
           '\n' + digest;
}

DeskAPI::Signature DeskAPI::signRequest(const QByteArray &method, const QString &path, const QByteArray &body) const {
    Signature s;
    s.time = timeText(static_cast<double>(clock_.wallMs()));
    s.nonce = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
    s.signature = key_.sign(signingText(method, path, s.time, QString::fromLatin1(s.nonce), body)).toBase64();
    return s;
}

QCoro::Task<QByteArray> DeskAPI::request(QByteArray method, QString path, std::optional<QByteArray> body,
                                         std::chrono::milliseconds timeout) {
    const Control control = readControl();
    const QUrl url = serviceUrl(QStringLiteral("http"), control.port, path);
    if (!url.isValid()) throw DeskError::off();

    QNetworkRequest req(url);
    req.setTransferTimeout(static_cast<int>(timeout.count()));
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setRawHeader("authorization", "Bearer " + control.token.toUtf8());
    req.setRawHeader("x-kd-desk-v", "4");
    req.setRawHeader("x-kd-app-pub", key_.x963PublicKey().toBase64());

    // A manager with a free connection, so the request goes out now and its time-out runs
    // from its sending.
    const ManagerPool::Lease lease = net_->acquire();
    QNetworkAccessManager &net = lease.manager();
    QNetworkReply *sent = nullptr;
    if (body) {
        const Signature s = signRequest(method, path, *body);
        req.setRawHeader("x-kd-app-time", s.time);
        req.setRawHeader("x-kd-app-nonce", s.nonce);
        req.setRawHeader("x-kd-app-sig", s.signature);
        // A custom verb, not post(): the manager adds a content-type to every post().
        sent = net.sendCustomRequest(req, method, *body);
    } else {
        sent = net.sendCustomRequest(req, method);
    }
    std::unique_ptr<QNetworkReply, DeleteLater> reply(sent);
    co_await sent;

    // The HTTP status decides first; the manager's own error for it does not matter. A
    // network-layer failure after the status line is no reply, though: the body never
    // arrived whole.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool networkFailed =
        reply->error() != QNetworkReply::NoError && reply->error() <= QNetworkReply::UnknownNetworkError;
    if (status.isValid() && !networkFailed) {
        const int code = status.toInt();
        if (code == 404) throw DeskError::old();
        if (code == 401) throw DeskError::off();
        co_return wholeBody(*reply);
    }
    switch (reply->error()) {
    case QNetworkReply::NoError: co_return wholeBody(*reply);
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError: throw DeskError::off();
    default: throw TransportError(reply->error(), reply->errorString());
    }
}

QCoro::Task<DeskState> DeskAPI::state() {
    const QByteArray method = QByteArrayLiteral("GET");
    const QString path = QStringLiteral("/desk/state");
    const std::optional<QByteArray> none;
    const QByteArray reply = co_await request(method, path, none, std::chrono::seconds(20));
    std::optional<DeskState> result = decode<DeskState>(reply);
    if (!result) throw DeskError::internal();
    co_return std::move(*result);
}

QCoro::Task<> DeskAPI::enroll() {
    QJsonObject body;
    body.insert(QStringLiteral("pub"), QString::fromLatin1(key_.x963PublicKey().toBase64()));
    const QByteArray method = QByteArrayLiteral("POST");
    const QString path = QStringLiteral("/desk/enroll");
    const std::optional<QByteArray> bytes = json::serialize(QJsonValue(body));
    const QByteArray reply = co_await request(method, path, bytes, std::chrono::seconds(10));
    (void)decode<Nothing>(reply);
}

QNetworkRequest DeskAPI::signedWindowsWebSocketRequest() const {
    const Control control = readControl();
    const QUrl url = serviceUrl(QStringLiteral("ws"), control.port, kWindowsPath);
    if (!url.isValid()) throw DeskError::off();
    const Signature s = signRequest(QByteArrayLiteral("GET"), kWindowsPath, QByteArray());
    QNetworkRequest req(url);
    req.setTransferTimeout(15000);
    req.setRawHeader("authorization", "Bearer " + control.token.toUtf8());
    req.setRawHeader("x-kd-app-pub", key_.x963PublicKey().toBase64());
    req.setRawHeader("x-kd-app-time", s.time);
    req.setRawHeader("x-kd-app-nonce", s.nonce);
    req.setRawHeader("x-kd-app-sig", s.signature);
    return req;
}

}  // namespace kd
