/*
 * Tests the joint brakes one after another as a step machine: each call of run() carries out at
 * most one step, and the step variable keeps the place between calls. For a joint, a move out and
 * back yields the mean torque per direction; the brake then goes into its test state and the joint
 * onto its torque command, which is lowered to zero and raised until the joint slips or the test
 * maximum is reached. After the verdict the order is reversed: torque back, motion damped,
 * position mode, brake returned. Verdicts gather in the work_ arrays and are copied to the
 * reported ones when the normal sequence ends. A halting stop leaves this path; if a brake may be
 * in its test state, it is restored before the task ends.
 */
#include "control/task/motion/BrakeTestTask.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "control/base/CrashSignal.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/TimeRecord.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/task/RobotService.h"
#include "control/task/TaskLog.h"
#include "control/task/motion/BrakeTestLinks.h"
#include "control/task/motion/MoveTaskLinks.h"
#include "control/task/motion/MoveTaskRun.h"
#include "control/task/motion/MoveTasks.h"
#include "control/task/param/BrakeControlTask.h"
#include "control/task/TaskReplyWriter.h"

namespace rc::control {

namespace {

constexpr int kTaskStepChannel = 0;
constexpr const char* kTimeRecordFile = "/time.json";

// Columns of RobotModel::jointBrake.
constexpr std::size_t kBrakeMaxTorque = 0;
constexpr std::size_t kBrakeQualifiedTorque = 1;
constexpr std::size_t kBrakeQualifiedFactor = 2;

// These flags are shared by every brake-test task in the process, so a notice given for one task
// also counts for the next.
std::atomic<bool> s_said_move_control{false};
std::atomic<bool> s_said_motion_control{false};
std::atomic<bool> s_said_robot{false};

// The reply of a friction move that ended in error without a reason of its
// own: the record the planner raised says why.
constexpr const char* kMoveFailed = "The brake test's move ended in error: see the error list";

// The last value pushed tells which step was running; run() pushes the base value on entry and the
// end value when it leaves after a step.
void checkpoint(std::int32_t value) { CrashSignal::pushInt(kTaskStepChannel, value); }
void stepCheckpoint(int offset) { checkpoint(BrakeTestTask::kCheckpointBase + offset); }

double brake(const RobotModel& model, int n, std::size_t column) {
    return model.jointBrake[static_cast<std::size_t>(n)][column];
}
double ratio(const RobotModel& model, int n) { return model.joints[static_cast<std::size_t>(n)].ratio; }
double ratedTorque(const RobotModel& model, int n) { return model.joints[static_cast<std::size_t>(n)].ratedTorque; }
// The brake's maximum is multiplied by the gear ratio to compare with joint torque: 10 with a
// ratio of 100 gives 1000. stepJudge divides by the same ratio before it compares with the
// qualified torque.
double maxTestTorque(const RobotModel& model, int n) { return brake(model, n, kBrakeMaxTorque) * ratio(model, n); }

// A joint whose gear ratio or rated torque is not a positive number cannot
// be judged (the torque is divided by the ratio) nor brought back to its
// holding torque (the steps are a share of the rated torque).
bool drivable(const RobotModel& model, int n) {
    // The finite check is needed beside the sign check, because an infinite value would pass a
    // plain "greater than zero".
    const double r = ratio(model, n);
    const double t = ratedTorque(model, n);
    return std::isfinite(r) && r > 0.0 && std::isfinite(t) && t > 0.0;
}

}  // namespace

// A joint fails only if it slipped as far as the limit and did so below the required torque. With
// a limit of 0.01 rad (about 0.573 degrees), a qualified torque of 8 and a factor of 1.25, a slip
// of 0.6 degrees at torque 9 fails, the same slip at 10 passes, and a slip of 0.5 degrees passes
// at either torque. The displacement comes in degrees, the limit in radians.
int BrakeTestTask::verdict(double displacementDeg, double limitRad, double torque, double qualifiedTorque,
                           double qualifiedFactor) {
    const bool movedTooFar = displacementDeg >= limitRad * v::mbl::rad2deg;
    const bool belowQualified = torque < qualifiedTorque * qualifiedFactor;
    return movedTooFar && belowQualified ? kFailed : kPassed;
}

std::string BrakeTestTask::toString() {
    // Read once, so that the clock restart and the reply work from the same state. A test that
    // ended in error does not restart the clock.
    const bool finished = getTaskState() == Task::Finished;
    // A finished test restarts the brake-test clock once, when its reply is
    // first written (off the cycle thread: it saves a file); replies written
    // again, for a log line or a second reader, change nothing.
    if (finished && !clock_restarted_.value.exchange(true)) {
        std::shared_ptr<FileSystem> files = FileSystem::getInstance();
        std::shared_ptr<TimeRecord> record = files->getTimeRecord();
        if (record) record->clearBrakeTestTime();
        // The counter in memory is cleared even when there is no time record to save.
        GlobalValue::s_brake_test_time = 0;
        if (record) {
            const std::string path = files->getUtilPath() + kTimeRecordFile;
            (void)record->saveToFile(path.c_str());
        }
    }

    TaskReplyWriter reply(*this, finished);
    rapidjson::Writer<rapidjson::StringBuffer>& w = reply.w;
    w.Key("result");
    w.StartArray();
    // These arrays change when run() publishes at the end, so a reply written during the test does
    // not show verdicts of the joints done so far.
    for (std::size_t i = 0; i < kReportedJoints; ++i) w.Int(result[i]);
    w.EndArray();
    w.Key("maxtorque");
    w.StartArray();
    for (std::size_t i = 0; i < kReportedJoints; ++i) w.Double(max_torque[i]);
    w.EndArray();
    w.Key("maxdisplacement");
    w.StartArray();
    for (std::size_t i = 0; i < kReportedJoints; ++i) w.Double(max_displacement[i]);
    w.EndArray();
    return reply.finish();
}

// The order of the checks matters: a halting stop comes before everything but a restoration
// already under way, and the restoration comes before the checks for recovery, command and model,
// so none of those can hold it up.
void BrakeTestTask::run(void*) {
    checkpoint(kCheckpointBase);
    GlobalValue::s_moving_with_force_control = false;
    if (isEnded()) return;

    MoveTaskController* mc = MoveTaskLinks::moveControl();
    // The restore step is exempt, since a stop that stays in force would otherwise send the task
    // back here each cycle and the restoration would never run.
    if (step != kRestoreAfterStop &&
        GlobalValue::haltingStopInForce()) {
        // Also the reason of the end once the brakes are restored.
        setFixedErrorCode(MoveTaskRun::haltingStopReason());
        if (move_task) {
            move_task->setToEnd(Task::Error);
            move_task.reset();
        }
        // The flag is set before the switch to the test state is sent, so false means that no
        // brake waits to be returned and the task can end at once.
        if (brake_in_test) {
            step = kRestoreAfterStop;
        } else {
            setToEnd(Task::Error);
        }
        if (mc != nullptr) {
            mc->reset();
        } else {
            tasklog::notAvailableOnce(s_said_move_control, "MoveControlNew (motion command controller)");
        }
        return;
    }
    // This path returns before the publishing block below, so a test cut short by a halting stop
    // leaves the reported arrays as they were.
    if (step == kRestoreAfterStop) {
        stepRestoreAfterStop();
        checkpoint(kCheckpointEnd);
        return;
    }
    if (!GlobalValue::s_move_recovery_finish) {
        // A brake test gives up a pending recovery of an interrupted move.
        GlobalValue::s_move_recovery_finish = true;
        // The cycle is spent on clearing the recovery; the current step runs on the next call.
        return;
    }
    const TaskStateCommand command = getTaskStateCommand();
    // A pause becomes a stop, because the test has no way to resume from the middle of a torque
    // ramp.
    if (GlobalValue::s_safety_stop2 || command == TSC_Pause) setTaskStateCommand(TSC_Stop);

    // Loaded anew each cycle, so a model or state that goes missing during the test is noticed
    // before a step uses it.
    RobotModel* model = GlobalValue::s_robot_model.load(std::memory_order_acquire);
    RobotState* state = GlobalValue::s_robot_state.load(std::memory_order_acquire);
    if (model == nullptr || state == nullptr) {
        // Without the live state nothing can be measured or held.
        MoveTaskRun::endAsUnavailable(*this, s_said_robot, "RobotModel / RobotState (brake test)",
                                      "Robot model not available");
    } else {
        switch (step) {
            case kStart: stepStart(*state); break;
            case kNextJoint: stepNextJoint(*model); break;
            case kMoveOut: stepMove(*state, true); break;
            case kMoveBack: stepMove(*state, false); break;
            case kBrakeToTest:
                stepCheckpoint(5);
                stepBrakeSwitch(BrakeControlTask::kTargetTest, kBrakeTestSettle);
                break;
            case kBrakeTestSettle: stepBrakeSettle(*state, kTorqueMode); break;
            case kTorqueMode: stepTorqueMode(); break;
            case kLowerTorque: stepLowerTorque(*state, *model); break;
            case kRaiseTorque: stepRaiseTorque(*state, *model); break;
            case kJudge: stepJudge(*state, *model); break;
            case kReturnToHold: stepReturnToHold(*state, *model); break;
            case kDamp: stepDamp(*state, *model); break;
            case kPositionMode: stepPositionMode(*state); break;
            case kBrakeNormalSettle: stepBrakeSettle(*state, kAdvance); break;
            case kAdvance:
                stepCheckpoint(15);
                ++axis;
                step = kNextJoint;
                break;
            // A stopped test also passes through the finish step: joints already judged keep their
            // verdicts, and the others stay at kNotTested.
            case kStopped:
                stepCheckpoint(16);
                step = kFinish;
                break;
            case kFinish: setTaskState(Task::Finished); break;
            default: break;
        }
    }

    // Runs after the step, so an end reached in this same cycle is published at once, whether it
    // is a finish or an error.
    const Task::StateTask s = getTaskState();
    if (s == Task::Finished || s == Task::Error) {
        result = work_result;
        max_torque = work_torque;
        max_displacement = work_displacement;
        setToEnd(s);
    }
    checkpoint(kCheckpointEnd);
}

int BrakeTestTask::jointCount() const {
    // The reference positions cover the six arm joints; a joint beyond
    // them cannot be moved back to its reference and is not tested.
    const int jc = GlobalValue::s_joint_count.load(std::memory_order_relaxed);
    // With six arm joints, a count of 7 gives 6 and a negative count gives 0, in which case
    // stepNextJoint finishes without a move.
    return std::max(0, std::min(jc, static_cast<int>(kArmJoints)));
}

// Clears from the given joint upward and leaves those below it alone. After a failed move on joint
// 2, the verdicts of joints 0 and 1 are still reported.
void BrakeTestTask::clearWorking(int from) {
    for (std::size_t i = static_cast<std::size_t>(std::max(0, from)); i < kSlots; ++i) {
        work_result[i] = kNotTested;
        work_torque[i] = 0.0;
        work_displacement[i] = 0.0;
    }
}

void BrakeTestTask::stepStart(const RobotState& state) {
    stepCheckpoint(1);
    if (BrakeTestLinks::motionControl() == nullptr) {
        // Without the brake-test mode no joint can be held on its torque;
        // nothing has moved yet.
        MoveTaskRun::endAsUnavailable(*this, s_said_motion_control, "MotionController (brake-test mode)",
                                      "Motion controller not available");
        return;
    }
    if (!move_task) move_task = std::make_shared<MovejTask>();
    move_task->data.vel = kMoveVel;
    move_task->data.acc = kMoveAcc;
    move_task->data.rad = 0.0;
    forward_torque.fill(0.0);
    backward_torque.fill(0.0);
    hold_torque.fill(0.0);
    velocity_integral.fill(0.0);
    torque_sum = 0.0;
    sample_count = 0.0;
    ramp_positive.fill(false);
    settle_time = 0.0;
    clearWorking(0);
    axis = 0;
    // The first reference pose is the commanded one; stepBrakeSettle later replaces it with the
    // measured pose.
    for (std::size_t i = 0; i < kArmJoints; ++i) start_joints[i] = state.commandPosition[i];
    setTaskState(Task::Running);
    step = kNextJoint;
}

// Returns true once the controller has accepted the move. On false the reason is already set, but
// the caller must still put the test into its error state.
bool BrakeTestTask::handOverMove() {
    // Command and state are set anew before init, because the same move object serves both
    // directions and is still marked finished from the previous move.
    move_task->setTaskStateCommand(TSC_Run);
    move_task->setTaskState(Task::Running);
    MoveTaskController* mc = MoveTaskLinks::moveControl();
    if (mc == nullptr) {
        tasklog::notAvailableOnce(s_said_move_control, "MoveControlNew (motion command controller)");
        setFixedErrorCode("Motion command controller not available");
        return false;
    }
    if (mc->init(move_task) == 0) return true;
    setFixedErrorCode(MoveTaskRun::kRefusedByController);
    return false;
}

void BrakeTestTask::listenMove() {
    MoveTaskController* mc = MoveTaskLinks::moveControl();
    if (mc == nullptr || move_task->isEnded()) return;
    // The flag passes through a local variable so that a change made by the controller is written
    // back to the global.
    bool recoveryFinish = GlobalValue::s_move_recovery_finish;
    mc->moveTaskStateListen(move_task, recoveryFinish);
    GlobalValue::s_move_recovery_finish = recoveryFinish;
}

void BrakeTestTask::stepNextJoint(const RobotModel& model) {
    stepCheckpoint(2);
    const int jc = jointCount();
    const int n = axis;
    if (n >= jc) {
        step = kFinish;
        return;
    }
    const std::size_t k = static_cast<std::size_t>(n);
    // The range is tested in negated form so that a NaN is skipped too. A skipped joint uses up
    // one cycle and does not end the test.
    if (!model.brakeTestActive[k] || !(model.brakeTestPosRange[k] > kMinPosRange) || !drivable(model, n)) {
        work_result[k] = kNotTested;
        work_torque[k] = 0.0;
        work_displacement[k] = 0.0;
        ++axis;
        return;
    }
    for (int i = 0; i < jc; ++i) move_task->data.target_pos[static_cast<std::size_t>(i)] = start_joints[static_cast<std::size_t>(i)];
    // Only the tested joint leaves the reference: at 0.5 with a range of 0.2 it goes to 0.7 while
    // the others hold their start values.
    move_task->data.target_pos[k] += model.brakeTestPosRange[k];
    if (!handOverMove()) {
        setToEnd(Task::Error);
        return;
    }
    listenMove();
    torque_sum = 0.0;
    sample_count = 0.0;
    step = kMoveOut;
}

// Serves both directions. While the move runs, the measured torque of the tested joint is summed
// once per cycle; when it finishes, the mean is stored for that direction. Samples of 10, 12 and
// 14 give 12.
void BrakeTestTask::stepMove(const RobotState& state, bool outward) {
    stepCheckpoint(outward ? 3 : 4);
    const std::size_t n = static_cast<std::size_t>(axis);
    // The move obeys the test's own command, so a stop of the test reaches the move here.
    move_task->setTaskStateCommand(getTaskStateCommand());
    listenMove();
    switch (move_task->getTaskState()) {
        case Task::Running:
            setTaskState(Task::Running);
            torque_sum += state.jointTorque[n];
            sample_count += 1.0;
            return;
        case Task::Paused: step = kStopped; return;
        // An aborted move ends the test like a stop: the controller has let
        // the move go, and waiting for it would never end.
        case Task::Aborted: step = kStopped; return;
        case Task::Stopped: setTaskState(Task::Stopped); return;
        case Task::Error:
            moveFailed();
            return;
        case Task::Finished: break;
        default: return;
    }
    // A move can finish in the same cycle a stop arrives; without this check the test would go on
    // to the next move or to the brake.
    if (getTaskStateCommand() == TSC_Stop) {
        step = kStopped;
        return;
    }
    // The count grows in whole steps, so this means zero samples and keeps the division below from
    // dividing by zero.
    if (sample_count < 0.0001) {
        // The move ended in the cycle it started: no friction sample, the
        // joint keeps verdict 0.
        step = kAdvance;
        return;
    }
    const double mean = torque_sum / sample_count;
    torque_sum = 0.0;
    sample_count = 0.0;
    if (!outward) {
        backward_torque[n] = mean;
        step = kBrakeToTest;
        return;
    }
    forward_torque[n] = mean;
    const int jc = jointCount();
    for (int i = 0; i < jc; ++i) move_task->data.target_pos[static_cast<std::size_t>(i)] = start_joints[static_cast<std::size_t>(i)];
    if (!handOverMove()) setTaskState(Task::Error);
    step = kMoveBack;
}

void BrakeTestTask::sendBrakeSwitch(int targetMode, bool anyState) {
    // Marked before it is sent: a switch in flight may already have taken
    // the brake into its test state when a stop comes.
    if (targetMode == BrakeControlTask::kTargetTest) brake_in_test = true;
    // A new task is made for each switch. It does not block: the steps look at brake_task in later
    // cycles to learn how it ended.
    brake_task = std::make_shared<BrakeControlTask>();
    brake_task->num = axis;
    brake_task->target_mode = targetMode;
    brake_task->any_state = anyState;
    brake_task->block = Task::NonBlock;
    (void)RobotService::call(brake_task, Task::Internal, -1, -1);
}

void BrakeTestTask::stepBrakeSwitch(int targetMode, Step next) {
    const std::size_t n = static_cast<std::size_t>(axis);
    sendBrakeSwitch(targetMode, false);
    // Picks the direction whose move needed less torque. Means of 15 outward and -25 back give a
    // positive ramp; 25 and 15 give a negative one. Both moves must be done before this is valid.
    if (targetMode == BrakeControlTask::kTargetTest)
        ramp_positive[n] = std::fabs(backward_torque[n]) > std::fabs(forward_torque[n]);
    settle_time = 0.0;
    step = next;
}

// Once, at the end: the copy of the move's reason allocates, which the slow
// cycle allows on this one-off path.
void BrakeTestTask::moveFailed() {
    // The move's own reason is kept when it has one. Clearing from the current joint keeps the
    // verdicts of the joints before it.
    if (const std::string why = move_task->getErrorCode(); !why.empty()) {
        setErrorCode(why);
    } else {
        setFixedErrorCode(kMoveFailed);
    }
    setTaskState(Task::Error);
    clearWorking(axis);
}

// The working results are not cleared here: if the switch back fails in the normal sequence, the
// verdict already reached for this joint is still published.
void BrakeTestTask::brakeSwitchFailed() {
    const std::string title = Globalization::T("Brake test error");
    setErrorCode(RCError(0, kErrorCategory, kBrakeSwitchErrorNumber, title.c_str(), "", RCError::PAUSE, true, false,
                         "", 0, false)
                     .reason());
    brake_task.reset();
    setTaskState(Task::Error);
}

// Serves both switches; the step that follows tells them apart. The settling time starts to count
// once the switch has finished, not when it was sent.
void BrakeTestTask::stepBrakeSettle(RobotState& state, Step next) {
    stepCheckpoint(next == kTorqueMode ? 6 : 14);
    if (!brake_task) {
        brakeSwitchFailed();
        return;
    }
    if (!brake_task->isEnded()) return;
    if (brake_task->getTaskState() != Task::Finished) {
        brakeSwitchFailed();
        return;
    }
    const std::size_t n = static_cast<std::size_t>(axis);
    // From here a halting stop has no brake to restore, even though the settling time still runs.
    if (next == kAdvance) brake_in_test = false;
    if (settle_time >= kBrakeSettleTime) {
        // The command starts from the measured torque, so the joint does not jump when torque
        // control takes over. The same value is the starting point of the lowering ramp and the
        // target of stepReturnToHold.
        state.commandTorque[n] = state.jointTorque[n];
        hold_torque[n] = state.jointTorque[n];
        brake_task.reset();
        if (next == kTorqueMode)
            for (std::size_t i = 0; i < kArmJoints; ++i) start_joints[i] = state.jointPosition[i];
        step = next;
    }
    settle_time += kSlowCycle;
}

// Repeats until the brake-test mode is in force. The axis is set before the mode is requested, so
// the mode cannot take effect on the joint tested before.
void BrakeTestTask::stepTorqueMode() {
    stepCheckpoint(7);
    BrakeTestMotionControl* motion = BrakeTestLinks::motionControl();
    if (motion == nullptr) {
        // Registered at start-up and never removed; checked at the start.
        MoveTaskRun::endAsUnavailable(*this, s_said_motion_control, "MotionController (brake-test mode)",
                                      "Motion controller not available");
        return;
    }
    motion->setTargetBrakeTestAxis(axis);
    if (motion->currentMode() == BrakeTestMotionControl::kBrakeTestMode) {
        step = kLowerTorque;
    } else {
        motion->requestMode(BrakeTestMotionControl::kBrakeTestMode);
    }
}

// Makes the set-points follow the measured joints with zero speed and acceleration. Without it,
// the return to position mode would pull a joint that slipped back to its old set-point in one
// jump.
void BrakeTestTask::holdMeasuredPose(RobotState& state) {
    for (std::size_t j = 0; j < kSlots; ++j) {
        state.commandPosition[j] = state.jointPosition[j];
        state.commandVelocity[j] = 0.0;
        state.commandAcceleration[j] = 0.0;
        state.feedForwardPosition[j] = state.jointPosition[j];
        state.feedForwardVelocity[j] = 0.0;
        state.feedForwardAcceleration[j] = 0.0;
    }
}

// Gives the mean torque of the ramp's direction, which is the smaller of the two in magnitude: 15
// in both examples at the ramp's choice.
double BrakeTestTask::frictionReference(int n) const {
    const std::size_t k = static_cast<std::size_t>(n);
    return ramp_positive[k] ? forward_torque[k] : backward_torque[k];
}

// Takes the holding torque off in equal shares, so the brake gradually takes over the load. A stop
// goes straight to damping, past stepJudge, and the joint stays untested.
void BrakeTestTask::stepLowerTorque(RobotState& state, const RobotModel& model) {
    stepCheckpoint(8);
    const std::size_t n = static_cast<std::size_t>(axis);
    const TaskStateCommand command = getTaskStateCommand();
    if (command == TSC_Pause || command == TSC_Stop) {
        step = kDamp;
        holdMeasuredPose(state);
        return;
    }
    double& tau = state.commandTorque[n];
    tau -= hold_torque[n] * kLowerStepShare;
    // The product is zero or negative once the torque reaches or crosses zero, whichever sign it
    // started with. A holding torque of zero goes on to the raise at once.
    if (tau * hold_torque[n] <= 0.0) {
        tau = 0.0;
        step = kRaiseTorque;
    }
    // Must follow the check for zero: a joint that slips while the torque is lowered is judged
    // right away, even in the cycle the torque reaches zero.
    if (std::fabs(state.jointPosition[n] - start_joints[n]) >= model.brakeTestPosLimit[n]) step = kJudge;
    holdMeasuredPose(state);
}

void BrakeTestTask::stepRaiseTorque(RobotState& state, const RobotModel& model) {
    stepCheckpoint(9);
    const std::size_t n = static_cast<std::size_t>(axis);
    const TaskStateCommand command = getTaskStateCommand();
    if (command == TSC_Pause || command == TSC_Stop) {
        step = kDamp;
        holdMeasuredPose(state);
        return;
    }
    double& tau = state.commandTorque[n];
    const double maximum = maxTestTorque(model, axis);
    const double u = maximum * kRaiseStepShare;
    tau += ramp_positive[n] ? u : -u;
    // The torque is measured from the friction reference, not from zero. With a maximum of 1000
    // and a reference of 15, a positive ramp ends at 1015 and a negative one at -985, unless the
    // joint slips first.
    if (std::fabs(state.jointPosition[n] - start_joints[n]) >= model.brakeTestPosLimit[n] ||
        std::fabs(tau - frictionReference(axis)) >= maximum) {
        step = kJudge;
    }
    holdMeasuredPose(state);
}

void BrakeTestTask::stepJudge(const RobotState& state, const RobotModel& model) {
    stepCheckpoint(10);
    const std::size_t n = static_cast<std::size_t>(axis);
    // Converts back to the brake's side of the gear: a command of 1015 with a reference of 15 and
    // a ratio of 100 gives 10. drivable() has already ruled out a zero ratio.
    work_torque[n] = std::fabs(state.commandTorque[n] - frictionReference(axis)) / ratio(model, axis);
    work_displacement[n] = std::fabs(state.jointPosition[n] - start_joints[n]) * v::mbl::rad2deg;
    work_result[n] = verdict(work_displacement[n], model.brakeTestPosLimit[n], work_torque[n],
                             brake(model, axis, kBrakeQualifiedTorque), brake(model, axis, kBrakeQualifiedFactor));
    step = kReturnToHold;
}

void BrakeTestTask::stepReturnToHold(RobotState& state, const RobotModel& model) {
    stepCheckpoint(11);
    const std::size_t n = static_cast<std::size_t>(axis);
    double& tau = state.commandTorque[n];
    const double d = tau - hold_torque[n];
    const double stepSize = ratedTorque(model, axis) * kReturnStepShare;
    // Within one step the target is taken exactly, so the torque cannot swing around it. This
    // relies on the positive rated torque that drivable() requires.
    if (std::fabs(d) < stepSize) {
        tau = hold_torque[n];
        velocity_integral[n] = 0.0;
        step = kDamp;
    } else {
        tau -= d > 0.0 ? stepSize : -stepSize;
    }
}

// Brings the joint to rest with a proportional and integral control on its speed, whose target is
// zero. The result replaces the torque command rather than adding to it. Stops during either ramp
// also come through here.
void BrakeTestTask::stepDamp(RobotState& state, const RobotModel& model) {
    stepCheckpoint(12);
    const std::size_t n = static_cast<std::size_t>(axis);
    const double qd = state.jointVelocity[n];
    if (std::fabs(qd) < kRestSpeed) {
        step = kPositionMode;
    } else {
        // The sign opposes the motion: 0.1 rad/s gives about -5.73, and so a torque against the
        // movement.
        const double e = -qd * v::mbl::rad2deg;  // deg/s
        velocity_integral[n] += e;
        const double rated = ratedTorque(model, axis);
        state.commandTorque[n] = rated * kDampGainP * e + rated * kDampGainI * velocity_integral[n];
    }
    holdMeasuredPose(state);
}

void BrakeTestTask::stepPositionMode(RobotState& state) {
    stepCheckpoint(13);
    holdMeasuredPose(state);
    BrakeTestMotionControl* motion = BrakeTestLinks::motionControl();
    if (motion == nullptr) {
        MoveTaskRun::endAsUnavailable(*this, s_said_motion_control, "MotionController (brake-test mode)",
                                      "Motion controller not available");
        return;
    }
    if (motion->currentMode() != BrakeTestMotionControl::kPositionMode) {
        motion->requestMode(BrakeTestMotionControl::kPositionMode);
        return;
    }
    // Sent only once position mode is in force, so the brake is not handed back while the joint is
    // still on its torque command.
    stepBrakeSwitch(BrakeControlTask::kTargetEngaged, kBrakeNormalSettle);
}

// Runs over several cycles: leave torque control, let a switch in flight end, send the restoring
// switch, wait for it, then end the task in error with the reason set when the stop came.
void BrakeTestTask::stepRestoreAfterStop() {
    checkpoint(kCheckpointRestore);
    if (BrakeTestMotionControl* motion = BrakeTestLinks::motionControl()) {
        // The joint leaves torque control first: once its brake is back with
        // the drive it opens whenever the drive is enabled, and it must never
        // open on a joint in torque mode. The request also withdraws a
        // brake-test mode asked for and not yet taken.
        motion->requestMode(BrakeTestMotionControl::kPositionMode);
        if (motion->currentMode() != BrakeTestMotionControl::kPositionMode) return;
    }
    if (brake_task) {
        if (!brake_task->isEnded()) return;  // still on the bus handler's thread
        // Only this step's own switch counts: a plain one that ran under the
        // stop ended finished without touching the drive.
        const bool wasRestore = brake_task->any_state;
        // Both answers are read before the reset drops the task.
        const bool finished = brake_task->getTaskState() == Task::Finished;
        brake_task.reset();
        if (wasRestore && finished) {
            brake_in_test = false;
        } else if (wasRestore) {
            brakeSwitchFailed();
            // Ended here directly, because run() returns after this step without reaching the code
            // that ends a failed test.
            setToEnd(Task::Error);
            return;
        }
    }
    if (brake_in_test) {
        // The any_state mark lets later cycles tell this switch from one sent by the normal
        // sequence. brake_in_test stays set until this one has finished.
        sendBrakeSwitch(BrakeControlTask::kTargetEngaged, true);
        return;
    }
    setToEnd(Task::Error);
}

}  // namespace rc::control
