/*
 * Tests how the planner is built, its transition tables, its setters and queries, and how a motion
 * package becomes a running move, a next move or an error. The tests read and write planner
 * members directly: a state that normally arises during execution, such as an open blend window,
 * is assigned before the call under test. After a successful start, curTraj and curPath point to
 * objects the planner itself owns; a refused package leaves curTraj null. With the window open and
 * blending enabled, a package fills the next-move members and leaves the running move alone, while
 * with blending disabled it replaces that move. Expected poses come from the forward kinematics of
 * the test arm, so they do not depend on the planner.
 */
#include "rtl/planner/TrajectoryPlanner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "AllocCounter.h"
#include "kdl/ChainBuilder.h"
#include "kdl/ChainFkSolver.h"
#include "kdl/Solver6.h"
#include "mbl/Frame.h"
#include "PlannerTestArm.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::rtl;
using v::mbl::Frame;
using v::mbl::Vector10;
using v::mbl::Vector6;
using v::tpl::PathInputParams;

using namespace plannertest;

// ---- construction ----

struct ObjectsCase {
    // Also becomes the suffix of the generated test name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    // True builds the main planner with all its objects, false the smaller recovery planner.
    bool full;
};

class PlannerConstruction : public ::testing::TestWithParam<ObjectsCase> {};

