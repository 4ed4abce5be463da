// A row made from a plan takes the row's next plan in place: afterwards it shows and does
// what a row made from the next plan would, and it keeps its trailing part while that is
// made of the same pieces.

#include "views/Gallery.h"
#include "views/Ink.h"
#include "views/PageShots.h"
#include "views/Pill.h"
#include "views/PlanRow.h"
#include "views/Spin.h"
#include "views/Status.h"
#include "views/Tile.h"

#include <QPointer>

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::test;
using Tone = Status::Tone;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

// Starts from one shared base and applies the edit last, so an edit can override base values such
// as the sub text. The edit runs before this returns, which is why the callers' lambdas can
// capture locals by reference.
RowPlan plan(std::function<void(RowPlan &)> edit) {
    RowPlan r;
    r.id = u("codex");
    r.mark = Tile::Mark::asset(u("agent.codex"));
    r.title = u("Codex");
    r.sub = u("5 分鐘前回過話");
    edit(r);
    return r;
}

// What a row shows and does, read back from its widgets.
struct Seen {
    QStringList texts;
    bool button = false;
    bool tint = false;
    Tile::Mark mark;
    QList<bool> mains;
    QList<Tone> tones;
    int spinners = 0;
    // The defaulted comparison covers each member, so a field added here takes part in the check
    // as soon as seen() fills it.
    bool operator==(const Seen &) const = default;
};

Seen seen(PlanRow &row) {
    // The values follow the declaration order of Seen; the lists and the spinner count start empty
    // and are filled below.
    Seen s{textsOf(row), row.isButton(), row.tile()->tint(), row.tile()->mark(), {}, {}, 0};
    // Visibility is asked relative to the row, so the answer does not depend on the row being on
    // screen, and pieces that are hidden inside it do not count.
    for (Pill *p : row.findChildren<Pill *>())
        if (p->isVisibleTo(&row)) s.mains << p->isMain();
    for (Status *st : row.findChildren<Status *>())
        if (st->isVisibleTo(&row)) s.tones << st->tone();
    for (Spin *sp : row.findChildren<Spin *>()) s.spinners += sp->isVisibleTo(&row);
    return s;
}

}  // namespace

TEST(PlanRow, TakesTheNextPlanInPlace) {
    const PageAction tryIt = PageAction::tryAI(Vendor::codex());
    const PageAction why = PageAction::show(Sheet::aiFail(Vendor::codex()));
    const RowPlan ok = plan([](RowPlan &r) { r.status = RowPlan::StatusPart{u("能用"), Tone::good, 0}; });
    const RowPlan waiting = plan([](RowPlan &r) { r.status = RowPlan::StatusPart{u("等網路"), Tone::none, 0}; });
    const RowPlan fresh = plan([&](RowPlan &r) {
        r.sub = u("裝好了，還沒回過話");
        r.button = RowPlan::Button{u("試一次"), true, tryIt};
    });
    const RowPlan missing = plan([&](RowPlan &r) {
        r.sub = u("這台 Mac 還沒裝");
        r.button = RowPlan::Button{u("怎麼裝"), false, PageAction::show(Sheet::aiMissing(Vendor::codex()))};
    });
    const RowPlan trying = plan([](RowPlan &r) {
        r.sub = u("正在等它回一句話");
        r.spinner = 15;
    });
    const RowPlan failed = plan([&](RowPlan &r) {
        r.sub = u("沒有回話");
        r.action = why;
        r.status = RowPlan::StatusPart{u("看原因"), Tone::look, 0};
        r.chevron = true;
    });
    const RowPlan renamed = plan([](RowPlan &r) {
        r.title = u("codex-next");
        r.mark = Tile::Mark::asset(u("agent.claude"));
        r.tint = true;
        r.status = RowPlan::StatusPart{u("能用"), Tone::good, 0};
    });
    const struct {
        const char *name;
        RowPlan from, to;
        // Whether the trailing widget must survive as the same object. New text, tone or action
        // keeps it; a change in which pieces it holds, such as a button giving way to a spinner,
        // replaces it.
        bool keepsRight;
    } cases[] = {
        {"a new status text and tone", ok, waiting, true},
        {"another button", fresh, missing, true},
        {"a button becomes a spinner", fresh, trying, false},
        {"a status becomes a row action with a chevron", ok, failed, false},
        {"the row action goes", failed, ok, false},
        {"a new title and tile", ok, renamed, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the rows, so it outlives the callbacks that write to it.
        std::vector<PageAction> ran;
        const auto run = [&](const PageAction &a) { ran.push_back(a); };
        std::unique_ptr<PlanRow> row(c.from.build(run));
        // The reference row is built straight from the next plan. It is never clicked, so whatever
        // lands in ran comes from the updated row.
        std::unique_ptr<PlanRow> want(c.to.build(run));
        shoot(*row, Ink::row(), 400);
        shoot(*want, Ink::row(), 400);
        // A QPointer turns null when its widget is deleted, so a new widget that happens to reuse
        // the old address cannot pass for the kept one.
        QPointer<QWidget> right = row->right();
        row->take(c.to);
        shoot(*row, Ink::row(), 400);
        EXPECT_EQ(seen(*row), seen(*want));
        EXPECT_EQ(row->plan(), c.to);
        // The second operand demands that the old widget is still alive, which also stops two null
        // pointers from counting as kept.
        EXPECT_EQ(row->right() == right.data() && right, c.keepsRight);

        // Clicks lead where the new plan says.
        row->activate();
        // A row without a button has no visible pill, and then only the row's own action can be
        // recorded.
        if (Pill *p = row->findChild<Pill *>(); p && p->isVisibleTo(row.get())) p->click();
        // Same order as the clicks above: row action first, then button. Going from failed to ok
        // expects an empty list, which proves the old action is gone; going from fresh to missing
        // expects only the sheet, not the earlier try.
        std::vector<PageAction> expected;
        if (c.to.action) expected.push_back(*c.to.action);
        if (c.to.button) expected.push_back(c.to.button->action);
        EXPECT_EQ(ran, expected);
    }
}
