/*
 * Turns force error into motion for six uncoupled components, each step starting from the velocity
 * and displacement the last one left.
 */
#include "control/motion/AdmittanceControl.h"

#include <algorithm>

namespace rc::control {

AdmittanceControl::AdmittanceControl(double sampleTime) : T_(sampleTime) {}

AdmittanceControl::~AdmittanceControl() = default;

// The gains and targets in param_ survive.
void AdmittanceControl::init() {
    acceleration_.setZero();
    velocity_.setZero();
    displacement_.setZero();
    ftFeedback_.setZero();
}

void AdmittanceControl::execute() {
    for (int i = 0; i < kAxes; ++i) {
        const double e = error(i);
        integrate(i, (e - damping(i) * velocity_[i] - stiffness(i) * displacement_[i]) / mass(i));
    }
}

void AdmittanceControl::getResult(v::mbl::Vector6& displacement, v::mbl::Vector6& velocity,
                                  v::mbl::Vector6& acceleration) const {
    displacement = displacement_;
    velocity = velocity_;
    acceleration = acceleration_;
}

void AdmittanceControl::keepShareOfStep(double share) {
    // A NaN share fails the comparison and keeps nothing.
    const double kept = share >= 0.0 ? std::min(share, 1.0) : 0.0;
    for (int i = 0; i < kAxes; ++i) {
        // Needs the uncut velocity, as the step added velocity times T_: share 0.25 at velocity
        // 0.4 takes back 0.3 T_, then velocity becomes 0.1.
        displacement_[i] -= (1.0 - kept) * velocity_[i] * T_;
        velocity_[i] *= kept;
    }
}

}  // namespace rc::control
