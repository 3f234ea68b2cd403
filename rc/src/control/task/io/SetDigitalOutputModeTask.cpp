/*
 * Reads the digital output, analog output and analog input mode requests, and carries out the two
 * analog ones. Their run methods follow one path: check the channel, hand the mode to the first
 * I/O control on the bus, then either raise the returned code as an error or store the mode in the
 * project settings. The transfer comes before the settings so that a refused mode is not recorded.
 */
#include "control/task/io/SetDigitalOutputModeTask.h"

#include "busdevice/control/BusControl.h"
#include "busdevice/control/io/IOControl5in1Base.h"
#include "control/base/GlobalValue.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/task/io/IoRequest.h"

namespace rc::control {

namespace {

using v::busdevice::IOControl;
using v::busdevice::IOControl5in1Base;

// The board's answer to the mode: 0 when accepted. No I/O control at all
// is a bus without the board, which no transfer reaches.
int writeAnalogOutputMode(std::int32_t channel, std::int32_t mode) {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    if (bus == nullptr || bus->io_controls.empty() || bus->io_controls.front() == nullptr) return 0;
    // Only a board derived from IOControl5in1Base has the mode calls; for another type the cast
    // gives null and the answer is -1, which the error text shows as 0xFFFFFFFF.
    auto* board = dynamic_cast<IOControl5in1Base*>(bus->io_controls.front());
    if (board == nullptr) return SetAnalogOutputModeTask::kNoModeObject;
    const auto value = static_cast<IOControl::AnalogIOMode>(mode);
    return channel == 0 ? board->setAnalogOutputChannel1Mode(value) : board->setAnalogOutputChannel2Mode(value);
}

// As the output's: the first generation has no analog input modes.
int writeAnalogInputMode(std::int32_t channel, std::int32_t mode) {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    if (bus == nullptr || bus->io_controls.empty() || bus->io_controls.front() == nullptr) return 0;
    auto* board = dynamic_cast<IOControl5in1Base*>(bus->io_controls.front());
    if (board == nullptr) return SetAnalogOutputModeTask::kNoModeObject;
    const auto value = static_cast<IOControl::AnalogIOMode>(mode);
    return channel == 0 ? board->setAnalogInputChannel1Mode(value) : board->setAnalogInputChannel2Mode(value);
}

}  // namespace

void SetDigitalOutputModeTask::fromString(const std::string& text) {
    // Both parses come before the first assignment, so a throw from the header parse leaves the
    // task's fields as they were.
    const RequestHeader header = parseRequestHeader(text);
    const ioreq::Fields f = ioreq::readFields(text);
    applyRequestHeader(header);
    type = f.type;
}

void SetAnalogOutputModeTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const ioreq::Fields f = ioreq::readFields(text);
    applyRequestHeader(header);
    num = f.num;
    fun = f.fun;
}

void SetAnalogOutputModeTask::run(void*) {
    if (num < 0 || num >= kChannels) {
        setErrorCode("num outside 0 to " + std::to_string(kChannels - 1));
        setToEnd(Task::Error);
        return;
    }
    const int result = writeAnalogOutputMode(num, fun);
    if (result != 0) {
        ioreq::raiseBoardTransferError(*this, "Set analog output mode fail", kErrorCategory, kErrorNumber, result);
        setToEnd(Task::Error);
        return;
    }
    // Without project settings the mode is not recorded, and the task still ends Finished.
    if (auto setting = FileSystem::getInstance()->getProjectSetting()) setting->setAnalogOutputMode(num, fun);
    setToEnd(Task::Finished);
}

void SetAnalogInputModeTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const ioreq::Fields f = ioreq::readFields(text);
    applyRequestHeader(header);
    num = f.num;
    fun = f.fun;
}

void SetAnalogInputModeTask::run(void*) {
    // This check has to precede the transfer, since writeAnalogInputMode treats any channel but 0
    // as channel 2: a num of 5 would change that one.
    if (num < 0 || num >= kChannels) {
        setErrorCode("num outside 0 to " + std::to_string(kChannels - 1));
        setToEnd(Task::Error);
        return;
    }
    const int result = writeAnalogInputMode(num, fun);
    if (result != 0) {
        // Pulse parameter failures use the same category and number, 6 and 6, so the title is what
        // tells the two apart.
        ioreq::raiseBoardTransferError(*this, "Set analog input mode fail", kErrorCategory, kErrorNumber, result);
        setToEnd(Task::Error);
        return;
    }
    if (auto setting = FileSystem::getInstance()->getProjectSetting()) setting->setAnalogInputMode(num, fun);
    setToEnd(Task::Finished);
}

}  // namespace rc::control
