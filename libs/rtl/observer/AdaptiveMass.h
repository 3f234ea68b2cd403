#pragma once
// Online identification of the payload's mass and first moments (hence its
// centre of mass) from the joint torques while all joints move at constant
// speed. Per joint the torque residual (measured - model) is modelled as
// the change of mass and first moments times their regressors plus a
// per-joint offset that changes sign with the direction of motion; the
// sixteen-parameter estimator runs without forgetting, so the estimate only
// grows in confidence until the next init.
//
// Threads: the arm cycle calls setAdaptiveInputs and execute. init and
// getresult may come from any thread (model build, load-identification
// task): init posts the base load and the arm cycle takes it over at its
// next step, so it never waits; getresult reads the result that every step
// publishes, and sees a posted init as already applied.
//
// Ownership: storage allocated at construction; no later call allocates,
// locks or throws.
#include <atomic>
#include <cstdint>

#include "mbl/Matrix.h"
#include "rtl/observer/RLSF_16.h"
#include "rtl/observer/SeqlockBlock.h"
#include "common/ArmJoints.h"

namespace v {
namespace rtl {

// Seven groups of six joints.
struct AdaptiveMassInputs {
    double measuredTorque[common::kArmJoints] = {};
    double modelTorque[common::kArmJoints] = {};
    double commandVelocity[common::kArmJoints] = {}; // deg/s
    double massRegressor[common::kArmJoints] = {};
    double momentXRegressor[common::kArmJoints] = {};
    double momentYRegressor[common::kArmJoints] = {};
    double momentZRegressor[common::kArmJoints] = {};
};

class AdaptiveMass {
public:
    using Vector3 = v::mbl::Vector3;

    static constexpr int kJoints = v::common::kArmJoints;
    // Estimate layout: mass change, three first-moment changes, then one
    // offset per joint.
    static constexpr int kMassParams = 4;
    static constexpr int kOffsetBase = 4;
    static constexpr int kEstimated = kMassParams + kJoints;
    static constexpr double kInitialCovariance = 100.0;
    static constexpr double kForgetting = 1.0;
    // Identified masses at or below this (kg) count as no load.
    static constexpr double kMinMass = 1e-6;
    // The arm cycle steps the identifier only while every joint moves at
    // least this fast (deg/s) and accelerates at most this much (deg/s2).
    static constexpr double kMinSpeed = 0.01;
    static constexpr double kMaxAcceleration = 1e-4;

    AdaptiveMass();

    // Base load (kg, m): starts a new identification.
    void init(double mass, const Vector3& centre);
    void setAdaptiveInputs(const AdaptiveMassInputs& in) { inputs = in; }
    // Six estimator steps, one per joint; a joint with a non-finite sample
    // is left out.
    void execute();
    // Identified mass and centre; false (both 0) when the mass is not above
    // kMinMass.
    bool getresult(double& mass, Vector3& centre) const;

    // The arm cycle's gate: every joint's commanded speed at least kMinSpeed
    // and commanded acceleration at most kMaxAcceleration (deg/s, deg/s2).
    static bool isSteadyMotion(const double commandVelocity[kJoints], const double commandAcceleration[kJoints]);

    const RLSF_16::Vector& getTheta() const { return theta; }
    const RLSF_16::Covariance& getCovariance() const { return rls.getCovariance(); }

private:
    // Request: mass, centre. Result: base mass, base centre, estimate[0..3].
    static constexpr int kRequestValues = 4;
    static constexpr int kResultValues = 8;

    bool applyPendingInit();
    void publish();

    AdaptiveMassInputs inputs;
    RLSF_16::Vector theta;
    RLSF_16 rls;
    double baseMass;
    Vector3 baseCentre;

    SeqlockBlock initRequest;
    std::uint64_t appliedInit;
    std::atomic<std::uint64_t> publishedInit;
    SeqlockBlock result;
};

}  // namespace rtl
}  // namespace v
