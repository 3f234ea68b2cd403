// The board-configuration operations against a dispatcher whose handler the
// test drains: a refused argument answers 8 and submits nothing; an accepted
// one submits the task with the 0-based channel and the mode unchanged, and
// answers the task's end state when blocking, its id when not.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "RPCRobot.h"
#include "TempDir.h"
#include "busdevice/control/BusControl.h"
#include "busdevice/control/io/IOControl5in1.h"
#include "busdevice/control/io/IOControlOld.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/System.h"
#include "control/filesystem/Safety.h"
#include "control/filesystem/Safety5in1.h"
#include "control/filesystem/Workcell.h"
#include "control/task/TaskBeanFactory.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/channels/rpc/test/DrainedDispatcher.h"
#include "control/task/frame/FrameTasks.h"
#include "control/task/io/SetDigitalOutputModeTask.h"
#include "control/task/TaskDispatcher.h"
#include "control/task/manage/CoordFrameTasks.h"
#include "control/task/manage/ProjectTasks.h"
#include "control/task/manage/RecipeChangeLinks.h"
#include "control/task/safety/SafetyWriteRom5in1Task.h"
#include "control/task/safety/SafetyWriteRomTask.h"
#include "control/task/safety/SetSafetyParameterTasks.h"
#include "rtt/Clock.h"

namespace rc::rpc {
namespace {

using rc::control::FileSystem;
using rc::control::GlobalValue;
using rc::control::RCError;
using rc::control::SetAnalogOutputModeTask;
using rc::control::Task;

// Non-blocking calls return before the drainer has taken their task.
std::vector<std::shared_ptr<Task>> takeWithin(test::DrainedDispatcher& drained, std::size_t count) {
    std::vector<std::shared_ptr<Task>> out;
    // The ten-second limit keeps a lost task from hanging the run. On expiry the list comes back
    // shorter than asked, so callers check its size before they index into it.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (out.size() < count && std::chrono::steady_clock::now() < limit) {
        // Everything drained so far is kept, even beyond the count asked for, so a caller that
        // expects exactly one task also notices a second one that arrived with it.
        for (auto& t : drained.takeAll()) out.push_back(t);
        // The size is tested again so that the pause is skipped once enough tasks have arrived.
        if (out.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return out;
}

// Fixture for the analog mode operation: a handler whose (8, 5) tasks end up in the drained
// dispatcher. The controller type is a process-wide global that the tests overwrite, so it is
// saved and put back around each test.
class InstallAnalogModeRpcTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved before the assertion, because GoogleTest runs TearDown even after a fatal failure
        // in SetUp. In the other order a failed activation would write the initial 0 back as the
        // controller type.
        savedType_ = GlobalValue::s_controller_type.load();
        ASSERT_TRUE(drained_.activated());
    }
    void TearDown() override { GlobalValue::s_controller_type.store(savedType_); }

    int savedType_ = 0;
    // The pair is the main type and subtask type of the task to drain, the same two numbers the
    // tests read back through getMainTaskType and getSubtaskType.
    test::DrainedDispatcher drained_{{{8, 5}}};
    PRCRobotHandler handler_;
};

TEST_F(InstallAnalogModeRpcTest, RefusalsAnswerEightAndSubmitNothing) {
    struct AnalogModeRefusal {
        const char* name;
        int controllerType;
        int16_t num;
    };
    // Each row breaks one condition: either the controller type is neither 1 nor 2, or the channel
    // is neither 1 nor 2. INT16_MIN guards the step to the 0-based channel: -32768 less one does
    // not fit in 16 bits and, if narrowed, would wrap to 32767.
    const AnalogModeRefusal cases[] = {
        {"first generation, channel 1", 0, 1},
        {"first generation, channel 2", 0, 2},
        {"unknown generation", 3, 1},
        {"channel 0", 1, 0},
        {"channel 3", 1, 3},
        {"channel -1", 2, -1},
        {"largest negative channel", 2, INT16_MIN},
    };
    for (const AnalogModeRefusal& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalValue::s_controller_type.store(c.controllerType);
        EXPECT_EQ(handler_.set_analog_output_mode(c.num, 1, true), Task::ParameterMismatch);
        // The non-blocking form must give the same answer. A caller can tell it from a task id
        // because ids start at 16, above every end state.
        EXPECT_EQ(handler_.set_analog_output_mode(c.num, 1, false), Task::ParameterMismatch);
    }
    EXPECT_TRUE(drained_.takeAll().empty());
}

TEST_F(InstallAnalogModeRpcTest, AcceptedCallsSubmitTheZeroBasedChannelAndTheModeUnchanged) {
    struct AnalogModeCall {
        const char* name;
        int controllerType;
        int16_t num;
        int32_t mode;
        // Used twice: as the state the drainer gives the task, and as the answer the blocking call
        // must then return.
        Task::StateTask end;
        int32_t channel;  // expected task num
    };
    // The channel of the call counts from 1 and the task's from 0, so channel 2 must arrive as num
    // 1. The modes 77 and -5 show that the handler does not check the range of the mode.
    const AnalogModeCall cases[] = {
        {"5-in-1 board, channel 1 current", 1, 1, 1, Task::Finished, 0},
        {"reduced board, channel 2 voltage", 2, 2, 0, Task::Finished, 1},
        {"a mode the board may not know is passed on", 1, 2, 77, Task::Finished, 1},
        {"a negative mode too", 1, 1, -5, Task::Finished, 0},
        {"the task's end state is the answer", 1, 2, 1, Task::Error, 1},
    };
    for (const AnalogModeCall& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalValue::s_controller_type.store(c.controllerType);
        // Must be set before the call, which blocks until the drainer has ended the task with this
        // state.
        drained_.endWith(c.end);
        EXPECT_EQ(handler_.set_analog_output_mode(c.num, c.mode, true), c.end);
        // No waiting is needed here, unlike after a non-blocking call: the answer is the task's
        // end state, so the task has already passed through the drainer.
        const auto taken = drained_.takeAll();
        ASSERT_EQ(taken.size(), 1u);
        // The cast pointer does not own the task; the list in taken keeps it alive for the checks
        // below.
        auto* task = dynamic_cast<SetAnalogOutputModeTask*>(taken[0].get());
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->getMainTaskType(), 8);
        EXPECT_EQ(task->getSubtaskType(), 5);
        EXPECT_EQ(task->num, c.channel);
        EXPECT_EQ(task->fun, c.mode);
    }
}

