#include "platform/x11/X11PostedEvents.h"

#include <algorithm>

namespace kd::x11 {

void X11PostedEvents::record(Kind kind, quint32 detail, QPoint at) {
    expire();
    records_.push_back({kind, detail, at, clock_.monotonicMs()});
    if (kind == Kind::motion && onMotion) onMotion(at);
}

bool X11PostedEvents::take(Kind kind, quint32 detail, QPoint at) {
    expire();
    const auto it = std::find_if(records_.begin(), records_.end(), [&](const Record &r) {
        return r.kind == kind && r.detail == detail && (kind != Kind::motion || r.at == at);
    });
    if (it == records_.end()) return false;
    if (kind == Kind::motion) {
        // The pointer is past the moves made before this one.
        const qint64 ms = it->ms;
        std::erase_if(records_, [&](const Record &r) { return r.kind == Kind::motion && r.ms <= ms; });
    } else {
        records_.erase(it);
    }
    return true;
}

void X11PostedEvents::expire() {
    const qint64 now = clock_.monotonicMs();
    while (!records_.empty() && now - records_.front().ms > keepMs) records_.pop_front();
}

}  // namespace kd::x11
