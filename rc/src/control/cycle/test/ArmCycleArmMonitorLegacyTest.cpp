// The legacy board's software safety function: only Stop0, every check runs
// and the last hit's word (0x5KKMM) stays; the plane margin that moves with
// recovery; the at-home rule; the stop inputs; no allocation in a tick.
#include <gtest/gtest.h>

#include <functional>

#include "AllocCounter.h"
#include "ArmMonitorFixture.h"
#include "mbl/Constants.h"

namespace rc::control::cycletest {
namespace {

// legacyWord(7, 0x04) is 0x50704. The mask has to stay below 0x100, or it would carry into the
// kind.
constexpr unsigned int legacyWord(unsigned int kind, unsigned int mask) { return 0x50000u + kind * 0x100u + mask; }

// Gives the checks round numbers to trip on: with the flange unrotated, a tool's height is the
// flange's z plus its own offset, and only two horizontal planes are active.
class ArmMonitorLegacyTest : public ArmMonitorTest {
protected:
    void SetUp() override {
        ArmMonitorTest::SetUp();
        model.safetyParams = legacy;
        Legacy::SafetyConfigParam& c = legacyConfig();
        // Tool 1 sits on the flange, tool 2 lies 0.1 above it and tool 3 0.1 below. Tool 2
        // therefore reaches a ceiling first, and a flange at z = 0.4 puts it exactly on plane 1.
        c.tcp_xyz[0] = {0.0, 0.0, 0.0};
        c.tcp_xyz[1] = {0.0, 0.0, 0.1};
        c.tcp_xyz[2] = {0.0, 0.0, -0.1};
        // Ceilings at z = 0.5 (plane 1) and z = 0.55 (plane 3), the base's
        // side permitted; the others disabled (k = 0).
        c.plane_param[0] = {0, 0, 1, -0.5, 1};
        // Plane 3 lies 0.05 above plane 1, so a point between them violates one plane and a point
        // above both violates two.
        c.plane_param[2] = {0, 0, 1, -0.55, 1};
        fresh();
    }
};

// Each case changes a resting state and names the expected result and word. The mask bit is the
// joint for kinds 1 and 2, the tool for 4, 5 and 8, and the plane for 7; kind 6 carries none.
TEST_F(ArmMonitorLegacyTest, EveryCheckRunsAndTheLastHitStays) {
    struct Case {
        const char* name;
        std::function<void(RobotState&, MonitorBoard&)> arrange;
        int expect;
        unsigned int word;
    } const cases[] = {
        {"at rest", [](RobotState&, MonitorBoard&) {}, 0, 0},
        {"joint 2 within its tolerance", [](RobotState& s, MonitorBoard&) { s.jointPosition[1] = 2.24; }, 0, 0},
        {"joint 2 beyond it", [](RobotState& s, MonitorBoard&) { s.jointPosition[1] = 2.26; }, 9,
         legacyWord(1, 0x02)},
        {"joint 5 below its lower limit", [](RobotState& s, MonitorBoard&) { s.jointPosition[4] = -2.26; }, 9,
         legacyWord(1, 0x10)},
        // The speed limit is widened by the position tolerance (0.25), not by
        // the speed tolerance (0.125).
        {"joint 1 speed above limit + speed tolerance", [](RobotState& s, MonitorBoard&) { s.jointVelocity[0] = 1.2; },
         0, 0},
        {"joint 1 speed above limit + position tolerance",
         [](RobotState& s, MonitorBoard&) { s.jointVelocity[0] = -1.26; }, 9, legacyWord(2, 0x01)},
        {"joint 1 speed, then joint 2 position",
         [](RobotState& s, MonitorBoard&) {
             // Shows that the checks go joint by joint: joint 2's position word replaces joint 1's
             // speed word. With all positions checked before all speeds, the speed word would
             // stay. The value 1.26 is just over the limit 1.0 plus 0.25.
             s.jointVelocity[0] = 1.26;
             s.jointPosition[1] = 2.26;
         },
         9, legacyWord(1, 0x02)},
        {"tool 2 within the 5 mm allowance", [](RobotState& s, MonitorBoard&) { s.flangePose[2] = 0.4; }, 0, 0},
        {"tool 2 past the allowance", [](RobotState& s, MonitorBoard&) { s.flangePose[2] = 0.45; }, 9,
         legacyWord(5, 0x02)},
        {"recovering: tool 2 must be 5 mm inside",
         [](RobotState& s, MonitorBoard& b) {
             // The same height passes in the run state above. Tool 2 is at 0.4 + 0.1 = 0.5, on the
             // plane: inside an allowance of 5 mm beyond it, but not 5 mm short of it.
             s.flangePose[2] = 0.4;
             b.state = kBoardRecovery;
         },
         9, legacyWord(5, 0x02)},
        {"tool speed: the last tool", [](RobotState& s, MonitorBoard&) { s.flangeVelocity[0] = 1.13; }, 9,
         legacyWord(4, 0x04)},
        {"tool speed under limit + tolerance", [](RobotState& s, MonitorBoard&) { s.flangeVelocity[0] = 1.12; }, 0,
         0},
        {"manual tool speed",
         [](RobotState& s, MonitorBoard& b) {
             // Far below the automatic limit, so only the manual check can answer. The flange does
             // not turn, so all three tools move at 0.32 and the last one's bit, 0x04, stays.
             s.flangeVelocity[1] = 0.32;
             b.mode = 0;
         },
         9, legacyWord(8, 0x04)},
        {"manual tool speed, hand guiding",
         [](RobotState& s, MonitorBoard& b) {
             // The same speed and mode as the case before; hand guiding alone lifts the manual
             // tool limit.
             s.flangeVelocity[1] = 0.32;
             b.mode = 0;
             GlobalValue::s_data_robot.handGuiding = true;
         },
         0, 0},
        {"elbow past plane 1 only", [](RobotState& s, MonitorBoard&) { s.elbowPose[2] = 0.53; }, 9,
         legacyWord(7, 0x01)},
        {"elbow past planes 1 and 3: plane 3", [](RobotState& s, MonitorBoard&) { s.elbowPose[2] = 0.6; }, 9,
         legacyWord(7, 0x04)},
        {"elbow speed", [](RobotState& s, MonitorBoard&) { s.elbowVelocity[0] = 0.93; }, 9, legacyWord(6, 0)},
        {"elbow manual speed",
         [](RobotState& s, MonitorBoard& b) {
             s.elbowVelocity[0] = 0.32;
             b.mode = 0;
         },
         9, legacyWord(6, 0)},
        {"joint, tool plane and elbow speed: the elbow's",
         [](RobotState& s, MonitorBoard&) {
             // Three kinds hit in one tick: joint 1 at 2.3, tool 2 at 0.55 past plane 1, and the
             // elbow's speed. The elbow's speed is judged after the other two, so its word is the
             // one left.
             s.jointPosition[0] = 2.3;
             s.flangePose[2] = 0.45;
             s.elbowVelocity[2] = 1.0;
         },
         9, legacyWord(6, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state = RobotState{};
        // Puts the elbow 1.5 below plane 1, so only the cases that raise it can give a kind 7
        // word.
        state.elbowPose = {0.0, 0.0, -1.0, 0, 0, 0};
        monitorBoard.state = kBoardRun;
        monitorBoard.mode = 1;
        // This global outlives the case that sets it and would otherwise carry over into the next
        // ones.
        GlobalValue::s_data_robot.handGuiding = false;
        c.arrange(state, monitorBoard);
        fresh();
        Answer a;
        // A value the monitor would not give, so the 0 expected below proves that the call wrote
        // the mask.
        a.violation = 77;
        a.result = probe->armMonitor(a.id, a.violation, a.axes, a.home, a.stop1, a.stop2);
        EXPECT_EQ(a.result, c.expect);
        EXPECT_EQ(a.id, c.word);
        EXPECT_EQ(a.violation, 0) << "this generation leaves the mask 0";
    }
}

// Brackets the rule from both sides: 2.9 degrees is home and 3.1 is not, and robot states 5 and 6
// qualify where 4 does not.
TEST_F(ArmMonitorLegacyTest, AtHomeNearTheInitialPointAtRest) {
    using v::mbl::deg2rad;
    struct Case {
        const char* name;
        double offset, speed;
        int robot;
        bool home;
    } const cases[] = {
        {"on the point, enabled", 0.0, 0.0, 6, true},
        {"2.9 degrees off, disabled", 2.9 * deg2rad, 0.0, 5, true},
        {"3.1 degrees off", 3.1 * deg2rad, 0.0, 6, false},
        {"moving at 1.1 degrees per second", 0.0, 1.1 * deg2rad, 6, false},
        {"robot powered off", 0.0, 0.0, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        probe->homePoint = {0.1, -0.2, 0.3, 0.0, 0.5, -0.5};
        probe->homePointValid = true;
        GlobalValue::s_state_robot = c.robot;
        // Rewrites all six joints in each case; without it the offsets added below would pile up
        // from case to case.
        for (std::size_t j = 0; j < 6; ++j) state.jointPosition[j] = probe->homePoint[j];
        // Only joint 5 is moved off and only joint 3 given speed, so one joint out of tolerance is
        // enough to deny home.
        state.jointPosition[4] += c.offset;
        state.jointVelocity[2] = c.speed;
        EXPECT_EQ(call(Member::kLegacy).home, c.home);
    }
    // The last case leaves 4 in this global, which outlives the test.
    GlobalValue::s_state_robot = 6;
}

// A stop input raises its request flag but is no violation: the configured stop gives stop2, the
// external emergency stop gives stop1, and both word and result stay 0.
TEST_F(ArmMonitorLegacyTest, StopInputsRaiseRequestsWithoutAWord) {
    GlobalValue::s_use_hardware = true;
    monitorBoard.configStop = true;
    Answer a = call(Member::kLegacy);
    EXPECT_TRUE(a.stop2);
    EXPECT_FALSE(a.stop1);
    EXPECT_EQ(a.id, 0u);
    monitorBoard.externalEStop = true;
    a = call(Member::kLegacy);
    EXPECT_TRUE(a.stop1);
    EXPECT_EQ(a.result, 0);
    // Without hardware the caller's flags stay.
    GlobalValue::s_use_hardware = false;
    // Calls the monitor directly, so that the flag set here is what it receives.
    a = Answer{};
    a.stop2 = true;
    a.result = probe->armMonitor(a.id, a.violation, a.axes, a.home, a.stop1, a.stop2);
    EXPECT_TRUE(a.stop2);
    // Bus not initialised: the flags are cleared.
    GlobalValue::s_init_bus = 0;
    // Hardware is still off and stop2 still true from the call before, so the clearing shows that
    // the bus condition outranks the rule that keeps the caller's flags.
    a.result = probe->armMonitor(a.id, a.violation, a.axes, a.home, a.stop1, a.stop2);
    EXPECT_FALSE(a.stop2);
    EXPECT_EQ(a.result, 0);
}

// Starts from a tick that already violates, so the path that builds a word is covered too. That
// first call lies outside the counted scope.
TEST_F(ArmMonitorLegacyTest, TicksAllocateNothing) {
    monitorBoard.mode = 0;
    state.flangePose = {0.3, 0.0, 0.45, 0, 0, 0};
    state.elbowVelocity = {1.0, 0, 0, 0, 0, 0};
    ASSERT_EQ(call(Member::kLegacy).result, 9);
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 50; ++i) {
        // Tool 2 climbs from 0.5 to 0.598, from on plane 1 to beyond plane 3, while the elbow's
        // speed stays over its limit. The answers are not checked inside the loop, since gtest
        // assertions may allocate themselves.
        state.flangePose[2] = 0.4 + 0.002 * i;
        call(Member::kLegacy);
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace rc::control::cycletest
