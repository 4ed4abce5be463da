// The first-run setup over a Model served by a stand-in: the one install it starts by
// itself, its faces, where each control leads, the done screen's "完成" and the skip row,
// "複製原因", and pictures of every face in the gallery.

#include "base/WaitFor.h"
#include "bridge/WindowBridge.h"
#include "views/Blank.h"
#include "views/CardRig.h"
#include "views/Choice.h"
#include "views/Gallery.h"
#include "views/Ink.h"
#include "views/InstallButton.h"
#include "views/Label.h"
#include "views/Pill.h"
#include "views/Row.h"
#include "views/SetupView.h"
#include "views/Spin.h"
#include "views/WindowView.h"
#include "views/ViewPrint.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QJsonArray>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::test;
using F = SetupPlan::Face;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

// The page size shared by the layout in Page and the pictures in the gallery.
constexpr int kWide = 600, kHigh = 424;

// A window with the setup as its page.
struct Page {
    // Declared before view because members are built in this order and view takes the window as
    // its parent. The window also deletes the view, so Page holds a plain pointer. Each test
    // declares its Page after the model, so the page goes first.
    QWidget window;
    SetupView *view;
    explicit Page(Model &m) : view(new SetupView(m, &window)) {
        window.resize(kWide, kHigh);
        view->resize(kWide, kHigh);
        window.move(20000, 20000);
    }
    // Handles the pending events before returning, so a test can check right away what coming on
    // screen has started.
    void show() {
        window.show();
        QApplication::processEvents();
    }
    // Searches the current face on every call, because the view may replace the face when its plan
    // changes. A button kept from an earlier call may be gone by then.
    QList<QAbstractButton *> buttons() const { return view->face()->findChildren<QAbstractButton *>(); }
    // Gives the first button with exactly this text, or null. Several tests click the result
    // directly, so a changed label there crashes the test instead of failing it neatly.
    QAbstractButton *button(const QString &text) const {
        for (QAbstractButton *b : buttons())
            if (b->text() == text) return b;
        return nullptr;
    }
    // Lists the labels that would show if the view were shown; isVisibleTo does not require the
    // window itself to be on screen. Some tests rely on the order by taking the first or last
    // text.
    QStringList texts() const {
        QStringList out;
        for (Label *l : view->face()->findChildren<Label *>())
            if (l->isVisibleTo(view)) out << l->text();
        return out;
    }
};

// A rig whose service is not installed: the poll finds no agent.
struct Missing : CardRig {
    Missing() {
        standin.stop();
        look();
        EXPECT_EQ(model->link(), Model::Link::missing);
    }
};

// Cuts the fixture back to the given step. The cuts add up: step 4 keeps everything, step 3 loses
// the phones, step 2 also has no tool that answered, and step 1 loses the projects too.
QJsonObject atStep(int step) {
    QJsonObject s = CardRig::fixture();
    if (step <= 3) s[u("phones")] = QJsonArray{};
    if (step <= 2) {
        // No tool has answered: Claude failed too.
        QJsonArray ais;
        // The array hands out values, not references, so changed objects are gathered in a new
        // array that then replaces the old one. Only "ok" becomes "fail"; a tool that is missing
        // stays missing.
        for (const QJsonValue &a : s[u("ais")].toArray()) {
            QJsonObject o = a.toObject();
            if (o[u("state")] == u("ok")) o[u("state")] = u("fail");
            ais.append(o);
        }
        s[u("ais")] = ais;
    }
    if (step <= 1) s[u("projects")] = QJsonArray{};
    return s;
}

// The face's scroller: the face itself or one inside it.
QScrollArea *scroller(QWidget *face) {
    // qobject_cast accepts null and returns null, so a null face falls through to the check below
    // and yields null.
    if (auto *a = qobject_cast<QScrollArea *>(face)) return a;
    return face ? face->findChild<QScrollArea *>() : nullptr;
}

