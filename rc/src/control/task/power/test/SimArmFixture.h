#pragma once
// Test fixtures of the power tasks: the simulated EtherCAT bus of the default
// home (six CiA 402 drive models, the 5-in-1 safety board, the I/O and tool
// boards) with the controller's device objects bound to the stack's images,
// stepped as the arm cycle steps it; six simulated joints behind a stand-in
// safety board image the test writes; and the process-wide values the power
// tasks read, set and restored around each test. Test thread only.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "busdevice/control/BusControl.h"
#include "busdevice/control/safety/test/SafetyBoardDoubles.h"
#include "busdevice/ethercat/BusDataDriver.h"
#include "busdevice/ethercat/ECDataMap.h"
#include "busdevice/ethercat/EniXmlParseStrategy.h"
#include "busdevice/ethercat/NameMapDriver.h"
#include "busdevice/image/Axis.h"
#include "busdevice/image/AxisSafe.h"
#include "busdevice/image/IOBoard5in1.h"
#include "busdevice/image/SafetyBoard5in1.h"
#include "busdevice/image/TcpBoard.h"
#include "busdevice/sim/SimDeviceBus.h"
#include "busdevice/sim/SimEcStack.h"
#include "common/ArmJoints.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotState.h"
#include "control/task/Task.h"
#include "control/task/power/PowerTaskLinks.h"

namespace rc::control::powertest {

using v::busdevice::AxisControl;
using v::busdevice::BusControl;
using v::busdevice::EcSlave;
using v::busdevice::NameMapDriver;
using v::busdevice::NCAxis;
using v::busdevice::SafetyBoard5in1;
using v::busdevice::SafetyControl;
using v::busdevice::SimCia402Drive;

constexpr int kJoints = v::common::kArmJoints;
constexpr double kCycle = 0.004;  // s
constexpr int kRobotPowered = 5;
constexpr int kRobotEnabled = 6;
inline const std::string kHome = std::string(BRIX_SOURCE_DIR) + "/rc/home-template/util/SIM6/";

using rc::control::test::drainErrors;

inline bool ended(const Task& t) { return t.getTaskState() == Task::Finished || t.getTaskState() == Task::Error; }

// Steps t by `tick` until it ends or `limit` steps have run; the steps run.
template <class Tick>
int stepUntilEnd(const Task& t, int limit, Tick&& tick) {
    int n = 0;
    while (!ended(t) && n < limit) {
        tick();
        ++n;
    }
    return n;
}

// The one error record a power task raised: a recorded pause, without
// archive or window.
inline void expectPauseError(const std::vector<RCError>& errors, std::uint32_t code, const char* message,
                             const char* detail) {
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, code);
    EXPECT_STREQ(errors[0].message, message);
    EXPECT_STREQ(errors[0].detail, detail);
    EXPECT_EQ(errors[0].getRCErrorEvent(), RCError::PAUSE);
    EXPECT_TRUE(errors[0].record);
    EXPECT_FALSE(errors[0].getTarFolder());
    EXPECT_FALSE(errors[0].getWindow());
}

// Six simulated joints (no drive bound), the 5-in-1 safety board as a
// stand-in image whose inputs the test writes and, when asked, a tool board,
// as one bus control (not installed).
class StandInArm {
protected:
    explicit StandInArm(bool toolBoard = false) {
        std::vector<EcSlave*> list;
        for (int i = 1; i <= kJoints; ++i) {
            axes.push_back(std::make_unique<v::busdevice::AxisSafe>(NameMapDriver::AxisSafeType,
                                                                    "axis" + std::to_string(i), 0));
            list.push_back(axes.back().get());
        }
        list.push_back(&image.board);
        if (toolBoard) {
            tcp = std::make_unique<v::busdevice::TcpBoard>(0, "tcpboard");
            list.push_back(tcp.get());
        }
        bus = std::make_unique<BusControl>(list, BusControl::kArmCycleTime);
    }

    brix::test::BoardImage<SafetyBoard5in1> image;
    std::vector<std::unique_ptr<v::busdevice::AxisSafe>> axes;
    std::unique_ptr<v::busdevice::TcpBoard> tcp;
    std::unique_ptr<BusControl> bus;
};

// Counts the controller restarts the enable asks for.
struct CountingControllers : PowerControllers {
    void configMoveControl() override { ++configs; }
    void initMotionController() override { ++inits; }
    int configs = 0;
    int inits = 0;
};

// What every fixture sets in the process-wide values.
class ProcessValues {
protected:
    void install(BusControl* bus) {
        GlobalValue::s_buscontrol = bus;
        GlobalValue::s_joint_count = kJoints;
        GlobalValue::s_state_robot = kRobotPowered;
        GlobalValue::s_find_communication_error = false;
        GlobalValue::s_data_robot.brakeState.fill(0);
        GlobalValue::s_robot_state.store(&state);
        PowerTaskLinks::setControllers(&controllers);
        drainErrors();
    }
    void uninstall() {
        GlobalValue::s_buscontrol = nullptr;
        GlobalValue::s_state_robot = 0;
        GlobalValue::s_find_communication_error = false;
        GlobalValue::s_data_robot.brakeState.fill(0);
        GlobalValue::s_robot_state.store(nullptr);
        PowerTaskLinks::setControllers(nullptr);
        drainErrors();
    }

    RobotState state;
    CountingControllers controllers;
};

