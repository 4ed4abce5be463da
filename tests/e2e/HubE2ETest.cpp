// The hub's main job with real processes in a fresh home: the bundled setup script, the
// stand-in launchctl and the stand-in service, driven through the Model; and scripts/run,
// the demo, reaching "on" without a display.

#include "base/Clock.h"
#include "base/WaitFor.h"
#include "client/AppKey.h"
#include "client/DeskAPI.h"
#include "core/Model.h"
#include "core/Service.h"
#include "platform/sim/MemoryDefaults.h"
#include "platform/sim/MemoryKeyStore.h"
#include "platform/sim/MemoryReachability.h"
#include "testkit/ModelRig.h"
#include "testkit/StandinLaunchctl.h"
#include "testkit/TempHome.h"
#include "bridge/WindowBridge.h"

#include <QFile>
#include <QRegularExpression>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QDir>
#include <QSaveFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>

using namespace kd;
using namespace std::chrono_literals;
using kd::test::StandinLaunchctl;

namespace {

const QString kLabel = QStringLiteral("net.kelpdrum.hub");

class HubE2E : public ::testing::Test {
protected:
    HubE2E() { rig.make(rig.standinSettings()); }

    void look() { rig.look(); }
    // Polls as the loop would, until the link is `want`.
    bool lookUntil(Model::Link want) {
        return waitUntil([&] {
            look();
            return rig.model->link() == want;
        }, 30s);
    }
    void knobs(const QJsonObject &k) { rig.standin.setKnobs(k); }
    // A link now "starting" stays so for 30 s of the hub's clock, then reads "off".
    void expectOffAfterStartingFor30s() {
        Model &m = *rig.model;
        rig.clock.advance(29s);
        look();
        EXPECT_EQ(m.link(), Model::Link::starting);
        rig.clock.advance(1s);
        look();
        EXPECT_EQ(m.link(), Model::Link::off);
    }
    int enrolments() const {
        int n = 0;
        for (const QJsonObject &r : rig.standin.requests())
            if (r.value(QStringLiteral("path")).toString() == QStringLiteral("/desk/enroll")) ++n;
        return n;
    }

    test::ModelRig rig{kLabel};
};

}  // namespace

TEST_F(HubE2E, InstallStopRestartOldSilentAndTakeOver) {
    Model &m = *rig.model;
    look();
    ASSERT_EQ(m.link(), Model::Link::missing);

    // The fresh home lacks the service's runtime: the script says so, and the link stays.
    m.install(false);
    ASSERT_TRUE(waitUntil([&] { return !m.installing(); }, 60s));
    ASSERT_EQ(m.installProblem(), Service::SetupResult::needsNode());
    EXPECT_EQ(m.link(), Model::Link::missing);
    m.install(true);
    ASSERT_TRUE(waitUntil([&] { return !m.installing(); }, 60s));
    EXPECT_FALSE(m.installProblem());
    ASSERT_TRUE(waitUntil([&] { return m.tasksInFlight() == 0; }));
    EXPECT_TRUE(m.link() == Model::Link::starting || m.link() == Model::Link::on);
    ASSERT_TRUE(lookUntil(Model::Link::on));
    EXPECT_EQ(enrolments(), 1);
    ASSERT_TRUE(m.s());

    // The service's process dies: its agent keeps it alive, and the next polls bring it back.
    StandinLaunchctl::setKeepAliveThrottle(0);
    const auto first = StandinLaunchctl::pid(kLabel);
    ASSERT_TRUE(first);
    ASSERT_EQ(::kill(pid_t(*first), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return !StandinLaunchctl::processAlive(*first); }));
    ASSERT_TRUE(lookUntil(Model::Link::on));
    EXPECT_NE(StandinLaunchctl::pid(kLabel), first);
    EXPECT_EQ(enrolments(), 1);

    m.stopService();
    EXPECT_EQ(m.link(), Model::Link::off);
    ASSERT_TRUE(waitUntil([&] { return m.tasksInFlight() == 0; }));
    EXPECT_FALSE(StandinLaunchctl::pid(kLabel));
    look();
    EXPECT_EQ(m.link(), Model::Link::off);

    m.restart();
    EXPECT_EQ(m.link(), Model::Link::starting);
    EXPECT_FALSE(m.s());
    ASSERT_TRUE(lookUntil(Model::Link::on));
    EXPECT_EQ(enrolments(), 1);

    // A service that no longer knows the requests: old, with the last snapshot kept.
    knobs(QJsonObject{{QStringLiteral("old"), true}});
    look();
    EXPECT_EQ(m.link(), Model::Link::old);
    EXPECT_TRUE(m.s());

    // The service stops answering while its agent is loaded: starting for 30 s, then off.
    knobs(QJsonObject{{QStringLiteral("listen"), false}});
    ASSERT_TRUE(waitUntil([&] {
        look();
        return m.link() == Model::Link::starting;
    }, 10s));
    EXPECT_FALSE(m.s());
    expectOffAfterStartingFor30s();

    // Another copy of the hub enrols its key: this one sees "other" and takes the service over.
    knobs(QJsonObject{});
    ASSERT_TRUE(lookUntil(Model::Link::on));
    ASSERT_EQ(QProcess::execute(test::binPath(QStringLiteral("kd-standin")), {QStringLiteral("app-reset")}), 0);
    MemoryKeyStore otherKeys;
    DeskAPI other(rig.dataDir, AppKey::load(AppKey::defaultService, otherKeys));
    awaitBlocking(other.enroll());
    look();
    ASSERT_EQ(m.link(), Model::Link::otherApp);
    m.takeOver();
    EXPECT_EQ(m.link(), Model::Link::starting);
    ASSERT_TRUE(waitUntil([&] { return m.tasksInFlight() == 0; }, 60s));
    ASSERT_TRUE(lookUntil(Model::Link::on));
    EXPECT_EQ(enrolments(), 3);
}

