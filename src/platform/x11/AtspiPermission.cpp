#include "platform/x11/AtspiPermission.h"

namespace kd::x11 {

bool AtspiPermission::granted() const {
    const QDeadlineTimer d(AtspiBus::callBound);
    return bus_.up() && bus_.enabled(d) == true;
}

bool AtspiPermission::request() {
    bus_.setEnabled(true, QDeadlineTimer(AtspiBus::callBound));
    return granted();
}

}  // namespace kd::x11
