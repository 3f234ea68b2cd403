// The function inputs and outputs engine over the function digital inputs:
// each configured input function with each edge and the task it submits
// (or the flag it sets, or the refusal it raises), and each output function
// with the robot states it reports. The task entry and the field-bus and
// safety-power states are the test's.
#include "control/info/FunctionIO.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/ProjectSettingRecords.h"
#include "control/filesystem/System.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskControlTask.h"
#include "control/task/force/HandTeachTasks.h"
#include "control/task/motion/MoveTasks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

// Stands in for the program run task, which lives above this folder: it
// keeps the program its request names.
class ProgramStandIn : public TaskHelp<wireOf(TaskFamily::kProgram), ProgramKind::kRunProgram> {
public:
    std::string getDescribe() override { return "RunProgramTask"; }
    std::shared_ptr<Task> copy() override { return std::make_shared<ProgramStandIn>(*this); }
    void fromString(const std::string& text) override {
        rapidjson::Document d;
        d.Parse(text.c_str());
        program = d["req"]["name"].GetString();
    }
    std::string program;
};

struct Submitted {
    int main = 0;
    int sub = 0;
    int source = 0;
    int index = 0;
    std::shared_ptr<Task> task;
};

class FakeEnvironment : public FunctionIOEnvironment {
public:
    void submitTask(std::shared_ptr<Task> task, Task::SourceFrom source, int index) override {
        tasks.push_back({task->getMainTaskType(), task->getSubtaskType(), source, index, task});
    }
    bool profinetConnected() override { return profinet; }
    bool ethernetConnected() override { return ethernet; }
    int safetyPowerStatus() override { return power; }
    std::vector<Submitted> tasks;
    bool profinet = true;
    bool ethernet = true;
    int power = 0;
};

constexpr std::uint32_t kRefusalCode = 161;  // category 0, number 161

using rc::control::test::drainErrors;

class FunctionIOTest : public ::testing::Test {
protected:
    void SetUp() override {
        drainErrors();
        const std::string home = tmp.path();
        GlobalValue::s_util_file = "util";
        fs->setParentPath(home);
        brix::test::writeText(home + "/util/system.json",
                              R"({"launguage":"en","project":"P","wifi":{"name":"","password":"","physical":""},)"
                              R"("local_net":{"dhcp":false,"ip":"","mask":"","gateway":"","physical":"eth0"},)"
                              R"("profinet":{"physical":""}})");
        fs->getSystemSetting()->readFromFile((home + "/util/system.json").c_str());
        brix::test::writeText(home + "/project/P/program/a.lua", "");
        brix::test::writeText(home + "/project/P/project_setting.json",
                              R"({"default_program":"program/default.lua",)"
                              R"("init_point":[0.1,0.2,0.3,0.4,0.5,0.6],)"
                              R"("io_config_input":[0,0,0,0,0,0,0,0],)"
                              R"("io_fun_input_path":["","","","","","","",""],)"
                              R"("io_config_output":[0,0,0,0,0,0,0,0],)"
                              R"("register_output":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]})");
        setting()->readFromFile((home + "/project/P/project_setting.json").c_str());
        TaskBeanFactory::registerTask<ProgramStandIn>("runProg");
        StatusSnapshot::s_data_block = DataBlock();
        StatusSnapshot::s_fun_digital_output.fill(0);
        GlobalValue::s_data_robot = DataBlock();
        GlobalValue::s_state_robot = 6;
        GlobalValue::s_state_program = 0;
        GlobalValue::s_state_safety = 5;
        GlobalValue::s_controller_type = 0;
        GlobalValue::s_joint_count = 6;
        GlobalValue::s_ss2_pause = false;
        GlobalValue::s_record_pos = false;
        GlobalValue::s_handteach_param = HandTeachParam{};
        // The controller has started: its first pass took the inputs.
        engine.pass(env);
        env.tasks.clear();
        drainErrors();
    }
    void TearDown() override {
        TaskBeanFactory::s_task_map.erase("runProg");
        GlobalValue::s_state_robot = 0;
        GlobalValue::s_state_program = 0;
        GlobalValue::s_state_safety = 0;
        drainErrors();
    }

