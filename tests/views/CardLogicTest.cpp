// What the cards work out from the state: subtitles, list heights, the Linear card's
// content, the GitHub cards' words, the AI-failure card's texts and buttons, the neutral
// words for records that are gone, and what their switches send.

#include "base/WaitFor.h"
#include "bridge/WindowBridge.h"
#include "core/Say.h"
#include "core/VendorLinks.h"
#include "views/AIFailSheet.h"
#include "views/AddSheet.h"
#include "views/CardRig.h"
#include "views/Choice.h"
#include "views/ConnectionCards.h"
#include "views/Gallery.h"
#include "views/Ink.h"
#include "views/Label.h"
#include "views/Pill.h"
#include "views/ProjectCards.h"
#include "views/Row.h"
#include "views/SheetBody.h"
#include "views/SheetHost.h"
#include "views/Small.h"
#include "views/Spin.h"
#include "views/Step.h"
#include "views/Tile.h"
#include "views/ViewPrint.h"
#include "views/Wide.h"

#include <QJsonArray>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::test;

namespace {

// Many literals here are Chinese, and fromUtf8 decodes their bytes the same way whatever the
// locale.
QString u(const char *s) { return QString::fromUtf8(s); }

// A project's record as it stands in the state's JSON. Writing is always on, and the path and
// repository follow from the name: "app" gives /Users/lin/code/app and kelpdrum/app. Without
// GitHub the key is left out altogether rather than set to null.
QJsonObject project(const QString &name, bool github, bool bot, QJsonArray doing = {}) {
    QJsonObject p{{u("path"), u("/Users/lin/code/") + name}, {u("name"), name}, {u("place"), u("code")},
                  {u("write"), true}, {u("bot"), bot}, {u("lost"), false}, {u("blocked"), false}, {u("doing"), doing}};
    if (github) p[u("github")] = u("kelpdrum/") + name;
    return p;
}

// `n` projects, the first with its bot on when `bot` is set.
QJsonObject withProjects(int n, bool github, bool bot = true) {
    QJsonObject s = CardRig::fixture();
    QJsonArray projects;
    // The names run p0, p1 and so on, and the tests below count on them: the second switch of a
    // list belongs to /Users/lin/code/p1.
    for (int i = 0; i < n; ++i) projects.append(project(u("p") + QString::number(i), github, bot && i == 0));
    s[u("projects")] = projects;
    return s;
}

// Puts `entry` in place of the fixture's entry for the same vendor, at the end of the list. An
// entry that holds nothing but its vendor only removes: {"vendor":"codex"} leaves a state with no
// Codex entry.
QJsonObject withAI(const QJsonObject &entry) {
    QJsonObject s = CardRig::fixture();
    QJsonArray ais;
    for (const QJsonValue &a : s[u("ais")].toArray())
        if (a.toObject()[u("vendor")] != entry[u("vendor")]) ais.append(a);
    if (entry.size() > 1) ais.append(entry);
    s[u("ais")] = ais;
    return s;
}

QStringList labels(const QWidget *w) {
    QStringList out;
    // isVisibleTo asks whether the label would show if `w` did, so the answer does not depend on
    // `w` itself being on screen.
    for (const Label *l : w->findChildren<Label *>())
        if (l->isVisibleTo(w)) out << l->text();
    return out;
}

QStringList footOf(CardRig &rig) {
    QStringList out;
    // The main button is marked with a star, so one list of strings checks the words, the order
    // and which button is the main one.
    for (Pill *p : rig.foot()) out << (p->isMain() ? u("*") : QString()) + p->text();
    return out;
}

// A Model without a service client: no state, nothing sent.
struct Offline {
    // The Model is given the clock's address, so the clock is declared before it: members are
    // destroyed in reverse order, and the Model goes first.
    TempHome home;
    ManualClock clock;
    std::unique_ptr<Model> m;
    Offline() {
        ModelPlatform p;
        p.clock = &clock;
        m = std::make_unique<Model>(Service(u("net.kelpdrum.test"), home.path(u("data"))), nullptr, p);
    }
    // The bridge is shut down here because the Model is still whole in this body; it is destroyed
    // only afterwards, with the members.
    ~Offline() { m->windowBridge().shutdown(); }
};

}  // namespace

// With nobody at work the subtitle is the place alone; otherwise the tools' names follow, joined
// by "、". Antigravity goes by the name Gemini, and a tool without a case of its own goes by the
// name it was given.
TEST(CardLogic, ProjectSubtitleNamesTheToolsAtWork) {
    DeskState::Project p;
    p.place = u("桌面");
    const struct {
        std::vector<Vendor> doing;
        const char *sub;
    } cases[] = {
        {{}, "桌面"},
        {{Vendor::claude()}, "桌面 · Claude 正在做事"},
        {{Vendor::claude(), Vendor::codex()}, "桌面 · Claude、Codex 正在做事"},
        {{Vendor::antigravity(), Vendor::other(u("aider"))}, "桌面 · Gemini、aider 正在做事"},
    };
    for (const auto &c : cases) {
        p.doing = c.doing;
        EXPECT_EQ(plain(ProjectCards::subtitle(p)), c.sub);
    }
}

