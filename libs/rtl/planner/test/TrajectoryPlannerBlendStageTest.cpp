#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "PlannerTestArm.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace plannertest;
using v::tpl::MotionInputParams;

constexpr double kCycle = 0.004;
constexpr int kMaxCycles = 5000;

// ---- motion of the blend: limits by blend kind ----

struct MotionCase {
    const char* name;
    int32_t kind;
    double targetScale;
    double scale;
    // Expected from the rules of each kind, worked out by hand.
    double v1, a1;
    double vmax0, amax0, jmax0;
    double vmaxOri[3], amaxOri, jmaxOri;
};

class BezierMotion : public PlannerFixture, public ::testing::WithParamInterface<MotionCase> {};

TEST_P(BezierMotion, EndStateFromTheTailAndLimitsOfTheKind) {
    const MotionCase& c = GetParam();
    MotionInputParams in;
    in.input[0].v0 = 100.0;
    in.input[0].vmax = 80.0;
    in.input[0].amax = 500.0;
    in.input[0].jmax = 1000.0;
    const double oriStart[3] = {10.0, -40.0, 5.0};
    for (int k = 0; k < 3; ++k) {
        in.input[1 + k].v0 = oriStart[k];
        in.input[1 + k].vmax = 7.0;
        in.input[1 + k].amax = 70.0;
        in.input[1 + k].jmax = 700.0;
    }
    in.input[5].vmax = 33.0;  // an arm-joint axis the blend leaves alone
    v::tpl::BlendOutputNew tail;
    const double velLow[4] = {120.0, 20.0, -4.0, 8.0};
    const double accLow[4] = {50.0, 1.0, 2.0, 3.0};
    for (int k = 0; k < 4; ++k) {
        tail.blendVelLow[k] = velLow[k];
        tail.blendAccLow[k] = accLow[k];
    }
    for (int i = 0; i < 9; ++i) tail.blendVelHigh[i] = i + 1.0;
    planner->headBlendInput.blendType = c.kind;
    planner->veloScaleInput.targetScale = c.targetScale;

    MotionInputParams out;
    planner->setBezierMotionParams(out, in, planner->eaxisSchemeParams, v::tpl::BlendOutputNew(), tail, c.scale);

    EXPECT_DOUBLE_EQ(out.input[0].v1, c.v1);
    EXPECT_DOUBLE_EQ(out.input[0].a1, c.a1);
    for (int k = 1; k < 4; ++k) {
        EXPECT_DOUBLE_EQ(out.input[k].v1, velLow[k] * c.scale) << k;
        EXPECT_DOUBLE_EQ(out.input[k].a1, accLow[k] * c.scale) << k;
    }
    EXPECT_NEAR(out.input[0].vmax, c.vmax0, 1e-9);
    EXPECT_NEAR(out.input[0].amax, c.amax0, 1e-9);
    EXPECT_NEAR(out.input[0].jmax, c.jmax0, 1e-9);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(out.input[1 + k].vmax, c.vmaxOri[k], 1e-9) << k;
        EXPECT_NEAR(out.input[1 + k].amax, c.amaxOri, 1e-9) << k;
        EXPECT_NEAR(out.input[1 + k].jmax, c.jmaxOri, 1e-9) << k;
    }
    EXPECT_EQ(out.input[5].vmax, 33.0);
    for (int s = 0; s < 3; ++s)
        for (int j = 0; j < 3; ++j)
            EXPECT_DOUBLE_EQ(planner->eaxisSchemeParams[s].axes[j].motion.v1, (3 * s + j + 1.0) * c.scale);
}

// w = 1.001 x max(start speed 100, end speed 120) = 120.12; the orientation
// bound is max(0.25 w = 30.03, 1.001 x max |start|, |end| of the axis).
INSTANTIATE_TEST_SUITE_P(
    Kinds, BezierMotion,
    ::testing::Values(
        MotionCase{"CartesianKindTakesTheFasterEnd", 5, 1.0, 1.0, 120.0, 50.0, 120.0, 500.0, 1000.0,
                   {24.0, 24.0, 24.0}, 70.0, 700.0},
        MotionCase{"CartesianKindScaledTail", 5, 1.0, 0.5, 60.0, 25.0, 100.0, 500.0, 1000.0,
                   {20.0, 20.0, 20.0}, 70.0, 700.0},
        MotionCase{"JointHeadKind", 11, 1.0, 1.0, 120.0, 50.0, 120.12, 1201.2, 24024.0,
                   {30.03, 40.04, 30.03}, 120.12, 2402.4},
        MotionCase{"ScaledKindWithHalfSpeed", 13, 0.5, 1.0, 120.0, 50.0, 240.24, 600.6, 12012.0,
                   {30.03, 40.04, 30.03}, 60.06, 1201.2},
        MotionCase{"ScaledKindWithoutSpeedRatio", 13, 0.001, 1.0, 120.0, 50.0, 120.12, 500.0, 10000.0,
                   {30.03, 40.04, 30.03}, 50.0, 1000.0},
        MotionCase{"SplineKindOnlyTheEnds", 15, 1.0, 1.0, 120.0, 50.0, 80.0, 500.0, 1000.0, {7.0, 7.0, 7.0},
                   70.0, 700.0}),
    [](const ::testing::TestParamInfo<MotionCase>& i) { return std::string(i.param.name); });

// ---- decision on the prepared blend ----

struct DecisionCase {
    const char* name;
    double headTangent[3];
    double tailTangent[3];
    double chord[3];  // mm, tail point - head point
    double v0, v1;    // path speed at both ends (mm/s)
    bool doubledBefore;
    int32_t stateAfter;
    int errorAfter;
    bool doubledAfter;
    bool prepared;
};

class PreBezierDecision : public PlannerFixture, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(PreBezierDecision, AcceptsRetriesOnceOrGivesUp) {
    const DecisionCase& c = GetParam();
    v::tpl::PathInputParams& path = planner->preBezierPathInput;
    for (int k = 0; k < 3; ++k) {
        path.points[k][0] = 100.0 * (k + 1);
        path.points[k][1] = path.points[k][0] + c.chord[k];
        path.endTangents[k][0] = c.headTangent[k];
        path.endTangents[k][1] = c.tailTangent[k];
    }
    planner->preBezierMotionInput.input[0].v0 = c.v0;
    planner->preBezierMotionInput.input[0].v1 = c.v1;
    planner->blendRadiusDoubled = c.doubledBefore;
    planner->headPrepared = true;
    planner->tailPathPrepared = true;
    planner->blendPrepState = 4;
    planner->errorId = 0;

    planner->decidePreBezierPlan();

    EXPECT_EQ(planner->blendPrepState, c.stateAfter);
    EXPECT_EQ(planner->errorId, c.errorAfter);
    EXPECT_EQ(planner->blendCancelReason, 0);
    EXPECT_EQ(planner->blendRadiusDoubled, c.doubledAfter);
    EXPECT_EQ(planner->headPrepared, c.prepared);
    EXPECT_EQ(planner->tailPathPrepared, c.prepared);
}

// Tangents 176 degrees apart in the x-y plane; a chord 3 degrees off the
// head tangent runs back along it, one at 90 degrees does not.
const double kC176 = std::cos(176.0 * v::mbl::deg2rad);
const double kS176 = std::sin(176.0 * v::mbl::deg2rad);
const double kC3 = std::cos(3.0 * v::mbl::deg2rad);
const double kS3 = std::sin(3.0 * v::mbl::deg2rad);

