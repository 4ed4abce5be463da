// The main window's content against a Model served by a kd-standin: which page each link
// and first-run state gives, the tab bar and its dots, the card slot with the toast above
// it, the visibility reports, and the pages in the gallery.

#include "base/WaitFor.h"
#include "bridge/WindowBridge.h"
#include "client/AppKey.h"
#include "client/DeskAPI.h"
#include "core/Model.h"
#include "core/Service.h"
#include "platform/sim/MemoryDefaults.h"
#include "platform/sim/MemoryKeyStore.h"
#include "platform/sim/MemoryReachability.h"
#include "platform/sim/RecordingFolderPicker.h"
#include "testkit/StandinProcess.h"
#include "testkit/TempHome.h"
#include "views/Blank.h"
#include "views/Gallery.h"
#include "views/Ink.h"
#include "views/InstallButton.h"
#include "views/Label.h"
#include "views/Pill.h"
#include "views/Spin.h"
#include "views/Symbols.h"
#include "views/TabBar.h"
#include "views/Tile.h"
#include "views/Toast.h"
#include "views/WindowView.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRawFont>

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::test;
using L = Model::Link;
using P = WindowView::Page;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

QJsonObject fixture() {
    QFile f(sourcePath(u("tests/fixtures/desk-state.json")));
    f.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(f.readAll()).object();
}

// A Model over a stand-in service, and the window's content over it, on (the offscreen) screen.
struct Rig {
    TempHome home;
    QString dataDir = home.path(u("data/KelpDrum Hub"));
    StandinProcess standin{dataDir};
    ManualClock clock;
    MemoryDefaults defaults;
    MemoryReachability net;
    RecordingFolderPicker folders;
    MemoryKeyStore keys;
    std::unique_ptr<Model> model;
    std::unique_ptr<WindowView> view;

    Rig() {
        home.setEnv("KELPDRUM_HUB_HOME", dataDir);
        home.setEnv("FAKE_LAUNCHCTL_LOADED", home.path(u("loaded")));
        home.setEnv("FAKE_LAUNCHCTL_LOG", home.path(u("launchctl.log")));
        home.setEnv("HELD_SETUP_RUNS", home.path(u("setup-runs")));
        home.setEnv("HELD_SETUP_RELEASE", home.path(u("setup-release")));
        auto api = std::make_shared<DeskAPI>(dataDir, AppKey::load(AppKey::defaultService, keys));
        Service::Settings s = Service::Settings::defaults();
        s.launchctl = sourcePath(u("tests/fixtures/fake-launchctl"));
        s.resources = sourcePath(u("tests/fixtures/held-bundle"));
        s.bash = u("/bin/bash");
        s.clock = &clock;
        ModelPlatform p;
        p.clock = &clock;
        p.defaults = &defaults;
        p.reachability = &net;
        p.folders = &folders;
        clock.setWallMs(1718006400000);
        model = std::make_unique<Model>(Service(u("net.kelpdrum.test"), dataDir, s), api, p);
        view = std::make_unique<WindowView>(*model);
    }
    ~Rig() {
        {
            // Closed at once: the held script waits for the file to have content.
            QFile release(home.path(u("setup-release")));
            if (release.open(QIODevice::WriteOnly)) release.write("1");
        }
        view.reset();
        model->end();
        model->windowBridge().shutdown();
        waitUntil(
            [&] {
                clock.advance(std::chrono::seconds(1));
                return model->tasksInFlight() == 0;
            },
            std::chrono::seconds(60));
    }
    void serve(QJsonObject snapshot = fixture()) {
        if (!standin.isRunning()) {
            EXPECT_TRUE(standin.start()) << qPrintable(standin.output());
        }
        const QJsonObject reply{{u("status"), 200}, {u("json"), QJsonObject{{u("ok"), true}, {u("result"), snapshot}}}};
        standin.setKnobs(QJsonObject{{u("replies"), QJsonObject{{u("/desk/state"), reply}}}});
        awaitBlocking(model->look());
    }
    void plist(bool loaded) {
        const QString path = model->service().plist();
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("<plist/>");
        if (loaded) QFile(home.path(u("loaded"))).open(QIODevice::WriteOnly);
    }
    Pill *pill(const QString &text) const {
        for (Pill *p : view->pageView()->findChildren<Pill *>())
            if (p->text() == text) return p;
        return nullptr;
    }
};

