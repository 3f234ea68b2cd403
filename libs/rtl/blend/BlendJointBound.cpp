#include "rtl/blend/BlendJointBound.h"

#include <algorithm>
#include <cmath>

#include "kdl/Solver6.h"

namespace v {
namespace rtl {

namespace {

// Bisection steps of the ratio of a speed-proportional law: 2^-40 of the
// ratio, far below any speed the planner tells apart.
constexpr int kBisectionSteps = 40;
constexpr double kMinStep = 1e-9;  // mm

// Share of a limit; a limit of 0 or less is not checked.
double share(double value, double limit) { return limit > 0.0 ? value / limit : 0.0; }

}  // namespace

BlendJointBound::BlendJointBound(v::kdl::Solver6* s) : solver(s) {}

int BlendJointBound::sample(const v::mbl::Vector6 (&poses)[kSamples], double step, const v::mbl::Vector6& seed) {
    valid = false;
    if (!(step > kMinStep)) return kNoStep;
    if (!solver) return kIkFailed;
    v::mbl::Vector6 ref = seed;
    for (int i = 0; i < kSamples; ++i) {
        solver->ik(ref, poses[i], true, q[i], false);
        if (solver->getError() != 0) return kIkFailed;
        ref = q[i];
    }
    differentiate(step);
    valid = true;
    return kSampled;
}

void BlendJointBound::differentiate(double h) {
    // Central differences inside. The ends take the derivative extended
    // linearly from the two nearest samples whose stencil fits, and never
    // less than the nearest: a curve that leaves a straight move bends
    // fastest where it begins, so the end is where the joints' jerk peaks.
    constexpr int n = kSamples;
    const auto extended = [](double nearest, double next, int steps) {
        return std::max(std::fabs(nearest), std::fabs(nearest + steps * (nearest - next)));
    };
    for (int j = 0; j < kJoints; ++j) {
        const auto at = [this, j](int i) { return q[i][j]; };
        double d1[n] = {};
        double d2[n] = {};
        double d3[n] = {};
        for (int i = 1; i + 1 < n; ++i) {
            d1[i] = (at(i + 1) - at(i - 1)) / (2.0 * h);
            d2[i] = (at(i + 1) - 2.0 * at(i) + at(i - 1)) / (h * h);
        }
        for (int i = 2; i + 2 < n; ++i)
            d3[i] = (at(i + 2) - 2.0 * at(i + 1) + 2.0 * at(i - 1) - at(i - 2)) / (2.0 * h * h * h);
        for (int i = 0; i < n; ++i) {
            qs[i][j] = std::fabs(d1[i]);
            qss[i][j] = std::fabs(d2[i]);
            qsss[i][j] = std::fabs(d3[i]);
        }
        // One-sided differences of second order for the ends' first
        // derivative.
        qs[0][j] = std::fabs((-3.0 * at(0) + 4.0 * at(1) - at(2)) / (2.0 * h));
        qs[n - 1][j] = std::fabs((3.0 * at(n - 1) - 4.0 * at(n - 2) + at(n - 3)) / (2.0 * h));
        qss[0][j] = extended(d2[1], d2[2], 1);
        qss[n - 1][j] = extended(d2[n - 2], d2[n - 3], 1);
        for (int k = 1; k <= 2; ++k) {
            qsss[2 - k][j] = extended(d3[2], d3[3], k);
            qsss[n - 3 + k][j] = extended(d3[n - 3], d3[n - 4], k);
        }
    }
}

BlendJointBound::Worst BlendJointBound::worstAt(double r, const PathLaw& law, const JointLimits& limits) const {
    Worst w;
    if (!valid) return w;
    const bool timeScaled = law.scaling == BlendLawScaling::TimeScaled;
    const double V = r * law.speed;
    const double A = (timeScaled ? r * r : r) * law.acc;
    const double J = (timeScaled ? r * r * r : r) * law.jerk;
    double top = -1.0;
    for (int i = 0; i < kSamples; ++i) {
        for (int j = 0; j < kJoints; ++j) {
            const double v = share(qs[i][j] * V, limits.vel[j]);
            const double a = share(qss[i][j] * V * V + qs[i][j] * A, limits.acc[j]);
            const double k = share(qsss[i][j] * V * V * V + 3.0 * qss[i][j] * V * A + qs[i][j] * J, limits.jerk[j]);
            w.vel = std::max(w.vel, v);
            w.acc = std::max(w.acc, a);
            w.jerk = std::max(w.jerk, k);
            const double m = std::max({v, a, k});
            if (m > top) {
                top = m;
                w.joint = j;
            }
        }
    }
    return w;
}

double BlendJointBound::ratio(const PathLaw& law, const JointLimits& limits) const {
    if (!valid) return 1.0;
    const auto worst = [&](double r) {
        const Worst w = worstAt(r, law, limits);
        return std::max({w.vel, w.acc, w.jerk});
    };
    const double atFull = worst(1.0);
    if (atFull <= 1.0) return 1.0;
    if (law.scaling == BlendLawScaling::TimeScaled) {
        // Speed, acceleration and jerk scale with r, r^2 and r^3 apart.
        const Worst w = worstAt(1.0, law, limits);
        double r = 1.0;
        if (w.vel > 1.0) r = std::min(r, 1.0 / w.vel);
        if (w.acc > 1.0) r = std::min(r, 1.0 / std::sqrt(w.acc));
        if (w.jerk > 1.0) r = std::min(r, 1.0 / std::cbrt(w.jerk));
        return r;
    }
    // Every bound grows with r: the largest ratio within the limits lies
    // between 0 and 1.
    double lo = 0.0, hi = 1.0;
    for (int k = 0; k < kBisectionSteps; ++k) {
        const double mid = 0.5 * (lo + hi);
        if (worst(mid) <= 1.0)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

}  // namespace rtl
}  // namespace v
