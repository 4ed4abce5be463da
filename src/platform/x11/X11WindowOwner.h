#pragma once
// The process a window belongs to, as the window list says: the X server's word on the
// window's client (X-Resource) first, since any client may write any _NET_WM_PID and so
// pass its window off as another process's; the window's own _NET_WM_PID only where the
// server has no word (a remote client, a server without X-Resource).

#include "platform/x11/X11Connection.h"

#include <xcb/res.h>

#include <optional>

namespace kd::x11 {

// A process id as a window's property or the server gives it, when it can be one.
std::optional<qint32> validPid(quint32 pid);
// The process of a local client in the server's answer on it (a remote one has none).
std::optional<qint32> localClientPid(const xcb_res_query_client_ids_reply_t &reply);

std::optional<qint32> windowOwnerPid(X11Connection &x, xcb_window_t window,
                                     QDeadlineTimer deadline = QDeadlineTimer(X11Connection::defaultWait));

}  // namespace kd::x11
