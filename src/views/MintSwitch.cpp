#include "views/MintSwitch.h"

#include "views/Ink.h"
#include "views/KitAccessible.h"
#include "views/Motion.h"
#include "views/Spring.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace kd {

namespace {
constexpr qreal kTrackW = 42, kTrackH = 25, kKnob = 20, kKnobPad = 2.5;
constexpr qreal kSlideResponse = 0.16;

QColor mix(const QColor &a, const QColor &b, qreal t) {
    t = std::clamp(t, 0.0, 1.0);
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t),
                            float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}
}  // namespace

MintSwitch::MintSwitch(QWidget *label, QWidget *parent)
    : FocusRinged(parent), label_(label), layout_(new QHBoxLayout(this)), slide_(new QVariantAnimation(this)) {
    KitAccessible::install();
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(12);
    if (label_) layout_->addWidget(label_, 1, Qt::AlignVCenter);
    else layout_->addStretch(1);
    layout_->addSpacerItem(new QSpacerItem(int(kTrackW), int(kTrackH), QSizePolicy::Fixed, QSizePolicy::Fixed));

    slide_->setEasingCurve(Spring::curve());
    slide_->setDuration(Spring::duration(kSlideResponse));
    connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        knob_ = v.toReal();
        update();
    });
    // Followed through toggled(): a value set during a click reaches no checkStateSet().
    connect(this, &QAbstractButton::toggled, this, &MintSwitch::showValue);
    connect(this, &QAbstractButton::toggled, this, [this] {
        QAccessible::State changed;
        changed.checked = true;
        QAccessibleStateChangeEvent ev(this, changed);
        QAccessible::updateAccessibility(&ev);
    });
}

void MintSwitch::applyWhenAsked(std::function<void(bool on)> apply, std::function<bool()> can) {
    // Shown first: `apply` may lead to a fresh build that replaces this switch.
    connect(this, &MintSwitch::asked, this, [this, apply = std::move(apply), can = std::move(can)](bool on) {
        if (can && !can()) return;
        setChecked(on);
        apply(on);
    });
}

QRectF MintSwitch::trackRect() const {
    const QRectF c = QRectF(contentsRect());
    // On whole points, so that its edges stay crisp.
    return {c.right() - kTrackW, std::round(c.center().y() - kTrackH / 2), kTrackW, kTrackH};
}

QRectF MintSwitch::knobRect() const {
    const QRectF t = trackRect();
    const qreal travel = kTrackW - 2 * kKnobPad - kKnob;
    return {t.left() + kKnobPad + travel * knob_, t.top() + kKnobPad, kKnob, kKnob};
}

QColor MintSwitch::trackColour() const { return mix(Ink::white(0.17), Ink::mint(), knob_); }

QColor MintSwitch::knobColour() const { return mix(QColor(Qt::white), QColor(11, 36, 38), knob_); }

bool MintSwitch::isSliding() const { return slide_->state() == QAbstractAnimation::Running; }

void MintSwitch::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF t = trackRect();
    QPainterPath track;
    track.addRoundedRect(t, kTrackH / 2, kTrackH / 2);
    p.fillPath(track, trackColour());
    if (ring()) {
        p.setPen(ringPen());
        p.drawRoundedRect(t.adjusted(-2.5, -2.5, 2.5, 2.5), kTrackH / 2 + 2.5, kTrackH / 2 + 2.5);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(knobColour());
    p.drawEllipse(knobRect());
}

bool MintSwitch::hitButton(const QPoint &pos) const { return trackRect().contains(QPointF(pos) + QPointF(0.5, 0.5)); }

void MintSwitch::nextCheckState() {
    // A click (or Space) asks; the value stays the caller's.
    emit asked(!isChecked());
}

void MintSwitch::showValue() {
    // The caller set the value: on screen the knob springs to its new end, else it is there at once.
    const qreal target = isChecked() ? 1 : 0;
    if (isVisible() && !Motion::shared().reduced()) {
        slideTo(target);
        return;
    }
    slide_->stop();
    knob_ = target;
    update();
}

void MintSwitch::slideTo(qreal target) {
    slide_->stop();
    slide_->setStartValue(knob_);
    slide_->setEndValue(target);
    slide_->start();
}

}  // namespace kd
