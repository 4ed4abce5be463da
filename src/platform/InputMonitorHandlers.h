#pragma once
// The handlers of an input monitor's installed monitors, and the queue that hands them
// events: an event queued now reaches every monitor that watches its kind on a later turn
// of the event loop, as a system's monitor calls back after the code that is running now.
// Every input monitor keeps its monitors here; what differs between them is where the
// events come from.

#include "platform/InputMonitor.h"

#include <QObject>

#include <deque>
#include <map>

namespace kd {

class InputMonitorHandlers final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Keeps a handler for the kinds in `mask`; answers its token.
    quint64 add(quint64 mask, InputMonitorHandler handler);
    void remove(quint64 token);
    bool empty() const { return monitors_.empty(); }
    int size() const { return int(monitors_.size()); }
    // Whether some monitor watches a kind in `mask`.
    bool watches(quint64 mask) const;

    // Queues an event for every monitor there now that watches its kind.
    void enqueue(const MonitoredEvent &event);
    // Delivers every queued event now, in order.
    void deliverPending();
    // Forgets the queued events; they reach no one.
    void dropPending() { queue_.clear(); }

private:
    struct Monitor {
        quint64 mask;
        InputMonitorHandler handler;
    };
    struct Queued {
        MonitoredEvent event;
        quint64 newestMonitor;  // monitors installed later never see it
    };
    std::map<quint64, Monitor> monitors_;
    std::deque<Queued> queue_;
    quint64 next_ = 1;
    bool scheduled_ = false;
};

}  // namespace kd
