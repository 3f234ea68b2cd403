/*
 * Fits the bus layer's objects to the interfaces the tool-board operations and tasks call, mostly
 * by converting argument and result types. ToolBoardBusControl and ToolBoardBusSlave sit below the
 * operations and forward to the bus, while ToolBoardTaskLinks sits above them and turns a missing
 * operations object or transport into an error result.
 */
#include "control/startup/ToolBoardBus.h"

#include "busdevice/control/io/TcpControl.h"
#include "busdevice/ethercat/EcSlave.h"
#include "control/base/GlobalValue.h"
#include "control/channels/remote/recipe/Transport.h"

namespace rc::control {

using v::busdevice::EcSlave;
using v::busdevice::TcpControl;

int ToolBoardBusControl::setDigitalOutputsMode(const DigitalOutputMode& mode) {
    // first goes to channel index 0 and second to index 1. The two initialisers need
    // kBoardChannels to be at least 2, otherwise this does not compile.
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
    // The slave counts in an unsigned value and the interface reports an int, hence the local.
    // progress is overwritten on each step, a failed one included.
    std::uint32_t moved = 0;
    const std::uint32_t rc = slave_.coeFoeUpload(step, localPath, remoteName, done, moved);
    progress = static_cast<int>(moved);
    // Codes with the top bit set turn negative here, so callers have to test for non-zero and not
    // for a sign.
    return static_cast<int>(rc);
}

int ToolBoardBusSlave::coeFoeDownload(int step, const std::string& localPath, const std::string& remoteName,
                                      int& done, int& progress) {
    std::uint32_t moved = 0;
    const std::uint32_t rc = slave_.coeFoeDownload(step, localPath, remoteName, done, moved);
    progress = static_cast<int>(moved);
    return static_cast<int>(rc);
}

namespace {

// The operations object as the document load left it; null before it ran.
std::shared_ptr<ToolBoardOperation> operation() { return std::atomic_load(&GlobalValue::s_toolboard_operation); }

// What the operations give when they do not exist yet: a file the transfer
// cannot reach.
constexpr int kNoOperations = ToolBoardOperation::kEmptyArgument;

}  // namespace

int ToolBoardTaskLinks::changeToolRecipe(const std::string& name, std::string& reason) {
    // The local shared pointer keeps the operations alive until the call returns, even if the
    // global is replaced meanwhile.
    auto op = operation();
    // No operations object exists to fill in the reason, so it is set here to go with the -1.
    if (!op) reason = "no tool board";
    return op ? op->changeToolRecipe(name, &reason) : -1;
}

int ToolBoardTaskLinks::uploadRobotFile() {
    auto op = operation();
    return op ? op->uploadRobotFile() : kNoOperations;
}

int ToolBoardTaskLinks::downloadRobotFile(const std::string& snFile, const std::string& configFolder) {
    auto op = operation();
    return op ? op->downloadRobotFile(snFile, configFolder) : kNoOperations;
}

int ToolBoardTaskLinks::writeToolRs485(const std::uint8_t* bytes, int n) {
    return transport_ ? transport_->writeRawData(bytes, n) : -1;
}

bool ToolBoardTaskLinks::readToolRs485(int n, std::vector<std::uint8_t>& out) {
    if (!transport_) return false;
    int got = 0;
    auto bytes = transport_->readRawData(n, got, false);
    // out is replaced only after a successful read; on both false returns it keeps its previous
    // content.
    if (!bytes) return false;
    out = std::move(*bytes);
    return true;
}

}  // namespace rc::control
