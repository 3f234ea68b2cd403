// The arm cycle's observers and identifiers: creation with the model and
// state, set-up with the model's parameters, the per-tick dynamic-state step
// and the kinematic-error identification step.
#include "control/cycle/ArmCycle.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "busdevice/control/BusControl.h"
#include "control/base/GlobalValue.h"
#include "control/base/values/RobotStates.h"
#include "control/cycle/CycleLinks.h"
#include "control/cycle/InfoData.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotMotionPara.h"
#include "control/model/RobotState.h"
#include "mbl/Constants.h"
#include "mbl/Rotation.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace rc::control {

namespace {

// The friction identifier's temperature bins and range (deg C) and the
// speed (deg/s) below which it takes no sample.
constexpr unsigned kFrictionBins = 25;
constexpr double kFrictionTempMin = 25.0;
constexpr double kFrictionTempMax = 50.0;
constexpr double kFrictionVelThreshold = 1.0;
// Kinematic-error mode of a joint whose identifiers learn.
constexpr int kKinematicErrorIdentify = 1;
// Steady-motion detection of the convergence monitors and ramp of the
// kinematic-error identifiers: steps and tolerance.
constexpr int kSteadySteps = 20;
constexpr double kSteadyTolerance = 1e-6;

// The viscous scale compares a joint's temperature with this one, so at 25 deg C its exponential
// part is exactly 1 and the nominal coefficients act unscaled apart from the joint's constant tfvn
// offset.
constexpr double kFrictionReferenceTemp = 25.0;  // deg C of the nominal friction
constexpr double kGravity = 9.8;  // m/s^2 of the identifiers' gravity terms
constexpr double kPerMille = 1000.0;
using v::common::kArmJoints;
using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kRotationAxes;
using v::common::kTranslationAxes;
constexpr int kIdentifiedJoints = v::common::kArmJoints;
// Axis states of the reference gravity capture.
constexpr int kAxisOff = 0;
constexpr int kAxisPowered = 1;
constexpr int kAxisError = 3;
// Steady motion of every joint for the payload identifier: at least this
// speed (deg/s) and at most this acceleration (deg/s^2).
constexpr double kPayloadMinSpeed = 0.01;
constexpr double kPayloadMaxAcceleration = 0.0001;

// Gives null without a bus and for a joint beyond the bus's axis list, and the slot's own pointer
// may be null too, so callers test the result before use.
v::busdevice::AxisControl* armAxis(std::size_t j) {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    if (!bus || j >= bus->axis_controls.size()) return nullptr;
    return bus->axis_controls[j];
}

// The latest cycle given a model and state publishes its objects.
template <class T>
void publish(std::atomic<T*>& slot, T* mine) {
    // The release order makes the finished construction of the object visible to a thread that
    // loads the slot with acquire. The slot does not own the object: the cycle's unique_ptr does,
    // so it has to be withdrawn before that pointer is reset.
    slot.store(mine, std::memory_order_release);
}

// Withdraws `mine` only if it is still the published one.
template <class T>
void withdraw(std::atomic<T*>& slot, T* mine) {
    // A failed exchange writes the slot's current value into `mine`, which is harmless because it
    // is a by-value copy. When this cycle never made the object, `mine` is null: an empty slot
    // stays empty and another cycle's object stays published.
    slot.compare_exchange_strong(mine, nullptr, std::memory_order_acq_rel);
}

// The nine coefficients split as c[0] to c[3] for the negative direction, c[4] to c[7] for the
// positive one and c[8] for velocity. With i = 2, for example, negCoeff[2] takes c[2] and
// posCoeff[2] takes c[6].
DualEncoderObserverParam dualEncoderParam(const std::array<double, 9>& c) {
    // Stored as the negative-direction cubic, the positive-direction cubic,
    // then the velocity coefficient.
    DualEncoderObserverParam p;
    for (std::size_t i = 0; i < 4; ++i) {
        p.negCoeff[i] = c[i];
        p.posCoeff[i] = c[4 + i];
    }
    p.velCoeff = c[8];
    return p;
}

}  // namespace

