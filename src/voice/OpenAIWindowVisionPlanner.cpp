/*
 * Posts one chat-completions request per command through a process-wide network manager and parses
 * the first choice's message content into a vision response. Settings are taken from the
 * environment when the planner is made; plan() then builds the body, suspends until the reply
 * finishes and sorts the outcome. An empty result means the server's answer held no usable plan,
 * an exception that no answer came or that it could not be parsed. Refused redirects and cancels
 * both work by aborting the reply, so they are asked about before its error is read.
 */
#include "voice/OpenAIWindowVisionPlanner.h"

#include "base/Text.h"
#include "voice/WindowVoiceVisionConverter.h"

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>

#include <memory>
#include <stdexcept>

namespace kd {
namespace {

// One manager for the process, made on first use on the main thread and never torn down: a
// reply of a short-lived manager must never be awaited, and Qt's network thread, ended with
// its manager, drops the clean-up of requests that were queued to it just before, so the
// manager's end at exit would leak them. The process's end frees it.
QNetworkAccessManager *network() {
    static QNetworkAccessManager *const manager = new QNetworkAccessManager;
    return manager;
}

// Leaves the deletion to the event loop, since the coroutine may be resumed from inside one of the
// reply's own signals and end its frame there.
struct DeleteLater {
    void operator()(QObject *o) const {
        if (o) o->deleteLater();
    }
};

// A missing port counts as the scheme's default: https without a port matches https with 443,
// while http against https already fails on the scheme.
bool sameOrigin(const QUrl &a, const QUrl &b) {
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
                                                                     b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

// Errors carry Qt's description of the failure, which names the address but never the
// request's headers.
class OpenAIRequestError : public std::runtime_error {
public:
    explicit OpenAIRequestError(const QString &what) : std::runtime_error(what.toStdString()) {}
};

}  // namespace

QUrl OpenAIWindowVisionPlanner::defaultHost() { return QUrl(QStringLiteral("https://api.openai.com")); }

OpenAIWindowVisionPlanner::OpenAIWindowVisionPlanner(QString apiKey, QString model, QUrl host,
                                                     std::chrono::milliseconds timeout)
    : apiKey_(std::move(apiKey)), model_(std::move(model)), host_(std::move(host)), timeout_(timeout) {}

std::optional<OpenAIWindowVisionPlanner> OpenAIWindowVisionPlanner::fromEnvironment(const CLIEnvironment &env, QUrl host,
                                                                                    std::chrono::milliseconds timeout) {
    const auto value = [&](const char *name) -> std::optional<QString> {
        const auto it = env.find(QString::fromLatin1(name));
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
    // An unset variable never equals "1", and the value is not trimmed, so "1 " leaves the planner
    // off as well.
    if (value("KELPDRUM_WINDOWS_OPENAI_VISION") != QStringLiteral("1")) return std::nullopt;
    const QString key = text::trimmed(value("OPENAI_API_KEY").value_or(QString()));
    if (key.isEmpty()) return std::nullopt;
    const QString model = text::trimmed(value("KELPDRUM_WINDOWS_VISION_MODEL").value_or(QString()));
    return OpenAIWindowVisionPlanner(key, model.isEmpty() ? QString::fromLatin1(defaultModel) : model, std::move(host),
                                     timeout);
}

const QString &OpenAIWindowVisionPlanner::systemPrompt() {
    static const QString prompt = QStringLiteral(
        "You ground a single user voice command onto ONE macOS window screenshot.\n"
        "Reply ONLY with compact JSON:\n"
        "{\"action\":\"tap|type|scroll|key|refuse|none\",\"x\":0.0..1.0,\"y\":0.0..1.0,\"text\":null,\"key\":null,"
        "\"modifiers\":null,\"dx\":null,\"dy\":null,\"submitReturn\":false,\"summary\":\"短中文結果\"}\n"
        "SAFETY: NEVER tap or type into passwords, Keychain, Face ID, Touch ID, Apple Pay, system authorization, or "
        "通過/Approve buttons. Return {\"action\":\"refuse\",\"summary\":\"安全保護\"} instead.");
    return prompt;
}

QByteArray OpenAIWindowVisionPlanner::requestBody(const WindowVoiceVisionRequest &request, const QString &model) {
    const QString userText = QStringLiteral("Command: ") + request.command + QStringLiteral("\nWindow: ") +
                             QString::number(request.width) + QLatin1Char('x') + QString::number(request.height) +
                             QStringLiteral("\nSafeElements: ") + WindowVoiceVisionConverter::elementsJson(request.candidates);
    // Base64 turns every three bytes into four, so a 300 kB snapshot adds about 400 kB to the
    // body.
    const QString image = QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(request.jpegData.toBase64());
    const QJsonArray messages{
        QJsonObject{{"role", "system"}, {"content", systemPrompt()}},
        QJsonObject{{"role", "user"},
                    {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", userText}},
                                           QJsonObject{{"type", "image_url"},
                                                       {"image_url", QJsonObject{{"url", image}, {"detail", "low"}}}}}}}};
    // The json_object format requires the messages to mention JSON, which the system prompt does;
    // a reworded prompt must keep the word.
    const QJsonObject body{{"model", model},
                           {"store", false},
                           {"temperature", 0},
                           {"max_tokens", 180},
                           {"response_format", QJsonObject{{"type", "json_object"}}},
                           {"messages", messages}};
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QCoro::Task<std::optional<WindowVoiceVisionResponse>> OpenAIWindowVisionPlanner::plan(WindowVoiceVisionRequest request,
                                                                                      std::stop_token stop) {
    // setPath() replaces whatever path host_ carries, so a base address with its own prefix loses
    // it.
    QUrl endpoint = host_;
    endpoint.setPath(QStringLiteral("/v1/chat/completions"));
    if (!endpoint.isValid() || endpoint.host().isEmpty()) co_return std::nullopt;
    const QByteArray body = requestBody(request, model_);
    if (stop.stop_requested()) throw OpenAIRequestError(QStringLiteral("the request was cancelled"));

    QNetworkRequest http(endpoint);
    http.setRawHeader("Authorization", "Bearer " + apiKey_.toUtf8());
    http.setRawHeader("Content-Type", "application/json");
    // Qt counts this limit as time without any bytes moving, not as the length of the whole
    // exchange, so a slow but steady answer may take longer.
    http.setTransferTimeout(static_cast<int>(timeout_.count()));
    http.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    std::unique_ptr<QNetworkReply, DeleteLater> reply(network()->post(http, body));
    QNetworkReply *sent = reply.get();

    // The request carries the key: it may follow a redirect only to where it was sent.
    auto refusedRedirect = std::make_shared<bool>(false);
    // Each hop is compared with the first endpoint, not with the hop before it; resolved() first
    // completes a relative target.
    QObject::connect(sent, &QNetworkReply::redirected, sent, [sent, endpoint, refusedRedirect](const QUrl &to) {
        if (sameOrigin(endpoint, endpoint.resolved(to))) {
            emit sent->redirectAllowed();
        } else {
            *refusedRedirect = true;
            // The flag has to be set by now: abort() emits finished, which can resume the waiting
            // coroutine before this call returns.
            sent->abort();
        }
    });
    QPointer<QNetworkReply> guard(sent);
    // A stop callback runs on whichever thread requests the stop, so the abort is queued to the
    // application's thread. The guard is tested there, because the reply may be gone by the time
    // the queued call runs.
    std::stop_callback onStop(stop, [guard] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [guard] {
            if (guard) guard->abort();
        }, Qt::QueuedConnection);
    });
    co_await qCoro(sent).waitForFinished();

