#pragma once
// The arm cycle's software safety functions on six enabled drives and a
// safety board whose state, operation mode and inputs the test scripts,
// with the five-in-one configuration linked into the model and the limits
// written straight into the model (as the board monitor would each tick).
// A fresh cycle per case keeps the monitors' memories apart.
#include <gtest/gtest.h>

#include <memory>

#include "SafetyMonitorFixture.h"

namespace rc::control::cycletest {

// The board's error word: bit 31 set, main type, stop kind, source mask and
// violation mask.
constexpr unsigned int kStopInputs = 4;
constexpr unsigned int kJointLimits = 7;
constexpr unsigned int kCartesian = 8;
constexpr unsigned int kKindStop0 = 0;
constexpr unsigned int kKindStop1 = 1;
constexpr unsigned int kKindProtective = 3;
constexpr unsigned int kKindInput = 5;
constexpr unsigned int boardWord(unsigned int main, unsigned int kind, unsigned int source, unsigned int mask) {
    return 0x80000000u | (main << 27) | (kind << 24) | (source << 16) | mask;
}
constexpr unsigned int kFlangeBit = 1;
constexpr unsigned int toolBit(unsigned int tool) { return 1u << tool; }     // tool 1..3
constexpr unsigned int jointBit(unsigned int joint) { return 1u << (joint - 1); }  // joint 1..6
constexpr unsigned int kElbowBit = 1u << 4;

class MonitorBoard : public ScriptedBoard {
public:
    int getSafetyOperationMode() override { return mode; }
    bool getConfigInput0() override { return input0; }
    bool getConfigInput1() override { return input1; }
    bool getReservedProtectiveStopInput() override { return reservedStop; }
    bool getConfigProtectiveStopInput() override { return configStop; }
    bool getAutoModeProtectiveStopInput() override { return autoStop; }
    bool getSystemEmergencyStop() override { return systemEStop; }
    bool getExternalEmergencyStop() override { return externalEStop; }

    int mode = 1;  // automatic
    bool input0 = false, input1 = false;
    bool reservedStop = false, configStop = false, autoStop = false;
    bool systemEStop = false, externalEStop = false;
};

class ArmMonitorProbe : public ArmCycle6 {
public:
    using ArmCycle6::ArmCycle6;
    using ArmCycle::driveInputs;
    using ArmCycle::eaxisDriveInputs;
    using ArmCycle::eaxisSafeMonitor;
    using ArmCycle::nearLimitFlag;
    using ArmCycle::overLimitFlag;
    using ArmCycle::readBusError;
    using ArmCycle6::armMonitor;
    using ArmCycle6::armMonitor5in1;
    using ArmCycle6::armMonitor5in1Recovery;
    using ArmCycle6::homePoint;
    using ArmCycle6::homePointValid;
    using ArmCycle6::safeMonitor5in1;
};

// What one monitor call answered.
struct Answer {
    int result = -1;
    unsigned int id = 0;
    unsigned short violation = 0;
    bool home = false, stop1 = false, stop2 = false;
    v::busdevice::NCAxis::NCAxisStatus axes[6] = {};
};

enum class Member { kFiveInOne, kRecovery, kLegacy };

class ArmMonitorTest : public SafetyMonitorTest {
protected:
    void SetUp() override {
        SafetyMonitorTest::SetUp();
        bus->safety_controls[0] = &monitorBoard;
        enableDrives();
        GlobalValue::s_init_bus = 1;
        GlobalValue::s_use_hardware = false;
        GlobalValue::s_data_robot.handGuiding = false;
        useFiveInOne();
        FiveInOne::SafetyConfigParam& c = fiveInOneConfig();
        c.tcp_speed.window = 0.1;
        c.elbow_speed.window = 0.2;
        c.manual_max_tcp_speed_window = 0.1;
        c.joint_speed_limit_window = 0.01;
        c.home_joint_position.fill(1.0);  // far from the poses used
        model.jointPosMax.fill(2.0);
        model.jointPosMin.fill(-2.0);
        model.jointPosTolerance.fill(0.25);
        model.jointSpeedLimit.fill(1.0);
        model.jointSpeedTolerance.fill(0.125);
        model.tcpSpeedLimit = 1.0;
        model.tcpSpeedTolerance = 0.125;
        model.elbowSpeedLimit = 0.8;
        model.elbowSpeedTolerance = 0.125;
        model.manualTcpSpeedLimit = 0.25;
        model.manualTcpSpeedTolerance = 0.0625;
        monitorBoard.state = kBoardRun;
        state.elbowPose = {0.0, 0.0, -1.0, 0, 0, 0};
        fresh();
    }
    void TearDown() override {
        probe.reset();
        GlobalValue::s_init_bus = 0;
        GlobalValue::s_use_hardware = false;
        GlobalValue::s_data_robot.handGuiding = false;
        SafetyMonitorTest::TearDown();
    }
    // A new cycle: no latched limits, every trigger primed.
    void fresh() {
        probe.reset();
        probe = std::make_unique<ArmMonitorProbe>(nullptr);
        probe->setRobotModelAndRobotState(&model, &state);
        ASSERT_TRUE(probe->initParam());
    }
    Answer call(Member member = Member::kFiveInOne) {
        Answer a;
        unsigned char r = 0;
        if (member == Member::kFiveInOne)
            r = probe->armMonitor5in1(a.id, a.violation, a.axes, a.home, a.stop1, a.stop2);
        else if (member == Member::kRecovery)
            r = probe->armMonitor5in1Recovery(a.id, a.violation, a.axes, a.home, a.stop1, a.stop2);
        else
            r = probe->armMonitor(a.id, a.violation, a.axes, a.home, a.stop1, a.stop2);
        a.result = r;
        return a;
    }
    // Feature row 4 is always in force.
    FiveInOne::SafetyFeatureConfig& alwaysRow() { return fiveInOneConfig().safety_feature_config[3]; }

    MonitorBoard monitorBoard;
    std::unique_ptr<ArmMonitorProbe> probe;
};

}  // namespace rc::control::cycletest
