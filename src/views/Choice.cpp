#include "views/Choice.h"

#include "views/Ink.h"
#include "views/KitFont.h"
#include "views/Label.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kd {

namespace {

// Noto Sans CJK's line box (1.45 em) reaches well past the em box its ideographs sit in,
// 0.88 em above the baseline and 0.12 em below, where the system font's line hugs its
// letters. The padding above the title and below the subtitle is measured from the em
// box, so that a row keeps the height it is designed for and a list of switch rows fits
// 57 points a row.
int beyondEmAbove(const QFont &f) {
    return std::max(0, int(std::floor(QFontMetricsF(f).ascent() - 0.88 * QFontInfo(f).pixelSize())));
}
int beyondEmBelow(const QFont &f) {
    return std::max(0, int(std::floor(QFontMetricsF(f).descent() - 0.12 * QFontInfo(f).pixelSize())));
}

constexpr int kPad = 10;

}  // namespace

Choice::Choice(const QString &title, const QString &sub, bool on, QWidget *parent)
    : MintSwitch(new QWidget, parent),
      title_(new Label(title, KitFont::system(14.5, QFont::DemiBold), Ink::ink(), Label::Lines::wrap)),
      sub_(new Label(sub, KitFont::system(12.5), Ink::sec(), Label::Lines::wrap)) {
    auto *column = new QVBoxLayout(label());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    column->addWidget(title_);
    column->addWidget(sub_);
    label()->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setContentsMargins(14, kPad - beyondEmAbove(title_->font()), 14, kPad - beyondEmBelow(sub_->font()));
    setAccessibleName(title);
    setChecked(on);
}

QString Choice::title() const { return title_->text(); }
QString Choice::sub() const { return sub_->text(); }

}  // namespace kd
