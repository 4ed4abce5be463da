#pragma once
// The running applications of the simulated world.

#include "platform/RunningApps.h"
#include "platform/sim/SimWorld.h"

#include <map>

namespace kd::sim {

class SimRunningApps final : public RunningApps {
public:
    explicit SimRunningApps(SimWorld &world) : world_(world) {}

    std::vector<RunningApp> list() const override;
    std::optional<RunningApp> byPid(qint32 pid) const override;
    std::optional<qint32> frontmostPid() const override { return world_.activePid(); }
    bool unhide(qint32 pid) override;
    bool activate(qint32 pid) override;
    std::optional<QString> ownBundleId() const override { return world_.ownBundleId; }

    // The icon drawn for an application: a rounded square of its colour.
    QImage iconOf(const SimApp &app) const;
    // That picture for any colour; null for an invalid one.
    static QImage drawIcon(const QColor &colour);

private:
    RunningApp record(const SimApp &app) const;
    SimWorld &world_;
    mutable std::map<qint32, QImage> icons_;
};

}  // namespace kd::sim