INSTANTIATE_TEST_SUITE_P(
    Cases, PreBezierDecision,
    ::testing::Values(
        // 10 mm at 100 mm/s: 0.1 s, far more than a cycle.
        DecisionCase{"LongBlendIsAccepted", {1, 0, 0}, {0, 1, 0}, {10, 0, 0}, 100, 100, false, 5, 0, false, true},
        // 0.3 mm at 100 mm/s: 3 ms, within one cycle.
        DecisionCase{"OneCycleBlendIsRetriedWithTheRadiusDoubled", {1, 0, 0}, {0, 1, 0}, {0.3, 0, 0}, 100, 100,
                     false, 3, 0, true, false},
        // 0.39 mm at a mean of 100 mm/s: 3.9 ms, just within a cycle.
        DecisionCase{"JustWithinOneCycleIsTooShort", {1, 0, 0}, {0, 1, 0}, {0.39, 0, 0}, 50, 150, false, 3, 0, true,
                     false},
        DecisionCase{"SecondAttemptIsTakenWhateverItsLength", {1, 0, 0}, {0, 1, 0}, {0.3, 0, 0}, 100, 100, true, 5,
                     0, false, true},
        DecisionCase{"StandingBlendIsNotTimed", {1, 0, 0}, {0, 1, 0}, {0.01, 0, 0}, 0, 0, false, 5, 0, false,
                     true},
        DecisionCase{"ReversedWithTheChordAlongTheHeadTangent", {1, 0, 0}, {kC176, kS176, 0}, {10 * kC3, 10 * kS3, 0},
                     100, 100, false, 0, TrajectoryPlanner::kNoticeBezierReversed, false, true},
        DecisionCase{"ReversedWithTheChordAgainstTheHeadTangent", {1, 0, 0}, {kC176, kS176, 0},
                     {-10 * kC3, -10 * kS3, 0}, 100, 100, false, 0, TrajectoryPlanner::kNoticeBezierReversed, false,
                     true},
        DecisionCase{"ReversedWithTheChordAcross", {1, 0, 0}, {kC176, kS176, 0}, {0, 10, 0}, 100, 100, false, 5, 0,
                     false, true},
        // Unnormalised tangents are compared by direction only.
        DecisionCase{"LongTangentsAreNormalised", {5, 0, 0}, {3 * kC176, 3 * kS176, 0}, {10 * kC3, 10 * kS3, 0},
                     100, 100, false, 0, TrajectoryPlanner::kNoticeBezierReversed, false, true},
        DecisionCase{"ZeroTangentIsNoReversal", {0, 0, 0}, {-1, 0, 0}, {10, 0, 0}, 100, 100, false, 5, 0, false,
                     true}),
    [](const ::testing::TestParamInfo<DecisionCase>& i) { return std::string(i.param.name); });

// ---- a fake blend segment for the stage plans ----

// Answers with set values and records what the stage plan hands it.
class FakeBlendSegment : public v::tpl::TrajectoryBaseNew {
public:
    int status = v::tpl::SEG_INTERPOLATING;
    double leadVelocity = 0.0;
    double leadAcceleration = 0.0;
    double plannedVmax = 0.0;
    bool completed = false;
    int steps = 0;
    int resets = 0;
    int lastCmd = -1;
    double lawCycle = 0.0;
    v::tpl::StateNew state;

    int getInterpStateStatus() override { return status; }
    void getCurTrajInterpValues(v::tpl::InterpOutputParams* out) override {
        *out = v::tpl::InterpOutputParams();
        out->output[0].velocity = leadVelocity;
        out->output[0].acceleration = leadAcceleration;
    }
    void getMotionIn(MotionInputParams* out) override {
        *out = MotionInputParams();
        out->input[0].vmax = plannedVmax;
    }
    void setCmdInputParams(const v::tpl::CmdInputParams& in) override { lastCmd = in.cmd; }
    void setCycleTime(const double& law, const double&, double) override { lawCycle = law; }
    void excute() override { ++steps; }
    void getInterpState(v::tpl::StateNew* out) override { *out = state; }
    void updateTrajectoryState() override {}
    void lookAheadRunInterp(v::tpl::LookAheadResults*, int, int) override {}
    bool isInterpCompleted() override { return completed; }
    void reset() override { ++resets; }
    void clearCounts() {
        steps = 0;
        resets = 0;
        lastCmd = -1;
        completed = false;
    }

    int calLookAheadEachCycleInterpingValues(int, int, v::tpl::InterpOutputParams*, v::tpl::LookAheadResults*,
                                             int) override {
        return 0;
    }
    int calEachCycleInterpingValues() override { return 0; }
    int calOptCycleInterpingValues(const v::tpl::SingleInterpOutput&) override { return 0; }
    void calcMotionLawParam() override {}
    int calCurvePosCoeffs() override { return 0; }
};

class BlendStagePlan : public PlannerFixture {
protected:
    void SetUp() override {
        PlannerFixture::SetUp();
        fake.clearCounts();
        planner->curTraj = &fake;
        planner->blendStage = STAGE_BLEND;
        planner->execState = EXEC_RUNNING;
        planner->startVeloScale = 1.0;
        planner->bSplineStep = 1000.0 * kCycle;
        planner->bSplineStepTarget = 1000.0 * kCycle;
        for (auto& f : planner->msFilters) f.init(1000.0 * kCycle);
        planner->pathInput.pathType = v::tpl::PATH_BEZIER;
    }
    void TearDown() override { planner->curTraj = nullptr; }

    FakeBlendSegment fake;
};

struct ResumeCase {
    const char* name;
    double userScale;
    double ratio;      // limit and applied ratio afterwards
    double stepTarget; // ms
};

TEST_F(BlendStagePlan, HaltedBezierBlendResumesAtTheRatioTheSpeedLimitAllows) {
    // The blend was planned at twice the TCP speed limit.
    const ResumeCase cases[] = {
        {"LimitBound", 1.0, 0.5, 2.0},
        {"UserBound", 0.3, 0.3, 1.2},
    };
    for (const ResumeCase& c : cases) {
        SCOPED_TRACE(c.name);
        planner->cartLimit.maxLinVel = 250.0;
        fake.plannedVmax = 500.0;
        fake.status = v::tpl::SEG_PAUSED;
        planner->veloScaleInput.userScale = c.userScale;
        planner->cmdInput.cmd = v::tpl::CMD_RESUME;
        planner->excuteBlendStagePlan();
        EXPECT_NEAR(planner->bSplineStepTarget, c.stepTarget, 1e-12);
        EXPECT_NEAR(planner->veloScaleInput.limitScale, c.ratio, 1e-12);
        EXPECT_NEAR(planner->veloScaleInput.appliedScale, c.ratio, 1e-12);
        // The segment is told to re-plan at the new speed; the command is
        // consumed within the cycle.
        EXPECT_EQ(fake.lastCmd, v::tpl::CMD_REPLAN);
        EXPECT_EQ(planner->cmdInput.cmd, v::tpl::CMD_RUN);
        EXPECT_EQ(planner->checkTrajectoryPlannerCodeLine(), TrajectoryPlanner::kCheckpointBlendStageDone);
    }
}

struct EndCase {
    const char* name;
    int cmd;
    int32_t kind;
    double velocity;
    double acceleration;
    bool nextMove;
    int32_t stageRequest;
    int resets;
};

TEST_F(BlendStagePlan, FinishedBezierBlendGoesOnToTheNextMoveUnlessAStopEndsAtRest) {
    const EndCase cases[] = {
        {"RunningBlendSwitches", v::tpl::CMD_RUN, 5, 0.0, 0.0, true, STAGE_NO_BLEND, 0},
        {"StopAtRestFinishes", v::tpl::CMD_STOP, 5, 0.05, 4.9, false, STAGE_FINISHING, 1},
        {"StopAtTheSpeedBoundStillMoves", v::tpl::CMD_STOP, 5, 0.1, 0.0, true, STAGE_NO_BLEND, 0},
        {"StopAtTheAccelerationBoundStillMoves", v::tpl::CMD_STOP, 5, 0.0, -5.0, true, STAGE_NO_BLEND, 0},
        // From kind 12 on the rest test is the ramped-down step.
        {"StopOfAJointKindWithTheStepUp", v::tpl::CMD_STOP, 13, 0.0, 0.0, true, STAGE_NO_BLEND, 0},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fake.status = v::tpl::SEG_FINISHED;
        fake.leadVelocity = c.velocity;
        fake.leadAcceleration = c.acceleration;
        planner->headBlendInput.blendType = c.kind;
        planner->cmdInput.cmd = c.cmd;
        planner->stageRequest = STAGE_NO_BLEND;
        planner->pendingNextTarget = false;
        planner->trajShaperOn = false;
        planner->excuteBlendStagePlan();
        EXPECT_EQ(planner->pendingNextTarget, c.nextMove);
        EXPECT_EQ(planner->stageRequest, c.stageRequest);
        EXPECT_EQ(fake.resets, c.resets);
        EXPECT_EQ(fake.steps, 1);
    }
}

TEST_F(BlendStagePlan, WeaveHoldKeepsTheBezierBlendWhereItIs) {
    planner->weaveHold = true;
    planner->cmdInput.cmd = v::tpl::CMD_RUN;
    fake.status = v::tpl::SEG_FINISHED;
    planner->excuteBlendStagePlan();
    EXPECT_EQ(fake.steps, 0);
    EXPECT_FALSE(planner->pendingNextTarget);
    // A stop is not held.
    planner->cmdInput.cmd = v::tpl::CMD_STOP;
    planner->excuteBlendStagePlan();
    EXPECT_EQ(fake.steps, 1);
}