// With block false the answer cannot be an end state, as the call does not wait for one. The id is
// compared with that of the task that really arrived, so an id taken from another task object
// would fail.
TEST_F(InstallAnalogModeRpcTest, NonBlockingCallAnswersTheIdOfTheSubmittedTask) {
    GlobalValue::s_controller_type.store(1);
    const int32_t id = handler_.set_analog_output_mode(2, 1, false);
    // Ids come from a counter that starts at 16; 0 to 9 are end states.
    EXPECT_GE(id, 16);
    const auto taken = takeWithin(drained_, 1);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(static_cast<int32_t>(taken[0]->getId()), id);
    auto* task = dynamic_cast<SetAnalogOutputModeTask*>(taken[0].get());
    ASSERT_NE(task, nullptr);
    // Channel 2 of the call, counted from 0.
    EXPECT_EQ(task->num, 1);
}

// ---- the task as the bus controller runs it ----

// A 5-in-1 board whose mailbox answers as the test says and records every
// mode write as (channel, mode).
class AnalogModeRecordingBoard : public v::busdevice::IOControl5in1 {
public:
    // Both overrides below answer by themselves and never call the base class, so the mode writes
    // make no use of the null pointer passed here.
    AnalogModeRecordingBoard() : IOControl5in1(nullptr) {}
    int setAnalogOutputChannel1Mode(const AnalogIOMode& mode) override { return record(1, mode); }
    int setAnalogOutputChannel2Mode(const AnalogIOMode& mode) override { return record(2, mode); }

    // Zero means the board took the mode. Any other value makes the task end in Error and appears
    // in hexadecimal in the error detail.
    int answer = 0;
    // The channel is stored counted from 1, as in the names of the two overrides, while the task's
    // num counts from 0: num 1 is recorded as channel 2.
    std::vector<std::pair<int, int32_t>> writes;

private:
    int record(int channel, AnalogIOMode mode) {
        // The write is recorded whatever the answer is, so a refused mode still shows up in the
        // list.
        writes.emplace_back(channel, static_cast<int32_t>(mode));
        return answer;
    }
};

using rc::control::test::drainErrors;

// Fixture for running the task directly, without a dispatcher. The project settings, the bus
// pointer and the error list are shared by the whole process, so the first two are saved and
// restored, and the list is emptied before and after each test.
class InstallAnalogModeTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        setting_ = FileSystem::getInstance()->getProjectSetting();
        ASSERT_NE(setting_, nullptr);
        // The whole settings document is saved, not just the two modes, so TearDown can undo
        // whatever a run changes in it.
        setting_->toDom(saved_);
        previousBus_ = GlobalValue::s_buscontrol;
        drainErrors();
    }
    void TearDown() override {
        // The buses are local to the test bodies and are gone by now, so the global pointer has to
        // be put back to the bus it held before.
        GlobalValue::s_buscontrol = previousBus_;
        setting_->fromDom(saved_);
        drainErrors();
    }
    // Both channels' stored modes to a value no case writes.
    void presetModes() {
        setting_->setAnalogOutputMode(0, kAnalogModeUntouched);
        setting_->setAnalogOutputMode(1, kAnalogModeUntouched);
    }
    // Has to differ from every mode the cases store, which are 0 and 1. Finding 9 after a run
    // therefore proves that the channel's setting was not touched.
    static constexpr int32_t kAnalogModeUntouched = 9;

    std::shared_ptr<rc::control::ProjectSetting> setting_;
    rapidjson::Document saved_;
    v::busdevice::BusControl* previousBus_ = nullptr;
};

