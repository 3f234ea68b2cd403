// The 16 ms planning step and the 4 ms set-point hand-over of the six-axis
// controller. Everything here runs every cycle on a real-time thread: it
// allocates nothing and takes no lock (errors are raised through the
// lock-free error ring).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "control/base/CrashSignal.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/model/JointRange.h"
#include "control/model/RobotModel.h"
#include "control/motion/MoveControl6New.h"
#include "control/motion/MoveControl6NewOnlineSteps.h"
#include "control/task/Task.h"
#include "control/task/motion/MoveSJointTask.h"
#include "control/task/motion/MoveTaskRun.h"
#include "mbl/Constants.h"
#include "rtl/online/OnlineMovePlanner6.h"
#include "rtl/planner/TrajectoryPlanner.h"

namespace rc::control {

namespace {

constexpr int kMotionChannel = 1;
constexpr int kCheckpointExecuteSlow = static_cast<int>(0xFF000003);
constexpr int kCheckpointMoveTaskExecute = static_cast<int>(0xFF00000C);
constexpr int kCheckpointKinematics = static_cast<int>(0xFF000023);

constexpr int32_t kQueueFaultLimit = 10;
constexpr std::uint32_t kMoveErrorCategory = 3;
constexpr std::uint32_t kMoveErrorNumber = 0;


constexpr std::size_t kCodeTextSize = 32;
constexpr std::size_t kDetailSize = 256;

// Path types the online planner runs (Cartesian speed, joint speed,
// external-axis jog).
bool isOnlinePath(int pathType) { return pathType == 18 || pathType == 19 || pathType == 22; }

constexpr int kBlendAheadOnBlendStart = 1;

bool isEndState(Task::StateTask s) { return s == Task::Finished || s == Task::Error || s == Task::Aborted; }

void stopTask(const std::shared_ptr<Task>& task) {
    if (task) task->setTaskStateCommand(TSC_Stop);
}

}  // namespace

void MoveControl6New::stopPlannedMoves() {
    // While a move blends, the planner still runs the move whose window took
    // the next one in: a failed step is that move's failure as much as the
    // next one's, and neither waits to be recovered.
    stopTask(cur_task);
    stopTask(prev_task);
}

int MoveControl6New::executeSlow() {
    CrashSignal::pushInt(kMotionChannel, kCheckpointExecuteSlow);
    move_task_executing.store(getMoveTaskExecutingStatus(), std::memory_order_release);
    // The limits and the speed scale are read from the model once a step:
    // nothing in the step changes what they are made of, so every planner
    // step of it would be handed the same values.
    StepLimits limits;
    bool limitsRead = false;
    for (int32_t produced = 0; produced < look_ahead_count;) {
        if (point_queue.size() > look_ahead_count) return 0;
        if (!limitsRead) {
            readStepLimits(limits);
            limitsRead = true;
        }
        const int r = moveTaskExecute(limits);
        if (r != 0) {
            stopPlannedMoves();
            return r;
        }
        const int k = kinematicsCompletion(cur_point, out_point);
        if (kinematics_trigger(k != 0 ? 1 : 0) == EdgeTrigger<int>::kRise) {
            stopPlannedMoves();
            char code[kCodeTextSize];
            std::snprintf(code, sizeof(code), "0x%X", static_cast<unsigned>(k));
            char detail[kDetailSize];
            LanguageTable::translateInto(code, detail);
            char message[LanguageTable::kTextBufferSize];
            const RCError error(0, kMoveErrorCategory, kMoveErrorNumber,
                                LanguageTable::translateInto("Move kinematics calculation error", message), detail,
                                RCError::STOP, true, true, "", 0, true);
            return static_cast<int>(error.code);
        }
        for (;;) {
            if (queue_fault_count > kQueueFaultLimit) {
                stopPlannedMoves();
                queue_fault_count = 0;
                return raiseQueueFault(true);
            }
            if (point_queue.enqueue_with([this](PlanResult& cell) { cell = out_point; })) break;
            ++queue_fault_count;
        }
        queue_fault_count = 0;
        noteQueuedPoint();
        ++produced;
    }
    return 0;
}

const char* MoveControl6New::plannerReason(Task& task) const {
    // Only a spline's own text may say more than the error list: the
    // reason must outlive this step without an allocation.
    auto* spline = dynamic_cast<MoveSJointTask*>(&task);
    if (spline == nullptr || task.getFixedErrorCode() != nullptr) return MoveTaskRun::kEndedByPlanner;
    char* text = spline->plannerReason.data();
    return describeRefusedSpline(text, spline->plannerReason.size()) ? text : MoveTaskRun::kEndedByPlanner;
}

void MoveControl6New::endJoinedOnto(Task& running, const char* why) {
    if (running.getFixedErrorCode() != nullptr) return;
    auto* spline = dynamic_cast<MoveSJointTask*>(&running);
    if (spline == nullptr) {
        running.setFixedErrorCode(kJoinRefused);
        return;
    }
    // Written once: the text becomes the task's reason, which stays. A cause
    // longer than the buffer is cut at its end on purpose: its head names it,
    // and the reason must not allocate.
    char* text = spline->plannerReason.data();
    const int length =
        std::snprintf(text, spline->plannerReason.size(), "The spline joined onto it was refused: %s", why);
    running.setFixedErrorCode(length < 0 ? kJoinRefused : text);
}

void MoveControl6New::noteQueuedPoint() {
    const bool hold = !took_planner_result && !cur_task && !prev_task;
    queued_holds = hold ? std::min(queued_holds + 1, static_cast<int32_t>(kPointQueueCells)) : 0;
    noteQueuedJoints();
}

void MoveControl6New::noteQueuedJoints() {
    WeaveJointCheck::Joints q{};
    for (std::size_t j = 0; j < q.size(); ++j) q[j] = out_point.motion.joint_pos[static_cast<int>(j)];
    weave_check.note(q);
}

int MoveControl6New::checkWeaveStep(const v::rtl::TrajectoryPlanner& planner) {
    if (!took_planner_result || !planner.weaveDrewStep() || robot_model == nullptr) return 0;
    WeaveJointCheck::Joints q{};
    for (std::size_t j = 0; j < q.size(); ++j) q[j] = cur_point.motion.joint_pos[static_cast<int>(j)];
    const int refused = weave_check.check(*robot_model, q);
    if (refused == 0) return 0;
    // The set-point is never queued, not even as a hold of a later step:
    // the last one queued stands for it.
    cur_point = out_point;
    // A blend's earlier move may be the one weaving: both end (stopPlannedMoves).
    for (const std::shared_ptr<Task>* t : {&cur_task, &prev_task})
        if (*t) (*t)->setFixedErrorCode(WeaveJointCheck::kEndedTheMove);
    return refused;
}

void MoveControl6New::dropQueuedHolds() {
    // The consumer only takes the oldest points and this thread is the only
    // producer, so a ring that holds no more points than the holds queued
    // last holds nothing else, however far the arm cycle has taken it.
    if (point_queue.size() <= queued_holds) {
        while (point_queue.dequeue_with([](PlanResult&) {})) {
        }
    }
    queued_holds = 0;
}

int MoveControl6New::executeFast(PlanResult& point) {
    // Spins only while a producer that already claimed the oldest cell is
    // still copying into it.
    while (!point_queue.is_empty()) {
        if (point_queue.dequeue_with([&point](PlanResult& cell) { point = cell; })) return 0;
    }
    return 0;
}

int MoveControl6New::kinematicsCompletion(const PlanResult& in, PlanResult& out) {
    CrashSignal::pushInt(kMotionChannel, kCheckpointKinematics);
    out = in;
    return 0;
}

int MoveControl6New::trajCommandFor(const Task& task) const {
    switch (task.getTaskStateCommand()) {
        case TSC_Stop:
        case TSC_Abort:
            return kTrajStop;
        case TSC_Pause:
            return protective_stop_on.load() ? kTrajProtectivePause : kTrajPause;
        case TSC_Resume:
            return kTrajResume;
        default:
            return kTrajRun;
    }
}

void MoveControl6New::readStepLimits(StepLimits& limits) {
    parseTrajPlanLimit(limits.limit);
    parseTrajVeloScale(limits.scale);
}

int MoveControl6New::moveTaskExecute() {
    StepLimits limits;
    readStepLimits(limits);
    return moveTaskExecute(limits);
}

int MoveControl6New::moveTaskExecute(StepLimits& limits) {
    CrashSignal::pushInt(kMotionChannel, kCheckpointMoveTaskExecute);
    took_planner_result = false;
    handOverPlannerSettings();
    // The limits go to the planners with the step's first planner step: a
    // planner keeps the limits it was handed until the next hand-over, and
    // within a step nothing else hands it any. The speed scale goes before
    // every planner step: the planners change their copy of it as they run.
    const bool handLimits = !limits.handed;
    limits.handed = true;
    const v::tpl::ProtectedStopInputParams stopRamp = protectiveStopParams();
    if (traj_planner != nullptr) {
        if (handLimits) traj_planner->setCurTrajLimit(limits.limit);
        traj_planner->setCurTrajVeloScale(limits.scale);
        traj_planner->setCurTrajProtectedStopParams(stopRamp);
    }
    if (online_planner != nullptr) {
        if (handLimits) online_planner->setCurTrajLimit(limits.limit);
        online_planner->setCurTrajVeloScale(limits.scale);
        online_planner->setCurTrajProtectedStopParams(stopRamp);
    }
    MoveControl6NewOnlineSteps::feedBack(*this);
    if (isOnlinePath(static_cast<int>(cur_package.path_params.pathType))) return executeOnlinePlanner();
    return executeMainPlanner();
}

void MoveControl6New::copyPlannerStatus() {
    v::rtl::TrajectoryPlanner& p = *traj_planner;
    cur_point.exec_state = p.getCurTrajExecState();
    cur_point.blend_stage = p.getBlendStageStatus();
    cur_point.passed_length = p.getCurTrajPassedLength();
    cur_point.passed_time = p.getCurTrajPassedTime();
    cur_point.remain_length = p.getCurTrajRemainLength();
    cur_point.remain_time = p.getCurTrajRemainTime();
    cur_point.blend_cancel = blend_cancelled;
    // The weave segment's elapsed times, which the weave triggers watch for
    // the fall that starts a weave cycle.
    const double* weave = p.getWeavePassedTime();
    for (int k = 0; k < kWeaveTimes; ++k) cur_point.weave_times[k] = weave != nullptr ? weave[k] : 0.0;
    cur_point.interp_point_index = p.getCurTrajectoryInterpPointIndex();
    cur_point.task_state_command = cur_task ? static_cast<int32_t>(cur_task->getTaskStateCommand())
                                            : kNoTaskStateCommand;
}

void MoveControl6New::takePlannerResult(v::rtl::MoveBaseNew& planner) {
    took_planner_result = true;
    planner.getCurTrajExecResult(&cur_point.motion);
    cur_point.setMotionFromPlanner(cur_point.motion);
    cur_point.wobj_frame = cur_point.motion.wobj_frame;
    cur_point.tool_frame = cur_point.motion.tool_frame;
}

void MoveControl6New::endBlendedMove() {
    if (prev_task) {
        prev_task->setToEnd(Task::Finished);
        setPrevTask(nullptr);
    } else {
        cur_task->setTaskState(Task::Finished);
    }
}

int MoveControl6New::executeMainPlanner() {
    if (traj_planner == nullptr) return 0;
    v::rtl::TrajectoryPlanner& p = *traj_planner;
    copyPlannerStatus();
    p.setCurTrajCmd(traj_cmd);
    p.excute();

    const int id = p.getErrorID();
    if (error_trigger(id) != EdgeTrigger<int>::kNoEdge && id != 0) {
        // A notice is a blend given up: the move goes on without its blend.
        // The planner's own rule decides, so every notice code it has
        // counts, not only those of one id range.
        if (v::rtl::isNotice(id)) {
            blend_cancelled = true;
            char detail[kCodeTextSize];
            std::snprintf(detail, sizeof(detail), "code:0x%X", static_cast<unsigned>(id));
            char message[LanguageTable::kTextBufferSize];
            const RCError notice(0, kMoveErrorCategory, kMoveErrorNumber,
                                 LanguageTable::translateInto("Blend cancel", message), detail, RCError::NONE, false, false, "", 0, false);
            (void)notice;
        } else {
            if (cur_task) {
                const char* why = plannerReason(*cur_task);
                cur_task->setFixedErrorCode(why);
                // The move whose window took this one in ends with it: a
                // spline refused for its limits was refused as its join.
                // By its text: a constant's address may differ between files.
                if (prev_task && std::strcmp(why, MoveTaskRun::kEndedByPlanner) != 0) endJoinedOnto(*prev_task, why);
                if (prev_task) prev_task->setFixedErrorCode(MoveTaskRun::kEndedByPlanner);
            }
            return parseMoveError(cur_package);
        }
    }

    const int s = p.getCurTrajExecState();
    if (s == kExecRunning || s == kExecNextAccepted) {
        takePlannerResult(p);
    } else if (finish_trigger(s == kExecFinished) == EdgeTrigger<bool>::kRise) {
        takePlannerResult(p);
    }
    if (const int refused = checkWeaveStep(p); refused != 0) return refused;
    releaseEndedTask();
    if (!cur_task) return 0;

    Task& task = *cur_task;
    const int b = p.getTrajOriginBlendStageStatus();
    const bool e = blend_stage_trigger(b) == EdgeTrigger<int>::kRise;
    const bool blendStarted = e && b == v::rtl::STAGE_BLEND;
    switch (p.getCurTrajExecState()) {
        case kExecRunning:
            if (blendStarted || p.getBlendCancel()) endBlendedMove();
            break;
        case kExecIdle:
        case v::rtl::EXEC_HELD:
            task.setTaskState(Task::Running);
            break;
        case kExecFinished:
            if (prev_task) {
                // The planner finishes a stopped blend as a whole: the move
                // blended from ends here, past the move step, and ends as
                // stopped if the controller's own stop cut it short.
                prev_task->setToEnd(MoveTaskRun::cutShort(*prev_task) ? Task::Stopped : Task::Finished);
                setPrevTask(nullptr);
            } else {
                task.setTaskState(task.getTaskStateCommand() == TSC_Abort ? Task::Aborted : Task::Finished);
            }
            break;
        case kExecError:
            task.setTaskState(Task::Error);
            break;
        case kExecPaused:
            task.setTaskState(Task::Paused);
            break;
        case kExecNextAccepted: {
            // These kinds report the blend window whatever the blend-ahead mode.
            const int sub = task.getSubtaskType();
            if (sub == MotionKind::kMoveSplineConst || sub == MotionKind::kMoveSJoint ||
                robot_model->motionPara.blend_ahead_mode != kBlendAheadOnBlendStart) {
                task.setTaskState(Task::Interrupt);
            } else if (blendStarted) {
                endBlendedMove();
            }
            break;
        }
        default:
            task.setTaskState(Task::Idle);
            break;
    }
    releaseEndedTask();
    return 0;
}

int MoveControl6New::executeOnlinePlanner() {
    if (online_planner == nullptr) {
        // No online planner: the move cannot run; the planner's error path
        // reports it once per move.
        if (cur_task) {
            cur_point.task_state_command = static_cast<int32_t>(cur_task->getTaskStateCommand());
            cur_task->setTaskState(Task::Error);
            releaseEndedTask();
        } else {
            cur_point.task_state_command = kNoTaskStateCommand;
        }
        return 0;
    }
    v::rtl::MoveBaseNew& p = *online_planner;
    handJointBounds();
    p.setCurTrajCmd(traj_cmd);
    p.excute();
    const int id = p.getErrorID();
    if (error_trigger(id) != EdgeTrigger<int>::kNoEdge && id != 0) return parseMoveError(cur_package);
    if (p.getCurTrajExecState() == kExecRunning) takePlannerResult(p);
    releaseEndedTask();
    if (!cur_task) {
        cur_point.task_state_command = kNoTaskStateCommand;
        return 0;
    }
    Task& task = *cur_task;
    cur_point.task_state_command = static_cast<int32_t>(task.getTaskStateCommand());
    switch (p.getCurTrajExecState()) {
        case kExecIdle:
        case kExecRunning:
        case v::rtl::EXEC_HELD:
            task.setTaskState(Task::Running);
            break;
        case kExecFinished:
            task.setTaskState(task.getTaskStateCommand() == TSC_Abort ? Task::Aborted : Task::Finished);
            break;
        case kExecError:
            task.setTaskState(Task::Error);
            break;
        case kExecPaused: {
            // A jog does not wait paused for a resume: it ends there, and as
            // aborted, since what it was asked (a step) may be unfinished.
            const int sub = task.getSubtaskType();
            const bool jog = sub == MotionKind::kMoveJog || sub == MotionKind::kMoveJogEAxis;
            task.setTaskState(jog ? Task::Aborted : Task::Paused);
            break;
        }
        default:
            task.setTaskState(Task::Idle);
            break;
    }
    releaseEndedTask();
    return 0;
}

void MoveControl6New::handJointBounds() {
    auto* online = dynamic_cast<v::rtl::OnlineMovePlanner6*>(online_planner);
    if (online == nullptr || robot_model == nullptr) return;
    // Read every cycle: the limits in force change with the safety mode
    // while a jog runs.
    const JointRange range = JointRange::narrowedToLimitsInForce(*robot_model);
    v::rtl::OnlineMovePlanner6::JointBounds low{}, high{};
    for (std::size_t j = 0; j < low.size() && j < kArmJoints; ++j) {
        low[j] = range.low[j] * v::mbl::rad2deg;
        high[j] = range.high[j] * v::mbl::rad2deg;
    }
    online->setJointBounds(low, high);
}

void MoveControl6New::releaseEndedTask() {
    // A task ended elsewhere (a pause that ends a jog, a safety stop) is let
    // go as well: kept, its end state would be overwritten by the planner's
    // next state and it would hold every later move back.
    if (cur_task && (cur_task->isEnded() || isEndState(cur_task->getTaskState()))) {
        setCurTask(nullptr);
        cur_package.path_params.clear();
    }
}

}  // namespace rc::control