TEST_F(BlendStagePlan, SegmentErrorIsReportedAndNothingIsRead) {
    fake.status = v::tpl::SEG_ERROR;
    fake.state.q[0] = 42.0;
    planner->cmdState.q[0] = 1.0;
    planner->excuteBlendStagePlan();
    EXPECT_EQ(planner->execState, EXEC_ERROR);
    EXPECT_EQ(planner->cmdState.q[0], 1.0);
    EXPECT_EQ(planner->checkTrajectoryPlannerCodeLine(), TrajectoryPlanner::kCheckpointBlendStageDone);
}

// The joint-joint and the B-spline blend share their cycle; only the space
// of the state differs.
struct DecoratorPlan {
    const char* name;
    void (TrajectoryPlanner::*plan)();
    bool jointSpace;
};
const DecoratorPlan kDecoratorPlans[] = {
    {"JointJoint", &TrajectoryPlanner::excuteJJBlendStagePlan, true},
    {"BSpline", &TrajectoryPlanner::excuteBSplineBlendStagePlan, false},
};

TEST_F(BlendStagePlan, HaltedDecoratorBlendIsNotSteppedAndHoldsStill) {
    for (const DecoratorPlan& d : kDecoratorPlans)
    for (int status : {v::tpl::SEG_PAUSED, v::tpl::SEG_FINISHED}) {
        SCOPED_TRACE(d.name);
        SCOPED_TRACE(status);
        SetUp();
        fake.status = status;
        for (int j = 0; j < 6; ++j) {
            fake.state.q[j] = 10.0 + j;
            fake.state.v[j] = 3.0;
            fake.state.a[j] = 4.0;
        }
        (planner.get()->*d.plan)();
        EXPECT_EQ(fake.steps, 0);
        for (int j = 0; j < 6; ++j) {
            EXPECT_EQ(planner->cmdState.q[j], 10.0 + j);
            EXPECT_EQ(planner->cmdState.v[j], 0.0);
            EXPECT_EQ(planner->cmdState.a[j], 0.0);
        }
        EXPECT_EQ(planner->jointSpaceState, d.jointSpace);
        EXPECT_EQ(planner->checkTrajectoryPlannerCodeLine(), TrajectoryPlanner::kCheckpointJointBlendStageDone);
    }
}

TEST_F(BlendStagePlan, DecoratorBlendSwitchesWhenCompleteAndFinishesOnceTheShaperHasDrained) {
    struct Case {
        const char* name;
        int status;
        bool completed;
        bool shaperOn;
        uint32_t waited;
        bool nextMove;
        int32_t stageRequest;
        // The shaper has been told the raw motion ended (with nothing left
        // to shape it then reports drained).
        bool shaperDrained;
    };
    // A finished blend with shaping on ends once the shaper has drained and
    // waits while it has not.
    const Case cases[] = {
        {"RunningNotComplete", v::tpl::SEG_INTERPOLATING, false, false, 0, false, STAGE_NO_BLEND, false},
        {"CompleteSwitches", v::tpl::SEG_INTERPOLATING, true, false, 0, true, STAGE_NO_BLEND, false},
        {"FinishedWithoutShaperEnds", v::tpl::SEG_FINISHED, false, false, 0, false, STAGE_FINISHING, false},
        {"FinishedWithTheShaperDrainedEnds", v::tpl::SEG_FINISHED, false, true, 0, false, STAGE_FINISHING, true},
        {"FinishedWhileTheShaperRunsWaits", v::tpl::SEG_FINISHED, false, true, 0, false, STAGE_NO_BLEND, false},
    };
    for (const DecoratorPlan& d : kDecoratorPlans)
    for (const Case& c : cases) {
        SCOPED_TRACE(d.name);
        SCOPED_TRACE(c.name);
        SetUp();
        fake.status = c.status;
        fake.completed = c.completed;
        planner->trajShaperOn = c.shaperOn;
        planner->shaperParamsChanged = false;
        planner->shaperFinishDelay = 0.2;
        planner->shaperWaitCount = c.waited;
        planner->stageRequest = STAGE_NO_BLEND;
        planner->trajShaper->setFinishState(c.shaperDrained);
        (planner.get()->*d.plan)();
        EXPECT_EQ(planner->pendingNextTarget, c.nextMove);
        EXPECT_EQ(planner->stageRequest, c.stageRequest);
        EXPECT_EQ(fake.resets, c.stageRequest == STAGE_FINISHING ? 1 : 0);
    }
}

TEST_F(BlendStagePlan, StagePlansAllocateNothing) {
    fake.status = v::tpl::SEG_INTERPOLATING;
    planner->excuteBlendStagePlan();
    planner->excuteJJBlendStagePlan();
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 50; ++i) {
        planner->cmdInput.cmd = i % 10 == 0 ? v::tpl::CMD_RESUME : v::tpl::CMD_RUN;
        fake.status = i % 7 == 0 ? v::tpl::SEG_PAUSED : v::tpl::SEG_INTERPOLATING;
        planner->excuteBlendStagePlan();
        planner->excuteJJBlendStagePlan();
    }
    fake.status = v::tpl::SEG_FINISHED;
    planner->excuteBlendStagePlan();
    planner->excuteJJBlendStagePlan();
    EXPECT_EQ(scope.count(), 0u);
}

TEST_F(BlendStagePlan, SplineBlendStageStepsItsSegmentInCartesianSpace) {
    fake.status = v::tpl::SEG_INTERPOLATING;
    planner->excuteBSplineBlendStagePlan();
    EXPECT_EQ(fake.steps, 1);
    EXPECT_FALSE(planner->jointSpaceState);
    EXPECT_NE(planner->execState, EXEC_ERROR);
    EXPECT_EQ(planner->checkTrajectoryPlannerCodeLine(), TrajectoryPlanner::kCheckpointJointBlendStageDone);
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 20; ++i) planner->excuteBSplineBlendStagePlan();
    EXPECT_EQ(scope.count(), 0u);
}

// ---- spline-blend decision at the end of a B-spline move ----

TEST_F(BlendStagePlan, SplineBlendIsRequestedWithinTheBlendTimeOfTheEndOnlyOncePrepared) {
    struct Case {
        const char* name;
        double remain;  // s
        int32_t prepState;
        bool request;
    };
    // Blend time 0.2 s: requested once the remaining time is below 0.204 s.
    const Case cases[] = {
        {"StillFarFromTheEnd", 0.21, 6, false},
        {"JustAboveTheBound", 0.2041, 6, false},
        {"JustBelowTheBound", 0.2039, 6, true},
        {"BelowTheBoundButNotPrepared", 0.1, 4, false},
    };
    class RemainSegment : public FakeBlendSegment {
    public:
        double remain = 0.0;
        double getCurLeadAxisRemainTime() override { return remain; }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemainSegment seg;
        seg.remain = c.remain;
        planner->curTraj = &seg;
        planner->headBlendInput.blendRadius = 0.2;
        planner->blendPrepState = c.prepState;
        planner->pendingBlendStage = false;
        planner->shaperWaitCount = 7;
        planner->prepareSplineBlendPlan();
        EXPECT_EQ(planner->pendingBlendStage, c.request);
        EXPECT_EQ(planner->shaperWaitCount, 0u);
        planner->curTraj = &fake;
    }
}

