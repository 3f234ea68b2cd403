/*
 * Turns the measured motion and the current loads into model torques, wrenches, torque residuals
 * and joint powers in the live state. A tick first puts the loads on the two chains, then copies
 * the motion, then solves, then writes the results; solving compares chain revisions, so a load
 * change has to come before it. Two memories save work: one per chain for the load last handed
 * over, and one for the solvers' last inputs and outputs. The initialisation only seeds the
 * momentum observer and runs no solver.
 */
#include "control/cycle/DynamicsInterface.h"

#include <algorithm>
#include <cstring>

#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "common/CartesianAxes.h"
#include "common/CyclePeriods.h"

namespace rc::control {

namespace {

using v::common::kArmCycle;
using v::common::kCartesianAxes;

// Compares by value, so a mass of -0.0 equals 0.0, while a NaN mass differs even from itself.
bool sameBody(const v::kdl::RigidBodyDyParam& a, const v::kdl::RigidBodyDyParam& b) {
    return a.mass == b.mass && a.cog == b.cog && a.inertia == b.inertia;
}

// Compares bytes, so a NaN equals an identical NaN and 0.0 differs from -0.0. A mismatch here only
// costs the closer look at the chain.
template <class T>
bool bitsEqual(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

// Hands the load to the chain only when it differs from what the chain
// carries: every change of a chain makes the solvers built on it rebuild
// what they derive from it. The chain is not asked while it is unchanged
// since the last call and the load is that call's to the bit.
void DynamicsInterface::loadChain(v::kdl::Chain& chain, const v::kdl::Vector6& tcp,
                                  const v::kdl::RigidBodyDyParam& first, const v::kdl::RigidBodyDyParam& second,
                                  HandedLoad& handed) {
    // The revision test catches a change made to the chain from elsewhere: the same load is then
    // checked against the chain again.
    if (handed.valid && handed.revision == chain.revision() && bitsEqual(handed.tcp, tcp) &&
        bitsEqual(handed.first, first) && bitsEqual(handed.second, second))
        return;
    v::kdl::Vector6 tcpNow;
    v::kdl::RigidBodyDyParam firstNow, secondNow;
    chain.GetTcp(tcpNow, firstNow, secondNow);
    if (!(tcpNow == tcp && sameBody(firstNow, first) && sameBody(secondNow, second)))
        chain.UpdateTcp(tcp, first, second);
    // The revision is read after the possible UpdateTcp, so this call's own change counts as
    // known. Taken earlier, it would make the next call with the same load ask the chain again.
    handed.valid = true;
    handed.revision = chain.revision();
    handed.tcp = tcp;
    handed.first = first;
    handed.second = second;
}

namespace {

v::kdl::RigidBodyDyParam forceTeachLoad(const ForceTeachParam& p) {
    v::kdl::RigidBodyDyParam body;
    body.mass = p.load_mass;
    for (int i = 0; i < 3; ++i) {
        body.cog(i) = p.load_mass_center[static_cast<std::size_t>(i)];
        for (int j = 0; j < 3; ++j)
            body.inertia(i, j) = p.load_inertia[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
    }
    return body;
}

}  // namespace

// Dereferences the model and both chains, so none may be null. The momentum observer takes the
// compensated solver, which therefore has to stay declared before it in the class.
DynamicsInterface::DynamicsInterface(RobotModel* model, RobotState* state)
    : robotModel(model),
      robotState(state),
      compensatedSolver(*model->chain, kArmCycle),
      forceTeachSolver(*model->referenceChain, kArmCycle),
      momentum(compensatedSolver) {}

// The sign is tested before the cast: -1 as std::size_t would be huge and come out of the min as
// the full slot count instead of 0.
std::size_t DynamicsInterface::jointCount() {
    const int configured = GlobalValue::s_joint_count.load(std::memory_order_relaxed);
    if (configured <= 0) return 0;
    return std::min(static_cast<std::size_t>(configured), kJointSlots);
}

// Fills only the first `joints` entries; the vectors' later entries keep what they held.
void DynamicsInterface::copyMotion(std::size_t joints) {
    const RobotState& s = *robotState;
    for (std::size_t j = 0; j < joints; ++j) {
        const int k = static_cast<int>(j);
        position[k] = s.jointPosition[j];
        velocity[k] = s.jointVelocity[j];
        acceleration[k] = s.jointAcceleration[j];
        auxPosition[k] = s.auxPosition[j];
        auxVelocity[k] = s.auxVelocity[j];
        auxAcceleration[k] = s.auxAcceleration[j];
    }
}

int DynamicsInterface::init() {
    const std::size_t joints = jointCount();
    copyMotion(joints);
    momentum.init(position, static_cast<int>(joints), kArmCycle);
    return 0;
}

// The two revisions stand in for the chains' contents, so loads need no comparison here. A bit
// difference without a numeric one, such as 0.0 against -0.0, merely causes another run.
bool DynamicsInterface::sameBits(const SolverInputs& a, const SolverInputs& b) {
    auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    return a.compensatedChain == b.compensatedChain && a.referenceChain == b.referenceChain &&
           same(a.position, b.position) && same(a.velocity, b.velocity) && same(a.acceleration, b.acceleration) &&
           same(a.gravity, b.gravity);
}

void DynamicsInterface::solve(const v::kdl::Vector3& gravity) {
    SolverInputs now;
    now.compensatedChain = robotModel->chain->revision();
    now.referenceChain = robotModel->referenceChain->revision();
    now.position = position;
    now.velocity = velocity;
    now.acceleration = acceleration;
    now.gravity = gravity;
    // `solved` covers the first tick: inputs equal to the default-constructed `last` would
    // otherwise skip the run and leave `out` without a result.
    if (solved && sameBits(now, last)) return;
    const v::kdl::Vector10 noExtraTorque;
    // The force-teach chain is the same arm with another load: the links
    // are turned once for both.
    compensatedSolver.LinkDynamicsAndGravity(position, velocity, acceleration, gravity, noExtraTorque, out.tau,
                                             out.endWrench, out.baseWrench, out.gravityTau, forceTeachSolver,
                                             out.teachEndWrench);
    last = now;
    solved = true;
    ++solverRuns_;
}

int DynamicsInterface::execute() {
    RobotModel& model = *robotModel;
    RobotState& state = *robotState;
    const std::size_t joints = jointCount();

    // Loads: the current tool and payload on the compensated chain, the
    // force-teach load on the reference chain.
    v::kdl::Vector3 gravity;
    // When no coordinate can be read, the compensated chain keeps the load it already carries.
    if (const auto coordinate = model.coordinate.read()) {
        const v::rtl::RobotTool& tool = coordinate->tool;
        const std::array<double, kCartesianAxes> frame = tool.coordinate.getCombineBias();
        v::kdl::Vector6 tcp;
        for (int i = 0; i < kCartesianAxes; ++i) tcp[i] = frame[static_cast<std::size_t>(i)];
        loadChain(*model.chain, tcp, tool.tool, tool.payload, compensatedLoad);
        for (int i = 0; i < 3; ++i) gravity[i] = coordinate->gravity[static_cast<std::size_t>(i)];
    }
    const ForceTeachParam& teach = GlobalValue::s_forceteach_param;
    v::kdl::Vector6 teachTcp;
    for (int i = 0; i < kCartesianAxes; ++i) teachTcp[i] = teach.teach_point[static_cast<std::size_t>(i)];
    // The whole force-teach load goes in as the first body; the second is default-constructed.
    loadChain(*model.referenceChain, teachTcp, forceTeachLoad(teach), v::kdl::RigidBodyDyParam{}, referenceLoad);

    copyMotion(joints);
    solve(gravity);
    const v::kdl::Vector10& tau = out.tau;
    const v::kdl::Vector10& gravityTau = out.gravityTau;
    const v::kdl::Vector6& baseWrench = out.baseWrench;
    const v::kdl::Vector6& teachEndWrench = out.teachEndWrench;

    for (std::size_t j = 0; j < kJointSlots; ++j) {
        state.dynamicTorque[j] = tau[static_cast<int>(j)];
        state.gravityTorque[j] = gravityTau[static_cast<int>(j)];
        state.jointTorqueSpare[j] = 0.0;
    }
    // The base wrench comes from the compensated chain, the flange wrench from the force-teach
    // one.
    for (std::size_t i = 0; i < kCartesianAxes; ++i) {
        state.refBaseForce[i] = baseWrench[static_cast<int>(i)];
        state.refFlangeForce[i] = teachEndWrench[static_cast<int>(i)];
    }
    // Needs the dynamicTorque written just above. With a measured torque of 12, a model torque of
    // 10 and a velocity of 0.5, model power is 5, measured power 6 and the residual 2.
    for (std::size_t j = 0; j < joints; ++j) {
        state.jointModelPower[j] = state.dynamicTorque[j] * state.jointVelocity[j];
        state.jointPower[j] = state.jointTorque[j] * state.jointVelocity[j];
        state.extraTorque[j] = state.jointTorque[j] - state.dynamicTorque[j];
    }
    state.powerSpare = {0.0, 0.0};
    double modelSum = 0.0, measuredSum = 0.0;
    for (std::size_t j = 0; j < kJointSlots; ++j) {
        modelSum += state.jointModelPower[j];
        measuredSum += state.jointPower[j];
    }
    state.modelPowerSum = modelSum;
    state.actualPowerSum = measuredSum;
    return 0;
}

}  // namespace rc::control
