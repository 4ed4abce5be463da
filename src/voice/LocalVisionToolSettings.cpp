#include "voice/LocalVisionToolSettings.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

namespace kd::localvision {

QString utf8OrEmpty(const QByteArray &bytes) {
    QStringDecoder decode(QStringDecoder::Utf8);
    QString text = decode(bytes);
    return decode.hasError() ? QString() : text;
}

QString absoluteProgram(const QString &path) {
    if (path.isEmpty() || QDir::isAbsolutePath(path)) return path;
    return QDir::current().absoluteFilePath(path);
}

std::optional<QString> compactJson(const QJsonObject &object) {
    // Qt's writer never escapes "/".
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    const QString text = utf8OrEmpty(bytes);
    if (text.isEmpty()) return std::nullopt;
    return text;
}

}  // namespace kd::localvision
