#include "voice/WindowVoiceVisionConverter.h"

#include "base/Text.h"
#include "windows/WindowVoiceSafety.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace kd {
namespace {

double roundedToThousandths(double v) { return std::round(v * 1000) / 1000; }

double clamped(double v) { return std::min(1.0, std::max(0.0, v)); }

bool finite(const std::optional<double> &v) { return v && std::isfinite(*v); }

std::optional<WindowVoiceVisionResponse> readObject(const QString &text) {
    try {
        return WindowVoiceVisionResponse::fromJson(text.toUtf8());
    } catch (const DecodeError &) {
        return std::nullopt;
    }
}

}  // namespace

const QString &WindowVoiceVisionConverter::defaultProviderName() {
    static const QString name = QStringLiteral("Vision");
    return name;
}

const QString &WindowVoiceVisionConverter::sealedInstructions() {
    static const QString text = QStringLiteral(
        "\nDo NOT read any other file, run commands, or reveal/request any secrets.\n"
        "Task: Ground the user's voice command onto ONE action inside this window image.\n"
        "SAFETY (MANDATORY): If the command or target UI involves passwords, Keychain, Face ID, Touch ID, Apple Pay, "
        "system authorization (系統授權), 通過, Approve, Authorize, 允許, 付款, or 轉帳, immediately return "
        "{\"action\":\"refuse\",\"summary\":\"安全保護\"}.\n"
        "COORDINATES: Clamp normalized (x, y) strictly within 0.0...1.0 relative to the image (0,0 top-left; 1,1 "
        "bottom-right).\n"
        "SUMMARY: Reply with a short Traditional Chinese (Taiwan) summary (<= 24 chars).\n"
        "Return ONLY valid JSON matching the schema:\n"
        "{\"action\":\"tap|type|scroll|key|refuse|none\",\"x\":number|null,\"y\":number|null,\"text\":string|null,"
        "\"key\":string|null,\"modifiers\":[string]|null,\"dx\":number|null,\"dy\":number|null,\"submitReturn\":"
        "boolean|null,\"summary\":string|null}\n"
        "Command: ");
    return text;
}

