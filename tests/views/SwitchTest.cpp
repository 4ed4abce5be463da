// The mint switch and the switch row built on it: their looks on and off and mid-slide,
// and how a click or a key asks for the other value, which the caller sets, and does not
// while disabled.

#include "views/Choice.h"
#include "views/Gallery.h"
#include "views/Ink.h"
#include "views/KitFont.h"
#include "views/Label.h"
#include "views/MintSwitch.h"
#include "views/Motion.h"

#include <QAccessible>
#include <QVariantAnimation>

#include <QFontInfo>
#include <QFontMetricsF>

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::test;

namespace {

MintSwitch *plainSwitch(const QString &text) {
    return new MintSwitch(new Label(text, KitFont::system(14.5, QFont::DemiBold), Ink::ink()));
}

// The values a switch asked for, in order.
struct Flips {
    explicit Flips(MintSwitch &sw) {
        QObject::connect(&sw, &MintSwitch::asked, [this](bool on) { values.push_back(on); });
    }
    std::vector<bool> values;
    size_t count() const { return values.size(); }
};

// Runs the knob's slide to `fraction` of its length at once.
void slide(MintSwitch &sw, double fraction) {
    auto *anim = sw.findChild<QVariantAnimation *>();
    ASSERT_NE(anim, nullptr);
    anim->setCurrentTime(int(anim->duration() * fraction));
}

}  // namespace

TEST(MintSwitch, LooksOnAndOff) {
    Board board(QStringLiteral("mintswitch"), Ink::row());
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "on" : "off");
        std::unique_ptr<MintSwitch> sw(plainSwitch(QStringLiteral("允許手機查看與操作視窗")));
        sw->setChecked(on);
        const Shot shot = shoot(*sw, Ink::row(), 360);
        board.add(on ? QStringLiteral("on") : QStringLiteral("off"), shot);

        // A 42 x 25 capsule at the trailing end, vertically centred.
        const QRectF track = sw->trackRect();
        EXPECT_EQ(track.size(), QSizeF(42, 25));
        EXPECT_EQ(track.right(), 360);
        EXPECT_NEAR(track.center().y(), sw->height() / 2.0, 0.5);
        // Track colour at the end the knob leaves free; knob colour at the knob's centre.
        const QColor trackWant = on ? Ink::mint() : over(Ink::row(), Ink::white(0.17));
        const QPointF free = on ? QPointF(track.left() + 6, track.center().y()) : QPointF(track.right() - 6, track.center().y());
        EXPECT_TRUE(near(shot.at(free.x(), free.y()), trackWant, 2)) << qPrintable(shot.at(free.x(), free.y()).name());
        const QRectF knob = sw->knobRect();
        EXPECT_EQ(knob.size(), QSizeF(20, 20));
        EXPECT_NEAR(on ? track.right() - knob.right() : knob.left() - track.left(), 2.5, 1e-9);
        EXPECT_NEAR(knob.top() - track.top(), 2.5, 1e-9);
        EXPECT_TRUE(near(shot.at(knob.center().x(), knob.center().y()), on ? QColor(11, 36, 38) : QColor(Qt::white), 2));
        // The capsule's rounded ends leave the row's ground at its corners.
        EXPECT_TRUE(near(shot.at(track.left() + 0.5, track.top() + 0.5), Ink::row(), 2));
        // The label is widened to the space left, 12 points before the capsule.
        EXPECT_EQ(sw->label()->geometry().left(), 0);
    }
    // Mid-slide, the knob is between its ends and the colours between theirs.
    std::unique_ptr<MintSwitch> sw(plainSwitch(QStringLiteral("缺一步時通知我")));
    shoot(*sw, Ink::row(), 360);
    QObject::connect(sw.get(), &MintSwitch::asked, sw.get(), &QAbstractButton::setChecked);
    click(*sw, sw->trackRect().center());
    slide(*sw, 0.25);
    const Shot mid = shoot(*sw, Ink::row(), 360);
    board.add(QStringLiteral("sliding on, a quarter of the way"), mid);
    EXPECT_GT(sw->knobPosition(), 0.05);
    EXPECT_LT(sw->knobPosition(), 1.0);
    EXPECT_GT(sw->knobRect().left(), sw->trackRect().left() + 2.5);
}

