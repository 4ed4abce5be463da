#include "platform/sim/SimInputMonitor.h"

namespace kd::sim {

std::optional<quint64> SimInputMonitor::addGlobalMonitor(quint64 mask, InputMonitorHandler handler) {
    if (installFails || !handler) return std::nullopt;
    return handlers_.add(mask, std::move(handler));
}

void SimInputMonitor::removeMonitor(quint64 token) { handlers_.remove(token); }

void SimInputMonitor::enqueue(const MonitoredEvent &event) { handlers_.enqueue(event); }

}  // namespace kd::sim
