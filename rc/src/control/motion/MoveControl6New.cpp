/*
 * Builds the solvers and planners of the six-axis arm, refills the set-point ring from the robot's
 * command state and works out the limits the planners obey. The planners hold pointers to the
 * solvers, so the solvers are made first and deleted last. config() and reset() share one path:
 * the ring is emptied, cur_point is rebuilt from robot_state and the model's frames, and
 * refillRing() queues copies of it, so the ring again starts from what the arm was last commanded.
 * Speed and acceleration limits held in metres and radians become millimetres and degrees here.
 * External axes come from the slow cycle's scheme view, read by the scheme source and the limit
 * parser alike.
 */
#include "control/motion/MoveControl6New.h"

#include <atomic>

#include "control/base/CrashSignal.h"
#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/model/DataBlock.h"
#include "control/filesystem/RobotEventManagement.h"
#include "control/model/EAxisScheme.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/task/Task.h"
#include "control/task/TaskLog.h"
#include "busdevice/control/EAxisControl.h"
#include "kdl/ChainDySolver.h"
#include "kdl/Solver6.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "mbl/Matrix.h"
#include "rtl/planner/EAxisSchemeChains.h"
#include "rtl/online/OnlineMovePlanner6.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace rc::control {

namespace {

constexpr int kMotionChannel = 1;
using v::common::kArmJoints;
using v::common::kCartesianAxes;
using v::common::kTranslationAxes;
// The sizes come from the planner library, so the loops below cover exactly the rows of its result
// records and of the array the scheme source is handed.
constexpr int kVirtualSchemes = v::rtl::kVirtualEAxisSchemeSlots;
constexpr int kSchemes = v::rtl::kEAxisSchemeSlots;
constexpr int kSchemeAxes = v::rtl::kSchemeAxisSlots;

// Speed-scale callback key of the main planner.
constexpr int kVeloScaleCallbackKey = 0;

// Recovery moves: a slow joint move to one point.
constexpr double kRecoveryJointSpeed = 5.0;  // deg/s
// The cast turns the set top bits into a negative id, -16777216.
constexpr int32_t kRecoveryPackageId = static_cast<int32_t>(0xFF000000);
constexpr int32_t kRecoveryAxisCount = kArmJoints;

// Ring refill: more failed enqueues in a row than this is fatal.
constexpr int32_t kQueueFaultLimit = 10;
constexpr std::uint32_t kMoveErrorCategory = 3;
constexpr std::uint32_t kQueueErrorNumber = 0;

// Speed-scale callback: only the first three joints carry enough inertia.
constexpr int kScaledJoints = 3;
// Both thresholds must be exceeded before a joint slows the path: the joint's own inertia term and
// the product of the two vectors handed to the callback.
constexpr double kInertiaThreshold = 10.0;
constexpr double kProductThreshold = 2000000.0;
constexpr double kScaleExponent = 0.2;

// Planner limit defaults of the external-axis tables (deg/s or mm/s, and
// deg/s^2 or mm/s^2).
constexpr double kEAxisDefaultSpeed = 250.0;
constexpr double kEAxisDefaultAcc = 1000.0;
using v::mbl::m2mm;

constexpr int kCheckpointInit = static_cast<int>(0xFF000002);
constexpr int kCheckpointTrajLimit = static_cast<int>(0xFF000020);

// Static, so the missing chain is logged once for the process and not once per controller built.
std::atomic<bool> s_said_chain{false};

// The planners' scheme source: the configured schemes of the slow cycle's
// view (the planners run on that thread), each with the chain and solvers
// it keeps for the planners. Allocates nothing; the shares are taken.
int configuredEAxisSchemes(v::rtl::EAxisSchemeChains (&out)[v::rtl::kEAxisSchemeSlots]) {
    const EAxisSchemeView& view = slowEAxisSchemeLists();
    // The clamp keeps the loop inside out, which has kSchemes entries; configured schemes beyond
    // that are not passed on.
    const int count = static_cast<int>(std::min<std::size_t>(view.configuredCount, kSchemes));
    for (int s = 0; s < count; ++s) {
        const EAxisScheme* scheme = view.configured[static_cast<std::size_t>(s)];
        if (scheme == nullptr) {
            // A missing scheme still takes its slot, emptied, so that index s means the same
            // scheme here as in the view and no earlier content of the slot lives on.
            out[s] = v::rtl::EAxisSchemeChains{};
            continue;
        }
        scheme->plannerChains(out[s]);
    }
    // Entries from the count upwards are left untouched, so the caller must read no further than
    // the returned number.
    return count;
}

// Converts the arm joints alone; the remaining slots of the ten keep what the vector's
// construction gave them.
v::mbl::Vector10 jointVectorDeg(const JointVector& rad) {
    v::mbl::Vector10 out;
    for (int j = 0; j < kArmJoints; ++j) out[j] = rad[j] * v::mbl::rad2deg;
    return out;
}

void copy6(const std::array<double, kCartesianAxes>& in, v::mbl::Vector6& out) {
    for (int i = 0; i < kCartesianAxes; ++i) out[i] = in[i];
}

// Unlike jointVectorDeg this copies all joint slots and changes no unit.
void copyJoints(const JointVector& in, v::mbl::Vector10& out) {
    for (int i = 0; i < v::rtl::kJointSlots; ++i) out[i] = in[i];
}

// Slot k of a planner limit record from the axis's parameters (m or rad
// based): its top speed and acceleration, in mm or deg. With `margin` the
// speed keeps the axis's tolerance below its top (a rotary axis's derived
// one, a linear axis the TCP's `linearTolerance`), never less than it.
void eaxisAxisLimit(const v::busdevice::EAxisControl::EAxisParam& p, double linearTolerance, bool margin,
                    v::rtl::TrajPlanEAxisLimit& record, int k) {
    // The axis type decides two things below: which tolerance is taken off and which unit factor
    // applies.
    const bool linear = p.type == v::busdevice::EAxisControl::kLinear;
    double speed = p.max_velo;
    if (margin) {
        const double m = linear ? linearTolerance : p.derivedVelo;
        // Worked in the axis's own unit, before conversion. A linear axis with a top speed of 0.5
        // m/s and a tolerance of 0.1 gets 0.4, recorded as 400 mm/s; with a top speed of 0.15 the
        // difference of 0.05 is below the tolerance, so 0.1 is kept and 100 mm/s recorded.
        speed = std::max(speed - m, m);
    }
    const double unit = linear ? m2mm : v::mbl::rad2deg;
    record.speed[k] = speed * unit;
    record.acc[k] = p.max_acc * unit;
}

// Which planner a motion parameter set is applied to: the blend-time
// look-ahead belongs to the main planner's blending only.
enum class PlannerRole { kMain, kRecovery };

// Shared by the constructor and setMotionPara(), so a parameter change at run time reaches the
// same planner fields as the start-up values. The joint defaults are converted from radians to
// degrees; the look-ahead settings pass through as they are.
void applyJointDefaults(v::rtl::TrajectoryPlanner& planner, const RobotMotionPara& para, PlannerRole role) {
    planner.curDefaultJointMotion.defaultVel = jointVectorDeg(para.joint_para.joint_default_velo);
    planner.curDefaultJointMotion.defaultAcc = jointVectorDeg(para.joint_para.joint_default_acc);
    planner.curDefaultJointMotion.defaultJerk = jointVectorDeg(para.joint_para.joint_default_jerk);
    planner.setLookAheadIterCount(para.look_ahead_sample);
    planner.torqueLookAhead = para.joint_torque_lookahead;
    planner.powerLookAhead = para.robot_power_lookahead;
    if (role == PlannerRole::kMain) planner.blendTimeLookAhead = para.blendtime_lookahead;
}

}  // namespace

