#pragma once
// The control box's I/O board, five-in-one generation (device type 8): 67
// input and 65 output variables (16 digital inputs and outputs, analog
// voltage and current inputs and outputs on channels 1 and 2, RS485, CAN,
// the A/B encoder count, the error code), bound once by their composed names,
// and the two staging images the I/O control fills and sends. Not an IOBoard:
// the controls tell the generations apart by class. Names shared with the
// older board compose identically, both boards being called "ioboard". The
// reduce board carries the same I/O variables and uses the shared walks
// below.
//
// Ownership and threading as IOBoard: bound on the topology thread, then used
// only by the I/O control on the real-time cycle thread; no locks; the moves
// allocate nothing; a variable without a driver throws "BusDataDriver address
// is NULL:" and its name.
#include <cstdint>
#include <string>

#include "busdevice/ethercat/EcSlave.h"
#include "busdevice/image/IOBoardImages.h"
#include "busdevice/image/ProcessDataGroups.h"

namespace v::busdevice {

class IOBoard5in1 : public EcSlave {
public:
    static constexpr const char* kDeviceName = "ioboard";
    // Analog channels with a variable, in each direction and of each kind.
    static constexpr int kAnalogChannels = 2;

    IOBoard5in1(const unsigned short& incrementalAddress, const std::string& name);
    ~IOBoard5in1() override;
    // Binds every variable, inputs first; a second call binds the same names
    // again. Call after setBusDriver.
    void pdoConfig() override;

    // Every input variable into the record, in binding order; analog slots
    // 3 and 4, the function and internal inputs and the RS232 frame are left
    // as they are. The caller decides whether the board is bound.
    void readInputs(IOBoardInputImage& into) const { readIoInputs(*this, into); }
    // Every output variable from the record, in binding order; the slots
    // without a variable are not sent.
    void writeOutputs(const IOBoard5in1OutputImage& from) const { writeIoOutputs(*this, from); }

    // f(handle, suffix, index) for every variable in binding order; index
    // counts from 1, pdo::kSingle for a variable without a number.
    template <class F>
    void forEachVariable(F&& f) {
        forEachIoInput(*this, f);
        forEachIoOutput(*this, f);
    }

    // The I/O variables of this board and of the reduce board, which carry
    // them under the same member names.
    template <class Board, class F>
    static void forEachIoInput(Board& b, F& f) {
        pdo::numbered(f, b.digital_inputs, ".digital_inputs_");
        pdo::paired(f, b.analog_voltage_inputs, ".analog_voltage_inputs_", b.analog_current_inputs,
                    ".analog_current_inputs_");
        f(b.rs485_input_count, ".rs485_input_count", pdo::kSingle);
        f(b.rs485_input_length, ".rs485_input_length", pdo::kSingle);
        pdo::numbered(f, b.rs485_input_data, ".rs485_input_data_");
        f(b.can_rx_change_count, ".can_rx_change_count", pdo::kSingle);
        f(b.can_rx_id, ".can_rx_id", pdo::kSingle);
        f(b.can_rx_length, ".can_rx_length", pdo::kSingle);
        pdo::numbered(f, b.can_input_data, ".can_input_data_");
        f(b.inc_ab_cnt, ".inc_ab_cnt", pdo::kSingle);
        f(b.error_code, ".error_code", pdo::kSingle);
    }

    template <class Board, class F>
    static void forEachIoOutput(Board& b, F& f) {
        pdo::numbered(f, b.digital_outputs, ".digital_outputs_");
        f(b.rs485_output_count, ".rs485_output_count", pdo::kSingle);
        f(b.rs485_output_length, ".rs485_output_length", pdo::kSingle);
        pdo::numbered(f, b.rs485_output_data, ".rs485_output_data_");
        f(b.can_tx_change_count, ".can_tx_change_count", pdo::kSingle);
        f(b.can_tx_id, ".can_tx_id", pdo::kSingle);
        f(b.can_tx_length, ".can_tx_length", pdo::kSingle);
        pdo::numbered(f, b.can_output_data, ".can_output_data_");
        pdo::paired(f, b.analog_voltage_outputs, ".analog_voltage_outputs_", b.analog_current_outputs,
                    ".analog_current_outputs_");
    }

    template <class Board>
    static void readIoInputs(const Board& b, IOBoardInputImage& into) {
        pdo::readEach(b.digital_inputs, into.digital_inputs);
        for (int k = 0; k < kAnalogChannels; ++k) {
            b.analog_voltage_inputs[k](into.analog_voltage_inputs[k]);
            b.analog_current_inputs[k](into.analog_current_inputs[k]);
        }
        pdo::readSerial(b.rs485_input_count, b.rs485_input_length, b.rs485_input_data, into.rs485_input);
        pdo::readCan(b.can_rx_change_count, b.can_rx_id, b.can_rx_length, b.can_input_data, into.can_rx);
        b.inc_ab_cnt(into.inc_ab_cnt);
        b.error_code(into.error_code);
    }

    template <class Board>
    static void writeIoOutputs(const Board& b, const IOBoard5in1OutputImage& from) {
        pdo::writeEach(b.digital_outputs, from.digital_outputs);
        pdo::writeSerial(b.rs485_output_count, b.rs485_output_length, b.rs485_output_data, from.rs485_output);
        pdo::writeCan(b.can_tx_change_count, b.can_tx_id, b.can_tx_length, b.can_output_data, from.can_tx);
        for (int k = 0; k < kAnalogChannels; ++k) {
            b.analog_voltage_outputs[k] = from.analog_voltage_outputs[k];
            b.analog_current_outputs[k] = from.analog_current_outputs[k];
        }
    }

    pdo::In<bool> digital_inputs[ioboard::kDigitalChannels];
    pdo::In<std::uint16_t> analog_voltage_inputs[kAnalogChannels];
    pdo::In<std::uint16_t> analog_current_inputs[kAnalogChannels];
    pdo::In<std::uint16_t> rs485_input_count;
    pdo::In<std::uint16_t> rs485_input_length;
    pdo::In<std::uint8_t> rs485_input_data[pdo::kSerialBytes];
    pdo::In<std::uint16_t> can_rx_change_count;
    pdo::In<std::int32_t> can_rx_id;
    pdo::In<std::uint16_t> can_rx_length;
    pdo::In<std::uint8_t> can_input_data[pdo::kCanBytes];
    pdo::In<std::int32_t> inc_ab_cnt;
    pdo::In<std::uint16_t> error_code;

    pdo::Out<bool> digital_outputs[ioboard::kDigitalChannels];
    pdo::Out<std::uint16_t> rs485_output_count;
    pdo::Out<std::uint16_t> rs485_output_length;
    pdo::Out<std::uint8_t> rs485_output_data[pdo::kSerialBytes];
    pdo::Out<std::uint16_t> can_tx_change_count;
    pdo::Out<std::int32_t> can_tx_id;
    pdo::Out<std::uint16_t> can_tx_length;
    pdo::Out<std::uint8_t> can_output_data[pdo::kCanBytes];
    pdo::Out<std::uint16_t> analog_voltage_outputs[kAnalogChannels];
    pdo::Out<std::uint16_t> analog_current_outputs[kAnalogChannels];

    IOBoardInputImage inputs;
    IOBoard5in1OutputImage outputs;
};

}  // namespace v::busdevice
