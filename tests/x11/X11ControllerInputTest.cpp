// The phone's taps, scrolls and keys through the window controller on the real X11 desktop
// (Xvfb, openbox, the accessibility registry), judged by what the fixture form logged; the
// takeover monitor telling the desktop user's input (another client's) from the hub's own;
// a modal dialog of the form over the point; and a registry that goes away mid-session.
// Each case runs in a child process on xcb (X11ControllerRig).

#include "base/WaitFor.h"
#include "x11/X11ControllerRig.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <csignal>

using namespace kd;
using namespace kd::test;
using namespace std::chrono_literals;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

qsizetype count(FixtureApp &app, const char *event, const char *widget = nullptr) {
    qsizetype n = 0;
    for (const QJsonObject &o : app.events(u(event)))
        if (!widget || o.value(u("widget")).toString() == u(widget)) ++n;
    return n;
}

}  // namespace

// ---- the cases, each in a child process on a desktop of its own ---------------------------

TEST(DISABLED_X11ControllerInputChild, TapsClickTheButtonAndARightTapOpensTheMenu) {
    X11ControllerRig rig;
    ASSERT_TRUE(rig.open());
    FixtureApp &app = rig.app();

    const WindowServerFrame one = rig.tap(u("button"));
    EXPECT_TRUE(acked(one)) << describe(one);
    ASSERT_TRUE(app.waitForEvent(u("clicked"), u("button")));
    settle();
    EXPECT_EQ(count(app, "clicked", "button"), 1);
    EXPECT_EQ(count(app, "doubleClicked", "button"), 0);

    // Away from the first tap's time, a double tap is one double click.
    settle(700ms);
    const WindowServerFrame two = rig.tap(u("button"), 2);
    EXPECT_TRUE(acked(two)) << describe(two);
    ASSERT_TRUE(app.waitForEvent(u("doubleClicked"), u("button")));
    settle();
    EXPECT_EQ(count(app, "doubleClicked", "button"), 1);

    // As a phone sends one: the single tap, then the double tap it turned into.
    settle(700ms);
    const qsizetype clicks = count(app, "clicked", "button");
    EXPECT_TRUE(acked(rig.tap(u("button"))));
    EXPECT_TRUE(acked(rig.tap(u("button"), 2)));
    ASSERT_TRUE(waitUntil([&] { return count(app, "doubleClicked", "button") == 2; }, 10s));
    settle();
    EXPECT_EQ(count(app, "doubleClicked", "button"), 2);
    EXPECT_EQ(count(app, "clicked", "button"), clicks + 2);

    const WindowServerFrame menu = rig.rightTap(u("entry"));
    EXPECT_TRUE(acked(menu)) << describe(menu);
    EXPECT_TRUE(app.waitForEvent(u("contextMenu"), u("entry")));
    EXPECT_TRUE(rig.sentOf("state").empty());
}

TEST(DISABLED_X11ControllerInputChild, AScrollOf300PixelsMovesTheTextByItsLines) {
    X11ControllerRig rig;
    ASSERT_TRUE(rig.open());
    // Six wheel clicks of 50 pixels, three lines each.
    const WindowServerFrame ack = rig.scroll(u("text"), 0, -300);
    EXPECT_TRUE(acked(ack)) << describe(ack);
    ASSERT_TRUE(rig.app().waitForLog([](const QJsonObject &o) {
        return o.value(u("event")) == u("scroll") && o.value(u("value")).toInt() == 18;
    }));
    settle();
    EXPECT_EQ(rig.app().events(u("scroll")).last().value(u("value")).toInt(), 18);
    // Back up by the same.
    EXPECT_TRUE(acked(rig.scroll(u("text"), 0, 300)));
    EXPECT_TRUE(rig.app().waitForLog([](const QJsonObject &o) {
        return o.value(u("event")) == u("scroll") && o.value(u("value")).toInt() == 0;
    }));
}

