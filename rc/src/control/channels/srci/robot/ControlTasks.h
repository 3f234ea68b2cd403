#pragma once
// The robot side's queue of control tasks besides the moves: power, pause,
// resume, stop, jog and jog stop. The server's side appends; once per
// path-planning cycle the walk below follows each entry's task state into
// the power state and the jog flags, drops what has ended and says whether
// moves may start and which jog task is to be submitted now.
//
// Threading: the caller holds the manager's lock around the walk and
// submits the answered task after releasing it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control/channels/srci/robot/JogRequests.h"
#include "control/channels/srci/robot/PowerSupervision.h"
#include "control/task/Task.h"

namespace srci::robot {

// Stored with an entry; the walk goes by the task's own type.
enum class ControlKind : std::int32_t {
    Jog = 0,
    Enable = 1,
    Disable = 2,
    Pause = 3,
    Resume = 4,
    Stop = 5,
    JogStop = 6,
};

struct ControlEntry {
    std::shared_ptr<rc::control::Task> task;
    ControlKind kind = ControlKind::Stop;
    bool started = false;  // handed to the service
};

// What the walk reads of the controller in this cycle.
struct ControlInputs {
    std::string lastError;  // the error forwarded in this cycle
    bool inMotion = false;
    bool collision = false;
    int robotState = 0;
    int programState = 0;
    int safetyState = 0;
};

struct ControlWalk {
    bool allowStart = true;                    // moves may start
    std::shared_ptr<rc::control::Task> submit;  // the jog task to start now
};

ControlWalk walkControlTasks(std::vector<ControlEntry>& queue, const ControlInputs& in, PowerRecord& power,
                             JogFlags& jog);

// Drops the jog tasks still waiting to be started (while the arm is not
// enabled, moving or running a program). The PLC's newer directions, its
// stop and a lost link supersede them: kept, a jog the PLC has withdrawn
// would start once the arm is next enabled, and a PLC changing directions
// while the arm is off would grow the queue without bound.
void dropWaitingJogs(std::vector<ControlEntry>& queue);

}  // namespace srci::robot
