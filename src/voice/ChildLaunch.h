#pragma once
// Starting one child process for the CLI runner: argv and environment lists only, never a
// shell. The child leads a process group of its own (so a stop reaches all it started),
// dies with the hub (PR_SET_PDEATHSIG, SIGKILL), starts with every signal unblocked and at
// its default, and gets exactly the descriptors it is given: standard input, output and
// error, and any more at the numbers asked for. Nothing else of the hub's stays open.
//
// The death signal is tied to the thread that starts the child; the runner starts its
// children on the main thread, which lives as long as the hub.

#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace kd {

struct ChildLaunch {
    QString program;  // absolute, or relative to the hub's working folder
    QStringList arguments;
    std::map<QString, QString> environment;  // the whole environment
    std::optional<QString> workingFolder;

    int stdinFd = -1;  // -1: /dev/null
    int stdoutFd = -1;
    int stderrFd = -1;  // -1: /dev/null, for either
    std::vector<std::pair<int, int>> moreFds;  // (ours, the number the child sees), each above 2
    // A mount namespace of the child's own, with every mount private to it, where the hub
    // may make one (as root): what the child mounts or detaches there never reaches the
    // hub's mounts. Elsewhere the child shares the hub's, which it cannot change anyway.
    bool privateMounts = false;
    // A user namespace (an open descriptor of it) that the child joins before anything else.
    int userNamespaceFd = -1;

    struct Started {
        pid_t pid = -1;
        int pidFd = -1;  // a process descriptor (close-on-exec), or -1 where the kernel has none
    };
    // The started child, or none with the reason in `error` (also when exec failed).
    std::optional<Started> start(QString *error) const;
};

}  // namespace kd
