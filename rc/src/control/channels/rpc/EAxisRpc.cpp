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
// axis (its targets are divided by it). The moves' arm part and their
// scheme lists, and the spiral, are the shared move operations'
// (MotionOperations.h: fillPlannedMove, fillSchemes, spiral under the
// service's rules and the interface's names, MoveBuild.h). A failed check
// answers 8, its "Task refused" record naming the record's member by the
// interface, its value and the rule, and submits nothing.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "busdevice/control/BusControl.h"
#include "busdevice/control/EAxisControl.h"
#include "common/CartesianAxes.h"
#include "control/base/GlobalValue.h"
#include "control/base/values/RobotStates.h"
#include "control/filesystem/EAxisSchemeConfig.h"
#include "control/filesystem/FileSystem.h"
#include "control/channels/rpc/EAxisRpc.h"
#include "control/channels/rpc/MoveBuild.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/task/BoundsWalk.h"
#include "control/task/UnusableValue.h"
#include "control/task/eaxis/EAxisEnableTasks.h"
#include "control/task/eaxis/EAxisParamTasks.h"
#include "control/task/eaxis/EAxisSchemeTasks.h"
#include "control/task/motion/MoveEAxisTasks.h"
#include "control/task/motion/MoveJogTasks.h"
#include "control/task/motion/MoveSpiralTask.h"
#include "control/task/motion/MotionOperations.h"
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
constexpr std::size_t kBaseValues = v::common::kCartesianAxes;
constexpr std::size_t kDhValues = 4;

// A scheme drives at most three axes; the rest of its six-value row is 0.
constexpr std::size_t kSchemeAxes = 3;

// A value the interface gives as 0 or 1; any other keeps `fallback`.
int32_t flag01(int32_t value, int32_t fallback) { return value == 0 || value == 1 ? value : fallback; }

// The first value of `values` that is not finite, named as the record's
// member `field` ("position_limit[2] nan is not finite"; `row` 0 for a
// plain list); empty when all are.
std::string notFinite(const char* field, const std::vector<double>& values, std::size_t row = 0) {
    BoundsWalk walk;
    walk.finite(field, values.data(), values.size());
    UnusableValue found = walk.found();
    found.row = row;
    return describe(found);
}

// Why the axis record would give the axis infinite or NaN positions, in
// the interface's names, or empty; `type` is the kind the record is given.
std::string axisRecordRefusal(const EAxisParam& param, int32_t type) {
    const struct {
        const char* name;
        double value;
    } numbers[] = {{"ref_velo", param.ref_velo}, {"ref_acc", param.ref_acc},
                   {"ref_jerk", param.ref_jerk}, {"max_velo", param.max_velo},
                   {"max_acc", param.max_acc},   {"position_bias", param.position_bias},
                   {"screw_lead", param.screw_lead}};
    for (const auto& n : numbers)
        if (!std::isfinite(n.value)) return describe(UnusableValue{n.name, 0, 0, n.value, "is not finite"});
    if (std::string why = notFinite("position_limit", param.position_limit); !why.empty()) return why;
    char text[96];
    if (param.encoder_resolution <= 0) {
        std::snprintf(text, sizeof text, "encoder_resolution %d is not above 0", param.encoder_resolution);
        return text;
    }
    if (type == v::busdevice::EAxisControl::kLinear && param.screw_lead == 0.0)
        return "screw_lead is 0 on a linear axis";
    return {};
}

// Why the scheme record's lists do not fit it, or one of its numbers is not
// finite, in the interface's names; empty when they do and all are.
std::string schemeRecordRefusal(const EAxisSchemeParam& param) {
    char text[96];
    const auto count = [&](const char* format, std::size_t given, std::size_t fits) {
        std::snprintf(text, sizeof text, format, given, fits);
        return std::string(text);
    };
    if (param.axis_link.size() != kSchemeLinks)
        return count("axis_link has %zu values, not %zu", param.axis_link.size(), kSchemeLinks);
    if (param.base.size() > kBaseValues)
        return count("base has %zu values, more than %zu", param.base.size(), kBaseValues);
    if (param.dh.size() > kSchemeAxes) return count("dh has %zu rows, more than %zu", param.dh.size(), kSchemeAxes);
    if (std::string why = notFinite("base", param.base); !why.empty()) return why;
    for (std::size_t r = 0; r < param.dh.size(); ++r) {
        const std::vector<double>& row = param.dh[r];
        if (row.size() > kDhValues) {
            std::snprintf(text, sizeof text, "dh row %zu has %zu values, more than %zu", r + 1, row.size(), kDhValues);
            return text;
        }
        if (std::string why = notFinite("dh", row, r + 1); !why.empty()) return why;
    }
    return {};
}

