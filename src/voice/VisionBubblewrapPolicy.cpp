#include "voice/VisionBubblewrapPolicy.h"

#include "voice/SandboxNetwork.h"

#include <QFile>

#include <algorithm>
#include <sys/stat.h>
#include <vector>

namespace kd {
namespace {

enum class Access { readOnly, readWrite, privateTmp };

struct Mount {
    QString path;
    Access access;
};

int depth(const QString &path) { return static_cast<int>(path.count(QLatin1Char('/'))); }

}  // namespace

const QStringList &VisionBubblewrapPolicy::systemFolders() {
    // /run/systemd/resolve: where /etc/resolv.conf leads on hosts with a local resolver.
    static const QStringList folders{"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc",
                                     "/run/systemd/resolve"};
    return folders;
}

QStringList VisionBubblewrapPolicy::arguments(const VisionSandboxProfile::Rules &rules, const std::optional<QString> &resolver) {
    using P = VisionSandboxProfile;
    // A folder of the tool's that leads, through a link, to the home folder or to what
    // holds a sensitive folder would show all of that: it is left out.
    QStringList tooBroad{rules.protectedRoots};
    for (const QString &s : rules.sensitive) tooBroad << P::canonicalRealPath(s);
    const auto safeForTool = [&](const QString &path) {
        const QString real = P::canonicalRealPath(path);
        if (real == P::normalizePath(path)) return true;
        return std::none_of(tooBroad.begin(), tooBroad.end(), [&](const QString &b) { return P::isSameOrAncestor(real, b); });
    };
    std::vector<Mount> mounts;
    for (const QString &p : systemFolders()) mounts.push_back({p, Access::readOnly});
    mounts.push_back({QStringLiteral("/tmp"), Access::privateTmp});
    for (const QString &p : rules.literals) mounts.push_back({p, Access::readOnly});
    for (const QString &p : rules.subpaths) mounts.push_back({p, Access::readOnly});
    for (const auto &i : rules.toolRead)
        if (safeForTool(i.path)) mounts.push_back({i.path, Access::readOnly});
    for (const auto &i : rules.toolWrite)
        if (safeForTool(i.path)) mounts.push_back({i.path, Access::readWrite});
    mounts.push_back({rules.privateFolder, Access::readWrite});
    // A folder is bound before what lies inside it, or it would cover it; at one depth the
    // order above holds, so a writable binding lands on top of a read-only one.
    std::stable_sort(mounts.begin(), mounts.end(), [](const Mount &a, const Mount &b) { return depth(a.path) < depth(b.path); });

    // --unshare-all takes the network namespace too: the host's loopback services and
    // abstract sockets are out of reach.
    // /dev is a memory-backed folder of bwrap's making: read-only (its devices still work),
    // with a /dev/shm of a fixed size like /tmp, or a tool could fill the host's memory there.
    QStringList args{"--die-with-parent", "--new-session", "--unshare-all", "--cap-drop", "ALL", "--proc", "/proc",
                     "--dev",             "/dev",          "--size",        QString::number(rules.tmpBytes),
                     "--tmpfs",           "/dev/shm",      "--remount-ro",  "/dev"};
    for (const Mount &m : mounts) {
        switch (m.access) {
        case Access::readOnly: args << QStringLiteral("--ro-bind-try") << m.path << m.path; break;
        case Access::readWrite:
            args << (m.path == rules.privateFolder ? QStringLiteral("--bind") : QStringLiteral("--bind-try")) << m.path
                 << m.path;
            break;
        case Access::privateTmp:
            args << QStringLiteral("--size") << QString::number(rules.tmpBytes) << QStringLiteral("--tmpfs") << m.path;
            break;
        }
    }
    // The network stack answers names on an address of its own. Bound where the system's
    // file really is (it may be a link into /run), when that is inside a bound folder. The
    // file lies in the writable private folder, and each run's bwrap opens it afresh on this
    // side, following links: bound read-only onto itself too, so that no run can swap it for
    // a link to what the next run's sandbox would then show.
    if (resolver) {
        const QString target = P::canonicalRealPath(QStringLiteral("/etc/resolv.conf"));
        const bool shown = std::any_of(systemFolders().begin(), systemFolders().end(),
                                       [&](const QString &f) { return P::isSameOrAncestor(f, target); });
        if (shown && QFile::exists(target)) {
            args << QStringLiteral("--ro-bind") << *resolver << *resolver;
            args << QStringLiteral("--ro-bind") << *resolver << target;
        }
    }
    // Sensitive folders that something bound would show are covered with an empty one; the
    // real place is what counts, as a link would lead there.
    for (const QString &s : rules.sensitive) {
        const QString real = P::canonicalRealPath(s);
        struct stat st {};
        if (::stat(QFile::encodeName(real).constData(), &st) != 0) continue;
        const bool shown = std::any_of(mounts.begin(), mounts.end(), [&](const Mount &m) {
            return m.access != Access::privateTmp && (P::isSameOrAncestor(m.path, real) || P::isSameOrAncestor(real, m.path));
        });
        if (!shown) continue;
        if (S_ISDIR(st.st_mode))
            args << QStringLiteral("--tmpfs") << real << QStringLiteral("--remount-ro") << real;
        else
            args << QStringLiteral("--ro-bind") << QStringLiteral("/dev/null") << real;
    }
    // The tool starts only once the network stack says "go" on the release descriptor. A
    // gate inside, not bwrap's --block-fd: bwrap arms --die-with-parent only after that
    // wait, and an end of file there (the hub gone) would let it run the tool.
    args << QStringLiteral("--info-fd") << QString::number(SandboxNetwork::infoFd);
    args << QStringLiteral("--chdir") << rules.privateFolder << QStringLiteral("--") << QStringLiteral("/bin/sh")
         << QStringLiteral("-c") << QString::fromLatin1(SandboxNetwork::gateScript) << QStringLiteral("kd-sandbox-gate");
    return args;
}

}  // namespace kd
