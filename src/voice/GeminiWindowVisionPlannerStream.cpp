// Reading agy's streamed output: one JSON object per line, some of them events with a
// payload under the event's own name.
#include "voice/GeminiWindowVisionPlanner.h"

#include "base/Text.h"
#include "voice/WindowVoiceVisionConverter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kd {
namespace {

bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return u == '\n' || u == '\r' || u == 0x0B || u == 0x0C || u == 0x85 || u == 0x2028 || u == 0x2029;
}

QStringList lines(const QString &text) {
    QStringList out;
    QString current;
    for (const QChar c : text) {
        if (isLineBreak(c)) {
            out << current;
            current.clear();
        } else {
            current += c;
        }
    }
    out << current;
    QStringList kept;
    for (const QString &l : out)
        if (const QString t = text::trimmed(l); !t.isEmpty()) kept << t;
    return kept;
}

void appendConversationID(const QJsonValue &value, QStringList &ids) {
    if (!value.isString()) return;
    const QString id = value.toString();
    if (!id.isEmpty() && !ids.contains(id)) ids << id;
}

std::optional<QString> extractErrorText(const QJsonObject &o) {
    const QJsonValue error = o.value(QLatin1String("error"));
    if (error.isString() && !error.toString().isEmpty()) return error.toString();
    if (error.isObject()) {
        const QJsonValue message = error.toObject().value(QLatin1String("message"));
        if (message.isString() && !message.toString().isEmpty()) return message.toString();
    }
    return std::nullopt;
}

bool nonEmptyArray(const QJsonValue &v) { return v.isArray() && !v.toArray().isEmpty(); }

}  // namespace

GeminiWindowVisionPlanner::ParsedAgyOutput GeminiWindowVisionPlanner::parseAgyNDJSON(const QString &output) {
    using Conv = WindowVoiceVisionConverter;
    ParsedAgyOutput parsed;
    bool errorSeen = false;
    for (const QString &line : lines(output)) {
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &err);
        if (err.error != QJsonParseError::NoError || !doc.isObject()) continue;
        const QJsonObject o = doc.object();

        std::optional<QString> event;
        std::optional<QJsonObject> payload;
        if (const QJsonValue e = o.value(QLatin1String("event")); e.isString()) {
            event = e.toString();
            if (const QJsonValue p = o.value(*event); p.isObject()) payload = p.toObject();
        }

        appendConversationID(o.value(QLatin1String("conversation_id")), parsed.conversationIDs);
        if (const QJsonValue data = o.value(QLatin1String("data")); data.isObject())
            appendConversationID(data.toObject().value(QLatin1String("conversation_id")), parsed.conversationIDs);
        if (payload) appendConversationID(payload->value(QLatin1String("conversation_id")), parsed.conversationIDs);

        if (nonEmptyArray(o.value(QLatin1String("denied_actions"))) ||
            (payload && nonEmptyArray(payload->value(QLatin1String("denied_actions")))))
            parsed.hasDeniedActions = true;

        const QJsonValue lineError = o.value(QLatin1String("is_error"));
        if ((lineError.isBool() && lineError.toBool()) ||
            (payload && payload->value(QLatin1String("is_error")).isBool() && payload->value(QLatin1String("is_error")).toBool())) {
            parsed.isError = true;
            errorSeen = true;
        }

        if (auto text = payload ? extractErrorText(*payload) : std::nullopt)
            parsed.errorText = text;
        else if (auto own = extractErrorText(o))
            parsed.errorText = own;

        if (!event) {
            if (errorSeen) continue;
            std::optional<WindowVoiceVisionResponse> found = Conv::decodeVisionResponse(o.value(QLatin1String("structured_output")));
            const QJsonValue result = o.value(QLatin1String("result"));
            if (!found && result.isObject()) {
                const QJsonObject r = result.toObject();
                found = Conv::decodeVisionResponse(r.contains(QLatin1String("structured_output"))
                                                       ? r.value(QLatin1String("structured_output"))
                                                       : r.value(QLatin1String("response")));
            }
            if (const QJsonValue response = o.value(QLatin1String("response")); !found && response.isString())
                found = Conv::decodeVisionResponse(response.toString());
            if (!found && result.isString()) found = Conv::decodeVisionResponse(result.toString());
            if (found) parsed.response = found;
        } else if (*event == QLatin1String("result")) {
            const QJsonObject p = payload.value_or(QJsonObject());
            const QJsonValue statusValue = p.value(QLatin1String("status"));
            const std::optional<QString> status =
                statusValue.isString() ? std::optional<QString>(statusValue.toString().toUpper()) : std::nullopt;
            const QJsonValue responseValue = p.value(QLatin1String("response"));
            const QString text = responseValue.isString() ? text::trimmed(responseValue.toString()) : QString();
            const QJsonValue denied = p.value(QLatin1String("denied_actions"));
            const bool deniedSome = denied.isArray() && !denied.toArray().isEmpty();
            if (text.isEmpty() && deniedSome) {
                parsed.hasDeniedActions = true;
                parsed.isError = true;
                errorSeen = true;
            } else if (status && *status != QLatin1String("SUCCESS")) {
                parsed.isError = true;
                errorSeen = true;
            } else if (!errorSeen) {
                if (auto found = Conv::decodeVisionResponse(p.value(QLatin1String("structured_output"))))
                    parsed.response = found;
                else if (!text.isEmpty()) {
                    if (auto fromText = Conv::decodeVisionResponse(text)) parsed.response = fromText;
                }
            }
        }
    }
    if (!parsed.response && !errorSeen) parsed.response = Conv::decodeVisionResponse(output);
    return parsed;
}

}  // namespace kd
