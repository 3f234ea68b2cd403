#pragma once
// The cycle output record: the robot's state as the arm cycle publishes it
// once per 4 ms tick on its "Robot_Info" port, and the layout of the status
// snapshot that every outside interface answers from.
//
// Two process-wide instances exist: GlobalValue::s_data_robot, the working
// copy that the arm cycle thread fills field by field during its tick (a few
// flags and the I/O fields have other single writers: tasks, the bus cycle,
// the bus controller), and the status publisher's snapshot. The record is
// passed by value between threads of one process; it is never written to a
// file or sent as bytes.
//
// Everything from robotState through the dual-robot synchronisation values
// is one trivially copyable block (DataBlockPrefix): the publisher copies it
// into the snapshot in one assignment under its mutex (copyPublishedFrom), so
// a reader that takes the same mutex never sees two ticks mixed. Strings,
// the time pointer and the error record come after it.
#include <array>
#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "control/base/RCError.h"

namespace rc::control {

// x, y, z (m), rx, ry, rz (rad, RPY type 0) or their rates.
using FloatPose = std::array<float, v::common::kCartesianAxes>;

struct JointStatus {
    std::int32_t servoStatus;  // drive status, 2 = servo ready
    std::uint8_t motionMode;
    float commandPosition;  // set-point plus the control offsets, as sent
    float commandVelocity;
    float commandAcceleration;
    float commandTorque;
    float position;  // measured
    float velocity;
    float acceleration;
    float torque;
    float temperature;  // deg C
    float torqueRaw;    // the drive's raw 16-bit actual torque
    float voltage;      // V
    float peakVoltage;
    float valleyVoltage;
};

// A text the record holds in place, at most kCapacity bytes: writing it
// allocates nothing, and a longer text (a name a peer sent) is cut at the
// last whole UTF-8 character within the bound, since the channels send it
// as JSON text.
class StatusText {
public:
    // A file's longest path (PATH_MAX less its NUL): every program the
    // controller can open fits.
    static constexpr std::size_t kCapacity = 4095;

    StatusText() = default;
    // Only the text's own bytes are copied: the record is copied whole every
    // tick, and a short name in a 4 KiB room would otherwise cost 4 KiB.
    StatusText(const StatusText& other) { *this = other; }
    StatusText& operator=(const StatusText& other) {
        if (this != &other) *this = other.view();
        return *this;
    }
    StatusText& operator=(std::string_view text);
    std::string_view view() const { return {bytes_.data(), length_}; }
    bool empty() const { return length_ == 0; }
    std::size_t size() const { return length_; }

    friend bool operator==(const StatusText& a, std::string_view b) { return a.view() == b; }
    friend bool operator!=(const StatusText& a, std::string_view b) { return a.view() != b; }

private:
    std::array<char, kCapacity> bytes_{};
    std::size_t length_ = 0;
};
std::ostream& operator<<(std::ostream& out, const StatusText& text);

// A serial line as the I/O control returns it; the change counter moves
// whenever new data arrived.
struct SerialMirror {
    std::uint16_t changeCount;
    std::uint16_t length;
    std::array<std::uint8_t, 32> data;
};

struct CanMirror {
    std::uint16_t changeCount;
    std::uint32_t id;
    std::uint16_t length;
    std::array<std::uint8_t, 8> data;
};

struct DataBlockPrefix {
    static constexpr std::size_t kNameSize = 32;  // 31 characters and the NUL
    static constexpr std::size_t kJointRecords = v::common::kRecordJoints;

    // State and settings.
    std::int32_t robotState;      // 0 Start .. 7 Update
    std::int32_t programState;    // 0 Stopped .. 5 TaskRunning
    std::int32_t safetyState;
    std::int32_t operationMode;   // 0 manual, 1 auto, 2 remote
    bool reduceModeInput;
    bool simulation;    // the simulation mode switched on (the axes follow their set-points)
    bool simulatedBus;  // no EtherCAT hardware: the whole arm is simulated
    double globalSpeed;  // percent
    double jogSpeed;     // percent

    // Tool, work object and payload.
    char toolName[kNameSize];
    FloatPose toolOffset;
    std::array<float, 4> toolLoad;  // kg, centre of mass x, y, z (m)
    std::array<float, 6> toolInertia;
    char wobjName[kNameSize];
    FloatPose wobjOffset;
    FloatPose activeWobjOffset;
    std::array<float, 4> activeLoad;

