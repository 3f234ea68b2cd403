// Joint moves to a joint target: percent speeds of the joint limits
// (parseMoveJoint) or one absolute joint speed (parseMoveJoint2). The
// external axes stay where they are.
#include "control/model/RobotModel.h"
#include "control/motion/MoveControl6New.h"
#include "control/motion/MoveControl6NewParseSteps.h"
#include "control/task/motion/MoveTasks.h"

namespace rc::control {

namespace {

using Steps = MoveControl6NewParseSteps;

constexpr std::uint32_t kCheckpointJoint = 0xFF000011;
constexpr std::uint32_t kCheckpointJoint2 = 0xFF000012;
// Below this radius (as the task gives it) the percent joint move does not
// blend.
constexpr double kJointBlendOff = 1e-5;

}  // namespace

int MoveControl6New::parseMoveJoint(std::shared_ptr<MovejTask> task, v::rtl::trajPlanPackage& package) {
    Steps::checkpoint(kCheckpointJoint);
    ++package.id;
    const MoveData& data = task->getData();
    Steps::startPath(package, v::tpl::PATH_JOINT, Steps::kTwoPoints);
    Steps::jointStartAndTarget(package, out_point, data.target_pos);

    if (!(data.vel > 0.0 && data.vel <= Steps::kFullPercent)) return Steps::refuseSpeed(true);
    const RobotMotionPara& para = robot_model->motionPara;
    Steps::percentJointLimits(package, para, data.vel, data.acc);
    Steps::setUserDefinedAcc(*this, data.defined_acc);
    Steps::schemeRecords(package, out_point, package.path_params.pointCount, true);

    // The percent move hands its radius to the planner as the task gives it.
    if (!(data.rad >= 0.0 && data.rad < Steps::kMaxBlendRadius)) return Steps::refuseBlend(true);
    Steps::setBlend(package, data.rad, data.rad > kJointBlendOff, para.blend_ahead);

    return Steps::handOverOps(*this, data.op);
}

int MoveControl6New::parseMoveJoint2(std::shared_ptr<Movej2Task> task, v::rtl::trajPlanPackage& package) {
    Steps::checkpoint(kCheckpointJoint2);
    ++package.id;
    const MoveData& data = task->getData();
    Steps::startPath(package, v::tpl::PATH_JOINT2, Steps::kTwoPoints);
    Steps::jointStartAndTarget(package, out_point, data.target_pos);

    // NaN fails every comparison, so each test is written as "accepted when".
    if (!(data.vel >= Steps::kMinJointSpeed)) return Steps::refuseSpeed(true);
    if (!(data.vel <= Steps::kMaxJointSpeed)) return Steps::refuseSpeed(true);
    if (!(data.acc >= Steps::kMinJointSpeed)) return Steps::refuseAcc(true);
    const RobotMotionPara& para = robot_model->motionPara;
    Steps::absoluteJointLimits(package, para, data.vel, data.acc, data.defined_acc);
    Steps::setUserDefinedAcc(*this, data.defined_acc);
    Steps::schemeRecords(package, out_point, package.path_params.pointCount, true);

    if (!(data.rad >= 0.0)) return Steps::refuseBlend(true);
    Steps::setBlend(package, data.rad * v::mbl::m2mm, data.rad > 0.0, para.blend_ahead);

    return Steps::handOverOps(*this, data.op);
}

}  // namespace rc::control
