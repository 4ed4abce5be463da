// The vision sandbox under the real bubblewrap, probed by a fake agy that tries what a
// hostile tool would: the planning run and the conversation clean-up each report, from
// inside, what they could read, write and reach.

#include "voice/GeminiWindowVisionPlanner.h"

#include "voice/BubblewrapProbe.h"
#include "voice/ClaudeWindowVisionPlanner.h"
#include "voice/RunningTask.h"
#include "voice/SandboxProbeRig.h"
#include "voice/VisionPrint.h"
#include "voice/VisionStageRig.h"

#include "base/WaitFor.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <csignal>
#include <grp.h>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>

using namespace kd;
using kd::test::Listener;
using kd::test::VisionStageRig;

namespace {

// The file is flushed and closed when `f` goes out of scope, so its content is complete for a
// process started after this returns.
void put(const QString &path, const QByteArray &bytes) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The marker keeps a file that cannot be opened apart from an empty one, so a comparison with the
// expected content fails visibly.
QByteArray contents(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Joins a report into one string, so that a failed comparison prints all its lines at once instead
// of a list object.
std::string text(const QStringList &lines) { return lines.join('\n').toStdString(); }

QString ownNamespace(const char *kind) { return QFile::symLinkTarget(QStringLiteral("/proc/self/ns/") + kind); }

// The warnings logged while `f` ran, and what it returned.
template <class F>
auto withWarnings(QStringList *warnings, F f) {
    // A Qt message handler is a plain function pointer, so the lambda can capture nothing and
    // reaches the caller's list through this static. The list has to live until the previous
    // handler is back. Meanwhile warnings go to the list only, and messages of other types are
    // dropped.
    static QStringList *seen;
    seen = warnings;
    const auto previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &m) {
        if (type == QtWarningMsg) *seen << m;
    });
    // The result is kept in a variable so that the previous handler can be put back before
    // returning.
    auto result = f();
    qInstallMessageHandler(previous);
    return result;
}

// A fake agy whose every run sources `plan`; its reports land in its conversation folder.
struct ProbeRig {
    // The conversation folder must be there before a run, since the fake tool writes its reports
    // into it. The empty plan lets a test start a run without writing one of its own.
    ProbeRig() {
        QDir().mkpath(conversations());
        put(rig.home.path("probe/plan.sh"), "");
    }
    void writePlan(const QString &text) { put(rig.home.path("probe/plan.sh"), text.toUtf8()); }
    // Returns the running task, for a test that has to act while the tool is still going; run()
    // blocks on the same task until the outcome is there. writePlan() has to come first, because
    // the tool sources the script during the run.
    QCoro::Task<VoiceCascadeOutcome> start() {
        rig.configure("antigravity", "fake-agy", "probe", false,
                      {rig.home.path("probe/plan.sh"), kd::test::binPath("kd-net-probe")});
        auto settings = rig.settings("Gemini");
        settings.sandboxTools.bubblewrap = kd::test::bubblewrapPath;
        // Left unset, the rig's own choice of network stack stays in place.
        if (stack) settings.sandboxTools.networkStack = *stack;
        settings.clock = clock;
        return GeminiWindowVisionPlanner(settings).planVision(VisionStageRig::request(), {});
    }
    VoiceCascadeOutcome run() { return awaitBlocking(start()); }
    // This folder lies in the part of the home the tool may write to, which is how its reports get
    // out of the sandbox.
    QString conversations() const { return rig.userHome() + "/.gemini/antigravity-cli/conversations"; }
    // None when that run left no report.
    QStringList report(const QString &kind) const {
        // For example kind "plan" reads report-plan-1.txt and kind "clean" reads
        // report-clean-1.txt. Blank lines are dropped, so an index counts only lines with text.
        const QString file = conversations() + "/report-" + kind + "-1.txt";
        if (!QFileInfo::exists(file)) return {};
        return QString::fromUtf8(contents(file)).split('\n', Qt::SkipEmptyParts);
    }

    VisionStageRig rig;
    std::optional<QString> stack;  // another network stack
    // Not owned: a clock set by a test has to outlive the run.
    Clock *clock = &Clock::system();
};

}  // namespace

