#pragma once
// One CiA 402 servo drive as a joint of the controller: every cycle it turns
// the drive's counts, status word and error code into joint position,
// velocity, acceleration and torque, runs the drive's device state machine
// from the status word and the requested command, and writes the set-point,
// the feed-forward motor current, the operation mode and the control word
// back. Without a bound drive it models the joint itself, so the controller
// runs the same way in simulation.
//
// Ownership: the bus control creates one object per drive at start-up; it
// lives for the whole process. The drive object is not owned (it belongs to
// the master's slave list) and may be null: the axis is then simulated.
// Threading: inputUpdate, outputSend, the getters and the set-point and
// parameter setters run on the arm cycle's real-time thread; they allocate
// nothing and take no lock. A control or filter record the axis follows
// (followControlParam, followFilterParam) is read by the steps in place and
// belongs to the caller, who writes it on that thread only. enable,
// disable, reset, switchPower and switchSimulation are called from task
// threads; they write only single 8-, 16- or 32-bit fields (request, flags,
// status), which the cycle picks up in its next step.
//
// Joint-side units: rad, rad/s, rad/s^2, N m. Drive-side units: encoder
// counts, counts per second, per mille of rated current.
#include <array>
#include <cstdint>

#include "busdevice/image/Axis402.h"
#include "mbl/Filter.h"

namespace v {
namespace busdevice {

class NCAxis {
public:
    // One encoder channel. scale is radians per count on the joint side.
    struct EncoderParam {
        std::int32_t id = 0;  // carried with the record; no computation reads it
        double scale = 1.0;
        double bias = 0.0;  // rad, subtracted from the converted position
        bool invert = false;
        double flucCoe = 10.0;  // slope of the friction model's speed sign function, per deg/s
    };

    struct MotorParam {
        double inertia = 0.0;       // multiplies acceleration into torque
        double ratedCurrent = 0.0;  // A
        double maxCurrent = 0.0;    // A
        double kt = 1.0;            // N m / A
        bool invert = false;        // motor current sign opposite to the joint torque sign
        std::uint8_t motorPolePair = 8;
        std::uint8_t statorSlots = 18;
    };

    // 24 doubles; the order is the drive's contract, do not reorder. The
    // friction terms are per mille of rated current over speeds in deg/s.
    struct JointParam {
        double ratio = 101.0;
        double ratedSpeed = 60.0;
        double ratedTorque = 100.0;
        double maxTorque = 200.0;
        double fc = 0.0;    // Coulomb term
        double fv = 0.0;    // term in |w|
        double fvv = 0.0;   // term in w^2
        double fvvv = 0.0;  // term in w^2 |w|
        double tfcp = 0.0;
        double tfvp = 0.0;  // exponent of the temperature factor, per degree C
        double tfcn = 0.0;
        double tfvn = 0.0;  // offset of the temperature factor
        double tempA = 0.0;  // model temperature a e^(b t) + c e^(d t)
        double tempB = 0.0;
        double tempC = 0.0;
        double tempD = 0.0;
        double kt1 = 0.0;
        double kt2 = 0.0;
        double kv = 0.0;
        double reserved[2] = {0.0, 0.0};
        double posRange[2] = {0.0, 0.0};  // lower, upper (rad)
        double maxPosErr = 0.1745;        // rad; 0 switches the following-error check off
    };
    static_assert(sizeof(JointParam) == 24 * sizeof(double), "JointParam is 24 doubles");

    // Drive control-loop record. The motion controller writes the mode and
    // the first gains; the feed-forward scales shape the motor current.
    struct CtrlParam {
        std::uint16_t mode = 0;
        std::array<double, 4> gain{};  // values 1 to 4
        double ffTorqueScale = 1.0;
        double ffTorqueDelay = 0.0;
        double ffCurrentInertiaScale = 1.0;
        double ffCurrentFricScale = 1.0;
        double ffCurrentScale = 1.0;
        double ffCurrentDelay = 0.0;  // s
    };

    enum FilterType : std::uint32_t {
        kFilterNone = 0,
        kFilterLowPass = 1,
        kFilterNotch = 2,
        kFilterKalman = 3,
        kFilterMedian = 4,
        kFilterAdaptiveKalman = 5,  // the acceleration channel only
    };

    struct FilterChannel {
        std::uint32_t type = kFilterNone;
        double cutoff = 0.0;  // Hz
        double notch = 0.0;
        double kalmanQ = 0.0;
        double kalmanR = 0.0;
        double medianLength = 0.0;  // truncated to a window length
    };

