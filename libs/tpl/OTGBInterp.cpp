/*
 * Evaluates a one-axis motion of eleven constant-jerk sections: four leading ones with their own
 * durations and jerks, followed by a seven-section double-S profile whose acceleration part can be
 * entered midway. Cycle calls map elapsed time to a state. The inverse first recomputes the states
 * at the section boundaries through that same evaluation, then solves the one section containing
 * the position. The profile parameters and the input must therefore stay unchanged between the two
 * steps.
 */
#include "tpl/OTGBInterp.h"

#include <cmath>

#include "mbl/PolyEquation.h"
#include "tpl/JerkSequence.h"

namespace v {
namespace tpl {

using detail::JerkSection;
using detail::KinState;

void OTGBInterp::reset() {
    state_[0] = state_[1] = 0;
    AbstractInterp::reset();
}

int OTGBInterp::execute() {
    passed_time_ += cycle_;
    const double t = passed_time_ + time_offset_;
    return calcInterp(t, &output_, &error_);
}

int OTGBInterp::lookAheadExecute(int cycles, SingleInterpOutput* out, int* err) {
    look_ahead_time_ = cycles * cycle_ + passed_time_;
    const double t = look_ahead_time_ + time_offset_;
    return calcInterp(t, out, err);
}

int OTGBInterp::calcInterp(double const& t, SingleInterpOutput* out, int* err) {
    // Times before or at the start report the start state together with an error and count as
    // completed.
    if (t < 1e-12) {
        out->position = input_.p0;
        out->velocity = input_.v0;
        out->acceleration = input_.a0;
        out->completed = true;
        if (t < 0.0) {
            out->phase = 0;
            *err = interp_error::kOnlineBeforeStart;
        } else {
            *err = interp_error::kOnlineNoDuration;
        }
        return -1;
    }
    bool done = false;
    calcInterp(t, out->position, out->velocity, out->acceleration, done, 1.0);
    out->completed = done;
    // On success err keeps its earlier value. The overload called above writes a cut-off error
    // directly to error_, the variable execute passes here, so clearing it at this point would
    // lose that code.
    return 0;
}

int OTGBInterp::calcInterp(double t, double& p, double& v, double& a, bool& done, double scale) {
    const double* P = profile_.params;
    const double c = P[18], Tj1 = P[19], Ta = P[20], Tv = P[21], Tj2 = P[22], Td = P[23];
    const double jmax = input_.jmax, p1 = input_.p1, v1 = input_.v1;
    // The first c seconds of the acceleration part are skipped. With Tj1 = 0.1 and Ta = 0.5, c =
    // 0.04 shortens d1 to 0.06, c = 0.3 leaves dc = 0.1 and a full d3, and c = 0.45 leaves only d3
    // = 0.05.
    double d1 = Tj1 - c, dc = Ta - 2.0 * Tj1, d3 = Tj1;
    if (d1 <= 0.0) {
        d1 = 0.0;
        if (Ta - Tj1 - c > 0.0) {
            dc = Ta - Tj1 - c;
        } else if (Ta - c > 0.0) {
            d3 = Ta - c;
            dc = 0.0;
        } else {
            // Reached when c is at least Ta: nothing of the acceleration part would remain, so the
            // code is recorded and the full part is run.
            error_ = interp_error::kOtgbCutOffBeyondAcceleration;
            d1 = Tj1;
        }
    }
    const JerkSection sec[11] = {{P[0], P[1], 3, false},   {P[2], P[3], 4, false}, {P[4], P[5], 5, false},
                                 {P[6], P[7], 6, false},   {d1, jmax, 7, false},   {dc, 0.0, 8, false},
                                 {d3, -jmax, 9, false},    {Tv, 0.0, 10, false},   {Tj2, -jmax, 11, false},
                                 {Td - 2.0 * Tj2, 0.0, 12, false}, {Tj2, jmax, 13, false}};
    double total = 0.0;
    for (const auto& s : sec) total += s.duration;
    done = false;
    // A motion without duration holds the start state and is reported as done.
    if (total < 1e-12 || t < 0.0) {
        p = input_.p0;
        v = input_.v0 * scale;
        a = input_.a0 * scale * scale;
        done = true;
        output_.phase = 14;
        return 0;
    }
    int phase = 0;
    double past = 0.0;
    KinState s = detail::evaluateSections(sec, 11, {input_.p0, input_.v0, input_.a0}, t, phase, past, total);
    // A time within 1e-6 of the total counts as the end, so rounding in the accumulated cycles
    // does not cost an extra cycle.
    if (phase == 15 || (phase == 13 && std::fabs(t - total) < 1e-6)) {
        if (phase == 15) s.p += s.v * std::fmin(cycle_, past) + s.a * std::pow(std::fmin(cycle_, past), 2) / 2.0;
        phase = 14;
        done = true;
        if (std::fabs(v1) < 1e-6) s = {p1, 0.0, 0.0};
    }
    output_.phase = phase;
    p = s.p;
    v = s.v * scale;
    a = s.a * scale * scale;
    return 0;
}

void OTGBInterp::calEachPhase() {
    const double* P = profile_.params;
    const double c = P[18], Tj1 = P[19], Ta = P[20], Tv = P[21], Tj2 = P[22], Td = P[23];
    // Repeats the trimming done in calcInterp. The two must change together, or the times in b no
    // longer fall on the borders of the evaluated sections.
    double d1 = Tj1 - c, dc = Ta - 2.0 * Tj1, d3 = Tj1;
    if (d1 <= 0.0) {
        d1 = 0.0;
        if (Ta - Tj1 - c > 0.0) {
            dc = Ta - Tj1 - c;
        } else if (Ta - c > 0.0) {
            d3 = Ta - c;
            dc = 0.0;
        } else {
            d1 = Tj1;
        }
    }
    const double s = P[0] + P[2] + P[4] + P[6];
    const double u = s + d1 + dc + d3;
    const double b[12] = {0.0, P[0], P[0] + P[2], P[0] + P[2] + P[4], s, s + d1, s + d1 + dc, u,
                          u + Tv, u + Tv + Tj2, u + Tv + Td - Tj2, u + Tv + Td};
    // The probes below go through calcInterp, which overwrites the phase of the running motion.
    const int savedPhase = output_.phase;
    bound_p_[0] = input_.p0;
    bound_v_[0] = input_.v0;
    bound_a_[0] = input_.a0;
    for (int k = 1; k < 12; ++k) {
        bool done = false;
        calcInterp(b[k], bound_p_[k], bound_v_[k], bound_a_[k], done, 1.0);
    }
    // This acceleration is the quadratic coefficient for the first double-S section, so a small
    // residue from the leading sections is taken as zero before the inverse uses it.
    if (std::fabs(bound_a_[4]) < 0.001) bound_a_[4] = 0.0;
    output_.phase = savedPhase;
}

// Root choice by window first and by forward evaluation only in case of a tie, since each check
// costs a full pass over the sections. The result is the root plus offset, or -1.
double OTGBInterp::CubicResultCheck(const double roots[3], double hi, double lo, double target, double offset) {
    const auto inWindow = [lo, hi](double r) { return lo < r && r <= hi; };
    int inside = 0, only = 0;
    for (int i = 0; i < 3; ++i) {
        if (inWindow(roots[i])) {
            ++inside;
            only = i;
        }
    }
    if (inside == 0) return -1.0;
    if (inside == 1) return roots[only] + offset;
    const int savedPhase = output_.phase;
    const auto distance = [&](double r) {
        double p = 0.0, v, a;
        bool done;
        if (inWindow(r)) calcInterp(r + offset, p, v, a, done, 1.0);
        return std::fabs(target - p);
    };
    double choice = inWindow(roots[2]) ? roots[2] : roots[1];
    double best = target;
    const double d0 = distance(roots[0]);
    if (d0 < target) {
        choice = roots[0];
        best = d0;
    }
    for (int i = 1; i < 3; ++i) {
        const double d = distance(roots[i]);
        if (d < best) {
            choice = roots[i];
            best = d;
        }
    }
    output_.phase = savedPhase;
    return choice + offset;
}

// Gives 0 with the time in t, -1 for a position beyond the end, or -2 if the chosen section has no
// matching time.
int OTGBInterp::calcInvInterp(double const& position, double* t) {
    calEachPhase();
    *t = 0.0;
    const double p = position;
    const double* P = profile_.params;
    const double* B = bound_p_;
    const double* V = bound_v_;
    const double* A = bound_a_;
    // Both ends are answered directly. At the start, a root rounded to just below zero would
    // otherwise be rejected by the sign check at the bottom.
    if (std::fabs(p - B[0]) < 1e-6) return 0;
    if (std::fabs(p - B[11]) < 1e-6) {
        *t = P[28];
        return 0;
    }
    const double Tj1 = P[19], Ta = P[20], Tv = P[21], Tj2 = P[22], Td = P[23], T2 = P[24], vlim2 = P[25];
    const double jmax = input_.jmax;
    constexpr double w = 1e-4;
    double j, lo, hi, shift = 0.0, offset;
    int k;
    if (p < B[1]) {
        // In the four leading sections roots count from the section's own start, so shift stays 0
        // and offset carries the durations before it.
        j = P[1], k = 0, lo = -w, hi = P[0] + w, offset = 0.0;
    } else if (p < B[2]) {
        j = P[3], k = 1, lo = -w, hi = P[2] + w, offset = P[0];
    } else if (p < B[3]) {
        j = P[5], k = 2, lo = -w, hi = P[4] + w, offset = P[0] + P[2];
    } else if (p < B[4]) {
        j = P[7], k = 3, lo = -w, hi = P[6] + w, offset = P[0] + P[2] + P[4];
    } else if (p > B[11]) {
        // Tested only after the leading sections, so a position above the end still gets solved if
        // it lies below one of their boundaries.
        return -1;
    } else if (p <= B[5]) {
        // From here on times count from the start of the double-S profile and offset is P[8],
        // which has to equal the sum of the four leading durations used in calEachPhase.
        j = jmax, k = 4, lo = -w, hi = Tj1 + w, offset = P[8];
    } else if (p <= B[6]) {
        j = 0.0, k = 5, shift = Tj1, lo = Tj1 - w, hi = Ta - Tj1 + w, offset = P[8];
    } else if (p <= B[7]) {
        j = -jmax, k = 6, shift = Ta - Tj1, lo = Ta - Tj1 - w, hi = Ta + w, offset = P[8];
    } else if (p <= B[8]) {
        // The acceleration part covers its mean velocity times Ta. With B[4] = 10, V[4] = 100,
        // vlim2 = 300 and Ta = 0.2 it ends at 50, so p = 80 lies 0.1 s further on and x = 0.3.
        const double x = (p - B[4] - (V[4] + vlim2) * Ta / 2.0) / vlim2 + Ta;
        if (!(Ta - w <= x && x < Ta + Tv + w)) return -2;
        const double time = x + P[8];
        if (time < 0.0) return -2;
        *t = time;
        return 0;
    } else if (p <= B[9]) {
        // Deceleration sections are located backwards from the profile's end T2: with T2 = 1.0, Td
        // = 0.4 and Tj2 = 0.1 they start at 0.6, 0.7 and 0.9.
        j = -jmax, k = 8, shift = T2 - Td, lo = T2 - Td - w, hi = T2 - Td + Tj2 + w, offset = P[8];
    } else if (p <= B[10]) {
        j = 0.0, k = 9, shift = T2 - Td + Tj2, lo = T2 - Td + Tj2 - w, hi = T2 - Tj2 + w, offset = P[8];
    } else {
        j = jmax, k = 10, shift = T2 - Tj2, lo = T2 - Tj2 - w, hi = T2 + w, offset = P[8];
    }
    v::mbl::PolyEquation eq;
    eq.tolerance = 1e-12;
    double r[3] = {-1e300, -1e300, -1e300};
    // Solves B + V x + A x^2 / 2 + j x^3 / 6 = p with the state at the section's start; for j = 0
    // the leading coefficient vanishes and a quadratic remains.
    const v::mbl::Vector3 x = eq.Cubic(j / 6.0, A[k] / 2.0, V[k], B[k] - p);
    const int n = eq.status == 0 ? 3 : (eq.status == 1 ? 2 : (eq.status == 2 ? 1 : 0));
    for (int i = 0; i < n; ++i) r[i] = x[i] + shift;
    const double time = CubicResultCheck(r, hi, lo, p, offset);
    if (time < 0.0) return -2;
    *t = time;
    return 0;
}

}  // namespace tpl
}  // namespace v
