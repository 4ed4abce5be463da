// What the bridge answers to each service message and phone frame, on the demo's simulated
// desktop with the real controller: window control off, the settings, phones coming and
// going, the routes of the frame table, one message at a time, and the messages that get
// no answer at all.

#include "BridgeRig.h"

#include "controller/VoicePipeline.h"

#include <QJsonDocument>

#include <stdexcept>

using namespace kd;
using namespace kd::test;
using namespace std::chrono_literals;

namespace {

const QString kEditorTitle = QStringLiteral("會議記錄.txt");
constexpr int kEditor = 2001;

class WindowBridgeDispatch : public BridgeRig {
protected:
    // The kinds sent so far, without the stream's own frames, whose timing is the capture's.
    QStringList kindsWithoutStream() const {
        QStringList out = service.kinds();
        out.removeAll(QStringLiteral("frame"));
        return out;
    }
    QJsonObject lastFrameOf(const QString &type) const {
        const QList<QJsonObject> all = service.envelopes();
        for (qsizetype i = all.size() - 1; i >= 0; --i) {
            const QJsonObject f = all[i].value(QStringLiteral("frame")).toObject();
            if (f.value(QStringLiteral("type")) == type) return f;
        }
        return {};
    }
    QJsonObject lastEnvelopeOf(const QString &type) const {
        const QList<QJsonObject> all = service.envelopes();
        for (qsizetype i = all.size() - 1; i >= 0; --i)
            if (all[i].value(QStringLiteral("frame")).toObject().value(QStringLiteral("type")) == type) return all[i];
        return {};
    }
    QJsonObject lastAnswerOf(const QString &type) const {
        for (qsizetype i = answers.size() - 1; i >= 0; --i)
            if (answers[i].value(QStringLiteral("type")) == type) return answers[i];
        return {};
    }
    // Opens the editor's window for session "s1" and takes everything it sent.
    void openEditor() {
        client(frame("open", {{QStringLiteral("windowId"), kEditor}}));
        ASSERT_TRUE(waitTicking([&] { return service.kinds().contains(QStringLiteral("opened")); }));
        ASSERT_EQ(bridge->controller().stateMachine.activeWindowId, std::optional<quint32>(kEditor));
        beforePong();
    }
};

}  // namespace

// Until the first "settings", and after one that switches it off, every phone frame gets
// one "state" frame with `enabled` false and nothing else, whatever its type; nothing is
// opened or carried out, and the permissions are not probed.
TEST_F(WindowBridgeDispatch, OffAnswersEveryFrameWithOneStateFrame) {
    connectBridge();
    desktop->world().screenRecording = false;
    const QList<QJsonObject> frames = {
        frame("ping", {{QStringLiteral("seq"), 1}}),
        frame("list"),
        frame("open", {{QStringLiteral("windowId"), kEditor}}),
        frame("open"),
        frame("close"),
        frame("tap", {{QStringLiteral("windowId"), kEditor}, {QStringLiteral("inputSeq"), 4}}),
        frame("move"),
        frame("fileChunk"),
        frame("voiceCommand", {{QStringLiteral("text"), QStringLiteral("按儲存")}}),
        frame("voiceCancel"),
        frame("noSuchThing"),
    };
    for (bool afterSettings : {false, true}) {
        SCOPED_TRACE(afterSettings ? "switched off" : "before any settings");
        if (afterSettings) {
            settings(false);
            ASSERT_TRUE(service.waitEnvelopes(3));
            service.clear();
        }
        for (const QJsonObject &f : frames) client(f);
        // A "meta" closes the run: whatever the frames caused has arrived before it.
        settings(false);
        ASSERT_TRUE(waitUntil([&] { return service.kinds().contains(QStringLiteral("meta")); }));
        const QList<QJsonObject> all = service.envelopes();
        ASSERT_GE(all.size(), frames.size());
        for (qsizetype i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(frames[i].value(QStringLiteral("type")).toString().toStdString());
            EXPECT_EQ(all[i].value(QStringLiteral("sessionId")).toString(), QStringLiteral("s1"));
            const QJsonObject state = all[i].value(QStringLiteral("frame")).toObject();
            EXPECT_EQ(state.value(QStringLiteral("type")).toString(), QStringLiteral("state"));
            EXPECT_EQ(state.value(QStringLiteral("enabled")), QJsonValue(false));
            EXPECT_EQ(state.value(QStringLiteral("bridgeConnected")), QJsonValue(true));
        }
        // Then the switch-off's own frames: "restored", "state" and the "meta".
        EXPECT_EQ(service.kinds().mid(frames.size()),
                  (QStringList{QStringLiteral("restored"), QStringLiteral("state"), QStringLiteral("meta")}));
        EXPECT_EQ(bridge->controller().stateMachine.activeWindowId, std::nullopt);
        service.clear();
    }
    // The frames did not probe; the "meta" of a "settings" does.
    EXPECT_FALSE(bridge->screenRecording());
}