    enum FilterChannelIndex : int {
        kChPosition = 0,
        kChVelocity,
        kChAcceleration,
        kChTorque,
        kChAuxPosition,
        kChAuxVelocity,
        kChAuxAcceleration,
        kChAuxTorque,
        kChannelCount
    };

    struct AxisFilterParam {
        std::array<FilterChannel, kChannelCount> channel{};
    };

    // CiA 402 mode of operation written to targetMode.
    using MotionMode = std::int8_t;
    static constexpr MotionMode kCyclicPosition = 8;
    static constexpr MotionMode kCyclicVelocity = 9;
    static constexpr MotionMode kCyclicTorque = 10;

    enum NCAxisStatus : std::int32_t { Off = 0, Powered = 1, Enabled = 2, Error = 3 };

    // CiA 402 device state decoded from the status word.
    enum DriveState : std::uint16_t {
        kNotReadyToSwitchOn = 0,
        kSwitchOnDisabled = 1,
        kReadyToSwitchOn = 2,
        kSwitchedOn = 3,
        kOperationEnabled = 4,
        kQuickStopActive = 5,
        kFaultReactionActive = 6,
        kFault = 7,
    };

    // Low control-word pattern requested from the drive.
    enum DriveCommand : std::uint16_t {
        kDisableVoltage = 0,
        kQuickStop = 2,
        kShutdown = 6,
        kSwitchOn = 7,
        kEnableOperation = 15,
        kFaultReset = 128,
    };

    // Error ids reported by getErrId() as kErrIdBase + id; ids 1 to 32 are
    // the highest set bit of the drive's error code plus one.
    static constexpr std::uint32_t kErrIdBase = 0x13030000;
    static constexpr std::uint8_t kErrIdFrozenSetpoint = 16;     // simulated axis: set-point stuck
    static constexpr std::uint8_t kErrIdFollowingError = 98;     // position error over maxPosErr
    // The drive left its state machine's profile (a state skipped), and a
    // command the drive's present state does not take: each has its own id so
    // that an axis in Error never reports id 0.
    static constexpr std::uint8_t kErrIdIllegalTransition = 99;
    static constexpr std::uint8_t kErrIdRefusedCommand = 100;
    // A set-point (position, speed, acceleration, torque or a feed-forward
    // value) that is not a number or endless: a fault upstream that the drive
    // must never see (a NaN target would read as 0 counts and send the joint
    // to its encoder zero). The step keeps the last good set-point, standing
    // still, and the axis stays in Error with this id until reset(); the arm
    // cycle reports the drive fault and the safety monitor stops the arm.
    static constexpr std::uint8_t kErrIdUnusableSetpoint = 101;
    static constexpr std::uint32_t kFrozenSetpointErrorCode = 0x200;
    static constexpr std::size_t kErrTextSize = 256;
    // Steps of the feed-forward current's delay line.
    static constexpr unsigned kCurrentDelayLength = 10;

    // The friction model's temperature factor is 1 at the reference; the
    // model temperature is kept within the range the friction was measured in.
    static constexpr double kFrictionReferenceTemperature = 25.0;  // degree C
    static constexpr double kModelTemperatureMin = 25.0;
    static constexpr double kModelTemperatureMax = 50.0;

    // drive may be null (simulated axis). cycleTime in seconds.
    NCAxis(Axis402* drive, double const& cycleTime);
    // The record pointers point into the object itself.
    NCAxis(const NCAxis&) = delete;
    NCAxis& operator=(const NCAxis&) = delete;
    // Virtual so that a control is never half-destroyed through a base
    // pointer; the bus control keeps its axes for the whole process anyway.
    virtual ~NCAxis() = default;

    // Cyclic steps, in this order each cycle.
    virtual void inputUpdate();
    virtual void outputSend();

    virtual double getPosition();
    virtual double getVelocity();
    virtual double getAcceleration();
    virtual double getTorque();
    virtual double getCurrent() const;
    virtual double getVoltage() const;
    virtual double getTemperature();
    virtual void switchManualTemperature(bool const& on);
    virtual void setManualTemperture(double const& t);
    virtual double getAuxiliaryPosition();
    virtual double getAuxiliaryVelocity();
    virtual double getAuxiliaryAcceleration();
    virtual void setPosition(double p);
    virtual void setVelocity(double v);
    virtual void setAcceleration(double a);
    virtual void setFFPosition(double p);
    virtual void setFFVelocity(double v);
    virtual void setFFAcceleration(double a);

    void setDigitalOutputs(unsigned short word) { m_digitalOutputs = word; }
    void getDigitalOutputs(unsigned short& word) const { word = m_digitalOutputs; }

    // Request the next drive command; true when nothing more is needed.
    // Called once per cycle, enable walks the drive to operation enabled.
    bool enable();
    bool disable();
    bool reset();

