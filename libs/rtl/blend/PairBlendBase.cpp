#include "rtl/blend/PairBlendBase.h"

#include <algorithm>
#include <iterator>

#include "common/ArmJoints.h"

namespace v {
namespace rtl {

using namespace v::tpl;

namespace {
// Cycles are floored at this before they are divided by.
constexpr double kMinimumCycle = 1e-10;
// Motion axes 0-9 are the joints, 10-19 the external axes.
constexpr unsigned kJointSlots = v::common::kJointSlots;
}  // namespace

void PairBlendBase::calcMotionLawParam() {}
bool PairBlendBase::calCurveCoeffs() { return false; }
void PairBlendBase::setInterpParams() {}
void PairBlendBase::calcInterpSyncCoeffs() {}
void PairBlendBase::updateReplanFailedParmas() {}
void PairBlendBase::resumeCurRemainTrajMotionPlanner() {}
void PairBlendBase::executeMotionPlan() {}
void PairBlendBase::runInterp() {}
void PairBlendBase::updateLeadingAxisPlanning() {}

// ---- wiring, both segments, the blend's own output ----

int PairBlendBase::calCurveEAxisCoeffs() { return 0; }
int PairBlendBase::calCurveOriCoeffs() { return 0; }
int PairBlendBase::calCurvePosCoeffs() { return 0; }
int PairBlendBase::calEachCycleInterpingValues() { return 0; }
int PairBlendBase::calOptCycleInterpingValues(const SingleInterpOutput&) { return 0; }
void PairBlendBase::calcInterpOriConstrain(const v::mbl::Vector3&, const v::mbl::Vector3&, const double&,
                                          v::mbl::Vector3&, v::mbl::Vector3&, v::mbl::Vector3&, CalcInterpType) {}

const double* PairBlendBase::getAxisSyncCoef() {
    if (curTraj != nullptr) return curTraj->getAxisSyncCoef();
    std::fill(std::begin(axisSyncCoef), std::end(axisSyncCoef), 0.0);
    return axisSyncCoef;
}

int PairBlendBase::getCurInterpValuesBasedOnIndex(unsigned axis, SingleInterpOutput* out) {
    if (out == nullptr) return 0;
    if (axis < static_cast<unsigned>(kMaxAxes))
        *out = trajInterpOutput.output[axis];
    else
        out->clear();
    return 0;
}

void PairBlendBase::getCurLeadAxisInterpValues(SingleInterpOutput* out) {
    if (out == nullptr) return;
    const unsigned index = curTraj != nullptr ? curTraj->getCurLeadAxis() : 0;
    if (index >= static_cast<unsigned>(kMaxAxes)) {
        out->clear();
        return;
    }
    *out = trajInterpOutput.output[index];
}

double PairBlendBase::getCurLeadAxisPassedTime() { return trajPassedTime; }

v::mbl::Matrix4 PairBlendBase::getCurStateTrans() {
    return curTraj != nullptr ? curTraj->getCurStateTrans() : v::mbl::Matrix4::Identity();
}

bool PairBlendBase::isInitAndTargetStateEqual() { return true; }
void PairBlendBase::resetEAxis() {
    if (curTraj != nullptr) curTraj->resetEAxis();
    if (nextTraj != nullptr) nextTraj->resetEAxis();
}

void PairBlendBase::setAccOpt(bool on) {
    if (curTraj != nullptr) curTraj->setAccOpt(on);
    if (nextTraj != nullptr) nextTraj->setAccOpt(on);
    accOpt = on;
}

void PairBlendBase::setDefaultMotionParams(const DefaultJointMotion& in) {
    if (curTraj != nullptr) curTraj->setDefaultMotionParams(in);
    if (nextTraj != nullptr) nextTraj->setDefaultMotionParams(in);
}

void PairBlendBase::setEaxisInterp(bool on) {
    if (curTraj != nullptr) curTraj->setEaxisInterp(on);
    if (nextTraj != nullptr) nextTraj->setEaxisInterp(on);
    eaxisInterp = on;
}

void PairBlendBase::setMaxMotionParams(const MaxJointMotion& joint, const MaxCartMotion& cart,
                                      const MaxEAxisMotion& eaxis) {
    if (curTraj != nullptr) curTraj->setMaxMotionParams(joint, cart, eaxis);
    if (nextTraj != nullptr) nextTraj->setMaxMotionParams(joint, cart, eaxis);
}

void PairBlendBase::setNextTraj(TrajectoryBaseNew* next) { nextTraj = next; }

void PairBlendBase::setOpt(bool on) {
    if (curTraj != nullptr) curTraj->setOpt(on);
    if (nextTraj != nullptr) nextTraj->setOpt(on);
    opt = on;
}

void PairBlendBase::setPostureOpt(bool on) {
    if (curTraj != nullptr) curTraj->setPostureOpt(on);
    if (nextTraj != nullptr) nextTraj->setPostureOpt(on);
    postureOpt = on;
}

void PairBlendBase::setProtectedStopInputParams(const ProtectedStopInputParams& in) {
    if (curTraj != nullptr) curTraj->setProtectedStopInputParams(in);
    if (nextTraj != nullptr) nextTraj->setProtectedStopInputParams(in);
}

void PairBlendBase::setTrajCoordInfo(const v::mbl::Vector6& tool, const v::mbl::Vector6& user,
                                    const v::mbl::Vector6& base) {
    if (curTraj != nullptr) curTraj->setTrajCoordInfo(tool, user, base);
    coordInfo[0] = tool;
    coordInfo[1] = user;
    coordInfo[2] = base;
}

void PairBlendBase::setTrajectoryBaseNew(TrajectoryBaseNew* traj) { curTraj = traj; }

void PairBlendBase::setVeloScaleInputParams(const VeloScaleInputParams& in) {
    if (curTraj != nullptr) curTraj->setVeloScaleInputParams(in);
    if (nextTraj != nullptr) nextTraj->setVeloScaleInputParams(in);
}

int PairBlendBase::stopCurTrajMotionPlanner() { return 0; }
int PairBlendBase::updateTrajectoryStoppingState() { return interpStateStatus; }
void PairBlendBase::setCycleTime(const double& lawCycle, const double& outputCycle, double minimum) {
    lawCycleTime = std::max(minimum, lawCycle);
    outputCycleTime = std::max(minimum, outputCycle);
    // The segments floor the values themselves.
    for (TrajectoryBaseNew* seg : {curTraj, nextTraj}) {
        if (seg == nullptr) continue;
        seg->setCycleTime(lawCycle, outputCycle, minimum);
        seg->setInterpCycleTime(lawCycle, minimum);
    }
    setInterpCycleTime(lawCycleTime, kMinimumCycle);
}

void PairBlendBase::setInterpCycleTime(const double& cycle, const double& minimum) {
    if (curTraj != nullptr) curTraj->setInterpCycleTime(cycle, minimum);
    if (nextTraj != nullptr) nextTraj->setInterpCycleTime(cycle, minimum);
}

void PairBlendBase::publishStateOutputs() {
    const unsigned axes = std::min<unsigned>(motionAxisCount, kMaxAxes);
    for (unsigned i = 0; i < axes; ++i) {
        const bool joint = i < kJointSlots;
        const unsigned k = joint ? i : i - kJointSlots;
        const double p = joint ? currentState.q[k] : currentState.q_eaxis[k];
        const double v = joint ? currentState.v[k] : currentState.v_eaxis[k];
        const double a = joint ? currentState.a[k] : currentState.a_eaxis[k];
        for (InterpOutputParams* out : {&lawInterpOutput, &trajInterpOutput}) {
            out->output[i].position = p;
            out->output[i].velocity = v;
            out->output[i].acceleration = a;
        }
    }
}

// ---- forwarded to the segment being left ----

void PairBlendBase::setPathInputParams(const PathInputParams& in) {
    if (curTraj != nullptr) curTraj->setPathInputParams(in);
}

void PairBlendBase::setMotionParams(const MotionInputParams& in) {
    if (curTraj != nullptr) curTraj->setMotionParams(in);
}

void PairBlendBase::setBlendInputParams(const BlendInputParams& in) {
    if (curTraj != nullptr) curTraj->setBlendInputParams(in);
}

void PairBlendBase::setConstVeloMove(bool on) {
    if (curTraj != nullptr) curTraj->setConstVeloMove(on);
}

void PairBlendBase::setLeadAxisDefined(bool defined, unsigned axis, double coeff) {
    if (curTraj != nullptr) curTraj->setLeadAxisDefined(defined, axis, coeff);
}

void PairBlendBase::getLeadAxisPosCoeff(double* out) {
    if (curTraj != nullptr) curTraj->getLeadAxisPosCoeff(out);
}

void PairBlendBase::calOptCycleValues(const SingleInterpOutput& value, bool viaKind) {
    if (curTraj != nullptr) curTraj->calOptCycleValues(value, viaKind);
}

void PairBlendBase::setOptInterpParams(const InterpInputParams& in, const MotionOutputParams& out) {
    if (curTraj != nullptr) curTraj->setOptInterpParams(in, out);
}

void PairBlendBase::getCurTrajectoryOutput(TrajectoryOutput* out) {
    if (curTraj != nullptr) curTraj->getCurTrajectoryOutput(out);
}

void PairBlendBase::getOptState(StateNew* out) {
    if (curTraj != nullptr) curTraj->getOptState(out);
}

void PairBlendBase::getLeadAxisMotionIn(SingleMotionInput* out) const {
    if (curTraj != nullptr) curTraj->getLeadAxisMotionIn(out);
}

void PairBlendBase::getMotionIn(MotionInputParams* out) {
    if (curTraj != nullptr) curTraj->getMotionIn(out);
}

void PairBlendBase::getTrajMotionParams(MotionInputParams* out) {
    if (curTraj != nullptr) curTraj->getTrajMotionParams(out);
}

void PairBlendBase::getMotionOutOnIndex(unsigned axis, SingleMotionOutput* out) {
    if (curTraj != nullptr) curTraj->getMotionOutOnIndex(axis, out);
}

void PairBlendBase::getInterpInIndex(unsigned axis, SingleInterpInput* out) {
    if (curTraj != nullptr) curTraj->getInterpInIndex(axis, out);
}

void PairBlendBase::calcOriInterpInfo(v::mbl::Vector3& a, v::mbl::Vector3& b, v::mbl::Vector3& c) {
    if (curTraj != nullptr) curTraj->calcOriInterpInfo(a, b, c);
}

int PairBlendBase::recalcPathInfo() { return curTraj != nullptr ? curTraj->recalcPathInfo() : 0; }

void PairBlendBase::setStartTcpPos(const v::mbl::Vector6& pose) {
    if (curTraj != nullptr) curTraj->setStartTcpPos(pose);
}

void PairBlendBase::setTrackPathLength(const double& length) {
    if (curTraj != nullptr) curTraj->setTrackPathLength(length);
}

int PairBlendBase::getCurLeadAxisMotionPlanType() {
    return curTraj != nullptr ? curTraj->getCurLeadAxisMotionPlanType() : AUTO_OR_NONE;
}

int PairBlendBase::getCurLeadAxisPathLength(double* out) {
    if (out == nullptr) return 0;
    *out = 0.0;
    return curTraj != nullptr ? curTraj->getCurLeadAxisPathLength(out) : 0;
}

int PairBlendBase::getCurLeadAxisRemainLength(double* out) {
    if (out == nullptr) return 0;
    *out = 0.0;
    return curTraj != nullptr ? curTraj->getCurLeadAxisRemainLength(out) : 0;
}

int PairBlendBase::getCurLeadAxisPassedLength(double* out) {
    if (out == nullptr) return 0;
    *out = 0.0;
    return curTraj != nullptr ? curTraj->getCurLeadAxisPassedLength(out) : 0;
}

int PairBlendBase::getCurTrajPathLengthBaseOnIndex(unsigned axis, double* out) {
    return curTraj != nullptr ? curTraj->getCurTrajPathLengthBaseOnIndex(axis, out) : 0;
}

int PairBlendBase::getCurRemainLengthBasedOnIndex(unsigned axis, double* out) {
    return curTraj != nullptr ? curTraj->getCurRemainLengthBasedOnIndex(axis, out) : 0;
}

int PairBlendBase::getCurPassedLengthBaseOnIndex(unsigned axis, double* out) {
    return curTraj != nullptr ? curTraj->getCurPassedLengthBaseOnIndex(axis, out) : 0;
}

int PairBlendBase::getCurLeadAxisLengthDescribedAtU(double* out) {
    return curTraj != nullptr ? curTraj->getCurLeadAxisLengthDescribedAtU(out) : 0;
}

int PairBlendBase::getCurLeadAxisRemainLengthDescribedAtU(double* out) {
    return curTraj != nullptr ? curTraj->getCurLeadAxisRemainLengthDescribedAtU(out) : 0;
}

int PairBlendBase::getCurLeadAxisPassedLengthDescribedAtU(double* out) {
    return curTraj != nullptr ? curTraj->getCurLeadAxisPassedLengthDescribedAtU(out) : 0;
}

unsigned PairBlendBase::getCurLeadAxis() { return curTraj != nullptr ? curTraj->getCurLeadAxis() : 0; }

int PairBlendBase::getCurLeadAxisInterpPhase() {
    return curTraj != nullptr ? curTraj->getCurLeadAxisInterpPhase() : 0;
}

unsigned PairBlendBase::getTrajDof() { return curTraj != nullptr ? curTraj->getTrajDof() : 0; }

int PairBlendBase::getCurrentTrajInterpPhase() {
    return curTraj != nullptr ? curTraj->getCurrentTrajInterpPhase() : 0;
}

int PairBlendBase::getCurLeadAxisDecPhaseLength(double* out) {
    return curTraj != nullptr ? curTraj->getCurLeadAxisDecPhaseLength(out) : 0;
}

int PairBlendBase::getTrajectoryInterpPointIndex() const {
    return curTraj != nullptr ? curTraj->getTrajectoryInterpPointIndex() : 0;
}

void PairBlendBase::getLastPlannerOutput(double* time, int* axis, SingleInterpInput* in, SingleMotionOutput* out) {
    if (time != nullptr) *time = 0.0;
    if (axis != nullptr) *axis = 0;
    if (curTraj != nullptr) curTraj->getLastPlannerOutput(time, axis, in, out);
}

bool PairBlendBase::isReplanCanceled() { return curTraj != nullptr ? curTraj->isReplanCanceled() : true; }

bool PairBlendBase::isLookAheadError() { return curTraj != nullptr ? curTraj->isLookAheadError() : true; }

bool PairBlendBase::isTargetVeloChanged() { return curTraj != nullptr ? curTraj->isLookAheadError() : true; }

void PairBlendBase::getInterpValueBasedOnU(double s, double ds, double dds, v::mbl::Vector20* pos,
                                          v::mbl::Vector20* vel, v::mbl::Vector20* acc) {
    if (curTraj != nullptr) curTraj->getInterpValueBasedOnU(s, ds, dds, pos, vel, acc);
}

}  // namespace rtl
}  // namespace v
