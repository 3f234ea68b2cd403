/*
 * Checks the small state holders that watch the robot from cycle to cycle: the PLC link, the
 * period of the workcell read-back, safety state changes and the power state. Each one remembers
 * something from the cycle before, so the tests feed it sequences and the order of the steps
 * matters. The power tests call updatePowerState on a PowerRecord and cover the hold that bridges
 * a jog and an Error that waits to be read.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "control/channels/srci/robot/PowerSupervision.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using srci::api::PowerState;
using srci::robot::LinkWatch;
using srci::robot::PowerRecord;
using srci::robot::ResyncCount;
using srci::robot::SafetyWatch;

struct LinkCase {
    const char* name;
    std::vector<std::pair<int, bool>> cycles;  // (RI state, PROFINET connected)
    // One entry per cycle, true only on the cycle where a working link breaks. The link counts as
    // up with the PLC connected and the interface at 71 or 72; 70 and 0 count as down, so {70,
    // true} followed by {0, false} reports nothing.
    std::vector<bool> lost;
};

TEST(PowerSupervisionTest, LinkIsLostOnTheFirstCycleWithoutPlcOrInterface) {
    const LinkCase cases[] = {
        {"never connected", {{0, false}, {71, false}, {0, true}}, {false, false, false}},
        {"connection ends", {{72, true}, {72, true}, {72, false}, {72, false}}, {false, false, true, false}},
        {"interface falls back to 70", {{71, true}, {70, true}}, {false, true}},
        {"interface not initialised", {{70, true}, {0, false}}, {false, false}},
        {"reconnected and lost again", {{72, true}, {0, true}, {72, true}, {72, false}}, {false, true, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new watch for each row, since the result depends on the link state it remembers.
        LinkWatch w;
        std::vector<bool> lost;
        for (const auto& [ri, connected] : c.cycles) lost.push_back(w.update(static_cast<std::uint8_t>(ri), connected));
        EXPECT_EQ(lost, c.lost);
    }
}

// The cycles (counted from 1) on which the read-back is due, over `cycles`
// cycles with the PLC connected from cycle `plcFrom` on.
std::vector<long> resyncsDue(ResyncCount& r, long cycles, long plcFrom) {
    std::vector<long> due;
    // The counter is taken by reference and keeps its value, so the caller can inspect it after
    // the run.
    for (long k = 1; k <= cycles; ++k)
        if (r.update(k >= plcFrom)) due.push_back(k);
    return due;
}

// A read-back on the 1001st cycle with the PLC and every 1001 after it; the
// months without a PLC before it change nothing, however long they last.
TEST(PowerSupervisionTest, TheWorkcellIsReadBackEveryPeriodWithAPlcAfterAnyTimeWithout) {
    // The read-back comes on the cycle after a full period has been counted, hence one more than
    // kPeriod.
    constexpr long kEvery = ResyncCount::kPeriod + 1;
    struct Case {
        const char* name;
        int startCount;  // the count the cycles start from
        long plcFrom;
        std::vector<long> due;
    };
    // Cycles without a PLC count as well: a PLC arriving at cycle 500 still gets the first
    // read-back at kEvery, and one arriving after five periods gets it at once. The last row
    // starts at the largest int, where one more increment would be signed overflow, which is
    // undefined in C++.
    const Case cases[] = {
        {"PLC from the start", 0, 1, {kEvery, 2 * kEvery, 3 * kEvery}},
        {"PLC after five periods without", 0, 5 * kEvery + 7, {5 * kEvery + 7, 6 * kEvery + 7}},
        {"PLC within the first period", 0, 500, {kEvery, 2 * kEvery}},
        {"count at the end of its range", std::numeric_limits<int>::max(), 3, {3, 3 + kEvery, 3 + 2 * kEvery}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResyncCount r;
        r.cycles = c.startCount;
        // Runs exactly up to the last expected cycle, so an additional read-back before it would
        // fail the comparison.
        EXPECT_EQ(resyncsDue(r, c.due.back(), c.plcFrom), c.due);
    }
    // Without a PLC for far longer than a period the count stays bounded.
    ResyncCount r;
    // The PLC would connect one cycle after the run ends, so this run has none at all.
    EXPECT_TRUE(resyncsDue(r, 50 * kEvery, 50 * kEvery + 1).empty());
    EXPECT_LE(r.cycles, ResyncCount::kPeriod + 1);
}

TEST(PowerSupervisionTest, SafetyChangesIntoStoppingStatesAreNamed) {
    // One continuous sequence, not separate cases. The second 8 gives no text because nothing
    // changed; 5 and 4 are changes that stay silent. State 11 is reported with a blank name, and
    // 20, which has no name, by its number.
    const std::vector<std::pair<int, std::string>> steps = {
        {5, ""},  // from the start value -2: a change, but Run is not reported
        {8, "Safety state changed: Stop1"},
        {8, ""},
        {5, ""},
        {6, "Safety state changed: Recovery"},
        {7, "Safety state changed: Stop2"},
        {9, "Safety state changed: Stop0"},
        {12, "Safety state changed: Reduce"},
        {15, "Safety state changed: Armboot"},
        {11, "Safety state changed:  "},
        {4, ""},
        {20, "Safety state changed: 20"},
    };
    SafetyWatch w;
    for (const auto& [state, text] : steps) {
        SCOPED_TRACE(state);
        EXPECT_EQ(w.update(state), text);
        // The last state is stored even when no text is returned; otherwise the next change would
        // be judged against an old state.
        EXPECT_EQ(w.last, state);
    }
}

struct PowerCase {
    const char* name;
    std::uint8_t before;
    // motionSeen is 1 after a jog ran and 2 after one failed; holdCount is the number of cycles
    // already held. Robot state 6 means enabled, 4 and 5 do not.
    int motionSeen, holdCount, robotState;
    std::uint8_t after;
    bool enabled;
    int motionSeenAfter, holdCountAfter;
};

// During the hold a robot that is not enabled still reads as Enabled. From count 9 the update goes
// to 10 and holds; from 10 it gives Disabled and resets both motionSeen and holdCount to 0.
TEST(PowerSupervisionTest, PowerStateFollowsTheRobotStateWithAHoldAfterAJog) {
    const PowerCase cases[] = {
        {"enabled robot", PowerState::None, 0, 0, 6, PowerState::Enabled, true, 0, 0},
        {"enabled robot keeps the hold", PowerState::Disabled, 1, 4, 6, PowerState::Enabled, true, 1, 4},
        {"not enabled", PowerState::Enabled, 0, 0, 5, PowerState::Disabled, false, 0, 0},
        {"enabling stays", PowerState::Enabling, 0, 0, 4, PowerState::Enabling, false, 0, 0},
        {"disabling stays while the arm is still enabled", PowerState::Disabling, 0, 0, 6, PowerState::Disabling,
         true, 0, 0},
        {"disabling ends with the arm off", PowerState::Disabling, 0, 0, 4, PowerState::Disabled, false, 0, 0},
        {"error becomes disabled", PowerState::Error, 0, 0, 4, PowerState::Disabled, false, 0, 0},
        {"jog ran: held", PowerState::Enabled, 1, 0, 5, PowerState::Enabled, true, 1, 1},
        {"jog failed: last held cycle", PowerState::Enabled, 2, 9, 5, PowerState::Enabled, true, 2, 10},
        {"hold over", PowerState::Enabled, 2, 10, 5, PowerState::Disabled, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PowerRecord r;
        r.power.state = c.before;
        // Starts true, so the rows that expect false prove that the update clears it.
        r.enabled = true;
        r.motionSeen = c.motionSeen;
        r.holdCount = c.holdCount;
        srci::robot::updatePowerState(r, c.robotState);
        EXPECT_EQ(r.power.state, c.after);
        EXPECT_EQ(r.enabled, c.enabled);
        EXPECT_EQ(r.motionSeen, c.motionSeenAfter);
        EXPECT_EQ(r.holdCount, c.holdCountAfter);
    }
}

// A power task's Error stays until the server has read it, on an arm off
// or enabled alike; once read, the robot state decides again.
TEST(PowerSupervisionTest, AnUnreadErrorStaysUntilItIsRead) {
    for (const int robotState : {4, 5, 6}) {
        SCOPED_TRACE(robotState);
        PowerRecord r;
        r.power.state = PowerState::Error;
        r.errorUnread = true;
        // Twenty updates, twice the length of the jog hold, show that the Error does not run out
        // by itself.
        for (int cycle = 0; cycle < 20; ++cycle) srci::robot::updatePowerState(r, robotState);
        EXPECT_EQ(r.power.state, PowerState::Error);
        // The enabled flag keeps following the robot state while the power state is pinned to
        // Error.
        EXPECT_EQ(r.enabled, robotState == 6);
        r.errorUnread = false;
        // A single update after the flag is cleared is enough to leave the Error.
        srci::robot::updatePowerState(r, robotState);
        EXPECT_EQ(r.power.state, robotState == 6 ? PowerState::Enabled : PowerState::Disabled);
    }
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
