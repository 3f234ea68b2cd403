/*
 * Turns the error of each axis into a velocity, displacement and acceleration once per execute()
 * call, by one of four laws chosen through type_. The fixed and variable damping laws solve a
 * mass-damper-spring balance for the acceleration and hand it to integrate(); the PI and PID laws
 * form a command that commandToMotion() turns into motion. Integrals, adapted gains, filter states
 * and the previous error carry over from cycle to cycle until init() clears them. The setters
 * check a whole parameter set before storing it, so a refused set leaves the old one in force.
 */
#include "control/motion/AdaptiveAdmittanceControl.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "common/CyclePeriods.h"

namespace rc::control {

namespace {

using Bank = std::array<v::mbl::TransferFunction, AdmittanceControl::kAxes>;

// One filter per axis rather than a shared one, since each carries its own history between cycles.
Bank makeBank(double T) {
    return {v::mbl::TransferFunction(T), v::mbl::TransferFunction(T), v::mbl::TransferFunction(T),
            v::mbl::TransferFunction(T), v::mbl::TransferFunction(T), v::mbl::TransferFunction(T)};
}

bool anyNegative(std::initializer_list<const AdaptiveAdmittanceControl::Group*> groups) {
    for (const AdaptiveAdmittanceControl::Group* g : groups) {
        for (double v : *g) {
            if (v < 0.0) return true;
        }
    }
    return false;
}

}  // namespace

AdaptiveAdmittanceControl::AdaptiveAdmittanceControl(double sampleTime)
    : AdmittanceControl(sampleTime),
      commandRate_(makeBank(sampleTime)),
      accelerationRate_(makeBank(sampleTime)),
      position_(makeBank(sampleTime)) {}

AdaptiveAdmittanceControl::~AdaptiveAdmittanceControl() = default;

// An empty string means accepted; otherwise the text names the first failing axis, searched
// leakage by leakage.
std::string AdaptiveAdmittanceControl::refusalOf(const AdaptivePIDParam& param) {
    const AdaptivePIDParam& p = param;
    if (anyNegative({&p.combinedErrorWeight, &p.combinedVelocityWeight, &p.offsetBase, &p.errorGainBase,
                     &p.velocityGainBase, &p.offsetIntegralRate, &p.offsetRate, &p.errorGainIntegralRate,
                     &p.errorGainRate, &p.velocityGainIntegralRate, &p.velocityGainRate, &p.offsetLeakage,
                     &p.errorGainLeakage, &p.velocityGainLeakage})) {
        return "the adaptive PID parameters must not be negative";
    }
    static const char* const kAxisNames[kAxes] = {"x", "y", "z", "rx", "ry", "rz"};
    const struct {
        const char* name;
        const Group* leakage;
    } leakages[] = {{"offset leakage G11", &p.offsetLeakage},
                    {"error gain leakage G12", &p.errorGainLeakage},
                    {"velocity gain leakage G13", &p.velocityGainLeakage}};
    for (const auto& l : leakages) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(kAxes); ++i) {
            // With its other terms constant, an adapted gain h is multiplied by (1 - leakage x
            // cycle) each cycle, because pidStep() subtracts the leakage times the running
            // integral of h. A product of 0.5 halves h every cycle; 2.5 gives a factor of -1.5, so
            // h flips sign and grows.
            if (admittance::leakageSettles((*l.leakage)[i], v::common::kArmCycle)) continue;
            char why[240];
            std::snprintf(why, sizeof why,
                          "%s: the %s of %g makes its adapted gain run away at the %g ms cycle: leakage x %g must "
                          "stay below 2",
                          kAxisNames[i], l.name, (*l.leakage)[i], v::common::kArmCycle * 1000.0,
                          v::common::kArmCycle);
            return why;
        }
    }
    return {};
}

int AdaptiveAdmittanceControl::setAdaptivePIDParam(const AdaptivePIDParam& param) {
    if (!refusalOf(param).empty()) return -1;
    pid_ = param;
    return 0;
}