// Builds in two stages. The dual-encoder and stiffness objects need just the live state; the
// friction, convergence, kinematic-error and payload objects also need the model, and without it
// stay null, which the stepping methods test for. The earlier set is released first, so a repeated
// call leaves no slot pointing at a destroyed object.
void ArmCycle::createObservers() {
    static_assert(kJointSlots == ObserverValues::kObserverSlots, "one observer per joint slot");
    static_assert(kKinematicErrorSlots == ObserverValues::kKinematicErrorSlots,
                  "every kinematic-error identifier is published");
    releaseObservers();
    if (!liveState) return;
    RobotState& s = *liveState;
    for (std::size_t j = 0; j < kJointSlots; ++j) {
        // The observer is given addresses inside the live state, not values: it has to be created
        // again when the cycle gets another state, and must not be used after that state is gone.
        dualEncoderObservers[j] =
            std::make_unique<DualEncoderObserver>(kCycleTime, &s.jointPosition[j], &s.auxPosition[j],
                                                  &s.jointVelocity[j], &s.auxVelocity[j], &s.dynamicTorque[j]);
        publish(GlobalValue::s_dual_encoder_observer[j], dualEncoderObservers[j].get());
        adaptiveStiffness[j] = std::make_unique<v::rtl::AdaptiveStiffness>();
        publish(GlobalValue::s_adaptive_stiffness[j], adaptiveStiffness[j].get());
    }
    if (!robotModel) return;
    const RobotMotionPara& para = robotModel->motionPara;
    v::rtl::AdaptiveFriction::Vector6 maxSpeed;  // deg/s
    for (int i = 0; i < kArmJoints; ++i)
        maxSpeed[i] = para.joint_para.joint_default_velo[static_cast<std::size_t>(i)] * v::mbl::rad2deg;
    adaptiveFriction = std::make_unique<v::rtl::AdaptiveFriction>(kFrictionBins, kFrictionTempMin, kFrictionTempMax,
                                                                  kFrictionVelThreshold, maxSpeed);
    publish(GlobalValue::s_adaptive_friction, adaptiveFriction.get());
    for (std::size_t j = 0; j < kJointSlots; ++j) {
        convergence[j] = std::make_unique<v::rtl::Convergence>(para.convergence_para.delay, kCycleTime);
        publish(GlobalValue::s_convergence[j], convergence[j].get());
        for (std::size_t k = 0; k < kKinematicErrorSlots; ++k) {
            adaptiveKinematicError[j][k] = std::make_unique<v::rtl::AdaptiveKinematicError>();
            publish(GlobalValue::s_adaptive_kinematic_error[j][k], adaptiveKinematicError[j][k].get());
        }
        // Marks the new identifiers as not yet initialised, so the first
        // restartKinematicErrorJoint cannot take its early return and calls init on each of them.
        kinematicErrorAtStart[j] = false;
    }
    adaptiveMass = std::make_unique<v::rtl::AdaptiveMass>();
    publish(GlobalValue::s_adaptive_mass, adaptiveMass.get());
}

// Works in two passes: every slot is emptied before the first object is destroyed, so no slot is
// left holding the address of a freed object of this cycle. Calling it with nothing created is
// harmless, since the null pointers withdraw nothing and reset does nothing.
void ArmCycle::releaseObservers() {
    // Only this cycle's own objects are withdrawn.
    for (std::size_t j = 0; j < kJointSlots; ++j) {
        withdraw(GlobalValue::s_dual_encoder_observer[j], dualEncoderObservers[j].get());
        withdraw(GlobalValue::s_adaptive_stiffness[j], adaptiveStiffness[j].get());
        withdraw(GlobalValue::s_convergence[j], convergence[j].get());
        for (std::size_t k = 0; k < kKinematicErrorSlots; ++k)
            withdraw(GlobalValue::s_adaptive_kinematic_error[j][k], adaptiveKinematicError[j][k].get());
    }
    withdraw(GlobalValue::s_adaptive_friction, adaptiveFriction.get());
    withdraw(GlobalValue::s_adaptive_mass, adaptiveMass.get());
    for (std::size_t j = 0; j < kJointSlots; ++j) {
        dualEncoderObservers[j].reset();
        adaptiveStiffness[j].reset();
        convergence[j].reset();
        for (auto& identifier : adaptiveKinematicError[j]) identifier.reset();
    }
    adaptiveFriction.reset();
    adaptiveMass.reset();
}

// Has to run after createObservers: it configures the objects made there and skips a joint whose
// objects are missing. The dynamics interface is built only when the model has both chains;
// otherwise the member stays as it was.
void ArmCycle::configureObservers() {
    if (!robotModel || !liveState) return;
    RobotModel& model = *robotModel;
    if (model.chain && model.referenceChain) {
        dynamicsInterface = std::make_unique<DynamicsInterface>(robotModel, liveState);
    }
    const std::size_t joints = servedJoints(kJointSlots);
    for (std::size_t j = 0; j < joints; ++j) {
        if (dualEncoderObservers[j])
            dualEncoderObservers[j]->setDualEncoderObserverParam(dualEncoderParam(model.reducerStiffness[j]));
    }
    // Convergence monitors and kinematic-error identifiers of each joint.
    for (std::size_t j = 0; j < joints; ++j) restartKinematicErrorJoint(j, liveState->commandPosition[j]);
}