// A service that ends as soon as it starts leaves its agent loaded, as launchd does: the
// hub shows it starting for 30 s, then off.
TEST_F(HubE2E, AServiceThatCrashesAtStartIsStartingFor30sThenOff) {
    Service::Settings s = rig.standinSettings();
    s.serviceProgram = test::sourcePath(QStringLiteral("tests/fixtures/crashing-service"));
    Model &m = rig.make(s);
    m.install(true);
    ASSERT_TRUE(waitUntil([&] { return !m.installing(); }, 60s));
    ASSERT_FALSE(m.installProblem()) << qPrintable(m.installProblem()->text());
    ASSERT_TRUE(rig.settle());
    look();
    EXPECT_EQ(m.link(), Model::Link::starting);
    EXPECT_FALSE(m.s());
    expectOffAfterStartingFor30s();
}

namespace {

QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The processes whose command line names `text`.
QStringList processesNaming(const QString &text) {
    QStringList out;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        pid.toLongLong(&number);
        if (!number) continue;
        const QByteArray cmdline = readAll(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.contains(text.toUtf8())) out << pid + QLatin1Char(' ') + QString::fromUtf8(cmdline).replace(QChar(0), QLatin1Char(' '));
    }
    return out;
}

}  // namespace

// The demo as a new user runs it, without a display and on one (Xvfb): scripts/run installs
// the stand-in service through the hub and reports the link until it is on; its scripted
// phone session prints one line per step and leaves the transcript and the frames in the
// demo folder while the hub goes on; the service's process, killed, is started again and the
// link comes back on; Ctrl-C ends the hub with status 0; scripts/run --stop leaves no
// process of the demo.
TEST(ScriptsRun, ReachesOnComesBackAndStopsCleanly) {
    for (const bool display : {false, true}) {
        SCOPED_TRACE(display ? "on a display" : "without a display");
        test::TempHome home;
        const QString demo = home.path(QStringLiteral("demo"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("KD_DEMO_HOME"), demo);
        // The tree is built already, and other tests run from it meanwhile.
        env.insert(QStringLiteral("KD_RUN_NO_BUILD"), QStringLiteral("1"));
        const QString script = test::sourcePath(QStringLiteral("scripts/run"));
        QProcess run;
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::SeparateChannels);
        if (display) {
            ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty()) << "scripts/setup installs xvfb";
            run.start(QStringLiteral("xvfb-run"), {QStringLiteral("-a"), script});
        } else {
            run.start(script, {});
        }
        ASSERT_TRUE(run.waitForStarted());
        QByteArray out, err;
        const auto ons = [&] {
            out += run.readAllStandardOutput();
            err += run.readAllStandardError();
            return out.count("link: on\n");
        };
        const bool on = waitUntil([&] { return ons() == 1 || run.state() == QProcess::NotRunning; }, 120s);
        ASSERT_TRUE(on && ons() == 1) << out.constData() << err.constData();
        EXPECT_TRUE(out.startsWith("link: looking\nlink: missing\n")) << out.constData();
        EXPECT_TRUE(out.contains("link: starting\n")) << out.constData();

        // The phone session, once the link is on.
        ASSERT_TRUE(waitUntil([&] {
            ons();
            return out.contains("phone: restored (close)\n") || out.contains("phone: the session did not finish") ||
                   run.state() == QProcess::NotRunning;
        }, 120s)) << out.constData() << err.constData();
        EXPECT_EQ(run.state(), QProcess::Running);
        QStringList phone;
        for (const QByteArray &line : out.split('\n'))
            if (line.startsWith("phone: ")) phone.append(QString::fromUtf8(line.mid(7)));
        ASSERT_GE(phone.size(), 9) << out.constData();
        EXPECT_EQ(phone[0], QStringLiteral("connected, window control on"));
        EXPECT_TRUE(phone[1].startsWith(QStringLiteral("pong "))) << phone[1].toStdString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^list [1-9][0-9]* windows$")).match(phone[2]).hasMatch());
        EXPECT_TRUE(phone[3].startsWith(QStringLiteral("opened 2001 \""))) << phone[3].toStdString();
        // Three frames: the editor's caret blinks.
        for (int seq = 1; seq <= 3; ++seq) {
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^frame %1 \\([0-9]+ KB\\)$").arg(seq)).match(phone[3 + seq]).hasMatch())
                << phone[3 + seq].toStdString();
            EXPECT_FALSE(QImage(demo + QStringLiteral("/phone/frames/frame-%1.jpg").arg(seq), "JPEG").isNull()) << seq;
        }
        EXPECT_EQ(phone.filter(QRegularExpression(QStringLiteral("^tap "))).size(), 1) << out.constData();
        EXPECT_EQ(phone.last(), QStringLiteral("restored (close)"));
        EXPECT_TRUE(QFile::exists(demo + QStringLiteral("/phone/transcript.jsonl")));

        // Its service's process is killed: the agent starts it again, at once here.
        home.setEnv("XDG_DATA_HOME", demo + QStringLiteral("/data"));
        StandinLaunchctl::setKeepAliveThrottle(0);
        const auto service = StandinLaunchctl::pid(QStringLiteral("net.kelpdrum.hub"));
        ASSERT_TRUE(service);
        ASSERT_EQ(::kill(pid_t(*service), SIGKILL), 0);
        EXPECT_TRUE(waitUntil([&] { return ons() == 2 || run.state() == QProcess::NotRunning; }, 90s))
            << out.constData() << err.constData();

        // Ctrl-C, as a terminal sends it to the hub.
        const qint64 hub = readAll(demo + QStringLiteral("/run/hub.pid")).trimmed().toLongLong();
        ASSERT_GT(hub, 0);
        ::kill(pid_t(hub), SIGINT);
        EXPECT_TRUE(run.waitForFinished(30000));
        ons();
        EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.exitCode(), 0) << err.constData();
        EXPECT_FALSE(err.contains("LeakSanitizer")) << err.constData();

        // The stop command ends and removes the service.
        QProcess stop;
        stop.setProcessEnvironment(env);
        stop.start(script, {QStringLiteral("--stop")});
        ASSERT_TRUE(stop.waitForFinished(60000));
        EXPECT_EQ(stop.exitCode(), 0) << stop.readAllStandardError().constData();
        EXPECT_FALSE(StandinLaunchctl::processAlive(hub));
        EXPECT_EQ(processesNaming(demo), QStringList());
        EXPECT_FALSE(QFile::exists(demo + QStringLiteral("/data/LaunchAgents/net.kelpdrum.hub.plist")));
        StandinLaunchctl::killJobs();
    }
}