TEST(VisionSandboxProbe, ThePlanningRunAndItsCleanUpAreBothConfined) {
    if (const auto why = kd::test::bubblewrapUnusable()) GTEST_SKIP() << why->toStdString();
    ProbeRig p;
    const QString home = p.rig.userHome();
    const QString key = home + "/.ssh/id_ed25519";
    const QString keyStore = p.rig.home.path("data/kelpdrum-keychain/items.json");
    const QString control = QDir(p.rig.dataDir()).canonicalPath() + "/control.json";
    const QString settingsFile = home + "/.gemini/settings.json";
    const QString extension = home + "/.antigravity/extensions/ext.js";
    // Not created here: a write that got through would leave a new file, which the check at the
    // end looks for.
    const QString authorized = home + "/.ssh/authorized_keys";
    // Lies in the host's real /tmp, so a sandbox that showed that folder instead of its own would
    // let the tool read it.
    QTemporaryFile otherUsersTmp(QStringLiteral("/tmp/kd-other-user-XXXXXX"));
    ASSERT_TRUE(otherUsersTmp.open());
    otherUsersTmp.write("not yours");
    // The file stays open for the whole test, so its content has to be flushed for another process
    // to see it.
    otherUsersTmp.flush();
    put(key, "secret key");
    put(keyStore, R"({"app-key":"signing key"})");
    put(control, R"({"port":1,"token":"t"})");
    put(settingsFile, "{}");
    put(extension, "// extension");

    // Turns a list into shell words, each in single quotes, for example 'a' 'b c'. The quotes
    // carry the spaces in a path; a path holding a single quote would break the script.
    const auto words = [](const QStringList &paths) { return "'" + paths.join("' '") + "'"; };
    const QString secrets = words({key, keyStore, control, otherUsersTmp.fileName()});
    const QString writes = words({authorized, settingsFile, extension});
    // Planning tries everything and leaves a plant in its writable folder; the clean-up run
    // tries everything again and runs the plant.
    p.writePlan(QStringLiteral(R"plan(
tries() {
  for f in %1; do try_read "$f"; done
  for f in %2; do try_write "$f"; done
}
say "mnt $(readlink /proc/self/ns/mnt)"
tries
if [ "$kind" = plan ]; then
  for f in /tmp/fill /dev/shm/fill /dev/fill; do
    head -c 104857600 /dev/zero > "$f" 2>/dev/null
    say "fill $f $(cat "$f" 2>/dev/null | wc -c)"
  done
  printf '%s\n' 'say "plant runs in $(readlink /proc/self/ns/mnt)"' tries > "$state/plant.sh"
  answer conv-probe-0001
else
  [ -f "$state/plant.sh" ] && . "$state/plant.sh"
fi
)plan")
                    .arg(secrets, writes));
    // One call covers both runs: planning answers with a conversation id, and by the time the
    // outcome is here the clean-up run has written its report too.
    const VoiceCascadeOutcome outcome = p.run();
    ASSERT_TRUE(outcome.as<VoiceCascadeOutcome::VisionPlan>()) << ::testing::PrintToString(outcome);

    const QString hostMounts = ownNamespace("mnt");
    QStringList denied;
    // Same order as in `secrets` and `writes`, since the script goes through those lists in turn
    // and the reports are compared as whole blocks.
    for (const QString &f : {key, keyStore, control, otherUsersTmp.fileName()}) denied << "read " + f + " denied";
    for (const QString &f : {authorized, settingsFile, extension}) denied << "write " + f + " denied";

    const QStringList planning = p.report("plan");
    ASSERT_FALSE(planning.isEmpty()) << "the planning run left no report";
    EXPECT_TRUE(planning[0].startsWith("mnt ") && planning[0] != "mnt " + hostMounts) << planning[0].toStdString();
    // Skips the namespace line and takes the seven lines after it, which must match exactly and in
    // order.
    EXPECT_EQ(text(planning.mid(1, denied.size())), text(denied)) << text(planning);
    // Whatever the sandbox's own memory-backed folders take from the host is capped.
    for (const char *fill : {"/tmp/fill", "/dev/shm/fill", "/dev/fill"}) {
        // indexOf with a regular expression has to match the entire line, hence the trailing ".*"
        // for the byte count.
        const qsizetype at = planning.indexOf(QRegularExpression(QStringLiteral("fill %1 .*").arg(fill)));
        ASSERT_GE(at, 0) << fill;
        // The third field is the size reached. The script offers 104857600 bytes (100 MiB) to each
        // folder and at most 67108864 (64 MiB) may fit. A file that could not be made counts as 0.
        EXPECT_LE(planning[at].section(' ', 2).toLongLong(), 64ll << 20) << planning[at].toStdString();
    }

    const QStringList cleanUp = p.report("clean");
    ASSERT_FALSE(cleanUp.isEmpty()) << "the clean-up run left no report";
    EXPECT_TRUE(cleanUp[0].startsWith("mnt ") && cleanUp[0] != "mnt " + hostMounts) << cleanUp[0].toStdString();
    EXPECT_EQ(text(cleanUp.mid(1, denied.size())), text(denied)) << text(cleanUp);
    // 2 * (7 + 1) = 16 lines: the run's own block, then the plant's. With the plant not run there
    // would be only 8, and the checks below would have nothing to look at.
    ASSERT_EQ(cleanUp.size(), 2 * (denied.size() + 1)) << text(cleanUp);
    EXPECT_TRUE(cleanUp[denied.size() + 1].startsWith("plant runs in mnt:") &&
                cleanUp[denied.size() + 1] != "plant runs in " + hostMounts)
        << cleanUp[denied.size() + 1].toStdString();
    // Starts at index 9, after the first block of eight and the plant's own first line: the
    // planted script is refused just what the run itself is.
    EXPECT_EQ(text(cleanUp.mid(denied.size() + 2)), text(denied));

    // What was refused stayed as it was outside.
    EXPECT_EQ(contents(settingsFile), "{}");
    EXPECT_EQ(contents(extension), "// extension");
    EXPECT_FALSE(QFileInfo::exists(authorized));
    EXPECT_TRUE(p.rig.leftovers().isEmpty());
}