// Returns the arguments of each setup run, one line per run in order. A file that cannot be
// opened, as before the first run, gives an empty list; the empty part after a final newline is
// dropped.
QStringList setupArgs(CardRig &rig) {
    QFile f(rig.home.path(u("setup-runs")));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace

TEST(SetupView, InstallsByItselfOnceEachTimeTheListComesOnScreenWithTheServiceMissing) {
    Missing rig;
    Model &m = *rig.model;
    Page page(m);
    // Built, but not on screen: nothing is installed.
    EXPECT_FALSE(m.installing());
    page.show();
    EXPECT_TRUE(m.installing());
    // The model says it is installing at once, but the run is counted only when the setup program
    // has started, so this has to wait.
    ASSERT_TRUE(waitUntil([&] { return rig.setupRuns() == 1; }));
    EXPECT_EQ(page.view->faceKind(), F::list);
    EXPECT_TRUE(page.texts().contains(u("正在把背景服務裝好")));

    // Redraws, polls, and the list leaving and coming back while it runs start nothing more.
    rig.look();
    // Hiding and showing again is the event that could start another install; here the first is
    // still held, since releaseSetup has not been called.
    page.window.hide();
    page.show();
    rig.look();
    EXPECT_EQ(rig.setupRuns(), 1);

    // A failed install shows its card and is not retried by itself, even when shown again.
    rig.releaseSetup(1);
    // Waits for the model to take in the exit status; the problem and the face that shows it
    // depend on that.
    ASSERT_TRUE(waitUntil([&] { return !m.installing(); }));
    ASSERT_TRUE(m.installProblem());
    EXPECT_EQ(page.view->faceKind(), F::problem);
    page.window.hide();
    page.show();
    EXPECT_FALSE(m.installing());
    EXPECT_EQ(rig.setupRuns(), 1);

    // "再試一次" installs once; the list that comes back while it runs starts no second one.
    auto *retry = qobject_cast<InstallButton *>(page.button(u("再試一次")));
    ASSERT_TRUE(retry);
    retry->click();
    // Checked straight after the click: starting again clears the problem, so the list is back
    // before the second run ends.
    EXPECT_EQ(page.view->faceKind(), F::list);
    // No second release is needed: the status given earlier stays in force, so the retry runs
    // through without being held.
    ASSERT_TRUE(waitUntil([&] { return !m.installing(); }));
    EXPECT_EQ(rig.setupRuns(), 2);
    EXPECT_EQ(plain(setupArgs(rig)).size(), 2u);
    // Neither the automatic install nor the retry asks for the runtime; only the card for a
    // missing runtime adds "--node".
    for (const QString &args : setupArgs(rig)) EXPECT_FALSE(args.contains(u("--node")));
}

TEST(SetupView, StartsNoInstallWhileOneRunsOrWhenTheServiceIsThere) {
    {
        Missing rig;
        // The install begins before the page exists, so showing the page finds one under way and
        // must leave it alone. The run is released only afterwards, and the count is read once it
        // has ended.
        rig.model->install(false);
        Page page(*rig.model);
        page.show();
        rig.releaseSetup(1);
        ASSERT_TRUE(waitUntil([&] { return !rig.model->installing(); }));
        EXPECT_EQ(rig.setupRuns(), 1);
    }
    {
        // Here the service answers, so step 1 comes on screen without any install.
        CardRig rig(atStep(1));
        Page page(*rig.model);
        page.show();
        EXPECT_FALSE(rig.model->installing());
        EXPECT_EQ(rig.setupRuns(), 0);
    }
}

TEST(SetupView, EachStepsControlsLeadWhereTheySay) {
    CardRig rig(atStep(1));
    Model &m = *rig.model;
    Page page(m);
    page.show();
    ASSERT_EQ(page.view->plan().step, 1);
    // Step 1: the folder chooser, and the two recent folders of the snapshot.
    page.button(u("挑資料夾"))->click();
    EXPECT_EQ(rig.folders.requests().size(), 1u);
    // Answers the open request with no folder, as when the user cancels, so that it is not left
    // waiting.
    rig.folders.answer(std::nullopt);
    const QList<Row *> recents = page.view->face()->findChildren<Row *>();
    ASSERT_EQ(recents.size(), 2);
    EXPECT_EQ(recents[0]->title(), u("demo-app"));
    // Drops the requests recorded so far, so the comparison below sees only what the click sends.
    rig.forget();
    recents[1]->findChild<Pill *>()->click();
    // The request goes out asynchronously; settle waits for the work to end before the list is
    // read.
    ASSERT_TRUE(rig.settle());
    // Each recorded request is its name, a space and its JSON parameters. The second row must send
    // its own path, not the first row's.
    EXPECT_EQ(plain(rig.requests()), plain(QStringList{u("project/look {\"path\":\"/Users/lin/code/scratch\"}")}));
    EXPECT_TRUE(page.button(u("先跳過，之後再說")));

    // Step 2: every tool not missing is tried, as the state lists them when the button is
    // pressed: a tool installed meanwhile (nothing on the page changes) is tried too.
    rig.serve(atStep(2));
    // Closes any sheet left from step 1 before the next step is checked.
    m.setSheet(std::nullopt);
    ASSERT_EQ(page.view->plan().step, 2);
    EXPECT_EQ(plain(page.texts().last()), "到「連線」可以看每一家的原因");
    QJsonObject installed = atStep(2);
    QJsonArray ais = installed[u("ais")].toArray();
    // Walks by index because the array gives out copies: the changed object has to be written back
    // to its place.
    for (qsizetype i = 0; i < ais.size(); ++i)
        if (ais[i].toObject()[u("state")] == u("missing")) {
            QJsonObject a = ais[i].toObject();
            a[u("state")] = u("new");
            ais[i] = a;
        }
    installed[u("ais")] = ais;
    rig.serve(installed);
    rig.forget();
    page.button(u("試一次"))->click();
    // Trying is on as soon as the button is clicked, before any answer has come.
    EXPECT_TRUE(m.trying());
    ASSERT_TRUE(waitUntil([&] {
        // The attempts wait on the rig's own clock, which stands still unless moved. Each check
        // moves it 300 ms on; without this the wait would run out.
        rig.clock.advance(std::chrono::milliseconds(300));
        return !m.trying();
    }));
    QStringList tried = rig.requests();
    // The order in which the tools are asked does not matter here, so both lists are compared in
    // alphabetical order.
    tried.sort();
    EXPECT_EQ(plain(tried), plain(QStringList{u("ai/try {\"vendor\":\"aider\"}"), u("ai/try {\"vendor\":\"antigravity\"}"),
                                               u("ai/try {\"vendor\":\"claude\"}"), u("ai/try {\"vendor\":\"codex\"}"),
                                               u("ai/try {\"vendor\":\"cursor\"}"), u("ai/try {\"vendor\":\"grok\"}")}));

    // Step 3: a fresh pairing code in the pairing card.
    rig.serve(atStep(3));
    ASSERT_EQ(page.view->plan().step, 3);
    // Puts an earlier code in place first: the request below then proves that the button asks for
    // a new one and does not reuse what is there.
    m.setCode(PairCode{u("old"), 1});
    rig.forget();
    page.button(u("顯示配對碼"))->click();
    // The sheet opens with the click itself, before the answer to the pairing request has arrived.
    EXPECT_EQ(m.sheet(), Sheet::pair());
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(plain(rig.requests()), plain(QStringList{u("phone/pair {}")}));
}

TEST(SetupView, DoneScreenFinishesInOrderAndSkipOnlyEndsSetup) {
    for (const bool tells : {true, false}) {
        SCOPED_TRACE(tells ? "tells" : "quiet");
        CardRig rig(atStep(4));
        Model &m = *rig.model;
        // Set before the signals are connected, so this change does not end up in the recorded
        // events.
        m.setSetupDone(false);
        m.setTells(tells);
        Page page(m);
        page.show();
        ASSERT_EQ(page.view->faceKind(), F::done);
        QStringList events;
        QObject::connect(&m, &Model::setupDoneChanged, [&] { events << u("setupDone"); });
        int inFlight = m.tasksInFlight();
        QObject::connect(&m, &Model::tasksInFlightChanged, [&] {
            // Records only a rise in the count, which marks a task starting. A change from 1 to 0
            // just updates the remembered number, so one task gives one "apply".
            if (m.tasksInFlight() > inFlight) events << u("apply");
            inFlight = m.tasksInFlight();
        });
        m.setOnAsk([&] { events << u("ask"); });
        // Removes what was logged while the rig was being set up; the first line found later then
        // belongs to the click on "完成".
        QFile::remove(rig.home.path(u("launchctl.log")));
        page.button(u("完成"))->click();
        EXPECT_TRUE(m.setupDone());
        // Setup is marked done first, then the login setting is applied, and the question about
        // notifications comes last, and only when they are switched on.
        EXPECT_EQ(plain(events), plain(tells ? QStringList{u("setupDone"), u("apply"), u("ask")}
                                             : QStringList{u("setupDone"), u("apply")}));
        // The unchanged value is applied to the agent again.
        ASSERT_TRUE(rig.settle());
        QFile log(rig.home.path(u("launchctl.log")));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_TRUE(log.readAll().startsWith("enable gui/"));
    }

    // The skip row: setup ends, nothing is applied or asked.
    CardRig rig(atStep(2));
    Model &m = *rig.model;
    m.setSetupDone(false);
    // Notifications are on, the case in which "完成" would ask; so the question staying away is due
    // to the skip row.
    m.setTells(true);
    Page page(m);
    page.show();
    bool asked = false;
    m.setOnAsk([&] { asked = true; });
    QFile::remove(rig.home.path(u("launchctl.log")));
    // Taken just before the click, so that a task started by it would show as a higher count.
    const int tasks = m.tasksInFlight();
    page.button(u("先跳過，之後再說"))->click();
    EXPECT_TRUE(m.setupDone());
    EXPECT_EQ(m.tasksInFlight(), tasks);
    EXPECT_FALSE(asked);
    EXPECT_FALSE(QFile::exists(rig.home.path(u("launchctl.log"))));
    // Skipping leaves both switches of the done screen as they were.
    EXPECT_TRUE(m.startsWithMac());
    EXPECT_TRUE(m.tells());
}

TEST(SetupView, DoneScreenSwitches) {
    CardRig rig(atStep(4));
    Model &m = *rig.model;
    m.setSetupDone(false);
    Page page(m);
    page.show();
    bool asked = false;
    m.setOnAsk([&] { asked = true; });
    const QList<Choice *> switches = page.view->face()->findChildren<Choice *>();
    ASSERT_EQ(switches.size(), 2);
    EXPECT_EQ(plain(switches[0]->title() + u(" / ") + switches[0]->sub()), "登入 Mac 時自動打開 / 重開機後手機還連得到");
    EXPECT_EQ(plain(switches[1]->title() + u(" / ") + switches[1]->sub()), "缺一步時通知我 / 平常不會吵你");
    switches[1]->click();
    EXPECT_FALSE(m.tells());
    // Found afresh instead of through the list above, since a change in the model may have rebuilt
    // the face and deleted the old switches.
    page.view->face()->findChildren<Choice *>()[1]->click();
    EXPECT_TRUE(m.tells());
    EXPECT_FALSE(asked);  // only "完成" asks
    page.view->face()->findChildren<Choice *>()[0]->click();
    EXPECT_FALSE(m.startsWithMac());
    // Turning the switches changes the settings at once but does not end setup.
    EXPECT_FALSE(m.setupDone());
}

TEST(SetupView, ProblemCards) {
    // The runtime missing: an install with it.
    {
        Missing rig;
        Model &m = *rig.model;
        Page page(m);
        page.show();
        // Exit status 3 brings the card for the missing runtime; status 1, used further down,
        // brings the general failure card.
        rig.releaseSetup(3);
        ASSERT_TRUE(waitUntil([&] { return page.view->faceKind() == F::problem; }));
        EXPECT_EQ(plain(page.texts().first()), "還差一個元件");
        QAbstractButton *install = page.button(u("幫我裝好"));
        ASSERT_TRUE(install);
        install->click();
        EXPECT_TRUE(m.installing());
        // The list is back while it runs (the problem is cleared at once).
        EXPECT_EQ(page.view->faceKind(), F::list);
        // The held status is still 3, so the second run fails the same way and the card returns.
        // That is enough here: the test is about the arguments of the run.
        ASSERT_TRUE(waitUntil([&] { return page.view->faceKind() == F::problem; }));
        const QStringList args = setupArgs(rig);
        ASSERT_EQ(args.size(), 2);
        EXPECT_FALSE(args[0].contains(u("--node")));
        // The first run was the automatic one, the second came from the button, and only the
        // second carries "--node".
        EXPECT_TRUE(args[1].endsWith(u("--app --node")));
    }
    // A failure: the reason goes to the user's clipboard, exactly, never onto the card; the
    // phone's desktop keeps its pasteboard.
    {
        Missing rig;
        Model &m = *rig.model;
        Page page(m);
        page.show();
        rig.releaseSetup(1);
        ASSERT_TRUE(waitUntil([&] { return page.view->faceKind() == F::problem; }));
        // Read from the model before the click, to compare with the clipboard afterwards.
        const QString reason = m.installProblem()->text();
        ASSERT_FALSE(reason.isEmpty());
        // The card's whole text is these two labels, which shows that the reason is not among
        // them.
        EXPECT_EQ(plain(page.texts()), plain(QStringList{u("背景服務沒有裝起來"), u("再試一次通常就好。還是不行的話，把原因貼給 AI 看。")}));
        // Fills the phone desktop's pasteboard with one item in two formats. If copying went to
        // that pasteboard, the "old" text would be replaced.
        rig.desktop.simPasteboard().otherAppWrites(
            u("Notes"), {PasteboardItem{{u(pasteboardtype::plainText), QByteArray("old")}, {u(pasteboardtype::png), "x"}}});
        QAbstractButton *copy = page.button(u("複製原因"));
        ASSERT_TRUE(copy);
        EXPECT_FALSE(static_cast<Pill *>(copy)->isMain());
        copy->click();
        EXPECT_EQ(plain(rig.desktop.simPasteboard().plainText()), "old");
        EXPECT_EQ(rig.desktop.simPasteboard().items().size(), 1u);
        EXPECT_EQ(plain(rig.clipboard.text()), plain(reason));
        EXPECT_EQ(plain(m.toast()), "已複製");
    }
}

TEST(SetupView, AMinuteTickChangesItsWordsInPlace) {
    // At step 1 with a folder used three minutes ago, scrolled down, the keyboard on the
    // folder's "加入".
    QJsonObject s = atStep(1);
    QJsonArray recents = s[u("recents")].toArray();
    QJsonObject first = recents[0].toObject();
    // Three minutes are 180,000 ms before the rig's present time, so the row starts at "3 分鐘前";
    // the 60 seconds added below make it four. The base value has to agree with the rig's clock.
    first[u("at")] = double(1718006400000 - 3 * 60'000);
    recents[0] = first;
    s[u("recents")] = recents;
    CardRig rig(s);
    Page page(*rig.model);
    page.show();
    // Qt reports a focus widget only inside the active window, so without this the focus checks
    // could not hold.
    QApplication::setActiveWindow(&page.window);
    QWidget *face = page.view->face();
    QScrollArea *area = scroller(face);
    ASSERT_TRUE(area);
    QScrollBar *bar = area->verticalScrollBar();
    // With nothing to scroll the offset would stay 0 whatever happened, and the later check would
    // prove nothing.
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    const int offset = bar->value();
    // A QPointer turns null when its object is deleted, so checking it again after the tick shows
    // that the very same row survived and only its words changed.
    QPointer<Row> row = face->findChildren<Row *>().value(0);
    ASSERT_TRUE(row);
    EXPECT_EQ(plain(row->sub()), "3 分鐘前用 Claude 開過 · 下載項目");
    QPointer<Pill> add = row->findChild<Pill *>();
    ASSERT_TRUE(add);
    add->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), add.data());

    rig.clock.advance(std::chrono::seconds(60));
    // Moving the clock alone does not redraw; the model has to look again for the page to take in
    // the new time.
    rig.look();
    EXPECT_EQ(page.view->face(), face);
    ASSERT_TRUE(row);
    EXPECT_EQ(plain(row->sub()), "4 分鐘前用 Claude 開過 · 下載項目");
    EXPECT_EQ(bar->value(), offset);
    EXPECT_EQ(QApplication::focusWidget(), add.data());

    // A new frame (the first project added: step 2, no recents) keeps the keyboard where
    // it was when the same button is still there.
    QPointer<QAbstractButton> skip = page.button(u("先跳過，之後再說"));
    ASSERT_TRUE(skip);
    skip->setFocus(Qt::TabFocusReason);
    rig.serve(atStep(2));
    // Moving on to step 2 builds a new face, unlike the tick, so the button that had the focus is
    // replaced by another with the same text.
    EXPECT_NE(page.view->face(), face);
    ASSERT_TRUE(page.button(u("先跳過，之後再說")));
    // Looks the button up in the new face: the focus is carried over by what the button says, not
    // by the old object.
    EXPECT_EQ(QApplication::focusWidget(), page.button(u("先跳過，之後再說")));
}

