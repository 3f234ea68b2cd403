/*
 * Ties the current motion task to the trajectory planners: it turns task commands into planner
 * commands, passes settings and resets on, and turns planner errors into raised error records.
 * Weld data and seam tracking are stored by their setters and reach the main planner when
 * handOverPlannerSettings() runs, while the plain switches write to the planner at once. Reset and
 * config requests are likewise just noted until takeResetRequest() carries them out. The planner
 * pointers may be null, so code that uses one tests it first.
 */
#include "control/motion/MoveControlNew.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <mutex>

#include "control/base/CrashSignal.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/LanguageTable.h"
#include "control/model/DataBlock.h"
#include "control/model/JointMotionBreach.h"
#include "control/model/ModeSpeedFactors.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusSnapshot.h"
#include "control/motion/PathTrackControl.h"
#include "control/task/Task.h"
#include "rtl/planner/TrajectoryPlanner.h"

namespace rc::control {

namespace {

constexpr int kMotionChannel = 1;
constexpr int kCheckpointStateListen = static_cast<int>(0xFF000005);

// Sub types of the move tasks that move in Cartesian space.
constexpr int kCartesianSubTypes[] = {3, 4, 6, 7, 20, 21, 29, 30, 31, 32, 38};

// Vibration shaping: below this a frequency or gain counts as not set.
constexpr double kVibrationEpsilon = 1e-6;

constexpr std::uint32_t kMoveErrorCategory = 3;
// The operation mode whose factors are element 0 (DataBlock operationMode).
constexpr int kManualOperation = 0;
// Room for "0x", the eight hex digits of a 32-bit id and the terminator, with space to spare.
constexpr std::size_t kErrorIdTextSize = 32;
constexpr std::size_t kErrorDetailSize = 256;
// Who the refused joint spline's detail says needs the joint.
constexpr const char* kJointSplineMover = "The joint spline";

// Stop and abort give the planner the same command; the two differ only in the state the task ends
// in. The protective stop flag matters for a pause alone, and any command not listed, TSC_Run
// included, means run.
int trajCommandOf(TaskStateCommand cmd, bool protective_stop) {
    switch (cmd) {
        case TSC_Stop:
        case TSC_Abort:
            return MoveControlNew::kTrajStop;
        case TSC_Pause:
            return protective_stop ? MoveControlNew::kTrajProtectivePause : MoveControlNew::kTrajPause;
        case TSC_Resume:
            return MoveControlNew::kTrajResume;
        default:
            return MoveControlNew::kTrajRun;
    }
}

// Which planner reports a move kind's errors and under which title.
enum class ErrorPlanner { kNone, kMain, kOnline, kRecovery };
// One line of the error tables: which planner to ask for the id, the title to translate, the
// number within the move category, and whether the id is printed with lower case hex digits.
struct MoveErrorRow {
    ErrorPlanner planner;
    const char* title;
    std::uint32_t number;
    bool lowerHex;
};

constexpr std::uint32_t kSingleMoveNumber = 2;
constexpr std::uint32_t kOnlineMoveNumber = 1;
constexpr std::uint32_t kSplineMoveNumber = 4;
constexpr std::uint32_t kReplayMoveNumber = 8;
constexpr int kPathTypeWords = 32;

// The single moves of the main planner by path type (bit set = single move).
constexpr std::uint32_t kSingleMoveTypes = (1u << 1) | (1u << 2) | (1u << 5) | (1u << 9) | (1u << 10) |
                                           (1u << 11) | (1u << 12) | (1u << 13) | (1u << 17) | (1u << 24) |
                                           (1u << 25) | (1u << 26) | (1u << 27) | (1u << 28) | (1u << 29) |
                                           (1u << 31);
// A smaller set than the main one: path types 24 to 29 and 31 are missing, so recoveryErrorRow()
// falls through to kNone for them.
constexpr std::uint32_t kRecoverySingleMoveTypes = (1u << 1) | (1u << 2) | (1u << 5) | (1u << 9) |
                                                   (1u << 10) | (1u << 11) | (1u << 12) | (1u << 13) |
                                                   (1u << 17);

// The range test must come before the shift, because shifting a 32-bit value by a negative count
// or by 32 and more is undefined. Type 9 tests bit 9, while types -1 and 32 are simply not in the
// set.
bool inSet(std::uint32_t set, int type) { return type >= 0 && type < kPathTypeWords && ((set >> type) & 1u) != 0; }

// The single move set is tested first, so the switch sees only the types outside it. A type found
// in neither, such as 0 or 3, gives a kNone row, which the caller takes as nothing to report.
MoveErrorRow moveErrorRow(int type) {
    if (inSet(kSingleMoveTypes, type)) return {ErrorPlanner::kMain, "Single move error", kSingleMoveNumber, false};
    switch (type) {
        case 19: return {ErrorPlanner::kOnline, "Online joint move error", kOnlineMoveNumber, false};
        case 18: return {ErrorPlanner::kOnline, "Online cart move error", kOnlineMoveNumber, false};
        case 22: return {ErrorPlanner::kOnline, "Online eaxis move error", kOnlineMoveNumber, true};
        case 4: return {ErrorPlanner::kMain, "Spline move error", kSplineMoveNumber, false};
        case 6:
        case 20:
        case 21: return {ErrorPlanner::kMain, "Teach replay error", kReplayMoveNumber, false};
        case 7: return {ErrorPlanner::kMain, "Sjoint move error", kReplayMoveNumber, false};
        default: return {ErrorPlanner::kNone, nullptr, 0, false};
    }
}

// The recovery table keeps the titles the recovery planner has always shown.
MoveErrorRow recoveryErrorRow(int type) {
    if (inSet(kRecoverySingleMoveTypes, type))
        return {ErrorPlanner::kRecovery, "Single move error", kSingleMoveNumber, false};
    switch (type) {
        case 19: return {ErrorPlanner::kOnline, "Onlne joint move error", kOnlineMoveNumber, false};
        case 18: return {ErrorPlanner::kOnline, "Onlne cart move error", kOnlineMoveNumber, false};
        case 4: return {ErrorPlanner::kRecovery, "Spline move error", kSplineMoveNumber, false};
        case 6:
        case 20:
        case 21: return {ErrorPlanner::kRecovery, "Teach replay error", kReplayMoveNumber, false};
        case 7: return {ErrorPlanner::kRecovery, "Sjoint move error", kReplayMoveNumber, false};
        default: return {ErrorPlanner::kNone, nullptr, 0, false};
    }
}

}  // namespace

// The look-ahead count is odd: twice the whole number of fast cycles in a slow one, plus one. With
// slow 10 and fast 4 the ratio 2.5 is cut to 2 and the count is 5. The fast cycle must not be
// zero, as it is the divisor.
MoveControlNew::MoveControlNew(RobotModel* model, RobotState* state, double fast, double slow)
    : robot_model(model),
      robot_state(state),
      look_ahead_count(static_cast<int32_t>(slow / fast) * 2 + 1),
      point_queue(kPointQueueCells),
      fast_cycle(fast),
      slow_cycle(slow),
      op_queue(kOpQueueCells) {
    error_trigger.mode = EdgeTrigger<int>::kBoth;
    finish_trigger.mode = EdgeTrigger<bool>::kRising;
    kinematics_trigger.mode = EdgeTrigger<int>::kRising;
    recovery_error_trigger.mode = EdgeTrigger<bool>::kRising;
    blend_stage_trigger.mode = EdgeTrigger<int>::kRising;
    // The buffers get their capacity here, so that filling them up to kOpListCapacity later need
    // not allocate while a move runs.
    op_list.reserve(kOpListCapacity);
    OpCopyList::reserveTexts(cur_op);
    point_op_scratch.reserve(kOpListCapacity);
}

MoveControlNew::~MoveControlNew() = default;

void MoveControlNew::requestReset() { reset_requests.ask(); }

void MoveControlNew::requestConfig() { config_requests.ask(); }

// True while either kind of request is still open; takeResetRequest() marks them taken after the
// work has been done, not when it starts.
bool MoveControlNew::resetPending() const { return reset_requests.pending() || config_requests.pending(); }

namespace {
// The reason a move that a servo or stream took the arm from ends with.
constexpr const char* kArmTakenByStream = "a servo or real-time stream took the arm from the move";
}  // namespace

// Carries out the noted requests. The request numbers are read once at the top and the same
// numbers are marked at the end, so what is reported as taken is what was seen before reset() and
// config() ran.
void MoveControlNew::takeResetRequest() {
    const std::optional<std::uint32_t> resets = reset_requests.toTake();
    const std::optional<std::uint32_t> configs = config_requests.toTake();
    // While a halting stop is in force the tasks are not ended with an error here, but the reset
    // itself still runs below.
    if (resets && !GlobalValue::haltingStopInForce()) {
        for (const std::shared_ptr<Task>* t : {&cur_task, &prev_task}) {
            // A paused task is left as it is, like one that has already ended; only the others are
            // ended with an error.
            if (!*t || (*t)->isEnded() || (*t)->getTaskState() == Task::Paused) continue;
            // A reason already stored is kept, so the first cause of the failure is what gets
            // reported. The code has to be set before the task is put to its end.
            if ((*t)->getErrorCode().empty()) (*t)->setErrorCode(kArmTakenByStream);
            (*t)->setToEnd(Task::Error);
        }
    }
    // A failed refill has raised its record; the hand-over must not wait
    // for ever on it.
    if (resets) (void)reset();
    // With both requests open the reset comes first and the configuration second.
    if (configs) (void)config();
    if (resets) reset_requests.markTaken(*resets);
    if (configs) config_requests.markTaken(*configs);
}

int MoveControlNew::trajCommandOfTask(const Task& task) const {
    return trajCommandOf(task.getTaskStateCommand(), protective_stop_on.load());
}

// Brings a task's command into effect. For the current task it only sets the planner command, as
// the arm may still have to brake; for another task there is no motion to wait for, so the state
// changes directly.
void MoveControlNew::moveTaskStateListen(const std::shared_ptr<Task>& task, bool& normal_mode) {
    CrashSignal::pushInt(kMotionChannel, kCheckpointStateListen);
    if (!task) return;
    const TaskStateCommand cmd = task->getTaskStateCommand();
    if (task == cur_task) {
        traj_cmd.cmd = trajCommandOf(cmd, protective_stop_on.load());
        // The flag is only ever cleared here, so the caller must set it before the call.
        if (task->getTaskState() == Task::Paused) normal_mode = false;
        return;
    }
    switch (cmd) {
        case TSC_Stop:
            task->setTaskState(Task::Finished);
            break;
        case TSC_Abort:
            task->setTaskState(Task::Aborted);
            break;
        case TSC_Resume:
            task->setTaskState(Task::Running);
            // The resume command is replaced by run once it has been obeyed, so the next call
            // takes the default branch and does not set the state again. A pause also lands in
            // that branch and leaves a task that is not current unchanged.
            task->setTaskStateCommand(TSC_Run);
            break;
        default:
            break;
    }
}

// No trigger operation is fired while operation execution is not built.
int MoveControlNew::executeOp(const PlanResult&) { return 0; }

// A log whose planner is null is not written, so the caller's structure keeps its former contents.
void MoveControlNew::getDebugLog(v::rtl::TrajLogInfo* main_log, v::rtl::TrajLogInfo* online_log) {
    if (traj_planner != nullptr) traj_planner->getCurTrajLogInfo(main_log);
    if (online_planner != nullptr) online_planner->getCurTrajLogInfo(online_log);
}

// The pointer leads into the planner's own log, not to a copy: it must not outlive the planner,
// and its contents change as the planner works.
const v::rtl::TrajLogInfo* MoveControlNew::mainPlannerLog() const {
    return traj_planner != nullptr ? &traj_planner->logInfo : nullptr;
}

const v::rtl::TrajLogInfo* MoveControlNew::onlinePlannerLog() const {
    return online_planner != nullptr ? &online_planner->logInfo : nullptr;
}

int MoveControlNew::getTrajPlanState() {
    return traj_planner != nullptr ? traj_planner->getCurTrajExecState() : static_cast<int>(kExecIdle);
}

double MoveControlNew::modeSpeedFactor(bool jog) {
    // Element 0 in the manual operation mode, 1 in the automatic and remote
    // ones. A factor that is not a positive number would stop every move
    // for good (or run it backwards): it counts as 1, as a collision divisor
    // of 0 or less does.
    const std::size_t mode = GlobalValue::s_data_robot.operationMode == kManualOperation ? 0 : 1;
    // Relaxed order is enough because the factor is a single value that no other data depends on.
    // A stored 0, a negative number or a NaN ends up as 1.0 in the return below.
    const double factor = (jog ? ModeSpeedFactors::s_jog : ModeSpeedFactors::s_global)[mode].load(
        std::memory_order_relaxed);
    return std::isfinite(factor) && factor > 0.0 ? factor : 1.0;
}

void MoveControlNew::parseTrajVeloScale(v::tpl::VeloScaleInputParams& params) {
    const double percent = relaxedLoad(jog_active ? robot_model->jogSpeed : robot_model->globalSpeed);
    // A factor above 1 never runs a move faster than its full percentage.
    params.userScale = std::min(1.0, percent / 100.0 * modeSpeedFactor(jog_active));
    params.lookAheadScale = 1.0;
}

bool MoveControlNew::parseMotionSpace(const std::shared_ptr<Task>& task) {
    if (!task) return false;
    const int sub = task->getSubtaskType();
    for (int s : kCartesianSubTypes) {
        if (s == sub) return true;
    }
    return false;
}

// Each shaping frequency is the no-load value plus slope times the carried mass. With a base of
// 12, a slope of -0.5 and a mass of 4 the result is 10. Two zeros mean that shaping is not set.
void MoveControlNew::parseVibratonParam(v::mbl::Vector2& out) {
    const RobotMotionPara::VibrationControlPara& vib = robot_model->motionPara.vibration_control_para;
    const double a = vib.wn[0];
    const double b = vib.wn[1];
    out[0] = 0.0;
    out[1] = 0.0;
    // Written as a negated comparison so that a NaN is refused too. One unusable frequency
    // switches off both.
    if (!(a > kVibrationEpsilon) || !(b > kVibrationEpsilon)) return;
    // The mass stays 0 when no coordinate data can be read, which leaves the no-load frequencies.
    // Otherwise tool and payload are added together.
    double m = 0.0;
    if (const auto coordinate = robot_model->coordinate.read()) m = coordinate->tool.tool.mass + coordinate->tool.payload.mass;
    double c1 = vib.slope[0];
    double c2 = vib.slope[1];
    // A slope must be clearly negative, since more mass lowers the frequency. If either one fails
    // the test both defaults are used, so a configured slope is not mixed with a default one.
    if (std::fabs(c1) < kVibrationEpsilon || std::fabs(c2) < kVibrationEpsilon || c1 > 0.0 || c2 > 0.0) {
        c1 = RobotMotionPara::VibrationControlPara::kDefaultSlope[0];
        c2 = RobotMotionPara::VibrationControlPara::kDefaultSlope[1];
    }
    out[0] = a + c1 * m;
    out[1] = b + c2 * m;
}

namespace {

// Building the RCError is what raises the record; the function then returns its code as the result
// for the caller.
int raiseMoveError(const MoveErrorRow& row, const char* detail) {
    char message[LanguageTable::kTextBufferSize];
    const RCError error(0, kMoveErrorCategory, row.number, LanguageTable::translateInto(row.title, message), detail,
                        RCError::STOP, true, true, "", 0, true);
    return static_cast<int>(error.code);
}

// Turns the numeric id into hex text and has that text translated as the detail. Id 26 becomes
// "0x1A", or "0x1a" when the row asks for lower case.
int raiseMoveError(const MoveErrorRow& row, int id) {
    char idText[kErrorIdTextSize];
    std::snprintf(idText, sizeof(idText), row.lowerHex ? "0x%x" : "0x%X", static_cast<unsigned>(id));
    char detail[kErrorDetailSize];
    return raiseMoveError(row, LanguageTable::translateInto(idText, detail));
}

}  // namespace

// Writes a readable reason when the main planner has refused a spline for a joint limit. On false
// the buffer is untouched, so the caller must not read it.
bool MoveControlNew::describeRefusedSpline(char* out, std::size_t size) const {
    const v::tpl::SplineLimitExcess* e = traj_planner != nullptr ? traj_planner->refusedSplineLimits() : nullptr;
    if (e == nullptr) return false;
    JointMotionBreach b;
    b.kind = e->acceleration ? JointMotionBreach::Kind::kAcceleration : JointMotionBreach::Kind::kSpeed;
    b.joint = static_cast<std::size_t>(e->axis);
    // The planner's figures are in degrees and the breach record takes radians, so value and limit
    // are both converted; 180 becomes about 3.14.
    b.value = e->figure * v::mbl::deg2rad;
    b.limit = e->limit * v::mbl::deg2rad;
    b.describe(kJointSplineMover, out, size);
    return true;
}

// Returns 0 without raising anything when the path type has no row. Otherwise the record is raised
// and its code returned; if the planner is missing the id counts as 0 and the detail starts from
// "0x0".
int MoveControlNew::parseMoveError(const v::rtl::trajPlanPackage& package) {
    const MoveErrorRow row = moveErrorRow(static_cast<int>(package.path_params.pathType));
    v::rtl::MoveBaseNew* planner = nullptr;
    if (row.planner == ErrorPlanner::kMain) planner = traj_planner;
    if (row.planner == ErrorPlanner::kOnline) planner = online_planner;
    if (row.planner == ErrorPlanner::kNone) return 0;
    char reason[kErrorDetailSize];
    // A refused spline names the joint and the limit, which tells more than an id, so it is tried
    // first for every main planner row.
    if (row.planner == ErrorPlanner::kMain && describeRefusedSpline(reason, sizeof reason))
        return raiseMoveError(row, reason);
    return raiseMoveError(row, planner != nullptr ? planner->getErrorID() : 0);
}

// Works like parseMoveError() but with the recovery table and planner, and without the refused
// spline text, which exists for the main planner alone.
int MoveControlNew::parseMoveRecoveryError(const v::rtl::trajPlanPackage& package) {
    const MoveErrorRow row = recoveryErrorRow(static_cast<int>(package.path_params.pathType));
    v::rtl::MoveBaseNew* planner = nullptr;
    if (row.planner == ErrorPlanner::kRecovery) planner = recovery_planner;
    if (row.planner == ErrorPlanner::kOnline) planner = online_planner;
    if (row.planner == ErrorPlanner::kNone) return 0;
    return raiseMoveError(row, planner != nullptr ? planner->getErrorID() : 0);
}

void MoveControlNew::setCombineMotionParams(const v::tpl::WeldInputParams& params, const SingleOp& op1,
                                            const SingleOp& op2, const SingleOp& op3, const SingleOp& op4) {
    weld_params = params;
    combine_ops[0] = op1;
    combine_ops[1] = op2;
    combine_ops[2] = op3;
    combine_ops[3] = op4;
    // The lock covers the hand-over copy and its flag, which handOverPlannerSettings() takes. Two
    // calls before the planner takes them leave only the second set of values.
    std::lock_guard<std::mutex> lock(planner_handover_mutex);
    weld_handover = params;
    weld_handover_pending = true;
}

// Publishing alone does not reach the planner or the tracker: switchPathTrack() reads the stored
// values, so it has to be called afterwards for them to take effect.
void MoveControlNew::setPathTrackParams(const v::tpl::PathTrackParam& params) { path_track_params.publish(params); }

void MoveControlNew::switchPathTrack(const bool& on) {
    path_track_on.store(on);
    v::tpl::PathTrackParam handed;
    if (const auto stored = path_track_params.read()) handed = *stored;
    // Switching off clears both directions in the local copy only. The published parameters keep
    // their flags, so switching on again brings back the earlier choice.
    if (!on) {
        handed.lateralOn = false;
        handed.verticalOn = false;
    }
    // The serial grows with each switch, so the planner side notices a new one even when the
    // parameters are the same as before.
    track_switch.update([&](TrackSwitch& s) {
        s.params = handed;
        ++s.serial;
    });
    if (PathTrackControl* track = GlobalValue::s_path_track_control.load(std::memory_order_acquire))
        track->setTrackParam(handed);
}

void MoveControlNew::handOverSeamTracking() {
    if (traj_planner == nullptr) return;
    if (PathTrackControl* track = GlobalValue::s_path_track_control.load(std::memory_order_acquire)) {
        // The seam tracker measures on the running move; the planner keeps
        // what it measured for a later replay, which shifts the path itself.
        PathTrackControl::RecordedCorrection c;
        while (track->takeRecordedCorrection(c)) (void)traj_planner->recordTrackOffset(c.key, c.lateral, c.vertical);
    }
    // The serial taken last is remembered, so one switch is applied once. If it was 3 and is now
    // 5, only the latest parameters are set and the step between is skipped.
    if (const auto latest = track_switch.read(); latest && latest->serial != track_switch_taken) {
        traj_planner->setTrackParam(latest->params);
        track_switch_taken = latest->serial;
    }
}

void MoveControlNew::handOverPlannerSettings() {
    if (traj_planner == nullptr) return;
    handOverSeamTracking();
    // The lock is only tried, so the caller does not wait for a setter. On a miss the pending flag
    // stays set and a later call hands the values over; seam tracking has already been served
    // above.
    std::unique_lock<std::mutex> lock(planner_handover_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    if (weld_handover_pending) {
        traj_planner->updateCombineMotionParams(weld_handover);
        weld_handover_pending = false;
    }
}

// Setting weld parameters this way also replaces the four stored operations with default ones.
void MoveControlNew::setCombineMotionParams(const v::tpl::WeldInputParams& params) {
    const SingleOp none;
    setCombineMotionParams(params, none, none, none, none);
}

// Gives back what was set last, whether or not the planner has taken it yet.
void MoveControlNew::getCombineMotionParams(v::tpl::WeldInputParams& params, SingleOp& op1, SingleOp& op2,
                                            SingleOp& op3, SingleOp& op4) const {
    params = weld_params;
    op1 = combine_ops[0];
    op2 = combine_ops[1];
    op3 = combine_ops[2];
    op4 = combine_ops[3];
}

void MoveControlNew::switchSingularityControl(const bool& on) {
    if (traj_planner == nullptr) return;
    traj_planner->setSingularityOption(on);
    // The solver's option only lets a singular target pass the IK; the
    // planner's own switch is what runs the look-ahead and the avoidance.
    traj_planner->singularityOpt = on;
}

void MoveControlNew::switchPoseControl(const bool& on) {
    if (traj_planner != nullptr) traj_planner->setPostureOption(on);
}

// With no planner the switch is dropped, not stored, so it has to be set again once there is one.
// The same holds for the neighbouring setters.
void MoveControlNew::switchTorqueLookAhead(const bool& on) {
    if (traj_planner != nullptr) traj_planner->torqueLookAhead = on;
}

void MoveControlNew::switchPowerLookAhead(const bool& on) {
    if (traj_planner != nullptr) traj_planner->powerLookAhead = on;
}

void MoveControlNew::setIKErrorOption(bool on) {
    if (traj_planner != nullptr) traj_planner->ikErrorOption = on;
}

void MoveControlNew::changeTrajVelo(const double& scale) {
    if (traj_planner != nullptr) traj_planner->changeTrajVelo(scale);
}

void MoveControlNew::setResumePathLength(const double& length) {
    if (traj_planner != nullptr) traj_planner->setResumePathLength(length);
}

// True means that no shaping is running any more: both the trajectory and the path shaper must be
// off, and with no planner there is nothing to wait for.
bool MoveControlNew::getMoveVibrationControlStatus() {
    // Without an online planner only the main planner's shapers can still
    // be ringing out.
    if (traj_planner == nullptr) return true;
    return !traj_planner->trajShaperOn && !traj_planner->pathShaperOn;
}

bool MoveControlNew::getMoveTaskExecutingStatus() const {
    // The local copy of the shared pointer keeps the task alive until its state has been read.
    const std::shared_ptr<Task> task = cur_task;
    if (!task) return false;
    const Task::StateTask s = task->getTaskState();
    return s == Task::Running || s == Task::Interrupt;
}

// A jog counts from the time it is the current task until it has ended, so a paused one still
// gives true. Both the arm jog and the external axis kind are covered.
bool MoveControlNew::jogExecuting() const {
    Task* task = cur_task.get();
    if (!task || task->isEnded()) return false;
    const int sub = task->getSubtaskType();
    return sub == MotionKind::kMoveJog || sub == MotionKind::kMoveJogEAxis;
}

}  // namespace rc::control
