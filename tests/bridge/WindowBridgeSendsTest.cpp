// What waits to be sent to a service that reads slowly or not at all: the stream's frames
// are held back past 8 MiB and its latest image goes out once the backlog has drained; a
// socket past 64 MiB, or with nothing written for 30 s on the clock, is cut as stalled and
// the next one opens after the pause; a slow reader still gets every answer and the latest
// frame. Lists of 1 MiB each fill the backlog quickly.

#include "BridgeRig.h"

#include "controller/CapturedImageSlot.h"

#include <QElapsedTimer>
#include <QImage>

#include <algorithm>

using namespace kd;
using namespace kd::test;
using namespace std::chrono_literals;

namespace {

constexpr int kEditor = 2001;
constexpr qint64 kListBytes = 1024 * 1024;

QCoro::Task<std::vector<MacWindowInfo>> cannedRows(std::vector<MacWindowInfo> rows) { co_return rows; }

QImage filled(QColor colour) {
    QImage image(320, 240, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

QColor colourOf(const QJsonObject &frame) {
    const QImage decoded =
        QImage::fromData(QByteArray::fromBase64(frame.value(QStringLiteral("data")).toString().toLatin1()), "JPEG");
    return decoded.pixelColor(decoded.width() / 2, decoded.height() / 2);
}

bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 && std::abs(a.blue() - b.blue()) < 12;
}

class WindowBridgeSends : public BridgeRig {
protected:
    void SetUp() override {
        BridgeRig::SetUp();
        recordRestored();
        QObject::connect(bridge.get(), &WindowBridge::sent, &context, [this](const QString &text) {
            largestBacklog = std::max(largestBacklog, bridge->sendBacklog());
            if (text.contains(QLatin1String("\"type\":\"frame\""))) ++framesSent;
        });
    }
    void openEditor() {
        client(frame("open", {{QStringLiteral("windowId"), kEditor}}));
        ASSERT_TRUE(waitTicking([&] { return service.kinds().contains(QStringLiteral("frame")); }));
        beforePong();
    }
    // From now on a list is answered with one row of 1 MiB (opening a window still looks
    // in the desktop's own list before).
    void bigLists() {
        MacWindowInfo row;
        row.id = 4242;
        row.appName = QStringLiteral("Big");
        row.title = QStringLiteral("Big");
        row.thumbnail = QString(kListBytes, QLatin1Char('A'));
        bridge->controller().listWindowsOverride = [row] { return cannedRows({row}); };
    }
    void lists(int n) {
        bigLists();
        for (int i = 0; i < n; ++i) client(frame("list"));
    }
    // Runs the event loop until the hub's backlog has not changed for 300 ms: what the
    // kernel takes of a service that reads nothing has been taken.
    bool backlogSettles() {
        qint64 seen = -1;
        QElapsedTimer still;
        still.start();
        return waitUntil([&] {
            if (bridge->sendBacklog() != seen) {
                seen = bridge->sendBacklog();
                still.restart();
            }
            return seen > 0 && still.elapsed() > 300;
        }, 60s);
    }
    int windowsAnswers() const { return int(service.kinds().count(QStringLiteral("windows"))); }
    QJsonObject lastFrame() const {
        const QList<QJsonObject> all = service.envelopes();
        for (qsizetype i = all.size() - 1; i >= 0; --i) {
            const QJsonObject f = all[i].value(QStringLiteral("frame")).toObject();
            if (f.value(QStringLiteral("type")) == QStringLiteral("frame")) return f;
        }
        return {};
    }

    QObject context;
    qint64 largestBacklog = 0;
    int framesSent = 0;
};

}  // namespace

// The service stops reading while the phone keeps asking: the backlog never passes 64 MiB
// by more than one answer; there the socket is cut, the session ends with it, and the next
// socket opens after the 3 s pause.
TEST_F(WindowBridgeSends, AServiceThatStopsReadingIsCutPast64MiB) {
    connectBridge();
    enable();
    ASSERT_TRUE(service.stopReading());
    lists(100);
    ASSERT_TRUE(waitUntil([&] { return bridge->stalls() == 1 && !bridge->connected(); }, 60s))
        << bridge->sendBacklog() / (1024 * 1024) << " MiB waiting";
    EXPECT_LE(largestBacklog, WindowBridge::stallBytes + 2 * kListBytes);
    EXPECT_GT(largestBacklog, WindowBridge::stallBytes);
    EXPECT_EQ(restored, std::vector<QString>{QStringLiteral("bridge_disconnected")});
    EXPECT_EQ(bridge->sendBacklog(), 0);

    ASSERT_TRUE(waitUntil([&] { return clock.sleepers() == 1; }));
    clock.advance(3s);
    ASSERT_TRUE(service.waitConnections(2));
    EXPECT_TRUE(bridge->connected());
    // The new socket starts afresh: nothing held, and it answers.
    EXPECT_FALSE(bridge->controller().streamFramesHeld());
    ASSERT_TRUE(service.waitEnvelopes(1));
    service.clear();
    enable();
    client(frame("list"));
    EXPECT_TRUE(waitUntil([&] { return windowsAnswers() == 1; }));
}

// Less than 64 MiB waits, but nothing of it is written: 30 s on the clock later the socket
// is cut. Before that it stays. The service pings meanwhile, and the socket's own pongs,
// which go into the same buffer, write nothing of what waits.
TEST_F(WindowBridgeSends, NothingWrittenFor30SecondsCutsTheSocket) {
    connectBridge();
    enable();
    ASSERT_TRUE(service.stopReading());
    lists(20);
    ASSERT_TRUE(backlogSettles());
    ASSERT_LT(bridge->sendBacklog(), WindowBridge::stallBytes);
    const auto secondsPass = [&](int n) {
        for (int i = 0; i < n; ++i) {
            if (int(clock.monotonicMs() / 1000) % 5 == 0) service.hub()->ping();
            for (int j = 0; j < 5; ++j) QCoreApplication::processEvents();
            clock.advance(1s);
            QCoreApplication::processEvents();
        }
    };
    const qint64 backlog = bridge->sendBacklog();
    secondsPass(28);
    EXPECT_TRUE(bridge->connected());
    EXPECT_EQ(bridge->stalls(), 0);
    EXPECT_GT(bridge->sendBacklog(), backlog);  // the pongs
    secondsPass(4);
    ASSERT_TRUE(waitUntil([&] { return !bridge->connected(); }));
    EXPECT_EQ(bridge->stalls(), 1);
    EXPECT_EQ(restored, std::vector<QString>{QStringLiteral("bridge_disconnected")});
}

// The exit while answers wait in the bridge's queue: they still go to the socket, the
// exit's "restored" behind them, and a service that reads again gets them all.
TEST_F(WindowBridgeSends, TheExitSendsWhatWaits) {
    connectBridge();
    enable();
    ASSERT_TRUE(service.stopReading());
    lists(6);
    ASSERT_TRUE(backlogSettles());
    // More than the socket's own buffer takes: some of it waits in the bridge's queue.
    ASSERT_GT(bridge->sendBacklog(), 2 * kListBytes + 64 * 1024);
    bridge->shutdown();
    service.readAsUsual();
    ASSERT_TRUE(waitUntil([&] { return service.kinds().contains(QStringLiteral("restored")); }))
        << windowsAnswers() << " lists answered";
    EXPECT_EQ(windowsAnswers(), 6);
    EXPECT_EQ(service.kinds().last(), QStringLiteral("restored"));
    EXPECT_EQ(service.envelopes().last().value(QStringLiteral("frame")).toObject().value(QStringLiteral("reason")),
              QStringLiteral("app_shutdown"));
}

// Past 8 MiB waiting, the stream sends no new frame; its images replace one another in
// the slot. Once the service reads again and the backlog drains, the latest image goes out,
// after every answer.
TEST_F(WindowBridgeSends, FramesWaitPast8MiBAndTheLatestGoesOutOnceDrained) {
    connectBridge();
    enable();
    openEditor();
    ASSERT_TRUE(service.stopReading());
    lists(20);
    ASSERT_TRUE(waitUntil([&] { return bridge->controller().streamFramesHeld(); }, 60s));
    ASSERT_TRUE(backlogSettles());
    ASSERT_GT(bridge->sendBacklog(), WindowBridge::framePauseBytes);
    const int framesBefore = framesSent;
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, QColor(200, 120, 40)};
    for (const QColor &c : colours) desktop->simCapture().deliverSample(kEditor, filled(c));
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(framesSent, framesBefore);
    EXPECT_TRUE(bridge->controller().activeSink->hasPending());

