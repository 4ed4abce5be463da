// The menu-bar panel against a real Model polling a kd-standin: what it shows for each
// link and snapshot, where each of its buttons leads, and its pictures in the gallery.

#include "base/WaitFor.h"
#include "bridge/WindowBridge.h"
#include "client/AppKey.h"
#include "client/DeskAPI.h"
#include "core/Model.h"
#include "core/Say.h"
#include "core/Service.h"
#include "platform/sim/MemoryDefaults.h"
#include "platform/sim/MemoryKeyStore.h"
#include "platform/sim/MemoryReachability.h"
#include "platform/sim/RecordingFolderPicker.h"
#include "testkit/DeskStateFixture.h"
#include "testkit/ModelRig.h"
#include "views/Gallery.h"
#include "views/Ink.h"
#include "views/Label.h"
#include "views/PanelView.h"
#include "views/Pill.h"
#include "views/Row.h"
#include "views/Spin.h"
#include "views/Status.h"
#include "views/Tile.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPointer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::test;
using L = Model::Link;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

// The shared Model over a stand-in, and a panel over it that counts its open and quit calls.
struct Rig : ModelRig {
    std::unique_ptr<PanelView> panel;
    int opens = 0;
    int quits = 0;

    Rig() {
        // Set before the Model and panel are built, so that both start from this time.
        clock.setWallMs(1718006400000);  // 2024-06-10 08:00 UTC, after every time in the fixture
        make();
        // The callbacks hold this, so a Rig must stay where it was built; the counters they change
        // live beside the panel.
        panel = std::make_unique<PanelView>(*model, [this] { ++opens; }, [this] { ++quits; });
        // A hidden panel draws nothing new, so the panel is on (the offscreen) screen, far
        // from the pointer.
        panel->move(20000, 20000);
        panel->show();
    }
    // The panel works on the Model that the base holds, so it has to go before the base is torn
    // down.
    ~Rig() override { panel.reset(); }

    // The service is installed either way; loaded decides the link while nothing answers: false
    // leads to off, true to starting.
    void plist(bool loaded) {
        setPlist(true);
        setLoaded(loaded);
    }
    bool sentPath(const QString &path) const {
        return std::any_of(sent.begin(), sent.end(), [&](const auto &s) { return s.first == path; });
    }

    // Every text the panel's body shows, in order, labels and buttons alike.
    QStringList texts() const {
        QStringList out;
        // findChildren goes down the whole tree, a parent before its children, so the order is
        // that in which the body was put together. Pills are put in brackets to tell a button from
        // a label with the same words.
        for (QWidget *w : panel->middle()->findChildren<QWidget *>()) {
            if (auto *l = qobject_cast<Label *>(w)) out << l->text();
            else if (auto *b = qobject_cast<Pill *>(w)) out << u("[") + b->text() + u("]");
        }
        return out;
    }
    // These point into the body as it is now. A poll can replace the body, so fetch them again
    // after one.
    QList<Row *> rows() const { return panel->middle()->findChildren<Row *>(); }
    // The first button with exactly this text, or null when the body has none; callers assert that
    // before clicking.
    Pill *pill(const QString &text) const {
        for (Pill *p : panel->middle()->findChildren<Pill *>())
            if (p->text() == text) return p;
        return nullptr;
    }
    QAction *entry(const QString &text) const {
        for (QAction *a : panel->menu()->actions())
            if (a->text() == text) return a;
        return nullptr;
    }
};

QJsonObject fixture() { return deskStateFixture(); }

// The fixture without work, a waiting step or a phone in session, then changed by `edit`.
QJsonObject quiet(const std::function<void(QJsonObject &)> &edit = {}) {
    QJsonObject s = fixture();
    s[u("runs")] = QJsonArray{};
    s.remove(u("need"));
    // toObject gives a copy, so the changed object has to be stored back into s.
    QJsonObject mac = s[u("macWindows")].toObject();
    mac[u("activePhones")] = QJsonArray{};
    s[u("macWindows")] = mac;
    // Runs last, so an edit can put back what was just taken out, such as a waiting step. The
    // default is an empty function, which must not be called.
    if (edit) edit(s);
    return s;
}

