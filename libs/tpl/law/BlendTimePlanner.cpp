/*
 * Plans a move between two boundary states that lasts a given time T. execute first splits off
 * ramps that bring the acceleration to zero at the start and away from zero at the end, then plans
 * the middle as blend, cruise, blend. The speed type tells where the cruise velocity lies, and the
 * solvers for the four shapes look for that velocity or for the jerk. Accepted profiles pass
 * through the shared output_ into candidates_, so the ramp entries must be written before the
 * solvers run. Of the valid candidates, execute keeps the one with the smallest squared jerks.
 */
#include "tpl/law/BlendTimePlanner.h"

#include <algorithm>
#include <cmath>

#include "mbl/PolyEquation.h"

namespace v {
namespace tpl {

namespace {

constexpr int32_t kSamePointMoving = 0x10204b3b;
constexpr int32_t kNothingToPlan = 0x10104b3d;
constexpr int32_t kBadLimits = 0x10204b3c;
constexpr int32_t kNoTimeLeft = 0x10204b34;
constexpr int32_t kNoDistanceLeft = 0x10104b35;
constexpr int32_t kTooFar = 0x10204b36;
constexpr int32_t kRampsReverse = 0x10204b37;
constexpr int32_t kAxis0Refused = 0x10204b3a;

// Numbers the solvers with four shapes per speed type: type 4 with shape 1 gives 0x10204b20 + 12 +
// 1 = 0x10204b2d. Type 3 with shape 3 keeps its place in the sequence, ending in 4b2b, but carries
// a different prefix.
constexpr int32_t solverCode(int speedType, int shape) {
    if (speedType == 3 && shape == 3) return 0x10104b2b;
    return 0x10204b20 + 4 * (speedType - 1) + shape;
}

// Duration of a transition with velocity change d under the shape rule.
double tau(double d, double a, double J) { return d > a * a / J ? d / a + a / J : 2.0 * std::sqrt(d / J); }

double signOf(double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); }

// Inclusive at both ends, and v0 and v1 may come in either order.
bool between(double vc, double v0, double v1) { return vc >= std::min(v0, v1) && vc <= std::max(v0, v1); }

}  // namespace

BlendTimePlanner::BlendTimePlanner() {
    type_ = BLEND_TIME;
    output_.type = BLEND_TIME;
    for (auto& c : candidates_) {
        c.clear();
        c.type = BLEND_TIME;
    }
}

// execute lets flags that are still set take part in its choice, so this has to run before a new
// motion is planned.
void BlendTimePlanner::reset() {
    speed_type_ = SPEED_NONE;
    for (int k = 0; k < 4; ++k) {
        candidates_[k].clear();
        candidates_[k].type = BLEND_TIME;
        candidate_valid_[k] = false;
    }
    AbstractPlanner::reset();
}

// An index outside 0 to 3 leaves both outputs untouched, so the caller should preset *valid.
void BlendTimePlanner::getCandidate(int shape, SingleMotionOutput* out, bool* valid) const {
    if (shape < 0 || shape > 3) return;
    *out = candidates_[shape];
    *valid = candidate_valid_[shape];
}

// Builds the shape index from two bits: 1 if the start transition is too small to reach amax, 2 if
// the end transition is. With amax = 10 and J = 100 the limit L is 1, so v0 = 0.5, vc = 0, v1 = 4
// gives 1, a triangle followed by a trapezoid. Equality counts as a triangle, as it does in tau.
int BlendTimePlanner::accTypeDecisionTree(double v0, double v1, double vc, double, double amax, double J) {
    const double L = amax * amax / J;
    return (std::fabs(v0 - vc) <= L ? 1 : 0) + 2 * (std::fabs(v1 - vc) <= L ? 1 : 0);
}

// Compares D with the distance covered when cruising at zero, at the smaller end velocity, at the
// larger one and at vmax, in rising order. Expects v0 and v1 not negative and D positive, which
// execute ensures by mirroring. With v0 = 2, v1 = 4, vmax = 10, amax = 10, J = 100 and T = 2 the
// borders are 1.3, 4.3, 7.7 and 14.3, so D = 5 gives SPEED_BETWEEN.
void BlendTimePlanner::speedTypeDecisionTree(double v0, double v1, double vmax, double amax, double T, double D,
                                             double& J, SpeedType& type) {
    const double a = amax;
    {
        const double r = tau(v0, a, J), o = tau(v1, a, J);
        const double rest = T - r - o;
        const double D1 = v0 * r / 2.0 + v1 * o / 2.0;
        // A negative rest means T is too short to brake to zero and speed up again, so the
        // decision moves on to higher cruise velocities. A rest of exactly zero selects this type
        // whatever D is.
        if (!(D > D1 && rest > 0.0) && rest >= 0.0) {
            type = SPEED_THROUGH_STANDSTILL;
            return;
        }
    }
    // For a cruise at either end velocity only one transition is left, the one from v0 to v1, so
    // the next two borders share its duration.
    const double t = tau(std::fabs(v0 - v1), a, J);
    const double rest = T - t;
    const double m = std::min(v0, v1), M = std::max(v0, v1);
    const double D2 = m * rest + (v0 + v1) / 2.0 * t;
    if (!(D > D2) && rest >= 0.0) {
        type = SPEED_BELOW_BOTH;
        return;
    }
    const double D3 = M * rest + (v0 + v1) / 2.0 * t;
    if (!(D > D3) && rest >= 0.0) {
        type = SPEED_BETWEEN;
        return;
    }
    const double K = tau(std::fabs(vmax - v0), a, J), Lm = tau(std::fabs(vmax - v1), a, J);
    const double rest4 = T - K - Lm;
    const double D4 = (v0 + vmax) / 2.0 * K + vmax * rest4 + (v1 + vmax) / 2.0 * Lm;
    // If both transitions to vmax do not fit into T, vmax cannot be held and the cruise velocity
    // has to stay below it.
    type = (D > D4 && rest4 > 0.0) ? SPEED_AT_VMAX : SPEED_ABOVE_BOTH;
}

// Turns each transition into two equal jerk phases with no hold, while keeping its duration tau1
// or tau2. The mean velocity of a symmetric transition is the average of its ends, so the distance
// covered does not change either.
int BlendTimePlanner::calcJmBasedOnTime(double v0, double v1, double vc, double T, double tau1, double tau2,
                                        double& J1, double& J2, double& T1, double& T2, double& T3, double& T4,
                                        double& T5, double& T6, double& T7) {
    const double d1 = std::fabs(v0 - vc);
    // A transition without velocity change or duration gets zero jerk and zero times, which also
    // avoids dividing by zero; its time falls to the cruise phase T4.
    if (d1 < 1e-6 || tau1 < 1e-6) {
        J1 = T1 = T2 = T3 = 0.0;
    } else {
        // Two phases of tau1 / 2 change the velocity by J1 * tau1 * tau1 / 4. For d1 = 0.25 and
        // tau1 = 0.125 this gives J1 = 64 and T1 = 0.0625.
        J1 = 4.0 * d1 / (tau1 * tau1);
        T1 = std::sqrt(d1 / J1);
        T2 = 0.0;
        T3 = T1;
    }
    const double d2 = std::fabs(v1 - vc);
    if (d2 < 1e-6 || tau2 < 1e-6) {
        J2 = T5 = T6 = T7 = 0.0;
    } else {
        J2 = 4.0 * d2 / (tau2 * tau2);
        T5 = std::sqrt(d2 / J2);
        T6 = 0.0;
        T7 = T5;
    }
    T4 = T - (T1 + T2 + T3 + T5 + T6 + T7);
    return 0;
}

// d[1..7] = T1..T7 for the given shape of the two transitions.
void BlendTimePlanner::profileFor(int shape, double v0, double v1, double vc, double a, double J, double T,
                                  double d[8]) const {
    // Splits a velocity change into jerk up, hold and jerk down. In the trapezoid case the hold y
    // turns negative when delta is below a * a / J: with a = 10, J = 100 and delta = 0.25 the
    // times are 0.1, -0.075 and 0.1. The sum of 0.125 is still usable as a duration for
    // writeRelaxed.
    const auto transition = [a, J](double delta, bool tri, double& x, double& y, double& z) {
        if (tri) {
            x = z = std::sqrt(delta / J);
            y = 0.0;
        } else {
            x = z = a / J;
            y = delta / a - a / J;
        }
    };
    transition(std::fabs(vc - v0), shape == TRI_TRAP || shape == TRI_TRI, d[1], d[2], d[3]);
    transition(std::fabs(vc - v1), shape == TRAP_TRI || shape == TRI_TRI, d[5], d[6], d[7]);
    // The cruise takes whatever time is left, so the seven times add up to T by construction, and
    // a negative value shows that the transitions do not fit.
    d[4] = T - (d[1] + d[2] + d[3]) - (d[5] + d[6] + d[7]);
    d[0] = 0.0;
}

namespace {

// Signs of the first jerk in each transition. Types 1 and 2 dip to the cruise velocity and
// recover, type 3 keeps one direction throughout, and types 4 and 5 rise first and then fall.
void directions(int speedType, double v0, double v1, double& s1, double& s2) {
    switch (speedType) {
        case 1:
        case 2:
            s1 = -1.0;
            s2 = 1.0;
            break;
        case 3:
            s1 = s2 = v0 < v1 ? 1.0 : -1.0;
            break;
        default:
            s1 = 1.0;
            s2 = -1.0;
            break;
    }
}

}  // namespace

// Stores a profile that uses the same jerk magnitude in both transitions. Only the entries of the
// middle part are written, so the ramp entries that execute put into output_ survive.
void BlendTimePlanner::writeExact(const SolverRule& rule, double v0, double v1, double vc, double a, double J,
                                  const double d[8]) {
    double s1, s2;
    directions(rule.speedType, v0, v1, s1, s2);
    double* P = output_.params;
    for (int i = 1; i <= 7; ++i) P[i] = d[i];
    const bool tri1 = rule.shape == TRI_TRAP || rule.shape == TRI_TRI;
    const bool tri2 = rule.shape == TRAP_TRI || rule.shape == TRI_TRI;
    P[BT_J1] = s1 * J;
    // A triangle peaks at jerk times ramp time, for example 100 * 0.05 = 5, while a trapezoid
    // holds the full acceleration a.
    P[BT_A2] = tri1 ? s1 * J * d[1] : s1 * a;
    P[BT_J3] = -P[BT_J1];
    P[BT_VC] = vc;
    P[BT_J5] = s2 * J;
    P[BT_A6] = tri2 ? s2 * J * d[5] : s2 * a;
    P[BT_J7] = -P[BT_J5];
}

void BlendTimePlanner::writeRelaxed(const SolverRule& rule, double v0, double v1, double vc, double T,
                                    const double d[8]) {
    double s1, s2;
    directions(rule.speedType, v0, v1, s1, s2);
    double J1, J2, r[8];
    calcJmBasedOnTime(v0, v1, vc, T, d[1] + d[2] + d[3], d[5] + d[6] + d[7], J1, J2, r[1], r[2], r[3], r[4], r[5],
                      r[6], r[7]);
    double* P = output_.params;
    for (int i = 1; i <= 7; ++i) P[i] = r[i];
    P[BT_J1] = s1 * J1;
    P[BT_A2] = s1 * J1 * r[1];
    P[BT_J3] = -P[BT_J1];
    P[BT_VC] = vc;
    P[BT_J5] = s2 * J2;
    P[BT_A6] = s2 * J2 * r[5];
    P[BT_J7] = -P[BT_J5];
}

// Candidate checks of the shape solvers, by speed type and shape.
const BlendTimePlanner::SolverRule BlendTimePlanner::kShapeRules[5][4] = {
    {{1, TRAP_TRAP, NO_RELAX, 1e-6, solverCode(1, 0), {CRUISE_ZERO, 0.0, JERK_ROOT, ROOT_ANY, false, REGION_ANY}},
     {1, TRI_TRAP, RELAX_T4_NONNEG, 1e-6, solverCode(1, 1),
      {CRUISE_ZERO, 0.0, JERK_START_GAP, ROOT_POSITIVE, true, REGION_ANY}},
     {1, TRAP_TRI, RELAX_T4_NONNEG, 1e-6, solverCode(1, 2),
      {CRUISE_ZERO, 0.0, JERK_END_GAP, ROOT_POSITIVE, true, REGION_ANY}},
     {1, TRI_TRI, RELAX_T4_NONNEG, 1e-6, solverCode(1, 3),
      {CRUISE_ZERO, 0.0, JERK_START_GAP, ROOT_ANY, false, REGION_ANY}}},
    {{2, TRAP_TRAP, RELAX_T4_POS, 1e-6, solverCode(2, 0),
      {CRUISE_ROOT, 0.0, JERK_GIVEN, ROOT_ANY, false, REGION_BELOW_BOTH}},
     {2, TRI_TRAP, NO_RELAX, 1e-6, solverCode(2, 1),
      {CRUISE_FROM_START, -1.0, JERK_GIVEN, ROOT_NON_NEGATIVE, false, REGION_BELOW_BOTH}},
     {2, TRAP_TRI, RELAX_T4_NONNEG, 1e-6, solverCode(2, 2),
      {CRUISE_FROM_END, -1.0, JERK_GIVEN, ROOT_NON_NEGATIVE, false, REGION_BELOW_BOTH}},
     {2, TRI_TRI, RELAX_T4_NONNEG, 2.0, solverCode(2, 3),
      {CRUISE_FROM_START, -1.0, JERK_GIVEN, ROOT_NON_NEGATIVE, false, REGION_BELOW_BOTH}}},
    // Type 3 trapezoid-trapezoid has a closed form and tri-tri no solver:
    // their candidate rules are never consulted.
    {{3, TRAP_TRAP, RELAX_T4_POS, 1e-6, solverCode(3, 0),
      {CRUISE_ROOT, 0.0, JERK_GIVEN, ROOT_ANY, false, REGION_BETWEEN}},
     {3, TRI_TRAP, RELAX_T4_POS, 1e-6, solverCode(3, 1),
      {CRUISE_FROM_START, 0.0, JERK_GIVEN, ROOT_NON_NEGATIVE, false, REGION_BETWEEN}},
     {3, TRAP_TRI, RELAX_T4_POS, 1e-6, solverCode(3, 2),
      {CRUISE_FROM_END, 0.0, JERK_GIVEN, ROOT_NON_NEGATIVE, false, REGION_BETWEEN}},
     {3, TRI_TRI, NO_RELAX, 1e-6, solverCode(3, 3), {CRUISE_ROOT, 0.0, JERK_GIVEN, ROOT_ANY, false, REGION_BETWEEN}}},
    {{4, TRAP_TRAP, RELAX_T4_NONNEG, 1e-6, solverCode(4, 0),
      {CRUISE_ROOT, 0.0, JERK_GIVEN, ROOT_ANY, false, REGION_ABOVE_BOTH}},
     {4, TRI_TRAP, RELAX_T4_NONNEG, 1e-6, solverCode(4, 1),
      {CRUISE_FROM_START, 1.0, JERK_GIVEN, ROOT_NON_NEGATIVE, false, REGION_ABOVE_BOTH_BELOW_VMAX}},
     {4, TRAP_TRI, RELAX_T4_NONNEG, 1e-6, solverCode(4, 2),
      {CRUISE_FROM_END, 1.0, JERK_GIVEN, ROOT_NON_NEGATIVE, false, REGION_ABOVE_BOTH}},
     {4, TRI_TRI, RELAX_T4_NONNEG, 2.0, solverCode(4, 3),
      {CRUISE_FROM_START, 1.0, JERK_GIVEN, ROOT_NON_NEGATIVE, false, REGION_ABOVE_BOTH}}},
    {{5, TRAP_TRAP, NO_RELAX, 1e-6, solverCode(5, 0), {CRUISE_VMAX, 0.0, JERK_ROOT, ROOT_ANY, true, REGION_ANY}},
     {5, TRI_TRAP, RELAX_T4_NONNEG, 1e-6, solverCode(5, 1),
      {CRUISE_VMAX, 0.0, JERK_START_GAP, ROOT_POSITIVE, true, REGION_ANY}},
     {5, TRAP_TRI, RELAX_T4_NONNEG, 1e-6, solverCode(5, 2),
      {CRUISE_VMAX, 0.0, JERK_END_GAP_SIGNED, ROOT_POSITIVE, true, REGION_ANY}},
     {5, TRI_TRI, NO_RELAX, 1e-6, solverCode(5, 3),
      {CRUISE_VMAX, 0.0, JERK_START_GAP_SIGNED, ROOT_ANY, true, REGION_ANY}}},
};

// Translates a polynomial root into a cruise velocity and a jerk as the rule prescribes, then
// filters it. A root can stand for the cruise velocity, the jerk or the ramp time of a triangular
// transition, depending on the rule. Returns false if the candidate is to be skipped.
bool BlendTimePlanner::candidateOf(const Candidate& c, double root, double v0, double v1, double vmax, double J,
                                   double& vc, double& jerk) {
    switch (c.cruise) {
        case CRUISE_ROOT: vc = root; break;
        case CRUISE_ZERO: vc = 0.0; break;
        case CRUISE_VMAX: vc = vmax; break;
        case CRUISE_FROM_START:
        case CRUISE_FROM_END: {
            const bool fromStart = c.cruise == CRUISE_FROM_START;
            const double end = fromStart ? v0 : v1;
            // A zero rampSign is used by type 3, where the direction depends on the end
            // velocities. For v0 = 2, v1 = 4, J = 100 and a ramp time of 0.05, the cruise velocity
            // is 2.25 counted from the start and 3.75 counted from the end.
            const bool rising = c.rampSign != 0.0 ? c.rampSign > 0.0 : (v0 < v1) == fromStart;
            vc = rising ? end + J * root * root : end - J * root * root;
            break;
        }
    }
    // Needs vc from the switch above: in a triangle with ramp time root the velocity changes by
    // jerk * root * root, so the gap to vc divided by root squared gives the jerk.
    switch (c.jerk) {
        case JERK_GIVEN: jerk = J; break;
        case JERK_ROOT: jerk = root; break;
        case JERK_START_GAP: jerk = std::fabs(vc - v0) / (root * root); break;
        case JERK_END_GAP: jerk = std::fabs(vc - v1) / (root * root); break;
        case JERK_START_GAP_SIGNED: jerk = (vc - v0) / (root * root); break;
        case JERK_END_GAP_SIGNED: jerk = (vc - v1) / (root * root); break;
    }
    // The negated comparisons also reject NaN, which a plain root <= 0.0 would let through.
    if (c.root == ROOT_POSITIVE && !(root > 0.0)) return false;
    if (c.root == ROOT_NON_NEGATIVE && !(root >= 0.0)) return false;
    if (c.positiveJerk && !(jerk > 0.0)) return false;
    switch (c.region) {
        case REGION_ANY: return true;
        // The velocities are already mirrored to be non-negative, so a cruise below zero would
        // reverse the motion and is excluded.
        case REGION_BELOW_BOTH: return vc >= 0.0 && vc <= v0 && vc <= v1;
        case REGION_BETWEEN: return between(vc, v0, v1);
        case REGION_ABOVE_BOTH: return vc >= v0 && vc >= v1 && vc <= vmax;
        case REGION_ABOVE_BOTH_BELOW_VMAX: return vc >= v0 && vc >= v1 && vc < vmax;
    }
    return false;
}

// Tries the roots in two passes and writes the first accepted profile to output_. The exact pass
// looks at every root before the relaxed pass starts, so a later exact match beats an earlier
// relaxed one. On success J holds the jerk of the accepted candidate; on failure J and output_
// stay as they were.
int BlendTimePlanner::runSolver(const SolverRule& rule, const double* roots, int n, double v0, double v1,
                                double vmax, double amax, double& J, double T, double D) {
    // Recomputes the distance from the mean velocity of each part. As profileFor fills T4 with the
    // remaining time, the distance is the deciding test; it sorts out roots that do not solve the
    // motion within the tolerance of the rule.
    const auto fits = [&](const double d[8], double vc, double& dist, double& total) {
        dist = (v0 + vc) / 2.0 * (d[1] + d[2] + d[3]) + vc * d[4] + (vc + v1) / 2.0 * (d[5] + d[6] + d[7]);
        total = d[1] + d[2] + d[3] + d[4] + d[5] + d[6] + d[7];
        return std::fabs(dist - D) < rule.distTol && std::fabs(total - T) < 1e-6;
    };
    // J is an output as well, so candidates in both passes are built from this copy of the given
    // jerk.
    const double J0 = J;
    for (int i = 0; i < n; ++i) {
        double vc = 0.0, jerk = 0.0;
        if (!candidateOf(rule.candidate, roots[i], v0, v1, vmax, J0, vc, jerk)) continue;
        double d[8], dist, total;
        profileFor(rule.shape, v0, v1, vc, amax, jerk, T, d);
        bool nonNeg = true;
        for (int k = 1; k <= 7; ++k) nonNeg = nonNeg && d[k] >= 0.0;
        // The shape has to be confirmed with the candidate's own jerk, because a solver assumes
        // triangle or trapezoid before it knows how large the velocity changes are.
        if (nonNeg && fits(d, vc, dist, total) && accTypeDecisionTree(v0, v1, vc, vmax, amax, jerk) == rule.shape) {
            J = jerk;
            writeExact(rule, v0, v1, vc, amax, jerk, d);
            return 0;
        }
    }
    // Here hold times may be negative and the shape need not match; only the cruise time and the
    // distance and time checks count. writeRelaxed then replaces the phases of each transition by
    // two equal ones.
    if (rule.relaxed != NO_RELAX) {
        for (int i = 0; i < n; ++i) {
            double vc = 0.0, jerk = 0.0;
            if (!candidateOf(rule.candidate, roots[i], v0, v1, vmax, J0, vc, jerk)) continue;
            double d[8], dist, total;
            profileFor(rule.shape, v0, v1, vc, amax, jerk, T, d);
            const bool t4ok = rule.relaxed == RELAX_T4_POS ? d[4] > 0.0 : d[4] >= 0.0;
            if (t4ok && fits(d, vc, dist, total)) {
                J = jerk;
                writeRelaxed(rule, v0, v1, vc, T, d);
                return 0;
            }
        }
    }
    error_ = rule.code;
    return -1;
}

namespace {

// Limits the number to the reported count, the size of the container and the five places of r.
int copyRoots(const v::mbl::PolyRoots& roots, int count, double r[5]) {
    const int n = std::min<int>(std::min<int>(count, static_cast<int>(roots.size())), 5);
    for (int i = 0; i < n; ++i) r[i] = roots[static_cast<std::size_t>(i)];
    return n;
}

}  // namespace

// Coefficients are passed from the highest power down, as in the quartic and quintic helpers.
int BlendTimePlanner::quadraticRoots(double a, double b, double c, double r[5]) {
    v::mbl::PolyRoots roots;
    int count = 0;
    v::mbl::PolyEquation::roots_quadratic_equation_fixed(a, b, c, count, roots);
    return copyRoots(roots, count, r);
}

int BlendTimePlanner::quarticRoots(double a, double b, double c, double d, double e, double r[5]) {
    v::mbl::PolyRoots roots;
    int count = 0;
    v::mbl::PolyEquation::roots_quartic_equation_fixed(a, b, c, d, e, count, roots);
    return copyRoots(roots, count, r);
}

// Hands over six coefficients for degree five, which is why r needs room for five roots.
int BlendTimePlanner::quinticRoots(const double c[6], double r[5]) {
    v::mbl::PolyRoots roots;
    int count = 0;
    v::mbl::PolyEquation::roots_solve_poly_equation_fixed(6, c, count, roots);
    return copyRoots(roots, count, r);
}

// Sets up the distance equation for a triangle at the side of v0 and a trapezoid at the side of
// v1. The unknown is the ramp time of the triangle. Types 1 and 5 know the cruise velocity and
// leave the jerk open, which gives a quadratic; types 2 and 4 know the jerk and leave the cruise
// velocity open, which gives a quartic.
int BlendTimePlanner::triTrapRoots(int speedType, double v0, double v1, double vmax, double a, double J, double T,
                                   double D, double r[5]) {
    switch (speedType) {
        case 1:
            return quadraticRoots(a * v1 / std::fabs(v0), 2.0 * v0, v1 * std::fabs(v1) / a - 2.0 * D, r);
        // With vc = v0 - J * x * x, the trapezoid's duration times its velocity change brings in
        // the fourth power. No term is linear in x, hence the zero coefficient.
        case 2:
            return quarticRoots(J * J / a, 2.0 * J, 2.0 * J * (v1 - v0) / a + a - 2.0 * J * T, 0.0,
                                (v0 - v1) * (v0 - v1) / a + 2.0 * T * v0 + a * (v1 - v0) / J - 2.0 * D, r);
        case 4:
            return quarticRoots(-J * J / a, -2.0 * J, 2.0 * J * T + 2.0 * J * (v1 - v0) / a - a, 0.0,
                                2.0 * T * v0 - (v0 - v1) * (v0 - v1) / a + a * (v1 - v0) / J - 2.0 * D, r);
        case 5: {
            const double c = vmax;
            return quadraticRoots(a * (v1 - c) / (c - v0), 2.0 * (v0 - c),
                                  2.0 * c * T - (c - v1) * (c - v1) / a - 2.0 * D, r);
        }
        // Type 3 builds its quartics in its own solvers, since their signs depend on whether v0 or
        // v1 is larger.
        default:
            return 0;
    }
}

// Covers both mixed shapes with one set of equations: played backwards in time, a trapezoid
// followed by a triangle is a triangle followed by a trapezoid with v0 and v1 swapped. Only the
// root search swaps them. runSolver gets the true order, and the rule for TRAP_TRI counts the root
// from the end.
int BlendTimePlanner::solveTriTrapShape(int speedType, int shape, double v0, double v1, double vmax, double amax,
                                        double& J, double T, double D) {
    double r[5];
    const bool mirrored = shape == TRAP_TRI;
    const int n = triTrapRoots(speedType, mirrored ? v1 : v0, mirrored ? v0 : v1, vmax, amax, J, T, D, r);
    return runSolver(kShapeRules[speedType - 1][shape], r, n, v0, v1, vmax, amax, J, T, D);
}

// ---------------------------------------------------------------- speed type 1 (vc = 0)

int BlendTimePlanner::speedType1TrapTrap(double v0, double v1, double vmax, double amax, double& J, double T,
                                         double D) {
    const double a = amax;
    // Solves the distance of two trapezoids that meet at zero velocity for the jerk. With v0 = 2,
    // v1 = 4, a = 10 and D = 1.3 the ramps take 0.2 and 0.8 off D, leaving 3 * 10 / 0.3 = 100.
    const double j = std::fabs(((v0 + v1) / 2.0) * a / (D - v0 * std::fabs(v0) / (2.0 * a) - v1 * std::fabs(v1) / (2.0 * a)));
    // The negated form also catches NaN. This exit comes before runSolver, so error_ is not
    // changed here.
    if (!(j >= 1e-9)) return -1;
    const double root = j;
    return runSolver(kShapeRules[0][TRAP_TRAP], &root, 1, v0, v1, vmax, amax, J, T, D);
}

int BlendTimePlanner::speedType1TriTrap(double v0, double v1, double vmax, double amax, double& J, double T,
                                        double D) {
    return solveTriTrapShape(1, TRI_TRAP, v0, v1, vmax, amax, J, T, D);
}

int BlendTimePlanner::speedType1TrapTri(double v0, double v1, double vmax, double amax, double& J, double T,
                                        double D) {
    return solveTriTrapShape(1, TRAP_TRI, v0, v1, vmax, amax, J, T, D);
}

int BlendTimePlanner::speedType1TriTri(double v0, double v1, double vmax, double amax, double& J, double T,
                                       double D) {
    // With equal jerk on both sides the ramp times relate as the square roots of the velocities,
    // which leaves one unknown, the first ramp time. For v0 = 1, v1 = 4 and D = 0.9 it is 0.9 / (1
    // + 4 * 2) = 0.1, and the jerk becomes 1 / 0.01 = 100.
    const double x = D / (v0 + v1 * std::sqrt(std::fabs(v1 / v0)));
    return runSolver(kShapeRules[0][TRI_TRI], &x, 1, v0, v1, vmax, amax, J, T, D);
}

// ---------------------------------------------------------------- speed type 2 (vc <= both)

int BlendTimePlanner::speedType2TrapTrap(double v0, double v1, double vmax, double amax, double& J, double T,
                                         double D) {
    const double a = amax;
    double r[5];
    // Quadratic in the cruise velocity: the duration of each trapezoid grows linearly with its
    // velocity change, and the distance multiplies the two.
    const int n = quadraticRoots(2.0 / a, 2.0 * T - 2.0 * (v0 + v1) / a - 2.0 * a / J,
                                 (v0 * v0 + v1 * v1) / a + a * (v0 + v1) / J - 2.0 * D, r);
    return runSolver(kShapeRules[1][TRAP_TRAP], r, n, v0, v1, vmax, amax, J, T, D);
}

int BlendTimePlanner::speedType2TriTrap(double v0, double v1, double vmax, double amax, double& J, double T,
                                        double D) {
    return solveTriTrapShape(2, TRI_TRAP, v0, v1, vmax, amax, J, T, D);
}

int BlendTimePlanner::speedType2TrapTri(double v0, double v1, double vmax, double amax, double& J, double T,
                                        double D) {
    return solveTriTrapShape(2, TRAP_TRI, v0, v1, vmax, amax, J, T, D);
}

int BlendTimePlanner::speedType2TriTri(double v0, double v1, double vmax, double amax, double& J, double T,
                                       double D) {
    // The unknown x is the first ramp time, with vc = v0 - J * x * x. The second ramp time is a
    // square root, so the distance equation is squared to remove it; the sixth powers cancel and
    // degree five remains. Squaring can add roots that do not fit the original equation, which the
    // distance check in runSolver has to sort out.
    const double k = v1 - v0, K = D - v0 * T;
    const double c[6] = {-2.0 * T * J * J * J,
                         J * J * J * T * T - 3.0 * k * J * J,
                         -2.0 * J * J * K,
                         2.0 * J * J * T * K - 3.0 * J * k * k,
                         0.0,
                         J * K * K - k * k * k};
    double r[5];
    const int n = quinticRoots(c, r);
    return runSolver(kShapeRules[1][TRI_TRI], r, n, v0, v1, vmax, amax, J, T, D);
}

// ---------------------------------------------------------------- speed type 3 (vc between)

int BlendTimePlanner::speedType3TrapTrap(double v0, double v1, double vmax, double amax, double& J, double T,
                                         double D) {
    const double a = amax;
    // One transition lies above the cruise velocity and one below, so the squares of vc cancel and
    // a linear equation remains. With v0 = 0, v1 = 6, a = 10, J = 100, T = 2 and D = 6 it gives
    // (3.6 + 0.6 - 12) / (0.2 + 1.2 - 4) = 3.
    const double vc = v0 < v1 ? ((v1 * v1 - v0 * v0) / a + a * (v0 + v1) / J - 2.0 * D) /
                                    (2.0 * a / J + 2.0 * (v1 - v0) / a - 2.0 * T)
                              : ((v0 * v0 - v1 * v1) / a + a * (v0 + v1) / J - 2.0 * D) /
                                    (2.0 * a / J + 2.0 * (v0 - v1) / a - 2.0 * T);
    const SolverRule& rule = kShapeRules[2][TRAP_TRAP];
    if (!between(vc, v0, v1)) {
        error_ = rule.code;
        return -1;
    }
    double d[8];
    profileFor(TRAP_TRAP, v0, v1, vc, a, J, T, d);
    const double dist = (v0 + vc) / 2.0 * (d[1] + d[2] + d[3]) + vc * d[4] + (vc + v1) / 2.0 * (d[5] + d[6] + d[7]);
    const double total = d[1] + d[2] + d[3] + d[4] + d[5] + d[6] + d[7];
    const bool distOk = std::fabs(dist - D) < 1e-6, totalOk = std::fabs(total - T) < 1e-6;
    // Unlike in runSolver, a profile with non-negative times and the right distance is either
    // accepted as exact or refused; it does not go on to the relaxed form.
    if (d[2] >= 0.0 && d[6] >= 0.0 && d[4] >= 0.0 && distOk) {
        if (totalOk && accTypeDecisionTree(v0, v1, vc, vmax, a, J) == TRAP_TRAP) {
            writeExact(rule, v0, v1, vc, a, J, d);
            return 0;
        }
        error_ = rule.code;
        return -1;
    }
    // Relaxed form for a hold time that came out negative, as long as a real cruise phase is left.
    if (d[4] > 0.0 && distOk && totalOk) {
        writeRelaxed(rule, v0, v1, vc, T, d);
        return 0;
    }
    error_ = rule.code;
    return -1;
}

int BlendTimePlanner::speedType3TriTrap(double v0, double v1, double vmax, double amax, double& J, double T,
                                        double D) {
    const double a = amax;
    double r[5];
    int n;
    // The root is the first ramp time, counted from v0 towards v1. The sign of the velocity change
    // therefore depends on the order of the two, and each order has its own quartic.
    if (v0 < v1) {
        n = quarticRoots(J * J / a, -2.0 * J, 2.0 * J * (v0 - v1) / a + 2.0 * J * T - a, 0.0,
                         (v1 - v0) * (v1 - v0) / a + 2.0 * T * v0 + a * (v1 - v0) / J - 2.0 * D, r);
    } else {
        n = quarticRoots(-J * J / a, 2.0 * J, 2.0 * J * (v0 - v1) / a - 2.0 * J * T + a, 0.0,
                         2.0 * T * v0 - (v0 - v1) * (v0 - v1) / a + a * (v1 - v0) / J - 2.0 * D, r);
    }
    return runSolver(kShapeRules[2][TRI_TRAP], r, n, v0, v1, vmax, amax, J, T, D);
}

int BlendTimePlanner::speedType3TrapTri(double v0, double v1, double vmax, double amax, double& J, double T,
                                        double D) {
    const double a = amax;
    double r[5];
    int n;
    // Here the root is the last ramp time and the cruise velocity is counted back from v1, so the
    // signs are the reverse of those in speedType3TriTrap.
    if (v0 < v1) {
        n = quarticRoots(-J * J / a, 2.0 * J, 2.0 * J * (v1 - v0) / a - 2.0 * J * T + a, 0.0,
                         2.0 * T * v1 - (v1 - v0) * (v1 - v0) / a + a * (v0 - v1) / J - 2.0 * D, r);
    } else {
        n = quarticRoots(J * J / a, -2.0 * J, 2.0 * J * T - 2.0 * J * (v0 - v1) / a - a, 0.0,
                         (v0 - v1) * (v0 - v1) / a + 2.0 * T * v1 + a * (v0 - v1) / J - 2.0 * D, r);
    }
    return runSolver(kShapeRules[2][TRAP_TRI], r, n, v0, v1, vmax, amax, J, T, D);
}

int BlendTimePlanner::speedType3TriTri(double, double, double, double, double&, double, double) {
    // This combination has no solver; the warning code says so.
    error_ = kShapeRules[2][TRI_TRI].code;
    return -1;
}

// ---------------------------------------------------------------- speed type 4 (vc >= both)

int BlendTimePlanner::speedType4TrapTrap(double v0, double v1, double vmax, double amax, double& J, double T,
                                         double D) {
    const double a = amax;
    double r[5];
    // Same balance as for type 2 with the transitions above the end velocities, which turns the
    // sign of the squared terms.
    const int n = quadraticRoots(-2.0 / a, 2.0 * T + 2.0 * (v0 + v1) / a - 2.0 * a / J,
                                 a * (v0 + v1) / J - (v0 * v0 + v1 * v1) / a - 2.0 * D, r);
    return runSolver(kShapeRules[3][TRAP_TRAP], r, n, v0, v1, vmax, amax, J, T, D);
}

int BlendTimePlanner::speedType4TriTrap(double v0, double v1, double vmax, double amax, double& J, double T,
                                        double D) {
    return solveTriTrapShape(4, TRI_TRAP, v0, v1, vmax, amax, J, T, D);
}

int BlendTimePlanner::speedType4TrapTri(double v0, double v1, double vmax, double amax, double& J, double T,
                                        double D) {
    return solveTriTrapShape(4, TRAP_TRI, v0, v1, vmax, amax, J, T, D);
}

int BlendTimePlanner::speedType4TriTri(double v0, double v1, double vmax, double amax, double& J, double T,
                                       double D) {
    // Same squaring as in speedType2TriTri, but with vc = v0 + J * x * x. That flips the sign of k
    // and of the terms that contain K.
    const double k = v0 - v1, K = D - v0 * T;
    const double c[6] = {-2.0 * T * J * J * J,
                         J * J * J * T * T - 3.0 * k * J * J,
                         2.0 * J * J * K,
                         -(2.0 * J * J * T * K + 3.0 * J * k * k),
                         0.0,
                         J * K * K - k * k * k};
    double r[5];
    const int n = quinticRoots(c, r);
    return runSolver(kShapeRules[3][TRI_TRI], r, n, v0, v1, vmax, amax, J, T, D);
}

// ---------------------------------------------------------------- speed type 5 (vc = vmax)

int BlendTimePlanner::speedType5TrapTrap(double v0, double v1, double vmax, double amax, double& J, double T,
                                         double D) {
    const double a = amax, c = vmax;
    // The cruise velocity is fixed, so the jerk follows directly. With v0 = 2, v1 = 4, c = 10, a =
    // 10, T = 2 and D = 14.3 it is 10 * 14 / 1.4 = 100, the same border at which
    // speedTypeDecisionTree switches to this type.
    const double j = a * (2.0 * c - v0 - v1) /
                     (2.0 * c * T + 2.0 * c * (v0 + v1) / a - 2.0 * c * c / a - (v0 * v0 + v1 * v1) / a - 2.0 * D);
    return runSolver(kShapeRules[4][TRAP_TRAP], &j, 1, v0, v1, vmax, amax, J, T, D);
}

int BlendTimePlanner::speedType5TriTrap(double v0, double v1, double vmax, double amax, double& J, double T,
                                        double D) {
    return solveTriTrapShape(5, TRI_TRAP, v0, v1, vmax, amax, J, T, D);
}

int BlendTimePlanner::speedType5TrapTri(double v0, double v1, double vmax, double amax, double& J, double T,
                                        double D) {
    return solveTriTrapShape(5, TRAP_TRI, v0, v1, vmax, amax, J, T, D);
}

int BlendTimePlanner::speedType5TriTri(double v0, double v1, double vmax, double amax, double& J, double T,
                                       double D) {
    const double c = vmax;
    // c * T - D is the distance lost against running at vmax the whole time, and both triangles
    // share it. For v0 = 9, v1 = 6, c = 10 and a loss of 0.9 the first ramp time is 0.9 / (1 + 4 *
    // 2) = 0.1.
    const double x = (c * T - D) / ((c - v0) + (c - v1) * std::sqrt((c - v1) / (c - v0)));
    return runSolver(kShapeRules[4][TRI_TRI], &x, 1, v0, v1, vmax, amax, J, T, D);
}

// ---------------------------------------------------------------- planning

int BlendTimePlanner::runShapeSolver(int speedType, int shape, double v0, double v1, double vmax, double amax,
                                     double& J, double T, double D) {
    // Four shapes per type and types starting at 1 make 4 the first valid case and 23 the last.
    switch (speedType * 4 + shape) {
        case 4: return speedType1TrapTrap(v0, v1, vmax, amax, J, T, D);
        case 5: return speedType1TriTrap(v0, v1, vmax, amax, J, T, D);
        case 6: return speedType1TrapTri(v0, v1, vmax, amax, J, T, D);
        case 7: return speedType1TriTri(v0, v1, vmax, amax, J, T, D);
        case 8: return speedType2TrapTrap(v0, v1, vmax, amax, J, T, D);
        case 9: return speedType2TriTrap(v0, v1, vmax, amax, J, T, D);
        case 10: return speedType2TrapTri(v0, v1, vmax, amax, J, T, D);
        case 11: return speedType2TriTri(v0, v1, vmax, amax, J, T, D);
        case 12: return speedType3TrapTrap(v0, v1, vmax, amax, J, T, D);
        case 13: return speedType3TriTrap(v0, v1, vmax, amax, J, T, D);
        case 14: return speedType3TrapTri(v0, v1, vmax, amax, J, T, D);
        case 15: return speedType3TriTri(v0, v1, vmax, amax, J, T, D);
        case 16: return speedType4TrapTrap(v0, v1, vmax, amax, J, T, D);
        case 17: return speedType4TriTrap(v0, v1, vmax, amax, J, T, D);
        case 18: return speedType4TrapTri(v0, v1, vmax, amax, J, T, D);
        case 19: return speedType4TriTri(v0, v1, vmax, amax, J, T, D);
        case 20: return speedType5TrapTrap(v0, v1, vmax, amax, J, T, D);
        case 21: return speedType5TriTrap(v0, v1, vmax, amax, J, T, D);
        case 22: return speedType5TrapTri(v0, v1, vmax, amax, J, T, D);
        case 23: return speedType5TriTri(v0, v1, vmax, amax, J, T, D);
        default: return -1;
    }
}

// Runs the four shape solvers of the speed type and collects what they find. Expects non-negative
// velocities and a positive D; execute mirrors motions in the other direction before it calls
// this.
int BlendTimePlanner::executeBlendTimePlanner(double v0, double v1, double vmax, double amax, double jmax,
                                              double T, double D) {
    double J = jmax;
    speedTypeDecisionTree(v0, v1, vmax, amax, T, D, J, speed_type_);
    const int st = speed_type_;
    if (st < 1 || st > 5) return -1;
    int rc = 0;
    for (int shape = 0; shape < 4; ++shape) {
        // Each solver may overwrite its jerk argument, so every shape starts again from jmax.
        double j = jmax;
        rc = runShapeSolver(st, shape, v0, v1, vmax, amax, j, T, D);
        if (rc == 0) {
            // Copies the whole output_, including the ramp entries set by execute, so each
            // candidate is a complete profile. The next solver may overwrite output_.
            candidates_[shape] = output_;
            candidate_valid_[shape] = true;
        }
    }
    // This is the result of the last shape only. It says nothing about the other shapes, so
    // execute uses it only when no candidate is valid.
    return rc;
}

// Splits T into three equal parts, a transition, a cruise and a transition, and solves for the
// cruise velocity that covers D. Velocity, acceleration and jerk limits play no part. Signs are
// carried through, so it works in either direction without mirroring.
void BlendTimePlanner::cubicFallback(double v0, double v1, double T, double D) {
    const double w = T / 3.0;
    // From D = w * (2 * vc + (v0 + v1) / 2). With v0 = 2, v1 = -2, T = 3 and D = 3 this gives vc =
    // 1.5, j1 = -2 and j5 = -14.
    const double vc = 1.5 * D / T - v0 / 4.0 - v1 / 4.0;
    const double j1 = 4.0 * (vc - v0) / (w * w);
    const double j5 = 4.0 * (v1 - vc) / (w * w);
    double* P = output_.params;
    P[1] = P[3] = P[5] = P[7] = w / 2.0;
    P[2] = P[6] = 0.0;
    P[4] = w;
    P[BT_J1] = j1;
    P[BT_A2] = j1 * w / 2.0;
    P[BT_J3] = -j1;
    P[BT_VC] = vc;
    P[BT_J5] = j5;
    P[BT_A6] = j5 * w / 2.0;
    P[BT_J7] = -j5;
    // The transitions have no hold phase, so the result takes the slot for two triangles and
    // enters the same choice as the solver results.
    candidates_[TRI_TRI] = output_;
    candidate_valid_[TRI_TRI] = true;
}

// Checks the request, splits off the acceleration ramps, plans the middle part in the positive
// direction or by fallback, and picks a candidate. The first three refusals return their error
// code, the later ones return -1 and leave the code in error_.
int BlendTimePlanner::execute() {
    SingleMotionInput& in = input_;
    const double T = in.T;
    const double J = in.jmax;
    output_.remain_time = T;

    const double dp = in.p1 - in.p0;
    if (std::fabs(dp) < 0.001) {
        // Both ends move the same way at practically the same position, so their mean speed over T
        // already covers more than the distance asked for.
        if (in.v0 * in.v1 > 0.001 && std::fabs(in.v0 + in.v1) / 2.0 * T > std::fabs(dp)) {
            error_ = kSamePointMoving;
            return error_;
        }
        if (std::fabs(in.v0) < 0.001 && std::fabs(in.v1) < 0.001) {
            error_ = kNothingToPlan;
            return error_;
        }
    }
    if (std::fabs(in.amax) < 0.001 || std::fabs(in.jmax) < 0.001) {
        error_ = kBadLimits;
        return error_;
    }
    // Small velocities become exactly zero, because the choice of direction below tests against
    // 0.0 and a tiny residue of the wrong sign would change it.
    const auto snap = [](double v) { return std::fabs(v) < 0.001 ? 0.0 : v; };
    double v0 = snap(in.v0), v1 = snap(in.v1);
    double p0 = in.p0, p1 = in.p1;
    double* P = output_.params;

    // Small accelerations are dropped in the input itself, so the boundary states passed on at the
    // end match a profile without that ramp.
    if (std::fabs(in.a0) < 10.0) {
        P[BT_TS] = 0.0;
        in.a0 = 0.0;
    } else {
        // The ramp runs a0 down to zero with full jerk. For a0 = 20 and J = 100 it takes 0.2, and
        // the velocity gains 4 - 2 = 2.
        const double ts = std::fabs(in.a0) / J;
        const double js = in.a0 > 0.0 ? -J : J;
        P[BT_TS] = ts;
        P[BT_JS] = js;
        // The position has to be moved on first, since it needs the velocity from before the ramp.
        p0 = p0 + v0 * ts + in.a0 * ts * ts / 2.0 + js * ts * ts * ts / 6.0;
        v0 = v0 + in.a0 * ts + js * ts * ts / 2.0;
    }
    if (std::fabs(in.a1) < 10.0) {
        P[BT_TE] = 0.0;
        in.a1 = 0.0;
    } else {
        // The end ramp builds a1 up from zero, so its jerk has the sign of a1, opposite to the
        // rule at the start.
        const double te = std::fabs(in.a1) / J;
        const double je = in.a1 > 0.0 ? J : -J;
        P[BT_TE] = te;
        P[BT_JE] = je;
        // Here the velocity comes first: the step back in position starts from the velocity at the
        // beginning of the ramp. For a1 = 20 and J = 100 that is v1 - 2.
        v1 = v1 - je * te * te / 2.0;
        p1 = p1 - v1 * te - je * te * te * te / 6.0;
    }
    const double D = p1 - p0;
    const double Tp = T - P[BT_TS] - P[BT_TE];
    // The ramps have changed the velocities, so values near zero have to be cleaned up again.
    v0 = snap(v0);
    v1 = snap(v1);

    if (Tp < 0.0005) {
        error_ = kNoTimeLeft;
        return -1;
    }
    if (std::fabs(D) < 0.001) {
        error_ = kNoDistanceLeft;
        return -1;
    }
    // Even a constant run at vmax would not cover the distance in the time that is left.
    if (std::fabs(D) > Tp * in.vmax) {
        error_ = kTooFar;
        return -1;
    }
    // The ramps overshoot the requested distance, so the middle part would have to run backwards.
    if (dp * D < 0.0) {
        error_ = kRampsReverse;
        return -1;
    }

    int genResult = -1;
    // A change of direction lies outside what the speed types cover, as their solvers expect both
    // velocities on one side of zero.
    if (v0 != 0.0 && v1 != 0.0 && signOf(v0) != signOf(v1)) {
        cubicFallback(v0, v1, Tp, D);
        speed_type_ = SPEED_OPPOSITE_FALLBACK;
    } else {
        // The first velocity that is not zero sets the direction; the distance decides only when
        // both ends are at rest.
        const double dir = v0 != 0.0 ? signOf(v0) : (v1 != 0.0 ? signOf(v1) : signOf(D));
        if (signOf(D) != dir) {
            cubicFallback(v0, v1, Tp, D);
        } else if (dir > 0.0) {
            genResult = executeBlendTimePlanner(v0, v1, in.vmax, in.amax, in.jmax, Tp, D);
        } else {
            // Backward motion is planned as its mirror image. The flags are put aside so that only
            // candidates written by this run get their signs turned; one left from earlier already
            // has its final signs and just gets its flag back.
            bool before[4];
            for (int k = 0; k < 4; ++k) {
                before[k] = candidate_valid_[k];
                candidate_valid_[k] = false;
            }
            genResult = executeBlendTimePlanner(-v0, -v1, in.vmax, in.amax, in.jmax, Tp, -D);
            for (int k = 0; k < 4; ++k) {
                if (candidate_valid_[k]) {
                    // Turns the entries from BT_J1 to BT_J7, which include the cruise velocity and
                    // the peak accelerations. Durations are the same in the mirror image and stay
                    // as they are.
                    for (int e = BT_J1; e <= BT_J7; ++e) candidates_[k].params[e] = -candidates_[k].params[e];
                } else {
                    candidate_valid_[k] = before[k];
                }
            }
        }
    }

    // Axis 0 does not accept a profile that cruises at zero velocity or changes direction.
    if (axis_ == 0 && (speed_type_ == SPEED_THROUGH_STANDSTILL || speed_type_ == SPEED_OPPOSITE_FALLBACK)) {
        error_ = kAxis0Refused;
        return -1;
    }

    // Compares the candidates by the squared jerks of their two transitions. A relaxed profile
    // with 64 and 100 costs 14096 and beats an exact one with 100 and 100 at 20000. On a tie the
    // lower shape index stays.
    int chosen = -1;
    double best = 0.0;
    for (int k = 0; k < 4; ++k) {
        if (!candidate_valid_[k]) continue;
        const double j1 = candidates_[k].params[BT_J1], j5 = candidates_[k].params[BT_J5];
        const double cost = j1 * j1 + j5 * j5;
        if (chosen < 0 || cost < best) {
            chosen = k;
            best = cost;
        }
    }
    // error_ still holds the code that the last failing solver set.
    if (chosen < 0) return genResult;

    // Shapes that failed have left their codes behind, although another one succeeded.
    error_ = 0;
    output_ = candidates_[chosen];
    output_.type = BLEND_TIME;
    output_.remain_time = T;
    // The candidates cover only the middle time Tp in their seven phases, so the two ramps are
    // added for the total that the interpolator compares its time with.
    output_.params[BT_TALL] = Tp + output_.params[BT_TS] + output_.params[BT_TE];
    copyBoundaryStates(in, interp_);
    return 0;
}

}  // namespace tpl
}  // namespace v
