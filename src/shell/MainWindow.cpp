#include "shell/MainWindow.h"

#include "views/Ink.h"
#include "views/WindowView.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QKeySequence>
#include <QMouseEvent>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWindow>

namespace kd {

MainWindow::MainWindow(Model &m, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      view_(new WindowView(m)) {
    setObjectName(id);
    setWindowTitle(QStringLiteral("tavelo"));
    QPalette p = palette();
    p.setColor(QPalette::Window, Ink::win());
    setPalette(p);
    setAutoFillBackground(true);
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(view_);
    // The window keeps its content's size: no resizing, no zoom.
    setFixedSize(WindowView::windowWidth, WindowView::windowHeight);
    // The desktop's usual keys close the window, as its close button does.
    auto *close = new QShortcut(QKeySequence::Close, this);
    connect(close, &QShortcut::activated, this, &QWidget::close);
}

void MainWindow::present() {
    if (!placed_) {
        // First shown in the middle of the screen; after that where the user left it.
        placed_ = true;
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            QRect r(QPoint(0, 0), size());
            r.moveCenter(screen->availableGeometry().center());
            move(r.topLeft());
        }
    }
    if (!isVisible()) show();
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent *event) {
    // Closing only hides the window (it is never deleted, and the application does not
    // quit on its last window): the tray stays.
    event->accept();
}

void MainWindow::mousePressEvent(QMouseEvent *event) {
    // A press on the window's ground (nothing inside took it) moves the window.
    if (event->button() == Qt::LeftButton && windowHandle() && windowHandle()->startSystemMove()) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

}  // namespace kd