TEST(SetupView, TheSkipRowStaysInTheWindowAndAListThatDoesNotFitShowsItScrolls) {
    // Step 1 with two recent folders, in the window at its own size.
    CardRig rig(atStep(1));
    rig.model->setSetupDone(false);
    WindowView &window = rig.window();
    window.resize(WindowView::windowWidth, WindowView::windowHeight);
    rig.layOut();
    auto *view = window.findChild<SetupView *>();
    ASSERT_TRUE(view);
    ASSERT_EQ(view->plan().recents.size(), 2u);
    QAbstractButton *skip = nullptr;
    for (QAbstractButton *b : view->face()->findChildren<QAbstractButton *>())
        if (b->text() == u("先跳過，之後再說")) skip = b;
    ASSERT_TRUE(skip);
    // Brings the button into window coordinates; its own geometry is relative to its parent and
    // cannot be compared with the window.
    const QRect onWindow(skip->mapTo(&window, QPoint()), skip->size());
    EXPECT_TRUE(window.rect().contains(onWindow)) << onWindow.bottom() << " in " << window.height();
    // bottom() is the last pixel row inside the rectangle. In a window 100 high the limit is 82,
    // which leaves rows 83 to 99, 17 in all, below the button.
    EXPECT_LE(onWindow.bottom(), window.height() - 18);
    // The visible region is clipped by the parents, so it equals the full rectangle only when no
    // part of the button is scrolled or cut away.
    EXPECT_EQ(skip->visibleRegion().boundingRect(), skip->rect());
    // Whatever is cut off below shows a scroll indicator.
    QScrollArea *area = scroller(view->face());
    ASSERT_TRUE(area);
    QScrollBar *bar = area->verticalScrollBar();
    // Checks both ways: a list that overflows must show its bar, and one that fits must not.
    EXPECT_EQ(bar->maximum() > 0, bar->isVisible());
    Board board(u("setup-in-the-window"), Ink::win());
    board.add(u("step 1 with two recent folders"), shoot(window, Ink::win(), WindowView::windowWidth, WindowView::windowHeight));
    if (bar->maximum() > 0) {
        bar->setValue(bar->maximum());
        board.add(u("scrolled to its end"), shoot(window, Ink::win(), WindowView::windowWidth, WindowView::windowHeight));
    }
}

