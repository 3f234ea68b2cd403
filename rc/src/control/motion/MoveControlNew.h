#pragma once
// The motion command controller: the one object through which every move
// task reaches the planners and through which the real-time cycles obtain
// set-points. It owns the current and previous move task, the planner
// packages, the set-point under construction, the set-point ring, the
// trigger-operation ring and lists and the combined-motion, protective-stop
// and seam-tracking settings. The six-axis arm's controller (MoveControl6New)
// is the only implementation.
//
// Ownership: one instance, built at start-up and held for the life of the
// process (GlobalValue::s_move_control); it does not own the robot model or
// the robot state, and owns its planners and solvers.
// Threading: the slow cycle's thread (16 ms) runs task entry, move-task
// initialisation and the planning step; the arm cycle's thread (4 ms) runs
// the hand-over, operation execution and the status getters. The two meet
// only in the lock-free rings `point_queue` and `op_queue`. Tasks of other
// handlers call the switches and setters from their own threads: single
// stores read by the slow cycle at its next step. No lock is taken here, and
// every buffer is created with the controller: the per-cycle paths allocate
// nothing.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "control/base/EdgeTrigger.h"
#include "control/base/mpmc_bounded_queue.h"
#include "control/motion/OpCopyList.h"
#include "control/task/motion/Op.h"
#include "control/task/motion/Tool.h"
#include "common/SharedRecord.h"
#include "mbl/Matrix.h"
#include "rtl/planner/PlanResult.h"
#include "rtl/planner/TrajLogInfo.h"
#include "rtl/planner/TrajPlanLimit.h"
#include "rtl/planner/trajPlanPackage.h"
#include "tpl/segment/CmdInputParams.h"
#include "tpl/segment/PathTrackParam.h"
#include "tpl/segment/ProtectedStopInputParams.h"
#include "tpl/segment/VeloScaleInputParams.h"
#include "tpl/path/WeldInputParams.h"

namespace v::rtl {
class MoveBaseNew;
class TrajectoryPlanner;
}  // namespace v::rtl
namespace v::kdl {
class RobotSolver;
class ChainDySolver;
}  // namespace v::kdl

namespace rc::control {

class RobotModel;
class RobotState;
struct RobotMotionPara;
class Task;
class MovejTask;
class Movej2Task;
class MovejPoseTask;
class MovejPose2Task;
class MovelTask;
class MoveTcpTask;
class MoveWobjTask;
class MoveArcTask;
class MoveJogTask;
class MoveSPLineTask;
class MoveTeachReplayTask;
class MoveTeachReplayCartTask;
class MoveSJointTask;
class MoveSpiralTask;
class MoveSplineConstTask;
class MoveSpeedTask;
class MovejEAxisTask;
class Movej2EAxisTask;
class MovejPoseEAxisTask;
class MovejPose2EAxisTask;
class MovelEAxisTask;
class MoveTcpEAxisTask;
class MoveArcEAxisTask;
class MoveSPLineEAxisTask;
class MoveJogEAxisTask;
class MoveEAxisTask;
class MoveSingleEAxisTask;
class MoveFixedTask;

class MoveControlNew {
public:
    // Planner command handed to the planners every slow step.
    enum TrajCommand : int32_t {
        kTrajRun = 0,
        kTrajPause = 1,
        kTrajStop = 2,
        kTrajResume = 3,
        kTrajProtectivePause = 5,
    };
    // Execution states of the main planner (getTrajPlanState).
    enum TrajExecState : int {
        kExecIdle = 0,
        kExecRunning = 1,
        kExecPaused = 2,
        kExecNextAccepted = 3,
        kExecFinished = 5,
        kExecError = 6,
    };
    static constexpr std::size_t kPointQueueCells = 256;
    static constexpr std::size_t kOpQueueCells = 32;
    static constexpr std::size_t kOpListCapacity = OpCopyList::kCapacity;
    // Joint points of a joint spline or a replay the planner takes: the
    // way-point table less its start column and two columns kept free.
    static constexpr std::size_t kMaxRecordedPoints = 497;
    static constexpr int kCombineOps = 4;

