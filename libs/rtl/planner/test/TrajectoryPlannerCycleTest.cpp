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

constexpr double kCycle = 0.004;
constexpr int kMaxCycles = 5000;

using PlannerCycle = PlannerFixture;

// Distance (mm) of point p from the line through a and b.
double distanceToLine(const Vector6& p, const double (&a)[3], const double (&b)[3]) {
    double d[3], w[3];
    for (int c = 0; c < 3; ++c) {
        d[c] = b[c] - a[c];
        w[c] = p[c] - a[c];
    }
    const double cx = d[1] * w[2] - d[2] * w[1];
    const double cy = d[2] * w[0] - d[0] * w[2];
    const double cz = d[0] * w[1] - d[1] * w[0];
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    return std::sqrt(cx * cx + cy * cy + cz * cz) / len;
}

// Independent flange position (mm) of a set-point's joints.
Vector6 flangeOf(const v::kdl::Chain& chain, const TrajPlanResult& p) {
    double q[6];
    for (int j = 0; j < 6; ++j) q[j] = p.joint_pos[j];
    return chainFlangePose(chain, q);
}

double norm3(const double (&v)[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// ---- whole moves ----

TEST_F(PlannerCycle, LineMoveFollowsItsLineToTheTargetWithinItsLimits) {
    const double offset[3] = {100.0, 50.0, -30.0};
    auto pkg = linePackage(1, offset);
    start(*pkg);
    ASSERT_EQ(planner->getCurTrajExecState(), EXEC_IDLE);
    const double a[3] = {pkg->path_params.points[0][0], pkg->path_params.points[1][0], pkg->path_params.points[2][0]};
    const double b[3] = {pkg->path_params.points[0][1], pkg->path_params.points[1][1], pkg->path_params.points[2][1]};
    const double vmax = pkg->motion_params.input[0].vmax;
    const double amax = pkg->motion_params.input[0].amax;

    const auto rec = runToEnd(kMaxCycles);
    ASSERT_GE(rec.size(), 3u);
    ASSERT_EQ(rec.back().execState, EXEC_FINISHED) << std::hex << rec.back().errorId;

    // Positions of the joints' own forward kinematics (no tool: TCP =
    // flange), so the inverse kinematics is checked too.
    std::vector<Vector6> fk;
    for (const auto& r : rec) fk.push_back(flangeOf(chain, r.point));
    double prevV[3] = {0.0, 0.0, 0.0};
    for (size_t i = 0; i < rec.size(); ++i) {
        EXPECT_LT(distanceToLine(fk[i], a, b), 1e-3) << "cycle " << i;
        EXPECT_LT(distanceToLine(rec[i].point.tcp_pos, a, b), 1e-6) << "cycle " << i;
        EXPECT_EQ(rec[i].point.motion_mode, 1);
        for (int c = 3; c < 6; ++c) EXPECT_NEAR(fk[i][c], pkg->path_params.points[c][0], 1e-6) << i;
        if (i == 0) continue;
        double v[3];
        const Vector6& before = fk[i - 1];
        for (int c = 0; c < 3; ++c) v[c] = (fk[i][c] - before[c]) / kCycle;
        EXPECT_LE(norm3(v), vmax * (1.0 + 1e-6)) << "cycle " << i;
        if (i >= 2) {
            double dv[3];
            for (int c = 0; c < 3; ++c) dv[c] = (v[c] - prevV[c]) / kCycle;
            EXPECT_LE(norm3(dv), amax * 1.05) << "cycle " << i;
        }
        for (int c = 0; c < 3; ++c) prevV[c] = v[c];
    }
    // The end: the target reached at rest.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(fk.back()[c], b[c], 1e-3) << c;
    // Without given reference joints the next solution is seeded with the
    // last set-point.
    for (int j = 0; j < 6; ++j) EXPECT_EQ(planner->ikSeedJoints[j], rec[rec.size() - 3].point.joint_pos[j]) << j;
    EXPECT_LT(norm3(prevV), 1e-6);
}

TEST_F(PlannerCycle, JointMoveReachesItsJointTargetWithinItsLimits) {
    const double delta[6] = {30, -20, 10, 0, 15, -5};
    auto pkg = jointPackage(1, delta);
    start(*pkg);
    ASSERT_EQ(planner->getCurTrajExecState(), EXEC_IDLE);
    const double vmax = pkg->motion_params.input[0].vmax;
    const double amax = pkg->motion_params.input[0].amax;

    const auto rec = runToEnd(kMaxCycles);
    ASSERT_EQ(rec.back().execState, EXEC_FINISHED) << std::hex << rec.back().errorId;
    double prevQ[6];
    double prevV[6] = {};
    for (int j = 0; j < 6; ++j) prevQ[j] = kStartJoints[j];
    for (size_t i = 0; i < rec.size(); ++i) {
        const TrajPlanResult& p = rec[i].point;
        EXPECT_EQ(p.motion_mode, 0);
        // The flange follows the joints (independent forward kinematics).
        const Vector6 fk = flangeOf(chain, p);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(p.flange_pos[c], fk[c], 1e-6) << i;
        for (int j = 0; j < 6; ++j) {
            const double v = (p.joint_pos[j] - prevQ[j]) / kCycle;
            EXPECT_LE(std::fabs(v), vmax * (1.0 + 1e-6)) << "cycle " << i << " joint " << j;
            EXPECT_LE(std::fabs((v - prevV[j]) / kCycle), amax * 1.05) << "cycle " << i << " joint " << j;
            // Reported velocity: the difference of this and the last set-point
            // (except the finishing cycles, which report rest).
            if (i + 2 < rec.size()) {
                EXPECT_NEAR(p.joint_vel[j], v, 1e-6) << "cycle " << i << " joint " << j;
            }
            prevQ[j] = p.joint_pos[j];
            prevV[j] = v;
        }
    }
    for (int j = 0; j < 6; ++j) {
        EXPECT_NEAR(rec.back().point.joint_pos[j], kStartJoints[j] + delta[j], 1e-6) << j;
        EXPECT_NEAR(prevV[j], 0.0, 1e-6) << j;
    }
}

TEST_F(PlannerCycle, FinishingTakesTwoCyclesAndThenNothingRuns) {
    const double delta[6] = {5, 0, 0, 0, 0, 0};
    auto pkg = jointPackage(1, delta);
    start(*pkg);
    const auto rec = runToEnd(kMaxCycles);
    ASSERT_GE(rec.size(), 3u);
    const CycleRecord& last = rec[rec.size() - 1];
    const CycleRecord& first = rec[rec.size() - 2];
    // Every cycle before reports running.
    for (size_t i = 0; i + 2 < rec.size(); ++i) EXPECT_EQ(rec[i].execState, EXEC_RUNNING) << i;
    // First finishing cycle: state unchanged, the set-point at rest.
    EXPECT_EQ(first.execState, EXEC_RUNNING);
    for (int j = 0; j < kJointSlots; ++j) {
        EXPECT_EQ(first.point.joint_vel[j], 0.0);
        EXPECT_EQ(first.point.joint_acc[j], 0.0);
    }
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(first.point.tcp_vel[c], 0.0);
        EXPECT_EQ(first.point.flange_acc[c], 0.0);
    }
    // Second: finished, no longer active, position kept.
    EXPECT_EQ(last.execState, EXEC_FINISHED);
    EXPECT_EQ(last.result, 0);
    EXPECT_FALSE(planner->trajActive);
    EXPECT_EQ(planner->checkTrajectoryPlannerCodeLine(), kCheckpointFinished);
    EXPECT_NEAR(last.point.joint_pos[0], kStartJoints[0] + 5.0, 1e-9);

    // Afterwards excute changes nothing, not even a notice in errorId.
    planner->errorId = kNoticeWindowMissed;
    const CycleRecord after = cycle();
    EXPECT_EQ(after.result, 0);
    EXPECT_EQ(after.execState, EXEC_FINISHED);
    EXPECT_EQ(after.errorId, kNoticeWindowMissed);
    EXPECT_EQ(after.point.joint_pos[0], last.point.joint_pos[0]);
}

TEST_F(PlannerCycle, CyclesOfAnAdmittedMoveAllocateNothing) {
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind == 0 ? "line" : "joint");
        const double offset[3] = {60.0, -40.0, 20.0};
        const double delta[6] = {20, 10, -10, 5, 5, 5};
        auto pkg = kind == 0 ? linePackage(1, offset) : jointPackage(1, delta);
        start(*pkg);
        for (int i = 0; i < 3; ++i) cycle();
        const TrajPlanLimit limits = roomyLimits();
        v::tpl::VeloScaleInputParams scale;
        v::tpl::CmdInputParams cmd;
        TrajPlanResult out;
        int states = 0;
        brix::test::ThreadAllocScope scope;
        for (int i = 0; i < 300 && planner->trajActive; ++i) {
            planner->setCurTrajLimit(limits);
            planner->setCurTrajVeloScale(scale);
            planner->setCurTrajCmd(cmd);
            planner->excute();
            planner->getCurTrajExecResult(&out);
            planner->getTrajOriginExecResult(&out);
            states += planner->getCurTrajExecState();
        }
        EXPECT_EQ(scope.count(), 0u);
        EXPECT_GT(states, 0);
        EXPECT_EQ(planner->getCurTrajExecState(), EXEC_FINISHED);
    }
}

