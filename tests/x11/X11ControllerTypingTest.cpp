// Typing and file drops through the window controller on the real X11 desktop: text by
// paste arrives in the fixture form exactly and the user's clipboard is back afterwards as
// it was (judged by what another client reads there); a clipboard marked secret is not
// brought back; a password entry of either toolkit is never typed or pasted into; a
// dropped file reaches the form as a pasted uri-list; a clipboard owner that never answers
// leaves typing and drops refused, and says so. Each case runs in a child process on xcb
// (X11ControllerRig).

#include "base/WaitFor.h"
#include "x11/X11ControllerRig.h"
#include "x11/Xclip.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::test;
using namespace std::chrono_literals;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

const QString kHello = QStringLiteral("hello 世界 👋");

// The paste box's next paste after the `after` it had logged.
std::optional<QJsonObject> nextPaste(FixtureApp &app, qsizetype after) {
    std::optional<QJsonObject> found;
    waitUntil(
        [&] {
            const auto all = app.events(u("paste"));
            if (all.size() <= after) return false;
            found = all.last();
            return true;
        },
        10s);
    return found;
}

// The phone sends `bytes` as one file named `name`; the controller's last answer.
WindowServerFrame drop(X11ControllerRig &rig, const QString &name, const QByteArray &bytes) {
    WindowController &c = rig.controller();
    WindowClientFrame f;
    f.windowId = rig.window();
    f.transferId = u("drop-1");
    f.type = u("fileBegin");
    f.fileName = name;
    f.totalBytes = bytes.size();
    f.totalChunks = 1;
    const WindowServerFrame begun = c.handleFileBegin(f);
    if (begun.fileState != u("receiving")) return begun;
    f.type = u("fileChunk");
    f.chunkIndex = 0;
    f.data = QString::fromLatin1(bytes.toBase64());
    const auto chunk = c.handleFileChunk(f);
    if (!chunk || chunk->fileState != u("receiving")) return chunk.value_or(WindowServerFrame{});
    f.type = u("fileEnd");
    return c.handleFileEnd(f);
}

}  // namespace

// ---- the cases, each in a child process on a desktop of its own ---------------------------

TEST(DISABLED_X11ControllerTypingChild, TextByPasteArrivesExactlyAndTheClipboardComesBack) {
    X11ControllerRig rig;
    ASSERT_TRUE(rig.open());
    FixtureApp &app = rig.app();
    ASSERT_TRUE(rig.focus(u("pastebox")));
    for (const UsersClipboard &c : usersClipboards()) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QProcess> owner;
        if (!c.target.isEmpty()) {
            owner = xclipOwn(rig.home(), c.target, c.data);
            ASSERT_TRUE(owner);
        } else {
            // No owner at all.
            rig.desktop().generalPasteboard().clear();
            ASSERT_TRUE(waitUntil([] { return !xclipRead(u("TARGETS")); }, 5s));
        }
        const qsizetype before = app.events(u("paste")).size();
        const WindowServerFrame ack = rig.text(kHello);
        EXPECT_TRUE(acked(ack)) << describe(ack);
        const auto paste = nextPaste(app, before);
        ASSERT_TRUE(paste);
        EXPECT_EQ(paste->value(u("text")).toString(), kHello);
        if (c.target.isEmpty()) {
            EXPECT_TRUE(waitUntil([] { return !xclipRead(u("TARGETS")); }, 5s));
            EXPECT_FALSE(xclipRead(u("UTF8_STRING")));
        } else {
            EXPECT_TRUE(waitUntil([&] { return xclipRead(c.target) == c.data; }, 5s));
        }
        settle();
        EXPECT_EQ(app.events(u("paste")).size(), before + 1);
        if (owner) {
            owner->kill();
            owner->waitForFinished(2000);
        }
    }
    EXPECT_EQ(rig.form().contents(u("pastebox")), kHello + kHello + kHello + kHello);
    EXPECT_TRUE(rig.sentOf("state").empty());
}

// Contents a password manager marked secret are not copied to be put back: after typing,
// the clipboard holds nothing readable.
TEST(DISABLED_X11ControllerTypingChild, AClipboardMarkedSecretIsNotBroughtBack) {
    X11ControllerRig rig;
    ASSERT_TRUE(rig.open());
    FixtureApp &app = rig.app();
    ASSERT_TRUE(app.command(u("copy --secret hunter2")));
    ASSERT_TRUE(waitUntil([] { return xclipRead(u("UTF8_STRING")) == QByteArray("hunter2"); }, 10s));
    ASSERT_TRUE(rig.focus(u("pastebox")));
    const qsizetype before = app.events(u("paste")).size();
    const WindowServerFrame ack = rig.text(u("typed"));
    EXPECT_TRUE(acked(ack)) << describe(ack);
    const auto paste = nextPaste(app, before);
    ASSERT_TRUE(paste);
    EXPECT_EQ(paste->value(u("text")).toString(), u("typed"));
    settle(1s);
    for (const char *target : {"UTF8_STRING", "text/plain;charset=utf-8", "STRING"}) {
        SCOPED_TRACE(target);
        const auto read = xclipRead(u(target));
        EXPECT_TRUE(!read || read->isEmpty()) << read->constData();
    }
}

