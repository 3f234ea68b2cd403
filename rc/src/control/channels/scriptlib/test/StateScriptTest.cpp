// The robot-state getters, the seam-tracking functions and the EtherCAT and
// external-axis functions in a real script host: every getter reads its own
// field of the status snapshot (or of the arm cycle's record) in the units
// the real-time side keeps; the seam functions' refusals, the tasks they
// leave for the owner's line hook and what they put into the tracking ring;
// the process-data functions on the simulated bus image, byte and bit.
#include <gtest/gtest.h>

#include <lua.hpp>
#include <rapidjson/document.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ScriptTestHost.h"
#include "busdevice/control/BusControl.h"
#include "busdevice/control/EAxisControl.h"
#include "busdevice/control/safety/SafetyControlOld.h"
#include "busdevice/ethercat/EcManager.h"
#include "busdevice/image/EAxis_402.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/cycle/InfoData.h"
#include "control/filesystem/EAxisConfig.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/System.h"
#include "control/model/StatusSnapshot.h"
#include "control/motion/PathTrackControl.h"
#include "control/channels/scriptlib/StateScript.h"
#include "control/task/seam/SeamTrackTasks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {

// seen(...): each call records its values as one text: "none" for no
// value, numbers as "int 2" or "float 2.5", strings quoted, tables as their
// elements 1 to # in braces.
std::vector<std::string> g_seen;

// Returns 0, so the script gets no value back. One call makes one entry however many values it is
// given, which lets a test match entries to calls by index and tell how far a program got by
// counting them. Entries pile up across runs until someone clears g_seen.
int seen(lua_State* L) {
    g_seen.push_back(test::describeArguments(L));
    return 0;
}

// The fields of the base tell how the program ended; left is filled through the pointer that run()
// puts into its setup, and holds the tasks alive after the script host is gone so that their data
// can be examined.
struct Outcome : test::ScriptOutcome {
    std::vector<std::shared_ptr<Task>> left;  // what the pending slot held
};

// Nanoseconds are cut down to whole milliseconds, not rounded: 12 s and 345999999 ns give 12345.
// Because the cut goes the same way on every reading, an earlier reading can equal a later one but
// not exceed it, which the before/after brackets below depend on.
std::int64_t monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The ring is static and outlives a test, so records left by one test would be counted by the
// next. Dequeuing until the ring reports empty needs no knowledge of how many it holds.
void drainRing() {
    std::array<double, 7> r;
    while (GlobalValue::s_path_search_data.dequeue(r)) {
    }
}

// Reading is destructive: the ring is empty afterwards, so a test calls this once per filling.
// Records come out in the order of dequeuing, and the tests below rely on that being the order in
// which the script wrote them.
std::vector<std::array<double, 7>> takeRing() {
    std::vector<std::array<double, 7>> out;
    std::array<double, 7> r;
    while (GlobalValue::s_path_search_data.dequeue(r)) out.push_back(r);
    return out;
}

// The functions under test work on process-wide objects (the two data blocks, the joint count, the
// arc settings, the tracking flag and ring), so a fresh script host alone does not isolate a test.
// This fixture puts those objects into a known state before the test and restores or clears them
// afterwards.
class StateScriptTest : public test::ScriptLibraryTest {
protected:

    void SetUp() override {
        g_seen.clear();
        // Two blocks are cleared because the getters draw on both: poses, joints and most states
        // come from the status snapshot, while operation mode, home position, encoder count and
        // tool buttons come from s_data_robot.
        StatusSnapshot::s_data_block = DataBlock();
        GlobalValue::s_data_robot = DataBlock();
        savedJoints_ = GlobalValue::s_joint_count.load();
        // Six is what the expected joint tables of six entries and the six-element lists given to
        // write_laser_search_pos assume. A test that wants another count stores it itself and
        // leaves the restoring to TearDown.
        GlobalValue::s_joint_count.store(6);
        savedArc_ = GlobalValue::s_arc_system_params;
        GlobalValue::s_path_track.store(false);
        drainRing();
    }
    // The enable functions leave s_path_track set and some tests set the blend stage, so both go
    // back to their idle values here. Refused programs can leave entries in the error list, which
    // are drained so that a later test does not meet them. The data blocks need nothing, since
    // SetUp overwrites them.
    void TearDown() override {
        GlobalValue::s_joint_count.store(savedJoints_);
        GlobalValue::s_arc_system_params = savedArc_;
        GlobalValue::s_path_track.store(false);
        GlobalValue::s_plan_progress.blend_stage.store(0);
        drainRing();
        test::drainErrors();
    }

    // Runs the program in a host of its own; `startLine` sets the main
    // context's start-line marker (a program running forward to a block).
    // The owner here keeps what the pending slot holds instead of
    // submitting it.
    static Outcome run(const std::string& program, const std::string& startLine = std::string()) {
        Outcome out;
        test::ScriptRunSetup setup;
        setup.startLine = startLine;
        // The setup keeps a bare pointer into out, so out has to exist before the setup and
        // outlive runScript. The run is over before out is returned, so the pointer is not used
        // after that.
        setup.left = &out.left;
        setup.source = test::ScriptRunSetup::kHostsOwnSource;
        // The two target getters are not defined for ordinary programs, so the test hands them to
        // the host under names of its own. Using their real names here would defeat the test that
        // expects type(get_tcp_target_pose) to be 'nil'.
        setup.functions = {{"seen", seen},
                           {"target_pose_for_test", get_tcp_target_pose},
                           {"target_speed_for_test", get_tcp_target_speed}};
        test::runScript(program, setup, out);
        return out;
    }

    // Runs seen(<call>) for each call, one per line, and returns what was seen.
    static std::vector<std::string> see(const std::vector<std::string>& calls) {
        // Clearing first makes entry i of the result belong to calls[i]. A call that is refused
        // ends the program, so later calls leave no entry; callers that index the result therefore
        // assert its size first.
        g_seen.clear();
        std::string program;
        for (const std::string& c : calls) program += "seen(" + c + ")\n";
        const Outcome out = run(program);
        // This has to be EXPECT: the ASSERT macros return without a value and do not compile in a
        // function that returns one. The error text is printed so that a refused call can be found
        // from the failure.
        EXPECT_EQ(out.result, 0) << out.text;
        return g_seen;
    }

    // Values found in SetUp and put back in TearDown; they belong to the process, not to this
    // fixture.
    int savedJoints_ = 0;
    ArcSystemParams savedArc_;
};

// ---- getters ----

FloatPose six(float first) {
    // first, first + 1/8, ... : every value exact in float and double.
    FloatPose p{};
    // six(1.0f) gives 1.0, 1.125, 1.25, 1.375, 1.5 and 1.625. The spread of 0.625 is smaller than
    // the step of 1 between the starting values used for the pose and speed fields, so two such
    // fields share no number and a mixed-up field or element cannot pass by chance.
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = first + 0.125f * static_cast<float>(i);
    return p;
}

