#include "control/startup/ToolBoardBus.h"

#include "busdevice/control/io/TcpControl.h"
#include "busdevice/ethercat/EcSlave.h"

namespace rc::control {

using v::busdevice::EcSlave;
using v::busdevice::TcpControl;

int ToolBoardBusControl::setDigitalOutputsMode(const DigitalOutputMode& mode) {
    TcpControl::DigitalOutputMode modes[TcpControl::kBoardChannels] = {
        static_cast<TcpControl::DigitalOutputMode>(mode.first),
        static_cast<TcpControl::DigitalOutputMode>(mode.second)};
    return control_.setDigitalOutputsMode(modes);
}

int ToolBoardBusControl::setReuseInterface(std::int32_t mode) {
    TcpControl::ReuseInterface reuse = static_cast<TcpControl::ReuseInterface>(mode);
    return control_.setReuseInterface(reuse);
}

int ToolBoardBusControl::setRS485BaudRate(std::int32_t rate) {
    EcSlave::BaudRate code;
    code.value = static_cast<std::uint32_t>(rate);
    return control_.setRS485BaudRate(code);
}

void ToolBoardBusControl::setLEDLight(std::uint32_t code) {
    control_.setLEDLight(static_cast<TcpControl::LEDLight>(code));
}

int ToolBoardBusSlave::coeFoeUpload(int step, const std::string& localPath, const std::string& remoteName, int& done,
                                    int& progress) {
    std::uint32_t moved = 0;
    const std::uint32_t rc = slave_.coeFoeUpload(step, localPath, remoteName, done, moved);
    progress = static_cast<int>(moved);
    return static_cast<int>(rc);
}

int ToolBoardBusSlave::coeFoeDownload(int step, const std::string& localPath, const std::string& remoteName,
                                      int& done, int& progress) {
    std::uint32_t moved = 0;
    const std::uint32_t rc = slave_.coeFoeDownload(step, localPath, remoteName, done, moved);
    progress = static_cast<int>(moved);
    return static_cast<int>(rc);
}

}  // namespace rc::control
