// The motion controller's side of recovery after a safety stop that every
// arm shares: the state listener of the waiting program move and of moves
// accepted meanwhile, and the suspended-plan results (where a paused plan
// continues) that the arm cycle and the paused-target query read.
#include <memory>
#include <string>

#include "control/base/CrashSignal.h"
#include "control/model/RobotState.h"
#include "control/motion/MoveControlNew.h"
#include "control/task/Task.h"
#include "control/task/motion/MoveEAxisTasks.h"
#include "control/task/motion/MoveTasks.h"
#include "rtl/planner/TrajectoryPlanner.h"

namespace rc::control {

namespace {

constexpr int kMotionChannel = 1;
constexpr int kCheckpointRecoveryListen = static_cast<int>(0xFF000006);

bool isOnlinePath(int pathType) { return pathType == 18 || pathType == 19 || pathType == 22; }

// Recovery planner state to the state of the waiting move it brings back.
Task::StateTask recoveryMoveState(int planner) {
    switch (planner) {
        case v::rtl::EXEC_IDLE:
        case v::rtl::EXEC_RUNNING:
            return Task::Running;
        case v::rtl::EXEC_BLEND_WINDOW:
            return Task::Interrupt;
        default:
            return Task::Idle;
    }
}

template <class T>
const MoveData* schemeData(Task& task) {
    auto* t = dynamic_cast<T*>(&task);
    return t != nullptr ? &t->getData() : nullptr;
}

// The move data of the moves that name external-axis schemes; null for
// every other kind.
const MoveData* eaxisMoveData(Task& task) {
    switch (task.getSubtaskType()) {
        case 25: return schemeData<MovejEAxisTask>(task);
        case 26: return schemeData<Movej2EAxisTask>(task);
        case 27: return schemeData<MovejPoseEAxisTask>(task);
        case 28: return schemeData<MovejPose2EAxisTask>(task);
        case 29: return schemeData<MovelEAxisTask>(task);
        case 30: return schemeData<MoveArcEAxisTask>(task);
        case 31: return schemeData<MoveTcpEAxisTask>(task);
        case 32: return schemeData<MoveSPLineEAxisTask>(task);
        case 33: return schemeData<MoveEAxisTask>(task);
        case 34: return schemeData<MoveSingleEAxisTask>(task);
        case 39: return schemeData<MoveFixedTask>(task);
        default: return nullptr;
    }
}

}  // namespace

void MoveControlNew::moveRecoveryStateListen(const std::shared_ptr<Task>& task, bool& normal_mode) {
    CrashSignal::pushInt(kMotionChannel, kCheckpointRecoveryListen);
    if (!task) return;
    const TaskStateCommand cmd = task->getTaskStateCommand();

    if (recovery_task && task == recovery_task) {
        traj_cmd.cmd = trajCommandOfTask(*task);
        const int s = recovery_planner != nullptr ? recovery_planner->getCurTrajExecState()
                                                  : static_cast<int>(kExecError);
        switch (s) {
            case kExecFinished: {
                // Back on the path.
                recovery_planner->setCurTrajStop();
                if (cmd == TSC_Stop || cmd == TSC_Abort) {
                    // A stopped move is not re-planned: the planner would
                    // take the dropped move up again.
                    if (traj_planner != nullptr) traj_planner->setCurTrajStop();
                    if (cur_task) cur_task->setToEnd(cmd == TSC_Abort ? Task::Aborted : Task::Finished);
                    setCurTask(nullptr);
                } else if (traj_planner != nullptr) {
                    traj_planner->updateParamsAfterReplan();
                }
                normal_mode = true;
                recovery_task.reset();
                break;
            }
            case kExecError:
                if (recovery_planner != nullptr) recovery_planner->setCurTrajStop();
                if (traj_planner != nullptr) traj_planner->setCurTrajStop();
                if (cur_task) cur_task->setToEnd(Task::Error);
                setCurTask(nullptr);
                normal_mode = true;
                recovery_task.reset();
                break;
            case kExecPaused:
                // Dropped: the next resume starts again from where the arm
                // then stands.
                recovery_planner->setCurTrajStop();
                task->setTaskState(Task::Paused);
                recovery_task.reset();
                break;
            default:
                task->setTaskState(recoveryMoveState(s));
                break;
        }
        return;
    }
    if (recovery_move_task && task == recovery_move_task) {
        // Its state follows its planner in the recovery step.
        traj_cmd.cmd = trajCommandOfTask(*task);
        return;
    }
    // The waiting move ends only in moveRecoveryInit, which lets it go
    // (clears it and resets the controller) once a move accepted meanwhile
    // has ended. Ended here, it would stay the current move of a controller
    // left in recovery mode, and every later outside move would be taken
    // for one accepted meanwhile.
    if (task == cur_task) return;
    switch (cmd) {
        case TSC_Stop:
            task->setTaskState(Task::Finished);
            break;
        case TSC_Abort:
            task->setTaskState(Task::Aborted);
            break;
        case TSC_Pause:
            task->setTaskState(Task::Paused);
            break;
        case TSC_Resume:
            task->setTaskState(Task::Running);
            break;
        default:
            break;
    }
}

void MoveControlNew::setCurTask(std::shared_ptr<Task> task) {
    const bool present = task != nullptr;
    cur_task = std::move(task);
    cur_task_present.store(present, std::memory_order_release);
    move_task_executing.store(getMoveTaskExecutingStatus(), std::memory_order_release);
}

void MoveControlNew::setPrevTask(std::shared_ptr<Task> task) { prev_task = std::move(task); }

// Runs on the arm cycle's thread while the slow cycle may replace the task:
// only the flag that a current task is present is read, never the task
// itself, so no reference (and no lock) is taken. The planner's record may
// be one step old or partly rewritten, as any set-point the slow cycle writes.
void MoveControlNew::getHangPlanResult(PlanResult& out) {
    const bool moving = cur_task_present.load(std::memory_order_acquire);
    if (moving && isOnlinePath(static_cast<int>(cur_package.path_params.pathType))) {
        out = out_point;
        return;
    }
    if (moving && traj_planner != nullptr) {
        // The set-point's status and frames with the path point's motion,
        // converted straight from the planner's record.
        out.copyAllButMotion(out_point);
        out.setMotionFromPlanner(traj_planner->trajOriginExecResult());
        return;
    }
    out = PlanResult{};
    out.task_state_command = 0;
    // A controller built without a live state has no set-point to report.
    if (robot_state == nullptr) return;
    for (int j = 0; j < v::rtl::kJointSlots; ++j) {
        const auto k = static_cast<std::size_t>(j);
        out.motion.joint_pos[j] = robot_state->commandPosition[k] + robot_state->offsetPosition[k];
    }
}

std::string MoveControlNew::getHangPlanEAxisSchemeName() {
    std::shared_ptr<Task> task = prev_task;
    if (!task) task = cur_task;
    if (!task) return "";
    const MoveData* data = eaxisMoveData(*task);
    if (data == nullptr) return "";
    std::string names;
    for (const std::string& name : data->eaxis_scheme_name) {
        names += name;
        names += ' ';
    }
    return names;
}

}  // namespace rc::control
