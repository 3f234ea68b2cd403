#pragma once
// The robot side's supervision steps of each path-planning cycle, as value
// records the manager keeps under its lock: the PLC link (a lost link
// disables the arm), the safety state (changes into a stopping state are
// reported to the server) and the power state the server polls.
#include <cstdint>
#include <string>

#include "control/channels/srci/api/SrciRecords.h"

namespace srci::robot {

// A boolean condition followed with edge counters: an edge whose direction
// the mode delays must be seen on `threshold` cycles in a row before the
// state follows; the other direction is followed at once.
struct EdgeWatch {
    static constexpr int kDelayRising = 1 << 0;
    static constexpr int kDelayFalling = 1 << 1;

    bool state = false;
    int risingCount = 0;
    int fallingCount = 0;
    int risingThreshold = 1;
    int fallingThreshold = 1;
    int mode = kDelayFalling;

    enum class Edge : std::uint8_t { None, Rising, Falling };
    Edge update(bool condition);
};

// The PLC link: connected while the interface is initialised (RI state
// above 70) and the PROFINET controller holds its connection.
struct LinkWatch {
    static constexpr std::uint8_t kRiInitialisedAbove = 70;
    EdgeWatch edge;
    // True on the cycle the link is lost.
    bool update(std::uint8_t riState, bool profinetConnected);
};

// The workcell's periodic read-back: due on the first cycle with a PLC
// connected after more than kPeriod cycles since the last one. Without a
// PLC the count stops one past the period: a controller that runs for
// months without one would carry it past the largest int (a cycle every
// 6 ms reaches it in about 150 days).
struct ResyncCount {
    static constexpr int kPeriod = 1000;
    int cycles = 0;
    // True on the cycle the read-back is due; the count starts again.
    bool update(bool plcConnected);
};

// The safety state's name for a message; an empty name past the table.
const char* safetyStateName(int state);

struct SafetyWatch {
    static constexpr int kReportAbove = 5;  // Run and below are not reported
    int last = -2;
    // The text to report on a change into a state above 5, else empty.
    std::string update(int safetyState);
};

// The power state the server polls and the bookkeeping behind it.
struct PowerRecord {
    api::PowerState power;  // starts None
    bool enabled = false;   // the robot state is 6 (enabled)
    int motionSeen = 0;     // 0 none, 1 a jog ran, 2 a jog failed
    int holdCount = 0;
    // A power task's Error the server has not read yet: the server polls on
    // its own thread, and an Error followed at once by the arm's state
    // would be lost to it (a refused enable read as the arm gone off).
    bool errorUnread = false;
};

// One cycle's update from the robot state: enabled follows state 6; an
// Error not yet read stays; the state Enabled follows state 6 unless a
// disable is under way; a jog that just ran or failed holds the present
// power state for up to ten cycles; otherwise the state is Disabled unless
// an enable is under way.
void updatePowerState(PowerRecord& record, int robotState);

}  // namespace srci::robot