TEST(SetupView, InstallButtonFollowsTheInstallation) {
    // No page is built here, so nothing installs by itself and the runs counted below come from
    // this button alone.
    Missing rig;
    Model &m = *rig.model;
    InstallButton button(m, u("更新"));
    EXPECT_EQ(button.text(), u("更新"));
    EXPECT_TRUE(button.isMain());
    EXPECT_TRUE(button.isLarge());
    EXPECT_TRUE(button.isEnabled());
    EXPECT_FALSE(button.leading());
    Board board(u("install-button"), Ink::win(), 2);
    board.add(u("idle"), shoot(button, Ink::win()));
    button.click();
    EXPECT_TRUE(m.installing());
    EXPECT_EQ(button.text(), u("正在裝…"));
    EXPECT_FALSE(button.isEnabled());
    // A spinner drawn for the light ground of a primary pill.
    ASSERT_TRUE(qobject_cast<Spin *>(button.leading()));
    board.add(u("installing"), shoot(button, Ink::win()));
    // Disabled, a second click installs nothing more.
    button.click();
    rig.releaseSetup(0);
    ASSERT_TRUE(waitUntil([&] { return !m.installing(); }));
    // One run after two clicks: click() on a disabled button does nothing.
    EXPECT_EQ(rig.setupRuns(), 1);
    // The button returns to the title it was given, whatever it showed during the install.
    EXPECT_EQ(button.text(), u("更新"));
    EXPECT_TRUE(button.isEnabled());
    EXPECT_FALSE(button.leading());
}

