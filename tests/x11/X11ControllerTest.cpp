// The window controller on the real X11 desktop: what a phone's list and open get, judged
// by the fixtures and by what the X server shows.

#include "X11Probe.h"
#include "base/Clock.h"
#include "base/Text.h"
#include "base/WaitFor.h"
#include "controller/WindowController.h"
#include "platform/Places.h"
#include "x11/X11DesktopFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace kd;
using namespace kd::test;
using namespace kd::x11;
using namespace std::chrono_literals;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

// Adds a controller to the desktop that the base fixture opens as `desk`. The tests call the
// controller directly and compare its answers with the fixture windows and with the X server.
struct X11ControllerTest : X11DesktopFixture {
    std::unique_ptr<WindowController> controller;

    void SetUp() override {
        // XDG_DATA_DIRS is where system-wide desktop entries are looked up. Pointed into the
        // temporary home, it keeps the applications installed on the machine out of the names and
        // icons the tests compare.
        home.setEnv("XDG_DATA_DIRS", home.path(u("system")));
        // A fatal failure inside the base set-up returns only from the base. The macro ends this
        // function as well, before a controller is built on a desktop that did not open.
        ASSERT_NO_FATAL_FAILURE(X11DesktopFixture::SetUp());
        controller = std::make_unique<WindowController>(home.path(u("data")), Places::privateTemp(), desk.get(),
                                                        Clock::system());
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when there may be no controller.
        if (controller) controller->restoreAll(u("close"));
        // The condition is never true, so this is simply 20 ms of waiting, in which work left over
        // from restoreAll can finish before the controller is gone.
        waitUntil([] { return false; }, 20ms);
        controller.reset();
    }
    std::vector<MacWindowInfo> rows() { return awaitBlocking(controller->listWindows(160, false)); }
    // Takes a fresh listing on every call, so a test sees the state of that moment; nullopt means
    // the phone would not be shown the window.
    std::optional<MacWindowInfo> row(quint32 window) {
        for (MacWindowInfo &r : rows())
            if (r.id == window) return std::move(r);
        return std::nullopt;
    }
    WindowServerFrame open(quint32 window) {
        // No answer at all becomes a default frame, so tests can compare its fields directly and
        // fail on the value.
        return awaitBlocking(controller->openWindow(window, std::nullopt, std::nullopt, 30, 0.62)).value_or(WindowServerFrame{});
    }
    std::unique_ptr<FixtureApp> launch(QStringList args) {
        auto app = session.launch(args);
        // ASSERT_TRUE cannot be used in a function that returns a value. The failure is noted
        // here, and the caller has to stop on the null pointer itself.
        EXPECT_TRUE(app) << "the fixture did not come up";
        return app;
    }
};

TEST_F(X11ControllerTest, ThePhoneListsTheDesktopsWindowsButNeverTheHubsOwn) {
    auto app = launch({u("--title"), u("筆記 notes"), u("--app-name"), u("Notes"), u("--size"), u("400x300")});
    ASSERT_TRUE(app);
    // The hub's own windows: one that says so, and one that names no process, which the
    // server knows to be the hub's.
    BareWindow said(session.display(), QRect(600, 100, 300, 200), QByteArray("KelpDrum Hub"), quint32(::getpid()));
    BareWindow unsaid(session.display(), QRect(600, 400, 300, 200), QByteArray("Hub panel"));
    // The checks below are about absence, and a window that is not up yet is absent as well. They
    // prove something only once the desktop's own list holds both windows.
    ASSERT_TRUE(waitUntil([&] {
        const auto all = desk->windowList().all();
        return all && std::count_if(all->begin(), all->end(), [&](auto &w) {
                          return w.number == said.id() || w.number == unsaid.id();
                      }) == 2;
    }, 10s));

    const auto listed = rows();
    const auto notes = row(app->window());
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->pid, qint32(app->pid()));
    EXPECT_EQ(notes->title, u("筆記 notes"));
    EXPECT_EQ(notes->appName, u("Notes"));
    EXPECT_EQ(notes->width, 400);
    EXPECT_EQ(notes->height, 300);
    EXPECT_TRUE(notes->onScreen);
    EXPECT_TRUE(notes->appIcon);
    for (const MacWindowInfo &r : listed) {
        EXPECT_NE(r.id, said.id());
        EXPECT_NE(r.id, unsaid.id());
        // Wider than the two ids: it rules out any other window listed under this process.
        EXPECT_NE(r.pid, qint32(::getpid()));
    }
    // Not even when asked for by number.
    for (quint32 id : {said.id(), unsaid.id()}) {
        const WindowServerFrame f = open(id);
        EXPECT_EQ(f.code, u("window_not_found"));
    }
}