// The fields are filled with values that are distinct wherever the type allows it, and one program
// then calls the getters. The expected texts hold the numbers exactly as stored, so a conversion
// between metres and millimetres or radians and degrees would fail here.
TEST_F(StateScriptTest, EveryGetterReadsItsOwnFieldInTheRealTimeSidesUnits) {
    DataBlock& b = StatusSnapshot::s_data_block;
    b.tcpPoseUser = six(1.0f);
    b.tcpVelocityUser = six(2.0f);
    b.tcpAccelerationUser = six(3.0f);
    b.tcpForce = six(4.0f);
    b.flangePose = six(5.0f);
    b.flangeVelocity = six(6.0f);
    b.flangeAcceleration = six(7.0f);
    b.toolOffset = six(-0.5f);
    b.tcpCommandPoseUser = six(8.0f);
    b.tcpCommandVelocityUser = six(9.0f);
    // Fields nobody asks for hold other values, so a getter reading the
    // wrong frame shows.
    b.tcpPose = six(-9.0f);
    b.tcpPoseWorld = six(-8.0f);
    b.flangePoseUser = six(-7.0f);
    b.tcpCommandPose = six(-6.0f);
    // The tens name the quantity and the units the joint: joint 3 has position 13, commanded
    // position 23 and velocity 33. The records beyond the six joints are filled too, so a getter
    // that ignored the joint count would show a seventh value such as 17.
    for (std::size_t j = 0; j < DataBlockPrefix::kJointRecords; ++j) {
        JointStatus& s = b.joints[j];
        const float k = static_cast<float>(j + 1);
        s.position = 10.0f + k;
        s.commandPosition = 20.0f + k;
        s.velocity = 30.0f + k;
        s.commandVelocity = 40.0f + k;
        s.acceleration = 50.0f + k;
        s.commandAcceleration = 60.0f + k;
        s.torque = 70.0f + k;
        s.commandTorque = 80.0f + k;
    }
    // Four different numbers, because get_robot_state returns these in one table and its order
    // matters: robot, program, safety, operation mode gives {6, 3, 5, 1}.
    b.robotState = 6;
    b.programState = 3;
    b.safetyState = 5;
    b.operationMode = 1;
    // This differs from the snapshot's 1 on purpose: get_operation_mode has to answer 2 from here,
    // while the fourth element of get_robot_state stays 1 from the snapshot.
    GlobalValue::s_data_robot.operationMode = 2;  // the arm cycle's own, one refresh ahead
    b.collisionDetected = true;
    b.protectiveStopInput = true;
    // Inputs read 0, 1 and outputs 1, 0 for indices 1 and 2. Swapping the index or mixing inputs
    // with outputs changes an answer. Index 1.9 answers like 1 and 2.5 like 2, so a fractional
    // index is cut, not rounded.
    b.safetyConfigInput0 = false;
    b.safetyConfigInput1 = true;
    b.safetyConfigOutput0 = true;
    b.safetyConfigOutput1 = false;
    b.simulation = true;
    GlobalValue::s_data_robot.atHome = true;
    GlobalValue::s_data_robot.encoderCount = -123456;
    GlobalValue::s_data_robot.toolButtons = {1, 0};
    // 55.9 has to come out as 55; rounding to the nearest would give 56.
    b.globalSpeed = 55.9;
    b.jogSpeed = 30.2;
    ProgramRunState::stepRunMode.store(1);
    ProgramRunState::setText(ProgramRunState::moveLineCode, "B17");
    // Stage 1 is the value that counts as blending; the rules test further down shows that 0 and 2
    // do not.
    GlobalValue::s_plan_progress.blend_stage.store(1);

    struct Case {
        const char* call;
        const char* expected;
    };
    // The expected text carries the Lua kind as well as the value. Most flags answer as integers,
    // for example int 1 for a collision, while the blend status and the tool buttons answer as
    // booleans. Programs compare these values, so turning one form into the other would change how
    // they behave.
    const Case cases[] = {
        {"get_tcp_pose()", "{float 1.0,float 1.125,float 1.25,float 1.375,float 1.5,float 1.625}"},
        {"get_tcp_speed()", "{float 2.0,float 2.125,float 2.25,float 2.375,float 2.5,float 2.625}"},
        {"get_tcp_acceleration()", "{float 3.0,float 3.125,float 3.25,float 3.375,float 3.5,float 3.625}"},
        {"get_tcp_force()", "{float 4.0,float 4.125,float 4.25,float 4.375,float 4.5,float 4.625}"},
        {"get_flange_pose()", "{float 5.0,float 5.125,float 5.25,float 5.375,float 5.5,float 5.625}"},
        {"get_flange_speed()", "{float 6.0,float 6.125,float 6.25,float 6.375,float 6.5,float 6.625}"},
        {"get_flange_acceleration()", "{float 7.0,float 7.125,float 7.25,float 7.375,float 7.5,float 7.625}"},
        {"get_tcp_offset()", "{float -0.5,float -0.375,float -0.25,float -0.125,float 0.0,float 0.125}"},
        {"target_pose_for_test()", "{float 8.0,float 8.125,float 8.25,float 8.375,float 8.5,float 8.625}"},
        {"target_speed_for_test()", "{float 9.0,float 9.125,float 9.25,float 9.375,float 9.5,float 9.625}"},
        // Six joints: the seventh record is not the robot's.
        {"get_actual_joints_position()", "{float 11.0,float 12.0,float 13.0,float 14.0,float 15.0,float 16.0}"},
        {"get_target_joints_position()", "{float 21.0,float 22.0,float 23.0,float 24.0,float 25.0,float 26.0}"},
        {"get_actual_joints_speed()", "{float 31.0,float 32.0,float 33.0,float 34.0,float 35.0,float 36.0}"},
        {"get_target_joints_speed()", "{float 41.0,float 42.0,float 43.0,float 44.0,float 45.0,float 46.0}"},
        {"get_actual_joints_acceleration()", "{float 51.0,float 52.0,float 53.0,float 54.0,float 55.0,float 56.0}"},
        {"get_target_joints_acceleration()", "{float 61.0,float 62.0,float 63.0,float 64.0,float 65.0,float 66.0}"},
        {"get_actual_joints_torque()", "{float 71.0,float 72.0,float 73.0,float 74.0,float 75.0,float 76.0}"},
        {"get_target_joints_torque()", "{float 81.0,float 82.0,float 83.0,float 84.0,float 85.0,float 86.0}"},
        {"get_robot_state()", "{int 6,int 3,int 5,int 1}"},
        {"get_operation_mode()", "int 2"},
        {"get_program_state()", "int 3"},
        {"get_safety_state()", "int 5"},
        {"get_collision_state()", "int 1"},
        {"get_robot_protective_stop_state()", "int 1"},
        // No bus configured: no safety board to ask.
        {"get_robot_automode_protective_stop_state()", "int 0"},
        {"get_robot_in_reduce_mode_state()", "int 0"},
        {"get_robot_at_home_position_state()", "int 1"},
        {"get_robot_safety_in(1)", "int 0"},
        {"get_robot_safety_in(2)", "int 1"},
        {"get_robot_safety_in(1.9)", "int 0"},
        {"get_robot_safety_out(1)", "int 1"},
        {"get_robot_safety_out(2.5)", "int 0"},
        {"get_simulation_state()", "int 1"},
        {"get_program_run_mode()", "int 1"},
        {"read_encoder_count()", "int -123456"},
        {"get_global_speed()", "int 55"},
        {"get_jog_speed()", "int 30"},
        {"get_robot_blend_move_status()", "true"},
        {"get_tool_button_status()", "{true,false}"},
        {"get_move_line_code()", "'B17'"},
        {"enable_test_mode()", "none"},
    };
    std::vector<std::string> calls;
    for (const Case& c : cases) calls.emplace_back(c.call);
    const std::vector<std::string> got = see(calls);
    // A missing entry would shift later answers to the wrong case and let the loop read past the
    // end of got, so the count is settled before any index is used.
    ASSERT_EQ(got.size(), std::size(cases));
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], cases[i].expected) << cases[i].call;
    // TearDown does not cover the program run state, so this test puts back the run mode and line
    // code it changed.
    ProgramRunState::stepRunMode.store(0);
    ProgramRunState::setText(ProgramRunState::moveLineCode, std::string());
}

// This covers the registry and the host together: the names must stand in the registry in this
// order, and the getters must arrive in a running program as functions. A newly registered getter
// has to be added to the list and to its count.
TEST_F(StateScriptTest, ProgramsSeeEveryFunctionOfTheFamiliesInOrderButTheTwoTargetGetters) {
    const char* registered[] = {
        "get_tcp_pose", "get_tcp_speed", "get_tcp_acceleration", "get_tcp_force", "get_flange_pose",
        "get_flange_speed", "get_flange_acceleration", "get_actual_joints_position", "get_target_joints_position",
        "get_actual_joints_torque", "get_target_joints_torque", "get_actual_joints_speed",
        "get_target_joints_speed", "get_actual_joints_acceleration", "get_target_joints_acceleration",
        "get_tcp_offset", "is_valid", "get_operation_mode", "get_global_speed", "get_jog_speed", "get_robot_state",
        "language", "get_program_state", "get_safety_state", "get_collision_state",
        "get_robot_protective_stop_state", "get_robot_automode_protective_stop_state",
        "get_robot_in_reduce_mode_state", "get_robot_at_home_position_state", "get_robot_safety_in",
        "get_robot_safety_out", "get_simulation_state", "get_program_run_mode", "read_encoder_count",
        "get_home_path", "get_current_project", "enable_test_mode", "get_hardware_clock",
        "get_robot_blend_move_status", "get_tool_button_status", "get_move_line_code"};
    EXPECT_EQ(std::size(registered), 41u);
    const std::vector<std::string> seam = {
        "enable_laser_track", "disable_laser_track", "reset_laser_track", "set_laser_track_params",
        "write_laser_search_pos", "clean_laser_pos_list", "enable_arc_track", "disable_arc_track",
        "set_arc_track_params", "write_arc_current_data", "clear_arc_current_data", "reset_arc_track",
        "set_arc_system_params", "get_arc_track_lag_time"};
    const std::vector<std::string> bus = {"get_eaxis_pos",    "get_eaxis_vel",     "get_eaxis_acc",
                                          "read_ecslave_pdo", "write_ecslave_pdo", "write_pdo_bit"};
    // Each family in the order programs have them defined, one after the
    // other.
    const std::vector<std::string> names = SysFunRegistry::names();
    const std::vector<std::string> getters(std::begin(registered), std::end(registered));
    for (const std::vector<std::string>* family : {&getters, &seam, &bus}) {
        // The search finds the first name of the family, and the walk below then compares
        // neighbours one by one. The names must therefore be adjacent: a foreign name registered
        // in the middle fails just like a swapped pair.
        auto at = std::find(names.begin(), names.end(), family->front());
        ASSERT_NE(at, names.end()) << family->front();
        for (const std::string& name : *family) {
            // The iterator is dereferenced on the following line, so a registry that ends in the
            // middle of a family has to stop the test here.
            ASSERT_NE(at, names.end());
            EXPECT_EQ(*at, name);
            ++at;
        }
    }
    // The seam family comes after the getters, the bus family after it.
    EXPECT_LT(std::find(names.begin(), names.end(), getters.back()), std::find(names.begin(), names.end(), seam.front()));
    // Position is compared through the last name of one family and the first name of the next.
    // Other names may stand between two families, but the families may not overlap or change
    // places.
    EXPECT_LT(std::find(names.begin(), names.end(), seam.back()), std::find(names.begin(), names.end(), bus.front()));
    // In Lua, type() of an undefined global answers 'nil' instead of raising an error, so one
    // program can ask about names that exist and names that must not.
    std::vector<std::string> calls;
    for (const char* name : registered) calls.push_back(std::string("type(") + name + ")");
    calls.emplace_back("type(get_tcp_target_pose)");
    calls.emplace_back("type(get_tcp_target_speed)");
    const std::vector<std::string> got = see(calls);
    ASSERT_EQ(got.size(), calls.size());
    // The last two entries are the target getters, which must be nil, so the loop stops before
    // them. Adding 2 to i, rather than subtracting 2 from the unsigned size, avoids a wrap to a
    // huge number if the size were below two.
    for (std::size_t i = 0; i + 2 < got.size(); ++i) EXPECT_EQ(got[i], "'function'") << calls[i];
    EXPECT_EQ(got[got.size() - 2], "'nil'");
    EXPECT_EQ(got[got.size() - 1], "'nil'");
}