    void switchPower(bool const& on) { m_powerOn = on; }
    // The last power request, whoever made it.
    bool powerRequested() const { return m_powerOn; }
    void switchSimulation(bool& on) { m_simulation = on; }
    // While set, the feedback follows the command and the drive is sent
    // nothing new.
    bool simulated() const { return m_simulation; }

    void setPrimaryEncoderParam(EncoderParam const& p) { m_primaryEncoder = p; }
    void setAuxiliaryEncoderParam(EncoderParam const& p) { m_auxiliaryEncoder = p; }
    void setMotorParam(MotorParam const& p) { m_motor = p; }
    void setJointParam(JointParam const& p) { m_joint = p; }
    // The axis keeps its own copy of the record...
    void setFilterParam(AxisFilterParam const& p) {
        m_filterParam = p;
        m_filterIn = &m_filterParam;
    }
    void setControlParam(CtrlParam const& p) {
        m_ctrl = p;
        m_ctrlIn = &m_ctrl;
    }
    // ... or reads the caller's record in place, every step, until a set
    // call above gives it a copy again. The record must outlive the axis's
    // use of it and must be written only on the thread that runs the steps
    // (the arm cycle's records in the robot model are).
    void followFilterParam(AxisFilterParam const& shared) { m_filterIn = &shared; }
    void followControlParam(CtrlParam const& shared) { m_ctrlIn = &shared; }

    NCAxisStatus getAxisStatus() const { return m_status; }
    double getAuxiliaryTorque() const { return m_filtered.auxTorque; }
    // The mode the drive reports (or the simulated one).
    MotionMode getMotionMode() const { return m_filtered.mode; }
    void setMotionMode(MotionMode mode) { m_setpoint.mode = mode; }
    void setTorque(double t) { m_setpoint.torque = t; }
    void setFFTorque(double t) { m_ffTorque = t; }
    // 0 without error, else kErrIdBase + error id.
    std::uint32_t getErrId() const;
    void getErrMsg(char*, char*) {}

    // Read-only views for the services and for diagnosis.
    DriveState driveState() const { return m_state; }
    DriveState previousDriveState() const { return m_prevState; }
    DriveCommand requestedCommand() const { return m_request; }
    DriveCommand acceptedCommand() const { return m_accepted; }
    std::uint16_t controlWord() const { return m_pdoOutputs.controlWord; }
    std::uint32_t driveErrorCode() const { return m_errorCode; }
    const Axis402::pdoInputs& lastInputs() const { return m_pdoInputs; }
    const Axis402::pdoOutputs& lastOutputs() const { return m_pdoOutputs; }

    // Friction of the joint in per mille of rated current at w rad/s, with
    // the sign-function slope k (per deg/s), at the model temperature.
    double friction(double w, double k) const;
    // The joint torque (N m) of a motor current of one per mille of the
    // rated current.
    static double torquePerMille(const MotorParam& motor, const JointParam& joint);
    // Feed-forward motor current, per mille of rated current, limited to the
    // drive's maximum current and signed for the motor direction.
    double feedForwardCurrent() const;

protected:
    // Two cascaded backward differences with the cycle time.
    class secondOrderDiff {
    public:
        explicit secondOrderDiff(double dt) : m_dt(dt) {}
        void excute(double in, double& d1, double& d2);

    private:
        double m_dt;
        double m_prevIn = 0.0;
        double m_prevD1 = 0.0;
    };

    // The inputs of the last kLength steps, the oldest overwritten: the
    // feed-forward current's delay in the constant time of an index step.
    class DelayLine {
    public:
        static constexpr unsigned kLength = kCurrentDelayLength;
        // The input n steps ago (n = 0: x itself; nothing yet given: 0),
        // then x is kept. n at most kLength.
        double step(unsigned n, double x);

    private:
        double m_past[kLength] = {};
        unsigned m_newest = 0;  // slot of the last input
    };

    struct Feedback {
        double position = 0.0;
        double velocity = 0.0;
        double acceleration = 0.0;
        double torque = 0.0;
        double auxPosition = 0.0;
        double auxVelocity = 0.0;
        double auxAcceleration = 0.0;
        double auxTorque = 0.0;
        MotionMode mode = 0;
    };

    struct Setpoint {
        double position = 0.0;
        double velocity = 0.0;
        double acceleration = 0.0;
        double torque = 0.0;
        MotionMode mode = 0;
    };

    bool hasBoundDrive() const;
    // Drive temperature model shared by the joint-drive services.
    double modelTemperatureOf(double measured) const;

