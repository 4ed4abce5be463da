#include "views/ProjectCards.h"

#include "core/Model.h"
#include "views/Choice.h"
#include "views/Gap.h"
#include "views/Group_.h"
#include "views/Ink.h"
#include "views/Pill.h"
#include "views/Row.h"
#include "views/SheetBody.h"
#include "views/Small.h"
#include "views/Tile.h"
#include "views/Wide.h"

#include <QAbstractButton>

namespace kd::ProjectCards {

namespace {

QString txt(const char *utf8) { return QString::fromUtf8(utf8); }

BigIcon *bigIcon(Tile::Mark mark, bool tint = false) { return new BigIcon(new Tile(std::move(mark), tint, 68)); }

template <class F>
Pill *pill(const QString &text, bool main, F action) {
    auto *p = new Pill(text, main);
    QObject::connect(p, &QAbstractButton::clicked, p, action);
    return p;
}

Pill *dismiss(Model &m, const QString &text, bool main) {
    return pill(text, main, [&m] { m.setSheet(std::nullopt); });
}

}  // namespace

QString subtitle(const DeskState::Project &project) {
    if (project.doing.empty()) return project.place;
    QStringList names;
    for (const Vendor &v : project.doing) names << v.name();
    return project.place + txt(" · ") + names.join(txt("、")) + txt(" 正在做事");
}

QWidget *history(Model &m, const Look &look) {
    return new Small(bigIcon(Tile::Mark::symbol(txt("clock.arrow.circlepath"))), txt("這個資料夾還沒有版本紀錄"),
                     txt("AI 改東西需要它，改錯了才回得來。會把現在的樣子存成第一版，你的檔案不動。"),
                     {SheetBody::cancel(m), pill(txt("幫我建好並加入"), true, [&m, look] { m.add(look, true, false); })});
}

QWidget *folder(Model &m, const Look &look) {
    const QString text = txt("「") + look.name + txt("」放在「") + look.place +
                         txt("」。下一個視窗會問能不能取用，請按「允許」。上面的名字可能寫 node，那就是 tavelo 的背景服務。");
    const QString path = look.path;
    return new Small(bigIcon(Tile::Mark::symbol(txt("folder")), true), txt("等一下 macOS 會問你"), text,
                     {pill(txt("繼續"), true, [&m, path] { m.inspect(path); })});
}

QWidget *project(Model &m, const QString &path) {
    const std::optional<DeskState::Project> p = m.project(path);
    return p ? project(m, *p) : nullptr;
}

QWidget *project(Model &m, const DeskState::Project &project) {
    auto *group = new Group_(14, Ink::white(0.055));
    const QString path = project.path;
    // The switches hand the Model the project as listed now: the card is drawn afresh
    // whenever the listing changes what it shows.
    auto *write = new Choice(txt("AI 可以在這裡改東西"), txt("改在自己的副本裡。關掉就只能看"), project.write);
    // Shown at once: the Model's copy changes to it straight away. A switch whose project
    // is gone takes nothing and stays as it is.
    const auto listed = [&m, path] { return m.project(path).has_value(); };
    write->applyWhenAsked([&m, path](bool on) { m.set(*m.project(path), on, std::nullopt); }, listed);
    group->add(write);
    if (project.github) {
        auto *bot = new Choice(txt("讓 GitHub bot 顧它的 PR"), txt("自己修 CI、照 review 改、解衝突。合併先問你"), project.bot);
        bot->applyWhenAsked([&m, path](bool on) { m.set(*m.project(path), std::nullopt, on); }, listed);
        group->add(bot);
    } else {
        group->add(new Row(nullptr, txt("沒有連到 GitHub"), txt("在資料夾裡設好之後，這裡會自己認出來"), nullptr));
    }
    return new Wide(new Tile(Tile::Mark::symbol(txt("folder")), true, 32), project.name, subtitle(project), true, group,
                    {pill(txt("從清單移除"), false, [&m, path] { m.setSheet(Sheet::removeProject(path)); }), new Gap,
                     pill(txt("在 Finder 打開"), false, [&m, path] { m.reveal(path); }), dismiss(m, txt("好"), true)});
}

QWidget *moved(Model &m, const QString &path) {
    const std::optional<DeskState::Project> p = m.project(path);
    const QString name = p ? p->name : QString();
    const QString place = p ? p->place : QString();
    return new Small(bigIcon(Tile::Mark::symbol(txt("folder.badge.questionmark"))), txt("「") + name + txt("」搬家了嗎？"),
                     txt("原本在「") + place + txt("」，現在找不到。AI 先不會碰它。"),
                     {pill(txt("從清單移除"), false, [&m, path] { m.remove(path); }),
                      pill(txt("指定新位置"), true, [&m, path] { m.move(path); })});
}

QWidget *removeProject(Model &m, const QString &path) {
    const std::optional<DeskState::Project> p = m.project(path);
    const QString name = p ? p->name : QString();
    return new Small(bigIcon(Tile::Mark::symbol(txt("folder"))), txt("不讓 AI 用「") + name + txt("」了？"),
                     txt("只從清單拿掉，檔案完全不動。想加隨時可以再加。"),
                     {SheetBody::cancel(m), pill(txt("移除"), true, [&m, path] { m.remove(path); })});
}

QWidget *stop(Model &m, const QString &runId) {
    std::optional<DeskState::Run> run;
    if (m.s())
        for (const DeskState::Run &r : m.s()->runs)
            if (r.id == runId) {
                run = r;
                break;
            }
    const Tile::Mark mark = run ? Tile::Mark::asset(run->vendor.asset()) : Tile::Mark::symbol(txt("stop"));
    return new Small(bigIcon(mark), txt("停下「") + (run ? run->title : txt("這件事")) + txt("」？"),
                     txt("做到一半的會留著，之後可以從手機叫它接著做。"),
                     {dismiss(m, txt("讓它做完"), false), pill(txt("停下"), true, [&m, runId] { m.stopRun(runId); })});
}

}  // namespace kd::ProjectCards
