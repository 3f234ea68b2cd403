#include "control/task/param/TeleRoboticsTasks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include <rapidjson/document.h>

#include "common/CartesianAxes.h"
#include "control/base/GlobalValue.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/task/motion/MoveDescribe.h"
#include "control/task/motion/MoveRequest.h"
#include "control/task/motion/MoveTaskRun.h"
#include "control/task/motion/ServoMoveInterface.h"
#include "control/task/motion/ServoMoveTaskSteps.h"
#include "kdl/Solver6.h"
#include "mbl/Constants.h"

namespace rc::control {

namespace {

using v::common::kCartesianAxes;
using v::common::kTranslationAxes;

// The kinematics solver's own time step (s), not the period of a cycle:
// the stream solves on the arm cycle and the enable check on the slow
// cycle with it alike, and the position inverse kinematics does not read it.
constexpr double kIkSolverOwnStep = 0.016;
constexpr bool kContinuous = true;
constexpr bool kUnused = false;

// One solver per thread that solves (the stream on the arm cycle, the enable
// check on the slow cycle): built once from the robot model's chain and kept
// for the process. get() is lock-free once built; the stream has it built
// on the request's thread before its first tick.
class SharedSolver {
public:
    v::kdl::Solver6* get() {
        if (v::kdl::Solver6* built = built_.load(std::memory_order_acquire)) return built;
        const std::lock_guard<std::mutex> lock(building_);
        if (solver_ == nullptr) {
            const RobotModel* model = GlobalValue::s_robot_model.load(std::memory_order_acquire);
            if (model == nullptr || model->chain == nullptr) return nullptr;
            solver_ = std::make_unique<v::kdl::Solver6>(*model->chain, kIkSolverOwnStep);
            built_.store(solver_.get(), std::memory_order_release);
        }
        return solver_.get();
    }

private:
    std::mutex building_;
    std::unique_ptr<v::kdl::Solver6> solver_;
    std::atomic<v::kdl::Solver6*> built_{nullptr};
};

SharedSolver& streamSolver() {
    static SharedSolver solver;
    return solver;
}

SharedSolver& enableSolver() {
    static SharedSolver solver;
    return solver;
}

// The inverse kinematics of a pose (mm, deg) near the reference (deg); 0 or
// the solver's failure (also: no solver).
int solve(v::kdl::Solver6* solver, const std::array<double, kArmJoints>& reference,
          const std::array<double, kCartesianAxes>& pose, std::array<double, kArmJoints>& result) {
    if (solver == nullptr) return -1;
    v::kdl::Vector6 ref;
    v::kdl::Vector6 target;
    v::kdl::Vector6 q;
    for (int i = 0; i < kArmJoints; ++i) ref[i] = reference[static_cast<std::size_t>(i)];
    for (int i = 0; i < kCartesianAxes; ++i) target[i] = pose[static_cast<std::size_t>(i)];
    const int r = solver->ik(ref, target, kContinuous, q, kUnused);
    for (int i = 0; i < kArmJoints; ++i) result[static_cast<std::size_t>(i)] = q[i];
    return r;
}

[[noreturn]] void refuse(const char* key, const char* what) {
    throw std::logic_error(std::string("\"") + key + "\" " + what);
}

const rapidjson::Value* listOf(const MoveRequest& req, const char* key) {
    const rapidjson::Value* req_value = req.value();
    if (req_value == nullptr) return nullptr;
    const auto it = req_value->FindMember(key);
    if (it == req_value->MemberEnd()) return nullptr;
    if (!it->value.IsArray()) refuse(key, "is not a list");
    return &it->value;
}

// The first `capacity` numbers of a list into out[0..]; a missing key
// leaves `out`; `exact` refuses a list of another length.
template <std::size_t N>
void readNumbers(const MoveRequest& req, const char* key, std::array<double, N>& out, std::size_t capacity,
                 bool exact) {
    const rapidjson::Value* list = listOf(req, key);
    if (list == nullptr) return;
    if (exact && list->Size() != capacity) refuse(key, "does not hold the full count of values");
    const std::size_t n = std::min<std::size_t>(list->Size(), capacity);
    for (std::size_t i = 0; i < n; ++i) {
        const rapidjson::Value& v = (*list)[static_cast<rapidjson::SizeType>(i)];
        if (!v.IsNumber()) refuse(key, "holds a value that is not a number");
        out[i] = v.GetDouble();
    }
}

template <std::size_t N>
void readFlags(const MoveRequest& req, const char* key, std::array<bool, N>& out) {
    const rapidjson::Value* list = listOf(req, key);
    if (list == nullptr) return;
    const std::size_t n = std::min<std::size_t>(list->Size(), N);
    for (std::size_t i = 0; i < n; ++i) out[i] = (*list)[static_cast<rapidjson::SizeType>(i)].IsTrue();
}

// {"id":..,"task":..,"res":{"success":..,"error":..,"errorid":..}: the base
// reply with the error code added to "res", still open after "}".
std::string replyWithCode(const std::string& base, int code) {
    // The base reply ends in "}}": the code goes before the inner brace.
    std::string out = base.substr(0, base.size() - 2);
    out += ",\"errorid\":";
    out += std::to_string(code);
    out += '}';
    return out;
}

void appendValues(std::string& out, const double* v, std::size_t n) {
    char text[48];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(text, sizeof text, i + 1 < n ? "%f," : "%f", v[i]);
        out += text;
    }
}

double determinant(const std::array<double, 9>& c) {
    // Column by column: c[0..2] the first column.
    return c[0] * (c[4] * c[8] - c[7] * c[5]) - c[3] * (c[1] * c[8] - c[7] * c[2]) +
           c[6] * (c[1] * c[5] - c[4] * c[2]);
}

}  // namespace

