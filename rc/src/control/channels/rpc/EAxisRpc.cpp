// External axes through the RPC service: the axis parameters, enabling and
// disabling a configured scheme and the axes' live state; the moves that
// drive schemes alone or together with the arm, the jog of one axis; the
// spiral move and the fixed-frame move.
//
// The configuration operations leave every rule to their tasks, which
// answer with their end state. Only a scheme record whose lists do not fit
// it (not exactly three axis numbers, more than six base values, more than
// three DH rows or four values in a row) or that holds a number that is not
// finite, and an axis record that would turn the
// axis's positions into infinities or NaN for every cycle that reads them is
// refused here (8): a number that is not finite, an encoder resolution of 0
// or below (the counts are divided by it), a screw lead of 0 on a linear
// axis (its targets are divided by it). The moves follow the common
// move build (MoveBuild.h) and add the scheme lists: one name, one target
// of three axis values and one speed per scheme, every name in the
// project's scheme document. A failed check answers 8 and submits nothing.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "busdevice/control/BusControl.h"
#include "busdevice/control/EAxisControl.h"
#include "control/base/GlobalValue.h"
#include "control/base/values/RobotStates.h"
#include "control/filesystem/EAxisSchemeConfig.h"
#include "control/filesystem/FileSystem.h"
#include "control/channels/rpc/MoveBuild.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/task/eaxis/EAxisEnableTasks.h"
#include "control/task/eaxis/EAxisParamTasks.h"
#include "control/task/eaxis/EAxisSchemeTasks.h"
#include "control/task/motion/MoveEAxisTasks.h"
#include "control/task/motion/MoveJogTasks.h"
#include "control/task/motion/MoveSpiralTask.h"
#include "control/task/motion/MoveTasks.h"

namespace rc::rpc {

using namespace rc::control;
using namespace movebuild;

namespace {

// Axis and scheme numbers of the interface; any other number names nothing.
std::string axisName(int32_t num) {
    if (num == 0) return "eaxis1";
    if (num == 1) return "eaxis2";
    return std::string();
}
std::string schemeName(int32_t num) {
    if (num == 0) return "eaxis_scheme_1";
    if (num == 1) return "eaxis_scheme_2";
    return std::string();
}

// The scheme record's lists: three axis numbers, at most six base values,
// at most three DH rows of at most four values.
constexpr std::size_t kSchemeLinks = 3;
constexpr std::size_t kBaseValues = 6;
constexpr std::size_t kDhValues = 4;

// A scheme drives at most three axes; the rest of its six-value row is 0.
constexpr std::size_t kSchemeAxes = 3;
// Slowest scheme speed a move may ask for (m/s or rad/s).
constexpr double kMinSchemeSpeed = 0.00001;

// A value the interface gives as 0 or 1; any other keeps `fallback`.
int32_t flag01(int32_t value, int32_t fallback) { return value == 0 || value == 1 ? value : fallback; }

bool allFinite(const std::vector<double>& values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}

// The scheme lists of a move: as many targets and speeds as names, at most
// the planner's table of schemes, every name stored in the project's scheme
// document (the live schemes are not asked: the motion controller refuses a
// scheme that is not live when it plans), every target exactly three finite
// values, every speed finite and at least kMinSchemeSpeed.
bool schemesValid(const std::vector<std::string>& names, const std::vector<std::vector<double>>& targets,
                  const std::vector<double>& speeds) {
    if (names.empty() || names.size() > MoveData::kMaxSchemes) return false;
    if (targets.size() != names.size() || speeds.size() != names.size()) return false;
    const std::shared_ptr<EAxisSchemeConfig> document = FileSystem::getInstance()->getEAxisSchemeConfig();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].empty() || targets[i].size() != kSchemeAxes || !allFinite(targets[i], kSchemeAxes)) return false;
        if (!(speeds[i] >= kMinSchemeSpeed) || !std::isfinite(speeds[i])) return false;
        if (!document || !document->findEAxisScheme(names[i])) return false;
    }
    return true;
}

void fillSchemes(MoveData& d, const std::vector<std::string>& names, const std::vector<std::vector<double>>& targets,
                 const std::vector<double>& speeds) {
    d.eaxis_scheme_name = names;
    d.eaxis_pos.clear();
    for (const std::vector<double>& t : targets) d.eaxis_pos.push_back(MovePose{t[0], t[1], t[2], 0.0, 0.0, 0.0});
    d.eaxis_vel = speeds;
}

