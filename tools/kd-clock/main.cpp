// kd-clock: the demo's window on a real desktop (scripts/run starts it on a display).
//
//   kd-clock      shows "KelpDrum 示範時鐘" until it is closed or ended

#include "ClockWindow.h"

#include <QApplication>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kd-clock"));
    ClockWindow w;
    w.show();
    return app.exec();
}
