#pragma once
// The accessibility permission on the X11 desktop: there is no trust list to be on, only
// the desktop's accessibility switch. It is granted while the accessibility bus answers,
// its registry runs and the switch (org.a11y.Status.IsEnabled) is on; asking for it turns
// the switch on, as the desktop's own setting does, and looks again.

#include "platform/x11/AtspiBus.h"

namespace kd::x11 {

class AtspiPermission {
public:
    explicit AtspiPermission(AtspiBus &bus) : bus_(bus) {}

    bool granted() const;
    bool request();

private:
    AtspiBus &bus_;
};

}  // namespace kd::x11
