// Preparation of a blend into the next move while the running move is still
// in the no-blend stage: whether the pair may blend at all, the radius
// corrected and converted across a joint-space / Cartesian corner, the next
// move started exactly on the running move's end, its path object, and
// both sides of the blend (head on the running move, tail on the next one).
// One call per planning cycle does the work of preparation state 3. Runs on
// the planning thread inside excute; the working records are members or
// fixed-size values, nothing is allocated.
#include <algorithm>
#include <cmath>

#include "logrt/NotAvailableYet.h"
#include "rtl/planner/PlannerShared.h"
#include "rtl/planner/PlannerUnits.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace v {
namespace rtl {

namespace {

using v::mbl::Frame;
using v::mbl::Vector10;
using v::mbl::Vector3;
using v::mbl::Vector6;
using v::tpl::PathInputParams;
using v::common::kArmJoints;
using v::common::kRotationAxes;
using v::common::kTranslationAxes;

constexpr int kCheckpointTailEnter = 0x10000013;
constexpr int kCheckpointTailDone = 0x10000014;

// Cancel reasons (index into blendCancelReasonNames) and their notices.
constexpr int kCancelEAxisParamChanged = 14;
constexpr int kCancelEAxisLookAhead = 15;
constexpr int kNoticeJointBlendWithEAxis = 0xD04108;
constexpr int kNoticeEAxisLookAhead = 0xD04109;
// The joint-spline fit of a joint-space tail failed while the blend is
// prepared: the blend is cancelled (a later re-computation's failure has
// a notice of its own).
constexpr int kNoticePreparedTailFitFailed = 0xD0410E;
constexpr int kNoticeNextPathError = 0xD04118;
constexpr int kNoticeWeavingDiffers = 0xD04119;

// A weave parameter at or below this means no weaving.
constexpr double kNoWeave = 1e-10;
// Frames closer than this (6-D distance) are the same.
constexpr double kSameFrame = 1e-6;
// A spline needs more than this many way-points to blend into.
constexpr int kMinSplineBlendPoints = 2;
// An arc given by its angle (rad) from this on ends where its path object
// computes.
constexpr double kArcAngleGiven = 0.001;

// Steps this program does not have yet; a blend that needs one is given up.
v::logrt::NotAvailableYet g_nextPathKind("Planner path object of the next move's kind");

// The table is stored axis first, so one way-point is a column and has to be gathered element by
// element.
Vector10 eaxisWayPoint(const PathInputParams& path, int k) {
    Vector10 e;
    for (int c = 0; c < kJointSlots; ++c) e[c] = path.eaxisPoints[c][k];
    return e;
}

void setEAxisWayPoint(PathInputParams& path, int k, const Vector10& e) {
    for (int c = 0; c < kJointSlots; ++c) path.eaxisPoints[c][k] = e[c];
}

// Writes only the pose columns; the remaining slots of the row keep what they held. The overload
// for ten values fills the whole row.
void setKeyRow(double (&table)[kKeyPoints][kJointSlots], int row, const Vector6& p) {
    for (int c = 0; c < kPoseSize; ++c) table[row][c] = p[c];
}

void setKeyRow(double (&table)[kKeyPoints][kJointSlots], int row, const Vector10& e) {
    for (int c = 0; c < kJointSlots; ++c) table[row][c] = e[c];
}

// The pose `relative` (mm, deg) given in the frame `reference` (m, rad), in
// the frame the reference is given in (mm, deg).
Vector6 composeRelative(const Vector6& reference, const Vector6& relative) {
    // The two arguments have different units: only the relative pose is converted before the
    // product. Passing the reference in mm and deg would give a wrong pose without any error.
    const Frame absolute(plan::frameOfSi(reference).homogeneous *
                         plan::frameOfSi(poseFromPlanner(relative)).homogeneous);
    return poseToPlanner(absolute.toCartVector(v::mbl::XYZ_FIXED));
}

}  // namespace

// The running move's end corner, in the running move's frames, through the
// inverse kinematics from the last command: the start joints and external
// axes of a joint-space next move. The joints are taken as returned; the
// status is not read.
void TrajectoryPlanner::startNextOnJointCorner() {
    // Finds the corner pose by the type of the running move, brings it to the flange in the base
    // frame and solves for the joints. Only way-point 0 of the next move is written.
    const int32_t curType = pathInput.pathType;
    Vector6 T = plan::wayPoint(pathInput, plan::kTargetWayPoint);
    Vector10 e = eaxisWayPoint(pathInput, plan::kTargetWayPoint);
    // The target of a tool-relative line is given from its own start pose, so it is an absolute
    // pose only after this composition.
    if (curType == v::tpl::PATH_LINE_TCP) T = composeRelative(startTcpPose, T);
    if (curType == v::tpl::PATH_ARC) {
        T = arcCornerPose();
        e = eaxisWayPoint(pathInput, plan::kArcEndWayPoint);
    } else if (curType == v::tpl::PATH_FULL_CIRCLE) {
        // A full circle ends where it began, so the corner is the stored start key point and not a
        // way-point of the move.
        for (int c = 0; c < kPoseSize; ++c) T[c] = curKeyPoses[plan::kKeyStart][c];
        for (int c = 0; c < kJointSlots; ++c) e[c] = curKeyEAxis[plan::kKeyStart][c];
    }
    v::tpl::StateNew state;
    // Only the position matters for the corner, so velocities and accelerations are zero.
    packageTrajState(T, Vector6(), Vector6(), e, Vector10(), Vector10(), state);
    eAxisSolverCur->calStateUserToolToFlangeBase(isEaxisUser, false, trajCoordinate[TRAJ_FRAME_TOOL],
                                                 trajCoordinate[TRAJ_FRAME_USER], trajCoordinate[TRAJ_FRAME_BASE],
                                                 state);
    // The last commanded joints are the reference for the inverse kinematics, which ties the
    // solution to the arm's present posture.
    Vector6 flange, ref, q;
    for (int c = 0; c < kPoseSize; ++c) {
        flange[c] = state.q[c];
        ref[c] = cmdStatePrev.q[c];
    }
    solver6->ik(ref, flange, true, q, false);
    for (int j = 0; j < kArmJoints; ++j) nextPathInput.points[j][plan::kStartWayPoint] = plan::wrapOnce(q[j]);
    setEAxisWayPoint(nextPathInput, plan::kStartWayPoint, e);
}

// Where a running arc ends: its way-point 2, or the end its path object
// computed when the arc is given by an angle; the orientation follows the
// circle, keeps the start or is the target's, by the arc's mode.
Vector6 TrajectoryPlanner::arcCornerPose() {
    // Starts from the programmed end point and replaces position and orientation separately, since
    // either can come from another source.
    Vector6 corner = plan::wayPoint(pathInput, plan::kArcEndWayPoint);
    // An arc given by an angle need not end on its third way-point. From 0.001 rad on, the
    // computed end point is used, but only its position.
    if (pathInput.arcAngle >= kArcAngleGiven && arcPathA) {
        const Vector3& end = arcPathA->m_result->endPoint;
        for (int c = 0; c < kTranslationAxes; ++c) corner[c] = end[c];
    }
    // Following the circle takes precedence over keeping the start orientation. If neither branch
    // applies, the orientation of the end way-point stays.
    if ((postureOption || pathInput.arcOriMode == plan::kArcOriToPath) && arcTo) {
        const Vector3 rpy = arcTo->getArcOrientionByCircle();
        for (int c = 0; c < kRotationAxes; ++c) corner[kFirstAngle + c] = rpy[c];
    } else if (pathInput.arcOriMode == plan::kArcOriKeepStart) {
        for (int c = 0; c < kRotationAxes; ++c) corner[kFirstAngle + c] = curKeyPoses[plan::kKeyStart][kFirstAngle + c];
    }
    return corner;
}

void TrajectoryPlanner::preCalcTailBlendInfo() {
    // 1.
    checkpoint(kCheckpointTailEnter);
    // Outside this one state the call does nothing, so it can be made in each planning cycle.
    if (blendPrepState != PREP_NEXT_RECEIVED) {
        checkpoint(kCheckpointTailDone);
        return;
    }
    // Raised before the work starts, so the steps below already run with the event delivered; a
    // later cancel has to undo the preparation.
    fireBlendPrepEvent(PREP_EVENT_TAIL_READY);
    if (!solver6 || !eAxisSolverCur || !eAxisSolverNext) {
        // Without kinematics no corner can be handed over.
        cancelPreparedBlend(kCancelTailBlendError, kNoticeBlendTypeNone);
        return;
    }
    const int32_t curType = pathInput.pathType;
    // These are references to members, not copies: both conversions below see the frames as they
    // are at the time of the call.
    const Vector6& curTool = trajCoordinate[TRAJ_FRAME_TOOL];
    const Vector6& curUser = trajCoordinate[TRAJ_FRAME_USER];
    const Vector6& curBase = trajCoordinate[TRAJ_FRAME_BASE];
    const Vector6& nextTool = nextCoordinate.toolFrame;
    const Vector6& nextUser = nextCoordinate.userFrame;
    const Vector6& nextBase = nextCoordinate.baseFrame;

    // A point with its external-axis values from one move's frames into the
    // other's (mm, deg).
    auto curToNext = [&](const Vector6& pose, const Vector10& e) {
        // The flange in the base frame is the common ground of both moves: the running move's
        // tool, user frame and external axes are taken off first, then the next move's are
        // applied. Swapping the two solvers would mix the frames of the two moves.
        v::tpl::StateNew state;
        packageTrajState(pose, Vector6(), Vector6(), e, Vector10(), Vector10(), state);
        eAxisSolverCur->calStateUserToolToFlangeBase(isEaxisUser, false, curTool, curUser, curBase, state);
        eAxisSolverNext->calStateFlangeBaseToUserTool(nextCoordinateFlag, false, nextTool, nextUser, nextBase, state);
        Vector6 out;
        for (int c = 0; c < kPoseSize; ++c) out[c] = state.q[c];
        return out;
    };
    auto nextToCur = [&](const Vector6& pose, const Vector10& e) {
        // The exact reverse of the conversion above, with the next move's solver and flag first.
        // The external-axis values belong to the point and are the same on both sides.
        v::tpl::StateNew state;
        packageTrajState(pose, Vector6(), Vector6(), e, Vector10(), Vector10(), state);
        eAxisSolverNext->calStateUserToolToFlangeBase(nextCoordinateFlag, false, nextTool, nextUser, nextBase, state);
        eAxisSolverCur->calStateFlangeBaseToUserTool(isEaxisUser, false, curTool, curUser, curBase, state);
        Vector6 out;
        for (int c = 0; c < kPoseSize; ++c) out[c] = state.q[c];
        return out;
    };
    // Reports and cancels but does not leave the method; the caller has to return right after it.
    auto giveUp = [this](v::logrt::NotAvailableYet& missing) {
        missing.report();
        cancelPreparedBlend(kCancelTailBlendError, kNoticeBlendTypeNone);
    };

    // 2. A joint spline blends inside its own segment.
    if (curType == v::tpl::PATH_JOINT_SPLINE) {
        // The radius is checked once per spline. The tail's own radius is set to 0 and the checked
        // value is carried in blendSpec, the same split as for the other moves further down.
        if (!headPrepared) {
            checkBlendRadius(pathInput, headBlendInput.blendRadius);
            tailBlendInput.blendRadius = 0.0;
            tailBlendInput.blendSpec = headBlendInput.blendRadius;
            headPrepared = true;
            // State 0 after the check means the preparation has ended, so the blend must not be
            // begun.
            if (blendPrepState == 0) return;
        }
        fireBlendPrepEvent(PREP_EVENT_BLEND_BEGIN);
        pendingBlendStage = true;
        return;
    }

    // 3. Pair checks.
    {
        // These checks come before anything of the next move is changed, so a refused pair leaves
        // its way-points as they were received.
        const int32_t nextType = nextPathInput.pathType;
        const bool eaxisEither = pathInput.eaxisMove || nextPathInput.eaxisMove;
        const bool nextWeaveTyped = nextPathInput.weld.weaveType != 0;
        // A joint move on either side rules out external-axis motion and weaving in the pair.
        if ((plan::isJointMove(curType) || plan::isJointMove(nextType)) && (eaxisEither || weaveOn || nextWeaveTyped)) {
            cancelPreparedBlend(kCancelEAxisParamChanged, kNoticeJointBlendWithEAxis);
            return;
        }
        if (nextType == v::tpl::PATH_BSPLINE && !blendInput.blendOption) {
            // Without the blend option, a spline can be blended into only with its speedFlag set,
            // no external-axis motion on either side, at least three way-points and the trajectory
            // shaper off.
            const bool allowed = nextBlendInput.speedFlag && !eaxisEither &&
                                 nextPathInput.pointCount > kMinSplineBlendPoints && !trajShaperOn;
            if (!allowed) {
                cancelPreparedBlend(kCancelVibrationOptionChanged, kNoticeVibrationOptionChanged);
                return;
            }
        }
        if (curType == v::tpl::PATH_BSPLINE && nextPathInput.eaxisMove) {
            cancelPreparedBlend(kCancelVibrationOptionChanged, kNoticeVibrationOptionChanged);
            return;
        }
        // Both moves must weave or neither. If the running move weaves, a next move with a weave
        // type and a frequency of 2 passes, while one with frequency 0 or no weave type cancels
        // the blend.
        const double weave = nextPathInput.weld.frequency;
        const bool nextWeaves = nextWeaveTyped && weave > kNoWeave;
        const bool nextStill = !nextWeaveTyped || weave < kNoWeave;
        if ((!weaveOn && nextWeaves) || (weaveOn && nextStill)) {
            cancelPreparedBlend(kCancelTailBlendError, kNoticeWeavingDiffers);
            return;
        }
    }

    // 4. Radius and head side, once per next move.
    if (blendRadiusDoubled) headBlendInput.blendRadius *= 2.0;
    // Done once per next move, because later cycles come through here again. The tail takes the
    // radius only after the check, so both sides work with the same value.
    if (!headPrepared) {
        checkBlendRadius(pathInput, headBlendInput.blendRadius);
        tailBlendInput.blendRadius = 0.0;
        tailBlendInput.blendSpec = headBlendInput.blendRadius;
        preCalcHeadBlendInfo();
        headPrepared = true;
        // As for the joint spline, state 0 means the steps above ended the preparation and the
        // tail must not be built.
        if (blendPrepState == 0) return;
    }

    // 5. The next move, once.
    const uint32_t kind = judgeBlendType(curType, nextPathInput.pathType,
                                         blendInput.blendOption ? true : nextBlendInput.blendOption);
    // The block changes the next move in place: its start, its targets and the radius. Running it
    // twice would convert the radius a second time, so tailPathPrepared guards it and is set only
    // in step 7.
    if (!tailPathPrepared) {
        // 5.1
        if (eAxisSpeedCheck != nextEAxisSpeedCheck) {
            // Both moves must agree on whether external-axis speeds are checked; otherwise the
            // pair is not blended.
            cancelPreparedBlend(kCancelEAxisLookAhead, kNoticeEAxisLookAhead);
            return;
        }
        // 5.2
        for (int r = 0; r < kKeyPoints; ++r) {
            // Key points this move does not set, such as the tail point of a joint-space line,
            // would otherwise keep values from an earlier move.
            for (int c = 0; c < kJointSlots; ++c) {
                nextKeyPoses[r][c] = 0.0;
                nextKeyEAxis[r][c] = 0.0;
            }
        }
        // 5.3
        blendType = static_cast<int32_t>(kind);
        // The type is recorded in all four places before the test for 0, so they agree even when
        // the blend is cancelled.
        keyBlendType = blendType;
        blendInput.blendType = blendType;
        headBlendInput.blendType = blendType;
        if (kind == 0) {
            cancelPreparedBlend(kCancelTailBlendError, kNoticeBlendTypeNone);
            return;
        }
        const int32_t nextType = nextPathInput.pathType;

        // 5.4
        double r = tailBlendInput.blendSpec;
        // For joint moves that give the radius as a ratio, the value is held within the allowed
        // range before any conversion, so a ratio of 0 or one beyond the maximum does not reach
        // the conversions below.
        if (kind >= plan::kBlendJointLine && kind <= plan::kBlendJointJoint && plan::isJointRatioMove(curType))
            r = std::min(std::max(r, plan::kMinJointRatio), plan::kMaxJointRatio);
        if (plan::outOfJointBlend(kind))
            toCartBlendRadius(nextTool, nextUser, nextBase, pathInput, kind == plan::kBlendJointArc, nextPathInput, r);
        // Turns a distance on the Cartesian side into a ratio on the joint side. It is needed only
        // if the next move reads its radius as a ratio.
        if (plan::intoJointBlend(kind) && plan::isJointRatioMove(nextType)) {
            if (curType == v::tpl::PATH_FULL_CIRCLE) {
                // The conversion takes the corner from the way-points, and for a full circle that
                // corner is the start. The change goes into a working copy, so pathInput stays
                // intact; step 6 refills the same record afterwards.
                PathInputParams& cur = blendPrepPathInput;
                cur = pathInput;
                for (int c = 0; c < kJointSlots; ++c)
                    cur.points[c][plan::kStartWayPoint] = curKeyPoses[plan::kKeyStart][c];
                toJointBlendRadius(curTool, curUser, curBase, cur, kind == plan::kBlendArcJoint, nextPathInput, r);
            } else {
                toJointBlendRadius(curTool, curUser, curBase, pathInput, kind == plan::kBlendArcJoint, nextPathInput,
                                   r);
            }
        }
        tailBlendInput.blendSpec = r;

        // 5.5 The next move starts on the corner.
        if (plan::outOfJointBlend(kind)) {
            // The corner comes from the joint target by forward kinematics, which gives the flange
            // directly. Only the half of the conversion that applies the next move's tool and user
            // frame is therefore needed.
            Vector6 q;
            for (int j = 0; j < kArmJoints; ++j) q[j] = pathInput.points[j][plan::kTargetWayPoint];
            Vector6 flange;
            solver6->fk(q, flange);
            const Vector10 e = eaxisWayPoint(pathInput, plan::kTargetWayPoint);
            v::tpl::StateNew state;
            packageTrajState(flange, Vector6(), Vector6(), e, Vector10(), Vector10(), state);
            eAxisSolverNext->calStateFlangeBaseToUserTool(nextCoordinateFlag, false, nextTool, nextUser, nextBase,
                                                          state);
            Vector6 pose;
            for (int c = 0; c < kPoseSize; ++c) pose[c] = state.q[c];
            // Kept in m and rad, because it serves later as the reference frame of a relative line
            // and as the TCP position for the tail.
            nextStartTcpPose = poseFromPlanner(pose);
            // Points of a tool-relative line are measured from its start, so its own start is the
            // zero pose. The absolute pose lives only in nextStartTcpPose.
            plan::setWayPoint(nextPathInput, plan::kStartWayPoint,
                              nextType == v::tpl::PATH_LINE_TCP ? Vector6() : pose);
            setEAxisWayPoint(nextPathInput, plan::kStartWayPoint, e);
        } else if (plan::intoJointBlend(kind)) {
            startNextOnJointCorner();
        } else {
            // Both moves are in the same space here, joint to joint or Cartesian to Cartesian. The
            // corner is found in the running move's frames first and converted once, below.
            Vector6 corner;
            Vector10 e;
            if (curType == v::tpl::PATH_ARC) {
                corner = arcCornerPose();
                e = eaxisWayPoint(pathInput, plan::kArcEndWayPoint);
            } else if (curType == v::tpl::PATH_FULL_CIRCLE) {
                for (int c = 0; c < kPoseSize; ++c) corner[c] = curKeyPoses[plan::kKeyStart][c];
                for (int c = 0; c < kJointSlots; ++c) e[c] = curKeyEAxis[plan::kKeyStart][c];
            } else if (curType == v::tpl::PATH_BSPLINE) {
                // The spline ends on its last way-point. The lower bound of 0 avoids a negative
                // index for an empty list.
                const int last = std::max(0, pathInput.pointCount - 1);
                corner = plan::wayPoint(pathInput, last);
                e = eaxisWayPoint(pathInput, last);
            } else {
                corner = plan::wayPoint(pathInput, plan::kTargetWayPoint);
                e = eaxisWayPoint(pathInput, plan::kTargetWayPoint);
                // With the posture option the line's end orientation comes from its constraint,
                // not from the programmed target, and the next move has to start on the
                // orientation actually reached.
                if (curType == v::tpl::PATH_LINE && postureOption && lineTo) {
                    const Vector3 rpy = lineTo->getLineOrientionByConstrain();
                    for (int c = 0; c < kRotationAxes; ++c) corner[kFirstAngle + c] = rpy[c];
                } else if (curType == v::tpl::PATH_LINE_TCP) {
                    corner = composeRelative(startTcpPose, corner);
                }
            }
            // Joint values do not depend on tool or user frames, so they are copied unchanged, and
            // the corner pose found above is not used.
            if (plan::isJointMove(curType)) {
                for (int j = 0; j < kJointSlots; ++j)
                    nextPathInput.points[j][plan::kStartWayPoint] = pathInput.points[j][plan::kTargetWayPoint];
            } else {
                // The frames may differ between the moves, so the same physical corner gets new
                // coordinates for the next one.
                const Vector6 pose = curToNext(corner, e);
                nextStartTcpPose = poseFromPlanner(pose);
                plan::setWayPoint(nextPathInput, plan::kStartWayPoint,
                                  nextType == v::tpl::PATH_LINE_TCP ? Vector6() : pose);
            }
            setEAxisWayPoint(nextPathInput, plan::kStartWayPoint, e);
        }

        // 5.6
        if (nextType == v::tpl::PATH_JOINT2 && nextPathInput.eaxisOnly)
            for (int j = 0; j < kArmJoints; ++j)
                nextPathInput.points[j][plan::kTargetWayPoint] = nextPathInput.points[j][plan::kStartWayPoint];

        // 5.7 A scheme the next move does not use stands still in it.
        const int nextTarget = plan::isArc(nextType) ? plan::kArcEndWayPoint : plan::kTargetWayPoint;
        // A scheme that is valid now but not in the next move must not travel during it: its
        // target is set equal to its start. The row is the flat axis index, for example s = 1 and
        // a = 2 give kSchemeAxisSlots + 2. Copying the flag then marks the scheme as unused.
        for (int s = 0; s < kEAxisSchemeSlots; ++s) {
            if (!curEAxisValid[s] || nextEAxisValid[s]) continue;
            for (int a = 0; a < kSchemeAxisSlots; ++a) {
                const int row = kSchemeAxisSlots * s + a;
                nextPathInput.eaxisPoints[row][nextTarget] = nextPathInput.eaxisPoints[row][plan::kStartWayPoint];
            }
            curEAxisValid[s] = nextEAxisValid[s];
        }

        // 5.8
        calTCPInc(nextPathInput, false);
        // Without a given reference the last commanded joints are used, which keeps the solution
        // related to where the arm is now.
        if (!useRefJoint) refJoint = cmdStatePrev.q;
        calInvPos(nextPathInput, refJoint, nextTool, nextUser, nextCoordinateFlag, nextBase);
        if (stoppedOnError()) return;

        // 5.9
        const int lastRow = nextPathInput.pathType == v::tpl::PATH_BSPLINE
                                ? std::max(0, nextPathInput.pointCount - 1)
                                : plan::kTargetWayPoint;
        // Pairs of key row and way-point. They are copied only now because the steps above may
        // still have changed the start and the targets. For a spline the target row takes the last
        // way-point instead of the second.
        const int keyRows[3][2] = {{plan::kNextKeyStart, plan::kStartWayPoint},
                                   {plan::kNextKeyTarget, lastRow},
                                   {plan::kNextKeyArcEnd, plan::kArcEndWayPoint}};
        for (const auto& kr : keyRows) {
            for (int c = 0; c < kJointSlots; ++c) {
                nextKeyPoses[kr[0]][c] = nextPathInput.points[c][kr[1]];
                nextKeyEAxis[kr[0]][c] = nextPathInput.eaxisPoints[c][kr[1]];
            }
        }
    }

    // 6. The next move's key points in the running move's frames.
    PathInputParams& P = blendPrepPathInput;
    // Refilled from the next move in each cycle. The conversions below change only this copy, so a
    // point is not converted again on top of the previous cycle's result.
    P = nextPathInput;
    const int32_t nt = P.pathType;
    if (nt == v::tpl::PATH_LINE || plan::isArc(nt)) {
        // The loop index is used both for the way-point and for this list, so the order here must
        // be that of the way-points: start, target, arc end.
        const int rows[3] = {plan::kKeyNextStart, plan::kKeyNextEnd, plan::kKeyNextArcEnd};
        const int points = plan::isArc(nt) ? 3 : 2;
        for (int k = 0; k < points; ++k) {
            const Vector10 e = eaxisWayPoint(P, k);
            setKeyRow(curKeyPoses, rows[k], nextToCur(plan::wayPoint(P, k), e));
            setKeyRow(curKeyEAxis, rows[k], e);
        }
    } else if (nt == v::tpl::PATH_LINE_TCP) {
        const Vector10 e0 = eaxisWayPoint(P, plan::kStartWayPoint);
        const Vector10 e1 = eaxisWayPoint(P, plan::kTargetWayPoint);
        // The relative target is made absolute in the next move's frames before it can be
        // converted into the running move's frames.
        const Vector6 target = composeRelative(nextStartTcpPose, plan::wayPoint(P, plan::kTargetWayPoint));
        setKeyRow(curKeyPoses, plan::kKeyNextStart, nextToCur(poseToPlanner(nextStartTcpPose), e0));
        setKeyRow(curKeyPoses, plan::kKeyNextEnd, nextToCur(target, e1));
        setKeyRow(curKeyEAxis, plan::kKeyNextStart, e0);
        setKeyRow(curKeyEAxis, plan::kKeyNextEnd, e1);
    } else if (nt == v::tpl::PATH_BSPLINE) {
        const int last = std::max(0, P.pointCount - 1);
        // A spline can have many points, so they are converted only if the tool or user frame
        // really differs. The key rows below are read from P and are right in both cases.
        if (plan::poseGap(nextTool, curTool) > kSameFrame || plan::poseGap(nextUser, curUser) > kSameFrame)
            for (int k = 0; k <= last; ++k)
                plan::setWayPoint(P, k, nextToCur(plan::wayPoint(P, k), eaxisWayPoint(P, k)));
        setKeyRow(curKeyPoses, plan::kKeyNextStart, plan::wayPoint(P, 0));
        setKeyRow(curKeyPoses, plan::kKeyNextEnd, plan::wayPoint(P, last));
        setKeyRow(curKeyEAxis, plan::kKeyNextStart, eaxisWayPoint(P, 0));
        setKeyRow(curKeyEAxis, plan::kKeyNextEnd, eaxisWayPoint(P, last));
    } else {
        // Joint targets mean the same in either move's frames, so no conversion is needed.
        for (int c = 0; c < kJointSlots; ++c) {
            curKeyPoses[plan::kKeyNextStart][c] = P.points[c][plan::kStartWayPoint];
            curKeyPoses[plan::kKeyNextEnd][c] = P.points[c][plan::kTargetWayPoint];
        }
        setKeyRow(curKeyEAxis, plan::kKeyNextStart, eaxisWayPoint(P, plan::kStartWayPoint));
        setKeyRow(curKeyEAxis, plan::kKeyNextEnd, eaxisWayPoint(P, plan::kTargetWayPoint));
    }

    // 7. The next move's path object.
    if (!tailPathPrepared) {
        // Set before the object is chosen, so a failure in this step does not run the preparation
        // a second time for the same next move.
        tailPathPrepared = true;
        switch (nt) {
            case v::tpl::PATH_LINE:
            // nextPath only points at objects held by the planner; nothing is created here and
            // nothing must be deleted through it.
            case v::tpl::PATH_LINE_TCP: nextPath = linePathB.get(); break;
            case v::tpl::PATH_JOINT:
            case v::tpl::PATH_JOINT2: nextPath = jointPathB.get(); break;
            case v::tpl::PATH_ARC:
            case v::tpl::PATH_FULL_CIRCLE: nextPath = arcPathB.get(); break;
            case v::tpl::PATH_BSPLINE: nextPath = bSplinePathB.get(); break;
            default: nextPath = nullptr; break;
        }
        if (!nextPath) {
            giveUp(g_nextPathKind);
            return;
        }
        // The order matters: old data is cleared, the way-points go in, the path is computed, and
        // only then does the error belong to this move.
        nextPath->reset();
        nextPath->setPathInputParams(P);
        nextPath->calParams();
        errorId = nextPath->getError();
        const int category = errorCategory(errorId);
        // Only these two error categories end the blend; others stay in errorId while the
        // preparation goes on.
        if (category == kErrCategoryNothingToPlan || category == kErrCategoryFailure) {
            cancelPreparedBlend(kCancelTailBlendError, kNoticeNextPathError);
            return;
        }
    }
    v::tpl::CalBlendInfoNew& calc = *tailBlendCalc;
    calc.segPath = nextPath;

    // 8. A B-spline blend needs no tail side.
    if (nt == v::tpl::PATH_BSPLINE && nextBlendInput.blendOption) {
        // The preparation ends here with the begin event, so the steps below, including the final
        // distance check, do not run for this pair.
        nextLeadAxis = 0;
        fireBlendPrepEvent(PREP_EVENT_BLEND_BEGIN);
        return;
    }

    // 9.
    v::tpl::MotionInputParams M = nextMotionInput;
    // The external-axis limits of the next move are kept per scheme and have to be placed behind
    // the arm's axes. M is a local copy, so raising limits in step 10 does not touch
    // nextMotionInput.
    for (int s = 0; s < kEAxisSchemeSlots; ++s)
        for (int k = 0; k < kSchemeAxisSlots; ++k)
            M.input[v::tpl::kFirstEAxis + kSchemeAxisSlots * s + k] = nextEAxisScheme[s].axes[k].motion;
    calc.reset();
    giveLimits(calc);
    calc.cycleTime = cycleTime;

    // 10. A time-optimal pair: the tail motion is planned with what the arm
    // can do at the tail point rather than with the next move's nominal
    // limits, so the optimised speed is not thrown away at the corner.
    if (optReplanOnce) {
        // A first calculation of the tail, made only to learn its point and speed. Step 11
        // computes the tail again with the limits raised here.
        calc.setTailTcpPos(nextStartTcpPose);
        calc.setPostureOpt(postureOption);
        calc.calHeadTrajBlendPath(P, tailBlendInput);
        tailBlendOutput = calc.blendOut;
        const bool jointTail = kind >= plan::kBlendJointJoint && kind <= plan::kBlendArcJoint;
        TrajPlanResult& at = tailOptState;
        // Cleared because the branches below fill only the arm's joints, and values of an earlier
        // blend would otherwise remain in the other slots.
        at.joint_pos = Vector10();
        at.joint_vel = Vector10();
        at.joint_acc = Vector10();
        at.tcp_acc = Vector6();
        // In a joint-space tail the pose slots hold joint positions and the low speeds are joint
        // speeds, so they are copied directly. A Cartesian tail has to pass through the
        // kinematics.
        if (jointTail) {
            for (int j = 0; j < kArmJoints; ++j) {
                at.joint_pos[j] = tailBlendOutput.tailPose[j];
                at.joint_vel[j] = tailBlendOutput.blendVelLow[j];
            }
        } else {
            Vector6 vel;
            for (int c = 0; c < kTranslationAxes; ++c) {
                // The linear velocity is the unit direction of the tail times the path speed,
                // while the orientation rates are stored per axis. With a tangent of (0, 1, 0) and
                // a speed of 300, the velocity is (0, 300, 0).
                vel[c] = tailBlendOutput.tailTangent[c] * tailBlendOutput.blendVelLow[0];
                vel[kFirstAngle + c] = tailBlendOutput.blendVelLow[v::tpl::kFirstOriAxis + c];
            }
            v::tpl::StateNew state;
            packageTrajState(tailBlendOutput.tailPose, vel, Vector6(), tailBlendOutput.tailJoint, Vector10(),
                             Vector10(), state);
            Vector6 ref;
            for (int j = 0; j < kArmJoints; ++j) ref[j] = cmdStatePrev.q[j];
            Vector6 q;
            Vector6 qd;
            cartesianToJointState(state, false, curTool, curUser, ref, q, qd);
            for (int j = 0; j < kArmJoints; ++j) {
                at.joint_pos[j] = q[j];
                at.joint_vel[j] = qd[j];
            }
        }
        unsigned lead = 0;
        if (jointTail) {
            // The fastest joint by magnitude leads: speeds of 10, -40 and 25 give joint 1. On a
            // tie the lower index stays.
            for (int j = 1; j < kArmJoints; ++j)
                if (std::fabs(at.joint_vel[j]) > std::fabs(at.joint_vel[lead])) lead = static_cast<unsigned>(j);
            tailBlendOutput.leadAxis = lead;
        } else {
            tailBlendOutput.leadAxis = 0;
        }
        v::tpl::optMotionConstraints cons;
        // The limits are worked out at the joint state just found, so that state has to be
        // complete before this call.
        calOptMotionConstraints(at, nt, lead, cons);
        raiseAccToOptConstraints(cons, jointTail, M);
        if (jointTail) {
            // A law whose top speed is below the speed at the tail point could not reach it, so
            // vmax is raised to that speed where needed and never lowered.
            for (int j = 0; j < kArmJoints; ++j)
                M.input[j].vmax = std::max(M.input[j].vmax, std::fabs(at.joint_vel[j]));
        } else {
            for (int k = 0; k < plan::kCartesianLawAxes; ++k)
                M.input[k].vmax = std::max(M.input[k].vmax, std::fabs(tailBlendOutput.blendVelLow[k]));
        }
    }

    // 11. Tail side.
    const v::tpl::VeloScaleInputParams scale = veloScaleInput;
    const bool speedGiven = false;
    if (nt == v::tpl::PATH_JOINT2) {
        // The radius is a TCP distance on a joint-space line: the lead axis
        // comes first, then the point at that distance, then the tail.
        calc.preCalTailTrajLeadAxis(P, tailBlendInput, veloScaleInput, M);
        tailBlendOutput = calc.blendOut;
        // Has to be tested before the reset below, which would discard the failure.
        if (tailBlendOutput.failed) {
            cancelPreparedBlend(kCancelTailBlendError, calc.errorCode);
            return;
        }
        // Taken out before the record is reset, so that the lead axis found here is already in
        // place for the search that follows.
        nextLeadAxis = tailBlendOutput.leadAxis;
        tailBlendOutput.reset();
        Vector10 q0;
        Vector10 q1;
        for (int c = 0; c < kJointSlots; ++c) {
            q0[c] = P.points[c][plan::kStartWayPoint];
            q1[c] = P.points[c][plan::kTargetWayPoint];
        }
        // The result starts on the first way-point, so the search has defined values to work from.
        Vector10 q = q0;
        Vector10 e = eaxisWayPoint(P, plan::kStartWayPoint);
        searchTailBlendPoint(q0, q1, eaxisWayPoint(P, plan::kStartWayPoint), eaxisWayPoint(P, plan::kTargetWayPoint),
                             curTool, curUser, tailBlendInput.blendSpec, &q, &e);
        // The search leaves its distance in tailBlendOutput, which is replaced as a whole by the
        // next calculation. It is saved here and put back afterwards.
        const double searchedDistance = tailBlendOutput.blendPointDistance;
        setKeyRow(nextKeyPoses, plan::kNextKeyTailPoint, q);
        setKeyRow(nextKeyEAxis, plan::kNextKeyTailPoint, e);
        // The calculator still holds the lead-axis run. After the reset it is given everything
        // again: the point found, the limits, the cycle time, the start pose and the posture
        // option.
        calc.reset();
        calc.setBlendPointValue(q, e);
        giveLimits(calc);
        calc.cycleTime = cycleTime;
        calc.setTailTcpPos(nextStartTcpPose);
        calc.setPostureOpt(postureOption);
        calc.preCalTailTrajInfo(P, tailBlendInput, scale, M, speedGiven,
                                nextMotionInput.input[v::tpl::kPathAxis].vmax);
        tailBlendOutput = calc.blendOut;
        tailBlendOutput.blendPointDistance = searchedDistance;
    } else {
        calc.reset();
        calc.jointDefault = curDefaultJointMotion;
        calc.cycleTime = cycleTime;
        calc.setTailTcpPos(nextStartTcpPose);
        calc.setPostureOpt(postureOption);
        // The reference speed follows the blend kind: kinds from joint-line to joint-joint use the
        // next move's path speed, the others that of the running move.
        const double speed = kind >= plan::kBlendJointLine && kind <= plan::kBlendJointJoint
                                 ? nextMotionInput.input[v::tpl::kPathAxis].vmax
                                 : motionInput.input[v::tpl::kPathAxis].vmax;
        calc.preCalTailTrajInfo(P, tailBlendInput, scale, M, speedGiven, speed);
        tailBlendOutput = calc.blendOut;
    }
    // Covers both branches above; nothing of the tail is taken over from a failed calculation.
    if (tailBlendOutput.failed) {
        cancelPreparedBlend(kCancelTailBlendError, calc.errorCode);
        return;
    }

    // 12.
    remainLeadLengthCopy = tailBlendOutput.remainLeadLength;
    // Replaces the value the joint-space line set earlier, so the lead axis matches the final
    // tail.
    nextLeadAxis = tailBlendOutput.leadAxis;
    for (int i = 0; i < kJointSlots; ++i) {
        // One array holds both halves: the low axes come first, and the high ones start at index
        // kJointSlots.
        tailAxisRatio[i] = tailBlendOutput.axisRatioLow[i];
        tailAxisRatio[kJointSlots + i] = tailBlendOutput.axisRatioHigh[i];
    }

    // 13. A joint-space tail is re-expressed as a TCP curve: the joint
    // set-points up to the tail point are fitted by a spline.
    if (plan::isJointMove(nt)) {
        JointSplineFittingNew& fit = *tailSplineFit;
        // The fit works in the running move's tool and user frames, since its curve is joined to
        // the running move, but with the next move's external-axis schemes.
        fit.setEaxisParam(nextEAxisScheme, nextBase, nextEAxisSpeedCheck);
        fit.setToolAndUser(curTool, curUser);
        fit.setCycleTime(cycleTime);
        // The points are kept in a member because the fit receives a pointer to them.
        tailFitPoints = calc.preInterpHeadJoint();
        fit.fitting(&tailFitPoints, true);
        // The fit's result replaces the whole tail record, so the remaining lead time from the
        // calculation is carried across.
        const double remain = tailBlendOutput.remainLeadTime;
        tailBlendOutput = fit.getBlendOutput();
        tailBlendOutput.remainLeadTime = remain;
        if (tailBlendOutput.failed) {
            cancelPreparedBlend(kCancelTailBlendError, kNoticePreparedTailFitFailed);
            return;
        }
        // With external-axis speeds checked, these three fields come from the calculator, whose
        // output still holds them, and not from the fit.
        if (nextEAxisSpeedCheck) {
            tailBlendOutput.blendVelHigh = calc.blendOut.blendVelHigh;
            tailBlendOutput.blendAccHigh = calc.blendOut.blendAccHigh;
            tailBlendOutput.tailJoint = calc.blendOut.tailJoint;
        }
        const double ratio = veloScaleInput.targetScale;
        // The set-points were generated at the running speed scale; dividing by it gives the
        // unscaled speed: 200 at a scale of 0.5 becomes 400. A scale of 0 is left out to avoid the
        // division.
        if (ratio != 0.0) {
            for (int k = 0; k < plan::kCartesianLawAxes; ++k) tailBlendOutput.blendVelLow[k] /= ratio;
            for (int k = 0; k < kJointSlots; ++k) tailBlendOutput.blendVelHigh[k] /= ratio;
        }
    }

    // 14. A relative next line: the tail in the frame its reference is
    // given in.
    if (nt == v::tpl::PATH_LINE_TCP) {
        // The whole pose is composed with the next move's start, while tangent and normal are
        // directions and are only turned. Shifting them as well would destroy their direction.
        tailBlendOutput.tailPose = composeRelative(nextStartTcpPose, tailBlendOutput.tailPose);
        const Frame rotation(plan::frameOfSi(nextStartTcpPose).rotation);
        for (Vector6* dir : {&tailBlendOutput.tailTangent, &tailBlendOutput.tailNormal}) {
            const Vector3 turned = rotation * Vector3{(*dir)[0], (*dir)[1], (*dir)[2]};
            for (int c = 0; c < kTranslationAxes; ++c) (*dir)[c] = turned[c];
        }
    }

    // 15.
    preparedTailSpeed = tailBlendOutput.blendVelLow[0];
    // Runs last, when the tail record has its final frame and unscaled speeds. If it fails, the
    // prepared blend is cancelled although both sides were computed.
    if (!checkBezierDistance()) {
        cancelPreparedBlend(kCancelBlendPathTooSmall, kNoticeBlendPathTooSmall);
        return;
    }
    checkpoint(kCheckpointTailDone);
}

}  // namespace rtl
}  // namespace v
