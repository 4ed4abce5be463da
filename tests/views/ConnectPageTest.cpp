// The connections page over a served Model: online and offline in the gallery, the banner
// and the first caption's place, and where its buttons lead.

#include "base/WaitFor.h"
#include "views/Cap.h"
#include "views/ConnectPage.h"
#include "views/ConnectRows.h"
#include "views/Gallery.h"
#include "views/Group_.h"
#include "views/Ink.h"
#include "views/PageRig.h"
#include "views/PageShots.h"
#include "views/Pill.h"
#include "views/Row.h"

#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::test;
using S = DeskState::AIState;

namespace {

// Keeps a real ConnectPage over a served Model and checks that changes in the state or the network
// reach its widgets. rich() builds the state, rig.serve() hands it to the Model, and shoot() draws
// the page for the gallery board and the pixel check. The first test carries one page through
// online, offline and online again, so widgets are looked up afresh after each change. The second
// presses pills and rows, then reads the result from the Model's sheet, the sent paths or the
// simulated desktop.
QString u(const char *s) { return QString::fromUtf8(s); }

// Gives six tools six different states, so one page holds a status, a button and a spinner at
// once. The row counts and the order of titles in the first test follow from this list. `now` is
// in milliseconds, like the times derived from it.
DeskState rich(double now) {
    DeskState s = PageRig::state();
    const auto ai = [](Vendor v, S state, std::optional<double> answered = {}, std::optional<double> failed = {}) {
        DeskState::AI a;
        a.vendor = std::move(v);
        a.state = state;
        a.answeredAt = answered;
        a.failedAt = failed;
        return a;
    };
    // 300'000 ms puts Claude's answer five minutes back, and 86'400'000 ms puts Codex's failure a
    // full day back. Codex passes {} first because the answered time comes before the failed one.
    s.ais = {ai(Vendor::claude(), S::ok, now - 300'000), ai(Vendor::codex(), S::fail, {}, now - 86'400'000),
             ai(Vendor::antigravity(), S::new_), ai(Vendor::grok(), S::missing), ai(Vendor::other(u("aider")), S::login),
             ai(Vendor::other(u("qwen")), S::trying)};
    DeskState::Project p;
    p.path = u("/p");
    p.bot = true;
    s.projects = {p};
    // Connected with teams chosen, Linear shows a status that turns to waiting when offline.
    // Unconnected, it would keep its button even without a network.
    s.linear.connected = true;
    s.linear.reads = std::vector<QString>{u("ENG"), u("設計")};
    s.linear.rules = true;
    return s;
}

// Searches again on every call, so no pointer outlives a rebuild of the page. The result is null
// when the page holds no caption.
Cap *firstCap(QWidget &page) {
    const QList<Cap *> caps = page.findChildren<Cap *>();
    return caps.isEmpty() ? nullptr : caps.front();
}

}  // namespace

TEST(ConnectPage, OnlineAndOfflineFitThePage) {
    Board board(u("connect-page"), Ink::win(), 2);
    PageRig rig;
    const double now = double(rig.clock.wallMs());
    rig.serve(rich(now));
    ConnectPage page(*rig.model);
    board.add(u("online"), shoot(page, Ink::win(), kPageWidth, kPageHeight));
    EXPECT_EQ(misfits(page), QStringList());
    EXPECT_FALSE(page.body()->findChild<QWidget *>(u("offline")));
    ASSERT_TRUE(firstCap(page));
    EXPECT_EQ(firstCap(page)->text(), u("做事的 AI"));
    // The caption's top margin is 4 while it opens the page; under the offline banner it becomes
    // 18.
    EXPECT_EQ(firstCap(page)->contentsMargins().top(), 4);
    const QList<Group_ *> groups = page.body()->findChildren<Group_ *>();
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0]->rows().size(), 6);
    EXPECT_EQ(groups[1]->rows().size(), 2);
    for (Group_ *g : groups) EXPECT_EQ(g->inset(), 56);
    QStringList titles;
    for (Row *r : page.body()->findChildren<Row *>()) titles << r->title();
    EXPECT_EQ(titles, (QStringList{u("Claude"), u("Codex"), u("Gemini"), u("Grok"), u("aider"), u("qwen"), u("GitHub"), u("Linear")}));
    auto *scroll = qobject_cast<QScrollArea *>(page.body());
    ASSERT_TRUE(scroll);
    // The scroll range comes from the layout, so the end can be asked for only after the first
    // shot.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    board.add(u("online, scrolled to the end"), shoot(page, Ink::win(), kPageWidth, kPageHeight));
    EXPECT_TRUE(textsOf(*page.body()).contains(
        u("你在手機上問到時，AI 會讀你專案的 PR、issue，和你選的 Linear 團隊。讀到的內容會送進你自己的 AI 帳號。")));

    // Offline: the banner above, the caption in its usual place, the rows waiting.
    scroll->verticalScrollBar()->setValue(0);
    rig.model->begin();
    rig.net.set(false);
    // Stops here unless the Model has taken in the lost network, since every check below assumes
    // it.
    ASSERT_FALSE(rig.model->online());
    board.add(u("offline"), shoot(page, Ink::win(), kPageWidth, kPageHeight));
    EXPECT_EQ(misfits(page), QStringList());
    auto *banner = page.body()->findChild<QWidget *>(u("offline"));
    ASSERT_TRUE(banner);
    EXPECT_EQ(textsOf(*banner), QStringList{u("這台 Mac 沒有網路。AI 先停著，連上後自己接著做。")});
    EXPECT_EQ(firstCap(page)->contentsMargins().top(), 18);
    // geometry() is relative to the banner's parent, so the caption's origin is mapped to that
    // same parent before the two are compared.
    EXPECT_LT(banner->geometry().top(), firstCap(page)->mapTo(banner->parentWidget(), QPoint()).y());
    // The banner's ground: amber at 12 %.
    const Shot shot = shoot(page, Ink::win(), kPageWidth, kPageHeight);
    // Samples 4 px inside the right edge at half height, away from the text, in page coordinates
    // because the shot covers the page.
    const QPoint corner = banner->mapTo(&page, QPoint(banner->width() - 4, banner->height() / 2));
    EXPECT_TRUE(near(shot.at(corner.x(), corner.y()), over(Ink::win(), Ink::amber(), 0.12), 3));
    int waiting = 0;
    for (const QString &t : textsOf(*page.body())) waiting += t == u("等網路");
    EXPECT_EQ(waiting, 6 + 1 + 1);  // every tool, GitHub, and Linear with its teams
    // No pill is left because both links and all six tools only wait here.
    EXPECT_EQ(page.body()->findChildren<Pill *>().size(), 0);

    // Online with no tools: the caption still shows above an empty group.
    rig.net.set(true);
    DeskState bare = PageRig::state();
    rig.serve(bare);
    board.add(u("online, no tools, nothing linked"), shoot(page, Ink::win(), kPageWidth, kPageHeight));
    EXPECT_EQ(firstCap(page)->text(), u("做事的 AI"));
    // The tools group is still built with no rows, so index 0 remains the tools and not the links.
    EXPECT_EQ(page.body()->findChildren<Group_ *>()[0]->rows().size(), 0);
}