MoveControl6New::MoveControl6New(RobotModel* model, RobotState* state, double fast, double slow)
    : MoveControlNew(model, state, fast, slow) {
    // These hooks are static members of the planner classes, set before the first planner is made
    // so that no planner works without them.
    v::rtl::TrajectoryPlanner::setCheckpointRecorder(&CrashSignal::pushInt);
    v::rtl::MoveBaseNew::setEAxisSchemeSource(&configuredEAxisSchemes);
    // Trigger operations raise custom events from the arm cycle: the registry
    // must exist before the first one fires (making it allocates).
    RobotEventManagement::getInstance();

    if (robot_model->chain != nullptr) {
        // The arm solver is shared by the main, recovery and online planners below, so it has to
        // exist before any of them is built.
        solver = new v::kdl::Solver6(*robot_model->chain, fast_cycle);
        dy_solver = new v::kdl::ChainDySolver(*robot_model->chain, fast_cycle);
    } else {
        tasklog::notAvailableOnce(s_said_chain, "MoveControl6New: robot chain (planners run without kinematics)");
    }
    if (robot_model->elbowChain != nullptr) elbow_solver = new v::kdl::Solver6(*robot_model->elbowChain, fast_cycle);

    const RobotMotionPara& para = robot_model->motionPara;
    traj_planner = new v::rtl::TrajectoryPlanner(solver, true);
    traj_planner->setElbowSolver(elbow_solver);
    traj_planner->setCycleTime(fast_cycle);
    applyJointDefaults(*traj_planner, para, PlannerRole::kMain);
    // The callback captures this, so the planner must not outlive the controller; the destructor
    // deletes it. It is registered on the main planner and not on the recovery planner, whose
    // moves are therefore not scaled by trajVeloScaleFunction().
    traj_planner->registCallBack(kVeloScaleCallbackKey,
                                 [this](const v::mbl::Vector10& a, const v::mbl::Vector10& b,
                                        const v::mbl::Vector10& c, const v::mbl::Vector10& d) {
                                     return trajVeloScaleFunction(a, b, c, d);
                                 });

    recovery_planner = new v::rtl::TrajectoryPlanner(solver, false);
    recovery_planner->setElbowSolver(elbow_solver);
    recovery_planner->setCycleTime(fast_cycle);
    applyJointDefaults(*recovery_planner, para, PlannerRole::kRecovery);

    // Speed and jog moves: the online planner, on the same arm solver.
    v::rtl::OnlineMovePlanner6::setCheckpointRecorder(&CrashSignal::pushInt);
    online_planner = new v::rtl::OnlineMovePlanner6(solver, fast_cycle);
    online_planner->setElbowSolver(elbow_solver);

    // The part of the recovery move that does not change is filled once here, after a clear so
    // that nothing from construction remains. No target point is set at this stage.
    recovery_package.path_params.clear();
    recovery_package.motion_params.clear();
    recovery_package.path_params.pathType = v::tpl::PATH_JOINT2;
    recovery_package.path_params.pointsType = 1;
    recovery_package.motion_params.axis_count = kRecoveryAxisCount;
    for (int j = 0; j < kArmJoints; ++j) {
        // The recovery speed is already in degrees per second, while the acceleration and jerk
        // come from the model in radians and need the factor.
        recovery_package.motion_params.input[j].vmax = kRecoveryJointSpeed;
        recovery_package.motion_params.input[j].amax = para.joint_para.joint_default_acc[j] * v::mbl::rad2deg;
        recovery_package.motion_params.input[j].jmax = para.joint_para.joint_default_jerk[j] * v::mbl::rad2deg;
    }
    // Without blending the recovery move comes to its end point by itself and does not run over
    // into another move.
    recovery_package.blend_params.blendRadius = 0.0;
    recovery_package.blend_params.blendEnabled = false;
    recovery_package.id = kRecoveryPackageId;
}

