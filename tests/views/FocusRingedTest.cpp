// Which focus shows the kit's ring: only focus the keyboard brought, and only until the
// focus moves on.

#include "views/Gallery.h"
#include "views/Ink.h"
#include "views/Pill.h"
#include "views/Row.h"

#include <QApplication>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::test;

TEST(FocusRinged, OnlyFocusFromTheKeyboardShowsTheRing) {
    QWidget window;
    auto *l = new QVBoxLayout(&window);
    auto *pill = new Pill(QStringLiteral("加入"));
    auto *row = new Row(nullptr, QStringLiteral("GitHub"), QStringLiteral("登入一次就好"), nullptr, [] {});
    auto *elsewhere = new Pill(QStringLiteral("取消"));
    for (QWidget *w : {static_cast<QWidget *>(pill), static_cast<QWidget *>(row), static_cast<QWidget *>(elsewhere)})
        l->addWidget(w);
    shoot(window, Ink::sheet(), 300);
    window.activateWindow();

    const struct {
        Qt::FocusReason reason;
        bool ring;
    } cases[] = {
        {Qt::TabFocusReason, true},           {Qt::BacktabFocusReason, true},  {Qt::MouseFocusReason, false},
        {Qt::ActiveWindowFocusReason, false}, {Qt::ShortcutFocusReason, false}, {Qt::OtherFocusReason, false},
    };
    const auto ringOf = [&](QWidget *w) { return w == pill ? pill->ring() : row->ring(); };
    for (QWidget *target : {static_cast<QWidget *>(pill), static_cast<QWidget *>(row)}) {
        for (const auto &c : cases) {
            elsewhere->setFocus(Qt::MouseFocusReason);
            target->setFocus(c.reason);
            ASSERT_EQ(QApplication::focusWidget(), target);
            EXPECT_EQ(ringOf(target), c.ring) << target->metaObject()->className() << " reason " << int(c.reason);
            // The focus moving on takes the ring along.
            elsewhere->setFocus(Qt::TabFocusReason);
            EXPECT_FALSE(ringOf(target)) << int(c.reason);
            EXPECT_TRUE(elsewhere->ring());
        }
    }
}
