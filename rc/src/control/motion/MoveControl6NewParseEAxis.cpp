// Joint-space moves that also drive external-axis schemes: the arm to a
// joint target at percent speeds (parseMoveJEAxis) or at one absolute speed
// (parseMoveJ2EAxis), or the arm holding while the named schemes move
// (parseMoveEAxis) or one axis of one scheme moves (parseMoveSingleEAxis).
//
// A task whose scheme lists are shorter than its list of scheme names is
// refused before anything is written for the schemes: a named scheme would
// otherwise take its targets from beyond the end of the lists.
#include "control/model/RobotModel.h"
#include "control/motion/MoveControl6New.h"
#include "control/motion/MoveControl6NewParseSteps.h"
#include "control/task/motion/MoveEAxisTasks.h"

namespace rc::control {

namespace {

using Steps = MoveControl6NewParseSteps;

constexpr std::uint32_t kCheckpointJointEAxis = 0xFF000024;
constexpr std::uint32_t kCheckpointEAxisOnly = 0xFF00002B;
constexpr std::uint32_t kCheckpointSingleEAxis = 0xFF00002C;
constexpr int kStartColumn = 0;
constexpr int kTargetColumn = 1;
// Path header of all four kinds: two columns, external axes driven.
void jointPath(v::rtl::trajPlanPackage& package, bool eaxisOnly) {
    Steps::startPath(package, v::tpl::PATH_JOINT2, Steps::kTwoPoints);
    package.path_params.eaxisMove = true;
    package.path_params.eaxisOnly = eaxisOnly;
}

// The arm holds at its last planned joints with its full limits.
void armHolds(MoveControl6New& control, v::rtl::trajPlanPackage& package, const MoveData& data) {
    for (int i = 0; i < Steps::kJointAxes; ++i) {
        double* row = package.path_params.row(i);
        row[kStartColumn] = row[kTargetColumn] = control.out_point.motion.joint_pos(i) * v::mbl::rad2deg;
    }
    // A full percentage gives every joint its default limits.
    Steps::percentJointLimits(package, control.robot_model->motionPara, Steps::kFullPercent, Steps::kFullPercent);
    Steps::setUserDefinedAcc(control, data.defined_acc);
}

// Schemes, blend and triggers of the two arm-moving kinds.
int armMovesRest(MoveControl6New& control, v::rtl::trajPlanPackage& package, const MoveData& data, bool window) {
    if (const int refused = Steps::schemeTargets(package, control.out_point, data, Steps::kTwoPoints, kTargetColumn))
        return refused;
    if (!(data.rad >= 0.0)) return Steps::refuseBlend(window);
    Steps::setBlend(package, data.rad * v::mbl::m2mm, data.rad > 0.0, control.robot_model->motionPara.blend_ahead);
    return Steps::handOverOps(control, data.op);
}

// Blend and triggers of the two kinds where the arm holds: never blended.
int armHoldsRest(MoveControl6New& control, v::rtl::trajPlanPackage& package, const MoveData& data) {
    if (!(data.rad >= 0.0)) return Steps::refuseBlend(true);
    package.blend_params.blendRadius = 0.0;
    package.blend_params.blendEnabled = false;
    return Steps::handOverOps(control, data.op);
}

}  // namespace

int MoveControl6New::parseMoveJEAxis(std::shared_ptr<MovejEAxisTask> task, v::rtl::trajPlanPackage& package) {
    Steps::checkpoint(kCheckpointJointEAxis);
    ++package.id;
    const MoveData& data = task->getData();
    jointPath(package, false);
    Steps::jointStartAndTarget(package, out_point, data.target_pos);
    if (!(data.vel > 0.0 && data.vel <= Steps::kFullPercent)) return Steps::refuseSpeed(false);
    Steps::percentJointLimits(package, robot_model->motionPara, data.vel, data.acc);
    Steps::setUserDefinedAcc(*this, data.defined_acc);
    return armMovesRest(*this, package, data, false);
}

int MoveControl6New::parseMoveJ2EAxis(std::shared_ptr<Movej2EAxisTask> task, v::rtl::trajPlanPackage& package) {
    Steps::checkpoint(kCheckpointJointEAxis);
    ++package.id;
    const MoveData& data = task->getData();
    jointPath(package, false);
    Steps::jointStartAndTarget(package, out_point, data.target_pos);
    if (!(data.vel >= Steps::kMinJointSpeed && data.vel <= Steps::kMaxJointSpeed)) return Steps::refuseSpeed(true);
    if (!(data.acc >= Steps::kMinJointSpeed)) return Steps::refuseAcc(true);
    Steps::absoluteJointLimits(package, robot_model->motionPara, data.vel, data.acc, data.defined_acc);
    Steps::setUserDefinedAcc(*this, data.defined_acc);
    return armMovesRest(*this, package, data, true);
}

int MoveControl6New::parseMoveEAxis(std::shared_ptr<MoveEAxisTask> task, v::rtl::trajPlanPackage& package) {
    Steps::checkpoint(kCheckpointEAxisOnly);
    ++package.id;
    const MoveData& data = task->getData();
    jointPath(package, true);
    armHolds(*this, package, data);
    if (const int refused = Steps::schemeTargets(package, out_point, data, Steps::kTwoPoints, kTargetColumn))
        return refused;
    return armHoldsRest(*this, package, data);
}

int MoveControl6New::parseMoveSingleEAxis(std::shared_ptr<MoveSingleEAxisTask> task,
                                          v::rtl::trajPlanPackage& package) {
    Steps::checkpoint(kCheckpointSingleEAxis);
    ++package.id;
    const MoveData& data = task->getData();
    jointPath(package, true);
    armHolds(*this, package, data);
    if (const int refused = Steps::singleSchemeTarget(package, out_point, cur_point, data)) return refused;
    return armHoldsRest(*this, package, data);
}

}  // namespace rc::control
