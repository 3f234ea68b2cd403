// Force control, and the joints' motor and servo data.
//
// Force control: the set-up operations build their task through the shared
// force operation (task/force/ForceOperations.h, under the service's rules)
// and submit it without waiting (the answer is the task's id); the
// force-controlled move follows the client's block flag; stopping
// force control always waits until the mode is off. A failed check answers
// 8 and submits nothing; nothing here is logged and the handler keeps no
// force-control state of its own.
//
// Motor and servo data: the getters answer the robot model and the robot
// state, one entry per arm joint, read once each without a lock while the
// cycles run; the servo-file edit rewrites one joint's document file on the
// calling thread (the loaded documents and the drives keep their values);
// writing a parameter into a drive and applying the drive's parameters are
// bus tasks submitted with the caller's block flag.
#include "control/channels/rpc/ForceServoRpc.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/filesystem/FileSystem.h"
#include "control/base/GlobalValue.h"
#include "control/filesystem/Workcell.h"
#include "control/filesystem/WorkcellDevice.h"
#include "control/filesystem/WorkcellJoint.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/model/StatusFields.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/task/TaskControlTask.h"
#include "control/task/force/ForceControlTasks.h"
#include "control/task/force/ForceOperations.h"
#include "control/task/param/DriveServiceTasks.h"
#include "control/task/motion/FcMoveTask.h"