MoveControl6New::~MoveControl6New() {
    // The planners go before the solvers whose pointers they were given; the main planner's
    // callback also reads dy_solver. Deleting a null pointer does nothing, so a controller built
    // without a chain needs no special case.
    delete traj_planner;
    delete recovery_planner;
    delete online_planner;
    delete dy_solver;
    delete elbow_solver;
    delete solver;
}

int MoveControl6New::init(const std::shared_ptr<Task>& task) {
    CrashSignal::pushInt(kMotionChannel, kCheckpointInit);
    // No task, or one outside the motion family, is not an error: the call returns 0 and nothing
    // is started. A caller cannot tell from 0 alone that a move was accepted.
    if (!task || !inFamily(task->getMainTaskType(), TaskFamily::kMotion)) return 0;
    return moveTaskInit(task);
}

// ---- re-synchronisation ----

void MoveControl6New::rebuildPointFromState(bool withAxisTypes) {
    // Fills cur_point from the last commanded values, not from measured ones, so that planning
    // continues from the set-point without a jump by the tracking error. Call it after the ring is
    // drained and before it is refilled, since the refill copies cur_point.
    v::rtl::TrajPlanResult& m = cur_point.motion;
    const RobotState& s = *robot_state;
    copyJoints(s.commandPosition, m.joint_pos);
    copyJoints(s.commandVelocity, m.joint_vel);
    copyJoints(s.commandAcceleration, m.joint_acc);
    copy6(s.cartCommandPose, m.flange_pos);
    copy6(s.cartCommandVelocity, m.flange_vel);
    copy6(s.cartCommandAcceleration, m.flange_acc);
    m.motion_mode = 0;
    // The TCP pose is the one value read from the status record and not from robot_state; it is
    // kept there in single precision and widened here.
    const FloatPose& tcp = GlobalValue::s_data_robot.tcpCommandPoseUser;
    for (int i = 0; i < kCartesianAxes; ++i) m.tcp_pos[i] = static_cast<double>(tcp[i]);

    v::mbl::Vector6 tool, user, base;
    combinedFrames(tool, user, base);
    m.tool_frame = tool;
    m.wobj_frame = user;
    // The base frame has two sources: the motion part takes the robot state's combined frame,
    // while the point itself takes the model's, read by combinedFrames() above.
    copy6(s.baseFrameCombined, m.base_frame);
    cur_point.wobj_frame = user;
    cur_point.tool_frame = tool;
    cur_point.base_frame = base;

    // The external-axis rows in the layout of the lists published last: a
    // place the arm cycle holds after a change starts where it is held,
    // whatever its row held before.
    cur_point.eaxis_layout = publishedEAxisSchemeRevision();
    for (int sc = 0; sc < kSchemes; ++sc) {
        for (int k = 0; k < kSchemeAxes; ++k) {
            // The robot state keeps the axes of all schemes in one flat row. With three axis slots
            // per scheme, for instance, slot 1 of scheme 2 would be entry 7.
            const int e = kSchemeAxes * sc + k;
            m.eaxis_states[sc].pos[k] = s.eaxisCommandPosition[e];
            m.eaxis_states[sc].vel[k] = s.eaxisCommandVelocity[e];
            m.eaxis_states[sc].acc[k] = s.eaxisCommandAcceleration[e];
            double held = 0.0;
            // A held place overrides the state copied just above. It stands still, so its speed
            // and acceleration must be zero or the planner would start from a motion that does not
            // exist.
            if (heldEAxisCommand(false, static_cast<std::size_t>(e), held)) {
                m.eaxis_states[sc].pos[k] = held;
                m.eaxis_states[sc].vel[k] = 0.0;
                m.eaxis_states[sc].acc[k] = 0.0;
            }
        }
    }
    for (int j = 0; j < kVirtualSchemes; ++j) {
        // A virtual scheme has a single axis, so slot 0 is filled and j alone is the index.
        m.virtual_eaxis_states[j].pos[0] = s.virtualEaxisCommandPosition[j];
        m.virtual_eaxis_states[j].vel[0] = s.virtualEaxisCommandVelocity[j];
        m.virtual_eaxis_states[j].acc[0] = s.virtualEaxisCommandAcceleration[j];
        double held = 0.0;
        if (heldEAxisCommand(true, static_cast<std::size_t>(j), held)) {
            m.virtual_eaxis_states[j].pos[0] = held;
            m.virtual_eaxis_states[j].vel[0] = 0.0;
            m.virtual_eaxis_states[j].acc[0] = 0.0;
        }
    }
    // config() asks for the types; reset() does not and so leaves the types already in cur_point.
    if (!withAxisTypes) return;
    // The types of the listed schemes' axes, so that the set-point converts
    // each axis's values by its own unit; rows without an axis keep theirs.
    std::int32_t type = 0;
    for (int sc = 0; sc < kSchemes; ++sc) {
        for (int k = 0; k < kSchemeAxes; ++k) {
            // The type is written only when the lookup succeeds, because the variable is reused
            // and would otherwise carry the previous axis's type into this row.
            if (publishedEAxisType(false, static_cast<std::size_t>(kSchemeAxes * sc + k), type))
                m.eaxis_states[sc].axis_type[k] = type;
        }
    }
    for (int j = 0; j < kVirtualSchemes; ++j) {
        if (publishedEAxisType(true, static_cast<std::size_t>(j), type)) m.virtual_eaxis_states[j].axis_type[0] = type;
    }
}

