#pragma once
// The status fields the outside interfaces report, one row each: its name,
// the member of the published block it is, its shape and its unit. RPC, the
// script getters, the web status messages, port 2001's record, the Modbus
// registers and the field-bus images read a listed field through its row,
// so a field is the same value on every channel; each channel keeps its own
// copy discipline (one copy of the block under the snapshot mutex per reply
// or record) and its own wire form (keys, record layout, register scale and
// clamp).
//
// The rows (kStatusRows below) are the table: a field's name is the getters'
// name after "get_", its unit the one the block holds it in (SI, the
// analog currents in mA).
//
// The table is indexed by StatusField; a row's `field` equals its index
// (checked at compile time), so statusRow(f) is a constant-time lookup.
//
// Threading: the table is constant; the readers below read the block the
// caller passes (a copy it made) or, for the published* forms, copy the one
// field they return under the snapshot mutex.
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "control/model/DataBlock.h"

namespace rc::control {

enum class StatusField : std::uint8_t {
    TcpPose,
    TcpSpeed,
    TcpAcceleration,
    TcpPoseCommand,
    TcpSpeedCommand,
    TcpAccelerationCommand,
    TcpForce,
    FlangePose,
    FlangeSpeed,
    FlangeAcceleration,
    FlangePoseCommand,
    FlangeSpeedCommand,
    FlangeAccelerationCommand,
    TcpOffset,
    ActualJointPosition,
    TargetJointPosition,
    ActualJointSpeed,
    TargetJointSpeed,
    ActualJointAcceleration,
    TargetJointAcceleration,
    ActualJointTorque,
    TargetJointTorque,
    RobotState,
    ProgramState,
    SafetyState,
    OperationMode,
    StandardDigitalIn,
    StandardDigitalOut,
    ToolDigitalIn,
    ToolDigitalOut,
    FunctionDigitalIn,
    FunctionDigitalOut,
    AnalogCurrentIn,
    AnalogVoltageIn,
    AnalogCurrentOut,
    AnalogVoltageOut,
};

enum class StatusShape : std::uint8_t {
    Pose,      // six values: x, y, z, rx, ry, rz (or fx, fy, fz, tx, ty, tz)
    PerJoint,  // one value per joint, joint 1 first
    Scalar,    // one integer
    Flags,     // a bank of on/off bytes (non-zero: on), I/O 0 first
    Values,    // a bank of floats, I/O 0 first
};

enum class StatusUnit : std::uint8_t {
    Position,      // m and rad
    Speed,         // m/s and rad/s
    Acceleration,  // m/s^2 and rad/s^2
    Wrench,        // N and N m
    JointAngle,    // rad
    JointSpeed,    // rad/s
    JointAcceleration,  // rad/s^2
    JointTorque,   // N m
    Number,        // a state or mode number
    OnOff,         // a flag byte, non-zero on
    Milliampere,   // mA
    Volt,          // V
};

// A bank of I/O values inside a block: `count` elements from `data`. Reads
// like the array it views (size, [], range-for).
template <class T>
struct StatusBank {
    const T* data;
    std::size_t count;

