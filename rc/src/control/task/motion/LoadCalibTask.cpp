#include "control/task/motion/LoadCalibTask.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "control/base/CrashSignal.h"
#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusSnapshot.h"
#include "control/model/RobotState.h"
#include "control/task/motion/MoveTaskLinks.h"
#include "control/task/motion/MoveTaskRun.h"
#include "control/task/motion/MoveTasks.h"
#include "control/task/TaskRefusal.h"
#include "control/task/TaskReplyWriter.h"
#include "kdl/Chain.h"
#include "mbl/Frame.h"
#include "mbl/Rotation.h"
#include "rtl/observer/AdaptiveMass.h"

namespace rc::control {

namespace {

constexpr int kTaskStepChannel = 0;

void checkpoint(startLoadCalibTask::Checkpoint c) { CrashSignal::pushInt(kTaskStepChannel, c); }

bool isEndState(Task::StateTask s) {
    return s == Task::Stopped || s == Task::Finished || s == Task::Error || s == Task::Aborted;
}

// Neither a force-like motion nor the identification owns the arm any more.
void clearFlags(RobotModel* model) {
    GlobalValue::s_moving_with_force_control = false;
    if (model != nullptr) model->payloadIdentActive = false;
}

v::rtl::AdaptiveMass* estimator() { return GlobalValue::s_adaptive_mass.load(std::memory_order_acquire); }

// The joints the identification moves: the configured count, at most the
// six whose start it keeps.
std::size_t movedJoints() {
    const int configured = GlobalValue::s_joint_count.load(std::memory_order_relaxed);
    return static_cast<std::size_t>(std::clamp(configured, 0, static_cast<int>(startLoadCalibTask::kJoints)));
}

// The load the model already knows: tool plus payload, the payload's centre
// carried from the TCP frame into the flange frame.
void knownLoad(const v::kdl::Chain& chain, double& mass, v::mbl::Vector3& centre) {
    v::kdl::Vector6 tcp;
    v::kdl::RigidBodyDyParam tool, payload;
    chain.GetTcp(tcp, tool, payload);
    mass = tool.mass + payload.mass;
    centre.setZero();
    if (!(mass > startLoadCalibTask::kMinKnownMass)) return;
    const v::mbl::Frame T(v::mbl::Rotation::fromRPY(tcp[3], tcp[4], tcp[5], v::mbl::XYZ_FIXED),
                          v::mbl::Vector3{tcp[0], tcp[1], tcp[2]});
    centre = (tool.mass * tool.cog + payload.mass * (T * payload.cog)) / mass;
}

std::atomic<bool> s_said_move_control{false};
std::atomic<bool> s_said_estimator{false};

// Numbers JSON cannot carry are written as null.
template <class Writer>
void writeNumber(Writer& w, double value) {
    if (std::isfinite(value)) {
        w.Double(value);
    } else {
        w.Null();
    }
}

}  // namespace

std::string startLoadCalibTask::toString() {
    TaskReplyWriter reply(*this, getTaskState() == Finished);
    rapidjson::Writer<rapidjson::StringBuffer>& w = reply.w;
    w.Key("mass");
    writeNumber(w, mass);
    w.Key("mass_center");
    w.StartArray();
    for (double c : mass_center) writeNumber(w, c);
    w.EndArray();
    return reply.finish();
}

void startLoadCalibTask::run(void*) {
    checkpoint(kEntry);
    if (isEnded()) return;
    MoveTaskController* control = MoveTaskLinks::moveControl();
    RobotModel* model = GlobalValue::s_robot_model.load(std::memory_order_acquire);

    if (GlobalValue::haltingStopInForce()) {
        checkpoint(kSafetyStopEnd);
        if (identification_move) releaseMove(Error);
        clearFlags(model);
        phase = kSetUp;
        setFixedErrorCode(MoveTaskRun::haltingStopReason());
        setToEnd(Error);
        if (control != nullptr) control->reset();
        checkpoint(kRunEnd);
        return;
    }
    if (!GlobalValue::s_move_recovery_finish) {
        // A move that waits for its recovery after a safety stop is given up;
        // the identification starts with the next run.
        GlobalValue::s_move_recovery_finish = true;
        checkpoint(kRecoveryGivenUp);
        checkpoint(kRunEnd);
        return;
    }
    // Nothing can move the arm or learn the load without these: an error,
    // never a success.
    if (control == nullptr) {
        if (identification_move) releaseMove(Error);
        clearFlags(model);
        phase = kSetUp;
        MoveTaskRun::endAsUnavailable(*this, s_said_move_control, "MoveControlNew (motion command controller)",
                                      "Motion command controller not available");
        checkpoint(kRunEnd);
        return;
    }
    if (model == nullptr || model->chain == nullptr || estimator() == nullptr ||
        GlobalValue::s_robot_state.load(std::memory_order_acquire) == nullptr) {
        if (identification_move) releaseMove(Error);
        clearFlags(model);
        phase = kSetUp;
        MoveTaskRun::endAsUnavailable(*this, s_said_estimator, "AdaptiveMass (payload estimator)",
                                      "Payload estimator not available");
        checkpoint(kRunEnd);
        return;
    }

    if (GlobalValue::s_safety_stop2 || getTaskStateCommand() == TSC_Pause) setTaskStateCommand(TSC_Stop);

    stepPhase(*control, *model);
    if (!isEnded()) {
        const StateTask s = getTaskState();
        if (s == Finished || s == Stopped || s == Error || s == Aborted) finish(s, *control);
    }
    checkpoint(kRunEnd);
}

void startLoadCalibTask::stepPhase(MoveTaskController& control, RobotModel& model) {
    switch (phase) {
        case kSetUp:
            setUp(control, model);
            break;
        case kStartOutward: {
            std::array<double, kJoints> target = start_joints;
            const std::size_t moved = movedJoints();
            for (std::size_t j = 0; j < moved; ++j) target[j] += kStrokeRad;
            if (!startMove(control, target)) {
                setTaskState(Error);
                break;
            }
            if (!identification_move->isEnded()) {
                bool recoveryFinish = GlobalValue::s_move_recovery_finish;
                control.moveTaskStateListen(identification_move, recoveryFinish);
                GlobalValue::s_move_recovery_finish = recoveryFinish;
            }
            phase = kOutward;
            break;
        }
        case kOutward:
        case kReturn:
            followMove(control);
            break;
        case kDone:
            mass = 0.0;
            mass_center = {};
            phase = kReport;
            break;
        case kReport:
            setTaskState(Finished);
            break;
        default:
            break;
    }
}

void startLoadCalibTask::setUp(MoveTaskController& control, RobotModel& model) {
    if (!identification_move) identification_move = std::make_shared<Movej2Task>();
    const double percent = relaxedLoad(model.globalSpeed);
    if (!(percent > kMinSpeedPercent)) {
        releaseMove(Error);
        clearFlags(&model);
        phase = kSetUp;
        // Any channel may set the override to 0 (Modbus register 91 among
        // them); the user must read why nothing moved.
        TaskRefusal::refuse(*this, "global speed override is zero");
        setToEnd(Error);
        control.reset();
        return;
    }
    MoveData& d = identification_move->getData();
    // The override scales the move's speed: asking for 10 deg/s over the
    // override makes the arm turn at 10 deg/s.
    d.vel = kSpeedRad / (percent / 100.0);
    d.acc = kAccelerationRad;
    d.rad = 0.0;
    // The joints take their default accelerations: the estimator learns only
    // while every joint turns at constant speed, and at 5 deg/s^2 a 5 degree
    // stroke would be all ramp, never reaching 10 deg/s.
    d.defined_acc = true;

    const RobotState& state = *GlobalValue::s_robot_state.load(std::memory_order_acquire);
    for (std::size_t j = 0; j < kJoints; ++j) start_joints[j] = state.jointPosition[j];
    setTaskState(Running);
    GlobalValue::s_moving_with_force_control = true;
    model.payloadIdentActive = true;

    double known = 0.0;
    v::mbl::Vector3 centre;
    knownLoad(*model.chain, known, centre);
    estimator()->init(known, centre);
    phase = kStartOutward;
    checkpoint(kSetUpDone);
}

bool startLoadCalibTask::startMove(MoveTaskController& control, const std::array<double, kJoints>& target) {
    MoveData& d = identification_move->getData();
    for (std::size_t j = 0; j < kJoints; ++j) d.target_pos[j] = target[j];
    identification_move->setTaskStateCommand(TSC_Run);
    identification_move->setTaskState(Running);
    checkpoint(kMoveStarted);
    return control.init(identification_move) == 0;
}

void startLoadCalibTask::followMove(MoveTaskController& control) {
    Movej2Task& move = *identification_move;
    move.setTaskStateCommand(getTaskStateCommand());
    if (!move.isEnded()) {
        bool recoveryFinish = GlobalValue::s_move_recovery_finish;
        control.moveTaskStateListen(identification_move, recoveryFinish);
        GlobalValue::s_move_recovery_finish = recoveryFinish;
    }
    checkpoint(kMoveFollowed);
    switch (move.getTaskState()) {
        case Running:
            setTaskState(Running);
            break;
        case Paused:
            phase = kDone;
            break;
        case Stopped:
            setTaskState(Stopped);
            break;
        case Error:
            setTaskState(Error);
            break;
        case Aborted:
            // An abort command reached the move: the identification ends
            // aborted rather than waiting for a move that will not come.
            setTaskState(Aborted);
            break;
        case Finished:
            if (getTaskStateCommand() == TSC_Stop) {
                setTaskState(Stopped);
            } else if (phase == kOutward) {
                if (startMove(control, start_joints)) {
                    phase = kReturn;
                } else {
                    setTaskState(Error);
                }
            } else if (repeat_count >= kExtraPasses) {
                phase = kDone;
            } else {
                ++repeat_count;
                phase = kStartOutward;
            }
            break;
        default:
            break;
    }
}

void startLoadCalibTask::finish(StateTask state, MoveTaskController& control) {
    if (state == Finished) {
        v::mbl::Vector3 centre;
        estimator()->getresult(mass, centre);
        for (std::size_t k = 0; k < mass_center.size(); ++k) mass_center[k] = centre[static_cast<int>(k)];
    } else {
        mass = 0.0;
        mass_center = {};
    }
    phase = kSetUp;
    // A move the controller still holds (paused, or refused half-way) would
    // keep every later move from starting: it ends with the identification.
    if (identification_move && !isEndState(identification_move->getTaskState())) {
        identification_move->setToEnd(state == Finished ? Stopped : state);
        control.reset();
    }
    clearFlags(GlobalValue::s_robot_model.load(std::memory_order_acquire));
    setToEnd(state);
}

void startLoadCalibTask::releaseMove(StateTask state) {
    identification_move->setToEnd(state);
    identification_move.reset();
}

}  // namespace rc::control
