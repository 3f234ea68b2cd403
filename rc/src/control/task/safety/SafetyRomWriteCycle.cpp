/*
 * Fills in the polling base's hooks for a ROM write: check for a matching parameter object, ask
 * for the write, then apply the configuration. The two generations share this code and differ in
 * the parameter type and in applyWritten.
 */
#include "control/task/safety/SafetyRomWriteCycle.h"

#include "busdevice/control/safety/SafetyControl.h"
#include "busdevice/control/safety/SafetyFunctionParams5in1.h"
#include "busdevice/control/safety/SafetyFunctionParamsOld.h"
#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"

namespace rc::control {

namespace {

// The robot model's parameter object, when it is of this generation.
template <class Params>
Params* boardParams() {
    RobotModel* model = GlobalValue::s_robot_model.load(std::memory_order_acquire);
    // The cast gives null both for an absent object and for one of the other generation, so
    // callers need a single test.
    return model != nullptr ? dynamic_cast<Params*>(model->safetyParams.get()) : nullptr;
}

}  // namespace

template <class Params, int Sub>
const typename SafetyBoardPoll<Sub>::Texts& SafetyRomWriteCycle<Params, Sub>::texts() const {
    static constexpr typename SafetyBoardPoll<Sub>::Texts kTexts{kTimeoutNumber, "Apply safety parameter error",
                                                                 "Operation timeout"};
    return kTexts;
}

template <class Params, int Sub>
bool SafetyRomWriteCycle<Params, Sub>::checkBeforeStep(v::busdevice::SafetyControl&) {
    // onStepDone relies on this test and dereferences the pointer without one of its own.
    if (boardParams<Params>() != nullptr) return true;
    this->endWithoutBoard();
    return false;
}

template <class Params, int Sub>
bool SafetyRomWriteCycle<Params, Sub>::step(v::busdevice::SafetyControl& control) {
    return control.configWriteROM();
}

template <class Params, int Sub>
void SafetyRomWriteCycle<Params, Sub>::onStepDone(v::busdevice::SafetyControl& control) {
    Params* params = boardParams<Params>();
    // Applied first, handed over second: the other way round, the control would take its copy from
    // the former configuration.
    applyWritten(*params);
    control.setSafetyFunctionParam(params);
}

// The member bodies are visible only here and the headers declare these instances extern, so a
// further generation needs its own line.
template class SafetyRomWriteCycle<v::busdevice::SafetyFunctionParamsOld, 4>;
template class SafetyRomWriteCycle<v::busdevice::SafetyFunctionParams5in1, 10>;

}  // namespace rc::control
