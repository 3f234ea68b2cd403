#include "control/task/param/ChangeBaudrateTask.h"

#include <cstdio>
#include <stdexcept>

#include "busdevice/control/BusControl.h"
#include "busdevice/control/io/IOControl.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/task/motion/MoveRequest.h"

namespace rc::control {

namespace {

using v::busdevice::EcSlave;
using v::busdevice::IOControl;

constexpr int kBoardAbsent = -1;  // no I/O board control to write to

IOControl* firstIoBoard() {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    if (bus == nullptr || bus->io_controls.empty()) return nullptr;
    return bus->io_controls.front();
}

// The board's answer to the rate: 0 when accepted.
int writeToBoard(std::int32_t type, std::int32_t value) {
    if (type != ChangeBaudrateTask::kInterfaceRs485 && type != ChangeBaudrateTask::kInterfaceCan) return 0;
    IOControl* board = firstIoBoard();
    if (board == nullptr) return kBoardAbsent;
    EcSlave::BaudRate rate{static_cast<std::uint32_t>(value)};
    return type == ChangeBaudrateTask::kInterfaceRs485 ? board->setRS485BaudRate(rate) : board->setCANBaudRate(rate);
}

void raiseRefused(int code) {
    char codeText[32];
    std::snprintf(codeText, sizeof codeText, "0x%X", static_cast<unsigned>(code));
    const std::string reason = Globalization::T("Baud rate config fail");
    const std::string codeTranslated = Globalization::T(codeText);
    char detail[256];
    std::snprintf(detail, sizeof detail, "%s, %s", reason.c_str(), codeTranslated.c_str());
    const std::string title = Globalization::T("Change baud rate error");
    RCError(0, ChangeBaudrateTask::kErrorCategory, ChangeBaudrateTask::kErrorNumber, title.c_str(), detail,
            RCError::PAUSE, true, false, "", 0, false);
}

}  // namespace

std::string ChangeBaudrateTask::getDescribe() {
    return "ChangeBaudrateTask:type:" + std::to_string(type) + " baudrate:" + std::to_string(value);
}

void ChangeBaudrateTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::int32_t newType = 0;
    std::int32_t newValue = 0;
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
        raiseRefused(result);
        setToEnd(Task::Error);
        return;
    }
    if (auto setting = FileSystem::getInstance()->getProjectSetting()) (void)setting->changeBaudrate(type, value);
    setToEnd(Task::Finished);
}

}  // namespace rc::control