// scripts/run --stop finds the demo's hub when a build has replaced the hub's program under
// it and a second run has handed over to it and ended. A copy of the script in a tree of
// its own runs a stand-in hub that only waits (a copy of sleep).
TEST(ScriptsRun, StopEndsTheHubAfterARebuildAndASecondRun) {
    test::TempHome home;
    const QString tree = home.path(QStringLiteral("tree"));
    const QString script = tree + QStringLiteral("/scripts/run");
    const QString hubProgram = tree + QStringLiteral("/build/bin/kelpdrum-hub");
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/scripts")) && QDir().mkpath(tree + QStringLiteral("/build/bin")));
    ASSERT_TRUE(QFile::copy(test::sourcePath(QStringLiteral("scripts/run")), script));
    const auto build = [&] {
        QFile::remove(hubProgram);
        return QFile::copy(QStringLiteral("/bin/sleep"), hubProgram) &&
               QFile::setPermissions(hubProgram, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    ASSERT_TRUE(build());
    const QString demo = home.path(QStringLiteral("demo"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KD_DEMO_HOME"), demo);
    env.insert(QStringLiteral("KD_RUN_NO_BUILD"), QStringLiteral("1"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    const auto runScript = [&](const QStringList &args) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(script, args);
        p.waitForFinished(60000);
        return p.readAllStandardError();
    };

    // The first run's hub, as the script leaves it: its pid in the demo's run folder. Not
    // this test's child, so that it is reaped as soon as it ends, as a terminal's would be.
    qint64 hub = 0;
    ASSERT_TRUE(QProcess::startDetached(hubProgram, {QStringLiteral("600")}, QString(), &hub));
    ASSERT_TRUE(QDir().mkpath(demo + QStringLiteral("/run")));
    QFile pid(demo + QStringLiteral("/run/hub.pid"));
    ASSERT_TRUE(pid.open(QIODevice::WriteOnly));
    pid.write(QByteArray::number(hub) + '\n');
    pid.close();

    ASSERT_TRUE(build());
    // The second run's hub hands over at once (here: it refuses the options and ends).
    runScript({});
    const QByteArray stopped = runScript({QStringLiteral("--stop")});
    const bool ended = waitUntil([&] { return !StandinLaunchctl::processAlive(hub); }, 20s);
    if (!ended) ::kill(pid_t(hub), SIGKILL);
    EXPECT_TRUE(ended) << stopped.constData();
    EXPECT_TRUE(stopped.contains("has quit")) << stopped.constData();
}