void MoveControl6New::combinedFrames(v::mbl::Vector6& tool, v::mbl::Vector6& user, v::mbl::Vector6& base) const {
    // One reader serves all three copies, so tool, user and base come from the same coordinate
    // record.
    const RobotModel::CoordinateRecords::Reader rec = robot_model->coordinate.read();
    if (!rec) {
        tool = v::mbl::Vector6();
        user = v::mbl::Vector6();
        base = v::mbl::Vector6();
        return;
    }
    copy6(rec->tool.coordinate.getCombineBias(), tool);
    copy6(rec->coordinates[kUserCoordinate].getCombineBias(), user);
    copy6(rec->coordinates[kBaseCoordinate].getCombineBias(), base);
}

// Tops the ring up to target and does nothing if it already holds that many. A failed enqueue is
// retried at once, without waiting.
int MoveControl6New::refillRing(int32_t target) {
    while (point_queue.size() < target) {
        // The copy goes through out_point because noteQueuedJoints() reads the joints from there
        // after the enqueue; filling the cell straight from cur_point would leave the weave
        // history with another point.
        out_point = cur_point;
        if (point_queue.enqueue_with([this](PlanResult& cell) { cell = out_point; })) {
            queue_fault_count = 0;
            // These copies are not counted as holds, so the count starts again from zero with the
            // first hold queued after them.
            queued_holds = 0;
            noteQueuedJoints();
            continue;
        }
        // The counter is a member and is cleared by a successful enqueue, so it counts failures in
        // a row. With the limit of 10, the eleventh failure raises the error. It is zeroed first,
        // so that the next refill again has its full allowance.
        if (++queue_fault_count > kQueueFaultLimit) {
            queue_fault_count = 0;
            return raiseQueueFault(false);
        }
    }
    return 0;
}

