#include "rtl/blend/BlendToNew.h"

#include <algorithm>
#include <cmath>

#include "rtl/blend/JJBlend.h"
#include "tpl/segment/JointTo6New_2.h"

namespace v {
namespace tpl {

namespace {

// The blend corner of a joint-space pair of moves (planner classification).
constexpr int32_t kJointSpaceCorner = 12;
// Shares of the way to the blend start at which the corner is checked again.
constexpr double kFirstMark = 0.7;
constexpr double kSecondMark = 0.85;
// The segment base is built for the six arm axes.
constexpr unsigned kArmAxes = 6;

}  // namespace

BlendToNew::BlendToNew(v::kdl::RobotSolver* robotSolver)
    : TrajectoryBaseNew(kArmAxes), solver(robotSolver), eAxisTransSolver(new v::rtl::EAxiaTransSolver(robotSolver)) {
    leadAxisDefined = true;
    leadAxis = 0;
    needInit = false;
    replanRequested = false;
    lawCycleTime = kDefaultCycle;
    axisCount = kOwnAxes;
    motionAxisCount = kOwnMotionAxes;
    motionInput.axis_count = static_cast<int32_t>(kOwnMotionAxes);
}

BlendToNew::~BlendToNew() = default;

// ---- wiring ----

void BlendToNew::setTrajectoryBaseNew(TrajectoryBaseNew* traj) {
    wrappedTraj = traj;
    axisCount = traj->getTrajDof();
    interpStateStatus = traj->getInterpStateStatus();
}

void BlendToNew::setNextTraj(TrajectoryBaseNew* next) {
    // Only the Bezier kind runs path type 3.
    nextTraj = next != nullptr && next->getCurrTrajType() == PATH_BEZIER ? next : nullptr;
}

void BlendToNew::setNextTrajPath(PathBaseNew* path) { nextTrajPath = path; }

void BlendToNew::setNextTrajInfo(const PathInputParams& path, const MotionInputParams& motion,
                                 const v::mbl::Vector6& tool, const v::mbl::Vector6& user,
                                 const v::mbl::Vector6& base) {
    nextPathInput = path;
    nextMotionInput = motion;
    nextCoordInfo[0] = tool;
    nextCoordInfo[1] = user;
    nextCoordInfo[2] = base;
}

void BlendToNew::setJJBlend(v::rtl::JJBlend* blend, TrajectoryBaseNew* next) {
    jjBlend = blend;
    nextJointTraj = dynamic_cast<JointTo6New_2*>(next);
}

void BlendToNew::setEaxisParam(const EAxisSchemeParams* schemes, const v::mbl::Vector6& base, bool on) {
    eaxisInterp = on;
    eAxisTransSolver->reset();
    eAxisTransSolver->setCycleTime(lawCycleTime);
    if (on) eAxisTransSolver->setEaxisSchemeParam(schemes);
    nextCoordInfo[2] = base;
}

void BlendToNew::setBlendTailInfo(const BlendOutputNew& info) { tailInfo = info; }

void BlendToNew::setBlendCancel(bool cancel) {
    blendCancel = cancel;
    nextTraj = nullptr;
}

void BlendToNew::setCycleTime(const double& lawCycle, const double& outputCycle, double minimum) {
    lawCycleTime = std::max(minimum, lawCycle);
    outputCycleTime = std::max(minimum, outputCycle);
    if (wrappedTraj != nullptr) wrappedTraj->setCycleTime(lawCycle, outputCycle, minimum);
}

// ---- progress ----

bool BlendToNew::lineOrArcMove() const {
    const int32_t t = pathInput.pathType;
    return t == PATH_LINE || t == PATH_ARC || t == PATH_LINE_TCP || t == PATH_FULL_CIRCLE;
}

bool BlendToNew::jointMove() const {
    const int32_t t = pathInput.pathType;
    return t == PATH_JOINT || t == PATH_JOINT2;
}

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
            axisLength[0] = tailCut + blendStartLength;
            interpStateStatus = SEG_INTERPOLATING;
        } else {
            blendStartLength = axisLength[0] - tailCut;
            axisLength[0] = blendStartLength + blendCurveLength;
        }
        writeBack();
    } else if (jointMove()) {
        leadAxis = std::min<unsigned>(wrappedTraj->getCurLeadAxis(), kMaxAxes - 1);
        copyLengths();
        const double a = axisLength[leadAxis];
        if (blendInput.blendType == kJointSpaceCorner) {
            // The joint-space blend runs the whole joint move; only the
            // blend start is needed.
            blendStartLength = blendCancel ? std::fabs(a) : std::fabs(a) - tailCut;
        } else {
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
    }
    // B-spline moves cut whole spans inside their own segment kind, which
    // is not part of this library yet: their lengths are left alone, as for
    // a wrapped segment of another kind.
    return errorCode;
}

