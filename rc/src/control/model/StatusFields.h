#pragma once
// The status fields the outside interfaces report, one row each: its name,
// the member of the published block it is, its shape and its unit. Every
// reader of a listed field (the channels ARCHITECTURE.md names under the
// model) reads it through its row, so a field is the same value on every
// channel; each channel keeps its own copy discipline (one copy of the block
// under the snapshot mutex per reply or record) and its own wire form (keys,
// record layout, register scale and clamp).
//
// The rows (kStatusRows below) are the table: a field's name is the getters'
// name after "get_" (fc_mode_is_active whole), or one in that style for a
// field no getter names; its unit is the one the block holds it in (SI, the
// analog currents in mA).
//
// Most fields lie in the published block (DataBlockPrefix), the part the
// publisher copies in one assignment; a reader that copied only that part
// reads them through the DataBlockPrefix forms. The rest (the registers, the
// force sensor's wrenches, the last error's code, the collision axis, the
// brakes, the collision, force-control, hand-guiding, moving and at-home
// flags, the running time, the current program's name) lie in the record
// behind it (DataBlock) and are read through the DataBlock forms, which read
// every row of the block and the record. statusInBlock(f) says which a row
// is. Two rows are the robot model's own speed values as set (the block
// holds the arm cycle's copy of them as two further rows): statusSetting
// reads them from the model, statusInModel(f) says which they are. Three
// are the state machines' states at once (the block holds the arm cycle's
// copy): statusNow reads them, statusAtOnce(f) says which they are.
//
// The table is indexed by StatusField; a row's `field` equals its index
// (checked at compile time), so statusRow(f) is a constant-time lookup.
//
// Threading: the table is constant; the readers below read the block the
// caller passes (a copy it made) or, for the published* forms, copy the one
// field they return under the snapshot mutex.
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include "control/model/DataBlock.h"
#include "control/model/StatusSnapshot.h"

namespace rc::control {

class RobotModel;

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
    FlangePoseWorld,
    FlangeSpeedWorld,
    FlangeAccelerationWorld,
    WobjOffset,
    ActiveWobjOffset,
    RawWrench,
    ToolWrench,
    JointTemperature,
    JointTorqueRaw,
    CollisionState,
    ForceControlState,
    ProtectiveStopState,
    ToolButtons,
    ToolLoad,
    ToolInertia,
    ActiveLoad,
    FunctionRegisterIn,
    FunctionRegisterOut,
    BoolRegisterIn,
    BoolRegisterOut,
    WordRegisterIn,
    WordRegisterOut,
    FloatRegisterIn,
    FloatRegisterOut,
    ToolAnalogIn,
    LastErrorCode,
    CollisionAxis,
    ServoStatus,
    GlobalSpeed,
    JogSpeed,
    SystemEmergencyStop,
    ExternalEmergencyStop,
    SafetyModeInput,
    EnablingSwitch,
    SafetyConfigIn1,
    SafetyConfigIn2,
    SafetyConfigOut1,
    SafetyConfigOut2,
    JointVoltage,
    JointPeakVoltage,
    JointValleyVoltage,
    SyncTcpPoseBase,
    SyncJointPosition,
    SyncBase,
    SyncModel,
    TcpPoseBase,
    TcpPoseWorld,
    TcpPoseTool,
    BaseWrench,
    BrakeState,
    HandGuiding,
    DigitalOutputMode,
    Moving,
    SimulationMode,
    SimulatedBus,
    GlobalSpeedSetting,
    JogSpeedSetting,
    EncoderCount,
    AtHome,
    TcpSpeedBase,
    TotalRunTime,
    RunTime,
    ProgramRunTime,
    CurrentProgram,
    RobotStateNow,
    ProgramStateNow,
    SafetyStateNow,
};

