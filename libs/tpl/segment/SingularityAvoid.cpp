#include "tpl/segment/SingularityAvoid.h"

#include "tpl/segment/CmdInputParams.h"
#include "tpl/segment/SingularityOutPut.h"

namespace v {
namespace tpl {

SingularityAvoid::SingularityAvoid()
    // A detour runs through the look-ahead's rows, never more: its spline
    // pools are built for that many points, not for a long joint spline's.
    : stopTrajectory(std::make_unique<SJointStopCat>()),
      splineTrajectory(std::make_unique<SJointTo6New>(SingularityOutPut::kRows)) {
    // A detour caps a joint's speed at its start speed even where its start
    // acceleration pushes beyond it, which no fit can keep; refusing such a
    // plan would leave the arm heading into the singularity, so a detour
    // runs the best plan found.
    splineTrajectory->setRefusePastLimits(false);
}

SingularityAvoid::~SingularityAvoid() = default;

TrajectoryBaseNew* SingularityAvoid::owned(int index) const {
    if (index == 0) return stopTrajectory.get();
    return splineTrajectory.get();
}

void SingularityAvoid::reset() {
    for (int i = 0; i < kOwned; ++i) owned(i)->reset();
}

void SingularityAvoid::setSingularityAvoidType(AvoidType type) {
    switch (type) {
        case Stop:
            activeTrajectory = stopTrajectory.get();
            break;
        case JointSpline:
            activeTrajectory = splineTrajectory.get();
            break;
        default:
            break;
    }
}

void SingularityAvoid::excute() {
    if (activeTrajectory == nullptr) return;
    activeTrajectory->excute();
    activeTrajectory->updateTrajectoryState();
}

int SingularityAvoid::getInterpStateStatus() {
    if (activeTrajectory == nullptr) return SEG_IDLE;
    return activeTrajectory->getInterpStateStatus();
}

void SingularityAvoid::getInterpState(StateNew* out) {
    if (activeTrajectory != nullptr) activeTrajectory->getInterpState(out);
}

void SingularityAvoid::setPathInputParams(const PathInputParams& in) {
    for (int i = 0; i < kOwned; ++i) owned(i)->setPathInputParams(in);
}

void SingularityAvoid::setMotionParams(const MotionInputParams& in) {
    for (int i = 0; i < kOwned; ++i) owned(i)->setMotionParams(in);
}

void SingularityAvoid::setDefaultMotionParams(const DefaultJointMotion& in) {
    for (int i = 0; i < kOwned; ++i) owned(i)->setDefaultMotionParams(in);
}

void SingularityAvoid::setMaxMotionParams(const MaxJointMotion& joint, const MaxCartMotion& cart,
                                          const MaxEAxisMotion& eaxis) {
    for (int i = 0; i < kOwned; ++i) owned(i)->setMaxMotionParams(joint, cart, eaxis);
}

void SingularityAvoid::setCmdInputParams(int cmd) {
    CmdInputParams c;
    c.cmd = cmd;
    for (int i = 0; i < kOwned; ++i) owned(i)->setCmdInputParams(c);
}

void SingularityAvoid::setBlendInputParams(const BlendInputParams& in) {
    for (int i = 0; i < kOwned; ++i) owned(i)->setBlendInputParams(in);
}

void SingularityAvoid::setVeloScaleInputParams(const VeloScaleInputParams& in) {
    for (int i = 0; i < kOwned; ++i) owned(i)->setVeloScaleInputParams(in);
}

void SingularityAvoid::setProtectedStopInputParams(const ProtectedStopInputParams& in) {
    for (int i = 0; i < kOwned; ++i) owned(i)->setProtectedStopInputParams(in);
}

void SingularityAvoid::setOpt(bool on) {
    for (int i = 0; i < kOwned; ++i) owned(i)->setOpt(on);
}

void SingularityAvoid::setAccOpt(bool on) {
    for (int i = 0; i < kOwned; ++i) owned(i)->setAccOpt(on);
}

void SingularityAvoid::setCycleTime(double cycle, double planCycle, double minimum) {
    for (int i = 0; i < kOwned; ++i) owned(i)->setCycleTime(cycle, planCycle, minimum);
}

}  // namespace tpl
}  // namespace v
