/*
 * Turns snapshot values into the projects page's state, texts and rows, keeping nothing and
 * touching no widget. state() decides which of the other functions the page calls, and clicks are
 * only described, as PageActions for the page to run. folderIn() stands apart: it reads a drop and
 * asks the file system.
 */
#include "views/ProjectsRows.h"

#include "core/Say.h"
#include "views/AgoThen.h"

#include <QFileInfo>
#include <QStringList>

namespace kd::ProjectsRows {

namespace {
QString txt(const char *utf8) { return QString::fromUtf8(utf8); }
}  // namespace

const DeskState::Project *firstBlocked(const DeskState &s) {
    for (const DeskState::Project &p : s.projects)
        if (p.blocked) return &p;
    return nullptr;
}

// The order matters: one blocked project takes over the whole page, even when others are fine.
// Recent folders without any project still give a list.
State state(const DeskState *s) {
    if (!s) return State::nothing;
    if (firstBlocked(*s)) return State::blocked;
    if (s->projects.empty() && s->recents.empty()) return State::empty;
    return State::list;
}

QString filesAndFoldersPane() {
    return txt("x-apple.systempreferences:com.apple.preference.security?Privacy_FilesAndFolders");
}

BlockedPlan blocked(const DeskState::Project &p) {
    return BlockedPlan{
        txt("macOS 沒有讓我們看「") + p.place + txt("」"),
        txt("「") + p.name + txt("」放在那裡。打開系統設定，把 tavelo 或 node 旁邊的開關打開，回來就好了。"),
        {txt("打開系統設定"), true, PageAction::open(filesAndFoldersPane())},
        {txt("先不用這個專案"), false, PageAction::show(Sheet::removeProject(p.path))},
    };
}

// With place "~/a" and tools X and Y at work, this gives "~/a · X、Y 正在做事"; with none, just "~/a".
QString projectSub(const DeskState::Project &p) {
    if (p.doing.empty()) return p.place;
    QStringList names;
    for (const Vendor &v : p.doing) names << v.name();
    return p.place + txt(" · ") + names.join(txt("、")) + txt(" 正在做事");
}

RowPlan project(const DeskState::Project &p) {
    RowPlan row;
    row.id = p.path;
    row.mark = Tile::Mark::symbol(txt("folder"));
    row.title = p.name;
    // A lost project leaves early, without tint, status, chevron or whole-row action, so its
    // button is the only thing to click.
    if (p.lost) {
        row.sub = txt("找不到這個資料夾");
        row.button = RowPlan::Button{txt("重新指定"), false, PageAction::show(Sheet::moved(p.path))};
        return row;
    }
    row.tint = true;
    row.sub = projectSub(p);
    row.action = PageAction::show(Sheet::project(p.path));
    row.githubMark = p.github.has_value();
    row.status = p.write ? RowPlan::StatusPart{txt("可以改"), Status::Tone::good, 66}
                         : RowPlan::StatusPart{txt("只能看"), Status::Tone::none, 66};
    row.chevron = true;
    return row;
}

QString recentSub(const DeskState::Recent &r, const QDateTime &now) {
    return agoThen(Say::ago(r.at, now), txt("用 ") + r.with.name() + txt(" 開過")) + txt(" · ") + r.place;
}

RowPlan recent(const DeskState::Recent &r, bool first, const QDateTime &now) {
    RowPlan row;
    row.id = r.path;
    row.mark = Tile::Mark::symbol(txt("folder"));
    row.title = r.name;
    row.sub = recentSub(r, now);
    // No whole-row action is set: only this button adds the folder.
    row.button = RowPlan::Button{txt("加入"), first, PageAction::consider(r.path)};
    return row;
}

QString recentCaption(bool hasProjects) {
    return hasProjects ? txt("最近用過，還沒加") : txt("最近用過的，挑一個開始");
}

// Dropping "/a.txt" and "/b/" gives "/b": the file fails isDir() and the slash is cut. The root
// "/" keeps its slash because the cutting stops at one character.
std::optional<QString> folderIn(const QList<QUrl> &urls) {
    for (const QUrl &url : urls) {
        if (!url.isLocalFile()) continue;
        QString path = url.toLocalFile();
        // A dragged folder's URL may end in a slash; the path the service gets does not.
        while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
        if (!path.isEmpty() && QFileInfo(path).isDir()) return path;
    }
    return std::nullopt;
}

QString filesRefused() { return txt("拖一個資料夾進來，檔案不行"); }

}  // namespace kd::ProjectsRows
