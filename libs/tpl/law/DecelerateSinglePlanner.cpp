#include "tpl/law/DecelerateSinglePlanner.h"

#include <algorithm>
#include <cmath>

namespace v {
namespace tpl {

namespace {
constexpr int kProfileEntriesUsed = DEC_NEGATIVE + 1;
// Below this peak deceleration a moving axis cannot be braked at all.
constexpr double kMinPeak = 1e-9;
}  // namespace

DecelerateSinglePlanner::DecelerateSinglePlanner() {
    type_ = DECELERATE_SINGLE;
    output_.type = DECELERATE_SINGLE;
    error_ = 0;
}

int DecelerateSinglePlanner::execute() { return type4SDecelerateSingle(input_); }

int DecelerateSinglePlanner::type4SDecelerateSingle(SingleMotionInput& in) {
    initCond(in);
    calcParams(in);
    copyBoundaryStates(in, interp_);
    error_ = 0;
    return 0;
}

void DecelerateSinglePlanner::initCond(SingleMotionInput& in) {
    error_ = 0;
    double* P = output_.params;
    // A pooled planner is not reset between plans: every entry is rewritten.
    std::fill(P, P + kProfileEntriesUsed, 0.0);
    P[DEC_STOPPED] = 1.0;
    if (std::fabs(in.v0) < 0.001 && std::fabs(in.a0) < 0.001) return;
    if (!(in.vmax >= 0.0 && in.amax >= 0.0 && in.jmax >= 1.0)) return;

    // The peak deceleration is never below the deceleration already present,
    // whichever direction the axis moves in.
    const double peak = std::max(in.amax, std::fabs(in.a0));
    if (peak < kMinPeak) return;
    P[DEC_STOPPED] = 0.0;
    P[DEC_JERK] = in.jmax;
    P[DEC_PEAK] = peak;
    P[DEC_V_MID] = std::max(in.vmax, in.v0);
    bool negative = false;
    if (in.v0 * in.a0 < 0.0) {
        P[DEC_CASE] = 2.0;
        if (in.v0 < 0.0) {
            in.v0 = -in.v0;
            negative = true;
        } else {
            in.a0 = -in.a0;
        }
    } else {
        P[DEC_CASE] = 1.0;
        if (in.v0 < 0.0 || in.a0 < 0.0) {
            in.v0 = -in.v0;
            in.a0 = -in.a0;
            negative = true;
        }
    }
    P[DEC_NEGATIVE] = negative ? 1.0 : 0.0;
}

void DecelerateSinglePlanner::calcParams(SingleMotionInput const& in) {
    double* P = output_.params;
    if (P[DEC_STOPPED] != 0.0) {
        for (int i = DEC_T_FIRST; i <= DEC_T_STOP; ++i) P[i] = 0.0;
        return;
    }
    double j = P[DEC_JERK];
    const double A = P[DEC_PEAK];
    const double v0 = in.v0, a0 = in.a0;
    double f, tFirst, tRamp, tPeak;

    if (P[DEC_CASE] == 1.0) {
        // Ramp the start acceleration away, then brake through a triangle or
        // a trapezoid of deceleration.
        tFirst = a0 / j;
        const double vMid = v0 + a0 * a0 / (2.0 * j);
        f = std::sqrt(j * vMid);
        if (f <= A) {
            tRamp = f / j;
            tPeak = 0.0;
        } else {
            f = A;
            tRamp = A / j;
            tPeak = vMid / A - tRamp;
        }
        P[DEC_V_MID] = vMid;
        P[DEC_T_STOP] = tFirst + 2.0 * tRamp + tPeak;
        const double x1 = v0 * tFirst + a0 * tFirst * tFirst / 2.0 - j * tFirst * tFirst * tFirst / 6.0;
        const double w1 = v0 + a0 * tFirst - j * tFirst * tFirst / 2.0;
        const double x2 = x1 + w1 * tRamp - j * tRamp * tRamp * tRamp / 6.0;
        const double w2 = w1 - j * tRamp * tRamp / 2.0;
        P[DEC_DISP1] = x1;
        P[DEC_VEL1] = w1;
        P[DEC_DISP2] = x2;
        P[DEC_VEL2] = w2;
        P[DEC_DISP3] = x2 + w2 * tPeak - f * tPeak * tPeak / 2.0;
        P[DEC_VEL3] = w2 - f * tPeak;
    } else {
        // Already braking with a0: raise the deceleration to its peak, hold
        // it if needed, and ramp it out as the speed runs out.
        if (a0 * a0 / (2.0 * j) <= v0) {
            f = std::sqrt((2.0 * v0 * j + a0 * a0) / 2.0);
            if (f > A) {
                f = A;
                tPeak = (v0 - (2.0 * A * A - a0 * a0) / (2.0 * j)) / A;
            } else {
                tPeak = 0.0;
            }
            tFirst = (f - a0) / j;
            tRamp = f / j;
        } else {
            // The speed runs out before a0 could be ramped away at jmax: the
            // softer jerk that stops exactly at zero speed.
            j = a0 * a0 / (2.0 * v0);
            f = a0;
            tFirst = tPeak = 0.0;
            tRamp = a0 / j;
        }
        P[DEC_T_STOP] = tFirst + tPeak + tRamp;
        const double x1 = v0 * tFirst - a0 * tFirst * tFirst / 2.0 - j * tFirst * tFirst * tFirst / 6.0;
        const double w1 = v0 - a0 * tFirst - j * tFirst * tFirst / 2.0;
        P[DEC_DISP1] = x1;
        P[DEC_VEL1] = w1;
        P[DEC_DISP2] = x1 + w1 * tPeak - f * tPeak * tPeak / 2.0;
        P[DEC_VEL2] = w1 - f * tPeak;
        P[DEC_DISP3] = 0.0;
        P[DEC_VEL3] = 0.0;
    }
    P[DEC_T_FIRST] = tFirst;
    P[DEC_T_RAMP] = tRamp;
    P[DEC_T_PEAK] = tPeak;
    P[DEC_PEAK] = f;
    P[DEC_JERK] = j;
}

}  // namespace tpl
}  // namespace v
