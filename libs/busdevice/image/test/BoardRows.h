/*
 * Builds ordered lists of variable descriptions that the tests walk by position. A row's place
 * decides where its variable falls in the packed image, so moving a row shifts the expected bits
 * of those after it. The five-in-one input and output lists are building blocks: one function
 * joins them unchanged, another puts safety signals after each half. The functions return fresh
 * vectors and share no mutable state.
 */
#pragma once
// The variable tables of the I/O and tool boards, written out by hand from
// the boards' documented variable lists (inputs first, then outputs), shared
// by the image tests and the control tests. Nothing here runs in the
// controller.
#include <vector>

#include "busdevice/image/test/BoardLayout.h"

namespace boardtest {

// Inputs of the 5-in-1 board (also the first part of the reduced board's).
inline std::vector<Row> fiveInOneInputs() {
    // A row holds the name, element count, type, output flag and an optional flag for alternating
    // with the next row. Count 0 means one variable under the bare name, while 16 gives
    // digital_inputs_1 to digital_inputs_16. The flag on the voltage row makes the order voltage
    // 1, current 1, voltage 2, current 2, as in iofields::inputFields. Expanded: 16 + 4 + 34 + 11
    // + 2 = 67 variables.
    return {
        {"digital_inputs_", 16, Kind::Bool, false},
        {"analog_voltage_inputs_", 2, Kind::U16, false, true},
        {"analog_current_inputs_", 2, Kind::U16, false},
        {"rs485_input_count", 0, Kind::U16, false},
        {"rs485_input_length", 0, Kind::U16, false},
        {"rs485_input_data_", 32, Kind::U8, false},
        {"can_rx_change_count", 0, Kind::U16, false},
        {"can_rx_id", 0, Kind::I32, false},
        {"can_rx_length", 0, Kind::U16, false},
        {"can_input_data_", 8, Kind::U8, false},
        {"inc_ab_cnt", 0, Kind::I32, false},
        {"error_code", 0, Kind::U16, false},
    };
}

// Expands to 16 + 34 + 11 + 4 = 65 variables. The analog channels come last here, but directly
// after the digital bits among the inputs, so the two halves have different offsets.
inline std::vector<Row> fiveInOneOutputs() {
    return {
        {"digital_outputs_", 16, Kind::Bool, true},
        {"rs485_output_count", 0, Kind::U16, true},
        {"rs485_output_length", 0, Kind::U16, true},
        {"rs485_output_data_", 32, Kind::U8, true},
        {"can_tx_change_count", 0, Kind::U16, true},
        {"can_tx_id", 0, Kind::I32, true},
        {"can_tx_length", 0, Kind::U16, true},
        {"can_output_data_", 8, Kind::U8, true},
        {"analog_voltage_outputs_", 2, Kind::U16, true, true},
        {"analog_current_outputs_", 2, Kind::U16, true},
    };
}

inline std::vector<Row> fiveInOneRows() {
    std::vector<Row> rows = fiveInOneInputs();
    for (const Row& r : fiveInOneOutputs()) rows.push_back(r);
    return rows;
}

// Matched by position against the list of bool fields in ReduceBoardTest.cpp, so both must change
// together.
inline const char* const kReduceSafetyInputs[] = {
    "safetyEStopUser1",  "safetyEStopUser2",  "safetyEStopTeach1", "safetyEStopTeach2", "safetyConfigIO1_1",
    "safetyConfigIO1_2", "safetyConfigIO2_1", "safetyConfigIO2_2", "safetyProtect1",    "safetyProtect2",
    "safetyMode1",       "safetyMode2",       "safetyEnable1",     "safetyEnable2",     "safetyPowerFeedback",
};

// Gives 67 + 15 = 82 inputs, then 65 + 1 + 4 = 70 outputs. The safety outputs must follow the I/O
// outputs, because the test of the two send calls splits the names after the first 65.
inline std::vector<Row> reduceRows() {
    std::vector<Row> rows = fiveInOneInputs();
    for (const char* s : kReduceSafetyInputs) rows.push_back({s, 0, Kind::Bool, false});
    for (const Row& r : fiveInOneOutputs()) rows.push_back(r);
    rows.push_back({"safetyPowerControl", 0, Kind::U16, true});
    for (const char* s : {"safetyOutput1_1", "safetyOutput1_2", "safetyOutput2_1", "safetyOutput2_2"})
        rows.push_back({s, 0, Kind::Bool, true});
    return rows;
}

// Expands to 121 inputs and 111 outputs, with four analog input channels and no analog outputs.
// The flagged function rows alternate with the internal rows: function 1, internal 1, function 2
// and so on.
inline std::vector<Row> legacyRows() {
    return {
        {"digital_inputs_", 16, Kind::Bool, false},
        {"analog_voltage_inputs_", 4, Kind::U16, false, true},
        {"analog_current_inputs_", 4, Kind::U16, false},
        {"rs485_input_count", 0, Kind::U16, false},
        {"rs485_input_length", 0, Kind::U16, false},
        {"rs485_input_data_", 32, Kind::U8, false},
        {"can_rx_change_count", 0, Kind::U16, false},
        {"can_rx_id", 0, Kind::I32, false},
        {"can_rx_length", 0, Kind::U16, false},
        {"can_input_data_", 8, Kind::U8, false},
        {"function_digital_inputs_", 8, Kind::Bool, false, true},
        {"internal_digital_inputs_", 8, Kind::Bool, false},
        {"rs232_input_count", 0, Kind::U16, false},
        {"rs232_input_length", 0, Kind::U16, false},
        {"rs232_input_data_", 32, Kind::U8, false},
        {"inc_ab_cnt", 0, Kind::I32, false},
        {"error_code", 0, Kind::U16, false},
        {"digital_outputs_", 16, Kind::Bool, true},
        {"rs485_output_count", 0, Kind::U16, true},
        {"rs485_output_length", 0, Kind::U16, true},
        {"rs485_output_data_", 32, Kind::U8, true},
        {"can_tx_change_count", 0, Kind::U16, true},
        {"can_tx_id", 0, Kind::I32, true},
        {"can_tx_length", 0, Kind::U16, true},
        {"can_output_data_", 8, Kind::U8, true},
        {"function_digital_outputs_", 8, Kind::Bool, true, true},
        {"internal_digital_outputs_", 8, Kind::Bool, true},
        {"rs232_output_count", 0, Kind::U16, true},
        {"rs232_output_length", 0, Kind::U16, true},
        {"rs232_output_data_", 32, Kind::U8, true},
    };
}

// The analog row has no alternation flag, so its two channels are consecutive. Temperature and
// acceleration are signed, unlike the other 16-bit values here.
inline std::vector<Row> toolRows() {
    return {
        {"errorCode", 0, Kind::U8, false},
        {"digitalInputs", 0, Kind::U8, false},
        {"analogVoltageInputs_", 2, Kind::U16, false},
        {"temperatureValue", 0, Kind::I16, false},
        {"accelerationMg_", 3, Kind::I16, false},
        {"rs485InCount", 0, Kind::U16, false},
        {"rs485InLen", 0, Kind::U16, false},
        {"rs485InData_", 32, Kind::U8, false},
        {"ledWorkControl", 0, Kind::U8, true},
        {"digitalOutputsControl", 0, Kind::U8, true},
        {"rs485OutCount", 0, Kind::U16, true},
        {"rs485OutLen", 0, Kind::U16, true},
        {"rs485OutData_", 32, Kind::U8, true},
    };
}

}  // namespace boardtest
