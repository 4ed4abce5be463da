#include "voice/AsyncCLIRunner.h"

#include "base/TaskHandle.h"
#include "testkit/TempHome.h"
#include "voice/BubblewrapProbe.h"
#include "voice/IsolatedVisionTempDir.h"
#include "voice/RunningTask.h"
#include "voice/SandboxProbeRig.h"
#include "voice/VisionSandbox.h"

#include <QDir>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kd;
using namespace std::chrono_literals;
using kd::test::RunningTask;

namespace {

const QString sh = QStringLiteral("/bin/sh");

QString readText(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
}

// The pid a script wrote to `path`, once it is there.
pid_t waitForPid(const QString &path) {
    pid_t pid = 0;
    kd::waitUntil([&] {
        pid = readText(path).toInt();
        return pid > 0;
    });
    return pid;
}

// Whether our child `pid` has ended, without reaping it.
bool childEnded(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;  // reaped
    return info.si_pid == pid;
}

// Gone for good: ended and reaped by the runner.
bool reaped(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

CLIRunResult runBlocking(const QString &program, const QStringList &args, double timeout = 30,
                         qint64 limit = AsyncCLIRunner::toolOutputLimit,
                         std::optional<QString> cwd = std::nullopt, CLIEnvironment env = {}) {
    return awaitBlocking(AsyncCLIRunner::run(program, args, env, cwd, timeout, limit));
}

class AsyncCLIRunnerTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString file(const QString &name) const { return dir.filePath(name); }
};

}  // namespace

TEST_F(AsyncCLIRunnerTest, CollectsBothStreamsAndTheExitStatus) {
    const auto r = runBlocking(sh, {QStringLiteral("-c"), QStringLiteral("printf out; printf err >&2; exit 7")});
    EXPECT_EQ(r, (CLIRunResult{7, "out", "err", false, false}));
}

TEST_F(AsyncCLIRunnerTest, CapsEachStreamWhileDrainingIt) {
    // A megabyte on one stream: the first 256 KiB are kept and the child is never blocked.
    for (const char *redirect : {"", ">&2"}) {
        SCOPED_TRACE(redirect);
        const auto r = runBlocking(sh, {QStringLiteral("-c"),
                                        QStringLiteral("head -c 1048576 /dev/zero %1; exit 0").arg(QLatin1String(redirect))});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_FALSE(r.timedOut);
        const QByteArray &capped = *redirect ? r.stderrData : r.stdoutData;
        const QByteArray &other = *redirect ? r.stdoutData : r.stderrData;
        EXPECT_EQ(capped, QByteArray(262'144, '\0'));
        EXPECT_TRUE(other.isEmpty());
    }
}

TEST_F(AsyncCLIRunnerTest, GivesTheChildExactlyItsEnvironmentFolderAndNoOpenFilesOfOurs) {
    // An inheritable descriptor of the hub's own must not reach the tool.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    const QString script = QStringLiteral("pwd; [ -e /proc/self/fd/%1 ] && echo open || echo closed; /usr/bin/env").arg(leaked);
    const auto r = runBlocking(sh, {QStringLiteral("-c"), script}, 30, AsyncCLIRunner::toolOutputLimit, dir.path(),
                               {{QStringLiteral("ONLY"), QStringLiteral("this")}});
    ::close(leaked);
    const QStringList lines = QString::fromUtf8(r.stdoutData).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], QDir(dir.path()).canonicalPath());
    EXPECT_EQ(lines[1], QStringLiteral("closed"));
    // sh adds PWD (and may add SHLVL and _) for what it runs; nothing of ours slips in.
    for (const QString &line : lines.mid(2))
        EXPECT_TRUE(line == QLatin1String("ONLY=this") || line.startsWith(QLatin1String("PWD=")) ||
                    line.startsWith(QLatin1String("SHLVL=")) || line.startsWith(QLatin1String("_=")))
            << line.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("ONLY=this")));
}

