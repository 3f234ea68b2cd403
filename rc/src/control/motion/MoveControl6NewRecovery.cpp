// Recovery after a safety stop, six-axis side: what a move task may do while
// an interrupted program move waits (moveRecoveryInit), the slow joint move
// that brings the arm back to where the interrupted move continues, moves
// accepted from outside the program meanwhile, and the 16 ms recovery step
// that feeds the set-point ring (moveRecoveryExecute).
//
// Everything runs on the slow cycle's thread. The step allocates nothing;
// the packages and planners are the controller's own, built with it.
#include <cstdio>

#include "control/base/CrashSignal.h"
#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/model/EAxisScheme.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/RobotModel.h"
#include "control/motion/MoveControl6New.h"
#include "control/motion/MoveControl6NewParseSteps.h"
#include "control/task/Task.h"
#include "control/task/motion/MoveEAxisTasks.h"
#include "control/task/motion/MoveJogTasks.h"
#include "control/task/motion/MoveTasks.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace rc::control {

namespace {

constexpr int kMotionChannel = 1;
constexpr int kCheckpointRecoveryInit = static_cast<int>(0xFF000007);
constexpr int kCheckpointRecoveryExecute = static_cast<int>(0xFF000008);

using v::mbl::m2mm;
using v::common::kArmJoints;
using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kTranslationAxes;

// The way back is a slow joint move: every joint at most this fast.
constexpr double kRecoveryJointSpeed = 5.0;  // deg/s
constexpr int32_t kRecoveryAxisCount = kArmJoints;
constexpr int kRecoveryPoints = 2;

// Ring hand-over: more failed enqueues in a row than this is fatal.
constexpr int32_t kQueueFaultLimit = 10;

constexpr std::uint32_t kMoveErrorCategory = 3;
constexpr std::uint32_t kTaskAbortedNumber = 0;

// Sub types accepted from outside the program while the program move waits.
enum RecoverySubType : int {
    kSubJog = 1,
    kSubJoint = 2,
    kSubLine = 3,
    kSubArc = 4,
    kSubTcp = 6,
    kSubJPose = 9,
    kSubJoint2 = 17,
    kSubJPose2 = 18,
    kSubJointEAxis = 25,
    kSubWobj = 38,
};

bool isOnlinePath(int pathType) { return pathType == 18 || pathType == 19 || pathType == 22; }
// The online planner runs these moves accepted during recovery (the
// external-axis jog is not among them).
bool isOnlineRecoveryPath(int pathType) { return pathType == 18 || pathType == 19; }

bool isEndState(Task::StateTask s) { return s == Task::Finished || s == Task::Error || s == Task::Aborted; }

v::mbl::Vector6 toMmDeg(const v::mbl::Vector6& p) {
    v::mbl::Vector6 out;
    for (int i = 0; i < kTranslationAxes; ++i) out[i] = p[i] * m2mm;
    for (int i = kFirstRotationAxis; i < kCartesianAxes; ++i) out[i] = p[i] * v::mbl::rad2deg;
    return out;
}

template <class T>
std::shared_ptr<T> as(const std::shared_ptr<Task>& task) {
    return std::dynamic_pointer_cast<T>(task);
}

// Online planner state to the state of the move it runs during recovery.
Task::StateTask onlineRecoveryState(int planner, const Task& task) {
    switch (planner) {
        case v::rtl::EXEC_IDLE:
        case v::rtl::EXEC_RUNNING:
            return Task::Running;
        case v::rtl::EXEC_FINISHED:
            return task.getTaskStateCommand() == TSC_Abort ? Task::Aborted : Task::Finished;
        case v::rtl::EXEC_ERROR:
            return Task::Error;
        case v::rtl::EXEC_PAUSED:
            return Task::Paused;
        default:
            return Task::Idle;
    }
}

// Recovery planner state to the state of an accepted move.
Task::StateTask plannedRecoveryState(int planner) {
    switch (planner) {
        case v::rtl::EXEC_IDLE:
        case v::rtl::EXEC_RUNNING:
            return Task::Running;
        case v::rtl::EXEC_FINISHED:
            return Task::Finished;
        case v::rtl::EXEC_ERROR:
            return Task::Error;
        case v::rtl::EXEC_PAUSED:
            return Task::Paused;
        case v::rtl::EXEC_BLEND_WINDOW:
            return Task::Interrupt;
        default:
            return Task::Idle;
    }
}

}  // namespace

