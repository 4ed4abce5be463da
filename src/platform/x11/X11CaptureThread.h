#pragma once
// A thread of one capture's own: an event loop that runs one worker object, which moves
// there and is deleted there when the loop ends. Made, told and awaited on the main thread;
// nothing here ever blocks it, and the thread object deletes itself once the thread ends.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace kd {
template <class T>
class Inbox;
}

namespace kd::x11 {

class X11CaptureThread {
public:
    // Starts the thread for `worker`, made on the main thread without a parent.
    X11CaptureThread(QObject *worker, const QString &name);
    // Ends the loop if still running, without waiting for it.
    ~X11CaptureThread();
    X11CaptureThread(const X11CaptureThread &) = delete;
    X11CaptureThread &operator=(const X11CaptureThread &) = delete;

    // Runs `job` on the thread after the jobs posted before it; nothing once quit.
    void post(std::function<void()> job);
    // Ends the loop once the jobs posted so far have run.
    void quit();
    // Resumes once the thread has ended: true, or false when `bound` passed first.
    QCoro::Task<bool> ended(std::chrono::milliseconds bound);
    // The thread, while it has not ended and been deleted.
    QThread *thread() const { return thread_; }

private:
    struct State {
        bool done = false;
        std::vector<std::shared_ptr<Inbox<bool>>> waiters;
    };

    QPointer<QThread> thread_;
    QObject *worker_;
    std::shared_ptr<State> state_;
    bool quit_ = false;
};

}  // namespace kd::x11
