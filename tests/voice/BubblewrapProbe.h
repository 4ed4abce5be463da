#pragma once
// Whether this machine lets bwrap build a sandbox (it needs user namespaces unless run as
// root) and has the sandbox's network stack; when it does not, the reason, for the test
// that has to skip.

#include "voice/VisionSandbox.h"

#include <QProcess>
#include <QString>

#include <optional>

namespace kd::test {

inline const QString bubblewrapPath = QStringLiteral("/usr/bin/bwrap");
inline const QString networkStackPath = QStringLiteral("/usr/bin/slirp4netns");

// None when bwrap works here, else why not.
inline std::optional<QString> bubblewrapUnusable() {
    if (!VisionSandbox::isExecutableFile(bubblewrapPath)) return QStringLiteral("bwrap is not installed at /usr/bin/bwrap");
    if (!VisionSandbox::isExecutableFile(networkStackPath))
        return QStringLiteral("slirp4netns is not installed at /usr/bin/slirp4netns (scripts/setup installs it)");
    QProcess p;
    p.start(bubblewrapPath, {"--die-with-parent", "--unshare-all", "--share-net", "--cap-drop", "ALL", "--proc", "/proc",
                             "--dev", "/dev", "--ro-bind", "/usr", "/usr", "--ro-bind-try", "/bin", "/bin",
                             "--ro-bind-try", "/lib", "/lib", "--ro-bind-try", "/lib64", "/lib64", "--tmpfs", "/tmp",
                             "--", "/bin/sh", "-c", "exit 0"});
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("bwrap cannot make a sandbox on this machine (user namespaces not allowed?): ") +
               QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    return std::nullopt;
}

}  // namespace kd::test
