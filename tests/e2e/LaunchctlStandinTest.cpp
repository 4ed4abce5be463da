// The stand-in launchctl on its own: what it refuses, and how it runs a job.

#include "testkit/StandinLaunchctl.h"
#include "testkit/TempHome.h"

#include "base/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>
#include <unistd.h>

using namespace kd;
using kd::test::StandinLaunchctl;

namespace {

class LaunchctlStandin : public ::testing::Test {
protected:
    ~LaunchctlStandin() override { StandinLaunchctl::killJobs(); }

    QString domain() const { return QStringLiteral("gui/") + QString::number(::getuid()); }
    QString target() const { return domain() + QStringLiteral("/net.example.job"); }

    // A job running a shell snippet, its output in `log`; `keys` go into its dict as they are.
    QString writePlist(const QString &snippet, const QString &log,
                       const QString &keys = QStringLiteral("<key>RunAtLoad</key><true/>")) {
        const QString path = home.path(QStringLiteral("job.plist"));
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(QStringLiteral("<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>"
                               "<key>Label</key><string>net.example.job</string>"
                               "<key>ProgramArguments</key><array><string>/bin/sh</string><string>-c</string><string>%1</string></array>"
                               "<key>EnvironmentVariables</key><dict><key>JOB_GREETING</key><string>hello &amp; more</string></dict>"
                               "<key>StandardOutPath</key><string>%2</string>"
                               "<key>StandardErrorPath</key><string>%2</string>%3"
                               "</dict></plist>\n")
                    .arg(QString(snippet).replace(QLatin1Char('&'), QStringLiteral("&amp;")).replace(QLatin1Char('<'), QStringLiteral("&lt;")), log, keys)
                    .toUtf8());
        return path;
    }

