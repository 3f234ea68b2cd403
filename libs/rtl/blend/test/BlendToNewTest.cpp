#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "AllocCounter.h"
#include "JointTestSegment.h"
#include "kdl/RobotSolver.h"
#include "rtl/blend/BlendToNew.h"
#include "rtl/blend/JJBlend.h"
#include "tpl/path/BSplineNew.h"
#include "tpl/segment/BSplineToNew.h"
#include "tpl/segment/JointTo6New_2.h"
#include "tpl/segment/test/LineTestSegment.h"
#include "tpl/segment/test/SegmentTrace.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::tpl;
using blendtest::JointTestSegment;
using segtest::AxisLimits;
using segtest::LineTestSegment;

using segtest::along;
using segtest::kDir;
using segtest::kRpy;
using segtest::kStart;
using segtest::linePath;
using segtrace::kCycle;
using segtrace::step;

std::unique_ptr<LineTestSegment> lineSegment(const PathInputParams& path) {
    auto seg = std::make_unique<LineTestSegment>();
    seg->setPathInputParams(path);
    seg->setCycleTime(kCycle, kCycle, 1e-10);
    return seg;
}

void command(TrajectoryBaseNew& seg, int cmd) {
    CmdInputParams c;
    c.cmd = cmd;
    seg.setCmdInputParams(c);
}


// Rest-to-rest double-S over L that reaches the speed limit V (V J >= A^2),
// written out: position and velocity at time t.
struct Sample {
    double s, v;
};
Sample doubleS(double t, double L, double V, double A, double J) {
    const double Tj = A / J, Ta = V / A + Tj, Tv = L / V - Ta, T = 2.0 * Ta + Tv;
    const auto rise = [&](double u) -> Sample {
        if (u <= 0.0) return {0.0, 0.0};
        if (u < Tj) return {J * u * u * u / 6.0, J * u * u / 2.0};
        if (u < Ta - Tj) return {A / 6.0 * (3.0 * u * u - 3.0 * Tj * u + Tj * Tj), A * (u - Tj / 2.0)};
        if (u < Ta) {
            const double r = Ta - u;
            return {V * Ta / 2.0 - V * r + J * r * r * r / 6.0, V - J * r * r / 2.0};
        }
        return {V * Ta / 2.0 + V * (u - Ta), V};
    };
    if (t >= T) return {L, 0.0};
    if (t <= T - Ta) return rise(t);
    const Sample m = rise(T - t);
    return {L - m.s, m.v};
}

// ---- the blend object on its own ----

struct BlendFixture {
    v::kdl::RobotSolver solver{kCycle};
    std::unique_ptr<BlendToNew> blend = std::make_unique<BlendToNew>(&solver);
};

TEST(BlendToNewAloneTest, ConstructedAndResetObjectsAnswerNeutrally) {
    BlendFixture f;
    BlendToNew& b = *f.blend;
    EXPECT_TRUE(b.leadAxisDefined);
    EXPECT_FALSE(b.needInit);
    EXPECT_EQ(b.axisCount, 4u);
    EXPECT_EQ(b.getTrajDof(), 13u);
    EXPECT_EQ(b.motionInput.axis_count, 13);
    EXPECT_EQ(b.lawCycleTime, kCycle);
    EXPECT_NE(b.eAxisTransSolver, nullptr);
    EXPECT_EQ(b.blendStartLength, 0.0);
    EXPECT_EQ(b.blendStartTime, 0.0);

    // Wire, mark and reset: back to the neutral answers.
    auto seg = lineSegment(*linePath(100.0));
    b.setTrajectoryBaseNew(seg.get());
    b.tailCut = 5.0;
    b.passed70 = true;
    b.passed85 = true;
    b.setBlendCancel(true);
    b.reset();
    EXPECT_EQ(b.getTrajectoryBaseNew(), nullptr);
    EXPECT_FALSE(b.getBlendCancel());
    EXPECT_FALSE(b.passed70);
    EXPECT_FALSE(b.passed85);
    // The corner values stay until the next wiring.
    EXPECT_EQ(b.tailCut, 5.0);

    for (BlendToNew* o : {&b}) {
        EXPECT_EQ(o->getCurLeadAxisMotionPlanType(), AUTO_OR_NONE);
        EXPECT_EQ(o->getCurrTrajType(), 0);
        EXPECT_EQ(o->getMotioPlanningTime(), 0.0);
        EXPECT_EQ(o->getCurLeadAxisRemainTime(), 0.0);
        EXPECT_EQ(o->getCurTrajPassedTime(), 0.0);
        double length = 9.0;
        EXPECT_EQ(o->getCurLeadAxisPathLength(&length), 0);
        EXPECT_EQ(length, 0.0);
        length = 9.0;
        EXPECT_EQ(o->getCurTrajPathLengthBaseOnIndex(0, &length), 0);
        EXPECT_EQ(length, 0.0);
        EXPECT_TRUE(o->getCurStateTrans() == v::mbl::Matrix4::Identity());
        EXPECT_EQ(o->getAxisSyncCoef(), o->axisSyncCoef);
        EXPECT_FALSE(o->isInterpCompleted());
        EXPECT_EQ(o->getNextTrajMaxMotionVel(), 0.0);
        SingleMotionInput lead;
        lead.vmax = 3.0;
        lead.cycle = 1.0;
        o->getLeadAxisMotionIn(&lead);
        EXPECT_EQ(lead.vmax, 0.0);
        EXPECT_EQ(lead.cycle, kCycle);
        MotionInputParams motion;
        motion.input[4].p1 = 7.0;
        o->getMotionIn(&motion);
        EXPECT_EQ(motion.input[4].p1, 0.0);
        // Nothing to run, nothing to cut.
        o->excute();
        o->updateTrajectoryState();
        EXPECT_EQ(o->getInterpStateStatus(), SEG_IDLE);
        EXPECT_EQ(o->updateTrajectoryLength(), 0);
        EXPECT_FALSE(o->checkPassQuarterLength());
    }
}

