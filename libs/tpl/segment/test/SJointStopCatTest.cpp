#include "tpl/segment/SJointStopCat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "AllocCounter.h"
#include "SegmentTrace.h"

namespace {

using namespace v::tpl;
using segtrace::kCycle;

// State of one joint when the stop starts (deg based).
struct JointStart {
    double p0, v0, a0;
};

using JointSet = std::array<JointStart, 6>;

// Default ramp limits of a stop category 1: deceleration v^2/10 + 2|a|
// within 100 .. 3000 deg/s^2, jerk 50 times it.
struct RampLimits {
    double dec, jerk;
};

RampLimits limitsOf(const JointStart& j) {
    const double d = j.v0 * j.v0 / 10.0 + 2.0 * std::fabs(j.a0);
    const double dec = std::min(3000.0, std::max(100.0, d));
    return {dec, 50.0 * dec};
}

// Stopping time and distance of a ramp that starts without acceleration:
// symmetric jerk-limited braking, with or without a constant part.
double stopTime(const JointStart& j) {
    const RampLimits l = limitsOf(j);
    const double v = std::fabs(j.v0);
    if (l.jerk * v >= l.dec * l.dec) return v / l.dec + l.dec / l.jerk;
    return 2.0 * std::sqrt(v / l.jerk);
}

void load(SJointStopCat& seg, const JointSet& joints) {
    MotionInputParams motion;
    for (int i = 0; i < 6; ++i) {
        motion.input[i].p0 = joints[i].p0;
        motion.input[i].v0 = joints[i].v0;
        motion.input[i].a0 = joints[i].a0;
    }
    seg.setMotionParams(motion);
    seg.setCycleTime(kCycle, kCycle, 1e-10);
}

struct JointRun {
    // Per joint: positions, velocities, accelerations of every cycle.
    std::array<std::vector<double>, 6> q, v, a;
    std::vector<int> status;
    int cycles = 0;
    void run(SJointStopCat& seg, int maxCycles = 2000) {
        for (cycles = 0; cycles < maxCycles && !seg.isInterpCompleted(); ++cycles) {
            seg.excute();
            seg.updateTrajectoryState();
            status.push_back(seg.interpStateStatus);
            for (int i = 0; i < 6; ++i) {
                q[i].push_back(seg.currentState.q[i]);
                v[i].push_back(seg.currentState.v[i]);
                a[i].push_back(seg.currentState.a[i]);
            }
        }
    }
};

struct StopCase {
    const char* name;
    JointSet joints;
    // Closed-form stopping distances apply (no start acceleration).
    bool closedForm;
};

class SJointStopCatRun : public ::testing::TestWithParam<StopCase> {};

TEST_P(SJointStopCatRun, EveryJointComesToRestWithinItsRampAndTheStopEnds) {
    const StopCase& c = GetParam();
    SJointStopCat seg;
    seg.reset();
    load(seg, c.joints);
    JointRun r;
    r.run(seg);
    ASSERT_TRUE(seg.isInterpCompleted());
    EXPECT_EQ(seg.interpStateStatus, SEG_FINISHED);
    // Running until every ramp is at rest, finished only then.
    for (size_t k = 0; k + 1 < r.status.size(); ++k) ASSERT_EQ(r.status[k], SEG_INTERPOLATING) << k;
    double longest = 0.0;
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const JointStart& j = c.joints[i];
        const RampLimits lim = limitsOf(j);
        // The first cycle outputs the start state.
        EXPECT_EQ(r.q[i][0], j.p0);
        EXPECT_EQ(r.v[i][0], j.v0);
        EXPECT_EQ(r.v[i].back(), 0.0);
        EXPECT_EQ(r.a[i].back(), 0.0);
        // Differences of the output positions: never faster than at the
        // start, braking and jerk within the ramp's limits while it moves
        // (the last step drops a residue below 0.001 deg/s to rest).
        // Up to the joint's first cycle at rest; the others may go on.
        size_t rest = 1;
        while (rest + 1 < r.v[i].size() && r.v[i][rest] != 0.0) ++rest;
        std::vector<double> d1, d2, d3;
        for (size_t k = 1; k <= rest; ++k) d1.push_back((r.q[i][k] - r.q[i][k - 1]) / kCycle);
        for (size_t k = 1; k < d1.size(); ++k) d2.push_back((d1[k] - d1[k - 1]) / kCycle);
        for (size_t k = 1; k < d2.size(); ++k) d3.push_back((d2[k] - d2[k - 1]) / kCycle);
        // A joint still accelerating along its motion speeds up by a0^2 / 2J
        // while the jerk takes the acceleration away.
        const double peak = std::fabs(j.v0) + (j.a0 * j.v0 > 0.0 ? j.a0 * j.a0 / (2.0 * lim.jerk) : 0.0);
        for (double x : d1) ASSERT_LE(std::fabs(x), peak + 1e-9);
        // The ramp's explicit steps (acceleration taken at the end of each
        // step) leave up to a0 * cycle / 2 of a start acceleration along the
        // motion as a backward speed just before the ramp ends.
        const double sense = j.v0 > 0.0 ? 1.0 : -1.0;
        const double back = std::max(0.0, sense * j.a0) * kCycle / 2.0 + 1e-9;
        for (double x : d1) ASSERT_GE(x * sense, -back);
        for (double x : d2) ASSERT_LE(std::fabs(x), std::max(lim.dec, std::fabs(j.a0)) + 0.001 / kCycle / kCycle);
        for (size_t k = 0; k + 2 < d3.size(); ++k) ASSERT_LE(std::fabs(d3[k]), lim.jerk * (1 + 1e-9)) << k;
        // Reported velocities are the position differences.
        for (size_t k = 1; k <= rest; ++k) {
            ASSERT_NEAR(r.v[i][k], d1[k - 1], 1e-9);
        }
        for (size_t k = rest; k < r.q[i].size(); ++k) ASSERT_EQ(r.q[i][k], r.q[i][rest]);
        if (!c.closedForm) continue;
        const double T = j.v0 == 0.0 ? 0.0 : stopTime(j);
        longest = std::max(longest, T);
        // Symmetric braking covers half of v0 T; the explicit steps of the
        // ramp may differ by a couple of cycles' travel.
        EXPECT_NEAR(r.q[i].back(), j.p0 + 0.5 * j.v0 * T, 2.0 * std::fabs(j.v0) * kCycle + 1e-12);
        EXPECT_NEAR((rest - 1) * kCycle, T, 2 * kCycle + 1e-12);
    }
    if (c.closedForm) {
        EXPECT_NEAR(r.cycles * kCycle, longest, 3 * kCycle);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Joints, SJointStopCatRun,
    ::testing::Values(
        // Deceleration 1000 (trapezoid), 100 floor, at rest, 3000 ceiling,
        // floor with a short trapezoid, floor with a triangle.
        StopCase{"LimitsAcrossTheRange",
                 {{{10, 100, 0}, {-20, -30, 0}, {45, 0, 0}, {0, 200, 0}, {90, 5, 0}, {-90, 1, 0}}},
                 true},
        StopCase{"AcceleratingAndBrakingJoints",
                 {{{0, 50, 200}, {0, -80, -300}, {0, 60, -400}, {0, -20, 150}, {0, 0, 0}, {0, 150, 900}}},
                 false}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST(SJointStopCatTest, FirstCallOnlyStartsAndAJointAtRestStays) {
    SJointStopCat seg;
    const JointSet joints{{{12.5, 40, 0}, {-3, 0, 0}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}};
    load(seg, joints);
    seg.reset();
    seg.excute();
    EXPECT_FALSE(seg.needInit);
    EXPECT_EQ(seg.currentState.q[0], 12.5);
    EXPECT_EQ(seg.currentState.v[0], 40.0);
    StopCat1Output out;
    seg.stopLaws[0].getResult(out);
    EXPECT_EQ(out.state, 1);
    EXPECT_EQ(seg.stopInputs[0].cycle, kCycle);
    EXPECT_FALSE(seg.isInterpCompleted());
    seg.excute();
    EXPECT_GT(seg.currentState.q[0], 12.5);
    EXPECT_LT(seg.currentState.v[0], 40.0);
    for (int n = 0; n < 100; ++n) {
        seg.excute();
        ASSERT_EQ(seg.currentState.q[1], -3.0);
        ASSERT_EQ(seg.currentState.v[1], 0.0);
    }
    // Re-armed: the next call starts again from the inputs.
    seg.reset();
    EXPECT_TRUE(seg.needInit);
    EXPECT_EQ(seg.interpStateStatus, SEG_IDLE);
    seg.excute();
    EXPECT_EQ(seg.currentState.q[0], 12.5);
}

TEST(SJointStopCatTest, CommonInterfaceLeavesTheStopAlone) {
    SJointStopCat seg;
    EXPECT_EQ(seg.axisCount, 6u);
    EXPECT_EQ(seg.getTrajDof(), 15u);
    EXPECT_EQ(seg.motionInput.axis_count, 15);
    EXPECT_EQ(seg.getCurrTrajType(), PATH_NONE);
    for (const StopCat1Input& in : seg.stopInputs) {
        EXPECT_EQ(in.cycle, 0.004);
        EXPECT_EQ(in.deceleration, 0.0);
    }
    load(seg, {{{0, 100, 0}, {}, {}, {}, {}, {}}});
    // Started through the law preparation: the first excute still only
    // starts (again) and outputs the start.
    seg.calcMotionLawParam();
    EXPECT_TRUE(seg.needInit);
    seg.excute();
    seg.excute();
    const StateNew before = seg.currentState;
    EXPECT_EQ(seg.stopCurTrajMotionPlanner(), 0);
    seg.resumeCurRemainTrajMotionPlanner();
    seg.executeMotionPlan();
    seg.runInterp();
    EXPECT_EQ(seg.calEachCycleInterpingValues(), 0);
    EXPECT_EQ(seg.calCurvePosCoeffs(), 0);
    seg.setInterpingParams(1.0);
    EXPECT_EQ(seg.currentState.q[0], before.q[0]);
    EXPECT_EQ(seg.getMotioPlanningTime(), 0.0);
    EXPECT_EQ(seg.getCurLeadAxisPassedTime(), 0.0);
    EXPECT_EQ(seg.getCurLeadAxisRemainTime(), 0.0);
    InterpOutputParams work;
    work.output[0].position = 5.0;
    EXPECT_EQ(seg.calLookAheadEachCycleInterpingValues(0, 0, &work, &seg.lookAhead, 0), 0);
    EXPECT_EQ(work.output[0].position, 0.0);
}

TEST(SJointStopCatTest, ZeroCycleStillStops) {
    SJointStopCat seg;
    load(seg, {{{0, 100, 0}, {0, -50, 0}, {}, {}, {}, {}}});
    seg.lawCycleTime = 0.0;
    JointRun r;
    r.run(seg);
    EXPECT_TRUE(seg.isInterpCompleted());
    EXPECT_EQ(seg.interpStateStatus, SEG_FINISHED);
    EXPECT_LT(r.cycles, 100);
}

TEST(SJointStopCatTest, CyclesAllocateNothing) {
    SJointStopCat seg;
    load(seg, {{{0, 100, 0}, {0, -50, 30}, {0, 200, 0}, {}, {}, {0, 1, 0}}});
    const size_t before = brix::test::threadAllocations();
    for (int k = 0; k < 3; ++k) {
        seg.reset();
        for (int n = 0; n < 200 && !seg.isInterpCompleted(); ++n) {
            seg.excute();
            seg.updateTrajectoryState();
        }
    }
    EXPECT_EQ(brix::test::threadAllocations(), before);
    EXPECT_TRUE(seg.isInterpCompleted());
}

}  // namespace
