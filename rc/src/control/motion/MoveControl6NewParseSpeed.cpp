// Speed moves (joint or Cartesian velocities held until a time has passed or
// the move is stopped) and the jog of one external axis. Both go to the
// online planner, which reads only the path type, the start state and limits
// of motion axes 0 to 5, the duration of axis 0 and the scheme records: the
// rest of the package keeps what the previous move left.
#include <cmath>
#include <memory>

#include "control/model/RobotModel.h"
#include "control/motion/MoveControl6New.h"
#include "control/motion/MoveControl6NewOnlineSteps.h"
#include "control/motion/MoveControl6NewParseSteps.h"
#include "control/task/motion/MoveJogTasks.h"
#include "control/task/motion/MoveSpeedTask.h"
#include "mbl/Constants.h"
#include "rtl/blend/OnlineMovePlanner.h"
#include "rtl/online/OnlineMovePlanner6.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace rc::control {

namespace {

using Steps = MoveControl6NewParseSteps;
using Online = MoveControl6NewOnlineSteps;
using v::mbl::rad2deg;

constexpr std::uint32_t kCheckpointSpeed = 0xFF00001F;
constexpr std::uint32_t kCheckpointJogEAxis = 0xFF00002A;
constexpr int kArmAxes = v::common::kArmJoints;
using v::common::kTranslationAxes;
constexpr int kRefused = -1;
constexpr double kMsPerSecond = 1000.0;

void clearSchemeRecords(v::rtl::trajPlanPackage& package) {
    for (v::tpl::EAxisSchemeParams& record : package.eaxis_schemes) record.clear();
}

v::rtl::VibrationMode vibrationMode(const RobotModel& model) {
    return static_cast<v::rtl::VibrationMode>(model.motionPara.vibration_control_para.mode);
}

}  // namespace

int MoveControl6New::parseMoveSpeed(std::shared_ptr<MoveSpeedTask> task, v::rtl::trajPlanPackage& package) {
    Steps::checkpoint(kCheckpointSpeed);
    ++package.id;
    clearSchemeRecords(package);
    const MoveSpeedTask& speed = *task;
    const bool joint = speed.type == MoveSpeedTask::kJointSpeed;
    if (!joint && speed.type != MoveSpeedTask::kCartesianSpeed) return kRefused;
    // Without a positive acceleration the generators could never reach the
    // speed (nor stop); a speed that is not a number has no direction.
    if (!(speed.acc > 0.0) || !std::isfinite(speed.acc)) return Steps::refuseAcc(true);
    for (std::size_t i = 0; i < MoveSpeedTask::kUsedComponents; ++i) {
        if (!std::isfinite(speed.target_vel[i])) return Steps::refuseSpeed(true);
    }
    v::rtl::OnlineMovePlanner* online = Online::planner(*this);
    package.path_params.pathType =
        static_cast<v::tpl::PathType>(joint ? v::rtl::ONLINE_PATH_JOINT : v::rtl::ONLINE_PATH_CARTESIAN);
    if (online != nullptr) online->setMoveInTcp(!joint);

    const RobotMotionPara& para = robot_model->motionPara;
    const v::rtl::TrajPlanResult& last = out_point.motion;
    for (int i = 0; i < kArmAxes; ++i) {
        v::tpl::SingleMotionInput& axis = package.motion_params.input[i];
        const std::size_t k = static_cast<std::size_t>(i);
        if (joint) {
            axis.p0 = last.joint_pos(i) * rad2deg;
            axis.v0 = last.joint_vel(i) * rad2deg;
            axis.a0 = last.joint_acc(i) * rad2deg;
            axis.vmax = speed.target_vel[k] * rad2deg;
            axis.amax = speed.acc * rad2deg;
            axis.jmax = para.joint_para.joint_default_jerk[k] * rad2deg;
            continue;
        }
        const double u = i < kTranslationAxes ? v::mbl::m2mm : rad2deg;
        axis.p0 = last.flange_pos(i) * u;
        axis.v0 = last.flange_vel(i) * u;
        axis.a0 = last.flange_acc(i) * u;
        axis.vmax = speed.target_vel[k] * u;
        // The acceleration is one number: m/s^2 for x, y, z and the same
        // number in rad/s^2 for the angles.
        axis.amax = speed.acc * u;
        axis.jmax = i < kTranslationAxes ? para.position_default_jerk * v::mbl::m2mm
                                         : para.position_default_jerk * para.posture_jerk_factor2 * rad2deg;
    }

    Online::speedSchemes(package, out_point);
    package.motion_params.input[0].T = speed.time / kMsPerSecond;
    // Speed moves run without vibration control.
    if (online != nullptr) online->setVibrationControlOption(false, vibrationMode(*robot_model));
    return 0;
}

int MoveControl6New::parseMoveJogEAxis(std::shared_ptr<MoveJogEAxisTask> task, v::rtl::trajPlanPackage& package) {
    Steps::checkpoint(kCheckpointJogEAxis);
    ++package.id;
    const MoveJogEAxisTask& jog = *task;
    v::rtl::OnlineMovePlanner* online = Online::planner(*this);
    package.path_params.pathType = static_cast<v::tpl::PathType>(v::rtl::ONLINE_PATH_EAXIS_JOG);
    if (online != nullptr) online->setMoveInTcp(false);

    // The arm holds where it is (or follows the axis when linked).
    const v::rtl::TrajPlanResult& last = out_point.motion;
    for (int i = 0; i < kArmAxes; ++i) package.motion_params.input[i].p0 = last.joint_pos(i) * rad2deg;

    clearSchemeRecords(package);
    package.eaxis_jog_axis = jog.b_link ? 1 : 0;
    const int refused = Online::eaxisJogSchemes(package, last, jog.name.c_str(), jog.jog_direction);
    if (refused != 0) return refused;

    for (int i = 0; i < kArmAxes; ++i) {
        v::tpl::SingleMotionInput& axis = package.motion_params.input[i];
        axis.v0 = 0.0;
        axis.a0 = 0.0;
        axis.vmax = 0.0;
        axis.amax = 0.0;
        axis.jmax = 0.0;
    }
    // No duration: the jog runs until it is stopped.
    package.motion_params.input[0].T = 0.0;

    if (online != nullptr) {
        Online::toOnlineState(last, online->feedbackResult);
        online->setVibrationControlOption(true, vibrationMode(*robot_model));
    }
    jog_active = true;
    return 0;
}

}  // namespace rc::control
