#pragma once
// Tasks that nobody awaits, counted from their start to their end. An owner on its way out
// cancels them, then runs the event loop until none is left, so that no suspended frame
// outlives the application. Nobody is there to take what such a task throws: it is dropped.
// Copies share one count, so a part can start its tasks into its owner's.

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <utility>

namespace kd {

class DetachedTasks {
public:
    // `task` has already begun; it counts until it ends, even past this object.
    void start(QCoro::Task<> task) { run(state_, std::move(task)); }
    int running() const { return state_->count; }
    // Calls `idle` once no task is left: now when none runs, else when the last one ends
    // (a later call replaces an earlier one still waiting). What a task resumes into can be
    // kept until then.
    void whenIdle(std::function<void()> idle) {
        if (state_->count == 0) idle();
        else state_->idle = std::move(idle);
    }

private:
    struct State {
        int count = 0;
        std::function<void()> idle;
    };

    static QCoro::Task<> run(std::shared_ptr<State> state, QCoro::Task<> task) {
        ++state->count;
        try {
            co_await std::move(task);
        } catch (...) {
        }
        if (--state->count == 0 && state->idle) std::exchange(state->idle, nullptr)();
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace kd