TEST_F(AsyncCLIRunnerTest, ARelativeProgramCountsFromTheHubsFolderNotTheChilds) {
    const QString script = file(QStringLiteral("tool"));
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\necho ran\n");
    }
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir(dir.path()).mkpath(QStringLiteral("elsewhere"));
    const QString relative = QDir::current().relativeFilePath(script);
    ASSERT_FALSE(QDir::isAbsolutePath(relative));
    const auto r = runBlocking(relative, {}, 30, AsyncCLIRunner::toolOutputLimit, file(QStringLiteral("elsewhere")));
    EXPECT_EQ(r.exitCode, 0) << r.stderrData.toStdString();
    EXPECT_EQ(r.stdoutData, "ran\n");
}

TEST_F(AsyncCLIRunnerTest, AMissingProgramOrFolderIsAStartErrorInStderr) {
    const auto missing = runBlocking(file(QStringLiteral("no-such-tool")), {});
    EXPECT_EQ(missing.exitCode, -1);
    EXPECT_FALSE(missing.timedOut);
    EXPECT_FALSE(missing.cancelled);
    EXPECT_TRUE(missing.stdoutData.isEmpty());
    EXPECT_TRUE(missing.stderrData.contains("no-such-tool")) << missing.stderrData.toStdString();
    EXPECT_TRUE(missing.stderrData.contains(QByteArray(std::strerror(ENOENT)))) << missing.stderrData.toStdString();

    const auto noFolder = runBlocking(sh, {QStringLiteral("-c"), QStringLiteral("true")}, 30,
                                      AsyncCLIRunner::toolOutputLimit, file(QStringLiteral("gone")));
    EXPECT_EQ(noFolder.exitCode, -1);
    EXPECT_FALSE(noFolder.stderrData.isEmpty());

    // The start error obeys the byte limit too.
    const auto capped = runBlocking(file(QStringLiteral("no-such-tool")), {}, 30, 5);
    EXPECT_EQ(capped.stderrData.size(), 5);
}