// Puts a joint's convergence monitor and its identifiers back to their start, with `position` as
// the monitor's starting point. configureObservers calls it once per served joint, and
// stepKinematicErrorIdentifiers calls it every tick while identification is off.
void ArmCycle::restartKinematicErrorJoint(std::size_t j, double position) {
    if (!robotModel || !convergence[j]) return;
    // init puts the monitors' and identifiers' defaults back: the model's
    // settings are given again after every restart, or the first disable
    // would lose them.
    const RobotMotionPara::ConvergencePara& conv = robotModel->motionPara.convergence_para;
    const RobotMotionPara::AdaptiveKinematicErrorPara& ke = robotModel->motionPara.adaptive_kinematic_error_para;
    v::rtl::Convergence& monitor = *convergence[j];
    // A disabled robot restarts every tick: when the last restart applied
    // the same and nothing has stepped the monitor or the identifiers
    // since, repeating it changes no bit. The settings it applied are kept
    // beside the cycle, so that this check reads neither identifier.
    const KinematicErrorRestart restart = kinematicErrorRestart(j, position);
    // All three conditions are needed: the identifiers have not stepped, the monitor still stands
    // at this position, and no setting differs. The settings are compared by their bits, so a NaN
    // equals the same NaN and does not force a restart every tick, while 0.0 and -0.0 count as
    // different.
    if (kinematicErrorAtStart[j] && monitor.atInit(position) &&
        std::memcmp(&restart, &lastKinematicErrorRestart[j], sizeof restart) == 0)
        return;
    lastKinematicErrorRestart[j] = restart;
    ++kinematicErrorRestarts;
    monitor.init(position);
    monitor.setmovejconfig(kSteadySteps, kSteadyTolerance);
    monitor.setmovelconfig(kSteadySteps, kSteadyTolerance);
    monitor.setlimitconfig(conv.vel_lim_down[j], conv.vel_lim_up[j]);
    monitor.setcalscaleconfig(conv.dscale[j], conv.scale_limit[j]);
    for (auto& identifier : adaptiveKinematicError[j]) {
        if (!identifier) continue;
        // Identifiers that have not stepped since their last init are still at their start, so a
        // restart caused by a new position or setting skips their init and just gives them the
        // configuration again.
        if (!kinematicErrorAtStart[j]) identifier->init();
        identifier->setconfig(kSteadySteps, ke.db[j], ke.Q[j], ke.compensate_limit[j]);
    }
    kinematicErrorAtStart[j] = true;
}

// Gathers what a restart depends on: the position and each model setting that
// restartKinematicErrorJoint passes on. A setting added there has to be added here too, or a
// change to it would go unnoticed while the robot stays disabled. The steady-motion constants are
// fixed at compile time and need no entry. The model must be present.
ArmCycle::KinematicErrorRestart ArmCycle::kinematicErrorRestart(std::size_t j, double position) const {
    const RobotMotionPara::ConvergencePara& conv = robotModel->motionPara.convergence_para;
    const RobotMotionPara::AdaptiveKinematicErrorPara& ke = robotModel->motionPara.adaptive_kinematic_error_para;
    return {position,        conv.vel_lim_down[j], conv.vel_lim_up[j], conv.dscale[j], conv.scale_limit[j],
            ke.db[j],        ke.Q[j],              ke.compensate_limit[j]};
}

// Identification runs when the robot is enabled and the motion controller is in mode 0; with no
// motion controller published, the mode counts as 0.
bool ArmCycle::identificationEnabled() {
    if (GlobalValue::s_state_robot.load(std::memory_order_relaxed) != robot_state::kEnable) return false;
    FastControlStep* motion = CycleLinks::s_motion_controller.load(std::memory_order_acquire);
    return !motion || motion->activeMode() == 0;
}