enum class StatusShape : std::uint8_t {
    Pose,      // six values: x, y, z, rx, ry, rz (or fx, fy, fz, tx, ty, tz)
    PerJoint,  // one value per joint, joint 1 first
    Scalar,    // one integer
    Flags,     // a bank of on/off bytes (non-zero: on), I/O 0 first
    Values,    // a bank of floats, I/O 0 (or the first value) first
    Flag,      // one on/off value
    Words,     // a bank of unsigned 16-bit words, register 0 first
    Real,      // one double
    Reals,     // a bank of doubles, the first value first
    Integers,  // a bank of 32-bit integers, I/O 0 first
    JointNumber,  // one integer per joint, joint 1 first
    Integer,   // one whole number of a width of its own (a byte, an unsigned code), read whole
    Text,      // a text of at most StatusText::kCapacity bytes, held in place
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
    Celsius,       // deg C
    DriveCounts,   // the drive's raw 16-bit value
    Payload,       // kg, then the centre of mass x, y, z in m
    Inertia,       // kg m^2, the tool's six inertia values
    Register,      // the value as the peer or program wrote it
    Percent,       // percent of the full speed
    Counts,        // the encoder's pulses
    Seconds,       // s
    Milliseconds,  // ms
    Text,          // the text as written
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

template <class Block, auto Member>
using StatusBankElement =
    typename std::remove_reference_t<decltype(std::declval<const Block&>().*Member)>::value_type;

// The bank in the published block (Block DataBlockPrefix) or in the whole
// record (Block DataBlock, for a member of either part).
template <class Block, auto Member>
StatusBank<StatusBankElement<Block, Member>> bankOf(const Block& block) {
    const auto& array = block.*Member;
    return {array.data(), array.size()};
}

// A row reads its member through the published block (the `block*`
// members, null for a field behind it) and through the whole record (the
// `record*` members, set for every row of its shape).
struct StatusRow {
    StatusField field;
    const char* name;  // see the file's head
    StatusShape shape;
    StatusUnit unit;
    bool inBlock;  // a member of the published block
    FloatPose DataBlockPrefix::*pose;      // Pose rows
    float JointStatus::*joint;             // PerJoint rows
    std::int32_t DataBlockPrefix::*value;  // Scalar rows
    StatusBank<std::uint8_t> (*flags)(const DataBlockPrefix&);  // Flags rows
    StatusBank<float> (*values)(const DataBlockPrefix&);        // Values rows
    bool DataBlockPrefix::*flag;                                // Flag rows
    FloatPose DataBlock::*recordPose;
    StatusBank<std::uint8_t> (*recordFlags)(const DataBlock&);
    StatusBank<float> (*recordValues)(const DataBlock&);
    bool DataBlock::*recordFlag;
    StatusBank<std::uint16_t> (*recordWords)(const DataBlock&);  // Words rows
    // Shapes whose rows all lie in the published block have one form, which
    // reads the whole record too.
    double DataBlockPrefix::*real;                                 // Real rows
    StatusBank<double> (*reals)(const DataBlockPrefix&);           // Reals rows
    StatusBank<std::int32_t> (*integers)(const DataBlockPrefix&);  // Integers rows
    std::int32_t JointStatus::*jointNumber;                        // JointNumber rows
    std::int64_t (*integer)(const DataBlockPrefix&);               // Integer rows
    std::int64_t (*recordInteger)(const DataBlock&);
    // Real rows the robot model holds (not the block): the value as set.
    double (*setting)(const RobotModel&);
    std::string_view (*recordText)(const DataBlock&);  // Text rows
    // Scalar rows of the state machines' own variables (not the block): the
    // state at once.
    std::int32_t (*now)();
};

namespace status_rows {
constexpr StatusRow base(StatusField f, const char* name, StatusShape shape, StatusUnit u, bool inBlock) {
    StatusRow r{};
    r.field = f;
    r.name = name;
    r.shape = shape;
    r.unit = u;
    r.inBlock = inBlock;
    return r;
}
constexpr StatusRow pose(StatusField f, const char* name, FloatPose DataBlockPrefix::*m, StatusUnit u) {
    StatusRow r = base(f, name, StatusShape::Pose, u, true);
    r.pose = m;
    r.recordPose = m;
    return r;
}
constexpr StatusRow recordPose(StatusField f, const char* name, FloatPose DataBlock::*m, StatusUnit u) {
    StatusRow r = base(f, name, StatusShape::Pose, u, false);
    r.recordPose = m;
    return r;
}
constexpr StatusRow joint(StatusField f, const char* name, float JointStatus::*m, StatusUnit u) {
    StatusRow r = base(f, name, StatusShape::PerJoint, u, true);
    r.joint = m;
    return r;
}
constexpr StatusRow scalar(StatusField f, const char* name, std::int32_t DataBlockPrefix::*m) {
    StatusRow r = base(f, name, StatusShape::Scalar, StatusUnit::Number, true);
    r.value = m;
    return r;
}
constexpr StatusRow flag(StatusField f, const char* name, bool DataBlockPrefix::*m) {
    StatusRow r = base(f, name, StatusShape::Flag, StatusUnit::OnOff, true);
    r.flag = m;
    r.recordFlag = m;
    return r;
}
constexpr StatusRow recordFlag(StatusField f, const char* name, bool DataBlock::*m) {
    StatusRow r = base(f, name, StatusShape::Flag, StatusUnit::OnOff, false);
    r.recordFlag = m;
    return r;
}
template <auto Member>
constexpr StatusRow flags(StatusField f, const char* name) {
    StatusRow r = base(f, name, StatusShape::Flags, StatusUnit::OnOff, true);
    r.flags = &bankOf<DataBlockPrefix, Member>;
    r.recordFlags = &bankOf<DataBlock, Member>;
    return r;
}
template <auto Member>
constexpr StatusRow recordFlags(StatusField f, const char* name) {
    StatusRow r = base(f, name, StatusShape::Flags, StatusUnit::OnOff, false);
    r.recordFlags = &bankOf<DataBlock, Member>;
    return r;
}
template <auto Member>
constexpr StatusRow values(StatusField f, const char* name, StatusUnit u) {
    StatusRow r = base(f, name, StatusShape::Values, u, true);
    r.values = &bankOf<DataBlockPrefix, Member>;
    r.recordValues = &bankOf<DataBlock, Member>;
    return r;
}
template <auto Member>
constexpr StatusRow recordValues(StatusField f, const char* name, StatusUnit u) {
    StatusRow r = base(f, name, StatusShape::Values, u, false);
    r.recordValues = &bankOf<DataBlock, Member>;
    return r;
}
template <auto Member>
constexpr StatusRow recordWords(StatusField f, const char* name) {
    StatusRow r = base(f, name, StatusShape::Words, StatusUnit::Register, false);
    r.recordWords = &bankOf<DataBlock, Member>;
    return r;
}
template <auto Member>
constexpr StatusRow reals(StatusField f, const char* name, StatusUnit u) {
    StatusRow r = base(f, name, StatusShape::Reals, u, true);
    r.reals = &bankOf<DataBlockPrefix, Member>;
    return r;
}
template <auto Member>
constexpr StatusRow integers(StatusField f, const char* name) {
    StatusRow r = base(f, name, StatusShape::Integers, StatusUnit::Number, true);
    r.integers = &bankOf<DataBlockPrefix, Member>;
    return r;
}
constexpr StatusRow real(StatusField f, const char* name, double DataBlockPrefix::*m, StatusUnit u) {
    StatusRow r = base(f, name, StatusShape::Real, u, true);
    r.real = m;
    return r;
}
constexpr StatusRow jointNumber(StatusField f, const char* name, std::int32_t JointStatus::*m) {
    StatusRow r = base(f, name, StatusShape::JointNumber, StatusUnit::Number, true);
    r.jointNumber = m;
    return r;
}
// An Integer row's element, read whole (some have writers outside the
// snapshot mutex), in the published block or the whole record as bankOf.
template <class Block, auto Member>
std::int64_t wholeOf(const Block& block) {
    return relaxedLoad(block.*Member);
}
inline std::int64_t lastErrorCodeOf(const DataBlock& block) { return relaxedLoad(block.lastError.code); }
template <auto Member>
constexpr StatusRow integer(StatusField f, const char* name, StatusUnit u = StatusUnit::Number) {
    StatusRow r = base(f, name, StatusShape::Integer, u, true);
    r.integer = &wholeOf<DataBlockPrefix, Member>;
    r.recordInteger = &wholeOf<DataBlock, Member>;
    return r;
}
constexpr StatusRow recordInteger(StatusField f, const char* name, std::int64_t (*read)(const DataBlock&),
                                  StatusUnit u = StatusUnit::Number) {
    StatusRow r = base(f, name, StatusShape::Integer, u, false);
    r.recordInteger = read;
    return r;
}
// The robot model's speed values, each read whole (their setters write
// them without a lock); defined with the model's header in StatusFields.cpp.
double globalSpeedSettingOf(const RobotModel& model);
double jogSpeedSettingOf(const RobotModel& model);
constexpr StatusRow setting(StatusField f, const char* name, double (*read)(const RobotModel&), StatusUnit u) {
    StatusRow r = base(f, name, StatusShape::Real, u, false);
    r.setting = read;
    return r;
}
template <auto Member>
std::string_view recordTextOf(const DataBlock& block) {
    return (block.*Member).view();
}
template <auto Member>
constexpr StatusRow recordText(StatusField f, const char* name) {
    StatusRow r = base(f, name, StatusShape::Text, StatusUnit::Text, false);
    r.recordText = &recordTextOf<Member>;
    return r;
}
// The robot's, the program's and the safety state machines' states, each
// read whole; defined with their variables' header in StatusFields.cpp.
std::int32_t robotStateNow();
std::int32_t programStateNow();
std::int32_t safetyStateNow();
constexpr StatusRow now(StatusField f, const char* name, std::int32_t (*read)()) {
    StatusRow r = base(f, name, StatusShape::Scalar, StatusUnit::Number, false);
    r.now = read;
    return r;
}
}  // namespace status_rows

inline constexpr std::array<StatusRow, 103> kStatusRows = {{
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
    status_rows::flags<&DataBlockPrefix::digitalInputs>(StatusField::StandardDigitalIn, "standard_digital_in"),
    status_rows::flags<&DataBlockPrefix::digitalOutputs>(StatusField::StandardDigitalOut, "standard_digital_out"),
    status_rows::flags<&DataBlockPrefix::toolDigitalInputs>(StatusField::ToolDigitalIn, "tool_digital_in"),
    status_rows::flags<&DataBlockPrefix::toolDigitalOutputs>(StatusField::ToolDigitalOut, "tool_digital_out"),
    status_rows::flags<&DataBlockPrefix::funDigitalInputs>(StatusField::FunctionDigitalIn, "function_digital_in"),
    status_rows::flags<&DataBlockPrefix::funDigitalOutputs>(StatusField::FunctionDigitalOut, "function_digital_out"),
    status_rows::values<&DataBlockPrefix::analogCurrentInputs>(
        StatusField::AnalogCurrentIn, "standard_analog_current_in", StatusUnit::Milliampere),
    status_rows::values<&DataBlockPrefix::analogVoltageInputs>(
        StatusField::AnalogVoltageIn, "standard_analog_voltage_in", StatusUnit::Volt),
    status_rows::values<&DataBlockPrefix::analogCurrentOutputs>(
        StatusField::AnalogCurrentOut, "standard_analog_current_out", StatusUnit::Milliampere),
    status_rows::values<&DataBlockPrefix::analogVoltageOutputs>(
        StatusField::AnalogVoltageOut, "standard_analog_voltage_out", StatusUnit::Volt),
    status_rows::pose(StatusField::FlangePoseWorld, "flange_pose_world", &DataBlockPrefix::flangePoseWorld,
                      StatusUnit::Position),
    status_rows::pose(StatusField::FlangeSpeedWorld, "flange_speed_world", &DataBlockPrefix::flangeVelocityWorld,
                      StatusUnit::Speed),
    status_rows::pose(StatusField::FlangeAccelerationWorld, "flange_acceleration_world",
                      &DataBlockPrefix::flangeAccelerationWorld, StatusUnit::Acceleration),
    // The work object as set (RPC's getWobj) and the one the motion uses
    // (the script getters, port 2001): two fields.
    status_rows::pose(StatusField::WobjOffset, "wobj_offset", &DataBlockPrefix::wobjOffset, StatusUnit::Position),
    status_rows::pose(StatusField::ActiveWobjOffset, "active_wobj_offset", &DataBlockPrefix::activeWobjOffset,
                      StatusUnit::Position),
    // The force sensor's wrench as it reads it, and in the tool frame.
    status_rows::recordPose(StatusField::RawWrench, "ft", &DataBlock::endForceRaw, StatusUnit::Wrench),
    status_rows::recordPose(StatusField::ToolWrench, "end_force_tool", &DataBlock::endForceTool, StatusUnit::Wrench),
    status_rows::joint(StatusField::JointTemperature, "joints_temperature", &JointStatus::temperature,
                       StatusUnit::Celsius),
    status_rows::joint(StatusField::JointTorqueRaw, "joints_torque_raw", &JointStatus::torqueRaw,
                       StatusUnit::DriveCounts),
    status_rows::recordFlag(StatusField::CollisionState, "collision_state", &DataBlock::collisionDetected),
    status_rows::recordFlag(StatusField::ForceControlState, "fc_mode_is_active", &DataBlock::forceControlActive),
    status_rows::flag(StatusField::ProtectiveStopState, "robot_protective_stop_state",
                      &DataBlockPrefix::protectiveStopInput),
    // Button 1 (the hand-guiding one, T) first, then button 2 (S); RPC's
    // I/O status and port 2001's record send S first.
    status_rows::flags<&DataBlockPrefix::toolButtons>(StatusField::ToolButtons, "tool_button"),
    // The tool's own load (RPC's tool getters, the web, the cloud) and the
    // load the motion uses (the script getters, the field-bus images): two
    // fields.
    status_rows::values<&DataBlockPrefix::toolLoad>(StatusField::ToolLoad, "tool_load", StatusUnit::Payload),
    status_rows::values<&DataBlockPrefix::toolInertia>(StatusField::ToolInertia, "tool_inertia", StatusUnit::Inertia),
    status_rows::values<&DataBlockPrefix::activeLoad>(StatusField::ActiveLoad, "active_load", StatusUnit::Payload),
    // Registers: their elements have writers outside the snapshot mutex (the
    // interface cycle, the field buses, the register setters).
    status_rows::recordFlags<&DataBlock::funBoolRegisterInputs>(StatusField::FunctionRegisterIn, "function_reg_in"),
    status_rows::recordFlags<&DataBlock::funBoolRegisterOutputs>(StatusField::FunctionRegisterOut, "function_reg_out"),
    status_rows::recordFlags<&DataBlock::boolRegisterInputs>(StatusField::BoolRegisterIn, "bool_reg_in"),
    status_rows::recordFlags<&DataBlock::boolRegisterOutputs>(StatusField::BoolRegisterOut, "bool_reg_out"),
    // Word registers are unsigned 16-bit words; each channel keeps its wire
    // form: RPC's I/O status sends the bit pattern as i16 (0xFFFF reads -1)
    // and read_word_reg the unsigned value, the web and the script getters
    // the unsigned number, port 2001 and the field buses the word itself.
    status_rows::recordWords<&DataBlock::wordRegisterInputs>(StatusField::WordRegisterIn, "word_reg_in"),
    status_rows::recordWords<&DataBlock::wordRegisterOutputs>(StatusField::WordRegisterOut, "word_reg_out"),
    status_rows::recordValues<&DataBlock::floatRegisterInputs>(StatusField::FloatRegisterIn, "float_reg_in",
                                                               StatusUnit::Register),
    status_rows::recordValues<&DataBlock::floatRegisterOutputs>(StatusField::FloatRegisterOut, "float_reg_out",
                                                                StatusUnit::Register),
    // The tool board's two analog inputs as the board reads them (the
    // standard analog banks above are floats).
    status_rows::reals<&DataBlockPrefix::toolAnalogInputs>(StatusField::ToolAnalogIn, "tool_analog_voltage_in",
                                                           StatusUnit::Volt),
    status_rows::recordInteger(StatusField::LastErrorCode, "last_error_code", &status_rows::lastErrorCodeOf),
    // The joint the collision was detected on (0: none).
    status_rows::recordInteger(StatusField::CollisionAxis, "collision_axis",
                               &status_rows::wholeOf<DataBlock, &DataBlock::collisionAxis>),
    // The drive's status of each joint; 2 is "servo ready".
    status_rows::jointNumber(StatusField::ServoStatus, "servo_status", &JointStatus::servoStatus),
    status_rows::real(StatusField::GlobalSpeed, "global_speed", &DataBlockPrefix::globalSpeed, StatusUnit::Percent),
    status_rows::real(StatusField::JogSpeed, "jog_speed", &DataBlockPrefix::jogSpeed, StatusUnit::Percent),
    // The safety board's inputs and outputs.
    status_rows::flag(StatusField::SystemEmergencyStop, "system_emergency_stop", &DataBlockPrefix::systemEmergencyStop),
    status_rows::flag(StatusField::ExternalEmergencyStop, "external_emergency_stop",
                      &DataBlockPrefix::externalEmergencyStop),
    status_rows::flag(StatusField::SafetyModeInput, "safety_mode_input", &DataBlockPrefix::safetyModeInput),
    status_rows::flag(StatusField::EnablingSwitch, "enabling_switch", &DataBlockPrefix::enablingSwitch),
    status_rows::flag(StatusField::SafetyConfigIn1, "robot_safety_in_1", &DataBlockPrefix::safetyConfigInput0),
    status_rows::flag(StatusField::SafetyConfigIn2, "robot_safety_in_2", &DataBlockPrefix::safetyConfigInput1),
    status_rows::flag(StatusField::SafetyConfigOut1, "robot_safety_out_1", &DataBlockPrefix::safetyConfigOutput0),
    status_rows::flag(StatusField::SafetyConfigOut2, "robot_safety_out_2", &DataBlockPrefix::safetyConfigOutput1),
    status_rows::joint(StatusField::JointVoltage, "joints_voltage", &JointStatus::voltage, StatusUnit::Volt),
    status_rows::joint(StatusField::JointPeakVoltage, "joints_peak_voltage", &JointStatus::peakVoltage,
                       StatusUnit::Volt),
    status_rows::joint(StatusField::JointValleyVoltage, "joints_valley_voltage", &JointStatus::valleyVoltage,
                       StatusUnit::Volt),
    // The dual-robot partner as this robot reads it.
    status_rows::reals<&DataBlockPrefix::syncTcpPoseBase>(StatusField::SyncTcpPoseBase, "sync_tcp_pose_base",
                                                          StatusUnit::Position),
    status_rows::reals<&DataBlockPrefix::syncJointPosition>(StatusField::SyncJointPosition, "sync_joints_position",
                                                            StatusUnit::JointAngle),
    status_rows::reals<&DataBlockPrefix::syncBase>(StatusField::SyncBase, "sync_base", StatusUnit::Position),
    status_rows::integer<&DataBlockPrefix::syncModel>(StatusField::SyncModel, "sync_model"),
    // The TCP pose in the base, world and tool frames (tcp_pose is the user
    // frame's).
    status_rows::pose(StatusField::TcpPoseBase, "tcp_pose_base", &DataBlockPrefix::tcpPose, StatusUnit::Position),
    status_rows::pose(StatusField::TcpPoseWorld, "tcp_pose_world", &DataBlockPrefix::tcpPoseWorld,
                      StatusUnit::Position),
    status_rows::pose(StatusField::TcpPoseTool, "tcp_pose_tool", &DataBlockPrefix::tcpPoseTool, StatusUnit::Position),
    // The force sensor's wrench in the base frame.
    status_rows::recordPose(StatusField::BaseWrench, "end_force_base", &DataBlock::endForceBase, StatusUnit::Wrench),
    // One byte per joint, joint 1 first; only the robot's joints are sent.
    status_rows::recordFlags<&DataBlock::brakeState>(StatusField::BrakeState, "brake_state"),
    status_rows::recordFlag(StatusField::HandGuiding, "hand_guiding", &DataBlock::handGuiding),
    status_rows::integers<&DataBlockPrefix::digitalOutputModes>(StatusField::DigitalOutputMode, "digital_output_mode"),
    // Some joint's commanded speed above the moving threshold.
    status_rows::recordFlag(StatusField::Moving, "moving", &DataBlock::moving),
    // The simulation mode as switched, and the simulated bus (no EtherCAT
    // hardware); runsInSimulation() below is the two together.
    status_rows::flag(StatusField::SimulationMode, "simulation_mode", &DataBlockPrefix::simulation),
    status_rows::flag(StatusField::SimulatedBus, "simulated_bus", &DataBlockPrefix::simulatedBus),
    // The speed override and the jog speed as set in the robot model, which
    // RPC's getters, port 2001, the field-bus images, the interface cycle and
    // SRCI report at once; global_speed and jog_speed above are the arm
    // cycle's copy of them as published (the web, the script getters,
    // Modbus), up to a tick and a publication later.
    status_rows::setting(StatusField::GlobalSpeedSetting, "global_speed_setting", &status_rows::globalSpeedSettingOf,
                         StatusUnit::Percent),
    status_rows::setting(StatusField::JogSpeedSetting, "jog_speed_setting", &status_rows::jogSpeedSettingOf,
                         StatusUnit::Percent),
    // The encoder interface's count.
    status_rows::integer<&DataBlockPrefix::encoderCount>(StatusField::EncoderCount, "encoder_count",
                                                         StatusUnit::Counts),
    status_rows::recordFlag(StatusField::AtHome, "robot_at_home_position_state", &DataBlock::atHome),
    // The TCP speed in the base frame (tcp_speed is the user frame's).
    status_rows::pose(StatusField::TcpSpeedBase, "tcp_speed_base", &DataBlockPrefix::tcpVelocity, StatusUnit::Speed),
    // The controller's accumulated running time, kept across starts.
    status_rows::recordInteger(StatusField::TotalRunTime, "total_run_time",
                               &status_rows::wholeOf<DataBlock, &DataBlock::totalRunTime>, StatusUnit::Seconds),
    // Whole seconds since this process started.
    status_rows::recordInteger(StatusField::RunTime, "run_time", &status_rows::wholeOf<DataBlock, &DataBlock::runTime>,
                               StatusUnit::Seconds),
    // The running program's time so far, 0 while no program task is active.
    status_rows::recordInteger(StatusField::ProgramRunTime, "program_run_time",
                               &status_rows::wholeOf<DataBlock, &DataBlock::programRunTime>, StatusUnit::Milliseconds),
    // The running program's name as its run was asked for (relative to the
    // project); written under the snapshot mutex, read under it.
    status_rows::recordText<&DataBlock::currentProgram>(StatusField::CurrentProgram, "current_program"),
    // The three states as the state machines hold them, which SRCI reads at
    // once for its power state, its safety messages and its moves' starts;
    // robot_state, program_state and safety_state above are the arm cycle's
    // copy of them as published, a tick and a publication later.
    status_rows::now(StatusField::RobotStateNow, "robot_state_now", &status_rows::robotStateNow),
    status_rows::now(StatusField::ProgramStateNow, "program_state_now", &status_rows::programStateNow),
    status_rows::now(StatusField::SafetyStateNow, "safety_state_now", &status_rows::safetyStateNow),
}};

namespace status_rows {
constexpr bool inFieldOrder() {
    for (std::size_t i = 0; i < kStatusRows.size(); ++i)
        if (static_cast<std::size_t>(kStatusRows[i].field) != i) return false;
    return true;
}
}  // namespace status_rows
static_assert(status_rows::inFieldOrder(), "each row sits at its field's index");
static_assert(kStatusRows.size() == static_cast<std::size_t>(StatusField::SafetyStateNow) + 1,
              "every field has its row");

constexpr const StatusRow& statusRow(StatusField f) { return kStatusRows[static_cast<std::size_t>(f)]; }

// ---- reading a block the caller copied ----
// (references into it, so a reader of a shared block may load the element
// with relaxedLoad)

// Whether a row's member lies in the published block, so that the
// DataBlockPrefix forms below read it (they are for those rows only).
constexpr bool statusInBlock(StatusField f) { return statusRow(f).inBlock; }

// A Pose row's six values.
inline const FloatPose& statusPose(const DataBlockPrefix& block, StatusField f) {
    assert(statusInBlock(f));
    return block.*(statusRow(f).pose);
}
inline const FloatPose& statusPose(const DataBlock& block, StatusField f) {
    return block.*(statusRow(f).recordPose);
}
// A PerJoint row's value of joint j (from 0, below kJointRecords).
inline const float& statusJoint(const DataBlockPrefix& block, StatusField f, std::size_t j) {
    return block.joints[j].*(statusRow(f).joint);
}
// A Scalar row's value.
inline const std::int32_t& statusValue(const DataBlockPrefix& block, StatusField f) {
    assert(statusInBlock(f));
    return block.*(statusRow(f).value);
}
// A Flag row's value.
inline const bool& statusFlag(const DataBlockPrefix& block, StatusField f) {
    assert(statusInBlock(f));
    return block.*(statusRow(f).flag);
}
inline const bool& statusFlag(const DataBlock& block, StatusField f) {
    return block.*(statusRow(f).recordFlag);
}

// A Flags, Values or Words row's bank.
inline StatusBank<std::uint8_t> statusFlags(const DataBlockPrefix& block, StatusField f) {
    assert(statusInBlock(f));
    return statusRow(f).flags(block);
}
inline StatusBank<std::uint8_t> statusFlags(const DataBlock& block, StatusField f) {
    return statusRow(f).recordFlags(block);
}
inline StatusBank<float> statusValues(const DataBlockPrefix& block, StatusField f) {
    assert(statusInBlock(f));
    return statusRow(f).values(block);
}
inline StatusBank<float> statusValues(const DataBlock& block, StatusField f) {
    return statusRow(f).recordValues(block);
}
inline StatusBank<std::uint16_t> statusWords(const DataBlock& block, StatusField f) {
    return statusRow(f).recordWords(block);
}

// Whether a row is a value of the robot model rather than of the block
// (statusSetting below reads it; the block's forms do not).
constexpr bool statusInModel(StatusField f) { return statusRow(f).setting != nullptr; }

// A Real row's value.
inline const double& statusReal(const DataBlockPrefix& block, StatusField f) {
    assert(!statusInModel(f));
    return block.*(statusRow(f).real);
}
// A Real row of the robot model: its value as set, read whole.
inline double statusSetting(const RobotModel& model, StatusField f) {
    assert(statusInModel(f));
    return statusRow(f).setting(model);
}
// Whether a row is a state machine's own state rather than the block's
// (statusNow below reads it; the block's forms do not).
constexpr bool statusAtOnce(StatusField f) { return statusRow(f).now != nullptr; }
// Such a row's state at this moment.
inline std::int32_t statusNow(StatusField f) {
    assert(statusAtOnce(f));
    return statusRow(f).now();
}
// A Text row's text; the caller holds the snapshot mutex for the snapshot.
inline std::string_view statusText(const DataBlock& block, StatusField f) { return statusRow(f).recordText(block); }

// A JointNumber row's value of joint j (from 0, below kJointRecords).
inline const std::int32_t& statusJointNumber(const DataBlockPrefix& block, StatusField f, std::size_t j) {
    return block.joints[j].*(statusRow(f).jointNumber);
}
// A Reals or Integers row's bank.
inline StatusBank<double> statusReals(const DataBlockPrefix& block, StatusField f) { return statusRow(f).reals(block); }
inline StatusBank<std::int32_t> statusIntegers(const DataBlockPrefix& block, StatusField f) {
    return statusRow(f).integers(block);
}
// An Integer row's value, its element read whole.
inline std::int64_t statusInteger(const DataBlockPrefix& block, StatusField f) {
    assert(statusInBlock(f));
    return statusRow(f).integer(block);
}
inline std::int64_t statusInteger(const DataBlock& block, StatusField f) { return statusRow(f).recordInteger(block); }

// Whether the robot runs in simulation, as every interface reports it: the
// simulation mode is on, or the controller drives the simulated bus, whose
// arm is simulated whatever the mode. The checks a real arm needs
// (collision detection, the enabling switch, hand guiding) look at the mode
// alone, so that the simulated arm keeps them. For the live record or the
// snapshot; each flag is read whole.
inline bool runsInSimulation(const DataBlockPrefix& record) {
    return relaxedLoad(statusFlag(record, StatusField::SimulationMode)) ||
           relaxedLoad(statusFlag(record, StatusField::SimulatedBus));
}

// ---- reading the published snapshot ----

// The joints the robot has, at most the record's kJointRecords (0 before
// the robot model is known).
std::size_t statusJointCount();

// One field copied out of the snapshot under its mutex, so the values are
// of one publication.
// Each element is read whole (the record's fields behind the published
// block have writers outside the mutex).
FloatPose publishedPose(StatusField f);
std::int32_t publishedValue(StatusField f);
bool publishedFlag(StatusField f);
double publishedReal(StatusField f);

struct JointValues {
    std::array<float, DataBlockPrefix::kJointRecords> values{};
    std::size_t count = 0;  // statusJointCount() at the copy
};
JointValues publishedJoints(StatusField f);

}  // namespace rc::control
