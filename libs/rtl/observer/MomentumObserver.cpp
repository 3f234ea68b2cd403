/*
 * Estimates external joint torque by integrating the momentum the model predicts and comparing it
 * with the momentum computed from measured velocity. init must run first, as it supplies the cycle
 * time and the inertia matrix that the first derivative is taken against. Each execute builds the
 * gains from the cutoff frequency, asks the solver for the model terms, then advances
 * momentumEstimate and output. These two states feed each other across steps, and getExtForce
 * reads output with its sign reversed.
 */
#include "rtl/observer/MomentumObserver.h"

#include <algorithm>
#include <cmath>

#include "mbl/Constants.h"

namespace v {
namespace rtl {

namespace {

int boundedJoints(double count) {
    return static_cast<int>(std::min<double>(std::max(count, 0.0), MomentumObserver::kJointSlots));
}

}  // namespace

MomentumObserver::MomentumObserver(v::kdl::ChainDySolver& s) : solver(s) {
    gainK1.setIdentity();
    gainK2.setIdentity();
}

int MomentumObserver::init(const v::kdl::Vector10& position, int count, double dt) {
    jointCount = static_cast<double>(std::min<int>(std::max(count, 0), static_cast<int>(kJointSlots)));
    cycleTime = dt;
    inertiaDot.setZero();
    coriolis.setZero();
    gravityTorque.setZero();
    gainK1.setIdentity();
    gainK2.setIdentity();
    reset();
    const int status = solver.getLinkInertiaMat(position, inertia);
    if (status != 0) inertia.setZero();
    // Seeding the history keeps the first derivative small; against a zero matrix it would be the
    // whole inertia divided by the cycle time.
    inertiaPrev = inertia;
    return status;
}

void MomentumObserver::reset() {
    momentumEstimate.setZero();
    output.setZero();
}

int MomentumObserver::execute() {
    const double f = inputs.cutoffFrequency;
    // Written as negated comparisons so that NaN is refused too.
    if (!(f > 0.0) || !std::isfinite(f) || !(cycleTime > 0.0)) return kInvalidInput;
    const double omega = 2.0 * mbl::PI * f;
    const int n = boundedJoints(jointCount);
    gainK1.setZero();
    gainK2.setZero();
    for (int i = 0; i < n; ++i) {
        // For f = 10 Hz omega is about 62.8, K1 about 3948 and K2 about 0.0225; their product,
        // about 88.9, equals 2 * 0.707 * omega, the damping term of the filter.
        gainK1(i, i) = omega * omega;
        gainK2(i, i) = kDamping / (mbl::PI * f);
    }

    v::kdl::Vector10 q, qd, tau;
    for (int i = 0; i < n; ++i) {
        const MomentumObserverInputs::Joint& joint = inputs.joints[static_cast<std::size_t>(i)];
        q[i] = joint.position;
        qd[i] = joint.velocity;
        tau[i] = joint.torque;
    }
    const v::kdl::Vector3 g{inputs.gravity[0], inputs.gravity[1], inputs.gravity[2]};

    v::kdl::Matrix10 M;
    v::kdl::Vector10 c, grav;
    const int status = solver.getLinkTerms(q, qd, g, M, c, grav);
    if (status != 0) return status;

    inertia = M;
    inertiaDot = (inertia - inertiaPrev) / cycleTime;
    inertiaPrev = inertia;
    coriolis = c;
    gravityTorque = grav;

    // Momentum balance: d(M qd)/dt = tau + tau_ext - C qd - g + Mdot qd.
    // The integrator follows the model's side plus the observer's own
    // correction; the momentum error drives the second-order filter
    // y'' + K1 K2 y' + K1 y = -K1 tau_ext.
    const v::kdl::Vector10 momentum = inertia * qd;
    const v::kdl::Vector10 inertiaDotQd = inertiaDot * qd;
    for (int i = 0; i < n; ++i) {
        // output still holds the previous step's value here. Under a constant external torque of 5
        // N m it settles at -5, where it cancels the unexplained part and the momentum error stops
        // growing.
        const double drive = tau[i] - coriolis[i] - gravityTorque[i] + inertiaDotQd[i] - output[i];
        momentumEstimate[i] += drive * cycleTime;
    }
    const v::kdl::Vector10 error = momentumEstimate - momentum;
    const v::kdl::Vector10 damped = gainK2 * output;
    const v::kdl::Vector10 rate = gainK1 * (error - damped);
    for (int i = 0; i < n; ++i) output[i] += rate[i] * cycleTime;
    return kOk;
}

v::kdl::Vector10 MomentumObserver::getExtForce() const { return -output; }

}  // namespace rtl
}  // namespace v
