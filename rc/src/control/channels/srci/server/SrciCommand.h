#pragma once
// What every SRCI command handler is given and what it answers. Both live
// on the dispatching caller's stack for one call; server cycle thread.
#include <array>
#include <cstdint>

#include "control/channels/srci/CommandRegister.h"

namespace srci {

struct SrciCommandParameters {
    // The command payload, header first, as the command register holds it.
    std::array<std::uint8_t, SRCITypes::ACR::kMessageBytes> payload{};
    std::uint16_t cmdType = 0;
    std::uint8_t cmdId = 0;  // command register index
    bool validateOnly = false;               // check and log only; nothing is applied
    bool abortRequested = false;             // ABORT_REQUEST, or execMode 9
    bool interruptActive = false;            // sequence interrupted or interrupting
    bool firstCall = false;                  // first execution after new data
    bool addToPlanner = false;               // a move handed to the planner ahead of its turn
    bool resumesInterruptedPrimary = false;  // the primary command a secondary sequence interrupted
    bool reserved = false;                   // always clear
};

// Codes: 0 keeps the code stored with the command, 255 clears it, any
// other value replaces it. A code may come without the error flag: the
// command goes on while the PLC sees the code.
struct SrciCommandResponse {
    static constexpr std::uint16_t kClearCode = 255;

    // Bytes 0-3 are the response header's place; the scheduler fills them.
    std::array<std::uint8_t, SRCITypes::ACR::kMessageBytes> payload{};
    std::uint16_t length = 0;  // header included; 0 sends the header alone
    bool busy = false;
    bool done = false;
    bool error = false;
    bool aborted = false;
    bool interrupted = false;
    std::uint16_t errorCode = 0;
    std::uint16_t warningCode = 0;
    std::uint16_t infoCode = 0;
};

}  // namespace srci
