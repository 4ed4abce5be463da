// The capture stream of the session window. Samples wait in the stream's latest-image
// slot; the main thread takes them one at a time, checks the session and the privacy
// rules, has the image fingerprinted and encoded on the capture queue, checks again, and
// sends each changed image as a "frame". While the bridge holds frames back, the slot is
// parked and keeps only the latest image.
#include "controller/WindowController.h"

#include "base/Clock.h"
#include "controller/CapturedImageSlot.h"
#include "controller/WindowFrameEncoder.h"
#include "platform/Desktop.h"

#include <QCoreApplication>
#include <QPointer>

namespace kd {

namespace {

const QString kErrorDomain = QStringLiteral("WindowController");

// Images the facet marks as unusable samples: not valid, or without pixels.
bool isUsableSample(const QImage &image) { return !image.isNull() && image.width() > 0 && image.height() > 0; }

}  // namespace

QCoro::Task<void> WindowController::startSCStream(quint32 windowId, int width, int height, int maxFps) {
    if (startStreamOverride) {
        co_await startStreamOverride(windowId, width, height, maxFps);
        co_return;
    }
    // The session can end while this waits (the user takes over, the disconnect button): a
    // capture for it then must not start, or not run on.
    QPointer<WindowController> self(this);
    const quint64 session = sessionGeneration_;
    std::vector<ShareableWindow> windows = co_await desk().capture().shareableWindows();
    if (!self || session != sessionGeneration_) co_return;
    const auto window =
        std::find_if(windows.begin(), windows.end(), [&](const ShareableWindow &w) { return w.windowId == windowId; });
    if (window == windows.end()) throw CaptureFailure({kErrorDomain, 404, QStringLiteral("window disappeared")});
    const auto owner = window->owningApplication;
    if (isBlocked(owner ? owner->bundleId : QString(), owner ? owner->applicationName : QString(),
                  window->title.value_or(QString())))
        throw CaptureFailure({kErrorDomain, 403, QStringLiteral("window_blocked")});

    const CaptureConfig config = streamConfiguration(width, height, maxFps, captureQuality, desk().capture().pixelsPerPoint());
    auto slot = std::make_shared<CapturedImageSlot>(windowId, session, this);
    std::shared_ptr<CaptureStream> stream = co_await desk().capture().startStream(windowId, config, makeSink(slot));
    if (!self || session != sessionGeneration_) {
        co_await stream->stop();
        co_return;
    }
    // Only a started stream is kept.
    activeStream = std::move(stream);
    activeSink = std::move(slot);
    activeContentFilter = windowId;
    activeStreamConfig = config;
}

CaptureSink WindowController::makeSink(const std::shared_ptr<CapturedImageSlot> &slot) {
    CaptureSink sink;
    // Both run on the capture thread and reach the controller only on the main thread,
    // through the slot, which forgets the controller once it is gone.
    sink.onImage = [slot](const QImage &image) {
        if (!isUsableSample(image)) return;
        if (!slot->offer(image)) return;  // the main thread is already taking images
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [slot] {
                if (WindowController *owner = slot->owner()) owner->detachedTasks.start(owner->pumpCapturedImages(slot));
            },
            Qt::QueuedConnection);
    };
    sink.onError = [slot](const CaptureError &) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [slot] {
                // A stream that outlives its session (its stop still under way) ends nothing
                // but its own session: never the one the phone opened since.
                WindowController *owner = slot->owner();
                if (owner && owner->sessionGeneration() == slot->session())
                    owner->restoreAll(QStringLiteral("stream_error"));
            },
            Qt::QueuedConnection);
    };
    return sink;
}

QCoro::Task<void> WindowController::pumpCapturedImages(std::shared_ptr<CapturedImageSlot> slot) {
    QPointer<WindowController> self(this);
    for (;;) {
        // The end of the hold takes images again (holdStreamFrames).
        if (streamFramesHeld_) {
            slot->park();
            co_return;
        }
        std::optional<QImage> image = slot->take();
        if (!image) co_return;
        co_await emitCapturedFrame(std::move(*image), slot->windowId());
        if (!self) co_return;
    }
}