// ---- the stream ----

TeleRoboticsTask::TeleRoboticsTask(const TeleRoboticsTask& other)
    : TaskCopy(other),
      std::enable_shared_from_this<TeleRoboticsTask>(),
      target_joints(other.target_joints),
      current_joints(other.current_joints),
      servo_type(other.servo_type),
      vel(other.vel),
      acc(other.acc),
      kp(other.kp),
      kd(other.kd),
      flange_force(other.flange_force),
      error_code(other.error_code),
      master_pose(other.master_pose),
      ik_reference(other.ik_reference),
      ik_result(other.ik_result),
      joints_given(other.joints_given) {}

std::string TeleRoboticsTask::getDescribe() {
    return MoveDescribe("TeleRoboticsTask:")
        .reals("pos:", target_joints.data(), kJoints)
        .reals("current_joint:", current_joints.data(), kJoints)
        .integer("type:", servo_type)
        .real("vel:", vel)
        .real("acc:", acc)
        .real("kp:", kp)
        .realLast("kd:", kd)
        .str();
}

void TeleRoboticsTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::array<double, kJoints> joints = current_joints;
    bool given = joints_given;
    double kpRead = kDefaultKp, kdRead = kDefaultKd, velRead = 0.0, accRead = 0.0;
    readRequestObject(text, [&](const MoveRequest& req) {
        given = given || listOf(req, "current_joint") != nullptr;
        readNumbers(req, "current_joint", joints, kJoints, false);
        if (req.has("kp")) kpRead = req.number("kp");
        if (req.has("kd")) kdRead = req.number("kd");
        // The law is a = kp e - kd q' towards the master's joints: without
        // stiffness it only brakes the arm to rest (the stream would answer
        // success and follow nothing), without damping it swings the arm
        // about the master's pose for good, and a negative gain runs it away.
        if (!(kpRead > 0.0)) refuse("kp", "is not above 0: the arm would not follow the master");
        if (!(kdRead > 0.0)) refuse("kd", "is not above 0: the arm would not settle on the master's pose");
        // A limit of 0 holds the arm where it stands: a stream without one
        // would answer success and follow nothing.
        if (!req.has("vel")) refuse("vel", "is missing: the speed limit the arm follows the master with");
        if (!req.has("acc")) refuse("acc", "is missing: the acceleration limit the arm follows the master with");
        velRead = req.number("vel");
        accRead = req.number("acc");
    });
    applyRequestHeader(header);
    current_joints = joints;
    joints_given = given;
    kp = kpRead;
    kd = kdRead;
    vel = velRead;
    acc = accRead;
    // Built here, off the arm cycle, so the first tick does not build it.
    streamSolver().get();
}

std::string TeleRoboticsTask::toString() {
    std::string out = replyWithCode(Task::toString(), error_code);
    out += ",\"flange_force\":[";
    char text[40];
    for (std::size_t i = 0; i < flange_force.size(); ++i) {
        std::snprintf(text, sizeof text, i == 0 ? "%.17g" : ",%.17g", flange_force[i]);
        out += text;
    }
    out += "]}";
    return out;
}

void TeleRoboticsTask::fail(ErrorCode code) {
    error_code = code;
    setTaskState(Task::Error);
}

void TeleRoboticsTask::checkDirectionLimits(const TeleRoboParam& p) {
    for (std::size_t i = 0; i < TeleRoboParam::kAxes; ++i) {
        if (!p.direction_limit_switch[i]) continue;
        // x, z and rx are bounded from above, y, ry and rz from below.
        const bool upper = i % 2 == 0;
        const double v = master_pose[i];
        const double limit = p.direction_limit_value[i];
        if (upper ? v > limit : v < limit) fail(kDirectionLimit);
    }
}

