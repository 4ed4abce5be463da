// The pieces lists are made of: the status dot, the row, the group and its dividers, the
// caption.

#include "views/Cap.h"
#include "views/Chevron.h"
#include "views/Choice.h"
#include "views/Gallery.h"
#include "views/Group_.h"
#include "views/Ink.h"
#include "views/KitFont.h"
#include "views/Label.h"
#include "views/Pill.h"
#include "views/Row.h"
#include "views/Status.h"
#include "views/Tile.h"

#include <QAccessible>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::test;

TEST(Status, DotAndTextForEachTone) {
    Board board(QStringLiteral("status"), Ink::row());
    struct Row {
        Status::Tone tone;
        const char *text;
        std::optional<QColor> fill;  // none: a hollow ring
    };
    const Row rows[] = {
        {Status::Tone::good, "可以改", Ink::mint()},
        {Status::Tone::look, "看原因", Ink::amber()},
        {Status::Tone::none, "只能看", std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        Status status(QString::fromUtf8(row.text), row.tone);
        const Shot shot = shoot(status, Ink::row());
        board.add(QString::fromUtf8(row.text), shot);

        const QRect dot = status.dotRect();
        EXPECT_EQ(dot.size(), QSize(8, 8));
        EXPECT_EQ(status.label()->geometry().left() - dot.right() - 1, 7);
        EXPECT_NEAR(QRectF(dot).center().y(), status.height() / 2.0, 0.5);
        const QPointF c = QRectF(dot).center();
        if (row.fill) {
            EXPECT_TRUE(near(shot.at(c.x(), c.y()), *row.fill, 2));
        } else {
            // An empty ring of Ink.ter: the ground at the centre, the ring at the edge.
            EXPECT_TRUE(near(shot.at(c.x(), c.y()), Ink::row(), 2));
            EXPECT_TRUE(near(shot.at(dot.left() + 0.75, c.y()), Ink::ter(), 16)) << qPrintable(shot.at(dot.left() + 0.75, c.y()).name());
        }
        EXPECT_EQ(status.text(), QString::fromUtf8(row.text));
        EXPECT_EQ(status.label()->colour(), Ink::sec());
        EXPECT_EQ(QFontInfo(status.label()->font()).pixelSize(), 13);
    }
}

TEST(Row, WithoutAnActionItIsContentOnly) {
    Board board(QStringLiteral("row"), Ink::row());
    int stops = 0;
    auto *stop = new Pill(QStringLiteral("停"));
    QObject::connect(stop, &QAbstractButton::clicked, [&] { ++stops; });
    Row row(new Tile(Tile::Mark::asset(QStringLiteral("agent.claude")), false, 32),
            QStringLiteral("Claude 在做「修好登入頁」"), QStringLiteral("tavelo · 12 分鐘"), stop);
    const Shot rest = shoot(row, Ink::row(), 420);
    board.add(QStringLiteral("no action, at rest"), rest);
    hover(row, true);
    const Shot hovered = shoot(row, Ink::row(), 420);
    board.add(QStringLiteral("no action, pointer over it: no highlight"), hovered);
    EXPECT_FALSE(row.over());
    EXPECT_EQ(rest.image, hovered.image);
    EXPECT_FALSE(row.isButton());

    // Layout: padding 14 at the sides and 9 above and below, 12 between the parts, at
    // least 58 tall.
    EXPECT_GE(row.height(), 58);
    EXPECT_EQ(row.tile()->geometry().left(), 14);
    EXPECT_EQ(row.titleLabel()->mapTo(&row, QPoint()).x(), 14 + 32 + 12);
    EXPECT_EQ(stop->geometry().right(), 420 - 14 - 1);
    EXPECT_EQ(row.titleLabel()->colour(), Ink::ink());
    EXPECT_EQ(row.subLabel()->colour(), Ink::sec());
    EXPECT_EQ(QFontInfo(row.titleLabel()->font()).pixelSize(), 15);  // 14.5, as the face rounds it
    // Its right-hand button keeps its clicks.
    click(row, QRectF(stop->geometry()).center());
    EXPECT_EQ(stops, 1);
}

TEST(Row, WithAnActionTheWholeRowIsAButtonThatLightsUp) {
    Board board(QStringLiteral("row-action"), Ink::row());
    int runs = 0;
    Row row(new Tile(Tile::Mark::symbol(QStringLiteral("plus")), false, 32), QStringLiteral("再連一支手機"),
            QStringLiteral("換新手機時用"), new Chevron, [&] { ++runs; });
    const Shot rest = shoot(row, Ink::row(), 420);
    hover(row, true);
    EXPECT_TRUE(row.over());
    const Shot hovered = shoot(row, Ink::row(), 420);
    board.add(QStringLiteral("action, at rest"), rest);
    board.add(QStringLiteral("action, pointer over it"), hovered);

    // The highlight covers the whole row, padding included.
    const QColor lit = over(Ink::row(), Ink::white(0.04));
    for (QPointF p : {QPointF(1, 1), QPointF(419, row.height() - 1), QPointF(7, row.height() / 2.0), QPointF(300, 3)}) {
        EXPECT_TRUE(near(hovered.at(p.x(), p.y()), lit, 1)) << p.x() << "," << p.y();
        EXPECT_TRUE(near(rest.at(p.x(), p.y()), Ink::row(), 1));
    }
    hover(row, false);
    EXPECT_FALSE(row.over());

    click(row, QPointF(3, 3));  // on the padding
    click(row, QRectF(row.titleLabel()->geometry()).center());
    EXPECT_EQ(runs, 2);
    press(row, Qt::Key_Space);
    EXPECT_EQ(runs, 3);

    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(&row);
    EXPECT_EQ(a->role(), QAccessible::Button);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("再連一支手機"));
}

