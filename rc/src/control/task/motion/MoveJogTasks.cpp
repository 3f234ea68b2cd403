#include "control/task/motion/MoveJogTasks.h"

#include <atomic>
#include <cmath>

#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "control/base/CrashSignal.h"
#include "control/base/GlobalValue.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotState.h"
#include "control/model/StatusFields.h"
#include "control/task/motion/MoveDescribe.h"
#include "control/task/motion/MoveNumbers.h"
#include "control/task/motion/MoveRequest.h"
#include "control/task/motion/MoveTaskController.h"
#include "control/task/motion/MoveTaskLinks.h"
#include "control/task/motion/MoveTaskRun.h"
#include "mbl/Constants.h"

namespace rc::control {

namespace {
constexpr std::size_t kJointsShown = v::common::kRecordJoints;
std::atomic<bool> s_said_jog{false};
std::atomic<bool> s_said_eaxis_jog{false};

// Crash-trace checkpoints of the jog step, on the task-step channel.
constexpr int kTaskStepChannel = 0;
enum JogCheckpoint : int {
    kJogEntry = 0x3000100,
    kJogSafetyStop = 0x3000101,
    kJogRecoveryBeforeStart = 0x3000102,
    kJogRecoveryAfterStart = 0x3000103,
    kJogNormalBeforeHandOver = 0x3000104,
    kJogNormalAfterHandOver = 0x3000105,
    kJogStepEnd = 0x3000106,
};

void checkpoint(JogCheckpoint c) { CrashSignal::pushInt(kTaskStepChannel, c); }

bool isEndState(Task::StateTask s) { return s == Task::Finished || s == Task::Aborted || s == Task::Error; }

void requestStop1() {
    GlobalValue::s_safety_stop1 = true;
    GlobalValue::s_safety_stop1_finish = false;
}

// A protective stop stops a jog (a jog never waits paused for a resume).
// The jog then ends short of where it was going, and says why, unless
// someone had stopped it first.
void protectiveStop(Task& task, MoveTaskController& mc) {
    if (!GlobalValue::s_safety_stop2) return;
    mc.switchProtectiveStop(true);
    const TaskStateCommand cmd = task.getTaskStateCommand();
    if (cmd != TSC_Stop && cmd != TSC_Abort) task.setFixedErrorCode(MoveTaskRun::kJogStoppedByProtectiveStop);
    task.setTaskStateCommand(TSC_Stop);
}

// The end state a jog takes from the state its controller reports; Idle
// (not yet) for a jog that goes on. A paused jog did not do what it was
// asked (a step stopped short of its end), so it ends as aborted rather
// than as finished; one the controller's own stop ended (a protective stop,
// a zone, an error record) ends as stopped.
Task::StateTask jogEndState(const Task& task, Task::StateTask reported) {
    switch (reported) {
        case Task::Finished:
            return MoveTaskRun::cutShort(task) ? Task::Stopped : Task::Finished;
        case Task::Paused:
        case Task::Aborted:
            return Task::Aborted;
        case Task::Error:
            return Task::Error;
        default:
            return Task::Idle;
    }
}

void endByReport(Task& task) {
    const Task::StateTask end = jogEndState(task, task.getTaskState());
    if (end != Task::Idle && !task.isEnded()) task.setToEnd(end);
}

void normalJogBranch(Task& task, const std::shared_ptr<Task>& self, MoveTaskController& mc) {
    checkpoint(kJogNormalBeforeHandOver);
    protectiveStop(task, mc);
    if (!isEndState(task.getTaskState()) && mc.init(self) != 0) {
        task.setFixedErrorCode(MoveTaskRun::kRefusedByController);
        requestStop1();
        task.setToEnd(Task::Error);
    }
    checkpoint(kJogNormalAfterHandOver);
    if (!isEndState(task.getTaskState()) && !task.isEnded()) {
        bool recoveryFinish = GlobalValue::s_move_recovery_finish;
        mc.moveTaskStateListen(self, recoveryFinish);
        if (task.getTaskState() == Task::Paused) {
            // A jog never waits paused for a resume: it ends as aborted and
            // its rest is dropped, so the pause leaves nothing for a recovery
            // to bring back and the controller stays in normal mode for the
            // next move. It ends first, so that the reset lets it go.
            endByReport(task);
            mc.reset();
        } else {
            GlobalValue::s_move_recovery_finish = recoveryFinish;
        }
    }
    endByReport(task);
}

void recoveryJogBranch(Task& task, const std::shared_ptr<Task>& self, MoveTaskController& mc) {
    checkpoint(kJogRecoveryBeforeStart);
    protectiveStop(task, mc);
    if (mc.moveRecoveryInit(self) != 0) {
        task.setFixedErrorCode(MoveTaskRun::kRefusedByController);
        requestStop1();
        task.setToEnd(Task::Error);
    }
    checkpoint(kJogRecoveryAfterStart);
    if (!isEndState(task.getTaskState()) && !task.isEnded()) {
        bool recoveryFinish = GlobalValue::s_move_recovery_finish;
        mc.moveRecoveryStateListen(self, recoveryFinish);
        GlobalValue::s_move_recovery_finish = recoveryFinish;
    }
    endByReport(task);
}

// One step of a jog of the arm or of an external axis. Allocates nothing:
// `self` is the task's own reference.
void jogStep(Task& task, const std::shared_ptr<Task>& self, std::atomic<bool>& said, const char* what,
             const char* detail) {
    checkpoint(kJogEntry);
    if (task.isEnded()) return;
    GlobalValue::s_moving_with_force_control = false;
    MoveTaskController* mc = MoveTaskLinks::moveControl();
    if (mc == nullptr) {
        MoveTaskRun::endAsUnavailable(task, said, what, detail);
        return;
    }
    if (GlobalValue::haltingStopInForce()) {
        checkpoint(kJogSafetyStop);
        task.setFixedErrorCode(MoveTaskRun::haltingStopReason());
        task.setToEnd(Task::Error);
        mc->reset();
    } else if (GlobalValue::s_move_recovery_finish) {
        normalJogBranch(task, self, *mc);
    } else {
        recoveryJogBranch(task, self, *mc);
    }
    checkpoint(kJogStepEnd);
}

// The owning reference of a task, or null (and the task ended as an error)
// for a task no shared pointer owns.
template <class T>
std::shared_ptr<Task> ownedSelf(T& task) {
    std::shared_ptr<Task> self = task.weak_from_this().lock();
    if (self == nullptr && !task.isEnded()) task.setToEnd(Task::Error);
    return self;
}
}  // namespace

// --- MoveJogTask

std::string MoveJogTask::getDescribe() {
    double joints[kJointsShown] = {};
    if (const RobotState* state = GlobalValue::s_robot_state.load()) {
        for (std::size_t i = 0; i < kJointsShown; ++i) joints[i] = state->commandPosition[i];
    }
    return MoveDescribe("MoveJogTask:")
        .reals("current_joint_pos:", joints, kJointsShown)
        .integer("jog_direction:", jog_direction)
        .integer("jog_type:", jog_type)
        .integer("axis_num:", axis_num)
        .real("vel:", vel)
        .integer("jog_coordinate:", jog_coordinate)
        .flag("use_step:", use_step)
        .real("step_jointValue:", step_jointValue)
        .realLast("step_cartvalue:", step_cartvalue)
        .str();
}

void MoveJogTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    // Read into fresh values; the task changes only when the whole request was read.
    std::int32_t direction = jog_direction;
    std::int32_t type = jog_type;
    std::int32_t axis = axis_num;
    double speed = vel;
    std::int32_t frame = jog_coordinate;
    bool step = use_step;
    double stepJoint = step_jointValue;
    double stepCart = step_cartvalue;
    readRequestObject(text, [&](const MoveRequest& req) {
        if (req.has("type")) {
            type = req.integer("type");
            direction = req.integer("dir");
            axis = req.integer("axis");
            speed = req.number("speed");
            frame = req.integer("ref");
            step = req.flag("use_step");
            stepJoint = req.number("step_j");
            stepCart = req.number("step_l");
            return;
        }
        const std::int32_t dir = req.integer("dir");
        if (dir == 1 || dir == -1) direction = dir;
        type = GlobalValue::s_jog_type.load() == kCartesianJog ? kCartesianJog : kJointJog;
        axis = req.integer("axis");
        // The arm cycle's copy in its live record, as the short form always
        // took it (the published "jog_speed" a publication earlier).
        speed = relaxedLoad(statusReal(GlobalValue::s_data_robot, StatusField::JogSpeed));
        const std::int32_t coordinate = GlobalValue::s_jog_coordinate.load();
        if (coordinate <= kMaxJogCoordinate) frame = coordinate;
        step = GlobalValue::s_use_step.load();
        stepJoint = GlobalValue::s_step_joint_value.load();
        stepCart = GlobalValue::s_step_car_value.load();
    });
    applyRequestHeader(header);
    jog_direction = direction;
    jog_type = type;
    axis_num = axis;
    vel = speed;
    jog_coordinate = frame;
    use_step = step;
    step_jointValue = stepJoint;
    step_cartvalue = stepCart;
}

