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
    {StatusField::FlangePoseWorld, "flange_pose_world", &DataBlockPrefix::flangePoseWorld, StatusUnit::Position},
    {StatusField::FlangeSpeedWorld, "flange_speed_world", &DataBlockPrefix::flangeVelocityWorld, StatusUnit::Speed},
    {StatusField::FlangeAccelerationWorld, "flange_acceleration_world", &DataBlockPrefix::flangeAccelerationWorld,
     StatusUnit::Acceleration},
    {StatusField::WobjOffset, "wobj_offset", &DataBlockPrefix::wobjOffset, StatusUnit::Position},
    {StatusField::ActiveWobjOffset, "active_wobj_offset", &DataBlockPrefix::activeWobjOffset, StatusUnit::Position},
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
    {StatusField::JointTemperature, "joints_temperature", &JointStatus::temperature, StatusUnit::Celsius},
    {StatusField::JointTorqueRaw, "joints_torque_raw", &JointStatus::torqueRaw, StatusUnit::DriveCounts},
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
    {StatusField::ToolButtons, "tool_button", [](const DataBlockPrefix& b) { return b.toolButtons.data(); }, 2},
};

struct ValuesCase {
    StatusField field;
    const char* name;
    const float* (*member)(const DataBlockPrefix&);
    std::size_t count;
    StatusUnit unit;
};

const ValuesCase kValuesCases[] = {
    {StatusField::AnalogCurrentIn, "standard_analog_current_in",
     [](const DataBlockPrefix& b) { return b.analogCurrentInputs.data(); }, 4, StatusUnit::Milliampere},
    {StatusField::AnalogVoltageIn, "standard_analog_voltage_in",
     [](const DataBlockPrefix& b) { return b.analogVoltageInputs.data(); }, 4, StatusUnit::Volt},
    {StatusField::AnalogCurrentOut, "standard_analog_current_out",
     [](const DataBlockPrefix& b) { return b.analogCurrentOutputs.data(); }, 4, StatusUnit::Milliampere},
    {StatusField::AnalogVoltageOut, "standard_analog_voltage_out",
     [](const DataBlockPrefix& b) { return b.analogVoltageOutputs.data(); }, 4, StatusUnit::Volt},
    {StatusField::ToolLoad, "tool_load", [](const DataBlockPrefix& b) { return b.toolLoad.data(); }, 4,
     StatusUnit::Payload},
    {StatusField::ToolInertia, "tool_inertia", [](const DataBlockPrefix& b) { return b.toolInertia.data(); }, 6,
     StatusUnit::Inertia},
    {StatusField::ActiveLoad, "active_load", [](const DataBlockPrefix& b) { return b.activeLoad.data(); }, 4,
     StatusUnit::Payload},
};

struct FlagCase {
    StatusField field;
    const char* name;
    bool DataBlockPrefix::*member;
};

const FlagCase kFlagCases[] = {
    {StatusField::ProtectiveStopState, "robot_protective_stop_state", &DataBlockPrefix::protectiveStopInput},
};

// Rows of the record behind the published block: read only through the
// whole record.
struct RecordPoseCase {
    StatusField field;
    const char* name;
    FloatPose DataBlock::*member;
};

const RecordPoseCase kRecordPoseCases[] = {
    {StatusField::RawWrench, "ft", &DataBlock::endForceRaw},
    {StatusField::ToolWrench, "end_force_tool", &DataBlock::endForceTool},
};

struct RecordFlagCase {
    StatusField field;
    const char* name;
    bool DataBlock::*member;
};

const RecordFlagCase kRecordFlagCases[] = {
    {StatusField::CollisionState, "collision_state", &DataBlock::collisionDetected},
    {StatusField::ForceControlState, "fc_mode_is_active", &DataBlock::forceControlActive},
};

struct RecordBankCase {
    StatusField field;
    const char* name;
    StatusShape shape;
    StatusUnit unit;
    std::size_t count;
};

