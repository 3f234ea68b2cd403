#pragma once
// The I/O boards' staging records seen field by field, in the order of the
// boards' variable tables, for packing and comparing against test images.
#include <vector>

#include "BoardLayout.h"
#include "busdevice/image/IOBoardImages.h"

namespace iofields {

using boardtest::FieldRef;
using namespace v::busdevice;

inline void serialRefs(std::vector<FieldRef>& f, EcSlave::SerialData& s) {
    f.push_back(boardtest::ref(s.count));
    f.push_back(boardtest::ref(s.length));
    boardtest::refs(f, s.data);
}

inline void canRefs(std::vector<FieldRef>& f, EcSlave::CanData& c) {
    f.push_back(boardtest::ref(c.changeCount));
    f.push_back(boardtest::ref(c.id));
    f.push_back(boardtest::ref(c.length));
    boardtest::refs(f, c.data);
}

// The input record's fields in the order of a board's input variables:
// analogChannels pairs of analog inputs; the older board also has function,
// internal and RS232 inputs.
inline std::vector<FieldRef> inputFields(IOBoardInputImage& r, int analogChannels, bool older) {
    std::vector<FieldRef> f;
    boardtest::refs(f, r.digital_inputs);
    for (int n = 0; n < analogChannels; ++n) {
        f.push_back(boardtest::ref(r.analog_voltage_inputs[n]));
        f.push_back(boardtest::ref(r.analog_current_inputs[n]));
    }
    serialRefs(f, r.rs485_input);
    canRefs(f, r.can_rx);
    if (older) {
        for (int n = 0; n < 8; ++n) {
            f.push_back(boardtest::ref(r.function_digital_inputs[n]));
            f.push_back(boardtest::ref(r.internal_digital_inputs[n]));
        }
        serialRefs(f, r.rs232_input);
    }
    f.push_back(boardtest::ref(r.inc_ab_cnt));
    f.push_back(boardtest::ref(r.error_code));
    return f;
}

inline std::vector<FieldRef> outputFields(IOBoardOutputImage& r) {
    std::vector<FieldRef> f;
    boardtest::refs(f, r.digital_outputs);
    serialRefs(f, r.rs485_output);
    canRefs(f, r.can_tx);
    for (int n = 0; n < 8; ++n) {
        f.push_back(boardtest::ref(r.function_digital_outputs[n]));
        f.push_back(boardtest::ref(r.internal_digital_outputs[n]));
    }
    serialRefs(f, r.rs232_output);
    return f;
}

inline std::vector<FieldRef> outputFields(IOBoard5in1OutputImage& r) {
    std::vector<FieldRef> f;
    boardtest::refs(f, r.digital_outputs);
    serialRefs(f, r.rs485_output);
    canRefs(f, r.can_tx);
    for (int n = 0; n < 2; ++n) {
        f.push_back(boardtest::ref(r.analog_voltage_outputs[n]));
        f.push_back(boardtest::ref(r.analog_current_outputs[n]));
    }
    return f;
}

}  // namespace iofields