// Switching window control off while a phone watches a window: "restored" "disabled",
// then "state" (off) to the session that was active, then "meta"; the phone's facts are
// cleared. A second such "settings" does the same again, now without a session.
TEST_F(WindowBridgeDispatch, SwitchingOffEndsTheSessionThenStateThenMeta) {
    connectBridge();
    enable();
    phoneConnected(QStringLiteral("s1"), QStringLiteral("Pixel"));
    openEditor();
    ASSERT_EQ(bridge->activePhoneName(), std::optional<QString>(QStringLiteral("Pixel")));
    ASSERT_EQ(bridge->activeAppName(), std::optional<QString>(QStringLiteral("TextEdit")));
    int enabledChanges = 0;
    QObject counter;
    QObject::connect(bridge.get(), &WindowBridge::enabledChanged, &counter, [&] { ++enabledChanges; });

    for (const char *round : {"with a session", "again"}) {
        SCOPED_TRACE(round);
        service.clear();
        settings(std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return service.kinds().contains(QStringLiteral("meta")); }));
        EXPECT_EQ(kindsWithoutStream(),
                  (QStringList{QStringLiteral("restored"), QStringLiteral("state"), QStringLiteral("meta")}));
        EXPECT_EQ(lastFrameOf(QStringLiteral("restored")).value(QStringLiteral("reason")).toString(),
                  QStringLiteral("disabled"));
        const QJsonObject state = lastEnvelopeOf(QStringLiteral("state"));
        EXPECT_EQ(state.value(QStringLiteral("frame")).toObject().value(QStringLiteral("enabled")), QJsonValue(false));
        EXPECT_FALSE(state.value(QStringLiteral("frame")).toObject().contains(QStringLiteral("activeWindowId")));
        if (QLatin1String(round) == QLatin1String("again")) {
            EXPECT_FALSE(state.contains(QStringLiteral("sessionId")));
        } else {
            EXPECT_EQ(state.value(QStringLiteral("sessionId")).toString(), QStringLiteral("s1"));
        }
        EXPECT_FALSE(bridge->enabled());
        EXPECT_EQ(bridge->activePhoneName(), std::nullopt);
        EXPECT_EQ(bridge->activeAppName(), std::nullopt);
        EXPECT_FALSE(bridge->pausedByMac());
    }
    EXPECT_EQ(enabledChanges, 1);
}