TEST(CardLogic, ProjectCardSwitchesSendOnlyWhatTheyChange) {
    CardRig rig;
    Model &m = *rig.model;
    const QString web = u("/Users/lin/code/kelp-web");
    rig.open(Sheet::project(web));
    QWidget *card = rig.card();
    QList<Choice *> switches = card->findChildren<Choice *>();
    // Asserted rather than expected, since the lines below index into the list. The first switch
    // is for writing, the second for the bot.
    ASSERT_EQ(switches.size(), 2);
    EXPECT_TRUE(switches[0]->isChecked());
    EXPECT_TRUE(switches[1]->isChecked());

    switches[0]->click();
    // The Model changes its copy at once; the card, showing just that, stays as it is.
    EXPECT_FALSE(m.project(web)->write);
    // The same pointer means that the card was not built anew. A rebuilt card could show the same
    // words, so comparing texts would not tell.
    EXPECT_EQ(rig.card(), card);
    ASSERT_TRUE(rig.settle());
    // The body holds the path and the one value that changed; sending the other switch too could
    // overwrite a change made elsewhere. The expected strings list their keys in alphabetical
    // order.
    EXPECT_EQ(plain(rig.requests()), plain(QStringList{u("project/update {\"path\":\"/Users/lin/code/kelp-web\",\"write\":false}")}));
    rig.forget();
    // The switch is looked up again instead of taken from `switches`, whose pointers would dangle
    // if the card had been replaced while settling.
    rig.card()->findChildren<Choice *>()[1]->click();
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(plain(rig.requests()), plain(QStringList{u("project/update {\"bot\":false,\"path\":\"/Users/lin/code/kelp-web\"}")}));

    // A project without GitHub: a plain row in the bot switch's place, which takes no click.
    rig.open(Sheet::project(u("/Users/lin/Documents/筆記")));
    // Only the write switch is left. The bot's place is taken by a Row, and isButton() being false
    // is what keeps it from answering a click.
    ASSERT_EQ(rig.card()->findChildren<Choice *>().size(), 1);
    const QList<Row *> rows = rig.card()->findChildren<Row *>();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0]->title(), u("沒有連到 GitHub"));
    EXPECT_EQ(rows[0]->sub(), u("在資料夾裡設好之後，這裡會自己認出來"));
    EXPECT_FALSE(rows[0]->isButton());
    EXPECT_EQ(static_cast<Wide *>(rig.card())->subLabel()->text(), u("文件"));
}

