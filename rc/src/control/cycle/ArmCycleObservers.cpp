// The arm cycle's observers and identifiers: creation with the model and
// state, set-up with the model's parameters, the per-tick dynamic-state step
// and the kinematic-error identification step.
#include "control/cycle/ArmCycle.h"

#include <atomic>

#include "control/base/GlobalValue.h"
#include "control/cycle/CycleHooks.h"
#include "control/cycle/InfoData.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotMotionPara.h"
#include "control/model/RobotState.h"

namespace rc::control {

namespace {

constexpr int kRobotDisable = 5;
// The friction identifier's temperature bins and range (deg C) and the
// speed (deg/s) below which it takes no sample.
constexpr unsigned kFrictionBins = 25;
constexpr double kFrictionTempMin = 25.0;
constexpr double kFrictionTempMax = 50.0;
constexpr double kFrictionVelThreshold = 1.0;
constexpr double kRadToDeg = 57.29577951308232;
constexpr int kRobotEnable = 6;
// Kinematic-error mode of a joint whose identifiers learn.
constexpr int kKinematicErrorIdentify = 1;
// Steady-motion detection of the convergence monitors and ramp of the
// kinematic-error identifiers: steps and tolerance.
constexpr int kSteadySteps = 20;
constexpr double kSteadyTolerance = 1e-6;

// The latest cycle given a model and state publishes its objects.
template <class T>
void publish(std::atomic<T*>& slot, T* mine) {
    slot.store(mine, std::memory_order_release);
}

// Withdraws `mine` only if it is still the published one.
template <class T>
void withdraw(std::atomic<T*>& slot, T* mine) {
    slot.compare_exchange_strong(mine, nullptr, std::memory_order_acq_rel);
}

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

void ArmCycle::createObservers() {
    static_assert(kJointSlots == ObserverValues::kObserverSlots, "one observer per joint slot");
    static_assert(kKinematicErrorSlots == ObserverValues::kKinematicErrorSlots,
                  "every kinematic-error identifier is published");
    releaseObservers();
    if (!liveState) return;
    RobotState& s = *liveState;
    for (std::size_t j = 0; j < kJointSlots; ++j) {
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
    for (int i = 0; i < 6; ++i)
        maxSpeed[i] = para.joint_para.joint_default_velo[static_cast<std::size_t>(i)] * kRadToDeg;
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
    }
    adaptiveMass = std::make_unique<v::rtl::AdaptiveMass>();
    publish(GlobalValue::s_adaptive_mass, adaptiveMass.get());
}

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

void ArmCycle::restartKinematicErrorJoint(std::size_t j, double position) {
    if (!robotModel || !convergence[j]) return;
    // init puts the monitors' and identifiers' defaults back: the model's
    // settings are given again after every restart, or the first disable
    // would lose them.
    const RobotMotionPara::ConvergencePara& conv = robotModel->motionPara.convergence_para;
    const RobotMotionPara::AdaptiveKinematicErrorPara& ke = robotModel->motionPara.adaptive_kinematic_error_para;
    v::rtl::Convergence& monitor = *convergence[j];
    monitor.init(position);
    monitor.setmovejconfig(kSteadySteps, kSteadyTolerance);
    monitor.setmovelconfig(kSteadySteps, kSteadyTolerance);
    monitor.setlimitconfig(conv.vel_lim_down[j], conv.vel_lim_up[j]);
    monitor.setcalscaleconfig(conv.dscale[j], conv.scale_limit[j]);
    for (auto& identifier : adaptiveKinematicError[j]) {
        if (!identifier) continue;
        identifier->init();
        identifier->setconfig(kSteadySteps, ke.db[j], ke.Q[j], ke.compensate_limit[j]);
    }
}

bool ArmCycle::identificationEnabled() {
    if (GlobalValue::s_state_robot.load(std::memory_order_relaxed) != kRobotEnable) return false;
    FastControlStep* motion = CycleHooks::s_motion_controller.load(std::memory_order_acquire);
    return !motion || motion->activeMode() == 0;
}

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
        errorIn.error = deviation + offset;
        errorIn.position = reference;
        errorIn.auxPosition = state.auxPosition[j];
        errorIn.harmonic = ke.mul[j];
        errorIn.ratio = robotModel->joints[j].ratio;
        errorIn.enable = converged;
        // The first identifier learns the error before the correction, the
        // second the error left after it.
        adaptiveKinematicError[j][0]->setAdaptiveInputs(errorIn);
        adaptiveKinematicError[j][0]->execute();
        errorIn.error = deviation;
        adaptiveKinematicError[j][1]->setAdaptiveInputs(errorIn);
        adaptiveKinematicError[j][1]->execute();
    }
}

void ArmCycle::dynamicStateObserver() {
    const int robot = GlobalValue::s_state_robot.load(std::memory_order_relaxed);
    const bool intoDisable = robotStateEdge(robot) == EdgeTrigger<int>::kRise && robot == kRobotDisable;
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
        if (robot == kRobotEnable) {
            observer->execute();
            observer->adaptive();
        } else {
            observer->init();
        }
        state.observedTorque[j] = observer->getObservedTorq();
        state.observedEncoderDiff[j] = observer->getObservedEncoderDiff();
    }
}

}  // namespace rc::control
