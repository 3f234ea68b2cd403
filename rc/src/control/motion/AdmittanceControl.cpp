#include "control/motion/AdmittanceControl.h"

#include <algorithm>

namespace rc::control {

AdmittanceControl::AdmittanceControl(double sampleTime) : T_(sampleTime) {}

AdmittanceControl::~AdmittanceControl() = default;

void AdmittanceControl::init() {
    acceleration_.setZero();
    velocity_.setZero();
    displacement_.setZero();
    ftFeedback_.setZero();
}

double AdmittanceControl::error(int i) const {
    const auto k = static_cast<std::size_t>(i);
    switch (param_.direction[k]) {
        case kOff: return 0.0;
        case kTargetMinusMeasured: return param_.targetForce[k] - ftFeedback_[i];
        default: return ftFeedback_[i] - param_.targetForce[k];
    }
}

double AdmittanceControl::mass(int i) const {
    const double m = param_.virtualMass[static_cast<std::size_t>(i)];
    return m > kMinMassDamping ? m : 1.0;
}

double AdmittanceControl::damping(int i) const {
    const double b = param_.virtualDamping[static_cast<std::size_t>(i)];
    return b > kMinMassDamping ? b : 1.0;
}

double AdmittanceControl::stiffness(int i) const {
    const double k = param_.virtualStiffness[static_cast<std::size_t>(i)];
    return k > 0.0 ? k : 0.0;
}

void AdmittanceControl::integrate(int i, double a) {
    const auto k = static_cast<std::size_t>(i);
    acceleration_[i] = a;
    double v = std::min(param_.velocityUpperLimit[k], velocity_[i] + a * T_);
    v = std::max(param_.velocityLowerLimit[k], v);
    velocity_[i] = v;
    displacement_[i] += v * T_;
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
