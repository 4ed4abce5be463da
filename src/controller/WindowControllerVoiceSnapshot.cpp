// The window's picture for a vision planner. A live session has streamed one already, so
// that costs nothing; a stream that has not delivered yet gets a short wait; only then is
// one still taken.
#include "controller/WindowController.h"

#include "base/Clock.h"
#include "controller/WindowFrameEncoder.h"
#include "platform/Desktop.h"

namespace kd {

namespace {

constexpr std::chrono::milliseconds kFrameWaitStep(50);
constexpr int kFrameWaits = 5;

std::optional<QByteArray> nonEmpty(std::optional<QByteArray> jpeg) {
    if (jpeg && jpeg->isEmpty()) return std::nullopt;
    return jpeg;
}

}  // namespace

QCoro::Task<std::optional<QByteArray>> WindowController::obtainVoiceSnapshot(quint32 windowId, std::stop_token stop) {
    if (voiceSnapshotProvider) co_return co_await voiceSnapshotProvider(windowId);
    if (auto jpeg = nonEmpty(latestCapturedJPEG())) co_return jpeg;
    if (!activeStream) {
        // Nothing will be streamed, and a still needs the permission.
        if (permissionsOverride) co_return std::nullopt;
        if (!desk().permissions().screenRecording()) co_return std::nullopt;
    }

    QPointer<WindowController> self(this);
    Clock &clock = clock_;  // outlives the controller
    for (int i = 0; i < kFrameWaits; ++i) {
        if (!voiceSessionHolds(windowId, stop)) co_return std::nullopt;
        // A wait cut short is no error: the check above ends the operation next time round.
        co_await clock.sleep(kFrameWaitStep, stop);
        if (!self) co_return std::nullopt;
        if (auto jpeg = nonEmpty(latestCapturedJPEG())) co_return jpeg;
    }
    if (!voiceSessionHolds(windowId, stop)) co_return std::nullopt;
    if (!desk().permissions().screenRecording()) co_return std::nullopt;
    co_return co_await captureSingleWindowSnapshot(windowId);
}

QCoro::Task<std::optional<QByteArray>> WindowController::captureSingleWindowSnapshot(quint32 windowId) {
    if (!enforceActiveWindowPrivacy()) co_return std::nullopt;
    QPointer<WindowController> self(this);
    std::optional<QImage> image = co_await captureListedWindowStill(windowId);
    if (!self || !image) co_return std::nullopt;
    const double quality = captureQuality;
    // Encoded where the stream's frames are, off the main thread.
    std::optional<QByteArray> jpeg = co_await captureQueue_->run<std::optional<QByteArray>>(
        [image = std::move(*image), quality]() -> std::optional<QByteArray> {
            return WindowFrameEncoder::encodeJPEG(image, quality, WindowFrameEncoder::kStreamFrameMaxBytes);
        });
    co_return jpeg;
}

}  // namespace kd
