// Straight Cartesian moves of the tool: to an absolute pose (parseMovel) or
// by an increment (parseMoveTcp). The rows of the path hold poses, the
// motion part one path axis and three orientation axes, and the external
// axes stay where they are.
#include <atomic>
#include <cstdio>

#include "control/base/GlobalValue.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/NotAvailableLog.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/motion/MoveControl6New.h"
#include "control/motion/MoveControl6NewParseSteps.h"
#include "control/task/motion/MoveTasks.h"
#include "kdl/Solver6.h"

namespace rc::control {

namespace {

using Steps = MoveControl6NewParseSteps;

constexpr std::uint32_t kCheckpointMovel = 0xFF000015;
constexpr std::uint32_t kCheckpointMoveTcp = 0xFF000016;
// Singularity query result: inside the inner band of a singularity.
constexpr int kSingularStopZone = 4;
// The kinematics code whose translation explains a singular start.
constexpr unsigned kSingularStartCode = 0x11000004;
constexpr std::size_t kDetailSize = 256;
constexpr char kConfigurationMismatch[] =
    "Kinematics solution between current joint position and reference joint position not same";

// Reference-configuration check of program moves that give q_near: the
// last planned joints must be clear of a singularity and on the branch of
// the closed-form solution that q_near names. 0 or the refusal's code.
int checkReferenceConfiguration(MoveControl6New& control, const Task& task, const MoveData& data) {
    if (task.source.load() != Task::Program) return 0;
    if (GlobalValue::s_data_robot.conveyorTrackingActive) return 0;
    if (!control.robot_model->motionPara.qnear_conf) return 0;
    if (!data.use_q_near) return 0;

    auto* arm = dynamic_cast<v::kdl::Solver6*>(control.solver);
    if (arm == nullptr) {
        // Without the arm's solver the configuration cannot be confirmed:
        // refuse rather than move on an unchecked branch.
        static std::atomic<bool> said{false};
        if (!said.exchange(true)) logNotAvailable("Arm solver of the reference-configuration check");
        return Steps::refuse(Steps::kSingleMoveError, "Single move error", kConfigurationMismatch, false);
    }
    v::mbl::Vector6 q;
    v::mbl::Vector6 near;
    for (int i = 0; i < Steps::kJointAxes; ++i) {
        q(i) = control.out_point.motion.joint_pos(i);
        near(i) = data.q_near[static_cast<std::size_t>(i)];
    }
    if (arm->checkSingular_SU(q) == kSingularStopZone) {
        char code[32];
        std::snprintf(code, sizeof code, "0x%X", kSingularStartCode);
        char detail[kDetailSize];
        std::snprintf(detail, sizeof detail, "%s", Globalization::T(code).c_str());
        return Steps::refuse(Steps::kSingleMoveError, "Single move error", detail, false);
    }
    if (!arm->checkJointPosWithQnear_SU(q, near)) {
        return Steps::refuse(Steps::kSingleMoveError, "Single move error", kConfigurationMismatch, false);
    }
    return 0;
}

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
    Steps::idleSchemeHeader(package);

    if (!(data.rad >= 0.0 && data.rad < Steps::kMaxBlendRadius)) return Steps::refuseBlend(true);
    Steps::setBlend(package, data.rad * Steps::kMetresToMm, data.rad > 0.0, para.blend_ahead);

    Steps::handOverOps(control, data.op);
    return 0;
}

}  // namespace

int MoveControl6New::parseMovel(std::shared_ptr<MovelTask> task, v::rtl::trajPlanPackage& package) {
    Steps::checkpoint(kCheckpointMovel);
    ++package.id;
    const MoveData& data = task->getData();
    if (const int refused = checkReferenceConfiguration(*this, *task, data)) return refused;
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
