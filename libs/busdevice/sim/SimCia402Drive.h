#pragma once
// A simulated CiA 402 servo drive behind one joint: every bus cycle it takes
// the control word, mode of operation and set-points the controller wrote
// into the output image, runs the drive's device state machine as the
// profile defines it (one transition per cycle, fault reaction, fault reset
// on the rising edge of bit 7), follows the set-points of the cyclic
// synchronous position, velocity or torque mode while operation is enabled,
// and answers status word, mode display, actual values and error code in
// the input image. The joint follows its command through the second-order
// lag the axis control models an unbound joint with (damping 0.5, 15 Hz on
// the output side, 30 Hz on the motor side).
//
// The joint module is fed by the arm power: before the first power-up it
// stays Not ready to switch on; without power "voltage enabled" stays clear,
// Switch on is not taken, and losing it while switched on is an
// under-voltage fault. A fault can be injected, and a following
// error beyond the window set here is a fault as well.
//
// Actual torque: while operation is enabled the current loop follows the
// target torque the controller writes (its feed-forward in the position and
// velocity modes, the set-point in the torque mode), and the drive reports
// that current plus what an external load on the joint adds (set here, in
// the drive's unit, per mille of rated current); otherwise the joint rests
// on its brake and the drive reports no torque.
//
// Holding brake: the drive's parameter service (object 0x2020: the write
// command, the value word, then the parameter number plus 0x10000) takes the
// brake parameter 60: 1 lets the drive work the brake (open while operation
// is enabled, the default), 65535 releases it, 0 keeps it closed for the
// brake test. In the cyclic torque mode a closed brake holds the joint while
// the applied torque (target plus external, per mille of rated current)
// stays at or below the brake's holding torque, and lets it slip at the slip
// speed in the torque's direction above it. A drive-worked brake leaves the
// joint as the torque mode holds it without one.
//
// Absolute-encoder compensation: object 0x7010 holds the drive's table of
// compensation values (sub-index n: value n, a 32-bit float), which reads
// back as written; the flash command (sub-index 0x0B, value 2063) stores the
// whole table in the drive's flash, which keeps it until the next such
// command. Any other word written to sub-index 0x0B is the table's value 11.
// Every other parameter written through that service is kept (the last
// value word per parameter number, numbers below kParamSlots), and the read
// service (object 0x2020: the read command, the number plus 100 times 256,
// the length word, the start word; then three words from object 0x2030)
// answers the kept magnitude, with 0x100000 for a flagged one, in its first
// reply word; a parameter never written reads 0.
//
// Ownership: the bus's device set owns the models; a model keeps no pointer
// to the maps it resolved its variables from.
// Threading: onCycle, sdoDownload and sdoUpload run on the bus clock thread, allocate
// nothing and take no lock. setMainPower, injectFault, setExternalTorque,
// the brake setters and the getters may be called from any thread (single
// atomic words); the other setters before the bus runs.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "busdevice/ethercat/DataMapBase.h"
#include "busdevice/ethercat/NameMapDriver.h"
#include "busdevice/sim/JointLag.h"
#include "busdevice/sim/SimPdoVariable.h"
#include "common/CyclePeriods.h"
#include "mbl/Filter.h"

namespace v::busdevice {

class SimCia402Drive {
public:
    // Device states, numbered as the axis control decodes them.
    enum State : int {
        kNotReadyToSwitchOn = 0,
        kSwitchOnDisabled = 1,
        kReadyToSwitchOn = 2,
        kSwitchedOn = 3,
        kOperationEnabled = 4,
        kQuickStopActive = 5,
        kFaultReactionActive = 6,
        kFault = 7,
    };

    // Modes of operation the drive runs.
    static constexpr std::int8_t kCyclicPosition = 8;
    static constexpr std::int8_t kCyclicVelocity = 9;
    static constexpr std::int8_t kCyclicTorque = 10;

    // Status-word bits.
    static constexpr std::uint16_t kSwReadyToSwitchOn = 0x0001;
    static constexpr std::uint16_t kSwSwitchedOn = 0x0002;
    static constexpr std::uint16_t kSwOperationEnabled = 0x0004;
    static constexpr std::uint16_t kSwFault = 0x0008;
    static constexpr std::uint16_t kSwVoltageEnabled = 0x0010;
    static constexpr std::uint16_t kSwQuickStop = 0x0020;  // set while no quick stop is active
    static constexpr std::uint16_t kSwSwitchOnDisabled = 0x0040;
    static constexpr std::uint16_t kSwRemote = 0x0200;
    static constexpr std::uint16_t kSwFollowsCommand = 0x1000;  // cyclic modes: set-points are followed
    static constexpr std::uint16_t kSwFollowingError = 0x2000;  // cyclic position mode

    // Error-code bits the drive reports (bit n - 1 is the drive's error n).
    static constexpr std::uint32_t kUnderVoltageFault = 0x00000001;
    static constexpr std::uint32_t kFollowingErrorFault = 0x00000040;