TEST_F(BlendStagePlan, BezierPlanCountsTheShaperWaitOnlyFromTheSegmentsEnd) {
    struct Case {
        const char* name;
        int status;
        int cmd;
        uint32_t waitedAfter;
    };
    // Waited 7 cycles before; the shaper of this program has always drained.
    const Case cases[] = {
        {"RunningSegmentClearsTheCount", v::tpl::SEG_INTERPOLATING, v::tpl::CMD_RUN, 0},
        {"PausedAtRestChangesNothing", v::tpl::SEG_PAUSED, v::tpl::CMD_PAUSE, 7},
        {"FinishedWithTheShaperDrained", v::tpl::SEG_FINISHED, v::tpl::CMD_RUN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.status = c.status;
        planner->cmdInput.cmd = c.cmd;
        planner->trajShaperOn = true;
        planner->shaperWaitCount = 7;
        planner->prepareBezierPlan();
        EXPECT_EQ(planner->shaperWaitCount, c.waitedAfter);
    }
}

TEST_F(BlendStagePlan, FinishedSplineMoveGoesOnUnblendedOrFinishes) {
    struct Case {
        const char* name;
        int cmd;
        bool nextMove;
        bool cancel;
        int32_t stageRequest;
    };
    const Case cases[] = {
        {"NextMoveWaiting", v::tpl::CMD_RUN, true, true, STAGE_NO_BLEND},
        {"StopEndsEvenWithANextMove", v::tpl::CMD_STOP, true, false, STAGE_FINISHING},
        {"NoNextMove", v::tpl::CMD_RUN, false, false, STAGE_FINISHING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fake.status = v::tpl::SEG_FINISHED;
        planner->trajShaperOn = false;
        planner->cmdInput.cmd = c.cmd;
        planner->nextMoveReceived = c.nextMove;
        planner->blendCancel = false;
        planner->stageRequest = STAGE_NO_BLEND;
        planner->prepareSplineBlendPlan();
        EXPECT_EQ(planner->blendCancel, c.cancel);
        EXPECT_EQ(planner->stageRequest, c.stageRequest);
    }
}

// ---- blend stage entry ----

class BlendEntry : public PlannerFixture {
protected:
    // A running joint move of `delta`, stepped `cycles` times.
    void runJointMove(const double (&delta)[6], int cycles) {
        auto pkg = jointPackage(1, delta);
        start(*pkg);
        for (int i = 0; i < cycles; ++i) step();
    }
    void step() {
        planner->setCurTrajLimit(roomyLimits());
        planner->setCurTrajVeloScale(v::tpl::VeloScaleInputParams());
        planner->setCurTrajCmd(v::tpl::CmdInputParams());
        planner->excute();
    }
    // Stages a joint move from the running move's target by `delta` as
    // the next move, joined by a joint-joint blend.
    void stageNextJointMove(const double (&delta)[6], double tailTime) {
        auto next = jointPackage(2, delta);
        for (int j = 0; j < 6; ++j) {
            next->path_params.points[j][0] = planner->pathInput.points[j][1];
            next->path_params.points[j][1] = planner->pathInput.points[j][1] + delta[j];
        }
        planner->nextPathInput = next->path_params;
        planner->nextMotionInput = next->motion_params;
        planner->nextBlendInput = next->blend_params;
        planner->nextMoveReceived = true;
        planner->blendType = 12;
        planner->headBlendInput.blendType = 12;
        planner->tailBlendOutput.remainLeadTime = tailTime;
        // As the blend preparation leaves the next move's path and the
        // pre-blend plan wires it for a joint next move.
        planner->jointPathB->setPathInputParams(planner->nextPathInput);
        planner->jointPathB->calParams();
        planner->jointToB->setTrajPath(planner->jointPathB.get());
    }
};

TEST_F(BlendEntry, JointJointBlendLastsTheLongerOfTheRemainingAndTheTailTime) {
    struct Case {
        const char* name;
        double tailShare;  // tail time as a share of the remaining time
        bool delayed;
    };
    const Case cases[] = {{"RemainingLonger", 0.5, true}, {"Equal", 1.0, false}, {"TailLonger", 1.5, false}};
    const double deltaA[6] = {30, -10, 10, 0, 0, 0};
    const double deltaB[6] = {20, 10, 0, 0, 0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        runJointMove(deltaA, 60);
        v::tpl::TrajectoryBaseNew* running = planner->curTraj;
        const double remain = running->getCurLeadAxisRemainTime();
        ASSERT_GT(remain, 0.1);
        const double tail = remain * c.tailShare;
        stageNextJointMove(deltaB, tail);
        planner->gotoBlendStage();
        EXPECT_EQ(planner->errorId, 0);
        EXPECT_EQ(planner->curTraj, planner->jjBlend.get());
        EXPECT_EQ(planner->jjBlend->curTraj, running);
        EXPECT_EQ(planner->jjBlend->nextTraj, planner->jointToB.get());
        EXPECT_EQ(planner->stageRequest, STAGE_BLEND);
        EXPECT_TRUE(planner->shaperParamsChanged);
        EXPECT_EQ(planner->jjBlend->delayedStart, c.delayed);
        EXPECT_NEAR(planner->jjBlend->blendTime, std::max(remain, tail), 1e-12);
        EXPECT_NEAR(planner->jjBlend->weightStartTime, c.delayed ? remain - tail : 0.0, 1e-12);
        EXPECT_NEAR(planner->bSplineStep, 1000.0 * kCycle, 1e-12);
        EXPECT_EQ(planner->checkTrajectoryPlannerCodeLine(), TrajectoryPlanner::kCheckpointBlendEntryDone);
    }
}

TEST_F(BlendEntry, JointJointBlendUnwrapsTheBlendSegment) {
    const double deltaA[6] = {30, -10, 10, 0, 0, 0};
    const double deltaB[6] = {20, 10, 0, 0, 0, 0};
    runJointMove(deltaA, 60);
    v::tpl::TrajectoryBaseNew* running = planner->curTraj;
    planner->blendTo->setTrajectoryBaseNew(running);
    planner->curTraj = planner->blendTo.get();
    stageNextJointMove(deltaB, 0.1);
    planner->gotoBlendStage();
    EXPECT_EQ(planner->jjBlend->curTraj, running);
    EXPECT_EQ(planner->curTraj, planner->jjBlend.get());
}

TEST_F(BlendEntry, SplineBlendRunsTheRunningMoveAndTheNextSplineSideBySide) {
    const double deltaA[6] = {30, -10, 10, 0, 0, 0};
    runJointMove(deltaA, 10);
    v::tpl::TrajectoryBaseNew* running = planner->curTraj;
    planner->blendType = 15;
    planner->nextBlendInput.speedFlag = false;
    planner->stageRequest = STAGE_NO_BLEND;
    planner->gotoBlendStage();
    EXPECT_EQ(planner->errorId, 0);
    EXPECT_EQ(planner->curTraj, planner->bSplineBlend.get());
    EXPECT_EQ(planner->bSplineBlend->getTrajectoryBaseNew(), running);
    EXPECT_EQ(planner->bSplineBlend->getNextTrajectoryBaseNew(), planner->bSplineToB.get());
    EXPECT_EQ(planner->stageRequest, STAGE_BLEND);
    EXPECT_TRUE(planner->shaperParamsChanged);
    EXPECT_EQ(planner->checkTrajectoryPlannerCodeLine(), TrajectoryPlanner::kCheckpointBlendEntryDone);
}

TEST_F(BlendEntry, SplineBlendWithoutTheSplineSegmentsStopsTheMoveAndChangesNothing) {
    // A recovery planner has no spline segments.
    const double deltaA[6] = {30, -10, 10, 0, 0, 0};
    runJointMove(deltaA, 10);
    v::tpl::TrajectoryBaseNew* running = planner->curTraj;
    planner->bSplineToB.reset();
    planner->blendType = 15;
    planner->stageRequest = STAGE_NO_BLEND;
    planner->gotoBlendStage();
    EXPECT_EQ(planner->errorId, kErrStepUnsupported);
    EXPECT_EQ(planner->curTraj, running);
    EXPECT_EQ(planner->stageRequest, STAGE_NO_BLEND);
}

TEST_F(BlendEntry, CurveThatCannotBeBuiltStopsTheMoveWithItsRecordsWhole) {
    // A line into a line, stopped just before the blend stage is entered;
    // the arm's Cartesian set-point is then put on the tail point, so the
    // curve has no chord and its shape cannot be solved. At 120 mm/s the
    // joints follow the corner (at 250 mm/s the line could not slow to
    // their speed in time and the corner would be given up).
    const double first[3] = {80.0, 0.0, 0.0};
    auto a = linePackage(1, first);
    fillMotion(a->motion_params, 120.0, 1000.0, 20000.0);
    a->blend_params.blendEnabled = true;
    a->blend_params.blendRadius = 20.0;
    a->blend_params.blendRatio = 0.5;
    auto b = linePackage(2, first);
    fillMotion(b->motion_params, 120.0, 1000.0, 20000.0);
    for (int k = 0; k < 6; ++k) {
        b->path_params.points[k][0] = a->path_params.points[k][1];
        b->path_params.points[k][1] = a->path_params.points[k][1] + (k == 1 ? 60.0 : 0.0);
    }
    start(*a);
    bool given = false;
    for (int i = 0; i < kMaxCycles && !planner->pendingBlendStage; ++i) {
        step();
        ASSERT_NE(planner->getCurTrajExecState(), EXEC_ERROR);
        ASSERT_NE(planner->getCurTrajExecState(), EXEC_FINISHED);
        if (!given && planner->getCurTrajExecState() == EXEC_BLEND_WINDOW) {
            planner->setCurTrajCoordinate(trajPlanCoordinate());
            planner->setCurTrajInfo(*b);
            given = true;
        }
    }
    ASSERT_TRUE(planner->pendingBlendStage);
    planner->pendingBlendStage = false;
    planner->cartCmdValid = true;
    for (int c = 0; c < 6; ++c) planner->cmdState.q[c] = planner->tailBlendOutput.tailPose[c];

    const v::tpl::PathInputParams path = planner->pathInput;
    const v::tpl::MotionInputParams motion = planner->motionInput;
    const v::tpl::BlendInputParams blend = planner->blendInput;
    const Vector6 startTcp = planner->startTcpPose;
    v::tpl::TrajectoryBaseNew* running = planner->curTraj;
    const auto* runningPath = planner->curPath;
    planner->gotoBlendStage();

    EXPECT_EQ(planner->errorId, TrajectoryPlanner::kErrBezierShapeFailed);
    EXPECT_EQ(planner->stageRequest, STAGE_NO_BLEND);
    EXPECT_EQ(planner->curTraj, running);
    EXPECT_EQ(planner->curPath, runningPath);
    EXPECT_EQ(planner->pathInput.pathType, path.pathType);
    EXPECT_EQ(planner->pathInput.pointCount, path.pointCount);
    for (int c = 0; c < 6; ++c) {
        for (int w = 0; w < 2; ++w) EXPECT_EQ(planner->pathInput.points[c][w], path.points[c][w]) << c << "," << w;
        EXPECT_EQ(planner->startTcpPose[c], startTcp[c]) << c;
    }
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(planner->motionInput.input[k].v0, motion.input[k].v0) << k;
        EXPECT_EQ(planner->motionInput.input[k].v1, motion.input[k].v1) << k;
        EXPECT_EQ(planner->motionInput.input[k].vmax, motion.input[k].vmax) << k;
        EXPECT_EQ(planner->motionInput.input[k].amax, motion.input[k].amax) << k;
    }
    EXPECT_EQ(planner->blendInput.blendSpec, blend.blendSpec);
    EXPECT_EQ(planner->blendInput.blendRadius, blend.blendRadius);
}

// ---- a joint-joint blend through the planner's cycle ----

struct Sample {
    int execState = 0;
    int errorId = 0;
    int stage = 0;
    double q[6] = {};
};

TEST_F(BlendEntry, JointJointBlendJoinsTheMovesWithoutStoppingAndWithinTheLimits) {
    const double deltaA[6] = {30, -10, 10, 0, 0, 0};
    const double deltaB[6] = {20, 10, -10, 5, 0, 0};
    auto pkg = jointPackage(1, deltaA);
    start(*pkg);
    double corner[6];
    double goal[6];
    for (int j = 0; j < 6; ++j) {
        corner[j] = kStartJoints[j] + deltaA[j];
        goal[j] = corner[j] + deltaB[j];
    }

    std::vector<Sample> rec;
    rec.reserve(kMaxCycles);
    auto record = [&] {
        step();
        Sample s;
        s.execState = planner->getCurTrajExecState();
        s.errorId = planner->getErrorID();
        s.stage = planner->getTrajOriginBlendStageStatus();
        TrajPlanResult r;
        planner->getCurTrajExecResult(&r);
        for (int j = 0; j < 6; ++j) s.q[j] = r.joint_pos[j];
        rec.push_back(s);
    };
    // The blend is asked for 0.4 s before the first move's end.
    do {
        record();
        ASSERT_LT(rec.size(), 2000u);
    } while (planner->curTraj->getCurLeadAxisRemainTime() > 0.4);
    const size_t entry = rec.size();
    stageNextJointMove(deltaB, 0.25);
    planner->pendingBlendStage = true;

    size_t blendCycles = 0;
    {
        brix::test::ThreadAllocScope scope;
        for (int i = 0; i < kMaxCycles; ++i) {
            record();
            const Sample& s = rec.back();
            ASSERT_NE(s.execState, EXEC_ERROR) << std::hex << s.errorId;
            if (s.stage == STAGE_BLEND) {
                ++blendCycles;
            } else if (blendCycles > 0) {
                break;
            }
        }
        // The blend stage's cycles allocate nothing.
        EXPECT_EQ(scope.count(), 0u);
    }
    ASSERT_GT(blendCycles, 10u);
    const size_t joined = rec.size();
    for (int i = 0; i < kMaxCycles && rec.back().execState != EXEC_FINISHED; ++i) record();
    ASSERT_EQ(rec.back().execState, EXEC_FINISHED) << std::hex << rec.back().errorId;

    // Independent checks on the set-points by differencing.
    const TrajPlanLimit lim = roomyLimits();
    std::vector<std::array<double, 6>> vel(rec.size()), acc(rec.size());
    for (size_t i = 0; i < rec.size(); ++i) {
        for (int j = 0; j < 6; ++j) {
            const double prev = i == 0 ? kStartJoints[j] : rec[i - 1].q[j];
            vel[i][j] = (rec[i].q[j] - prev) / kCycle;
            acc[i][j] = (vel[i][j] - (i == 0 ? 0.0 : vel[i - 1][j])) / kCycle;
            EXPECT_LE(std::fabs(vel[i][j]), lim.jointLimit.jointSpeedLimit[j] * (1 + 1e-9)) << i << " " << j;
            EXPECT_LE(std::fabs(acc[i][j]), lim.jointLimit.jointAccLimit[j] * (1 + 1e-9)) << i << " " << j;
        }
    }
    // Jerk: each move's law keeps to the arm's default joint jerk. The
    // blend mixes two laws by a weight, and the switch into the second move
    // re-plans it from the mixed state; there only speed and acceleration
    // are limits.
    for (size_t i = 1; i < rec.size(); ++i)
        for (int j = 0; j < 6; ++j)
            if (i < entry || i > joined + 1) {
                EXPECT_LE(std::fabs(acc[i][j] - acc[i - 1][j]) / kCycle,
                          planner->curDefaultJointMotion.defaultJerk[j] * 1.05)
                    << i << " " << j;
            }

    // Never at rest between the blend's start and its end: joint 0 runs the
    // same way in both moves.
    for (size_t i = entry; i < joined; ++i) EXPECT_GT(vel[i][0], 1.0) << i;

    // Before the blend the set-points are on the first move's line, after
    // it on the second's; the blend stays within the larger of the two
    // distances from the corner at which it leaves and joins.
    auto offLine = [](const double* q, const double* a, const double* b) {
        double d[6], w[6], dd = 0.0, dw = 0.0;
        for (int j = 0; j < 6; ++j) {
            d[j] = b[j] - a[j];
            w[j] = q[j] - a[j];
            dd += d[j] * d[j];
            dw += d[j] * w[j];
        }
        double s = 0.0;
        for (int j = 0; j < 6; ++j) {
            const double e = w[j] - dw / dd * d[j];
            s += e * e;
        }
        return std::sqrt(s);
    };
    auto fromCorner = [&corner](const double* q) {
        double s = 0.0;
        for (int j = 0; j < 6; ++j) s += (q[j] - corner[j]) * (q[j] - corner[j]);
        return std::sqrt(s);
    };
    for (size_t i = 0; i < entry; ++i) EXPECT_LT(offLine(rec[i].q, kStartJoints, corner), 1e-9) << i;
    for (size_t i = joined; i < rec.size(); ++i) EXPECT_LT(offLine(rec[i].q, corner, goal), 1e-6) << i;
    const double radius = std::max(fromCorner(rec[entry - 1].q), fromCorner(rec[joined].q));
    bool leftTheLine = false;
    for (size_t i = entry; i < joined; ++i) {
        EXPECT_LE(fromCorner(rec[i].q), radius + 1e-9) << i;
        if (offLine(rec[i].q, kStartJoints, corner) > 1e-3) leftTheLine = true;
    }
    EXPECT_TRUE(leftTheLine);
    // The corner itself is cut.
    for (const Sample& s : rec) EXPECT_GT(fromCorner(s.q), 1e-3);

    // The goal reached exactly.
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(rec.back().q[j], goal[j], 1e-9) << j;
}


// ---- the pre-blend plan on a running move ----

class PreBezierPlan : public BlendEntry {
protected:
    // Key rows of the running move as the first cycle of a move that may
    // blend keeps them: its start and its target.
    void keepKeyPoints() {
        for (int c = 0; c < 10; ++c) {
            planner->curKeyPoses[0][c] = planner->pathInput.points[c][0];
            planner->curKeyPoses[2][c] = planner->pathInput.points[c][1];
        }
        planner->prevPathType = planner->pathInput.pathType;
    }
};

TEST_F(PreBezierPlan, CartesianCornerBuildsTheCurveOrIsGivenUpWhenItHasNoChord) {
    const double offset[3] = {80.0, 0.0, 0.0};
    auto pkg = linePackage(1, offset);
    auto prepare = [&] {
        SetUp();
        start(*pkg);
        for (int i = 0; i < 20; ++i) step();
        keepKeyPoints();
        planner->headBlendInput = pkg->blend_params;
        planner->headBlendInput.blendType = 1;
        planner->headBlendInput.blendRadius = 10.0;
        planner->blendInput.blendSpec = 10.0;
        planner->blendInput.blendRadius = 10.0;
        for (int k = 0; k < 6; ++k) {
            planner->tailBlendOutput.tailPose[k] = planner->pathInput.points[k][1] + (k == 1 ? 10.0 : 0.0);
            planner->tailBlendOutput.tailTangent[k] = k == 1 ? 1.0 : 0.0;
            planner->tailBlendOutput.blendVelLow[k < 4 ? k : 0] = k == 0 ? 250.0 : 0.0;
        }
        planner->preBezierPathInput.pathType = v::tpl::PATH_NONE;
        planner->blendPrepState = 4;
        planner->prevBlendPrepState = 4;
    };

    // A corner of the line into a line along y: the curve joins the head
    // point to the tail point along the given tangents.
    prepare();
    planner->excutePreBezierPlan();
    EXPECT_NE(planner->blendPrepState, 0);
    EXPECT_EQ(planner->errorId, 0);
    const v::tpl::PathInputParams& p = planner->preBezierPathInput;
    ASSERT_EQ(p.pathType, v::tpl::PATH_BEZIER);
    EXPECT_EQ(p.pointCount, 2);
    const v::tpl::BlendOutputNew head = planner->headBlendOutput;
    double chord = 0.0;
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(p.points[k][0], head.headPose[k]) << k;
        EXPECT_EQ(p.points[k][1], planner->tailBlendOutput.tailPose[k]) << k;
        // The record keeps the given tangents; the curve gets them scaled
        // by one positive factor per end.
        EXPECT_EQ(p.endTangents[k][1], k == 1 ? 1.0 : 0.0) << k;
        chord += std::pow(p.points[k][1] - p.points[k][0], 2);
    }
    chord = std::sqrt(chord);
    const v::tpl::PathInputParams& scaled = planner->scaledBezierInput;
    EXPECT_GT(scaled.endTangents[1][1], 0.0);
    EXPECT_EQ(scaled.endTangents[0][1], 0.0);
    EXPECT_EQ(scaled.endTangents[2][1], 0.0);
    // The curve runs from the head point to the tail point and is no shorter
    // than its chord.
    v::tpl::BezierNew& curve = *planner->bezierPath;
    const v::mbl::Vector3 p0 = curve.pathPoint(0.0);
    const v::mbl::Vector3 p1 = curve.pathPoint(1.0);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(p0[k], p.points[k][0], 1e-9) << k;
        EXPECT_NEAR(p1[k], p.points[k][1], 1e-9) << k;
    }
    EXPECT_GE(curve.Length(), chord - 1e-9);

    // Tail point on the head point: no chord, no curve; given up as a
    // corner whose curve cannot be built, the running segment untouched.
    prepare();
    planner->excutePreBezierPlan();
    for (int k = 0; k < 6; ++k) planner->tailBlendOutput.tailPose[k] = planner->headBlendOutput.headPose[k];
    planner->blendPrepState = 4;
    planner->errorId = 0;
    planner->excutePreBezierPlan();
    EXPECT_EQ(planner->blendPrepState, 0);
    EXPECT_EQ(planner->blendCancelReason, TrajectoryPlanner::kCancelPreBezierExecError);
    EXPECT_EQ(planner->errorId, TrajectoryPlanner::kNoticePreBezierExecError);
    EXPECT_TRUE(isNotice(planner->errorId));
    EXPECT_EQ(planner->curTraj, planner->lineTo.get());
}

