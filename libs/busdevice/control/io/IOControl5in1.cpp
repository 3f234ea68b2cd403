/*
 * Moves the board's process image between the bus and the mirrors pdo_in and pdo_out, by way of
 * the board's own records.
 */
#include "busdevice/control/io/IOControl5in1.h"

namespace v::busdevice {

void IOControl5in1::inputUpdate() {
    if (!BoardMailbox::reachable(board)) return;
    board->readInputs(board->inputs);
    pdo_in = board->inputs;
    // Bounds the frames in the mirror; board->inputs stays as read.
    boundFrames(pdo_in);
}

void IOControl5in1::outputSend() {
    if (!BoardMailbox::reachable(board)) return;
    board->outputs = pdo_out;
    board->writeOutputs(board->outputs);
}

}  // namespace v::busdevice
