/*
 * Runs one CiA 402 axis in two steps per cycle. inputUpdate reads the drive, or a lag model when
 * none is bound, turns counts into filtered radians, checks the following error and sends an
 * extrapolated set-point as a stopgap. outputSend then takes the set-points stored by the setters,
 * rejects unusable ones, derives the motion terms for the next extrapolation and sends targets,
 * control word and feed-forward current. enable, disable and reset only place a request;
 * outputSend turns it into control bits, and the next inputUpdate shows the drive's answer.
 */
#include "busdevice/control/NCAxis.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "busdevice/control/DriveMath.h"
#include "busdevice/sim/JointLag.h"
#include "mbl/Constants.h"

namespace v {
namespace busdevice {

namespace {

// A stand-still set-point may stay on one count while the velocity rounds
// below this (counts per second); above it, three equal counts in a row mean
// the set-point generator has stopped.
constexpr double kFrozenVelocityCounts = 549.0;
// The third cycle in a row that repeats the count trips the check: a new count sets the counter to
// 0, the repeats make it 1, 2 and 3, and 3 exceeds this limit.
constexpr std::uint8_t kFrozenCycles = 2;

// A maxPosErr at or below this switches the following-error check off; external axes use 0 for
// that.
constexpr double kFollowingErrorMin = 1e-6;
// The delay line holds at most this many cycles; a longer delay sends no
// current at all.
constexpr unsigned kMaxCurrentDelay = NCAxis::kCurrentDelayLength;

// Status-word bits.
enum StatusBit : int {
    kSwReadyToSwitchOn = 0,
    kSwSwitchedOn = 1,
    kSwOperationEnabled = 2,
    kSwFault = 3,
    kSwVoltageEnabled = 4,
    kSwQuickStop = 5,
    kSwSwitchOnDisabled = 6,
};

// Control-word bits.
enum ControlBit : int {
    kCwSwitchOn = 0,
    kCwEnableVoltage = 1,
    kCwQuickStop = 2,
    kCwEnableOperation = 3,
    kCwFaultReset = 7,
};

// One row of the state decoding: the bits that must be set and those that
// must be clear, over bits 0, 1, 2, 3, 5 and 6.
struct StatePattern {
    std::uint16_t set;
    std::uint16_t clear;
    NCAxis::DriveState state;
};

constexpr std::uint16_t bit(int b) { return static_cast<std::uint16_t>(1u << b); }

// Tried in this order; the first match decides.
constexpr StatePattern kStatePatterns[] = {
    {0, bit(6) | 0x0F, NCAxis::kNotReadyToSwitchOn},
    {bit(6), 0x0F, NCAxis::kSwitchOnDisabled},
    {bit(0) | bit(5), bit(1) | bit(2) | bit(3) | bit(6), NCAxis::kReadyToSwitchOn},
    {bit(0) | bit(1) | bit(5), bit(2) | bit(3) | bit(6), NCAxis::kSwitchedOn},
    {bit(0) | bit(1) | bit(2) | bit(5), bit(3) | bit(6), NCAxis::kOperationEnabled},
    {bit(0) | bit(1) | bit(2), bit(3) | bit(5) | bit(6), NCAxis::kQuickStopActive},
    {bit(0) | bit(1) | bit(2) | bit(3), bit(6), NCAxis::kFaultReactionActive},
    {bit(3), bit(0) | bit(1) | bit(2) | bit(6), NCAxis::kFault},
};

// In the table below the row is the previous state and the bits are the states that may follow.
// Row 1 holds bits 2 and 6, so a jump from state 1 to 3 counts as illegal even if the drive passed
// through 2 between two cycles. Staying in a state is not listed, because fsaTransitionMonitor
// accepts it before looking here.
constexpr std::uint8_t stateBit(int s) { return static_cast<std::uint8_t>(1u << s); }

// Drive states a state may change to, as a bit set over the states.
constexpr std::uint8_t kLegalTransitions[8] = {
    stateBit(1) | stateBit(6) | stateBit(7),                            // 0
    stateBit(2) | stateBit(6),                                          // 1
    stateBit(1) | stateBit(3) | stateBit(6),                            // 2
    stateBit(1) | stateBit(2) | stateBit(4) | stateBit(6),              // 3
    stateBit(1) | stateBit(2) | stateBit(3) | stateBit(5) | stateBit(6),  // 4
    stateBit(1) | stateBit(4) | stateBit(6),                            // 5
    stateBit(7),                                                        // 6
    stateBit(1) | stateBit(2),                                          // 7
};

// Commands a state accepts; states 0 and 6 accept every command.
struct CommandRule {
    NCAxis::DriveState state;
    NCAxis::DriveCommand accepted[4];
    // Bounds the search over accepted: unused slots are zero-filled and must not be taken for a
    // command.
    int count;
};

constexpr CommandRule kCommandRules[] = {
    {NCAxis::kSwitchOnDisabled, {NCAxis::kShutdown}, 1},
    {NCAxis::kReadyToSwitchOn, {NCAxis::kDisableVoltage, NCAxis::kQuickStop, NCAxis::kSwitchOn}, 3},
    {NCAxis::kSwitchedOn, {NCAxis::kDisableVoltage, NCAxis::kShutdown, NCAxis::kEnableOperation}, 3},
    {NCAxis::kOperationEnabled,
     {NCAxis::kDisableVoltage, NCAxis::kQuickStop, NCAxis::kShutdown, NCAxis::kSwitchOn},
     4},
    {NCAxis::kQuickStopActive, {NCAxis::kDisableVoltage, NCAxis::kEnableOperation}, 2},
    {NCAxis::kFault, {NCAxis::kFaultReset}, 1},
};

// Builds an array whose elements are all constructed from the same cycle time. The index pack only
// supplies the number of elements, so T needs no default constructor.
template <class T, std::size_t... I>
std::array<T, sizeof...(I)> makeArray(double dt, std::index_sequence<I...>) {
    return {{((void)I, T(dt))...}};
}

}  // namespace

// ---------------------------------------------------------------- secondOrderDiff

void NCAxis::secondOrderDiff::excute(double in, double& d1, double& d2) {
    // Backward differences against the previous call, so this must run once per cycle. With dt
    // 0.001 an input going from 1.000 to 1.002 gives d1 = 2; if the previous d1 was 1, d2 is 1000.
    d1 = (in - m_prevIn) / m_dt;
    d2 = (d1 - m_prevD1) / m_dt;
    m_prevIn = in;
    m_prevD1 = d1;
}

// ---------------------------------------------------------------- construction

NCAxis::NCAxis(Axis402* drive, double const& cycleTime)
    : m_drive(drive),
      m_cycleTime(cycleTime),
      m_primaryDiff(cycleTime),
      m_auxiliaryDiff(cycleTime),
      m_filters(makeArray<mbl::Filter>(cycleTime, std::make_index_sequence<kChannelCount>())),
      m_model(makeArray<mbl::TransferFunction>(cycleTime, std::make_index_sequence<6>())),
      m_setpointDiff(makeArray<mbl::TransferFunction>(cycleTime, std::make_index_sequence<3>())) {}

// Asked anew at each use, since the binding can change while the program runs; the axis then
// switches between drive and model.
bool NCAxis::hasBoundDrive() const { return m_drive != nullptr && m_drive->getDeviceBinding(); }

std::uint32_t NCAxis::getErrId() const { return m_errId == 0 ? 0 : kErrIdBase + m_errId; }

// ---------------------------------------------------------------- getters and setters

double NCAxis::getPosition() { return m_filtered.position; }
double NCAxis::getVelocity() { return m_filtered.velocity; }
double NCAxis::getAcceleration() { return m_filtered.acceleration; }
double NCAxis::getTorque() { return m_filtered.torque; }
double NCAxis::getCurrent() const { return 0.0; }
double NCAxis::getVoltage() const { return 0.0; }

double NCAxis::getTemperature() {
    // Clears the stored values as well as returning 0. friction reads m_modelTemperature, so its
    // temperature term changes with this call.
    m_measuredTemperature = 0.0;
    m_modelTemperature = 0.0;
    return 0.0;
}

void NCAxis::switchManualTemperature(bool const& on) { m_manualTemperature = on; }
void NCAxis::setManualTemperture(double const& t) { m_manualTemperatureValue = t; }
double NCAxis::getAuxiliaryPosition() { return m_filtered.auxPosition; }
double NCAxis::getAuxiliaryVelocity() { return m_filtered.auxVelocity; }
double NCAxis::getAuxiliaryAcceleration() { return m_filtered.auxAcceleration; }
// The motion setters only store; outputSend puts the values into effect. Position, velocity and
// acceleration must be set after inputUpdate, because holdSetpoints overwrites them there with its
// prediction.
void NCAxis::setPosition(double p) { m_setpoint.position = p; }
void NCAxis::setVelocity(double v) { m_setpoint.velocity = v; }
void NCAxis::setAcceleration(double a) { m_setpoint.acceleration = a; }
void NCAxis::setFFPosition(double p) { m_ffPosition = p; }
void NCAxis::setFFVelocity(double v) { m_ffVelocity = v; }
void NCAxis::setFFAcceleration(double a) { m_ffAcceleration = a; }

double NCAxis::modelTemperatureOf(double measured) const {
    const double t = m_manualTemperature
                         ? m_manualTemperatureValue
                         : m_joint.tempA * std::exp(m_joint.tempB * measured) +
                               m_joint.tempC * std::exp(m_joint.tempD * measured);
    // The manual value passes through the same limits as the fitted one, and a NaN from either
    // becomes 0.
    return drivemath::limitOrZero(t, kModelTemperatureMin, kModelTemperatureMax);
}

// ---------------------------------------------------------------- friction and feed-forward

double NCAxis::ExpMemo::of(double x) {
    // The comparison is by bits, so a hit returns exactly what std::exp gave for that argument;
    // 0.0 and -0.0 count as different. Two entries, replaced in turn, let the measured speed and
    // the feed-forward speed of one cycle both stay remembered.
    for (int k = 0; k < 2; ++k)
        if (std::memcmp(&arg[k], &x, sizeof x) == 0) return value[k];
    const int k = next;
    next = 1 - k;
    arg[k] = x;
    value[k] = std::exp(x);
    return value[k];
}

double NCAxis::friction(double w, double k) const {
    const double wd = w * mbl::rad2deg;
    // A smooth sign of the speed that avoids a step at standstill: 0 at zero speed, approaching 1
    // or -1 with growing speed. With k = 1 and 2 deg/s it is 2 / (1 + exp(-2)) - 1, about 0.76.
    const double sigma = 2.0 / (1.0 + m_frictionSignExp.of(-k * wd)) - 1.0;
    const double aw = std::fabs(wd);
    const double speedTerms = m_joint.fv * aw + m_joint.fvv * wd * wd + m_joint.fvvv * wd * wd * aw;
    const double tempFactor =
        m_frictionTempExp.of((m_modelTemperature - kFrictionReferenceTemperature) * m_joint.tfvp) + m_joint.tfvn;
    // The speed terms are built from magnitudes, so the direction comes from sigma alone.
    // Temperature scales only these terms, not the constant part fc. The result is in per mille of
    // rated current, like the drive's own torque value.
    return sigma * m_joint.fc + sigma * speedTerms * tempFactor;
}

double NCAxis::torquePerMille(const MotorParam& motor, const JointParam& joint) {
    // Joint torque for one per mille of rated current. A rated current of 5, kt 0.1 and ratio 100
    // give 0.05, so 200 per mille stand for a torque of 10.
    return motor.ratedCurrent * motor.kt * joint.ratio / drivemath::kPerMille;
}

double NCAxis::feedForwardCurrent() const {
    const CtrlParam& ctrl = *m_ctrlIn;
    // Reads m_command.torque, so m_command must be filled for this cycle before the call.
    const double torque = m_motor.inertia * m_ffAcceleration * ctrl.ffCurrentInertiaScale +
                          ctrl.ffTorqueScale * m_command.torque;
    // The reverse of torquePerMille, plus friction: with the same motor a torque of 10 becomes 10
    // / 100 / 0.1 / 5 * 1000 = 200 per mille.
    const double f = (torque / m_joint.ratio / m_motor.kt / m_motor.ratedCurrent * drivemath::kPerMille +
                      ctrl.ffCurrentFricScale * friction(m_ffVelocity, m_primaryEncoder.flucCoe)) *
                     ctrl.ffCurrentScale;
    const double limit = m_motor.maxCurrent / m_motor.ratedCurrent * drivemath::kPerMille;
    // A maximum current of twice the rated one limits this to 2000 per mille either way. A NaN
    // becomes 0. The sign for an inverted motor is applied last; the limits are symmetric, so it
    // cannot leave the range.
    const double limited = drivemath::limitOrZero(f, -limit, limit);
    return m_motor.invert ? -limited : limited;
}

double NCAxis::DelayLine::step(unsigned n, double x) {
    // Looks n calls back: n = 1 is the value stored by the previous call and n = kLength the
    // oldest one. If kLength were 8 and the newest slot 1, n = 3 would read slot 1 + 8 - 2 = 7.
    // The read must come before the write below, which overwrites the oldest slot. n must not
    // exceed kLength.
    unsigned slot = m_newest + kLength - (n == 0 ? 0 : n - 1);
    if (slot >= kLength) slot -= kLength;
    const double y = n == 0 ? x : m_past[slot];
    m_newest = m_newest + 1 == kLength ? 0 : m_newest + 1;
    m_past[m_newest] = x;
    return y;
}

double NCAxis::delayedCurrent(DelayLine& line, double current) const {
    const double cycles = m_cycleTime > 0.0 ? m_ctrlIn->ffCurrentDelay / m_cycleTime : 0.0;
    // Part cycles are dropped: a delay of 0.0035 s at a 0.001 s cycle gives 3. The range test
    // comes before the conversion because converting a negative, huge or NaN double to unsigned is
    // undefined; such delays end up at the maximum and yield 0.
    const unsigned n = cycles >= 0.0 && cycles < kMaxCurrentDelay ? static_cast<unsigned>(cycles) : kMaxCurrentDelay;
    // The line is stepped even when the result is thrown away, so its history is complete if the
    // delay is shortened later.
    const double out = line.step(n, current);
    return n >= kMaxCurrentDelay ? 0.0 : out;
}

// ---------------------------------------------------------------- input step

void NCAxis::inputUpdate() {
    // The order matters. formRawTorque runs before stateFilter and so uses the filtered motor-side
    // speed of the previous cycle. checkFollowingError needs this cycle's filtered position
    // together with the command of the last output step, which holdSetpoints then replaces.
    acquireInputs();
    formRawFeedback();
    formRawTorque();
    stateFilter();
    checkFollowingError();
    holdSetpoints();
    sendHoldOutputs();
}

void NCAxis::acquireInputs() {
    if (hasBoundDrive()) {
        m_pdoInputs = m_drive->getPdoInputs();
        m_errorCode = m_pdoInputs.errorcode;
        // The number is the highest set bit plus one: error code 0x0010 has bit 4 on top and gives
        // 5. When the code returns to 0 the number stays, until reset or another error replaces
        // it.
        if (m_errorCode != 0) m_errId = static_cast<std::uint8_t>(drivemath::highestBit(m_errorCode) + 1);
        m_statusWord = m_pdoInputs.statusWord;
        fsaStateMachineUpdate();
        axisStatusUpdate(fsaTransitionMonitor());
        // axisStatusUpdate has just derived the status from the drive again, which would hide a
        // refused set-point, so the fault is marked anew each cycle. Off is left alone so that a
        // power-off still shows.
        if (m_setpointRefused && m_status != Off) markSetpointFault();
        return;
    }
    if (!m_powerOn) {
        m_status = Off;
    } else if (m_status == Off) {
        // Only Off is lifted to Powered; Enabled and Error persist while the power is on.
        m_status = Powered;
    }
    if (m_setpointRefused && m_status != Off) markSetpointFault();
}

void NCAxis::formRawFeedback() {
    const bool bound = hasBoundDrive();
    // Tested before the drive, so simulation shows the command as feedback even when a drive is
    // bound.
    if (m_simulation) {
        m_raw.position = m_raw.auxPosition = m_command.position;
        m_raw.velocity = m_raw.auxVelocity = m_command.velocity;
        m_raw.acceleration = m_raw.auxAcceleration = m_command.acceleration;
        return;
    }
    // The encoders report with the power stage off too: an arm powered off
    // shows where it stands (and where it was moved by hand), never 0.
    if (bound) {
        const double s = m_primaryEncoder.invert ? -1.0 : 1.0;
        // Sign and scale come first, then the bias. With 524288 counts per revolution, 131072
        // counts are 1.5708 rad; a bias of 0.1 leaves 1.4708, or -1.6708 when inverted.
        // formTargets must stay the exact inverse, otherwise the axis would be sent away from the
        // position it reports.
        m_raw.position = m_pdoInputs.actualPos * m_primaryEncoder.scale * s - m_primaryEncoder.bias;
        m_raw.velocity = m_pdoInputs.actualVel * m_primaryEncoder.scale * s;
        double jerk = 0.0;
        // The input is already a velocity, so the first difference is the acceleration; the second
        // one is not used.
        m_primaryDiff.excute(m_raw.velocity, m_raw.acceleration, jerk);
        // The motor-side encoder converts with its own record, which the
        // robot model fills for exactly these counts.
        const double sa = m_auxiliaryEncoder.invert ? -1.0 : 1.0;
        m_raw.auxPosition = m_pdoInputs.auxiliaryPos * m_auxiliaryEncoder.scale * sa - m_auxiliaryEncoder.bias;
        m_raw.auxVelocity = m_pdoInputs.auxiliaryVel * m_auxiliaryEncoder.scale * sa;
        m_auxiliaryDiff.excute(m_raw.auxVelocity, m_raw.auxAcceleration, jerk);
        // Should the drive go unbound, the model starts from this command.
        m_modelStart = {m_command.position, m_command.velocity, m_command.acceleration};
        m_modelStartPending = true;
        return;
    }
    if (m_modelStartPending) {
        // Nothing steps the model while the drive is bound, so presetting it
        // here to the last bound step's command is what presetting it in
        // every bound step amounts to.
        for (std::size_t i = 0; i < m_model.size(); ++i) m_model[i].init(m_modelStart[i % 3], m_modelStart[i % 3]);
        m_modelStartPending = false;
    }
    // Without a drive the command passes through a second-order lag, with one frequency for the
    // joint side and another for the motor side. Each of the six models keeps its own state, so
    // each must be stepped exactly once per cycle.
    m_model[0].secondOrderTrans(JointLag::kDamping, JointLag::kPrimaryHz, m_command.position, m_raw.position);
    m_model[1].secondOrderTrans(JointLag::kDamping, JointLag::kPrimaryHz, m_command.velocity, m_raw.velocity);
    m_model[2].secondOrderTrans(JointLag::kDamping, JointLag::kPrimaryHz, m_command.acceleration, m_raw.acceleration);
    m_model[3].secondOrderTrans(JointLag::kDamping, JointLag::kAuxiliaryHz, m_command.position, m_raw.auxPosition);
    m_model[4].secondOrderTrans(JointLag::kDamping, JointLag::kAuxiliaryHz, m_command.velocity, m_raw.auxVelocity);
    m_model[5].secondOrderTrans(JointLag::kDamping, JointLag::kAuxiliaryHz, m_command.acceleration, m_raw.auxAcceleration);
}

void NCAxis::formRawTorque() {
    if (hasBoundDrive()) {
        m_raw.mode = m_pdoInputs.actualMode;
        // Simulation is not tested here, so a bound drive's torque is used in that mode too.
        const double s = m_motor.invert ? -1.0 : 1.0;
        const double f = friction(m_filtered.auxVelocity, m_auxiliaryEncoder.flucCoe);
        const double toTorque = torquePerMille(m_motor, m_joint);
        const double inertial = m_motor.inertia * m_filtered.auxAcceleration;
        // Friction is taken off in per mille before the conversion, the inertia share afterwards
        // as torque. A reading of 300 with friction 50 and 0.05 per per mille gives 12.5; an
        // inertial part of 0.5 leaves 12.
        m_raw.torque = (m_pdoInputs.actualTorq * s - f) * toTorque - inertial;
        m_raw.auxTorque = (m_pdoInputs.auxiliaryTorq * s - f) * toTorque - inertial;
        return;
    }
    if (m_status == Enabled) {
        m_raw.torque = m_command.torque;
        m_raw.mode = m_command.mode;
    } else {
        m_raw.torque = 0.0;
        m_raw.mode = 0;
    }
}

void NCAxis::stateFilter() {
    const AxisFilterParam& param = *m_filterIn;
    // Joints mostly filter nothing: then every value passes as it came.
    bool filtering = false;
    for (const FilterChannel& p : param.channel) filtering |= p.type != kFilterNone;
    if (!filtering) {
        m_filtered = m_raw;
        return;
    }
    // The order here must match the channel numbers and the out table: joint side first, motor
    // side four places later. That is why prediction is indexed with ch % 4; channel 6, the
    // motor-side acceleration, takes entry 2.
    const double raw[kChannelCount] = {m_raw.position,    m_raw.velocity,    m_raw.acceleration,    m_raw.torque,
                                       m_raw.auxPosition, m_raw.auxVelocity, m_raw.auxAcceleration, m_raw.auxTorque};
    const double prediction[4] = {m_command.position, m_command.velocity, m_command.acceleration, m_command.torque};
    double* out[kChannelCount] = {&m_filtered.position,    &m_filtered.velocity,    &m_filtered.acceleration,
                                  &m_filtered.torque,      &m_filtered.auxPosition, &m_filtered.auxVelocity,
                                  &m_filtered.auxAcceleration, &m_filtered.auxTorque};
    for (int ch = 0; ch < kChannelCount; ++ch) {
        const FilterChannel& p = param.channel[ch];
        mbl::Filter& f = m_filters[ch];
        switch (p.type) {
            case kFilterNone: *out[ch] = raw[ch]; break;
            case kFilterLowPass: f.lowPassFilter(p.cutoff, raw[ch], *out[ch]); break;
            case kFilterNotch: f.notchFilter(p.notch, raw[ch], *out[ch]); break;
            case kFilterKalman: f.kalmanFilter(p.kalmanQ, p.kalmanR, prediction[ch % 4], raw[ch], *out[ch]); break;
            case kFilterMedian: {
                const double len = p.medianLength;
                // Out-of-range windows give 0 in the filter itself.
                const unsigned n = len >= 0.0 && len < 1e6 ? static_cast<unsigned>(len) : 0u;
                f.middleValueFilter(n, raw[ch], *out[ch]);
                break;
            }
            case kFilterAdaptiveKalman:
                // On the other channels this type writes nothing, so their filtered value stays as
                // it was.
                if (ch == kChAcceleration) f.autokalmanFilter(m_command.acceleration, raw[ch], *out[ch]);
                break;
            default: break;
        }
    }
    m_filtered.mode = m_raw.mode;
}

void NCAxis::checkFollowingError() {
    // The check is written so that a NaN limit switches it off as well. It covers only cyclic
    // position mode, since in other modes the drive is not bound to follow the position command.
    if (!hasBoundDrive() || m_simulation || m_status != Enabled || m_filtered.mode != kCyclicPosition ||
        !(m_joint.maxPosErr > kFollowingErrorMin))
        return;
    if (std::fabs(m_filtered.position - m_command.position) > m_joint.maxPosErr) {
        m_status = Error;
        m_errId = kErrIdFollowingError;
    }
}

void NCAxis::holdSetpoints() {
    const double T = m_cycleTime;
    const double v = m_setpointVelocity, a = m_setpointAcceleration, j = m_setpointJerk;
    // Continues the last sent position with the derivatives found by outputSend. With v = 2, a =
    // 10, j = 0 and T = 0.001 the position advances by 0.002005 and the velocity becomes 2.01. If
    // no new set-point arrives before outputSend, this prediction is what gets sent.
    m_setpoint.position = m_lastPositionSetpoint + v * T + a * T * T / 2.0 + j * T * T * T / 6.0;
    m_setpoint.velocity = v + a * T + j * T * T / 2.0;
    m_setpoint.acceleration = a + j * T;
    m_command.position = m_setpoint.position;
    m_command.velocity = m_setpoint.velocity;
    m_command.acceleration = m_setpoint.acceleration;
    // Torque and mode are not extrapolated; the values last set carry on.
    m_command.torque = m_setpoint.torque;
    m_command.mode = m_setpoint.mode;
}

void NCAxis::sendHoldOutputs() {
    if (m_drive == nullptr) return;
    if (!m_drive->getDeviceBinding()) {
        if (!m_simulation) {
            // Targets are kept current while the drive is unbound, but nothing is sent.
            formTargets();
            m_pdoOutputs.targetTorq = 0;
        }
        return;
    }
    const double f = feedForwardCurrent();
    if (m_simulation) {
        // In simulation the last output image is repeated with its old targets, so the simulated
        // command does not reach the drive.
        m_drive->setPdoOutputs(m_pdoOutputs);
        return;
    }
    formTargets();
    // Both steps of a cycle send a current, so each has its own delay line; a shared one would
    // advance twice per cycle and halve the delay.
    m_pdoOutputs.targetTorq = drivemath::truncInt16(delayedCurrent(m_holdCurrentDelay, f));
    m_drive->setPdoOutputs(m_pdoOutputs);
}

// ---------------------------------------------------------------- output step

void NCAxis::formTargets() {
    const double s = m_primaryEncoder.invert ? -1.0 : 1.0;
    m_pdoOutputs.targetPos = drivemath::truncInt32((m_command.position + m_primaryEncoder.bias) * s / m_primaryEncoder.scale);
    m_pdoOutputs.targetVel = drivemath::truncInt32(s * m_command.velocity / m_primaryEncoder.scale);
}

bool NCAxis::setpointUsable() const {
    const double values[] = {m_setpoint.position, m_setpoint.velocity, m_setpoint.acceleration, m_setpoint.torque,
                             m_ffPosition,        m_ffVelocity,        m_ffAcceleration,        m_ffTorque};
    for (double v : values) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

void NCAxis::markSetpointFault() {
    m_status = Error;
    m_errId = kErrIdUnusableSetpoint;
}

void NCAxis::guardSetpoint() {
    // The refusal latches: later good values are ignored until reset clears it. Without this guard
    // a NaN position would be converted to count 0, and the drive would be told to go there.
    if (!m_setpointRefused && setpointUsable()) {
        m_lastGoodSetpoint = m_setpoint;
        return;
    }
    m_setpointRefused = true;
    // Holds the last good position at zero speed, keeping its torque and mode. The feed-forward
    // values must be replaced too, as any of them may be the one that was not finite.
    m_setpoint = m_lastGoodSetpoint;
    m_setpoint.velocity = 0.0;
    m_setpoint.acceleration = 0.0;
    m_ffPosition = m_setpoint.position;
    m_ffVelocity = 0.0;
    m_ffAcceleration = 0.0;
    m_ffTorque = m_setpoint.torque;
    markSetpointFault();
}

void NCAxis::outputSend() {
    guardSetpoint();
    m_command = m_setpoint;
    // The starting point for the extrapolation in the next holdSetpoints.
    m_lastPositionSetpoint = m_setpoint.position;

    if (m_status == Enabled) {
        m_setpointDiff[0].diff(m_setpoint.position, m_setpointVelocity);
        m_setpointDiff[1].diff(m_setpoint.velocity, m_setpointAcceleration);
        m_setpointDiff[2].diff(m_setpoint.acceleration, m_setpointJerk);
    } else {
        // While the axis is not enabled the differentiators are preset to the present position
        // with zero slope, so enabling does not turn the distance from an old set-point into a
        // velocity spike.
        m_setpointDiff[0].init(m_setpoint.position, 0.0);
        m_setpointDiff[1].init(0.0, 0.0);
        m_setpointDiff[2].init(0.0, 0.0);
    }

    if (m_drive == nullptr || (!m_drive->getDeviceBinding() && m_simulation)) {
        checkFrozenSetpoint();
        return;
    }
    double f = 0.0;
    if (m_drive->getDeviceBinding()) {
        // Must run before the output image is filled, since it updates m_controlBits.
        setControlword();
        m_pdoOutputs.targetMode = m_command.mode;
        m_pdoOutputs.controlWord = m_controlBits;
        m_pdoOutputs.digitalOutputs = m_digitalOutputs;
        f = feedForwardCurrent();
        // Mode, control word and digital outputs still reach the drive in simulation; the motion
        // targets keep their previous values.
        if (m_simulation) {
            m_drive->setPdoOutputs(m_pdoOutputs);
            return;
        }
    }
    formTargets();
    // The configured current delay applies to what the drive receives.
    m_pdoOutputs.targetTorq = drivemath::truncInt16(delayedCurrent(m_outputCurrentDelay, f));
    if (m_drive->getDeviceBinding()) m_drive->setPdoOutputs(m_pdoOutputs);
}

void NCAxis::checkFrozenSetpoint() {
    const double s = m_primaryEncoder.invert ? -1.0 : 1.0;
    const std::int32_t count = drivemath::truncInt32((m_command.position + m_primaryEncoder.bias) * s / m_primaryEncoder.scale);
    const double velCounts = std::fabs(static_cast<double>(drivemath::truncInt32(m_command.velocity * s / m_primaryEncoder.scale)));
    // Stops at the maximum instead of wrapping to 0.
    if (m_frozenCount < std::numeric_limits<std::uint8_t>::max()) ++m_frozenCount;
    // A standing target is normal at low speed. At 524288 counts per revolution the threshold is
    // about 0.0066 rad/s; only a faster commanded velocity with an unchanged position count is
    // suspicious.
    if (count != m_lastTargetCount || velCounts <= kFrozenVelocityCounts) {
        m_frozenCount = 0;
        m_lastTargetCount = count;
    } else if (m_frozenCount > kFrozenCycles) {
        m_frozenCount = 0;
        m_status = Error;
        m_errorCode = kFrozenSetpointErrorCode;
        m_errId = kErrIdFrozenSetpoint;
    }
}

// ---------------------------------------------------------------- CiA 402

void NCAxis::fsaStateMachineUpdate() {
    // Bits outside a pattern are ignored: 0x0237 has bits 0, 1, 2 and 5 set and bits 3 and 6
    // clear, so it means kOperationEnabled. A word matching no pattern leaves m_state unchanged.
    for (const StatePattern& p : kStatePatterns) {
        if ((m_statusWord & p.set) == p.set && (m_statusWord & p.clear) == 0) {
            m_state = p.state;
            return;
        }
    }
}

bool NCAxis::fsaTransitionMonitor() {
    bool legal = m_state == m_prevState || (!m_powerOn && m_state == kNotReadyToSwitchOn) ||
                 (kLegalTransitions[m_prevState & 7] & stateBit(m_state & 7)) != 0;
    if (legal) {
        // Only a legal state becomes the new reference. After an illegal jump the old one stays,
        // so the error repeats each cycle until the drive reaches a state allowed from there or
        // reset adopts the present one.
        m_prevState = m_state;
    } else {
        m_errId = kErrIdIllegalTransition;
    }
    return legal;
}

void NCAxis::axisStatusUpdate(bool legal) {
    if (!legal) {
        m_status = Error;
        return;
    }
    switch (m_state) {
        case kNotReadyToSwitchOn: m_status = Off; break;
        case kSwitchOnDisabled:
        case kReadyToSwitchOn:
        case kSwitchedOn: m_status = Powered; break;
        case kOperationEnabled:
        case kQuickStopActive: m_status = (m_statusWord & bit(kSwVoltageEnabled)) != 0 ? Enabled : Powered; break;
        case kFaultReactionActive:
        // A fault counts as Error only with an error code and the power on; otherwise the axis
        // shows Off.
        case kFault: m_status = m_errorCode != 0 && m_powerOn ? Error : Off; break;
    }
}

bool NCAxis::fsaEventMonitor() {
    // Repeating the accepted command is always allowed, which lets callers keep the same request
    // standing. The two passing states have no table row and accept everything.
    if (m_request == m_accepted || m_state == kNotReadyToSwitchOn || m_state == kFaultReactionActive) return true;
    for (const CommandRule& r : kCommandRules) {
        if (r.state != m_state) continue;
        for (int i = 0; i < r.count; ++i)
            if (r.accepted[i] == m_request) return true;
        return false;
    }
    return false;
}

void NCAxis::setControlword() {
    // If the request is refused, the last accepted command is still encoded, so the drive keeps a
    // consistent control word while the axis shows the error.
    DriveCommand cmd = m_accepted;
    if (fsaEventMonitor()) {
        m_accepted = m_request;
        cmd = m_request;
    } else {
        m_status = Error;
        m_errId = kErrIdRefusedCommand;
    }
    // Each command sets and clears only its own bits; the others keep what
    // the commands before it left.
    const auto set = [this](std::uint16_t bits) { m_controlBits = static_cast<std::uint16_t>(m_controlBits | bits); };
    const auto clear = [this](std::uint16_t bits) {
        m_controlBits = static_cast<std::uint16_t>(m_controlBits & ~bits);
    };
    if (m_state != kFault && m_state != kFaultReactionActive) m_resetRaisedInReaction = false;
    // Starting from 0, shutdown gives 0x06, switch on 0x07 and enable operation 0x0F. A shutdown
    // after that gives 0x0E: bit 3 stays set, which CiA 402 ignores for this command.
    switch (cmd) {
        case kSwitchOn:
            set(bit(kCwSwitchOn) | bit(kCwEnableVoltage) | bit(kCwQuickStop));
            clear(bit(kCwEnableOperation) | bit(kCwFaultReset));
            break;
        case kEnableOperation:
            set(bit(kCwSwitchOn) | bit(kCwEnableVoltage) | bit(kCwQuickStop) | bit(kCwEnableOperation));
            clear(bit(kCwFaultReset));
            break;
        case kDisableVoltage: clear(bit(kCwEnableVoltage) | bit(kCwFaultReset)); break;
        case kQuickStop:
            set(bit(kCwEnableVoltage));
            clear(bit(kCwQuickStop) | bit(kCwFaultReset));
            break;
        case kFaultReset:
            // A drive leaves Fault on the bit's rising edge only. A bit raised
            // during the fault reaction and held into Fault (a reset asked for
            // every cycle, as the power-off does) would never clear it: it is
            // dropped for one cycle there, and the next cycle raises it again.
            if (m_state == kFault && m_resetRaisedInReaction) {
                clear(bit(kCwFaultReset));
                m_resetRaisedInReaction = false;
            } else {
                set(bit(kCwFaultReset));
                if (m_state == kFaultReactionActive) m_resetRaisedInReaction = true;
            }
            break;
        case kShutdown:
        default:
            set(bit(kCwEnableVoltage) | bit(kCwQuickStop));
            clear(bit(kCwSwitchOn) | bit(kCwFaultReset));
            break;
    }
}

// To be called every cycle until it returns true. Each call requests only the next step for the
// state last read: shutdown, switch on, enable operation. In a fault it requests nothing and
// returns false, so reset has to come first.
bool NCAxis::enable() {
    if (!hasBoundDrive()) {
        m_status = Enabled;
        return true;
    }
    switch (m_state) {
        case kNotReadyToSwitchOn:
        case kSwitchOnDisabled: m_request = kShutdown; return false;
        case kReadyToSwitchOn: m_request = kSwitchOn; return false;
        case kSwitchedOn:
        case kQuickStopActive: m_request = kEnableOperation; return false;
        case kOperationEnabled: return true;
        default: return false;
    }
}

bool NCAxis::disable() {
    if (!hasBoundDrive()) {
        if (m_status == Enabled) m_status = Powered;
        return true;
    }
    switch (m_state) {
        case kSwitchedOn:
        case kOperationEnabled: m_request = kShutdown; return false;
        // Shutdown is not among the commands accepted in quick stop, so voltage is disabled
        // instead.
        case kQuickStopActive: m_request = kDisableVoltage; return false;
        // Every other state, faults included, counts as already disabled.
        default: return true;
    }
}

bool NCAxis::reset() {
    const bool faulted = m_state == kFaultReactionActive || m_state == kFault;
    if (hasBoundDrive()) {
        if (faulted) {
            m_request = kFaultReset;
        } else if (m_state == kQuickStopActive) {
            m_request = kDisableVoltage;
        } else {
            m_request = kShutdown;
        }
    }
    if (!faulted && m_status != Off) m_status = Powered;
    // Takes the present state as the new reference, ending an illegal-transition error.
    m_prevState = m_state;
    // Marks the request as accepted without asking the table. A shutdown in kReadyToSwitchOn, for
    // instance, is not listed there and would otherwise raise the refused-command error right
    // after the reset.
    m_accepted = m_request;
    m_setpointRefused = false;
    m_errId = 0;
    m_errText[0] = '\0';
    // Means only that the request is placed. A drive in fault leaves it in later cycles, and the
    // status follows from its status word.
    return true;
}

}  // namespace busdevice
}  // namespace v
