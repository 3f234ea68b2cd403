#include "busdevice/control/io/IOControlReduce.h"

namespace v::busdevice {

void IOControlReduce::inputUpdate() {
    if (!BoardMailbox::reachable(board)) return;
    pdo_in = board->getPdoInputs();
    boundFrames(pdo_in);
}

void IOControlReduce::outputSend() {
    if (!BoardMailbox::reachable(board)) return;
    // Only the I/O part of the board's record: the safety outputs in the
    // rest of it are the safety control's.
    static_cast<IOBoard5in1OutputImage&>(board->outputs) = pdo_out;
    board->sendIoOutputs();
}

int IOControlReduce::configParametersUpload() { return uploadConfigFields(); }

}  // namespace v::busdevice
