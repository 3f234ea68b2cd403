/*
 * Holds the status table against expectations written out by hand. The case tables pair each field
 * with its name, its unit where that varies, and an independent way to its value; numberedBlock()
 * and numberedRecord() walk most of the same tables to fill a block and a whole record with
 * telling values. The first test reads the rows through the accessor of their shape and counts
 * them, so a table row without a case fails at the end. The other tests compare the record's
 * accessors with the block's, read through the process-wide snapshot, and check the simulation
 * rule. Process-wide state variables and the joint count are saved before a test changes them and
 * put back afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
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

// This table does two jobs: numberedBlock() walks it to fill the poses, and the row test walks it
// to check them. A pose left out here stays zero in the block and is missing from the row count.
// The order sets the numbers: the first pose gets 1 to 6, the second 7 to 12.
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
    {StatusField::TcpPoseBase, "tcp_pose_base", &DataBlockPrefix::tcpPose, StatusUnit::Position},
    {StatusField::TcpPoseWorld, "tcp_pose_world", &DataBlockPrefix::tcpPoseWorld, StatusUnit::Position},
    {StatusField::TcpPoseTool, "tcp_pose_tool", &DataBlockPrefix::tcpPoseTool, StatusUnit::Position},
    {StatusField::TcpSpeedBase, "tcp_speed_base", &DataBlockPrefix::tcpVelocity, StatusUnit::Speed},
};

// The member pointer goes into JointStatus and not into the block, so one case covers the same
// quantity in all joint records.
struct JointCase {
    StatusField field;
    const char* name;
    float JointStatus::*member;
    StatusUnit unit;
};

// Actual and commanded quantities stand side by side and share a unit, so a row that mixes up the
// two can be told only by its value, which is why numberedBlock() gives each its own.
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
    {StatusField::JointVoltage, "joints_voltage", &JointStatus::voltage, StatusUnit::Volt},
    {StatusField::JointPeakVoltage, "joints_peak_voltage", &JointStatus::peakVoltage, StatusUnit::Volt},
    {StatusField::JointValleyVoltage, "joints_valley_voltage", &JointStatus::valleyVoltage, StatusUnit::Volt},
};

// Holds no unit, because the row test expects StatusUnit::Number for all of these.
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

// The banks are arrays of different lengths and so of different types, which a single
// pointer-to-member type cannot name. A captureless lambda returns the first byte instead, and
// count says how many follow.
struct FlagsCase {
    StatusField field;
    const char* name;
    const std::uint8_t* (*member)(const DataBlockPrefix&);
    // Written out by hand and not taken from the block's array, so a bank that changes its length
    // fails the size check until this number is changed too.
    std::size_t count;
};

// The counts add up to 66, so the byte numbers that numberedBlock() gives out run from 1 to 66 and
// fit a byte without wrapping round.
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

// The same scheme as FlagsCase for float banks, with a unit of its own since these rows differ in
// it.
struct ValuesCase {
    StatusField field;
    const char* name;
    const float* (*member)(const DataBlockPrefix&);
    std::size_t count;
    StatusUnit unit;
};

// Tool load and active load both hold four values in the same unit, so only the numbers in the
// block tell a swap of the two.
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

// `inRecord`: the flag's value in numberedRecord(), alternating so that a
// row on a neighbour reads wrong.
struct FlagCase {
    StatusField field;
    const char* name;
    bool DataBlockPrefix::*member;
    // Needed because a bool cannot be numbered: the value is written into the record from here and
    // expected back from the row.
    bool inRecord;
};

// Starts with true and changes with each row. A new row put in the middle has to keep the
// alternation, or two neighbours with the same value can no longer be told apart.
const FlagCase kFlagCases[] = {
    {StatusField::ProtectiveStopState, "robot_protective_stop_state", &DataBlockPrefix::protectiveStopInput, true},
    {StatusField::SystemEmergencyStop, "system_emergency_stop", &DataBlockPrefix::systemEmergencyStop, false},
    {StatusField::ExternalEmergencyStop, "external_emergency_stop", &DataBlockPrefix::externalEmergencyStop, true},
    {StatusField::SafetyModeInput, "safety_mode_input", &DataBlockPrefix::safetyModeInput, false},
    {StatusField::EnablingSwitch, "enabling_switch", &DataBlockPrefix::enablingSwitch, true},
    {StatusField::SafetyConfigIn1, "robot_safety_in_1", &DataBlockPrefix::safetyConfigInput0, false},
    {StatusField::SafetyConfigIn2, "robot_safety_in_2", &DataBlockPrefix::safetyConfigInput1, true},
    {StatusField::SafetyConfigOut1, "robot_safety_out_1", &DataBlockPrefix::safetyConfigOutput0, false},
    {StatusField::SafetyConfigOut2, "robot_safety_out_2", &DataBlockPrefix::safetyConfigOutput1, true},
    {StatusField::SimulationMode, "simulation_mode", &DataBlockPrefix::simulation, false},
    {StatusField::SimulatedBus, "simulated_bus", &DataBlockPrefix::simulatedBus, true},
};

// Holds no unit, as the row test expects a percentage for these.
struct RealCase {
    StatusField field;
    const char* name;
    double DataBlockPrefix::*member;
};

const RealCase kRealCases[] = {
    {StatusField::GlobalSpeed, "global_speed", &DataBlockPrefix::globalSpeed},
    {StatusField::JogSpeed, "jog_speed", &DataBlockPrefix::jogSpeed},
};

// Double banks, reached like the float and byte banks through a pointer to the first element and a
// count.
struct RealsCase {
    StatusField field;
    const char* name;
    const double* (*member)(const DataBlockPrefix&);
    std::size_t count;
    StatusUnit unit;
};

const RealsCase kRealsCases[] = {
    {StatusField::ToolAnalogIn, "tool_analog_voltage_in",
     [](const DataBlockPrefix& b) { return b.toolAnalogInputs.data(); }, 2, StatusUnit::Volt},
    {StatusField::SyncTcpPoseBase, "sync_tcp_pose_base", [](const DataBlockPrefix& b) { return b.syncTcpPoseBase.data(); },
     6, StatusUnit::Position},
    {StatusField::SyncJointPosition, "sync_joints_position",
     [](const DataBlockPrefix& b) { return b.syncJointPosition.data(); }, 6, StatusUnit::JointAngle},
    {StatusField::SyncBase, "sync_base", [](const DataBlockPrefix& b) { return b.syncBase.data(); }, 6,
     StatusUnit::Position},
};

// Integer rows, in the block or behind it, against the element found
// independently of the table.
struct IntegerCase {
    StatusField field;
    const char* name;
    // Says whether the published block holds the value. It is checked against statusInBlock(), and
    // only rows with true are also read through the block's form.
    bool inBlock;
    // Takes the whole record, which contains the block, so one signature serves both kinds of row.
    // The 64-bit result leaves room for long run times and for an unsigned 32-bit error code.
    std::int64_t (*member)(const DataBlock&);
    StatusUnit unit;
};

const IntegerCase kIntegerCases[] = {
    {StatusField::SyncModel, "sync_model", true, [](const DataBlock& b) -> std::int64_t { return b.syncModel; },
     StatusUnit::Number},
    {StatusField::CollisionAxis, "collision_axis", false,
     [](const DataBlock& b) -> std::int64_t { return b.collisionAxis; }, StatusUnit::Number},
    {StatusField::LastErrorCode, "last_error_code", false,
     [](const DataBlock& b) -> std::int64_t { return b.lastError.code; }, StatusUnit::Number},
    {StatusField::EncoderCount, "encoder_count", true,
     [](const DataBlock& b) -> std::int64_t { return b.encoderCount; }, StatusUnit::Counts},
    {StatusField::TotalRunTime, "total_run_time", false,
     [](const DataBlock& b) -> std::int64_t { return b.totalRunTime; }, StatusUnit::Seconds},
    {StatusField::RunTime, "run_time", false, [](const DataBlock& b) -> std::int64_t { return b.runTime; },
     StatusUnit::Seconds},
    {StatusField::ProgramRunTime, "program_run_time", false,
     [](const DataBlock& b) -> std::int64_t { return b.programRunTime; }, StatusUnit::Milliseconds},
};

// The robot model's own values, read from the model, never from a block.
struct SettingCase {
    StatusField field;
    const char* name;
    double RobotModel::*member;
};

// These names differ from global_speed and jog_speed above only by their ending: the rows here are
// read from a RobotModel, those from the block.
const SettingCase kSettingCases[] = {
    {StatusField::GlobalSpeedSetting, "global_speed_setting", &RobotModel::globalSpeed},
    {StatusField::JogSpeedSetting, "jog_speed_setting", &RobotModel::jogSpeed},
};

// Rows of the record behind the published block: read only through the
// whole record.
struct RecordPoseCase {
    StatusField field;
    const char* name;
    FloatPose DataBlock::*member;
};

// All three are expected as wrenches, so the row test sets that unit itself.
const RecordPoseCase kRecordPoseCases[] = {
    {StatusField::RawWrench, "ft", &DataBlock::endForceRaw},
    {StatusField::ToolWrench, "end_force_tool", &DataBlock::endForceTool},
    {StatusField::BaseWrench, "end_force_base", &DataBlock::endForceBase},
};

struct RecordFlagCase {
    StatusField field;
    const char* name;
    bool DataBlock::*member;
};

// numberedRecord() sets these flags one by one as true, false, true, false, true in the order of
// this table. A new flag needs a line there as well.
const RecordFlagCase kRecordFlagCases[] = {
    {StatusField::CollisionState, "collision_state", &DataBlock::collisionDetected},
    {StatusField::ForceControlState, "fc_mode_is_active", &DataBlock::forceControlActive},
    {StatusField::HandGuiding, "hand_guiding", &DataBlock::handGuiding},
    {StatusField::Moving, "moving", &DataBlock::moving},
    {StatusField::AtHome, "robot_at_home_position_state", &DataBlock::atHome},
};

// Carries no member pointer because the banks hold bytes, 16-bit words and floats. recordElement()
// finds the expected element by the field, tableElement() the one the table gives.
struct RecordBankCase {
    StatusField field;
    const char* name;
    StatusShape shape;
    StatusUnit unit;
    std::size_t count;
};

// The shape decides which accessor tableElement() calls, and the count is the bank size it must
// report.
const RecordBankCase kRecordBankCases[] = {
    {StatusField::FunctionRegisterIn, "function_reg_in", StatusShape::Flags, StatusUnit::OnOff, 16},
    {StatusField::FunctionRegisterOut, "function_reg_out", StatusShape::Flags, StatusUnit::OnOff, 16},
    {StatusField::BoolRegisterIn, "bool_reg_in", StatusShape::Flags, StatusUnit::OnOff, 64},
    {StatusField::BoolRegisterOut, "bool_reg_out", StatusShape::Flags, StatusUnit::OnOff, 64},
    {StatusField::WordRegisterIn, "word_reg_in", StatusShape::Words, StatusUnit::Register, 32},
    {StatusField::WordRegisterOut, "word_reg_out", StatusShape::Words, StatusUnit::Register, 32},
    {StatusField::FloatRegisterIn, "float_reg_in", StatusShape::Values, StatusUnit::Register, 32},
    {StatusField::FloatRegisterOut, "float_reg_out", StatusShape::Values, StatusUnit::Register, 32},
    {StatusField::BrakeState, "brake_state", StatusShape::Flags, StatusUnit::OnOff, 7},
};

// The element a record bank case names, found independently of the table.
double recordElement(const DataBlock& b, StatusField f, std::size_t i) {
    // Turns each element into a double so that one comparison serves all banks; bytes, 16-bit
    // words and floats all fit a double exactly.
    switch (f) {
        case StatusField::FunctionRegisterIn: return b.funBoolRegisterInputs[i];
        case StatusField::FunctionRegisterOut: return b.funBoolRegisterOutputs[i];
        case StatusField::BoolRegisterIn: return b.boolRegisterInputs[i];
        case StatusField::BoolRegisterOut: return b.boolRegisterOutputs[i];
        case StatusField::WordRegisterIn: return b.wordRegisterInputs[i];
        case StatusField::WordRegisterOut: return b.wordRegisterOutputs[i];
        case StatusField::FloatRegisterIn: return static_cast<double>(b.floatRegisterInputs[i]);
        case StatusField::FloatRegisterOut: return static_cast<double>(b.floatRegisterOutputs[i]);
        case StatusField::BrakeState: return b.brakeState[i];
        // No bank element is filled with a negative number, and tableElement() falls back to -2.0,
        // so a field unknown to both functions still compares as different.
        default: return -1.0;
    }
}

// A record bank's element as the table reads it.
double tableElement(const DataBlock& b, StatusField f, std::size_t i, std::size_t& count) {
    // Follows the shape the table itself gives, not the one in the case, and passes the bank's
    // size back through count for the caller to check.
    switch (statusRow(f).shape) {
        case StatusShape::Flags: count = statusFlags(b, f).size(); return statusFlags(b, f)[i];
        case StatusShape::Words: count = statusWords(b, f).size(); return statusWords(b, f)[i];
        case StatusShape::Values: count = statusValues(b, f).size(); return static_cast<double>(statusValues(b, f)[i]);
        // Reached when the row has another shape; the count of 0 fails the caller's size check as
        // well.
        default: count = 0; return -2.0;
    }
}

// A block whose every float and integer differs from every other, so a row
// on the wrong member reads a wrong value.
DataBlockPrefix numberedBlock() {
    DataBlockPrefix b;
    // Clears members that no loop below fills, such as the single flags, so they read as false and
    // not as leftovers. Writing raw bytes over the block is allowed only as long as it stays
    // trivially copyable.
    std::memset(&b, 0, sizeof b);
    // One counter runs on through poses, joints and float banks, so a float is unique across the
    // block and not just within its own table. The numbers stay small enough to be exact.
    float next = 1.0F;
    for (const PoseCase& c : kPoseCases)
        for (float& v : b.*c.member) v = next++;
    // Numbers joint by joint, so the same quantity differs between joints too. The 23 poses of six
    // floats use 1 to 138; joint 0 then gets 139 to 151 for its 13 quantities, and joint 1 starts
    // at 152.
    for (std::size_t j = 0; j < DataBlockPrefix::kJointRecords; ++j)
        for (const JointCase& c : kJointCases) b.joints[j].*c.member = next++;
    // The accessors return const pointers because the checks only read. Casting that away is
    // allowed here, as b itself is not const.
    for (const ValuesCase& c : kValuesCases)
        for (std::size_t i = 0; i < c.count; ++i) const_cast<float*>(c.member(b))[i] = next++;
    // The four states get 100 to 103, and the counter goes on into the output modes from 104 and
    // then the servo states.
    std::int32_t n = 100;
    for (const ValueCase& c : kValueCases) b.*c.member = n++;
    std::uint8_t byte = 1;
    for (const FlagsCase& c : kFlagsCases)
        for (std::size_t i = 0; i < c.count; ++i) const_cast<std::uint8_t*>(c.member(b))[i] = byte++;
    // Steps from 0.5 in whole numbers: global speed 0.5, jog speed 1.5, and the double banks from
    // 2.5 on. The half keeps these values apart from the whole numbers used elsewhere.
    double real = 0.5;
    for (const RealCase& c : kRealCases) b.*c.member = real++;
    for (const RealsCase& c : kRealsCases)
        for (std::size_t i = 0; i < c.count; ++i) const_cast<double*>(c.member(b))[i] = real++;
    for (std::int32_t& mode : b.digitalOutputModes) mode = n++;
    for (JointStatus& j : b.joints) j.servoStatus = n++;
    // Negates the counter's present value and then steps it. This value and the next are negative,
    // so a row that reads them as unsigned shows up.
    b.encoderCount = -n++;
    b.syncModel = -3;
    return b;
}

// The whole record: the numbered block, and behind it numbers again, with
// the record's flags alternating so a row on the wrong flag reads wrong.
DataBlock numberedRecord() {
    DataBlock r;
    // Assigns only the block part of the record; what lies behind it keeps its construction values
    // until it is set below.
    static_cast<DataBlockPrefix&>(r) = numberedBlock();
    // Has to come after the block is assigned, which sets all of these flags to false.
    for (const FlagCase& c : kFlagCases) r.*c.member = c.inRecord;
    // Starts far above where the block's count from 1 ends, so a row behind the block that reads a
    // float inside it cannot match by chance.
    float next = 5000.0F;
    for (const RecordPoseCase& c : kRecordPoseCases)
        for (float& v : r.*c.member) v = next++;
    r.collisionDetected = true;
    r.forceControlActive = false;
    r.handGuiding = true;
    r.moving = false;
    r.atHome = true;
    r.totalRunTime = 5000000123;  // beyond 32 bits: read whole
    r.runTime = 4000000077;
    r.programRunTime = 6000000459;
    r.collisionAxis = 5;
    r.lastError.code = 0xC0000102u;  // above the signed range: read as the unsigned code
    // Gives 0, 3, 4, 7, 8, 11, 12 for joints 0 to 6: all different, and odd exactly for the odd
    // joints. A shifted index shows, and so does a value reduced to 0 or 1.
    for (std::size_t j = 0; j < r.brakeState.size(); ++j) r.brakeState[j] = static_cast<std::uint8_t>(j % 2 + 2 * j);
    // The function registers take 1 to 32 and the bool registers go on from 33 to 160, so the byte
    // never wraps and no two registers of the four banks agree. The pairs need separate loops
    // because banks of 16 and 64 are different types.
    std::uint8_t byte = 1;
    for (auto* bank : {&r.funBoolRegisterInputs, &r.funBoolRegisterOutputs})
        for (std::uint8_t& v : *bank) v = byte++;
    for (auto* bank : {&r.boolRegisterInputs, &r.boolRegisterOutputs})
        for (std::uint8_t& v : *bank) v = byte++;
    std::uint16_t word = 40000;  // above the signed range: the bits stay as they are
    // The inputs get 40000 to 40031, the outputs 40032 to 40063.
    for (auto* bank : {&r.wordRegisterInputs, &r.wordRegisterOutputs})
        for (std::uint16_t& v : *bank) v = word++;
    // Goes on with the float counter: the three wrenches used 5000 to 5017, so the input registers
    // start at 5018 and the output registers at 5050.
    for (auto* bank : {&r.floatRegisterInputs, &r.floatRegisterOutputs})
        for (float& v : *bank) v = next++;
    return r;
}

// The table's row of `field` carries the name, shape and unit the channels
// know it by.
void expectRow(StatusField field, const char* name, StatusShape shape, StatusUnit unit) {
    const StatusRow& row = statusRow(field);
    // Compares the characters; plain equality on two C strings would compare their addresses.
    EXPECT_STREQ(row.name, name);
    EXPECT_EQ(row.shape, shape);
    EXPECT_EQ(row.unit, unit);
}

// Works through the case tables one after the other and adds 1 to rows for each case. What is
// shared by all cases of a table, such as the shape, is given in the loop; what varies comes from
// the case.
TEST(StatusFields, EveryRowReadsItsMemberWithItsShapeAndUnit) {
    const DataBlockPrefix b = numberedBlock();
    // Compared with the table's size at the end, so each loop and each single block below must
    // count its rows exactly once.
    std::size_t rows = 0;
    for (const PoseCase& c : kPoseCases) {
        SCOPED_TRACE(c.name);
        expectRow(c.field, c.name, StatusShape::Pose, c.unit);
        EXPECT_EQ(statusPose(b, c.field), b.*c.member);
        ++rows;
    }
    for (const JointCase& c : kJointCases) {
        SCOPED_TRACE(c.name);
        expectRow(c.field, c.name, StatusShape::PerJoint, c.unit);
        // Reads all joint records there are; the robot's configured joint count limits only the
        // published forms tested further down.
        for (std::size_t j = 0; j < DataBlockPrefix::kJointRecords; ++j)
            EXPECT_EQ(statusJoint(b, c.field, j), b.joints[j].*c.member) << "joint " << j;
        ++rows;
    }
    for (const ValueCase& c : kValueCases) {
        SCOPED_TRACE(c.name);
        expectRow(c.field, c.name, StatusShape::Scalar, StatusUnit::Number);
        EXPECT_EQ(statusValue(b, c.field), b.*c.member);
        ++rows;
    }
    for (const FlagsCase& c : kFlagsCases) {
        SCOPED_TRACE(c.name);
        expectRow(c.field, c.name, StatusShape::Flags, StatusUnit::OnOff);
        const StatusBank<std::uint8_t> bank = statusFlags(b, c.field);
        // Fatal on purpose: with a shorter bank the loop below would read past its end.
        ASSERT_EQ(bank.size(), c.count);
        for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(bank[i], c.member(b)[i]) << "I/O " << i;
        ++rows;
    }
    for (const ValuesCase& c : kValuesCases) {
        SCOPED_TRACE(c.name);
        expectRow(c.field, c.name, StatusShape::Values, c.unit);
        const StatusBank<float> bank = statusValues(b, c.field);
        ASSERT_EQ(bank.size(), c.count);
        for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(bank[i], c.member(b)[i]) << "I/O " << i;
        ++rows;
    }
    const DataBlock r = numberedRecord();
    for (const FlagCase& c : kFlagCases) {
        SCOPED_TRACE(c.name);
        expectRow(c.field, c.name, StatusShape::Flag, StatusUnit::OnOff);
        // The block was cleared and never given flags, so this expects false throughout. The
        // alternating values are tested on the record in the next check.
        EXPECT_EQ(statusFlag(b, c.field), b.*c.member);
        EXPECT_EQ(statusFlag(r, c.field), c.inRecord);
        ++rows;
    }
    for (const RealCase& c : kRealCases) {
        SCOPED_TRACE(c.name);
        expectRow(c.field, c.name, StatusShape::Real, StatusUnit::Percent);
        EXPECT_EQ(statusReal(b, c.field), b.*c.member);
        ++rows;
    }
    for (const RealsCase& c : kRealsCases) {
        SCOPED_TRACE(c.name);
        expectRow(c.field, c.name, StatusShape::Reals, c.unit);
        const StatusBank<double> bank = statusReals(b, c.field);
        ASSERT_EQ(bank.size(), c.count);
        for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(bank[i], c.member(b)[i]) << "value " << i;
        ++rows;
    }
    {
        SCOPED_TRACE("digital_output_mode");
        // The only row checked with this shape, so it has no case table. The expected length is
        // taken from the block's own array.
        expectRow(StatusField::DigitalOutputMode, "digital_output_mode", StatusShape::Integers, StatusUnit::Number);
        const StatusBank<std::int32_t> bank = statusIntegers(b, StatusField::DigitalOutputMode);
        ASSERT_EQ(bank.size(), b.digitalOutputModes.size());
        for (std::size_t i = 0; i < bank.size(); ++i) EXPECT_EQ(bank[i], b.digitalOutputModes[i]) << "output " << i;
        ++rows;
    }
    {
        SCOPED_TRACE("servo_status");
        expectRow(StatusField::ServoStatus, "servo_status", StatusShape::JointNumber, StatusUnit::Number);
        // Servo states are integers kept in the joint records, so they have an accessor apart from
        // the float quantities of statusJoint().
        for (std::size_t j = 0; j < DataBlockPrefix::kJointRecords; ++j)
            EXPECT_EQ(statusJointNumber(b, StatusField::ServoStatus, j), b.joints[j].servoStatus) << "joint " << j;
        ++rows;
    }
    for (const IntegerCase& c : kIntegerCases) {
        SCOPED_TRACE(c.name);
        expectRow(c.field, c.name, StatusShape::Integer, c.unit);
        EXPECT_EQ(statusInBlock(c.field), c.inBlock);
        EXPECT_EQ(statusInteger(r, c.field), c.member(r));
        // The cast picks the overload that takes the published block. Rows behind the block are
        // left out here, because the block does not hold their value.
        if (c.inBlock) { EXPECT_EQ(statusInteger(static_cast<const DataBlockPrefix&>(r), c.field), c.member(r)); }
        ++rows;
    }
    for (const RecordPoseCase& c : kRecordPoseCases) {
        SCOPED_TRACE(c.name);
        expectRow(c.field, c.name, StatusShape::Pose, StatusUnit::Wrench);
        // The row must say that it lies behind the block, since a caller holding just a copy of
        // the block could not read it.
        EXPECT_FALSE(statusInBlock(c.field));
        EXPECT_EQ(statusPose(r, c.field), r.*c.member);
        ++rows;
    }
    for (const RecordFlagCase& c : kRecordFlagCases) {
        SCOPED_TRACE(c.name);
        expectRow(c.field, c.name, StatusShape::Flag, StatusUnit::OnOff);
        EXPECT_FALSE(statusInBlock(c.field));
        EXPECT_EQ(statusFlag(r, c.field), r.*c.member);
        ++rows;
    }
    for (const RecordBankCase& c : kRecordBankCases) {
        SCOPED_TRACE(c.name);
        expectRow(c.field, c.name, c.shape, c.unit);
        EXPECT_FALSE(statusInBlock(c.field));
        for (std::size_t i = 0; i < c.count; ++i) {
            // Filled by tableElement() at each step, so the bank's size is checked along with the
            // element.
            std::size_t count = 0;
            EXPECT_EQ(tableElement(r, c.field, i, count), recordElement(r, c.field, i)) << "register " << i;
            ASSERT_EQ(count, c.count);
        }
        ++rows;
    }
    RobotModel model;
    // Two different values, both exact in a double, so swapped setting rows fail.
    model.globalSpeed = 12.5;
    model.jogSpeed = 87.25;
    for (const SettingCase& c : kSettingCases) {
        SCOPED_TRACE(c.name);
        expectRow(c.field, c.name, StatusShape::Real, StatusUnit::Percent);
        EXPECT_FALSE(statusInBlock(c.field));
        // A setting is in neither the block nor the record; this mark says that statusSetting()
        // with a RobotModel is the way to read it.
        EXPECT_TRUE(statusInModel(c.field));
        EXPECT_EQ(statusSetting(model, c.field), model.*c.member);
        ++rows;
    }
    {
        SCOPED_TRACE("current_program");
        DataBlock record;
        record.currentProgram = "program/weld.lua";
        expectRow(StatusField::CurrentProgram, "current_program", StatusShape::Text, StatusUnit::Text);
        EXPECT_FALSE(statusInBlock(StatusField::CurrentProgram));
        // A view into the record's own text, so it may be used only as long as the record lives
        // and its text is left unchanged.
        const std::string_view text = statusText(record, StatusField::CurrentProgram);
        EXPECT_EQ(text, "program/weld.lua");
        EXPECT_EQ(text.data(), record.currentProgram.view().data()) << "the record's own member, not a copy";
        ++rows;
    }
    // The state machines' variables, each set to a value no neighbour holds.
    const struct {
        StatusField field;
        const char* name;
        // Points at a process-wide atomic and not into a record, which is why the old values are
        // saved and put back around the checks.
        std::atomic<int>* variable;
        int value;
    } nowCases[] = {
        {StatusField::RobotStateNow, "robot_state_now", &GlobalValue::s_state_robot, 6},
        {StatusField::ProgramStateNow, "program_state_now", &GlobalValue::s_state_program, 3},
        {StatusField::SafetyStateNow, "safety_state_now", &GlobalValue::s_state_safety, 11},
    };
    int before[3];
    // exchange() stores the test value and returns the old one in a single step. The values 6, 3
    // and 11 differ, so a row on another state machine's variable reads wrong.
    for (std::size_t i = 0; i < 3; ++i) before[i] = nowCases[i].variable->exchange(nowCases[i].value);
    for (const auto& c : nowCases) {
        SCOPED_TRACE(c.name);
        expectRow(c.field, c.name, StatusShape::Scalar, StatusUnit::Number);
        EXPECT_FALSE(statusInBlock(c.field));
        // Marks a row that is read from its variable at the moment of the call by statusNow(),
        // without a block or record.
        EXPECT_TRUE(statusAtOnce(c.field));
        EXPECT_EQ(statusNow(c.field), c.value);
        ++rows;
    }
    // Only EXPECT checks stand between the exchange and this line, so it is reached even when one
    // of them fails.
    for (std::size_t i = 0; i < 3; ++i) nowCases[i].variable->store(before[i]);
    // Fails when a row is added to the table without a case here, or when a case is counted twice.
    EXPECT_EQ(rows, kStatusRows.size());
    // The loops above showed that the marks are set where they belong; this pass over the whole
    // table shows that no other row carries them.
    for (const StatusRow& row : kStatusRows) {
        const bool setting = row.field == StatusField::GlobalSpeedSetting || row.field == StatusField::JogSpeedSetting;
        EXPECT_EQ(statusInModel(row.field), setting) << row.name;
        const bool now = row.field == StatusField::RobotStateNow || row.field == StatusField::ProgramStateNow ||
                         row.field == StatusField::SafetyStateNow;
        EXPECT_EQ(statusAtOnce(row.field), now) << row.name;
    }
    std::set<std::string> names;
    // insert() reports false in second when the name is already there, so two rows with the same
    // name fail and the message gives that name.
    for (const StatusRow& row : kStatusRows) EXPECT_TRUE(names.insert(row.name).second) << row.name;
}

// The whole record's forms read the published block's rows as the block's
// forms do: a channel holding the whole snapshot reads the same values as
// one holding a copy of the block.
TEST(StatusFields, TheRecordFormsReadTheBlocksRowsAsTheBlockFormsDo) {
    const DataBlock r = numberedRecord();
    // A reference to the same object and not a copy, which is what makes it possible to compare
    // addresses below.
    const DataBlockPrefix& b = r;
    for (const StatusRow& row : kStatusRows) {
        // Rows behind the block have no block form to compare with.
        if (!row.inBlock) continue;
        SCOPED_TRACE(row.name);
        switch (row.shape) {
            // Compares addresses, not values: both forms must return a reference to the very same
            // member, so equal contents in two places would not pass.
            case StatusShape::Pose: EXPECT_EQ(&statusPose(r, row.field), &statusPose(b, row.field)); break;
            case StatusShape::Flag: EXPECT_EQ(&statusFlag(r, row.field), &statusFlag(b, row.field)); break;
            case StatusShape::Flags:
                // The same start and, on the next line, the same size mean the same bank, so the
                // elements need no comparison of their own.
                EXPECT_EQ(statusFlags(r, row.field).begin(), statusFlags(b, row.field).begin());
                EXPECT_EQ(statusFlags(r, row.field).size(), statusFlags(b, row.field).size());
                break;
            case StatusShape::Values:
                EXPECT_EQ(statusValues(r, row.field).begin(), statusValues(b, row.field).begin());
                EXPECT_EQ(statusValues(r, row.field).size(), statusValues(b, row.field).size());
                break;
            // Returned by value, so here the numbers are compared.
            case StatusShape::Integer: EXPECT_EQ(statusInteger(r, row.field), statusInteger(b, row.field)); break;
            case StatusShape::PerJoint:
            case StatusShape::Scalar:
            case StatusShape::Real:
            case StatusShape::Reals:
            case StatusShape::Integers:
            case StatusShape::JointNumber:
            case StatusShape::Text:
            case StatusShape::Words: break;  // one form each (Words rows lie behind the block)
        }
        // A Words row inside the block would leave the switch without being compared. This check
        // makes it fail and calls for a comparison to be added above.
        EXPECT_NE(row.shape, StatusShape::Words);
    }
}

// The published forms copy out of the snapshot, as many joints as the robot
// has (never past the record).
TEST(StatusFields, PublishedFormsReadTheSnapshotForTheRobotsJoints) {
    const DataBlockPrefix b = numberedBlock();
    // The joint count is shared by the whole process, so it is kept here and written back on the
    // last line.
    const int savedJoints = GlobalValue::s_joint_count.load();
    {
        // Held just for the write; the inner scope releases the lock before the published forms
        // are called.
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        // Replaces only the block part of the snapshot; the members behind it are set separately
        // below.
        static_cast<DataBlockPrefix&>(StatusSnapshot::s_data_block) = b;
    }
    EXPECT_EQ(publishedPose(StatusField::FlangeSpeed), b.flangeVelocity);
    EXPECT_EQ(publishedValue(StatusField::SafetyState), b.safetyState);
    EXPECT_EQ(publishedReal(StatusField::JogSpeed), b.jogSpeed);
    {
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        // These three members lie behind the published block, so the checks that follow show that
        // the published forms read the whole record. All six numbers are exact in a float, and
        // each is different.
        StatusSnapshot::s_data_block.endForceRaw = {1.5F, -2.5F, 3.5F, -0.25F, 0.5F, -0.75F};
        StatusSnapshot::s_data_block.collisionDetected = true;
        StatusSnapshot::s_data_block.forceControlActive = false;
    }
    EXPECT_EQ(publishedPose(StatusField::RawWrench), (FloatPose{1.5F, -2.5F, 3.5F, -0.25F, 0.5F, -0.75F}));
    EXPECT_TRUE(publishedFlag(StatusField::CollisionState));
    EXPECT_FALSE(publishedFlag(StatusField::ForceControlState));

    // A negative count gives no joints, as zero does; 6 and 7 are taken as they are; 9 is cut to
    // the number of joint records.
    const struct {
        int configured;
        std::size_t count;
    } counts[] = {{-1, 0}, {0, 0}, {6, 6}, {7, 7}, {9, DataBlockPrefix::kJointRecords}};
    for (const auto& c : counts) {
        GlobalValue::s_joint_count = c.configured;
        const JointValues v = publishedJoints(StatusField::TargetJointTorque);
        // Must hold before the loop, which trusts v.count as its bound.
        ASSERT_EQ(v.count, c.count) << c.configured;
        for (std::size_t j = 0; j < v.count; ++j) EXPECT_EQ(v.values[j], b.joints[j].commandTorque);
    }
    GlobalValue::s_joint_count = savedJoints;
}

// Every interface reports simulation when the mode is on or the bus is the
// simulated one.
TEST(StatusFields, RunsInSimulationIsTheModeOrTheSimulatedBus) {
    // All four combinations of the two flags, so reading only one of them, or requiring both,
    // fails at least one case.
    const struct {
        bool mode;
        bool bus;
        bool simulated;
    } cases[] = {{false, false, false}, {true, false, true}, {false, true, true}, {true, true, true}};
    DataBlock r;
    for (const auto& c : cases) {
        // The record is used again for each case, so both flags are set every time and nothing is
        // left over from the case before.
        r.simulation = c.mode;
        r.simulatedBus = c.bus;
        EXPECT_EQ(runsInSimulation(r), c.simulated) << "mode " << c.mode << ", bus " << c.bus;
    }
}

}  // namespace
}  // namespace rc::control
