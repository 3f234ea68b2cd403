// The power-on task's hardware form against the state manager of the
// default home's bus on the simulated stack: the wait for the bus, its
// re-initialisation and the safety board gate. The manager's and the task's
// pauses go to virtual clocks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>
#include <thread>
#include <atomic>

#include "SimArmFixture.h"
#include "TaskTestSupport.h"
#include "TempDir.h"
#include "busdevice/ethercat/EcManager.h"
#include "busdevice/image/AxisSafe.h"
#include "busdevice/ethercat/test/HomeBus.h"
#include "control/base/GlobalValue.h"
#include "control/task/RobotService.h"
#include "control/task/TaskDispatcher.h"
#include "control/task/power/PowerOnTask.h"

namespace rc::control {
namespace {

using namespace powertest;
using std::chrono::milliseconds;

class PowerOnBusTest : public ::testing::Test, protected ProcessValues {
protected:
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
        uninstall();
        emulated.reset();
        bus.reset();
        manager.reset();
    }

    // The power-on on this thread, the 4 ms exchange on another (the
    // board's mailbox answers through it).
    void runWithExchange(PowerOnTask& task) {
        std::atomic<bool> stop{false};
        std::thread exchange([&] {
            while (!stop.load()) {
                manager->rt4msRead();
                manager->rt4msWrite();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        task.run(nullptr);
        stop = true;
        exchange.join();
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
    std::unique_ptr<BusControl> emulated;
    std::unique_ptr<BusControl> bus;
    std::uint32_t busMs = 0;
    std::vector<milliseconds> slept;
    std::shared_ptr<TaskDispatcher> dispatcher;
    std::shared_ptr<test::QueueHandler> busHandler;
};

// The simulated safety board has no mailbox objects: every run ends at the
// gate, after the bus wait, with the board's transfer error and a request
// for Init (no power-off request: the arm was never powered).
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
        EXPECT_EQ(GlobalValue::s_progress_string, c.pauses > 0 ? "Robot power on init..." : "");
        EXPECT_EQ(manager->getCurrentState(), kEcInit);
        EXPECT_EQ(busHandler->queued(), 0);
        const auto errors = drainErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, 0x00000001u);
        EXPECT_STREQ(errors[0].message, "Robot power on error");
        // The coded detail: text, comma, the transfer's non-zero result in hex.
        const std::string detail = errors[0].detail;
        const std::string prefix = "Get safety board state info fail, 0x";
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

// The whole route through the safety board's mailbox: power on, Stopped2,
// Running; it ends at the drives' parameter download, which is not there to
// give the drives their parameters, so no drive gets power.
TEST_F(PowerOnBusTest, SafetyBoardRouteEndsAtTheServoDownload) {
    ASSERT_EQ(manager->ecStateMachine(), 0u);
    SafetyControl& safety = useEmulatedBoard();
    monitor(safety, 1);
    ASSERT_EQ(safety.getSafetyStateByPdo(), SafetyControl::Poweroff);
    GlobalValue::s_init_bus = 0;
    PowerOnTask task;
    runWithExchange(task);

    EXPECT_EQ(task.getTaskState(), Task::Error);
    EXPECT_EQ(safety.getSafetyPowerStatusByPdo(), SafetyControl::PowerOn);
    // Only the power feedback pause (no signal from the I/O board without a
    // known hardware version above 3).
    EXPECT_EQ(slept, (std::vector<milliseconds>{milliseconds(2000)}));
    EXPECT_EQ(manager->getCurrentState(), kEcRunning);
    EXPECT_EQ(GlobalValue::s_init_bus.load(), 1);
    EXPECT_EQ(GlobalValue::s_progress_string, "Config servo drive....");
    EXPECT_EQ(GlobalValue::s_progress_type.load(), -1);
    EXPECT_EQ(busHandler->queued(), 1) << "one power-off request";
    const auto errors = drainErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_STREQ(errors[0].message, "Robot power on error");
    EXPECT_STREQ(errors[0].detail, "Axis config fail, 0xFFFFFFFF");
    for (AxisControl* axis : emulated->axis_controls) {
        axis->inputUpdate();
        EXPECT_EQ(axis->getAxisStatus(), NCAxis::Off);
    }
    EXPECT_EQ(controllers.configs, 0);
}

}  // namespace
}  // namespace rc::control
