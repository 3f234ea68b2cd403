#pragma once
// The real-time threads' settings of the system settings document
// (<util>/system.json, object "realtime"; every key optional, a missing one
// keeps its default): whether real-time priorities are asked for and
// threads pinned, the priority and CPU mask of each real-time activity, and
// the real-time factor of a simulation. Plain data: the start-up resolves
// it against the machine (control box or not) and the environment.
#include <sched.h>

namespace rc::control {

// Scheduling of one activity: class, priority, CPU mask (bit n = CPU n,
// 0 = not pinned).
struct ActivityScheduling {
    int scheduler = SCHED_OTHER;
    int priority = 0;
    unsigned cpu_mask = 0;
};

struct RealtimeSettings {
    // A yes/no the file may leave out: then the machine decides.
    enum Switch : int { kUnset = -1, kOff = 0, kOn = 1 };

    bool present = false;  // the file had the object (it is written back only then)
    Switch scheduling = kUnset;  // "scheduling": ask for the priorities below
    Switch pinning = kUnset;     // "pinning": pin to the masks below
    double sim_factor = -1.0;    // "sim_factor": < 0 keeps the default
    ActivityScheduling unit_clock{SCHED_RR, 99, 2u};        // "unit_clock"
    ActivityScheduling rt_cycle{SCHED_RR, 98, 8u};          // "rt_cycle"
    ActivityScheduling rt_slow{SCHED_RR, 97, 4u};           // "rt_slow"
    ActivityScheduling interface_cycle{SCHED_RR, 85, 0u};   // "interface_cycle"
};

}  // namespace rc::control
