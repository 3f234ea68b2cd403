#pragma once
// The fixed-gain admittance law: per Cartesian component (force x, y, z,
// moment x, y, z) a virtual mass-damper-spring driven by the force error,
// integrated once per cycle by semi-implicit Euler:
//   a = (e - B v - K x) / M,  v = clamp(v + a T),  x = x + v T.
// The law has no units of its own: displacement = force / stiffness and so
// on, whatever the gains imply. The gains it settles with, and how it takes
// them, are model/AdmittanceStability's.
//
// Ownership and threading: each controller belongs to one owner (the force
// controller, the motion controller) and is stepped on the 4 ms arm-cycle
// thread; no lock, no allocation, no errors.
#include <array>
#include <cstdint>

#include "common/CartesianAxes.h"
#include "control/model/AdmittanceStability.h"
#include "mbl/Matrix.h"

namespace rc::control {

class AdmittanceControl {
public:
    static constexpr int kAxes = v::common::kCartesianAxes;
    static constexpr double kMinMassDamping = admittance::kMinMassDamping;

    // Per component: 0 off (error 0), -1 error = target - measured, any
    // other value error = measured - target.
    enum Direction : std::int32_t { kOff = 0, kTargetMinusMeasured = -1 };

    struct ControlParam {
        std::array<std::int32_t, kAxes> direction{};
        std::array<double, kAxes> targetForce{};
        std::array<double, kAxes> virtualMass{};
        std::array<double, kAxes> virtualDamping{};
        std::array<double, kAxes> virtualStiffness{};
        std::array<double, kAxes> velocityUpperLimit{};
        std::array<double, kAxes> velocityLowerLimit{};  // wins when the limits cross
    };

    explicit AdmittanceControl(double sampleTime);
    virtual ~AdmittanceControl();

    // New parameters take effect at the next execute; the motion stays.
    // 0; a law that holds its gains to a rule of its own may refuse them
    // (-1, nothing changed).
    virtual int setControlParam(const ControlParam& param) {
        param_ = param;
        return 0;
    }
    const ControlParam& getControlParam() const { return param_; }
    // The measured force and moment.
    void updateFtFeedback(const v::mbl::Vector6& ft) { ftFeedback_ = ft; }

    // Zeroes acceleration, velocity, displacement and the force feedback.
    virtual void init();
    // One step of the law for the six components.
    virtual void execute();
    void getResult(v::mbl::Vector6& displacement, v::mbl::Vector6& velocity, v::mbl::Vector6& acceleration) const;
    // Keeps `share` (0 to 1) of the last step of the integrating laws (the
    // fixed gain and variable damping): its velocity and the displacement
    // it added are cut to that share, so that a law whose motion was held
    // back further on does not run ahead of the motion made.
    void keepShareOfStep(double share);

protected:
    // Defined here: the laws call them for every component of every step.
    // The force error of component i.
    double error(int i) const {
        const auto k = static_cast<std::size_t>(i);
        switch (param_.direction[k]) {
            case kOff: return 0.0;
            case kTargetMinusMeasured: return param_.targetForce[k] - ftFeedback_[i];
            default: return ftFeedback_[i] - param_.targetForce[k];
        }
    }
    // The gains as the law uses them.
    double mass(int i) const { return admittance::lawMass(param_.virtualMass[static_cast<std::size_t>(i)]); }
    double damping(int i) const { return admittance::lawDamping(param_.virtualDamping[static_cast<std::size_t>(i)]); }
    double stiffness(int i) const {
        return admittance::lawStiffness(param_.virtualStiffness[static_cast<std::size_t>(i)]);
    }
    // Acceleration a into component i: clamps the new velocity (the lower
    // limit last), then moves the displacement with it.
    void integrate(int i, double a) {
        const auto k = static_cast<std::size_t>(i);
        acceleration_[i] = a;
        const double free = velocity_[i] + a * T_;
        double v = free < param_.velocityUpperLimit[k] ? free : param_.velocityUpperLimit[k];
        v = param_.velocityLowerLimit[k] < v ? v : param_.velocityLowerLimit[k];
        velocity_[i] = v;
        displacement_[i] += v * T_;
    }

    double T_;
    ControlParam param_;
    v::mbl::Vector6 acceleration_;
    v::mbl::Vector6 velocity_;
    v::mbl::Vector6 displacement_;
    v::mbl::Vector6 ftFeedback_;
};

}  // namespace rc::control