int MoveControl6New::raiseQueueFault(bool fromPlanningStep) {
    // The planning step's report also goes to the archive and pops up; a
    // re-synchronisation's does not.
    char message[LanguageTable::kTextBufferSize];
    // Both texts are needed at the same time while the record is built, so each has its own
    // buffer.
    char detail[LanguageTable::kTextBufferSize];
    const RCError error(0, kMoveErrorCategory, kQueueErrorNumber,
                        LanguageTable::translateInto("Move state queue fatal error", message),
                        LanguageTable::translateInto("Queue fault times over limit", detail), RCError::STOP, true,
                        fromPlanningStep, "", 0, fromPlanningStep);
    return static_cast<int>(error.code);
}

void MoveControl6New::drainRing() {
    // The points are thrown away unread; the loop ends when the dequeue reports that nothing was
    // taken.
    while (point_queue.dequeue_with([](PlanResult&) {})) {
    }
    // The hold count and the weave history both describe points that were in the ring, so they
    // must be dropped together with it. A kept history would let the next weave check compare new
    // joints with points that were never sent.
    queued_holds = 0;
    weave_check.forget();
}

// The order matters: an undrained ring would count towards the target in refillRing() and keep old
// set-points ahead of the new ones.
int MoveControl6New::config() {
    drainRing();
    rebuildPointFromState(true);
    return refillRing(look_ahead_count);
}

