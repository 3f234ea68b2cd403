// The power-on task: its request and description, and its simulation form
// end to end on the simulated EtherCAT bus. The task runs on the test's
// thread as on the bus controller's; the process-data power-on it submits is
// stepped by a stand-in arm cycle on its own thread, and the sequence's
// pauses go to a virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SimArmFixture.h"
#include "TaskTestSupport.h"
#include "busdevice/control/EAxisControl.h"
#include "busdevice/control/safety/SafetyFunctionParams5in1.h"
#include "busdevice/ethercat/EcStack.h"
#include "busdevice/image/EAxis_402.h"
#include "control/base/GlobalValue.h"
#include "control/filesystem/AdaptiveParam.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Safety5in1.h"
#include "control/model/EAxisScheme.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/RobotModel.h"
#include "control/task/RobotService.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskDispatcher.h"
#include "control/task/power/PowerOnChecks.h"
#include "control/task/power/PowerOnTask.h"

namespace rc::control {
namespace {

using namespace powertest;
using std::chrono::milliseconds;

constexpr int kRobotPoweroff = 4;
constexpr int kPowerOnSimControllerType = 2;  // the 5-in-1 board and its safety_2.json

// The simulated arm, a dispatcher whose arm-cycle handler takes the
// process-data power-on and whose bus handler only collects what is queued
// for the bus controller's thread (the power-off requests). The stack is the
// process' master stack, its slaves in Pre-Op so that the safety board's
// mailbox answers; the control runs a 5-in-1 parameter set which the
// project's safety document and the board hold alike unless a test changes
// one of them.
class PowerOnSimTest : public SimArmTest {
protected:
    void SetUp() override {
        SimArmTest::SetUp();
        previousStack = v::busdevice::EcStack::get();
        v::busdevice::EcStack::bind(0, &stack);
        // Simulated bus time close to the real one: the mailbox time-outs
        // then mean seconds of the test's run.
        stack.setTimerPeriodUs(kPowerOnSimTimerUs);
        for (std::uint32_t id = 0; id < stack.slaveCount(); ++id)
            ASSERT_EQ(stack.emSetSlaveState(id, v::busdevice::eEcatState_PREOP, 0), 0u);
        fs = FileSystem::getInstance();
        savedDocument = fs->getSafety5in1()->getSafetyConfig();
        savedControllerType = GlobalValue::s_controller_type.load();
        GlobalValue::s_controller_type = kPowerOnSimControllerType;
        safety().setSafetyFunctionParam(&params);
        model.safetyParams = std::shared_ptr<v::busdevice::SafetyFunctionParams>(&params, [](auto*) {});
        GlobalValue::s_robot_model.store(&model);
        test::resetRobotState();
        test::inputs().robotState = kRobotPoweroff;
        GlobalValue::s_state_robot = kRobotPoweroff;
        GlobalValue::s_use_hardware = false;
        GlobalValue::s_init_bus = 0;
        GlobalValue::s_progress_type = -1;
        dispatcher = std::make_shared<TaskDispatcher>();
        armHandler = std::make_shared<test::QueueHandler>(std::vector<BaseHandler::TaskType>{{1, 6}});
        busHandler = std::make_shared<test::QueueHandler>(std::vector<BaseHandler::TaskType>{{1, 8}});
        dispatcher->addHandler(armHandler);
        dispatcher->addHandler(busHandler);
        RobotService::registerTaskDispatcher(dispatcher);
        dispatcher->activate();
        PowerOnTask::setSleeper([this](milliseconds pause) { slept.push_back(pause); });
    }
    void TearDown() override {
        stopCycle();
        PowerOnTask::setSleeper(nullptr);
        dispatcher->deactivate();
        RobotService::registerTaskDispatcher(nullptr);
        TaskDispatcher::setAdmissionInputsReader(nullptr);
        GlobalValue::s_init_bus = 0;
        GlobalValue::s_progress_type = -1;
        GlobalValue::s_robot_model.store(nullptr);
        GlobalValue::s_controller_type = savedControllerType;
        fs->getSafety5in1()->setSafetyConfig(savedDocument);
        v::busdevice::EcStack::bind(0, previousStack);
        SimArmTest::TearDown();
    }

