// Full-page states, the spinner, the two card frames and the numbered step.

#include "views/Blank.h"
#include "views/Choice.h"
#include "views/Gallery.h"
#include "views/Gap.h"
#include "views/Group_.h"
#include "views/Ink.h"
#include "views/Label.h"
#include "views/Motion.h"
#include "views/Pill.h"
#include "views/Row.h"
#include "views/Scroll.h"
#include "views/Small.h"
#include "views/Spin.h"
#include "views/Step.h"
#include "views/Tile.h"
#include "views/Wide.h"

#include <QAccessible>
#include <QApplication>
#include <QScrollBar>
#include <QWheelEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::test;

namespace {
BigIcon *big(const char *symbol, bool tint = false) {
    return new BigIcon(new Tile(Tile::Mark::symbol(QString::fromLatin1(symbol)), tint, 68));
}
QWidget *column(QList<QWidget *> items, int gap) {
    auto *w = new QWidget;
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(gap);
    for (QWidget *i : items) l->addWidget(i, 0, Qt::AlignHCenter);
    return w;
}
// Restores the motion setting a test changed.
struct MotionGuard {
    bool was = Motion::shared().reduced();
    ~MotionGuard() { Motion::shared().setReduced(was); }
};
}  // namespace

TEST(Blank, ACentredColumnInTheSpaceItIsGiven) {
    Board board(QStringLiteral("blank"), Ink::win());
    Blank blank(big("power"), QStringLiteral("tavelo 沒有在跑"), QStringLiteral("手機現在連不到這台 Mac。說過的話都還在。"),
                column({new Pill(QStringLiteral("重新啟動"), true, true), new Pill(QStringLiteral("看記錄檔"))}, 8));
    board.add(QStringLiteral("service stopped, 600 x 402"), shoot(blank, Ink::win(), 600, 402));

    const QRect icon = QRect(blank.icon()->mapTo(&blank, QPoint()), blank.icon()->size());
    const QRect title = blank.titleLabel()->geometry();
    const QRect text = blank.textLabel()->geometry();
    const QRect below = blank.below()->geometry();
    // Centred across, and the column as a whole centred top to bottom.
    for (const QRect &r : {icon, title, text, below}) EXPECT_NEAR(r.center().x(), 300, 1);
    EXPECT_NEAR(icon.top(), 402 - below.bottom() - 1, 2);
    // 6 between the parts, 8 more under the icon and 12 more under the text.
    EXPECT_EQ(title.top() - icon.bottom() - 1, 14);
    EXPECT_EQ(text.top() - title.bottom() - 1, 6);
    EXPECT_EQ(below.top() - text.bottom() - 1, 18);
    EXPECT_TRUE(showsWhole(*blank.textLabel()));
    EXPECT_EQ(blank.titleLabel()->colour(), Ink::ink());
    EXPECT_EQ(blank.textLabel()->colour(), Ink::sec());

    // A long text breaks into centred lines at most 350 wide, every line shown.
    Blank longer(big("arrow.down.circle", true), QStringLiteral("背景服務要更新"),
                 QStringLiteral("這台 Mac 上的版本比較舊，還不認得這個視窗。更新會重新啟動它，設定和對話都會留著。<b>x</b>"),
                 new Pill(QStringLiteral("更新"), true, true));
    const Shot shot = shoot(longer, Ink::win(), 600, 402);
    board.add(QStringLiteral("outdated service, long text"), shot);
    Label *t = longer.textLabel();
    EXPECT_LE(t->width(), 350);
    EXPECT_GE(t->height(), 2 * QFontMetrics(t->font()).height());
    EXPECT_TRUE(showsWhole(*t));
    EXPECT_NEAR(t->geometry().center().x(), 300, 1);
    const QRectF ink = shot.ink(like(Ink::sec(), 30), QRectF(t->geometry()));
    EXPECT_NEAR(ink.center().x(), 300, 4);
}

