// The three pages across polls: a poll that only moves texts (a relative time a minute
// on) keeps the rows on screen, with the pointer's hover, the keyboard focus and the
// scroll offset; one that adds a row makes the page afresh at the same scroll offset,
// with the focus on the same row's view.

#include "bridge/WindowBridge.h"
#include "views/ConnectPage.h"
#include "views/Gallery.h"
#include "views/Ink.h"
#include "views/PageRig.h"
#include "views/PageShots.h"
#include "views/PhonesPage.h"
#include "views/Pill.h"
#include "views/ProjectsPage.h"
#include "views/Row.h"

#include <QApplication>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace kd;
using namespace kd::test;
using S = DeskState::AIState;
using namespace std::chrono_literals;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

Row *rowTitled(QWidget &page, const QString &title) {
    for (Row *r : page.findChildren<Row *>())
        if (r->title() == title && r->isVisibleTo(&page)) return r;
    return nullptr;
}

Pill *pillOf(Row *r) { return r ? r->findChild<Pill *>() : nullptr; }

QScrollArea *scrollOf(QWidget &page) {
    for (QScrollArea *s : page.findChildren<QScrollArea *>())
        if (s->isVisibleTo(&page)) return s;
    return nullptr;
}

struct Case {
    const char *name;
    std::function<DeskState(double now)> state;
    std::function<std::unique_ptr<QWidget>(Model &)> page;
    const char *moving;  // the row whose subtitle a minute moves
    const char *target;  // the row the pointer and the focus are on, near the end
    bool focusRow;       // the focus on the row itself, else on its button
    std::function<void(DeskState &)> addRow;
};

DeskState::Recent recent(int i, double at) {
    DeskState::Recent r;
    r.path = u("/Users/lin/Downloads/f") + QString::number(i);
    r.name = u("資料夾 ") + QString::number(i);
    r.place = u("下載項目");
    r.with = Vendor::claude();
    r.at = at;
    return r;
}

DeskState::AI tool(Vendor v, S state, std::optional<double> answered = {}) {
    DeskState::AI a;
    a.vendor = std::move(v);
    a.state = state;
    a.answeredAt = answered;
    return a;
}

DeskState::Phone phone(const char *id, std::optional<double> seen) {
    DeskState::Phone p;
    p.id = u(id);
    p.name = u(id);
    p.lastSeenAt = seen;
    return p;
}

const Case kCases[] = {
    {"projects",
     [](double now) {
         DeskState s = PageRig::state();
         for (int i = 0; i < 7; ++i) s.recents.push_back(recent(i, now - 180'000));
         return s;
     },
     [](Model &m) { return std::unique_ptr<QWidget>(new ProjectsPage(m)); }, "資料夾 0", "資料夾 6", false,
     [](DeskState &s) { s.recents.push_back(recent(7, 0)); }},
    {"connect",
     [](double now) {
         DeskState s = PageRig::state();
         s.ais = {tool(Vendor::claude(), S::ok, now - 300'000), tool(Vendor::codex(), S::new_), tool(Vendor::antigravity(), S::missing),
                  tool(Vendor::grok(), S::login), tool(Vendor::other(u("aider")), S::new_)};
         s.linear.connected = true;
         s.linear.reads = std::vector<QString>{u("ENG")};
         return s;
     },
     [](Model &m) { return std::unique_ptr<QWidget>(new ConnectPage(m)); }, "Claude", "Linear", true,
     [](DeskState &s) { s.ais.push_back(tool(Vendor::other(u("qwen")), S::new_)); }},
    {"phones",
     [](double now) {
         DeskState s = PageRig::state();
         s.phones = {phone("p1", now - 300'000), phone("p2", {})};
         s.macWindows = DeskState::MacWindows{};
         return s;
     },
     [](Model &m) { return std::unique_ptr<QWidget>(new PhonesPage(m)); }, "p1", "輔助使用權限", false,
     [](DeskState &s) { s.macWindows->activePhones = {{u("p1"), u("p1"), 0}}; }},
};

}  // namespace

TEST(PagesAcrossPolls, TextsMoveInPlaceAndNewRowsKeepTheScrollAndTheFocus) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        PageRig rig;
        DeskState s = c.state(double(rig.clock.wallMs()));
        rig.serve(s);
        rig.desktop.world().accessibility = false;
        rig.model->windowBridge().pollPermissionsAndSync();
        std::unique_ptr<QWidget> page = c.page(*rig.model);
        shoot(*page, Ink::win(), kPageWidth, kPageHeight);
        page->activateWindow();
        QScrollArea *scroll = scrollOf(*page);
        ASSERT_TRUE(scroll);
        QScrollBar *bar = scroll->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0) << "the page should be taller than the window";
        bar->setValue(bar->maximum());
        const int offset = bar->value();

        QPointer<Row> target = rowTitled(*page, u(c.target));
        ASSERT_TRUE(target);
        QPointer<QWidget> focused = c.focusRow ? static_cast<QWidget *>(target.data()) : pillOf(target);
        ASSERT_TRUE(focused);
        focused->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), focused.data());
        if (c.focusRow) hover(*target, true);
        else hover(*focused, true);

        // A minute on: the moving row's words change in place.
        const QString before = rowTitled(*page, u(c.moving))->sub();
        rig.clock.advance(60s);
        rig.look();
        QApplication::processEvents();
        ASSERT_NE(rowTitled(*page, u(c.moving))->sub(), before);
        EXPECT_TRUE(target) << "the row under the pointer was made afresh";
        EXPECT_TRUE(focused);
        if (target && focused) {
            EXPECT_EQ(rowTitled(*page, u(c.target)), target.data());
            EXPECT_EQ(QApplication::focusWidget(), focused.data());
            if (c.focusRow) EXPECT_TRUE(target->over());
            else EXPECT_TRUE(static_cast<Pill *>(focused.data())->over());
        }
        ASSERT_TRUE(scrollOf(*page));
        EXPECT_EQ(scrollOf(*page)->verticalScrollBar()->value(), offset);

        // A new row: a new page body, scrolled as before, the focus on the same row's view.
        c.addRow(s);
        rig.serve(s);
        QApplication::processEvents();
        ASSERT_TRUE(scrollOf(*page));
        EXPECT_EQ(scrollOf(*page)->verticalScrollBar()->value(), offset);
        Row *again = rowTitled(*page, u(c.target));
        ASSERT_TRUE(again);
        QWidget *refocused = c.focusRow ? static_cast<QWidget *>(again) : pillOf(again);
        EXPECT_EQ(QApplication::focusWidget(), refocused);
        EXPECT_EQ(misfits(*page), QStringList());
    }
}
