/*
 * Drives one trajectory segment as a state machine: excute does the work of the current state and
 * updateTrajectoryState picks the next one, both from cmd and interpStateStatus. An idle cycle
 * loads the start, a planning cycle measures axis lengths, plans a time law and hands it to
 * interpCompose, and later cycles sample that law. In lead-axis mode axisSyncCoef ties the other
 * axes to the lead. Failures travel in errorCode. The idle excute must precede the idle
 * updateTrajectoryState, which leaves that state at once.
 */
#include "tpl/segment/TrajectoryBaseNew.h"

#include <algorithm>
#include <cmath>

#include "mbl/Rotation.h"
#include "tpl/law/AbstractPlanner.h"
#include "tpl/law/TimeLog.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "common/CartesianAxes.h"

namespace v {
namespace tpl {

namespace {

// Start and target coincide: on the lead axis once it is known, on every
// motion axis before.
constexpr double kLeadEqualBound = 1e-6;
constexpr double kAxisEqualBound = 0.001;
// A robot still moving this fast at the start of a move (per motion axis)
// must be planned even on a pause or stop command.
constexpr double kMovingVelocity = 0.1;
constexpr double kMovingAcceleration = 5.0;
// Remaining distance treated as nothing left on resume.
constexpr double kResumeRestBound = 1e-8;
// Lead-axis jerk factors: an overshooting law is replanned steeper, a
// failed replan retried steeper still.
constexpr double kOvershootJerkFactor = 10.0;
constexpr double kRetryJerkFactor = 5.0;
// End position of a type B law within its parameter block.
constexpr int kOtgbEndPosition = 29;
// No lead axis given: the law composer chooses the one that lasts longest.
constexpr unsigned kNoLeadGiven = kMaxAxes;
// Parallel or opposite vectors: 1 - |cos| below 2^-23.
constexpr double kParallelBound = 1.1920928955078125e-7;
// In radians, the distance from a pitch of plus or minus 90 degrees below which roll and yaw can
// no longer be told apart.
constexpr double kGimbalBound = 1e-9;
using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kRotationAxes;
using v::common::kTranslationAxes;
using v::mbl::rad2deg;
using v::mbl::deg2rad;
using v::mbl::m2mm;

// Nine equal filters, one for each element of a 3x3 rotation matrix; startFromPathInput gives them
// their start values row by row.
std::array<v::mbl::Filter, kOriFilters> makeOriFilters() {
    const v::mbl::Filter f(kOriFilterSampleTime);
    return {f, f, f, f, f, f, f, f, f};
}

// How long a planned law lasts (s): the duration the laws with one keep in
// remain_time; type A counts from its start time.
double lawDuration(const SingleMotionOutput& law, bool typeAFromStart) {
    // Laws not listed yield 0, which remainingAfter takes as "no duration known". A new law type
    // that does carry a duration must be added here, or its remaining time reads 0.
    switch (law.type) {
        case DOUBLE_S:
        case OTG_STOP:
        case POLY:
        case CUBIC:
        case OTGB:
        case OTGA_INTERRUPT:
        case BLEND_TIME:
            return law.remain_time;
        case OTGA:
            return typeAFromStart ? law.params[DS_T] - law.params[DS_T0] : law.remain_time;
        default:
            return 0.0;
    }
}

// A duration of 0 gives 0 instead of a negative remainder. With a known duration the result may
// still drop below zero: 2.0 s planned and 2.004 s passed gives -0.004.
double remainingAfter(double duration, double passed) { return duration > 0.0 ? duration - passed : 0.0; }

// Unsigned length of one axis, from[axis] - minus[axis] (minus may be null).
// An axis outside the first `count` reads axis 0 and returns -1, so a caller
// with a bad index still gets a usable number.
int axisSpan(const double* from, const double* minus, unsigned axis, unsigned count, double* out) {
    // With count 6, axis 7 measures axis 0 and returns -1. Since the index is unsigned, a negative
    // value converted to it also lands outside the range.
    const bool valid = axis < count;
    const unsigned i = valid ? axis : 0;
    *out = std::fabs(minus ? from[i] - minus[i] : from[i]);
    return valid ? 0 : -1;
}

}  // namespace

TrajectoryBaseNew::TrajectoryBaseNew(unsigned /*dof*/)
    : plannerCompose(kMaxAxes),
      interpCompose(kMaxAxes),
      oriFilters(makeOriFilters()),
      oriFilters2(makeOriFilters()) {
    // The look-ahead result points into this object's own pool, so its state pointers are valid
    // only as long as the segment lives. The clear() below resolves to this class's version during
    // construction, so a derived kind has to reset its own fields itself.
    for (int k = 0; k < kLookAheadSlots; ++k) lookAhead.states[k] = &lookAheadPool[k];
    clear();
}

void TrajectoryBaseNew::clear() {
    // Drops plans, lengths, times and flags but keeps the inputs: path, motion parameters, limits,
    // command and cycle times. It also switches off opt, constVeloMove and leadAxisDefined, so
    // their setters must be called after it. startFromPathInput gets here through reset(), which
    // means that values set before the idle cycle are lost.
    replanForced = false;
    plannerCompose.reset();
    interpCompose.reset();
    // The path object is optional; a segment without one skips this.
    if (path != nullptr) path->reset();

    motionOutput.clear();
    interpInput.clear();
    lawInterpOutput.clear();
    currentState.clear();
    lookAhead.clear();

    interpStateStatus = SEG_IDLE;
    leadAxisDefined = false;
    leadAxis = 0;
    opt = false;
    // True until a first plan succeeds. It tells a first plan, where a failure ends the segment,
    // from a replan, where a running law exists to fall back on.
    needInit = true;
    std::fill(std::begin(axisSyncCoef), std::end(axisSyncCoef), 0.0);
    std::fill(std::begin(axisLength), std::end(axisLength), 0.0);
    std::fill(std::begin(axisPassedLength), std::end(axisPassedLength), 0.0);
    interpActive = false;
    replanRequested = false;
    replanCanceled = false;
    pausedFlag = false;
    replanFailed = false;
    stopPlanned = false;
    constVeloMove = false;
    accumulatedTime = 0.0;

    clearError();
    optState.clear();
    nextSegmentPrepared = false;
    trackPathLength = 0.0;
    trajPassedTime = 0.0;
    leadAxisPosCoeff = 1.0;
}

// ---- inputs and plain accessors ----

int TrajectoryBaseNew::getCurrTrajType() const { return trajType; }

void TrajectoryBaseNew::reset() {
    uPathLength = 0.0;
    uParameter = 0.0;
    uPassedLength = 0.0;
    describedAtU = false;
    // From here on completionTest asks this segment again and no longer the one it was blending
    // into.
    blendToNew = nullptr;
    nextSegmentPrepared = false;
    pointIndex = 0;
    clear();
}

void TrajectoryBaseNew::resetEAxis() {
    // Decides how many axes are planned: with external axes every slot but the last, otherwise the
    // segment's own axisCount. It must run after reset(), whose clear() would wipe the
    // external-axis values written here.
    if (eaxisInterp) {
        motionAxisCount = kMaxAxes - 1;
        for (int k = 0; k < kEAxes; ++k) {
            eAxisStart[k] = pathInput.eaxisPoints[k][0];
            currentState.q_eaxis[k] = eAxisStart[k];
        }
    } else {
        motionAxisCount = axisCount;
        for (int k = 0; k < kEAxes; ++k) {
            eAxisStart[k] = 0.0;
            currentState.q_eaxis[k] = 0.0;
        }
    }
    // The planners see the same count that the loops over motionAxisCount use.
    motionInput.axis_count = static_cast<int32_t>(motionAxisCount);
    currentState.v_eaxis = v::mbl::Vector10();
    currentState.a_eaxis = v::mbl::Vector10();
    lookAheadPool[0].q_eaxis = currentState.q_eaxis;
}

void TrajectoryBaseNew::setPathInputParams(const PathInputParams& in) {
    pathInput = in;
    trajType = in.pathType;
}

void TrajectoryBaseNew::setMotionParams(const MotionInputParams& in) {
    // The axis count belongs to the segment and is set by resetEAxis, so the one in the incoming
    // block is discarded.
    const int32_t own = motionInput.axis_count;
    motionInput = in;
    motionInput.axis_count = own;
}

void TrajectoryBaseNew::setDefaultMotionParams(const DefaultJointMotion& in) { defaultJointMotion = in; }

void TrajectoryBaseNew::setMaxMotionParams(const MaxJointMotion& joint, const MaxCartMotion& cart,
                                           const MaxEAxisMotion& eaxis) {
    maxJointMotion = joint;
    maxCartMotion = cart;
    maxEAxisMotion = eaxis;
}

void TrajectoryBaseNew::setCmdInputParams(const CmdInputParams& in) { cmd = in.cmd; }

void TrajectoryBaseNew::setBlendInputParams(const BlendInputParams& in) { blendInput = in; }

void TrajectoryBaseNew::setVeloScaleInputParams(const VeloScaleInputParams& in) { veloScaleInput = in; }

void TrajectoryBaseNew::setTrajCoordInfo(const v::mbl::Vector6& tool, const v::mbl::Vector6& user,
                                         const v::mbl::Vector6& base) {
    coordInfo[0] = tool;
    coordInfo[1] = user;
    coordInfo[2] = base;
}

void TrajectoryBaseNew::setNextTraj(TrajectoryBaseNew* /*next*/) {}

void TrajectoryBaseNew::setNextTrajPath(PathBaseNew* /*next*/) {}

void TrajectoryBaseNew::setNextTrajInfo(const PathInputParams& /*path*/, const MotionInputParams& /*motion*/,
                                        const v::mbl::Vector6& /*tool*/, const v::mbl::Vector6& /*user*/,
                                        const v::mbl::Vector6& /*base*/) {}

void TrajectoryBaseNew::setProtectedStopInputParams(const ProtectedStopInputParams& in) {
    protectedStopInput = in;
}

void TrajectoryBaseNew::setOpt(bool on) { opt = on; }

void TrajectoryBaseNew::setAccOpt(bool on) { accOpt = on; }

void TrajectoryBaseNew::setPostureOpt(bool on) { postureOpt = on; }

void TrajectoryBaseNew::setEaxisInterp(bool on) { eaxisInterp = on; }

void TrajectoryBaseNew::setCycleTime(const double& lawCycle, const double& outputCycle, double minimum) {
    // The minimum bounds both cycles from below. The law cycle is merely stored here and reaches
    // interpCompose with the next setInterpParams or ramp, while setInterpCycleTime passes it on
    // at once.
    lawCycleTime = std::max(lawCycle, minimum);
    outputCycleTime = std::max(outputCycle, minimum);
}

void TrajectoryBaseNew::setInterpCycleTime(const double& a, const double& b) {
    lawCycleTime = std::max(a, b);
    interpCompose.setInterpCycleTime(lawCycleTime);
}

void TrajectoryBaseNew::setConstVeloMove(bool on) { constVeloMove = on; }

void TrajectoryBaseNew::setLeadAxisDefined(bool defined, unsigned axis, double coeff) {
    leadAxisDefined = defined;
    // An index out of range becomes 0, because leadAxis is used unchecked as an array index in
    // many places below.
    leadAxis = axis < kMaxAxes ? axis : 0;
    leadAxisPosCoeff = coeff;
}

void TrajectoryBaseNew::getLeadAxisPosCoeff(double* out) {
    if (out != nullptr) *out = leadAxisPosCoeff;
}

void TrajectoryBaseNew::calOptCycleValues(const SingleInterpOutput& value, bool viaKind) {
    // Feeds a law value sampled elsewhere into the segment instead of running interpCompose.
    // Either the kind maps it by its own method, or it is placed in the lead slot and spread over
    // the axes in the way runInterp does it.
    if (viaKind) {
        calOptCycleInterpingValues(value);
        return;
    }
    lawInterpOutput.output[leadAxis] = value;
    calEachCycleInterpingValues();
}

void TrajectoryBaseNew::setOptInterpParams(const InterpInputParams& in, const MotionOutputParams& out) {
    optInterpInput = in;
    optMotionOutput = out;
}

void TrajectoryBaseNew::getCurTrajectoryOutput(TrajectoryOutput* out) {
    if (out == nullptr) return;
    *out = snapshot;
    // The snapshot is taken in run(), so after a cycle that held its position this still reports
    // the last interpolated one.
    out->auxValue = 0.0;
}

void TrajectoryBaseNew::getInterpState(StateNew* out) {
    if (out != nullptr) *out = currentState;
}

int TrajectoryBaseNew::getInterpStateStatus() { return interpStateStatus; }

void TrajectoryBaseNew::getlookAheadResult(LookAheadResults& out) { out = lookAhead; }

void TrajectoryBaseNew::getOptState(StateNew* out) {
    if (out != nullptr) *out = optState;
}

void TrajectoryBaseNew::getPathOutParams(PathOutputParams* /*out*/) {}

void TrajectoryBaseNew::getOriOutParams(OriOutputParams* out) {
    if (out != nullptr) *out = *orientation.m_plans[0];
}

int TrajectoryBaseNew::getCurLeadAxisMotionPlanType() { return plannerCompose.getMotionPlannerLeadAxisType(); }

void TrajectoryBaseNew::getCurTrajInterpValues(InterpOutputParams* out) {
    if (out != nullptr) *out = trajInterpOutput;
}

void TrajectoryBaseNew::getCurLeadAxisInterpValues(SingleInterpOutput* out) {
    if (out != nullptr) *out = lawInterpOutput.output[leadAxis];
}

double TrajectoryBaseNew::getMotioPlanningTime() { return plannerCompose.getMotionPlannerTime(); }

double TrajectoryBaseNew::getCurTrajPassedTime() { return trajPassedTime; }

void TrajectoryBaseNew::getLeadAxisMotionIn(SingleMotionInput* out) const { plannerCompose.getLeadAxisMotionIn(out); }

void TrajectoryBaseNew::getMotionIn(MotionInputParams* out) { plannerCompose.getMotionPlannerInputParams(out); }

void TrajectoryBaseNew::getTrajMotionParams(MotionInputParams* out) { getMotionIn(out); }

unsigned TrajectoryBaseNew::getCurLeadAxis() { return leadAxis; }

bool TrajectoryBaseNew::isReplanCanceled() { return replanCanceled; }

bool TrajectoryBaseNew::isLookAheadError() { return lookAheadError; }

bool TrajectoryBaseNew::isTargetVeloChanged() { return false; }

void TrajectoryBaseNew::getInterpValueBasedOnU(double /*s*/, double /*ds*/, double /*dds*/,
                                               v::mbl::Vector20* /*pos*/, v::mbl::Vector20* /*vel*/,
                                               v::mbl::Vector20* /*acc*/) {}

v::mbl::Matrix4 TrajectoryBaseNew::getCurStateTrans() { return v::mbl::Matrix4::Identity(); }

int TrajectoryBaseNew::getCurLeadAxisInterpPhase() {
    // A lead axis beyond the segment's own axes reports a completed phase, whatever its law is
    // doing.
    if (leadAxis >= axisCount) return PHASE_COMPLETED;
    return lawInterpOutput.output[leadAxis].phase;
}

const double* TrajectoryBaseNew::getAxisSyncCoef() { return axisSyncCoef; }

unsigned TrajectoryBaseNew::getTrajDof() { return motionAxisCount; }

void TrajectoryBaseNew::calcOriInterpInfo(v::mbl::Vector3& /*a*/, v::mbl::Vector3& /*b*/, v::mbl::Vector3& /*c*/) {}

int TrajectoryBaseNew::recalcPathInfo() { return 0; }

void TrajectoryBaseNew::setStartTcpPos(const v::mbl::Vector6& pose) { startTcpPos = pose; }

v::mbl::Vector6 TrajectoryBaseNew::getStartTcpPos() { return startTcpPos; }

int TrajectoryBaseNew::getCurrentTrajInterpPhase() { return 0; }

void TrajectoryBaseNew::setTrackPathLength(const double& length) { trackPathLength = length; }

int TrajectoryBaseNew::getTrajectoryInterpPointIndex() const { return pointIndex; }

// The pointer is kept and used by later calls of clear() and reset(), so the path has to stay
// alive until it is replaced or set to null.
void TrajectoryBaseNew::setTrajPath(PathBaseNew* p) { path = p; }

void TrajectoryBaseNew::setResumePathLength(const double& length) { resumePathLength = length; }

void TrajectoryBaseNew::calcInterpOriConstrain(const v::mbl::Vector3& /*prevRpy*/,
                                               const v::mbl::Vector3& /*prevRate*/, const double& /*pathPos*/,
                                               v::mbl::Vector3& /*rpy*/, v::mbl::Vector3& /*rate*/,
                                               v::mbl::Vector3& /*acc*/, CalcInterpType /*type*/) {}

void TrajectoryBaseNew::updateLeadingAxisPlanning() {}

// ---- planning steps ----

bool TrajectoryBaseNew::isInitAndTargetStateEqual() {
    // The two bounds differ. A lead axis with 0.0005 left to go still needs planning once it is
    // known as the lead, but counts as standing at its target before. Without a lead, one axis
    // beyond the bound is enough to require a plan.
    if (leadAxisDefined) {
        const SingleMotionInput& lead = motionInput.input[leadAxis];
        return std::fabs(lead.p1 - lead.p0) <= kLeadEqualBound;
    }
    for (unsigned i = 0; i < motionAxisCount && i < kMaxAxes; ++i) {
        const SingleMotionInput& axis = motionInput.input[i];
        if (std::fabs(axis.p1 - axis.p0) > kAxisEqualBound) return false;
    }
    return true;
}

bool TrajectoryBaseNew::isInterpCompleted() {
    SingleInterpOutput lead;
    interpCompose.getMotionPlannerInterpOut(leadAxis, &lead);
    // Complete when the law says so or when the passed length has reached the axis length,
    // whichever comes first. Absolute values are compared because lengths carry a sign, and a
    // length of 0 therefore counts as complete at once.
    if (!lead.completed && std::fabs(axisPassedLength[leadAxis]) < std::fabs(axisLength[leadAxis])) return false;
    // Completion also moves the point index to the end point: 1 for paths given by start and end,
    // 2 where a via point lies between. Other kinds keep the index they have, so this query has a
    // side effect.
    switch (trajType) {
        case PATH_LINE:
        case PATH_BEZIER:
        case PATH_JOINT:
        case PATH_LINE_TCP:
        case PATH_JOINT_POS:
        case PATH_JOINT2:
        case PATH_JOINT_POS2:
            pointIndex = 1;
            break;
        case PATH_ARC:
        case PATH_FULL_CIRCLE:
            pointIndex = 2;
            break;
        default:
            break;
    }
    return true;
}

int TrajectoryBaseNew::calCurveOriCoeffs() {
    // A replan keeps the lengths measured at the first plan. Measuring again would set the passed
    // lengths to 0 and lose the distance already travelled.
    if (replanRequested) {
        errorCode = 0;
        return errorCode;
    }
    orientation.m_pathInput = pathInput;
    orientation.calParams();
    const OriOutputParams& plan = *orientation.m_plans[0];
    for (unsigned k = 0; k < kRotationAxes; ++k) {
        // The single turning angle is spread over three axis slots by the components of its
        // direction. A turn of 90 about (0, 0, 1) gives the lengths 0, 0 and 90.
        axisLength[kFirstOriAxis + k] = plan.oriLength * plan.dir[k];
        axisPassedLength[kFirstOriAxis + k] = 0.0;
    }
    axisLength[kArmAngleAxis] = plan.armAngleDelta;
    axisPassedLength[kArmAngleAxis] = 0.0;
    errorCode = orientation.m_error;
    return errorCode;
}

int TrajectoryBaseNew::calCurveEAxisCoeffs() {
    errorCode = 0;
    if (replanRequested) return errorCode;
    // Arcs run start, via, end; a spiral returns to its start.
    int end = 1;
    if (pathInput.pathType == PATH_ARC || pathInput.pathType == PATH_FULL_CIRCLE) end = 2;
    if (pathInput.pathType == PATH_SPIRAL) end = 0;
    for (int k = 0; k < kEAxes; ++k) {
        // The difference keeps its sign, which calcInterpSyncCoeffs carries into the coefficient
        // of the axis. For a spiral the start is subtracted from itself, giving 0.
        axisLength[kFirstEAxis + k] = pathInput.eaxisPoints[k][end] - pathInput.eaxisPoints[k][0];
        axisPassedLength[kFirstEAxis + k] = 0.0;
    }
    return errorCode;
}

bool TrajectoryBaseNew::calCurveCoeffs() {
    // Returns true on failure. The error is tested between the steps because the later ones write
    // errorCode anew: the zero set by calCurveEAxisCoeffs would otherwise hide a failed
    // orientation.
    calCurvePosCoeffs();
    if (detectError()) return true;
    calCurveOriCoeffs();
    if (detectError()) return true;
    calCurveEAxisCoeffs();
    return detectError();
}

void TrajectoryBaseNew::executeMotionPlan() {
    plannerCompose.reset();
    const unsigned planned = std::min<unsigned>(motionAxisCount, kMaxAxes);
    for (unsigned i = 0; i < planned; ++i) {
        SingleMotionInput& axis = motionInput.input[i];
        // A target velocity above the limit raises the limit.
        if (axis.vmax < std::fabs(axis.v1)) axis.vmax = std::fabs(axis.v1);
    }
    // Once a lead axis is known, replans stay with it and with the segment's synchronisation type.
    // The first plan leaves the choice to the composer, and the result is stored further below.
    if (leadAxisDefined)
        plannerCompose.setMotionParams(motionInput, leadAxis, static_cast<SynType>(synType));
    else
        plannerCompose.setMotionParams(motionInput, kNoLeadGiven, SYN_LEAD_AXIS);
    plannerCompose.execute();
    const PlannerCompose::ErrorArray codes = plannerCompose.getMotionPlannerError();

    if (leadAxisDefined) {
        // With a given lead its code alone decides; what the other axes report is not looked at.
        errorCode = codes.code[leadAxis];
    } else {
        if (planned == 0) {
            errorCode = traj_error::kNothingToPlan;
            return;
        }
        // One failed axis fails the whole plan, whereas axes without a distance are tolerated as
        // long as another one moves. With seven axes, six notices go on and seven raise the
        // "nothing to plan" notice.
        unsigned nothingToPlan = 0;
        for (unsigned i = 0; i < planned; ++i) {
            if (detectError(codes.code[i])) {
                errorCode = codes.code[i];
                return;
            }
            if (detectNoNeedPlanning(codes.code[i])) ++nothingToPlan;
        }
        if (nothingToPlan == planned) {
            errorCode = traj_error::kNothingToPlan;
            return;
        }
    }
    // planStep may arrive here with replanCanceled set, after the path coefficients of a replan
    // failed. Leaving before the results are fetched keeps interpInput and motionOutput describing
    // the law that is still running.
    if (detectError(errorCode) || replanCanceled) return;

    // Collected in locals first, so that a failure of the steeper replan below leaves the stored
    // law untouched.
    InterpInputParams newInterp;
    MotionOutputParams newMotion;
    plannerCompose.getMotionPlannerInterpOutput(&newInterp);
    plannerCompose.getMotionPlannerMotionOutput(&newMotion);
    if (!leadAxisDefined) {
        leadAxisDefined = true;
        // Clamped to the last slot, since the index is used on fixed-size arrays from here on.
        leadAxis = std::min<unsigned>(plannerCompose.getMotionPlannerLeadAxis(), kMaxAxes - 1);
    }

    // A law that runs past the axis' length is replanned with a steeper jerk.
    double travel = 0.0;
    // The overrun test concerns two law types; for the others travel stays 0 and passes. A length
    // of -100 with an end position of 100.5 is an overrun, as magnitudes are compared.
    const MotionPlannerType leadType = newMotion.output[leadAxis].type;
    if (leadType == OTGB) travel = newMotion.output[leadAxis].params[kOtgbEndPosition];
    if (leadType == OTGA_INTERRUPT) travel = newInterp.input[leadAxis].p1;
    if (std::fabs(travel) > std::fabs(axisLength[leadAxis])) {
        // The raised jerk stays in motionInput, so later plans of this segment start from it, and
        // jerkKept records that the given value no longer holds.
        motionInput.input[leadAxis].jmax *= kOvershootJerkFactor;
        jerkKept = false;
        plannerCompose.reset();
        plannerCompose.setMotionParams(motionInput, leadAxis, static_cast<SynType>(synType));
        plannerCompose.execute();
        errorCode = plannerCompose.getMotionPlannerError().code[leadAxis];
        if (detectError(errorCode)) {
            replanFailed = true;
            replanCanceled = true;
            return;
        }
        plannerCompose.getMotionPlannerInterpOutput(&newInterp);
        plannerCompose.getMotionPlannerMotionOutput(&newMotion);
    }
    interpInput = newInterp;
    motionOutput = newMotion;
}

bool TrajectoryBaseNew::replanLeadAxis() {
    // Plans the lead axis again from the current motionInput. On failure the stored law stays as
    // it was. On success the new law is stored but does not run yet: it reaches interpCompose
    // through setInterpParams.
    plannerCompose.reset();
    plannerCompose.setMotionParams(motionInput, leadAxis, static_cast<SynType>(synType));
    plannerCompose.execute();
    errorCode = plannerCompose.getMotionPlannerError().code[leadAxis];
    if (detectError()) return false;
    plannerCompose.getMotionPlannerInterpOutput(&interpInput);
    plannerCompose.getMotionPlannerMotionOutput(&motionOutput);
    return true;
}

void TrajectoryBaseNew::calcInterpSyncCoeffs() {
    // The ratios are fixed by the first plan. A replan changes the timing of the lead axis but not
    // the shape of the path, so they remain valid.
    if (!needInit) return;
    // Dividing by the magnitude keeps the direction of each axis. With a lead length of -200 the
    // lead gets -1 and an axis of length 50 gets 0.25.
    const double lead = std::fabs(axisLength[leadAxis]);
    const unsigned planned = std::min<unsigned>(motionAxisCount, kMaxAxes);
    for (unsigned i = 0; i < planned; ++i) {
        // Without a lead length nothing can follow it; the lead keeps its own law.
        if (lead > 0.0)
            axisSyncCoef[i] = axisLength[i] / lead;
        else
            axisSyncCoef[i] = i == leadAxis ? 1.0 : 0.0;
    }
}

void TrajectoryBaseNew::setInterpParams() {
    // A cancelled replan must not touch interpCompose, which goes on sampling the law it already
    // holds.
    if (replanCanceled) return;
    // The time spent in the old law is read and added up before the reset discards it.
    // getCurLeadAxisPassedTime relies on this sum to run on smoothly across replans.
    double passed = 0.0;
    interpCompose.getInterpComposePassedTime(&passed);
    accumulatedTime += passed;
    interpCompose.reset();
    interpCompose.setInterpParams(interpInput, motionOutput, lawCycleTime, leadAxis, static_cast<SynType>(synType));
}

void TrajectoryBaseNew::runInterp() {
    interpCompose.execute();
    interpCompose.getMotionPlannerInterpOut(&lawInterpOutput);
    const InterpCompose::ErrorArray codes = interpCompose.getMotionPlannerInterpError();
    // Maps the law values just fetched onto the axes, so it has to follow the fetch.
    calEachCycleInterpingValues();
    // Assigned last, so that the code of the lead axis's law is the one the state machine tests
    // after this cycle.
    errorCode = codes.code[leadAxis];
}

// ---- stop, resume, replan ----

bool TrajectoryBaseNew::planLeadStopRamp(unsigned L) {
    // Plans the ramp with axis L as the lead and loads it into interpCompose straight away. If
    // planning fails, the segment goes to its error state before interpCompose is changed.
    plannerCompose.reset();
    plannerCompose.setMotionParams(motionInput, L, SYN_LEAD_AXIS);
    plannerCompose.execute();
    errorCode = plannerCompose.getMotionPlannerError().code[L];
    if (detectError()) {
        interpStateStatus = SEG_ERROR;
        return false;
    }
    plannerCompose.getMotionPlannerInterpOutput(&interpInput);
    plannerCompose.getMotionPlannerMotionOutput(&motionOutput);
    // The time of the law the ramp replaces stays counted.
    double passed = 0.0;
    interpCompose.getInterpComposePassedTime(&passed);
    accumulatedTime += passed;
    interpCompose.reset();
    interpCompose.setInterpParams(interpInput, motionOutput, lawCycleTime, L, SYN_LEAD_AXIS);
    return true;
}

bool TrajectoryBaseNew::leadCanStop(const SingleInterpOutput& now, unsigned L, const SingleMotionInput& limits) {
    // With opt set the check is skipped and the stop counts as possible.
    if (opt) return true;
    SingleMotionInput check;
    check.p0 = now.position;
    check.v0 = now.velocity;
    check.a0 = now.acceleration;
    check.p1 = interpInput.input[L].p1;
    check.vmax = limits.vmax;
    check.amax = limits.amax;
    check.jmax = limits.jmax;
    check.T = 0.0;
    check.cycle = kDefaultCycle;
    // A trial run: the ramp and its interpolation input are computed into locals and dropped,
    // because the caller needs nothing but the error code.
    SingleMotionOutput ramp;
    SingleInterpInput rampInterp;
    const int code = AbstractPlanner::type4SStopOTG(check, 1.0, &ramp, &rampInterp);
    if (detectError(code)) {
        errorCode = code;
        interpStateStatus = SEG_ERROR;
        return false;
    }
    return true;
}

int TrajectoryBaseNew::stopCurTrajMotionPlanner() {
    errorCode = 0;
    const unsigned L = leadAxis;
    SingleInterpOutput now;
    interpCompose.getMotionPlannerInterpOut(L, &now);
    SingleMotionInput stop;
    plannerCompose.getLeadAxisMotionIn(&stop);
    const SingleMotionInput& own = motionInput.input[L];
    // The stop may use the larger of the limits the planner worked with and those of the segment,
    // so a law planned with raised limits can still be braked as hard as it was driven.
    stop.vmax = std::max(stop.vmax, own.vmax);
    stop.amax = std::max(stop.amax, own.amax);
    stop.jmax = std::max(stop.jmax, own.jmax);

    // Without motion on axis 0 there is no ratio to convert by, and the division below would be by
    // zero.
    if (cmd == CMD_PROTECTIVE_PAUSE && axisSyncCoef[0] != 0.0) {
        // The protective limits are path values; the lead axis may be another.
        const double s = std::fabs(axisSyncCoef[L] / axisSyncCoef[0]);
        // With a lead length of 200 and 50 on axis 0, the ratio is 1 / 0.25 = 4, so a path
        // deceleration of 1000 becomes 4000 on the lead axis. Taking the maximum means the
        // protective values can sharpen the stop but not soften it.
        stop.amax = std::max(stop.amax, protectedStopInput.stopDecel * s);
        stop.jmax = std::max(stop.jmax, protectedStopInput.stopJerk * s);
    }

    // In lead-axis mode one ramp on the lead stops the whole segment, as the other axes follow it
    // by their coefficients.
    if (synType == SYN_LEAD_AXIS) {
        stop.p0 = now.position;
        stop.v0 = now.velocity;
        stop.a0 = now.acceleration;
        stop.v1 = 0.0;
        if (!opt) {
            motionInput.clear(0);
            motionInput.planner_type[L] = OTG_STOP;
            motionInput.input[L] = stop;
            // The ramp is at least as steep as the law it replaces.
            motionInput.input[0].jmax = std::max(stop.jmax, std::fabs(interpInput.input[L].jmax));
        } else {
            // With opt set the lead is planned in unsigned travel: start, speed and target are
            // turned into magnitudes measured along the motion.
            motionInput.planner_type[L] = OTG_STOP;
            SingleMotionInput& lead = motionInput.input[L];
            // Must run while v0 still has its sign. The result is positive when the axis is
            // speeding up and negative when it is braking: v0 = -50 with a0 = -10 gives 10, and
            // with a0 = 10 it gives -10.
            lead.a0 = lead.v0 * lead.a0 > 0.0 ? std::fabs(lead.a0) : -std::fabs(lead.a0);
            lead.v0 = std::fabs(lead.v0);
            lead.p0 = std::fabs(axisPassedLength[L]);
            lead.v1 = 0.0;
            lead.p1 = std::fabs(axisLength[L]);
        }
        if (!planLeadStopRamp(L)) return errorCode;
    } else {
        // Kinds that plan every axis on its own bring their own stop; the
        // base only checks that the lead axis can stop.
        SingleMotionInput limits = own;
        if (cmd == CMD_PROTECTIVE_PAUSE && axisSyncCoef[0] != 0.0) {
            const double s = std::fabs(axisSyncCoef[L] / axisSyncCoef[0]);
            limits.amax = std::max(limits.amax, protectedStopInput.stopDecel * s);
            limits.jmax = std::max(limits.jmax, protectedStopInput.stopJerk * s);
        }
        if (!leadCanStop(now, L, limits)) return errorCode;
    }
    interpInput.input[L].jmax = motionInput.input[L].jmax;
    errorCode = 0;
    return 0;
}

void TrajectoryBaseNew::resumeCurRemainTrajMotionPlanner() {
    const unsigned L = leadAxis;
    // The rest of the move is planned as a new move from 0 at standstill. With a length of 100 and
    // a stop at 40, the new law runs from 0 to 60.
    const double pos = lawInterpOutput.output[L].position;
    double d = axisLength[L] - pos;
    // Rounding residue is set to an exact 0, so that the equality test which follows in excute
    // ends the segment and no law is planned for a vanishing distance.
    if (std::fabs(axisLength[L]) - pos < kResumeRestBound) d = 0.0;
    SingleMotionInput& lead = motionInput.input[L];
    const double oldV1 = lead.v1;
    lead.p0 = 0.0;
    lead.v0 = 0.0;
    lead.a0 = 0.0;
    // Replaces the stop law that the pause left as the planner type of the lead axis.
    motionInput.planner_type[L] = AUTO_OR_NONE;
    lead.p1 = d;
    bool ok = true;
    // The end velocity is worked out again for the remaining distance, a start from rest and the
    // given limits, with the former end velocity capped at vmax as the wish. The value asked for
    // at the first plan belonged to a longer run.
    lead.v1 = AbstractPlanner::chk4Traj(std::fabs(d), 0.0, std::fabs(std::min(oldV1, lead.vmax)), lead.amax,
                                        lead.jmax, ok);
}

void TrajectoryBaseNew::updateReplanFailedParmas() {
    // A first plan has no running law to return to, so it gets no second attempt here.
    if (!replanRequested) return;
    const unsigned L = leadAxis;
    SingleMotionInput& lead = motionInput.input[L];
    lead.p1 = std::fabs(axisLength[L]);
    // The limit is lifted to the start and end velocity where these exceed it: with v0 = 120, vmax
    // = 100 and v1 = 0 it becomes 120. Otherwise the law would have to begin above its own limit.
    lead.vmax = std::max({lead.v0, lead.vmax, lead.v1});
    lead.jmax *= kRetryJerkFactor;
    plannerCompose.setMotionParams(motionInput, L, SYN_LEAD_AXIS);
    plannerCompose.execute();
    errorCode = plannerCompose.getMotionPlannerError().code[L];
    if (detectError()) {
        // The running plan goes on; the planner sees the cancelled replan.
        errorCode = 0;
        // With errorCode back at 0, planStep continues as after a success, but replanCanceled
        // makes setInterpParams return early. Both are needed to keep the old law running.
        replanFailed = true;
        replanCanceled = true;
        return;
    }
    plannerCompose.getMotionPlannerInterpOutput(&interpInput);
    plannerCompose.getMotionPlannerMotionOutput(&motionOutput);
    if (!leadAxisDefined) {
        leadAxisDefined = true;
        leadAxis = std::min<unsigned>(plannerCompose.getMotionPlannerLeadAxis(), kMaxAxes - 1);
    }
}

// ---- the cycle ----

bool TrajectoryBaseNew::replanState(int32_t s) {
    // Relies on the numeric order of the state constants. A state added after SEG_INTERPOLATING
    // accepts replan commands unless it is excluded here.
    return s >= SEG_INTERPOLATING && s != SEG_RESERVED && s != SEG_FINISHED && s != SEG_ERROR;
}

bool TrajectoryBaseNew::pauseOrStopCommand() const {
    return cmd == CMD_PAUSE || cmd == CMD_STOP || cmd == CMD_PROTECTIVE_PAUSE;
}

bool TrajectoryBaseNew::completionTest() {
    // While blending into another segment, that segment's progress decides when this one is
    // complete.
    return blendToNew != nullptr ? blendToNew->isInterpCompleted() : isInterpCompleted();
}

void TrajectoryBaseNew::startFromPathInput() {
    // Comes first because it clears currentState, the look-ahead and optState, which are filled
    // again below.
    reset();
    clearError();
    StateNew* const starts[] = {&currentState, &prevState, lookAhead.states[0], &optState};
    // A Bezier corner starts with the orientation its kind left in the state.
    const double keptRpy[kRotationAxes] = {currentState.q[3], currentState.q[4], currentState.q[5]};
    // The previous state needs the start as well: the idle cycle has no law yet, so tail() holds,
    // and hold() copies prevState over currentState.
    for (StateNew* s : starts) {
        for (int c = 0; c < kPointValues; ++c) s->q[c] = pathInput.points[c][0];
        for (int k = 0; k < kEAxes; ++k) s->q_eaxis[k] = pathInput.eaxisPoints[k][0];
        s->arm_angle = pathInput.armAngles[0];
    }
    // clear() does not touch prevState, so the rates of the last move are removed by hand. Left in
    // place, they would be output by the first hold.
    prevState.v = v::mbl::Vector10();
    prevState.a = v::mbl::Vector10();
    prevState.v_eaxis = v::mbl::Vector10();
    prevState.a_eaxis = v::mbl::Vector10();
    prevState.arm_angle_v = 0.0;
    prevState.arm_angle_a = 0.0;
    needInit = true;

    const int32_t type = pathInput.pathType;
    // For these two types the filters and startRpy keep their former values.
    if (type != PATH_JOINT && type != PATH_JOINT2) {
        for (int k = 0; k < kRotationAxes; ++k) startRpy[k] = pathInput.points[kFirstRotationAxis + k][0];
        const v::mbl::Rotation r = v::mbl::Rotation::fromRPY(
            startRpy[0] * deg2rad, startRpy[1] * deg2rad, startRpy[2] * deg2rad, v::mbl::XYZ_FIXED);
        for (int k = 0; k < kOriFilters; ++k) {
            // The index runs row by row, so k = 5 is row 1, column 2. Starting each filter at its
            // matrix element lets the filtered orientation begin at the start pose.
            const double element = r.matrix(k / 3, k % 3);
            oriFilters[k].init(element);
            oriFilters2[k].init(element);
        }
    }
    // Follows the seeding above because it decides whether the external-axis values of the current
    // state stay or are set to 0.
    resetEAxis();
    if (type == PATH_LINE_TCP) {
        for (StateNew* s : starts) {
            // startTcpPos is held in metres and radians, while the states use millimetres and
            // degrees: 0.5 m becomes 500 mm. The values from the path input written above are
            // replaced.
            for (int c = 0; c < kTranslationAxes; ++c) s->q[c] = m2mm * startTcpPos[c];
            for (int c = kFirstRotationAxis; c < kCartesianAxes; ++c) s->q[c] = rad2deg * startTcpPos[c];
        }
    }
    if (type == PATH_BEZIER) {
        // Kept in the previous state too: the hold that follows copies it over.
        for (int c = 0; c < kRotationAxes; ++c) {
            currentState.q[kFirstRotationAxis + c] = keptRpy[c];
            prevState.q[kFirstRotationAxis + c] = keptRpy[c];
        }
    }
}

bool TrajectoryBaseNew::planStep() {
    // Returns true when the caller should go on with tail(); after false the cycle ends with
    // currentState as it was. Each exit has to stop the time probe started here.
    TimeLog* const probes = TimeLog::getInstance();
    probes->start(TimeLog::TIME_INDEX_0);
    const bool coefficientsFailed = calCurveCoeffs();
    // Cleared after the coefficients and before the possible cancel below, so that a cancel from
    // an earlier replan does not suppress this one.
    replanCanceled = false;
    if (coefficientsFailed) {
        if (replanRequested) {
            // The running plan goes on.
            replanCanceled = true;
        } else {
            interpStateStatus = SEG_ERROR;
            probes->stop(TimeLog::TIME_INDEX_0);
            return false;
        }
    }
    calcMotionLawParam();
    // Not an error: with the distance gone there is no law to run. updateTrajectoryState makes the
    // same test in the planning state and finishes the segment.
    if (isInitAndTargetStateEqual()) {
        interpActive = false;
        probes->stop(TimeLog::TIME_INDEX_0);
        return false;
    }
    executeMotionPlan();
    if (detectError()) {
        // A failed replan is tried once more with a steeper jerk. errorCode is tested again
        // afterwards, since that attempt clears it even when the replan is given up.
        if (!needInit) updateReplanFailedParmas();
        if (needInit || detectError()) {
            interpStateStatus = SEG_ERROR;
            probes->stop(TimeLog::TIME_INDEX_0);
            return false;
        }
    }
    // The ratios are computed before the hook, which may need them, and again after it, in case a
    // kind changed the lead axis there. Both calls do nothing once needInit is false, so that flag
    // is cleared later.
    calcInterpSyncCoeffs();
    updateLeadingAxisPlanning();
    calcInterpSyncCoeffs();
    // Has to precede the clearing of the flags: here the new law replaces the running one.
    setInterpParams();
    needInit = false;
    interpActive = true;
    replanRequested = false;
    replanForced = false;
    probes->stop(TimeLog::TIME_INDEX_0);
    return true;
}

// Repeats the last interpolated state, or the start while nothing has run yet.
void TrajectoryBaseNew::hold() { currentState = prevState; }

void TrajectoryBaseNew::run() {
    TimeLog* const probes = TimeLog::getInstance();
    probes->start(TimeLog::TIME_INDEX_1);
    runInterp();
    // Recorded together with the inputs and laws of this cycle, so that getCurTrajectoryOutput
    // returns values that belong together.
    snapshot.replanned = replanRequested;
    snapshot.motionInput = motionInput;
    snapshot.veloScale = veloScaleInput;
    snapshot.leadAxis = leadAxis;
    snapshot.motionOutput = motionOutput;
    snapshot.pathInput = pathInput;
    snapshot.interpOutput = lawInterpOutput;
    // Saved after the interpolation, so a hold in the next cycle repeats this output and not the
    // one before it.
    prevState = currentState;
    // Counts output cycles, whereas accumulatedTime counts the time of the laws. The two can drift
    // apart when the cycle times differ.
    trajPassedTime += outputCycleTime;
    probes->stop(TimeLog::TIME_INDEX_1);
}

void TrajectoryBaseNew::tail() {
    // The common end of a cycle: sample the law when one is active, else stand still.
    if (interpActive)
        run();
    else
        hold();
}

void TrajectoryBaseNew::excute() {
    const int32_t s = interpStateStatus;
    // Handled before the switch so that a replan command is planned in the same cycle, whichever
    // of the accepted states the segment is in.
    if (replanState(s) && cmd == CMD_REPLAN) {
        interpStateStatus = SEG_PLANNING;
        // Without an earlier plan this is an ordinary first plan, for which lengths must be
        // measured and errors are final.
        replanRequested = !needInit;
        if (planStep()) tail();
        return;
    }
    switch (s) {
        case SEG_IDLE:
            startFromPathInput();
            tail();
            return;
        case SEG_PLANNING:
            if (planStep()) tail();
            return;
        case SEG_INTERPOLATING:
            interpActive = true;
            // Once the ramp is planned, the following cycles just sample it. Without the
            // stopPlanned test a pause command that stays set would plan a new ramp in each cycle.
            if (completionTest() || stopPlanned) {
                tail();
                return;
            }
            if (pauseOrStopCommand()) {
                // A Bezier segment gets no ramp here; the flag alone marks its stop as dealt with.
                if (trajType != PATH_BEZIER) {
                    stopCurTrajMotionPlanner();
                    stopPlanned = true;
                    // The cycle ends without sampling, as there is no valid ramp to follow.
                    if (detectError()) {
                        interpStateStatus = SEG_ERROR;
                        return;
                    }
                } else {
                    stopPlanned = true;
                }
            }
            tail();
            return;
        case SEG_PAUSED:
            stopPlanned = false;
            // Set by updateTrajectoryStoppingState, so it marks the first cycle after the law ran
            // out. That cycle switches the interpolation off; later paused cycles reach hold()
            // through tail().
            if (pausedFlag) {
                pausedFlag = false;
                interpActive = false;
                if (cmd != CMD_RESUME) {
                    hold();
                    return;
                }
            } else if (cmd != CMD_RESUME) {
                tail();
                return;
            }
            // There is no plan to resume. updateTrajectoryState sends such a segment to the
            // planning state when it sees the resume command.
            if (needInit) return;
            if (trajType == PATH_BEZIER) {
                // Forces a complete new plan, as the remaining distance of a Bezier segment is not
                // planned by the step below.
                needInit = true;
                tail();
                return;
            }
            resumeCurRemainTrajMotionPlanner();
            // Marks the coming plan as a continuation: calCurveOriCoeffs and calCurveEAxisCoeffs
            // then keep the lengths and what has been passed of them.
            replanRequested = true;
            if (detectError()) {
                interpStateStatus = SEG_ERROR;
                return;
            }
            // p1 - p0 now holds the remaining distance, so this asks whether anything is left to
            // travel after the pause.
            if (isInitAndTargetStateEqual()) {
                interpActive = false;
                if (interpStateStatus != SEG_FINISHED) needInit = true;
                hold();
                return;
            }
            if (interpStateStatus != SEG_FINISHED) needInit = true;
            tail();
            return;
        case SEG_FINISHED:
            stopPlanned = false;
            needInit = true;
            tail();
            return;
        default:
            tail();
            return;
    }
}

int TrajectoryBaseNew::updateTrajectoryStoppingState() {
    // Reached when a law has run out, be it at the target or at the end of a stop ramp. Under a
    // pause command the plan is kept for a resume; otherwise it is given up and needInit demands a
    // new one.
    if (cmd == CMD_PAUSE || cmd == CMD_PROTECTIVE_PAUSE) {
        pausedFlag = true;
        return SEG_PAUSED;
    }
    interpActive = false;
    needInit = true;
    return SEG_FINISHED;
}

void TrajectoryBaseNew::updateTrajectoryState() {
    const int32_t s = interpStateStatus;
    // Mirrors the test in excute, so a replan command that arrives between the two calls is not
    // lost.
    if (replanState(s) && cmd == CMD_REPLAN && !needInit) replanRequested = true;
    switch (s) {
        case SEG_IDLE: {
            // Motion outranks the command, because a robot still moving needs a law to brake with.
            // On a stop command v0 = 0.2 leads to planning, while v0 = 0.05 with a small a0
            // finishes at once.
            bool moving = false;
            for (unsigned i = 0; i < motionAxisCount && i < kMaxAxes; ++i) {
                const SingleMotionInput& axis = motionInput.input[i];
                if (std::fabs(axis.v0) > kMovingVelocity || std::fabs(axis.a0) > kMovingAcceleration) moving = true;
            }
            if (moving)
                interpStateStatus = SEG_PLANNING;
            else if (cmd == CMD_STOP)
                interpStateStatus = SEG_FINISHED;
            else if (cmd == CMD_PAUSE || cmd == CMD_PROTECTIVE_PAUSE)
                interpStateStatus = SEG_PAUSED;
            else
                interpStateStatus = SEG_PLANNING;
            return;
        }
        case SEG_PLANNING: {
            // The order matters: an error outranks completion, and the check for an empty move
            // comes before completionTest, which reads the state of a law that such a move does
            // not have.
            if (detectError()) {
                interpStateStatus = SEG_ERROR;
            } else if (isInitAndTargetStateEqual()) {
                interpStateStatus = SEG_FINISHED;
            } else if (completionTest()) {
                interpStateStatus = updateTrajectoryStoppingState();
            } else {
                interpStateStatus = SEG_INTERPOLATING;
                if (replanRequested || replanForced) {
                    // A pause or stop still to be planned is planned from the
                    // running law first, unless that law is an online one.
                    const int leadType = getCurLeadAxisMotionPlanType();
                    const bool stopFirst =
                        !stopPlanned && pauseOrStopCommand() && leadType != OTGB && leadType != OTGA_INTERRUPT;
                    // When the stop goes first, the interpolating state set above stands and the
                    // next excute plans the ramp there. The replan request stays pending
                    // meanwhile.
                    if (!stopFirst) interpStateStatus = SEG_PLANNING;
                }
            }
            return;
        }
        case SEG_INTERPOLATING:
            // Completion is tested before a pending replan, so a move that has already ended is
            // not planned again.
            if (detectError())
                interpStateStatus = SEG_ERROR;
            else if (completionTest())
                interpStateStatus = updateTrajectoryStoppingState();
            else if (replanRequested || replanForced)
                interpStateStatus = SEG_PLANNING;
            return;
        case SEG_PAUSED:
            if (detectError()) {
                interpStateStatus = SEG_ERROR;
            } else if (cmd == CMD_RESUME) {
                // On resume, a segment that was paused before its first plan, for instance
                // straight from idle, is planned as a new move.
                if (needInit) {
                    interpStateStatus = SEG_PLANNING;
                } else if (interpStateStatus == SEG_FINISHED) {
                    // A kind finished the segment meanwhile.
                } else if (trajType == PATH_BEZIER) {
                    interpStateStatus = SEG_PLANNING;
                    needInit = true;
                } else if (isInitAndTargetStateEqual()) {
                    if (interpStateStatus != SEG_FINISHED) {
                        interpActive = false;
                        interpStateStatus = SEG_FINISHED;
                    }
                } else if (interpStateStatus != SEG_FINISHED) {
                    interpStateStatus = SEG_PLANNING;
                    needInit = true;
                }
            } else if (cmd == CMD_STOP) {
                // A paused segment has no law running, so a stop can end it without a ramp.
                interpStateStatus = SEG_FINISHED;
            }
            return;
        default:
            return;
    }
}

void TrajectoryBaseNew::lookAheadRunInterp(LookAheadResults* results, int start, int count) {
    // Predictions need a loaded law; without one the results are left as they are.
    if (!interpActive || results == nullptr || start < 0 || count < 0) return;
    // Predictions go into the fixed pool only.
    const int last = std::min(start + count, kLookAheadSlots);
    InterpOutputParams work;
    for (int i = 0; start + i < last; ++i) {
        int flag = 0;
        // The step number counts from 0 at this call, while the slot counts from start. With start
        // 2 and count 3, steps 0 to 2 fill slots 2 to 4 and the result count ends at 5, given
        // enough slots.
        calLookAheadEachCycleInterpingValues(i, flag, &work, results, start + i);
        results->count = start + i + 1;
        results->valid[start + i] = 1;
        // The sample on which the law completes is still stored and counted; later slots keep
        // their old content.
        if (work.output[leadAxis].completed) break;
    }
}

// ---- queries ----

double TrajectoryBaseNew::getCurInterpComposePassedTime() {
    double passed = 0.0;
    interpCompose.getInterpComposePassedTime(&passed);
    return passed;
}

// The sum of the laws already replaced and the one now running, so the value does not fall back to
// 0 at a replan.
double TrajectoryBaseNew::getCurLeadAxisPassedTime() { return accumulatedTime + getCurInterpComposePassedTime(); }

double TrajectoryBaseNew::getCurLeadAxisRemainTime() {
    const double passed = getCurInterpComposePassedTime();
    // While pausing only the stop ramp runs; the plan's remainder is frozen.
    if (cmd == CMD_PAUSE || cmd == CMD_PROTECTIVE_PAUSE) return lastRemainTime - passed;
    const unsigned a = leadAxisDefined ? leadAxis : 0;
    double r = remainingAfter(lawDuration(motionOutput.output[a], true), passed);
    if (trajType == PATH_BEZIER) r -= bezierTimeOffset;
    lastRemainTime = r;
    return r;
}

double TrajectoryBaseNew::getCurInterpComposeRemainTime() {
    // Reports on the law currently loaded and nothing else: it applies neither the freeze during a
    // pause nor the Bezier offset, and type A is read from remain_time.
    const unsigned a = leadAxisDefined ? leadAxis : 0;
    return remainingAfter(lawDuration(motionOutput.output[a], false), getCurInterpComposePassedTime());
}

int TrajectoryBaseNew::getCurLeadAxisPathLength(double* out) {
    // A path described over u has its own length values, which stand in for the axis arrays. The
    // return value is then 0; otherwise it is -1 when the lead axis lies outside the segment's own
    // axes.
    if (describedAtU) {
        *out = uPathLength;
        return 0;
    }
    return axisSpan(axisLength, nullptr, leadAxis, axisCount, out);
}

int TrajectoryBaseNew::getCurLeadAxisRemainLength(double* out) {
    if (describedAtU) {
        *out = uPathLength - uPassedLength;
        return 0;
    }
    // The result is a magnitude: a length of -100 with -40 passed leaves 60.
    return axisSpan(axisLength, axisPassedLength, leadAxis, axisCount, out);
}

int TrajectoryBaseNew::getCurLeadAxisPassedLength(double* out) {
    if (describedAtU) {
        *out = uPassedLength;
        return 0;
    }
    return axisSpan(axisPassedLength, nullptr, leadAxis, axisCount, out);
}

int TrajectoryBaseNew::getCurTrajPathLengthBaseOnIndex(unsigned axis, double* out) {
    // Axis 0 stands for the path over u, while other axes are read from their arrays. Indices past
    // the end read the last slot and still return 0.
    if (describedAtU) {
        *out = axis == 0 ? uPathLength : axisLength[std::min<unsigned>(axis, kMaxAxes - 1)];
        return 0;
    }
    return axisSpan(axisLength, nullptr, axis, axisCount, out);
}

int TrajectoryBaseNew::getCurRemainLengthBasedOnIndex(unsigned axis, double* out) {
    if (describedAtU) {
        const unsigned i = std::min<unsigned>(axis, kMaxAxes - 1);
        *out = axis == 0 ? uPathLength - uPassedLength : std::fabs(axisLength[i] - axisPassedLength[i]);
        return 0;
    }
    return axisSpan(axisLength, axisPassedLength, axis, axisCount, out);
}

int TrajectoryBaseNew::getCurPassedLengthBaseOnIndex(unsigned axis, double* out) {
    if (describedAtU) {
        *out = axis == 0 ? uPassedLength : std::fabs(axisPassedLength[std::min<unsigned>(axis, kMaxAxes - 1)]);
        return 0;
    }
    // Checked against the planned axes, not the segment's own, so external axes are valid here
    // when they are interpolated.
    return axisSpan(axisPassedLength, nullptr, axis, std::min<unsigned>(motionAxisCount, kMaxAxes), out);
}

int TrajectoryBaseNew::getCurLeadAxisLengthDescribedAtU(double* out) {
    // Decides what the lead length means on a path over u: a lead other than axis 0 has a length
    // of its own, while axis 0 or an index out of range refers to the path itself.
    const bool ownAxis = leadAxis != 0 && leadAxis < axisCount;
    if (describedAtU) {
        *out = ownAxis ? axisLength[leadAxis] : uPathLength;
        return 0;
    }
    return axisSpan(axisLength, nullptr, leadAxis, axisCount, out);
}

int TrajectoryBaseNew::getCurLeadAxisRemainLengthDescribedAtU(double* out) {
    // Same choice as for the length: the remainder comes from the lead's own slot unless the lead
    // is the path.
    const bool ownAxis = leadAxis != 0 && leadAxis < axisCount;
    if (describedAtU) {
        *out = ownAxis ? std::fabs(axisLength[leadAxis] - axisPassedLength[leadAxis]) : uPathLength - uPassedLength;
        return 0;
    }
    return axisSpan(axisLength, axisPassedLength, leadAxis, axisCount, out);
}

int TrajectoryBaseNew::getCurLeadAxisPassedLengthDescribedAtU(double* out) {
    // The passed length follows the same rule, so that length, passed and remaining values refer
    // to the same axis.
    const bool ownAxis = leadAxis != 0 && leadAxis < axisCount;
    if (describedAtU) {
        *out = ownAxis ? std::fabs(axisPassedLength[leadAxis]) : uPassedLength;
        return 0;
    }
    return axisSpan(axisPassedLength, nullptr, leadAxis, axisCount, out);
}

int TrajectoryBaseNew::getCurLeadAxisDecPhaseLength(double* out) {
    // Falls back to axis 0, as axisSpan does, but the return value reflects the law type and not
    // the index.
    const unsigned a = leadAxis < axisCount ? leadAxis : 0;
    const SingleMotionOutput& law = motionOutput.output[a];
    // The braking time and cruise speed are read from parameters that belong to this law type, so
    // others report 0 and -1.
    if (law.type != DOUBLE_S) {
        *out = 0.0;
        return -1;
    }
    // Distance covered while braking from the cruise speed to the end speed.
    *out = std::fabs((interpInput.input[a].v1 + law.params[DS_VLIM]) / 2.0 * law.params[DS_TD]);
    return 0;
}

int TrajectoryBaseNew::getCurInterpValuesBasedOnIndex(unsigned axis, SingleInterpOutput* out) {
    // When the axes follow the lead, the lead alone has a law to read, and asking for another axis
    // gives a cleared result and -1. In the other modes the axis index goes to interpCompose
    // unchecked.
    if (synType != SYN_LEAD_AXIS || axis == leadAxis) {
        interpCompose.getMotionPlannerInterpOut(axis, out);
        return 0;
    }
    out->clear();
    return -1;
}

void TrajectoryBaseNew::getMotionOutOnIndex(unsigned axis, SingleMotionOutput* out) {
    // The lead is the one valid axis when the others follow it; otherwise each planned axis has an
    // output. An invalid index gives a cleared result, without an error code.
    const bool valid = synType == SYN_LEAD_AXIS ? axis == leadAxis : axis < motionAxisCount && axis < kMaxAxes;
    if (valid)
        *out = motionOutput.output[axis];
    else
        out->clear();
}

void TrajectoryBaseNew::getInterpInIndex(unsigned axis, SingleInterpInput* out) {
    const bool valid = synType == SYN_LEAD_AXIS ? axis == leadAxis : axis < motionAxisCount && axis < kMaxAxes;
    if (valid)
        *out = interpInput.input[axis];
    else
        out->clear();
}

void TrajectoryBaseNew::getLastPlannerOutput(double* time, int* axis, SingleInterpInput* in,
                                             SingleMotionOutput* out) {
    // Each pointer may be null when the caller does not need that value.
    if (time != nullptr) *time = getCurInterpComposePassedTime();
    if (axis != nullptr) *axis = static_cast<int>(leadAxis);
    if (in != nullptr) *in = interpInput.input[leadAxis];
    if (out != nullptr) *out = motionOutput.output[leadAxis];
}

// ---- rotations ----

v::mbl::Matrix4 TrajectoryBaseNew::RotationMatrix(const v::mbl::Vector3& a, const v::mbl::Vector3& b) {
    v::mbl::Matrix4 R = v::mbl::Matrix4::Identity();
    // The cosine of the angle between a and b. This holds for unit vectors, which the caller must
    // supply, as nothing is normalised here.
    const double c = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    // The general formula divides by 1 + c, which goes to 0 for opposite vectors, so these cases
    // are built from two reflections.
    if (1.0 - std::fabs(c) < kParallelBound) {
        // Parallel or opposite: reflect through the coordinate axis least
        // aligned with a.
        const double ax = std::fabs(a[0]), ay = std::fabs(a[1]), az = std::fabs(a[2]);
        v::mbl::Vector3 x;
        if (ax < ay) {
            if (ax < az)
                x[0] = 1.0;
            else
                x[2] = 1.0;
        } else {
            if (ay < az)
                x[1] = 1.0;
            else
                x[2] = 1.0;
        }
        // The first reflection carries a to x and the second carries x to b. Choosing x far from
        // the direction of a keeps both difference vectors well away from zero length, by which c1
        // and c2 divide.
        double u[3], w[3];
        for (int i = 0; i < 3; ++i) {
            u[i] = x[i] - a[i];
            w[i] = x[i] - b[i];
        }
        const double c1 = 2.0 / (u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        const double c2 = 2.0 / (w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        // The factor of the mixed term that appears when the two reflections are multiplied out.
        // Two reflections together are a proper rotation, without mirroring.
        const double c3 = c1 * c2 * (u[0] * w[0] + u[1] * w[1] + u[2] * w[2]);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                R(i, j) = (i == j ? 1.0 : 0.0) - c1 * u[i] * u[j] - c2 * w[i] * w[j] + c3 * w[i] * u[j];
        return R;
    }
    // The cross product of a and b: its direction is the turning axis and its length the sine of
    // the angle.
    const double vx = a[1] * b[2] - a[2] * b[1];
    const double vy = a[2] * b[0] - a[0] * b[2];
    const double vz = a[0] * b[1] - a[1] * b[0];
    const double h = 1.0 / (1.0 + c);
    R(0, 0) = c + h * vx * vx;
    R(1, 1) = c + h * vy * vy;
    R(2, 2) = c + h * vz * vz;
    // The signs of the cross terms make R turn b into a for column vectors. With a = (1, 0, 0) and
    // b = (0, 1, 0), vz is 1, so R(0, 1) = 1 and R(1, 0) = -1, and R times b gives a.
    R(0, 1) = h * vx * vy + vz;
    R(1, 0) = h * vx * vy - vz;
    R(0, 2) = h * vx * vz - vy;
    R(2, 0) = h * vx * vz + vy;
    R(1, 2) = h * vy * vz + vx;
    R(2, 1) = h * vy * vz - vx;
    return R;
}

v::mbl::Vector3 TrajectoryBaseNew::RotationMatrixToRpy(const v::mbl::Vector3& a, const v::mbl::Vector3& b) {
    const v::mbl::Matrix4 R = RotationMatrix(a, b);
    // Using the root of the first column keeps pitch within plus and minus 90 degrees and accurate
    // near both ends, where an arcsine would lose digits.
    double pitch = std::atan2(-R(2, 0), std::sqrt(R(0, 0) * R(0, 0) + R(1, 0) * R(1, 0)));
    double roll, yaw;
    if (std::fabs(pitch - M_PI / 2.0) >= kGimbalBound && std::fabs(pitch + M_PI / 2.0) >= kGimbalBound) {
        // Positive in this branch, so dividing both arguments by it does not change the quadrant.
        const double cp = std::cos(pitch);
        yaw = std::atan2(R(1, 0) / cp, R(0, 0) / cp);
        roll = std::atan2(R(2, 1) / cp, R(2, 2) / cp);
    } else {
        // At a vertical pitch, roll and yaw turn about the same line, so just their combination is
        // determined. Yaw is set to 0 and roll takes the whole turn.
        pitch = std::fabs(pitch - M_PI / 2.0) < kGimbalBound ? M_PI / 2.0 : -M_PI / 2.0;
        yaw = 0.0;
        roll = std::atan2(-R(1, 2), R(1, 1));
    }
    // In radians, unlike the RPY values in the states, which are in degrees.
    return v::mbl::Vector3{roll, pitch, yaw};
}

}  // namespace tpl
}  // namespace v
