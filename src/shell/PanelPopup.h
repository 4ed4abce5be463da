#pragma once
// The window the tray panel lives in: a frameless popup on the panel's own dark ground,
// opened next to the tray icon and closed by a click elsewhere or Escape; or, where the
// desktop has no tray, a plain window of its own.

#include <QWidget>

#include <functional>

namespace kd {

class Model;
class PanelView;

class PanelPopup : public QWidget {
    Q_OBJECT
public:
    enum class Kind { popup, window };

    PanelPopup(Model &m, Kind kind, std::function<void()> open, std::function<void()> quit, QWidget *parent = nullptr);

    Kind kind() const { return kind_; }
    PanelView *panel() const { return panel_; }
    // Shows the popup next to `anchor` (the tray icon's rectangle on screen; empty when
    // unknown, then next to the pointer), within the screen.
    void popUp(const QRect &anchor);
    // Where the popup goes for an anchor on a screen's free area.
    static QPoint placeFor(const QSize &size, const QRect &anchor, const QRect &screen);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    Kind kind_;
    PanelView *panel_;
};

}  // namespace kd
