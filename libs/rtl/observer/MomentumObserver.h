#pragma once
// Generalized-momentum observer of the external joint torques: the measured
// joint torques, the model's gravity, Coriolis and inertia-derivative terms
// and the momentum M(q) qd are balanced every step; what the model does not
// explain, passed through a second-order filter (damping 0.707, corner
// frequency given with the inputs), is the external torque.
//
// Ownership and threading: the solver (and through it the chain) is not
// owned and must outlive the observer. One thread drives one observer; init,
// setInput, reset and execute take no lock and allocate nothing.
#include <array>

#include "common/ArmJoints.h"
#include "kdl/ChainDySolver.h"
#include "kdl/KdlTypes.h"

namespace v {
namespace rtl {

struct MomentumObserverInputs {
    static constexpr std::size_t kJointSlots = v::common::kJointSlots;

    // One joint's measurement: position (rad), velocity (rad/s),
    // acceleration (rad/s^2), joint torque (N m) and a fifth value the
    // observer does not read.
    struct Joint {
        double position = 0.0;
        double velocity = 0.0;
        double acceleration = 0.0;
        double torque = 0.0;
        double spare = 0.0;
    };

    double cutoffFrequency = 0.0;       // Hz
    std::array<double, 3> gravity{};    // m/s^2, base axes
    std::array<Joint, kJointSlots> joints{};
    std::array<double, kJointSlots> jointSpare{};  // not read
};

class MomentumObserver {
public:
    static constexpr std::size_t kJointSlots = MomentumObserverInputs::kJointSlots;
    static constexpr double kDamping = 0.707;

    // Status codes of init and execute.
    enum Status : int {
        kOk = 0,
        // execute: a cut-off frequency that is not positive and finite (the
        // gains would divide by it), or a cycle time that is not positive
        // (never initialised); the estimate is left as it was.
        kInvalidInput = 1,
    };

    explicit MomentumObserver(v::kdl::ChainDySolver& solver);

    // Stores joint count (bounded by the ten slots) and cycle time, takes the
    // inertia matrix at `position` as the previous one, clears the
    // integrator and output states and sets both gains to the identity.
    // Returns 0, or the solver's status when the inertia matrix cannot be
    // computed (the previous matrix is then zero).
    int init(const v::kdl::Vector10& position, int jointCount, double cycleTime);
    void setInput(const MomentumObserverInputs& in) { inputs = in; }
    // Clears the integrator and output states; the inertia history stays.
    void reset();
    // One step with the last inputs: 0, kInvalidInput, or the first non-zero
    // status of the solver (each ends the step without touching the
    // estimate).
    int execute();
    // Estimated external joint torque (N m): the negated output state.
    v::kdl::Vector10 getExtForce() const;

private:
    v::kdl::ChainDySolver& solver;
    double jointCount = 0.0;
    double cycleTime = 0.0;
    v::kdl::Matrix10 inertia;
    v::kdl::Matrix10 inertiaPrev;
    v::kdl::Matrix10 inertiaDot;
    v::kdl::Vector10 coriolis;
    v::kdl::Vector10 gravityTorque;
    v::kdl::Matrix10 gainK1;  // stiffness of the filter, (2 pi f)^2
    v::kdl::Matrix10 gainK2;  // 2 * damping / (2 pi f)
    // Integrator: the momentum the balance predicts. Output: the balance's
    // unexplained torque (model minus measured), i.e. minus the external
    // torque.
    v::kdl::Vector10 momentumEstimate;
    v::kdl::Vector10 output;
    MomentumObserverInputs inputs;
};

}  // namespace rtl
}  // namespace v
