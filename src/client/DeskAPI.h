#pragma once
// The hub's client of the background service's local HTTP API on 127.0.0.1.
//
// The service's control file ("control.json" in the data directory: `port`, `token`) is
// read again for every request, so a restarted service is picked up at the next call. It
// is used only when it is a regular file owned by this user that nobody else can write;
// otherwise, or when its port makes no URL, the call fails "off" and nothing is sent.
//
// Every request carries the bearer token, the protocol version and the app's public key;
// requests with a body are also signed: a time, a nonce and a P-256 signature over
// signingText(). No content-type header goes out. Replies are the envelope
// {ok, result, error}. Mapping, status first: 404 -> "old", 401 -> "off", any other status
// -> the body is decoded as an envelope; without a status, or when the body was cut short,
// a refused or lost connection -> "off", any other network failure (a time-out among
// them) -> TransportError.
//
// Long-lived network managers, owned here (ManagerPool), with no proxy and no redirects:
// the service is on loopback and nothing else may answer for it. Several calls may be in
// flight at once and none waits for another; a body shorter than its Content-Length is a
// lost connection ("off"). Nothing secret (token, signature, key, request body) is logged.
// Main thread only.

#include "base/Clock.h"
#include "base/Json.h"
#include "client/DeskError.h"
#include "client/DeskState.h"
#include "client/SigningKey.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>


namespace kd {

class ManagerPool;

class DeskAPI {
public:
    // The control file the service writes. Other keys are ignored.
    struct Control {
        qint64 port = 0;
        QString token;
        static auto jsonFields() {
            return std::make_tuple(json::field("port", &Control::port), json::field("token", &Control::token));
        }
    };

    // The envelope's `error`.
    struct Failure {
        QString code;
        QString message;
        static auto jsonFields() {
            return std::make_tuple(json::field("code", &Failure::code), json::field("message", &Failure::message));
        }
    };

    // Every reply of the service. Decoded in field order, so a missing `ok` or a `result`
    // of the wrong shape fails before `error` is looked at. A null `result` is absent.
    template <class T>
    struct Answer {
        bool ok = false;
        std::optional<T> result;
        std::optional<Failure> error;
        static auto jsonFields() {
            return std::make_tuple(json::field("ok", &Answer::ok), json::field("result", &Answer::result),
                                   json::field("error", &Answer::error));
        }
    };

    // The result of calls whose value is not used: any JSON value, never read.
    struct Nothing {
        bool operator==(const Nothing &) const { return true; }
    };

    static inline const QString controlFileName = QStringLiteral("control.json");

    DeskAPI(QString dataDir, SigningKey key, Clock &clock = Clock::system());
    ~DeskAPI();
    DeskAPI(const DeskAPI &) = delete;
    DeskAPI &operator=(const DeskAPI &) = delete;

    const QString &dataDir() const { return dataDir_; }
    const SigningKey &key() const { return key_; }
    QString controlPath() const;

    // GET /desk/state, 20 s. "internal" when the reply has no result.
    QCoro::Task<DeskState> state();

    // POST /desk/enroll {pub}, 10 s. Only an envelope error matters.
    QCoro::Task<> enroll();

    // POST "/desk/" + path with `body` as a JSON object. ask: the result is required
    // ("internal" when absent); post: an absent result is none.
    template <class T>
    QCoro::Task<T> ask(QString path, QJsonObject body, std::chrono::milliseconds timeout);
    template <class T>
    QCoro::Task<std::optional<T>> post(QString path, QJsonObject body,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(60));

    // The signed GET of ws://127.0.0.1:<port>/desk/windows, not sent: bearer token, public
    // key, time, nonce and signature over an empty body; no version header; 15 s.
    // Throws DeskError "off" as a request does, or SigningError.
    QNetworkRequest signedWindowsWebSocketRequest() const;

    // The six signed lines joined by line feeds, none at the end: "kd-app-v1", method, path,
    // time, nonce, lower-case hex SHA-256 of the body.
    static QByteArray signingText(const QByteArray &method, const QString &path, const QByteArray &time,
                                  const QString &nonce, const QByteArray &body);

    // Milliseconds since the epoch in decimal, truncated towards zero (never rounded up).
    static QByteArray timeText(double wallMs);

private:
    struct Signature {
        QByteArray time;
        QByteArray nonce;
        QByteArray signature;  // Base64
    };

    Control readControl() const;
    Signature signRequest(const QByteArray &method, const QString &path, const QByteArray &body) const;
    QCoro::Task<QByteArray> request(QByteArray method, QString path, std::optional<QByteArray> body,
                                    std::chrono::milliseconds timeout);

    // The envelope's result, or none. An envelope error throws DeskError whatever `ok` and
    // `result` say; a malformed reply throws DecodeError.
    template <class T>
    static std::optional<T> decode(const QByteArray &reply) {
        Answer<T> answer = json::parse<Answer<T>>(reply);
        if (answer.error) throw DeskError(answer.error->code, answer.error->message);
        return std::move(answer.result);
    }

    QString dataDir_;
    SigningKey key_;
    Clock &clock_;
    std::unique_ptr<ManagerPool> net_;
};

namespace json {
template <>
struct Codec<DeskAPI::Nothing> {
    static DeskAPI::Nothing read(const QJsonValue &, const QString &) { return {}; }
    static QJsonValue write(const DeskAPI::Nothing &) { return QJsonValue(true); }
};
}  // namespace json

template <class T>
QCoro::Task<T> DeskAPI::ask(QString path, QJsonObject body, std::chrono::milliseconds timeout) {
    std::optional<T> result = co_await post<T>(std::move(path), std::move(body), timeout);
    if (!result) throw DeskError::internal();
    co_return std::move(*result);
}

template <class T>
QCoro::Task<std::optional<T>> DeskAPI::post(QString path, QJsonObject body, std::chrono::milliseconds timeout) {
    const QByteArray method = QByteArrayLiteral("POST");
    const QString full = QStringLiteral("/desk/") + path;
    const std::optional<QByteArray> bytes = json::serialize(QJsonValue(body));
    const QByteArray reply = co_await request(method, full, bytes, timeout);
    std::optional<T> result = decode<T>(reply);
    co_return result;
}

}  // namespace kd
