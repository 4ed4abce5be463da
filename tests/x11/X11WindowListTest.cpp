// The window list of the X11 desktop against Xvfb and openbox: what it answers is checked
// against what the X server says (xwininfo, xprop, the server's own stacking order).

#include "X11Probe.h"
#include "base/WaitFor.h"
#include "x11/X11DesktopFixture.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace kd;
using namespace kd::test;
using namespace kd::x11;
using namespace std::chrono_literals;

namespace {

// Compares the desktop's window list with the X server's own account of the same windows: geometry
// from xwininfo, properties from xprop, order from the root window's children. The fixture's
// helpers ask for the list afresh at each call, so a test changes something, waits until the
// change shows, and then asks again. The tests keep an empty list, meaning no such managed window,
// apart from an absent value, meaning there is nothing to answer from. Tests that need other
// server arguments or no window manager open their own session and desktop.
QString u(const char *s) { return QString::fromUtf8(s); }

struct X11WindowListTest : X11DesktopFixture {
    WindowList &list() { return desk->windowList(); }

    // Absent both when the list cannot be read and when the window is not in it, so a test that
    // expects a window to be missing has to know by other means that the list works.
    std::optional<WindowInfo> entry(quint32 window) {
        const auto all = list().all();
        if (!all) return std::nullopt;
        for (const WindowInfo &w : *all)
            if (w.number == window) return w;
        return std::nullopt;
    }
    std::vector<quint32> ourOrder(const std::vector<quint32> &clients) {
        std::vector<quint32> out;
        // Keeps the list's order, front first, whatever the order of clients. value_or returns a
        // vector by value, which the loop keeps alive, and an unreadable list counts as empty.
        for (const WindowInfo &w : list().all().value_or(std::vector<WindowInfo>{}))
            if (std::find(clients.begin(), clients.end(), w.number) != clients.end()) out.push_back(w.number);
        return out;
    }
    std::unique_ptr<FixtureApp> launch(QStringList args) {
        auto app = session.launch(args);
        EXPECT_TRUE(app) << "the fixture " << args.join(u(" ")).toStdString() << " did not come up";
        return app;
    }
};

// Within one pixel on every edge.
void expectNear(const QRectF &ours, const QRect &server) {
    EXPECT_LE(std::abs(ours.x() - server.x()), 1) << "x";
    EXPECT_LE(std::abs(ours.y() - server.y()), 1) << "y";
    EXPECT_LE(std::abs(ours.width() - server.width()), 1) << "width";
    EXPECT_LE(std::abs(ours.height() - server.height()), 1) << "height";
}

TEST_F(X11WindowListTest, ListsEachClientWindowWithItsTitlePidAndClientAreaFrontToBack) {
    auto cjk = launch({u("--title"), u("視窗 甲乙"), u("--size"), u("420x300"), u("--at"), u("40,60")});
    auto plain = launch({u("--title"), u("Plain one"), u("--size"), u("300x200"), u("--at"), u("500,300")});
    ASSERT_TRUE(cjk && plain);
    for (const FixtureApp *app : {cjk.get(), plain.get()}) {
        const auto e = entry(app->window());
        ASSERT_TRUE(e);
        EXPECT_EQ(e->ownerPid, app->pid());
        EXPECT_EQ(e->layer, 0);
        EXPECT_TRUE(e->onScreen);
        const auto server = xwininfoBounds(session, app->window());
        ASSERT_TRUE(server && e->bounds);
        expectNear(*e->bounds, *server);
    }
    EXPECT_EQ(entry(cjk->window())->name, u("視窗 甲乙"));
    EXPECT_EQ(entry(plain->window())->name, u("Plain one"));
    // The size the client asked for is its client area: the frame is not part of it.
    EXPECT_EQ(entry(plain->window())->bounds->size(), QSizeF(300, 200));
    const std::vector<quint32> both{cjk->window(), plain->window()};
    EXPECT_EQ(ourOrder(both), serverFrontToBack(session.display(), both));
    // Two empty orders would match as well, so the window expected in front, the one launched
    // last, is named too.
    EXPECT_EQ(ourOrder(both).front(), plain->window());
}

// A point is a root pixel, whatever scale a toolkit draws its client at.
TEST_F(X11WindowListTest, AScaledClientIsListedInRootPixels) {
    // Set before the launch, as Qt reads it when the client starts: 300x200 at a factor of 2
    // becomes 600x400 root pixels.
    home.setEnv("QT_SCALE_FACTOR", u("2"));
    auto app = launch({u("--title"), u("scaled"), u("--size"), u("300x200"), u("--at"), u("20,30")});
    ASSERT_TRUE(app);
    const auto server = xwininfoBounds(session, app->window());
    const auto e = entry(app->window());
    ASSERT_TRUE(server && e && e->bounds);
    // Shows that the client really was scaled; otherwise the comparison after it would say nothing
    // about scaling.
    EXPECT_EQ(server->size(), QSize(600, 400));
    expectNear(*e->bounds, *server);
}

TEST_F(X11WindowListTest, FrontToBackFollowsARaiseAndAMinimizedOrElsewhereWindowIsNotOnScreen) {
    auto back = launch({u("--title"), u("Back"), u("--at"), u("60,60")});
    auto front = launch({u("--title"), u("Front"), u("--at"), u("120,120")});
    ASSERT_TRUE(back && front);
    const std::vector<quint32> both{back->window(), front->window()};
    ASSERT_EQ(ourOrder(both), (std::vector<quint32>{front->window(), back->window()}));

    ASSERT_TRUE(session.server().xdotool({u("windowraise"), QString::number(back->window())}));
    ASSERT_TRUE(waitUntil([&] { return serverFrontmost(session.display(), both) == back->window(); }, 10s));
    // The list follows the stacking property the window manager publishes, which may be updated
    // after the restack itself, so this is a second wait.
    EXPECT_TRUE(waitUntil([&] { return ourOrder(both) == serverFrontToBack(session.display(), both); }, 5s));
    EXPECT_EQ(ourOrder(both).front(), back->window());

    ASSERT_TRUE(front->command(u("minimize")));
    ASSERT_TRUE(waitUntil([&] { return hasState(session, front->window(), u("_NET_WM_STATE_HIDDEN")); }, 10s));
    EXPECT_FALSE(serverViewable(session.display(), front->window()));
    ASSERT_TRUE(entry(front->window()));
    // A minimized window keeps its row in all() and loses the flag, while onScreen() drops it.
    EXPECT_FALSE(entry(front->window())->onScreen);
    const auto shown = list().onScreen();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(std::none_of(shown->begin(), shown->end(), [&](auto &w) { return w.number == front->window(); }));

    // On another desktop: listed, not on screen.
    ASSERT_TRUE(session.server().xdotool({u("set_desktop_for_window"), QString::number(back->window()), u("1")}));
    // Desktops count from 0, so 1 is the second. The move is the window manager's to make, and its
    // property shows when it has.
    ASSERT_TRUE(waitUntil([&] { return xprop(session, back->window(), u("_NET_WM_DESKTOP")).endsWith(u("= 1")); }, 10s));
    ASSERT_TRUE(entry(back->window()));
    EXPECT_FALSE(entry(back->window())->onScreen);
}

TEST_F(X11WindowListTest, FloatingPanelAndNoticeWindowsHaveHigherLayersAndTheDesktopIsNotListed) {
    struct Case {
        const char *type;
        int layer;  // -1: not listed
    };
    const Case cases[] = {
        {"normal", 0},
        {"dialog", 0},
        {"utility", 0},
        {"above", X11WindowList::kFloatingLayer},
        {"splash", X11WindowList::kFloatingLayer},
        {"dock", X11WindowList::kDockLayer},
        {"notification", X11WindowList::kNoticeLayer},
        {"desktop", -1},
    };
    std::vector<std::unique_ptr<FixtureApp>> apps;
    for (const Case &c : cases) {
        apps.push_back(launch({u("--type"), u(c.type), u("--title"), u(c.type), u("--size"), u("200x150")}));
        ASSERT_TRUE(apps.back());
    }
    ASSERT_TRUE(waitUntil([&] { return entry(apps.front()->window()).has_value(); }, 10s));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].type);
        const auto e = entry(apps[i]->window());
        if (cases[i].layer < 0) {
            EXPECT_FALSE(e);
            // An empty list, not an absent one: the question was answered, and no listed window
            // has this id.
            EXPECT_EQ(list().single(apps[i]->window()), std::vector<WindowInfo>{});
            continue;
        }
        ASSERT_TRUE(e);
        EXPECT_EQ(e->layer, cases[i].layer);
    }
}