TEST_F(AsyncCLIRunnerTest, CancelledBeforeTheStartRunsNothing) {
    TaskHandle h;
    h.cancel();
    const QString marker = file(QStringLiteral("started"));
    const auto r = awaitBlocking(AsyncCLIRunner::run(sh, {QStringLiteral("-c"), QStringLiteral("touch '%1'").arg(marker)},
                                                     {}, std::nullopt, 30, 1024, h.token()));
    EXPECT_EQ(r, (CLIRunResult{-1, {}, {}, false, true}));
    RunningTask<int>::spin(200ms);
    EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(AsyncCLIRunnerTest, AChildThatEndsInTimeLeavesNoTimeOutBehind) {
    ManualClock clock;
    const auto r = awaitBlocking(
        AsyncCLIRunner::run(sh, {QStringLiteral("-c"), QStringLiteral("exit 0")}, {}, std::nullopt, 25, 1024, {}, &clock));
    EXPECT_EQ(r, (CLIRunResult{0, {}, {}, false, false}));
    EXPECT_EQ(clock.sleepers(), 0);
}

TEST_F(AsyncCLIRunnerTest, ATimeLimitOfZeroFiresAfterFiftyMilliseconds) {
    ManualClock clock;
    const QString pidFile = file(QStringLiteral("pid"));
    RunningTask<CLIRunResult> run(AsyncCLIRunner::run(
        sh, {QStringLiteral("-c"), QStringLiteral("echo $$ > '%1'; exec sleep 30").arg(pidFile)}, {}, std::nullopt, 0,
        1024, {}, &clock));
    const pid_t pid = waitForPid(pidFile);
    clock.advance(49ms);
    RunningTask<int>::spin(100ms);
    EXPECT_FALSE(childEnded(pid));
    clock.advance(1ms);
    ASSERT_TRUE(run.wait());
    EXPECT_TRUE(run.value()->timedOut);
    EXPECT_EQ(run.value()->exitCode, SIGTERM);
    clock.advance(1s);  // the kill step, called off at the child's end
}

TEST_F(AsyncCLIRunnerTest, ATimeOutOrCancelSendsSigkillThreeTenthsOfASecondAfterSigterm) {
    for (const bool byCancel : {false, true}) {
        SCOPED_TRACE(byCancel ? "cancel" : "time-out");
        ManualClock clock;
        TaskHandle h;
        const QString pidFile = file(QStringLiteral("pid-%1").arg(byCancel));
        const QString termFile = file(QStringLiteral("term-%1").arg(byCancel));
        const QString script = QStringLiteral("trap 'echo term > \"%1\"' TERM; echo $$ > '%2'; "
                                              "while :; do sleep 0.02; done")
                                   .arg(termFile, pidFile);
        RunningTask<CLIRunResult> run(AsyncCLIRunner::run(sh, {QStringLiteral("-c"), script}, {}, std::nullopt, 2, 1024,
                                                          h.token(), &clock));
        const pid_t pid = waitForPid(pidFile);
        if (byCancel)
            h.cancel();
        else
            clock.advance(2s);
        EXPECT_TRUE(kd::waitUntil([&] { return QFile::exists(termFile); }));
        clock.advance(299ms);
        RunningTask<int>::spin(150ms);
        EXPECT_FALSE(childEnded(pid)) << "killed before its time";
        EXPECT_FALSE(run.done());
        clock.advance(1ms);
        ASSERT_TRUE(run.wait());
        EXPECT_EQ(run.value()->exitCode, SIGKILL);
        EXPECT_EQ(run.value()->timedOut, !byCancel);
        EXPECT_EQ(run.value()->cancelled, byCancel);
        EXPECT_TRUE(kd::waitUntil([&] { return reaped(pid); }));
    }
}

TEST_F(AsyncCLIRunnerTest, HandsBackSixTenthsOfASecondAfterAStopEvenWhenTheEndIsNotSeen) {
    // The kill is sent but its end is not noticed before the 0.6 s mark: the result goes
    // back anyway, without an exit status, and the child is still reaped afterwards.
    ManualClock clock;
    const QString pidFile = file(QStringLiteral("pid"));
    RunningTask<CLIRunResult> run(AsyncCLIRunner::run(
        sh, {QStringLiteral("-c"), QStringLiteral("trap '' TERM; echo $$ > '%1'; while :; do sleep 0.02; done").arg(pidFile)},
        {}, std::nullopt, 1, 1024, {}, &clock));
    const pid_t pid = waitForPid(pidFile);
    clock.advance(1s);
    clock.advance(300ms);
    clock.advance(299ms);
    EXPECT_FALSE(run.done());
    clock.advance(1ms);
    ASSERT_TRUE(run.wait());
    EXPECT_EQ(*run.value(), (CLIRunResult{-1, {}, {}, true, false}));
    EXPECT_TRUE(kd::waitUntil([&] { return reaped(pid); }));
}

TEST_F(AsyncCLIRunnerTest, ASecondStopNeverPutsTheHandBackOff) {
    // A cancel while a time-out's stop is under way, or the time limit running out while a
    // cancel's is: the result still goes back 0.6 s after the first stop, its end unseen.
    for (const bool cancelFirst : {true, false}) {
        SCOPED_TRACE(cancelFirst ? "cancel, then the time limit" : "the time limit, then a cancel");
        ManualClock clock;
        TaskHandle h;
        const QString pidFile = file(QStringLiteral("pid-%1").arg(cancelFirst));
        RunningTask<CLIRunResult> run(AsyncCLIRunner::run(
            sh, {QStringLiteral("-c"), QStringLiteral("trap '' TERM; echo $$ > '%1'; while :; do sleep 0.02; done").arg(pidFile)},
            {}, std::nullopt, 1, 1024, h.token(), &clock));
        const pid_t pid = waitForPid(pidFile);
        const auto firstStop = cancelFirst ? 800ms : 1000ms;
        clock.advance(800ms);
        if (cancelFirst) h.cancel();
        clock.advance(400ms);  // the time limit at 1 s
        if (!cancelFirst) h.cancel();
        clock.advance(firstStop + 599ms - 1200ms);
        EXPECT_FALSE(run.done());
        clock.advance(1ms);
        ASSERT_TRUE(run.wait());
        EXPECT_EQ(*run.value(), (CLIRunResult{-1, {}, {}, !cancelFirst, true}));
        EXPECT_TRUE(kd::waitUntil([&] { return reaped(pid); }));
    }
}

TEST_F(AsyncCLIRunnerTest, AGrandchildHoldingThePipeDelaysTheHandBackByAtMostTheGrace) {
    ManualClock clock;
    const QString pidFile = file(QStringLiteral("pid"));
    const QString grandchildFile = file(QStringLiteral("grandchild"));
    const QString script = QStringLiteral("echo $$ > '%1'; printf early; sleep 30 & echo $! > '%2'; exit 3")
                               .arg(pidFile, grandchildFile);
    RunningTask<CLIRunResult> run(
        AsyncCLIRunner::run(sh, {QStringLiteral("-c"), script}, {}, std::nullopt, 25, 1024, {}, &clock));
    const pid_t pid = waitForPid(pidFile);
    const pid_t grandchild = waitForPid(grandchildFile);
    ASSERT_TRUE(kd::waitUntil([&] { return reaped(pid); }));
    clock.advance(149ms);
    RunningTask<int>::spin(100ms);
    EXPECT_FALSE(run.done());
    clock.advance(1ms);
    ASSERT_TRUE(run.wait());
    EXPECT_EQ(*run.value(), (CLIRunResult{3, "early", {}, false, false}));
    ::kill(grandchild, SIGKILL);
}

namespace {
// A caller with a cancellation token of its own, which reaches nothing: the run has none.
QCoro::Task<CLIRunResult> cleanUpCaller(std::stop_token, QString pidFile) {
    const QStringList args{QStringLiteral("-c"),
                           QStringLiteral("echo $$ > '%1'; sleep 0.3; head -c 100000 /dev/zero").arg(pidFile)};
    CLIRunResult r = co_await AsyncCLIRunner::runUncancellable(sh, args, {}, 30);
    co_return r;
}
}  // namespace

TEST_F(AsyncCLIRunnerTest, TheCleanUpRunOutlivesItsCallersCancelAndIsCappedSmaller) {
    TaskHandle h;
    const QString pidFile = file(QStringLiteral("pid"));
    RunningTask<CLIRunResult> run(cleanUpCaller(h.token(), pidFile));
    waitForPid(pidFile);
    h.cancel();
    ASSERT_TRUE(run.wait());
    EXPECT_EQ(*run.value(), (CLIRunResult{0, QByteArray(32'768, '\0'), {}, false, false}));
}

TEST_F(AsyncCLIRunnerTest, TheCleanUpRunStillStopsAtItsTimeLimit) {
    ManualClock clock;
    const QString pidFile = file(QStringLiteral("pid"));
    RunningTask<CLIRunResult> run(AsyncCLIRunner::runUncancellable(
        sh, {QStringLiteral("-c"), QStringLiteral("echo $$ > '%1'; exec sleep 30").arg(pidFile)}, {}, 4.5, &clock));
    waitForPid(pidFile);
    clock.advance(4500ms);
    ASSERT_TRUE(run.wait());
    EXPECT_TRUE(run.value()->timedOut);
    EXPECT_EQ(run.value()->exitCode, SIGTERM);
}

// The file lies where the tool of an earlier run could write: only a regular file is read,
// and what stands there instead is refused without waiting on it.
TEST_F(AsyncCLIRunnerTest, StandardInputComesFromTheGivenFileOnly) {
    const QString input = file(QStringLiteral("prompt.txt"));
    {
        QFile f(input);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the prompt\n");
    }
    CLIRunOptions options;
    options.stdinPath = input;
    const auto cat = [&] {
        return awaitBlocking(AsyncCLIRunner::run(QStringLiteral("/bin/cat"), {}, {}, std::nullopt, 30, 1024, {},
                                                 &Clock::system(), options));
    };
    EXPECT_EQ(cat(), (CLIRunResult{0, "the prompt\n", {}, false, false}));
    EXPECT_EQ(cat().stdoutData, "the prompt\n") << "each run reads it from the start";

    const QByteArray link = QFile::encodeName(file(QStringLiteral("link")));
    const QByteArray fifo = QFile::encodeName(file(QStringLiteral("fifo")));
    ASSERT_EQ(::symlink(QFile::encodeName(input).constData(), link.constData()), 0);
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    // A writer for the named pipe: were it opened, the run would read this; until then the
    // hub's open of it would never return.
    QProcess writer;
    writer.start(sh, {QStringLiteral("-c"), QStringLiteral("echo from the pipe > \"$0\""), QFile::decodeName(fifo)});
    ASSERT_TRUE(writer.waitForStarted());
    for (const QByteArray &path : {link, fifo}) {
        SCOPED_TRACE(path.constData());
        options.stdinPath = QFile::decodeName(path);
        const auto refused = cat();
        EXPECT_EQ(refused.exitCode, -1);
        EXPECT_TRUE(refused.stdoutData.isEmpty()) << refused.stdoutData.constData();
    }
    writer.kill();
    writer.waitForFinished();
}

// --- the child's process group and the hub's death ----------------------------------------

namespace {
// A sleep whose duration names it among the processes: "1000.<pid><n>".
QByteArray marker(int n) { return "1000." + QByteArray::number(::getpid()) + QByteArray::number(n); }
bool gone(const QByteArray &m) { return kd::test::livingProcessesWithArgument(m).isEmpty(); }
void killAll(const QByteArray &m) {
    for (int pid : kd::test::livingProcessesWithArgument(m)) ::kill(pid, SIGKILL);
}
}  // namespace

TEST_F(AsyncCLIRunnerTest, ATimeOutOrCancelEndsTheChildsWholeProcessGroup) {
    for (const bool byCancel : {false, true}) {
        SCOPED_TRACE(byCancel ? "cancel" : "time-out");
        ManualClock clock;
        TaskHandle h;
        const QByteArray child = marker(byCancel ? 1 : 2), grandchild = marker(byCancel ? 3 : 4);
        const QString pidFile = file(QStringLiteral("pid-%1").arg(byCancel));
        // The grandchild ignores SIGTERM, as a tool's helper may.
        const QString script = QStringLiteral("(trap '' TERM; exec sleep %1) & echo $$ > '%2'; exec sleep %3")
                                   .arg(QString::fromLatin1(grandchild), pidFile, QString::fromLatin1(child));
        RunningTask<CLIRunResult> run(
            AsyncCLIRunner::run(sh, {QStringLiteral("-c"), script}, {}, std::nullopt, 1, 1024, h.token(), &clock));
        const pid_t pid = waitForPid(pidFile);
        ASSERT_TRUE(kd::waitUntil([&] { return !kd::test::livingProcessesWithArgument(grandchild).isEmpty(); }));
        EXPECT_EQ(::getpgid(pid), pid) << "the child leads a process group of its own";
        if (byCancel)
            h.cancel();
        else
            clock.advance(1s);
        ASSERT_TRUE(run.wait());
        clock.advance(300ms);
        EXPECT_TRUE(kd::waitUntil([&] { return gone(child) && gone(grandchild); }, 5s)) << "the tool's children outlived it";
        killAll(grandchild);
    }
}

// The hub, for the test below: runs the tool named by KD_TOOL until it is killed.
TEST(DISABLED_RunnerHub, RunsTheToolUntilKilled) {
    const QString tool = qEnvironmentVariable("KD_TOOL");
    ASSERT_FALSE(tool.isEmpty());
    QStringList args;
    QString program = tool;
    CLIRunOptions options;
    std::optional<IsolatedVisionTempDir> dir;
    if (qEnvironmentVariableIsSet("KD_SANDBOXED")) {
        dir = IsolatedVisionTempDir::create("kd-voice-gemini", "JPEG", qEnvironmentVariable("KD_TEMP_ROOT"));
        ASSERT_TRUE(dir);
        VisionSandboxTools tools;
        tools.sandboxExec = "/no/sandbox-exec";
        const auto sandbox = VisionSandbox::prepare(tools, VisionSandboxVendor::gemini, *dir, QDir::homePath(), tool, {},
                                                    std::nullopt);
        ASSERT_EQ(sandbox.kind(), VisionSandbox::Kind::bubblewrap);
        program = sandbox.program(tool);
        args = sandbox.arguments(tool, {});
        options = sandbox.runOptions();
    }
    awaitBlocking(AsyncCLIRunner::run(program, args, AsyncCLIRunner::sanitizedEnvironment(tool, false, {}), std::nullopt,
                                      120, 1024, {}, &Clock::system(), options),
                  std::chrono::minutes(3));
}

TEST_F(AsyncCLIRunnerTest, AKilledHubTakesTheToolWithIt) {
    const struct {
        const char *why;
        bool sandboxed;
    } cases[] = {{"run as it is: the tool itself ends", false}, {"in bubblewrap: the tool and all it started end", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        if (c.sandboxed) {
            if (const auto why = kd::test::bubblewrapUnusable()) {
                std::printf("skipped: %s\n", qPrintable(*why));
                continue;
            }
        }
        const QByteArray child = marker(c.sandboxed ? 5 : 6), grandchild = marker(c.sandboxed ? 7 : 8);
        const QString tool = file(QStringLiteral("tool-%1").arg(c.sandboxed));
        {
            QFile f(tool);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("#!/bin/sh\n(exec sleep " + grandchild + ") &\nexec sleep " + child + "\n");
        }
        QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcess hub;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KD_TOOL"), tool);
        env.insert(QStringLiteral("KD_TEMP_ROOT"), dir.path());
        if (c.sandboxed) env.insert(QStringLiteral("KD_SANDBOXED"), QStringLiteral("1"));
        hub.setProcessEnvironment(env);
        hub.setProcessChannelMode(QProcess::ForwardedChannels);
        hub.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=DISABLED_RunnerHub.*")});
        ASSERT_TRUE(hub.waitForStarted());
        ASSERT_TRUE(kd::waitUntil([&] { return !kd::test::livingProcessesWithArgument(child).isEmpty() &&
                                               !kd::test::livingProcessesWithArgument(grandchild).isEmpty(); }, 30s));
        // The hub process and the test run under it die at once, as with a SIGKILL to the hub.
        hub.kill();
        hub.waitForFinished();
        EXPECT_TRUE(kd::waitUntil([&] { return gone(child); }, 5s)) << "the tool outlived the hub";
        if (c.sandboxed) {
            EXPECT_TRUE(kd::waitUntil([&] { return gone(grandchild); }, 5s)) << "what it started outlived it";
        }
        killAll(child);
        killAll(grandchild);
    }
}

// The sandbox can end after naming its process and before its network is up (a cancel or
// a time-out then): the "go" finds nobody to read it, which fails the run and not the hub.
TEST_F(AsyncCLIRunnerTest, ASandboxGoneBeforeItsNetworkIsUpFailsOnlyTheRun) {
    const auto script = [&](const QString &name, const QByteArray &body) {
        QFile f(file(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n" + body);
        f.close();
        QFile::setPermissions(f.fileName(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return f.fileName();
    };
    // The stack is ready at once. The sandbox's stand-in names itself, lets go of its
    // release descriptor, and lives on.
    const QString stack = script(QStringLiteral("stack"), "printf 1 >&3\nexec sleep 5\n");
    const QString sandbox =
        script(QStringLiteral("sandbox"), "exec 4<&-\nprintf '{\"child-pid\": %d}' $$ >&3\nexec 3>&-\nexec sleep 5\n");
    CLIRunOptions options;
    options.networkStack = stack;
    // As in the hub, where nothing has set SIGPIPE aside.
    struct sigaction byDefault {}, before {};
    byDefault.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &byDefault, &before);
    const CLIRunResult result = awaitBlocking(
        AsyncCLIRunner::run(sandbox, {}, {}, std::nullopt, 30, 1024, {}, &Clock::system(), options));
    ::sigaction(SIGPIPE, &before, nullptr);
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_TRUE(result.stderrData.contains("could not be let go")) << result.stderrData.constData();
}

// --- the child's environment ---------------------------------------------------------------

namespace {
QString userHome() { return QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_dir); }
QString userName() { return QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name); }
}  // namespace

TEST(SanitizedEnvironment, KeepsOnlyTheBasicsAndFillsWhatIsMissing) {
    struct Case {
        const char *name;
        CLIEnvironment base;
        bool anthropic;
        CLIEnvironment expected;  // PATH left out
    };
    const CLIEnvironment hubOwn{{"HOME", "/home/me"},
                                {"USER", "me"},
                                {"LOGNAME", "me"},
                                {"LANG", "zh_TW.UTF-8"},
                                {"TMPDIR", "/tmp/me"},
                                {"SECURITYSESSIONID", "abc"},
                                {"__CF_USER_TEXT_ENCODING", "0x1F5:0x0:0x0"},
                                {"ANTHROPIC_API_KEY", "sk-ant"},
                                {"ANTHROPIC_EMPTY", ""},
                                {"CLAUDECODE", "1"},
                                {"CLAUDE_CODE_ENTRYPOINT", "cli"},
                                {"KELPDRUM_HUB_HOME", "/data"},
                                {"OPENAI_API_KEY", "sk-oa"},
                                {"DISPLAY", ":0"}};
    const CLIEnvironment basics{{"HOME", "/home/me"},
                                {"USER", "me"},
                                {"LOGNAME", "me"},
                                {"LANG", "zh_TW.UTF-8"},
                                {"TMPDIR", "/tmp/me"},
                                {"SECURITYSESSIONID", "abc"},
                                {"__CF_USER_TEXT_ENCODING", "0x1F5:0x0:0x0"}};
    CLIEnvironment withAnthropic = basics;
    withAnthropic["ANTHROPIC_API_KEY"] = "sk-ant";
    withAnthropic["ANTHROPIC_EMPTY"] = "";
    const Case cases[] = {
        {"hub environment, agy", hubOwn, false, basics},
        {"hub environment, claude", hubOwn, true, withAnthropic},
        {"empty HOME and no user",
         {{"HOME", ""}, {"LANG", "C.UTF-8"}},
         false,
         {{"HOME", userHome()}, {"USER", userName()}, {"LOGNAME", userName()}, {"LANG", "C.UTF-8"}}},
        {"LC_ALL alone leaves LANG unset",
         {{"HOME", "/h"}, {"USER", "u"}, {"LOGNAME", "u"}, {"LC_ALL", "C"}},
         false,
         {{"HOME", "/h"}, {"USER", "u"}, {"LOGNAME", "u"}, {"LC_ALL", "C"}}},
        {"no language at all",
         {{"HOME", "/h"}, {"USER", "u"}, {"LOGNAME", "u"}, {"LANG", ""}},
         false,
         {{"HOME", "/h"}, {"USER", "u"}, {"LOGNAME", "u"}, {"LANG", "en_US.UTF-8"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CLIEnvironment env = AsyncCLIRunner::sanitizedEnvironment(QStringLiteral("/usr/bin/tool"), c.anthropic, c.base);
        ASSERT_TRUE(env.count(QStringLiteral("PATH")));
        env.erase(QStringLiteral("PATH"));
        EXPECT_EQ(env, c.expected);
    }
}

TEST(SanitizedEnvironment, BuildsPathFromTheProgramsFolderTheStandardOnesThenTheBase) {
    struct Case {
        QString program;
        QString basePath;
        QString expected;
    };
    const QString standard = QStringLiteral("/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
    const Case cases[] = {
        {"/opt/tools/bin/claude", "/usr/bin:/home/me/bin", "/opt/tools/bin:" + standard + ":/home/me/bin"},
        {"/usr/local/bin/agy", "::/x::/usr/local/bin:", "/usr/local/bin:/opt/homebrew/bin:/usr/bin:/bin:/usr/sbin:/sbin:/x"},
        {"/claude", "", "/:" + standard},
        {"claude", "", QDir::currentPath() + ":" + standard},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        CLIEnvironment base{{"HOME", "/h"}};
        if (!c.basePath.isEmpty()) base["PATH"] = c.basePath;
        EXPECT_EQ(AsyncCLIRunner::sanitizedEnvironment(c.program, false, base)[QStringLiteral("PATH")], c.expected);
    }
}
