#pragma once
// The robot's live state in double precision: what the drives report, what
// the planner and controllers command, and what the observers derive.
//
// One instance lives for the whole process (GlobalValue::s_robot_state); the
// arm cycle thread writes it during each 4 ms tick. Other threads read single
// fields without a lock and may see values of two different ticks. The record
// holds no heap memory, so copying it (the per-tick diagnosis snapshot)
// allocates nothing.
#include <array>
#include <cstdint>

#include "common/ArmJoints.h"
#include "control/base/values/Vectors.h"
#include "control/model/InterferenceZone.h"

namespace rc::control {

class RobotState {
public:
    static constexpr std::size_t kJointSlots = v::common::kJointSlots;
    static constexpr std::size_t kEAxisSlots = 9;  // 3 schemes x 3 axes, entry 3 * scheme + axis
    // Both voltage extremes start here, so the first reading moves only the
    // side it lies on.
    static constexpr double kInitialVoltageExtreme = 48.0;  // V

    using EAxisVector = std::array<double, kEAxisSlots>;

    RobotState();
    RobotState(const RobotState&) = default;
    RobotState& operator=(const RobotState&) = default;
    RobotState(RobotState&&) noexcept = default;
    RobotState& operator=(RobotState&&) noexcept = default;

    // Drive feedback.
    std::array<std::int64_t, 2> cycleTime{};  // monotonic s, ns at the start of the tick
    std::array<std::int32_t, kJointSlots> axisStatus{};  // 0 off, 1 powered, 2 enabled, 3 fault
    JointVector jointPosition{};
    JointVector jointVelocity{};
    JointVector jointAcceleration{};
    JointVector jointTorque{};
    JointVector jointCurrent{};
    std::array<std::uint8_t, kJointSlots> motionMode{};
    JointVector auxPosition{};
    JointVector auxVelocity{};
    JointVector auxAcceleration{};
    JointVector auxTorque{};

    // Commands; a drive receives command plus offset.
    JointVector commandPosition{};
    JointVector commandVelocity{};
    JointVector commandAcceleration{};
    JointVector commandTorque{};
    JointVector offsetPosition{};
    JointVector offsetVelocity{};
    JointVector offsetAcceleration{};
    JointVector offsetTorque{};
    JointVector feedForwardPosition{};
    JointVector feedForwardVelocity{};
    JointVector feedForwardAcceleration{};
    JointVector feedForwardTorque{};
    std::array<std::uint8_t, kJointSlots> motionModeCommand{};

    // Derived joint values.
    JointVector jointModelPower{};
    JointVector jointPower{};
    JointVector jointTemperature{};
    JointVector peakVoltage{};
    JointVector valleyVoltage{};
    JointVector jointVoltage{};

    // Cartesian six-vectors: x, y, z (m), rx, ry, rz (rad) or their rates.
    PoseVector flangePose{};
    PoseVector flangeVelocity{};
    PoseVector flangeAcceleration{};
    PoseVector endForceSensorValue{};
    PoseVector tcpForce{};
    PoseVector moveCorrectionCommand{};
    PoseVector refFlangeForce{};
    PoseVector baseForceSensorValue{};
    PoseVector baseForce{};
    PoseVector refBaseForce{};
    PoseVector cartCommandPose{};
    PoseVector cartCommandVelocity{};
    PoseVector cartCommandAcceleration{};
    PoseVector cartForceCommand{};
    PoseVector cartForceAux{};
    PoseVector cartOffsetPose{};
    PoseVector cartOffsetVelocity{};
    PoseVector cartOffsetAcceleration{};
    PoseVector cartVectorD{};
    PoseVector elbowPose{};
    PoseVector elbowVelocity{};
    PoseVector elbowAcceleration{};
    PoseVector elbowForce{};
    PoseVector baseFrame{};
    PoseVector baseFrameCombined{};

    // External axes.
    EAxisVector eaxisCommandPosition{};
    EAxisVector eaxisCommandVelocity{};
    EAxisVector eaxisCommandAcceleration{};
    EAxisVector eaxisPosition{};
    EAxisVector eaxisVelocity{};
    EAxisVector eaxisAcceleration{};
    EAxisVector virtualEaxisCommandPosition{};
    EAxisVector virtualEaxisCommandVelocity{};
    EAxisVector virtualEaxisCommandAcceleration{};
    EAxisVector virtualEaxisPosition{};
    EAxisVector virtualEaxisVelocity{};
    EAxisVector virtualEaxisAcceleration{};
    // Where the schemes that carry the robot put its base (x, y, z in m,
    // rx, ry, rz in rad, R = Rz Ry Rx), as the scheme tasks last set it; the
    // query copy is left alone when a scheme is deleted.
    PoseVector eaxisBasePose{};
    PoseVector eaxisBasePoseQuery{};

    // Sums and torques.
    double modelPowerSum = 0.0;
    double actualPowerSum = 0.0;
    std::array<double, 2> powerSpare{};  // cleared every tick by the dynamics step
    JointVector dynamicTorque{};
    JointVector gravityTorque{};
    JointVector jointTorqueSpare{};
    JointVector extraTorque{};
    JointVector torqueBandUpper{};
    JointVector torqueBandLower{};
    JointVector observedTorque{};
    JointVector observedEncoderDiff{};

    // Flags.
    std::int8_t robotControlMode = 0;
    bool collisionDetected = false;
    std::int32_t collisionAxis = 0;  // 1..6 a joint, 10 the base, 20 the tool
    std::array<bool, v::common::kArmJoints> jointLimitExceeded{};
    bool vibrationControlFinished = false;
    std::array<bool, kInterferenceZones> interferenceZoneFlag{};
    std::array<bool, kInterferenceZones> interferenceZoneInput{};

    // Records a drive bus voltage reading of one joint slot: the present
    // value and the extremes seen since construction.
    void recordVoltage(std::size_t joint, double volts);
};

}  // namespace rc::control
