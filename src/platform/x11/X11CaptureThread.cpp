#include "platform/x11/X11CaptureThread.h"

#include "base/Inbox.h"

#include <QCoreApplication>
#include <QTimer>

namespace kd::x11 {

X11CaptureThread::X11CaptureThread(QObject *worker, const QString &name)
    : thread_(new QThread), worker_(worker), state_(std::make_shared<State>()) {
    QThread *t = thread_;
    t->setObjectName(name);
    worker_->moveToThread(t);
    // Both go when the loop has ended: the worker on its thread, the thread object on the
    // main thread.
    QObject::connect(t, &QThread::finished, worker_, &QObject::deleteLater);
    QObject::connect(t, &QThread::finished, t, &QObject::deleteLater);
    QObject::connect(
        t, &QThread::finished, QCoreApplication::instance(),
        [state = state_] {
            state->done = true;
            for (const auto &w : std::exchange(state->waiters, {})) w->put(true);
        },
        Qt::QueuedConnection);
    t->start();
}

X11CaptureThread::~X11CaptureThread() { quit(); }

void X11CaptureThread::post(std::function<void()> job) {
    if (quit_ || !thread_) return;
    QMetaObject::invokeMethod(worker_, std::move(job), Qt::QueuedConnection);
}

void X11CaptureThread::quit() {
    if (quit_) return;
    quit_ = true;
    if (!thread_) return;
    QMetaObject::invokeMethod(worker_, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
}

QCoro::Task<bool> X11CaptureThread::ended(std::chrono::milliseconds bound) {
    auto state = state_;
    if (state->done) co_return true;
    auto box = std::make_shared<Inbox<bool>>();
    state->waiters.push_back(box);
    QTimer::singleShot(bound, QCoreApplication::instance(), [box] { box->put(false); });
    while (box->empty()) co_await box->next();
    co_return state->done;
}

}  // namespace kd::x11
