// The "need" notification through a real notification server (dunst on a private session
// bus and an X server): two needs in a row leave one notification, replaced under its id;
// with `tells` off nothing is posted; a click on the notification opens the connections
// page with the tool's card and shows the main window. The Model side runs in a child
// process, which binds to that bus and display.

#include "base/WaitFor.h"
#include "core/Model.h"
#include "core/Notifier.h"
#include "platform/linux/FreedesktopNotifications.h"
#include "shell/MainWindow.h"
#include "testkit/ChildCase.h"
#include "testkit/PrivateBus.h"
#include "testkit/TempHome.h"
#include "testkit/XServer.h"
#include "views/PageRig.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::test;
using namespace std::chrono_literals;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

QByteArray dunstctl(const QStringList &args) {
    QProcess p;
    p.start(u("dunstctl"), args);
    p.waitForFinished(20000);
    return p.readAllStandardOutput().trimmed();
}

int displayed() { return dunstctl({u("count"), u("displayed")}).toInt(); }

// The notifications in dunst's history, newest first: (id, app, title, body).
struct Shown {
    uint id;
    QString app, title, body;
};
QList<Shown> history() {
    QList<Shown> out;
    const QJsonArray all = QJsonDocument::fromJson(dunstctl({u("history")})).object().value(u("data")).toArray();
    for (const QJsonValue &n : all.at(0).toArray()) {
        const QJsonObject o = n.toObject();
        const auto field = [&](const char *k) { return o.value(u(k)).toObject().value(u("data")); };
        out << Shown{uint(field("id").toInt()), field("appname").toString(), field("summary").toString(),
                     field("body").toString()};
    }
    return out;
}

// A round trip to the server over the bus the posts use: every post sent before it has
// been handled once it returns.
void syncWithServer() {
    QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(u("org.freedesktop.Notifications"), u("/org/freedesktop/Notifications"),
                                       u("org.freedesktop.Notifications"), u("GetServerInformation")),
        QDBus::Block, 20000);
}

DeskState::AI tool(Vendor v, DeskState::AIState state) {
    DeskState::AI a;
    a.vendor = std::move(v);
    a.state = state;
    return a;
}

DeskState withNeed(const QString &kind, const QString &id, qint64 waiting) {
    DeskState s = PageRig::state();
    s.ais = {tool(Vendor::grok(), DeskState::AIState::login), tool(Vendor::codex(), DeskState::AIState::fail)};
    s.need = DeskState::Need{kind, id, waiting};
    return s;
}

}  // namespace

TEST(DISABLED_NotifierDesktopChild, PostsReplacesAndOpensOnAClick) {
    PageRig rig;
    Model &m = *rig.model;
    FreedesktopNotifications centre(u("KelpDrum Hub"));
    QList<uint> posts;
    QObject::connect(&centre, &FreedesktopNotifications::posted, [&](const QString &identifier, uint id) {
        EXPECT_EQ(identifier, u("need"));
        posts << id;
    });
    MainWindow window(m);
    int shows = 0;
    Notifier::install(m, centre, [&] {
        ++shows;
        window.present();
    });

    // Two needs in a row, the second before the server answered the first: one
    // notification, the second's words under the first's id.
    rig.serve(withNeed(u("ai"), u("grok"), 2));
    rig.serve(withNeed(u("ai"), u("codex"), 3));
    ASSERT_TRUE(waitUntil([&] { return posts.size() == 2; }));
    EXPECT_EQ(posts[0], posts[1]);
    EXPECT_EQ(displayed(), 1);
    dunstctl({u("close-all")});
    ASSERT_TRUE(waitUntil([&] { return history().size() == 1; }));
    const Shown last = history().front();
    EXPECT_EQ(last.id, posts[1]);
    EXPECT_EQ(last.app, u("KelpDrum Hub"));
    EXPECT_EQ(last.title, u("Codex 沒有回話"));
    EXPECT_EQ(last.body, u("有 3 件事停在這裡，點一下去處理"));

    // With `tells` off a new need posts nothing.
    m.setTells(false);
    rig.serve(withNeed(u("github"), u("github"), 1));
    syncWithServer();
    QCoreApplication::processEvents();
    EXPECT_EQ(posts.size(), 2);
    EXPECT_EQ(displayed(), 0);
    EXPECT_EQ(history().size(), 1);

    // On again, a need for Grok, whose entry asks for a login; a click on the notification
    // opens the connections page with Grok's login card and shows the window.
    m.setTells(true);
    rig.serve(withNeed(u("ai"), u("grok"), 2));
    ASSERT_TRUE(waitUntil([&] { return posts.size() == 3; }));
    EXPECT_NE(posts[2], posts[1]) << "a closed notification is not replaced";
    XServer x(qEnvironmentVariable("DISPLAY"));
    QList<XServer::Window> dunst;
    ASSERT_TRUE(x.waitFor([&](const QList<XServer::Window> &ws) {
        dunst.clear();
        for (const XServer::Window &w : ws)
            if (w.name == u("Dunst") && w.geometry.height() > 20) dunst << w;
        return !dunst.isEmpty();
    }));
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(m.tab(), Tab::projects);
    const QPoint c = dunst.front().geometry.center();
    ASSERT_TRUE(x.xdotool({u("mousemove"), QString::number(c.x()), QString::number(c.y()), u("click"), u("1")}));
    ASSERT_TRUE(waitUntil([&] { return shows == 1; }));
    EXPECT_EQ(m.tab(), Tab::connect);
    EXPECT_EQ(m.sheet(), Sheet::aiLogin(Vendor::grok()));
    EXPECT_TRUE(x.waitFor([](const QList<XServer::Window> &ws) {
        return std::any_of(ws.begin(), ws.end(), [](const XServer::Window &w) {
            return w.name == u("tavelo") && w.geometry.size() == QSize(600, 468);
        });
    }));
    EXPECT_TRUE(waitUntil([&] { return displayed() == 0; })) << "the clicked notification stays";
}

TEST(NotifierDesktop, PostsReplacesAndOpensOnAClick) {
    TempHome home;
    XServer x;
    ASSERT_TRUE(x.ok());
    PrivateBus bus(home);
    ASSERT_TRUE(bus.startNotifications(x.display()));
    std::map<QString, QString> env = x.clientEnvironment();
    env[u("DBUS_SESSION_BUS_ADDRESS")] = bus.address();
    const ChildResult r = runChildCase(u("NotifierDesktopChild"), u("PostsReplacesAndOpensOnAClick"), env);
    EXPECT_TRUE(r.passed()) << r.output.constData();
}