// For each learning joint the monitor first judges whether the motion has converged, and its
// result then feeds the two identifiers. The monitor runs on every enabled tick, and its verdict
// reaches the identifiers through their enable input rather than by skipping their step.
void ArmCycle::stepKinematicErrorIdentifiers() {
    if (!robotModel || !liveState) return;
    const RobotState& state = *liveState;
    const RobotMotionPara::AdaptiveKinematicErrorPara& ke = robotModel->motionPara.adaptive_kinematic_error_para;
    const std::size_t joints = servedJoints(kJointSlots);
    if (!identificationEnabled()) {
        // Restart from scratch: nothing learnt while disabled or under a
        // motion-controller mode carries over.
        for (std::size_t j = 0; j < joints; ++j)
            restartKinematicErrorJoint(j, state.commandPosition[j] + state.offsetPosition[j]);
        return;
    }
    // The set-point the motion hand-over took this tick.
    const int motionMode = planResult.motion.motion_mode;
    // Motion modes 1, 3 and 5 are treated as Cartesian moves and every other value as a joint
    // move, so a new Cartesian mode has to be added to this test.
    const int moveKind = (motionMode == 1 || motionMode == 3 || motionMode == 5) ? v::rtl::Convergence::kCartesianMove
                                                                                 : v::rtl::Convergence::kJointMove;
    // The planned TCP norms of the capture record, stored by the previous
    // tick's bus output.
    const InfoData& capture = DataCapture::s_datacapture;
    for (std::size_t j = 0; j < joints; ++j) {
        if (ke.mode[j] != kKinematicErrorIdentify || !convergence[j]) continue;
        v::rtl::Convergence& monitor = *convergence[j];
        v::rtl::ConvergenceInputs in;
        in.position = state.jointPosition[j];
        // The real-time offsets are part of what the joint is asked to follow. Leaving them out
        // would make a correction look like a following error. The restart while disabled adds
        // them as well, so both paths measure from the same set-point.
        in.commandPosition = state.commandPosition[j] + state.offsetPosition[j];
        in.commandAcceleration = state.commandAcceleration[j];
        in.tcpAcceleration = capture.plannedTcpAccelerationNorm;
        in.moveKind = moveKind;
        in.commandVelocity = state.commandVelocity[j];
        in.tcpSpeed = capture.plannedTcpSpeed;
        monitor.setAdaptiveInputs(in);
        monitor.execute();
        double deviation = 0.0, offset = 0.0, reference = 0.0;
        bool converged = false;
        monitor.getresult(deviation, offset, reference, converged);

        v::rtl::AdaptiveKinematicErrorInputs errorIn;
        // With a deviation of 0.002 and an offset of 0.001, the first identifier is given 0.003
        // and the second 0.002; the other inputs are the same for both.
        errorIn.error = deviation + offset;
        errorIn.position = reference;
        errorIn.auxPosition = state.auxPosition[j];
        errorIn.harmonic = ke.mul[j];
        errorIn.ratio = robotModel->joints[j].ratio;
        errorIn.enable = converged;
        // The first identifier learns the error before the correction, the
        // second the error left after it.
        kinematicErrorAtStart[j] = false;
        // The two identifiers are used without a null test because createObservers makes them
        // together with the joint's monitor, whose presence was tested at the top of the loop.
        adaptiveKinematicError[j][0]->setAdaptiveInputs(errorIn);
        adaptiveKinematicError[j][0]->execute();
        errorIn.error = deviation;
        adaptiveKinematicError[j][1]->setAdaptiveInputs(errorIn);
        adaptiveKinematicError[j][1]->execute();
    }
}

// Steps the dynamics first and the dual-encoder observers after it, since those read the dynamic
// torque from the live state through the addresses given at creation. The dynamics run in every
// robot state, while the observers learn only when the robot is enabled.
void ArmCycle::dynamicStateObserver() {
    const int robot = GlobalValue::s_state_robot.load(std::memory_order_relaxed);
    // The edge is evaluated first and without a condition, so its memory follows the robot state
    // on every tick, even when there is no dynamics interface to initialise.
    const bool intoDisable = robotStateEdge(robot) == EdgeTrigger<int>::kRise && robot == robot_state::kDisable;
    if (dynamicsInterface) {
        if (intoDisable) dynamicsInterface->init();
        dynamicsInterface->execute();
    }
    if (!liveState) return;
    RobotState& state = *liveState;
    const std::size_t joints = servedJoints(kJointSlots);
    for (std::size_t j = 0; j < joints; ++j) {
        DualEncoderObserver* observer = dualEncoderObservers[j].get();
        if (!observer) continue;
        if (robot == robot_state::kEnable) {
            observer->execute();
            observer->adaptive();
        } else {
            // Outside the enabled state the observer is initialised again every tick. The outputs
            // are still copied below, so the live state shows the initialised observer's values
            // and not those left from the last enabled tick.
            observer->init();
        }
        state.observedTorque[j] = observer->getObservedTorq();
        state.observedEncoderDiff[j] = observer->getObservedEncoderDiff();
    }
}

// The joint torque that corresponds to the motor's rated current: rated current times torque
// constant times gear ratio. The model must be present.
double ArmCycle::perMilleUnit(std::size_t j) const {
    const v::busdevice::NCAxis::MotorParam& motor = robotModel->motor[j];
    const double unit = motor.ratedCurrent * motor.kt * robotModel->joints[j].ratio;
    // A joint without motor data has no per-mille unit; it contributes
    // nothing rather than an infinite torque.
    return unit == 0.0 || !std::isfinite(unit) ? 0.0 : unit;
}