// A pose target given as a list: its first six values when it holds at
// least six (a shorter list has no pose to move to and is refused).
std::vector<double> leadingPose(const std::vector<double>& p) {
    if (p.size() < v::common::kCartesianAxes) return p;
    return std::vector<double>(p.begin(), p.begin() + v::common::kCartesianAxes);
}

PlannedMoveArgs armArgs(const std::vector<double>& target, double v, double a, double rad,
                        const std::vector<double>& qNear, const std::string& tool, const std::string& wobj,
                        const Op& op, bool defAcc) {
    PlannedMoveArgs arm = plannedArgs(target, v, a, rad, tool, wobj, op, defAcc);
    arm.qNear = qNear;
    return arm;
}

// The scheme lists first, then the arm's part, each through its shared
// operation under the service's rules.
template <class MoveTask>
int32_t schemeMove(const char* method, PlannedMoveKind kind, const PlannedMoveArgs& arm, const MoveRules& rules,
                   const SchemeArgs& schemes, bool block) {
    auto task = std::make_shared<MoveTask>();
    MoveData& d = task->getData();
    if (const OperationRefusal r = fillSchemes(schemes, schemeRules(), d); !r.reason.empty())
        return refusedParameters(method, r.reason);
    if (const OperationRefusal r = fillPlannedMove(kind, arm, rules, d); !r.reason.empty())
        return refusedParameters(method, r.reason);
    return callAndExtractTaskRet(task, block);
}

}  // namespace

// ---- Configuration ----

