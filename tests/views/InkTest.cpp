// The palette on screen, the typeface and the plain-text rule of every label.

#include "views/Cap.h"
#include "views/Gallery.h"
#include "views/Group_.h"
#include "views/Ink.h"
#include "views/KitFont.h"
#include "views/Label.h"
#include "views/Status.h"
#include "views/Tile.h"

#include <QFontInfo>
#include <QFontMetricsF>

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::test;

// The palette as it reaches the screen, in sRGB as the design gives it: where a piece of
// the kit paints a colour over a flat area, that pixel is checked; the grounds and text
// colours that the pages and cards paint with are checked as the values they hand over.
TEST(Ink, ThePaletteOnScreen) {
    const auto srgb = [](int r, int g, int b) { return QColor(r, g, b); };
    const QColor win = srgb(27, 27, 31), row = srgb(38, 38, 43);
    Board board(QStringLiteral("ink"), win, 2);
    const auto dotOf = [&](Status::Tone tone, const char *caption) {
        Status status(QString::fromUtf8(caption), tone);
        const Shot shot = shoot(status, row);
        board.add(QString::fromUtf8(caption), shot);
        const QPointF c = QRectF(status.dotRect()).center();
        return shot.at(c.x(), c.y());
    };
    const auto groundOf = [&](bool tint) {
        Tile tile(Tile::Mark::symbol(QStringLiteral("folder")), tint, 40);
        const Shot shot = shoot(tile, win);
        board.add(tint ? QStringLiteral("tinted tile") : QStringLiteral("tile"), shot);
        return shot.at(1.5, 20);
    };
    const auto dividerOf = [&] {
        Group_ group(0, row);
        group.add(new Cap(QStringLiteral("一")));
        group.add(new Cap(QStringLiteral("二")));
        const Shot shot = shoot(group, win, 200);
        board.add(QStringLiteral("divider"), shot);
        return shot.at(100, group.dividerYs().value(0) + 0.5);
    };
    const auto white = [](const QColor &ground, qreal opacity) { return over(ground, QColor(255, 255, 255), opacity); };

    struct Drawn {
        const char *name;
        QColor seen, want;
    };
    const Drawn drawn[] = {
        {"mint: a good status dot", dotOf(Status::Tone::good, "good"), srgb(127, 227, 232)},
        {"amber: a status dot to look at", dotOf(Status::Tone::look, "look"), srgb(242, 192, 120)},
        {"mint at 0.13: a tinted tile's ground", groundOf(true), over(win, srgb(127, 227, 232), 0.13)},
        {"fill: an untinted tile's ground", groundOf(false), white(win, 0.09)},
        {"line: a group's divider", dividerOf(), white(row, 0.075)},
    };
    for (const Drawn &d : drawn) EXPECT_TRUE(near(d.seen, d.want, 1)) << d.name << ": " << qPrintable(d.seen.name());

    const std::pair<QColor, QColor> handed[] = {
        {Ink::win(), win},
        {Ink::row(), row},
        {Ink::sheet(), srgb(42, 42, 48)},
        {Ink::ink(), srgb(244, 244, 246)},
        {Ink::sec(), srgb(166, 166, 175)},
        {Ink::ter(), srgb(125, 125, 136)},
    };
    for (const auto &[given, want] : handed) EXPECT_EQ(given, want) << qPrintable(want.name());
}

TEST(KitFont, TraditionalChineseFaceAtInterfacePoints) {
    for (qreal pt : {12.5, 13.0, 14.0, 19.0}) {
        const QFont f = KitFont::system(pt, QFont::DemiBold);
        const QFontInfo info(f);
        EXPECT_EQ(info.family(), QStringLiteral("Noto Sans CJK TC")) << pt;
        // One interface point is one device-independent pixel.
        EXPECT_NEAR(QFontInfo(f).pixelSize(), pt, 0.5) << pt;
    }
}

// Texts come from outside; a label shows exactly what it is given.
TEST(Label, ShowsItsTextVerbatimAsPlainText) {
    const QString texts[] = {
        QStringLiteral("<b>x</b>"),
        QStringLiteral("準備好這台 Mac"),
        QStringLiteral("<a href=\"file:///etc\">看看</a> &amp; &lt;"),
        QStringLiteral("「下載項目」 · 100%"),
    };
    Board board(QStringLiteral("label"), Ink::win());
    for (const QString &text : texts) {
        SCOPED_TRACE(qPrintable(text));
        Label label(text, KitFont::system(14), Ink::ink());
        EXPECT_EQ(label.textFormat(), Qt::PlainText);
        EXPECT_EQ(label.text(), text);
        const Shot shot = shoot(label, Ink::win());
        board.add(text, shot);
        // Drawn as it stands: the ink spans the literal text's width, markup included.
        const QRectF ink = shot.ink([](const QColor &c) { return c.lightness() > 90; });
        const qreal literal = QFontMetricsF(label.font()).tightBoundingRect(text).width();
        EXPECT_NEAR(ink.width(), literal, 2.0);
        EXPECT_EQ(label.shownText(), text);
    }
    // Without markup "<b>x</b>" would draw one letter; drawn literally it is eight glyphs wide.
    Label bold(QStringLiteral("<b>x</b>"), KitFont::system(14), Ink::ink());
    const Shot shot = shoot(bold, Ink::win());
    const qreal one = QFontMetricsF(bold.font()).tightBoundingRect(QStringLiteral("x")).width();
    EXPECT_GT(shot.ink([](const QColor &c) { return c.lightness() > 90; }).width(), 4 * one);
}

TEST(Label, OneLineLabelsCutAtTheEndOrInTheMiddle) {
    const QString text = QStringLiteral("/Users/alice/Documents/一個很長很長的資料夾名稱/最後一段");
    Label end(text, KitFont::system(12.5), Ink::sec(), Label::Lines::one);
    Label middle(text, KitFont::system(12.5), Ink::sec(), Label::Lines::middle);
    for (Label *l : {&end, &middle}) {
        shoot(*l, Ink::win(), 160);
        EXPECT_EQ(l->text(), text);  // the text itself is kept whole
        EXPECT_EQ(l->height(), l->sizeHint().height());
    }
    EXPECT_TRUE(end.shownText().endsWith(QStringLiteral("…")));
    EXPECT_TRUE(end.shownText().startsWith(QStringLiteral("/Users")));
    const QString cut = middle.shownText();
    EXPECT_TRUE(cut.contains(QStringLiteral("…")));
    EXPECT_TRUE(cut.startsWith(QStringLiteral("/Users")));
    EXPECT_TRUE(cut.endsWith(QStringLiteral("最後一段")));
}
