/*
 * Turns the speed error and the gap between the limit's rate and the commanded acceleration into a
 * bounded jerk, then integrates that into acceleration, speed and position. The command carries
 * over between calls, so steps must run in cycle order. The lead's velocity seeds the law only on
 * a fresh start.
 */
#include "rtl/planner/OptSpeedTracker.h"

#include <algorithm>
#include <cmath>

namespace v {
namespace rtl {

void OptSpeedTracker::step(double limit, double accLimit, double jerkLimit, double dt, Lead& lead) {
    const double J = std::fabs(jerkLimit);
    const double A = std::fabs(accLimit);
    double v = cmdVel;
    if (!initialised) {
        // A fresh start carries nothing of an earlier run.
        prevLimit = 0.0;
        limitRate = 0.0;
        antiWindup = 0.0;
        integral = 0.0;
        v = lead.vel;
    }
    // Without history the limit is its own predecessor, so its rate is zero instead of a jump.
    const double previous = limitHistory ? prevLimit : limit;
    initialised = true;
    limitHistory = true;
    error = limit - v;
    limitRate = dt > 0.0 ? (limit - previous) / dt : 0.0;
    prevLimit = limit;

    const double rateError = limitRate - cmdAcc;
    if (rateError <= kIntegralRateBand)
        integral += dt * error;
    else
        integral = 0.0;

    double u = kRateGain * rateError + kSpeedGain * error + kIntegralGain * integral;
    double a = 0.0;
    if (std::fabs(u) < kDeadBand) {
        cmdJerk = 0.0;
    } else {
        // The anti-windup pull stays inside the jerk bound too.
        u = std::clamp(std::clamp(u, -J, J) + kWindupGain * antiWindup, -J, J);
        cmdJerk = u;
        const double next = cmdAcc + dt * u;
        // With A = 100, cmdAcc = 99 and dt * u = 3, cmdAcc stops at 100 and antiWindup = -2 pulls
        // the next jerk down by 20 before its final clamp.
        if (next > A || next < -A) {
            const double bound = next > A ? A : -A;
            antiWindup = bound - next;
            cmdAcc = bound;
        } else {
            antiWindup = 0.0;
            cmdAcc = next;
        }
        a = cmdAcc;
        v += dt * a;
    }
    cmdVel = v;

    last.limit = limit;
    // Must precede the write to lead.vel below to record the incoming speed.
    last.leadVel = lead.vel;
    last.dt = dt;
    last.accLimit = A;
    last.jerkLimit = J;
    last.jerkCmd = cmdJerk;

    lead.vel = v;
    lead.acc = a;
    lead.jerk = cmdJerk;
    lead.pos += dt * v;
}

}  // namespace rtl
}  // namespace v
