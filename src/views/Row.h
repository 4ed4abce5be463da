#pragma once
// A list row: an optional tile, a title over a one-line subtitle, and a view at the
// trailing end. With an action the whole row is a button that lights up under the
// pointer; without one it is only content and takes no clicks. The right-hand view keeps
// its own clicks either way.

#include "views/FocusRinged.h"

#include <QWidget>

#include <functional>

class QHBoxLayout;

namespace kd {

class Label;
class Tile;

class Row : public FocusRinged<QWidget> {
    Q_OBJECT
public:
    // Takes ownership of `tile` and `right`, either of which may be null.
    Row(Tile *tile, const QString &title, const QString &sub, QWidget *right, std::function<void()> action = {},
        QWidget *parent = nullptr);

    QString title() const;
    void setTitle(const QString &title);
    QString sub() const;
    void setSub(const QString &sub);
    Tile *tile() const { return tile_; }
    QWidget *right() const { return right_; }
    // Puts `right` (owned from now on; may be null) in the old trailing view's place. The
    // old one is hidden at once and deleted later: it may hold the button whose click
    // led here.
    void setRight(QWidget *right);
    Label *titleLabel() const { return title_; }
    Label *subLabel() const { return sub_; }

    bool isButton() const { return bool(action_); }
    // With an action the row becomes a button; without one, content only.
    void setAction(std::function<void()> action);
    // Runs the action, as a click does; nothing without one.
    void activate();
    // The pointer is over the row (only ever true for a row with an action).
    bool over() const { return over_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void setOver(bool on);

    QHBoxLayout *layout_;
    Tile *tile_;
    Label *title_;
    Label *sub_;
    QWidget *right_;
    std::function<void()> action_;
    bool over_ = false;
    bool pressed_ = false;
};

}  // namespace kd
