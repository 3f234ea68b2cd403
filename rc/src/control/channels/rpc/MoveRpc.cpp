// Joint and linear moves, and the move-task build they share: argument
// checks (a list's length before its values), the task, its target, speed
// fields and triggers, the q_near, tool and work-object steps, then the
// common task call. A failed check returns 8 and submits nothing.
#include <cmath>
#include <memory>
#include <vector>

#include "control/base/GlobalValue.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Workcell.h"
#include "control/channels/rpc/MoveBuild.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/task/motion/MoveTasks.h"

namespace rc::rpc {

using namespace rc::control;

namespace movebuild {

constexpr double kJointLimit = 2.0 * kPi;  // rad, either way

// Closed bounds given in degrees reach the client as radians it computed
// in its own order of operations: a relative slack of a few ulps keeps
// 500 * (pi / 180) and 500 * pi / 180 both inside.
constexpr double kBoundSlack = 1e-12;

// Written so that NaN fails every bound.
bool within(double x, double lo, double hi, bool loOpen) {
    const bool aboveLo = loOpen ? x > lo : x >= lo * (1.0 - kBoundSlack);
    const bool belowHi = hi > 0.0 ? x <= hi * (1.0 + kBoundSlack) : std::isfinite(x);
    return aboveLo && belowHi;
}

bool speedsValid(const SpeedBounds& b, double v, double a, double r) {
    return within(v, b.vMin, b.vMax, b.vOpen) && within(a, b.aMin, b.aMax, b.aOpen) && r >= 0.0 && std::isfinite(r);
}

bool jointsValid(const std::vector<double>& joints) {
    const int n = GlobalValue::s_joint_count.load();
    if (n <= 0 || joints.size() != static_cast<std::size_t>(n) || joints.size() > MoveData::kJointCount) return false;
    for (double q : joints)
        if (!(q >= -kJointLimit && q <= kJointLimit)) return false;
    return true;
}

bool poseValid(const std::vector<double>& p) {
    if (p.size() != kPoseValues) return false;
    for (double x : p)
        if (!std::isfinite(x)) return false;
    return true;
}

void fillSpeeds(MoveData& d, double v, double a, double r, bool defAcc, const Op& op) {
    d.vel = v;
    d.acc = a;
    d.rad = r;
    d.defined_acc = defAcc;
    rc::control::Op triggers;
    convert_data(triggers, op);
    d.op = triggers;
}

// q_near: used only when it holds one value per joint.
void qNearStep(MoveData& d, const std::vector<double>& qNear) {
    const int n = GlobalValue::s_joint_count.load();
    d.use_q_near = n > 0 && qNear.size() == static_cast<std::size_t>(n) && qNear.size() <= MoveData::kJointCount;
    if (!d.use_q_near) return;
    for (std::size_t j = 0; j < qNear.size(); ++j) d.q_near[j] = qNear[j];
}

// The tool of that exact name from the work cell; an empty name leaves the
// active tool. False when the name is not there or does not fit the task.
bool toolStep(MoveData& d, const std::string& name) {
    d.use_tcp = false;
    if (name.empty()) return true;
    auto workcell = FileSystem::getInstance()->getWorkcell();
    const std::shared_ptr<WorkcellTcp> tcp = workcell ? workcell->findCoordTcp(name) : nullptr;
    if (!tcp || !d.tcp.setName(tcp->name)) return false;
    d.tcp.bias = {tcp->xyz[0], tcp->xyz[1], tcp->xyz[2], tcp->rpy[0], tcp->rpy[1], tcp->rpy[2]};
    d.tcp.mass = tcp->mass;
    d.tcp.centroid = {tcp->centroid[0], tcp->centroid[1], tcp->centroid[2]};
    d.use_tcp = true;
    return true;
}

// The user coordinate (else frame) of that name, "base" included, from the
// work cell; an empty name leaves the active work object.
bool wobjStep(MoveData& d, const std::string& name) {
    d.use_wobj = false;
    if (name.empty()) return true;
    auto workcell = FileSystem::getInstance()->getWorkcell();
    const std::shared_ptr<WorkcellUser> user = workcell ? workcell->findCoordUser(name) : nullptr;
    if (!user || !d.wobj.setName(user->name)) return false;
    d.wobj.bias = {user->xyz[0], user->xyz[1], user->xyz[2], user->rpy[0], user->rpy[1], user->rpy[2]};
    d.use_wobj = true;
    return true;
}

}  // namespace movebuild

namespace {

using namespace movebuild;

template <class MoveTask>
int32_t jointMove(const SpeedBounds& bounds, const std::vector<double>& joints, double v,
                  double a, double r, bool block, const Op& op, bool defAcc) {
    if (!jointsValid(joints) || !speedsValid(bounds, v, a, r)) return refusedParameters(__func__);
    auto task = std::make_shared<MoveTask>();
    MoveData& d = task->getData();
    for (std::size_t j = 0; j < joints.size(); ++j) d.target_pos[j] = joints[j];
    fillSpeeds(d, v, a, r, defAcc, op);
    return callAndExtractTaskRet(task, block);
}

template <class MoveTask>
int32_t poseMove(const SpeedBounds& bounds, const std::vector<double>& p, double v,
                 double a, double r, const std::vector<double>& qNear, const std::string& tool,
                 const std::string& wobj, bool block, const Op& op, bool defAcc) {
    if (!poseValid(p) || !speedsValid(bounds, v, a, r)) return refusedParameters(__func__);
    auto task = std::make_shared<MoveTask>();
    MoveData& d = task->getData();
    for (std::size_t i = 0; i < kPoseValues; ++i) d.target_pose[i] = p[i];
    fillSpeeds(d, v, a, r, defAcc, op);
    qNearStep(d, qNear);
    // The tool before the work object: with neither known, the tool refuses.
    if (!toolStep(d, tool) || !wobjStep(d, wobj)) return refusedParameters(__func__);
    return callAndExtractTaskRet(task, block);
}

}  // namespace

int32_t PRCRobotHandler::movej(const std::vector<double>& joints_list, const double v, const double a, const double r,
                               const bool block, const Op& op, const bool def_acc) {
    return jointMove<MovejTask>(kPercent, joints_list, v, a, r, block, op, def_acc);
}

int32_t PRCRobotHandler::movej2(const std::vector<double>& joints_list, const double v, const double a,
                                const double r, const bool block, const Op& op, const bool def_acc) {
    return jointMove<Movej2Task>(kJointAbsolute, joints_list, v, a, r, block, op, def_acc);
}

int32_t PRCRobotHandler::movej_pose(const std::vector<double>& p, const double v, const double a, const double r,
                                    const std::vector<double>& q_near, const std::string& tool,
                                    const std::string& wobj, const bool block, const Op& op, const bool def_acc) {
    return poseMove<MovejPoseTask>(kPercent, p, v, a, r, q_near, tool, wobj, block, op, def_acc);
}

int32_t PRCRobotHandler::movej_pose2(const std::vector<double>& p, const double v, const double a, const double r,
                                     const std::vector<double>& q_near, const std::string& tool,
                                     const std::string& wobj, const bool block, const Op& op, const bool def_acc) {
    return poseMove<MovejPose2Task>(kJointAbsolute, p, v, a, r, q_near, tool, wobj, block, op, def_acc);
}

int32_t PRCRobotHandler::movel(const std::vector<double>& p, const double v, const double a, const double r,
                               const std::vector<double>& q_near, const std::string& tool, const std::string& wobj,
                               const bool block, const Op& op, const bool def_acc) {
    return poseMove<MovelTask>(kCartesian, p, v, a, r, q_near, tool, wobj, block, op, def_acc);
}

}  // namespace rc::rpc
