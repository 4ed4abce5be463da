#pragma once
// Which system sandbox tool confines a vision tool's run, and the command line that runs
// the tool under it: sandbox-exec with the written profile when it is there, else
// bubblewrap with the same path lists and a network of its own, else nothing (the tool
// runs as it is, still bound by its own permission settings). Bubblewrap without the
// network stack it needs is no sandbox to run in: the stage then does not run the tool.

#include "voice/AsyncCLIRunner.h"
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
    QString networkStack = QStringLiteral("/usr/bin/slirp4netns");
};

class VisionSandbox {
public:
    enum class Kind { none, sandboxExec, bubblewrap, unusable };

    // For sandbox-exec the profile is written into `dir` now; when that fails the tool runs
    // without a sandbox. For bubblewrap the resolver configuration is.
    static VisionSandbox prepare(const VisionSandboxTools &tools, VisionSandboxVendor vendor,
                                 const IsolatedVisionTempDir &dir, const QString &realHome, const QString &realExec,
                                 const QStringList &leadingArgs, const std::optional<QString> &realDataDir);

    Kind kind() const { return kind_; }
    const std::optional<QString> &profilePath() const { return profilePath_; }
    // For `unusable`: the stage's reason, and what it logs.
    static constexpr const char *unusableReason = "sandbox_network_unavailable";
    QString unusableText() const;

    // What to start for `executable` with `toolArgs` (its leading arguments first), and what
    // the run needs besides.
    QString program(const QString &executable) const;
    QStringList arguments(const QString &executable, const QStringList &toolArgs) const;
    CLIRunOptions runOptions() const;

    // The private folder and the tool's writable folders, none inside another: where the
    // runs' growth is measured.
    const QStringList &writableFolders() const { return writable_; }

    static bool isExecutableFile(const QString &path);

private:
    Kind kind_ = Kind::none;
    QString tool_;
    QString networkStack_;
    std::optional<QString> profilePath_;
    QStringList bubblewrapArgs_;
    QString realExec_;
    QStringList writable_;
};

}  // namespace kd
