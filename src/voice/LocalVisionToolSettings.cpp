#include "voice/LocalVisionToolSettings.h"

#include "base/TreeSize.h"
#include "voice/AsyncCLIRunner.h"
#include "voice/VisionSandboxProfile.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <limits>

namespace kd::localvision {

QString utf8OrEmpty(const QByteArray &bytes) {
    QStringDecoder decode(QStringDecoder::Utf8);
    QString text = decode(bytes);
    return decode.hasError() ? QString() : text;
}

RealPaths realPaths(const LocalVisionToolSettings &settings, const QString &executable) {
    RealPaths real;
    real.home = VisionSandboxProfile::canonicalRealPath(settings.resolver.homeDirectory);
    real.executable = VisionSandboxProfile::canonicalRealPath(executable);
    if (settings.dataDir) real.dataDir = VisionSandboxProfile::canonicalRealPath(*settings.dataDir);
    return real;
}

std::variant<ToolRunGround, VoiceCascadeOutcome> prepareToolRun(const LocalVisionToolSettings &settings,
                                                                const char *folderPrefix, const QByteArray &jpegData,
                                                                const QString &executablePath) {
    if (jpegData.isEmpty()) return VoiceCascadeOutcome::unavailable(QStringLiteral("missing_snapshot"));
    auto dir = IsolatedVisionTempDir::create(QString::fromLatin1(folderPrefix), jpegData, settings.tempRootDir);
    if (!dir) return VoiceCascadeOutcome::failed(QStringLiteral("temp_dir_failed"));
    QString executable = AsyncCLIRunner::absoluteProgram(executablePath);
    RealPaths real = realPaths(settings, executable);
    return ToolRunGround{std::move(*dir), std::move(executable), std::move(real)};
}

std::optional<VisionSandbox> runnableSandbox(const LocalVisionToolSettings &settings, VisionSandboxVendor vendor,
                                             const ToolRunGround &ground, const QStringList &leadingArgs) {
    VisionSandbox sandbox = VisionSandbox::prepare(settings.sandboxTools, vendor, ground.dir, ground.real.home,
                                                   ground.real.executable, leadingArgs, ground.real.dataDir);
    if (sandbox.kind() != VisionSandbox::Kind::unusable) return sandbox;
    qWarning("%s: %s", qPrintable(settings.providerName), qPrintable(sandbox.unusableText()));
    return std::nullopt;
}

std::optional<QString> compactJson(const QJsonObject &object) {
    // Qt's writer never escapes "/".
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    const QString text = utf8OrEmpty(bytes);
    if (text.isEmpty()) return std::nullopt;
    return text;
}

WritableGrowth::WritableGrowth(QStringList folders, QString provider)
    : folders_(std::move(folders)), provider_(std::move(provider)), start_(measure(std::numeric_limits<qint64>::max())) {}

qint64 WritableGrowth::measure(qint64 stopAbove) const {
    qint64 total = 0;
    for (const QString &folder : folders_) {
        total += files::treeBytes(folder, stopAbove - total);
        if (total > stopAbove) break;
    }
    return total;
}

bool WritableGrowth::exceeded() {
    if (over_) return true;
    constexpr qint64 cap = VisionSandboxProfile::writableGrowthBytes;
    const qint64 limit = start_ > std::numeric_limits<qint64>::max() - cap ? std::numeric_limits<qint64>::max() : start_ + cap;
    const qint64 now = measure(limit);
    if (now <= limit) return false;
    over_ = true;
    qWarning("%s: the vision tool's runs grew its writable folders by more than %lld MiB (%s); the stage fails",
             qPrintable(provider_), static_cast<long long>(cap >> 20), qPrintable(folders_.join(QStringLiteral(", "))));
    return true;
}

}  // namespace kd::localvision
