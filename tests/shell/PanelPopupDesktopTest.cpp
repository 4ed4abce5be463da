// The panel as it shows on a real X server (Xvfb with a tray host), grabbed from the
// server: the popup opened from the tray icon lies by it on its own dark ground; its "更多"
// menu is a dark window of its own with every icon visible and Traditional Chinese glyph
// forms; Tab walks the buttons from top to bottom, each showing its focus; and a run's
// duration ticking over leaves the focused button focused and ringed. Runs in a child
// process on that display.

#include "base/WaitFor.h"
#include "core/Model.h"
#include "shell/HubTray.h"
#include "shell/PanelPopup.h"
#include "shell/ScreenBoard.h"
#include "testkit/ChildCase.h"
#include "testkit/TempHome.h"
#include "testkit/XServer.h"
#include "views/Ink.h"
#include "views/KitFont.h"
#include "views/Label.h"
#include "views/PageRig.h"
#include "views/PanelView.h"
#include "views/Pill.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::test;
using namespace std::chrono_literals;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

QRect onScreen(const QWidget *w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

int distance(const QColor &a, const QColor &b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// The share of the image's pixels within `tolerance` of `c`.
double share(const QImage &img, const QColor &c, int tolerance = 6) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += distance(img.pixelColor(x, y), c) <= tolerance;
    return img.isNull() ? 0 : double(n) / (img.width() * img.height());
}

// Pixels much brighter than the ground: text, glyphs, icons.
int bright(const QImage &img, const QRect &area) {
    int n = 0;
    const QRect r = area & img.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) n += qGray(img.pixel(x, y)) > 150;
    return n;
}

// `text` drawn in `family` at the font's size and weight, light on the ground, cut to its
// ink: the shape the screen should show.
QImage written(const QString &text, QFont font, const QString &family, const QColor &ground, const QColor &ink) {
    font.setFamilies({family});
    const QFontMetrics fm(font);
    QImage img(fm.horizontalAdvance(text) + 4, fm.height() + 4, QImage::Format_RGB32);
    img.fill(ground);
    QPainter p(&img);
    p.setFont(font);
    p.setPen(ink);
    p.drawText(QPoint(2, 2 + fm.ascent()), text);
    p.end();
    QRect inked;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != img.pixel(0, 0)) inked |= QRect(x, y, 1, 1);
    return img.copy(inked.adjusted(-1, -1, 1, 1));
}

// The least mean difference of grey levels between `shape` and any place of it inside `in`.
double bestMatch(const QImage &in, const QImage &shape) {
    double best = 1e9;
    for (int oy = 0; oy + shape.height() <= in.height(); ++oy)
        for (int ox = 0; ox + shape.width() <= in.width(); ++ox) {
            long sum = 0;
            for (int y = 0; y < shape.height(); ++y)
                for (int x = 0; x < shape.width(); ++x)
                    sum += std::abs(qGray(in.pixel(ox + x, oy + y)) - qGray(shape.pixel(x, y)));
            best = std::min(best, double(sum) / (shape.width() * shape.height()));
        }
    return best;
}

// Of `texts`, the character whose Traditional Chinese and Japanese forms differ most.
QString telltale(const QStringList &texts, const QFont &font) {
    QString pick;
    double most = -1;
    for (const QString &t : texts)
        for (const QChar ch : t) {
            if (ch.script() != QChar::Script_Han) continue;
            // Each form against the other with some room around it.
            const QImage tc = written(ch, font, u("Noto Sans CJK TC"), Qt::black, Qt::white);
            QImage room(tc.size() + QSize(6, 6), QImage::Format_RGB32);
            room.fill(Qt::black);
            QPainter(&room).drawImage(QPoint(3, 3), tc);
            const QImage jp = written(ch, font, u("Noto Sans CJK JP"), Qt::black, Qt::white);
            if (jp.width() > room.width() || jp.height() > room.height()) continue;
            const double d = bestMatch(room, jp);
            if (d > most) most = d, pick = ch;
        }
    return pick;
}