// A pose target given as a list: its first six values, which must be there
// and finite (a shorter list has no pose to move to).
bool leadingPoseValid(const std::vector<double>& p) { return p.size() >= kPoseValues && allFinite(p, kPoseValues); }

// The arm's part of a scheme move: the pose, q_near, tool and work-object
// steps of the arm moves.
struct PoseArgs {
    const std::vector<double>& p;
    double v, a, rad;
    const std::vector<double>& qNear;
    const std::string& tool;
    const std::string& wobj;
    const Op& op;
    bool defAcc;
};

struct SchemeArgs {
    const std::vector<std::string>& names;
    const std::vector<std::vector<double>>& targets;
    const std::vector<double>& speeds;
};

template <class MoveTask>
int32_t poseSchemeMove(PRCRobotHandler& /*handler*/, const SpeedBounds& bounds, const PoseArgs& arm,
                       const SchemeArgs& schemes, bool block) {
    if (!schemesValid(schemes.names, schemes.targets, schemes.speeds)) return refusedParameters(__func__);
    if (!leadingPoseValid(arm.p) || !speedsValid(bounds, arm.v, arm.a, arm.rad)) return refusedParameters(__func__);
    auto task = std::make_shared<MoveTask>();
    MoveData& d = task->getData();
    std::copy_n(arm.p.begin(), kPoseValues, d.target_pose.begin());
    fillSpeeds(d, arm.v, arm.a, arm.rad, arm.defAcc, arm.op);
    qNearStep(d, arm.qNear);
    if (!toolStep(d, arm.tool) || !wobjStep(d, arm.wobj)) return refusedParameters(__func__);
    fillSchemes(d, schemes.names, schemes.targets, schemes.speeds);
    return callAndExtractTaskRet(task, block);
}

struct ArcArgs {
    const std::vector<double>& p1;
    const std::vector<double>& p2;
    bool circle;
    int32_t mode;
    double arcRad;
};

int32_t arcSchemeMove(PRCRobotHandler& /*handler*/, const ArcArgs& arc, const PoseArgs& arm, const SchemeArgs& schemes,
                      bool block) {
    if (!schemesValid(schemes.names, schemes.targets, schemes.speeds)) return refusedParameters(__func__);
    if (!poseValid(arc.p1) || !poseValid(arc.p2) || !speedsValid(kCartesian, arm.v, arm.a, arm.rad))
        return refusedParameters(__func__);
    auto task = std::make_shared<MoveArcEAxisTask>();
    MoveData& d = task->getData();
    std::copy_n(arc.p1.begin(), kPoseValues, d.cross_pose.begin());
    std::copy_n(arc.p2.begin(), kPoseValues, d.target_pose.begin());
    fillSpeeds(d, arm.v, arm.a, arm.rad, arm.defAcc, arm.op);
    d.circle = arc.circle;
    // The planner's arc mode is the low byte, as a signed value.
    d.mode = static_cast<std::int8_t>(static_cast<std::uint8_t>(arc.mode & 0xFF));
    d.arc_rad = arc.arcRad;
    qNearStep(d, arm.qNear);
    if (!toolStep(d, arm.tool) || !wobjStep(d, arm.wobj)) return refusedParameters(__func__);
    fillSchemes(d, schemes.names, schemes.targets, schemes.speeds);
    return callAndExtractTaskRet(task, block);
}

// The tool and work-object steps into a task that keeps them outside the
// move record.
template <class MoveTaskWithFrames>
bool framesStep(MoveTaskWithFrames& task, const std::string& tool, const std::string& wobj) {
    MoveData frames;
    if (!toolStep(frames, tool) || !wobjStep(frames, wobj)) return false;
    task.use_tcp = frames.use_tcp;
    task.tool = frames.tcp;
    task.use_wobj = frames.use_wobj;
    task.wobj = frames.wobj;
    return true;
}

}  // namespace

// ---- Configuration ----

