#pragma once
// The main window, "main": the WindowView at 600 x 468 points under the title "tavelo",
// on the window ground everywhere. It cannot be resized or zoomed, moves by dragging its
// ground, and closing it only hides it: the hub lives on in the tray.

#include <QWidget>

namespace kd {

class Model;
class WindowView;

class MainWindow : public QWidget {
    Q_OBJECT
public:
    static inline const QString id = QStringLiteral("main");

    explicit MainWindow(Model &m, QWidget *parent = nullptr);

    WindowView *view() const { return view_; }
    // Shows the window (again) and brings it to the front.
    void present();

protected:
    void closeEvent(QCloseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    WindowView *view_;
    bool placed_ = false;
};

}  // namespace kd
