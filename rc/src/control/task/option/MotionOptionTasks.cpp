#include "control/task/option/MotionOptionTasks.h"

#include <atomic>
#include <cstdio>

#include "control/base/GlobalValue.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/task/TaskLog.h"
#include "control/task/motion/MoveRequest.h"
#include "control/task/motion/ServoMoveInterface.h"
#include "control/task/option/MotionOptionLinks.h"
#include "control/task/option/TcpBiasReference.h"

namespace rc::control {

std::atomic<MotionOptionTarget*> MotionOptionLinks::s_target{nullptr};

namespace {

constexpr std::size_t kDescribeSize = 96;

std::atomic<bool> g_said_no_controller{false};
std::atomic<bool> g_said_no_servo{false};
std::atomic<bool> g_said_no_model{false};

MotionOptionTarget* controller() {
    MotionOptionTarget* target = MotionOptionLinks::target();
    if (target == nullptr) tasklog::notAvailableOnce(g_said_no_controller, "MoveControlNew (motion option switches)");
    return target;
}

RobotModel* model() {
    RobotModel* m = GlobalValue::s_robot_model.load(std::memory_order_acquire);
    if (m == nullptr) tasklog::notAvailableOnce(g_said_no_model, "RobotModel (motion parameter switches)");
    return m;
}

bool readActive(const std::string& text) {
    bool on = false;
    readRequestObject(text, [&](const MoveRequest& req) { on = req.flag("active"); });
    return on;
}

}  // namespace

void EnableSpeedOptimizationTask::apply() { GlobalValue::s_topp.store(true); }
void DisableSpeedOptimizationTask::apply() { GlobalValue::s_topp.store(false); }
void EnableAccOptimizationTask::apply() { GlobalValue::s_acc_opt.store(true); }
void DisableAccOptimizationTask::apply() { GlobalValue::s_acc_opt.store(false); }

std::string VibrationLearnTask::getDescribe() {
    char text[kDescribeSize];
    std::snprintf(text, sizeof text, "VibrationLearnTask:active:%d", active ? 1 : 0);
    return text;
}

void VibrationLearnTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const bool on = readActive(text);
    applyRequestHeader(header);
    active = on;
}

void VibrationLearnTask::apply() { GlobalValue::s_vibration_learning.store(active); }

std::string VibrationControlTask::getDescribe() {
    char text[kDescribeSize];
    std::snprintf(text, sizeof text, "VibrationControlTask:active:%d, vibration_mode:%d", active ? 1 : 0,
                  static_cast<int>(vibration_mode));
    return text;
}

void VibrationControlTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const bool on = readActive(text);
    applyRequestHeader(header);
    active = on;
}

void VibrationControlTask::apply() { GlobalValue::s_vibration_control_active.store(active); }

// The published pose is the one the observer compares with the reference,
// so the bias it publishes next is zero up to single precision.
void TcpBiasCalculateResetTask::apply() {
    const FloatPose& published = GlobalValue::s_data_robot.tcpPoseWorld;
    PoseVector reference;
    for (std::size_t i = 0; i < reference.size(); ++i) reference[i] = static_cast<double>(published[i]);
    TcpBiasReference::store(reference);
}

std::string SinglarityControlTask::getDescribe() {
    char text[kDescribeSize];
    std::snprintf(text, sizeof text, "SinglarityControlTask:active:%d", active ? 1 : 0);
    return text;
}

void SinglarityControlTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const bool on = readActive(text);
    applyRequestHeader(header);
    active = on;
}

void SinglarityControlTask::apply() {
    if (MotionOptionTarget* target = controller()) target->switchSingularityControl(active);
    ServoMoveInterface* servo = GlobalValue::s_servo_move.load(std::memory_order_acquire);
    if (servo != nullptr) {
        servo->setSingularityOption(active);
    } else {
        tasklog::notAvailableOnce(g_said_no_servo, "ServoMoveInterface (singularity option)");
    }
}

void EnableMovePoseControlTask::apply() {
    if (MotionOptionTarget* target = controller()) target->switchPoseControl(true);
}

void DisableMovePoseControlTask::apply() {
    if (MotionOptionTarget* target = controller()) target->switchPoseControl(false);
}

void EnableQnearConfTask::apply() {
    if (RobotModel* m = model()) m->motionPara.qnear_conf = true;
}

void DisableQnearConfTask::apply() {
    if (RobotModel* m = model()) m->motionPara.qnear_conf = false;
}

std::string BlendTimeLookAheadSwitchTask::getDescribe() {
    char text[kDescribeSize];
    std::snprintf(text, sizeof text, "BlendTimeLookAheadSwitchTask:active:%d", active ? 1 : 0);
    return text;
}

void BlendTimeLookAheadSwitchTask::apply() {
    RobotModel* m = model();
    if (m == nullptr) return;
    m->motionPara.blendtime_lookahead = active;
    if (MotionOptionTarget* target = controller()) target->setMotionPara(m->motionPara);
}

}  // namespace rc::control
