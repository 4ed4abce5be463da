#pragma once
// Which system sandbox tool confines a vision tool's run, and the command line that runs
// the tool under it: sandbox-exec with the written profile when it is there, else
// bubblewrap with the same path lists, else nothing (the tool runs as it is, still bound
// by its own permission settings).

#include "voice/IsolatedVisionTempDir.h"
#include "voice/VisionSandboxProfile.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace kd {

// Where the system sandbox tools are expected.
struct VisionSandboxTools {
    QString sandboxExec = QStringLiteral("/usr/bin/sandbox-exec");
    QString bubblewrap = QStringLiteral("/usr/bin/bwrap");
};

class VisionSandbox {
public:
    enum class Kind { none, sandboxExec, bubblewrap };

    // For sandbox-exec the profile is written into `dir` now; when that fails the tool runs
    // without a sandbox.
    static VisionSandbox prepare(const VisionSandboxTools &tools, VisionSandboxVendor vendor,
                                 const IsolatedVisionTempDir &dir, const QString &realHome, const QString &realExec,
                                 const QStringList &leadingArgs, const std::optional<QString> &realDataDir);

    Kind kind() const { return kind_; }
    const std::optional<QString> &profilePath() const { return profilePath_; }

    // What to start for `executable` with `toolArgs` (its leading arguments first).
    QString program(const QString &executable) const;
    QStringList arguments(const QString &executable, const QStringList &toolArgs) const;

    static bool isExecutableFile(const QString &path);

private:
    Kind kind_ = Kind::none;
    QString tool_;
    std::optional<QString> profilePath_;
    QStringList bubblewrapArgs_;
    QString realExec_;
};

}  // namespace kd
