// The tray icon in a real tray (trayer, an XEmbed tray on Xvfb) over a served Model: the
// picture on screen is MenuIcon's for the icon state and changes with the link and the
// snapshot, its tool tip is the state's spoken name (also as the tray shows it when the
// pointer rests on the icon), and a template's glyph takes the tray's own colour. The
// grabbed icons make the gallery's tray board. Without a tray the panel has a window of its
// own, until a tray host starts: then the icon goes there and the panel into its popup.
// Runs in a child process on that display.

#include "base/WaitFor.h"
#include "core/Model.h"
#include "shell/HubTray.h"
#include "shell/PanelPopup.h"
#include "shell/ScreenBoard.h"
#include "testkit/ChildCase.h"
#include "testkit/TempHome.h"
#include "testkit/XServer.h"
#include "views/MenuIcon.h"
#include "views/PageRig.h"
#include "views/PanelView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::test;
using namespace std::chrono_literals;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

// What the tray shows for `picture` on its ground: the icon drawn over the whole window.
QImage expected(const QImage &picture, const QSize &size, const QColor &ground) {
    QImage out(size, QImage::Format_RGB32);
    out.fill(ground);
    QPainter p(&out);
    QIcon(QPixmap::fromImage(picture)).paint(&p, QRect(QPoint(0, 0), size));
    return out;
}

// The largest difference of one colour channel between two images of one size.
int worst(const QImage &a, const QImage &b) {
    if (a.size() != b.size()) return 255;
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q))});
        }
    return most;
}

DeskState::Run run() {
    DeskState::Run r;
    r.id = u("r1");
    r.vendor = Vendor::codex();
    r.title = u("登入頁");
    r.startedAt = 1718006400000 - 120'000;
    return r;
}

DeskState::AI grokLogin() {
    DeskState::AI a;
    a.vendor = Vendor::grok();
    a.state = DeskState::AIState::login;
    return a;
}

}  // namespace

TEST(DISABLED_HubTrayDesktopChild, PictureAndNameFollowTheModel) {
    PageRig rig;
    Model &m = *rig.model;
    XServer x(qEnvironmentVariable("DISPLAY"));
    int appeared = 0;
    HubTray::Actions actions;
    actions.appeared = [&] { ++appeared; };
    HubTray tray(m, std::move(actions));
    ASSERT_TRUE(tray.hasTray());
    tray.insert();
    ASSERT_TRUE(waitUntil([&] { return appeared == 1 && !x.trayIcons().isEmpty(); }));
    const XServer::Window icon = x.trayIcons().front();

    // Each step brings the Model to one state; the icon on screen follows at once.
    struct Step {
        const char *what;
        IconState state;
        std::function<void()> reach;
    };
    const auto serve = [&](std::function<void(DeskState &)> edit) {
        return [&rig, edit] {
            DeskState s = PageRig::state();
            edit(s);
            rig.serve(s);
        };
    };
    const Step steps[] = {
        {"looking for the service", IconState::starting, [] {}},
        {"on, nothing going on", IconState::idle, serve([](DeskState &) {})},
        {"a run", IconState::working, serve([](DeskState &s) { s.runs = {run()}; })},
        {"a phone on the windows", IconState::phoneUsing, serve([](DeskState &s) {
             s.runs = {run()};
             DeskState::MacWindows w;
             w.enabled = true;
             w.activePhones = {DeskState::ActiveWindowPhone{u("p1"), u("小明的 iPhone"), 1718006000000}};
             s.macWindows = w;
         })},
        {"a waiting step", IconState::need, serve([](DeskState &s) {
             s.ais = {grokLogin()};
             s.need = DeskState::Need{u("ai"), u("grok"), 1};
         })},
        {"the service stopped", IconState::off,
         [&] {
             rig.standin.stop();
             const QString plist = m.service().plist();
             QDir().mkpath(QFileInfo(plist).absolutePath());
             QFile f(plist);
             f.open(QIODevice::WriteOnly);
             f.write("<plist/>");
             f.close();
             awaitBlocking(m.look());
         }},
    };
    ScreenBoard board(u("tray-icons"), 6);
    QImage last;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.reach();
        ASSERT_EQ(rawValue(tray.state()), rawValue(step.state));
        EXPECT_EQ(tray.icon()->toolTip(), MenuIcon::label(step.state));
        QImage shown;
        // The tray's ground shows at the window's top left, above the glyph.
        bool same = waitUntil([&] {
            shown = x.grab(icon);
            return !shown.isNull() &&
                   worst(shown, expected(tray.picture(step.state), icon.geometry.size(), shown.pixelColor(0, 0))) <= 8;
        }, 10s);
        EXPECT_TRUE(same) << "the tray does not show the state's picture";
        EXPECT_NE(shown, last) << "the picture did not change";
        last = shown;
        board.add(rawValue(step.state), shown);
    }

    // A template's glyph is drawn in the tray's own colour, and follows a change of it.
    const QColor before = tray.trayInk();
    QPalette p = QGuiApplication::palette();
    p.setColor(QPalette::WindowText, QColor(250, 250, 250));
    QGuiApplication::setPalette(p);
    EXPECT_EQ(tray.trayInk(), QColor(250, 250, 250));
    EXPECT_NE(before, tray.trayInk());
    const bool light = waitUntil([&] {
        const QImage img = x.grab(icon);
        return worst(img, expected(MenuIcon::draw(IconState::off, 2, QColor(250, 250, 250)), icon.geometry.size(),
                                   img.pixelColor(0, 0))) <= 8;
    }, 10s);
    EXPECT_TRUE(light) << "the glyph did not take the tray's new colour";
    board.add(u("off, light tray text"), x.grab(icon));

    // Resting the pointer on the icon shows its tool tip, the spoken name.
    const QPoint c = icon.geometry.center();
    ASSERT_TRUE(x.xdotool({u("mousemove"), QString::number(c.x() - 3), QString::number(c.y())}));
    ASSERT_TRUE(x.xdotool({u("mousemove"), QString::number(c.x()), QString::number(c.y())}));
    QLabel *tip = nullptr;
    EXPECT_TRUE(waitUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->inherits("QTipLabel") && w->isVisible()) tip = qobject_cast<QLabel *>(w);
        return tip != nullptr;
    }, 15s));
    if (tip) {
        EXPECT_EQ(tip->text(), MenuIcon::label(IconState::off));
    }
}