TEST_F(X11ControllerTest, AnIdThatIsNoManagedWindowIsNotFound) {
    auto app = launch({u("--title"), u("real")});
    auto desktopWindow = launch({u("--type"), u("desktop"), u("--title"), u("the desktop")});
    ASSERT_TRUE(app && desktopWindow);
    const QString tree = QString::fromUtf8(
        session.run(u("xwininfo"), {u("-id"), QString::number(app->window()), u("-tree")}).value_or(""));
    // The window manager puts a managed window inside a frame window of its own, which is
    // therefore the parent that xwininfo reports.
    const auto frame = QRegularExpression(u("Parent window id: (0x[0-9a-f]+)")).match(tree);
    ASSERT_TRUE(frame.hasMatch());
    // The root, the frame and the desktop-type window exist but are not windows to offer; the
    // others name none. X keeps the top three bits of a resource id clear, so the last two numbers
    // can never come into use.
    const quint32 ids[] = {0, desk->connection().root(), frame.captured(1).toUInt(nullptr, 16), desktopWindow->window(),
                           0x7fffffff, 0xffffffff};
    for (quint32 id : ids) {
        SCOPED_TRACE(id);
        const WindowServerFrame f = open(id);
        EXPECT_EQ(f.type, u("error"));
        EXPECT_EQ(f.code, u("window_not_found"));
        EXPECT_EQ(f.message, u("找不到這個視窗，可能已經關掉或被隱藏"));
        // The error does not repeat the id that was asked for.
        EXPECT_EQ(f.windowId, std::nullopt);
    }
    EXPECT_EQ(controller->stateMachine.activeWindowId, std::nullopt);
}

TEST_F(X11ControllerTest, HostileTitlesAreCutAsEveryTitleIs) {
    auto app = launch({u("--title"), u("plain")});
    ASSERT_TRUE(app);
    // One UTF-16 unit and three bytes of UTF-8 per character: 300,000 bytes in the property, of
    // which the listing keeps the first 200 characters.
    const QString long_ = QString(100'000, QChar(0x7a97));
    setRawProperty(session.display(), app->window(), "_NET_WM_NAME", "UTF8_STRING", long_.toUtf8());
    auto r = row(app->window());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->title, long_.left(200));

    // The first three bytes occur nowhere in valid UTF-8, and the 0xc3 opens a sequence that
    // nothing completes. The title has to match Qt's own decoding, which puts replacement
    // characters in their place.
    const QByteArray broken("\xff\xfe\xfd title \xc3", 12);
    setRawProperty(session.display(), app->window(), "_NET_WM_NAME", "UTF8_STRING", broken);
    r = row(app->window());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->title, QString::fromUtf8(broken));
    EXPECT_TRUE(r->title.isValidUtf16());
}

