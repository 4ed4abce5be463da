#pragma once
// How an accepted voice command is carried out on the session's window. In order of
// preference: a plan grounded on the window's accessibility elements, run at once when it
// is a scroll or a key press or confident enough; the hand-off to Skydive; the vision
// cascade on a picture of the window. A grounded plan not run at once is held back and
// run when nothing better comes. Every action goes through the controller's own input
// operations, with the same checks, and ends with exactly one final "voiceStatus" frame,
// or with none when the session moved on or the command was cancelled.
//
// One per controller, set as its voice pipeline by whoever builds both; main thread only.
// Holds the controller weakly. The bodies are split by concern: the run and the Skydive
// hand-off (WindowVoicePipeline.cpp), the vision cascade with its screening
// (WindowVoicePipelineCascade.cpp) and carrying out a plan (WindowVoicePipelineExecute.cpp).

#include "controller/SkydiveControlling.h"
#include "controller/VoicePipeline.h"
#include "controller/WindowInputResult.h"
#include "voice/VoiceCascadeOutcome.h"
#include "voice/VoiceIntent.h"
#include "voice/WindowVoiceCascadeStage.h"
#include "voice/WindowVoicePlan.h"
#include "voice/WindowVoiceVisionPlanner.h"
#include "windows/AXWindowCandidate.h"

#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace kd {

class WindowController;

class WindowVoicePipeline final : public VoicePipeline {
public:
    // A grounded tap or typing plan at least this sure runs at once.
    static constexpr double confidenceThreshold = 0.65;
    // The wait between the tap that focuses a field and the paste into it.
    static constexpr std::chrono::milliseconds fieldFocusPause{25};
    static inline const QString safetyText = QStringLiteral("安全保護：不能用 AI 語音代按「通過」、密碼或系統授權");
    static inline const QString failureText = QStringLiteral("執行失敗，請改用手動操作");
    static inline const QString fieldTapFailureText = QStringLiteral("無法點選輸入欄位");
    static inline const QString nothingToDoText = QStringLiteral("找不到可執行的操作，請直接點選或換個說法");
    static inline const QString skydiveThinkingText = QStringLiteral("正在交給 Skydive…");
    static inline const QString skydiveDoneText = QStringLiteral("Skydive 執行完成");
    // Given to Skydive when the window's application has no name.
    static inline const QString defaultAppName = QStringLiteral("目前 App");

    explicit WindowVoicePipeline(WindowController &controller);

    // Carries out a whole action in place of the controller's input operations; empty in
    // the app. It gets the action as planned, in window fractions. The screening before it
    // still runs.
    std::function<WindowInputResult(const WindowVoiceAction &action, qint32 pid, quint32 windowId, QRectF winFrame)>
        voiceInputExecutor;
    // Replacement hooks for the vision stages, both empty in the app: a stage list (even
    // an empty one) is asked as it is; else one planner stands in for the built-in stages.
    std::optional<WindowVoiceCascadeStages> voiceCascadePlanners;
    std::shared_ptr<WindowVoiceVisionPlanner> voiceVisionPlanner;

    QCoro::Task<void> runVoicePipeline(QString command, quint32 windowId, qint32 pid, QRectF fallbackFrame,
                                       std::stop_token stop) override;

    // Carries one plan out on the session's window: the session check, the screening of
    // the target, "acting", the input operations and one final frame.
    QCoro::Task<void> executeVoicePlan(WindowVoicePlan plan, quint32 windowId, qint32 pid, QRectF winFrame,
                                       std::stop_token stop);

    // A window fraction, clamped to 0...1, as a point of `frame`'s coordinates.
    static QPointF screenPoint(const QRectF &frame, double normX, double normY);
    // At or above the threshold; never for a confidence that is not a number.
    static bool isConfident(const WindowVoicePlan &plan);
    // Scrolls and key presses are run whatever the grounder's confidence.
    static bool isDirect(const std::optional<VoiceIntent> &intent);
    // Whether a grounded plan runs at once, before Skydive and the vision cascade.
    static bool runsAtOnce(const WindowVoicePlan &plan, bool direct, bool preferSkydive);

    // The vision stages for one command, built anew every time, so that a tool installed,
    // a changed agent setting or a changed environment counts from the next command.
    WindowVoiceCascadeStages resolvedVisionCascadeStages() const;
    // A secure text field by its flag, role or subrole, whatever its texts say.
    static bool isSecureCandidate(const AXWindowCandidate &candidate);
    // The "thinking" text before a stage is asked: the first one, and every later one.
    static QString stageProgressText(const QString &providerName, bool first);

private:
    // What one run knows from its start to its end.
    struct VoiceRun {
        QString command;
        quint32 windowId = 0;
        qint32 pid = 0;
        // The live accessibility frame, else the one saved at opening.
        QRectF frame;
        std::vector<AXWindowCandidate> candidates;  // in walk order
        std::optional<WindowVoicePlan> fallbackPlan;
        std::stop_token stop;
    };
    enum class HandOff { ended, goOn };

    bool sessionHolds(quint32 windowId, const std::stop_token &stop) const;
    void send(quint32 windowId, const QString &voiceState, const QString &summary,
              std::optional<double> x = std::nullopt, std::optional<double> y = std::nullopt) const;

    std::vector<AXWindowCandidate> windowCandidates(qint32 pid, quint32 windowId, const QRectF &frame) const;
    // The hooks first; the walker when a hook is empty or answers nothing.
    std::optional<AXWindowCandidate> focusedElement(qint32 pid) const;
    std::optional<AXWindowCandidate> elementAt(qint32 pid, QPointF point) const;
    // False when a protected window above covers the point or the element there is forbidden.
    bool pointIsSafe(qint32 pid, quint32 windowId, QPointF point) const;
    bool focusIsSafe(qint32 pid) const;

    QCoro::Task<HandOff> handOffToSkydive(VoiceRun &run);
    // Installs the watch's callbacks for this command's window; they outlive the run.
    void installSkydiveCallbacks(SkydiveControlling &bridge, quint32 windowId) const;
    QString skydiveAppName(quint32 windowId) const;
    QCoro::Task<void> runVisionCascade(VoiceRun &run);
    // The held-back plan whatever its confidence, else the phone is told that nothing
    // could be done.
    QCoro::Task<void> runFallbackOrGiveUp(VoiceRun &run);
    // False when a vision plan must not be carried out.
    bool visionPlanPasses(const VoiceCascadeOutcome::VisionPlan &answer, const VoiceRun &run) const;
    // The input operations for one action; none when the call has ended already (a failed
    // session check, or a field tap that failed and said so).
    QCoro::Task<std::optional<WindowInputResult>> perform(WindowVoiceAction action, quint32 windowId, qint32 pid,
                                                          QRectF winFrame, std::stop_token stop);

    QPointer<WindowController> controller_;
};

}  // namespace kd