    service.readAsUsual();
    ASSERT_TRUE(waitUntil([&] { return windowsAnswers() == 20 && near(colourOf(lastFrame()), colours[3]); }, 60s))
        << windowsAnswers();
    EXPECT_EQ(framesSent, framesBefore + 1);
    EXPECT_FALSE(bridge->controller().streamFramesHeld());
    EXPECT_EQ(bridge->stalls(), 0);
    EXPECT_TRUE(bridge->connected());
}

// A service that reads at most 2 MiB every 100 ms while 40 MiB of answers and a stream of
// changing images go out, and the clock runs on: every answer arrives once and in order
// (a ping behind each list: what waits in the bridge's queue never overtakes what the
// socket holds, nor the other way round), the socket is never cut, and the last frame
// shows the last image.
TEST_F(WindowBridgeSends, ASlowReaderGetsEveryAnswerAndTheLatestFrame) {
    connectBridge();
    enable();
    openEditor();
    ASSERT_TRUE(service.readSlowly(2 * kListBytes, 100ms));
    QColor last;
    bigLists();
    for (int i = 0; i < 40; ++i) {
        client(frame("list"));
        client(frame("ping", {{QStringLiteral("seq"), i}}));
        if (i % 4 == 3) {
            last = QColor(6 * i, 255 - 6 * i, 90);
            desktop->simCapture().deliverSample(kEditor, filled(last));
        }
        QCoreApplication::processEvents();
    }
    bool held = false;
    QElapsedTimer tick;
    tick.start();
    ASSERT_TRUE(waitUntil([&] {
        held = held || bridge->controller().streamFramesHeld();
        if (tick.elapsed() > 100) {
            clock.advance(1s);
            tick.restart();
        }
        return windowsAnswers() == 40 && service.kinds().count(QStringLiteral("pong")) == 40 &&
               bridge->sendBacklog() == 0 && near(colourOf(lastFrame()), last);
    }, 90s)) << windowsAnswers();
    QStringList answers;
    QStringList expected;
    for (qsizetype i = 0; i < service.envelopes().size(); ++i) {
        const QJsonObject f = service.frame(i);
        if (f.value(QStringLiteral("type")) == QStringLiteral("windows")) answers.append(QStringLiteral("windows"));
        if (f.value(QStringLiteral("type")) == QStringLiteral("pong"))
            answers.append(QStringLiteral("pong %1").arg(f.value(QStringLiteral("seq")).toInt()));
    }
    for (int i = 0; i < 40; ++i) expected << QStringLiteral("windows") << QStringLiteral("pong %1").arg(i);
    EXPECT_EQ(answers, expected);
    EXPECT_TRUE(held);
    EXPECT_EQ(bridge->stalls(), 0);
    EXPECT_TRUE(bridge->connected());
}
