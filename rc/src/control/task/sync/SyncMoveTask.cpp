/*
 * Runs one robot's part of a sync move as a step machine, one pass per call of run. Each pass
 * first tests the conditions that end or pause the task, then counts how long the peer has been
 * silent, and hands the shared step in s_sync_move_state to the handler of the current role.
 * clientApproach gets the client ready by a joint move, by waiting for standstill or by tracking,
 * and sets step 2 when that is done. finish, fail and failWithStop put the step back to 0.
 */
#include "control/task/sync/SyncMoveTask.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdio>
#include <memory>

#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "common/CyclePeriods.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/SyncRegisters.h"
#include "control/filesystem/Globalization.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/task/motion/MoveTaskLinks.h"
#include "control/task/motion/MoveTaskRun.h"
#include "control/task/motion/MoveTasks.h"
#include "kdl/Solver6.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "mbl/Frame.h"

namespace rc::control {

namespace {

// These match SetSyncMoveTask::kServerMode and kClientMode; that task's run stores its mode in
// s_sync_move_role.
constexpr int kServerRole = 0;
constexpr int kClientRole = 1;
constexpr std::uint32_t kSyncErrorCategory = 3;
constexpr std::uint32_t kSyncErrorNumber = 12;
constexpr std::size_t kDetailLimit = 255;
using v::common::kArmJoints;
using v::common::kCartesianAxes;
using v::common::kTranslationAxes;
using v::mbl::rad2deg;
using v::mbl::m2mm;

// Built on first use from the robot's chain; the slow cycle is its only user.
v::kdl::Solver6* startPoseSolver(const RobotModel& model) {
    static std::unique_ptr<v::kdl::Solver6> solver;
    // Without a chain this returns null and the next call tries again; once made, the solver is
    // kept, whatever model is passed later.
    if (!solver && model.chain != nullptr)
        solver = std::make_unique<v::kdl::Solver6>(*model.chain, v::common::kPlanningStep);
    return solver.get();
}

v::mbl::Vector6 toVector(const std::array<double, kCartesianAxes>& a) {
    v::mbl::Vector6 v;
    for (int i = 0; i < kCartesianAxes; ++i) v[i] = a[static_cast<std::size_t>(i)];
    return v;
}

// Returns the record's reason, which the task answers with.
std::string raiseSyncError(const std::string& detail, bool popup) {
    const std::string title = Globalization::T("Sync Move Error");
    std::string text = detail;
    if (text.size() > kDetailLimit) text.resize(kDetailLimit);
    return RCError(0, kSyncErrorCategory, kSyncErrorNumber, title.c_str(), text.c_str(), RCError::STOP, true, false,
                   "", 0, popup)
        .reason();
}

}  // namespace

SyncMoveTask::SyncMoveTask() : registers_(&SyncRegisters::process()) {}

SyncMoveTask::SyncMoveTask(const SyncMoveTask& other)
    : TaskCopy(other),
      syncType(other.syncType),
      toolPose(other.toolPose),
      payloadMass(other.payloadMass),
      payloadCog(other.payloadCog),
      toolGiven(other.toolGiven),
      wobjPose(other.wobjPose),
      wobjGiven(other.wobjGiven),
      scriptValue(other.scriptValue),
      approachMove(other.approachMove),
      streamingTask(other.streamingTask),
      registers_(other.registers_) {
    // An array member cannot be initialised from another array in the list above. A member added
    // to the class has to be added to this constructor by hand; lastFrames_ and silentRuns_ are
    // left out, so a copy counts silence afresh.
    std::copy(std::begin(other.toolName), std::end(other.toolName), std::begin(toolName));
    std::copy(std::begin(other.wobjName), std::end(other.wobjName), std::begin(wobjName));
}

void SyncMoveTask::run(void*) {
    if (isEnded()) return;
    if (!GlobalValue::s_sync_move_active.load()) {
        failWithStop("Sync Move function is deactivated");
        return;
    }
    if (GlobalValue::haltingStopInForce()) {
        GlobalValue::s_sync_move_state = 0;
        setFixedErrorCode(MoveTaskRun::haltingStopReason());
        setToEnd(Error);
        if (MoveTaskController* control = MoveTaskLinks::moveControl()) control->reset();
        return;
    }
    // Set again on each pass while the stop holds; driveApproach hands the command on to the
    // approach move.
    if (GlobalValue::s_safety_stop2.load()) setTaskStateCommand(TSC_Pause);

    // Any change of the counter counts as life, a wrap to a smaller number included. silentRuns_
    // stops at kPeerSilentRuns, so it cannot overflow during a long silence.
    const std::uint32_t frames = registers_->deliveredFrames();
    if (frames != lastFrames_) {
        lastFrames_ = frames;
        silentRuns_ = 0;
    } else if (silentRuns_ < kPeerSilentRuns) {
        ++silentRuns_;
    }

    // Both are read once, so a role changed meanwhile cannot run both handlers in one pass. With a
    // role other than 0 or 1 neither runs and the task goes on.
    const int step = GlobalValue::s_sync_move_state.load();
    const int role = GlobalValue::s_sync_move_role.load();
    if (role == kServerRole) serverStep(step);
    if (role == kClientRole) clientStep(step);
}

void SyncMoveTask::finish() {
    GlobalValue::s_sync_move_state = 0;
    setToEnd(Finished);
}

void SyncMoveTask::failWithStop(const char* detail) {
    // detail is translated here, so callers pass the plain text, whereas fail takes text that is
    // ready to show.
    setErrorCode(raiseSyncError(Globalization::T(detail), true));
    GlobalValue::s_sync_move_state = 0;
    // The old finish flag is cleared before the stop is raised, so the new stop is not taken for
    // one already completed.
    GlobalValue::s_safety_stop1_finish = false;
    GlobalValue::s_safety_stop1 = true;
    setToEnd(Error);
}

void SyncMoveTask::fail(const std::string& detail) {
    setErrorCode(raiseSyncError(detail, false));
    GlobalValue::s_sync_move_state = 0;
    streamingTask.reset();
    setToEnd(Error);
}

bool SyncMoveTask::stillVelocities(int first) const {
    constexpr double kStill = 1e-6;
    for (int i = 0; i < SyncRegisters::kPoseValues; ++i) {
        // Written as a negated <= so that NaN counts as moving; 5e-7 is still, 2e-6 is not.
        if (!(std::fabs(registers_->getFloat(first + i)) <= kStill)) return false;
    }
    return true;
}

void SyncMoveTask::applyToolAndWobj() const {
    RobotModel* model = GlobalValue::s_robot_model.load();
    if (model == nullptr || !model->coordinate) return;
    model->coordinate.update([&](RobotModel::CoordinateRecord& c) {
        c.tool.coordinate.name = toolName;
        c.tool.coordinate.pose = toolPose;
        c.tool.tool.mass = payloadMass;
        for (int i = 0; i < 3; ++i) c.tool.tool.cog[i] = payloadCog[static_cast<std::size_t>(i)];
        // The inertia goes back to its default value, so none of an earlier tool's stays with the
        // new mass and centre.
        c.tool.tool.inertia = decltype(c.tool.tool.inertia)();
        c.userCoordinate().name = wobjName;
        c.userCoordinate().pose = wobjPose;
    });
}

std::array<double, kCartesianAxes> SyncMoveTask::trackingFrame() const {
    v::mbl::Vector6 server;
    for (int i = 0; i < kCartesianAxes; ++i) server[i] = registers_->getFloat(SyncRegisters::kCartPosToolWobj + i);
    const std::array<double, kCartesianAxes> base = GlobalValue::s_sync_base_trans;
    const v::mbl::Frame baseFrame = v::mbl::Frame::fromCartVector(toVector(base), v::mbl::XYZ_FIXED);
    const v::mbl::Frame serverFrame = v::mbl::Frame::fromCartVector(server, v::mbl::XYZ_FIXED);
    // The inverse takes the server's pose out of the frame s_sync_base_trans is given in and into
    // the one it describes. With no rotation, a base at x = 1.0 and a server pose at x = 1.5 give
    // 0.5.
    const v::mbl::Frame tracked(baseFrame.Inverse().homogeneous * serverFrame.homogeneous);
    const v::mbl::Vector6 v = tracked.toCartVector(v::mbl::XYZ_FIXED);
    std::array<double, kCartesianAxes> out{};
    for (int i = 0; i < kCartesianAxes; ++i) out[static_cast<std::size_t>(i)] = v[i];
    return out;
}

int SyncMoveTask::ikTarget(std::array<double, kArmJoints>& joints) const {
    constexpr int kNoSolver = -1;
    RobotModel* model = GlobalValue::s_robot_model.load();
    RobotState* state = GlobalValue::s_robot_state.load();
    if (model == nullptr || state == nullptr || !model->coordinate) return kNoSolver;
    v::kdl::Solver6* solver = startPoseSolver(*model);
    if (solver == nullptr) return kNoSolver;

    // A register no frame has delivered counts as 0.
    v::mbl::Vector6 pose;
    for (int i = 0; i < kCartesianAxes; ++i) {
        const int r = SyncRegisters::kCartPosToolWobj + i;
        const double value = registers_->received(r) ? registers_->getFloat(r) : 0.0;
        // The registers carry m and rad, while the solver takes this pose in mm and degrees: 0.25
        // becomes 250. The reference joints are converted likewise, and the answer is turned back
        // to radians.
        pose[i] = i < kTranslationAxes ? value * m2mm : value * rad2deg;
    }
    const RobotModel::CoordinateRecords::Reader record = model->coordinate.read();
    const RobotModel::CoordinateRecord& c = *record;
    // The model keeps its frames in m and rad.
    solver->setToolAndUserFrame_standard_unit(toVector(c.tool.coordinate.pose),
                                              toVector(c.userCoordinate().getCombineBias()),
                                              toVector(c.baseCoordinate().getCombineBias()));
    solver->userToolToFlangeBaseFrame_Euler(pose);
    v::mbl::Vector6 reference;
    for (int i = 0; i < kArmJoints; ++i) reference[i] = state->jointPosition[static_cast<std::size_t>(i)] * rad2deg;
    v::mbl::Vector6 q;
    const int code = solver->ik(reference, pose, true, q, false);
    if (code != 0) return code;
    // joints is written only on success; on a failure the caller gets the code alone.
    for (int i = 0; i < kArmJoints; ++i) joints[static_cast<std::size_t>(i)] = q[i] / rad2deg;
    return 0;
}

void SyncMoveTask::driveApproach() {
    // approachMove must be set. It runs inside this task's own pass and under this task's command,
    // so a pause reaches it in the same pass.
    approachMove->setTaskStateCommand(getTaskStateCommand());
    approachMove->run(nullptr);
    if (!approachMove->isEnded()) {
        setTaskState(approachMove->getTaskState() == Paused ? Paused : Running);
        return;
    }
    const StateTask end = approachMove->getTaskState();
    approachMove.reset();
    if (end == Finished) {
        GlobalValue::s_sync_move_state = 2;
    } else {
        fail(Globalization::T("Fail to enter sync move"));
    }
}

void SyncMoveTask::clientApproach() {
    constexpr int kJointApproach = 0, kStillJoints = 1, kPoseApproach = 2, kStillCartesian = 3, kTracking = 4;
    constexpr double kApproachSpeed = 30.0;         // percent
    constexpr double kApproachAcceleration = 500.0;  // percent
    std::array<double, kArmJoints> target{};
    switch (syncType) {
    case kJointApproach:
    case kPoseApproach: {
        if (syncType == kJointApproach) {
            for (int i = 0; i < kArmJoints; ++i)
                target[static_cast<std::size_t>(i)] = registers_->getFloat(SyncRegisters::kJointPosCmd + i);
        } else {
            // Solved on each pass, also while the approach is under way, so a pose that becomes
            // unreachable ends the task; the running move keeps the target it was made with.
            const int code = ikTarget(target);
            if (code != 0) {
                char detail[kDetailLimit + 1];
                std::snprintf(detail, sizeof detail, "%s, %s",
                              Globalization::T("Sync move start position illegal").c_str(),
                              Globalization::T(std::to_string(code)).c_str());
                fail(detail);
                return;
            }
        }
        if (approachMove) {
            driveApproach();
            return;
        }
        // The move is only made in this pass; the next one finds it and lets driveApproach run it.
        auto move = std::make_shared<MovejTask>();
        MoveData data;
        for (std::size_t i = 0; i < kArmJoints; ++i) data.target_pos[i] = target[i];
        data.vel = kApproachSpeed;
        data.acc = kApproachAcceleration;
        move->setData(data);
        approachMove = move;
        return;
    }
    case kStillJoints:
        if (stillVelocities(SyncRegisters::kJointVelCmd)) GlobalValue::s_sync_move_state = 2;
        return;
    case kStillCartesian:
        if (stillVelocities(SyncRegisters::kCartVelToolWobj)) GlobalValue::s_sync_move_state = 2;
        return;
    case kTracking: {
        // Nothing is waited for here: the work object is set to the tracked pose and the step goes
        // to 2 in the same pass, even without a model.
        const std::array<double, kCartesianAxes> frame = trackingFrame();
        if (RobotModel* model = GlobalValue::s_robot_model.load(); model != nullptr && model->coordinate) {
            model->coordinate.update([&](RobotModel::CoordinateRecord& c) {
                c.userCoordinate().name = "SyncMoveWobj";
                c.userCoordinate().pose = frame;
            });
        }
        GlobalValue::s_sync_move_state = 2;
        return;
    }
    default:
        return;  // an unknown type stays at step 1 until it is stopped
    }
}

}  // namespace rc::control