    std::size_t size() const { return count; }
    const T& operator[](std::size_t i) const { return data[i]; }
    const T* begin() const { return data; }
    const T* end() const { return data + count; }
};

template <auto Member>
StatusBank<typename std::remove_reference_t<decltype(std::declval<DataBlockPrefix>().*Member)>::value_type> bankOf(
    const DataBlockPrefix& block) {
    const auto& array = block.*Member;
    return {array.data(), array.size()};
}

struct StatusRow {
    StatusField field;
    const char* name;  // the getters' name after "get_"
    StatusShape shape;
    StatusUnit unit;
    FloatPose DataBlockPrefix::*pose;      // Pose rows
    float JointStatus::*joint;             // PerJoint rows
    std::int32_t DataBlockPrefix::*value;  // Scalar rows
    StatusBank<std::uint8_t> (*flags)(const DataBlockPrefix&);  // Flags rows
    StatusBank<float> (*values)(const DataBlockPrefix&);        // Values rows
};

namespace status_rows {
constexpr StatusRow pose(StatusField f, const char* name, FloatPose DataBlockPrefix::*m, StatusUnit u) {
    return {f, name, StatusShape::Pose, u, m, nullptr, nullptr, nullptr, nullptr};
}
constexpr StatusRow joint(StatusField f, const char* name, float JointStatus::*m, StatusUnit u) {
    return {f, name, StatusShape::PerJoint, u, nullptr, m, nullptr, nullptr, nullptr};
}
constexpr StatusRow scalar(StatusField f, const char* name, std::int32_t DataBlockPrefix::*m) {
    return {f, name, StatusShape::Scalar, StatusUnit::Number, nullptr, nullptr, m, nullptr, nullptr};
}
constexpr StatusRow flags(StatusField f, const char* name, StatusBank<std::uint8_t> (*bank)(const DataBlockPrefix&)) {
    return {f, name, StatusShape::Flags, StatusUnit::OnOff, nullptr, nullptr, nullptr, bank, nullptr};
}
constexpr StatusRow values(StatusField f, const char* name, StatusUnit u,
                           StatusBank<float> (*bank)(const DataBlockPrefix&)) {
    return {f, name, StatusShape::Values, u, nullptr, nullptr, nullptr, nullptr, bank};
}
}  // namespace status_rows

inline constexpr std::array<StatusRow, 36> kStatusRows = {{
    status_rows::pose(StatusField::TcpPose, "tcp_pose", &DataBlockPrefix::tcpPoseUser, StatusUnit::Position),
    status_rows::pose(StatusField::TcpSpeed, "tcp_speed", &DataBlockPrefix::tcpVelocityUser, StatusUnit::Speed),
    status_rows::pose(StatusField::TcpAcceleration, "tcp_acceleration", &DataBlockPrefix::tcpAccelerationUser,
                      StatusUnit::Acceleration),
    status_rows::pose(StatusField::TcpPoseCommand, "tcp_pose_command", &DataBlockPrefix::tcpCommandPoseUser,
                      StatusUnit::Position),
    status_rows::pose(StatusField::TcpSpeedCommand, "tcp_speed_command", &DataBlockPrefix::tcpCommandVelocityUser,
                      StatusUnit::Speed),
    status_rows::pose(StatusField::TcpAccelerationCommand, "tcp_acceleration_command",
                      &DataBlockPrefix::tcpCommandAccelerationUser, StatusUnit::Acceleration),
    status_rows::pose(StatusField::TcpForce, "tcp_force", &DataBlockPrefix::tcpForce, StatusUnit::Wrench),
    status_rows::pose(StatusField::FlangePose, "flange_pose", &DataBlockPrefix::flangePose, StatusUnit::Position),
    status_rows::pose(StatusField::FlangeSpeed, "flange_speed", &DataBlockPrefix::flangeVelocity, StatusUnit::Speed),
    status_rows::pose(StatusField::FlangeAcceleration, "flange_acceleration", &DataBlockPrefix::flangeAcceleration,
                      StatusUnit::Acceleration),
    status_rows::pose(StatusField::FlangePoseCommand, "flange_pose_cmd", &DataBlockPrefix::flangeCommandPoseWorld,
                      StatusUnit::Position),
    status_rows::pose(StatusField::FlangeSpeedCommand, "flange_speed_cmd",
                      &DataBlockPrefix::flangeCommandVelocityWorld, StatusUnit::Speed),
    status_rows::pose(StatusField::FlangeAccelerationCommand, "flange_acceleration_cmd",
                      &DataBlockPrefix::flangeCommandAccelerationWorld, StatusUnit::Acceleration),
    status_rows::pose(StatusField::TcpOffset, "tcp_offset", &DataBlockPrefix::toolOffset, StatusUnit::Position),
    status_rows::joint(StatusField::ActualJointPosition, "actual_joints_position", &JointStatus::position,
                       StatusUnit::JointAngle),
    status_rows::joint(StatusField::TargetJointPosition, "target_joints_position", &JointStatus::commandPosition,
                       StatusUnit::JointAngle),
    status_rows::joint(StatusField::ActualJointSpeed, "actual_joints_speed", &JointStatus::velocity,
                       StatusUnit::JointSpeed),
    status_rows::joint(StatusField::TargetJointSpeed, "target_joints_speed", &JointStatus::commandVelocity,
                       StatusUnit::JointSpeed),
    status_rows::joint(StatusField::ActualJointAcceleration, "actual_joints_acceleration",
                       &JointStatus::acceleration, StatusUnit::JointAcceleration),
    status_rows::joint(StatusField::TargetJointAcceleration, "target_joints_acceleration",
                       &JointStatus::commandAcceleration, StatusUnit::JointAcceleration),
    status_rows::joint(StatusField::ActualJointTorque, "actual_joints_torque", &JointStatus::torque,
                       StatusUnit::JointTorque),
    status_rows::joint(StatusField::TargetJointTorque, "target_joints_torque", &JointStatus::commandTorque,
                       StatusUnit::JointTorque),
    status_rows::scalar(StatusField::RobotState, "robot_state", &DataBlockPrefix::robotState),
    status_rows::scalar(StatusField::ProgramState, "program_state", &DataBlockPrefix::programState),
    status_rows::scalar(StatusField::SafetyState, "safety_state", &DataBlockPrefix::safetyState),
    status_rows::scalar(StatusField::OperationMode, "operation_mode", &DataBlockPrefix::operationMode),
    status_rows::flags(StatusField::StandardDigitalIn, "standard_digital_in", &bankOf<&DataBlockPrefix::digitalInputs>),
    status_rows::flags(StatusField::StandardDigitalOut, "standard_digital_out",
                       &bankOf<&DataBlockPrefix::digitalOutputs>),
    status_rows::flags(StatusField::ToolDigitalIn, "tool_digital_in", &bankOf<&DataBlockPrefix::toolDigitalInputs>),
    status_rows::flags(StatusField::ToolDigitalOut, "tool_digital_out", &bankOf<&DataBlockPrefix::toolDigitalOutputs>),
    status_rows::flags(StatusField::FunctionDigitalIn, "function_digital_in",
                       &bankOf<&DataBlockPrefix::funDigitalInputs>),
    status_rows::flags(StatusField::FunctionDigitalOut, "function_digital_out",
                       &bankOf<&DataBlockPrefix::funDigitalOutputs>),
    status_rows::values(StatusField::AnalogCurrentIn, "standard_analog_current_in", StatusUnit::Milliampere,
                        &bankOf<&DataBlockPrefix::analogCurrentInputs>),
    status_rows::values(StatusField::AnalogVoltageIn, "standard_analog_voltage_in", StatusUnit::Volt,
                        &bankOf<&DataBlockPrefix::analogVoltageInputs>),
    status_rows::values(StatusField::AnalogCurrentOut, "standard_analog_current_out", StatusUnit::Milliampere,
                        &bankOf<&DataBlockPrefix::analogCurrentOutputs>),
    status_rows::values(StatusField::AnalogVoltageOut, "standard_analog_voltage_out", StatusUnit::Volt,
                        &bankOf<&DataBlockPrefix::analogVoltageOutputs>),
}};

namespace status_rows {
constexpr bool inFieldOrder() {
    for (std::size_t i = 0; i < kStatusRows.size(); ++i)
        if (static_cast<std::size_t>(kStatusRows[i].field) != i) return false;
    return true;
}
}  // namespace status_rows
static_assert(status_rows::inFieldOrder(), "each row sits at its field's index");
static_assert(kStatusRows.size() == static_cast<std::size_t>(StatusField::AnalogVoltageOut) + 1,
              "every field has its row");

constexpr const StatusRow& statusRow(StatusField f) { return kStatusRows[static_cast<std::size_t>(f)]; }

// ---- reading a block the caller copied ----
// (references into it, so a reader of a shared block may load the element
// with relaxedLoad)

// A Pose row's six values.
inline const FloatPose& statusPose(const DataBlockPrefix& block, StatusField f) {
    return block.*(statusRow(f).pose);
}
// A PerJoint row's value of joint j (from 0, below kJointRecords).
inline const float& statusJoint(const DataBlockPrefix& block, StatusField f, std::size_t j) {
    return block.joints[j].*(statusRow(f).joint);
}
// A Scalar row's value.
inline const std::int32_t& statusValue(const DataBlockPrefix& block, StatusField f) {
    return block.*(statusRow(f).value);
}

// A Flags or Values row's bank.
inline StatusBank<std::uint8_t> statusFlags(const DataBlockPrefix& block, StatusField f) {
    return statusRow(f).flags(block);
}
inline StatusBank<float> statusValues(const DataBlockPrefix& block, StatusField f) {
    return statusRow(f).values(block);
}

// ---- reading the published snapshot ----

// The joints the robot has, at most the record's kJointRecords (0 before
// the robot model is known).
std::size_t statusJointCount();

// One field copied out of the snapshot under its mutex, so the values are
// of one publication.
FloatPose publishedPose(StatusField f);
std::int32_t publishedValue(StatusField f);

struct JointValues {
    std::array<float, DataBlockPrefix::kJointRecords> values{};
    std::size_t count = 0;  // statusJointCount() at the copy
};
JointValues publishedJoints(StatusField f);

}  // namespace rc::control
