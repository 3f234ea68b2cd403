/*
 * Turns a user-interface request for an operating mode into a request to the safety control and
 * polls for its confirmation, one step per run. A run first lets foreignModeSource decide whether
 * the user interface may choose the mode at all, then writes the request, compares the reported
 * mode and, without a match, adds one cycle to wait_time. Waiting means returning without
 * setToEnd, so the arm cycle is never blocked. The requested mode sits in a file-wide variable, so
 * requestedMode still answers after the task is gone.
 */
#include "control/task/mode/SwitchModeTask.h"

#include <cstdio>

#include "busdevice/control/safety/SafetyControl.h"
#include "busdevice/control/safety/SafetyFunctionParams5in1.h"
#include "busdevice/control/safety/SafetyFunctionParamsOld.h"
#include "common/CyclePeriods.h"
#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
#include "control/task/mode/ModeTaskSupport.h"

namespace rc::control {

namespace {

constexpr const char* kTitle = "Switch operation mode error";
constexpr const char* kExternalIo = "Please use external IO to switch operation mode";
constexpr const char* kPendantIo = "Please use teach pandant IO to switch operation mode";
constexpr const char* kTimeoutText = "Operation timeout";

// Values of the later generations' operating-mode source.
constexpr std::int32_t kSourceExternalIo = 1;
constexpr std::int32_t kSourcePendant = 2;

constexpr std::size_t kDescribeSize = 64;

// Written by every run on the arm cycle's thread; read elsewhere only by
// tests, after the cycle.
std::int32_t g_requested_mode = SwitchModeTask::kManual;

// The refusal text when the safety parameters name another source of the
// operating mode than the user interface; null when the request may pass
// (also before the parameters are loaded).
const char* foreignModeSource() {
    const RobotModel* model = GlobalValue::s_robot_model.load(std::memory_order_acquire);
    if (model == nullptr || !model->safetyParams) return nullptr;
    const v::busdevice::SafetyFunctionParams* params = model->safetyParams.get();
    // Controller type 0 has a bool flag, which can name external IO only; the other types use a
    // number that can also name the pendant.
    if (GlobalValue::s_controller_type.load(std::memory_order_relaxed) == 0) {
        if (const auto* old = dynamic_cast<const v::busdevice::SafetyFunctionParamsOld*>(params))
            return old->getSafetyConfigParams().robot_operation_mode ? kExternalIo : nullptr;
        if (const auto* five = dynamic_cast<const v::busdevice::SafetyFunctionParams5in1*>(params))
            return five->getSafetyConfigParams().robot_operation_mode ? kExternalIo : nullptr;
        return nullptr;
    }
    const auto* five = dynamic_cast<const v::busdevice::SafetyFunctionParams5in1*>(params);
    // Parameters of another class name no source here, so the request passes.
    if (five == nullptr) return nullptr;
    switch (five->getSafetyConfigParams().robot_operation_mode_2) {
        case kSourceExternalIo:
            return kExternalIo;
        case kSourcePendant:
            return kPendantIo;
        default:
            return nullptr;
    }
}

}  // namespace

std::int32_t SwitchModeTask::requestedMode() { return g_requested_mode; }

std::string SwitchModeTask::getDescribe() {
    char text[kDescribeSize];
    std::snprintf(text, sizeof text, "SwitchModeTask:mode:%d ", static_cast<int>(mode));
    return text;
}

void SwitchModeTask::fromString(const std::string& text) {
    // Both parses come before the first write to the task: if integerMode throws, the header
    // fields and mode keep their old values.
    const RequestHeader header = parseRequestHeader(text);
    const int value = ModeTaskSupport::integerMode(text);
    applyRequestHeader(header);
    mode = value;
}

void SwitchModeTask::run(void*) {
    if (const char* refusal = foreignModeSource()) {
        ModeTaskSupport::raiseModeError(*this, kTitle, refusal);
        setToEnd(Error);
        return;
    }
    // Any other mode leaves the earlier request in place, and the lines below then send and await
    // that one.
    if (mode == kManual || mode == kAuto) g_requested_mode = mode;
    v::busdevice::SafetyControl* safety = ModeTaskSupport::safetyControl();
    // Without a safety board nothing can confirm: the wait runs out.
    if (safety != nullptr) {
        safety->setRobotOpModeUI(static_cast<v::busdevice::SafetyControl::SafetyOpMode>(g_requested_mode));
        if (safety->getSafetyOperationMode() == g_requested_mode) {
            wait_time = 0.0;
            setToEnd(Finished);
            return;
        }
    }
    // Tested before this run's cycle is added: at 4 ms, 2500 unconfirmed runs add up to about 10
    // s, and the next run or the one after ends the task.
    if (wait_time > kTimeout) {
        wait_time = 0.0;
        ModeTaskSupport::raiseModeError(*this, kTitle, kTimeoutText);
        setToEnd(Error);
        return;
    }
    wait_time += v::common::kArmCycle;
}

}  // namespace rc::control
