/*
 * Applies the motion option switches, each to the place its option is read from: global atomic
 * flags, the robot model's motion parameters, the registered motion controller or the servo
 * interface. Switches without arguments are rows of one table, found by sub type for both their
 * description and their action. Those that carry an `active` value have an apply method of their
 * own. A controller, model or servo interface that is not there yet is logged once and its part
 * skipped.
 */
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

// Null until the start-up registers an object. The release store in setTarget pairs with the
// acquire load in target(), so a thread that sees the pointer also sees the object built before
// it.
std::atomic<MotionOptionTarget*> MotionOptionLinks::s_target{nullptr};

namespace {

constexpr std::size_t kDescribeSize = 96;

// One flag for each missing partner, so a report about one does not silence the reports about the
// others.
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

// The published pose is the one the observer compares with the reference,
// so the bias it publishes next is zero up to single precision.
void resetTcpBias() {
    // The published pose is single precision and is widened element by element, so the stored
    // reference carries the same rounding as the pose it came from.
    const FloatPose& published = GlobalValue::s_data_robot.tcpPoseWorld;
    PoseVector reference;
    for (std::size_t i = 0; i < reference.size(); ++i) reference[i] = static_cast<double>(published[i]);
    TcpBiasReference::store(reference);
}

void switchPoseControl(bool on) {
    if (MotionOptionTarget* target = controller()) target->switchPoseControl(on);
}

void switchQnearConf(bool on) {
    if (RobotModel* m = model()) m->motionPara.qnear_conf = on;
}

struct PlainSwitch {
    int sub;
    const char* describe;
    void (*apply)();
};

// The lambdas capture nothing and so convert to plain function pointers, which lets the table be
// constexpr. Sub type 37, for example, finds the row that calls switchPoseControl(true), which
// forwards to the controller.
constexpr PlainSwitch kPlainSwitches[] = {
    {17, "EnableSpeedOptimaTask", [] { GlobalValue::s_topp.store(true); }},
    {18, "DisableSpeedOptimaTask", [] { GlobalValue::s_topp.store(false); }},
    {22, "EnableAccOptimaTask", [] { GlobalValue::s_acc_opt.store(true); }},
    {23, "DisableAccOptimaTask", [] { GlobalValue::s_acc_opt.store(false); }},
    {32, "tcpBiasCalculateResetTask", resetTcpBias},
    {37, "EnableMovePoseControl", [] { switchPoseControl(true); }},
    {38, "DisableMovePoseControl", [] { switchPoseControl(false); }},
    {70, "EnableQnearConfTask", [] { switchQnearConf(true); }},
    {71, "DisableQnearConfTask", [] { switchQnearConf(false); }},
};

// The first matching row wins, so each sub type must appear once in the table. An unknown one
// gives null, which the two callers turn into an empty description or no action.
const PlainSwitch* plainSwitch(int sub) {
    for (const PlainSwitch& row : kPlainSwitches) {
        if (row.sub == sub) return &row;
    }
    return nullptr;
}

}  // namespace

const char* plainSwitchDescribe(int sub) {
    const PlainSwitch* row = plainSwitch(sub);
    return row != nullptr ? row->describe : "";
}

void applyPlainSwitch(int sub) {
    if (const PlainSwitch* row = plainSwitch(sub)) row->apply();
}

std::string describeActive(const char* name, bool active) {
    char text[kDescribeSize];
    std::snprintf(text, sizeof text, "%s:active:%d", name, active ? 1 : 0);
    return text;
}

bool requestedActive(const std::string& text) {
    // Stays false unless the reader hands over a request whose flag sets it.
    bool on = false;
    readRequestObject(text, [&](const MoveRequest& req) { on = req.flag("active"); });
    return on;
}

void VibrationLearnTask::apply() { GlobalValue::s_vibration_learning.store(active); }

std::string VibrationControlTask::getDescribe() {
    char text[kDescribeSize];
    std::snprintf(text, sizeof text, "VibrationControlTask:active:%d, vibration_mode:%d", active ? 1 : 0,
                  static_cast<int>(vibration_mode));
    return text;
}

void VibrationControlTask::apply() { GlobalValue::s_vibration_control_active.store(active); }

void SinglarityControlTask::apply() {
    // The controller and the servo interface are switched independently: if one is missing, the
    // other still gets the option.
    if (MotionOptionTarget* target = controller()) target->switchSingularityControl(active);
    ServoMoveInterface* servo = GlobalValue::s_servo_move.load(std::memory_order_acquire);
    if (servo != nullptr) {
        servo->setSingularityOption(active);
    } else {
        tasklog::notAvailableOnce(g_said_no_servo, "ServoMoveInterface (singularity option)");
    }
}

void BlendTimeLookAheadSwitchTask::apply() {
    RobotModel* m = model();
    if (m == nullptr) return;
    // The field is written before the parameters are handed over, since setMotionPara receives the
    // whole struct. Without a controller the model still keeps the new value; without a model
    // nothing is switched at all.
    m->motionPara.blendtime_lookahead = active;
    if (MotionOptionTarget* target = controller()) target->setMotionPara(m->motionPara);
}

}  // namespace rc::control