TEST_F(PreBezierPlan, OnlyTheStateThatAsksForItRunsThePlan) {
    const double offset[3] = {80.0, 0.0, 0.0};
    auto pkg = linePackage(1, offset);
    start(*pkg);
    step();
    for (int32_t state : {0, 3, 5, 6}) {
        planner->blendPrepState = state;
        planner->errorId = 0;
        planner->excutePreBezierPlan();
        EXPECT_EQ(planner->blendPrepState, state);
        EXPECT_EQ(planner->errorId, 0);
    }
    for (int32_t state : {0, 3, 4, 6}) {
        planner->blendPrepState = state;
        planner->replanAfterPreBezierTo();
        EXPECT_EQ(planner->curTraj, planner->lineTo.get()) << state;
        EXPECT_EQ(planner->replanMark, 0);
    }
}

struct WrapCase {
    const char* name;
    bool jointMove;
    int32_t kind;
    uint32_t leadAxis;
    double cut;  // expected blend length on the wrapped move
    bool targetMoved;
    int cmd;
};

TEST_F(PreBezierPlan, BlendSegmentWrapsTheRunningMoveUpToTheHeadPoint) {
    const WrapCase cases[] = {
        // Joint 2 travels 10 deg; the head point lies 4 deg before its end.
        {"JointMoveByItsLeadJoint", true, 11, 2, 4.0, true, v::tpl::CMD_REPLAN},
        // An external lead axis of scheme slots 6 to 9 gives no length.
        {"JointMoveWithoutAnArmLead", true, 11, 7, 0.0, false, v::tpl::CMD_REPLAN},
        {"JointJointKeepsTheCommand", true, 12, 2, 4.0, true, v::tpl::CMD_RUN},
        {"LineByTheHeadDistance", false, 5, 0, 12.5, false, v::tpl::CMD_REPLAN},
    };
    const double deltaA[6] = {30, -10, 10, 0, 0, 0};
    const double offset[3] = {80.0, 0.0, 0.0};
    const double deltaB[6] = {20, 10, 0, 0, 0, 0};
    for (const WrapCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.jointMove) {
            runJointMove(deltaA, 10);
        } else {
            auto pkg = linePackage(1, offset);
            start(*pkg);
            for (int i = 0; i < 10; ++i) step();
        }
        v::tpl::TrajectoryBaseNew* running = planner->curTraj;
        if (c.kind == 12) stageNextJointMove(deltaB, 0.2);
        planner->headBlendInput.blendType = c.kind;
        v::tpl::BlendOutputNew& head = planner->headBlendOutput;
        head.leadAxis = c.leadAxis;
        head.blendPointDistance = 12.5;
        double target[6];
        for (int j = 0; j < 6; ++j) {
            target[j] = planner->pathInput.points[j][1];
            head.headPose[j] = target[j] - (j == 2 ? 4.0 : 1.0);
            head.blendVelLow[j] = 30.0 + j;
        }
        for (int k = 0; k < 4; ++k) planner->tailBlendOutput.blendVelLow[k] = -(40.0 + k);
        for (int i = 0; i < 20; ++i) {
            planner->motionInput.input[i].v1 = 99.0;
            planner->motionInput.input[i].a1 = 99.0;
            planner->motionInput.input[i].v0 = 0.0;
            planner->motionInput.input[i].vmax = 20.0;
        }
        planner->cmdInput.cmd = v::tpl::CMD_RUN;
        planner->blendPrepState = 5;
        planner->replanAfterPreBezierTo();

        EXPECT_EQ(planner->replanMark, 1);
        EXPECT_EQ(planner->curTraj, planner->blendTo.get());
        EXPECT_EQ(planner->blendTo->getTrajectoryBaseNew(), running);
        EXPECT_DOUBLE_EQ(planner->blendTo->tailCut, c.cut);
        EXPECT_EQ(planner->cmdInput.cmd, c.cmd);
        for (int j = 0; j < 6; ++j)
            EXPECT_EQ(planner->pathInput.points[j][1], c.targetMoved ? head.headPose[j] : target[j]) << j;
        // The move now ends at the blend's start speed.
        const v::tpl::MotionInputParams& m = planner->motionInput;
        if (!c.jointMove) {
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(m.input[k].v1, 40.0 + k) << k;
                EXPECT_EQ(m.input[k].a1, 0.0) << k;
            }
        } else if (c.kind != 12 && c.leadAxis < 6) {
            EXPECT_EQ(m.input[c.leadAxis].v1, 30.0 + c.leadAxis);
            EXPECT_EQ(m.input[c.leadAxis].a1, 0.0);
            EXPECT_EQ(m.input[c.leadAxis].vmax, 30.0 + c.leadAxis);
        } else if (c.kind == 12) {
            EXPECT_EQ(m.input[c.leadAxis].v1, 99.0);
            EXPECT_EQ(planner->blendTo->jjBlend, planner->jjBlend.get());
            EXPECT_EQ(planner->blendTo->nextJointTraj, planner->jointToB.get());
        }
        EXPECT_EQ(planner->checkTrajectoryPlannerCodeLine(), TrajectoryPlanner::kCheckpointBlendToDone);
    }
}


