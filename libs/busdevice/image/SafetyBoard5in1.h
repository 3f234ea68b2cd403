#pragma once
// Safety board, five-in-one generation (device type 7): the variables of the
// older board plus the input ".safetyHomePositionSignal". A class of its own,
// not a SafetyBoard: the controls tell the generations apart by class.
// Ownership and threading as SafetyBoard.
#include <cstdint>
#include <string>

#include "busdevice/ethercat/EcSlave.h"
#include "busdevice/ethercat/TypeTemplate.h"

namespace v::busdevice {

class SafetyBoard5in1 : public EcSlave {
public:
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
        std::int32_t safetyTemperature = 0;
        std::uint32_t safetyGlobalErrorCode = 0;
        std::uint8_t safetyHomePositionSignal = 0;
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

    SafetyBoard5in1(const unsigned short& incrementalAddress, const std::string& name);
    ~SafetyBoard5in1() override;
    // Call after setBusDriver.
    void pdoConfig() override;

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
    In<std::uint8_t> safetyHomePositionSignal;
    Out<std::uint8_t> safetyControl;
    Out<std::uint8_t> safetyConfigCmd;
    Out<std::uint8_t> safetyBootCmd;
    Out<std::uint8_t> robotOpModeUi;

    pdoInputs inputs;
    pdoOutputs outputs;
};

}  // namespace v::busdevice