TEST_F(PlannerCycle, BlendIntoTheNextMoveOpensItsWindowAndIsPrepared) {
    const double delta[6] = {30, 0, 0, 0, 0, 0};
    auto pkg = jointPackage(1, delta);
    // Slow enough to slow down in time to the speed the corner's joints
    // follow, once the next move comes.
    fillMotion(pkg->motion_params, 30.0, 400.0, 1.0);
    pkg->blend_params.blendEnabled = true;
    pkg->blend_params.blendRadius = 10.0;
    pkg->blend_params.blendRatio = 0.5;
    start(*pkg);
    ASSERT_EQ(planner->getCurTrajExecState(), EXEC_IDLE);

    // The window opens once half of the 30 degrees have passed.
    int windowAt = -1;
    for (int i = 0; i < kMaxCycles; ++i) {
        const CycleRecord r = cycle();
        ASSERT_NE(r.execState, EXEC_ERROR) << std::hex << r.errorId;
        if (r.execState == EXEC_BLEND_WINDOW) {
            windowAt = i;
            const double passed = r.point.joint_pos[0] - kStartJoints[0];
            EXPECT_GT(passed, 15.0);
            EXPECT_LT(passed, 15.0 + 90.0 * kCycle + 1e-9);
            break;
        }
    }
    ASSERT_GE(windowAt, 0);
    EXPECT_NEAR(planner->curPathLength, 30.0, 1e-9);

    const double offset[3] = {0.0, 0.0, 50.0};
    auto next = linePackage(2, offset);
    planner->setCurTrajCoordinate(trajPlanCoordinate());
    planner->setCurTrajInfo(*next);
    ASSERT_TRUE(planner->nextMoveReceived);
    // The blend of the pair is prepared (head and tail sides at least)
    // without a notice, and the move goes on.
    const CycleRecord r = cycle();
    EXPECT_EQ(r.result, 0);
    EXPECT_NE(r.execState, EXEC_ERROR);
    EXPECT_EQ(r.errorId, 0) << std::hex << r.errorId;
    EXPECT_GE(planner->blendPrepState, 4);
}

