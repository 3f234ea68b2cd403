// The function registers: the function inputs' engine over the sixteen
// function register inputs and outputs. Commands from a PLC's register
// edges become tasks with source 11 and the register number; the robot's
// states become output register bits; the register set's own permission,
// refusal text, abort block and type 10 meaning.
#include "control/info/FunctionRegisters.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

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
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

// Stands in for the program run task, which lives above this folder.
class ProgramStandIn : public TaskHelp<wireOf(TaskFamily::kProgram), ProgramKind::kRunProgram> {
public:
    std::string getDescribe() override { return "RunProgramTask"; }
    std::shared_ptr<Task> copy() override { return std::make_shared<ProgramStandIn>(*this); }
    void fromString(const std::string&) override {}
};

struct Submitted {
    int main, sub, source, index, block;
};

class FakeEnvironment : public FunctionIOEnvironment {
public:
    void submitTask(std::shared_ptr<Task> task, Task::SourceFrom source, int index) override {
        tasks.push_back({task->getMainTaskType(), task->getSubtaskType(), source, index, static_cast<int>(task->block)});
    }
    bool profinetConnected() override { return profinet; }
    bool ethernetConnected() override { return true; }
    int safetyPowerStatus() override { return 0; }
    std::vector<Submitted> tasks;
    bool profinet = true;
};

using rc::control::test::drainErrors;

class FunctionRegistersTest : public ::testing::Test {
protected:
    void SetUp() override {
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
                              R"("io_config_input":[0,0,0,0,0,0,0,0],"io_config_output":[0,0,0,0,0,0,0,0],)"
                              R"("register_input":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],)"
                              R"("register_output":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]})");
        setting()->readFromFile((home + "/project/P/project_setting.json").c_str());
        TaskBeanFactory::registerTask<ProgramStandIn>("runProg");
        StatusSnapshot::s_data_block = DataBlock();
        StatusSnapshot::s_fun_digital_output.fill(0);
        GlobalValue::s_data_robot = DataBlock();
        GlobalValue::s_state_robot = 6;
        GlobalValue::s_state_program = 0;
        GlobalValue::s_state_safety = 5;
        engine.pass(env);  // the controller has started: its first pass took the inputs
        env.tasks.clear();
        drainErrors();
    }
    void TearDown() override {
        TaskBeanFactory::s_task_map.erase("runProg");
        GlobalValue::s_state_robot = 0;
        GlobalValue::s_state_program = 0;
        GlobalValue::s_state_safety = 0;
        setting()->setManualAutoModeConfig(ManualAutoModeConfig{});
        drainErrors();
    }
    std::shared_ptr<ProjectSetting> setting() { return fs->getProjectSetting(); }
    void input(int k, bool v) { StatusSnapshot::s_data_block.funBoolRegisterInputs[static_cast<std::size_t>(k)] = v; }
    std::uint8_t output(int k) const { return StatusSnapshot::s_data_block.funBoolRegisterOutputs[static_cast<std::size_t>(k)]; }

    brix::test::TempDir tmp{"brix-function-registers"};
    std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    FakeEnvironment env;
    FunctionIO engine{FunctionRegisters::channelSet()};
};

