// The capture stream's frames: numbering, duplicates and the input echo, the latest-image
// slot under a slow encoder and while frames are held back, the session re-checked after
// encoding, stream errors, the protected-window switch, and the first still frame.

#include "ControllerRig.h"

#include "controller/CapturedImageSlot.h"

#include <QRandomGenerator>

#include <atomic>
#include <thread>

using namespace kd;
using namespace kd::test;
using namespace std::chrono_literals;

namespace {

class StreamTest : public ControllerRig {
protected:
    void SetUp() override {
        ControllerRig::SetUp();
        addOrdinaryDesktop();
        ASSERT_EQ(open(3001).type, QStringLiteral("opened"));
        frames.clear();
    }
    void TearDown() override {
        for (const auto &gate : gates) *gate = true;
        ControllerRig::TearDown();
    }
    static QImage image(QColor colour, QSize size = QSize(640, 480)) {
        QImage i(size, QImage::Format_ARGB32);
        i.fill(colour);
        return i;
    }
    // One sample of the session's stream, handled to its end.
    void sample(const QImage &i, quint32 window = 3001) {
        desktop.simCapture().deliverSample(window, i);
        settle();
    }
    // Waits until every image taken from the slot has been encoded and judged.
    void settle() {
        ASSERT_TRUE(eventually([&] { return !controller->activeSink || !controller->activeSink->hasPending(); }));
        std::atomic<bool> ran{false};
        controller->captureQueue().post([&] { ran = true; });
        ASSERT_TRUE(eventually([&] { return ran.load(); }));
        spin(5);
    }
    // Holds the capture queue until the returned gate opens.
    std::shared_ptr<std::atomic<bool>> holdEncoder() {
        auto open = std::make_shared<std::atomic<bool>>(false);
        gates.push_back(open);
        controller->captureQueue().post([open] {
            while (!open->load()) std::this_thread::sleep_for(1ms);
        });
        return open;
    }
    std::vector<std::shared_ptr<std::atomic<bool>>> gates;
    static QColor colourOf(const WindowServerFrame &f) {
        const QImage decoded = QImage::fromData(QByteArray::fromBase64(f.data->toLatin1()), "JPEG");
        return decoded.pixelColor(decoded.width() / 2, decoded.height() / 2);
    }
    static bool near(QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 &&
               std::abs(a.blue() - b.blue()) < 12;
    }
};

}  // namespace

TEST_F(StreamTest, FramesAreNumberedAndDuplicatesDroppedUnlessAnEchoWaits) {
    sample(image(Qt::red));
    sample(image(Qt::red));
    controller->pendingEchoSentAtMs = 99;  // a time alone lets no duplicate through
    sample(image(Qt::red));
    controller->pendingEchoInputSeq = 5;
    sample(image(Qt::red));
    sample(image(Qt::red));
    sample(image(Qt::blue, QSize(800, 600)));

    const auto sent = framesOf("frame");
    ASSERT_EQ(sent.size(), 3u);
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].seq, qint64(i + 1));
        EXPECT_EQ(sent[i].windowId, 3001u);
        EXPECT_EQ(sent[i].mime, QStringLiteral("image/jpeg"));
        EXPECT_EQ(sent[i].bytes, QByteArray::fromBase64(sent[i].data->toLatin1()).size());
        EXPECT_EQ(sent[i].sentAtMs, clock.wallMs());
    }
    EXPECT_FALSE(sent[0].echoInputSeq);
    EXPECT_EQ(sent[1].echoInputSeq, 5);
    EXPECT_EQ(sent[1].echoSentAtMs, 99);
    EXPECT_FALSE(sent[2].echoInputSeq);
    EXPECT_FALSE(sent[2].echoSentAtMs);
    EXPECT_EQ(sent[2].width, 800);
    EXPECT_EQ(sent[2].height, 600);
    EXPECT_TRUE(near(colourOf(sent[2]), Qt::blue));
    EXPECT_EQ(controller->latestCapturedJPEG(), QByteArray::fromBase64(sent[2].data->toLatin1()));

    // Another session starts again at 1, also on the same window.
    ASSERT_EQ(open(3001).type, QStringLiteral("opened"));
    sample(image(Qt::blue, QSize(800, 600)));
    ASSERT_EQ(framesOf("frame").size(), 4u);
    EXPECT_EQ(framesOf("frame").back().seq, 1);
}

