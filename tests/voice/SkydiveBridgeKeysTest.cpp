// The keys the hand-off posts: the launcher shortcut with its modifiers, the prompt as
// typed text in 20-unit chunks, Return and the emergency Escapes; every one tagged and
// from the HID-state source.

#include "voice/SkydiveBridge.h"

#include "base/Clock.h"
#include "platform/sim/SimDesktop.h"

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::sim;

namespace {

// Members are built in declaration order: `desktop` needs `clock`, and the two references need
// `desktop`. GoogleTest makes a new fixture for each test, so posted events and failure switches
// do not carry over.
class SkydiveKeysTest : public ::testing::Test {
protected:
    ManualClock clock;
    SimDesktop desktop{clock};
    SimWorld &world = desktop.world();
    SyntheticEvents &events = desktop.syntheticEvents();

    // Checks every posted event is a tagged HID-state key event sent in down/up pairs.
    void expectPairs() {
        const auto &posted = world.postedEvents();
        // An ASSERT here leaves only this helper, not the calling test. An empty log passes, so
        // callers check the number of events or chunks themselves.
        ASSERT_EQ(posted.size() % 2, 0u);
        for (size_t i = 0; i < posted.size(); ++i) {
            const SyntheticEvent &e = posted[i].event;
            EXPECT_EQ(e.type, i % 2 ? SyntheticEventType::keyUp : SyntheticEventType::keyDown) << i;
            EXPECT_EQ(e.userData, qint64(syntheticEventTag)) << i;
            EXPECT_EQ(e.source, EventSourceState::hidSystem) << i;
            // Odd entries are the releases: event 3 must repeat the key code, text and target of
            // event 2.
            if (i % 2) {
                EXPECT_EQ(e.keyCode, posted[i - 1].event.keyCode);
                EXPECT_EQ(e.unicodeString, posted[i - 1].event.unicodeString);
                EXPECT_EQ(posted[i].target, posted[i - 1].target);
            }
        }
    }
    // Reads only the key-down events, so a chunk sent as a down/up pair counts once: 45 units make
    // six events and three entries.
    std::vector<QString> chunks() const {
        std::vector<QString> out;
        for (const auto &p : world.postedEvents())
            if (p.event.type == SyntheticEventType::keyDown) out.push_back(p.event.unicodeString);
        return out;
    }
};

// A chunk is cut short rather than split a surrogate pair. With 19 letters before the emoji, a cut
// at 20 would fall inside it, so the first chunk has 19 units and the second starts with the
// emoji. With 18 letters the emoji ends exactly at 20 and stays.
TEST_F(SkydiveKeysTest, TextGoesInChunksOfTwentyUnitsThatKeepSurrogatePairsWhole) {
    const QString emoji = QStringLiteral("😀");  // two UTF-16 units
    const QString a19(19, QLatin1Char('a')), a18(18, QLatin1Char('a'));
    const struct {
        const char *what;
        QString text;
        std::vector<QString> chunks;
    } cases[] = {
        {"45 units", QString(45, QLatin1Char('x')),
         {QString(20, QLatin1Char('x')), QString(20, QLatin1Char('x')), QString(5, QLatin1Char('x'))}},
        {"an emoji across the boundary", a19 + emoji + QStringLiteral("b"), {a19, emoji + QStringLiteral("b")}},
        {"an emoji that ends a chunk", a18 + emoji + QStringLiteral("b"), {a18 + emoji, QStringLiteral("b")}},
        {"exactly 20", QString(20, QLatin1Char('y')), {QString(20, QLatin1Char('y'))}},
        {"nothing", QString(), {}},
    };
    for (const auto &c : cases) {
        world.clearPostedEvents();
        SkydiveBridge::postUnicodeString(events, c.text, 300);
        EXPECT_EQ(chunks(), c.chunks) << c.what;
        expectPairs();
        for (const auto &p : world.postedEvents()) {
            EXPECT_EQ(p.target, EventTarget::process(300));
            EXPECT_EQ(p.event.keyCode, 0);
        }
    }
    // A chunk that cannot be made is left out; the others still go.
    world.clearPostedEvents();
    // Earlier cases have already raised the call count, so the failing call is chosen relative to
    // it. The 41 units make chunks of 20, 20 and 1, and failing the second call drops the "b"
    // chunk.
    const int first = world.postCalls() + 1;
    world.eventCreationFailsFor = [first](const SyntheticEvent &, int call) { return call == first + 1; };
    SkydiveBridge::postUnicodeString(events, QString(20, QLatin1Char('a')) + QString(20, QLatin1Char('b')) + QStringLiteral("c"), 300);
    EXPECT_EQ(chunks(), (std::vector<QString>{QString(20, QLatin1Char('a')), QStringLiteral("c")}));
}

TEST_F(SkydiveKeysTest, ShortcutCarriesItsModifiersToTheHIDTap) {
    // The cases pin the mask bits: 256 is command, 512 shift, 2048 option and 4096 control. So
    // 4096 + 512 gives control and shift, while 1 + 128 + 1024 contains none of the four and gives
    // 0.
    const struct {
        qint64 carbon;
        quint64 flags;
    } cases[] = {
        {4096 + 512, eventflags::control | eventflags::shift},
        {0, 0},
        {256, eventflags::command},
        {2048, eventflags::option},
        {256 + 512 + 2048 + 4096, eventflags::command | eventflags::shift | eventflags::option | eventflags::control},
        {1 + 128 + 1024, 0},  // other bits are not modifiers
    };
    for (const auto &c : cases) {
        world.clearPostedEvents();
        EXPECT_EQ(SkydiveBridge::eventFlags(c.carbon), c.flags) << c.carbon;
        ASSERT_TRUE(SkydiveBridge::postShortcut(events, {49, c.carbon}));
        // Just two events: the modifiers travel as flags on the key's own down and up, not as key
        // presses of their own.
        ASSERT_EQ(world.postedEvents().size(), 2u);
        expectPairs();
        for (const auto &p : world.postedEvents()) {
            EXPECT_EQ(p.event.flags, c.flags) << c.carbon;
            EXPECT_EQ(p.event.keyCode, 49);
            EXPECT_TRUE(p.target.isHidTap());
        }
    }
    // No key event carries a code past 16 bits: nothing goes out rather than another key.
    world.clearPostedEvents();
    // 65536 + 49 cut to 16 bits would be 49, a different and valid key. 65535 is the largest code
    // that fits and is accepted, so the two events counted below are its pair.
    EXPECT_FALSE(SkydiveBridge::postShortcut(events, {65536 + 49, 4096}));
    EXPECT_TRUE(SkydiveBridge::postShortcut(events, {65535, 0}));
    EXPECT_EQ(world.postedEvents().size(), 2u);
    // When no event can be created, the failure reaches the caller as false.
    world.eventCreationFails = true;
    EXPECT_FALSE(SkydiveBridge::postShortcut(events, {49, 4096}));
}

TEST_F(SkydiveKeysTest, ReturnGoesToSkydiveAndTheEscapesToTheHIDTap) {
    SkydiveBridge::postKey(events, SkydiveBridge::returnKey, 0, 300);
    SkydiveBridge::postEmergencyEscapeTwice(events);
    expectPairs();
    const auto &posted = world.postedEvents();
    // Return gives one pair and the two Escapes give two more. Only posted[0] is checked for
    // Return, as expectPairs has already tied posted[1] to the same key and target.
    ASSERT_EQ(posted.size(), 6u);
    EXPECT_EQ(posted[0].event.keyCode, 36);
    EXPECT_EQ(posted[0].target, EventTarget::process(300));
    for (size_t i = 2; i < 6; ++i) {
        EXPECT_EQ(posted[i].event.keyCode, 53);
        EXPECT_EQ(posted[i].event.flags, 0u);
        EXPECT_TRUE(posted[i].target.isHidTap());
    }
}

}  // namespace