TEST(DISABLED_HubTrayDesktopChild, ATrayThatComesLaterTakesTheIcon) {
    PageRig rig;
    rig.serve(PageRig::state());
    XServer x(qEnvironmentVariable("DISPLAY"));
    int opens = 0;
    HubTray::Actions actions;
    actions.open = [&] { ++opens; };
    HubTray tray(*rig.model, std::move(actions));
    ASSERT_FALSE(tray.hasTray());
    tray.insert();
    const auto panelWindow = [&](const QList<XServer::Window> &ws) {
        return std::any_of(ws.begin(), ws.end(), [](const XServer::Window &w) {
            return w.name == u("tavelo") && w.geometry.width() == 300;
        });
    };
    ASSERT_TRUE(x.waitFor(panelWindow));
    EXPECT_EQ(tray.panel()->kind(), PanelPopup::Kind::window);

    // The desktop's panel starts: the icon docks in it, the panel's window goes.
    ASSERT_TRUE(x.startTray());
    ASSERT_TRUE(waitUntil([&] {
        rig.clock.advance(1s);
        return tray.hasTray() && !x.trayIcons().isEmpty();
    }, 30s));
    EXPECT_TRUE(waitUntil([&] { return !panelWindow(x.windows()); }));
    EXPECT_EQ(tray.panel()->kind(), PanelPopup::Kind::popup);
    EXPECT_EQ(tray.icon()->toolTip(), MenuIcon::label(IconState::idle));

    // A click on the icon opens the panel by it, and its open row still opens the window.
    const XServer::Window icon = x.trayIcons().front();
    ASSERT_TRUE(x.xdotool({u("mousemove"), QString::number(icon.geometry.center().x()),
                           QString::number(icon.geometry.center().y()), u("click"), u("1")}));
    ASSERT_TRUE(waitUntil([&] { return tray.panel()->isVisible(); }));
    tray.panel()->panel()->openButton()->click();
    EXPECT_EQ(opens, 1);
    EXPECT_FALSE(tray.panel()->isVisible());
}

TEST(HubTrayDesktop, PictureAndNameFollowTheModel) {
    TempHome home;
    XServer x(true);
    ASSERT_TRUE(x.ok());
    const ChildResult r = runChildCase(u("HubTrayDesktopChild"), u("PictureAndNameFollowTheModel"), x.clientEnvironment());
    EXPECT_TRUE(r.passed()) << r.output.constData();
}

TEST(HubTrayDesktop, ATrayThatComesLaterTakesTheIcon) {
    TempHome home;
    XServer x;
    ASSERT_TRUE(x.ok());
    const ChildResult r = runChildCase(u("HubTrayDesktopChild"), u("ATrayThatComesLaterTakesTheIcon"), x.clientEnvironment());
    EXPECT_TRUE(r.passed()) << r.output.constData();
}
