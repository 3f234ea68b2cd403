/*
 * Sends a requested port rate to the first I/O board and then stores it in the project settings.
 * fromString fills the two fields from a request, and run hands them to writeToBoard. That result
 * decides how the task ends and whether the settings are touched, so the board has to answer
 * before anything is stored.
 */
#include "control/task/param/ChangeBaudrateTask.h"

#include <stdexcept>

#include "busdevice/control/io/IOControl.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/task/param/IoBoardConfig.h"
#include "control/task/motion/MoveRequest.h"

namespace rc::control {

namespace {

// The board's answer to the rate: 0 when accepted.
int writeToBoard(std::int32_t type, std::int32_t value) {
    // Returning before the board lookup lets any other type succeed even when there is no I/O
    // board.
    if (type != ChangeBaudrateTask::kInterfaceRs485 && type != ChangeBaudrateTask::kInterfaceCan) return 0;
    v::busdevice::IOControl* board = IoBoardConfig::firstBoard();
    if (board == nullptr) return IoBoardConfig::kBoardAbsent;
    v::busdevice::EcSlave::BaudRate rate{static_cast<std::uint32_t>(value)};
    return type == ChangeBaudrateTask::kInterfaceRs485 ? board->setRS485BaudRate(rate) : board->setCANBaudRate(rate);
}

}  // namespace

std::string ChangeBaudrateTask::getDescribe() {
    return "ChangeBaudrateTask:type:" + std::to_string(type) + " baudrate:" + std::to_string(value);
}

void ChangeBaudrateTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::int32_t newType = 0;
    std::int32_t newValue = 0;
    // Both values go into locals first, so a throw in here leaves the header and the fields as
    // they were.
    readRequestObject(text, [&](const MoveRequest& req) {
        if (req.value() == nullptr) throw std::logic_error("changeBaudrate: no \"req\" object");
        newType = req.integer("type");
        newValue = req.integer("value");
    });
    applyRequestHeader(header);
    type = newType;
    value = newValue;
}

void ChangeBaudrateTask::run(void*) {
    const int result = writeToBoard(type, value);
    if (result != 0) {
        IoBoardConfig::raiseRefused(*this, kErrorNumber, "Change baud rate error", "Baud rate config fail", result);
        setToEnd(Task::Error);
        return;
    }
    // Without project settings the rate goes to the board alone, and the task still ends Finished.
    if (auto setting = FileSystem::getInstance()->getProjectSetting()) (void)setting->changeBaudrate(type, value);
    setToEnd(Task::Finished);
}

}  // namespace rc::control
