/*
 * Turns a planned type-B profile into a motion state at a given time, and a position back into the
 * time at which it is reached. Forward queries lay the profile entries out as eleven jerk sections
 * run from the start state. The inverse query tabulates the state at the section boundaries by
 * forward evaluation, picks the section that holds the position and solves its cubic. The profile
 * and the interpolation input must be filled before either query.
 */
#include "tpl/law/OTGBInterp.h"

#include <cmath>

#include "tpl/law/OnlineSections.h"

namespace v {
namespace tpl {

using detail::JerkSection;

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
    // The passed time is read but not advanced, so the next execute() still steps one cycle on.
    look_ahead_time_ = cycles * cycle_ + passed_time_;
    const double t = look_ahead_time_ + time_offset_;
    return calcInterp(t, out, err);
}

int OTGBInterp::calcInterp(double const& t, SingleInterpOutput* out, int* err) {
    // At or before time zero the caller gets the start state with completed set, yet the call
    // returns -1. The phase is reset to 0 for a negative time but left as it was for zero.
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
    // Cleared before the evaluation: a cut-off beyond the acceleration part
    // is reported through the error member while the sample is still good.
    *err = 0;
    bool done = false;
    calcInterp(t, out->position, out->velocity, out->acceleration, done, 1.0);
    out->completed = done;
    return 0;
}

int OTGBInterp::calcInterp(double t, double& p, double& v, double& a, bool& done, double scale) {
    const double* P = profile_.params;
    const double c = P[18], Tj1 = P[19], Ta = P[20], Tv = P[21], Tj2 = P[22], Td = P[23];
    const double jmax = input_.jmax;
    double d1, dc, d3, dv;
    // The cut may not reach into the cruise here, so dv equals Tv and the section table can use Tv
    // itself.
    if (!detail::trimCutOff(c, Tj1, Ta, Tv, false, d1, dc, d3, dv))
        error_ = interp_error::kOtgbCutOffBeyondAcceleration;
    // The first four sections carry signed jerks from the profile; the double-S sections take
    // theirs from input_.jmax with a fixed sign pattern, so that value must match the jerk the
    // profile was planned with.
    const JerkSection sec[11] = {{P[0], P[1], 3, false},   {P[2], P[3], 4, false}, {P[4], P[5], 5, false},
                                 {P[6], P[7], 6, false},   {d1, jmax, 7, false},   {dc, 0.0, 8, false},
                                 {d3, -jmax, 9, false},    {Tv, 0.0, 10, false},   {Tj2, -jmax, 11, false},
                                 {Td - 2.0 * Tj2, 0.0, 12, false}, {Tj2, jmax, 13, false}};
    detail::evaluateOnlineProfile(sec, 11, input_, cycle_, t, scale, p, v, a, done, output_.phase);
    return 0;
}

void OTGBInterp::calEachPhase() {
    const double* P = profile_.params;
    const double c = P[18], Tj1 = P[19], Ta = P[20], Tv = P[21], Tj2 = P[22], Td = P[23];
    double d1, dc, d3, dv;
    detail::trimCutOff(c, Tj1, Ta, Tv, false, d1, dc, d3, dv);
    const double s = P[0] + P[2] + P[4] + P[6];
    const double u = s + d1 + dc + d3;
    // Entry k is the end time of the first k sections, in the order calcInterp lists them. A
    // change to that table has to be made here too.
    const double b[12] = {0.0, P[0], P[0] + P[2], P[0] + P[2] + P[4], s, s + d1, s + d1 + dc, u,
                          u + Tv, u + Tv + Tj2, u + Tv + Td - Tj2, u + Tv + Td};
    // The boundary evaluations below overwrite the output phase, which must still describe the
    // last real sample afterwards.
    const int savedPhase = output_.phase;
    bound_p_[0] = input_.p0;
    bound_v_[0] = input_.v0;
    bound_a_[0] = input_.a0;
    for (int k = 1; k < 12; ++k) {
        bool done = false;
        calcInterp(b[k], bound_p_[k], bound_v_[k], bound_a_[k], done, 1.0);
    }
    if (std::fabs(bound_a_[4]) < 0.001) bound_a_[4] = 0.0;
    output_.phase = savedPhase;
}

double OTGBInterp::CubicResultCheck(const double roots[3], double hi, double lo, double target, double offset) {
    // When several roots fit the window, each is put through the forward evaluation and the one
    // landing nearest the target wins.
    return detail::pickCubicRoot(roots, hi, lo, target, offset, output_.phase,
                                 [this](double t, double& p, double& v, double& a, bool& done) {
                                     calcInterp(t, p, v, a, done, 1.0);
                                 });
}

// Returns 0 with the time in t, -1 for a position above the profile's end, and -2 when no time
// fits the chosen section.
int OTGBInterp::calcInvInterp(double const& position, double* t) {
    calEachPhase();
    *t = 0.0;
    const double p = position;
    const double* P = profile_.params;
    const double* B = bound_p_;
    const double* V = bound_v_;
    const double* A = bound_a_;
    if (std::fabs(p - B[0]) < 1e-6) return 0;
    if (std::fabs(p - B[11]) < 1e-6) {
        *t = P[28];
        return 0;
    }
    const double Tj1 = P[19], Ta = P[20], Tv = P[21], Tj2 = P[22], Td = P[23], T2 = P[24], vlim2 = P[25];
    const double jmax = input_.jmax;
    // Slack on the root windows, so that rounding at a section edge does not reject a valid root.
    constexpr double w = 1e-4;
    double j, lo, hi, shift = 0.0, offset;
    int k;
    if (p < B[1]) {
        j = P[1], k = 0, lo = -w, hi = P[0] + w, offset = 0.0;
    } else if (p < B[2]) {
        j = P[3], k = 1, lo = -w, hi = P[2] + w, offset = P[0];
    } else if (p < B[3]) {
        j = P[5], k = 2, lo = -w, hi = P[4] + w, offset = P[0] + P[2];
    } else if (p < B[4]) {
        j = P[7], k = 3, lo = -w, hi = P[6] + w, offset = P[0] + P[2] + P[4];
    } else if (p > B[11]) {
        return -1;
    } else if (p <= B[5]) {
        // From here on, root windows count from the start of the double-S part; P[8], the time
        // spent in the recovery phases, is added as the offset.
        j = jmax, k = 4, lo = -w, hi = Tj1 + w, offset = P[8];
    } else if (p <= B[6]) {
        j = 0.0, k = 5, shift = Tj1, lo = Tj1 - w, hi = Ta - Tj1 + w, offset = P[8];
    } else if (p <= B[7]) {
        j = -jmax, k = 6, shift = Ta - Tj1, lo = Ta - Tj1 - w, hi = Ta + w, offset = P[8];
    } else if (p <= B[8]) {
        // The cruise is linear, so it needs no cubic: take off the distance of the acceleration
        // part (mean speed times Ta) and divide the rest by the cruise speed. With B[4] = 0, V[4]
        // = 0, vlim2 = 100 and Ta = 0.5, position 75 gives (75 - 25) / 100 + 0.5 = 1.0.
        const double x = (p - B[4] - (V[4] + vlim2) * Ta / 2.0) / vlim2 + Ta;
        // Written as a negated range test so that a NaN from a zero cruise speed is rejected as
        // well.
        if (!(Ta - w <= x && x < Ta + Tv + w)) return -2;
        return detail::acceptTime(x + P[8], t);
    } else if (p <= B[9]) {
        j = -jmax, k = 8, shift = T2 - Td, lo = T2 - Td - w, hi = T2 - Td + Tj2 + w, offset = P[8];
    } else if (p <= B[10]) {
        j = 0.0, k = 9, shift = T2 - Td + Tj2, lo = T2 - Td + Tj2 - w, hi = T2 - Tj2 + w, offset = P[8];
    } else {
        j = jmax, k = 10, shift = T2 - Tj2, lo = T2 - Tj2 - w, hi = T2 + w, offset = P[8];
    }
    double r[3];
    detail::sectionCubicRoots(j, A[k], V[k], B[k], p, shift, r);
    return detail::acceptTime(CubicResultCheck(r, hi, lo, p, offset), t);
}

}  // namespace tpl
}  // namespace v