int MoveControl6New::moveRecoveryInit(const std::shared_ptr<Task>& task) {
    CrashSignal::pushInt(kMotionChannel, kCheckpointRecoveryInit);
    if (!task) return 0;
    const bool recovering = recovery_task != nullptr;
    const TaskStateCommand cmd = task->getTaskStateCommand();

    if (task->source.load() != Task::Program) {
        if (recovering) {
            // Nothing else moves while the arm is brought back.
            if (task != recovery_task) task->setTaskState(Task::Finished);
            return 0;
        }
        if (task != cur_task) {
            if (task == recovery_move_task) return 0;
            jog_active = false;
            if (cur_task && cur_task->getTaskStateCommand() == TSC_Resume) {
                buildRecoveryMove();
                return 0;
            }
            return acceptRecoveryMove(task);
        }
    } else if (task != cur_task) {
        // Later program moves wait for the interrupted one.
        if (cmd == TSC_Stop) task->setToEnd(Task::Finished);
        if (cmd == TSC_Abort) task->setToEnd(Task::Aborted);
        return 0;
    } else if (recovering) {
        if (task != recovery_task) task->setTaskState(Task::Finished);
        return 0;
    }

    // The interrupted move itself, no recovery move running.
    switch (cmd) {
        case TSC_Resume:
            jog_active = false;
            buildRecoveryMove();
            return 0;
        case TSC_Stop:
        case TSC_Abort:
            // A move accepted meanwhile runs to its end first.
            if (recovery_move_task && !recovery_move_task->isEnded()) return 0;
            cur_task->setToEnd(cmd == TSC_Abort ? Task::Aborted : Task::Finished);
            setCurTask(nullptr);
            return reset();
        default:
            return 0;
    }
}