    // Cartesian command values.
    FloatPose flangeCommandPoseWorld;
    FloatPose flangeCommandVelocityWorld;
    FloatPose flangeCommandAccelerationWorld;
    FloatPose tcpCommandPose;
    FloatPose tcpCommandVelocity;
    FloatPose tcpCommandAcceleration;
    FloatPose cartForceCommand;
    FloatPose tcpCommandPoseUser;
    FloatPose tcpCommandVelocityUser;
    FloatPose tcpCommandAccelerationUser;

    // Cartesian measured values.
    FloatPose flangePose;
    FloatPose flangeVelocity;
    FloatPose flangeAcceleration;
    FloatPose flangePoseUser;
    FloatPose flangeVelocityUser;
    FloatPose flangeAccelerationUser;
    FloatPose flangePoseWorld;
    FloatPose flangeVelocityWorld;
    FloatPose flangeAccelerationWorld;
    FloatPose tcpPose;
    FloatPose tcpVelocity;
    FloatPose tcpAcceleration;
    FloatPose tcpPoseUser;
    FloatPose tcpVelocityUser;
    FloatPose tcpAccelerationUser;
    FloatPose tcpPoseWorld;
    FloatPose tcpVelocityWorld;
    FloatPose tcpAccelerationWorld;
    FloatPose tcpForce;
    FloatPose tcpPoseTool;

    // Joints, joint 1 first.
    std::array<JointStatus, kJointRecords> joints;

    // Tool board.
    SerialMirror toolRs485Receive;
    std::array<std::uint8_t, 8> toolDigitalInputs;
    // Tool outputs 0..7 as tasks and rules set them; the board has the
    // first two.
    std::array<std::uint8_t, 8> toolDigitalOutputs;
    std::array<std::uint8_t, 2> toolButtons;
    std::array<double, 2> toolAnalogInputs;  // V
    double toolBoardTemperature;             // deg C
    std::array<std::int16_t, 3> toolAcceleration;  // thousandths of g

    // Safety I/O.
    bool systemEmergencyStop;
    bool externalEmergencyStop;
    bool protectiveStopInput;
    bool safetyModeInput;
    bool enablingSwitch;
    bool safetyConfigInput0;
    bool safetyConfigInput1;
    bool safetyIoSpare;
    bool safetyConfigOutput0;
    bool safetyConfigOutput1;

    // Controller I/O.
    std::int32_t encoderCount;
    std::array<std::uint8_t, 8> funDigitalInputs;
    std::array<std::uint8_t, 8> funDigitalOutputs;
    std::array<std::uint8_t, 16> digitalInputs;
    std::array<std::uint8_t, 16> digitalOutputs;
    std::array<std::int32_t, 16> digitalOutputModes;
    std::array<float, 4> analogCurrentInputs;
    std::array<float, 4> analogVoltageInputs;
    std::array<float, 4> analogCurrentOutputs;
    std::array<float, 4> analogVoltageOutputs;

    // Dual-robot synchronisation: the partner's pose and joints as this
    // robot (the client) reads them from the shared registers each tick;
    // published with the tick they were read in.
    std::array<double, v::common::kCartesianAxes> syncTcpPoseBase;  // m, rad
    std::array<double, v::common::kArmJoints> syncJointPosition;  // rad
    std::array<double, v::common::kCartesianAxes> syncBase;
    std::int8_t syncModel;
};

static_assert(std::is_trivially_copyable<DataBlockPrefix>::value,
              "the published block is copied in one assignment");

class DataBlock : public DataBlockPrefix {
public:
    static constexpr std::size_t kFunBoolRegisters = 16;
    static constexpr std::size_t kBoolRegisters = 64;
    static constexpr std::size_t kWordRegisters = 32;
    static constexpr std::size_t kFloatRegisters = 32;
    static constexpr std::size_t kHandTeachParams = 18;
    static constexpr std::int32_t kDefaultHandTeachParam = 50;
    static constexpr std::int32_t kDefaultPort2001Frequency = 10;  // Hz
    // A joint moves when its commanded speed exceeds 0.01 deg/s.
    static constexpr double kMovingThreshold = 0.00017453292519943296;  // rad/s

    // A slot's name. The arm cycle publishes the whole record every tick
    // by copying it into the port's buffers: the text is copied only where
    // it differs from the one the buffer holds, so a name that stands costs
    // the tick no string assignment.
    class SlotName : public std::string {
    public:
        using std::string::string;
        using std::string::operator=;
        SlotName() = default;
        SlotName(const SlotName&) = default;
        SlotName(SlotName&&) = default;
        SlotName& operator=(const SlotName& other) {
            if (static_cast<const std::string&>(*this) != static_cast<const std::string&>(other))
                std::string::operator=(other);
            return *this;
        }
        SlotName& operator=(SlotName&&) = default;
        ~SlotName() = default;
    };

