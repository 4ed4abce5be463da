#include "voice/WindowVoicePipeline.h"

#include "controller/WindowController.h"
#include "platform/Desktop.h"
#include "voice/WindowVoiceGrounder.h"
#include "voice/WindowVoiceParser.h"
#include "windows/AXWindowSubtreeWalker.h"
#include "windows/WindowVoiceSafety.h"

#include <cmath>

namespace kd {

WindowVoicePipeline::WindowVoicePipeline(WindowController &controller) : controller_(&controller) {}

bool WindowVoicePipeline::isConfident(const WindowVoicePlan &plan) {
    return !std::isnan(plan.confidence) && plan.confidence >= confidenceThreshold;
}

bool WindowVoicePipeline::isDirect(const std::optional<VoiceIntent> &intent) {
    return intent && (intent->as<VoiceIntent::Scroll>() || intent->as<VoiceIntent::Key>());
}

bool WindowVoicePipeline::runsAtOnce(const WindowVoicePlan &plan, bool direct, bool preferSkydive) {
    return direct || (!preferSkydive && isConfident(plan));
}

bool WindowVoicePipeline::sessionHolds(quint32 windowId, const std::stop_token &stop) const {
    return controller_ && controller_->voiceSessionHolds(windowId, stop);
}

void WindowVoicePipeline::send(quint32 windowId, const QString &voiceState, const QString &summary,
                               std::optional<double> x, std::optional<double> y) const {
    if (controller_) controller_->sendVoiceStatus(windowId, voiceState, summary, x, y);
}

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

    const bool direct = isDirect(WindowVoiceParser::parse(command));
    const WindowVoiceGroundingResult grounded = WindowVoiceGrounder::ground(command, run.candidates);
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
    if (run.fallbackPlan && isConfident(*run.fallbackPlan)) {
        co_await executeVoicePlan(*run.fallbackPlan, windowId, pid, run.frame, stop);
        co_return;
    }
    co_await runVisionCascade(run);
}

// Until the hand-off can be asked whether Skydive is ready on this desktop, it never is,
// and the command goes on as it does for Skydive not ready.
QCoro::Task<WindowVoicePipeline::HandOff> WindowVoicePipeline::handOffToSkydive(VoiceRun &) { co_return HandOff::goOn; }

// With no vision stage to ask, the held-back plan runs whatever its confidence, else the
// phone is told that nothing could be done.
QCoro::Task<void> WindowVoicePipeline::runVisionCascade(VoiceRun &run) {
    if (run.fallbackPlan) {
        co_await executeVoicePlan(*run.fallbackPlan, run.windowId, run.pid, run.frame, run.stop);
        co_return;
    }
    send(run.windowId, QStringLiteral("error"), nothingToDoText);
}

}  // namespace kd
