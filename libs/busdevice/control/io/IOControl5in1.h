#pragma once
// The I/O control over the 5-in-1 I/O board (device type 8). Its process
// image has the digital I/O, analog channels 1 and 2 of each kind, RS485,
// CAN, the encoder count and the error code; the function and internal I/O
// and the RS232 frame have places in the records but never reach the bus
// (inputs read false and empty, outputs are kept and read back).
//
// Ownership: created by the bus control with the slave seen as a 5-in-1
// board (null when it is not one), lives for the process; the board is not
// owned. Threading as IOControl: inputUpdate and outputSend run on the 4 ms
// cycle and allocate nothing; a variable without a bus data driver throws
// std::runtime_error "BusDataDriver address is NULL:" and its name, and
// inputUpdate then leaves pdo_in as it was.
#include "busdevice/control/io/IOControl5in1Base.h"
#include "busdevice/image/IOBoard5in1.h"

namespace v::busdevice {

class IOControl5in1 : public IOControl5in1Base {
public:
    explicit IOControl5in1(IOBoard5in1* board) : IOControl5in1Base(board, pdo_in), board(board) {}

    // Missing or simulated board: nothing happens, pdo_in keeps its values.
    void inputUpdate() override;
    // Missing or simulated board: nothing is written.
    void outputSend() override;

    IOBoard5in1* board;
    // Mirror of the board's inputs.
    PdoInputs pdo_in{};
};

}  // namespace v::busdevice
