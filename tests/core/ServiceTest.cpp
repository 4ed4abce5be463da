#include "core/Service.h"

#include "base/Clock.h"
#include "base/PropertyList.h"
#include "base/TaskHandle.h"
#include "base/WaitFor.h"
#include "platform/Places.h"
#include "platform/sim/RecordingLoginItem.h"
#include "platform/sim/RecordingTerminal.h"
#include "testkit/StandinLaunchctl.h"
#include "testkit/TempHome.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kd;
using namespace std::chrono_literals;
using kd::test::StandinLaunchctl;
using kd::test::TempHome;

namespace {

const QString kLabel = QStringLiteral("net.kelpdrum.hub");

QString fixture(const QString &rel) { return test::sourcePath(QStringLiteral("tests/fixtures/") + rel); }

QString xmlEscape(QString s) {
    return s.replace(QLatin1Char('&'), QStringLiteral("&amp;")).replace(QLatin1Char('<'), QStringLiteral("&lt;"));
}

// An agent property list whose ProgramArguments entry is `programArguments` (raw XML),
// started when loaded.
QByteArray plistXml(const QString &label, const QString &programArguments) {
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\">\n<dict>\n"
               "  <key>Label</key><string>%1</string>\n"
               "  <key>ProgramArguments</key>%2\n"
               "  <key>RunAtLoad</key><true/>\n"
               "</dict>\n</plist>\n")
        .arg(xmlEscape(label), programArguments)
        .toUtf8();
}

QString stringArray(const QStringList &items) {
    QString out = QStringLiteral("<array>");
    for (const QString &s : items) out += QStringLiteral("<string>") + xmlEscape(s) + QStringLiteral("</string>");
    return out + QStringLiteral("</array>");
}

void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

QStringList readLines(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

class ServiceTest : public ::testing::Test {
protected:
    ~ServiceTest() override { StandinLaunchctl::killJobs(); }

    Service::Settings settings() {
        Service::Settings s = Service::Settings::defaults();
        s.launchctl = StandinLaunchctl::program();
        s.resources = test::sourcePath(QStringLiteral("resources"));
        s.serviceProgram = fixture(QStringLiteral("fake-service"));
        s.clock = &clock;
        s.loginItem = &loginItem;
        s.terminal = &terminal;
        return s;
    }
    Service service() { return Service(kLabel, home.path(QStringLiteral("hub")), settings()); }
    Service serviceWith(const std::function<void(Service::Settings &)> &tweak) {
        Service::Settings s = settings();
        tweak(s);
        return Service(kLabel, home.path(QStringLiteral("hub")), s);
    }

    // A plist for an agent that runs the fake service until it is killed.
    void writeAgentPlist(const Service &svc) {
        writeFile(svc.plist(), plistXml(kLabel, stringArray({fixture(QStringLiteral("fake-service")), QStringLiteral("serve")})));
    }

    TempHome home;
    ManualClock clock;
    sim::RecordingLoginItem loginItem;
    sim::RecordingTerminal terminal;
};

}  // namespace

// --- the process runner -----------------------------------------------------------------

TEST_F(ServiceTest, RunMergesBothStreamsReadsNullInputAndReportsTheStatus) {
    auto r = awaitBlocking(Service::run(QStringLiteral("/bin/sh"),
                                        {QStringLiteral("-c"), QStringLiteral("echo one; echo two >&2; cat; echo three; exit 7")}));
    EXPECT_EQ(r.code, 7);
    EXPECT_EQ(r.out, QStringLiteral("one\ntwo\nthree\n"));
}

TEST_F(ServiceTest, RunReadsALargeOutputWhole) {
    auto r = awaitBlocking(Service::run(QStringLiteral("/bin/sh"),
                                        {QStringLiteral("-c"), QStringLiteral("head -c 3000000 /dev/zero | tr '\\0' x; echo; echo end >&2")}));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.size(), 3000000 + 5);
    EXPECT_TRUE(r.out.endsWith(QStringLiteral("x\nend\n")));
}