// (register, configured command, edge) -> the task, with source 11, the
// register number from 1 and the block field.
TEST_F(FunctionRegistersTest, CommandsBecomeTasksWithTheRegisterNumber) {
    struct Case {
        const char* name;
        int channel;  // from 0
        int type;
        bool rising;
        int main, sub, block;  // main 0: nothing
    };
    const Case cases[] = {
        {"input 3 as stop", 2, 4, true, 3, 1, Task::NonBlock},
        {"input 16 as pause", 15, 3, true, 3, 2, Task::NonBlock},
        {"input 1 as power on", 0, 7, true, 1, 1, Task::NonBlock},
        {"input 9 as enable", 8, 8, true, 1, 3, Task::NonBlock},
        {"abort: not waited for, its end handled", 5, 14, true, 3, 7, Task::SelfFollowed},
        {"hand guiding released", 4, 5, false, 3, 4, Task::NonBlock},
        {"stop does nothing when released", 2, 4, false, 0, 0, 0},
        {"type 0 does nothing", 1, 0, true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FunctionIO fresh{FunctionRegisters::channelSet()};
        fresh.pass(env);  // the start-up pass takes the inputs
        setting()->setFunRegisterInput(c.channel, c.type, "");
        input(c.channel, true);
        if (!c.rising) fresh.pass(env);
        env.tasks.clear();
        input(c.channel, c.rising);
        fresh.pass(env);
        if (c.main == 0) {
            EXPECT_TRUE(env.tasks.empty());
        } else {
            ASSERT_EQ(env.tasks.size(), 1u);
            EXPECT_EQ(env.tasks[0].main, c.main);
            EXPECT_EQ(env.tasks[0].sub, c.sub);
            EXPECT_EQ(env.tasks[0].source, Task::FunctionRegister);
            EXPECT_EQ(env.tasks[0].index, c.channel + 1);
            EXPECT_EQ(env.tasks[0].block, c.block);
        }
        setting()->setFunRegisterInput(c.channel, 0, "");
        input(c.channel, false);
    }
}

// A PLC that sets input 3 (stop) and keeps it there stops once.
TEST_F(FunctionRegistersTest, AHeldInputActsOnce) {
    setting()->setFunRegisterInput(2, 4, "");
    input(2, true);
    for (int i = 0; i < 5; ++i) engine.pass(env);
    ASSERT_EQ(env.tasks.size(), 1u);
    EXPECT_EQ(env.tasks[0].index, 3);
    input(2, false);
    engine.pass(env);
    input(2, true);
    engine.pass(env);
    EXPECT_EQ(env.tasks.size(), 2u) << "again after a release";
}

// (output type, robot, program and bus states) -> the output register bit.
TEST_F(FunctionRegistersTest, StatesBecomeOutputBits) {
    struct Case {
        const char* name;
        int type;
        int robot;    // snapshot robot state and the global one
        int program;  // global program state
        bool profinet;
        std::uint8_t bit;
    };
    const Case cases[] = {
        {"Poweroff reads 1 on type 10", 10, 4, 0, true, 1},
        {"Login reads 0 on type 10 (unlike a digital output)", 10, 3, 0, true, 0},
        {"Start reads 0 on type 10", 10, 0, 0, true, 0},
        {"Disable reads 0 on type 10", 10, 5, 0, true, 0},
        {"ready to run", 2, 6, 0, true, 1},
        {"not ready while running", 2, 6, 2, true, 0},
        {"program running", 3, 6, 2, true, 1},
        {"program paused", 4, 6, 3, true, 1},
        {"program stopped", 5, 6, 0, true, 1},
        {"PROFINET connected", 6, 6, 0, true, 0},
        {"PROFINET lost", 6, 6, 0, false, 1},
        {"not enabled", 11, 5, 0, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setting()->setFunRegisterOutput(15, c.type);
        StatusSnapshot::s_data_block.robotState = c.robot;
        GlobalValue::s_state_robot = c.robot;
        GlobalValue::s_state_program = c.program;
        env.profinet = c.profinet;
        StatusSnapshot::s_data_block.funBoolRegisterOutputs[15] = c.bit ? 0 : 1;  // the opposite before
        engine.pass(env);
        EXPECT_EQ(output(15), c.bit);
    }
    // The digital set keeps its own meaning of type 10.
    setting()->setFunDigitalIOOutput(0, 10);
    StatusSnapshot::s_data_block.robotState = 3;
    FunctionIO digital{FunctionIO::digitalSet()};
    digital.pass(env);
    EXPECT_EQ(StatusSnapshot::s_fun_digital_output[0], 1);
}

// Types 0, 1 and 16 keep what another writer put there.
TEST_F(FunctionRegistersTest, UnchangedTypesKeepTheirValue) {
    for (int type : {0, 1, 16}) {
        SCOPED_TRACE(type);
        setting()->setFunRegisterOutput(4, type);
        StatusSnapshot::s_data_block.funBoolRegisterOutputs[4] = 1;
        engine.pass(env);
        EXPECT_EQ(output(4), 1);
        StatusSnapshot::s_data_block.funBoolRegisterOutputs[4] = 0;
        engine.pass(env);
        EXPECT_EQ(output(4), 0);
    }
}

// The register set follows its own program-start permission and refusal.
TEST_F(FunctionRegistersTest, ProgramStartFollowsTheRegisterPermission) {
    ManualAutoModeConfig config;
    config.fun_reg_run_resume_program_active = {true, false};
    config.fun_io_run_resume_program_active = {true, true};
    setting()->setManualAutoModeConfig(config);
    GlobalValue::s_data_robot.operationMode = 1;  // auto
    setting()->setFunRegisterInput(0, 2, "a.lua");
    setting()->setFunDigitalIOInput(0, 2, "a.lua");

    input(0, true);
    engine.pass(env);
    EXPECT_TRUE(env.tasks.empty());
    const std::vector<RCError> errs = drainErrors();
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_EQ(errs[0].code, 161u);
    EXPECT_STREQ(errs[0].message, "Function register is not allowed to run program in current operation mode");
    EXPECT_EQ(errs[0].getRCErrorEvent(), RCError::PAUSE);

    // The same edge on a function digital input follows its own flag.
    FunctionIO digital{FunctionIO::digitalSet()};
    digital.pass(env);  // its start-up pass takes the inputs
    StatusSnapshot::s_data_block.funDigitalInputs[0] = 1;
    digital.pass(env);
    ASSERT_EQ(env.tasks.size(), 1u);
    EXPECT_EQ(env.tasks[0].main, 4);
    EXPECT_EQ(env.tasks[0].source, Task::FunctionInput);
    EXPECT_TRUE(drainErrors().empty());

    // In manual mode the register's first flag allows it.
    env.tasks.clear();
    GlobalValue::s_data_robot.operationMode = 0;
    input(0, false);
    engine.pass(env);
    input(0, true);
    engine.pass(env);
    ASSERT_EQ(env.tasks.size(), 1u);
    EXPECT_EQ(env.tasks[0].source, Task::FunctionRegister);
    EXPECT_EQ(env.tasks[0].index, 1);
}

// The register inputs and the robot state a type 10 output reports, each set
// alone in zeroed records and only in the record the engine reads (the
// published snapshot): the register must act on it, and the same value in
// the arm cycle's live record alone must not, so a reader pointed at a
// neighbouring field or at the live record fails here.
TEST_F(FunctionRegistersTest, InputsAndTheRobotStateAreReadFromTheirOwnFieldOfTheSnapshot) {
    // Each input by the stop task it submits (register number from 1); the
    // first and the last, so an index shifted by one shows too.
    for (const int channel : {0, FunctionRegisters::kChannels - 1}) {
        SCOPED_TRACE(channel);
        setting()->setFunRegisterInput(channel, 4, "");
        for (const bool inSnapshot : {true, false}) {
            SCOPED_TRACE(inSnapshot ? "snapshot" : "live record only");
            StatusSnapshot::s_data_block = DataBlock();
            GlobalValue::s_data_robot = DataBlock();
            FunctionIO fresh{FunctionRegisters::channelSet()};
            fresh.pass(env);  // the start-up pass takes the zero inputs
            env.tasks.clear();
            DataBlock& record = inSnapshot ? StatusSnapshot::s_data_block : GlobalValue::s_data_robot;
            record.funBoolRegisterInputs[static_cast<std::size_t>(channel)] = 1;
            fresh.pass(env);
            if (inSnapshot) {
                ASSERT_EQ(env.tasks.size(), 1u);
                EXPECT_EQ(env.tasks[0].main, 3);
                EXPECT_EQ(env.tasks[0].sub, 1);
                EXPECT_EQ(env.tasks[0].index, channel + 1);
            } else {
                EXPECT_TRUE(env.tasks.empty());
            }
        }
        setting()->setFunRegisterInput(channel, 0, "");
    }
    // Poweroff (4) is the one state a type 10 register reports as 1; the
    // zero records read Start, which reports 0.
    setting()->setFunRegisterOutput(15, FunctionIO::kNotPowered);
    for (const bool inSnapshot : {true, false}) {
        SCOPED_TRACE(inSnapshot ? "snapshot" : "live record only");
        StatusSnapshot::s_data_block = DataBlock();
        GlobalValue::s_data_robot = DataBlock();
        (inSnapshot ? StatusSnapshot::s_data_block : GlobalValue::s_data_robot).robotState = FunctionRegisters::kPoweroff;
        const std::uint8_t want = inSnapshot ? 1 : 0;
        StatusSnapshot::s_data_block.funBoolRegisterOutputs[15] = want ? 0 : 1;  // the opposite before
        engine.pass(env);
        EXPECT_EQ(output(15), want);
    }
}

// The release of an abort input clears the aborted-motion indications of
// both channel sets and the reduced-speed request.
TEST_F(FunctionRegistersTest, AbortReleaseClearsBothSetsIndications) {
    setting()->setFunRegisterInput(6, 14, "");
    setting()->setFunRegisterOutput(2, 16);
    setting()->setFunRegisterOutput(3, 5);
    setting()->setFunDigitalIOOutput(1, 16);
    StatusSnapshot::s_data_block.funBoolRegisterOutputs[2] = 1;
    StatusSnapshot::s_fun_digital_output[1] = 1;
    GlobalValue::s_data_robot.reduceModeInput = true;
    input(6, true);
    engine.pass(env);
    EXPECT_EQ(output(2), 1) << "the rise aborts, it clears nothing";
    input(6, false);
    engine.pass(env);
    EXPECT_EQ(output(2), 0);
    EXPECT_EQ(StatusSnapshot::s_fun_digital_output[1], 0);
    EXPECT_FALSE(GlobalValue::s_data_robot.reduceModeInput);
    EXPECT_EQ(output(3), 1) << "other types are the output step's";
}

// The reduced-speed request of the registers and of the function digital
// inputs: either set's input holds it while the other's falls.
TEST_F(FunctionRegistersTest, AReducedSpeedRequestHoldsWhileEitherSetHoldsIt) {
    FunctionIO digital{FunctionIO::digitalSet()};
    digital.pass(env);
    setting()->setFunRegisterInput(4, FunctionIO::kReducedSpeed, "");
    setting()->setFunDigitalIOInput(6, FunctionIO::kReducedSpeed, "");
    input(4, true);
    engine.pass(env);
    StatusSnapshot::s_data_block.funDigitalInputs[6] = 1;
    digital.pass(env);
    EXPECT_TRUE(GlobalValue::s_data_robot.reduceModeInput);
    input(4, false);
    engine.pass(env);
    EXPECT_TRUE(GlobalValue::s_data_robot.reduceModeInput) << "the digital input still holds it";
    StatusSnapshot::s_data_block.funDigitalInputs[6] = 0;
    digital.pass(env);
    EXPECT_FALSE(GlobalValue::s_data_robot.reduceModeInput);
    setting()->setFunRegisterInput(4, 0, "");
    setting()->setFunDigitalIOInput(6, 0, "");
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
