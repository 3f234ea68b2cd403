/*
 * Composes the bus name of each shared safety-board variable and binds the variable's handle to
 * that name and the driver. bindShared walks the list and gets every name from variableName, which
 * puts the fixed device name before the suffix and lets the name map translate the result. No
 * state is kept here: the handles live in the object passed in.
 */
#include "busdevice/image/SafetyBoardVariables.h"

#include "busdevice/ethercat/NameMapDriver.h"

namespace v::busdevice {

std::string SafetyBoardVariables::variableName(const char* suffix, const NameMapDriver* nameMap) {
    const std::string composed = std::string(kDeviceName) + suffix;
    // Without a name map the composed name itself is used, for example "safetyboard.safetyState".
    return nameMap ? nameMap->findName(composed) : composed;
}

void SafetyBoardVariables::bindShared(SafetyBoardVariables& b, BusDataDriver<DataMapBase>* driver,
                                      const NameMapDriver* nameMap) {
    // Generic because the handles differ in value type and direction, so one plain function
    // signature would not fit them all.
    auto bind = [&](auto& handle, const char* suffix) { handle.bind(variableName(suffix, nameMap), driver); };
    bind(b.safetyControl, ".safetyControl");
    bind(b.safetyConfigCmd, ".safetyConfigCmd");
    bind(b.safetyBootCmd, ".safetyBootCmd");
    bind(b.robotOpModeUi, ".robotOpModeUi");
    bind(b.safetyState, ".safetyState");
    bind(b.safetyEStopIO, ".safetyEStopIO");
    bind(b.safetySourceInIO, ".safetySourceInIO");
    bind(b.safetyVoltageIO, ".safetyVoltageIO");
    bind(b.safetyTemperature, ".safetyTemperature");
    bind(b.safetyGlobalErrorCode, ".safetyGlobalErrorCode");
    bind(b.safetyOutputFeedback, ".safetyOutputFeedback");
    bind(b.safetyModeIO, ".safetyModeIO");
    bind(b.safetyStopCommand, ".safetyStopCommand");
    bind(b.safetyEnableIO, ".safetyEnableIO");
    bind(b.safetyConfigStatus, ".safetyConfigStatus");
    bind(b.safetyBootStatus, ".safetyBootStatus");
    bind(b.safetyPowerFeedback, ".safetyPowerFeedback");
}

}  // namespace v::busdevice