    MoveControlNew(RobotModel* model, RobotState* state, double fast_cycle, double slow_cycle);
    virtual ~MoveControlNew();
    MoveControlNew(const MoveControlNew&) = delete;
    MoveControlNew& operator=(const MoveControlNew&) = delete;

    // ---- slots ----
    // Re-synchronise with the robot's current command state: 0 or the code
    // of the error record raised.
    virtual int config() = 0;
    // As config, and stop all planners and release ended tasks.
    virtual int reset() = 0;
    // A stream that ends on the arm cycle's thread leaves the commands where
    // the planner's points are not: the planner must start again from them.
    // Its state is the slow cycle's, so the stream only asks (any thread) and
    // the slow cycle resets (takeResetRequest) before its next task and
    // planning steps. Until it has, the hand-over takes no set-point: the
    // ring still holds points planned before the stream. A reset done on the
    // arm cycle's thread instead would race the planning step, which could
    // queue such a point behind the fresh ones.
    void requestReset();
    // The same for a re-synchronisation alone (config): the end of a
    // torque mode's stop and the edge of a force-control wait, both on the
    // arm cycle's thread, re-base the planner on the commands without
    // stopping its planners, whose moves may still be resumed.
    void requestConfig();
    // A reset or a re-synchronisation asked for and not yet taken.
    bool resetPending() const;
    // The slow cycle's thread: the reset and the re-synchronisation asked
    // for, if any. A planned move still under way when a stream's reset is
    // taken had the arm taken from it (a speed or servo stream is admitted
    // beside another move): the reset stops its plan and no planning step
    // would ever end it, so it would run on for ever, and a blocking caller
    // or a stop waiting on it with it. It ends as an error first. Under a
    // safety stop the moves' own steps end or pause them, as they must for
    // a recovery.
    void takeResetRequest();
    // Entry of a move task every slow cycle: 0 taken (or recognised), else
    // the code of the error raised.
    virtual int init(const std::shared_ptr<Task>& task) = 0;
    // The 16 ms planning step: produce set-points into the ring.
    virtual int executeSlow() = 0;
    // The 4 ms hand-over: take one set-point from the ring.
    virtual int executeFast(PlanResult& point) = 0;
    virtual void moveTaskStateListen(const std::shared_ptr<Task>& task, bool& normal_mode);
    // Recovery after a safety stop (the program move waits paused while
    // recovery_task / recovery_move_task say what runs on the recovery or
    // online planner). The listener maps state commands to the planner
    // command and planner states to task states, and sets `recoveryFinish`
    // (never clears it) once the recovery move has brought the arm back.
    virtual void moveRecoveryStateListen(const std::shared_ptr<Task>& task, bool& recoveryFinish);
    // What a move task may do in recovery mode: 0, or the code of the error
    // raised (the caller then requests a stop 1 and ends the task).
    virtual int moveRecoveryInit(const std::shared_ptr<Task>& task) = 0;
    // The 16 ms step in recovery mode: 0, or the code of the error raised.
    virtual int moveRecoveryExecute() = 0;
    virtual int executeOp(const PlanResult& point);
    virtual void getDebugLog(v::rtl::TrajLogInfo* main_log, v::rtl::TrajLogInfo* online_log);
    // The planners' own diagnosis records, to be read where they lie on the
    // slow cycle's thread, which writes them; null for a planner not built.
    const v::rtl::TrajLogInfo* mainPlannerLog() const;
    const v::rtl::TrajLogInfo* onlinePlannerLog() const;
    // Where the plan in execution continues after a pause (m, rad): the
    // main planner's point on the path as it runs without the pause, the
    // last set-point for an online move, the drives' command with no move.
    // Called by the arm cycle every 4 ms: the whole record is written into
    // `out` (its published copy) in place, with no record on the way;
    // allocates nothing.
    virtual void getHangPlanResult(PlanResult& out);
    // Names of the external-axis schemes the move in execution (the one
    // still blending out first) moves, each followed by one blank; "" for a
    // move without schemes or without a move. On the slow cycle's thread.
    virtual std::string getHangPlanEAxisSchemeName();
    virtual int getTrajPlanState();
    virtual void setMotionPara(const RobotMotionPara& para) = 0;
    virtual int moveTaskInit(const std::shared_ptr<Task>& task) = 0;
    virtual int moveTaskExecute() = 0;

