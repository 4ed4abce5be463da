#pragma once
// The hub's on/off switch: a row of the caller's label, widened to the space left, and a
// 42 x 25 capsule at the trailing end whose knob slides from leading (off) to trailing
// (on). Only the capsule takes clicks; Space works it from the keyboard. The value is the
// caller's: a click or Space only asks for the other value (asked(bool)), and the switch
// shows what the caller sets with setChecked(), sliding there while on screen. For
// assistive technology the whole row is one toggle named after accessibleName(), else
// after its label's text.

#include "views/FocusRinged.h"

#include <QAbstractButton>

#include <functional>

class QHBoxLayout;
class QVariantAnimation;

namespace kd {

class MintSwitch : public FocusRinged<QAbstractButton> {
    Q_OBJECT
public:
    explicit MintSwitch(QWidget *label, QWidget *parent = nullptr);

    QWidget *label() const { return label_; }
    // Where the capsule is, in the row's coordinates.
    QRectF trackRect() const;
    // Where the knob is now, in the row's coordinates (mid-slide while animating).
    QRectF knobRect() const;
    QColor trackColour() const;
    QColor knobColour() const;
    // 0 with the knob at the leading end, 1 at the trailing end.
    qreal knobPosition() const { return knob_; }
    bool isSliding() const;

    // For a value the caller takes as soon as it is asked for: every ask shows the new
    // value at once, then hands it to `apply`. An ask that `can` (when given) refuses at
    // that moment is dropped: the switch stays as it is, since nothing would take the value.
    void applyWhenAsked(std::function<void(bool on)> apply, std::function<bool()> can = {});

signals:
    // The user asks for `on`; the switch does not change until the caller sets it.
    void asked(bool on);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;
    void nextCheckState() override;

private:
    void showValue();
    void slideTo(qreal target);

    QWidget *label_;
    QHBoxLayout *layout_;
    qreal knob_ = 0;
    QVariantAnimation *slide_;
};

}  // namespace kd
