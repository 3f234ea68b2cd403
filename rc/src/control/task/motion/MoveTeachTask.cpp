#include "control/task/motion/MoveTeachTask.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "busdevice/control/BusControl.h"
#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/task/motion/MotionController.h"
#include "control/task/motion/MoveDescribe.h"
#include "control/task/motion/MoveTaskRun.h"

namespace rc::control {

namespace {

std::atomic<bool> s_said_motion_controller{false};

// Joint i + 1 is driven by axis_controls[i]; at most the model's joints.
std::size_t driveCount(const v::busdevice::BusControl& bus) {
    return std::min(bus.axis_controls.size(), RobotModel::kMaxJoints);
}

// Joints of the arm whose torques are checked before hand guiding.
std::size_t checkedJoints() {
    const int n = GlobalValue::s_joint_count.load(std::memory_order_relaxed);
    return n <= 0 ? 0 : std::min(static_cast<std::size_t>(n), RobotModel::kMaxJoints);
}

}  // namespace

std::string MoveTeachTask::getDescribe() {
    double joints[kShownJoints] = {};
    if (const RobotState* state = GlobalValue::s_robot_state.load(std::memory_order_acquire)) {
        for (std::size_t i = 0; i < kShownJoints; ++i) joints[i] = state->jointPosition[i];
    }
    return MoveDescribe("MoveTeachTask:").reals("actual_joint_pos:", joints, kShownJoints).str();
}

void MoveTeachTask::run(void*) {
    if (isEnded()) return;
    MotionController* mc = GlobalValue::s_motion_controller.load(std::memory_order_acquire);
    if (GlobalValue::s_safety_stop0 || GlobalValue::s_safety_stop1) {
        releaseDrives(started_);
        if (mc != nullptr) mc->requestedMode = MotionController::kPositionControl;
        GlobalValue::s_data_robot.handGuiding = false;
        if (mc != nullptr) mc->init();
        setFixedErrorCode(MoveTaskRun::haltingStopReason());
        setToEnd(Task::Error);
        started_ = false;
        return;
    }
    if (GlobalValue::s_safety_stop2) setTaskStateCommand(TSC_Stop);

    if (!started_) {
        if (!mayStart()) return;
        prepareDrives();
        return;
    }
    if (mc == nullptr) {
        // Published once at start-up, so never met once started; kept so that
        // a missing controller can never leave the drives prepared.
        releaseDrives(true);
        GlobalValue::s_data_robot.handGuiding = false;
        setToEnd(Task::Error);
        started_ = false;
        return;
    }
    const TaskStateCommand cmd = getTaskStateCommand();
    if (cmd != TSC_Pause && cmd != TSC_Stop) {
        GlobalValue::s_data_robot.handGuiding = true;
        setTaskState(Task::Running);
        mc->requestedMode = MotionController::kJointHandTeach;
        return;
    }
    // Leaving: position control is requested until the controller has left
    // its torque mode; only then do the drives go back to their settings.
    const std::int32_t current = mc->activeMode.load();
    mc->requestedMode = MotionController::kPositionControl;
    if (current != MotionController::kPositionControl) return;
    releaseDrives(true);
    GlobalValue::s_data_robot.handGuiding = false;
    setToEnd(Task::Finished);
    started_ = false;
}

bool MoveTeachTask::mayStart() {
    if (GlobalValue::s_data_robot.simulation) {
        refuse("Robot in simulation mode, please recover to real mode");
        return false;
    }
    const RobotModel* model = GlobalValue::s_robot_model.load(std::memory_order_acquire);
    const RobotState* state = GlobalValue::s_robot_state.load(std::memory_order_acquire);
    if (GlobalValue::s_motion_controller.load(std::memory_order_acquire) == nullptr || model == nullptr ||
        state == nullptr || GlobalValue::s_buscontrol == nullptr) {
        // Nothing would hold the arm in hand guiding: refuse instead of
        // reporting a hand guiding that does not happen.
        MoveTaskRun::endAsUnavailable(*this, s_said_motion_controller, "MotionController (hand guiding)",
                                      "Motion controller not available");
        return false;
    }
    if (GlobalValue::s_handteach_param.check_gravity) {
        for (std::size_t i = 0; i < checkedJoints(); ++i) {
            // The arm cycle's dynamics model writes the model torque every
            // tick; nothing writes a torque feed-forward to compare with.
            const double deviation = std::fabs(state->dynamicTorque[i] - state->jointTorque[i]);
            if (deviation > model->joints[i].ratedTorque / kExternalForceDivisor) {
                refuse("Unkonwn external force detected, check tcp load parameters");
                return false;
            }
        }
    }
    return true;
}

void MoveTeachTask::prepareDrives() {
    const RobotModel& model = *GlobalValue::s_robot_model.load(std::memory_order_acquire);
    const HandteachControlParam& handteach = model.motionPara.handteach_control_param;
    v::busdevice::BusControl& bus = *GlobalValue::s_buscontrol;
    for (std::size_t i = 0; i < driveCount(bus); ++i) {
        v::busdevice::AxisControl* axis = bus.axis_controls[i];
        if (axis == nullptr) continue;
        axis->switchManualTemperature(true);
        axis->setManualTemperture(kManualTemperature);
        // The drives run on the model's encoder parameters (the arm cycle's
        // set-up writes them and nothing changes them while running); only
        // the friction sign slope changes for hand guiding.
        v::busdevice::NCAxis::EncoderParam encoder = model.primaryEncoder[i];
        encoder.flucCoe = handteach.joint_fluc_coe[i];
        axis->setPrimaryEncoderParam(encoder);
    }
    GlobalValue::s_motion_controller.load(std::memory_order_acquire)->setHandteachControlParam(handteach);
    started_ = true;
}

void MoveTeachTask::releaseDrives(bool restoreEncoders) {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    if (bus == nullptr) return;
    const RobotModel* model = GlobalValue::s_robot_model.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < driveCount(*bus); ++i) {
        v::busdevice::AxisControl* axis = bus->axis_controls[i];
        if (axis == nullptr) continue;
        axis->switchManualTemperature(false);
        axis->setManualTemperture(kManualTemperature);
        if (restoreEncoders && model != nullptr) axis->setPrimaryEncoderParam(model->primaryEncoder[i]);
    }
}

// Raised once, when the task refuses to start; the translation and the
// reply's reason allocate, which the slow cycle allows on this one-off path.
void MoveTeachTask::refuse(const char* detail) {
    const std::string title = LanguageTable::translate("Handing move error");
    const std::string text = LanguageTable::translate(detail);
    setErrorCode(
        RCError(0, kErrorCategory, kErrorNumber, title.c_str(), text.c_str(), RCError::NONE, true, false, "", 0, true)
            .reason());
    setToEnd(Task::Error);
}

}  // namespace rc::control