TEST(Row, ALongSubtitleStaysOnOneLineCutInTheMiddle) {
    Board board(QStringLiteral("row-long"), Ink::row());
    const QString sub = QStringLiteral("3 分鐘前用 Claude 開過 · ~/Documents/客戶專案/二〇二五年第四季/非常長的資料夾名稱/src");
    Row row(new Tile(Tile::Mark::symbol(QStringLiteral("folder")), false, 32), QStringLiteral("<b>x</b>"), sub,
            new Pill(QStringLiteral("加入")));
    const Shot shot = shoot(row, Ink::row(), 420);
    board.add(QStringLiteral("long subtitle, HTML-looking title"), shot);
    EXPECT_EQ(row.title(), QStringLiteral("<b>x</b>"));
    EXPECT_EQ(row.sub(), sub);
    const QString shown = row.subLabel()->shownText();
    EXPECT_NE(shown, sub);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("3 分鐘前")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("/src")));
    EXPECT_TRUE(shown.contains(QStringLiteral("…")));
    EXPECT_EQ(row.subLabel()->height(), QFontMetrics(row.subLabel()->font()).height());
    Row oneLine(nullptr, QStringLiteral("x"), QStringLiteral("短"), nullptr);
    shoot(oneLine, Ink::row(), 420);
    EXPECT_EQ(row.height(), oneLine.height());
    EXPECT_LE(row.subLabel()->mapTo(&row, QPoint(row.subLabel()->width(), 0)).x(),
              row.right()->geometry().left() - 12);
}

