// Which desktop the phone reaches: the X server the hub runs on, XWayland's windows with a
// word said once, and the simulation for --scenario and for a hub without a display; and
// the Qt platform a Wayland session starts the hub on.

#include "shell/DesktopChoice.h"

#include <gtest/gtest.h>

using namespace kd;

namespace {

QProcessEnvironment env(std::initializer_list<std::pair<const char *, const char *>> vars) {
    QProcessEnvironment e;
    for (const auto &[k, v] : vars) e.insert(QString::fromUtf8(k), QString::fromUtf8(v));
    return e;
}

TEST(DesktopChoice, TheXServerUnlessAScenarioIsGivenOrThereIsNoDisplay) {
    using Side = DesktopChoice::Side;
    const struct {
        bool scenario;
        const char *platform;
        QProcessEnvironment env;
        Side side;
        bool note;
    } cases[] = {
        {false, "xcb", env({{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}), Side::x11, false},
        {true, "xcb", env({{"DISPLAY", ":0"}}), Side::simulated, false},
        {false, "offscreen", env({}), Side::simulated, false},
        {false, "minimal", env({{"DISPLAY", ":0"}}), Side::simulated, false},
        // In a Wayland session, through XWayland, whether Qt runs on Wayland or on xcb.
        {false, "wayland", env({{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}), Side::x11, true},
        {false, "wayland-egl", env({{"WAYLAND_DISPLAY", "wayland-0"}}), Side::x11, true},
        {false, "xcb", env({{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}), Side::x11, true},
        {false, "xcb", env({{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}}), Side::x11, true},
        {true, "wayland", env({{"WAYLAND_DISPLAY", "wayland-0"}}), Side::simulated, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.platform);
        const DesktopChoice choice = DesktopChoice::choose(c.scenario, QString::fromUtf8(c.platform), c.env);
        EXPECT_EQ(choice.side, c.side);
        EXPECT_EQ(!choice.note.isEmpty(), c.note);
        if (c.note) {
            EXPECT_TRUE(choice.note.contains(QLatin1String("only X11 (XWayland) windows")));
        }
    }
}

// In a Wayland session the hub starts Qt on xcb, so that its clipboard is the X11 one the
// phone's windows paste from, unless told otherwise or there is no XWayland to run on.
TEST(DesktopChoice, AWaylandSessionStartsQtOnXcbUnlessTheUserChose) {
    const struct {
        const char *why;
        bool scenario;
        QProcessEnvironment env;
        const char *platform;
    } cases[] = {
        {"XWayland", false, env({{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}), "xcb"},
        {"session type", false, env({{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":1"}}), "xcb"},
        {"the user's platform", false,
         env({{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "wayland"}}), ""},
        {"no XWayland", false, env({{"WAYLAND_DISPLAY", "wayland-0"}}), ""},
        {"a scenario", true, env({{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}), ""},
        {"an X11 session", false, env({{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}), ""},
        {"no display", false, env({}), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        const auto start = DesktopChoice::startPlatform(c.scenario, c.env);
        EXPECT_EQ(start.platform, QByteArray(c.platform));
        EXPECT_EQ(start.note.isEmpty(), start.platform.isEmpty());
        if (!start.platform.isEmpty()) {
            EXPECT_TRUE(start.note.contains(QLatin1String("xcb")));
            EXPECT_TRUE(start.note.contains(QLatin1String("QT_QPA_PLATFORM")));
        }
    }
}

}  // namespace