// A stream's image starts the quality ladder where the image before it settled (a busy
// window: its smaller copy) and still gets the whole ladder's JPEG; a new session starts
// the ladder afresh.
TEST_F(StreamTest, EachImageStartsTheLadderWhereTheStreamsLastOneSettled) {
    auto busy = [](quint32 seed) {
        QImage i(1920, 1440, QImage::Format_ARGB32);
        QRandomGenerator rng(seed);
        for (int y = 0; y < i.height(); ++y)
            rng.fillRange(reinterpret_cast<quint32 *>(i.scanLine(y)), qsizetype(i.width()));
        return i;
    };
    const QImage first = busy(1), second = busy(2);
    sample(first);
    ASSERT_EQ(framesOf("frame").size(), 1u);
    EXPECT_EQ(controller->streamLadder.step, 4);
    sample(second);
    const auto sent = framesOf("frame");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(QByteArray::fromBase64(sent[1].data->toLatin1()),
              WindowFrameEncoder::encodeJPEG(second, controller->captureQuality, WindowFrameEncoder::kStreamFrameMaxBytes));
    EXPECT_EQ(controller->streamLadder.step, 4);

    ASSERT_EQ(open(3001).type, QStringLiteral("opened"));
    EXPECT_EQ(controller->streamLadder, JpegLadderHint());
}

TEST_F(StreamTest, AnEchoArrivingWhileAnUnchangedImageIsJudgedStillGetsItsFrame) {
    sample(image(Qt::red));
    auto gate = holdEncoder();
    desktop.simCapture().deliverSample(3001, image(Qt::red));
    ASSERT_TRUE(eventually([&] { return !controller->activeSink->hasPending(); }));
    controller->pendingEchoInputSeq = 8;  // an input lands while the image is fingerprinted
    *gate = true;
    settle();
    settle();
    const auto sent = framesOf("frame");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].echoInputSeq, 8);
}

TEST_F(StreamTest, AWindowHiddenWhileAnEchoFrameIsEncodedAgainIsNotSent) {
    sample(image(Qt::red));
    frames.clear();
    int checks = 0;  // privacy checks, each reading the live title
    controller->liveWindowTitleProvider = [&](qint32, quint32) -> std::optional<QString> {
        ++checks;
        return std::nullopt;
    };
    auto first = holdEncoder();
    desktop.simCapture().deliverSample(3001, image(Qt::red));
    ASSERT_TRUE(eventually([&] { return !controller->activeSink->hasPending(); }));
    controller->pendingEchoInputSeq = 8;  // the unchanged image must go out after all
    auto second = holdEncoder();
    *first = true;
    // Judged unchanged, checked, and sent back to be encoded, behind the second hold.
    ASSERT_TRUE(eventually([&] { return checks == 2; }));
    controller->hiddenApps = {QStringLiteral("Text")};
    *second = true;
    settle();
    EXPECT_EQ(frameTypes(), (std::vector<QString>{QStringLiteral("error"), QStringLiteral("state")}));
}

TEST_F(StreamTest, ASlowEncoderLeavesOnePendingImageNotThirty) {
    auto gate = holdEncoder();
    desktop.simCapture().deliverSample(3001, image(QColor(0, 0, 0)));
    // The first image is taken and waits for the encoder; thirty more arrive meanwhile.
    ASSERT_TRUE(eventually([&] { return !controller->activeSink->hasPending(); }));
    for (int i = 1; i <= 30; ++i) desktop.simCapture().deliverSample(3001, image(QColor(8 * i, 255 - 8 * i, 100)));
    spin(20);
    EXPECT_TRUE(controller->activeSink->hasPending());
    EXPECT_EQ(controller->activeSink->replaced(), 29);
    EXPECT_TRUE(framesOf("frame").empty());

    *gate = true;
    ASSERT_TRUE(eventually([&] { return framesOf("frame").size() == 2; }));
    settle();
    const auto sent = framesOf("frame");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(near(colourOf(sent[1]), QColor(240, 15, 100)));
}