int MoveControl6New::reset() {
    drainRing();
    rebuildPointFromState(false);
    // The planners are stopped before the refill, so that no trajectory from before the reset is
    // continued behind the fresh set-points.
    if (traj_planner != nullptr) traj_planner->setCurTrajStop();
    if (online_planner != nullptr) online_planner->setCurTrajStop();
    if (recovery_planner != nullptr) recovery_planner->setCurTrajStop();
    // One point more than config() queues: with a look-ahead of 10 the ring is filled to 11. If
    // this fails, the error code is returned before any task is let go.
    const int r = refillRing(look_ahead_count + 1);
    if (r != 0) return r;
    // Tasks that have not ended are kept, so a reset does not lose a move that is still in
    // progress. The recovery tasks below follow the same rule.
    if (cur_task && cur_task->isEnded()) setCurTask(nullptr);
    if (prev_task && prev_task->isEnded()) setPrevTask(nullptr);
    for (std::shared_ptr<Task>* t : {&recovery_task, &recovery_move_task}) {
        if (*t && (*t)->isEnded()) t->reset();
    }
    return 0;
}

// ---- limits and speed scaling ----

void MoveControl6New::setMotionPara(const RobotMotionPara& para) {
    if (traj_planner != nullptr) applyJointDefaults(*traj_planner, para, PlannerRole::kMain);
    if (recovery_planner != nullptr) applyJointDefaults(*recovery_planner, para, PlannerRole::kRecovery);
}

void MoveControl6New::parseTrajPlanLimit(v::rtl::TrajPlanLimit& limit) {
    CrashSignal::pushInt(kMotionChannel, kCheckpointTrajLimit);
    const RobotModel& rm = *robot_model;
    // Either condition is enough to bring in the manual speed limit, which then caps the TCP and
    // the elbow alike.
    const bool restricted =
        GlobalValue::s_data_robot.operationMode == kManualMode || GlobalValue::s_data_robot.reduceModeInput;
    const double reduced = rm.manualTcpSpeedLimit - rm.manualTcpSpeedTolerance;

    // The tolerance is kept below the limit but also serves as the floor, which prevents a zero or
    // negative speed when the limit is small. With a limit of 1.5 m/s and a tolerance of 0.1 the
    // result is 1.4; if restricted with a reduced value of 0.23, the planner gets 230 mm/s.
    double v = std::max(rm.tcpSpeedLimit - rm.tcpSpeedTolerance, rm.tcpSpeedTolerance);
    if (restricted) v = std::min(v, reduced);
    limit.tcpSpeedLimit = m2mm * v;
    // The posture limits follow the TCP acceleration limit, so changing that limit moves them as
    // well. A limit of 5 with a factor of 0.5 gives 2500.
    const double posture = m2mm * rm.tcpAccLimit * rm.motionPara.posture_velo_factor2;
    for (double& p : limit.postureLimits) p = posture;
    limit.tcpAccLimit = m2mm * rm.tcpAccLimit;
    double w = std::max(rm.elbowSpeedLimit - rm.elbowSpeedTolerance, rm.elbowSpeedTolerance);
    if (restricted) w = std::min(w, reduced);
    limit.elbowSpeedLimit = m2mm * w;

    for (int k = 0; k < v::rtl::kSafetyToolFrames; ++k) {
        // The list of valid flags may be shorter than the planner's frame slots; a slot without a
        // flag counts as switched off. The size test must come first, as it guards the index.
        const bool on = k < static_cast<int>(rm.safetyToolOffsetValid.size()) && rm.safetyToolOffsetValid[k];
        for (int c = 0; c < kCartesianAxes; ++c) {
            if (!on) {
                // A switched-off frame is written as zeros, since the caller's record may still
                // hold an offset from an earlier call.
                limit.safetyToolFrames[k][c] = 0.0;
            } else {
                const double unit = c < kTranslationAxes ? m2mm : v::mbl::rad2deg;
                limit.safetyToolFrames[k][c] = rm.safetyToolOffset[k][c] * unit;
            }
        }
    }
    for (int j = 0; j < kArmJoints; ++j) {
        limit.jointLimit.jointSpeedLimit[j] =
            v::mbl::rad2deg * rm.keptJointSpeed(static_cast<std::size_t>(j));
        limit.jointLimit.jointAccLimit[j] = v::mbl::rad2deg * rm.jointAccLimit[j];
        // Torque has no angle in it, so it is passed on without the factor used for speed and
        // acceleration.
        limit.jointLimit.jointTorqueLimit[j] = rm.jointTorqueLimit[j];
    }
    // Every slot gets a default first, so the skips further down (no scheme, no valid state, no
    // axis) leave a usable limit. The defaults are already in planner units.
    for (int s = 0; s < v::rtl::kEAxisLimitSchemes; ++s) {
        for (int k = 0; k < v::rtl::kEAxisLimitAxes; ++k) {
            limit.eaxisLimit[s].speed[k] = kEAxisDefaultSpeed;
            limit.eaxisLimit[s].acc[k] = kEAxisDefaultAcc;
            limit.virtualEAxisLimit[s].speed[k] = kEAxisDefaultSpeed;
            limit.virtualEAxisLimit[s].acc[k] = kEAxisDefaultAcc;
        }
    }
    // The schemes' own axes replace the defaults: a configured scheme's
    // axes with a margin below their top speed, a virtual scheme's one axis
    // as configured. The slow cycle's view is the list the parsers packed.
    const EAxisSchemeView& view = slowEAxisSchemeLists();
    const std::size_t configured = std::min<std::size_t>(view.configuredCount, v::rtl::kEAxisLimitSchemes);
    for (std::size_t s = 0; s < configured; ++s) {
        const EAxisScheme* scheme = view.configured[s];
        if (scheme == nullptr || !scheme->getEAxisSchemeValidState()) continue;
        for (int k = 0; k < v::rtl::kEAxisLimitAxes; ++k) {
            v::busdevice::EAxisControl* axis = scheme->getEAxis(k);
            if (axis == nullptr) continue;
            eaxisAxisLimit(axis->getEAxisParam(), rm.tcpSpeedTolerance, true, limit.eaxisLimit[s], k);
        }
    }
    const std::size_t virtuals = std::min<std::size_t>(view.virtualCount, v::rtl::kVirtualEAxisLimitSchemes);
    for (std::size_t m = 0; m < virtuals; ++m) {
        const EAxisScheme* scheme = view.virtuals[m];
        v::busdevice::EAxisControl* axis = scheme != nullptr ? scheme->getEAxis(0) : nullptr;
        if (axis == nullptr) continue;
        // With the margin off, the tolerance argument has no effect and the virtual axis keeps its
        // full configured speed.
        eaxisAxisLimit(axis->getEAxisParam(), rm.tcpSpeedTolerance, false, limit.virtualEAxisLimit[m], 0);
    }
    limit.powerLimit = rm.powerLimit;
}

