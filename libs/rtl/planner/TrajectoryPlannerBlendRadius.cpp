// Whether two consecutive moves may blend and with what radius: the blend
// kind of a pair, the radius checked against the running move, its
// conversion across a joint-space / Cartesian corner and the distance
// check of the two blend points. Runs on the planning thread inside excute;
// allocates nothing.
#include <algorithm>
#include <cmath>

#include "rtl/planner/PlannerShared.h"
#include "rtl/planner/PlannerUnits.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace v {
namespace rtl {

namespace {

using v::mbl::Vector10;
using v::mbl::Vector6;
using v::tpl::PathInputParams;

// Side of a corner as the blend kinds distinguish it.
enum CornerSide : int { SIDE_LINE = 0, SIDE_ARC, SIDE_SPLINE, SIDE_JOINT, SIDE_COUNT, SIDE_NONE = SIDE_COUNT };

// Path types without a case here, PATH_JOINT_SPLINE among them, come back as SIDE_NONE. That value
// equals SIDE_COUNT, one past the last row and column of kBlendKinds, so it has to be rejected
// before it is used as an index.
CornerSide sideOf(int32_t t) {
    switch (t) {
        case v::tpl::PATH_LINE:
        case v::tpl::PATH_LINE_TCP: return SIDE_LINE;
        case v::tpl::PATH_ARC:
        case v::tpl::PATH_FULL_CIRCLE: return SIDE_ARC;
        case v::tpl::PATH_BSPLINE: return SIDE_SPLINE;
        case v::tpl::PATH_JOINT:
        case v::tpl::PATH_JOINT_POS:
        case v::tpl::PATH_JOINT2:
        case v::tpl::PATH_JOINT_POS2: return SIDE_JOINT;
        default: return SIDE_NONE;
    }
}

// Blend kind of (current side, next side), without and with the spline
// blend switch. 0: the pair does not blend.
struct BlendKindPair {
    // Chosen when splineBlendSwitch is false; switchSet is chosen when it is true.
    uint32_t switchClear;
    uint32_t switchSet;
};
// The row is the current side and the column the next one, in CornerSide order, so reordering that
// enum means reordering this table. The switch changes the result just for pairs with a spline:
// line to spline gives 6 or 0, spline to spline 5 or 15, while line to arc is 2 either way. A
// spline next to a joint-space move gives 0 in both.
constexpr BlendKindPair kBlendKinds[SIDE_COUNT][SIDE_COUNT] = {
    // next: line      arc       spline    joint
    {{1, 1}, {2, 2}, {6, 0}, {13, 13}},      // current line
    {{3, 3}, {4, 4}, {7, 0}, {14, 14}},      // current arc
    {{8, 0}, {9, 0}, {5, 15}, {0, 0}},       // current spline
    {{10, 10}, {11, 11}, {0, 0}, {12, 12}},  // current joint-space move
};

// Joint-space radius: a percentage of the move, at most this much.
constexpr double kMaxJointRadiusPercent = 50.0;
// Joint spline: radius counted in points.
constexpr double kMinSplinePointRadius = 3.0;
constexpr double kSplinePointCapLarge = 10.0;
constexpr double kSplinePointCapMedium = 5.0;
constexpr int kSplinePointsLarge = 100;
constexpr int kSplinePointsMedium = 11;
// A Cartesian blend leaves this much of the half path unused.
constexpr double kHalfPathMargin = 0.01;
// An arc whose start and end are closer than this is a full circle here.
constexpr double kArcClosedBound = 0.01;
// A B-spline blend radius is a time: at least two cycles.
constexpr double kSplineBlendCycles = 2.0;
using v::common::kArmJoints;
using v::common::kTranslationAxes;

// Largest radius (points) of a joint spline of n points.
double splinePointCap(int n) {
    // The caps meet without a jump: n = 101 gives 10, n = 100 and n = 11 give 5, n = 10 gives
    // floor(5.0) = 5 and n = 7 gives 3. The lower bound of 1 keeps n = 0 or 1 from yielding a cap
    // of zero.
    if (n > kSplinePointsLarge) return kSplinePointCapLarge;
    if (n >= kSplinePointsMedium) return kSplinePointCapMedium;
    return std::max(1.0, std::floor(n / 2.0));
}

// a and b are way point columns of path.points. The rotation rows are left out, so a move that
// just turns the tool has length 0 here.
double xyzDistance(const PathInputParams& path, int a, int b) {
    double sum = 0.0;
    for (int c = 0; c < kTranslationAxes; ++c) {
        const double d = path.points[c][a] - path.points[c][b];
        sum += d * d;
    }
    return std::sqrt(sum);
}

}  // namespace

// Uses nothing but its arguments and the table, so the order of calls does not matter. Swapping
// the two types gives another kind: line to arc is 2, arc to line is 3.
uint32_t TrajectoryPlanner::judgeBlendType(int32_t curType, int32_t nextType, bool splineBlendSwitch) {
    const CornerSide cur = sideOf(curType);
    const CornerSide next = sideOf(nextType);
    // Must come before the table access, since SIDE_NONE would read outside it.
    if (cur == SIDE_NONE || next == SIDE_NONE) return 0;
    const BlendKindPair& kinds = kBlendKinds[cur][next];
    return splineBlendSwitch ? kinds.switchSet : kinds.switchClear;
}

// Adjusts radius in place and then advances blendPrepState. The unit of radius follows the path
// type: percent of the move for PATH_JOINT and PATH_JOINT_POS, points for a joint spline, time for
// a B-spline with blendOption set, and a length otherwise. A move too short to blend is reported
// through blendPrepEvent and blendCancelReason, not through radius.
void TrajectoryPlanner::checkBlendRadius(const PathInputParams& path, double& radius) {
    const int32_t t = path.pathType;
    bool cancelled = false;
    bool jointSpline = false;

    // L is the longest radius the move has room for. The callers have already ruled out a radius
    // below minBlendRadius, so the result lies between that minimum and L. With a minimum of 1 and
    // L = 24.99, a radius of 30 becomes 24.99; with L = 0.5 the blend is cancelled and radius
    // keeps its value.
    auto lengthRule = [&](double L) {
        if (L >= minBlendRadius) {
            radius = std::min(radius, L);
        } else {
            cancelled = true;
        }
    };

    if (plan::isAnyJointMove(t)) {
        if (radius < minBlendRadius) {
            radius = minBlendRadius;
        } else {
            const Vector6& tool = trajCoordinate[TRAJ_FRAME_TOOL];
            const Vector6& user = trajCoordinate[TRAJ_FRAME_USER];
            const Vector6& base = trajCoordinate[TRAJ_FRAME_BASE];
            // These types are given by a pose, so the inverse solution has to run before the joint
            // columns of pathInput are read below. If it stops on an error, the return leaves
            // radius and blendPrepState as they were.
            if (t == v::tpl::PATH_JOINT_POS || t == v::tpl::PATH_JOINT_POS2) {
                calInvPos(pathInput, cmdStatePrev.q, tool, user, isEaxisUser, base);
                if (stoppedOnError()) return;
            }
            // Straight TCP distance from the start to the middle of the move, the middle being
            // taken in joint space. It measures the half of the move a blend may use. Without
            // solvers it stays 0, which cancels the blend for a positive minBlendRadius.
            double d = 0.0;
            if (solver6 && eAxisSolverCur) {
                Vector6 q0, qm;
                v::tpl::StateNew s0, sm;
                for (int j = 0; j < kArmJoints; ++j) {
                    q0[j] = pathInput.points[j][plan::kStartWayPoint];
                    qm[j] = q0[j] + 0.5 * (pathInput.points[j][plan::kTargetWayPoint] - q0[j]);
                }
                // The external axes are halved like the arm joints, so both poses describe the
                // same instant of the move and their share of the TCP travel is counted.
                for (int k = 0; k < kJointSlots; ++k) {
                    const double e0 = pathInput.eaxisPoints[k][plan::kStartWayPoint];
                    s0.q_eaxis[k] = e0;
                    sm.q_eaxis[k] = e0 + 0.5 * (pathInput.eaxisPoints[k][plan::kTargetWayPoint] - e0);
                }
                solver6->setToolAndUserFrame(tool, user, base);
                Vector6 f0, fm;
                solver6->fk(q0, f0);
                solver6->fk(qm, fm);
                for (int c = 0; c < kPoseSize; ++c) {
                    s0.q[c] = f0[c];
                    sm.q[c] = fm[c];
                }
                eAxisSolverCur->calStateFlangeBaseToUserTool(isEaxisUser, true, tool, user, base, s0);
                eAxisSolverCur->calStateFlangeBaseToUserTool(isEaxisUser, true, tool, user, base, sm);
                for (int c = 0; c < kTranslationAxes; ++c) d += (sm.q[c] - s0.q[c]) * (sm.q[c] - s0.q[c]);
                d = std::sqrt(d);
            }
            // The distance decides whether there is room at all, even where radius is a
            // percentage. After that, a PATH_JOINT radius of 70 becomes 50, while for the second
            // joint forms a radius of 200 with d = 120 becomes 120.
            if (d < minBlendRadius) {
                cancelled = true;
            } else if (t == v::tpl::PATH_JOINT || t == v::tpl::PATH_JOINT_POS) {
                radius = std::min(radius, kMaxJointRadiusPercent);
            } else {
                radius = std::min(radius, d);
            }
        }
    } else if (t == v::tpl::PATH_JOINT_SPLINE) {
        // Remembered for the end of the method, where a joint spline gets the cancel reason but
        // does not raise the notice in errorId.
        jointSpline = true;
        if (radius < kMinSplinePointRadius) {
            radius = kMinSplinePointRadius;
        } else {
            // A planner without the joint-spline segment (the recovery
            // planner) never runs one: the smallest cap stands in.
            const double cap = splinePointCap(sJointTo ? sJointTo->getNrofpoints() : 0);
            radius = std::min(radius, cap);
        }
    } else if (t == v::tpl::PATH_BSPLINE) {
        // Lower bound in the unit of cycleTime: a 4 ms cycle gives 8 ms. It applies just when
        // blendOption makes the radius a time; there is no upper bound here in that case.
        const double minTime = kSplineBlendCycles * cycleTime;
        if (blendInput.blendOption) {
            if (radius < minTime) radius = minTime;
        } else if (radius < minBlendRadius) {
            radius = minBlendRadius;
        } else {
            // A planner without the spline segment has no length to blend
            // over: the blend is cancelled as too short.
            lengthRule(bSplineTo ? 0.5 * bSplineTo->getSplineLength() - kHalfPathMargin : 0.0);
        }
    } else if (radius < minBlendRadius) {
        radius = minBlendRadius;
    } else {
        // Stays 0 for a closed arc and for path types without a branch below, so lengthRule
        // cancels those for a positive minBlendRadius.
        double L = 0.0;
        if (t == v::tpl::PATH_LINE) {
            // Half the line, so that blends at its two ends cannot overlap: a 50 mm line gives 0.5
            // * 50 - 0.01 = 24.99.
            L = 0.5 * xyzDistance(path, plan::kStartWayPoint, plan::kTargetWayPoint) - kHalfPathMargin;
        } else if (t == v::tpl::PATH_LINE_TCP) {
            double sum = 0.0;
            for (int c = 0; c < kTranslationAxes; ++c)
                sum += path.points[c][plan::kTargetWayPoint] * path.points[c][plan::kTargetWayPoint];
            // The target of a PATH_LINE_TCP is an offset from the start pose, so its norm is
            // already the length and the start column is not subtracted.
            L = 0.5 * std::sqrt(sum) - kHalfPathMargin;
        } else if (t == v::tpl::PATH_ARC || pathInput.pathType == v::tpl::PATH_FULL_CIRCLE) {
            const PathInputParams& arc = pathInput;
            if (xyzDistance(arc, plan::kStartWayPoint, plan::kArcEndWayPoint) >= kArcClosedBound) {
                // The arc is measured by its two chords, start to via point and via point to end,
                // which is at most the true arc length. Chords of 60 and 40 mm give 49.99.
                L = 0.5 * (xyzDistance(arc, plan::kStartWayPoint, plan::kTargetWayPoint) +
                           xyzDistance(arc, plan::kArcEndWayPoint, plan::kTargetWayPoint)) -
                    kHalfPathMargin;
            }
        }
        lengthRule(L);
    }

    if (cancelled) blendPrepEvent = PREP_EVENT_CANCEL;
    // Tests the event and not the local flag, so a cancel that was pending on entry gets this
    // reason too. For a joint spline that is the one way in, as its branch does not set cancelled.
    if (blendPrepEvent == PREP_EVENT_CANCEL) {
        blendCancelReason = kCancelBlendRadiusTooSmall;
        if (!jointSpline) errorId = kNoticeBlendRadiusTooSmall;
    }
    // Runs without a cancel as well: the event already pending then selects the transition.
    blendPrepState = blendPrepTable[blendPrepEvent][blendPrepState];
}

// Turns radius from a fraction of the next move into a length, and writes the corner into the
// start column of next. A fraction of 0.2 on a next move of 150 gives 30. Without solver6 or
// eAxisSolverNext both radius and next stay unchanged.
void TrajectoryPlanner::toCartBlendRadius(const Vector6& tool, const Vector6& user, const Vector6& base,
                                          const PathInputParams& cur, bool nextIsArc, PathInputParams& next,
                                          double& radius) {
    if (!solver6 || !eAxisSolverNext) return;
    // 1., 2. The corner in the next move's frames.
    Vector6 q;
    // The target column of cur is read as joint angles, so it must hold a joint solution by now.
    for (int j = 0; j < kArmJoints; ++j) q[j] = cur.points[j][plan::kTargetWayPoint];
    Vector6 flange;
    solver6->fk(q, flange);
    Vector10 e;
    for (int k = 0; k < kJointSlots; ++k) e[k] = cur.eaxisPoints[k][plan::kTargetWayPoint];
    v::tpl::StateNew state;
    packageTrajState(flange, Vector6(), Vector6(), e, Vector10(), Vector10(), state);
    eAxisSolverNext->calStateFlangeBaseToUserTool(nextCoordinateFlag, true, tool, user, base, state);

    // 3.
    for (int c = 0; c < kPoseSize; ++c) next.points[c][plan::kStartWayPoint] = state.q[c];
    for (int k = 0; k < kJointSlots; ++k) next.eaxisPoints[k][plan::kStartWayPoint] = e[k];

    // 4.
    double length = 0.0;
    // The lengths below read the start column of next, so they depend on the corner having been
    // stored first.
    if (nextIsArc) {
        const Vector6 p0 = plan::wayPoint(next, plan::kStartWayPoint);
        const Vector6 p1 = plan::wayPoint(next, plan::kTargetWayPoint);
        const Vector6 p2 = plan::wayPoint(next, plan::kArcEndWayPoint);
        length = plan::poseGap(p0, p1) + plan::poseGap(p1, p2);
    } else if (next.pathType == v::tpl::PATH_LINE_TCP) {
        // A PATH_LINE_TCP counts from its own start, so the corner pose just stored is replaced by
        // zero and the length is the gap between the target offset and the zero pose.
        for (int c = 0; c < kPoseSize; ++c) next.points[c][plan::kStartWayPoint] = 0.0;
        length = plan::poseGap(plan::wayPoint(next, plan::kTargetWayPoint), Vector6());
    } else {
        length = plan::poseGap(plan::wayPoint(next, plan::kTargetWayPoint), plan::wayPoint(next, plan::kStartWayPoint));
    }

    // 5.
    radius *= length;
}

// Counterpart of toCartBlendRadius: radius goes from a length on the current move to a fraction,
// and the corner is stored as the joint start of next. The radius is converted before the solver
// check, so without solvers it changes while next does not.
void TrajectoryPlanner::toJointBlendRadius(const Vector6& tool, const Vector6& user, const Vector6& base,
                                           const PathInputParams& cur, bool curIsArc, PathInputParams& next,
                                           double& radius) {
    // 1.
    Vector6 s;
    // The start comes from the stored key pose and not from the start column of cur.
    for (int c = 0; c < kPoseSize; ++c) s[c] = curKeyPoses[0][c];
    const Vector6 p1 = plan::wayPoint(cur, plan::kTargetWayPoint);
    const double length = curIsArc
                              ? plan::poseGap(s, p1) + plan::poseGap(p1, plan::wayPoint(cur, plan::kArcEndWayPoint))
                              : plan::poseGap(p1, s);

    // 2. A corner of no length takes the largest fraction.
    const double ratio = length > 0.0 ? radius / length : plan::kMaxJointRatio;
    // A radius of 30 on a length of 150 gives 0.2, then held between kMinJointRatio and
    // kMaxJointRatio.
    radius = std::min(std::max(ratio, plan::kMinJointRatio), plan::kMaxJointRatio);

    // 3.
    const int targetRow = curIsArc ? plan::kArcEndWayPoint : plan::kTargetWayPoint;
    // The corner is where the current move ends. For an arc that is the arc end column, as the
    // target column holds the via point.
    Vector6 T = plan::wayPoint(cur, targetRow);
    Vector10 e;
    for (int k = 0; k < kJointSlots; ++k) e[k] = cur.eaxisPoints[k][targetRow];
    if (cur.pathType == v::tpl::PATH_LINE_TCP) {
        // The offset is expressed in the start pose's own frame, so the start pose must be the
        // left factor. Both go through the SI conversion first, and the product is brought back to
        // planner units.
        const v::mbl::Frame absolute(plan::frameOfSi(startTcpPose).homogeneous *
                                     plan::frameOfSi(poseFromPlanner(T)).homogeneous);
        T = poseToPlanner(absolute.toCartVector(v::mbl::XYZ_FIXED));
    }
    if (!solver6 || !eAxisSolverCur) return;

    // 4. Its IK status is not used: the tail preparation solves the same
    // corner again.
    v::tpl::StateNew state;
    packageTrajState(T, Vector6(), Vector6(), e, Vector10(), Vector10(), state);
    // Inverse direction of the conversion in toCartBlendRadius, needed because the joint solution
    // is computed for the flange in the base frame.
    eAxisSolverCur->calStateUserToolToFlangeBase(isEaxisUser, true, tool, user, base, state);
    Vector6 flange, ref, q;
    for (int c = 0; c < kPoseSize; ++c) {
        flange[c] = state.q[c];
        // The reference is the previous commanded state, the same source excuteBlendStagePlan uses
        // for ikSeedJoints.
        ref[c] = cmdStatePrev.q[c];
    }
    solver6->ik(ref, flange, true, q, false);

    // 5.
    for (int j = 0; j < kArmJoints; ++j) next.points[j][plan::kStartWayPoint] = q[j];
    for (int k = 0; k < kJointSlots; ++k) next.eaxisPoints[k][plan::kStartWayPoint] = e[k];
}

// Tells whether the two blend points are at least minBlendRadius apart; a gap equal to the minimum
// passes. Both blend outputs must be filled before the call.
bool TrajectoryPlanner::checkBezierDistance() {
    Vector6 P = headBlendOutput.headPose;
    const int32_t t = pathInput.pathType;
    // For these types headPose holds joint angles, so it is carried through the forward solution
    // and the tool and user frames before it can be compared with the Cartesian tailPose.
    if ((t == v::tpl::PATH_JOINT || t == v::tpl::PATH_JOINT2) && solver6 && eAxisSolverCur) {
        Vector6 flange;
        solver6->fk(P, flange);
        v::tpl::StateNew state;
        packageTrajState(flange, Vector6(), Vector6(), headBlendOutput.headJoint, Vector10(), Vector10(), state);
        eAxisSolverCur->calStateFlangeBaseToUserTool(isEaxisUser, true, trajCoordinate[TRAJ_FRAME_TOOL],
                                                     trajCoordinate[TRAJ_FRAME_USER],
                                                     trajCoordinate[TRAJ_FRAME_BASE], state);
        for (int c = 0; c < kPoseSize; ++c) P[c] = state.q[c];
    }
    return minBlendRadius <= plan::positionGap(P, tailBlendOutput.tailPose);
}

}  // namespace rtl
}  // namespace v
