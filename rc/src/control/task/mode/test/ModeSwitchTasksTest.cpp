// The mode-switching tasks on six simulated joints behind a stand-in 5-in-1
// safety board: the operating-mode request and its confirmation, refusals
// and time-out; the control mode, the jog-speed cap and info.json; the
// simulation switch with the saved robot state; the pendant mode; the names
// clients request them by.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "busdevice/control/safety/SafetyControl.h"
#include "busdevice/control/safety/SafetyFunctionParams5in1.h"
#include "busdevice/control/safety/SafetyFunctionParamsOld.h"
#include "control/base/GlobalValue.h"
#include "control/filesystem/FileSystem.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/mode/SwitchControlModeTask.h"
#include "control/task/mode/SwitchModeTask.h"
#include "control/task/mode/SwitchPdModeTask.h"
#include "control/task/mode/SwitchSimulationTask.h"
#include "control/task/power/test/SimArmFixture.h"

namespace rc::control {
namespace {

using namespace powertest;
using v::busdevice::SafetyFunctionParams5in1;
using v::busdevice::SafetyFunctionParamsOld;

constexpr std::uint32_t kModeErrorCode = 0x00050001;
constexpr int kProgramStopped = 0;
constexpr int kProgramRunning = 1;

// Takes whatever the error queue holds at the call, so a test must have drained earlier errors
// before the step it checks.
void expectModeError(const char* title, const char* detail) { expectPauseError(drainErrors(), kModeErrorCode, title, detail); }

// Base of the tests that need the arm and its board. The tasks work on process-wide values, so
// SetUp notes the ones it replaces and TearDown puts them back for the next test.
class ModeTaskTest : public ::testing::Test, protected ProcessValues, protected StandInArm {
protected:
    void SetUp() override {
        install(bus.get());
        savedType = GlobalValue::s_controller_type.load();
        savedControlMode = GlobalValue::s_control_mode.load();
        savedModel = GlobalValue::s_robot_model.load();
        GlobalValue::s_controller_type = 1;
        GlobalValue::s_state_program = kProgramStopped;
        GlobalValue::s_data_robot.simulation = false;
        // The fixture and the model share this object, so a source set through params is what the
        // task reads through the model.
        params = std::make_shared<SafetyFunctionParams5in1>();
        model.safetyParams = params;
        GlobalValue::s_robot_model = &model;
        // The board reports Manual until the monitor takes a request over.
        monitor();
        drainErrors();
    }
    void TearDown() override {
        // A test may end with the arm still simulated, as the enable test does, so the axes are
        // switched back here directly, without a task that could refuse.
        for (AxisControl* axis : bus->axis_controls) {
            bool off = false;
            axis->switchSimulation(off);
        }
        GlobalValue::s_data_robot.simulation = false;
        GlobalValue::s_state_program = kProgramStopped;
        GlobalValue::s_controller_type = savedType;
        GlobalValue::s_control_mode = savedControlMode;
        // The global pointer refers to a member of this fixture and must be put back before the
        // fixture is destroyed.
        GlobalValue::s_robot_model = savedModel;
        uninstall();
    }

    SafetyControl& safety() { return *bus->safety_controls.front(); }
    // The board's cycle: the reported operating mode follows the request
    // (the board's own mode source is the user interface).
    void monitor() {
        // The callback writes none of its outputs and returns 0; the tests need only the takeover
        // of the requested mode that this call brings about.
        safety().safetyFunctionMonitor([](unsigned int&, unsigned short&, NCAxis::NCAxisStatus*, bool&, bool&,
                                          bool&) -> unsigned char { return 0; });
    }
    // Takes effect only while model.safetyParams points to params; a test that has put in the
    // older class must set it back first.
    void setModeSource(std::int32_t source) { params->getSafetyConfigParams().robot_operation_mode_2 = source; }

