#pragma once
// The controller's one serial queue off the main thread: captured images are fingerprinted
// and encoded there, one job at a time, and the result comes back to the main thread.

#include <QCoreApplication>
#include <QString>

#include <QCoro/QCoroTask>

#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace kd {

class CaptureQueue {
public:
    explicit CaptureQueue(QString label);
    // Runs every job still queued, then ends the thread.
    ~CaptureQueue();
    CaptureQueue(const CaptureQueue &) = delete;
    CaptureQueue &operator=(const CaptureQueue &) = delete;

    const QString &label() const { return label_; }

    // Runs `job` on the queue after the jobs before it.
    void post(std::function<void()> job);

    // Runs `work` on the queue; the caller resumes on the main thread with its result (or
    // its exception) on a later turn of the event loop.
    template <class R>
    QCoro::Task<R> run(std::function<R()> work) {
        auto state = std::make_shared<Hop<R>>();
        state->work = std::move(work);
        co_await Await<R>{this, &state};
        if (state->error) std::rethrow_exception(state->error);
        co_return std::move(*state->value);
    }

private:
    template <class R>
    struct Hop {
        std::function<R()> work;
        std::optional<R> value;
        std::exception_ptr error;
        std::coroutine_handle<> handle;
    };
    // Plain pointers only: GCC 12 mishandles awaiters with non-trivial destructors.
    template <class R>
    struct Await {
        CaptureQueue *queue;
        const std::shared_ptr<Hop<R>> *state;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) {
            (*state)->handle = h;
            queue->post([hop = *state] {
                try {
                    hop->value.emplace(hop->work());
                } catch (...) {
                    hop->error = std::current_exception();
                }
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [hop] { hop->handle.resume(); }, Qt::QueuedConnection);
            });
        }
        void await_resume() const noexcept {}
    };

    void loop();

    const QString label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kd
