#pragma once
// A recursive least-squares model of one joint's torque residual (measured
// minus model torque) over joint velocity: eight parameters, the first four
// weighted on positive velocities, the last four on negative ones, each
// group a polynomial in |v| with a smooth sign s(v) = 2 / (1 + e^(-10 v)) - 1.
// The collision detector keeps one per joint slot and initialises it with
// itself; getCalibratedTorq gives the model torque corrected by the fit.
//
// Ownership: a plain member of the collision detector; fixed-size storage,
// so no step allocates. Threading: used by one thread at a time; no locks.
#include "mbl/Matrix.h"
#include "rtl/observer/RLSF.h"

namespace v {
namespace rtl {

struct AdaptiveCollisionInputs {
    bool enable = false;
    double velocity = 0.0;         // joint velocity
    double measuredTorque = 0.0;   // N m
    double modelTorque = 0.0;      // N m
};

class AdaptiveCollision {
public:
    static constexpr int kParameters = RLSF::kSize;
    static constexpr double kInitialCovariance = 10.0;  // times the identity
    static constexpr double kForgetting = 0.9999;
    static constexpr double kSignSlope = 10.0;           // of the smooth velocity sign

    AdaptiveCollision() = default;

    // Clears regressor, estimate and output and restarts the estimator from
    // the initial covariance.
    void init();
    void setAdaptiveInputs(const AdaptiveCollisionInputs& in) { inputs = in; }
    // Builds the regressor of the current velocity and, when enabled, fits
    // one sample (measured - model torque).
    void execute();
    // Regressor . estimate + model torque; kept as the last output.
    double getCalibratedTorq();

    const RLSF::Vector& getRegressor() const { return regressor; }
    const RLSF::Vector& getEstimate() const { return estimate; }

private:
    AdaptiveCollisionInputs inputs;
    RLSF::Vector regressor;
    RLSF::Vector estimate;
    RLSF::Covariance covariance;
    double calibratedTorque = 0.0;
    RLSF estimator;
};

}  // namespace rtl
}  // namespace v