TEST(DISABLED_X11ControllerInputChild, CommandADeleteEmptiesTheEntryAndKeysArriveAsThemselves) {
    X11ControllerRig rig;
    ASSERT_TRUE(rig.open());
    FixtureApp &app = rig.app();
    ASSERT_TRUE(rig.focus(u("entry")));
    ASSERT_TRUE(acked(rig.text(u("some words"))));
    ASSERT_TRUE(rig.form().waitForText(u("entry"), u("some words")));

    const qsizetype before = app.events(u("key")).size();
    struct Key {
        const char *name;
        std::vector<QString> modifiers;
        int qtKey;
    } keys[] = {{"left", {}, Qt::Key_Left}, {"right", {}, Qt::Key_Right}, {"up", {}, Qt::Key_Up},
                {"down", {}, Qt::Key_Down}, {"return", {}, Qt::Key_Return}};
    for (const Key &k : keys) {
        const WindowServerFrame ack = rig.key(u(k.name), k.modifiers);
        EXPECT_TRUE(acked(ack)) << k.name << ": " << describe(ack);
    }
    ASSERT_TRUE(waitUntil([&] { return app.events(u("key")).size() >= before + qsizetype(std::size(keys)); }, 10s));
    const auto seen = app.events(u("key")).mid(before);
    for (size_t i = 0; i < std::size(keys); ++i) {
        SCOPED_TRACE(keys[i].name);
        EXPECT_EQ(seen[qsizetype(i)].value(u("key")).toInt(), keys[i].qtKey);
        EXPECT_EQ(seen[qsizetype(i)].value(u("modifiers")).toInt() & ~int(Qt::KeypadModifier), 0);
        EXPECT_EQ(seen[qsizetype(i)].value(u("widget")).toString(), u("entry"));
    }

    // ⌘A is the Linux shortcut Ctrl+A: all of it selected, then gone.
    EXPECT_TRUE(acked(rig.key(u("a"), {u("cmd")})));
    EXPECT_TRUE(acked(rig.key(u("delete"))));
    EXPECT_TRUE(rig.form().waitForText(u("entry"), QString()));
    EXPECT_EQ(rig.form().contents(u("entry")), QString());
}

// Another client's input is the desktop user's: a real move, a key or a wheel click ends
// the session with the pause; a move under the jitter threshold does not.
TEST(DISABLED_X11ControllerInputChild, AnotherClientsInputPausesTheSession) {
    X11ControllerRig rig;
    ASSERT_TRUE(rig.open());
    // The hub's taps leave the pointer on the list's centre.
    const QPoint list = rig.form().rect(u("list")).center();
    auto to = [&](int dx, int dy) {
        return QStringList{u("mousemove"), QString::number(list.x() + dx), QString::number(list.y() + dy)};
    };
    struct Case {
        const char *name;
        QStringList xdotool;
        bool pauses;
    } cases[] = {
        {"a small move", to(6, 4), false},
        {"a real move", to(60, 40), true},
        {"a key", {u("key"), u("shift")}, true},
        {"a wheel click", {u("click"), u("5")}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!rig.controller().stateMachine.activeWindowId) {
            const auto opened = awaitBlocking(rig.controller().openWindow(rig.window(), std::nullopt, std::nullopt, 10, 0.5));
            ASSERT_TRUE(opened && opened->type == u("opened"));
        }
        ASSERT_TRUE(acked(rig.tap(u("list"))));
        settle();
        rig.sent.clear();
        ASSERT_TRUE(rig.run(u("xdotool"), c.xdotool));
        if (c.pauses) {
            ASSERT_TRUE(waitUntil([&] { return !rig.sentOf("state").empty(); }, 5s));
            const WindowServerFrame state = rig.sentOf("state").front();
            EXPECT_EQ(state.pausedByMac, true);
            EXPECT_EQ(state.pausedReason, u("mac_user_active"));
            EXPECT_FALSE(state.activeWindowId);
            EXPECT_TRUE(rig.sentOf("restored").empty());
            EXPECT_TRUE(rig.controller().stateMachine.pausedByMac);
            // Input now is refused as paused.
            EXPECT_EQ(rig.tap(u("button")).error, u("paused_by_mac"));
        } else {
            settle(1s);
            EXPECT_TRUE(rig.sentOf("state").empty());
            EXPECT_EQ(rig.controller().stateMachine.activeWindowId, rig.window());
        }
    }
}

// The hub's own taps, scrolls, keys and typing, 50 back to back, never take over.
TEST(DISABLED_X11ControllerInputChild, TheHubsOwnInputNeverPausesTheSession) {
    X11ControllerRig rig;
    ASSERT_TRUE(rig.open());
    FixtureApp &app = rig.app();
    ASSERT_TRUE(rig.focus(u("entry")));
    const qsizetype clicks = count(app, "clicked", "button");
    int taps = 0, typed = 0;
    for (int i = 0; i < 50; ++i) {
        WindowServerFrame ack;
        switch (i % 4) {
        case 0: ack = rig.tap(u("button")); ++taps; break;
        case 1: ack = rig.scroll(u("text"), 0, i % 8 == 1 ? -120 : 120); break;
        case 2: ack = rig.key(u("right")); break;
        default: ack = rig.text(u("x")); ++typed; break;
        }
        ASSERT_TRUE(acked(ack)) << i << ": " << describe(ack);
    }
    EXPECT_TRUE(waitUntil([&] { return count(app, "clicked", "button") == clicks + taps; }, 10s))
        << count(app, "clicked", "button") - clicks;
    settle(1s);
    EXPECT_TRUE(rig.sentOf("state").empty());
    EXPECT_FALSE(rig.controller().stateMachine.pausedByMac);
    EXPECT_EQ(rig.controller().stateMachine.activeWindowId, rig.window());
}

