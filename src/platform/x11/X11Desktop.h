#pragma once
// The real X11 desktop a phone reaches: the facets over one connection to the X server the
// hub runs on. A facet this side does not have answers as a desktop without that
// permission would (inputs refused), never from the simulation.

#include "platform/Desktop.h"
#include "platform/EmptyDesktop.h"
#include "platform/x11/AtspiAccessibility.h"
#include "platform/x11/AtspiBus.h"
#include "platform/x11/AtspiPermission.h"
#include "platform/x11/X11AppResolver.h"
#include "platform/x11/X11Capture.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11ManagedWindows.h"
#include "platform/x11/X11Permissions.h"
#include "platform/x11/X11RunningApps.h"
#include "platform/x11/X11WindowList.h"
#include "platform/x11/X11InputMonitor.h"
#include "platform/x11/X11Pasteboard.h"
#include "platform/x11/X11PostedEvents.h"
#include "platform/x11/X11SyntheticEvents.h"

#include <memory>

namespace kd::x11 {

class X11Desktop final : public Desktop {
public:
    // Nothing when no X server answers at `display` (empty: $DISPLAY). Pages, files and
    // applications open through `workspace`.
    static std::unique_ptr<X11Desktop> open(Workspace &workspace, const QString &display = {});
    ~X11Desktop() override;

    X11Connection &connection() { return *x_; }
    X11Permissions &x11Permissions() { return permissions_; }
    X11SyntheticEvents &x11Events() { return *events_; }
    X11Pasteboard &x11Pasteboard() { return *pasteboard_; }

    WindowList &windowList() override;
    RunningApps &runningApps() override;
    Permissions &permissions() override;
    Accessibility &accessibility() override;
    SyntheticEvents &syntheticEvents() override;
    InputMonitor &inputMonitor() override;
    Capture &capture() override;
    Pasteboard &generalPasteboard() override;
    Workspace &workspace() override { return workspace_; }
    OperatingSystem &operatingSystem() override;
    SettingsDomains &settingsDomains() override;

private:
    X11Desktop(std::unique_ptr<X11Connection> x, Workspace &workspace);

    std::unique_ptr<X11Connection> x_;
    Workspace &workspace_;
    X11ManagedWindows managed_;
    X11AppResolver apps_;
    X11WindowList windowList_;
    X11RunningApps runningApps_;
    X11Permissions permissions_;
    // What this side does not offer yet.
    EmptyDesktop none_;
    // Accessibility over AT-SPI: the bus, the facet, and the permission's half.
    std::unique_ptr<AtspiBus> atspiBus_;
    std::unique_ptr<AtspiAccessibility> accessibility_;
    std::unique_ptr<AtspiPermission> accessibilityPermission_;
    std::unique_ptr<X11Capture> capture_;
    // Input and the clipboard: the events the hub posts, recorded for the monitor; a paste
    // key waits for, and then holds, what the hub put on the clipboard.
    X11PostedEvents posted_;
    std::unique_ptr<X11SyntheticEvents> events_;
    std::unique_ptr<X11InputMonitor> monitor_;
    std::unique_ptr<X11Pasteboard> pasteboard_;
};

}  // namespace kd::x11
