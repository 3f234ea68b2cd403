/*
 * Tracks the end position of the loaded input with a discrete PID law. Each step turns the
 * velocity and position errors into a bounded acceleration, integrates that to a bounded velocity
 * and then to a position. calcInterp does the whole step on state kept in the members, so it must
 * be called once per time step and in order; execute does so with the configured cycle.
 */
#include "tpl/law/PIDInterp.h"

#include <algorithm>
#include <cmath>

namespace v {
namespace tpl {

void PIDInterp::reset() {
    // Only the tracking state restarts; gains, the tracked position and the
    // loaded input stay.
    started_ = 0.0;
    vel_state_ = 0.0;
    acc_cmd_ = 0.0;
    sat_excess_ = 0.0;
    pre_target_flag_ = 1.0;
}

int PIDInterp::execute() { return calcInterp(cycle_, &output_, &error_); }

int PIDInterp::lookAheadExecute(int, SingleInterpOutput*, int*) { return 0; }

int PIDInterp::calcInvInterp(double const&, double*) { return 0; }

int PIDInterp::calcInterp(double const& t, SingleInterpOutput* out, int* err) {
    *err = 0;
    acc_limit_ = 0.25 * input_.a1;
    target_ = input_.p1;
    start_ = input_.p0;
    dt_ = t;
    if (std::fabs(started_) < 1e-9) {
        target_vel_ = 0.0;
        pre_target_ = 0.0;
        pos_ = start_;
    }
    const double previous = std::fabs(pre_target_flag_) < 1e-6 ? target_ : pre_target_;
    started_ = 1.0;
    pre_target_flag_ = 1.0;
    pre_target_ = target_;

    target_vel_ = (target_ - previous) / dt_;
    const double velError = target_vel_ - vel_state_;
    pos_error_ = target_ - pos_;
    if (velError > 1.0) {
        integral_ = 0.0;
    } else {
        integral_ += dt_ * pos_error_;
    }
    last_pos_error_ = pos_error_;

    double u = kd_ * velError + kp_ * pos_error_ + ki_ * integral_;
    if (std::fabs(u) < 1e-10) {
        acc_cmd_ = 0.0;
        vel_ = 0.0;
        acc_ = 0.0;
        return 0;
    }
    // A negative acceleration parameter must not invert the bounds.
    const double lim = std::fabs(acc_limit_);
    // With a1 = 40 the bound is 10, so u = 250 becomes 10. The saturation feedback is added
    // afterwards, so acc_cmd_ may exceed the bound.
    u = std::min(std::max(u, -lim), lim);
    acc_cmd_ = kaw_ * sat_excess_ + u;
    const double unclamped = vel_state_ + dt_ * acc_cmd_;
    const double clamped = std::min(std::max(unclamped, -vel_limit_), vel_limit_);
    // Zero while the velocity is within its limit, otherwise opposite in sign to the excess: 503
    // against a limit of 500 gives -3, and the next step adds 10 * -3 = -30 to its acceleration.
    sat_excess_ = clamped - unclamped;
    vel_state_ = clamped;

    pos_ += dt_ * vel_state_;
    vel_ = vel_state_;
    acc_ = acc_cmd_;
    out->position = pos_;
    out->velocity = vel_;
    out->acceleration = acc_;
    out->completed = std::fabs(pos_ - target_) < 0.5;
    return 0;
}

}  // namespace tpl
}  // namespace v