TEST(ConnectPage, ButtonsLeadWhereTheRowsSay) {
    PageRig rig;
    DeskState s = rich(double(rig.clock.wallMs()));
    // These two changes swap the statuses of GitHub and Linear for buttons, which the clicks below
    // need.
    s.github.installed = false;
    s.linear.connected = false;
    rig.serve(s);
    ConnectPage page(*rig.model);
    shoot(page, Ink::win(), kPageWidth, kPageHeight);
    // Matches the row's title as well as the pill's text, because 怎麼裝 stands on both the Grok and
    // the GitHub row.
    const auto pillIn = [&](const QString &row, const QString &text) -> Pill * {
        for (Row *r : page.body()->findChildren<Row *>())
            if (r->title() == row)
                for (Pill *p : r->findChildren<Pill *>())
                    if (p->text() == text) return p;
        return nullptr;
    };

    ASSERT_TRUE(pillIn(u("Gemini"), u("試一次")));
    pillIn(u("Gemini"), u("試一次"))->click();
    // The request leaves some time after the click, hence the wait; the sheets below are set by
    // the time click() returns.
    EXPECT_TRUE(waitUntil([&] { return !rig.sentPaths().empty(); }));
    EXPECT_EQ(rig.sentPaths().front(), u("ai/try"));

    pillIn(u("aider"), u("登入"))->click();
    EXPECT_EQ(rig.model->sheet(), Sheet::aiLogin(Vendor::other(u("aider"))));
    pillIn(u("Grok"), u("怎麼裝"))->click();
    EXPECT_EQ(rig.model->sheet(), Sheet::aiMissing(Vendor::grok()));
    // A failed tool has no pill: the whole row is the control, so it is activated directly.
    for (Row *r : page.body()->findChildren<Row *>())
        if (r->title() == u("Codex")) r->activate();
    EXPECT_EQ(rig.model->sheet(), Sheet::aiFail(Vendor::codex()));

    pillIn(u("GitHub"), u("怎麼裝"))->click();
    ASSERT_FALSE(rig.desktop.world().workspaceCalls.empty());
    EXPECT_EQ(rig.desktop.world().workspaceCalls.back().target, ConnectRows::githubCliPage());

    // The key card opens with no error left from an earlier try.
    rig.model->setLinearWrong(u("舊的錯"));
    pillIn(u("Linear"), u("連接"))->click();
    EXPECT_EQ(rig.model->sheet(), Sheet::linear());
    // Linear's button carries its own action kind and not a plain "show this sheet", which leaves
    // room to clear the old error as the card opens.
    EXPECT_EQ(rig.model->linearWrong(), std::nullopt);
}
