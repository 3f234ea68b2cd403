#include "rtl/observer/AdaptiveCollision.h"

#include <cmath>

namespace v {
namespace rtl {

void AdaptiveCollision::init() {
    regressor.setZero();
    estimate.setZero();
    calibratedTorque = 0.0;
    covariance = RLSF::Covariance::Identity() * kInitialCovariance;
    estimator.init(covariance);
}

void AdaptiveCollision::execute() {
    const double v = inputs.velocity;
    const double s = 2.0 / (1.0 + std::exp(-kSignSlope * v)) - 1.0;
    const double a = std::fabs(v);
    const double terms[4] = {s, s * a, s * v * v, s * std::fabs(v * v * v)};
    regressor.setZero();
    // Positive velocities fill the first group, negative ones the second;
    // at rest the regressor stays zero and the fit learns nothing.
    const int first = v > 0.0 ? 0 : (v < 0.0 ? kParameters / 2 : -1);
    if (first >= 0) {
        for (int k = 0; k < kParameters / 2; ++k) regressor[first + k] = terms[k];
    }
    if (!inputs.enable) return;
    estimator.setRecursiveValue(estimate, regressor, inputs.measuredTorque - inputs.modelTorque, kForgetting);
    estimator.execute();
    estimate = estimator.getCurTheta();
}

double AdaptiveCollision::getCalibratedTorq() {
    calibratedTorque = regressor.dot(estimate) + inputs.modelTorque;
    return calibratedTorque;
}

}  // namespace rtl
}  // namespace v
