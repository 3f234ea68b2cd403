/*
 * Evaluates a one-axis motion built from eight constant-jerk sections: an opening section, an
 * acceleration part that may be entered midway, a constant-velocity part and a deceleration part.
 * Cycle calls turn elapsed time into position, velocity and acceleration. The inverse call
 * refreshes the states at the section boundaries, picks the section that holds the position and
 * solves its polynomial for time. Both directions take their durations from trimmedSections, so
 * the boundaries stay in step with the motion as evaluated.
 */
#include "tpl/OTGAInterruptInterp.h"

#include <cmath>

#include "mbl/PolyEquation.h"
#include "tpl/JerkSequence.h"

namespace v {
namespace tpl {

using detail::JerkSection;
using detail::KinState;

// Drops the first c seconds after the opening section: the section c falls in is shortened and
// those before it become zero. With Tj1 = 0.1, Ta = 0.5 and Tv = 0.2, c = 0.15 gives d1 = 0 and dc
// = 0.25; c = 0.45 also empties dc and leaves d3 = 0.05; c = 0.6 leaves only dv = 0.1.
void OTGAInterruptInterp::trimmedSections(double& d1, double& dc, double& d3, double& dv) const {
    const double* P = profile_.params;
    const double c = P[0], Tj1 = P[1], Ta = P[2], Tv = P[3];
    d1 = Tj1 - c;
    dc = Ta - 2.0 * Tj1;
    d3 = Tj1;
    dv = Tv;
    if (d1 <= 0.0) {
        d1 = 0.0;
        if (Ta - Tj1 - c > 0.0) {
            dc = Ta - Tj1 - c;
        } else if (Ta - c > 0.0) {
            d3 = Ta - c;
            dc = 0.0;
        } else if (Ta + Tv - c > 0.0) {
            d3 = dc = 0.0;
            dv = Ta + Tv - c;
        } else {
            d1 = Tj1;
        }
    }
}

// Time advances before the evaluation, so the first call yields the state one cycle after the
// offset.
int OTGAInterruptInterp::execute() {
    passed_time_ += cycle_;
    const double t = passed_time_ + time_offset_;
    return calcInterp(t, &output_, &error_);
}

int OTGAInterruptInterp::lookAheadExecute(int cycles, SingleInterpOutput* out, int* err) {
    // Only look_ahead_time_ is written; passed_time_ stays, so looking ahead does not move the
    // running motion on.
    look_ahead_time_ = cycles * cycle_ + passed_time_;
    const double t = look_ahead_time_ + time_offset_;
    return calcInterp(t, out, err);
}

int OTGAInterruptInterp::calcInterp(double const& t, SingleInterpOutput* out, int* err) {
    out->completed = false;
    if (t < 0.0) {
        // The position is left as the caller had it.
        out->velocity = 0.0;
        out->acceleration = 0.0;
        out->completed = true;
        out->phase = 0;
        *err = interp_error::kOnlineBeforeStart;
        return -1;
    }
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

// Velocity is multiplied by scale and acceleration by its square, as for the same path run at a
// constant fraction of its speed: scale 0.5 turns v = 100 into 50 and a = 400 into 100. The phase
// goes to output_ whichever references are passed, so internal probes have to save and restore it.
int OTGAInterruptInterp::calcInterp(double t, double& p, double& v, double& a, bool& done, double scale) {
    const double* P = profile_.params;
    const double Tj2 = P[4], Td = P[5], Tc = P[11], jc = P[12];
    const double jmax = input_.jmax, p1 = input_.p1, v1 = input_.v1;
    double d1, dc, d3, dv;
    trimmedSections(d1, dc, d3, dv);
    const JerkSection sec[8] = {{Tc, jc, 2, false},    {d1, jmax, 7, false}, {dc, 0.0, 8, false},
                                {d3, -jmax, 9, false}, {dv, 0.0, 10, true},  {Tj2, -jmax, 11, false},
                                {Td - 2.0 * Tj2, 0.0, 12, false}, {Tj2, jmax, 13, false}};
    double total = 0.0;
    for (const auto& s : sec) total += s.duration;
    done = false;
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
    KinState s = detail::evaluateSections(sec, 8, {input_.p0, input_.v0, input_.a0}, t, phase, past, total);
    if (phase == 15 || (phase == 13 && std::fabs(t - total) < 1e-6)) {
        // Beyond the end the motion is carried on with the final velocity and acceleration, but
        // for one cycle at most.
        if (phase == 15) s.p += s.v * std::fmin(cycle_, past) + s.a * std::pow(std::fmin(cycle_, past), 2) / 2.0;
        phase = 14;
        done = true;
        // A motion that ends at rest lands exactly on p1, free of rounding left by the summed
        // sections; with a nonzero v1 the computed state is kept.
        if (std::fabs(v1) < 1e-6) s = {p1, 0.0, 0.0};
    }
    output_.phase = phase;
    p = s.p;
    v = s.v * scale;
    a = s.a * scale * scale;
    return 0;
}

void OTGAInterruptInterp::calEachPhase() {
    // Boundaries of the sections as evaluated, i.e. after the cut-off has
    // trimmed the acceleration part; with no cut-off these are the profile's
    // own phase ends.
    const double* P = profile_.params;
    const double Tj2 = P[4], Td = P[5], Tc = P[11];
    double d1, dc, d3, dv;
    trimmedSections(d1, dc, d3, dv);
    const double S = d1 + dc + d3 + dv;
    const double b[9] = {0.0,          Tc,           Tc + d1,           Tc + d1 + dc,          Tc + d1 + dc + d3,
                         Tc + S,       Tc + S + Tj2, Tc + S + Td - Tj2, Tc + S + Td};
    const int savedPhase = output_.phase;
    for (int k = 0; k < 9; ++k) {
        bool done = false;
        calcInterp(b[k], bound_p_[k], bound_v_[k], bound_a_[k], done, 1.0);
    }
    output_.phase = savedPhase;
}

// Picks the root that lies in the window and returns it plus offset, or -1 if none does. If
// several fit, each is put through the forward evaluation and the one landing closest to target
// wins.
double OTGAInterruptInterp::CubicResultCheck(const double roots[3], double hi, double lo, double target,
                                             double offset) {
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
        // For a root outside the window p stays 0, so with a positive target its distance equals
        // the starting value of best and it cannot win.
        if (inWindow(r)) calcInterp(r + offset, p, v, a, done, 1.0);
        return std::fabs(target - p);
    };
    // Two or more roots are inside here, so if the last is not, the second must be; the default
    // therefore lies in the window.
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

// Returns -1 for a position outside the boundary positions and -2 when its section yields no
// acceptable time. The time counts from the start of the opening section, like passed_time_ plus
// time_offset_.
int OTGAInterruptInterp::calcInvInterp(double const& position, double* t) {
    calEachPhase();
    *t = 0.0;
    const double p = position;
    if (p < bound_p_[0] || p > bound_p_[8]) return -1;
    const double* P = profile_.params;
    const double Tj2 = P[4], Td = P[5], Tc = P[11], jc = P[12];
    const double jmax = input_.jmax;
    const double* B = bound_p_;
    const double* V = bound_v_;
    const double* A = bound_a_;
    constexpr double w = 1e-4;
    double d1, dc, d3, dv;
    trimmedSections(d1, dc, d3, dv);
    const double acc = d1 + dc + d3;  // end of the (trimmed) acceleration part
    const double S = acc + dv;        // start of the deceleration part

    if (p > B[4] && p <= B[5]) {
        // Constant velocity needs only a division; x counts from the end of the opening section,
        // hence Tc is added afterwards.
        const double x = (p - B[4]) / V[4] + acc;
        if (!(acc - w <= x && x < S + w)) return -2;
        const double time = x + Tc;
        if (time < 0.0) return -2;
        *t = time;
        return 0;
    }
    double j, lo, hi, shift;
    int k;
    if (p <= B[1]) {
        // Here shift is the section's start and lo to hi its span widened by w, all counted from
        // the end of the opening section. With Tc = 0.05, d1 = 0.1 and dc = 0.2, a root of 0.08 in
        // the dc section becomes 0.18, fits the window 0.0999 to 0.3001 and gives time 0.23.
        j = jc, k = 0, shift = 0.0, lo = -w, hi = Tc + w;
    } else if (p <= B[2]) {
        j = jmax, k = 1, shift = 0.0, lo = -w, hi = d1 + w;
    } else if (p <= B[3]) {
        j = 0.0, k = 2, shift = d1, lo = d1 - w, hi = d1 + dc + w;
    } else if (p <= B[4]) {
        j = -jmax, k = 3, shift = d1 + dc, lo = d1 + dc - w, hi = acc + w;
    } else if (p <= B[6]) {
        j = -jmax, k = 5, shift = S, lo = S - w, hi = S + Tj2 + w;
    } else if (p <= B[7]) {
        j = 0.0, k = 6, shift = S + Tj2, lo = S + Tj2 - w, hi = S + Td - Tj2 + w;
    } else {
        j = jmax, k = 7, shift = S + Td - Tj2, lo = S + Td - Tj2 - w, hi = S + Td + w;
    }
    v::mbl::PolyEquation eq;
    eq.tolerance = 1e-12;
    // Slots the solver does not fill stay far below any window and are thus ignored.
    double r[3] = {-1e300, -1e300, -1e300};
    const v::mbl::Vector3 x = eq.Cubic(j / 6.0, A[k] / 2.0, V[k], B[k] - p);
    const int n = eq.status == 0 ? 3 : (eq.status == 1 ? 2 : (eq.status == 2 ? 1 : 0));
    for (int i = 0; i < n; ++i) r[i] = x[i] + shift;
    const double time = CubicResultCheck(r, hi, lo, p, k == 0 ? 0.0 : Tc);
    // Catches the -1 for no root, and also a root just below zero that the widened window let
    // through.
    if (time < 0.0) return -2;
    *t = time;
    return 0;
}

}  // namespace tpl
}  // namespace v
