#pragma once
// Keeps a started task running while a test drives the manual clock and the event loop,
// and holds its value once it has ended.

#include "base/WaitFor.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace kd::test {

template <class T>
class RunningTask {
public:
    explicit RunningTask(QCoro::Task<T> task) : runner_(collect(std::move(task), &value_)) {}
    RunningTask(const RunningTask &) = delete;
    RunningTask &operator=(const RunningTask &) = delete;

    bool done() const { return value_.has_value(); }
    const std::optional<T> &value() const { return value_; }
    // Runs the event loop until the task has ended; false when `limit` passed first.
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return waitUntil([this] { return done(); }, limit);
    }
    // Runs the event loop for about `d` of real time.
    static void spin(std::chrono::milliseconds d) {
        QElapsedTimer t;
        t.start();
        waitUntil([&] { return t.elapsed() >= d.count(); }, d + std::chrono::seconds(5));
    }

private:
    static QCoro::Task<> collect(QCoro::Task<T> task, std::optional<T> *out) { out->emplace(co_await std::move(task)); }
    std::optional<T> value_;
    QCoro::Task<> runner_;
};

}  // namespace kd::test
