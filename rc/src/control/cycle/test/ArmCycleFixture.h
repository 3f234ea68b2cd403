#pragma once
// A six-axis arm cycle on a bus of six bound drives whose process data the
// test writes and reads directly, with the model tables of a plausible arm.
// Each fixture restores the process-wide values it touches.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "busdevice/control/BusControl.h"
#include "busdevice/image/Axis.h"
#include "control/base/GlobalValue.h"
#include "control/cycle/ArmCycle6.h"
#include "control/cycle/CycleLinks.h"
#include "control/cycle/InfoData.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "mbl/Constants.h"

namespace rc::control::cycletest {
constexpr double kCounts19 = 2.0 * v::mbl::PI / 524288.0;  // rad per count, 19-bit absolute encoder
constexpr std::uint16_t kEnabledWord = 0x0237;      // CiA 402: operation enabled
// Status words of the CiA 402 start-up walk: switch-on disabled, ready to
// switch on, switched on, operation enabled.
constexpr std::uint16_t kWalk[] = {0x0250, 0x0231, 0x0233, kEnabledWord};

// A drive "on the bus": inputs are what the test puts in `in`, the last
// outputs land in `out`.
class TestDrive : public v::busdevice::Axis {
public:
    explicit TestDrive(std::string name) : Axis(v::busdevice::NameMapDriver::AxisType, std::move(name), 0) {
        setDeviceBinding(true);
    }
    pdoInputs getPdoInputs() override { return in; }
    void setPdoOutputs(const pdoOutputs& o) override { out = o; }

    pdoInputs in{};
    pdoOutputs out{};
};

// Exposes the frame's own records to the tests.
class TestArm : public ArmCycle6 {
public:
    using ArmCycle6::ArmCycle6;
    using ArmCycle::busSignalInProcess;
    using ArmCycle::busSignalOutProcess;
    using ArmCycle::driveInputs;
    using ArmCycle::forceControlFastCycle;
    using ArmCycle::coordinateControlFastCycle;
    using ArmCycle::coordinateQControlFastCycle;
    using ArmCycle::takeOffsetFolds;
    using ArmCycle::moveControlFastCycle;
    using ArmCycle::planResult;
    using ArmCycle6::kinematicsCompletion;
    using ArmCycle::safetyStop;
    using ArmCycle::sensorZeroTimer;
    using ArmCycle::stop1_timer;
    using ArmCycle::chain;
    using ArmCycle::elbowChain;
    using ArmCycle::referenceChain;
    using ArmCycle::adaptiveFriction;
    using ArmCycle::adaptiveKinematicError;
    using ArmCycle::adaptiveMass;
    using ArmCycle::adaptiveStiffness;
    using ArmCycle::convergence;
};

// Six-axis arm: DH rows [a, alpha, d, theta] for joints 1 to 6 (m, rad).
inline void fillArmTables(RobotModel& model) {
    const double h = v::mbl::PI / 2;
    const double rows[6][4] = {{0, 0, 0.1625, 0},      {0, -h, 0.1333, -h}, {0.425, 0, 0, 0},
                               {0.3922, 0, 0, -h},     {0, h, 0.0997, 0},   {0, -h, 0.0996, 0}};
    for (std::size_t k = 0; k < 6; ++k)
        for (std::size_t j = 0; j < 4; ++j) model.dhNominal[k + 1][j] = rows[k][j];
}

class ArmOnBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 6; ++i) {
            drives.push_back(std::make_unique<TestDrive>("axis" + std::to_string(i + 1)));
            slaves.push_back(drives.back().get());
        }
        bus = std::make_unique<v::busdevice::BusControl>(slaves, ArmCycle::kCycleTime);
        GlobalValue::s_buscontrol = bus.get();
        GlobalValue::s_joint_count = 6;
        GlobalValue::s_state_robot = 6;
        GlobalValue::s_state_program = 0;
        GlobalValue::s_state_safety = 0;
        GlobalValue::s_robot_control_mode = 0;
        GlobalValue::s_move_recovery_finish = true;
        clearStops();
        model.coordinate.publish({});
        fillArmTables(model);
        for (std::size_t i = 0; i < 6; ++i) {
            model.primaryEncoder[i].scale = kCounts19;
            model.auxiliaryEncoder[i].scale = kCounts19;
            model.jointStandstillSpeed[i] = 0.01;
        }
        arm.setRobotModelAndRobotState(&model, &state);
    }
    // The drives report the legal start-up sequence, one state per tick.
    void enableDrives() {
        for (std::uint16_t word : kWalk) {
            for (auto& d : drives) d->in.statusWord = word;
            arm.busSignalInProcess();
        }
    }
    void TearDown() override {
        GlobalValue::s_buscontrol = nullptr;
        GlobalValue::s_servo_pdo_voltage_temperature = false;
        TCPServerState::port2010connected = 0;
        GlobalValue::s_move_control = nullptr;
        CycleLinks::s_motion_controller = nullptr;
        clearStops();
        InfoData drained;
        while (DataCapture::s_data_capture_queue.dequeue(drained)) {
        }
    }
    static void clearStops() {
        GlobalValue::s_safety_stop0 = false;
        GlobalValue::s_safety_stop1 = false;
        GlobalValue::s_safety_stop2 = false;
        GlobalValue::s_safety_zfstop = false;
        GlobalValue::s_safety_stop0_finish = false;
        GlobalValue::s_safety_stop1_finish = false;
        GlobalValue::s_safety_stop2_finish = false;
        GlobalValue::s_safety_zfstop_finish = false;
        GlobalValue::s_servo_error_isolation = false;
        GlobalValue::s_collision_auto_reset = false;
        GlobalValue::s_collision_reaction = 0;
    }

    std::vector<std::unique_ptr<TestDrive>> drives;
    std::vector<v::busdevice::EcSlave*> slaves;
    std::unique_ptr<v::busdevice::BusControl> bus;
    RobotModel model;
    RobotState state;
    TestArm arm{nullptr};
};

}  // namespace rc::control::cycletest
