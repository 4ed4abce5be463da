#pragma once
// One typing call waiting for the paste that carries its text. It is resumed exactly once
// with the result; the call goes on at a later turn of the event loop, never inside the
// code that resumed it. Main thread only.

#include "controller/WindowInputResult.h"

#include <QCoreApplication>

#include <coroutine>
#include <memory>
#include <optional>

namespace kd {

class WindowInputWaiter {
public:
    // Later results are ignored.
    void resume(const WindowInputResult &result) {
        if (result_) return;
        result_ = result;
        if (auto h = std::exchange(handle_, {}))
            QMetaObject::invokeMethod(QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
    }
    const std::optional<WindowInputResult> &result() const { return result_; }

    // co_await Wait{waiter} gives the result. A plain pointer: the waiting frame keeps the
    // waiter alive.
    struct Wait {
        WindowInputWaiter *waiter;
        bool await_ready() const noexcept { return waiter->result_.has_value(); }
        void await_suspend(std::coroutine_handle<> h) noexcept { waiter->handle_ = h; }
        WindowInputResult await_resume() const { return *waiter->result_; }
    };

private:
    std::optional<WindowInputResult> result_;
    std::coroutine_handle<> handle_;
};

using WindowInputWaiterPtr = std::shared_ptr<WindowInputWaiter>;

}  // namespace kd