// While the bridge holds frames back, samples only replace the slot's image; when the hold
// ends, the latest one goes out, once.
TEST_F(StreamTest, HeldFramesLeaveTheLatestImageInItsSlot) {
    sample(image(Qt::black));
    ASSERT_EQ(framesOf("frame").size(), 1u);
    controller->holdStreamFrames(true);
    for (int i = 1; i <= 10; ++i) desktop.simCapture().deliverSample(3001, image(QColor(20 * i, 255 - 20 * i, 100)));
    spin(20);
    EXPECT_EQ(framesOf("frame").size(), 1u);
    EXPECT_TRUE(controller->activeSink->hasPending());
    EXPECT_EQ(controller->activeSink->replaced(), 9);

    controller->holdStreamFrames(false);
    ASSERT_TRUE(eventually([&] { return framesOf("frame").size() == 2; }));
    settle();
    const auto sent = framesOf("frame");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(near(colourOf(sent[1]), QColor(200, 55, 100)));
    // Taken as before.
    sample(image(Qt::white));
    EXPECT_EQ(framesOf("frame").size(), 3u);
}

TEST_F(StreamTest, ImagesEncodedForASessionThatEndedMeanwhileAreDropped) {
    auto gate = holdEncoder();
    desktop.simCapture().deliverSample(3001, image(Qt::green));
    ASSERT_TRUE(eventually([&] { return !controller->activeSink->hasPending(); }));
    controller->restoreAll(QStringLiteral("close"));
    *gate = true;
    settle();
    EXPECT_EQ(frameTypes(), std::vector<QString>{QStringLiteral("restored")});
    EXPECT_FALSE(controller->latestCapturedJPEG());
    EXPECT_EQ(controller->frameSeq, 0);
}

TEST_F(StreamTest, UnusableSamplesAndOtherWindowsAreIgnored) {
    desktop.simCapture().deliverSample(3001, QImage());
    EXPECT_FALSE(controller->activeSink->hasPending());
    // An image of a window that is not the session's.
    run(controller->emitCapturedFrame(image(Qt::red), 3002));
    settle();
    EXPECT_TRUE(framesOf("frame").empty());
}

TEST_F(StreamTest, AStreamThatFailsEndsTheSession) {
    desktop.simCapture().failStreams(3001, CaptureError{QStringLiteral("SCStreamErrorDomain"), -3821,
                                                        QStringLiteral("The display went away")});
    ASSERT_TRUE(eventually([&] { return !framesOf("restored").empty(); }));
    ASSERT_EQ(framesOf("restored").size(), 1u);
    EXPECT_EQ(framesOf("restored")[0].reason, QStringLiteral("stream_error"));
    EXPECT_FALSE(controller->stateMachine.activeWindowId);
}

TEST_F(StreamTest, AnEndedSessionsStreamFailingLateLeavesTheNextSessionAlone) {
    // The old stream's stop takes its time; the phone opens another window meanwhile.
    desktop.simCapture().hold({sim::SimCaptureCall::stopStream});
    controller->restoreAll(QStringLiteral("close"));
    spin(5);
    ASSERT_EQ(open(3002).type, QStringLiteral("opened"));
    ASSERT_EQ(desktop.simCapture().runningStreams(3001).size(), 1u);
    frames.clear();
    desktop.simCapture().failStreams(3001, CaptureError{QStringLiteral("SCStreamErrorDomain"), -3821,
                                                        QStringLiteral("The display went away")});
    ASSERT_TRUE(eventually([&] { return desktop.simCapture().runningStreams(3001).empty(); }));
    spin(10);
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(controller->stateMachine.activeWindowId, 3002u);
    EXPECT_TRUE(controller->activeStream);
}

TEST_F(StreamTest, AWindowTurningProtectedNeverSendsItsFrame) {
    addApp(310, QStringLiteral("System Settings"), QStringLiteral("com.apple.systempreferences"));
    addWindow(3100, 310, QStringLiteral("Wi-Fi"), QRectF(50, 50, 900, 700));
    world.activateNow(310);
    ASSERT_EQ(open(3100).type, QStringLiteral("opened"));
    frames.clear();
    world.setWindowTitle(3100, QStringLiteral("Touch ID & Password"));
    sample(image(Qt::red), 3100);
    EXPECT_EQ(frameTypes(), (std::vector<QString>{QStringLiteral("error"), QStringLiteral("state")}));
    EXPECT_EQ(frames[1].error, QStringLiteral("blocked_window"));
    spin();
    sample(image(Qt::blue), 3100);
    EXPECT_EQ(frames.size(), 2u);
}

