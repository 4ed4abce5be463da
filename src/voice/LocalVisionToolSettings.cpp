/*
 * Reduces paths, raw bytes and JSON objects to the plain strings a vision stage writes its rules
 * from, with text that will not decode reported as empty or absent rather than thrown.
 */
#include "voice/LocalVisionToolSettings.h"

#include "voice/VisionSandboxProfile.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

namespace kd::localvision {

QString utf8OrEmpty(const QByteArray &bytes) {
    QStringDecoder decode(QStringDecoder::Utf8);
    QString text = decode(bytes);
    // The error flag means something only after the decode has run; one malformed byte discards
    // the whole text.
    return decode.hasError() ? QString() : text;
}

RealPaths realPaths(const LocalVisionToolSettings &settings, const QString &executable) {
    RealPaths real;
    real.home = VisionSandboxProfile::canonicalRealPath(settings.resolver.homeDirectory);
    real.executable = VisionSandboxProfile::canonicalRealPath(executable);
    if (settings.dataDir) real.dataDir = VisionSandboxProfile::canonicalRealPath(*settings.dataDir);
    return real;
}

std::optional<QString> compactJson(const QJsonObject &object) {
    // Qt's writer never escapes "/".
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    const QString text = utf8OrEmpty(bytes);
    // An empty object still gives "{}", so empty text here means a failed decode.
    if (text.isEmpty()) return std::nullopt;
    return text;
}

}  // namespace kd::localvision
