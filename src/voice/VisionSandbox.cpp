#include "voice/VisionSandbox.h"

#include "voice/SandboxNetwork.h"
#include "voice/VisionBubblewrapPolicy.h"

#include <QFile>

#include <algorithm>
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
    const VisionSandboxProfile::Rules rules =
        VisionSandboxProfile::rules(vendor, realHome, realExec, leadingArgs, dir.path, realDataDir);
    QStringList writable{rules.privateFolder};
    for (const auto &item : rules.toolWrite) writable << item.path;
    for (const QString &p : writable) {
        const bool inside = std::any_of(writable.begin(), writable.end(), [&](const QString &other) {
            return other != p && VisionSandboxProfile::isSameOrAncestor(other, p);
        });
        if (!inside && !sandbox.writable_.contains(p)) sandbox.writable_ << p;
    }

    if (isExecutableFile(tools.sandboxExec)) {
        if (auto written = dir.writeSandboxProfile(VisionSandboxProfile::text(rules))) {
            sandbox.kind_ = Kind::sandboxExec;
            sandbox.tool_ = tools.sandboxExec;
            sandbox.profilePath_ = written;
        }
    } else if (isExecutableFile(tools.bubblewrap)) {
        if (!isExecutableFile(tools.networkStack)) {
            sandbox.kind_ = Kind::unusable;
            sandbox.networkStack_ = tools.networkStack;
            return sandbox;
        }
        sandbox.kind_ = Kind::bubblewrap;
        sandbox.tool_ = tools.bubblewrap;
        sandbox.networkStack_ = tools.networkStack;
        const auto resolver = dir.writeFile(QStringLiteral("resolv.conf"),
                                            QByteArray("nameserver ") + SandboxNetwork::resolverAddress + '\n');
        sandbox.bubblewrapArgs_ = VisionBubblewrapPolicy::arguments(rules, resolver);
    }
    return sandbox;
}

QString VisionSandbox::unusableText() const {
    return QStringLiteral("the vision sandbox needs its network stack %1, which is not installed; the tool does not run")
        .arg(networkStack_);
}

QString VisionSandbox::program(const QString &executable) const {
    return kind_ == Kind::none || kind_ == Kind::unusable ? executable : tool_;
}

QStringList VisionSandbox::arguments(const QString &executable, const QStringList &toolArgs) const {
    switch (kind_) {
    case Kind::sandboxExec: return QStringList{QStringLiteral("-f"), *profilePath_, executable} + toolArgs;
    // Inside, only the real place of the program is bound, not a link that leads there.
    case Kind::bubblewrap: return bubblewrapArgs_ + QStringList{realExec_} + toolArgs;
    case Kind::none:
    case Kind::unusable: break;
    }
    return toolArgs;
}

CLIRunOptions VisionSandbox::runOptions() const {
    CLIRunOptions options;
    if (kind_ == Kind::bubblewrap) options.networkStack = networkStack_;
    return options;
}

}  // namespace kd