// Checks the order inside the task: board first, settings second. A board that refuses must leave
// the stored mode as it was, so that the settings do not claim a mode the board never took.
TEST_F(InstallAnalogModeTaskTest, RunWritesTheChannelOfNumThenTheSettings) {
    // Declared before the bus that points at it, so it is destroyed after the bus.
    AnalogModeRecordingBoard board;
    v::busdevice::BusControl bus({}, 0.004);
    bus.io_controls.push_back(&board);
    GlobalValue::s_buscontrol = &bus;
    struct AnalogModeTaskCase {
        const char* what;
        int32_t num, fun;
        int boardAnswer;
        std::vector<std::pair<int, int32_t>> writes;
        Task::StateTask end;
        int32_t channel1After, channel2After;
        const char* errorDetail;  // null: no record
    } const cases[] = {
        {"channel 1 current", 0, 1, 0, {{1, 1}}, Task::Finished, 1, kAnalogModeUntouched, nullptr},
        {"channel 2 voltage", 1, 0, 0, {{2, 0}}, Task::Finished, kAnalogModeUntouched, 0, nullptr},
        {"refused by the board", 1, 1, 0x1234, {{2, 1}}, Task::Error, kAnalogModeUntouched, kAnalogModeUntouched,
         "Communication error, ,0x1234"},
        {"num 2 is no channel", 2, 1, 0, {}, Task::Error, kAnalogModeUntouched, kAnalogModeUntouched, nullptr},
        {"num -1 is no channel", -1, 1, 0, {}, Task::Error, kAnalogModeUntouched, kAnalogModeUntouched, nullptr},
    };
    for (const AnalogModeTaskCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Repeated for every case, as the one before may have stored a mode. Without it a leftover
        // 1 on channel 1 could pass for the result of a later case.
        presetModes();
        board.answer = c.boardAnswer;
        board.writes.clear();
        SetAnalogOutputModeTask task;
        task.num = c.num;
        task.fun = c.fun;
        task.run(nullptr);
        EXPECT_EQ(task.getTaskState(), c.end);
        EXPECT_EQ(board.writes, c.writes);
        EXPECT_EQ(setting_->getAnalogOutputMode(0), c.channel1After);
        EXPECT_EQ(setting_->getAnalogOutputMode(1), c.channel2After);
        RCError e;
        const bool raised = RCError::s_error_list.dequeue(e);
        // Both directions count: a refusal by the board must raise a record, and success or an
        // invalid num must raise none.
        EXPECT_EQ(raised, c.errorDetail != nullptr);
        if (raised && c.errorDetail != nullptr) {
            EXPECT_EQ(e.code, 0x00060005u);
            EXPECT_STREQ(e.message, "Set analog output mode fail");
            EXPECT_STREQ(e.detail, c.errorDetail);
        }
        // Removes further records of this case, which the next one would otherwise dequeue as its
        // own.
        drainErrors();
    }
}

// No I/O board on the bus: nothing to transfer, the mode is kept. A
// first-generation board has no analog output modes: refused, kept nowhere.
TEST_F(InstallAnalogModeTaskTest, WithoutABoardTheModeIsKeptAndAnOldBoardRefuses) {
    // With no entry in io_controls the run still ends Finished and stores the mode: num 1 and fun
    // 1 turn channel 2 from the preset 9 into 1.
    v::busdevice::BusControl empty({}, 0.004);
    GlobalValue::s_buscontrol = &empty;
    presetModes();
    SetAnalogOutputModeTask task;
    task.num = 1;
    task.fun = 1;
    task.run(nullptr);
    EXPECT_EQ(task.getTaskState(), Task::Finished);
    EXPECT_EQ(setting_->getAnalogOutputMode(1), 1);

    v::busdevice::IOControlOld old(nullptr);
    v::busdevice::BusControl oldBus({}, 0.004);
    oldBus.io_controls.push_back(&old);
    GlobalValue::s_buscontrol = &oldBus;
    // The first half has stored a mode, so both channels go back to 9 before the old board is
    // tried.
    presetModes();
    SetAnalogOutputModeTask refused;
    refused.num = 0;
    refused.fun = 1;
    refused.run(nullptr);
    EXPECT_EQ(refused.getTaskState(), Task::Error);
    // The setting still holds 9 although the request was for mode 1, so the refusal came before
    // anything was stored.
    EXPECT_EQ(setting_->getAnalogOutputMode(0), kAnalogModeUntouched);
    RCError e;
    ASSERT_TRUE(RCError::s_error_list.dequeue(e));
    // The same code as when a 5-in-1 board refuses the transfer.
    EXPECT_EQ(e.code, 0x00060005u);
}

