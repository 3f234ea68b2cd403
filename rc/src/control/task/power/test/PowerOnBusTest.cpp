// The power-on task's hardware form against the state manager of the
// default home's bus on the simulated stack: the wait for the bus, its
// re-initialisation and the safety board gate. The manager's and the task's
// pauses go to virtual clocks.
#include <gtest/gtest.h>

#include <chrono>
#include <array>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include <thread>
#include <atomic>

#include "rtt/test/LockStepClock.h"
#include "SimArmFixture.h"
#include "TaskTestSupport.h"
#include "TempDir.h"
#include "busdevice/ethercat/EcManager.h"
#include "busdevice/sim/SimEcStack.h"
#include "busdevice/image/AxisSafe.h"
#include "busdevice/ethercat/test/HomeBus.h"
#include "control/base/GlobalValue.h"
#include "control/task/RobotService.h"
#include "control/task/TaskDispatcher.h"
#include "busdevice/control/safety/SafetyFunctionParamsOld.h"
#include "busdevice/control/safety/SafetyModelParamsOld.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/Safety.h"
#include "control/model/RobotModel.h"
#include "control/task/power/PowerOnTask.h"
#include "control/task/power/PowerTaskLinks.h"
#include "control/task/param/UpdateFirmwareTask.h"

namespace rc::control {
namespace {

using namespace powertest;
using std::chrono::milliseconds;

// A controller type of no known generation: every board version passes
// except the drives', which must be generation 1.
constexpr int kPowerOnAnyGeneration = 3;

class PowerOnBusTest : public ::testing::Test, protected ProcessValues {
protected:
    // First: the clock is simulated before the dispatcher's threads wait
    // on it, and real again after they ended.
    RTT::os::test::LockStepClock exchange{
        [this] {
            manager->rt4msRead();
            manager->rt4msWrite();
        },
        RTT::os::kNanosPerMilli};

    void SetUp() override {
        EcManager::Environment env;
        env.sleep = [this](std::uint32_t ms) { busMs += ms; };
        env.translate = [](const std::string& text) { return text; };
        env.globalSim = [] { return false; };
        manager = std::make_unique<EcManager>(env);
        ASSERT_TRUE(brix::test::writeText(dir.file("util/PropertyFile.cpf"),
                                          homebus::propertyFile(homebus::simple("BusCycleTime", "4000"))));
        manager->master().setLogRootPath(dir.path());
        manager->setNameMapEni(homebus::kNameMap, homebus::kEni);
        ASSERT_EQ(manager->createEcTopologyFromNameMap(), 0);
        ASSERT_EQ(manager->setEcConfigParams(dir.file("util/PropertyFile.cpf")), 0);
        bus = std::make_unique<BusControl>(manager->master().getSlaveList(), BusControl::kArmCycleTime);
        ASSERT_FALSE(bus->safety_controls.empty());
        install(bus.get());
        GlobalValue::s_ecmanager.store(manager.get());
        GlobalValue::s_use_hardware = true;
        GlobalValue::s_init_bus = 1;
        GlobalValue::s_find_communication_error = true;
        PowerOnTask::setBusWaitCount(0);
        PowerOnTask::setSleeper([this](milliseconds pause) { slept.push_back(pause); });

        test::resetRobotState();
        test::inputs().robotState = 4;
        dispatcher = std::make_shared<TaskDispatcher>();
        busHandler = std::make_shared<test::QueueHandler>(std::vector<BaseHandler::TaskType>{{1, 8}});
        dispatcher->addHandler(busHandler);
        RobotService::registerTaskDispatcher(dispatcher);
        dispatcher->activate();
    }
    void TearDown() override {
        dispatcher->deactivate();
        RobotService::registerTaskDispatcher(nullptr);
        TaskDispatcher::setAdmissionInputsReader(nullptr);
        PowerOnTask::setSleeper(nullptr);
        PowerOnTask::setBusWaitCount(0);
        GlobalValue::s_ecmanager.store(nullptr);
        GlobalValue::s_use_hardware = false;
        GlobalValue::s_init_bus = 0;
        GlobalValue::s_progress_type = -1;
        GlobalValue::s_controller_type = 0;
        uninstall();
        emulated.reset();
        bus.reset();
        manager.reset();
    }

    // The power-on on this thread, the 4 ms exchange on another (the
    // board's mailbox answers through it), a millisecond of the clock per
    // pass, in step with this thread: the pauses between the mailbox steps
    // pass in exchange passes.
    void runWithExchange(PowerOnTask& task) {
        withExchange([&task] { task.run(nullptr); });
    }
    template <class Work>
    void withExchange(Work&& work) {
        exchange.start();
        work();
        exchange.stop();
    }