void MoveControl6New::buildRecoveryMove() {
    ++recovery_package.id;
    v::rtl::TrajPlanLimit limit;
    parseTrajPlanLimit(limit);
    recovery_planner->setCurTrajLimit(limit);
    if (online_planner != nullptr) online_planner->setCurTrajLimit(limit);

    v::rtl::trajPlanCoordinate frames;
    v::mbl::Vector6 tool, user, base;
    combinedFrames(tool, user, base);
    frames.toolFrame = toMmDeg(tool);
    frames.userFrame = toMmDeg(user);
    frames.baseFrame = toMmDeg(cur_point.base_frame);
    frames.eaxisUser = GlobalValue::s_isEaxisUser.load();
    recovery_planner->setCurTrajCoordinate(frames);

    // Where the interrupted move continues: an online move from where its
    // planner stands, a planned move on its path as it runs without the
    // pause.
    v::rtl::TrajPlanResult target;
    if (isOnlinePath(static_cast<int>(cur_package.path_params.pathType)) && online_planner != nullptr) {
        online_planner->getCurTrajExecResult(&target);
    } else {
        traj_planner->getTrajOriginExecResult(&target);
    }

    v::rtl::trajPlanPackage& pkg = recovery_package;
    MoveControl6NewParseSteps::startPath(pkg, v::tpl::PATH_JOINT2, kRecoveryPoints);
    for (int j = 0; j < kArmJoints; ++j) {
        double* row = pkg.path_params.row(j);
        row[0] = out_point.motion.joint_pos[j] * v::mbl::rad2deg;
        row[1] = target.joint_pos[j];
    }
    pkg.motion_params.clear();
    pkg.motion_params.axis_count = kRecoveryAxisCount;
    const RobotMotionPara::Joint_para& joints = robot_model->motionPara.joint_para;
    for (int j = 0; j < kArmJoints; ++j) {
        pkg.motion_params.input[j].vmax = kRecoveryJointSpeed;
        pkg.motion_params.input[j].amax = joints.joint_default_acc[static_cast<std::size_t>(j)] * v::mbl::rad2deg;
        pkg.motion_params.input[j].jmax = joints.joint_default_jerk[static_cast<std::size_t>(j)] * v::mbl::rad2deg;
    }
    // External axes: every valid scheme's record with its axes' limits,
    // from where they stand (column 0) to where the interrupted move has
    // them (column 1). The records are filled as a move of these schemes
    // fills them, but none is flagged as moved by this move.
    MoveControl6NewParseSteps::schemeRecords(pkg, out_point, kRecoveryPoints, true);
    const EAxisSchemeView& schemes = slowEAxisSchemeLists();
    for (int sc = 0; sc < pkg.eaxis_scheme_count && sc < v::rtl::kPackageSchemes &&
                     static_cast<std::size_t>(sc) < schemes.configuredCount;
         ++sc) {
        const EAxisScheme* scheme = schemes.configured[static_cast<std::size_t>(sc)];
        if (scheme == nullptr || !scheme->getEAxisSchemeValidState()) continue;
        for (int k = 0; k < v::rtl::kSchemeAxisSlots; ++k) {
            if (scheme->getEAxis(k) == nullptr) continue;
            pkg.path_params.row(v::tpl::kFirstEAxisRow + v::rtl::kSchemeAxisSlots * sc + k)[1] =
                target.eaxis_states[sc].pos[k];
        }
    }
    pkg.blend_params.blendRadius = 0.0;
    pkg.blend_params.blendEnabled = false;

    v::rtl::TrajectoryPlanner& p = *recovery_planner;
    p.setCurTrajInfo(pkg);
    v::tpl::CmdInputParams run;
    run.cmd = kTrajRun;
    p.setCurTrajCmd(run);
    cur_point.getMotionForPlanner(p.startState);
    applyVibration(p);
    (void)p.init();
    recovery_task = cur_task;
}

int MoveControl6New::parseRecoveryTask(const std::shared_ptr<Task>& task) {
    v::rtl::trajPlanPackage& pkg = recovery_package;
    const int sub = task->getSubtaskType();
#define BRIX_RECOVERY_PARSE(SUB, CLASS, PARSER)      \
    case SUB: {                                      \
        std::shared_ptr<CLASS> t = as<CLASS>(task);  \
        if (!t) break;                               \
        return PARSER(std::move(t), pkg);            \
    }
    switch (sub) {
        BRIX_RECOVERY_PARSE(kSubJoint, MovejTask, parseMoveJoint)
        BRIX_RECOVERY_PARSE(kSubJoint2, Movej2Task, parseMoveJoint2)
        BRIX_RECOVERY_PARSE(kSubJPose, MovejPoseTask, parseMoveJPose)
        BRIX_RECOVERY_PARSE(kSubJPose2, MovejPose2Task, parseMoveJPose2)
        BRIX_RECOVERY_PARSE(kSubLine, MovelTask, parseMovel)
        BRIX_RECOVERY_PARSE(kSubTcp, MoveTcpTask, parseMoveTcp)
        BRIX_RECOVERY_PARSE(kSubWobj, MoveWobjTask, parseMoveWobj)
        BRIX_RECOVERY_PARSE(kSubArc, MoveArcTask, parseMoveArc)
        BRIX_RECOVERY_PARSE(kSubJog, MoveJogTask, parseMoveJog)
        BRIX_RECOVERY_PARSE(kSubJointEAxis, MovejEAxisTask, parseMoveJEAxis)
        default:
            break;
    }
#undef BRIX_RECOVERY_PARSE
    // Any other kind (and a task whose class does not match its sub type)
    // cannot run while the program move waits.
    std::printf("invalid recovery task sub type: %d\n", sub);
    char message[LanguageTable::kTextBufferSize];
    char detail[LanguageTable::kTextBufferSize];
    const RCError error(0, kMoveErrorCategory, kTaskAbortedNumber, LanguageTable::translateInto("Move task aborted", message),
                        LanguageTable::translateInto("Receive invalid move task", detail), RCError::PAUSE, true, false, "",
                        0, true);
    return static_cast<int>(error.code);
}