bool BlendToNew::checkPassQuarterLength() {
    if (passed70) return false;
    passed70 = std::fabs(axisPassedLength[leadAxis]) > kFirstMark * blendStartLength;
    return passed70;
}

bool BlendToNew::checkPassHalfLength() {
    if (passed85) return false;
    passed85 = std::fabs(axisPassedLength[leadAxis]) > kSecondMark * blendStartLength;
    return passed85;
}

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

bool BlendToNew::isInterpCompleted() {
    if (wrappedTraj == nullptr) return false;
    // A segment about to plan again (on a resume) still shows the end of its
    // stop ramp as completed; only its new law can end the move.
    if (wrappedTraj->getInterpStateStatus() != SEG_PLANNING && wrappedTraj->isInterpCompleted()) return true;
    if (blendCancel) return false;
    const int32_t type = pathInput.pathType;
    const bool leadAxisMove = type == PATH_BSPLINE || type == PATH_JOINT || type == PATH_JOINT2;
    if (!leadAxisMove) {
        lawInterpOutput = wrappedTraj->lawInterpOutput;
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
        reached = blendCancel ? p > axisLength[0] : lawCycleTime * io.output[0].velocity > blendStartLength - p;
    }
    if (reached) io.output[0].completed = true;
}

void BlendToNew::updateTrajectoryState() {
    if (wrappedTraj == nullptr) return;
    wrappedTraj->updateTrajectoryState();
    interpStateStatus = wrappedTraj->getInterpStateStatus();
    if (isInterpCompleted())
        interpStateStatus = cmd == CMD_PAUSE || cmd == CMD_PROTECTIVE_PAUSE ? SEG_PAUSED : SEG_FINISHED;
}

void BlendToNew::mirrorCycle() {
    currentState = wrappedTraj->currentState;
    trajInterpOutput = wrappedTraj->trajInterpOutput;
    lawInterpOutput = wrappedTraj->lawInterpOutput;
    std::copy(std::begin(wrappedTraj->axisPassedLength), std::end(wrappedTraj->axisPassedLength),
              std::begin(axisPassedLength));
    optState = wrappedTraj->optState;
    errorCode = wrappedTraj->errorCode;
}

void BlendToNew::measureBlendStartTime(double passedBefore) {
    const double remain = wrappedTraj->getCurLeadAxisRemainTime();
    const unsigned lead = wrappedTraj->getCurLeadAxis();
    const int planType = wrappedTraj->getCurLeadAxisMotionPlanType();
    SingleMotionOutput profile;
    SingleInterpInput in;
    wrappedTraj->getMotionOutOnIndex(lead, &profile);
    wrappedTraj->getInterpInIndex(lead, &in);
    if (in.p1 <= blendStartLength) {
        // The new law ends before the blend start (a stop): keep counting
        // from the start of the new law.
        blendStartTime -= passedBefore;
        return;
    }
    AbstractInterp* interp = nullptr;
    switch (planType) {
        case DOUBLE_S:
            interp = &doubleSInterp;
            break;
        case OTGB:
            interp = &otgbInterp;
            break;
        case OTGA:
            interp = &otgaInterp;
            break;
        case OTGA_INTERRUPT:
            interp = &otgaInterruptInterp;
            break;
        default:
            blendStartTime = remain;
            return;
    }
    interp->setSingleInterpParam(in, profile, outputCycleTime, leadAxis);
    double t = 0.0;
    if (interp->calcInvInterp(blendStartLength, &t) != 0) t = 0.0;
    blendStartTime = t;
}

void BlendToNew::excute() {
    if (wrappedTraj == nullptr) return;
    // Measured on the cycles in which the wrapped segment re-plans its
    // lead-axis law from the current state: the first cycle of a pause, a
    // stop or a resume, and every replan cycle.
    bool measure = false;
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
    measure = measure && lineOrArcMove();
    const double passedBefore = measure ? wrappedTraj->getCurInterpComposePassedTime() : 0.0;
    wrappedTraj->excute();
    mirrorCycle();
    if (measure) measureBlendStartTime(passedBefore);
}

