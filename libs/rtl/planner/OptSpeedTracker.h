#pragma once
// Speed tracker of the time-optimal step: drives the lead axis' speed
// towards a moving speed limit with a jerk-limited acceleration (a PD law
// on the speed error and the limit's rate, with anti-windup at the
// acceleration bound).
//
// Ownership: plain value, owns nothing. Threading: none; one step per
// planning cycle, no allocation, no exceptions.
namespace v {
namespace rtl {

class OptSpeedTracker {
public:
    // Gains on the speed error, on the error of the limit's rate, on the
    // integral of the speed error (not used) and on the anti-windup term.
    static constexpr double kSpeedGain = 2500.0;
    static constexpr double kRateGain = 240.0;
    static constexpr double kIntegralGain = 0.0;
    static constexpr double kWindupGain = 10.0;
    // A law output below this commands nothing.
    static constexpr double kDeadBand = 1e-10;
    // The integral only grows while the limit rises no faster than the
    // commanded acceleration plus this.
    static constexpr double kIntegralRateBand = 1.0;

    // Lead-axis state: position, velocity, acceleration, jerk.
    struct Lead {
        double pos = 0.0;
        double vel = 0.0;
        double acc = 0.0;
        double jerk = 0.0;
    };
    // Inputs and command of the last step (diagnosis).
    struct Step {
        double limit = 0.0;
        double leadVel = 0.0;
        double speedGain = kSpeedGain;
        double rateGain = kRateGain;
        double integralGain = kIntegralGain;
        double windupGain = kWindupGain;
        double dt = 0.0;
        double accLimit = 0.0;
        double jerkLimit = 0.0;
        double jerkCmd = 0.0;
    };

    // One step of dt (s) towards the speed limit `limit` with the
    // acceleration within +-accLimit and the jerk within +-jerkLimit;
    // `lead` is advanced in place (position by dt * new velocity).
    void step(double limit, double accLimit, double jerkLimit, double dt, Lead& lead);

    double cmdVel = 0.0;
    double cmdAcc = 0.0;
    double antiWindup = 0.0;
    double cmdJerk = 0.0;
    // false: the next step starts from the lead's own velocity.
    bool initialised = false;
    // true: the previous limit is known and its rate counts.
    bool limitHistory = true;
    double prevLimit = 0.0;
    double limitRate = 0.0;
    double integral = 0.0;
    double error = 0.0;
    Step last;
};

}  // namespace rtl
}  // namespace v