int MoveControl6New::acceptRecoveryMove(const std::shared_ptr<Task>& task) {
    releaseEarlierRecoveryMove();
    recovery_move_task = task;
    const int parsed = parseRecoveryTask(task);
    if (parsed != 0) {
        task->setToEnd(Task::Error);
        // The refused move is not the one the recovery step follows.
        recovery_move_task.reset();
        return parsed;
    }
    traj_cmd.cmd = trajCommandFor(*task);

    bool wobjSet = false, toolSet = false, eaxisUser = false;
    Wobj wobj;
    Tool tool;
    parseMoveCoordinate(task, wobjSet, wobj, toolSet, tool, eaxisUser);
    v::rtl::trajPlanCoordinate frames;
    applyMoveCoordinate(wobjSet, wobj, toolSet, tool, eaxisUser, frames);
    frames.baseFrame = toMmDeg(cur_point.base_frame);

    v::tpl::VeloScaleInputParams scale;
    parseTrajVeloScale(scale);
    v::rtl::TrajPlanLimit limit;
    parseTrajPlanLimit(limit);
    recovery_planner->setCurTrajLimit(limit);
    if (online_planner != nullptr) {
        online_planner->setCurTrajVeloScale(scale);
        online_planner->setCurTrajLimit(limit);
    }

    v::rtl::trajPlanPackage& pkg = recovery_package;
    if (isOnlineRecoveryPath(static_cast<int>(pkg.path_params.pathType))) {
        if (online_planner == nullptr) {
            // Nothing can run a speed or jog move: refuse it rather than
            // leave it waiting for ever.
            task->setToEnd(Task::Error);
            recovery_move_task.reset();
            char message[LanguageTable::kTextBufferSize];
            const RCError error(0, kMoveErrorCategory, kTaskAbortedNumber,
                                LanguageTable::translateInto("Move task aborted", message),
                                "Online move planner is not available", RCError::STOP, true, false, "", 0, true);
            return static_cast<int>(error.code);
        }
        v::rtl::MoveBaseNew& p = *online_planner;
        p.setCurTrajInfo(pkg);
        p.setCurTrajCmd(traj_cmd);
        p.setCurTrajCoordinate(frames);
        if (p.init() != 0) {
            // The caller ends the task; the step must not follow it.
            recovery_move_task.reset();
            return parseMoveRecoveryError(pkg);
        }
        return 0;
    }

    pkg.blend_params.blendRadius = 0.0;
    pkg.blend_params.blendEnabled = false;
    v::rtl::TrajectoryPlanner& p = *recovery_planner;
    p.setCurTrajCoordinate(frames);
    p.setCurTrajInfo(pkg);
    p.setCurTrajCmd(traj_cmd);
    applyVibration(p);
    cur_point.getMotionForPlanner(p.startState);
    (void)p.init();
    return 0;
}

// ---- the 16 ms recovery step ----