    std::shared_ptr<SafetyFunctionParams5in1> params;
    RobotModel model;

private:
    int savedType = 0;
    int savedControlMode = 0;
    RobotModel* savedModel = nullptr;
};

// ---------------------------------------------------------------- switchMode

TEST_F(ModeTaskTest, SwitchModeFinishesOnceTheBoardReportsTheRequestedMode) {
    struct Case {
        const char* name;
        std::int32_t mode;
        int runsToFinish;  // the board takes the request over after the first run
    };
    // The cases build on each other: the second leaves the board in Auto, which is why the third
    // needs two runs to get back to Manual, while the first finds Manual already reported.
    const Case cases[] = {{"already reported", 0, 1}, {"Auto after one board cycle", 1, 2}, {"back to Manual", 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwitchModeTask task;
        task.mode = c.mode;
        int runs = 0;
        while (!task.isEnded() && runs < 10) {
            task.run(nullptr);
            ++runs;
            // The board moves only after the run. For Auto, run 1 sends 1 and still reads 0, this
            // call takes the 1 over, and run 2 reads it and finishes.
            monitor();
        }
        EXPECT_EQ(runs, c.runsToFinish);
        EXPECT_EQ(task.getTaskState(), Task::Finished);
        EXPECT_EQ(task.wait_time, 0.0);
        EXPECT_EQ(safety().getSafetyOperationMode(), c.mode);
        EXPECT_EQ(SwitchModeTask::requestedMode(), c.mode);
        EXPECT_TRUE(drainErrors().empty());
    }
}

TEST_F(ModeTaskTest, SwitchModeRefusedWhileAnotherSourceChoosesTheMode) {
    struct Case {
        const char* name;
        int controllerType;
        bool olderParams;
        bool hardwareFlag;      // "robot_operation_mode" (generation 0)
        std::int32_t source;    // "robot_operation_mode_2" (generations 1 and 2)
        const char* detail;
    };
    const Case cases[] = {
        {"generation 0, external IO flag", 0, true, true, 0, "Please use external IO to switch operation mode"},
        {"generation 1, external IO", 1, false, false, 1, "Please use external IO to switch operation mode"},
        {"generation 2, teach pendant", 2, false, false, 2, "Please use teach pandant IO to switch operation mode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Type 0 makes the task read the bool flag of the older parameters; types 1 and 2 make it
        // read the numeric source.
        GlobalValue::s_controller_type = c.controllerType;
        if (c.olderParams) {
            auto older = std::make_shared<SafetyFunctionParamsOld>();
            older->getSafetyConfigParams().robot_operation_mode = c.hardwareFlag;
            model.safetyParams = older;
        } else {
            model.safetyParams = params;
            setModeSource(c.source);
        }
        SwitchModeTask task;
        task.mode = 1;
        // One run is enough, because the source is checked before anything is sent or waited for.
        task.run(nullptr);
        EXPECT_EQ(task.getTaskState(), Task::Error);
        // The refusal text shows up twice: as the task's own error code and as the detail of the
        // queued error.
        EXPECT_EQ(task.getErrorCode(), c.detail);
        expectModeError("Switch operation mode error", c.detail);
        monitor();
        // Nothing was asked of the board.
        EXPECT_EQ(safety().getSafetyOperationMode(), 0);
        // The requested mode is process-wide and outlives each test, so 0 holds only if no earlier
        // task left Auto behind and no refused case wrote its 1.
        EXPECT_EQ(SwitchModeTask::requestedMode(), 0);
    }
}

TEST_F(ModeTaskTest, SwitchModeLetsThroughTheSourcesThatAreNoRefusal) {
    // Generation 0 with the hardware flag clear; generation 1 with the user
    // interface (0) or an unknown value as the source.
    struct Case {
        int controllerType;
        bool olderParams;
        std::int32_t source;
    };
    for (const Case& c : {Case{0, true, 0}, Case{1, false, 0}, Case{1, false, 3}}) {
        // Gives each case its own number in the trace: 0, 10 and 13.
        SCOPED_TRACE(c.controllerType * 10 + c.source);
        GlobalValue::s_controller_type = c.controllerType;
        if (c.olderParams) {
            auto older = std::make_shared<SafetyFunctionParamsOld>();
            older->getSafetyConfigParams().robot_operation_mode = false;
            model.safetyParams = older;
        } else {
            model.safetyParams = params;
            setModeSource(c.source);
        }
        SwitchModeTask task;
        // The board already reports Manual, so a request that passes the source check finishes in
        // this one run, and a refusal would show as Error.
        task.mode = 0;
        task.run(nullptr);
        EXPECT_EQ(task.getTaskState(), Task::Finished);
    }
}

TEST_F(ModeTaskTest, SwitchModeNeverConfirmedTimesOutAfterTenSecondsAndTheNextCountsAfresh) {
    // 10 s of 4 ms runs: 2500 unconfirmed runs reach 10 s (a little above or
    // below by rounding); the first run that finds more ends the task.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        SwitchModeTask task;
        // Has to be Auto: with the board's cycle standing still the reported mode stays Manual,
        // and a request for Manual would be confirmed in the first run.
        task.mode = 1;
        int runs = 0;
        // The bound lies above the 2502 runs allowed below, so a task that never ended would fail
        // the checks and not hang the test.
        while (!task.isEnded() && runs < 3000) {
            task.run(nullptr);  // the board's cycle never runs: no confirmation
            ++runs;
        }
        EXPECT_GE(runs, 2501);
        EXPECT_LE(runs, 2502);
        EXPECT_EQ(task.getTaskState(), Task::Error);
        EXPECT_EQ(task.wait_time, 0.0);
        EXPECT_EQ(task.getErrorCode(), "Operation timeout");
        expectModeError("Switch operation mode error", "Operation timeout");
    }
    // The request stays with the board.
    monitor();
    // One board cycle after both time-outs is enough to reach Auto, which shows that ending with
    // Error did not withdraw the request.
    EXPECT_EQ(safety().getSafetyOperationMode(), 1);
}

TEST_F(ModeTaskTest, SwitchModeAcceptsOnlyManualAndAutoAndReadsItsRequest) {
    struct Case {
        std::int32_t mode;
        bool valid;
    };
    for (const Case& c : {Case{0, true}, Case{1, true}, Case{2, false}, Case{-1, false}}) {
        SwitchModeTask task;
        task.mode = c.mode;
        EXPECT_EQ(task.checkValid(), c.valid) << c.mode;
    }
    SwitchModeTask task;
    task.fromString(R"({"task":"switchMode","id":7,"req":{"mode":1}})");
    EXPECT_EQ(task.mode, 1);
    EXPECT_EQ(task.getTaskId(), 7);
    // No "req" at all: the mode reads as 0 and replaces the 1 of the request before, while the id
    // is taken over as usual.
    task.fromString(R"({"task":"switchMode","id":8})");
    EXPECT_EQ(task.mode, 0);
    EXPECT_THROW(task.fromString(R"({"task":"switchMode","id":9,"req":{"mode":"auto"}})"), std::logic_error);
    EXPECT_EQ(task.getTaskId(), 8);  // a refused request changes nothing
}

// --------------------------------------------------------- switchControlMode

class ControlModeTest : public ModeTaskTest {
protected:
    void SetUp() override {
        ModeTaskTest::SetUp();
        // The process id keeps test processes that run at the same time apart. The process-end
        // test also relies on this name to find and remove the directory its child leaves.
        home = std::filesystem::temp_directory_path() / ("brix_mode_" + std::to_string(::getpid()));
        std::filesystem::create_directories(home / "util");
        fs = FileSystem::getInstance();
        // The old paths are read before they are replaced, since TearDown has nothing else to
        // restore them from.
        savedHome = fs->getParentPath();
        savedUtil = GlobalValue::s_util_file;
        fs->setParentPath(home.string());
        // The saver writes to getUtilPath() + "/info.json", and savedControlMode reads
        // home/util/info.json; the two must name the same file.
        GlobalValue::s_util_file = "util";
    }
    void TearDown() override {
        // The saver looks up the path when it writes, not when it is asked. A test should
        // therefore flush its saves before it ends, or a late one would go by the restored path.
        fs->setParentPath(savedHome);
        GlobalValue::s_util_file = savedUtil;
        std::filesystem::remove_all(home);
        ModeTaskTest::TearDown();
    }

    // "control_mode" of the saved info.json, or -1 without one.
    int savedControlMode() {
        std::ifstream in(home / "util" / "info.json");
        if (!in) return -1;
        std::stringstream text;
        text << in.rdbuf();
        rapidjson::Document doc;
        doc.Parse(text.str().c_str());
        // A file that cannot be parsed, lacks the key or holds another kind of value counts like a
        // missing one. The -1 cannot be mistaken for the 0 or 1 the tests expect.
        if (!doc.IsObject() || !doc.HasMember("control_mode") || !doc["control_mode"].IsInt()) return -1;
        return doc["control_mode"].GetInt();
    }

    std::filesystem::path home;
    std::shared_ptr<FileSystem> fs;
    std::string savedHome;
    std::string savedUtil;
};

TEST_F(ControlModeTest, SetsTheModeCapsTheJogSpeedAndSavesTheRecord) {
    struct Case {
        const char* name;
        int before;
        std::int32_t mode;
        double jogBefore, jogAfter;
        int after;
    };
    // The last two cases start from control mode 1 so that the results differ: mode 0 must change
    // it, mode 5 must not. Both also show that a jog speed of 80 is capped by mode 1 alone.
    const Case cases[] = {
        {"mode 1 caps a fast jog at 25 %", 0, 1, 80.0, 25.0, 1},
        {"mode 1 leaves a slow jog", 0, 1, 10.0, 10.0, 1},
        {"mode 0", 1, 0, 80.0, 80.0, 0},
        {"any other mode leaves the control mode", 1, 5, 80.0, 80.0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the file of the case before could satisfy the check, since several cases
        // expect the same mode.
        std::filesystem::remove(home / "util" / "info.json");
        GlobalValue::s_control_mode = c.before;
        model.jogSpeed = c.jogBefore;
        SwitchControlModeTask task;
        task.mode = c.mode;
        task.run(nullptr);
        EXPECT_EQ(task.getTaskState(), Task::Finished);
        EXPECT_EQ(GlobalValue::s_control_mode.load(), c.after);
        EXPECT_EQ(model.jogSpeed, c.jogAfter);
        // The run only asks for the save and another thread writes it, so the file may be read
        // only after this wait.
        SwitchControlModeTask::flushSaves();
        EXPECT_EQ(savedControlMode(), c.after);
    }
}

// The process of the case below: a switch, then the process's end at once.
TEST_F(ControlModeTest, DISABLED_EndsRightAfterASwitch) {
    // The variable is set by the parent test alone. Started in any other way, the case skips
    // itself and does not end the whole test process.
    const char* target = std::getenv("BRIX_MODE_END_HOME");
    if (target == nullptr) GTEST_SKIP() << "run by ASaveAskedForAsTheProcessEndsIsWrittenFirst";
    // Replaces the directory SetUp made for this process with the parent's, where the parent looks
    // for the file.
    fs->setParentPath(target);
    SwitchControlModeTask task;
    task.mode = 1;
    task.run(nullptr);
    // A normal exit runs the exit handlers, and the saver's handler writes the pending save there.
    // TearDown is not reached, so this process leaves its own directory behind.
    std::exit(0);
}

// A save asked for as the process ends is written before it ends, and the
// saver reaches nothing the end has destroyed (it once ran on through the
// exit, into the destroyed error queue).
TEST_F(ControlModeTest, ASaveAskedForAsTheProcessEndsIsWrittenFirst) {
    // Whether the saver wakes before or during the exit is a matter of timing, so one good round
    // says little.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::filesystem::remove(home / "util" / "info.json");
        // Resolves to the running test program, so the child is the same binary with another
        // filter.
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=ControlModeTest.DISABLED_EndsRightAfterASwitch";
        // The name prefix DISABLED_ keeps GoogleTest from running the case even when the filter
        // names it, unless this flag is given.
        std::string disabled = "--gtest_also_run_disabled_tests";
        char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), disabled.data(), nullptr};
        // This process's environment without GoogleTest's own (a shard of
        // this run would leave the child's one case out), and the home.
        std::vector<std::string> vars;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "GTEST_", 6) != 0) vars.emplace_back(*e);
        vars.push_back("BRIX_MODE_END_HOME=" + home.string());
        std::vector<char*> envp;
        // The pointers are taken only once vars is complete: adding a string later could move the
        // earlier ones and leave the pointers dangling.
        for (std::string& v : vars) envp.push_back(v.data());
        // Both argv and the environment list must end with a null pointer, by which the spawn
        // finds their end.
        envp.push_back(nullptr);
        pid_t child = -1;
        // posix_spawn returns the error number itself and does not report through errno, so 0 is
        // the only good result.
        ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The child's own fixture home, left by its end.
        std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("brix_mode_" + std::to_string(child)));
        // A crash during the exit ends the child by a signal and fails here. A child that merely
        // skipped its case would also exit with 0, which is why the file is checked as well.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_EQ(savedControlMode(), 1);
    }
}

