#pragma once
// The hub's capsule button. `main` gives the light, filled look of a card's or page's
// primary button; `large` the tall size. The caller gives the label and connects
// clicked(). Hover brightens the ground; a press or a disabled button dims the whole.

#include "views/FocusRinged.h"

#include <QAbstractButton>
#include <QPointer>

class QGraphicsOpacityEffect;
class QPainter;

namespace kd {

class Pill : public FocusRinged<QAbstractButton> {
    Q_OBJECT
public:
    explicit Pill(const QString &text, bool main = false, bool large = false, QWidget *parent = nullptr);

    // The label, shown and read as it stands: an "&" is a character, never a shortcut.
    void setText(const QString &text);

    bool isMain() const { return main_; }
    void setMain(bool on);
    bool isLarge() const { return large_; }
    void setLarge(bool on);
    // The pointer is over the pill.
    bool over() const { return over_; }
    // A view shown before the label, 8 points from it (a progress spinner, for one).
    void setLeading(QWidget *view);
    QWidget *leading() const { return leading_; }

    // What the whole pill is drawn at now: pressed 0.7, else 1 or 0.45 when disabled.
    qreal opacity() const;
    // The ground's white opacity now.
    qreal groundOpacity() const;
    QColor labelColour() const;
    QFont labelFont() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    qreal padding() const { return large_ ? 20 : 14; }
    int height_() const { return large_ ? 38 : 30; }
    void draw(QPainter &p) const;
    void relayout();
    void followOpacity();
    void setOver(bool on);

    bool main_;
    bool large_;
    bool over_ = false;
    QPointer<QWidget> leading_;
    QGraphicsOpacityEffect *leadingFade_ = nullptr;
};

}  // namespace kd
