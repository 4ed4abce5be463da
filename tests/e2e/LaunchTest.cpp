// The hub on a real X server (Xvfb, with and without a tray host): what each launch
// shows, the second launch that reopens the first hub's window, closing the window, and
// quitting from the panel, which ends the window sessions with "app_shutdown"; and, with a
// notification server on its session bus, the click on its notification that opens the
// window.

#include "base/Json.h"
#include "base/WaitFor.h"
#include "client/DeskState.h"
#include "testkit/PrivateBus.h"
#include "testkit/StandinLaunchctl.h"
#include "testkit/StandinProcess.h"
#include "testkit/TempHome.h"
#include "testkit/XServer.h"

#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::test;
using namespace std::chrono_literals;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

// One hub process on the test's X server, in the test's home.
struct Hub {
    // `bus`: the session bus; none gives the hub none (the file key store, no notifications).
    Hub(const XServer &x, const QString &dataDir, QStringList extra = {}, const QString &bus = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto &[key, value] : x.clientEnvironment()) {
            if (value.isEmpty()) env.remove(key);
            else env.insert(key, value);
        }
        env.insert(u("KELPDRUM_HUB_HOME"), dataDir);
        env.insert(u("DBUS_SESSION_BUS_ADDRESS"), bus.isEmpty() ? u("unix:path=/nonexistent") : bus);
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.start(binPath(u("kelpdrum-hub")),
                QStringList{u("--launchctl"), StandinLaunchctl::program(), u("--resources"), sourcePath(u("resources"))} + extra);
        p.waitForStarted();
    }
    ~Hub() {
        if (p.state() != QProcess::NotRunning) {
            p.terminate();
            if (!p.waitForFinished(20000)) p.kill();
            p.waitForFinished();
        }
    }
    bool saw(const QByteArray &line, std::chrono::milliseconds within = 30s) {
        return waitUntil([&] {
            out += p.readAllStandardOutput();
            return out.contains(line);
        }, within);
    }
    bool running() const { return p.state() != QProcess::NotRunning; }
    QProcess p;
    QByteArray out;
};

bool isMain(const XServer::Window &w) { return w.name == u("tavelo") && w.geometry.size() == QSize(600, 468); }
bool isPanel(const XServer::Window &w) { return w.name == u("tavelo") && w.geometry.width() == 300; }
bool any(const QList<XServer::Window> &ws, bool (*pred)(const XServer::Window &)) {
    return std::any_of(ws.begin(), ws.end(), pred);
}

// Opens the panel's "更多" menu and takes its last entry, "關掉這個小圖示", from the keyboard.
void quitFromPanel(const XServer &x, bool tray) {
    if (tray) {
        const QList<XServer::Window> icons = x.trayIcons();
        ASSERT_FALSE(icons.isEmpty());
        const QPoint c = icons.front().geometry.center();
        ASSERT_TRUE(x.xdotool({u("mousemove"), QString::number(c.x()), QString::number(c.y()), u("click"), u("1")}));
    }
    ASSERT_TRUE(x.waitFor([](const QList<XServer::Window> &ws) { return any(ws, isPanel); }));
    const QList<XServer::Window> ws = x.windows();
    const XServer::Window panel = *std::find_if(ws.begin(), ws.end(), isPanel);
    // The menu's label sits at the header's trailing end: 6 in, 12 more, 46 tall.
    const QPoint more(panel.geometry.right() - 6 - 12 - 6, panel.geometry.top() + 6 + 23);
    QList<quint32> before;
    for (const XServer::Window &w : x.windows()) before << w.id;
    ASSERT_TRUE(x.xdotool({u("mousemove"), QString::number(more.x()), QString::number(more.y()), u("click"), u("1")}));
    // The menu is open (and takes the keys) once its own window is on screen.
    ASSERT_TRUE(x.waitFor([&](const QList<XServer::Window> &ws) {
        return std::any_of(ws.begin(), ws.end(), [&](const XServer::Window &w) { return !before.contains(w.id); });
    }));
    ASSERT_TRUE(x.xdotool({u("key"), u("Up"), u("Return")}));
}

}  // namespace

