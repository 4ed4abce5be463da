#pragma once
// The simulated host: its version and home folder as the world says, and a file system in
// which the world's listed paths exist, with the bundles of its running, installed and
// launchable applications and every folder above them.

#include "platform/OperatingSystem.h"
#include "platform/sim/SimWorld.h"

namespace kd::sim {

class SimOperatingSystem final : public OperatingSystem {
public:
    explicit SimOperatingSystem(SimWorld &world) : world_(world) {}

    int majorVersion() const override { return world_.osMajorVersion; }
    QString homeDirectory() const override { return world_.homeDirectory; }
    bool fileExists(const QString &path) const override;

private:
    SimWorld &world_;
};

}  // namespace kd::sim
