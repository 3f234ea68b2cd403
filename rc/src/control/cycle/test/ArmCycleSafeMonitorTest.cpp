// The safety-board monitors: stop requests raised on the board's edges and
// dropped when the stop reaction reports them done, the drive bus error as a
// category-1 request, the protective stop of both board generations, one
// error record per new board error, the at-home flag, the model's limits of
// the normal and the reduced mode with the limits derived from them, the
// protective-stop ramp, and ticks that allocate nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "AllocCounter.h"
#include "SafetyMonitorFixture.h"
#include "control/base/LanguageTable.h"
#include "mbl/Constants.h"

namespace rc::control::cycletest {
namespace {

using v::mbl::deg2rad;  // rad per degree

// Selects which of the two monitor functions a tick runs. Tests that hold for both boards loop
// over the two values with the same expectations.
enum class Generation { kLegacy, kFiveInOne };

// Adds a tick for either board generation to the monitor fixture. Detection works on changes
// between ticks, so most tests first tick in a quiet state and then set the condition they are
// about.
class BoardMonitorTest : public SafetyMonitorTest {
protected:
    void tick(Generation g = Generation::kLegacy) {
        if (g == Generation::kLegacy) {
            arm.safeMonitor();
        } else {
            arm.safeMonitor5in1();
        }
    }
};

// ---- stop requests ----

struct StopCase {
    // Describes one stop category by its board state and by pointers to its two global flags, so
    // the same sequence of checks serves both categories.
    const char* name;
    int boardState;
    std::atomic<bool>* request;
    std::atomic<bool>* finish;
};

TEST_F(BoardMonitorTest, BoardStopRaisesTheRequestOnItsEdgeAndDropsItOnceTheReactionFinished) {
    const StopCase cases[] = {
        {"stop 0", kBoardStop0, &GlobalValue::s_safety_stop0, &GlobalValue::s_safety_stop0_finish},
        {"stop 1", kBoardStop1, &GlobalValue::s_safety_stop1, &GlobalValue::s_safety_stop1_finish},
    };
    for (const Generation g : {Generation::kLegacy, Generation::kFiveInOne}) {
        for (const StopCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (g == Generation::kLegacy ? " legacy" : " five-in-one"));
            // Stop flags are process-wide, so each pass clears them and then ticks once in Run.
            // That tick gives the edge detector a state to leave.
            clearStops();
            board.state = kBoardRun;
            tick(g);
            EXPECT_FALSE(*c.request);

            *c.finish = true;  // left over from an earlier stop
            board.state = c.boardState;
            tick(g);
            EXPECT_TRUE(*c.request);
            EXPECT_FALSE(*c.finish);

            // The request has to hold by itself for as long as the reaction is not reported
            // finished, even though this tick sees no new edge.
            tick(g);  // still in the stop, reaction not done
            EXPECT_TRUE(*c.request);

            *c.finish = true;  // the stop reaction is done
            tick(g);
            EXPECT_FALSE(*c.request) << "the board still reports the stop, yet only edges raise it";
            tick(g);
            EXPECT_FALSE(*c.request);

            // One tick in Run is needed between the two stops; without it the board's state would
            // not change and the second stop would raise nothing.
            board.state = kBoardRun;
            tick(g);
            board.state = c.boardState;
            tick(g);
            EXPECT_TRUE(*c.request) << "a later stop after leaving it raises it again";
            EXPECT_FALSE(*c.finish);
            board.state = kBoardRun;
            tick(g);
        }
    }
}

TEST_F(BoardMonitorTest, DriveBusErrorRaisesACategoryOneRequestOnlyWhereTheRobotIsDisabledOrEnabled) {
    // Robot states 5 and 6 let a bus error through, and 4 does not. The last row shows that the
    // isolation flag holds the request back even when the robot is enabled.
    struct Case {
        const char* name;
        int robotState;
        bool isolation;
        bool raised;
    } const cases[] = {
        {"enabled", 6, false, true},
        {"disabled", 5, false, true},
        {"powered off", 4, false, false},
        {"enabled but isolated by the stop reaction", 6, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearStops();
        arm.busError = 0;
        board.state = kBoardRun;
        tick();  // the detector sees no error first
        // State and isolation are set after the quiet tick and together with the error, so the
        // very tick on which the error appears is judged under the row's conditions.
        GlobalValue::s_state_robot = c.robotState;
        GlobalValue::s_servo_error_isolation = c.isolation;
        arm.busError = 1;
        tick();
        EXPECT_EQ(GlobalValue::s_safety_stop1.load(), c.raised);
        if (c.raised) {
            EXPECT_FALSE(GlobalValue::s_safety_stop1_finish);
            // Reporting the reaction done while the error still stands separates an edge from a
            // level: a monitor that looked at the level would raise the request again at once.
            GlobalValue::s_safety_stop1_finish = true;
            tick();  // the fault stays, but only its edge counts
            EXPECT_FALSE(GlobalValue::s_safety_stop1);
        }
        // Removes the error and ticks once, so the next row again begins with a change from no
        // error to error.
        arm.busError = 0;
        GlobalValue::s_servo_error_isolation = false;
        GlobalValue::s_state_robot = 6;
        tick();
    }
}

// The two requests come from different sources, the board's state and the drive bus. Neither may
// mask the other when both appear on one tick.
TEST_F(BoardMonitorTest, StopZeroAndABusErrorInOneTickRaiseBothRequests) {
    board.state = kBoardRun;
    tick();
    board.state = kBoardStop0;
    arm.busError = 1;
    tick();
    EXPECT_TRUE(GlobalValue::s_safety_stop0);
    EXPECT_TRUE(GlobalValue::s_safety_stop1);
    EXPECT_FALSE(GlobalValue::s_safety_stop1_finish);
}

TEST_F(BoardMonitorTest, ZeroForceRequestIsDroppedOnlyOnceItsReactionFinished) {
    // The request is set by hand, and the monitor's part tested here is dropping it: it stays up
    // over a tick without the finish flag and goes down on the first tick with it.
    GlobalValue::s_safety_zfstop = true;
    tick();
    EXPECT_TRUE(GlobalValue::s_safety_zfstop);
    GlobalValue::s_safety_zfstop_finish = true;
    tick();
    EXPECT_FALSE(GlobalValue::s_safety_zfstop);
}

// ---- protective stop ----

TEST_F(BoardMonitorTest, ProtectiveStopPausesOnlyARunningOrPausingProgram) {
    // The stop itself is raised in all four program states. Just the pause request depends on the
    // program: 2 and 4 set it, 0 and 3 do not.
    struct Case {
        const char* name;
        int program;
        bool pause;
    } const cases[] = {
        {"stopped", 0, false}, {"running", 2, true}, {"paused", 3, false}, {"pausing", 4, true},
    };
    for (const Generation g : {Generation::kLegacy, Generation::kFiveInOne}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (g == Generation::kLegacy ? " legacy" : " five-in-one"));
            clearStops();
            board.state = kBoardRun;
            tick(g);
            GlobalValue::s_state_program = c.program;
            board.state = kBoardStop2;
            tick(g);
            EXPECT_TRUE(GlobalValue::s_safety_stop2);
            EXPECT_FALSE(GlobalValue::s_safety_stop2_finish);
            // The controller's own switch follows the global request in both directions, on with
            // the edge and off when the reaction has finished.
            EXPECT_TRUE(controller.protective_stop_on);
            EXPECT_EQ(GlobalValue::s_ss2_pause.load(), c.pause);

            GlobalValue::s_safety_stop2_finish = true;
            tick(g);
            EXPECT_FALSE(GlobalValue::s_safety_stop2);
            EXPECT_FALSE(controller.protective_stop_on);
            // Program state and board state go back to idle and are ticked once, so the next row's
            // stop is a fresh edge.
            GlobalValue::s_state_program = 0;
            board.state = kBoardRun;
            tick(g);
        }
    }
}