TEST(CardLogic, GitHubCardListsTheLinkedProjectsInAListOfCappedHeight) {
    CardRig rig;
    Board board(u("card-github"), Ink::win(), 3);
    // Indexed by the number of linked projects. A row is 57 high, so three take 171; four would
    // take 228 and are held at 172. With none there is no list at all, which is not the same as a
    // list of height 0.
    const std::optional<int> heights[] = {std::nullopt, 57, 114, 171, 172, 172};
    for (int n = 0; n <= 5; ++n) {
        SCOPED_TRACE(n);
        QJsonObject s = withProjects(n, true);
        // A project without GitHub is never listed.
        QJsonArray projects = s[u("projects")].toArray();
        // The unlinked project is added in every round, also for n = 0, so the empty text has to
        // appear although the state does hold a project.
        projects.append(project(u("local"), false, false));
        s[u("projects")] = projects;
        rig.serve(s);
        rig.open(Sheet::github());
        // With no linked project the search finds nothing and `list` is null, so the checks on the
        // list's inside stand under a condition.
        auto *list = static_cast<Wide *>(rig.card())->content()->findChild<QScrollArea *>();
        EXPECT_EQ(list ? std::optional<int>(list->height()) : std::nullopt, heights[n]);
        const QStringList shown = labels(rig.card());
        EXPECT_EQ(shown.contains(u("你的專案裡還沒有連到 GitHub 的。先到「專案」加一個。")), n == 0);
        EXPECT_FALSE(shown.contains(u("local")));
        if (list) {
            EXPECT_EQ(list->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
            // Up to three projects show whole; a fourth scrolls.
            EXPECT_EQ(list->verticalScrollBar()->maximum() > 0, n > 3);
            const QList<Choice *> choices = list->findChildren<Choice *>();
            ASSERT_EQ(choices.size(), n);
            // withProjects turns the bot on for the first project only, so the first row must read
            // as looked after and the second as watched only.
            EXPECT_EQ(choices[0]->sub(), u("開著的 PR 由它顧"));
            EXPECT_TRUE(choices[0]->isChecked());
            if (n > 1) {
                EXPECT_EQ(choices[1]->sub(), u("只看，不會自己動手"));
            }
        }
        board.add(QString::number(n) + u(" linked"), shoot(*rig.host()->surface(), Ink::win()));
    }
    // The bot switch of a listed project sends its bot value alone.
    rig.forget();
    // The last round left five linked projects on the card. The second, p1, has its bot off, so
    // the click sends true.
    rig.card()->findChildren<Choice *>()[1]->click();
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(plain(rig.requests()), plain(QStringList{u("project/update {\"bot\":true,\"path\":\"/Users/lin/code/p1\"}")}));

    // The subtitle names the login when there is one.
    EXPECT_EQ(static_cast<Wide *>(rig.card())->subLabel()->text(), u("用你在這台 Mac 上登入的帳號 lin-kelp"));
    QJsonObject anonymous = CardRig::fixture();
    // Signed in but with no login name: the subtitle must end after the words for the account,
    // with no gap or empty name behind them.
    anonymous[u("github")] = QJsonObject{{u("installed"), true}, {u("state"), u("in")}};
    rig.serve(anonymous);
    rig.open(Sheet::github());
    EXPECT_EQ(static_cast<Wide *>(rig.card())->subLabel()->text(), u("用你在這台 Mac 上登入的帳號"));
    EXPECT_EQ(plain(rig.card()->findChildren<Label *>().last()->text()), "回覆別人");
}

TEST(CardLogic, ASwitchWhoseProjectIsGoneNeitherFlipsNorSends) {
    // The project moves to another folder under the same name: the GitHub card shows the
    // same words and stays on screen, but its switch names a path no longer listed.
    QJsonObject before = CardRig::fixture();
    // The bot starts off, so a switch that flipped by mistake would show as checked further down.
    before[u("projects")] = QJsonArray{project(u("app"), true, false)};
    CardRig rig(before);
    rig.open(Sheet::github());
    QWidget *card = rig.card();
    QJsonObject moved = project(u("app"), true, false);
    moved[u("path")] = u("/Users/lin/elsewhere/app");
    QJsonObject after = before;
    after[u("projects")] = QJsonArray{moved};
    rig.serve(after);
    // The whole test rests on this: had the card been redrawn, its switch would already name the
    // new path and the click below would rightly send something.
    ASSERT_EQ(rig.card(), card);
    rig.forget();
    Choice *sw = card->findChild<Choice *>();
    ASSERT_TRUE(sw);
    sw->click();
    ASSERT_TRUE(rig.settle());
    // Both halves matter. A switch that flipped without sending would show a setting that no
    // project has.
    EXPECT_FALSE(sw->isChecked());
    EXPECT_EQ(rig.requests(), QStringList());
    // The card drawn for the project as it is now sends for its new path.
    rig.open(Sheet::github());
    // The same click now goes through, which shows that the silence above came from the old path
    // and not from a dead switch.
    rig.card()->findChild<Choice *>()->click();
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(plain(rig.requests()), plain(QStringList{u("project/update {\"bot\":true,\"path\":\"/Users/lin/elsewhere/app\"}")}));
}

// A problem wins over everything, even a list that has come; then comes the wait for a list, then
// the text for an empty one, then the list. Each case sets up one of these, and the height tells a
// list from the rest.
TEST(CardLogic, LinearTeamCardShowsTheFirstOfErrorLoadingEmptyOrTheList) {
    CardRig rig;
    Model &m = *rig.model;
    Board board(u("card-linear-teams"), Ink::win(), 3);
    const auto teams = [](int n) {
        QJsonArray out;
        // Five keys, so `n` may be at most 5. Only the first team is on, which the last request of
        // this test depends on.
        const char *keys[] = {"ENG", "DES", "OPS", "WEB", "APP"};
        for (int i = 0; i < n; ++i)
            out.append(QJsonObject{{u("id"), u("t") + QString::number(i)}, {u("key"), u(keys[i])},
                                   {u("name"), u("Team ") + u(keys[i])}, {u("on"), i == 0}});
        return out;
    };
    const auto serveTeams = [&](const QJsonArray &list) {
        const auto reply = [](const QJsonValue &result) {
            return QJsonObject{{u("status"), 200}, {u("json"), QJsonObject{{u("ok"), true}, {u("result"), result}}}};
        };
        // The state's reply is set together with the teams' one, so the Model goes on reading the
        // same fixture whichever list is served.
        rig.standin.setKnobs(QJsonObject{
            {u("replies"), QJsonObject{{u("/desk/state"), reply(CardRig::fixture())}, {u("/desk/linear/teams"), reply(list)}}}});
    };

    struct Case {
        const char *name;
        std::optional<int> teams;       // none: the list has not come
        std::optional<QString> wrong;   // set after the list came
        QString text;                   // the content's text, if it is one
        std::optional<int> height;      // the list's, if it is one
    };
    // Rows are 57 high here too, but the cap is exactly four of them: 4 × 57 = 228, and a fifth
    // team, which would make 285, adds no height.
    const Case cases[] = {
        {"loading", std::nullopt, std::nullopt, {}, std::nullopt},
        {"a problem over a list", 2, u("現在讀不到團隊，等一下再打開一次。"), u("現在讀不到團隊，等一下再打開一次。"), std::nullopt},
        {"no teams", 0, std::nullopt, u("這把金鑰看不到任何團隊。換一把有團隊的金鑰。"), std::nullopt},
        {"one team", 1, std::nullopt, {}, 57},
        {"three teams", 3, std::nullopt, {}, 171},
        {"four teams", 4, std::nullopt, {}, 228},
        {"five teams", 5, std::nullopt, {}, 228},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.teams) {
            // The reply has to be in place before openLinearTeams asks for it. Nothing here resets
            // the problem set by an earlier case, so "no teams" also shows that opening the card
            // again clears it.
            serveTeams(teams(*c.teams));
            m.openLinearTeams();
            ASSERT_TRUE(rig.settle());
            ASSERT_TRUE(m.linearTeams());
        } else {
            // Closing the sheet and setting it directly goes around openLinearTeams, the call that
            // brings the list in the other cases, so the card is caught while it still waits.
            m.setSheet(std::nullopt);
            m.setSheet(Sheet::linearTeams());
            ASSERT_FALSE(m.linearTeams());
        }
        if (c.wrong) m.setLinearWrong(c.wrong);
        rig.layOut();
        QWidget *content = static_cast<Wide *>(rig.card())->content();
        ASSERT_TRUE(content);
        auto *list = qobject_cast<QScrollArea *>(content);
        // The content is either a scroll area or something else; the cast gives null for a text or
        // the spinner, which then counts as no height.
        EXPECT_EQ(list ? std::optional<int>(list->height()) : std::nullopt, c.height);
        if (!c.text.isEmpty()) {
            auto *text = qobject_cast<Label *>(content);
            ASSERT_TRUE(text);
            EXPECT_EQ(plain(text->text()), plain(c.text));
            // A problem is amber, while the text for an empty list has the ordinary secondary
            // colour: having no teams is not an error.
            EXPECT_EQ(text->colour(), c.wrong ? Ink::amber() : Ink::sec());
        }
        if (!c.teams) {
            // The waiting card is as high as one row of the list.
            EXPECT_EQ(content->height(), 57);
            ASSERT_EQ(content->findChildren<Spin *>().size(), 1);
            EXPECT_EQ(content->findChild<Spin *>()->side(), 15);
        }
        if (list) {
            // Up to four teams show whole; a fifth scrolls.
            EXPECT_EQ(list->verticalScrollBar()->maximum() > 0, *c.teams > 4);
            const QList<Choice *> choices = list->findChildren<Choice *>();
            ASSERT_EQ(choices.size(), *c.teams);
            EXPECT_EQ(choices[0]->title(), u("Team ENG"));
            EXPECT_EQ(choices[0]->sub(), u("ENG-1、ENG-2⋯"));
            EXPECT_TRUE(choices[0]->isChecked());
            // With a single team the last row is also the first, which is on, so the check counts
            // only from two teams up.
            EXPECT_FALSE(choices.back()->isChecked() && *c.teams > 1);
        }
        board.add(u(c.name), shoot(*rig.host()->surface(), Ink::win()));
    }
    // A team's switch sends the ids of every team now on.
    rig.forget();
    m.setLinearWrong(std::nullopt);
    // The last case left five teams on the card with t0 on. Turning on the third must send t0
    // along with t2, because the request replaces the whole choice; sending t2 alone would turn t0
    // off.
    static_cast<Wide *>(rig.card())->content()->findChildren<Choice *>()[2]->click();
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(plain(rig.requests()), plain(QStringList{u("linear/read {\"ids\":[\"t0\",\"t2\"]}")}));
    // "換一把金鑰" clears the problem before the key card opens.
    m.setLinearWrong(u("壞了"));
    // The click must do both things: drop the problem and move to the key card. If the problem
    // stayed, it would still be there when the teams are shown again.
    rig.button(u("換一把金鑰"))->click();
    EXPECT_FALSE(m.linearWrong());
    EXPECT_EQ(m.sheet(), Sheet::linear());
}

