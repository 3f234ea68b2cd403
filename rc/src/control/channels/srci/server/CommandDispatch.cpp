/*
 * Routes a command to the handler installed for its code and turns the handler's record into a
 * plain outcome plus payload bytes. The constructor fixes which codes exist, setHandler can then
 * fill their slots, and serverTask looks the slot up on each call. Nothing about a command is kept
 * between calls, so whatever a running command needs must live in its handler or with the caller.
 */
#include "control/channels/srci/server/CommandDispatch.h"

#include <algorithm>
#include <cstring>

#include "control/channels/srci/SrciFormat.h"
#include "control/channels/srci/server/MotionErrors.h"

namespace srci {
namespace {

// The SRCI commands, by code.
constexpr std::array<std::uint16_t, CommandDispatch::kCommands> kCommandCodes{
    1000, 1001, 1004, 2000, 2001, 2002, 2003, 2100, 2101, 2102, 2103, 2104, 5100, 5102,
    5103, 5104, 5105, 5106, 5107, 5200, 5201, 5202, 5203, 5204, 5205, 9000, 9001, 9002,
};

}  // namespace

CommandDispatch::CommandDispatch(AlarmLog& log) : log_(log) {
    for (std::size_t i = 0; i < kCommands; ++i) table_[i].cmdType = kCommandCodes[i];
}

CommandDispatch::Entry* CommandDispatch::find(std::uint16_t cmdType) {
    for (Entry& e : table_) {
        if (e.cmdType == cmdType) return &e;
    }
    return nullptr;
}

const CommandDispatch::Entry* CommandDispatch::find(std::uint16_t cmdType) const {
    // Shares the search of the other overload; the table is not written on this path, so dropping
    // const changes nothing.
    return const_cast<CommandDispatch*>(this)->find(cmdType);
}

bool CommandDispatch::setHandler(std::uint16_t cmdType, Handler handler) {
    Entry* e = find(cmdType);
    if (e == nullptr) return false;
    e->handler = std::move(handler);
    return true;
}

bool CommandDispatch::hasHandler(std::uint16_t cmdType) const {
    const Entry* e = find(cmdType);
    return e != nullptr && static_cast<bool>(e->handler);
}

DispatchOutcome CommandDispatch::serverTask(const std::uint8_t* payload, std::uint16_t cmdType, std::uint8_t cmdId,
                                            const CommandFlags& flags, std::uint8_t* response) {
    SrciCommandParameters params;
    // Copies the full record size whatever the command's own length, so a shorter source buffer
    // would be read past its end.
    std::memcpy(params.payload.data(), payload, params.payload.size());
    params.cmdType = cmdType;
    params.cmdId = cmdId;
    params.validateOnly = flags.validateOnly;
    params.abortRequested = flags.abortRequested;
    params.interruptActive = flags.interruptActive;
    params.firstCall = flags.firstCall;
    params.addToPlanner = flags.addToPlanner;
    params.resumesInterruptedPrimary = flags.resumesInterruptedPrimary;
    params.reserved = flags.reserved;

    SrciCommandResponse rsp;
    const Entry* e = find(cmdType);
    if (e != nullptr && e->handler) {
        e->handler(params, rsp);
    } else {
        // The scheduler's validation call ends here too, so a new command without a handler is
        // refused before it is queued.
        rsp.errorCode = SrciCode::kNotImplemented;
        rsp.length = 0;
        rsp.error = true;
        rsp.aborted = true;
        log_.logError(api::Layer::Application, "CMD type is not implemented: {}", cmdType);
    }

    DispatchOutcome out;
    // A handler that reports more than the record holds is cut to the record's size, so the caller
    // can use length as a byte count.
    out.length = std::min<std::uint16_t>(rsp.length, static_cast<std::uint16_t>(rsp.payload.size()));
    out.busy = rsp.busy;
    out.done = rsp.done;
    out.error = rsp.error;
    out.aborted = rsp.aborted;
    out.interrupted = rsp.interrupted;
    out.errorCode = rsp.errorCode;
    out.warningCode = rsp.warningCode;
    out.infoCode = rsp.infoCode;
    std::memcpy(response, rsp.payload.data(), rsp.payload.size());
    // The clear code asks for a stored code to be erased and is no failure, so it is not logged.
    if (rsp.errorCode != 0 && rsp.errorCode != SrciCommandResponse::kClearCode) {
        log_.logError(api::Layer::Application, "Command error ({})", fmt::errorCodeToString(rsp.errorCode));
    }
    return out;
}

}  // namespace srci