// The form's own modal dialog over the point is the application's, not a system prompt: a
// tap there goes on, and lands on the dialog, never on the widget under it.
TEST(DISABLED_X11ControllerInputChild, AModalDialogOfTheFormTakesTheTapOverIt) {
    X11ControllerRig rig;
    ASSERT_TRUE(rig.open());
    FixtureApp &app = rig.app();
    ASSERT_TRUE(app.command(u("dialog")));
    ASSERT_TRUE(app.waitForEvent(u("dialogOpened")));
    // Up and mapped over the window.
    QRect button;
    ASSERT_TRUE(waitUntil([&] {
        button = rig.form().rect(u("dialogButton"));
        return !button.isEmpty();
    }, 10s));
    const auto frame = rig.controller().axWindowFrame(rig.pid(), rig.window());
    ASSERT_TRUE(frame);
    ASSERT_TRUE(frame->contains(QRectF(button).center()));
    EXPECT_FALSE(rig.controller().hasSystemAuthOrElevatedBlockedModal());
    EXPECT_FALSE(rig.controller().hasBlockedWindowOverlapping(QRectF(button).center(), rig.window()));

    const qsizetype presses = app.events(u("press")).size();
    const WindowServerFrame ack = rig.tap(u("dialogButton"));
    EXPECT_TRUE(acked(ack)) << describe(ack);
    EXPECT_TRUE(app.waitForEvent(u("dialogClosed")));
    settle();
    for (const QJsonObject &p : app.events(u("press")).mid(presses))
        EXPECT_EQ(p.value(u("widget")).toString(), u("dialogButton"));
    EXPECT_EQ(count(app, "clicked"), 0);
}

// Without the registry nothing can tell a password field from another: every input is
// refused, and nothing reaches the window.
TEST(DISABLED_X11ControllerInputChild, ARegistryThatGoesAwayRefusesEveryInput) {
    X11ControllerRig rig;
    ASSERT_TRUE(rig.open());
    FixtureApp &app = rig.app();
    ASSERT_TRUE(rig.focus(u("entry")));
    const qsizetype logged = app.log().size();
    ASSERT_EQ(::kill(pid_t(rig.registryPid()), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return !rig.controller().permissions().accessibility; }, 10s));

    const std::vector<std::pair<const char *, std::function<WindowServerFrame()>>> inputs = {
        {"tap", [&] { return rig.tap(u("button")); }},
        {"double tap", [&] { return rig.tap(u("button"), 2); }},
        {"scroll", [&] { return rig.scroll(u("text"), 0, -300); }},
        {"key", [&] { return rig.key(u("right")); }},
        {"text", [&] { return rig.text(u("typed")); }},
        {"context menu", [&] { return rig.rightTap(u("entry")); }},
    };
    for (const auto &[name, input] : inputs) {
        SCOPED_TRACE(name);
        const WindowServerFrame ack = input();
        EXPECT_FALSE(ack.ok.value_or(true));
        EXPECT_EQ(ack.error, u("read_only")) << describe(ack);
    }
    settle(1s);
    for (const QJsonObject &o : app.log().mid(logged))
        for (const char *input : {"clicked", "press", "scroll", "wheel", "key", "text", "contextMenu", "paste"})
            EXPECT_NE(o.value(u("event")).toString(), u(input)) << QJsonDocument(o).toJson().constData();
}

// ---- run from the test process -------------------------------------------------------------

TEST(X11ControllerInput, TapsClickTheButtonAndARightTapOpensTheMenu) {
    runOnDesktop("X11ControllerInputChild", "TapsClickTheButtonAndARightTapOpensTheMenu");
}
TEST(X11ControllerInput, AScrollOf300PixelsMovesTheTextByItsLines) {
    runOnDesktop("X11ControllerInputChild", "AScrollOf300PixelsMovesTheTextByItsLines");
}
TEST(X11ControllerInput, CommandADeleteEmptiesTheEntryAndKeysArriveAsThemselves) {
    runOnDesktop("X11ControllerInputChild", "CommandADeleteEmptiesTheEntryAndKeysArriveAsThemselves");
}
TEST(X11ControllerInput, AnotherClientsInputPausesTheSession) {
    runOnDesktop("X11ControllerInputChild", "AnotherClientsInputPausesTheSession");
}
TEST(X11ControllerInput, TheHubsOwnInputNeverPausesTheSession) {
    runOnDesktop("X11ControllerInputChild", "TheHubsOwnInputNeverPausesTheSession");
}

// For both toolkits' forms.
class X11ControllerToolkits : public ::testing::TestWithParam<Toolkit> {};

TEST_P(X11ControllerToolkits, AModalDialogOfTheFormTakesTheTapOverIt) {
    runOnDesktop("X11ControllerInputChild", "AModalDialogOfTheFormTakesTheTapOverIt", GetParam());
}
TEST_P(X11ControllerToolkits, ARegistryThatGoesAwayRefusesEveryInput) {
    runOnDesktop("X11ControllerInputChild", "ARegistryThatGoesAwayRefusesEveryInput", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Both, X11ControllerToolkits, ::testing::Values(Toolkit::qt, Toolkit::gtk), toolkitName);
