// The five-in-one board's software safety functions: every speed check
// (flange, tool, elbow, joint) with its soft limit, its hard band and its
// window; joint positions; safety zones and orientation zones; the Run
// limits held after leaving Run; manual mode and hand guiding; stop inputs;
// the safety home; the recovery variant; and that a tick never allocates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "AllocCounter.h"
#include "ArmMonitorFixture.h"
#include "busdevice/control/safety/SafetyControl5in1.h"

namespace rc::control::cycletest {
namespace {

// One step of a script: a value held for `ticks` ticks, each answering
// `expect` (0 nothing, 6 reduce, 7 protective stop, 9 Stop0, 10 recovering).
struct Step {
    double value;
    int ticks;
    int expect;
};

using ArmMonitor5in1Test = ArmMonitorTest;

// Runs a script against one quantity; soft and hard answers must carry the
// check's words.
void runScript(ArmMonitorTest& t, const std::function<void(double)>& set, const std::vector<Step>& script,
               unsigned int softWord, unsigned int hardWord, const std::function<Answer()>& call) {
    int tick = 0;
    for (const Step& s : script) {
        set(s.value);
        for (int i = 0; i < s.ticks; ++i) {
            ++tick;
            SCOPED_TRACE("tick " + std::to_string(tick) + " value " + std::to_string(s.value));
            const Answer a = call();
            ASSERT_EQ(a.result, s.expect);
            if (s.expect == 7) {
                EXPECT_EQ(a.id, softWord);
                EXPECT_EQ(a.violation, softWord & 0xFFFFu);
            }
            if (s.expect == 9) {
                EXPECT_EQ(a.id, hardWord);
                EXPECT_EQ(a.violation, hardWord & 0xFFFFu);
            }
        }
    }
    (void)t;
}

TEST_F(ArmMonitor5in1Test, DrivesAreEnabledAndNothingIsReportedAtRest) {
    const Answer a = call();
    EXPECT_EQ(a.result, 0);
    for (auto s : a.axes) EXPECT_EQ(s, v::busdevice::NCAxis::Enabled);
    EXPECT_FALSE(a.stop1);
    EXPECT_FALSE(a.stop2);
}

// Each speed check against its own limit L, tolerance T and window W:
// reaching L is allowed, the first tick above L is a protective stop once,
// a sample above L + 2T is Stop0 at once, and staying above L + T for longer
// than W is Stop0 on the first tick past the window.
TEST_F(ArmMonitor5in1Test, SpeedChecksTripAtTheirLimitsWithToleranceAndWindow) {
    struct Check {
        const char* name;
        std::function<void(RobotState&, double)> set;
        double L, T;
        int windowTicks;  // first tick with n * 4 ms > W
        unsigned int soft, hard;
    };
    const Check checks[] = {
        {"flange", [](RobotState& s, double v) { s.flangeVelocity = {0.0, v, 0.0, 0, 0, 0}; }, 1.0, 0.125,
         26, boardWord(kCartesian, kKindProtective, kFlangeBit, 4), boardWord(kCartesian, kKindStop0, kFlangeBit, 4)},
        {"elbow", [](RobotState& s, double v) { s.elbowVelocity = {0.0, 0.0, -v, 0, 0, 0}; }, 0.8, 0.125,
         51, boardWord(kCartesian, kKindProtective, kElbowBit, 8), boardWord(kCartesian, kKindStop0, kElbowBit, 8)},
        {"joint 3 (automatic)", [](RobotState& s, double v) { s.jointVelocity[2] = -v; }, 1.5, 0.25, 3,
         boardWord(kJointLimits, kKindProtective, jointBit(3), 2), boardWord(kJointLimits, kKindStop0, jointBit(3), 2)},
    };
    for (const Check& c : checks) {
        const double L = c.L, T = c.T;
        const int n = c.windowTicks;
        struct Script {
            const char* name;
            std::vector<Step> steps;
        } const scripts[] = {
            {"just below", {{L - 0.001, 3, 0}}},
            {"at the limit", {{L, 3, 0}}},
            {"just above: once", {{L + 0.001, 1, 7}, {L + 0.001, 3, 0}}},
            {"released below the limit, then again", {{L + 0.001, 1, 7}, {L - 0.001, 1, 0}, {L + 0.001, 1, 7}}},
            {"at twice the tolerance", {{L + 2 * T, 1, 7}}},
            {"beyond twice the tolerance", {{L + 2 * T + 0.001, 1, 9}}},
            {"above the tolerance for the window", {{L + 1.5 * T, 1, 7}, {L + 1.5 * T, n - 2, 0}, {L + 1.5 * T, 1, 9}}},
            {"window restarts below the tolerance",
             {{L + 1.5 * T, 1, 7}, {L + 1.5 * T, n - 2, 0}, {L + 0.5 * T, 1, 0}, {L + 1.5 * T, n - 1, 0},
              {L + 1.5 * T, 1, 9}}},
        };
        for (const Script& s : scripts) {
            SCOPED_TRACE(std::string(c.name) + ": " + s.name);
            state = RobotState{};
            state.elbowPose = {0.0, 0.0, -1.0, 0, 0, 0};
            model.jointSpeedLimit[2] = 1.5;
            model.jointSpeedTolerance[2] = 0.25;
            fresh();
            runScript(*this, [&](double v) { c.set(state, v); }, s.steps, c.soft, c.hard, [&] { return call(); });
        }
    }
}

TEST_F(ArmMonitor5in1Test, ToolSpeedUsesTheToolPointAndNamesTheTool) {
    // Tool 2, 0.5 m along the flange's z axis; the flange turns about its
    // z axis at 3 rad/s, so the tool point only turns on its axis: no speed.
    // Turning about x instead moves it at 0.5 m * 3 rad/s = 1.5 m/s.
    alwaysRow().tcp[1] = true;
    fiveInOneConfig().tcp_offset[1].xyz = {0.0, 0.0, 0.5};
    state.flangePose = {0.3, 0.0, 0.4, 0, 0, 0};
    struct Case {
        const char* name;
        std::array<double, 6> velocity;
        int expect;
    } const cases[] = {
        {"turning about the tool axis", {0, 0, 0, 0, 0, 3.0}, 0},
        {"turning about x: 1.5 m/s", {0, 0, 0, 3.0, 0, 0}, 9},
        {"moving along x at 1.1 m/s", {1.1, 0, 0, 0, 0, 0}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        for (std::size_t i = 0; i < 6; ++i) state.flangeVelocity[i] = c.velocity[i];
        const Answer a = call();
        EXPECT_EQ(a.result, c.expect);
        if (c.expect == 7) {
            EXPECT_EQ(a.id, boardWord(kCartesian, kKindProtective, toolBit(2), 4));
        }
        if (c.expect == 9) {
            EXPECT_EQ(a.id, boardWord(kCartesian, kKindStop0, toolBit(2), 4));
        }
    }
}

// The joint's mode at the moment of the hit picks the violation bit.
TEST_F(ArmMonitor5in1Test, JointSpeedViolationBitFollowsTheMode) {
    struct Case {
        const char* name;
        int board, mode;
        unsigned int bit;
    } const cases[] = {
        {"reduced mode", kBoardReduce, 1, 4},
        {"automatic", kBoardRun, 1, 2},
        {"manual", kBoardRun, 0, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        monitorBoard.state = c.board;
        monitorBoard.mode = c.mode;
        fresh();
        state.jointVelocity[5] = 1.0 + 2 * 0.125 + 0.01;
        const Answer a = call();
        EXPECT_EQ(a.result, 9);
        EXPECT_EQ(a.id, boardWord(kJointLimits, kKindStop0, jointBit(6), c.bit));
        EXPECT_EQ(a.violation, c.bit);
    }
}

// Limits 2 and -2 with a position tolerance of 0.25: the band starts 0.25
// inside the limit (protective stop) and ends 0.25 beyond it (Stop0).
TEST_F(ArmMonitor5in1Test, JointPositionBandsAroundEachLimit) {
    const unsigned int soft = boardWord(kJointLimits, kKindProtective, jointBit(4), 1);
    const unsigned int hard = boardWord(kJointLimits, kKindStop0, jointBit(4), 1);
    struct Script {
        const char* name;
        std::vector<Step> steps;
    } const scripts[] = {
        {"exactly at upper - tolerance", {{1.75, 3, 0}}},
        {"just above it: once", {{1.7501, 1, 7}, {1.9, 3, 0}}},
        {"at the limit plus tolerance: still a protective stop", {{2.25, 1, 7}}},
        {"beyond the limit plus tolerance", {{2.2501, 1, 9}}},
        {"re-armed once back inside", {{1.76, 1, 7}, {1.74, 1, 0}, {1.76, 1, 7}}},
        {"exactly at lower + tolerance", {{-1.75, 2, 0}}},
        {"lower band", {{-1.7501, 1, 7}, {-2.2, 1, 0}, {-2.2501, 1, 9}}},
    };
    for (const Script& s : scripts) {
        SCOPED_TRACE(s.name);
        state.jointPosition = {};
        fresh();
        runScript(*this, [&](double q) { state.jointPosition[3] = q; }, s.steps, soft, hard, [&] { return call(); });
    }
}

// A ceiling at z = 0.5 (the base's side permitted) with a tolerance of
// 0.05: the flange's 0.05 m sphere reaching above the plane is a protective
// stop, reaching above 0.55 is Stop0. A reduce zone asks for reduced mode
// while the sphere is on its permitted side.
TEST_F(ArmMonitor5in1Test, SafetyZoneAroundTheFlange) {
    FiveInOne::SafetyZone& zone = fiveInOneConfig().safety_zone[2];
    zone.type = 0;
    zone.param = {0, 0, 1, -0.5, 1, 0, 0, 0, 0};
    zone.tolerance = 0.05;
    zone.action = 0;
    alwaysRow().safety_zone[2] = true;
    const unsigned int soft = boardWord(kCartesian, kKindProtective, kFlangeBit, 1);
    const unsigned int hard = boardWord(kCartesian, kKindStop0, kFlangeBit, 1);
    struct Script {
        const char* name;
        std::vector<Step> steps;
    } const scripts[] = {
        {"sphere below the plane", {{0.449, 2, 0}}},
        {"sphere crossing the plane: once", {{0.451, 1, 7}, {0.49, 2, 0}}},
        {"sphere beyond the tolerance", {{0.501, 1, 9}}},
        {"re-armed once clear", {{0.46, 1, 7}, {0.44, 1, 0}, {0.46, 1, 7}}},
    };
    for (const Script& s : scripts) {
        SCOPED_TRACE(s.name);
        fresh();
        runScript(
            *this, [&](double z) { state.flangePose = {0.3, 0.1, z, 0, 0, 0}; }, s.steps, soft, hard,
            [&] { return call(); });
    }

    SCOPED_TRACE("reduce zone");
    zone.action = 1;
    fresh();
    state.flangePose = {0.3, 0.1, 0.2, 0, 0, 0};
    EXPECT_EQ(call().result, 6);
    state.flangePose = {0.3, 0.1, 0.7, 0, 0, 0};
    EXPECT_EQ(call().result, 0);
}

// A keep-out box x 1..2, y -0.5..0.5, z -0.5..0.5 (active option 1) and
// tool 1's sphere of radius 0.05 at the tool point: touching the box is a
// protective stop, entering it by more than the tolerance is Stop0.
TEST_F(ArmMonitor5in1Test, KeepOutBoxAroundAToolSphere) {
    FiveInOne::SafetyZone& zone = fiveInOneConfig().safety_zone[0];
    zone.type = 1;
    zone.param = {1.0, -0.5, -0.5, 0, 0, 0, 1.0, 1.0, 1.0};
    zone.tolerance = 0.05;
    zone.action = 0;
    zone.active_option = 1;
    alwaysRow().safety_zone[0] = true;
    alwaysRow().tcp[0] = true;
    FiveInOne::SafetyTcpOffset& tcp = fiveInOneConfig().tcp_offset[0];
    tcp.xyz = {0.0, 0.0, 0.1};
    tcp.sphere[0].active = true;
    tcp.sphere[0].radius = 0.05;
    tcp.sphere[0].bias = {0.0, 0.0, 0.0};
    const unsigned int soft = boardWord(kCartesian, kKindProtective, toolBit(1), 1);
    const unsigned int hard = boardWord(kCartesian, kKindStop0, toolBit(1), 1);
    // The tool point is 0.1 above the flange; x is the sphere centre's.
    struct Script {
        const char* name;
        std::vector<Step> steps;
    } const scripts[] = {
        {"clear of the box", {{0.94, 2, 0}}},
        {"touching the box: once", {{0.96, 1, 7}, {0.98, 2, 0}}},
        {"inside by more than the tolerance", {{1.01, 1, 9}}},
    };
    for (const Script& s : scripts) {
        SCOPED_TRACE(s.name);
        fresh();
        runScript(
            *this, [&](double x) { state.flangePose = {x, 0.0, -0.1, 0, 0, 0}; }, s.steps, soft, hard,
            [&] { return call(); });
    }
}

// Both tools in the same stop zone's band on one tick: the word names the
// last one tested.
TEST_F(ArmMonitor5in1Test, TwoToolsInOneZoneReportTheLast) {
    FiveInOne::SafetyZone& zone = fiveInOneConfig().safety_zone[1];
    zone.type = 0;
    zone.param = {0, 0, 1, -0.5, 1, 0, 0, 0, 0};
    zone.tolerance = 0.05;
    alwaysRow().safety_zone[1] = true;
    for (std::size_t t : {0u, 2u}) {
        alwaysRow().tcp[t] = true;
        fiveInOneConfig().tcp_offset[t].sphere[1] = {true, 0.05, {0.0, 0.0, 0.0}};
    }
    state.flangePose = {0.3, 0.0, 0.47, 0, 0, 0};
    const Answer a = call();
    EXPECT_EQ(a.result, 7);
    EXPECT_EQ(a.id, boardWord(kCartesian, kKindProtective, toolBit(3), 1));
}

// The elbow's sphere takes the zone's elbow radius, and only zones that
// enable the elbow watch it.
TEST_F(ArmMonitor5in1Test, ElbowZoneNeedsTheElbowEnabled) {
    FiveInOne::SafetyZone& zone = fiveInOneConfig().safety_zone[4];
    zone.type = 0;
    zone.param = {0, 0, 1, -0.5, 1, 0, 0, 0, 0};
    zone.tolerance = 0.05;
    zone.elbow_radius = 0.1;
    alwaysRow().safety_zone[4] = true;
    state.elbowPose = {0.2, 0.0, 0.42, 0, 0, 0};  // sphere top at 0.52
    struct Case {
        const char* name;
        bool enable;
        int expect;
    } const cases[] = {{"elbow not enabled", false, 0}, {"elbow enabled", true, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zone.elbow_enable = c.enable;
        fresh();
        const Answer a = call();
        EXPECT_EQ(a.result, c.expect);
        if (c.expect == 7) {
            EXPECT_EQ(a.id, boardWord(kCartesian, kKindProtective, kElbowBit, 2));
        }
    }
}

// The flange tilted about x by a: its z axis is a away from the zone's
// direction (0, 0, 1). Range 0.5, tolerance 0.125.
TEST_F(ArmMonitor5in1Test, OrientationZoneOfTheFlange) {
    FiveInOne::SafetyOrientationZone& zone = fiveInOneConfig().safety_orientation_zone[1];
    zone.ijk = {0.0, 0.0, 1.0};
    zone.range = 0.5;
    zone.tolerance = 0.125;
    alwaysRow().safety_orientation_zone[1] = true;
    const unsigned int soft = boardWord(kCartesian, kKindProtective, kFlangeBit, 256);
    const unsigned int hard = boardWord(kCartesian, kKindStop0, kFlangeBit, 256);
    struct Script {
        const char* name;
        std::vector<Step> steps;
    } const scripts[] = {
        {"inside the range", {{0.49, 2, 0}}},
        {"past the range: once", {{0.51, 1, 7}, {0.6, 2, 0}}},
        {"past range and tolerance", {{0.63, 1, 9}}},
        {"the other way", {{-0.51, 1, 7}}},
    };
    for (const Script& s : scripts) {
        SCOPED_TRACE(s.name);
        zone.action = 0;
        fresh();
        runScript(
            *this, [&](double a) { state.flangePose = {0.3, 0.0, 0.4, a, 0, 0}; }, s.steps, soft, hard,
            [&] { return call(); });
    }
    SCOPED_TRACE("reduce zone: within range plus tolerance");
    zone.action = 1;
    fresh();
    state.flangePose = {0.3, 0.0, 0.4, 0.6, 0, 0};
    EXPECT_EQ(call().result, 6);
    state.flangePose = {0.3, 0.0, 0.4, 0.7, 0, 0};
    EXPECT_EQ(call().result, 0);

    // A zone without a reference direction has no angle to watch: it never
    // stops the arm nor keeps it in recovery.
    zone.ijk = {0.0, 0.0, 0.0};
    zone.action = 0;
    fresh();
    EXPECT_EQ(call(Member::kRecovery).result, 0);
    EXPECT_EQ(call().result, 0);
}

// Run's limits stay in force for 250 ticks after the state leaves Run; from
// Wait the present limits apply on the same tick.
TEST_F(ArmMonitor5in1Test, RunLimitsHeldAfterLeavingRun) {
    state.flangeVelocity = {0.0, 0.7, 0.0, 0, 0, 0};
    EXPECT_EQ(call().result, 0);  // Run, limit 1.0
    model.tcpSpeedLimit = 0.5;    // the reduced limit the board monitor writes
    monitorBoard.state = kBoardReduce;
    for (int tick = 1; tick <= 250; ++tick) ASSERT_EQ(call().result, 0) << "tick " << tick;
    const Answer a = call();
    EXPECT_EQ(a.result, 7);
    EXPECT_EQ(a.id, boardWord(kCartesian, kKindProtective, kFlangeBit, 4));

    fresh();
    model.tcpSpeedLimit = 1.0;
    monitorBoard.state = kBoardRun;
    EXPECT_EQ(call().result, 0);
    model.tcpSpeedLimit = 0.5;
    monitorBoard.state = 2;  // Wait
    EXPECT_EQ(call().result, 7);
}

// Manual limits: the elbow's manual check runs in manual mode, the
// flange's never; a tool's does; hand guiding suspends both.
TEST_F(ArmMonitor5in1Test, ManualSpeedChecks) {
    struct Case {
        const char* name;
        int mode;
        bool handGuiding;
        bool tool;
        double flange, elbow;
        int expect;
        unsigned int word;
    } const cases[] = {
        {"automatic: elbow under its limit", 1, false, false, 0.0, 0.5, 0, 0},
        {"manual: elbow over the manual band", 0, false, false, 0.0, 0.5, 9,
         boardWord(kCartesian, kKindStop0, kElbowBit, 32)},
        {"manual: elbow just over the manual limit", 0, false, false, 0.0, 0.26, 7,
         boardWord(kCartesian, kKindProtective, kElbowBit, 32)},
        {"manual, hand guiding: no manual check", 0, true, false, 0.5, 0.5, 0, 0},
        {"manual: the flange has no manual check", 0, false, false, 0.5, 0.0, 0, 0},
        {"manual: a tool has", 0, false, true, 0.5, 0.0, 9, boardWord(kCartesian, kKindStop0, toolBit(1), 16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        monitorBoard.mode = c.mode;
        GlobalValue::s_data_robot.handGuiding = c.handGuiding;
        alwaysRow().tcp[0] = c.tool;
        fresh();
        state.flangeVelocity = {c.flange, 0.0, 0.0, 0, 0, 0};
        state.elbowVelocity = {0.0, c.elbow, 0.0, 0, 0, 0};
        const Answer a = call();
        EXPECT_EQ(a.result, c.expect);
        if (c.expect != 0) {
            EXPECT_EQ(a.id, c.word);
        }
    }
}

TEST_F(ArmMonitor5in1Test, ManualLimitsApplyOneSecondAfterAutomaticMode) {
    state.elbowVelocity = {0.0, 0.5, 0.0, 0, 0, 0};
    EXPECT_EQ(call().result, 0);  // automatic
    monitorBoard.mode = 0;
    for (int tick = 1; tick < 250; ++tick) ASSERT_EQ(call().result, 0) << "tick " << tick;
    EXPECT_EQ(call().result, 9);  // the 250th manual tick
    monitorBoard.mode = 1;
    EXPECT_EQ(call().result, 0);  // stop at once
}

// Feature rows 1 to 3 follow a configuration input, row 5 automatic mode.
TEST_F(ArmMonitor5in1Test, FeatureRowsFollowInputsAndMode) {
    FiveInOne::SafetyConfigParam& c = fiveInOneConfig();
    c.safety_zone[5].type = 0;
    c.safety_zone[5].param = {0, 0, 1, -0.5, 1, 0, 0, 0, 0};
    c.safety_zone[5].tolerance = 0.05;
    c.safety_feature_config1_enable_input = 0;
    c.safety_feature_config2_enable_input = 1;
    c.safety_feature_config3_enable_input = 255;
    struct Case {
        const char* name;
        std::size_t row;
        bool in0, in1;
        int mode;
        int expect;
    } const cases[] = {
        {"row 1, input 0 set", 0, true, false, 1, 9},   {"row 1, input 0 clear", 0, false, true, 1, 0},
        {"row 2, input 1 set", 1, false, true, 1, 9},   {"row 3 selects nothing", 2, true, true, 1, 0},
        {"row 5 in automatic mode", 4, false, false, 1, 9}, {"row 5 in manual mode", 4, false, false, 0, 0},
    };
    state.flangePose = {0.3, 0.0, 0.7, 0, 0, 0};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        for (auto& row : c.safety_feature_config) row.safety_zone[5] = false;
        c.safety_feature_config[k.row].safety_zone[5] = true;
        monitorBoard.input0 = k.in0;
        monitorBoard.input1 = k.in1;
        monitorBoard.mode = k.mode;
        fresh();
        EXPECT_EQ(call().result, k.expect);
    }
}

TEST_F(ArmMonitor5in1Test, StopInputsSetRequestsAndWords) {
    GlobalValue::s_use_hardware = true;
    struct Case {
        const char* name;
        bool reserved, config, autoMode, system, external;
        bool stop1, stop2;
        unsigned int word;
    } const cases[] = {
        {"reserved protective stop", true, true, true, false, false, false, true,
         boardWord(kStopInputs, kKindInput, 0x40, 4)},
        {"configurable protective stop", false, true, true, false, false, false, true,
         boardWord(kStopInputs, kKindInput, 0x10, 2)},
        {"automatic-mode protective stop", false, false, true, false, false, false, true,
         boardWord(kStopInputs, kKindInput, 0x10, 1)},
        {"system emergency stop", false, false, false, true, true, true, false,
         boardWord(kStopInputs, kKindStop1, 0x02, 2)},
        {"external emergency stop", false, false, false, false, true, true, false,
         boardWord(kStopInputs, kKindStop1, 0x01, 4)},
        {"emergency over protective", false, true, false, false, true, true, true,
         boardWord(kStopInputs, kKindStop1, 0x01, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        monitorBoard.reservedStop = c.reserved;
        monitorBoard.configStop = c.config;
        monitorBoard.autoStop = c.autoMode;
        monitorBoard.systemEStop = c.system;
        monitorBoard.externalEStop = c.external;
        fresh();
        const Answer a = call();
        EXPECT_EQ(a.result, 0);
        EXPECT_EQ(a.stop1, c.stop1);
        EXPECT_EQ(a.stop2, c.stop2);
        EXPECT_EQ(a.id, c.word);
        EXPECT_EQ(a.violation, c.word & 0xFFFFu);
    }
    // An emergency stop is passed on even before a configuration is there.
    model.safetyParams = nullptr;
    fresh();
    Answer a = call();
    EXPECT_TRUE(a.stop1);
    EXPECT_EQ(a.id, boardWord(kStopInputs, kKindStop1, 0x01, 4));
    // Without hardware the inputs are not read.
    GlobalValue::s_use_hardware = false;
    fresh();
    a = call();
    EXPECT_FALSE(a.stop1);
    EXPECT_EQ(a.id, 0u);
}

// Nothing is tested before the bus is up, in Init, or while an axis is off.
TEST_F(ArmMonitor5in1Test, NoChecksBeforeTheArmIsReady) {
    state.jointPosition[0] = 3.0;  // far beyond its limit
    EXPECT_EQ(call().result, 9);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        Member member;
        int expect;
    } const cases[] = {
        {"bus not initialised", [] { GlobalValue::s_init_bus = 0; }, Member::kFiveInOne, 0},
        {"board in Init", [this] { monitorBoard.state = 0; }, Member::kFiveInOne, 0},
        {"recovery ignores Init", [this] { monitorBoard.state = 0; }, Member::kRecovery, 10},
        {"an axis off", [this] { bus->axis_controls.pop_back(); }, Member::kFiveInOne, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        fresh();
        EXPECT_EQ(call(c.member).result, c.expect);
        GlobalValue::s_init_bus = 1;
        monitorBoard.state = kBoardRun;
    }
}

TEST_F(ArmMonitor5in1Test, SafetyHomeAfterHalfASecondInTheBand) {
    FiveInOne::SafetyConfigParam& c = fiveInOneConfig();
    c.home_joint_position = {0.5, -0.5, 0.25, 0, 0, 1.0, 0};
    c.home_tolerance = 0.125;
    state.jointPosition = {0.5 + 0.125, -0.5 - 0.125, 0.25, 0, 0, 1.0};  // bounds inclusive
    for (int tick = 1; tick < 125; ++tick) ASSERT_FALSE(call().home) << "tick " << tick;
    EXPECT_TRUE(call().home);
    state.jointPosition[5] = 1.0 + 0.126;
    EXPECT_FALSE(call().home);
    state.jointPosition[5] = 1.0;
    EXPECT_FALSE(call().home);  // the count starts again
}

// Recovery: inside a stop zone's or joint's tolerance band the robot stays
// in recovery (10) without a stop; clear by the tolerance it is 0, and the
// reference monitor then raises nothing for the band it was left in.
TEST_F(ArmMonitor5in1Test, RecoveryHoldsUntilClearAndLeavesNoEdge) {
    FiveInOne::SafetyZone& zone = fiveInOneConfig().safety_zone[0];
    zone.type = 0;
    zone.param = {0, 0, 1, -0.5, 1, 0, 0, 0, 0};
    zone.tolerance = 0.05;
    alwaysRow().safety_zone[0] = true;
    struct Case {
        const char* name;
        std::function<void(RobotState&, bool inside)> place;
    } const cases[] = {
        {"zone", [](RobotState& s, bool in) { s.flangePose = {0.3, 0.0, in ? 0.47 : 0.39, 0, 0, 0}; }},
        {"joint", [](RobotState& s, bool in) { s.jointPosition[1] = in ? 1.8 : 1.74; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.flangePose = {0.3, 0.0, 0.2, 0, 0, 0};
        state.jointPosition = {};
        c.place(state, true);
        fresh();
        EXPECT_EQ(call(Member::kRecovery).result, 10);
        EXPECT_EQ(call(Member::kFiveInOne).result, 0) << "no stop when recovery ends in the band";
        c.place(state, false);
        EXPECT_EQ(call(Member::kRecovery).result, 0);

        // Without the recovery before it, the band is a protective stop.
        c.place(state, true);
        fresh();
        EXPECT_EQ(call(Member::kFiveInOne).result, 7);
    }
    // A speed still trips in recovery.
    fresh();
    state.flangeVelocity = {1.3, 0, 0, 0, 0, 0};
    EXPECT_EQ(call(Member::kRecovery).result, 9);
}

TEST_F(ArmMonitor5in1Test, MonitorTicksAllocateNothing) {
    FiveInOne::SafetyConfigParam& c = fiveInOneConfig();
    // A high ceiling, and a box and a cylinder kept out of, all far away.
    const std::array<double, 9> shapes[3] = {
        {0, 0, 1, -2, 1, 0, 0, 0, 0}, {2, 2, 2, 0, 0, 0, 0.5, 0.5, 0.5}, {2, -2, 0, 0, 0, 0, 0.3, 0.5, 0}};
    for (std::size_t z = 0; z < 6; ++z) {
        c.safety_zone[z].type = static_cast<int>(z % 3);
        c.safety_zone[z].param = shapes[z % 3];
        c.safety_zone[z].active_option = z % 3 == 0 ? 0 : 1;
        c.safety_zone[z].elbow_enable = true;
        c.safety_zone[z].elbow_radius = 0.05;
        alwaysRow().safety_zone[z] = true;
    }
    for (std::size_t t = 0; t < 3; ++t) {
        alwaysRow().tcp[t] = true;
        alwaysRow().safety_orientation_zone[t] = true;
        c.tcp_offset[t].sphere[0] = {true, 0.05, {0, 0, 0.1}};
        c.tcp_offset[t].sphere[1] = {true, 0.05, {0, 0.1, 0}};
        c.safety_orientation_zone[t].ijk = {0, 0, 1};
        c.safety_orientation_zone[t].range = 3.0;
    }
    monitorBoard.mode = 0;
    state.flangePose = {0.3, 0.0, 0.3, 0, 0, 0};
    state.flangeVelocity = {0.1, 0, 0, 0, 0, 0};
    ASSERT_EQ(call().result, 0) << "every check runs";
    ASSERT_EQ(call(Member::kRecovery).result, 0);
    call(Member::kLegacy);
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 50; ++i) {
        state.flangePose[2] = 0.3 + 0.004 * i;
        call();
        call(Member::kRecovery);
        call(Member::kLegacy);
    }
    EXPECT_EQ(scope.count(), 0u);
}

// The whole chain without a board: the five-in-one control emulates the
// board with this monitor, and the board monitor turns its state into the
// process-wide stop requests. The limits come from the configuration, as
// the board monitor copies them into the model every tick.
class ArmMonitorChainTest : public ArmMonitorTest {
protected:
    void SetUp() override {
        ArmMonitorTest::SetUp();
        emulated = std::make_unique<v::busdevice::SafetyControl5in1>(nullptr, ArmCycle::kCycleTime);
        bus->safety_controls[0] = emulated.get();
        FiveInOne::SafetyConfigParam& c = fiveInOneConfig();
        for (std::size_t j = 0; j < 6; ++j) {
            c.joint_pos[j] = {-2.0, -2.0, 2.0, 2.0};
            c.joint_speed[j] = {1.0, 0.5};
        }
        c.joint_pos_limit_tolerance = 0.25;
        c.joint_speed_limit_tolerance = 0.125;
        c.tcp_speed = {1.0, 0.5, 0.125, 0.1};
        c.elbow_speed = {0.8, 0.4, 0.125, 0.2};
    }
    void TearDown() override {
        bus->safety_controls[0] = &monitorBoard;
        ArmMonitorTest::TearDown();
    }
    // Ticks until the emulated board runs the arm.
    void reachRun() {
        for (int i = 0; i < 10 && emulated->getSafetyStateByPdo() != kBoardRun; ++i) probe->safeMonitor5in1();
        ASSERT_EQ(emulated->getSafetyStateByPdo(), kBoardRun);
    }
    std::unique_ptr<v::busdevice::SafetyControl5in1> emulated;
};

// Each function through the emulated board: the tick a limit is reached
// (or passed by its band) the board enters Stop2 (or Stop0) with the
// check's word, the board monitor raises the stop request and one board
// error record naming the word; the same state on the next tick raises no
// second record.
TEST_F(ArmMonitorChainTest, ALimitOnARunningArmBecomesTheStopRequest) {
    using Set = std::function<void(RobotState&)>;
    struct Case {
        const char* name;
        Set set;
        int boardState;
        bool stop0, stop2;
        unsigned int word;
    } const cases[] = {
        {"just over the TCP limit: protective stop",
         [](RobotState& s) { s.flangeVelocity = {1.05, 0.0, 0.0, 0, 0, 0}; },
         kBoardStop2, false, true, boardWord(kCartesian, kKindProtective, kFlangeBit, 4)},
        {"beyond the TCP band: Stop0",
         [](RobotState& s) { s.flangeVelocity = {1.3, 0.0, 0.0, 0, 0, 0}; },
         kBoardStop0, true, false, boardWord(kCartesian, kKindStop0, kFlangeBit, 4)},
        // Upper limit 2, tolerance 0.25: the soft band starts at 1.75.
        {"joint 6 into its position band: protective stop",
         [](RobotState& s) { s.jointPosition[5] = 1.76; }, kBoardStop2, false, true,
         boardWord(kJointLimits, kKindProtective, jointBit(6), 1)},
        {"joint 6 beyond its position band: Stop0",
         [](RobotState& s) { s.jointPosition[5] = 2.26; }, kBoardStop0, true, false,
         boardWord(kJointLimits, kKindStop0, jointBit(6), 1)},
        // Limit 1, tolerance 0.125; the emulated board starts in manual mode.
        {"joint 1 over its speed limit in manual mode: protective stop",
         [](RobotState& s) { s.jointVelocity[0] = -1.05; }, kBoardStop2, false, true,
         boardWord(kJointLimits, kKindProtective, jointBit(1), 8)},
        // Manual limit 0.25, tolerance 0.0625 (below); the elbow's normal
        // limit is 0.8.
        {"elbow over the manual speed limit: protective stop",
         [](RobotState& s) { s.elbowVelocity = {0.0, 0.3, 0.0, 0, 0, 0}; }, kBoardStop2, false, true, boardWord(kCartesian, kKindProtective, kElbowBit, 32)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearStops();
        fiveInOneConfig().manual_max_tcp_speed = 0.25;
        fiveInOneConfig().manual_max_tcp_speed_tolerance = 0.0625;
        emulated = std::make_unique<v::busdevice::SafetyControl5in1>(nullptr, ArmCycle::kCycleTime);
        bus->safety_controls[0] = emulated.get();
        fresh();
        state.flangeVelocity = {0.0, 0.0, 0.0, 0, 0, 0};
        state.elbowVelocity = {0.0, 0.0, 0.0, 0, 0, 0};
        state.jointPosition.fill(0.0);
        state.jointVelocity.fill(0.0);
        reachRun();
        probe->safeMonitor5in1();
        EXPECT_FALSE(GlobalValue::s_safety_stop0.load());
        EXPECT_FALSE(GlobalValue::s_safety_stop2.load());
        drainErrors();
        c.set(state);
        probe->safeMonitor5in1();
        EXPECT_EQ(emulated->getSafetyStateByPdo(), c.boardState);
        EXPECT_EQ(emulated->getOriginalErrid(), c.word);
        EXPECT_EQ(GlobalValue::s_safety_stop0.load(), c.stop0);
        EXPECT_EQ(GlobalValue::s_safety_stop2.load(), c.stop2);
        probe->safeMonitor5in1();
        const std::vector<RCError> records = drainErrors();
        char rawText[16];
        std::snprintf(rawText, sizeof rawText, "-0x%X", c.word);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].code, kBoardErrorCode);
        EXPECT_NE(std::strstr(records[0].detail, rawText), nullptr) << records[0].detail;
    }
}

}  // namespace
}  // namespace rc::control::cycletest
