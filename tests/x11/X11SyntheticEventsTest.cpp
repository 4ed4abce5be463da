// The hub's synthetic input on a real X server, judged by what the fixture's widgets got:
// taps as clicks (double and triple clicks as the toolkit counts them), right taps as
// context menus, pixel scrolls as wheel clicks with the rest carried per window, the
// shortcut keys as the Linux ones, Unicode text through keys of the moment that leave the
// keyboard as it was, and nothing at all of a batch that cannot be made.

#include "base/WaitFor.h"
#include "x11/InputRig.h"

#include <QJsonObject>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <csignal>

using namespace kd;
using namespace kd::test;
using namespace kd::x11;
using namespace std::chrono_literals;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

int count(FixtureApp &app, const char *event, const char *widget) {
    int n = 0;
    for (const QJsonObject &o : app.events(u(event)))
        if (o.value(u("widget")).toString() == u(widget)) ++n;
    return n;
}

struct X11SyntheticEventsTest : ::testing::Test {
    InputRig rig;
    std::unique_ptr<FormWindow> form;

    void SetUp() override {
        ASSERT_TRUE(rig.open());
        form = rig.form();
        ASSERT_TRUE(form);
    }
    bool post(const std::vector<SyntheticEvent> &events, EventTarget to = EventTarget::hidTap()) {
        return rig.events().post(events, to);
    }
    // Focuses a line edit as a tap would.
    void focus(const char *widget) {
        const int before = count(form->app(), "focus", widget);
        ASSERT_TRUE(post(click(form->centre(u(widget)))));
        ASSERT_TRUE(waitUntil([&] { return count(form->app(), "focus", widget) > before; }, 10s));
    }
    int scrollValue() {
        const auto all = form->app().events(u("scroll"));
        return all.isEmpty() ? 0 : all.last().value(u("value")).toInt();
    }
};

TEST_F(X11SyntheticEventsTest, TapsClickOnceAndMultipleTapsAreTheToolkitsDoubleClicks) {
    const QPointF button = form->centre(u("button"));
    ASSERT_TRUE(post(click(button)));
    ASSERT_TRUE(form->app().waitForEvent(u("clicked"), u("button")));
    settle(300ms);
    EXPECT_EQ(count(form->app(), "clicked", "button"), 1);
    EXPECT_EQ(count(form->app(), "doubleClicked", "button"), 0);

    // The phone's double tap after its single tap, a few points away: one more press, at
    // the first one's spot, which the window counts as the double click.
    ASSERT_TRUE(post(click(button + QPointF(3, 2), 2)));
    ASSERT_TRUE(form->app().waitForEvent(u("doubleClicked"), u("button")));
    settle(600ms);

    // A double tap on its own is both presses.
    ASSERT_TRUE(post(click(button, 2)));
    EXPECT_TRUE(waitUntil([&] { return count(form->app(), "doubleClicked", "button") == 2; }, 5s));
    settle(300ms);
    int presses = 0;
    for (const QJsonObject &o : form->app().events(u("press")))
        if (o.value(u("widget")).toString() == u("button")) ++presses;
    EXPECT_EQ(presses, 4);  // the single tap, its double, and the two of the lone double tap
}

TEST_F(X11SyntheticEventsTest, ARightTapOpensTheContextMenu) {
    ASSERT_TRUE(post(rightClick(form->centre(u("entry")))));
    const auto menu = form->app().waitForEvent(u("contextMenu"), u("entry"));
    ASSERT_TRUE(menu);
}

TEST_F(X11SyntheticEventsTest, PixelScrollsAreWheelClicksWithTheRestCarriedPerWindow) {
    const QPointF text = form->centre(u("text"));
    // 300 px towards the bottom: six clicks of three lines.
    ASSERT_TRUE(post({SyntheticEvent::scroll(text, -300, 0)}));
    ASSERT_TRUE(waitUntil([&] { return scrollValue() == 18; }, 5s)) << scrollValue();

    // 30 px is less than a click; another 30 px makes one, with 10 px left over.
    ASSERT_TRUE(post({SyntheticEvent::scroll(text, -30, 0)}));
    settle(300ms);
    EXPECT_EQ(scrollValue(), 18);
    ASSERT_TRUE(post({SyntheticEvent::scroll(text, -30, 0)}));
    ASSERT_TRUE(waitUntil([&] { return scrollValue() == 21; }, 5s)) << scrollValue();

    // A scroll over another window starts from nothing: the 10 px left over here and 40 px
    // there make no click, and back here 40 px make none either.
    auto other = rig.session.launch({u("--title"), u("other"), u("--size"), u("200x200"), u("--at"), u("700,100")});
    ASSERT_TRUE(other);
    ASSERT_TRUE(post({SyntheticEvent::scroll(QPointF(800, 200), -40, 0)}));
    ASSERT_TRUE(post({SyntheticEvent::scroll(text, -40, 0)}));
    settle(300ms);
    EXPECT_EQ(scrollValue(), 21);
    // Upwards the same way: 40 px down kept, 140 px up make two clicks.
    ASSERT_TRUE(post({SyntheticEvent::scroll(text, 140, 0)}));
    ASSERT_TRUE(waitUntil([&] { return scrollValue() == 15; }, 5s)) << scrollValue();
    settle(300ms);
    EXPECT_EQ(scrollValue(), 15);
}

