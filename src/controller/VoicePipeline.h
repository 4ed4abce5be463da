#pragma once
// What the controller hands an accepted voice command to. The pipeline lives with the
// voice code above the controller; whoever builds both gives the controller one.

#include <QRectF>
#include <QString>

#include <QCoro/QCoroTask>

#include <stop_token>

namespace kd {

class VoicePipeline {
public:
    virtual ~VoicePipeline() = default;
    // Carries out one command on the session's window, reporting only through "voiceStatus"
    // frames. `command` is trimmed and has passed the safety rules; `fallbackFrame` is the
    // window's frame when the session opened it, in screen points. Stops silently, at its
    // next check, once `stop` is requested or the session moved on. Never throws.
    virtual QCoro::Task<void> runVoicePipeline(QString command, quint32 windowId, qint32 pid, QRectF fallbackFrame,
                                               std::stop_token stop) = 0;
};

}  // namespace kd