TEST(BlendToNewAloneTest, StoresItsInputsAndPassesThemOn) {
    BlendFixture f;
    BlendToNew& b = *f.blend;
    auto seg = lineSegment(*linePath(100.0));
    b.setTrajectoryBaseNew(seg.get());
    EXPECT_EQ(b.axisCount, LineTestSegment::kAxes);

    // The wrapped segment sees exactly the command stored here.
    command(b, CMD_PAUSE);
    EXPECT_EQ(b.cmd, CMD_PAUSE);
    EXPECT_EQ(seg->cmd, CMD_PAUSE);

    MotionInputParams motion;
    motion.axis_count = 3;
    motion.input[0].vmax = 12.0;
    b.setMotionParams(motion);
    EXPECT_EQ(b.motionInput.axis_count, 13);
    EXPECT_EQ(b.motionInput.input[0].vmax, 12.0);
    EXPECT_EQ(seg->motionInput.input[0].vmax, 12.0);

    // The path type stays the wrapped segment's answer.
    const auto arc = linePath(50.0);
    arc->pathType = PATH_ARC;
    b.setPathInputParams(*arc);
    EXPECT_EQ(b.pathInput.pathType, PATH_ARC);
    EXPECT_EQ(b.trajType, PATH_NONE);
    EXPECT_EQ(seg->pathInput.pathType, PATH_ARC);

    b.setLeadAxisDefined(false, 3, 0.5);
    EXPECT_FALSE(b.leadAxisDefined);
    EXPECT_EQ(b.leadAxis, 3u);
    EXPECT_EQ(seg->leadAxisPosCoeff, 0.5);

    VeloScaleInputParams scale;
    scale.targetScale = 0.25;
    b.setVeloScaleInputParams(scale);
    EXPECT_EQ(b.veloScaleInput.targetScale, 0.25);
    EXPECT_EQ(seg->veloScaleInput.targetScale, 0.25);
    b.setPostureOpt(true);
    EXPECT_TRUE(b.postureOpt);
    EXPECT_TRUE(seg->postureOpt);
}

struct CycleTimeCase {
    const char* name;
    double law, output, expectedLaw, expectedOutput;
};

class BlendToNewCycleTimeTest : public ::testing::TestWithParam<CycleTimeCase> {};

TEST_P(BlendToNewCycleTimeTest, FloorsAndPassesOn) {
    const CycleTimeCase& c = GetParam();
    BlendFixture f;
    auto seg = lineSegment(*linePath(100.0));
    f.blend->setTrajectoryBaseNew(seg.get());
    f.blend->setCycleTime(c.law, c.output, 1e-10);
    // Through the segment interface too, as the planner drives its current segment.
    TrajectoryBaseNew& asSegment = *f.blend;
    asSegment.setCycleTime(c.law, c.output, 1e-10);
    for (TrajectoryBaseNew* s : {static_cast<TrajectoryBaseNew*>(f.blend.get()), static_cast<TrajectoryBaseNew*>(seg.get())}) {
        EXPECT_EQ(s->lawCycleTime, c.expectedLaw);
        EXPECT_EQ(s->outputCycleTime, c.expectedOutput);
    }
}