TEST(Group_, DividersBetweenTheShownRowsFromTheInset) {
    Board board(QStringLiteral("group"), Ink::win());
    auto makeRow = [](const QString &title) {
        return new Row(new Tile(Tile::Mark::symbol(QStringLiteral("iphone")), false, 32), title, QStringLiteral("現在連著 · 通知已打開"),
                       new Pill(QStringLiteral("移除")));
    };
    const QColor fill = Ink::row();
    for (int n : {1, 3}) {
        SCOPED_TRACE(n);
        Group_ group(56, fill);
        for (int i = 0; i < n; ++i) group.add(makeRow(QStringLiteral("手機 %1").arg(i + 1)));
        const Shot shot = shoot(group, Ink::win(), 420);
        board.add(QStringLiteral("%1 rows").arg(n), shot);

        const QList<int> ys = group.dividerYs();
        ASSERT_EQ(ys.size(), n - 1);
        const QColor divided = over(fill, Ink::line());
        for (int i = 0; i < ys.size(); ++i) {
            EXPECT_EQ(ys[i], group.rows()[i + 1]->geometry().top());
            EXPECT_TRUE(near(shot.at(60, ys[i] + 0.5), divided, 1)) << qPrintable(shot.at(60, ys[i] + 0.5).name());
            EXPECT_TRUE(near(shot.at(418, ys[i] + 0.5), divided, 1));
            EXPECT_TRUE(near(shot.at(50, ys[i] + 0.5), fill, 1));    // before the inset
            EXPECT_TRUE(near(shot.at(60, ys[i] + 1.5), fill, 1));    // one point high
        }
        // No divider above the first row.
        EXPECT_TRUE(near(shot.at(60, 0.5), fill, 1));
        // Stacked without spacing; the fill clipped to radius 15.
        int y = 0;
        for (QWidget *r : group.rows()) {
            EXPECT_EQ(r->geometry().top(), y);
            y = r->geometry().bottom() + 1;
        }
        EXPECT_TRUE(near(shot.at(1, 1), Ink::win(), 1));
        EXPECT_TRUE(near(shot.at(15, 0.5), fill, 1));
        EXPECT_TRUE(near(shot.at(0.5, group.height() / 2.0), fill, 1));
    }
    // A hidden row does not count: two shown rows, one divider.
    Group_ group(14, Ink::white(0.055));
    for (int i = 0; i < 3; ++i) group.add(makeRow(QStringLiteral("r%1").arg(i)));
    group.rows()[1]->hide();
    shoot(group, Ink::sheet(), 400);
    ASSERT_EQ(group.dividerYs().size(), 1);
    EXPECT_EQ(group.dividerYs()[0], group.rows()[2]->geometry().top());
}

