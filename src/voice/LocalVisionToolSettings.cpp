/*
 * Holds the steps the vision stages share around a tool run. prepareToolRun makes the folder and
 * the real paths, and runnableSandbox builds on that result. A WritableGrowth is begun before the
 * first run and asked after later ones whether the folders grew too much. Measuring walks the
 * folders on a pool thread and hands the total back through the application's event loop, so that
 * loop must be running.
 */
#include "voice/LocalVisionToolSettings.h"

#include "base/Inbox.h"
#include "base/TreeSize.h"
#include "voice/AsyncCLIRunner.h"
#include "voice/VisionSandboxProfile.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QThreadPool>

#include <limits>
#include <memory>

namespace kd::localvision {

// All or nothing: one decoding error empties the whole text, so callers cannot tell bad bytes from
// no output.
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

// Gives either the ground for a run or an outcome the stage returns as it is. The screenshot is
// checked before anything touches the disk, so a missing one leaves no folder.
std::variant<ToolRunGround, VoiceCascadeOutcome> prepareToolRun(const LocalVisionToolSettings &settings,
                                                                const char *folderPrefix, const QByteArray &jpegData,
                                                                const QString &executablePath) {
    if (jpegData.isEmpty()) return VoiceCascadeOutcome::unavailable(QStringLiteral("missing_snapshot"));
    auto dir = IsolatedVisionTempDir::create(QString::fromLatin1(folderPrefix), jpegData, settings.tempRootDir);
    if (!dir) return VoiceCascadeOutcome::failed(QStringLiteral("temp_dir_failed"));
    // Made absolute because the run's working folder is the private one, where a relative
    // configured path would point elsewhere.
    QString executable = AsyncCLIRunner::absoluteProgram(executablePath);
    RealPaths real = realPaths(settings, executable);
    // Moving the folder value takes its lock along, so the folder stays locked as long as the
    // ground lives.
    return ToolRunGround{std::move(*dir), std::move(executable), std::move(real)};
}

// The details of an unusable sandbox go to the log; the caller only learns that there is none.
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
    // Empty here means the encoding failed, since an empty object still gives "{}".
    if (text.isEmpty()) return std::nullopt;
    return text;
}

namespace {

// The room the folders take, counted on the global thread pool; the walk stops once more
// than `stopAbove` was counted. The answer comes back on the main thread.
QCoro::Task<qint64> measure(QStringList folders, qint64 stopAbove) {
    // Shared by the coroutine and the worker, so it outlives whichever finishes first.
    auto box = std::make_shared<Inbox<qint64>>();
    QThreadPool::globalInstance()->start([folders, stopAbove, box] {
        qint64 total = 0;
        for (const QString &folder : folders) {
            // Each folder gets only the allowance still left: with a limit of 100 and 60 counted,
            // the next walk may stop once it passes 40.
            total += files::treeBytes(folder, stopAbove - total);
            if (total > stopAbove) break;
        }
        // The application waits for the pool's work before it goes, so it is there to post to.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [box, total] { box->put(total); }, Qt::QueuedConnection);
    });
    co_await box->next();
    co_return box->take();
}

}  // namespace

WritableGrowth::WritableGrowth(QStringList folders, QString provider, qint64 start)
    : folders_(std::move(folders)), provider_(std::move(provider)), start_(start) {}

QCoro::Task<WritableGrowth> WritableGrowth::begin(QStringList folders, QString provider) {
    // Measured without a limit, since the baseline has to be the full size.
    const qint64 start = co_await measure(folders, std::numeric_limits<qint64>::max());
    co_return WritableGrowth(std::move(folders), std::move(provider), start);
}

QCoro::Task<bool> WritableGrowth::exceeded() {
    // Once over, it stays over, even if the folders shrink afterwards.
    if (over_) co_return true;
    constexpr qint64 cap = VisionSandboxProfile::writableGrowthBytes;
    // Clamped because start plus cap could overflow, which is undefined for signed numbers.
    const qint64 limit = start_ > std::numeric_limits<qint64>::max() - cap ? std::numeric_limits<qint64>::max() : start_ + cap;
    const qint64 now = co_await measure(folders_, limit);
    // Growth of exactly the cap still passes. Past the limit `now` may be a partial count, good
    // for this comparison but not as a size to report.
    if (now <= limit) co_return false;
    over_ = true;
    qWarning("%s: the vision tool's runs grew its writable folders by more than %lld MiB (%s); the stage fails",
             qPrintable(provider_), static_cast<long long>(cap >> 20), qPrintable(folders_.join(QStringLiteral(", "))));
    co_return true;
}

}  // namespace kd::localvision