// A rated current of 5, a torque constant of 0.1 and a ratio of 100 give a unit of 50, so a torque
// of 10 becomes 10 * 1000 / 50 = 200 per mille. A zero unit yields 0 instead of a division by
// zero.
double ArmCycle::perMilleOf(double unit, double torque) { return unit == 0.0 ? 0.0 : torque * kPerMille / unit; }

double ArmCycle::perMille(std::size_t j, double torque) const { return perMilleOf(perMilleUnit(j), torque); }

// The key under which the gravity terms are kept: whatever identificationGravityTerms reads must
// appear here, or a change to it would leave old terms in use. Of the base frame only the
// orientation counts, because moving the base does not turn gravity. The chain's revision stands
// for its geometry.
ArmCycle::GravityTermInputs ArmCycle::gravityTermInputs() const {
    const RobotState& state = *liveState;
    GravityTermInputs in{};
    std::size_t n = 0;
    in[n++] = static_cast<double>(chain ? chain->revision() : 0);
    for (int i = 0; i < kIdentifiedJoints; ++i) in[n++] = state.jointPosition[static_cast<std::size_t>(i)];
    for (std::size_t k = kFirstRotationAxis; k < kCartesianAxes; ++k) in[n++] = state.baseFrame[k];
    for (std::size_t j = 0; j < kIdentifiedJoints; ++j) {
        in[n++] = robotModel->motor[j].ratedCurrent;
        in[n++] = robotModel->motor[j].kt;
        in[n++] = robotModel->joints[j].ratio;
    }
    return in;
}

// Works out, per joint, the torque of a unit mass at the flange (G) and of a unit first moment
// along each flange axis (Mx, My, Mz), in per mille of rated torque. The friction and payload
// identifiers use them as regressors. Without a flange solver the terms keep their earlier values.
// The caller guarantees model and state.
void ArmCycle::identificationGravityTerms() {
    if (!flangeSolver) return;
    // An arm at rest gives the same terms tick after tick: they are worked
    // out again only when one of their inputs changed in a bit.
    const GravityTermInputs inputs = gravityTermInputs();
    if (gravityTermsValid && std::memcmp(&inputs, &lastGravityTermInputs, sizeof inputs) == 0) return;
    lastGravityTermInputs = inputs;
    gravityTermsValid = true;
    ++gravityTermRuns;
    const RobotState& state = *liveState;
    v::kdl::Vector6 q, pose;
    for (int i = 0; i < kIdentifiedJoints; ++i)
        q[i] = state.jointPosition[static_cast<std::size_t>(i)] * v::mbl::rad2deg;
    v::mbl::Matrix6 J;
    // The solver takes the joints in radians again: where those are the
    // observer's joints to the bit, so are its Jacobian and pose.
    bool observed = chain && flangePosture.valid && flangePosture.chainRevision == chain->revision();
    for (int i = 0; observed && i < kIdentifiedJoints; ++i) {
        // Converting to degrees and back can change the last bit, so the comparison uses the
        // converted value, which is what the solver would work with, and not the joint position
        // itself. One differing joint is enough to make the solver run.
        const double radians = q[i] * v::mbl::deg2rad;
        observed = std::memcmp(&radians, &flangePosture.q[i], sizeof radians) == 0;
    }
    if (observed) {
        J = flangePosture.J;
        // jacAndFk's units: mm and degrees.
        for (int i = 0; i < kTranslationAxes; ++i) pose[i] = flangePosture.pose[i] * 1000.0;
        for (int i = kFirstRotationAxis; i < kCartesianAxes; ++i) pose[i] = flangePosture.pose[i] * v::mbl::rad2deg;
    } else {
        ++gravityTermPasses;
        flangeSolver->jacAndFk(q, J, pose);
    }
    const v::mbl::Matrix3 flange = v::mbl::Rotation::fromRPY(pose[3] * v::mbl::deg2rad, pose[4] * v::mbl::deg2rad,
                                                             pose[5] * v::mbl::deg2rad, v::mbl::XYZ_FIXED)
                                       .matrix;
    // Gravity in robot base coordinates: the z axis of the frame the base
    // is given in.
    const std::array<double, kRotationAxes> orientation{state.baseFrame[3], state.baseFrame[4], state.baseFrame[5]};
    if (!baseGravity.valid || std::memcmp(orientation.data(), baseGravity.orientation.data(), sizeof orientation) != 0) {
        const v::mbl::Matrix3 base =
            v::mbl::Rotation::fromRPY(orientation[0], orientation[1], orientation[2], v::mbl::XYZ_FIXED).matrix;
        // The third row of the base rotation is the outer frame's z axis seen from the robot base.
        // An upright base gives (0, 0, 9.8); a base rolled 90 degrees about x gives (0, 9.8, 0).
        // The vector points up, so the terms are torques that hold a load, not those the load
        // exerts.
        for (int k = 0; k < 3; ++k) baseGravity.g[static_cast<std::size_t>(k)] = kGravity * base(2, k);
        baseGravity.orientation = orientation;
        baseGravity.valid = true;
        ++baseGravity.runs;
    }
    const double* g = baseGravity.g.data();
    // x_f x g, y_f x g, z_f x g with the flange axes as columns.
    double moment[3][3];
    // With an upright base and the flange axes parallel to the base axes, x gives (0, -9.8, 0), y
    // gives (9.8, 0, 0) and z gives zero: a mass shifted along the vertical axis adds no moment.
    for (int a = 0; a < 3; ++a) {
        const double x = flange(0, a), y = flange(1, a), z = flange(2, a);
        moment[a][0] = y * g[2] - z * g[1];
        moment[a][1] = z * g[0] - x * g[2];
        moment[a][2] = x * g[1] - y * g[0];
    }
    for (int i = 0; i < kIdentifiedJoints; ++i) {
        double G = 0.0, M[3] = {0.0, 0.0, 0.0};
        for (int k = 0; k < 3; ++k) {
            // The linear rows of the Jacobian multiply the force and the rotational rows the
            // moments, which is the transposed Jacobian turning a flange wrench into joint
            // torques.
            G += J(k, i) * g[k];
            for (int a = 0; a < 3; ++a) M[a] += J(3 + k, i) * moment[a][k];
        }
        const std::size_t j = static_cast<std::size_t>(i);
        const double unit = perMilleUnit(j);
        ident.G[j] = perMilleOf(unit, G);
        ident.Mx[j] = perMilleOf(unit, M[0]);
        ident.My[j] = perMilleOf(unit, M[1]);
        ident.Mz[j] = perMilleOf(unit, M[2]);
    }
}