int32_t PRCRobotHandler::set_eaxis_param(const int32_t num, const EAxisParam& param, const bool block) {
    const std::vector<double> numbers{param.ref_velo, param.ref_acc,       param.ref_jerk,  param.max_velo,
                                      param.max_acc,  param.position_bias, param.screw_lead};
    if (!allFinite(numbers, numbers.size()) || !allFinite(param.position_limit, param.position_limit.size()))
        return refusedParameters(__func__);
    setEAxisParamTask::EAxisParam p;
    p.type = flag01(param.type, p.type);
    if (param.encoder_resolution <= 0 || (p.type == v::busdevice::EAxisControl::kLinear && param.screw_lead == 0.0))
        return refusedParameters(__func__);
    auto task = std::make_shared<setEAxisParamTask>();
    task->name = axisName(num);
    p.mode = flag01(param.mode, p.mode);
    p.ref_velo = param.ref_velo;
    p.ref_acc = param.ref_acc;
    p.ref_jerk = param.ref_jerk;
    p.max_velo = param.max_velo;
    p.max_acc = param.max_acc;
    p.encoder_type = flag01(param.encoder_type, p.encoder_type);
    p.encoder_resolution = static_cast<std::uint32_t>(param.encoder_resolution);
    p.position_bias = param.position_bias;
    p.screw_lead = param.screw_lead;
    p.invert = param.invert;
    // A limit the list does not give keeps its start value.
    for (std::size_t i = 0; i < p.position_limit.size() && i < param.position_limit.size(); ++i)
        p.position_limit[i] = param.position_limit[i];
    task->param = p;
    return callAndExtractTaskRet(task, block);
}

int32_t PRCRobotHandler::add_eaxis_scheme(const int32_t num, const bool block) {
    auto task = std::make_shared<addEAxisSchemeTask>();
    task->name = schemeName(num);
    return callAndExtractTaskRet(task, block);
}

int32_t PRCRobotHandler::delete_eaxis_scheme(const int32_t num, const bool block) {
    auto task = std::make_shared<deleteEAxisSchemeTask>();
    task->name = schemeName(num);
    return callAndExtractTaskRet(task, block);
}

// Lists that do not fit the record, or numbers that are not finite, are
// refused (8) before a task is built.
int32_t PRCRobotHandler::set_eaxiss_scheme_param(const int32_t num, const EAxisSchemeParam& param,
                                                 const bool block) {
    if (param.axis_link.size() != kSchemeLinks || param.base.size() > kBaseValues ||
        param.dh.size() > kSchemeAxes || !allFinite(param.base, param.base.size()))
        return refusedParameters(__func__);
    for (const std::vector<double>& row : param.dh)
        if (row.size() > kDhValues || !allFinite(row, row.size())) return refusedParameters(__func__);
    setEAxisSchemeParamTask::EAxisSchemeParam p;
    p.type = param.type == 1 ? 1 : 0;
    std::size_t axes = 0;
    for (const int32_t link : param.axis_link) {
        const std::string name = axisName(link);
        if (!name.empty()) p.axis_name[axes++] = name;
    }
    p.dof = static_cast<std::int32_t>(axes);
    std::copy(param.base.begin(), param.base.end(), p.base.begin());
    for (std::size_t r = 0; r < param.dh.size(); ++r)
        std::copy(param.dh[r].begin(), param.dh[r].end(), p.dh[r].begin());
    p.install = flag01(param.install, p.install);
    p.auto_enable = false;
    auto task = std::make_shared<setEAxisSchemeParamTask>();
    task->name = schemeName(num);
    task->param = p;
    return callAndExtractTaskRet(task, block);
}

int32_t PRCRobotHandler::enable_eaxis_scheme(const std::string& scheme_name) {
    auto task = std::make_shared<enableEAxisSchemeTask>();
    task->name = scheme_name;
    return callAndExtractTaskRet(task, true);
}

int32_t PRCRobotHandler::disable_eaxis_scheme(const std::string& scheme_name) {
    auto task = std::make_shared<disableEAxisSchemeTask>();
    task->name = scheme_name;
    return callAndExtractTaskRet(task, true);
}