// ---- a corner into a line through the planner's cycle ----

struct CornerCase {
    const char* name;
    bool jointFirst;        // the first move is a joint move (else a line)
    v::tpl::PathType type;  // its path type
    int32_t kind;           // blend kind of the corner
    // The radius bounds where the blend leaves the first path (a joint
    // move's head point follows the joint-space share of the move instead).
    bool leavesWithinRadius;
    // Joint jerk bounded by the arm's default joint jerk throughout (a
    // joint-space head has the blend law's own bound, 200 per mm/s of blend
    // speed in mm/s^3 along the curve, and a joint move its own law).
    bool jointJerkBounded;
    // A joint-space head plans the blend's path speed with an acceleration
    // bound of 10 and a jerk bound of 200 per mm/s of the larger of its
    // start and end speed (raised by 0.1 %); 0: not checked here.
    double pathJerkPerSpeed;
    // Where the blend may rejoin the line, from the corner (mm); 0: the
    // radius.
    double joinWithin = 0.0;
    // Joint accelerations within the arm's limits throughout.
    bool jointAccBounded = true;
};

// deg/s of a joint move into the corner.
constexpr double kCornerJointSpeed = 30.0;

class CornerIntoLine : public BlendEntry, public ::testing::WithParamInterface<CornerCase> {};

