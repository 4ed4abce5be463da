// The hub as a Linux user installs it: `cmake --install` into a prefix of its own gives the
// program, its resources, a desktop entry, the icon and AppStream metadata that the
// desktop's own validators accept, and the installed hub, with the source tree and the
// build folder out of its reach, installs the stand-in service and reaches "link: on". The
// Debian package this build makes names the programs the hub runs without linking to them.

#include "base/WaitFor.h"
#include "testkit/StandinLaunchctl.h"
#include "testkit/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace kd;
using namespace kd::test;
using namespace std::chrono_literals;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

// Runs a program to its end; its exit status, or -1 when it did not finish.
int run(const QString &program, const QStringList &args, QByteArray *out = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (out) *out = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QString read(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The folder this build's programs live under (build/ for build/bin).
QString buildFolder() {
    QDir bin = QFileInfo(binPath(u("kelpdrum-hub"))).absoluteDir();
    bin.cdUp();
    return bin.absolutePath();
}

// The package names of one relation field of the Debian package this build makes, as its
// CPack configuration has them, without their versions.
QStringList packageField(const QString &field) {
    const QString config = read(buildFolder() + u("/CPackConfig.cmake"));
    const QRegularExpression line(u("set\\(CPACK_DEBIAN_PACKAGE_") + field + u(" \"([^\"]*)\"\\)"));
    QStringList names;
    for (const QString &entry : line.match(config).captured(1).split(u(","), Qt::SkipEmptyParts))
        names << entry.section(u("("), 0, 0).trimmed();
    return names;
}

struct InstallTest : ::testing::Test {
    TempHome home;
    // A space and a percent sign in the prefix: the desktop entry must still name the
    // program, quoted and with the sign doubled (a lone one starts a field code).
    QString prefix = home.path(u("opt/kelp drum 100%"));
    QString buildDir = buildFolder();

    void SetUp() override {
        QByteArray out;
        ASSERT_EQ(run(u(KD_CMAKE_COMMAND), {u("--install"), buildDir, u("--prefix"), prefix}, &out), 0) << out.constData();
    }
};

TEST_F(InstallTest, PutsTheDesktopFilesWhereTheDesktopLooksAndTheyValidate) {
    for (const char *rel : {"bin/kelpdrum-hub", "share/kelpdrum-hub/hub/scripts/setup.sh",
                            "share/kelpdrum-hub/scenarios/desktop.json", "share/applications/net.kelpdrum.hub.desktop",
                            "share/icons/hicolor/scalable/apps/net.kelpdrum.hub.svg",
                            "share/icons/hicolor/256x256/apps/net.kelpdrum.hub.png",
                            "share/metainfo/net.kelpdrum.hub.metainfo.xml"})
        EXPECT_TRUE(QFileInfo::exists(prefix + u("/") + u(rel))) << rel;
    EXPECT_TRUE(QFileInfo(prefix + u("/bin/kelpdrum-hub")).isExecutable());
    EXPECT_EQ(QImage(prefix + u("/share/icons/hicolor/256x256/apps/net.kelpdrum.hub.png")).size(), QSize(256, 256));

    const QString entry = prefix + u("/share/applications/net.kelpdrum.hub.desktop");
    QByteArray out;
    EXPECT_EQ(run(u("desktop-file-validate"), {entry}, &out), 0) << out.constData();
    EXPECT_TRUE(out.trimmed().isEmpty()) << out.constData();
    EXPECT_EQ(run(u("appstreamcli"), {u("validate"), u("--no-net"), prefix + u("/share/metainfo/net.kelpdrum.hub.metainfo.xml")}, &out), 0)
        << out.constData();

    // The entry starts the installed program, quoted for the space in its path.
    const QString text = read(entry);
    QString exec = prefix;
    exec.replace(u("%"), u("%%"));
    EXPECT_TRUE(text.contains(u("\nExec=\"") + exec + u("/bin/kelpdrum-hub\"\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(u("\nTryExec=") + prefix + u("/bin/kelpdrum-hub\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(u("\nCategories=Utility;\n")));
    EXPECT_TRUE(text.contains(u("\nName[zh_TW]=")));
}

// What the hub starts by name without linking to it comes with the package, or at least is
// recommended by it: the pages, files and folders it opens, the terminal its logins run
// in, the vision tools' sandbox and its network.
TEST(Package, NamesTheProgramsTheHubRuns) {
    const QStringList depends = packageField(u("DEPENDS"));
    ASSERT_TRUE(depends.contains(u("fonts-noto-cjk"))) << depends.join(u(", ")).toStdString();
    const QStringList named = depends + packageField(u("RECOMMENDS"));
    const struct {
        const char *program, *package;
    } runs[] = {{"xdg-open", "xdg-utils"},
                {"x-terminal-emulator", "x-terminal-emulator"},
                {"bwrap", "bubblewrap"},
                {"slirp4netns", "slirp4netns"}};
    for (const auto &r : runs) EXPECT_TRUE(named.contains(u(r.package))) << r.program << " needs " << r.package;
}

TEST_F(InstallTest, TheInstalledHubReachesOnWithTheBuildAndSourceOutOfReach) {
    // The stand-ins stay outside the install; copies of them serve this hub.
    QDir().mkpath(home.path(u("standins")));
    for (const char *tool : {"launchctl", "kd-standin"})
        ASSERT_TRUE(QFile::copy(binPath(u(tool)), home.path(u("standins/") + u(tool))));
    // The leak checker's suppressions live in the source tree, which the hub cannot see.
    const QString supp = home.path(u("lsan.supp"));
    ASSERT_TRUE(QFile::copy(sourcePath(u("tests/lsan.supp")), supp));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(u("DISPLAY"));
    env.remove(u("WAYLAND_DISPLAY"));
    env.insert(u("QT_QPA_PLATFORM"), u("offscreen"));
    env.insert(u("KELPDRUM_HUB_HOME"), home.path(u("data/KelpDrum Hub")));
    env.insert(u("KELPDRUM_HUB_LABEL"), u("net.kelpdrum.hub.installtest"));
    env.insert(u("LSAN_OPTIONS"), u("suppressions=") + supp + u(":print_suppressions=0"));
    QProcess hub;
    hub.setProcessEnvironment(env);
    hub.setProcessChannelMode(QProcess::MergedChannels);
    // The source tree (and a build folder outside it) are empty folders for the hub.
    QStringList args{u("--dev-bind"), u("/"), u("/"), u("--tmpfs"), u(KD_SOURCE_DIR)};
    if (!buildDir.startsWith(u(KD_SOURCE_DIR) + u("/"))) args << u("--tmpfs") << buildDir;
    args << u("--") << prefix + u("/bin/kelpdrum-hub") << u("--install") << u("--launchctl")
         << home.path(u("standins/launchctl")) << u("--service-program") << home.path(u("standins/kd-standin"));
    hub.start(u("bwrap"), args);
    ASSERT_TRUE(hub.waitForStarted());
    QByteArray said;
    const bool on = waitUntil([&] {
        said += hub.readAll();
        return said.contains("link: on\n");
    }, 90s);
    // The hub quits as on a desktop's logout; bubblewrap, between the test and the hub,
    // ends with it and hands on its status.
    for (const QString &child : read(u("/proc/%1/task/%1/children").arg(hub.processId())).split(u(" "), Qt::SkipEmptyParts))
        ::kill(pid_t(child.toLongLong()), SIGTERM);
    if (!hub.waitForFinished(20000)) hub.kill();
    said += hub.readAll();
    StandinLaunchctl::call({u("bootout"), u("gui/%1/net.kelpdrum.hub.installtest").arg(::getuid())});
    StandinLaunchctl::killJobs();
    EXPECT_TRUE(on) << said.constData();
    EXPECT_EQ(hub.exitCode(), 0) << said.constData();
    // The service got the installed setup script's plist, naming the copy of the stand-in.
    const QString plist = read(home.path(u("data/LaunchAgents/net.kelpdrum.hub.installtest.plist")));
    EXPECT_TRUE(plist.contains(home.path(u("standins/kd-standin")))) << plist.toStdString();
}

}  // namespace