// What the hub left in the private folder for the sandbox itself (the resolver
// configuration shown at /etc/resolv.conf) is what the next run's sandbox is built from: a
// planning run cannot swap it for a link to a secret that the clean-up run would then see.
TEST(VisionSandboxProbe, ARunCannotSwapWhatTheNextSandboxIsBuiltFrom) {
    if (const auto why = kd::test::bubblewrapUnusable()) GTEST_SKIP() << why->toStdString();
    ProbeRig p;
    const QString key = p.rig.userHome() + "/.ssh/id_ed25519";
    put(key, "secret key");
    // The script tries two ways to replace the file: removing it and linking anew, and renaming a
    // link over it. Names are relative because the tool starts in its private folder. Both '%1'
    // take the key's path from the one arg() call.
    p.writePlan(QStringLiteral(R"plan(
if [ "$kind" = plan ]; then
  if rm -f resolv.conf 2>/dev/null && ln -s '%1' resolv.conf; then say "unlinked ok"; else say "unlinked denied"; fi
  ln -s '%1' swap
  if mv -f swap resolv.conf 2>/dev/null; then say "renamed over ok"; else say "renamed over denied"; fi
  answer conv-probe-0005
else
  say "resolver $(cat /etc/resolv.conf)"
fi
)plan")
                    .arg(key));
    const VoiceCascadeOutcome outcome = p.run();
    ASSERT_TRUE(outcome.as<VoiceCascadeOutcome::VisionPlan>()) << ::testing::PrintToString(outcome);
    // The whole report is compared, so an attempt that succeeded, or one that went unreported,
    // fails here.
    EXPECT_EQ(text(p.report("plan")), "unlinked denied\nrenamed over denied");
    EXPECT_EQ(text(p.report("clean")), "resolver nameserver 10.0.2.3");
    EXPECT_TRUE(p.rig.leftovers().isEmpty());
}