TEST_F(BoardMonitorTest, FiveInOneCategoriesTwoToFiveSwitchTheProtectiveStopOnOnce) {
    struct Case {
        const char* name;
        std::uint32_t category;
        bool stop;
    } const cases[] = {
        {"category 0", 0, false}, {"category 1", 1, false}, {"category 2", 2, true}, {"category 3", 3, true},
        {"category 5", 5, true},  {"category 6", 6, false}, {"category 7", 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearStops();
        controller.protective_stop_on = false;
        board.state = kBoardRun;
        board.raw = 0;
        // A tick with raw 0, which is category 0 and no protective stop, so the category set next
        // counts as a change.
        tick(Generation::kFiveInOne);
        // The category sits in bits 24 to 26; the bits around it do not count.
        board.raw = (c.category << 24) | 0xF8FFFFFFu;
        tick(Generation::kFiveInOne);
        EXPECT_EQ(GlobalValue::s_safety_stop2.load(), c.stop);
        EXPECT_EQ(controller.protective_stop_on.load(), c.stop);
        // The rows without a stop are finished here; what follows checks how a raised stop ends.
        if (!c.stop) continue;
        GlobalValue::s_safety_stop2_finish = true;
        tick(Generation::kFiveInOne);
        EXPECT_FALSE(GlobalValue::s_safety_stop2);
        EXPECT_FALSE(controller.protective_stop_on);
        tick(Generation::kFiveInOne);  // the category stays: no second edge
        EXPECT_FALSE(GlobalValue::s_safety_stop2);
        EXPECT_FALSE(controller.protective_stop_on);
    }
    board.raw = 0;
}

TEST_F(BoardMonitorTest, LegacyStopCodeSevenRepeatsTheProtectiveStopEveryTick) {
    board.state = kBoardRun;
    // The code sits from bit 20 upward, so 7 gives the word 0x00700000. The board state stays at
    // Run, which leaves this code as the sole cause of the stop.
    board.raw = 7u << 20;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Each pass undoes the stop by hand, and the next tick has to raise it again. Unlike the
        // edge-driven stops, this one follows the level of the code.
        GlobalValue::s_safety_stop2 = false;
        GlobalValue::s_safety_stop2_finish = true;
        controller.protective_stop_on = false;
        tick();
        EXPECT_TRUE(GlobalValue::s_safety_stop2);
        EXPECT_FALSE(GlobalValue::s_safety_stop2_finish);
        EXPECT_TRUE(controller.protective_stop_on);
    }
    // Another code in the same bits is no protective stop.
    board.raw = 6u << 20;
    tick();
    EXPECT_TRUE(GlobalValue::s_safety_stop2) << "not finished yet";
    GlobalValue::s_safety_stop2_finish = true;
    tick();
    EXPECT_FALSE(GlobalValue::s_safety_stop2);
    EXPECT_FALSE(controller.protective_stop_on);
    board.raw = 0;
}