const RecordBankCase kRecordBankCases[] = {
    {StatusField::FunctionRegisterIn, "function_reg_in", StatusShape::Flags, StatusUnit::OnOff, 16},
    {StatusField::FunctionRegisterOut, "function_reg_out", StatusShape::Flags, StatusUnit::OnOff, 16},
    {StatusField::BoolRegisterIn, "bool_reg_in", StatusShape::Flags, StatusUnit::OnOff, 64},
    {StatusField::BoolRegisterOut, "bool_reg_out", StatusShape::Flags, StatusUnit::OnOff, 64},
    {StatusField::WordRegisterIn, "word_reg_in", StatusShape::Words, StatusUnit::Register, 32},
    {StatusField::WordRegisterOut, "word_reg_out", StatusShape::Words, StatusUnit::Register, 32},
    {StatusField::FloatRegisterIn, "float_reg_in", StatusShape::Values, StatusUnit::Register, 32},
    {StatusField::FloatRegisterOut, "float_reg_out", StatusShape::Values, StatusUnit::Register, 32},
};

// The element a record bank case names, found independently of the table.
double recordElement(const DataBlock& b, StatusField f, std::size_t i) {
    switch (f) {
        case StatusField::FunctionRegisterIn: return b.funBoolRegisterInputs[i];
        case StatusField::FunctionRegisterOut: return b.funBoolRegisterOutputs[i];
        case StatusField::BoolRegisterIn: return b.boolRegisterInputs[i];
        case StatusField::BoolRegisterOut: return b.boolRegisterOutputs[i];
        case StatusField::WordRegisterIn: return b.wordRegisterInputs[i];
        case StatusField::WordRegisterOut: return b.wordRegisterOutputs[i];
        case StatusField::FloatRegisterIn: return static_cast<double>(b.floatRegisterInputs[i]);
        case StatusField::FloatRegisterOut: return static_cast<double>(b.floatRegisterOutputs[i]);
        default: return -1.0;
    }
}

// A record bank's element as the table reads it.
double tableElement(const DataBlock& b, StatusField f, std::size_t i, std::size_t& count) {
    switch (statusRow(f).shape) {
        case StatusShape::Flags: count = statusFlags(b, f).size(); return statusFlags(b, f)[i];
        case StatusShape::Words: count = statusWords(b, f).size(); return statusWords(b, f)[i];
        case StatusShape::Values: count = statusValues(b, f).size(); return static_cast<double>(statusValues(b, f)[i]);
        default: count = 0; return -2.0;
    }
}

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
        for (std::size_t i = 0; i < c.count; ++i) const_cast<float*>(c.member(b))[i] = next++;
    std::int32_t n = 100;
    for (const ValueCase& c : kValueCases) b.*c.member = n++;
    std::uint8_t byte = 1;
    for (const FlagsCase& c : kFlagsCases)
        for (std::size_t i = 0; i < c.count; ++i) const_cast<std::uint8_t*>(c.member(b))[i] = byte++;
    return b;
}