// Temperature factor of the viscous friction. With tfvp = -0.02, tfvn = 0.1 and 45 deg C it is
// exp(-0.4) + 0.1, about 0.77; at 25 deg C it is 1.1.
double ArmCycle::viscousScale(int i, const v::busdevice::NCAxis::JointParam& joint, double temperature) {
    // A joint's temperature changes over minutes, not ticks: the factor is
    // kept for the bits of its inputs.
    ViscousScale& kept = viscousScales[static_cast<std::size_t>(i)];
    const double inputs[3] = {joint.tfvp, joint.tfvn, temperature};
    if (!kept.valid || std::memcmp(kept.inputs, inputs, sizeof inputs) != 0) {
        kept.scale = std::exp(joint.tfvp * (temperature - kFrictionReferenceTemp)) + joint.tfvn;
        std::memcpy(kept.inputs, inputs, sizeof inputs);
        kept.valid = true;
    }
    return kept.scale;
}

// Forms a loop over ticks: the coefficients adapted on the previous tick enter the measured term,
// the identifier steps, and its new factors give the coefficients for the drives. When
// identification is off, the step is skipped but the factors are still read and sent, as they
// depend on temperature and speed.
void ArmCycle::identifyFriction(bool enabled) {
    const RobotState& state = *liveState;
    const RobotModel& model = *robotModel;
    if (adaptiveFriction) {
        v::rtl::AdaptiveFrictionInputs in;
        if (enabled) {
            for (int i = 0; i < kIdentifiedJoints; ++i) {
                const std::size_t j = static_cast<std::size_t>(i);
                const v::busdevice::NCAxis::JointParam& nominal = model.joints[j];
                const double v = state.jointVelocity[j] * v::mbl::rad2deg;
                const double T = state.jointTemperature[j];
                const double k = model.auxiliaryEncoder[j].flucCoe;
                // A smooth sign that avoids a jump at standstill: it is 0 at v = 0 and tends to 1
                // or -1 with speed. With k = 2 a speed of 1 deg/s gives about 0.76 and -1 deg/s
                // gives -0.76.
                const double sign = 2.0 / (1.0 + std::exp(-k * v)) - 1.0;
                const double e = viscousScale(i, nominal, T);
                auto friction = [&](double fc, double fv, double fvv, double fvvv) {
                    const double a = std::fabs(v);
                    // The temperature factor scales the speed-dependent part alone; the constant
                    // fc part is left unscaled. The polynomial uses the magnitude of the speed, so
                    // the direction comes from the smooth sign.
                    return sign * (fv * a + fvv * v * v + fvvv * v * v * a) * e + sign * fc;
                };
                in.enable[i] = true;
                in.velocity[i] = v;
                in.commandAcceleration[i] = state.commandAcceleration[j] * v::mbl::rad2deg;
                in.velocitySign[i] = sign;
                in.viscousScale[i] = e;
                // Uses the adapted coefficients last given to the drives, whereas frictionTerm
                // below uses the model's nominal ones. Computing ident.fc and its companions
                // before this point would mix two ticks.
                in.measuredTerm[i] = friction(ident.fc[j], ident.fv[j], ident.fvv[j], ident.fvvv[j]) +
                                     perMille(j, state.jointTorque[j]);
                in.dynamicTerm[i] = perMille(j, state.dynamicTorque[j]);
                in.temperature[i] = T;
                in.frictionTerm[i] = friction(nominal.fc, nominal.fv, nominal.fvv, nominal.fvvv);
                in.commonRegressor[0][i] = ident.G[j];
                in.commonRegressor[1][i] = ident.Mx[j];
                in.commonRegressor[2][i] = ident.My[j];
                in.commonRegressor[3][i] = ident.Mz[j];
            }
            adaptiveFriction->setAdaptiveInputs(in);
            adaptiveFriction->execute();
        }
    }
    // The drives get the adapted coefficients every tick, in every state;
    // the model keeps the nominal ones.
    for (int i = 0; i < kIdentifiedJoints; ++i) {
        const std::size_t j = static_cast<std::size_t>(i);
        const v::busdevice::NCAxis::JointParam& nominal = model.joints[j];
        v::rtl::AdaptiveFriction::Vector2 f;
        // Factors of 1 leave the nominal coefficients unchanged, which is what the drives get when
        // there is no friction identifier.
        f[0] = 1.0;
        f[1] = 1.0;
        if (adaptiveFriction)
            adaptiveFriction->getFactor(state.jointTemperature[j], state.jointVelocity[j] * v::mbl::rad2deg, i, f);
        // The first factor scales fc and the second all three speed-dependent coefficients. They
        // multiply the nominal values and not last tick's results, so the factors cannot compound:
        // a nominal 50 with a factor of 1.1 stays at 55 however many ticks pass.
        ident.fc[j] = nominal.fc * f[0];
        ident.fv[j] = nominal.fv * f[1];
        ident.fvv[j] = nominal.fvv * f[1];
        ident.fvvv[j] = nominal.fvvv * f[1];
        if (v::busdevice::AxisControl* axis = armAxis(j)) {
            v::busdevice::NCAxis::JointParam adapted = nominal;
            adapted.fc = ident.fc[j];
            adapted.fv = ident.fv[j];
            adapted.fvv = ident.fvv[j];
            adapted.fvvv = ident.fvvv[j];
            axis->setJointParam(adapted);
        }
    }
}

