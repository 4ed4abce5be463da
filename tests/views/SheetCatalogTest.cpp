// Every Sheet case as the host shows it over a rich snapshot: the card's width and title,
// its footer's buttons left to right with the primary one, and what each button does (the
// card that is open afterwards, the exact requests, Terminal commands and workspace calls).
// Each card is also drawn into the gallery.

#include "base/WaitFor.h"
#include "core/VendorLinks.h"
#include "views/CardRig.h"
#include "views/ViewPrint.h"
#include "views/Gallery.h"
#include "views/Ink.h"
#include "views/LinearSheet.h"
#include "views/PairCountdown.h"
#include "views/Pill.h"
#include "views/SheetBody.h"
#include "views/SheetHost.h"

#include <QDir>
#include <set>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::test;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

// Writes a request the way the rig records it: the path, a space and compact JSON. QJsonObject
// keeps its keys sorted, so the order in the table does not matter: path, write, bot, history
// comes out as bot, history, path, write. An empty body gives "{}".
QString req(const char *path, const QJsonObject &body) {
    return u(path) + u(" ") + QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// What must be true once a press has run out. The lists are compared whole, so one left empty says
// that nothing of that kind may happen.
struct Effect {
    // The defaults let an entry stop after its last part that matters; an Effect built from
    // nothing means the card closed and nothing else happened.
    Effect(std::optional<Sheet> a = {}, QStringList r = {}, QStringList t = {}, QStringList w = {})
        : after(std::move(a)), requests(std::move(r)), terminal(std::move(t)), workspace(std::move(w)) {}
    std::optional<Sheet> after;  // the card open afterwards; none: closed
    QStringList requests;
    QStringList terminal;
    // Each entry is the call's name, a space and its argument, such as "reveal
    // /Users/lin/code/kelp-web".
    QStringList workspace;
};

struct Press {
    Press(QString b, Effect e, std::function<void(CardRig &)> f = {})
        : button(std::move(b)), effect(std::move(e)), before(std::move(f)) {}
    QString button;
    Effect effect;
    // Runs after the records are cleared and before the button is looked up, for instance to queue
    // the folder chooser's answer or to type a key into its field.
    std::function<void(CardRig &)> before;  // readies the card for the press
};

// One row of the table: a card, how it must look when opened, and the buttons to press on it, each
// on a newly opened card.
struct Case {
    const char *name;
    Sheet sheet;
    int width;
    QString title;
    QStringList foot;  // left to right; "*" marks the primary pill
    std::vector<Press> presses;
};

Look look(const QString &path, const QString &name, const QString &place, std::optional<QString> github, bool history) {
    Look l;
    l.path = path;
    l.name = name;
    l.place = place;
    l.github = std::move(github);
    l.history = history;
    return l;
}

// Turns the footer into the notation of Case::foot, so a cancel pill beside a primary add pill
// reads as "取消", "*加入".
QStringList footOf(CardRig &rig) {
    QStringList out;
    for (Pill *p : rig.foot()) out << (p->isMain() ? u("*") : QString()) + p->text();
    return out;
}

// Runs out every task the press started (the watches after a login or a download page
// poke the service every 10 s of the clock, 30 times).
void runOut(CardRig &rig) {
    // A failed ASSERT here leaves only this helper; the test goes on and its own checks follow.
    ASSERT_TRUE(waitUntil(
        [&] {
            // Each check of the condition moves the clock by one 10 s period, so the 30 pokes of a
            // watch, 300 s on the rig's clock, take about thirty checks. The 60 s below are the
            // limit for the wait itself.
            rig.clock.advance(std::chrono::seconds(10));
            return rig.model->tasksInFlight() == 0;
        },
        std::chrono::seconds(60)));
}

}  // namespace

