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
#include "testkit/StandinLaunchctl.h"
#include "testkit/TempHome.h"
#include "bridge/WindowBridge.h"

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>

#include <gtest/gtest.h>

#include <csignal>

using namespace kd;
using namespace std::chrono_literals;
using kd::test::StandinLaunchctl;

namespace {

const QString kLabel = QStringLiteral("net.kelpdrum.hub");

class HubE2E : public ::testing::Test {
protected:
    HubE2E() : dataDir(home.path(QStringLiteral("hub"))) {
        home.setEnv("KELPDRUM_HUB_HOME", dataDir);
        Service::Settings s = Service::Settings::defaults();
        s.launchctl = StandinLaunchctl::program();
        s.resources = test::sourcePath(QStringLiteral("resources"));
        s.serviceProgram = test::binPath(QStringLiteral("kd-standin"));
        api = std::make_shared<DeskAPI>(dataDir, AppKey::load(AppKey::defaultService, keys));
        ModelPlatform p;
        p.clock = &clock;
        p.defaults = &defaults;
        p.reachability = &net;
        model = std::make_unique<Model>(Service(kLabel, dataDir, s), api, p);
    }
    ~HubE2E() override {
        model->end();
        model->windowBridge().shutdown();
        waitUntil([&] { return model->tasksInFlight() == 0; }, 60s);
        StandinLaunchctl::killJobs();
    }

    void look() { awaitBlocking(model->look()); }
    // Polls as the loop would, until the link is `want`.
    bool lookUntil(Model::Link want) {
        return waitUntil([&] {
            look();
            return model->link() == want;
        }, 30s);
    }
    void knobs(const QJsonObject &k) {
        QSaveFile f(dataDir + QStringLiteral("/standin-knobs.json"));
        f.open(QIODevice::WriteOnly);
        f.write(QJsonDocument(k).toJson());
        f.commit();
    }
    int enrolments() {
        QFile f(dataDir + QStringLiteral("/standin-requests.jsonl"));
        if (!f.open(QIODevice::ReadOnly)) return 0;
        int n = 0;
        for (const QByteArray &line : f.readAll().split('\n'))
            if (QJsonDocument::fromJson(line).object().value(QStringLiteral("path")).toString() == QStringLiteral("/desk/enroll")) ++n;
        return n;
    }

    test::TempHome home;
    QString dataDir;
    ManualClock clock;
    MemoryDefaults defaults;
    MemoryReachability net;
    MemoryKeyStore keys;
    std::shared_ptr<DeskAPI> api;
    std::unique_ptr<Model> model;
};

}  // namespace

TEST_F(HubE2E, InstallStopRestartOldSilentAndTakeOver) {
    Model &m = *model;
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
    clock.advance(29s);
    look();
    EXPECT_EQ(m.link(), Model::Link::starting);
    clock.advance(1s);
    look();
    EXPECT_EQ(m.link(), Model::Link::off);

    // Another copy of the hub enrols its key: this one sees "other" and takes the service over.
    knobs(QJsonObject{});
    ASSERT_TRUE(lookUntil(Model::Link::on));
    ASSERT_EQ(QProcess::execute(test::binPath(QStringLiteral("kd-standin")), {QStringLiteral("app-reset")}), 0);
    MemoryKeyStore otherKeys;
    DeskAPI other(dataDir, AppKey::load(AppKey::defaultService, otherKeys));
    awaitBlocking(other.enroll());
    look();
    ASSERT_EQ(m.link(), Model::Link::otherApp);
    m.takeOver();
    EXPECT_EQ(m.link(), Model::Link::starting);
    ASSERT_TRUE(waitUntil([&] { return m.tasksInFlight() == 0; }, 60s));
    ASSERT_TRUE(lookUntil(Model::Link::on));
    EXPECT_EQ(enrolments(), 3);
}

// The demo: on a machine without a display, scripts/run installs the stand-in service
// through the hub and reports the link until it is on; then its scripted phone session
// prints one line per step and leaves the transcript and the frames in the demo folder,
// and the hub keeps running until it is told to quit.
TEST(ScriptsRun, ReachesOnWithoutADisplayAndRunsAPhoneSession) {
    test::TempHome home;
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("KD_DEMO_HOME"), home.path(QStringLiteral("demo")));
    // The tree is built already, and other tests run from it meanwhile.
    env.insert(QStringLiteral("KD_RUN_NO_BUILD"), QStringLiteral("1"));
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::SeparateChannels);
    run.start(test::sourcePath(QStringLiteral("scripts/run")), {});
    ASSERT_TRUE(run.waitForStarted());
    QByteArray out;
    const bool done = waitUntil([&] {
        out += run.readAllStandardOutput();
        return out.contains("phone: restored close\n") || out.contains("phone: the session did not finish") ||
               run.state() == QProcess::NotRunning;
    }, 180s);
    const bool stillRunning = run.state() == QProcess::Running;
    ::kill(pid_t(run.processId()), SIGINT);
    run.waitForFinished(20000);
    out += run.readAllStandardOutput();
    // The demo's service keeps running after the hub; end it here.
    home.setEnv("HOME", home.path(QStringLiteral("demo/home")));
    home.setEnv("XDG_DATA_HOME", home.path(QStringLiteral("demo/data")));
    StandinLaunchctl::killJobs();
    ASSERT_TRUE(done) << out.constData() << run.readAllStandardError().constData();
    EXPECT_TRUE(stillRunning) << out.constData();
    EXPECT_TRUE(out.startsWith("link: looking\nlink: missing\n")) << out.constData();
    EXPECT_TRUE(out.contains("link: starting\n")) << out.constData();
    EXPECT_TRUE(out.contains("link: on\n")) << out.constData();
    QStringList phone;
    for (const QByteArray &line : out.split('\n'))
        if (line.startsWith("phone: ")) phone.append(QString::fromUtf8(line.mid(7)));
    ASSERT_GE(phone.size(), 7) << out.constData();
    EXPECT_EQ(phone[0], QStringLiteral("connected, window control on"));
    EXPECT_TRUE(phone[1].startsWith(QStringLiteral("pong "))) << phone[1].toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^list [1-9][0-9]* windows$")).match(phone[2]).hasMatch());
    EXPECT_TRUE(phone[3].startsWith(QStringLiteral("opened 2001 \""))) << phone[3].toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^frame 1 \\([0-9]+ KB\\)$")).match(phone[4]).hasMatch());
    EXPECT_TRUE(phone.filter(QRegularExpression(QStringLiteral("^tap "))).size() == 1) << out.constData();
    EXPECT_EQ(phone.last(), QStringLiteral("restored close"));
    EXPECT_TRUE(QFile::exists(home.path(QStringLiteral("demo/phone/transcript.jsonl"))));
    EXPECT_FALSE(QImage(home.path(QStringLiteral("demo/phone/frames/frame-1.jpg")), "JPEG").isNull());
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
}
