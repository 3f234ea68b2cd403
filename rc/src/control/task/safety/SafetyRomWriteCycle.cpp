#include "control/task/safety/SafetyRomWriteCycle.h"

#include "busdevice/control/BusControl.h"
#include "busdevice/control/safety/SafetyControl.h"
#include "busdevice/control/safety/SafetyFunctionParams5in1.h"
#include "busdevice/control/safety/SafetyFunctionParamsOld.h"
#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/model/RobotModel.h"
#include "control/task/TaskLog.h"

namespace rc::control {

namespace {

v::busdevice::SafetyControl* firstSafetyControl() {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    return bus != nullptr ? bus->firstSafetyControl() : nullptr;
}

// The robot model's parameter object, when it is of this generation.
template <class Params>
Params* boardParams() {
    RobotModel* model = GlobalValue::s_robot_model.load(std::memory_order_acquire);
    return model != nullptr ? dynamic_cast<Params*>(model->safetyParams.get()) : nullptr;
}

// Translated into fixed buffers: the slow cycle neither allocates nor waits
// for the language table here.
void raiseTimeout(std::uint32_t category, std::uint32_t number) {
    char title[LanguageTable::kTextBufferSize];
    char detail[LanguageTable::kTextBufferSize];
    RCError(0, category, number, LanguageTable::translateInto("Apply safety parameter error", title),
            LanguageTable::translateInto("Operation timeout", detail), RCError::PAUSE, true, false, "", 0, false);
}

}  // namespace

template <class Params, int Sub>
double SafetyRomWriteCycle<Params, Sub>::s_wait_time = 0.0;

template <class Params, int Sub>
std::atomic<bool> SafetyRomWriteCycle<Params, Sub>::s_said_missing{false};

template <class Params, int Sub>
void SafetyRomWriteCycle<Params, Sub>::run(void*) {
    v::busdevice::SafetyControl* control = firstSafetyControl();
    Params* params = boardParams<Params>();
    if (control == nullptr || params == nullptr) {
        s_wait_time = 0.0;
        tasklog::notAvailableOnce(s_said_missing, missingBoardText());
        this->setToEnd(Task::Error);
        return;
    }
    if (control->configWriteROM()) {
        s_wait_time = 0.0;
        applyWritten(*params);
        control->setSafetyFunctionParam(params);
        this->setToEnd(Task::Finished);
        return;
    }
    if (s_wait_time >= kWaitLimit) {
        s_wait_time = 0.0;
        this->setToEnd(Task::Error);
        raiseTimeout(kErrorCategory, kTimeoutNumber);
        return;
    }
    s_wait_time += kRunTime;
}

template class SafetyRomWriteCycle<v::busdevice::SafetyFunctionParamsOld, 4>;
template class SafetyRomWriteCycle<v::busdevice::SafetyFunctionParams5in1, 10>;

}  // namespace rc::control
