#pragma once
// The arm cycle's safety-board monitors on six bound drives and a safety
// board whose state, error words and text the test sets directly, with the
// legacy board's configuration linked into the model and a motion command
// controller that only keeps what the monitors hand it. Restores the
// process-wide values it touches.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ArmCycleFixture.h"
#include "MoveControlDouble.h"
#include "busdevice/control/safety/SafetyControlOld.h"
#include "busdevice/control/safety/SafetyFunctionParams5in1.h"
#include "busdevice/control/safety/SafetyFunctionParamsOld.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"

namespace rc::control::cycletest {

constexpr int kBoardRun = 5;
constexpr int kBoardRecovery = 6;
constexpr int kBoardStop2 = 7;
constexpr int kBoardStop1 = 8;
constexpr int kBoardStop0 = 9;
constexpr int kBoardReduce = 12;
constexpr std::uint32_t kBoardErrorCode = (161u << 16) | 1u;
constexpr std::uint32_t kSoftErrorCode = (161u << 16) | 3u;

// A safety board the test scripts: the monitor reads what the fields hold.
// The function monitoring runs the callback it is given, as the emulated
// board does on every tick.
class ScriptedBoard : public v::busdevice::SafetyControlOld {
public:
    ScriptedBoard() : SafetyControlOld(nullptr) {}
    int getSafetyStateByPdo() override { return state; }
    unsigned int getOriginalErrid() override { return raw; }
    unsigned int getErrIdByPdo() override { return id; }
    void getErrMsgByPdo(char* out) override { std::snprintf(out, kErrorTextSize, "%s", text); }
    void safetyFunctionMonitor(MonitorCallback callback) override {
        unsigned int word = 0;
        unsigned short mask = 0;
        bool home = false, stop1 = false, stop2 = false;
        v::busdevice::NCAxis::NCAxisStatus axes[kMonitorAxes] = {};
        lastDemand = callback(word, mask, axes, home, stop1, stop2);
    }

    int state = kBoardRun;
    unsigned int raw = 0;
    unsigned int id = 0;
    const char* text = "board text";
    int lastDemand = -1;
};

// The arm cycle with its monitors exposed; the drive-fault reading and the
// arm monitors answer as the test says and record their calls.
class MonitorArm : public ArmCycle6 {
public:
    using ArmCycle6::ArmCycle6;
    using ArmCycle::busSignalInProcess;
    using ArmCycle6::homePoint;
    using ArmCycle6::homePointValid;
    using ArmCycle6::safeMonitor;
    using ArmCycle6::safeMonitor5in1;
    using ArmCycle6::safetySoftMonitor;
    using ArmCycle6::softMonitor;
    using ArmCycle::softProtectionState;

    int readBusError() override { return busError; }
    unsigned char armMonitor(unsigned int&, unsigned short&, v::busdevice::NCAxis::NCAxisStatus*, bool&, bool&,
                             bool&) override {
        monitors += "legacy;";
        return 0;
    }
    unsigned char armMonitor5in1(unsigned int&, unsigned short&, v::busdevice::NCAxis::NCAxisStatus*, bool&, bool&,
                                 bool&) override {
        monitors += "five-in-one;";
        return 0;
    }
    unsigned char armMonitor5in1Recovery(unsigned int&, unsigned short&, v::busdevice::NCAxis::NCAxisStatus*, bool&,
                                         bool&, bool&) override {
        monitors += "recovery;";
        return 0;
    }

    int busError = 0;
    std::string monitors;
};

inline void clearStops() {
    for (std::atomic<bool>* flag :
         {&GlobalValue::s_safety_stop0, &GlobalValue::s_safety_stop1, &GlobalValue::s_safety_stop2,
          &GlobalValue::s_safety_zfstop, &GlobalValue::s_safety_stop0_finish, &GlobalValue::s_safety_stop1_finish,
          &GlobalValue::s_safety_stop2_finish, &GlobalValue::s_safety_zfstop_finish,
          &GlobalValue::s_servo_error_isolation, &GlobalValue::s_ss2_pause})
        *flag = false;
}

using rc::control::test::drainErrors;

class SafetyMonitorTest : public ::testing::Test {
protected:
    using Legacy = v::busdevice::SafetyFunctionParamsOld;
    using FiveInOne = v::busdevice::SafetyFunctionParams5in1;

    void SetUp() override {
        for (int i = 0; i < 6; ++i) {
            drives.push_back(std::make_unique<TestDrive>("axis" + std::to_string(i + 1)));
            slaves.push_back(drives.back().get());
        }
        bus = std::make_unique<v::busdevice::BusControl>(slaves, ArmCycle::kCycleTime);
        bus->safety_controls.push_back(&board);
        GlobalValue::s_buscontrol = bus.get();
        GlobalValue::s_joint_count = 6;
        GlobalValue::s_state_robot = 6;
        GlobalValue::s_state_program = 0;
        GlobalValue::s_move_control = &controller;
        GlobalValue::s_data_robot.atHome = false;
        clearStops();
        model.coordinate.publish({});
        fillArmTables(model);
        for (std::size_t i = 0; i < 6; ++i) {
            model.primaryEncoder[i].scale = kCounts19;
            model.auxiliaryEncoder[i].scale = kCounts19;
        }
        legacy = std::make_shared<Legacy>();
        model.safetyParams = legacy;
        arm.setRobotModelAndRobotState(&model, &state);
        drainErrors();
    }
    void TearDown() override {
        GlobalValue::s_buscontrol = nullptr;
        GlobalValue::s_move_control = nullptr;
        GlobalValue::s_data_robot.atHome = false;
        clearStops();
        drainErrors();
    }
    // The drives report the legal start-up sequence, one state per tick.
    void enableDrives() {
        for (std::uint16_t word : kWalk) {
            for (auto& d : drives) d->in.statusWord = word;
            arm.busSignalInProcess();
        }
    }
    void useFiveInOne() {
        fiveInOne = std::make_shared<FiveInOne>();
        model.safetyParams = fiveInOne;
    }
    Legacy::SafetyConfigParam& legacyConfig() { return legacy->getSafetyConfigParams(); }
    FiveInOne::SafetyConfigParam& fiveInOneConfig() { return fiveInOne->getSafetyConfigParams(); }

    std::vector<std::unique_ptr<TestDrive>> drives;
    std::vector<v::busdevice::EcSlave*> slaves;
    std::unique_ptr<v::busdevice::BusControl> bus;
    ScriptedBoard board;
    MoveControlDouble controller;  // keeps what the monitors hand it
    std::shared_ptr<Legacy> legacy;
    std::shared_ptr<FiveInOne> fiveInOne;
    RobotModel model;
    RobotState state;
    MonitorArm arm{nullptr};
};

}  // namespace rc::control::cycletest
