#pragma once
// The I/O variables of the five-in-one I/O board, which the reduce
// controller's combined board carries too under the same names: 16 digital
// inputs and outputs, analog voltage and current inputs and outputs on
// channels 1 and 2, RS485 and CAN (IOBoardFrameVariables), the A/B encoder
// count and the error code,
// with the walks that bind, read and write them in binding order. Each board
// class derives from this beside EcSlave and adds what only it has.
//
// Ownership and threading: as the board that derives from it; the moves
// allocate nothing; a variable without a driver throws "BusDataDriver
// address is NULL:" and its name.
#include <cstdint>

#include "busdevice/image/IOBoardFrameVariables.h"
#include "busdevice/image/IOBoardImages.h"
#include "busdevice/image/ProcessDataGroups.h"

namespace v::busdevice {

class IOBoard5in1Variables : public IOBoardFrameVariables {
public:
    // Analog channels with a variable, in each direction and of each kind.
    static constexpr int kAnalogChannels = 2;

    // f(handle, suffix, index) for every I/O input, then every I/O output,
    // in binding order.
    template <class F>
    void forEachIoInput(F& f) {
        pdo::numbered(f, digital_inputs, ".digital_inputs_");
        pdo::paired(f, analog_voltage_inputs, ".analog_voltage_inputs_", analog_current_inputs,
                    ".analog_current_inputs_");
        forEachFrameInput(f);
        f(inc_ab_cnt, ".inc_ab_cnt", pdo::kSingle);
        f(error_code, ".error_code", pdo::kSingle);
    }

    template <class F>
    void forEachIoOutput(F& f) {
        pdo::numbered(f, digital_outputs, ".digital_outputs_");
        forEachFrameOutput(f);
        pdo::paired(f, analog_voltage_outputs, ".analog_voltage_outputs_", analog_current_outputs,
                    ".analog_current_outputs_");
    }

    // Every I/O input variable into the record, in binding order; analog
    // slots 3 and 4, the function and internal inputs and the RS232 frame
    // are left as they are.
    void readIoInputs(IOBoardInputImage& into) const {
        pdo::readEach(digital_inputs, into.digital_inputs);
        for (int k = 0; k < kAnalogChannels; ++k) {
            analog_voltage_inputs[k](into.analog_voltage_inputs[k]);
            analog_current_inputs[k](into.analog_current_inputs[k]);
        }
        readFrames(into);
        inc_ab_cnt(into.inc_ab_cnt);
        error_code(into.error_code);
    }

    // Every I/O output variable from the record, in binding order; the slots
    // without a variable are not sent.
    void writeIoOutputs(const IOBoard5in1OutputImage& from) const {
        pdo::writeEach(digital_outputs, from.digital_outputs);
        writeFrames(from.rs485_output, from.can_tx);
        for (int k = 0; k < kAnalogChannels; ++k) {
            analog_voltage_outputs[k] = from.analog_voltage_outputs[k];
            analog_current_outputs[k] = from.analog_current_outputs[k];
        }
    }

    pdo::In<bool> digital_inputs[ioboard::kDigitalChannels];
    pdo::In<std::uint16_t> analog_voltage_inputs[kAnalogChannels];
    pdo::In<std::uint16_t> analog_current_inputs[kAnalogChannels];
    pdo::In<std::int32_t> inc_ab_cnt;
    pdo::In<std::uint16_t> error_code;

    pdo::Out<bool> digital_outputs[ioboard::kDigitalChannels];
    pdo::Out<std::uint16_t> analog_voltage_outputs[kAnalogChannels];
    pdo::Out<std::uint16_t> analog_current_outputs[kAnalogChannels];
};

}  // namespace v::busdevice