TEST(CardLogic, AILoginAndMissingWords) {
    using N = DeskState::Need;
    // The count is used only when the need is for this vendor and above zero; otherwise the plain
    // words stand. The need's kind plays no part: a "github" need that names Claude still counts
    // its 2.
    const struct {
        std::optional<N> need;
        const char *sub;
    } subs[] = {
        {N{u("ai"), u("claude"), 3}, "3 件事停在這裡，登入後會接著做"},
        {N{u("ai"), u("claude"), 1}, "1 件事停在這裡，登入後會接著做"},
        {N{u("ai"), u("claude"), 0}, "登入一次就好"},
        {N{u("ai"), u("codex"), 3}, "登入一次就好"},
        {N{u("github"), u("claude"), 2}, "2 件事停在這裡，登入後會接著做"},
        {std::nullopt, "登入一次就好"},
    };
    for (const auto &c : subs) EXPECT_EQ(plain(ConnectionCards::aiLoginSub(Vendor::claude(), c.need)), c.sub);

    EXPECT_EQ(plain(ConnectionCards::aiMissingSub(Vendor::antigravity())), "用你自己的 Google 帳號，Google 的工具叫 Antigravity");
    EXPECT_EQ(plain(ConnectionCards::aiMissingSub(Vendor::codex())), "用你自己的 OpenAI 帳號");

    // Through the cards, with the snapshot's need (Codex, two waiting) and a tool of another name.
    CardRig rig;
    rig.open(Sheet::aiLogin(Vendor::codex()));
    EXPECT_EQ(plain(static_cast<Wide *>(rig.card())->subLabel()->text()), "2 件事停在這裡，登入後會接著做");
    // A vendor outside the built-in ones: its given name has to turn up in the title, the steps
    // and the login command.
    const Vendor cursor = Vendor::other(u("cursor"));
    rig.open(Sheet::aiLogin(cursor));
    auto *wide = static_cast<Wide *>(rig.card());
    EXPECT_EQ(plain(wide->titleLabel()->text()), "cursor 要登入");
    // The snapshot's need is for Codex, so its two waiting things must not be counted for another
    // tool.
    EXPECT_EQ(plain(wide->subLabel()->text()), "登入一次就好");
    QStringList steps;
    // Each step's number is joined to its words, so a step out of order or numbered wrongly fails
    // as well.
    for (Step *s : wide->findChildren<Step *>()) steps << QString::number(s->n()) + u(" ") + s->textLabel()->text();
    EXPECT_EQ(plain(steps), plain(QStringList{u("1 按「打開終端機」，指令會自己打好"), u("2 照畫面登入，密碼只會給 cursor"),
                                               u("3 好了，這裡會自己變成「能用」")}));
    rig.button(u("打開終端機"))->click();
    EXPECT_EQ(plain(rig.terminalCommands()), plain(QStringList{VendorLinks::login(cursor)}));
    rig.open(Sheet::aiMissing(cursor));
    EXPECT_EQ(plain(static_cast<Wide *>(rig.card())->subLabel()->text()), "用你自己的 cursor 帳號");
    // A tool without a picture of its own is drawn with the agent.claude asset.
    EXPECT_EQ(static_cast<Wide *>(rig.card())->tile()->mark(), Tile::Mark::asset(u("agent.claude")));
}

