// The joints' way through a joint-space corner: it joins both ends' states
// exactly, every held joint keeps its limits on it (judged by dense
// sampling of the polynomial, not by the planner's own peak search), and
// its duration is the least one that does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "rtl/blend/JointBlendPath.h"

namespace {

using v::rtl::evalJointBlendQuintic;
using v::rtl::JointBlendEnds;
using v::rtl::JointBlendLimits;
using v::rtl::JointBlendPath;
using v::rtl::JointBlendQuintic;
using v::rtl::kJointBlendLimitedAxes;
using v::rtl::planJointBlendPath;
using v::rtl::quinticWorstShare;

constexpr int kSamples = 200000;

// The largest share of each limit over dense samples; the jerk from the
// polynomial's third derivative written out here.
struct Sampled {
    double vel = 0.0, acc = 0.0, jerk = 0.0;
};
Sampled sample(const JointBlendQuintic& q, double T) {
    Sampled s;
    const double* c = q.c;
    for (int k = 0; k <= kSamples; ++k) {
        const double t = T * k / kSamples;
        double p, v, a;
        evalJointBlendQuintic(q, t, p, v, a);
        const double j = 6 * c[3] + 24 * c[4] * t + 60 * c[5] * t * t;
        s.vel = std::max(s.vel, std::fabs(v));
        s.acc = std::max(s.acc, std::fabs(a));
        s.jerk = std::max(s.jerk, std::fabs(j));
    }
    return s;
}

TEST(JointBlendPathTest, WorstShareIsThePeakOfSpeedAccelerationAndJerk) {
    struct Case {
        const char* name;
        double c[6];
        double T;
    };
    const Case cases[] = {
        {"speed peaks inside", {0, 10, 40, -300, 600, -400}, 0.5},
        {"acceleration peaks inside", {1, -5, 100, 200, -1500, 1800}, 0.6},
        {"jerk peaks at the vertex", {0, 0, 0, 50, -400, 800}, 0.4},
        {"a straight line", {3, 20, 0, 0, 0, 0}, 1.0},
    };
    const double vmax = 60, amax = 300, jmax = 2000;
    for (const Case& c : cases) {
        JointBlendQuintic q;
        std::copy(c.c, c.c + 6, q.c);
        const Sampled s = sample(q, c.T);
        const double expected = std::max({s.vel / vmax, s.acc / amax, s.jerk / jmax});
        EXPECT_NEAR(quinticWorstShare(q, c.T, vmax, amax, jmax), expected, 1e-6 * expected + 1e-12) << c.name;
        // Only the limits given count.
        EXPECT_NEAR(quinticWorstShare(q, c.T, vmax, 0, 0), s.vel / vmax, 1e-6) << c.name;
        EXPECT_NEAR(quinticWorstShare(q, c.T, 0, 0, jmax), s.jerk / jmax, 1e-6) << c.name;
        EXPECT_EQ(quinticWorstShare(q, c.T, 0, 0, 0), 0.0) << c.name;
    }
}

JointBlendLimits jointLimits(double vmax, double amax, double jmax) {
    JointBlendLimits l;
    for (int i = 0; i < kJointBlendLimitedAxes; ++i) {
        l.vel[i] = vmax;
        l.acc[i] = amax;
        l.jerk[i] = jmax;
    }
    return l;
}

// A joint slowing at the end of one move, the same joint speeding up on the
// next; joint 1 (0-based) turning back; an external axis going along.
JointBlendEnds cornerEnds(double gap) {
    JointBlendEnds e;
    e.p0[0] = 0.0, e.v0[0] = 20.0, e.a0[0] = -100.0;
    e.p1[0] = gap, e.v1[0] = 20.0, e.a1[0] = 100.0;
    e.p0[1] = 10.0, e.v0[1] = -15.0, e.a0[1] = 50.0;
    e.p1[1] = 10.0, e.v1[1] = 15.0, e.a1[1] = 50.0;
    e.p0[10] = 100.0, e.v0[10] = 50.0;
    e.p1[10] = 120.0, e.v1[10] = 50.0;
    return e;
}

TEST(JointBlendPathTest, JoinsBothEndsAndTakesTheLeastDurationThatKeepsTheLimits) {
    struct Case {
        const char* name;
        double gap;     // deg joint 0 goes
        double least;   // s
        bool lengthened;
    };
    const Case cases[] = {
        // At 0.4 s the joints' ends fit easily: the least duration stands.
        {"roomy", 8.0, 0.4, false},
        // At 0.1 s joint 1 must turn back within 0.1 s: the jerk of
        // 24 * 15 / 0.01 deg/s^3 and more is far over the limit.
        {"too short", 2.0, 0.1, true},
    };
    const JointBlendLimits limits = jointLimits(180, 800, 4000);
    const double step = 0.004;
    for (const Case& c : cases) {
        const JointBlendEnds e = cornerEnds(c.gap);
        JointBlendPath way;
        ASSERT_TRUE(planJointBlendPath(e, limits, c.least, step, c.least + 2.0, way)) << c.name;
        EXPECT_LE(way.worstShare, 1.0) << c.name;
        if (c.lengthened) {
            EXPECT_GT(way.duration, c.least + step / 2) << c.name;
        } else {
            EXPECT_NEAR(way.duration, c.least, 1e-12) << c.name;
        }
        // A whole number of steps.
        const double steps = (way.duration - c.least) / step;
        EXPECT_NEAR(steps, std::round(steps), 1e-9) << c.name;
        for (int i = 0; i < v::rtl::kJointBlendAxes; ++i) {
            double p, v, a;
            evalJointBlendQuintic(way.axis[i], 0.0, p, v, a);
            EXPECT_NEAR(p, e.p0[i], 1e-9) << c.name << " axis " << i;
            EXPECT_NEAR(v, e.v0[i], 1e-9) << c.name << " axis " << i;
            EXPECT_NEAR(a, e.a0[i], 1e-9) << c.name << " axis " << i;
            evalJointBlendQuintic(way.axis[i], way.duration, p, v, a);
            EXPECT_NEAR(p, e.p1[i], 1e-7) << c.name << " axis " << i;
            EXPECT_NEAR(v, e.v1[i], 1e-7) << c.name << " axis " << i;
            EXPECT_NEAR(a, e.a1[i], 1e-6) << c.name << " axis " << i;
        }
        for (int i = 0; i < kJointBlendLimitedAxes; ++i) {
            const Sampled s = sample(way.axis[i], way.duration);
            EXPECT_LE(s.vel, 180.0 * (1 + 1e-9)) << c.name << " joint " << i;
            EXPECT_LE(s.acc, 800.0 * (1 + 1e-9)) << c.name << " joint " << i;
            EXPECT_LE(s.jerk, 4000.0 * (1 + 1e-9)) << c.name << " joint " << i;
        }
        if (c.lengthened) {
            // One step shorter, some joint breaks a limit.
            JointBlendPath shorter;
            EXPECT_FALSE(planJointBlendPath(e, limits, way.duration - step, step, way.duration - step, shorter))
                << c.name;
        }
    }
}

TEST(JointBlendPathTest, WithoutAFittingDurationTakesTheClosestAndSaysSo) {
    // Joint 0 must go 50 deg within at most 0.2 s from rest to rest: some
    // 470 deg/s at the middle of a quintic, over a 180 deg/s limit.
    JointBlendEnds e;
    e.p1[0] = 50.0;
    JointBlendPath way;
    EXPECT_FALSE(planJointBlendPath(e, jointLimits(180, 800, 4000), 0.1, 0.004, 0.2, way));
    EXPECT_NEAR(way.duration, 0.2, 1e-9);
    EXPECT_GT(way.worstShare, 1.0);
}

}  // namespace