// Every character of every label and pill a page shows has a glyph in its font.
void expectNoMissingGlyphs(const QWidget &page) {
    QStringList texts;
    QList<QFont> fonts;
    for (const Label *l : page.findChildren<Label *>()) texts << l->text(), fonts << l->font();
    for (const Pill *p : page.findChildren<Pill *>()) texts << p->text(), fonts << p->labelFont();
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const QFontMetricsF fm(fonts[i]);
        for (const uint c : texts[i].toUcs4())
            if (c > ' ') {
                EXPECT_TRUE(fm.inFontUcs4(c)) << qPrintable(texts[i]) << " U+" << std::hex << c;
            }
    }
    for (const Tile *t : page.findChildren<Tile *>())
        if (t->mark().kind == Tile::Mark::Kind::symbol) {
            EXPECT_TRUE(Symbols::glyph(t->mark().name)) << qPrintable(t->mark().name);
        }
}

}  // namespace

TEST(WindowView, PageByLinkSetupAndInstalling) {
    struct Case {
        L link;
        bool setupDone;
        bool installing;
        P page;
    };
    const Case cases[] = {
        {L::on, false, false, P::setup},      {L::on, true, false, P::projects},  {L::missing, true, false, P::setup},
        {L::missing, false, true, P::setup},  {L::off, false, true, P::setup},    {L::off, true, true, P::stopped},
        {L::off, false, false, P::stopped},   {L::old, true, false, P::outdated}, {L::old, false, true, P::setup},
        {L::otherApp, true, false, P::otherManager}, {L::otherApp, false, false, P::otherManager},
        {L::starting, true, false, P::waiting}, {L::looking, false, false, P::waiting}, {L::starting, false, true, P::setup},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.link) << " done " << c.setupDone << " installing " << c.installing);
        EXPECT_EQ(WindowView::pageFor(c.link, c.setupDone, c.installing, Tab::projects), c.page);
        EXPECT_EQ(WindowView::inSetup(c.link, c.setupDone, c.installing), c.page == P::setup);
    }
    EXPECT_EQ(WindowView::pageFor(L::on, true, false, Tab::connect), P::connect);
    EXPECT_EQ(WindowView::pageFor(L::on, true, true, Tab::phones), P::phones);
}

