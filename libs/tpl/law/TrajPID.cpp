/*
 * Moves an output toward a target with limited acceleration and rate, keeping its own state
 * between calls until reset.
 */
#include "tpl/law/TrajPID.h"

#include <algorithm>
#include <cmath>

namespace v {
namespace tpl {

void TrajPID::setParams(double kp, double kd, double dt) {
    kp_ = kp;
    kd_ = kd;
    dt_ = dt;
}

void TrajPID::reset() {
    output_ = 0.0;
    rate_ = 0.0;
    acceleration_ = 0.0;
    hold_count_ = 0;
    started_ = 0;
    last_target_ = 10.0;
    gain_factor_ = 1.0;
}

void TrajPID::execute(double target, double& value) {
    if (target > last_target_) {
        // An increase passes only after 50 held calls with value within 0.02 of the old target;
        // the count need not be consecutive.
        if (hold_count_ > 49) {
            hold_count_ = 0;
        } else {
            target = last_target_;
            if (std::fabs(value - last_target_) < 0.02) ++hold_count_;
        }
    }
    last_target_ = target;
    // The first call adopts the caller's value, so the output starts without a jump.
    if (started_ == 0) output_ = value;
    gain_factor_ = std::min(gain_factor_ + 0.02, 1.0);
    started_ = 1;
    acceleration_ = std::clamp(gain_factor_ * kp_ * (target - kd_ * rate_ - output_), -4.0, 4.0);
    rate_ = std::clamp(rate_ + acceleration_ * dt_, -1.0, 1.0);
    output_ += rate_ * dt_;
    // Only the returned value snaps to the target; output_ keeps its own course.
    value = std::fabs(output_ - target) < 0.02 ? target : output_;
}

}  // namespace tpl
}  // namespace v