    // Device controls whose safety board is not bound: the control emulates
    // the board, mailbox requests included. The bus state still comes from
    // the manager.
    SafetyControl& useEmulatedBoard() {
        std::vector<EcSlave*> list;
        for (int i = 1; i <= kJoints; ++i) {
            looseAxes.push_back(
                std::make_unique<v::busdevice::AxisSafe>(NameMapDriver::AxisSafeType, "axis" + std::to_string(i), 0));
            list.push_back(looseAxes.back().get());
        }
        list.push_back(&looseBoard);
        list.push_back(&looseIo);
        list.push_back(&looseTool);
        emulated = std::make_unique<BusControl>(list, BusControl::kArmCycleTime);
        GlobalValue::s_buscontrol = emulated.get();
        return *emulated->safety_controls.front();
    }
    // Steps of the emulated board's monitor, as the arm cycle runs it.
    static void monitor(SafetyControl& safety, int steps) {
        for (int i = 0; i < steps; ++i)
            safety.safetyFunctionMonitor(
                [](unsigned&, unsigned short&, NCAxis::NCAxisStatus*, bool&, bool&, bool&) -> unsigned char {
                    return 0;
                });
    }

    brix::test::TempDir dir;
    std::unique_ptr<EcManager> manager;
    std::vector<std::unique_ptr<v::busdevice::AxisSafe>> looseAxes;
    SafetyBoard5in1 looseBoard{0, "safetyboard"};
    v::busdevice::IOBoard5in1 looseIo{0, "ioboard"};
    v::busdevice::TcpBoard looseTool{0, "tcpboard"};
    std::unique_ptr<BusControl> emulated;
    std::unique_ptr<BusControl> bus;
    std::uint32_t busMs = 0;
    std::vector<milliseconds> slept;
    std::shared_ptr<TaskDispatcher> dispatcher;
    std::shared_ptr<test::QueueHandler> busHandler;
};

// The simulated safety board answers its state by mailbox but holds no
// version objects: every run ends at the version read, after the bus wait,
// with the board's transfer error and a request for Init (no power-off
// request: the arm was never powered).
TEST_F(PowerOnBusTest, BusWaitThenSafetyGate) {
    struct Case {
        const char* name;
        std::uint32_t busState;  // where the bus is when the power-on starts
        int waitsBefore;         // one-second waits left by earlier power-ons
        std::size_t pauses;      // one-second waits of this power-on
    };
    const Case cases[] = {
        {"StoppedBusNeedsNoWait", kEcStopped, 3, 0},
        {"BusInInitIsInitialisedAnewAfterElevenWaits", kEcInit, 0, 11},
        {"CountLeftAboveTenInitialisesAfterOneWait", kEcInit, 11, 1},
    };
    // The first pass brings the bus up to Stopped; each run leaves it in Init.
    ASSERT_EQ(manager->ecStateMachine(), 0u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (manager->getCurrentState() != c.busState) {
            ASSERT_EQ(manager->ecStateRequest(c.busState), 0u);
        }
        ASSERT_EQ(manager->getCurrentState(), c.busState);
        PowerOnTask::setBusWaitCount(c.waitsBefore);
        GlobalValue::s_find_communication_error = true;
        GlobalValue::s_init_bus = 1;
        slept.clear();
        PowerOnTask task;
        runWithExchange(task);

        EXPECT_EQ(task.getTaskState(), Task::Error);
        EXPECT_EQ(slept, std::vector<milliseconds>(c.pauses, milliseconds(1000)));
        EXPECT_EQ(PowerOnTask::busWaitCount(), 0) << "the wait has ended";
        EXPECT_FALSE(GlobalValue::s_find_communication_error.load());
        EXPECT_EQ(GlobalValue::s_init_bus.load(), c.pauses > 0 ? 0 : 1) << "0 only when initialised anew";
        EXPECT_EQ(GlobalValue::s_progress_type.load(), -1);
        EXPECT_EQ(GlobalValue::s_progress_string, "Upload safety version....");
        EXPECT_EQ(manager->getCurrentState(), kEcInit);
        EXPECT_EQ(busHandler->queued(), 0);
        const auto errors = drainErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, 0x00000001u);
        EXPECT_STREQ(errors[0].message, "Robot power on error");
        // The coded detail: text, comma, the transfer's non-zero result in hex.
        const std::string detail = errors[0].detail;
        const std::string prefix = "Get safety board version info fail, 0x";
        ASSERT_EQ(detail.compare(0, prefix.size(), prefix), 0) << detail;
        EXPECT_NE(std::stoul(detail.substr(prefix.size()), nullptr, 16), 0u) << detail;
    }
}

// Past the gate with the board emulated (its mailbox answers at once) on the
// bus that is Stopped: the board's state decides the route.
TEST_F(PowerOnBusTest, SafetyBoardStates) {
    ASSERT_EQ(manager->ecStateMachine(), 0u);
    ASSERT_EQ(manager->getCurrentState(), kEcStopped);
    SafetyControl& safety = useEmulatedBoard();
    // Emulated boards report version 0.0.0, which only a controller type
    // outside the known generations lets through to the board's state.
    GlobalValue::s_controller_type = kPowerOnAnyGeneration;
    struct Case {
        const char* name;
        int monitorSteps;      // the emulated board leaves Init on its first step
        bool configuring;      // the board is asked into its configuration state
        const char* detail;
        std::uint32_t busAfter;
        int powerOffRequests;
    };
    const Case cases[] = {
        {"BoardStillInInit", 0, false, "Safety state in INIT", kEcStopped, 0},
        {"BoardConfiguringIsNotOperational", 1, true, "Safety controller not in operational status", kEcStopped, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        monitor(safety, c.monitorSteps);
        if (c.configuring) {
            ASSERT_TRUE(safety.enterConfig());
            ASSERT_EQ(safety.getSafetyStateByPdo(), SafetyControl::Config);
        }
        slept.clear();
        PowerOnTask task;
        runWithExchange(task);
        EXPECT_EQ(task.getTaskState(), Task::Error);
        EXPECT_TRUE(slept.empty());
        EXPECT_EQ(manager->getCurrentState(), c.busAfter);
        EXPECT_EQ(busHandler->queued(), c.powerOffRequests);
        const auto errors = drainErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_STREQ(errors[0].message, "Robot power on error");
        EXPECT_STREQ(errors[0].detail, c.detail);
    }
}

// The whole route through the safety board's mailbox: power on, Stopped2;
// the emulated drives then report version 0.0.0, which is no drive
// generation: the arm is powered off again and no drive gets power.
TEST_F(PowerOnBusTest, SafetyBoardRouteEndsAtTheDriveGeneration) {
    ASSERT_EQ(manager->ecStateMachine(), 0u);
    SafetyControl& safety = useEmulatedBoard();
    GlobalValue::s_controller_type = kPowerOnAnyGeneration;
    monitor(safety, 1);
    ASSERT_EQ(safety.getSafetyStateByPdo(), SafetyControl::Poweroff);
    GlobalValue::s_init_bus = 0;
    PowerOnTask task;
    runWithExchange(task);

    EXPECT_EQ(task.getTaskState(), Task::Error);
    EXPECT_EQ(safety.getSafetyPowerStatusByPdo(), SafetyControl::PowerOn);
    // Only the power feedback pause (no signal from the I/O board without a
    // hardware version above 3).
    EXPECT_EQ(slept, (std::vector<milliseconds>{milliseconds(2000)}));
    EXPECT_EQ(manager->getCurrentState(), kEcInit);
    EXPECT_EQ(GlobalValue::s_init_bus.load(), 0);
    EXPECT_EQ(GlobalValue::s_servoVersion, "V0.0.0");
    EXPECT_EQ(GlobalValue::s_progress_type.load(), -1);
    EXPECT_EQ(busHandler->queued(), 1) << "one power-off request";
    const auto errors = drainErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_STREQ(errors[0].message, "Robot power on fail");
    EXPECT_STREQ(errors[0].detail, "Servo version not comptible to current controller, 0x0");
    for (AxisControl* axis : emulated->axis_controls) {
        axis->inputUpdate();
        EXPECT_EQ(axis->getAxisStatus(), NCAxis::Off);
    }
    EXPECT_EQ(controllers.configs, 0);
}

// ---------------------------------------------------------------------------
// The boards bound to the simulated bus (the home's legacy safety board, its
// 5-in-1 I/O board, tool board and drives) answer the power-on's mailbox
// reads from the stack's object dictionary: the safety board's state, power
// and versions, its read-back of the safety parameters (all zero words,
// whose checksum is 0), the I/O and tool boards' versions and settings and
// each drive's version reply. The tool board's identity and settings go
// through a stand-in of the tool-board operations.

std::uint32_t powerOnVersionWord(int major, int minor, int patch) {
    return static_cast<std::uint32_t>(major << 11 | minor << 4 | patch);
}

struct PowerOnToolBoardDouble : PowerToolBoard {
    int uploadRobotIdentity(RobotIdentity& id) override {
        ++identityReads;
        if (onRead) onRead();
        id = identity;
        return identityResult;
    }
    int downloadConfig() override {
        ++configs;
        return configResult;
    }
    RobotIdentity identity;
    int identityResult = 0;
    int configResult = 0;
    int identityReads = 0;
    int configs = 0;
    std::function<void()> onRead;
};

class PowerOnChecksTest : public PowerOnBusTest {
public:  // the cases arrange the boards
    static constexpr std::size_t kSafetySlave = homebus::kSafety;
    static constexpr std::size_t kIoSlave = homebus::kIo;
    static constexpr std::size_t kToolSlave = homebus::kTool;
    // The legacy safety board's objects: commands and state, identity and
    // model check, its parameter objects, its hardware version.
    static constexpr std::uint16_t kSafetyCommand = 0x8006;
    static constexpr std::uint8_t kPowerStatusSub = 3;
    static constexpr std::uint8_t kSafetyStateSub = 5;
    static constexpr std::uint8_t kSafetySoftwareSub = 0x0C;
    static constexpr std::uint16_t kSafetyParamFirst = 0x8000;
    static constexpr std::uint16_t kSafetyParamLast = 0x8007;
    static constexpr std::uint16_t kSafetyHardware = 0x1009;
    static constexpr std::uint16_t kBoardConfig = 0x8000;  // I/O and tool boards
    static constexpr std::uint8_t kIoSoftwareSub = 22;
    static constexpr std::uint8_t kIoHardwareSub = 23;
    static constexpr std::uint8_t kToolSoftwareSub = 2;
    static constexpr std::uint16_t kDriveReply = 0x2030;

    void SetUp() override {
        PowerOnBusTest::SetUp();
        ASSERT_EQ(manager->ecStateMachine(), 0u);
        sim = manager->master().simulatedStack();
        ASSERT_NE(sim, nullptr);
        ASSERT_EQ(sim->slaveCount(), homebus::kDevices);
        ASSERT_FALSE(bus->io_controls.empty());
        ASSERT_FALSE(bus->tcp_controls.empty());
        fs = FileSystem::getInstance();
        const std::shared_ptr<SNSetting> sn = fs->getSNSetting();
        savedSn = {sn->series(), sn->type(), sn->sn(), sn->fileCode()};
        savedSafety = fs->getSafety()->getSafetyConfig();
        fs->getSNSetting()->setType("SIM6");
        fs->getSNSetting()->setSeries("S");
        fs->getSNSetting()->setSn("SN-0001");
        fs->getSNSetting()->setFileCode("FC1");
        tool.identity = {"S", "SIM6", "SN-0001", "FC1"};
        PowerTaskLinks::setToolBoard(&tool);
        safety().setSafetyFunctionParam(&params);
        safety().setRobotModelParam(&modelParams);
        model.safetyParams = std::shared_ptr<v::busdevice::SafetyFunctionParams>(&params, [](auto*) {});
        GlobalValue::s_robot_model.store(&model);
        GlobalValue::s_controller_type = 0;
        GlobalValue::s_state_robot = 4;
        GlobalValue::s_servo_pdo_voltage_temperature = false;
        GlobalValue::s_robot_servo_CSP_control = false;
        PowerOnTask::setSleeper([this](milliseconds pause) {
            slept.push_back(pause);
            if (onPause) onPause(pause);
        });
        arrangeMatchingBoards();
    }
    void TearDown() override {
        PowerOnTask::setDrivePollLimits({});
        PowerTaskLinks::setToolBoard(nullptr);
        GlobalValue::s_robot_model.store(nullptr);
        GlobalValue::s_servo_pdo_voltage_temperature = false;
        GlobalValue::s_robot_servo_CSP_control = false;
        fs->getSNSetting()->setSeries(savedSn.series);
        fs->getSNSetting()->setType(savedSn.type);
        fs->getSNSetting()->setSn(savedSn.sn);
        fs->getSNSetting()->setFileCode(savedSn.fileCode);
        fs->getSafety()->setSafetyConfig(savedSafety);
        PowerOnBusTest::TearDown();
    }

    SafetyControl& safety() { return *bus->safety_controls.front(); }

    // Writable zero objects 0..255 of index on slave.
    void zeroObject(std::size_t slave, std::uint16_t index) {
        for (int sub = 0; sub <= 0xFF; ++sub) sim->setObject(slave, index, static_cast<std::uint8_t>(sub), 0);
    }
    void setDriveVersion(int joint, std::uint32_t word) {
        sim->setObject(homebus::kAxis1 + static_cast<std::size_t>(joint), kDriveReply, 0, word);
    }
    void setSafetySoftware(std::uint32_t word) {
        sim->setObject(kSafetySlave, kSafetyCommand, kSafetySoftwareSub, word);
    }
    void setSafetyState(SafetyControl::SafetyState state) {
        sim->setObject(kSafetySlave, kSafetyCommand, kSafetyStateSub, static_cast<std::uint32_t>(state));
    }

    // A safety board 2.1.0 waiting with arm power available, an I/O board
    // 2.3.0 (hardware 3.1.0), drives 1.9.0, a tool board 1.0.0, and a project
    // whose safety parameters are the board's: what the legacy controller
    // type 0 powers on.
    void arrangeMatchingBoards() {
        for (std::uint16_t index = kSafetyParamFirst; index <= kSafetyParamLast; ++index) zeroObject(kSafetySlave, index);
        sim->setObject(kSafetySlave, kSafetyHardware, 0, 0x00010203);
        setSafetyState(SafetyControl::Poweroff);
        sim->setObject(kSafetySlave, kSafetyCommand, kPowerStatusSub, 1);
        sim->setObject(kSafetySlave, kSafetyCommand, kSafetySoftwareSub, powerOnVersionWord(2, 1, 0));
        zeroObject(kIoSlave, kBoardConfig);
        sim->setObject(kIoSlave, kBoardConfig, kIoSoftwareSub, powerOnVersionWord(2, 3, 0));
        sim->setObject(kIoSlave, kBoardConfig, kIoHardwareSub, powerOnVersionWord(3, 1, 0));
        zeroObject(kToolSlave, kBoardConfig);
        sim->setObject(kToolSlave, kBoardConfig, kToolSoftwareSub, powerOnVersionWord(1, 0, 0));
        for (int j = 0; j < kJoints; ++j) setDriveVersion(j, powerOnVersionWord(1, 9, 0));
        setProjectChecksum(0);  // the checksum of the board's all-zero words
    }
    void setProjectChecksum(std::int32_t checksum) {
        Safety::Record project = savedSafety;
        project.checksum = checksum;
        fs->getSafety()->setSafetyConfig(project);
    }

    // The power-on from a Stopped bus.
    void runPowerOn(PowerOnTask& task) {
        if (manager->getCurrentState() != kEcStopped) { ASSERT_EQ(manager->ecStateRequest(kEcStopped), 0u); }
        slept.clear();
        runWithExchange(task);
    }

    bool drivesPowered() {
        bool any = false;
        for (AxisControl* axis : bus->axis_controls) {
            axis->inputUpdate();
            any = any || axis->getAxisStatus() != NCAxis::Off;
        }
        return any;
    }

    v::busdevice::SimEcStack* sim = nullptr;
    std::shared_ptr<FileSystem> fs;
    RobotIdentity savedSn;
    Safety::Record savedSafety;
    v::busdevice::SafetyFunctionParamsOld params;
    v::busdevice::SafetyModelParamsOld modelParams;
    RobotModel model;
    PowerOnToolBoardDouble tool;
    std::function<void(milliseconds)> onPause;
};

TEST_F(PowerOnChecksTest, MatchingBoardsPowerTheDrives) {
    PowerOnTask task;
    runPowerOn(task);

    EXPECT_EQ(task.getTaskState(), Task::Finished);
    EXPECT_TRUE(drainErrors().empty());
    EXPECT_EQ(GlobalValue::s_safetyVersion, "V2.1.0");
    EXPECT_EQ(GlobalValue::s_IOVersion, "V2.3.0");
    EXPECT_EQ(GlobalValue::s_IO_Hardware_Version, "V3.1.0");
    EXPECT_EQ(GlobalValue::s_servoVersion, "V1.9.0");
    EXPECT_EQ(GlobalValue::s_flangeVersion, "V1.0.0");
    // Minor 9 is above 7 (voltage and temperature in the process data) and
    // above 8 on every drive (cyclic synchronous position).
    EXPECT_TRUE(GlobalValue::s_servo_pdo_voltage_temperature.load());
    EXPECT_TRUE(GlobalValue::s_robot_servo_CSP_control.load());
    EXPECT_EQ(tool.identityReads, 1);
    EXPECT_EQ(tool.configs, 1);
    EXPECT_EQ(manager->getCurrentState(), kEcRunning);
    EXPECT_EQ(GlobalValue::s_init_bus.load(), 1);
    EXPECT_EQ(busHandler->queued(), 0);
    EXPECT_EQ(task.getErrorCode(), "");
    EXPECT_EQ(controllers.configs, 1) << "the command state was reseeded";
}

struct PowerOnCheckCase {
    const char* name;
    std::function<void(PowerOnChecksTest&)> arrange;
    int taskType;
    int endState;
    std::uint32_t code;   // of the one record; 0: no record
    const char* message;
    const char* detail;
    std::uint32_t busAfter;
    int powerOffRequests;
    int toolConfigs;      // tool-board configurations made
    const char* errorCode;
};

// Each check's failure ends the power-on with its record; what comes after
// it is not done and no drive gets power.
TEST_F(PowerOnChecksTest, EachMismatchEndsThePowerOnWithItsRecord) {
    using T = PowerOnChecksTest;
    const PowerOnCheckCase cases[] = {
        {"SafetyFirmware3IsNotForType0",
         [](T& t) { t.setSafetySoftware(powerOnVersionWord(3, 0, 0)); },
         0, Task::Error, 0x00000001u, "Robot power on fail",
         "Safety board version not compatible to current controller, 0x0", kEcStopped, 0, 0, ""},
        {"SafetyFirmware1.1IsNotForType1",
         [](T& t) {
             GlobalValue::s_controller_type = 1;
             t.setSafetySoftware(powerOnVersionWord(1, 1, 5));
         },
         0, Task::Error, 0x00000001u, "Robot power on fail",
         "Safety board version not compatible to current controller, 0x0", kEcStopped, 0, 0, ""},
        {"IoFirmware2IsNotForType2",
         [](T& t) {
             GlobalValue::s_controller_type = 2;
             t.sim->setObject(kIoSlave, kBoardConfig, kIoSoftwareSub, powerOnVersionWord(2, 5, 0));
         },
         0, Task::Error, 0x00000001u, "Robot power on fail", "IO board version not compatible to current controller, 0x0",
         kEcStopped, 0, 0, ""},
        {"DrivesOfTheSecondGeneration",
         [](T& t) {
             for (int j = 0; j < kJoints; ++j) t.setDriveVersion(j, powerOnVersionWord(2, 9, 0));
         },
         0, Task::Error, 0x00000001u, "Robot power on fail", "Servo version not comptible to current controller, 0x0",
         kEcInit, 1, 0, ""},
        {"ToolBoardOfAnotherArm", [](T& t) { t.tool.identity.sn = "SN-0002"; }, 0, Task::Error, 0x00000001u,
         "Robot power on error", "Robot info need to be updated", kEcRunning, 0, 0, "0x00000603"},
        {"ToolBoardOfAnotherFileCode", [](T& t) { t.tool.identity.fileCode = "FC2"; }, 0, Task::Error, 0x00000001u,
         "Robot power on error", "Robot info need to be updated", kEcRunning, 0, 0, "0x00000603"},
        {"ToolBoardOfAnotherModel", [](T& t) { t.tool.identity.type = "SIM7"; }, 0, Task::Error, 0x00000001u,
         "Robot power on error", "Robot info and safety function parameters need to be updated", kEcRunning, 0, 0,
         "0x00000603"},
        {"AnotherArmWithType1FinishesUnconfigured", [](T& t) { t.tool.identity.sn = "SN-0002"; }, 1, Task::Finished, 0,
         "", "", kEcRunning, 0, 0, "0x00000603"},
        {"UnreadableToolBoardIdentity", [](T& t) { t.tool.identityResult = 0x1234; }, 0, Task::Error, 0x00000001u,
         "Robot power on error", "Robot info check error, 0x1234", kEcRunning, 0, 0, ""},
        {"ToolBoardRefusesItsSettings", [](T& t) { t.tool.configResult = 7; }, 0, Task::Error, 0x00000001u,
         "Robot power on error", "Toolboard config fail, 0x7", kEcRunning, 1, 1, ""},
        {"ProjectSafetyParametersDiffer", [](T& t) { t.setProjectChecksum(4711); }, 0, Task::Error, 0x00A10005u,
         "Safety function parameters invalid", "Safety function parameters need to be updated", kEcRunning, 1, 1, ""},
        // Warnings: a record, and the power-on goes on to powered drives.
        {"SafetyFirmware2.0WantsAnUpdate", [](T& t) { t.setSafetySoftware(powerOnVersionWord(2, 0, 3)); }, 0,
         Task::Finished, 0x00000001u, "Robot power on error", "Safety board version need to be updated", kEcRunning,
         0, 1, ""},
        {"IoFirmware3WantsAnUpdate",
         [](T& t) { t.sim->setObject(kIoSlave, kBoardConfig, kIoSoftwareSub, powerOnVersionWord(3, 0, 0)); }, 0,
         Task::Finished, 0x00000001u, "Robot power on error", "IO board version need to be updated", kEcRunning, 0, 1,
         ""},
        {"InvalidFirmwareOfTheThirdDrive",
         [](T& t) {
             // Only once the bus runs, after the version phase compared the drives.
             t.tool.onRead = [&t] { t.setDriveVersion(2, powerOnVersionWord(31, 127, 15)); };
         },
         0,
         Task::Finished, 0x00000001u, "Robot power on error", "Servo 3 version invalid", kEcRunning, 0, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        arrangeMatchingBoards();
        tool = PowerOnToolBoardDouble{};
        tool.identity = {"S", "SIM6", "SN-0001", "FC1"};
        GlobalValue::s_controller_type = 0;
        c.arrange(*this);
        drainErrors();
        PowerOnTask task;
        task.setType(c.taskType);
        runPowerOn(task);

        EXPECT_EQ(task.getTaskState(), c.endState);
        const auto errors = drainErrors();
        if (c.code == 0) {
            EXPECT_TRUE(errors.empty());
        } else {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].code, c.code);
            EXPECT_STREQ(errors[0].message, c.message);
            EXPECT_STREQ(errors[0].detail, c.detail);
            EXPECT_EQ(errors[0].getRCErrorEvent(), RCError::PAUSE);
        }
        EXPECT_EQ(manager->getCurrentState(), c.busAfter);
        int requests = 0;
        for (std::shared_ptr<Task> queued; busHandler->take(queued);) ++requests;
        EXPECT_EQ(requests, c.powerOffRequests);
        EXPECT_EQ(tool.configs, c.toolConfigs);
        EXPECT_EQ(task.getErrorCode(), c.errorCode);
        EXPECT_EQ(GlobalValue::s_progress_type.load(), -1);
        if (c.endState == Task::Error || c.errorCode[0] != '\0') {
            EXPECT_FALSE(drivesPowered());
            EXPECT_EQ(controllers.configs, 0);
        }
        controllers.configs = 0;
    }
}

// Each drive's minor version switches the drive layer's features: voltage
// and temperature in the process data from joint 1's minor 8 on, cyclic
// synchronous position only when every drive's minor is 9 or more. Drives of
// different versions are worth a note, not a stop.
TEST_F(PowerOnChecksTest, DriveVersionsSwitchTheDriveFeatures) {
    struct DriveFlagsCase {
        const char* name;
        std::array<int, kJoints> minors;
        bool voltageAndTemperature;
        bool csp;
        bool notIdentical;
        const char* servoVersion;
    };
    const DriveFlagsCase cases[] = {
        {"AllNine", {9, 9, 9, 9, 9, 9}, true, true, false, "V1.9.0"},
        {"ThirdDriveEight", {9, 9, 8, 9, 9, 9}, true, false, true, "V1.9.0"},
        {"FirstDriveEight", {8, 9, 9, 9, 9, 9}, true, false, true, "V1.8.0"},
        {"AllSeven", {7, 7, 7, 7, 7, 7}, false, false, false, "V1.7.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        arrangeMatchingBoards();
        for (int j = 0; j < kJoints; ++j) setDriveVersion(j, powerOnVersionWord(1, c.minors[static_cast<std::size_t>(j)], 0));
        GlobalValue::s_servo_pdo_voltage_temperature = false;
        GlobalValue::s_robot_servo_CSP_control = !c.csp;
        drainErrors();
        PowerOnTask task;
        runPowerOn(task);

        EXPECT_EQ(task.getTaskState(), Task::Finished);
        EXPECT_EQ(GlobalValue::s_servo_pdo_voltage_temperature.load(), c.voltageAndTemperature);
        EXPECT_EQ(GlobalValue::s_robot_servo_CSP_control.load(), c.csp);
        EXPECT_EQ(GlobalValue::s_servoVersion, c.servoVersion);
        const auto errors = drainErrors();
        ASSERT_EQ(errors.size(), c.notIdentical ? 1u : 0u);
        if (c.notIdentical) {
            EXPECT_STREQ(errors[0].message, "Servo version need to be updated");
            EXPECT_STREQ(errors[0].detail, "All joints servo version not identical");
            EXPECT_EQ(errors[0].getRCErrorEvent(), RCError::NONE);
            EXPECT_FALSE(errors[0].record);
        }
    }
}

// The safety board's verdict on the model parameters: it may take a few
// polls (1 ms apart, after a second for its check); a verdict that never
// comes ends the power-on after 50 polls, before arm power.
TEST_F(PowerOnChecksTest, ModelParameterVerdictIsPolledFiftyTimes) {
    struct ModelVerdictCase {
        const char* name;
        int verdictAfterPauses;  // -1: never
        std::uint32_t verdict;
        int endState;
        const char* detail;  // of the one record; null: none
        RCError::RcEvent event;
        const char* suggestion;
        std::vector<milliseconds> pausesBefore;  // the pauses up to arm power
    };
    const std::vector<milliseconds> fiftyPolls = [] {
        std::vector<milliseconds> p{milliseconds(1000)};
        p.insert(p.end(), 49, milliseconds(1));
        return p;
    }();
    const ModelVerdictCase cases[] = {
        {"AcceptedAtTheThirdPoll", 2, 1, Task::Finished, nullptr, RCError::NONE, "",
         {milliseconds(1000), milliseconds(1), milliseconds(1), milliseconds(2000)}},
        {"RejectedAtTheFirstPoll", 0, 2, Task::Error, "Model parameters check error", RCError::PAUSE, "",
         {milliseconds(1000)}},
        {"NeverAVerdict", -1, 0, Task::Error, "Model parameters check timeout, 0x0", RCError::STOP,
         "Restart the controller", fiftyPolls},
    };
    constexpr std::uint8_t kModelVerdictSub = 9;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        arrangeMatchingBoards();
        setSafetyState(SafetyControl::Model);
        sim->setObject(kSafetySlave, kSafetyCommand, kModelVerdictSub, c.verdictAfterPauses == 0 ? c.verdict : 0);
        int onePauses = 0;
        onPause = [&](milliseconds pause) {
            if (pause != milliseconds(1) || ++onePauses != c.verdictAfterPauses) return;
            sim->setObject(kSafetySlave, kSafetyCommand, kModelVerdictSub, c.verdict);
        };
        drainErrors();
        PowerOnTask task;
        runPowerOn(task);
        onPause = nullptr;

        EXPECT_EQ(task.getTaskState(), c.endState);
        ASSERT_GE(slept.size(), c.pausesBefore.size());
        EXPECT_EQ(std::vector<milliseconds>(slept.begin(), slept.begin() + static_cast<long>(c.pausesBefore.size())),
                  c.pausesBefore);
        const auto errors = drainErrors();
        if (c.detail == nullptr) {
            EXPECT_TRUE(errors.empty());
            continue;
        }
        EXPECT_EQ(slept.size(), c.pausesBefore.size()) << "nothing after the verdict";
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_STREQ(errors[0].message, "Robot power on error");
        EXPECT_STREQ(errors[0].detail, c.detail);
        EXPECT_EQ(errors[0].getRCErrorEvent(), c.event);
        EXPECT_STREQ(errors[0].suggestion, c.suggestion);
        EXPECT_EQ(manager->getCurrentState(), kEcStopped) << "no bus request";
        EXPECT_EQ(busHandler->queued(), 0);
        EXPECT_FALSE(drivesPowered());
    }
}

// A drive whose mailbox never answers: each of its step-wise services is
// polled 1 ms apart up to its limit, then it ends with the bus layer's
// time-out code; the power-on ends with the drive's record and powers the
// arm off.
TEST_F(PowerOnChecksTest, DriveServicesOfASilentDriveTimeOut) {
    constexpr int kServicePolls = 20;
    constexpr int kListPasses = 30;
    PowerOnTask::setDrivePollLimits({kServicePolls, kListPasses});
    const std::uint32_t timeout = v::busdevice::ecresult::kTimeout;
    // The parameter list download (these drives take the position loop
    // without a transfer).
    bus->axis_controls.front()->setServoParamList({{"kp", 10, 0, 3.0f}});
    sim->setMailboxSilent(homebus::kAxis1, true);
    slept.clear();
    {
        PowerOnTask task;
        int r = 0;
        withExchange([&] { r = task.downloadServoParam(); });
        EXPECT_EQ(static_cast<std::uint32_t>(r), timeout);
        EXPECT_EQ(slept, std::vector<milliseconds>(kListPasses, milliseconds(1)));
    }
    sim->setMailboxSilent(homebus::kAxis1, false);
    bus->axis_controls.front()->setServoParamList({});

    // In the power-on: the drive version phase before the bus runs.
    arrangeMatchingBoards();
    sim->setMailboxSilent(homebus::kAxis1, true);
    drainErrors();
    PowerOnTask task;
    runPowerOn(task);
    sim->setMailboxSilent(homebus::kAxis1, false);
    EXPECT_EQ(task.getTaskState(), Task::Error);
    std::vector<milliseconds> expected{milliseconds(2000)};
    expected.insert(expected.end(), kServicePolls, milliseconds(1));
    EXPECT_EQ(slept, expected);
    const auto errors = drainErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_STREQ(errors[0].message, "Robot power on error");
    EXPECT_STREQ(errors[0].detail, "Servo version upload error, 0x98110010");
    EXPECT_EQ(manager->getCurrentState(), kEcInit);
    EXPECT_EQ(busHandler->queued(), 1) << "one power-off request";
    EXPECT_EQ(tool.identityReads, 0);
    EXPECT_FALSE(drivesPowered());
}

// A firmware update of the I/O board on the running bus: the bus goes to
// Stopped for the transfer and back to Running afterwards, and the robot
// state leaves Update for the one it had.
TEST_F(PowerOnBusTest, FirmwareUpdateTakesTheBusToStoppedAndBack) {
    ASSERT_EQ(manager->ecStateMachine(), 0u);
    ASSERT_EQ(manager->ecStateRequest(kEcRunning), 0u);
    ASSERT_EQ(manager->getCurrentState(), kEcRunning);
    std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    const std::string savedHome = fs->getParentPath();
    fs->setParentPath(dir.path() + "/");
    brix::test::TempDir content{"fwbus"};
    ASSERT_TRUE(brix::test::writeText(content.file("io.hex"), "image"));
    ASSERT_TRUE(brix::test::writeText(content.file("io.h"), "{0x01,}"));
    ASSERT_TRUE(brix::test::writeText(dir.file("update/version_update/io.tar"), ""));
    const std::string tar =
        "tar -cf '" + dir.file("update/version_update/io.tar") + "' -C '" + content.path() + "' io.hex io.h";
    ASSERT_EQ(std::system(tar.c_str()), 0);
    GlobalValue::s_state_robot = 4;
    auto task = std::make_shared<UpdateFirmwareTask>();
    task->type = UpdateFirmwareTask::kCommunicationBoard;
    task->path = "update/version_update/io.tar";
    v::busdevice::SimEcStack* stack = manager->master().simulatedStack();
    ASSERT_NE(stack, nullptr);
    std::vector<std::size_t> opBefore;
    for (std::size_t i = 0; i < stack->slaveCount(); ++i) opBefore.push_back(stack->stateHistory(i).size());
    withExchange([&] { task->run(nullptr); });
    fs->setParentPath(savedHome);
    EXPECT_EQ(task->getTaskState(), Task::Finished) << (drainErrors().empty() ? "" : "error");
    EXPECT_EQ(manager->getCurrentState(), kEcRunning);
    EXPECT_EQ(GlobalValue::s_state_robot.load(), 4);
    // some board passed Pre-Op during the update and is back in Op
    bool down = false;
    for (std::size_t i = 0; i < stack->slaveCount(); ++i) {
        const auto history = stack->stateHistory(i);
        for (std::size_t k = opBefore[i]; k < history.size(); ++k)
            down = down || history[k] == v::busdevice::eEcatState_PREOP;
        if (history.size() > opBefore[i]) {
            EXPECT_EQ(history.back(), v::busdevice::eEcatState_OP) << stack->slaveName(i);
        }
    }
    EXPECT_TRUE(down);
}

}  // namespace
}  // namespace rc::control
