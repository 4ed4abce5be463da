#pragma once
// The simulated desktop: one SimWorld and every facet over it, loaded from a scenario or
// built by a test. What tests, the demo and the phone stand-in run against.

#include "platform/Desktop.h"
#include "platform/sim/SimAccessibility.h"
#include "platform/sim/SimCapture.h"
#include "platform/sim/SimInputMonitor.h"
#include "platform/sim/SimOperatingSystem.h"
#include "platform/sim/SimPermissions.h"
#include "platform/sim/SimRunningApps.h"
#include "platform/sim/SimScenario.h"
#include "platform/sim/SimSettingsDomains.h"
#include "platform/sim/SimSyntheticEvents.h"
#include "platform/sim/SimWindowList.h"
#include "platform/sim/SimWorkspace.h"
#include "platform/sim/SimWorld.h"

#include <memory>

namespace kd::sim {

class SimDesktop final : public Desktop {
public:
    explicit SimDesktop(Clock &clock = Clock::system());
    SimDesktop(const SimScenario &scenario, Clock &clock = Clock::system());
    // Throws DecodeError when the file cannot be read or does not hold a valid scenario.
    static std::unique_ptr<SimDesktop> fromScenarioFile(const QString &path, Clock &clock = Clock::system());

    WindowList &windowList() override { return windowList_; }
    RunningApps &runningApps() override { return runningApps_; }
    Permissions &permissions() override { return permissions_; }
    Accessibility &accessibility() override { return accessibility_; }
    SyntheticEvents &syntheticEvents() override { return events_; }
    InputMonitor &inputMonitor() override { return inputMonitor_; }
    Capture &capture() override { return capture_; }
    Pasteboard &generalPasteboard() override { return world_.pasteboard(); }
    Workspace &workspace() override { return workspace_; }
    OperatingSystem &operatingSystem() override { return system_; }
    SettingsDomains &settingsDomains() override { return settings_; }

    // The simulated side, for tests and the demo.
    SimWorld &world() { return world_; }
    SimCapture &simCapture() { return capture_; }
    SimInputMonitor &simInputMonitor() { return inputMonitor_; }
    SimPasteboard &simPasteboard() { return world_.pasteboard(); }
    SimRunningApps &simRunningApps() { return runningApps_; }

private:
    SimWorld world_;
    SimWindowList windowList_{world_};
    SimRunningApps runningApps_{world_};
    SimPermissions permissions_{world_};
    SimAccessibility accessibility_{world_};
    SimSyntheticEvents events_{world_};
    SimInputMonitor inputMonitor_;
    SimCapture capture_{world_};
    SimWorkspace workspace_{world_, runningApps_};
    SimOperatingSystem system_{world_};
    SimSettingsDomains settings_{world_};
};

}  // namespace kd::sim
