#pragma once
// The capture record of the data-capture port: one per arm-cycle tick while a
// client listens, sent to the socket exactly as it lies in memory (3288
// bytes, little-endian, IEEE doubles and floats). Lengths are mm, angles
// degrees unless a field says otherwise; flags and integers kept in double
// fields are written as doubles.
//
// Ownership and threading: DataCapture::s_datacapture is the one working
// copy; the arm cycle's real-time thread writes it and enqueues copies into
// DataCapture::s_data_capture_queue, which the port's server thread drains.
// Fields nothing writes keep their last value.
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "control/base/mpmc_bounded_queue.h"

namespace rc::control {

struct InfoData {
    static constexpr std::size_t kJointBlocks = v::common::kRecordJoints;
    static constexpr std::size_t kEAxes = 9;  // entry 3 * scheme + axis
    static constexpr std::size_t kSafetyBytes = 10;
    static constexpr std::size_t kWireSize = 3288;

    // One joint, 26 doubles.
    struct JointBlock {
        double commandPosition;      // set-point plus offset, deg
        double commandVelocity;      // deg/s
        double commandAcceleration;  // deg/s^2
        double commandTorque;        // N m
        double commandMode;          // motion mode sent to the drive
        double position;             // measured, deg
        double velocity;
        double acceleration;
        double torque;  // N m, refreshed every tick with or without a client
        double mode;    // motion mode the drive reports
        double servoStatus;
        double auxPosition;  // second encoder, deg
        double auxVelocity;
        double auxAcceleration;
        double dynamicTorque;
        double gravityTorque;
        double torqueSpare;
        double extraTorque;
        double rawTorque;  // from here to digitalInputs: the drive's own image
        double voltage;    // V
        double rawPosition;
        double rawAuxPosition;
        double errorCode;
        double statusWord;
        double digitalInputs;
        double temperature;  // deg C
    };

