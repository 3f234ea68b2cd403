#pragma once
// What the robot side reports of the move at the head of its queue: one
// step per path-planning cycle maps the head task's state onto its move
// table entry and the four command flags the PLC reads, and says whether the
// head is to be submitted or removed. A pure function over value records;
// the caller holds the manager's lock around it and acts on the answer
// outside it.
#include <cstdint>
#include <string>

#include "control/channels/srci/api/SrciRecords.h"

namespace srci::robot {

// The four flags of the SRCI command state, one bit each.
namespace CmdFlag {
constexpr int kSubmitted = 1 << 0;  // a move was just submitted
constexpr int kMoving = 1 << 1;     // the robot moves
constexpr int kStanding = 1 << 2;   // the robot stands after a move
constexpr int kHeadEnded = 1 << 3;  // the head move ended
}  // namespace CmdFlag

// What a move or jog last did, for the power and jog bookkeeping.
enum class MotionSeen : std::uint8_t { None = 0, Ran = 1, Failed = 2 };

struct HeadView {
    int taskState = 0;         // the task's state (Task::StateTask)
    bool started = false;      // handed to the service
    std::string refusal;       // why the robot side refused the target; empty: taken
    bool ended = false;        // the task has ended
    bool inMotion = false;     // the robot-in-motion flag
    bool collision = false;    // a collision is detected
    bool mayStart = false;     // no program, robot enabled, no stop pending
    std::string taskError;     // the task's own error text
    std::string lastError;     // the error forwarded in this cycle
    std::string newestError;   // the newest recorded error, formatted
};

struct HeadStep {
    bool submit = false;       // hand the head task to the service now
    bool remove = false;       // take the head off the queue
    bool blendWindow = false;  // the next move may start now
    MotionSeen seen = MotionSeen::None;  // None: unchanged
};

// The error text the PLC reads of a task that ended in error: the error
// forwarded in this cycle, or, with none, the task's own text. A task the
// controller refuses at submission raises no error record for the SRCI
// source; its own text is the refusal's reason.
inline const std::string& endedErrorText(const std::string& lastError, const std::string& taskError) {
    return lastError.empty() ? taskError : lastError;
}

// One cycle's step of the head move: updates `entry` and `flags`.
HeadStep trackHead(const HeadView& head, api::MoveCommandStateResult& entry, int& flags);

}  // namespace srci::robot
