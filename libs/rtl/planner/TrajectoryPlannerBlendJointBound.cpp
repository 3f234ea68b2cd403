// The joints' share of a corner blend: the Cartesian blend curve is sampled
// at equal arc-length steps, its joints found by the planner's own inverse
// kinematics, and the ratio at which the blend's path-speed law keeps every
// joint within its speed, acceleration and jerk limits scales the blend's
// law and its two end speeds. Taken when the blend is prepared, so the
// running move already decelerates into the slower corner and the next move
// starts from its slower end; the law planned anew from the state reached
// when the blend is entered keeps to the prepared law's bounds. A running
// joint move that can no longer slow to the slower corner's speed within its
// own bounds before the head point has its head brought nearer the corner,
// where its own law has slowed it further, and gives the corner up only when
// the head can come no nearer. A corner between two lines or arcs runs on
// the running move's own law, which cannot be time-scaled on the curve alone:
// a corner too fast for its joints is cruised at the speed they can follow,
// the running move slowing to it before the head point, and given up when
// the move can no longer slow to it within its own limits. A blend every
// joint can follow keeps its law untouched (ratio 1). The curve's
// orientation is sampled as the segment turns it: in proportion to the way,
// or, out of a joint move, along the segment's own quintic of the way. Runs
// on the planning thread; fixed-size records only, nothing is allocated.
#include <algorithm>
#include <cmath>

