// What the connections page decides: every AI, GitHub and Linear row, online and offline.

#include "views/ConnectRows.h"

#include <gtest/gtest.h>

using namespace kd;
using Tone = Status::Tone;
using S = DeskState::AIState;
using Kind = PageAction::Kind;

namespace {

// Calls ConnectRows directly, without a widget or a Model: plain state goes in and a RowPlan comes
// out. shown() flattens that plan into a subtitle, one string for the right-hand side and two
// optional actions, so a table line can state a row's behaviour and a mismatch prints legibly. The
// AI rows also take a time, which the tests fix at kNow to keep relative wording stable. Titles
// and marks are not part of Shown and are compared on the RowPlan itself.
QString u(const char *s) { return QString::fromUtf8(s); }

// Noon leaves room on both sides: a few minutes back is still today, and no result depends on when
// the test runs.
const QDateTime kNow(QDate(2024, 6, 10), QTime(12, 0));
// Widens to qint64 before multiplying, so a long span cannot overflow int. ago(300) is 300,000 ms
// before noon, that is 11:55.
std::optional<double> ago(int seconds) { return double(kNow.toMSecsSinceEpoch() - qint64(seconds) * 1000); }
// Steps back by calendar day and then sets the clock time, so the hour holds even where a day is
// not 24 hours long. yesterday(9, 41) is 9 June 2024, 9:41 local time.
std::optional<double> yesterday(int h, int m) {
    return double(QDateTime(kNow.date().addDays(-1), QTime(h, m)).toMSecsSinceEpoch());
}

// The parts of a row a test compares, in one printable line.
struct Shown {
    QString sub;
    QString right;  // "status:<text>:<tone>", "button:<text>:<main>", "spin:<size>", then ">" for a chevron
    // What the row does when it is activated itself, kept apart from the button's action so that a
    // test notices if one moves to the other.
    std::optional<PageAction> action;
    std::optional<PageAction> buttonAction;
};

// Adds the parts in a fixed order, status, button, spinner, chevron, joined by single spaces, so
// equal plans give equal strings. A failed tool yields its status followed by " >". Whatever is
// added to RowPlan stays untested here until it is also added to this function.
Shown shown(const RowPlan &r) {
    // Lifts the button's action into an optional, so a row without a button compares as empty and
    // nothing is dereferenced.
    Shown s{r.sub, {}, r.action, r.button ? std::optional(r.button->action) : std::nullopt};
    QStringList parts;
    if (r.status) parts << u("status:") + r.status->text + u(":") + QString::number(int(r.status->tone));
    if (r.button) parts << u("button:") + r.button->text + (r.button->main ? u(":main") : u(":plain"));
    if (r.spinner) parts << u("spin:") + QString::number(*r.spinner);
    if (r.chevron) parts << u(">");
    s.right = parts.join(u(" "));
    return s;
}

// Must spell a status exactly as shown() does, tone number included, or every expected status
// below stops matching.
QString status(const char *text, Tone tone) { return u("status:") + u(text) + u(":") + QString::number(int(tone)); }

// Leaves both times unset, so a case sees the wording for "never" unless it fills one in. The
// default vendor is the one the expected actions in AIRowsOnline name.
DeskState::AI tool(S state, Vendor v = Vendor::codex()) {
    DeskState::AI ai;
    ai.vendor = std::move(v);
    ai.state = state;
    return ai;
}

}  // namespace