    virtual int parseMoveJoint(std::shared_ptr<MovejTask> task, v::rtl::trajPlanPackage& package) = 0;
    virtual int parseMoveJoint2(std::shared_ptr<Movej2Task> task, v::rtl::trajPlanPackage& package) = 0;
    virtual int parseMoveJPose(std::shared_ptr<MovejPoseTask> task, v::rtl::trajPlanPackage& package) = 0;
    virtual int parseMoveJPose2(std::shared_ptr<MovejPose2Task> task, v::rtl::trajPlanPackage& package) = 0;
    virtual int parseMovel(std::shared_ptr<MovelTask> task, v::rtl::trajPlanPackage& package) = 0;
    virtual int parseMoveTcp(std::shared_ptr<MoveTcpTask> task, v::rtl::trajPlanPackage& package) = 0;
    virtual int parseMoveWobj(std::shared_ptr<MoveWobjTask> task, v::rtl::trajPlanPackage& package) = 0;
    virtual int parseMoveArc(std::shared_ptr<MoveArcTask> task, v::rtl::trajPlanPackage& package) = 0;
    virtual int parseMoveJog(std::shared_ptr<MoveJogTask> task, v::rtl::trajPlanPackage& package) = 0;
    virtual int parseMoveSpline(std::shared_ptr<MoveSPLineTask> task, v::rtl::trajPlanPackage& package) = 0;
    virtual int parseMoveTeachReplay(std::shared_ptr<MoveTeachReplayTask> task,
                                     v::rtl::trajPlanPackage& package) = 0;
    virtual int parseMoveTeachReplayCart(std::shared_ptr<MoveTeachReplayCartTask> task,
                                         v::rtl::trajPlanPackage& package) = 0;
    virtual int parseMoveSjoint(std::shared_ptr<MoveSJointTask> task, v::rtl::trajPlanPackage& package) = 0;
    virtual int parseMoveSpiral(std::shared_ptr<MoveSpiralTask> task, v::rtl::trajPlanPackage& package) = 0;
    virtual int parseMoveSplineConst(std::shared_ptr<MoveSplineConstTask> task,
                                     v::rtl::trajPlanPackage& package) = 0;
    virtual int parseMoveSpeed(std::shared_ptr<MoveSpeedTask> task, v::rtl::trajPlanPackage& package) = 0;
    // Planner limits of this cycle from the robot model.
    virtual void parseTrajPlanLimit(v::rtl::TrajPlanLimit& limit) = 0;
    // Speed scale of this cycle into the first two fields: the jog
    // percentage while a jog runs, else the global one, over 100 and times
    // the operation mode's factor (modeSpeedFactor), at most 1.
    virtual void parseTrajVeloScale(v::tpl::VeloScaleInputParams& params);
    // The speed factor of the operation mode in force, of the jogs or of
    // every other move (the manual and automatic mode configuration).
    static double modeSpeedFactor(bool jog);
    // The task's work object and tool; the flags tell which outputs hold.
    virtual void parseMoveCoordinate(std::shared_ptr<Task> task, bool& wobjSet, Wobj& wobj, bool& toolSet,
                                     Tool& tool, bool& eaxisUser) = 0;
    // Complete a set-point (frames, forward kinematics): 0 or an error code.
    virtual int kinematicsCompletion(const PlanResult& in, PlanResult& out) = 0;
    // Whether a move task moves in Cartesian space.
    virtual bool parseMotionSpace(const std::shared_ptr<Task>& task);
    // The two vibration-shaping frequencies for the current load.
    virtual void parseVibratonParam(v::mbl::Vector2& out);
    // A planner's error for the move of `package` as an error record of the
    // move kind: its code, or 0 when the path type has no entry (nothing is
    // raised then). The package is read only for its path type. The detail
    // is the planner's code, or for a joint spline the main planner refused
    // for a joint's limits what describeRefusedSpline says.
    virtual int parseMoveError(const v::rtl::trajPlanPackage& package);
    // Whether the main planner's error is a joint spline it refused for a
    // joint's limits; if so `out` (`size` bytes) says which joint, whether
    // its speed or its acceleration, the figure and the limit, in the
    // joint records' form (JointMotionBreach::describe). Allocates nothing.
    bool describeRefusedSpline(char* out, std::size_t size) const;
    virtual int parseMoveRecoveryError(const v::rtl::trajPlanPackage& package);
    virtual int parseMoveJEAxis(std::shared_ptr<MovejEAxisTask> task, v::rtl::trajPlanPackage& package) = 0;
    virtual int parseMoveJ2EAxis(std::shared_ptr<Movej2EAxisTask> task, v::rtl::trajPlanPackage& package) = 0;
    virtual int parseMoveJPoseEAxis(std::shared_ptr<MovejPoseEAxisTask> task,
                                    v::rtl::trajPlanPackage& package) = 0;
    virtual int parseMoveJPose2EAxis(std::shared_ptr<MovejPose2EAxisTask> task,
                                     v::rtl::trajPlanPackage& package) = 0;
    virtual int parseMovelEAxis(std::shared_ptr<MovelEAxisTask> task, v::rtl::trajPlanPackage& package) = 0;
    virtual int parseMoveTcpEAxis(std::shared_ptr<MoveTcpEAxisTask> task, v::rtl::trajPlanPackage& package) = 0;
    virtual int parseMoveArcEAxis(std::shared_ptr<MoveArcEAxisTask> task, v::rtl::trajPlanPackage& package) = 0;
    virtual int parseMoveSPLineEAxis(std::shared_ptr<MoveSPLineEAxisTask> task,
                                     v::rtl::trajPlanPackage& package) = 0;
    virtual int parseMoveJogEAxis(std::shared_ptr<MoveJogEAxisTask> task, v::rtl::trajPlanPackage& package) = 0;
    virtual int parseMoveEAxis(std::shared_ptr<MoveEAxisTask> task, v::rtl::trajPlanPackage& package) = 0;
    virtual int parseMoveSingleEAxis(std::shared_ptr<MoveSingleEAxisTask> task,
                                     v::rtl::trajPlanPackage& package) = 0;
    virtual int parseMoveFixed(std::shared_ptr<MoveFixedTask> task, v::rtl::trajPlanPackage& package) = 0;
    // Speed-scale callback of the main planner (four ten-entry vectors).
    virtual double trajVeloScaleFunction(v::mbl::Vector10 a, v::mbl::Vector10 b, v::mbl::Vector10 c,
                                         v::mbl::Vector10 d) = 0;

