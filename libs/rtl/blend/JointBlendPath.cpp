#include "rtl/blend/JointBlendPath.h"

#include <algorithm>
#include <cmath>

#include "tpl/law/QuinticCoefficients.h"
#include "tpl/law/RealRoots.h"

namespace v {
namespace rtl {

namespace {

// The speed is also sampled this many times over the duration, so that a
// root the cubic solver misses in a near-degenerate case cannot hide a peak.
constexpr int kSpeedSamples = 64;
// A leading coefficient below this share of the largest counts as zero.
constexpr double kDegenerate = 1e-12;

double speedAt(const JointBlendQuintic& q, double t) {
    const double* c = q.c;
    return c[1] + t * (2 * c[2] + t * (3 * c[3] + t * (4 * c[4] + t * 5 * c[5])));
}
double accAt(const JointBlendQuintic& q, double t) {
    const double* c = q.c;
    return 2 * c[2] + t * (6 * c[3] + t * (12 * c[4] + t * 20 * c[5]));
}
double jerkAt(const JointBlendQuintic& q, double t) {
    const double* c = q.c;
    return 6 * c[3] + t * (24 * c[4] + t * 60 * c[5]);
}

// Roots of a t^2 + b t + c in (0, T), written to r; returns how many.
int quadraticRootsInside(double a, double b, double c, double T, double r[2]) {
    const double scale = std::max({std::fabs(a) * T * T, std::fabs(b) * T, std::fabs(c)});
    int n = 0;
    if (scale <= 0.0) return 0;
    if (std::fabs(a) * T * T <= kDegenerate * scale) {
        if (std::fabs(b) * T > kDegenerate * scale) r[n++] = -c / b;
    } else {
        const double disc = b * b - 4 * a * c;
        if (disc >= 0.0) {
            const double s = std::sqrt(disc);
            r[n++] = (-b + s) / (2 * a);
            r[n++] = (-b - s) / (2 * a);
        }
    }
    int kept = 0;
    for (int i = 0; i < n; ++i)
        if (r[i] > 0.0 && r[i] < T) r[kept++] = r[i];
    return kept;
}

double share(double value, double limit) { return limit > 0.0 ? std::fabs(value) / limit : 0.0; }

}  // namespace

double quinticWorstShare(const JointBlendQuintic& q, double T, double vmax, double amax, double jmax) {
    const double* c = q.c;
    double worst = 0.0;
    // Jerk: a parabola, its peaks at the ends or at its vertex.
    if (jmax > 0.0) {
        worst = std::max({worst, share(jerkAt(q, 0.0), jmax), share(jerkAt(q, T), jmax)});
        if (c[5] != 0.0) {
            const double tv = -24 * c[4] / (120 * c[5]);
            if (tv > 0.0 && tv < T) worst = std::max(worst, share(jerkAt(q, tv), jmax));
        }
    }
    // Acceleration: a cubic, its peaks at the ends or where the jerk is 0.
    if (amax > 0.0) {
        worst = std::max({worst, share(accAt(q, 0.0), amax), share(accAt(q, T), amax)});
        double r[2];
        const int n = quadraticRootsInside(60 * c[5], 24 * c[4], 6 * c[3], T, r);
        for (int i = 0; i < n; ++i) worst = std::max(worst, share(accAt(q, r[i]), amax));
    }
    // Speed: a quartic, its peaks at the ends or where the acceleration is 0.
    if (vmax > 0.0) {
        worst = std::max({worst, share(speedAt(q, 0.0), vmax), share(speedAt(q, T), vmax)});
        const double lead = 20 * c[5];
        const double scale = std::max({std::fabs(lead) * T * T * T, std::fabs(12 * c[4]) * T * T,
                                       std::fabs(6 * c[3]) * T, std::fabs(2 * c[2])});
        if (scale > 0.0 && std::fabs(lead) * T * T * T > kDegenerate * scale) {
            double r[3];
            const int n = v::tpl::detail::cubicRealRoots(lead, 12 * c[4], 6 * c[3], 2 * c[2], r);
            for (int i = 0; i < n; ++i)
                if (r[i] > 0.0 && r[i] < T) worst = std::max(worst, share(speedAt(q, r[i]), vmax));
        } else {
            double r[2];
            const int n = quadraticRootsInside(12 * c[4], 6 * c[3], 2 * c[2], T, r);
            for (int i = 0; i < n; ++i) worst = std::max(worst, share(speedAt(q, r[i]), vmax));
        }
        for (int k = 1; k < kSpeedSamples; ++k) worst = std::max(worst, share(speedAt(q, T * k / kSpeedSamples), vmax));
    }
    return worst;
}

void evalJointBlendQuintic(const JointBlendQuintic& q, double t, double& p, double& v, double& a) {
    const double* c = q.c;
    p = c[0] + t * (c[1] + t * (c[2] + t * (c[3] + t * (c[4] + t * c[5]))));
    v = speedAt(q, t);
    a = accAt(q, t);
}

namespace {

// The way over duration T and the largest share of a limit on it.
double wayOver(const JointBlendEnds& e, const JointBlendLimits& limits, double T, JointBlendPath& way) {
    way.duration = T;
    way.worstShare = 0.0;
    for (int i = 0; i < kJointBlendAxes; ++i) {
        v::tpl::quinticCoefficients(e.p0[i], e.p1[i], e.v0[i], e.v1[i], e.a0[i], e.a1[i], T, way.axis[i].c);
        if (i < kJointBlendLimitedAxes) {
            way.worstShare = std::max(way.worstShare, quinticWorstShare(way.axis[i], T, limits.vel[i],
                                                                        limits.acc[i], limits.jerk[i]));
        }
    }
    return way.worstShare;
}

}  // namespace

bool planJointBlendPath(const JointBlendEnds& ends, const JointBlendLimits& limits, double least, double step,
                        double most, JointBlendPath& out) {
    JointBlendPath trial;
    double best = -1.0;
    const int steps = step > 0.0 ? static_cast<int>(std::floor((std::max(most, least) - least) / step + 1e-9)) : 0;
    for (int k = 0; k <= steps; ++k) {
        const double T = least + k * step;
        if (T <= 0.0) continue;
        const double worst = wayOver(ends, limits, T, trial);
        if (worst <= 1.0) {
            out = trial;
            return true;
        }
        if (best < 0.0 || worst < best) {
            best = worst;
            out = trial;
        }
    }
    return false;
}

}  // namespace rtl
}  // namespace v
