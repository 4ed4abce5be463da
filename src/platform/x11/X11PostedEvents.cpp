#include "platform/x11/X11PostedEvents.h"

#include <algorithm>

namespace kd::x11 {

void X11PostedEvents::recordMotion(QPoint at) {
    if (onMotion) onMotion(at);
}

void X11PostedEvents::record(Kind kind, quint32 detail) {
    expire();
    records_.push_back({kind, detail, clock_.monotonicMs()});
}

bool X11PostedEvents::take(Kind kind, quint32 detail) {
    expire();
    const auto it = std::find_if(records_.begin(), records_.end(),
                                 [&](const Record &r) { return r.kind == kind && r.detail == detail; });
    if (it == records_.end()) return false;
    records_.erase(it);
    return true;
}

void X11PostedEvents::expire() {
    const qint64 now = clock_.monotonicMs();
    while (!records_.empty() && now - records_.front().ms > keepMs) records_.pop_front();
}

}  // namespace kd::x11