TEST_F(X11WindowListTest, SingleAndAboveAnswerOnlyForManagedWindows) {
    auto back = launch({u("--title"), u("Below"), u("--at"), u("50,50")});
    auto front = launch({u("--title"), u("Above"), u("--at"), u("90,90")});
    ASSERT_TRUE(back && front);

    const auto one = list().single(back->window());
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ(one->front(), *entry(back->window()));

    // Ids that are no managed window: nothing, the root, the window manager's frame around
    // a client, an id no one holds.
    const std::vector<quint32> frames = [&] {
        std::vector<quint32> out;
        const QString tree = QString::fromUtf8(
            session.run(u("xwininfo"), {u("-id"), QString::number(back->window()), u("-tree")}).value_or(""));
        // The window manager reparents a client into its frame, so the client's parent is the
        // frame. A failed run leaves the vector empty, which the assertion below catches before
        // front() is called.
        const auto parent = QRegularExpression(u("Parent window id: (0x[0-9a-f]+)")).match(tree);
        if (parent.hasMatch()) out.push_back(parent.captured(1).toUInt(nullptr, 16));
        return out;
    }();
    ASSERT_FALSE(frames.empty());
    for (quint32 id : {quint32(0), quint32(desk->connection().root()), frames.front(), quint32(0x7fffffff)}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(list().single(id), std::vector<WindowInfo>{});
        // No value here, where single gives an empty list: with no managed window to start from,
        // nothing can be said to be above it.
        EXPECT_EQ(list().onScreenAbove(id), std::nullopt);
    }

    const auto aboveBack = list().onScreenAbove(back->window());
    ASSERT_TRUE(aboveBack);
    ASSERT_EQ(aboveBack->size(), 1u);
    EXPECT_EQ(aboveBack->front().number, front->window());
    EXPECT_EQ(list().onScreenAbove(front->window()), std::vector<WindowInfo>{});
}

