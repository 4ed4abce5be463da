// The bridge's receive loop against a service socket in the test process: what throws
// during a socket's life ends that socket only; messages are measured in UTF-8 bytes
// however they are fragmented; and a service that floods the socket while a message is
// being handled is held back by the socket instead of piling up in the hub.

#include "BridgeRig.h"

#include <QElapsedTimer>

#include <stdexcept>
#include <vector>

using namespace kd;
using namespace kd::test;
using namespace std::chrono_literals;

namespace {

class WindowBridgeLoop : public BridgeRig {
protected:
    void SetUp() override {
        BridgeRig::SetUp();
        recordRestored();
    }
    // The socket is down and the loop sleeps its 3 s pause.
    bool pausing() {
        return waitUntil([&] { return !bridge->connected() && clock.sleepers() == 1; });
    }
    // Holds a list on its capture, then floods the socket with `count` pings of `pad` bytes
    // each until every one has arrived, or none has for 300 ms while the service still has
    // bytes it cannot send. `arrived` counts the messages the hub's socket took.
    void floodBehindAHeldList(int count = kFlood, int pad = 50'000) {
        QWebSocket *ws = nullptr;
        for (QWebSocket *w : bridge->findChildren<QWebSocket *>())
            if (w->state() == QAbstractSocket::ConnectedState) ws = w;
        ASSERT_NE(ws, nullptr);
        QObject::connect(ws, &QWebSocket::textMessageReceived, ws, [this] { ++arrived; });
        desktop->simCapture().hold({sim::SimCaptureCall::shareableContent});
        client(frame("list"));
        ASSERT_TRUE(waitUntil([&] { return desktop->simCapture().heldCalls() == 1; }));
        const QString padding(pad, QLatin1Char('p'));
        for (int seq = 1; seq <= count; ++seq)
            service.send({{QStringLiteral("t"), QStringLiteral("client")},
                          {QStringLiteral("sessionId"), QStringLiteral("s1")},
                          {QStringLiteral("frame"), QJsonObject{{QStringLiteral("type"), QStringLiteral("ping")},
                                                                {QStringLiteral("seq"), seq}}},
                          {QStringLiteral("pad"), padding}});
        int seen = arrived;
        QElapsedTimer quiet;
        quiet.start();
        ASSERT_TRUE(waitUntil([&] {
            if (arrived != seen) {
                seen = arrived;
                quiet.restart();
            }
            return arrived >= count + 1 || (quiet.elapsed() > 300 && service.hub()->bytesToWrite() > 0);
        }, 60s));
    }
    static constexpr int kFlood = 800;
    int arrived = 0;
};

}  // namespace

// A probe that throws once the socket is open (as a controller facet may) ends that
// socket like any other failure, and the next one opens after the pause.
TEST_F(WindowBridgeLoop, AnExceptionEndsItsSocketAndTheLoopGoesOn) {
    bool failOnce = true;
    bridge->controller().permissionsOverride = [&] {
        if (failOnce && bridge->connected()) {
            failOnce = false;
            throw std::runtime_error("the probe failed");
        }
        return WindowPermissions{true, true};
    };
    bridge->start();
    ASSERT_TRUE(pausing());
    EXPECT_EQ(restored, std::vector<QString>{QStringLiteral("bridge_disconnected")});
    EXPECT_TRUE(bridge->looping());

    clock.advance(3s);
    ASSERT_TRUE(service.waitEnvelopes(1));
    EXPECT_EQ(service.kinds(), QStringList{QStringLiteral("meta")});
    EXPECT_TRUE(bridge->connected());
}

// The limit is 1,000,000 bytes of UTF-8 however the text comes: 333,333 three-byte
// characters pass, 900,000 of them in 65,535-byte frames end the socket.
TEST_F(WindowBridgeLoop, TheLimitCountsBytesOfFragmentedText) {
    connectBridge();
    service.hub()->setOutgoingFrameSize(65535);
    service.sendText(QString(333'333, QChar(0x8A9E)));
    settings(true);
    ASSERT_TRUE(service.waitEnvelopes(1));
    EXPECT_EQ(service.kinds(), QStringList{QStringLiteral("meta")});
    EXPECT_TRUE(bridge->connected());
    EXPECT_TRUE(restored.empty());

    service.sendText(QString(900'000, QChar(0x8A9E)));
    ASSERT_TRUE(pausing());
    EXPECT_EQ(restored, std::vector<QString>{QStringLiteral("bridge_disconnected")});
}

// While a list waits for its capture, a flood of 800 pings of 50 kB each is held back by
// the socket: only a handful reach the hub until the inbox drains. Then every ping is
// answered, in order, after the list.
TEST_F(WindowBridgeLoop, AFloodWaitsInTheSocketWhileAMessageIsHandled) {
    connectBridge();
    enable();
    ASSERT_NO_FATAL_FAILURE(floodBehindAHeldList());
    EXPECT_LT(arrived, 2 * WindowBridgeInbox::pauseCount);
    EXPECT_TRUE(service.envelopes().isEmpty());

    desktop->simCapture().releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return service.envelopes().size() >= kFlood + 2; }, 120s)) << service.envelopes().size();
    ASSERT_EQ(service.kinds().mid(0, 2), (QStringList{QStringLiteral("meta"), QStringLiteral("windows")}));
    for (int i = 0; i < kFlood; ++i) {
        ASSERT_EQ(service.frame(i + 2).value(QStringLiteral("type")).toString(), QStringLiteral("pong")) << i;
        ASSERT_EQ(service.frame(i + 2).value(QStringLiteral("seq")).toInt(), i + 1);
    }
    EXPECT_TRUE(bridge->connected());
}

// The service going away while the socket's reads are held back is noticed once the
// messages already taken are handled, whether the socket still holds unread bytes or has
// taken everything (its end then came while its signals were held): the socket ends and
// the next one opens after the pause.
TEST_F(WindowBridgeLoop, AnEndWhileReadsArePausedIsNoticed) {
    struct Case {
        const char *why;
        int count;
        int pad;
    };
    const Case cases[] = {
        {"bytes left unread", kFlood, 50'000},
        {"nothing left to read", int(WindowBridgeInbox::pauseCount), 10},
    };
    connectBridge();
    enable();
    int sockets = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        restored.clear();
        arrived = 0;
        ASSERT_NO_FATAL_FAILURE(floodBehindAHeldList(c.count, c.pad));
        ASSERT_GE(arrived, WindowBridgeInbox::pauseCount);
        service.hub()->abort();
        desktop->simCapture().releaseHeld();
        ASSERT_TRUE(waitUntil([&] { return !bridge->connected() && clock.sleepers() == 1; }, 60s));
        EXPECT_EQ(restored, std::vector<QString>{QStringLiteral("bridge_disconnected")});

        clock.advance(3s);
        ASSERT_TRUE(service.waitConnections(++sockets));
        ASSERT_TRUE(service.waitEnvelopes(1));
        EXPECT_EQ(service.kinds(), QStringList{QStringLiteral("meta")});
        service.clear();
        enable();
    }
}