// Keeps the gravity torques the stiffness identifier measures changes from. An event on one joint
// captures the torques of the whole arm, so the reference is always from a single tick.
void ArmCycle::captureReferenceGravity() {
    const RobotState& state = *liveState;
    const std::size_t joints = servedJoints(kJointSlots);
    for (std::size_t j = 0; j < joints; ++j) {
        v::busdevice::AxisControl* axis = armAxis(j);
        if (!axis) continue;
        const int now = axis->getAxisStatus();
        const int before = ident.lastAxisStatus[j];
        // A status going from 0 to 1, into 3 from any other value, or out of 3 counts as an event;
        // 1 to 2 or an unchanged status does not.
        const bool event = (now == kAxisPowered && before == kAxisOff) || (now == kAxisError && before != kAxisError) ||
                           (now != kAxisError && before == kAxisError);
        if (ident.captureEdge[j](event) == EdgeTrigger<bool>::kRise) ident.gravTorInit = state.gravityTorque;
        ident.lastAxisStatus[j] = now;
    }
}

// Runs on every tick, enabled or not, because it stores the robot state before its early return;
// otherwise the change from disabled to enabled could not be seen. It comes after
// captureReferenceGravity, so a reference captured on the enabling tick is the one handed over.
void ArmCycle::identifyStiffness() {
    const RobotState& state = *liveState;
    const int robot = GlobalValue::s_state_robot.load(std::memory_order_relaxed);
    const int before = ident.lastRobotState;
    ident.lastRobotState = robot;
    if (robot != robot_state::kEnable) return;
    const std::size_t joints = servedJoints(kJointSlots);
    if (before == robot_state::kDisable) {
        for (std::size_t j = 0; j < joints; ++j)
            if (adaptiveStiffness[j]) adaptiveStiffness[j]->setDytorInit(ident.gravTorInit[j]);
    }
    FastControlStep* motion = CycleLinks::s_motion_controller.load(std::memory_order_acquire);
    if (motion && motion->activeMode() != 0) return;
    for (std::size_t j = 0; j < joints; ++j) {
        v::rtl::AdaptiveStiffness* identifier = adaptiveStiffness[j].get();
        if (!identifier) continue;
        const v::rtl::AdaptiveStiffnessLimit& r = identifier->getAdaptiveStiffnessLimitParams();
        // A sample needs both a real load change and movement. With a torque limit of 10 and a
        // reference of 30, a gravity torque of 38 is skipped and 42 is accepted if the speed
        // allows; a value exactly at a limit is skipped. The speed limit is in deg/s and is
        // converted to the state's rad/s.
        if (std::fabs(state.gravityTorque[j] - ident.gravTorInit[j]) <= r.torqueChangeLimit ||
            std::fabs(state.commandVelocity[j]) <= r.velLimit * v::mbl::deg2rad)
            continue;
        identifier->setAdaptiveInputs(
            {state.jointVelocity[j], state.jointPosition[j], state.auxPosition[j], state.dynamicTorque[j]});
        identifier->execute();
    }
}

