// Circular Cartesian moves of the tool: an arc from the last planned pose
// through a via pose to a target pose, or the full circle through the three
// (parseMoveArc). The rows of the path hold the three poses, the motion part
// one path axis and three orientation axes, and the external axes stay where
// they are.
//
// Beyond the speed, acceleration and blend checks every Cartesian move
// makes, the arc is refused here when its poses hold no number (NaN or
// infinite) or when its three points fix no circle: the planner would
// otherwise take the move and fail only once it starts.
#include <cmath>

#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
#include "control/motion/MoveControl6New.h"
#include "control/motion/MoveControl6NewParseSteps.h"
#include "control/task/motion/MoveTasks.h"
#include "kdl/RobotSolver.h"
#include "common/CartesianAxes.h"
#include "mbl/Constants.h"
#include "tpl/path/ArcNew.h"

namespace rc::control {

namespace {

using Steps = MoveControl6NewParseSteps;
using v::mbl::rad2deg;
using v::mbl::Vector3;
using v::mbl::Vector6;
using v::common::kCartesianAxes;
using v::common::kTranslationAxes;

constexpr std::uint32_t kCheckpointMoveArc = 0xFF000017;
Vector3 positionMm(const MovePose& pose) {
    return Vector3{pose[0] * v::mbl::m2mm, pose[1] * v::mbl::m2mm, pose[2] * v::mbl::m2mm};
}

// The circle's own acceptance test: three distinct points whose chords at
// the start are far enough from parallel.
bool fixesACircle(const Vector3& start, const Vector3& via, const Vector3& target) {
    const Vector3 d1 = via - start;
    const Vector3 d2 = target - start;
    if (d1.norm() < v::tpl::ArcNew::kMinPointDistance || d2.norm() < v::tpl::ArcNew::kMinPointDistance ||
        (target - via).norm() < v::tpl::ArcNew::kMinPointDistance)
        return false;
    return d1.cross(d2).norm() / (d1.norm() * d2.norm()) >= v::tpl::ArcNew::kMinChordSine;
}

// The via and target poses are in the move's work object and tool, the
// start is the last planned flange pose in the base frame. Via and target
// alone must differ; the start joins the test when the move plans in the
// frames of the last planned point (it names no tool or work object of its
// own) and the arm's solver can turn the start into them. Otherwise the
// planner makes the same test when it takes the move.
bool arcGeometryValid(MoveControl6New& control, const MoveData& data) {
    const Vector3 via = positionMm(data.cross_pose);
    const Vector3 target = positionMm(data.target_pose);
    if ((target - via).norm() < v::tpl::ArcNew::kMinPointDistance) return false;
    if (data.use_tcp || data.use_wobj || control.solver == nullptr) return true;

    const PlanResult& last = control.out_point;
    Vector6 tool, user, base, start;
    for (int c = 0; c < kCartesianAxes; ++c) {
        const double unit = c < kTranslationAxes ? v::mbl::m2mm : rad2deg;
        tool(c) = last.tool_frame(c) * unit;
        user(c) = last.wobj_frame(c) * unit;
        base(c) = last.base_frame(c) * unit;
        start(c) = last.motion.flange_pos(c) * unit;
    }
    control.solver->setToolAndUserFrame(tool, user, base);
    control.solver->flangeBaseToUserToolFrame_Euler(start);
    return fixesACircle(Vector3{start(0), start(1), start(2)}, via, target);
}

}  // namespace

int MoveControl6New::parseMoveArc(std::shared_ptr<MoveArcTask> task, v::rtl::trajPlanPackage& package) {
    Steps::checkpoint(kCheckpointMoveArc);
    ++package.id;
    const MoveData& data = task->getData();
    if (const int refused = Steps::checkReferenceConfiguration(*this, *task, data)) return refused;

    Steps::startArcPath(package, data, out_point.motion.flange_pos);
    v::tpl::PathInputParams& path = package.path_params;
    if (!Steps::arcTargetsFinite(data) || !arcGeometryValid(*this, data)) return Steps::refuseTarget(true);
    Steps::setArcValue(path, data.arc_rad);
    if (combine_motion_on) path.weld = weld_params;

    if (!(data.vel >= Steps::kMinCartSpeed && data.vel <= Steps::kMaxCartSpeed)) return Steps::refuseSpeed(true);
    if (!(data.acc >= Steps::kMinCartAcc)) return Steps::refuseAcc(true);
    const RobotMotionPara& para = robot_model->motionPara;
    Steps::cartesianLimits(package, para, data.vel, data.acc, data.defined_acc);
    Steps::setUserDefinedAcc(*this, data.defined_acc);

    // A move naming its own work object starts from "not on a scheme"; the
    // schemes that could carry it are tested with the scheme list.
    if (data.use_wobj) GlobalValue::s_isEaxisUser = false;
    Steps::schemeRecords(package, out_point, package.path_params.pointCount, true);

    if (!(data.rad >= 0.0 && data.rad < Steps::kMaxBlendRadius)) return Steps::refuseBlend(true);
    Steps::setBlend(package, data.rad * v::mbl::m2mm, data.rad > 0.0, para.blend_ahead);

    return Steps::handOverOps(*this, data.op);
}

}  // namespace rc::control