TEST_F(X11SyntheticEventsTest, ShortcutKeysAreTheLinuxOnes) {
    focus("entry");
    ASSERT_TRUE(post(typed(u("abc def"))));
    ASSERT_TRUE(form->waitForText(u("entry"), u("abc def")));
    // ⌘A is Ctrl+A: all selected, and Delete empties it.
    ASSERT_TRUE(post(keyStroke(vk::a, eventflags::command)));
    ASSERT_TRUE(post(keyStroke(vk::del)));
    ASSERT_TRUE(form->waitForText(u("entry"), QString()));

    ASSERT_TRUE(post(typed(u("xy"))));
    ASSERT_TRUE(form->waitForText(u("entry"), u("xy")));
    // Arrows, Home and End move the cursor: "1" typed at the start, "2" before the last.
    ASSERT_TRUE(post(keyStroke(vk::home)));
    ASSERT_TRUE(post(typed(u("1"))));
    ASSERT_TRUE(post(keyStroke(vk::end)));
    ASSERT_TRUE(post(keyStroke(vk::left)));
    ASSERT_TRUE(post(typed(u("2"))));
    ASSERT_TRUE(form->waitForText(u("entry"), u("1x2y")));

    struct Case {
        quint16 code;
        int qtKey;
    } cases[] = {{vk::ret, Qt::Key_Return}, {vk::left, Qt::Key_Left}, {vk::right, Qt::Key_Right},
                 {vk::up, Qt::Key_Up},      {vk::down, Qt::Key_Down}, {vk::tab, Qt::Key_Tab}};
    for (const Case &c : cases) {
        ASSERT_TRUE(post(keyStroke(c.code)));
        EXPECT_TRUE(form->app().waitForLog([&](const QJsonObject &o) {
            return o.value(u("event")).toString() == u("key") && o.value(u("key")).toInt() == c.qtKey;
        })) << c.code;
    }
    // Shift with a letter is the capital; option is Alt.
    focus("entry");
    ASSERT_TRUE(post(keyStroke(vk::b, eventflags::shift)));
    EXPECT_TRUE(form->app().waitForLog([](const QJsonObject &o) {
        return o.value(u("event")).toString() == u("key") && o.value(u("text")).toString() == u("B");
    }));
    ASSERT_TRUE(post(keyStroke(vk::b, eventflags::option)));
    EXPECT_TRUE(form->app().waitForLog([](const QJsonObject &o) {
        return o.value(u("event")).toString() == u("key") && o.value(u("key")).toInt() == Qt::Key_B &&
               (o.value(u("modifiers")).toInt() & Qt::AltModifier);
    }));
}

TEST_F(X11SyntheticEventsTest, ABatchThatCannotBeMadePostsNothing) {
    focus("entry");
    const auto before = form->app().events(u("key")).size();
    // 52 is no key of the table: the "a" before it goes neither.
    auto batch = keyStroke(vk::a);
    for (const auto &e : keyStroke(52)) batch.push_back(e);
    EXPECT_FALSE(post(batch));
    // A control character has no key either.
    EXPECT_FALSE(post(typed(QString(QChar(0x07)))));
    ASSERT_TRUE(post(keyStroke(vk::b)));
    ASSERT_TRUE(form->waitForText(u("entry"), u("b")));
    EXPECT_EQ(form->app().events(u("key")).size(), before + 1);
}

TEST_F(X11SyntheticEventsTest, UnicodeTextArrivesAndTheKeyboardIsAsItWasAfter) {
    const auto mapping = keyboardMapping(rig.x());
    ASSERT_FALSE(mapping.empty());
    focus("entry");
    const QString hello = u("hello 世界 👋");
    ASSERT_TRUE(post(typed(hello)));
    ASSERT_TRUE(form->waitForText(u("entry"), hello)) << form->text(u("entry")).toStdString();
    EXPECT_GT(rig.desktop->x11Events().keysOfTheMoment(), 0);
    EXPECT_TRUE(waitUntil([&] { return rig.desktop->x11Events().keysOfTheMoment() == 0; }, 5s));
    EXPECT_EQ(keyboardMapping(rig.x()), mapping);
}

// Posts `text` as the hand-off does: chunks of at most 20 UTF-16 units, never half a pair.
void postInChunks(X11SyntheticEventsTest &t, const QString &text) {
    for (qsizetype at = 0; at < text.size();) {
        qsizetype n = std::min<qsizetype>(20, text.size() - at);
        if (n == 20 && text.at(at + n - 1).isHighSurrogate()) --n;
        ASSERT_TRUE(t.post(typed(text.mid(at, n)))) << at;
        at += n;
    }
}

