// The joint bound of a blend curve against the joints the curve really
// gives: a law is run along the curve at the ratio the bound finds, the
// inverse kinematics of every 4 ms set-point is taken, and the joints'
// speed, acceleration and jerk are differenced, as the drives would see
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kdl/Solver6.h"
#include "kdl/test/IkArms.h"
#include "rtl/blend/BlendJointBound.h"
#include "mbl/Constants.h"

namespace {

using v::mbl::Vector6;
using v::rtl::BlendJointBound;
using v::rtl::BlendLawScaling;

constexpr double kTick = 0.004;  // s
constexpr int kN = BlendJointBound::kSamples;
const Vector6 kStartJoints{10, -80, 70, -60, -90, 20};  // deg

// A horizontal arc of radius `radius` (mm) through the flange pose of the
// start joints, turning by `length` mm of arc; the orientation is held.
struct Arc {
    Vector6 start;
    double radius;
    double length;
    Vector6 at(double s) const {
        // Centre beside the start, so the arc leaves along +y.
        Vector6 p = start;
        const double a = s / radius;
        p[0] = start[0] - radius + radius * std::cos(a);
        p[1] = start[1] + radius * std::sin(a);
        return p;
    }
};

// A horizontal curve through the flange pose of the start joints that
// leaves along +y straight, as a blend curve leaves a line: its curvature
// A s (L - s) is 0 at both ends and changes fastest there, turning it by
// `turn` deg in all. Its points come from integrating the heading.
struct Bend {
    Vector6 start;
    double length;
    double turn;
    Vector6 at(double s) const {
        using v::mbl::deg2rad;
        const double A = 6.0 * turn * deg2rad / (length * length * length);
        const auto heading = [&](double u) { return A * (length * u * u / 2.0 - u * u * u / 3.0); };
        // Simpson's rule on 2000 steps, far below the 4 ms ticks' spacing.
        constexpr int kSteps = 2000;
        const double h = s / kSteps;
        double x = 0.0, y = 0.0;
        for (int k = 0; k <= kSteps; ++k) {
            const double w = (k == 0 || k == kSteps) ? 1.0 : (k % 2 ? 4.0 : 2.0);
            x += w * -std::sin(heading(k * h));
            y += w * std::cos(heading(k * h));
        }
        Vector6 p = start;
        p[0] += x * h / 3.0;
        p[1] += y * h / 3.0;
        return p;
    }
};

BlendJointBound::JointLimits limits(double vel, double acc, double jerk) {
    BlendJointBound::JointLimits l;
    for (int j = 0; j < 6; ++j) {
        l.vel[j] = vel;
        l.acc[j] = acc;
        l.jerk[j] = jerk;
    }
    return l;
}

struct Shares {
    double vel = 0.0, acc = 0.0, jerk = 0.0;
};

// Runs s(t) (mm) along the curve every 4 ms until it is done and
// differences the joints of each set-point against `lim`.
template <typename Curve, typename Law>
Shares runLaw(v::kdl::Solver6& solver, const Curve& arc, Law law, const BlendJointBound::JointLimits& lim) {
    std::vector<Vector6> q;
    Vector6 seed = kStartJoints;
    for (int k = 0;; ++k) {
        const double s = law(k * kTick);
        if (s > arc.length) break;
        Vector6 j;
        solver.ik(seed, arc.at(s), true, j, false);
        EXPECT_EQ(solver.getError(), 0) << "tick " << k;
        q.push_back(j);
        seed = j;
    }
    Shares w;
    for (std::size_t i = 3; i < q.size(); ++i) {
        for (int j = 0; j < 6; ++j) {
            const double v = (q[i][j] - q[i - 1][j]) / kTick;
            const double a = (q[i][j] - 2 * q[i - 1][j] + q[i - 2][j]) / (kTick * kTick);
            const double k = (q[i][j] - 3 * q[i - 1][j] + 3 * q[i - 2][j] - q[i - 3][j]) / (kTick * kTick * kTick);
            w.vel = std::max(w.vel, std::fabs(v) / lim.vel[j]);
            w.acc = std::max(w.acc, std::fabs(a) / lim.acc[j]);
            w.jerk = std::max(w.jerk, std::fabs(k) / lim.jerk[j]);
        }
    }
    return w;
}

class BlendJointBoundTest : public ::testing::Test {
protected:
    BlendJointBoundTest() : chain(iktest::buildNominal(iktest::armA().nominal)), solver(chain, kTick), bound(&solver) {}

