// Cartesian moves of the tool that also drive external-axis schemes: a
// straight line to a pose (parseMovelEAxis), a straight line by an increment
// (parseMoveTcpEAxis) and an arc or full circle (parseMoveArcEAxis). The arm
// rows are those of the moves without external axes; the named schemes' axes
// reach their targets in the column of the arm's target.
#include <array>

#include "common/CartesianAxes.h"
#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
#include "control/motion/MoveControl6New.h"
#include "control/motion/MoveControl6NewParseSteps.h"
#include "control/task/motion/MoveEAxisTasks.h"

namespace rc::control {

namespace {

using Steps = MoveControl6NewParseSteps;

constexpr std::uint32_t kCheckpointLineEAxis = 0xFF000026;
constexpr std::uint32_t kCheckpointTcpEAxis = 0xFF000027;
constexpr std::uint32_t kCheckpointArcEAxis = 0xFF000028;
constexpr int kLineTargetColumn = 1;

// What sets the three kinds apart.
struct CartKind {
    bool referenceCheck;  // program moves check their reference configuration
    bool wobjFlag;        // the work object may be carried by a scheme
    int points;
    int targetColumn;
};
constexpr CartKind kLine{true, true, Steps::kTwoPoints, kLineTargetColumn};
constexpr CartKind kTcp{false, false, Steps::kTwoPoints, kLineTargetColumn};
constexpr CartKind kArc{true, true, Steps::kArcPoints, Steps::kArcTargetColumn};

// Everything after the arm's rows: weld settings, speed checks, limits,
// schemes, work-object flag, blend and triggers.
int cartesianRest(MoveControl6New& control, v::rtl::trajPlanPackage& package, const MoveData& data,
                  const CartKind& kind) {
    if (control.combine_motion_on) package.path_params.weld = control.weld_params;
    if (!(data.vel >= Steps::kMinCartSpeed && data.vel <= Steps::kMaxCartSpeed)) return Steps::refuseSpeed(true);
    if (!(data.acc >= Steps::kMinCartAcc)) return Steps::refuseAcc(true);
    const RobotMotionPara& para = control.robot_model->motionPara;
    Steps::cartesianLimits(package, para, data.vel, data.acc, data.defined_acc);
    Steps::setUserDefinedAcc(control, data.defined_acc);

    if (const int refused = Steps::schemeTargets(package, control.out_point, data, kind.points, kind.targetColumn))
        return refused;
    if (kind.wobjFlag) {
        // Only the flag matters here; the planner carries the work object.
        std::array<double, v::common::kCartesianAxes> carried = data.wobj.bias;
        Steps::schemeWobj(data, carried);
    }

    if (!(data.rad >= 0.0 && data.rad < Steps::kMaxBlendRadius)) return Steps::refuseBlend(true);
    Steps::setBlend(package, data.rad * v::mbl::m2mm, data.rad > 0.0, para.blend_ahead);
    return Steps::handOverOps(control, data.op);
}

int lineEAxis(MoveControl6New& control, const Task& task, const MoveData& data, const CartKind& kind,
              std::uint32_t checkpoint, v::tpl::PathType type, v::rtl::trajPlanPackage& package) {
    Steps::checkpoint(checkpoint);
    ++package.id;
    if (kind.referenceCheck) {
        if (const int refused = Steps::checkReferenceConfiguration(control, task, data)) return refused;
    }
    Steps::startPath(package, type, Steps::kTwoPoints);
    package.path_params.eaxisMove = true;
    package.path_params.rpyType = Steps::kCartesianRpyType;
    Steps::cartesianColumn(package, 0, control.out_point.motion.flange_pos);
    Steps::cartesianColumn(package, kLineTargetColumn, data.target_pose);
    return cartesianRest(control, package, data, kind);
}

}  // namespace

int MoveControl6New::parseMovelEAxis(std::shared_ptr<MovelEAxisTask> task, v::rtl::trajPlanPackage& package) {
    return lineEAxis(*this, *task, task->getData(), kLine, kCheckpointLineEAxis, v::tpl::PATH_LINE, package);
}

int MoveControl6New::parseMoveTcpEAxis(std::shared_ptr<MoveTcpEAxisTask> task, v::rtl::trajPlanPackage& package) {
    // The increment goes where the target would be; the planner adds it.
    return lineEAxis(*this, *task, task->getData(), kTcp, kCheckpointTcpEAxis, v::tpl::PATH_LINE_TCP, package);
}

int MoveControl6New::parseMoveArcEAxis(std::shared_ptr<MoveArcEAxisTask> task, v::rtl::trajPlanPackage& package) {
    Steps::checkpoint(kCheckpointArcEAxis);
    ++package.id;
    const MoveData& data = task->getData();
    if (const int refused = Steps::checkReferenceConfiguration(*this, *task, data)) return refused;
    Steps::startArcPath(package, data, out_point.motion.flange_pos);
    v::tpl::PathInputParams& path = package.path_params;
    path.eaxisMove = true;
    // Poses without numbers would reach the planner and fail only there.
    if (!Steps::arcTargetsFinite(data)) return Steps::refuseTarget(true);
    Steps::setArcValue(path, data.arc_rad);
    return cartesianRest(*this, package, data, kArc);
}

}  // namespace rc::control
