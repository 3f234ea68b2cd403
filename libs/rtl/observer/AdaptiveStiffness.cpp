/*
 * Fits a single scale to a joint's measured twist by recursive least squares and applies it to a
 * nominal curve. Each execute turns the latest inputs into one regressor entry and one target,
 * lets rls update theta, and passes the new estimate through a step limit and a range limit before
 * apply stores it. getOffset uses that applied scale, not the raw estimate. Until init supplies
 * coefficients both curve terms are zero and execute returns at once.
 */
#include "rtl/observer/AdaptiveStiffness.h"

#include <cmath>

namespace v {
namespace rtl {

AdaptiveStiffness::AdaptiveStiffness()
    : inputs(),
      limit(),
      k1(0.0),
      k3(0.0),
      kv(0.0),
      regressor(),
      theta(),
      target(0.0),
      covariance(),
      rls(),
      dytorInit(0.0),
      paramsScale(1.0),
      publishedScale(1.0) {}

void AdaptiveStiffness::init(const Vector3& coefficients, const AdaptiveStiffnessLimit& limits) {
    theta.setZero();
    theta[0] = 1.0;
    regressor.setZero();
    target = 0.0;
    covariance.setZero();
    covariance(0, 0) = kInitialCovariance;
    rls.init(covariance);
    k1 = coefficients[0];
    k3 = coefficients[1];
    kv = coefficients[2];
    limit = limits;
}

double AdaptiveStiffness::limited(double s) const {
    if (s > limit.scaleMax) s = limit.scaleMax;
    // Tested last, so scaleMin wins if the two limits ever cross.
    if (s < limit.scaleMin) s = limit.scaleMin;
    return s;
}

void AdaptiveStiffness::apply(double s) {
    paramsScale = s;
    publishedScale.store(s, std::memory_order_release);
}

void AdaptiveStiffness::setParamsScale(double s) {
    // A non-finite value (a damaged record) must not reach the set-points.
    if (!std::isfinite(s)) return;
    apply(limited(s));
    theta.setZero();
    // The estimate restarts from the limited value, while the covariance in rls keeps what it has
    // learned.
    theta[0] = paramsScale;
}

bool AdaptiveStiffness::shouldIdentify(double gravityTorque, double commandVelocity) const {
    return std::fabs(gravityTorque - dytorInit) > limit.torqueChangeLimit &&
           std::fabs(commandVelocity) > limit.velLimit * v::mbl::deg2rad;
}

double AdaptiveStiffness::compliance(double t) const {
    return k1 * (t - dytorInit) + k3 * (t * t * t - dytorInit * dytorInit * dytorInit);
}

void AdaptiveStiffness::execute() {
    if (std::fabs(k1) < kMinCoefficient && std::fabs(k3) < kMinCoefficient) return;
    regressor.setZero();
    regressor[0] = compliance(inputs.modelTorque);
    target = inputs.jointPosition - inputs.auxPosition - inputs.jointVelocity * kv;
    if (!std::isfinite(regressor[0]) || !std::isfinite(target)) return;

    const double lambda = rls.getCovariance()(0, 0) > kCovarianceCeiling ? 1.0 : kForgetting;
    rls.setRecursiveValue(theta, regressor, target, lambda);
    rls.execute();
    theta = rls.getCurTheta();

    double s = theta[0];
    // With paramsScale 1.0, scaleStepMax 0.01 and an estimate of 1.2, the applied scale becomes
    // 1.01; theta keeps 1.2, so later steps go on closing the gap.
    if (s - paramsScale > limit.scaleStepMax) s = paramsScale + limit.scaleStepMax;
    if (s - paramsScale < -limit.scaleStepMax) s = paramsScale - limit.scaleStepMax;
    apply(limited(s));
}

double AdaptiveStiffness::getOffset(double t) const { return compliance(t) * paramsScale; }

}  // namespace rtl
}  // namespace v
