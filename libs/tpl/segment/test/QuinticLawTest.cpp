#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "SegmentTrace.h"
#include "tpl/segment/CubicRoots.h"
#include "tpl/segment/QuinticLaw.h"
#include "tpl/segment/QuinticTiming.h"
#include "tpl/segment/TimeLawHelpers.h"

namespace {

using v::mbl::Vector2;
using v::mbl::Vector3;
using v::mbl::Vector6;

// Independent evaluation of a polynomial and its derivatives (Horner on the
// coefficient list, derivative by the power rule).
double polyAt(const Vector6& c, double t, int derivative) {
    double r = 0.0;
    for (int k = 5; k >= derivative; --k) {
        double f = c[k];
        for (int d = 0; d < derivative; ++d) f *= (k - d);
        r = r * t + f;
    }
    return r;
}

// Peaks of |v|, |a|, |j| over [0, T], ends included, by dense sampling.
struct Peaks {
    double v = 0.0, a = 0.0, j = 0.0;
};

Peaks sampledPeaks(const Vector6& c, double T, int samples = 200000) {
    Peaks p;
    for (int i = 0; i <= samples; ++i) {
        const double t = T * i / samples;
        p.v = std::max(p.v, std::fabs(polyAt(c, t, 1)));
        p.a = std::max(p.a, std::fabs(polyAt(c, t, 2)));
        p.j = std::max(p.j, std::fabs(polyAt(c, t, 3)));
    }
    return p;
}

// A quintic with zero end accelerations within both limits, by sampling.
bool feasible(double p0, double p1, double v0, double v1, double T, double vmax, double amax) {
    const Peaks pk = sampledPeaks(type4poly(p0, p1, v0, v1, 0, 0, T), T, 4000);
    return pk.v <= vmax && pk.a <= amax;
}

TEST(QuinticLaw, CoefficientsMeetBothEndStates) {
    struct Case {
        const char* name;
        double p0, p1, v0, v1, a0, a1, T;
    };
    const Case cases[] = {
        {"rest to rest", 0, 10, 0, 0, 0, 0, 1},
        {"moving ends", -3, 40, 12, 25, 0, 0, 2.5},
        {"accelerating ends", 5, 2, -4, 1, 30, -12, 0.7},
        {"backwards, short", 100, 99.5, 0, 0, 0, 0, 0.05},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Vector6 c = type4poly(k.p0, k.p1, k.v0, k.v1, k.a0, k.a1, k.T);
        const double tol = 1e-9 * (1 + std::fabs(k.p0) + std::fabs(k.p1));
        EXPECT_NEAR(polyAt(c, 0, 0), k.p0, tol);
        EXPECT_NEAR(polyAt(c, 0, 1), k.v0, tol);
        EXPECT_NEAR(polyAt(c, 0, 2), k.a0, tol);
        EXPECT_NEAR(polyAt(c, k.T, 0), k.p1, tol);
        EXPECT_NEAR(polyAt(c, k.T, 1), k.v1, 1e-7 / k.T);
        EXPECT_NEAR(polyAt(c, k.T, 2), k.a1, 1e-6 / (k.T * k.T));
    }
    // The classical rest-to-rest law 10 (10 t^3 - 15 t^4 + 6 t^5).
    const Vector6 c = type4poly(0, 10, 0, 0, 0, 0, 1);
    EXPECT_NEAR(c[3], 100.0, 1e-12);
    EXPECT_NEAR(c[4], -150.0, 1e-12);
    EXPECT_NEAR(c[5], 60.0, 1e-12);
}

TEST(QuinticLaw, EvaluationBeforeDuringAndAfterTheLaw) {
    const Vector6 c = type4poly(0, 10, 0, 0, 0, 0, 1);
    struct Case {
        const char* name;
        double t, aEnd, cycle;
        int result;
        bool done;
        double pos, vel, acc;  // NaN: left as it was
    };
    const double keep = std::numeric_limits<double>::quiet_NaN();
    // 10 (10 t^3 - 15 t^4 + 6 t^5) and its derivatives at the times below.
    const auto p = [](double t) { return 10 * (10 * std::pow(t, 3) - 15 * std::pow(t, 4) + 6 * std::pow(t, 5)); };
    const auto v = [](double t) { return 10 * (30 * std::pow(t, 2) - 60 * std::pow(t, 3) + 30 * std::pow(t, 4)); };
    const auto a = [](double t) { return 10 * (60 * t - 180 * std::pow(t, 2) + 120 * std::pow(t, 3)); };
    const Case cases[] = {
        {"half way", 0.5, 0, 0.004, 0, false, 5.0, 18.75, 0.0},
        {"2 ms early: refused", -0.002, 0, 0.004, -1, true, keep, keep, keep},
        {"0.5 ms early: evaluated", -0.0005, 0, 0.004, 0, false, p(-0.0005), v(-0.0005), a(-0.0005)},
        // Within the last half cycle: the end state one cycle on.
        {"last half cycle, no end acceleration", 0.999, 0, 0.004, 0, true, 10 + 0.004 * 7, 7, 0},
        {"last half cycle, end acceleration", 0.999, 0.5, 0.004, 0, true, p(0.999), v(0.999), a(0.999)},
        {"past the end, end acceleration", 1.2, 0.5, 0.004, 0, true, p(1.2), v(1.2), a(1.2)},
        {"just before the last half cycle", 0.997, 0, 0.004, 0, false, p(0.997), v(0.997), a(0.997)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        double pos = -1, vel = -2, acc = -3, jerk = -4;
        bool done = !k.done;
        EXPECT_EQ(interp4poly(k.t, c, 1.0, 10.0, 7.0, k.aEnd, k.cycle, pos, vel, acc, jerk, done), k.result);
        EXPECT_EQ(done, k.done);
        EXPECT_NEAR(pos, std::isnan(k.pos) ? -1.0 : k.pos, 1e-9);
        EXPECT_NEAR(vel, std::isnan(k.vel) ? -2.0 : k.vel, 1e-9);
        EXPECT_NEAR(acc, std::isnan(k.acc) ? -3.0 : k.acc, 1e-9);
    }
}

TEST(QuinticLaw, PeaksMatchDenseSampling) {
    struct Case {
        const char* name;
        double p0, p1, v0, v1, T;
    };
    const Case cases[] = {
        {"rest to rest", 0, 100, 0, 0, 2},
        {"start fast, end slow", 10, 150, 120, 60, 1.3},
        {"overshooting speed", 0, 300, 20, 40, 1.5},
        {"speed dips and reverses", 0, 1, 100, 100, 1},
        {"backwards", 50, -30, -10, -40, 0.9},
        {"mean speed equals the mean of the ends", 0, 10, 5, 15, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Vector6 c = type4poly(k.p0, k.p1, k.v0, k.v1, 0, 0, k.T);
        const Peaks want = sampledPeaks(c, k.T);
        double mv = -1, ma = -1, mj = -1;
        maxt4unispdply(k.p0, k.p1, k.v0, k.v1, k.T, c, true, &mv, &ma, &mj);
        EXPECT_NEAR(mv, want.v, 1e-6 * (1 + want.v));
        EXPECT_NEAR(ma, want.a, 1e-6 * (1 + want.a));
        EXPECT_NEAR(mj, want.j, 1e-6 * (1 + want.j));
    }
    // Rest to rest: the interior speed peak 15/8 h/T at the middle.
    const Vector6 c = type4poly(0, 100, 0, 0, 0, 0, 2);
    double mv, ma, mj;
    maxt4unispdply(0, 100, 0, 0, 2, c, false, &mv, &ma, &mj);
    EXPECT_NEAR(mv, 15.0 / 8.0 * 50.0, 1e-9);
    // Mean speed equal to the mean of the end speeds: no interior speed or
    // jerk extremum; the speed at the middle and no jerk without the ends.
    const Vector6 flat = type4poly(0, 10, 5, 15, 0, 0, 1);
    maxt4unispdply(0, 10, 5, 15, 1, flat, false, &mv, &ma, &mj);
    EXPECT_NEAR(mv, polyAt(flat, 0.5, 1), 1e-9);
    EXPECT_NEAR(ma, std::fabs(polyAt(flat, 0.5, 2)), 1e-9);
    EXPECT_EQ(mj, 0.0);
}

TEST(QuinticTiming, MarginSignTellsFeasibility) {
    struct Case {
        const char* name;
        double p0, p1, v0, v1, vmax, amax;
    };
    const Case cases[] = {
        {"rest to rest", 0, 100, 0, 0, 200, 1000},
        {"moving ends", 0, 150, 60, 120, 200, 800},
        {"decelerating", 0, 150, 180, 20, 200, 400},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        int checked = 0;
        for (double T = 0.3; T < 4.0; T += 0.05) {
            const double m = tfun4poly(T, k.p0, k.p1, k.v0, k.v1, k.vmax, k.amax, 0);
            // Peaks a hair from a limit are left out: sampling cannot decide them.
            const Peaks pk = sampledPeaks(type4poly(k.p0, k.p1, k.v0, k.v1, 0, 0, T), T, 4000);
            if (std::fabs(pk.v - k.vmax) < 1e-3 * k.vmax || std::fabs(pk.a - k.amax) < 1e-3 * k.amax) continue;
            EXPECT_EQ(m >= 0, pk.v <= k.vmax && pk.a <= k.amax) << "T " << T << " margin " << m;
            ++checked;
        }
        EXPECT_GT(checked, 50);
    }
}

TEST(QuinticTiming, ShortestFeasibleDuration) {
    struct Case {
        const char* name;
        double p0, p1, v0, v1, vmax, amax;
    };
    const Case cases[] = {
        {"rest to rest, speed bound", 0, 150, 0, 0, 250, 5000},
        {"rest to rest, acceleration bound", 0, 150, 0, 0, 250, 300},
        {"moving ends", 0, 150, 60, 120, 200, 800},
        {"decelerating", 20, 170, 180, 20, 200, 400},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The shortest feasible duration: the first feasible one on a 10 ms
        // grid, then bisection within that step to 0.01 ms.
        const auto ok = [&](double T) { return feasible(k.p0, k.p1, k.v0, k.v1, T, k.vmax, k.amax); };
        double shortest = -1;
        for (double T = 0.01; T <= 5.0; T += 0.01) {
            if (!ok(T)) continue;
            double lo = T - 0.01, hi = T;
            while (hi - lo > 1e-5) (ok(0.5 * (lo + hi)) ? hi : lo) = 0.5 * (lo + hi);
            shortest = hi;
            break;
        }
        ASSERT_GT(shortest, 0.01);
        const double T = tmax4poly(k.p0, k.p1, k.v0, k.v1, 0.01, 5.0, k.vmax, k.amax, 1e6);
        EXPECT_TRUE(feasible(k.p0, k.p1, k.v0, k.v1, T, k.vmax * (1 + 1e-9), k.amax * (1 + 1e-9))) << T;
        EXPECT_GE(T, shortest - 1e-4);
        EXPECT_LE(T, shortest + 0.002);
    }
}

TEST(QuinticTiming, EdgesOfTheSearch) {
    struct Case {
        const char* name;
        double p0, p1, v0, v1, vmax, amax;
        double want;
    };
    const Case cases[] = {
        {"nothing to move", 5, 5.0005, 10, 10.005, 100, 100, 0.01},
        // 1000 mm at most 10 mm/s needs more than 100 s.
        {"nothing fits in the bracket", 0, 1000, 0, 0, 10, 1000, 5.0},
        // Already feasible at the short end.
        {"fits at once", 0, 1, 0, 0, 1000, 1e5, 0.01},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_DOUBLE_EQ(tmax4poly(k.p0, k.p1, k.v0, k.v1, 0.01, 5.0, k.vmax, k.amax, 0), k.want);
    }
    // Equal margins at both ends, however feasible: flat.
    EXPECT_EQ(tsearch4poly(2.0, 2.0, 100, 0, 100, 0, 0, 500, 1e4, 0), QUINTIC_SEARCH_FLAT);
    // Infeasible at both ends by the same margin: flat as well.
    EXPECT_EQ(tsearch4poly(0.5, 5.0, 100, 0, 1000, 0, 0, 10, 1000, 0), QUINTIC_SEARCH_FLAT);
    // 100 mm at 100 mm/s at both ends: 1 s runs at constant speed; 3 s
    // must slow to a crawl and back, beyond 50 mm/s^2. A bracket the wrong
    // way round is refused.
    EXPECT_GE(tfun4poly(1.0, 0, 100, 100, 100, 150, 50, 0), 0.0);
    EXPECT_LT(tfun4poly(3.0, 0, 100, 100, 100, 150, 50, 0), 0.0);
    EXPECT_EQ(tsearch4poly(3.0, 1.0, 100, 0, 100, 100, 100, 150, 50, 0), QUINTIC_SEARCH_NO_BRACKET);
    // The lower end is returned when it fits.
    EXPECT_EQ(tsearch4poly(1.0, 3.0, 100, 0, 100, 0, 0, 500, 1e4, 0), 1.0);
}

TEST(CubicRoots, RootsOfKnownCubics) {
    const double f = -77.0;
    struct Case {
        const char* name;
        double a, b, c, d;
        int result;
        Vector3 roots;
    };
    const Case cases[] = {
        {"(x-1)(x-2)(x-3)", 1, -6, 11, -6, CUBIC_ROOTS_CUBIC, {1, 2, 3}},
        {"2(x+1)(x-0.5)(x-3)", 2, -5, -4, 3, CUBIC_ROOTS_CUBIC, {-1, 0.5, 3}},
        {"(x+2)(x-1)^2", 1, 0, -3, 2, CUBIC_ROOTS_CUBIC, {-2, 1, 1}},
        {"(x-2)^3", 1, -6, 12, -8, CUBIC_ROOTS_CUBIC, {2, 2, 2}},
        {"(x+2)(x^2-2x+5): one real root", 1, 0, 1, 10, CUBIC_ROOTS_CUBIC, {-2, f, f}},
        // b^2 = 3ac with bc != 9ad: a single real root, not a triple one.
        {"x^3 - 1", 1, 0, 0, -1, CUBIC_ROOTS_CUBIC, {1, f, f}},
        // bc = 9ad with b^2 != 3ac: three roots, not a triple one.
        {"x^3 - x", 1, 0, -1, 0, CUBIC_ROOTS_CUBIC, {-1, 0, 1}},
        {"x^2 - 3x + 2", 0, 1, -3, 2, CUBIC_ROOTS_QUADRATIC, {2, 1, f}},
        {"x^2 + 1", 0, 1, 0, 1, CUBIC_ROOTS_COMPLEX_PAIR, {f, f, f}},
        {"2x - 4", 0, 0, 2, -4, CUBIC_ROOTS_LINEAR, {2, f, f}},
        {"5 = 0", 0, 0, 0, 5, CUBIC_ROOTS_NONE, {f, f, f}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Vector3 r{1e9, 1e9, 1e9};
        EXPECT_EQ(root4fun(k.a, k.b, k.c, k.d, f, &r), k.result);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(r[i], k.roots[i], 1e-7) << i;
    }
    const double perms[6][3] = {{1, 2, 3}, {1, 3, 2}, {2, 1, 3}, {2, 3, 1}, {3, 1, 2}, {3, 2, 1}};
    for (const auto& p : perms) {
        const Vector3 s = rank3(p[0], p[1], p[2]);
        EXPECT_EQ(s[0], 1);
        EXPECT_EQ(s[1], 2);
        EXPECT_EQ(s[2], 3);
    }
}

// c0..c5 of the quintic whose acceleration is k (t - r0)(t - r1)(t - r2)
// and whose velocity at 0 is v0 (integrated by hand).
Vector6 quinticWithTurningPoints(double k, double r0, double r1, double r2, double v0) {
    // (t - r0)(t - r1)(t - r2) = t^3 - s1 t^2 + s2 t - s3
    const double s1 = r0 + r1 + r2, s2 = r0 * r1 + r0 * r2 + r1 * r2, s3 = r0 * r1 * r2;
    Vector6 c;
    c[0] = 0;
    c[1] = v0;
    c[2] = -k * s3 / 2;
    c[3] = k * s2 / 6;
    c[4] = -k * s1 / 12;
    c[5] = k / 20;
    return c;
}

// Speeds at the turning points (zeros of the acceleration) strictly inside
// (0, T - 1 ms), found by sign changes of the sampled acceleration and
// bisection.
std::vector<double> speedsAtTurningPoints(const Vector6& c, double T) {
    std::vector<double> v;
    const int n = 20000;
    const double end = T - 0.001;
    for (int i = 0; i < n; ++i) {
        double lo = end * i / n, hi = end * (i + 1) / n;
        if (lo == 0.0) lo = 1e-7;
        const double alo = polyAt(c, lo, 2), ahi = polyAt(c, hi, 2);
        if (alo == 0.0) {
            v.push_back(polyAt(c, lo, 1));
            continue;
        }
        if (alo * ahi > 0.0) continue;
        for (int k = 0; k < 60; ++k) {
            const double m = 0.5 * (lo + hi);
            (polyAt(c, m, 2) * alo > 0.0 ? lo : hi) = m;
        }
        v.push_back(polyAt(c, 0.5 * (lo + hi), 1));
    }
    return v;
}

// The rest-to-rest quintic h (10 t^3 - 15 t^4 + 6 t^5) with T's powers
// formed by repeated products.
Vector6 restToRestByProducts(double h, double T) {
    const double T3 = T * T * T, T4 = T3 * T, T5 = T4 * T;
    Vector6 c;
    c[0] = c[1] = c[2] = 0.0;
    c[3] = 20.0 * h / (2.0 * T3);
    c[4] = -(30.0 * h) / (2.0 * T4);
    c[5] = 12.0 * h / (2.0 * T5);
    return c;
}

TEST(QuinticLaw, TurningPointsInsideTheDurationMustKeepMoving) {
    struct Case {
        const char* name;
        Vector6 c;
        double T;
        bool keepsMoving;
    };
    const Case cases[] = {
        // Its acceleration vanishes at the start too: that point is not inside.
        {"rest to rest over 2 s", type4poly(0, 100, 0, 0, 0, 0, 2), 2, true},
        // Powers by products, as a planner forms them: the zero of the
        // acceleration at the start comes out at +7e-17 s.
        {"rest to rest, start zero rounded inside", restToRestByProducts(100.0137, 1.232), 1.232, true},
        {"moving ends, no dip", type4poly(0, 150, 60, 120, 0, 0, 1.6), 1.6, true},
        {"speed dips below zero", type4poly(0, 1, 100, 100, 0, 0, 1), 1, false},
        {"speed peak, then a dip to rest inside", quinticWithTurningPoints(-1000, -5, 0.3, 0.6, 0), 1, false},
        // Peak at 0.3, then a reversal whose turning point lies after T - 1 ms.
        {"reversal turning only at the very end", quinticWithTurningPoints(1000, -5, 0.3, 0.9995, 50), 1, true},
        {"the same turning just inside", quinticWithTurningPoints(1000, -5, 0.3, 0.998, 50), 1, false},
        {"turning points before the start", quinticWithTurningPoints(-1000, -0.2, -0.1, 2, 30), 1, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        double c[6];
        for (int i = 0; i < 6; ++i) c[i] = k.c[i];
        bool moving = true;
        for (double v : speedsAtTurningPoints(k.c, k.T)) moving = moving && v > 1e-9;
        EXPECT_EQ(moving, k.keepsMoving);
        EXPECT_EQ(checkquinticpolyroots(c, k.T, 1e-9), k.keepsMoving);
    }
}

TEST(TimeLawHelpers, AngularVelocityOfATurnInTheBaseFrame) {
    using segtrace::Mat3;
    struct Case {
        const char* name;
        segtrace::Vec3 rpy0;
        segtrace::Vec3 axis;  // unit
        double angleDeg, dt;
    };
    const double s = 1 / std::sqrt(3.0);
    const Case cases[] = {
        {"about z from zero", {0, 0, 0}, {0, 0, 1}, 1.0, 0.1},
        {"about x from a tilted pose", {30, -20, 45}, {1, 0, 0}, 0.5, 0.004},
        {"about a skew axis", {-170, 60, 10}, {s, -s, s}, 2.0, 0.016},
        {"no turn", {12, 34, 56}, {0, 0, 1}, 0.0, 0.004},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Rodrigues' rotation about the axis, applied in the base frame.
        const double th = k.angleDeg * v::mbl::deg2rad, c = std::cos(th), sn = std::sin(th);
        const auto& n = k.axis;
        Mat3 Rn{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) Rn[i][j] = (i == j ? c : 0.0) + (1 - c) * n[i] * n[j];
        Rn[0][1] -= sn * n[2];
        Rn[1][0] += sn * n[2];
        Rn[0][2] += sn * n[1];
        Rn[2][0] -= sn * n[1];
        Rn[1][2] -= sn * n[0];
        Rn[2][1] += sn * n[0];
        const segtrace::Vec3 rpy1 = segtrace::rpyOf(segtrace::mul(Rn, segtrace::rotOf(k.rpy0)));
        Vector3 w;
        ObtainOriVel(Vector3{k.rpy0[0], k.rpy0[1], k.rpy0[2]}, Vector3{rpy1[0], rpy1[1], rpy1[2]}, k.dt, w);
        // The skew part of (Rn - I) / dt is sin(angle) n / dt.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(w[i], sn * n[i] / k.dt / v::mbl::deg2rad, 1e-7) << i;
    }
    Vector3 w{1, 2, 3};
    ObtainOriVel(Vector3{0, 0, 0}, Vector3{0, 0, 10}, 0.0, w);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(w[i], 0.0);
}

TEST(TimeLawHelpers, ScaledTimePair) {
    double x = 2, y = 3;
    const Vector2 r = curTime4DDS(x, y, Vector2{1, -2}, Vector2{0.5, 1e-13});
    EXPECT_DOUBLE_EQ(r[0], (6 + 1) * 0.5);
    EXPECT_EQ(r[1], 0.0);
    const Vector2 neg = curTime4DDS(x, y, Vector2{0, 0}, Vector2{-1, 2});
    EXPECT_EQ(neg[0], 0.0);
    EXPECT_DOUBLE_EQ(neg[1], 12.0);
}

}  // namespace
