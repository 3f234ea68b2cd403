#pragma once
// Joint torque seen through the gear's twist: the second (link-side) encoder
// against the motor encoder, times a stiffness that depends on the torque.
// While the robot is not enabled the observer tracks the model torque and
// re-aligns the second encoder so that its twist is the one the model
// torque explains; while enabled it observes, and a slow bias pulls the
// estimate towards the model torque as long as the joint moves.
//
// Ownership and threading: the pointers lead into the live robot state,
// which must outlive the observer. One observer per joint slot, created by
// the arm cycle and stepped only on its thread; nothing allocates, locks or
// throws after construction.
#include "mbl/Constants.h"

namespace rc::control {

// Stiffness polynomials in the model torque t (N m), giving N m per rad:
// K(t) = c[0] t^3 + c[1] t^2 + c[2] t + c[3]. A constant term of zero marks
// a polynomial that was never configured.
struct DualEncoderObserverParam {
    double negCoeff[4] = {0.0, 0.0, 0.0, 0.0};  // motor velocity below the band
    double posCoeff[4] = {0.0, 0.0, 0.0, 0.0};  // motor velocity above the band
    double velCoeff = 0.0;                      // s, motor velocity added to the twist
};

class DualEncoderObserver {
public:
    // Half-width of the still band of the motor velocity: 0.1 deg/s.
    static constexpr double kVelocityBand = 0.1 * v::mbl::deg2rad;  // rad/s
    // A constant term at or below this is "not configured".
    static constexpr double kConfiguredThreshold = 1e-6;
    // A stiffness at or below this (N m/rad) is no stiffness: dividing by it
    // would turn the torque into a twist of any size.
    static constexpr double kMinStiffness = 1e-9;
    // Corner frequency of the adaptive bias.
    static constexpr double kBiasCornerFrequency = 0.05;  // Hz

    // cycleTime in s; the pointers are the joint's drive position, second
    // encoder position, drive velocity, second encoder velocity and model
    // torque. Stores the current values; offset, bias and parameters start
    // at zero.
    DualEncoderObserver(double cycleTime, const double* jointPosition, const double* auxPosition,
                        const double* jointVelocity, const double* auxVelocity, const double* modelTorque);
    virtual ~DualEncoderObserver() = default;
    DualEncoderObserver(const DualEncoderObserver&) = delete;
    DualEncoderObserver& operator=(const DualEncoderObserver&) = delete;

    void setDualEncoderObserverParam(const DualEncoderObserverParam& p) { param = p; }
    const DualEncoderObserverParam& getDualEncoderObserverParam() const { return param; }

    // Tracking (robot not enabled): observed torque = model torque; the
    // second encoder is re-aligned to the motor position plus the twist the
    // model torque explains. Returns 0.
    virtual int init();
    // Observing (robot enabled): twist and, outside the still band, the
    // observed torque. Returns 0.
    virtual int execute();
    // After execute, while enabled: moves the bias towards the model torque
    // while the joint moves; drops it at standstill. Returns 0.
    virtual int adaptive();

    double getObservedTorq() const { return observedTorque; }
    double getObservedEncoderDiff() const { return encoderDiff; }
    double getEncoderOffset() const { return encoderOffset; }
    double getDiffBias() const { return diffBias; }

    static double stiffness(const double (&coeff)[4], double t) {
        return ((coeff[0] * t + coeff[1]) * t + coeff[2]) * t + coeff[3];
    }

private:
    double cycleTime;
    const double* jointPosition;
    const double* auxPosition;
    const double* jointVelocity;
    const double* auxVelocity;
    const double* modelTorque;
    double motorPosition;
    double linkPosition;
    double motorVelocity;
    double linkVelocity;
    double encoderOffset = 0.0;
    double encoderDiff = 0.0;
    double observedTorque = 0.0;
    double diffBias = 0.0;
    DualEncoderObserverParam param;
};

}  // namespace rc::control