    std::shared_ptr<ProjectSetting> setting() { return fs->getProjectSetting(); }
    // Channel k (from 0) configured as `type` with `program`.
    void configure(int k, int type, const std::string& program = std::string()) {
        setting()->setFunDigitalIOInput(k, type, program);
    }
    void input(int k, bool value) { StatusSnapshot::s_data_block.funDigitalInputs[static_cast<std::size_t>(k)] = value; }
    // One pass with channel k at `value`.
    void passWith(int k, bool value) {
        input(k, value);
        engine.pass(env);
    }
    std::vector<std::uint32_t> refusals() {
        std::vector<std::uint32_t> codes;
        for (const RCError& e : drainErrors())
            if (e.code == kRefusalCode) codes.push_back(e.code);
        return codes;
    }

    brix::test::TempDir tmp{"brix-function-io"};
    std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    FakeEnvironment env;
    FunctionIO engine{FunctionIO::digitalSet()};
};

// (configured function, edge) -> the task submitted, with source 10 and the
// channel counted from 1; functions without a task for the edge submit none.
TEST_F(FunctionIOTest, EachInputFunctionAndEdgeSubmitsItsTask) {
    struct Case {
        const char* name;
        int type;
        bool rising;
        int main;  // 0: nothing submitted
        int sub;
    };
    const Case cases[] = {
        {"none rises", 0, true, 0, 0},          {"type 1 rises", 1, true, 0, 0},
        {"pause rises", 3, true, 3, 2},         {"pause falls", 3, false, 0, 0},
        {"stop rises", 4, true, 3, 1},          {"stop falls", 4, false, 0, 0},
        {"hand guide rises", 5, true, 16, 1},   {"hand guide falls", 5, false, 3, 4},
        {"power on rises", 7, true, 1, 1},      {"enable rises", 8, true, 1, 3},
        {"disable rises", 9, true, 1, 4},       {"power off rises", 10, true, 1, 2},
        {"shutdown rises", 11, true, 22, 0},    {"power on falls", 7, false, 0, 0},
        {"move home rises", 13, true, 2, 2},    {"move home falls", 13, false, 3, 6},
        {"abort rises", 14, true, 3, 7},        {"abort falls", 14, false, 0, 0},
        {"record position rises", 12, true, 0, 0}, {"reduced speed rises", 15, true, 0, 0},
        {"unknown type 18", 18, true, 0, 0},    {"unknown type -3", -3, true, 0, 0},
    };
    for (int channel : {0, 7}) {
        for (const Case& c : cases) {
            FunctionIO fresh{FunctionIO::digitalSet()};
            fresh.pass(env);  // the start-up pass takes the inputs
            configure(channel, c.type);
            if (!c.rising) {
                input(channel, true);
                fresh.pass(env);  // the rise first (its action is another case)
            }
            env.tasks.clear();
            input(channel, c.rising);
            fresh.pass(env);
            input(channel, false);
            configure(channel, 0);
            if (c.main == 0) {
                EXPECT_TRUE(env.tasks.empty()) << c.name;
                continue;
            }
            ASSERT_EQ(env.tasks.size(), 1u) << c.name;
            const Submitted& s = env.tasks.front();
            EXPECT_EQ(s.main, c.main) << c.name;
            EXPECT_EQ(s.sub, c.sub) << c.name;
            EXPECT_EQ(s.source, Task::FunctionInput) << c.name;
            EXPECT_EQ(s.index, channel + 1) << c.name;
            EXPECT_EQ(s.task->block.load(), Task::NonBlock) << c.name;
        }
    }
}