INSTANTIATE_TEST_SUITE_P(Values, BlendToNewCycleTimeTest,
                         ::testing::Values(CycleTimeCase{"PlannerCycle", 0.004, 0.004, 0.004, 0.004},
                                           CycleTimeCase{"Zero", 0.0, 0.0, 1e-10, 1e-10},
                                           CycleTimeCase{"SlowedLawStep", 0.001, 0.004, 0.001, 0.004}),
                         [](const ::testing::TestParamInfo<CycleTimeCase>& i) { return std::string(i.param.name); });

TEST(BlendToNewAloneTest, KeepsOnlyCornerSegmentsOfTheRightKind) {
    BlendFixture f;
    BlendToNew& b = *f.blend;
    auto line = lineSegment(*linePath(100.0));
    b.setNextTraj(line.get());
    EXPECT_EQ(b.nextTraj, nullptr);
    b.setNextTraj(nullptr);
    EXPECT_EQ(b.nextTraj, nullptr);

    // A segment of the Bezier kind runs path type 3.
    auto bezier = lineSegment(*linePath(100.0));
    bezier->trajType = PATH_BEZIER;
    b.setNextTraj(bezier.get());
    EXPECT_EQ(b.nextTraj, bezier.get());
    b.setBlendCancel(true);
    EXPECT_EQ(b.nextTraj, nullptr);
    EXPECT_TRUE(b.getBlendCancel());

    auto jj = std::make_unique<v::rtl::JJBlend>(kCycle);
    b.setJJBlend(jj.get(), line.get());
    EXPECT_EQ(b.jjBlend, jj.get());
    EXPECT_EQ(b.nextJointTraj, nullptr);
    auto jointNext = std::make_unique<JointTo6New_2>();
    b.setJJBlend(jj.get(), jointNext.get());
    EXPECT_EQ(b.nextJointTraj, jointNext.get());
    auto joint = std::make_unique<JointTestSegment>();
    b.setJJBlend(jj.get(), joint.get());
    EXPECT_EQ(b.nextJointTraj, nullptr);

    const auto path = linePath(70.0);
    MotionInputParams motion;
    motion.input[2].amax = 5.0;
    const v::mbl::Vector6 tool{0, 0, 100, 0, 0, 0}, user{1, 2, 3, 0, 0, 0}, base{0, 0, 0, 0, 0, 90};
    b.setNextTrajInfo(*path, motion, tool, user, base);
    EXPECT_EQ(b.nextPathInput.points[0][1], path->points[0][1]);
    EXPECT_EQ(b.nextMotionInput.input[2].amax, 5.0);
    EXPECT_EQ(b.nextCoordInfo[0][2], 100.0);
    EXPECT_EQ(b.nextCoordInfo[1][1], 2.0);
    const v::mbl::Vector6 eaxisBase{0, 0, 0, 0, 0, 45};
    b.setEaxisParam(nullptr, eaxisBase, false);
    EXPECT_FALSE(b.eaxisInterp);
    EXPECT_EQ(b.nextCoordInfo[2][5], 45.0);
    EXPECT_EQ(b.eAxisTransSolver->cycleTime, kCycle);
}

TEST(BlendToNewAloneTest, NextSpeedBoundIsTheBezierSegmentsUnscaledSpeed) {
    BlendFixture f;
    BlendToNew& b = *f.blend;
    auto bezier = lineSegment(*linePath(100.0));
    // Planned, so that its motion input holds its speed limit.
    bezier->limits.vmax = 120.0;
    for (int n = 0; n < 3; ++n) step(*bezier, CMD_RUN);
    bezier->trajType = PATH_BEZIER;
    b.setNextTraj(bezier.get());
    // Not yet prepared by the look-ahead.
    EXPECT_EQ(b.getNextTrajMaxMotionVel(), 0.0);
    b.nextSegmentPrepared = true;
    VeloScaleInputParams scale;
    scale.targetScale = 0.5;
    b.setVeloScaleInputParams(scale);
    EXPECT_NEAR(b.getNextTrajMaxMotionVel(), 240.0, 1e-12);
    scale.targetScale = 0.0;
    b.setVeloScaleInputParams(scale);
    EXPECT_NEAR(b.getNextTrajMaxMotionVel(), 120.0, 1e-12);
    b.setBlendCancel(true);
    EXPECT_EQ(b.getNextTrajMaxMotionVel(), 0.0);
}

