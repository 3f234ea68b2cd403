// Calculations that do not move the arm: forward and inverse kinematics,
// the duration of one move, the reachability of a pose sequence and the
// offset path of a seam. Each
// checks its arguments (a failed check answers its empty value and submits
// nothing), fills one calculation task, submits it with block true and reads
// the task's result fields; the calculation and its errors are the task's.
#include "control/channels/rpc/KinematicsRpc.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "control/base/GlobalValue.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Workcell.h"
#include "control/model/StatusFields.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/task/calc/CalKineTask.h"
#include "control/task/calc/KinematicsOperations.h"
#include "control/task/calc/MotionQueryTasks.h"
#include "control/task/calc/PathOffsetCalTask.h"
#include "control/task/calc/ReachabilityCheckTask.h"
#include "control/task/motion/MoveChecks.h"

namespace rc::rpc {

using namespace rc::control;

namespace {

using v::common::kCartesianAxes;
using Pose = std::array<double, kCartesianAxes>;

Pose poseOf(const std::vector<double>& values) {
    Pose p{};
    std::copy_n(values.begin(), std::min<std::size_t>(values.size(), kCartesianAxes), p.begin());
    return p;
}

// The first values of `from` that fit, the rest of `to` untouched.
template <std::size_t N>
void copyFirst(std::array<double, N>& to, const std::vector<double>& from) {
    std::copy_n(from.begin(), std::min(from.size(), N), to.begin());
}

// ---- the duration of one move

// The RPC's move types (the task's kind plus one).
enum TrajTimeType : std::int32_t {
    kJointPercentType = 1,
    kJointAbsoluteType = 2,
    kPosePercentType = 3,
    kPoseAbsoluteType = 4,
    kLinearType = 5,
    kCircularType = 6,
    kKeepOrientationType = 7,
};
constexpr std::int64_t kTrajTimeRefused = -1;

// The first value of `values` that is not finite, counted from 1; 0: none.
std::size_t firstNotFinite(const std::vector<double>& values) {
    const auto at = std::find_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); });
    return at == values.end() ? 0 : static_cast<std::size_t>(at - values.begin()) + 1;
}

// Why the speed of the call is outside its type's range (the planned moves'
// speed bounds, MoveLimits); empty when it is within.
std::string trajSpeedRefusal(std::int32_t type, double vel) {
    char why[96];
    switch (type) {
        case kJointPercentType:
        case kPosePercentType:
            if (vel > 0.0 && vel <= MoveLimits::kMaxPercent) return {};
            std::snprintf(why, sizeof why, "vel %.10g is outside 0 (excluded) to %g %%", vel, MoveLimits::kMaxPercent);
            return why;
        case kJointAbsoluteType:
        case kPoseAbsoluteType:
            if (vel >= MoveLimits::kMinJointSpeed && vel <= MoveLimits::kMaxJointSpeed) return {};
            std::snprintf(why, sizeof why, "vel %.10g is outside %g..%g rad/s", vel, MoveLimits::kMinJointSpeed,
                          MoveLimits::kMaxJointSpeed);
            return why;
        default:
            if (vel >= MoveLimits::kMinCartesian && vel <= MoveLimits::kMaxCartSpeed) return {};
            std::snprintf(why, sizeof why, "vel %.10g is outside %g..%g m/s", vel, MoveLimits::kMinCartesian,
                          MoveLimits::kMaxCartSpeed);
            return why;
    }
}

