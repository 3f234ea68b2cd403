/*
 * Evaluates the interrupted type-A law at a given time and, in the other direction, finds the time
 * at which a given position is reached. Both directions start from the same numbers: the section
 * durations in profile_.params after trimmedSections has shortened the acceleration part, and the
 * signed jerk in input_.jmax. The forward path lists ten sections and hands them to the shared
 * evaluator. The inverse path first samples that forward path at every section boundary, picks the
 * section by position and solves its cubic. The section order in calcInterp, calEachPhase and
 * calcInvInterp therefore has to stay identical.
 */
#include "tpl/law/OTGAInterruptInterp.h"

#include <algorithm>
#include <cmath>

#include "tpl/law/OTGAPlanner.h"
#include "tpl/law/OnlineSections.h"

namespace v {
namespace tpl {

using detail::JerkSection;

void OTGAInterruptInterp::trimmedSections(double& d1, double& dc, double& d3, double& dv) const {
    const double* P = profile_.params;
    detail::trimCutOff(P[0], P[1], P[2], P[3], true, d1, dc, d3, dv);
}

int OTGAInterruptInterp::calcInterp(double const& t, SingleInterpOutput* out, int* err) {
    out->completed = false;
    if (t < 0.0) {
        out->velocity = 0.0;
        out->acceleration = 0.0;
        out->completed = true;
        out->phase = 0;
        *err = interp_error::kOnlineBeforeStart;
        return -1;
    }
    // Times below 1e-12 are answered with the end state and an error code. calEachPhase samples t
    // = 0 through the other overload, so this answer does not reach its boundary table.
    if (t < 1e-12) {
        out->position = input_.p1;
        out->velocity = input_.v1;
        out->acceleration = 0.0;
        out->completed = true;
        out->phase = 0;
        *err = interp_error::kOnlineNoDuration;
        return -1;
    }
    bool done = false;
    calcInterp(t, out->position, out->velocity, out->acceleration, done, 1.0);
    out->completed = done;
    *err = 0;
    return 0;
}

int OTGAInterruptInterp::calcInterp(double t, double& p, double& v, double& a, bool& done, double scale) {
    const double* P = profile_.params;
    const double Tj2 = P[4], Td = P[5];
    const double jmax = input_.jmax;
    double d1, dc, d3, dv;
    trimmedSections(d1, dc, d3, dv);
    // The lead sections carry their own signed jerks and share phase 2. The double-S jerks take
    // their sign from input_.jmax, which the planner makes negative for a mirrored part, so one
    // table serves both directions.
    const JerkSection sec[kSections] = {{P[OTGA_LEAD_T], P[OTGA_LEAD_J], 2, false},
                                        {P[OTGA_HOLD_T], 0.0, 2, false},
                                        {P[OTGA_RETURN_T], P[OTGA_RETURN_J], 2, false},
                                        {d1, jmax, 7, false},
                                        {dc, 0.0, 8, false},
                                        {d3, -jmax, 9, false},
                                        {dv, 0.0, 10, true},
                                        {Tj2, -jmax, 11, false},
                                        {Td - 2.0 * Tj2, 0.0, 12, false},
                                        {Tj2, jmax, 13, false}};
    detail::evaluateOnlineProfile(sec, kSections, input_, cycle_, t, scale, p, v, a, done, output_.phase);
    return 0;
}

void OTGAInterruptInterp::calEachPhase() {
    // Boundaries of the sections as evaluated, i.e. after the cut-off has
    // trimmed the acceleration part; with no cut-off these are the profile's
    // own phase ends.
    const double* P = profile_.params;
    const double Tj2 = P[4], Td = P[5];
    const double L1 = P[OTGA_LEAD_T], L2 = L1 + P[OTGA_HOLD_T], Tc = L2 + P[OTGA_RETURN_T];
    double d1, dc, d3, dv;
    trimmedSections(d1, dc, d3, dv);
    const double S = d1 + dc + d3 + dv;
    // Section k runs from b[k] to b[k + 1], and an empty section gives two equal bounds. With a
    // lead of 0.1 and no hold or return, d1 = d3 = 0.2, dc = 0.1, dv = 0.5, Tj2 = 0.2 and Td =
    // 0.5, the bounds are 0, 0.1, 0.1, 0.1, 0.3, 0.4, 0.6, 1.1, 1.3, 1.4 and 1.6.
    const double b[kBounds] = {0.0,          L1,           L2,
                               Tc,           Tc + d1,      Tc + d1 + dc,
                               Tc + d1 + dc + d3,          Tc + S,
                               Tc + S + Tj2, Tc + S + Td - Tj2,
                               Tc + S + Td};
    // Each evaluation overwrites output_.phase, so it is put back after the sampling; otherwise a
    // position lookup would change the reported phase.
    const int savedPhase = output_.phase;
    for (int k = 0; k < kBounds; ++k) {
        bool done = false;
        calcInterp(b[k], bound_p_[k], bound_v_[k], bound_a_[k], done, 1.0);
    }
    output_.phase = savedPhase;
}

double OTGAInterruptInterp::CubicResultCheck(const double roots[3], double hi, double lo, double target,
                                             double offset) {
    return pickRoot(roots, hi, lo, target, offset, 1.0);
}

double OTGAInterruptInterp::pickRoot(const double roots[3], double hi, double lo, double target, double offset,
                                     double dir) {
    // Target and evaluated position are both multiplied by dir; mirroring only one would compare,
    // say, 5 with -5.
    return detail::pickCubicRoot(roots, hi, lo, dir * target, offset, output_.phase,
                                 [this, dir](double t, double& p, double& v, double& a, bool& done) {
                                     calcInterp(t, p, v, a, done, 1.0);
                                     p *= dir;
                                 });
}

int OTGAInterruptInterp::calcInvInterp(double const& position, double* t) {
    calEachPhase();
    *t = 0.0;
    // The lookup runs in the direction of travel: a profile that ends behind
    // its start is searched mirrored (positions, speeds, accelerations and
    // jerks change sign, times and roots do not). A stop before the target
    // may pass the end position on its way: the first section that holds
    // the position answers.
    constexpr int kEnd = kBounds - 1;
    // For a profile from 10 to 4, dir is -1 and position 6 becomes p = -6, inside -10 to -4;
    // position 12 becomes -12 and is rejected.
    const double dir = bound_p_[kEnd] < bound_p_[0] ? -1.0 : 1.0;
    const double p = dir * position;
    if (p < dir * bound_p_[0] || p > dir * bound_p_[kEnd]) return -1;
    const double* P = profile_.params;
    const double Tj2 = P[4], Td = P[5];
    const double L1 = P[OTGA_LEAD_T], L2 = L1 + P[OTGA_HOLD_T], Tc = L2 + P[OTGA_RETURN_T];
    const double jmax = input_.jmax;
    const double* B = bound_p_;
    const double* V = bound_v_;
    const double* A = bound_a_;
    constexpr double w = 1e-4;
    double d1, dc, d3, dv;
    trimmedSections(d1, dc, d3, dv);
    const double acc = d1 + dc + d3;  // end of the (trimmed) acceleration part
    const double S = acc + dv;        // start of the deceleration part

    const auto at = [dir, B](int k) { return dir * B[k]; };
    // A lead section may move against dir, so its end positions are put in order before the
    // comparison.
    const auto between = [&](int k) {
        return std::min(at(k), at(k + 1)) <= p && p <= std::max(at(k), at(k + 1));
    };
    // Lead sections, counted from the start of the law.
    const double leadStart[3] = {0.0, L1, L2}, leadEnd[3] = {L1, L2, Tc};
    const double leadJerk[3] = {P[OTGA_LEAD_J], 0.0, P[OTGA_RETURN_J]};
    // Lead times count from the start of the law, hence the offset 0.0; the later sections count
    // from Tc and have it added at the end.
    for (int k = 0; k < 3; ++k) {
        if (leadEnd[k] - leadStart[k] <= 0.0 || !between(k)) continue;
        double r[3];
        detail::sectionCubicRoots(leadJerk[k], A[k], V[k], B[k], position, leadStart[k], r);
        const double found = pickRoot(r, leadEnd[k] + w, leadStart[k] - w, position, 0.0, dir);
        if (found >= 0.0) return detail::acceptTime(found, t);
    }
    // The strict lower bound keeps an empty cruise out, since its two ends coincide, and so avoids
    // dividing by its speed.
    if (p > at(6) && p <= at(7)) {
        const double x = (position - B[6]) / V[6] + acc;
        if (!(acc - w <= x && x < S + w)) return -2;
        return detail::acceptTime(x + Tc, t);
    }
    double j, lo, hi, shift;
    int k;
    // The tests rely on their order: each branch assumes p lies beyond the earlier bounds, and a
    // position on a shared bound goes to the earlier section.
    if (p <= at(4)) {
        j = jmax, k = 3, shift = 0.0, lo = -w, hi = d1 + w;
    } else if (p <= at(5)) {
        j = 0.0, k = 4, shift = d1, lo = d1 - w, hi = d1 + dc + w;
    } else if (p <= at(6)) {
        j = -jmax, k = 5, shift = d1 + dc, lo = d1 + dc - w, hi = acc + w;
    } else if (p <= at(8)) {
        j = -jmax, k = 7, shift = S, lo = S - w, hi = S + Tj2 + w;
    } else if (p <= at(9)) {
        j = 0.0, k = 8, shift = S + Tj2, lo = S + Tj2 - w, hi = S + Td - Tj2 + w;
    } else {
        j = jmax, k = 9, shift = S + Td - Tj2, lo = S + Td - Tj2 - w, hi = S + Td + w;
    }
    double r[3];
    detail::sectionCubicRoots(j, A[k], V[k], B[k], position, shift, r);
    return detail::acceptTime(pickRoot(r, hi, lo, position, Tc, dir), t);
}

}  // namespace tpl
}  // namespace v
