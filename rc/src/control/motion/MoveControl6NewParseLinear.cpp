// Straight Cartesian moves of the tool: to an absolute pose (parseMovel) or
// by an increment (parseMoveTcp). The rows of the path hold poses, the
// motion part one path axis and three orientation axes, and the external
// axes stay where they are.

#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
#include "control/motion/MoveControl6New.h"
#include "control/motion/MoveControl6NewParseSteps.h"
#include "control/task/motion/MoveTasks.h"

namespace rc::control {

namespace {

using Steps = MoveControl6NewParseSteps;

constexpr std::uint32_t kCheckpointMovel = 0xFF000015;
constexpr std::uint32_t kCheckpointMoveTcp = 0xFF000016;


// Path header, start pose (the last planned flange pose) and column 1.
void cartesianPath(MoveControl6New& control, v::rtl::trajPlanPackage& package, v::tpl::PathType type,
                   const MovePose& target) {
    Steps::startPath(package, type, Steps::kTwoPoints);
    package.path_params.rpyType = Steps::kCartesianRpyType;
    Steps::cartesianColumn(package, 0, control.out_point.motion.flange_pos);
    Steps::cartesianColumn(package, 1, target);
    if (control.combine_motion_on) package.path_params.weld = control.weld_params;
}

// Speed checks, limits, scheme header, blend and triggers shared by both
// kinds; 0 or the refusal's code.
int cartesianRest(MoveControl6New& control, v::rtl::trajPlanPackage& package, const MoveData& data,
                  bool updateWobjFlag) {
    if (!(data.vel >= Steps::kMinCartSpeed && data.vel <= Steps::kMaxCartSpeed)) return Steps::refuseSpeed(true);
    if (!(data.acc >= Steps::kMinCartAcc)) return Steps::refuseAcc(true);
    const RobotMotionPara& para = control.robot_model->motionPara;
    Steps::cartesianLimits(package, para, data.vel, data.acc, data.defined_acc);
    Steps::setUserDefinedAcc(control, data.defined_acc);

    // A move naming its own work object starts from "not on a scheme"; the
    // schemes that could carry it are tested with the scheme list.
    if (updateWobjFlag && data.use_wobj) GlobalValue::s_isEaxisUser = false;
    Steps::schemeRecords(package, control.out_point, package.path_params.pointCount, true);

    if (!(data.rad >= 0.0 && data.rad < Steps::kMaxBlendRadius)) return Steps::refuseBlend(true);
    Steps::setBlend(package, data.rad * v::mbl::m2mm, data.rad > 0.0, para.blend_ahead);

    return Steps::handOverOps(control, data.op);
}

}  // namespace

int MoveControl6New::parseMovel(std::shared_ptr<MovelTask> task, v::rtl::trajPlanPackage& package) {
    Steps::checkpoint(kCheckpointMovel);
    ++package.id;
    const MoveData& data = task->getData();
    if (const int refused = Steps::checkReferenceConfiguration(*this, *task, data)) return refused;
    cartesianPath(*this, package, v::tpl::PATH_LINE, data.target_pose);
    return cartesianRest(*this, package, data, true);
}

int MoveControl6New::parseMoveTcp(std::shared_ptr<MoveTcpTask> task, v::rtl::trajPlanPackage& package) {
    Steps::checkpoint(kCheckpointMoveTcp);
    ++package.id;
    const MoveData& data = task->getData();
    // The increment goes where the target would be; the planner adds it.
    cartesianPath(*this, package, v::tpl::PATH_LINE_TCP, data.target_pose);
    return cartesianRest(*this, package, data, false);
}

}  // namespace rc::control
