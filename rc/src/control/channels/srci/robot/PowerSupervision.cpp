/*
 * Advances small state records by one step per call, so counters and thresholds are measured in
 * calls, not in time. Link loss is an edge detected on a combined condition, safety reports come
 * from comparing with the last state, and the power state is settled by early returns whose order
 * sets their priority: unread error, enabled arm, hold, then off.
 */
#include "control/channels/srci/robot/PowerSupervision.h"
#include "control/base/values/RobotStates.h"

#include <array>

namespace srci::robot {
namespace {

constexpr int kHoldCycles = 9;  // the last cycle that still holds

}  // namespace

EdgeWatch::Edge EdgeWatch::update(bool condition) {
    if (condition == state) {
        risingCount = 0;
        fallingCount = 0;
        return Edge::None;
    }
    const bool rising = condition;
    const bool delayed = (mode & (rising ? kDelayRising : kDelayFalling)) != 0;
    if (delayed) {
        int& count = rising ? risingCount : fallingCount;
        // With a threshold of 3, counts 1 and 2 return None and the third call flips the state;
        // one call in between that agrees with the state starts the count again.
        if (++count < (rising ? risingThreshold : fallingThreshold)) return Edge::None;
    }
    state = condition;
    risingCount = 0;
    fallingCount = 0;
    return rising ? Edge::Rising : Edge::Falling;
}

bool LinkWatch::update(std::uint8_t riState, bool profinetConnected) {
    return edge.update(riState > kRiInitialisedAbove && profinetConnected) == EdgeWatch::Edge::Falling;
}

bool ResyncCount::update(bool plcConnected) {
    if (cycles <= kPeriod) ++cycles;
    if (cycles <= kPeriod || !plcConnected) return false;
    cycles = 0;
    return true;
}

const char* safetyStateName(int state) {
    static constexpr std::array<const char*, 16> kNames{
        "Init", " ",      "Wait",   "Config", "Poweroff", "Run",  "Recovery", "Stop2",
        "Stop1", "Stop0", "Model",  " ",      "Reduce",   "BooT", "Fail",     "Armboot",
    };
    if (state < 0 || state >= static_cast<int>(kNames.size())) return "";
    return kNames[static_cast<std::size_t>(state)];
}

std::string SafetyWatch::update(int safetyState) {
    if (safetyState == last) return std::string();
    // Remembered even when not reported, so that going from 7 to 5 and back to 7 reports 7 a
    // second time.
    last = safetyState;
    if (safetyState <= kReportAbove) return std::string();
    const char* name = safetyStateName(safetyState);
    // A state past the table is named by its number.
    return *name != '\0' ? std::string("Safety state changed: ") + name
                         : "Safety state changed: " + std::to_string(safetyState);
}

void updatePowerState(PowerRecord& r, int robotState) {
    if (r.errorUnread && r.power.state == api::PowerState::Error) {
        r.enabled = robotState == rc::control::robot_state::kEnable;
        return;
    }
    if (robotState == rc::control::robot_state::kEnable) {
        r.enabled = true;
        // The arm's Enabled predates a disable under way: its task's end
        // decides.
        if (r.power.state != api::PowerState::Disabling) r.power.state = api::PowerState::Enabled;
        return;
    }
    // Counts 0 to 9 hold, ten calls in all, and the eleventh falls through. `enabled` is held too,
    // not just the power state.
    if (r.motionSeen != 0 && r.holdCount <= kHoldCycles) {
        ++r.holdCount;
        return;
    }
    r.enabled = false;
    if (r.power.state != api::PowerState::Enabling) r.power.state = api::PowerState::Disabled;
    r.holdCount = 0;
    r.motionSeen = 0;
}

}  // namespace srci::robot
