#pragma once
// Posting into the simulated world: every batch is logged with its target and tags, and
// takes effect there (pointer, clicks, typing, Command-V).

#include "platform/SyntheticEvents.h"
#include "platform/sim/SimWorld.h"

namespace kd::sim {

class SimSyntheticEvents final : public SyntheticEvents {
public:
    explicit SimSyntheticEvents(SimWorld &world) : world_(world) {}

    bool post(const std::vector<SyntheticEvent> &events, EventTarget to) override {
        if (!world_.countPost(events)) return false;
        world_.applyPosted(events, to);
        return true;
    }

private:
    SimWorld &world_;
};

}  // namespace kd::sim