int32_t EAxisRpc::setEAxisParam(const int32_t num, const EAxisParam& param, const bool block) const {
    setEAxisParamTask::EAxisParam p;
    p.type = flag01(param.type, p.type);
    if (const std::string why = axisRecordRefusal(param, p.type); !why.empty())
        return refusedParameters("set_eaxis_param", why);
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

int32_t EAxisRpc::addEAxisScheme(const int32_t num, const bool block) const {
    auto task = std::make_shared<addEAxisSchemeTask>();
    task->name = schemeName(num);
    return callAndExtractTaskRet(task, block);
}

int32_t EAxisRpc::deleteEAxisScheme(const int32_t num, const bool block) const {
    auto task = std::make_shared<deleteEAxisSchemeTask>();
    task->name = schemeName(num);
    return callAndExtractTaskRet(task, block);
}

// Lists that do not fit the record, or numbers that are not finite, are
// refused (8) before a task is built.
int32_t EAxisRpc::setEAxisSchemeParam(const int32_t num, const EAxisSchemeParam& param, const bool block) const {
    if (const std::string why = schemeRecordRefusal(param); !why.empty())
        return refusedParameters("set_eaxiss_scheme_param", why);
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

int32_t EAxisRpc::enableEAxisScheme(const std::string& scheme_name) const {
    auto task = std::make_shared<enableEAxisSchemeTask>();
    task->name = scheme_name;
    return callAndExtractTaskRet(task, true);
}

int32_t EAxisRpc::disableEAxisScheme(const std::string& scheme_name) const {
    auto task = std::make_shared<disableEAxisSchemeTask>();
    task->name = scheme_name;
    return callAndExtractTaskRet(task, true);
}

// Read without a lock while the arm cycle updates the axes: each value is
// one the cycle has written, the record may mix two cycles.
void EAxisRpc::getEAxisInfo(std::vector<EAxissInfo>& _return) const {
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

int32_t EAxisRpc::moveEAxis(const std::vector<std::string>& scheme_name, const std::vector<std::vector<double>>& epose,
                            const std::vector<double>& v, const bool block, const Op& op) const {
    auto task = std::make_shared<MoveEAxisTask>();
    MoveData& d = task->getData();
    if (const OperationRefusal r = fillSchemes(SchemeArgs{scheme_name, epose, v}, schemeRules("v"), d);
        !r.reason.empty())
        return refusedParameters("move_eaxis", r.reason);
    rc::control::Op triggers;
    convert_data(triggers, op);
    d.op = triggers;
    return callAndExtractTaskRet(task, block);
}

int32_t EAxisRpc::movej2EAxis(const std::vector<double>& joints_list, const double v, const double a, const double rad,
                              const std::vector<std::string>& scheme_name,
                              const std::vector<std::vector<double>>& epose, const std::vector<double>& eaxis_v,
                              const bool block, const Op& op, const bool def_acc) const {
    // The joint values' range is the planner's to judge here, not the handler's.
    MoveRules rules = movebuild::serviceRules("joints_list", "rad");
    rules.jointsWithinTurn = false;
    return schemeMove<Movej2EAxisTask>("movej2_eaxis", PlannedMoveKind::kAbsoluteJoint,
                                       armArgs(joints_list, v, a, rad, {}, "", "", op, def_acc), rules,
                                       SchemeArgs{scheme_name, epose, eaxis_v}, block);
}

int32_t EAxisRpc::movej2PoseEAxis(const std::vector<double>& p, const double v, const double a, const double rad,
                                  const std::vector<double>& qnear, const std::string& tool, const std::string& wobj,
                                  const std::vector<std::string>& scheme_name,
                                  const std::vector<std::vector<double>>& epose, const std::vector<double>& eaxis_v,
                                  const bool block, const Op& op, const bool def_acc) const {
    return schemeMove<MovejPose2EAxisTask>("movej2_pose_eaxis", PlannedMoveKind::kAbsoluteJointPose,
                                           armArgs(leadingPose(p), v, a, rad, qnear, tool, wobj, op, def_acc),
                                           movebuild::serviceRules("p", "rad"), SchemeArgs{scheme_name, epose, eaxis_v}, block);
}

int32_t EAxisRpc::movelEAxis(const std::vector<double>& p, const double v, const double a, const double rad,
                             const std::vector<double>& qnear, const std::string& tool, const std::string& wobj,
                             const std::vector<std::string>& scheme_name, const std::vector<std::vector<double>>& epose,
                             const std::vector<double>& eaxis_v, const bool block, const Op& op,
                             const bool def_acc) const {
    return schemeMove<MovelEAxisTask>("movel_eaxis", PlannedMoveKind::kLinear,
                                      armArgs(leadingPose(p), v, a, rad, qnear, tool, wobj, op, def_acc),
                                      movebuild::serviceRules("p", "rad"), SchemeArgs{scheme_name, epose, eaxis_v}, block);
}

int32_t EAxisRpc::movecEAxis(const std::vector<double>& p1, const std::vector<double>& p2, const double v,
                             const double a, const double rad, const std::vector<double>& qnear,
                             const std::string& tool, const std::string& wobj,
                             const std::vector<std::string>& scheme_name, const std::vector<std::vector<double>>& epose,
                             const std::vector<double>& eaxis_v, const bool block, const Op& op, const bool def_acc,
                             const int32_t mode, const double arc_rad) const {
    PlannedMoveArgs arm = armArgs(p2, v, a, rad, qnear, tool, wobj, op, def_acc);
    arm.via = p1;
    arm.mode = mode;
    arm.arcRad = arc_rad;
    return schemeMove<MoveArcEAxisTask>("movec_eaxis", PlannedMoveKind::kArc, arm, movebuild::serviceRules("p2", "rad"),
                                        SchemeArgs{scheme_name, epose, eaxis_v}, block);
}

int32_t EAxisRpc::moveCircleEAxis(const std::vector<double>& p1, const std::vector<double>& p2, const double v,
                                  const double a, const double rad, const int32_t mode,
                                  const std::vector<double>& qnear, const std::string& tool, const std::string& wobj,
                                  const std::vector<std::string>& scheme_name,
                                  const std::vector<std::vector<double>>& epose, const std::vector<double>& eaxis_v,
                                  const bool block, const Op& op, const bool def_acc) const {
    PlannedMoveArgs arm = armArgs(p2, v, a, rad, qnear, tool, wobj, op, def_acc);
    arm.via = p1;
    arm.mode = mode;
    arm.circle = true;
    return schemeMove<MoveArcEAxisTask>("move_circle_eaxis", PlannedMoveKind::kArc, arm, movebuild::serviceRules("p2", "rad"),
                                        SchemeArgs{scheme_name, epose, eaxis_v}, block);
}

// The jog's speed comes from the axis and the jog-speed setting; `vel`
// only has to be a speed.
int32_t EAxisRpc::moveJogEAxis(const std::string& name, const int32_t direction, const double vel,
                               const bool block) const {
    const EAxisJogArgs args{name, direction, vel};
    return movebuild::submitBuilt("move_jog_eaxis", jogEAxis(args, movebuild::eaxisJogRules()), block);
}

// ---- Spiral and fixed-frame moves ----

int32_t EAxisRpc::moveSpiral(const std::vector<double>& p1, const std::vector<double>& p2, const double rev,
                             const double len, const double r, const int32_t mode, const double v, const double a,
                             const std::vector<double>& q_near, const std::string& tool, const std::string& wobj,
                             const bool block, const Op& op, const bool def_acc) const {
    SpiralArgs args;
    args.centre = p1;
    args.target = p2;
    args.rev = rev;
    args.length = len;
    args.radius = r;
    args.mode = mode;
    args.v = v;
    args.a = a;
    args.qNear = q_near;
    args.tool = tool;
    args.wobj = wobj;
    convert_data(args.op, op);
    args.definedAcc = def_acc;
    return movebuild::submitBuilt("move_spiral", spiral(args, movebuild::spiralRules()), block);
}

int32_t EAxisRpc::moveFixed(const std::string& tool, const std::string& wobj, const int32_t axis, const int32_t timer,
                            const std::vector<std::string>& scheme_name, const std::vector<std::vector<double>>& epose,
                            const std::vector<double>& eaxis_v, const bool block, const Op& op,
                            const bool def_acc) const {
    auto task = std::make_shared<MoveFixedTask>();
    MoveData& d = task->getData();
    if (const OperationRefusal r = fillSchemes(SchemeArgs{scheme_name, epose, eaxis_v}, schemeRules(), d);
        !r.reason.empty())
        return refusedParameters("move_fixed", r.reason);
    if (const OperationRefusal r = framesStep(d, tool, wobj); !r.reason.empty())
        return refusedParameters("move_fixed", r.reason);
    d.axis = axis;
    d.timer = timer;
    rc::control::Op triggers;
    convert_data(triggers, op);
    d.op = triggers;
    d.defined_acc = def_acc;
    return callAndExtractTaskRet(task, block);
}

int32_t PRCRobotHandler::set_eaxis_param(const int32_t num, const EAxisParam& param, const bool block) {
    return eaxis_.setEAxisParam(num, param, block);
}

int32_t PRCRobotHandler::add_eaxis_scheme(const int32_t num, const bool block) {
    return eaxis_.addEAxisScheme(num, block);
}

int32_t PRCRobotHandler::delete_eaxis_scheme(const int32_t num, const bool block) {
    return eaxis_.deleteEAxisScheme(num, block);
}

int32_t PRCRobotHandler::set_eaxiss_scheme_param(const int32_t num, const EAxisSchemeParam& param, const bool block) {
    return eaxis_.setEAxisSchemeParam(num, param, block);
}

int32_t PRCRobotHandler::enable_eaxis_scheme(const std::string& scheme_name) {
    return eaxis_.enableEAxisScheme(scheme_name);
}

int32_t PRCRobotHandler::disable_eaxis_scheme(const std::string& scheme_name) {
    return eaxis_.disableEAxisScheme(scheme_name);
}

void PRCRobotHandler::get_eaxis_info(std::vector<EAxissInfo>& _return) { eaxis_.getEAxisInfo(_return); }

int32_t PRCRobotHandler::move_eaxis(const std::vector<std::string>& scheme_name,
                                    const std::vector<std::vector<double>>& epose, const std::vector<double>& v,
                                    const bool block, const Op& op) {
    return eaxis_.moveEAxis(scheme_name, epose, v, block, op);
}

int32_t PRCRobotHandler::movej2_eaxis(const std::vector<double>& joints_list, const double v, const double a,
                                      const double rad, const std::vector<std::string>& scheme_name,
                                      const std::vector<std::vector<double>>& epose, const std::vector<double>& eaxis_v,
                                      const bool block, const Op& op, const bool def_acc) {
    return eaxis_.movej2EAxis(joints_list, v, a, rad, scheme_name, epose, eaxis_v, block, op, def_acc);
}

int32_t PRCRobotHandler::movej2_pose_eaxis(const std::vector<double>& p, const double v, const double a,
                                           const double rad, const std::vector<double>& qnear, const std::string& tool,
                                           const std::string& wobj, const std::vector<std::string>& scheme_name,
                                           const std::vector<std::vector<double>>& epose,
                                           const std::vector<double>& eaxis_v, const bool block, const Op& op,
                                           const bool def_acc) {
    return eaxis_.movej2PoseEAxis(p, v, a, rad, qnear, tool, wobj, scheme_name, epose, eaxis_v, block, op, def_acc);
}

int32_t PRCRobotHandler::movel_eaxis(const std::vector<double>& p, const double v, const double a, const double rad,
                                     const std::vector<double>& qnear, const std::string& tool, const std::string& wobj,
                                     const std::vector<std::string>& scheme_name,
                                     const std::vector<std::vector<double>>& epose, const std::vector<double>& eaxis_v,
                                     const bool block, const Op& op, const bool def_acc) {
    return eaxis_.movelEAxis(p, v, a, rad, qnear, tool, wobj, scheme_name, epose, eaxis_v, block, op, def_acc);
}

int32_t PRCRobotHandler::movec_eaxis(const std::vector<double>& p1, const std::vector<double>& p2, const double v,
                                     const double a, const double rad, const std::vector<double>& qnear,
                                     const std::string& tool, const std::string& wobj,
                                     const std::vector<std::string>& scheme_name,
                                     const std::vector<std::vector<double>>& epose, const std::vector<double>& eaxis_v,
                                     const bool block, const Op& op, const bool def_acc, const int32_t mode,
                                     const double arc_rad) {
    return eaxis_.movecEAxis(p1, p2, v, a, rad, qnear, tool, wobj, scheme_name, epose, eaxis_v, block, op, def_acc,
                             mode, arc_rad);
}

int32_t PRCRobotHandler::move_circle_eaxis(const std::vector<double>& p1, const std::vector<double>& p2, const double v,
                                           const double a, const double rad, const int32_t mode,
                                           const std::vector<double>& qnear, const std::string& tool,
                                           const std::string& wobj, const std::vector<std::string>& scheme_name,
                                           const std::vector<std::vector<double>>& epose,
                                           const std::vector<double>& eaxis_v, const bool block, const Op& op,
                                           const bool def_acc) {
    return eaxis_.moveCircleEAxis(p1, p2, v, a, rad, mode, qnear, tool, wobj, scheme_name, epose, eaxis_v, block, op,
                                  def_acc);
}

int32_t PRCRobotHandler::move_jog_eaxis(const std::string& name, const int32_t direction, const double vel,
                                        const bool block) {
    return eaxis_.moveJogEAxis(name, direction, vel, block);
}

int32_t PRCRobotHandler::move_spiral(const std::vector<double>& p1, const std::vector<double>& p2, const double rev,
                                     const double len, const double r, const int32_t mode, const double v,
                                     const double a, const std::vector<double>& q_near, const std::string& tool,
                                     const std::string& wobj, const bool block, const Op& op, const bool def_acc) {
    return eaxis_.moveSpiral(p1, p2, rev, len, r, mode, v, a, q_near, tool, wobj, block, op, def_acc);
}

int32_t PRCRobotHandler::move_fixed(const std::string& tool, const std::string& wobj, const int32_t axis,
                                    const int32_t timer, const std::vector<std::string>& scheme_name,
                                    const std::vector<std::vector<double>>& epose, const std::vector<double>& eaxis_v,
                                    const bool block, const Op& op, const bool def_acc) {
    return eaxis_.moveFixed(tool, wobj, axis, timer, scheme_name, epose, eaxis_v, block, op, def_acc);
}

}  // namespace rc::rpc
