// The projects page over a served Model: its three states and list layouts in the
// gallery, where its buttons lead, and folder drops with their hover.

#include "base/WaitFor.h"
#include "views/Blank.h"
#include "views/DashedFrame.h"
#include "views/Gallery.h"
#include "views/Group_.h"
#include "views/Ink.h"
#include "views/PageRig.h"
#include "views/PageShots.h"
#include "views/Pill.h"
#include "views/ProjectsPage.h"
#include "views/Row.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QMimeData>

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::test;
using State = ProjectsRows::State;

namespace {

// The literals are UTF-8, so the Chinese texts become QStrings that can be compared directly with
// what the page shows.
QString u(const char *s) { return QString::fromUtf8(s); }

// The edit runs last, so it can overrule any default set here: a project is writable unless its
// edit sets write to false. An edit left out is an empty std::function, which tests false and is
// skipped.
DeskState::Project project(const char *name, const char *place, std::function<void(DeskState::Project &)> edit = {}) {
    DeskState::Project p;
    p.path = u("/Users/lin/code/") + u(name);
    p.name = u(name);
    p.place = u(place);
    p.write = true;
    if (edit) edit(p);
    return p;
}

// The time is in milliseconds since the epoch, held as a double, so a case can subtract a plain
// number of milliseconds from its own "now".
DeskState::Recent recent(const char *name, const char *place, double at, Vendor with = Vendor::claude()) {
    DeskState::Recent r;
    r.path = u("/Users/lin/Downloads/") + u(name);
    r.name = u(name);
    r.place = u(place);
    r.with = std::move(with);
    r.at = at;
    return r;
}

// Visibility is judged relative to the root, so a pill counts even if the page's window is not on
// screen, while one hidden inside the page is passed over. The first match wins, and the result is
// null when there is none.
Pill *pill(QWidget &root, const QString &text) {
    for (Pill *p : root.findChildren<Pill *>())
        if (p->text() == text && p->isVisibleTo(&root)) return p;
    return nullptr;
}

}  // namespace