// The whole record: the numbered block, and behind it numbers again, with
// the record's flags alternating so a row on the wrong flag reads wrong.
DataBlock numberedRecord() {
    DataBlock r;
    static_cast<DataBlockPrefix&>(r) = numberedBlock();
    r.protectiveStopInput = true;
    float next = 5000.0F;
    for (const RecordPoseCase& c : kRecordPoseCases)
        for (float& v : r.*c.member) v = next++;
    r.collisionDetected = true;
    r.forceControlActive = false;
    std::uint8_t byte = 1;
    for (auto* bank : {&r.funBoolRegisterInputs, &r.funBoolRegisterOutputs})
        for (std::uint8_t& v : *bank) v = byte++;
    for (auto* bank : {&r.boolRegisterInputs, &r.boolRegisterOutputs})
        for (std::uint8_t& v : *bank) v = byte++;
    std::uint16_t word = 40000;  // above the signed range: the bits stay as they are
    for (auto* bank : {&r.wordRegisterInputs, &r.wordRegisterOutputs})
        for (std::uint16_t& v : *bank) v = word++;
    for (auto* bank : {&r.floatRegisterInputs, &r.floatRegisterOutputs})
        for (float& v : *bank) v = next++;
    return r;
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
        ASSERT_EQ(bank.size(), c.count);
        for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(bank[i], c.member(b)[i]) << "I/O " << i;
        ++rows;
    }
    const DataBlock r = numberedRecord();
    for (const FlagCase& c : kFlagCases) {
        SCOPED_TRACE(c.name);
        const StatusRow& row = statusRow(c.field);
        EXPECT_STREQ(row.name, c.name);
        EXPECT_EQ(row.shape, StatusShape::Flag);
        EXPECT_EQ(row.unit, StatusUnit::OnOff);
        EXPECT_EQ(statusFlag(b, c.field), b.*c.member);
        EXPECT_TRUE(statusFlag(r, c.field));
        ++rows;
    }
    for (const RecordPoseCase& c : kRecordPoseCases) {
        SCOPED_TRACE(c.name);
        const StatusRow& row = statusRow(c.field);
        EXPECT_STREQ(row.name, c.name);
        EXPECT_EQ(row.shape, StatusShape::Pose);
        EXPECT_EQ(row.unit, StatusUnit::Wrench);
        EXPECT_FALSE(statusInBlock(c.field));
        EXPECT_EQ(statusPose(r, c.field), r.*c.member);
        ++rows;
    }
    for (const RecordFlagCase& c : kRecordFlagCases) {
        SCOPED_TRACE(c.name);
        const StatusRow& row = statusRow(c.field);
        EXPECT_STREQ(row.name, c.name);
        EXPECT_EQ(row.shape, StatusShape::Flag);
        EXPECT_EQ(row.unit, StatusUnit::OnOff);
        EXPECT_FALSE(statusInBlock(c.field));
        EXPECT_EQ(statusFlag(r, c.field), r.*c.member);
        ++rows;
    }
    for (const RecordBankCase& c : kRecordBankCases) {
        SCOPED_TRACE(c.name);
        const StatusRow& row = statusRow(c.field);
        EXPECT_STREQ(row.name, c.name);
        EXPECT_EQ(row.shape, c.shape);
        EXPECT_EQ(row.unit, c.unit);
        EXPECT_FALSE(statusInBlock(c.field));
        for (std::size_t i = 0; i < c.count; ++i) {
            std::size_t count = 0;
            EXPECT_EQ(tableElement(r, c.field, i, count), recordElement(r, c.field, i)) << "register " << i;
            ASSERT_EQ(count, c.count);
        }
        ++rows;
    }
    EXPECT_EQ(rows, kStatusRows.size());
    std::set<std::string> names;
    for (const StatusRow& row : kStatusRows) EXPECT_TRUE(names.insert(row.name).second) << row.name;
}

// The whole record's forms read the published block's rows as the block's
// forms do: a channel holding the whole snapshot reads the same values as
// one holding a copy of the block.
TEST(StatusFields, TheRecordFormsReadTheBlocksRowsAsTheBlockFormsDo) {
    const DataBlock r = numberedRecord();
    const DataBlockPrefix& b = r;
    for (const StatusRow& row : kStatusRows) {
        if (!row.inBlock) continue;
        SCOPED_TRACE(row.name);
        switch (row.shape) {
            case StatusShape::Pose: EXPECT_EQ(&statusPose(r, row.field), &statusPose(b, row.field)); break;
            case StatusShape::Flag: EXPECT_EQ(&statusFlag(r, row.field), &statusFlag(b, row.field)); break;
            case StatusShape::Flags:
                EXPECT_EQ(statusFlags(r, row.field).begin(), statusFlags(b, row.field).begin());
                EXPECT_EQ(statusFlags(r, row.field).size(), statusFlags(b, row.field).size());
                break;
            case StatusShape::Values:
                EXPECT_EQ(statusValues(r, row.field).begin(), statusValues(b, row.field).begin());
                EXPECT_EQ(statusValues(r, row.field).size(), statusValues(b, row.field).size());
                break;
            case StatusShape::PerJoint:
            case StatusShape::Scalar:
            case StatusShape::Words: break;  // one form each (Words rows lie behind the block)
        }
        EXPECT_NE(row.shape, StatusShape::Words);
    }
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
    {
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        StatusSnapshot::s_data_block.endForceRaw = {1.5F, -2.5F, 3.5F, -0.25F, 0.5F, -0.75F};
        StatusSnapshot::s_data_block.collisionDetected = true;
        StatusSnapshot::s_data_block.forceControlActive = false;
    }
    EXPECT_EQ(publishedPose(StatusField::RawWrench), (FloatPose{1.5F, -2.5F, 3.5F, -0.25F, 0.5F, -0.75F}));
    EXPECT_TRUE(publishedFlag(StatusField::CollisionState));
    EXPECT_FALSE(publishedFlag(StatusField::ForceControlState));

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