TEST_F(X11SyntheticEventsTest, TenThousandCharactersTypeInChunksAndLeaveNoKeyBound) {
    const auto mapping = keyboardMapping(rig.x());
    focus("pastebox");
    // The keyboard's own letters and a dozen characters it lacks, in short lines.
    QString text;
    while (text.size() < 10'000) text += u("hello 世界 👋 早安 word éß 謝謝\n");
    text.truncate(10'000);
    postInChunks(*this, text);
    EXPECT_TRUE(waitUntil([&] { return form->contents(u("pastebox")) == text; }, 60s))
        << form->contents(u("pastebox")).size();
    EXPECT_TRUE(waitUntil([&] { return rig.desktop->x11Events().keysOfTheMoment() == 0; }, 10s));
    EXPECT_EQ(keyboardMapping(rig.x()), mapping);
}

TEST_F(X11SyntheticEventsTest, MoreCharactersThanSpareKeysRebindOnlyWhatTheWindowHasHandled) {
    const auto mapping = keyboardMapping(rig.x());
    const size_t spare = X11KeyboardMap::read(rig.x())->spareKeycodes().size();
    focus("entry");
    // Three times as many characters the keyboard lacks as it has spare keys.
    QString text;
    for (char32_t c = 0x4e00; text.size() < qsizetype(3 * spare); c += 7) text += QString::fromUcs4(&c, 1);
    postInChunks(*this, text);
    EXPECT_TRUE(form->waitForText(u("entry"), text, 30s)) << form->text(u("entry")).toStdString();
    EXPECT_TRUE(waitUntil([&] { return rig.desktop->x11Events().keysOfTheMoment() == 0; }, 10s));
    EXPECT_EQ(keyboardMapping(rig.x()), mapping);
}

// A window that stops reading while a batch needs it to have read its keys of the moment:
// the rest is not posted, and the keys bound go once it has read them, or at the latest
// a few seconds on.
TEST_F(X11SyntheticEventsTest, AWindowThatHangsMidTypeLeavesNoKeyBound) {
    const auto mapping = keyboardMapping(rig.x());
    const size_t spare = X11KeyboardMap::read(rig.x())->spareKeycodes().size();
    focus("entry");
    QString text;
    for (char32_t c = 0x4e00; text.size() < qsizetype(2 * spare); c += 7) text += QString::fromUcs4(&c, 1);
    form->app().send(u("hang 3000"));
    ASSERT_TRUE(form->app().waitForEvent(u("hanging")));
    EXPECT_FALSE(post(typed(text)));
    EXPECT_GT(rig.desktop->x11Events().keysOfTheMoment(), 0);
    EXPECT_TRUE(waitUntil([&] { return rig.desktop->x11Events().keysOfTheMoment() == 0; }, 10s));
    EXPECT_EQ(keyboardMapping(rig.x()), mapping);
}

TEST_F(X11SyntheticEventsTest, KeysForAProcessGoOnlyWhenItHasTheActiveWindow) {
    focus("entry");
    const qint32 pid = qint32(form->app().pid());
    EXPECT_FALSE(post(keyStroke(vk::a), EventTarget::process(pid + 1)));
    ASSERT_TRUE(post(keyStroke(vk::b), EventTarget::process(pid)));
    ASSERT_TRUE(form->waitForText(u("entry"), u("b")));
    // A window that claims another process is still its own client's: the server says whose.
    const quint32 claimed = quint32(pid + 1);
    xcb_change_property(rig.x().raw(), XCB_PROP_MODE_REPLACE, form->app().window(), rig.x().atom(Atom::_NET_WM_PID),
                        XCB_ATOM_CARDINAL, 32, 1, &claimed);
    ASSERT_TRUE(rig.x().sync());
    EXPECT_FALSE(post(keyStroke(vk::a), EventTarget::process(pid + 1)));
    EXPECT_TRUE(post(keyStroke(vk::b), EventTarget::process(pid)));
    ASSERT_TRUE(form->waitForText(u("entry"), u("bb")));
    settle(300ms);
    EXPECT_EQ(form->text(u("entry")), u("bb"));
}

TEST_F(X11SyntheticEventsTest, AServerThatGoesAwayFailsThePostsAtOnce) {
    focus("entry");
    ASSERT_TRUE(post(typed(u("世界"))));
    ASSERT_EQ(::kill(pid_t(rig.session.server().pid()), SIGKILL), 0);
    QElapsedTimer t;
    t.start();
    bool failed = false;
    for (int i = 0; i < 20 && !failed; ++i) failed = !post(typed(u("世界")));
    EXPECT_TRUE(failed);
    EXPECT_TRUE(waitUntil([&] { return !rig.x().ok(); }, 5s));
    EXPECT_FALSE(post(click(QPointF(10, 10))));
    rig.desktop->x11Events().unbindKeysOfTheMoment();
    EXPECT_LT(t.elapsed(), 5000);
}

}  // namespace