    Arc arc(double radius, double length) {
        Vector6 start;
        solver.fk(kStartJoints, start);
        return Arc{start, radius, length};
    }
    template <typename Curve>
    int sample(const Curve& a) {
        Vector6 poses[kN];
        for (int i = 0; i < kN; ++i) poses[i] = a.at(a.length * i / (kN - 1));
        return bound.sample(poses, a.length / (kN - 1), kStartJoints);
    }

    v::kdl::Chain chain;
    v::kdl::Solver6 solver;
    BlendJointBound bound;
};

// At constant speed along the arc the bound is reached exactly: the joints'
// speed is q_s V, their acceleration q_ss V^2 (the arc's turn) and their
// jerk q_sss V^3. The ratio found brings the limit that binds to its limit
// in the differenced set-points, and no other one above its own.
TEST_F(BlendJointBoundTest, ConstantSpeedOnAnArcMeetsTheBindingLimitExactly) {
    struct Case {
        const char* name;
        double vel, acc, jerk;  // joint limits, deg/s, deg/s^2, deg/s^3
        int binds;              // 0 speed, 1 acceleration, 2 jerk
    };
    const Case cases[] = {
        {"speed binds", 20.0, 1e6, 1e9, 0},
        {"acceleration binds", 1e6, 60.0, 1e9, 1},
        {"jerk binds", 1e6, 1e6, 400.0, 2},
    };
    const Arc a = arc(30.0, 40.0);
    ASSERT_EQ(sample(a), BlendJointBound::kSampled);
    BlendJointBound::PathLaw law;
    law.speed = 500.0;  // mm/s
    law.scaling = BlendLawScaling::TimeScaled;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BlendJointBound::JointLimits lim = limits(c.vel, c.acc, c.jerk);
        const double r = bound.ratio(law, lim);
        ASSERT_GT(r, 0.0);
        ASSERT_LT(r, 1.0);
        const double V = r * law.speed;
        const Shares w = runLaw(solver, a, [V](double t) { return V * t; }, lim);
        const double shares[3] = {w.vel, w.acc, w.jerk};
        // The arc's own curvature is sampled 32 times: 2 % covers the
        // difference between the samples' stencils and the 4 ms ticks'.
        for (int k = 0; k < 3; ++k) {
            if (k == c.binds) {
                EXPECT_NEAR(shares[k], 1.0, 0.02) << k;
            } else {
                EXPECT_LT(shares[k], 1.0) << k;
            }
        }
    }
}

// A curve that bends fastest where it begins and ends: the joints' jerk at
// constant speed peaks at the very ends, outside every central stencil of
// the samples. At the ratio found the differenced set-points keep the jerk
// limit there too.
TEST_F(BlendJointBoundTest, ConstantSpeedOnACurveBendingFastestAtItsEndsKeepsTheJerkLimit) {
    Vector6 start;
    solver.fk(kStartJoints, start);
    const Bend b{start, 15.0, 150.0};
    ASSERT_EQ(sample(b), BlendJointBound::kSampled);
    BlendJointBound::PathLaw law;
    law.speed = 250.0;  // mm/s
    law.scaling = BlendLawScaling::TimeScaled;
    const BlendJointBound::JointLimits lim = limits(180.0, 800.0, 4000.0);
    const double r = bound.ratio(law, lim);
    ASSERT_GT(r, 0.0);
    ASSERT_LT(r, 1.0);
    const double V = r * law.speed;
    const Shares w = runLaw(solver, b, [V](double t) { return V * t; }, lim);
    EXPECT_LE(w.vel, 1.0);
    EXPECT_LE(w.acc, 1.0);
    EXPECT_LE(w.jerk, 1.0);
    // The bound is not bought by a speed far below the one that binds.
    EXPECT_GT(std::max({w.vel, w.acc, w.jerk}), 0.9);
}

