#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "control/base/GlobalValue.h"
#include "control/model/StatusFields.h"
#include "control/model/StatusSnapshot.h"

namespace rc::control {
namespace {

// Each field against the member the interfaces have always reported for it
// (the getters' names say which: "tcp_pose" is the pose in the user frame,
// "flange_pose_cmd" the commanded flange pose in the world frame).
struct PoseCase {
    StatusField field;
    const char* name;
    FloatPose DataBlockPrefix::*member;
    StatusUnit unit;
};

const PoseCase kPoseCases[] = {
    {StatusField::TcpPose, "tcp_pose", &DataBlockPrefix::tcpPoseUser, StatusUnit::Position},
    {StatusField::TcpSpeed, "tcp_speed", &DataBlockPrefix::tcpVelocityUser, StatusUnit::Speed},
    {StatusField::TcpAcceleration, "tcp_acceleration", &DataBlockPrefix::tcpAccelerationUser,
     StatusUnit::Acceleration},
    {StatusField::TcpPoseCommand, "tcp_pose_command", &DataBlockPrefix::tcpCommandPoseUser, StatusUnit::Position},
    {StatusField::TcpSpeedCommand, "tcp_speed_command", &DataBlockPrefix::tcpCommandVelocityUser, StatusUnit::Speed},
    {StatusField::TcpAccelerationCommand, "tcp_acceleration_command", &DataBlockPrefix::tcpCommandAccelerationUser,
     StatusUnit::Acceleration},
    {StatusField::TcpForce, "tcp_force", &DataBlockPrefix::tcpForce, StatusUnit::Wrench},
    {StatusField::FlangePose, "flange_pose", &DataBlockPrefix::flangePose, StatusUnit::Position},
    {StatusField::FlangeSpeed, "flange_speed", &DataBlockPrefix::flangeVelocity, StatusUnit::Speed},
    {StatusField::FlangeAcceleration, "flange_acceleration", &DataBlockPrefix::flangeAcceleration,
     StatusUnit::Acceleration},
    {StatusField::FlangePoseCommand, "flange_pose_cmd", &DataBlockPrefix::flangeCommandPoseWorld,
     StatusUnit::Position},
    {StatusField::FlangeSpeedCommand, "flange_speed_cmd", &DataBlockPrefix::flangeCommandVelocityWorld,
     StatusUnit::Speed},
    {StatusField::FlangeAccelerationCommand, "flange_acceleration_cmd",
     &DataBlockPrefix::flangeCommandAccelerationWorld, StatusUnit::Acceleration},
    {StatusField::TcpOffset, "tcp_offset", &DataBlockPrefix::toolOffset, StatusUnit::Position},
};

struct JointCase {
    StatusField field;
    const char* name;
    float JointStatus::*member;
    StatusUnit unit;
};

const JointCase kJointCases[] = {
    {StatusField::ActualJointPosition, "actual_joints_position", &JointStatus::position, StatusUnit::JointAngle},
    {StatusField::TargetJointPosition, "target_joints_position", &JointStatus::commandPosition,
     StatusUnit::JointAngle},
    {StatusField::ActualJointSpeed, "actual_joints_speed", &JointStatus::velocity, StatusUnit::JointSpeed},
    {StatusField::TargetJointSpeed, "target_joints_speed", &JointStatus::commandVelocity, StatusUnit::JointSpeed},
    {StatusField::ActualJointAcceleration, "actual_joints_acceleration", &JointStatus::acceleration,
     StatusUnit::JointAcceleration},
    {StatusField::TargetJointAcceleration, "target_joints_acceleration", &JointStatus::commandAcceleration,
     StatusUnit::JointAcceleration},
    {StatusField::ActualJointTorque, "actual_joints_torque", &JointStatus::torque, StatusUnit::JointTorque},
    {StatusField::TargetJointTorque, "target_joints_torque", &JointStatus::commandTorque, StatusUnit::JointTorque},
};

struct ValueCase {
    StatusField field;
    const char* name;
    std::int32_t DataBlockPrefix::*member;
};

const ValueCase kValueCases[] = {
    {StatusField::RobotState, "robot_state", &DataBlockPrefix::robotState},
    {StatusField::ProgramState, "program_state", &DataBlockPrefix::programState},
    {StatusField::SafetyState, "safety_state", &DataBlockPrefix::safetyState},
    {StatusField::OperationMode, "operation_mode", &DataBlockPrefix::operationMode},
};

struct FlagsCase {
    StatusField field;
    const char* name;
    const std::uint8_t* (*member)(const DataBlockPrefix&);
    std::size_t count;
};

const FlagsCase kFlagsCases[] = {
    {StatusField::StandardDigitalIn, "standard_digital_in", [](const DataBlockPrefix& b) { return b.digitalInputs.data(); },
     16},
    {StatusField::StandardDigitalOut, "standard_digital_out",
     [](const DataBlockPrefix& b) { return b.digitalOutputs.data(); }, 16},
    {StatusField::ToolDigitalIn, "tool_digital_in", [](const DataBlockPrefix& b) { return b.toolDigitalInputs.data(); },
     8},
    {StatusField::ToolDigitalOut, "tool_digital_out",
     [](const DataBlockPrefix& b) { return b.toolDigitalOutputs.data(); }, 8},
    {StatusField::FunctionDigitalIn, "function_digital_in",
     [](const DataBlockPrefix& b) { return b.funDigitalInputs.data(); }, 8},
    {StatusField::FunctionDigitalOut, "function_digital_out",
     [](const DataBlockPrefix& b) { return b.funDigitalOutputs.data(); }, 8},
};

struct ValuesCase {
    StatusField field;
    const char* name;
    std::array<float, 4> DataBlockPrefix::*member;
    StatusUnit unit;
};

const ValuesCase kValuesCases[] = {
    {StatusField::AnalogCurrentIn, "standard_analog_current_in", &DataBlockPrefix::analogCurrentInputs,
     StatusUnit::Milliampere},
    {StatusField::AnalogVoltageIn, "standard_analog_voltage_in", &DataBlockPrefix::analogVoltageInputs,
     StatusUnit::Volt},
    {StatusField::AnalogCurrentOut, "standard_analog_current_out", &DataBlockPrefix::analogCurrentOutputs,
     StatusUnit::Milliampere},
    {StatusField::AnalogVoltageOut, "standard_analog_voltage_out", &DataBlockPrefix::analogVoltageOutputs,
     StatusUnit::Volt},
};

// A block whose every float and integer differs from every other, so a row
// on the wrong member reads a wrong value.
DataBlockPrefix numberedBlock() {
    DataBlockPrefix b;
    std::memset(&b, 0, sizeof b);
    float next = 1.0F;
    for (const PoseCase& c : kPoseCases)
        for (float& v : b.*c.member) v = next++;
    for (std::size_t j = 0; j < DataBlockPrefix::kJointRecords; ++j)
        for (const JointCase& c : kJointCases) b.joints[j].*c.member = next++;
    for (const ValuesCase& c : kValuesCases)
        for (float& v : b.*c.member) v = next++;
    std::int32_t n = 100;
    for (const ValueCase& c : kValueCases) b.*c.member = n++;
    std::uint8_t byte = 1;
    for (const FlagsCase& c : kFlagsCases)
        for (std::size_t i = 0; i < c.count; ++i) const_cast<std::uint8_t*>(c.member(b))[i] = byte++;
    return b;
}

TEST(StatusFields, EveryRowReadsItsMemberWithItsShapeAndUnit) {
    const DataBlockPrefix b = numberedBlock();
    std::size_t rows = 0;
    for (const PoseCase& c : kPoseCases) {
        SCOPED_TRACE(c.name);
        const StatusRow& row = statusRow(c.field);
        EXPECT_STREQ(row.name, c.name);
        EXPECT_EQ(row.shape, StatusShape::Pose);
        EXPECT_EQ(row.unit, c.unit);
        EXPECT_EQ(statusPose(b, c.field), b.*c.member);
        ++rows;
    }
    for (const JointCase& c : kJointCases) {
        SCOPED_TRACE(c.name);
        const StatusRow& row = statusRow(c.field);
        EXPECT_STREQ(row.name, c.name);
        EXPECT_EQ(row.shape, StatusShape::PerJoint);
        EXPECT_EQ(row.unit, c.unit);
        for (std::size_t j = 0; j < DataBlockPrefix::kJointRecords; ++j)
            EXPECT_EQ(statusJoint(b, c.field, j), b.joints[j].*c.member) << "joint " << j;
        ++rows;
    }
    for (const ValueCase& c : kValueCases) {
        SCOPED_TRACE(c.name);
        const StatusRow& row = statusRow(c.field);
        EXPECT_STREQ(row.name, c.name);
        EXPECT_EQ(row.shape, StatusShape::Scalar);
        EXPECT_EQ(row.unit, StatusUnit::Number);
        EXPECT_EQ(statusValue(b, c.field), b.*c.member);
        ++rows;
    }
    for (const FlagsCase& c : kFlagsCases) {
        SCOPED_TRACE(c.name);
        const StatusRow& row = statusRow(c.field);
        EXPECT_STREQ(row.name, c.name);
        EXPECT_EQ(row.shape, StatusShape::Flags);
        EXPECT_EQ(row.unit, StatusUnit::OnOff);
        const StatusBank<std::uint8_t> bank = statusFlags(b, c.field);
        ASSERT_EQ(bank.size(), c.count);
        for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(bank[i], c.member(b)[i]) << "I/O " << i;
        ++rows;
    }
    for (const ValuesCase& c : kValuesCases) {
        SCOPED_TRACE(c.name);
        const StatusRow& row = statusRow(c.field);
        EXPECT_STREQ(row.name, c.name);
        EXPECT_EQ(row.shape, StatusShape::Values);
        EXPECT_EQ(row.unit, c.unit);
        const StatusBank<float> bank = statusValues(b, c.field);
        ASSERT_EQ(bank.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(bank[i], (b.*c.member)[i]) << "I/O " << i;
        ++rows;
    }
    EXPECT_EQ(rows, kStatusRows.size());
    std::set<std::string> names;
    for (const StatusRow& row : kStatusRows) EXPECT_TRUE(names.insert(row.name).second) << row.name;
}

// The published forms copy out of the snapshot, as many joints as the robot
// has (never past the record).
TEST(StatusFields, PublishedFormsReadTheSnapshotForTheRobotsJoints) {
    const DataBlockPrefix b = numberedBlock();
    const int savedJoints = GlobalValue::s_joint_count.load();
    {
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        static_cast<DataBlockPrefix&>(StatusSnapshot::s_data_block) = b;
    }
    EXPECT_EQ(publishedPose(StatusField::FlangeSpeed), b.flangeVelocity);
    EXPECT_EQ(publishedValue(StatusField::SafetyState), b.safetyState);

    const struct {
        int configured;
        std::size_t count;
    } counts[] = {{-1, 0}, {0, 0}, {6, 6}, {7, 7}, {9, DataBlockPrefix::kJointRecords}};
    for (const auto& c : counts) {
        GlobalValue::s_joint_count = c.configured;
        const JointValues v = publishedJoints(StatusField::TargetJointTorque);
        ASSERT_EQ(v.count, c.count) << c.configured;
        for (std::size_t j = 0; j < v.count; ++j) EXPECT_EQ(v.values[j], b.joints[j].commandTorque);
    }
    GlobalValue::s_joint_count = savedJoints;
}

}  // namespace
}  // namespace rc::control