// ---- board error records ----

TEST_F(BoardMonitorTest, EachNewBoardErrorIsReportedOnceOnItsFirstTick) {
    // Zero means no error. An id is reported when it differs from the last one seen, so 0x10, 0,
    // 0x10 gives two records and 0x10, 0x10 gives one. An id already there at the first call is
    // not reported.
    struct Case {
        const char* name;
        std::vector<unsigned int> ids;  // the first is present at the monitor's first call
        std::size_t records;
    } const cases[] = {
        {"0x10, 0, 0x10", {0, 0x10, 0, 0x10}, 2},
        {"0x10, 0x10", {0, 0x10, 0x10}, 1},
        {"zero never", {0, 0, 0}, 0},
        {"present at the first call", {0x10, 0x10, 0x10}, 0},
        {"present at the first call, then again", {0x10, 0, 0x10}, 1},
    };
    for (const Generation g : {Generation::kLegacy, Generation::kFiveInOne}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (g == Generation::kLegacy ? " legacy" : " five-in-one"));
            // A fresh cycle: the first call takes the board's id as seen.
            MonitorArm fresh{nullptr};
            fresh.setRobotModelAndRobotState(&model, &state);
            drainErrors();
            for (unsigned int id : c.ids) {
                board.id = id;
                if (g == Generation::kLegacy) {
                    fresh.safeMonitor();
                } else {
                    fresh.safeMonitor5in1();
                }
            }
            const std::vector<RCError> errors = drainErrors();
            EXPECT_EQ(errors.size(), c.records);
            for (const RCError& e : errors) {
                EXPECT_EQ(e.code, kBoardErrorCode);
                EXPECT_STREQ(e.message, "Safety function violation detected");
            }
        }
    }
    board.id = 0;
}