void TeleRoboticsTask::solveMasterPose() {
    std::copy_n(current_joints.begin(), kArmJoints, ik_reference.begin());
    if (solve(streamSolver().get(), ik_reference, master_pose, ik_result) != 0) fail(kIkFailed);
    std::copy_n(ik_result.begin(), kArmJoints, target_joints.begin());
}

void TeleRoboticsTask::servoStep() {
    if (StreamTaskSteps::isEndState(getTaskState())) return;
    ServoMoveInterface* servo = GlobalValue::s_servo_move.load(std::memory_order_acquire);
    const std::shared_ptr<Task> self = weak_from_this().lock();
    if (servo == nullptr || self == nullptr) {
        // Nothing can follow the targets: refused as at the follower's start,
        // with no move to stop.
        fail(kServoRefused);
        return;
    }
    ServoStreamTarget target;
    for (std::size_t j = 0; j < kJoints; ++j) target.joints[j] = target_joints[j] * v::mbl::deg2rad;
    target.vel = vel;
    target.acc = acc;
    target.kp = kp;
    target.kd = kd;
    if (servo->follow(self, target) != 0) {
        StreamTaskSteps::failStop();
        fail(kServoRefused);
        return;
    }
    followed_ = true;
    if (StreamTaskSteps::isEndState(getTaskState())) return;
    if (servo->execute(self) != 0) {
        StreamTaskSteps::failStop();
        fail(kServoStepFailed);
    }
}

void TeleRoboticsTask::checkFlangeForce(const TeleRoboParam& p) {
    const RobotState* state = GlobalValue::s_robot_state.load(std::memory_order_acquire);
    if (state == nullptr) return;
    for (std::size_t i = 0; i < TeleRoboParam::kAxes; ++i) {
        flange_force[i] = state->tcpForce[i];
        if (std::fabs(flange_force[i]) - std::fabs(p.robot_flange_protect_force[i]) > kForceTolerance) {
            fail(kFlangeForce);
        }
    }
}

void TeleRoboticsTask::run(void*) {
    if (isEnded()) {
        GlobalValue::s_robot_control_mode = StreamTaskSteps::kPlannedControl;
        return;
    }
    ServoMoveInterface* servo = GlobalValue::s_servo_move.load(std::memory_order_acquire);
    if (StreamTaskSteps::safetyStopped()) {
        if (servo != nullptr) servo->reset();
        GlobalValue::s_moving_with_force_control = false;
        GlobalValue::s_robot_control_mode = StreamTaskSteps::kPlannedControl;
        setFixedErrorCode(MoveTaskRun::haltingStopReason());
        setToEnd(Task::Error);
        StreamTaskSteps::resetMoveControl();
        return;
    }
    GlobalValue::s_robot_control_mode = StreamTaskSteps::kStreamedControl;
    if (!GlobalValue::s_telerobo_enable.load(std::memory_order_acquire)) {
        fail(kNotEnabled);
        setToEnd(Task::Error);
    }
    StreamTaskSteps::pauseOnProtectiveStop(*this);
    const TeleRoboParam& p = TeleRoboticsRecord::s_tele_robotics.takeForCycle();
    master_pose = p.master_pose;
    if (!joints_given) {
        // No reference in the request: the arm's present joints, so the
        // solution stays on the arm's own branch.
        if (const RobotState* state = GlobalValue::s_robot_state.load(std::memory_order_acquire)) {
            for (std::size_t j = 0; j < kJoints; ++j) current_joints[j] = state->jointPosition[j] * v::mbl::rad2deg;
        }
        joints_given = true;
    }
    checkDirectionLimits(p);
    solveMasterPose();
    if (!isEnded()) servoStep();
    checkFlangeForce(p);
    StreamTaskSteps::endOnEndState(*this);
    if (isEnded()) {
        // The follower lets go of this task: a later servo move must not
        // end it a second time. A stream that never reached the follower
        // leaves another task's hold alone.
        if (servo != nullptr && followed_) servo->reset();
        StreamTaskSteps::resetMoveControl();
        GlobalValue::s_robot_control_mode = StreamTaskSteps::kPlannedControl;
    }
}

// ---- the enable switch ----

std::string TeleRoboticsEnable::getDescribe() {
    return std::string("TeleRoboticsEnableTask:active:") + (active ? "1" : "0");
}

