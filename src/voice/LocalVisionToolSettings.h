#pragma once
// What a vision stage that runs a local AI command-line tool is built with, and the small
// pieces both such stages share.

#include "base/Clock.h"
#include "voice/IsolatedVisionTempDir.h"
#include "voice/LocalCLIVisionResolver.h"
#include "voice/VisionSandbox.h"
#include "voice/VoiceCascadeOutcome.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace kd {

struct LocalVisionToolSettings {
    QString providerName;            // shown to the user; marks the plans' summaries
    std::optional<QString> dataDir;  // source of config.json; denied to the tool
    LocalCLIVisionResolver resolver;
    double timeoutSeconds = 25;      // one run of the tool
    QString tempRootDir;             // where the private folder is made
    VisionSandboxTools sandboxTools; // where the system sandbox tools are looked for
    Clock *clock = &Clock::system(); // the runs' time limits and stop course
};

namespace localvision {

// Removes the private folder when the stage's frame ends, whichever way it ends.
class FolderCleanup {
public:
    explicit FolderCleanup(IsolatedVisionTempDir dir) : dir_(std::move(dir)) {}
    ~FolderCleanup() { dir_.cleanup(); }
    FolderCleanup(const FolderCleanup &) = delete;
    FolderCleanup &operator=(const FolderCleanup &) = delete;

private:
    IsolatedVisionTempDir dir_;
};

// The bytes as UTF-8 text; bytes that are not UTF-8 count as no text at all.
QString utf8OrEmpty(const QByteArray &bytes);

// The real paths, links resolved, that a stage's sandbox and the tool's own rules are
// written from.
struct RealPaths {
    QString home;
    QString executable;
    std::optional<QString> dataDir;
};
RealPaths realPaths(const LocalVisionToolSettings &settings, const QString &executable);

// What a stage's runs of its tool stand on: the private folder holding the screenshot,
// the tool's absolute path, and the real paths its sandbox and rules are written from.
struct ToolRunGround {
    IsolatedVisionTempDir dir;
    QString executable;
    RealPaths real;
};
// The ground for runs of the tool at `executablePath`; or the outcome that ends the stage
// first: no screenshot ("missing_snapshot", unavailable) or no folder ("temp_dir_failed").
std::variant<ToolRunGround, VoiceCascadeOutcome> prepareToolRun(const LocalVisionToolSettings &settings,
                                                                const char *folderPrefix, const QByteArray &jpegData,
                                                                const QString &executablePath);

// The system sandbox the stage's runs go in; none, and logged, when the machine has none
// the tool may run in: the stage is then unavailable (VisionSandbox::unusableReason).
std::optional<VisionSandbox> runnableSandbox(const LocalVisionToolSettings &settings, VisionSandboxVendor vendor,
                                             const ToolRunGround &ground, const QStringList &leadingArgs);

// Compact JSON with "/" written as it is.
std::optional<QString> compactJson(const QJsonObject &object);

// What a stage's runs leave in the private folder and the tool's writable folders,
// measured against what was there when it began. Growth past
// VisionSandboxProfile::writableGrowthBytes fails the stage ("tool_storage_exceeded") and
// is logged, once. The folders are walked on a worker thread: a tool's own folders can hold
// many thousands of files, and the hub's window stays live meanwhile.
class WritableGrowth {
public:
    static QCoro::Task<WritableGrowth> begin(QStringList folders, QString provider);
    QCoro::Task<bool> exceeded();

private:
    WritableGrowth(QStringList folders, QString provider, qint64 start);
    const QStringList folders_;
    const QString provider_;
    const qint64 start_;
    bool over_ = false;
};

}  // namespace localvision
}  // namespace kd
