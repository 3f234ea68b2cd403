#pragma once
// The servo diagnostics of the bus controller's SDO thread. About every
// 100 ms, while the robot is disabled or enabled, each joint drive is
// watched through its mailbox reads:
//   - a drive that enters the fault state is dumped once: after 2 s its
//     monitoring codes and its peak and valley voltages are read and two
//     "servo error debug code" lines go to the process log;
//   - once a minute, unless the drives report voltage and temperature in
//     their process data, each drive's peak, valley and present voltage and
//     its temperature are read into the robot state.
//
// The periodic reads of a joint run under `busy`, and none starts while
// `exclusivePending` is set: a brake-control or firmware-update task waits
// for the joint being read, never for a whole minute's reads nor for a
// dump. A dump takes no part in that hand-over, so no task waits on its 2 s.
//
// Ownership: one per bus controller; the triggers and the two flags are the
// controller's and outlive the reader. The axis controls, the robot state
// and the loggers are the process's, looked up on every pass.
// Threading: the SDO thread alone runs pass(); the flags are atomics shared
// with the controller's activity. Robot-state slots are written without a
// lock, as the state's other per-joint diagnostics are. Not real-time: it
// sleeps and waits on mailbox transfers.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "common/ArmJoints.h"
#include "control/base/EdgeTrigger.h"
#include "control/base/values/RobotStates.h"

namespace spdlog {
class logger;
}

namespace v::busdevice {
class AxisControl;
}

namespace rc::control {

class RobotState;

class ServoDiagnosticsReader {
public:
    // Joint slots with a fault trigger.
    static constexpr int kJointSlots = v::common::kJointSlots;
    // Pause between passes and before a dump (ms).
    static constexpr std::uint32_t kPassMs = 100;
    static constexpr std::uint32_t kDumpDelayMs = 2000;
    // Poll interval of one read's mailbox steps (ms).
    static constexpr std::uint32_t kPeriodicPollMs = 10;
    static constexpr std::uint32_t kDumpPollMs = 1;
    // Monotonic seconds that must pass, more than, between periodic reads.
    static constexpr std::int64_t kPeriodicSeconds = 60;
    // The drives' fault status.
    static constexpr std::int32_t kAxisFault = 3;

    // What the reader waits with and reads the time and the drives from.
    // Empty members take the process's own: an interruptible sleep of
    // the caller's choice is required.
    struct Environment {
        // Sleeps ms; false when the owner is stopping (the pass ends).
        std::function<bool(std::uint32_t ms)> pause;
        // Monotonic seconds.
        std::function<std::int64_t()> monotonicSeconds;
        // Axis control of joint j, or null for a joint without one.
        std::function<v::busdevice::AxisControl*(int joint)> axis;
        // Robot state the readings go to, or null.
        std::function<RobotState*()> robotState;
        // Logger of the dumps, or null.
        std::function<std::shared_ptr<spdlog::logger>()> logger;
    };

    ServoDiagnosticsReader(EdgeTrigger<int> (&triggers)[kJointSlots], std::atomic<bool>& exclusivePending,
                           std::atomic<bool>& busy, Environment environment);

    // One pass: fault dumps and, when due, the periodic reads, then the
    // pass pause. Exceptions end the pass (caught here). False once a pause
    // was cut short by the owner stopping.
    bool pass();

    // Monotonic seconds of the last due periodic read (the first pass's
    // time until one is due).
    std::int64_t lastPeriodicSeconds() const { return last_time; }

private:
    bool runPass();
    bool periodicDue();
    bool faultDump(int joint, v::busdevice::AxisControl& axis, RobotState* state);
    bool periodicRead(int joint, v::busdevice::AxisControl& axis, RobotState* state);

    EdgeTrigger<int> (&triggers_)[kJointSlots];
    std::atomic<bool>& exclusive_pending;
    std::atomic<bool>& busy_;
    Environment env;
    bool started = false;
    std::int64_t last_time = 0;
};

}  // namespace rc::control
