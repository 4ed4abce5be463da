// The test folder chooser: each answer ends exactly one waiting request, the oldest.

#include "platform/sim/RecordingFolderPicker.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace kd;

namespace {

QCoro::Task<> choose(RecordingFolderPicker &picker, std::optional<std::optional<QString>> &out) {
    std::optional<QString> got = co_await picker.chooseFolder({QStringLiteral("ok"), QString()});
    out = got;
}

}  // namespace

TEST(RecordingFolderPicker, EachAnswerEndsTheOldestWaitingRequest) {
    RecordingFolderPicker picker;
    std::optional<std::optional<QString>> first, second;
    auto a = choose(picker, first);
    auto b = choose(picker, second);
    EXPECT_EQ(picker.waiting(), 2);
    picker.answer(QStringLiteral("/one"));
    QCoreApplication::processEvents();
    EXPECT_EQ(first, std::optional<QString>(QStringLiteral("/one")));
    EXPECT_FALSE(second);
    EXPECT_EQ(picker.waiting(), 1);
    picker.answer(std::nullopt);
    QCoreApplication::processEvents();
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
    EXPECT_EQ(picker.waiting(), 0);
    EXPECT_EQ(picker.requests().size(), 2u);

    // Two answers in one turn end two requests, in order; a queued one ends the next at once.
    std::optional<std::optional<QString>> third, fourth, fifth;
    auto c = choose(picker, third);
    auto d = choose(picker, fourth);
    picker.answer(QStringLiteral("/three"));
    picker.answer(QStringLiteral("/four"));
    QCoreApplication::processEvents();
    EXPECT_EQ(third, std::optional<QString>(QStringLiteral("/three")));
    EXPECT_EQ(fourth, std::optional<QString>(QStringLiteral("/four")));
    picker.queue(QStringLiteral("/five"));
    auto e = choose(picker, fifth);
    EXPECT_EQ(fifth, std::optional<QString>(QStringLiteral("/five")));
    EXPECT_EQ(picker.waiting(), 0);
}
