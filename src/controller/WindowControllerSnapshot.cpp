// The first picture of a window just opened, before the stream has delivered one: at most
// two still captures, a pause between them, and one "snapshot_unavailable" when both fail.
#include "controller/WindowController.h"

#include "base/Clock.h"
#include "controller/ClampedConversion.h"
#include "platform/Desktop.h"

#include <QPointer>

namespace kd {

// Returns true only when frameSeq has risen by the time emitCapturedFrame returns for one of the
// stills. False covers the rest: a stream frame that won the race, a session that ended or changed
// window, a privacy refusal, a destroyed controller, and two failed tries.
QCoro::Task<bool> WindowController::emitInitialSnapshotIfNeeded(quint32 windowId) {
    QPointer<WindowController> self(this);
    // Stream frames and session ends run on the main thread while this waits.
    auto stillWaiting = [&] { return self && stateMachine.activeWindowId == windowId && frameSeq == 0; };
    // The order matters: stillWaiting tests self first, so the privacy check never runs on a
    // destroyed controller. Call this again after each wait, because an earlier answer may no
    // longer hold.
    auto mayGoOn = [&] { return stillWaiting() && enforceActiveWindowPrivacy(); };

    if (!mayGoOn()) co_return false;
    std::optional<QImage> image = co_await captureStillImage(windowId);
    if (image) {
        if (!mayGoOn()) co_return false;
        co_await emitCapturedFrame(std::move(*image), windowId);
        if (!self) co_return false;
        // emitCapturedFrame returns nothing, so the counter is the only sign of success. It stays
        // 0 when the encoder yields no data or a check inside refuses the image.
        if (frameSeq > 0) co_return true;
    }
    if (!stillWaiting()) co_return false;  // a stream frame came first

    // A zero delay goes straight to the second try. The cap at INT64_MAX keeps a huge unsigned
    // delay from turning negative, and the cast drops fractions: 1,500,000 ns waits 1 ms.
    if (initialSnapshotRetryDelayNs > 0) {
        // An early wake does not skip the second try.
        co_await clock_.sleep(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::nanoseconds(qint64(std::min<quint64>(initialSnapshotRetryDelayNs, INT64_MAX)))));
        if (!self) co_return false;
    }
    if (!mayGoOn()) co_return false;
    image = co_await captureStillImage(windowId);
    if (image) {
        if (!mayGoOn()) co_return false;
        co_await emitCapturedFrame(std::move(*image), windowId);
        if (!self) co_return false;
        if (frameSeq > 0) co_return true;
    }
    // An ended session or a stream frame that arrived meanwhile makes the error pointless, so
    // neither sends it.
    if (mayGoOn()) {
        WindowServerFrame f;
        f.type = QStringLiteral("error");
        f.code = QStringLiteral("snapshot_unavailable");
        f.message = QStringLiteral("暫時無法擷取這個視窗，請試著在 Mac 上點一下它");
        f.windowId = windowId;
        sendFrame(f);
    }
    co_return false;
}

QCoro::Task<std::optional<QImage>> WindowController::captureStillImage(quint32 windowId) {
    std::optional<QImage> image;
    // After each wait below only locals are used, so this method needs no QPointer of its own.
    if (initialSnapshotProvider) {
        image = co_await initialSnapshotProvider(windowId);
    } else if (activeContentFilter && activeStreamConfig) {
        // With a stream running, the still has the stream's own pixel size.
        const quint32 shown = *activeContentFilter;
        // Both values are copied because stopStreamOnly can reset the members while the still is
        // pending.
        const CaptureConfig config = *activeStreamConfig;
        try {
            image = co_await desk().capture().still(shown, config);
        } catch (const CaptureFailure &) {
        }
    } else {
        image = co_await captureListedWindowStill(windowId);
    }
    // A null image becomes an empty optional, so callers have one failure to test.
    if (image && image->isNull()) image.reset();
    co_return image;
}

QCoro::Task<std::optional<QImage>> WindowController::captureListedWindowStill(quint32 windowId) {
    QPointer<WindowController> self(this);
    std::vector<ShareableWindow> windows;
    try {
        windows = co_await desk().capture().shareableWindows();
    } catch (const CaptureFailure &) {
        co_return std::nullopt;
    }
    if (!self) co_return std::nullopt;
    const auto window = std::find_if(windows.begin(), windows.end(),
                                     [&](const ShareableWindow &w) { return w.windowId == windowId; });
    if (window == windows.end()) co_return std::nullopt;
    const auto &owner = window->owningApplication;
    if (isBlocked(owner ? std::optional(owner->bundleId) : std::nullopt,
                  owner ? std::optional(owner->applicationName) : std::nullopt, window->title))
        co_return std::nullopt;
    const int width = clamped::roundHalfAway<int>(std::max(1.0, window->frame.width()), 1);
    const int height = clamped::roundHalfAway<int>(std::max(1.0, window->frame.height()), 1);
    const CaptureConfig config = streamConfiguration(width, height, 30, captureQuality, desk().capture().pixelsPerPoint());
    std::optional<QImage> image;
    try {
        image = co_await desk().capture().still(windowId, config);
    } catch (const CaptureFailure &) {
    }
    if (!self) co_return std::nullopt;
    if (image && image->isNull()) image.reset();
    co_return image;
}

}  // namespace kd
