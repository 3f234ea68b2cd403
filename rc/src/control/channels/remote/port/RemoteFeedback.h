#pragma once
// The status record of the feedback port (2001): 1468 bytes, little-endian,
// IEEE-754 single floats, sent to the socket exactly as it lies in memory.
// Lengths m, angles rad, speeds per s, forces N and N m, as the snapshot
// holds them. Bytes of the zero blocks are never written and stay 0.
//
// Ownership and threading: every feedback client thread owns its own record
// and refills it before each send (prepareFeedbackData), so two clients
// never see a record another is refilling. The snapshot part is copied under
// StatusSnapshot::s_data_mutex (held only for the copy: no send or wait
// under it); the live part is read from GlobalValue::s_data_robot element by
// element with relaxedLoad, so the arm cycle is never waited on. Allocates
// nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace rc::control {

struct RemoteFeedback {
    static constexpr std::size_t kWireSize = 1468;
    static constexpr std::size_t kJoints = v::common::kRecordJoints;
    using Joints = std::array<float, kJoints>;
    // The wire layout is fixed: the offsets and the size asserted below hold it.
    using Pose = std::array<float, v::common::kCartesianAxes>;

    Joints jointPosition;  // measured
    Joints jointVelocity;
    Joints jointAcceleration;
    Joints jointTorque;
    Joints commandPosition;  // as sent to the drives
    Joints commandVelocity;
    Joints commandAcceleration;
    Joints commandTorque;
    Joints jointTemperature;  // deg C
    Joints jointTorqueRaw;    // the drive's 16-bit actual torque input
    std::array<std::uint32_t, kJoints> jointErrorCode;   // live
    std::array<std::uint32_t, kJoints> jointStatusWord;  // live, zero-extended
    std::array<std::uint8_t, 32> zero0;
    Pose tcpPose;  // active tool in the active work object
    Pose tcpVelocity;
    Pose tcpAcceleration;
    Pose tcpForceTool;
    Pose tcpCommandPose;
    Pose tcpCommandVelocity;
    Pose tcpCommandAcceleration;
    Pose flangePose;
    Pose baseForce;     // live
    Pose cartForceAux;  // live, the six values after the base force
    Pose toolOffset;
    Pose wobjOffset;
    float tcpSpeed;  // live, length of the translational TCP velocity
    std::int8_t globalSpeed;  // percent, truncated
    std::int8_t jogSpeed;
    std::array<std::uint8_t, 58> zero1;
    std::array<std::uint8_t, 8> funDigitalInputs;
    std::array<std::uint8_t, 8> funDigitalOutputs;
    std::array<std::uint8_t, 16> digitalInputs;
    std::array<std::uint8_t, 16> digitalOutputs;
    std::array<float, 4> analogCurrentInputs;
    std::array<float, 4> analogVoltageInputs;
    std::array<std::uint8_t, 32> zero2;
    std::array<float, 32> floatRegisterInputs;
    std::array<float, 32> floatRegisterOutputs;
    std::array<std::uint8_t, 16> funBoolRegisterInputs;
    std::array<std::uint8_t, 16> funBoolRegisterOutputs;
    std::array<std::uint8_t, 64> boolRegisterInputs;
    std::array<std::uint8_t, 64> boolRegisterOutputs;
    std::array<std::uint16_t, 32> wordRegisterInputs;
    std::array<std::uint16_t, 32> wordRegisterOutputs;
    std::array<std::uint8_t, 31> zero3;
    std::uint8_t simulation;  // live
    std::array<std::uint8_t, 8> toolDigitalInputs;
    std::array<std::uint8_t, 8> toolDigitalOutputs;
    float toolAnalogInput1;  // V
    float toolAnalogInput2;
    std::array<std::uint8_t, 8> zero4;
    std::uint8_t toolButton2;  // S
    std::uint8_t toolButton1;  // T
    std::array<std::uint8_t, 6> zero5;
    std::uint8_t operationMode;
    std::uint8_t robotState;
    std::uint8_t programState;
    std::uint8_t safetyState;
    std::uint8_t collisionDetected;
    std::uint8_t collisionAxis;
    std::uint16_t safetyCheckWord;  // low 16 bits of the safety configuration's check word
    std::int32_t lastErrorCode;
    std::array<std::uint8_t, 8> zero6;
};

static_assert(std::is_trivially_copyable<RemoteFeedback>::value, "sent as raw bytes");
static_assert(offsetof(RemoteFeedback, jointErrorCode) == 280, "wire layout");
static_assert(offsetof(RemoteFeedback, zero0) == 336, "wire layout");
static_assert(offsetof(RemoteFeedback, tcpPose) == 368, "wire layout");
static_assert(offsetof(RemoteFeedback, tcpForceTool) == 440, "wire layout");
static_assert(offsetof(RemoteFeedback, flangePose) == 536, "wire layout");
static_assert(offsetof(RemoteFeedback, toolOffset) == 608, "wire layout");
static_assert(offsetof(RemoteFeedback, tcpSpeed) == 656, "wire layout");
static_assert(offsetof(RemoteFeedback, globalSpeed) == 660, "wire layout");
static_assert(offsetof(RemoteFeedback, funDigitalInputs) == 720, "wire layout");
static_assert(offsetof(RemoteFeedback, analogCurrentInputs) == 768, "wire layout");
static_assert(offsetof(RemoteFeedback, floatRegisterInputs) == 832, "wire layout");
static_assert(offsetof(RemoteFeedback, funBoolRegisterInputs) == 1088, "wire layout");
static_assert(offsetof(RemoteFeedback, wordRegisterInputs) == 1248, "wire layout");
static_assert(offsetof(RemoteFeedback, simulation) == 1407, "wire layout");
static_assert(offsetof(RemoteFeedback, toolAnalogInput1) == 1424, "wire layout");
static_assert(offsetof(RemoteFeedback, toolButton2) == 1440, "wire layout");
static_assert(offsetof(RemoteFeedback, operationMode) == 1448, "wire layout");
static_assert(offsetof(RemoteFeedback, safetyCheckWord) == 1454, "wire layout");
static_assert(offsetof(RemoteFeedback, lastErrorCode) == 1456, "wire layout");
static_assert(sizeof(RemoteFeedback) == RemoteFeedback::kWireSize, "wire size");

// Refills `record` from the status snapshot and the live record; the zero
// blocks are written as 0 too, so a fresh or reused record gives the same
// bytes.
void prepareFeedbackData(RemoteFeedback& record);

// The pacing of the feedback stream at `rate` records per second (the live
// record's port-2001 rate): the rate to store back (the rate bound to
// 1..100), and the pause after a send that gives that rate when the pass is
// on time (the pass's 1 ms and the send, 1.1 ms, taken off). The stream
// itself keeps its records 1 s / stored rate apart on the clock, which is
// the same pace on time, so that a late wake-up shortens the pause after it
// instead of stretching the period.
struct FeedbackPace {
    int sleepMicros;
    int storedRate;
};
FeedbackPace feedbackPace(int rate);

}  // namespace rc::control
