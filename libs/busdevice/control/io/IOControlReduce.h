#pragma once
// The I/O control over the I/O part of the reduced controller's combined
// board (device type 10): the 5-in-1 board's channels, objects and error ids.
// The board's safety inputs travel in the same input record and are kept in
// pdo_in, but no operation here reads them; the safety outputs are the
// safety control's and are never sent from here. The board has no power
// signal and its upload leaves the pulse settings alone.
//
// Ownership: created by the bus control right after the safety control on
// the same board, lives for the process; the board is not owned. Threading
// as IOControl; inputUpdate and outputSend run on the 4 ms cycle thread that
// also runs the safety control's exchange with this board, and allocate
// nothing. A variable without a bus data driver throws as the board does,
// inputUpdate then leaving pdo_in as it was.
#include "busdevice/control/io/IOControl5in1Base.h"
#include "busdevice/image/ReduceBoard.h"

namespace v::busdevice {

class IOControlReduce : public IOControl5in1Base {
public:
    explicit IOControlReduce(ReduceBoard* board) : IOControl5in1Base(board, pdo_in), board(board) {}

    // Bound board: pdo_in becomes the board's whole input record.
    void inputUpdate() override;
    // Bound board: the I/O outputs only.
    void outputSend() override;
    // The download sequence's fields read back, bit rates to CAN data mode;
    // the pulse modes, frequency and duty cycle keep their values.
    int configParametersUpload() override;
    int setPowerOnSignal() override { return IOControl::setPowerOnSignal(); }
    int setPowerOffSignal() override { return IOControl::setPowerOffSignal(); }

    ReduceBoard* board;
    ReduceBoard::PdoInputs pdo_in{};
};

}  // namespace v::busdevice
