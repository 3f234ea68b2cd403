/*
 * Switches one digital output between pulse and ordinary mode by reading the board's whole mode
 * table, changing one entry and writing it back. The live robot record serves as the memory of the
 * current mode: run compares against it first and updates it once the table is written. Board
 * answers pass through failed, which ends the task at the first non-zero code.
 */
#include "control/task/io/SetDigitalOutputPulseParamTask.h"

#include "busdevice/control/BusControl.h"
#include "busdevice/control/io/IOControl.h"
#include "control/base/GlobalValue.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/io/IoRequest.h"

namespace rc::control {

namespace {

using v::busdevice::IOControl;

// The standard I/O board, or null when the bus has none (then nothing is
// transferred and every step counts as accepted).
IOControl* standardBoard() {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    if (bus == nullptr || bus->io_controls.empty()) return nullptr;
    return bus->io_controls.front();
}

}  // namespace

void SetDigitalOutputPulseParamTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const ioreq::Fields f = ioreq::readFields(text);
    applyRequestHeader(header);
    num = f.num;
    mode = f.mode;
    freq = f.freq;
    duty_cycle = f.dutyCycle;
}

// The caller must return at once on true, because the task has then already ended.
bool SetDigitalOutputPulseParamTask::failed(int code) {
    if (code == 0) return false;
    ioreq::raiseBoardTransferError(*this, "Set digital output pulse parameters fail", kErrorCategory, kErrorNumber,
                                   code);
    setToEnd(Task::Error);
    return true;
}

void SetDigitalOutputPulseParamTask::run(void*) {
    auto& recorded = GlobalValue::s_data_robot.digitalOutputModes;
    if (num < 0 || num >= static_cast<std::int32_t>(recorded.size())) {
        setErrorCode("num outside 0 to " + std::to_string(recorded.size() - 1));
        setToEnd(ParameterMismatch);
        return;
    }
    const auto output = static_cast<std::size_t>(num);
    // The board already holds this mode: its frequency and duty cycle stay.
    if (relaxedLoad(recorded[output]) == mode) {
        setToEnd(Task::Finished);
        return;
    }
    IOControl* board = standardBoard();
    if (board != nullptr) {
        IOControl::DigitalOutputPulseMode modes[IOControl::kDigitalChannels] = {};
        // The table is read first so that the other outputs keep their modes when it is written
        // back.
        if (failed(board->getDigitalOutputsPulseMode(modes))) return;
        // A mode of 3 goes to the board as plain but is recorded as 3, so a later request for 0
        // differs from the record and writes the table again.
        modes[output] = mode == 1 ? IOControl::kPulseOutput : IOControl::kPlainOutput;
        if (failed(board->setDigitalOutputsPulseMode(modes))) return;
    }
    // The arm cycle's thread reads the record; one whole element.
    relaxedStore(recorded[output], mode);
    if (board == nullptr) {
        setToEnd(Task::Finished);
        return;
    }
    // Only the low 16 bits go out: a freq of 65546 is sent as 10.
    if (failed(board->setDigitalOutputsPulseFreq(static_cast<unsigned short>(freq & 0xFFFF)))) return;
    if (failed(board->setDigitalOutputsDutyCycle(static_cast<unsigned short>(duty_cycle & 0xFFFF)))) return;
    setToEnd(Task::Finished);
}

}  // namespace rc::control
