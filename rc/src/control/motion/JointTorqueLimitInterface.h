#pragma once
// Confines each joint drive's torque to a band around the torque the
// dynamics model expects, so that in the reduced safety mode with collision
// detection on no joint pushes harder than a set share of its rated torque
// beyond what the model expects. Each 4 ms step computes the model torque
// of the commanded motion (offsets included) by inverse dynamics, follows
// the slowly varying difference between measured and model torque, and
// writes a lower and an upper bound per joint into the live state
// (torqueBandLower/Upper, N m); the arm cycle's bus output hands each pair
// to the joint's axis control, where (0, 0) switches the band off. On the
// cycle the robot becomes enabled it checks once that the measured torques
// agree with the model (on drives of the real bus only: simulated drives
// report the current they are commanded, not the arm's dynamics).
//
// Band, per joint j with rated torque T, torque limit L and band factor f:
//   expected += 0.1 pi * integral(measured - expected) (a 0.05 Hz lag of
//   the model's bias), half-width w = max(f, 6 - collision level) * T / 10,
//   band = (max(expected - w, -L), min(expected + w, L)).
// The band starts 1 s after its conditions (force control off, collision
// detection on, robot enabled, safety state reduced) begin to hold; while
// they fail every joint is reset: band (0, 0), expected = measured torque.
//
// Failure: an enable with a joint whose measured torque differs from the
// model torque by more than half its rated torque raises the pause error
// kErrorCategory/kErrorNumber ("Robot dynamics model invalid") and leaves
// the band as it was for that cycle.
//
// Ownership: built once by the motion controller with the robot model and
// the live state (neither owned); owns its two solvers. Threading: init and
// execute run on the arm cycle's thread only, take no lock and allocate
// nothing after construction.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/ArmJoints.h"
#include "control/base/EdgeTrigger.h"
#include "control/base/values/RobotStates.h"
#include "control/base/values/Vectors.h"
#include "mbl/Constants.h"

namespace v::kdl {
class ChainDySolver;
class LinkDynamicsRepeat;
class Solver6;
}  // namespace v::kdl

namespace rc::control {

class RobotModel;
class RobotState;

class JointTorqueLimitInterface {
public:
    static constexpr std::size_t kJointSlots = v::common::kJointSlots;
    static constexpr std::uint32_t kErrorCategory = 161;
    static constexpr std::uint32_t kErrorNumber = 7;
    // The conditions must have held this long before the band acts.
    static constexpr double kBandDelay = 1.0;  // s
    // The commanded acceleration counts this much more in the model torque.
    static constexpr double kAccelerationScale = 1.5;
    // 2 pi x 0.05 Hz: how fast the expected torque follows the measured one.
    static constexpr double kBiasGain = 0.1 * v::mbl::PI;  // 1/s
    // A band factor below this leaves the joint without a band.
    static constexpr double kMinBandFactor = 0.01;
    // The enable check's tolerance, a share of the rated torque.
    static constexpr double kModelCheckShare = 0.5;
    // Half-width = max(f, kBandLevels - collision level) x rated / kBandDivisor.
    static constexpr double kBandLevels = 6.0;
    static constexpr double kBandDivisor = 10.0;
    // Collision levels at or below this count as collision detection off.
    static constexpr double kCollisionOff = 1e-4;
    static constexpr int kSafetyReduced = 12;

    JointTorqueLimitInterface(RobotModel* model, RobotState* state);
    virtual ~JointTorqueLimitInterface();
    JointTorqueLimitInterface(const JointTorqueLimitInterface&) = delete;
    JointTorqueLimitInterface& operator=(const JointTorqueLimitInterface&) = delete;

    // Every joint reset: band off, expected = measured torque, no bias.
    void init();
    // One 4 ms step (see the class comment).
    void execute();

    const JointVector& expectedTorques() const { return expectedTorque; }
    const JointVector& biasIntegrals() const { return biasIntegral; }

private:
    std::size_t servedJoints() const;
    // Model torque of the commanded motion plus offsets under the load the
    // force sensor reports while force control is on.
    bool modelTorque(JointVector& tau);
    // False when the enable check raised its error.
    bool checkModelOnEnable(const JointVector& tauModel);
    bool bandConditionsHold() const;
    void resetJoint(std::size_t j);
    void bandJoint(std::size_t j, double tauModel);

    RobotModel* robotModel;
    RobotState* robotState;
    std::unique_ptr<v::kdl::ChainDySolver> dynamicsSolver;
    // The model torques of the band: at rest their inputs repeat.
    std::unique_ptr<v::kdl::LinkDynamicsRepeat> modelDynamics;
    std::unique_ptr<v::kdl::Solver6> kinematicsSolver;
    JointVector expectedTorque{};  // N m
    JointVector biasIntegral{};    // N m s
    EdgeTrigger<bool> enableEdge;
    // How long the band conditions have held; starts as long held.
    double limitValidTimer = kBandDelay;  // s
};

}  // namespace rc::control
