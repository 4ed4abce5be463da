#pragma once
// Other applications' settings in the simulated world. A domain the world holds nothing
// for opens empty, as a real one does; only a domain marked unopenable cannot be read.

#include "platform/SettingsDomains.h"
#include "platform/sim/SimWorld.h"

namespace kd::sim {

class SimSettingsDomains final : public SettingsDomains {
public:
    explicit SimSettingsDomains(SimWorld &world) : world_(world) {}

    std::optional<QVariantMap> read(const QString &domain) const override {
        if (domain.isEmpty() || world_.unopenableSettingsDomains.count(domain)) return std::nullopt;
        const auto it = world_.settingsDomains.find(domain);
        return it == world_.settingsDomains.end() ? QVariantMap() : it->second;
    }

private:
    SimWorld &world_;
};

}  // namespace kd::sim
