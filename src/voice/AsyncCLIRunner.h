#pragma once
// Runs one local AI command-line tool as a child process and hands its result back to the
// awaiting task exactly once: also when the child ignores SIGTERM, and also when a
// grandchild keeps the output pipes open after the child has ended. Output is capped per
// stream while the pipes are always drained, so a talkative child can neither fill memory
// nor block. Nothing waits on a thread: pipes and the child's end are watched by socket
// notifiers, and every delay goes through the Clock.
//
// The child leads a process group of its own and dies with the hub (ChildLaunch); a stop
// (time-out or cancel) signals the whole group, SIGTERM and then SIGKILL, so what the tool
// started ends with it.
//
// Called on the main thread (the one running the event loop); cancellation may be asked
// from any thread and is carried over to it.

#include "base/Clock.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <stop_token>

namespace kd {

using CLIEnvironment = std::map<QString, QString>;

struct CLIRunResult {
    // Exit status, or the number of the signal that ended the child; -1 when it was never
    // started, failed to start, or its end had not been seen at the hand-back.
    int exitCode = -1;
    // Standard output and error, each at most the run's byte limit. (Named with "Data"
    // because `stdout` and `stderr` are taken by the C library.) For a child that could not
    // be started, stderrData holds the start error's text.
    QByteArray stdoutData;
    QByteArray stderrData;
    bool timedOut = false;
    bool cancelled = false;

    bool operator==(const CLIRunResult &) const = default;
};

// What a run adds to a plain child.
struct CLIRunOptions {
    // The child reads this file as its standard input (else /dev/null). Opened afresh for
    // each run, never through a link, and only when it is a regular file.
    std::optional<QString> stdinPath;
    // The network stack (slirp4netns) for a child that makes a network namespace of its own
    // and waits for it: bwrap given "--info-fd 3", its command waiting on descriptor 4
    // (SandboxNetwork).
    std::optional<QString> networkStack;
};

class AsyncCLIRunner {
public:
    AsyncCLIRunner() = delete;

    static constexpr qint64 toolOutputLimit = 262'144;    // what the vision stages pass
    static constexpr qint64 cleanupOutputLimit = 32'768;  // runUncancellable

    // Delays of the stop and hand-back course, in milliseconds.
    static constexpr int shortestTimeoutMs = 50;
    static constexpr int killDelayMs = 300;
    static constexpr int forcedHandBackMs = 600;
    static constexpr int endOfOutputGraceMs = 150;

    // Starts `executablePath` with `arguments`, `environment` as its whole environment and
    // no input (or the options' file); a relative path counts from the hub's working folder, also when
    // `currentDirectoryPath` is given. The time limit is at least 0.05 s. Cancelling `stop`
    // stops the child (SIGTERM, then SIGKILL 0.3 s later); asked before the start, no child
    // is started. Never throws.
    static QCoro::Task<CLIRunResult> run(QString executablePath, QStringList arguments, CLIEnvironment environment,
                                         std::optional<QString> currentDirectoryPath, double timeoutSeconds,
                                         qint64 maxOutputBytes, std::stop_token stop = {},
                                         Clock *clock = &Clock::system(), CLIRunOptions options = {});

    // The same in the hub's working folder, capped at 32 KiB, and deaf to cancellation: only
    // the time limit stops the child. For clean-up that must finish after a cancel.
    static QCoro::Task<CLIRunResult> runUncancellable(QString executablePath, QStringList arguments,
                                                      CLIEnvironment environment, double timeoutSeconds,
                                                      Clock *clock = &Clock::system(), CLIRunOptions options = {});

    // The child's environment: a few of the user's basic variables from `baseEnv`, the
    // Anthropic ones when asked for, and a PATH rebuilt from the program's folder, the
    // standard folders and the base PATH. Nothing else of the hub's environment passes.
    static CLIEnvironment sanitizedEnvironment(const QString &executablePath, bool includeAnthropicEnv,
                                               const CLIEnvironment &baseEnv);

    // The hub process's own environment.
    static CLIEnvironment processEnvironment();

    // The program a run starts: a relative path counts from the hub's working folder, also
    // for a tool that runs in a folder of its own.
    static QString absoluteProgram(const QString &path);
};

}  // namespace kd