    // The board starts with the control's set, written as its download
    // writes it; the project's document carries that set's checksum.
    void seedBoardWithTheProject() {
        v::busdevice::SimSafetyBoard* board = devices->safetyBoard();
        ASSERT_NE(board, nullptr);
        ASSERT_EQ(safety().writeSafetyConfigParams([board](std::uint16_t index, std::uint8_t sub, std::uint32_t value) {
            return board->sdoDownload(index, sub, value) ? 0 : 1;
        }),
                  0);
        ASSERT_TRUE(board->holdsFunctionParameters());
        setDocumentChecksum(params.getSafetyConfigParamsReady().checksum);
    }
    void setDocumentChecksum(std::int32_t checksum) {
        Safety5in1::SafetyConfigParam document = savedDocument;
        document.checksum = checksum;
        fs->getSafety5in1()->setSafetyConfig(document);
    }

    // The arm cycle: serves the boards' mailboxes, and steps the bus while
    // it has a queued power task to run.
    void startCycle() {
        cycle = std::thread([this] {
            std::shared_ptr<Task> task;
            while (!stop.load()) {
                stack.emExecJob(v::busdevice::EcJob::MasterTimer, nullptr);
                if (task == nullptr && !armHandler->take(task)) {
                    std::this_thread::sleep_for(std::chrono::microseconds(kPowerOnSimTimerUs));
                    continue;
                }
                tick(task.get());
                ++cycles;
                if (task->isEnded()) task.reset();
            }
        });
    }
    void stopCycle() {
        stop = true;
        if (cycle.joinable()) cycle.join();
    }