TEST_F(StateScriptTest, JointTablesFollowTheJointCount) {
    for (std::size_t j = 0; j < DataBlockPrefix::kJointRecords; ++j)
        StatusSnapshot::s_data_block.joints[j].position = 0.5f + static_cast<float>(j);
    struct Case {
        int joints;
        const char* expected;
    };
    // A count of 0 still gives a table, an empty one, so a program can take its length without
    // testing for nil. A count of 9 is above the number of joint records and is cut to them;
    // following the count blindly would read past the array.
    const Case cases[] = {
        {0, "{}"},
        {1, "{float 0.5}"},
        {7, "{float 0.5,float 1.5,float 2.5,float 3.5,float 4.5,float 5.5,float 6.5}"},
        {9, "{float 0.5,float 1.5,float 2.5,float 3.5,float 4.5,float 5.5,float 6.5}"},  // the record's seven
    };
    for (const Case& c : cases) {
        // The count is stored before the program starts, and one process runs through all four
        // values, so the getter has to read it at call time and not keep an earlier one.
        GlobalValue::s_joint_count.store(c.joints);
        EXPECT_EQ(see({"get_actual_joints_position()"}), std::vector<std::string>{c.expected}) << c.joints;
    }
}

TEST_F(StateScriptTest, StateDerivedAnswersFollowTheirRules) {
    struct Case {
        const char* name;
        std::function<void()> set;
        const char* call;
        const char* expected;
    };
    DataBlock& b = StatusSnapshot::s_data_block;
    // Speeds are cut toward zero: 0.99 becomes 0 and -2.7 becomes -2, where rounding down would
    // give -3. Reduced mode is tested at 12 and at both neighbours, so a range comparison in place
    // of equality would show.
    const Case cases[] = {
        {"reduce only for 12", [&] { b.safetyState = 12; }, "get_robot_in_reduce_mode_state()", "int 1"},
        {"not reduce at 11", [&] { b.safetyState = 11; }, "get_robot_in_reduce_mode_state()", "int 0"},
        {"not reduce at 13", [&] { b.safetyState = 13; }, "get_robot_in_reduce_mode_state()", "int 0"},
        {"full speed", [&] { b.globalSpeed = 100.0; }, "get_global_speed()", "int 100"},
        {"speed below one", [&] { b.globalSpeed = 0.99; }, "get_global_speed()", "int 0"},
        {"jog speed toward zero", [&] { b.jogSpeed = -2.7; }, "get_jog_speed()", "int -2"},
        {"not blending", [] { GlobalValue::s_plan_progress.blend_stage.store(0); }, "get_robot_blend_move_status()",
         "false"},
        {"singularity handling is no blend", [] { GlobalValue::s_plan_progress.blend_stage.store(2); },
         "get_robot_blend_move_status()", "false"},
        {"button S", [] { GlobalValue::s_data_robot.toolButtons = {0, 1}; }, "get_tool_button_status()",
         "{false,true}"},
        {"empty line code", [] { ProgramRunState::setText(ProgramRunState::moveLineCode, ""); },
         "get_move_line_code()", "''"},
        {"no collision", [&] { b.collisionDetected = false; }, "get_collision_state()", "int 0"},
        {"positive encoder", [] { GlobalValue::s_data_robot.encoderCount = 2147483647; }, "read_encoder_count()",
         "int 2147483647"},
    };
    // The setters run one at a time, right before their own call, and not while the table is
    // built. What a case sets stays in place for the following ones, so a case that needs a
    // particular field has to set it itself.
    for (const Case& c : cases) {
        c.set();
        EXPECT_EQ(see({c.call}), std::vector<std::string>{c.expected}) << c.name;
    }
}

// The file system and settings objects are shared by the whole process. Home path, settings
// document and language are read first and put back at the end, and the last check confirms that
// the project name really returned.
TEST_F(StateScriptTest, SettingsGettersAnswerTheHomeProjectAndLanguage) {
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    const std::shared_ptr<SystemSetting> setting = fs->getSystemSetting();
    const std::string home = fs->getParentPath();
    const std::string project = setting->getProject();
    const std::string launguage = setting->getLaunguage();
    fs->setParentPath("/srv/brix-home");
    // The running project is the one the settings document was loaded with.
    rapidjson::Document saved;
    // Two separate documents are taken: this one stays untouched for restoring, while the second
    // is edited and loaded. A RapidJSON document moves its content on assignment, so copying one
    // from the other with a plain assignment is not possible.
    setting->toDom(saved);
    rapidjson::Document loaded;
    setting->toDom(loaded);
    // With the allocator passed in, RapidJSON copies the string into the document's own memory. It
    // has to be the allocator of this same document, because the value lives as long as that
    // memory does.
    loaded["project"].SetString("weld_cell", loaded.GetAllocator());
    setting->fromDom(loaded);
    EXPECT_EQ(see({"get_home_path()", "get_current_project()"}),
              (std::vector<std::string>{"'/srv/brix-home'", "'weld_cell'"}));
    struct Case {
        const char* language;
        const char* expected;
    };
    // Codes are matched exactly, so "EN" is as unknown as "de". An unknown code gives no value at
    // all, which seen() records as none; an explicit nil would be recorded differently.
    const Case cases[] = {{"en", "int 0"}, {"zh", "int 1"}, {"ja", "int 2"}, {"th", "int 3"},
                          {"de", "none"},  {"EN", "none"},  {"", "none"}};
    for (const Case& c : cases) {
        setting->setLaunguage(c.language);
        EXPECT_EQ(see({"language()"}), std::vector<std::string>{c.expected}) << c.language;
    }
    // The language is set after the document is loaded, so the saved code is what remains whatever
    // the load did to it.
    fs->setParentPath(home);
    setting->fromDom(saved);
    setting->setLaunguage(launguage);
    EXPECT_EQ(setting->getProject(), project);
}

TEST_F(StateScriptTest, IsValidIsATruthTestOfAnyValue) {
    struct Case {
        const char* argument;
        const char* expected;
    };
    // Numbers count by size, not by being different from zero: 0.00000001 is false and 0.0000002
    // is true, with the same result for a small negative number. Text that reads as a number
    // follows the number, so '0' is false and '12' is true, while other non-empty text is true.
    // Tables count by their sequence length, so {x = 1}, which has a key but no element 1, is
    // false.
    const Case cases[] = {
        {"", "false"},          {"0", "false"},         {"0.5", "true"},      {"-0.5", "true"},
        {"0.00000001", "false"}, {"-0.00000001", "false"}, {"0.0000002", "true"}, {"'0'", "false"},
        {"'0.00000001'", "false"}, {"'12'", "true"},    {"''", "false"},      {"'a'", "true"},
        {"nil", "false"},        {"{}", "false"},        {"{1}", "true"},      {"{x = 1}", "false"},
        {"true", "true"},        {"false", "false"},
    };
    std::vector<std::string> calls;
    for (const Case& c : cases) calls.push_back(std::string("is_valid(") + c.argument + ")");
    const std::vector<std::string> got = see(calls);
    ASSERT_EQ(got.size(), std::size(cases));
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], cases[i].expected) << calls[i];

    // Running forward to the start line, the main state gets no answer.
    g_seen.clear();
    // A start line makes the host treat the program as running forward to block B1. The function
    // then returns no value rather than false, and seen() is still reached, so the skipped call
    // has not ended the program.
    const Outcome out = run("seen(is_valid(1))", "B1");
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(g_seen, std::vector<std::string>{"none"});
}

TEST_F(StateScriptTest, HardwareClockIsTheMonotonicClockInMilliseconds) {
    // The script's reading is taken between two readings of the same clock, cut to milliseconds in
    // the same way, so it has to lie within them, ends included. A wall clock would fall far
    // outside.
    const std::int64_t before = monotonicMs();
    const std::vector<std::string> got = see({"get_hardware_clock()"});
    const std::int64_t after = monotonicMs();
    ASSERT_EQ(got.size(), 1u);
    // rfind with position 0 tests for a prefix. It checks that the answer is an integer and not a
    // float, and it also guards the next step: substr(4) drops exactly these four characters, and
    // stoll throws if no number follows.
    ASSERT_EQ(got[0].rfind("int ", 0), 0u) << got[0];
    const std::int64_t ms = std::stoll(got[0].substr(4));
    EXPECT_GE(ms, before);
    EXPECT_LE(ms, after);
    g_seen.clear();
    // Many of these readings fall within the same millisecond, so equal values are accepted and
    // only a step backwards clears ok. Once cleared, ok stays false, so a single bad step is
    // enough to fail.
    const Outcome out = run(
        "local last = get_hardware_clock() local ok = true\n"
        "for i = 1, 20000 do local now = get_hardware_clock() if now < last then ok = false end last = now end\n"
        "seen(ok)");
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(g_seen, std::vector<std::string>{"true"});
}