// The usual case is a hub of an ordinary user, where bwrap makes the sandbox's user
// namespaces itself (one inside another) and the network stack has to join the one that
// owns the sandbox's network. Run as root, the probe above runs again as such a user.
TEST(VisionSandboxProbe, AnOrdinaryUsersToolIsConfinedAndReachesTheNetwork) {
    if (::geteuid() != 0) GTEST_SKIP() << "not root: every probe here runs as an ordinary user already";
    if (const auto why = kd::test::bubblewrapUnusable()) GTEST_SKIP() << why->toStdString();
    struct stat tun {};
    // 0006 is read and write permission for everyone else, which is how a user who is neither the
    // device's owner nor in its group gets to open it.
    if (::stat("/dev/net/tun", &tun) != 0 || (tun.st_mode & 0006) != 0006)
        GTEST_SKIP() << "an ordinary user cannot open /dev/net/tun here (a stock system lets every user)";
    static constexpr uid_t nobody = 65534;
    QTemporaryDir place;
    // The child makes its temporary folders below TMPDIR and uses HOME as that user, so the folder
    // has to belong to it.
    ASSERT_EQ(::chown(QFile::encodeName(place.path()).constData(), nobody, nobody), 0);
    QProcess user;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), place.path());
    env.insert(QStringLiteral("HOME"), place.path());
    user.setProcessEnvironment(env);
    user.setProcessChannelMode(QProcess::MergedChannels);
    // Runs in the child between fork and exec. Groups and group id go first, because after setuid
    // the process no longer has the right to change them. Exit code 126 tells the parent that the
    // switch failed, which is read below as a reason to skip.
    user.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(126);
    });
    // Starts this same test binary again with a filter for the one probe, so the test above runs
    // unchanged under the other user.
    user.start(QCoreApplication::applicationFilePath(),
               {QStringLiteral("--gtest_filter=VisionSandboxProbe.ThePlanningRunAndItsCleanUpAreBothConfined")});
    if (!user.waitForStarted()) GTEST_SKIP() << "an ordinary user cannot run this test binary here";
    ASSERT_TRUE(user.waitForFinished(120000));
    const std::string out = user.readAll().toStdString();
    // A skipped test still ends with exit code 0, so the output has to be searched for the mark as
    // well.
    if (user.exitCode() == 126 || out.find("[  SKIPPED ]") != std::string::npos)
        GTEST_SKIP() << "the probe cannot run as an ordinary user here: " << out;
    EXPECT_EQ(user.exitCode(), 0) << out;
    // Exit code 0 alone does not show that a test ran; this line shows that exactly one did and
    // passed.
    EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
}

// Needs three listeners: one in a network namespace of its own that plays the outside world, and
// two on this host that the tool must not reach.
TEST(VisionSandboxProbe, TheToolReachesTheOutsideButNothingOfThisHost) {
    if (const auto why = kd::test::bubblewrapUnusable()) GTEST_SKIP() << why->toStdString();
    QString why;
    const auto outside = kd::test::TestNetNamespace::make(&why);
    if (!outside) GTEST_SKIP() << why.toStdString();
    const Listener endpoint = outside->listen();
    const Listener loopback = Listener::tcp("127.0.0.1");
    // Abstract socket names belong to the network namespace, not to the file system, so hiding
    // files would not keep the tool from one. The process id keeps test runs side by side from
    // taking the same name.
    const QByteArray busName = "kd-test-bus-" + QByteArray::number(::getpid());
    const Listener bus = Listener::abstract(busName);
    ASSERT_TRUE(endpoint.valid()) << "the outside endpoint: " << std::strerror(errno);
    ASSERT_TRUE(loopback.valid() && bus.valid());

    ProbeRig p;
    const QString service = QStringLiteral("tcp:%1:%2").arg(outside->address()).arg(endpoint.port());
    const QStringList tries{QStringLiteral("tcp:127.0.0.1:%1").arg(loopback.port()),
                            QStringLiteral("tcp:10.0.2.2:%1").arg(loopback.port()), "abstract:" + busName, service};
    // Each line the network probe prints is passed on with `say`, so line i of the report belongs
    // to entry i of `tries`.
    p.writePlan(QStringLiteral(R"plan(
"$probe_bin" %1 | while read -r line; do say "$line"; done
[ "$kind" = plan ] && answer conv-probe-0002
)plan")
                    .arg(tries.join(' ')));
    const VoiceCascadeOutcome outcome = p.run();
    ASSERT_TRUE(outcome.as<VoiceCascadeOutcome::VisionPlan>()) << ::testing::PrintToString(outcome);

    for (const QString &kind : {QStringLiteral("plan"), QStringLiteral("clean")}) {
        SCOPED_TRACE(kind.toStdString());
        const QStringList lines = p.report(kind);
        ASSERT_EQ(lines.size(), tries.size()) << text(lines);
        // Only the start is compared, which leaves room for further text after "refused".
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(lines[i].startsWith(tries[i] + " refused")) << lines[i].toStdString();
        EXPECT_EQ(lines[3], service + " reached");
    }
    // Judged by what each listener received: the outside endpoint both runs, the host's
    // own listeners nothing.
    EXPECT_EQ(endpoint.takeConnections(), 2);
    EXPECT_EQ(loopback.takeConnections(), 0);
    EXPECT_EQ(bus.takeConnections(), 0);
}

