#include "platform/x11/X11Permissions.h"

#include <xcb/composite.h>
#include <xcb/shm.h>

namespace kd::x11 {

bool X11Permissions::screenRecording() const {
    // Each look asks the server, so a server that went or hangs takes the permission away.
    return x_.ok() && x_.sync() && x_.extension(&xcb_composite_id) && x_.extension(&xcb_shm_id);
}

}  // namespace kd::x11