TEST_F(StateScriptTest, TestModeLetsAProgramCatchTheScriptErrorsOfItsHost) {
    g_seen.clear();
    // Index 3 is used because it is refused with a script error. With test mode on, pcall returns
    // false and the message, and the program goes on to seen().
    Outcome out = run("enable_test_mode()\nlocal ok, e = pcall(get_robot_safety_in, 3)\nseen(ok, e)");
    ASSERT_EQ(out.result, 0) << out.text;
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].rfind("false '", 0), 0u) << g_seen[0];
    EXPECT_NE(g_seen[0].find("Parameter mismatch"), std::string::npos) << g_seen[0];
    // Without it the same call ends the program, pcall or not.
    g_seen.clear();
    // The second run gets its own host, so the test mode switched on above does not carry over.
    // The error passes through pcall, the run ends with result -1 and error number 1, and seen()
    // is not reached.
    out = run("local ok, e = pcall(get_robot_safety_in, 3)\nseen(ok, e)");
    EXPECT_EQ(out.result, -1);
    EXPECT_EQ(out.number, 1);
    EXPECT_TRUE(g_seen.empty());
}

// ---- refusals ----

// The call on line 2, after seen(1).
using Refused = test::ProgramRefusal;

// The parameter gives a name, the call, the expected result and error number, and the message. One
// body serves all refusals, so they are held to the same rule: stop the program and change
// nothing.
class StateScriptRefusal : public StateScriptTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(StateScriptRefusal, EndsTheProgramWithTheCallsErrorAndLeavesNothing) {
    const Refused& c = GetParam();
    // A copy, not a reference: the settings are a static object, and a refused call that wrote to
    // it would otherwise change both sides of the comparison.
    const ArcSystemParams arcBefore = GlobalValue::s_arc_system_params;
    g_seen.clear();
    const Outcome out = run(std::string("seen(1)\n") + c.call + "\nseen(2)");
    test::expectRunRefused(out, c);
    EXPECT_EQ(g_seen, std::vector<std::string>{"int 1"});
    EXPECT_TRUE(out.left.empty());
    EXPECT_FALSE(GlobalValue::s_path_track.load());
    EXPECT_EQ(GlobalValue::s_path_search_data.size(), 0);
    const ArcSystemParams& arc = GlobalValue::s_arc_system_params;
    // Several settings calls are refused for a late argument: in system_negative_diff_value five
    // good arguments come before the bad -0.1. Comparing with the earlier copy catches a function
    // that stores arguments as it reads them.
    EXPECT_EQ(arc.queue_coeff_K, arcBefore.queue_coeff_K);
    EXPECT_EQ(arc.lag_time, arcBefore.lag_time);
    EXPECT_EQ(arc.current_diff_constant, arcBefore.current_diff_constant);
    EXPECT_EQ(arc.vertical_sign_inverted, arcBefore.vertical_sign_inverted);
    EXPECT_EQ(arc.confirm_count, arcBefore.confirm_count);
}

constexpr const char* kMismatch = "doString:2: Parameter mismatch";
constexpr const char* kTooFew = "doString:2: Too few parameters";
// These are macros and not constants because the cases rely on adjacent string literals being
// joined, which does not work with a const char pointer. The head supplies three good arguments,
// so a case built on it can go wrong from the fourth one on.
#define LASER_HEAD "set_laser_track_params(1, 16, 0.1, "
#define ARC_SYSTEM "set_arc_system_params("

