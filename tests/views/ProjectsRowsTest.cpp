// What the projects page decides from a snapshot: its state, the blocked folder's texts and
// buttons, the project and recent-folder rows, and which dropped item is the folder.

#include "testkit/TempHome.h"
#include "views/ProjectsRows.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::ProjectsRows;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

// Everything but the name and the blocked flag is fixed or left at its default, so a test sets
// write, lost, github or doing itself when it depends on them.
DeskState::Project project(const char *name, bool blocked = false) {
    DeskState::Project p;
    p.path = u("/Users/lin/") + u(name);
    p.name = u(name);
    p.place = u("桌面");
    p.blocked = blocked;
    return p;
}

// The time is left unset; the tests that read it fill it in.
DeskState::Recent recent(const char *name) {
    DeskState::Recent r;
    r.path = u("/Users/lin/Downloads/") + u(name);
    r.name = u(name);
    r.place = u("下載項目");
    r.with = Vendor::claude();
    return r;
}

// Noon in whatever zone the test runs in. The clock times below are built in local time too, so
// "9:41" is expected in any zone without setting one.
const QDateTime kNow(QDate(2024, 6, 10), QTime(12, 0));
// Seconds are widened to 64 bits before they become milliseconds: at(180) lies 180,000 ms, or
// three minutes, before noon.
double at(int secondsBefore) { return double(kNow.toMSecsSinceEpoch() - qint64(secondsBefore) * 1000); }
double today(int h, int m) { return double(QDateTime(kNow.date(), QTime(h, m)).toMSecsSinceEpoch()); }

}  // namespace

