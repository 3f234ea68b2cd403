// Joint moves to a Cartesian target: the target TCP pose, given in a work
// object, is turned into the flange pose in the robot base frame and solved
// near reference joints; the arm then moves in joint space to the solution.
// Four kinds differ in their speed units, path type, external-axis targets,
// blend range and which refusals show a pop-up (the table below).
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/CartesianAxes.h"
#include "control/base/CrashSignal.h"
#include "control/base/GlobalValue.h"
#include "control/filesystem/NotAvailableLog.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/motion/MoveControl6New.h"
#include "control/motion/MoveControl6NewParseSteps.h"
#include "control/task/motion/MoveEAxisTasks.h"
#include "control/task/motion/MoveTasks.h"
#include "kdl/Solver6.h"
#include "mbl/Constants.h"

namespace rc::control {

namespace {

using Steps = MoveControl6NewParseSteps;
using v::mbl::rad2deg;
using v::mbl::Vector6;
using v::common::kCartesianAxes;
using v::common::kTranslationAxes;

constexpr char kInvalidTarget[] = "Invalid target pose parameter";
constexpr char kConfigurationMismatch[] =
    "Kinematics solution between current joint position and reference joint position not same";
constexpr std::size_t kCodeTextSize = 32;

// What sets the four kinds apart.
struct PoseKind {
    std::uint32_t checkpoint;
    v::tpl::PathType pathType;
    bool percent;           // speeds in percent of the joint limits, else rad/s
    bool eaxisTargets;      // the task names external-axis targets
    bool boundedBlend;      // radius below the blend bound, copied; else only >= 0, m to mm
    bool writesBlendAhead;
    bool ikCodeInDetail;    // the solver's code joins the inverse-kinematics detail
    // Pop-up flags of the refusals.
    bool ikWindow;
    bool configWindow;
    bool speedWindow;
    bool blendWindow;
};

constexpr PoseKind kPosePercent{0xFF000013, v::tpl::PATH_JOINT, true, false, true, true, true,
                                true, false, true, true};
constexpr PoseKind kPoseAbsolute{0xFF000014, v::tpl::PATH_JOINT2, false, false, false, true, true,
                                 true, true, true, true};
constexpr PoseKind kPosePercentEAxis{0xFF000025, v::tpl::PATH_JOINT2, true, true, false, false, false,
                                     false, false, false, false};
constexpr PoseKind kPoseAbsoluteEAxis{0xFF000025, v::tpl::PATH_JOINT2, false, true, false, false, false,
                                      true, true, true, true};

Vector6 toMmDeg(const std::array<double, kCartesianAxes>& pose) {
    Vector6 out;
    for (int c = 0; c < kCartesianAxes; ++c)
        out(c) = pose[static_cast<std::size_t>(c)] * (c < kTranslationAxes ? v::mbl::m2mm : rad2deg);
    return out;
}

int refuseTarget(const PoseKind& kind, int solverCode) {
    if (!kind.ikCodeInDetail)
        return Steps::refuse(Steps::kSingleMoveError, "Single move error", kInvalidTarget, kind.ikWindow);
    char code[kCodeTextSize];
    std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(solverCode));
    return Steps::refuseJoined(Steps::kSingleMoveError, "Single move error", kInvalidTarget, code, kind.ikWindow);
}

}  // namespace

