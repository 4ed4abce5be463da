// The session ends that run on request (restoreAll) and when the watched window turns
// protected, and the clean-ups every session end shares.
#include "controller/WindowController.h"

#include "base/Clock.h"
#include "platform/Desktop.h"

#include <QCoreApplication>

namespace kd {

namespace {

WindowInputResult cancelled() { return WindowInputResult::failure("cancelled", "cancelled"); }

}  // namespace

// --- shared steps -------------------------------------------------------------------------

std::vector<SavedWindowGeometry> WindowController::takeSessionWindows() {
    std::vector<SavedWindowGeometry> taken;
    for (auto &[id, saved] : std::exchange(stateMachine.saved, {})) taken.push_back(std::move(saved));
    stateMachine.activeWindowId.reset();
    ++sessionGeneration_;
    return taken;
}

void WindowController::audit(const std::vector<SavedWindowGeometry> &ended) {
    if (!auditLog_) return;
    using std::chrono::milliseconds;
    using Time = WindowAuditEntry::Time;
    for (const auto &saved : ended)
        auditLog_->record(Time(milliseconds(saved.openedAt)), Time(milliseconds(clock_.wallMs())), saved.appName);
}

void WindowController::stopStreamDetached() {
    // Runs after the current work yields, so the session's end is reported before the
    // capture has stopped. A stream started meanwhile is left alone: only this one stops.
    QMetaObject::invokeMethod(
        this,
        [this, stream = activeStream] {
            if (activeStream == stream) {
                detachedTasks.start(stopStreamOnly());
            } else if (stream) {
                detachedTasks.start([](std::shared_ptr<CaptureStream> s) -> QCoro::Task<void> { co_await s->stop(); }(stream));
            }
        },
        Qt::QueuedConnection);
}

void WindowController::cancelIdleWatch() {
    if (idleTimer) idleTimer->cancel();
    idleTimer.reset();
}

void WindowController::clearSessionWindowState() {
    activeWindowMeta.reset();
    clearLatestCapturedJPEG();
    if (onActiveAppChanged) onActiveAppChanged(std::nullopt);
}

// --- restoreAll ---------------------------------------------------------------------------

void WindowController::restoreAll(const QString &reason) {
    cancelVoiceCommand();
    cleanupTypingPasteState(cancelled());
    cleanupFileDropState();
    resetInputTransientState();
    stopStreamDetached();
    releaseHeldKeys();
    hidMouseJitterFilter.reset();
    lastHIDMouseLocation.reset();
    removeHIDTakeoverMonitor();
    cancelIdleWatch();
    // pausedByMac stays as it is: only opening a window or a phone connecting ends a pause.
    audit(takeSessionWindows());
    clearSessionWindowState();
    WindowServerFrame f;
    f.type = QStringLiteral("restored");
    f.reason = reason;
    sendFrame(f);
}

// --- the protected-window switch ----------------------------------------------------------

bool WindowController::enforceActiveWindowPrivacy() {
    if (!stateMachine.activeWindowId) return true;
    const quint32 windowId = *stateMachine.activeWindowId;
    const auto saved = stateMachine.saved.find(windowId);

    qint32 pid = 0;
    std::optional<QString> bundleId;
    std::optional<QString> appName;
    if (activeWindowMeta) {
        pid = activeWindowMeta->pid;
        bundleId = activeWindowMeta->bundleId;
        appName = activeWindowMeta->appName;
    } else {
        if (saved != stateMachine.saved.end()) pid = saved->second.pid;
        const auto app = desk().runningApps().byPid(pid);
        if (app) bundleId = app->bundleId;
        if (saved != stateMachine.saved.end())
            appName = saved->second.appName;
        else if (app)
            appName = app->name;
    }
    std::optional<QString> title = liveWindowTitle(pid, windowId);
    if (!title && activeWindowMeta) title = activeWindowMeta->title;

    if (!isBlocked(bundleId, appName, title)) return true;

    cancelVoiceCommand();
    cleanupTypingPasteState(WindowInputResult::failure("blocked_window", "blocked_window"));
    cleanupFileDropState();
    resetInputTransientState();
    stopStreamDetached();
    releaseHeldKeys();
    removeHIDTakeoverMonitor();
    cancelIdleWatch();
    audit(takeSessionWindows());
    clearSessionWindowState();

    WindowServerFrame error;
    error.type = QStringLiteral("error");
    error.code = QStringLiteral("blocked_window");
    error.message = QStringLiteral("這個視窗已切換至受保護的隱私畫面，已自動停止並還原");
    sendFrame(error);
    if (onServerFrame) sendFrame(stateFrame(true, true, QStringLiteral("blocked_window")));
    return false;
}

std::optional<QString> WindowController::liveWindowTitle(qint32 pid, quint32 windowId) {
    if (liveWindowTitleProvider) return liveWindowTitleProvider(pid, windowId);
    if (const auto list = desk().windowList().single(windowId); list && !list->empty()) {
        const auto &name = list->front().name;
        if (name && !name->isEmpty()) return name;
    }
    if (const auto element = axWindowElement(pid, windowId)) {
        const auto value = desk().accessibility().attribute(*element, QLatin1String(ax::title));
        if (value)
            if (const QString *title = std::get_if<QString>(&*value); title && !title->isEmpty()) return *title;
    }
    return std::nullopt;
}

// --- clean-ups ----------------------------------------------------------------------------

void WindowController::cleanupTypingPasteState(const WindowInputResult &waiterResult) {
    ++typingSessionGeneration;
    if (typingPasteRestoreTask) typingPasteRestoreTask->cancel();
    typingPasteRestoreTask.reset();
    restoreTypingPasteboardIfUnchanged();
    pendingTypingText.clear();
    pendingTypingPid.reset();
    pendingTypingWindowId.reset();
    isDrainingTypingPaste = false;
    activeTypingDrainGeneration.reset();
    for (const auto &waiter : std::exchange(typingPasteWaiters, {})) waiter->resume(waiterResult);
}

void WindowController::restoreTypingPasteboardIfUnchanged() {
    auto snapshot = std::exchange(savedTypingPasteboardSnapshot, std::nullopt);
    const bool clearOnly = std::exchange(savedTypingPasteboardShouldClearOnly, false);
    const auto recorded = std::exchange(lastTypingPasteboardChangeCount, std::nullopt);
    // Anything that wrote to the pasteboard since the hub's last paste owns it now.
    if (!recorded || typingPasteboard->changeCount() != *recorded) return;
    typingPasteboard->clear();
    if (!clearOnly && snapshot) typingPasteboard->write(*snapshot);
}

void WindowController::cleanupFileDropState() {
    // During a session end this repeats the typing clean-up; its waiters are gone by then.
    cleanupTypingPasteState(cancelled());
    fileReceiver_.reset();
    // The dropped file goes only when nobody wrote to the pasteboard after the hub did.
    if (lastDropPasteboardChangeCount && *lastDropPasteboardChangeCount == dropPasteboard->changeCount())
        dropPasteboard->clear();
    lastDropPasteboardChangeCount.reset();
}

void WindowController::resetInputTransientState() {
    lastTapClickTime.reset();
    lastTapClickPoint.reset();
    scrollRemainderX = 0;
    scrollRemainderY = 0;
    scrollRemainderWindowId.reset();
}

void WindowController::releaseHeldKeys() {
    const auto codes = std::exchange(stateMachine.heldKeyCodes, {});
    // One batch per key: a key-up that cannot be made does not keep the others back.
    for (const quint16 code : codes)
        desk().syntheticEvents().post({SyntheticEvent::key(false, code, 0, EventSourceState::hidSystem)},
                                      EventTarget::hidTap());
}

void WindowController::removeHIDTakeoverMonitor() {
    if (hidMonitor) desk().inputMonitor().removeMonitor(*std::exchange(hidMonitor, std::nullopt));
    hidMouseJitterFilter.reset();
    lastHIDMouseLocation.reset();
}

}  // namespace kd
