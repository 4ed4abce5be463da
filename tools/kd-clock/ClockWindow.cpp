#include "ClockWindow.h"

#include <QDateTime>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

ClockWindow::ClockWindow()
    : time_(new QLabel(this)), date_(new QLabel(this)), field_(new QLineEdit(this)), timer_(new QTimer(this)) {
    setWindowTitle(title);
    QFont big = font();
    big.setPointSize(40);
    big.setBold(true);
    time_->setFont(big);
    time_->setAlignment(Qt::AlignCenter);
    date_->setAlignment(Qt::AlignCenter);
    field_->setPlaceholderText(QStringLiteral("在這裡打字"));
    auto *layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(time_);
    layout->addWidget(date_);
    layout->addStretch();
    layout->addWidget(field_);
    resize(480, 320);
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, &ClockWindow::tick);
    tick();
}

void ClockWindow::tick() {
    const QDateTime now = QDateTime::currentDateTime();
    time_->setText(now.toString(QStringLiteral("HH:mm:ss")));
    date_->setText(now.toString(QStringLiteral("yyyy-MM-dd dddd")));
    // Just past the next whole second.
    timer_->start(1000 - now.time().msec() + 5);
}