TEST(SheetCatalog, EveryCaseItsCardButtonsAndWhatTheyDo) {
    CardRig rig;
    Model &m = *rig.model;
    const QString folderPath = rig.home.path(u("work/new-app"));
    // The folder is made on disk for the card about macOS asking, whose button has it looked at.
    QDir().mkpath(folderPath);
    const Look added = look(u("/Users/lin/code/new-app"), u("new-app"), u("code"), u("kelpdrum/new-app"), true);
    const Look bare = look(u("/Users/lin/code/plain"), u("plain"), u("code"), std::nullopt, false);
    // Place and history differ on purpose from what the look is expected to bring back, "work" and
    // false. The history card that follows must therefore be built from the new answer and not
    // from this value.
    const Look personal = look(folderPath, u("new-app"), u("桌面"), std::nullopt, true);
    const QString web = u("/Users/lin/code/kelp-web");
    const QString old = u("/Volumes/Backup/old-site");
    // The bot stays false even though this folder has a GitHub repository: adding with the
    // switches untouched must not turn it on.
    const QJsonObject addBody{{u("path"), added.path}, {u("write"), true}, {u("bot"), false}, {u("history"), true}};
    const Effect closed{};

    // Each row gives the name, card, width, title, footer and presses. Where a press names the
    // same card as its effect, the card must stay open, as with the raw message. The history card
    // sends history as true although its folder has none, and the Linear key must show up in the
    // record only as "(hidden)".
    const std::vector<Case> cases{
        {"add", Sheet::add(added), 440, u("new-app"), {u("取消"), u("*加入")},
         {{u("取消"), closed}, {u("加入"), {std::nullopt, {req("project/add", addBody)}}}}},
        {"history", Sheet::history(bare), 340, u("這個資料夾還沒有版本紀錄"), {u("取消"), u("*幫我建好並加入")},
         {{u("取消"), closed},
          {u("幫我建好並加入"),
           {std::nullopt,
            {req("project/add", {{u("path"), bare.path}, {u("write"), true}, {u("bot"), false}, {u("history"), true}})}}}}},
        {"folder", Sheet::folder(personal), 340, u("等一下 macOS 會問你"), {u("*繼續")},
         {{u("繼續"),
           {Sheet::history(look(folderPath, u("new-app"), u("work"), std::nullopt, false)),
            {req("project/look", {{u("path"), folderPath}})}}}}},
        {"project", Sheet::project(web), 440, u("kelp-web"), {u("從清單移除"), u("在 Finder 打開"), u("*好")},
         {{u("從清單移除"), {Sheet::removeProject(web)}},
          {u("在 Finder 打開"), {Sheet::project(web), {}, {}, {u("reveal ") + web}}},
          {u("好"), closed}}},
        {"moved", Sheet::moved(old), 340, u("「old-site」搬家了嗎？"), {u("從清單移除"), u("*指定新位置")},
         {{u("從清單移除"), {std::nullopt, {req("project/remove", {{u("path"), old}})}}},
          {u("指定新位置"),
           {std::nullopt, {req("project/update", {{u("path"), old}, {u("moveTo"), u("/Volumes/New/old-site")}})}},
           [](CardRig &r) { r.folders.queue(u("/Volumes/New/old-site")); }}}},
        {"removeProject", Sheet::removeProject(web), 340, u("不讓 AI 用「kelp-web」了？"), {u("取消"), u("*移除")},
         {{u("取消"), closed}, {u("移除"), {std::nullopt, {req("project/remove", {{u("path"), web}})}}}}},
        {"stop", Sheet::stop(u("run-7f3a")), 340, u("停下「修好登入頁的排版」？"), {u("讓它做完"), u("*停下")},
         {{u("讓它做完"), closed}, {u("停下"), {std::nullopt, {req("run/stop", {{u("id"), u("run-7f3a")}})}}}}},
        {"aiFail", Sheet::aiFail(Vendor::codex()), 440, u("Codex 沒有回話"), {u("看原始訊息"), u("*再試一次")},
         {{u("看原始訊息"), {Sheet::aiFail(Vendor::codex())}},
          {u("再試一次"), {std::nullopt, {req("ai/try", {{u("vendor"), u("codex")}})}}}}},
        {"aiMissing", Sheet::aiMissing(Vendor::antigravity()), 440, u("裝 Gemini"), {u("之後再說"), u("*打開官方網頁")},
         {{u("之後再說"), closed},
          {u("打開官方網頁"),
           {std::nullopt, {}, {}, {u("openUrl ") + VendorLinks().download(Vendor::antigravity()).toString()}}}}},
        {"aiLogin", Sheet::aiLogin(Vendor::claude()), 440, u("Claude 要登入"), {u("之後再說"), u("*打開終端機")},
         {{u("之後再說"), closed}, {u("打開終端機"), {std::nullopt, {}, {u("claude auth login")}}}}},
        {"paired", Sheet::paired(u("小林的 iPhone")), 340, u("「小林的 iPhone」連上了"), {u("*好")}, {{u("好"), closed}}},
        {"removePhone", Sheet::removePhone(u("ph-b2")), 340, u("不讓這支手機連了？"), {u("取消"), u("*移除")},
         {{u("取消"), closed}, {u("移除"), {std::nullopt, {req("phone/remove", {{u("id"), u("ph-b2")}})}}}}},
        {"github", Sheet::github(), 440, u("讓 GitHub bot 顧哪些 PR"), {u("*好")}, {{u("好"), closed}}},
        {"githubOut", Sheet::githubOut(), 340, u("GitHub 登入過期了"), {u("之後再說"), u("*打開終端機登入")},
         {{u("之後再說"), closed}, {u("打開終端機登入"), {std::nullopt, {}, {u("gh auth login -h github.com -p https -w")}}}}},
        {"linear", Sheet::linear(), 440, u("換一把 Linear 金鑰"), {u("帶我去 Linear"), u("取消"), u("*連接")},
         {{u("帶我去 Linear"), {Sheet::linear(), {}, {}, {u("openUrl ") + LinearSheet::keysPage()}}},
          {u("取消"), closed},
          {u("連接"),
           {Sheet::linearTeams(), {req("linear/link", {{u("key"), u("(hidden)")}}), req("linear/teams", {})}},
           [](CardRig &r) { r.card()->findChild<LinearSheet::KeyField *>()->setText(u("lin_api_1234")); }}}},
        {"linearTeams", Sheet::linearTeams(), 440, u("要看哪個團隊的票"), {u("換一把金鑰"), u("*好")},
         {{u("換一把金鑰"), {Sheet::linear()}}, {u("好"), closed}}},
        {"pair", Sheet::pair(), 520, PairCountdown{}.title(), {u("*好")}, {{u("好"), closed}}},
        {"relay", Sheet::relay(), 340, u("出門後還連不到"), {u("*知道了")}, {{u("知道了"), closed}}},
        {"general", Sheet::general(), 440, u("啟動和通知"), {u("*好")}, {{u("好"), closed}}},
    };
    // Together with the count of distinct kinds at the end, this makes sure that no kind appears
    // twice: 19 rows with one repeat would leave 18 in the set. Both numbers are written by hand,
    // so a new row needs both raised.
    ASSERT_EQ(cases.size(), 19u);

    Board board(u("cards"), Ink::win(), 3);
    std::set<Sheet::Kind> seen;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        seen.insert(c.sheet.kind());
        // This opening is for the looks and the picture; no button is pressed on it.
        rig.open(c.sheet);
        ASSERT_TRUE(rig.card());
        EXPECT_EQ(rig.host()->surface()->width(), c.width);
        EXPECT_EQ(rig.card()->width(), c.width);
        EXPECT_EQ(plain(rig.title()), plain(c.title));
        EXPECT_EQ(plain(footOf(rig)), plain(c.foot));
        board.add(u(c.name), shoot(*rig.host()->surface(), Ink::win()));

        for (const Press &p : c.presses) {
            SCOPED_TRACE(p.button.toStdString());
            // Opened again for each press, because the one before may have closed or replaced the
            // card.
            rig.open(c.sheet);
            // Opening a card can start tasks of its own. They are run out and then forgotten, so
            // the records below hold only what the press caused.
            runOut(rig);
            rig.forget();
            if (p.before) p.before(rig);
            Pill *button = rig.button(p.button);
            ASSERT_TRUE(button);
            button->click();
            // Waits for the press's tasks before comparing, since requests and the card that
            // follows may come only after an answer.
            runOut(rig);
            // Compared as text first, which makes a failure readable, and then as values on the
            // next line.
            EXPECT_EQ(plain(m.sheet()), plain(p.effect.after));
            EXPECT_EQ(m.sheet(), p.effect.after);
            EXPECT_EQ(plain(rig.requests()), plain(p.effect.requests));
            EXPECT_EQ(plain(rig.terminalCommands()), plain(p.effect.terminal));
            EXPECT_EQ(plain(rig.workspaceCalls()), plain(p.effect.workspace));
        }
    }
    EXPECT_EQ(seen.size(), 19u);
}