// Called by the main planner through the registered callback. Returns a factor of at most 1, where
// 1 leaves the speed as planned; the second vector is not used.
double MoveControl6New::trajVeloScaleFunction(v::mbl::Vector10 a, v::mbl::Vector10, v::mbl::Vector10 c,
                                              v::mbl::Vector10 d) {
    if (!robot_model->motionPara.optimum_track) return 1.0;
    // There is no dynamics solver when the model has no chain, and then nothing is scaled.
    if (dy_solver == nullptr) return 1.0;
    v::mbl::Matrix10 inertia;
    // The inertia is evaluated for the arm position in a, so the same speeds can be scaled
    // differently in another pose.
    dy_solver->getLinkInertiaMat(a, inertia);
    double r = 1.0;
    for (int j = 0; j < kScaledJoints; ++j) {
        // Magnitudes are multiplied, so the direction of either value plays no part.
        const double p = std::fabs(c[j]) * std::fabs(d[j]);
        if (inertia(j, j) > kInertiaThreshold && p > kProductThreshold) {
            // The joint asking for the lowest factor decides. A product of 64000000 is 32 times
            // the threshold, and 1/32 to the power 0.2 is 0.5, so the speed is halved; at 4000000
            // the factor is about 0.87. Just above the threshold the factor is close to 1, so
            // scaling sets in without a step in the product.
            r = std::min(r, std::pow(kProductThreshold / p, kScaleExponent));
        }
    }
    return r;
}

}  // namespace rc::control