double BlendToNew::getCurLeadAxisRemainTime() {
    if (wrappedTraj == nullptr) return 0.0;
    const double remain = wrappedTraj->getCurLeadAxisRemainTime();
    if (!lineOrArcMove()) return remain;
    return blendStartTime - wrappedTraj->getCurInterpComposePassedTime();
}

double BlendToNew::getNextTrajMaxMotionVel() {
    if (nextTraj == nullptr || !nextSegmentPrepared) return 0.0;
    MotionInputParams bezierMotion;
    nextTraj->getMotionIn(&bezierMotion);
    const double vmax = bezierMotion.input[0].vmax;
    const double scale = veloScaleInput.targetScale;
    return scale > kMinTargetScale ? vmax / scale : vmax;
}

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
    wrappedTraj->recalcPathInfo();
    return updateTrajectoryLength();
}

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
    errorCode = wrappedTraj->calLookAheadEachCycleInterpingValues(cycle, flag, work, results, index);
    return errorCode;
}

int BlendToNew::calCurvePosCoeffs() {
    if (wrappedTraj != nullptr) errorCode = wrappedTraj->calCurvePosCoeffs();
    return errorCode;
}

int BlendToNew::getCurTrajPathLengthBaseOnIndex(unsigned axis, double* out) {
    *out = 0.0;
    if (wrappedTraj == nullptr) return 0;
    wrappedTraj->getCurTrajPathLengthBaseOnIndex(axis, out);
    *out -= blendCurveLength;
    return 0;
}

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

int BlendToNew::getCurInterpValuesBasedOnIndex(unsigned axis, SingleInterpOutput* out) {
    return wrappedTraj != nullptr ? wrappedTraj->getCurInterpValuesBasedOnIndex(axis, out) : 0;
}

double BlendToNew::getMotioPlanningTime() { return wrappedTraj != nullptr ? wrappedTraj->getMotioPlanningTime() : 0.0; }

double BlendToNew::getCurLeadAxisPassedTime() {
    return wrappedTraj != nullptr ? wrappedTraj->getCurLeadAxisPassedTime() : 0.0;
}

double BlendToNew::getCurInterpComposeRemainTime() {
    return wrappedTraj != nullptr ? wrappedTraj->getCurInterpComposeRemainTime() : 0.0;
}

double BlendToNew::getCurTrajPassedTime() { return wrappedTraj != nullptr ? wrappedTraj->getCurTrajPassedTime() : 0.0; }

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

void BlendToNew::getInterpValueBasedOnUgetInterpValueBasedOnU(double s, double ds, double dds,
                                                              v::mbl::Vector20* pos, v::mbl::Vector20* vel,
                                                              v::mbl::Vector20* acc) {
    getInterpValueBasedOnU(s, ds, dds, pos, vel, acc);
}

v::mbl::Matrix4 BlendToNew::getCurStateTrans() {
    return wrappedTraj != nullptr ? wrappedTraj->getCurStateTrans() : v::mbl::Matrix4::Identity();
}

const double* BlendToNew::getAxisSyncCoef() {
    return wrappedTraj != nullptr ? wrappedTraj->getAxisSyncCoef() : axisSyncCoef;
}

int BlendToNew::getCurrentTrajInterpPhase() {
    return wrappedTraj != nullptr ? wrappedTraj->getCurrentTrajInterpPhase() : 0;
}

int BlendToNew::getTrajectoryInterpPointIndex() const {
    return wrappedTraj != nullptr ? wrappedTraj->getTrajectoryInterpPointIndex() : 0;
}

void BlendToNew::setResumePathLength(const double& length) {
    if (wrappedTraj != nullptr) wrappedTraj->setResumePathLength(length);
}

int BlendToNew::updateTrajectoryStoppingState() {
    return wrappedTraj != nullptr ? wrappedTraj->updateTrajectoryStoppingState() : 0;
}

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

int BlendToNew::stopCurTrajMotionPlanner() {
    return wrappedTraj != nullptr ? wrappedTraj->stopCurTrajMotionPlanner() : 0;
}

void BlendToNew::resumeCurRemainTrajMotionPlanner() {
    if (wrappedTraj != nullptr) wrappedTraj->resumeCurRemainTrajMotionPlanner();
}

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
