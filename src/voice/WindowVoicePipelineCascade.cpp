// The vision cascade: the stages that can run now are asked one after another on a
// snapshot of the window, and a plan that comes back is screened before it is carried
// out. Nothing decisive from any of them leaves the held-back plan, or nothing to do.
#include "voice/WindowVoicePipeline.h"

#include "controller/WindowController.h"
#include "voice/VisionCascadeStages.h"
#include "windows/WindowVoiceSafety.h"

#include <algorithm>
#include <cmath>

namespace kd {

namespace {

const QString kSecureRole = QStringLiteral("AXSecureTextField");

// A window's size in whole points, halves away from zero.
int wholePoints(double points) { return int(std::lround(points)); }

// Keys that submit or paste what the window shows.
bool submitsOrPastes(const WindowVoiceAction::Key &key) {
    const QString k = key.key.toLower();
    if (k == QStringLiteral("return") || k == QStringLiteral("enter") || k == QStringLiteral("kp_enter") ||
        k == QStringLiteral("space"))
        return true;
    if (k != QStringLiteral("v")) return false;
    return std::any_of(key.modifiers.begin(), key.modifiers.end(), [](const QString &m) {
        const QString l = m.toLower();
        return l == QStringLiteral("cmd") || l == QStringLiteral("command");
    });
}

}  // namespace

WindowVoiceCascadeStages WindowVoicePipeline::resolvedVisionCascadeStages() const {
    VisionCascadeStages stages{voiceCascadePlanners, voiceVisionPlanner, controller_->dataDir()};
    const QString tempRoot = controller_->tempRoot();
    return stages.resolve(AsyncCLIRunner::processEnvironment(), std::nullopt,
                          tempRoot.isEmpty() ? std::nullopt : std::optional(tempRoot));
}

bool WindowVoicePipeline::isSecureCandidate(const AXWindowCandidate &candidate) {
    return candidate.isSecure || candidate.role.compare(kSecureRole, Qt::CaseInsensitive) == 0 ||
           candidate.subrole.value_or(QString()).compare(kSecureRole, Qt::CaseInsensitive) == 0;
}

QString WindowVoicePipeline::stageProgressText(const QString &providerName, bool first) {
    const QString lead = first ? QStringLiteral("正在請 ") : QStringLiteral("正在改請 ");
    return lead + providerName + QStringLiteral(" 看看畫面…");
}

QCoro::Task<void> WindowVoicePipeline::runFallbackOrGiveUp(VoiceRun &run) {
    if (run.fallbackPlan) {
        co_await executeVoicePlan(*run.fallbackPlan, run.windowId, run.pid, run.frame, run.stop);
        co_return;
    }
    send(run.windowId, QStringLiteral("error"), nothingToDoText);
}

bool WindowVoicePipeline::visionPlanPasses(const VoiceCascadeOutcome::VisionPlan &answer, const VoiceRun &run) const {
    const WindowVoiceVisionResponse &raw = answer.rawResponse;
    if (raw.action.toLower() == QStringLiteral("refuse")) return false;
    if (WindowVoiceSafety::isForbiddenText(raw.summary.value_or(QString()))) return false;
    if (WindowVoiceSafety::isForbiddenText(raw.text.value_or(QString()))) return false;

    const WindowVoiceAction &action = answer.plan.action;
    if (const auto *tap = action.as<WindowVoiceAction::Tap>())
        return pointIsSafe(run.pid, run.windowId, screenPoint(run.frame, tap->normX, tap->normY));
    if (const auto *type = action.as<WindowVoiceAction::TypeText>())
        return type->hasTarget()
                   ? pointIsSafe(run.pid, run.windowId, screenPoint(run.frame, *type->targetNormX, *type->targetNormY))
                   : focusIsSafe(run.pid);
    if (const auto *key = action.as<WindowVoiceAction::Key>()) {
        if (!focusIsSafe(run.pid)) return false;
        // Return or a paste acts on the whole window, including what the model was not shown.
        if (submitsOrPastes(*key))
            return std::none_of(run.candidates.begin(), run.candidates.end(),
                                [](const AXWindowCandidate &c) { return WindowVoiceSafety::isForbiddenCandidate(c); });
    }
    return true;
}

QCoro::Task<void> WindowVoicePipeline::runVisionCascade(VoiceRun &run) {
    WindowVoiceCascadeStages stages;
    for (auto &stage : resolvedVisionCascadeStages())
        if (stage && stage->isAvailable()) stages.push_back(std::move(stage));
    if (stages.empty()) {
        co_await runFallbackOrGiveUp(run);
        co_return;
    }

    // No picture of a window with a secure field goes to a model. Fields whose texts are
    // forbidden only stay out of the request.
    const auto focused = focusedElement(run.pid);
    if (std::any_of(run.candidates.begin(), run.candidates.end(), isSecureCandidate) ||
        (focused && isSecureCandidate(*focused))) {
        send(run.windowId, QStringLiteral("refused"), safetyText);
        co_return;
    }

    const std::optional<QByteArray> snapshot = co_await controller_->obtainVoiceSnapshot(run.windowId, run.stop);
    if (!sessionHolds(run.windowId, run.stop)) co_return;
    if (!snapshot || snapshot->isEmpty()) {
        co_await runFallbackOrGiveUp(run);
        co_return;
    }

    WindowVoiceVisionRequest request;
    request.command = run.command;
    request.jpegData = *snapshot;
    request.width = wholePoints(run.frame.width());
    request.height = wholePoints(run.frame.height());
    for (const AXWindowCandidate &c : run.candidates)
        if (!WindowVoiceSafety::isForbiddenCandidate(c)) request.candidates.push_back(c);

    for (size_t i = 0; i < stages.size(); ++i) {
        if (!sessionHolds(run.windowId, run.stop)) co_return;
        const std::shared_ptr<WindowVoiceCascadeStage> stage = stages[i];
        send(run.windowId, QStringLiteral("thinking"), stageProgressText(stage->providerName(), i == 0));
        const VoiceCascadeOutcome outcome = co_await stage->planVision(request, run.stop);
        if (!sessionHolds(run.windowId, run.stop)) co_return;

        if (const auto *handled = outcome.as<VoiceCascadeOutcome::HandledSubmitted>()) {
            send(run.windowId, QStringLiteral("acting"), handled->summary);
            co_return;
        }
        if (const auto *answer = outcome.as<VoiceCascadeOutcome::VisionPlan>()) {
            if (!visionPlanPasses(*answer, run)) {
                send(run.windowId, QStringLiteral("refused"), safetyText);
                co_return;
            }
            co_await executeVoicePlan(answer->plan, run.windowId, run.pid, run.frame, run.stop);
            co_return;
        }
        if (const auto *refused = outcome.as<VoiceCascadeOutcome::Refused>()) {
            send(run.windowId, QStringLiteral("refused"), refused->reason.isEmpty() ? safetyText : refused->reason);
            co_return;
        }
        // Unavailable or failed: the next stage is asked; the phone never sees why.
    }
    co_await runFallbackOrGiveUp(run);
}

}  // namespace kd
