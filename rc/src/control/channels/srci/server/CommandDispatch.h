#pragma once
// The one door between the command scheduler and the command handlers:
// packs a command's payload and the scheduler's flags into the parameter
// record, calls the handler its code selects and hands the handler's
// response back as payload, flags and codes. A code without a handler (not
// an SRCI command, or one whose handler is not installed) answers error and
// aborted with 0x8F11 and no payload.
//
// Threading: the server cycle thread only; handlers are installed while
// the server is built. The two records live on this call's stack; the
// handler table is fixed, nothing allocates per call except log texts.
#include <array>
#include <cstdint>
#include <functional>

#include "control/channels/srci/AlarmLog.h"
#include "control/channels/srci/server/SrciCommand.h"

namespace srci {

// The scheduler's flags, in the order of the parameter record.
struct CommandFlags {
    bool validateOnly = false;
    bool abortRequested = false;
    bool interruptActive = false;
    bool firstCall = false;
    bool addToPlanner = false;
    bool resumesInterruptedPrimary = false;
    bool reserved = false;
};

// The handler's answer without its payload.
struct DispatchOutcome {
    std::uint16_t length = 0;
    bool busy = false;
    bool done = false;
    bool error = false;
    bool aborted = false;
    bool interrupted = false;
    std::uint16_t errorCode = 0;
    std::uint16_t warningCode = 0;
    std::uint16_t infoCode = 0;
};

class CommandDispatch {
public:
    using Handler = std::function<void(const SrciCommandParameters&, SrciCommandResponse&)>;
    static constexpr std::size_t kCommands = 28;

    explicit CommandDispatch(AlarmLog& log);

    // Installs the handler of an SRCI command code; false (nothing
    // installed) for a code that is no SRCI command.
    bool setHandler(std::uint16_t cmdType, Handler handler);
    bool hasHandler(std::uint16_t cmdType) const;

    // payload: the command's 220 bytes; response: 220 bytes, cleared and
    // then filled with the handler's payload.
    DispatchOutcome serverTask(const std::uint8_t* payload, std::uint16_t cmdType, std::uint8_t cmdId,
                               const CommandFlags& flags, std::uint8_t* response);

private:
    struct Entry {
        std::uint16_t cmdType;
        Handler handler;
    };
    Entry* find(std::uint16_t cmdType);
    const Entry* find(std::uint16_t cmdType) const;

    AlarmLog& log_;
    std::array<Entry, kCommands> table_;
};

}  // namespace srci