TEST_F(FunctionIOTest, TaskFieldsAreThePartsValues) {
    // Hand guiding's release stops the guiding tasks of any origin.
    configure(1, 5);
    passWith(1, true);
    passWith(1, false);
    ASSERT_EQ(env.tasks.size(), 2u);
    auto* stop = dynamic_cast<SomeOneStopTask*>(env.tasks[1].task.get());
    ASSERT_NE(stop, nullptr);
    ASSERT_EQ(stop->filters.size(), 2u);
    EXPECT_EQ(stop->filters[0].mainType, 16);
    EXPECT_EQ(stop->filters[0].subType, 1);
    EXPECT_EQ(stop->filters[0].source, -1);
    EXPECT_EQ(stop->filters[1].mainType, 13);
    EXPECT_EQ(stop->filters[1].subType, 6);
    EXPECT_EQ(stop->filters[1].source, -1);

    // With the Cartesian space chosen, the rise starts Cartesian hand
    // teaching with the settings' directions, levels and frame.
    env.tasks.clear();
    GlobalValue::s_handteach_param.active_space = 1;
    GlobalValue::s_handteach_param.cartesian_teach_direction = {true, false, false, true, false, false};
    GlobalValue::s_handteach_param.cartesian_teach_scale_advanced = {5, 15, 25, 35, 45, 55};
    GlobalValue::s_handteach_param.cartesian_teach_coord_type = 1;
    passWith(1, true);
    passWith(1, false);
    GlobalValue::s_handteach_param = HandTeachParam{};
    ASSERT_EQ(env.tasks.size(), 2u);
    auto* cartesian = dynamic_cast<SensorHandTeachTask*>(env.tasks[0].task.get());
    ASSERT_NE(cartesian, nullptr);
    EXPECT_EQ(env.tasks[0].source, Task::FunctionInput);
    EXPECT_EQ(cartesian->direction, (std::array<bool, 6>{true, false, false, true, false, false}));
    EXPECT_EQ(cartesian->level, (std::array<std::int32_t, 6>{5, 15, 25, 35, 45, 55}));
    EXPECT_EQ(cartesian->coord_type, 1);
    EXPECT_EQ(cartesian->block.load(), Task::NonBlock);
    EXPECT_NE(dynamic_cast<SomeOneStopTask*>(env.tasks[1].task.get()), nullptr) << "the release stops it";

    // The abort covers every motion task of any origin, not blocking.
    env.tasks.clear();
    configure(2, 14);
    passWith(2, true);
    ASSERT_EQ(env.tasks.size(), 1u);
    auto* abort = dynamic_cast<SomeOneAbortTask*>(env.tasks[0].task.get());
    ASSERT_NE(abort, nullptr);
    ASSERT_EQ(abort->filters.size(), 1u);
    EXPECT_EQ(abort->filters[0].mainType, 2);
    EXPECT_LE(abort->filters[0].subType, 0);
    EXPECT_EQ(abort->filters[0].source, -1);

    // Move home on controller type 0: the project's initial point at speed
    // 25, acceleration 100, no blend.
    env.tasks.clear();
    configure(3, 13);
    passWith(3, true);
    ASSERT_EQ(env.tasks.size(), 1u);
    auto* home = dynamic_cast<MovejTask*>(env.tasks[0].task.get());
    ASSERT_NE(home, nullptr);
    for (int j = 0; j < 6; ++j) EXPECT_DOUBLE_EQ(home->data.target_pos[j], 0.1 * (j + 1)) << j;
    EXPECT_EQ(home->data.vel, 25.0);
    EXPECT_EQ(home->data.acc, 100.0);
    EXPECT_EQ(home->data.rad, 0.0);
}

TEST_F(FunctionIOTest, MoveHomeNeedsStoppedEnabledAndRun) {
    struct Case {
        const char* name;
        int robot, program, safety;
        bool moves;
    };
    const Case cases[] = {
        {"all met", 6, 0, 5, true},
        {"safety reduce", 6, 0, 12, false},
        {"not enabled", 5, 0, 5, false},
        {"program running", 6, 2, 5, false},
    };
    configure(0, 13);
    for (const Case& c : cases) {
        GlobalValue::s_state_robot = c.robot;
        GlobalValue::s_state_program = c.program;
        GlobalValue::s_state_safety = c.safety;
        env.tasks.clear();
        passWith(0, true);
        ASSERT_EQ(env.tasks.size(), c.moves ? 1u : 0u) << c.name;
        if (c.moves) { EXPECT_EQ(env.tasks[0].main, 2) << c.name; }
        // The release stops the manual move whatever the states.
        env.tasks.clear();
        passWith(0, false);
        ASSERT_EQ(env.tasks.size(), 1u) << c.name;
        EXPECT_EQ(env.tasks[0].sub, 6) << c.name;
    }
}

TEST_F(FunctionIOTest, AnInputHeldActsOnceUntilItFallsAndRisesAgain) {
    configure(4, 4);
    for (int k = 0; k < 5; ++k) passWith(4, true);
    EXPECT_EQ(env.tasks.size(), 1u);
    passWith(4, false);
    passWith(4, true);
    EXPECT_EQ(env.tasks.size(), 2u);
    // A change of type does not reset the detector: already high, no edge.
    configure(4, 3);
    passWith(4, true);
    EXPECT_EQ(env.tasks.size(), 2u);
}