// The joint-space head's law (speed w, acceleration 10 w, jerk 200 w, all
// proportional to the speed ratio) at the ratio found: a jerk-limited
// speed change from a fifth of the speed to all of it at the law's full
// acceleration and jerk, then constant speed. Every joint keeps its limits.
TEST_F(BlendJointBoundTest, SpeedProportionalLawKeepsEveryJointWithinItsLimits) {
    const Arc a = arc(40.0, 60.0);
    ASSERT_EQ(sample(a), BlendJointBound::kSampled);
    BlendJointBound::PathLaw law;
    law.speed = 500.0;
    law.acc = 10.0 * law.speed;
    law.jerk = 200.0 * law.speed;
    law.scaling = BlendLawScaling::SpeedProportional;
    const BlendJointBound::JointLimits lim = limits(180.0, 800.0, 4000.0);
    const double r = bound.ratio(law, lim);
    ASSERT_GT(r, 0.0);
    ASSERT_LT(r, 1.0);
    // At the ratio found the worst bound is the limit.
    const BlendJointBound::Worst w = bound.worstAt(r, law, lim);
    EXPECT_NEAR(std::max({w.vel, w.acc, w.jerk}), 1.0, 1e-6);

    const double V = r * law.speed, A = r * law.acc, J = r * law.jerk;
    const double v0 = 0.2 * V;
    // Jerk phase, constant acceleration, jerk phase (a standard S-curve).
    const double tj = A / J;
    const double ta = (V - v0) / A - tj;
    ASSERT_GT(ta, 0.0);
    auto s = [=](double t) {
        const double t1 = tj, t2 = tj + ta, t3 = 2 * tj + ta;
        const double s1 = v0 * t1 + J * t1 * t1 * t1 / 6, v1 = v0 + J * t1 * t1 / 2;
        const double s2 = s1 + v1 * ta + A * ta * ta / 2, v2 = v1 + A * ta;
        if (t < t1) return v0 * t + J * t * t * t / 6;
        if (t < t2) {
            const double u = t - t1;
            return s1 + v1 * u + A * u * u / 2;
        }
        if (t < t3) {
            const double u = t - t2;
            return s2 + v2 * u + A * u * u / 2 - J * u * u * u / 6;
        }
        const double s3 = s2 + v2 * tj + A * tj * tj / 2 - J * tj * tj * tj / 6;
        return s3 + V * (t - t3);
    };
    const Shares d = runLaw(solver, a, s, lim);
    EXPECT_LE(d.vel, 1.0 + 1e-3);
    EXPECT_LE(d.acc, 1.0 + 1e-3);
    EXPECT_LE(d.jerk, 1.0 + 1e-3);
}

// Limits no law reaches leave the ratio at 1; a curve the arm cannot reach
// or a curve without length gives no bound (ratio 1, nothing worse than 0).
TEST_F(BlendJointBoundTest, UnboundOrUnsampledCurvesLeaveTheSpeedAlone) {
    BlendJointBound::PathLaw law;
    law.speed = 10.0;
    const Arc a = arc(30.0, 40.0);
    ASSERT_EQ(sample(a), BlendJointBound::kSampled);
    EXPECT_EQ(bound.ratio(law, limits(1e6, 1e6, 1e9)), 1.0);

    Vector6 far[kN];
    for (int i = 0; i < kN; ++i) far[i] = a.at(0.0);
    far[kN / 2][0] += 5000.0;  // 5 m out of reach
    EXPECT_EQ(bound.sample(far, 1.0, kStartJoints), BlendJointBound::kIkFailed);
    EXPECT_FALSE(bound.sampled());
    EXPECT_EQ(bound.ratio(law, limits(1e-3, 1e-3, 1e-3)), 1.0);
    EXPECT_EQ(bound.worstAt(1.0, law, limits(1e-3, 1e-3, 1e-3)).acc, 0.0);

    Vector6 poses[kN];
    for (int i = 0; i < kN; ++i) poses[i] = a.at(0.0);
    EXPECT_EQ(bound.sample(poses, 0.0, kStartJoints), BlendJointBound::kNoStep);
}

}  // namespace