// The open "更多" menu on screen.
void lookAtMenu(const XServer &x, QMenu &menu, ScreenBoard &board) {
    QList<XServer::Window> found;
    ASSERT_TRUE(waitUntil([&] {
        found.clear();
        for (const XServer::Window &w : x.windows())
            if (menu.isVisible() && w.geometry == menu.geometry()) found << w;
        return !found.isEmpty();
    }));
    QImage shot;
    ASSERT_TRUE(waitUntil([&] {
        shot = x.grab(found.front().geometry);
        return share(shot, Ink::sheet()) > 0.5;
    }, 10s)) << "the menu's ground is not the kit's dark card ground";
    board.add(u("更多"), shot);
    EXPECT_EQ(QFontInfo(menu.font()).family(), u("Noto Sans CJK TC"));
    QStringList texts;
    QAction *plain = nullptr;
    for (QAction *a : menu.actions())
        if (!a->isSeparator()) {
            texts << a->text();
            if (a->icon().isNull()) plain = a;
        }
    ASSERT_TRUE(plain);
    // The icons sit at the items' leading end, where the item without one shows nothing.
    const int iconColumn = 28;
    const QRect bare = menu.actionGeometry(plain);
    EXPECT_EQ(bright(shot, QRect(bare.left(), bare.top(), iconColumn, bare.height())), 0);
    for (QAction *a : menu.actions()) {
        if (a->isSeparator() || a->icon().isNull()) continue;
        const QRect r = menu.actionGeometry(a);
        EXPECT_GT(bright(shot, QRect(r.left(), r.top(), iconColumn, r.height())), 6)
            << qPrintable(a->text()) << " shows no icon";
    }
    const QString ch = telltale(texts, menu.font());
    ASSERT_FALSE(ch.isEmpty());
    const double tc = bestMatch(shot, written(ch, menu.font(), u("Noto Sans CJK TC"), Ink::sheet(), Ink::ink()));
    const double jp = bestMatch(shot, written(ch, menu.font(), u("Noto Sans CJK JP"), Ink::sheet(), Ink::ink()));
    EXPECT_LT(tc, 12) << qPrintable(ch) << " in the menu: TC " << tc << ", JP " << jp;
    EXPECT_LT(tc, jp * 0.6) << qPrintable(ch) << " in the menu: TC " << tc << ", JP " << jp;
}

DeskState running() {
    DeskState s = PageRig::state();
    DeskState::Run r;
    r.id = u("r1");
    r.vendor = Vendor::codex();
    r.title = u("登入頁");
    r.project = u("tavelo-web");
    r.startedAt = 1718006400000 - 125'000;  // a little over two minutes before the rig's clock
    s.runs = {r};
    DeskState::AI grok;
    grok.vendor = Vendor::grok();
    grok.state = DeskState::AIState::login;
    s.ais = {grok};
    s.need = DeskState::Need{u("ai"), u("grok"), 2};
    return s;
}

}  // namespace

