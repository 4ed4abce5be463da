#pragma once
// The desktop the window features act on, facet by facet. One instance lives for the
// whole process; the facets it hands out live as long as it does.

#include "platform/Accessibility.h"
#include "platform/Capture.h"
#include "platform/InputMonitor.h"
#include "platform/OperatingSystem.h"
#include "platform/Pasteboard.h"
#include "platform/Permissions.h"
#include "platform/RunningApps.h"
#include "platform/SettingsDomains.h"
#include "platform/SyntheticEvents.h"
#include "platform/WindowList.h"
#include "platform/Workspace.h"

namespace kd {

class Desktop {
public:
    virtual ~Desktop() = default;

    virtual WindowList &windowList() = 0;
    virtual RunningApps &runningApps() = 0;
    virtual Permissions &permissions() = 0;
    virtual Accessibility &accessibility() = 0;
    virtual SyntheticEvents &syntheticEvents() = 0;
    virtual InputMonitor &inputMonitor() = 0;
    virtual Capture &capture() = 0;
    // The general pasteboard, shared with every other application.
    virtual Pasteboard &generalPasteboard() = 0;
    virtual Workspace &workspace() = 0;
    virtual OperatingSystem &operatingSystem() = 0;
    // Other applications' settings.
    virtual SettingsDomains &settingsDomains() = 0;
};

}  // namespace kd
