// The single steps the curved and spline kinds add to the planner: the
// move length the blend logic measures, the B-spline blend refusal at the
// start, the switch to a next arc or full circle, the joint-spline
// continuation, the weave step's inputs and the re-plan after a recovery.
#include <gtest/gtest.h>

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
using v::mbl::Vector3;

// Length of one planner cycle in seconds. The re-plan test turns cycle counts into times with it,
// for example 30 cycles into 0.12 s.
constexpr double kCycle = 0.004;

// Adds the flange pose at the start joints to the common fixture, so that Cartesian points can be
// given relative to it. The tests read and write the planner's own fields to reach one step
// without running a whole move up to it.
class PlannerKindSteps : public PlannerFixture {
protected:
    // The base set-up runs first, and the pose is then worked out from the chain, so a derived
    // fixture that overrides this again has to call it before using fromStart.
    void SetUp() override {
        PlannerFixture::SetUp();
        startPose = chainFlangePose(chain, kStartJoints);
    }

    // Hands over limits, speed scale and command afresh before each execution, so that no test
    // depends on what an earlier cycle left in those inputs.
    void cycle(int cmd = v::tpl::CMD_RUN) {
        planner->setCurTrajLimit(roomyLimits());
        planner->setCurTrajVeloScale(v::tpl::VeloScaleInputParams());
        v::tpl::CmdInputParams c;
        c.cmd = cmd;
        planner->setCurTrajCmd(c);
        planner->excute();
    }

    std::unique_ptr<trajPlanPackage> cartesian(int id, v::tpl::PathType type, const std::vector<Vector3>& points) {
        return cartesianPackage(id, type, points, 100.0, 500.0, 5000.0);
    }

    // Shifts the position only. The orientation, columns 3 to 5 of startPose, is not part of the
    // result.
    Vector3 fromStart(double dx, double dy, double dz) const {
        return Vector3{startPose[0] + dx, startPose[1] + dy, startPose[2] + dz};
    }

    // Flange position (mm) of the last set-point's joints.
    Vector3 setPointPosition() const {
        // Goes through the forward kinematics of the commanded joints rather than a Cartesian
        // value of the planner, so a comparison with it also covers the inverse solution.
        double q[6];
        for (int j = 0; j < 6; ++j) q[j] = planner->execResult.joint_pos[j];
        const Vector6 p = chainFlangePose(chain, q);
        return Vector3{p[0], p[1], p[2]};
    }

    Vector6 startPose;
};

// ---- the length the blend logic measures ----

TEST_F(PlannerKindSteps, ArcLengthIsWhatIsLeftOfItsCircleWhenTheBlendIsFirstPrepared) {
    // The centre lies one radius beside the start pose, so at(0) is the start pose itself and the
    // angle about the centre is zero when the move begins.
    constexpr double R = 50.0;
    const Vector3 centre = fromStart(-R, 0, 0);
    auto at = [&](double deg) {
        return Vector3{centre[0] + R * std::cos(deg * v::mbl::deg2rad), centre[1] + R * std::sin(deg * v::mbl::deg2rad), centre[2]};
    };
    auto pkg = cartesian(1, v::tpl::PATH_ARC, {at(0), at(45), at(90)});
    start(*pkg);
    // A few cycles take the arm off the start, so the length left differs from that of the whole
    // quarter circle.
    for (int i = 0; i < 5; ++i) cycle();
    const Vector3 p = setPointPosition();
    // The arc lies in the x-y plane and begins at angle zero, so the angle of the set-point about
    // the centre is directly the part already run.
    const double passedDeg = std::atan2(p[1] - centre[1], p[0] - centre[0]) / v::mbl::deg2rad;
    planner->firstCalculatePathLength();
    // The whole quarter is 50 * pi / 2 = 78.54 mm; with 9 degrees run, 81 degrees or 70.69 mm
    // would be left.
    EXPECT_NEAR(planner->curPathLength, R * (90.0 - passedDeg) * v::mbl::deg2rad, 1e-3);
    EXPECT_EQ(planner->checkTrajectoryPlannerCodeLine(), kCheckpointPathLengthDone);
}