QJsonObject need(const char *kind, const QString &id, int waiting) {
    return QJsonObject{{u("kind"), u(kind)}, {u("id"), id}, {u("waiting"), waiting}};
}

// Arrays and objects taken out of a QJsonObject are copies, so the change is stored back at each
// level: the tool into the array, the array into the snapshot. A vendor that is not listed changes
// nothing.
void setAI(QJsonObject &s, const char *vendor, const char *state) {
    QJsonArray ais = s[u("ais")].toArray();
    for (int i = 0; i < ais.size(); ++i) {
        QJsonObject a = ais[i].toObject();
        if (a[u("vendor")].toString() == u(vendor)) {
            a[u("state")] = u(state);
            ais[i] = a;
        }
    }
    s[u("ais")] = ais;
}

}  // namespace

TEST(PanelView, HeaderAndBodyForEachLink) {
    Board board(u("panel-links"), Ink::win(), 3);
    struct Case {
        const char *name;
        std::function<void(Rig &)> setUp;
        L link;
        const char *head;
        Status::Tone tone;
        // The exact contents of the body in the order of Rig::texts, so an extra label or button
        // fails the case too.
        QStringList texts;
        bool spinner;
    };
    const Case cases[] = {
        {"on, idle", [](Rig &r) { r.serve(quiet()); }, L::on, "在線", Status::Tone::good,
         {u("現在沒有人在做事\n有事從手機說")}, false},
        {"on, a waiting step", [](Rig &r) { r.serve(quiet([](QJsonObject &s) { s[u("need")] = need("github", u("gh"), 0); })); },
         L::on, "在線，缺一步", Status::Tone::look,
         {u("GitHub 登入過期了"), u("PR 先沒人顧"), u("[處理]"), u("現在沒有人在做事")}, false},
        {"another hub's service", [](Rig &r) { r.serve(quiet([](QJsonObject &s) { s[u("app")] = u("other"); })); },
         L::otherApp, "由另一個 tavelo 管理", Status::Tone::look, {u("打開 tavelo 看一下")}, false},
        {"old service",
         [](Rig &r) {
             r.serve(quiet());
             // The service answers normally first, then is switched to old; the look after that
             // lets the Model notice.
             r.standin.setKnobs(QJsonObject{{u("old"), true}});
             awaitBlocking(r.model->look());
         },
         L::old, "要更新", Status::Tone::look, {u("打開 tavelo 看一下")}, false},
        {"not installed", [](Rig &r) { awaitBlocking(r.model->look()); }, L::missing, "還沒設定好", Status::Tone::look,
         {u("打開 tavelo，三步就好")}, false},
        {"installed, not running",
         [](Rig &r) {
             // Nothing is served here, so the link rests only on the plist and on whether the
             // service is loaded. The case before it has no plist and gives missing.
             r.plist(false);
             awaitBlocking(r.model->look());
         },
         L::off, "沒有在跑", Status::Tone::none, {u("手機現在連不到這台 Mac。\n說過的話都還在。"), u("[重新啟動]")}, false},
        {"starting",
         [](Rig &r) {
             r.plist(true);
             awaitBlocking(r.model->look());
         },
         L::starting, "正在啟動", Status::Tone::none, {u("等幾秒就好")}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new Rig for each case, so no link or snapshot carries over from the one before.
        Rig rig;
        c.setUp(rig);
        // Asserted first, since the header and body checked below follow from the link.
        ASSERT_EQ(rig.model->link(), c.link);
        EXPECT_EQ(rig.panel->head()->text(), u(c.head));
        EXPECT_EQ(rig.panel->head()->tone(), c.tone);
        EXPECT_EQ(rig.texts(), c.texts);
        EXPECT_EQ(rig.panel->middle()->findChildren<Spin *>().size(), c.spinner ? 1 : 0);
        board.add(u(c.name), shoot(*rig.panel, Ink::win()));
    }
}

TEST(PanelView, ALinkStillLookingShowsTheSpinner) {
    TempHome home;
    ManualClock clock;
    ModelPlatform p;
    p.clock = &clock;
    // Built by hand and never asked to look, because Rig's cases look at the service before they
    // check. The panel reads like a starting service until the first look is done.
    Model m(Service(u("net.kelpdrum.test"), home.path(u("data/hub"))), nullptr, p);
    {
        PanelView panel(m, [] {}, [] {});
        EXPECT_EQ(panel.head()->text(), u("正在啟動"));
        EXPECT_EQ(panel.head()->tone(), Status::Tone::none);
        ASSERT_EQ(panel.middle()->findChildren<Spin *>().size(), 1);
        // Safe to index because the count was asserted just above.
        EXPECT_EQ(panel.middle()->findChildren<Spin *>()[0]->side(), 15);
        // Shape of the whole: 300 wide, header 46 tall, the open row 42 tall at the bottom.
        shoot(panel, Ink::win());
        EXPECT_EQ(panel.width(), 300);
        // The width is 6 + 288 + 6 = 300, and the row ends 6 points above the panel's lower edge.
        EXPECT_EQ(panel.openButton()->geometry(), QRect(6, panel.height() - 6 - 42, 288, 42));
        EXPECT_EQ(panel.head()->parentWidget()->geometry(), QRect(6, 6, 288, 46));
    }
    // Comes after the inner block, so the panel is gone before the bridge stops, and the Model
    // goes last.
    m.windowBridge().shutdown();
}

TEST(PanelView, TheRichSnapshot) {
    Rig rig;
    rig.serve(fixture());
    ASSERT_EQ(rig.model->link(), L::on);
    EXPECT_EQ(rig.panel->head()->text(), u("在線，缺一步"));

    // The phone banner names the phone from the snapshot (the bridge has none).
    auto *banner = rig.panel->middle()->findChild<QWidget *>(u("phoneBanner"));
    ASSERT_TRUE(banner);
    QStringList bannerTexts;
    for (Label *l : banner->findChildren<Label *>()) bannerTexts << l->text();
    EXPECT_EQ(bannerTexts, (QStringList{u("手機正在用"), u("小林的 iPhone")}));

    const QDateTime now = rig.model->now();
    const QList<Row *> rows = rig.rows();
    // One waiting step and three runs; the indexes below rely on this order.
    ASSERT_EQ(rows.size(), 4);
    // The waiting step first: Codex failed with two tasks waiting on it.
    EXPECT_EQ(rows[0]->title(), u("Codex 沒有回話"));
    EXPECT_EQ(rows[0]->sub(), u("有 2 件事停在這裡"));
    EXPECT_EQ(rows[0]->tile()->mark(), Tile::Mark::asset(u("agent.codex")));
    EXPECT_EQ(rows[0]->tile()->side(), 32);
    EXPECT_FALSE(rows[0]->tile()->tint());
    // The cast holds because these rows carry a Pill on the right. The step's button is the main
    // one, while the runs' stop buttons below are not.
    EXPECT_TRUE(static_cast<Pill *>(rows[0]->right())->isMain());
    // Then the runs in the service's order; a review says so, a run without project has only its duration.
    EXPECT_EQ(rows[1]->title(), u("Claude 在做「修好登入頁的排版」"));
    // The duration goes through Say::lasted with the Model's time, so the test does not repeat its
    // wording. From 1718003400000 to the rig's 1718006400000 are 3000 s, or 50 minutes.
    EXPECT_EQ(rows[1]->sub(), u("kelp-web · ") + Say::lasted(1718003400000, now));
    EXPECT_EQ(rows[2]->title(), u("Codex 在審「Review #214: 付款流程重構」"));
    EXPECT_EQ(rows[3]->title(), u("Gemini 在做「整理會議筆記」"));
    EXPECT_EQ(rows[3]->sub(), Say::lasted(1718006100000, now));
    // The run shown as Gemini carries the vendor antigravity, hence the name of the picture.
    EXPECT_EQ(rows[3]->tile()->mark(), Tile::Mark::asset(u("agent.antigravity")));
    for (Row *r : rows.mid(1)) {
        // The row itself does not react to a click; only the pill inside it does.
        EXPECT_FALSE(r->isButton());
        EXPECT_EQ(static_cast<Pill *>(r->right())->text(), u("停"));
        EXPECT_FALSE(static_cast<Pill *>(r->right())->isMain());
    }
    const QStringList texts = rig.texts();
    EXPECT_EQ(texts.last(), u("做事的時候，Mac 不會自己睡著"));
    EXPECT_FALSE(texts.contains(u("現在沒有人在做事")));

    Board board(u("panel"), Ink::win());
    board.add(u("phone in session, a waiting step, three runs"), shoot(*rig.panel, Ink::win()));

    // Durations follow the Model's clock: an hour later, at the next poll.
    const QString before = rows[3]->sub();
    rig.clock.advance(std::chrono::hours(1));
    awaitBlocking(rig.model->look());
    ASSERT_EQ(rig.rows().size(), 4);
    EXPECT_NE(rig.rows()[3]->sub(), before);
    // The run was 5 minutes old at the start and is 65 minutes old now.
    EXPECT_EQ(rig.rows()[3]->sub(), Say::lasted(1718006100000, rig.model->now()));
}

TEST(PanelView, WaitingStepRows) {
    Board board(u("panel-needs"), Ink::win(), 2);
    struct Case {
        const char *name;
        std::function<void(QJsonObject &)> edit;
        // Both are set or both are empty, so checking title is enough before reading sub.
        std::optional<QString> title, sub;  // none: no row
        QString button;
        Tab tab;
        // Empty means that no card may be open after the click, not that the card is left
        // unchecked.
        std::optional<Sheet> sheet;
    };
    // The same instant that Rig sets on its clock, needed here because the table is built before
    // any Rig exists; the loop checks that they agree. The Codex failure at 1718004000000 is then
    // 2400 s, or 40 minutes, old.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1718006400000);
    const Case cases[] = {
        {"login, nothing waiting",
         [](QJsonObject &s) { s[u("need")] = need("ai", u("grok"), 0); }, u("Grok 要重新登入"), u("登入後就能用"), u("處理"),
         Tab::connect, Sheet::aiLogin(Vendor::grok())},
        {"login, three waiting",
         [](QJsonObject &s) { s[u("need")] = need("ai", u("grok"), 3); }, u("Grok 要重新登入"), u("有 3 件事停在這裡"), u("處理"),
         Tab::connect, Sheet::aiLogin(Vendor::grok())},
        {"failed, nothing waiting",
         [](QJsonObject &s) { s[u("need")] = need("ai", u("codex"), 0); }, u("Codex 沒有回話"),
         Say::ago(1718004000000, now), u("看看"), Tab::connect, Sheet::aiFail(Vendor::codex())},
        {"failed, three waiting",
         [](QJsonObject &s) {
             s[u("need")] = need("ai", u("antigravity"), 3);
             // Whether the row says login or failed depends on the tool's state in ais, not on the
             // step, so the state is changed along with it.
             setAI(s, "antigravity", "fail");
         },
         u("Gemini 沒有回話"), u("有 3 件事停在這裡"), u("看看"), Tab::connect, Sheet::aiFail(Vendor::antigravity())},
        {"github", [](QJsonObject &s) { s[u("need")] = need("github", u("x"), 5); }, u("GitHub 登入過期了"), u("PR 先沒人顧"),
         u("處理"), Tab::connect, Sheet::githubOut()},
        {"blocked project", [](QJsonObject &s) { s[u("need")] = need("project", u("/Users/lin/Documents/筆記"), 0); },
         u("看不到「筆記」"), u("macOS 沒有讓我們看"), u("看看"), Tab::projects, std::nullopt},
        {"moved project", [](QJsonObject &s) { s[u("need")] = need("project", u("/Volumes/Backup/old-site"), 0); },
         u("找不到「old-site」"), u("搬家了嗎？"), u("看看"), Tab::projects, Sheet::moved(u("/Volumes/Backup/old-site"))},
        {"a kind it does not know is a project", [](QJsonObject &s) { s[u("need")] = need("disk", u("/Volumes/Backup/old-site"), 0); },
         u("找不到「old-site」"), u("搬家了嗎？"), u("看看"), Tab::projects, Sheet::moved(u("/Volumes/Backup/old-site"))},
        {"a tool not among the four", [](QJsonObject &s) { s[u("need")] = need("ai", u("aider"), 2); }, {}, {}, {}, {}, {}},
        {"a tool the snapshot does not list",
         [](QJsonObject &s) {
             s[u("need")] = need("ai", u("grok"), 2);
             // With the list empty the step names a tool that has no state to show, so no row is
             // built, even though grok is a known vendor.
             s[u("ais")] = QJsonArray{};
         },
         {}, {}, {}, {}, {}},
        {"a project path not listed", [](QJsonObject &s) { s[u("need")] = need("project", u("/nowhere"), 0); }, {}, {}, {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.serve(quiet(c.edit));
        ASSERT_EQ(rig.model->now(), now);
        // The header follows the presence of a step alone: it holds for the cases that get no row
        // as well.
        EXPECT_EQ(rig.panel->head()->text(), u("在線，缺一步"));
        // A step is not a run, so the line saying nobody is working still closes the body.
        EXPECT_EQ(rig.texts().last(), u("現在沒有人在做事"));
        board.add(u(c.name), shoot(*rig.panel, Ink::win()));
        const QList<Row *> rows = rig.rows();
        if (!c.title) {
            EXPECT_TRUE(rows.isEmpty());
            continue;
        }
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0]->title(), *c.title);
        EXPECT_EQ(rows[0]->sub(), *c.sub);
        auto *button = static_cast<Pill *>(rows[0]->right());
        EXPECT_EQ(button->text(), c.button);
        EXPECT_TRUE(button->isMain());

        // Its button: from the phones page with a card open, to the page and card it names.
        rig.model->setTab(Tab::phones);
        rig.model->setSheet(Sheet::relay());
        button->click();
        EXPECT_EQ(rig.model->tab(), c.tab);
        EXPECT_EQ(rig.model->sheet(), c.sheet);
        // One click brings up the main window once; the count starts at 0 with each Rig.
        EXPECT_EQ(rig.opens, 1);
    }
}

TEST(PanelView, ButtonsAndMenu) {
    Rig rig;
    rig.serve(fixture());
    rig.model->setTab(Tab::phones);

    // The menu is always the same six entries.
    QToolButton *more = rig.panel->more();
    EXPECT_EQ(more->accessibleName(), u("更多"));
    EXPECT_EQ(more->popupMode(), QToolButton::InstantPopup);
    QStringList entries;
    // A separator has no text of its own, so it is written as a dash to keep its place in the
    // comparison.
    for (QAction *a : rig.panel->menu()->actions()) entries << (a->isSeparator() ? u("—") : a->text());
    EXPECT_EQ(entries, (QStringList{u("重新啟動"), u("打開記錄檔"), u("啟動和通知"), u("—"), u("停止 tavelo"), u("關掉這個小圖示")}));
    EXPECT_TRUE(rig.entry(u("關掉這個小圖示"))->icon().isNull());
    EXPECT_FALSE(rig.entry(u("停止 tavelo"))->icon().isNull());

    // A run's stop asks in the main window, over the page it shows.
    ASSERT_EQ(rig.rows().size(), 4);
    // Row 0 is the waiting step, so row 2 is the second run, the Codex review, and the card must
    // name its id.
    static_cast<Pill *>(rig.rows()[2]->right())->click();
    EXPECT_EQ(rig.model->sheet(), Sheet::stop(u("run-81c2")));
    // Only the card changes; the page chosen at the start stays under it.
    EXPECT_EQ(rig.model->tab(), Tab::phones);
    EXPECT_EQ(rig.opens, 1);

    // Settings open over the page too.
    rig.entry(u("啟動和通知"))->trigger();
    EXPECT_EQ(rig.model->sheet(), Sheet::general());
    EXPECT_EQ(rig.model->tab(), Tab::phones);
    EXPECT_EQ(rig.opens, 2);

    rig.panel->openButton()->click();
    EXPECT_EQ(rig.opens, 3);
    // The open button brings up the window and leaves the card that was open.
    EXPECT_EQ(rig.model->sheet(), Sheet::general());

    // Disconnecting the phone runs the service action.
    ASSERT_TRUE(rig.pill(u("斷開")));
    rig.pill(u("斷開"))->click();
    ASSERT_TRUE(waitUntil([&] { return rig.sentPath(u("windows/disconnect")); },
                          std::chrono::seconds(30)));
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const QJsonObject &r : rig.standin.requests())
                if (r.value(u("path")).toString() == u("/desk/windows/disconnect")) return true;
            return false;
        },
        std::chrono::seconds(30)));

    // The log is not there yet: the Model says so in its toast.
    rig.entry(u("打開記錄檔"))->trigger();
    EXPECT_EQ(rig.model->toast(), u("還沒有記錄檔"));

    rig.entry(u("停止 tavelo"))->trigger();
    // Checked without a wait: stopping changes the link, and with it the header, before trigger
    // returns.
    EXPECT_EQ(rig.model->link(), L::off);
    EXPECT_EQ(rig.panel->head()->text(), u("沒有在跑"));

    // The body's own restart, then the menu's.
    ASSERT_TRUE(rig.pill(u("重新啟動")));
    rig.pill(u("重新啟動"))->click();
    EXPECT_EQ(rig.model->link(), L::starting);
    // Stopped again, so that the starting link checked below comes from the menu entry and is not
    // left over from the button in the body.
    rig.entry(u("停止 tavelo"))->trigger();
    rig.entry(u("重新啟動"))->trigger();
    EXPECT_EQ(rig.model->link(), L::starting);

    // Stopping the service is not quitting: up to here no entry has called the quit callback.
    EXPECT_EQ(rig.quits, 0);
    rig.entry(u("關掉這個小圖示"))->trigger();
    EXPECT_EQ(rig.quits, 1);
    // Still the run's stop, the settings and the open button; disconnecting, the log, stopping,
    // restarting and quitting do not bring up the window.
    EXPECT_EQ(rig.opens, 3);
}