TEST(SetupView, GalleryOfEveryFace) {
    Board board(u("setup"), Ink::win(), 3);
    // Shows the page before taking the picture, because being shown can change the face, as when
    // it starts an install.
    const auto shot = [&](const QString &caption, Page &page) {
        page.show();
        board.add(caption, shoot(page.window, Ink::win(), kWide, kHigh));
    };
    {
        ModelRig quiet;
        ModelPlatform p;
        // The model is given a pointer to this clock, so quiet is declared first and outlives it.
        p.clock = &quiet.clock;
        Model m(Service(u("net.kelpdrum.test"), quiet.dataDir, quiet.settings()), nullptr, p);
        Page page(m);
        shot(u("no service client, still looking"), page);
        // Shuts the bridge down while the model and the page still exist; both are destroyed at
        // the end of this block.
        m.windowBridge().shutdown();
    }
    for (const int status : {3, 1}) {
        Missing rig;
        Page page(*rig.model);
        if (status == 3) shot(u("installing the service"), page);
        // For status 1 this is the first showing, and it starts the install that the next line
        // releases. For status 3 the page is already up and nothing more starts.
        page.show();
        rig.releaseSetup(status);
        ASSERT_TRUE(waitUntil([&] { return page.view->faceKind() == F::problem; }));
        shot(status == 3 ? u("the runtime missing") : u("the install failed"), page);
    }
    for (int step = 1; step <= 4; ++step) {
        CardRig rig(atStep(step));
        Page page(*rig.model);
        shot(step == 4 ? u("done") : u("step ") + QString::number(step), page);
        if (step == 2) {
            page.button(u("試一次"))->click();
            shot(u("step 2, trying"), page);
            ASSERT_TRUE(waitUntil([&] {
                // As in the step test, the attempts end only when the rig's clock moves. No tool
                // is "ok" in this state, so the last picture shows the step after all have failed.
                rig.clock.advance(std::chrono::milliseconds(300));
                return !rig.model->trying();
            }));
            shot(u("step 2, tried in vain"), page);
        }
    }
}