    void fsaStateMachineUpdate();
    bool fsaTransitionMonitor();
    bool fsaEventMonitor();
    void axisStatusUpdate(bool legal);
    void setControlword();
    void stateFilter();

    Axis402* m_drive;
    double m_cycleTime;

    bool m_powerOn = false;
    bool m_simulation = false;
    bool m_manualTemperature = false;
    double m_measuredTemperature = 25.0;  // degree C
    double m_modelTemperature = 25.0;     // degree C, used by the friction model
    // The friction is asked three times a tick (the held and the sent
    // feed-forward, the torque band) and the sent feed-forward's speed is
    // the next tick's held one: the friction's exponentials of the last two
    // speed arguments and of the last temperature argument, each matched by
    // its bits, so that a value is always the one exp gives.
    struct ExpMemo {
        double arg[2] = {0.0, 0.0};
        double value[2] = {1.0, 1.0};  // exp(arg)
        int next = 0;
        double of(double x);
    };
    mutable ExpMemo m_frictionSignExp;
    mutable ExpMemo m_frictionTempExp;
    double m_manualTemperatureValue = 50.0;
    unsigned short m_digitalOutputs = 0;

    EncoderParam m_primaryEncoder;
    EncoderParam m_auxiliaryEncoder;
    MotorParam m_motor;
    JointParam m_joint;
    AxisFilterParam m_filterParam;
    CtrlParam m_ctrl;
    // The records the steps read: the copies above or a followed record.
    const AxisFilterParam* m_filterIn = &m_filterParam;
    const CtrlParam* m_ctrlIn = &m_ctrl;

    Axis402::pdoInputs m_pdoInputs{};
    Axis402::pdoOutputs m_pdoOutputs{};

    Feedback m_raw;
    Feedback m_filtered;
    Setpoint m_setpoint;  // as the setters stored them
    Setpoint m_command;   // what the last step worked with
    double m_ffPosition = 0.0;
    double m_ffVelocity = 0.0;
    double m_ffAcceleration = 0.0;
    double m_ffTorque = 0.0;
    double m_lastPositionSetpoint = 0.0;
    double m_setpointVelocity = 0.0;      // derivative of the position set-point
    double m_setpointAcceleration = 0.0;  // derivative of the velocity set-point
    double m_setpointJerk = 0.0;          // derivative of the acceleration set-point

    std::uint16_t m_statusWord = 0;
    std::uint16_t m_controlBits = 0;  // the control word the commands have shaped so far
    // The fault-reset bit went out while the drive was still in its fault
    // reaction, which ignores it: in Fault it needs a new rising edge.
    bool m_resetRaisedInReaction = false;
    DriveState m_state = kNotReadyToSwitchOn;
    DriveState m_prevState = kNotReadyToSwitchOn;
    DriveCommand m_request = kShutdown;
    DriveCommand m_accepted = kShutdown;
    NCAxisStatus m_status = Off;
    std::uint32_t m_errorCode = 0;
    std::uint8_t m_errId = 0;
    char m_errText[kErrTextSize] = {};

    secondOrderDiff m_primaryDiff;
    secondOrderDiff m_auxiliaryDiff;
    std::array<mbl::Filter, kChannelCount> m_filters;
    // Simulated joint: position, velocity, acceleration, then the auxiliary three.
    std::array<mbl::TransferFunction, 6> m_model;
    // The command of the last step with a bound drive (position, velocity,
    // acceleration), not yet preset into the model.
    std::array<double, 3> m_modelStart{};
    bool m_modelStartPending = false;
    // Derivatives of the position, velocity and acceleration set-points.
    std::array<mbl::TransferFunction, 3> m_setpointDiff;
    DelayLine m_holdCurrentDelay;
    DelayLine m_outputCurrentDelay;

    std::int32_t m_lastTargetCount = 0;
    std::uint8_t m_frozenCount = 0;

    // The last set-point that passed the output guard, and whether an
    // unusable one has been refused since the last reset.
    Setpoint m_lastGoodSetpoint;
    bool m_setpointRefused = false;

private:
    // Output guard, first thing of outputSend: records a usable set-point,
    // or replaces an unusable one (and every set-point after it, until
    // reset) by the last good position at rest.
    void guardSetpoint();
    bool setpointUsable() const;
    void markSetpointFault();
    void acquireInputs();
    void formRawFeedback();
    void formRawTorque();
    void checkFollowingError();
    void holdSetpoints();
    void sendHoldOutputs();
    void checkFrozenSetpoint();
    // Target position and velocity in counts from the commanded values.
    void formTargets();
    // Feed-forward current after a delay line of ffCurrentDelay.
    double delayedCurrent(DelayLine& line, double current) const;
};

}  // namespace busdevice
}  // namespace v