TEST_P(CornerIntoLine, LeavesAndJoinsWithinTheRadiusWithoutStoppingAndWithinTheJointLimits) {
    const CornerCase& c = GetParam();
    constexpr double kRadius = 20.0;  // mm
    // A set-point this close to a path (mm, or deg in joint space) is on it.
    constexpr double kOnPath = 0.01;
    const double deltaA[6] = {-20, 10, -10, 0, 0, 0};
    const double first[3] = {80.0, 0.0, 0.0};
    auto a = c.jointFirst ? jointPackage(1, deltaA) : linePackage(1, first);
    a->path_params.pathType = c.type;
    a->blend_params.blendEnabled = true;
    a->blend_params.blendRadius = kRadius;
    a->blend_params.blendRatio = 0.5;
    a->blend_params.blendType = c.kind;
    // The corner and the first move's path in the space it is given in.
    double cornerJoints[6];
    for (int j = 0; j < 6; ++j) cornerJoints[j] = kStartJoints[j] + deltaA[j];
    const Vector6 startPose = chainFlangePose(chain, kStartJoints);
    Vector6 corner;
    if (c.jointFirst) {
        corner = chainFlangePose(chain, cornerJoints);
    } else {
        for (int k = 0; k < 6; ++k) corner[k] = a->path_params.points[k][1];
    }
    auto b = linePackage(2, first);
    for (auto* p : {a.get(), b.get()})
        if (p->path_params.pathType == v::tpl::PATH_LINE) fillMotion(p->motion_params, 100.0, 1000.0, 20000.0);
    // A joint move at 90 deg/s is at its top speed half-way, too fast to
    // slow to the speed the corner's joints follow in the 5 deg left: at
    // 30 deg/s it slows in time and the corner is blended.
    if (c.jointFirst) fillMotion(a->motion_params, kCornerJointSpeed, 400.0, 1.0);
    double goal[3];
    for (int k = 0; k < 6; ++k) {
        b->path_params.points[k][0] = corner[k];
        b->path_params.points[k][1] = corner[k] + (k == 1 ? 60.0 : 0.0);
    }
    for (int k = 0; k < 3; ++k) goal[k] = b->path_params.points[k][1];

    start(*a);
    bool given = false;
    bool blended = false;
    std::vector<TrajPlanResult> rec;
    rec.reserve(kMaxCycles);
    std::vector<int> notices;
    std::vector<bool> inBlend;
    inBlend.reserve(kMaxCycles);
    // The preparation, the curve and the blend stage run on the planning
    // thread: none of their steps may allocate.
    std::size_t stepAllocations = 0;
    for (int i = 0; i < kMaxCycles; ++i) {
        {
            brix::test::ThreadAllocScope scope;
            step();
            stepAllocations += scope.count();
        }
        inBlend.push_back(planner->getTrajOriginBlendStageStatus() == STAGE_BLEND);
        TrajPlanResult r;
        planner->getCurTrajExecResult(&r);
        rec.push_back(r);
        const int s = planner->getCurTrajExecState();
        const int e = planner->getErrorID();
        ASSERT_NE(s, EXEC_ERROR) << std::hex << e << " at " << std::dec << i;
        if (isNotice(e)) notices.push_back(e);
        if (planner->getTrajOriginBlendStageStatus() == STAGE_BLEND) blended = true;
        handNextInWindow(s, *b, given);
        if (given && s == EXEC_FINISHED) break;
    }
    ASSERT_TRUE(given);
    ASSERT_EQ(planner->getCurTrajExecState(), EXEC_FINISHED);
    EXPECT_TRUE(notices.empty()) << std::hex << notices.front();
    EXPECT_TRUE(blended);
    EXPECT_EQ(stepAllocations, 0u) << "allocations in the planning steps of the blended pair";

    auto dist3 = [](const double* p, const double* q) {
        double d = 0.0;
        for (int k = 0; k < 3; ++k) d += (p[k] - q[k]) * (p[k] - q[k]);
        return std::sqrt(d);
    };
    // Distance of p from the segment's line a-b, in n coordinates.
    auto offLine = [](const double* p, const double* from, const double* to, int n) {
        double dd = 0.0, dw = 0.0;
        for (int k = 0; k < n; ++k) {
            dd += (to[k] - from[k]) * (to[k] - from[k]);
            dw += (to[k] - from[k]) * (p[k] - from[k]);
        }
        double e2 = 0.0;
        for (int k = 0; k < n; ++k) {
            const double e = p[k] - from[k] - dw / dd * (to[k] - from[k]);
            e2 += e * e;
        }
        return std::sqrt(e2);
    };
    double cornerXyz[3], startXyz[3];
    for (int k = 0; k < 3; ++k) {
        cornerXyz[k] = corner[k];
        startXyz[k] = startPose[k];
    }
    std::vector<std::array<double, 3>> tcp(rec.size());
    std::vector<std::array<double, 6>> q(rec.size());
    for (size_t i = 0; i < rec.size(); ++i) {
        for (int k = 0; k < 3; ++k) tcp[i][k] = rec[i].tcp_pos[k];
        for (int j = 0; j < 6; ++j) q[i][j] = rec[i].joint_pos[j];
    }
    // Last sample on the first path and first sample from which on the
    // set-points stay on the second.
    size_t leave = 0;
    for (size_t i = 0; i < rec.size(); ++i) {
        const double off = c.jointFirst ? offLine(q[i].data(), kStartJoints, cornerJoints, 6)
                                        : offLine(tcp[i].data(), startXyz, cornerXyz, 3);
        if (off > kOnPath) break;
        leave = i;
    }
    size_t join = rec.size() - 1;
    while (join > 0 && offLine(tcp[join - 1].data(), cornerXyz, goal, 3) < kOnPath) --join;
    ASSERT_LT(leave + 1, join);
    // The first sample off the first path and the last one off the second
    // lie within the radius.
    if (c.leavesWithinRadius) {
        EXPECT_LE(dist3(tcp[leave + 1].data(), cornerXyz), kRadius + 1e-6);
    }
    EXPECT_LE(dist3(tcp[join - 1].data(), cornerXyz), (c.joinWithin > 0.0 ? c.joinWithin : kRadius) + 1e-6);
    // The corner is cut, and never at rest near it.
    for (size_t i = 1; i < rec.size(); ++i) {
        const double d = dist3(tcp[i].data(), cornerXyz);
        EXPECT_GT(d, 1e-3) << i;
        if (d < kRadius) {
            EXPECT_GT(dist3(tcp[i].data(), tcp[i - 1].data()) / kCycle, 1.0) << i;
        }
    }
    // The target reached exactly.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(rec.back().tcp_pos[k], goal[k], 1e-6) << k;

    // Along the blend the path speed keeps to the bounds of its law: the
    // chord per cycle differenced, with all differences of a sample inside
    // the blend.
    if (c.pathJerkPerSpeed > 0.0) {
        size_t first = 0;
        while (first < rec.size() && !inBlend[first]) ++first;
        size_t last = first;
        while (last + 1 < rec.size() && inBlend[last + 1]) ++last;
        ASSERT_GT(first, 0u);
        ASSERT_LT(last + 1, rec.size());
        auto speed = [&](size_t i) { return dist3(tcp[i].data(), tcp[i - 1].data()) / kCycle; };
        // Start speed: the last cycle of the first move; end speed: the
        // first cycle of the line.
        const double w = 1.001 * std::max(speed(first - 1), speed(last + 1));
        constexpr double kAccPerSpeed = 10.0;
        for (size_t i = first + 1; i <= last; ++i) {
            const double acc = (speed(i) - speed(i - 1)) / kCycle;
            EXPECT_LE(std::fabs(acc), kAccPerSpeed * w * 1.05) << i;
            if (i >= first + 2) {
                const double jerk = (speed(i) - 2.0 * speed(i - 1) + speed(i - 2)) / (kCycle * kCycle);
                EXPECT_LE(std::fabs(jerk), c.pathJerkPerSpeed * w * 1.05) << i;
            }
        }
    }

    // A line's corner never runs faster than the programmed 100 mm/s: along
    // the first line, through the blend and along the second line. The
    // chord per cycle is differenced; the allowance covers rounding only.
    // (A joint-space first move has no path speed of its own.)
    if (!c.jointFirst) {
        constexpr double kProgrammedSpeed = 100.0;  // mm/s, both lines
        constexpr double kSpeedAllowance = 1.001;   // 0.1 %
        double fastest = 0.0;
        size_t at = 0;
        for (size_t i = 1; i < rec.size(); ++i) {
            const double v = dist3(tcp[i].data(), tcp[i - 1].data()) / kCycle;
            if (v > fastest) {
                fastest = v;
                at = i;
            }
        }
        EXPECT_LE(fastest, kProgrammedSpeed * kSpeedAllowance) << "at sample " << at << " of " << rec.size();
    }

    // Every joint within its limits, the 4 ms set-points differenced.
    const TrajPlanLimit lim = roomyLimits();
    std::vector<std::array<double, 6>> vel(rec.size()), acc(rec.size());
    for (size_t i = 0; i < rec.size(); ++i) {
        for (int j = 0; j < 6; ++j) {
            const double prev = i == 0 ? kStartJoints[j] : q[i - 1][j];
            vel[i][j] = (q[i][j] - prev) / kCycle;
            acc[i][j] = (vel[i][j] - (i == 0 ? 0.0 : vel[i - 1][j])) / kCycle;
            EXPECT_LE(std::fabs(vel[i][j]), lim.jointLimit.jointSpeedLimit[j] * (1 + 1e-9)) << i << " " << j;
            if (c.jointAccBounded) {
                EXPECT_LE(std::fabs(acc[i][j]), lim.jointLimit.jointAccLimit[j] * (1 + 1e-9)) << i << " " << j;
            }
            if (i > 0 && c.jointJerkBounded) {
                EXPECT_LE(std::fabs(acc[i][j] - acc[i - 1][j]) / kCycle,
                          planner->curDefaultJointMotion.defaultJerk[j] * 1.05)
                    << i << " " << j;
            }
        }
    }
}