int MoveControl6New::moveRecoveryExecute() {
    CrashSignal::pushInt(kMotionChannel, kCheckpointRecoveryExecute);
    for (int32_t produced = 0; produced < look_ahead_count; ++produced) {
        if (point_queue.size() > look_ahead_count) return 0;

        v::rtl::TrajPlanLimit limit;
        parseTrajPlanLimit(limit);
        v::tpl::VeloScaleInputParams scale;
        parseTrajVeloScale(scale);
        recovery_planner->setCurTrajCmd(traj_cmd);
        recovery_planner->setCurTrajLimit(limit);
        recovery_planner->setCurTrajVeloScale(scale);
        const v::tpl::ProtectedStopInputParams stopRamp = protectiveStopParams();
        recovery_planner->setCurTrajProtectedStopParams(stopRamp);
        if (online_planner != nullptr) {
            online_planner->setCurTrajLimit(limit);
            online_planner->setCurTrajVeloScale(scale);
            online_planner->setCurTrajProtectedStopParams(stopRamp);
            out_point.getMotionForPlanner(online_planner->feedbackResult);
        }

        int r = 0;
        if (recovery_task) {
            r = stepRecoveryPlanner();
        } else if (isOnlineRecoveryPath(static_cast<int>(recovery_package.path_params.pathType))) {
            r = stepRecoveryOnlinePlanner();
        } else {
            r = stepRecoveryPlanner();
            releaseEndedRecoveryMove();
            if (r == 0 && recovery_move_task) {
                Task& moving = *recovery_move_task;
                moving.setTaskState(plannedRecoveryState(recovery_planner->getCurTrajExecState()));
                if (isEndState(moving.getTaskState())) {
                    recovery_move_task.reset();
                    recovery_package.path_params.clear();
                }
            }
        }
        if (r != 0) return r;
        r = enqueueRecoveryPoint();
        if (r != 0) return r;
    }
    return 0;
}

int MoveControl6New::stepRecoveryPlanner() {
    v::rtl::TrajectoryPlanner& p = *recovery_planner;
    p.excute();
    if (recovery_error_trigger(p.getErrorID() != 0) == EdgeTrigger<bool>::kRise) {
        return parseMoveRecoveryError(recovery_package);
    }
    const int s = p.getCurTrajExecState();
    if (s == kExecRunning || s == kExecNextAccepted) {
        takePlannerResult(p);
        out_point = cur_point;
    }
    return 0;
}

int MoveControl6New::stepRecoveryOnlinePlanner() {
    if (online_planner == nullptr) return 0;
    v::rtl::MoveBaseNew& p = *online_planner;
    p.setCurTrajCmd(traj_cmd);
    p.excute();
    if (recovery_error_trigger(p.getErrorID() != 0) == EdgeTrigger<bool>::kRise) {
        return parseMoveRecoveryError(recovery_package);
    }
    const int s = p.getCurTrajExecState();
    if (s == kExecRunning) {
        takePlannerResult(p);
        out_point = cur_point;
    }
    releaseEndedRecoveryMove();
    if (recovery_move_task) {
        Task& moving = *recovery_move_task;
        moving.setTaskState(onlineRecoveryState(s, moving));
        if (isEndState(moving.getTaskState())) recovery_move_task.reset();
    }
    return 0;
}

void MoveControl6New::releaseEarlierRecoveryMove() {
    if (!recovery_move_task || recovery_move_task->isEnded()) return;
    // One move runs at a time while the program move waits. An earlier one
    // still listed (paused, or in its blend window) is given up short of its
    // target: kept, nothing would step it again, so it would never end and
    // every stop would wait for it; and a paused one could not go on from
    // wherever the new move leaves the arm.
    recovery_move_task->setToEnd(Task::Aborted);
    recovery_move_task.reset();
}

void MoveControl6New::releaseEndedRecoveryMove() {
    // Ended elsewhere (a refusal, a safety stop): its end state stays.
    if (recovery_move_task && recovery_move_task->isEnded()) recovery_move_task.reset();
}

int MoveControl6New::enqueueRecoveryPoint() {
    // The arm holds the last set-point when this pass built none.
    for (;;) {
        if (queue_fault_count > kQueueFaultLimit) {
            queue_fault_count = 0;
            return raiseQueueFault(true);
        }
        if (point_queue.enqueue_with([this](PlanResult& cell) { cell = out_point; })) {
            queue_fault_count = 0;
            queued_holds = 0;
            noteQueuedJoints();
            return 0;
        }
        ++queue_fault_count;
    }
}

}  // namespace rc::control
