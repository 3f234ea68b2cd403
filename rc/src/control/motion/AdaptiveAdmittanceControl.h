#pragma once
// The admittance law with three adaptive variants, chosen per step:
// 0 the fixed-gain law of AdmittanceControl; 1 model-based variable damping
// (the damping falls as the force error and its rate grow); 2 adaptive PI
// (a command u = P2 I + (P0 + P1 e^2) e whose rate is the velocity); 3 and any
// other value adaptive PID (gains h0, h1, h2 adapted from the combined error
// s = G0 e - G1 v_f). The PI and PID laws are not velocity-clamped.
//
// The three leakage accumulators X3, X4, X5 of the PID law integrate the
// previous step's h0, h1 and h2, so that G11 to G13 bleed each gain off in
// proportion to its own history and keep the adaptation from drifting.
//
// Ownership and threading: as AdmittanceControl. The controller owns its
// four banks of transfer functions; nothing allocates after construction.
#include <array>
#include <cstdint>
#include <string>

#include "control/motion/AdmittanceControl.h"
#include "mbl/Filter.h"

namespace rc::control {

class AdaptiveAdmittanceControl : public AdmittanceControl {
public:
    using Group = std::array<double, kAxes>;

    enum AdaptiveType : std::int32_t {
        kFixedGain = 0,
        kVariableDamping = 1,
        kAdaptivePI = 2,
        kAdaptivePID = 3,
    };

    struct AdaptivePIDParam {
        Group combinedErrorWeight{};        // G0
        Group combinedVelocityWeight{};     // G1
        Group offsetBase{};                 // G2
        Group errorGainBase{};              // G3
        Group velocityGainBase{};           // G4
        Group offsetIntegralRate{};         // G5
        Group offsetRate{};                 // G6
        Group errorGainIntegralRate{};      // G7
        Group errorGainRate{};              // G8
        Group velocityGainIntegralRate{};   // G9
        Group velocityGainRate{};           // G10
        Group offsetLeakage{};              // G11
        Group errorGainLeakage{};           // G12
        Group velocityGainLeakage{};        // G13
    };

    struct AdaptivePIParam {
        Group proportionalGain{};       // P0
        Group proportionalErrorGain{};  // P1
        Group integralGain{};           // P2
    };

    struct AdaptiveModelParam {
        Group errorWeight{};      // a
        Group errorRateWeight{};  // b
        Group dampingScale{};     // c
    };

    explicit AdaptiveAdmittanceControl(double sampleTime);
    ~AdaptiveAdmittanceControl() override;

    // -1, nothing changed, when any value is negative or a leakage lets its
    // gain run away (model/AdmittanceStability, refusalOf says why); else 0.
    int setAdaptivePIDParam(const AdaptivePIDParam& param);
    int setAdaptivePIParan(const AdaptivePIParam& param);
    // -1, nothing changed, when a weight is negative or no number, or when
    // the damping the weights can raise runs away with the gains set at the
    // time (setControlParam first; model/AdmittanceStability, refusalOf says
    // why); else 0.
    int setAdaptiveModelParam(const AdaptiveModelParam& param);
    // -1, nothing changed, when the damping the stored weights can raise
    // runs away with these gains (the rule setAdaptiveModelParam holds the
    // weights to, checked again for the new gains; refusalOf says why);
    // else 0. Allocates nothing: the arm cycle sets its gains every tick.
    int setControlParam(const ControlParam& param) override;
    // Empty when the setter takes `param`; else why it refuses it. Not for
    // the arm-cycle thread (a refusal allocates).
    static std::string refusalOf(const AdaptivePIDParam& param);
    std::string refusalOf(const AdaptiveModelParam& param) const;
    std::string refusalOf(const ControlParam& param) const;
    // Takes effect at the next execute.
    void switchAdaptiveType(AdaptiveType type) { type_ = type; }
    AdaptiveType getAdaptiveType() const { return type_; }
    const AdaptivePIParam& getAdaptivePIParam() const { return pi_; }
    const AdaptivePIDParam& getAdaptivePIDParam() const { return pid_; }
    // The measured velocity.
    void updateVeocityFeedback(const v::mbl::Vector6& velocity) { velocityFeedback_ = velocity; }

    // The base reset, the error integral, the accumulators, the
    // command-rate, acceleration and position banks and the error-rate
    // memory: the first rate after a reset is taken against zero, as after
    // construction, never against an error of the session before.
    void init() override;
    void execute() override;

private:
    // The backward difference of component k's force error; only the
    // variable-damping law reads it.
    double errorRate(std::size_t k, double e) const;
    void variableDampingStep(int i, double e, double de);
    void piStep(int i, double e);
    void pidStep(int i, double e, double vf);
    // Velocity, displacement and acceleration from the command u.
    void commandToMotion(int i, double u);

    AdaptivePIDParam pid_;
    AdaptivePIParam pi_;
    AdaptiveModelParam model_;
    AdaptiveType type_ = kFixedGain;
    v::mbl::Vector6 velocityFeedback_;
    v::mbl::Vector6 errorIntegral_;
    std::array<Group, 6> X_{};     // X0 .. X5
    std::array<Group, 3> prevH_{};  // h0, h1, h2 of the previous PID step
    std::array<v::mbl::TransferFunction, kAxes> commandRate_;
    std::array<v::mbl::TransferFunction, kAxes> accelerationRate_;
    std::array<v::mbl::TransferFunction, kAxes> position_;
    // The error each component last had that was a number: a non-finite
    // error (a bad sample) is not remembered, so the rate of the next tick
    // is taken against the last good one and the bad value does not live on.
    Group previousError_{};
};

}  // namespace rc::control