TEST(Spin, TurnsOnceASecondWhileShownAndStandsStillUnderReduceMotion) {
    MotionGuard guard;
    Motion::shared().setReduced(false);
    Board board(QStringLiteral("spin"), Ink::win());
    Spin spin(22);
    EXPECT_FALSE(spin.go());
    const Shot shot = shoot(spin, Ink::win());
    board.add(QStringLiteral("22, at rest"), shot);
    EXPECT_EQ(spin.size(), QSize(22, 22));
    EXPECT_TRUE(spin.go());
    EXPECT_TRUE(spin.isTurning());

    // The ring is faint white all round; the arc, bright white, runs clockwise from three
    // o'clock for 0.28 of the circle (about 100 degrees), so the lower right is lit and the
    // upper half is not.
    spin.findChild<QVariantAnimation *>()->setCurrentTime(0);
    const Shot still = [&] {
        Motion::shared().setReduced(true);
        return shoot(spin, Ink::win());
    }();
    board.add(QStringLiteral("22, reduce motion"), still);
    EXPECT_FALSE(spin.isTurning());
    EXPECT_EQ(spin.angle(), 0);
    const auto bright = [](const QColor &c) { return c.lightness() > 200; };
    EXPECT_GT(still.count(bright, QRectF(11, 11, 11, 11)), 10);   // lower right
    EXPECT_EQ(still.count(bright, QRectF(0, 0, 22, 9)), 0);        // upper part
    EXPECT_GT(still.count(like(over(Ink::win(), Ink::white(0.16)), 6), QRectF(0, 0, 22, 9)), 10);

    // Motion allowed again, it turns again; hidden, it stops.
    Motion::shared().setReduced(false);
    EXPECT_TRUE(spin.isTurning());
    spin.hide();
    EXPECT_FALSE(spin.isTurning());

    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(&spin);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("等一下"));
}

TEST(Spin, UnderReduceMotionItNeverStarts) {
    MotionGuard guard;
    Motion::shared().setReduced(true);
    Spin spin(15);
    shoot(spin, Ink::win());
    EXPECT_TRUE(spin.go());
    EXPECT_FALSE(spin.isTurning());
}