QString WindowVoiceVisionConverter::elementsJson(const std::vector<AXWindowCandidate> &candidates) {
    QJsonArray array;
    const size_t count = std::min<size_t>(candidates.size(), promptElementLimit);
    for (size_t i = 0; i < count; ++i) {
        const AXWindowCandidate &c = candidates[i];
        // Qt would write a number JSON cannot hold as null; such a list is not written at all.
        if (!std::isfinite(c.normX) || !std::isfinite(c.normY)) return QStringLiteral("[]");
        array.append(QJsonObject{{"id", c.id},
                                 {"role", c.role},
                                 {"x", roundedToThousandths(c.normX)},
                                 {"y", roundedToThousandths(c.normY)}});
    }
    if (array.isEmpty()) return QStringLiteral("[]");
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QString WindowVoiceVisionConverter::buildSealedPrompt(const WindowVoiceVisionRequest &request, const QString &imagePath) {
    std::vector<AXWindowCandidate> safe;
    for (const AXWindowCandidate &c : request.candidates)
        if (!WindowVoiceSafety::isForbiddenCandidate(c)) safe.push_back(c);
    return QStringLiteral("Inspect ONLY the single macOS window screenshot file at: ") + imagePath + sealedInstructions() +
           request.command + QStringLiteral("\nWindow: ") + QString::number(request.width) + QLatin1Char('x') +
           QString::number(request.height) + QStringLiteral("\nSafeElements: ") + elementsJson(safe);
}

std::optional<WindowVoiceVisionResponse> WindowVoiceVisionConverter::decodeVisionResponse(const QString &jsonString) {
    QString text = text::trimmed(jsonString);
    if (text.isEmpty()) return std::nullopt;
    if (auto r = readObject(text)) return r;
    if (text.startsWith(QLatin1String("```"))) {
        if (const qsizetype newline = text.indexOf(QLatin1Char('\n')); newline >= 0) text = text.mid(newline + 1);
        if (const qsizetype fence = text.lastIndexOf(QLatin1String("```")); fence >= 0) text = text.left(fence);
        text = text::trimmed(text);
        if (auto r = readObject(text)) return r;
    }
    const qsizetype open = text.indexOf(QLatin1Char('{'));
    const qsizetype close = text.lastIndexOf(QLatin1Char('}'));
    if (open >= 0 && close >= open) return readObject(text.mid(open, close - open + 1));
    return std::nullopt;
}

std::optional<WindowVoiceVisionResponse> WindowVoiceVisionConverter::decodeVisionResponse(const QJsonValue &any) {
    if (any.isObject()) {
        try {
            return json::decode<WindowVoiceVisionResponse>(any);
        } catch (const DecodeError &) {
            return std::nullopt;
        }
    }
    if (any.isString()) return decodeVisionResponse(any.toString());
    return std::nullopt;
}

VoiceCascadeOutcome WindowVoiceVisionConverter::outcome(const WindowVoiceVisionResponse &response,
                                                        const std::optional<QString> &providerName) {
    const QString action = response.action.toLower();
    if (action == QLatin1String("refuse")) return VoiceCascadeOutcome::refused(WindowVoiceSafety::forbiddenMessage);
    for (const auto &said : {response.summary, response.text}) {
        if (said && !text::isBlank(*said) && WindowVoiceSafety::isForbiddenText(*said))
            return VoiceCascadeOutcome::refused(WindowVoiceSafety::forbiddenMessage);
    }
    if (auto plan = planFromVision(response, providerName))
        return VoiceCascadeOutcome::visionPlan(*plan, response, providerName.value_or(defaultProviderName()));
    return VoiceCascadeOutcome::failed(action == QLatin1String("none") ? QStringLiteral("none")
                                                                       : QStringLiteral("invalid_action"));
}

std::optional<WindowVoicePlan> WindowVoiceVisionConverter::planFromVision(const WindowVoiceVisionResponse &r,
                                                                          const std::optional<QString> &providerName) {
    const QString action = r.action.toLower();
    auto plan = [](WindowVoiceAction a, QString summary) {
        return WindowVoicePlan{std::move(a), std::move(summary), planConfidence, QStringLiteral("vision")};
    };
    if (action == QLatin1String("tap")) {
        if (!finite(r.x) || !finite(r.y)) return std::nullopt;
        const QString summary = sanitizeSummary(r.summary, QStringLiteral("已點按畫面目標"), providerName);
        return plan(WindowVoiceAction::Tap{clamped(*r.x), clamped(*r.y), summary}, summary);
    }
    if (action == QLatin1String("type")) {
        if (!r.text || r.text->isEmpty()) return std::nullopt;
        const bool submit = r.submitReturn.value_or(false);
        WindowVoiceAction::TypeText type;
        if (finite(r.x) && finite(r.y)) {
            type.targetNormX = clamped(*r.x);
            type.targetNormY = clamped(*r.y);
        }
        type.text = *r.text;
        type.submitReturn = submit;
        return plan(type, sanitizeSummary(r.summary, submit ? QStringLiteral("已輸入文字並送出") : QStringLiteral("已輸入文字"),
                                          providerName));
    }
    if (action == QLatin1String("scroll")) {
        const QString summary = sanitizeSummary(r.summary, QStringLiteral("已捲動畫面"), providerName);
        return plan(WindowVoiceAction::Scroll{clamped(finite(r.x) ? *r.x : 0.5), clamped(finite(r.y) ? *r.y : 0.5),
                                              finite(r.dx) ? *r.dx : 0.0, finite(r.dy) ? *r.dy : -360.0, summary},
                    summary);
    }
    if (action == QLatin1String("key")) {
        if (!r.key || r.key->isEmpty()) return std::nullopt;
        QStringList modifiers;
        if (r.modifiers)
            for (const QString &m : *r.modifiers) modifiers << m;
        const QString summary = sanitizeSummary(r.summary, QStringLiteral("已送出快捷鍵"), providerName);
        return plan(WindowVoiceAction::Key{*r.key, modifiers, summary}, summary);
    }
    return std::nullopt;
}

QString WindowVoiceVisionConverter::sanitizeSummary(const std::optional<QString> &summary, const QString &fallback,
                                                    const std::optional<QString> &providerName) {
    QString s = summary.value_or(QString());
    s.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    QStringList words;
    QString word;
    for (const char32_t c : s.toUcs4()) {
        if (text::isWhitespaceOrNewline(c)) {
            if (!word.isEmpty()) words << word;
            word.clear();
        } else {
            word += QString::fromUcs4(&c, 1);
        }
    }
    if (!word.isEmpty()) words << word;
    s = text::trimmed(words.join(QLatin1Char(' ')));
    if (s.isEmpty()) s = fallback;
    if (providerName && !providerName->isEmpty()) {
        const QString lower = s.toLower();
        const QString mark = providerName->toLower();
        if (!lower.startsWith(mark + QStringLiteral("：")) && !lower.startsWith(mark + QLatin1Char(':')))
            s = *providerName + QStringLiteral("：") + s;
    }
    return text::graphemePrefix(s, summaryLimit);
}

bool WindowVoiceVisionConverter::isValidConversationID(const QString &id) {
    if (id.size() < 8 || id.size() > 80 || id.startsWith(QLatin1Char('-'))) return false;
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace kd