// At the 70 % and 85 % marks of a blended line the corner is checked at the
// speed in force: a corner whose tool turn the next line's orientation
// limits cannot make within the blend time halves the limit ratio (against
// the applied ratio), one the limits allow leaves it alone. The blend-time
// look-ahead switched off, no corner is checked and none is halved.
TEST_F(BlendEntry, TooFastCornerHalvesTheLimitRatioAtItsMarks) {
    struct Case {
        const char* name;
        double yawTurn;   // deg, over the second line
        double oriSpeed;  // deg/s, orientation limit of the second line
        bool lookAhead;   // the blend-time look-ahead switch
        bool halved;      // at both marks
    };
    const Case cases[] = {
        {"FeasibleCorner", 0.0, 250.0, true, false},
        {"TurnTooFastForTheOrientationLimit", 90.0, 5.0, true, true},
        {"TurnTooFastWithTheLookAheadOff", 90.0, 5.0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const double first[3] = {80.0, 0.0, 0.0};
        auto a = linePackage(1, first);
        a->blend_params.blendEnabled = true;
        a->blend_params.blendRadius = 20.0;
        a->blend_params.blendRatio = 0.5;
        a->blend_params.blendType = 1;
        fillMotion(a->motion_params, 100.0, 1000.0, 20000.0);
        auto b = linePackage(2, first);
        fillMotion(b->motion_params, 100.0, 1000.0, 20000.0);
        for (int k = 1; k < 4; ++k) b->motion_params.input[k].vmax = c.oriSpeed;
        for (int k = 0; k < 6; ++k) {
            b->path_params.points[k][0] = a->path_params.points[k][1];
            b->path_params.points[k][1] = a->path_params.points[k][1] + (k == 1 ? 60.0 : 0.0);
        }
        b->path_params.points[5][1] += c.yawTurn;
        EXPECT_TRUE(planner->blendTimeLookAhead) << "on from construction";
        planner->blendTimeLookAhead = c.lookAhead;
        start(*a);
        bool given = false;
        // The limit ratio left by the cycle that passed each mark, and the
        // ratio applied when that cycle began.
        int marks = 0;
        double limitAtMark[2] = {0.0, 0.0};
        double appliedAtMark[2] = {0.0, 0.0};
        double lowestLookAhead = 1.0;
        for (int i = 0; i < kMaxCycles; ++i) {
            const v::tpl::VeloScaleInputParams& v = planner->veloScaleInput;
            const bool before70 = planner->blendTo->passed70;
            const bool before85 = planner->blendTo->passed85;
            const double applied = v.targetScale;
            step();
            lowestLookAhead = std::min(lowestLookAhead, v.lookAheadScale);
            const int s = planner->getCurTrajExecState();
            ASSERT_NE(s, EXEC_ERROR) << std::hex << planner->getErrorID();
            if (planner->curTraj == planner->blendTo.get() && marks < 2 &&
                ((!before70 && planner->blendTo->passed70) || (!before85 && planner->blendTo->passed85))) {
                limitAtMark[marks] = v.lookAheadScale;
                appliedAtMark[marks] = applied;
                ++marks;
            }
            handNextInWindow(s, *b, given);
            if (given && s == EXEC_FINISHED) break;
        }
        ASSERT_TRUE(given);
        if (!c.lookAhead) {
            // Switched off, the marks are not even looked at.
            EXPECT_EQ(marks, 0);
            EXPECT_EQ(lowestLookAhead, 1.0);
            continue;
        }
        ASSERT_EQ(marks, 2);
        for (int m = 0; m < 2; ++m) {
            SCOPED_TRACE(m == 0 ? "70 %" : "85 %");
            EXPECT_NEAR(limitAtMark[m], c.halved ? 0.5 * appliedAtMark[m] : 1.0, 1e-12);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CornerIntoLine,
    ::testing::Values(CornerCase{"LineIntoLine", false, v::tpl::PATH_LINE, 1, true, true, 0.0},
                      CornerCase{"JointMoveIntoLine", true, v::tpl::PATH_JOINT, 10, false, false, 200.0},
                      // On a joint-space line the radius is a TCP distance
                      // (found by a search with a tolerance of its own); on
                      // the line it is scaled by the line's length (20 x 60)
                      // and capped at half the line less 0.01. The blend
                      // curve is slowed to what the joints can follow, so
                      // their accelerations stay within the limits.
                      CornerCase{"JointLineIntoLine", true, v::tpl::PATH_JOINT2, 10, false, false, 200.0,
                                 0.5 * 60.0 - 0.01, true}),
    [](const ::testing::TestParamInfo<CornerCase>& i) { return std::string(i.param.name); });

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