TEST_F(ServiceTest, RunAddsToTheEnvironmentAndOtherwiseInheritsIt) {
    home.setEnv("KD_TEST_INHERITED", QStringLiteral("kept"));
    home.setEnv("KD_TEST_REPLACED", QStringLiteral("old"));
    const QStringList args{QStringLiteral("-c"), QStringLiteral("echo \"$KD_TEST_INHERITED $KD_TEST_REPLACED $KD_TEST_ADDED\"")};
    auto plain = awaitBlocking(Service::run(QStringLiteral("/bin/sh"), args));
    EXPECT_EQ(plain.out, QStringLiteral("kept old \n"));
    auto added = awaitBlocking(Service::run(QStringLiteral("/bin/sh"), args,
                                            {{QStringLiteral("KD_TEST_REPLACED"), QStringLiteral("new")},
                                             {QStringLiteral("KD_TEST_ADDED"), QStringLiteral("added")}}));
    EXPECT_EQ(added.out, QStringLiteral("kept new added\n"));
}

TEST_F(ServiceTest, RunGivesMinusOneWithTheStartErrorWhenTheProgramCannotStart) {
    auto r = awaitBlocking(Service::run(home.path(QStringLiteral("no-such-program")), {}));
    EXPECT_EQ(r.code, -1);
    EXPECT_FALSE(r.out.isEmpty());
}

TEST_F(ServiceTest, RunDecodesInvalidUtf8WithReplacementsAndNeverReportsASignalAsSuccess) {
    auto bytes = awaitBlocking(Service::run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf 'a\\377b'")}));
    EXPECT_EQ(bytes.out, QStringLiteral("a\uFFFDb"));
    auto killed = awaitBlocking(Service::run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("kill -9 $$")}));
    EXPECT_NE(killed.code, 0);
}

