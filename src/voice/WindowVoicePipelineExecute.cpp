// Carrying out one planned action: the session check, the target screened once more
// (a protected window above the point, a forbidden element at it or in focus), "acting",
// the controller's input operations, and one final frame.
#include "voice/WindowVoicePipeline.h"

#include "base/Clock.h"
#include "controller/WindowController.h"
#include "windows/WindowVoiceSafety.h"

#include <algorithm>

namespace kd {

namespace {

bool isProtectedWindowError(const std::optional<QString> &error) {
    return error == QStringLiteral("blocked_window_overlap") || error == QStringLiteral("blocked_window");
}

// The planned point as the phone is shown it: the plan's own fractions, unclamped; none
// for a scroll, a key press and typing without a target.
std::optional<std::pair<double, double>> shownPoint(const WindowVoiceAction &action) {
    if (const auto *tap = action.as<WindowVoiceAction::Tap>()) return std::pair(tap->normX, tap->normY);
    if (const auto *type = action.as<WindowVoiceAction::TypeText>(); type && type->hasTarget())
        return std::pair(*type->targetNormX, *type->targetNormY);
    return std::nullopt;
}

}  // namespace

QPointF WindowVoicePipeline::screenPoint(const QRectF &frame, double normX, double normY) {
    const double x = std::clamp(normX, 0.0, 1.0);
    const double y = std::clamp(normY, 0.0, 1.0);
    return {frame.left() + frame.width() * x, frame.top() + frame.height() * y};
}

bool WindowVoicePipeline::pointIsSafe(qint32 pid, quint32 windowId, QPointF point) const {
    if (controller_->hasBlockedWindowOverlapping(point, windowId)) return false;
    const auto element = elementAt(pid, point);
    return !element || !WindowVoiceSafety::isForbiddenCandidate(*element);
}

bool WindowVoicePipeline::focusIsSafe(qint32 pid) const {
    const auto element = focusedElement(pid);
    return !element || !WindowVoiceSafety::isForbiddenCandidate(*element);
}

QCoro::Task<void> WindowVoicePipeline::executeVoicePlan(WindowVoicePlan plan, quint32 windowId, qint32 pid,
                                                        QRectF winFrame, std::stop_token stop) {
    if (!sessionHolds(windowId, stop)) co_return;

    const WindowVoiceAction &action = plan.action;
    bool safe = true;
    if (const auto *tap = action.as<WindowVoiceAction::Tap>()) {
        safe = pointIsSafe(pid, windowId, screenPoint(winFrame, tap->normX, tap->normY));
    } else if (const auto *type = action.as<WindowVoiceAction::TypeText>()) {
        safe = type->hasTarget()
                   ? pointIsSafe(pid, windowId, screenPoint(winFrame, *type->targetNormX, *type->targetNormY))
                   : focusIsSafe(pid);
    } else if (action.as<WindowVoiceAction::Key>()) {
        safe = focusIsSafe(pid);
    }
    if (!safe) {
        send(windowId, QStringLiteral("refused"), safetyText);
        co_return;
    }

    const auto shown = shownPoint(action);
    const auto x = shown ? std::optional(shown->first) : std::nullopt;
    const auto y = shown ? std::optional(shown->second) : std::nullopt;
    send(windowId, QStringLiteral("acting"), plan.summary, x, y);

    std::optional<WindowInputResult> result;
    if (voiceInputExecutor) {
        result = voiceInputExecutor(action, pid, windowId, winFrame);
    } else {
        result = co_await perform(action, windowId, pid, winFrame, stop);
        if (!result) co_return;
    }

    if (stop.stop_requested() || !controller_) co_return;
    if (result->ok)
        send(windowId, QStringLiteral("done"), plan.summary, x, y);
    else if (isProtectedWindowError(result->error))
        send(windowId, QStringLiteral("refused"), safetyText);
    else
        send(windowId, QStringLiteral("error"), failureText);
}

QCoro::Task<std::optional<WindowInputResult>> WindowVoicePipeline::perform(WindowVoiceAction action, quint32 windowId,
                                                                           qint32 pid, QRectF winFrame,
                                                                           std::stop_token stop) {
    WindowController *c = controller_;
    if (const auto *tap = action.as<WindowVoiceAction::Tap>()) {
        WindowInputResult r =
            co_await c->performTapAsync(pid, windowId, screenPoint(winFrame, tap->normX, tap->normY), 1, stop);
        if (!sessionHolds(windowId, stop)) co_return std::nullopt;
        co_return r;
    }
    if (const auto *scroll = action.as<WindowVoiceAction::Scroll>())
        co_return c->performScroll(pid, windowId, screenPoint(winFrame, scroll->normX, scroll->normY), scroll->dx,
                                   scroll->dy);
    if (const auto *key = action.as<WindowVoiceAction::Key>()) {
        WindowInputResult r = co_await c->performShortcutKeyAsync(pid, windowId, key->key,
                                                                  {key->modifiers.begin(), key->modifiers.end()}, stop);
        if (!sessionHolds(windowId, stop)) co_return std::nullopt;
        co_return r;
    }

    const auto &type = *action.as<WindowVoiceAction::TypeText>();
    std::optional<QPointF> target;
    if (type.hasTarget()) {
        target = screenPoint(winFrame, *type.targetNormX, *type.targetNormY);
        const WindowInputResult tapped = co_await c->performTapAsync(pid, windowId, *target, 1, stop);
        if (!sessionHolds(windowId, stop)) co_return std::nullopt;
        if (!tapped.ok) {
            // The text goes nowhere unless the field took the click.
            send(windowId, isProtectedWindowError(tapped.error) ? QStringLiteral("refused") : QStringLiteral("error"),
                 isProtectedWindowError(tapped.error) ? safetyText : fieldTapFailureText);
            co_return std::nullopt;
        }
        Clock &clock = controller_->clock();
        if (!co_await clock.sleep(fieldFocusPause, stop)) co_return std::nullopt;
        if (!sessionHolds(windowId, stop)) co_return std::nullopt;
        c = controller_;
    }
    const WindowInputResult typed = co_await c->performWholeStringTextAsync(pid, windowId, type.text, target, stop);
    if (!sessionHolds(windowId, stop)) co_return std::nullopt;
    if (!typed.ok || !type.submitReturn) co_return typed;
    const WindowInputResult submitted =
        co_await controller_->performShortcutKeyAsync(pid, windowId, QStringLiteral("return"), {}, stop);
    if (!sessionHolds(windowId, stop)) co_return std::nullopt;
    co_return submitted;
}

}  // namespace kd