TEST(MintSwitch, AClickAsksAndTheCallerSetsWhatItShows) {
    std::unique_ptr<MintSwitch> sw(plainSwitch(QStringLiteral("登入 Mac 時自動打開")));
    shoot(*sw, Ink::row(), 360);
    Flips asked(*sw);

    // Nobody answers: the switch stays as it is.
    click(*sw, sw->trackRect().center());
    EXPECT_FALSE(sw->isChecked());
    EXPECT_FALSE(sw->isSliding());
    ASSERT_EQ(asked.count(), 1u);
    EXPECT_TRUE(asked.values[0]);

    // The caller takes the value: on screen, the knob springs there.
    sw->setChecked(true);
    EXPECT_TRUE(sw->isSliding());
    slide(*sw, 1.0);
    EXPECT_DOUBLE_EQ(sw->knobPosition(), 1.0);
    click(*sw, sw->trackRect().center());
    EXPECT_TRUE(sw->isChecked());
    ASSERT_EQ(asked.count(), 2u);
    EXPECT_FALSE(asked.values[1]);

    // The label is no switch.
    click(*sw, QPointF(10, sw->height() / 2.0));
    EXPECT_EQ(asked.count(), 2u);
}

TEST(MintSwitch, AValueAppliedWhenAskedShowsBeforeItIsAppliedUnlessNothingCanTakeIt) {
    std::unique_ptr<MintSwitch> sw(plainSwitch(QStringLiteral("登入 Mac 時自動打開")));
    shoot(*sw, Ink::row(), 360);
    // The value handed over, and what the switch showed at that moment.
    std::vector<std::pair<bool, bool>> applied;
    sw->applyWhenAsked([&](bool on) { applied.emplace_back(on, sw->isChecked()); });
    click(*sw, sw->trackRect().center());
    press(*sw, Qt::Key_Space);
    EXPECT_EQ(applied, (std::vector<std::pair<bool, bool>>{{true, true}, {false, false}}));
    EXPECT_FALSE(sw->isChecked());

    // An ask that nothing could take leaves the switch as it was.
    std::unique_ptr<MintSwitch> stuck(plainSwitch(QStringLiteral("x")));
    shoot(*stuck, Ink::row(), 360);
    bool can = false;
    int applies = 0;
    stuck->applyWhenAsked([&](bool) { ++applies; }, [&] { return can; });
    click(*stuck, stuck->trackRect().center());
    EXPECT_FALSE(stuck->isChecked());
    EXPECT_EQ(applies, 0);
    can = true;
    click(*stuck, stuck->trackRect().center());
    EXPECT_TRUE(stuck->isChecked());
    EXPECT_EQ(applies, 1);
}

TEST(MintSwitch, OffScreenOrWithLessMotionTheValueShowsAtOnce) {
    std::unique_ptr<MintSwitch> sw(plainSwitch(QStringLiteral("x")));
    sw->setChecked(true);
    EXPECT_FALSE(sw->isSliding());
    EXPECT_DOUBLE_EQ(sw->knobPosition(), 1.0);
    shoot(*sw, Ink::row(), 300);
    Motion::shared().setReduced(true);
    sw->setChecked(false);
    Motion::shared().setReduced(false);
    EXPECT_FALSE(sw->isSliding());
    EXPECT_DOUBLE_EQ(sw->knobPosition(), 0.0);
}

TEST(MintSwitch, SpaceAsksFromTheKeyboard) {
    std::unique_ptr<MintSwitch> sw(plainSwitch(QStringLiteral("缺一步時通知我")));
    shoot(*sw, Ink::row(), 300);
    Flips asked(*sw);
    QObject::connect(sw.get(), &MintSwitch::asked, sw.get(), &QAbstractButton::setChecked);
    press(*sw, Qt::Key_Space);
    EXPECT_TRUE(sw->isChecked());
    press(*sw, Qt::Key_Space);
    EXPECT_FALSE(sw->isChecked());
    EXPECT_EQ(asked.values, (std::vector<bool>{true, false}));
}

