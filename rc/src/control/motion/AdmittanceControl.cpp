#include "control/motion/AdmittanceControl.h"

namespace rc::control {

AdmittanceControl::AdmittanceControl(double sampleTime) : T_(sampleTime) {}

AdmittanceControl::~AdmittanceControl() = default;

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

}  // namespace rc::control
