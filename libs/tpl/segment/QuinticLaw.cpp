#include "tpl/segment/QuinticLaw.h"

#include <algorithm>
#include <cmath>

#include "tpl/law/QuinticCoefficients.h"
#include "tpl/segment/CubicRoots.h"

namespace {

// A law may be asked for slightly before its start (clock rounding).
constexpr double kEarlyStart = -0.001;
// End accelerations below this count as zero.
constexpr double kZeroAcc = 0.001;
// Below this the velocity of a zero-end-acceleration quintic has no
// interior extremum.
constexpr double kFlatVelocity = 0.001;
// Extrema this close to the end are left to the following law.
constexpr double kEndMargin = 0.001;
// A turning point computed this close after the start is the start itself:
// a law that starts at rest has a root of its acceleration at t = 0, which
// rounding may place a hair inside the duration.
constexpr double kAtStart = 1e-9;
// Marks a root slot that holds no root; far outside any law's duration.
constexpr double kNoRoot = -10000.0;
// Candidate speed of a slot without an interior extremum.
constexpr double kNoLimit = 1e16;

struct Sample {
    double p = 0.0, v = 0.0, a = 0.0, j = 0.0;
};

// The law at t as maxt4unispdply evaluates it: end state (0, v1, 0), no cycle.
Sample at(const v::mbl::Vector6& c, double T, double v1, double t) {
    Sample s;
    bool done = false;
    interp4poly(t, c, T, 0.0, v1, 0.0, 0.0, s.p, s.v, s.a, s.j, done);
    return s;
}

bool inside(double tau) { return tau > 0.0 && tau < 1.0; }

}  // namespace

v::mbl::Vector6 type4poly(double p0, double p1, double v0, double v1, double a0, double a1, double T) {
    v::mbl::Vector6 c;
    double k[6];
    v::tpl::quinticCoefficients(p0, p1, v0, v1, a0, a1, T, k);
    for (int i = 0; i < 6; ++i) c[i] = k[i];
    return c;
}

int interp4poly(double t, const v::mbl::Vector6& c, double T, double pEnd, double vEnd, double aEnd, double cycle,
                double& pos, double& vel, double& acc, double& jerk, bool& done) {
    if (t < kEarlyStart) {
        done = true;
        return -1;
    }
    done = t > T - cycle / 2.0;
    if (done && std::fabs(aEnd) < kZeroAcc) {
        pos = pEnd + cycle * vEnd;
        vel = vEnd;
        acc = 0.0;
        return 0;
    }
    pos = c[0] + t * (c[1] + t * (c[2] + t * (c[3] + t * (c[4] + t * c[5]))));
    vel = c[1] + t * (2.0 * c[2] + t * (3.0 * c[3] + t * (4.0 * c[4] + t * 5.0 * c[5])));
    acc = 2.0 * c[2] + t * (6.0 * c[3] + t * (12.0 * c[4] + t * 20.0 * c[5]));
    jerk = 6.0 * c[3] + t * (24.0 * c[4] + t * 60.0 * c[5]);
    return 0;
}

void maxt4unispdply(double p0, double p1, double v0, double v1, double T, const v::mbl::Vector6& c,
                    bool includeEnds, double* maxVel, double* maxAcc, double* maxJerk) {
    double mv = 0.0, ma = 0.0, mj = 0.0;
    const double g = v0 + v1 - 2.0 * (p1 - p0) / T;
    if (std::fabs(g) < kFlatVelocity) {
        const Sample mid = at(c, T, v1, T / 2.0);
        mv = mid.v;
        ma = std::fabs(mid.a);
    } else {
        const double o = v0 - v1;
        const double u = o / g;
        const double tauV = u / 10.0 + 0.5;
        if (inside(tauV)) mv = at(c, T, v1, tauV * T).v;
        const double tauJ = (tauV + 1.0) / 3.0;
        if (inside(tauJ)) mj = at(c, T, v1, tauJ * T).j;
        const double H = std::sqrt(o * o / 25.0 + 3.0 * g * g) / (6.0 * g);
        for (const double tau : {tauJ - H, tauJ + H}) {
            if (inside(tau)) ma = std::max(ma, std::fabs(at(c, T, v1, tau * T).a));
        }
    }
    if (includeEnds) {
        mv = std::max({std::fabs(v0), std::fabs(v1), std::fabs(mv)});
        mj = std::max({std::fabs(at(c, T, v1, 0.0).j), std::fabs(at(c, T, v1, T).j), std::fabs(mj)});
    } else {
        mv = std::fabs(mv);
        mj = std::fabs(mj);
    }
    if (maxVel != nullptr) *maxVel = mv;
    if (maxAcc != nullptr) *maxAcc = ma;
    if (maxJerk != nullptr) *maxJerk = mj;
}

bool checkquinticpolyroots(const double* c, double T, double vlim) {
    v::mbl::Vector3 roots;
    root4fun(20.0 * c[5], 12.0 * c[4], 6.0 * c[3], 2.0 * c[2], kNoRoot, &roots);
    for (int k = 0; k < 3; ++k) {
        const double r = roots[k];
        const double v = r > kAtStart && r < T - kEndMargin
                             ? c[1] + r * (2.0 * c[2] + r * (3.0 * c[3] + r * (4.0 * c[4] + r * 5.0 * c[5])))
                             : kNoLimit;
        if (!(vlim < v)) return false;
    }
    return true;
}