// Read without a lock while the arm cycle updates the axes: each value is
// one the cycle has written, the record may mix two cycles.
void PRCRobotHandler::get_eaxis_info(std::vector<EAxissInfo>& _return) {
    _return.clear();
    const int state = GlobalValue::s_state_robot.load();
    if (state == robot_state::kStart || state == robot_state::kInitialize) return;
    const v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    if (bus == nullptr) return;
    for (v::busdevice::EAxisControl* axis : bus->eaxis_controls) {
        if (axis == nullptr) continue;
        EAxissInfo info;
        info.scheme_name = axis->getName();
        info.status = static_cast<int32_t>(axis->getAxisStatus());
        info.pos = axis->getPosition();
        info.vel = axis->getVelocity();
        info.acc = axis->getAcceleration();
        _return.push_back(info);
    }
}

// ---- Moves with schemes ----

int32_t PRCRobotHandler::move_eaxis(const std::vector<std::string>& scheme_name,
                                    const std::vector<std::vector<double>>& epose, const std::vector<double>& v,
                                    const bool block, const Op& op) {
    if (!schemesValid(scheme_name, epose, v)) return refusedParameters(__func__);
    auto task = std::make_shared<MoveEAxisTask>();
    MoveData& d = task->getData();
    rc::control::Op triggers;
    convert_data(triggers, op);
    d.op = triggers;
    fillSchemes(d, scheme_name, epose, v);
    return callAndExtractTaskRet(task, block);
}

int32_t PRCRobotHandler::movej2_eaxis(const std::vector<double>& joints_list, const double v, const double a,
                                      const double rad, const std::vector<std::string>& scheme_name,
                                      const std::vector<std::vector<double>>& epose,
                                      const std::vector<double>& eaxis_v, const bool block, const Op& op,
                                      const bool def_acc) {
    if (!schemesValid(scheme_name, epose, eaxis_v)) return refusedParameters(__func__);
    // The joint values' range is the planner's to judge here, not the handler's.
    const int joints = GlobalValue::s_joint_count.load();
    if (joints <= 0 || joints_list.size() != static_cast<std::size_t>(joints) ||
        joints_list.size() > MoveData::kJointCount || !speedsValid(kJointAbsolute, v, a, rad))
        return refusedParameters(__func__);
    auto task = std::make_shared<Movej2EAxisTask>();
    MoveData& d = task->getData();
    std::copy(joints_list.begin(), joints_list.end(), d.target_pos.begin());
    fillSpeeds(d, v, a, rad, def_acc, op);
    fillSchemes(d, scheme_name, epose, eaxis_v);
    return callAndExtractTaskRet(task, block);
}

int32_t PRCRobotHandler::movej2_pose_eaxis(const std::vector<double>& p, const double v, const double a,
                                           const double rad, const std::vector<double>& qnear,
                                           const std::string& tool, const std::string& wobj,
                                           const std::vector<std::string>& scheme_name,
                                           const std::vector<std::vector<double>>& epose,
                                           const std::vector<double>& eaxis_v, const bool block, const Op& op,
                                           const bool def_acc) {
    return poseSchemeMove<MovejPose2EAxisTask>(*this, kJointAbsolute,
                                               PoseArgs{p, v, a, rad, qnear, tool, wobj, op, def_acc},
                                               SchemeArgs{scheme_name, epose, eaxis_v}, block);
}

int32_t PRCRobotHandler::movel_eaxis(const std::vector<double>& p, const double v, const double a, const double rad,
                                     const std::vector<double>& qnear, const std::string& tool,
                                     const std::string& wobj, const std::vector<std::string>& scheme_name,
                                     const std::vector<std::vector<double>>& epose,
                                     const std::vector<double>& eaxis_v, const bool block, const Op& op,
                                     const bool def_acc) {
    return poseSchemeMove<MovelEAxisTask>(*this, kCartesian, PoseArgs{p, v, a, rad, qnear, tool, wobj, op, def_acc},
                                          SchemeArgs{scheme_name, epose, eaxis_v}, block);
}

int32_t PRCRobotHandler::movec_eaxis(const std::vector<double>& p1, const std::vector<double>& p2, const double v,
                                     const double a, const double rad, const std::vector<double>& qnear,
                                     const std::string& tool, const std::string& wobj,
                                     const std::vector<std::string>& scheme_name,
                                     const std::vector<std::vector<double>>& epose,
                                     const std::vector<double>& eaxis_v, const bool block, const Op& op,
                                     const bool def_acc, const int32_t mode, const double arc_rad) {
    return arcSchemeMove(*this, ArcArgs{p1, p2, false, mode, arc_rad},
                         PoseArgs{p2, v, a, rad, qnear, tool, wobj, op, def_acc},
                         SchemeArgs{scheme_name, epose, eaxis_v}, block);
}

