#pragma once
// The command side of the SRCI server as its owner runs it: the scheduler
// that walks the command register once per step, serves the fast stops and
// writes the status and override bytes. The owner holds one and calls it
// from the server cycle thread only, inside a step; it must not block nor
// allocate in the steady exchange.
#include "control/channels/srci/SequencePayload.h"
#include "control/channels/srci/ServerData.h"
#include "control/channels/srci/api/SrciRecords.h"

namespace srci {

class CommandSide {
public:
    virtual ~CommandSide() = default;

    // One pass over the registered commands (see
    // ServerCycleLinks::robotTaskManager).
    virtual void robotTaskManager(ServerData& data, SequencePayload& responses) = 0;
    // Its own values back to their initial ones (the server's resets).
    virtual void restore() = 0;
    // The fields of the robot side's snapshot that only the command side
    // knows: the jog and move handler states, the command table index and
    // value, the command-state and command-manager flags and the command
    // side's byte. The owner fills the rest after this call.
    virtual void fillStates(api::SystemStates& states) const = 0;
};

}  // namespace srci