// ---- steps of the cycle ----

struct BlendPointCase {
    const char* name;
    int32_t state;
    int32_t event;
    double gone;
    double ratio;
    int execBefore;
    int32_t stateAfter;
    int execAfter;
    int errorAfter;
    int windowCycles;
};

class PlannerBlendPoint : public PlannerFixture, public ::testing::WithParamInterface<BlendPointCase> {};

TEST_P(PlannerBlendPoint, OpensTheWindowOrReportsTheMissedBlend) {
    const BlendPointCase& c = GetParam();
    planner->pathInput.pathType = v::tpl::PATH_LINE;
    planner->curPathLength = 100.0;
    planner->minBlendRadius = 1.0;
    planner->distanceGone = c.gone;
    planner->blendInput.blendRatio = c.ratio;
    planner->blendPrepState = c.state;
    planner->blendPrepEvent = c.event;
    planner->execState = c.execBefore;
    planner->windowCycles = 0;
    planner->updateTrajStateBaseOnBlendPoint();
    EXPECT_EQ(planner->blendPrepState, c.stateAfter);
    EXPECT_EQ(planner->execState, c.execAfter);
    EXPECT_EQ(planner->errorId, c.errorAfter);
    EXPECT_EQ(planner->blendCancelReason, c.errorAfter ? kCancelNextTooLate : 0);
    EXPECT_EQ(planner->windowCycles, c.windowCycles);
    EXPECT_EQ(planner->checkTrajectoryPlannerCodeLine(), kCheckpointBlendPointDone);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlannerBlendPoint,
    ::testing::Values(
        BlendPointCase{"PastTheRatioOpens", 1, 1, 60.0, 0.5, EXEC_RUNNING, 2, EXEC_BLEND_WINDOW, 0, 1},
        BlendPointCase{"BeforeTheRatioWaits", 1, 1, 40.0, 0.5, EXEC_RUNNING, 1, EXEC_RUNNING, 0, 0},
        BlendPointCase{"CancelledBeforeTheRatioIsLate", 1, 0, 40.0, 0.5, EXEC_RUNNING, 1, EXEC_RUNNING,
                       kNoticeWindowMissed, 0},
        BlendPointCase{"LastMillimetrePastTheRatio", 1, 1, 99.5, 0.5, EXEC_RUNNING, 0, EXEC_RUNNING, 0, 0},
        BlendPointCase{"LastMillimetreBeforeTheRatio", 1, 1, 99.5, 0.999, EXEC_RUNNING, 0, EXEC_RUNNING,
                       kNoticeWindowMissed, 0},
        BlendPointCase{"PausedMoveKeepsItsState", 1, 1, 60.0, 0.5, EXEC_PAUSED, 2, EXEC_PAUSED, 0, 0},
        BlendPointCase{"OpenWindowStaysOpen", 2, 2, 10.0, 0.5, EXEC_RUNNING, 2, EXEC_BLEND_WINDOW, 0, 1}),
    [](const ::testing::TestParamInfo<BlendPointCase>& i) { return std::string(i.param.name); });

