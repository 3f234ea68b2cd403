#pragma once
// The arm's inverse dynamics, evaluated every tick for the measured motion
// with the current tool and payload: model and gravity joint torques, the
// wrench the model expects at the base and, from the force-teach load, at
// the flange sensor, the torque residual and the joint powers, all written
// into the live robot state for the later steps of the same tick.
//
// Ownership and threading: the robot model, its two chains and the live
// state are shared, not owned, and must outlive the object; the two solvers
// and the momentum observer are owned. Built once on the start-up thread
// after the model's chains exist; init and execute run on the arm cycle's
// thread only and allocate, lock and throw nothing.
#include <cstdint>
#include <memory>

#include "common/ArmJoints.h"
#include "kdl/ChainDySolver.h"
#include "kdl/KdlTypes.h"
#include "rtl/observer/MomentumObserver.h"

namespace rc::control {

class RobotModel;
class RobotState;

class DynamicsInterface {
public:
    static constexpr std::size_t kJointSlots = v::common::kJointSlots;

    // Builds the solvers on the model's compensated chain and on its
    // force-teach (reference) chain, and the momentum observer on the first.
    // Both chains must exist (the model set-up builds them first).
    DynamicsInterface(RobotModel* model, RobotState* state);
    virtual ~DynamicsInterface() = default;
    DynamicsInterface(const DynamicsInterface&) = delete;
    DynamicsInterface& operator=(const DynamicsInterface&) = delete;

    // Copies the measured joint and second-encoder motion of the configured
    // joints and initialises the momentum observer at that position. 0.
    virtual int init();
    // One tick: loads, inverse dynamics, powers and residuals. 0; the
    // solvers' own statuses are not reported (their outputs stand). The
    // solvers run again only when an input differs from the last tick's in
    // a bit (joint motion, gravity, or a chain changed by its load or its
    // parameters): otherwise their last outputs are the ones they would give.
    virtual int execute();
    // Ticks since construction on which the solvers ran.
    std::uint64_t solverRuns() const { return solverRuns_; }

    v::rtl::MomentumObserver& momentumObserver() { return momentum; }

private:
    // Joints served: the configured count, bounded by the slots.
    static std::size_t jointCount();
    void copyMotion(std::size_t joints);
    // Runs the solvers unless `key` is the last run's.
    void solve(const v::kdl::Vector3& gravity);

    // Everything the solvers' outputs depend on.
    struct SolverInputs {
        std::uint64_t compensatedChain = 0;  // revisions
        std::uint64_t referenceChain = 0;
        v::kdl::Vector10 position, velocity, acceleration;
        v::kdl::Vector3 gravity;
    };
    struct SolverOutputs {
        v::kdl::Vector10 tau, gravityTau;
        v::kdl::Vector6 endWrench, baseWrench, teachEndWrench;
    };
    static bool sameBits(const SolverInputs& a, const SolverInputs& b);

    // The load last handed to a chain (or found on it) and the chain's
    // revision after that: while both hold, the chain still carries it.
    struct HandedLoad {
        bool valid = false;
        std::uint64_t revision = 0;
        v::kdl::Vector6 tcp;
        v::kdl::RigidBodyDyParam first, second;
    };
    static void loadChain(v::kdl::Chain& chain, const v::kdl::Vector6& tcp, const v::kdl::RigidBodyDyParam& first,
                          const v::kdl::RigidBodyDyParam& second, HandedLoad& handed);
    HandedLoad compensatedLoad, referenceLoad;

    RobotModel* robotModel;
    RobotState* robotState;
    v::kdl::ChainDySolver compensatedSolver;
    v::kdl::ChainDySolver forceTeachSolver;
    v::rtl::MomentumObserver momentum;

    v::kdl::Vector10 position;
    v::kdl::Vector10 velocity;
    v::kdl::Vector10 acceleration;
    v::kdl::Vector10 auxPosition;
    v::kdl::Vector10 auxVelocity;
    v::kdl::Vector10 auxAcceleration;

    bool solved = false;  // `last` and `out` hold a run
    SolverInputs last;
    SolverOutputs out;
    std::uint64_t solverRuns_ = 0;
};

}  // namespace rc::control