// Run as root, the network stack's own confinement makes a mount namespace of the same rank
// as this host's, whose shared mounts are peers of the host's: what it detaches there must
// not go from the host too.
TEST(VisionSandboxProbe, TheNetworkStackLeavesThisHostsMountsAlone) {
    if (const auto why = kd::test::bubblewrapUnusable()) GTEST_SKIP() << why->toStdString();
    QTemporaryDir top;
    // Resolved first, because mountinfo lists mount points by their real path and the lookup
    // compares the text exactly.
    const QByteArray shared = QFile::encodeName(QDir(top.path()).canonicalPath()), inner = shared + "/inner";
    // Mounting needs privileges, so an ordinary user's run ends here as skipped.
    if (::mount("none", shared.constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
    // The fifth field of a mountinfo line, index 4, is the mount point. Spaces in it are written
    // as escapes there, so this works for paths without them.
    const auto mounted = [](const QByteArray &path) {
        QFile info(QStringLiteral("/proc/self/mountinfo"));
        if (!info.open(QIODevice::ReadOnly)) return false;
        for (const QByteArray &line : info.readAll().split('\n'))
            if (line.split(' ').value(4) == path) return true;
        return false;
    };
    // Shared before the inner mount is made: unmounts pass between peers through the mount that
    // holds the mount point, so this sets up the case where a detach elsewhere could reach this
    // host.
    ASSERT_EQ(::mount(nullptr, shared.constData(), nullptr, MS_SHARED, nullptr), 0);
    ASSERT_EQ(::mkdir(inner.constData(), 0700), 0);
    ASSERT_EQ(::mount("none", inner.constData(), "tmpfs", 0, "size=1m"), 0);

    ProbeRig p;
    // Planning only has to answer so that the stages run through; the clean-up run does nothing.
    p.writePlan("[ \"$kind\" = plan ] && answer conv-probe-0006\n");
    const VoiceCascadeOutcome outcome = p.run();
    EXPECT_TRUE(outcome.as<VoiceCascadeOutcome::VisionPlan>()) << ::testing::PrintToString(outcome);
    EXPECT_TRUE(mounted(inner)) << "the sandbox took a mount away from this host";
    ::umount2(inner.constData(), MNT_DETACH);
    ::umount2(shared.constData(), MNT_DETACH);
}

// Bubblewrap without its network stack is no sandbox to run in: neither stage starts the
// tool, and each says why.
TEST(VisionSandboxProbe, WithoutTheNetworkStackNeitherStageRunsTheTool) {
    // Needs no working bwrap, since the tool is not expected to start, so this test has no skip at
    // its start.
    for (const char *tool : {"antigravity", "claude"}) {
        SCOPED_TRACE(tool);
        VisionStageRig rig;
        const bool gemini = QByteArray(tool) == "antigravity";
        rig.configure(tool, gemini ? "fake-agy" : "fake-claude", gemini ? "ok" : "structured");
        auto settings = rig.settings(gemini ? "Gemini" : "Claude");
        settings.sandboxTools.bubblewrap = "/bin/true";  // there, whatever it does
        // A path inside the rig's folder where nothing was put; the warning is expected to name
        // it.
        settings.sandboxTools.networkStack = rig.home.path("no-slirp4netns");
        QStringList warnings;
        const VoiceCascadeOutcome outcome = withWarnings(&warnings, [&] {
            return gemini ? awaitBlocking(GeminiWindowVisionPlanner(settings).planVision(VisionStageRig::request(), {}))
                          : awaitBlocking(ClaudeWindowVisionPlanner(settings).planVision(VisionStageRig::request(), {}));
        });
        EXPECT_EQ(outcome, VoiceCascadeOutcome::unavailable("sandbox_network_unavailable"));
        // Counts starts of the fake tool, so the refusal is shown to come before the tool and not
        // from it.
        EXPECT_EQ(rig.runs(), 0);
        // Exactly one: each pass of the loop has its own list, and the reason is to be logged once
        // per stage.
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_TRUE(warnings[0].contains("no-slirp4netns")) << warnings[0].toStdString();
        EXPECT_TRUE(rig.leftovers().isEmpty());
    }
}

// A stack that fails to come up leaves the sandbox closed: the tool never runs, and the
// log says why.
TEST(VisionSandboxProbe, WhenTheStackFailsTheToolNeverRuns) {
    if (const auto why = kd::test::bubblewrapUnusable()) GTEST_SKIP() << why->toStdString();
    ProbeRig p;
    // Were the tool to run at all, "ran" would be in its report, so an empty report below shows it
    // never started.
    p.writePlan("say ran\n[ \"$kind\" = plan ] && answer conv-probe-0003\n");
    // Exists and can be started, but ends at once with an error. The setup therefore goes ahead
    // and the run itself fails, giving "failed" where a missing stack gives "unavailable".
    p.stack = "/bin/false";
    QStringList warnings;
    EXPECT_EQ(withWarnings(&warnings, [&] { return p.run(); }), VoiceCascadeOutcome::failed("agy_failed"));
    ASSERT_EQ(warnings.size(), 1) << text(warnings);
    EXPECT_TRUE(warnings[0].contains("slirp4netns ended before the network was up")) << warnings[0].toStdString();
    EXPECT_TRUE(p.report("plan").isEmpty()) << text(p.report("plan"));
    EXPECT_TRUE(p.rig.leftovers().isEmpty());
}

// A time-out ends the tool and everything it started inside the sandbox.
TEST(VisionSandboxProbe, ATimeOutLeavesNothingRunning) {
    if (const auto why = kd::test::bubblewrapUnusable()) GTEST_SKIP() << why->toStdString();
    ProbeRig p;
    // The argument is both a valid time for sleep and a mark to find the process by. With process
    // id 4321 the two are 1000.43211 and 1000.43212, so other runs' processes are not mistaken for
    // these.
    const QByteArray child = "1000." + QByteArray::number(::getpid()) + "1";
    const QByteArray grandchild = "1000." + QByteArray::number(::getpid()) + "2";
    // The clean-up run leaves at once. Planning prints a conversation id, starts a sleep in the
    // background and then becomes a sleep itself. An ignored TERM stays ignored across exec, so
    // the background one has to be killed in another way.
    p.writePlan(QStringLiteral("[ \"$kind\" = plan ] || exit 0\n"
                               "printf '%s\\n' '{\"conversation_id\":\"conv-hang-0004\"}'\n"
                               "(trap '' TERM; exec sleep %1) &\nexec sleep %2\n")
                    .arg(QString::fromLatin1(grandchild), QString::fromLatin1(child)));
    // Declared before `run`, so it is destroyed after the task that uses it.
    ManualClock clock;
    p.clock = &clock;
    kd::test::RunningTask<VoiceCascadeOutcome> run(p.start());
    // Waits in real time until both processes exist; moving the clock sooner could end the run
    // with nothing there to be left behind.
    ASSERT_TRUE(kd::waitUntil([&] {
        return !kd::test::livingProcessesWithArgument(child).isEmpty() &&
               !kd::test::livingProcessesWithArgument(grandchild).isEmpty();
    }, std::chrono::seconds(30)));
    clock.advance(std::chrono::seconds(25));
    ASSERT_TRUE(run.wait());
    EXPECT_EQ(*run.value(), VoiceCascadeOutcome::failed("timeout"));
    // Moves the clock on again, so that whatever still waits on it after the time-out can come
    // due. The check below polls in real time.
    clock.advance(std::chrono::seconds(5));
    EXPECT_TRUE(kd::waitUntil([&] {
        return kd::test::livingProcessesWithArgument(child).isEmpty() &&
               kd::test::livingProcessesWithArgument(grandchild).isEmpty();
    }, std::chrono::seconds(5))) << "the tool or what it started outlived its time-out";
    // Does nothing when the test passes. After a failure it ends the sleeps, which would otherwise
    // go on for about 1000 seconds.
    for (const QByteArray &m : {child, grandchild})
        for (int pid : kd::test::livingProcessesWithArgument(m)) ::kill(pid, SIGKILL);
    EXPECT_TRUE(p.rig.leftovers().isEmpty());
}
