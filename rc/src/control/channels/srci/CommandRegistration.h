#pragma once
// Registration of completely received commands in the command register:
// the CMD is copied into cmdActive with a fresh reception order number and
// marked CREATED for the command side. A CMD for an entry that already
// holds a command is an update of it: type and priority must stay, and an
// entry in execution mode 2 or 3 may change its mode only to 9.
//
// Server cycle thread only, no lock of its own; nothing allocates except a
// log call.
#include <cstdint>

#include "control/channels/srci/AlarmLog.h"
#include "control/channels/srci/CommandRegister.h"

namespace srci {

// Reads a command record from telegram bytes (multi-byte fields
// big-endian). A null pointer throws std::runtime_error.
template <typename T>
T deserializeCommand(const std::uint8_t* bytes);

// Bytes 0-3 of a CMD: type, then execMode in the low nibble of byte 2 (the
// high nibble is not read), prio and parSeq in the low and high nibble of
// byte 3.
template <>
SRCITypes::ACR::ACREntries::Cmd deserializeCommand<SRCITypes::ACR::ACREntries::Cmd>(const std::uint8_t* bytes);

// Types whose CMD carries a 6-byte trigger header after the CMD header.
bool isTriggerCapable(std::uint16_t cmdType);

namespace RegistrationResult {
constexpr std::uint16_t OK = 0;
constexpr std::uint16_t PRIO_OR_TYPE_CHANGED = 2;   // logged with 0x9A05
constexpr std::uint16_t EXEC_MODE_CHANGED = 3;      // logged with 0x9A14
}  // namespace RegistrationResult

class CommandRegistration {
public:
    static constexpr std::size_t kCmdHeaderBytes = 4;
    static constexpr std::size_t kTriggerHeaderBytes = 6;

    // Registers the complete CMD of entry id (1 to 50); an entry without a
    // complete CMD is left alone (result OK). Every registered CMD and
    // accepted update gets a new order number; a refused update is consumed
    // and leaves the command untouched (cmd, and cmdActive with its data,
    // order number and state), and is logged Fatal, which raises the robot
    // interface's error transaction.
    std::uint16_t decodeCMD(SRCITypes::ACR::Register& acr, AlarmLog& log, std::uint16_t id);
    // The server reset: the next command gets order number 1.
    void reset() { orderCounter_ = 0; }
    std::uint64_t lastOrderNumber() const { return orderCounter_; }

private:
    void takeReceived(SRCITypes::ACR::ACREntries& entry);
    void registerNew(SRCITypes::ACR::ACREntries& entry, AlarmLog& log, const SRCITypes::ACR::ACREntries::Cmd& header);
    static std::uint16_t checkUpdate(const SRCITypes::ACR::ACREntries& entry, AlarmLog& log,
                                     const SRCITypes::ACR::ACREntries::Cmd& header);

    std::uint64_t orderCounter_ = 0;
};

}  // namespace srci
