// Bringing the session's window forward before input: synthetic keys and clicks land on
// whatever is frontmost, so the application is un-hidden, its window raised and focused,
// and the process watched for a moment until it really is in front.
#include "controller/WindowController.h"

#include "base/Clock.h"
#include "platform/Desktop.h"

namespace kd {

namespace {

constexpr auto kFrontmostPoll = std::chrono::milliseconds(15);
constexpr int kFrontmostPolls = 6;

}  // namespace

bool WindowController::isPidFrontmost(qint32 pid) {
    if (frontmostPidProvider) {
        const auto front = frontmostPidProvider();
        return front && *front == pid;
    }
    RunningApps &apps = desk().runningApps();
    if (const auto front = apps.frontmostPid(); front && *front == pid) return true;
    const auto app = apps.byPid(pid);
    return app && app->active;
}

void WindowController::bringWindowForward(qint32 pid, quint32 windowId) {
    RunningApps &apps = desk().runningApps();
    const auto app = apps.byPid(pid);
    if (!app) return;
    if (app->hidden) apps.unhide(pid);
    // Each write may be refused; only whether the process comes to the front counts.
    Accessibility &ax = desk().accessibility();
    ax.setAttribute(ax.application(pid), QLatin1String(ax::frontmost), true);
    if (const auto window = axWindowElement(pid, windowId)) {
        ax.setAttribute(*window, QLatin1String(ax::main), true);
        ax.setAttribute(*window, QLatin1String(ax::focused), true);
        ax.performAction(*window, QLatin1String(ax::raise));
    }
    // Asked afresh: the writes above may already have brought it forward.
    if (const auto now = apps.byPid(pid); now && !now->active) apps.activate(pid);
}

QCoro::Task<bool> WindowController::ensureWindowActiveForInput(qint32 pid, quint32 windowId, std::stop_token stop) {
    if (stop.stop_requested()) co_return false;
    if (windowActivatorOverride) {
        const bool activated = co_await windowActivatorOverride(pid, windowId);
        co_return activated && !stop.stop_requested();
    }
    bringWindowForward(pid, windowId);
    if (isPidFrontmost(pid)) co_return !stop.stop_requested();
    // The window was raised once; the polls only watch.
    for (int poll = 0; poll < kFrontmostPolls; ++poll) {
        const bool slept = co_await clock_.sleep(kFrontmostPoll, stop);
        if (!slept || stop.stop_requested()) co_return false;
        if (isPidFrontmost(pid)) co_return true;
    }
    co_return !stop.stop_requested() && isPidFrontmost(pid);
}

std::optional<WindowInputResult> WindowController::changedWhileActivating(std::optional<quint32> earlier,
                                                                          quint32 windowId,
                                                                          const std::stop_token &stop) const {
    if (stop.stop_requested()) return WindowInputResult::cancelled();
    if (stateMachine.pausedByMac) return WindowInputResult::failure("paused_by_mac", "paused_by_mac");
    if (earlier && *earlier == windowId && stateMachine.activeWindowId != windowId)
        return WindowInputResult::failure("cancelled", "window_mismatch");
    return std::nullopt;
}

}  // namespace kd
