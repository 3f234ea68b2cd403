/*
 * Plans a jerk-limited move from p0, v0 and a0 to p1 at velocity v1, within vmax, amax and jmax.
 * Type4OTG mirrors the move where needed and asks DTree4pos which profile shape fits; a shape
 * without cruise has one free number x, which is searched for where the position error crosses
 * zero. pRltList then evaluates the shape once more and fills the caller's profile. All
 * evaluations share the member phase, which therefore holds only the last shape tried.
 */
#include "tpl/law/OTG.h"

#include <algorithm>
#include <cmath>

namespace v {
namespace tpl {

namespace {

// Duration of a jerk ramp that changes the acceleration by y; -1 marks a jerk
// too small to ramp with.
double ramp(double y, double jmax) { return detail::otgRampTime(y, jmax); }

// The index is not checked; the longest shape, two trapezoids around a cruise, uses seven phases.
void addPhase(OTGPhaseData& ph, double duration, double acc, double jerk) {
    const int i = ph.count++;
    ph.duration[i] = duration;
    ph.acc[i] = acc;
    ph.jerk[i] = jerk;
}

void beginCase(OTGPhaseData& ph) { ph = OTGPhaseData(); }

// Boundary velocities, phase distances, the velocity at the end of the
// acceleration part (the first accPhases phases) and the position error.
void finishCase(OTGPhaseData& ph, int accPhases, double p0, double p1, double v0, double v1) {
    // w carries the velocity across phases, so velocity gets one entry more than there are phases.
    double w = v0;
    double sum = 0.0;
    ph.velocity[0] = v0;
    for (int i = 0; i < ph.count; ++i) {
        const double T = ph.duration[i], a = ph.acc[i], j = ph.jerk[i];
        ph.distance[i] = w * T + a * T * T / 2.0 + j * T * T * T / 6.0;
        sum += ph.distance[i];
        w += a * T + j * T * T / 2.0;
        ph.velocity[i + 1] = w;
        if (i + 1 == accPhases) ph.vlim = w;
    }
    // Positive when the profile runs past the target: phases covering 7 on a move from 0 to 5 give
    // 2. The searches look for the zero of this value.
    ph.err = sum - (p1 - p0);
    ph.direction = 1;
    // If start and end velocity do not differ in sign, a detour through the opposite sign is
    // marked: 1, -0.2, 1 gives -1, which cvt2s turns into status 2. A start at rest passes, as
    // neither test can hold.
    if (v0 * v1 >= 0.0) {
        for (int k = 1; k < ph.count; ++k) {
            const double wk = ph.velocity[k];
            if ((v0 > 0.0 && wk < 0.0) || (v0 < 0.0 && wk > 0.0)) ph.direction = -1;
        }
    }
}

// Velocity after raising the acceleration from a0 to amax and bringing it back
// to zero (the lowest velocity of a trapezoidal acceleration part).
double trapezoidThreshold(double v0, double a0, double amax, double jmax) {
    // From v0 0 and a0 0 with amax 2 and jmax 4, both ramps last 0.5 and add 0.5 each, giving 1. A
    // lower peak velocity takes a triangle instead.
    const double w = a0 < amax ? v0 + (a0 + amax) * ramp(a0 - amax, jmax) / 2.0 : v0;
    return w + amax * ramp(amax, jmax) / 2.0;
}

// Acceleration part into ph: a trapezoid at amax or a triangle with peak x.
void accelerationTrapezoid(OTGPhaseData& ph, double hold, double a0, double amax, double jmax) {
    addPhase(ph, ramp(a0 - amax, jmax), a0, jmax);
    addPhase(ph, hold, amax, 0.0);
    addPhase(ph, ramp(amax, jmax), amax, -jmax);
    ph.accPeak = amax;
    ph.accHold = hold;
}

// The peak must not lie below a0, since the first phase always raises the acceleration.
void accelerationTriangle(OTGPhaseData& ph, double peak, double a0, double jmax) {
    addPhase(ph, ramp(peak - a0, jmax), a0, jmax);
    addPhase(ph, ramp(peak, jmax), peak, -jmax);
    ph.accPeak = peak;
}

// decPeak is stored as a magnitude; cvt2s gives it the minus sign for alim_d.
void decelerationTrapezoid(OTGPhaseData& ph, double hold, double amax, double jmax) {
    addPhase(ph, ramp(amax, jmax), 0.0, -jmax);
    addPhase(ph, hold, -amax, 0.0);
    addPhase(ph, ramp(amax, jmax), -amax, jmax);
    ph.decPeak = amax;
    ph.decHold = hold;
}

void decelerationTriangle(OTGPhaseData& ph, double peak, double jmax) {
    addPhase(ph, ramp(peak, jmax), 0.0, -jmax);
    addPhase(ph, ramp(peak, jmax), -peak, jmax);
    ph.decPeak = peak;
}

// Cruise cases: acceleration to vc, cruise, deceleration to v1; the cruise
// takes up whatever distance the two parts leave.
void cruiseCase(OTGPhaseData& ph, bool accTrap, bool decTrap, double vc, double p0, double p1, double v0,
                double v1, double a0, double amax, double jmax) {
    beginCase(ph);
    if (accTrap) {
        const double rise = (a0 + amax) * ramp(a0 - amax, jmax) / 2.0 + amax * ramp(amax, jmax) / 2.0;
        accelerationTrapezoid(ph, (vc - v0 - rise) / amax, a0, amax, jmax);
    } else {
        accelerationTriangle(ph, std::sqrt(std::max((vc - v0) * jmax + a0 * a0 / 2.0, 0.0)), a0, jmax);
    }
    const int accPhases = ph.count;
    // Entered with zero length first, so that the error measured below is exactly the distance the
    // cruise has to cover.
    addPhase(ph, 0.0, 0.0, 0.0);
    if (decTrap) {
        decelerationTrapezoid(ph, (vc - v1) / amax - amax / jmax, amax, jmax);
    } else {
        decelerationTriangle(ph, std::sqrt(std::max((vc - v1) * jmax, 0.0)), jmax);
    }
    finishCase(ph, accPhases, p0, p1, v0, v1);
    // The cruise absorbs the rest of the distance.
    const double cruise = -ph.err / vc;
    // Parts covering 3 of 5 at vc 2 leave an error of -2 and a cruise of 1. DTree4pos picks these
    // shapes only when the error at vmax is not positive, which keeps the time from being
    // negative.
    ph.duration[accPhases] = cruise;
    ph.cruise = cruise;
    finishCase(ph, accPhases, p0, p1, v0, v1);
}

}  // namespace

// Extends the profile backwards to the moment the acceleration would have been zero, so that the
// first ramp gets its full length and T counts from that virtual start, t0 before the real one.
// With a0 2, jmax 4 and v0 1, t0 is 0.5, vs is 0.5 and the distance grows by 0.25 + 0.083.
int OTGPlan::cvt2s(const OTGPhaseData& ph, double p0, double p1, double v0, double v1, double a0, double jmax,
                   OTGCalOutput& out) const {
    out = OTGCalOutput();
    out.err = ph.err;
    out.ve = v1;
    if (jmax <= 0.0) {
        out.status = 1;
        return out.status;
    }
    out.t0 = a0 / jmax;
    out.Tj1 = ph.accPeak / jmax;
    out.Ta = 2.0 * out.Tj1 + ph.accHold;
    out.Tv = ph.cruise;
    out.Tj2 = ph.decPeak / jmax;
    out.Td = 2.0 * out.Tj2 + ph.decHold;
    out.T = out.Ta + out.Tv + out.Td;
    out.vlim = ph.vlim;
    out.alim_a = ph.accPeak;
    out.alim_d = -ph.decPeak;
    out.vs = v0 - a0 * a0 / (2.0 * jmax);
    out.disp = (p1 - p0) + out.t0 * out.vs + jmax * out.t0 * out.t0 * out.t0 / 6.0;
    out.status = (ph.direction < 0 || !ph.solvable) ? 2 : 0;
    return out.status;
}

// x is how long the acceleration stays at amax. The hold at -amax follows from the velocity
// balance, so the profile ends at v1 whatever x is, and only the position is left to match.
int OTGPlan::ds4PosTrapNegTrap(double x, double p0, double p1, double v0, double v1, double a0, double amax,
                               double jmax, OTGCalOutput& out) {
    beginCase(phase);
    const double T1 = ramp(a0 - amax, jmax), T3 = ramp(amax, jmax);
    const double rise = (a0 + amax) * T1 / 2.0 + amax * x + amax * T3 / 2.0;
    const double ramps = -amax * T3 / 2.0 - amax * T3 / 2.0;
    const double hold = -(v1 - v0 - (rise + ramps)) / amax;
    accelerationTrapezoid(phase, x, a0, amax, jmax);
    decelerationTrapezoid(phase, hold, amax, jmax);
    finishCase(phase, 3, p0, p1, v0, v1);
    return cvt2s(phase, p0, p1, v0, v1, a0, jmax, out);
}

// x is the deceleration peak with a negative sign, so a larger x means a lower peak velocity. Here
// the hold at amax is the one solved for.
int OTGPlan::ds4PosTrapNegTri(double x, double p0, double p1, double v0, double v1, double a0, double amax,
                              double jmax, OTGCalOutput& out) {
    beginCase(phase);
    const double hold = ((a0 * a0 / 2.0 + x * x - amax * amax) / jmax + v1 - v0) / amax;
    accelerationTrapezoid(phase, hold, a0, amax, jmax);
    decelerationTriangle(phase, std::fabs(x), jmax);
    finishCase(phase, 3, p0, p1, v0, v1);
    return cvt2s(phase, p0, p1, v0, v1, a0, jmax, out);
}

int OTGPlan::ds4PosTriNegTrap(double x, double p0, double p1, double v0, double v1, double a0, double amax,
                              double jmax, OTGCalOutput& out) {
    beginCase(phase);
    const double T1 = ramp(x - a0, jmax), T3 = ramp(x, jmax), T4 = ramp(amax, jmax);
    const double rise = (a0 + x) * T1 / 2.0 + x * T3 / 2.0;
    const double ramps = -amax * T4;
    const double hold = -(v1 - v0 - (rise + ramps)) / amax;
    accelerationTriangle(phase, x, a0, jmax);
    decelerationTrapezoid(phase, hold, amax, jmax);
    finishCase(phase, 2, p0, p1, v0, v1);
    return cvt2s(phase, p0, p1, v0, v1, a0, jmax, out);
}

// x is the acceleration peak, and the deceleration peak follows from the velocity w at the top.
// From rest with jmax 1 and x 2, w is 4; for v1 3 the deceleration peak is 1.
int OTGPlan::ds4PosTriNegTri(double x, double p0, double p1, double v0, double v1, double a0, double amax,
                             double jmax, OTGCalOutput& out) {
    (void)amax;
    beginCase(phase);
    const double w = v0 + (a0 + x) * ramp(x - a0, jmax) / 2.0 + x * ramp(x, jmax) / 2.0;
    accelerationTriangle(phase, x, a0, jmax);
    if (w < v1 - 1e-12) {
        // The acceleration part alone does not reach v1: no profile of this
        // case ends there.
        finishCase(phase, 2, p0, p1, v0, v1);
        // The negative error reads like a profile that falls short, while solvable makes cvt2s
        // report status 2.
        phase.err = -1.0;
        phase.solvable = false;
    } else {
        decelerationTriangle(phase, std::sqrt(std::max((w - v1) * jmax, 0.0)), jmax);
        finishCase(phase, 2, p0, p1, v0, v1);
    }
    return cvt2s(phase, p0, p1, v0, v1, a0, jmax, out);
}

// The four cruise shapes take the cruise velocity as x. Their position error is zero up to
// rounding, so there is nothing to search for.
int OTGPlan::ds4PosTrapZeroNegTrap(double x, double p0, double p1, double v0, double v1, double a0,
                                   double amax, double jmax, OTGCalOutput& out) {
    cruiseCase(phase, true, true, x, p0, p1, v0, v1, a0, amax, jmax);
    return cvt2s(phase, p0, p1, v0, v1, a0, jmax, out);
}

int OTGPlan::ds4PosTrapZeroNegTri(double x, double p0, double p1, double v0, double v1, double a0,
                                  double amax, double jmax, OTGCalOutput& out) {
    cruiseCase(phase, true, false, x, p0, p1, v0, v1, a0, amax, jmax);
    return cvt2s(phase, p0, p1, v0, v1, a0, jmax, out);
}

int OTGPlan::ds4PosTriZeroNegTrap(double x, double p0, double p1, double v0, double v1, double a0,
                                  double amax, double jmax, OTGCalOutput& out) {
    cruiseCase(phase, false, true, x, p0, p1, v0, v1, a0, amax, jmax);
    return cvt2s(phase, p0, p1, v0, v1, a0, jmax, out);
}

int OTGPlan::ds4PosTriZeroNegTri(double x, double p0, double p1, double v0, double v1, double a0,
                                 double amax, double jmax, OTGCalOutput& out) {
    cruiseCase(phase, false, false, x, p0, p1, v0, v1, a0, amax, jmax);
    return cvt2s(phase, p0, p1, v0, v1, a0, jmax, out);
}

int OTGPlan::evaluateCase(int caseNo, double x, double p0, double p1, double v0, double v1, double a0,
                          double amax, double jmax, OTGCalOutput& out) {
    switch (caseNo) {
        case ds4PosTrapNegTrapCase:
            return ds4PosTrapNegTrap(x, p0, p1, v0, v1, a0, amax, jmax, out);
        case ds4PosTrapNegTriCase:
            return ds4PosTrapNegTri(x, p0, p1, v0, v1, a0, amax, jmax, out);
        case ds4PosTriNegTrapCase:
            return ds4PosTriNegTrap(x, p0, p1, v0, v1, a0, amax, jmax, out);
        case ds4PosTriNegTriCase:
            return ds4PosTriNegTri(x, p0, p1, v0, v1, a0, amax, jmax, out);
        case ds4PosTrapZeroNegTrapCase:
            return ds4PosTrapZeroNegTrap(x, p0, p1, v0, v1, a0, amax, jmax, out);
        case ds4PosTrapZeroNegTriCase:
            return ds4PosTrapZeroNegTri(x, p0, p1, v0, v1, a0, amax, jmax, out);
        case ds4PosTriZeroNegTrapCase:
            return ds4PosTriZeroNegTrap(x, p0, p1, v0, v1, a0, amax, jmax, out);
        case ds4PosTriZeroNegTriCase:
            return ds4PosTriZeroNegTri(x, p0, p1, v0, v1, a0, amax, jmax, out);
        default:
            out = OTGCalOutput();
            out.status = 2;
            return -1;
    }
}

// Error function of the searches, for shapes without cruise only. Each call overwrites phase, so
// nothing may rely on phase across a search.
double OTGPlan::pFunList(double x, double p0, double p1, double v0, double v1, double a0, double amax,
                         double jmax, int caseNo) {
    if (caseNo < 0 || caseNo > 3) return -10.0;
    OTGCalOutput out;
    evaluateCase(caseNo, x, p0, p1, v0, v1, a0, amax, jmax, out);
    return phase.err;
}

// Range of x in which shape caseNo keeps its holds non-negative, its peaks within amax and its top
// velocity within vmax. For a shape that is not possible lo can exceed hi.
void OTGPlan::pLimList(double v0, double v1, double vmax, double a0, double amax, double jmax, int caseNo,
                       double& lo, double& hi) const {
    const double h = a0 * a0 / 2.0;
    const double dv = (v1 - v0) * jmax;
    switch (caseNo) {
        case 0:
            lo = std::max((v1 - v0 + h / jmax) / amax, 0.0);
            hi = (vmax - v0 + h / jmax) / amax - amax / jmax;
            break;
        case 1: {
            // Both limits are non-positive. lo is the strongest braking, bounded by vmax or amax;
            // at hi the acceleration hold has shrunk to zero.
            lo = vmax <= v1 ? 0.0 : -std::min(amax, std::sqrt((vmax - v1) * jmax));
            const double rad = amax * amax - h - dv;
            hi = rad > 0.0 ? -std::sqrt(rad) : 0.0;
            break;
        }
        case 2:
            lo = v1 <= v0 + h / jmax - amax * amax / jmax ? a0 : std::sqrt(amax * amax + h + dv);
            hi = std::min(amax, std::sqrt((vmax - v0) * jmax + h));
            break;
        case 3:
            // The acceleration triangle reaches v1 exactly at peak^2 = h + dv.
            lo = v1 <= v0 + h / jmax ? a0 : std::sqrt(h + dv);
            // Whichever comes first: the braking peak reaching amax, the top velocity reaching
            // vmax, or x reaching amax. From rest to v1 1 with vmax 2, amax 5 and jmax 4, x lies
            // between 2 and 2.83.
            hi = std::min(std::min(std::sqrt(amax * amax + h + dv), std::sqrt((vmax - v0) * jmax + h)), amax);
            break;
        default:
            lo = hi = 0.0;
            break;
    }
}

// Gives the x at which the covered distance stops shrinking and starts to grow as the peak
// velocity rises. For shapes 2 and 3 a value of zero or below means there is no such point.
double OTGPlan::pErrMin(double v0, double v1, double a0, double amax, double jmax, int caseNo) const {
    if (!(v1 < 0.0)) return 0.0;
    switch (caseNo) {
        case 1: {
            const double rad = amax * amax / 4.0 - 4.0 * jmax * v1;
            // Root of 2x^2 - amax x + 2 jmax v1 = 0 on the negative side: amax 3, jmax 1 and v1 -1
            // give (1.5 - 2.5) / 2 = -0.5.
            if (rad > 0.0) return (amax / 2.0 - std::sqrt(rad)) / 2.0;
            if (rad > -1e-12) return amax / 4.0;
            return -1.0;
        }
        case 2: {
            // Stationary point of the covered distance over the peak x:
            // 2x^2 + amax x + 2 jmax v0 - a0^2 = 0.
            const double rad = 8.0 * a0 * a0 + amax * amax - 16.0 * jmax * v0;
            if (rad < 0.0) return -1.0;
            return (std::sqrt(rad) - amax) / 4.0;
        }
        case 3: {
            const double c = a0 * a0 / 2.0 - v0 * jmax;
            // c is positive only when the virtual start velocity vs of cvt2s is negative;
            // otherwise no term of the condition below can cancel another for a positive x.
            if (!(c > 0.0)) return 0.0;
            const double f = jmax * v1;
            const double h = c * c - 14.0 * c * f + f * f;
            if (h < -1e-12) return -1.0;
            // Squaring the stationarity condition
            // 3x^3 - (3c + f) x + (3x^2 - 2c) sqrt(x^2 - c - f) = 0 gives two
            // candidates for x^2; keep the one that satisfies it unsquared.
            const double sq = std::sqrt(std::max(h, 0.0));
            const double cand[2] = {(7.0 * c - f - sq) / 6.0, (7.0 * c - f + sq) / 6.0};
            double best = -2.0, bestResidual = 0.0;
            for (double X : cand) {
                if (X < -1e-12) continue;
                const double x = std::sqrt(std::max(X, 0.0));
                const double s = std::sqrt(std::max(X - c - f, 0.0));
                const double residual =
                    std::fabs(3.0 * x * X - (3.0 * c + f) * x + (3.0 * X - 2.0 * c) * s) /
                    (std::fabs(x * X) + std::fabs((3.0 * c + f) * x) + std::fabs(2.0 * c * s) + 1e-300);
                if (best < 0.0 || residual < bestResidual) {
                    best = x;
                    bestResidual = residual;
                }
            }
            return best;
        }
        default:
            return 0.0;
    }
}

bool OTGPlan::searchRoot(int caseNo, double lo, double hi, double tol, double p0, double p1, double v0,
                         double v1, double a0, double amax, double jmax, double& root) {
    const auto e = [&](double x) { return pFunList(x, p0, p1, v0, v1, a0, amax, jmax, caseNo); };
    return detail::otgBracketSearch(e, lo, hi, tol, root);
}

double OTGPlan::abkSearch(int caseNo, double lo, double hi, double tol, double p0, double p1, double v0,
                          double v1, double a0, double amax, double jmax) {
    double root = 0.0;
    searchRoot(caseNo, lo, hi, tol, p0, p1, v0, v1, a0, amax, jmax, root);
    return root;
}

// Final evaluation at the chosen x; cruise shapes use vmax instead. The profile is overwritten
// even when failed comes back true.
void OTGPlan::pRltList(double x, double p0, double p1, double v0, double v1, double a0, double amax,
                       double jmax, int caseNo, double vmax, double& err, double& disp, double& vs,
                       double& ve, MotionOutputs& profile, bool& failed) {
    OTGCalOutput out;
    const double xc = caseNo >= 8 ? vmax : x;
    evaluateCase(caseNo, xc, p0, p1, v0, v1, a0, amax, jmax, out);
    err = out.err;
    disp = out.disp;
    vs = out.vs;
    ve = out.ve;
    profile.t0 = out.t0;
    profile.Tj1 = out.Tj1;
    profile.Ta = out.Ta;
    profile.Tv = out.Tv;
    profile.Tj2 = out.Tj2;
    profile.Td = out.Td;
    profile.T = out.T;
    profile.vlim = out.vlim;
    profile.alim_a = out.alim_a;
    profile.alim_d = out.alim_d;
    failed = out.status != 0;
}

int OTGPlan::sgn4otg(double p0, double p1, double v0, double v1, double a0, double amax, double jmax,
                     double tol) const {
    return detail::otgDirection(p0, p1, v0, v1, a0, amax, jmax, tol);
}

// Picks the shape for a non-negative a0 and tells in found how to use x: 0 means search the
// shape's whole range, 1 that x is the solution, 2 that x splits the range. Shapes are numbered 0
// to 3, plus 8 with a cruise, which needs no search. A negative result means no shape was chosen.
int OTGPlan::DTree4pos(double p0, double p1, double v0, double v1, double vmax, double a0, double amax,
                       double jmax, double tol, int& caseOut, int& found, double& x) {
    found = -1;
    caseOut = -1;
    if (tol < 1e-13) return -1;
    if (jmax < tol || vmax < std::max(tol, std::max(std::fabs(v0), std::fabs(v1))) ||
        amax < std::max(tol, std::fabs(a0)))
        return -2;
    if (a0 < 0.0) return -3;
    if (jmax <= 0.0 || amax < std::fabs(a0) || vmax < std::fabs(v1) || vmax < std::fabs(v0)) return -4;

    const double h = a0 * a0 / 2.0;
    // Velocity left after taking the acceleration straight to zero, the least these shapes can
    // peak at: v0 1, a0 2 and jmax 4 give 1.5.
    const double va = v0 + a0 * ramp(a0, jmax) / 2.0;
    if (std::fabs(va) > vmax) {
        found = -2;
        return -2;
    }
    const double vD = trapezoidThreshold(v0, a0, amax, jmax);
    // The velocity change of a braking triangle that just touches amax. vD and v1 - C together
    // divide the peak velocities among the four shapes.
    const double C = -amax * ramp(amax, jmax);
    const double bT = v1 - C;  // from here on the deceleration needs a hold at -amax

    // Free variable of case c that gives the peak velocity vl.
    const auto xOf = [&](int c, double vl) {
        switch (c) {
            case 0:
                return (vl - vD) / amax;
            case 1:
                return -std::sqrt(std::max((vl - v1) * jmax, 0.0));
            default:
                return std::sqrt(std::max((vl - v0) * jmax + h, 0.0));
        }
    };
    // The 2 stands for triangular acceleration, the 1 for triangular deceleration: with vD 3 and
    // bT 4, a peak of 3.5 is shape 1 and a peak of 2 is shape 3.
    const auto caseAt = [&](double vl) { return 2 * (vl < vD ? 1 : 0) + (vl < bT ? 1 : 0); };
    const auto e = [&](int c, double xc) { return pFunList(xc, p0, p1, v0, v1, a0, amax, jmax, c); };

    // Reaching vmax leaves room for a cruise.
    const int I = caseAt(vmax);
    const double xI = xOf(I, vmax);
    // Even a profile that touches vmax only for an instant does not overshoot, so cruising there
    // closes the gap.
    if (e(I, xI) <= 0.0) {
        caseOut = I + 8;
        found = 0;
        x = vmax;
        return 1;
    }

    // Without cruise the peak velocity lies in [vmin, vmax]; the case changes
    // where the acceleration or the deceleration part becomes a trapezoid.
    // Walk these intervals upwards (slower profiles last).
    const double vmin = std::max(va, v1);
    // With v0 0, v1 1, a0 0, vmax 6 and amax^2 / jmax 3 the bounds are 1, 3, 4 and 6, and the
    // intervals belong to shapes 3, 1 and 0.
    double bounds[4] = {vmin, 0.0, 0.0, vmax};
    int nb = 1;
    double inner[2] = {std::min(vD, bT), std::max(vD, bT)};
    for (double b : inner)
        if (b > vmin && b < vmax) bounds[nb++] = b;
    bounds[nb++] = vmax;

    double loErr = 0.0;
    for (int k = 0; k + 1 < nb; ++k) {
        // The middle of the interval decides the shape, because two shapes meet at a bound and
        // rounding could pick either.
        const int c = caseAt((bounds[k] + bounds[k + 1]) / 2.0);
        const double xl = xOf(c, bounds[k]), xh = xOf(c, bounds[k + 1]);
        const double el = e(c, xl), eh = e(c, xh);
        if (k == 0) loErr = el;
        if (std::fabs(el) < 1e-6) {
            caseOut = c;
            found = 1;
            x = xl;
            return 1;
        }
        if (loErr > 0.0) break;
        if (std::fabs(eh) < 1e-6) {
            caseOut = c;
            found = 1;
            x = xh;
            return 1;
        }
        if (el < 0.0 && eh > 0.0) {
            caseOut = c;
            found = 0;
            // x only reports the lower end; Type4OTG takes the search range from pLimList.
            x = xl;
            return 1;
        }
    }
    if (!(loErr > 0.0)) return -9;

    // The target lies behind the shortest profile. With a negative end
    // velocity the covered distance first shrinks as the peak velocity grows:
    // look for its minimum, which splits off the bracket of the fastest root.
    if (v1 < 0.0) {
        for (int k = 0; k + 1 < nb; ++k) {
            const int c = caseAt((bounds[k] + bounds[k + 1]) / 2.0);
            const double xl = xOf(c, bounds[k]), xh = xOf(c, bounds[k + 1]);
            // The distance is still shrinking at the end of this case: the
            // root lies inside it.
            const double eh = e(c, xh);
            if (std::fabs(eh) < 1e-6) {
                caseOut = c;
                found = 1;
                x = xh;
                return 1;
            }
            if (eh < 0.0) {
                caseOut = c;
                found = 0;
                x = xl;
                return 1;
            }
            if (c == 0) continue;
            const double xm = pErrMin(v0, v1, a0, amax, jmax, c);
            if (xm < std::min(xl, xh) || xm > std::max(xl, xh)) continue;
            // Only shape 1 has negative x by definition; for the others such values mark a missing
            // stationary point.
            if (c != 1 && xm <= 0.0) continue;
            const double em = e(c, xm);
            if (std::fabs(em) < 1e-6) {
                caseOut = c;
                found = 1;
                x = xm;
                return 1;
            }
            // Both ends overshoot but the minimum falls short, so the shape holds two solutions,
            // one on each side of xm.
            if (em < 0.0) {
                caseOut = c;
                found = 2;
                x = xm;
                return 1;
            }
        }
    }
    return -6;
}

// Returns 1 for a planned move, 0 for a rejected shape, -1 to -4 for refused input with nothing
// written, -5 for a split point outside the range, and -10 or -11 with the fallback profile and
// status 0. caseOut changes only on 1.
int OTGPlan::Type4OTG(double p0, double p1, double v0, double v1, double vmax, double a0, double amax,
                      double jmax, double tol, int& caseOut, InterpInitParams& init, MotionOutputs& profile) {
    status = 1;
    if (tol < 1e-12) return -1;
    if (jmax < tol) return -2;
    if (std::max(tol, std::max(std::fabs(v0), std::fabs(v1))) > vmax + 1e-6) return -3;
    if (std::max(tol, std::fabs(a0)) > amax + 1e-6) return -4;

    // Plan for a0 >= 0 and mirror back at the end.
    const int dir = sgn4otg(p0, p1, v0, v1, a0, amax, jmax, tol);
    const bool mirror = dir <= 0;
    if (mirror) {
        p0 = -p0;
        p1 = -p1;
        v0 = -v0;
        v1 = -v1;
        a0 = dir == 0 ? 0.0 : -a0;
    }
    const auto finish = [&](int result) {
        // Everything with a direction gets its sign back, while durations stay. Must run once,
        // after the values are written; init.jmax is negative for a mirrored plan.
        if (mirror) {
            init.p0 = -init.p0;
            init.p1 = -init.p1;
            init.v0 = -init.v0;
            init.v1 = -init.v1;
            init.jmax = -init.jmax;
            profile.vlim = -profile.vlim;
            profile.alim_a = -profile.alim_a;
            profile.alim_d = -profile.alim_d;
        }
        return result;
    };
    // Only brings the acceleration back to zero.
    const auto fallback = [&](int result) {
        // With a0 2, jmax 4 and v0 1 this gives t0 0.5, T 1 and vlim 1.5, ending 0.667 beyond p0.
        // The target p1 plays no part.
        const double t0 = a0 / jmax;
        const double vs = v0 - a0 * a0 / (2.0 * jmax);
        profile.t0 = t0;
        profile.Tj1 = t0;
        profile.Ta = 2.0 * a0 / jmax;
        profile.Tv = profile.Tj2 = profile.Td = 0.0;
        profile.T = profile.Ta;
        profile.vlim = v0 + a0 * a0 / (2.0 * jmax);
        profile.alim_a = a0;
        profile.alim_d = 0.0;
        init.v0 = vs;
        init.v1 = profile.vlim;
        init.p0 = p0 - t0 * vs - jmax * t0 * t0 * t0 / 6.0;
        init.p1 = p0 + v0 * t0 + a0 * t0 * t0 / 2.0 - jmax * t0 * t0 * t0 / 6.0;
        init.jmax = jmax;
        status = 0;
        return finish(result);
    };

    int c = -1, found = -1;
    double x = 0.0;
    const int rc = DTree4pos(p0, p1, v0, v1, vmax, a0, amax, jmax, tol, c, found, x);
    if (rc < 0 || found == -1) return fallback(-10);

    if (c < 8 && (found == 0 || found == 2)) {
        double lo = 0.0, hi = 0.0;
        pLimList(v0, v1, vmax, a0, amax, jmax, c, lo, hi);
        if (found == 2) {
            // A positive x is an acceleration peak, so lower peak velocities lie below it and hi
            // moves; for shape 1 they lie above the negative x and lo moves.
            if (x > 0.0 && x < hi + tol) {
                hi = x;
            } else if (x < 0.0 && x > lo - tol) {
                lo = x;
            } else {
                status = 2;
                // Neither init nor profile has been written yet, so there is nothing to mirror
                // back.
                return -5;
            }
        }
        // A failed search is told apart by its flag: the failure codes are
        // valid (negative) peaks of case 1.
        if (!searchRoot(c, lo, hi, tol, p0, p1, v0, v1, a0, amax, jmax, x)) return fallback(-11);
    } else if (c >= 8) {
        x = vmax;
    }

    double err = 0.0, disp = 0.0, vs = 0.0, ve = 0.0;
    bool failed = false;
    pRltList(x, p0, p1, v0, v1, a0, amax, jmax, c, vmax, err, disp, vs, ve, profile, failed);
    if (failed) {
        status = 2;
        return finish(0);
    }
    // disp counts from the virtual start, so init.p0 is the position t0 before the real start; the
    // two agree when a0 is zero.
    init.p0 = p1 - disp;
    init.v0 = vs;
    init.p1 = p1;
    init.v1 = v1;
    init.jmax = jmax;
    caseOut = c;
    status = 0;
    return finish(1);
}

}  // namespace tpl
}  // namespace v
