#pragma once
// The X11 desktop on a session of the test's own (Xvfb, openbox, a bus), opened on the
// session's display with nothing to open files with: the fixture of the tests of its
// window list, running applications and controller. A fixture that sets the environment
// the desktop reads sets it first, then calls this SetUp.

#include "platform/EmptyDesktop.h"
#include "platform/x11/X11Desktop.h"
#include "testkit/TempHome.h"
#include "testkit/X11Session.h"

#include <gtest/gtest.h>

#include <memory>

namespace kd::test {

struct X11DesktopFixture : ::testing::Test {
    TempHome home;
    X11Session session{home};
    EmptyDesktop none;
    std::unique_ptr<x11::X11Desktop> desk;

    void SetUp() override {
        ASSERT_TRUE(session.ok());
        desk = x11::X11Desktop::open(none.workspace(), session.display());
        ASSERT_TRUE(desk);
    }
};

}  // namespace kd::test
