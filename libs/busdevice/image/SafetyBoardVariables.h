#pragma once
// What both safety-board generations put on the bus: the 13 input and 4
// output variables, one record of each, and their binding under the fixed
// device name. Each board class derives from this beside EcSlave and adds
// what only its generation has; the meaning of the codes and bits is the
// safety control's.
//
// Ownership and threading: as the board that derives from it.
#include <cstdint>
#include <string>

#include "busdevice/ethercat/TypeTemplate.h"

namespace v::busdevice {

class NameMapDriver;

class SafetyBoardVariables {
public:
    // Every board is named so, whatever the name map's device list calls it.
    static constexpr const char* kDeviceName = "safetyboard";

    struct pdoInputs {
        std::uint8_t safetyState = 0;
        std::uint8_t safetyEStopIO = 0;
        std::uint8_t safetySourceInIO = 0;
        std::uint8_t safetyVoltageIO = 0;
        std::uint8_t safetyOutputFeedback = 0;
        std::uint8_t safetyModeIO = 0;
        std::uint8_t safetyStopCommand = 0;
        std::uint8_t safetyEnableIO = 0;
        std::uint8_t safetyConfigStatus = 0;
        std::uint8_t safetyBootStatus = 0;
        std::uint8_t safetyPowerFeedback = 0;
        std::int32_t safetyTemperature = 0;  // copied, never interpreted
        std::uint32_t safetyGlobalErrorCode = 0;
    };

    struct pdoOutputs {
        std::uint8_t safetyControl = 0;
        std::uint8_t safetyConfigCmd = 0;
        std::uint8_t safetyBootCmd = 0;
        std::uint8_t robotOpModeUi = 0;
    };

    template <class T>
    using In = TypeTemplate<T, T, false>;
    template <class T>
    using Out = TypeTemplate<T, T, true>;

    In<std::uint8_t> safetyState;
    In<std::uint8_t> safetyEStopIO;
    In<std::uint8_t> safetySourceInIO;
    In<std::uint8_t> safetyVoltageIO;
    In<std::uint8_t> safetyOutputFeedback;
    In<std::uint8_t> safetyModeIO;
    In<std::uint8_t> safetyStopCommand;
    In<std::uint8_t> safetyEnableIO;
    In<std::uint8_t> safetyConfigStatus;
    In<std::uint8_t> safetyBootStatus;
    In<std::uint8_t> safetyPowerFeedback;
    In<std::int32_t> safetyTemperature;
    In<std::uint32_t> safetyGlobalErrorCode;
    Out<std::uint8_t> safetyControl;
    Out<std::uint8_t> safetyConfigCmd;
    Out<std::uint8_t> safetyBootCmd;
    Out<std::uint8_t> robotOpModeUi;

    // Binds the shared variables of b, outputs first, in the order the boards
    // have always bound them; a generation binds its own afterwards.
    static void bindShared(SafetyBoardVariables& b, BusDataDriver<DataMapBase>* driver,
                           const NameMapDriver* nameMap);

protected:
    // The bus name of a variable: kDeviceName and suffix (".name"), looked up
    // in the name map when there is one.
    static std::string variableName(const char* suffix, const NameMapDriver* nameMap);
};

}  // namespace v::busdevice
