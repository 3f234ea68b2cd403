#pragma once
// What the telegram layer needs of the rest of the SRCI server: the state
// machines, the command side that runs once per step, and the robot-side
// manager's reset, speed override and states snapshot. The owner of the
// server implements it; every call comes from the server cycle thread,
// inside a step, and must not block.
#include <cstdint>

#include "control/channels/srci/ServerData.h"

namespace srci {

class SequencePayload;

// The result of a robot-side firmware function.
struct LinkResult {
    enum class Status : std::uint8_t { NotImplemented = 0, Error = 1, Done = 2 };
    Status status = Status::NotImplemented;
    std::uint16_t errorCode = 0;
};

class ServerCycleLinks {
public:
    virtual ~ServerCycleLinks() = default;

    // The robot-interface state: 0, 71 or 72 (255 undefined).
    virtual std::uint8_t riState() const = 0;
    // Runs one transaction on the machine it belongs to; 0 when accepted.
    virtual std::uint16_t serverState(std::uint8_t transaction) = 0;
    // The command side's step: executes and updates the registered commands
    // (entries whose cmdActive state is CREATED are new or updated),
    // registers their responses with responses.createRspMove, serves
    // data.pendingFastStops, writes the status and override bytes of
    // data.sc and fills data.positions from data.positions.selector.
    virtual void robotTaskManager(ServerData& data, SequencePayload& responses) = 0;
    // The resets: the three state machines (robot interface 0) with their
    // last transactions and the command side's own values to their initial
    // ones.
    virtual void restoreCommandSide() = 0;
    // Robot side.
    virtual LinkResult setSpeedOverride(double percent) = 0;
    virtual LinkResult initiateReset() = 0;
    // Builds the robot side's states snapshot from data and the command
    // side's flags and hands it over; called at the end of every step.
    virtual void provideInterpreterStates(const ServerData& data) = 0;
};

}  // namespace srci
