// The takeover monitor's events on a real X server: another client's input (xdotool's moves,
// keys and wheel clicks, all XTest like the hub's own) carries 0, and what the hub posted
// itself carries the tag, also fifty events back to back; moves are the pointer's travel;
// each monitor gets the kinds of its mask, after the code that is running.

#include "base/WaitFor.h"
#include "x11/InputRig.h"

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::test;
using namespace kd::x11;
using namespace std::chrono_literals;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

struct X11InputMonitorTest : ::testing::Test {
    InputRig rig;
    std::vector<MonitoredEvent> seen;
    std::optional<quint64> token;

    void SetUp() override {
        ASSERT_TRUE(rig.open());
        ASSERT_TRUE(rig.session.server().xdotool({u("mousemove"), u("600"), u("400")}));
        token = rig.desktop->inputMonitor().addGlobalMonitor(monitormask::takeover,
                                                             [this](const MonitoredEvent &e) { seen.push_back(e); });
        ASSERT_TRUE(token);
        settle(150ms);
        seen.clear();
    }
    void TearDown() override {
        if (token) rig.desktop->inputMonitor().removeMonitor(*token);
    }
    bool xdotool(const QStringList &args) { return rig.session.server().xdotool(args); }
    std::vector<MonitoredEvent> of(MonitoredEventType type, std::optional<qint64> userData = {}) const {
        std::vector<MonitoredEvent> out;
        for (const auto &e : seen)
            if (e.type == type && (!userData || e.userData == userData)) out.push_back(e);
        return out;
    }
};

TEST_F(X11InputMonitorTest, AnotherClientsInputIsTheUsers) {
    ASSERT_TRUE(xdotool({u("key"), u("a")}));
    ASSERT_TRUE(waitUntil([&] { return !of(MonitoredEventType::keyDown).empty(); }, 5s));
    ASSERT_TRUE(xdotool({u("click"), u("4")}));
    ASSERT_TRUE(waitUntil([&] { return !of(MonitoredEventType::scrollWheel).empty(); }, 5s));
    ASSERT_TRUE(xdotool({u("click"), u("1")}));
    ASSERT_TRUE(xdotool({u("click"), u("3")}));
    ASSERT_TRUE(waitUntil([&] { return !of(MonitoredEventType::rightMouseDown).empty(); }, 5s));
    EXPECT_EQ(of(MonitoredEventType::leftMouseDown).size(), 1u);
    // A move to a place, which brings no raw event, and a move by a few pixels.
    ASSERT_TRUE(xdotool({u("mousemove"), u("700"), u("460")}));
    ASSERT_TRUE(waitUntil([&] { return !of(MonitoredEventType::mouseMoved).empty(); }, 5s));
    EXPECT_DOUBLE_EQ(of(MonitoredEventType::mouseMoved).back().deltaX, 100);
    EXPECT_DOUBLE_EQ(of(MonitoredEventType::mouseMoved).back().deltaY, 60);
    ASSERT_TRUE(xdotool({u("mousemove_relative"), u("--"), u("-3"), u("4")}));
    ASSERT_TRUE(waitUntil([&] { return of(MonitoredEventType::mouseMoved).size() == 2; }, 5s));
    EXPECT_DOUBLE_EQ(of(MonitoredEventType::mouseMoved).back().deltaX, -3);
    EXPECT_DOUBLE_EQ(of(MonitoredEventType::mouseMoved).back().deltaY, 4);
    settle(300ms);
    for (const auto &e : seen) EXPECT_EQ(e.userData, 0) << int(e.type);
}

TEST_F(X11InputMonitorTest, TheHubsOwnEventsCarryTheTagFiftyBackToBack) {
    auto form = rig.form();
    ASSERT_TRUE(form);
    const QPointF entry = form->centre(u("entry"));
    const QPointF text = form->centre(u("text"));
    settle(300ms);
    seen.clear();
    for (int i = 0; i < 50; ++i) {
        std::vector<SyntheticEvent> batch;
        switch (i % 5) {
        case 0: batch = click(entry + QPointF(i % 7, 0)); break;
        case 1: batch = {SyntheticEvent::scroll(text, -100, 0)}; break;
        case 2: batch = keyStroke(vk::a, eventflags::command); break;
        case 3: batch = typed(u("x世")); break;
        case 4: batch = rightClick(entry); batch.push_back(SyntheticEvent::key(true, 53)); batch.push_back(SyntheticEvent::key(false, 53)); break;
        }
        ASSERT_TRUE(rig.events().post(batch, EventTarget::hidTap())) << i;
    }
    settle(500ms);
    ASSERT_FALSE(seen.empty());
    for (const auto &e : seen) EXPECT_EQ(e.userData, qint64(syntheticEventTag)) << int(e.type) << " " << e.deltaX << "," << e.deltaY;
    EXPECT_EQ(of(MonitoredEventType::leftMouseDown).size(), 10u);
    EXPECT_EQ(of(MonitoredEventType::rightMouseDown).size(), 10u);
    EXPECT_EQ(of(MonitoredEventType::scrollWheel).size(), 20u);  // two clicks of 50 px each time

    // The user's key among the hub's: exactly that one is the user's.
    seen.clear();
    ASSERT_TRUE(rig.events().post(keyStroke(vk::a), EventTarget::hidTap()));
    ASSERT_TRUE(xdotool({u("key"), u("a")}));
    ASSERT_TRUE(rig.events().post(keyStroke(vk::a), EventTarget::hidTap()));
    ASSERT_TRUE(waitUntil([&] { return of(MonitoredEventType::keyDown).size() == 3; }, 5s));
    EXPECT_EQ(of(MonitoredEventType::keyDown, 0).size(), 1u);
}

TEST_F(X11InputMonitorTest, EachMonitorGetsTheKindsOfItsMaskAfterTheRunningCode) {
    std::vector<MonitoredEvent> keys;
    const auto keysOnly = rig.desktop->inputMonitor().addGlobalMonitor(
        monitormask::keyDown, [&](const MonitoredEvent &e) { keys.push_back(e); });
    ASSERT_TRUE(keysOnly);
    ASSERT_TRUE(rig.events().post(click(QPointF(300, 300)), EventTarget::hidTap()));
    ASSERT_TRUE(rig.events().post(keyStroke(vk::b), EventTarget::hidTap()));
    // Handed over on a later turn, never inside the post.
    EXPECT_TRUE(keys.empty());
    ASSERT_TRUE(waitUntil([&] { return !keys.empty(); }, 5s));
    settle(300ms);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].type, MonitoredEventType::keyDown);
    EXPECT_FALSE(of(MonitoredEventType::leftMouseDown).empty());

    // Removed, a monitor hears nothing more; with none left, nothing is watched.
    rig.desktop->inputMonitor().removeMonitor(*keysOnly);
    rig.desktop->inputMonitor().removeMonitor(*token);
    token.reset();
    const size_t before = seen.size();
    ASSERT_TRUE(xdotool({u("key"), u("a")}));
    ASSERT_TRUE(xdotool({u("mousemove"), u("100"), u("100")}));
    settle(300ms);
    EXPECT_EQ(keys.size(), 1u);
    EXPECT_EQ(seen.size(), before);
}

}  // namespace
