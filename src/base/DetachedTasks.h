#pragma once
// Tasks that nobody awaits, counted from their start to their end. An owner on its way out
// cancels them, then runs the event loop until none is left, so that no suspended frame
// outlives the application. Nobody is there to take what such a task throws: it is dropped.
// Copies share one count, so a part can start its tasks into its owner's.

#include <QCoro/QCoroTask>

#include <memory>

namespace kd {

class DetachedTasks {
public:
    // `task` has already begun; it counts until it ends, even past this object.
    void start(QCoro::Task<> task) { run(count_, std::move(task)); }
    int running() const { return *count_; }

private:
    static QCoro::Task<> run(std::shared_ptr<int> count, QCoro::Task<> task) {
        ++*count;
        try {
            co_await std::move(task);
        } catch (...) {
        }
        --*count;
    }

    std::shared_ptr<int> count_ = std::make_shared<int>(0);
};

}  // namespace kd