    // Records no step of the arm cycle fills; reported as they stand.
    struct StateSlot {
        SlotName name;
        std::int64_t value64;
        std::int32_t value32;
        std::array<double, 2> pair;
        double value;
        bool flag;
        std::array<double, v::common::kCartesianAxes> pose;
        bool flag2;
    };
    struct ValueSlot {
        SlotName name;
        std::int32_t value32;
        double value;
    };

    // Zeroes every field, then sets the hand-guiding settings to 50 and the
    // streaming rate to 10 Hz.
    DataBlock();
    DataBlock(const DataBlock&) = default;
    DataBlock& operator=(const DataBlock&) = default;
    DataBlock(DataBlock&&) = default;
    DataBlock& operator=(DataBlock&&) = default;

    // The published block of `sample` in one assignment; the caller holds
    // the snapshot's mutex. Allocates nothing.
    void copyPublishedFrom(const DataBlock& sample) {
        static_cast<DataBlockPrefix&>(*this) = static_cast<const DataBlockPrefix&>(sample);
    }

    // Copies a tool or work-object name into its 32-byte field; an empty
    // name keeps the one written before, a longer one is cut to 31
    // characters (never left without its NUL).
    static void setName(char (&field)[kNameSize], const char* name);

    // Serial and CAN mirrors of the controller's I/O board.
    CanMirror canReceive{};
    CanMirror canTransmit{};
    SerialMirror rs485Receive{};
    SerialMirror rs485Transmit{};
    SerialMirror rs232Receive{};
    SerialMirror rs232Transmit{};

    // Registers. They live in the status snapshot (StatusSnapshot's
    // record), not in the arm cycle's working copy: every reader and writer
    // of an element, real-time or not, goes through relaxedLoad/relaxedStore.
    // Word registers are unsigned 16-bit words.
    std::array<std::uint8_t, kFunBoolRegisters> funBoolRegisterInputs{};
    std::array<std::uint8_t, kFunBoolRegisters> funBoolRegisterOutputs{};
    std::array<std::uint8_t, kBoolRegisters> boolRegisterInputs{};
    std::array<std::uint8_t, kBoolRegisters> boolRegisterOutputs{};
    std::array<std::uint16_t, kWordRegisters> wordRegisterInputs{};
    std::array<std::uint16_t, kWordRegisters> wordRegisterOutputs{};
    std::array<float, kFloatRegisters> floatRegisterInputs{};
    std::array<float, kFloatRegisters> floatRegisterOutputs{};

    // Run times and error.
    std::int64_t runTime{};         // s since the process started
    std::int64_t totalRunTime{};    // accumulated s
    std::int64_t programRunTime{};  // ms of program running
    StatusText currentProgram{};  // the running program's name as its run was asked for
    std::tm* localTime{};
    RCError lastError{};

    // Flags.
    bool handGuiding{};
    bool collisionDetected{};
    std::uint8_t collisionAxis{};
    std::array<std::uint8_t, v::common::kRecordJoints> brakeState{};
    bool baseForceSensorConnected{};
    FloatPose baseForce{};
    bool endForceSensorConnected{};
    FloatPose endForceRaw{};
    FloatPose endForceBase{};
    FloatPose endForceTool{};
    bool forceControlActive{};
    bool conveyorTrackingActive{};
    bool queueConveyorTrackingActive{};
    bool programTaskActive{};
    std::array<std::int32_t, kHandTeachParams> handTeachParams{};
    bool realtimeControlActive{};
    bool powerOnJointPosFault{};
    bool atHome{};
    bool moving{};
    std::int32_t port2001Frequency{};  // Hz

    // Further state.
    bool powerOn{};
    std::array<StateSlot, 3> stateSlots{};
    std::array<ValueSlot, 9> valueSlots{};
    std::int64_t wallClockTime{};  // s since the epoch
    bool pendantCalib{};
    std::array<std::uint32_t, v::common::kRecordJoints> jointErrorCode{};
    std::array<std::uint32_t, v::common::kRecordJoints> jointStatusWord{};
    double cartSpeedValue{};  // m/s
    std::array<double, v::common::kCartesianAxes> baseForceVector{};
    std::array<double, v::common::kCartesianAxes> cartForceAux{};
};

}  // namespace rc::control