// "settings" that hide the watched app end the session as a protected-window switch
// ("error" "blocked_window", then "state"), before the "meta"; the hidden apps reach the
// controller's checks.
TEST_F(WindowBridgeDispatch, HidingTheWatchedAppEndsItsSessionBeforeTheMeta) {
    connectBridge();
    enable();
    phoneConnected(QStringLiteral("s1"));
    openEditor();
    service.clear();
    settings(true, QJsonArray{QStringLiteral("com.apple.TextEdit")});
    ASSERT_TRUE(waitUntil([&] { return service.kinds().contains(QStringLiteral("meta")); }));
    EXPECT_EQ(kindsWithoutStream(), (QStringList{QStringLiteral("error"), QStringLiteral("state"), QStringLiteral("meta")}));
    EXPECT_EQ(lastFrameOf(QStringLiteral("error")).value(QStringLiteral("code")).toString(), QStringLiteral("blocked_window"));
    EXPECT_EQ(bridge->controller().hiddenApps, QStringList{QStringLiteral("com.apple.TextEdit")});
    EXPECT_EQ(bridge->controller().stateMachine.activeWindowId, std::nullopt);
    EXPECT_TRUE(bridge->enabled());
}

// Phones coming and going: the session they name, the default name, the "state" that
// greets a phone (to its own session, without one when it named none), a goodbye that
// only the phone in session (or any, when none is) can give, and the pause a phone's
// coming ends on both sides.
TEST_F(WindowBridgeDispatch, PhoneSessionsMatchTheirIds) {
    connectBridge();
    enable();

    // The Mac's user had taken over; a phone coming ends the pause.
    bridge->controller().stateMachine.pausedByMac = true;
    bridge->controller().onPausedByMacChanged(true);
    phoneConnected(QStringLiteral("s1"));
    ASSERT_TRUE(service.waitEnvelopes(1));
    EXPECT_EQ(service.kinds(), QStringList{QStringLiteral("state")});
    EXPECT_EQ(service.envelopes()[0].value(QStringLiteral("sessionId")).toString(), QStringLiteral("s1"));
    EXPECT_EQ(service.frame(0).value(QStringLiteral("enabled")), QJsonValue(true));
    EXPECT_EQ(service.frame(0).value(QStringLiteral("pausedByMac")), QJsonValue(false));
    EXPECT_EQ(bridge->activePhoneName(), std::optional<QString>(QStringLiteral("iPhone")));
    EXPECT_FALSE(bridge->pausedByMac());
    EXPECT_FALSE(bridge->controller().stateMachine.pausedByMac);
    service.clear();

    struct Goodbye {
        const char *why;
        std::optional<QString> sessionId;
        std::optional<QString> reason;
        bool ends;
    };
    const Goodbye whileS1[] = {
        {"another session", QStringLiteral("s2"), std::nullopt, false},
        {"no session named", std::nullopt, std::nullopt, false},
        {"the session, with the service's reason", QStringLiteral("s1"), QStringLiteral("relay_lost"), true},
    };
    for (const Goodbye &g : whileS1) {
        SCOPED_TRACE(g.why);
        phoneDisconnected(g.sessionId, g.reason);
        const QStringList kinds = beforePong();
        if (g.ends) {
            ASSERT_EQ(kinds, QStringList{QStringLiteral("restored")});
            EXPECT_EQ(bridge->activePhoneName(), std::nullopt);
        } else {
            EXPECT_TRUE(kinds.isEmpty()) << kinds.join(',').toStdString();
            EXPECT_EQ(bridge->activePhoneName(), std::optional<QString>(QStringLiteral("iPhone")));
        }
    }

    // With no session active, any goodbye ends the (absent) session.
    for (const std::optional<QString> &sid : {std::optional<QString>(QStringLiteral("s9")), std::optional<QString>()}) {
        service.clear();
        phoneDisconnected(sid);
        ASSERT_TRUE(service.waitEnvelopes(1));
        EXPECT_EQ(service.kinds(), QStringList{QStringLiteral("restored")});
        EXPECT_EQ(service.frame(0).value(QStringLiteral("reason")).toString(), QStringLiteral("phone_disconnected"));
    }

    // A phone without a session id clears the one in force: its "state" carries none.
    service.clear();
    phoneConnected(QStringLiteral("s1"), QStringLiteral("Pixel"));
    ASSERT_TRUE(service.waitEnvelopes(1));
    service.clear();
    phoneConnected(std::nullopt, QStringLiteral("Tablet"));
    ASSERT_TRUE(service.waitEnvelopes(1));
    EXPECT_FALSE(service.envelopes()[0].contains(QStringLiteral("sessionId")));
    EXPECT_EQ(bridge->activePhoneName(), std::optional<QString>(QStringLiteral("Tablet")));
    service.clear();
    client(frame("ping"), std::nullopt);
    ASSERT_TRUE(service.waitEnvelopes(1));
    EXPECT_FALSE(service.envelopes()[0].contains(QStringLiteral("sessionId")));
}

