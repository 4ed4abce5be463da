// The phone never fights the desktop's own user: a global monitor ends the session when
// the user clicks, types, scrolls or really moves the pointer, and pauses the phone until
// it opens a window again. A second watch ends sessions the phone left idle for ten minutes.
#include "controller/WindowController.h"

#include "base/Clock.h"
#include "platform/Desktop.h"

#include <QPointer>

#include <cmath>

namespace kd {

namespace {

constexpr auto kIdleCheck = std::chrono::seconds(15);
constexpr qint64 kIdleLimitMs = 600'000;

WindowInputResult cancelled() { return WindowInputResult::failure("cancelled", "cancelled"); }

}  // namespace

// --- the takeover monitor -----------------------------------------------------------------

void WindowController::installHIDTakeoverMonitor() {
    hidMouseJitterFilter.reset();
    lastHIDMouseLocation = desk().windowList().mouseLocation();
    QPointer<WindowController> self(this);
    hidMonitor = desk().inputMonitor().addGlobalMonitor(monitormask::takeover, [self](const MonitoredEvent &event) {
        if (self) self->handleMonitoredEvent(event);
    });
}

void WindowController::handleMonitoredEvent(const MonitoredEvent &event) {
    // Each event is read now and handled after the code that is running.
    const QPointF location = desk().windowList().mouseLocation();
    if (event.userData && *event.userData == qint64(syntheticEventTag)) {
        // The hub's own event: it only moves the pointer we know of.
        QMetaObject::invokeMethod(this, [this, location] { lastHIDMouseLocation = location; }, Qt::QueuedConnection);
        return;
    }
    if (event.type != MonitoredEventType::mouseMoved) {
        QMetaObject::invokeMethod(this, [this] { handlePhysicalMacTakeover(); }, Qt::QueuedConnection);
        return;
    }
    const double dx = event.deltaX;
    const double dy = event.deltaY;
    QMetaObject::invokeMethod(
        this,
        [this, dx, dy, location] {
            // A value that is not a number counts as a move; zero deltas mean the pointer
            // was placed, so its travel since the last known place counts.
            QPointF move(dx, dy);
            if (dx == 0 && dy == 0) move = lastHIDMouseLocation ? location - *lastHIDMouseLocation : QPointF();
            lastHIDMouseLocation = location;
            if (hidMouseJitterFilter.recordMove(move.x(), move.y(), clock_.monotonicMs())) handlePhysicalMacTakeover();
        },
        Qt::QueuedConnection);
}

void WindowController::handlePhysicalMacTakeover() {
    cancelVoiceCommand();
    cleanupTypingPasteState(cancelled());
    cleanupFileDropState();
    resetInputTransientState();
    hidMouseJitterFilter.reset();
    lastHIDMouseLocation.reset();
    // An event handled after the session ended repeats only the clean-ups.
    if (!stateMachine.activeWindowId) return;

    stopStreamDetached();
    releaseHeldKeys();
    removeHIDTakeoverMonitor();
    cancelIdleWatch();
    stateMachine.pausedByMac = true;
    audit(takeSessionWindows());
    clearSessionWindowState();
    if (onPausedByMacChanged) onPausedByMacChanged(true);
    if (onServerFrame) sendFrame(stateFrame(true, true, std::nullopt));
}

// --- the idle watch -----------------------------------------------------------------------

void WindowController::startIdleWatch() {
    cancelIdleWatch();
    TaskHandle handle;
    idleTimer = handle;
    detachedTasks.start(idleWatch(handle));
}

QCoro::Task<void> WindowController::idleWatch(TaskHandle handle) {
    QPointer<WindowController> self(this);
    const std::stop_token stop = handle.token();
    for (;;) {
        if (stop.stop_requested()) co_return;
        // A cancelled sleep wakes early; the checks below end the watch.
        co_await clock_.sleep(kIdleCheck, stop);
        if (!self || stop.stop_requested()) co_return;
        if (!stateMachine.activeWindowId) continue;
        const auto saved = stateMachine.saved.find(*stateMachine.activeWindowId);
        if (saved == stateMachine.saved.end()) continue;
        if (clock_.monotonicMs() - saved->second.lastActivityAt < kIdleLimitMs) continue;
        co_await endIdleSession();
        co_return;
    }
}

QCoro::Task<void> WindowController::endIdleSession() {
    QPointer<WindowController> self(this);
    // Taken first, so that images and input arriving during the stop find no session.
    const std::vector<SavedWindowGeometry> ended = takeSessionWindows();
    const quint64 generation = sessionGeneration_;
    cancelVoiceCommand();
    cleanupTypingPasteState(cancelled());
    cleanupFileDropState();
    resetInputTransientState();
    // The only session end that waits for the capture to stop.
    co_await stopStreamOnly();
    if (!self) co_return;
    if (generation != sessionGeneration_) {
        // A new session opened during the stop: it keeps its monitor, keys, row and phone
        // state; only what this one took is recorded.
        audit(ended);
        co_return;
    }
    releaseHeldKeys();
    removeHIDTakeoverMonitor();
    audit(ended);
    clearSessionWindowState();
    WindowServerFrame f;
    f.type = QStringLiteral("restored");
    f.reason = QStringLiteral("idle_timeout");
    sendFrame(f);
}

}  // namespace kd
