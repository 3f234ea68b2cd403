#include "control/motion/ServoMoveFollower.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/model/JointRange.h"
#include "control/model/RobotState.h"
#include "control/task/Task.h"
#include "control/task/motion/MoveTaskRun.h"
#include "control/task/motion/ServoMoveTask.h"
#include "common/CyclePeriods.h"
#include "kdl/Solver6.h"

namespace rc::control {

namespace {

// Work-object names that stand for a fixed frame: the task's bias is the
// user frame and the robot's active work object stays.
constexpr const char* kWorldFrame = "world";
constexpr const char* kBaseFrame = "base";
constexpr std::size_t kUserCoordinate = 0;  // the active user frame in the coordinate record
constexpr const char* kErrorTitle = "Servo move error";
using v::common::kArmCycle;

template <class T, std::size_t... I>
std::array<T, sizeof...(I)> builtEach(double dt, std::index_sequence<I...>) {
    return {{((void)I, T(dt))...}};
}

template <class T>
std::array<T, ServoMoveFollower::kAxes> built(double dt) {
    return builtEach<T>(dt, std::make_index_sequence<ServoMoveFollower::kAxes>{});
}

// A limit of the task: a non-number or a negative value would let the
// integrators run away (their bounds would cross), so the arm holds instead.
double limitOf(double v) { return v > 0.0 ? v : 0.0; }

double finiteOr(double v, double fallback) { return std::isnan(v) ? fallback : v; }

constexpr const char* kRunawayGains = "Servo gains with which the tracking runs away";

// One axis of the law towards a held target, a = kp e + kd (e - e') / T
// integrated twice at the period T, has the characteristic polynomial
// z^2 - (2 - kd T - kp T^2) z + (1 - kd T): it grows without bound for a
// negative gain or once kp T^2 + 2 kd T passes 4 (its Jury conditions), the
// axis then swinging between its limits every tick. At the conditions'
// edge, and with no gain at all, it only holds or rings.
bool runsAway(double kp, double kd) {
    return !(kp >= 0.0 && kd >= 0.0 && kp * kArmCycle * kArmCycle + 2.0 * kd * kArmCycle <= 4.0);
}

bool fixedFrame(const Wobj& wobj) {
    return std::strcmp(wobj.name, kWorldFrame) == 0 || std::strcmp(wobj.name, kBaseFrame) == 0;
}

bool sameTool(const v::rtl::RobotTool& active, const Tool& tool) {
    if (active.coordinate.name != tool.name || active.coordinate.pose != tool.bias) return false;
    if (active.payload.mass != tool.mass) return false;
    for (int i = 0; i < 3; ++i) {
        if (active.payload.cog(i) != tool.centroid[static_cast<std::size_t>(i)]) return false;
    }
    for (int k = 0; k < 9; ++k) {
        if (active.payload.inertia(k) != 0.0) return false;
    }
    return true;
}

bool sameUser(const v::rtl::Coordinate& active, const Wobj& wobj) {
    return active.name == wobj.name && active.pose == wobj.bias;
}

}  // namespace

ServoMoveFollower::ServoMoveFollower(RobotModel* model, RobotState* state)
    : robotModel(model),
      robotState(state),
      targetFilter1(built<v::mbl::Filter>(kArmCycle)),
      targetFilter2(built<v::mbl::Filter>(kArmCycle)),
      pdTf(built<v::mbl::TransferFunction>(kArmCycle)),
      feedForwardTf(built<v::mbl::TransferFunction>(kArmCycle)),
      velocityTf(built<v::mbl::TransferFunction>(kArmCycle)),
      positionTf(built<v::mbl::TransferFunction>(kArmCycle)) {
    if (robotModel != nullptr && robotModel->chain != nullptr) {
        solver = std::make_unique<v::kdl::Solver6>(*robotModel->chain, kArmCycle);
    }
}

ServoMoveFollower::~ServoMoveFollower() = default;

std::size_t ServoMoveFollower::joints() const {
    const int count = GlobalValue::s_joint_count.load(std::memory_order_relaxed);
    return std::min(static_cast<std::size_t>(std::max(0, count)), kAxes);
}

void ServoMoveFollower::setSingularityOption(bool on) { singularityOption_.store(on, std::memory_order_relaxed); }

int ServoMoveFollower::init(std::shared_ptr<Task> task) {
    if (task == nullptr || robotState == nullptr) return 0;
    // A task that has ended is not followed again.
    const Task::StateTask offered = task->getTaskState();
    if (task->isEnded() || offered == Task::Finished || offered == Task::Aborted || offered == Task::Error) return 0;
    const bool holding = currentTask != nullptr;
    if (holding) {
        if (currentTask == task) return 0;
        // A reached target finishes its stop before the next one is taken.
        if (arrived && !streaming && !stopFinished) return 0;
    } else {
        jointError.fill(0.0);
        cartError.fill(0.0);
        resetController();
    }
    // An unreachable target, or one whose joints lie beyond their range, is
    // refused rather than replaced by another one the client never asked
    // for; the task's error stop follows. The held task is let go only once
    // the newcomer is taken: until the stop reaches it, it is followed as
    // before, and it ends by that stop rather than as finished.
    const Taken held = taken();
    const ServoMoveTask* request = dynamic_cast<const ServoMoveTask*>(task.get());
    if (const int refused = copyRequest(request)) {
        if (holding) restore(held);
        return refused;
    }
    if (request != nullptr && servoType >= kJointPose && servoType <= kToolOffset) publishFrames(*request);
    bool stopAbandoned = false;
    if (holding) {
        // A held task the controller's own stop had cut short never reaches
        // its target, whoever takes the arm from it.
        currentTask->setToEnd(MoveTaskRun::cutShort(*currentTask) ? Task::Stopped : Task::Finished);
        stopAbandoned = rampStarted;
    }
    loadCommands();
    // The stop ramps have moved the commands away from the integrators'
    // state: the hand-over continues from the ramps' motion instead of
    // jumping back to where the tracking left off.
    if (stopAbandoned && servoType == lastServoType) resetController();
    stopFinished = false;
    arrived = false;
    heldJoint = -1;
    endsOnBound = false;
    rampStarted = false;
    currentTask = std::move(task);
    return 0;
}

int ServoMoveFollower::follow(std::shared_ptr<Task> task, const ServoStreamTarget& target) {
    if (task == nullptr || robotState == nullptr) return 0;
    if (task == currentTask) return streaming ? copyStream(target) : 0;
    offeredStream = &target;
    const int r = init(std::move(task));
    offeredStream = nullptr;
    return r;
}

int ServoMoveFollower::copyStream(const ServoStreamTarget& stream) {
    const RobotState& s = *robotState;
    // A joint the stream gives as a non-number holds where it is commanded.
    const std::size_t n = joints();
    std::array<double, kAxes> next{};
    for (std::size_t j = 0; j < n; ++j) next[j] = finiteOr(stream.joints[j], s.commandPosition[j]);
    // A target beyond the range, or gains with which the law runs away, are
    // not taken: the follower holds on to what it took last, and the stream
    // is told why.
    if (const int refused = refuseOutsideRange(next.data(), n)) return refused;
    const double nextKp = finiteOr(stream.kp, kDefaultKp);
    const double nextKd = finiteOr(stream.kd, kDefaultKd);
    if (runsAway(nextKp, nextKd)) return raise(kRunawayGains);
    servoType = kJoint;
    velLimit = limitOf(stream.vel);
    accLimit = limitOf(stream.acc);
    kp = nextKp;
    kd = nextKd;
    kff = kDefaultKff;
    smooth = kDefaultSmooth;
    target = next;
    return 0;
}

int ServoMoveFollower::refuseOutsideRange(const double* q, std::size_t count) const {
    if (robotModel == nullptr) return 0;
    const JointRange range = JointRange::of(*robotModel);
    const int outside = range.firstOutside(q, count);
    return outside < 0 ? 0 : jointLimitRecord(range, outside, q[outside]);
}

int ServoMoveFollower::copyRequest(const ServoMoveTask* request) {
    streaming = request == nullptr && offeredStream != nullptr;
    if (streaming) return copyStream(*offeredStream);
    if (request == nullptr) {
        // A task of another family carries no servo request: it runs
        // without set-points until it is stopped.
        servoType = kNone;
        velLimit = 0.0;
        accLimit = 0.0;
        kp = kDefaultKp;
        kd = kDefaultKd;
        kff = kDefaultKff;
        smooth = kDefaultSmooth;
        return 0;
    }
    const ServoMoveTask& r = *request;
    servoType = r.type;
    velLimit = limitOf(r.vel);
    accLimit = limitOf(r.acc);
    kp = finiteOr(r.kp, kDefaultKp);
    kd = finiteOr(r.kd, kDefaultKd);
    kff = std::clamp(finiteOr(r.kff, kDefaultKff), 0.0, 1.0);
    // The averaging window holds whole samples: the nearest one.
    smooth = std::round(std::clamp(finiteOr(r.smooth, kDefaultSmooth), kMinSmooth, kMaxSmooth));
    if (runsAway(kp, kd)) return raise(kRunawayGains);

    const RobotState& s = *robotState;
    const std::size_t n = joints();
    if (servoType == kJoint) {
        for (std::size_t j = 0; j < n; ++j) target[j] = j < r.pos.size() ? r.pos[j] : s.commandPosition[j];
        // Admitted at submission already; the range may have narrowed since.
        return refuseOutsideRange(target.data(), n);
    }
    if (servoType < kJointPose || servoType > kToolOffset) return 0;
    for (std::size_t c = 0; c < kCartAxes; ++c) target[c] = r.pos[c];
    for (std::size_t j = 0; j < n; ++j) {
        qNear[j] = r.use_q_near && j < r.q_near.size() ? r.q_near[j] : s.commandPosition[j];
    }
    adoptFrames(r);
    int refused = 0;
    if (solver) {
        v::kdl::Vector6 tool;
        v::kdl::Vector6 user;
        v::kdl::Vector6 base;
        for (std::size_t c = 0; c < kCartAxes; ++c) {
            const int i = static_cast<int>(c);
            tool[i] = toolFrame[c];
            user[i] = userFrame[c];
            base[i] = s.baseFrame[c];
        }
        solver->setToolAndUserFrame_standard_unit(tool, user, base);
        refused = checkReachable();
    }
    for (std::size_t j = 0; j < kArmJoints; ++j) qNearDeg[j] = qNear[j] * v::mbl::rad2deg;
    return refused;
}

void ServoMoveFollower::adoptFrames(const ServoMoveTask& request) {
    const bool fixedWobj = fixedFrame(request.wobj);
    const bool changeUser = !fixedWobj && request.use_wobj;
    RobotModel::CoordinateRecords::Reader current =
        robotModel != nullptr ? robotModel->coordinate.read() : RobotModel::CoordinateRecords::Reader();
    if (!current) {
        toolFrame = request.use_tcp ? request.tool.bias : std::array<double, kCartAxes>{};
        userFrame = fixedWobj || changeUser ? request.wobj.bias : std::array<double, kCartAxes>{};
        return;
    }
    const v::rtl::Coordinate& activeTool = current->tool.coordinate;
    const v::rtl::Coordinate& activeUser = current->coordinates[kUserCoordinate];
    toolFrame = request.use_tcp ? activeTool.getCombineBiasAt(request.tool.bias) : activeTool.getCombineBias();
    if (fixedWobj) {
        userFrame = request.wobj.bias;
    } else {
        userFrame = changeUser ? activeUser.getCombineBiasAt(request.wobj.bias) : activeUser.getCombineBias();
    }
}

void ServoMoveFollower::publishFrames(const ServoMoveTask& request) {
    if (robotModel == nullptr) return;
    const bool fixedWobj = fixedFrame(request.wobj);
    const bool changeUser = !fixedWobj && request.use_wobj;
    RobotModel::CoordinateRecords::Reader current = robotModel->coordinate.read();
    if (!current) return;
    const bool toolChanges = request.use_tcp && !sameTool(current->tool, request.tool);
    const bool userChanges = changeUser && !sameUser(current->coordinates[kUserCoordinate], request.wobj);
    if (!toolChanges && !userChanges) return;
    current.release();
    // The record handed over whole: readers on other threads see the old
    // frames or the new ones, never a mix. With every slot busy the model
    // keeps its frames this time; the move itself follows the task's frames
    // either way.
    robotModel->coordinate.update([&](RobotModel::CoordinateRecord& fresh) {
        if (toolChanges) {
            v::rtl::RobotTool& t = fresh.tool;
            t.coordinate.name.assign(request.tool.name);
            t.coordinate.pose = request.tool.bias;
            t.payload = v::kdl::RigidBodyDyParam{};
            t.payload.mass = request.tool.mass;
            for (int i = 0; i < 3; ++i) t.payload.cog(i) = request.tool.centroid[static_cast<std::size_t>(i)];
        }
        if (userChanges) {
            v::rtl::Coordinate& u = fresh.coordinates[kUserCoordinate];
            u.name.assign(request.wobj.name);
            u.pose = request.wobj.bias;
        }
    });
}

void ServoMoveFollower::loadCommands() {
    const RobotState& s = *robotState;
    jointPosCmd.fill(0.0);
    jointVelCmd.fill(0.0);
    jointAccCmd.fill(0.0);
    for (std::size_t j = 0; j < joints(); ++j) {
        startJoints[j] = s.commandPosition[j];
        jointPosCmd[j] = s.commandPosition[j];
        jointVelCmd[j] = s.commandVelocity[j];
        jointAccCmd[j] = s.commandAcceleration[j];
    }
    startCartPose = s.cartCommandPose;
    cartPosCmd = s.cartCommandPose;
    cartVelCmd = s.cartCommandVelocity;
    cartAccCmd = s.cartCommandAcceleration;
}

ServoMoveFollower::Taken ServoMoveFollower::taken() const {
    Taken t{servoType, target, qNear, qNearDeg, toolFrame, userFrame, kp, kd, kff, velLimit, accLimit, smooth,
            streaming, {}, {}, {}};
    if (solver) {
        t.solverTool = solver->getToolCoordinate();
        t.solverUser = solver->getUserCoordinate();
        t.solverBase = solver->getBaseCoordinate();
    }
    return t;
}

void ServoMoveFollower::restore(const Taken& t) {
    servoType = t.servoType;
    target = t.target;
    qNear = t.qNear;
    qNearDeg = t.qNearDeg;
    toolFrame = t.toolFrame;
    userFrame = t.userFrame;
    kp = t.kp;
    kd = t.kd;
    kff = t.kff;
    velLimit = t.velLimit;
    accLimit = t.accLimit;
    smooth = t.smooth;
    streaming = t.streaming;
    if (solver) solver->setToolAndUserFrame(t.solverTool, t.solverUser, t.solverBase);
}

int ServoMoveFollower::execute(std::shared_ptr<Task> task) {
    if (task == nullptr || task != currentTask || robotState == nullptr) return 0;
    const Task::StateTask state = task->getTaskState();
    if (state == Task::Finished || state == Task::Aborted || state == Task::Error) return 0;
    if (state == Task::Paused) {
        // The task has ended: the next one starts afresh from the commands.
        task->setTaskState(Task::Finished);
        currentTask.reset();
        return 0;
    }
    task->setTaskState(Task::Running);
    if (solver) solver->setSingularityOption(singularityOption_.load(std::memory_order_relaxed));
    if (servoType != lastServoType) {
        resetController();
        lastServoType = servoType;
    }
    const TaskStateCommand cmd = task->getTaskStateCommand();
    const bool asked = cmd == TSC_Stop || cmd == TSC_Abort || cmd == TSC_Pause;
    if ((arrived && !streaming) || asked) {
        // A move that came to rest on the limits in force short of its
        // target has gone as far as it may: it ends in error with the
        // record, so that a caller waiting for it learns why, rather than
        // waiting for a target it never reaches. A stop asked for first
        // ends it finished, as any stopped move.
        if (!rampStarted) endsOnBound = arrived && !streaming && heldJoint >= 0 && !asked;
        if (!stopFinished) {
            const int r = stopHandle();
            if (r != 0) return r;
        }
        if (stopFinished) {
            currentTask.reset();
            if (endsOnBound) {
                endOnBound(*task);
            } else {
                task->setTaskState(Task::Finished);
            }
        }
        return safeMonitor();
    }
    int r = 0;
    switch (servoType) {
        case kJoint: r = servoJ(); break;
        case kJointPose: r = servoJPos(); break;
        case kLinear: r = servoL(); break;
        case kToolOffset: r = servoTcp(); break;
        default: return safeMonitor();
    }
    if (r != 0) return r;
    r = commandHandle();
    if (r != 0) return r;
    return safeMonitor();
}

void ServoMoveFollower::endOnBound(Task& task) const {
    const std::size_t j = static_cast<std::size_t>(heldJoint);
    if (robotModel != nullptr && j < kArmJoints) {
        (void)jointLimitRecord(JointRange::narrowedToLimitsInForce(*robotModel), heldJoint, heldTarget);
    }
    task.setFixedErrorCode(ServoMoveTask::kEndedByFollower);
    task.setTaskState(Task::Error);
}

void ServoMoveFollower::reset() {
    currentTask.reset();
    streaming = false;
    jointError.fill(0.0);
    cartError.fill(0.0);
}

int ServoMoveFollower::safeMonitor() { return 0; }

int ServoMoveFollower::raise(const char* detail) {
    // Looked up rather than translated into a new string: the step runs on
    // the arm cycle's thread.
    const std::string& title = LanguageTable::find(kErrorTitle);
    const std::string& text = LanguageTable::find(detail);
    const RCError error(0, kErrorCategory, kErrorNumber, title.empty() ? kErrorTitle : title.c_str(),
                        text.empty() ? detail : text.c_str(), RCError::STOP, true, true, "", 0, true);
    return static_cast<int>(error.code);
}

}  // namespace rc::control