    test::TempHome home;
};

QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST_F(LaunchctlStandin, RunsAJobDetachedWithItsEnvironmentAndLog) {
    const QString log = home.path(QStringLiteral("logs/job.log"));
    const QString plist = writePlist(QStringLiteral("echo \"$JOB_GREETING\"; echo oops >&2; exec sleep 600"), log);
    ASSERT_EQ(StandinLaunchctl::call({QStringLiteral("bootstrap"), domain(), plist}), 0);
    EXPECT_EQ(StandinLaunchctl::call({QStringLiteral("print"), target()}), 0);
    const auto pid = StandinLaunchctl::pid(QStringLiteral("net.example.job"));
    ASSERT_TRUE(pid);
    // Its own session, in "/", its input from the null device.
    EXPECT_EQ(::getsid(static_cast<pid_t>(*pid)), *pid);
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/cwd").arg(*pid)).symLinkTarget(), QStringLiteral("/"));
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/fd/0").arg(*pid)).symLinkTarget(), QStringLiteral("/dev/null"));
    ASSERT_TRUE(waitUntil([&] { return readAll(log).contains("oops"); }));
    EXPECT_EQ(readAll(log), QByteArray("hello & more\noops\n"));

    // Loaded: a second bootstrap fails; kickstart -k replaces the process, appending to the log.
    EXPECT_NE(StandinLaunchctl::call({QStringLiteral("bootstrap"), domain(), plist}), 0);
    ASSERT_EQ(StandinLaunchctl::call({QStringLiteral("kickstart"), QStringLiteral("-k"), target()}), 0);
    const auto restarted = StandinLaunchctl::pid(QStringLiteral("net.example.job"));
    ASSERT_TRUE(restarted);
    EXPECT_NE(*restarted, *pid);
    ASSERT_TRUE(waitUntil([&] { return readAll(log).count("oops") == 2; }));

    ASSERT_EQ(StandinLaunchctl::call({QStringLiteral("bootout"), target()}), 0);
    EXPECT_FALSE(StandinLaunchctl::processAlive(*restarted));
    EXPECT_NE(StandinLaunchctl::call({QStringLiteral("print"), target()}), 0);
}

TEST_F(LaunchctlStandin, RefusesWhatLaunchdWouldRefuse) {
    const QString plist = writePlist(QStringLiteral("exec sleep 600"), home.path(QStringLiteral("job.log")));
    EXPECT_NE(StandinLaunchctl::call({QStringLiteral("print"), target()}), 0);
    EXPECT_NE(StandinLaunchctl::call({QStringLiteral("kickstart"), QStringLiteral("-k"), target()}), 0);
    EXPECT_NE(StandinLaunchctl::call({QStringLiteral("bootout"), target()}), 0);
    EXPECT_NE(StandinLaunchctl::call({QStringLiteral("bootstrap"), QStringLiteral("gui/99999"), plist}), 0);
    EXPECT_NE(StandinLaunchctl::call({QStringLiteral("bootstrap"), domain(), home.path(QStringLiteral("missing.plist"))}), 0);

    // Disabled jobs do not bootstrap; the knob fails the next N.
    ASSERT_EQ(StandinLaunchctl::call({QStringLiteral("disable"), target()}), 0);
    EXPECT_NE(StandinLaunchctl::call({QStringLiteral("bootstrap"), domain(), plist}), 0);
    ASSERT_EQ(StandinLaunchctl::call({QStringLiteral("enable"), target()}), 0);
    StandinLaunchctl::failBootstraps(2);
    EXPECT_NE(StandinLaunchctl::call({QStringLiteral("bootstrap"), domain(), plist}), 0);
    EXPECT_NE(StandinLaunchctl::call({QStringLiteral("bootstrap"), domain(), plist}), 0);
    EXPECT_EQ(StandinLaunchctl::call({QStringLiteral("bootstrap"), domain(), plist}), 0);

    // A job whose process died stays loaded, as launchd keeps it: a second bootstrap still
    // fails, and kickstart starts it again.
    const auto pid = StandinLaunchctl::pid(QStringLiteral("net.example.job"));
    ASSERT_TRUE(pid);
    StandinLaunchctl::killJobs();
    ASSERT_TRUE(waitUntil([&] { return !StandinLaunchctl::processAlive(*pid); }));
    EXPECT_EQ(StandinLaunchctl::call({QStringLiteral("print"), target()}), 0);
    EXPECT_NE(StandinLaunchctl::call({QStringLiteral("bootstrap"), domain(), plist}), 0);
    ASSERT_EQ(StandinLaunchctl::call({QStringLiteral("kickstart"), target()}), 0);
    EXPECT_TRUE(StandinLaunchctl::pid(QStringLiteral("net.example.job")));

    // Every call is in the log, in order.
    const auto calls = StandinLaunchctl::calls();
    ASSERT_EQ(calls.size(), 14);
    EXPECT_EQ(calls.first(), (QStringList{QStringLiteral("print"), target()}));
    EXPECT_EQ(calls.last(), (QStringList{QStringLiteral("kickstart"), target()}));
}

// Without RunAtLoad or KeepAlive a bootstrap only loads the job; with KeepAlive, a job whose
// process is gone is started again when the stand-in is next called, once per throttle.
TEST_F(LaunchctlStandin, LoadsWithoutStartingAndKeepsAKeepAliveJobRunning) {
    const QString log = home.path(QStringLiteral("job.log"));
    ASSERT_EQ(StandinLaunchctl::call({QStringLiteral("bootstrap"), domain(), writePlist(QStringLiteral("exec sleep 600"), log, {})}), 0);
    EXPECT_EQ(StandinLaunchctl::call({QStringLiteral("print"), target()}), 0);
    EXPECT_FALSE(StandinLaunchctl::pid(QStringLiteral("net.example.job")));
    ASSERT_EQ(StandinLaunchctl::call({QStringLiteral("bootout"), target()}), 0);

    // A program that ends at once: started at load, and again at a call once the throttle allows.
    const QString plist = writePlist(QStringLiteral("echo started; exit 70"), log, QStringLiteral("<key>KeepAlive</key><true/>"));
    ASSERT_EQ(StandinLaunchctl::call({QStringLiteral("bootstrap"), domain(), plist}), 0);
    ASSERT_TRUE(waitUntil([&] { return readAll(log).count("started") == 1; }));
    EXPECT_EQ(StandinLaunchctl::call({QStringLiteral("print"), target()}), 0);  // loaded, throttled
    EXPECT_EQ(readAll(log).count("started"), 1);
    StandinLaunchctl::setKeepAliveThrottle(0);
    EXPECT_EQ(StandinLaunchctl::call({QStringLiteral("print-disabled"), domain()}), 0);
    ASSERT_TRUE(waitUntil([&] { return readAll(log).count("started") == 2; }));
    // Never after a bootout.
    ASSERT_EQ(StandinLaunchctl::call({QStringLiteral("bootout"), target()}), 0);
    EXPECT_NE(StandinLaunchctl::call({QStringLiteral("print"), target()}), 0);
    EXPECT_EQ(readAll(log).count("started"), 2);
}

// Without a subcommand, or with a wrong one, it prints its usage and touches nothing.
TEST_F(LaunchctlStandin, AWrongCallPrintsUsageAndLeavesNoState) {
    for (const QStringList &args : {QStringList{}, QStringList{QStringLiteral("frobnicate")},
                                    QStringList{QStringLiteral("print")}, QStringList{QStringLiteral("kickstart"), QStringLiteral("-k")}}) {
        SCOPED_TRACE(qPrintable(args.join(QLatin1Char(' '))));
        QProcess p;
        p.start(StandinLaunchctl::program(), args);
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 64);
        EXPECT_TRUE(p.readAllStandardError().contains("usage: launchctl"));
    }
    EXPECT_FALSE(QFileInfo::exists(StandinLaunchctl::stateDir()));
}