TEST_F(FunctionIOTest, LatchedFlagsFollowTheirEdges) {
    configure(0, 12);
    passWith(0, true);
    EXPECT_TRUE(GlobalValue::s_record_pos.load());
    passWith(0, false);
    EXPECT_FALSE(GlobalValue::s_record_pos.load());

    // Two reduced-speed inputs: the request holds while either is held; the
    // fall of one leaves the other's request, the fall of the last clears it.
    configure(1, 15);
    configure(2, 15);
    passWith(1, true);
    EXPECT_TRUE(GlobalValue::s_data_robot.reduceModeInput);
    passWith(2, true);
    passWith(2, false);
    EXPECT_TRUE(GlobalValue::s_data_robot.reduceModeInput) << "input 2 still holds it";
    passWith(1, false);
    EXPECT_FALSE(GlobalValue::s_data_robot.reduceModeInput);
    // An input whose type changes while it is held still lets go on its fall.
    passWith(1, true);
    configure(1, 0);
    passWith(1, false);
    EXPECT_FALSE(GlobalValue::s_data_robot.reduceModeInput);
    configure(1, 15);
    passWith(1, true);
    passWith(1, false);

    // Pause clears a safe-stop-2 pause in force.
    GlobalValue::s_ss2_pause = true;
    configure(3, 3);
    passWith(3, true);
    EXPECT_FALSE(GlobalValue::s_ss2_pause.load());
}

// The abort's release clears the aborted-motion outputs of both channel
// sets and the reduced-speed request, even without a reduced-speed input.
// A channel already on when the controller starts does not act in the
// first pass (a power-on input held on must not power the arm on at
// start-up); it acts on its next rising edge.
TEST_F(FunctionIOTest, AnInputOnAtStartUpActsOnlyOnItsNextRise) {
    for (const int type : {7, 15, 12}) {
        SCOPED_TRACE(type);
        configure(2, type);
        input(2, true);
        FunctionIO started{FunctionIO::digitalSet()};
        env.tasks.clear();
        started.pass(env);
        started.pass(env);
        EXPECT_TRUE(env.tasks.empty());
        EXPECT_FALSE(GlobalValue::s_data_robot.reduceModeInput);
        EXPECT_FALSE(GlobalValue::s_record_pos.load());
        input(2, false);
        started.pass(env);
        input(2, true);
        started.pass(env);
        if (type == 7) {
            ASSERT_EQ(env.tasks.size(), 1u);
            EXPECT_EQ(env.tasks[0].main, 1);
            EXPECT_EQ(env.tasks[0].sub, 1);
        }
        if (type == 15) { EXPECT_TRUE(GlobalValue::s_data_robot.reduceModeInput); }
        if (type == 12) { EXPECT_TRUE(GlobalValue::s_record_pos.load()); }
        input(2, false);
        started.pass(env);
        configure(2, 0);
        GlobalValue::s_record_pos = false;
    }
}

TEST_F(FunctionIOTest, AbortReleaseClearsEveryAbortedMotionIndication) {
    setting()->setFunDigitalIOOutput(2, 16);
    setting()->setFunDigitalIOOutput(3, 5);
    setting()->setFunRegisterOutput(9, 16);
    StatusSnapshot::s_fun_digital_output[2] = 1;
    StatusSnapshot::s_data_block.funBoolRegisterOutputs[9] = 1;
    StatusSnapshot::s_data_block.funBoolRegisterOutputs[8] = 1;  // another type: kept
    GlobalValue::s_data_robot.reduceModeInput = true;
    configure(0, 14);
    passWith(0, true);
    EXPECT_EQ(StatusSnapshot::s_fun_digital_output[2], 1) << "the rise submits; it clears nothing";
    passWith(0, false);
    EXPECT_EQ(StatusSnapshot::s_fun_digital_output[2], 0);
    EXPECT_EQ(StatusSnapshot::s_data_block.funBoolRegisterOutputs[9], 0);
    EXPECT_EQ(StatusSnapshot::s_data_block.funBoolRegisterOutputs[8], 1);
    EXPECT_FALSE(GlobalValue::s_data_robot.reduceModeInput);
}