    // The axis control's model of an unbound joint.
    static constexpr double kModelDamping = JointLag::kDamping;
    static constexpr double kModelPrimaryHz = JointLag::kPrimaryHz;
    static constexpr double kModelAuxiliaryHz = JointLag::kAuxiliaryHz;

    // The drive's parameter service.
    static constexpr std::uint16_t kParamServiceIndex = 0x2020;
    static constexpr std::uint32_t kParamWriteCommand = 0x02016301;
    static constexpr std::uint32_t kParamIdFlag = 0x10000;
    // A value word is the magnitude, plus this flag for a value below zero
    // (the controller flags zero as well).
    static constexpr std::uint32_t kParamNegativeFlag = 0x10000;
    static constexpr std::uint32_t kParamMagnitudeMask = 0xFFFF;
    static constexpr std::uint32_t kParamBrake = 60;
    // The compensation table and its flash command.
    static constexpr std::uint16_t kAbsCompIndex = 0x7010;
    static constexpr std::uint8_t kAbsCompFlashSubIndex = 0x0B;
    static constexpr std::uint32_t kAbsCompFlashCommand = 2063;
    static constexpr std::size_t kAbsCompEntries = 256;  // every 8-bit sub-index
    static constexpr std::uint16_t kParamReplyIndex = 0x2030;
    static constexpr std::uint32_t kParamReadCommand = 0x02046301;
    static constexpr std::uint32_t kParamReadLength = 0x00020000;
    static constexpr std::uint32_t kParamReadGo = 0x07046300;
    static constexpr std::uint32_t kParamReadIdOffset = 100;
    static constexpr std::uint32_t kParamReadIdShift = 256;
    static constexpr std::uint32_t kParamReplyNegativeFlag = 0x100000;
    static constexpr std::uint32_t kParamReplyWords = 3;
    static constexpr std::size_t kParamSlots = 512;
    // What the brake parameter does to the brake.
    enum BrakeState : int {
        kBrakeDriveWorked = 0,  // parameter 1
        kBrakeClosed = 1,       // parameter 0: held closed for the brake test
        kBrakeReleased = 2,     // parameter 65535
    };
    static constexpr std::uint32_t kBrakeWordClosed = 0;
    static constexpr std::uint32_t kBrakeWordDriveWorked = 1;
    static constexpr std::uint32_t kBrakeWordReleased = 65535;
    // A brake no torque of the drive's 16-bit word overcomes (per mille).
    static constexpr double kDefaultBrakeHoldingTorque = 32767.0;
    // A slipping joint turns at 2 degrees per second on a joint encoder of
    // 19 bits per turn.
    static constexpr double kDefaultBrakeSlipSpeed = 524288.0 * 2.0 / 360.0;  // counts/s

    // Resolves the drive's variables as the drive class binds them
    // (deviceName + ".statusWord", ...). cycleTime in seconds.
    SimCia402Drive(const NameMapDriver& nameMap, const DataMapBase& dataMap, const std::string& deviceName,
                   double cycleTime = v::common::kArmCycle);

    // One bus cycle.
    void onCycle(const std::uint8_t* outImage, std::uint8_t* inImage, std::size_t imageBytes);

    // Arm power at the drive's power stage.
    void setMainPower(bool on) { m_mainPower.store(on, std::memory_order_relaxed); }
    // The drive detects the fault on its next cycle; code is reported as
    // its error code until a fault reset. 0 is ignored.
    void injectFault(std::uint32_t code) { m_pendingFault.store(code, std::memory_order_relaxed); }
    // Largest |target - actual| position (counts) in the cyclic position
    // mode before the drive faults; 0 switches the check off (the default:
    // the axis control watches its own limit in joint units).
    void setFollowingErrorWindow(std::uint32_t counts) { m_followingErrorWindow = counts; }
    // Where the joint stands at power-up (counts).
    void setInitialPosition(std::int32_t counts);
    // Torque an external load puts on the joint (per mille of rated
    // current), added to the reported actual torque while operation is
    // enabled; 0 removes it.
    void setExternalTorque(double perMille) { m_externalTorque.store(perMille, std::memory_order_relaxed); }

    // Holding torque of the joint's brake (per mille of rated current) and
    // the speed (counts/s) at which the joint slips beyond it.
    void setBrakeHoldingTorque(double perMille) { m_brakeHolding.store(perMille, std::memory_order_relaxed); }
    void setBrakeSlipSpeed(double countsPerSecond) { m_brakeSlipSpeed.store(countsPerSecond, std::memory_order_relaxed); }
    BrakeState brakeState() const { return static_cast<BrakeState>(m_brakeState.load(std::memory_order_relaxed)); }
    // One SDO download reaching the drive: true when the drive takes it (its
    // parameter service, its compensation table), false for any other object.
    bool sdoDownload(std::uint16_t index, std::uint8_t subIndex, std::uint32_t value);
    // One SDO upload of an object the bus's dictionary does not hold: true
    // and `value` for the compensation table and for the parameter service's
    // reply object, false for any other object.
    bool sdoUpload(std::uint16_t index, std::uint8_t subIndex, std::uint32_t& value);
    // The compensation table's word at `subIndex` as the drive's flash holds
    // it (0 before the first flash command).
    std::uint32_t absCompFlashWord(std::uint8_t subIndex) const {
        return m_absCompFlash[subIndex].load(std::memory_order_relaxed);
    }
    // Flash commands the drive has taken.
    std::uint32_t absCompFlashWrites() const { return m_absCompFlashWrites.load(std::memory_order_relaxed); }
    // The slave's name on the bus (the ENI's), which SDO transfers address.
    const std::string& slaveName() const { return m_slaveName; }

