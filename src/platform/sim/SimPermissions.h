#pragma once
// Permissions of the simulated world, switched at run time by tests and the demo.

#include "platform/Permissions.h"
#include "platform/sim/SimWorld.h"

namespace kd::sim {

class SimPermissions final : public Permissions {
public:
    explicit SimPermissions(SimWorld &world) : world_(world) {}

    bool screenRecording() const override { return world_.screenRecording; }
    bool accessibility() const override { return world_.accessibility; }
    AccessibilitySwitch accessibilitySwitch() const override { return world_.accessibilitySwitch; }
    bool requestScreenRecording() override {
        ++world_.screenRecordingRequests;
        if (world_.grantOnRequest) world_.screenRecording = true;
        return world_.screenRecording;
    }
    bool requestAccessibility() override {
        ++world_.accessibilityRequests;
        if (world_.grantOnRequest) world_.accessibility = true;
        return world_.accessibility;
    }

private:
    SimWorld &world_;
};

}  // namespace kd::sim
