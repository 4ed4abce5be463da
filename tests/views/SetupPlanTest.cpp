// What the first-run setup shows for the Model's values: the step rule, the face, each
// row's words and trailing part, the recents or the footnote, the skip row and the tools
// a try asks.

#include "core/Say.h"
#include "views/SetupPlan.h"
#include "views/ViewPrint.h"

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::test;
using L = Model::Link;
using S = DeskState::AIState;
using T = SetupPlan::Trailing;
using M = SetupPlan::Mark;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

// The instant is 08:00 UTC on 10 June 2024. Its local reading depends on the machine, so a test
// that needs a clock time works it out from this value.
const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1718006400000);

// The time of the last answer is optional and separate from the state: a tool can be trying now
// and still have answered before, which the step rule takes into account.
DeskState::AI ai(Vendor v, S state, std::optional<double> answeredAt = {}) {
    DeskState::AI a;
    a.vendor = std::move(v);
    a.state = state;
    a.answeredAt = answeredAt;
    return a;
}

DeskState::Project project(const char *name) {
    DeskState::Project p;
    p.path = u("/Users/lin/") + u(name);
    p.name = u(name);
    return p;
}

DeskState::Recent recent(const char *name, Vendor with, double at) {
    DeskState::Recent r;
    r.path = u("/Users/lin/") + u(name);
    r.name = u(name);
    r.place = u("code");
    r.with = std::move(with);
    r.at = at;
    return r;
}

// The cases depend only on whether there is a phone, so its id and name are arbitrary.
DeskState::Phone phone() {
    DeskState::Phone p;
    p.id = u("ph");
    p.name = u("iPhone");
    return p;
}

// Phones and recents come last and default to empty, so a case names only what moves it to its
// step.
DeskState state(std::vector<DeskState::Project> projects, std::vector<DeskState::AI> ais,
                std::vector<DeskState::Phone> phones = {}, std::vector<DeskState::Recent> recents = {}) {
    DeskState s;
    s.projects = std::move(projects);
    s.ais = std::move(ais);
    s.phones = std::move(phones);
    s.recents = std::move(recents);
    return s;
}

// The usual starting point: link on, a state and a fixed time. Installing, trying and the install
// problem keep their defaults, and a case sets them afterwards if it needs them.
SetupPlan::Inputs on(DeskState s) {
    SetupPlan::Inputs in;
    in.link = L::on;
    in.s = std::move(s);
    in.now = kNow;
    return in;
}

// Flattens a row into one line so that a mismatch can be read at once, for example "2 current
// Claude、Grok 沒有回話 [試一次]". A button adds its label in brackets, a spinner a fixed word, and any
// other trailing part nothing.
std::string row(const SetupPlan::StepRow &r) {
    const char *mark = r.mark == M::done ? "done" : r.mark == M::current ? "current" : "later";
    const char *trailing = r.trailing == T::spinner ? " [spinner]" : r.trailing == T::button ? " [" : "";
    std::string out = std::to_string(r.n) + " " + mark + " " + r.sub.toStdString() + trailing;
    if (r.trailing == T::button) out += r.button.toStdString() + "]";
    return out;
}

}  // namespace

// Each step needs the ones before it. Step 1 lasts until the link is on and the state has a
// project, step 2 until a tool has answered, step 3 until there is a phone. An old answer counts
// while a tool is trying again, but not once it has failed or needs a login: both of those have an
// answer time here and stay at 2.
TEST(SetupPlan, StepRule) {
    const auto one = [] { return std::vector<DeskState::Project>{project("app")}; };
    const struct {
        const char *name;
        L link;
        // No value means that no state has arrived, which gives step 1 even with the link on.
        std::optional<DeskState> s;
        int step;
    } cases[] = {
        {"no state", L::on, std::nullopt, 1},
        {"state, link not on", L::starting, state(one(), {ai(Vendor::claude(), S::ok)}, {phone()}), 1},
        {"another hub's service", L::otherApp, state(one(), {ai(Vendor::claude(), S::ok)}, {phone()}), 1},
        {"no project", L::on, state({}, {ai(Vendor::claude(), S::ok)}, {phone()}), 1},
        {"no tools", L::on, state(one(), {}), 2},
        {"every tool missing", L::on, state(one(), {ai(Vendor::claude(), S::missing), ai(Vendor::codex(), S::missing)}), 2},
        {"new, failed, login", L::on,
         state(one(), {ai(Vendor::claude(), S::new_), ai(Vendor::codex(), S::fail, 1), ai(Vendor::grok(), S::login, 1)}), 2},
        {"trying, never answered", L::on, state(one(), {ai(Vendor::claude(), S::trying)}), 2},
        {"trying after an answer", L::on, state(one(), {ai(Vendor::claude(), S::trying, 1)}), 3},
        {"one answered, no phone", L::on, state(one(), {ai(Vendor::codex(), S::ok)}), 3},
        {"a phone", L::on, state(one(), {ai(Vendor::codex(), S::ok)}, {phone()}), 4},
    };
    for (const auto &c : cases) EXPECT_EQ(SetupPlan::stepOf(c.link, c.s), c.step) << c.name;
}

