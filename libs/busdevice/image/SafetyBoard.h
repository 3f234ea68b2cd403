#pragma once
// Safety board, older generation (device type 1): names and binds the
// board's 13 input and 4 output variables and holds one record of each. The
// safety control reads and writes them every cycle; the meaning of the codes
// and bits is the control's.
//
// Ownership: the board owns its variables and records; the master's slave
// list owns the board; the safety control holds a non-owning pointer.
// Threading: bound once on the topology thread, then used only by the safety
// control on the real-time cycle thread; no locks.
#include <cstdint>
#include <string>

#include "busdevice/ethercat/EcSlave.h"
#include "busdevice/ethercat/TypeTemplate.h"

namespace v::busdevice {

class SafetyBoard : public EcSlave {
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

    SafetyBoard(const unsigned short& incrementalAddress, const std::string& name);
    ~SafetyBoard() override;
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
    Out<std::uint8_t> safetyControl;
    Out<std::uint8_t> safetyConfigCmd;
    Out<std::uint8_t> safetyBootCmd;
    Out<std::uint8_t> robotOpModeUi;

    pdoInputs inputs;
    pdoOutputs outputs;

    // Binds the variables both generations share, in binding order; the
    // five-in-one board adds its own afterwards.
    template <class Board>
    static void bindShared(Board& b, BusDataDriver<DataMapBase>* driver, const NameMapDriver* nameMap) {
        auto bind = [&](auto& handle, const char* suffix) {
            const std::string composed = std::string(kDeviceName) + suffix;
            handle.bind(nameMap ? nameMap->findName(composed) : composed, driver);
        };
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
};

}  // namespace v::busdevice