TEST_F(ControlModeTest, RunAllocatesNothingOnTheCycle) {
    // Made outside the counted scope: the first task of this class starts the saver thread, and
    // only the run has to be free of allocation.
    SwitchControlModeTask task;
    task.mode = 1;
    {
        brix::test::ThreadAllocScope scope;
        task.run(nullptr);
        EXPECT_EQ(scope.count(), 0u);
    }
    // Waits outside the scope as well, and shows that the run without allocation still led to a
    // written record.
    SwitchControlModeTask::flushSaves();
    EXPECT_EQ(savedControlMode(), 1);
}

// ---------------------------------------------------------- switchSimulation

class SimulationTest : public ModeTaskTest {
protected:
    void SetUp() override {
        ModeTaskTest::SetUp();
        // Switching on is refused in any other robot state, so the tests start from Enabled and
        // change it where they need a refusal.
        GlobalValue::s_state_robot = kRobotEnabled;
        for (std::size_t j = 0; j < kJoints; ++j) {
            // Each joint gets its own values, such as 0.3 and 0.03 for the third, so a command
            // restored to the wrong slot would not compare equal.
            state.commandPosition[j] = 0.1 * static_cast<double>(j + 1);
            state.offsetPosition[j] = 0.01 * static_cast<double>(j + 1);
        }
        state.cartCommandPose = {0.4, 0.1, 0.6, 3.1, 0.0, 1.5};
        state.cartOffsetPose = {0.001, 0, 0, 0, 0, 0.002};
        // A full copy taken before any switch; the checks compare the live state with it after
        // simulation has been left.
        switchedOn = state;
    }