    // ---- switches and settings (any thread) ----
    void switchCombinMotion(const bool& on) { combine_motion_on.store(on); }
    void switchProtectiveStop(const bool& on) { protective_stop_on.store(on); }
    // Written by the arm cycle's safety monitor every tick and read by the
    // slow cycle, which hands it to the planners for the stop they plan: a
    // record torn between two ticks would shape a whole stop, so it is
    // handed over whole, lock-free and without allocating (SharedRecord).
    void setProtectiveStopParams(const v::tpl::ProtectedStopInputParams& params) {
        protective_stop_params.publish(params);
    }
    // The last ramp the safety monitor published (a default one before it
    // first did).
    v::tpl::ProtectedStopInputParams protectiveStopParams() const {
        const auto ramp = protective_stop_params.read();
        return ramp ? *ramp : v::tpl::ProtectedStopInputParams{};
    }
    void setCombineMotionParams(const v::tpl::WeldInputParams& params, const SingleOp& op1, const SingleOp& op2,
                                const SingleOp& op3, const SingleOp& op4);
    void setCombineMotionParams(const v::tpl::WeldInputParams& params);
    void getCombineMotionParams(v::tpl::WeldInputParams& params, SingleOp& op1, SingleOp& op2, SingleOp& op3,
                                SingleOp& op4) const;
    void switchSingularityControl(const bool& on);
    void switchPoseControl(const bool& on);
    void switchTorqueLookAhead(const bool& on);
    void switchPowerLookAhead(const bool& on);
    void setIKErrorOption(bool on);
    void changeTrajVelo(const double& scale);
    // m
    void setResumePathLength(const double& length);
    bool getPathTrackStatus() const { return path_track_on.load(); }
    // Seam tracking: the stored parameters, and the switch that hands them
    // (when off, a copy with both enable flags cleared) to the main planner.
    // Neither locks nor allocates: the slow cycle's switch tasks call them.
    void setPathTrackParams(const v::tpl::PathTrackParam& params);
    void switchPathTrack(const bool& on);
    // Slow cycle, before the main planner steps: takes over the combined-
    // motion and seam-tracking settings the task threads have staged. It only
    // tries their lock, so a setting staged during this step waits one step.
    void handOverPlannerSettings();
    // Slow cycle: the seam-tracking part of that hand-over (the corrections
    // the tracker recorded, the latest switch). A move's initialisation takes
    // it too, so that the move plans on the switch made before it even when
    // the planning step since was skipped (a full set-point ring skips it).
    void handOverSeamTracking();
    // Vibration shaping of both planners has died out.
    bool getMoveVibrationControlStatus();
    // The current move task runs (1) or sits in its blend window (5).
    // Slow cycle only: it reads the current task.
    bool getMoveTaskExecutingStatus() const;
    // The current move task is a jog of the arm or of an external axis that
    // has not ended. Slow cycle only: it reads the current task.
    bool jogExecuting() const;
    // The same as the slow cycle saw it at its latest planning step, for the
    // arm cycle, which must not touch the current task.
    bool moveTaskExecutingSeen() const { return move_task_executing.load(std::memory_order_acquire); }

