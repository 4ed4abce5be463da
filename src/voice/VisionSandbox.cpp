#include "voice/VisionSandbox.h"

#include "voice/VisionBubblewrapPolicy.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace kd {

bool VisionSandbox::isExecutableFile(const QString &path) {
    if (path.isEmpty()) return false;
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    return ::stat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::access(native.constData(), X_OK) == 0;
}

VisionSandbox VisionSandbox::prepare(const VisionSandboxTools &tools, VisionSandboxVendor vendor,
                                     const IsolatedVisionTempDir &dir, const QString &realHome, const QString &realExec,
                                     const QStringList &leadingArgs, const std::optional<QString> &realDataDir) {
    VisionSandbox sandbox;
    sandbox.realExec_ = realExec;
    if (isExecutableFile(tools.sandboxExec)) {
        const QString profile = VisionSandboxProfile::build(vendor, realHome, realExec, leadingArgs, dir.path, realDataDir);
        if (auto written = dir.writeSandboxProfile(profile)) {
            sandbox.kind_ = Kind::sandboxExec;
            sandbox.tool_ = tools.sandboxExec;
            sandbox.profilePath_ = written;
        }
    } else if (isExecutableFile(tools.bubblewrap)) {
        sandbox.kind_ = Kind::bubblewrap;
        sandbox.tool_ = tools.bubblewrap;
        sandbox.bubblewrapArgs_ = VisionBubblewrapPolicy::arguments(
            VisionSandboxProfile::rules(vendor, realHome, realExec, leadingArgs, dir.path, realDataDir));
    }
    return sandbox;
}

QString VisionSandbox::program(const QString &executable) const { return kind_ == Kind::none ? executable : tool_; }

QStringList VisionSandbox::arguments(const QString &executable, const QStringList &toolArgs) const {
    switch (kind_) {
    case Kind::sandboxExec: return QStringList{QStringLiteral("-f"), *profilePath_, executable} + toolArgs;
    // Inside, only the real place of the program is bound, not a link that leads there.
    case Kind::bubblewrap: return bubblewrapArgs_ + QStringList{realExec_} + toolArgs;
    case Kind::none: break;
    }
    return toolArgs;
}

}  // namespace kd