TEST_F(X11ControllerTest, AWindowClaimingAProtectedAppsProcessDoesNotUnmaskIt) {
    QDir().mkpath(home.path(u("data/applications")));
    auto entry = [&](const QString &id, const QByteArray &body) {
        QFile f(home.path(u("data/applications/") + id + u(".desktop")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Desktop Entry]\nType=Application\n" + body);
    };
    entry(u("org.keepassxc.KeePassXC"), "Name=KeePassXC\nExec=keepassxc\nStartupWMClass=KeePassXC\n");
    entry(u("org.example.Editor"), "Name=Editor\nExec=editor\n");
    auto vault = launch({u("--app-name"), u("KeePassXC"), u("--title"), u("vault")});
    ASSERT_TRUE(vault);
    // The vault is already hidden before the decoy exists, so the same check further down shows
    // that the decoy changed nothing.
    ASSERT_FALSE(row(vault->window()));
    // In front of it, a window that says it is the vault's process and an editor.
    BareWindow decoy(session.display(), QRect(300, 300, 300, 200), QByteArray("decoy"), quint32(vault->pid()));
    // Names the editor's desktop entry, while the pid given above is the vault's: the two claims
    // contradict each other on purpose.
    decoy.setProperty("_GTK_APPLICATION_ID", "UTF8_STRING", "org.example.Editor");
    // Waits until the decoy heads the list, so that a lookup going through the windows by pid
    // would meet it before the vault's real window.
    ASSERT_TRUE(waitUntil([&] {
        const auto all = desk->windowList().all();
        return all && !all->empty() && all->front().number == decoy.id();
    }, 10s));
    // The pid still resolves to the vault's application, although the first window carrying it
    // names the editor.
    EXPECT_EQ(desk->runningApps().byPid(qint32(vault->pid()))->bundleId, u("org.keepassxc.KeePassXC"));
    EXPECT_FALSE(row(vault->window()));
    EXPECT_EQ(open(vault->window()).code, u("window_not_found"));
}

TEST_F(X11ControllerTest, AListingReadsTheWindowsAFewTimesHoweverManyThereAre) {
    std::vector<std::unique_ptr<BareWindow>> windows;
    for (int i = 0; i < 60; ++i)
        windows.push_back(std::make_unique<BareWindow>(session.display(), QRect(10 + 5 * i, 10 + 3 * i, 200, 150),
                                                       QByteArray("window ") + QByteArray::number(i)));
    ASSERT_TRUE(waitUntil([&] {
        const auto all = desk->windowList().all();
        return all && all->size() >= windows.size();
    }, 20s));
    X11Connection &x = desk->connection();
    // The cost of one full read, counted in X requests and not in time, is the unit for the limits
    // below, so they do not depend on the speed of the machine.
    const unsigned oneRead = requestsSentBy(x, [&] { desk->windowList().all(); });
    // Checks the unit itself: with 60 windows a read has to take more than 720 requests. If it did
    // not grow with the windows, the limits below would say little.
    ASSERT_GT(oneRead, 12u * windows.size());
    // The list, the applications, the capture's windows and an icon: each a read of every
    // window, never one per window.
    const unsigned listing = requestsSentBy(x, [&] { rows(); });
    // If one read took 800 requests, the limit would be 6,400, while a full read for each of the
    // 60 windows would take 48,000.
    EXPECT_LT(listing, 8 * oneRead);
    EXPECT_LT(requestsSentBy(x, [&] { awaitBlocking(desk->capture().shareableWindows()); }), 3 * oneRead);
}

TEST_F(X11ControllerTest, OpeningBringsAWindowBehindOrMinimizedToTheFront) {
    auto back = launch({u("--title"), u("behind"), u("--at"), u("40,40"), u("--size"), u("500x400")});
    auto front = launch({u("--title"), u("in front"), u("--at"), u("80,80"), u("--size"), u("500x400")});
    ASSERT_TRUE(back && front);
    const std::vector<quint32> both{back->window(), front->window()};
    // The second window overlaps the first and was launched later. This confirms the starting
    // order, without which bringing the first one forward would prove nothing.
    ASSERT_EQ(serverFrontmost(session.display(), both), front->window());
    // Being deactivated means it had been active before, so its log already holds one activation.
    // The count of two further down relies on that.
    ASSERT_TRUE(back->waitForEvent(u("deactivated")));

    WindowServerFrame f = open(back->window());
    // Whether or not the stream starts, the window was brought forward first.
    EXPECT_TRUE(f.type == u("opened") || f.code == u("capture_failed")) << f.type.toStdString();
    // The window manager restacks in its own time, so the order is waited for and not read once.
    EXPECT_TRUE(waitUntil([&] { return serverFrontmost(session.display(), both) == back->window(); }, 10s));
    EXPECT_EQ(desk->runningApps().frontmostPid(), qint32(back->pid()));
    // The first activation belongs to the launch; the second can only come after the open.
    EXPECT_TRUE(waitUntil([&] { return back->events(u("activated")).size() >= 2; }, 10s));

    ASSERT_TRUE(front->command(u("minimize")));
    ASSERT_TRUE(waitUntil([&] { return !serverViewable(session.display(), front->window()); }, 10s));
    const auto listed = row(front->window());
    // A minimized window stays in the listing, marked as off screen, so the phone still has an id
    // to open it by.
    ASSERT_TRUE(listed);
    EXPECT_FALSE(listed->onScreen);
    f = open(front->window());
    EXPECT_TRUE(f.type == u("opened") || f.code == u("capture_failed")) << f.type.toStdString();
    EXPECT_TRUE(waitUntil([&] { return serverViewable(session.display(), front->window()); }, 10s));
    // The window manager sets this state on a minimized window; being viewable again is not enough
    // if the state stays behind.
    EXPECT_FALSE(hasState(session, front->window(), u("_NET_WM_STATE_HIDDEN")));
    EXPECT_TRUE(waitUntil([&] { return serverFrontmost(session.display(), both) == front->window(); }, 10s));
    EXPECT_EQ(desk->runningApps().frontmostPid(), qint32(front->pid()));
}

}  // namespace