// ---------------------------------------------------------------------------
// The simulated bus of the default home: six CiA 402 drive models, the 5-in-1
// safety board, the I/O and tool boards, and the controller's device objects
// bound to the stack's images.
class SimArmTest : public ::testing::Test, protected ProcessValues {
protected:
    void SetUp() override {
        nameMap.parseNameMap();
        // The controls below are the 5-in-1 board's: its model is of the
        // same generation, so that what its mailbox answers is what the
        // 5-in-1 control wrote.
        for (NameMapDriver::DeviceInfo& d : nameMap.deviceList)
            if (d.type == NameMapDriver::SafetyBoardType) d.type = NameMapDriver::SafetyBoard5in1Type;
        ASSERT_EQ(stack.emInitMaster({}), 0u);
        const std::string eni = kHome + "eni.xml";
        ASSERT_EQ(stack.emConfigureMaster(v::busdevice::EcConfigType::Filename, eni.c_str(),
                                          static_cast<std::uint32_t>(eni.size() + 1)),
                  0u);
        v::busdevice::EniXmlParseStrategy strategy;
        strategy.setInStream(reinterpret_cast<char*>(stack.emGetProcessImageInputPtr()));
        strategy.setOutStream(reinterpret_cast<char*>(stack.emGetProcessImageOutputPtr()));
        strategy.setImageBytes(stack.imageBytes());
        dataMap = v::busdevice::ECDataMap::creatECDataMap(&strategy, eni, [](const std::string&) {});
        driver = std::make_unique<v::busdevice::BusDataDriver<v::busdevice::DataMapBase>>(dataMap.get());
        devices = std::make_unique<v::busdevice::SimDeviceBus>(nameMap, *dataMap, kCycle);
        stack.setProcessHook(devices.get());

        slaves.push_back(std::make_unique<SafetyBoard5in1>(0, "safetyboard"));
        for (int i = 1; i <= kJoints; ++i)
            slaves.push_back(std::make_unique<v::busdevice::Axis>(NameMapDriver::AxisType, "axis" + std::to_string(i), 0));
        slaves.push_back(std::make_unique<v::busdevice::IOBoard5in1>(0, "ioboard"));
        slaves.push_back(std::make_unique<v::busdevice::TcpBoard>(0, "tcpboard"));
        std::vector<EcSlave*> list;
        for (auto& s : slaves) {
            s->setBusDriver(driver.get(), &nameMap);
            s->init();
            ASSERT_TRUE(s->getDeviceBinding()) << s->getName();
            list.push_back(s.get());
        }
        bus = std::make_unique<BusControl>(list, BusControl::kArmCycleTime);
        ASSERT_EQ(bus->axis_controls.size(), static_cast<std::size_t>(kJoints));
        ASSERT_FALSE(bus->safety_controls.empty());
        for (AxisControl* axis : bus->axis_controls) axis->setMotionMode(NCAxis::kCyclicPosition);
        install(bus.get());
    }
    void TearDown() override {
        uninstall();
        stack.setProcessHook(nullptr);
    }

    SafetyControl& safety() { return *bus->safety_controls.front(); }
    AxisControl& axis(int j) { return *bus->axis_controls.at(static_cast<std::size_t>(j)); }
    SimCia402Drive& drive(int j) { return devices->drive(static_cast<std::size_t>(j)); }

    // One arm cycle; the robot state's measured positions and the robot
    // state machine's Enable follow the drives as the cycles derive them.
    void tick(Task* task = nullptr) {
        if (exchange) stack.emExecJob(v::busdevice::EcJob::ProcessAllRxFrames, nullptr);
        safety().inputUpdate();
        bool allEnabled = true;
        for (int j = 0; j < kJoints; ++j) {
            axis(j).inputUpdate();
            state.jointPosition[static_cast<std::size_t>(j)] = axis(j).getPosition();
            allEnabled = allEnabled && axis(j).getAxisStatus() == NCAxis::Enabled;
        }
        if (deriveRobotState) GlobalValue::s_state_robot = allEnabled ? kRobotEnabled : kRobotPowered;
        if (task != nullptr) task->run(nullptr);
        safety().outputSend();
        for (int j = 0; j < kJoints; ++j) axis(j).outputSend();
    }

    // Arm power from the board, then every drive's power request, until the
    // drives have passed their self-test.
    void powerArm() {
        for (int i = 0; i < 20 && !devices->safetyBoard()->powerOn(); ++i) {
            safety().powerOnByPdo();
            tick();
        }
        ASSERT_TRUE(devices->safetyBoard()->powerOn());
        for (int j = 0; j < kJoints; ++j) axis(j).switchPower(true);
        for (int i = 0; i < 10; ++i) tick();
        for (int j = 0; j < kJoints; ++j) {
            ASSERT_EQ(axis(j).getAxisStatus(), NCAxis::Powered) << "joint " << j + 1;
            // Past the self-test the drive controls ask for a shutdown.
            ASSERT_EQ(drive(j).state(), SimCia402Drive::kReadyToSwitchOn) << "joint " << j + 1;
        }
    }

    int runUntilEnd(Task& t, int limit) {
        return stepUntilEnd(t, limit, [&] { tick(&t); });
    }

    v::busdevice::SimEcStack stack;
    NameMapDriver nameMap{kHome + "name_map.xml", nullptr};
    std::unique_ptr<v::busdevice::DataMapBase> dataMap;
    std::unique_ptr<v::busdevice::BusDataDriver<v::busdevice::DataMapBase>> driver;
    std::unique_ptr<v::busdevice::SimDeviceBus> devices;
    std::vector<std::unique_ptr<EcSlave>> slaves;
    std::unique_ptr<BusControl> bus;
    bool exchange = true;
    bool deriveRobotState = true;
};

}  // namespace rc::control::powertest
