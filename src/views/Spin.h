#pragma once
// The hub's spinner: a faint ring with a bright arc on it that turns once a second while
// it is on screen. When the user asks for less motion it stands still.

#include <QWidget>

class QVariantAnimation;

namespace kd {

class Spin : public QWidget {
    Q_OBJECT
public:
    // What the spinner is drawn on: the dark interface, or a light primary button.
    enum class Ground { dark, light };
    explicit Spin(qreal size, Ground ground = Ground::dark, QWidget *parent = nullptr);

    qreal side() const { return size_; }
    // Set once the spinner has come on screen.
    bool go() const { return go_; }
    bool isTurning() const;
    // The arc's current turn, in degrees.
    qreal angle() const { return angle_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void follow();

    qreal size_;
    Ground ground_;
    bool go_ = false;
    bool shown_ = false;
    qreal angle_ = 0;
    QVariantAnimation *turn_;
};

}  // namespace kd