// Follows num and fun through the three ways a task gets its content: made by name, filled from
// request text, and copied.
TEST(InstallAnalogModeTaskRequestTest, NameRequestAndCopyCarryNumAndFun) {
    rc::control::TaskBeanFactory::init();
    auto made = rc::control::TaskBeanFactory::createTaskByName("setAnalogOutputMode");
    auto* task = dynamic_cast<SetAnalogOutputModeTask*>(made.get());
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->getMainTaskType(), 8);
    EXPECT_EQ(task->getSubtaskType(), 5);
    struct AnalogModeRequest {
        const char* text;
        int32_t num, fun;
        const char* describe;
    } const cases[] = {
        {R"({"task":"setAnalogOutputMode","req":{"num":1,"fun":1}})", 1, 1, "SetAnalogOutputModeTask:num:1 fun:1 "},
        {R"({"task":"setAnalogOutputMode","req":{"fun":3}})", 0, 3, "SetAnalogOutputModeTask:num:0 fun:3 "},
        {R"({"task":"setAnalogOutputMode"})", 0, 0, "SetAnalogOutputModeTask:num:0 fun:0 "},
    };
    for (const AnalogModeRequest& c : cases) {
        SCOPED_TRACE(c.text);
        SetAnalogOutputModeTask t;
        // Both fields start at 5, a value no request carries, so a field missing from the text
        // must be actively reset. The request with only fun set to 3 has to turn num from 5 into
        // 0, not leave it alone.
        t.num = 5;
        t.fun = 5;
        t.fromString(c.text);
        EXPECT_EQ(t.num, c.num);
        EXPECT_EQ(t.fun, c.fun);
        EXPECT_EQ(t.getDescribe(), c.describe);
        // The copy comes back as a pointer to the base type, so the cast also checks that it is
        // still the same kind of task.
        auto copied = std::dynamic_pointer_cast<SetAnalogOutputModeTask>(t.copy());
        ASSERT_NE(copied, nullptr);
        EXPECT_EQ(copied->num, c.num);
        EXPECT_EQ(copied->fun, c.fun);
    }
}

// ---- the mounting of the arm ----

// The installation task writes pitch and yaw into the work cell's "base"
// frame (roll and position stay) and hands the same angles to the gravity
// task, submitted from inside with the internal source.
TEST(InstallMountingTaskTest, AnglesGoIntoTheBaseFrameAndOnToTheGravityTask) {
    // Only the gravity task, type (11, 2), goes through the dispatcher. The installation task
    // itself is run directly in the loop below.
    test::DrainedDispatcher drained{{{11, 2}}};
    ASSERT_TRUE(drained.activated());
    auto cell = FileSystem::getInstance()->getWorkcell();
    ASSERT_NE(cell, nullptr);
    // The work cell may hold no base frame yet. One is then added under world with all angles and
    // positions at zero, so that the task has a frame to write into.
    if (!cell->findFrame("base")) {
        double rpy[3] = {0, 0, 0}, xyz[3] = {0, 0, 0};
        ASSERT_EQ(0, cell->addFrame("base", "world", rpy, xyz));
    }
    std::shared_ptr<rc::control::Frame> base = cell->findFrame("base");
    ASSERT_NE(base, nullptr);
    const double savedRpy[3] = {base->rpy[0], base->rpy[1], base->rpy[2]};
    const double savedX = base->xyz[0];
    // Roll and x get values other than zero, so a task that rewrote the whole frame with zeros
    // would be caught. Both numbers are exact in binary, which allows the comparison without a
    // tolerance.
    base->rpy[0] = 0.125;
    base->xyz[0] = 0.5;

    // Plus and minus pi are the ends of the range and must still pass checkValid. The last row
    // shows that angles already set can go back to zero.
    struct MountingRun {
        double ry, rz;
    } const cases[] = {{0.25, -0.5}, {M_PI, -M_PI}, {0.0, 0.0}};
    for (const MountingRun& c : cases) {
        SCOPED_TRACE(c.ry);
        auto task = std::make_shared<rc::control::SetInstallationTask>();
        task->ry = c.ry;
        task->rz = c.rz;
        ASSERT_TRUE(task->checkValid());
        task->run(nullptr);
        EXPECT_EQ(task->getTaskState(), Task::Finished);
        // Looked up again after each run, so the checks read the frame the work cell holds now,
        // whether the task edited it in place or replaced it.
        base = cell->findFrame("base");
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(base->rpy[0], 0.125);
        EXPECT_EQ(base->rpy[1], c.ry);
        EXPECT_EQ(base->rpy[2], c.rz);
        EXPECT_EQ(base->xyz[0], 0.5);
        // The gravity task is submitted from inside run, so it may reach the drainer a little
        // after run has returned.
        const auto taken = takeWithin(drained, 1);
        ASSERT_EQ(taken.size(), 1u);
        auto* gravity = dynamic_cast<rc::control::SetGTask*>(taken[0].get());
        ASSERT_NE(gravity, nullptr);
        EXPECT_EQ(gravity->ry, c.ry);
        EXPECT_EQ(gravity->rz, c.rz);
        // The angles alone would not tell who submitted the task. The source does: steps submitted
        // by the handler carry Task::Rpc instead.
        EXPECT_EQ(gravity->source.load(), Task::Internal);
    }
    // The work cell is shared with other tests, so its angles and x are put back through the frame
    // found last.
    for (int i = 0; i < 3; ++i) base->rpy[i] = savedRpy[i];
    base->xyz[0] = savedX;
}

