/*
 * Brings one axis to rest by planning phase times once and then integrating acceleration to
 * velocity to position, one cycle per call. init accepts a plan only in state 0, excute advances
 * the live state through step, and reset returns to state 0. lookAheadExecute runs the same step
 * on its own copies, so the live motion is not disturbed.
 */
#include "tpl/law/StopCat1.h"

#include <algorithm>
#include <cmath>

namespace v {
namespace tpl {

int StopCat1::init(StopCat1Input const& in) {
    if (output_.state != 0) return -1;
    a0_ = in.acceleration;
    v0_ = in.velocity;
    p0_ = in.position;
    pos_state_ = in.position;
    vel_state_ = in.velocity;
    cycle_ = in.cycle;

    double D, J;
    if (std::fabs(in.deceleration) < 1e-5) {
        // The default grows with the start state: v0 = 100, a0 = 0 give D = 1000 and J = 50000.
        // Jerk stays 50 times D at both bounds as well.
        D = v0_ * v0_ / 10.0 + 2.0 * std::fabs(a0_);
        if (D < 100.0) {
            D = 100.0;
            J = 5000.0;
        } else if (D > 3000.0) {
            D = 3000.0;
            J = 150000.0;
        } else {
            J = 50.0 * D;
        }
    } else {
        J = in.jerk;
        D = in.deceleration;
    }
    // Floors keep every later division finite, whatever the caller passed.
    D = std::max(D, 100.0);
    if (J <= 5000.0) J = 5000.0;
    dec_ = D;
    jerk_ = J;
    direction_ = v0_ > 0.0 ? 1.0 : -1.0;

    // This is the peak deceleration a triangular ramp would need. For v0 = 100, a0 = 0, D = 1000,
    // J = 50000 it is 2236, above D, so D is held: t1 = 0.02, t2 = 0.08, te = 0.12.
    const double apk = std::sqrt(J * std::fabs(v0_) + a0_ * a0_ / 2.0);
    if (apk > D) {
        t1_ = direction_ * a0_ / J + D / J;
        t2_ = a0_ * a0_ / (2.0 * J * D) + std::fabs(v0_) / D - D / J;
        te_ = t1_ + t2_ + D / J;
    } else {
        const double u = std::sqrt(std::fabs(v0_) / J + a0_ * a0_ / (2.0 * J * J));
        t1_ = direction_ * a0_ / J + u;
        t2_ = 0.0;
        te_ = t1_ + u;
    }
    elapsed_ = 0.0;
    output_.state = 1;
    return 1;
}

void StopCat1::step(double t, StepState& s, StopCat1Output& out) const {
    const double dir = direction_, J = jerk_, D = dec_;
    // A trapezoidal ramp always has a constant-deceleration phase (t2 > 0).
    const bool trapezoid = t2_ > 0.0;
    if (t < t1_) {
        s.acc = a0_ - dir * J * t;
    } else if (trapezoid && t < t1_ + t2_) {
        s.acc = -dir * D;
    } else if (t < te_) {
        // Without a constant phase the ramp-down starts from the acceleration reached at t1, not
        // from -D.
        s.acc = trapezoid ? (t - t1_ - t2_) * dir * J - dir * D : (t - t1_ - t2_) * dir * J + (a0_ - dir * J * t1_);
    } else {
        s.acc = 0.0;
    }
    // From te on the velocity is forced to 0, so integration error cannot keep the axis creeping;
    // state 3 follows in the same step.
    const double vel = t < te_ ? s.vel + s.acc * cycle_ : 0.0;
    s.vel = vel;
    s.pos += cycle_ * vel;
    out.state = 2;
    if (std::fabs(vel) < 0.001) {
        out.state = 3;
        s.acc = 0.0;
        s.vel = 0.0;
    }
    out.position = s.pos;
    out.velocity = s.vel;
    out.acceleration = s.acc;
}

int StopCat1::excute() {
    if (output_.state == 0) {
        look_ahead_output_ = output_;
        return -1;
    }
    if (output_.state != 1 && output_.state != 2) return 0;
    // Time advances first, so the first step after init is evaluated at one cycle, not at 0.
    elapsed_ += cycle_;
    StepState s{acc_cmd_, vel_state_, pos_state_};
    step(elapsed_, s, output_);
    acc_cmd_ = s.acc;
    vel_state_ = s.vel;
    pos_state_ = s.pos;
    return 1;
}

int StopCat1::getResult(StopCat1Output& out) const {
    out = output_;
    return 1;
}

int StopCat1::reset() {
    output_ = StopCat1Output();
    look_ahead_output_ = StopCat1Output();
    return 1;
}

int StopCat1::lookAheadExecute(int n, StopCat1Output& out) {
    int rc = 0;
    // After init a call with n = 0 must come first: it copies the live output, and until then the
    // look-ahead state is 0 and other calls return -1.
    if (n == 0) {
        look_ahead_output_ = output_;
    } else if (look_ahead_output_.state == 0) {
        rc = -1;
    } else if (look_ahead_output_.state == 1 || look_ahead_output_.state == 2) {
        look_ahead_time_ = n * cycle_ + elapsed_;
        StepState s{look_ahead_acc_, look_ahead_vel_, look_ahead_pos_};
        step(look_ahead_time_, s, look_ahead_output_);
        look_ahead_acc_ = s.acc;
        look_ahead_vel_ = s.vel;
        look_ahead_pos_ = s.pos;
    }
    out = look_ahead_output_;
    return rc;
}

}  // namespace tpl
}  // namespace v
