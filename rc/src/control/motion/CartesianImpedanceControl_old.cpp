/*
 * Forms a spring, damper and integral wrench for each Cartesian axis and watches the held axes for
 * swings that do not die down. update stores the cycle's Jacobian, deviation and velocity; execute
 * turns the last two into the wrench, and singularityAvoid uses the Jacobian. highPassFilter and
 * checkStability need nothing from update, only their arguments, the parameters and their own
 * memories. Integral, filter and peak memories carry over between cycles until init clears them,
 * so a second call within one cycle would advance them twice. getKmax changes no state and reads
 * only the default parameters, which must be set first.
 */
#include "control/motion/CartesianImpedanceControl_old.h"

#include <cmath>

#include "control/motion/CartesianImpedanceControl.h"
#include "mbl/Constants.h"
#include "mbl/Rotation.h"

namespace rc::control {

using v::mbl::Matrix6;
using v::mbl::Vector3;
using v::mbl::Vector6;

CartesianImpedanceControl_old::CartesianImpedanceControl_old(double const& cycleTime) : cycleTime(cycleTime) {}

CartesianImpedanceControl_old::~CartesianImpedanceControl_old() = default;

void CartesianImpedanceControl_old::init() {
    wrench.setZero();
    deviation.setZero();
    velocity.setZero();
    jacobian.setZero();
    deviationIntegral.setZero();
    filterInput.setZero();
    filterOutput.setZero();
    for (auto& axis : peaks) axis.fill(0.0);
    peakCount.fill(0);
    calmCycles.fill(0.0);
}

// --- gains -----------------------------------------------------------------

void CartesianImpedanceControl_old::getKmax(Matrix6 const& J, v::mbl::Matrix10 const& M, Vector3 const& c,
                                            Vector6 pose, double& kTrans, double& kRot, double& dTrans,
                                            double& dRot) const {
    const v::mbl::Rotation R = v::mbl::Rotation::fromRPY(pose[3], pose[4], pose[5], v::mbl::XYZ_FIXED);
    const Vector3 r = R.matrix * c;

    kTrans = 0.0;
    dTrans = 0.0;
    bool limited = false;
    for (int j = 0; j < kAxes; ++j) {
        const double d = axisDistance(J, j, r);
        // The point on the joint's axis: that joint moves it not at all and
        // sets no translational limit (the quotient would be infinite or,
        // for a zero joint stiffness, undefined).
        if (!(d > 0.0)) continue;
        const double inertia = M(j, j);
        const double kJ = jointStiffness(j, inertia);
        const double zeta = defaultParam.la[j];
        const double d2 = d * d;
        // Only the three main joints carry the damping ratio's square.
        const double K = (j < 3 ? kJ * zeta * zeta : kJ) / d2;
        // The weakest joint sets the limit, and its damping is taken along so that both values
        // belong to the same joint. Without the flag the starting 0 would beat every positive K.
        if (!limited || K < kTrans) {
            kTrans = K;
            dTrans = 2.0 * zeta * std::sqrt(kJ * inertia) / d2;
            limited = true;
        }
    }

    constexpr int kWrist = 4;  // the rotational values are the fifth joint's
    kRot = jointStiffness(kWrist, M(kWrist, kWrist));
    dRot = 2.0 * defaultParam.la[kWrist] * std::sqrt(kRot * M(kWrist, kWrist));
}

double CartesianImpedanceControl_old::jointStiffness(int j, double inertia) const {
    const double bandwidth = 2.0 * v::mbl::PI * defaultParam.frequencyMargin[j] * kBandwidthPerMargin;
    const double zeta = defaultParam.la[j];
    const double z2 = zeta * zeta;
    // (wn / bandwidth)^2 of a second-order system with damping ratio zeta;
    // the root's argument (2 z^2 - 1)^2 + 1 is positive, the quotient finite.
    const double ratio = 1.0 - 2.0 * z2 + std::sqrt(4.0 * z2 * z2 - 4.0 * z2 + 2.0);
    // At zeta^2 = 0.5 the ratio is 0 + sqrt(1 - 2 + 2) = 1 and the stiffness is bandwidth^2 *
    // inertia; at zeta = 1 it is sqrt(2) - 1 = 0.414, so the stiffness is about 2.4 times higher.
    return bandwidth * bandwidth * inertia / ratio;
}

// Adds w x r to the column's linear part, giving the point's speed per unit joint speed, which for
// a rotary joint equals its distance from the axis. With v = (0, 0.3, 0), w = (0, 0, 1) and r =
// (0.4, 0, 0) the result is 0.7.
double CartesianImpedanceControl_old::axisDistance(Matrix6 const& J, int j, Vector3 const& r) {
    const double vx = J(0, j), vy = J(1, j), vz = J(2, j);
    const double wx = J(3, j), wy = J(4, j), wz = J(5, j);
    const double px = vx + (wy * r.z() - wz * r.y());
    const double py = vy + (wz * r.x() - wx * r.z());
    const double pz = vz + (wx * r.y() - wy * r.x());
    return std::sqrt(px * px + py * py + pz * pz);
}

// --- per cycle ---------------------------------------------------------------

void CartesianImpedanceControl_old::highPassFilter(double fc, Vector6 x, double dt, Vector6& y) {
    const double rc = 1.0 / (2.0 * v::mbl::PI * fc);
    const double a = rc / (rc + dt);
    // The old memories must be read before the two assignments below replace them. At 5 Hz and
    // 0.004 s a is about 0.888, so a unit step after init gives 0.888, then 0.789, fading to 0.
    for (int i = 0; i < kAxes; ++i) y[i] = a * (x[i] - filterInput[i] + filterOutput[i]);
    filterOutput = y;
    filterInput = x;
}

bool CartesianImpedanceControl_old::checkStability(Vector6 e) {
    for (int i = 0; i < kAxes; ++i) {
        switch (watchAxis(i, e[i])) {
            case AxisVerdict::kNextAxis: break;
            case AxisVerdict::kStopChecking: return false;
            case AxisVerdict::kUnstable: return true;
        }
    }
    return false;
}

CartesianImpedanceControl_old::AxisVerdict CartesianImpedanceControl_old::watchAxis(int i, double e) {
    const auto k = static_cast<std::size_t>(i);
    if (controlParam.freeDirection[k] != 0) return AxisVerdict::kNextAxis;
    if (std::fabs(e) < defaultParam.stabilityLim[i]) {
        // Calm cycles add up over the whole sequence; a new peak does not reset them, only
        // startSequence and init do.
        calmCycles[k] += 1.0;
        return AxisVerdict::kNextAxis;
    }
    // Catching a count of 0 here also keeps the index c - 1 below valid.
    if (peakCount[k] == 0 || calmCycles[k] >= kCalmCyclesForNewSequence) {
        startSequence(i, e);
        return AxisVerdict::kNextAxis;
    }

    auto& axis = peaks[k];
    const std::uint32_t c = peakCount[k];
    double& newest = axis[c - 1];
    if (e * newest < 0.0) {  // a new half-wave
        if (c < peakCapacity) {
            axis[c] = e;
            peakCount[k] = c + 1;
            // An axis still filling its buffer ends this cycle's check.
            if (c + 1 < peakCapacity) return AxisVerdict::kStopChecking;
        } else {
            // Dropping the oldest peak keeps the last four half-waves, with signs still
            // alternating.
            for (std::uint32_t n = 1; n < peakCapacity; ++n) axis[n - 1] = axis[n];
            axis[peakCapacity - 1] = e;
        }
    } else if (std::fabs(e) > std::fabs(newest)) {  // the half-wave still grows
        // A half-wave is stored from its first sample and raised as it grows, so a full buffer is
        // judged again at each rise. After 2, -3, 2 a fourth value of -1 still counts as decaying
        // (3 > 1); once it reaches -3 the axis is unstable.
        newest = e;
        if (c < peakCapacity) return AxisVerdict::kStopChecking;
    } else {
        return AxisVerdict::kNextAxis;
    }
    return judgeFullBuffer(i);
}

CartesianImpedanceControl_old::AxisVerdict CartesianImpedanceControl_old::judgeFullBuffer(int i) const {
    const auto& p = peaks[static_cast<std::size_t>(i)];
    // Entries two apart lie on the same side of zero, so a constant offset does not pass for
    // decay. Equal peaks count as not decaying.
    const bool decays = std::fabs(p[0]) > std::fabs(p[2]) || std::fabs(p[1]) > std::fabs(p[3]);
    return decays ? AxisVerdict::kNextAxis : AxisVerdict::kUnstable;
}

// Peaks left in the higher slots need no clearing: each is overwritten before the count reaches
// it.
void CartesianImpedanceControl_old::startSequence(int i, double e) {
    const auto k = static_cast<std::size_t>(i);
    calmCycles[k] = 0.0;
    peaks[k][0] = e;
    peakCount[k] = 1;
}

void CartesianImpedanceControl_old::update(Matrix6 const& J, Vector6 const& e, Vector6 const& v) {
    jacobian = J;
    deviation = e;
    velocity = v;
}

void CartesianImpedanceControl_old::execute() {
    for (int i = 0; i < kAxes; ++i) {
        const auto k = static_cast<std::size_t>(i);
        // The integral builds only while the axis is almost at rest.
        if (std::fabs(velocity[i]) < kIntegralSpeedBand)
            deviationIntegral[i] += cycleTime * deviation[i];
        else
            deviationIntegral[i] = 0.0;
        const double margin = defaultParam.margin[i];
        // Scaling damping by the root keeps the damping ratio when margin scales the stiffness:
        // margin 4 gives four times the stiffness and twice the damping. The integral term is not
        // scaled.
        wrench[i] = -margin * controlParam.stiffness[k] * deviation[i] -
                    std::sqrt(margin) * controlParam.damping[k] * velocity[i] -
                    controlParam.integralGain[k] * deviationIntegral[i];
    }
}

void CartesianImpedanceControl_old::singularityAvoid(Vector6 const& q, Vector6 const& qd, Vector6 const& position,
                                                     Vector6 const& v, Vector6& torque) const {
    CartesianImpedanceControl::SingularityZones zones;
    zones.shoulderRadius = limitParam.shoulderRadius;
    zones.elbowRange = limitParam.elbowRange;
    zones.wristRange = limitParam.wristRange;
    zones.shoulderGain = limitParam.shoulderGain;
    zones.jointAvoidGain = limitParam.jointAvoidGain;
    zones.shoulderDampingX = controlParam.damping[0];
    zones.shoulderDampingY = controlParam.damping[1];
    CartesianImpedanceControl::singularityTorque(zones, jacobian, q, qd, position, v, torque);
}

}  // namespace rc::control
