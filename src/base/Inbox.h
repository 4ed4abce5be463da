#pragma once
// Where one coroutine waits for what others hand it. put() and close() may come from any
// code on the main thread, several in one turn of the event loop; the waiting coroutine is
// resumed once, on a later turn, never inside the caller, and then takes everything that
// arrived. A wake that finds the inbox gone does nothing.
//
// Stands in for awaiting a Qt signal: QCoro's signal awaiter can be resumed twice when two
// queued emits land in one turn, using itself after it was freed.
//
//     auto box = std::make_shared<Inbox<int>>();
//     ... elsewhere: box->put(7);
//     while (!box->closed()) {
//         while (!box->empty()) use(box->take());
//         co_await box->next();
//     }

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <deque>
#include <memory>
#include <utility>

namespace kd {

template <class T>
class Inbox {
public:
    Inbox() : state_(std::make_shared<State>()) {}
    Inbox(const Inbox &) = delete;
    Inbox &operator=(const Inbox &) = delete;

    void put(T item) {
        state_->items.push_back(std::move(item));
        wake();
    }
    // Nothing more will come; a waiter wakes and sees closed().
    void close() {
        state_->closed = true;
        wake();
    }

    bool empty() const { return state_->items.empty(); }
    bool closed() const { return state_->closed; }
    std::size_t size() const { return state_->items.size(); }
    // The oldest item; the inbox must not be empty.
    T take() {
        T item = std::move(state_->items.front());
        state_->items.pop_front();
        return item;
    }

    // Ready at once when an item or the end is waiting; otherwise suspends until put() or
    // close(). One waiter at a time. A plain pointer keeps the awaiter trivially
    // destructible; the awaiting frame keeps the inbox alive.
    struct Next {
        Inbox *box;
        bool await_ready() const noexcept { return !box->state_->items.empty() || box->state_->closed; }
        void await_suspend(std::coroutine_handle<> h) noexcept { box->state_->waiter = h; }
        void await_resume() const noexcept {}
    };
    Next next() { return Next{this}; }

private:
    struct State {
        std::deque<T> items;
        bool closed = false;
        bool wakeQueued = false;
        std::coroutine_handle<> waiter;
    };

    static void resume(State &s) {
        s.wakeQueued = false;
        if (auto h = std::exchange(s.waiter, {})) h.resume();
    }

    void wake() {
        State &s = *state_;
        if (s.wakeQueued) return;
        QCoreApplication *app = QCoreApplication::instance();
        if (!app) {
            resume(s);
            return;
        }
        s.wakeQueued = true;
        QMetaObject::invokeMethod(
            app,
            [weak = std::weak_ptr<State>(state_)] {
                if (const auto s = weak.lock()) resume(*s);
            },
            Qt::QueuedConnection);
    }

    std::shared_ptr<State> state_;
};

}  // namespace kd
