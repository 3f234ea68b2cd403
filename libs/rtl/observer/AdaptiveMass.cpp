/*
 * Estimates payload mass and centre by recursive least squares on the joint torque residuals. init
 * only posts a base load; execute takes it over, runs one update per joint on a shared theta and
 * publishes base and estimate together. getresult adds the two up in resultFrom. appliedInit is
 * the arm cycle's own record of the request in use, while publishedInit tells readers which
 * request the result block belongs to.
 */
#include "rtl/observer/AdaptiveMass.h"

#include <cmath>

namespace v {
namespace rtl {

namespace {

// First moments add up, centres do not: base 2 kg at 0.1 m plus an estimate of 1 kg and 0.4 kg m
// gives 3 kg at 0.2 m.
bool resultFrom(double base, const double* centre, const double* estimate, double& mass,
                AdaptiveMass::Vector3& out) {
    const double m = base + estimate[0];
    // Written as a negation so that a mass that is not a number also ends here, before the
    // division.
    if (!(m > AdaptiveMass::kMinMass)) {
        mass = 0.0;
        out.setZero();
        return false;
    }
    mass = m;
    for (int k = 0; k < 3; ++k) out[k] = (base * centre[k] + estimate[1 + k]) / m;
    return true;
}

}  // namespace

AdaptiveMass::AdaptiveMass()
    : inputs(),
      theta(),
      rls(),
      baseMass(0.0),
      baseCentre(),
      initRequest(kRequestValues),
      appliedInit(0),
      publishedInit(0),
      result(kResultValues) {}

void AdaptiveMass::init(double mass, const Vector3& centre) {
    initRequest.beginWrite();
    initRequest.set(0, mass);
    for (int k = 0; k < 3; ++k) initRequest.set(1 + k, centre[k]);
    initRequest.endWrite();
}

bool AdaptiveMass::applyPendingInit() {
    if (initRequest.version() == appliedInit) return true;
    double request[kRequestValues];
    std::uint64_t version = 0;
    // A failed read changes nothing, so the next cycle tries again.
    if (!initRequest.tryRead(request, &version)) return false;
    baseMass = request[0];
    for (int k = 0; k < 3; ++k) baseCentre[k] = request[1 + k];
    RLSF_16::Covariance P;
    for (int i = 0; i < kEstimated; ++i) P(i, i) = kInitialCovariance;
    rls.init(P);
    theta.setZero();
    appliedInit = version;
    publish();
    // Stored after publish, so a reader that sees this version also finds a result that started
    // from it.
    publishedInit.store(version, std::memory_order_release);
    return true;
}

void AdaptiveMass::publish() {
    result.beginWrite();
    result.set(0, baseMass);
    for (int k = 0; k < 3; ++k) result.set(1 + k, baseCentre[k]);
    for (int k = 0; k < kMassParams; ++k) result.set(4 + k, theta[k]);
    result.endWrite();
}

void AdaptiveMass::execute() {
    // Without the new base the sample would go into the identification that is about to be
    // replaced.
    if (!applyPendingInit()) return;
    for (int i = 0; i < kJoints; ++i) {
        RLSF_16::Vector phi;
        phi[0] = inputs.massRegressor[i];
        phi[1] = inputs.momentXRegressor[i];
        phi[2] = inputs.momentYRegressor[i];
        phi[3] = inputs.momentZRegressor[i];
        // Each joint excites its own offset only: joint 2 sets entry 6, to -1 when moving forward
        // and 1 otherwise.
        phi[kOffsetBase + i] = inputs.commandVelocity[i] > 0.0 ? -1.0 : 1.0;
        const double y = inputs.measuredTorque[i] - inputs.modelTorque[i];
        // The estimator leaves a non-finite sample out by itself.
        rls.setRecursiveValue(theta, phi, y, kForgetting);
        rls.execute();
        theta = rls.getCurTheta();
    }
    publish();
}

bool AdaptiveMass::getresult(double& mass, Vector3& centre) const {
    const std::uint64_t applied = publishedInit.load(std::memory_order_acquire);
    double values[kResultValues] = {};
    // The estimate entries of values stay zero on this path, so the posted base comes back
    // unchanged.
    if (initRequest.version() != applied) {
        // Not taken over yet: the new identification starts from the base load.
        double request[kRequestValues];
        initRequest.read(request);
        values[0] = request[0];
        for (int k = 0; k < 3; ++k) values[1 + k] = request[1 + k];
    } else {
        result.read(values);
    }
    return resultFrom(values[0], values + 1, values + 4, mass, centre);
}

bool AdaptiveMass::isSteadyMotion(const double commandVelocity[kJoints], const double commandAcceleration[kJoints]) {
    for (int i = 0; i < kJoints; ++i) {
        // The negated comparisons also reject values that are not a number.
        if (!(std::fabs(commandVelocity[i]) >= kMinSpeed)) return false;
        if (!(std::fabs(commandAcceleration[i]) <= kMaxAcceleration)) return false;
    }
    return true;
}

}  // namespace rtl
}  // namespace v