void WindowController::holdStreamFrames(bool held) {
    if (held == streamFramesHeld_) return;
    streamFramesHeld_ = held;
    // Only the running stream's latest image goes on; a stopped one's is dropped with it.
    if (!held && activeSink && activeSink->unpark()) detachedTasks.start(pumpCapturedImages(activeSink));
}

QCoro::Task<void> WindowController::stopStreamOnly() {
    activeContentFilter.reset();
    activeStreamConfig.reset();
    if (!activeStream) co_return;
    std::shared_ptr<CaptureStream> stream = std::exchange(activeStream, nullptr);
    activeSink.reset();
    // The stream swallows its own stop errors.
    co_await stream->stop();
}

bool WindowController::sameSession(quint64 generation, quint32 windowId) const {
    return generation == sessionGeneration_ && stateMachine.activeWindowId == windowId;
}

QCoro::Task<void> WindowController::emitCapturedFrame(QImage image, quint32 windowId) {
    if (stateMachine.activeWindowId != windowId) co_return;
    if (!enforceActiveWindowPrivacy()) co_return;

    QPointer<WindowController> self(this);
    const quint64 session = sessionGeneration_;
    const double quality = captureQuality;
    // An unchanged image need not be encoded unless an input echo is waiting for a frame.
    std::optional<quint64> unchangedFrom;
    if (!pendingEchoInputSeq) unchangedFrom = lastFrameHash;
    auto encode = [this, image, quality](std::optional<quint64> unchanged) {
        return captureQueue_->run<EncodedStreamSample>([image, quality, unchanged, ladder = streamLadder] {
            return WindowFrameEncoder::encodeStreamSample(image, quality, WindowFrameEncoder::kStreamFrameMaxBytes,
                                                          unchanged, ladder);
        });
    };
    // Whatever happened on the main thread during an encode decides after it.
    auto mayStillSend = [&] { return self && sameSession(session, windowId) && enforceActiveWindowPrivacy(); };
    EncodedStreamSample sample = co_await encode(unchangedFrom);
    if (!mayStillSend()) co_return;
    if (sample.fingerprint == lastFrameHash && !pendingEchoInputSeq) co_return;  // a duplicate
    // Seen before encoding: an image that does not fit the cap still counts as seen.
    lastFrameHash = sample.fingerprint;
    if (sample.unchanged) {
        // An echo came in while the image was judged unchanged: it goes out after all.
        sample = co_await encode(std::nullopt);
        if (!mayStillSend()) co_return;
    }
    streamLadder = sample.ladder;
    if (!sample.base64) co_return;

    latestCapturedJPEGBase64_ = *sample.base64;
    ++frameSeq;
    const qint64 sentAtMs = clock_.wallMs();
    const auto echoSeq = std::exchange(pendingEchoInputSeq, std::nullopt);
    const auto echoSentAt = std::exchange(pendingEchoSentAtMs, std::nullopt);
    if (onServerFrame)
        onServerFrame(streamFrame(windowId, frameSeq, sentAtMs, echoSeq, echoSentAt, image.width(), image.height(),
                                  *sample.base64, sample.jpegBytes));
}

WindowServerFrame WindowController::streamFrame(quint32 windowId, qint64 seq, qint64 sentAtMs,
                                                std::optional<qint64> echoInputSeq,
                                                std::optional<qint64> echoSentAtMs, int imageWidth, int imageHeight,
                                                const QByteArray &base64, qint64 jpegBytes) {
    WindowServerFrame f;
    f.type = QStringLiteral("frame");
    f.windowId = windowId;
    f.seq = seq;
    f.sentAtMs = sentAtMs;
    f.echoInputSeq = echoInputSeq;
    f.echoSentAtMs = echoSentAtMs;
    f.mime = QStringLiteral("image/jpeg");
    // The captured size, before any reduction by the encoder.
    f.width = imageWidth;
    f.height = imageHeight;
    f.data = QString::fromLatin1(base64);
    f.bytes = jpegBytes;
    return f;
}

std::optional<QByteArray> WindowController::latestCapturedJPEG() const {
    if (!latestCapturedJPEGBase64_) return std::nullopt;
    return QByteArray::fromBase64(*latestCapturedJPEGBase64_);
}

}  // namespace kd
