/*
 * Turns the raw set-point of a cycle into a delayed, shaped one in which joints, flange pose and
 * tool pose agree. setVibrationParams must accept its values before execute shapes anything, and
 * reset seeds the histories at the start of a move. execute feeds the shaper windows, picks a
 * space from path type and blend kind, and lets one shaping step derive the remaining quantities
 * through the solver. The shaped values of one cycle are kept as history for the next cycle's
 * differences. bFinished compares the last shaped motion with the raw set-point and also waits for
 * the windows to run out.
 */
#include "rtl/blend/PathVibrationControl.h"

#include <cmath>

#include "common/CartesianAxes.h"
#include "kdl/RobotSolver.h"
#include "kdl/Solver6.h"
#include "mbl/Constants.h"
#include "mbl/Rotation.h"
#include "mbl/rmatrix.h"
#include "tpl/path/OrientationBaseNew.h"
#include "tpl/path/PathInputParams.h"
#include "tpl/segment/BezierToNew.h"

namespace v {
namespace rtl {

namespace {

using v::mbl::Matrix3;
using v::mbl::Vector10;
using v::mbl::Vector3;
using v::mbl::Vector6;

// Path type that runs without any shaping step.
constexpr int32_t kPathTypeUnshaped = 23;
// A raw set-point that has not changed since the start state of a move
// leaves every shaper window full of that one value.
constexpr int32_t kSteadySaturated = 1 << 30;
using v::mbl::kFullTurnDeg;
using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kRotationAxes;

bool isCornerIntoJoint(int32_t blendKind) {
    return blendKind == v::tpl::BLEND_LINE_JOINT || blendKind == v::tpl::BLEND_ARC_JOINT;
}

bool isCornerFromJoint(int32_t blendKind) {
    return blendKind == v::tpl::BLEND_JOINT_LINE || blendKind == v::tpl::BLEND_JOINT_ARC;
}

Vector6 first6(const Vector10& v) {
    Vector6 out;
    for (int i = 0; i < kCartesianAxes; ++i) out[i] = v[i];
    return out;
}

void setFirst6(Vector10& v, const Vector6& values) {
    for (int i = 0; i < kCartesianAxes; ++i) v[i] = values[i];
}

void zeroTail(Vector10& v) {
    for (int i = kCartesianAxes; i < PathVibrationControl::kChannels; ++i) v[i] = 0.0;
}

// The negated comparison makes an entry that is not a number count as different, so such a
// set-point can neither pass as unchanged nor as settled.
bool nearlyEqual(const Vector10& a, const Vector10& b, double tolerance) {
    for (int i = 0; i < PathVibrationControl::kChannels; ++i) {
        if (!(std::fabs(a[i] - b[i]) <= tolerance)) return false;
    }
    return true;
}

// As in nearlyEqual, the negation matters: a rate that is not a number counts as above the
// tolerance and keeps the motion from being reported as settled.
bool anyAbove(const Vector10& v, double tolerance) {
    for (int i = 0; i < PathVibrationControl::kChannels; ++i) {
        if (!(std::fabs(v[i]) <= tolerance)) return true;
    }
    return false;
}

// Expansion along the first row. PostureShaper needs just the sign, +1 for a rotation and -1 for a
// reflection, up to rounding.
double determinant(const Matrix3& m) {
    return m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) - m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
           m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
}

}  // namespace

// The cast yields null for a solver that is not a Solver6. setVibrationParams then refuses to
// enable shaping, and execute returns before it reaches the solver, so enabled implies a usable
// pointer.
PathVibrationControl::PathVibrationControl(v::kdl::RobotSolver* robotSolver)
    : solver(dynamic_cast<v::kdl::Solver6*>(robotSolver)), segments(new PathVector[kSegmentCapacity]) {}

PathVibrationControl::~PathVibrationControl() = default;

int PathVibrationControl::setVibrationParams(const v::mbl::Vector2& freq, const v::mbl::Vector2& zeta, double ts,
                                             MotionShaperParam::ShaperType type) {
    // The members are overwritten before the check, so rejected values stay stored too;
    // getDelayTime, for one, then works with the new sampleTime and the delay of the last accepted
    // parameters.
    frequency[0] = freq[0];
    frequency[1] = freq[1];
    damping[0] = zeta[0];
    damping[1] = zeta[1];
    sampleTime = ts;
    // Written so that a value that is not a number counts as too small.
    auto tooSmall = [](double x) { return !(x >= kMinParameter); };
    if (solver == nullptr || tooSmall(freq[0]) || tooSmall(freq[1]) || tooSmall(zeta[0]) || tooSmall(zeta[1]) ||
        tooSmall(ts)) {
        enabled = false;
        return kParamsRejected;
    }
    enabled = true;
    param.type = type;
    // The shaper parameters have room for kModes modes, but two are configured here; the entries
    // from index 2 on are set to zero.
    for (int m = 0; m < MotionShaperParam::kModes; ++m) {
        param.frequency[m] = m < 2 ? freq[m] : 0.0;
        param.damping[m] = m < 2 ? zeta[m] : 0.0;
    }
    param.sampleTime = ts;
    // A type without a shaper leaves the delay alone; it shapes nothing,
    // so nothing is delayed.
    double delay = 0.0;
    // The shapers all get the same parameters and write to the same delay variable, so whichever
    // one writes last leaves the common value. Giving one group its own parameters would break the
    // single delayTime that the transition length and windowCycles rest on.
    for (TrajMotionInputShaper& s : jointShapers) s.setShaperParam(param, delay);
    for (TrajMotionInputShaper& s : cartShapers) s.setShaperParam(param, delay);
    for (TrajMotionInputShaper& s : rotationShapers) s.setShaperParam(param, delay);
    for (TrajMotionInputShaper& s : auxShapers) s.setShaperParam(param, delay);
    delayTime = delay;
    // Rounded, not truncated: a delay of 0.048 s at a 0.004 s cycle is meant to give 12, but the
    // floating-point quotient may fall just below it, and truncation would then make bFinished
    // stop waiting one cycle early.
    windowCycles = static_cast<int32_t>(std::lround(delayTime / ts));
    return kParamsAccepted;
}

void PathVibrationControl::reset(const Vector10& q0, const Vector10& qd0, const Vector10& x0, const Vector10& xd0,
                                 int32_t pathType, int32_t blendKind, const Vector10& /*start*/, const Vector10& aux0,
                                 const Vector10& auxd0, double /*spare*/) {
    // Parameters survive a reset; the shapers are emptied and take their fill from the init values
    // at the next shaping call. That is why jointInit, cartInit and auxInit are set to the start
    // state below.
    for (TrajMotionInputShaper& s : jointShapers) s.reset();
    for (TrajMotionInputShaper& s : cartShapers) s.reset();
    for (TrajMotionInputShaper& s : rotationShapers) s.reset();
    for (TrajMotionInputShaper& s : auxShapers) s.reset();
    segmentHead = 0;
    segmentsStored = 0;
    finishState = true;
    firstSegment = true;
    resetPathType = pathType;
    resetBlendKind = blendKind;
    transitionCount = 0;
    blendWeight = 0.0;
    blendWeightRest = 0.0;
    result.status = kStatusShaped;

    jointInit = q0;
    jointShapedPrev = q0;
    // The start velocities seed the velocity history, so the first acceleration is the change from
    // the move's real start speed. With zeros here, a move taken over at speed would show a large
    // acceleration in its first cycle.
    jointShapedVelPrev = qd0;
    cartInit = x0;
    cartShapedPrev = x0;
    cartShapedVelPrev = xd0;
    auxInit = aux0;
    auxShapedPrev = aux0;
    auxShapedVelPrev = auxd0;
    jointShaped = Vector10();
    jointShapedVel = Vector10();
    jointShapedAcc = Vector10();
    cartShaped = Vector10();
    cartShapedVel = Vector10();
    cartShapedAcc = Vector10();
    toolPose = Vector10();
    toolPoseVel = Vector10();
    toolPoseAcc = Vector10();

    // The first step fills every window with the start values: a raw
    // set-point equal to them leaves nothing in the windows to run out.
    jointRaw = q0;
    cartRaw = x0;
    auxRaw = aux0;
    steadyCycles = kSteadySaturated;
}

// Pure mapping from path type and blend kind to a shaping space. The flag first matters just for
// corners between a joint and a Cartesian move. execute passes firstSegment, which drops as soon
// as the path type differs from the one given to reset, so it still holds at a corner when the
// reset itself was made with the Bezier type.
int32_t PathVibrationControl::spaceOf(int32_t pathType, int32_t blendKind, bool first) {
    switch (pathType) {
        case v::tpl::PATH_LINE:
        case v::tpl::PATH_ARC:
        case v::tpl::PATH_BSPLINE:
        case v::tpl::PATH_LINE_TCP:
        case v::tpl::PATH_FULL_CIRCLE:
        case v::tpl::PATH_SPIRAL:
        case v::tpl::PATH_CART_TIMED_REPLAY:
        case v::tpl::PATH_WEAVE_IN_PLACE:
            return kSpaceCartesian;
        case v::tpl::PATH_JOINT:
        case v::tpl::PATH_JOINT_REPLAY:
        case v::tpl::PATH_JOINT_SPLINE:
        case v::tpl::PATH_JOINT2:
        case v::tpl::PATH_JOINT_TIMED_REPLAY:
            return kSpaceJoint;
        case v::tpl::PATH_BEZIER:
            // The range test relies on the order of the blend kind enumeration: a kind inserted
            // between these two bounds would be shaped in Cartesian space without further notice.
            if (blendKind >= v::tpl::BLEND_LINE_LINE && blendKind <= v::tpl::BLEND_SPLINE_ARC) return kSpaceCartesian;
            if (blendKind == v::tpl::BLEND_JOINT_JOINT) return kSpaceJoint;
            // While the move that the corner leaves is still the first one
            // since the reset, there is no shaped motion of the other kind to
            // fade from: the corner is shaped like the move it enters.
            if (isCornerFromJoint(blendKind)) return first ? kSpaceCartesian : kSpaceTransition;
            if (isCornerIntoJoint(blendKind)) return first ? kSpaceJoint : kSpaceTransition;
            return kSpaceNone;
        case kPathTypeUnshaped:
            return kSpaceUnshaped;
        default:
            return kSpaceNone;
    }
}

// With the list full, head 0 and 20 entries, the head moves to 1 and the count drops to 19, so the
// new segment lands in slot (1 + 19) % 20 = 0, where the oldest one was.
void PathVibrationControl::setPathParams(const PathVector& segment) {
    if (segmentsStored == kSegmentCapacity) {
        // Nothing reads further back than the head and the segment after
        // it; the oldest one makes room.
        segmentHead = (segmentHead + 1) % kSegmentCapacity;
        --segmentsStored;
    }
    PathVector& stored = segments[(segmentHead + segmentsStored) % kSegmentCapacity];
    stored = segment;
    // The space is judged here with first = false, so a corner between joint and Cartesian moves
    // is recorded as a transition even where execute, going by firstSegment, shapes it in a single
    // space. The caller's shapeMode, switchTime and corner flags are replaced.
    stored.shapeMode = spaceOf(segment.pathInput.pathType, segment.blendKind, false);
    stored.switchTime = 0.0;
    stored.jointToCart = isCornerFromJoint(segment.blendKind);
    stored.cartToJoint = isCornerIntoJoint(segment.blendKind);
    ++segmentsStored;
}

const PathVibrationControl::PathVector& PathVibrationControl::segment(int i) const {
    // The remainder is taken twice because it is negative for a negative sum in C++: with head 0,
    // i = -1 gives -1, then 19, a valid slot. The index is not checked against segmentsStored.
    const int slot = ((segmentHead + i) % kSegmentCapacity + kSegmentCapacity) % kSegmentCapacity;
    return segments[slot];
}

// Needs a second segment, so the list is not emptied by moving on. blendWeightRest is the value
// the last transition cycle left behind, so this belongs after execute.
void PathVibrationControl::judgeCurrentVector() {
    if (segmentsStored < 2) return;
    // Only a completed transition moves the list on; joint and Cartesian
    // heads stay until the next reset.
    if (shapingSpace == kSpaceTransition && blendWeightRest < kTransitionDone) {
        segmentHead = (segmentHead + 1) % kSegmentCapacity;
        --segmentsStored;
    }
}

double PathVibrationControl::getDelayTime() const { return 10.0 * sampleTime + delayTime; }

bool PathVibrationControl::rawUnchanged(const Vector10& joints, const Vector10& cartesian, const Vector10& aux) const {
    return nearlyEqual(joints, jointRaw, kSettleTolerance) && nearlyEqual(cartesian, cartRaw, kSettleTolerance) &&
           nearlyEqual(aux, auxRaw, kSettleTolerance);
}

PathVibrationControl::PathVibrationOutput PathVibrationControl::execute(const double& /*time*/,
                                                                         const Vector10& joints,
                                                                         const Vector10& cartesian,
                                                                         const Vector10& aux,
                                                                         PathVibrationInput input) {
    // Must be evaluated before the raw members are overwritten below; afterwards the set-point
    // would be compared with itself and would look steady in every cycle.
    const bool steady = rawUnchanged(joints, cartesian, aux);
    jointRaw = joints;
    cartRaw = cartesian;
    auxRaw = aux;
    pathTypeIn = input.pathType;
    blendKindIn = input.blendKind;
    segmentTime = input.totalTime;
    toolFrameIn = input.toolFrame;
    userFrameIn = input.userFrame;
    baseFrameIn = input.baseFrame;
    result.status = kStatusShaped;

    if (!enabled) {
        // The windows did not see this cycle; once shaping is back on they
        // have to run full again.
        steadyCycles = 0;
        result.status = kStatusShapingOff;
        return result;
    }
    if (!steady) {
        // The count stops at the saturation value instead of overflowing during a long standstill.
        // After a reset it starts there, so a raw set-point that stays at the start state needs no
        // waiting time in bFinished.
        steadyCycles = 0;
    } else if (steadyCycles < kSteadySaturated) {
        ++steadyCycles;
    }
    // Once cleared, the flag stays down until the next reset, even if the original path type
    // returns. It has to be updated before spaceOf reads it: with a reset on a joint move, the
    // first cycle of the following corner must already count as a transition.
    if (input.pathType != resetPathType) firstSegment = false;

    const double ts = sampleTime;
    // The auxiliary channels do not depend on the shaping space or on inverse kinematics, so their
    // differences are taken and their history is moved on before the space is chosen.
    for (int i = 0; i < kChannels; ++i) {
        auxShaped[i] = auxShapers[i].shaping(auxRaw[i], auxInit[i]);
        auxShapedVel[i] = (auxShaped[i] - auxShapedPrev[i]) / ts;
        auxShapedAcc[i] = (auxShapedVel[i] - auxShapedVelPrev[i]) / ts;
    }
    auxInit = auxRaw;
    auxShapedPrev = auxShaped;
    auxShapedVelPrev = auxShapedVel;

    // Joint and Cartesian channels are both run whatever the space is, so both sets of windows
    // hold current motion when the path changes from one space to the other. Running just the
    // needed set would leave stale values to come out after a switch.
    for (int i = 0; i < kChannels; ++i) {
        cartShaped[i] = cartShapers[i].shaping(cartRaw[i], cartInit[i]);
        jointShaped[i] = jointShapers[i].shaping(jointRaw[i], jointInit[i]);
    }
    // Replaces the three angles that the scalar shapers produced above. Averaging angles one by
    // one fails at the half-turn: equal parts of 179 and -179 would give 0 instead of 180.
    const Vector3 shapedOri = PostureShaper(Vector3{cartRaw[3], cartRaw[4], cartRaw[5]},
                                            Vector3{cartInit[3], cartInit[4], cartInit[5]});
    for (int k = 0; k < kRotationAxes; ++k) cartShaped[kFirstRotationAxis + k] = shapedOri[k];

    // Taken here because a Cartesian or transition step later overwrites jointShaped with its
    // inverse kinematics solution; the joint and transition steps need the pose of the joints as
    // they left the shapers.
    solver->fk(first6(jointShaped), jointFkPose);

    shapingSpace = spaceOf(input.pathType, input.blendKind, firstSegment);
    int32_t failure = kStatusShaped;
    switch (shapingSpace) {
        case kSpaceJoint:
            // Outside a transition the counter goes back to zero, so the next corner starts its
            // cross-fade from the beginning. The transition case leaves it alone, as
            // shapeTransition counts its cycles there.
            transitionCount = 0;
            Shape_PathShape_JointSpace();
            break;
        case kSpaceCartesian:
            transitionCount = 0;
            if (Shape_PathShape_CartesianSpace() != kStepDone) failure = kStatusCartesianIkFailed;
            break;
        case kSpaceTransition:
            if (isCornerIntoJoint(input.blendKind)) {
                if (Shape_CartJointBezierShape() != kStepDone) failure = kStatusCartToJointIkFailed;
            } else if (Shape_JointCartBezierShape() != kStepDone) {
                failure = kStatusJointToCartIkFailed;
            }
            break;
        default:
            break;
    }

    // Entries 6 to 9 went through the shapers as well but carry no pose; clearing them keeps the
    // published poses and the rate checks of shapedSettled free of them.
    zeroTail(cartShaped);
    zeroTail(cartShapedVel);
    zeroTail(cartShapedAcc);
    zeroTail(toolPose);
    zeroTail(toolPoseVel);
    zeroTail(toolPoseAcc);

    // Leaves before anything but the status is copied, so the caller gets the last good set-point
    // together with the failure code.
    if (failure != kStatusShaped) {
        result.status = failure;
        return result;
    }

    result.jointPos = jointShaped;
    result.jointVel = jointShapedVel;
    result.jointAcc = jointShapedAcc;
    result.cartPos = cartShaped;
    result.cartVel = cartShapedVel;
    result.cartAcc = cartShapedAcc;
    result.toolPos = toolPose;
    result.toolVel = toolPoseVel;
    result.toolAcc = toolPoseAcc;
    result.extra = Vector10();
    result.auxPos = auxShaped;
    result.auxVel = auxShapedVel;
    result.auxAcc = auxShapedAcc;
    result.pathType = 0;
    result.toolFrame = toolFrameIn;
    result.userFrame = userFrameIn;
    result.baseFrame = baseFrameIn;
    result.status = kStatusShaped;
    result.spareFlag = false;

    // History must move on after the step has taken its differences. It stores the joints after
    // inverse kinematics, so velocities are those of the published joints and not of the shapers'
    // raw output.
    jointShapedPrev = jointShaped;
    jointShapedVelPrev = jointShapedVel;
    // Like the Cartesian and auxiliary channels, a window that is emptied
    // by new parameters restarts from this cycle's set-point, not from the
    // start of the move.
    jointInit = jointRaw;
    cartInit = cartRaw;
    cartShapedPrev = cartShaped;
    cartShapedVelPrev = cartShapedVel;
    return result;
}

// Backward differences over one cycle; velocity has to come first because acceleration uses it.
// With a 0.004 s cycle, a step from 10 to 10.02 deg gives 5 deg/s, and a previous 4 deg/s then
// gives 250 deg/s².
void PathVibrationControl::differenceJoints() {
    for (int i = 0; i < kChannels; ++i) {
        jointShapedVel[i] = (jointShaped[i] - jointShapedPrev[i]) / sampleTime;
        jointShapedAcc[i] = (jointShapedVel[i] - jointShapedVelPrev[i]) / sampleTime;
    }
}

// The flange rates come from the joint rates through the solver, not from differences of
// cartShaped, so an angle that jumps from 180 to -180 makes no spike. differenceJoints must have
// run, and fkvelo_Euler must fill vel before fkacc_Euler receives it.
void PathVibrationControl::flangeRatesOfJoints() {
    const Vector6 q = first6(jointShaped);
    const Vector6 qd = first6(jointShapedVel);
    const Vector6 qdd = first6(jointShapedAcc);
    Vector6 vel, acc;
    solver->fkvelo_Euler(q, qd, vel);
    solver->fkacc_Euler(q, qd, qdd, vel, acc);
    setFirst6(cartShapedVel, vel);
    setFirst6(cartShapedAcc, acc);
    zeroTail(cartShapedVel);
    zeroTail(cartShapedAcc);
}

void PathVibrationControl::toolPoseOfFlange() {
    const Vector6 tool0 = solver->getToolCoordinate();
    const Vector6 user0 = solver->getUserCoordinate();
    const Vector6 base0 = solver->getBaseCoordinate();
    solver->setToolAndUserFrame(toolFrameIn, userFrameIn, baseFrameIn);
    // The conversion works in place, so it gets copies; cartShaped and its rates have to stay
    // flange values in the base frame for publishing.
    Vector6 pose = first6(cartShaped);
    Vector6 vel = first6(cartShapedVel);
    Vector6 acc = first6(cartShapedAcc);
    solver->flangeBaseToUserToolFrame_Euler(pose, vel, acc);
    solver->setToolAndUserFrame(tool0, user0, base0);
    setFirst6(toolPose, pose);
    setFirst6(toolPoseVel, vel);
    setFirst6(toolPoseAcc, acc);
}

// The shaped joints serve as the reference for the solution. The result goes to a local first, so
// a failure leaves jointShaped as it was; on success just the six arm entries are replaced.
bool PathVibrationControl::solveShapedJoints() {
    Vector6 q;
    const bool refine = false;
    if (solver->ik(first6(jointShaped), first6(cartShaped), true, q, refine) != 0) return false;
    setFirst6(jointShaped, q);
    return true;
}

int PathVibrationControl::Shape_PathShape_JointSpace() {
    differenceJoints();
    // In joint space the pose follows the joints, so the separately shaped Cartesian values are
    // discarded here.
    setFirst6(cartShaped, jointFkPose);
    flangeRatesOfJoints();
    toolPoseOfFlange();
    return kStepDone;
}

int PathVibrationControl::Shape_PathShape_CartesianSpace() {
    if (!solveShapedJoints()) return kStepIkFailed;
    // The entries beyond the arm's six come straight from their shapers.
    differenceJoints();
    flangeRatesOfJoints();
    toolPoseOfFlange();
    return kStepDone;
}

// Both corner directions share this step and differ in which side the growing weight belongs to.
// The pose is mixed first and the joints are solved from the mixture, so joints and pose agree
// during the fade.
int PathVibrationControl::shapeTransition(bool cartToJoint) {
    double fkAngles[kRotationAxes] = {jointFkPose[3], jointFkPose[4], jointFkPose[5]};
    const double shapedAngles[kRotationAxes] = {cartShaped[3], cartShaped[4], cartShaped[5]};
    // The angles are mixed linearly below, so they must first lie on the same turn. With shaped
    // 179 and forward kinematics -179, the latter becomes 181 and the middle of the fade is 180;
    // unaligned it would be 0.
    PostureDeal(shapedAngles, fkAngles);
    for (int k = 0; k < kRotationAxes; ++k) jointFkPose[kFirstRotationAxis + k] = fkAngles[k];

    // The fade lasts as long as the shaper delay, or the segment if that is shorter, and is set
    // again in each transition cycle from the current segment time. The counter is raised before
    // use, so the first cycle already has a weight above 0: for T = 0.02 s and a 0.004 s cycle, r
    // = 0.2 gives about 0.058.
    BlendTransition_poly_init(std::fmin(segmentTime, delayTime));
    ++transitionCount;
    double w = 0.0;
    BlendTransition_poly_interp(transitionCount * sampleTime, w);
    blendWeight = w;
    blendWeightRest = 1.0 - w;

    const double toJoints = cartToJoint ? w : 1.0 - w;
    for (int i = 0; i < kCartesianAxes; ++i) {
        cartShaped[i] = toJoints * jointFkPose[i] + (1.0 - toJoints) * cartShaped[i];
    }
    if (!solveShapedJoints()) return kStepIkFailed;
    differenceJoints();
    flangeRatesOfJoints();
    toolPoseOfFlange();
    return kStepDone;
}

int PathVibrationControl::Shape_CartJointBezierShape() { return shapeTransition(true); }

int PathVibrationControl::Shape_JointCartBezierShape() { return shapeTransition(false); }

double PathVibrationControl::BlendTransition_poly_init(double duration) {
    transitionTime = duration;
    return duration;
}

// The negated test also sends a duration that is not a number to the completed branch, and it
// keeps the division below from meeting a zero duration.
void PathVibrationControl::BlendTransition_poly_interp(double t, double& weight) const {
    // A transition without duration (no delay, or a segment of no time)
    // is complete at once.
    if (!(transitionTime > 0.0) || t >= transitionTime) {
        weight = 1.0;
        return;
    }
    if (t <= 0.0) {
        weight = 0.0;
        return;
    }
    const double r = t / transitionTime;
    // Slope and curvature are zero at both ends, so the fade adds no jump in velocity or
    // acceleration where it starts and stops. r = 0.25 gives about 0.104, r = 0.5 gives 0.5.
    weight = r * r * r * (10.0 - 15.0 * r + 6.0 * r * r);
}

// Shapes the nine matrix elements separately and then returns to the nearest rotation, since a
// weighted sum of rotations is in general not one. Equal parts of 0 and 90 degrees about one axis
// give a matrix shrunk by about 0.707; the projection drops that factor and leaves 45 degrees.
PathVibrationControl::Vector3 PathVibrationControl::PostureShaper(const Vector3& rpy, const Vector3& rpyInit) {
    using v::mbl::deg2rad;
    using v::mbl::Rotation;
    const Rotation r = Rotation::fromRPY(rpy[0] * deg2rad, rpy[1] * deg2rad, rpy[2] * deg2rad, v::mbl::XYZ_FIXED);
    const Rotation r0 =
        Rotation::fromRPY(rpyInit[0] * deg2rad, rpyInit[1] * deg2rad, rpyInit[2] * deg2rad, v::mbl::XYZ_FIXED);
    Matrix3 m;
    for (int k = 0; k < kRotationElements; ++k) {
        m(k) = rotationShapers[k].shaping(r.matrix.data()[k], r0.matrix.data()[k]);
    }
    Matrix3 u, vm;
    Vector3 s;
    svd3_3(m, u, vm, s);
    Matrix3 projected = u * vm.transpose();
    // A weighted sum of rotations far apart can have a negative
    // determinant; U V^T is then a reflection. The nearest rotation turns
    // the direction of the smallest singular value instead.
    if (determinant(projected) < 0.0) {
        for (int row = 0; row < 3; ++row) u(row, 2) = -u(row, 2);
        projected = u * vm.transpose();
    }
    Vector3 out;
    Rotation(projected).toRPY(out[0], out[1], out[2], v::mbl::XYZ_FIXED);
    for (int k = 0; k < kRotationAxes; ++k) out[k] *= v::mbl::rad2deg;
    return out;
}

void PathVibrationControl::PostureDeal(const double reference[kRotationAxes], double target[kRotationAxes]) {
    const v::mbl::Vector3 moved = v::tpl::OrientationBaseNew::rpy2MinorArc(
        v::mbl::Vector3{reference[0], reference[1], reference[2]}, v::mbl::Vector3{target[0], target[1], target[2]});
    for (int i = 0; i < kRotationAxes; ++i) target[i] = moved[i];
}

// For a = 179 and b = -179, b is moved to 181 and the result is 2, the short way, not -358.
void PathVibrationControl::Deal_PostureCross(const double a[kRotationAxes], const double b[kRotationAxes],
                                             double out[kRotationAxes]) {
    // b brought within a half-turn of a by the nearest whole turns, minus a.
    // Truncating (a - b) / 180 alone would leave a full turn in place (180
    // against -180 would read 360, a whole turn in one cycle).
    double moved[kRotationAxes] = {b[0], b[1], b[2]};
    PostureDeal(a, moved);
    for (int i = 0; i < kRotationAxes; ++i) out[i] = moved[i] - a[i];
}

// Expects execute to have run in the current state. Position is compared with the raw set-point in
// the space being shaped; a transition output is a mixture of two motions and matches neither, so
// there just the auxiliary values and the rates are checked.
bool PathVibrationControl::shapedSettled() const {
    for (int i = 0; i < kChannels; ++i) {
        if (!(std::fabs(auxShaped[i] - auxRaw[i]) <= kSettleTolerance)) return false;
    }
    if (anyAbove(result.auxVel, kSettleTolerance) || anyAbove(result.auxAcc, kSettleTolerance)) return false;

    if (shapingSpace == kSpaceJoint) {
        if (!nearlyEqual(jointShaped, jointRaw, kSettleTolerance)) return false;
    } else if (shapingSpace == kSpaceCartesian) {
        // Entries beyond the pose are not part of the shaped output.
        for (int i = 0; i < kCartesianAxes; ++i) {
            const double d = cartShaped[i] - cartRaw[i];
            if (std::fabs(d) <= kSettleTolerance) continue;
            // The shaped angles come back within half a turn; a raw angle
            // whole turns away is the same orientation.
            if (i >= kFirstRotationAxis &&
                std::fabs(d - kFullTurnDeg * std::round(d / kFullTurnDeg)) <= kTurnTolerance) {
                continue;
            }
            return false;
        }
    }
    return !anyAbove(jointShapedVel, kSettleTolerance) && !anyAbove(jointShapedAcc, kSettleTolerance) &&
           !anyAbove(cartShapedVel, kSettleTolerance) && !anyAbove(cartShapedAcc, kSettleTolerance);
}

bool PathVibrationControl::bFinished() const {
    // A false finish state set from outside vetoes the end of the motion, whatever the shapers
    // say; reset sets it back to true.
    if (!finishState) return false;
    // After a failed cycle or with shaping off, the shaped values do not follow the raw ones, so
    // waiting for them to settle could last forever.
    if (result.status != kStatusShaped) return finishState;
    if (!shapedSettled()) return false;
    // Output equal to input can be a passing coincidence while the windows
    // still hold earlier motion that is yet to come out.
    if (steadyCycles < windowCycles) return false;
    return finishState;
}

}  // namespace rtl
}  // namespace v
