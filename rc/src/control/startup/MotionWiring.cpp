#include "control/startup/MotionWiring.h"

#include <atomic>
#include <memory>

#include "busdevice/control/AxisControl.h"
#include "busdevice/control/BusControl.h"
#include "busdevice/control/safety/SafetyControl.h"
#include "busdevice/ethercat/EcSlave.h"
#include "busdevice/ethercat/NameMapDriver.h"
#include "common/CartesianAxes.h"
#include "common/CyclePeriods.h"
#include "control/base/GlobalValue.h"
#include "control/cycle/CycleLinks.h"
#include "control/motion/ArmMotionController.h"
#include "control/motion/CoordinateControl6.h"
#include "control/motion/CoordinateQControl.h"
#include "control/motion/ForceControl6.h"
#include "control/motion/MoveControl6New.h"
#include "control/motion/MoveControlSyncServices.h"
#include "control/motion/MoveControlTaskLink.h"
#include "control/motion/PathTrackControl.h"
#include "control/motion/RealtimeStreamControl.h"
#include "control/model/ForceSensor.h"
#include "control/model/PlannerDiagnosis.h"
#include "control/startup/ConveyorTaskLinks.h"
#include "control/startup/ForceTaskLinks.h"
#include "control/motion/ServoMoveFollower.h"
#include "control/task/motion/BrakeTestLinks.h"
#include "control/task/motion/MoveTaskLinks.h"
#include "control/task/motion/Op.h"
#include "control/task/option/MotionOptionLinks.h"
#include "control/task/param/ResumePathTask.h"
#include "control/task/param/TrajectoryTuningTasks.h"
#include "control/task/power/PowerTaskLinks.h"
#include "control/task/seam/SeamTrackLinks.h"
#include "control/task/frame/FrameLinks.h"
#include "rtl/planner/MoveBaseNew.h"
#include "rtl/planner/TrajLogInfo.h"

