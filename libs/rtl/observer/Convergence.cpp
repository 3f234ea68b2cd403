/*
 * Judges whether a joint is moving steadily and pairs each measured position with the command
 * given a fixed number of cycles earlier. The rings share one index and are used over delay + 1
 * slots. execute writes the current slot, compares against the oldest one and then moves index
 * onto it, so getresult reads the delayed values there. setoffset belongs after execute in the
 * same cycle, since it writes the slot just behind index. calscale nudges the scale, which execute
 * drops to 0 whenever a joint or Cartesian move is not steady.
 */
#include "rtl/observer/Convergence.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "mbl/Constants.h"

namespace v {
namespace rtl {

Convergence::Convergence(int d, double cycle)
    : cycleTime(cycle > 0.0 ? cycle : v::common::kArmCycle),
      // Compared unsigned, so that a negative delay is as long as the longest.
      delay(static_cast<unsigned>(d) > static_cast<unsigned>(kMaxDelay) ? kMaxDelay : d) {}

// Restores the default band, step counts and tolerances, so the setters for these must be called
// after it. scaleStep, scaleRatio and the last inputs are kept.
void Convergence::init(double position) {
    error = 0.0;
    scale = 0.0;
    std::fill(std::begin(commandRing), std::end(commandRing), position);
    std::fill(std::begin(correctionRing), std::end(correctionRing), 0.0);
    std::fill(std::begin(velocityRing), std::end(velocityRing), 0.0);
    std::fill(std::begin(tcpSpeedRing), std::end(tcpSpeedRing), 0.0);
    std::fill(std::begin(accelerationRing), std::end(accelerationRing), 0.0);
    std::fill(std::begin(tcpAccelerationRing), std::end(tcpAccelerationRing), 0.0);
    countJoint = 0.0;
    countLinear = 0.0;
    velLow = kDefaultVelLow;
    velHigh = kDefaultVelHigh;
    jointSteps = kDefaultSteps;
    jointTol = kDefaultTol;
    linearSteps = kDefaultSteps;
    linearTol = kDefaultTol;
    index = 0;
    converged = false;
    untouched = true;
}

bool Convergence::atInit(double position) const {
    // Compared as bits: a restart at -0.0 after one at 0.0 is a change.
    return untouched && std::memcmp(&commandRing[0], &position, sizeof position) == 0;
}

void Convergence::setmovejconfig(int steps, double tol) {
    jointSteps = steps;
    jointTol = tol;
}

void Convergence::setmovelconfig(int steps, double tol) {
    linearSteps = steps;
    linearTol = tol;
}

void Convergence::setlimitconfig(double low, double high) {
    velLow = low;
    velHigh = high;
}

void Convergence::setcalscaleconfig(double step, double ratio) {
    scaleStep = step;
    scaleRatio = ratio;
}

bool Convergence::inVelocityBand() const {
    const double v = std::fabs(inputs.commandVelocity);
    return velLow * v::mbl::deg2rad < v && v < velHigh * v::mbl::deg2rad;
}

void Convergence::execute() {
    untouched = false;
    const int c = index;
    // The next slot is the oldest. With delay 3 the index runs 0, 1, 2, 3, 0, and at c = 3 slot 0
    // was written three cycles ago; with delay 0, n equals c and the error uses the command just
    // stored.
    const int n = (c + 1) % (delay + 1);
    // Must be read before the slot is overwritten below.
    const double oldTcpSpeed = tcpSpeedRing[c];
    commandRing[c] = inputs.commandPosition;
    velocityRing[c] = inputs.commandVelocity;
    tcpSpeedRing[c] = inputs.tcpSpeed;
    accelerationRing[c] = inputs.commandAcceleration;
    tcpAccelerationRing[c] = inputs.tcpAcceleration;

    error = commandRing[n] - inputs.position;

    const bool band = inVelocityBand();
    const bool jointSteady = std::fabs(accelerationRing[n]) < jointTol * v::mbl::deg2rad && band;
    // A single unsteady step restarts the count. With jointSteps 20 the move counts as converged
    // on the 21st steady step in a row.
    countJoint = jointSteady ? countJoint + 1.0 : 0.0;
    const bool linearSteady = std::fabs(inputs.tcpSpeed - oldTcpSpeed) / cycleTime < linearTol &&
                              std::fabs(inputs.tcpSpeed) > linearTol && band;
    countLinear = linearSteady ? countLinear + 1.0 : 0.0;

    index = n;

    switch (inputs.moveKind) {
        case kJointMove:
            // Clearing the other kind's count makes a switch of move kind earn its convergence
            // from zero.
            countLinear = 0.0;
            converged = countJoint > jointSteps;
            if (!converged) scale = 0.0;
            break;
        case kCartesianMove:
            countJoint = 0.0;
            converged = countLinear > linearSteps;
            if (!converged) scale = 0.0;
            break;
        default:
            break;
    }
}

void Convergence::getresult(double& err, double& appliedCorrection, double& delayedCommandPosition,
                            bool& isConverged) const {
    err = error;
    appliedCorrection = correctionRing[index];
    delayedCommandPosition = commandRing[index];
    isConverged = converged;
}

void Convergence::setoffset(double correction) {
    untouched = false;
    // After execute this is the slot that took the current command: with delay 3 and index 0 it is
    // slot 3.
    correctionRing[slotBefore(index)] = correction;
}

double Convergence::calscale(const RLSF::Vector& a, const RLSF::Vector& b) {
    untouched = false;
    const double A = std::sqrt(a[0] * a[0] + a[1] * a[1]);
    const double B = std::sqrt(b[0] * b[0] + b[1] * b[1]);
    // With A = 2, B = 0.5, scaleRatio 0.5 and scale 0.2, 1.0 exceeds 0.9 and the scale rises by
    // one step; at scale 0.3 the right side is 1.1 and it falls.
    if (A * scaleRatio > scale * A + B) {
        scale += scaleStep;
    } else {
        scale -= scaleStep;
    }
    scale = std::min(std::max(scale, 0.0), 1.0);
    return scale;
}

}  // namespace rtl
}  // namespace v