TEST_F(PlannerCycle, RequestsRunOnePerCycleInPriorityOrder) {
    const double delta[6] = {20, 0, 0, 0, 0, 0};
    auto pkg = jointPackage(1, delta);
    start(*pkg);
    cycle();
    // Next target, cancel, restore: one per cycle (with no next move staged
    // both switches refuse it and stop the move; the order is what
    // counts).
    planner->pendingNextTarget = true;
    planner->blendCancel = true;
    planner->pendingRestore = true;
    cycle();
    EXPECT_FALSE(planner->pendingNextTarget);
    EXPECT_TRUE(planner->blendCancel);
    EXPECT_TRUE(planner->pendingRestore);
    cycle();
    EXPECT_FALSE(planner->blendCancel);
    EXPECT_TRUE(planner->pendingRestore);
    cycle();
    EXPECT_FALSE(planner->pendingRestore);
    EXPECT_EQ(planner->getCurTrajExecState(), EXEC_ERROR);
    EXPECT_EQ(planner->getErrorID(), kErrPathTypeUnsupported);

    // The blend stage comes first, and its failure ends the cycle at once
    // (a B-spline blend on a planner left without its second spline
    // segment).
    start(*jointPackage(2, delta));
    cycle();
    planner->bSplineToB.reset();
    planner->blendType = 15;
    planner->pendingBlendStage = true;
    planner->pendingNextTarget = true;
    const int lineBefore = planner->checkTrajectoryPlannerCodeLine();
    const CycleRecord r = cycle();
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.execState, EXEC_ERROR);
    EXPECT_FALSE(planner->pendingBlendStage);
    EXPECT_TRUE(planner->pendingNextTarget);
    EXPECT_EQ(planner->checkTrajectoryPlannerCodeLine(), lineBefore);
}

TEST_F(PlannerCycle, NoticesLastOneCycleBoundaryAndParkedOnesArriveAtTheEnd) {
    const double delta[6] = {20, 0, 0, 0, 0, 0};
    start(*jointPackage(1, delta));
    cycle();
    planner->errorId = kNoticeWindowMissed;
    EXPECT_EQ(cycle().errorId, 0);

    planner->pendingNoticeFlag = true;
    planner->pendingNoticeId = kNoticeNextTooLate;
    EXPECT_EQ(cycle().errorId, kNoticeNextTooLate);
    EXPECT_FALSE(planner->pendingNoticeFlag);
    EXPECT_EQ(planner->pendingNoticeId, 0);
    EXPECT_EQ(cycle().errorId, 0);
}

struct LimitChangeCase {
    const char* name;
    double tcpChange;
    int cmd;
    bool repushed;
    // The segment planned anew in this cycle (a re-plan, or the stop ramp
    // of a pause).
    bool replanned;
};

class PlannerLimitChange : public PlannerCycle, public ::testing::WithParamInterface<LimitChangeCase> {};

