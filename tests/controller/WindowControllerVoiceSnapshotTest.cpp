// The window's picture for a vision planner: the streamed JPEG at once, the short waits
// for a first frame, the one still capture after them, and nothing whenever the session,
// the permission or the window's privacy says no.

#include "ControllerRig.h"

using namespace kd;
using namespace kd::test;
using namespace std::chrono_literals;

namespace {

class VoiceSnapshotTest : public ControllerRig {
protected:
    void SetUp() override {
        ControllerRig::SetUp();
        addOrdinaryDesktop();
        ASSERT_EQ(open(3001).type, QStringLiteral("opened"));
        frames.clear();
        asked = clock.requested().size();
    }
    // One streamed frame, handled to its end.
    void streamFrame(QColor colour) {
        QImage image(QSize(640, 480), QImage::Format_ARGB32);
        image.fill(colour);
        const auto before = framesOf("frame").size();
        desktop.simCapture().deliverSample(3001, image);
        ASSERT_TRUE(eventually([&] { return framesOf("frame").size() > before; }));
    }
    std::vector<std::chrono::milliseconds> sleepsAsked() const {
        return {clock.requested().begin() + long(asked), clock.requested().end()};
    }
    std::optional<QByteArray> snapshot(std::chrono::milliseconds tick = 0ms) {
        return run(controller->obtainVoiceSnapshot(3001, stop.get_token()), tick);
    }
    std::stop_source stop;
    size_t asked = 0;
};

}  // namespace

TEST_F(VoiceSnapshotTest, TheLastStreamedJPEGComesAtOnce) {
    streamFrame(Qt::red);
    const auto jpeg = snapshot();
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(*jpeg, controller->latestCapturedJPEG());
    EXPECT_TRUE(sleepsAsked().empty());
    EXPECT_EQ(desktop.simCapture().stillsTaken(), 0);
}

TEST_F(VoiceSnapshotTest, WithoutAStreamNothingComesAtOnceWithoutThePermission) {
    run(controller->stopStreamOnly());
    world.screenRecording = false;
    EXPECT_FALSE(snapshot());
    // Replaced permission probes mean a test without a picture, also with the permission.
    world.screenRecording = true;
    controller->permissionsOverride = [] { return WindowPermissions{true, true}; };
    EXPECT_FALSE(snapshot());
    EXPECT_TRUE(sleepsAsked().empty());
    EXPECT_EQ(desktop.simCapture().stillsTaken(), 0);
}

TEST_F(VoiceSnapshotTest, AFrameArrivingDuringTheSecondWaitIsTakenAfterIt) {
    auto task = controller->obtainVoiceSnapshot(3001, stop.get_token());
    clock.advance(50ms);
    streamFrame(Qt::blue);
    clock.advance(50ms);
    const auto jpeg = run(std::move(task));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(*jpeg, controller->latestCapturedJPEG());
    EXPECT_EQ(sleepsAsked(), (std::vector<std::chrono::milliseconds>{50ms, 50ms}));
    EXPECT_EQ(desktop.simCapture().stillsTaken(), 0);
}

TEST_F(VoiceSnapshotTest, AfterFiveWaitsExactlyOneStillIsTakenAtTheStreamsSize) {
    const auto jpeg = snapshot(50ms);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(sleepsAsked(), std::vector<std::chrono::milliseconds>(5, 50ms));
    EXPECT_EQ(desktop.simCapture().stillsTaken(), 1);
    const QImage decoded = QImage::fromData(*jpeg, "JPEG");
    const auto config = WindowController::streamConfiguration(1000, 700, 30, controller->captureQuality, 2);
    EXPECT_EQ(decoded.size(), QSize(config.width, config.height));
    EXPECT_LE(jpeg->size(), 420'000);
    EXPECT_TRUE(frames.empty()) << "a snapshot sends nothing";

    // Without the permission by then, no still; also with a stream running.
    world.screenRecording = false;
    EXPECT_FALSE(snapshot(50ms));
    EXPECT_EQ(desktop.simCapture().stillsTaken(), 1);
}

TEST_F(VoiceSnapshotTest, ASessionEndedDuringAWaitGivesNothingAndNoCapture) {
    auto task = controller->obtainVoiceSnapshot(3001, stop.get_token());
    clock.advance(50ms);
    controller->restoreAll(QStringLiteral("close"));
    clock.advance(50ms);
    EXPECT_FALSE(run(std::move(task), 50ms));
    EXPECT_EQ(sleepsAsked().size(), 2u);
    EXPECT_EQ(desktop.simCapture().stillsTaken(), 0);
}

TEST_F(VoiceSnapshotTest, ACancelledCommandGetsNothing) {
    auto task = controller->obtainVoiceSnapshot(3001, stop.get_token());
    stop.request_stop();
    EXPECT_FALSE(run(std::move(task), 50ms));
    EXPECT_EQ(desktop.simCapture().stillsTaken(), 0);
    EXPECT_TRUE(frames.empty());
}

TEST_F(VoiceSnapshotTest, AWindowThatTurnedProtectedIsNotCaptured) {
    auto task = controller->obtainVoiceSnapshot(3001, stop.get_token());
    clock.advance(200ms);
    controller->hiddenApps = {QStringLiteral("Text")};
    EXPECT_FALSE(run(std::move(task), 50ms));
    EXPECT_EQ(desktop.simCapture().stillsTaken(), 0);
    EXPECT_EQ(framesOf("error").size(), 1u) << "the session ends as for any protected window";
    EXPECT_FALSE(controller->stateMachine.activeWindowId);
}

TEST_F(VoiceSnapshotTest, AWindowTheCaptureServiceDoesNotListGivesNothing) {
    desktop.simCapture().contentFailure = CaptureError{QStringLiteral("d"), 1, QStringLiteral("no")};
    EXPECT_FALSE(snapshot(50ms));
    desktop.simCapture().contentFailure.reset();
    desktop.simCapture().stillFailure = CaptureError{QStringLiteral("d"), 1, QStringLiteral("no")};
    EXPECT_FALSE(snapshot(50ms));
    EXPECT_TRUE(frames.empty());
}

TEST_F(VoiceSnapshotTest, AGivenProviderIsAllThatIsAsked) {
    streamFrame(Qt::red);
    controller->voiceSnapshotProvider = [](quint32 windowId) -> QCoro::Task<std::optional<QByteArray>> {
        co_return QByteArray::number(windowId);
    };
    EXPECT_EQ(snapshot(), QByteArray("3001"));
}