TEST_F(PlannerKindSteps, BSplineLengthIsItsCurveLength) {
    // Way-points evenly on one straight line: the curve through them is
    // that line, so its length is the distance of the ends.
    auto pkg = cartesian(1, v::tpl::PATH_BSPLINE,
                         {fromStart(0, 0, 0), fromStart(10, 20, 0), fromStart(20, 40, 0), fromStart(30, 60, 0)});
    start(*pkg);
    cycle();
    planner->firstCalculatePathLength();
    // The full distance sqrt(900 + 3600) = 67.08 mm is expected although a cycle has run: unlike
    // for the arc, nothing is taken off for the part passed.
    EXPECT_NEAR(planner->curPathLength, std::sqrt(30.0 * 30.0 + 60.0 * 60.0), 1e-6);
}

struct SplineLengthCase {
    const char* name;
    double blendRadius;  // points
    int32_t stateBefore;
    int32_t stateAfter;
    int checkpoint;
};

class PlannerJointSplineLength : public PlannerKindSteps, public ::testing::WithParamInterface<SplineLengthCase> {};

// For a joint spline the path length is a number of points, not a distance: five points give 5.0,
// in the same unit as the blend radius it is weighed against.
TEST_P(PlannerJointSplineLength, CountsItsPointsAndOpensTheWindowForASmallRadius) {
    const SplineLengthCase& c = GetParam();
    auto pkg = std::make_unique<trajPlanPackage>();
    pkg->id = 1;
    pkg->path_params.pathType = v::tpl::PATH_JOINT_SPLINE;
    pkg->path_params.pointCount = 5;
    for (int k = 0; k < 5; ++k)
        for (int j = 0; j < 6; ++j) pkg->path_params.points[j][k] = kStartJoints[j] + 3.0 * k;
    fillMotion(pkg->motion_params, 60.0, 300.0, 3000.0);
    start(*pkg);
    cycle();
    // Radius and state are written after the start and the cycle, directly before the call, so
    // that neither of those can replace them.
    planner->headBlendInput.blendRadius = c.blendRadius;
    planner->blendPrepState = c.stateBefore;
    planner->firstCalculatePathLength();
    EXPECT_EQ(planner->curPathLength, 5.0);
    EXPECT_EQ(planner->blendPrepState, c.stateAfter);
    EXPECT_EQ(planner->checkTrajectoryPlannerCodeLine(), c.checkpoint);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlannerJointSplineLength,
    ::testing::Values(
        // Event 2 from state 1 opens the window (state 2); no closing checkpoint.
        SplineLengthCase{"SmallRadiusOpensTheWindow", 4.9, 1, 2, kCheckpointPathLengthEnter},
        SplineLengthCase{"RadiusOfFiveWaits", 5.0, 1, 1, kCheckpointPathLengthEnter}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- B-spline blend refused at the start ----

struct SplineStartCase {
    // Also becomes the suffix of the test's name, for which googletest takes only letters, digits
    // and underscores, and no name twice within a suite.
    const char* name;
    int points;
    bool blendOption;
    bool eaxisMove;
    bool refused;
};

class PlannerSplineStart : public PlannerKindSteps, public ::testing::WithParamInterface<SplineStartCase> {};

// No cycle is run: the refusal has to show right after the start, as a notice, while the planner
// stays idle and does not go into an error.
TEST_P(PlannerSplineStart, BlendsOnlyWithEnoughPointsOrItsSwitch) {
    const SplineStartCase& c = GetParam();
    std::vector<Vector3> points;
    // The points zigzag, (0, 0), (15, 5), (30, 0) and so on, so with three or more of them the
    // curve is not a straight line.
    for (int k = 0; k < c.points; ++k) points.push_back(fromStart(15.0 * k, 5.0 * (k % 2), 0));
    auto pkg = cartesian(1, v::tpl::PATH_BSPLINE, points);
    pkg->blend_params.blendEnabled = true;
    pkg->blend_params.blendRadius = 5.0;
    pkg->blend_params.blendOption = c.blendOption;
    pkg->path_params.eaxisMove = c.eaxisMove;
    start(*pkg);
    EXPECT_EQ(planner->getCurTrajExecState(), EXEC_IDLE);
    EXPECT_EQ(planner->blendInput.blendEnabled, !c.refused);
    EXPECT_EQ(planner->getErrorID(), c.refused ? kNoticeVibrationOptionChanged : 0);
    if (c.refused) {
        EXPECT_EQ(planner->blendInput.blendRadius, 0.0);
    }
}

// The first three cases fix the limit: two points are too few unless the option is set, three are
// enough without it. The last one has four points and is still refused, so moving external axes
// outweigh the point count.
INSTANTIATE_TEST_SUITE_P(Cases, PlannerSplineStart,
                         ::testing::Values(SplineStartCase{"TwoPointsWithoutSwitch", 2, false, false, true},
                                           SplineStartCase{"TwoPointsWithSwitch", 2, true, false, false},
                                           SplineStartCase{"ThreePoints", 3, false, false, false},
                                           SplineStartCase{"ExternalAxesMove", 4, false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the switch to a next arc ----

struct NextArcCase {
    const char* name;
    v::tpl::PathType type;
    double angle;        // rad, given in place of the end point
    double blendRadius;  // mm, of the running move
    double angleAfter;
};

class PlannerNextArc : public PlannerKindSteps, public ::testing::WithParamInterface<NextArcCase> {};

// Stages the next arc by hand while a line is running, then calls the switch directly. The arm is
// still on the line then, so the arc's given start has to give way to the present position.
TEST_P(PlannerNextArc, StartsWhereTheArmIsAndClosesOrShortensAsGiven) {
    const NextArcCase& c = GetParam();
    auto line = cartesian(1, v::tpl::PATH_LINE, {fromStart(0, 0, 0), fromStart(40, 0, 0)});
    line->blend_params.blendEnabled = true;
    start(*line);
    for (int i = 0; i < 20; ++i) cycle();
    // Set on the running move after its start, since the switch shortens a given angle by this
    // move's radius and not by the next one's.
    planner->blendInput.blendRadius = c.blendRadius;

    // The next arc as staged: radius 50 about a centre beside the line.
    constexpr double R = 50.0;
    // With the centre 50 mm beside the line's end, at(-90) is that end, at(0) lies at (90, 50) and
    // at(90) at (40, 100), all relative to the start.
    const Vector3 centre = fromStart(40, R, 0);
    auto at = [&](double deg) {
        return Vector3{centre[0] + R * std::cos(deg * v::mbl::deg2rad), centre[1] + R * std::sin(deg * v::mbl::deg2rad), centre[2]};
    };
    auto next = cartesian(2, c.type, {at(-90), at(0), at(90)});
    next->path_params.arcAngle = c.angle;
    // The inputs are complete, the angle included, before the path object gets them below, and its
    // parameters are calculated last from what it was given.
    planner->nextPathInput = next->path_params;
    planner->nextMotionInput = next->motion_params;
    planner->nextBlendInput = next->blend_params;
    planner->nextCoordinate = trajPlanCoordinate();
    const Vector3 remembered = at(-90);
    // The remembered key pose takes its position from the arc's given start and its orientation
    // from the start pose. A full circle later closes on this position.
    for (int col = 0; col < 3; ++col) planner->nextKeyPoses[0][col] = remembered[col];
    for (int col = 3; col < 6; ++col) planner->nextKeyPoses[0][col] = startPose[col];
    // The next path is staged in the second arc object, yet after the switch the current path has
    // to be the first one, which leaves the second free for staging again.
    planner->nextPath = planner->arcPathB.get();
    planner->nextPath->setPathInputParams(planner->nextPathInput);
    ASSERT_EQ(planner->nextPath->calParams(), 0);

    // Read before the switch, so the expected start does not depend on anything the switch writes.
    const Vector3 here = setPointPosition();
    planner->gotoNextTarget();
    ASSERT_NE(planner->execState, EXEC_ERROR) << std::hex << planner->errorId;
    // A full circle is also expected to come out as a plain arc, so code after the switch cannot
    // tell the two apart by the path type.
    EXPECT_EQ(planner->pathInput.pathType, v::tpl::PATH_ARC);
    EXPECT_EQ(planner->prevPathType, v::tpl::PATH_ARC);
    EXPECT_EQ(planner->curTraj, planner->arcTo.get());
    EXPECT_EQ(planner->curPath, planner->arcPathA.get());
    EXPECT_FALSE(planner->jointSpaceState);
    for (int col = 0; col < 3; ++col) EXPECT_NEAR(planner->pathInput.points[col][0], here[col], 1e-6) << col;
    if (c.type == v::tpl::PATH_FULL_CIRCLE) {
        // The circle then runs from the present position through the given middle point to the
        // given start. The comparison is exact because the end is a copy, while the start above
        // goes through the kinematics.
        for (int col = 0; col < 3; ++col) EXPECT_EQ(planner->pathInput.points[col][2], remembered[col]) << col;
    }
    EXPECT_NEAR(planner->pathInput.arcAngle, c.angleAfter, 1e-12);
}

// The threshold is 0.001 rad, itself included. Below it the angle stays as given: 0.0009 less 10 /
// 50 would be negative. At it, 0.0025 mm over 50 mm takes off 0.00005 and leaves 0.00095.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlannerNextArc,
    ::testing::Values(NextArcCase{"FullCircleClosesOnItsGivenStart", v::tpl::PATH_FULL_CIRCLE, 0.0, 10.0, 0.0},
                      NextArcCase{"AngleBelowTheThresholdIsKept", v::tpl::PATH_ARC, 0.0009, 10.0, 0.0009},
                      // 0.5 rad less 10 mm over the 50 mm radius.
                      NextArcCase{"GivenAngleLosesTheBlendedPart", v::tpl::PATH_ARC, 0.5, 10.0, 0.5 - 10.0 / 50.0},
                      NextArcCase{"AngleAtTheThresholdIsShortened", v::tpl::PATH_ARC, 0.001, 0.0025, 0.001 - 0.00005}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the joint-spline continuation ----

struct ContinuationCase {
    const char* name;
    int points;
    int passed;      // as the segment reports it
    int pointsLeft;  // of the new move, the present joints first
    // Defaults to false, so that cases with several points left can omit it.
    bool lastOnly = false;  // only the last point is left ahead
};

class PlannerJointSplineContinuation : public PlannerKindSteps,
                                       public ::testing::WithParamInterface<ContinuationCase> {};

// Calls the switch with no next move staged, only with the pending flag raised, and checks the
// table it builds: the present joints first, then the points still ahead.
TEST_P(PlannerJointSplineContinuation, RunsTheRestOfTheSplineFromThePresentJoints) {
    const ContinuationCase& c = GetParam();
    auto pkg = std::make_unique<trajPlanPackage>();
    pkg->id = 1;
    pkg->path_params.pathType = v::tpl::PATH_JOINT_SPLINE;
    pkg->path_params.pointCount = c.points;
    // Two degrees per point show which point an entry came from, and the added joint number gives
    // every joint its own offset, so mixed-up rows would be noticed.
    for (int k = 0; k < c.points; ++k)
        for (int j = 0; j < 6; ++j) pkg->path_params.points[j][k] = kStartJoints[j] + 2.0 * k + j;
    fillMotion(pkg->motion_params, 60.0, 300.0, 3000.0);
    start(*pkg);
    for (int i = 0; i < 3; ++i) cycle();
    ASSERT_EQ(planner->curTraj, planner->sJointTo.get());
    // The progress is set by hand, because three cycles do not bring the segment to the wanted
    // span; the value may even lie beyond the point count.
    planner->sJointTo->curSpan = c.passed;
    const v::mbl::Vector10 here = planner->cmdStatePrev.q;

    planner->pendingNextTarget = true;
    planner->gotoNextTarget();
    EXPECT_FALSE(planner->pendingNextTarget);
    ASSERT_NE(planner->execState, EXEC_ERROR) << std::hex << planner->errorId;
    EXPECT_EQ(planner->pathInput.pathType, v::tpl::PATH_JOINT_SPLINE);
    EXPECT_EQ(planner->pathInput.pointCount, c.pointsLeft);
    for (int j = 0; j < 6; ++j) EXPECT_EQ(planner->pathInput.points[j][0], here[j]) << j;
    if (c.lastOnly) {
        // Only the last point is left: it is kept, with the point half way
        // to it, since a spline takes three points at least.
        for (int j = 0; j < 6; ++j) {
            const double last = kStartJoints[j] + 2.0 * (c.points - 1) + j;
            EXPECT_DOUBLE_EQ(planner->pathInput.points[j][1], 0.5 * (here[j] + last)) << j;
            EXPECT_EQ(planner->pathInput.points[j][2], last) << j;
        }
    } else {
        // With 8 points and 4 passed, 4 are skipped: entries 1 to 3 are the old points 5 to 7, and
        // the present joints stand in for old point 4.
        const int skipped = c.points - c.pointsLeft;
        for (int k = 1; k < c.pointsLeft; ++k) {
            for (int j = 0; j < 6; ++j) {
                EXPECT_EQ(planner->pathInput.points[j][k], kStartJoints[j] + 2.0 * (k + skipped) + j)
                    << k << " " << j;
            }
        }
    }
    // Nothing is left over behind the last point.
    EXPECT_EQ(planner->pathInput.points[0][c.pointsLeft], 0.0);
    EXPECT_EQ(planner->curTraj, planner->sJointTo.get());
    EXPECT_TRUE(planner->jointSpaceState);
    EXPECT_EQ(planner->prevPathType, v::tpl::PATH_JOINT_SPLINE);
    EXPECT_EQ(planner->checkTrajectoryPlannerCodeLine(), kCheckpointNextTargetDone);
    // The segment plans what is left.
    for (int i = 0; i < 3; ++i) {
        // A table of the right size could still be one the segment refuses, so it is run for a few
        // cycles as well.
        cycle();
        ASSERT_NE(planner->execState, EXEC_ERROR) << "cycle " << i << std::hex << " 0x" << planner->errorId;
    }
}

// Normally the points less those passed are left: 6 - 1 = 5 and 8 - 4 = 4. For five points the
// passed count is held at 3, so 4 and 7 both leave two points, which the half-way point makes
// three.
INSTANTIATE_TEST_SUITE_P(Cases, PlannerJointSplineContinuation,
                         ::testing::Values(ContinuationCase{"FromTheSecondPoint", 6, 1, 5},
                                           ContinuationCase{"HalfWay", 8, 4, 4},
                                           // In the last two spans the spline still heads
                                           // for its last point: the new move keeps it.
                                           ContinuationCase{"AllButOnePassedKeepsTheLastPoint", 5, 4, 3, true},
                                           ContinuationCase{"CountPastTheEndKeepsTheLastPoint", 5, 7, 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- weaving ----

TEST_F(PlannerKindSteps, NewWeldParametersReachTheWeaveInTheNextStepOnly) {
    auto pkg = cartesian(1, v::tpl::PATH_LINE, {fromStart(0, 0, 0), fromStart(60, 0, 0)});
    pkg->path_params.weld.weaveType = 2;
    pkg->path_params.weld.frequency = 2.0;
    pkg->path_params.weld.amplitude = 0.002;
    start(*pkg);
    for (int i = 0; i < 5; ++i) cycle();
    EXPECT_TRUE(planner->weaveStepRan);
    v::tpl::WeldInputParams changed = pkg->path_params.weld;
    changed.amplitude = 0.004;
    // The update only stores the values and raises a flag; the weave object gets them in the next
    // cycle, which also lowers the flag. The checks before and after that cycle pin down this
    // order.
    planner->updateCombineMotionParams(changed);
    EXPECT_TRUE(planner->weldParamsChanged);
    EXPECT_EQ(planner->pathInput.weld.amplitude, 0.004);
    EXPECT_FALSE(planner->weldWeaveTo->paramsPending);
    cycle();
    EXPECT_FALSE(planner->weldParamsChanged);
    EXPECT_TRUE(planner->weldWeaveTo->paramsPending);
    EXPECT_EQ(planner->weldWeaveTo->pendingParams.amplitude, 0.004);
}

TEST_F(PlannerKindSteps, WeaveIsToldFiveSecondsWhileTheBlendDecoratorLeads) {
    auto pkg = cartesian(1, v::tpl::PATH_LINE, {fromStart(0, 0, 0), fromStart(60, 0, 0)});
    pkg->path_params.weld.weaveType = 2;
    pkg->path_params.weld.frequency = 2.0;
    pkg->path_params.weld.amplitude = 0.002;
    start(*pkg);
    cycle();
    EXPECT_NEAR(planner->weldWeaveTo->leadRemainTime, planner->curTraj->getCurInterpComposeRemainTime(), 1e-12);
    // The leading segment is exchanged by hand and only the weave step is called, since a whole
    // cycle might choose another segment before the weave is told its time.
    planner->curTraj = planner->blendTo.get();
    planner->excuteWeldWeavePathPlan();
    EXPECT_EQ(planner->weldWeaveTo->leadRemainTime, 5.0);
}

// One started planner serves all cases, so each sets both the switch and the path type again
// before it calls the step.
TEST_F(PlannerKindSteps, NoWeaveStepWithoutWeavingOrOnAKindWithoutALead) {
    struct Case {
        const char* name;
        bool weaveOn;
        v::tpl::PathType type;
    };
    const Case cases[] = {{"Off", false, v::tpl::PATH_LINE},
                          {"Spiral", true, v::tpl::PATH_SPIRAL},
                          {"BSpline", true, v::tpl::PATH_BSPLINE}};
    auto pkg = cartesian(1, v::tpl::PATH_LINE, {fromStart(0, 0, 0), fromStart(60, 0, 0)});
    start(*pkg);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        planner->weaveOn = c.weaveOn;
        planner->pathInput.pathType = c.type;
        // Raised beforehand, so that finding it lowered proves the step itself cleared it and did
        // not merely leave it untouched.
        planner->weaveStepRan = true;
        planner->excuteWeldWeavePathPlan();
        EXPECT_FALSE(planner->weaveStepRan);
    }
}

// ---- the re-plan after a recovery ----

TEST_F(PlannerKindSteps, ReplanRestartsFromTheRecordedStopAndClearsTheMoveIntegrators) {
    auto pkg = cartesian(1, v::tpl::PATH_LINE, {fromStart(0, 0, 0), fromStart(80, 0, 0)});
    start(*pkg);
    for (int i = 0; i < 30; ++i) cycle();
    // Each flag is put opposite to what the re-plan has to leave, otherwise the checks below could
    // pass without it doing anything.
    planner->trajActive = false;
    planner->weaveDone = true;
    planner->weaveHold = true;
    planner->oriPauseCmd = true;
    planner->stopStateValid = true;
    // The recorded stop: a few degrees off the last command on joint 1.
    TrajPlanResult stop = planner->execResult;
    // The offset tells the two possible restart points apart: a restart from the last command
    // would miss the recorded stop by 0.5.
    stop.joint_pos[0] += 0.5;
    planner->originResult = stop;
    planner->motionInput.input[0].v0 = 50.0;

    planner->updateParamsAfterReplan();
    EXPECT_TRUE(planner->trajActive);
    EXPECT_EQ(planner->cmdInput.cmd, v::tpl::CMD_REPLAN);
    EXPECT_EQ(planner->motionInput.input[0].v0, 0.0);
    // Both remembered states have to take the recorded stop, or one of them would still hold the
    // command from before it.
    EXPECT_EQ(planner->cmdStatePrev.q[0], stop.joint_pos[0]);
    EXPECT_EQ(planner->replanStatePrev.q[0], stop.joint_pos[0]);
    EXPECT_FALSE(planner->weaveDone);
    EXPECT_FALSE(planner->weaveHold);
    EXPECT_FALSE(planner->oriPauseCmd);
    EXPECT_EQ(planner->shaperSegStartTime, 0.0);
    // The move's clock is the segment's: 30 cycles have run.
    EXPECT_NEAR(planner->elapsedTime, 30 * kCycle, 1e-9);
    // A thousand cycles of 4 ms, which is 4 s.
    EXPECT_EQ(planner->bSplineStepTarget, 1000.0 * kCycle);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
