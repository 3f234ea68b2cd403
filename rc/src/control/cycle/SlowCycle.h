#pragma once
// The 16 ms step of the controller, sole participant of "RtCycleSlow" and a
// task handler. Each run it takes the newest external-axis scheme lists
// (which every step of the run reads), then the newly queued tasks into its
// active list and steps every active task once, releases running moves early into
// their blend window when count-based blend-ahead is on, runs the motion
// controller's planning step and its diagnosis hand-off, and runs the robot
// state machine (Poweroff, Disable, Enable from the drives and the safety
// board).
//
// Threading: every step runs on the "RT_SLOW" thread only. Producers fill
// the handler's lock-free queue from any thread; the active list is private
// to the cycle. The active list owns its tasks; the cycle owns nothing else.
#include <cstdint>
#include <memory>
#include <vector>

#include "control/cycle/RtExecuteInterface.h"
#include "control/task/BaseHandler.h"

namespace rc::control {

class DriveStatusSource;

class SlowCycle : public BaseHandler, public RtExecuteInterface {
public:
    // Room reserved for the active list, so that a run does not allocate
    // while fewer tasks are active.
    static constexpr std::size_t kActiveReserve = 2 * kQueueCapacity;
    // Robot states the state machine reads and writes.
    enum RobotStateValue : int { kUpdate = 7, kPoweroff = 4, kDisable = 5, kEnable = 6 };
    // Axis statuses of the drives.
    enum AxisStatus : int { kAxisOff = 0, kAxisPowered = 1, kAxisEnabled = 2, kAxisError = 3 };

    explicit SlowCycle(RtCycle* cycle);
    ~SlowCycle() override;

    bool executeconfigure() override;
    void executeOneCycle() override;
    virtual void initParam() {}
    virtual void robotStateMachine();

    // The state the machine moves to from `state` for `joints` joints; the
    // robot's own state value, or `state` unchanged.
    static int nextRobotState(int state, int joints, DriveStatusSource& drives);

    std::size_t activeTaskCount() const { return active_tasks.size(); }

private:
    void runOnce();
    // The planning step, unless a stop is in force; `stoppedAtStart`: the
    // run began under a stop, so a request asked of it is still to take.
    void moveControlSlowCycle(bool stoppedAtStart);

    std::vector<std::shared_ptr<Task>> active_tasks;
};

}  // namespace rc::control
