// The switch from the no-blend stage into the blend stage: installs the
// blend segment of the prepared corner as the running segment and asks for
// blend stage 1. Runs once, at the start of a planning cycle, on the
// planning thread; nothing is allocated.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "logrt/NotAvailableYet.h"
#include "rtl/planner/PlannerLeadAxis.h"
#include "rtl/planner/PlannerUnits.h"
#include "rtl/planner/PlannerShared.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace v {
namespace rtl {

namespace {

// Two joint splines in a row are no blend pair: they run as one spline.
constexpr int32_t kNoBlendKind = 0;
// Way points the joint-spline segment plans at most: one span law more
// than points, and its pool holds kMaxPieces laws.
constexpr int kJoinedSplineCapacity = static_cast<int>(v::tpl::MultiPlannerCompose::kMaxPieces) - 1;
// The joined spline's blend distances (points): the next corner corrects
// them against the spline it then runs.
constexpr double kJoinedSplineBlendPoints = 100.0;
// Given up join: the next spline's points cannot be planned with the rest
// of the running one.
constexpr int kNoticeNextPathUnusable = 0xD04118;

v::logrt::NotAvailableYet g_splineBlendMissing("Planner B-spline blend segment");
v::logrt::NotAvailableYet g_nextSegmentMissing("Planner segment of the move after a Bezier blend");

using v::mbl::Vector10;
using v::mbl::Vector3;
using v::mbl::Vector6;

using v::common::kArmJoints;
using v::common::kRotationAxes;
using v::common::kTranslationAxes;
// Way points of the Bezier blend path: its start and its end.
constexpr int kBezierWayPoints = 2;
// Blend kinds whose first move is curved: an arc (arc-line, arc-arc,
// arc-spline, arc-joint) or a spline (spline-line, spline-arc, the two
// spline-spline kinds); and whose second move is (line-arc, arc-arc,
// spline-arc, joint-arc; line-spline, arc-spline, spline-spline).
constexpr int32_t kCurvedHeadKinds[] = {3, 4, 7, 14, 5, 8, 9, 15};
constexpr int32_t kCurvedTailKinds[] = {2, 4, 9, 11, 5, 6, 7, 15};
// The re-plan selector handed to updateTrajAndExcute for the blend path.
constexpr unsigned kBezierReplanSelector = 5;
// Gains of the path follower (kp, kd, dt) while a Bezier blend runs.
constexpr double kPidKp = 150.0;
constexpr double kPidKd = 0.2;
constexpr double kPidDt = 0.05;
// Blend-input markers of the two sides once a Bezier blend runs.
constexpr int32_t kHeadSideMarker = 0;
constexpr int32_t kTailSideMarker = -1;

bool pausing(int32_t cmd) { return cmd == v::tpl::CMD_PAUSE || cmd == v::tpl::CMD_PROTECTIVE_PAUSE; }
bool cartesianNext(int32_t t) {
    return t == v::tpl::PATH_LINE || t == v::tpl::PATH_ARC || t == v::tpl::PATH_BSPLINE || t == v::tpl::PATH_LINE_TCP ||
           t == v::tpl::PATH_FULL_CIRCLE;
}

// Wires a blend decorator over the running segment and the segment of the
// next move, and gives the next move's segment its first step.
void wireBlendDecorator(TrajectoryPlanner& p, v::tpl::TrajectoryBaseNew& blend, v::tpl::TrajectoryBaseNew& next) {
    const v::mbl::Vector6& tool = p.trajCoordinate[TRAJ_FRAME_TOOL];
    const v::mbl::Vector6& user = p.trajCoordinate[TRAJ_FRAME_USER];
    const v::mbl::Vector6& base = p.trajCoordinate[TRAJ_FRAME_BASE];
    blend.setPathInputParams(p.pathInput);
    blend.setMotionParams(p.motionInput);
    blend.setBlendInputParams(p.blendInput);
    blend.setTrajCoordInfo(tool, user, base);
    next.reset();
    blend.setNextTraj(&next);
    // The next move starts in the current move's frames: the blend is
    // computed there.
    blend.setNextTrajInfo(p.nextPathInput, p.nextMotionInput, tool, user, base);
    blend.setCmdInputParams(p.cmdInput);
    blend.setCycleTime(p.cycleTime, p.cycleTime, plan::kMinLawCycle);
    blend.setVeloScaleInputParams(p.veloScaleInput);
    blend.setProtectedStopInputParams(p.protectedStopInput);
    blend.setDefaultMotionParams(p.curDefaultJointMotion);
    blend.setMaxMotionParams(p.jointLimit, p.cartLimit, p.eAxisMaxMotion);
    blend.setEaxisInterp(p.eAxisSpeedCheck);
    next.excute();
    next.updateTrajectoryState();
}

// A blend law must be able to reach the end state it is given, the state
// of the next move at the curve's end: otherwise its laws end short of it
// and the next move takes over with a step in every joint's speed. Its
// acceleration bound covers both end accelerations, and its jerk lets the
// acceleration change from start to end within half the time the curve
// takes at its ends' mean speed (the other half left to the speed change).
constexpr double kEndStateMargin = 1.001;
constexpr double kEndAccChangeShare = 0.5;

void coverBlendEndStates(v::tpl::MotionInputParams& law, double curveLength) {
    const v::tpl::SingleMotionInput& path = law.input[v::tpl::kPathAxis];
    const double meanSpeed = (std::fabs(path.v0) + std::fabs(path.v1)) / 2.0;
    const double rampTime = meanSpeed > 0.0 ? kEndAccChangeShare * curveLength / meanSpeed : 0.0;
    for (int k = 0; k < plan::kCartesianLawAxes; ++k) {
        v::tpl::SingleMotionInput& in = law.input[k];
        in.amax = std::max({in.amax, kEndStateMargin * std::fabs(in.a0), kEndStateMargin * std::fabs(in.a1)});
        if (rampTime > 0.0) in.jmax = std::max(in.jmax, kEndStateMargin * std::fabs(in.a1 - in.a0) / rampTime);
    }
}

}  // namespace

void TrajectoryPlanner::gotoBlendStage() {
    // A planner built without the spline segments has nothing to run a
    // B-spline corner on: the move stops before anything of it changes.
    if (blendType == plan::kBlendBSpline && (!bSplineBlend || !bSplineToB || !bSplinePathB)) {
        g_splineBlendMissing.report();
        errorId = kErrStepUnsupported;
        return;
    }
    checkpoint(kCheckpointBlendEntryEnter);
    errorId = 0;
    // A joint spline goes on into the next one on its own segment, whatever
    // blend kind an earlier corner left behind.
    if (nextPathInput.pathType == v::tpl::PATH_JOINT_SPLINE) {
        splineSwitchIndex = 0;
        bSplineCutPoints = 0;
        joinNextJointSpline();
        return;
    }
    if (blendType == plan::kBlendBSpline) {
        enterBSplineBlend();
        return;
    }
    if (blendType != plan::kBlendJointJoint) {
        enterBezierBlend();
        return;
    }

    // Joint-joint blend. 1., 2.
    jjBlendFirstPredict = true;
    startVeloScale = veloScaleInput.targetScale;
    bSplineStepTarget = plan::kMsPerSecond * cycleTime;
    bSplineStep = plan::kMsPerSecond * cycleTime;
    for (auto& f : msFilters) f.init(plan::kMsPerSecond * cycleTime);
    reCalcTailBlendInfo();

    // 3., 4. The blend lasts as long as the longer of the running move's
    // remaining time and the next move's time to its tail point; when the
    // running move is the longer, the next move joins late.
    if (curTraj == blendTo.get()) curTraj = blendTo->getTrajectoryBaseNew();
    const double remain = curTraj->getCurLeadAxisRemainTime();
    const double tail = tailBlendOutput.remainLeadTime;
    double blendTime = tail;
    double startOffset = 0.0;
    bool delayed = false;
    if (remain > tail) {
        blendTime = remain;
        startOffset = remain - tail;
        delayed = true;
    }

    // 5., 6.
    JJBlend& blend = *jjBlend;
    blend.reset();
    blend.setTrajectoryBaseNew(curTraj);
    wireBlendDecorator(*this, blend, *jointToB);
    blend.setBlendTime(blendTime, startOffset, delayed);
    blend.setLastState(cmdStatePrev);
    shaperParamsChanged = true;
    stageRequest = STAGE_BLEND;
    curTraj = jjBlend.get();
    checkpoint(kCheckpointBlendEntryDone);
}

// ---- joint spline into joint spline ----

void TrajectoryPlanner::joinNextJointSpline() {
    const int count = std::min(std::max(pathInput.pointCount, 0), v::tpl::kMaxPathPoints);
    const int nextCount = std::min(std::max(nextPathInput.pointCount, 0), v::tpl::kMaxPathPoints);
    const bool splineRuns = pathInput.pathType == v::tpl::PATH_JOINT_SPLINE && sJointTo && count > 0 &&
                            (curTraj == sJointTo.get());
    // The point reached; a spline run to its end counts its last point.
    const int passed = splineRuns ? std::min(std::max(sJointTo->getPassedNrofpoints(), 0), count - 1) : 0;
    // The rest of the running spline from the point reached (that point
    // being the present set-point), then the next spline without its
    // start, which is the running spline's end.
    const int rest = count - passed;
    const int joined = rest + nextCount - 1;
    if (!splineRuns || nextCount < 1 || joined > kJoinedSplineCapacity) {
        // More points than the segment can plan (or no running spline to
        // join): the running move ends on its target and the next spline
        // starts from there.
        cancelPreparedBlend(kCancelTailBlendError, kNoticeNextPathUnusable);
        return;
    }

    // 1.
    bSplineStep = plan::kMsPerSecond * cycleTime;
    bSplineStepTarget = plan::kMsPerSecond * cycleTime;
    for (auto& f : msFilters) f.init(plan::kMsPerSecond * cycleTime);
    startVeloScale = veloScaleInput.targetScale;

    // 2.
    for (int s = 0; s < kEAxisSchemeSlots; ++s) {
        for (int k = 0; k < kSchemeAxisSlots; ++k) {
            v::tpl::SingleMotionInput& in = nextEAxisScheme[s].axes[k].motion;
            in.p0 = cmdStatePrev.q_eaxis[kSchemeAxisSlots * s + k];
            in.v0 = 0.0;
            in.a0 = 0.0;
        }
    }
    jointSpaceState = true;
    for (int i = 0; i < v::tpl::kMaxAxes; ++i) {
        v::tpl::SingleMotionInput& in = nextMotionInput.input[i];
        in.v0 = 0.0;
        in.a0 = 0.0;
        in.v1 = 0.0;
        in.a1 = 0.0;
    }

    // 3. The next spline's points move back behind the running one's rest
    // (from the last, so none is overwritten before it has moved).
    v::tpl::PathInputParams& path = nextPathInput;
    for (int c = 0; c < kJointSlots; ++c) {
        for (int k = nextCount - 1; k >= 1; --k) {
            path.points[c][rest + k - 1] = path.points[c][k];
            path.eaxisPoints[c][rest + k - 1] = path.eaxisPoints[c][k];
        }
        path.points[c][0] = cmdStatePrev.q[c];
        path.eaxisPoints[c][0] = cmdStatePrev.q_eaxis[c];
        for (int k = 1; k < rest; ++k) {
            path.points[c][k] = pathInput.points[c][passed + k];
            path.eaxisPoints[c][k] = pathInput.eaxisPoints[c][passed + k];
        }
    }
    path.pointCount = joined;
    splineSwitchIndex = rest;
    completeShortJointSpline(path);

    // 4. The joined spline keeps the running one's limits.
    nextBlendInput.blendSpec = kJoinedSplineBlendPoints;
    nextBlendInput.blendRadius = kJoinedSplineBlendPoints;
    seedNextJointSplineMotion();

    // 5.
    makeNextMoveCurrent();
    blendType = kNoBlendKind;

    // 6.
    reset();
    updateTrajAndExcute(false, 0);
    stageRequest = STAGE_BLEND;
    prevBlendType = -1;
    optReplanDone = !optReplanOnce;
    checkpoint(kCheckpointBlendEntryDone);
}

// ---- B-spline blend ----

void TrajectoryPlanner::enterBSplineBlend() {
    // The blend seeds its first differences from the running segment, so
    // it starts with the running move's speed; no last state is handed in.
    BSplineBlend& blend = *bSplineBlend;
    blend.reset();
    blend.setTrajectoryBaseNew(curTraj);
    bSplineToB->setTrajPath(bSplinePathB.get());
    bSplineToB->setBlendInputParams(nextBlendInput);
    wireBlendDecorator(*this, blend, *bSplineToB);
    if (nextBlendInput.speedFlag) bSplineToB->setConstVeloMove(true);
    shaperParamsChanged = true;
    stageRequest = STAGE_BLEND;
    curTraj = bSplineBlend.get();
    checkpoint(kCheckpointBlendEntryDone);
}

// ---- Bezier blend ----

void TrajectoryPlanner::enterBezierBlend() {
    // 1.
    splineSwitchIndex = 0;
    bSplineCutPoints = 0;
    bool lawRead = false;
    double lawTime = 0.0;
    int lawType = 0;
    v::tpl::SingleInterpInput lawIn;
    v::tpl::SingleMotionOutput lawOut;
    if (plan::lawKeepingBlend(blendType) && !pausing(cmdInput.cmd)) {
        curTraj->getLastPlannerOutput(&lawTime, &lawType, &lawIn, &lawOut);
        lawRead = true;
    }

    // 2. A next joint spline is joined before this branch (gotoBlendStage).

    const Vector6& tool = trajCoordinate[TRAJ_FRAME_TOOL];
    const Vector6& user = trajCoordinate[TRAJ_FRAME_USER];
    const Vector6& base = trajCoordinate[TRAJ_FRAME_BASE];

    // 3. The blend's start pose.
    Vector6 start;
    if (plan::outOfJointBlend(blendType)) {
        for (int r = 0; r < kHistoryDepth; ++r) {
            for (int c = 0; c < kJointSlots; ++c) {
                headFitPoints.jointPoints[c][r] = historyPos[r][c];
                headFitPoints.eAxisPoints[c][r] = historyEAxis[r][c];
            }
        }
        for (int c = 0; c < kJointSlots; ++c) {
            headFitPoints.jointVelPrev[c] = cmdStatePrev.v[c];
            headFitPoints.jointVel[c] = cmdState.v[c];
            headFitPoints.jointAcc[c] = cmdState.a[c];
            headFitPoints.eAxisVelPrev[c] = cmdStatePrev.v_eaxis[c];
            headFitPoints.eAxisVel[c] = cmdState.v_eaxis[c];
            headFitPoints.eAxisAcc[c] = cmdState.a_eaxis[c];
        }
        JointSplineFittingNew& fit = *blendSplineFit;
        fit.setEaxisParam(eaxisSchemeParams, base, eAxisSpeedCheck);
        fit.setToolAndUser(tool, user);
        fit.setCycleTime(cycleTime);
        fit.fitting(&headFitPoints, false);
        const double remain = headBlendOutput.remainLeadTime;
        headBlendOutput = fit.getBlendOutput();
        headBlendOutput.remainLeadTime = remain;
        if (headBlendOutput.failed) {
            errorId = kNoticeEntryHeadFitFailed;
            return;
        }
        fit.headGeometryFromMotion(headBlendOutput);
        for (int c = 0; c < kPoseSize; ++c) start[c] = headBlendOutput.headPose[c];
    } else if (!cartCmdValid && !weaveOn) {
        Vector6 q;
        Vector6 flange;
        for (int j = 0; j < kArmJoints; ++j) q[j] = cmdStatePrev.q[j];
        if (solver6 && eAxisSolverCur) {
            solver6->fk(q, flange);
            v::tpl::StateNew state;
            packageTrajState(flange, Vector6(), Vector6(), cmdStatePrev.q_eaxis, Vector10(), Vector10(), state);
            eAxisSolverCur->calStateFlangeBaseToUserTool(isEaxisUser, true, tool, user, base, state);
            for (int c = 0; c < kPoseSize; ++c) start[c] = state.q[c];
        }
    } else {
        for (int c = 0; c < kPoseSize; ++c) start[c] = cmdState.q[c];
    }

    // 4.
    reCalcHeadBlendPoint(Vector3{start[0], start[1], start[2]});
    reCalcTailBlendInfo();
    // The tail recomputed ends at the prepared corner's joint-bound ratio.
    scaleBlendEndSpeeds(blendJointRatio, false);

    // The curve's control points (14.) are worked out before any record of
    // the running move is rewritten: a corner the curve cannot be built for
    // stops the move with its own records and segment whole, not with a
    // half-written blend that a resume would run.
    Vector3 shapeT0, shapeT1, shapeN0, shapeN1;
    {
        Vector3 p0, p1;
        for (int c = 0; c < kTranslationAxes; ++c) {
            p0[c] = start[c];
            p1[c] = tailBlendOutput.tailPose[c];
            shapeT0[c] = headBlendOutput.headTangent[c];
            shapeT1[c] = tailBlendOutput.tailTangent[c];
            shapeN0[c] = headBlendOutput.headNormal[c];
            shapeN1[c] = tailBlendOutput.tailNormal[c];
        }
        v::mbl::Vector2 distances;
        distances[0] = headBlendOutput.blendPointDistance;
        distances[1] = tailBlendOutput.blendPointDistance;
        distances = bezierEndDivisors(distances);
        if (bezierTo->CalBeizerAlfaBeta(p0, p1, distances, shapeT0, shapeT1, shapeN0, shapeN1) != 0) {
            errorId = kErrBezierShapeFailed;
            return;
        }
    }

    // 5.
    for (int k = 0; k < plan::kCartesianLawAxes; ++k) motionInput.input[k].v1 = tailBlendOutput.blendVelLow[k];

    // 6. The start state, from the joint side unless the TCP weaves.
    v::tpl::StateNew startState = cmdState;
    if (!weaveOn) {
        startState = cmdStateJoint;
        startState.q_eaxis = cmdStatePrev.q_eaxis;
        startState.v_eaxis = cmdStatePrev.v_eaxis;
        startState.a_eaxis = cmdStatePrev.a_eaxis;
        for (int s = 0; s < kEAxisSchemeSlots; ++s) {
            for (int k = 0; k < kSchemeAxisSlots; ++k) {
                const int slot = kSchemeAxisSlots * s + k;
                v::tpl::SingleMotionInput& in = eaxisSchemeParams[s].axes[k].motion;
                in.v0 = cmdStatePrev.v_eaxis[slot];
                in.a0 = cmdStatePrev.a_eaxis[slot];
                in.v1 = tailBlendOutput.blendVelHigh[slot];
                in.a1 = tailBlendOutput.blendAccHigh[slot];
            }
        }
        if (eAxisSolverCur) eAxisSolverCur->calStateFlangeBaseToUserTool(isEaxisUser, true, tool, user, base, startState);
    }
    if (plan::outOfJointBlend(blendType)) {
        // The set-point state holds the set-points' differences, half a
        // cycle (its acceleration a whole cycle) behind the set-point; the
        // fit took the joint move's own rates at it. A blend law started
        // from the differences would step every joint's acceleration.
        const JointSplineFittingNew& fit = *blendSplineFit;
        for (int c = 0; c < kPoseSize; ++c) {
            startState.v[c] = fit.tcpVel[c];
            startState.a[c] = fit.tcpAcc[c];
        }
    }

    // 7. The blend path.
    v::tpl::PathInputParams& path = pathInput;
    for (int c = 0; c < kPoseSize; ++c) {
        path.points[c][plan::kStartWayPoint] = start[c];
        path.points[c][plan::kTargetWayPoint] = tailBlendOutput.tailPose[c];
        path.endTangents[c][0] = headBlendOutput.headTangent[c];
        path.endTangents[c][1] = tailBlendOutput.tailTangent[c];
        path.endNormals[c][0] = headBlendOutput.headNormal[c];
        path.endNormals[c][1] = tailBlendOutput.tailNormal[c];
    }
    startTcpPose = poseFromPlanner(start);
    for (int c = 0; c < kJointSlots; ++c) {
        path.eaxisPoints[c][plan::kStartWayPoint] = cmdStatePrev.q_eaxis[c];
        path.eaxisPoints[c][plan::kTargetWayPoint] = tailBlendOutput.tailJoint[c];
    }
    path.pathType = v::tpl::PATH_BEZIER;
    path.pointCount = kBezierWayPoints;

    // 8. Start values along the blend.
    {
        Vector6 pose = start;
        Vector6 vel;
        Vector6 acc;
        for (int c = 0; c < kPoseSize; ++c) {
            vel[c] = startState.v[c];
            acc[c] = startState.a[c];
        }
        blendTo->calVeloTransInv(startTcpPose, cycleTime, false, pose, vel, acc);
        motionInput.input[v::tpl::kPathAxis].v0 = norm3(vel);
        motionInput.input[v::tpl::kPathAxis].a0 = lead::pathAccAlongMotion(vel, acc, tcpSpeedTrend);
        for (int k = 0; k < kRotationAxes; ++k) {
            motionInput.input[v::tpl::kFirstOriAxis + k].v0 = vel[kFirstAngle + k];
            motionInput.input[v::tpl::kFirstOriAxis + k].a0 = acc[kFirstAngle + k];
        }
    }

    // 9. End orientation rates at the end pose, at the present speed ratio.
    {
        const double k = veloScaleInput.targetScale;
        Vector6 pose;
        for (int c = 0; c < kPoseSize; ++c) pose[c] = tailBlendOutput.tailPose[c];
        Vector6 vel;
        Vector6 acc;
        for (int i = 0; i < kRotationAxes; ++i) {
            vel[kFirstAngle + i] = tailBlendOutput.blendVelLow[v::tpl::kFirstOriAxis + i] * k;
            acc[kFirstAngle + i] = tailBlendOutput.blendAccLow[v::tpl::kFirstOriAxis + i];
        }
        blendTo->calVeloTransInv(startTcpPose, cycleTime, false, pose, vel, acc);
        for (int i = 0; i < kRotationAxes; ++i) {
            if (k != 0.0) tailBlendOutput.blendVelLow[v::tpl::kFirstOriAxis + i] = vel[kFirstAngle + i] / k;
            tailBlendOutput.blendAccLow[v::tpl::kFirstOriAxis + i] = acc[kFirstAngle + i];
        }
    }

    // 10.
    {
        const v::tpl::MotionInputParams base0 = motionInput;
        v::tpl::MotionInputParams blendMotion;
        setBezierMotionParams(blendMotion, base0, eaxisSchemeParams, headBlendOutput, tailBlendOutput, 1.0);
        applyEntryJointRatio(blendMotion);
        if (optReplanOnce) {
            v::tpl::optMotionConstraints cons;
            calOptMotionConstraints(execResult, pathInput.pathType, curTraj->getCurLeadAxis(), cons);
            raiseAccToOptConstraints(cons, false, blendMotion);
        }
        motionInput = blendMotion;
    }

    // 11.
    headBlendInput.blendSpec = headBlendOutput.blendPointDistance;
    headBlendInput.blendRadius = tailBlendOutput.blendPointDistance;
    blendInput = headBlendInput;

    // 12.
    for (int k = 0; k < plan::kCartesianLawAxes; ++k) {
        v::tpl::SingleMotionInput& in = motionInput.input[k];
        in.vmax = std::max({in.vmax, in.v0, in.v1});
    }
    coverBlendEndStates(motionInput, bezierPath->Length());
    for (int s = 0; s < kEAxisSchemeSlots; ++s) {
        for (int k = 0; k < kSchemeAxisSlots; ++k) {
            v::tpl::SingleMotionInput& in = eaxisSchemeParams[s].axes[k].motion;
            in.vmax = std::max({in.vmax, in.v0, in.v1});
        }
    }

    // 13. The running segment is re-planned on the blend path.
    curTraj->reset();
    updateTrajAndExcute(true, kBezierReplanSelector);
    curPath = bezierPath.get();

    // 14., 15. The curve's control points, found before the rewrite.
    for (int c = 0; c < 3; ++c) {
        path.endTangents[c][0] = shapeT0[c];
        path.endTangents[c][1] = shapeT1[c];
        path.endNormals[c][0] = shapeN0[c];
        path.endNormals[c][1] = shapeN1[c];
    }
    curTraj->setPathInputParams(pathInput);
    curPath->setPathInputParams(pathInput);
    // The curve is built (and checked) on the scaled derivatives.
    curPath->calParams();
    curTraj->setTrajPath(curPath);
    if (lawRead) bezierTo->setLastPlannerOutput(lawTime, lawType, lawIn, lawOut);

    // 16.
    headBlendInput.blendLevel = kHeadSideMarker;
    tailBlendInput.blendLevel = kTailSideMarker;
    startVeloScale = veloScaleInput.targetScale;
    bSplineStep = plan::kMsPerSecond * cycleTime;
    bSplineStepTarget = plan::kMsPerSecond * cycleTime;
    trajPid->reset();
    trajPid->setParams(kPidKp, kPidKd, kPidDt);
    for (auto& f : msFilters) f.init(plan::kMsPerSecond * cycleTime);
    stageRequest = STAGE_BLEND;
    bezierTo->setNextTrajPath(nextPath);

    // 17.
    wireBezierNextSegment();

    // 18.
    checkpoint(kCheckpointBlendEntryDone);
}

v::mbl::Vector2 TrajectoryPlanner::bezierEndDivisors(const v::mbl::Vector2& distances) const {
    // The curve's end second derivative is the unit normal times
    // alpha^2 / divisor and its end tangent alpha times the unit tangent, so
    // its curvature there is 1 / divisor. A blend distance as divisor bends
    // the curve's end more tightly than an arc of a larger radius: the
    // centripetal acceleration then jumps where the curve meets the arc,
    // a jerk spike at every joint. The arc's radius, or the spline's radius
    // of curvature at the blend point, matches the curvatures; so does the
    // radius of curvature of a joint move's tool path, which a joint head's
    // distance of 0 would straighten. A straight spline has none (its
    // radius reads -1) and keeps the distance, as a line does.
    const int32_t kind = headBlendInput.blendType;
    auto among = [kind](const auto& kinds) { return std::find(std::begin(kinds), std::end(kinds), kind) != std::end(kinds); };
    v::mbl::Vector2 out = distances;
    if ((among(kCurvedHeadKinds) || plan::outOfJointBlend(kind)) && headBlendOutput.pathRadius > 0.0)
        out[0] = headBlendOutput.pathRadius;
    if (among(kCurvedTailKinds) && tailBlendOutput.pathRadius > 0.0) out[1] = tailBlendOutput.pathRadius;
    return out;
}

void TrajectoryPlanner::wireBezierNextSegment() {
    const int32_t nt = nextPathInput.pathType;
    if (cartesianNext(nt)) {
        v::tpl::TrajectoryBaseNew* next = lineTo.get();
        if (nt == v::tpl::PATH_ARC || nt == v::tpl::PATH_FULL_CIRCLE) next = arcTo.get();
        if (nt == v::tpl::PATH_BSPLINE) next = bSplineTo.get();
        if (!next) {
            // A planner built without the spline segments: the blend runs,
            // and no next segment is given.
            g_nextSegmentMissing.report();
            return;
        }
        nextBlendPath = nextPathInput;
        if (nt == v::tpl::PATH_FULL_CIRCLE) {
            for (int c = 0; c < kJointSlots; ++c) {
                nextBlendPath.points[c][plan::kTargetWayPoint] = nextKeyPoses[plan::kNextKeyStart][c];
                nextBlendPath.eaxisPoints[c][plan::kTargetWayPoint] = nextKeyEAxis[plan::kNextKeyStart][c];
            }
            nextBlendPath.pathType = v::tpl::PATH_ARC;
        } else if (nt == v::tpl::PATH_BSPLINE) {
            // The spline goes on from the tail point: the way-points the
            // blend has cut off are dropped first, so that the tail pose
            // written below is not shifted away.
            const int cut = static_cast<int>(tailBlendOutput.tailPointIndex);
            const int n = nextBlendPath.pointCount;
            if (cut > 0 && cut < n) {
                for (int k = 0; k + cut < n; ++k) {
                    for (int c = 0; c < v::tpl::kPointValues; ++c)
                        nextBlendPath.points[c][k] = nextBlendPath.points[c][k + cut];
                    for (int c = 0; c < kJointSlots; ++c)
                        nextBlendPath.eaxisPoints[c][k] = nextBlendPath.eaxisPoints[c][k + cut];
                }
                nextBlendPath.pointCount = n - cut;
            }
        }
        // The tail point in the next move's frames.
        v::tpl::StateNew state;
        for (int c = 0; c < kPoseSize; ++c) state.q[c] = tailBlendOutput.tailPose[c];
        for (int c = 0; c < kJointSlots; ++c) state.q_eaxis[c] = tailBlendOutput.tailJoint[c];
        if (eAxisSolverCur && eAxisSolverNext) {
            eAxisSolverCur->calStateUserToolToFlangeBase(isEaxisUser, false, trajCoordinate[TRAJ_FRAME_TOOL],
                                                         trajCoordinate[TRAJ_FRAME_USER],
                                                         trajCoordinate[TRAJ_FRAME_BASE], state);
            eAxisSolverNext->calStateFlangeBaseToUserTool(nextCoordinateFlag, false, nextCoordinate.toolFrame,
                                                          nextCoordinate.userFrame, nextCoordinate.baseFrame, state);
        }
        for (int c = 0; c < kPoseSize; ++c) nextBlendPath.points[c][plan::kStartWayPoint] = state.q[c];
        for (int c = 0; c < kJointSlots; ++c)
            nextBlendPath.eaxisPoints[c][plan::kStartWayPoint] = tailBlendOutput.tailJoint[c];
        jointSpaceState = false;
        calTCPInc(nextBlendPath, true);
        next->reset();
        bezierTo->setNextTraj(next);
        bezierTo->setNextTrajInfo(nextBlendPath, nextMotionInput, nextCoordinate.toolFrame, nextCoordinate.userFrame,
                                  nextCoordinate.baseFrame);
        bezierTo->setNextTrajLeadAxis(nextLeadAxis, tailBlendOutput.timeScale);
    } else if (plan::isJointMove(nt)) {
        const v::tpl::preJoints head = tailBlendCalc->preInterpHeadJoint();
        const int end = JointSplineFittingNew::kBlendPoint;
        for (int j = 0; j < kJointSlots; ++j) nextPathInput.points[j][plan::kStartWayPoint] = head.jointPoints[j][end];
        const unsigned L = nextLeadAxis < static_cast<unsigned>(kArmJoints) ? nextLeadAxis : 0U;
        setJointNextLeadStart(head.jointVel[L], head.jointAcc[L], L);
        for (int j = 0; j < kArmJoints; ++j) nextMotionInput.input[j].spare = tailBlendOutput.axisRatioLow[j];
        jointTo->reset();
        bezierTo->setNextTraj(jointTo.get());
        bezierTo->setNextTrajInfo(nextPathInput, nextMotionInput, nextCoordinate.toolFrame, nextCoordinate.userFrame,
                                  nextCoordinate.baseFrame);
        bezierTo->setNextTrajLeadAxis(nextLeadAxis, 1.0);
    }
}

void TrajectoryPlanner::setJointNextLeadStart(double v, double a, unsigned L) {
    v::tpl::SingleMotionInput& lead = nextMotionInput.input[L];
    const double limit = jointLimit.maxAcc[L];
    const double A = lead.amax;
    const double J = curDefaultJointMotion.defaultJerk[L];
    // 1.
    lead.v0 = std::fabs(v);
    if (lead.vmax < lead.v0) lead.vmax = lead.v0;
    if (v * a >= 0.0) {
        // 2.
        if (std::fabs(a) > limit) {
            if (v > 0.0) {
                lead.a0 = std::fabs(a) > A ? A - plan::kAccLimitMargin : limit - plan::kAccLimitMargin;
                return;
            }
            lead.a0 = plan::kAccLimitMargin - limit;
        }
        if ((v <= 0.0 || std::fabs(a) <= limit) && std::fabs(a) > A)
            lead.a0 = v > 0.0 ? A - plan::kAccLimitMargin : plan::kAccLimitMargin - A;
        return;
    }
    // 3.
    if (std::fabs(a) > limit) a = v > 0.0 ? plan::kAccLimitMargin - limit : limit - plan::kAccLimitMargin;
    if (std::fabs(a) > A && v > 0.0) a = plan::kAccLimitMargin - A;
    const double d = std::sqrt(std::fabs(2.0 * v * J));
    if (a > 0.0) {
        if (d < a) a = d - plan::kJerkBoundMargin;
        lead.a0 = std::fabs(a);
    } else {
        if (d < std::fabs(a)) a = plan::kJerkBoundMargin - d;
        lead.a0 = -std::fabs(a);
    }
}

}  // namespace rtl
}  // namespace v
