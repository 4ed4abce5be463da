// Typing a whole string: the text goes onto the pasteboard and one Command-V pastes it,
// batch after batch while more text arrives, with the user's own pasteboard saved before
// the first batch and put back 350 ms after the run, unless someone else wrote it since.
//
// One paste run at a time. A call for the same window and process while a run goes on
// joins it and waits for its outcome; every waiter is resumed exactly once, by the run's
// end or by a clean-up, which both empty the list before resuming. A clean-up raises the
// typing generation, and every resumption compares it before touching anything.
#include "controller/WindowController.h"

#include "base/Clock.h"
#include "platform/Desktop.h"
#include "windows/AXWindowSubtreeWalker.h"
#include "windows/WindowVoiceSafety.h"

#include <QPointer>

namespace kd {

namespace {

// A moment for an application that just came forward to take the keyboard focus.
constexpr auto kSettle = std::chrono::milliseconds(25);

std::chrono::milliseconds msOf(quint64 ns) { return std::chrono::milliseconds(qint64(ns / 1'000'000)); }

}  // namespace

std::optional<WindowInputResult> WindowController::typingChecks(qint32 pid, quint32 windowId,
                                                                std::optional<QPointF> point, bool afterActivation) {
    if (stateMachine.pausedByMac) return WindowInputResult::failure("paused_by_mac", "paused_by_mac");
    if (!enforceActiveWindowPrivacy()) return WindowInputResult::failure("blocked_window", "blocked_window");
    if (hasBlockedWindowOverlappingWindow(inputWindowFrame(pid, windowId), windowId) ||
        hasSystemAuthOrElevatedBlockedModal())
        return WindowInputResult::blockedOverlap();
    if (point) {
        if (hasBlockedWindowOverlapping(*point, windowId)) return WindowInputResult::blockedOverlap();
        const auto element = axElementAtPointProvider
                                 ? axElementAtPointProvider(pid, *point)
                                 : AXWindowSubtreeWalker::inspectElement(desk().accessibility(), pid, *point);
        if (element && WindowVoiceSafety::isForbiddenCandidate(*element)) return WindowInputResult::forbiddenField();
    }
    // Once the window is in front, a focus held by another process refuses too.
    if (isFocusedElementSecureOrForbidden(pid, afterActivation)) return WindowInputResult::forbiddenField();
    return std::nullopt;
}

QCoro::Task<WindowInputResult> WindowController::performWholeStringTextAsync(qint32 pid, quint32 windowId, QString text,
                                                                             std::optional<QPointF> point,
                                                                             std::stop_token stop) {
    if (text.isEmpty()) co_return WindowInputResult{true, QStringLiteral("noop"), std::nullopt};
    if (stop.stop_requested()) co_return WindowInputResult::cancelled();

    const bool otherWindowPending = pendingTypingWindowId && *pendingTypingWindowId != windowId;
    if (auto refused = typingChecks(pid, windowId, point, false)) {
        // A refusal ends a pending run of this window; a run of another window is not ours
        // to end, and a protected window has ended everything already.
        if (!otherWindowPending && refused->method != QLatin1String("blocked_window")) cleanupTypingPasteState(*refused);
        co_return *refused;
    }

    // A restore still waiting from an earlier run does not happen: its snapshot serves this one.
    if (typingPasteRestoreTask) typingPasteRestoreTask->cancel();
    typingPasteRestoreTask.reset();

    if (isDrainingTypingPaste && pendingTypingWindowId == windowId && pendingTypingPid == pid) {
        pendingTypingText += text;
        auto waiter = std::make_shared<WindowInputWaiter>();
        typingPasteWaiters.push_back(waiter);
        co_return co_await WindowInputWaiter::Wait{waiter.get()};
    }
    if (isDrainingTypingPaste || otherWindowPending) cleanupTypingPasteState(WindowInputResult::cancelled());

    pendingTypingPid = pid;
    pendingTypingWindowId = windowId;
    pendingTypingText += text;
    const quint64 generation = typingSessionGeneration;
    isDrainingTypingPaste = true;
    activeTypingDrainGeneration = generation;
    const auto earlier = stateMachine.activeWindowId;
    const bool wasFrontmost = isPidFrontmost(pid);
    QPointer<WindowController> self(this);

    // A clean-up ran meanwhile: its result reached the waiters already.
    auto superseded = [&] {
        if (activeTypingDrainGeneration == generation) {
            isDrainingTypingPaste = false;
            activeTypingDrainGeneration.reset();
        }
        return WindowInputResult::cancelled();
    };
    auto windowChanged = [&] {
        return earlier && *earlier == windowId && stateMachine.activeWindowId != windowId;
    };

    const bool activated = co_await ensureWindowActiveForInput(pid, windowId, stop);
    if (!self) co_return WindowInputResult::cancelled();
    if (typingSessionGeneration != generation) co_return superseded();
    if (stop.stop_requested()) co_return finishDrain(WindowInputResult::cancelled(), true, generation);

    if (!wasFrontmost && activated && !windowActivatorOverride) {
        const bool slept = co_await clock_.sleep(kSettle, stop);
        if (!self) co_return WindowInputResult::cancelled();
        if (typingSessionGeneration != generation) co_return superseded();
        if (!slept || stop.stop_requested()) co_return finishDrain(WindowInputResult::cancelled(), true, generation);
    }

    if (windowChanged())
        co_return finishDrain(WindowInputResult::failure("cancelled", "window_mismatch"),
                              pendingTypingWindowId == windowId, generation);
    if (auto refused = typingChecks(pid, windowId, point, true)) co_return finishDrain(*refused, true, generation);
    const auto notFrontmost = WindowInputResult::failure("window_not_frontmost", "focus_failed");
    if (!activated || !isPidFrontmost(pid)) co_return finishDrain(notFrontmost, true, generation);

    for (;;) {
        if (pendingTypingText.isEmpty()) {
            pendingTypingPid.reset();
            pendingTypingWindowId.reset();
            if (activeTypingDrainGeneration == generation) {
                isDrainingTypingPaste = false;
                activeTypingDrainGeneration.reset();
            }
            scheduleTypingPasteboardRestore(generation);
            co_return finishDrain({true, QStringLiteral("cgevent_paste"), std::nullopt}, false, generation);
        }
        if (windowChanged())
            co_return finishDrain(WindowInputResult::failure("cancelled", "window_mismatch"),
                                  pendingTypingWindowId == windowId, generation);
        if (auto refused = typingChecks(pid, windowId, point, true)) co_return finishDrain(*refused, true, generation);
        if (!isPidFrontmost(pid)) co_return finishDrain(notFrontmost, true, generation);

        const QString batch = std::exchange(pendingTypingText, QString());
        snapshotTypingPasteboardIfNeeded();
        // Reading another owner's pasteboard may run the event loop, where the session
        // can end: then nothing is written or pasted.
        if (typingSessionGeneration != generation) co_return superseded();
        writeTypingBatchToPasteboard(batch);
        // Only into the process in front: typed text never goes to a window behind.
        if (!postSyntheticTypingCommandV(pid, false))
            co_return finishDrain(WindowInputResult::failure("cgevent_paste", "event_create_failed"), true, generation);

        // Text that arrives meanwhile forms the next batch.
        if (typingPasteDrainDelayNs > 0) {
            const bool slept = co_await clock_.sleep(msOf(typingPasteDrainDelayNs), stop);
            if (!self) co_return WindowInputResult::cancelled();
            if (typingSessionGeneration != generation) co_return superseded();
            if (!slept || stop.stop_requested()) co_return finishDrain(WindowInputResult::cancelled(), true, generation);
        }
        if (typingSessionGeneration != generation) co_return superseded();
        if (stop.stop_requested()) co_return finishDrain(WindowInputResult::cancelled(), true, generation);
    }
}

WindowInputResult WindowController::finishDrain(const WindowInputResult &result, bool cleanup, quint64 generation) {
    if (generation != typingSessionGeneration) return result;
    for (const auto &waiter : std::exchange(typingPasteWaiters, {})) waiter->resume(result);
    if (cleanup) cleanupTypingPasteState(result);
    return result;
}

// --- the user's pasteboard ----------------------------------------------------------------------

void WindowController::snapshotTypingPasteboardIfNeeded() {
    Pasteboard &pb = *typingPasteboard;
    // Someone wrote after the hub's last batch: that content is the user's now.
    if (lastTypingPasteboardChangeCount && *lastTypingPasteboardChangeCount != pb.changeCount()) {
        savedTypingPasteboardSnapshot.reset();
        savedTypingPasteboardShouldClearOnly = false;
        lastTypingPasteboardChangeCount.reset();
    }
    // A run keeps its first snapshot throughout.
    if (savedTypingPasteboardSnapshot || savedTypingPasteboardShouldClearOnly) return;
    // The hub's own file drop is not the user's to get back.
    if (dropPasteboard->name() == pb.name() && lastDropPasteboardChangeCount &&
        *lastDropPasteboardChangeCount == pb.changeCount()) {
        savedTypingPasteboardShouldClearOnly = true;
        return;
    }
    // A clean-up while the reads below wait (they may run the event loop) ends the run
    // this snapshot would serve: it is then nobody's, and is not kept.
    const quint64 generation = typingSessionGeneration;
    const auto types = pb.itemTypes();
    if (typingSessionGeneration != generation) return;
    const QString concealed = QLatin1String(pasteboardtype::concealed);
    const QString transient = QLatin1String(pasteboardtype::transient);
    // A password from a password manager, or content its owner marked as fleeting, is
    // never copied: after typing it is cleared instead.
    for (const QStringList &itemTypes : types) {
        if (itemTypes.contains(concealed) || itemTypes.contains(transient)) {
            savedTypingPasteboardShouldClearOnly = true;
            return;
        }
    }
    // Whatever its size: a large clipboard is the user's as much as a small one.
    std::vector<PasteboardItem> snapshot;
    for (qsizetype i = 0; i < qsizetype(types.size()); ++i) {
        PasteboardItem item;
        for (const QString &type : types[size_t(i)])
            if (auto data = pb.data(i, type)) item.emplace(type, std::move(*data));
        if (!item.empty()) snapshot.push_back(std::move(item));
    }
    if (typingSessionGeneration != generation) return;
    savedTypingPasteboardSnapshot = std::move(snapshot);
}

void WindowController::writeTypingBatchToPasteboard(const QString &text) {
    Pasteboard &pb = *typingPasteboard;
    PasteboardItem item;
    item.emplace(QLatin1String(pasteboardtype::plainText), text.toUtf8());
    // Clipboard managers and history tools leave marked content alone.
    item.emplace(QLatin1String(pasteboardtype::transient), QByteArray());
    item.emplace(QLatin1String(pasteboardtype::autoGenerated), QByteArray());
    pb.clear();
    pb.write({item});
    lastTypingPasteboardChangeCount = pb.changeCount();
}

void WindowController::scheduleTypingPasteboardRestore(quint64 generation) {
    if (typingPasteRestoreTask) typingPasteRestoreTask->cancel();
    TaskHandle handle;
    typingPasteRestoreTask = handle;
    detachedTasks.start(typingPasteRestore(handle, generation));
}

QCoro::Task<void> WindowController::typingPasteRestore(TaskHandle handle, quint64 generation) {
    QPointer<WindowController> self(this);
    // An interrupted wait ends in the checks below.
    if (typingPasteRestoreDelayNs > 0) co_await clock_.sleep(msOf(typingPasteRestoreDelayNs), handle.token());
    if (!self || handle.isCancelled()) co_return;
    if (typingSessionGeneration != generation || isDrainingTypingPaste) co_return;
    typingPasteRestoreTask.reset();
    restoreTypingPasteboardIfUnchanged();
}

}  // namespace kd