void MoveJogTask::run(void*) {
    const std::shared_ptr<Task> self = ownedSelf(*this);
    if (self == nullptr) return;
    jogStep(*this, self, s_said_jog, "MoveControlNew (motion command controller)",
            "Motion command controller not available");
}

// --- MoveJogEAxisTask

std::string MoveJogEAxisTask::getDescribe() {
    return MoveDescribe("MoveJogEAxisTask:")
        .name("name:", name.c_str())
        .integer("jog_direction:", jog_direction)
        .real("vel:", vel)
        .flagLast("b_link:", b_link)
        .str();
}

void MoveJogEAxisTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::string axis;
    std::int32_t direction = 0;
    double speed = 0.0;
    bool link = false;
    readRequestObject(text, [&](const MoveRequest& req) {
        axis = req.text("name");
        direction = req.integer("jog_direction");
        speed = req.number("vel");
        link = req.flag("robot_link");
    });
    applyRequestHeader(header);
    name = std::move(axis);
    jog_direction = direction;
    vel = speed;
    b_link = link;
}

void MoveJogEAxisTask::run(void*) {
    const std::shared_ptr<Task> self = ownedSelf(*this);
    if (self == nullptr) return;
    jogStep(*this, self, s_said_eaxis_jog, "MoveControlNew (motion command controller)",
            "Motion command controller not available");
}

bool MoveJogTask::checkValid() {
    if (!moveNumbersUsable(*this)) return false;
    const bool rotationStep = jog_type == kCartesianJog && use_step && axis_num >= v::common::kFirstRotationAxis &&
                              axis_num < v::common::kCartesianAxes;
    if (rotationStep && !(std::fabs(step_jointValue) < v::mbl::PI)) {
        setErrorCode(kRotationStepBeyondHalfTurn);
        return false;
    }
    return true;
}
bool MoveJogEAxisTask::checkValid() { return moveNumbersUsable(*this); }

}  // namespace rc::control
