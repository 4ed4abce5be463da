#pragma once
// A vision stage's run on a fake tool that holds its answer (the "hang" scenario), on a
// manual clock, ended by a cancel or by the clock passing the stage's bound: the cases of
// each provider that check what such an end leaves behind.

#include "base/Clock.h"
#include "base/TaskHandle.h"
#include "voice/RunningTask.h"
#include "voice/VisionStageRig.h"
#include "voice/VoiceCascadeOutcome.h"

#include <chrono>
#include <optional>

namespace kd::test {

template <class Planner>
class HeldVisionRun {
public:
    // Starts the planner with `rig`'s settings for `provider`, on this run's clock.
    HeldVisionRun(const VisionStageRig &rig, const QString &provider)
        : rig_(rig), stage_(onClock(rig.settings(provider), clock_)),
          run_(stage_.planVision(VisionStageRig::request(), handle_.token())) {}

    // Waits until the tool holds the run, then ends it by a cancel or by the clock passing
    // the stage's 25 s bound; the outcome, nothing when the run did not end.
    std::optional<VoiceCascadeOutcome> end(bool byCancel) {
        if (!waitUntil([&] { return rig_.recorded(QStringLiteral("ready")); })) return std::nullopt;
        if (byCancel)
            handle_.cancel();
        else
            clock_.advance(std::chrono::seconds(25));
        if (!run_.wait()) return std::nullopt;
        return run_.value();
    }
    ManualClock &clock() { return clock_; }

private:
    static LocalVisionToolSettings onClock(LocalVisionToolSettings s, ManualClock &clock) {
        s.clock = &clock;
        return s;
    }
    const VisionStageRig &rig_;
    ManualClock clock_;
    Planner stage_;
    TaskHandle handle_;
    RunningTask<VoiceCascadeOutcome> run_;
};

}  // namespace kd::test