// ---- the length cut ----

struct CutCase {
    const char* name;
    bool joint;
    int blendType;
    double length;  // signed lead-axis length of the wrapped segment
    double tailCut, curve;
    double blendStart, wrappedLength;
    // After cancelling.
    double cancelledLength;
    bool cancelRestarts;
};

class BlendToNewCutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(BlendToNewCutTest, CutsAtTheBlendStartAndRestoresOnCancel) {
    const CutCase& c = GetParam();
    BlendFixture f;
    BlendToNew& b = *f.blend;
    std::unique_ptr<TrajectoryBaseNew> seg;
    unsigned lead = 0;
    auto path = linePath(std::fabs(c.length));
    if (c.joint) {
        seg = std::make_unique<JointTestSegment>();
        path->pathType = PATH_JOINT2;
        lead = 2;
    } else {
        seg = std::make_unique<LineTestSegment>();
    }
    seg->leadAxis = lead;
    seg->axisLength[lead] = c.length;
    seg->axisLength[lead == 0 ? 1 : 0] = 3.0;
    seg->axisPassedLength[lead] = c.length / 4.0;
    b.setPathInputParams(*path);
    BlendInputParams corner;
    corner.blendType = c.blendType;
    b.setBlendInputParams(corner);
    b.setTrajectoryBaseNew(seg.get());
    b.tailCut = c.tailCut;
    b.blendCurveLength = c.curve;
    EXPECT_EQ(b.updateTrajectoryLength(), 0);
    EXPECT_NEAR(b.blendStartLength, c.blendStart, 1e-12);
    EXPECT_NEAR(seg->axisLength[lead], c.wrappedLength, 1e-12);
    EXPECT_EQ(b.leadAxis, lead);
    EXPECT_EQ(b.axisPassedLength[lead], c.length / 4.0);
    // Only the lead axis is cut.
    EXPECT_EQ(seg->axisLength[lead == 0 ? 1 : 0], 3.0);

    b.setBlendCancel(true);
    b.interpStateStatus = SEG_PAUSED;
    b.updateTrajectoryLength();
    EXPECT_EQ(b.blendCurveLength, 0.0);
    EXPECT_NEAR(seg->axisLength[lead], c.cancelledLength, 1e-12);
    EXPECT_EQ(b.getInterpStateStatus(), c.cancelRestarts ? SEG_INTERPOLATING : SEG_PAUSED);
}

INSTANTIATE_TEST_SUITE_P(
    Moves, BlendToNewCutTest,
    ::testing::Values(CutCase{"LineEndsAtTheBlendStartPlusTheCurve", false, 1, 200.0, 20.0, 30.0, 180.0, 210.0, 200.0,
                              true},
                      CutCase{"JointIntoBezierCornerEndsAtTheBlendStart", true, 10, -90.0, 10.0, 0.0, 80.0, -80.0, -90.0,
                              true},
                      CutCase{"JointSpaceCornerKeepsTheWholeJointMove", true, 12, -90.0, 10.0, 0.0, 80.0, -90.0, -90.0,
                              false}),
    [](const ::testing::TestParamInfo<CutCase>& i) { return std::string(i.param.name); });