TEST(InstallMountingTaskTest, RequestCheckAndNameOfTheInstallationTask) {
    rc::control::TaskBeanFactory::init();
    auto made = rc::control::TaskBeanFactory::createTaskByName("setInstallation");
    auto* task = dynamic_cast<rc::control::SetInstallationTask*>(made.get());
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->getMainTaskType(), 5);
    EXPECT_EQ(task->getSubtaskType(), 51);
    struct MountingRequest {
        const char* text;
        double ry, rz;
        bool valid;
    } const cases[] = {
        {R"({"task":"setInstallation","req":{"ry":0.5,"rz":-1}})", 0.5, -1.0, true},
        {R"({"task":"setInstallation","req":{"ry":3.2,"rz":0}})", 3.2, 0.0, false},
        {R"({"task":"setInstallation","req":{"rz":-3.15}})", 0.0, -3.15, false},
        {R"({"task":"setInstallation","req":{}})", 0.0, 0.0, true},
    };
    for (const MountingRequest& c : cases) {
        SCOPED_TRACE(c.text);
        rc::control::SetInstallationTask t;
        t.fromString(c.text);
        // An invalid request is still read in full. fromString stores 3.2 as it stands, and only
        // checkValid turns it down.
        EXPECT_EQ(t.ry, c.ry);
        EXPECT_EQ(t.rz, c.rz);
        EXPECT_EQ(t.checkValid(), c.valid);
    }
    rc::control::SetInstallationTask described;
    described.ry = 0.5;
    described.rz = -1.0;
    EXPECT_EQ(described.getDescribe(), "SetInstallationTask:value{ry:0.500000,rz-1.000000}");
}

// ---- set_installation ----

rc::control::AdmissionInputs installPoweredOff() {
    // These inputs are constant and do not follow the robot state that a test stores in
    // GlobalValue. A refusal for state 5 or 6 therefore comes from the handler's own check, not
    // from the dispatcher's admission.
    rc::control::AdmissionInputs in;
    in.robotState = 4;
    in.safetyState = 5;
    in.publishedSafetyState = 5;
    return in;
}

using InstallStep = std::pair<int, int>;

// Fixture for set_installation, which submits a chain of tasks. Both kinds of safety store get a
// known checksum, and the hook gives the board's read-back another one, so each task shows where
// its parameters came from.
class InstallationRpcTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(drained_.activated());
        // The safety tasks are admitted with the robot powered off only.
        rc::control::TaskDispatcher::setAdmissionInputsReader(&installPoweredOff);
        savedState_ = GlobalValue::s_state_robot.load();
        savedType_ = GlobalValue::s_controller_type.load();
        // Powered off is what the operation demands, so tests start from state 4 and the refusal
        // cases overwrite it.
        GlobalValue::s_state_robot.store(4);
        safety_ = FileSystem::getInstance()->getSafety();
        safety5_ = FileSystem::getInstance()->getSafety5in1();
        ASSERT_NE(safety_, nullptr);
        ASSERT_NE(safety5_, nullptr);
        savedSafety_ = safety_->getSafetyConfig();
        savedSafety5_ = safety5_->getSafetyConfig();
        // Only the checksum of a copy is changed; the saved record stays as it was for TearDown.
        // The same is done for the 5-in-1 store, since the controller type decides which of the
        // two is used.
        auto stored = savedSafety_;
        stored.checksum = kInstallStoredChecksum;
        safety_->setSafetyConfig(stored);
        auto stored5 = savedSafety5_;
        stored5.checksum = kInstallStoredChecksum;
        safety5_->setSafetyConfig(stored5);
    }
    void TearDown() override {
        GlobalValue::s_state_robot.store(savedState_);
        GlobalValue::s_controller_type.store(savedType_);
        safety_->setSafetyConfig(savedSafety_);
        safety5_->setSafetyConfig(savedSafety5_);
    }

    static constexpr int32_t kInstallStoredChecksum = 31;   // the saved parameters
    static constexpr int32_t kInstallReadBackChecksum = 4242;  // as the board read them back

    // The board reads back its own checksum; `failing` ends Error.
    void runSteps(InstallStep failing) {
        // The hook is called with each drained task, on the dispatcher's side. The failing step is
        // captured by value because the hook lives on after this function has returned.
        drained_.setHook([failing](Task& t) {
            // The two board kinds have separate task classes, so at most one of the two casts
            // succeeds. A task of any other kind passes through both untouched.
            if (auto* set = dynamic_cast<rc::control::SetSafetyParameterTask*>(&t))
                set->readBack.checksum = kInstallReadBackChecksum;
            if (auto* set5 = dynamic_cast<rc::control::SetSafetyParameter5in1Task*>(&t))
                set5->readBack.checksum = kInstallReadBackChecksum;
            // The pair {0, 0} matches none of the drained types and so stands for a run in which
            // no step fails.
            if (InstallStep{t.getMainTaskType(), t.getSubtaskType()} == failing) t.setToEnd(Task::Error);
        });
    }

    // Everything the operation may submit: mounting (5, 51), configuration mode (10, 1), download
    // and ROM write as (10, 5) and (10, 3) on the older board or (10, 11) and (10, 9) on the
    // 5-in-1 board, and the save (5, 23). This list does not give the order; the test of the steps
    // does.
    test::DrainedDispatcher drained_{{{5, 51}, {10, 1}, {10, 5}, {10, 3}, {10, 11}, {10, 9}, {5, 23}}};
    PRCRobotHandler handler_;
    int savedState_ = 0;
    int savedType_ = 0;
    std::shared_ptr<rc::control::Safety> safety_;
    std::shared_ptr<rc::control::Safety5in1> safety5_;
    rc::control::Safety::Record savedSafety_;
    rc::control::Safety5in1::SafetyConfigParam savedSafety5_;
};

