#pragma once
// Independent judge of one-axis online plans (start state with speed and
// acceleration, target at rest): random consistent requests, the plan sampled
// through the interpolator of its law, and duration bounds computed here from
// first principles, without any code of the library under test. Shared by the
// law tests and the motion-law benchmark; single-threaded, no ownership.
#include <cmath>
#include <cstdio>
#include <random>

#include "MotionRequests.h"
#include "ProfileIntegrator.h"
#include "tpl/law/OTGAInterp.h"
#include "tpl/law/OTGAInterruptInterp.h"

namespace tpltest {

// ------------------------------------------------------------ the requests

// A start from which the speed limit can be kept: bringing the acceleration
// to zero at full jerk must not carry the speed past vmax.
inline bool consistentStart(double v0, double a0, double vmax, double amax, double jmax) {
    return std::fabs(v0) <= vmax && std::fabs(a0) <= amax &&
           std::fabs(v0 + a0 * std::fabs(a0) / (2 * jmax)) <= vmax;
}

// Random consistent requests in deg, deg/s, deg/s^2, deg/s^3: target at rest,
// distances from 1e-4 to 2000 on either side, start anywhere inside the
// limits.
class OnlineRequestSource {
public:
    explicit OnlineRequestSource(unsigned seed) : gen_(seed) {}
    v::tpl::SingleMotionInput next() {
        for (;;) {
            const double vmax = logUniform(10, 500), amax = logUniform(50, 5000), jmax = logUniform(200, 50000);
            const double v0 = (2 * u_(gen_) - 1) * vmax, a0 = (2 * u_(gen_) - 1) * amax;
            const double d = (u_(gen_) < 0.5 ? -1 : 1) * logUniform(1e-4, 2000);
            const double p0 = 200 * (2 * u_(gen_) - 1);
            if (!consistentStart(v0, a0, vmax, amax, jmax)) continue;
            return request(p0, v0, a0, p0 + d, 0, vmax, amax, jmax);
        }
    }

private:
    double logUniform(double lo, double hi) { return lo * std::pow(hi / lo, u_(gen_)); }
    std::mt19937 gen_;
    std::uniform_real_distribution<double> u_{0.0, 1.0};
};

// ------------------------------------------------------------ the bounds

// Fastest jerk-limited stop from (v0, a0) to rest, position ignored: in the
// frame where the speed reached by dropping the acceleration at full jerk,
// vA = v + a|a|/(2j), is positive, ramp to -b, hold, ramp back, with
// b = min(amax, sqrt(j v + a^2/2)); the hold absorbs the rest of the speed.
// Returns the pieces (3) in the real frame.
inline int brakePieces(double v0, double a0, double amax, double jmax, JerkPiece pieces[3]) {
    const double vA = v0 + a0 * std::fabs(a0) / (2 * jmax);
    const double m = (vA > 0 || (vA == 0 && a0 <= 0)) ? 1 : -1;
    const double v = m * v0, a = m * a0;
    const double b = std::fmin(amax, std::sqrt(std::fmax(jmax * v + a * a / 2, 0.0)));
    const double hold = b > 0 ? std::fmax((v + a * a / (2 * jmax) - b * b / jmax) / b, 0.0) : 0.0;
    pieces[0] = {std::fmax((a + b) / jmax, 0.0), -m * jmax};
    pieces[1] = {hold, 0};
    pieces[2] = {b / jmax, m * jmax};
    return 3;
}

// Time-optimal rest-to-rest double-S over the distance h >= 0.
inline double restToRestTime(double h, double vmax, double amax, double jmax) {
    const double Ta = vmax * jmax >= amax * amax ? amax / jmax + vmax / amax : 2 * std::sqrt(vmax / jmax);
    if (h >= vmax * Ta) return h / vmax + Ta;  // cruise at vmax
    if (h >= 2 * amax * amax * amax / (jmax * jmax)) {
        // amax held, vmax not reached: h = amax (Ta - Tj) Ta with Tj = amax/j.
        const double Tj = amax / jmax;
        return Tj + std::sqrt(Tj * Tj + 4 * h / amax);
    }
    return 4 * std::cbrt(h / (2 * jmax));  // neither limit reached
}

inline double pieceTime(const JerkPiece* pieces, int n) {
    double t = 0;
    for (int i = 0; i < n; ++i) t += pieces[i].duration;
    return t;
}

// Upper bound: stop as fast as possible, then the rest-to-rest double-S.
inline double brakeThenDoubleSTime(v::tpl::SingleMotionInput const& in) {
    JerkPiece b[3];
    const int n = brakePieces(in.v0, in.a0, in.amax, in.jmax, b);
    const KinState rest = integrateTo(b, n, {in.p0, in.v0, in.a0}, pieceTime(b, n));
    return pieceTime(b, n) + restToRestTime(std::fabs(in.p1 - rest.p), in.vmax, in.amax, in.jmax);
}

// Lower bound: the plan ends at rest, so it lasts at least the fastest stop,
// and it cannot cover the distance faster than at vmax throughout.
inline double lowerBoundTime(v::tpl::SingleMotionInput const& in) {
    JerkPiece b[3];
    const int n = brakePieces(in.v0, in.a0, in.amax, in.jmax, b);
    return std::fmax(pieceTime(b, n), std::fabs(in.p1 - in.p0) / in.vmax);
}

// ------------------------------------------------------------ the judge

// Tolerances: end position and speed 1e-6; limits 1e-9 relative; the jerk
// from differencing the acceleration of successive samples, which is exact
// for a piecewise-linear acceleration, 1e-6 relative. The interpolators
// evaluate a time up to 1e-6 s past a section's end with that section's
// formula, which may carry the acceleration up to jmax * 1e-6 past a peak:
// that much is allowed on the acceleration, twice that on a difference.
struct OnlineCheckTolerances {
    double end = 1e-6;
    double limit = 1e-9;
    double jerk = 1e-6;
    double sectionOverrun = 1e-6;  // s
};

struct OnlineCheck {
    bool valid = false;
    const char* why = "no plan";
    double duration = 0;
    double worstEnd = 0;    // |position error| at the end
    double worstRatio = 0;  // largest |v|/vmax, |a|/amax, |jerk|/jmax seen
};

template <class Interp>
OnlineCheck sampleThrough(Planned const& r, v::tpl::SingleMotionInput const& in, OnlineCheckTolerances tol) {
    using namespace v::tpl;
    constexpr double kStep = 0.001;
    OnlineCheck c;
    c.duration = r.out.remain_time;
    Interp interp;
    interp.setSingleInterpParam(r.interp, r.out, kStep, 0);
    SingleInterpOutput s;
    int err = 0;
    const double T = c.duration;
    if (!(T >= 0) || T > 1e4) {
        c.why = "duration";
        return c;
    }
    const double j = in.jmax;
    const auto fail = [&](const char* why) {
        c.why = why;
        c.valid = false;
        return c;
    };
    // Start: the state a moment after it follows the start state.
    if (T > 1e-6) {
        const double t = 1e-7;
        interp.calcInterp(t, &s, &err);
        if (std::fabs(s.position - (in.p0 + in.v0 * t + in.a0 * t * t / 2)) > j * t * t * t / 6 + 1e-9 ||
            std::fabs(s.velocity - (in.v0 + in.a0 * t)) > j * t * t / 2 + 1e-9 ||
            std::fabs(s.acceleration - in.a0) > j * t + 1e-9)
            return fail("start state");
    }
    // Cycle samples, then one just short of the end, where the interpolators
    // do not yet snap to the target.
    double pp = in.p0, pv = in.v0, pa = in.a0, tp = 0;
    const long n = static_cast<long>(std::floor(T / kStep));
    for (long k = 1; k <= n + 1; ++k) {
        const double t = k <= n ? k * kStep : T - 2e-6;
        if (t <= tp) continue;
        interp.calcInterp(t, &s, &err);
        const double dt = t - tp;
        const double vr = std::fabs(s.velocity) / in.vmax, ar = std::fabs(s.acceleration) / in.amax;
        const double jr = std::fabs(s.acceleration - pa) / (j * dt);
        c.worstRatio = std::fmax(c.worstRatio, std::fmax(vr, std::fmax(ar, jr)));
        if (vr > 1 + tol.limit) return fail("speed limit");
        const double overrun = j * tol.sectionOverrun;
        if (std::fabs(s.acceleration) > in.amax * (1 + tol.limit) + overrun &&
            std::fabs(s.acceleration) > std::fabs(in.a0))
            return fail("acceleration limit");
        if (std::fabs(s.acceleration - pa) > j * dt * (1 + tol.jerk) + 2 * overrun) return fail("jerk limit");
        // No jumps: successive samples must agree with the speed and
        // acceleration between them (trapezoid rule, error below j dt^3/12
        // and j dt^2/2).
        const double scale = 1e-9 * (1 + std::fabs(s.position) + std::fabs(s.velocity));
        if (std::fabs(s.position - pp - dt * (s.velocity + pv) / 2) > j * dt * dt * dt / 12 + scale)
            return fail("position jump");
        if (std::fabs(s.velocity - pv - dt * (s.acceleration + pa) / 2) > j * dt * dt / 2 + scale)
            return fail("speed jump");
        pp = s.position, pv = s.velocity, pa = s.acceleration, tp = t;
    }
    // The last sample lies up to 2e-6 s before the end: carried on with its
    // speed and acceleration (an error of order jmax (2e-6)^3).
    const double rest = T - tp;
    c.worstEnd = std::fabs(pp + pv * rest + pa * rest * rest / 2 - in.p1);
    if (c.worstEnd > tol.end) return fail("misses the target");
    if (std::fabs(pv + pa * rest - in.v1) > tol.end) return fail("misses the end speed");
    interp.calcInterp(T + kStep, &s, &err);
    // Past its end a law holds the target, or runs on with a non-zero end
    // speed for at most one cycle.
    if (!s.completed || std::fabs(s.position - in.p1) > std::fabs(in.v1) * kStep * (1 + 1e-9) + tol.end)
        return fail("not complete at its duration");
    c.valid = true;
    c.why = "";
    return c;
}

// Samples a type-A answer through the interpolator of the law it reports.
inline OnlineCheck checkOnlinePlan(Planned const& r, v::tpl::SingleMotionInput const& in,
                                   OnlineCheckTolerances tol = {}) {
    using namespace v::tpl;
    if (r.error != 0) return OnlineCheck();
    if (r.type == OTGA && r.out.type == OTGA) return sampleThrough<OTGAInterp>(r, in, tol);
    if (r.type == OTGA_INTERRUPT && r.out.type == OTGA_INTERRUPT)
        return sampleThrough<OTGAInterruptInterp>(r, in, tol);
    OnlineCheck c;
    c.why = "law type";
    return c;
}

}  // namespace tpltest