TEST(CardLogic, GitHubLoginCardSaysWhetherPullRequestsWaitForTheBot) {
    Offline offline;
    CardRig rig;
    const struct {
        const char *name;
        // A function rather than a reference, so that each state is served when its case runs. The
        // last two cases share one rig, and serving both up front would leave them with the same
        // state.
        std::function<Model &()> model;
        const char *title;
        const char *text;
    } cases[] = {
        {"no state", [&]() -> Model & { return *offline.m; }, "登入 GitHub", "用終端機登入一次，之後這台 Mac 上都能用。"},
        {"no project with its bot",
         [&]() -> Model & {
             rig.serve(withProjects(2, true, false));
             return *rig.model;
         },
         "登入 GitHub", "用終端機登入一次，之後這台 Mac 上都能用。"},
        {"a project with its bot",
         [&]() -> Model & {
             rig.serve(withProjects(2, true));
             return *rig.model;
         },
         "GitHub 登入過期了", "用終端機登入一次，之後這台 Mac 上都能用。PR 現在先沒人顧，不會做到一半。"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The card is built without a host, so the test owns it and the unique_ptr frees it at the
        // end of each round.
        std::unique_ptr<QWidget> card(ConnectionCards::githubOut(c.model()));
        auto *small = static_cast<Small *>(card.get());
        EXPECT_EQ(plain(small->titleLabel()->text()), c.title);
        EXPECT_EQ(plain(small->textLabel()->text()), c.text);
    }
}

TEST(CardLogic, RecordsThatAreGoneReadNeutrally) {
    Offline offline;
    Model &m = *offline.m;
    // Takes ownership of a card built outside a host. Used inside an expression, the card lives
    // until the end of that statement, long enough to read its text. The cast is unchecked, so it
    // fits only functions that build a Small.
    const auto small = [](QWidget *w) { return std::unique_ptr<Small>(static_cast<Small *>(w)); };
    EXPECT_EQ(plain(small(ProjectCards::moved(m, u("/x")))->titleLabel()->text()), "「」搬家了嗎？");
    EXPECT_EQ(plain(small(ProjectCards::moved(m, u("/x")))->textLabel()->text()), "原本在「」，現在找不到。AI 先不會碰它。");
    EXPECT_EQ(plain(small(ProjectCards::removeProject(m, u("/x")))->titleLabel()->text()), "不讓 AI 用「」了？");
    auto stop = small(ProjectCards::stop(m, u("run-gone")));
    EXPECT_EQ(plain(stop->titleLabel()->text()), "停下「這件事」？");
    // With no run there is no tool to picture, so the tile falls back to the stop symbol.
    EXPECT_EQ(stop->icon()->tile()->mark(), Tile::Mark::symbol(u("stop")));
    EXPECT_EQ(plain(small(ConnectionCards::removePhone(m, u("ph-x")))->textLabel()->text()),
              "「它」會馬上斷線。之後想再用，要重新掃一次碼。手機上的 tavelo 不會被刪掉。");
    // The full project card has nothing to show or switch without its project, so here the builder
    // gives null and callers must be ready for it.
    EXPECT_EQ(ProjectCards::project(m, u("/x")), nullptr);

    // A run that has ended still gets its stop, for the id the card was opened with.
    CardRig rig;
    // The id is in no list of the state, yet the request must carry it: the card keeps the id it
    // was opened with and does not look the run up again to send it.
    rig.open(Sheet::stop(u("run-ended")));
    EXPECT_EQ(plain(rig.title()), "停下「這件事」？");
    rig.button(u("停下"))->click();
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(plain(rig.requests()), plain(QStringList{u("run/stop {\"id\":\"run-ended\"}")}));
    // A listed run shows its tool's mark.
    rig.open(Sheet::stop(u("run-81c2")));
    EXPECT_EQ(static_cast<Small *>(rig.card())->icon()->tile()->mark(), Tile::Mark::asset(u("agent.codex")));
    // The folder notice names the folder and its place.
    Look look;
    // Filled by hand, since this card is drawn from the Look it is given and not from a project in
    // the state.
    look.path = u("/Users/lin/Desktop/demo");
    look.name = u("demo");
    look.place = u("桌面");
    rig.open(Sheet::folder(look));
    EXPECT_EQ(plain(static_cast<Small *>(rig.card())->textLabel()->text()),
              "「demo」放在「桌面」。下一個視窗會問能不能取用，請按「允許」。上面的名字可能寫 node，那就是 tavelo 的背景服務。");
    EXPECT_TRUE(static_cast<Small *>(rig.card())->icon()->tile()->tint());
}

TEST(CardLogic, AddCardOffersTheBotOnlyForAGitHubFolder) {
    CardRig rig;
    Look look;
    look.path = u("/Users/lin/code/plain");
    look.name = u("plain");
    look.place = u("code");
    // On in every case, to see that the value found with the folder reaches the request unchanged;
    // the card has no switch for it.
    look.history = true;
    const struct {
        const char *name;
        bool github;
        bool flipWrite;
        const char *sub;
        const char *sent;
    } cases[] = {
        {"no GitHub", false, false, "code", "project/add {\"bot\":false,\"history\":true,\"path\":\"/Users/lin/code/plain\",\"write\":true}"},
        {"no GitHub, writing off", false, true, "code",
         "project/add {\"bot\":false,\"history\":true,\"path\":\"/Users/lin/code/plain\",\"write\":false}"},
        {"GitHub", true, false, "code · GitHub 已認出",
         "project/add {\"bot\":false,\"history\":true,\"path\":\"/Users/lin/code/plain\",\"write\":true}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The same Look serves every case, so this has to be set both ways, or one case's GitHub
        // would carry over to the next.
        look.github = c.github ? std::optional<QString>(u("kelpdrum/plain")) : std::nullopt;
        rig.open(Sheet::add(look));
        auto *add = static_cast<AddSheet *>(rig.card());
        EXPECT_EQ(plain(add->card()->subLabel()->text()), c.sub);
        EXPECT_EQ(add->card()->findChildren<Choice *>().size(), c.github ? 2 : 1);
        // botSwitch() is null for a folder without GitHub, hence the condition before it is used
        // below. The request carries "bot":false in that case too.
        EXPECT_EQ(add->botSwitch() != nullptr, c.github);
        EXPECT_TRUE(add->writeSwitch()->isChecked());
        if (add->botSwitch()) {
            EXPECT_FALSE(add->botSwitch()->isChecked());
        }
        EXPECT_TRUE(add->card()->tile()->tint());
        if (c.flipWrite) add->writeSwitch()->click();
        // Dropped just before the click, so that what is compared below is the add alone and
        // nothing from opening the card or flipping its switch.
        rig.forget();
        add->addButton()->click();
        ASSERT_TRUE(rig.settle());
        EXPECT_EQ(plain(rig.requests()), plain(QStringList{u(c.sent)}));
    }
}

TEST(CardLogic, AIFailureCardTextsAndButtons) {
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1718006400000);
    DeskState::AI entry;
    entry.vendor = Vendor::codex();
    const QString ago = Say::ago(1718004000000, now);
    // The time given lies 2,400,000 ms before `now`, which is 40 minutes. Were the words for it
    // empty, the subtitles below could match without showing any time.
    ASSERT_FALSE(ago.isEmpty());
    struct Sub {
        std::optional<double> failedAt;
        std::optional<QString> where;
        QString sub;
    };
    // Time and place are each optional. The comma belongs to the pair: it must not stand in front
    // of a place alone or after a time alone.
    const Sub subs[] = {
        {1718004000000, u("kelp-pay"), ago + u("，在「kelp-pay」")},
        {1718004000000, std::nullopt, ago},
        {std::nullopt, u("kelp-pay"), u("在「kelp-pay」")},
        {std::nullopt, std::nullopt, QString()},
    };
    for (const Sub &s : subs) {
        entry.failedAt = s.failedAt;
        entry.where = s.where;
        EXPECT_EQ(plain(AIFailSheet::subtitle(entry, now)), plain(s.sub));
    }
    EXPECT_EQ(plain(AIFailSheet::subtitle(std::nullopt, now)), "");

    CardRig rig;
    Board board(u("card-ai-fail"), Ink::win(), 2);
    struct Case {
        const char *name;
        QJsonObject entry;  // only a vendor: no entry at all
        QStringList foot;
        std::optional<DeskState::Why> why;
        QString raw;
        bool sub;
    };
    const QJsonObject codexBase{{u("vendor"), u("codex")}, {u("state"), u("fail")}};
    // Takes the object by value, so codexBase stays as it is for the cases that follow.
    auto with = [](QJsonObject o, std::initializer_list<std::pair<const char *, QJsonValue>> more) {
        for (const auto &[k, v] : more) o[u(k)] = v;
        return o;
    };
    // Only a lost login offers the terminal, and then that is the main button and trying again the
    // lesser one. In the other cases trying again is the main button. A failure without a message
    // shows a fixed text in its box instead of an empty one.
    const Case cases[] = {
        {"a lost login", with(codexBase, {{"why", u("login")}, {"failedAt", 1718004000000.0}, {"raw", u("401 Unauthorized")}}),
         {u("看原始訊息"), u("再試一次"), u("*打開終端機登入")}, DeskState::Why::login, u("401 Unauthorized"), true},
        {"out of quota, somewhere", with(codexBase, {{"why", u("quota")}, {"where", u("kelp-pay")}}),
         {u("看原始訊息"), u("*再試一次")}, DeskState::Why::quota, u("沒有留下訊息"), true},
        {"no reason", codexBase, {u("看原始訊息"), u("*再試一次")}, std::nullopt, u("沒有留下訊息"), false},
        {"no entry", QJsonObject{{u("vendor"), u("codex")}}, {u("看原始訊息"), u("*再試一次")}, std::nullopt, u("沒有留下訊息"),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The state is served before the card opens, as the card is drawn from it. In the last
        // case this removes the Codex entry, and the card must still open and read sensibly.
        rig.serve(withAI(c.entry));
        rig.open(Sheet::aiFail(Vendor::codex()));
        auto *card = static_cast<AIFailSheet *>(rig.card());
        EXPECT_EQ(plain(footOf(rig)), plain(c.foot));
        const Say::WhyText why = Say::why(c.why, Vendor::codex());
        EXPECT_EQ(plain(card->reasonLabel()->text()), plain(why.title));
        EXPECT_EQ(plain(card->helpLabel()->text()), plain(why.help));
        EXPECT_TRUE(showsWhole(*card->helpLabel()));
        // There is no subtitle label at all when both time and place are unknown, so asking it for
        // its text would be a null access.
        EXPECT_EQ(card->card()->subLabel() != nullptr, c.sub);
        EXPECT_EQ(plain(card->card()->titleLabel()->text()), "Codex 沒有回話");
        EXPECT_EQ(plain(card->rawBox()->toPlainText()), plain(c.raw));
        // The message starts folded away; its text is already set, which the line above reads
        // while the box is hidden.
        EXPECT_FALSE(card->rawBox()->isVisibleTo(card));
        board.add(u(c.name), shoot(*rig.host()->surface(), Ink::win()));
        // The toggle opens the box and closes it again.
        card->toggleButton()->click();
        EXPECT_TRUE(card->rawBox()->isVisibleTo(card));
        EXPECT_EQ(plain(card->toggleButton()->text()), "收起來");
        EXPECT_EQ(card->rawBox()->height(), 90);
        EXPECT_TRUE(card->rawBox()->isReadOnly());
        board.add(u(c.name) + u(", the message open"), shoot(*rig.host()->surface(), Ink::win()));
        card->toggleButton()->click();
        EXPECT_FALSE(card->rawBox()->isVisibleTo(card));
        EXPECT_EQ(plain(card->toggleButton()->text()), "看原始訊息");
        // Null except after a lost login. The click closes the sheet, so it comes last in the
        // round: `card` must not be used after it, and the next round fetches its own.
        if (Pill *terminal = card->terminalButton()) {
            terminal->click();
            EXPECT_FALSE(rig.model->sheet());
            EXPECT_EQ(plain(rig.terminalCommands()), plain(QStringList{VendorLinks::login(Vendor::codex())}));
        }
    }
}

TEST(CardLogic, SettingsCardSwitches) {
    CardRig rig;
    Model &m = *rig.model;
    rig.open(Sheet::general());
    const QList<Choice *> switches = rig.card()->findChildren<Choice *>();
    ASSERT_EQ(switches.size(), 2);
    EXPECT_EQ(plain(switches[0]->sub()), "停電或重開機後，手機還連得到");
    EXPECT_EQ(plain(switches[1]->sub()), "只有事情做不下去時才會跳");
    EXPECT_TRUE(switches[0]->isChecked());
    EXPECT_TRUE(switches[1]->isChecked());

    // Turning the notify switch off asks nothing; on asks every time.
    rig.card()->findChildren<Choice *>()[1]->click();
    EXPECT_FALSE(m.tells());
    EXPECT_EQ(rig.centre.permissionRequests(), 0);
    // Each round turns the switch on, which asks once more, and off again, which asks nothing.
    // After two rounds the count must be 2 and not 4.
    for (int i = 1; i <= 2; ++i) {
        rig.card()->findChildren<Choice *>()[1]->click();
        EXPECT_TRUE(m.tells());
        EXPECT_EQ(rig.centre.permissionRequests(), i);
        rig.card()->findChildren<Choice *>()[1]->click();
    }
    EXPECT_EQ(rig.centre.permissionRequests(), 2);
    // The start-with-Mac switch moves the Model's value at once; the card follows it.
    rig.card()->findChildren<Choice *>()[0]->click();
    EXPECT_FALSE(m.startsWithMac());
    EXPECT_FALSE(rig.card()->findChildren<Choice *>()[0]->isChecked());
    // The fixture's launchctl never lists the agent as disabled: once applied, the switch
    // shows the agent's real setting.
    ASSERT_TRUE(rig.settle());
    // The early value was only a guess at the outcome. Settling replaces it with what the system
    // reports, so a change that did not take hold does not stay on the card.
    EXPECT_TRUE(m.startsWithMac());
    EXPECT_TRUE(rig.card()->findChildren<Choice *>()[0]->isChecked());
}

TEST(CardLogic, AIFailureMessageScrollsUnderAFaintIndicator) {
    QString raw;
    // Thirty lines are far more than a box 90 pixels high can show, which is what brings the
    // scroll bar out.
    for (int i = 0; i < 30; ++i) raw += u("error: request failed with status 429, retry later\n");
    const QJsonObject s = withAI(QJsonObject{{u("vendor"), u("codex")}, {u("state"), u("fail")}, {u("why"), u("quota")}, {u("raw"), raw}});
    CardRig rig(s);
    rig.open(Sheet::aiFail(Vendor::codex()));
    auto *card = static_cast<AIFailSheet *>(rig.card());
    card->toggleButton()->click();
    // Opening the box changes the card's height, so it is laid out again before the bar's range
    // and place are read.
    rig.layOut();
    QPlainTextEdit *box = card->rawBox();
    QScrollBar *bar = box->verticalScrollBar();
    // Without a range there would be no knob, and the pixel counts below would be measuring an
    // empty strip.
    ASSERT_GT(bar->maximum(), 0);
    ASSERT_TRUE(bar->isVisible());
    const Shot shot = shoot(*rig.host()->surface(), Ink::win());
    Board board(u("card-ai-fail-long"), Ink::win());
    board.add(u("a long message, open"), shot);
    // The indicator is a faint knob on the dark box: nothing near white, no arrows, and
    // the knob lighter than the box around it.
    const QRectF strip(QPointF(bar->mapTo(rig.host()->surface(), QPoint(0, 0))), QSizeF(bar->size()));
    EXPECT_LE(strip.width(), 10);
    EXPECT_EQ(shot.count([](const QColor &c) { return c.lightness() > 170; }, strip), 0);
    // A pixel of the box itself, 6 to the left of the bar and 2 above its lower end, as the
    // measure of how dark the ground is.
    const QColor ground = shot.at(strip.left() - 6, strip.bottom() - 2);
    // The knob is judged against the ground and not by a fixed colour. With a ground of lightness
    // 30 some pixel must reach 56 or more, while the check above holds all of them to 170 at most.
    EXPECT_GT(shot.count([&](const QColor &c) { return c.lightness() > ground.lightness() + 25; }, strip), 0);
}