TEST(MintSwitch, DisabledItIgnoresClicksKeysAndAssistiveActions) {
    std::unique_ptr<MintSwitch> sw(plainSwitch(QStringLiteral("缺一步時通知我")));
    shoot(*sw, Ink::row(), 300);
    sw->setEnabled(false);
    Flips asked(*sw);
    click(*sw, sw->trackRect().center());
    press(*sw, Qt::Key_Space);
    QAccessible::queryAccessibleInterface(sw.get())->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(asked.count(), 0u);
    // Enabled again, it answers as before.
    sw->setEnabled(true);
    click(*sw, sw->trackRect().center());
    EXPECT_EQ(asked.count(), 1u);
}

TEST(MintSwitch, PresentsItselfAsOneToggleNamedByItsLabel) {
    Choice choice(QStringLiteral("缺一步時通知我"), QStringLiteral("平常不會吵你"), true);
    shoot(choice, Ink::row(), 380);
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(&choice);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::CheckBox);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("缺一步時通知我"));
    EXPECT_TRUE(a->state().checkable);
    EXPECT_TRUE(a->state().checked);
    Flips asked(choice);
    a->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(asked.values, std::vector<bool>{false});
    EXPECT_TRUE(a->state().checked);

    // A plain switch is named by its label's text, also after the text changes.
    std::unique_ptr<MintSwitch> sw(plainSwitch(QStringLiteral("允許手機查看與操作視窗")));
    QAccessibleInterface *b = QAccessible::queryAccessibleInterface(sw.get());
    EXPECT_EQ(b->text(QAccessible::Name), QStringLiteral("允許手機查看與操作視窗"));
    static_cast<Label *>(sw->label())->setText(QStringLiteral("R&D"));
    EXPECT_EQ(b->text(QAccessible::Name), QStringLiteral("R&D"));
}

TEST(Choice, TitleOverAWrappingSubtitleWithTheSwitchAtTheEnd) {
    Board board(QStringLiteral("choice"), Ink::row());
    const QString shortSub = QStringLiteral("重開機後手機還連得到");
    const QString longSub = QStringLiteral(
        "預設關閉。密碼管理員、鑰匙圈與系統權限視窗會自動隱藏，動到 Mac 滑鼠鍵盤時手機會立即停手。<b>x</b>");
    Choice one(QStringLiteral("登入 Mac 時自動打開"), shortSub, true);
    Choice wraps(QStringLiteral("允許手機查看與操作視窗"), longSub, false);
    const Shot a = shoot(one, Ink::row(), 380);
    const Shot b = shoot(wraps, Ink::row(), 380);
    board.add(QStringLiteral("on, one-line subtitle"), a);
    board.add(QStringLiteral("off, long subtitle wraps"), b);

    EXPECT_EQ(wraps.sub(), longSub);
    EXPECT_EQ(wraps.subLabel()->textFormat(), Qt::PlainText);
    // The padding: 14 at the sides, 10 above the title's letters and below the
    // subtitle's, as their em box (0.88 em over the baseline, 0.12 under it) reaches.
    EXPECT_EQ(one.titleLabel()->mapTo(&one, QPoint(0, 0)).x(), 14);
    EXPECT_EQ(one.trackRect().right(), 380 - 14);
    const auto em = [](const Label *l) { return qreal(QFontInfo(l->font()).pixelSize()); };
    const Label *title = one.titleLabel();
    const qreal emTop = title->mapTo(&one, QPoint(0, 0)).y() + QFontMetricsF(title->font()).ascent() - 0.88 * em(title);
    EXPECT_GE(emTop, 10);
    EXPECT_LT(emTop, 11);
    const Label *sub = one.subLabel();
    const qreal emBottom = sub->mapTo(&one, QPoint(0, 0)).y() + QFontMetricsF(sub->font()).ascent() + 0.12 * em(sub);
    EXPECT_GE(one.height() - emBottom, 10);
    EXPECT_LT(one.height() - emBottom, 11);
    // A long subtitle wraps onto several lines and is never cut.
    const int lineHeight = QFontMetrics(wraps.subLabel()->font()).height();
    EXPECT_GE(wraps.subLabel()->height(), 2 * lineHeight);
    EXPECT_TRUE(showsWhole(*wraps.subLabel()));
    EXPECT_GT(wraps.height(), one.height() + lineHeight - 2);
    EXPECT_LE(wraps.subLabel()->geometry().right(), wraps.trackRect().left() - 12);
    // Title and subtitle colours.
    EXPECT_EQ(one.titleLabel()->colour(), Ink::ink());
    EXPECT_EQ(one.subLabel()->colour(), Ink::sec());
}
