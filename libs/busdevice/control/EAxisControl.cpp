/*
 * Adapts an external axis to the joint-axis interface by converting units at its edge and
 * filtering the mailbox services. The set-point setters turn user units into radians before
 * handing them to NCAxis and the getters convert back, so the cyclic code below works in radians
 * only. setEAxisParam spreads one parameter record over the joint, motor and encoder records that
 * this cyclic code reads. Mailbox calls go on to AxisControl unless a bound drive is outside the
 * joint-drive families; drive-specific services finish at once, so step sequences waiting for done
 * do not stall.
 */
#include "busdevice/control/EAxisControl.h"

#include <algorithm>

#include "mbl/Constants.h"

namespace v::busdevice {

namespace {

// A rotary axis never derives a speed below 5 degrees per second.
constexpr double kMinDerivedVelo = 5.0 * mbl::deg2rad;
constexpr double kDerivedVeloFactor = 0.1;
constexpr double kMaxVeloEpsilon = 1e-6;

}  // namespace

EAxisControl::EAxisControl(Axis402* drive, double const& cycleTime)
    : AxisControl(drive, cycleTime), m_name(drive != nullptr ? drive->getName() : std::string()) {}

void EAxisControl::setEAxisParam(EAxisParam const& param) {
    m_param = param;
    // Whatever derivedVelo the caller passes is overwritten. A rotary max_velo of 2.0 gives 0.2,
    // while 0.25 would give 0.025 and is raised to 5 degrees per second, about 0.087 rad/s. Other
    // types, and a max_velo of practically zero, give 0.
    m_param.derivedVelo = m_param.type == kRotary && m_param.max_velo > kMaxVeloEpsilon
                              ? std::max(kMinDerivedVelo, kDerivedVeloFactor * m_param.max_velo)
                              : 0.0;
    m_joint.ratedSpeed = m_param.ref_velo;
    m_joint.maxPosErr = 0.0;  // no following-error check on external axes
    m_joint.posRange[0] = m_param.position_limit[0];
    m_joint.posRange[1] = m_param.position_limit[1];
    m_primaryEncoder.bias = m_param.position_bias;
    m_primaryEncoder.invert = m_param.invert;
    m_auxiliaryEncoder.invert = m_param.invert;
    m_motor.invert = m_param.invert;
    // Radians per count: the default 524288 counts per revolution give about 1.2e-5. Feedback
    // multiplies by this scale and the targets divide by it.
    m_primaryEncoder.scale = mbl::PIx2 / static_cast<double>(m_param.encoder_resolution);
}

// ---------------------------------------------------------------- units

double EAxisControl::toUser(double radians) const {
    // With a screw_lead of 0.01, two motor revolutions (4 pi rad) read as 0.02. The conversion is
    // a pure factor without an offset, so it holds for velocity and acceleration too.
    return m_param.type == kLinear ? radians / mbl::PIx2 * m_param.screw_lead : radians;
}

double EAxisControl::fromUser(double value) const {
    return m_param.type == kLinear ? value / m_param.screw_lead * mbl::PIx2 : value;
}

double EAxisControl::getPosition() { return toUser(NCAxis::getPosition()); }
double EAxisControl::getVelocity() { return toUser(NCAxis::getVelocity()); }
double EAxisControl::getAcceleration() { return toUser(NCAxis::getAcceleration()); }
double EAxisControl::getAuxiliaryPosition() { return toUser(NCAxis::getAuxiliaryPosition()); }
double EAxisControl::getAuxiliaryVelocity() { return toUser(NCAxis::getAuxiliaryVelocity()); }
double EAxisControl::getAuxiliaryAcceleration() { return toUser(NCAxis::getAuxiliaryAcceleration()); }
void EAxisControl::setPosition(double p) { NCAxis::setPosition(fromUser(p)); }
void EAxisControl::setVelocity(double v) { NCAxis::setVelocity(fromUser(v)); }
void EAxisControl::setAcceleration(double a) { NCAxis::setAcceleration(fromUser(a)); }

// ---------------------------------------------------------------- services

bool EAxisControl::jointDrive() const {
    if (m_drive == nullptr) return false;
    const auto type = m_drive->getEcSlaveType();
    return type == NameMapDriver::AxisType || type == NameMapDriver::AxisSafeType;
}

// A null or unbound drive is not refused here; such calls go on to AxisControl, which decides the
// outcome.
bool EAxisControl::refusesServices() const { return hasBoundDrive() && !jointDrive(); }

int EAxisControl::servoParamListDownload(bool run, bool& done) {
    // This comes before the refusal, so a plain CiA 402 drive with no parameters to load reports
    // success instead of kBadStep. The value of run does not matter here.
    if (m_servoList.empty()) {
        done = true;
        return 0;
    }
    if (refusesServices()) return static_cast<int>(kBadStep);
    return AxisControl::servoParamListDownload(run, done);
}

int EAxisControl::getServoVersion(bool run, unsigned char* version, bool& done) {
    if (refusesServices()) return static_cast<int>(kBadStep);
    return AxisControl::getServoVersion(run, version, done);
}

int EAxisControl::getServoMonitoringCode(bool run, double* values, bool& done) {
    if (refusesServices()) return static_cast<int>(kBadStep);
    return AxisControl::getServoMonitoringCode(run, values, done);
}

int EAxisControl::setBrakeMode(bool run, BrakeMode mode, bool& done) {
    if (refusesServices()) return static_cast<int>(kBadStep);
    return AxisControl::setBrakeMode(run, mode, done);
}

int EAxisControl::servoSingleParamDownload(bool run, int const& id, int const& qfmt, double value, bool& done) {
    if (refusesServices()) return static_cast<int>(kBadStep);
    return AxisControl::servoSingleParamDownload(run, id, qfmt, value, done);
}

int EAxisControl::servoSingleParamUpload(bool run, int const& id, int const& qfmt, double& value, bool& done) {
    if (refusesServices()) return static_cast<int>(kBadStep);
    return AxisControl::servoSingleParamUpload(run, id, qfmt, value, done);
}

void EAxisControl::getServoErrMsg(char* text) {
    // For any other drive the caller's buffer stays untouched, so it must already hold valid text.
    if (jointDrive()) AxisControl::getServoErrMsg(text);
}

void EAxisControl::setTorqueBand(double&, double&) {}

int EAxisControl::currentLoopControl(bool, CurrentLoopMode, bool& done) {
    done = true;
    return 0;
}

int EAxisControl::setPositionControlLoop(bool, PositionControlLoop, bool& done) {
    done = true;
    return 0;
}

int EAxisControl::setAbsCompMode(bool, bool, bool& done) {
    done = true;
    return 0;
}

int EAxisControl::setAbsCompParam(bool run, unsigned char const&, float const&, bool& done) {
    // Unlike the services above, done follows run: a call with run false reports not done.
    done = run;
    return 0;
}

int EAxisControl::writeAbsCompParamFlash(bool run, bool& done) {
    done = run;
    return 0;
}

int EAxisControl::getPeakVoltageBySdo(bool, double& v, bool& done) {
    v = 0.0;
    done = true;
    return 0;
}

int EAxisControl::getValleyVoltageBySdo(bool, double& v, bool& done) {
    v = 0.0;
    done = true;
    return 0;
}

int EAxisControl::getCurrentVoltageBySdo(bool, double& v, bool& done) {
    v = 0.0;
    done = true;
    return 0;
}

int EAxisControl::getTemperatureBySdo(bool, double& t, bool& done) {
    t = 0.0;
    // The model temperature feeds the friction calculation, so this call also changes the friction
    // used afterwards.
    m_measuredTemperature = 0.0;
    m_modelTemperature = 0.0;
    done = true;
    return static_cast<int>(kBadStep);
}

}  // namespace v::busdevice