#include "mbl/Constants.h"
#include "mbl/Rotation.h"
#include "rtl/planner/PlannerShared.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "tpl/law/AbstractPlanner.h"
#include "tpl/law/OTGBPlanner.h"
#include "tpl/segment/BezierToNew.h"
#include "tpl/segment/JointTo6New_2.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace v {
namespace rtl {

namespace {

using v::mbl::Matrix3;
using v::mbl::Rotation;
using v::mbl::Vector3;
using v::mbl::Vector6;

constexpr int kSamples = BlendJointBound::kSamples;
// Chords of the arc-length table the samples are placed by: the curve's
// parameter is not its arc length.
constexpr int kArcChords = 256;
// The law's path axis as an int, to index and compare with the law loops'
// int axes.
constexpr int kPathAxis = static_cast<int>(v::tpl::kPathAxis);
using v::common::kArmJoints;
using v::common::kRotationAxes;
using v::common::kTranslationAxes;
using v::mbl::kHalfTurnDeg;
// Path speeds at or below this count as rest (mm/s).
constexpr double kRestPathSpeed = 1e-3;
// Share of its top speed within which a law's ends count as at it (the
// blend laws' own speed margin is 0.1 %).
constexpr double kCruiseShare = 2e-3;
// Share of the corner's speed within which the reachable-speed query's
// answer counts as the corner's speed (its rounding).
constexpr double kCornerSpeedShare = 1e-6;
// A joint move's head brought nearer its target goes where the move can
// have slowed to the corner's speed, found to kHeadSearchResolution (deg of
// the lead axis) in at most kHeadSearchSteps halvings, after the travel of
// the kHeadAheadCycles cycles the new preparation takes; to this share of
// its distance there when the search finds no nearer place.
constexpr double kHeadAheadCycles = 2.0;
constexpr int kHeadSearchSteps = 40;
constexpr double kHeadSearchResolution = 1e-3;
constexpr double kHeadNearerShare = 0.6;

double wrapHalfTurn(double a) {
    while (a > kHalfTurnDeg) a -= 2.0 * kHalfTurnDeg;
    while (a < -kHalfTurnDeg) a += 2.0 * kHalfTurnDeg;
    return a;
}

Matrix3 rotationOfDeg(const Vector6& pose) {
    return Rotation::fromRPY(pose[kFirstAngle] * v::mbl::deg2rad, pose[kFirstAngle + 1] * v::mbl::deg2rad,
                             pose[kFirstAngle + 2] * v::mbl::deg2rad, v::mbl::XYZ_FIXED)
        .matrix;
}

Vector3 rpyDegOf(const Matrix3& m) {
    Vector3 rpy;
    Rotation(m).toRPY(rpy[0], rpy[1], rpy[2], v::mbl::XYZ_FIXED);
    for (int k = 0; k < kRotationAxes; ++k) rpy[k] *= v::mbl::rad2deg;
    return rpy;
}

}  // namespace

BlendLawScaling TrajectoryPlanner::blendLawScaling() const {
    const int32_t kind = headBlendInput.blendType;
    // A joint move's corner: its blend law is bounded in proportion to its
    // speed.
    return plan::jointHeadBlend(kind) ? BlendLawScaling::SpeedProportional : BlendLawScaling::TimeScaled;
}

bool TrajectoryPlanner::blendKeepsRunningLaw() const {
    const int32_t kind = headBlendInput.blendType;
    return plan::lawKeepingBlend(kind);
}

double TrajectoryPlanner::blendCurveJointRatio(v::tpl::PathBaseNew& curve, const Vector6& startPose,
                                               const Vector6& endPose, const v::tpl::MotionInputParams& law) {
    if (!blendJointBound || !solver6) return 1.0;
    // A corner with a spline keeps its law: the running spline is not
    // re-planned to a corner speed. A line or arc whose length is led by
    // its orientation keeps it too: the curve's bound is one of path speed.
    const bool keepsRunningLaw = blendKeepsRunningLaw();
    if (headBlendInput.blendType <= plan::kBlendSplineArc &&
        (!keepsRunningLaw || headLeadAxis != static_cast<unsigned>(kPathAxis)))
        return 1.0;
    // Arc length along the curve's parameter.
    double length[kArcChords + 1];
    length[0] = 0.0;
    Vector3 prev = curve.pathPoint(0.0);
    for (int i = 1; i <= kArcChords; ++i) {
        const Vector3 p = curve.pathPoint(static_cast<double>(i) / kArcChords);
        length[i] = length[i - 1] + plan::positionGap(p, prev);
        prev = p;
    }
    const double total = length[kArcChords];
    if (!(total > 0.0)) return 1.0;
    // The orientation is turned in proportion to the way along the curve,
    // unless the curve turns it along its path law as the corner out of a
    // joint move does: then as the quintic of the way the curve runs, its
    // increments taken from the start orientation.
    double turn[kRotationAxes];
    for (int k = 0; k < kRotationAxes; ++k)
        turn[k] = wrapHalfTurn(endPose[kFirstAngle + k] - startPose[kFirstAngle + k]);
    const v::tpl::SingleMotionInput& pathEnds = law.input[kPathAxis];
    const int32_t kind = headBlendInput.blendType;
    bool oriAlongPath = plan::outOfJointBlend(kind) && pathEnds.v0 > kRestPathSpeed && pathEnds.v1 > kRestPathSpeed;
    const Matrix3 startRot = rotationOfDeg(startPose);
    double oriCoef[kRotationAxes][6] = {};
    if (oriAlongPath) {
        const Vector3 increment = rpyDegOf(startRot.transpose() * rotationOfDeg(endPose));
        for (int k = 0; k < kRotationAxes; ++k) {
            v::tpl::SingleMotionInput ori = law.input[v::tpl::kFirstOriAxis + k];
            ori.p0 = 0.0;
            ori.p1 = increment[k];
            oriAlongPath = v::tpl::BezierToNew::oriAlongPathCoeffs(pathEnds, ori, total, oriCoef[k]) && oriAlongPath;
        }
    }
    Vector6 poses[kSamples];
    int chord = 0;
    for (int i = 0; i < kSamples; ++i) {
        const double s = total * i / (kSamples - 1);
        while (chord + 1 < kArcChords && length[chord + 1] < s) ++chord;
        const double span = length[chord + 1] - length[chord];
        const double f = span > 0.0 ? std::min(1.0, std::max(0.0, (s - length[chord]) / span)) : 0.0;
        const Vector3 p = curve.pathPoint((chord + f) / kArcChords);
        for (int k = 0; k < kTranslationAxes; ++k) poses[i][k] = p[k];
        if (oriAlongPath) {
            Vector3 increment;
            for (int k = 0; k < kRotationAxes; ++k) {
                double d = 0.0, e = 0.0;
                increment[k] = v::tpl::BezierToNew::oriAlongPathAt(oriCoef[k], s, d, e) * v::mbl::deg2rad;
            }
            const Matrix3 turned =
                startRot * Rotation::fromRPY(increment[0], increment[1], increment[2], v::mbl::XYZ_FIXED).matrix;
            const Vector3 rpy = rpyDegOf(turned);
            for (int k = 0; k < kRotationAxes; ++k) poses[i][kFirstAngle + k] = rpy[k];
        } else {
            for (int k = 0; k < kRotationAxes; ++k)
                poses[i][kFirstAngle + k] = startPose[kFirstAngle + k] + turn[k] * s / total;
        }
    }
    Vector6 seed;
    for (int j = 0; j < kArmJoints; ++j) seed[j] = execResult.joint_pos[j];
    if (blendJointBound->sample(poses, total / (kSamples - 1), seed) != BlendJointBound::kSampled) return 1.0;

    BlendJointBound::PathLaw pathLaw;
    const v::tpl::SingleMotionInput& path = law.input[kPathAxis];
    // The law's top speed: its bound, unless the curve is too short to reach
    // it from the faster end at the law's acceleration.
    const double faster = std::max(std::fabs(path.v0), std::fabs(path.v1));
    const double reachable = std::sqrt(faster * faster + 2.0 * path.amax * total);
    pathLaw.speed = std::max(faster, std::min(path.vmax, reachable));
    // A law whose ends run at its top speed cruises the whole curve.
    const double slower = std::min(std::fabs(path.v0), std::fabs(path.v1));
    const bool cruising = pathLaw.speed - slower <= kCruiseShare * pathLaw.speed;
    pathLaw.acc = cruising ? 0.0 : path.amax;
    pathLaw.jerk = cruising ? 0.0 : path.jmax;
    pathLaw.scaling = blendLawScaling();
    BlendJointBound::JointLimits limits;
    for (int j = 0; j < kArmJoints; ++j) {
        limits.vel[j] = jointLimit.maxVel[j];
        limits.acc[j] = jointLimit.maxAcc[j];
        limits.jerk[j] = curDefaultJointMotion.defaultJerk[j];
    }
    blendJointTopSpeed = pathLaw.speed;
    const double r = blendJointBound->ratio(pathLaw, limits);
    if (!keepsRunningLaw || !(r < 1.0)) return r;
    // Slowed, the running law cruises the curve at its end speed, which is
    // not above the faster end's: speed, acceleration and jerk of the
    // joints then grow with that speed alone.
    pathLaw.speed = faster;
    pathLaw.acc = 0.0;
    pathLaw.jerk = 0.0;
    blendJointTopSpeed = faster;
    return runningMoveCornerRatio(blendJointBound->ratio(pathLaw, limits));
}

double TrajectoryPlanner::runningMoveCornerRatio(double r) {
    // The speed the running move is to settle at: the tail's at ratio r
    // (the tail is not the faster end's).
    const double tail = std::fabs(tailBlendOutput.blendVelLow[kPathAxis]);
    if (!curTraj || !(tail > 0.0)) return r;
    const double target = r * tail;
    v::tpl::InterpOutputParams now;
    curTraj->getCurTrajInterpValues(&now);
    const double v0 = std::fabs(now.output[kPathAxis].velocity);
    const double a0 = now.output[kPathAxis].acceleration;
    // Room to the head point, less a cycle of travel: the re-planned law
    // starts from the next set-point.
    const double room = curPathLength - distanceGone - headBlendOutput.blendPointDistance - v0 * cycleTime;
    const v::tpl::SingleMotionInput& own = motionInput.input[kPathAxis];
    if (!(room > 0.0)) return 0.0;
    double settled = target;
    if (v0 > target) {
        const double reached = v::tpl::AbstractPlanner::v1DecCal4S_acc(room, v0, target, a0, own.amax, own.jmax);
        if (reached > target * (1.0 + kCornerSpeedShare)) return 0.0;
    } else {
        // An accelerating move cruises at what it reaches by the head point.
        settled = std::min(target, v::tpl::AbstractPlanner::v1AccCal4S(room, v0, target, own.amax, own.jmax));
    }
    return std::min(r, settled / tail);
}

bool TrajectoryPlanner::blendBoundsScale(int axis) const {
    // The curve turns its orientation by laws of exactly the path law's
    // duration, which already carries the time scaling; their bounds only
    // shape them. Time-scaled too, they would starve the ramps that take
    // the start and end accelerations away (those of the moves around the
    // curve, not slowed with it): what is left of the duration then has to
    // cover the turn with a jerk far beyond the bounds, a burst in the wrist
    // joints. Speed-proportional bounds are the blend kind's own rule.
    return axis == kPathAxis || blendLawScaling() != BlendLawScaling::TimeScaled;
}

void TrajectoryPlanner::scaleBlendLaw(v::tpl::MotionInputParams& law, double r) {
    if (!(r < 1.0)) return;
    const bool timeScaled = blendLawScaling() == BlendLawScaling::TimeScaled;
    for (int k = 0; k < plan::kCartesianLawAxes; ++k) {
        v::tpl::SingleMotionInput& in = law.input[k];
        in.v0 *= r;
        in.a0 *= r * r;
        in.v1 *= r;
        in.a1 *= r * r;
        in.vmax *= r;
        if (blendBoundsScale(k)) {
            in.amax *= timeScaled ? r * r : r;
            in.jmax *= timeScaled ? r * r * r : r;
        }
        in.vmax = std::max({in.vmax, std::fabs(in.v0), std::fabs(in.v1)});
    }
    blendJointLaw = law;
}

void TrajectoryPlanner::scaleBlendEndSpeeds(double r, bool head) {
    if (!(r < 1.0)) return;
    for (int k = 0; k < plan::kCartesianLawAxes; ++k) {
        tailBlendOutput.blendVelLow[k] *= r;
        tailBlendOutput.blendAccLow[k] *= r * r;
    }
    if (head)
        for (int j = 0; j < kArmJoints; ++j) headBlendOutput.blendVelLow[j] *= r;
}

void TrajectoryPlanner::holdRunningMoveToCornerSpeed() {
    if (!blendKeepsRunningLaw() || !(blendJointRatio < 1.0)) return;
    // The running move's law goes on through the curve: its top speed at
    // the corner's end speed makes it slow to that speed at once and cruise
    // the rest of the way, the curve included.
    v::tpl::SingleMotionInput& path = motionInput.input[kPathAxis];
    path.vmax = std::min(path.vmax, std::fabs(path.v1));
}

void TrajectoryPlanner::applyEntryJointRatio(v::tpl::MotionInputParams& law) {
    // A running move that could not slow to the corner's ratio in time
    // enters the curve faster: the law keeps the bounds of that speed, and
    // its end is not lowered below them either, which would only add a
    // speed change on the curve.
    const double r = blendJointRatio;
    double entryRatio = r;
    if (blendJointTopSpeed > 0.0)
        entryRatio = std::max(entryRatio, std::min(1.0, std::fabs(law.input[kPathAxis].v0) / blendJointTopSpeed));
    if (r < 1.0 && r > 0.0) {
        // The prepared law's bounds at the entry's ratio; the law planned at
        // the entry keeps to them and to its own.
        const double raise = entryRatio / r;
        const bool timeScaled = blendLawScaling() == BlendLawScaling::TimeScaled;
        const double accRaise = timeScaled ? raise * raise : raise;
        const double jerkRaise = timeScaled ? raise * raise * raise : raise;
        const bool cartesianKind = headBlendInput.blendType <= plan::kBlendSplineArc;
        // A curve on the running move's law keeps that law's bounds: it
        // reaches the curve slowed already.
        const bool timeScaledBounds = cartesianKind && !blendKeepsRunningLaw();
        for (int k = 0; k < plan::kCartesianLawAxes; ++k) {
            tailBlendOutput.blendVelLow[k] *= raise;
            tailBlendOutput.blendAccLow[k] *= raise * raise;
            const v::tpl::SingleMotionInput& prepared = blendJointLaw.input[k];
            v::tpl::SingleMotionInput& in = law.input[k];
            in.v1 *= raise;
            in.a1 *= raise * raise;
            if (timeScaledBounds) {
                // The running move's own bounds, time-scaled.
                in.vmax *= entryRatio;
                if (blendBoundsScale(k)) {
                    in.amax *= entryRatio * entryRatio;
                    in.jmax *= entryRatio * entryRatio * entryRatio;
                }
            } else if (!cartesianKind) {
                // Bounds drawn from the end speeds: the prepared law's.
                in.vmax = std::min(in.vmax, prepared.vmax * raise);
                if (blendBoundsScale(k)) {
                    in.amax = std::min(in.amax, prepared.amax * accRaise);
                    in.jmax = std::min(in.jmax, prepared.jmax * jerkRaise);
                }
                // A top speed only the laws' margin above the faster end
                // would have the path speed up by that margin at once, in a
                // pulse of the law's full jerk on top of the joint move's.
                const double faster = std::max(std::fabs(in.v0), std::fabs(in.v1));
                if (k == kPathAxis && in.vmax <= faster * (1.0 + kCruiseShare)) in.vmax = faster;
            }
            in.vmax = std::max({in.vmax, std::fabs(in.v0), std::fabs(in.v1)});
        }
    }
    blendJointRatio = 1.0;
    blendJointTopSpeed = 0.0;
}

bool TrajectoryPlanner::jointMoveReachesHeadSpeed() {
    const int32_t kind = headBlendInput.blendType;
    if (!plan::outOfJointBlend(kind) || !curTraj) return true;
    JointSlowing s;
    if (!runningJointSlowing(s)) return true;
    // The re-planned law runs from the next set-point to the head point,
    // where the blend takes the rest of the move (to its target, way point
    // 1) off.
    return slowsWithin(s.toTarget - s.cut, s);
}

bool TrajectoryPlanner::runningJointSlowing(JointSlowing& s) {
    v::tpl::TrajectoryBaseNew* running = curTraj == blendTo.get() ? blendTo->getTrajectoryBaseNew() : curTraj;
    const unsigned d = headBlendOutput.leadAxis;
    if (!running || d >= static_cast<unsigned>(kArmJoints) || running->getCurLeadAxis() != d) return false;
    v::tpl::SingleInterpOutput now;
    running->getCurLeadAxisInterpValues(&now);
    v::tpl::MotionInputParams own;
    running->getMotionIn(&own);
    s.lead = own.input[d];
    s.v0 = std::fabs(now.velocity);
    s.a0 = now.velocity * now.acceleration < 0.0 ? -std::fabs(now.acceleration) : std::fabs(now.acceleration);
    s.target = std::min(std::fabs(headBlendOutput.blendVelLow[d]), s.lead.vmax);
    s.cut = std::fabs(pathInput.points[d][1] - headBlendOutput.headPose[d]);
    s.toTarget = std::fabs(running->axisLength[d]) - std::fabs(running->axisPassedLength[d]) - s.v0 * cycleTime;
    return true;
}

bool TrajectoryPlanner::slowsWithin(double room, const JointSlowing& s) {
    if (!(room > 0.0)) return false;
    // The segment's own rule: an end speed it cannot reach steepens its law.
    double acc = s.lead.amax;
    double jerk = s.lead.jmax;
    bool ok = true;
    const double reached = v::tpl::AbstractPlanner::chk4Traj_acc(room, s.v0, s.target, s.a0, acc, jerk, ok);
    if (!ok || std::fabs(std::fabs(reached) - s.target) > v::tpl::JointTo6New_2::kMissedSpeed) return false;
    // A running move leaves its acceleration first and then slows on a
    // double-S law; a law that needs more than its jerk for that is planned
    // with a steeper one.
    v::tpl::SingleMotionInput in = s.lead;
    in.p0 = 0.0;
    in.p1 = room;
    in.v0 = s.v0;
    in.a0 = s.a0;
    in.v1 = s.target;
    in.a1 = 0.0;
    v::tpl::OTGBPlanner law;
    v::tpl::SingleMotionOutput profile;
    v::tpl::SingleInterpInput planned;
    return law.Type4SOTGB(in, &profile, &planned) == 0 && !(planned.jmax > in.jmax);
}

bool TrajectoryPlanner::moveJointHeadNearer() {
    // Only while the blend is still being planned: once blendTo carries the
    // move to its head (the speed re-plan plans the curve again then), the
    // head stays where it is.
    if (blendPrepState != PREP_PRE_BEZIER_DUE) return false;
    const int32_t kind = headBlendInput.blendType;
    if (!plan::outOfJointBlend(kind) || !curTraj) return false;
    JointSlowing s;
    if (!runningJointSlowing(s)) return false;
    // The cycles the new preparation takes are travelled first.
    const double ahead = kHeadAheadCycles * cycleTime * s.v0;
    const double room = s.toTarget - ahead;
    // A speed the move cannot reach even by its target it cannot reach at
    // any head; a head nearer the target only asks for a slower corner.
    if (!slowsWithin(room, s)) return false;
    // The shortest way to slow to the corner's speed: the head goes where
    // it ends.
    double lo = std::max(0.0, s.toTarget - s.cut);
    double hi = room;
    for (int i = 0; i < kHeadSearchSteps && hi - lo > kHeadSearchResolution; ++i) {
        const double mid = 0.5 * (lo + hi);
        (slowsWithin(mid, s) ? hi : lo) = mid;
    }
    double nearer = room - hi;
    if (!(nearer < s.cut)) nearer = kHeadNearerShare * s.cut;
    if (!(nearer > 0.0)) return false;
    jointHeadCap = nearer;
    // The radius as the move gave it: the tail point stays where it was,
    // only the head comes nearer.
    headBlendInput.blendRadius = blendInput.blendRadius;
    headPrepared = false;
    tailPathPrepared = false;
    fireBlendPrepEvent(PREP_EVENT_NEXT_MOVE);
    return true;
}

}  // namespace rtl
}  // namespace v
