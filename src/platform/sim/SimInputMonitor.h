#pragma once
// The global input monitor of the simulated world. Events queue up and reach the
// handlers on a later turn of the event loop, as the system's monitor calls back after
// the code that is running now; deliverPending() hands them over at once.

#include "platform/InputMonitor.h"
#include "platform/InputMonitorHandlers.h"

#include <QObject>

namespace kd::sim {

class SimInputMonitor final : public QObject, public InputMonitor {
    Q_OBJECT
public:
    using QObject::QObject;

    std::optional<quint64> addGlobalMonitor(quint64 mask, InputMonitorHandler handler) override;
    void removeMonitor(quint64 token) override;

    // Queues an event for every monitor that watches its kind.
    void enqueue(const MonitoredEvent &event);
    // Delivers every queued event now, in order.
    void deliverPending() { handlers_.deliverPending(); }

    int monitorCount() const { return handlers_.size(); }
    bool installFails = false;

private:
    InputMonitorHandlers handlers_;
};

}  // namespace kd::sim
