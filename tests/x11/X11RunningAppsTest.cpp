// The running applications of the X11 desktop: named after their desktop entries, the
// frontmost one owning the active window, and activation through the window manager,
// judged by what the X server shows afterwards.

#include "X11Probe.h"
#include "base/WaitFor.h"
#include "x11/X11DesktopFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>

using namespace kd;
using namespace kd::test;
using namespace kd::x11;
using namespace std::chrono_literals;

namespace {

// Launches fixture windows on an X server session and asks the desktop's running-apps and
// permission interfaces about them, checking the answers against xprop and the server's stacking
// order. The fixture points the data directories into a temporary home, where a test writes
// desktop entries and icons before it looks a process up by its pid. Requests to the window
// manager take effect some time after the call returns, so state is polled with a deadline before
// it is judged. The case without Composite builds a session of its own, since it needs other
// server arguments.
QString u(const char *s) { return QString::fromUtf8(s); }

struct X11RunningAppsTest : X11DesktopFixture {
    void SetUp() override {
        // Only the entries a test writes.
        home.setEnv("XDG_DATA_DIRS", home.path(u("system")));
        QDir().mkpath(home.path(u("data/applications")));
        // Comes last, so the data directories are in place before the base class starts anything
        // that reads them.
        X11DesktopFixture::SetUp();
    }
    RunningApps &apps() { return desk->runningApps(); }

    // The id is the file's base name and the body goes under the fixed header, so it must hold
    // whole key lines. The file is flushed and closed when f goes out of scope, so the entry is on
    // disk once the path is returned.
    QString writeEntry(const QString &id, const QString &body) {
        const QString path = home.path(u("data/applications/") + id + u(".desktop"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(("[Desktop Entry]\nType=Application\n" + body).toUtf8());
        return path;
    }
    // One flat colour, so the centre pixel still tells whose icon it is after scaling. The name is
    // fixed: a second call overwrites the first icon.
    QString writeIcon(QColor colour) {
        QImage image(64, 64, QImage::Format_ARGB32);
        image.fill(colour);
        const QString path = home.path(u("icon.png"));
        EXPECT_TRUE(image.save(path));
        return path;
    }
    // Fails the test without stopping it, as a fatal assertion needs a function returning void;
    // callers assert on the pointer before using it.
    std::unique_ptr<FixtureApp> launch(QStringList args) {
        auto app = session.launch(args);
        EXPECT_TRUE(app) << "the fixture did not come up";
        return app;
    }
    // xprop ends its line with the id in lower-case hex without padding, as QString::number writes
    // it: 2097155 is looked for as 0x200003. Keeping the 0x in the match stops a longer id with
    // the same last digits from passing.
    bool serverSaysActive(quint32 window) {
        return xprop(session, 0, u("_NET_ACTIVE_WINDOW")).endsWith(u("0x") + QString::number(window, 16));
    }
};

TEST_F(X11RunningAppsTest, TheDesktopEntryGivesTheIdNameAndIcon) {
    const QString icon = writeIcon(Qt::red);
    const QString path = writeEntry(u("org.example.KdFixture"),
                                    u("Name=Fixture Fun\nName[zh_TW]=測試夾具\nIcon=") + icon +
                                        u("\nExec=kd-fixture-window\nStartupWMClass=KdFixtureEntry\n"));
    // Selects the Name[zh_TW] line of the entry over its plain Name.
    home.setEnv("LANGUAGE", u("zh_TW"));
    auto app = launch({u("--app-name"), u("KdFixtureEntry"), u("--title"), u("with entry")});
    ASSERT_TRUE(app);
    // The window has an icon too (openbox gives one to every window without), but the
    // entry's is the application's own.
    ASSERT_NE(xprop(session, app->window(), u("_NET_WM_ICON")), QString());

    const auto a = apps().byPid(qint32(app->pid()));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->bundleId, u("org.example.KdFixture"));
    EXPECT_EQ(a->name, u("測試夾具"));
    EXPECT_EQ(a->bundlePath, path);
    EXPECT_EQ(a->policy, ActivationPolicy::regular);
    ASSERT_FALSE(a->icon.isNull());
    EXPECT_EQ(a->icon.pixelColor(a->icon.width() / 2, a->icon.height() / 2), QColor(Qt::red));
    // The window list names its owner the same way.
    const auto e = desk->windowList().single(app->window());
    ASSERT_TRUE(e && e->size() == 1);
    EXPECT_EQ(e->front().ownerName, u("測試夾具"));
}

TEST_F(X11RunningAppsTest, EntriesAreFoundByGtkApplicationIdAndByExecutableToo) {
    writeEntry(u("org.example.Gtk"), u("Name=By Id\nExec=something-else\n"));
    // The program has to be found behind env, its assignment and the directory, and the id differs
    // from the program's name, so a match by file name cannot stand in for it.
    writeEntry(u("kd-fixture"), u("Name=By Program\nExec=env KD=1 /opt/kd/kd-fixture-window --flag %U\n"));
    auto byId = launch({u("--app-name"), u("NoEntryClass"), u("--title"), u("gtk id")});
    auto byExec = launch({u("--app-name"), u("OtherClass"), u("--title"), u("exec")});
    ASSERT_TRUE(byId && byExec);
    setRawProperty(session.display(), byId->window(), "_GTK_APPLICATION_ID", "UTF8_STRING", "org.example.Gtk");
    // This process runs the same program as the other, so the By Program entry fits it as well:
    // the application id has to win over the executable.
    EXPECT_EQ(apps().byPid(qint32(byId->pid()))->bundleId, u("org.example.Gtk"));
    EXPECT_EQ(apps().byPid(qint32(byExec->pid()))->bundleId, u("kd-fixture"));
    EXPECT_EQ(apps().byPid(qint32(byExec->pid()))->name, u("By Program"));
}

TEST_F(X11RunningAppsTest, AWindowWithoutAnEntryListsByItsClassAndTheHubListsItselfApart) {
    auto plain = launch({u("--app-name"), u("Unlisted"), u("--title"), u("no entry")});
    auto tool = launch({u("--app-name"), u("Palette"), u("--type"), u("utility"), u("--title"), u("tools")});
    ASSERT_TRUE(plain && tool);
    const auto a = apps().byPid(qint32(plain->pid()));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->bundleId, std::nullopt);
    EXPECT_EQ(a->name, u("Unlisted"));
    EXPECT_TRUE(a->bundlePath.isEmpty());
    EXPECT_FALSE(a->icon.isNull());  // the window's own _NET_WM_ICON
    EXPECT_EQ(a->policy, ActivationPolicy::regular);
    // Its one window is a utility window, which does not make a process a regular application.
    EXPECT_EQ(apps().byPid(qint32(tool->pid()))->policy, ActivationPolicy::accessory);