TEST(Launch, OnAnXServerWithAndWithoutATray) {
    for (const bool tray : {false, true}) {
        SCOPED_TRACE(tray ? "with a tray host" : "without a tray");
        TempHome home;
        const QString dataDir = home.path(u("hub"));
        XServer x(tray);
        ASSERT_TRUE(x.ok());
        StandinProcess service(dataDir);
        ASSERT_TRUE(service.start()) << qPrintable(service.output());

        // As a login item: the tray (or the panel's own window), no main window.
        Hub first(x, dataDir, {u("--login-item")});
        ASSERT_TRUE(first.saw("link: on\n")) << first.out.constData() << first.p.readAllStandardError().constData();
        ASSERT_TRUE(x.waitFor([&](const QList<XServer::Window> &ws) { return tray ? !x.trayIcons().isEmpty() : any(ws, isPanel); }));
        QThread::msleep(1500);
        EXPECT_FALSE(any(x.windows(), isMain));
        if (tray) {
            EXPECT_FALSE(any(x.windows(), isPanel));
        }

        // A second launch shows the first hub's window and ends at once.
        {
            Hub second(x, dataDir);
            ASSERT_TRUE(second.p.waitForFinished(30000));
            EXPECT_EQ(second.p.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(second.p.exitCode(), 0);
            EXPECT_FALSE(second.p.readAllStandardOutput().contains("link:")) << "the second hub started a Model";
        }
        ASSERT_TRUE(x.waitFor([](const QList<XServer::Window> &ws) { return any(ws, isMain); }));

        // Closing the window leaves the hub and its tray running.
        const QList<XServer::Window> shown = x.windows();
        const XServer::Window main = *std::find_if(shown.begin(), shown.end(), isMain);
        ASSERT_TRUE(x.close(main.id));
        ASSERT_TRUE(x.waitFor([](const QList<XServer::Window> &ws) { return !any(ws, isMain); }));
        QThread::msleep(500);
        EXPECT_TRUE(first.running());
        if (tray) {
            EXPECT_FALSE(x.trayIcons().isEmpty());
        } else {
            EXPECT_TRUE(any(x.windows(), isPanel));
        }

        // Quitting from the panel ends the window sessions, then the process.
        ASSERT_TRUE(waitUntil([&] { return !service.windowsEvents(u("windows_open")).isEmpty(); }, 30s));
        quitFromPanel(x, tray);
        ASSERT_TRUE(first.p.waitForFinished(30000)) << "the hub did not quit";
        EXPECT_EQ(first.p.exitCode(), 0);
        bool shutdown = false;
        for (const QJsonObject &m : service.windowsReceived())
            if (m.value(u("frame")).toObject().value(u("reason")).toString() == u("app_shutdown")) shutdown = true;
        EXPECT_TRUE(shutdown);

        // A plain launch opens the window, also without a tray.
        Hub plain(x, dataDir);
        ASSERT_TRUE(plain.saw("link: "));
        EXPECT_TRUE(x.waitFor([](const QList<XServer::Window> &ws) { return any(ws, isMain); }));
    }
}

TEST(Launch, ANotificationClickOpensTheWindow) {
    TempHome home;
    const QString dataDir = home.path(u("hub"));
    XServer x;
    ASSERT_TRUE(x.ok());
    PrivateBus bus(home);
    ASSERT_TRUE(bus.startNotifications(x.display()));
    StandinProcess service(dataDir);
    ASSERT_TRUE(service.start()) << qPrintable(service.output());
    // The service reports GitHub's login as expired.
    DeskState s;
    s.app = u("known");
    s.version = u("1");
    s.name = u("desk");
    s.awake = true;
    s.need = DeskState::Need{u("github"), u("github"), 0};
    service.setKnobs(QJsonObject{
        {u("replies"),
         QJsonObject{{u("/desk/state"),
                      QJsonObject{{u("status"), 200},
                                  {u("json"), QJsonObject{{u("ok"), true}, {u("result"), json::writeRecord(s)}}}}}}}});

    // Started as a login item, the hub shows no window, but tells of the step that waits.
    Hub hub(x, dataDir, {u("--login-item")}, bus.address());
    ASSERT_TRUE(hub.saw("link: on\n")) << hub.p.readAllStandardError().constData();
    QList<XServer::Window> shown;
    ASSERT_TRUE(x.waitFor([&](const QList<XServer::Window> &ws) {
        shown.clear();
        for (const XServer::Window &w : ws)
            if (w.name == u("Dunst") && w.geometry.height() > 20) shown << w;
        return !shown.isEmpty();
    }));
    EXPECT_FALSE(any(x.windows(), isMain));
    const QPoint c = shown.front().geometry.center();
    ASSERT_TRUE(x.xdotool({u("mousemove"), QString::number(c.x()), QString::number(c.y()), u("click"), u("1")}));
    EXPECT_TRUE(x.waitFor([](const QList<XServer::Window> &ws) { return any(ws, isMain); }));
}
