/*
 * Plans a move whose start acceleration or velocity may lie outside the limits. Recovery phases
 * are computed first, their end state is found by replaying them, and a double-S profile is
 * planned from there to the target. If the recovery overshoots the target or the double-S fails,
 * the whole plan is repeated with a higher jerk, up to a fixed number of attempts. The results go
 * into one flat parameter array that the interpolator reads by index.
 */
#include "tpl/law/OTGBPlanner.h"

#include <cmath>

namespace v {
namespace tpl {

namespace {

// Entries of the type-B profile.
enum OtgbEntry : int {
    // The first eight entries are duration and jerk pairs, which calculateNextState walks as 2k
    // and 2k + 1. OTGBInterp reads this layout by plain numbers, so moving an entry means changing
    // both.
    B_ACC_T = 0,
    B_ACC_J = 1,
    B_VEL_T1 = 2,
    B_VEL_J1 = 3,
    B_VEL_T2 = 4,
    B_VEL_J2 = 5,
    B_VEL_T3 = 6,
    B_VEL_J3 = 7,
    B_PRE_T = 8,
    B_ACC_END_P = 9,
    B_DS_START_P = 13,
    B_VLIMIT = 14,
    B_ALIMIT = 15,
    B_ALIMIT_NEG = 16,
    B_VELO_CASE = 17,
    B_DS = 18,
    B_TOTAL = 28,
    B_DS_END_P = 29,
};

// A start acceleration or velocity beyond its limit by no more than this counts as within it.
constexpr double kLimitMargin = 0.001;
constexpr int kAttempts = 6;

void snapSmall(double& x) {
    if (std::fabs(x) < 0.001) x = 0.0;
}

}  // namespace

OTGBPlanner::OTGBPlanner() {
    type_ = OTGB;
    output_.type = OTGB;
    error_ = 0;
}

void OTGBPlanner::reset() { AbstractPlanner::reset(); }

int OTGBPlanner::execute() { return Type4SOTGB(input_, &output_, &interp_); }

void OTGBPlanner::calculateNextState(double const& jerk, double const& t, double const& p, double const& v,
                                     double const& a, double& pNext, double& vNext, double& aNext) {
    // The order position, velocity, acceleration matters: the replay below passes the same
    // variables as input and output, and each line reads just those values that have not been
    // overwritten yet.
    pNext = p + v * t + a * t * t / 2.0 + jerk * t * t * t / 6.0;
    vNext = v + a * t + jerk * t * t / 2.0;
    aNext = a + jerk * t;
}

void OTGBPlanner::calculateNextState(SingleMotionOutput const& prof, double const& p, double const& v,
                                     double const& a, double& pNext, double& vNext, double& aNext) {
    double ps = p, vs = v, as = a;
    for (int k = 0; k < 4; ++k) {
        const double t = prof.params[2 * k], j = prof.params[2 * k + 1];
        if (t > 0.0) calculateNextState(j, t, ps, vs, as, ps, vs, as);
    }
    pNext = ps;
    vNext = vs;
    aNext = as;
}

// Expects the mirrored frame, where a is not negative. Fills up to three phases that end with zero
// acceleration and a speed within vLimit. In the two cases without a constant phase aLimit is
// overwritten with the peak actually reached, so the caller must restore it before planning again.
int OTGBPlanner::calculateParamsVelo(double v, double a, double j, SingleMotionOutput* out) {
    double* P = out->params;
    // The velocity reached if the acceleration is simply taken to zero at jerk -j; it decides
    // which case applies.
    const double g = v + a * a / (2.0 * j);
    const double A = aLimit, V = vLimit;
    double t1 = 0.0, j1 = 0.0, t2 = 0.0, j2 = 0.0, t3 = 0.0, j3 = 0.0;
    if (v > 0.0) {
        if (g <= V) {
            veloCase = 6;
            t1 = a / j, j1 = -j;
        } else if (g <= V + A * A / j) {
            veloCase = 4;
            // Swinging through zero to -q and back loses q * q / j from g, which has to equal g -
            // V. With g = 104, V = 100 and j = 1, q is 2.
            const double q = std::sqrt((g - V) * j);
            aLimit = q;
            t1 = (a + q) / j, j1 = -j;
            t3 = q / j, j3 = j;
        } else {
            veloCase = 5;
            t1 = (a + A) / j, j1 = -j;
            // The two ramps lose A * A / j and the constant phase takes the rest. With g = 110, V
            // = 100, A = 2 and j = 1 that is (10 - 4) / 2 = 3.
            t2 = (g - V - A * A / j) / A;
            t3 = A / j, j3 = j;
        }
    } else if (g >= -V) {
        veloCase = 3;
        t1 = a / j, j1 = -j;
    } else if ((A + a) * (A - a) / (2.0 * j) + A * A / (2.0 * j) + v <= -V) {
        veloCase = 2;
        t1 = (A - a) / j, j1 = j;
        t2 = (-V - v - (2.0 * A * A - a * a) / (2.0 * j)) / A;
        t3 = A / j, j3 = -j;
    } else {
        veloCase = 1;
        // Peak at which both ramps together lift v to exactly -V. With v = -104, V = 100, a = 0
        // and j = 1, q is 2 and each ramp gains 2.
        const double q = std::sqrt(std::fabs(a * a - 2.0 * j * (V + v)) / 2.0);
        aLimit = q;
        t1 = (q - a) / j, j1 = j;
        t3 = q / j, j3 = -j;
    }
    // Rounding can leave a phase slightly negative; larger negative values are kept.
    if (t1 < 0.0 && t1 > -1e-6) t1 = 0.0;
    if (t2 < 0.0 && t2 > -1e-6) t2 = 0.0;
    P[B_VEL_T1] = t1;
    P[B_VEL_J1] = j1;
    P[B_VEL_T2] = t2;
    P[B_VEL_J2] = j2;
    P[B_VEL_T3] = t3;
    P[B_VEL_J3] = j3;
    P[B_VELO_CASE] = veloCase;
    return 0;
}

int OTGBPlanner::Type4SOTGB(SingleMotionInput const& in, SingleMotionOutput* out, SingleInterpInput* interp) {
    if (in.amax <= 0.0) {
        error_ = otgb_error::kAccelerationLimit;
        return error_;
    }
    if (in.jmax <= 0.0) {
        error_ = otgb_error::kJerkLimit;
        return error_;
    }
    // The interpolator starts from the real, unmirrored state, since it runs the recovery phases
    // itself.
    interp->p0 = in.p0;
    interp->p1 = in.p1;
    interp->v0 = in.v0;
    interp->v1 = in.v1;
    interp->a0 = in.a0;
    interp->jmax = in.jmax;

    // A braking start is worked on in the mirrored direction, where the
    // acceleration is positive.
    const bool negative = in.a0 < 0.0;
    const double sign = negative ? -1.0 : 1.0;
    aStart = sign * in.a0;
    vStart = sign * in.v0;
    pStart = sign * in.p0;
    pStartSaved = pStart;
    aLimit = in.amax;
    vLimit = in.vmax;
    jLimit = in.jmax;
    veloCase = 0;
    error_ = 0;
    SingleMotionInput local = in;
    // Positions are compared as displacements from the start.
    const double toTarget = std::fabs(in.p1 - in.p0);

    double* P = out->params;
    int result = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Cleared on each attempt, so that phases from a failed one do not enter the replay or the
        // total.
        for (int i = 0; i < kProfileEntries; ++i) P[i] = 0.0;
        const double a = aStart, v = vStart, p = pStart;
        double pE = 0.0, vE = 0.0, aE = 0.0;
        bool planDoubleS = true;
        if (std::fabs(a) > aLimit + kLimitMargin) {
            const double t = std::fabs(a) / jLimit;
            P[B_ACC_T] = P[B_TOTAL] = t;
            P[B_ACC_J] = -jLimit;
            const double pR = p + v * t + a * t * t / 2.0 - jLimit * t * t * t / 6.0;
            P[B_ACC_END_P] = P[B_DS_START_P] = P[B_DS_END_P] = pR;
            if (std::fabs(pR - p) > toTarget) {
                // Re-time the ramp so that it ends at the target.
                const double w = toTarget;
                if (w > 0.0) {
                    // Negative root of w * J^2 + v * a * J - a^3 / 3 = 0, the condition that the
                    // ramp to zero acceleration covers w. With v = 0, a = 3 and w = 1, J is -3 and
                    // the ramp lasts 1, covering 1.5 - 0.5 = 1.
                    const double jerk = (-v * a - std::sqrt(a * a * a * 4.0 * w / 3.0 + (v * a) * (v * a))) / (2.0 * w);
                    P[B_ACC_J] = jerk;
                    P[B_ACC_T] = P[B_PRE_T] = P[B_TOTAL] = std::fabs(a / jerk);
                } else {
                    P[B_PRE_T] = t;
                }
                P[B_DS_START_P] = P[B_DS_END_P] = in.p1;
                result = otgb_error::kRampPassesTarget;
                planDoubleS = false;
            } else {
                const double vR = v + a * t - jLimit * t * t / 2.0;
                const double aR = a - jLimit * t;
                const double k = std::fabs(jLimit) < 1e-6 ? -1.0 : std::fabs(aR / jLimit);
                if (std::fabs(vR) > vLimit + kLimitMargin ||
                    (!negative && std::fabs(vR) + std::fabs(aR) * k / 2.0 > vLimit + kLimitMargin)) {
                    calculateParamsVelo(vR, aR, jLimit, out);
                    P[B_TOTAL] += P[B_VEL_T1] + P[B_VEL_T2] + P[B_VEL_T3];
                }
                // Must be taken before the double-S time is added: the interpolator uses it as the
                // start time of that part.
                P[B_PRE_T] = P[B_TOTAL];
                calculateNextState(*out, p, v, a, pE, vE, aE);
                if (std::fabs(aE) < 0.001) aE = 0.0;
                if (std::fabs(pE - p) > toTarget) {
                    result = otgb_error::kPhasesPassTarget;
                    planDoubleS = false;
                }
            }
        } else {
            P[B_ACC_T] = P[B_TOTAL] = 0.0;
            calculateParamsVelo(v, a, jLimit, out);
            P[B_PRE_T] = P[B_TOTAL] = P[B_VEL_T1] + P[B_VEL_T2] + P[B_VEL_T3];
            calculateNextState(*out, p, v, a, pE, vE, aE);
            if (std::fabs(aE) < 0.001) aE = 0.0;
            if (std::fabs(pE - p) > toTarget) {
                result = otgb_error::kVelocityPhasePassesTarget;
                planDoubleS = false;
            }
        }
        if (planDoubleS) {
            // Multiplying by sign again leaves the mirrored frame, so the double-S is planned in
            // the real direction.
            local.p0 = sign * pE;
            local.v0 = sign * vE;
            local.a0 = sign * aE;
            local.p1 = in.p1;
            local.v1 = in.v1;
            local.a1 = in.a1;
            local.jmax = jLimit;
            snapSmall(local.p0);
            snapSmall(local.p1);
            snapSmall(local.v0);
            snapSmall(local.v1);
            snapSmall(local.a0);
            snapSmall(local.a1);
            P[B_DS_START_P] = local.p0;
            SingleMotionOutput ds;
            SingleInterpInput dsIn;
            result = typeDoubleS(local, &ds, &dsIn);
            for (int i = 0; i < 10; ++i) P[B_DS + i] = ds.params[i];
            // T0 is subtracted because the profile begins at the present state, not at the virtual
            // start.
            P[B_TOTAL] += ds.params[DS_T] - ds.params[DS_T0];
            P[B_DS_END_P] = local.p1;
        }
        if (result == 0) break;
        if (attempt + 1 < kAttempts) {
            // Five times the jerk shortens the recovery phases. Starting from 1000, the second
            // attempt uses 5000 and the third 25000. The raised amax reaches the double-S alone;
            // the recovery limits go back to the request.
            jLimit *= 5.0;
            interp->jmax = jLimit;
            local.amax += 500.0;
            aLimit = in.amax;
            vLimit = in.vmax;
        }
    }
    if (result != 0) {
        aLimit = in.amax;
        vLimit = in.vmax;
    }
    P[B_VLIMIT] = vLimit;
    P[B_ALIMIT] = aLimit;
    P[B_ALIMIT_NEG] = -aLimit;
    out->remain_time = P[B_TOTAL];
    out->type = OTGB;
    // Just the recovery jerks are turned back; the double-S part was already planned in the real
    // direction.
    if (negative) {
        P[B_ACC_J] = -P[B_ACC_J];
        P[B_VEL_J1] = -P[B_VEL_J1];
        P[B_VEL_J2] = -P[B_VEL_J2];
        P[B_VEL_J3] = -P[B_VEL_J3];
    }
    if (result == 0) interp->jmax = jLimit;
    error_ = result;
    return result;
}

}  // namespace tpl
}  // namespace v
