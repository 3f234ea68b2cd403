#pragma once
// What the planner's own sources (TrajectoryPlanner*.cpp) share: the columns
// and rows of its tables, the blend kinds it decides by, the start values
// a next move carries, and the small path-type and pose helpers. Internal
// to this folder; constants and pure inline functions only. They live in
// `plan` so that they never meet a file-local name of the library's other
// sources compiled in the same batch; the planner's sources name them as
// plan::...
#include <cmath>
#include <cstdint>

#include "common/ArmJoints.h"
#include "mbl/Frame.h"
#include "mbl/Matrix.h"
#include "rtl/planner/PlannerUnits.h"
#include "tpl/law/MotionInputParams.h"
#include "tpl/path/PathInputParams.h"
#include "tpl/segment/CmdInputParams.h"
#include "common/CartesianAxes.h"
#include "mbl/Constants.h"

namespace v {
namespace rtl {
namespace plan {

// Way points of a move's path input (the columns of PathInputParams::points
// and ::eaxisPoints): its start, its target (an arc's middle point), and an
// arc's end.
constexpr int kStartWayPoint = 0;
constexpr int kTargetWayPoint = 1;
constexpr int kArcEndWayPoint = 2;

// Rows of the running move's key-point tables (curKeyPoses, curKeyEAxis):
// its start, its blend head, its target, an arc's end; the next move's
// start, end and arc end as the tail blend sees them.
constexpr int kKeyStart = 0;
constexpr int kKeyHead = 1;
constexpr int kKeyTarget = 2;
constexpr int kKeyArcEnd = 3;
constexpr int kKeyNextStart = 4;
constexpr int kKeyNextEnd = 6;
constexpr int kKeyNextArcEnd = 7;
// Rows of the next move's key-point tables (nextKeyPoses, nextKeyEAxis).
constexpr int kNextKeyStart = 0;
constexpr int kNextKeyTarget = 2;
constexpr int kNextKeyArcEnd = 3;
constexpr int kNextKeyTailPoint = 5;

// Motion axes of a Cartesian law: the path axis (v::tpl::kPathAxis), then
// one orientation axis per rotation from v::tpl::kFirstOriAxis on.
using v::tpl::kCartesianLawAxes;
// External axes of a law: its motion axes from v::tpl::kFirstEAxis on (lead
// axes 10 to 18).
constexpr int kLawEAxes = 9;

// Blend kinds (blendType, judgeBlendType): current move's side, next
// move's side. Two splines blend as kind 5, or, with the spline blend
// switch set, as kBlendBSpline, which has a stage plan of its own.
constexpr int32_t kBlendLineLine = 1;
constexpr int32_t kBlendArcArc = 4;
constexpr int32_t kBlendSplineArc = 9;
constexpr int32_t kBlendJointLine = 10;
constexpr int32_t kBlendJointArc = 11;
constexpr int32_t kBlendJointJoint = 12;
constexpr int32_t kBlendLineJoint = 13;
constexpr int32_t kBlendArcJoint = 14;
constexpr int32_t kBlendBSpline = 15;

// Kinds of two lines or arcs, whose curve runs on the running move's own law.
inline bool lawKeepingBlend(int32_t kind) { return kind >= kBlendLineLine && kind <= kBlendArcArc; }
// Kinds whose current move is a joint move (joint-line, joint-arc,
// joint-joint).
inline bool jointHeadBlend(int32_t kind) { return kind >= kBlendJointLine && kind <= kBlendJointJoint; }
// Kinds with a joint move on either side.
inline bool jointSideBlend(int32_t kind) { return kind >= kBlendJointLine && kind <= kBlendArcJoint; }
// Kinds of a joint move into a line or an arc (joint-line, joint-arc).
inline bool outOfJointBlend(int32_t kind) { return kind == kBlendJointLine || kind == kBlendJointArc; }
// Kinds of a line or an arc into a joint move (line-joint, arc-joint).
inline bool intoJointBlend(int32_t kind) { return kind == kBlendLineJoint || kind == kBlendArcJoint; }

// A radius given as a fraction of a joint move (a percentage of it) stays
// in this range.
constexpr double kMinJointRatio = 0.1;
constexpr double kMaxJointRatio = 0.5;

// planResult.motion_mode: the set-point is given in joints or Cartesian.
constexpr int32_t kJointResult = 0;
constexpr int32_t kCartesianResult = 1;
// StateNew::interp_type of a Cartesian state.
constexpr int32_t kCartesianInterp = 1;
// PathInputParams::arcOriMode: an arc keeps its start orientation, or turns
// its orientation with the path.
constexpr int32_t kArcOriKeepStart = 1;
constexpr int32_t kArcOriToPath = 2;

// Speeds below this (mm/s, deg/s) count as standing: no limit is measured
// against them.
constexpr double kMovingSpeed = 1e-5;

constexpr double kMsPerSecond = 1000.0;
constexpr double kSecondsPerMs = 0.001;
// Floor of the law cycle handed to segments.
constexpr double kMinLawCycle = 1e-10;

// The start a joint or external axis carries into a next move: speed and
// acceleration below the floors start at 0; the acceleration stays below
// the axis' limit by kAccLimitMargin (deg/s^2), a decelerating start below
// its jerk bound by kJerkBoundMargin.
constexpr double kEAxisSpeedFloor = 0.05;
constexpr double kEAxisAccFloor = 1.0;
constexpr double kAccLimitMargin = 1.0;
constexpr double kJerkBoundMargin = 10.0;

// An inverse-kinematics joint is brought once towards zero by a turn (deg).
using v::mbl::kFullTurnDeg;
inline double wrapOnce(double deg) {
    if (deg >= kFullTurnDeg) return deg - kFullTurnDeg;
    if (deg <= -kFullTurnDeg) return deg + kFullTurnDeg;
    return deg;
}

// Path types.
// The moves of path type 18 skip the singularity look-ahead, as B-splines
// do.
constexpr int32_t kPathNoSingularityLookAhead = 18;
inline bool isLine(int32_t t) { return t == v::tpl::PATH_LINE || t == v::tpl::PATH_LINE_TCP; }
inline bool isArc(int32_t t) { return t == v::tpl::PATH_ARC || t == v::tpl::PATH_FULL_CIRCLE; }
inline bool isLineOrArc(int32_t t) { return isLine(t) || isArc(t); }
// The joint moves to a joint target (not a pose one).
inline bool isJointMove(int32_t t) { return t == v::tpl::PATH_JOINT || t == v::tpl::PATH_JOINT2; }
// The joint moves whose blend radius is a percentage of the move.
inline bool isJointRatioMove(int32_t t) { return t == v::tpl::PATH_JOINT || t == v::tpl::PATH_JOINT_POS; }
// The joint moves, to a joint or a pose target.
inline bool isAnyJointMove(int32_t t) {
    return t == v::tpl::PATH_JOINT || t == v::tpl::PATH_JOINT_POS || t == v::tpl::PATH_JOINT2 ||
           t == v::tpl::PATH_JOINT_POS2;
}

// Commands that bring a move to rest (pause, stop, protective pause).
inline bool pauseLike(int32_t cmd) {
    return cmd == v::tpl::CMD_PAUSE || cmd == v::tpl::CMD_STOP || cmd == v::tpl::CMD_PROTECTIVE_PAUSE;
}

// The arm joints (or a pose) of a ten-slot vector, and back.
inline v::mbl::Vector6 first6(const v::mbl::Vector10& v) {
    v::mbl::Vector6 out;
    for (int c = 0; c < v::common::kArmJoints; ++c) out[c] = v[c];
    return out;
}
inline void setFirst6(v::mbl::Vector10& v, const v::mbl::Vector6& p) {
    for (int c = 0; c < v::common::kArmJoints; ++c) v[c] = p[c];
}

// Way point k of a path (mm, deg), and its setting.
inline v::mbl::Vector6 wayPoint(const v::tpl::PathInputParams& path, int k) {
    v::mbl::Vector6 p;
    for (int c = 0; c < kPoseSize; ++c) p[c] = path.points[c][k];
    return p;
}
inline void setWayPoint(v::tpl::PathInputParams& path, int k, const v::mbl::Vector6& p) {
    for (int c = 0; c < kPoseSize; ++c) path.points[c][k] = p[c];
}

// Euclidean distance over all six values of two poses (mm and degrees
// together, as frames and corners are compared).
inline double poseGap(const v::mbl::Vector6& a, const v::mbl::Vector6& b) {
    double sum = 0.0;
    for (int c = 0; c < kPoseSize; ++c) sum += (a[c] - b[c]) * (a[c] - b[c]);
    return std::sqrt(sum);
}
// Distance of the positions (x, y, z) of two poses or points.
template <typename V>
inline double positionGap(const V& a, const V& b) {
    double sum = 0.0;
    for (int c = 0; c < v::common::kTranslationAxes; ++c) sum += (a[c] - b[c]) * (a[c] - b[c]);
    return std::sqrt(sum);
}

// The frame of a pose in m and rad, and of one in the planner's mm and deg.
inline v::mbl::Frame frameOfSi(const v::mbl::Vector6& mRad) {
    return v::mbl::Frame::fromCartVector(mRad, v::mbl::XYZ_FIXED);
}
inline v::mbl::Frame frameOfPlannerPose(const v::mbl::Vector6& mmDeg) { return frameOfSi(poseFromPlanner(mmDeg)); }

}  // namespace plan
}  // namespace rtl
}  // namespace v
