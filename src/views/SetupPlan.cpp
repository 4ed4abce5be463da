/*
 * Works out the setup guide as plain data: which of three steps is current, what each row says and
 * offers, and the recent folders or footnote below. Inputs::of() copies what is needed from the
 * Model, and of() derives the whole plan from that copy alone, so equal inputs give equal plans.
 * stepOf() decides the step, and nearly everything else in the plan follows from it. sameFrame()
 * then tells whether two plans differ only in wording.
 */
#include "views/SetupPlan.h"

#include "core/Say.h"

#include <algorithm>

namespace kd {

namespace {

QString txt(const char *utf8) { return QString::fromUtf8(utf8); }

using S = DeskState::AIState;

// An answer counts when the tool is fine, or is being tried again after it answered.
bool hasAnswered(const DeskState::AI &a) { return a.state == S::ok || (a.state == S::trying && a.answeredAt); }

}  // namespace

SetupPlan::Inputs SetupPlan::Inputs::of(const Model &m) {
    Inputs in;
    in.link = m.link();
    in.s = m.s();
    in.installing = m.installing();
    in.installProblem = m.installProblem();
    in.trying = m.trying();
    in.now = m.now();
    return in;
}

// Gives the first step not yet met, so the order of the tests matters. Losing the link leads back
// to 1 even with projects listed, and an empty tool list counts as nobody having answered. 4 means
// all three are met.
int SetupPlan::stepOf(Model::Link link, const std::optional<DeskState> &s) {
    if (!s || link != Model::Link::on || s->projects.empty()) return 1;
    if (std::none_of(s->ais.begin(), s->ais.end(), hasAnswered)) return 2;
    if (s->phones.empty()) return 3;
    return 4;
}

// One name gives "X 回話了", two give "X、Y 都回話了". With no names only the ending would be left; of()
// calls this past step 2 only, where stepOf() has found at least one answer.
QString SetupPlan::answered(const std::optional<DeskState> &s) {
    QStringList names;
    if (s)
        for (const DeskState::AI &a : s->ais)
            if (hasAnswered(a)) names << a.vendor.name();
    return names.join(txt("、")) + (names.size() < 2 ? txt(" 回話了") : txt(" 都回話了"));
}

std::optional<QString> SetupPlan::triedInVain(const std::optional<DeskState> &s) {
    QStringList names;
    if (s)
        for (const DeskState::AI &a : s->ais)
            if (a.state == S::fail || a.state == S::login) names << a.vendor.name();
    if (names.isEmpty()) return std::nullopt;
    return names.join(txt("、")) + txt(" 沒有回話");
}

QString SetupPlan::recentSub(const DeskState::Recent &r, const QDateTime &now) {
    const QString when = Say::ago(r.at, now);
    // A time that ends in a digit gets a space before the Chinese text, as in "14:05 用 X 開過"; one
    // ending in a character, or an empty one, gets none.
    QString sub = when;
    if (!when.isEmpty() && when.back().isDigit()) sub += QLatin1Char(' ');
    return sub + txt("用 ") + r.with.name() + txt(" 開過") + txt(" · ") + r.place;
}

SetupPlan SetupPlan::of(const Inputs &in) {
    using L = Model::Link;
    SetupPlan plan;
    plan.step = stepOf(in.link, in.s);
    // An install problem outranks a finished setup. The rows are still filled in for every face.
    plan.face = in.installProblem ? Face::problem : plan.step == 4 ? Face::done : Face::list;
    const int step = plan.step;
    // At step 2 the marks are done, current, later; at step 4 all three are done.
    const auto mark = [step](int n) { return n < step ? Mark::done : n == step ? Mark::current : Mark::later; };
    const std::optional<QString> vain = triedInVain(in.s);

    StepRow one{1, txt("加一個專案"), {}, mark(1), Trailing::none, {}};
    if (step == 1) {
        one.sub = in.installing || in.link == L::starting ? txt("正在把背景服務裝好") : txt("AI 只會碰你加進來的資料夾");
        if (in.link != L::on) {
            one.trailing = Trailing::spinner;
        } else {
            one.trailing = Trailing::button;
            one.button = txt("挑資料夾");
        }
    } else {
        // Past step 1 stepOf() has already found a snapshot with at least one project, so `in.s`
        // can be dereferenced here.
        QStringList names;
        for (const DeskState::Project &p : in.s->projects) names << p.name;
        one.sub = names.join(txt("、"));
    }

    StepRow two{2, txt("確認 AI 能回話"), {}, mark(2), Trailing::none, {}};
    // A try under way hides the earlier failure. Step 1 gets these texts too, though the spinner
    // or button waits for step 2.
    if (step <= 2) two.sub = in.trying ? txt("正在等它們各回一句") : vain ? *vain : txt("叫它們各回一句");
    else two.sub = answered(in.s);
    if (step == 2) {
        if (in.trying) two.trailing = Trailing::spinner;
        else {
            two.trailing = Trailing::button;
            two.button = txt("試一次");
        }
    }

    StepRow three{3, txt("連你的手機"), txt("同意和聊天都在手機上"), mark(3), Trailing::none, {}};
    if (step == 3) {
        three.trailing = Trailing::button;
        three.button = txt("顯示配對碼");
    }
    plan.rows = {one, two, three};

    // Either up to two recent folders or a footnote is shown, never both, so the footnote stays
    // empty while folders are listed.
    if (step == 1 && in.s && !in.s->recents.empty()) {
        for (size_t i = 0; i < std::min<size_t>(2, in.s->recents.size()); ++i) {
            const DeskState::Recent &r = in.s->recents[i];
            plan.recents.push_back({r.path, r.name, recentSub(r, in.now)});
        }
    } else {
        plan.footnote = step == 2 && vain ? txt("到「連線」可以看每一家的原因") : txt("GitHub、Linear 之後再連也可以");
    }
    plan.skip = in.link == L::on;
    plan.tries = triesOf(in.s);
    return plan;
}

// Subtitles, the footnote's wording, a recent folder's name and `tries` may differ and the frame
// still counts as the same. The sizes are compared first, which keeps the indexing into `o` below
// in range.
bool SetupPlan::sameFrame(const SetupPlan &o) const {
    if (face != o.face || step != o.step || skip != o.skip || rows.size() != o.rows.size() ||
        recents.size() != o.recents.size() || footnote.isEmpty() != o.footnote.isEmpty())
        return false;
    for (size_t i = 0; i < rows.size(); ++i) {
        const StepRow &a = rows[i], &b = o.rows[i];
        if (a.n != b.n || a.title != b.title || a.mark != b.mark || a.trailing != b.trailing || a.button != b.button)
            return false;
    }
    // A recent folder's button adds its own path.
    for (size_t i = 0; i < recents.size(); ++i)
        if (recents[i].path != o.recents[i].path) return false;
    return true;
}

std::vector<Vendor> SetupPlan::triesOf(const std::optional<DeskState> &s) {
    std::vector<Vendor> out;
    if (s)
        for (const DeskState::AI &a : s->ais)
            if (a.state != S::missing) out.push_back(a.vendor);
    return out;
}

}  // namespace kd
