// Spline moves through a list of Cartesian way-points: the programmed spline
// (parseMoveSpline) and the constant-speed spline the conveyor tracking tasks
// build from queued path points (parseMoveSplineConst), which may also carry
// a time per way-point.
//
// The way-points arrive in the move's work object and tool; the start is the
// last planned flange pose in the base frame, turned here into the frames of
// the last planned point so that the first way-points can be compared with
// it. A way-point that coincides with the one before is dropped with its
// trigger operation, and every angle is kept within half a turn of the one
// before, so that the planner never turns the tool the long way round.
//
// The start column keeps the pose as stored (the planner turns it itself);
// every comparison with the start uses the turned pose, whichever way-point
// is compared with it.
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "control/base/GlobalValue.h"
#include "control/filesystem/NotAvailableLog.h"
#include "control/model/RobotModel.h"
#include "control/motion/MoveControl6New.h"
#include "control/motion/MoveControl6NewParseSteps.h"
#include "control/task/motion/MoveTasks.h"
#include "kdl/RobotSolver.h"
#include "common/CartesianAxes.h"
#include "mbl/Constants.h"

namespace rc::control {

namespace {

using Steps = MoveControl6NewParseSteps;
using v::mbl::rad2deg;
using v::mbl::Vector6;
using v::common::kTranslationAxes;

constexpr std::uint32_t kCheckpointSpline = 0xFF000019;
constexpr std::uint32_t kCheckpointSplineConst = 0xFF00001E;
constexpr int kPoseValues = Steps::kPoseValues;
// Columns of the way-point table: the start and at most this many more.
constexpr int kMaxWayPoints = v::tpl::kMaxPathPoints - 1;
using v::mbl::kFullTurnDeg;
using v::mbl::kHalfTurnDeg;
// Way-point times arrive in ms and go to the planner in s.
constexpr double kMsToS = 0.001;
// Below this acceleration (m/s^2) the orientation axes take the default one.
constexpr double kMinOrientationAcc = 1e-4;
// Blend values: metres without point times, ms with them.
constexpr double kMaxTimedBlend = 10000.0;

// What sets the two kinds apart.
struct SplineKind {
    std::uint32_t checkpoint;
    bool constSpeed;  // conveyor spline: point times, constant speed, ops even during a recovery
};
constexpr SplineKind kProgrammed{kCheckpointSpline, false};
constexpr SplineKind kConstSpeed{kCheckpointSplineConst, true};

double sign(double v) { return v < 0.0 ? -1.0 : (v > 0.0 ? 1.0 : 0.0); }

// The angle `a` (deg) moved by whole turns to within half a turn of `r`.
double unwrapAngle(double a, double r) {
    const double d = r - a;
    if (std::fabs(d) < kFullTurnDeg) return a + kFullTurnDeg * std::trunc(d / kHalfTurnDeg);
    return a + kFullTurnDeg * sign(d) * std::trunc((std::fabs(d) - kHalfTurnDeg) / kFullTurnDeg + 1.0);
}

// The way-point rows as the parse builds them, copied into the package only
// once the path is accepted. One per process: only the slow cycle parses.
struct Scratch {
    double rows[v::tpl::kPointValues][v::tpl::kMaxPathPoints];
    double times[v::tpl::kMaxPathPoints];
};
Scratch s_scratch;

void setColumn(Scratch& s, int column, const double (&pose)[kPoseValues]) {
    for (int c = 0; c < kPoseValues; ++c) s.rows[c][column] = pose[c];
}

int parseSpline(MoveControl6New& control, const MoveData& data, const SplineKind& kind,
                v::rtl::trajPlanPackage& package) {
    Steps::checkpoint(kind.checkpoint);
    ++package.id;
    Steps::startPath(package, v::tpl::PATH_BSPLINE, 1);
    v::tpl::PathInputParams& path = package.path_params;
    path.rpyType = Steps::kCartesianRpyType;

    const std::size_t n = data.pose_data.size();
    const bool timed = kind.constSpeed && data.timed_points;
    // Every way-point needs its time.
    if (timed && data.dwell_time.size() < n) return Steps::refuseSpline(Steps::kPathInputError);

    Scratch& s = s_scratch;
    std::memset(&s, 0, sizeof s);
    const PlanResult& last = control.out_point;
    Vector6 tool, user, base, turned;
    double stored[kPoseValues];
    for (int c = 0; c < kPoseValues; ++c) {
        const double unit = c < kTranslationAxes ? v::mbl::m2mm : rad2deg;
        stored[c] = last.motion.flange_pos(c) * unit;
        tool(c) = last.tool_frame(c) * unit;
        user(c) = last.wobj_frame(c) * unit;
        base(c) = last.base_frame(c) * unit;
        turned(c) = stored[c];
    }
    setColumn(s, 0, stored);
    if (control.solver == nullptr) {
        // Without the arm's solver the start cannot be turned into the
        // move's frames: refuse rather than compare poses of two frames.
        static std::atomic<bool> said{false};
        if (!said.exchange(true)) logNotAvailable("Arm solver of the spline moves");
        return Steps::refuseSpline(Steps::kPathInputError);
    }
    control.solver->setToolAndUserFrame(tool, user, base);
    control.solver->flangeBaseToUserToolFrame_Euler(turned);
    double start[kPoseValues];
    for (int c = 0; c < kPoseValues; ++c) start[c] = turned(c);

    std::vector<Op>& pointOps = Steps::pointOpScratch(control);
    int used = 1;  // columns filled
    double prev[kPoseValues];
    std::memcpy(prev, start, sizeof prev);
    for (std::size_t j = 0; j < n; ++j) {
        double p[kPoseValues];
        if (!Steps::wayPointMmDeg(data.pose_data[j], p, &prev, unwrapAngle))
            return Steps::refuseSpline(Steps::kPathInputError);
        if (Steps::posesCoincide(p, prev)) continue;
        // More way-points than the table holds are refused rather than cut
        // short: the move would end somewhere else than asked.
        if (used > kMaxWayPoints) return Steps::refuseSpline(Steps::kPathInputError);
        setColumn(s, used, p);
        if (j < data.point_ops.size()) pointOps.push_back(data.point_ops[j]);
        if (timed) {
            if (!std::isfinite(data.dwell_time[j])) return Steps::refuseSpline(Steps::kPathInputError);
            s.times[used] = data.dwell_time[j] * kMsToS;
        }
        std::memcpy(prev, p, sizeof prev);
        ++used;
    }
    if (used == 1) return Steps::refuseSplinePath(Steps::kCoincideWithStart);
    if (Steps::turnsInPlace(s.rows, used, start)) return Steps::refuseSplinePath(Steps::kCoincideInXyz);

    std::memcpy(path.points, s.rows, sizeof path.points);
    if (timed) std::memcpy(path.pointDwellTime, s.times, sizeof path.pointDwellTime);
    path.pointCount = used;

    if (!(data.vel >= Steps::kMinCartSpeed && data.vel <= Steps::kMaxCartSpeed))
        return Steps::refuseSpline("Invalid velocity setting parameter");
    if (!(data.acc >= Steps::kMinCartAcc)) return Steps::refuseSpline("Invalid acceleration setting parameter");

    const RobotMotionPara& para = control.robot_model->motionPara;
    Steps::cartesianLimits(package, para, data.vel, data.acc, data.defined_acc);
    // The orientation axes fall back to the default acceleration below a
    // usable one even without the user-acceleration switch.
    const double orientationAcc =
        (data.acc < kMinOrientationAcc || data.defined_acc) ? para.position_default_acc : data.acc;
    for (int i = 1; i < Steps::kCartesianPlanAxes; ++i)
        package.motion_params.input[i].amax = orientationAcc * para.posture_acc_factor2 * v::mbl::m2mm;
    Steps::setUserDefinedAcc(control, data.defined_acc);

    // A move naming its own work object starts from "not on a scheme"; the
    // schemes that could carry it are tested with the scheme list.
    if (data.use_wobj) GlobalValue::s_isEaxisUser = false;
    Steps::schemeRecords(package, control.out_point, package.path_params.pointCount, true);

    const double limit = timed ? kMaxTimedBlend : Steps::kMaxBlendRadius;
    if (!(data.rad >= 0.0 && data.rad < limit)) return Steps::refuseBlend(true);
    const double radius = timed ? data.rad * kMsToS : data.rad * v::mbl::m2mm;
    Steps::setBlend(package, radius, data.rad > 0.0, para.blend_ahead);
    v::tpl::BlendInputParams& blend = package.blend_params;
    blend.speedFlag = kind.constSpeed ? true : para.spline_const;
    if (kind.constSpeed) blend.blendOption = data.timed_points;

    // The conveyor spline's points keep their operations even while a
    // recovery is driven: the queue it came from has moved on.
    if (Steps::recoveryHeld(control) && !kind.constSpeed) {
        // Neither the move's operation nor its points' reach the arm cycle.
        Steps::translateOpErrorTexts();
        return 0;
    }
    if (const int refused = Steps::handOverOps(control, data.op)) return refused;
    Steps::editOpList(control, [&pointOps](std::vector<Op>& list) { list.swap(pointOps); });
    return 0;
}

}  // namespace

int MoveControl6New::parseMoveSpline(std::shared_ptr<MoveSPLineTask> task, v::rtl::trajPlanPackage& package) {
    return parseSpline(*this, task->getData(), kProgrammed, package);
}

int MoveControl6New::parseMoveSplineConst(std::shared_ptr<MoveSplineConstTask> task,
                                          v::rtl::trajPlanPackage& package) {
    return parseSpline(*this, task->getData(), kConstSpeed, package);
}

}  // namespace rc::control
