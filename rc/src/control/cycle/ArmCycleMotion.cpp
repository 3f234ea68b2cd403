// The fast-cycle steps that hand the motion command controller's set-point
// and the real-time controllers' corrections to the live state, which the
// bus output step then sends.
#include "busdevice/control/BusControl.h"
#include "busdevice/control/io/IOControl.h"
#include "control/base/GlobalValue.h"
#include "control/base/values/RobotStates.h"
#include "control/cycle/ArmCycle.h"
#include "control/cycle/CycleLinks.h"
#include "control/cycle/InfoData.h"
#include "control/model/ForceSensor.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/motion/CoordinateControl6.h"
#include "control/motion/CoordinateQControl.h"
#include "control/motion/ForceControl6.h"
#include "control/motion/MoveControlNew.h"
#include "control/motion/PathTrackControl.h"
#include "mbl/Frame.h"
#include "common/CartesianAxes.h"

namespace rc::control {

namespace {

using v::common::kCartesianAxes;
constexpr int kPlannerControl = 0;  // s_robot_control_mode: motion comes from the planner
constexpr double kSecondsPerMinute = 60.0;
constexpr double kTimerSlack = 1e-9;  // s

bool stopRequested() {
    return GlobalValue::s_safety_stop0.load(std::memory_order_relaxed) ||
           GlobalValue::s_safety_stop1.load(std::memory_order_relaxed) ||
           GlobalValue::s_safety_zfstop.load(std::memory_order_relaxed);
}

// The dynamics step of this tick has already solved the force-teach load on
// the reference chain for the measured joints and the model's gravity: its
// flange wrench is the robot state's reference flange force. The sensor
// sits at its mounting pose on the flange, so the wrench is carried into
// the sensor's frame by the inverse of that pose. The re-base is posted to
// the sensor and taken at its next reading.
void zeroEndSensorToTeachLoad(const RobotModel* model, const RobotState* state) {
    ForceSensor* end = GlobalValue::s_end_force_sensor_.load(std::memory_order_acquire);
    if (!end || !state || !model) return;
    v::mbl::Vector6 mount;
    if (const auto frames = model->coordinate.read()) {
        for (int i = 0; i < kCartesianAxes; ++i) mount[i] = frames->endSensorCoordinate[static_cast<std::size_t>(i)];
    }
    const v::mbl::Frame mounting = v::mbl::Frame::fromCartVector(mount, v::mbl::XYZ_FIXED);
    v::mbl::Matrix6 J;
    ForceJacobian(mounting.Inverse().homogeneous, J);
    v::mbl::Vector6 flange;
    for (int i = 0; i < kCartesianAxes; ++i) flange[i] = state->refFlangeForce[static_cast<std::size_t>(i)];
    (void)end->setForceValue(J * flange);
}

}  // namespace

void ArmCycle::requestStop1() {
    GlobalValue::s_safety_stop1 = true;
    GlobalValue::s_safety_stop1_finish = false;
}

void ArmCycle::moveControlFastCycle() {
    MoveControlNew* move = GlobalValue::s_move_control.load(std::memory_order_acquire);
    // After a stream, a torque mode's stop or the edge of a force-control
    // wait the ring holds points planned before it until the slow cycle has
    // taken the reset or re-base asked for: the commands stay where they
    // were left meanwhile.
    const bool handOver =
        move && !stopRequested() &&
        GlobalValue::s_robot_control_mode.load(std::memory_order_relaxed) == kPlannerControl &&
        !move->resetPending();
    if (handOver) {
        if (!setPointHeld()) {
            seamSearchSample(*move);
            move->executeFast(planResult);
        }
        if (GlobalValue::s_move_recovery_finish.load(std::memory_order_relaxed)) {
            if (TCPServerState::port2010connected.load(std::memory_order_relaxed) != 0) {
                InfoData& capture = DataCapture::s_datacapture;
                capture.execState = static_cast<float>(planResult.exec_state);
                capture.blendStage = static_cast<float>(planResult.blend_stage);
                capture.passedLength = planResult.passed_length;
                capture.remainLength = planResult.remain_length;
                capture.passedTime = planResult.passed_time;
                capture.remainTime = planResult.remain_time;
                capture.blendCancelled = planResult.blend_cancel ? 1 : 0;
                capture.interpPointIndex = static_cast<float>(planResult.interp_point_index);
            }
            if (move->executeOp(planResult) != 0) requestStop1();
        }
        GlobalValue::s_plan_progress.blend_stage.store(planResult.blend_stage, std::memory_order_relaxed);
        kinematicsCompletion();
    }
    if (move && liveState) liveState->vibrationControlFinished = move->getMoveVibrationControlStatus();
}

void ArmCycle::takeOffsetFolds() {
    if (!liveState) return;
    // The offsets go into the held set-point before the controller's own
    // fold clears them.
    auto foldNow = [this](CommandFold& fold, auto&& controllerFold) {
        if (!fold.pending()) return;
        CoordinateControl6::foldIntoSetPoint(*liveState, planResult);
        controllerFold();
        fold.acknowledge();
    };
    // A conveyor tracker's fold without offsets (a start beside no other
    // correction) leaves the set-points in the ring as they were planned.
    auto conveyorFold = [&](CommandFold& fold, auto&& controllerFold) {
        if (!fold.pending() || CoordinateControl6::holdsOffsets(*liveState)) return foldNow(fold, controllerFold);
        controllerFold();
        fold.acknowledgeUnchanged();
    };
    if (CoordinateControl6* coord = GlobalValue::s_coord_control.load(std::memory_order_acquire))
        conveyorFold(coord->commandFold(), [coord] { (void)coord->reset(); });
    if (CoordinateQControl* q = GlobalValue::s_coord_q_control.load(std::memory_order_acquire))
        conveyorFold(q->commandFold(), [q] { (void)q->reset(); });
    if (ForceControl6* force = GlobalValue::s_force_control.load(std::memory_order_acquire)) {
        // The records posted with the restart are taken before its init.
        if (force->restartFold().pending()) force->takeRequests();
        foldNow(force->restartFold(), [force] { (void)force->restartMode(); });
    }
    if (PathTrackControl* track = GlobalValue::s_path_track_control.load(std::memory_order_acquire))
        foldNow(track->commandFold(), [track] { track->reset(); });
}

bool ArmCycle::setPointHeld() const {
    const CoordinateControl6* coord = GlobalValue::s_coord_control.load(std::memory_order_acquire);
    const CoordinateQControl* q = GlobalValue::s_coord_q_control.load(std::memory_order_acquire);
    const ForceControl6* force = GlobalValue::s_force_control.load(std::memory_order_acquire);
    const PathTrackControl* track = GlobalValue::s_path_track_control.load(std::memory_order_acquire);
    return (coord && coord->commandFold().holding()) || (q && q->commandFold().holding()) ||
           (force && force->restartFold().holding()) || (track && track->commandFold().holding());
}

void ArmCycle::seamSearchSample(const MoveControlNew& move) {
    // At most one sample a tick, and only while a tracked move runs: samples
    // sent faster wait in the ring, and none is taken while nothing uses it.
    PathTrackControl* track = GlobalValue::s_path_track_control.load(std::memory_order_acquire);
    if (!track || !move.getPathTrackStatus() || !move.moveTaskExecutingSeen()) return;
    std::array<double, 7> record{};
    if (!GlobalValue::s_path_search_data.dequeue(record)) return;
    v::tpl::PathTrackData sample;
    if (PathTrackControl::sampleFromSearchRecord(record, sample)) track->updatePathTrackData(sample);
}

// The encoder is read every tick, tracking or not, so the first tracking
// step's count difference is one tick's travel. The step itself runs only
// while the conveyor task holds the flag up and no stop is in force (a stop's
// edge has reset the controller).
void ArmCycle::coordinateControlFastCycle() {
    CoordinateControl6* coord = GlobalValue::s_coord_control.load(std::memory_order_acquire);
    if (!coord) return;
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    if (bus && !bus->io_controls.empty()) coord->readEncoder(bus->io_controls.front()->getIncAbCnt());
    if (stopRequested() || !GlobalValue::s_data_robot.conveyorTrackingActive) return;
    if (coord->execute() != 0) requestStop1();
}

// The queue conveyors' objects move every tick, stop or not; tracking steps
// after them while the queue conveyor task holds its flag up and no stop is
// in force; objects the tracking has finished or missed leave their queues
// after it, and a stop that ends tracking finishes the object it held.
void ArmCycle::coordinateQControlFastCycle() {
    CoordinateQControl* q = GlobalValue::s_coord_q_control.load(std::memory_order_acquire);
    if (!q) return;
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    if (bus && !bus->io_controls.empty()) q->readEncoder(bus->io_controls.front()->getIncAbCnt());
    q->conveyorObjExecute();
    if (!stopRequested() && GlobalValue::s_data_robot.queueConveyorTrackingActive && q->execute() != 0)
        requestStop1();
    q->conveyorObjStatusListen();
    if (stopRequested()) q->removeFirstTrackObj();
}

void ArmCycle::forceControlFastCycle() {
    const DataBlock& data = GlobalValue::s_data_robot;
    if (ForceControl6* force = GlobalValue::s_force_control.load(std::memory_order_acquire)) {
        // The records and requests of the task threads first, every tick:
        // an init posted while force control is off still happens.
        force->takeRequests();
        // A restart posted after this tick's start waits for the next one,
        // so the law never steps a mode that has not been restarted.
        if (!stopRequested() && data.forceControlActive && !force->restartFold().pending()) {
            const int r = GlobalValue::s_moving_with_force_control.load(std::memory_order_relaxed)
                              ? force->executeAfterTake()
                              : force->pauseForceControl();
            if (r != 0) requestStop1();
        }
    }
    const FastControlStep* motion = CycleLinks::s_motion_controller.load(std::memory_order_acquire);
    const int period = robotModel ? robotModel->sensor_reset_time : 0;  // minutes
    const bool qualifies = !data.forceControlActive &&
                           GlobalValue::s_state_robot.load(std::memory_order_relaxed) == robot_state::kEnable &&
                           (motion ? motion->activeMode() : 0) == 0 && period != 0;
    if (!qualifies) {
        sensorZeroTimer = 0.0;
        return;
    }
    sensorZeroTimer += kCycleTime;
    // The slack keeps the accumulated ticks from landing a tick early or late.
    if (sensorZeroTimer <= period * kSecondsPerMinute + kTimerSlack) return;
    sensorZeroTimer = 0.0;
    if (!data.endForceSensorConnected) return;
    zeroEndSensorToTeachLoad(robotModel, liveState);
}

}  // namespace rc::control