TEST(Wide, HeaderContentAndFoot) {
    Board board(QStringLiteral("wide"), Ink::sheet());
    auto tile = [] { return new Tile(Tile::Mark::asset(QStringLiteral("agent.codex")), false, 32); };

    // Empty subtitle: the title alone beside the tile; one button at the trailing edge.
    auto *ok = new Pill(QStringLiteral("好"), true);
    Wide plain(tile(), QStringLiteral("啟動和通知"), QString(), false, nullptr, {ok});
    const Shot a = shoot(plain, Ink::sheet());
    board.add(QStringLiteral("no subtitle, one button"), a);
    EXPECT_EQ(plain.width(), 440);
    EXPECT_EQ(plain.subLabel(), nullptr);
    EXPECT_EQ(plain.tile()->geometry().topLeft(), QPoint(22, 22));
    EXPECT_NEAR(plain.titleLabel()->geometry().center().y(), plain.tile()->geometry().center().y(), 1);
    EXPECT_EQ(plain.titleLabel()->geometry().left(), 22 + 32 + 13);
    EXPECT_EQ(ok->geometry().right(), 440 - 22 - 1);
    EXPECT_EQ(plain.height() - ok->geometry().bottom() - 1, 22);
    EXPECT_EQ(ok->geometry().top() - plain.tile()->geometry().bottom() - 1, 16 + 18);

    // A long subtitle wraps and the card grows; content between header and foot.
    const QString longSub = QStringLiteral(
        "連上後只會看，不會自己改票。要看哪個團隊，下一步選。<b>x</b> 這一段故意寫得很長，好看看它會不會換行而不是被切掉。");
    auto *content = new Group_(14, Ink::white(0.055));
    content->add(new Choice(QStringLiteral("ENG"), QStringLiteral("ENG-1、ENG-2⋯"), true));
    auto *cancel = new Pill(QStringLiteral("取消"));
    auto *go = new Pill(QStringLiteral("連接"), true);
    Wide tall(tile(), QStringLiteral("連接 Linear"), longSub, false, content, {cancel, go});
    const Shot b = shoot(tall, Ink::sheet());
    board.add(QStringLiteral("long subtitle, content, two buttons"), b);
    EXPECT_EQ(tall.width(), 440);
    ASSERT_NE(tall.subLabel(), nullptr);
    EXPECT_EQ(tall.subLabel()->text(), longSub);
    EXPECT_GE(tall.subLabel()->height(), 2 * QFontMetrics(tall.subLabel()->font()).height());
    EXPECT_TRUE(showsWhole(*tall.subLabel()));
    const int headerBottom = std::max(tall.tile()->geometry().bottom(), tall.subLabel()->mapTo(&tall, QPoint(0, tall.subLabel()->height())).y() - 1);
    EXPECT_EQ(content->geometry().top() - headerBottom - 1, 16);
    EXPECT_EQ(content->geometry().width(), 440 - 44);
    EXPECT_EQ(go->geometry().top() - content->geometry().bottom() - 1, 18);
    EXPECT_EQ(go->geometry().left() - cancel->geometry().right() - 1, 8);
    EXPECT_EQ(go->geometry().right(), 440 - 22 - 1);

    // Split: the caller's own order; a gap between a left button and the right ones.
    auto *left = new Pill(QStringLiteral("帶我去 Linear"));
    auto *right = new Pill(QStringLiteral("好"), true);
    Wide split(tile(), QStringLiteral("要看哪個團隊的票"), QString(), true, nullptr, {left, new Gap, right});
    const Shot c = shoot(split, Ink::sheet());
    board.add(QStringLiteral("split, with a gap"), c);
    EXPECT_EQ(left->geometry().left(), 22);
    EXPECT_EQ(right->geometry().right(), 440 - 22 - 1);
    // Split without a gap: no leading spacer, so the buttons sit centred in the footer.
    auto *only = new Pill(QStringLiteral("換一把金鑰"));
    auto *next = new Pill(QStringLiteral("好"), true);
    Wide noGap(tile(), QStringLiteral("x"), QString(), true, nullptr, {only, next});
    board.add(QStringLiteral("split, no gap"), shoot(noGap, Ink::sheet()));
    EXPECT_NEAR((only->geometry().left() + next->geometry().right() + 1) / 2.0, 220, 1);
    EXPECT_EQ(next->geometry().left() - only->geometry().right() - 1, 8);
}

TEST(Small, ACentredCardThatGrowsWithItsText) {
    Board board(QStringLiteral("small"), Ink::sheet());
    auto *cancel = new Pill(QStringLiteral("取消"));
    auto *remove = new Pill(QStringLiteral("移除"), true);
    Small card(big("iphone"), QStringLiteral("不讓這支手機連了？"),
               QStringLiteral("「<b>x</b>」會馬上斷線。之後想再用，要重新掃一次碼。手機上的 tavelo 不會被刪掉。"), {cancel, remove});
    const Shot shot = shoot(card, Ink::sheet());
    board.add(QStringLiteral("remove phone"), shot);
    EXPECT_EQ(card.width(), 340);
    const QRect icon = card.icon()->geometry();
    EXPECT_EQ(icon.top(), 22);
    EXPECT_NEAR(icon.center().x(), 170, 1);
    EXPECT_EQ(card.titleLabel()->geometry().top() - icon.bottom() - 1, 12);
    EXPECT_EQ(card.textLabel()->geometry().top() - card.titleLabel()->geometry().bottom() - 1, 6);
    EXPECT_EQ(remove->geometry().top() - card.textLabel()->geometry().bottom() - 1, 18);
    EXPECT_EQ(remove->geometry().left() - cancel->geometry().right() - 1, 8);
    EXPECT_NEAR((cancel->geometry().left() + remove->geometry().right()) / 2.0, 170, 1);
    EXPECT_EQ(card.height() - remove->geometry().bottom() - 1, 22);
    EXPECT_GE(card.textLabel()->height(), 2 * QFontMetrics(card.textLabel()->font()).height());
    EXPECT_TRUE(showsWhole(*card.textLabel()));
    EXPECT_TRUE(card.textLabel()->text().startsWith(QStringLiteral("「<b>x</b>」")));
    // The text's lines are centred: the ink is centred in the card.
    const QRectF ink = shot.ink(like(Ink::sec(), 30), QRectF(card.textLabel()->geometry()));
    // (Full-width brackets keep their ink to one side of their box, hence the slack.)
    EXPECT_NEAR(ink.center().x(), 170, 5);
}