// Run or resume, with the program state, the channel's program, the current
// program and the permission of the operation mode.
TEST_F(FunctionIOTest, RunOrResumeFollowsStatePermissionAndProgram) {
    struct Case {
        const char* name;
        int program;
        std::string channelProgram;
        std::string current;
        int mode;
        bool manualPermitted;
        int main;  // 0 none
        std::string runs;
        bool refused;
    };
    const Case cases[] = {
        {"stopped, channel program", 0, "a.lua", "program/default.lua", 1, true, 4, "program/a.lua", false},
        {"stopped, current program", 0, "", "program/x.lua", 1, true, 4, "program/x.lua", false},
        {"stopped, no program loaded", 0, "", "program/", 1, true, 0, "", true},
        {"no program, start not permitted either", 0, "", "program/", 0, false, 0, "", true},
        {"manual, not permitted", 0, "a.lua", "program/x.lua", 0, false, 0, "", true},
        {"manual, permitted", 0, "a.lua", "program/x.lua", 0, true, 4, "program/a.lua", false},
        {"auto ignores the manual flag", 0, "a.lua", "program/x.lua", 1, false, 4, "program/a.lua", false},
        {"paused, permitted: resume", 3, "a.lua", "program/x.lua", 1, true, 3, "", false},
        {"paused, manual not permitted", 3, "a.lua", "program/x.lua", 0, false, 0, "", true},
        {"running: nothing", 2, "a.lua", "program/x.lua", 1, true, 0, "", false},
        {"pausing: nothing", 4, "a.lua", "program/x.lua", 1, true, 0, "", false},
        {"a name out of the program folder", 0, "../safety_2.json", "program/x.lua", 1, true, 0, "", true},
        {"an absolute name", 0, "/etc/passwd", "program/x.lua", 1, true, 0, "", true},
    };
    for (const Case& c : cases) {
        FunctionIO fresh{FunctionIO::digitalSet()};
        fresh.pass(env);  // the start-up pass takes the inputs
        ManualAutoModeConfig modes;
        modes.fun_io_run_resume_program_active = {c.manualPermitted, true};
        setting()->setManualAutoModeConfig(modes);
        configure(5, 2, c.channelProgram);
        setting()->setCurrentProgram(c.current);
        GlobalValue::s_state_program = c.program;
        GlobalValue::s_data_robot.operationMode = c.mode;
        env.tasks.clear();
        drainErrors();
        input(5, true);
        fresh.pass(env);
        input(5, false);
        EXPECT_EQ(refusals().size(), c.refused ? 1u : 0u) << c.name;
        if (c.main == 0) {
            EXPECT_TRUE(env.tasks.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(env.tasks.size(), 1u) << c.name;
        EXPECT_EQ(env.tasks[0].main, c.main) << c.name;
        EXPECT_EQ(env.tasks[0].index, 6) << c.name;
        EXPECT_EQ(env.tasks[0].source, Task::FunctionInput) << c.name;
        if (auto* run = dynamic_cast<ProgramStandIn*>(env.tasks[0].task.get())) {
            EXPECT_EQ(run->program, c.runs) << c.name;
        }
        // A falling edge starts nothing.
        env.tasks.clear();
        fresh.pass(env);
        EXPECT_TRUE(env.tasks.empty()) << c.name;
    }
}

TEST_F(FunctionIOTest, RefusalsAreCategoryZeroNumber161WithAPause) {
    configure(0, 2);
    setting()->setCurrentProgram("program/");
    passWith(0, true);
    const std::vector<RCError> errors = drainErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, kRefusalCode);
    EXPECT_STREQ(errors[0].message, "No program is currently loaded");
    EXPECT_EQ(errors[0].getRCErrorEvent(), RCError::PAUSE);
    EXPECT_TRUE(errors[0].record);

    ManualAutoModeConfig modes;
    modes.fun_io_run_resume_program_active = {false, true};
    setting()->setManualAutoModeConfig(modes);
    setting()->setCurrentProgram("program/x.lua");
    GlobalValue::s_data_robot.operationMode = 0;
    passWith(0, false);
    passWith(0, true);
    const std::vector<RCError> again = drainErrors();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_STREQ(again[0].message, "Function IO is not allowed to run program in current operation mode");
}

// Robot states -> output bits, one output per function.
TEST_F(FunctionIOTest, OutputsReportTheRobotsState) {
    struct State {
        const char* name;
        int robot, program, snapshotRobot, mode;
        bool collision, atHome, moving, guiding, reduced, profinet, ethernet;
        int power;
    };
    const State states[] = {
        {"login, stopped", 3, 0, 3, 0, false, false, false, false, false, true, true, 0},
        {"disabled, paused", 5, 3, 5, 1, true, true, false, false, true, false, true, 1},
        {"enabled, stopped", 6, 0, 6, 2, false, false, true, true, false, true, false, 0},
        {"enabled, running", 6, 2, 6, 1, false, true, true, false, false, true, true, 0},
    };
    // Output k's function: 2 to 9 on the first pass, 10 to 17 on the second.
    for (const State& s : states) {
        GlobalValue::s_state_robot = s.robot;
        GlobalValue::s_state_program = s.program;
        DataBlock& snap = StatusSnapshot::s_data_block;
        snap.robotState = s.snapshotRobot;
        snap.operationMode = s.mode;
        snap.collisionDetected = s.collision;
        DataBlock& live = GlobalValue::s_data_robot;
        live.atHome = s.atHome;
        live.moving = s.moving;
        live.handGuiding = s.guiding;
        live.reduceModeInput = s.reduced;
        env.profinet = s.profinet;
        env.ethernet = s.ethernet;
        env.power = s.power;
        const bool expected[16] = {
            s.robot == 6 && s.program == 0,  // 2 ready to run
            s.program == 2,                   // 3
            s.program == 3,                   // 4
            s.program == 0,                   // 5
            !s.profinet,                      // 6
            s.atHome,                         // 7
            s.collision,                      // 8
            s.mode != 0,                      // 9
            s.snapshotRobot < 5,              // 10 not yet powered
            s.snapshotRobot < 6,              // 11
            s.moving,                         // 12
            !s.ethernet,                      // 13
            s.power != 0,                     // 14
            s.guiding,                        // 15
            false,                            // 16: left to the dispatcher (0 here)
            s.reduced,                        // 17
        };
        for (int half = 0; half < 2; ++half) {
            for (int k = 0; k < 8; ++k) setting()->setFunDigitalIOOutput(k, 2 + 8 * half + k);
            StatusSnapshot::s_fun_digital_output.fill(0);
            engine.pass(env);
            for (int k = 0; k < 8; ++k)
                EXPECT_EQ(StatusSnapshot::s_fun_digital_output[k], expected[8 * half + k] ? 1 : 0)
                    << s.name << ", output type " << 2 + 8 * half + k;
        }
    }
}

// Each status field an output reports, set alone in zeroed records and only
// in the record the output reads (the published snapshot): the output must
// show it, so an output reading a neighbouring field, or the arm cycle's live
// record instead of the snapshot, shows the zero records instead.
TEST_F(FunctionIOTest, EachOutputReadsItsOwnFieldOfTheSnapshot) {
    struct Case {
        const char* name;
        std::function<void(DataBlock&)> set;
        int type;
        int expected;  // the zero records give the other value
    };
    const Case cases[] = {
        {"collision", [](DataBlock& b) { b.collisionDetected = true; }, 8, 1},
        {"automatic mode", [](DataBlock& b) { b.operationMode = 2; }, 9, 1},
        // Enabled: powered and enabled, where the zero state is neither.
        {"robot state, not powered", [](DataBlock& b) { b.robotState = 6; }, 10, 0},
        {"robot state, not enabled", [](DataBlock& b) { b.robotState = 6; }, 11, 0},
        // Disabled (5): powered already.
        {"robot state 5, not powered", [](DataBlock& b) { b.robotState = 5; }, 10, 0},
    };
    for (const Case& c : cases) {
        StatusSnapshot::s_data_block = DataBlock();
        GlobalValue::s_data_robot = DataBlock();
        c.set(StatusSnapshot::s_data_block);
        setting()->setFunDigitalIOOutput(3, c.type);
        StatusSnapshot::s_fun_digital_output.fill(0);
        engine.pass(env);
        EXPECT_EQ(StatusSnapshot::s_fun_digital_output[3], c.expected) << c.name;
        // The same value in the live record alone is not the output's.
        StatusSnapshot::s_data_block = DataBlock();
        c.set(GlobalValue::s_data_robot);
        engine.pass(env);
        EXPECT_NE(StatusSnapshot::s_fun_digital_output[3], c.expected) << c.name << ", live record only";
    }
}

// Types 0, 1, 16 and those above 17 keep whatever another writer put there.
TEST_F(FunctionIOTest, UnchangedOutputTypesKeepTheirValue) {
    const int types[] = {0, 1, 16, 18, 40, 0, 16, 1};
    for (int k = 0; k < 8; ++k) {
        setting()->setFunDigitalIOOutput(k, types[k]);
        StatusSnapshot::s_fun_digital_output[k] = static_cast<std::uint8_t>(k % 2);
    }
    engine.pass(env);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(StatusSnapshot::s_fun_digital_output[k], k % 2) << k;
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
