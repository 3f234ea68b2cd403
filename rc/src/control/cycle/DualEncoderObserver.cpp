#include "control/cycle/DualEncoderObserver.h"

#include <cmath>

#include "mbl/Constants.h"

namespace rc::control {

DualEncoderObserver::DualEncoderObserver(double dt, const double* jointPos, const double* auxPos,
                                         const double* jointVel, const double* auxVel, const double* torque)
    : cycleTime(dt),
      jointPosition(jointPos),
      auxPosition(auxPos),
      jointVelocity(jointVel),
      auxVelocity(auxVel),
      modelTorque(torque),
      motorPosition(*jointPos),
      linkPosition(*auxPos),
      motorVelocity(*jointVel),
      linkVelocity(*auxVel) {}

int DualEncoderObserver::init() {
    const double t = *modelTorque;
    observedTorque = t;
    motorPosition = *jointPosition;
    diffBias = 0.0;
    // Without a configured (and non-vanishing) stiffness no twist can be
    // derived from the torque: the second encoder keeps its alignment, so
    // its reading stays the raw twist instead of being pinned to an old
    // link position.
    if (std::fabs(param.negCoeff[3]) <= kConfiguredThreshold) return 0;
    const double k = stiffness(param.negCoeff, t);
    if (std::fabs(k) <= kMinStiffness) return 0;
    linkPosition = motorPosition + t / k;
    encoderOffset = linkPosition - *auxPosition;
    return 0;
}

int DualEncoderObserver::execute() {
    motorPosition = *jointPosition;
    linkPosition = *auxPosition + encoderOffset;
    motorVelocity = *jointVelocity;
    linkVelocity = *auxVelocity;
    encoderDiff = linkPosition - motorPosition + param.velCoeff * motorVelocity;

    const double t = *modelTorque;
    if (motorVelocity < -kVelocityBand) {
        observedTorque = stiffness(param.negCoeff, t) * (encoderDiff + diffBias);
    } else if (motorVelocity > kVelocityBand) {
        observedTorque = stiffness(param.posCoeff, t) * (encoderDiff + diffBias);
    }
    return 0;
}

int DualEncoderObserver::adaptive() {
    // The positive-direction polynomial serves both directions here.
    if (std::fabs(param.posCoeff[3]) > kConfiguredThreshold && std::fabs(motorVelocity) > kVelocityBand) {
        const double t = *modelTorque;
        const double k = stiffness(param.posCoeff, t);
        if (std::fabs(k) > kMinStiffness)
            diffBias += v::mbl::PIx2 * kBiasCornerFrequency / k * (t - observedTorque) * cycleTime;
    } else {
        diffBias = 0.0;
    }
    return 0;
}

}  // namespace rc::control
