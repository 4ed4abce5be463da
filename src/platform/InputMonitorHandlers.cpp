#include "platform/InputMonitorHandlers.h"

#include <QTimer>

#include <vector>

namespace kd {

quint64 InputMonitorHandlers::add(quint64 mask, InputMonitorHandler handler) {
    const quint64 token = next_++;
    monitors_.emplace(token, Monitor{mask, std::move(handler)});
    return token;
}

void InputMonitorHandlers::remove(quint64 token) { monitors_.erase(token); }

bool InputMonitorHandlers::watches(quint64 mask) const {
    for (const auto &[token, m] : monitors_)
        if (m.mask & mask) return true;
    return false;
}

void InputMonitorHandlers::enqueue(const MonitoredEvent &event) {
    if (monitors_.empty()) return;
    queue_.push_back({event, next_ - 1});
    if (scheduled_) return;
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        scheduled_ = false;
        deliverPending();
    });
}

void InputMonitorHandlers::deliverPending() {
    while (!queue_.empty()) {
        const Queued q = queue_.front();
        queue_.pop_front();
        // Handlers may add or remove monitors; each monitor that was there when the event
        // happened, and still is, sees it once.
        std::vector<quint64> tokens;
        for (const auto &[token, m] : monitors_)
            if (token <= q.newestMonitor && (m.mask & monitorMaskBit(q.event.type))) tokens.push_back(token);
        for (const quint64 token : tokens) {
            const auto it = monitors_.find(token);
            if (it == monitors_.end()) continue;
            // A copy: the handler may remove its own monitor.
            const InputMonitorHandler handler = it->second.handler;
            handler(q.event);
        }
    }
}

}  // namespace kd