// A frame without a session id goes to the session in force, and its reply with it; a
// frame with one adopts it.
TEST_F(WindowBridgeDispatch, RepliesGoToTheFramesSession) {
    connectBridge();
    enable();
    phoneConnected(QStringLiteral("s1"));
    ASSERT_TRUE(service.waitEnvelopes(1));
    service.clear();
    client(frame("ping", {{QStringLiteral("seq"), 7}}), std::nullopt);
    client(frame("ping", {{QStringLiteral("seq"), 8}}), QStringLiteral("s2"));
    client(frame("ping", {{QStringLiteral("seq"), 9}}), std::nullopt);
    ASSERT_TRUE(service.waitEnvelopes(3));
    QStringList sessions;
    for (const QJsonObject &e : service.envelopes()) sessions.append(e.value(QStringLiteral("sessionId")).toString());
    EXPECT_EQ(sessions, (QStringList{QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("s2")}));
}

// "ping" echoes what it was given and stamps the clock's time; without `seq` and
// `sentAtMs` the "pong" has only its type and `hubAtMs`.
TEST_F(WindowBridgeDispatch, PingIsEchoedWithTheHubsTime) {
    connectBridge();
    enable();
    client(frame("ping", {{QStringLiteral("seq"), 41}, {QStringLiteral("sentAtMs"), 1'700'000'000'123LL}}));
    client(frame("ping"));
    ASSERT_TRUE(service.waitEnvelopes(2));
    const QJsonObject echoed = service.frame(0);
    EXPECT_EQ(echoed.keys(), (QStringList{QStringLiteral("hubAtMs"), QStringLiteral("sentAtMs"), QStringLiteral("seq"),
                                          QStringLiteral("type")}));
    EXPECT_EQ(echoed.value(QStringLiteral("type")).toString(), QStringLiteral("pong"));
    EXPECT_EQ(echoed.value(QStringLiteral("seq")).toInteger(), 41);
    EXPECT_EQ(echoed.value(QStringLiteral("sentAtMs")).toInteger(), 1'700'000'000'123LL);
    EXPECT_EQ(echoed.value(QStringLiteral("hubAtMs")).toInteger(), clock.wallMs());
    const QJsonObject bare = service.frame(1);
    EXPECT_EQ(bare.keys(), (QStringList{QStringLiteral("hubAtMs"), QStringLiteral("type")}));
    EXPECT_EQ(bare.value(QStringLiteral("hubAtMs")).toInteger(), clock.wallMs());
}

