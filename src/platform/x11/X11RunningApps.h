#pragma once
// The running applications of an X11 desktop: every process that owns a managed window,
// and the hub itself, named after their desktop entries and shown by the entry's icon,
// else the window's own (_NET_WM_ICON). The frontmost one owns the
// active window; activating one asks the window manager (EWMH _NET_ACTIVE_WINDOW, as a
// pager does) for the process's front window, which also restores a minimized one.

#include "platform/RunningApps.h"
#include "platform/x11/X11AppResolver.h"
#include "platform/x11/X11ManagedWindows.h"

#include <map>

namespace kd::x11 {

class X11RunningApps final : public RunningApps {
public:
    // Icons are read at about this size (the largest the listing asks for, on a HiDPI phone).
    static constexpr int kIconSize = 128;

    X11RunningApps(X11Connection &x, X11ManagedWindows &windows, X11AppResolver &apps)
        : x_(x), windows_(windows), apps_(apps) {}

    std::vector<RunningApp> list() const override;
    std::optional<RunningApp> byPid(qint32 pid) const override;
    std::optional<qint32> frontmostPid() const override;
    // A process whose ordinary windows are all minimized is hidden; both bring its front
    // window forward.
    bool unhide(qint32 pid) override;
    bool activate(qint32 pid) override;
    std::optional<QString> ownBundleId() const override { return X11AppResolver::ownBundleId; }

private:
    std::vector<RunningApp> build(const ManagedWindows &windows) const;
    QImage iconOf(const ManagedWindow &front, const X11AppIdentity &identity) const;
    bool requestActive(qint32 pid);

    X11Connection &x_;
    X11ManagedWindows &windows_;
    X11AppResolver &apps_;
    // Icons read from windows, by window, dropped when the window goes.
    mutable std::map<xcb_window_t, QImage> windowIcons_;
    // Icons of desktop entries, by entry path.
    mutable std::map<QString, QImage> entryIcons_;
};

}  // namespace kd::x11