int32_t PRCRobotHandler::move_circle_eaxis(const std::vector<double>& p1, const std::vector<double>& p2,
                                           const double v, const double a, const double rad, const int32_t mode,
                                           const std::vector<double>& qnear, const std::string& tool,
                                           const std::string& wobj, const std::vector<std::string>& scheme_name,
                                           const std::vector<std::vector<double>>& epose,
                                           const std::vector<double>& eaxis_v, const bool block, const Op& op,
                                           const bool def_acc) {
    return arcSchemeMove(*this, ArcArgs{p1, p2, true, mode, 0.0},
                         PoseArgs{p2, v, a, rad, qnear, tool, wobj, op, def_acc},
                         SchemeArgs{scheme_name, epose, eaxis_v}, block);
}

// The jog's speed comes from the axis and the jog-speed setting; `vel`
// only has to be a speed.
int32_t PRCRobotHandler::move_jog_eaxis(const std::string& name, const int32_t direction, const double vel,
                                        const bool block) {
    if (name.empty() || !(vel >= 0.0) || !std::isfinite(vel)) return refusedParameters(__func__);
    auto task = std::make_shared<MoveJogEAxisTask>();
    task->name = name;
    task->jog_direction = direction;
    task->vel = vel;
    return callAndExtractTaskRet(task, block);
}

// ---- Spiral and fixed-frame moves ----

int32_t PRCRobotHandler::move_spiral(const std::vector<double>& p1, const std::vector<double>& p2, const double rev,
                                     const double len, const double r, const int32_t mode, const double v,
                                     const double a, const std::vector<double>& q_near, const std::string& tool,
                                     const std::string& wobj, const bool block, const Op& op, const bool def_acc) {
    constexpr int32_t kToTarget = 1;
    if (!poseValid(p1)) return refusedParameters(__func__);
    if (mode == kToTarget && !poseValid(p2)) return refusedParameters(__func__);
    if (!speedsValid(kCartesian, v, a, 0.0)) return refusedParameters(__func__);
    auto task = std::make_shared<MoveSpiralTask>();
    // The task holds six reference joints; a longer list would be cut.
    if (q_near.size() > task->q_near.size()) return refusedParameters(__func__);
    std::copy_n(p1.begin(), kPoseValues, task->center_pose.begin());
    task->use_q_near = mode == kToTarget;
    if (mode == kToTarget) std::copy_n(p2.begin(), kPoseValues, task->target_pose.begin());
    std::copy(q_near.begin(), q_near.end(), task->q_near.begin());
    task->rev = rev;
    task->axis_length = len;
    task->target_radius = r;
    task->mode = mode;
    task->vel = v;
    task->acc = a;
    task->defined_acc = def_acc;
    if (!framesStep(*task, tool, wobj)) return refusedParameters(__func__);
    rc::control::Op triggers;
    convert_data(triggers, op);
    task->op = triggers;
    return callAndExtractTaskRet(task, block);
}

int32_t PRCRobotHandler::move_fixed(const std::string& tool, const std::string& wobj, const int32_t axis,
                                    const int32_t timer, const std::vector<std::string>& scheme_name,
                                    const std::vector<std::vector<double>>& epose,
                                    const std::vector<double>& eaxis_v, const bool block, const Op& op,
                                    const bool def_acc) {
    if (!schemesValid(scheme_name, epose, eaxis_v)) return refusedParameters(__func__);
    auto task = std::make_shared<MoveFixedTask>();
    MoveData& d = task->getData();
    if (!toolStep(d, tool) || !wobjStep(d, wobj)) return refusedParameters(__func__);
    d.axis = axis;
    d.timer = timer;
    fillSchemes(d, scheme_name, epose, eaxis_v);
    rc::control::Op triggers;
    convert_data(triggers, op);
    d.op = triggers;
    d.defined_acc = def_acc;
    return callAndExtractTaskRet(task, block);
}

}  // namespace rc::rpc
