/*
 * Pins the values that process-wide globals hold before any start-up code has run, the texts that
 * state numbers turn into, and the arithmetic of the heartbeat counter helpers. The load-time
 * tests read the shared statics directly and change none of them, so they hold only while nothing
 * earlier in the same process has written to those statics. The name and counter tests pass plain
 * numbers or a local atomic to free functions, so they can run in any order.
 */
#include "control/base/GlobalValue.h"

#include <gtest/gtest.h>

#include <climits>
#include <thread>
#include <vector>

#include "control/base/LoadTimeTables.h"

using rc::control::GlobalValue;

namespace {

// Each test of this executable runs in a fresh process under ctest, so these
// are the values the process starts with.
TEST(GlobalValueAtLoad, StatesAreZeroBeforeStartUp) {
    EXPECT_EQ(GlobalValue::s_state_robot.load(), 0);
    EXPECT_EQ(GlobalValue::s_joint_count.load(), 0);
    EXPECT_EQ(GlobalValue::s_state_program.load(), 0);
    EXPECT_EQ(GlobalValue::s_state_safety.load(), 0);
    EXPECT_EQ(GlobalValue::s_global_log, nullptr);
    // These three do not start at zero, so code that takes 0 for "not set yet" would misread them.
    EXPECT_EQ(GlobalValue::s_sync_move_role.load(), 1);
    EXPECT_EQ(GlobalValue::s_progress_type.load(), -1);
    EXPECT_EQ(GlobalValue::s_jog_type.load(), 2);
    EXPECT_EQ(GlobalValue::s_util_file, "util");
    EXPECT_TRUE(GlobalValue::s_uuid.empty());
}

TEST(GlobalValueAtLoad, FlagsThatStartTrue) {
    // The list holds addresses because a std::atomic cannot be copied into an initializer list.
    for (const std::atomic<bool>* flag :
         {&GlobalValue::s_safety_stop0_finish, &GlobalValue::s_safety_stop1_finish,
          &GlobalValue::s_safety_stop2_finish, &GlobalValue::s_safety_zfstop_finish,
          &GlobalValue::s_move_recovery_finish, &GlobalValue::s_power_on_pos_verification_active,
          &GlobalValue::s_teach_pendant_enable, &GlobalValue::S_button, &GlobalValue::T_button})
        EXPECT_TRUE(flag->load());
    // The four stop flags start false while their _finish partners above start true; a change to
    // one default has to keep the pair in step.
    for (const std::atomic<bool>* flag :
         {&GlobalValue::s_safety_stop0, &GlobalValue::s_safety_stop1, &GlobalValue::s_safety_stop2,
          &GlobalValue::s_safety_zfstop, &GlobalValue::s_shutdown, &GlobalValue::s_global_sim,
          &GlobalValue::s_filesystem_init})
        EXPECT_FALSE(flag->load());
}

TEST(GlobalValueAtLoad, NumbersTextsAndRecords) {
    // Both counts start high instead of at 0, so a test such as "count > 5000" already holds at
    // load, before the first heartbeat.
    EXPECT_EQ(GlobalValue::s_heartbeat_count.load(), 100000);
    EXPECT_EQ(GlobalValue::s_heartbeat_pad_count.load(), 100000);
    EXPECT_DOUBLE_EQ(GlobalValue::s_step_car_value.load(), 0.0005);
    EXPECT_DOUBLE_EQ(GlobalValue::s_step_joint_value.load(), 0.0087242);
    EXPECT_EQ(GlobalValue::s_softwareVersion, "V4.3.1_20251114");
    EXPECT_EQ(GlobalValue::s_softwareBuildVersion, "202511141017-67a2c0ffa");
    // Together with the literal above, which has a single hyphen, this fixes both parts:
    // 202511141017 before it and 67a2c0ffa after it.
    EXPECT_EQ(GlobalValue::s_softwareBuildVersion,
              rc::control::build_time + "-" + rc::control::git_hash);
    for (const std::string* v : {&GlobalValue::s_IOVersion, &GlobalValue::s_IO_Hardware_Version,
                                 &GlobalValue::s_safetyVersion, &GlobalValue::s_safety_Hardware_Version,
                                 &GlobalValue::s_servoVersion, &GlobalValue::s_flangeVersion})
        EXPECT_EQ(*v, "V0.0.0");

    const auto& arc = GlobalValue::s_arc_system_params;
    EXPECT_EQ(arc.queue_coeff_K, 2.0);
    // The comparison is exact. It works because 0.165 gives the same double on both sides; a field
    // narrowed to float would no longer match.
    EXPECT_EQ(arc.lag_time, 0.165);
    EXPECT_EQ(arc.track_start_time, 2.0);
    EXPECT_EQ(arc.sensitivity_coeff[0], 0.5);
    EXPECT_EQ(arc.sensitivity_coeff[1], 0.5);
    EXPECT_EQ(arc.current_diff_constant, 12.0);
    EXPECT_EQ(arc.current_diff_value, 2.0);
    EXPECT_FALSE(arc.vertical_sign_inverted || arc.measure_lag || arc.arc_frame_rotated);
    EXPECT_EQ(arc.confirm_count, 1);

    EXPECT_EQ(GlobalValue::s_path_search_data.capacity(), 2048u);
    EXPECT_TRUE(GlobalValue::s_path_search_data.is_empty());
    EXPECT_EQ(rc::control::ProgramRunState::relative_lua_line.load(), -1);
    EXPECT_EQ(rc::control::ModbusServerState::connected.load(), 1);
    EXPECT_EQ(rc::control::ModbusServerState::enabled.load(), 1);
}

TEST(GlobalValueAtLoad, LoadTimeTables) {
    // A variable separate from GlobalValue::s_softwareVersion, and with a lower-case v, so it does
    // not equal the "V0.0.0" texts either.
    EXPECT_EQ(rc::control::softwareVersion, "v0.0.0");
    EXPECT_EQ(rc::control::deliveredtoken, 0);
    EXPECT_TRUE(rc::control::targetRecoverProjectName.empty());
}

TEST(StateNames, AreTheTextsShownToUsers) {
    // The position in each array is the state number, so inserting or reordering a state shifts
    // the names after it and fails here.
    const char* robot[] = {"Start", "Initialize", "Logout", "Login", "Poweroff", "Disable", "Enable", "Update"};
    for (int i = 0; i < 8; ++i) EXPECT_STREQ(rc::control::robotStateName(i), robot[i]);
    const char* program[] = {"Stopped", "Stopping", "Running", "Paused", "Pausing", "TaskRunning"};
    for (int i = 0; i < 6; ++i) EXPECT_STREQ(rc::control::programStateName(i), program[i]);
    // Numbers 1 and 11 give a single space, which is not the empty text that numbers outside the
    // table give.
    const char* safety[] = {"Init", " ", "Wait", "Config", "Poweroff", "Run", "Recovery", "Stop2",
                            "Stop1", "Stop0", "Model", " ", "Reduce", "BooT", "Fail", "Armboot"};
    for (int i = 0; i < 16; ++i) EXPECT_STREQ(rc::control::safetyStateName(i), safety[i]) << i;
    EXPECT_STREQ(rc::control::operationModeName(2), "Remote");
    for (int bad : {-1, 16, 1000}) EXPECT_STREQ(rc::control::safetyStateName(bad), "");
    EXPECT_STREQ(rc::control::robotStateName(8), "");
}

TEST(Heartbeat, SaturatesInsteadOfOverflowing) {
    // The first two steps reach INT_MAX and the other three must leave it there; a plain atomic
    // increment would wrap to INT_MIN.
    std::atomic<int> counter{INT_MAX - 2};
    for (int i = 0; i < 5; ++i) rc::control::saturatingIncrement(counter);
    EXPECT_EQ(counter.load(), INT_MAX);
}

// Several milliseconds counted at once: exact below the top, then held there.
TEST(Heartbeat, AddingManyAtOnceSaturates) {
    struct Case {
        int start;
        int add;
        int expected;
    };
    // INT_MAX - 10 plus 10 lands exactly on the top, and plus 11 is the first sum beyond it.
    // INT_MAX - 1 plus INT_MAX does not fit an int, so the limit has to be applied without forming
    // that sum as an int.
    const Case cases[] = {{0, 1, 1},
                          {5, 10, 15},
                          {0, 0, 0},
                          {INT_MAX - 10, 10, INT_MAX},
                          {INT_MAX - 10, 11, INT_MAX},
                          {INT_MAX - 1, INT_MAX, INT_MAX},
                          {INT_MAX, 3, INT_MAX}};
    for (const Case& c : cases) {
        std::atomic<int> counter{c.start};
        rc::control::saturatingAdd(counter, c.add);
        EXPECT_EQ(counter.load(), c.expected) << c.start << " + " << c.add;
    }
}

TEST(Heartbeat, ConcurrentIncrementsAreNotLost) {
    std::atomic<int> counter{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // A separate load and store would let two threads write the same value and lose a
            // step. The total of 4 * 10000 stays far below INT_MAX, so saturation cannot hide a
            // loss.
            for (int i = 0; i < 10000; ++i) rc::control::saturatingIncrement(counter);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter.load(), 40000);
}

}  // namespace