// Each case breaks one condition only: the wrong robot state with two angles, or the wrong number
// of angles with the arm powered off. The two kinds have different answers, Error and
// ParameterMismatch.
TEST_F(InstallationRpcTest, RefusedBeforeAnythingIsSubmitted) {
    struct InstallRefusal {
        const char* name;
        int robotState;
        std::vector<double> angles;
        int32_t answer;
        const char* reason;  // the one record's
    } const cases[] = {
        {"robot enabled", 6, {0.1, 0.2}, Task::Error, "the arm is not powered off (robot state 6, not 4)"},
        {"robot idle", 5, {0.1, 0.2}, Task::Error, "the arm is not powered off (robot state 5, not 4)"},
        {"one value", 4, {0.1}, Task::ParameterMismatch, "installation has 1 values, not 2"},
        {"three values", 4, {0.1, 0.2, 0.3}, Task::ParameterMismatch, "installation has 3 values, not 2"},
        {"no value", 4, {}, Task::ParameterMismatch, "installation has 0 values, not 2"},
    };
    // Records left by earlier work would be counted with those of the first case.
    rc::control::test::drainErrors();
    for (const InstallRefusal& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalValue::s_state_robot.store(c.robotState);
        EXPECT_EQ(handler_.set_installation(c.angles), c.answer);
        const std::vector<RCError> records = rc::control::test::drainErrors();
        // Exactly one record for each refusal, naming both the operation and the reason, so that
        // the caller's bare number can be explained from the log of errors.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_NE(records[0].compose().find("set_installation"), std::string::npos) << records[0].compose();
        EXPECT_NE(records[0].compose().find(c.reason), std::string::npos) << records[0].compose();
    }
    EXPECT_TRUE(drained_.takeAll().empty());
}

TEST_F(InstallationRpcTest, StepsRunInOrderAndAFailingStepEndsTheSequence) {
    struct InstallSequence {
        const char* name;
        int controllerType;
        InstallStep failing;
        int32_t answer;
        std::vector<InstallStep> steps;
    } const cases[] = {
        {"older board", 0, {0, 0}, Task::Finished, {{5, 51}, {10, 1}, {10, 5}, {10, 3}, {5, 23}}},
        {"5-in-1 board", 1, {0, 0}, Task::Finished, {{5, 51}, {10, 1}, {10, 11}, {10, 9}, {5, 23}}},
        {"no safety board kind", 5, {0, 0}, Task::Finished, {{5, 51}, {10, 1}, {5, 23}}},
        {"configuration mode refused", 0, {10, 1}, Task::Error, {{5, 51}, {10, 1}}},
        {"download refused", 2, {10, 11}, Task::Error, {{5, 51}, {10, 1}, {10, 11}}},
        {"save failed", 0, {5, 23}, Task::Error, {{5, 51}, {10, 1}, {10, 5}, {10, 3}, {5, 23}}},
    };
    for (const InstallSequence& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalValue::s_controller_type.store(c.controllerType);
        // Installs a new hook for each case, replacing the one before with its failing step.
        runSteps(c.failing);
        EXPECT_EQ(handler_.set_installation({0.25, -1.5}), c.answer);
        const auto taken = drained_.takeAll();
        std::vector<InstallStep> steps;
        for (const auto& t : taken) steps.emplace_back(t->getMainTaskType(), t->getSubtaskType());
        EXPECT_EQ(steps, c.steps);
        for (const auto& t : taken) {
            EXPECT_EQ(t->source.load(), Task::Rpc);
            if (auto* mounting = dynamic_cast<rc::control::SetInstallationTask*>(t.get())) {
                EXPECT_EQ(mounting->ry, 0.25);
                EXPECT_EQ(mounting->rz, -1.5);
            }
            if (auto* set = dynamic_cast<rc::control::SetSafetyParameterTask*>(t.get())) {
                // The download must carry the saved parameters, checksum 31. The board's read-back
                // then becomes 4242, and that is the number the ROM write has to carry.
                EXPECT_EQ(set->request.checksum, kInstallStoredChecksum);
            }
            if (auto* set5 = dynamic_cast<rc::control::SetSafetyParameter5in1Task*>(t.get())) {
                EXPECT_EQ(set5->request.checksum, kInstallStoredChecksum);
            }
            // The ROM write takes the board's read-back, not the request.
            if (auto* rom = dynamic_cast<rc::control::SafetyWriteRomTask*>(t.get())) {
                EXPECT_EQ(rom->record.checksum, kInstallReadBackChecksum);
            }
            if (auto* rom5 = dynamic_cast<rc::control::SafetyWriteRom5in1Task*>(t.get())) {
                EXPECT_EQ(rom5->record.checksum, kInstallReadBackChecksum);
            }
        }
    }
}