TEST(ProjectsPage, EveryStateFitsThePage) {
    Board board(u("projects-page"), Ink::win(), 2);
    // This is 08:00 UTC on 10 June 2024, or 16:00 in Taipei. The ages in the expected texts hold
    // only while the page reads its clock at the same instant, so this number and the rig's time
    // have to move together.
    const double now = 1718006400000;
    const auto blocked = [](DeskState::Project &p) { p.blocked = true; };
    // The edit shapes the state before it is served. The texts are compared as one ordered list,
    // so a missing, additional or moved text fails the case, and a label that appears twice, such
    // as "[加入]", has to be listed twice.
    struct Case {
        const char *name;
        std::function<void(DeskState &)> edit;
        State state;
        QStringList texts;
    };
    const Case cases[] = {
        {"empty", [](DeskState &) {}, State::empty,
         {u("把第一個資料夾拖進來"), u("加了之後，手機上的 AI 才有地方做事。"), u("[從 Finder 挑]")}},
        {"two blocked: the first named",
         [&](DeskState &s) {
             // A project that is fine comes first, so this shows two rules: one blocked project
             // takes over the whole page wherever it stands, and the first blocked one in list
             // order is named, here 研究筆記 and not kelp-pay.
             s.projects = {project("kelp-web", "code"), project("研究筆記", "文件", blocked), project("kelp-pay", "桌面", blocked)};
         },
         State::blocked,
         {u("macOS 沒有讓我們看「文件」"), u("「研究筆記」放在那裡。打開系統設定，把 tavelo 或 node 旁邊的開關打開，回來就好了。"),
          u("[打開系統設定]"), u("[先不用這個專案]")}},
        {"recent folders only",
         [&](DeskState &s) {
             // With no project the caption invites a start instead of saying "not added yet".
             // 180,000 ms is three minutes and gives "3 分鐘前"; 10,000 ms is ten seconds and still
             // reads "剛剛".
             s.recents = {recent("旅行計畫", "下載項目", now - 180'000), recent("kelp-app", "桌面", now - 10'000, Vendor::codex())};
         },
         State::list,
         {u("最近用過的，挑一個開始"), u("旅行計畫"), u("3 分鐘前用 Claude 開過 · 下載項目"), u("[加入]"), u("kelp-app"),
          u("剛剛用 Codex 開過 · 桌面"), u("[加入]"), u("把資料夾拖進來"), u("或從 Finder 挑一個")}},
        {"projects and recent folders",
         [&](DeskState &s) {
             // The three projects cover one row form each: writable with two tools at work, read
             // only with a name too long for its line, and lost, where the warning replaces the
             // place and the tools.
             s.projects = {project("kelp-web", "code",
                                   [](DeskState::Project &p) {
                                       p.github = u("kelpdrum/kelp-web");
                                       p.doing = {Vendor::claude(), Vendor::codex()};
                                   }),
                           project("一個名字非常非常長的專案資料夾，長到一行放不下", "文件",
                                   [](DeskState::Project &p) {
                                       p.write = false;
                                       // A tool outside the known vendors is shown by the name it
                                       // was given, so "aider" appears unchanged in the expected
                                       // text.
                                       p.doing = {Vendor::other(u("aider"))};
                                   }),
                           project("舊網站", "桌面", [](DeskState::Project &p) { p.lost = true; })};
             // Three hours before 16:00 Taipei time is 13:00 on the same day, which is past the
             // range told in minutes and so reads "今天 13:00".
             s.recents = {recent("相簿整理", "下載項目", now - 3 * 3600'000.0)};
         },
         State::list,
         {u("kelp-web"), u("code · Claude、Codex 正在做事"), u("可以改"), u("一個名字非常非常長的專案資料夾，長到一行放不下"),
          u("文件 · aider 正在做事"), u("只能看"), u("舊網站"), u("找不到這個資料夾"), u("[重新指定]"), u("最近用過，還沒加"),
          u("相簿整理"), u("今天 13:00 用 Claude 開過 · 下載項目"), u("[加入]"), u("把資料夾拖進來"), u("或從 Finder 挑一個")}},
    };
    // Clock times read in one zone wherever the test runs.
    const QByteArray zone = qgetenv("TZ");
    // The zone has to be set before the page is built, since the expected "13:00" is right only in
    // Taipei time.
    qputenv("TZ", "Asia/Taipei");
    // This makes the C library take up the new TZ value.
    tzset();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own rig and model, so no sheet, toast or state carries over from the
        // case before.
        PageRig rig;
        DeskState s = PageRig::state();
        c.edit(s);
        rig.serve(s);
        // The model already holds the state when the page is built, so these cases check the first
        // layout; a change under a living page is checked in the next test.
        ProjectsPage page(*rig.model);
        EXPECT_EQ(page.state(), c.state);
        board.add(u(c.name), shoot(page, Ink::win(), kPageWidth, kPageHeight));
        EXPECT_EQ(textsOf(*page.body()), c.texts);
        EXPECT_EQ(misfits(page), QStringList());
    }
    qputenv("TZ", zone);
    tzset();
}

// One page and one state serve the whole test. Each click is judged by what it leaves behind: the
// model's sheet, the desktop's recorded calls or the folder chooser's requests.
TEST(ProjectsPage, ButtonsLeadWhereTheRowsSay) {
    PageRig rig;
    DeskState s = PageRig::state();
    // Both are blocked, so the removal sheet must carry the path of the first, which is the
    // project the page names.
    s.projects = {project("a", "code", [](DeskState::Project &p) { p.blocked = true; }),
                  project("b", "code", [](DeskState::Project &p) { p.blocked = true; })};
    rig.serve(s);
    ProjectsPage page(*rig.model);
    shoot(page, Ink::win(), kPageWidth, kPageHeight);
    ASSERT_TRUE(pill(page, u("先不用這個專案")));
    pill(page, u("先不用這個專案"))->click();
    // The button only brings up the removal sheet for this path; the test expects no more of the
    // click than that.
    EXPECT_EQ(rig.model->sheet(), Sheet::removeProject(s.projects[0].path));
    pill(page, u("打開系統設定"))->click();
    // An assertion, because back() on an empty list would be undefined behaviour.
    ASSERT_FALSE(rig.desktop.world().workspaceCalls.empty());
    EXPECT_EQ(rig.desktop.world().workspaceCalls.back().target,
              u("x-apple.systempreferences:com.apple.preference.security?Privacy_FilesAndFolders"));

    // Unblocked, the list comes back at once: a project opens its card, a lost one its
    // button, and a click on a lost row itself does nothing.
    s.projects[0].blocked = false;
    // Both have to be unblocked: one left blocked would keep the page in its blocked state and no
    // rows would be there to test.
    s.projects[1].blocked = false;
    s.projects[1].lost = true;
    rig.serve(s);
    ASSERT_EQ(page.state(), State::list);
    shoot(page, Ink::win(), kPageWidth, kPageHeight);
    // The removal sheet from the earlier click is still set. Clearing it makes sure that the sheet
    // checked below comes from the row.
    rig.model->setSheet(std::nullopt);
    QList<Row *> rows = page.body()->findChildren<Row *>();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[0]->isButton());
    rows[0]->activate();
    EXPECT_EQ(rig.model->sheet(), Sheet::project(s.projects[0].path));
    EXPECT_FALSE(rows[1]->isButton());
    pill(page, u("重新指定"))->click();
    EXPECT_EQ(rig.model->sheet(), Sheet::moved(s.projects[1].path));

    // The add button and the empty state's button both choose a folder.
    QAbstractButton *add = nullptr;
    // The add button is found by its text among the abstract buttons, since the pill helper looks
    // only at Pill widgets.
    for (QAbstractButton *b : page.body()->findChildren<QAbstractButton *>())
        if (b->text() == u("把資料夾拖進來")) add = b;
    ASSERT_TRUE(add);
    // Reached with the keyboard, it shows a mint ring; otherwise its outline stays faint.
    const QRectF box(add->mapTo(&page, QPoint()), add->size());
    EXPECT_EQ(shoot(page, Ink::win(), kPageWidth, kPageHeight).count(like(Ink::mint(), 40), box), 0);
    // Qt gives a widget the keyboard focus only in the active window, so the page is activated
    // first. The Tab reason then makes it focus by keyboard, the kind that shows the ring.
    page.activateWindow();
    add->setFocus(Qt::TabFocusReason);
    EXPECT_GT(shoot(page, Ink::win(), kPageWidth, kPageHeight).count(like(Ink::mint(), 40), box), 100);
    // The chooser's answer must be waiting before the click that asks for it. This one is "no
    // folder", so the test ends at the request and nothing is added.
    rig.folders.queue(std::nullopt);
    add->click();
    // The request is counted only after the rig has settled, so work started by the click has run
    // by then.
    ASSERT_TRUE(rig.settle());
    ASSERT_EQ(rig.folders.requests().size(), 1u);
    EXPECT_EQ(rig.folders.requests()[0].prompt, u("挑這個"));
}

