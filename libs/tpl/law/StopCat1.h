#pragma once
// Controlled stop (category 1) of one axis along a jerk-limited deceleration
// ramp from whatever state the axis has when the stop is requested.
#include <cstdint>

namespace v {
namespace tpl {

struct StopCat1Input {
    double position = 0.0;
    double velocity = 0.0;
    double acceleration = 0.0;
    // Below 1e-5 in magnitude: default limits chosen from the start state.
    double deceleration = 0.0;
    double jerk = 0.0;
    double cycle = 0.0;
};

struct StopCat1Output {
    double position = 0.0;
    double velocity = 0.0;
    double acceleration = 0.0;
    // 0 idle, 1 initialised, 2 running, 3 stopped.
    int32_t state = 0;
};

class StopCat1 {
public:
    StopCat1() = default;

    // 1 when planned; -1 (nothing changed) unless idle: callers reset first.
    int init(StopCat1Input const& in);
    // 1 after a step, -1 when idle, 0 once stopped.
    int excute();
    int getResult(StopCat1Output& out) const;
    int reset();
    int lookAheadExecute(int n, StopCat1Output& out);

private:
    struct StepState {
        double acc, vel, pos;
    };
    // One explicit integration step at time t; returns the new velocity.
    void step(double t, StepState& s, StopCat1Output& out) const;

    StopCat1Output output_;
    double a0_ = 0.0;
    double v0_ = 0.0;
    double p0_ = 0.0;
    double cycle_ = 0.0;
    double dec_ = 0.0;
    double jerk_ = 0.0;
    double direction_ = 0.0;
    double t1_ = 0.0;
    double t2_ = 0.0;
    double te_ = 0.0;
    double elapsed_ = 0.0;
    double acc_cmd_ = 0.0;
    double vel_state_ = 0.0;
    double pos_state_ = 0.0;
    StopCat1Output look_ahead_output_;
    double look_ahead_time_ = 0.0;
    double look_ahead_acc_ = 0.0;
    double look_ahead_vel_ = 0.0;
    double look_ahead_pos_ = 0.0;
};

}  // namespace tpl
}  // namespace v