    if (*refusedRedirect) co_return std::nullopt;
    if (stop.stop_requested()) throw OpenAIRequestError(QStringLiteral("the request was cancelled"));
    // The HTTP status decides when one came; a failure below HTTP (no network, time-out) is
    // an error.
    const QVariant status = sent->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt's codes up to UnknownNetworkError (99) are failures of the connection; proxy, content and
    // server errors lie above. A 404 sets ContentNotFoundError (203), passes here and ends as an
    // empty result at the status check, whereas a time-out sets OperationCanceledError (5) and
    // throws even if a status had already arrived.
    const bool transportFailed = sent->error() != QNetworkReply::NoError && sent->error() <= QNetworkReply::UnknownNetworkError;
    if (!status.isValid() || transportFailed) {
        if (sent->error() == QNetworkReply::NoError) co_return std::nullopt;
        throw OpenAIRequestError(QStringLiteral("OpenAI request failed: ") + sent->errorString());
    }
    const int code = status.toInt();
    if (code < 200 || code > 299) co_return std::nullopt;

    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(sent->readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw OpenAIRequestError(QStringLiteral("OpenAI answer is not JSON: ") + parseError.errorString());
    if (!doc.isObject()) co_return std::nullopt;
    const QJsonValue choices = doc.object().value(QLatin1String("choices"));
    if (!choices.isArray() || choices.toArray().isEmpty() || !choices.toArray().first().isObject()) co_return std::nullopt;
    const QJsonValue message = choices.toArray().first().toObject().value(QLatin1String("message"));
    if (!message.isObject()) co_return std::nullopt;
    const QJsonValue content = message.toObject().value(QLatin1String("content"));
    if (!content.isString()) co_return std::nullopt;
    // The plan is JSON held in a string inside the JSON answer, hence this second parse.
    co_return WindowVoiceVisionResponse::fromJson(content.toString().toUtf8());
}

}  // namespace kd
