#include "platform/x11/X11WindowOwner.h"

#include <limits>

namespace kd::x11 {

std::optional<qint32> validPid(quint32 pid) {
    if (pid == 0 || pid > quint32(std::numeric_limits<qint32>::max())) return std::nullopt;
    return qint32(pid);
}

std::optional<qint32> localClientPid(const xcb_res_query_client_ids_reply_t &reply) {
    for (auto it = xcb_res_query_client_ids_ids_iterator(&reply); it.rem; xcb_res_client_id_value_next(&it)) {
        if (!(it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) || it.data->length < 4) continue;
        if (const auto pid = validPid(*xcb_res_client_id_value_value(it.data))) return pid;
    }
    return std::nullopt;
}

std::optional<qint32> windowOwnerPid(X11Connection &x, xcb_window_t window, QDeadlineTimer deadline) {
    if (window == XCB_WINDOW_NONE) return std::nullopt;
    if (x.extension(&xcb_res_id)) {
        xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        auto r = x.reply<xcb_res_query_client_ids_reply_t>(xcb_res_query_client_ids(x.raw(), 1, &spec), deadline);
        if (r) {
            if (const auto pid = localClientPid(*r)) return pid;
        } else if (deadline.hasExpired() || !x.ok()) {
            // Not answered: what the window claims is no stand-in for the server's word.
            return std::nullopt;
        }
    }
    const auto claimed = x.propertyWord(window, x.atom(Atom::_NET_WM_PID), XCB_ATOM_CARDINAL, deadline);
    if (!claimed) return std::nullopt;
    return validPid(*claimed);
}

}  // namespace kd::x11