    std::int64_t stampSeconds;  // CLOCK_REALTIME when queued
    std::int64_t stampNanoseconds;
    double maxRunTime;
    std::array<JointBlock, kJointBlocks> joints;
    std::array<double, v::common::kCartesianAxes> plannedTcpPose;  // work-object frame
    std::array<double, v::common::kCartesianAxes> plannedTcpVelocity;
    std::array<double, v::common::kCartesianAxes> plannedTcpAcceleration;
    std::array<double, v::common::kCartesianAxes> tcpPoseUser;  // measured, active work-object frame
    std::array<double, v::common::kCartesianAxes> tcpVelocityUser;
    std::array<double, v::common::kCartesianAxes> tcpAccelerationUser;
    std::array<double, v::common::kTranslationAxes> elbowPosition;
    double plannedTcpSpeed;  // lengths of the x, y, z parts
    double plannedTcpAccelerationNorm;
    double tcpSpeed;
    double tcpAccelerationNorm;
    double elbowSpeed;
    double elbowAccelerationNorm;
    std::array<double, kEAxes> eaxisCommandPosition;  // rotary deg, linear mm
    std::array<double, kEAxes> eaxisCommandVelocity;
    std::array<double, kEAxes> eaxisCommandAcceleration;
    std::array<double, kEAxes> eaxisPosition;
    std::array<double, kEAxes> eaxisVelocity;
    std::array<double, kEAxes> eaxisAcceleration;
    std::array<double, v::common::kCartesianAxes> refBaseForce;
    std::array<double, v::common::kCartesianAxes> baseForce;
    std::array<double, v::common::kCartesianAxes> refFlangeForce;
    std::array<double, v::common::kCartesianAxes> tcpForce;
    std::array<std::uint8_t, 8> funDigitalInputs;
    std::array<std::uint8_t, 8> funDigitalOutputs;
    std::array<std::uint8_t, 16> digitalInputs;
    std::array<std::uint8_t, 16> digitalOutputs;
    std::array<float, 4> analogCurrentInputs;
    std::array<float, 4> analogVoltageInputs;
    std::array<std::uint8_t, 16> funBoolRegisterInputs;
    std::array<std::uint8_t, 16> funBoolRegisterOutputs;
    std::array<std::uint8_t, 64> boolRegisterInputs;
    std::array<std::uint8_t, 64> boolRegisterOutputs;
    std::array<std::int16_t, 32> wordRegisterInputs;
    std::array<std::int16_t, 32> wordRegisterOutputs;
    std::array<float, 32> floatRegisterInputs;
    std::array<float, 32> floatRegisterOutputs;
    std::array<std::uint8_t, 16> spare0;
    std::array<std::uint8_t, 2> toolDigitalInputs;
    std::array<std::uint8_t, 2> toolDigitalOutputs;
    std::uint8_t toolButtonS;
    std::uint8_t toolButtonT;
    std::uint8_t collisionDetected;
    std::uint8_t notManualMode;  // 1 automatic or remote, 0 manual (safety board's view)
    std::int32_t encoderCount;   // incremental counter of the I/O board
    std::array<std::uint8_t, 4> spare1;
    double collisionAxis;  // 1..6 joint, 10 base, 20 tool
    double lastErrorCode;
    double programState;
    double robotState;
    double safetyState;
    std::array<float, 4> analogCurrentOutputs;
    std::array<float, 4> analogVoltageOutputs;
    double zero;
    double actualPowerSum;  // W
    // reserved protective stop, enabling switch, safety mode input, system
    // emergency stop, external emergency stop, configurable inputs 1 and 2,
    // emergency-stop output, configurable outputs 1 and 2
    std::array<std::uint8_t, kSafetyBytes> safetyBytes;
    std::array<std::uint8_t, 2> spare2;
    float power48Voltage;
    float power48Current;
    float powerV1Voltage;
    float powerV1Current;
    float powerTemperature;
    float execState;
    float blendStage;
    double passedLength;  // mm
    double remainLength;  // mm
    double passedTime;    // s
    double remainTime;    // s
    float interpPointIndex;
    std::uint8_t blendCancelled;
    std::array<std::uint8_t, 3> spare3;
};

static_assert(std::is_trivially_copyable<InfoData>::value, "sent as raw bytes");
static_assert(sizeof(InfoData::JointBlock) == 208, "joint block is 26 doubles");
static_assert(offsetof(InfoData, joints) == 24, "wire layout");
static_assert(offsetof(InfoData, plannedTcpPose) == 1480, "wire layout");
static_assert(offsetof(InfoData, elbowPosition) == 1768, "wire layout");
static_assert(offsetof(InfoData, eaxisCommandPosition) == 1840, "wire layout");
static_assert(offsetof(InfoData, refBaseForce) == 2272, "wire layout");
static_assert(offsetof(InfoData, funDigitalInputs) == 2464, "wire layout");
static_assert(offsetof(InfoData, analogCurrentInputs) == 2512, "wire layout");
static_assert(offsetof(InfoData, wordRegisterInputs) == 2704, "wire layout");
static_assert(offsetof(InfoData, floatRegisterOutputs) == 2960, "wire layout");
static_assert(offsetof(InfoData, toolDigitalInputs) == 3104, "wire layout");
static_assert(offsetof(InfoData, encoderCount) == 3112, "wire layout");
static_assert(offsetof(InfoData, collisionAxis) == 3120, "wire layout");
static_assert(offsetof(InfoData, analogCurrentOutputs) == 3160, "wire layout");
static_assert(offsetof(InfoData, actualPowerSum) == 3200, "wire layout");
static_assert(offsetof(InfoData, safetyBytes) == 3208, "wire layout");
static_assert(offsetof(InfoData, power48Voltage) == 3220, "wire layout");
static_assert(offsetof(InfoData, execState) == 3240, "wire layout");
static_assert(offsetof(InfoData, passedLength) == 3248, "wire layout");
static_assert(offsetof(InfoData, interpPointIndex) == 3280, "wire layout");
static_assert(offsetof(InfoData, blendCancelled) == 3284, "wire layout");
static_assert(sizeof(InfoData) == InfoData::kWireSize, "wire size");

// A record of the second capture port: 157 64-bit words, sent as stored.
struct InfoDataDev {
    static constexpr std::size_t kWords = 157;
    static constexpr std::size_t kWireSize = 1256;
    std::array<std::uint64_t, kWords> words;
};
static_assert(sizeof(InfoDataDev) == InfoDataDev::kWireSize, "wire size");

// The working copy and the ring the port's server drains; the device
// capture ring has no producer in this controller, so its port sends
// nothing.
struct DataCapture {
    static constexpr std::uint64_t kQueueCells = 256;
    static InfoData s_datacapture;
    static mpmc_bounded_queue<InfoData> s_data_capture_queue;
    static mpmc_bounded_queue<InfoDataDev> s_data_capturedev_queue;
};

}  // namespace rc::control