// The legacy detail ends with the error id; the five-in-one adds the raw word in hexadecimal
// without leading zeros, so 0x00000123 reads 0x123. The pop-up goes with legacy Stop0 and Stop1
// and with categories 0 and 1. Category 6 is the one row without event, record or pop-up.
TEST_F(BoardMonitorTest, BoardErrorRecordCarriesTheGenerationsTextEventAndFlags) {
    struct Case {
        const char* name;
        Generation generation;
        int boardState;
        std::uint32_t raw;
        const char* detail;
        RCError::RcEvent event;
        bool record;  // record and archive flags alike
        bool popup;
    } const cases[] = {
        {"legacy in Run", Generation::kLegacy, kBoardRun, 0, "board text, 0x2A", RCError::PAUSE, true, false},
        {"legacy in Stop1", Generation::kLegacy, kBoardStop1, 0, "board text, 0x2A", RCError::PAUSE, true, true},
        {"legacy in Stop0", Generation::kLegacy, kBoardStop0, 0, "board text, 0x2A", RCError::PAUSE, true, true},
        {"five-in-one category 0", Generation::kFiveInOne, kBoardRun, 0x00000123, "board text, 0x2A-0x123",
         RCError::PAUSE, true, true},
        {"five-in-one category 1", Generation::kFiveInOne, kBoardRun, 0x01000000, "board text, 0x2A-0x1000000",
         RCError::PAUSE, true, true},
        {"five-in-one category 3", Generation::kFiveInOne, kBoardRun, 0x03000000, "board text, 0x2A-0x3000000",
         RCError::PAUSE, true, false},
        {"five-in-one category 6", Generation::kFiveInOne, kBoardRun, 0x06000000, "board text, 0x2A-0x6000000",
         RCError::NONE, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A tick with id 0 makes the next 0x2A a new error. Without it each row after the first
        // would see the same id again and report nothing.
        board.id = 0;
        board.raw = 0;
        board.state = kBoardRun;
        tick(c.generation);
        board.state = c.boardState;
        // State, raw word and id change together before a single tick, as the record is built from
        // the board's values on the tick where the id first appears.
        board.raw = c.raw;
        board.id = 0x2A;
        drainErrors();
        tick(c.generation);
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(errors.size(), 1u);
        const RCError& e = errors.front();
        EXPECT_EQ(e.code, kBoardErrorCode);
        EXPECT_STREQ(e.detail, c.detail);
        EXPECT_STREQ(e.suggestion, "");
        EXPECT_EQ(e.getErrType(), 0);
        EXPECT_EQ(e.event, c.event);
        EXPECT_EQ(e.record, c.record);
        EXPECT_EQ(e.getTarFolder(), c.record);
        EXPECT_EQ(e.getWindow(), c.popup);
        // Brings the board back to quiet and drops the stops that the row's state or category
        // raised, which would otherwise carry over into the next row.
        board.id = 0;
        board.raw = 0;
        board.state = kBoardRun;
        tick(c.generation);
        clearStops();
    }
}

// ---- function monitoring ----

TEST_F(BoardMonitorTest, FunctionMonitoringRunsTheArmMonitorOfTheGenerationAndState) {
    // The legacy board calls the same arm monitor in Run and in Recovery; the five-in-one has one
    // of its own for Recovery. The probe notes each call as a name with a semicolon, so an extra
    // call would show as well.
    struct Case {
        const char* name;
        Generation generation;
        int boardState;
        const char* called;
    } const cases[] = {
        {"legacy in Run", Generation::kLegacy, kBoardRun, "legacy;"},
        {"legacy in Recovery", Generation::kLegacy, kBoardRecovery, "legacy;"},
        {"five-in-one in Run", Generation::kFiveInOne, kBoardRun, "five-in-one;"},
        {"five-in-one in Recovery", Generation::kFiveInOne, kBoardRecovery, "recovery;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        arm.monitors.clear();
        // -1 cannot be mistaken for the expected 0, so the check below proves that the monitor
        // passed a demand to the board and did not just leave the old value.
        board.lastDemand = -1;
        board.state = c.boardState;
        tick(c.generation);
        EXPECT_EQ(arm.monitors, c.called);
        EXPECT_EQ(board.lastDemand, 0);
    }
}

// ---- at home ----

TEST_F(BoardMonitorTest, AtHomeAfter125TicksInTheBandAndAnyJointOutsideRestartsTheCount) {
    useFiveInOne();
    // The two home positions have opposite signs in all six joints. A monitor that read the other
    // generation's source would find the arm far from home and never raise the flag.
    fiveInOneConfig().home_joint_position = {0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.0};
    fiveInOneConfig().home_tolerance = 0.01;
    arm.homePoint = {-0.1, 0.2, -0.3, 0.4, -0.5, 0.6};
    arm.homePointValid = true;
    struct Case {
        const char* name;
        Generation generation;
        std::array<double, 6> home;
        // The offsets lie just on either side of the band, 2.99 and 3.01 degrees around 3, and
        // 0.0099 and 0.0101 around 0.01, so a wrong unit or tolerance fails.
        double inside;   // offset within the band
        double outside;  // offset beyond it
    } const cases[] = {
        // The legacy band is 3 degrees around the project's initial point.
        {"legacy", Generation::kLegacy, {-0.1, 0.2, -0.3, 0.4, -0.5, 0.6}, 2.99 * deg2rad, 3.01 * deg2rad},
        {"five-in-one", Generation::kFiveInOne, {0.1, -0.2, 0.3, -0.4, 0.5, -0.6}, 0.0099, 0.0101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Odd joints are offset upward and even ones downward, which tests both sides of the band
        // at once.
        for (std::size_t j = 0; j < 6; ++j) state.jointPosition[j] = c.home[j] + (j % 2 ? c.inside : -c.inside);
        for (int t = 1; t <= 124; ++t) tick(c.generation);
        EXPECT_FALSE(GlobalValue::s_data_robot.atHome);
        tick(c.generation);
        EXPECT_TRUE(GlobalValue::s_data_robot.atHome) << "the 125th tick in the band";

        // One joint outside for a single tick is enough to clear the flag. It leaves downward here
        // and another joint leaves upward further down, so both limits of the band are crossed.
        state.jointPosition[3] = c.home[3] - c.outside;
        tick(c.generation);
        EXPECT_FALSE(GlobalValue::s_data_robot.atHome);
        state.jointPosition[3] = c.home[3] + c.inside;
        // Back inside, the full 125 ticks are needed again: after 124 the flag must still be down,
        // which shows that the count restarted and was not just held.
        for (int t = 1; t <= 124; ++t) tick(c.generation);
        EXPECT_FALSE(GlobalValue::s_data_robot.atHome) << "the count started again";
        tick(c.generation);
        EXPECT_TRUE(GlobalValue::s_data_robot.atHome);
        // Ending the row outside the band also leaves flag and count cleared for the next one.
        state.jointPosition[5] = c.home[5] + c.outside;
        tick(c.generation);
        EXPECT_FALSE(GlobalValue::s_data_robot.atHome);
    }
}

TEST_F(BoardMonitorTest, LegacyBoardWithoutAProjectInitialPointIsNeverAtHome) {
    arm.homePointValid = false;
    // 130 ticks are more than the 125 that raise the flag when a valid initial point exists, so
    // the missing point is what keeps it down.
    for (int t = 0; t < 130; ++t) tick();
    EXPECT_FALSE(GlobalValue::s_data_robot.atHome);
}

// ---- limits ----

// Distinct normal and reduced limits of the legacy document.
void fillLegacyLimits(v::busdevice::SafetyFunctionParamsOld::SafetyConfigParam& config) {
    // Scales one set of limits by base. The limits differ from joint to joint, and the lower
    // position limits grow faster than the upper ones, so swapped joints or swapped signs give a
    // different number.
    auto fill = [](v::busdevice::SafetyFunctionParamsOld::SafetyMonitorParam& m, double base) {
        m.max_tcp_speed = base * 1.0;
        m.max_tcp_force = base * 100.0;
        m.max_elbow_speed = base * 0.1;
        m.max_elbow_force = base * 50.0;
        m.max_power = base * 300.0;
        m.max_momentum = base * 20.0;
        m.max_collision_force = base * 120.0;
        for (std::size_t j = 0; j < 7; ++j) {
            m.joint_pos_limit_max[j] = base * (1.0 + 0.1 * static_cast<double>(j));
            m.joint_pos_limit_min[j] = -base * (1.0 + 0.2 * static_cast<double>(j));
            m.joint_speed_limit[j] = base * (0.5 + 0.5 * static_cast<double>(j));
            m.joint_force_limit[j] = base * (50.0 + 40.0 * static_cast<double>(j));
        }
    };
    // Normal values are exactly twice the reduced ones. The expectations can then be written once
    // with a factor, and a set taken from the wrong mode is off by two.
    fill(config.normal_monitor, 2.0);
    fill(config.reduce_monitor, 1.0);
    config.tcp_xyz = {{{0.01, 0.02, 0.03}, {0.04, 0.05, 0.06}, {0.07, 0.08, 0.09}}};
}

TEST_F(BoardMonitorTest, LegacyLimitsFollowTheBoardModeOnTheSameTick) {
    fillLegacyLimits(legacyConfig());
    // Normal, reduced and normal again shows that the limits change in both directions and on the
    // first tick of the new state. The last row shows that a stop state does not count as reduced.
    struct Case {
        const char* name;
        int boardState;
        double base;  // 2 normal, 1 reduced
    } const cases[] = {
        {"run", kBoardRun, 2.0}, {"reduce", kBoardReduce, 1.0}, {"run again", kBoardRun, 2.0},
        {"stop 2 keeps the normal limits", kBoardStop2, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        board.state = c.boardState;
        tick();
        const double b = c.base;
        EXPECT_DOUBLE_EQ(model.tcpSpeedLimit, b * 1.0);
        EXPECT_DOUBLE_EQ(model.tcpForceLimit, b * 100.0);
        EXPECT_DOUBLE_EQ(model.elbowSpeedLimit, b * 0.1);
        EXPECT_DOUBLE_EQ(model.elbowForceLimit, b * 50.0);
        EXPECT_DOUBLE_EQ(model.powerLimit, b * 300.0);
        EXPECT_DOUBLE_EQ(model.momentumLimit, b * 20.0);
        EXPECT_DOUBLE_EQ(model.collisionLevel, b * 120.0);
        for (std::size_t j = 0; j < 6; ++j) {
            SCOPED_TRACE(j);
            const double k = static_cast<double>(j);
            EXPECT_DOUBLE_EQ(model.jointPosMax[j], b * (1.0 + 0.1 * k));
            EXPECT_DOUBLE_EQ(model.jointPosMin[j], -b * (1.0 + 0.2 * k));
            EXPECT_DOUBLE_EQ(model.jointSpeedLimit[j], b * (0.5 + 0.5 * k));
            EXPECT_DOUBLE_EQ(model.jointTorqueLimit[j], b * (50.0 + 40.0 * k));
            // Tolerances: 2 degrees; max(5 deg/s, 10 %); max(10, 10 %).
            EXPECT_DOUBLE_EQ(model.jointPosTolerance[j], 2.0 * deg2rad);
            // The larger of the floor and the tenth wins. Joint 0 in normal mode has 1.0 rad/s,
            // whose tenth 0.1 exceeds 5 deg/s, about 0.087. In reduced mode the tenth is 0.05, so
            // the floor applies.
            EXPECT_DOUBLE_EQ(model.jointSpeedTolerance[j], std::max(5.0 * deg2rad, 0.1 * b * (0.5 + 0.5 * k)));
            // Joint 5 in normal mode has a limit of 500 and a tolerance of 50; joint 0 in reduced
            // mode has 50, whose tenth is 5, so the floor of 10 applies.
            EXPECT_DOUBLE_EQ(model.jointTorqueTolerance[j], std::max(10.0, 0.1 * b * (50.0 + 40.0 * k)));
        }
        EXPECT_DOUBLE_EQ(model.tcpSpeedTolerance, std::max(0.02, 0.1 * b));
        EXPECT_DOUBLE_EQ(model.elbowSpeedTolerance, 0.02);  // 10 % of 0.1 or 0.2 is below the floor
        EXPECT_DOUBLE_EQ(model.tcpForceTolerance, std::max(10.0, 10.0 * b));
        EXPECT_DOUBLE_EQ(model.elbowForceTolerance, std::max(10.0, 5.0 * b));
        // The manual speed limit and its tolerance are the same in each row, whatever the mode of
        // the board.
        EXPECT_DOUBLE_EQ(model.manualTcpSpeedLimit, 0.25);
        EXPECT_DOUBLE_EQ(model.manualTcpSpeedTolerance, 0.025);
        // The nine offsets count up from 0.01 to 0.09, so a swapped tool or axis is visible: tool
        // 1, axis 1 must be 0.05.
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_TRUE(model.safetyToolOffsetValid[k]);
            for (std::size_t i = 0; i < 3; ++i)
                EXPECT_DOUBLE_EQ(model.safetyToolOffset[k][i], 0.01 * static_cast<double>(3 * k + i + 1));
        }
    }
}

TEST_F(BoardMonitorTest, FiveInOneLimitsFollowTheBoardModeOnTheSameTick) {
    useFiveInOne();
    FiveInOne::SafetyConfigParam& c5 = fiveInOneConfig();
    c5.enable_device = true;
    // Each of these groups begins with the normal limit, the reduced limit and the tolerance, and
    // the checks below pick them in that order. All values differ, so a mix-up of two groups
    // cannot pass.
    c5.tcp_speed = {1.5, 0.3, 0.05, 0.1};
    c5.tcp_force = {150.0, 80.0, 12.0, 0.1};
    c5.elbow_speed = {1.2, 0.25, 0.04, 0.1};
    c5.elbow_force = {140.0, 70.0, 11.0, 0.1};
    c5.power = {400.0, 100.0, 90.0, 0.1};
    c5.momentum = {30.0, 8.0, 7.0, 0.1};
    c5.manual_max_tcp_speed = 0.2;
    c5.manual_max_tcp_speed_tolerance = 0.015;
    c5.collision_level_normal = 3.0;
    c5.collision_level_reduce = 5.0;
    c5.joint_pos_limit_tolerance = 0.03;
    c5.joint_speed_limit_tolerance = 0.2;
    c5.joint_torque_limit_tolerance = 6.0;
    for (std::size_t j = 0; j < 6; ++j) {
        const double k = static_cast<double>(j);
        // The order is normal minimum, reduced minimum, normal maximum, reduced maximum. Joint
        // index 2 gets -5, -3, 5 and 3, which keeps the reduced range inside the normal one.
        c5.joint_pos[j] = {-3.0 - k, -1.0 - k, 3.0 + k, 1.0 + k};
        c5.joint_speed[j] = {2.0 + k, 0.5 + k};
        c5.joint_torque[j] = {100.0 + k, 40.0 + k};
    }
    for (std::size_t k = 0; k < 3; ++k) {
        const double d = static_cast<double>(k);
        // Position and orientation of a tool make one run of six numbers in steps of 0.1. For tool
        // 1 they go from 1.1 to 1.6, and index 4 has to read 1.5.
        c5.tcp_offset[k].xyz = {d + 0.1, d + 0.2, d + 0.3};
        c5.tcp_offset[k].rpy = {d + 0.4, d + 0.5, d + 0.6};
    }
    for (std::size_t z = 0; z < 6; ++z) c5.safety_zone[z].tolerance = 0.01 * static_cast<double>(z + 1);

    // The last pass goes back to normal, so limits that switch to the reduced set but not back are
    // noticed.
    for (const bool reduced : {false, true, false}) {
        SCOPED_TRACE(reduced ? "reduce" : "normal");
        board.state = reduced ? kBoardReduce : kBoardRun;
        tick(Generation::kFiveInOne);
        EXPECT_TRUE(model.enablingDeviceRequired);
        EXPECT_DOUBLE_EQ(model.tcpSpeedLimit, reduced ? 0.3 : 1.5);
        EXPECT_DOUBLE_EQ(model.tcpForceLimit, reduced ? 80.0 : 150.0);
        EXPECT_DOUBLE_EQ(model.elbowSpeedLimit, reduced ? 0.25 : 1.2);
        EXPECT_DOUBLE_EQ(model.elbowForceLimit, reduced ? 70.0 : 140.0);
        EXPECT_DOUBLE_EQ(model.powerLimit, reduced ? 100.0 : 400.0);
        EXPECT_DOUBLE_EQ(model.momentumLimit, reduced ? 8.0 : 30.0);
        EXPECT_DOUBLE_EQ(model.collisionLevel, reduced ? 5.0 : 3.0);
        // The tolerances are compared with the same numbers in both modes, as this configuration
        // holds one tolerance for a normal and a reduced limit together.
        EXPECT_DOUBLE_EQ(model.tcpSpeedTolerance, 0.05);
        EXPECT_DOUBLE_EQ(model.tcpForceTolerance, 12.0);
        EXPECT_DOUBLE_EQ(model.elbowSpeedTolerance, 0.04);
        EXPECT_DOUBLE_EQ(model.elbowForceTolerance, 11.0);
        EXPECT_DOUBLE_EQ(model.powerTolerance, 90.0);
        EXPECT_DOUBLE_EQ(model.momentumTolerance, 7.0);
        EXPECT_DOUBLE_EQ(model.manualTcpSpeedLimit, 0.2);
        EXPECT_DOUBLE_EQ(model.manualTcpSpeedTolerance, 0.015);
        for (std::size_t j = 0; j < 6; ++j) {
            SCOPED_TRACE(j);
            const double k = static_cast<double>(j);
            EXPECT_DOUBLE_EQ(model.jointPosMin[j], reduced ? -1.0 - k : -3.0 - k);
            EXPECT_DOUBLE_EQ(model.jointPosMax[j], reduced ? 1.0 + k : 3.0 + k);
            EXPECT_DOUBLE_EQ(model.jointSpeedLimit[j], reduced ? 0.5 + k : 2.0 + k);
            EXPECT_DOUBLE_EQ(model.jointTorqueLimit[j], reduced ? 40.0 + k : 100.0 + k);
            EXPECT_DOUBLE_EQ(model.jointPosTolerance[j], 0.03);
            EXPECT_DOUBLE_EQ(model.jointSpeedTolerance[j], 0.2);
            EXPECT_DOUBLE_EQ(model.jointTorqueTolerance[j], 6.0);
        }
        for (std::size_t k = 0; k < 3; ++k) {
            const double d = static_cast<double>(k);
            EXPECT_TRUE(model.safetyToolOffsetValid[k]);
            for (std::size_t i = 0; i < 6; ++i)
                EXPECT_DOUBLE_EQ(model.safetyToolOffset[k][i], d + 0.1 * static_cast<double>(i + 1));
        }
        for (std::size_t z = 0; z < 6; ++z)
            EXPECT_DOUBLE_EQ(model.safetyPlaneTolerance[z], 0.01 * static_cast<double>(z + 1));
    }
}

TEST_F(BoardMonitorTest, DerivedLimitsAndTheProtectiveStopRampFollowTheSpeedLimits) {
    // Acceleration is settled first and the jerk follows from the result. 1 rad/s gives max(10,
    // 20) = 20 and max(157, 400) = 400. At 0.2 rad/s the product is just 4, so 10 stays and the
    // jerk becomes max(100, 200) = 200.
    struct Case {
        const char* name;
        double jointSpeed;  // rad/s, the board's limit
        double accMax;      // rad/s^2, the motion parameters'
        double jerkMax;     // rad/s^3
        double acc;         // expected: max(accMax, 20 speed)
        double jerk;        // expected: max(jerkMax, 20 acc)
    } const cases[] = {
        {"1 rad/s over acc 10", 1.0, 10.0, 157.0, 20.0, 400.0},
        {"jerk maximum above 20 acc", 1.0, 10.0, 500.0, 20.0, 500.0},
        {"acc maximum above 20 speed", 0.2, 10.0, 100.0, 10.0, 200.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written into the board's parameters and not into the model, so the tick has to refresh
        // the speed limits before it derives anything from them.
        for (std::size_t j = 0; j < 7; ++j) legacyConfig().normal_monitor.joint_speed_limit[j] = c.jointSpeed;
        legacyConfig().normal_monitor.max_tcp_speed = 1.5;
        model.motionPara.joint_para.joint_default_acc.fill(c.accMax);
        model.motionPara.joint_para.joint_default_jerk.fill(c.jerkMax);
        model.motionPara.position_default_acc = 1.5;
        model.motionPara.position_default_jerk = 15.0;
        board.state = kBoardRun;
        tick();
        // Cartesian: max(1.5, 20 x 1.5) = 30 m/s^2, max(15, 20 x 30) = 600 m/s^3.
        EXPECT_DOUBLE_EQ(model.tcpAccLimit, 30.0);
        EXPECT_DOUBLE_EQ(model.tcpJerkLimit, 600.0);
        // The ramp is read back from the controller after the tick. It carries the derived limits
        // in other units: millimetres for the path and degrees for the joints, so 600 m/s^3
        // becomes 600000.
        const v::tpl::ProtectedStopInputParams ramp = controller.protectiveStopParams();
        EXPECT_DOUBLE_EQ(ramp.stopTimeLimit, 0.5);
        EXPECT_DOUBLE_EQ(ramp.stopDistanceLimit, 500.0);
        EXPECT_DOUBLE_EQ(ramp.stopJerk, 600000.0);  // mm/s^3
        EXPECT_DOUBLE_EQ(ramp.stopDecel, 30000.0);  // mm/s^2
        for (std::size_t j = 0; j < 6; ++j) {
            SCOPED_TRACE(j);
            EXPECT_DOUBLE_EQ(model.jointAccLimit[j], c.acc);
            EXPECT_DOUBLE_EQ(model.jointJerkLimit[j], c.jerk);
            // Compared with a relative margin of 1e-9, since the conversion to degrees may round
            // differently here and in the code under test. 20 rad/s^2 is about 1145.9 degrees/s^2.
            EXPECT_NEAR(ramp.jointStopJerk[j], c.jerk * 180.0 / v::mbl::PI, 1e-9 * c.jerk * 180.0 / v::mbl::PI);
            EXPECT_NEAR(ramp.jointStopDecel[j], c.acc * 180.0 / v::mbl::PI, 1e-9 * c.acc * 180.0 / v::mbl::PI);
        }
        // The ramp has 20 joint entries for an arm of six; those without a joint must stay zero.
        for (std::size_t j = 6; j < 20; ++j) {
            EXPECT_EQ(ramp.jointStopJerk[j], 0.0);
            EXPECT_EQ(ramp.jointStopDecel[j], 0.0);
        }
    }
}

TEST_F(BoardMonitorTest, WithoutAConfigurationOnlyTheDerivedLimitsAreWritten) {
    // Without a parameter object there is nothing to refresh from, so the speed limit keeps its
    // 0.7. The derived limits are still computed from it: 20 x 0.7 = 14.
    model.safetyParams.reset();
    model.tcpSpeedLimit = 0.7;  // left by an earlier refresh
    board.state = kBoardRun;
    tick();
    EXPECT_DOUBLE_EQ(model.tcpSpeedLimit, 0.7);
    EXPECT_DOUBLE_EQ(model.tcpAccLimit, 14.0);
    // A legacy set under a five-in-one board is not read as its own.
    model.safetyParams = legacy;
    fillLegacyLimits(legacyConfig());
    tick(Generation::kFiveInOne);
    EXPECT_DOUBLE_EQ(model.tcpSpeedLimit, 0.7);
}

TEST_F(BoardMonitorTest, WithoutASafetyBoardTheMonitorsLeaveEverythingAsItIs) {
    bus->safety_controls.clear();
    // Request and finish flag are both up, a pair that a tick with a board would resolve by
    // dropping the request. That it survives shows that the monitors return before this step.
    GlobalValue::s_safety_stop0_finish = true;
    GlobalValue::s_safety_stop0 = true;
    tick();
    tick(Generation::kFiveInOne);
    EXPECT_TRUE(GlobalValue::s_safety_stop0);
    // Still zero, so the derived limits are not written either, in contrast to the case with a
    // board but without a configuration.
    EXPECT_DOUBLE_EQ(model.tcpAccLimit, 0.0);
    EXPECT_TRUE(arm.monitors.empty());
}

// ---- real time ----

TEST_F(BoardMonitorTest, TicksWithoutANewBoardErrorAllocateNothing) {
    fillLegacyLimits(legacyConfig());
    // Too long for a string's internal buffer in common libraries, so a monitor that copied the
    // configuration by value on a tick would allocate and be counted.
    legacyConfig().tcp_name = {"a tool name long enough to live on the heap", "b", "c"};
    enableDrives();
    ASSERT_TRUE(arm.initParam());  // the soft limits run at the end of the legacy monitor
    arm.homePointValid = true;
    board.state = kBoardRun;
    board.raw = 7u << 20;  // a repeating protective stop
    // The id is set before the ticks ahead of the counted part and never changes within it, so no
    // new record is built there; the final drain confirms it.
    board.id = 0x10;
    tick();
    tick(Generation::kFiveInOne);
    drainErrors();
    // At one name a tick, 200 of the legacy and 200 of the five-in-one name make 3800 characters,
    // so the probe's string does not grow inside the counted scope.
    arm.monitors.reserve(4096);  // the probe's own record of the calls
    for (const Generation g : {Generation::kLegacy, Generation::kFiveInOne}) {
        SCOPED_TRACE(g == Generation::kLegacy ? "legacy" : "five-in-one");
        brix::test::ThreadAllocScope scope;
        for (int i = 0; i < 200; ++i) {
            // Every 50th tick switches to the reduced mode and the next one back, so the counted
            // ticks include changes of the limits and not just the steady state.
            board.state = i % 50 == 0 ? kBoardReduce : kBoardRun;
            tick(g);
        }
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_TRUE(drainErrors().empty());
    board.raw = 0;
    board.id = 0;
}

TEST_F(BoardMonitorTest, ANewBoardErrorTickAllocatesNothingAndKeepsItsTexts) {
    // The detail is translated in pieces: the board's text, the id and the raw word are looked up
    // separately and joined with the same separators as the untranslated form. The translated rows
    // replace each piece with a text that cannot arise from formatting a number.
    struct Case {
        const char* name;
        Generation generation;
        std::uint32_t raw;
        bool translated;
        const char* message;
        const char* detail;
    } const cases[] = {
        {"legacy", Generation::kLegacy, 0, false, "Safety function violation detected", "board text, 0x2A"},
        {"five-in-one", Generation::kFiveInOne, 0x03000000, false, "Safety function violation detected",
         "board text, 0x2A-0x3000000"},
        {"legacy translated", Generation::kLegacy, 0, true, "Sicherheitsfunktion verletzt", "Platinentext, Nr. 2A"},
        {"five-in-one translated", Generation::kFiveInOne, 0x03000000, true, "Sicherheitsfunktion verletzt",
         "Platinentext, Nr. 2A-Kategorie 3"},
    };
    arm.monitors.reserve(4096);  // the probe's own record of the calls
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LanguageTable::clear();
        if (c.translated) {
            LanguageTable::set("Safety function violation detected", "Sicherheitsfunktion verletzt");
            LanguageTable::set("board text", "Platinentext");
            LanguageTable::set("0x2A", "Nr. 2A");
            LanguageTable::set("0x3000000", "Kategorie 3");
        }
        // The quiet tick lets the id 0x2A count as new again in this row, outside the counted
        // scope, so that exactly the tick which builds the record is measured.
        board.id = 0;
        board.raw = 0;
        board.state = kBoardRun;
        tick(c.generation);
        board.raw = c.raw;
        board.id = 0x2A;
        drainErrors();
        {
            brix::test::ThreadAllocScope scope;
            tick(c.generation);
            EXPECT_EQ(scope.count(), 0u);
        }
        const std::vector<RCError> errors = drainErrors();
        // Fatal, because front() of an empty vector would be undefined behaviour if the tick had
        // raised nothing.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_STREQ(errors.front().message, c.message);
        EXPECT_STREQ(errors.front().detail, c.detail);
        // Clears id and raw word and ticks once more, then drops the stop that category 3 raised,
        // so no row starts with the leavings of another.
        board.id = 0;
        board.raw = 0;
        tick(c.generation);
        clearStops();
    }
    LanguageTable::clear();
}

}  // namespace
}  // namespace rc::control::cycletest