TEST_F(X11WindowListTest, HostileTitlesListSafely) {
    auto app = launch({u("--title"), u("to be replaced")});
    ASSERT_TRUE(app);
    const struct {
        const char *what;
        // The length is given with the bytes, since a QByteArray made from a bare literal ends at
        // its first NUL: before, the NUL and after are 6 + 1 + 5 = 12.
        QByteArray bytes;
    } cases[] = {
        {"invalid UTF-8", QByteArray("ok \xff\xfe bad \xc3", 12)},
        {"a NUL inside", QByteArray("before\0after", 12)},
        {"100,000 characters", QString(100'000, QChar(0x7a97)).toUtf8()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        setRawProperty(session.display(), app->window(), "_NET_WM_NAME", "UTF8_STRING", c.bytes);
        ASSERT_TRUE(xprop(session, app->window(), u("_NET_WM_NAME")).size() > 0);
        const auto e = entry(app->window());
        ASSERT_TRUE(e && e->name);
        // Bad bytes may not cost the window its row or its title: the expected name is what Qt's
        // decoder makes of the same bytes, and the long one, 300,000 bytes at three a character,
        // comes back whole.
        EXPECT_EQ(*e->name, QString::fromUtf8(c.bytes));
    }
    EXPECT_EQ(entry(app->window())->name->size(), 100'000);

    // Without _NET_WM_NAME, WM_NAME in Latin-1; without both, no title at all.
    removeRawProperty(session.display(), app->window(), "_NET_WM_NAME");
    // e9 is é in Latin-1 and no valid UTF-8 on its own, so the property's type has to pick the
    // decoder.
    setRawProperty(session.display(), app->window(), "WM_NAME", "STRING", QByteArray("Caf\xe9"));
    EXPECT_EQ(entry(app->window())->name, u("Café"));
    removeRawProperty(session.display(), app->window(), "WM_NAME");
    ASSERT_TRUE(entry(app->window()));
    EXPECT_EQ(entry(app->window())->name, std::nullopt);
}

TEST(X11TitleDecoding, CompoundTextKeepsLatinAndUtf8SegmentsAndMarksOtherSets) {
    // ESC % G opens a UTF-8 segment and ESC % @ closes it, so the six bytes between give two
    // characters. ESC $ ( B selects a two-byte set that is not decoded: 30 21 gives two U+FFFD,
    // one a byte, and ESC ( B returns to ASCII for the y.
    const struct {
        QByteArray bytes;
        QString title;
    } cases[] = {
        {"plain", u("plain")},
        {"caf\xe9", u("café")},
        {"a\x1b%G\xe8\xa6\x96\xe7\xaa\x97\x1b%@b", u("a視窗b")},
        // Two bytes of a Japanese set, then back to ASCII.
        {"x\x1b$(B\x30\x21\x1b(By", u("x\uFFFD\uFFFDy")},
        // An escape cut short ends the text.
        {"end\x1b$", u("end")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(X11ManagedWindows::decodeTitle(c.bytes, false, true), c.title) << c.bytes.toStdString();
}

TEST_F(X11WindowListTest, AWindowIsOwnedByTheProcessTheServerNamesWhateverItClaims) {
    auto other = launch({u("--title"), u("another process")});
    ASSERT_TRUE(other);
    const struct {
        const char *what;
        std::optional<quint32> claim;
    } cases[] = {
        {"no _NET_WM_PID", std::nullopt},
        {"another process's", quint32(other->pid())},
        {"a process that is not there", 0x7ffffff0u},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Opened by the test process, so the server names that process as owner whatever the
        // claim. It lives for one round of the loop, and the next claim gets a new window.
        BareWindow bare(session.display(), QRect(200, 200, 300, 200), QByteArray("claims"), c.claim);
        ASSERT_TRUE(bare.id());
        ASSERT_TRUE(waitUntil([&] { return entry(bare.id()).has_value(); }, 10s));
        EXPECT_EQ(entry(bare.id())->ownerPid, qint32(::getpid()));
    }
    EXPECT_EQ(entry(other->window())->ownerPid, qint32(other->pid()));
}

TEST(X11WindowListWithoutXRes, AWindowIsOwnedByTheProcessItNames) {
    TempHome home;
    // With X-Resource off the server cannot name a window's process, which leaves _NET_WM_PID to
    // go by: 4242 is taken as written, and a window without the property gets 0.
    X11Session session(home, {.serverArgs = {u("-extension"), u("X-Resource")}});
    ASSERT_TRUE(session.ok());
    EmptyDesktop none;
    auto desk = X11Desktop::open(none.workspace(), session.display());
    ASSERT_TRUE(desk);
    BareWindow says(session.display(), QRect(100, 100, 300, 200), QByteArray("says"), 4242u);
    BareWindow silent(session.display(), QRect(200, 200, 300, 200), QByteArray("silent"));
    auto owner = [&](quint32 window) -> std::optional<qint32> {
        const auto one = desk->windowList().single(window);
        if (!one || one->empty()) return std::nullopt;
        return one->front().ownerPid;
    };
    // Tests that both have an owner value, not that it is non-zero: the silent window's 0 counts
    // as present.
    ASSERT_TRUE(waitUntil([&] { return owner(says.id()) && owner(silent.id()); }, 10s));
    EXPECT_EQ(owner(says.id()), 4242);
    EXPECT_EQ(owner(silent.id()), 0);
}

TEST_F(X11WindowListTest, AWindowGoneBetweenTheListAndItsQuestionsIsLeftOut) {
    auto app = launch({u("--title"), u("stays")});
    ASSERT_TRUE(app);
    quint32 gone = 0;
    {
        // The inner scope destroys the window and its connection, leaving just the id.
        BareWindow w(session.display(), QRect(100, 100, 200, 150), QByteArray("goes"));
        gone = w.id();
    }
    ASSERT_FALSE(serverViewable(session.display(), gone));
    // The list as it stood a moment ago, with the window that has gone on top.
    setRawWords(session.display(), 0, "_NET_CLIENT_LIST_STACKING", "WINDOW", {app->window(), gone});
    const auto all = list().all();
    ASSERT_TRUE(all);
    // The vanished window is skipped by itself; the list neither fails nor keeps a row without
    // data.
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ(all->front().number, app->window());
    EXPECT_EQ(list().single(gone), std::vector<WindowInfo>{});
}

TEST_F(X11WindowListTest, DisplaysAndThePointerAreInRootPixels) {
    EXPECT_EQ(list().displayBounds(), std::vector<QRectF>{QRectF(0, 0, 1280, 800)});
    ASSERT_TRUE(session.server().xdotool({u("mousemove"), u("300"), u("200")}));
    EXPECT_TRUE(waitUntil([&] { return list().mouseLocation() == QPointF(300, 200); }, 5s));
}

TEST(X11WindowListNoManager, WithoutAWindowManagerThereIsNoListToRead) {
    TempHome home;
    X11Session session(home, {.windowManager = false});
    ASSERT_TRUE(session.ok());
    EmptyDesktop none;
    auto desk = X11Desktop::open(none.workspace(), session.display());
    ASSERT_TRUE(desk);
    // No value rather than an empty list, which would claim that no window is open. single answers
    // alike, though an unmanaged id on a managed desktop gives an empty list.
    EXPECT_EQ(desk->windowList().all(), std::nullopt);
    EXPECT_EQ(desk->windowList().single(1), std::nullopt);
}

TEST_F(X11WindowListTest, AServerThatGoesAwayAnswersNothing) {
    auto app = launch({u("--title"), u("soon gone")});
    ASSERT_TRUE(app && entry(app->window()));
    ASSERT_EQ(::kill(pid_t(session.server().pid()), SIGKILL), 0);
    // The death of the server is noticed through the connection, so the questions wait until it
    // reports itself broken.
    EXPECT_TRUE(waitUntil([&] { return !desk->connection().ok(); }, 10s));
    EXPECT_EQ(list().all(), std::nullopt);
    EXPECT_EQ(list().single(app->window()), std::nullopt);
    EXPECT_EQ(list().onScreenAbove(app->window()), std::nullopt);
    // displayBounds has no absent state, so a lost server shows as no displays.
    EXPECT_TRUE(list().displayBounds().empty());
}

}  // namespace