TEST_P(PlannerConstruction, BuildsTheObjectsOfItsKindAndStartsWithoutAMove) {
    v::kdl::Chain chain = buildArm();
    // Declared before the planner because the planner keeps a pointer to it and must be destroyed
    // first.
    v::kdl::Solver6 solver(chain, 0.004);
    const bool full = GetParam().full;
    TrajectoryPlanner p(&solver, full);

    EXPECT_EQ(p.plannerName, "TrajectoryPlanner");
    EXPECT_EQ(p.full, full);
    EXPECT_EQ(p.solver6, &solver);
    // Always built.
    EXPECT_NE(p.lineTo, nullptr);
    EXPECT_NE(p.jointTo, nullptr);
    EXPECT_NE(p.linePathA, nullptr);
    EXPECT_NE(p.jointPathA, nullptr);
    EXPECT_NE(p.blendTo, nullptr);
    EXPECT_NE(p.headBlendCalc, nullptr);
    EXPECT_NE(p.tailBlendCalc, nullptr);
    EXPECT_NE(p.oriConstraint, nullptr);
    EXPECT_NE(p.eAxisSolverCur, nullptr);
    EXPECT_NE(p.eAxisSolverNext, nullptr);
    EXPECT_NE(p.veloScaleMachine, nullptr);
    EXPECT_NE(p.trajPid, nullptr);
    EXPECT_NE(p.stopRamps[0], nullptr);
    EXPECT_NE(p.stopRamps[1], nullptr);
    EXPECT_EQ(p.msFilters.size(), 2u);
    EXPECT_EQ(p.cycleFilters.size(), 9u);
    EXPECT_EQ(p.transferFunctions.size(), 30u);
    // Only in the main planner.
    EXPECT_EQ(p.linePathB != nullptr, full);
    EXPECT_EQ(p.jointPathB != nullptr, full);
    EXPECT_EQ(p.jointToB != nullptr, full);
    EXPECT_EQ(p.jjBlend != nullptr, full);
    // Arc, spiral and weld weave objects exist in both kinds, unlike the second arc path checked
    // further down.
    EXPECT_NE(p.arcTo, nullptr);
    EXPECT_NE(p.arcPathA, nullptr);
    EXPECT_NE(p.spiralTo, nullptr);
    EXPECT_NE(p.weldWeaveTo, nullptr);
    // The spline kinds only in the main planner, two of each B-spline
    // object for the blend between splines.
    EXPECT_EQ(p.sJointTo != nullptr, full);
    EXPECT_EQ(p.bSplineTo != nullptr, full);
    EXPECT_EQ(p.bSplineToB != nullptr, full);
    EXPECT_EQ(p.bSplinePathA != nullptr, full);
    EXPECT_EQ(p.bSplinePathB != nullptr, full);
    EXPECT_EQ(p.arcPathB != nullptr, full);
    EXPECT_EQ(p.bSplineBlend != nullptr, full);

    EXPECT_EQ(p.curTraj, nullptr);
    EXPECT_EQ(p.curPath, nullptr);
    EXPECT_EQ(p.getCurTrajExecState(), EXEC_IDLE);
    EXPECT_FALSE(p.trajActive);
    EXPECT_EQ(p.dof, 6);
    EXPECT_EQ(p.dofByte, 6);
    // Zero would be a possible blend type, so -1 stands for no previous blend.
    EXPECT_EQ(p.prevBlendType, -1);
    EXPECT_EQ(p.minBlendRadius, 1.0);
    // Ratios start at one, which leaves the speed unchanged until something limits it.
    EXPECT_EQ(p.startVeloScale, 1.0);
    EXPECT_EQ(p.prevLimitRatio, 1.0);
    EXPECT_EQ(p.optTracker.limitHistory, 1.0);
    EXPECT_TRUE(p.jjBlendFirstPredict);
    EXPECT_TRUE(p.nextTrajShaperOn);
    EXPECT_TRUE(p.nextPathShaperOn);
    EXPECT_TRUE(p.weaveStepRan);
    EXPECT_TRUE(p.ikErrorOption);
    // Each of the four blend inputs must start at level 1; a zeroed record would not do.
    for (const auto* b : {&p.nextBlendInput, &p.blendStageInput, &p.headBlendInput, &p.tailBlendInput})
        EXPECT_EQ(b->blendLevel, 1);
    EXPECT_TRUE(p.callbacks.empty());
    // The reason code is the index into this table, so the order of the names has to match the
    // codes.
    EXPECT_EQ(p.blendCancelReasonNames[0], "NormalCase");
    EXPECT_EQ(p.blendCancelReasonNames[2], "NextTrajToolChanged");
    EXPECT_EQ(p.blendCancelReasonNames[6], "ReceiveNextTrajTooLate");
    EXPECT_EQ(p.blendCancelReasonNames[17], "VibrationControlOptionChanged");
    EXPECT_EQ(p.blendCancelReasonNames[18], "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlannerConstruction,
                         ::testing::Values(ObjectsCase{"main", true}, ObjectsCase{"recovery", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlannerWithoutSolver, BuildsWithoutKinematicsObjectsAndRefusesAPoseTarget) {
    TrajectoryPlanner p(nullptr, false);
    EXPECT_EQ(p.solver6, nullptr);
    EXPECT_EQ(p.eAxisSolverCur, nullptr);
    trajPlanPackage pkg;
    pkg.id = 1;
    // A pose target for a joint move has to be turned into joints, which takes the solver this
    // planner was not given.
    pkg.path_params.pathType = v::tpl::PATH_JOINT_POS;
    pkg.path_params.pointCount = 2;
    p.setCurTrajInfo(pkg);
    // The refusal has to come as an error state with an error id, not as a null access.
    p.init();
    EXPECT_EQ(p.getCurTrajExecState(), EXEC_ERROR);
    EXPECT_NE(p.getErrorID(), 0);
    EXPECT_FALSE(p.trajActive);
}

TEST(PlannerTables, StageFollowsTheRequestButFinishingIsNeverLeft) {
    TrajectoryPlanner p(nullptr, false);
    // Runs through every pair. The requested stage is taken as it is, except that a planner
    // already in the finishing stage stays there whatever is requested.
    for (int req = 0; req < STAGE_COUNT; ++req)
        for (int cur = 0; cur < STAGE_COUNT; ++cur)
            EXPECT_EQ(p.stageTable[req][cur], cur == STAGE_FINISHING ? STAGE_FINISHING : req)
                << "request " << req << " stage " << cur;
}

TEST(PlannerTables, BlendPreparationTransitionsOfTheNarrative) {
    TrajectoryPlanner p(nullptr, false);
    struct Step {
        const char* name;
        int event;
        int from;
        int to;
    };
    // The table is indexed by event first and current state second. The same event leads to
    // different places: a next move takes state 2 to 3, sends a prepared 5 back to 3 to be redone,
    // but leaves 0 at 0 because no blend was started.
    const Step steps[] = {
        {"cancel from any state", PREP_EVENT_CANCEL, 6, 0},
        {"start on a blending move", PREP_EVENT_START, 0, 1},
        {"window opens before the next move", PREP_EVENT_WINDOW, 1, 2},
        {"next move in an open window", PREP_EVENT_NEXT_MOVE, 2, 3},
        {"next move before anything started", PREP_EVENT_NEXT_MOVE, 0, 0},
        {"tail side prepared", PREP_EVENT_TAIL_READY, 3, 4},
        {"pre-Bezier plan accepted", PREP_EVENT_PRE_BEZIER, 4, 5},
        {"blend may begin", PREP_EVENT_BLEND_BEGIN, 5, 6},
        {"redo keeps a prepared blend to be redone", PREP_EVENT_NEXT_MOVE, 5, 3},
        {"resume restarts a prepared blend", PREP_EVENT_START, 6, 3},
    };
    for (const Step& s : steps) EXPECT_EQ(p.blendPrepTable[s.event][s.from], s.to) << s.name;
}

// ---- callbacks, look-ahead count, reference joints ----

TEST(PlannerLookAhead, IterationCountSplitsTheThirtyCycleWindow) {
    struct Case {
        const char* name;
        int n;
        // The stride is 30 / n in whole cycles and the remainder is what is left over: 7 steps
        // give a stride of 4 and leave 2.
        int count, stride, remainder;
    };
    // Only 1 to 30 are taken; 0, 31 and -4 all fall back to 5 steps with a stride of 6.
    const Case cases[] = {
        {"one step", 1, 1, 30, 0},      {"uneven split", 7, 7, 4, 2},   {"every cycle", 30, 30, 1, 0},
        {"zero falls back", 0, 5, 6, 0}, {"above range", 31, 5, 6, 0}, {"negative", -4, 5, 6, 0},
    };
    TrajectoryPlanner p(nullptr, false);
    // A new planner already holds the same values as the fallback.
    EXPECT_EQ(p.lookAheadIterCount, 5);
    EXPECT_EQ(p.lookAheadStride, 6);
    EXPECT_EQ(p.lookAheadRemainder, 0);
    for (const Case& c : cases) {
        // All rows share one planner, so a rejected count must overwrite the previous row's values
        // and not simply leave them.
        p.setLookAheadIterCount(c.n);
        EXPECT_EQ(p.lookAheadIterCount, c.count) << c.name;
        EXPECT_EQ(p.lookAheadStride, c.stride) << c.name;
        EXPECT_EQ(p.lookAheadRemainder, c.remainder) << c.name;
    }
}

TEST(PlannerCallbacks, UnknownKeyYieldsAnEmptyEntryAndRegisteringAgainReplaces) {
    TrajectoryPlanner p(nullptr, false);
    // Asking for a key nobody registered does not fail: it returns an empty function and leaves an
    // empty entry in the map, so callers must test the result before calling it.
    auto missing = p.getCallBack(3);
    EXPECT_FALSE(static_cast<bool>(missing));
    ASSERT_EQ(p.callbacks.count(3), 1u);
    EXPECT_FALSE(static_cast<bool>(p.callbacks[3]));

    p.registCallBack(0, [](const Vector10&, const Vector10&, const Vector10&, const Vector10&) { return 0.25; });
    p.registCallBack(0, [](const Vector10& q, const Vector10&, const Vector10&, const Vector10&) { return q[0]; });
    // Two entries: key 3 from the query above and key 0, which the second registration reused.
    EXPECT_EQ(p.callbacks.size(), 2u);
    Vector10 q;
    q[0] = 0.7;
    auto fn = p.getCallBack(0);
    ASSERT_TRUE(static_cast<bool>(fn));
    // The first callback would return 0.25; getting q[0] back proves that the later one is in
    // place.
    EXPECT_EQ(fn(q, Vector10(), Vector10(), Vector10()), 0.7);
}

TEST(PlannerReferenceJoints, WindowStateFillsTheNextMovesJointsOnly) {
    TrajectoryPlanner p(nullptr, false);
    v::mbl::Vector7 q;
    for (int i = 0; i < 7; ++i) q[i] = 10.0 * (i + 1);

    // In the blend window the reference belongs to the move that is still to come. It is stored,
    // but the seed of the running move must not change.
    p.execState = EXEC_BLEND_WINDOW;
    p.setRefJointForIK(q, true);
    EXPECT_TRUE(p.useRefJoint);
    EXPECT_EQ(p.refJoint[6], 70.0);
    EXPECT_FALSE(p.useIkSeedJoints);
    EXPECT_EQ(p.ikSeedJoints[0], 0.0);

    // Outside the window the same call sets the inverse kinematics seed at once and keeps a copy
    // of it.
    p.execState = EXEC_RUNNING;
    p.setRefJointForIK(q, true);
    EXPECT_TRUE(p.useIkSeedJoints);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(p.ikSeedJoints[i], q[i]);
        EXPECT_EQ(p.refJointCopy[i], q[i]);
    }
}

TEST(PlannerQueries, FreshPlannerAnswersZeroAndItsDefaults) {
    // No solver is needed, because none of these queries touches the kinematics.
    TrajectoryPlanner p(nullptr, true);
    EXPECT_EQ(p.getCurTrajPassedLength(), 0.0);
    EXPECT_EQ(p.getCurTrajRemainLength(), 0.0);
    EXPECT_EQ(p.getCurTrajPassedTime(), 0.0);
    EXPECT_EQ(p.getCurTrajRemainTime(), 0.0);
    EXPECT_EQ(p.getCurTrajectoryInterpPointIndex(), 0);
    EXPECT_EQ(p.getLeadAxis(), 0u);
    EXPECT_EQ(p.getBlendStageStatus(), STAGE_NO_BLEND);
    EXPECT_EQ(p.getTrajOriginBlendStageStatus(), STAGE_NO_BLEND);
    EXPECT_EQ(p.checkTrajectoryPlannerCodeLine(), 0);
    EXPECT_FALSE(p.getBlendCancel());
    // Taken in metres and stored in millimetres: 0.125 becomes 125.
    p.setResumePathLength(0.125);
    EXPECT_DOUBLE_EQ(p.resumePathLength, 125.0);

    trajPlanCoordinate in;
    in.toolFrame[2] = 100.0;
    in.userFrame[0] = 5.0;
    in.baseFrame[5] = 90.0;
    p.setCurTrajCoordinate(in);
    trajPlanCoordinate out;
    p.getCurTrajCoordinate(&out);
    EXPECT_EQ(out.toolFrame[2], 100.0);
    EXPECT_EQ(out.userFrame[0], 5.0);
    EXPECT_EQ(out.baseFrame[5], 90.0);
    // A null target is accepted, and the call returns without writing.
    p.getCurTrajCoordinate(nullptr);
}

// ---- reset ----

TEST(PlannerReset, ReturnsToNoMoveAndKeepsStateLimitsAndRequests) {
    TrajectoryPlanner p(nullptr, true);
    // Gives every member checked below a value other than its default, so that both a missed reset
    // and a wrong one show up.
    p.execState = EXEC_RUNNING;
    p.trajActive = true;
    p.pendingBlendStage = true;
    p.blendCancel = true;
    p.lastTrajId = 42;
    p.nextMoveReceived = true;
    p.curPathLength = 12.0;
    p.nextPathInput.pathType = v::tpl::PATH_LINE;
    p.nextPathInput.pointCount = 2;
    p.nextPathInput.points[0][1] = 3.0;
    p.nextCoordinate.toolFrame[0] = 1.0;
    p.nextCoordinate.userFrame[0] = 2.0;
    p.nextCoordinate.baseFrame[0] = 3.0;
    p.useRefJoint = true;
    p.refJoint[0] = 4.0;
    p.nextEAxisValid[1] = true;
    p.nextEAxisScheme[1].dof = 2;
    p.nextBlendInput.blendRadius = 20.0;
    p.nextBlendInput.blendLevel = 7;
    p.nextEAxisSpeedCheck = true;
    p.blendPrepState = 4;
    p.blendPrepEvent = 4;
    p.stageRequest = 3;
    p.blendStage = STAGE_BLEND;
    p.blendCancelReason = 6;
    p.headBlendOutput.axisRatioLow[2] = 1.0;
    p.headBlendOutput.blendAccHigh[3] = 2.0;
    // A neighbour of the cleared element, set to show where the clearing of this array stops.
    p.headBlendOutput.blendAccHigh[4] = 5.0;
    p.tailBlendOutput.blendVelHigh[9] = 1.0;
    p.windowCycles = 8;
    p.finishingEntered = true;
    p.optState = 2;
    p.optValid = true;
    p.optTracker.limitHistory = 0.3;
    p.optTracker.initialised = true;
    p.jjBlendFirstPredict = false;
    p.prevLimitRatio = 0.4;
    p.pathInput.pathType = v::tpl::PATH_JOINT;
    p.pathInput.pointCount = 2;
    p.pathInput.points[0][1] = 9.0;
    p.jointLimit.maxVel[0] = 123.0;

    p.reset();

    EXPECT_FALSE(p.nextMoveReceived);
    EXPECT_EQ(p.curPathLength, 0.0);
    EXPECT_EQ(p.nextPathInput.pathType, v::tpl::PATH_NONE);
    EXPECT_EQ(p.nextPathInput.points[0][1], 0.0);
    EXPECT_EQ(p.nextCoordinate.toolFrame[0], 0.0);
    EXPECT_EQ(p.nextCoordinate.userFrame[0], 0.0);
    // Reset clears the tool and user frames of the next move but keeps its base frame.
    EXPECT_EQ(p.nextCoordinate.baseFrame[0], 3.0);
    EXPECT_FALSE(p.useRefJoint);
    EXPECT_EQ(p.refJoint[0], 0.0);
    EXPECT_FALSE(p.nextEAxisValid[1]);
    EXPECT_EQ(p.nextEAxisScheme[1].dof, 0);
    EXPECT_EQ(p.nextBlendInput.blendRadius, 0.0);
    // The level goes back to 1, the value a new planner has, and not to zero.
    EXPECT_EQ(p.nextBlendInput.blendLevel, 1);
    EXPECT_FALSE(p.nextEAxisSpeedCheck);
    EXPECT_EQ(p.blendPrepState, 0);
    EXPECT_EQ(p.blendPrepEvent, 0);
    EXPECT_EQ(p.stageRequest, 0);
    EXPECT_EQ(p.blendStage, STAGE_NO_BLEND);
    EXPECT_EQ(p.blendCancelReason, 0);
    EXPECT_EQ(p.headBlendOutput.axisRatioLow[2], 0.0);
    EXPECT_EQ(p.headBlendOutput.blendAccHigh[3], 0.0);
    // Element 3 was cleared above, but element 4 keeps its value; a reset of the whole record
    // would fail here.
    EXPECT_EQ(p.headBlendOutput.blendAccHigh[4], 5.0);
    EXPECT_EQ(p.tailBlendOutput.blendVelHigh[9], 0.0);
    // Forgetting the last id is what lets a package with the same id in again.
    EXPECT_EQ(p.lastTrajId, 0);
    EXPECT_EQ(p.windowCycles, 0);
    EXPECT_FALSE(p.finishingEntered);
    EXPECT_EQ(p.optState, 0);
    EXPECT_FALSE(p.optValid);
    // The limit history is a ratio, so its neutral value is one.
    EXPECT_EQ(p.optTracker.limitHistory, 1.0);
    EXPECT_FALSE(p.optTracker.initialised);
    EXPECT_TRUE(p.jjBlendFirstPredict);
    EXPECT_EQ(p.prevLimitRatio, 1.0);
    // Untouched.
    EXPECT_EQ(p.execState, EXEC_RUNNING);
    EXPECT_TRUE(p.trajActive);
    EXPECT_TRUE(p.pendingBlendStage);
    EXPECT_TRUE(p.blendCancel);
    EXPECT_EQ(p.pathInput.points[0][1], 9.0);
    EXPECT_EQ(p.jointLimit.maxVel[0], 123.0);
}

// ---- commands and limits ----

TEST(PlannerCommand, FiltersRunAndResumeByOverrideAndPendingReplan) {
    struct Case {
        const char* name;
        bool zeroOverride;
        int execState;
        // Command already stored in the planner when the new one arrives.
        int pending;
        int given;
        int expected;
    };
    using namespace v::tpl;
    // Run and resume depend on the situation: zero override turns them into a pause, a held move
    // turns run into a replan, and a pending replan is not overwritten. Commands that stop or
    // pause the motion are taken in every state.
    const Case cases[] = {
        {"run taken", false, EXEC_RUNNING, CMD_RUN, CMD_RUN, CMD_RUN},
        {"run at zero override pauses", true, EXEC_RUNNING, CMD_RUN, CMD_RUN, CMD_PAUSE},
        {"resume at zero override pauses", true, EXEC_PAUSED, CMD_PAUSE, CMD_RESUME, CMD_PAUSE},
        {"run while held replans", false, EXEC_HELD, CMD_RUN, CMD_RUN, CMD_REPLAN},
        {"pending replan kept on run", false, EXEC_RUNNING, CMD_REPLAN, CMD_RUN, CMD_REPLAN},
        {"pending replan kept on resume", false, EXEC_RUNNING, CMD_REPLAN, CMD_RESUME, CMD_REPLAN},
        {"pause always taken", true, EXEC_HELD, CMD_REPLAN, CMD_PAUSE, CMD_PAUSE},
        {"stop always taken", true, EXEC_RUNNING, CMD_RUN, CMD_STOP, CMD_STOP},
        {"protective pause always taken", false, EXEC_HELD, CMD_RUN, CMD_PROTECTIVE_PAUSE, CMD_PROTECTIVE_PAUSE},
        {"resume taken", false, EXEC_PAUSED, CMD_PAUSE, CMD_RESUME, CMD_RESUME},
    };
    for (const Case& c : cases) {
        // Each row gets its own planner, so no command or override leaks into the next.
        TrajectoryPlanner p(nullptr, false);
        VeloScaleInputParams scale;
        scale.userScale = c.zeroOverride ? 0.0 : 0.5;
        // The scale has to be in place before the command, since the command is judged by the
        // override at that moment.
        p.setCurTrajVeloScale(scale);
        p.execState = c.execState;
        p.cmdInput.cmd = c.pending;
        CmdInputParams cmd;
        cmd.cmd = c.given;
        p.setCurTrajCmd(cmd);
        EXPECT_EQ(p.cmdInput.cmd, c.expected) << c.name;
        // The command as given is kept as well, even if the filter stored a different one.
        EXPECT_EQ(p.lastUserCmd, c.given) << c.name;
    }
}

TEST(PlannerLimits, LimitRecordIsSpreadOverJointCartesianAndExternalAxisLimits) {
    TrajectoryPlanner p(nullptr, false);
    TrajPlanLimit l;
    l.tcpSpeedLimit = 1500.0;
    l.tcpAccLimit = 6000.0;
    l.elbowSpeedLimit = 1700.0;
    for (int j = 0; j < 10; ++j) {
        // The offset by j gives every slot its own value, so an index shifted by one is noticed.
        l.jointLimit.jointSpeedLimit[j] = 100.0 + j;
        l.jointLimit.jointAccLimit[j] = 200.0 + j;
        l.jointLimit.jointTorqueLimit[j] = 300.0 + j;
    }
    l.safetyToolFrames[2][5] = 45.0;
    for (int s = 0; s < 3; ++s)
        for (int k = 0; k < 3; ++k) {
            // The value encodes scheme and axis: scheme 1, axis 2 gives 1 + 10 + 2 = 13.
            l.eaxisLimit[s].reserved[k] = 1.0 + 10 * s + k;
            l.eaxisLimit[s].speed[k] = 100.0 + 10 * s + k;
            l.eaxisLimit[s].acc[k] = 1000.0 + 10 * s + k;
        }
    l.powerLimit = 80.0;
    // Jerk and angular speed get no value from the limit record; these markers must still be there
    // after the call.
    p.jointLimit.maxJerk[0] = 9.0;
    p.cartLimit.maxAngVel = 7.0;

    p.setCurTrajLimit(l);

    EXPECT_EQ(p.jointLimit.maxVel[9], 109.0);
    EXPECT_EQ(p.jointLimit.maxAcc[0], 200.0);
    // The torque limit of the record ends up in maxDec: joint index 4 was given 300 + 4.
    EXPECT_EQ(p.jointLimit.maxDec[4], 304.0);
    EXPECT_EQ(p.jointLimit.maxJerk[0], 9.0);
    EXPECT_EQ(p.cartLimit.maxLinVel, 1500.0);
    EXPECT_EQ(p.cartLimit.maxLinAcc, 6000.0);
    EXPECT_EQ(p.cartLimit.maxAngVel, 7.0);
    // The elbow speed limit ends up in maxAngAcc, so this member must not be read as an angular
    // acceleration.
    EXPECT_EQ(p.cartLimit.maxAngAcc, 1700.0);
    EXPECT_EQ(p.monitorPoints[2][5], 45.0);
    // Scheme s axis k at 3s + k.
    EXPECT_EQ(p.eAxisMaxMotion.eAxisFirst[5], 13.0);
    EXPECT_EQ(p.eAxisMaxMotion.eAxisMaxVel[7], 121.0);
    EXPECT_EQ(p.eAxisMaxMotion.eAxisMaxAcc[8], 1022.0);
    // The power limit is stored twice, as the value in use and as a base value.
    EXPECT_EQ(p.powerLimit, 80.0);
    EXPECT_EQ(p.basePowerLimit, 80.0);
    EXPECT_EQ(p.trajLimit.tcpSpeedLimit, 1500.0);
}

// ---- intake and start of a move ----

TEST_F(PlannerFixture, JointPackageStartsTheJointSegmentFromTheStartJoints) {
    const double delta[6] = {30, -20, 10, 0, 15, 0};
    auto pkg = jointPackage(1, delta);
    start(*pkg);

    // A successful start still reports idle; the move counts as accepted because trajActive is set
    // and there is no error.
    EXPECT_EQ(planner->getCurTrajExecState(), EXEC_IDLE);
    EXPECT_EQ(planner->getErrorID(), 0);
    EXPECT_TRUE(planner->trajActive);
    // The current segment is a plain pointer to one of the planner's own objects, so it becomes
    // invalid together with the planner.
    EXPECT_EQ(planner->curTraj, planner->jointTo.get());
    EXPECT_EQ(planner->curPath, planner->jointPathA.get());
    EXPECT_EQ(planner->checkTrajectoryPlannerCodeLine(), kCheckpointInitDone);
    EXPECT_EQ(planner->execResult.motion_mode, 0);
    // Starting a move forgets the last id (init resets the planner).
    EXPECT_EQ(planner->lastTrajId, 0);
    EXPECT_EQ(planner->headBlendInput.blendLevel, 1);
    // The head side of the first move gets level 1 and the tail side -1, so the two inputs are not
    // set up alike.
    EXPECT_EQ(planner->tailBlendInput.blendLevel, -1);
    for (int j = 0; j < 6; ++j) {
        // The start joints must reach the key poses, the previous command, the inverse kinematics
        // seed and the segment alike; if one of them differed, the move would begin with a jump.
        EXPECT_EQ(planner->curKeyPoses[0][j], kStartJoints[j]);
        EXPECT_EQ(planner->cmdStatePrev.q[j], kStartJoints[j]);
        EXPECT_EQ(planner->ikSeedJoints[j], kStartJoints[j]);
        EXPECT_EQ(planner->curTraj->currentState.q[j], kStartJoints[j]);
    }
    // The segment carries the limits it was given.
    EXPECT_EQ(planner->appliedJointLimit.maxVel[0], 180.0);

    // The next step plans the law over the whole move: joint 1 has 30 deg
    // to go.
    planner->curTraj->excute();
    planner->curTraj->updateTrajectoryState();
    EXPECT_NE(planner->curTraj->getInterpStateStatus(), v::tpl::SEG_ERROR);
    // The sum is the total length whatever part of it the first step has already covered.
    EXPECT_NEAR(planner->getCurTrajRemainLength() + planner->getCurTrajPassedLength(), 30.0, 1e-9);
    EXPECT_GT(planner->getCurTrajRemainTime(), 0.0);
}

TEST_F(PlannerFixture, LinePackageStartsFromTheToolCentrePointOfTheStartPose) {
    const double offset[3] = {100.0, 0.0, -50.0};
    auto pkg = linePackage(1, offset);
    trajPlanCoordinate frames;
    // A tool makes the tool centre point differ from the flange, so a start taken from the flange
    // would be 120 mm off.
    frames.toolFrame[2] = 120.0;  // tool 120 mm along the flange's z axis
    start(*pkg, frames);

    ASSERT_EQ(planner->getCurTrajExecState(), EXEC_IDLE) << planner->getErrorMessage();
    EXPECT_EQ(planner->curTraj, planner->lineTo.get());
    EXPECT_EQ(planner->curPath, planner->linePathA.get());
    EXPECT_EQ(planner->execResult.motion_mode, 1);

    // Expected: flange frame (from the chain) times the tool frame.
    const Vector6 flange = chainFlangePose(chain, kStartJoints);
    // Flange times tool, in this order, because the tool frame is given relative to the flange.
    const Frame tcp(frameMmDeg(flange).homogeneous * frameMmDeg(frames.toolFrame).homogeneous);
    const Vector6 tcpSi = tcp.toCartVector(v::mbl::XYZ_FIXED);
    for (int c = 0; c < 3; ++c) {
        // The path keeps its start in millimetres, while startTcpPose holds the same point in
        // metres.
        EXPECT_NEAR(planner->pathInput.points[c][0], tcpSi[c] * 1000.0, 1e-6) << c;
        EXPECT_NEAR(planner->startTcpPose[c], tcpSi[c], 1e-9) << c;
    }
    Vector6 startPoint;
    for (int c = 0; c < 6; ++c) startPoint[c] = planner->pathInput.points[c][0];
    // Orientations are compared as matrices, since different angle triples can describe the same
    // rotation.
    const Frame started = frameMmDeg(startPoint);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(started.rotation.matrix(i, j), tcp.rotation.matrix(i, j), 1e-9);
    // Same angle in two units: the path holds degrees, startTcpPose radians.
    EXPECT_NEAR(planner->startTcpPose[3], planner->pathInput.points[3][0] * v::mbl::deg2rad, 1e-12);

    // The law spans the distance from that start to the target.
    double d2 = 0.0;
    for (int c = 0; c < 3; ++c) {
        // Measured from the tool centre point and not from the flange, so the length depends on
        // the tool being taken into account.
        const double d = pkg->path_params.points[c][1] - tcpSi[c] * 1000.0;
        d2 += d * d;
    }
    planner->curTraj->excute();
    planner->curTraj->updateTrajectoryState();
    EXPECT_NEAR(planner->getCurTrajRemainLength() + planner->getCurTrajPassedLength(), std::sqrt(d2), 1e-6);
}

TEST_F(PlannerFixture, ToolRelativeLineStartsFromZero) {
    const double offset[3] = {0.0, 0.0, 40.0};
    auto pkg = linePackage(1, offset);
    pkg->path_params.pathType = v::tpl::PATH_LINE_TCP;
    // For this path type the target is a displacement along the tool's own axes, here 40 mm in z,
    // and not a pose in space.
    for (int c = 0; c < 6; ++c) pkg->path_params.points[c][1] = c == 2 ? 40.0 : 0.0;
    start(*pkg);
    ASSERT_EQ(planner->getCurTrajExecState(), EXEC_IDLE) << planner->getErrorMessage();
    // The start of a relative path is its own origin. The real pose is not lost: startTcpPose
    // still holds it, as the checks below show.
    for (int c = 0; c < 10; ++c) EXPECT_EQ(planner->pathInput.points[c][0], 0.0);
    const Vector6 flange = chainFlangePose(chain, kStartJoints);
    EXPECT_NEAR(planner->startTcpPose[0], flange[0] / 1000.0, 1e-9);
    EXPECT_NEAR(planner->startTcpPose[5], flange[5] * v::mbl::deg2rad, 1e-9);
}

TEST_F(PlannerFixture, PoseTargetOfAJointMoveIsSolvedNearTheSeed) {
    const double target[6] = {25, -70, 60, -75, -85, 35};
    auto pkg = jointPackage(1, {0, 0, 0, 0, 0, 0});
    // Init replaces the pose target by joints and changes the path type with it, from
    // PATH_JOINT_POS2 to PATH_JOINT2.
    pkg->path_params.pathType = v::tpl::PATH_JOINT_POS2;
    // The pose is computed from known joints, so the inverse solution can be compared with them. A
    // six-axis arm can usually reach a pose in several ways, and the seed has to select this one.
    const Vector6 pose = chainFlangePose(chain, target);
    for (int c = 0; c < 6; ++c) pkg->path_params.points[c][1] = pose[c];
    start(*pkg);

    ASSERT_EQ(planner->getCurTrajExecState(), EXEC_IDLE) << planner->getErrorMessage();
    EXPECT_EQ(planner->pathInput.pathType, v::tpl::PATH_JOINT2);
    EXPECT_EQ(planner->curTraj, planner->jointTo.get());
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(planner->pathInput.points[j][1], target[j], 1e-6) << j;
}

TEST_F(PlannerFixture, GivenReferenceJointsSeedThePoseTargetInsteadOfTheStartState) {
    const double target[6] = {25, -70, 60, -75, -85, 35};
    auto pkg = jointPackage(1, {0, 0, 0, 0, 0, 0});
    pkg->path_params.pathType = v::tpl::PATH_JOINT_POS;
    const Vector6 pose = chainFlangePose(chain, target);
    for (int c = 0; c < 6; ++c) pkg->path_params.points[c][1] = pose[c];
    v::mbl::Vector7 ref;
    // Two degrees away from the target: near enough to pick the right solution, and different from
    // both the target and the start joints.
    for (int j = 0; j < 6; ++j) ref[j] = target[j] + 2.0;
    // Has to happen before the start, because init solves the pose target.
    planner->setRefJointForIK(ref, true);
    start(*pkg);

    ASSERT_EQ(planner->getCurTrajExecState(), EXEC_IDLE) << planner->getErrorMessage();
    EXPECT_EQ(planner->pathInput.pathType, v::tpl::PATH_JOINT);
    for (int j = 0; j < 6; ++j) {
        // The seed is the given reference and not the start joints, which seed the move when no
        // reference is given.
        EXPECT_EQ(planner->ikSeedJoints[j], target[j] + 2.0) << j;
        EXPECT_NEAR(planner->pathInput.points[j][1], target[j], 1e-6) << j;
    }
}

// Codes the recorder saw, in order (key, code).
std::vector<std::pair<int, int>> g_recorded;
// The recorder is a plain function pointer and cannot carry state, which is why the records go
// into a global.
void recordCheckpoint(int key, int code) { g_recorded.emplace_back(key, code); }

TEST_F(PlannerFixture, InitRecordsEntryAndExitCheckpointsAndAFailureSkipsTheExit) {
    g_recorded.clear();
    g_recorded.reserve(8);
    // The recorder is static and so applies to every planner; it is taken out again below so that
    // later tests do not write into this list.
    TrajectoryPlanner::setCheckpointRecorder(&recordCheckpoint);
    auto good = jointPackage(1, {10, 0, 0, 0, 0, 0});
    start(*good);
    auto bad = jointPackage(2, {10, 0, 0, 0, 0, 0});
    bad->path_params.pathType = static_cast<v::tpl::PathType>(29);  // the second spline form: no segment
    start(*bad);
    TrajectoryPlanner::setCheckpointRecorder(nullptr);

    // The good move records entry and exit, the bad one the same entry and then the failure code
    // in place of the exit.
    const std::vector<std::pair<int, int>> expected = {
        {2, 0x10000035}, {2, 0x10000036}, {2, 0x10000035}, {2, 0x10000037}};
    EXPECT_EQ(g_recorded, expected);
    // The last code stays readable in the planner after the failure.
    EXPECT_EQ(planner->baseCodeLine, 0x10000037);
}

struct RefusalCase {
    const char* name;
    int pathType;
    // Used only by the rows with ikFailure; 5000 mm moves the target far out of the arm's reach.
    double targetX;  // mm added to the pose target's x
    bool full;
    bool ikFailure;
    bool ikErrorOption;
};

// Combines the planner fixture with the value interface, so each row runs as a test of its own
// with a fresh fixture.
class PlannerRefusal : public PlannerFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PlannerRefusal, InitStopsWithAnErrorAndStartsNothing) {
    const RefusalCase& c = GetParam();
    // Replaces the fixture's planner by one of the kind the row asks for. The new one knows
    // neither limits nor start joints, so both are set again.
    planner = std::make_unique<TrajectoryPlanner>(&solver, c.full);
    planner->setCurTrajLimit(roomyLimits());
    // Set on and off by the two unreachable rows; the error has to come either way.
    planner->ikErrorOption = c.ikErrorOption;
    for (int j = 0; j < 6; ++j) planner->startState.joint_pos[j] = kStartJoints[j];
    auto pkg = jointPackage(1, {5, 5, 5, 5, 5, 5});
    pkg->path_params.pathType = static_cast<v::tpl::PathType>(c.pathType);
    if (c.ikFailure) {
        // Starts from a pose the arm certainly reaches, its own start pose, so that only the shift
        // in x makes the target impossible.
        const Vector6 pose = chainFlangePose(chain, kStartJoints);
        for (int k = 0; k < 6; ++k) pkg->path_params.points[k][1] = pose[k];
        pkg->path_params.points[0][1] += c.targetX;
    }
    start(*pkg);

    EXPECT_EQ(planner->getCurTrajExecState(), EXEC_ERROR);
    EXPECT_EQ(planner->checkTrajectoryPlannerCodeLine(), kCheckpointInitFailed);
    EXPECT_FALSE(planner->trajActive);
    // No segment may remain selected, or a later cycle could run a move that was refused.
    EXPECT_EQ(planner->curTraj, nullptr);
    if (c.ikFailure) {
        // The top byte marks kinematics errors; the lower bytes depend on the cause and are not
        // fixed here.
        EXPECT_EQ(planner->getErrorID() & 0xFF000000, 0x11000000);
        EXPECT_EQ(planner->getErrorMessage().rfind("Kinematics", 0), 0u) << planner->getErrorMessage();
    } else {
        EXPECT_EQ(planner->getErrorID(), kErrPathTypeUnsupported);
        // Bits 20 to 23 of the error id must hold 2 for this error.
        EXPECT_EQ((planner->getErrorID() >> 20) & 0xF, 2);
    }
}

// The first two types fail because the recovery planner has no spline objects, and type 29 fails
// even in the main planner. The last two are valid types whose target cannot be reached.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlannerRefusal,
    ::testing::Values(RefusalCase{"splineOnRecovery", v::tpl::PATH_BSPLINE, 0, false, false, true},
                      RefusalCase{"jointSplineOnRecovery", v::tpl::PATH_JOINT_SPLINE, 0, false, false, true},
                      RefusalCase{"secondSplineForm", 29, 0, true, false, true},
                      RefusalCase{"unreachablePose", v::tpl::PATH_JOINT_POS, 5000.0, true, true, true},
                      RefusalCase{"unreachablePoseOptionOff", v::tpl::PATH_JOINT_POS2, 5000.0, true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Weaving needs three things at once: the main planner, a pattern and a frequency. Each of the
// last three rows takes one of them away.
TEST_F(PlannerFixture, WeavingIsSwitchedOnOnlyWhenAskedForAndOnlyInTheMainPlanner) {
    struct Case {
        const char* name;
        bool full;
        int32_t weaveType;
        double frequency;
        bool weaves;
    };
    const Case cases[] = {
        {"MainPlannerWeaves", true, 1, 2.0, true},
        {"NoPattern", true, 0, 2.0, false},
        {"NoFrequency", true, 1, 0.0, false},
        {"RecoveryPlannerRunsTheLineUnwoven", false, 1, 2.0, false},
    };
    const double offset[3] = {50.0, 0.0, 0.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        planner = std::make_unique<TrajectoryPlanner>(&solver, c.full);
        planner->setCurTrajLimit(roomyLimits());
        for (int j = 0; j < 6; ++j) planner->startState.joint_pos[j] = kStartJoints[j];
        auto pkg = linePackage(1, offset);
        pkg->path_params.weld.weaveType = c.weaveType;
        pkg->path_params.weld.frequency = c.frequency;
        start(*pkg);
        EXPECT_EQ(planner->getCurTrajExecState(), EXEC_IDLE);
        EXPECT_EQ(planner->weaveOn, c.weaves);
        // The line stays the current segment with or without weaving, and a missing weave is not
        // an error: the line simply runs straight.
        EXPECT_EQ(planner->curTraj, planner->lineTo.get());
    }
}

// ---- the next move ----

class PlannerNextMove : public PlannerFixture {
protected:
    // Brings the planner to the moment a second package arrives: a blending move has been started
    // and its window is open. Tests with several rows call it again for each of them.
    void SetUp() override {
        PlannerFixture::SetUp();
        const double delta[6] = {20, 0, 0, 0, 0, 0};
        first = jointPackage(1, delta);
        first->blend_params.blendRadius = 10.0;
        // Has to be set before the start, because a next move is only taken in while the running
        // move blends.
        first->blend_params.blendEnabled = true;
        start(*first, frames);
        ASSERT_EQ(planner->getCurTrajExecState(), EXEC_IDLE);
        // The executive opens the window; stand in for it.
        planner->execState = EXEC_BLEND_WINDOW;
        // State 2 is the open window, from which a next move leads to state 3.
        planner->blendPrepState = 2;
        // Both targets are offsets from the same start joints, so the second move differs from the
        // first only in joint 2, by 10 degrees.
        const double delta2[6] = {20, 10, 0, 0, 0, 0};
        second = jointPackage(2, delta2);
    }

    // Passes the frames first and the package second, as every hand-over in these tests does.
    void handOver(const trajPlanPackage& p, const trajPlanCoordinate& f) {
        planner->setCurTrajCoordinate(f);
        planner->setCurTrajInfo(p);
    }

    trajPlanCoordinate frames;
    std::unique_ptr<trajPlanPackage> first;
    std::unique_ptr<trajPlanPackage> second;
};

TEST_F(PlannerNextMove, PackageInTheWindowBecomesTheNextMove) {
    handOver(*second, frames);
    EXPECT_TRUE(planner->nextMoveReceived);
    // Joint 2 is where the two moves differ, so its value tells which package was stored in which
    // member.
    EXPECT_EQ(planner->nextPathInput.points[1][1], kStartJoints[1] + 10.0);
    EXPECT_EQ(planner->nextMotionInput.input[0].vmax, 90.0);
    EXPECT_EQ(planner->blendPrepEvent, PREP_EVENT_NEXT_MOVE);
    EXPECT_EQ(planner->blendPrepState, 3);
    EXPECT_FALSE(planner->pendingNoticeFlag);
    // The running move is untouched.
    EXPECT_EQ(planner->pathInput.points[1][1], kStartJoints[1]);
    // Unlike a start, taking in a next move keeps its id, and this is how a repeated package is
    // recognised.
    EXPECT_EQ(planner->lastTrajId, 2);

    // The same id again changes nothing.
    auto again = jointPackage(2, {1, 1, 1, 1, 1, 1});
    // Its targets differ from those stored, so had the repeated id been accepted, the next check
    // would fail.
    handOver(*again, frames);
    EXPECT_EQ(planner->nextPathInput.points[1][1], kStartJoints[1] + 10.0);
}

TEST_F(PlannerNextMove, ChangedFramesLateArrivalOrAVariableSpeedSplineGiveUpTheBlend) {
    // A joint move by default, or a spline whose constant-speed flag is off or on.
    enum NextKind { kJointNext, kVariableSpline, kConstantSpline };
    struct Case {
        const char* name;
        Vector6 toolShift;
        Vector6 userShift;
        bool trajShaper;
        int stageRequest;
        int reason;
        int notice;
        NextKind next = kJointNext;
    };
    Vector6 tiny, shift;
    // The two shifts lie on either side of the comparison bound: 5e-7 has to pass as unchanged,
    // 1e-3 as a change.
    tiny[0] = 5e-7;
    shift[4] = 1e-3;
    // A tool change cancels the blend by itself, a user frame change only while shaping is on. A
    // cancelled blend loses only the blend: the package is still taken in as the next move.
    const Case cases[] = {
        {"tool change", shift, Vector6(), false, 0, kCancelNextToolChanged, kNoticeNextToolChanged},
        {"user change alone blends", Vector6(), shift, false, 0, 0, 0},
        {"user change under shaping", Vector6(), shift, true, 0, kCancelNextToolChanged, kNoticeNextToolChanged},
        {"tool change below bound", tiny, Vector6(), false, 0, 0, 0},
        {"too late", Vector6(), Vector6(), false, STAGE_FINISHING, kCancelNextTooLate, kNoticeNextTooLate},
        // A spline's own law decides its speed only at constant speed; any
        // other spline cannot take over a blend's speed.
        {"spline not at constant speed", Vector6(), Vector6(), false, 0, kCancelVibrationOptionChanged,
         kNoticeVibrationOptionChanged, kVariableSpline},
        {"spline at constant speed blends", Vector6(), Vector6(), false, 0, 0, 0, kConstantSpline},
    };
    for (const Case& c : cases) {
        // A cancelled blend changes the planner's state, so every row starts again from an open
        // window.
        SetUp();
        planner->trajShaperOn = c.trajShaper;
        planner->stageRequest = c.stageRequest;
        if (c.next != kJointNext) {
            second->path_params.pathType = v::tpl::PATH_BSPLINE;
            second->path_params.pointCount = 5;
            // This flag alone decides whether the spline may be blended.
            second->blend_params.speedFlag = c.next == kConstantSpline;
        }
        trajPlanCoordinate f = frames;
        for (int i = 0; i < 6; ++i) {
            f.toolFrame[i] += c.toolShift[i];
            f.userFrame[i] += c.userShift[i];
        }
        handOver(*second, f);
        EXPECT_TRUE(planner->nextMoveReceived) << c.name;
        EXPECT_EQ(planner->blendCancelReason, c.reason) << c.name;
        EXPECT_EQ(planner->pendingNoticeFlag, c.notice != 0) << c.name;
        if (c.notice) {
            EXPECT_EQ(planner->pendingNoticeId, c.notice) << c.name;
            EXPECT_TRUE(isNotice(planner->pendingNoticeId)) << c.name;
            // Cancelling takes the preparation back to state 0; without a reason it goes on to 3.
            EXPECT_EQ(planner->blendPrepState, 0) << c.name;
        } else {
            EXPECT_EQ(planner->blendPrepState, 3) << c.name;
        }
        // The request is cleared in every row, also in the one that arrived too late.
        EXPECT_EQ(planner->stageRequest, 0) << c.name;
        // Frames of the window go to the next move only.
        EXPECT_EQ(planner->trajCoordinate[TRAJ_FRAME_TOOL][4], frames.toolFrame[4]) << c.name;
    }
}

TEST_F(PlannerNextMove, WithoutBlendingThePackageReplacesTheRunningMove) {
    // The window is still open, but without blending there is nothing to prepare for.
    planner->blendInput.blendEnabled = false;
    handOver(*second, frames);
    EXPECT_FALSE(planner->nextMoveReceived);
    EXPECT_EQ(planner->pathInput.points[1][1], kStartJoints[1] + 10.0);
    EXPECT_EQ(planner->getCurTrajExecState(), EXEC_IDLE);
    // The checkpoint shows that the package call itself went through init; no separate call was
    // needed.
    EXPECT_EQ(planner->checkTrajectoryPlannerCodeLine(), kCheckpointInitDone);
}

TEST_F(PlannerFixture, ResetLetsTheSameIdInAgain) {
    auto pkg = jointPackage(4, {10, 0, 0, 0, 0, 0});
    planner->setCurTrajInfo(*pkg);
    // Overwrites the stored target by hand. If the second call with the same id stored the package
    // again, this zero would disappear.
    planner->pathInput.points[0][1] = 0.0;
    planner->setCurTrajInfo(*pkg);
    EXPECT_EQ(planner->pathInput.points[0][1], 0.0);
    planner->reset();
    planner->setCurTrajInfo(*pkg);
    // After the reset the same package is taken in once more and brings its target back.
    EXPECT_EQ(planner->pathInput.points[0][1], kStartJoints[0] + 10.0);
}

TEST_F(PlannerFixture, FirstPathLengthMeasuresLinesAndJointLeadAxes) {
    const double offset[3] = {30.0, 40.0, 0.0};
    auto line = linePackage(1, offset);
    start(*line);
    ASSERT_EQ(planner->getCurTrajExecState(), EXEC_IDLE);
    planner->firstCalculatePathLength();
    // Zero frames: the start is the flange pose, the target 30, 40 away.
    EXPECT_NEAR(planner->curPathLength, 50.0, 1e-9);
    EXPECT_EQ(planner->checkTrajectoryPlannerCodeLine(), kCheckpointPathLengthDone);

    auto joint = jointPackage(2, {10, -25, 5, 0, 0, 0});
    start(*joint);
    // For a joint move the length is the travel of the lead axis; with axis 1 selected that is
    // joint 2 and its -25 degrees.
    planner->headLeadAxis = 1;
    planner->firstCalculatePathLength();
    // The length is the absolute travel, 25 and not -25.
    EXPECT_NEAR(planner->curPathLength, 25.0, 1e-12);
}

// ---- per-cycle read-outs ----

TEST_F(PlannerFixture, CycleReadOutsAndInputsAllocateNothing) {
    auto pkg = jointPackage(1, {30, 0, 0, 0, 0, 0});
    start(*pkg);
    // The first execution plans the move and stays outside the counting scope.
    planner->curTraj->excute();
    const TrajPlanLimit limits = roomyLimits();
    v::tpl::VeloScaleInputParams scale;
    scale.userScale = 0.5;
    v::tpl::CmdInputParams cmd;
    // Results and frames are declared before the scope opens, so their construction is not
    // counted.
    TrajPlanResult result;
    trajPlanCoordinate frames;
    // Collects the return values, so that the calls have a use and their sum can be checked at the
    // end.
    double sink = 0.0;

    brix::test::ThreadAllocScope scope;
    // Several passes, so that an allocation which happens only on repeated calls is found too.
    for (int i = 0; i < 3; ++i) {
        planner->setCurTrajLimit(limits);
        planner->setCurTrajVeloScale(scale);
        planner->setCurTrajCmd(cmd);
        sink += planner->getCurTrajExecState();
        sink += planner->getErrorID();
        planner->getCurTrajExecResult(&result);
        planner->getTrajOriginExecResult(&result);
        sink += planner->getBlendCancel();
        sink += planner->getBlendStageStatus();
        sink += planner->getTrajOriginBlendStageStatus();
        sink += planner->checkTrajectoryPlannerCodeLine();
        sink += planner->getCurTrajPassedLength();
        sink += planner->getCurTrajRemainLength();
        sink += planner->getCurTrajPassedTime();
        sink += planner->getCurTrajRemainTime();
        sink += planner->getCurTrajectoryInterpPointIndex();
        sink += planner->getLeadAxis();
        planner->getCurTrajCoordinate(&frames);
        sink += planner->updateCurTrajStateStatus();
    }
    EXPECT_EQ(scope.count(), 0u);
    // The sum must be positive, which shows that the queries answered for a planned move and not
    // for an empty planner.
    EXPECT_GT(sink, 0.0);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
