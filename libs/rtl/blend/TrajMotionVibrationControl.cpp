/*
 * Delays and smooths the commanded robot motion through input shapers, so that the output lags
 * behind the planner and has to remember the segments it is still working on. setPathParams plans
 * a move into pooled path and orientation objects and appends it to the segment list. In every
 * cycle execute shapes the raw joints, path length and auxiliary axes, drops the head segment once
 * the shaped length has passed it, and then hands over to the routine for the head's mode and path
 * type. The previous-cycle values saved at its end feed the next cycle's differences, so a run
 * starts with reset and usable vibration parameters.
 */
#include "rtl/blend/TrajMotionVibrationControl.h"

#include <cmath>

#include "kdl/Solver6.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace v {
namespace rtl {

namespace {

using v::mbl::Vector10;
using v::mbl::Vector3;
using v::mbl::Vector6;
using v::tpl::PathType;
using v::common::kArmJoints;
using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kRotationAxes;
using v::common::kTranslationAxes;

// Curve parameter at which a curve's start frame is taken when a segment
// is stored.
constexpr double kCurveStartParam = 1e-7;
// Below this length a direction vector counts as degenerate.
constexpr double kDegenerate = 1e-12;
// Arc orientation mode in which the tool follows the path, as with the
// posture option.
constexpr int32_t kArcOriFollowsPath = 2;

using Control = TrajMotionVibrationControl;

// Blend kinds whose Bezier transition settles on path length and
// orientation rather than on the joints.
constexpr int32_t kCartCartSettleLast = 5;
// Transition kinds that, followed by a joint move, hold their entry speed.
constexpr int32_t kChainKindA = 3;
constexpr int32_t kChainKindB = Control::kCartJointA;

bool isJointPath(int32_t t) { return t == v::tpl::PATH_JOINT || t == v::tpl::PATH_JOINT2; }

bool isJointCartKind(int32_t k) { return k == Control::kJointCartA || k == Control::kJointCartB; }
bool isCartJointKind(int32_t k) { return k == Control::kCartJointA || k == Control::kCartJointB; }
bool isCartCartKind(int32_t k) { return k >= Control::kCartCartFirst && k <= Control::kCartCartLast; }

// The kind alone is not enough: the segment must also be a Bezier curve, since the kind is stored
// with segments of other path types as well.
bool isJointCartTransition(const Control::PathVector& s) {
    return s.pathInput.pathType == v::tpl::PATH_BEZIER && isJointCartKind(s.blendKind);
}

// Cartesian moves whose set-point is read from their path at the shaped
// length.
bool isCartesianMotion(int32_t t) {
    switch (t) {
        case v::tpl::PATH_LINE: case v::tpl::PATH_ARC: case v::tpl::PATH_LINE_TCP: case v::tpl::PATH_FULL_CIRCLE:
        case v::tpl::PATH_SPIRAL:
            return true;
        default:
            return false;
    }
}

// Path types whose path position, orientation and head are updated each
// cycle.
bool shapesPathPosition(int32_t t) {
    return isCartesianMotion(t) || isJointPath(t) || t == v::tpl::PATH_BEZIER || t == v::tpl::PATH_BSPLINE;
}

// Path types with an orientation plan of their own.
bool plansOrientation(int32_t t) { return isCartesianMotion(t) || t == v::tpl::PATH_BEZIER; }

// Path types whose geometric length is stored with the segment.
bool measuresLength(int32_t t) {
    return t == v::tpl::PATH_LINE || t == v::tpl::PATH_ARC || t == v::tpl::PATH_BEZIER || t == v::tpl::PATH_BSPLINE ||
           t == v::tpl::PATH_LINE_TCP || t == v::tpl::PATH_FULL_CIRCLE;
}

// Joint-space replays and fixed moves, shaped joint by joint.
bool isJointReplay(int32_t t) {
    return t == v::tpl::PATH_JOINT_REPLAY || t == v::tpl::PATH_JOINT_SPLINE || t == v::tpl::PATH_JOINT_TIMED_REPLAY ||
           t == v::tpl::PATH_WEAVE_IN_PLACE;
}

// Shape mode of a path type; kShapeNone for types outside this controller.
uint32_t shapeModeOf(int32_t t) {
    // The order of the tests does not matter, as the groups do not overlap. The Cartesian timed
    // replay shares the path mode with the joint replays and is told apart later by its path type.
    if (isCartesianMotion(t) || isJointPath(t)) return Control::kShapeMotion;
    if (isJointReplay(t) || t == v::tpl::PATH_CART_TIMED_REPLAY) return Control::kShapePath;
    if (t == v::tpl::PATH_BEZIER || t == v::tpl::PATH_BSPLINE) return Control::kShapeCurve;
    return Control::kShapeNone;
}

// Angle difference wrapped into [-180, 180).
double angleGap(double a, double b) {
    // fmod leaves a value between -360 and 360, so one correction is enough: 179 against -179
    // gives 358 and becomes -2.
    double d = std::fmod(a - b, 360.0);
    if (d >= 180.0) d -= 360.0;
    if (d < -180.0) d += 360.0;
    return d;
}

// A NaN compares false, so it counts as not near and keeps a motion from being reported as
// settled.
bool near(double a, double b, double tol) { return std::fabs(a - b) <= tol; }

// Angles compare across the +-180 wrap: 180 and -180 are one orientation.
bool nearAngle(double a, double b, double tol) { return std::fabs(angleGap(a, b)) <= tol; }

void copy3(double (&to)[3], const double* from) {
    for (int i = 0; i < 3; ++i) to[i] = from[i];
}

}  // namespace

// Assigning from a temporary copies the record and leaves the source intact. The path and
// orientation pointers are copied as they are, since the pools own the objects.
TrajMotionVibrationControl::PathVector& TrajMotionVibrationControl::PathVector::operator=(PathVector&& other) {
    return *this = static_cast<const PathVector&>(other);
}

TrajMotionVibrationControl::ShaperResult& TrajMotionVibrationControl::ShaperResult::operator=(ShaperResult&& other) {
    return *this = static_cast<const ShaperResult&>(other);
}

// A null solver or one of another type leaves the member null; shaping still works then, but
// shapeToolPose returns early and the tool pose is not updated.
TrajMotionVibrationControl::TrajMotionVibrationControl(v::kdl::RobotSolver* robotSolver, bool curvePools)
    : solver(dynamic_cast<v::kdl::Solver6*>(robotSolver)) {
    buildPool(linePool, kPoolSize);
    buildPool(arcPool, kPoolSize);
    buildPool(jointPool, kPoolSize);
    buildPool(spiralPool, kPoolSize);
    // With an empty pool takeFromPool returns null, so setPathParams refuses curves with the
    // pool-busy status.
    buildPool(bezierPool, curvePools ? kPoolSize : 0);
    buildPool(bSplinePool, curvePools ? kPoolSize : 0);
    buildPool(orientationPool, kPoolSize);
    segments.reserve(kReservedSegments);
}

TrajMotionVibrationControl::~TrajMotionVibrationControl() = default;

int32_t TrajMotionVibrationControl::setVibrationParams(const v::mbl::Vector2& freq, const v::mbl::Vector2& damp,
                                                       double ts, ShaperType type) {
    // The raw values are kept even when they are refused below. An unusable sample time does no
    // harm to the divisions in execute, because shaping is then off and execute returns before
    // them.
    frequency[0] = freq[0];
    frequency[1] = freq[1];
    damping[0] = damp[0];
    damping[1] = damp[1];
    sampleTime = ts;
    // Written as "not at least" so that a NaN also switches shaping off.
    const bool usable = freq[0] >= kMinParameter && freq[1] >= kMinParameter && damp[0] >= kMinParameter &&
                        damp[1] >= kMinParameter && ts >= kMinParameter;
    // The shapers keep their earlier tables; just the switch is cleared, and the next usable call
    // sets them all again.
    if (!usable) {
        enabled = false;
        return kNotApplied;
    }
    param.type = type;
    param.frequency[0] = freq[0];
    param.frequency[1] = freq[1];
    param.damping[0] = damp[0];
    param.damping[1] = damp[1];
    param.sampleTime = ts;
    enabled = true;
    // Every channel needs a shaper of its own because the history belongs to one signal. The
    // parameters are the same for all, so each call writes the same delay.
    for (int i = 0; i < kChannels; ++i) {
        pathShapers[i].setShaperParam(param, delayTime);
        jointShapers[i].setShaperParam(param, delayTime);
    }
    for (auto& s : rotationShapers) s.setShaperParam(param, delayTime);
    for (auto& s : auxShapers) s.setShaperParam(param, delayTime);
    return kApplied;
}

// Empties the path channels alone, so that the path length can restart at 0 while joints,
// rotations and auxiliary axes keep their running history.
void TrajMotionVibrationControl::resetPathChannels() {
    for (auto& s : pathShapers) s.reset();
}

template <class T>
void TrajMotionVibrationControl::buildPool(Pool<T>& pool, int size) {
    pool.objects = size > 0 ? std::make_unique<T[]>(static_cast<std::size_t>(size)) : nullptr;
    pool.size = size;
}

template <class T>
void TrajMotionVibrationControl::resetPool(Pool<T>& pool) {
    // Resets just the objects that were handed out: with a count of 3 and no wrap these are 0 to
    // 2, after a wrap the whole pool.
    const int used = pool.wrapped ? pool.size : pool.count;
    for (int i = 0; i < used && i < pool.size; ++i) pool.objects[i].reset();
    pool.count = 0;
    pool.wrapped = false;
}

template <class T>
void TrajMotionVibrationControl::restartPool(Pool<T>& pool) {
    // The count is the index of the next object, so it wraps when it reaches the pool size. The
    // flag remembers that the objects behind the count have been in use too.
    if (pool.count > pool.size - 1) {
        pool.count = 0;
        pool.wrapped = true;
    }
}

bool TrajMotionVibrationControl::referenced(const void* object) const {
    // The loaded head pointers count as well as the list, because the shaping routines work on
    // them between two calls of loadHead.
    if (object == curPath || object == curOrientation) return true;
    for (const PathVector& s : segments) {
        if (s.path == object || s.orientation == object) return true;
    }
    return false;
}

template <class T>
T* TrajMotionVibrationControl::takeFromPool(Pool<T>& pool) {
    // The ring's next object, unless a stored segment still points at it:
    // reusing it would re-plan the geometry under a segment being shaped.
    for (int tried = 0; tried < pool.size; ++tried) {
        // Wraps before indexing, since the last round may have moved the count one past the end.
        restartPool(pool);
        T* candidate = &pool.objects[pool.count];
        // Moves on before the check, so a busy object is passed over and the next round tries its
        // neighbour.
        ++pool.count;
        if (!referenced(candidate)) return candidate;
    }
    // One full turn found nothing free. The caller has to refuse the segment, not overwrite
    // geometry in use.
    return nullptr;
}

int32_t TrajMotionVibrationControl::fail(int32_t status) {
    // The status lasts until the next execute, which sets its own on every path. Returning
    // kNotApplied lets callers fail in a single statement.
    result.status = status;
    return kNotApplied;
}

void TrajMotionVibrationControl::reset(const Vector10& jointPos, const Vector10& jointVel, const Vector10& cartPos,
                                       const Vector10& cartVel, PathType pathType, const Vector10& pathState,
                                       const Vector10& auxPos, const Vector10& auxVel, double u) {
    // Also keeps a stale lead axis harmless: the axis itself is not cleared here, but execute
    // compares it just in motion mode.
    curShapeMode = kShapeNone;

    for (int i = 0; i < kTranslationAxes; ++i) {
        curvePointPrev[i] = cartPos[i];
        curveVelPrev[i] = cartVel[i];
        oriPrev[i] = cartPos[kFirstRotationAxis + i];
        oriVelPrev[i] = cartVel[kFirstRotationAxis + i];
    }
    if (pathType == v::tpl::PATH_BEZIER || pathType == v::tpl::PATH_BSPLINE) {
        // The curve goes on from the given parameter, and the passed length from the path length
        // that execute last received, which reset leaves in place.
        curveU = u;
        prevPassedLength = lastS;
    }

    pathRaw = Vector10();
    pathShaped = Vector10();
    pathShapedPrev = Vector10();
    pathRawPrev = Vector10();
    // The path shaper has an empty history after this reset, so its first step fills the window
    // with this length and the output starts there without a jump.
    pathRawPrev[0] = pathState[0];
    prevArcSpeed = 0.0;

    // All channels restart together; a channel with old samples would mix the motion before the
    // reset into the new one.
    for (auto& s : pathShapers) s.reset();
    for (auto& s : jointShapers) s.reset();
    for (auto& s : rotationShapers) s.reset();
    for (auto& s : auxShapers) s.reset();

    acceptSegments = true;
    curIndex = 0;
    // The list is emptied before the pools are reset further down, so no stored segment points at
    // an object that is being cleared.
    segments.clear();
    // The head pointers would otherwise keep pool objects busy.
    curPath = nullptr;
    curOrientation = nullptr;
    headInputLoaded = false;
    resultInputLoaded = false;

    finishState = true;
    // The shapers take the raw values as their start values, and the shaped ones are the base of
    // the first velocity difference. Seeding both with the given position makes a robot at rest
    // start with zero velocity.
    jointRawPrev = jointPos;
    jointShapedPrev = jointPos;
    jointShapedVelPrev = jointVel;
    cartRawPrev = cartPos;
    cartShapedPrev = cartPos;
    cartShapedVelPrev = cartVel;
    auxRawPrev = auxPos;
    auxShapedPrev = auxPos;
    auxShapedVelPrev = auxVel;

    transitionCount = 0;
    jointCartTime = 0.0;
    jointCartPending = false;
    transitionActive = false;
    splineContinue = false;
    loadRefNormal = true;

    // Comes after the list and the head pointers were cleared, so every object is free for the
    // next segment.
    resetPool(linePool);
    resetPool(arcPool);
    resetPool(jointPool);
    resetPool(spiralPool);
    resetPool(bezierPool);
    resetPool(bSplinePool);
    resetPool(orientationPool);

    userFrameIn = Vector6();
    baseFrameIn = Vector6();
    cycleCount = 0;
    chainFlag = false;
    speedHeld = false;
    heldSpeed = 0.0;
}

// Plans a segment and appends it at the end of the list. All steps that can fail come before the
// append, so a refused segment leaves the list as it was. The working copies and the pool
// positions may have moved on, though.
int32_t TrajMotionVibrationControl::setPathParams(const PathVector& segment, const v::tpl::CmdInputParams& cmd) {
    // 1. Working copies.
    newPathInput = segment.pathInput;
    newBlendKind = segment.blendKind;
    if (segments.empty()) {
        // A transition cannot start from a segment the list no longer has.
        if (isCartJointKind(newBlendKind)) newBlendKind = kJointPoseBlend;
        // Without a predecessor the curve is treated as a transition between Cartesian moves,
        // which also keeps step 6 from restarting the path channels.
        if (isJointCartKind(newBlendKind)) newBlendKind = kCartCartFirst;
    }
    const int32_t t = newPathInput.pathType;

    // 2., 3.
    restartPool(linePool);
    restartPool(arcPool);
    restartPool(jointPool);
    restartPool(spiralPool);
    restartPool(bezierPool);
    restartPool(bSplinePool);
    restartPool(orientationPool);
    newShapeMode = shapeModeOf(t);
    // Unlike the failures below, an unsupported type leaves the result status alone.
    if (newShapeMode == kShapeNone) return kNotApplied;

    // 4. Path object. A type without its own geometry stores none (a
    // pointer left from an earlier segment would dangle once its object is
    // handed out again).
    v::tpl::PathBaseNew* path = nullptr;
    switch (t) {
        case v::tpl::PATH_LINE: case v::tpl::PATH_LINE_TCP: path = takeFromPool(linePool); break;
        case v::tpl::PATH_ARC: case v::tpl::PATH_FULL_CIRCLE: path = takeFromPool(arcPool); break;
        case v::tpl::PATH_BEZIER: path = takeFromPool(bezierPool); break;
        case v::tpl::PATH_BSPLINE: path = takeFromPool(bSplinePool); break;
        case v::tpl::PATH_JOINT: case v::tpl::PATH_JOINT2: path = takeFromPool(jointPool); break;
        case v::tpl::PATH_SPIRAL: path = takeFromPool(spiralPool); break;
        default: break;
    }
    // The path mode works from the raw joint or Cartesian samples, so a null path is normal there
    // and an error in the other two modes.
    const bool needsPath = newShapeMode == kShapeMotion || newShapeMode == kShapeCurve;
    if (needsPath && path == nullptr) return fail(kStatusPoolBusy);
    newPath = path;
    if (path != nullptr) {
        // A pooled object still holds its last plan. It has to be reset first, then get its input,
        // and just then be calculated.
        path->reset();
        path->setPathInputParams(newPathInput);
        path->calParams();
        if (path->getError() & kErrorBit) return fail(kStatusPathError);
    }

    // 5. Orientation interpolator, every type.
    v::tpl::OrientationBaseNew* orientation = takeFromPool(orientationPool);
    // A path object taken above is not lost: no segment refers to it, so the ring hands it out
    // again later.
    if (orientation == nullptr) return fail(kStatusPoolBusy);
    orientation->reset();
    orientation->m_pathInput = newPathInput;
    // Other types merely carry the path input along, without an orientation plan to check.
    if (plansOrientation(t)) {
        orientation->calParams();
        if (orientation->m_error & kErrorBit) return fail(kStatusOrientationError);
    }
    newOrientation = orientation;

    // 6. Reference normal of a curve; degenerate directions keep the last one.
    if (t == v::tpl::PATH_BSPLINE) {
        // The spline's normal is used as it comes, scaled to length 1. Its length is checked
        // first, as dividing by nearly 0 would give a useless direction.
        const Vector3 n = path->pathNormal(kCurveStartParam);
        if (n.norm() > kDegenerate) {
            const Vector3 u = n.normalized();
            copy3(newRefNormal, u.data());
        }
    } else if (t == v::tpl::PATH_BEZIER) {
        // The double cross product keeps the part of the second vector that is perpendicular to
        // the tangent. Tangent (1,0,0) and second (1,2,0) give b = (0,0,2), scaled to (0,0,1), and
        // then n = (0,1,0). Parallel vectors give b = 0 and change nothing.
        const Vector3 tangent = path->pathTangent(kCurveStartParam);
        const Vector3 second = path->pathNormal(kCurveStartParam);
        const Vector3 b = tangent.cross(second);
        if (b.norm() > kDegenerate) {
            const Vector3 n = b.normalized().cross(tangent);
            if (n.norm() > kDegenerate) {
                const Vector3 u = n.normalized();
                copy3(newRefNormal, u.data());
            }
        }
        if (isJointCartKind(newBlendKind)) {
            // After a joint move the path length counts from 0 again, so the samples of the old
            // coordinate must not leak into the shaped length. The pending flag makes loadHead
            // take over the reference normal in every cycle until the transition is done.
            resetPathChannels();
            pathShapedPrev = Vector10();
            jointCartPending = true;
            passedLength = 0.0;
            prevPassedLength = 0.0;
            curveU = 0.0;
        }
        curveStarted = true;
    }

    // 7. A replanned spline keeps its curve parameter.
    if (cmd.cmd == v::tpl::CMD_REPLAN && t == v::tpl::PATH_BSPLINE) splineContinue = true;

    // 8.
    if (measuresLength(t)) newPathLength = std::fabs(path->getLength(0.0, 1.0));

    // 9.
    if (!acceptSegments) return kApplied;
    // The first segment of an empty list becomes the head at once, so the path input of an earlier
    // head must not be kept.
    if (segments.empty()) headInputLoaded = false;
    segments.emplace_back();
    PathVector& s = segments.back();
    // The segment borrows the pooled objects. From here on referenced finds them in the list, and
    // takeFromPool leaves them alone.
    s.path = newPath;
    s.orientation = newOrientation;
    s.pathInput = newPathInput;
    s.shapeMode = newShapeMode;
    s.blendKind = newBlendKind;
    s.totalTime = segment.totalTime;
    for (int i = 0; i < kSyncAxes; ++i) s.axisSyncCoef[i] = segment.axisSyncCoef[i];
    s.leadAxis = segment.leadAxis;
    s.postureOpt = segment.postureOpt;
    s.pathLength = newPathLength;
    s.startPose = segment.startPose;
    s.toolFrame = segment.toolFrame;
    s.userFrame = segment.userFrame;
    s.baseFrame = segment.baseFrame;
    copy3(s.refNormal, newRefNormal);
    // Both offsets stay 0 until execute places the segment on the cumulative coordinate, which
    // needs the length reached by its predecessor.
    s.jointStartOffset = 0.0;
    s.startOffset = 0.0;
    s.trajDof = segment.trajDof;
    s.cmdPathLength = segment.cmdPathLength;
    s.cmdPathTime = segment.cmdPathTime;
    s.cmdLengthOffset = segment.cmdLengthOffset;
    s.cmdTimeOffset = segment.cmdTimeOffset;
    // Tells execute that the newest segment still has to be placed.
    segmentAppended = true;
    return kApplied;
}

void TrajMotionVibrationControl::setCurCmdPathParams(const double& length, const double& time) {
    // Called every cycle while shaping is on, also after a segment was
    // refused: with nothing stored there is nothing to update.
    if (segments.empty()) return;
    // Updates the newest segment, the one the planner is working on, while the shaped output may
    // still be on an older head. The values reach the result when that segment becomes the head.
    segments.back().cmdPathLength = length;
    segments.back().cmdPathTime = time;
}

// Copies the head into the cur members that the shaping routines read. execute calls it before
// shaping without the command values, and again with them after judgeCurrentVector, when the head
// for this cycle is certain.
void TrajMotionVibrationControl::loadHead(const PathVector& head, bool loadCommand) {
    curLeadAxis = head.leadAxis;
    curShapeMode = head.shapeMode;
    // The path input is copied once per head, while the other fields are refreshed on every call.
    // Clearing the second flag makes execute pass the new input on to the result.
    if (!headInputLoaded) {
        curPathInput = head.pathInput;
        headInputLoaded = true;
        resultInputLoaded = false;
    }
    for (int i = 0; i < kSyncAxes; ++i) curSyncCoef[i] = head.axisSyncCoef[i];
    curPath = head.path;
    curOrientation = head.orientation;
    curStartPose = head.startPose;
    curToolFrame = head.toolFrame;
    curUserFrame = head.userFrame;
    curBaseFrame = head.baseFrame;
    // The first call of a cycle leaves the flag set, so that the second one can take the normal
    // again from a head that has just moved up.
    if (loadRefNormal || jointCartPending) {
        copy3(refNormal, head.refNormal);
        if (loadCommand) loadRefNormal = false;
    }
    curTotalTime = head.totalTime;
    curBlendKind = head.blendKind;
    if (loadCommand) {
        curCmdLength = head.cmdPathLength;
        curCmdTime = head.cmdPathTime;
        curCmdTimeOffset = head.cmdTimeOffset;
    }
}

// Shapes every joint channel and differentiates over one step: 0.02 of travel in 0.004 s is a
// velocity of 5. The tool pose comes last because it is computed from the shaped joints.
void TrajMotionVibrationControl::shapeJointChannels() {
    for (int i = 0; i < kChannels; ++i) jointShaped[i] = jointShapers[i].shaping(jointRaw[i], jointRawPrev[i]);
    for (int i = 0; i < kChannels; ++i) jointShapedVel[i] = (jointShaped[i] - jointShapedPrev[i]) / sampleTime;
    shapeToolPose();
}

void TrajMotionVibrationControl::shapeToolPose() {
    // Without kinematics the tool pose keeps its last value.
    if (solver == nullptr) return;
    // Forward kinematics takes the arm joints alone; further channels are shaped but do not move
    // the tool pose.
    Vector6 q;
    for (int i = 0; i < kArmJoints; ++i) q[i] = jointShaped[i];
    Vector6 pose;
    solver->fk(q, pose);
    // The frames are set before the conversion, which gets no frames of its own and changes the
    // pose in place.
    solver->setToolAndUserFrame(curToolFrame, userFrameIn, baseFrameIn);
    solver->flangeBaseToUserToolFrame_Euler(pose);
    for (int i = 0; i < kCartesianAxes; ++i) shapedToolPose[i] = pose[i];
}

// Decides by the shaped length whether the output has left the head segment, and drops the head if
// so. The shaped length lags behind the command, so this happens later than the planner's own
// change of segment. passedLength is set relative to the start of the segment that remains.
void TrajMotionVibrationControl::judgeCurrentVector() {
    const double s = pathShaped[0];
    if (segments.empty()) return;
    const PathVector& head = segments[curIndex];
    // With nothing to move on to, the head stays however far the length runs.
    if (segments.size() == 1) {
        passedLength = s - (isJointPath(head.pathInput.pathType) ? head.jointStartOffset : head.startOffset);
        return;
    }
    const PathVector& next = segments[curIndex + 1];
    const int32_t t = curPathInput.pathType;
    double offset = 0.0;
    bool dropped = false;
    bool fromCase2 = false;
    if (!isJointPath(t)) {
        // With the next segment starting at 120, a shaped length of 119 stays on the head, while
        // 121 drops it and leaves a passed length of 1.
        if (s > next.startOffset) {
            offset = next.startOffset;
            dropped = true;
            fromCase2 = true;
        } else {
            passedLength = s - head.startOffset;
        }
    } else if (!isJointCartTransition(next)) {
        if (s > next.jointStartOffset) {
            offset = next.jointStartOffset;
            dropped = true;
        } else {
            passedLength = s - head.jointStartOffset;
        }
    } else {
        // The length restarts at 0 for this transition and cannot tell when the joint move is
        // over. The time does: the head goes once the counter exceeds the shaper delay, when the
        // joint shapers have caught up, or at once if another segment is already waiting behind
        // the transition.
        if (jointCartTime > delayTime || segments.size() > 2) {
            jointCartTime = 0.0;
            jointCartPending = false;
            transitionCount = 0;
            offset = next.startOffset;
            dropped = true;
        } else {
            passedLength = s - head.startOffset;
        }
    }
    if (!dropped) return;

    // Read before the erase, because the head and next references no longer name the same segments
    // afterwards. The offset was copied for the same reason.
    const bool droppedJointCart = isJointCartTransition(head);
    segments.erase(segments.begin() + curIndex);
    // These resets belong to the change of head: the path input and normal are loaded anew, and
    // the elapsed time counts from 0 for the new segment.
    headInputLoaded = false;
    curIndex = 0;
    loadRefNormal = true;
    cycleCount = 0;
    // Measured from the start of the new head, so the part by which the length overshot the
    // boundary is kept.
    passedLength = s - offset;
    if (fromCase2) {
        if (droppedJointCart) {
            // An unfinished cross-fade continues on the next segment.
            transitionActive = std::fabs(1.0 - transitionWeight) > 0.01;
        } else {
            // A head of another kind has no cross-fade to finish, so its counter and flag start
            // clean.
            transitionCount = 0;
            transitionActive = false;
        }
    }
}

bool TrajMotionVibrationControl::nothingToShape() const {
    return result.status == kStatusOff || result.status == kStatusNoSegment;
}

// Compares the shaped output with the raw target, using the quantities that the current mode and
// path type drive. Beyond the target itself, the auxiliary axes must have arrived and all
// velocities and accelerations must be near 0, as a shaped signal can cross its target while still
// moving.
bool TrajMotionVibrationControl::settled() {
    const int32_t t = curPathInput.pathType;
    bool ok = true;
    if (curShapeMode == kShapeMotion && isCartesianMotion(t)) {
        // A lead axis leaves the orientation as the measure. Otherwise the path length is compared
        // after scaling by the first sync coefficient, together with the orientation of the
        // previous save.
        if (curLeadAxis != 0) {
            for (int i = kFirstRotationAxis; i < kCartesianAxes; ++i)
                ok = ok && nearAngle(cartShaped[i], cartRaw[i], kSettledTol);
        } else {
            ok = near(pathShaped[0], pathRaw[0] * curSyncCoef[0], kSettledTol);
            for (int i = 0; i < kRotationAxes; ++i)
                ok = ok && nearAngle(ori[i], cartRaw[kFirstRotationAxis + i], kSettledTol);
        }
    } else if ((curShapeMode == kShapeMotion && isJointPath(t)) ||
               (curShapeMode == kShapePath && t != v::tpl::PATH_CART_TIMED_REPLAY)) {
        for (int i = 0; i < kChannels; ++i) ok = ok && near(jointShaped[i], jointRaw[i], kSettledTol);
    } else if (curShapeMode == kShapePath) {
        for (int i = 0; i < kChannels; ++i) {
            // Only the rotation axes compare across the wrap; for a translation, 180 and -180 are
            // different places.
            const bool rotation = i >= kFirstRotationAxis && i < kCartesianAxes;
            ok = ok && (rotation ? nearAngle(cartShaped[i], cartRaw[i], kSettledTol)
                                 : near(cartShaped[i], cartRaw[i], kSettledTol));
        }
    } else if (curShapeMode == kShapeCurve) {
        // Splines and these transitions are judged by path length and orientation, with a
        // tolerance of its own for the angles. The kinds that touch a joint move are judged by the
        // arm joints instead.
        if (t == v::tpl::PATH_BSPLINE || (curBlendKind >= kCartCartFirst && curBlendKind <= kCartCartSettleLast)) {
            ok = near(pathShaped[0], pathRaw[0], kSettledTol);
            for (int i = kFirstRotationAxis; i < kCartesianAxes; ++i)
                ok = ok && nearAngle(cartShaped[i], cartRaw[i], kSettledCurveOriTol);
        } else if (curBlendKind >= kJointCartA && curBlendKind <= kCartJointB) {
            for (int i = 0; i < kArmJoints; ++i) ok = ok && near(jointShaped[i], jointRaw[i], kSettledCurveOriTol);
        }
    }
    for (int i = 0; i < kChannels && ok; ++i) {
        ok = near(auxShaped[i], auxRaw[i], kSettledTol) && near(result.vel[i], 0.0, kSettledTol) &&
             near(result.acc[i], 0.0, kSettledTol) && near(result.auxVel[i], 0.0, kSettledTol) &&
             near(result.auxAcc[i], 0.0, kSettledTol);
    }
    // Marks the stage as a side effect. execute overwrites it at its end, so the mark lasts when
    // the call comes from bFinished.
    if (ok) result.blendStage = kStageSettled;
    return ok;
}

bool TrajMotionVibrationControl::bFinished() {
    // Works on the values left by the last execute, so it is meant to be asked after a cycle. With
    // shaping off or no segment stored there is nothing to wait for, and the answer is true.
    if (!finishState) return false;
    // A failed cycle (lead axis, spline, set-up error) has not brought the
    // output to its target.
    if (nothingToShape()) return true;
    if (result.status != kStatusValid) return false;
    return settled();
}

const TrajMotionVibrationControl::ShaperResult& TrajMotionVibrationControl::execute(
    const Vector10& pathState, const Vector10& jointPos, const Vector10& cartPos, const Vector10& auxPos,
    const Vector6& userFrame, const Vector6& baseFrame, uint32_t /*unused*/, double /*unusedU*/) {
    // 1.
    jointRaw = jointPos;
    cartRaw = cartPos;
    auxRaw = auxPos;
    userFrameIn = userFrame;
    baseFrameIn = baseFrame;
    // Kept for reset, which takes it as the passed length when a curve goes on.
    lastS = pathState[0];

    // 2. Offsets of a newly stored segment on the cumulative coordinate.
    if (segments.size() >= 2 && pathRawPrev[0] > 0.0 && segmentAppended) {
        // Each command counts its length from 0, so the offsets chain them: a first segment that
        // ended at 120 puts the second at 120, and one that then ended at 80 puts the third at
        // 200. The last raw length of the previous cycle is the end of the predecessor. If it is
        // 0, the flag stays set and the next cycle tries again.
        PathVector& last = segments[segments.size() - 1];
        PathVector& prev = segments[segments.size() - 2];
        const double f = pathRawPrev[0];
        const int32_t lt = last.pathInput.pathType;
        if (isJointCartTransition(last)) {
            // The coordinate starts over here, so both segments sit at 0. The previous raw values
            // are cleared too, as they belong to the old coordinate.
            last.startOffset = 0.0;
            prev.startOffset = 0.0;
            pathRawPrev = Vector10();
        } else if (last.blendKind == kJointPoseBlend && lt == v::tpl::PATH_BEZIER) {
            last.jointStartOffset = prev.jointStartOffset + f;
        } else if (isJointPath(lt)) {
            last.startOffset = prev.startOffset + f;
        } else {
            // A Cartesian move adds nothing to the joint coordinate and merely hands its offset
            // on.
            last.jointStartOffset = prev.jointStartOffset;
            last.startOffset = prev.startOffset + f;
        }
        segmentAppended = false;
    } else if (segments.size() == 1) {
        // A single segment starts at offset 0 and has no predecessor to be placed behind.
        segmentAppended = false;
    }

    // 3.
    if (segments.empty()) {
        // Returns before any shaper runs, so the other result fields keep the values of the last
        // full cycle.
        result.status = kStatusNoSegment;
        return result;
    }

    // 4.
    const PathVector& head = segments[curIndex];
    const PathVector& last = segments.back();
    // Joint and Cartesian lengths are counted on separate coordinates, and the head decides which
    // one applies.
    const bool jointCoordinate = isJointPath(head.pathInput.pathType) &&
                                 !(segments.size() > 2 && segments[1].pathInput.pathType == v::tpl::PATH_BEZIER);
    // The raw length belongs to the newest command, so it takes the newest segment's offset: 5
    // into a segment that starts at 120 gives 125.
    pathRaw[0] = pathState[0] + (jointCoordinate ? last.jointStartOffset : last.startOffset);

    // 5., 6.
    if (head.trajDof < curLeadAxis && curShapeMode == kShapeMotion) {
        result.status = kStatusLeadAxis;
        return result;
    }
    result.status = kStatusValid;
    if (!enabled) {
        // Leaves before the first division by the sample time, which may be 0 or NaN while shaping
        // is off.
        result.status = kStatusOff;
        return result;
    }

    // 7.
    for (int i = 0; i < kChannels; ++i) {
        // Velocity and acceleration are backward differences of the shaped values, so each line
        // needs the one before it and the values saved at the end of the last cycle.
        auxShaped[i] = auxShapers[i].shaping(auxRaw[i], auxRawPrev[i]);
        auxShapedVel[i] = (auxShaped[i] - auxShapedPrev[i]) / sampleTime;
        auxShapedAcc[i] = (auxShapedVel[i] - auxShapedVelPrev[i]) / sampleTime;
    }

    // 8. A list that holds more than one segment right after a reset has
    // no loaded head yet either.
    if (segments.size() == 1) {
        loadHead(head, false);
        // Holds for the shaping steps below and is cleared again after them.
        oriConstraintOn = head.postureOpt;
    } else if (!headInputLoaded) {
        loadHead(head, false);
    }

    // 9.
    if (curPathInput.pathType == v::tpl::PATH_CART_TIMED_REPLAY) {
        // The first joint shapers carry the translation here, so this branch must exclude
        // shapeJointChannels: two signals in one history would corrupt both.
        for (int i = 0; i < kTranslationAxes; ++i) cartShaped[i] = jointShapers[i].shaping(cartRaw[i], cartRawPrev[i]);
        PostureShaper();
        for (int i = 0; i < kRotationAxes; ++i) cartShaped[kFirstRotationAxis + i] = shapedOri[i];
    } else {
        shapeJointChannels();
    }

    // 10.
    if (shapesPathPosition(curPathInput.pathType)) {
        // Has to come before judgeCurrentVector, which compares this shaped length with the
        // segment boundaries.
        pathShaped[0] = pathShapers[0].shaping(pathRaw[0], pathRawPrev[0]);
        PostureShaper();
        judgeCurrentVector();
    }

    // 11. The head may have changed in judgeCurrentVector.
    const PathVector& cur = segments[curIndex];
    // The list still has an entry, since judgeCurrentVector drops the head just when a second
    // segment exists. The references taken in step 4 may be stale by now, so the head is read
    // anew.
    loadHead(cur, true);
    result.postureOpt = cur.postureOpt || cur.pathInput.arcOriMode == kArcOriFollowsPath;
    oriConstraintOn = false;
    const int32_t ht = curPathInput.pathType;
    // Both flags apply to one kind of curve and must not survive into a head of another type.
    if (ht != v::tpl::PATH_BEZIER) curveStarted = false;
    if (ht != v::tpl::PATH_BSPLINE) splineContinue = false;
    // Set while the head is one of the two chaining transitions and the newest stored segment is a
    // joint move.
    chainFlag = ht == v::tpl::PATH_BEZIER && (curBlendKind == kChainKindA || curBlendKind == kChainKindB) &&
                isJointPath(segments.back().pathInput.pathType);

    // 12.
    const bool jointHead = isJointPath(ht);
    // Turns the shaped quantities into the set-point. Inside the two path modes the joint pose
    // blend is tested first, because it is shaped joint by joint whatever its path type is.
    switch (curShapeMode) {
        case kShapeMotion:
            if (jointHead) {
                Shape_MotionShape_JointSpace();
            } else if (isCartesianMotion(ht)) {
                Shape_MotionShape_CartesianSpace();
            }
            break;
        case kShapePath:
            if (curBlendKind == kJointPoseBlend || isJointReplay(ht)) {
                Shape_PathShape_JointSpace();
            } else if (ht == v::tpl::PATH_CART_TIMED_REPLAY) {
                Shape_PathShape_CartesianSpace();
            }
            break;
        case kShapeCurve:
            if (curBlendKind == kJointPoseBlend) {
                Shape_PathShape_JointSpace();
            } else if (ht == v::tpl::PATH_BEZIER && isCartCartKind(curBlendKind)) {
                Shape_CartBezierShape();
            } else if (ht == v::tpl::PATH_BEZIER && isCartJointKind(curBlendKind)) {
                Shape_CartJointBezierShape();
            } else if (ht == v::tpl::PATH_BEZIER && isJointCartKind(curBlendKind)) {
                Shape_JointCartBezierShape();
            } else if (ht == v::tpl::PATH_BSPLINE) {
                if (Shape_SplineShape().first != 0) {
                    // Returns before the previous values are saved, so the next cycle still takes
                    // its differences from the last good one.
                    result.status = kStatusSplineFailed;
                    return result;
                }
            }
            break;
        default:
            break;
    }

    // 13.
    if (!(finishState && settled())) ++cycleCount;

    // 14.
    const double elapsed = cycleCount * sampleTime;
    // The cycle count stops once the motion has settled, so the times below freeze instead of
    // running on. After 25 cycles of 0.004 s, 0.1 s have passed, plus the time offset of the
    // command.
    result.passedLength = passedLength;
    result.passedTime = elapsed + curCmdTimeOffset;
    result.remainLength = curCmdLength - passedLength;
    result.remainTime = curCmdTime - elapsed - curCmdTimeOffset;

    // 15.
    result.pathType = static_cast<uint32_t>(ht);
    result.toolFrame = curToolFrame;
    result.userFrame = curUserFrame;
    result.baseFrame = curBaseFrame;
    result.auxPos = auxShaped;
    result.auxVel = auxShapedVel;
    result.auxAcc = auxShapedAcc;

    // 16.
    pathRawPrev = pathState;
    // Saved last, after all differences have been taken. The raw length is saved without its
    // offset, as step 2 needs the length within the command.
    pathShapedPrev = pathShaped;
    jointRawPrev = jointRaw;
    jointShapedPrev = jointShaped;
    jointShapedVelPrev = jointShapedVel;
    cartRawPrev = cartRaw;
    cartShapedPrev = cartShaped;
    cartShapedVelPrev = cartShapedVel;
    auxRawPrev = auxRaw;
    auxShapedPrev = auxShaped;
    auxShapedVelPrev = auxShapedVel;
    for (int i = 0; i < kTranslationAxes; ++i) {
        curvePointPrev[i] = cartShaped[i];
        // settled compares this orientation with the raw one, so it has to follow the shaped pose
        // of every finished cycle.
        ori[i] = cartShaped[kFirstRotationAxis + i];
        curveVelPrev[i] = cartShapedVel[i];
        oriVelPrev[i] = cartShapedVel[kFirstRotationAxis + i];
    }

    // 17. The path input is copied only when the head has changed.
    if (!resultInputLoaded) {
        result.pathInput = curPathInput;
        resultInputLoaded = true;
    }
    for (int i = 0; i < kSyncAxes; ++i) result.axisSyncCoef[i] = curSyncCoef[i];
    result.leadAxis = curLeadAxis;
    result.blendKind = curBlendKind;
    result.totalTime = curTotalTime;
    result.spareFlag = 0;
    result.segPassedLength = passedLength;
    // Replaces the settled mark that step 13 may have set; a caller gets that mark by asking
    // bFinished after the cycle.
    result.blendStage = curBlendKind != 0 ? kStageTransition : kStagePlain;
    return result;
}

}  // namespace rtl
}  // namespace v