void TeleRoboticsEnable::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    bool read = false;
    readRequestObject(text, [&](const MoveRequest& req) { read = req.flag("active"); });
    applyRequestHeader(header);
    active = read;
}

std::string TeleRoboticsEnable::toString() { return replyWithCode(Task::toString(), error_code) + "}"; }

TeleRoboticsEnable::ErrorCode TeleRoboticsEnable::check() {
    if (StreamTaskSteps::safetyStopped()) return kSafetyStop;
    if (GlobalValue::s_data_robot.operationMode == kAutomaticOperation) return kAutoMode;
    const RobotState* state = GlobalValue::s_robot_state.load(std::memory_order_acquire);
    if (state == nullptr) return kIkFailed;
    std::array<double, kArmJoints> reference{};
    std::array<double, kCartesianAxes> pose{};
    std::array<double, kArmJoints> result{};
    for (std::size_t i = 0; i < kArmJoints; ++i) reference[i] = state->jointPosition[i] * v::mbl::rad2deg;
    // The live flange pose is in m and rad; the solver takes mm and deg.
    for (std::size_t i = 0; i < kCartesianAxes; ++i)
        pose[i] = state->flangePose[i] * (i < kTranslationAxes ? 1000.0 : v::mbl::rad2deg);
    if (solve(enableSolver().get(), reference, pose, result) != 0) return kIkFailed;
    const TeleRoboParam p = TeleRoboticsRecord::s_tele_robotics.parameters();
    if (p.force_scaling_factor < kMinScaling || p.motion_scaling_factor < kMinScaling) return kBadParameters;
    // Written as a negated comparison so that a non-number fails.
    if (!(std::fabs(determinant(p.rotation) - 1.0) <= kDeterminantTolerance)) return kBadParameters;
    return kNone;
}

void TeleRoboticsEnable::run(void*) {
    error_code = check();
    if (error_code != kNone) {
        GlobalValue::s_telerobo_enable = false;
        setToEnd(Task::Error);
        return;
    }
    GlobalValue::s_telerobo_enable = active;
    setToEnd(Task::Finished);
}

// ---- the parameters ----

std::string TeleRoboticsSetTask::getDescribe() {
    const TeleRoboParam& p = param;
    std::string out = MoveDescribe("TeleRoboticsSetTask:")
                          .real("forec_scale:", p.force_scaling_factor)
                          .real("motion_scale:", p.motion_scaling_factor)
                          .real("openhaptics_protect_force:", p.openhaptics_protect_force)
                          .reals("robot_flange_protect_force:", p.robot_flange_protect_force.data(),
                                 TeleRoboParam::kAxes)
                          .str();
    out += "direction_limit_switch:";
    for (std::size_t i = 0; i < TeleRoboParam::kAxes; ++i) {
        out += p.direction_limit_switch[i] ? '1' : '0';
        out += i + 1 < TeleRoboParam::kAxes ? ',' : ' ';
    }
    out += "direction_limit_value:";
    appendValues(out, p.direction_limit_value.data(), TeleRoboParam::kAxes);
    out += " rotation:";
    // Row by row, as the request gives it.
    std::array<double, TeleRoboParam::kRotation> rows{};
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c) rows[3 * r + c] = p.rotation[3 * c + r];
    appendValues(out, rows.data(), rows.size());
    return out;
}

void TeleRoboticsSetTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    TeleRoboParam read = param;
    readRequestObject(text, [&](const MoveRequest& req) {
        read.force_scaling_factor = req.number("force_scaling_factor");
        read.motion_scaling_factor = req.number("motion_scaling_factor");
        read.openhaptics_protect_force = req.number("openhaptics_protect_force");
        readNumbers(req, "robot_flange_protect_force", read.robot_flange_protect_force, TeleRoboParam::kAxes, true);
        readFlags(req, "direction_limit_switch", read.direction_limit_switch);
        readNumbers(req, "direction_limit_value", read.direction_limit_value, TeleRoboParam::kAxes, false);
        std::array<double, TeleRoboParam::kRotation> rows{};
        for (std::size_t r = 0; r < 3; ++r)
            for (std::size_t c = 0; c < 3; ++c) rows[3 * r + c] = read.rotation[3 * c + r];
        readNumbers(req, "rotation", rows, TeleRoboParam::kRotation, true);
        for (std::size_t r = 0; r < 3; ++r)
            for (std::size_t c = 0; c < 3; ++c) read.rotation[3 * c + r] = rows[3 * r + c];
    });
    applyRequestHeader(header);
    param = read;
}

void TeleRoboticsSetTask::run(void*) {
    TeleRoboticsRecord::s_tele_robotics.postParameters(param);
    setToEnd(Task::Finished);
}

}  // namespace rc::control
