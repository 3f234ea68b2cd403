#pragma once
// The control box's I/O board, older generation (device type 2): 121 input
// and 111 output variables (16 digital inputs and outputs, four analog
// voltage and four analog current inputs, RS485 and CAN
// (IOBoardFrameVariables), eight function and eight internal digital
// signals each way, RS232, the A/B encoder count, the error code), bound
// once by their composed names, and the two staging images the I/O control
// fills and sends. Values pass raw; scaling is the control's.
//
// Ownership: the board owns its variables and images; the master's slave
// list owns the board; the I/O control holds a non-owning pointer. The driver
// and the name map are the master's.
// Threading: bound on the topology thread before any cycle runs; afterwards
// only the I/O control uses variables and images, on the real-time cycle
// thread. No locks. readInputs and writeOutputs allocate nothing; a variable
// without a driver throws "BusDataDriver address is NULL:" and its name, the
// fields moved before it keeping their new values.
#include <cstdint>
#include <string>

#include "busdevice/ethercat/EcSlave.h"
#include "busdevice/image/IOBoardFrameVariables.h"
#include "busdevice/image/IOBoardImages.h"
#include "busdevice/image/ProcessDataGroups.h"

namespace v::busdevice {

class IOBoard : public EcSlave, public IOBoardFrameVariables {
public:
    // The name the topology gives the board.
    static constexpr const char* kDeviceName = "ioboard";

    IOBoard(const unsigned short& incrementalAddress, const std::string& name);
    ~IOBoard() override;
    // Binds every variable, inputs first (see forEachVariable); a second call
    // binds the same names again. Call after setBusDriver; a null bus data
    // driver is stored as it is and surfaces at the first access.
    void pdoConfig() override;

    // Every input variable into the record, in binding order. The caller
    // decides whether the board is bound; nothing here checks it.
    void readInputs(IOBoardInputImage& into) const;
    // Every output variable from the record, in binding order.
    void writeOutputs(const IOBoardOutputImage& from) const;

    // Shows f(handle, suffix, index) every variable in binding order; index
    // counts from 1, pdo::kSingle for a variable without a number. Analog
    // voltage and current inputs alternate channel by channel, and so do the
    // function and internal digital signals.
    template <class F>
    void forEachVariable(F&& f) {
        pdo::numbered(f, digital_inputs, ".digital_inputs_");
        pdo::paired(f, analog_voltage_inputs, ".analog_voltage_inputs_", analog_current_inputs,
                    ".analog_current_inputs_");
        forEachFrameInput(f);
        pdo::paired(f, function_digital_inputs, ".function_digital_inputs_", internal_digital_inputs,
                    ".internal_digital_inputs_");
        f(rs232_input_count, ".rs232_input_count", pdo::kSingle);
        f(rs232_input_length, ".rs232_input_length", pdo::kSingle);
        pdo::numbered(f, rs232_input_data, ".rs232_input_data_");
        f(inc_ab_cnt, ".inc_ab_cnt", pdo::kSingle);
        f(error_code, ".error_code", pdo::kSingle);

        pdo::numbered(f, digital_outputs, ".digital_outputs_");
        forEachFrameOutput(f);
        pdo::paired(f, function_digital_outputs, ".function_digital_outputs_", internal_digital_outputs,
                    ".internal_digital_outputs_");
        f(rs232_output_count, ".rs232_output_count", pdo::kSingle);
        f(rs232_output_length, ".rs232_output_length", pdo::kSingle);
        pdo::numbered(f, rs232_output_data, ".rs232_output_data_");
    }

    pdo::In<bool> digital_inputs[ioboard::kDigitalChannels];
    pdo::In<std::uint16_t> analog_voltage_inputs[ioboard::kAnalogSlots];
    pdo::In<std::uint16_t> analog_current_inputs[ioboard::kAnalogSlots];
    pdo::In<bool> function_digital_inputs[ioboard::kFunctionChannels];
    pdo::In<bool> internal_digital_inputs[ioboard::kInternalChannels];
    pdo::In<std::uint16_t> rs232_input_count;
    pdo::In<std::uint16_t> rs232_input_length;
    pdo::In<std::uint8_t> rs232_input_data[pdo::kSerialBytes];
    pdo::In<std::int32_t> inc_ab_cnt;
    pdo::In<std::uint16_t> error_code;

    pdo::Out<bool> digital_outputs[ioboard::kDigitalChannels];
    pdo::Out<bool> function_digital_outputs[ioboard::kFunctionChannels];
    pdo::Out<bool> internal_digital_outputs[ioboard::kInternalChannels];
    pdo::Out<std::uint16_t> rs232_output_count;
    pdo::Out<std::uint16_t> rs232_output_length;
    pdo::Out<std::uint8_t> rs232_output_data[pdo::kSerialBytes];

    IOBoardInputImage inputs;
    IOBoardOutputImage outputs;
};

}  // namespace v::busdevice