// Takes a sample only while payload identification is active in the model and identification is
// enabled. It relies on the gravity terms of this tick as regressors, so
// identificationGravityTerms has to run before it.
void ArmCycle::identifyPayload(bool enabled) {
    if (!robotModel->payloadIdentActive || !enabled || !adaptiveMass) return;
    const RobotState& state = *liveState;
    const DataBlock& data = GlobalValue::s_data_robot;
    v::rtl::AdaptiveMassInputs in;
    for (int i = 0; i < kIdentifiedJoints; ++i) {
        const std::size_t j = static_cast<std::size_t>(i);
        // An inverted motor reports its torque with the opposite sign; turning it back gives the
        // measured and modelled torques the same direction.
        const double direction = robotModel->motor[j].invert ? -1.0 : 1.0;
        in.measuredTorque[i] = static_cast<double>(data.joints[j].torqueRaw) * direction;
        in.modelTorque[i] = perMille(j, state.dynamicTorque[j]);
        in.commandVelocity[i] = state.commandVelocity[j] * v::mbl::rad2deg;
        in.massRegressor[i] = ident.G[j];
        in.momentXRegressor[i] = ident.Mx[j];
        in.momentYRegressor[i] = ident.My[j];
        in.momentZRegressor[i] = ident.Mz[j];
    }
    const std::size_t joints = servedJoints(kJointSlots);
    for (std::size_t j = 0; j < joints; ++j) {
        // One served joint that is too slow or still accelerating discards the whole tick, since
        // the sample covers all joints together. A speed of exactly 0.01 deg/s and an acceleration
        // of exactly 0.0001 deg/s^2 are still accepted.
        if (std::fabs(state.commandVelocity[j] * v::mbl::rad2deg) < kPayloadMinSpeed ||
            std::fabs(state.commandAcceleration[j] * v::mbl::rad2deg) > kPayloadMaxAcceleration)
            return;
    }
    adaptiveMass->setAdaptiveInputs(in);
    adaptiveMass->execute();
}

// The order matters: the gravity terms feed friction and payload, and the gravity reference is
// captured before the stiffness step uses it. The model and state are tested here once, and the
// steps it calls dereference them without testing again.
void ArmCycle::stepOnlineIdentifiers() {
    if (!robotModel || !liveState) return;
    // On the first run the adapted coefficients start at the nominal ones, because
    // identifyFriction reads them before it writes them. The robot state is taken as it stands, so
    // a cycle that starts with the robot already enabled does not see a change from disabled.
    if (!ident.started) {
        for (std::size_t j = 0; j < kJointSlots; ++j) {
            const v::busdevice::NCAxis::JointParam& nominal = robotModel->joints[j];
            ident.fc[j] = nominal.fc;
            ident.fv[j] = nominal.fv;
            ident.fvv[j] = nominal.fvv;
            ident.fvvv[j] = nominal.fvvv;
            ident.captureEdge[j].mode = EdgeTrigger<bool>::kRising;
            // Gives each edge a false start value, so that an axis event on the very first tick
            // can already count as a rise.
            ident.captureEdge[j](false);
        }
        ident.lastRobotState = GlobalValue::s_state_robot.load(std::memory_order_relaxed);
        ident.started = true;
    }
    // Read once, so the friction and payload steps of one tick act on the same answer even if the
    // robot state changes in between.
    const bool enabled = identificationEnabled();
    identificationGravityTerms();
    identifyFriction(enabled);
    captureReferenceGravity();
    identifyStiffness();
    identifyPayload(enabled);
}

}  // namespace rc::control