// Why the task cannot take the request, naming the field as the interface
// does: a type outside 1 to 7, fewer than six start or target values, a
// speed out of range, a circle without its middle pose, a seed longer than
// the task's joint field, a number that is not finite, a missing tool or
// work-object name where the move needs them. Empty when it can.
std::string trajTimeRefusal(const TrajTimeParam& p) {
    char why[128];
    if (p.type < kJointPercentType || p.type > kKeepOrientationType) {
        std::snprintf(why, sizeof why, "type %d is outside %d to %d", p.type, kJointPercentType,
                      kKeepOrientationType);
        return why;
    }
    for (const auto& [name, list] : {std::pair{"start", &p.start}, std::pair{"target", &p.target}})
        if (list->size() < kCartesianAxes) {
            std::snprintf(why, sizeof why, "%s has %zu values, fewer than %d", name, list->size(), kCartesianAxes);
            return why;
        }
    if (std::string speed = trajSpeedRefusal(p.type, p.vel); !speed.empty()) return speed;
    if (p.type == kCircularType && p.middle.size() < kCartesianAxes) {
        std::snprintf(why, sizeof why, "middle has %zu values, fewer than the %d of a circle's middle pose",
                      p.middle.size(), kCartesianAxes);
        return why;
    }
    if (p.qnear.size() > ComputeTrajTimeTask::kJointFields) {
        std::snprintf(why, sizeof why, "qnear has %zu values, more than the %zu joints a seed holds", p.qnear.size(),
                      ComputeTrajTimeTask::kJointFields);
        return why;
    }
    if (!std::isfinite(p.acc)) return "acc is not finite";
    for (const auto& [name, list] : {std::pair{"start", &p.start}, std::pair{"target", &p.target},
                                     std::pair{"middle", &p.middle}, std::pair{"qnear", &p.qnear}})
        if (const std::size_t at = firstNotFinite(*list); at != 0) {
            std::snprintf(why, sizeof why, "%s value %zu is not finite", name, at);
            return why;
        }
    if (p.type >= kPosePercentType && (p.tool.empty() || p.wobj.empty())) {
        std::snprintf(why, sizeof why, "%s is empty: a move of type %d needs a tool and a work object",
                      p.tool.empty() ? "tool" : "wobj", p.type);
        return why;
    }
    return {};
}

// The named tool and work object of the cell into the task; else why not:
// either is not there or its name does not fit the task's field.
std::string trajTimeFrames(ComputeTrajTimeTask& task, const std::string& tool, const std::string& wobj) {
    const std::shared_ptr<Workcell> cell = FileSystem::getInstance()->getWorkcell();
    if (!cell) return "the work cell is not loaded";
    const std::shared_ptr<WorkcellTcp> tcp = cell->findCoordTcp(tool);
    if (!tcp) return "tool names no tool of the work cell";
    const std::shared_ptr<WorkcellUser> user = cell->findCoordUser(wobj);
    if (!user) return "wobj names no work object of the work cell";
    if (!task.setTcpName(tcp->name)) return "tool is longer than the task's name field";
    if (!task.setWobjName(user->name)) return "wobj is longer than the task's name field";
    task.tcp_bias = {tcp->xyz[0], tcp->xyz[1], tcp->xyz[2], tcp->rpy[0], tcp->rpy[1], tcp->rpy[2]};
    task.tcp_mass = tcp->mass;
    task.tcp_centroid = {tcp->centroid[0], tcp->centroid[1], tcp->centroid[2]};
    task.wobj_bias = {user->xyz[0], user->xyz[1], user->xyz[2], user->rpy[0], user->rpy[1], user->rpy[2]};
    return {};
}

}  // namespace

// The lists go to the shared operation; a refusal of any of them is the
// empty list with the operation's reason in the error list, as is a number
// the task's own check refuses at submission (with the task's record).
void KinematicsRpc::calFkine(std::vector<double>& _return, const std::vector<double>& joints_position,
                             const std::vector<double>& tool, const std::vector<double>& wobj) const {
    _return.clear();
    const Built<CalKineTask> built =
        forwardKinematics(KinematicsArgs{joints_position, {}, tool, wobj}, KinematicsRules::forService());
    if (!built.ok()) {
        (void)refusedParameters("cal_fkine", built.refusal.reason);
        return;
    }
    if (callAndExtractTaskRet(built.task, true) == Task::ParameterMismatch) return;
    // A failed solve leaves the pose at the task's zeros.
    _return.assign(built.task->cartesian.begin(), built.task->cartesian.end());
}

void KinematicsRpc::calIkine(std::vector<double>& _return, const std::vector<double>& p,
                             const std::vector<double>& q_near, const std::vector<double>& tool,
                             const std::vector<double>& wobj) const {
    _return.clear();
    const Built<CalKineTask> built = inverseKinematics(KinematicsArgs{q_near, p, tool, wobj}, KinematicsRules::forService());
    if (!built.ok()) {
        (void)refusedParameters("cal_ikine", built.refusal.reason);
        return;
    }
    if (callAndExtractTaskRet(built.task, true) == Task::ParameterMismatch) return;
    // A failed solve leaves the seed in the joint field.
    const auto n = static_cast<std::ptrdiff_t>(kinematicsJoints());
    _return.assign(built.task->joint.begin(), built.task->joint.begin() + n);
}