    State state() const { return static_cast<State>(m_reportedState.load(std::memory_order_relaxed)); }
    std::uint16_t statusWord() const { return m_reportedStatusWord.load(std::memory_order_relaxed); }
    // Last target minus actual position of the cyclic position mode (counts).
    double followingError() const { return m_reportedFollowingError.load(std::memory_order_relaxed); }
    // Every variable of the drive was found in the maps.
    bool complete() const;
    const std::string& name() const { return m_name; }

private:
    struct Outputs {
        std::int32_t targetPos = 0;
        std::int32_t targetVel = 0;
        std::int16_t targetTorq = 0;
        std::int8_t targetMode = 0;
        std::uint16_t controlWord = 0;
    };

    void readOutputs(const std::uint8_t* image, std::size_t bytes, Outputs& o) const;
    void writeInputs(std::uint8_t* image, std::size_t bytes);
    // The state machine's one transition of this cycle.
    void transition(std::uint16_t controlWord);
    void selectMode(std::int8_t requested);
    void follow(const Outputs& o);
    void hold();
    void applyBrakeWord(std::uint32_t word);
    // A completed write: the brake parameter acts, every parameter is kept.
    void keepParameter(std::uint32_t idWord, std::uint32_t valueWord);
    // One word of a read request after its command word.
    void takeReadWord(std::uint32_t value);
    // Torque mode with the brake held closed: hold or slip.
    void brakeTorqueMode(double appliedTorque);
    // One cycle of the joint's lag toward m_command: positions and their
    // velocities on both sides.
    void moveTowardCommand();
    void restartModel();
    std::uint16_t composeStatusWord() const;

    std::string m_name;
    std::string m_slaveName;
    double m_dt;

    SimPdoVariable m_targetPos, m_targetVel, m_targetTorq, m_targetMode, m_controlWord;
    SimPdoVariable m_actualPos, m_actualVel, m_actualTorq, m_auxiliaryPos, m_auxiliaryVel, m_auxiliaryTorq,
        m_actualMode, m_statusWord, m_digitalInputs, m_errorcode;

    // Output side and motor side of the joint, on the position command.
    mbl::TransferFunction m_primaryLag;
    mbl::TransferFunction m_auxiliaryLag;

    State m_state = kNotReadyToSwitchOn;
    std::int8_t m_mode = 0;  // mode in force (display)
    bool m_lastResetBit = false;
    bool m_wasPowered = false;
    std::uint32_t m_errorCode = 0;
    std::uint32_t m_followingErrorWindow = 0;
    bool m_followingErrorFlag = false;

    double m_command = 0.0;  // position command the lags follow (counts)
    double m_position = 0.0;
    double m_velocity = 0.0;
    double m_auxPosition = 0.0;
    double m_auxVelocity = 0.0;
    std::int16_t m_torque = 0;

    std::atomic<bool> m_mainPower{false};
    std::atomic<std::uint32_t> m_pendingFault{0};
    std::atomic<int> m_reportedState{kNotReadyToSwitchOn};
    std::atomic<std::uint16_t> m_reportedStatusWord{0};
    std::atomic<double> m_reportedFollowingError{0.0};
    std::atomic<double> m_externalTorque{0.0};
    std::atomic<double> m_brakeHolding{kDefaultBrakeHoldingTorque};
    std::atomic<double> m_brakeSlipSpeed{kDefaultBrakeSlipSpeed};
    std::atomic<int> m_brakeState{kBrakeDriveWorked};
    // Parameter-service write in progress: words received, and the value.
    int m_paramWords = 0;
    std::uint32_t m_paramValue = 0;
    // Compensation table as written and as flashed; the flashed copy and the
    // count are read by other threads.
    std::array<std::atomic<std::uint32_t>, kAbsCompEntries> m_absCompTable{};
    std::array<std::atomic<std::uint32_t>, kAbsCompEntries> m_absCompFlash{};
    std::atomic<std::uint32_t> m_absCompFlashWrites{0};
    // The kept value words by parameter number (bus clock thread only).
    std::uint32_t m_params[kParamSlots] = {};
    // Parameter-service read in progress: words received, the number asked
    // for, and the reply words still to answer.
    int m_readWords = 0;
    std::uint32_t m_readId = 0;
    std::uint32_t m_replyWordsLeft = 0;
    std::uint32_t m_replyWord = 0;
};

}  // namespace v::busdevice