// "list": a "meta" with the number of rows, then "windows" with the rows and the clock's
// time and nothing else; a permission change since the last look sends a "state" first.
TEST_F(WindowBridgeDispatch, ListSendsTheCountThenTheRows) {
    connectBridge();
    enable();
    for (bool permissionChanged : {false, true}) {
        SCOPED_TRACE(permissionChanged ? "after a permission change" : "without a change");
        if (permissionChanged) desktop->world().accessibility = false;
        service.clear();
        client(frame("list", {{QStringLiteral("thumbWidth"), 200}}));
        ASSERT_TRUE(waitUntil([&] { return service.kinds().contains(QStringLiteral("windows")); }));
        const QStringList want = permissionChanged
                                     ? QStringList{QStringLiteral("state"), QStringLiteral("meta"), QStringLiteral("windows")}
                                     : QStringList{QStringLiteral("meta"), QStringLiteral("windows")};
        ASSERT_EQ(service.kinds(), want);
        const QJsonObject meta = service.envelopes()[want.size() - 2];
        const QJsonObject windows = service.frame(want.size() - 1);
        EXPECT_EQ(windows.keys(), (QStringList{QStringLiteral("atMs"), QStringLiteral("type"), QStringLiteral("windows")}));
        EXPECT_EQ(windows.value(QStringLiteral("atMs")).toInteger(), clock.wallMs());
        const QJsonArray rows = windows.value(QStringLiteral("windows")).toArray();
        EXPECT_GE(rows.size(), 3);
        EXPECT_EQ(meta.value(QStringLiteral("windowCount")).toInt(), rows.size());
        EXPECT_EQ(meta.value(QStringLiteral("accessibility")), QJsonValue(!permissionChanged));
        QStringList titles;
        for (const QJsonValue &r : rows) titles.append(r.toObject().value(QStringLiteral("title")).toString());
        EXPECT_TRUE(titles.contains(kEditorTitle)) << titles.join('|').toStdString();
    }
}

