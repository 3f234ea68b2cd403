/*
 * Feeds the collision detector from the live state and latches what it finds. Each execute
 * computes the contact torque, fills the shared input record from joints, wrenches and thresholds,
 * and only then steps or resets the detector. The contact torque has to come first because
 * gatherJoints adds it to the expected torque. The edge trigger stands between the detector's
 * result and the live state, so a lasting collision is latched once.
 */
#include "control/cycle/CollisionInterface.h"

#include <algorithm>
#include <cmath>

#include "control/base/GlobalValue.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "mbl/Constants.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "common/CyclePeriods.h"

namespace rc::control {

namespace {

using v::common::kArmJoints;   // joints the Jacobian covers
using v::common::kArmCycle;
using v::common::kCartesianAxes;  // rows of the Jacobian, parts of a wrench
constexpr std::size_t kForceParts = v::common::kTranslationAxes;  // force first, then moment, in a wrench

using Inputs = v::rtl::CollisionInputs;

// `from` selects the half of the wrench: 0 for the force, 3 for the moment.
double norm3(const PoseVector& a, const PoseVector& b, std::size_t from) {
    double s = 0.0;
    for (std::size_t k = from; k < from + kForceParts; ++k) s += (a[k] - b[k]) * (a[k] - b[k]);
    return std::sqrt(s);
}

// A NaN fails the comparison too and so gives the fallback.
double orDefault(double configured, double fallback) {
    return configured > CollisionInterface::kUnset ? configured : fallback;
}

}  // namespace

// The joint count is read once here; a later change of the global value has no effect on this
// object.
CollisionInterface::CollisionInterface(RobotModel* model, RobotState* state)
    : jointCount(static_cast<double>(GlobalValue::s_joint_count.load(std::memory_order_relaxed))),
      robotModel(model),
      robotState(state),
      base(std::make_unique<v::rtl::CollisionBase>()) {
    if (robotModel && robotModel->chain) solver = std::make_unique<v::kdl::Solver6>(*robotModel->chain, kArmCycle);
    collidedEdge.mode = EdgeTrigger<bool>::kRising;
    collidedEdge.rise_confirmations = 1;
}

CollisionInterface::~CollisionInterface() = default;

void CollisionInterface::rearm() {
    // A cleared detector has detected nothing: the edge must see that, or a
    // collision found on the very first step after an initialisation or a
    // reset would be taken for the one already reported and never latched.
    result = v::rtl::CollisionResult{};
    collidedEdge(false);
}

// The negated test also catches NaN, which must not reach the cast. A count of 5.5 is rounded up
// to 6 slots.
std::size_t CollisionInterface::slots() const {
    if (!(jointCount > 0.0)) return 0;
    return std::min(Inputs::kJointSlots, static_cast<std::size_t>(std::ceil(jointCount)));
}

// Unlike reset, this leaves a collision already latched in the live state as it is.
int CollisionInterface::init() {
    base->setInitParams(kArmCycle, jointCount);
    base->reset();
    rearm();
    return 0;
}

int CollisionInterface::reset() {
    base->reset();
    rearm();
    if (robotState) {
        robotState->collisionDetected = false;
        robotState->collisionAxis = 0;
    }
    return 0;
}

int CollisionInterface::execute() {
    const double level = static_cast<double>(GlobalValue::s_collision_level.load(std::memory_order_relaxed));
    if (!(level > kUnset) || !robotState) return 0;
    base->setCollisionLevel(static_cast<unsigned>(level));

    const bool forceControl = GlobalValue::s_data_robot.forceControlActive;
    contactTorque(forceControl);
    bool moving = false;
    gatherJoints(moving);
    gatherWrenches(forceControl);
    gatherThresholds();
    base->setCollisionInputs(inputs);
    if (moving) {
        base->execute();
    } else {
        // Resetting at standstill drops the detector's history, so a new movement does not start
        // from old values.
        base->reset();
    }
    result = base->getResult();

    // If the latch is cleared while the result still reports a collision, it is not set again
    // until the result has been clear once.
    if (collidedEdge(result.collided) == EdgeTrigger<bool>::kRise) {
        robotState->collisionDetected = true;
        robotState->collisionAxis = result.source;
    }
    return 0;
}

void CollisionInterface::contactTorque(bool forceControl) {
    // Zeroed before the early return, so the contact term vanishes as soon as force control ends.
    contact.fill(0.0);
    if (!forceControl || !solver) return;
    const RobotState& s = *robotState;
    v::kdl::Vector6 q;
    const std::size_t n = std::min<std::size_t>(kArmJoints, slots());
    for (std::size_t i = 0; i < n; ++i) q[static_cast<int>(i)] = s.jointPosition[i] * v::mbl::rad2deg;
    v::kdl::Matrix6 J;
    solver->jac(q, J);
    for (std::size_t i = 0; i < kArmJoints; ++i) {
        double t = 0.0;
        for (std::size_t k = 0; k < kCartesianAxes; ++k) {
            // Summing over row k of column i applies the transposed Jacobian without building it.
            t += J(static_cast<int>(k), static_cast<int>(i)) * (s.endForceSensorValue[k] - s.refFlangeForce[k]);
        }
        contact[i] = -t;
    }
}

// Only ever sets `moving` to true, so the caller must pass it in as false. The commanded speed
// including its offset decides, not the measured one: an arm pushed by hand at rest does not count
// as moving.
void CollisionInterface::gatherJoints(bool& moving) {
    const RobotState& s = *robotState;
    const std::size_t n = slots();
    for (std::size_t i = 0; i < n; ++i) {
        Inputs::JointRecord& m = inputs.measuredJoint[i];
        m[Inputs::kPosition] = s.jointPosition[i] * v::mbl::rad2deg;
        m[Inputs::kVelocity] = s.auxVelocity[i] * v::mbl::rad2deg;
        m[Inputs::kAcceleration] = s.auxAcceleration[i] * v::mbl::rad2deg;
        m[Inputs::kTorque] = s.jointTorque[i];
        Inputs::JointRecord& c = inputs.commandJoint[i];
        c[Inputs::kPosition] = (s.commandPosition[i] + s.offsetPosition[i]) * v::mbl::rad2deg;
        c[Inputs::kVelocity] = (s.commandVelocity[i] + s.offsetVelocity[i]) * v::mbl::rad2deg;
        c[Inputs::kAcceleration] = (s.commandAcceleration[i] + s.offsetAcceleration[i]) * v::mbl::rad2deg;
        // The contact array covers only the arm joints, so slots beyond it must not index it.
        inputs.expectedTorque[i] = (i < kArmJoints ? contact[i] : 0.0) + s.dynamicTorque[i];
        if (std::fabs(c[Inputs::kVelocity]) > kUnset) moving = true;
    }
}

void CollisionInterface::gatherWrenches(bool forceControl) {
    const RobotState& s = *robotState;
    const DataBlock& data = GlobalValue::s_data_robot;
    const RobotMotionPara::CollisionPara* para = robotModel ? &robotModel->motionPara.collision_para : nullptr;

    // The observed values are already differences, hence the zero reference.
    inputs.baseReference = {0.0, 0.0};
    inputs.baseObserved = {norm3(s.refBaseForce, s.baseForceSensorValue, 0),
                           norm3(s.refBaseForce, s.baseForceSensorValue, kForceParts)};
    // Force control turns off both wrench checks, while the joints stay checked with the contact
    // torque included in their expected value.
    inputs.baseCheck = data.baseForceSensorConnected && !forceControl;

    inputs.toolReference = {0.0, 0.0};
    inputs.toolObserved = {norm3(s.refFlangeForce, s.endForceSensorValue, 0),
                           norm3(s.refFlangeForce, s.endForceSensorValue, kForceParts)};
    inputs.toolCheck = data.endForceSensorConnected && !forceControl;

    for (std::size_t k = 0; k < 2; ++k) {
        inputs.baseThreshold[k] = orDefault(para ? para->base_collision_th[k] : 0.0, kDefaultWrenchThreshold);
        inputs.toolThreshold[k] = orDefault(para ? para->end_collision_th[k] : 0.0, kDefaultWrenchThreshold);
    }
}

void CollisionInterface::gatherThresholds() {
    const std::size_t n = slots();
    const double rated = robotModel ? robotModel->joints[0].ratedTorque : 0.0;
    const double unit = rated / kRatedTorqueDivisor;
    for (std::size_t i = 0; i < n; ++i) {
        const double th = robotModel ? robotModel->motionPara.collision_para.joint_collision_th[i] : 0.0;
        // With a first joint rated at 200, the unit is 20: a factor of 1.5 gives 30, and an unset
        // factor gives 20.
        inputs.jointThreshold[i] = th > kUnset ? th * unit : unit;
    }

    const int mode = GlobalValue::s_data_robot.operationMode;
    double scale = GlobalValue::s_collision_th_scale[mode == kManualMode ? 0 : 1].load(std::memory_order_relaxed);
    // Keeps the divisions below away from zero. The scale divides, so a larger one makes detection
    // more sensitive: a scale of 2 turns a threshold of 30 into 15.
    if (!(scale > kUnset)) scale = 1.0;
    for (double& t : inputs.jointThreshold) t /= scale;
    for (double& t : inputs.baseThreshold) t /= scale;
    for (double& t : inputs.toolThreshold) t /= scale;
}

}  // namespace rc::control
