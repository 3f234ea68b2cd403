#pragma once
// The tool board in the arm's flange (device type 4): 42 input variables
// (error code, digital inputs and the two flange buttons, two analog voltage
// inputs, temperature, three-axis acceleration, the RS485 receive frame) and
// 36 output variables (LED work light, digital outputs, the RS485 send frame),
// bound once by their composed names, and the two records the bus cycle
// exchanges with the tool control. Values pass raw; the tool control scales
// them. Its mailbox settings go through EcSlave's SDO steps, not through here.
//
// Ownership: the board owns its variables and records; the master's slave
// list owns the board; the tool control holds a non-owning pointer.
// Threading: bound on the topology thread, then used only by the bus cycle on
// the real-time cycle thread; no locks. readInputs and writeOutputs allocate
// nothing; a variable without a driver throws "BusDataDriver address is
// NULL:" and its name, the fields moved before it keeping their new values.
#include <cstdint>
#include <string>

#include "busdevice/ethercat/EcSlave.h"
#include "busdevice/image/ProcessDataGroups.h"

namespace v::busdevice {

class TcpBoard : public EcSlave {
public:
    // Every composed name begins so, whatever the name map calls the device.
    static constexpr const char* kDeviceName = "tcpboard";

    static constexpr int kAnalogInputs = 2;
    static constexpr int kAccelerationAxes = 3;

    // Bits of the digital-input byte.
    enum InputBit : std::uint8_t {
        kToolInput1 = 0x01,
        kToolInput2 = 0x02,
        kButtonT = 0x40,
        kButtonS = 0x80,
    };
    // Bits of the digital-output byte; the others stay 0.
    enum OutputBit : std::uint8_t { kToolOutput1 = 0x01, kToolOutput2 = 0x02 };

    // Field order is shared with the tool control, which copies the records
    // whole.
    struct pdoInputs {
        std::uint8_t errorCode = 0;                               // 0: none
        std::uint8_t digitalInputs = 0;                           // InputBit
        std::uint16_t analogVoltageInputs[kAnalogInputs] = {};    // millivolts
        std::int16_t temperatureValue = 0;                        // hundredths of a degree
        std::int16_t accelerationMg[kAccelerationAxes] = {};      // thousandths of g
        EcSlave::SerialData rs485In;
    };

    struct pdoOutputs {
        std::uint8_t ledWorkControl = 0;         // low byte of the LED mode
        std::uint8_t digitalOutputsControl = 0;  // OutputBit
        EcSlave::SerialData rs485Out;
    };

    TcpBoard(const unsigned short& incrementalAddress, const std::string& name);
    ~TcpBoard() override;
    // Binds every variable, inputs first. Call after setBusDriver.
    void pdoConfig() override;

    // Every input variable into the record, in binding order. The caller
    // decides whether the board is bound and powered.
    void readInputs(pdoInputs& into) const;
    // Every output variable from the record, in binding order.
    void writeOutputs(const pdoOutputs& from) const;

    // f(handle, suffix, index) for every variable in binding order; index
    // counts from 1, pdo::kSingle for a variable without a number.
    template <class F>
    void forEachVariable(F&& f) {
        f(errorCode, ".errorCode", pdo::kSingle);
        f(digitalInputs, ".digitalInputs", pdo::kSingle);
        pdo::numbered(f, analogVoltageInputs, ".analogVoltageInputs_");
        f(temperatureValue, ".temperatureValue", pdo::kSingle);
        pdo::numbered(f, accelerationMg, ".accelerationMg_");
        f(rs485InCount, ".rs485InCount", pdo::kSingle);
        f(rs485InLen, ".rs485InLen", pdo::kSingle);
        pdo::numbered(f, rs485InData, ".rs485InData_");
        f(ledWorkControl, ".ledWorkControl", pdo::kSingle);
        f(digitalOutputsControl, ".digitalOutputsControl", pdo::kSingle);
        f(rs485OutCount, ".rs485OutCount", pdo::kSingle);
        f(rs485OutLen, ".rs485OutLen", pdo::kSingle);
        pdo::numbered(f, rs485OutData, ".rs485OutData_");
    }

    pdo::In<std::uint8_t> errorCode;
    pdo::In<std::uint8_t> digitalInputs;
    pdo::In<std::uint16_t> analogVoltageInputs[kAnalogInputs];
    pdo::In<std::int16_t> temperatureValue;
    pdo::In<std::int16_t> accelerationMg[kAccelerationAxes];
    pdo::In<std::uint16_t> rs485InCount;
    pdo::In<std::uint16_t> rs485InLen;
    pdo::In<std::uint8_t> rs485InData[pdo::kSerialBytes];

    pdo::Out<std::uint8_t> ledWorkControl;
    pdo::Out<std::uint8_t> digitalOutputsControl;
    pdo::Out<std::uint16_t> rs485OutCount;
    pdo::Out<std::uint16_t> rs485OutLen;
    pdo::Out<std::uint8_t> rs485OutData[pdo::kSerialBytes];

    pdoInputs inputs;
    pdoOutputs outputs;
};

}  // namespace v::busdevice
