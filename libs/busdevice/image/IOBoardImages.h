#pragma once
// The staging records of the control box's I/O boards: one value per board
// variable, in variable order and of the variable's width. The I/O controls
// keep records of the same types and copy them whole to and from the board,
// so field order and widths are shared with them. Slots a board generation
// has no variable for are carried along and stay as the control left them
// (zero on the input side).
//
// Ownership: plain values, owned by whoever holds them. Threading: none of
// their own; the board's owner uses them on the real-time cycle thread.
#include <cstdint>

#include "busdevice/ethercat/EcSlave.h"

namespace v::busdevice {

namespace ioboard {
constexpr int kDigitalChannels = 16;
constexpr int kAnalogSlots = 4;  // the older board binds all four, the newer ones two
constexpr int kFunctionChannels = 8;
constexpr int kInternalChannels = 8;
static_assert(kFunctionChannels == kInternalChannels, "function and internal signals pair channel by channel");
}  // namespace ioboard

// Inputs of every generation (older, five-in-one and the reduce board's I/O
// part).
struct IOBoardInputImage {
    bool digital_inputs[ioboard::kDigitalChannels] = {};
    std::uint16_t analog_voltage_inputs[ioboard::kAnalogSlots] = {};
    std::uint16_t analog_current_inputs[ioboard::kAnalogSlots] = {};
    EcSlave::SerialData rs485_input;
    EcSlave::CanData can_rx;
    bool function_digital_inputs[ioboard::kFunctionChannels] = {};
    bool internal_digital_inputs[ioboard::kInternalChannels] = {};
    EcSlave::SerialData rs232_input;
    std::int32_t inc_ab_cnt = 0;
    std::uint16_t error_code = 0;  // 0: the board reports no error
};

// Outputs of the older board, which has no analog outputs.
struct IOBoardOutputImage {
    bool digital_outputs[ioboard::kDigitalChannels] = {};
    EcSlave::SerialData rs485_output;
    EcSlave::CanData can_tx;
    bool function_digital_outputs[ioboard::kFunctionChannels] = {};
    bool internal_digital_outputs[ioboard::kInternalChannels] = {};
    EcSlave::SerialData rs232_output;
};

// Outputs of the five-in-one board and the reduce board's I/O part. Analog
// slots 3 and 4, the function and internal outputs and the RS232 frame have
// no variable: they are kept and copied, never sent.
struct IOBoard5in1OutputImage {
    bool digital_outputs[ioboard::kDigitalChannels] = {};
    EcSlave::SerialData rs485_output;
    EcSlave::CanData can_tx;
    std::uint16_t analog_voltage_outputs[ioboard::kAnalogSlots] = {};
    std::uint16_t analog_current_outputs[ioboard::kAnalogSlots] = {};
    bool function_digital_outputs[ioboard::kFunctionChannels] = {};
    bool internal_digital_outputs[ioboard::kInternalChannels] = {};
    EcSlave::SerialData rs232_output;
};

}  // namespace v::busdevice