// The order matters where conditions overlap: a blocked project wins over fine projects and recent
// folders, and the page is empty only when both lists are.
TEST(ProjectsRows, StateInOrderBlockedThenEmptyThenList) {
    struct Case {
        const char *name;
        std::vector<DeskState::Project> projects;
        std::vector<DeskState::Recent> recents;
        State state;
        // Null stands for a case in which no project is blocked.
        const char *named;  // the blocked project the page names
    };
    const Case cases[] = {
        {"nothing at all", {}, {}, State::empty, nullptr},
        {"recent folders only", {}, {recent("r")}, State::list, nullptr},
        {"projects only", {project("a")}, {}, State::list, nullptr},
        {"one blocked among fine ones", {project("a"), project("b", true), project("c")}, {recent("r")}, State::blocked, "b"},
        {"two blocked: the first", {project("a", true), project("b", true)}, {}, State::blocked, "a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DeskState s;
        s.projects = c.projects;
        s.recents = c.recents;
        EXPECT_EQ(state(&s), c.state);
        const DeskState::Project *b = firstBlocked(s);
        // No blocked project becomes an empty string on both sides, so a project returned by
        // mistake fails with its name in the message.
        EXPECT_EQ(b ? b->name : QString(), c.named ? u(c.named) : QString());
    }
    // No snapshot at all is a state of its own, kept apart from a snapshot with empty lists.
    EXPECT_EQ(state(nullptr), State::nothing);
}

TEST(ProjectsRows, TheBlockedFolderNamesItsPlaceAndOffersToDropIt) {
    DeskState::Project p = project("kelp-web", true);
    p.place = u("文件");
    // The plan is built from the project alone: its place goes into the title, its name into the
    // text and its path into the removal action.
    const BlockedPlan b = blocked(p);
    EXPECT_EQ(b.title, u("macOS 沒有讓我們看「文件」"));
    EXPECT_EQ(b.text, u("「kelp-web」放在那裡。打開系統設定，把 tavelo 或 node 旁邊的開關打開，回來就好了。"));
    EXPECT_EQ(b.open.text, u("打開系統設定"));
    EXPECT_EQ(b.open.action,
              PageAction::open(u("x-apple.systempreferences:com.apple.preference.security?Privacy_FilesAndFolders")));
    EXPECT_EQ(b.later.text, u("先不用這個專案"));
    EXPECT_EQ(b.later.action, PageAction::show(Sheet::removeProject(p.path)));
}

// A row that can be opened carries an action and a chevron and no button, while a lost one is the
// other way round. The three projects below go through both forms.
TEST(ProjectsRows, ProjectRows) {
    DeskState::Project fine = project("kelp-web");
    fine.write = true;
    fine.github = u("kelpdrum/kelp-web");
    fine.doing = {Vendor::claude(), Vendor::codex()};
    // Qualified to mean the function that plans a row, not the helper above that builds a project
    // under the same name.
    RowPlan row = ProjectsRows::project(fine);
    EXPECT_EQ(row.sub, u("桌面 · Claude、Codex 正在做事"));
    EXPECT_EQ(row.mark, Tile::Mark::symbol(u("folder")));
    EXPECT_TRUE(row.tint);
    EXPECT_EQ(row.action, PageAction::show(Sheet::project(fine.path)));
    EXPECT_TRUE(row.githubMark);
    EXPECT_EQ(row.status, (RowPlan::StatusPart{u("可以改"), Status::Tone::good, 66}));
    EXPECT_TRUE(row.chevron);
    EXPECT_FALSE(row.button);

    // Read only, no repository, nobody working, and a tool the hub does not know by name.
    DeskState::Project quiet = project("notes");
    // With nobody working the line is the place alone, without the " · " that would otherwise join
    // the two parts.
    EXPECT_EQ(ProjectsRows::project(quiet).sub, u("桌面"));
    EXPECT_EQ(ProjectsRows::project(quiet).status, (RowPlan::StatusPart{u("只能看"), Status::Tone::none, 66}));
    EXPECT_FALSE(ProjectsRows::project(quiet).githubMark);
    // The tools keep their given order and are joined by "、". Antigravity is shown as Gemini,
    // while aider keeps the name it came with.
    quiet.doing = {Vendor::other(u("aider")), Vendor::antigravity(), Vendor::grok()};
    EXPECT_EQ(ProjectsRows::project(quiet).sub, u("桌面 · aider、Gemini、Grok 正在做事"));

    // Lost: not clickable, one button to point it at its new place.
    DeskState::Project lost = project("old");
    lost.lost = true;
    // Write access and a repository are set on purpose: being lost outranks them, so the row below
    // has neither status nor GitHub mark.
    lost.write = true;
    lost.github = u("x/y");
    row = ProjectsRows::project(lost);
    EXPECT_EQ(row.sub, u("找不到這個資料夾"));
    EXPECT_FALSE(row.tint);
    EXPECT_FALSE(row.action);
    EXPECT_EQ(row.button, (RowPlan::Button{u("重新指定"), false, PageAction::show(Sheet::moved(lost.path))}));
    EXPECT_FALSE(row.status);
    EXPECT_FALSE(row.githubMark);
    EXPECT_FALSE(row.chevron);
}

// The cases step through the ways a time is told: ten seconds, three minutes, a clock time today,
// one yesterday, and a plain date. Only "9:41" and "23:05" end in a digit, and only they get a
// blank before "用".
TEST(ProjectsRows, RecentRowsPutABlankAfterAClockTimeOnly) {
    const struct {
        double at;
        const char *sub;
    } cases[] = {
        {at(10), "剛剛用 Claude 開過 · 下載項目"},
        {at(180), "3 分鐘前用 Claude 開過 · 下載項目"},
        {today(9, 41), "今天 9:41 用 Claude 開過 · 下載項目"},
        {double(QDateTime(kNow.date().addDays(-1), QTime(23, 5)).toMSecsSinceEpoch()), "昨天 23:05 用 Claude 開過 · 下載項目"},
        {double(QDateTime(QDate(2024, 3, 5), QTime(9, 0)).toMSecsSinceEpoch()), "3 月 5 日用 Claude 開過 · 下載項目"},
    };
    for (const auto &c : cases) {
        DeskState::Recent r = recent("kelp");
        r.at = c.at;
        EXPECT_EQ(recentSub(r, kNow), u(c.sub));
    }
    DeskState::Recent r = recent("kelp");
    r.at = at(10);
    r.with = Vendor::other(u("aider"));
    EXPECT_EQ(recentSub(r, kNow), u("剛剛用 aider 開過 · 下載項目"));

    // "加入" is the page's main action only while there is no project.
    for (bool first : {true, false}) {
        // The flag goes straight into the button's plan: true makes it the main action, false an
        // ordinary one. The row itself has no action, so only the button leads on.
        const RowPlan row = ProjectsRows::recent(r, first, kNow);
        EXPECT_EQ(row.button, (RowPlan::Button{u("加入"), first, PageAction::consider(r.path)}));
        EXPECT_FALSE(row.action);
        EXPECT_FALSE(row.tint);
    }
    // This flag runs opposite to the one above: true means that there are projects already, false
    // that the page has only recent folders.
    EXPECT_EQ(recentCaption(true), u("最近用過，還沒加"));
    EXPECT_EQ(recentCaption(false), u("最近用過的，挑一個開始"));
}

TEST(ProjectsRows, TheFirstLocalFolderOfADrop) {
    // The folders and files are really made on disk, because a path counts as a folder only if one
    // exists there.
    test::TempHome home;
    const QString dir = home.path(u("code/kelp 網站"));
    // This also makes the parent "code", which has to exist before the file below can be created
    // in it.
    QDir().mkpath(dir);
    const QString file = home.path(u("code/readme.md"));
    // Opening for writing creates an empty file; the temporary QFile closes it at the end of the
    // statement.
    QFile(file).open(QIODevice::WriteOnly);
    const QString other = home.path(u("code/other"));
    QDir().mkpath(other);
    const QUrl dirUrl = QUrl::fromLocalFile(dir);
    const QUrl fileUrl = QUrl::fromLocalFile(file);
    // Order decides between two folders, so "other" wins by coming first. A trailing slash proves
    // nothing: "gone/" has one but no folder behind it, and the web address has one but is not
    // local.
    const struct {
        const char *name;
        QList<QUrl> urls;
        std::optional<QString> folder;
    } cases[] = {
        {"two files, then a folder", {fileUrl, fileUrl, dirUrl}, dir},
        {"the first of two folders", {fileUrl, QUrl::fromLocalFile(other), dirUrl}, other},
        {"a folder's URL with its slash", {QUrl::fromLocalFile(dir + u("/"))}, dir},
        {"files only", {fileUrl, fileUrl}, std::nullopt},
        {"a folder that is gone", {QUrl::fromLocalFile(home.path(u("gone/")))}, std::nullopt},
        {"a web address", {QUrl(u("https://example.com/a/"))}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The result has no trailing slash even if the URL had one, so a folder gives the same
        // path in both spellings.
        EXPECT_EQ(folderIn(c.urls), c.folder);
    }
    EXPECT_EQ(filesRefused(), u("拖一個資料夾進來，檔案不行"));
}