int64_t KinematicsRpc::calTrajTime(const TrajTimeParam& param) const {
    constexpr const char* kMethod = "cal_traj_time";
    // The answer has no room for the reason: -1, and the record says why.
    if (const std::string why = trajTimeRefusal(param); !why.empty()) {
        (void)refusedParameters(kMethod, why);
        return kTrajTimeRefused;
    }
    auto task = std::make_shared<ComputeTrajTimeTask>();
    task->type = param.type - 1;
    if (param.type <= kPoseAbsoluteType) {
        // Start joints, and target joints or a target pose.
        std::copy_n(param.start.begin(), v::common::kArmJoints, task->joint_start_point.begin());
        std::copy_n(param.target.begin(), v::common::kArmJoints, task->joint_target_point.begin());
        task->joint_vel = param.vel;
        task->joint_acc = param.acc;
    } else {
        if (param.qnear.empty()) {
            // Seeded with where the arm stands, as the move itself would be.
            const std::size_t n = std::min(kinematicsJoints(), ComputeTrajTimeTask::kJointFields);
            std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
            for (std::size_t j = 0; j < n; ++j)
                task->joint_start_point[j] =
                    static_cast<double>(statusJoint(StatusSnapshot::s_data_block, StatusField::ActualJointPosition, j));
        } else {
            copyFirst(task->joint_start_point, param.qnear);
        }
        task->cart_start_point = poseOf(param.start);
        task->cart_target_point = poseOf(param.target);
        if (param.type == kCircularType) task->cart_middle_point = poseOf(param.middle);
        task->cart_vel = param.vel;
        task->cart_acc = param.acc;
        task->circle = param.circle;
        task->scale = param.scale;
    }
    if (param.type >= kPosePercentType) {
        if (const std::string why = trajTimeFrames(*task, param.tool, param.wobj); !why.empty()) {
            (void)refusedParameters(kMethod, why);
            return kTrajTimeRefused;
        }
    }
    // Not run (refused by the dispatcher): no estimate to give.
    if (callAndExtractTaskRet(task, true) != Task::Finished) return kTrajTimeRefused;
    const double ms = std::trunc(task->traj_time);
    // No move lasts anywhere near this; the bound keeps the conversion defined.
    constexpr double kLongestMs = 9.0e18;
    if (!(ms >= 0.0 && ms < kLongestMs)) return kTrajTimeRefused;
    return static_cast<int64_t>(ms);
}

void KinematicsRpc::reachCheck(ReachabilityParam& _return, const std::vector<double>& base,
                               const std::vector<double>& wobj, const std::vector<double>& tool,
                               const std::vector<double>& ref_pos,
                               const std::vector<std::vector<double>>& check_points) const {
    constexpr const char* kMethod = "reach_check";
    _return = ReachabilityParam();
    const int n = GlobalValue::s_joint_count.load();
    // The untouched record answers; the error list says why.
    for (const auto& [name, list] : {std::pair{"base", &base}, std::pair{"wobj", &wobj}, std::pair{"tool", &tool}})
        if (list->size() != kCartesianAxes) {
            (void)refusedBecause(kMethod, "%s has %zu values, not %d", name, list->size(), kCartesianAxes);
            return;
        }
    if (n <= 0 || ref_pos.size() != static_cast<std::size_t>(n)) {
        (void)refusedBecause(kMethod, "ref_pos has %zu values, not the arm's %d joints", ref_pos.size(), n);
        return;
    }
    auto task = std::make_shared<ReachabilityCheckTask>();
    task->base = poseOf(base);
    task->wobj = poseOf(wobj);
    task->tool = poseOf(tool);
    task->ref_joint_pos = poseOf(ref_pos);
    task->check_point.reserve(check_points.size());
    // Missing values read 0, values beyond the sixth are not part of a pose.
    for (const std::vector<double>& point : check_points) task->check_point.push_back(poseOf(point));
    callAndExtractTaskRet(task, true);
    _return.result = task->reachability;
    _return.index = task->index;
    _return.singularity_type = task->singularity_type;
}

