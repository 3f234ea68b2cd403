#pragma once
// The robot side as the SRCI telegram layer sees it. Only the operations the
// layer calls so far are declared; the command side adds its own.
//
// Threading: writeLogs is called with the alarm log's mutex held, from the
// server cycle thread and from any robot-side thread that reports a
// message; it must not call back into the log.
#include "control/srci/api/SrciTypes.h"

namespace srci::api {

class ISrciManager {
public:
    virtual ~ISrciManager() = default;
    // Writes one message to the controller's process log.
    virtual void writeLogs(const LogMessage& message, Layer layer) const = 0;
};

// The server side as the robot side sees it.
class ISrciInterpreter {
public:
    virtual ~ISrciInterpreter() = default;
    // Enters a message of the robot side into the message memory.
    virtual void LogSentEvent(const LogMessage& message) = 0;
};

}  // namespace srci::api
