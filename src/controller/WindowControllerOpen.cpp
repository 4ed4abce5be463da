// Opening a window session: the permission and the window are checked, whatever the
// previous session still runs is ended, the window is brought forward and checked again,
// the session is recorded, and the takeover monitor, the idle watch and the capture start.
#include "controller/WindowController.h"

#include "base/Clock.h"
#include "controller/ClampedConversion.h"
#include "platform/Desktop.h"

#include <QPointer>

#include <algorithm>

namespace kd {

namespace {

constexpr int kListWidth = 160;
const QPointF kFallbackOrigin(80, 80);

WindowServerFrame errorFrame(const char *code, const QString &message) {
    WindowServerFrame f;
    f.type = QStringLiteral("error");
    f.code = QLatin1String(code);
    f.message = message;
    return f;
}

const QString kBlockedMessage = QStringLiteral("這個視窗受到隱私保護，無法從手機查看");

}  // namespace

QCoro::Task<std::optional<WindowServerFrame>> WindowController::openWindow(quint32 windowId, std::optional<int>,
                                                                           std::optional<int>, int maxFps,
                                                                           double quality) {
    const WindowPermissions perms = permissions();
    if (!perms.screenRecording)
        co_return errorFrame("no_screen_recording", QStringLiteral("請先在 Mac 系統設定打開「螢幕錄製」權限"));

    // Every wait below lets other main-thread work run: the desktop's user taking over, the
    // disconnect button, the phone leaving. When that ends the session the open began in
    // (or the one it recorded), its ending has told the phone, and the open goes no further:
    // going on would answer "opened" for a session that is over and start its capture, its
    // monitor and its idle watch again, or clear the pause the user's input just set.
    QPointer<WindowController> self(this);
    quint64 session = sessionGeneration_;
    auto ended = [&] { return !self || session != sessionGeneration_; };

    const std::vector<MacWindowInfo> rows = co_await listWindows(kListWidth, false);
    if (ended()) co_return std::nullopt;
    const auto listed = std::find_if(rows.begin(), rows.end(), [&](const MacWindowInfo &r) { return r.id == windowId; });
    if (listed == rows.end())
        co_return errorFrame("window_not_found", QStringLiteral("找不到這個視窗，可能已經關掉或被隱藏"));
    const MacWindowInfo row = *listed;
    if (isBlocked(row.bundleId, row.appName, row.title)) co_return errorFrame("blocked_window", kBlockedMessage);

    // What the previous session still runs ends here; its record stays until step 9.
    cancelVoiceCommand();
    cleanupTypingPasteState(WindowInputResult::cancelled());
    cleanupFileDropState();
    resetInputTransientState();
    co_await stopStreamOnly();
    if (ended()) co_return std::nullopt;
    clearLatestCapturedJPEG();

    MacWindowInfo target = row;
    if (activateWindowHandler) {
        std::optional<MacWindowInfo> replaced = co_await activateWindowHandler(row);
        if (replaced) target = *replaced;
    } else if (!startStreamOverride) {
        target = co_await activateWindowOnMac(row, perms.accessibility);
    }
    if (ended()) co_return std::nullopt;

    // The window may have turned into a protected one while it was brought forward.
    std::optional<QString> title = liveWindowTitle(target.pid, target.id);
    if (!title) title = target.title;
    if (isBlocked(target.bundleId, target.appName, title)) co_return errorFrame("blocked_window", kBlockedMessage);

    QRectF frame;
    if (const auto ax = axWindowFrame(target.pid, target.id))
        frame = *ax;
    else
        frame = QRectF(kFallbackOrigin, QSizeF(double(target.width), double(target.height)));

    const qint64 nowWall = clock_.wallMs();
    const qint64 nowMono = clock_.monotonicMs();
    std::optional<SavedWindowGeometry> replaced;
    if (stateMachine.activeWindowId && *stateMachine.activeWindowId != target.id) {
        if (auto old = stateMachine.saved.find(*stateMachine.activeWindowId); old != stateMachine.saved.end()) {
            replaced = old->second;
            stateMachine.saved.erase(old);
        }
    }
    if (auto entry = stateMachine.saved.find(target.id); entry != stateMachine.saved.end()) {
        // A re-open keeps the first frame and start time.
        entry->second.lastActivityAt = nowMono;
    } else {
        SavedWindowGeometry saved;
        saved.windowId = target.id;
        saved.pid = target.pid;
        saved.appName = target.appName;
        saved.originalFrame = frame;
        saved.openedAt = nowWall;
        saved.lastActivityAt = nowMono;
        stateMachine.saved.emplace(target.id, saved);
    }
    stateMachine.activeWindowId = target.id;
    stateMachine.pausedByMac = false;
    session = ++sessionGeneration_;
    if (replaced) audit({*replaced});

    const int width = clamped::roundHalfAway<int>(frame.width(), 1);
    const int height = clamped::roundHalfAway<int>(frame.height(), 1);

    activeWindowMeta = target;
    captureQuality = quality;
    lastFrameHash = 0;
    frameSeq = 0;
    streamLadder = {};
    hidMouseJitterFilter.reset();
    lastHIDMouseLocation.reset();
    if (onActiveAppChanged) onActiveAppChanged(target.appName);

    if (!hidMonitor) installHIDTakeoverMonitor();
    startIdleWatch();

    std::optional<QString> captureError;
    try {
        co_await startSCStream(target.id, width, height, maxFps);
    } catch (const CaptureFailure &failure) {
        captureError = failure.error.message;
    } catch (const std::exception &failure) {
        captureError = QString::fromUtf8(failure.what());
    }
    if (ended()) {
        // The ending removed the monitor and the idle watch; a capture stored after it
        // stops here.
        if (self && activeStream && !stateMachine.activeWindowId) detachedTasks.start(stopStreamOnly());
        co_return std::nullopt;
    }
    // The session stays recorded, with its monitor and idle watch, but without frames.
    if (captureError) co_return errorFrame("capture_failed", QStringLiteral("無法擷取視窗畫面：") + *captureError);

    WindowServerFrame opened;
    opened.type = QStringLiteral("opened");
    opened.windowId = target.id;
    opened.readOnly = !perms.accessibility;
    opened.requestedWidth = width;
    opened.actualWidth = width;
    opened.originalWidth = width;
    opened.actualHeight = height;
    opened.originalHeight = height;
    opened.minWidthClamped = false;
    co_return opened;
}

CaptureConfig WindowController::streamConfiguration(int windowWidth, int windowHeight, int maxFps, double quality,
                                                    double pixelsPerPoint) {
    const double w = std::max(1, windowWidth);
    const double h = std::max(1, windowHeight);
    const double k = pixelsPerPoint > 0 ? pixelsPerPoint : 1;
    const bool reduced = quality <= 0.5 || maxFps < 13;
    const double boxWidth = reduced ? 1280 : 1920;
    const double boxHeight = reduced ? 960 : 1440;
    // The window's own pixels (its size in points times the display's pixels a point),
    // shrunk as one to fit the box, never enlarged beyond them.
    const double scale = std::min({1.0, boxWidth / (k * w), boxHeight / (k * h)});
    auto side = [](double v) {
        int s = std::max(160, clamped::roundHalfAway<int>(v));
        return s % 2 ? s + 1 : s;
    };
    CaptureConfig config;
    config.width = side(k * w * scale);
    config.height = side(k * h * scale);
    config.minFrameInterval = 1.0 / std::clamp(maxFps, 1, 30);
    config.queueDepth = 3;
    config.showsCursor = false;
    config.capturesAudio = false;
    return config;
}

}  // namespace kd