namespace rc::rpc {

using namespace rc::control;

namespace {

// Sizes both the check and the copy loop of fcWaitLogic, so it must not exceed the number of
// entries the task's `logic` holds.
constexpr std::size_t kFcLogicValues = 3;

}  // namespace

// The list arguments go to forceConfig as they came; no length or range is looked at here.
// forceConfig answers either a task or a reason, and only one of the two is used: the task is
// submitted when ok() holds, otherwise the reason becomes the refusal under the interface's name
// "fc_config".
int32_t ForceServoRpc::fcConfig(const std::vector<bool>& direction, const std::vector<double>& ref_ft,
                                const std::vector<double>& damp, const std::vector<double>& max_vel,
                                const std::vector<double>& number_list, const std::string& tool,
                                const std::string& wobj, const int32_t value) const {
    // The initialiser is positional and its order differs from this method's parameters:
    // number_list comes last here but before tool in the signature. Several members share a type,
    // so damp and max_vel swapped would still compile.
    const Built<SetForceControlParametersTask> built =
        forceConfig(ForceConfigArgs{direction, ref_ft, damp, max_vel, tool, wobj, value, number_list},
                    ForceRules::forService());
    return built.ok() ? callAndExtractTaskRet(built.task, false) : refusedParameters("fc_config", built.refusal.reason);
}

// Takes nothing to check, so it has no refusal of its own. As the call does not wait, an answer
// here does not yet mean that fcModeIsActive reads true.
int32_t ForceServoRpc::fcStart() const {
    return callAndExtractTaskRet(std::make_shared<EnableForceControlTask>(), false);
}

// Stops whichever force-control mode runs, from any source, and waits until
// it has ended: 4 also when none was running.
int32_t ForceServoRpc::fcStop() const {
    auto task = std::make_shared<SomeOneStopTask>();
    // The running mode is picked by the sub and main type of the task fcStart submits, not by a
    // remembered task id; that is why no id has to be kept between start and stop. If fcStart ever
    // submits another task type, this filter has to change with it.
    task->filters.push_back(
        TaskFilter{EnableForceControlTask::s_sub_type, EnableForceControlTask::s_main_type, Task::NoSource});
    // Waiting is fixed, unlike in fcStart: a caller that goes on after the answer may rely on the
    // stop task having ended, which a bare task id would not tell.
    return callAndExtractTaskRet(task, true);
}

// The move takes no target or speed from the client and is submitted unchecked; `block` alone
// decides whether the caller waits for it.
int32_t ForceServoRpc::fcMove(const bool block) const {
    return callAndExtractTaskRet(std::make_shared<FcMoveTask>(), block);
}

int32_t ForceServoRpc::fcGuardAct(const std::vector<bool>& direction, const std::vector<double>& ref_ft,
                                  const std::string& tool, const std::string& wobj, const int32_t type,
                                  const int32_t force_property) const {
    // The same build-then-submit pattern as fcConfig. `type` and `force_property` are both plain
    // integers next to each other, so their order in the initialiser is not checked by the
    // compiler.
    const Built<EnableFcGuardTask> built =
        forceGuard(ForceGuardArgs{direction, ref_ft, tool, wobj, type, force_property}, ForceRules::forService());
    return built.ok() ? callAndExtractTaskRet(built.task, false)
                      : refusedParameters("fc_guard_act", built.refusal.reason);
}

int32_t ForceServoRpc::fcGuardDeact() const {
    return callAndExtractTaskRet(std::make_shared<DisableFcGuardTask>(), false);
}

// Passes just the directions and reference values, through a task type of its own, so damping,
// speed limits and frames are no part of this call as they are of fcConfig.
int32_t ForceServoRpc::fcForceSetValue(const std::vector<bool>& direction, const std::vector<double>& ref_ft) const {
    const Built<FcSetForceValueTask> built = forceSetValue(direction, ref_ft, ForceRules::forService());
    return built.ok() ? callAndExtractTaskRet(built.task, false)
                      : refusedParameters("fc_force_set_value", built.refusal.reason);
}

namespace {

// Common body of the three numeric waits, which differ only in `kind` and in the name a refusal
// carries. The call itself does not wait for the condition: it submits the task and returns.
int32_t waitCall(const char* method, ForceWaitKind kind, const std::vector<double>& middle,
                 const std::vector<double>& range, bool absolute, int32_t duration, int32_t timeout) {
    // Duration and timeout are widened for the shared operation's arguments; a double holds every
    // 32-bit integer exactly, so nothing is rounded.
    const ForceWaitArgs args{middle, range, absolute, static_cast<double>(duration), static_cast<double>(timeout)};
    const Built<FcWaitConditionTask> built = forceWait(kind, args, ForceRules::forService());
    return built.ok() ? callAndExtractTaskRet(built.task, false) : refusedParameters(method, built.refusal.reason);
}

}  // namespace

int32_t ForceServoRpc::fcWaitPos(const std::vector<double>& middle, const std::vector<double>& range,
                                 const bool absolute, const int32_t duration, const int32_t timeout) const {
    return waitCall("fc_wait_pos", ForceWaitKind::kPosition, middle, range, absolute, duration, timeout);
}

int32_t ForceServoRpc::fcWaitVel(const std::vector<double>& middle, const std::vector<double>& range,
                                 const bool absolute, const int32_t duration, const int32_t timeout) const {
    return waitCall("fc_wait_vel", ForceWaitKind::kVelocity, middle, range, absolute, duration, timeout);
}

int32_t ForceServoRpc::fcWaitFt(const std::vector<double>& middle, const std::vector<double>& range,
                                const bool absolute, const int32_t duration, const int32_t timeout) const {
    return waitCall("fc_wait_ft", ForceWaitKind::kForce, middle, range, absolute, duration, timeout);
}

int32_t ForceServoRpc::fcWaitLogic(const std::vector<int32_t>& value) const {
    // The length has to be checked before the loop below, which indexes `value` without a bound of
    // its own: a list of two would be read past its end, and a fourth value would be dropped
    // silently.
    if (value.size() != kFcLogicValues)
        return refusedBecause("fc_wait_logic", "value has %zu values, not %zu", value.size(), kFcLogicValues);
    auto task = std::make_shared<FcWaitLogicTak>();
    // The numbers are not range-checked here. The cast works modulo 2^32, so 1 stays 1 and -1
    // reaches the task as 4294967295.
    for (std::size_t i = 0; i < kFcLogicValues; ++i) task->logic[i] = static_cast<std::uint32_t>(value[i]);
    return callAndExtractTaskRet(task, false);
}

// Answers from the published status and submits no task, so it can be polled without adding to the
// task flow.
bool ForceServoRpc::fcModeIsActive() const {
    return rc::control::publishedFlag(rc::control::StatusField::ForceControlState);
}

// ---- motor and servo data ----

namespace {

// The arm joints the model and state hold: the joint count, cut to the
// model's tables.
std::size_t servoJoints() {
    const int joints = GlobalValue::s_joint_count.load();
    // Tested before the cast below: a negative count turned into size_t would become a huge
    // number, and the minimum would then answer the full table size instead of no joints.
    if (joints <= 0) return 0;
    return std::min(static_cast<std::size_t>(joints), RobotModel::kMaxJoints);
}

// With six joints 0 to 5 pass and 6 is refused; with a joint count of 0 no axis passes, so the
// servo operations refuse every number until joints are known.
bool isArmJoint(int32_t axis) { return axis >= 0 && static_cast<std::size_t>(axis) < servoJoints(); }

// The refusal of an axis number that is no arm joint, for `method`.
int32_t refusedAxis(const char* method, int32_t axis) {
    return refusedBecause(method, "axis_num %d is not one of the %zu joints counted from 0", axis, servoJoints());
}

// One value per arm joint from the model; nothing without a model.
template <class Value>
void perJoint(std::vector<Value>& out, Value (*read)(const RobotModel&, std::size_t)) {
    // Cleared before the model is tested, so a missing model gives an empty list and not the
    // caller's old contents.
    out.clear();
    // The pointer is loaded once and used for the whole list, so the null test covers each read
    // and all entries come from the same model object. The acquire order lets this thread see what
    // was written to the model before a matching release store published it.
    const RobotModel* model = GlobalValue::s_robot_model.load(std::memory_order_acquire);
    if (model == nullptr) return;
    const std::size_t n = servoJoints();
    out.reserve(n);
    for (std::size_t j = 0; j < n; ++j) out.push_back(read(*model, j));
}

// A gear ratio as the interface's 16-bit integer: truncated toward zero and
// held at the type's ends, so that a ratio beyond them never reads as some
// unrelated small number.
int16_t ratioAsInt16(double ratio) {
    // NaN fails both comparisons below and would reach the cast, whose result is then undefined;
    // it is answered as 0. Infinities need no such test, the limits catch them.
    if (std::isnan(ratio)) return 0;
    // For example 100.9 gives 100, -50.7 gives -50, and 40000 is held at 32767. Comparing the
    // truncated value before casting keeps the cast inside the type's range.
    const double t = std::trunc(ratio);
    if (t >= static_cast<double>(INT16_MAX)) return INT16_MAX;
    if (t <= static_cast<double>(INT16_MIN)) return INT16_MIN;
    return static_cast<int16_t>(t);
}

// Leaves the entry's id alone: a matching entry already has it, and a free one is given it by the
// caller just before.
void setServoEntry(v::busdevice::AxisControl::ServoParam& entry, const std::string& name, float value, int32_t qfmt) {
    entry.name = name;
    entry.qfmt = qfmt;
    entry.value = value;
}

}  // namespace

void ForceServoRpc::getAxisRatio(std::vector<int16_t>& _return) const {
    // The template argument is spelled out because a lambda does not take part in deducing the
    // function pointer's type; the lambda must also stay without captures, or it no longer
    // converts to one.
    perJoint<int16_t>(_return, [](const RobotModel& m, std::size_t j) { return ratioAsInt16(m.joints[j].ratio); });
}

void ForceServoRpc::getMotorStatorSlots(std::vector<int16_t>& _return) const {
    perJoint<int16_t>(_return, [](const RobotModel& m, std::size_t j) {
        return static_cast<int16_t>(m.motor[j].statorSlots);
    });
}

void ForceServoRpc::getMotorPolePairNumber(std::vector<int16_t>& _return) const {
    perJoint<int16_t>(_return, [](const RobotModel& m, std::size_t j) {
        return static_cast<int16_t>(m.motor[j].motorPolePair);
    });
}

void ForceServoRpc::getAxisMotorKt(std::vector<double>& _return) const {
    perJoint<double>(_return, [](const RobotModel& m, std::size_t j) { return m.motor[j].kt; });
}

void ForceServoRpc::getAxisMotorRatedCurrent(std::vector<double>& _return) const {
    perJoint<double>(_return, [](const RobotModel& m, std::size_t j) { return m.motor[j].ratedCurrent; });
}

// Each entry is a pair in fixed order, default velocity then default acceleration. The values come
// from the model's motion parameters, not from its motor table, hence the separate loop.
void ForceServoRpc::getJointMotionParams(std::vector<std::vector<double>>& _return) const {
    _return.clear();
    const RobotModel* model = GlobalValue::s_robot_model.load(std::memory_order_acquire);
    if (model == nullptr) return;
    const auto& joint = model->motionPara.joint_para;
    const std::size_t n = servoJoints();
    for (std::size_t j = 0; j < n; ++j) _return.push_back({joint.joint_default_velo[j], joint.joint_default_acc[j]});
}

void ForceServoRpc::getExtTorque(std::vector<double>& _return) const {
    _return.clear();
    const RobotState* state = GlobalValue::s_robot_state.load(std::memory_order_acquire);
    if (state == nullptr) return;
    // Cut to the state's own array as well, because servoJoints is bounded by the model's tables
    // only; without it the end iterator below could pass the array's end.
    const std::size_t n = std::min(servoJoints(), state->extraTorque.size());
    _return.assign(state->extraTorque.begin(), state->extraTorque.begin() + static_cast<std::ptrdiff_t>(n));
}

// Checks run from the cheapest to the file access, and the refused ones leave the file untouched.
// Bad arguments answer 8 with a reason; a joint without a document, or one where no entry could be
// set, answers Task::Error.
int32_t ForceServoRpc::setServoFileParams(const int32_t axis_num, const int32_t id, const std::string& name,
                                          const double value, const double qfmt) const {
    constexpr const char* kMethod = "set_servo_file_params";
    if (!isArmJoint(axis_num)) return refusedAxis(kMethod, axis_num);
    // More than a range rule: -1 marks a free entry in the servo list, so an id of -1 would match
    // every free entry in the first loop below and fill them all.
    if (id < 0) return refusedBecause(kMethod, "id %d is below 0", id);
    if (name.empty()) return refusedParameters(kMethod, "name is empty");
    // The file holds a 32-bit float and a 32-bit number format: what does
    // not fit (or is no number) would corrupt it.
    if (!std::isfinite(value) || std::fabs(value) > static_cast<double>(FLT_MAX))
        return refusedBecause(kMethod, "value %g is no 32-bit floating-point number", value);
    // The range is tested after truncation, so 2147483647.5 passes as 2147483647 while 2147483648
    // is refused. The finite test comes first because NaN would slip through both comparisons.
    if (!std::isfinite(qfmt) || std::trunc(qfmt) < static_cast<double>(INT32_MIN) ||
        std::trunc(qfmt) > static_cast<double>(INT32_MAX))
        return refusedBecause(kMethod, "qfmt %g is no 32-bit whole number", qfmt);
    // The shared pointer is held for the rest of the call, so the device stays alive while its
    // joint list is read.
    const std::shared_ptr<WorkcellDevice> device = FileSystem::getInstance()->getWorkcellDevice();
    const std::size_t axis = static_cast<std::size_t>(axis_num);
    // The axis passed the joint count, but the document's list is separate and may be shorter or
    // hold an empty slot, so it is checked again before use.
    if (!device || axis >= device->joint_list.size() || !device->joint_list[axis]) return Task::Error;
    const std::string path = device->joint_list[axis]->getPath();
    // Both casts are in range thanks to the checks above. The value is rounded to the nearest
    // float, and a fraction in qfmt is dropped: 15.9 is stored as 15.
    const float stored = static_cast<float>(value);
    const int32_t format = static_cast<int32_t>(std::trunc(qfmt));
    // An unreadable file has no entry to change (answered as no entry).
    const WorkcellJoint::Rewrite done = WorkcellJoint::rewriteFile(path, [&](WorkcellJoint& joint) {
        // An existing entry wins over a free one, so the whole list is searched first. The loop
        // does not stop at a hit: should an id occur twice, both entries get the same values and
        // cannot disagree.
        bool matched = false;
        for (auto& entry : joint.servo_list) {
            if (entry.id != id) continue;
            setServoEntry(entry, name, stored, format);
            matched = true;
        }
        if (matched) return true;
        // Only reached for an id the list does not have yet. The first free entry takes it and the
        // loop ends there, so one call uses up one entry; the list itself never grows.
        for (auto& entry : joint.servo_list) {
            if (entry.id != -1) continue;
            entry.id = id;
            setServoEntry(entry, name, stored, format);
            return true;
        }
        // Neither the id nor a free entry was found, so nothing in `joint` was changed.
        return false;
    });
    // Both outcomes answer Finished, so the caller cannot tell them apart by the number; any other
    // outcome is an Error.
    const bool entered = done == WorkcellJoint::Rewrite::kSaved || done == WorkcellJoint::Rewrite::kNotSaved;
    return entered ? Task::Finished : Task::Error;
}

// Unlike setServoFileParams this goes to the drive by a task and touches no document file, so a
// value set here is not found in the file afterwards. The number is an integer at the interface
// and is widened to double without loss; qfmt is refused below 0 here, which the file edit does
// not do.
int32_t ForceServoRpc::setServoConfig(const int32_t axis_num, const int32_t id, const int32_t value, const int32_t qfmt,
                                      const bool block) const {
    constexpr const char* kMethod = "set_servo_config";
    if (!isArmJoint(axis_num)) return refusedAxis(kMethod, axis_num);
    if (id < 0) return refusedBecause(kMethod, "id %d is below 0", id);
    if (value < 0) return refusedBecause(kMethod, "value %d is below 0", value);
    if (qfmt < 0) return refusedBecause(kMethod, "qfmt %d is below 0", qfmt);
    auto task = std::make_shared<SetServoParameterTask>();
    task->axis = axis_num;
    task->id = id;
    task->value = static_cast<double>(value);
    task->qfmt = qfmt;
    return callAndExtractTaskRet(task, block);
}

// Carries only the axis: the parameters to apply are not part of the call.
int32_t ForceServoRpc::applyServoConfig(const int32_t axis_num, const bool block) const {
    if (!isArmJoint(axis_num)) return refusedAxis("apply_servo_config", axis_num);
    auto task = std::make_shared<ApplyServoParameterTask>();
    task->axis = axis_num;
    return callAndExtractTaskRet(task, block);
}

// From here on the handler only forwards to forceServo_ and hands its answer back unchanged.
// Checks and refusals belong in ForceServoRpc; one added here would not hold for a direct caller
// of that class.
int32_t PRCRobotHandler::fc_config(const std::vector<bool>& direction, const std::vector<double>& ref_ft,
                                   const std::vector<double>& damp, const std::vector<double>& max_vel,
                                   const std::vector<double>& number_list, const std::string& tool,
                                   const std::string& wobj, const int32_t value) {
    return forceServo_.fcConfig(direction, ref_ft, damp, max_vel, number_list, tool, wobj, value);
}

int32_t PRCRobotHandler::fc_start() { return forceServo_.fcStart(); }

// Holds the connection's thread until the stop task has ended, while fc_start returns at once.
int32_t PRCRobotHandler::fc_stop() { return forceServo_.fcStop(); }

int32_t PRCRobotHandler::fc_move(const bool block) { return forceServo_.fcMove(block); }

int32_t PRCRobotHandler::fc_guard_act(const std::vector<bool>& direction, const std::vector<double>& ref_ft,
                                      const std::string& tool, const std::string& wobj, const int32_t type,
                                      const int32_t force_property) {
    return forceServo_.fcGuardAct(direction, ref_ft, tool, wobj, type, force_property);
}

int32_t PRCRobotHandler::fc_guard_deact() { return forceServo_.fcGuardDeact(); }

int32_t PRCRobotHandler::fc_force_set_value(const std::vector<bool>& direction, const std::vector<double>& ref_ft) {
    return forceServo_.fcForceSetValue(direction, ref_ft);
}

// The three numeric waits have the same signature, and middle and range the same type, so a wrong
// target or swapped lists would compile unnoticed.
int32_t PRCRobotHandler::fc_wait_pos(const std::vector<double>& middle, const std::vector<double>& range,
                                     const bool absolute, const int32_t duration, const int32_t timeout) {
    return forceServo_.fcWaitPos(middle, range, absolute, duration, timeout);
}

int32_t PRCRobotHandler::fc_wait_vel(const std::vector<double>& middle, const std::vector<double>& range,
                                     const bool absolute, const int32_t duration, const int32_t timeout) {
    return forceServo_.fcWaitVel(middle, range, absolute, duration, timeout);
}

int32_t PRCRobotHandler::fc_wait_ft(const std::vector<double>& middle, const std::vector<double>& range,
                                    const bool absolute, const int32_t duration, const int32_t timeout) {
    return forceServo_.fcWaitFt(middle, range, absolute, duration, timeout);
}

int32_t PRCRobotHandler::fc_wait_logic(const std::vector<int32_t>& value) { return forceServo_.fcWaitLogic(value); }

bool PRCRobotHandler::fc_mode_is_active() { return forceServo_.fcModeIsActive(); }

// This and the following getters have no error answer: a missing model or state shows as an empty
// list, which a client has to tell from real data by its length.
void PRCRobotHandler::get_axis_ratio(std::vector<int16_t>& _return) { forceServo_.getAxisRatio(_return); }

void PRCRobotHandler::get_motor_stator_slots(std::vector<int16_t>& _return) {
    forceServo_.getMotorStatorSlots(_return);
}

void PRCRobotHandler::get_motor_pole_pair_number(std::vector<int16_t>& _return) {
    forceServo_.getMotorPolePairNumber(_return);
}

void PRCRobotHandler::get_axis_motor_kt(std::vector<double>& _return) { forceServo_.getAxisMotorKt(_return); }

void PRCRobotHandler::get_axis_motor_rated_current(std::vector<double>& _return) {
    forceServo_.getAxisMotorRatedCurrent(_return);
}

void PRCRobotHandler::get_joint_motion_params(std::vector<std::vector<double>>& _return) {
    forceServo_.getJointMotionParams(_return);
}

void PRCRobotHandler::get_ext_torque(std::vector<double>& _return) { forceServo_.getExtTorque(_return); }

// value and qfmt are both double here but integers in set_servo_config, so the two calls do not
// accept the same numbers.
int32_t PRCRobotHandler::set_servo_file_params(const int32_t axis_num, const int32_t id, const std::string& name,
                                               const double value, const double qfmt) {
    return forceServo_.setServoFileParams(axis_num, id, name, value, qfmt);
}

// Four integers in a row: axis, id, value, format. Their order must match setServoConfig, as the
// compiler cannot tell them apart.
int32_t PRCRobotHandler::set_servo_config(const int32_t axis_num, const int32_t id, const int32_t value,
                                          const int32_t qfmt, const bool block) {
    return forceServo_.setServoConfig(axis_num, id, value, qfmt, block);
}

int32_t PRCRobotHandler::apply_servo_config(const int32_t axis_num, const bool block) {
    return forceServo_.applyServoConfig(axis_num, block);
}

}  // namespace rc::rpc