// A spline corner is cut in whole way-point spans at the spline's end: the
// blend start is the way-point the head side left the spline at. On a
// straight spline through way-points at 0, 10, 25, 45, 70 and 100 mm the
// last span is 30 mm long and the last two are 55 mm.
TEST(BlendToNewCutTest, SplineIsCutByWholeSpansAndRestoredOnCancel) {
    const double at[] = {0.0, 10.0, 25.0, 45.0, 70.0, 100.0};
    auto path = linePath(100.0);
    path->pathType = PATH_BSPLINE;
    path->pointCount = 6;
    for (int k = 0; k < 6; ++k) {
        for (int c = 0; c < 3; ++c) {
            path->points[c][k] = kStart[c] + at[k] * kDir[c];
            path->points[3 + c][k] = kRpy[c];
        }
    }
    struct Case {
        const char* name;
        double tailCut;  // spans plus the planner's small excess
        double cut;      // mm
    } cases[] = {{"last span", 1.001, 30.0}, {"last two spans", 2.001, 55.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BSplineNew curve;
        curve.setPathInputParams(*path);
        ASSERT_EQ(curve.calParams(), 0);
        BSplineToNew seg;
        seg.setPathInputParams(*path);
        seg.setTrajPath(&curve);
        MotionInputParams motion;
        for (int i = 0; i < kMaxAxes; ++i) {
            motion.input[i].vmax = 100.0;
            motion.input[i].amax = 1000.0;
            motion.input[i].jmax = 10000.0;
        }
        seg.setMotionParams(motion);
        MaxCartMotion cart;
        cart.maxLinVel = 5000.0;
        seg.setMaxMotionParams(MaxJointMotion(), cart, MaxEAxisMotion());
        seg.setCycleTime(kCycle, kCycle, 1e-10);
        step(seg, CMD_RUN);
        step(seg, CMD_RUN);
        const double whole = seg.getSplineLength();
        EXPECT_NEAR(whole, 100.0, 1e-3);

        BlendFixture f;
        BlendToNew& b = *f.blend;
        b.setPathInputParams(*path);
        b.setTrajectoryBaseNew(&seg);
        b.tailCut = c.tailCut;
        EXPECT_EQ(b.updateTrajectoryLength(), 0);
        EXPECT_NEAR(seg.getSplineLength(), whole - c.cut, 1e-3);
        b.setBlendCancel(true);
        b.updateTrajectoryLength();
        EXPECT_NEAR(seg.getSplineLength(), whole, 1e-9);
    }
}

TEST(BlendToNewCutTest, LengthQueriesLeaveTheBlendCurveOut) {
    BlendFixture f;
    BlendToNew& b = *f.blend;
    auto seg = lineSegment(*linePath(200.0));
    seg->axisLength[0] = 210.0;
    seg->axisPassedLength[0] = 50.0;
    b.setTrajectoryBaseNew(seg.get());
    b.blendCurveLength = 30.0;
    double v = 0.0;
    EXPECT_EQ(b.getCurTrajPathLengthBaseOnIndex(0, &v), 0);
    EXPECT_NEAR(v, 180.0, 1e-12);
    EXPECT_EQ(b.getCurRemainLengthBasedOnIndex(0, &v), 0);
    EXPECT_NEAR(v, 130.0, 1e-12);
    b.getCurPassedLengthBaseOnIndex(0, &v);
    EXPECT_NEAR(v, 50.0, 1e-12);
}

// ---- pass marks and the blend-start test ----

struct MarkCase {
    const char* name;
    double passed;
    bool first70, first85;
};

class BlendToNewMarkTest : public ::testing::TestWithParam<MarkCase> {};

TEST_P(BlendToNewMarkTest, AnswersOnceWhenStrictlyPassed) {
    const MarkCase& c = GetParam();
    BlendFixture f;
    BlendToNew& b = *f.blend;
    b.blendStartLength = 100.0;
    b.axisPassedLength[0] = -c.passed;
    EXPECT_EQ(b.checkPassQuarterLength(), c.first70);
    EXPECT_EQ(b.checkPassHalfLength(), c.first85);
    // Latched: the next call never answers true again.
    b.axisPassedLength[0] = 99.0;
    EXPECT_EQ(b.checkPassQuarterLength(), !c.first70);
    EXPECT_EQ(b.checkPassHalfLength(), !c.first85);
    EXPECT_FALSE(b.checkPassQuarterLength());
    EXPECT_FALSE(b.checkPassHalfLength());
}

INSTANTIATE_TEST_SUITE_P(Marks, BlendToNewMarkTest,
                         ::testing::Values(MarkCase{"AtSeventyPercent", 70.0, false, false},
                                           MarkCase{"JustPastSeventy", 70.001, true, false},
                                           MarkCase{"AtEightyFive", 85.0, true, false},
                                           MarkCase{"PastBothInOneCycle", 86.0, true, true}),
                         [](const ::testing::TestParamInfo<MarkCase>& i) { return std::string(i.param.name); });

struct ReachCase {
    const char* name;
    double passed, velocity;
    int cmd;
    int expected;
};

class BlendToNewReachTest : public ::testing::TestWithParam<ReachCase> {};

TEST_P(BlendToNewReachTest, EndsTheRunWithinOneCycleOfTheBlendStart) {
    const ReachCase& c = GetParam();
    BlendFixture f;
    BlendToNew& b = *f.blend;
    auto seg = lineSegment(*linePath(200.0));
    b.setPathInputParams(*linePath(200.0));
    seg->interpStateStatus = SEG_INTERPOLATING;
    seg->axisLength[0] = 200.0;
    seg->axisPassedLength[0] = c.passed;
    seg->lawInterpOutput.output[0].velocity = c.velocity;
    b.setTrajectoryBaseNew(seg.get());
    b.blendStartLength = 100.0;
    b.axisPassedLength[0] = c.passed;
    command(b, c.cmd);
    b.updateTrajectoryState();
    EXPECT_EQ(b.getInterpStateStatus(), c.expected);
    EXPECT_EQ(seg->pointIndex, c.expected == SEG_INTERPOLATING ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlendToNewReachTest,
    ::testing::Values(ReachCase{"WithinOneCycle", 99.7, 100.0, CMD_RUN, SEG_FINISHED},
                      ReachCase{"WithinOneCycleWhilePausing", 99.7, 100.0, CMD_PAUSE, SEG_PAUSED},
                      ReachCase{"WithinOneCycleUnderProtectivePause", 99.7, 100.0, CMD_PROTECTIVE_PAUSE, SEG_PAUSED},
                      ReachCase{"OneCycleShort", 99.5, 100.0, CMD_RUN, SEG_INTERPOLATING},
                      ReachCase{"AlreadyPassedAtRest", 100.5, 0.0, CMD_RUN, SEG_FINISHED}),
    [](const ::testing::TestParamInfo<ReachCase>& i) { return std::string(i.param.name); });

TEST(BlendToNewReachTest, CancelledCornerRunsToTheSegmentsOwnEnd) {
    BlendFixture f;
    BlendToNew& b = *f.blend;
    auto seg = lineSegment(*linePath(200.0));
    b.setPathInputParams(*linePath(200.0));
    seg->axisLength[0] = 200.0;
    seg->axisPassedLength[0] = 150.0;
    b.setTrajectoryBaseNew(seg.get());
    b.blendStartLength = 100.0;
    b.axisPassedLength[0] = 150.0;
    EXPECT_TRUE(b.isInterpCompleted());
    b.setBlendCancel(true);
    EXPECT_FALSE(b.isInterpCompleted());
    // The look-ahead form compares with the restored length then.
    InterpOutputParams io;
    io.output[0].position = 199.0;
    io.output[0].velocity = 500.0;
    b.axisLength[0] = 200.0;
    b.checkInterpOutIsDone(io, nullptr, 0, 0);
    EXPECT_FALSE(io.output[0].completed);
    io.output[0].position = 200.5;
    b.checkInterpOutIsDone(io, nullptr, 0, 0);
    EXPECT_TRUE(io.output[0].completed);
}

TEST(BlendToNewReachTest, LookAheadFormMarksTheCycleThatReachesTheBlendStart) {
    BlendFixture f;
    BlendToNew& b = *f.blend;
    auto seg = lineSegment(*linePath(200.0));
    b.setPathInputParams(*linePath(200.0));
    b.setTrajectoryBaseNew(seg.get());
    b.blendStartLength = 100.0;
    InterpOutputParams io;
    io.output[0].position = 99.5;
    io.output[0].velocity = 100.0;
    b.checkInterpOutIsDone(io, nullptr, 0, 0);
    EXPECT_FALSE(io.output[0].completed);
    io.output[0].position = 99.7;
    b.checkInterpOutIsDone(io, nullptr, 0, 0);
    EXPECT_TRUE(io.output[0].completed);
}

// ---- a wrapped line run through to its blend start ----

// A 200 mm line; the corner cuts 20 mm and adds a 30 mm curve.
struct LineCorner {
    static constexpr double kLength = 200.0;
    static constexpr double kTailCut = 20.0;
    static constexpr double kCurve = 30.0;
    static constexpr double kBlendStart = kLength - kTailCut;
    BlendFixture f;
    std::unique_ptr<PathInputParams> path = linePath(kLength);
    std::unique_ptr<LineTestSegment> seg = lineSegment(*path);
    // The same move without the corner.
    std::unique_ptr<LineTestSegment> twin = lineSegment(*path);
    AxisLimits lim;

    // As the planner wires a running move into a corner.
    void wire() {
        BlendToNew& b = *f.blend;
        b.reset();
        b.setDefaultMotionParams(DefaultJointMotion());
        b.setMaxMotionParams(MaxJointMotion(), MaxCartMotion(), MaxEAxisMotion());
        b.setCycleTime(kCycle, kCycle, 1e-10);
        b.setPathInputParams(*path);
        BlendInputParams corner;
        corner.blendType = 1;
        b.setBlendInputParams(corner);
        b.setTrajectoryBaseNew(seg.get());
        const v::mbl::Vector6 frame;
        b.setTrajCoordInfo(frame, frame, frame);
        b.tailCut = kTailCut;
        b.blendCurveLength = kCurve;
        b.updateTrajectoryLength();
        b.setPostureOpt(false);
        b.setBlendTailInfo(BlendOutputNew());
    }
};

TEST(BlendToNewRunTest, ForwardsTheMoveUntouchedAndHandsOverAtTheBlendStart) {
    LineCorner k;
    BlendToNew& b = *k.f.blend;
    const double V = k.lim.vmax, A = k.lim.amax, J = k.lim.jmax, L = LineCorner::kLength;
    const double s0 = LineCorner::kBlendStart;
    // Cycle n (from 1) of a segment: the first takes the start, the n-th
    // interpolates the law at (n - 1) cycles.
    const auto law = [&](int n) { return doubleS((n - 1) * kCycle, L, V, A, J); };
    // Independently: the cycles that pass 70 % and 85 % of the way to the
    // blend start, and the one that comes within a cycle of it.
    int expect70 = 0, expect85 = 0, expectEnd = 0;
    for (int n = 2; n < 1000 && expectEnd == 0; ++n) {
        const Sample x = law(n);
        if (expect70 == 0 && x.s > 0.7 * s0) expect70 = n;
        if (expect85 == 0 && x.s > 0.85 * s0) expect85 = n;
        if (kCycle * x.v > std::fabs(x.s - s0) || x.s > s0) expectEnd = n;
        // No crossing sits on a rounding edge.
        ASSERT_GT(std::fabs(x.s - 0.7 * s0), 1e-6);
        ASSERT_GT(std::fabs(x.s - 0.85 * s0), 1e-6);
        ASSERT_GT(std::fabs(kCycle * x.v - std::fabs(x.s - s0)), 1e-6);
    }
    ASSERT_GT(expectEnd, expect85);

    for (int n = 1; n <= 2; ++n) {
        step(*k.seg, CMD_RUN);
        step(*k.twin, CMD_RUN);
    }
    k.wire();
    EXPECT_EQ(b.blendStartLength, s0);
    EXPECT_EQ(k.seg->axisLength[0], s0 + LineCorner::kCurve);

    int got70 = 0, got85 = 0, gotEnd = 0;
    for (int n = 3; n < 1000 && gotEnd == 0; ++n) {
        step(b, CMD_RUN);
        step(*k.twin, CMD_RUN);
        // The wrapped move runs exactly as it would alone, and the blend
        // object shows its state.
        EXPECT_NEAR(along(b.currentState), law(n).s, 1e-9) << "cycle " << n;
        EXPECT_EQ(along(b.currentState), along(k.twin->currentState)) << "cycle " << n;
        EXPECT_EQ(b.axisPassedLength[0], k.seg->axisPassedLength[0]);
        if (b.checkPassQuarterLength()) got70 = n;
        if (b.checkPassHalfLength()) got85 = n;
        const int st = b.getInterpStateStatus();
        if (st == SEG_FINISHED) {
            gotEnd = n;
        } else {
            EXPECT_EQ(st, SEG_INTERPOLATING) << "cycle " << n;
        }
    }
    EXPECT_EQ(got70, expect70);
    EXPECT_EQ(got85, expect85);
    EXPECT_EQ(gotEnd, expectEnd);
    EXPECT_LT(std::fabs(along(b.currentState) - s0), kCycle * law(expectEnd).v + 1e-9);
    // The way-point index of a line marks its end point.
    EXPECT_EQ(k.seg->getTrajectoryInterpPointIndex(), 1);
}

TEST(BlendToNewRunTest, MeasuresTheTimeToTheBlendStartWhenTheLawIsReplanned) {
    LineCorner k;
    BlendToNew& b = *k.f.blend;
    // Wired while cruising.
    for (int n = 0; n < 100; ++n) step(*k.seg, CMD_RUN);
    k.wire();
    // Every replan cycle measures again, from the new law.
    double lastRemain = 0.0, lastStartTime = 0.0;
    for (int n = 0; n < 3; ++n) {
        step(b, CMD_REPLAN);
        const double remain = b.getCurLeadAxisRemainTime();
        EXPECT_GT(remain, 0.0);
        EXPECT_NEAR(remain, b.blendStartTime - kCycle, 1e-12);
        if (n > 0) {
            EXPECT_NEAR(remain, lastRemain - kCycle, 1e-6) << n;
            EXPECT_NE(b.blendStartTime, lastStartTime);
        }
        lastRemain = remain;
        lastStartTime = b.blendStartTime;
    }
    // Running on: no new measurement, the time counts down to the hand-over.
    int cycles = 0;
    while (b.getInterpStateStatus() != SEG_FINISHED && cycles < 1000) {
        step(b, CMD_RUN);
        ++cycles;
        EXPECT_EQ(b.blendStartTime, lastStartTime);
    }
    ASSERT_EQ(b.getInterpStateStatus(), SEG_FINISHED);
    // Handed over in the cycle that comes within one cycle of the blend start.
    EXPECT_NEAR(cycles * kCycle, lastRemain, kCycle + 1e-9);
}

TEST(BlendToNewRunTest, PausesAndResumesThroughTheWrapper) {
    LineCorner k;
    BlendToNew& b = *k.f.blend;
    for (int n = 0; n < 60; ++n) step(*k.seg, CMD_RUN);
    k.wire();
    step(b, CMD_REPLAN);
    for (int n = 0; n < 20; ++n) step(b, CMD_RUN);
    int n = 0;
    while (b.getInterpStateStatus() != SEG_PAUSED && n < 1000) {
        step(b, CMD_PAUSE);
        ++n;
        EXPECT_EQ(k.seg->cmd, CMD_PAUSE);
    }
    ASSERT_EQ(b.getInterpStateStatus(), SEG_PAUSED);
    EXPECT_EQ(k.seg->getInterpStateStatus(), SEG_PAUSED);
    const double stoppedAt = along(b.currentState);
    EXPECT_LT(stoppedAt, LineCorner::kBlendStart);
    for (int m = 0; m < 10; ++m) {
        step(b, CMD_PAUSE);
        EXPECT_EQ(along(b.currentState), stoppedAt);
        EXPECT_EQ(b.getInterpStateStatus(), SEG_PAUSED);
    }
    // Resumed: on to the blend start, never backwards. The wrapped segment
    // plans its new law in the second resume cycle; from then on the time
    // to the blend start is known.
    double prev = stoppedAt;
    double remain = 0.0;
    n = 0;
    while (b.getInterpStateStatus() != SEG_FINISHED && n < 2000) {
        step(b, CMD_RESUME);
        ++n;
        const double x = along(b.currentState);
        EXPECT_GE(x, prev - 1e-9);
        prev = x;
        if (n == 1) {
            EXPECT_EQ(x, stoppedAt);
        }
        if (n == 2) remain = b.getCurLeadAxisRemainTime();
    }
    ASSERT_EQ(b.getInterpStateStatus(), SEG_FINISHED);
    EXPECT_GT(n, 2);
    EXPECT_NEAR((n - 2) * kCycle, remain, kCycle + 1e-9);
    EXPECT_LT(std::fabs(along(b.currentState) - LineCorner::kBlendStart),
              kCycle * b.lawInterpOutput.output[0].velocity + 1e-9);
}

TEST(BlendToNewRunTest, AllocatesNothingPerCycle) {
    LineCorner k;
    BlendToNew& b = *k.f.blend;
    for (int n = 0; n < 60; ++n) step(*k.seg, CMD_RUN);
    k.wire();
    brix::test::ThreadAllocScope scope;
    int n = 0;
    while (b.getInterpStateStatus() != SEG_FINISHED && n < 1000) {
        step(b, n % 50 == 0 ? CMD_REPLAN : CMD_RUN);
        b.setCycleTime(kCycle, kCycle, 1e-10);
        b.checkPassQuarterLength();
        b.checkPassHalfLength();
        b.getCurLeadAxisRemainTime();
        ++n;
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(b.getInterpStateStatus(), SEG_FINISHED);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