// Neither toolkit's password entry takes typing or a paste; the plain entry takes the text
// exactly.
TEST(DISABLED_X11ControllerTypingChild, ThePasswordEntryRefusesTypingAndPastingThePlainOneTakesIt) {
    X11ControllerRig rig;
    ASSERT_TRUE(rig.open());
    FixtureApp &app = rig.app();
    ASSERT_TRUE(rig.focus(u("password")));
    const std::vector<std::pair<const char *, std::function<WindowServerFrame()>>> inputs = {
        {"typing", [&] { return rig.text(u("hunter2")); }},
        {"pasting", [&] { return rig.key(u("v"), {u("cmd")}); }},
        {"a key", [&] { return rig.key(u("a"), {}); }},
    };
    for (const auto &[name, input] : inputs) {
        SCOPED_TRACE(name);
        const WindowServerFrame ack = input();
        EXPECT_FALSE(ack.ok.value_or(true));
        EXPECT_EQ(ack.method, u("forbidden_secure_field")) << describe(ack);
        EXPECT_EQ(ack.error, u("blocked_window_overlap"));
    }
    settle(1s);
    EXPECT_TRUE(rig.form().text(u("password")).isEmpty());
    for (const QJsonObject &o : app.events(u("text"))) EXPECT_NE(o.value(u("widget")).toString(), u("password"));
    // The Qt form can also say what the entry holds now.
    if (rig.toolkit() == Toolkit::qt) {
        EXPECT_EQ(rig.form().contents(u("password")), QString());
    }

    ASSERT_TRUE(rig.focus(u("entry")));
    const WindowServerFrame ack = rig.text(kHello);
    EXPECT_TRUE(acked(ack)) << describe(ack);
    EXPECT_TRUE(rig.form().waitForText(u("entry"), kHello)) << rig.form().text(u("entry")).toStdString();
    EXPECT_TRUE(rig.form().text(u("password")).isEmpty());
}

// An application that does not answer cannot say where its keyboard focus is: a hung one
// may sit in its password field and take whatever it is sent once it wakes. Keys, typing
// and drops wait for it to answer again.
TEST(DISABLED_X11ControllerTypingChild, AnApplicationThatCannotAnswerTakesNoKeysTextOrDrops) {
    X11ControllerRig rig;
    ASSERT_TRUE(rig.open());
    FixtureApp &app = rig.app();
    ASSERT_TRUE(rig.focus(u("password")));
    const qsizetype logged = app.log().size();
    app.send(u("hang 3000"));
    ASSERT_TRUE(app.waitForEvent(u("hanging")));
    const std::vector<std::pair<const char *, std::function<WindowServerFrame()>>> inputs = {
        {"typing", [&] { return rig.text(u("hunter2")); }},
        {"a key", [&] { return rig.key(u("a"), {}); }},
        {"pasting", [&] { return rig.key(u("v"), {u("cmd")}); }},
    };
    for (const auto &[name, input] : inputs) {
        SCOPED_TRACE(name);
        const WindowServerFrame ack = input();
        EXPECT_FALSE(ack.ok.value_or(true)) << describe(ack);
        EXPECT_EQ(ack.method, u("forbidden_secure_field")) << describe(ack);
        EXPECT_EQ(ack.error, u("blocked_window_overlap"));
    }
    const WindowServerFrame dropped = drop(rig, u("報告.txt"), "report");
    EXPECT_EQ(dropped.error, u("blocked_window_overlap")) << dropped.fileState.value_or(QString()).toStdString();
    // Awake again, it got nothing.
    ASSERT_TRUE(app.waitForLog([](const QJsonObject &o) { return o.value(u("verb")) == u("hang"); }, 10s));
    settle(1s);
    EXPECT_TRUE(rig.form().text(u("password")).isEmpty());
    for (const QJsonObject &o : app.log().mid(logged))
        for (const char *input : {"text", "key", "paste"})
            EXPECT_FALSE(o.value(u("event")) == u(input) && o.value(u("widget")) == u("password"))
                << QJsonDocument(o).toJson().constData();
}

