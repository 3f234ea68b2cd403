/*
 * Parses an encoder type and count from a request, then on run sends the count to the first I/O
 * board and copies both values into the project's settings. The board's answer is held until the
 * settings are written and only then decides between Error and Finished.
 */
#include "control/task/param/SetEncoderInterfaceTask.h"

#include "busdevice/control/io/IOControl.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/task/motion/MoveRequest.h"
#include "control/task/param/IoBoardConfig.h"

namespace rc::control {

namespace {

constexpr const char* kTitle = "Config encoder interface error";
constexpr const char* kReason = "IO board paramerter config fail";

}  // namespace

std::string SetEncoderInterfaceTask::getDescribe() {
    return "SetEncoderInterfaceTask:type:" + std::to_string(encoder_type) + " value:" + std::to_string(encoder_para);
}

void SetEncoderInterfaceTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    // The values go into locals first, so a request that throws while being read leaves the header
    // and both fields as they were.
    std::int32_t readType = 0;
    std::int32_t readPara = 0;
    readRequestObject(text, [&](const MoveRequest& req) {
        readType = req.integer("encoder_type");
        readPara = req.integer("encoder_para");
    });
    applyRequestHeader(header);
    encoder_type = readType;
    encoder_para = readPara;
}

void SetEncoderInterfaceTask::run(void*) {
    v::busdevice::IOControl* board = IoBoardConfig::firstBoard();
    if (board == nullptr) {
        IoBoardConfig::raiseRefused(*this, kErrorNumber, kTitle, kReason, IoBoardConfig::kBoardAbsent);
        setToEnd(Task::Error);
        return;
    }
    // The board keeps a 16-bit count.
    const int result = board->setMotEncPerRotata(static_cast<unsigned short>(encoder_para & 0xFFFF));
    // Without a current project the board still gets the count, but nothing is stored. A type of
    // -1 would be stored as 255.
    if (auto setting = FileSystem::getInstance()->getProjectSetting()) {
        setting->setEncoderType(static_cast<std::uint8_t>(encoder_type & 0xFF));
        setting->setEncoderPara(encoder_para);
    }
    if (result != 0) {
        IoBoardConfig::raiseRefused(*this, kErrorNumber, kTitle, kReason, result);
        setToEnd(Task::Error);
        return;
    }
    setToEnd(Task::Finished);
}

}  // namespace rc::control
