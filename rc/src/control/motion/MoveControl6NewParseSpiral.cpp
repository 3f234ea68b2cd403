// The spiral move of the tool (parseMoveSpiral): three columns, the last
// planned flange pose, the spiral's centre pose and its target pose, with the
// revolutions, rise and end radius passed on for the planner's spiral path.
// The motion part is one path axis and three orientation axes; the
// orientation axes fall back to the default speed and acceleration when the
// task's are too small to turn the tool usefully. The external axes stay
// where they are, and the spiral is never blended (it carries no radius).
//
// Beyond the speed and acceleration checks every Cartesian move makes, a
// spiral whose poses or parameters hold no number (NaN or infinite) is
// refused here: the planner would take it and fail only once it runs.
#include <cmath>

#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
#include "control/motion/MoveControl6New.h"
#include "control/motion/MoveControl6NewParseSteps.h"
#include "control/task/motion/MoveSpiralTask.h"

namespace rc::control {

namespace {

using Steps = MoveControl6NewParseSteps;

constexpr std::uint32_t kCheckpointMoveSpiral = 0xFF00001D;
constexpr int kSpiralPoints = 3;
constexpr int kCentreColumn = 1;
constexpr int kTargetColumn = 2;
// Below these (m/s, m/s^2) the orientation axes take the default speed or
// acceleration of the path moves.
constexpr double kMinOrientationSpeed = 1e-4;
constexpr double kMinOrientationAcc = 1e-4;

// The spiral's own values, as the reference-configuration check reads them.
MoveData referenceOf(const MoveSpiralTask& task) {
    MoveData data;
    data.use_q_near = task.use_q_near;
    for (std::size_t i = 0; i < task.q_near.size(); ++i) data.q_near[i] = task.q_near[i];
    return data;
}

}  // namespace

int MoveControl6New::parseMoveSpiral(std::shared_ptr<MoveSpiralTask> task, v::rtl::trajPlanPackage& package) {
    Steps::checkpoint(kCheckpointMoveSpiral);
    ++package.id;
    const MoveSpiralTask& t = *task;
    if (const int refused = Steps::checkReferenceConfiguration(*this, t, referenceOf(t))) return refused;

    Steps::startPath(package, v::tpl::PATH_SPIRAL, kSpiralPoints);
    v::tpl::PathInputParams& path = package.path_params;
    Steps::cartesianColumn(package, 0, out_point.motion.flange_pos);
    Steps::cartesianColumn(package, kCentreColumn, t.center_pose);
    Steps::cartesianColumn(package, kTargetColumn, t.target_pose);
    path.spiralRev = t.rev;
    path.spiralAxisLength = t.axis_length * v::mbl::m2mm;
    path.spiralTargetRadius = t.target_radius * v::mbl::m2mm;
    path.spiralMode = t.mode != 0;
    if (!Steps::finitePose(t.center_pose) || !Steps::finitePose(t.target_pose) || !std::isfinite(t.rev) ||
        !std::isfinite(t.axis_length) || !std::isfinite(t.target_radius))
        return Steps::refuseTarget(true);

    if (!(t.vel >= Steps::kMinCartSpeed && t.vel <= Steps::kMaxCartSpeed)) return Steps::refuseSpeed(true);
    if (!(t.acc >= Steps::kMinCartAcc)) return Steps::refuseAcc(true);
    const RobotMotionPara& para = robot_model->motionPara;
    Steps::cartesianLimits(package, para, t.vel, t.acc, t.defined_acc);
    const double v = t.vel < kMinOrientationSpeed ? para.position_default_velo : t.vel;
    const double a = (t.acc < kMinOrientationAcc || t.defined_acc) ? para.position_default_acc : t.acc;
    for (int i = 1; i < Steps::kCartesianPlanAxes; ++i) {
        v::tpl::SingleMotionInput& axis = package.motion_params.input[i];
        axis.vmax = v * para.posture_velo_factor2 * v::mbl::m2mm;
        axis.amax = a * para.posture_acc_factor2 * v::mbl::m2mm;
    }
    Steps::setUserDefinedAcc(*this, t.defined_acc);

    // A move naming its own work object starts from "not on a scheme"; the
    // schemes that could carry it are tested with the scheme list.
    if (t.use_wobj) GlobalValue::s_isEaxisUser = false;
    Steps::schemeRecords(package, out_point, kSpiralPoints, true);

    // The spiral carries no radius: whatever the previous move left in the
    // blend record must not blend it.
    Steps::setBlend(package, 0.0, false, package.blend_params.blendRatio);

    return Steps::handOverOps(*this, t.op);
}

}  // namespace rc::control