TEST(ProjectsPage, DropsAFolderOrTellsThatFilesWillNotDo) {
    PageRig rig;
    DeskState s = PageRig::state();
    // A recent folder without any project puts the page in its list state, which has a single
    // dashed frame to light.
    s.recents = {recent("r", "下載項目", 1718006400000)};
    rig.serve(s);
    ProjectsPage page(*rig.model);
    // Taken before any drag, this shot is the baseline that shows no mint in the frame.
    const Shot before = shoot(page, Ink::win(), kPageWidth, kPageHeight);

    const QString folder = rig.home.path(u("code/kelp 網站"));
    QDir().mkpath(folder);
    const QString file = rig.home.path(u("code/notes.txt"));
    QFile(file).open(QIODevice::WriteOnly);
    // The caller owns the returned data. A drag event keeps only a pointer to it, so each set is
    // held in a unique_ptr that outlives the events built on it.
    const auto mime = [](QList<QUrl> urls) {
        auto *m = new QMimeData;
        m->setUrls(urls);
        return m;
    };

    // Hover lights every dashed frame mint; leaving puts them back.
    std::unique_ptr<QMimeData> files(mime({QUrl::fromLocalFile(file), QUrl::fromLocalFile(file)}));
    QDragEnterEvent enter(QPoint(300, 200), Qt::CopyAction, files.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&page, &enter);
    // A drag of files alone is accepted while it hovers. The refusal comes only at the drop, where
    // the toast can tell the reason.
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(page.over());
    ASSERT_EQ(page.frames().size(), 1);
    for (DashedFrame *f : page.frames()) EXPECT_EQ(f->strokeColour(), Ink::mint());
    const Shot lit = shoot(page, Ink::win(), kPageWidth, kPageHeight);
    Board board(u("projects-drop"), Ink::win(), 2);
    board.add(u("no drag"), before);
    board.add(u("a drag over the page"), lit);
    // The frame's place in page coordinates limits the count to its own area, so mint elsewhere on
    // the page cannot decide the result.
    const QRect frame(page.frames()[0]->mapTo(&page, QPoint()), page.frames()[0]->size());
    EXPECT_GT(lit.count(like(Ink::mint(), 40), QRectF(frame)), 100);
    EXPECT_EQ(before.count(like(Ink::mint(), 40), QRectF(frame)), 0);
    QDragLeaveEvent leave;
    QApplication::sendEvent(&page, &leave);
    EXPECT_FALSE(page.over());
    // White at 0.2 is the frame's resting stroke, so this proves the colour went back and not just
    // the flag.
    EXPECT_EQ(page.frames()[0]->strokeColour(), Ink::white(0.2));

    // Files only: refused with the toast, nothing asked of the service.
    QApplication::sendEvent(&page, &enter);
    QDropEvent dropFiles(QPointF(300, 200), Qt::CopyAction, files.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&page, &dropFiles);
    EXPECT_FALSE(dropFiles.isAccepted());
    // A refused drop ends the hover too; otherwise the frames would stay lit after the drag is
    // over.
    EXPECT_FALSE(page.over());
    EXPECT_EQ(rig.model->toast(), u("拖一個資料夾進來，檔案不行"));
    EXPECT_TRUE(rig.sentPaths().empty());

    // Two files, then a folder: the folder is considered, and the service asked to look.
    std::unique_ptr<QMimeData> mixed(
        mime({QUrl::fromLocalFile(file), QUrl::fromLocalFile(file), QUrl::fromLocalFile(folder + u("/"))}));
    // The folder's URL ends in a slash here, as a dropped folder's may, and it comes third, so the
    // page has to look past the two files.
    QDragEnterEvent enterMixed(QPoint(300, 200), Qt::CopyAction, mixed.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&page, &enterMixed);
    QDropEvent dropMixed(QPointF(300, 200), Qt::CopyAction, mixed.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&page, &dropMixed);
    EXPECT_TRUE(dropMixed.isAccepted());
    ASSERT_TRUE(rig.settle());
    // Compared as a whole list: exactly one request goes out, and the two files cause none of
    // their own.
    EXPECT_EQ(rig.sentPaths(), std::vector<QString>{u("project/look")});
    // Stays false unless a look request is found whose body names the folder. The expected path
    // has no trailing slash, and its space and Chinese characters must come through both the URL
    // and the JSON unchanged.
    bool sentPath = false;
    for (const QJsonObject &r : rig.standin.requests())
        if (r.value(u("path")).toString() == u("/desk/project/look"))
            sentPath = r.value(u("body")).toObject().value(u("path")).toString() == folder;
    EXPECT_TRUE(sentPath);
}
