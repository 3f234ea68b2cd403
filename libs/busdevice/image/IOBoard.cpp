/*
 * Binds the I/O board's variables and copies their values between the handles and an image record
 * the caller passes in. pdoConfig has to run before the two copying methods, which use the handles
 * directly.
 */
#include "busdevice/image/IOBoard.h"

namespace v::busdevice {

IOBoard::IOBoard(const unsigned short& incrementalAddress, const std::string& name)
    : EcSlave(NameMapDriver::IOBoardType, name, incrementalAddress) {}

IOBoard::~IOBoard() = default;

void IOBoard::pdoConfig() { forEachVariable(pdo::Binder(m_driver, m_nameMap, m_name)); }

void IOBoard::readInputs(IOBoardInputImage& into) const {
    pdo::readEach(digital_inputs, into.digital_inputs);
    for (int k = 0; k < ioboard::kAnalogSlots; ++k) {
        analog_voltage_inputs[k](into.analog_voltage_inputs[k]);
        analog_current_inputs[k](into.analog_current_inputs[k]);
    }
    readFrames(into);
    // One loop serves both arrays, so kInternalChannels must not be smaller than
    // kFunctionChannels.
    for (int k = 0; k < ioboard::kFunctionChannels; ++k) {
        function_digital_inputs[k](into.function_digital_inputs[k]);
        internal_digital_inputs[k](into.internal_digital_inputs[k]);
    }
    pdo::readSerial(rs232_input_count, rs232_input_length, rs232_input_data, into.rs232_input);
    inc_ab_cnt(into.inc_ab_cnt);
    error_code(into.error_code);
}

void IOBoard::writeOutputs(const IOBoardOutputImage& from) const {
    pdo::writeEach(digital_outputs, from.digital_outputs);
    writeFrames(from.rs485_output, from.can_tx);
    for (int k = 0; k < ioboard::kFunctionChannels; ++k) {
        // Assigning to a handle writes the variable behind it and leaves the handle itself
        // unchanged, which is why a const method can do it.
        function_digital_outputs[k] = from.function_digital_outputs[k];
        internal_digital_outputs[k] = from.internal_digital_outputs[k];
    }
    pdo::writeSerial(rs232_output_count, rs232_output_length, rs232_output_data, from.rs232_output);
}

}  // namespace v::busdevice
