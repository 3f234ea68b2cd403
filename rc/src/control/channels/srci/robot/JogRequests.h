#pragma once
// The robot side's jog bookkeeping: the data block every jog task is given
// and how the server's jog enable and jog command change it. Pure functions
// over value records; the manager turns their answers into tasks.
#include <cstdint>
#include <string>

#include "control/channels/srci/api/SrciRecords.h"
#include "control/task/motion/MotionOperations.h"

namespace srci::robot {

// Copied as one block into every jog task.
struct JogData {
    static constexpr std::int32_t kCartesian = 1;
    static constexpr std::int32_t kJoint = 2;
    static constexpr std::int32_t kToolReference = 2;
    static constexpr std::int32_t kUserFrameReference = 3;

    std::int32_t direction = 1;  // +1 or -1
    std::int32_t type = kJoint;
    std::int32_t axis = 0;  // 0 to 5
    double speed = 0.0;     // always 0: the jog speed override sets the pace
    std::int32_t reference = 0;
    bool useStep = false;
    double angularStep = 0.0;  // rad
    double linearStep = 0.0;   // m
};

// The jog's own report, read by the server.
struct JogFlags {
    bool distanceReached = false;
    bool inError = false;
    api::MotionError motionError;
};

// jogEnable: the step sizes and the kind of jog. True when the SRCI tool
// and frame of the parameters are to be made active (a Cartesian jog).
bool applyJogEnable(JogData& data, JogFlags& flags, const api::JogParameters& p);

// jogCommand while jogging is enabled.
struct JogCommandStep {
    bool stopOnly = false;   // no direction: stop the jog
    bool stopFirst = false;  // the arm still moves: stop before the new jog
    bool queueJog = false;   // queue a jog task with the data block
};
JogCommandStep applyJogCommand(JogData& data, JogFlags& flags, const api::JogCommand& directions, bool inMotion);

// 2 joint jog, 1 Cartesian jog in the tool, 0 otherwise.
std::uint8_t activeJogMode(const JogData& data);

// The jog task's values of the data block (the move operation's, MotionOperations.h)
// and the rules they are checked by: the service's, but the speed is 0 by
// design and the steps go on as the PLC gave them.
rc::control::JogArgs jogArgs(const JogData& data);
rc::control::JogRules jogRules();

// The motion error of a failed jog from the controller's error text.
api::MotionErrorCode jogErrorCode(const std::string& lastError, bool collision);

}  // namespace srci::robot