TEST_F(ServiceTest, RunKeepsTheMainThreadFreeWhileAChildRuns) {
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    auto r = awaitBlocking(Service::run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 0.3")}));
    EXPECT_EQ(r.code, 0);
    EXPECT_GE(ticks, 5);
}

// --- launchd ----------------------------------------------------------------------------

TEST_F(ServiceTest, DerivedNamesFollowTheLabelAndTheUser) {
    const Service svc = service();
    const QString uid = QString::number(::getuid());
    EXPECT_EQ(svc.domain(), QStringLiteral("gui/") + uid);
    EXPECT_EQ(svc.target(), QStringLiteral("gui/") + uid + QStringLiteral("/net.kelpdrum.hub"));
    EXPECT_EQ(svc.plist(), Places::launchAgents() + QStringLiteral("/net.kelpdrum.hub.plist"));
    EXPECT_EQ(svc.dataDir(), home.path(QStringLiteral("hub")));
}

TEST_F(ServiceTest, FromEnvironmentTakesTheLabelAndDataDirectoryUnchanged) {
    const Service plain = Service::fromEnvironment();
    EXPECT_EQ(plain.label(), QStringLiteral("net.kelpdrum.hub"));
    EXPECT_EQ(plain.dataDir(), Places::defaultDataDir());
    home.setEnv("KELPDRUM_HUB_LABEL", QStringLiteral("net.example.other"));
    home.setEnv("KELPDRUM_HUB_HOME", QStringLiteral("/some/where/../odd dir/"));
    const Service set = Service::fromEnvironment();
    EXPECT_EQ(set.label(), QStringLiteral("net.example.other"));
    EXPECT_EQ(set.dataDir(), QStringLiteral("/some/where/../odd dir/"));
}

TEST_F(ServiceTest, StartsWithMacIsFalseOnlyForThisExactLabelDisabled) {
    struct Case {
        const char *what;
        QList<QStringList> setup;
        bool expected;
    };
    const QString uid = QString::number(::getuid());
    auto target = [&](const QString &label) { return QStringLiteral("gui/%1/%2").arg(uid, label); };
    const QList<Case> cases = {
        {"nothing recorded", {}, true},
        {"exact label disabled", {{QStringLiteral("disable"), target(kLabel)}}, false},
        {"exact label enabled", {{QStringLiteral("disable"), target(kLabel)}, {QStringLiteral("enable"), target(kLabel)}}, true},
        {"only a longer label disabled", {{QStringLiteral("disable"), target(kLabel + QStringLiteral(".helper"))}}, true},
        {"only a label ending the same disabled", {{QStringLiteral("disable"), target(QStringLiteral("x.") + kLabel)}}, true},
    };
    for (const Case &c : cases) {
        TempHome fresh;
        for (const QStringList &call : c.setup) ASSERT_EQ(StandinLaunchctl::call(call), 0);
        EXPECT_EQ(awaitBlocking(service().startsWithMac()), c.expected) << c.what;
        EXPECT_EQ(StandinLaunchctl::calls().last(), (QStringList{QStringLiteral("print-disabled"), QStringLiteral("gui/") + uid}))
            << c.what;
    }
    const Service missing = serviceWith([&](Service::Settings &s) { s.launchctl = home.path(QStringLiteral("no-launchctl")); });
    EXPECT_TRUE(awaitBlocking(missing.startsWithMac())) << "launchctl missing";
}

TEST_F(ServiceTest, StartOnALoadedAgentEnablesChecksAndRestartsIt) {
    const Service svc = service();
    writeAgentPlist(svc);
    ASSERT_EQ(StandinLaunchctl::call({QStringLiteral("bootstrap"), svc.domain(), svc.plist()}), 0);
    const auto before = StandinLaunchctl::pid(kLabel);
    ASSERT_TRUE(before);
    StandinLaunchctl::clearCalls();

    awaitBlocking(svc.start());

    EXPECT_EQ(StandinLaunchctl::calls(), (QList<QStringList>{
                                             {QStringLiteral("enable"), svc.target()},
                                             {QStringLiteral("print"), svc.target()},
                                             {QStringLiteral("kickstart"), QStringLiteral("-k"), svc.target()},
                                         }));
    const auto after = StandinLaunchctl::pid(kLabel);
    ASSERT_TRUE(after);
    EXPECT_NE(*after, *before);
    EXPECT_FALSE(StandinLaunchctl::processAlive(*before));
    EXPECT_TRUE(clock.requested().empty());
}

TEST_F(ServiceTest, StartTriesTheBootstrapTenTimesWithOneSecondPauses) {
    const Service svc = service();
    writeAgentPlist(svc);
    StandinLaunchctl::failBootstraps(-1);
    const QStringList bootstrap{QStringLiteral("bootstrap"), svc.domain(), svc.plist()};
    auto bootstraps = [&] { return StandinLaunchctl::calls().count(bootstrap); };

    auto task = svc.start();
    for (int attempt = 1; attempt <= 10; ++attempt) {
        ASSERT_TRUE(waitUntil([&] { return clock.sleepers() == 1; })) << "attempt " << attempt;
        EXPECT_EQ(bootstraps(), attempt);
        clock.advance(1s);
    }
    awaitBlocking(std::move(task));

    QList<QStringList> expected{{QStringLiteral("enable"), svc.target()}, {QStringLiteral("print"), svc.target()}};
    for (int i = 0; i < 10; ++i) expected.append(bootstrap);
    EXPECT_EQ(StandinLaunchctl::calls(), expected);
    EXPECT_EQ(clock.requested(), std::vector<std::chrono::milliseconds>(10, 1000ms));
    EXPECT_FALSE(awaitBlocking(svc.loaded()));
}

TEST_F(ServiceTest, StartStopsTryingOnceABootstrapSucceeds) {
    const Service svc = service();
    writeAgentPlist(svc);
    StandinLaunchctl::failBootstraps(2);

    auto task = svc.start();
    for (int pause = 0; pause < 2; ++pause) {
        ASSERT_TRUE(waitUntil([&] { return clock.sleepers() == 1; }));
        clock.advance(1s);
    }
    awaitBlocking(std::move(task));

    const QStringList bootstrap{QStringLiteral("bootstrap"), svc.domain(), svc.plist()};
    EXPECT_EQ(StandinLaunchctl::calls().count(bootstrap), 3);
    EXPECT_EQ(clock.requested().size(), 2u);
    EXPECT_TRUE(awaitBlocking(svc.loaded()));
}

TEST_F(ServiceTest, CancellingStartCutsThePausesShortButNotTheAttempts) {
    const Service svc = service();
    writeAgentPlist(svc);
    StandinLaunchctl::failBootstraps(-1);
    TaskHandle handle;
    handle.cancel();

    awaitBlocking(svc.start(handle.token()));

    const QStringList bootstrap{QStringLiteral("bootstrap"), svc.domain(), svc.plist()};
    EXPECT_EQ(StandinLaunchctl::calls().count(bootstrap), 10);
    EXPECT_EQ(clock.requested().size(), 10u);
    EXPECT_EQ(clock.monotonicMs(), 0);
}

TEST_F(ServiceTest, StopBootsTheAgentOutAndItsProcessEnds) {
    const Service svc = service();
    writeAgentPlist(svc);
    awaitBlocking(svc.start());
    ASSERT_TRUE(awaitBlocking(svc.loaded()));
    const auto pid = StandinLaunchctl::pid(kLabel);
    ASSERT_TRUE(pid);
    StandinLaunchctl::clearCalls();

    awaitBlocking(svc.stop());

    EXPECT_EQ(StandinLaunchctl::calls(), (QList<QStringList>{{QStringLiteral("bootout"), svc.target()}}));
    EXPECT_FALSE(StandinLaunchctl::processAlive(*pid));
    EXPECT_FALSE(awaitBlocking(svc.loaded()));
    // Stopping what is not loaded fails inside launchctl and is dropped.
    awaitBlocking(svc.stop());
}

TEST_F(ServiceTest, SetStartsWithMacSwitchesLaunchdAndTheLoginItem) {
    const Service svc = service();
    awaitBlocking(svc.setStartsWithMac(false));
    EXPECT_FALSE(awaitBlocking(svc.startsWithMac()));
    EXPECT_EQ(loginItem.status(), LoginItem::Status::notRegistered);
    awaitBlocking(svc.setStartsWithMac(true));
    EXPECT_TRUE(awaitBlocking(svc.startsWithMac()));
    EXPECT_EQ(loginItem.status(), LoginItem::Status::enabled);
    EXPECT_EQ(loginItem.calls, (QStringList{QStringLiteral("unregister"), QStringLiteral("register")}));
    EXPECT_EQ(StandinLaunchctl::calls().first(), (QStringList{QStringLiteral("disable"), svc.target()}));

    // A failing login item and a missing launchctl are both dropped.
    loginItem.failing = true;
    const Service broken = serviceWith([&](Service::Settings &s) { s.launchctl = home.path(QStringLiteral("no-launchctl")); });
    awaitBlocking(broken.setStartsWithMac(false));
    EXPECT_EQ(loginItem.calls.last(), QStringLiteral("unregister"));
}

// --- installation -----------------------------------------------------------------------

TEST_F(ServiceTest, InstallPassesTheScriptAppAndNodeFlagsWithTheDataDirectory) {
    const QString record = home.path(QStringLiteral("setup-record"));
    home.setEnv("FAKE_SETUP_RECORD", record);
    const Service svc = serviceWith([](Service::Settings &s) { s.resources = fixture(QStringLiteral("fake-bundle")); });
    const QString script = fixture(QStringLiteral("fake-bundle/hub/scripts/setup.sh"));
    const QString homeLine = QStringLiteral("KELPDRUM_HUB_HOME=") + svc.dataDir();

    EXPECT_EQ(awaitBlocking(svc.install(false)), Service::SetupResult::ok());
    EXPECT_EQ(readLines(record), (QStringList{script, QStringLiteral("--app"), homeLine}));
    EXPECT_EQ(awaitBlocking(svc.install(true)), Service::SetupResult::ok());
    EXPECT_EQ(readLines(record), (QStringList{script, QStringLiteral("--app"), QStringLiteral("--node"), homeLine}));
}

TEST_F(ServiceTest, InstallMapsTheScriptsExitAndKeepsTheLastFourNonEmptyLines) {
    struct Case {
        const char *what;
        const char *exit;
        const char *output;
        Service::SetupResult expected;
    };
    const QList<Case> cases = {
        {"exit 0", "0", "done\n", Service::SetupResult::ok()},
        {"exit 3", "3", "node missing\n", Service::SetupResult::needsNode()},
        {"six lines, one empty", "1", "one\ntwo\n\nthree\nfour\nfive\n",
         Service::SetupResult::failed(QStringLiteral("two\nthree\nfour\nfive"))},
        {"fewer than four lines, no final line feed", "2", "only\n\nthis", Service::SetupResult::failed(QStringLiteral("only\nthis"))},
        {"no output", "1", "", Service::SetupResult::failed(QString())},
        {"only empty lines", "9", "\n\n\n", Service::SetupResult::failed(QString())},
    };
    const Service svc = serviceWith([](Service::Settings &s) { s.resources = fixture(QStringLiteral("fake-bundle")); });
    for (const Case &c : cases) {
        home.setEnv("FAKE_SETUP_EXIT", QString::fromLatin1(c.exit));
        home.setEnv("FAKE_SETUP_OUTPUT", QString::fromLatin1(c.output));
        EXPECT_EQ(awaitBlocking(svc.install(false)), c.expected) << c.what;
    }
}

TEST_F(ServiceTest, InstallWithoutTheScriptOrBashFailsWithAText) {
    const QString ran = home.path(QStringLiteral("bash-ran"));
    const QString fakeBash = home.path(QStringLiteral("fake-bash"));
    writeFile(fakeBash, QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(ran).toUtf8());
    QFile::setPermissions(fakeBash, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const Service noScript = serviceWith([&](Service::Settings &s) {
        s.resources = home.path(QStringLiteral("empty-bundle"));
        s.bash = fakeBash;
    });
    EXPECT_EQ(awaitBlocking(noScript.install(true)), Service::SetupResult::failed(QStringLiteral("App 裡沒有附上背景服務")));
    EXPECT_FALSE(QFile::exists(ran));

    const Service noBash = serviceWith([&](Service::Settings &s) {
        s.resources = fixture(QStringLiteral("fake-bundle"));
        s.bash = home.path(QStringLiteral("no-bash"));
    });
    const auto result = awaitBlocking(noBash.install(false));
    EXPECT_EQ(result.kind(), Service::SetupResult::Kind::failed);
    EXPECT_FALSE(result.text().isEmpty());
}

TEST_F(ServiceTest, TheBundledSetupScriptNeedsTheRuntimeThenInstallsAndStartsTheAgent) {
    const Service svc = service();
    EXPECT_EQ(awaitBlocking(svc.install(false)), Service::SetupResult::needsNode());
    EXPECT_FALSE(QFile::exists(svc.plist()));
    EXPECT_TRUE(StandinLaunchctl::calls().isEmpty());

    EXPECT_EQ(awaitBlocking(svc.install(true)), Service::SetupResult::ok());
    EXPECT_TRUE(awaitBlocking(svc.loaded()));
    const auto dict = PropertyList::readDictionary(svc.plist());
    ASSERT_TRUE(dict);
    const auto argv = PropertyList::stringList(dict->value(QStringLiteral("ProgramArguments")));
    ASSERT_TRUE(argv);
    ASSERT_EQ(argv->size(), 5);
    EXPECT_EQ(argv->at(0), fixture(QStringLiteral("fake-service")));
    EXPECT_EQ(argv->at(2), QStringLiteral("serve"));
    EXPECT_EQ(dict->value(QStringLiteral("EnvironmentVariables")).toMap().value(QStringLiteral("KELPDRUM_HUB_HOME")).toString(),
              svc.dataDir());

    // The agent's output goes to the service log, not to the pipe the hub reads.
    const auto pid = StandinLaunchctl::pid(kLabel);
    ASSERT_TRUE(pid);
    const QString log = Places::logs() + QStringLiteral("/KelpDrum Hub/hub.log");
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/fd/1").arg(*pid)).symLinkTarget(), log);
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/fd/2").arg(*pid)).symLinkTarget(), log);

    // With the runtime in place, installing again needs no --node and replaces the agent.
    EXPECT_EQ(awaitBlocking(svc.install(false)), Service::SetupResult::ok());
    const auto again = StandinLaunchctl::pid(kLabel);
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *pid);
    EXPECT_FALSE(StandinLaunchctl::processAlive(*pid));
}

// --- forgetting the app -----------------------------------------------------------------

TEST_F(ServiceTest, ForgetAppRunsTheResetCommandThenStartsTheAgent) {
    const QString record = home.path(QStringLiteral("reset-record"));
    home.setEnv("FAKE_SERVICE_RECORD", record);
    const Service svc = service();
    const QString program = fixture(QStringLiteral("fake-service"));
    writeFile(svc.plist(), plistXml(kLabel, stringArray({program, QStringLiteral("/opt/service/main.js"), QStringLiteral("serve"),
                                                         QStringLiteral("--port"), QStringLiteral("0")})));

    EXPECT_TRUE(awaitBlocking(svc.forgetApp()));

    EXPECT_EQ(readLines(record), (QStringList{QStringLiteral("/opt/service/main.js"), QStringLiteral("app-reset"),
                                              QStringLiteral("KELPDRUM_HUB_HOME=") + svc.dataDir()}));
    const auto calls = StandinLaunchctl::calls();
    ASSERT_GE(calls.size(), 3);
    EXPECT_EQ(calls[0], (QStringList{QStringLiteral("enable"), svc.target()}));
    EXPECT_EQ(calls[1], (QStringList{QStringLiteral("print"), svc.target()}));
    EXPECT_EQ(calls[2], (QStringList{QStringLiteral("bootstrap"), svc.domain(), svc.plist()}));
    EXPECT_TRUE(awaitBlocking(svc.loaded()));
}

TEST_F(ServiceTest, ForgetAppRefusesWhatItCannotRunAndThenRestartsNothing) {
    struct Case {
        const char *what;
        std::optional<QString> programArguments;  // raw XML; none: no property list at all
        const char *resetExit;
    };
    const QString program = fixture(QStringLiteral("fake-service"));
    const QList<Case> cases = {
        {"no property list", std::nullopt, "0"},
        {"serve first", stringArray({QStringLiteral("serve"), program, QStringLiteral("x")}), "0"},
        {"not a list", QStringLiteral("<string>%1 serve</string>").arg(program), "0"},
        {"a list holding a number", QStringLiteral("<array><string>%1</string><integer>1</integer><string>serve</string></array>").arg(program), "0"},
        {"no serve", stringArray({program, QStringLiteral("run")}), "0"},
        {"reset exits non-zero", stringArray({program, QStringLiteral("serve")}), "1"},
        {"program cannot start", stringArray({home.path(QStringLiteral("missing-program")), QStringLiteral("serve")}), "0"},
    };
    const QString record = home.path(QStringLiteral("reset-record"));
    home.setEnv("FAKE_SERVICE_RECORD", record);
    const Service svc = service();
    for (const Case &c : cases) {
        QFile::remove(svc.plist());
        QFile::remove(record);
        StandinLaunchctl::clearCalls();
        home.setEnv("FAKE_RESET_EXIT", QString::fromLatin1(c.resetExit));
        if (c.programArguments) writeFile(svc.plist(), plistXml(kLabel, *c.programArguments));

        EXPECT_FALSE(awaitBlocking(svc.forgetApp())) << c.what;
        EXPECT_TRUE(StandinLaunchctl::calls().isEmpty()) << c.what;
        const bool resetRan = QFile::exists(record);
        EXPECT_EQ(resetRan, QByteArray(c.what) == "reset exits non-zero") << c.what;
    }
}