TEST(WindowView, ThePagesFollowTheServedModel) {
    Board board(u("window-pages"), Ink::win(), 2);
    struct Case {
        const char *name;
        std::function<void(Rig &)> setUp;
        P page;
        int header;
        const char *title;  // of a full page, else empty
        QStringList buttons;
    };
    const Case cases[] = {
        {"starting", [](Rig &r) { r.plist(true); awaitBlocking(r.model->look()); }, P::waiting, 44, "", {}},
        {"not installed: setup", [](Rig &r) { awaitBlocking(r.model->look()); }, P::setup, 44, "", {}},
        {"on, before setup is done", [](Rig &r) { r.serve(); }, P::setup, 44, "", {}},
        {"on, projects", [](Rig &r) { r.model->setSetupDone(true); r.serve(); }, P::projects, 66, "", {}},
        {"on, connections", [](Rig &r) { r.model->setSetupDone(true); r.model->setTab(Tab::connect); r.serve(); }, P::connect, 66, "", {}},
        {"on, phones", [](Rig &r) { r.model->setSetupDone(true); r.model->setTab(Tab::phones); r.serve(); }, P::phones, 66, "", {}},
        {"stopped", [](Rig &r) { r.model->setSetupDone(true); r.plist(false); awaitBlocking(r.model->look()); },
         P::stopped, 44, "tavelo 沒有在跑", {u("重新啟動"), u("看記錄檔")}},
        {"outdated",
         [](Rig &r) {
             r.model->setSetupDone(true);
             r.serve();
             r.standin.setKnobs(QJsonObject{{u("old"), true}});
             awaitBlocking(r.model->look());
         },
         P::outdated, 44, "背景服務要更新", {u("更新")}},
        {"another hub's service",
         [](Rig &r) {
             r.model->setSetupDone(true);
             QJsonObject s = fixture();
             s[u("app")] = u("other");
             r.serve(s);
         },
         P::otherManager, 44, "這台 Mac 由另一個 tavelo 管理", {u("改由這個管理")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.setUp(rig);
        EXPECT_EQ(rig.view->page(), c.page);
        const Shot shot = shoot(*rig.view, Ink::win(), WindowView::windowWidth, WindowView::windowHeight);
        board.add(u(c.name), shot);
        EXPECT_EQ(rig.view->header()->height(), c.header);
        EXPECT_EQ(rig.view->tabBar()->isVisible(), c.header == 66);
        EXPECT_EQ(rig.view->header()->geometry().bottom() + 1, rig.view->pageView()->geometry().top());
        EXPECT_EQ(rig.view->pageView()->geometry().bottom() + 1, WindowView::windowHeight);
        // The whole window is the window's ground where nothing is drawn.
        EXPECT_TRUE(near(shot.at(2, 2), Ink::win(), 1));
        expectNoMissingGlyphs(*rig.view);
        if (c.page == P::waiting) {
            ASSERT_EQ(rig.view->pageView()->findChildren<Spin *>().size(), 1);
            EXPECT_EQ(rig.view->pageView()->findChild<Spin *>()->side(), 22);
            ASSERT_TRUE(rig.view->pageView()->findChild<Label *>());
            EXPECT_EQ(rig.view->pageView()->findChild<Label *>()->text(), u("正在啟動，等幾秒就好"));
        }
        if (*c.title) {
            auto *blank = qobject_cast<Blank *>(rig.view->pageView());
            ASSERT_TRUE(blank) << "not a full page";
            EXPECT_EQ(blank->titleLabel()->text(), u(c.title));
            EXPECT_EQ(blank->icon()->tile()->side(), 68);
            // Every line of the page's text shows within the window.
            EXPECT_TRUE(showsWhole(*blank->textLabel()));
            for (const QWidget *w : blank->findChildren<QWidget *>()) {
                if (w->isVisible()) {
                    EXPECT_TRUE(QRect(0, 0, 600, 468).contains(QRect(w->mapTo(rig.view.get(), QPoint(0, 0)), w->size())));
                }
            }
        }
        // The window's own pages hold just their buttons; the tab pages and the setup are
        // their own business.
        const bool tabPage = c.page == P::projects || c.page == P::connect || c.page == P::phones || c.page == P::setup;
        QStringList buttons;
        for (Pill *p : rig.view->pageView()->findChildren<Pill *>()) buttons << p->text();
        if (!tabPage) {
            EXPECT_EQ(buttons, c.buttons);
        }
    }
}

TEST(WindowView, TheProblemPagesButtonsLeadToTheModel) {
    {
        Rig rig;
        rig.model->setSetupDone(true);
        rig.plist(false);
        awaitBlocking(rig.model->look());
        ASSERT_EQ(rig.view->page(), P::stopped);
        Pill *restart = rig.pill(u("重新啟動"));
        Pill *log = rig.pill(u("看記錄檔"));
        ASSERT_TRUE(restart && log);
        EXPECT_TRUE(restart->isMain() && restart->isLarge());
        EXPECT_FALSE(log->isMain() || log->isLarge());
        shoot(*rig.view, Ink::win(), 600, 468);
        EXPECT_EQ(log->geometry().top() - restart->geometry().bottom() - 1, 8);
        log->click();
        EXPECT_EQ(rig.model->toast(), u("還沒有記錄檔"));
        restart->click();
        EXPECT_EQ(rig.model->link(), L::starting);
        EXPECT_EQ(rig.view->page(), P::waiting);
    }
    {
        Rig rig;
        rig.model->setSetupDone(true);
        rig.serve();
        rig.standin.setKnobs(QJsonObject{{u("old"), true}});
        awaitBlocking(rig.model->look());
        auto *update = rig.view->pageView()->findChild<InstallButton *>();
        ASSERT_TRUE(update);
        EXPECT_TRUE(update->isMain() && update->isLarge());
        update->click();
        // The held setup script runs until the rig releases it.
        EXPECT_TRUE(rig.model->installing());
        EXPECT_EQ(update->text(), u("正在裝…"));
        EXPECT_FALSE(update->isEnabled());
        ASSERT_TRUE(update->leading());
        EXPECT_TRUE(update->leading()->inherits("kd::Spin"));
        // Released with a failure, the button is its idle self again.
        QFile release(rig.home.path(u("setup-release")));
        ASSERT_TRUE(release.open(QIODevice::WriteOnly));
        release.write("1");
        release.close();
        ASSERT_TRUE(waitUntil([&] { return !rig.model->installing(); }, std::chrono::seconds(30)));
        EXPECT_EQ(update->text(), u("更新"));
        EXPECT_TRUE(update->isEnabled());
    }
    {
        Rig rig;
        rig.model->setSetupDone(true);
        QJsonObject s = fixture();
        s[u("app")] = u("other");
        rig.serve(s);
        Pill *take = rig.pill(u("改由這個管理"));
        ASSERT_TRUE(take);
        take->click();
        EXPECT_EQ(rig.model->link(), L::starting);
    }
}

TEST(WindowView, TabDotsAndClicks) {
    // The dot's rule.
    struct Need {
        const char *kind;
        std::array<bool, 3> dots;  // projects, connect, phones
    };
    for (const Need &n : {Need{"project", {true, false, false}}, Need{"ai", {false, true, false}},
                          Need{"github", {false, true, false}}, Need{"something-new", {false, true, false}}}) {
        SCOPED_TRACE(n.kind);
        const DeskState::Need need{u(n.kind), u("x"), 1};
        for (size_t i = 0; i < allTabs.size(); ++i) EXPECT_EQ(WindowView::needs(allTabs[i], need), n.dots[i]);
    }
    for (Tab t : allTabs) EXPECT_FALSE(WindowView::needs(t, std::nullopt));

    Rig rig;
    rig.model->setSetupDone(true);
    QJsonObject s = fixture();
    s[u("need")] = QJsonObject{{u("kind"), u("project")}, {u("id"), u("/Volumes/Backup/old-site")}, {u("waiting"), 0}};
    rig.serve(s);
    const Shot shot = shoot(*rig.view, Ink::win(), 600, 468);
    TabBar &bar = *rig.view->tabBar();
    EXPECT_TRUE(bar.button(Tab::projects)->dot());
    EXPECT_FALSE(bar.button(Tab::connect)->dot());
    EXPECT_FALSE(bar.button(Tab::phones)->dot());
    // The amber dot, 7 points, 7 in from the top-trailing corner of the projects tab.
    const QRectF dot = bar.button(Tab::projects)->dotRect();
    const QPointF at = bar.button(Tab::projects)->mapTo(rig.view.get(), dot.center().toPoint());
    EXPECT_TRUE(near(shot.at(at.x(), at.y()), Ink::amber(), 12)) << qPrintable(shot.at(at.x(), at.y()).name());
    EXPECT_EQ(dot, QRectF(bar.button(Tab::projects)->width() - 14, 7, 7, 7));
    // Labels, symbols, sizes and the selected look.
    QStringList labels;
    for (TabButton *b : bar.buttons()) {
        labels << b->text();
        EXPECT_EQ(b->height(), 34);
        EXPECT_TRUE(Symbols::glyph(TabBar::symbol(b->tab())));
    }
    EXPECT_EQ(labels, (QStringList{u("專案"), u("連線"), u("手機")}));
    EXPECT_EQ(bar.button(Tab::projects)->textColour(), QColor(Qt::white));
    EXPECT_EQ(bar.button(Tab::connect)->textColour(), Ink::sec());
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(bar.button(Tab::projects))->state().selected);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(bar.button(Tab::connect))->state().selected);
    EXPECT_EQ(bar.buttons()[1]->geometry().left() - bar.buttons()[0]->geometry().right() - 1, 3);

    // A click on the current tab keeps it and forgets who answered; another tab is chosen.
    rig.model->setJustAnswered({Vendor::claude()});
    int tabChanges = 0;
    QObject::connect(rig.model.get(), &Model::tabChanged, [&] { ++tabChanges; });
    bar.button(Tab::projects)->click();
    EXPECT_EQ(tabChanges, 0);
    EXPECT_TRUE(rig.model->justAnswered().isEmpty());
    rig.model->setJustAnswered({Vendor::codex()});
    bar.button(Tab::phones)->click();
    EXPECT_EQ(rig.model->tab(), Tab::phones);
    EXPECT_TRUE(rig.model->justAnswered().isEmpty());
    EXPECT_EQ(rig.view->page(), P::phones);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(bar.button(Tab::phones))->state().selected);
}