namespace rc::control {
namespace {

// The slow cycle's 16 ms steps, forwarded to the controller.
class MoveControlSlowLink final : public SlowMotionStep {
public:
    explicit MoveControlSlowLink(MoveControlNew& controller) : controller_(controller) {}
    int executeSlow() override { return controller_.executeSlow(); }
    int moveRecoveryExecute() override { return controller_.moveRecoveryExecute(); }
    void takeResetRequest() override { controller_.takeResetRequest(); }
    // What the diagnosis lines hold of each planner's record goes from the
    // record straight into its ring's cell, stamped with the read-out time
    // (a missing planner gives an empty record rather than an older one); a
    // full ring drops it. The records are far larger than the cells and
    // this runs every period, moving or not: they are never copied whole.
    void recordDiagnosis() override {
        const v::rtl::TrajLogInfo* traj = controller_.mainPlannerLog();
        GlobalValue::s_diagnosis_traj_planner.enqueue_with([traj](PlannerDiagnosis& cell) {
            cell.assignReadOut(traj, v::rtl::MoveBaseNew::readOutTime());
        });
        const v::rtl::TrajLogInfo* online = controller_.onlinePlannerLog();
        GlobalValue::s_diagnosis_online_planner.enqueue_with([online](PlannerDiagnosis& cell) {
            cell.assignReadOut(online, v::rtl::MoveBaseNew::readOutTime());
        });
    }

private:
    MoveControlNew& controller_;
};

// The arm cycle's 4 ms steps of the motion controller (modes, hand guiding,
// zero force, brake test, torque-mode stop), forwarded to it.
class MotionControllerFastLink final : public FastControlStep {
public:
    explicit MotionControllerFastLink(ArmMotionController& controller) : controller_(controller) {}
    void init() override { controller_.initCycle(); }
    void execute() override { controller_.execute(); }
    int activeMode() const override { return controller_.currentMode(); }
    void requestMode(int mode) override { controller_.requestMode(mode); }

private:
    ArmMotionController& controller_;
};

// The load tasks' re-zeroing of the two force sensors the file system
// built: each re-base goes into the sensor's lock-free ring and is taken at
// its next reading on the arm cycle, so neither cycle thread waits.
class ForceSensorZeroLink final : public ForceSensorZeroing {
public:
    void setForceValue(ForceSensorSide side, const std::array<double, v::common::kCartesianAxes>& wrench) override {
        const std::atomic<ForceSensor*>& slot =
            side == ForceSensorSide::kEnd ? GlobalValue::s_end_force_sensor_ : GlobalValue::s_base_force_sensor_;
        ForceSensor* sensor = slot.load(std::memory_order_acquire);
        if (!sensor) return;
        v::mbl::Vector6 value;
        for (int i = 0; i < v::common::kCartesianAxes; ++i) value[i] = wrench[static_cast<std::size_t>(i)];
        (void)sensor->setForceValue(value);
    }
};

// What power-on and enable restart: the planner re-based on the measured
// joints, then the motion controller back in position control. Their tasks
// (and the external-axis and simulation switches) run on the arm cycle's or
// the bus controller's thread while the planning step may run: the re-base
// is the slow cycle's to do, and the hand-over keeps the reseeded commands
// until it has.
class RestartLink final : public PowerControllers {
public:
    RestartLink(MoveControlNew& controller, ArmMotionController& motion) : controller_(controller), motion_(motion) {}
    void configMoveControl() override { controller_.requestConfig(); }
    void initMotionController() override { motion_.init(); }

private:
    MoveControlNew& controller_;
    ArmMotionController& motion_;
};

// What the motion option tasks switch in the controller.
class OptionLink final : public MotionOptionTarget {
public:
    explicit OptionLink(MoveControlNew& controller) : controller_(controller) {}
    void switchSingularityControl(bool on) override { controller_.switchSingularityControl(on); }
    void switchPoseControl(bool on) override { controller_.switchPoseControl(on); }
    void setMotionPara(const RobotMotionPara& para) override { controller_.setMotionPara(para); }
    void switchCombineMotion(bool on) override { controller_.switchCombinMotion(on); }
    void getCombineMotionParams(v::tpl::WeldInputParams& params, WeaveOp& op) override {
        controller_.getCombineMotionParams(params, op.left_op, op.right_op, op.left_to_right_middle_op,
                                           op.right_to_left_middle_op);
    }
    void setCombineMotionParams(const v::tpl::WeldInputParams& params, const WeaveOp& op) override {
        controller_.setCombineMotionParams(params, op.left_op, op.right_op, op.left_to_right_middle_op,
                                           op.right_to_left_middle_op);
    }

private:
    MoveControlNew& controller_;
};

// Where the resume path length and path speed tasks reach the main planner.
class ResumePathLink final : public ResumePathTarget, public TrajectorySpeedTarget {
public:
    explicit ResumePathLink(MoveControlNew& controller) : controller_(controller) {}
    void setResumePathLength(double metres) override { controller_.setResumePathLength(metres); }
    void changeTrajVelo(double metresPerSecond) override { controller_.changeTrajVelo(metresPerSecond); }

private:
    MoveControlNew& controller_;
};

// What the seam-tracking tasks switch: the controller's stored settings,
// its tracking switch and its re-synchronisation, and the seam tracker's
// commands, reset and sample lists. The tasks run off the arm cycle's
// thread, so the tracker's reset is posted and done by the arm cycle at the
// start of its next tick; the re-basing follows once it is done.
class SeamTrackLink final : public SeamTrackTarget {
public:
    SeamTrackLink(MoveControlNew& controller, PathTrackControl& tracker) : controller_(controller), tracker_(tracker) {}
    void setPathTrackParams(const v::tpl::PathTrackParam& params) override { controller_.setPathTrackParams(params); }
    void switchPathTrack(bool on) override { controller_.switchPathTrack(on); }
    void sendTrackerCommand(SeamTrackCommand command) override {
        v::tpl::CmdInputParams cmd;
        cmd.cmd = static_cast<std::int32_t>(command);
        tracker_.setCurTrajCmd(cmd);
    }
    void resetTracker() override { tracker_.commandFold().request(); }
    bool trackerResetDone() override { return tracker_.commandFold().current() != CommandFold::kRequested; }
    void clearTrackerPositions() override { tracker_.clearTrackPosList(); }
    void resynchronise() override {
        (void)controller_.config();
        tracker_.commandFold().release();
    }

private:
    MoveControlNew& controller_;
    PathTrackControl& tracker_;
};

// The drives and the safety board as the robot state machine and the safety
// monitors read them, over the bus control the document load made. Every
// call reads the bus control anew; without one the drives read as off and
// the board as unpowered, of no type.
class DriveStatusLink final : public DriveStatusSource {
public:
    int axisStatus(int joint) override {
        const v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
        if (bus == nullptr || joint < 0 || static_cast<std::size_t>(joint) >= bus->axis_controls.size()) return kOff;
        const v::busdevice::AxisControl* axis = bus->axis_controls[static_cast<std::size_t>(joint)];
        return axis != nullptr ? static_cast<int>(axis->getAxisStatus()) : kOff;
    }
    int safetyPowerStatus() override {
        const v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
        v::busdevice::SafetyControl* safety = bus != nullptr ? bus->firstSafetyControl() : nullptr;
        return safety != nullptr ? safety->getSafetyPowerStatusByPdo() : kOff;
    }
    int safetyBoardType() override {
        using v::busdevice::NameMapDriver;
        const v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
        if (bus == nullptr || bus->safety_controls.empty()) return kNoType;
        // The safety control sits on the first safety board of the bus.
        for (const v::busdevice::EcSlave* slave : bus->slaves) {
            if (slave == nullptr) continue;
            const NameMapDriver::DeviceType type = slave->getEcSlaveType();
            if (type == NameMapDriver::SafetyBoardType || type == NameMapDriver::SafetyBoard5in1Type ||
                type == NameMapDriver::ReduceBoardType)
                return static_cast<int>(type);
        }
        return kNoType;
    }

private:
    static constexpr int kOff = 0;
    static constexpr int kNoType = 0;
};

struct Wiring {
    std::unique_ptr<MoveControl6New> controller;
    std::unique_ptr<MoveControlSlowLink> slow;
    std::unique_ptr<RestartLink> restart;
    std::unique_ptr<OptionLink> options;
    std::unique_ptr<ResumePathLink> resumePath;
    std::unique_ptr<SeamTrackLink> seam;
    // The seam tracker the arm cycle runs after the motion controller.
    std::unique_ptr<PathTrackControl> tracker;
    // The motion controller the arm cycle runs after the planner's hand-over.
    std::unique_ptr<ArmMotionController> motion;
    std::unique_ptr<MotionControllerFastLink> motionFast;
    DriveStatusLink drives;
    // The real-time streaming controller that real-time control tasks drive.
    std::unique_ptr<RealtimeStreamControl> stream;
    // The servo follower that servo move tasks drive.
    std::unique_ptr<ServoMoveFollower> servo;
    // What a synchronised client's tracking asks of the controller.
    std::unique_ptr<MoveControlSyncServices> sync;
    // The force controller the arm cycle runs while force control is active.
    std::unique_ptr<ForceControl6> force;
    // The force-control tasks' way to it.
    std::unique_ptr<ForceTaskLinks> forcePort;
    // The move tasks' way to its wait condition.
    std::unique_ptr<ForceWaitLink> forceWait;
    // The encoder conveyor tracking controller, the conveyor task's way to
    // it and the move tasks' way to its wait condition.
    std::unique_ptr<CoordinateControl6> coord;
    std::unique_ptr<ConveyorTaskLinks> coordPort;
    std::unique_ptr<ConveyorWaitLink> coordWait;
    // The queue conveyor controller, the queue conveyor tasks' way to it and
    // the move tasks' way to its wait condition.
    std::unique_ptr<CoordinateQControl> coordQ;
    std::unique_ptr<QConveyorTaskLinks> coordQPort;
    std::unique_ptr<QConveyorWaitLink> coordQWait;
    // The frame and load tasks' way to the force sensors.
    ForceSensorZeroLink sensorZero;
};

Wiring& wiring() {
    static Wiring w;
    return w;
}

}  // namespace

void MotionWiring::wireMotion(RobotModel* model, RobotState* state) {
    Wiring& w = wiring();
    if (w.controller || model == nullptr || state == nullptr) return;

    w.controller = std::make_unique<MoveControl6New>(model, state, v::common::kArmCycle, v::common::kPlanningStep);
    MoveControlNew& controller = *w.controller;
    w.slow = std::make_unique<MoveControlSlowLink>(controller);
    w.motion = std::make_unique<ArmMotionController>(model, state);
    w.motionFast = std::make_unique<MotionControllerFastLink>(*w.motion);
    w.restart = std::make_unique<RestartLink>(controller, *w.motion);
    w.options = std::make_unique<OptionLink>(controller);
    w.resumePath = std::make_unique<ResumePathLink>(controller);
    w.tracker = std::make_unique<PathTrackControl>(model, state, v::common::kArmCycle);
    w.seam = std::make_unique<SeamTrackLink>(controller, *w.tracker);

    // The task side (which also publishes the controller to the arm cycle)
    // first, then the slow cycle's hook, then the restart: a cycle that finds
    // the controller finds one that already takes tasks.
    MoveControlTaskLink::publish(&controller);
    CycleLinks::s_move_control.store(w.slow.get(), std::memory_order_release);
    PowerTaskLinks::setControllers(w.restart.get());
    MotionOptionLinks::setTarget(w.options.get());
    ResumePathLinks::setTarget(w.resumePath.get());
    TrajectorySpeedLinks::setTarget(w.resumePath.get());
    GlobalValue::s_path_track_control.store(w.tracker.get(), std::memory_order_release);
    SeamTrackLinks::setTarget(w.seam.get());
    CycleLinks::s_buscontrol.store(&w.drives, std::memory_order_release);
    // The motion controller serves every mode but the Cartesian impedance
    // hand guiding, so the joint hand-guiding task may use it.
    BrakeTestLinks::setMotionControl(w.motion.get());
    GlobalValue::s_motion_controller.store(w.motion.get(), std::memory_order_release);
    CycleLinks::s_motion_controller.store(w.motionFast.get(), std::memory_order_release);
    w.stream = std::make_unique<RealtimeStreamControl>(model, state);
    GlobalValue::s_realtime_control.store(w.stream.get(), std::memory_order_release);
    w.servo = std::make_unique<ServoMoveFollower>(model, state);
    GlobalValue::s_servo_move.store(w.servo.get(), std::memory_order_release);
    w.force = std::make_unique<ForceControl6>(model, state);
    GlobalValue::s_force_control.store(w.force.get(), std::memory_order_release);
    w.forcePort = std::make_unique<ForceTaskLinks>(*w.force, controller);
    ForceControlLinks::setPort(w.forcePort.get());
    w.forceWait = std::make_unique<ForceWaitLink>(*w.force);
    MoveTaskLinks::setForceControl(w.forceWait.get());
    w.coord = std::make_unique<CoordinateControl6>(model, state, v::common::kArmCycle);
    GlobalValue::s_coord_control.store(w.coord.get(), std::memory_order_release);
    w.coordPort = std::make_unique<ConveyorTaskLinks>(*w.coord, controller);
    ConveyorTrackLinks::setPort(w.coordPort.get());
    w.coordWait = std::make_unique<ConveyorWaitLink>(*w.coord);
    MoveTaskLinks::setCoordControl(w.coordWait.get());
    w.coordQ = std::make_unique<CoordinateQControl>(model, state, v::common::kArmCycle);
    GlobalValue::s_coord_q_control.store(w.coordQ.get(), std::memory_order_release);
    w.coordQPort = std::make_unique<QConveyorTaskLinks>(*w.coordQ, controller);
    QConveyorLinks::setPort(w.coordQPort.get());
    w.coordQWait = std::make_unique<QConveyorWaitLink>(*w.coordQ);
    MoveTaskLinks::setCoordQControl(w.coordQWait.get());
    w.sync = std::make_unique<MoveControlSyncServices>(controller);
    SyncMoveLinks::setMotionServices(w.sync.get());
    FrameLinks::setSensors(&w.sensorZero);
}

void MotionWiring::unwireMotion() {
    Wiring& w = wiring();
    if (!w.controller) return;
    FrameLinks::setSensors(nullptr);
    SyncMoveLinks::setMotionServices(nullptr);
    w.sync.reset();
    MoveTaskLinks::setCoordQControl(nullptr);
    w.coordQWait.reset();
    QConveyorLinks::setPort(nullptr);
    w.coordQPort.reset();
    GlobalValue::s_coord_q_control.store(nullptr, std::memory_order_release);
    w.coordQ.reset();
    MoveTaskLinks::setCoordControl(nullptr);
    w.coordWait.reset();
    ConveyorTrackLinks::setPort(nullptr);
    w.coordPort.reset();
    GlobalValue::s_coord_control.store(nullptr, std::memory_order_release);
    w.coord.reset();
    MoveTaskLinks::setForceControl(nullptr);
    w.forceWait.reset();
    ForceControlLinks::setPort(nullptr);
    w.forcePort.reset();
    GlobalValue::s_force_control.store(nullptr, std::memory_order_release);
    w.force.reset();
    GlobalValue::s_realtime_control.store(nullptr, std::memory_order_release);
    w.stream.reset();
    GlobalValue::s_servo_move.store(nullptr, std::memory_order_release);
    w.servo.reset();
    CycleLinks::s_motion_controller.store(nullptr, std::memory_order_release);
    GlobalValue::s_motion_controller.store(nullptr, std::memory_order_release);
    BrakeTestLinks::setMotionControl(nullptr);
    CycleLinks::s_buscontrol.store(nullptr, std::memory_order_release);
    SeamTrackLinks::setTarget(nullptr);
    GlobalValue::s_path_track_control.store(nullptr, std::memory_order_release);
    TrajectorySpeedLinks::setTarget(nullptr);
    ResumePathLinks::setTarget(nullptr);
    MotionOptionLinks::setTarget(nullptr);
    PowerTaskLinks::setControllers(nullptr);
    CycleLinks::s_move_control.store(nullptr, std::memory_order_release);
    MoveControlTaskLink::publish(nullptr);
    w.seam.reset();
    w.tracker.reset();
    w.resumePath.reset();
    w.options.reset();
    w.restart.reset();
    w.motionFast.reset();
    w.motion.reset();
    w.slow.reset();
    w.controller.reset();
}

bool MotionWiring::wired() { return wiring().controller != nullptr; }

}  // namespace rc::control