// There are two kinds of refusal. Result -1 with a number is the controller's own script error,
// either too few parameters or a mismatch. Result 1 with number 0 is Lua's argument check, whose
// text names the argument and function. A call can give both: get_robot_safety_in(0.5) is a number
// but no valid index, so it is a mismatch, while '1' fails on its type. Case names become test
// names, so they must be unique and contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Calls, StateScriptRefusal,
    ::testing::Values(
        // getters
        Refused{"safety_in_without_index", "get_robot_safety_in()", -1, 1, kTooFew},
        Refused{"safety_in_half", "get_robot_safety_in(0.5)", -1, 1, kMismatch},
        Refused{"safety_in_three", "get_robot_safety_in(3)", -1, 1, kMismatch},
        Refused{"safety_in_nan", "get_robot_safety_in(0/0)", -1, 1, kMismatch},
        Refused{"safety_in_of_text", "get_robot_safety_in('1')", 1, 0,
                "bad argument #1 to 'get_robot_safety_in' (number expected, got string)"},
        Refused{"safety_out_zero", "get_robot_safety_out(0)", -1, 1, kMismatch},
        Refused{"safety_out_without_index", "get_robot_safety_out()", -1, 1, kTooFew},
        // laser settings
        Refused{"laser_eight_arguments", LASER_HEAD "{true, true}, {1, 2}, {3, 4}, {0.01, 0.02}, {0.1, 0.2})", -1,
                1, kTooFew},
        Refused{"laser_active_no_table", LASER_HEAD "5, {1, 2}, {3, 4}, {0.01, 0.02}, {0.1, 0.2}, {0, 0})", 1, 0,
                "bad argument #4 to 'set_laser_track_params' (table expected, got number)"},
        Refused{"laser_kp_of_three", LASER_HEAD "{true, true}, {1, 2, 3}, {3, 4}, {0.01, 0.02}, {0.1, 0.2}, {0, 0})",
                -1, 4, kMismatch},
        Refused{"laser_filter_no_table", LASER_HEAD "{true, true}, {1, 2}, {3, 4}, {0.01, 0.02}, {0.1, 0.2}, 0)",
                -1, 4, kMismatch},
        Refused{"laser_active_of_one", LASER_HEAD "{true}, {1, 2}, {3, 4}, {0.01, 0.02}, {0.1, 0.2}, {0, 0})", -1,
                4, kMismatch},
        Refused{"laser_active_numbers", LASER_HEAD "{1, 0}, {1, 2}, {3, 4}, {0.01, 0.02}, {0.1, 0.2}, {0, 0})", 1,
                0, "bad argument #4 to 'set_laser_track_params'"},
        Refused{"laser_plane_text",
                "set_laser_track_params('xy', 16, 0.1, {true, true}, {1, 2}, {3, 4}, {0.01, 0.02}, {0.1, 0.2}, {0, 0})",
                1, 0, "bad argument #1 to 'set_laser_track_params' (number expected, got string)"},
        Refused{"laser_length_flag_number",
                LASER_HEAD "{true, true}, {1, 2}, {3, 4}, {0.01, 0.02}, {0.1, 0.2}, {0, 0}, 1)", 1, 0,
                "bad argument #10 to 'set_laser_track_params' (boolean expected, got number)"},
        // arc settings
        Refused{"arc_seven_arguments", "set_arc_track_params(16, {true, true}, {1, 2}, {3, 4}, {1, 1}, {1, 1}, 180)",
                -1, 1, kTooFew},
        Refused{"arc_active_no_table", "set_arc_track_params(16, true, {1, 2}, {3, 4}, {1, 1}, {1, 1}, 180, 0)", -1,
                2, kMismatch},
        Refused{"arc_speed_of_one", "set_arc_track_params(16, {true, true}, {1, 2}, {3, 4}, {1, 1}, {1}, 180, 0)",
                -1, 2, kMismatch},
        Refused{"arc_current_a_table",
                "set_arc_track_params(16, {true, true}, {1, 2}, {3, 4}, {1, 1}, {1, 1}, {180}, 0)", 1, 0,
                "bad argument #7 to 'set_arc_track_params' (number expected, got table)"},
        Refused{"arc_ninth_a_number",
                "set_arc_track_params(16, {true, true}, {1, 2}, {3, 4}, {1, 1}, {1, 1}, 180, 0, 1)", 1, 0,
                "bad argument #9 to 'set_arc_track_params' (boolean expected, got number)"},
        // arc system settings: checked before anything is written
        Refused{"system_five_arguments", ARC_SYSTEM "2, 0, 0, {1, 1}, 1)", -1, 1, kTooFew},
        Refused{"system_queue_below_two", ARC_SYSTEM "1, 0, 0, {1, 1}, 1, 0)", -1, 1, kMismatch},
        Refused{"system_diff_constant_zero", ARC_SYSTEM "2, 0, 0, {1, 1}, 0, 0)", -1, 1, kMismatch},
        Refused{"system_negative_lag", ARC_SYSTEM "2, -1, 0, {1, 1}, 1, 0)", -1, 1, kMismatch},
        Refused{"system_negative_start", ARC_SYSTEM "2, 0, -0.5, {1, 1}, 1, 0)", -1, 1, kMismatch},
        Refused{"system_sensitivity_of_one", ARC_SYSTEM "2, 0, 0, {1}, 1, 0)", -1, 1, kMismatch},
        Refused{"system_negative_diff_value", ARC_SYSTEM "2, 0, 0, {1, 1}, 1, -0.1)", -1, 1, kMismatch},
        Refused{"system_queue_text", ARC_SYSTEM "'2', 0, 0, {1, 1}, 1, 0)", -1, 1, kMismatch},
        Refused{"system_queue_infinite", ARC_SYSTEM "math.huge, 0, 0, {1, 1}, 1, 0)", -1, 1, kMismatch},
        Refused{"system_flag_a_number", ARC_SYSTEM "2, 0, 0, {1, 1}, 1, 0, 1)", 1, 0,
                "bad argument #7 to 'set_arc_system_params' (boolean expected, got number)"},
        Refused{"system_count_text", ARC_SYSTEM "2, 0, 0, {1, 1}, 1, 0, true, true, true, 'x')", 1, 0,
                "bad argument #10 to 'set_arc_system_params'"},
        // measurements
        Refused{"search_without_list", "write_laser_search_pos()", -1, 1, kTooFew},
        Refused{"search_of_five", "write_laser_search_pos({0.001, 0, 0, 0, 0})", -1, 1, kMismatch},
        Refused{"search_of_a_number", "write_laser_search_pos(0.001)", -1, 1, kMismatch},
        Refused{"search_not_finite", "write_laser_search_pos({0/0, 0, 0, 0, 0, 0})", -1, 1, kMismatch},
        Refused{"search_of_words", "write_laser_search_pos({'a', 0, 0, 0, 0, 0})", 1, 0,
                "bad argument #1 to 'write_laser_search_pos'"},
        Refused{"current_without_value", "write_arc_current_data()", -1, 1, kTooFew},
        Refused{"current_of_text", "write_arc_current_data('x')", 1, 0,
                "bad argument #1 to 'write_arc_current_data' (number expected, got string)"},
        // process data without a name map
        Refused{"pdo_without_name", "read_ecslave_pdo()", -1, 1, kTooFew},
        Refused{"pdo_without_map", "read_ecslave_pdo('safetyboard.robotOpModeUi')", -1, 2, kMismatch},
        Refused{"pdo_write_one_argument", "write_ecslave_pdo('safetyboard.robotOpModeUi')", -1, 1, kTooFew},
        Refused{"pdo_bit_two_arguments", "write_pdo_bit('safetyboard.robotOpModeUi', 1)", -1, 1, kTooFew},
        Refused{"pdo_name_a_number", "read_ecslave_pdo(5)", 1, 0,
                "bad argument #1 to 'read_ecslave_pdo' (string expected, got number)"},
        // external axes
        Refused{"eaxis_without_name", "get_eaxis_pos()", -1, 1, kTooFew},
        Refused{"eaxis_not_configured", "get_eaxis_vel('no_such_axis')", -1, 1, "doString:2: Can not find target eaxis"},
        Refused{"eaxis_name_a_number", "get_eaxis_acc(1)", 1, 0,
                "bad argument #1 to 'get_eaxis_acc' (string expected, got number)"}),
    [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

#undef LASER_HEAD
#undef ARC_SYSTEM

// ---- seam tasks ----

struct BuiltTask {
    const char* name;
    const char* call;
    int main;
    int sub;
    Task::BlockType block;
    // May be empty, in which case only the task types and block mode are compared. It runs after
    // the program has ended, so it can look at global effects as well as at the task.
    std::function<void(const Task&)> check;  // the task's data
};

// The pointer cast gives null for another type, so the laser task is tried first. The reference
// cast throws std::bad_cast if the task is no arc settings task either, which fails the test
// instead of reading a wrong object. The returned reference is valid only while the task lives.
const v::tpl::PathTrackParam& paramOf(const Task& t) {
    if (const auto* laser = dynamic_cast<const SetLaserTrackParametersTask*>(&t)) return laser->track_param;
    return dynamic_cast<const SetArcTrackParametersTask&>(t).track_param;
}

// These values hold for a task that has been built but not run. Running an arc settings task
// copies the arc system settings over these same fields, so this check must come before any run().
void expectNewRecordArcFields(const v::tpl::PathTrackParam& p) {
    // The fields the call does not set keep a new record's values.
    EXPECT_EQ(p.sampleScale, 1.0);
    EXPECT_EQ(p.periodOffset, 2.0);
    EXPECT_EQ(p.clockOffset, 0.165);
    EXPECT_EQ(p.lagStartTime, 2.0);
    EXPECT_EQ(p.gain[0], 0.5);
    EXPECT_EQ(p.gain[1], 0.5);
    EXPECT_EQ(p.gainDivisor, 12.0);
    EXPECT_EQ(p.deadband, 2.0);
    EXPECT_EQ(p.option, 1);
}

// The expected numbers follow LASER_CALL argument by argument. The two elements of a pair differ
// throughout, so swapping lateral and vertical values, or taking one pair for another, shows.
void expectLaser(const Task& t, int type, bool lengthAdjust) {
    const v::tpl::PathTrackParam& p = paramOf(t);
    EXPECT_EQ(p.trackType, type);
    EXPECT_EQ(p.sensorMode, 2);  // 2.7 truncated
    EXPECT_EQ(p.sampleWindow, 20.0);
    EXPECT_EQ(p.sensorDistance, 0.05);  // metres, unconverted
    EXPECT_TRUE(p.lateralOn);
    EXPECT_FALSE(p.verticalOn);
    EXPECT_EQ(p.compKp[0], 1.5);
    EXPECT_EQ(p.compKp[1], 2.5);
    EXPECT_EQ(p.compKd[0], 0.25);
    EXPECT_EQ(p.compKd[1], 0.75);
    EXPECT_EQ(p.offsetLimit[0], 0.01);
    EXPECT_EQ(p.offsetLimit[1], 0.02);
    EXPECT_EQ(p.compSpeedLimit[0], 0.003);
    EXPECT_EQ(p.compSpeedLimit[1], 0.004);
    // The ninth argument, the pair {0.9, 0.8}, ends up here. It is required in the call, as the
    // case with eight arguments among the refusals shows.
    EXPECT_EQ(p.reserved[0], 0.9);
    EXPECT_EQ(p.reserved[1], 0.8);
    EXPECT_EQ(p.trackLengthAdjust, lengthAdjust);
    // A laser call has no argument for a current, so the record keeps 200; an arc call puts its
    // seventh argument, 180, into the same field.
    EXPECT_EQ(p.refCurrent, 200.0);
    expectNewRecordArcFields(p);
}

// The on/off pair is the reverse of the laser case, {false, true}, so a builder that fixed these
// flags would fail one of the two checks.
void expectArc(const Task& t, int type) {
    const v::tpl::PathTrackParam& p = paramOf(t);
    EXPECT_EQ(p.trackType, type);
    EXPECT_EQ(p.sampleWindow, 12.0);
    EXPECT_FALSE(p.lateralOn);
    EXPECT_TRUE(p.verticalOn);
    EXPECT_EQ(p.compKp[0], 3.0);
    EXPECT_EQ(p.compKp[1], 4.0);
    EXPECT_EQ(p.compKd[0], 5.0);
    EXPECT_EQ(p.compKd[1], 6.0);
    EXPECT_EQ(p.offsetLimit[0], 0.005);
    EXPECT_EQ(p.offsetLimit[1], 0.006);
    EXPECT_EQ(p.compSpeedLimit[0], 0.007);
    EXPECT_EQ(p.compSpeedLimit[1], 0.008);
    EXPECT_EQ(p.refCurrent, 180.0);
    // An arc call has no arguments for the sensor mode, the reserved pair or the length
    // adjustment, so they have to keep their zero values even though the record type is shared
    // with the laser.
    EXPECT_EQ(p.sensorMode, 0);
    EXPECT_EQ(p.reserved[0], 0.0);
    EXPECT_FALSE(p.trackLengthAdjust);
    expectNewRecordArcFields(p);
}

// The closing bracket is left to the cases, which lets them append the optional tenth and eleventh
// arguments to the same nine.
#define LASER_CALL "set_laser_track_params(2.7, 20, 0.05, {true, false}, {1.5, 2.5}, {0.25, 0.75}, " \
                   "{0.01, 0.02}, {0.003, 0.004}, {0.9, 0.8}"
// The eighth argument is text here and the number 0 in the arc system test below. Both are
// accepted, so its type is not checked, although leaving it out is refused as too few parameters.
#define ARC_CALL "set_arc_track_params(12, {false, true}, {3, 4}, {5, 6}, {0.005, 0.006}, {0.007, 0.008}, 180, 'r'"

class SeamTaskBuilt : public StateScriptTest, public ::testing::WithParamInterface<BuiltTask> {};

// The task is judged as the script left it, because the owner in run() keeps it and does not
// submit it. Type numbers and block mode decide how the task is handled later, so they are
// compared along with the data.
TEST_P(SeamTaskBuilt, LeavesTheTaskItsCallDescribes) {
    const BuiltTask& c = GetParam();
    const Outcome out = run(c.call);
    ASSERT_EQ(out.result, 0) << out.text;
    // Exactly one task must be left. The check has to stop the test on failure, since the next
    // line takes the first element.
    ASSERT_EQ(out.left.size(), 1u);
    Task& t = *out.left[0];
    EXPECT_EQ(t.getMainTaskType(), c.main);
    EXPECT_EQ(t.getSubtaskType(), c.sub);
    EXPECT_EQ(t.block.load(), c.block);
    if (c.check) c.check(t);
}

// Enabling leaves a NonBlock task and disabling or setting parameters a SelfFollowed one. The
// tracking flag is already set when the program ends, though no task has been run, so the enable
// call sets it itself. The last optional argument selects the track type: true gives TRACK_REPLAY,
// false or nothing gives the laser or arc type. For the laser it is the eleventh, after the length
// adjustment; for the arc it is the ninth.
INSTANTIATE_TEST_SUITE_P(
    Calls, SeamTaskBuilt,
    ::testing::Values(
        BuiltTask{"enable_laser", "enable_laser_track()", 11, 39, Task::NonBlock,
                  [](const Task&) { EXPECT_TRUE(GlobalValue::s_path_track.load()); }},
        BuiltTask{"disable_laser", "disable_laser_track()", 11, 40, Task::SelfFollowed,
                  [](const Task&) { EXPECT_FALSE(GlobalValue::s_path_track.load()); }},
        BuiltTask{"enable_arc", "enable_arc_track()", 11, 52, Task::NonBlock,
                  [](const Task&) { EXPECT_TRUE(GlobalValue::s_path_track.load()); }},
        BuiltTask{"disable_arc", "disable_arc_track()", 11, 53, Task::SelfFollowed, nullptr},
        BuiltTask{"laser_nine", LASER_CALL ")", 11, 41, Task::SelfFollowed,
                  [](const Task& t) { expectLaser(t, v::tpl::TRACK_LASER, false); }},
        BuiltTask{"laser_length_adjust", LASER_CALL ", true)", 11, 41, Task::SelfFollowed,
                  [](const Task& t) { expectLaser(t, v::tpl::TRACK_LASER, true); }},
        BuiltTask{"laser_without_track_type", LASER_CALL ", false, true)", 11, 41, Task::SelfFollowed,
                  [](const Task& t) { expectLaser(t, v::tpl::TRACK_REPLAY, false); }},
        BuiltTask{"laser_with_track_type", LASER_CALL ", true, false)", 11, 41, Task::SelfFollowed,
                  [](const Task& t) { expectLaser(t, v::tpl::TRACK_LASER, true); }},
        BuiltTask{"arc_eight", ARC_CALL ")", 11, 54, Task::SelfFollowed,
                  [](const Task& t) { expectArc(t, v::tpl::TRACK_ARC); }},
        BuiltTask{"arc_without_track_type", ARC_CALL ", true)", 11, 54, Task::SelfFollowed,
                  [](const Task& t) { expectArc(t, v::tpl::TRACK_REPLAY); }},
        BuiltTask{"arc_with_track_type", ARC_CALL ", false)", 11, 54, Task::SelfFollowed,
                  [](const Task& t) { expectArc(t, v::tpl::TRACK_ARC); }}),
    [](const ::testing::TestParamInfo<BuiltTask>& info) { return std::string(info.param.name); });

#undef LASER_CALL
#undef ARC_CALL

TEST_F(StateScriptTest, SeamFunctionsDoNothingWhileRunningForwardToTheStartLine) {
    // Several of these calls would be refused in a normal run, such as write_laser_search_pos()
    // without a list. The program still ends with result 0, which shows that skipping comes before
    // the arguments are looked at. A program started at a later block can therefore pass over
    // calls whose arguments are not yet meaningful.
    const Outcome out = run(
        "enable_laser_track() enable_arc_track() disable_arc_track()\n"
        "set_arc_system_params(1, 0, 0, {1}, 0, 0)\n"  // refused if it were read
        "write_laser_search_pos({0.001, 0, 0, 0, 0, 0}) write_arc_current_data(180)\n"
        "write_laser_search_pos() set_laser_track_params()\n"
        "seen(get_arc_track_lag_time())",
        "B3");
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_TRUE(out.left.empty());
    EXPECT_FALSE(GlobalValue::s_path_track.load());
    EXPECT_EQ(GlobalValue::s_path_search_data.size(), 0);
    EXPECT_EQ(g_seen, std::vector<std::string>{"none"});
}

// ---- arc system settings ----

TEST_F(StateScriptTest, ArcSystemSettingsAreWrittenWholeAndTakenByTheNextArcTask) {
    struct Case {
        const char* name;
        const char* tail;
        bool flags[3];
        std::int32_t count;
    };
    // Each tail adds optional arguments behind the six required ones; omitted flags are expected
    // false and an omitted count 1. The count is cut to a whole number and limited to 6 from
    // above, so 9 and 6.5 both give 6 and 3.7 gives 3. There is no lower limit: -2 is stored as it
    // is.
    const Case cases[] = {
        {"six", "", {false, false, false}, 1},
        {"seven", ", true", {true, false, false}, 1},
        {"eight", ", true, true", {true, true, false}, 1},
        {"nine", ", false, true, true", {false, true, true}, 1},
        {"count 9 is 6", ", true, true, true, 9", {true, true, true}, 6},
        {"count 3.7 is 3", ", false, false, false, 3.7", {false, false, false}, 3},
        {"count 6", ", false, false, false, 6", {false, false, false}, 6},
        {"count 6.5 is 6", ", false, false, false, 6.5", {false, false, false}, 6},
        {"count below one kept", ", false, false, false, -2", {false, false, false}, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from default settings keeps values written by the previous case from passing as
        // the result of this one.
        GlobalValue::s_arc_system_params = ArcSystemParams();
        // Both calls are in one program with the system settings first. The lag of 200 ms and the
        // start time of 1500 ms must arrive as 0.2 s and 1.5 s, while the other numbers are stored
        // as given.
        const Outcome out = run(std::string("set_arc_system_params(3, 200, 1500, {0.25, 0.75}, 10, 1.5") + c.tail +
                                ")\n"
                                "set_arc_track_params(16, {true, true}, {1, 2}, {3, 4}, {1, 1}, {1, 1}, 180, 0)");
        ASSERT_EQ(out.result, 0) << out.text;
        // A soft check, so that the settings are still compared when the task is missing. The test
        // further down skips only the part that needs the task.
        EXPECT_TRUE(out.left.size() == 1u);
        const ArcSystemParams& a = GlobalValue::s_arc_system_params;
        EXPECT_EQ(a.queue_coeff_K, 3.0);
        EXPECT_DOUBLE_EQ(a.lag_time, 0.2);  // ms to s
        // Values that went through the conversion from milliseconds are compared with a small
        // tolerance for rounding; values that are passed through unchanged are compared exactly.
        EXPECT_DOUBLE_EQ(a.track_start_time, 1.5);
        EXPECT_EQ(a.sensitivity_coeff[0], 0.25);
        EXPECT_EQ(a.sensitivity_coeff[1], 0.75);
        EXPECT_EQ(a.current_diff_constant, 10.0);
        EXPECT_EQ(a.current_diff_value, 1.5);
        EXPECT_EQ(a.vertical_sign_inverted, c.flags[0]);
        EXPECT_EQ(a.measure_lag, c.flags[1]);
        EXPECT_EQ(a.arc_frame_rotated, c.flags[2]);
        EXPECT_EQ(a.confirm_count, c.count);
        if (out.left.size() != 1u) continue;
        // The arc settings task copies the settings into its record when it runs.
        out.left[0]->run(nullptr);
        // The record is read after the run, and its field names differ from those of the settings:
        // queue_coeff_K goes to periodOffset, lag_time to clockOffset, track_start_time to
        // lagStartTime and confirm_count to option.
        const v::tpl::PathTrackParam& p = paramOf(*out.left[0]);
        EXPECT_EQ(p.periodOffset, 3.0);
        EXPECT_DOUBLE_EQ(p.clockOffset, 0.2);
        EXPECT_DOUBLE_EQ(p.lagStartTime, 1.5);
        EXPECT_EQ(p.gain[0], 0.25);
        EXPECT_EQ(p.gain[1], 0.75);
        EXPECT_EQ(p.gainDivisor, 10.0);
        EXPECT_EQ(p.deadband, 1.5);
        EXPECT_EQ(p.invertVertical, c.flags[0]);
        EXPECT_EQ(p.lagMeasure, c.flags[1]);
        EXPECT_EQ(p.arcFrameTurn, c.flags[2]);
        EXPECT_EQ(p.option, c.count);
        // The current comes from the task's own call, not from the system settings, so it has to
        // survive the copying.
        EXPECT_EQ(p.refCurrent, 180.0);
    }
}

// ---- the tracking ring ----

TEST_F(StateScriptTest, LaserSearchPositionsFillTheRingAndAFullRingDropsTheNewOne) {
    const std::int64_t before = monotonicMs();
    // 2048 records fill the ring exactly, and the one with sevens is one too many. It must be
    // dropped without ending the program and without pushing out an old record, so the tracker
    // keeps the earliest unread positions.
    Outcome out = run(
        "for i = 1, 2048 do write_laser_search_pos({i * 0.001, -0.5, 0.25, 0.125, 0, -1, 99}) end\n"
        "write_laser_search_pos({7, 7, 7, 7, 7, 7})");
    const std::int64_t after = monotonicMs();
    ASSERT_EQ(out.result, 0) << out.text;
    const std::vector<std::array<double, 7>> records = takeRing();
    ASSERT_EQ(records.size(), 2048u);
    // Record i must hold (i + 1) * 0.001, which proves both the order and that nothing old was
    // overwritten. Exact comparison works because Lua and C++ compute the same product in double.
    // The loop uses ASSERT so that one fault does not print thousands of lines.
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::array<double, 7>& r = records[i];
        ASSERT_EQ(r[0], static_cast<double>(i + 1) * 0.001) << i;  // metres, unconverted
        ASSERT_EQ(r[1], -0.5);
        ASSERT_EQ(r[2], 0.25);
        ASSERT_EQ(r[3], 0.125);
        ASSERT_EQ(r[4], 0.0);
        ASSERT_EQ(r[5], -1.0);  // radians; the seventh element is no value of the record
        ASSERT_EQ(r[6], std::floor(r[6]));  // whole milliseconds
        ASSERT_GE(r[6], static_cast<double>(before));
        ASSERT_LE(r[6], static_cast<double>(after));
    }

    // Full again, emptied by the program: room for new records.
    out = run(
        "for i = 1, 2048 do write_arc_current_data(i) end\n"
        "clean_laser_pos_list()\n"
        "write_laser_search_pos({0.001, 0, 0, 0, 0, 0})\n"
        "write_arc_current_data(180)");
    ASSERT_EQ(out.result, 0) << out.text;
    const std::vector<std::array<double, 7>> fresh = takeRing();
    // Laser and arc records share one ring, so the 2048 currents had filled it for positions too.
    // Without the cleaning call in between, both later writes would have been dropped.
    ASSERT_EQ(fresh.size(), 2u);
    EXPECT_EQ(fresh[0][0], 0.001);
    // One measured current is divided by 1000 and repeated in all six value places: 180 becomes
    // 0.18. A reader of the ring can therefore treat the record in the same layout as a position.
    for (std::size_t k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(fresh[1][k], 0.18) << k;
    // The data capture gets the raw number, not the divided one, and the same value goes into both
    // its voltage and its current field.
    EXPECT_EQ(DataCapture::s_datacapture.powerV1Voltage, 180.0f);
    EXPECT_EQ(DataCapture::s_datacapture.powerV1Current, 180.0f);
}

// The shortest accepted list follows the joint count, not a fixed six. With seven joints a list of
// six is refused with error 1 and one of seven is accepted. The refused call must have added
// nothing, so the ring holds exactly one record at the end.
TEST_F(StateScriptTest, ListShorterThanTheJointsIsRefused) {
    GlobalValue::s_joint_count.store(7);
    Outcome out = run("write_laser_search_pos({0.001, 0, 0, 0, 0, 0})");
    EXPECT_EQ(out.result, -1);
    EXPECT_EQ(out.number, 1);
    out = run("write_laser_search_pos({0.001, 0, 0, 0, 0, 0, 0})");
    EXPECT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(GlobalValue::s_path_search_data.size(), 1);
}

TEST_F(StateScriptTest, ResetEmptiesTheRingAndPostsTheTrackersClearToItsCycle) {
    // The script functions find the tracker through this global pointer, so the test installs its
    // own and restores the old one last. The tracker is owned by a local unique_ptr, and the
    // global must no longer point to it when the test returns.
    PathTrackControl* saved = GlobalValue::s_path_track_control.load();
    auto tracker = std::make_unique<PathTrackControl>(nullptr, nullptr, 0.004);
    GlobalValue::s_path_track_control.store(tracker.get());
    v::tpl::PathTrackParam laser = defaultSeamTrackParam();
    tracker->setTrackParam(laser);
    const v::rtl::TrajPlanResult plan{};
    tracker->execute(plan);
    // Both reset functions must do the same, although they are named for different sensors. The
    // second pass starts with an empty ring and an empty tracker, because the first one has
    // checked that both were cleared.
    for (const char* reset : {"reset_laser_track()", "reset_arc_track()"}) {
        SCOPED_TRACE(reset);
        v::tpl::PathTrackData sample{};
        sample.values[0] = 1.0;
        // One sample goes into the tracker's own list here and one record into the ring from the
        // script, so that the reset has something to remove in both places. The check that follows
        // confirms the starting count, without which a final 0 would prove nothing.
        tracker->updatePathTrackData(sample);
        ASSERT_EQ(tracker->laserPointCount(), 1u);
        const Outcome out = run(std::string("write_laser_search_pos({0.001, 0, 0, 0, 0, 0})\n") + reset);
        ASSERT_EQ(out.result, 0) << out.text;
        EXPECT_EQ(GlobalValue::s_path_search_data.size(), 0);
        // Not touched from the script's thread: the tracker's next step clears.
        EXPECT_EQ(tracker->laserPointCount(), 1u);
        // The clear posted by the script is carried out in this step. Keeping the change of the
        // list inside execute() means the cycle that uses the list is also the one that empties
        // it.
        tracker->execute(plan);
        EXPECT_EQ(tracker->laserPointCount(), 0u);
    }
    // Cleaning the ring leaves the tracker's lists alone.
    v::tpl::PathTrackData sample{};
    // The tracker gets a new sample, and this time the script only cleans the ring. If that also
    // posted a clear, the next execute() would bring the count to 0 instead of leaving it at 1.
    sample.values[0] = 1.0;
    tracker->updatePathTrackData(sample);
    ASSERT_EQ(run("clear_arc_current_data()").result, 0);
    tracker->execute(plan);
    EXPECT_EQ(tracker->laserPointCount(), 1u);

    // Both numbers are exact in binary, so the expected text can be written down without rounding.
    // Their order shows which element of the pair comes first in the Lua table.
    const double lag[2] = {42.5, 12.25};
    tracker->publishArcTrackLagTime(lag);
    EXPECT_EQ(see({"get_arc_track_lag_time()"}), std::vector<std::string>{"{float 42.5,float 12.25}"});
    GlobalValue::s_path_track_control.store(saved);
}

// ---- process data on the simulated bus ----

class EcSlaveScriptTest : public StateScriptTest {
protected:
    // The base fixture is set up first. The script functions reach the bus through
    // EcManager::s_ecmaster, so storing the new master there directs them to an image built from
    // the two simulation files.
    void SetUp() override {
        StateScriptTest::SetUp();
        saved_ = EcManager::s_ecmaster;
        master_ = std::make_unique<v::busdevice::EcMaster>();
        master_->setNameMapEni(kNameMap, kEni, false);
        EcManager::s_ecmaster = master_.get();
    }
    // The global pointer goes back before the master is destroyed, so that it does not point to a
    // deleted object. The base fixture is torn down last, the reverse of SetUp.
    void TearDown() override {
        EcManager::s_ecmaster = saved_;
        master_.reset();
        StateScriptTest::TearDown();
    }
    // The image byte behind a name of the map, read straight from the image.
    std::uint8_t imageByte(const std::string& name) {
        // Two lookups are needed: the name map turns the short name into the image's own name, and
        // the data map finds the variable under that name. Offsets are kept in bits, so an offset
        // of 24 means byte 3. Going straight to the buffer keeps the check independent of the
        // script functions being tested.
        const auto* info = master_->getBusDataDriver()->dataMap()->find(master_->getNameMapDriver()->findName(name));
        EXPECT_NE(info, nullptr) << name;
        return info ? static_cast<std::uint8_t>(info->buffer[info->bitOffset / 8]) : 0;
    }
    // The whole byte is overwritten, so the checks require a variable that starts on a byte
    // boundary and is exactly 8 bits wide. A narrower or shifted one would share the byte with
    // neighbours that this write would destroy.
    void setImageByte(const std::string& name, std::uint8_t v) {
        const auto* info = master_->getBusDataDriver()->dataMap()->find(master_->getNameMapDriver()->findName(name));
        ASSERT_NE(info, nullptr) << name;
        ASSERT_EQ(info->bitOffset % 8, 0);
        ASSERT_EQ(info->bitSize, 8);
        info->buffer[info->bitOffset / 8] = static_cast<char>(v);
    }

    // Member initialisers run when the fixture is constructed, before SetUp, so both paths are
    // ready when the master is built from them.
    const std::string kNameMap = std::string(BRIX_SOURCE_DIR) + "/rc/home-template/util/SIM6/name_map.xml";
    const std::string kEni = std::string(BRIX_SOURCE_DIR) + "/rc/home-template/util/SIM6/eni.xml";
    static constexpr const char* kOut = "safetyboard.robotOpModeUi";
    static constexpr const char* kIn = "safetyboard.safetyModeIO";
    v::busdevice::EcMaster* saved_ = nullptr;
    std::unique_ptr<v::busdevice::EcMaster> master_;
};

TEST_F(EcSlaveScriptTest, ReadsAndWritesTheNamedVariablesByteOnTheImage) {
    // 0xA5 has its top bit set, so it must be read back as int 165; a signed byte would give -91.
    setImageByte(kIn, 0xA5);
    struct Case {
        const char* call;  // then the output byte is read back
        std::uint8_t outputByte;
    };
    // The cases build on one another: a bit write starts from the byte the case before left, so
    // their order matters. Byte writes keep the low 8 bits, so 258 (0x102) gives 2 and -1 gives
    // 255. Bits count from 1, so bit 8 is 0x80. Numbers wrap by 32: 33 acts on bit 1, while 0 and
    // 32 both fall on the highest of 32 bits, outside this byte, and change nothing here. 4.5
    // counts as 4 and sets 0x08; -27 sets 0x10, giving 0x18.
    const Case cases[] = {
        {"write_ecslave_pdo('safetyboard.robotOpModeUi', 7)", 7},
        {"write_ecslave_pdo('safetyboard.robotOpModeUi', 258)", 2},
        {"write_ecslave_pdo('safetyboard.robotOpModeUi', -1)", 255},
        {"write_ecslave_pdo('safetyboard.robotOpModeUi', 3.9)", 3},
        {"write_ecslave_pdo('safetyboard.robotOpModeUi', 0)", 0},
        {"write_pdo_bit('safetyboard.robotOpModeUi', 1, true)", 0x01},
        {"write_pdo_bit('safetyboard.robotOpModeUi', 8, true)", 0x81},
        {"write_pdo_bit('safetyboard.robotOpModeUi', 8, false)", 0x01},
        {"write_pdo_bit('safetyboard.robotOpModeUi', 9, true)", 0x01},
        {"write_pdo_bit('safetyboard.robotOpModeUi', 0, true)", 0x01},
        {"write_pdo_bit('safetyboard.robotOpModeUi', 32, true)", 0x01},
        {"write_pdo_bit('safetyboard.robotOpModeUi', 33, false)", 0x00},  // 33 acts like 1
        {"write_pdo_bit('safetyboard.robotOpModeUi', 4.5, true)", 0x08},
        {"write_pdo_bit('safetyboard.robotOpModeUi', -27, true)", 0x18},  // -28 mod 32 = 4
    };
    for (const Case& c : cases) {
        const Outcome out = run(c.call);
        ASSERT_EQ(out.result, 0) << c.call << ": " << out.text;
        EXPECT_EQ(imageByte(kOut), c.outputByte) << c.call;
    }
    // The output byte still holds 0x18 from the last case, read as 24.
    EXPECT_EQ(see({"read_ecslave_pdo('safetyboard.safetyModeIO')", "read_ecslave_pdo('safetyboard.robotOpModeUi')"}),
              (std::vector<std::string>{"int 165", "int 24"}));
    // A bit written into an input variable lands in the image too.
    ASSERT_EQ(run("write_pdo_bit('safetyboard.safetyModeIO', 2, false)").result, 0);
    EXPECT_EQ(imageByte(kIn), 0xA5 & ~0x02);
}

TEST_F(EcSlaveScriptTest, NamesTheMapLacksAreRefusedAndTheStartLineSkipsOnlyTheByteWrite) {
    struct Case {
        const char* call;
        int result;
        int number;
    };
    // A name the map lacks and a value that is not a number (0/0) give error 2. Text in place of
    // the number, or a number in place of the boolean, fails Lua's argument check and gives result
    // 1 with number 0. The third case shows that scripts must use the map's short name.
    const Case refused[] = {
        {"read_ecslave_pdo('safetyboard.noSuchItem')", -1, 2},
        {"write_ecslave_pdo('nodevice.robotOpModeUi', 1)", -1, 2},
        {"write_pdo_bit('Safety board.Outputs.robotOpModeUi', 1, true)", -1, 2},  // the image's own name
        {"write_ecslave_pdo('safetyboard.robotOpModeUi', 0/0)", -1, 2},
        {"write_ecslave_pdo('safetyboard.robotOpModeUi', 'x')", 1, 0},
        {"write_pdo_bit('safetyboard.robotOpModeUi', 1, 1)", 1, 0},
    };
    for (const Case& c : refused) {
        const Outcome out = run(c.call);
        EXPECT_EQ(out.result, c.result) << c.call;
        EXPECT_EQ(out.number, c.number) << c.call;
        // The image starts with 0 in this byte and the cases try to write 1 or set a bit, so any
        // other value means that a refused call wrote before it had finished checking.
        EXPECT_EQ(imageByte(kOut), 0) << c.call;
    }
    setImageByte(kOut, 0x10);
    g_seen.clear();
    // With a start line set, the byte writes are skipped, even the one without arguments. The bit
    // write and the read still act: 0x10 with bit 1 set is 0x11, read as 17. The skipped write of
    // 255 would have left every bit set.
    const Outcome out = run(
        "write_ecslave_pdo('safetyboard.robotOpModeUi', 255)\n"
        "write_ecslave_pdo()\n"
        "write_pdo_bit('safetyboard.robotOpModeUi', 1, true)\n"
        "seen(read_ecslave_pdo('safetyboard.robotOpModeUi'))",
        "B9");
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(g_seen, std::vector<std::string>{"int 17"});
    EXPECT_EQ(imageByte(kOut), 0x11);
}

// A safety board whose automatic-mode protective-stop input the test sets.
class AutoStopBoard : public v::busdevice::SafetyControlOld {
public:
    // The board has no slave behind it; the overridden query answers from the field below instead
    // of asking a device.
    AutoStopBoard() : SafetyControlOld(nullptr) {}
    bool getAutoModeProtectiveStopInput() override { return autoStop; }
    bool autoStop = false;
};

TEST_F(StateScriptTest, AutoModeProtectiveStopIsAskedOfTheRobotsSafetyBoardAtCallTime) {
    // The two boards are given opposite answers, and the answers are then swapped. The function
    // must follow the first board in safety_controls both times, so taking the second one or
    // combining the two would fail.
    AutoStopBoard robotBoard;
    AutoStopBoard otherBoard;
    otherBoard.autoStop = true;
    v::busdevice::BusControl bus(std::vector<v::busdevice::EcSlave*>{}, 0.004);
    bus.safety_controls = {&robotBoard, &otherBoard};
    v::busdevice::BusControl* savedBus = GlobalValue::s_buscontrol;
    // The test bus and boards are local, so the global pointer is put back before the test ends
    // and they are destroyed.
    GlobalValue::s_buscontrol = &bus;
    EXPECT_EQ(see({"get_robot_automode_protective_stop_state()"}), std::vector<std::string>{"int 0"});
    robotBoard.autoStop = true;
    otherBoard.autoStop = false;
    EXPECT_EQ(see({"get_robot_automode_protective_stop_state()"}), std::vector<std::string>{"int 1"});
    GlobalValue::s_buscontrol = savedBus;
}

// An external axis whose drive control reports given motor values.
class ReportingAxis : public v::busdevice::EAxisControl {
public:
    // The constructor writes the filtered motor values directly, so the axis reports them without
    // running a control cycle. They are motor-side numbers; turning them into axis units is left
    // to the base class and its parameters.
    ReportingAxis(v::busdevice::Axis402* drive, double position, double velocity, double acceleration)
        : EAxisControl(drive, 0.004) {
        m_filtered.position = position;
        m_filtered.velocity = velocity;
        m_filtered.acceleration = acceleration;
    }
};

TEST_F(StateScriptTest, ExternalAxisGettersReportTheConfiguredAxisInItsUnits) {
    constexpr double kTwoPi = 6.283185307179586;
    const std::shared_ptr<EAxisConfig> config = FileSystem::getInstance()->getEAxisConfig();
    v::busdevice::EAxisControl::EAxisParam linear;
    // A linear axis moves by one screw lead per motor turn, so its values are motor angle / 2 pi *
    // lead. The rotary axis below needs no lead and is expected to pass its motor values on
    // unchanged.
    linear.type = v::busdevice::EAxisControl::kLinear;
    linear.screw_lead = 0.01;
    v::busdevice::EAxisControl::EAxisParam rotary;
    rotary.type = v::busdevice::EAxisControl::kRotary;
    config->modifyEAxisParam("track", linear);
    config->modifyEAxisParam("turntable", rotary);
    // This axis is configured but gets no drive below, which separates two answers: a name that is
    // not configured is refused with an error, while a configured axis missing from the bus gives
    // nil.
    config->modifyEAxisParam("unplugged", rotary);

    v::busdevice::EAxis_402 trackDrive(v::busdevice::NameMapDriver::EAxis402Type, "track", 0);
    v::busdevice::EAxis_402 tableDrive(v::busdevice::NameMapDriver::EAxis402Type, "turntable", 0);
    // Motor at 2 pi rad, 4 pi rad/s, -pi rad/s^2: with a 0.01 m lead the track
    // stands at 0.01 m, moves at 0.02 m/s, accelerates at -0.005 m/s^2.
    ReportingAxis track(&trackDrive, kTwoPi, 2.0 * kTwoPi, -0.5 * kTwoPi);
    track.setEAxisParam(linear);
    ReportingAxis table(&tableDrive, 1.25, -0.5, 0.75);
    table.setEAxisParam(rotary);
    v::busdevice::BusControl bus(std::vector<v::busdevice::EcSlave*>{}, 0.004);
    // The order is the reverse of the configuration, so a lookup that used the position in the
    // list instead of the drive's name would return the turntable's values for the track.
    bus.eaxis_controls = {&table, &track};
    v::busdevice::BusControl* savedBus = GlobalValue::s_buscontrol;
    GlobalValue::s_buscontrol = &bus;

    g_seen.clear();
    const Outcome out = run(
        "seen(get_eaxis_pos('track'), get_eaxis_vel('track'), get_eaxis_acc('track'))\n"
        "seen(get_eaxis_pos('turntable'), get_eaxis_vel('turntable'), get_eaxis_acc('turntable'))\n"
        "seen(get_eaxis_pos('unplugged'))");
    // The bus pointer and configuration are restored before the first ASSERT. A failed ASSERT
    // returns from the test at once, which would leave the global pointing to a destroyed bus and
    // the three axes in the shared configuration.
    GlobalValue::s_buscontrol = savedBus;
    config->clearEAxisParam();
    ASSERT_EQ(out.result, 0) << out.text;
    ASSERT_EQ(g_seen.size(), 3u);
    double p = 0, v = 0, a = 0;
    // One seen() call with three values gives one text, so the numbers are parsed back out of it.
    // The result 3 confirms that all three were present and were floats.
    ASSERT_EQ(std::sscanf(g_seen[0].c_str(), "float %lf float %lf float %lf", &p, &v, &a), 3) << g_seen[0];
    // The conversion divides by 2 pi and multiplies by the lead, which can leave an error in the
    // last digits, so the track is compared with a tolerance. The turntable's values go through
    // unchanged and are compared as exact text.
    EXPECT_NEAR(p, 0.01, 1e-15);
    EXPECT_NEAR(v, 0.02, 1e-15);
    EXPECT_NEAR(a, -0.005, 1e-15);
    EXPECT_EQ(g_seen[1], "float 1.25 float -0.5 float 0.75");
    EXPECT_EQ(g_seen[2], "nil");  // configured, but no drive on the bus
}

}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