// "open": without a window (absent or null) nothing at all is answered; with one, the
// controller's "opened", then its first "frame" through the stream's path. A window that
// is not there gets the controller's "error".
TEST_F(WindowBridgeDispatch, OpenAnswersWithTheControllersFrame) {
    connectBridge();
    enable();
    client(frame("open"));
    client(frame("open", {{QStringLiteral("windowId"), QJsonValue::Null}, {QStringLiteral("maxFps"), 5}}));
    EXPECT_TRUE(beforePong().isEmpty());

    client(frame("open", {{QStringLiteral("windowId"), kEditor}, {QStringLiteral("quality"), 0.5}}));
    ASSERT_TRUE(waitTicking([&] { return service.kinds().contains(QStringLiteral("frame")); }))
        << service.kinds().join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(service.kinds().first(), QStringLiteral("opened"));
    EXPECT_EQ(service.frame(0).value(QStringLiteral("windowId")).toInt(), kEditor);
    EXPECT_EQ(lastFrameOf(QStringLiteral("frame")).value(QStringLiteral("seq")).toInt(), 1);
    beforePong();

    client(frame("open", {{QStringLiteral("windowId"), 999'999}}));
    const QStringList kinds = beforePong();
    ASSERT_EQ(kinds.size(), 1);
    EXPECT_EQ(kinds[0], QStringLiteral("error"));
}

// A session that ends while it opens (the panel's disconnect, the desktop's user) gets no
// answer of its own: the phone hears only the ending's frame, never a later "opened".
TEST_F(WindowBridgeDispatch, AnOpenWhoseSessionEndsMeanwhileIsNotAnswered) {
    connectBridge();
    enable();
    const struct {
        const char *why;
        bool user;
        const char *heard;
    } cases[] = {{"the disconnect button", false, "restored"}, {"the user types", true, "state"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        desktop->simCapture().hold({sim::SimCaptureCall::startStream});
        client(frame("open", {{QStringLiteral("windowId"), kEditor}}));
        ASSERT_TRUE(waitTicking([&] { return desktop->simCapture().heldCalls() == 1; }));
        if (c.user) {
            desktop->world().userKey(0, QStringLiteral("a"));
            desktop->simInputMonitor().deliverPending();
        } else {
            bridge->controller().restoreAll(QStringLiteral("disconnected_by_mac"));
        }
        desktop->simCapture().releaseHeld();
        EXPECT_EQ(beforePong(), QStringList{QLatin1String(c.heard)});
        EXPECT_EQ(bridge->controller().stateMachine.activeWindowId, std::nullopt);
        EXPECT_FALSE(bridge->controller().activeStream);
    }
}

// "close" and "restore" end the session through the controller, every time, with their
// type as the reason; only its "restored" goes back.
TEST_F(WindowBridgeDispatch, CloseAndRestoreEndTheSessionEachTime) {
    connectBridge();
    enable();
    openEditor();
    for (const char *type : {"close", "close", "restore"}) {
        SCOPED_TRACE(type);
        client(frame(type));
        ASSERT_EQ(beforePong(), QStringList{QStringLiteral("restored")});
    }
    EXPECT_EQ(bridge->controller().stateMachine.activeWindowId, std::nullopt);
}

// Inputs are answered with the controller's "ack", a pointer "move" only when it failed;
// an unknown frame type gets "unknown_frame" and nothing more. (Inputs carried out on the
// session's window may change it, so its stream's frames can come between the answers.)
TEST_F(WindowBridgeDispatch, InputsAreAckedAndAMoveOnlyWhenItFailed) {
    connectBridge();
    enable();
    openEditor();
    // A window other than the session's is refused, so its move is told.
    for (const char *type : {"tap", "scroll", "longPress", "contextMenu", "text", "key", "move"}) {
        SCOPED_TRACE(type);
        client(frame(type, {{QStringLiteral("windowId"), 2002}, {QStringLiteral("inputSeq"), 5}}));
        ASSERT_EQ(beforePong(), QStringList{QStringLiteral("ack")});
    }
    client(frame("noSuchThing", {{QStringLiteral("windowId"), kEditor}}));
    ASSERT_TRUE(service.waitEnvelopes(1));
    EXPECT_EQ(service.frame(0), (QJsonObject{{QStringLiteral("type"), QStringLiteral("error")},
                                             {QStringLiteral("code"), QStringLiteral("unknown_frame")},
                                             {QStringLiteral("message"), QStringLiteral("不支援的操作")}}));
    service.clear();

    client(frame("tap", {{QStringLiteral("windowId"), kEditor}, {QStringLiteral("inputSeq"), 6}}));
    QStringList kinds = beforePong();
    kinds.removeAll(QStringLiteral("frame"));
    ASSERT_EQ(kinds, QStringList{QStringLiteral("ack")});
    client(frame("move", {{QStringLiteral("windowId"), kEditor}, {QStringLiteral("x"), 0.4}}));
    kinds = beforePong();
    kinds.removeAll(QStringLiteral("frame"));
    EXPECT_TRUE(kinds.isEmpty()) << kinds.join(QLatin1Char(',')).toStdString();
}

// One message at a time: a list whose capture takes 300 ms holds back the ping behind
// it until the rows are sent; a voice command does not hold the channel.
TEST_F(WindowBridgeDispatch, ASlowListHoldsBackTheNextPingButAVoiceCommandDoesNot) {
    connectBridge();
    enable();
    desktop->simCapture().hold({sim::SimCaptureCall::shareableContent});
    // The capture is let go 300 ms later on the clock.
    [](Clock &c, sim::SimCapture &capture) -> QCoro::Task<> {
        co_await c.sleep(300ms);
        capture.releaseHeld();
    }(clock, desktop->simCapture());
    client(frame("list"));
    client(frame("ping", {{QStringLiteral("seq"), 1}}));
    ASSERT_TRUE(waitUntil([&] { return desktop->simCapture().heldCalls() == 1; }));
    clock.advance(299ms);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(service.envelopes().isEmpty());
    clock.advance(1ms);
    ASSERT_TRUE(service.waitEnvelopes(3));
    EXPECT_EQ(service.kinds(), (QStringList{QStringLiteral("meta"), QStringLiteral("windows"), QStringLiteral("pong")}));
    service.clear();

    // A command that goes on until it is cancelled: the pings behind it are answered
    // meanwhile, and "voiceCancel" ends it.
    struct HeldVoice final : VoicePipeline {
        explicit HeldVoice(Clock &c) : clock(c) {}
        QCoro::Task<void> runVoicePipeline(QString, quint32, qint32, QRectF, std::stop_token stop) override {
            running = true;
            co_await clock.sleep(std::chrono::hours(1), stop);
            running = false;
            stopped = stop.stop_requested();
        }
        Clock &clock;
        bool running = false;
        bool stopped = false;
    };
    auto held = std::make_shared<HeldVoice>(clock);
    bridge->controller().voicePipeline = held;
    openEditor();
    client(frame("voiceCommand", {{QStringLiteral("windowId"), kEditor}, {QStringLiteral("text"), QStringLiteral("按儲存")}}));
    client(frame("ping", {{QStringLiteral("seq"), 2}}));
    ASSERT_TRUE(waitUntil([&] { return service.kinds().contains(QStringLiteral("pong")); }));
    QStringList before = service.kinds();
    before.removeAll(QStringLiteral("voiceStatus"));
    EXPECT_EQ(before.first(), QStringLiteral("pong"));
    beforePong();
    EXPECT_TRUE(held->running);
    client(frame("voiceCancel"));
    EXPECT_TRUE(beforePong().isEmpty());
    EXPECT_FALSE(held->running);
    EXPECT_TRUE(held->stopped);
}

// The file frames reach the controller's handlers and their "fileStatus" goes back; a
// cancel with nothing to cancel gets none. The controller's pause is copied after the
// operations that may change it (inputs, and file frames other than a cancel), before
// their reply; "close" clears only the bridge's flag.
TEST_F(WindowBridgeDispatch, FileFramesAreRoutedAndThePauseIsCopiedWhereAsked) {
    connectBridge();
    enable();
    openEditor();
    const QString id = QStringLiteral("drop-1");
    const auto file = [&](const char *type, QJsonObject fields = {}) {
        fields.insert(QStringLiteral("windowId"), kEditor);
        return frame(type, fields);
    };
    const struct {
        QJsonObject frame;
        const char *fileState;  // nullptr: no answer
        const char *error;
    } drop[] = {
        {file("fileBegin", {{QStringLiteral("transferId"), id}, {QStringLiteral("fileName"), QStringLiteral("a.txt")},
                            {QStringLiteral("mime"), QStringLiteral("text/plain")}, {QStringLiteral("totalBytes"), 5},
                            {QStringLiteral("totalChunks"), 1}}),
         "receiving", nullptr},
        {file("fileChunk", {{QStringLiteral("transferId"), id}, {QStringLiteral("chunkIndex"), 0},
                            {QStringLiteral("data"), QStringLiteral("aGVsbG8=")}}),
         "receiving", nullptr},
        {file("fileCancel", {{QStringLiteral("transferId"), id}}), "cancelled", nullptr},
        {file("fileCancel"), nullptr, nullptr},
        {file("fileEnd", {{QStringLiteral("transferId"), id}}), "error", "no_active_transfer"},
        {file("fileOpenWith", {{QStringLiteral("transferId"), id}}), "error", "file_not_found"},
    };
    for (const auto &step : drop) {
        SCOPED_TRACE(QJsonDocument(step.frame).toJson(QJsonDocument::Compact).toStdString());
        client(step.frame);
        QStringList kinds = beforePong();
        kinds.removeAll(QStringLiteral("frame"));
        if (!step.fileState) {
            EXPECT_TRUE(kinds.isEmpty()) << kinds.join(QLatin1Char(',')).toStdString();
            continue;
        }
        ASSERT_EQ(kinds, QStringList{QStringLiteral("fileStatus")});
        const QJsonObject status = lastAnswerOf(QStringLiteral("fileStatus"));
        EXPECT_EQ(status.value(QStringLiteral("fileState")).toString(), QLatin1String(step.fileState));
        EXPECT_EQ(status.value(QStringLiteral("transferId")).toString(), id);
        EXPECT_EQ(status.value(QStringLiteral("error")).toString(), QLatin1String(step.error ? step.error : ""));
    }

    const struct {
        QJsonObject frame;
        bool copies;
    } pause[] = {
        {file("tap", {{QStringLiteral("inputSeq"), 1}}), true},
        {file("move"), true},
        {file("fileBegin", {{QStringLiteral("transferId"), id}}), true},
        {file("fileChunk", {{QStringLiteral("transferId"), id}}), true},
        {file("fileEnd", {{QStringLiteral("transferId"), id}}), true},
        {file("fileOpenWith", {{QStringLiteral("transferId"), id}}), true},
        {file("fileCancel", {{QStringLiteral("transferId"), id}}), false},
        {frame("voiceCancel"), false},
        {frame("list"), false},
    };
    for (const auto &step : pause) {
        SCOPED_TRACE(step.frame.value(QStringLiteral("type")).toString().toStdString());
        // The Mac's user has taken over; the bridge has not been told.
        bridge->controller().stateMachine.pausedByMac = true;
        client(frame("close"));
        beforePong();
        ASSERT_FALSE(bridge->pausedByMac());
        ASSERT_TRUE(bridge->controller().stateMachine.pausedByMac);
        client(step.frame);
        beforePong();
        EXPECT_EQ(bridge->pausedByMac(), step.copies);
        client(frame("close"));
        beforePong();
    }
}

// Messages that fail to read, kinds that are not the hub's, a "client" without a frame,
// and a message whose handling throws: no answer, no change, and the socket goes on.
TEST_F(WindowBridgeDispatch, UnreadableMessagesGetNoAnswerAndTheSocketStays) {
    connectBridge();
    enable();
    const QStringList texts = {
        QStringLiteral("{"),
        QStringLiteral("[]"),
        QStringLiteral("{\"enabled\":false}"),
        QStringLiteral("{\"t\":\"bogus\",\"enabled\":false}"),
        QStringLiteral("{\"t\":\"Settings\",\"enabled\":false}"),
        QStringLiteral("{\"t\":\"settings\",\"enabled\":\"no\"}"),
        QStringLiteral("{\"t\":\"settings\",\"hiddenApps\":[1]}"),
        QStringLiteral("{\"t\":null}"),
        QStringLiteral("{\"t\":\"client\",\"sessionId\":\"s1\"}"),
        QStringLiteral("{\"t\":\"client\",\"frame\":{\"windowId\":2001}}"),
        QStringLiteral("{\"t\":\"client\",\"frame\":{\"type\":\"tap\",\"clicks\":1.5}}"),
        QStringLiteral("{\"t\":\"client\",\"frame\":{\"type\":\"open\",\"windowId\":-1}}"),
        QStringLiteral("{\"t\":\"client\",\"frame\":{\"type\":\"open\",\"windowId\":4294967296}}"),
        QStringLiteral("{\"t\":\"client\",\"sessionId\":7,\"frame\":{\"type\":\"ping\"}}"),
        QStringLiteral("{\"t\":\"phone_connected\",\"deviceName\":[\"x\"]}"),
    };
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        service.sendText(text);
        EXPECT_TRUE(beforePong().isEmpty());
        EXPECT_TRUE(bridge->enabled());
        EXPECT_EQ(bridge->activePhoneName(), std::nullopt);
    }
    service.sendBinary(QByteArray("\xff\x00{", 3));
    EXPECT_TRUE(beforePong().isEmpty());

    // Unknown keys are ignored, in the envelope and in the frame.
    service.sendText(QStringLiteral("{\"t\":\"client\",\"sessionId\":\"s1\",\"extra\":1,"
                                    "\"frame\":{\"type\":\"ping\",\"seq\":3,\"extra\":[]}}"));
    ASSERT_TRUE(service.waitEnvelopes(1));
    EXPECT_EQ(service.frame(0).value(QStringLiteral("seq")).toInt(), 3);
    service.clear();

    bool failOnce = true;
    bridge->controller().permissionsOverride = [&] {
        if (std::exchange(failOnce, false)) throw std::runtime_error("the probe failed");
        return WindowPermissions{true, true};
    };
    client(frame("list"));
    EXPECT_TRUE(beforePong().isEmpty());
    EXPECT_TRUE(bridge->connected());
    EXPECT_EQ(service.connections(), 1);
}
