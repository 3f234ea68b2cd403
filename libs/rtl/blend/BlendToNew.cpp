/*
 * Runs the current move up to the point where a corner blend takes over, by wrapping that move's
 * segment: inputs are stored here and passed on, and each cycle runs the wrapped segment and
 * copies its state back. A cut length turns the wrapped segment's length into a blend start
 * length, against which completion and look-ahead are judged. The corner check plans the blend
 * axes from the state predicted at the blend start, and the look-ahead crosses the corner into a
 * Bezier segment or a joint blend. The wrapped segment has to be wired before the setters run,
 * since they pass values on directly.
 */
#include "rtl/blend/BlendToNew.h"

#include <algorithm>
#include <cmath>

#include "kdl/Solver6.h"
#include "logrt/NotAvailableYet.h"
#include "kdl/SolverI.h"
#include "mbl/Rotation.h"
#include "rtl/blend/JJBlend.h"
#include "tpl/law/AbstractPlanner.h"
#include "tpl/segment/BSplineToNew.h"
#include "tpl/segment/JointTo6New_2.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace v {
namespace tpl {

namespace {

// The blend corner of a joint-space pair of moves (planner classification).
constexpr int32_t kJointSpaceCorner = 12;
// Shares of the way to the blend start at which the corner is checked again.
constexpr double kFirstMark = 0.7;
constexpr double kSecondMark = 0.85;
// The segment base is built for the six arm axes.
constexpr unsigned kArmAxes = v::common::kArmJoints;

// Corner kinds (planner classification) whose path axis is checked along
// the blend curve.
constexpr int32_t kPathCheckedCornerFirst = 12;
constexpr int32_t kPathCheckedCornerLast = 14;
// Corner kinds whose Bezier segment continues the current move's law.
constexpr int32_t kLawContinuingCornerFirst = 1;
constexpr int32_t kLawContinuingCornerLast = 4;
// B-spline moves and the fitted spline kind predict across their own ends.
constexpr int32_t kFittedSplinePath = 29;
// Axes of the blend-time check: the path along the curve, then rx, ry, rz.
constexpr unsigned kCheckedAxes = 4;
// First external axis among the 20 motion axes, and how many the Bezier
// segment takes over.
constexpr unsigned kFirstEAxisMotion = v::common::kFirstExternalAxis;
constexpr unsigned kBezierEAxes = 9;
// End-speed differences and speeds below these count as none.
constexpr double kSpeedEqual = 1e-6;
// Below this requested end speed checkJointCorner leaves its speed ratio as it is, because
// dividing by a speed near zero would give a meaningless ratio.
constexpr double kSpeedRatioFloor = 0.001;
// Start and end speeds of the blend path summing to less than this leave
// no finite crossing time.
constexpr double kStandstillSum = 1e-9;
// Guard of the whole-cycle rounding of the blend duration.
constexpr double kCycleRounding = 1e-6;
constexpr double kMinimumCycle = 1e-10;
using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kRotationAxes;
using v::common::kTranslationAxes;
using v::mbl::mm2m;
using v::mbl::m2mm;
using v::mbl::deg2rad;
using v::mbl::rad2deg;

// A Bezier corner segment wired without the operations that build its
// control data.
v::logrt::NotAvailableYet g_bezierOpsMissing("Bezier corner operations");

// For corner kinds outside this range checkLineOrArcCorner plans only the three orientation axes
// and leaves the path axis out.
bool pathCheckedCorner(int32_t blendType) {
    return blendType >= kPathCheckedCornerFirst && blendType <= kPathCheckedCornerLast;
}

// Pose (mm, deg) to m and rad.
v::mbl::Vector6 toSi(const v::mbl::Vector6& pose) {
    // Speeds and accelerations go through here too, because seconds are the time unit on both
    // sides: 250 mm/s becomes 0.25 m/s and 90 deg/s about 1.571 rad/s.
    v::mbl::Vector6 si;
    for (int i = 0; i < kTranslationAxes; ++i) si[i] = pose[i] * mm2m;
    for (int i = kFirstRotationAxis; i < kCartesianAxes; ++i) si[i] = pose[i] * deg2rad;
    return si;
}

v::mbl::Vector3 linearPart(const v::mbl::Vector6& x) { return v::mbl::Vector3{x[0], x[1], x[2]}; }

}  // namespace

BlendToNew::BlendToNew(v::kdl::RobotSolver* robotSolver)
    : TrajectoryBaseNew(kArmAxes), solver(robotSolver), eAxisTransSolver(new v::rtl::EAxiaTransSolver(robotSolver)) {
    leadAxisDefined = true;
    leadAxis = 0;
    needInit = false;
    replanRequested = false;
    lawCycleTime = kDefaultCycle;
    // The base has just been built for the six arm axes; its counts are replaced here by this
    // class's own. axisCount changes once more when setTrajectoryBaseNew takes over the wrapped
    // segment's count.
    axisCount = kOwnAxes;
    motionAxisCount = kOwnMotionAxes;
    motionInput.axis_count = static_cast<int32_t>(kOwnMotionAxes);
}

BlendToNew::~BlendToNew() = default;

// ---- wiring ----

void BlendToNew::setTrajectoryBaseNew(TrajectoryBaseNew* traj) {
    // The segment is read at once, so it must not be null. Inputs stored before this call are not
    // passed on by it; the setters have to run afterwards for the wrapped segment to receive them.
    wrappedTraj = traj;
    axisCount = traj->getTrajDof();
    interpStateStatus = traj->getInterpStateStatus();
}

// Any segment that is not of the Bezier kind, and null as well, leaves nextTraj null. The corner
// operations have to be wired before this call, otherwise their absence is reported here.
void BlendToNew::setNextTraj(TrajectoryBaseNew* next) {
    // Only the Bezier kind runs path type 3.
    nextTraj = next != nullptr && next->getCurrTrajType() == PATH_BEZIER ? next : nullptr;
    // Without them the look-ahead prepares no Cartesian corner.
    if (nextTraj != nullptr && bezierOps == nullptr) g_bezierOpsMissing.report();
}

void BlendToNew::setNextTrajPath(PathBaseNew* path) { nextTrajPath = path; }

// The path and motion inputs are working copies: takeBezierStart later overwrites their start
// point, start speeds and start accelerations with the state predicted at the corner. The frames
// are kept in the order tool, user, base, which jointStateToUserTool relies on.
void BlendToNew::setNextTrajInfo(const PathInputParams& path, const MotionInputParams& motion,
                                 const v::mbl::Vector6& tool, const v::mbl::Vector6& user,
                                 const v::mbl::Vector6& base) {
    nextPathInput = path;
    nextMotionInput = motion;
    nextCoordInfo[0] = tool;
    nextCoordInfo[1] = user;
    nextCoordInfo[2] = base;
}

// A next segment of any other type makes the cast yield null, so nextJointTraj is set only for a
// segment that the joint blend can run.
void BlendToNew::setJJBlend(v::rtl::JJBlend* blend, TrajectoryBaseNew* next) {
    jjBlend = blend;
    nextJointTraj = dynamic_cast<JointTo6New_2*>(next);
}

// The transform solver is reset before it gets its cycle and schemes, so that the reset cannot
// wipe them. It takes the law cycle valid at this moment, hence setCycleTime belongs before this
// call. The base frame replaces the one from setNextTrajInfo; whichever of the two runs last
// decides.
void BlendToNew::setEaxisParam(const EAxisSchemeParams* schemes, const v::mbl::Vector6& base, bool on) {
    eaxisInterp = on;
    eAxisTransSolver->reset();
    eAxisTransSolver->setCycleTime(lawCycleTime);
    if (on) eAxisTransSolver->setEaxisSchemeParam(schemes);
    nextCoordInfo[2] = base;
}

void BlendToNew::setBlendTailInfo(const BlendOutputNew& info) { tailInfo = info; }

// The next Bezier segment is dropped whichever value is passed, so setNextTraj has to come after
// this call. The lengths themselves change only with the next updateTrajectoryLength.
void BlendToNew::setBlendCancel(bool cancel) {
    blendCancel = cancel;
    nextTraj = nullptr;
}

// The own cycles are raised to the minimum because they are used as divisors, for example when
// checkJointCorner rounds to whole cycles. The wrapped segment gets the unraised values together
// with the minimum.
void BlendToNew::setCycleTime(const double& lawCycle, const double& outputCycle, double minimum) {
    lawCycleTime = std::max(minimum, lawCycle);
    outputCycleTime = std::max(minimum, outputCycle);
    if (wrappedTraj != nullptr) wrappedTraj->setCycleTime(lawCycle, outputCycle, minimum);
}

// ---- progress ----

bool BlendToNew::lineOrArcMove() const {
    // On these moves axis 0 carries the path length, so progress is read from element 0 and not
    // from a lead joint. The stored path input decides, not the wrapped segment.
    const int32_t t = pathInput.pathType;
    return t == PATH_LINE || t == PATH_ARC || t == PATH_LINE_TCP || t == PATH_FULL_CIRCLE;
}

bool BlendToNew::jointMove() const {
    const int32_t t = pathInput.pathType;
    return t == PATH_JOINT || t == PATH_JOINT2;
}

// Derives the blend start from the length the wrapped segment holds and writes the changed length
// over it. The result is thus the input of a further call: a line of 100 mm with a cut of 20 and a
// blend curve of 30 becomes 110, and a second call would start from 110. The wrapped segment
// therefore has to hold its full length when this runs.
int BlendToNew::updateTrajectoryLength() {
    if (blendCancel) blendCurveLength = 0.0;
    if (wrappedTraj == nullptr) return errorCode;
    const auto copyLengths = [this]() {
        std::copy(std::begin(wrappedTraj->axisPassedLength), std::end(wrappedTraj->axisPassedLength),
                  std::begin(axisPassedLength));
        std::copy(std::begin(wrappedTraj->axisLength), std::end(wrappedTraj->axisLength), std::begin(axisLength));
    };
    const auto writeBack = [this]() {
        std::copy(std::begin(axisLength), std::end(axisLength), std::begin(wrappedTraj->axisLength));
    };

    if (lineOrArcMove()) {
        copyLengths();
        if (blendCancel) {
            // Cancelling puts the cut back: 20 plus a blend start of 80 gives the full 100 mm
            // again. This relies on the blendStartLength of an earlier call without cancel and on
            // an unchanged cut. The state returns to interpolating so that the move runs on to its
            // own end.
            axisLength[0] = tailCut + blendStartLength;
            interpStateStatus = SEG_INTERPOLATING;
        } else {
            // The move is led to the blend start and the curve is added behind it: 100 - 20 gives
            // a blend start of 80, and 80 + 30 gives a length of 110.
            blendStartLength = axisLength[0] - tailCut;
            axisLength[0] = blendStartLength + blendCurveLength;
        }
        writeBack();
    } else if (jointMove()) {
        // The index is capped because it goes straight into the fixed-size axis arrays.
        leadAxis = std::min<unsigned>(wrappedTraj->getCurLeadAxis(), kMaxAxes - 1);
        copyLengths();
        const double a = axisLength[leadAxis];
        if (blendInput.blendType == kJointSpaceCorner) {
            // The joint-space blend runs the whole joint move; only the
            // blend start is needed.
            blendStartLength = blendCancel ? std::fabs(a) : std::fabs(a) - tailCut;
        } else {
            // Joint lengths carry the direction of travel, while the cut and the blend start are
            // plain distances. A length of -60 with a cut of 15 gives a blend start of 45 and a
            // new length of -45; cancelling gives -15 - 45 = -60 again. Unlike on a path move, no
            // curve length is added.
            const double s = a < 0.0 ? -1.0 : 1.0;
            if (blendCancel) {
                axisLength[leadAxis] = s * tailCut + s * blendStartLength;
                interpStateStatus = SEG_INTERPOLATING;
            } else {
                blendStartLength = std::fabs(a) - tailCut;
                axisLength[leadAxis] = s * blendStartLength;
            }
            writeBack();
        }
    } else if (pathInput.pathType == PATH_BSPLINE) {
        // A spline cuts whole way-point spans off its own end; the count
        // is stored with a small excess so that its floor yields it.
        auto* spline = dynamic_cast<BSplineToNew*>(wrappedTraj);
        if (spline != nullptr) {
            if (blendCancel) {
                spline->cancelBSplineBlend();
            } else {
                // A cut of 2.01 yields 2 spans. The clamp at 0 matters because converting a
                // negative floating-point value to an unsigned type is undefined.
                const double spans = std::floor(std::max(tailCut, 0.0));
                spline->setHeadBlendInfo(static_cast<unsigned>(spans));
            }
        }
    }
    return errorCode;
}

// Answers true exactly once per move, on the first call that finds more than 70 % of the way to
// the blend start covered: with a blend start of 80 that is beyond 56. The absolute value serves
// joints that move in the negative direction. Only reset arms the mark again.
bool BlendToNew::checkPassQuarterLength() {
    if (passed70) return false;
    passed70 = std::fabs(axisPassedLength[leadAxis]) > kFirstMark * blendStartLength;
    return passed70;
}

// The second one-time mark, at 85 % of the way: beyond 68 for a blend start of 80. It has its own
// flag, so it fires independently of the first mark.
bool BlendToNew::checkPassHalfLength() {
    if (passed85) return false;
    passed85 = std::fabs(axisPassedLength[leadAxis]) > kSecondMark * blendStartLength;
    return passed85;
}

// The blend takes over before the wrapped segment's own end, so its way-point index is moved on
// here: to 1 on lines, joint moves and Bezier curves, to 2 on arcs and circles. Splines keep the
// index they count themselves.
void BlendToNew::markBlendStartReached() {
    switch (wrappedTraj->getCurrTrajType()) {
        case PATH_LINE:
        case PATH_BEZIER:
        case PATH_JOINT:
        case PATH_LINE_TCP:
        case PATH_JOINT_POS:
        case PATH_JOINT2:
        case PATH_JOINT_POS2:
            wrappedTraj->pointIndex = 1;
            break;
        case PATH_ARC:
        case PATH_FULL_CIRCLE:
            wrappedTraj->pointIndex = 2;
            break;
        default:
            break;
    }
}

// Completed means that either the wrapped segment has ended or the blend start is reached. Spline
// and joint moves are compared with the blend start only at a joint-space corner; at other corners
// their shortened length lets the wrapped segment end by itself. This is more than a query: it
// refreshes lawInterpOutput and may move the way-point index.
bool BlendToNew::isInterpCompleted() {
    if (wrappedTraj == nullptr) return false;
    // A segment about to plan again (on a resume) still shows the end of its
    // stop ramp as completed; only its new law can end the move.
    if (wrappedTraj->getInterpStateStatus() != SEG_PLANNING && wrappedTraj->isInterpCompleted()) return true;
    // After a cancel there is no blend start to stop at; only the wrapped segment's own end
    // counts.
    if (blendCancel) return false;
    const int32_t type = pathInput.pathType;
    const bool leadAxisMove = type == PATH_BSPLINE || type == PATH_JOINT || type == PATH_JOINT2;
    if (!leadAxisMove) {
        lawInterpOutput = wrappedTraj->lawInterpOutput;
        // With a law cycle of 4 ms, 250 mm/s covers 1 mm per cycle. For a blend start of 80 the
        // move therefore ends at 79.2, where 0.8 mm remain, and not at 78.5. Waiting for the next
        // cycle would overshoot the point at which the blend curve begins.
        const double x = axisPassedLength[0];
        const double v = lawInterpOutput.output[0].velocity;
        // Within one cycle ahead, or already passed.
        if (lawCycleTime * v > std::fabs(x - blendStartLength) || x > blendStartLength) {
            markBlendStartReached();
            return true;
        }
        return false;
    }
    if (blendInput.blendType != kJointSpaceCorner) return false;
    lawInterpOutput = wrappedTraj->lawInterpOutput;
    const unsigned L = std::min<unsigned>(leadAxis, kMaxAxes - 1);
    const double x = std::fabs(axisPassedLength[L]);
    const double v = lawInterpOutput.output[L].velocity;
    if (lawCycleTime * v > std::fabs(x - blendStartLength) || x > blendStartLength) {
        wrappedTraj->pointIndex = 1;
        return true;
    }
    return false;
}

// The look-ahead's counterpart of isInterpCompleted, applied to a predicted output instead of the
// running state. It only ever sets the completed flag of axis 0, the one lookAheadRunInterp reads
// to find the corner, and never clears it. Splines are left to their own prediction.
void BlendToNew::checkInterpOutIsDone(InterpOutputParams& io, LookAheadResults* /*results*/, const int& /*start*/,
                                      const int& /*count*/) {
    if (wrappedTraj == nullptr) return;
    const int32_t type = pathInput.pathType;
    if (type == PATH_BSPLINE) return;
    bool reached = false;
    if (jointMove()) {
        const unsigned L = std::min<unsigned>(wrappedTraj->getCurLeadAxis(), kMaxAxes - 1);
        const double p = std::fabs(io.output[L].position);
        // The cancelled length is that of axis 0, for joint moves too.
        reached = p > (blendCancel ? axisLength[0] : blendStartLength);
    } else {
        const double p = io.output[0].position;
        // A path move counts as arrived when the next cycle would carry it past the blend start;
        // after a cancel it has to pass the full length.
        reached = blendCancel ? p > axisLength[0] : lawCycleTime * io.output[0].velocity > blendStartLength - p;
    }
    if (reached) io.output[0].completed = true;
}

void BlendToNew::updateTrajectoryState() {
    if (wrappedTraj == nullptr) return;
    wrappedTraj->updateTrajectoryState();
    interpStateStatus = wrappedTraj->getInterpStateStatus();
    // This override has to come after the state was copied, since the wrapped segment may still
    // report interpolating when the blend start is reached. Under a pause command the arrival
    // counts as paused, so the move is not reported as finished while it is being held.
    if (isInterpCompleted())
        interpStateStatus = cmd == CMD_PAUSE || cmd == CMD_PROTECTIVE_PAUSE ? SEG_PAUSED : SEG_FINISHED;
}

// Brings this object's own members in line with the wrapped segment after a cycle. The marks,
// isInterpCompleted and the callers read these copies, so skipping the call would leave them one
// cycle behind.
void BlendToNew::mirrorCycle() {
    currentState = wrappedTraj->currentState;
    trajInterpOutput = wrappedTraj->trajInterpOutput;
    lawInterpOutput = wrappedTraj->lawInterpOutput;
    std::copy(std::begin(wrappedTraj->axisPassedLength), std::end(wrappedTraj->axisPassedLength),
              std::begin(axisPassedLength));
    optState = wrappedTraj->optState;
    errorCode = wrappedTraj->errorCode;
}

// Fetches the lead axis' plan and law input and picks the interpolator matching its plan type. The
// interpolators belong to this object, so a law can be evaluated at other times without disturbing
// the wrapped segment's interpolation. For other plan types the result is null, yet both outputs
// have been requested, and measureBlendStartTime reads the input before it looks at the pointer.
AbstractInterp* BlendToNew::leadAxisLaw(SingleMotionOutput& profile, SingleInterpInput& in) {
    const unsigned axis = wrappedTraj->getCurLeadAxis();
    wrappedTraj->getMotionOutOnIndex(axis, &profile);
    wrappedTraj->getInterpInIndex(axis, &in);
    switch (wrappedTraj->getCurLeadAxisMotionPlanType()) {
        case DOUBLE_S:
            return &doubleSInterp;
        case OTGB:
            return &otgbInterp;
        case OTGA:
            return &otgaInterp;
        case OTGA_INTERRUPT:
            return &otgaInterruptInterp;
        default:
            return nullptr;
    }
}

// Determines when, on the law just planned, the lead axis reaches the blend start.
// getCurLeadAxisRemainTime subtracts the passed time from this value, so both have to count from
// the start of the same law.
void BlendToNew::measureBlendStartTime(double passedBefore) {
    const double remain = wrappedTraj->getCurLeadAxisRemainTime();
    SingleMotionOutput profile;
    SingleInterpInput in;
    AbstractInterp* interp = leadAxisLaw(profile, in);
    // With an old start time of 2.0 s and 1.2 s passed before the new plan, 0.8 s remain. There is
    // nothing to invert here, because the new law never gets beyond the blend start.
    if (in.p1 <= blendStartLength) {
        // The new law ends before the blend start (a stop): keep counting
        // from the start of the new law.
        blendStartTime -= passedBefore;
        return;
    }
    // Without a matching interpolator the law cannot be inverted, and the remaining time of the
    // whole law stands in.
    if (!interp) {
        blendStartTime = remain;
        return;
    }
    interp->setSingleInterpParam(in, profile, outputCycleTime, leadAxis);
    double t = 0.0;
    // Inverts the law: the result is the time at which its position equals the blend start. A
    // failed inversion counts as time 0.
    if (interp->calcInvInterp(blendStartLength, &t) != 0) t = 0.0;
    blendStartTime = t;
}

// Runs one cycle of the wrapped segment and mirrors it. In cycles that bring a new lead-axis law,
// the time to the blend start is measured again, because the old value refers to a law that no
// longer runs.
void BlendToNew::excute() {
    if (wrappedTraj == nullptr) return;
    // Measured on the cycles in which the wrapped segment re-plans its
    // lead-axis law from the current state: the first cycle of a pause, a
    // stop or a resume, and every replan cycle.
    bool measure = false;
    // The two flags detect the first cycle of a command. The sequence pause, pause, resume, resume
    // measures in the first and third cycle only; the resume also clears commandSeen, so a later
    // pause measures again. A replan command measures in every cycle.
    if (cmd == CMD_RESUME && !resumeSeen) {
        resumeSeen = true;
        commandSeen = false;
        measure = true;
    } else {
        resumeSeen = cmd == CMD_RESUME;
        if (cmd == CMD_PAUSE || cmd == CMD_PROTECTIVE_PAUSE || cmd == CMD_STOP) {
            measure = !commandSeen;
            commandSeen = true;
        } else {
            commandSeen = false;
            measure = cmd == CMD_REPLAN;
        }
    }
    // A resume is planned by the wrapped segment one cycle after the
    // command; that cycle measures too.
    if (wrappedTraj->getInterpStateStatus() == SEG_PLANNING) measure = true;
    // Only line and arc moves use blendStartTime; the other kinds report the wrapped segment's own
    // remaining time.
    measure = measure && lineOrArcMove();
    // The passed time has to be read before the cycle runs, as a new plan starts its time afresh.
    // The measurement itself has to wait until after the cycle, when the new law exists.
    const double passedBefore = measure ? wrappedTraj->getCurInterpComposePassedTime() : 0.0;
    wrappedTraj->excute();
    mirrorCycle();
    if (measure) measureBlendStartTime(passedBefore);
}

// On lines and arcs this is the time to the blend start, not to the end of the move: a start time
// of 2.0 s with 1.5 s passed gives 0.5 s. It is not clamped and turns negative once the start time
// is exceeded.
double BlendToNew::getCurLeadAxisRemainTime() {
    if (wrappedTraj == nullptr) return 0.0;
    const double remain = wrappedTraj->getCurLeadAxisRemainTime();
    if (!lineOrArcMove()) return remain;
    return blendStartTime - wrappedTraj->getCurInterpComposePassedTime();
}

// Expresses the Bezier segment's speed limit at full speed scale: 100 at a scale of 0.5 gives 200.
// Very small scales are not divided by. Until the look-ahead has prepared the next segment the
// answer is 0.
double BlendToNew::getNextTrajMaxMotionVel() {
    if (nextTraj == nullptr || !nextSegmentPrepared) return 0.0;
    MotionInputParams bezierMotion;
    nextTraj->getMotionIn(&bezierMotion);
    const double vmax = bezierMotion.input[0].vmax;
    const double scale = veloScaleInput.targetScale;
    return scale > kMinTargetScale ? vmax / scale : vmax;
}

// ---- corner feasibility ----

void BlendToNew::calVeloTransInv(const v::mbl::Vector6& ref, double cycle, bool withLinear, v::mbl::Vector6& pose,
                                 v::mbl::Vector6& vel, v::mbl::Vector6& acc) const {
    using v::mbl::Matrix3;
    using v::mbl::Rotation;
    using v::mbl::Vector3;
    using v::mbl::Vector6;
    // Re-expresses pose, speed and acceleration in the frame ref and writes them back in mm and
    // deg, while ref itself has to be in m and rad. Euler-angle rates do not form a vector that
    // can be rotated, so they become angular velocity and acceleration first, are turned by the
    // transpose of R, and are converted back at the relative angles.
    const Vector6 p = toSi(pose);
    const Vector6 eulerVel = toSi(vel);
    const Vector6 eulerAcc = toSi(acc);
    const v::kdl::SolverI rates(cycle);
    // The acceleration first, while the velocity is still in angle rates.
    Vector6 a;
    rates.EulerAccToGlobalAcc(eulerAcc, eulerVel, p, a);
    Vector6 w;
    rates.EulerToGlobal(eulerVel, p, w);

    const Matrix3 R = Rotation::fromRPY(ref[3], ref[4], ref[5], v::mbl::XYZ_FIXED).matrix;
    const Matrix3 F = Rotation::fromRPY(p[3], p[4], p[5], v::mbl::XYZ_FIXED).matrix;
    const Matrix3 Rt = R.transpose();
    // The transpose of R takes base-frame vectors into ref's axes. With ref equal to the pose, as
    // the callers here pass it, the relative position and angles come out as zero.
    const Vector3 rel = Rt * Vector3{p[0] - ref[0], p[1] - ref[1], p[2] - ref[2]};
    double rx = 0.0, ry = 0.0, rz = 0.0;
    Rotation(Rt * F).toRPY(rx, ry, rz, v::mbl::XYZ_FIXED);
    const Vector6 relPose{rel[0], rel[1], rel[2], rx, ry, rz};

    // The linear part is turned only on request. The callers here leave it out, since they use at
    // most its length, which no rotation changes.
    const auto rotate = [&Rt](Vector6& x, bool linear) {
        if (linear) {
            const Vector3 l = Rt * Vector3{x[0], x[1], x[2]};
            for (int i = 0; i < kTranslationAxes; ++i) x[i] = l[i];
        }
        const Vector3 r = Rt * Vector3{x[3], x[4], x[5]};
        for (int i = 0; i < kRotationAxes; ++i) x[kFirstRotationAxis + i] = r[i];
    };
    rotate(w, withLinear);
    rotate(a, withLinear);

    // The acceleration conversion needs the angular velocity already turned into ref's axes, so it
    // comes after both rotations.
    Vector6 relAcc;
    rates.GlobalAccToEulerAcc(a, w, relPose, relAcc);
    Vector6 relVel;
    rates.GlobalToEuler(w, relPose, relVel);
    for (int i = 0; i < kTranslationAxes; ++i) {
        pose[i] = relPose[i] * m2mm;
        vel[i] = relVel[i] * m2mm;
        acc[i] = relAcc[i] * m2mm;
    }
    for (int i = kFirstRotationAxis; i < kCartesianAxes; ++i) {
        pose[i] = relPose[i] * rad2deg;
        vel[i] = relVel[i] * rad2deg;
        acc[i] = relAcc[i] * rad2deg;
    }
}

// Predicts the lead axis' state at the blend start: the law is inverted for the time at which that
// length is reached and then evaluated at this time. For a plan type without an interpolator the
// default-constructed output is returned.
SingleInterpOutput BlendToNew::leadStateAtBlendStart() {
    SingleInterpOutput lead;
    SingleMotionOutput profile;
    SingleInterpInput in;
    AbstractInterp* interp = leadAxisLaw(profile, in);
    if (!interp) return lead;
    interp->setSingleInterpParam(in, profile, interp->getCycleTime(), leadAxis);
    double t = 0.0;
    // Without a solution the law's start stands in.
    if (interp->calcInvInterp(blendStartLength, &t) != 0) t = 0.0;
    int err = 0;
    interp->calcInterp(t, &lead, &err);
    return lead;
}

// Calculates the orientation plan of the next move afresh from its current path input. The corner
// checks use the three components as end positions of rx, ry and rz, which start at 0 there.
v::mbl::Vector3 BlendToNew::nextOrientationChange() {
    nextOrientation.m_pathInput = nextPathInput;
    nextOrientation.calParams();
    return nextOrientation.m_plans[0]->deltaRpy;
}

// Turns joint positions, speeds and accelerations into a Cartesian state by forward kinematics.
// When the solver is not the six-axis one the result is false and the state stays untouched; the
// callers then skip what depends on it.
bool BlendToNew::jointStateToUserTool(const double* q, const double* qd, const double* qdd, const double* qe,
                                      const double* qde, const double* qdde, StateNew& state) {
    auto* arm = dynamic_cast<v::kdl::Solver6*>(solver);
    if (arm == nullptr) return false;
    v::mbl::Vector6 Q, Qd, Qdd;
    for (unsigned i = 0; i < kArmAxes; ++i) {
        Q[i] = q[i];
        Qd[i] = qd[i];
        Qdd[i] = qdd[i];
    }
    v::mbl::Vector6 X, Xd, Xdd;
    arm->fk(Q, X);
    arm->fkvelo_Euler(Q, Qd, Xd);
    arm->fkacc_Euler(Q, Qd, Qdd, Xd, Xdd);
    for (unsigned i = 0; i < kArmAxes; ++i) {
        state.q[i] = X[i];
        state.v[i] = Xd[i];
        state.a[i] = Xdd[i];
    }
    for (unsigned j = 0; j < static_cast<unsigned>(v::mbl::Vector10::size()); ++j) {
        state.q_eaxis[j] = qe[j];
        state.v_eaxis[j] = qde[j];
        state.a_eaxis[j] = qdde[j];
    }
    // The flange state is converted in place, with the frames of the next move, because the
    // blend's start state is handed to the next move's input. setNextTrajInfo therefore has to
    // have run.
    eAxisTransSolver->calStateFlangeBaseToUserTool(false, true, nextCoordInfo[0], nextCoordInfo[1],
                                                   nextCoordInfo[2], state);
    return true;
}

// Plans one axis on its own and returns 0 when that works. The planner is reused from call to call
// and needs the reset first. Codes that detectError does not class as errors count as success.
int BlendToNew::planBlendAxis(const MotionInputParams& in, unsigned i) {
    BlendTimePlanner& planner = blendTimePlanners[i];
    planner.reset();
    planner.setSingleMotionParam(in.input[i], i);
    planner.execute();
    int code = 0;
    planner.getSinglePlannerError(&code);
    return detectError(code) ? code : 0;
}

// Tests whether the blend can be driven in the time its path speed allows. The path runs from 0 to
// the curve length and the orientation axes from 0 through the next move's turn, each in the same
// time T. The first axis that cannot be planned ends the check with its code.
int BlendToNew::checkLineOrArcCorner() {
    const SingleInterpOutput lead = leadStateAtBlendStart();
    v::mbl::Vector20 P, V, A;
    wrappedTraj->getInterpValueBasedOnU(blendStartLength, lead.velocity, lead.acceleration, &P, &V, &A);
    v::mbl::Vector6 pose, vel, acc;
    for (unsigned i = 0; i < kArmAxes; ++i) {
        pose[i] = P[i];
        vel[i] = V[i];
        acc[i] = A[i];
    }
    calVeloTransInv(toSi(pose), outputCycleTime, false, pose, vel, acc);
    const v::mbl::Vector3 turn = nextOrientationChange();

    // A copy, so that the trial values do not reach the input later handed to the Bezier segment.
    MotionInputParams in = nextMotionInput;
    const double scale = veloScaleInput.targetScale;
    for (unsigned i = 0; i < kCheckedAxes; ++i) {
        SingleMotionInput& axis = in.input[i];
        axis.p0 = 0.0;
        // Elements 3 to 5 hold the orientation rates, so axes 1 to 3 read index 2 + i. The path
        // axis takes the speed along the path directly from the lead-axis law.
        axis.v0 = i == 0 ? lead.velocity : vel[2 + i];
        axis.a0 = i == 0 ? lead.acceleration : acc[2 + i];
        axis.p1 = i == 0 ? blendCurveLength : turn[static_cast<int>(i) - 1];
        // Only the end speed is scaled; the start speed comes from the law as it is actually
        // running.
        axis.v1 *= scale;
    }
    // The time to cross the blend curve at the mean of start and end speed.
    const double speedSum = std::fabs(in.input[0].v0) + std::fabs(in.input[0].v1);
    if (speedSum < kStandstillSum) return 0;
    // A curve of 30 mm entered at 100 mm/s and left at 50 mm/s takes 2 * 30 / 150 = 0.4 s. The
    // near-zero sum returned just before this, since it has no finite time; such a corner passes
    // unchecked.
    const double T = std::fabs(2.0 * blendCurveLength / speedSum);
    for (unsigned i = 0; i < kCheckedAxes; ++i) in.input[i].T = T;
    for (unsigned i = 0; i < kCheckedAxes; ++i) {
        if (i == 0 && !pathCheckedCorner(blendInput.blendType)) continue;
        const int code = planBlendAxis(in, i);
        if (code != 0) return code;
    }
    return 0;
}

// Does the same test for a move led by joints. The state at the blend start has to go through
// forward kinematics first, and the time comes from a free plan of the path axis instead of the
// mean speed. If the state cannot be converted, the corner is not checked and 0 is returned.
int BlendToNew::checkJointCorner() {
    const SingleInterpOutput lead = leadStateAtBlendStart();
    v::mbl::Vector20 Q, Qd, Qdd;
    wrappedTraj->getInterpValueBasedOnU(blendStartLength, lead.velocity, lead.acceleration, &Q, &Qd, &Qdd);
    StateNew state;
    if (!jointStateToUserTool(Q.data(), Qd.data(), Qdd.data(), Q.data() + kFirstEAxisMotion,
                              Qd.data() + kFirstEAxisMotion, Qdd.data() + kFirstEAxisMotion, state))
        return 0;
    const v::mbl::Vector3 turn = nextOrientationChange();
    v::mbl::Vector6 pose, vel, acc;
    for (unsigned i = 0; i < kArmAxes; ++i) {
        pose[i] = state.q[i];
        vel[i] = state.v[i];
        acc[i] = state.a[i];
    }
    calVeloTransInv(toSi(pose), lawCycleTime, false, pose, vel, acc);

    MotionInputParams in = nextMotionInput;
    const double scale = veloScaleInput.targetScale;
    // The length of the acceleration vector has lost its sign, so the sign is taken from the next
    // move's planned start acceleration.
    const double accSign = nextMotionInput.input[0].a0 < 0.0 ? -1.0 : 1.0;
    // Share of the requested end speed that the path axis can reach. Axis 0 sets it and the
    // orientation axes use it, so the path axis has to stay first in the loop: with 80 reachable
    // out of 100, an end rate of 20 deg/s becomes 16.
    double ratio = 1.0;
    double T = 0.0;
    for (unsigned i = 0; i < kCheckedAxes; ++i) {
        SingleMotionInput& axis = in.input[i];
        axis.p0 = 0.0;
        axis.v0 = i == 0 ? linearPart(vel).norm() : vel[2 + i];
        axis.a0 = i == 0 ? linearPart(acc).norm() * accSign : acc[2 + i];
        axis.v1 = axis.v1 * scale * ratio;
        axis.p1 = i == 0 ? blendCurveLength : turn[static_cast<int>(i) - 1];
        // At a joint-space corner the path axis is planned here as well, and since no free plan
        // runs, T stays 0 and the ratio stays 1. At other corners only the orientation axes come
        // this way, after axis 0 has set both.
        if (blendInput.blendType == kJointSpaceCorner || i >= 1) {
            for (unsigned k = 0; k < kCheckedAxes; ++k) in.input[k].T = T;
            const int code = planBlendAxis(in, i);
            if (code != 0) return code;
            continue;
        }
        // The path axis is timed by a free plan over the blend curve, with
        // the end speed it can reach from its start speed.
        const double vOld = axis.v1;
        if (std::fabs(vOld - axis.v0) >= kSpeedEqual) {
            axis.v1 = axis.v0 > vOld
                          ? AbstractPlanner::v1DecCal4S(blendCurveLength, axis.v0, vOld, axis.amax, axis.jmax)
                          : AbstractPlanner::v1AccCal4S(blendCurveLength, axis.v0, vOld, axis.amax, axis.jmax);
        }
        if (std::fabs(vOld) > kSpeedRatioFloor) ratio = axis.v1 / vOld;
        plannerCompose.reset(0);
        plannerCompose.setMotionParams(in, 0, SYN_LEAD_AXIS);
        const int err = plannerCompose.execute();
        SingleMotionOutput profile;
        plannerCompose.getMotionPlannerMotionOutput(0, &profile);
        // The plan's time is used only if planning succeeded and it lasts longer than one cycle;
        // otherwise the crossing time at the mean speed replaces it, or 0 at standstill.
        double Tl = profile.remain_time;
        if (err != 0 || Tl <= lawCycleTime) {
            const double sum = std::fabs(axis.v0) + std::fabs(axis.v1);
            Tl = sum < kStandstillSum ? 0.0 : std::fabs(2.0 * blendCurveLength / sum);
        }
        // Rounds up to whole cycles. With a cycle of 4 ms, 0.0101 s becomes 3 cycles or 0.012 s.
        // The small deduction keeps numerical noise from adding a cycle: 0.0120005 s still gives 3
        // and not 4.
        T = std::max(0.0, std::ceil((Tl - kCycleRounding) / lawCycleTime)) * lawCycleTime;
    }
    return 0;
}

// A result of 0 means feasible or not checked: splines, other path types and a missing wrapped
// segment also give 0.
int BlendToNew::checkBlendTimeSuccessOrNot() {
    if (wrappedTraj == nullptr) return 0;
    if (lineOrArcMove()) return checkLineOrArcCorner();
    const int32_t t = pathInput.pathType;
    if (t == PATH_JOINT || t == PATH_JOINT_POS || t == PATH_JOINT2 || t == PATH_JOINT_POS2) return checkJointCorner();
    return 0;
}

// ---- look-ahead across the corner ----

void BlendToNew::setUpJointBlend() {
    // Both objects are used without a test, so the caller has to ask jointBlendReady first. The
    // resets come before the wiring, otherwise they would undo it.
    jjBlend->reset();
    nextJointTraj->reset();
    v::rtl::JJBlend& j = *jjBlend;
    j.setTrajectoryBaseNew(wrappedTraj);
    j.setPathInputParams(pathInput);
    j.setMotionParams(motionInput);
    j.setBlendInputParams(blendInput);
    j.setTrajCoordInfo(coordInfo[0], coordInfo[1], coordInfo[2]);
    j.setNextTraj(nextJointTraj);
    j.setNextTrajInfo(nextPathInput, nextMotionInput, nextCoordInfo[0], nextCoordInfo[1], nextCoordInfo[2]);
    CmdInputParams c;
    c.cmd = cmd;
    j.setCmdInputParams(c);
    j.setCycleTime(lawCycleTime, outputCycleTime, kMinimumCycle);
    j.setVeloScaleInputParams(veloScaleInput);
    j.setProtectedStopInputParams(protectedStopInput);
    j.setDefaultMotionParams(defaultJointMotion);
    j.setMaxMotionParams(maxJointMotion, maxCartMotion, maxEAxisMotion);
    j.setEaxisInterp(eaxisInterp);
}

// Makes the last predicted state of this move the start of the Bezier corner. It has to run before
// startBezier, which builds the curve from the start point written here. The caller has already
// counted the current cycle, so the index count - 1 is that cycle and never negative.
void BlendToNew::takeBezierStart(const InterpOutputParams& io, LookAheadResults& results) {
    StateNew converted;
    const StateNew* S = nullptr;
    double accSign = 1.0;
    if (jointMove()) {
        // On a joint move the predicted state holds joints, which have to be converted first. If
        // that fails, the next move's input keeps the start values it had.
        const StateNew& J = *results.states[results.count - 1];
        if (!jointStateToUserTool(J.q.data(), J.v.data(), J.a.data(), J.q_eaxis.data(), J.v_eaxis.data(),
                                  J.a_eaxis.data(), converted))
            return;
        S = &converted;
        accSign = nextMotionInput.input[0].a0 < 0.0 ? -1.0 : 1.0;
    } else {
        S = results.states[results.count - 1];
        // A path move takes the sign of its acceleration from the predicted lead axis, since the
        // vector length below is never negative.
        accSign = io.output[0].acceleration < 0.0 ? -1.0 : 1.0;
    }
    v::mbl::Vector6 pose, vel, acc;
    for (unsigned i = 0; i < kArmAxes; ++i) {
        pose[i] = S->q[i];
        vel[i] = S->v[i];
        acc[i] = S->a[i];
        // Rows of the point matrix are coordinates and columns are way points, so column 0 is the
        // start of the corner curve. The value is taken before calVeloTransInv turns the local
        // pose into a relative one.
        nextPathInput.points[i][0] = S->q[i];
    }
    calVeloTransInv(toSi(pose), lawCycleTime, false, pose, vel, acc);
    SingleMotionInput* axis = nextMotionInput.input;
    axis[0].v0 = linearPart(vel).norm();
    axis[0].a0 = linearPart(acc).norm() * accSign;
    for (unsigned i = 1; i < kCheckedAxes; ++i) {
        axis[i].v0 = vel[2 + i];
        axis[i].a0 = acc[2 + i];
    }
    for (unsigned j = 0; j < kBezierEAxes; ++j) {
        axis[kFirstEAxisMotion + j].v0 = S->v_eaxis[j];
        axis[kFirstEAxisMotion + j].a0 = S->a_eaxis[j];
    }
}

bool BlendToNew::startBezier(int cycle, LookAheadResults& results, bool& reached) {
    // The flag is set before the corner is built. reached tells the caller that at least one slot
    // of the window is left after the corner cycle.
    nextSegmentPrepared = true;
    reached = results.count <= kLookAheadSlots - 1;
    // The reset has to come before the path and the inputs are handed over below, so that it
    // cannot clear them.
    nextTraj->reset();

    using v::mbl::Vector3;
    PathInputParams& path = nextPathInput;
    const Vector3 p0{path.points[0][0], path.points[1][0], path.points[2][0]};
    const Vector3 p1{path.points[0][1], path.points[1][1], path.points[2][1]};
    // Corner data: tangents in columns A, B, normals in columns C, E.
    Vector3 a, b, c, e;
    for (int r = 0; r < 3; ++r) {
        a[r] = path.endTangents[r][0];
        b[r] = path.endTangents[r][1];
        c[r] = path.endNormals[r][0];
        e[r] = path.endNormals[r][1];
    }
    // The corner operation changes the four vectors in place. Without these copies, the next
    // preparation would start from vectors that have already been adjusted.
    const Vector3 savedA = a, savedB = b, savedC = c, savedE = e;
    const v::mbl::Vector2 distances{blendInput.blendSpec, blendInput.blendRadius};
    if (bezierOps->CalBeizerAlfaBeta(p0, p1, distances, a, b, c, e) != 0) {
        // The window ends before the cycle that needed the corner.
        results.count -= 1;
        lookAheadError = true;
        return false;
    }
    const auto writeCorner = [&path](const Vector3& A, const Vector3& B, const Vector3& C, const Vector3& E) {
        for (int r = 0; r < 3; ++r) {
            path.endTangents[r][0] = A[r];
            path.endTangents[r][1] = B[r];
            path.endNormals[r][0] = C[r];
            path.endNormals[r][1] = E[r];
        }
    };
    // The path object works with the computed control data; the segment's
    // own input keeps the corner data as the planner gave it.
    writeCorner(a, b, c, e);
    if (nextTrajPath != nullptr) {
        nextTrajPath->setPathInputParams(path);
        nextTrajPath->calParams();
        nextTraj->setTrajPath(nextTrajPath);
    }
    writeCorner(savedA, savedB, savedC, savedE);

    TrajectoryBaseNew& z = *nextTraj;
    z.setPathInputParams(nextPathInput);
    z.setMotionParams(nextMotionInput);
    z.setCycleTime(lawCycleTime, lawCycleTime, kMinimumCycle);
    CmdInputParams command;
    command.cmd = cmd;
    z.setCmdInputParams(command);
    z.setPostureOpt(postureOpt);
    z.setBlendInputParams(blendInput);
    z.setMaxMotionParams(maxJointMotion, maxCartMotion, maxEAxisMotion);
    z.setVeloScaleInputParams(veloScaleInput);
    z.setEaxisInterp(eaxisInterp);
    // These corner kinds take over the running lead-axis law instead of starting one of their own.
    // Its time is moved on to the predicted corner: at cycle 25 with an output cycle of 4 ms, 0.1
    // s is added.
    if (blendInput.blendType >= kLawContinuingCornerFirst && blendInput.blendType <= kLawContinuingCornerLast) {
        double t = 0.0;
        int type = 0;
        SingleInterpInput in;
        SingleMotionOutput law;
        wrappedTraj->getLastPlannerOutput(&t, &type, &in, &law);
        t += cycle * outputCycleTime;
        bezierOps->setLastPlannerOutput(t, type, in, law);
    }
    z.setTrajCoordInfo(nextCoordInfo[0], nextCoordInfo[1], nextCoordInfo[2]);
    // The state update between the two calls lets the second one run in the state that the first
    // has led to.
    z.excute();
    z.updateTrajectoryState();
    z.excute();
    return true;
}

// Sets the duration of the joint blend to the longer of two times: what the current move still
// needs and the next move's time from its start to the tail point. With 0.5 s and 0.3 s the blend
// lasts 0.5 s and the next move is delayed by 0.2 s; with 0.2 s and 0.3 s it lasts 0.3 s without
// delay.
void BlendToNew::timeJointBlend() {
    nextSegmentPrepared = true;
    TrajectoryBaseNew& next = *nextJointTraj;
    next.excute();
    next.updateTrajectoryState();
    next.excute();
    next.updateTrajectoryState();
    const double remain = wrappedTraj->getCurLeadAxisRemainTime();
    const double tail = tailInfo.remainLeadTime;
    const bool delayed = remain > tail;
    jjBlend->setBlendTime(std::max(tail, remain), delayed ? remain - tail : 0.0, delayed);
}

// Works in two steps: first the next segment's input is made ready, then the segment is started,
// with the Bezier segment going before the joint blend. False is returned only when the Bezier
// corner cannot be built. True does not mean that something was prepared; nextSegmentPrepared
// tells that.
bool BlendToNew::prepareCorner(int cycle, const InterpOutputParams& io, LookAheadResults& results, bool& reached) {
    if (jointBlendReady()) {
        setUpJointBlend();
    } else if (nextPathInput.pathType == PATH_BEZIER && bezierReady()) {
        takeBezierStart(io, results);
    }
    if (bezierReady()) return startBezier(cycle, results, reached);
    if (jointBlendReady()) timeJointBlend();
    return true;
}

// Predicts this move cycle by cycle until its blend start and lets the next segment fill the rest
// of the window. The corner is prepared once and kept in nextSegmentPrepared across calls. Spline
// moves handle the whole window themselves. Negative arguments or missing results leave everything
// as it was.
void BlendToNew::lookAheadRunInterp(LookAheadResults* results, int start, int count) {
    if (results == nullptr || start < 0 || count < 0) return;
    if (wrappedTraj == nullptr) return;
    if (pathInput.pathType == PATH_BSPLINE || pathInput.pathType == kFittedSplinePath) {
        wrappedTraj->lookAheadRunInterp(results, start, count);
        return;
    }
    lookAheadError = false;
    InterpOutputParams io;
    bool reached = false;
    const int last = std::min(start + count, static_cast<int>(kLookAheadSlots));
    for (int i = 0; start + i < last; ++i) {
        const int k = start + i;
        calLookAheadEachCycleInterpingValues(i, 0, &io, results, k);
        results->count = k + 1;
        results->valid[k] = 1;
        checkInterpOutIsDone(io, results, start, count);
        const bool mark = io.output[0].completed;
        // With the corner already prepared, the loop only has to find where this move ends. A
        // replan alters the state at the corner, so the earlier preparation is discarded and made
        // again.
        if (cmd != CMD_REPLAN && nextSegmentPrepared) {
            if (mark) break;
            continue;
        }
        nextSegmentPrepared = false;
        if (!mark) continue;
        // A corner that cannot be built ends the look-ahead here; the start index and the reached
        // flag of the next segment are not written in this case.
        if (!prepareCorner(i, io, *results, reached)) return;
        break;
    }
    if (nextSegmentPrepared) {
        int n = results->count;
        int remaining = 0;
        // A window filled by this move leaves 0 slots for the next segment. Its look-ahead is
        // still called, and the tests on n below keep the start mark from being written behind the
        // last slot.
        if (n > kLookAheadSlots - 1) {
            n = kLookAheadSlots;
        } else {
            remaining = kLookAheadSlots - n;
        }
        results->nextSegmentStart = n;
        if (bezierReady()) {
            bezierOps->setLookAheadU(0.0);
            nextTraj->lookAheadRunInterp(results, n, remaining);
            if (n < kLookAheadSlots) results->segmentStartMarks[n] = 1;
        } else if (jjBlend != nullptr) {
            jjBlend->reInterpTimeExecute();
            jjBlend->setCurrTrajLookAheadOffset(results->count);
            jjBlend->lookAheadRunInterp(results, n, remaining);
            if (n < kLookAheadSlots) results->segmentStartMarks[n] = 0;
        }
    }
    // Can be true only in the call in which startBezier ran; a joint blend or a corner prepared by
    // an earlier call reports false.
    results->nextSegmentReached = reached;
}

// The wired segments are only let go, not reset themselves. Clearing the two marks arms the corner
// checks for the next move, which has to be wired again before a cycle does anything.
void BlendToNew::reset() {
    wrappedTraj = nullptr;
    nextJointTraj = nullptr;
    jjBlend = nullptr;
    nextTraj = nullptr;
    blendCancel = false;
    passed70 = false;
    passed85 = false;
    TrajectoryBaseNew::reset();
}

int BlendToNew::recalcPathInfo() {
    if (wrappedTraj == nullptr) return 0;
    // The wrapped segment has to recalculate first, because updateTrajectoryLength cuts the length
    // that it finds there.
    wrappedTraj->recalcPathInfo();
    return updateTrajectoryLength();
}

// The own state is returned, not the wrapped segment's, because only the own one turns finished or
// paused at the blend start.
int BlendToNew::getInterpStateStatus() { return interpStateStatus; }

// ---- stored here, then passed on ----

void BlendToNew::setPathInputParams(const PathInputParams& in) {
    // trajType stays: the wrapped segment answers for the path type.
    pathInput = in;
    if (wrappedTraj != nullptr) wrappedTraj->setPathInputParams(pathInput);
}

void BlendToNew::setMotionParams(const MotionInputParams& in) {
    TrajectoryBaseNew::setMotionParams(in);
    if (wrappedTraj != nullptr) wrappedTraj->setMotionParams(in);
}

void BlendToNew::setDefaultMotionParams(const DefaultJointMotion& in) {
    defaultJointMotion = in;
    if (wrappedTraj != nullptr) wrappedTraj->setDefaultMotionParams(in);
}

void BlendToNew::setMaxMotionParams(const MaxJointMotion& joint, const MaxCartMotion& cart,
                                    const MaxEAxisMotion& eaxis) {
    TrajectoryBaseNew::setMaxMotionParams(joint, cart, eaxis);
    eAxisMaxTail[0] = eaxis.eAxisMaxAcc[8];
    eAxisMaxTail[1] = eaxis.eAxisMaxAcc[9];
    if (wrappedTraj != nullptr) wrappedTraj->setMaxMotionParams(joint, cart, eaxis);
}

void BlendToNew::setCmdInputParams(const CmdInputParams& in) {
    cmd = in.cmd;
    if (wrappedTraj == nullptr) return;
    // A fresh record carries nothing but the command to the wrapped segment.
    CmdInputParams own;
    own.cmd = cmd;
    wrappedTraj->setCmdInputParams(own);
}

void BlendToNew::setBlendInputParams(const BlendInputParams& in) {
    blendInput = in;
    if (wrappedTraj != nullptr) wrappedTraj->setBlendInputParams(in);
}

void BlendToNew::setVeloScaleInputParams(const VeloScaleInputParams& in) {
    veloScaleInput = in;
    if (wrappedTraj != nullptr) wrappedTraj->setVeloScaleInputParams(in);
}

void BlendToNew::setProtectedStopInputParams(const ProtectedStopInputParams& in) {
    protectedStopInput = in;
    if (wrappedTraj != nullptr) wrappedTraj->setProtectedStopInputParams(in);
}

void BlendToNew::setOpt(bool on) {
    opt = on;
    if (wrappedTraj != nullptr) wrappedTraj->setOpt(on);
}

void BlendToNew::setAccOpt(bool on) {
    accOpt = on;
    if (wrappedTraj != nullptr) wrappedTraj->setAccOpt(on);
}

void BlendToNew::setPostureOpt(bool on) {
    postureOpt = on;
    if (wrappedTraj != nullptr) wrappedTraj->setPostureOpt(on);
}

void BlendToNew::setEaxisInterp(bool on) {
    eaxisInterp = on;
    if (wrappedTraj != nullptr) wrappedTraj->setEaxisInterp(on);
}

void BlendToNew::setConstVeloMove(bool on) {
    constVeloMove = on;
    if (wrappedTraj != nullptr) wrappedTraj->setConstVeloMove(on);
}

void BlendToNew::setLeadAxisDefined(bool defined, unsigned axis, double coeff) {
    leadAxisDefined = defined;
    // The lead axis indexes the 20 motion axes.
    leadAxis = axis < static_cast<unsigned>(kMaxAxes) ? axis : 0;
    // The wrapped segment gets the index as the caller gave it; only the own copy falls back to 0
    // when out of range.
    if (wrappedTraj != nullptr) wrappedTraj->setLeadAxisDefined(defined, axis, coeff);
}

void BlendToNew::setOptInterpParams(const InterpInputParams& in, const MotionOutputParams& out) {
    optInterpInput = in;
    optMotionOutput = out;
    if (wrappedTraj != nullptr) wrappedTraj->setOptInterpParams(in, out);
}

// ---- passed on, then mirrored ----

int BlendToNew::calEachCycleInterpingValues() {
    errorCode = 0;
    if (wrappedTraj == nullptr) return errorCode;
    errorCode = wrappedTraj->calEachCycleInterpingValues();
    // The mirrored values keep the progress checks valid when interpolation is driven directly and
    // not through excute. The law output is not copied here, but isInterpCompleted fetches it
    // itself when it needs it.
    currentState = wrappedTraj->currentState;
    trajInterpOutput = wrappedTraj->trajInterpOutput;
    std::copy(std::begin(wrappedTraj->axisPassedLength), std::end(wrappedTraj->axisPassedLength),
              std::begin(axisPassedLength));
    return errorCode;
}

int BlendToNew::calOptCycleInterpingValues(const SingleInterpOutput& lead) {
    errorCode = 0;
    if (wrappedTraj == nullptr) return errorCode;
    errorCode = wrappedTraj->calOptCycleInterpingValues(lead);
    optState = wrappedTraj->optState;
    return errorCode;
}

int BlendToNew::calLookAheadEachCycleInterpingValues(int cycle, int flag, InterpOutputParams* work,
                                                     LookAheadResults* results, int index) {
    errorCode = 0;
    if (wrappedTraj == nullptr) return errorCode;
    // Predicted values go only into the caller's records. The running state and passed lengths are
    // not mirrored, since a prediction must not move the real progress.
    errorCode = wrappedTraj->calLookAheadEachCycleInterpingValues(cycle, flag, work, results, index);
    return errorCode;
}

int BlendToNew::calCurvePosCoeffs() {
    if (wrappedTraj != nullptr) errorCode = wrappedTraj->calCurvePosCoeffs();
    return errorCode;
}

// Takes the blend curve off again that updateTrajectoryLength added to a line or arc: 110 - 30 =
// 80, the length up to the blend start. After a cancel the curve length is 0 and the full length
// is returned.
int BlendToNew::getCurTrajPathLengthBaseOnIndex(unsigned axis, double* out) {
    *out = 0.0;
    if (wrappedTraj == nullptr) return 0;
    wrappedTraj->getCurTrajPathLengthBaseOnIndex(axis, out);
    *out -= blendCurveLength;
    return 0;
}

// Counts to the blend start in the same way, so it turns negative behind it: 20 mm left of the
// extended length, less a curve of 30, gives -10.
int BlendToNew::getCurRemainLengthBasedOnIndex(unsigned axis, double* out) {
    *out = 0.0;
    if (wrappedTraj == nullptr) return 0;
    wrappedTraj->getCurRemainLengthBasedOnIndex(axis, out);
    *out -= blendCurveLength;
    return 0;
}

// ---- passed on ----

int BlendToNew::getCurrTrajType() const { return wrappedTraj != nullptr ? wrappedTraj->getCurrTrajType() : 0; }

void BlendToNew::calOptCycleValues(const SingleInterpOutput& value, bool viaKind) {
    if (wrappedTraj != nullptr) wrappedTraj->calOptCycleValues(value, viaKind);
}

// Without a wrapped segment the output stays as the caller passed it. The same holds for the other
// getters that only pass on, so their callers have to initialise what they hand in.
void BlendToNew::getCurTrajectoryOutput(TrajectoryOutput* out) {
    if (wrappedTraj != nullptr) wrappedTraj->getCurTrajectoryOutput(out);
}

void BlendToNew::getInterpState(StateNew* out) {
    if (wrappedTraj != nullptr) wrappedTraj->getInterpState(out);
}

void BlendToNew::getOptState(StateNew* out) {
    if (wrappedTraj != nullptr) wrappedTraj->getOptState(out);
}

void BlendToNew::getPathOutParams(PathOutputParams* out) {
    if (wrappedTraj != nullptr) wrappedTraj->getPathOutParams(out);
}

int BlendToNew::getCurLeadAxisMotionPlanType() {
    return wrappedTraj != nullptr ? wrappedTraj->getCurLeadAxisMotionPlanType() : AUTO_OR_NONE;
}

void BlendToNew::getCurTrajInterpValues(InterpOutputParams* out) {
    if (wrappedTraj != nullptr) wrappedTraj->getCurTrajInterpValues(out);
}

void BlendToNew::getCurLeadAxisInterpValues(SingleInterpOutput* out) {
    if (wrappedTraj != nullptr) wrappedTraj->getCurLeadAxisInterpValues(out);
}

// A result of 0 does not prove that the output was written, because a missing wrapped segment
// gives 0 as well.
int BlendToNew::getCurInterpValuesBasedOnIndex(unsigned axis, SingleInterpOutput* out) {
    return wrappedTraj != nullptr ? wrappedTraj->getCurInterpValuesBasedOnIndex(axis, out) : 0;
}

double BlendToNew::getMotioPlanningTime() { return wrappedTraj != nullptr ? wrappedTraj->getMotioPlanningTime() : 0.0; }

// This time belongs to the wrapped segment's own law and is not related to the blend start, unlike
// getCurLeadAxisRemainTime on lines and arcs.
double BlendToNew::getCurLeadAxisPassedTime() {
    return wrappedTraj != nullptr ? wrappedTraj->getCurLeadAxisPassedTime() : 0.0;
}

double BlendToNew::getCurInterpComposeRemainTime() {
    return wrappedTraj != nullptr ? wrappedTraj->getCurInterpComposeRemainTime() : 0.0;
}

double BlendToNew::getCurTrajPassedTime() { return wrappedTraj != nullptr ? wrappedTraj->getCurTrajPassedTime() : 0.0; }

// The lead-axis length getters write 0 without a wrapped segment, so here the caller always has a
// defined value. The lengths are passed on as they are, without taking off the blend curve.
int BlendToNew::getCurLeadAxisPathLength(double* out) {
    if (wrappedTraj == nullptr) {
        *out = 0.0;
        return 0;
    }
    return wrappedTraj->getCurLeadAxisPathLength(out);
}

int BlendToNew::getCurLeadAxisRemainLength(double* out) {
    if (wrappedTraj == nullptr) {
        *out = 0.0;
        return 0;
    }
    return wrappedTraj->getCurLeadAxisRemainLength(out);
}

int BlendToNew::getCurLeadAxisPassedLength(double* out) {
    if (wrappedTraj == nullptr) {
        *out = 0.0;
        return 0;
    }
    return wrappedTraj->getCurLeadAxisPassedLength(out);
}

int BlendToNew::getCurPassedLengthBaseOnIndex(unsigned axis, double* out) {
    if (wrappedTraj == nullptr) {
        *out = 0.0;
        return 0;
    }
    return wrappedTraj->getCurPassedLengthBaseOnIndex(axis, out);
}

int BlendToNew::getCurLeadAxisLengthDescribedAtU(double* out) {
    if (wrappedTraj == nullptr) {
        *out = 0.0;
        return 0;
    }
    return wrappedTraj->getCurLeadAxisLengthDescribedAtU(out);
}

int BlendToNew::getCurLeadAxisRemainLengthDescribedAtU(double* out) {
    if (wrappedTraj == nullptr) {
        *out = 0.0;
        return 0;
    }
    return wrappedTraj->getCurLeadAxisRemainLengthDescribedAtU(out);
}

int BlendToNew::getCurLeadAxisPassedLengthDescribedAtU(double* out) {
    if (wrappedTraj == nullptr) {
        *out = 0.0;
        return 0;
    }
    return wrappedTraj->getCurLeadAxisPassedLengthDescribedAtU(out);
}

// Clearing first gives the caller an empty record instead of old values when no segment is wired.
// The two motion getters below do the same.
void BlendToNew::getLeadAxisMotionIn(SingleMotionInput* out) const {
    out->clear();
    if (wrappedTraj != nullptr) wrappedTraj->getLeadAxisMotionIn(out);
}

void BlendToNew::getMotionIn(MotionInputParams* out) {
    out->clear();
    if (wrappedTraj != nullptr) wrappedTraj->getMotionIn(out);
}

void BlendToNew::getTrajMotionParams(MotionInputParams* out) {
    out->clear();
    if (wrappedTraj != nullptr) wrappedTraj->getTrajMotionParams(out);
}

void BlendToNew::getMotionOutOnIndex(unsigned axis, SingleMotionOutput* out) {
    if (wrappedTraj != nullptr) wrappedTraj->getMotionOutOnIndex(axis, out);
}

void BlendToNew::getInterpInIndex(unsigned axis, SingleInterpInput* out) {
    if (wrappedTraj != nullptr) wrappedTraj->getInterpInIndex(axis, out);
}

unsigned BlendToNew::getCurLeadAxis() { return wrappedTraj != nullptr ? wrappedTraj->getCurLeadAxis() : 0; }

void BlendToNew::getLastPlannerOutput(double* time, int* axis, SingleInterpInput* in, SingleMotionOutput* out) {
    if (wrappedTraj != nullptr) wrappedTraj->getLastPlannerOutput(time, axis, in, out);
}

bool BlendToNew::isReplanCanceled() { return wrappedTraj != nullptr && wrappedTraj->isReplanCanceled(); }

bool BlendToNew::isTargetVeloChanged() { return wrappedTraj != nullptr && wrappedTraj->isTargetVeloChanged(); }

void BlendToNew::getInterpValueBasedOnU(double s, double ds, double dds, v::mbl::Vector20* pos,
                                        v::mbl::Vector20* vel, v::mbl::Vector20* acc) {
    if (wrappedTraj != nullptr) wrappedTraj->getInterpValueBasedOnU(s, ds, dds, pos, vel, acc);
}

// A second name for the same evaluation; it goes through getInterpValueBasedOnU so that both give
// the same values.
void BlendToNew::getInterpValueBasedOnUgetInterpValueBasedOnU(double s, double ds, double dds,
                                                              v::mbl::Vector20* pos, v::mbl::Vector20* vel,
                                                              v::mbl::Vector20* acc) {
    getInterpValueBasedOnU(s, ds, dds, pos, vel, acc);
}

v::mbl::Matrix4 BlendToNew::getCurStateTrans() {
    return wrappedTraj != nullptr ? wrappedTraj->getCurStateTrans() : v::mbl::Matrix4::Identity();
}

// The pointer leads into a segment's storage and is not a copy. It should not be kept across a
// reset or the wiring of another segment.
const double* BlendToNew::getAxisSyncCoef() {
    return wrappedTraj != nullptr ? wrappedTraj->getAxisSyncCoef() : axisSyncCoef;
}

int BlendToNew::getCurrentTrajInterpPhase() {
    return wrappedTraj != nullptr ? wrappedTraj->getCurrentTrajInterpPhase() : 0;
}

int BlendToNew::getTrajectoryInterpPointIndex() const {
    return wrappedTraj != nullptr ? wrappedTraj->getTrajectoryInterpPointIndex() : 0;
}

// The length is not stored here, so a call without a wrapped segment has no effect and is not made
// up for later.
void BlendToNew::setResumePathLength(const double& length) {
    if (wrappedTraj != nullptr) wrappedTraj->setResumePathLength(length);
}

int BlendToNew::updateTrajectoryStoppingState() {
    return wrappedTraj != nullptr ? wrappedTraj->updateTrajectoryStoppingState() : 0;
}

// Without a wrapped segment the three output vectors keep the caller's values.
void BlendToNew::calcInterpOriConstrain(const v::mbl::Vector3& prevRpy, const v::mbl::Vector3& prevRate,
                                        const double& pathPos, v::mbl::Vector3& rpy, v::mbl::Vector3& rate,
                                        v::mbl::Vector3& acc, CalcInterpType type) {
    if (wrappedTraj != nullptr) wrappedTraj->calcInterpOriConstrain(prevRpy, prevRate, pathPos, rpy, rate, acc, type);
}

bool BlendToNew::isInitAndTargetStateEqual() {
    return wrappedTraj != nullptr && wrappedTraj->isInitAndTargetStateEqual();
}

void BlendToNew::calcMotionLawParam() {
    if (wrappedTraj != nullptr) wrappedTraj->calcMotionLawParam();
}

int BlendToNew::calCurveOriCoeffs() { return wrappedTraj != nullptr ? wrappedTraj->calCurveOriCoeffs() : 0; }

int BlendToNew::calCurveEAxisCoeffs() { return wrappedTraj != nullptr ? wrappedTraj->calCurveEAxisCoeffs() : 0; }

void BlendToNew::setInterpParams() {
    if (wrappedTraj != nullptr) wrappedTraj->setInterpParams();
}

void BlendToNew::calcInterpSyncCoeffs() {
    if (wrappedTraj != nullptr) wrappedTraj->calcInterpSyncCoeffs();
}

void BlendToNew::updateReplanFailedParmas() {
    if (wrappedTraj != nullptr) wrappedTraj->updateReplanFailedParmas();
}

// The wrapped segment's result goes straight to the caller; the own errorCode does not change
// until the next mirrored cycle.
int BlendToNew::stopCurTrajMotionPlanner() {
    return wrappedTraj != nullptr ? wrappedTraj->stopCurTrajMotionPlanner() : 0;
}

void BlendToNew::resumeCurRemainTrajMotionPlanner() {
    if (wrappedTraj != nullptr) wrappedTraj->resumeCurRemainTrajMotionPlanner();
}

// Like the other plain pass-on steps, this acts on the wrapped segment alone. The own copies of
// state, lengths and error follow with the next excute, through mirrorCycle.
void BlendToNew::executeMotionPlan() {
    if (wrappedTraj != nullptr) wrappedTraj->executeMotionPlan();
}

void BlendToNew::runInterp() {
    if (wrappedTraj != nullptr) wrappedTraj->runInterp();
}

void BlendToNew::updateLeadingAxisPlanning() {
    if (wrappedTraj != nullptr) wrappedTraj->updateLeadingAxisPlanning();
}

}  // namespace tpl
}  // namespace v
