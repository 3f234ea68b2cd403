#pragma once
// How this process schedules its real-time threads and which clock it runs
// on, decided once by the start-up from the machine, the system settings'
// "realtime" object and the environment:
//   - on the control box (MachineOps' marker) the activities ask for their
//     real-time priorities and are pinned to their CPU masks, as the
//     settings give them (both switches default on);
//   - anywhere else neither happens unless the setting ("scheduling",
//     "pinning": true) or the environment (BRIX_RT_SCHEDULING=1,
//     BRIX_RT_PINNING=1) asks; the environment overrides the setting
//     ("0" turns a switch off). A mask naming CPUs outside the process's
//     affinity is dropped by the activity itself.
//   - the clock is simulated exactly when no hardware EtherCAT stack is
//     bound (the bus then runs on the simulated stack), at the real-time
//     factor of BRIX_SIM_FACTOR, else of "sim_factor", else 1.
// Main thread, before the threads that these decisions concern start.
#include <string>

#include "control/filesystem/RealtimeSettings.h"

namespace rc::control {

struct ThreadPolicy {
    bool realtime = false;  // ask for the activities' real-time priorities
    bool pinning = false;   // pin them to their CPU masks

    static constexpr const char* kSchedulingEnv = "BRIX_RT_SCHEDULING";
    static constexpr const char* kPinningEnv = "BRIX_RT_PINNING";

    // The policy for a process with these settings, on the control box or
    // not, under the current environment.
    static ThreadPolicy resolve(const RealtimeSettings& settings, bool onControlBox);
    // Hands the policy to the component layer (RTT::Activity).
    void apply() const;
};

// Selects the process's clock for the home directory `home` (see above);
// returns true when it is simulated.
bool selectClock(const std::string& home, const RealtimeSettings& settings);

}  // namespace rc::control