// The pauses between the steps are the board's and the drives' time: on
// simulated time at ten times wall speed, the sequence of the older board
// spans its 2 s settle and four 100 ms gaps of simulated time, not the
// 24 simulated seconds that waits on wall time would let pass.
TEST_F(InstallationRpcTest, ThePausesRunOnTheProcesssClock) {
    using RTT::os::Clock;
    GlobalValue::s_controller_type.store(0);
    runSteps({0, 0});
    // Simulated time moves only when someone advances it, so the thread below has to drive the
    // clock while the handler waits in its pauses.
    Clock::useSimulated(10.0);
    std::atomic<bool> attached{false}, done{false};
    // Steps the clock by one millisecond at a time until told to stop. It captures the flags by
    // reference, which holds because the thread is joined before they go out of scope.
    std::thread driver([&] {
        Clock::attach();
        attached = true;
        while (!done.load()) Clock::advance(RTT::os::kNanosPerMilli);
        Clock::detach();
    });
    while (!attached.load()) std::this_thread::yield();
    const RTT::os::Nanos start = Clock::now();
    const int32_t answer = handler_.set_installation({0.25, -1.5});
    // Converted to double before the division, so fractions of a second survive for the limits
    // below.
    const double elapsed = static_cast<double>(Clock::now() - start) / RTT::os::kNanosPerSecond;
    // Has to come before the join, as the driver's loop ends only on this flag. The real clock
    // returns after the join, when nobody advances the simulated one any more.
    done = true;
    driver.join();
    Clock::useReal();
    EXPECT_EQ(answer, Task::Finished);
    // Five tasks have four gaps between them, which gives the lower limit below: 2 s + 4 x 0.1 s =
    // 2.4 s. The upper limit leaves half a simulated second for the work itself.
    EXPECT_EQ(drained_.takeAll().size(), 5u);
    EXPECT_GE(elapsed, 2.4);
    EXPECT_LT(elapsed, 2.9);
}

// change_recipe: the recipe file as the operation must write it, byte for
// byte, and the stream transport's answer carried back to the caller.
constexpr const char* kStreamRecipeExpected =
    "{\"head\":[255,255],\"tail\":[238,238],\"Input\":[{\"name\":\"__RobotCommand_1\",\"type\":6},"
    "{\"name\":\"__RobotCommand_2\",\"type\":6},{\"name\":\"__RobotCommand_3\",\"type\":6},"
    "{\"name\":\"__RobotCommand_4\",\"type\":6},{\"name\":\"__RobotCommand_5\",\"type\":6},"
    "{\"name\":\"__RobotCommand_6\",\"type\":6},{\"name\":\"__RobotCommand_7\",\"type\":6},"
    "{\"name\":\"__RobotCommand_8\",\"type\":6},{\"name\":\"__RobotCommand_9\",\"type\":6},"
    "{\"name\":\"__RobotCommand_10\",\"type\":6},{\"name\":\"__RobotCommand_11\",\"type\":6}],"
    "\"Output\":[],\"real\":true,\"head_out\":[],\"tail_out\":[]}";

// Takes the place of the transports that a recipe change is handed to. It records each stream
// switch and gives the answer the test has chosen: 0 takes the recipe, -1 refuses it.
class StreamRecipeTargets : public rc::control::RecipeChangeTargets {
public:
    int socketServerRecipe(int type, const std::string& path) override {
        calls.emplace_back(type, path);
        return answer;
    }
    // Named sockets and EIP are not part of this operation, so these two give fixed answers and
    // record nothing.
    std::optional<int> namedSocketRecipe(const std::string&, const std::string&) override { return std::nullopt; }
    bool eipRecipeAcceptable(const std::string&) override { return false; }
    int answer = 0;
    std::vector<std::pair<int, std::string>> calls;
};

