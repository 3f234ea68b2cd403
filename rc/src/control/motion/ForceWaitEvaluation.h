#pragma once
// The force-controlled move's wait: up to three conditions on the TCP
// position and velocity (work-object frame; the angular part as rates of
// the pose's RPY angles, like the robot state's) and the TCP wrench (tool axes,
// or work-object axes for parameter type 1), each a band per component held
// for a minimum time, with a time-out, combined by the wait logic. Evaluated
// once per 16 ms by the move tasks while force control is active.
//
// The arm cycle publishes, every tick, one record with the wait parameters
// and logic it took, the active frames and that tick's measured flange pose,
// velocity and force (ForceControl::WaitInputs); this evaluation works on
// the newest whole record only, so it never sees a vector of two ticks and
// never touches the 4 ms thread's solver or working state. An init or a new
// logic on the cycle side shows here as a changed serial number: an init
// resets the timers, the clock and the latched start values; a new logic
// (a new wait) re-arms the latching and starts its own clock and timers.
//
// A condition that times out with a variable name sets that program
// variable (a boolean) to true, once per time-out; a missing variable or one
// of another type is left alone (the store reports its own error).
//
// Units: m, rad, m/s, rad/s, N, N m, s. Ownership: a member of the force
// controller. Threading: the slow cycle's thread only; nothing allocates
// except the variable write at a time-out.
#include <array>
#include <cstdint>

#include "control/base/EdgeTrigger.h"
#include "control/motion/ForceControl.h"

namespace rc::control {

class ForceWaitEvaluation {
public:
    using Axes = ForceControl::Axes;
    static constexpr double kBandEpsilon = 1e-6;

    ForceWaitEvaluation();

    // True when the wait is over.
    bool evaluate(const ForceControl::WaitInputs& in, bool forceControlActive);

    // The compared values of one record.
    static void measure(const ForceControl::WaitInputs& in, Axes& position, Axes& velocity, Axes& force);

    double clock() const { return clock_; }
    double timer(ForceControl::WaitKind kind) const { return timers_[kind]; }

private:
    struct Outcome {
        bool done = false;
    };
    void reset();
    // Band test, timer and time-out of one condition; true when it is done.
    bool conditionDone(const ForceControl::WaitInputs& in, ForceControl::WaitKind kind, const Axes& d);
    void setTimeoutVariable(const ForceControl::ForceWaitParams& params, ForceControl::WaitKind kind);

    std::array<Axes, ForceControl::kWaitKinds> start_{};
    std::array<double, ForceControl::kWaitKinds> timers_{};
    std::array<bool, ForceControl::kWaitKinds> variableSet_{};
    double clock_ = 0.0;
    EdgeTrigger<bool> edge_;
    std::uint32_t initSerial_ = 0;
    std::uint32_t logicSerial_ = 0;
};

}  // namespace rc::control
