#pragma once
// The system's small progress indicator as drawn on a light ground (inside a primary
// pill): twelve grey spokes, the one at the head darkest, stepping round once a second
// while on screen. Under reduce motion it stands still.

#include <QWidget>

class QVariantAnimation;

namespace kd {

class LightSpin : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 16;
    static constexpr int spokes = 12;

    explicit LightSpin(QWidget *parent = nullptr);

    bool isTurning() const;
    // The spoke at the head now.
    int head() const { return head_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void follow();

    QVariantAnimation *turn_;
    int head_ = 0;
};

}  // namespace kd
