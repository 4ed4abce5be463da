#pragma once
// A window that changes by itself: the time, to the second, above a text field.

#include <QWidget>

class QLabel;
class QLineEdit;
class QTimer;

class ClockWindow final : public QWidget {
public:
    static inline const QString title = QStringLiteral("KelpDrum 示範時鐘");

    ClockWindow();

private:
    void tick();

    QLabel *time_;
    QLabel *date_;
    QLineEdit *field_;
    QTimer *timer_;
};