TEST(WindowView, TheToastShowsAboveTheCardSlot) {
    Board board(u("window-toast"), Ink::win());
    Rig rig;
    rig.model->setSetupDone(true);
    rig.serve();
    shoot(*rig.view, Ink::win(), 600, 468);
    EXPECT_FALSE(rig.view->sheetHost());
    EXPECT_FALSE(rig.view->toast()->isVisible());

    rig.model->setSheet(Sheet::general());
    QPointer<QWidget> host = rig.view->sheetHost();
    ASSERT_TRUE(host);
    EXPECT_EQ(host->geometry(), QRect(0, 0, 600, 468));
    rig.model->say(u("已關閉手機操作視窗"));
    const Shot shot = shoot(*rig.view, Ink::win(), 600, 468);
    board.add(u("a toast over an open card"), shot);
    Toast *toast = rig.view->toast();
    ASSERT_TRUE(toast->isVisible());
    // Drawn above the card: later among the window's children.
    const QObjectList &kids = rig.view->children();
    EXPECT_GT(kids.indexOf(toast), kids.indexOf(host.data()));
    const QRect r = toast->geometry();
    EXPECT_EQ(r.bottom() + 1, 468 - 20);
    EXPECT_NEAR(r.center().x(), 300, 1);
    EXPECT_TRUE(near(shot.at(r.center().x(), r.center().y() - 8), Toast::ground(), 2));
    EXPECT_EQ(toast->label()->text(), u("已關閉手機操作視窗"));

    // Long texts take two lines at most, 30 points in from the sides at least.
    rig.model->say(QString(u("剛剛沒有成功，再試一次。")).repeated(12));
    shoot(*rig.view, Ink::win(), 600, 468);
    board.add(u("a long toast"), shoot(*rig.view, Ink::win(), 600, 468));
    EXPECT_GE(toast->geometry().left(), 30);
    EXPECT_LE(toast->geometry().right() + 1, 570);
    EXPECT_EQ(toast->label()->shownText().count(QLatin1Char('\n')), 1);

    // Another card replaces the slot's content; closing it empties the slot.
    rig.model->setSheet(Sheet::pair());
    EXPECT_NE(rig.view->sheetHost(), host.data());
    rig.model->setSheet(std::nullopt);
    EXPECT_FALSE(rig.view->sheetHost());
    // It fades out, then goes.
    EXPECT_TRUE(waitUntil([&] { return host.isNull(); }, std::chrono::seconds(5)));
    // The toast clears after 2.4 s.
    rig.clock.advance(std::chrono::milliseconds(2400));
    EXPECT_TRUE(waitUntil([&] { return !toast->isVisible(); }, std::chrono::seconds(5)));
}