    // Every joint axis simulated (or driven) as `on` says.
    void expectAxes(bool on) {
        for (int j = 0; j < kJoints; ++j) EXPECT_EQ(bus->axis_controls[static_cast<std::size_t>(j)]->simulated(), on) << j + 1;
    }
    void expectCommandsAsAtSwitchOn() {
        EXPECT_EQ(state.commandPosition, switchedOn.commandPosition);
        EXPECT_EQ(state.offsetPosition, switchedOn.offsetPosition);
        EXPECT_EQ(state.cartCommandPose, switchedOn.cartCommandPose);
        EXPECT_EQ(state.cartOffsetPose, switchedOn.cartOffsetPose);
    }
    // The reason the switch answers.
    std::string switchTo(bool on, Task::StateTask expected) {
        // A new task for each switch: the commands saved by one object have to be restored by
        // another.
        SwitchSimulationTask task;
        task.mode = on;
        task.run(nullptr);
        EXPECT_EQ(task.getTaskState(), expected);
        return task.getErrorCode();
    }

    RobotState switchedOn;
};

TEST_F(SimulationTest, OnAndOffRestoresTheCommandsOfTheSwitchOn) {
    switchTo(true, Task::Finished);
    EXPECT_TRUE(GlobalValue::s_data_robot.simulation);
    expectAxes(true);
    EXPECT_EQ(controllers.configs, 1);
    // The arm jogs in simulation.
    for (std::size_t j = 0; j < kJoints; ++j) {
        // Commands, offsets and poses are all moved away from their start values, so the equality
        // checked at the end can come only from the restore.
        state.commandPosition[j] += 0.5;
        state.offsetPosition[j] = 0.0;
    }
    state.cartCommandPose[0] = 0.9;
    state.cartOffsetPose[5] = 0.0;
    switchTo(false, Task::Finished);
    EXPECT_FALSE(GlobalValue::s_data_robot.simulation);
    expectAxes(false);
    // One restart for each switch that was carried out: 1 after on, 2 after off.
    EXPECT_EQ(controllers.configs, 2);
    expectCommandsAsAtSwitchOn();
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(SimulationTest, AModeEqualToTheFlagSwitchesNothing) {
    switchTo(false, Task::Finished);  // already off
    EXPECT_EQ(controllers.configs, 0);
    switchTo(true, Task::Finished);
    // Tells the two outcomes apart: if the second switch-on saved again, switching off would bring
    // back 3.0 and not the 0.1 of the first.
    state.commandPosition[0] = 3.0;
    switchTo(true, Task::Finished);  // already on: nothing saved again
    EXPECT_EQ(controllers.configs, 1);
    switchTo(false, Task::Finished);
    expectCommandsAsAtSwitchOn();
}

TEST_F(SimulationTest, RefusalsLeaveTheFlagTheStateAndTheAxes) {
    struct Case {
        const char* name;
        bool startOn;
        bool mode;
        int robotState;
        int programState;
        const char* detail;
    };
    const Case cases[] = {
        {"on while powered only", false, true, kRobotPowered, kProgramStopped, "Robot must in Enable state"},
        {"on while a program runs", false, true, kRobotEnabled, kProgramRunning, "Robot must in Stopped state"},
        {"off while a program runs", true, false, kRobotEnabled, kProgramRunning, "Robot must in Stopped state"},
        // Switching off needs no Enable: the disable task does it powered.
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have left the robot powered only, and the preparing switch-on needs
        // Enabled and a stopped program.
        GlobalValue::s_state_robot = kRobotEnabled;
        GlobalValue::s_state_program = kProgramStopped;
        if (c.startOn) switchTo(true, Task::Finished);
        // Noted after the preparing switch-on, which restarts the controller itself, so that the
        // comparison covers the refused attempt alone.
        const int configs = controllers.configs;
        const RobotState before = state;
        GlobalValue::s_state_robot = c.robotState;
        GlobalValue::s_state_program = c.programState;
        EXPECT_EQ(switchTo(c.mode, Task::Error), c.detail);
        expectModeError("Switch simulation mode error", c.detail);
        EXPECT_EQ(GlobalValue::s_data_robot.simulation, c.startOn);
        expectAxes(c.startOn);
        EXPECT_EQ(state.commandPosition, before.commandPosition);
        EXPECT_EQ(controllers.configs, configs);
        // Only the program state has to be put right before switching off, as the robot state
        // plays no part in that direction.
        GlobalValue::s_state_program = kProgramStopped;
        if (c.startOn) switchTo(false, Task::Finished);
    }
    GlobalValue::s_state_robot = kRobotPowered;
    GlobalValue::s_state_program = kProgramStopped;
    switchTo(true, Task::Error);
    // Clears the refusal just provoked, so that it does not reach a later check of the queue.
    drainErrors();
    // Off needs no Enable.
    GlobalValue::s_state_robot = kRobotEnabled;
    switchTo(true, Task::Finished);
    GlobalValue::s_state_robot = kRobotPowered;
    switchTo(false, Task::Finished);
    expectAxes(false);
}

TEST_F(SimulationTest, OnlyTheLiteralTrueSwitchesOn) {
    struct Case {
        const char* req;
        bool on;
    };
    const Case cases[] = {{R"({"mode":true})", true},  {R"({"mode":false})", false}, {R"({"mode":1})", false},
                          {R"({"mode":"true"})", false}, {R"({})", false}};
    for (const Case& c : cases) {
        SwitchSimulationTask task;
        // Starts at the opposite of the expected value, so a fromString that wrote nothing would
        // fail, also for the request without a mode.
        task.mode = !c.on;
        task.fromString(std::string(R"({"task":"switchSimulation","id":3,"req":)") + c.req + "}");
        EXPECT_EQ(task.mode, c.on) << c.req;
    }
}

TEST_F(SimulationTest, TheEnableTaskLeavesSimulationBeforeItActs) {
    switchTo(true, Task::Finished);
    state.commandPosition[2] = 2.0;
    auto enable = TaskBeanFactory::createTaskByName("enable");
    if (!enable) {
        // The factory may not know the name yet when this test runs alone, so it is set up on
        // demand and asked again.
        TaskBeanFactory::init();
        enable = TaskBeanFactory::createTaskByName("enable");
    }
    ASSERT_NE(enable, nullptr);
    image.set("safetyState", SafetyControl::Run);
    // Carries the safety state just set in the image over to the safety control, before the enable
    // task is run.
    safety().inputUpdate();
    enable->run(nullptr);  // its own switch-off
    EXPECT_FALSE(GlobalValue::s_data_robot.simulation);
    expectAxes(false);
    // The command was moved to 2.0 in simulation; 0.3, its value at the switch-on, shows that the
    // enable task went through the full restore and did not just clear the flag.
    EXPECT_EQ(state.commandPosition[2], switchedOn.commandPosition[2]);

    // A refused switch-off ends the enable with the same state.
    switchTo(true, Task::Finished);
    // With a program running, the enable task's own switch-off is refused, and the enable must end
    // with that error while simulation stays on.
    GlobalValue::s_state_program = kProgramRunning;
    auto refused = TaskBeanFactory::createTaskByName("enable");
    // The number of runs until the refusal comes through is left open, up to three.
    for (int i = 0; i < 3 && !refused->isEnded(); ++i) refused->run(nullptr);
    EXPECT_EQ(refused->getTaskState(), Task::Error);
    expectModeError("Switch simulation mode error", "Robot must in Stopped state");
    EXPECT_TRUE(GlobalValue::s_data_robot.simulation);
}

// -------------------------------------------------------------- switchPdMode

TEST_F(ModeTaskTest, PendantModeIsRecordedAndReplaced) {
    // First 1, then 0 on the same board, so the second pass proves that a recorded mode is
    // replaced and not kept.
    for (std::int32_t mode : {1, 0}) {
        SwitchPdModeTask task;
        task.mode = mode;
        task.run(nullptr);
        EXPECT_EQ(task.getTaskState(), Task::Finished);
        EXPECT_EQ(safety().getPdCurrentMode(), mode != 0);
    }
}

// ---------------------------------------------------------------- the names

TEST(ModeTaskNames, CreatedByNameWithTypesDescriptionsAndTheirRequest) {
    struct Case {
        const char* name;
        int main, sub;
        const char* req;
        const char* describe;
    };
    // The first two share the types 7 and 1, so only the name tells them apart. The pendant
    // request carries 2 to show that this task takes a mode that switchMode would find invalid.
    const Case cases[] = {
        {"switchMode", 7, 1, R"({"mode":1})", "SwitchModeTask:mode:1 "},
        {"switchControlMode", 7, 1, R"({"mode":1})", "SwitchControlModeTask:mode:1 "},
        {"switchSimulation", 7, 3, R"({"mode":true})", "SwitchSimulationTask:mode:1 "},
        {"switchPdMode", 7, 4, R"({"mode":2})", "SwitchPdModeTask:mode:2 "},
    };
    TaskBeanFactory::init();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = TaskBeanFactory::createTaskByName(c.name);
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->getMainTaskType(), c.main);
        EXPECT_EQ(task->getSubtaskType(), c.sub);
        task->fromString(std::string(R"({"task":")") + c.name + R"(","id":11,"req":)" + c.req + "}");
        EXPECT_EQ(task->getDescribe(), c.describe);
        // A copy must carry the mode along; the description is the shortest way to see it.
        EXPECT_TRUE(task->copy()->getDescribe() == c.describe);
        // The answer carries nothing of its own.
        rapidjson::Document reply;
        reply.Parse(task->toString().c_str());
        ASSERT_TRUE(reply.IsObject());
        ASSERT_TRUE(reply.HasMember("res"));
        std::vector<std::string> keys;
        for (const auto& m : reply["res"].GetObject()) keys.emplace_back(m.name.GetString());
        // The order counts too: "success" has to come before "error", with no further key.
        EXPECT_EQ(keys, (std::vector<std::string>{"success", "error"}));
    }
    // A prototype made by name reads as off and 0.
    auto fresh = TaskBeanFactory::createTaskByName("switchSimulation");
    // The loop above has set another task of this name to on, so 0 here also shows that tasks made
    // by name do not share their mode.
    EXPECT_EQ(fresh->getDescribe(), "SwitchSimulationTask:mode:0 ");
}

}  // namespace
}  // namespace rc::control