// Pairs the new weights with the stored mass, damping and stiffness. The overload for ControlParam
// does the reverse, so the two sets are checked against each other whichever is changed last.
std::string AdaptiveAdmittanceControl::refusalOf(const AdaptiveModelParam& param) const {
    return admittance::variableDampingRunaway(param_.virtualMass, param_.virtualDamping, param_.virtualStiffness,
                                              param.errorWeight, param.errorRateWeight, param.dampingScale);
}

std::string AdaptiveAdmittanceControl::refusalOf(const ControlParam& param) const {
    return admittance::variableDampingRunaway(param.virtualMass, param.virtualDamping, param.virtualStiffness,
                                              model_.errorWeight, model_.errorRateWeight, model_.dampingScale);
}

// Checked whatever type_ is selected. The base class stores the gains only after every axis has
// passed, and its own result is returned.
int AdaptiveAdmittanceControl::setControlParam(const ControlParam& param) {
    // The stored weights passed their own check; only the peak damping
    // against the new gains is left, worked out without the refusal's text.
    for (std::size_t k = 0; k < static_cast<std::size_t>(kAxes); ++k) {
        const double peak =
            admittance::variableDampingPeak(param.virtualDamping[k], model_.errorWeight[k], model_.dampingScale[k]);
        if (!admittance::settles(param.virtualMass[k], peak, param.virtualStiffness[k], v::common::kArmCycle))
            return -1;
    }
    return AdmittanceControl::setControlParam(param);
}

int AdaptiveAdmittanceControl::setAdaptiveModelParam(const AdaptiveModelParam& param) {
    if (!refusalOf(param).empty()) return -1;
    model_ = param;
    return 0;
}

int AdaptiveAdmittanceControl::setAdaptivePIParan(const AdaptivePIParam& param) {
    if (anyNegative({&param.proportionalGain, &param.proportionalErrorGain, &param.integralGain})) return -1;
    pi_ = param;
    return 0;
}

// Clears the running state but keeps the parameter sets. With the previous error at zero, the
// first errorRate() is the whole error over one cycle: an error of 2 at 0.004 s gives 500.
void AdaptiveAdmittanceControl::init() {
    AdmittanceControl::init();
    errorIntegral_.setZero();
    for (Group& x : X_) x.fill(0.0);
    for (Group& h : prevH_) h.fill(0.0);
    previousError_.fill(0.0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(kAxes); ++i) {
        commandRate_[i].init(0.0, 0.0);
        accelerationRate_[i].init(0.0, 0.0);
        position_[i].init(0.0, 0.0);
    }
}

void AdaptiveAdmittanceControl::execute() {
    for (int i = 0; i < kAxes; ++i) {
        const auto k = static_cast<std::size_t>(i);
        const double e = error(i);
        double vf = velocityFeedback_[i];
        // The velocity feedback has to follow the axis direction as the error does, since
        // pidStep() mixes both in one sum. The other laws don't use vf.
        if (param_.direction[k] == kOff) {
            vf = 0.0;
        } else if (param_.direction[k] != kTargetMinusMeasured) {
            vf = -vf;
        }
        switch (type_) {
            case kFixedGain:
                integrate(i, (e - damping(i) * velocity_[i] - stiffness(i) * displacement_[i]) / mass(i));
                break;
            case kVariableDamping: variableDampingStep(i, e, errorRate(k, e)); break;
            case kAdaptivePI: piStep(i, e); break;
            default: pidStep(i, e, vf); break;
        }
        // Stored after the law has run, because errorRate() needs the value of the cycle before.
        // It is kept for every law, and a NaN or infinite error is skipped so that it can't spoil
        // the next difference.
        if (std::isfinite(e)) previousError_[k] = e;
    }
}

double AdaptiveAdmittanceControl::errorRate(std::size_t k, double e) const {
    // Summed as the discrete differentiator sums it, to the bit.
    const double K = 1.0 / T_;
    return K * e + -1.0 * K * previousError_[k];
}