// The running project is the one system.json named when it was read.
void streamRecipeRunProject(rc::control::SystemSetting& system, const std::string& file, const std::string& project) {
    ASSERT_TRUE(brix::test::writeText(file, R"({"launguage":"en","project":")" + project + R"(",)"
                                                R"("wifi":{"name":"","password":"","physical":""},)"
                                                R"("local_net":{"dhcp":false,"ip":"","mask":"","gateway":"","physical":"eth0"},)"
                                                R"("profinet":{"physical":""}})"));
    system.readFromFile(file.c_str());
    // Checked at once, so that a file that was not read as meant shows up here and not later as a
    // wrong recipe path.
    ASSERT_EQ(system.getProject(), project);
}

TEST(ChangeRecipeRpcTest, WritesTheStreamRecipeAndAnswersTheSwitch) {
    brix::test::TempDir home("changerecipe");
    auto fs = FileSystem::getInstance();
    const std::string savedHome = fs->getParentPath();
    auto system = fs->getSystemSetting();
    auto setting = fs->getProjectSetting();
    ASSERT_TRUE(system && setting);
    // A copy is needed, since reading the new system file replaces the project name.
    const std::string savedProject = system->getProject();
    fs->setParentPath(home.path());
    streamRecipeRunProject(*system, home.file("util/system.json"), "p1");
    // Creates the project folder but not recipe/stream beneath it, which the operation has to make
    // itself in the first case.
    ASSERT_TRUE(brix::test::writeText(home.file("project/p1/keep.txt"), "x"));
    const std::string file = home.file("project/p1/recipe/stream/Rt-Default");

    test::DrainedDispatcher drained{{{5, 35}}};
    ASSERT_TRUE(drained.activated());
    // The drained task is really run, so the transport is called and the setting changes as they
    // would in service. The end state of that run is what change_recipe answers.
    drained.setHook([](Task& t) { t.run(nullptr); });
    StreamRecipeTargets targets;
    // The links are given the address of a local object, so they have to be cleared again before
    // this test ends.
    rc::control::RecipeChangeLinks::setTargets(&targets);
    PRCRobotHandler handler;

    struct StreamRecipeCase {
        const char* what;
        const char* before;  // the file's content before, null: no folders
        int answer;          // the transport's
        int result;
        const char* recorded;
    };
    // The order matters: the first case needs the recipe folders to be absent, and it creates them
    // for the ones after it. The last case shows that after a refusal the setting keeps
    // other.json.
    const StreamRecipeCase cases[] = {
        {"folders made, recipe taken", nullptr, 0, Task::Finished, "recipe/stream/Rt-Default"},
        {"an edited file is written anew", "{}", 0, Task::Finished, "recipe/stream/Rt-Default"},
        {"the transport refuses", "{}", -1, Task::Error, "other.json"},
    };
    for (const StreamRecipeCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before) { ASSERT_TRUE(brix::test::writeText(file, c.before)); }
        // A name the operation never writes, so the check after the call can tell a recorded
        // recipe from an untouched setting.
        setting->setSocketServerRecipe("other.json");
        targets.answer = c.answer;
        targets.calls.clear();
        EXPECT_EQ(handler.change_recipe(), c.result);
        // Holds for the refused case too: the file is written before the transport is asked and is
        // not rolled back.
        EXPECT_EQ(brix::test::readText(file), kStreamRecipeExpected);
        ASSERT_EQ(targets.calls.size(), 1u);
        EXPECT_EQ(targets.calls[0].first, 3);
        // The transport gets the full path, while the task's name and the setting hold the path
        // relative to the project folder.
        EXPECT_EQ(targets.calls[0].second, home.file("project/p1/recipe/stream/Rt-Default"));
        EXPECT_EQ(setting->getSocketServerRecipe(), c.recorded);
        const auto taken = drained.takeAll();
        ASSERT_EQ(taken.size(), 1u);
        auto* task = dynamic_cast<rc::control::ChangeRecipeTask*>(taken[0].get());
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->name, "recipe/stream/Rt-Default");
        // An empty socket name goes with the switch of the stream server; the recipe of a named
        // socket is a different target.
        EXPECT_TRUE(task->socketName.empty());
    }

    // No project folder to write into: nothing is submitted.
    streamRecipeRunProject(*system, home.file("util/system.json"), "..");
    EXPECT_EQ(handler.change_recipe(), Task::Error);
    EXPECT_TRUE(drained.takeAll().empty());

    // Cleared before the local targets object is destroyed, so the links never point at a dead
    // object.
    rc::control::RecipeChangeLinks::setTargets(nullptr);
    setting->setSocketServerRecipe("");
    // The former project name is put back the way it was changed, by writing a system file and
    // reading it. That file still lies in the temporary home, so the real one is not written.
    streamRecipeRunProject(*system, home.file("util/system.json"), savedProject);
    fs->setParentPath(savedHome);
}

}  // namespace
}  // namespace rc::rpc