// Shared body of the four pose joint members.
static int parsePoseJoint(MoveControl6New& c, const Task& task, const MoveData& data, const PoseKind& kind,
                          v::rtl::trajPlanPackage& package) {
    Steps::checkpoint(kind.checkpoint);
    ++package.id;
    Steps::startPath(package, kind.pathType, Steps::kTwoPoints);
    if (kind.eaxisTargets) package.path_params.eaxisMove = true;

    // External-axis schemes: a move naming its own work object starts from
    // "not on a scheme"; with no scheme configured no name can match, so no
    // target is taken and no axis is checked.
    if (data.use_wobj) GlobalValue::s_isEaxisUser = false;
    Steps::schemeRecords(package, c.out_point, package.path_params.pointCount, true);

    Vector6 target = toMmDeg(data.target_pose);
    std::array<double, kCartesianAxes> tool{};
    std::array<double, kCartesianAxes> user{};
    Steps::adoptMoveFrames(*c.robot_model, data, tool, user);
    const std::array<double, kCartesianAxes> base =
        c.robot_state != nullptr ? c.robot_state->baseFrame : std::array<double, kCartesianAxes>{};

    auto* arm = dynamic_cast<v::kdl::Solver6*>(c.solver);
    if (arm == nullptr) {
        static std::atomic<bool> said{false};
        if (!said.exchange(true)) logNotAvailable("Arm solver of the pose joint moves");
        return refuseTarget(kind, 0);
    }
    arm->setToolAndUserFrame(toMmDeg(tool), toMmDeg(user), toMmDeg(base));
    arm->userToolToFlangeBaseFrame_Euler(target);

    Vector6 reference;
    Vector6 current;
    for (int i = 0; i < Steps::kJointAxes; ++i) {
        current(i) = c.out_point.motion.joint_pos(i) * rad2deg;
        reference(i) = data.use_q_near ? data.q_near[static_cast<std::size_t>(i)] * rad2deg : current(i);
    }
    Vector6 solution;
    const int ikCode = arm->ik(reference, target, false, solution, true, true);
    if (kind.eaxisTargets ? arm->getError() > 0 : ikCode != 0) return refuseTarget(kind, ikCode);

    const DataBlock& robot = GlobalValue::s_data_robot;
    if (task.source.load() == Task::Program && !robot.conveyorTrackingActive && !robot.queueConveyorTrackingActive &&
        c.robot_model->motionPara.qnear_conf && data.use_q_near && !arm->checkJointPosWithQnear(solution, reference))
        return Steps::refuse(Steps::kSingleMoveError, "Single move error", kConfigurationMismatch, kind.configWindow);

    for (int i = 0; i < Steps::kJointAxes; ++i) {
        double* row = package.path_params.row(i);
        row[0] = current(i);
        row[1] = solution(i);
    }

    const RobotMotionPara& para = c.robot_model->motionPara;
    if (kind.percent) {
        if (!(data.vel > 0.0 && data.vel <= Steps::kFullPercent)) return Steps::refuseSpeed(kind.speedWindow);
        Steps::percentJointLimits(package, para, data.vel, data.acc);
    } else {
        if (!(data.vel >= Steps::kMinJointSpeed && data.vel <= Steps::kMaxJointSpeed))
            return Steps::refuseSpeed(kind.speedWindow);
        if (!(data.acc >= Steps::kMinJointSpeed)) return Steps::refuseAcc(kind.speedWindow);
        Steps::absoluteJointLimits(package, para, data.vel, data.acc, data.defined_acc);
    }
    Steps::setUserDefinedAcc(c, data.defined_acc);

    const bool blendOk = kind.boundedBlend ? (data.rad >= 0.0 && data.rad < Steps::kMaxBlendRadius) : data.rad >= 0.0;
    if (!blendOk) return Steps::refuseBlend(kind.blendWindow);
    const double radius = kind.boundedBlend ? data.rad : data.rad * v::mbl::m2mm;
    // The external-axis kinds leave the blend-ahead value as it was.
    const double ahead = kind.writesBlendAhead ? para.blend_ahead : package.blend_params.blendRatio;
    Steps::setBlend(package, radius, data.rad > 0.0, ahead);

    return Steps::handOverOps(c, data.op);
}

int MoveControl6New::parseMoveJPose(std::shared_ptr<MovejPoseTask> task, v::rtl::trajPlanPackage& package) {
    return parsePoseJoint(*this, *task, task->getData(), kPosePercent, package);
}

int MoveControl6New::parseMoveJPose2(std::shared_ptr<MovejPose2Task> task, v::rtl::trajPlanPackage& package) {
    return parsePoseJoint(*this, *task, task->getData(), kPoseAbsolute, package);
}

int MoveControl6New::parseMoveJPoseEAxis(std::shared_ptr<MovejPoseEAxisTask> task,
                                         v::rtl::trajPlanPackage& package) {
    return parsePoseJoint(*this, *task, task->getData(), kPosePercentEAxis, package);
}

int MoveControl6New::parseMoveJPose2EAxis(std::shared_ptr<MovejPose2EAxisTask> task,
                                          v::rtl::trajPlanPackage& package) {
    return parsePoseJoint(*this, *task, task->getData(), kPoseAbsoluteEAxis, package);
}

}  // namespace rc::control