    std::shared_ptr<TaskDispatcher> dispatcher;
    std::shared_ptr<test::QueueHandler> armHandler;
    std::shared_ptr<test::QueueHandler> busHandler;
    std::thread cycle;
    std::atomic<bool> stop{false};
    std::atomic<int> cycles{0};
    std::vector<milliseconds> slept;
    static constexpr std::uint32_t kPowerOnSimTimerUs = 100;
    v::busdevice::EcStack* previousStack = nullptr;
    std::shared_ptr<FileSystem> fs;
    Safety5in1::SafetyConfigParam savedDocument;
    int savedControllerType = 0;
    v::busdevice::SafetyFunctionParams5in1 params;
    RobotModel model;
};

TEST_F(PowerOnSimTest, SimulationFormPowersTheDrivesAndReseedsTheCommands) {
    for (int j = 0; j < kJoints; ++j) {
        const auto i = static_cast<std::size_t>(j);
        state.commandPosition[i] = 5.0;
        state.commandVelocity[i] = 1.0;
        state.commandTorque[i] = 2.0;
        state.offsetPosition[i] = 0.3;
    }
    state.cartOffsetPose = {1, 1, 1, 1, 1, 1};
    state.cartVectorD = {1, 1, 1, 1, 1, 1};
    state.flangePose = {0.5, 0.0, 0.7, 3.14, 0.0, 0.0};
    state.refFlangeForce = {0, 0, -9.81, 0, 0, 0};
    // A configured track: its command takes its measured position, its
    // rates stay for the enable to clear.
    v::busdevice::EAxis_402 trackDrive{NameMapDriver::EAxis402Type, "track", 0};
    v::busdevice::EAxisControl track(&trackDrive, 0.004);
    track.setEAxisParam(v::busdevice::EAxisControl::EAxisParam{});
    auto rail = std::make_shared<EAxisScheme>(std::vector<v::busdevice::EAxisControl*>{&track}, 0.004);
    rail->clearEAxisIndex();
    rail->setEAxisIndex(0, 0);
    ASSERT_EQ(0, rail->setEAxisSchemeParam(EAxisScheme::EAxisSchemeParam{}));
    GlobalValue::s_eaxis_scheme_vec = {rail};
    publishEAxisSchemeLists();
    state.eaxisPosition[0] = 0.4;
    state.eaxisPosition[1] = 0.6;
    state.eaxisCommandPosition[0] = state.eaxisCommandPosition[1] = 5.0;
    state.eaxisCommandVelocity[0] = 1.0;
    seedBoardWithTheProject();

    startCycle();
    PowerOnTask task;
    task.run(nullptr);
    stopCycle();
    GlobalValue::s_eaxis_scheme_vec.clear();
    publishEAxisSchemeLists();
    EXPECT_EQ(state.eaxisCommandPosition[0], 0.4);
    EXPECT_EQ(state.eaxisCommandPosition[1], 5.0) << "no axis in that slot";
    EXPECT_EQ(state.eaxisCommandVelocity[0], 1.0);

    EXPECT_EQ(task.getTaskState(), Task::Finished);
    EXPECT_GT(cycles.load(), 0) << "the arm cycle ran the process-data power-on";
    EXPECT_TRUE(devices->safetyBoard()->powerOn());
    EXPECT_EQ(GlobalValue::s_init_bus.load(), 1);
    EXPECT_EQ(GlobalValue::s_progress_type.load(), -1);
    EXPECT_EQ(GlobalValue::s_progress_string, "Verify safety function parameters...");
    // No bus wait, no board pauses: only the 200 ms before the drives.
    EXPECT_EQ(slept, (std::vector<milliseconds>{milliseconds(200)}));
    EXPECT_EQ(busHandler->queued(), 0) << "no power-off request";
    EXPECT_TRUE(drainErrors().empty());

    for (int i = 0; i < 5; ++i) tick();
    for (int j = 0; j < kJoints; ++j) {
        const auto i = static_cast<std::size_t>(j);
        EXPECT_EQ(axis(j).getAxisStatus(), NCAxis::Powered) << "joint " << j + 1;
        EXPECT_EQ(state.commandVelocity[i], 0.0);
        EXPECT_EQ(state.commandTorque[i], 0.0);
        EXPECT_EQ(state.offsetPosition[i], 0.0);
    }
    EXPECT_TRUE(bus->tcp_controls.at(0)->powered.load());
    EXPECT_EQ(state.cartCommandPose, state.flangePose);
    EXPECT_EQ(state.cartForceCommand, state.refFlangeForce);
    EXPECT_EQ(state.cartOffsetPose, PoseVector{});
    EXPECT_EQ(state.cartVectorD, PoseVector{});
    EXPECT_EQ(controllers.configs, 1);
    EXPECT_EQ(controllers.inits, 1);
}

// The drives' power-up hands on what the power-on found: the safety board's
// version texts reach the five-in-one safety document (its JSON form shows
// them), and each drive compensates the joint stiffness exactly when its
// joint runs with position loop 1.
TEST_F(PowerOnSimTest, PowerUpHandsTheBoardVersionsAndTheStiffnessSwitches) {
    const std::shared_ptr<AdaptiveStiffnessParam> loops = fs->getAdaptiveStiffnessParam();
    ASSERT_NE(loops, nullptr);
    const auto savedLoops = loops->joint_position_control_loop;
    const std::string savedHardware = GlobalValue::s_safety_Hardware_Version;
    const std::string savedSoftware = GlobalValue::s_safetyVersion;
    const std::int32_t codes[kJoints] = {0, 1, 2, 1, -1, 0};
    for (int j = 0; j < kJoints; ++j) loops->joint_position_control_loop[static_cast<std::size_t>(j)] = codes[j];
    for (int j = 0; j < kJoints; ++j) axis(j).setStiffnessCompensation(j == 0 ? 1 : 0);
    GlobalValue::s_safety_Hardware_Version = "V4.1.0";
    GlobalValue::s_safetyVersion = "V3.2.7";
    seedBoardWithTheProject();

    startCycle();
    PowerOnTask task;
    task.run(nullptr);
    stopCycle();
    EXPECT_EQ(task.getTaskState(), Task::Finished);

    for (int j = 0; j < kJoints; ++j)
        EXPECT_EQ(axis(j).stiffnessCompensation(), codes[j] == 1 ? 1 : 0) << "joint " << j + 1;
    const std::string shown = fs->getSafety5in1()->toString();
    EXPECT_NE(shown.find(R"("safety_hardware_version":"V4.1.0")"), std::string::npos) << shown;
    EXPECT_NE(shown.find(R"("safety_software_version":"V3.2.7")"), std::string::npos) << shown;

    loops->joint_position_control_loop = savedLoops;
    GlobalValue::s_safety_Hardware_Version = savedHardware;
    GlobalValue::s_safetyVersion = savedSoftware;
    fs->getSafety5in1()->setVersions("", "");
    for (int j = 0; j < kJoints; ++j) axis(j).setStiffnessCompensation(0);
}

TEST_F(PowerOnSimTest, FailedProcessDataPowerOnRequestsPowerOffAndLeavesDrivesOff) {
    // The emergency stop holds the board in Stop0: the process-data power-on
    // keeps resetting it until its own time limit.
    devices->safetyBoard()->setExternalEmergencyStop(true);
    seedBoardWithTheProject();
    for (int j = 0; j < kJoints; ++j) axis(j).switchPower(true);
    bus->tcp_controls.at(0)->powered = true;
    startCycle();
    PowerOnTask task;
    task.run(nullptr);
    stopCycle();

    EXPECT_EQ(task.getTaskState(), Task::Error);
    EXPECT_EQ(GlobalValue::s_progress_type.load(), -1);
    EXPECT_EQ(GlobalValue::s_init_bus.load(), 0);
    EXPECT_TRUE(slept.empty());
    EXPECT_EQ(busHandler->queued(), 1) << "one power-off request";
    std::shared_ptr<Task> queued;
    ASSERT_TRUE(busHandler->take(queued));
    EXPECT_EQ(queued->getMainTaskType(), 1);
    EXPECT_EQ(queued->getSubtaskType(), 8);
    // Only the process-data task's own record.
    const auto errors = drainErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_STREQ(errors[0].detail, "Task timeout");
    // The drives-off sequence ends with the tool board's power flag.
    EXPECT_FALSE(bus->tcp_controls.at(0)->powered.load());
    EXPECT_EQ(controllers.configs, 0);
}

// The safety-parameter verification of the simulation form: the board's
// read-back set against the project's document, before any power request.
// A failure requests power-off, switches the drives off and raises its one
// record; the process-data power-on never runs.
enum class PowerOnSimBoard {
    kProjectSet,        // the board holds the document's set
    kFresh,             // nothing was ever written to the board
    kDocumentChanged,   // the document's checksum was changed after the board got its set
    kBoardWordChanged,  // one word on the board was changed after it got its set
};

struct PowerOnSimVerificationCase {
    const char* name;
    PowerOnSimBoard board;
    Task::StateTask end;
    std::uint32_t code;   // the record; 0: none
    const char* message;
    const char* detail;
};

// A fresh board answers no parameter object, and a failed mailbox read ends
// with the stack's generic code (0x98110000); a changed word no longer
// matches the checksum the board keeps (0x13070001, the parameters' own
// check).
const PowerOnSimVerificationCase kPowerOnSimVerificationCases[] = {
    {"EqualChecksumsPowerOn", PowerOnSimBoard::kProjectSet, Task::Finished, 0, nullptr, nullptr},
    {"FreshBoardFailsTheUpload", PowerOnSimBoard::kFresh, Task::Error, 0x00000001u, "Robot power on error",
     "Safety parameters check error, Safety function parameters need to be updated, 0x98110000"},
    {"DocumentDiffersFromTheBoard", PowerOnSimBoard::kDocumentChanged, Task::Error, 0x00A10005u,
     "Safety function parameters invalid", "Safety function parameters need to be updated"},
    {"BoardWordChangedFailsTheUploadCheck", PowerOnSimBoard::kBoardWordChanged, Task::Error, 0x00000001u,
     "Robot power on error",
     "Safety parameters check error, Safety function parameters need to be updated, 0x13070001"},
};

class PowerOnSimVerificationTest : public PowerOnSimTest,
                                   public ::testing::WithParamInterface<PowerOnSimVerificationCase> {};

TEST_P(PowerOnSimVerificationTest, ChecksumsDecideThePowerOn) {
    const PowerOnSimVerificationCase& c = GetParam();
    if (c.board != PowerOnSimBoard::kFresh) seedBoardWithTheProject();
    if (c.board == PowerOnSimBoard::kDocumentChanged)
        setDocumentChecksum(params.getSafetyConfigParamsReady().checksum + 1);
    if (c.board == PowerOnSimBoard::kBoardWordChanged) {
        ASSERT_TRUE(devices->safetyBoard()->sdoDownload(0x8000, 1, 12345));
    }
    // Power requests left from before the failure are taken back.
    bus->tcp_controls.at(0)->powered = true;

    startCycle();
    PowerOnTask task;
    task.run(nullptr);
    stopCycle();

    EXPECT_EQ(task.getTaskState(), c.end);
    EXPECT_EQ(GlobalValue::s_progress_type.load(), -1);
    const auto errors = drainErrors();
    if (c.end == Task::Finished) {
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(busHandler->queued(), 0);
        EXPECT_EQ(GlobalValue::s_init_bus.load(), 1);
        EXPECT_TRUE(devices->safetyBoard()->powerOn());
        return;
    }
    expectPauseError(errors, c.code, c.message, c.detail);
    EXPECT_EQ(GlobalValue::s_init_bus.load(), 0);
    EXPECT_EQ(cycles.load(), 0) << "no process-data power-on";
    EXPECT_TRUE(slept.empty()) << "no drive power-up";
    EXPECT_EQ(controllers.configs, 0);
    ASSERT_EQ(busHandler->queued(), 1) << "one power-off request";
    std::shared_ptr<Task> queued;
    ASSERT_TRUE(busHandler->take(queued));
    EXPECT_EQ(queued->getSubtaskType(), 8);
    EXPECT_FALSE(bus->tcp_controls.at(0)->powered.load());
    EXPECT_FALSE(devices->safetyBoard()->powerOn());
    for (int i = 0; i < 5; ++i) tick();
    for (int j = 0; j < kJoints; ++j) EXPECT_NE(axis(j).getAxisStatus(), NCAxis::Powered) << "joint " << j + 1;
}

INSTANTIATE_TEST_SUITE_P(Outcomes, PowerOnSimVerificationTest, ::testing::ValuesIn(kPowerOnSimVerificationCases),
                         [](const ::testing::TestParamInfo<PowerOnSimVerificationCase>& info) {
                             return std::string(info.param.name);
                         });

// The hardware form needs the bus's state manager; without one there is no
// bus to bring up and nothing is switched.
TEST_F(PowerOnSimTest, HardwareFormWithoutStateManagerFails) {
    GlobalValue::s_use_hardware = true;
    GlobalValue::s_ecmanager.store(nullptr);
    PowerOnTask task;
    task.run(nullptr);
    GlobalValue::s_use_hardware = false;
    EXPECT_EQ(task.getTaskState(), Task::Error);
    EXPECT_EQ(GlobalValue::s_progress_type.load(), -1);
    const auto errors = drainErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, 0x00000001u);
    EXPECT_STREQ(errors[0].message, "Robot power on error");
    EXPECT_FALSE(devices->safetyBoard()->powerOn());
}

TEST(PowerOnTaskRequestTest, TypeFromTheRequestAndDescription) {
    struct Case {
        const char* name;
        const char* request;
        int type;
        bool blocking;
        const char* describe;
    };
    const Case cases[] = {
        {"TypeGiven", R"({"task":"powerOn","id":7,"block":true,"req":{"type":3}})", 3, true, "PowerOnTask:{type:3}"},
        {"NoReq", R"({"task":"powerOn","id":7})", 0, false, "PowerOnTask:{type:0}"},
        {"ReqWithoutType", R"({"task":"powerOn","req":{}})", 0, false, "PowerOnTask:{type:0}"},
        {"BlockAsNumberIsNotBlocking", R"({"task":"powerOn","block":1,"req":{"type":-2}})", -2, false,
         "PowerOnTask:{type:-2}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PowerOnTask task;
        task.fromString(c.request);
        EXPECT_EQ(task.type(), c.type);
        EXPECT_EQ(task.block.load() == Task::Block, c.blocking);
        EXPECT_EQ(task.getDescribe(), c.describe);
        auto copy = std::static_pointer_cast<PowerOnTask>(task.copy());
        EXPECT_EQ(copy->type(), c.type);
    }
    PowerOnTask task;
    EXPECT_THROW(task.fromString(R"({"id":1,"req":{"type":3}})"), std::logic_error);
    EXPECT_EQ(task.type(), 0);
}

TEST(PowerOnTaskRequestTest, RequestedByName) {
    TaskBeanFactory::init();
    auto task = TaskBeanFactory::createTaskByName("powerOn");
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->getMainTaskType(), 1);
    EXPECT_EQ(task->getSubtaskType(), 1);
    EXPECT_EQ(task->getDescribe(), "PowerOnTask:{type:0}");
}

// The firmware rules of each controller generation, case by case from the
// generations' compatibility tables.
TEST(PowerOnChecksRulesTest, BoardVersionsPerControllerType) {
    using V = PowerOnChecks::Verdict;
    struct BoardRuleCase {
        const char* name;
        bool safety;  // else the I/O board
        int controllerType;
        PowerOnChecks::Version version;
        V verdict;
    };
    const BoardRuleCase cases[] = {
        {"Type0Safety2.1", true, 0, {2, 1, 0}, V::kAccepted},
        {"Type0Safety2.7", true, 0, {2, 7, 3}, V::kAccepted},
        {"Type0Safety2.0WantsUpdate", true, 0, {2, 0, 9}, V::kUpdateNeeded},
        {"Type0Safety1.5", true, 0, {1, 5, 0}, V::kIncompatible},
        {"Type0Safety3.0", true, 0, {3, 0, 0}, V::kIncompatible},
        {"Type1Safety2.0", true, 1, {2, 0, 0}, V::kAccepted},
        {"Type1Safety1.2", true, 1, {1, 2, 0}, V::kAccepted},
        {"Type1Safety1.1", true, 1, {1, 1, 7}, V::kIncompatible},
        {"Type1Safety1.0", true, 1, {1, 0, 0}, V::kIncompatible},
        {"Type1Safety3.0", true, 1, {3, 0, 0}, V::kIncompatible},
        {"Type2SafetyAny", true, 2, {0, 0, 0}, V::kAccepted},
        {"Type5SafetyAny", true, 5, {9, 9, 9}, V::kAccepted},
        {"Type0Io2", false, 0, {2, 4, 0}, V::kAccepted},
        {"Type0Io3WantsUpdate", false, 0, {3, 0, 0}, V::kUpdateNeeded},
        {"Type2Io3", false, 2, {3, 1, 0}, V::kAccepted},
        {"Type2Io2.5", false, 2, {2, 5, 0}, V::kIncompatible},
        {"Type1IoAny", false, 1, {0, 0, 0}, V::kAccepted},
        {"Type7IoAny", false, 7, {1, 0, 0}, V::kAccepted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.safety ? PowerOnChecks::safetyBoard(c.controllerType, c.version)
                           : PowerOnChecks::ioBoard(c.controllerType, c.version),
                  c.verdict);
    }
    EXPECT_EQ(PowerOnChecks::driveMajor(0), 1);
    EXPECT_EQ(PowerOnChecks::driveMajor(1), 2);
    EXPECT_EQ(PowerOnChecks::driveMajor(2), 2);
    EXPECT_EQ(PowerOnChecks::driveMajor(3), 1);
    EXPECT_EQ(PowerOnChecks::text({2, 1, 0}), "V2.1.0");
    EXPECT_EQ(PowerOnChecks::text({31, 127, 15}), "V31.127.15");
}

TEST(PowerOnChecksRulesTest, TheFirstDifferenceOfTheIdentityDecides) {
    using M = PowerOnChecks::IdentityMatch;
    const RobotIdentity arm{"S", "SIM6", "SN-1", "FC"};
    struct IdentityCase {
        const char* name;
        RobotIdentity board;
        M match;
    };
    const IdentityCase cases[] = {
        {"Same", arm, M::kMatch},
        {"OtherSerial", {"S", "SIM6", "SN-2", "FC"}, M::kSerialDiffers},
        {"OtherFileCode", {"S", "SIM6", "SN-1", "FD"}, M::kSerialDiffers},
        {"OtherType", {"S", "SIM7", "SN-1", "FC"}, M::kModelDiffers},
        {"OtherSeries", {"T", "SIM6", "SN-1", "FC"}, M::kModelDiffers},
        {"OtherTypeAndSerial", {"S", "SIM7", "SN-2", "FC"}, M::kModelDiffers},
        {"CaseMatters", {"S", "sim6", "SN-1", "FC"}, M::kModelDiffers},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PowerOnChecks::identity(arm, c.board), c.match);
    }
}

}  // namespace
}  // namespace rc::control