TEST_P(PlannerLimitChange, TcpSpeedLimitChangeReplansTheRunningLine) {
    const LimitChangeCase& c = GetParam();
    const double offset[3] = {150.0, 0.0, 0.0};
    start(*linePackage(1, offset));
    for (int i = 0; i < 10; ++i) cycle();
    ASSERT_EQ(planner->getCurTrajExecState(), EXEC_RUNNING);

    TrajPlanLimit limits = roomyLimits();
    limits.tcpSpeedLimit += c.tcpChange;
    planner->setCurTrajLimit(limits);
    v::tpl::CmdInputParams cmd;
    cmd.cmd = c.cmd;
    planner->setCurTrajCmd(cmd);
    planner->veloScaleInput.lookAheadScale = 0.5;
    planner->excute();
    EXPECT_EQ(planner->veloScaleInput.lookAheadScale, c.repushed ? 1.0 : 0.5);
    // A re-planned law starts its own clock again; ten cycles have run.
    EXPECT_EQ(planner->curTraj->getCurInterpComposePassedTime() < 2 * kCycle, c.replanned)
        << planner->curTraj->getCurInterpComposePassedTime();
    // The re-plan command lasts one cycle; a pause is never replaced by it.
    // A look-ahead ratio left at 0.5 lowers the speed: the arbiter asks for
    // a re-plan in the next cycle.
    EXPECT_EQ(planner->cmdInput.cmd, c.repushed || c.cmd != v::tpl::CMD_RUN ? c.cmd : v::tpl::CMD_REPLAN);
    EXPECT_EQ(planner->appliedCartLimit.maxLinVel, limits.tcpSpeedLimit);
    EXPECT_EQ(planner->curTraj->maxCartMotion.maxLinVel, limits.tcpSpeedLimit);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlannerLimitChange,
    ::testing::Values(LimitChangeCase{"ChangeWhileRunning", -100.0, v::tpl::CMD_RUN, true, true},
                      LimitChangeCase{"TinyChangeOnlyCopied", -0.001, v::tpl::CMD_RUN, false, false},
                      LimitChangeCase{"ChangeWhilePausing", -100.0, v::tpl::CMD_PAUSE, true, true}),
    [](const ::testing::TestParamInfo<LimitChangeCase>& i) { return std::string(i.param.name); });

TEST_F(PlannerCycle, ZeroOverrideReportsHeldUnlessTheUserPaused) {
    for (const int userCmd : {v::tpl::CMD_RUN, v::tpl::CMD_PAUSE}) {
        SCOPED_TRACE(userCmd);
        const double delta[6] = {20, 0, 0, 0, 0, 0};
        start(*jointPackage(1, delta));
        for (int i = 0; i < 20; ++i) cycle();
        v::tpl::VeloScaleInputParams zero;
        zero.userScale = 0.0;
        v::tpl::CmdInputParams cmd;
        cmd.cmd = userCmd;
        for (int i = 0; i < 400 && planner->getCurTrajExecState() != EXEC_HELD; ++i) {
            planner->setCurTrajVeloScale(zero);
            planner->setCurTrajCmd(cmd);
            planner->excute();
            if (planner->curTraj->getInterpStateStatus() == v::tpl::SEG_PAUSED && i > 300) break;
        }
        ASSERT_EQ(planner->curTraj->getInterpStateStatus(), v::tpl::SEG_PAUSED);
        EXPECT_EQ(planner->getCurTrajExecState(), userCmd == v::tpl::CMD_PAUSE ? EXEC_PAUSED : EXEC_HELD);
    }
}

struct IkFailureCase {
    const char* name;
    bool ikErrorOption;
};

class PlannerIkFailure : public PlannerCycle, public ::testing::WithParamInterface<IkFailureCase> {};

