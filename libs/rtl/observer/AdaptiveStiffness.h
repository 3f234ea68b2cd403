#pragma once
// Online identification of one joint's transmission compliance. The twist
// between motor-side and second-encoder position is modelled as a nominal
// compliance curve over the joint torque t,
//   c(t) = k1 (t - dytorInit) + k3 (t^3 - dytorInit^3)   (rad),
// times a scale that is identified while the joint carries a changing load
// and moves. The applied scale follows the estimate at a limited rate and
// within limits; the arm cycle subtracts getOffset of the set-point torque
// from the position set-point.
//
// Threads: the arm cycle makes every call except getParamsScale, which may
// come from any thread (the info-record writer reads the applied scale that
// every change publishes). init, setParamsScale and setDytorInit belong to
// the arm cycle's configuring steps.
//
// Ownership: a plain object of fixed size; no call allocates, locks or
// throws.
#include <atomic>

#include "mbl/Matrix.h"
#include "rtl/observer/RLSF.h"
#include "mbl/Constants.h"

namespace v {
namespace rtl {

struct AdaptiveStiffnessInputs {
    double jointVelocity = 0.0; // rad/s
    double jointPosition = 0.0; // motor side, rad
    double auxPosition = 0.0;   // second encoder, rad
    double modelTorque = 0.0;   // N m
};

struct AdaptiveStiffnessLimit {
    double scaleMin = 0.0;
    double scaleMax = 0.0;
    double scaleStepMax = 0.0;      // largest change of the applied scale per step
    double velLimit = 0.0;          // deg/s
    double torqueChangeLimit = 0.0; // N m
};

class AdaptiveStiffness {
    static_assert(std::atomic<double>::is_always_lock_free, "the real-time side must not take a hidden lock");

public:
    using Vector3 = v::mbl::Vector3;

    static constexpr double kForgetting = 0.9999;
    static constexpr double kInitialCovariance = 1000.0;
    // Under forgetting a weakly excited scale grows its covariance without
    // bound; above this value a step is taken without forgetting.
    static constexpr double kCovarianceCeiling = 1e6;
    // Both compliance coefficients below this: no curve configured.
    static constexpr double kMinCoefficient = 1e-20;

    // Scale 1 (the nominal curve) until one is loaded; everything else 0.
    AdaptiveStiffness();

    // coefficients = (k1, k3, kv). Restarts the estimate from 1; the applied
    // scale keeps its value.
    void init(const Vector3& coefficients, const AdaptiveStiffnessLimit& limit);
    // Applied scale and estimate = s limited to [scaleMin, scaleMax].
    void setParamsScale(double s);
    // Any thread.
    void getParamsScale(double& scale) const { scale = publishedScale.load(std::memory_order_acquire); }
    void setDytorInit(double torque) { dytorInit = torque; }
    double getDytorInit() const { return dytorInit; }
    const RLSF::Vector& getTheta() const { return theta; }
    const AdaptiveStiffnessLimit& getAdaptiveStiffnessLimitParams() const { return limit; }
    // (k1, k3, kv) of the last init.
    Vector3 getCoefficients() const {
        Vector3 c;
        c[0] = k1;
        c[1] = k3;
        c[2] = kv;
        return c;
    }

    // The arm cycle's condition for feeding and stepping this joint: the
    // gravity torque has moved more than torqueChangeLimit from dytorInit
    // and the commanded speed (rad/s) exceeds velLimit.
    bool shouldIdentify(double gravityTorque, double commandVelocity) const;

    void setAdaptiveInputs(const AdaptiveStiffnessInputs& in) { inputs = in; }
    // One identification step; nothing without a configured curve or with
    // a non-finite sample.
    void execute();
    // Twist (rad) that the scaled curve predicts for torque t.
    double getOffset(double t) const;

    const RLSF::Covariance& getCovariance() const { return rls.getCovariance(); }

private:
    double compliance(double t) const;
    double limited(double s) const;
    void apply(double s);

    AdaptiveStiffnessInputs inputs;
    AdaptiveStiffnessLimit limit;
    double k1;
    double k3;
    double kv;
    RLSF::Vector regressor;
    RLSF::Vector theta;
    double target;
    RLSF::Covariance covariance;
    RLSF rls;
    double dytorInit;
    double paramsScale;
    std::atomic<double> publishedScale;
};

}  // namespace rtl
}  // namespace v
