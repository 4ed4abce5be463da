// The inbox a coroutine awaits: items put together wake it once, on a later turn, and a
// wake that finds the inbox gone touches nothing.
#include "base/Inbox.h"
#include "base/WaitFor.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kd;

namespace {

// Takes items until the inbox closes; counts how often it was resumed.
QCoro::Task<std::vector<int>> drain(std::shared_ptr<Inbox<int>> box, int *wakes) {
    std::vector<int> got;
    for (;;) {
        while (!box->empty()) got.push_back(box->take());
        if (box->closed()) break;
        co_await box->next();
        ++*wakes;
    }
    co_return got;
}

}  // namespace

TEST(Inbox, ItemsPutInOneTurnWakeTheWaiterOnceOnALaterTurn) {
    auto box = std::make_shared<Inbox<int>>();
    int wakes = 0;
    auto task = drain(box, &wakes);
    box->put(1);
    box->put(2);
    box->put(3);
    EXPECT_EQ(wakes, 0);  // not inside put()
    QCoreApplication::processEvents();
    EXPECT_EQ(wakes, 1);
    box->put(4);
    box->close();
    EXPECT_EQ(awaitBlocking(std::move(task)), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(wakes, 2);
}

TEST(Inbox, WhatIsAlreadyThereIsTakenWithoutWaiting) {
    auto box = std::make_shared<Inbox<int>>();
    box->put(5);
    box->close();
    int wakes = 0;
    EXPECT_EQ(awaitBlocking(drain(box, &wakes)), (std::vector<int>{5}));
    EXPECT_EQ(wakes, 0);
}

TEST(Inbox, AWakeAfterTheInboxIsGoneDoesNothing) {
    {
        Inbox<int> box;
        box.put(1);  // its wake is queued, then the inbox goes
    }
    QCoreApplication::processEvents();  // under ASan, a touch of the freed inbox fails here
}