TEST(WindowView, WhileLookingForTheServiceItWaits) {
    TempHome home;
    ManualClock clock;
    ModelPlatform p;
    p.clock = &clock;
    Model m(Service(u("net.kelpdrum.test"), home.path(u("data/hub"))), nullptr, p);
    {
        WindowView view(m);
        Board board(u("window-looking"), Ink::win());
        board.add(u("looking for the service"), shoot(view, Ink::win(), 600, 468));
        EXPECT_EQ(view.page(), P::waiting);
        EXPECT_EQ(view.header()->height(), 44);
        ASSERT_EQ(view.pageView()->findChildren<Spin *>().size(), 1);
        EXPECT_EQ(view.pageView()->findChild<Spin *>()->side(), 22);
        ASSERT_TRUE(view.pageView()->findChild<Label *>());
        EXPECT_EQ(view.pageView()->findChild<Label *>()->text(), u("正在啟動，等幾秒就好"));
        EXPECT_EQ(view.pageView()->findChild<Label *>()->colour(), Ink::sec());
    }
    m.windowBridge().shutdown();
}

TEST(WindowView, ReportsEachShowAndHideOnce) {
    Rig rig;
    rig.model->setJustAnswered({Vendor::grok()});
    EXPECT_EQ(rig.model->visible(), 0);
    rig.view->move(20000, 20000);
    rig.view->show();
    EXPECT_EQ(rig.model->visible(), 1);
    rig.view->show();
    EXPECT_EQ(rig.model->visible(), 1);
    EXPECT_FALSE(rig.model->justAnswered().isEmpty());
    rig.view->hide();
    EXPECT_EQ(rig.model->visible(), 0);
    EXPECT_TRUE(rig.model->justAnswered().isEmpty());
    rig.view->hide();
    EXPECT_EQ(rig.model->visible(), 0);
    rig.view->show();
    EXPECT_EQ(rig.model->visible(), 1);
    rig.view->close();
    EXPECT_EQ(rig.model->visible(), 0);
}