TEST(DISABLED_X11ControllerTypingChild, ADroppedFileIsPastedAsAUriListNamingIt) {
    X11ControllerRig rig;
    ASSERT_TRUE(rig.open());
    FixtureApp &app = rig.app();
    ASSERT_TRUE(rig.focus(u("pastebox")));
    const qsizetype before = app.events(u("paste")).size();
    const QByteArray bytes = "會議記錄\nminutes of the meeting\n";
    const WindowServerFrame f = drop(rig, u("會議記錄.txt"), bytes);
    ASSERT_EQ(f.fileState, u("delivered")) << f.error.value_or(QString()).toStdString();
    EXPECT_EQ(f.deliveryMethod, u("paste"));
    const auto delivered = rig.controller().fileReceiver().completedTransfer(u("drop-1"), rig.window());
    ASSERT_TRUE(delivered);
    QFile file(delivered->fileURL);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);

    const auto paste = nextPaste(app, before);
    ASSERT_TRUE(paste);
    EXPECT_TRUE(paste->value(u("formats")).toArray().contains(u("text/uri-list")));
    EXPECT_EQ(paste->value(u("uris")).toArray(), QJsonArray{QUrl::fromLocalFile(delivered->fileURL).toString()});
}

// An owner that never answers (another program than the session's) keeps its contents:
// typing is refused, and so is a drop, which must not say the file is on the clipboard.
TEST(DISABLED_X11ControllerTypingChild, AnOwnerThatNeverAnswersRefusesTypingAndDrops) {
    X11ControllerRig rig;
    ASSERT_TRUE(rig.open());
    FixtureApp &app = rig.app();
    FixtureApp owner(rig.clientEnvironment(), rig.home().path(u("owner.jsonl")),
                     {u("--mode"), u("picture"), u("--title"), u("owner"), u("--size"), u("200x120"), u("--at"),
                      u("900,600")});
    ASSERT_TRUE(owner.waitReady(20s));
    ASSERT_TRUE(owner.command(u("copy 使用者的字")));
    ASSERT_TRUE(waitUntil([] { return xclipRead(u("UTF8_STRING")) == u("使用者的字").toUtf8(); }, 10s));
    ASSERT_TRUE(rig.focus(u("pastebox")));
    const qsizetype before = app.events(u("paste")).size();
    owner.send(u("hang 5000"));
    ASSERT_TRUE(owner.waitForEvent(u("hanging")));

    const WindowServerFrame typed = rig.text(u("typed"));
    // Its ⌘V would paste the owner's contents: it is not posted.
    EXPECT_FALSE(typed.ok.value_or(true)) << describe(typed);
    EXPECT_EQ(typed.method, u("cgevent_paste"));
    EXPECT_EQ(typed.error, u("event_create_failed"));
    const WindowServerFrame dropped = drop(rig, u("報告.txt"), "report");
    EXPECT_EQ(dropped.fileState, u("error")) << dropped.deliveryMethod.value_or(QString()).toStdString();
    EXPECT_EQ(dropped.error, u("clipboard_unavailable"));
    EXPECT_FALSE(dropped.deliveryMethod);
    EXPECT_FALSE(rig.controller().lastDropPasteboardChangeCount);

    // Awake again, the owner still has the user's text, and nothing was pasted.
    EXPECT_TRUE(waitUntil([] { return xclipRead(u("UTF8_STRING")) == u("使用者的字").toUtf8(); }, 15s));
    settle();
    EXPECT_EQ(app.events(u("paste")).size(), before);
}

// ---- run from the test process -------------------------------------------------------------

TEST(X11ControllerTyping, TextByPasteArrivesExactlyAndTheClipboardComesBack) {
    runOnDesktop("X11ControllerTypingChild", "TextByPasteArrivesExactlyAndTheClipboardComesBack");
}
TEST(X11ControllerTyping, AClipboardMarkedSecretIsNotBroughtBack) {
    runOnDesktop("X11ControllerTypingChild", "AClipboardMarkedSecretIsNotBroughtBack");
}
TEST(X11ControllerTyping, ADroppedFileIsPastedAsAUriListNamingIt) {
    runOnDesktop("X11ControllerTypingChild", "ADroppedFileIsPastedAsAUriListNamingIt");
}
TEST(X11ControllerTyping, AnOwnerThatNeverAnswersRefusesTypingAndDrops) {
    runOnDesktop("X11ControllerTypingChild", "AnOwnerThatNeverAnswersRefusesTypingAndDrops");
}

class X11ControllerTypingToolkits : public ::testing::TestWithParam<Toolkit> {};

TEST_P(X11ControllerTypingToolkits, ThePasswordEntryRefusesTypingAndPastingThePlainOneTakesIt) {
    runOnDesktop("X11ControllerTypingChild", "ThePasswordEntryRefusesTypingAndPastingThePlainOneTakesIt", GetParam());
}

TEST_P(X11ControllerTypingToolkits, AnApplicationThatCannotAnswerTakesNoKeysTextOrDrops) {
    runOnDesktop("X11ControllerTypingChild", "AnApplicationThatCannotAnswerTakesNoKeysTextOrDrops", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Both, X11ControllerTypingToolkits, ::testing::Values(Toolkit::qt, Toolkit::gtk), toolkitName);