void AdaptiveAdmittanceControl::variableDampingStep(int i, double e, double de) {
    const auto k = static_cast<std::size_t>(i);
    const double a = model_.errorWeight[k];
    const double b = model_.errorRateWeight[k];
    const double c = model_.dampingScale[k];
    const double target = param_.targetForce[k];
    const double q = b * de * de + a * e * e;
    // The first divisor normalises the damping so that Ba equals the set damping when the error
    // equals the target force and is steady. With a = 1, c = 1 and a target of 3 the divisor is
    // 1.1; at e = 3 the last factor is also 1.1, while at e = 0 it is 2, so Ba rises to about 1.82
    // times the set damping as contact force is reached.
    const double Ba = damping(i) / (c / (a * target * target + 1.0) + 1.0) * (c / (q + 1.0) + 1.0);
    integrate(i, (e - Ba * velocity_[i] - stiffness(i) * displacement_[i]) / mass(i));
}

void AdaptiveAdmittanceControl::piStep(int i, double e) {
    const auto k = static_cast<std::size_t>(i);
    errorIntegral_[i] += e * T_;
    // The gain grows with the square of the error: gains of 2 and 0.5 at e = 2 give 2 + 0.5 x 4 =
    // 4, a share of 8 in the command.
    const double gain = pi_.proportionalGain[k] + pi_.proportionalErrorGain[k] * e * e;
    commandToMotion(i, pi_.integralGain[k] * errorIntegral_[i] + gain * e);
}

// Adapts an offset h0, an error gain h1 and a velocity gain h2, all driven by the combined error
// s. X_[0] to X_[2] integrate s, e x s and vf x s; X_[3] to X_[5] integrate the adapted values
// themselves for the leakage.
void AdaptiveAdmittanceControl::pidStep(int i, double e, double vf) {
    const auto k = static_cast<std::size_t>(i);
    const AdaptivePIDParam& G = pid_;
    const double s = G.combinedErrorWeight[k] * e - G.combinedVelocityWeight[k] * vf;
    X_[0][k] += s * T_;
    X_[1][k] += e * s * T_;
    X_[2][k] += vf * s * T_;
    // Uses the values of the previous cycle, as the new ones depend on these integrals. prevH_
    // must therefore be overwritten only after h0, h1 and h2 are worked out.
    X_[3][k] += prevH_[0][k] * T_;
    X_[4][k] += prevH_[1][k] * T_;
    X_[5][k] += prevH_[2][k] * T_;
    const double h0 = G.offsetBase[k] + G.offsetIntegralRate[k] * X_[0][k] + G.offsetRate[k] * s -
                      G.offsetLeakage[k] * X_[3][k];
    const double h1 = G.errorGainBase[k] + G.errorGainIntegralRate[k] * X_[1][k] + G.errorGainRate[k] * s * e -
                      G.errorGainLeakage[k] * X_[4][k];
    // The adaptation terms are subtracted here, unlike in h0 and h1, because h2 x vf enters the
    // command with a minus sign.
    const double h2 = G.velocityGainBase[k] - G.velocityGainIntegralRate[k] * X_[2][k] -
                      G.velocityGainRate[k] * s * vf - G.velocityGainLeakage[k] * X_[5][k];
    prevH_[0][k] = h0;
    prevH_[1][k] = h1;
    prevH_[2][k] = h2;
    commandToMotion(i, h1 * e + h0 - h2 * vf);
}

// Treats u as a position command: its rate is the velocity, which is integrated back to the
// displacement and differentiated to the acceleration. The velocity must come first, as both other
// filters take it as input.
void AdaptiveAdmittanceControl::commandToMotion(int i, double u) {
    const auto k = static_cast<std::size_t>(i);
    double v = 0.0, x = 0.0, a = 0.0;
    commandRate_[k].diff(u, v);
    position_[k].integral(v, x);
    accelerationRate_[k].diff(v, a);
    velocity_[i] = v;
    displacement_[i] = x;
    acceleration_[i] = a;
}

}  // namespace rc::control
