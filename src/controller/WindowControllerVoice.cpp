// A voice command's way in: the session's gates, the "thinking" frame and the one voice
// task that hands the command to the pipeline; and the check voice work makes after every
// wait.
#include "controller/WindowController.h"

#include "base/Clock.h"
#include "windows/WindowVoiceSafety.h"

namespace kd {

namespace {

const QString kThinking = QStringLiteral("thinking");
const QString kRefused = QStringLiteral("refused");
const QString kError = QStringLiteral("error");

}  // namespace

WindowServerFrame WindowController::voiceStatusFrame(std::optional<quint32> windowId, const QString &voiceState,
                                                     const QString &summary, std::optional<double> x,
                                                     std::optional<double> y) {
    WindowServerFrame f;
    f.type = QStringLiteral("voiceStatus");
    f.windowId = windowId;
    f.voiceState = voiceState;
    f.summary = summary;
    f.x = x;
    f.y = y;
    return f;
}

void WindowController::sendVoiceStatus(std::optional<quint32> windowId, const QString &voiceState,
                                       const QString &summary, std::optional<double> x, std::optional<double> y) {
    sendFrame(voiceStatusFrame(windowId, voiceState, summary, x, y));
}

bool WindowController::voiceSessionHolds(quint32 windowId, const std::stop_token &stop) {
    if (stop.stop_requested()) return false;
    if (stateMachine.activeWindowId != windowId) return false;
    if (stateMachine.pausedByMac) return false;
    return enforceActiveWindowPrivacy();
}

std::optional<TaskHandle> WindowController::handleVoiceCommand(const WindowClientFrame &frame) {
    // Also for a command that is then refused: the newest command always wins.
    cancelVoiceCommand();

    if (!permissions().accessibility) {
        sendVoiceStatus(frame.windowId, kRefused, QStringLiteral("目前為「只能看」模式，請先在 Mac 開啟輔助使用權限"));
        return std::nullopt;
    }
    if (stateMachine.pausedByMac) {
        sendVoiceStatus(frame.windowId, kRefused, QStringLiteral("Mac 目前有人在使用，已暫停手機語音操作"));
        return std::nullopt;
    }
    const auto saved = frame.windowId ? stateMachine.saved.find(*frame.windowId) : stateMachine.saved.end();
    if (!frame.windowId || stateMachine.activeWindowId != frame.windowId || saved == stateMachine.saved.end()) {
        sendVoiceStatus(frame.windowId, kError, QStringLiteral("目前沒有開啟對應的視窗"));
        return std::nullopt;
    }
    const quint32 windowId = *frame.windowId;
    const SavedWindowGeometry record = saved->second;

    // A protected window has ended the session here; the phone has had its frames.
    if (!enforceActiveWindowPrivacy()) {
        sendVoiceStatus(windowId, kRefused, WindowVoiceSafety::forbiddenMessage);
        return std::nullopt;
    }

    const QString command = frame.text.value_or(QString()).trimmed();
    if (const auto refusal = WindowVoiceSafety::validate(command)) {
        sendVoiceStatus(windowId, command.isEmpty() ? kError : kRefused, *refusal);
        return std::nullopt;
    }

    // The idle watch counts the command as activity.
    stateMachine.saved.at(windowId).lastActivityAt = clock_.monotonicMs();
    if (frame.inputSeq) {
        pendingEchoInputSeq = frame.inputSeq;
        pendingEchoSentAtMs = frame.sentAtMs;
    }
    sendVoiceStatus(windowId, kThinking, QStringLiteral("正在理解你的指令…"));

    const quint64 generation = ++voiceTaskGeneration;
    TaskHandle handle;
    voiceTask = handle;
    // The task begins on a later turn, as a task of its own: the bridge's message is done
    // by then, and a controller gone meanwhile takes the queued start with it.
    QPointer<WindowController> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, pipeline = voicePipeline, generation, stop = handle.token(), command, windowId, pid = record.pid,
         fallbackFrame = record.originalFrame] {
            if (!self) return;
            self->detachedTasks.start(runVoiceTask(self, pipeline, generation, stop, command, windowId, pid, fallbackFrame));
        },
        Qt::QueuedConnection);
    return handle;
}

QCoro::Task<void> WindowController::runVoiceTask(QPointer<WindowController> self,
                                                 std::shared_ptr<VoicePipeline> pipeline, quint64 generation,
                                                 std::stop_token stop, QString command, quint32 windowId, qint32 pid,
                                                 QRectF fallbackFrame) {
    if (!self) co_return;
    if (pipeline) {
        try {
            co_await pipeline->runVoicePipeline(command, windowId, pid, fallbackFrame, stop);
        } catch (...) {
            // Nobody awaits this task; a fault must not escape into the event loop.
        }
    }
    // A superseded or cancelled task leaves its successor's handle alone.
    if (self && self->voiceTaskGeneration == generation) self->voiceTask.reset();
}

}  // namespace kd
