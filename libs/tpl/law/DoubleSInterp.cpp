/*
 * Turns a double-S profile into position, velocity and acceleration samples, and answers the
 * inverse question of when a position is reached. execute() and lookAheadExecute() each form a
 * time and pass it to the closed-form calcInterp, which adds the profile's start offset DS_T0 and
 * picks the phase. A second calcInterp integrates phase by phase up to a plain profile time.
 * calEachPhase uses it to rebuild the boundary states, and calcInvInterp calls that first and then
 * solves the one phase that contains the position. Profiles in the negative direction are
 * recognised by the sign of the jerk limit.
 */
#include "tpl/law/DoubleSInterp.h"

#include <algorithm>
#include <cmath>

#include "tpl/law/RealRoots.h"

namespace v {
namespace tpl {

namespace {

constexpr double kSectionTol = 1e-6;
constexpr double kWindow = 1e-4;

struct Kin {
    double p, v, a;
};

Kin advance(Kin s, double j, double dt) {
    return {s.p + s.v * dt + s.a * dt * dt / 2.0 + j * dt * dt * dt / 6.0, s.v + s.a * dt + j * dt * dt / 2.0,
            s.a + j * dt};
}

}  // namespace

double DoubleSInterp::directionOf(double jmax) { return jmax < 0.0 ? -1.0 : 1.0; }

void DoubleSInterp::reset() {
    std::fill(std::begin(phase_p_), std::end(phase_p_), 0.0);
    std::fill(std::begin(phase_v_), std::end(phase_v_), 0.0);
    std::fill(std::begin(phase_a_), std::end(phase_a_), 0.0);
    AbstractInterp::reset();
}

int DoubleSInterp::execute() {
    // Time moves on before the sample is taken: from a passed time of 0 with a cycle of 0.001, the
    // first sample is for 0.001. The offset is added per call and does not accumulate in
    // passed_time_.
    passed_time_ += cycle_;
    const double t = passed_time_ + time_offset_;
    return calcInterp(t, &output_, &error_);
}

int DoubleSInterp::lookAheadExecute(int cycles, SingleInterpOutput* out, int* err) {
    // passed_time_ is not changed, so looking ahead does not advance the running motion: 0.010
    // passed, a cycle of 0.001 and 5 cycles look at 0.015.
    look_ahead_time_ = cycles * cycle_ + passed_time_;
    const double t = look_ahead_time_ + time_offset_;
    return calcInterp(t, out, err);
}

int DoubleSInterp::calcInterp(double const& t, SingleInterpOutput* out, int* err) {
    const double* P = profile_.params;
    const double t0 = P[DS_T0], Tj1 = P[DS_TJ1], Ta = P[DS_TA], Tv = P[DS_TV], Tj2 = P[DS_TJ2], Td = P[DS_TD],
                 T = P[DS_T], vlim = P[DS_VLIM], alimA = P[DS_ALIM_A];
    const double p0 = input_.p0, p1 = input_.p1, v0 = input_.v0, v1 = input_.v1, jmax = input_.jmax;

    out->completed = false;
    const double tau = t + t0;
    if (tau < 0.0) {
        out->velocity = 0.0;
        out->acceleration = 0.0;
        out->completed = true;
        out->phase = 0;
        *err = interp_error::kDoubleSBeforeStart;
        return 1;
    }
    if (tau < 1e-12) {
        out->position = p1;
        out->velocity = v1;
        out->acceleration = 0.0;
        out->completed = true;
        out->phase = 0;
        *err = interp_error::kDoubleSNoDuration;
        return -1;
    }

    // A law planned in the negative direction hands over its mirrored
    // profile with a negative jerk limit; every formula below is odd in
    // (v, a, jmax), so only the direction tests need the sign.
    const double dir = directionOf(jmax);
    // Up to kSectionTol past its end, a time still belongs to the earlier phase, so rounding at a
    // joint does not switch the formula.
    const auto within = [tau](double end) { return tau < end || std::fabs(tau - end) < kSectionTol; };
    const double pa = p0 + (v0 + vlim) * Ta / 2.0;
    const double pv = pa + vlim * Tv;
    // The braking states are chained forward from pv. With jmax = 1, vlim = 2, Tj2 = 1 and Td = 3:
    // ad = -1, vd = 1.5, mid = 1, vf = 0.5, and the last ramp ends at 0.5 - 1 + 0.5 = 0.
    const double ad = -jmax * Tj2;
    const double vd = vlim - jmax * Tj2 * Tj2 / 2.0;
    const double pd = pv + vlim * Tj2 - jmax * Tj2 * Tj2 * Tj2 / 6.0;
    const double mid = Td - 2.0 * Tj2;
    const double vf = vd + ad * mid;
    const double pf = pd + vd * mid + ad * mid * mid / 2.0;

    double p, v, a;
    int phase;
    if (within(Tj1)) {
        const double s = tau;
        p = p0 + v0 * s + jmax * s * s * s / 6.0;
        v = v0 + jmax * s * s / 2.0;
        a = jmax * s;
        phase = 7;
    } else if (within(Ta - Tj1)) {
        const double s = tau;
        p = p0 + v0 * s + alimA * (3.0 * s * s - 3.0 * Tj1 * s + Tj1 * Tj1) / 6.0;
        v = v0 + alimA * (s - Tj1 / 2.0);
        a = alimA;
        phase = 8;
    } else if (within(Ta)) {
        const double s = Ta - tau;
        p = pa - vlim * s + jmax * s * s * s / 6.0;
        v = vlim - jmax * s * s / 2.0;
        a = jmax * s;
        phase = 9;
    } else if (within(Ta + Tv)) {
        const double s = tau - Ta;
        p = pa + vlim * s;
        v = vlim;
        a = 0.0;
        phase = 10;
    } else if (within(T - Td + Tj2)) {
        const double s = tau - (Ta + Tv);
        p = pv + vlim * s - jmax * s * s * s / 6.0;
        v = vlim - jmax * s * s / 2.0;
        a = -jmax * s;
        phase = 11;
    } else if (within(T - Tj2)) {
        const double s = tau - (T - Td + Tj2);
        p = pd + vd * s + ad * s * s / 2.0;
        v = vd + ad * s;
        a = ad;
        phase = 12;
    } else if (within(T)) {
        const double s = tau - (T - Tj2);
        p = pf + vf * s + ad * s * s / 2.0 + jmax * s * s * s / 6.0;
        v = vf + ad * s + jmax * s * s / 2.0;
        a = ad + jmax * s;
        phase = 13;
        if (std::fabs(tau - T) < kSectionTol) {
            out->completed = true;
            // The chained sums carry rounding, so a stop is set to the exact target. With a larger
            // end velocity the computed state stands.
            if (std::fabs(v1) < 0.001) {
                p = p1;
                v = v1;
            }
        }
    } else {
        phase = 14;
        if (std::fabs(v1) < 0.001) {
            p = p1;
            v = v1;
            a = 0.0;
        } else {
            // With an end velocity, the state at T is rebuilt by running the last ramp for its
            // full Tj2, then carried on for at most one cycle. With a cycle of 0.004, a time 0.003
            // past T adds 0.003 * v, and 0.1 past T adds 0.004 * v.
            const double s = Tj2;
            v = vf + ad * s + jmax * s * s / 2.0;
            a = ad + jmax * s;
            p = pf + vf * s + ad * s * s / 2.0 + jmax * s * s * s / 6.0;
            if (dir * v < 1e-10) v = 0.0;
            p += std::min(tau - T, cycle_) * v;
        }
    }
    if (tau > T || std::fabs(tau - T) < kSectionTol) {
        a = 0.0;
        out->completed = true;
    }
    if (dir * v < 0.0) {
        // A profile never turns back: a velocity against its direction means
        // the end has been passed.
        p = p1;
        v = 0.0;
        a = 0.0;
    }
    out->position = p;
    out->velocity = v;
    out->acceleration = a;
    out->phase = phase;
    *err = 0;
    return 0;
}

int DoubleSInterp::calcInterp(double t, double& p, double& v, double& a, bool& done, double scale) {
    const double* P = profile_.params;
    const double Tj1 = P[DS_TJ1], Ta = P[DS_TA], Tv = P[DS_TV], Tj2 = P[DS_TJ2], Td = P[DS_TD], T = P[DS_T];
    const double jmax = input_.jmax, p1 = input_.p1, v1 = input_.v1;
    done = false;
    if (T < 1e-12) {
        p = p1;
        v = v1 * scale;
        a = 0.0;
        done = true;
        return -1;
    }
    if (t < 0.0) {
        v = 0.0;
        a = 0.0;
        done = true;
        return 1;
    }
    const double durations[7] = {Tj1, Ta - 2.0 * Tj1, Tj1, Tv, Tj2, Td - 2.0 * Tj2, Tj2};
    const double jerks[7] = {jmax, 0.0, -jmax, 0.0, -jmax, 0.0, jmax};
    Kin s{input_.p0, input_.v0, 0.0};
    double left = std::min(t, T);
    for (int i = 0; i < 7 && left > 0.0; ++i) {
        // A phase length such as Ta - 2 * Tj1 can come out slightly below zero by rounding; the
        // clamp keeps the integration from running backwards. At t = 2.5 with Tj1 = 1 and Ta = 3
        // the steps are 1, 1 and 0.5.
        const double dt = std::min(left, std::max(durations[i], 0.0));
        s = advance(s, jerks[i], dt);
        left -= dt;
    }
    if (t > T + 1e-12) {
        done = true;
        if (std::fabs(v1) < 0.001) {
            s = {p1, v1, 0.0};
        } else if (t - T <= cycle_) {
            s.p += (t - T) * s.v;
        }
    }
    p = s.p;
    v = s.v * scale;
    a = s.a * scale * scale;
    return 0;
}

void DoubleSInterp::calEachPhase() {
    const double* P = profile_.params;
    const double Tj1 = P[DS_TJ1], Ta = P[DS_TA], Tv = P[DS_TV], Tj2 = P[DS_TJ2], Td = P[DS_TD], T = P[DS_T];
    const double bounds[8] = {0.0, Tj1, Ta - Tj1, Ta, Ta + Tv, T - Td + Tj2, T - Tj2, T};
    phase_p_[0] = input_.p0;
    phase_v_[0] = input_.v0;
    phase_a_[0] = 0.0;
    for (int k = 1; k < 7; ++k) {
        bool done = false;
        calcInterp(bounds[k], phase_p_[k], phase_v_[k], phase_a_[k], done, 1.0);
    }
    // Taken from the input, not integrated, so that the end position itself passes the range check
    // in calcInvInterp.
    phase_p_[7] = input_.p1;
    phase_v_[7] = input_.v1;
    phase_a_[7] = 0.0;
}

int DoubleSInterp::calcInvInterp(double const& position, double* t) {
    calEachPhase();
    *t = 0.0;
    // The lookup runs in the direction of travel: positions, speeds,
    // accelerations and the jerk of a negative-direction profile are mirrored
    // (times are not), which turns it into the positive profile it came from.
    const double dir = directionOf(input_.jmax);
    const double p = dir * position;
    // With dir = -1 and a move from 10 to 0, position 4 becomes -4 and lies between -10 and 0.
    // Both end positions belong to the range.
    if (p < dir * phase_p_[0] || p > dir * phase_p_[7]) return -1;

    const double* P = profile_.params;
    const double Tj1 = P[DS_TJ1], Ta = P[DS_TA], Tv = P[DS_TV], Tj2 = P[DS_TJ2], Td = P[DS_TD], T = P[DS_T],
                 vlim = dir * P[DS_VLIM], alimA = dir * P[DS_ALIM_A];
    const double p0 = dir * input_.p0, p1 = dir * input_.p1, v0 = dir * input_.v0, v1 = dir * input_.v1,
                 jmax = dir * input_.jmax;
    // The braking acceleration of the forward evaluation; profile[9] is not
    // read because not every law stores the braking peak there (the type-A
    // online law repeats alimA in it).
    const double alimD = -jmax * Tj2;
    const double pa = p0 + (v0 + vlim) * Ta / 2.0;
    const double tail = p1 - (v1 + vlim) * Td / 2.0;

    int section = 13;
    for (int k = 1; k <= 7; ++k) {
        // Sections carry the phase numbers of the forward evaluation, 7 to 13. The first boundary
        // not below p decides, so a position on a joint is solved in the earlier phase.
        if (!(dir * phase_p_[k] < p)) {
            section = 6 + k;
            break;
        }
    }

    double r[3];
    int n = 0;
    double shift = 0.0, sign = 1.0, lo = 0.0, hi = 0.0;
    switch (section) {
        case 7:
            n = detail::cubicRealRoots(jmax / 6.0, 0.0, v0, p0 - p, r);
            lo = -kWindow;
            hi = Tj1 + kWindow;
            break;
        case 8:
            // This is the position formula of phase 8 multiplied by 6 / alimA. Its roots are times
            // from the profile start, so no shift is needed.
            n = detail::quadraticRealRoots(3.0, 6.0 * v0 / alimA - 3.0 * Tj1, Tj1 * Tj1 + 6.0 * (p0 - p) / alimA, r);
            lo = Tj1 - kWindow;
            hi = Ta - Tj1 + kWindow;
            break;
        case 9:
            n = detail::cubicRealRoots(-jmax / 6.0, 0.0, vlim, pa - p, r);
            shift = Ta;
            lo = Ta - Tj1 - kWindow;
            hi = Ta + kWindow;
            break;
        case 10: {
            // At constant speed the time is linear in the position: pa = 3, vlim = 2, Ta = 3 and p
            // = 5 give 3 + 2 / 2 = 4.
            const double time = Ta + (p - pa) / vlim;
            if (Ta - kWindow <= time && time < Ta + Tv + kWindow) {
                *t = time;
                return 0;
            }
            return -2;
        }
        case 11:
            n = detail::cubicRealRoots(-jmax / 6.0, 0.0, vlim, tail - p, r);
            shift = T - Td;
            lo = Ta + Tv - kWindow;
            hi = T - Td + Tj2 + kWindow;
            break;
        case 12:
            n = detail::quadraticRealRoots(alimD / 2.0, vlim - alimD * Tj2 / 2.0, alimD * Tj2 * Tj2 / 6.0 + tail - p, r);
            shift = T - Td;
            lo = T - Td + Tj2 - kWindow;
            hi = T - Tj2 + kWindow;
            break;
        default:
            // Solved in u, the time left before T, from p = p1 - v1 * u - jmax * u * u * u / 6.
            // Hence the sign of -1: T = 6 and a root of 0.5 give 5.5.
            n = detail::cubicRealRoots(-jmax / 6.0, 0.0, -v1, p1 - p, r);
            shift = T;
            sign = -1.0;
            lo = T - Tj2 - kWindow;
            hi = T + kWindow;
            break;
    }
    for (int i = 0; i < n; ++i) {
        const double time = shift + sign * r[i];
        // lo is exclusive but already lies kWindow before the phase, so the phase start itself is
        // accepted. The result is profile time, the scale that the forward evaluation reaches
        // after adding DS_T0.
        if (time > lo && time <= hi) {
            *t = time;
            return 0;
        }
    }
    return -2;
}

}  // namespace tpl
}  // namespace v
