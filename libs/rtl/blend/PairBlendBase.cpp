#include "rtl/blend/PairBlendBase.h"

namespace v {
namespace rtl {

using namespace v::tpl;

void PairBlendBase::calcMotionLawParam() {}
bool PairBlendBase::calCurveCoeffs() { return false; }
void PairBlendBase::setInterpParams() {}
void PairBlendBase::calcInterpSyncCoeffs() {}
void PairBlendBase::updateReplanFailedParmas() {}
void PairBlendBase::resumeCurRemainTrajMotionPlanner() {}
void PairBlendBase::executeMotionPlan() {}
void PairBlendBase::runInterp() {}
void PairBlendBase::updateLeadingAxisPlanning() {}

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