// The cases follow the setup from a missing service to a paired phone. Later rows keep their plain
// text until their turn, while finished ones tell the result, such as the project names or the
// tools that answered.
TEST(SetupPlan, RowsFootnoteRecentsAndSkipForEachStep) {
    const std::vector<DeskState::Project> two{project("app"), project("site")};
    struct Case {
        const char *name;
        SetupPlan::Inputs in;
        int step;
        std::vector<std::string> rows;
        std::string footnote;
        // In these cases the skip row follows the link: absent while the service is missing or
        // starting, present once the link is on, whatever the step.
        bool skip;
    };
    SetupPlan::Inputs missing;
    missing.link = L::missing;
    // A copy of the missing inputs with one flag changed, so the first row's new words can come
    // only from the running install.
    SetupPlan::Inputs installing = missing;
    installing.installing = true;
    SetupPlan::Inputs starting;
    starting.link = L::starting;
    // The tool's own state and the flag for a running try are both set; together they give the
    // second row its waiting text and the spinner in place of the button.
    SetupPlan::Inputs trying = on(state(two, {ai(Vendor::claude(), S::trying)}));
    trying.trying = true;
    // A try can be running while the setup is still at step 1. The second row then says so but
    // stays "later" and gets no spinner, since step 1 is still the current one.
    SetupPlan::Inputs tryingAtOne = missing;
    tryingAtOne.trying = true;

    // In the failed case only Claude and Grok are named: a failure and a needed login count as no
    // answer, a tool not yet tried or not installed does not. That case also changes the footnote
    // to point at the reasons. At step 3 a failed Grok no longer matters, because Codex has
    // answered, and the usual footnote is back.
    const Case cases[] = {
        {"the service missing, no install running", missing, 1,
         {"1 current AI 只會碰你加進來的資料夾 [spinner]", "2 later 叫它們各回一句", "3 later 同意和聊天都在手機上"},
         "GitHub、Linear 之後再連也可以", false},
        {"installing", installing, 1,
         {"1 current 正在把背景服務裝好 [spinner]", "2 later 叫它們各回一句", "3 later 同意和聊天都在手機上"},
         "GitHub、Linear 之後再連也可以", false},
        {"starting", starting, 1,
         {"1 current 正在把背景服務裝好 [spinner]", "2 later 叫它們各回一句", "3 later 同意和聊天都在手機上"},
         "GitHub、Linear 之後再連也可以", false},
        {"trying at step 1", tryingAtOne, 1,
         {"1 current AI 只會碰你加進來的資料夾 [spinner]", "2 later 正在等它們各回一句", "3 later 同意和聊天都在手機上"},
         "GitHub、Linear 之後再連也可以", false},
        {"on, no project", on(state({}, {})), 1,
         {"1 current AI 只會碰你加進來的資料夾 [挑資料夾]", "2 later 叫它們各回一句", "3 later 同意和聊天都在手機上"},
         "GitHub、Linear 之後再連也可以", true},
        {"step 2, tools failed", on(state(two, {ai(Vendor::claude(), S::fail), ai(Vendor::other(u("aider")), S::new_),
                                                 ai(Vendor::grok(), S::login), ai(Vendor::other(u("cursor")), S::missing)})),
         2, {"1 done app、site", "2 current Claude、Grok 沒有回話 [試一次]", "3 later 同意和聊天都在手機上"},
         "到「連線」可以看每一家的原因", true},
        {"step 2, nothing tried", on(state(two, {ai(Vendor::claude(), S::new_)})), 2,
         {"1 done app、site", "2 current 叫它們各回一句 [試一次]", "3 later 同意和聊天都在手機上"},
         "GitHub、Linear 之後再連也可以", true},
        {"step 2, trying", trying, 2,
         {"1 done app、site", "2 current 正在等它們各回一句 [spinner]", "3 later 同意和聊天都在手機上"},
         "GitHub、Linear 之後再連也可以", true},
        {"step 3, one answered", on(state(two, {ai(Vendor::codex(), S::ok), ai(Vendor::grok(), S::fail)})), 3,
         {"1 done app、site", "2 done Codex 回話了", "3 current 同意和聊天都在手機上 [顯示配對碼]"},
         "GitHub、Linear 之後再連也可以", true},
        {"step 3, two answered", on(state(two, {ai(Vendor::claude(), S::ok), ai(Vendor::antigravity(), S::ok)})), 3,
         {"1 done app、site", "2 done Claude、Gemini 都回話了", "3 current 同意和聊天都在手機上 [顯示配對碼]"},
         "GitHub、Linear 之後再連也可以", true},
        {"step 3, answered before and trying again",
         on(state(two, {ai(Vendor::antigravity(), S::trying, 1718000000000), ai(Vendor::codex(), S::new_)})), 3,
         {"1 done app、site", "2 done Gemini 回話了", "3 current 同意和聊天都在手機上 [顯示配對碼]"},
         "GitHub、Linear 之後再連也可以", true},
        {"step 4", on(state(two, {ai(Vendor::other(u("aider")), S::ok)}, {phone()})), 4,
         {"1 done app、site", "2 done aider 回話了", "3 done 同意和聊天都在手機上"}, "GitHub、Linear 之後再連也可以", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SetupPlan plan = SetupPlan::of(c.in);
        EXPECT_EQ(plan.step, c.step);
        std::vector<std::string> rows;
        for (const auto &r : plan.rows) rows.push_back(row(r));
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(plain(plan.footnote), c.footnote);
        // No case here supplies recent folders, so the list must be empty even at step 1.
        EXPECT_TRUE(plan.recents.empty());
        EXPECT_EQ(plan.skip, c.skip);
        // The titles are the same at every step; only the line under them and the trailing part
        // change.
        EXPECT_EQ(plan.rows[0].title, u("加一個專案"));
        EXPECT_EQ(plan.rows[1].title, u("確認 AI 能回話"));
        EXPECT_EQ(plan.rows[2].title, u("連你的手機"));
    }
}

// A try asks the installed tools only, so it has nobody to ask when the list is empty, when its
// one tool is missing, or when no state has arrived.
TEST(SetupPlan, TheToolsATryAsks) {
    EXPECT_TRUE(SetupPlan::of(on(state({project("a")}, {}))).tries.empty());
    EXPECT_TRUE(SetupPlan::of(on(state({project("a")}, {ai(Vendor::claude(), S::missing)}))).tries.empty());
    SetupPlan::Inputs none;
    none.link = L::on;
    EXPECT_TRUE(SetupPlan::of(none).tries.empty());
    // Failed, untried and login-needing tools are all asked again, in the order of the state.
    // Claude is missing and drops out, which leaves Grok, aider and Codex.
    const SetupPlan plan = SetupPlan::of(on(state(
        {project("a")}, {ai(Vendor::grok(), S::fail), ai(Vendor::claude(), S::missing), ai(Vendor::other(u("aider")), S::new_),
                         ai(Vendor::codex(), S::login)})));
    EXPECT_EQ(plan.tries, (std::vector<Vendor>{Vendor::grok(), Vendor::other(u("aider")), Vendor::codex()}));
}

TEST(SetupPlan, RecentFoldersAtStepOneOnly) {
    const QDateTime today = kNow.toLocalTime();
    // Five past midnight on the local date of kNow, so the time falls on "today" in the zone of
    // the machine.
    const double thisMorning = double(QDateTime(today.date(), QTime(0, 5)).toMSecsSinceEpoch());
    const double justNow = double(kNow.toMSecsSinceEpoch() - 20'000);
    const double lastWeek = double(kNow.toMSecsSinceEpoch() - 7 * 86'400'000LL);
    // The list is deliberately not in order of time: the folder used twenty seconds ago stands
    // second, behind the one from the early morning.
    const std::vector<DeskState::Recent> three{recent("demo", Vendor::claude(), thisMorning),
                                               recent("scratch", Vendor::other(u("aider")), justNow),
                                               recent("old", Vendor::codex(), lastWeek)};
    // Three are given and two are offered, the first two in the order of the list. They are not
    // sorted by time, or "scratch" would come before "demo".
    const SetupPlan atOne = SetupPlan::of(on(state({}, {}, {}, three)));
    ASSERT_EQ(atOne.recents.size(), 2u);
    // The expected text takes its time from the same function as the plan, since its wording
    // depends on the local zone.
    const QString morning = Say::ago(thisMorning, kNow);
    // Guards the check below, which expects a space after the time. That is right only if the time
    // ends in a digit.
    ASSERT_TRUE(morning.back().isDigit());
    EXPECT_EQ(plain(atOne.recents[0].sub), plain(morning + u(" 用 Claude 開過 · code")));
    EXPECT_EQ(plain(atOne.recents[1].sub), "剛剛用 aider 開過 · code");
    EXPECT_EQ(atOne.recents[0].path, u("/Users/lin/demo"));
    EXPECT_EQ(atOne.recents[1].name, u("scratch"));
    // The offered folders take the place of the footnote, so the two never appear together in this
    // plan.
    EXPECT_TRUE(atOne.footnote.isEmpty());
    // A date ends in a word, not a digit: no space.
    EXPECT_EQ(plain(SetupPlan::recentSub(three[2], kNow)), plain(Say::ago(lastWeek, kNow) + u("用 Codex 開過 · code")));

    // At step 2 none are offered, however many there are.
    const SetupPlan atTwo = SetupPlan::of(on(state({project("a")}, {}, {}, three)));
    EXPECT_TRUE(atTwo.recents.empty());
    EXPECT_EQ(plain(atTwo.footnote), "GitHub、Linear 之後再連也可以");
    // Without a state there are none either.
    SetupPlan::Inputs none;
    // The link is on but there is no state to take folders from, so the plan must cope with the
    // missing value.
    none.link = L::on;
    EXPECT_TRUE(SetupPlan::of(none).recents.empty());
}

// The face is settled by two questions in order: is there an install result to show, and if not,
// has the setup reached its last step?
TEST(SetupPlan, FaceChoice) {
    // The inputs are taken by value, so setting the problem changes a copy and each base below can
    // be used again.
    const auto with = [](SetupPlan::Inputs in, std::optional<Service::SetupResult> problem) {
        in.installProblem = std::move(problem);
        return SetupPlan::of(in).face;
    };
    using F = SetupPlan::Face;
    // A project, a tool that answers and a phone make step 4, the only one of these bases that
    // shows the done face.
    const SetupPlan::Inputs done = on(state({project("a")}, {ai(Vendor::claude(), S::ok)}, {phone()}));
    const SetupPlan::Inputs list = on(state({project("a")}, {}));
    SetupPlan::Inputs missing;
    missing.link = L::missing;
    EXPECT_EQ(with(list, std::nullopt), F::list);
    EXPECT_EQ(with(missing, std::nullopt), F::list);
    EXPECT_EQ(with(done, std::nullopt), F::done);
    EXPECT_EQ(with(missing, Service::SetupResult::needsNode()), F::problem);
    EXPECT_EQ(with(missing, Service::SetupResult::failed(u("boom"))), F::problem);
    // The problem outranks a finished setup: these same inputs gave the done face above.
    EXPECT_EQ(with(done, Service::SetupResult::failed(u("boom"))), F::problem);
    // Only the presence of a result counts, not its content: even an ok result brings up the
    // problem face. Code that fills in the inputs therefore has to leave the field empty after an
    // install that went well.
    EXPECT_EQ(with(list, Service::SetupResult::ok()), F::problem);
}