void KinematicsRpc::pathOffsetCal(PathOffsetResult& _return, const int32_t path_type,
                                  const std::vector<std::vector<double>>& path_point, const std::string& tool,
                                  const std::string& wobj, const std::vector<double>& path_offset,
                                  const std::vector<double>& path_retract, const std::vector<double>& tool_rotation,
                                  const double path_rotation, const std::vector<double>& weld_rotation,
                                  const int32_t tool_z_offset, const std::vector<int32_t>& path_type_list,
                                  const std::vector<double>& plane_normals, const bool average_height) const {
    _return = PathOffsetResult();
    auto task = std::make_shared<PathOffsetCalTask>();
    task->path_type = path_type;
    task->path_points.reserve(path_point.size());
    for (const std::vector<double>& point : path_point) task->path_points.push_back(poseOf(point));

    // A name that is not found answers 8 but still computes without it; the
    // error list says which name.
    constexpr const char* kMethod = "path_offset_cal";
    auto cell = FileSystem::getInstance()->getWorkcell();
    if (!tool.empty()) {
        const std::shared_ptr<WorkcellTcp> tcp = cell ? cell->findCoordTcp(tool) : nullptr;
        if (tcp && task->setTcpName(tcp->name)) {
            task->use_tcp = true;
            task->tcp_bias = {tcp->xyz[0], tcp->xyz[1], tcp->xyz[2], tcp->rpy[0], tcp->rpy[1], tcp->rpy[2]};
            task->tcp_load = {tcp->mass, tcp->centroid[0], tcp->centroid[1], tcp->centroid[2]};
        } else {
            _return.status_code = refusedParameters(kMethod, tcp ? "tool is longer than the task's name field"
                                                                 : "tool names no tool of the work cell");
        }
    }
    if (!wobj.empty()) {
        const std::shared_ptr<WorkcellUser> user = cell ? cell->findCoordUser(wobj) : nullptr;
        if (user && task->setWobjName(user->name)) {
            task->use_wobj = true;
            task->wobj_bias = {user->xyz[0], user->xyz[1], user->xyz[2], user->rpy[0], user->rpy[1], user->rpy[2]};
        } else {
            _return.status_code = refusedParameters(kMethod, user ? "wobj is longer than the task's name field"
                                                                  : "wobj names no work object of the work cell");
        }
    }

    // Shorter lists leave the remaining values at 0.
    copyFirst(task->path_offset, path_offset);
    copyFirst(task->path_retract, path_retract);
    copyFirst(task->tool_rotation, tool_rotation);
    copyFirst(task->weld_rotation, weld_rotation);
    copyFirst(task->plane_normals, plane_normals);
    task->path_rotation = path_rotation;
    task->tool_z_offset = static_cast<double>(tool_z_offset);
    task->path_type_list = path_type_list;
    task->average_height = average_height;

    callAndExtractTaskRet(task, true);
    _return.path_result.reserve(task->path_result.size());
    for (const Pose& p : task->path_result) _return.path_result.emplace_back(p.begin(), p.end());
}

void PRCRobotHandler::cal_fkine(std::vector<double>& _return, const std::vector<double>& joints_position,
                                const std::vector<double>& tool, const std::vector<double>& wobj) {
    kinematics_.calFkine(_return, joints_position, tool, wobj);
}

void PRCRobotHandler::cal_ikine(std::vector<double>& _return, const std::vector<double>& p,
                                const std::vector<double>& q_near, const std::vector<double>& tool,
                                const std::vector<double>& wobj) {
    kinematics_.calIkine(_return, p, q_near, tool, wobj);
}

int64_t PRCRobotHandler::cal_traj_time(const TrajTimeParam& param) { return kinematics_.calTrajTime(param); }

void PRCRobotHandler::reach_check(ReachabilityParam& _return, const std::vector<double>& base,
                                  const std::vector<double>& wobj, const std::vector<double>& tool,
                                  const std::vector<double>& ref_pos,
                                  const std::vector<std::vector<double>>& check_points) {
    kinematics_.reachCheck(_return, base, wobj, tool, ref_pos, check_points);
}

void PRCRobotHandler::path_offset_cal(PathOffsetResult& _return, const int32_t path_type,
                                      const std::vector<std::vector<double>>& path_point, const std::string& tool,
                                      const std::string& wobj, const std::vector<double>& path_offset,
                                      const std::vector<double>& path_retract, const std::vector<double>& tool_rotation,
                                      const double path_rotation, const std::vector<double>& weld_rotation,
                                      const int32_t tool_z_offset, const std::vector<int32_t>& path_type_list,
                                      const std::vector<double>& plane_normals, const bool average_height) {
    kinematics_.pathOffsetCal(_return, path_type, path_point, tool, wobj, path_offset, path_retract, tool_rotation,
                              path_rotation, weld_rotation, tool_z_offset, path_type_list, plane_normals,
                              average_height);
}

}  // namespace rc::rpc