TEST(Group_, GrowsToTheHeightItsWrappingRowsNeedInAnyColumn) {
    // A card or page column lays the group out like any other child, with no alignment:
    // the group must still give a wrapping switch row all its lines.
    QWidget column;
    auto *stack = new QVBoxLayout(&column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    auto *group = new Group_(14, Ink::row());
    auto *wraps = new Choice(QStringLiteral("允許手機查看與操作視窗"),
                             QStringLiteral("預設關閉。密碼管理員、鑰匙圈與系統權限視窗會自動隱藏，動到 Mac 滑鼠鍵盤時手機會立即停手。"), false);
    auto *row = new Row(nullptr, QStringLiteral("螢幕錄製權限"), QStringLiteral("需要你在系統設定親手開啟"), nullptr);
    group->add(wraps);
    group->add(row);
    stack->addWidget(group);
    stack->addStretch(1);
    shoot(column, Ink::win(), 360, 400);
    EXPECT_GE(wraps->subLabel()->height(), 2 * QFontMetrics(wraps->subLabel()->font()).height());
    EXPECT_TRUE(showsWhole(*wraps->subLabel()));
    EXPECT_EQ(row->geometry().top(), wraps->geometry().bottom() + 1);
    EXPECT_EQ(group->height(), wraps->height() + row->height());

    // Given more room than its rows need, it keeps to their height: no empty fill below.
    QWidget loose;
    auto *only = new QVBoxLayout(&loose);
    only->setContentsMargins(0, 0, 0, 0);
    auto *alone = new Group_(14, Ink::row());
    auto *one = new Row(nullptr, QStringLiteral("在外面也連得到"), QStringLiteral("經過中繼站，內容全程加密"), nullptr);
    alone->add(one);
    only->addWidget(alone);
    shoot(loose, Ink::win(), 360, 400);
    EXPECT_EQ(alone->height(), one->height());
}

TEST(Group_, ARowsHighlightKeepsToTheRoundedCorners) {
    Group_ group(56, Ink::row());
    auto *row = new Row(nullptr, QStringLiteral("在外面也連得到"), QStringLiteral("經過中繼站，內容全程加密"), nullptr, [] {});
    group.add(row);
    shoot(group, Ink::win(), 400);
    hover(*row, true);
    const Shot shot = shoot(group, Ink::win(), 400);
    Board board(QStringLiteral("group-hover"), Ink::win());
    board.add(QStringLiteral("one row with an action, pointer over it"), shot);
    EXPECT_TRUE(near(shot.at(1, 1), Ink::win(), 1));
    EXPECT_TRUE(near(shot.at(200, 2), over(Ink::row(), Ink::white(0.04)), 1));
}

TEST(Cap, ASecondaryCaptionAnnouncedAsAHeader) {
    Board board(QStringLiteral("cap"), Ink::win());
    Cap cap(QStringLiteral("最近用過的，直接挑一個"));
    const Shot shot = shoot(cap, Ink::win(), 420);
    board.add(QStringLiteral("caption"), shot);
    EXPECT_EQ(cap.contentsMargins(), QMargins(6, 18, 6, 7));
    EXPECT_EQ(cap.width(), 420);
    EXPECT_EQ(cap.colour(), Ink::sec());
    const QRectF ink = shot.ink([](const QColor &c) { return c.lightness() > 70; });
    EXPECT_NEAR(ink.left(), 6, 1.5);
    EXPECT_GE(ink.top(), 18);
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(&cap);
    EXPECT_EQ(a->role(), QAccessible::Heading);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("最近用過的，直接挑一個"));
}

TEST(Label, OneLineKeepsOneLinesHeightWhateverTheTextHolds) {
    // Texts from the service may hold line breaks; a one-line label shows them as spaces.
    for (const Label::Lines lines : {Label::Lines::one, Label::Lines::middle}) {
        Label plain(QStringLiteral("kelp-web"), KitFont::system(12.5), Ink::sec(), lines);
        Label broken(QStringLiteral("kelp\nweb\r\nsite"), KitFont::system(12.5), Ink::sec(), lines);
        EXPECT_EQ(broken.sizeHint().height(), plain.sizeHint().height());
        EXPECT_EQ(broken.sizeHint().height(), QFontMetrics(broken.font()).height());
        broken.resize(400, broken.sizeHint().height());
        EXPECT_EQ(broken.shownText(), QStringLiteral("kelp web  site"));
    }
}

TEST(Label, AWrappingLabelCanBeCutAfterSomeLines) {
    Label l(QStringLiteral("已斷開手機視窗連線，視窗已還原。已斷開手機視窗連線，視窗已還原。已斷開手機視窗連線，視窗已還原。"),
            KitFont::system(13.5), Ink::ink(), Label::Lines::wrap);
    l.setMaxLines(2);
    l.resize(160, l.heightForWidth(160));
    const int line = QFontMetrics(l.font()).lineSpacing();
    EXPECT_EQ(l.heightForWidth(160), 2 * line);
    const QStringList shown = l.shownText().split(QLatin1Char('\n'));
    ASSERT_EQ(shown.size(), 2);
    EXPECT_TRUE(shown[1].endsWith(QStringLiteral("…")));
    // Short enough, it takes one line.
    Label one(QStringLiteral("Linear 連上了"), KitFont::system(13.5), Ink::ink(), Label::Lines::wrap);
    one.setMaxLines(2);
    EXPECT_EQ(one.heightForWidth(300), line);
}