// Walks each state online. A row that needs a step from the user has a button, while a failed one
// is activated as a whole and shows a chevron; no case has both actions.
TEST(ConnectRows, AIRowsOnline) {
    DeskState::AI answered = tool(S::ok);
    // 300 seconds reads as 5 分鐘前, while the 5 seconds of failedNow are short enough to read as 剛剛.
    answered.answeredAt = ago(300);
    DeskState::AI failedYesterday = tool(S::fail);
    failedYesterday.failedAt = yesterday(9, 41);
    DeskState::AI failedNow = tool(S::fail);
    failedNow.failedAt = ago(5);
    const Vendor codex = Vendor::codex();
    const struct {
        const char *name;
        DeskState::AI ai;
        // Marks a tool that has just answered a try. For an ok tool it changes the status text
        // from 能用 to 它回話了 and leaves the subtitle alone.
        bool just;
        const char *sub;
        QString right;
        std::optional<PageAction> action;
        std::optional<PageAction> button;
    } cases[] = {
        {"ok, answered", answered, false, "5 分鐘前回過話", status("能用", Tone::good), {}, {}},
        {"ok, never answered", tool(S::ok), false, "", status("能用", Tone::good), {}, {}},
        {"ok, just answered a try", answered, true, "5 分鐘前回過話", status("它回話了", Tone::good), {}, {}},
        {"new", tool(S::new_), false, "裝好了，還沒回過話", u("button:試一次:main"), {}, PageAction::tryAI(codex)},
        {"trying", tool(S::trying), false, "正在等它回一句話", u("spin:15"), {}, {}},
        {"failed yesterday at a clock time", failedYesterday, false, "昨天 9:41 沒有回話", status("看原因", Tone::look) + u(" >"),
         PageAction::show(Sheet::aiFail(codex)), {}},
        {"failed just now", failedNow, false, "剛剛沒有回話", status("看原因", Tone::look) + u(" >"),
         PageAction::show(Sheet::aiFail(codex)), {}},
        {"failed, no time", tool(S::fail), false, "沒有回話", status("看原因", Tone::look) + u(" >"),
         PageAction::show(Sheet::aiFail(codex)), {}},
        {"login", tool(S::login), false, "要先登入", u("button:登入:main"), {}, PageAction::show(Sheet::aiLogin(codex))},
        {"missing", tool(S::missing), false, "這台 Mac 還沒裝", u("button:怎麼裝:plain"), {},
         PageAction::show(Sheet::aiMissing(codex))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Shown s = shown(ConnectRows::ai(c.ai, true, c.just, kNow));
        EXPECT_EQ(s.sub, u(c.sub));
        EXPECT_EQ(s.right, c.right);
        EXPECT_EQ(s.action, c.action);
        EXPECT_EQ(s.buttonAction, c.button);
    }
}

// Being offline is decided before the state, so even a missing tool or one that needs a login
// shows the waiting status and offers no action on the row.
TEST(ConnectRows, AIRowsOfflineWaitForTheNetworkWhateverTheirState) {
    for (S state : {S::ok, S::new_, S::trying, S::fail, S::login, S::missing}) {
        SCOPED_TRACE(int(state));
        DeskState::AI ai = tool(state);
        // Passes `just` as true as well, to show that a fresh answer does not displace the waiting
        // status.
        const Shown none = shown(ConnectRows::ai(ai, false, true, kNow));
        EXPECT_EQ(none.sub, u("還沒回過話"));
        EXPECT_EQ(none.right, status("等網路", Tone::none));
        EXPECT_FALSE(none.action);
        // Same day as kNow, so the subtitle says 今天 with the clock time.
        ai.answeredAt = QDateTime(kNow.date(), QTime(8, 5)).toMSecsSinceEpoch();
        // This failure is newer than the answer at 8:05, yet the offline subtitle still speaks of
        // the answer.
        ai.failedAt = ago(10);
        EXPECT_EQ(shown(ConnectRows::ai(ai, false, false, kNow)).sub, u("今天 8:05 回過話"));
    }
}

// A tool outside the four known vendors is titled by its own name and borrows Claude's mark.
// Antigravity is titled Gemini but keeps its own asset.
TEST(ConnectRows, ToolsByNameAndByWire) {
    const struct {
        Vendor v;
        const char *title;
        const char *asset;
    } cases[] = {
        {Vendor::claude(), "Claude", "agent.claude"},
        {Vendor::codex(), "Codex", "agent.codex"},
        {Vendor::antigravity(), "Gemini", "agent.antigravity"},
        {Vendor::grok(), "Grok", "agent.grok"},
        {Vendor::other(u("aider")), "aider", "agent.claude"},
    };
    for (const auto &c : cases) {
        const RowPlan row = ConnectRows::ai(tool(S::ok, c.v), true, false, kNow);
        EXPECT_EQ(row.title, u(c.title));
        EXPECT_EQ(row.mark, Tile::Mark::asset(u(c.asset)));
        EXPECT_FALSE(row.tint);
    }
}

// The checks rank: no network first, then a missing gh, then the login. The second offline case is
// neither installed nor logged in and still only waits, and the missing gh case is logged in but
// is told to install.
TEST(ConnectRows, GitHubRow) {
    // Makes three projects in every case and sets `bot` on the first `watched` of them. With 2,
    // projects 0 and 1 are watched and the third is not, so a count of all projects would fail.
    const auto state = [](bool installed, const char *login, int watched) {
        DeskState s;
        s.github.installed = installed;
        // Only "out" asks for a login; the last case passes an arbitrary word to show that other
        // values count as logged in.
        s.github.state = u(login);
        for (int i = 0; i < 3; ++i) {
            DeskState::Project p;
            p.path = QString::number(i);
            p.bot = i < watched;
            s.projects.push_back(p);
        }
        return s;
    };
    const struct {
        const char *name;
        DeskState s;
        bool online;
        const char *sub;
        QString right;
        std::optional<PageAction> action;
        std::optional<PageAction> button;
    } cases[] = {
        {"offline, watching two", state(true, "in", 2), false, "顧 2 個專案", status("等網路", Tone::none), {}, {}},
        {"offline, watching none", state(false, "out", 0), false, "還沒有顧任何專案", status("等網路", Tone::none), {}, {}},
        {"gh missing", state(false, "in", 2), true, "要先裝 GitHub 的小工具 gh", u("button:怎麼裝:plain"), {},
         PageAction::open(ConnectRows::githubCliPage())},
        {"login expired, watching", state(true, "out", 1), true, "登入過期了，PR 先沒人顧", u("button:登入:main"), {},
         PageAction::show(Sheet::githubOut())},
        {"never logged in", state(true, "out", 0), true, "還沒登入", u("button:登入:main"), {}, PageAction::show(Sheet::githubOut())},
        {"logged in, watching three", state(true, "in", 3), true, "看得到你的專案，另外顧 3 個：修 CI、照 review 改、解衝突",
         status("已登入", Tone::good) + u(" >"), PageAction::show(Sheet::github()), {}},
        {"logged in, watching none", state(true, "whatever", 0), true, "看得到你的專案，不會自己動手",
         status("已登入", Tone::good) + u(" >"), PageAction::show(Sheet::github()), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const RowPlan row = ConnectRows::github(c.s, c.online);
        EXPECT_EQ(row.title, u("GitHub"));
        EXPECT_EQ(row.mark, Tile::Mark::asset(u("agent.github")));
        const Shown s = shown(row);
        EXPECT_EQ(s.sub, u(c.sub));
        EXPECT_EQ(s.right, c.right);
        EXPECT_EQ(s.action, c.action);
        EXPECT_EQ(s.buttonAction, c.button);
    }
    // Pins only the scheme, so the address can change without touching this test.
    EXPECT_TRUE(ConnectRows::githubCliPage().startsWith(u("https://")));
}

// The subtitle and the actions do not depend on the network; only the right-hand side does.
// Offline, a row with teams swaps its status for the waiting one, while the connect and
// choose-team buttons stay.
TEST(ConnectRows, LinearRowOnlineAndOffline) {
    // `reads` tells "never chosen" (nullopt) from "chosen, none" (empty), and both must lead to
    // the team button. `rules` left unset must read the same as false.
    const auto state = [](bool connected, std::optional<std::vector<QString>> reads, std::optional<bool> rules,
                          std::optional<QString> error) {
        DeskState s;
        s.linear.connected = connected;
        s.linear.reads = std::move(reads);
        s.linear.rules = rules;
        s.linear.error = std::move(error);
        return s;
    };
    const std::vector<QString> one{u("ENG")}, two{u("ENG"), u("設計")};
    // One action serves two places: on the button while no team is chosen, and on the row itself
    // once there is one.
    const PageAction teams = PageAction::of(Kind::linearTeams);
    // The first case carries teams, rules and an error and still shows only the connect button, so
    // `connected` is checked ahead of the rest. In the last case the error replaces the whole
    // subtitle, teams included, and turns the online tone to `look`; offline, the waiting status
    // hides that tone but the subtitle keeps the error.
    const struct {
        const char *name;
        DeskState s;
        const char *sub;
        QString rightOnline;
        QString rightOffline;
        std::optional<PageAction> action;
        std::optional<PageAction> button;
    } cases[] = {
        {"not connected", state(false, two, true, u("x")), "連上後，在對話裡就問得到票", u("button:連接:plain"),
         u("button:連接:plain"), {}, PageAction::of(Kind::linearKey)},
        {"connected, no reads", state(true, std::nullopt, true, std::nullopt), "還沒選要看哪個團隊", u("button:選團隊:main"),
         u("button:選團隊:main"), {}, teams},
        {"connected, empty reads", state(true, std::vector<QString>{}, std::nullopt, std::nullopt), "還沒選要看哪個團隊",
         u("button:選團隊:main"), u("button:選團隊:main"), {}, teams},
        {"one team, no rules", state(true, one, std::nullopt, std::nullopt), "看得到ENG，不會自己動手",
         status("已連上", Tone::good) + u(" >"), status("等網路", Tone::none) + u(" >"), teams, {}},
        {"two teams, rules", state(true, two, true, std::nullopt), "看得到ENG、設計，也照進度更新票",
         status("已連上", Tone::good) + u(" >"), status("等網路", Tone::none) + u(" >"), teams, {}},
        {"two teams, rules off", state(true, two, false, std::nullopt), "看得到ENG、設計，不會自己動手",
         status("已連上", Tone::good) + u(" >"), status("等網路", Tone::none) + u(" >"), teams, {}},
        {"teams and an error", state(true, one, true, u("boom")), "上次更新票沒有成功", status("已連上", Tone::look) + u(" >"),
         status("等網路", Tone::none) + u(" >"), teams, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Runs each case both ways against the same subtitle and actions, so a difference that
        // creeps in offline is caught.
        for (bool online : {true, false}) {
            const RowPlan row = ConnectRows::linear(c.s, online);
            EXPECT_EQ(row.title, u("Linear"));
            EXPECT_EQ(row.mark, Tile::Mark::asset(u("agent.linear")));
            const Shown s = shown(row);
            EXPECT_EQ(s.sub, u(c.sub));
            EXPECT_EQ(s.right, online ? c.rightOnline : c.rightOffline);
            EXPECT_EQ(s.action, c.action);
            EXPECT_EQ(s.buttonAction, c.button);
        }
    }
}