TEST(DISABLED_PanelPopupDesktopChild, OnScreenFromTheTray) {
    // The faces the hub sets for the whole process.
    KitFont::installForApplication();
    PageRig rig;
    Model &m = *rig.model;
    XServer x(qEnvironmentVariable("DISPLAY"));
    rig.serve(running());
    HubTray tray(m, {});
    ASSERT_TRUE(tray.hasTray());
    tray.insert();
    ASSERT_TRUE(waitUntil([&] { return !x.trayIcons().isEmpty(); }));
    const XServer::Window icon = x.trayIcons().front();
    ScreenBoard board(u("panel-on-x"), 2);

    // A click on the icon opens the panel right under it, inside the screen.
    ASSERT_TRUE(x.xdotool({u("mousemove"), QString::number(icon.geometry.center().x()),
                           QString::number(icon.geometry.center().y()), u("click"), u("1")}));
    PanelPopup *popup = tray.panel();
    QList<XServer::Window> found;
    ASSERT_TRUE(waitUntil([&] {
        found.clear();
        for (const XServer::Window &w : x.windows())
            if (popup->isVisible() && w.geometry == onScreen(popup)) found << w;
        return !found.isEmpty();
    }));
    const QRect at = found.front().geometry;
    EXPECT_GT(at.top(), icon.geometry.bottom());
    EXPECT_LT(at.top(), icon.geometry.bottom() + 12);
    EXPECT_LE(at.right(), 1279);
    EXPECT_LE(std::abs(at.center().x() - icon.geometry.center().x()), at.width() / 2);

    // Its own dark ground, edge to edge.
    PanelView *panel = popup->panel();
    QImage shot;
    ASSERT_TRUE(waitUntil([&] {
        shot = x.grab(at);
        return share(shot, Ink::win()) > 0.5;
    }, 10s)) << "the popup's ground is not the panel's dark ground";
    EXPECT_LE(distance(shot.pixelColor(2, shot.height() / 2), Ink::win()), 6);
    EXPECT_LE(distance(shot.pixelColor(shot.width() - 3, shot.height() - 3), Ink::win()), 6);
    board.add(u("panel from the tray"), shot);

    // The process draws Han characters in their Traditional Chinese forms.
    {
        const Label *title = nullptr;
        for (const Label *l : panel->findChildren<Label *>())
            if (l->text().contains(u("在做"))) title = l;
        ASSERT_TRUE(title);
        const QString ch = telltale({title->text()}, title->font());
        ASSERT_FALSE(ch.isEmpty());
        const QImage line = x.grab(onScreen(title));
        const QColor ground = line.pixelColor(0, 0);
        const double tc = bestMatch(line, written(ch, title->font(), u("Noto Sans CJK TC"), ground, Ink::ink()));
        const double jp = bestMatch(line, written(ch, title->font(), u("Noto Sans CJK JP"), ground, Ink::ink()));
        EXPECT_LT(tc, 12) << qPrintable(ch) << " in the panel: TC " << tc << ", JP " << jp;
        EXPECT_LT(tc, jp * 0.6) << qPrintable(ch) << " in the panel: TC " << tc << ", JP " << jp;
    }

    // Tab goes from the top of the panel to its bottom, each button showing its focus on screen.
    QList<QWidget *> order;
    const QImage unfocused = x.grab(at);
    for (int i = 0; i < 12; ++i) {
        QWidget *before = QApplication::focusWidget();
        ASSERT_TRUE(x.xdotool({u("key"), u("Tab")}));
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() != before; }, 10s)) << "Tab did nothing";
        QWidget *now = QApplication::focusWidget();
        if (order.contains(now)) break;
        order << now;
        // The button's place on screen changes when it takes the focus.
        const QRect r = onScreen(now).translated(-at.topLeft());
        const bool ringed = waitUntil([&] { return x.grab(at).copy(r) != unfocused.copy(r); }, 10s);
        EXPECT_TRUE(ringed) << qPrintable(now->accessibleName()) << " shows no focus";
    }
    ASSERT_GE(order.size(), 4);
    for (qsizetype i = 1; i < order.size(); ++i)
        EXPECT_GT(onScreen(order[i]).center().y(), onScreen(order[i - 1]).center().y())
            << qPrintable(order[i]->accessibleName()) << " comes after " << qPrintable(order[i - 1]->accessibleName());
    EXPECT_EQ(order.front(), panel->more());
    EXPECT_EQ(order.back(), panel->openButton());
    for (QAbstractButton *b : panel->findChildren<QAbstractButton *>())
        if (b->isVisible() && (b->focusPolicy() & Qt::TabFocus)) {
            EXPECT_TRUE(order.contains(b)) << qPrintable(b->text());
        }

    // Focus on the run's "停"; a minute later the duration reads anew and "停" keeps the focus.
    QPointer<Pill> stop;
    for (Pill *p : panel->findChildren<Pill *>())
        if (p->text() == u("停")) stop = p;
    ASSERT_TRUE(stop);
    while (QApplication::focusWidget() != stop.data()) {
        QWidget *before = QApplication::focusWidget();
        ASSERT_TRUE(x.xdotool({u("key"), u("Tab")}));
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() != before; }, 10s));
    }
    const Label *lasted = nullptr;
    for (const Label *l : panel->findChildren<Label *>())
        if (l->text().startsWith(u("tavelo-web"))) lasted = l;
    ASSERT_TRUE(lasted);
    const QString was = lasted->text();
    const QRect stopAt = onScreen(stop).translated(-at.topLeft());
    QImage ringed;
    ASSERT_TRUE(waitUntil([&] {
        ringed = x.grab(at).copy(stopAt);
        return ringed != unfocused.copy(stopAt);
    }, 10s));
    rig.clock.advance(60s);
    rig.serve(running());
    ASSERT_TRUE(lasted) << "the row was built anew";
    EXPECT_NE(lasted->text(), was);
    ASSERT_TRUE(stop) << "the focused button was deleted";
    EXPECT_EQ(QApplication::focusWidget(), stop.data());
    EXPECT_TRUE(waitUntil([&] { return x.grab(at).copy(stopAt) == ringed; }, 10s)) << "the focus ring went";
    board.add(u("停 focused, a minute later"), x.grab(at));

    // The "更多" menu: a dark window of its own, its icons visible, its glyphs Traditional.
    // The menu runs its own event loop while it is open: it is looked at from inside it.
    QMenu *menu = panel->menu();
    bool looked = false;
    QObject::connect(menu, &QMenu::aboutToShow, menu, [&] {
        QTimer::singleShot(0, menu, [&] {
            looked = true;
            lookAtMenu(x, *menu, board);
            EXPECT_TRUE(x.xdotool({u("key"), u("Escape")}));
        });
    });
    const QPoint more = onScreen(panel->more()).center();
    ASSERT_TRUE(x.xdotool({u("mousemove"), QString::number(more.x()), QString::number(more.y()), u("click"), u("1")}));
    EXPECT_TRUE(waitUntil([&] { return looked && !menu->isVisible(); }));
}

TEST(PanelPopupDesktop, OnScreenFromTheTray) {
    TempHome home;
    XServer x(true);
    ASSERT_TRUE(x.ok());
    const ChildResult r = runChildCase(u("PanelPopupDesktopChild"), u("OnScreenFromTheTray"), x.clientEnvironment());
    EXPECT_TRUE(r.passed()) << r.output.constData();
}