TEST(PanelView, ComingOnScreenCountsAndPolls) {
    Rig rig;
    // Rig shows its panel when built, so it is hidden first to bring the Model's count of visible
    // views to 0.
    rig.panel->hide();
    rig.serve(quiet());
    // Counted after serve has returned, so that a larger number later comes from showing the
    // panel.
    const int polls = int(rig.standin.requests().size());
    EXPECT_EQ(rig.model->visible(), 0);
    rig.panel->show();
    EXPECT_EQ(rig.model->visible(), 1);
    // The poll runs after show has returned, hence the wait; it must come without the clock being
    // moved.
    EXPECT_TRUE(waitUntil([&] { return rig.standin.requests().size() > polls; }, std::chrono::seconds(30)));
    rig.panel->hide();
    EXPECT_EQ(rig.model->visible(), 0);
}

TEST(PanelView, NewTextsKeepTheBodyItsFocusAndHover) {
    Rig rig;
    rig.serve(fixture());
    ASSERT_EQ(rig.rows().size(), 4);
    // A QPointer turns null when its widget is destroyed, so the checks below can tell a kept body
    // from a rebuilt one without touching freed memory.
    QPointer<QWidget> body = rig.panel->middle();
    QPointer<Pill> stop = static_cast<Pill *>(rig.rows()[3]->right());
    rig.panel->activateWindow();
    stop->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), stop.data());
    // Hover is simulated on the button, since the panel lies far from the real pointer.
    hover(*stop, true);
    ASSERT_TRUE(stop->over());

    // A moment on (the Review run is half a second short of 7 minutes), every duration
    // reads as before: the same body, still under the pointer.
    rig.clock.advance(std::chrono::milliseconds(200));
    awaitBlocking(rig.model->look());
    EXPECT_EQ(rig.panel->middle(), body.data());
    ASSERT_TRUE(stop);
    EXPECT_TRUE(stop->over());

    // A minute on, the durations move in place: the same body and button, focused and
    // under the pointer, with the new duration.
    const QString before = rig.rows()[3]->sub();
    // The run is now 360.2 s old, 6 minutes where it was 5, so the text has to change while focus
    // and hover stay.
    rig.clock.advance(std::chrono::minutes(1));
    awaitBlocking(rig.model->look());
    EXPECT_EQ(rig.panel->middle(), body.data());
    ASSERT_TRUE(stop);
    EXPECT_EQ(QApplication::focusWidget(), stop.data());
    EXPECT_TRUE(stop->over());
    EXPECT_NE(rig.rows()[3]->sub(), before);
    EXPECT_EQ(rig.rows()[3]->sub(), Say::lasted(1718006100000, rig.model->now()));

    // Hidden, the panel builds nothing; shown again, it catches up.
    rig.panel->hide();
    rig.clock.advance(std::chrono::minutes(1));
    awaitBlocking(rig.model->look());
    // The Model has moved on by a minute, but the label of the hidden panel still holds the older
    // duration.
    EXPECT_NE(rig.rows()[3]->sub(), Say::lasted(1718006100000, rig.model->now()));
    rig.serve(quiet());
    // Even a snapshot without runs leaves the four old rows while the panel is hidden.
    EXPECT_EQ(rig.rows().size(), 4);
    rig.panel->show();
    // No wait here: the body is brought up to date before show returns.
    EXPECT_TRUE(rig.rows().isEmpty());

    // The same texts for a waiting step on another path still lead to the new path.
    const QJsonObject at = quiet([](QJsonObject &s) { s[u("need")] = need("project", u("/Volumes/Backup/old-site"), 0); });
    rig.serve(at);
    // Only the folder above changes, so the row reads the same, 找不到「old-site」. A panel that
    // compared texts alone and kept the old button's action would still lead to the first path.
    rig.serve(quiet([&](QJsonObject &s) {
        QJsonArray projects = s[u("projects")].toArray();
        for (int i = 0; i < projects.size(); ++i) {
            QJsonObject p = projects[i].toObject();
            if (p[u("path")].toString() == u("/Volumes/Backup/old-site")) {
                // The project in the list has to move along with the step, because a step whose
                // path is not listed gets no row.
                p[u("path")] = u("/Volumes/Other/old-site");
                projects[i] = p;
            }
        }
        s[u("projects")] = projects;
        s[u("need")] = need("project", u("/Volumes/Other/old-site"), 0);
    }));
    ASSERT_EQ(rig.rows().size(), 1);
    static_cast<Pill *>(rig.rows()[0]->right())->click();
    // The click must use the path of the latest snapshot, not the one the row was first built
    // with.
    EXPECT_EQ(rig.model->sheet(), Sheet::moved(u("/Volumes/Other/old-site")));
}

TEST(PanelView, RedrawsWhenTheSnapshotChanges) {
    Rig rig;
    // Quiet, full and quiet again, so both adding and removing rows and the banner are covered on
    // one panel that stays visible.
    rig.serve(quiet());
    EXPECT_TRUE(rig.rows().isEmpty());
    rig.serve(fixture());
    EXPECT_EQ(rig.rows().size(), 4);
    EXPECT_TRUE(rig.panel->middle()->findChild<QWidget *>(u("phoneBanner")));
    rig.serve(quiet());
    EXPECT_TRUE(rig.rows().isEmpty());
    EXPECT_FALSE(rig.panel->middle()->findChild<QWidget *>(u("phoneBanner")));
    // With the step gone the header drops its second half as well.
    EXPECT_EQ(rig.panel->head()->text(), u("在線"));
}
