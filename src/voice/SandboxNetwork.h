#pragma once
// The network of one sandboxed run: a namespace of its own, so that neither the host's
// loopback services nor its abstract Unix sockets (session buses, the X server) can be
// reached, with outbound connections through the user-mode stack slirp4netns.
//
// bwrap, started with "--unshare-net --info-fd 3", names the sandbox's first process on
// descriptor 3; inside, a gate waits for "go" on descriptor 4 before it runs the tool.
// slirp4netns, run in the user namespace that owns that process's network namespace, is
// attached to the latter, with the way to the host's
// loopback closed (--disable-host-loopback) and itself confined (--enable-sandbox,
// --enable-seccomp); once it says it is ready, the gate is told "go". Without that word the
// tool never runs, also when the hub dies meanwhile: any failure is reported and the run is
// ended. The stack lives as long as this object and is killed and reaped when it goes.

#include "voice/ChildLaunch.h"

#include <QByteArray>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace kd {

class SandboxNetwork {
public:
    // What the sandbox sees on its side.
    static constexpr int infoFd = 3;
    static constexpr int releaseFd = 4;
    // The resolver the stack answers on inside the namespace.
    static constexpr const char *resolverAddress = "10.0.2.3";
    // The gate, run by /bin/sh inside the sandbox with the tool's command line as its
    // arguments: the tool runs only after a "go", and without the release descriptor.
    static constexpr const char *gateScript =
        "IFS= read -r word <&4; exec 4<&-; [ \"$word\" = go ] || exit 125; exec \"$@\"";

    using Failed = std::function<void(const QString &why)>;

    // `info` and `release` are our ends of the sandbox's two descriptors; both are taken.
    // `release` is a stream socket, so that a "go" to a sandbox already gone fails.
    SandboxNetwork(QString stackProgram, int info, int release, Failed failed);
    ~SandboxNetwork();
    SandboxNetwork(const SandboxNetwork &) = delete;
    SandboxNetwork &operator=(const SandboxNetwork &) = delete;

    void start();
    bool released() const { return released_; }

    // The stack's command line for the network namespace of `sandboxPid`.
    static QStringList stackArguments(qint64 sandboxPid);

private:
    void readInfo();
    void startStack(qint64 sandboxPid);
    void readReady();
    void fail(const QString &why);
    QString stackError() const;

    const QString program_;
    const Failed failed_;
    int info_ = -1;
    int release_ = -1;
    QByteArray infoText_;
    std::unique_ptr<QSocketNotifier> infoNotifier_;

    ChildLaunch::Started stack_;
    int ready_ = -1;
    int exit_ = -1;
    int stackStderr_ = -1;
    std::unique_ptr<QSocketNotifier> readyNotifier_;
    bool released_ = false;
    bool failedOnce_ = false;
};

}  // namespace kd
