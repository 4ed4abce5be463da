#pragma once
// A desktop whose facets come from another one, except its workspace: the hub on Linux
// acts on the simulated desktop's windows but opens pages and files for real.

#include "platform/Desktop.h"

namespace kd {

class DesktopWithWorkspace final : public Desktop {
public:
    DesktopWithWorkspace(Desktop &base, Workspace &workspace) : base_(base), workspace_(workspace) {}

    WindowList &windowList() override { return base_.windowList(); }
    RunningApps &runningApps() override { return base_.runningApps(); }
    Permissions &permissions() override { return base_.permissions(); }
    Accessibility &accessibility() override { return base_.accessibility(); }
    SyntheticEvents &syntheticEvents() override { return base_.syntheticEvents(); }
    InputMonitor &inputMonitor() override { return base_.inputMonitor(); }
    Capture &capture() override { return base_.capture(); }
    Pasteboard &generalPasteboard() override { return base_.generalPasteboard(); }
    Workspace &workspace() override { return workspace_; }
    OperatingSystem &operatingSystem() override { return base_.operatingSystem(); }
    SettingsDomains &settingsDomains() override { return base_.settingsDomains(); }

private:
    Desktop &base_;
    Workspace &workspace_;
};

}  // namespace kd
