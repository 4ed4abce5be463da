#pragma once
// A desktop with nothing on it, for a process that has none: no windows, no applications,
// no permissions; every request is refused and every capture fails.

#include "platform/Desktop.h"

#include <memory>

namespace kd {

class EmptyDesktop final : public Desktop {
public:
    EmptyDesktop();
    ~EmptyDesktop() override;

    WindowList &windowList() override;
    RunningApps &runningApps() override;
    Permissions &permissions() override;
    Accessibility &accessibility() override;
    SyntheticEvents &syntheticEvents() override;
    InputMonitor &inputMonitor() override;
    Capture &capture() override;
    Pasteboard &generalPasteboard() override;
    Workspace &workspace() override;
    OperatingSystem &operatingSystem() override;
    SettingsDomains &settingsDomains() override;

private:
    struct Facets;
    std::unique_ptr<Facets> facets_;
};

}  // namespace kd
