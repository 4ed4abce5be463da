#include "base/Clock.h"
#include "base/DetachedTasks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

using namespace kd;
using namespace std::chrono_literals;

namespace {

QCoro::Task<> sleepThen(Clock &clock, std::chrono::milliseconds d, bool fail, int &ended) {
    co_await clock.sleep(d);
    ++ended;
    if (fail) throw std::runtime_error("nobody takes this");
}

QCoro::Task<> doneAtOnce(int &ended) {
    ++ended;
    co_return;
}

}  // namespace

// Each task counts from its start until it ends, whatever it throws, and past its owner.
TEST(DetachedTasks, CountEachTaskUntilItEndsThrownOrNot) {
    ManualClock clock;
    int ended = 0;
    auto tasks = std::make_unique<DetachedTasks>();
    tasks->start(doneAtOnce(ended));
    EXPECT_EQ(tasks->running(), 0);
    tasks->start(sleepThen(clock, 10ms, false, ended));
    tasks->start(sleepThen(clock, 20ms, true, ended));
    tasks->start(sleepThen(clock, 30ms, false, ended));
    EXPECT_EQ(tasks->running(), 3);
    clock.advance(10ms);
    EXPECT_EQ(tasks->running(), 2);
    clock.advance(10ms);  // the one that throws ends as well
    EXPECT_EQ(tasks->running(), 1);
    EXPECT_EQ(ended, 3);
    tasks.reset();
    clock.advance(10ms);  // its owner gone, the last one still runs to its end
    EXPECT_EQ(ended, 4);
    EXPECT_EQ(clock.sleepers(), 0);
}

// What waits for the tasks to end is called once the last one has, past the owner too; at
// once when none runs.
TEST(DetachedTasks, TellWhenTheLastTaskHasEnded) {
    ManualClock clock;
    int ended = 0;
    int idle = 0;
    auto tasks = std::make_unique<DetachedTasks>();
    tasks->whenIdle([&] { ++idle; });
    EXPECT_EQ(idle, 1);
    tasks->start(sleepThen(clock, 10ms, true, ended));
    tasks->start(sleepThen(clock, 20ms, false, ended));
    tasks->whenIdle([&] { ++idle; });
    clock.advance(10ms);
    EXPECT_EQ(idle, 1);
    tasks.reset();
    clock.advance(10ms);
    EXPECT_EQ(idle, 2);
    EXPECT_EQ(ended, 2);
}