TEST(Step, NumberInABadgeOnTheTextsFirstBaseline) {
    Board board(QStringLiteral("step"), Ink::sheet());
    Step one(1, QStringLiteral("打開 iPhone 上的 tavelo"));
    Step twelve(12, QStringLiteral("在 Linear 的設定裡建一把個人金鑰，然後把它貼到下面這個欄位裡，按連接。<b>x</b>"));
    const Shot a = shoot(one, Ink::sheet(), 300);
    const Shot b = shoot(twelve, Ink::sheet(), 300);
    board.add(QStringLiteral("step 1"), a);
    board.add(QStringLiteral("step 12, wrapping"), b);
    for (Step *s : {&one, &twelve}) {
        EXPECT_EQ(s->badgeRect().size(), QSize(22, 22));
        EXPECT_EQ(s->textLabel()->geometry().left() - s->badgeRect().right() - 1, 11);
        EXPECT_NEAR(s->badgeBaseline(), s->textBaseline(), 1);
    }
    EXPECT_EQ(twelve.n(), 12);
    // Both digits drawn inside the circle.
    const QRectF digits = b.ink([](const QColor &c) { return c.lightness() > 200; }, QRectF(twelve.badgeRect()));
    EXPECT_GT(digits.width(), 5);
    EXPECT_TRUE(QRectF(twelve.badgeRect()).contains(digits));
    EXPECT_GE(twelve.textLabel()->height(), 2 * QFontMetrics(twelve.textLabel()->font()).height());
    EXPECT_TRUE(showsWhole(*twelve.textLabel()));
    // The badge's circle: white at 0.11 on the card.
    EXPECT_TRUE(near(b.at(twelve.badgeRect().left() + 3, twelve.badgeRect().center().y() + 0.5), over(Ink::sheet(), Ink::white(0.11)), 2));
}

TEST(Scroll, AColumnInsetFromItsEdgesThatTheWheelScrollsWithoutBars) {
    Scroll scroll;
    QList<QWidget *> rows;
    for (int i = 0; i < 12; ++i) {
        auto *row = new Row(nullptr, QStringLiteral("列 %1").arg(i), QStringLiteral("說明"), nullptr);
        rows << row;
        scroll.add(row);
    }
    shoot(scroll, Ink::win(), 600, 402);
    EXPECT_FALSE(scroll.verticalScrollBar()->isVisible());
    EXPECT_FALSE(scroll.horizontalScrollBar()->isVisible());
    EXPECT_EQ(rows[0]->geometry(), QRect(26, 2, 600 - 52, rows[0]->height()));
    const int end = rows.back()->geometry().bottom() + 1 + 24;
    EXPECT_EQ(scroll.column()->height(), end);
    EXPECT_EQ(scroll.verticalScrollBar()->maximum(), end - 402);

    // The wheel moves the column though no bar shows.
    const QPointF at(300, 200);
    QWheelEvent down(at, scroll.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                     false);
    QApplication::sendEvent(scroll.viewport(), &down);
    EXPECT_GT(scroll.verticalScrollBar()->value(), 0);

    // A short page keeps to the top.
    Scroll shortPage;
    auto *one = new Row(nullptr, QStringLiteral("只有一列"), QString(), nullptr);
    shortPage.add(one);
    shoot(shortPage, Ink::win(), 600, 402);
    EXPECT_EQ(one->geometry().top(), 2);
    EXPECT_EQ(shortPage.verticalScrollBar()->maximum(), 0);
}
