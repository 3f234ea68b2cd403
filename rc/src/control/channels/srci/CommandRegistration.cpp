/*
 * Turns a completely received command message into the active command of its register entry.
 * decodeCMD reads the header, then registers a new command in an empty entry or has checkUpdate
 * compare the message with the command already there. Accepted data is copied and numbered by
 * takeReceived; a refusal is logged as Fatal and returned as a result code.
 */
#include "control/channels/srci/CommandRegistration.h"

#include <algorithm>
#include <stdexcept>

#include "control/channels/srci/SrciFormat.h"
#include "control/channels/srci/SrciText.h"

namespace srci {

using SRCITypes::ACR::ACREntries;

template <>
ACREntries::Cmd deserializeCommand<ACREntries::Cmd>(const std::uint8_t* bytes) {
    if (bytes == nullptr) {
        throw std::runtime_error("deserialze function parameter is nullptr\n");
    }
    ACREntries::Cmd cmd;
    // The type is big-endian: bytes 0x08 0x35 give 2101. Byte 3 holds two values, so 0x21 there
    // means prio 1 and parSeq 2.
    cmd.type = static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
    cmd.execMode = bytes[2] & 0x0F;
    cmd.prio = bytes[3] & 0x0F;
    cmd.parSeq = bytes[3] >> 4;
    return cmd;
}

bool isTriggerCapable(std::uint16_t t) {
    struct Range {
        std::uint16_t first, last;
    };
    // Both ends belong to a range: 2103 and 2105 are trigger-capable, 2104 is not.
    static constexpr Range kRanges[] = {{2101, 2103}, {2105, 2112}, {3000, 3006}, {5100, 5100}, {5109, 5109},
                                        {5206, 5206}, {6100, 6109}, {7001, 7001}, {7008, 7008}};
    return std::any_of(std::begin(kRanges), std::end(kRanges),
                       [t](const Range& r) { return t >= r.first && t <= r.last; });
}

std::uint16_t CommandRegistration::decodeCMD(SRCITypes::ACR::Register& acr, AlarmLog& log, std::uint16_t id) {
    if (id == 0 || id > SRCITypes::ACR::kMaxCmdId) {
        return RegistrationResult::OK;
    }
    ACREntries& entry = acr[id];
    if (entry.cmdReceived.state != SRCITypes::ACR::CMD_COMPLETE) {
        return RegistrationResult::OK;
    }
    const ACREntries::Cmd header = deserializeCommand<ACREntries::Cmd>(entry.cmdReceived.data.data());
    if (entry.state == SRCITypes::ACR::EMPTY) {
        // registerNew reads the trigger bytes and the order number from cmdActive, so the copy has
        // to come first.
        takeReceived(entry);
        registerNew(entry, log, header);
    } else if (const std::uint16_t refused = checkUpdate(entry, log, header)) {
        // The command goes on with the data it had: a refused update is
        // consumed, never taken over.
        entry.cmdReceived.state = SRCITypes::ACR::BUFFER_TAKEN;
        return refused;
    } else {
        takeReceived(entry);
    }
    // Written only after checkUpdate has compared against the old mode. Type and prio need no
    // refresh, as an accepted update carries the same ones.
    entry.cmd.execMode = header.execMode;
    entry.cmd.parSeq = header.parSeq;
    return RegistrationResult::OK;
}

void CommandRegistration::takeReceived(ACREntries& entry) {
    entry.cmdReceived.state = SRCITypes::ACR::BUFFER_TAKEN;
    entry.cmdActive = entry.cmdReceived;
    // Accepted updates get a new number as well; refused ones use none up.
    entry.cmdActive.orderNum = ++orderCounter_;
    entry.cmdActive.state = SRCITypes::ACR::CREATED;
}

void CommandRegistration::registerNew(ACREntries& entry, AlarmLog& log, const ACREntries::Cmd& header) {
    entry.cmd.type = header.type;
    entry.cmd.prio = header.prio;
    if (isTriggerCapable(header.type)) {
        std::copy_n(entry.cmdActive.data.begin() + kCmdHeaderBytes, kTriggerHeaderBytes, entry.triggerHeader.begin());
    }
    log.log(api::Severity::Debug, api::Layer::Transport, api::MessageType::Internal, 0, 0, 0,
            fmt::format("New CMD: {{ type: {} ({}), orderNumber: {}, prio: {}, execMode: {}, parSeq: {}, state: {} }}",
                        {cmdTypeToString(header.type), header.type, entry.cmdActive.orderNum, header.prio,
                         header.execMode, header.parSeq,
                         cmdStateToStr(static_cast<std::uint8_t>(entry.cmdActive.state))}));
}

std::uint16_t CommandRegistration::checkUpdate(const ACREntries& entry, AlarmLog& log, const ACREntries::Cmd& header) {
    // The Fatal log call runs the state callback before decodeCMD marks the buffer as taken.
    // Refusal codes must be nonzero, because decodeCMD reads zero as accepted.
    if (header.prio != entry.cmd.prio || header.type != entry.cmd.type) {
        log.log(api::Severity::Fatal, api::Layer::Transport, api::MessageType::RI, 0x9A05, 0, 0,
                "Prio or type changed on active CMD");
        return RegistrationResult::PRIO_OR_TYPE_CHANGED;
    }
    // Modes 2 and 3 can only be kept or changed to 9: 2 to 9 passes and 2 to 3 is refused, while 1
    // to 2 passes because mode 1 is not locked.
    const bool lockedMode = entry.cmd.execMode == 2 || entry.cmd.execMode == 3;
    if (header.execMode != entry.cmd.execMode && lockedMode && header.execMode != 9) {
        log.log(api::Severity::Fatal, api::Layer::Transport, api::MessageType::RI, 0x9A14, 0, 0,
                "Execution mode changed on active CMD!");
        return RegistrationResult::EXEC_MODE_CHANGED;
    }
    return RegistrationResult::OK;
}

}  // namespace srci
