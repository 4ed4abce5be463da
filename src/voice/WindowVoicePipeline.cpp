/*
 * Gathers what one command needs into a single run record (words, window, frame, candidates),
 * grounds the words on it, and passes the record by reference to each later step. A refusal from
 * the grounder ends the run; a plan is either executed right away or kept in the record while
 * Skydive is tried. The hand-off answers whether the run is over, and otherwise the kept plan or
 * the vision cascade follows. The controller is held weakly and the session can end at any
 * suspension, so the hand-off looks at both again after its long wait before going on.
 */
#include "voice/WindowVoicePipeline.h"

#include "controller/WindowController.h"
#include "platform/Desktop.h"
#include "voice/WindowVoiceGrounder.h"
#include "voice/WindowVoiceParser.h"
#include "windows/AXWindowSubtreeWalker.h"
#include "windows/WindowVoiceSafety.h"

#include <algorithm>
#include <cmath>

namespace kd {

WindowVoicePipeline::WindowVoicePipeline(WindowController &controller) : controller_(&controller) {}

bool WindowVoicePipeline::isConfident(const WindowVoicePlan &plan) {
    return !std::isnan(plan.confidence) && plan.confidence >= confidenceThreshold;
}

bool WindowVoicePipeline::isDirect(const std::optional<VoiceIntent> &intent) {
    return intent && (intent->as<VoiceIntent::Scroll>() || intent->as<VoiceIntent::Key>());
}

// With Skydive preferred, a tap at 0.9 is held back, while a scroll at 0.1 still runs. Without
// that preference, a tap runs from 0.65 up and one at 0.64 waits.
bool WindowVoicePipeline::runsAtOnce(const WindowVoicePlan &plan, bool direct, bool preferSkydive) {
    return direct || (!preferSkydive && isConfident(plan));
}

// Testing the weak pointer first lets this be called after a suspension, when the controller may
// be gone.
bool WindowVoicePipeline::sessionHolds(quint32 windowId, const std::stop_token &stop) const {
    return controller_ && controller_->voiceSessionHolds(windowId, stop);
}

void WindowVoicePipeline::send(quint32 windowId, const QString &voiceState, const QString &summary,
                               std::optional<double> x, std::optional<double> y) const {
    if (controller_) controller_->sendVoiceStatus(windowId, voiceState, summary, x, y);
}

// Uses the controller unchecked, so the session check must come first. Unlike the two lookups
// below, an empty answer from the hook is final and does not fall through to the walker.
std::vector<AXWindowCandidate> WindowVoicePipeline::windowCandidates(qint32 pid, quint32 windowId,
                                                                     const QRectF &frame) const {
    if (controller_->axCandidatesProvider) return controller_->axCandidatesProvider(pid, windowId, frame);
    const auto window = controller_->axWindowElement(pid, windowId);
    if (!window) return {};
    return AXWindowSubtreeWalker::collectCandidates(controller_->desktop().accessibility(), *window, frame);
}

std::optional<AXWindowCandidate> WindowVoicePipeline::focusedElement(qint32 pid) const {
    if (controller_->axFocusedElementProvider)
        if (auto element = controller_->axFocusedElementProvider(pid)) return element;
    return AXWindowSubtreeWalker::inspectFocusedElement(controller_->desktop().accessibility(), pid);
}

std::optional<AXWindowCandidate> WindowVoicePipeline::elementAt(qint32 pid, QPointF point) const {
    if (controller_->axElementAtPointProvider)
        if (auto element = controller_->axElementAtPointProvider(pid, point)) return element;
    return AXWindowSubtreeWalker::inspectElement(controller_->desktop().accessibility(), pid, point);
}

// The arguments are taken by value because the coroutine can outlive the caller's own copies;
// references would dangle after the first suspension.
QCoro::Task<void> WindowVoicePipeline::runVoicePipeline(QString command, quint32 windowId, qint32 pid,
                                                        QRectF fallbackFrame, std::stop_token stop) {
    if (!sessionHolds(windowId, stop)) co_return;

    VoiceRun run;
    run.command = command;
    run.windowId = windowId;
    run.pid = pid;
    run.stop = stop;
    run.frame = controller_->axWindowFrame(pid, windowId).value_or(fallbackFrame);
    // A window without an accessibility element still goes the whole way, with nothing
    // to ground on.
    run.candidates = windowCandidates(pid, windowId, run.frame);

    // Read from the words, not from the plan: a scroll or key command counts as direct even when
    // the grounder gives it a low confidence.
    const bool direct = isDirect(WindowVoiceParser::parse(command));
    const WindowVoiceGroundingResult grounded = WindowVoiceGrounder::ground(command, run.candidates);
    // A refusal stops here, before Skydive or a vision model could be given the same command.
    if (const auto *refused = grounded.as<WindowVoiceGroundingResult::Refused>()) {
        send(windowId, QStringLiteral("refused"), refused->reason);
        co_return;
    }
    if (const WindowVoicePlan *plan = grounded.plan()) {
        if (runsAtOnce(*plan, direct, controller_->preferSkydive)) {
            co_await executeVoicePlan(*plan, windowId, pid, run.frame, stop);
            co_return;
        }
        run.fallbackPlan = *plan;
    }

    if (co_await handOffToSkydive(run) == HandOff::ended) co_return;
    // A confident plan gets here only when Skydive was preferred and did not take the command. One
    // at 0.4 stays in the record instead, and the cascade falls back on it last.
    if (run.fallbackPlan && isConfident(*run.fallbackPlan)) {
        co_await executeVoicePlan(*run.fallbackPlan, windowId, pid, run.frame, stop);
        co_return;
    }
    co_await runVisionCascade(run);
}

// Blank names are skipped, but trimming serves the test alone: a name with outer spaces is
// returned with them. The active window's details come first, then the record saved for this
// window id.
QString WindowVoicePipeline::skydiveAppName(quint32 windowId) const {
    if (const auto &row = controller_->activeWindowMeta)
        if (!row->appName.trimmed().isEmpty()) return row->appName;
    const auto &saved = controller_->stateMachine.saved;
    if (const auto record = saved.find(windowId); record != saved.end())
        if (!record->second.appName.trimmed().isEmpty()) return record->second.appName;
    return defaultAppName;
}

// The lambdas capture a weak controller pointer and the window id, not this object, since they can
// fire after the run has ended. A later hand-off on the same bridge replaces them, so reports then
// go to the newer command's window.
void WindowVoicePipeline::installSkydiveCallbacks(SkydiveControlling &bridge, quint32 windowId) const {
    QPointer<WindowController> controller = controller_;
    bridge.onWatchdogTriggered = [controller, windowId](const QString &reason) {
        if (controller) controller->sendVoiceStatus(windowId, QStringLiteral("refused"), reason);
    };
    bridge.onWatchdogFinished = [controller, windowId] {
        if (controller) controller->sendVoiceStatus(windowId, QStringLiteral("done"), skydiveDoneText);
    };
}

QCoro::Task<WindowVoicePipeline::HandOff> WindowVoicePipeline::handOffToSkydive(VoiceRun &run) {
    // Held for the whole hand-off: the controller may be given another one meanwhile.
    const std::shared_ptr<SkydiveControlling> bridge = controller_->skydiveBridge;
    // Nothing has been sent to the phone yet, so the run can go on as if there were no Skydive.
    if (!bridge || !bridge->detectInstallation().isReady()) co_return HandOff::goOn;

    // Skydive sees the whole window: nothing in it may be forbidden.
    const auto focused = focusedElement(run.pid);
    auto isForbidden = [](const AXWindowCandidate &c) { return WindowVoiceSafety::isForbiddenCandidate(c); };
    // The focused element is tested on its own because the candidate list may not include it.
    const bool forbidden = std::any_of(run.candidates.begin(), run.candidates.end(), isForbidden) ||
                           (focused && isForbidden(*focused));
    if (forbidden) {
        send(run.windowId, QStringLiteral("refused"), safetyText);
        co_return HandOff::ended;
    }

    send(run.windowId, QStringLiteral("thinking"), skydiveThinkingText);
    const QString appName = skydiveAppName(run.windowId);
    // Set before the prompt is started, so that a report from the watch during the wait already
    // reaches this window.
    installSkydiveCallbacks(*bridge, run.windowId);
    const SkydiveExecutionResult result = co_await bridge->executePrompt(run.command, appName, run.pid, run.windowId,
                                                                         controller_->hiddenApps, run.stop);

    // Skydive may be acting already: whatever it answered, it is stopped when the command
    // or its session has ended meanwhile. A protected window is the watch's business now.
    const bool holds = !run.stop.stop_requested() && controller_ &&
                       controller_->stateMachine.activeWindowId == run.windowId &&
                       !controller_->stateMachine.pausedByMac;
    if (!holds) {
        // Goes through the local shared pointer, so the stop gets out even when the controller is
        // gone. No status follows, as the session it belonged to is over.
        bridge->emergencyStop();
        co_return HandOff::ended;
    }
    switch (result.kind) {
    // Submitted means taken on, not finished: the phone gets "acting" now, and "done" or "refused"
    // comes later from the callbacks installed above.
    case SkydiveExecutionResult::Kind::submitted:
        send(run.windowId, QStringLiteral("acting"), result.text);
        co_return HandOff::ended;
    case SkydiveExecutionResult::Kind::refused:
        send(run.windowId, QStringLiteral("refused"), result.text);
        co_return HandOff::ended;
    // Neither outcome is told to the phone, because the kept plan or the cascade may still carry
    // the command out.
    case SkydiveExecutionResult::Kind::unavailable:
    case SkydiveExecutionResult::Kind::failed:
        break;
    }
    co_return HandOff::goOn;
}

}  // namespace kd