    // The planner command for a task's state command: stop or abort 2,
    // pause 1 (5 under a protective stop), resume 3, anything else 0.
    int trajCommandOfTask(const Task& task) const;

    void setCurTask(std::shared_ptr<Task> task);
    void setPrevTask(std::shared_ptr<Task> task);

    // ---- state (members in the order of the controller's record) ----
    RobotModel* robot_model;
    RobotState* robot_state;
    int32_t look_ahead_count;
    v::kdl::RobotSolver* solver = nullptr;
    v::kdl::RobotSolver* elbow_solver = nullptr;
    v::kdl::ChainDySolver* dy_solver = nullptr;
    // The slow cycle's own: only its thread replaces (setPrevTask,
    // setCurTask) and reads these two, without atomic shared-pointer
    // operations (their lock pool is the whole process's); the arm cycle
    // reads only cur_task_present.
    std::shared_ptr<Task> prev_task;
    std::shared_ptr<Task> cur_task;
    std::atomic<bool> cur_task_present{false};
    // A request asked from any thread and taken by the slow cycle: pending
    // while the counts asked and taken differ, so a request asked while one
    // is being taken stays pending for the next take. The asker's writes
    // are published with the ask (release) and seen by the take (acquire);
    // the taker's work is published with its mark (release).
    struct SlowCycleRequest {
        std::atomic<std::uint32_t> asked{0};
        std::atomic<std::uint32_t> taken{0};
        void ask() { asked.fetch_add(1, std::memory_order_acq_rel); }
        bool pending() const {
            return asked.load(std::memory_order_acquire) != taken.load(std::memory_order_acquire);
        }
        // The slow cycle's side: the count to mark once its work is done, or
        // none when nothing was asked since the last take.
        std::optional<std::uint32_t> toTake() const {
            const std::uint32_t a = asked.load(std::memory_order_acquire);
            if (a == taken.load(std::memory_order_relaxed)) return std::nullopt;
            return a;
        }
        void markTaken(std::uint32_t a) { taken.store(a, std::memory_order_release); }
    };
    SlowCycleRequest reset_requests;   // resets (requestReset)
    SlowCycleRequest config_requests;  // re-synchronisations (requestConfig)
    std::shared_ptr<Task> recovery_task;
    std::shared_ptr<Task> recovery_move_task;
    v::tpl::CmdInputParams traj_cmd;
    v::rtl::TrajectoryPlanner* traj_planner = nullptr;
    v::rtl::trajPlanPackage cur_package;
    EdgeTrigger<int> error_trigger;
    EdgeTrigger<bool> finish_trigger;
    bool blend_cancelled = false;
    EdgeTrigger<int> kinematics_trigger;
    PlanResult cur_point;
    PlanResult out_point;
    mpmc_bounded_queue<PlanResult> point_queue;
    double fast_cycle;
    double slow_cycle;
    int32_t queue_fault_count = 0;
    v::rtl::MoveBaseNew* online_planner = nullptr;
    v::rtl::trajPlanPackage recovery_package;
    v::rtl::TrajectoryPlanner* recovery_planner = nullptr;
    EdgeTrigger<bool> recovery_error_trigger;
    mpmc_bounded_queue<Op> op_queue;
    // The arm cycle's copies (OpCopyList: taken without touching the heap).
    Op cur_op;
    std::vector<Op> op_list;
    OpCopyList op_list2;
    // Where a parse gathers the per-way-point triggers before they become
    // op_list (the two trade storage, so both keep their room). Slow cycle
    // only.
    std::vector<Op> point_op_scratch;
    EdgeTrigger<int> blend_stage_trigger;
    std::atomic<bool> combine_motion_on{false};
    v::tpl::WeldInputParams weld_params;
    SingleOp combine_ops[kCombineOps];
    std::atomic<bool> protective_stop_on{false};
    // The arm cycle writes, the slow cycle reads; at most one pin each.
    v::common::SharedRecord<v::tpl::ProtectedStopInputParams, 3> protective_stop_params;
    std::atomic<bool> path_track_on{false};
    // Written by the slow cycle at each planning step (moveTaskExecutingSeen).
    std::atomic<bool> move_task_executing{false};
    // The seam-tracking record the settings tasks store (from the slow cycle
    // and the file handler): handed over whole, without a lock. Slots for the
    // current record, a pinned older one and two writers, with room to spare.
    static constexpr std::size_t kTrackSlots = 8;
    v::common::SharedRecord<v::tpl::PathTrackParam, kTrackSlots> path_track_params;
    bool jog_active = false;

private:
    // What the task threads stage for the main planner, under
    // planner_handover_mutex (never held while the planner steps).
    std::mutex planner_handover_mutex;
    bool weld_handover_pending = false;
    v::tpl::WeldInputParams weld_handover;
    // The record of the latest tracking switch, taken by the slow cycle's
    // step when its serial is new; written by the switch (slow cycle) and
    // read there, without a lock.
    struct TrackSwitch {
        v::tpl::PathTrackParam params;
        std::uint64_t serial = 0;
    };
    v::common::SharedRecord<TrackSwitch, kTrackSlots> track_switch;
    std::uint64_t track_switch_taken = 0;  // slow cycle only
};

}  // namespace rc::control
