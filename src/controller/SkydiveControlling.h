#pragma once
// What the controller asks of the Skydive hand-off: to stop at once. Every session end
// and every cancelled voice command calls it; the hand-off itself lives with the voice
// pipeline, which gives the controller its implementation.

namespace kd {

class SkydiveControlling {
public:
    virtual ~SkydiveControlling() = default;
    // Ends a hand-off in flight; does nothing when there is none. Never fails.
    virtual void emergencyStop() = 0;
};

}  // namespace kd