TEST_P(PlannerIkFailure, UnreachableLineStopsOnlyWhenAskedTo) {
    const IkFailureCase& c = GetParam();
    planner->ikErrorOption = c.ikErrorOption;
    const double offset[3] = {0.0, 0.0, 2000.0};
    auto pkg = linePackage(1, offset);
    start(*pkg);
    const auto rec = runToEnd(kMaxCycles);
    if (c.ikErrorOption) {
        ASSERT_EQ(rec.back().execState, EXEC_ERROR);
        EXPECT_EQ(rec.back().result, 2);
        EXPECT_EQ(rec.back().errorId >> 24, 0x11);
        EXPECT_NE(rec.back().errorId & 0xFF, 0);
        EXPECT_TRUE(planner->cartCmdValid);
    } else {
        EXPECT_EQ(rec.back().execState, EXEC_FINISHED);
        for (const auto& r : rec) EXPECT_NE(r.execState, EXEC_ERROR);
        // Where the line leaves the arm's reach the joints the solver could
        // not find are never sent: every set-point puts the flange on the
        // line, or holds the last one that did.
        const double a[3] = {pkg->path_params.points[0][0], pkg->path_params.points[1][0],
                             pkg->path_params.points[2][0]};
        const double b[3] = {pkg->path_params.points[0][1], pkg->path_params.points[1][1],
                             pkg->path_params.points[2][1]};
        int held = 0;
        for (std::size_t k = 1; k < rec.size(); ++k) {
            bool same = true;
            for (int j = 0; j < 6; ++j) same = same && rec[k].point.joint_pos[j] == rec[k - 1].point.joint_pos[j];
            if (same) {
                ++held;
                continue;
            }
            EXPECT_LT(distanceToLine(flangeOf(chain, rec[k].point), a, b), 0.01) << "cycle " << k;
        }
        EXPECT_GT(held, 0) << "the line leaves the arm's reach";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlannerIkFailure,
                         ::testing::Values(IkFailureCase{"StopsTheMove", true}, IkFailureCase{"CarriesOn", false}),
                         [](const ::testing::TestParamInfo<IkFailureCase>& i) { return std::string(i.param.name); });

struct PathFrameCase {
    const char* name;
    double dir[3];
    // Expected velocity (100 mm/s along the path) and rz (deg) in the frame.
    double frameVel[3];
    double rz;
};

class PlannerPathFrame : public PlannerFixture, public ::testing::WithParamInterface<PathFrameCase> {};

TEST_P(PlannerPathFrame, LineFrameRunsAlongThePathWithTheApproachAsNormal) {
    const PathFrameCase& c = GetParam();
    planner->pathInput.pathType = v::tpl::PATH_LINE;
    planner->startTcpPose = Vector6();
    // TCP 50 mm along the path from a start at the origin, tool upright.
    Vector6 pose;
    Vector6 vel;
    Vector6 acc;
    for (int k = 0; k < 3; ++k) {
        pose[k] = 50.0 * c.dir[k];
        vel[k] = 100.0 * c.dir[k];
    }
    v::mbl::Matrix4 frame;
    planner->calCurPlanState(pose, vel, acc, frame);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(pose[k], 0.0, 1e-9) << k;
        EXPECT_NEAR(vel[k], c.frameVel[k], 1e-9) << k;
        EXPECT_NEAR(frame(k, 0), c.dir[k], 1e-12) << k;
        EXPECT_NEAR(frame(k, 3), 0.05 * c.dir[k], 1e-12) << k;
    }
    EXPECT_NEAR(pose[3], 0.0, 1e-9);
    EXPECT_NEAR(pose[4], 0.0, 1e-9);
    EXPECT_NEAR(pose[5], c.rz, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlannerPathFrame,
    ::testing::Values(PathFrameCase{"AlongX", {1, 0, 0}, {100, 0, 0}, 0.0},
                      PathFrameCase{"AlongY", {0, 1, 0}, {100, 0, 0}, -90.0}),
    [](const ::testing::TestParamInfo<PathFrameCase>& i) { return std::string(i.param.name); });

// On an arc the caller's path frame is used; its second and third axes turn
// over when its normal points away from the tool's approach axis, unless arc
// tracking asks for the frame as it is.
TEST_F(PlannerFixture, ArcFrameTurnsTowardsTheApproachUnlessArcTrackingKeepsIt) {
    struct Case {
        const char* name;
        int32_t trackType;
        bool arcFrameTurn;
        bool turned;
    };
    const Case cases[] = {
        {"LaserTracking", v::tpl::TRACK_LASER, true, true},
        {"ArcTrackingWithoutTheSwitch", v::tpl::TRACK_ARC, false, true},
        {"ArcTrackingKeepsTheFrame", v::tpl::TRACK_ARC, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        planner->pathInput.pathType = v::tpl::PATH_ARC;
        planner->trackParam.trackType = c.trackType;
        planner->trackParam.arcFrameTurn = c.arcFrameTurn;
        // Tool upright (approach +z) at the origin; the arc's frame has its
        // normal along +z turned over (-z).
        Vector6 pose;
        Vector6 vel;
        Vector6 acc;
        v::mbl::Matrix4 frame = v::mbl::Matrix4::Identity();
        frame(1, 1) = -1.0;
        frame(2, 2) = -1.0;
        planner->calCurPlanState(pose, vel, acc, frame);
        const double sign = c.turned ? 1.0 : -1.0;
        EXPECT_NEAR(frame(0, 0), 1.0, 1e-12);
        EXPECT_NEAR(frame(1, 1), sign, 1e-12);
        EXPECT_NEAR(frame(2, 2), sign, 1e-12);
    }
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
