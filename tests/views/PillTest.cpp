// The capsule button in each of its looks: main and plain, small and large, at rest, under
// the pointer, pressed and disabled.

#include "views/Gallery.h"
#include "views/Ink.h"
#include "views/Pill.h"
#include "views/Spin.h"

#include <QAccessible>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QKeySequence>

#include <gtest/gtest.h>

#include <cmath>

using namespace kd;
using namespace kd::test;

namespace {
enum class Look { rest, hover, pressed, pressedHover, disabled };
const char *name(Look l) {
    switch (l) {
    case Look::rest: return "rest";
    case Look::hover: return "hover";
    case Look::pressed: return "pressed";
    case Look::pressedHover: return "pressed+hover";
    case Look::disabled: return "disabled";
    }
    return "";
}
}  // namespace

TEST(Pill, LooksTable) {
    struct Row {
        bool main;
        Look look;
        double ground;   // white opacity of the capsule
        double opacity;  // of the whole pill
    };
    const Row rows[] = {
        {true, Look::rest, 0.955, 1},   {true, Look::hover, 1.0, 1},      {true, Look::pressed, 0.955, 0.7},
        {true, Look::pressedHover, 1.0, 0.7}, {true, Look::disabled, 0.955, 0.45},
        {false, Look::rest, 0.12, 1},   {false, Look::hover, 0.19, 1},    {false, Look::pressed, 0.12, 0.7},
        {false, Look::pressedHover, 0.19, 0.7}, {false, Look::disabled, 0.12, 0.45},
    };
    const QColor ground = Ink::sheet();
    for (bool large : {false, true}) {
        Board board(large ? QStringLiteral("pill-large") : QStringLiteral("pill"), ground);
        for (const Row &row : rows) {
            const QString caption = QStringLiteral("%1 %2").arg(row.main ? "main" : "plain", name(row.look));
            SCOPED_TRACE(qPrintable(caption + (large ? " large" : "")));
            Pill pill(QStringLiteral("幫我建好並加入"), row.main, large);
            if (row.look == Look::hover || row.look == Look::pressedHover) hover(pill, true);
            if (row.look == Look::pressed || row.look == Look::pressedHover) pill.setDown(true);
            if (row.look == Look::disabled) pill.setEnabled(false);
            const Shot shot = shoot(pill, ground);
            board.add(caption, shot);

            // Size: fixed height, label plus the side padding.
            const qreal pad = large ? 20 : 14;
            EXPECT_EQ(pill.height(), large ? 38 : 30);
            const qreal label = QFontMetricsF(pill.labelFont()).horizontalAdvance(pill.text());
            EXPECT_EQ(pill.width(), int(std::ceil(label + 2 * pad)));
            EXPECT_EQ(QFontInfo(pill.labelFont()).pixelSize(), large ? 14 : 13);

            // The capsule's ground, sampled inside its rounded end, clear of the label.
            const QColor want = over(ground, Ink::white(row.ground), row.opacity);
            EXPECT_TRUE(near(shot.at(pad / 2, pill.height() / 2.0), want, 2))
                << qPrintable(shot.at(pad / 2, pill.height() / 2.0).name()) << " want " << qPrintable(want.name());
            // A capsule: its corners show the ground behind it.
            EXPECT_TRUE(near(shot.at(0.5, 0.5), ground, 1));
            EXPECT_TRUE(near(shot.at(pill.width() - 0.5, pill.height() - 0.5), ground, 1));

            // The label: dark on a main pill, white on a plain one; the pill fades as one piece,
            // so the label's solid pixels are the label's colour at the pill's opacity.
            const QColor text = over(ground, row.main ? QColor(12, 12, 14) : QColor(Qt::white), row.opacity);
            EXPECT_GT(shot.count(like(text, 10), QRectF(pad, 4, pill.width() - 2 * pad, pill.height() - 8)), 20);
        }
    }
}

TEST(Pill, HoverSetsAndClearsOverAndOnlyTheCapsuleTakesClicks) {
    Pill pill(QStringLiteral("好"), true);
    int clicks = 0;
    QObject::connect(&pill, &QAbstractButton::clicked, [&] { ++clicks; });
    shoot(pill, Ink::sheet());
    EXPECT_FALSE(pill.over());
    hover(pill, true);
    EXPECT_TRUE(pill.over());
    hover(pill, false);
    EXPECT_FALSE(pill.over());

    click(pill, QRectF(pill.rect()).center());
    EXPECT_EQ(clicks, 1);
    click(pill, QPointF(0.5, 0.5));  // the corner, outside the rounded end
    EXPECT_EQ(clicks, 1);
    pill.setEnabled(false);
    click(pill, QRectF(pill.rect()).center());
    EXPECT_EQ(clicks, 1);
}

TEST(Pill, TextStaysLiteralAndNamesTheButton) {
    for (const QString &text : {QStringLiteral("<b>x</b>"), QStringLiteral("打開終端機登入")}) {
        Pill pill(text);
        const Shot shot = shoot(pill, Ink::sheet());
        EXPECT_EQ(pill.text(), text);
        const QRectF ink = shot.ink([](const QColor &c) { return c.lightness() > 200; });
        EXPECT_NEAR(ink.width(), QFontMetricsF(pill.labelFont()).tightBoundingRect(text).width(), 2.0);
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(&pill);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), QAccessible::Button);
        EXPECT_EQ(a->text(QAccessible::Name), text);
    }
}

// The install button's look: a spinner before the label, dimmed with the pill.
TEST(Pill, LeadingViewSitsBeforeTheLabelAndFadesWithThePill) {
    Board board(QStringLiteral("pill-leading"), Ink::win());
    Pill pill(QStringLiteral("正在裝…"), true, true);
    auto *spin = new Spin(15);
    pill.setLeading(spin);
    pill.setEnabled(false);
    const Shot shot = shoot(pill, Ink::win());
    board.add(QStringLiteral("main large disabled, with a spinner"), shot);
    const qreal label = QFontMetricsF(pill.labelFont()).horizontalAdvance(pill.text());
    EXPECT_EQ(pill.width(), int(std::ceil(2 * 20 + 15 + 8 + label)));
    EXPECT_EQ(spin->geometry().left(), 20);
    EXPECT_NEAR(spin->geometry().top() + spin->height() / 2.0, pill.height() / 2.0, 1.0);
    EXPECT_EQ(spin->parentWidget(), &pill);
}

TEST(Pill, ItsTitleIsTextNeverAShortcut) {
    // A title from outside with an ampersand reads, sizes and acts as the text it is.
    Pill pill(QStringLiteral("R&D"));
    int clicks = 0;
    QObject::connect(&pill, &QAbstractButton::clicked, [&] { ++clicks; });
    const Shot shot = shoot(pill, Ink::win());
    // No Alt+D: Qt would bind the mnemonic of "&D" to the button.
    EXPECT_EQ(pill.shortcut(), QKeySequence());
    pill.setText(QStringLiteral("Q&A"));
    EXPECT_EQ(pill.shortcut(), QKeySequence());
    pill.setText(QStringLiteral("R&D"));
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&pill)->text(QAccessible::Name), QStringLiteral("R&D"));
    const qreal advance = QFontMetricsF(pill.labelFont()).horizontalAdvance(QStringLiteral("R&D"));
    EXPECT_NEAR(pill.sizeHint().width(), 2 * 14 + advance, 1);
    // The ampersand is drawn: the label's ink is as wide as the whole text.
    const QRectF ink = shot.ink([](const QColor &c) { return c.lightness() > 200; });
    EXPECT_NEAR(ink.width(), advance, 3);
}