// --- the first still frame ----------------------------------------------------------------

TEST_F(StreamTest, SnapshotUsesTheRunningStreamsConfiguration) {
    EXPECT_TRUE(run(controller->emitInitialSnapshotIfNeeded(3001)));
    const auto sent = framesOf("frame");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].seq, 1);
    EXPECT_EQ(sent[0].width, 1920);
    EXPECT_EQ(sent[0].height, 1344);
    // Once a frame went out, there is nothing more to do.
    EXPECT_FALSE(run(controller->emitInitialSnapshotIfNeeded(3001)));
    EXPECT_FALSE(run(controller->emitInitialSnapshotIfNeeded(3002)));
    EXPECT_EQ(desktop.simCapture().stillsTaken(), 1);
}

TEST_F(StreamTest, SnapshotWithoutAStreamIsSizedLikeOne) {
    desktop.simCapture().startFailure = CaptureError{QStringLiteral("d"), 1, QStringLiteral("no")};
    ASSERT_EQ(open(3003, 30, 0.5).type, QStringLiteral("error"));
    frames.clear();
    EXPECT_TRUE(run(controller->emitInitialSnapshotIfNeeded(3003)));
    const auto config = WindowController::streamConfiguration(640, 480, 30, 0.5, 2);
    ASSERT_EQ(framesOf("frame").size(), 1u);
    EXPECT_EQ(framesOf("frame")[0].width, config.width);
    EXPECT_EQ(framesOf("frame")[0].height, config.height);
}

TEST_F(StreamTest, SnapshotTriesTwiceThenSaysItIsUnavailable) {
    desktop.simCapture().stillFailure = CaptureError{QStringLiteral("d"), 1, QStringLiteral("no")};
    const auto before = clock.requested().size();
    EXPECT_FALSE(run(controller->emitInitialSnapshotIfNeeded(3001), 10ms));
    ASSERT_EQ(frames.size(), 1u);
    WindowServerFrame want;
    want.type = QStringLiteral("error");
    want.code = QStringLiteral("snapshot_unavailable");
    want.message = QStringLiteral("暫時無法擷取這個視窗，請試著在 Mac 上點一下它");
    want.windowId = 3001;
    EXPECT_EQ(frames[0], want);
    const std::vector<std::chrono::milliseconds> asked(clock.requested().begin() + long(before), clock.requested().end());
    EXPECT_EQ(std::count(asked.begin(), asked.end(), 180ms), 1);

    // With no pause the second try follows at once; a window that is gone gives no still.
    frames.clear();
    controller->initialSnapshotRetryDelayNs = 0;
    desktop.simCapture().stillFailure.reset();
    controller->stopStreamOnly();
    world.removeWindow(3001);
    const auto again = clock.requested().size();
    EXPECT_FALSE(run(controller->emitInitialSnapshotIfNeeded(3001)));
    EXPECT_EQ(clock.requested().size(), again);
    EXPECT_EQ(frameTypes(), std::vector<QString>{QStringLiteral("error")});
}

TEST_F(StreamTest, SnapshotStaysQuietWhenAStreamFrameCameFirst) {
    desktop.simCapture().hold({sim::SimCaptureCall::still});
    auto snapshot = controller->emitInitialSnapshotIfNeeded(3001);
    ASSERT_TRUE(eventually([&] { return desktop.simCapture().heldCalls() == 1; }));
    sample(image(Qt::red));
    ASSERT_EQ(framesOf("frame").size(), 1u);
    desktop.simCapture().releaseHeld();
    EXPECT_FALSE(run(std::move(snapshot)));
    EXPECT_EQ(frames.size(), 1u);
}

TEST_F(StreamTest, SnapshotOfAWindowThatTurnedProtectedSendsOnlyTheSwitch) {
    controller->liveWindowTitleProvider = [](qint32, quint32) -> std::optional<QString> {
        return QStringLiteral("1Password");
    };
    controller->activeWindowMeta->bundleId = QStringLiteral("com.1password.1password");
    EXPECT_FALSE(run(controller->emitInitialSnapshotIfNeeded(3001)));
    EXPECT_EQ(frameTypes(), (std::vector<QString>{QStringLiteral("error"), QStringLiteral("state")}));
    EXPECT_EQ(desktop.simCapture().stillsTaken(), 0);
}