    const auto hub = apps().byPid(qint32(QCoreApplication::applicationPid()));
    ASSERT_TRUE(hub);
    EXPECT_EQ(hub->bundleId, apps().ownBundleId());
    EXPECT_EQ(apps().ownBundleId(), u("net.kelpdrum.hub"));
    EXPECT_EQ(hub->policy, ActivationPolicy::accessory);

    // In launch order: the test (the hub here) first, then the fixtures as started.
    std::vector<qint32> order;
    for (const RunningApp &r : apps().list()) order.push_back(r.pid);
    // Compares the whole list, so an extra process such as the window manager would fail it as
    // much as a wrong order.
    EXPECT_EQ(order, (std::vector<qint32>{qint32(QCoreApplication::applicationPid()), qint32(plain->pid()),
                                          qint32(tool->pid())}));
}

TEST_F(X11RunningAppsTest, AWindowsHugeIconIsKeptNoLargerThanAnIconIsShown) {
    auto app = launch({u("--app-name"), u("BigIcon"), u("--title"), u("big icon")});
    ASSERT_TRUE(app);
    // One size only, 1000 pixels square: near 4 MiB of pixels.
    std::vector<quint32> icon{1000, 1000};
    // The property is width, height, then ARGB pixels. resize keeps the two sizes and fills the
    // other 1,000,000 words with opaque green: ff alpha, 00 red, ff green, 00 blue.
    icon.resize(2 + 1000 * 1000, 0xff00ff00u);
    setRawWords(session.display(), app->window(), "_NET_WM_ICON", "CARDINAL", icon);
    const auto a = apps().byPid(qint32(app->pid()));
    ASSERT_TRUE(a && !a->icon.isNull());
    EXPECT_LE(a->icon.width(), X11RunningApps::kIconSize);
    EXPECT_LE(a->icon.height(), X11RunningApps::kIconSize);
    EXPECT_EQ(a->icon.pixelColor(a->icon.width() / 2, a->icon.height() / 2), QColor(Qt::green));
}

TEST_F(X11RunningAppsTest, ActivationBringsAWindowBehindToTheFrontAndRestoresAMinimizedOne) {
    auto back = launch({u("--title"), u("behind"), u("--at"), u("50,50")});
    auto front = launch({u("--title"), u("in front"), u("--at"), u("100,100")});
    ASSERT_TRUE(back && front);
    const std::vector<quint32> both{back->window(), front->window()};
    ASSERT_TRUE(waitUntil([&] { return serverSaysActive(front->window()); }, 10s));
    ASSERT_EQ(serverFrontmost(session.display(), both), front->window());
    EXPECT_EQ(apps().frontmostPid(), qint32(front->pid()));
    EXPECT_TRUE(apps().byPid(qint32(front->pid()))->active);
    EXPECT_FALSE(apps().byPid(qint32(back->pid()))->active);

    // The window itself has let the keyboard go (it may wait a moment for it to come back).
    ASSERT_TRUE(back->waitForEvent(u("deactivated")));
    ASSERT_TRUE(apps().activate(qint32(back->pid())));
    EXPECT_TRUE(waitUntil([&] { return serverFrontmost(session.display(), both) == back->window(); }, 10s));
    EXPECT_TRUE(waitUntil([&] { return serverSaysActive(back->window()); }, 10s));
    // The window itself got the keyboard.
    EXPECT_TRUE(waitUntil([&] { return back->events(u("activated")).size() == 2; }, 10s));
    EXPECT_EQ(apps().frontmostPid(), qint32(back->pid()));

    ASSERT_TRUE(back->command(u("minimize")));
    ASSERT_TRUE(waitUntil([&] { return !serverViewable(session.display(), back->window()); }, 10s));
    EXPECT_TRUE(apps().byPid(qint32(back->pid()))->hidden);
    ASSERT_TRUE(apps().unhide(qint32(back->pid())));
    EXPECT_TRUE(waitUntil([&] { return serverViewable(session.display(), back->window()); }, 10s));
    EXPECT_FALSE(hasState(session, back->window(), u("_NET_WM_STATE_HIDDEN")));
    EXPECT_TRUE(waitUntil([&] { return serverFrontmost(session.display(), both) == back->window(); }, 10s));
    EXPECT_FALSE(apps().byPid(qint32(back->pid()))->hidden);

    // A process without a window has nothing to bring forward.
    EXPECT_FALSE(apps().activate(1));
}

TEST_F(X11RunningAppsTest, PermissionsFollowTheServerAndAccessibilityWaitsForItsSide) {
    Permissions &p = desk->permissions();
    EXPECT_TRUE(p.screenRecording());
    EXPECT_TRUE(p.requestScreenRecording());
    EXPECT_FALSE(p.accessibility());
    EXPECT_FALSE(p.requestAccessibility());
    int asked = 0;
    // The first callback answers whether access is granted, the second makes the request. The
    // count of 1 below shows that accessibility() on its own does not ask.
    desk->x11Permissions().setAccessibility([] { return true; }, [&] { return ++asked > 0; });
    EXPECT_TRUE(p.accessibility());
    EXPECT_TRUE(p.requestAccessibility());
    EXPECT_EQ(asked, 1);

    ASSERT_EQ(::kill(pid_t(session.server().pid()), SIGKILL), 0);
    // The loss shows once the broken connection is noticed, so it is awaited; the checks after it
    // rely on that.
    EXPECT_TRUE(waitUntil([&] { return !p.screenRecording(); }, 10s));
    EXPECT_FALSE(p.requestScreenRecording());
    // Without a window list the hub is the one process known.
    ASSERT_EQ(apps().list().size(), 1u);
    EXPECT_EQ(apps().list().front().pid, qint32(QCoreApplication::applicationPid()));
    EXPECT_EQ(apps().frontmostPid(), std::nullopt);
}

TEST(X11PermissionsWithoutComposite, AServerWithoutCompositeGrantsNoScreenRecording) {
    // Locals go in reverse order: the desktop closes before the session it is connected to, and
    // the session before its home.
    TempHome home;
    X11Session session(home, {.windowManager = false, .serverArgs = {u("-extension"), u("Composite")}});
    ASSERT_TRUE(session.ok());
    EmptyDesktop none;
    auto desk = X11Desktop::open(none.workspace(), session.display());
    ASSERT_TRUE(desk);
    EXPECT_FALSE(desk->permissions().screenRecording());
    EXPECT_FALSE(desk->permissions().requestScreenRecording());
}

}  // namespace
