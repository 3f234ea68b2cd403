/*
 * Works out the real-time switches and the clock, then hands them to RTT's process-wide settings.
 * resolve only computes a policy; the activities see nothing of it until apply runs.
 */
#include "control/startup/ThreadPolicy.h"

#include <cstdlib>
#include <cstring>

#include "busdevice/ethercat/EcMaster.h"
#include "rtt/Activity.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {

// The switch as the environment, then the setting, then the machine decide.
bool decide(const char* env, RealtimeSettings::Switch setting, bool machineDefault) {
    // Only the exact texts "1" and "0" decide. Another value, such as "true", counts as unset and
    // falls through to the setting.
    if (const char* v = std::getenv(env)) {
        if (std::strcmp(v, "1") == 0) return true;
        if (std::strcmp(v, "0") == 0) return false;
    }
    if (setting != RealtimeSettings::kUnset) return setting == RealtimeSettings::kOn;
    return machineDefault;
}

}  // namespace

ThreadPolicy ThreadPolicy::resolve(const RealtimeSettings& settings, bool onControlBox) {
    ThreadPolicy p;
    p.realtime = decide(kSchedulingEnv, settings.scheduling, onControlBox);
    p.pinning = decide(kPinningEnv, settings.pinning, onControlBox);
    return p;
}

void ThreadPolicy::apply() const {
    RTT::Activity::allowRealtime(realtime);
    RTT::Activity::allowPinning(pinning);
}

bool selectClock(const std::string& home, const RealtimeSettings& settings) {
    // With a hardware stack the simulation factor is not looked up at all.
    if (v::busdevice::EcMaster::hardwareStackFor(home)) {
        RTT::os::Clock::useReal();
        return false;
    }
    RTT::os::Clock::useSimulated(RTT::os::Clock::factorFromEnvironment(settings.sim_factor));
    return true;
}

}  // namespace rc::control
