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
#include <cstdio>
#include <cstring>
#include <vector>

#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/NotAvailableLog.h"
#include "control/model/RobotModel.h"
#include "control/motion/MoveControl6New.h"
#include "control/motion/MoveControl6NewParseSteps.h"
#include "control/task/motion/MoveTasks.h"
#include "kdl/RobotSolver.h"
#include "mbl/Constants.h"

namespace rc::control {

namespace {

using Steps = MoveControl6NewParseSteps;
using v::mbl::rad2deg;
using v::mbl::Vector6;

constexpr std::uint32_t kCheckpointSpline = 0xFF000019;
constexpr std::uint32_t kCheckpointSplineConst = 0xFF00001E;
// Error number of a refused spline path, speed or acceleration.
constexpr std::uint32_t kSplineMoveError = 4;
constexpr char kSplineMessage[] = "Spline move error";
constexpr char kPathInputError[] = "The path input error";
constexpr char kCoincideWithStart[] = "Path points coincide with start points";
constexpr char kCoincideInXyz[] = "Exist two continuous path points concide in XYZ";
constexpr std::size_t kDetailSize = 256;

constexpr int kPoseValues = 6;
// Columns of the way-point table: the start and at most this many more.
constexpr int kMaxWayPoints = v::tpl::kMaxPathPoints - 1;
// Two poses coincide when every value (mm, deg) differs by less than this.
constexpr double kCoincidence = 0.01;
// Neighbours closer than this (mm) must not differ in orientation by more
// than kTurnInPlace (deg): the path would turn the tool without moving it.
constexpr double kSamePosition = 0.01;
constexpr double kTurnInPlace = 0.001;
constexpr double kFullTurn = 360.0;
constexpr double kHalfTurn = 180.0;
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

int refuseSpline(const char* detail) {
    return Steps::refuse(kSplineMoveError, kSplineMessage, detail, true);
}

// A path refusal names the general error and its reason in one detail.
int refusePath(const char* reason) {
    const std::string message = Globalization::T(kSplineMessage);
    char detail[kDetailSize];
    std::snprintf(detail, sizeof detail, "%s,%s", Globalization::T(kPathInputError).c_str(),
                  Globalization::T(reason).c_str());
    const RCError error(0, Steps::kMoveCategory, kSplineMoveError, message.c_str(), detail, RCError::STOP, true,
                        false, "", 0, true);
    return static_cast<int>(error.code);
}

double sign(double v) { return v < 0.0 ? -1.0 : (v > 0.0 ? 1.0 : 0.0); }

// The angle `a` (deg) moved by whole turns to within half a turn of `r`.
double unwrapAngle(double a, double r) {
    const double d = r - a;
    if (std::fabs(d) < kFullTurn) return a + kFullTurn * std::trunc(d / kHalfTurn);
    return a + kFullTurn * sign(d) * std::trunc((std::fabs(d) - kHalfTurn) / kFullTurn + 1.0);
}

bool coincide(const double (&a)[kPoseValues], const double (&b)[kPoseValues]) {
    for (int c = 0; c < kPoseValues; ++c)
        if (!(std::fabs(a[c] - b[c]) < kCoincidence)) return false;
    return true;
}

// Converted to mm and deg, angles unwrapped against `ref`; false when the
// pose holds a value that is no number.
bool convert(const MovePose& pose, const double (&ref)[kPoseValues], double (&out)[kPoseValues]) {
    for (int c = 0; c < kPoseValues; ++c) {
        const double v = pose[static_cast<std::size_t>(c)];
        if (!std::isfinite(v)) return false;
        out[c] = c < 3 ? v * Steps::kMetresToMm : unwrapAngle(v * rad2deg, ref[c]);
    }
    return true;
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

void column(const Scratch& s, int column, double (&pose)[kPoseValues]) {
    for (int c = 0; c < kPoseValues; ++c) pose[c] = s.rows[c][column];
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
    if (timed && data.dwell_time.size() < n) return refuseSpline(kPathInputError);

    Scratch& s = s_scratch;
    std::memset(&s, 0, sizeof s);
    const PlanResult& last = control.out_point;
    Vector6 tool, user, base, turned;
    double stored[kPoseValues];
    for (int c = 0; c < kPoseValues; ++c) {
        const double unit = c < 3 ? Steps::kMetresToMm : rad2deg;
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
        return refuseSpline(kPathInputError);
    }
    control.solver->setToolAndUserFrame(tool, user, base);
    control.solver->flangeBaseToUserToolFrame_Euler(turned);
    double start[kPoseValues];
    for (int c = 0; c < kPoseValues; ++c) start[c] = turned(c);

    std::vector<Op> pointOps;
    int used = 1;  // columns filled
    double prev[kPoseValues];
    std::memcpy(prev, start, sizeof prev);
    for (std::size_t j = 0; j < n; ++j) {
        double p[kPoseValues];
        if (!convert(data.pose_data[j], prev, p)) return refuseSpline(kPathInputError);
        if (coincide(p, prev)) continue;
        // More way-points than the table holds are refused rather than cut
        // short: the move would end somewhere else than asked.
        if (used > kMaxWayPoints) return refuseSpline(kPathInputError);
        setColumn(s, used, p);
        if (j < data.point_ops.size()) pointOps.push_back(data.point_ops[j]);
        if (timed) {
            if (!std::isfinite(data.dwell_time[j])) return refuseSpline(kPathInputError);
            s.times[used] = data.dwell_time[j] * kMsToS;
        }
        std::memcpy(prev, p, sizeof prev);
        ++used;
    }
    if (used == 1) return refusePath(kCoincideWithStart);

    for (int c = 0; c + 1 < used; ++c) {
        double a[kPoseValues];
        double b[kPoseValues];
        if (c == 0) {
            std::memcpy(a, start, sizeof a);
        } else {
            column(s, c, a);
        }
        column(s, c + 1, b);
        const double dist = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                                      (a[2] - b[2]) * (a[2] - b[2]));
        const bool turns = std::fabs(a[3] - b[3]) > kTurnInPlace || std::fabs(a[4] - b[4]) > kTurnInPlace ||
                           std::fabs(a[5] - b[5]) > kTurnInPlace;
        if (dist < kSamePosition && turns) return refusePath(kCoincideInXyz);
    }

    std::memcpy(path.points, s.rows, sizeof path.points);
    if (timed) std::memcpy(path.pointDwellTime, s.times, sizeof path.pointDwellTime);
    path.pointCount = used;

    if (!(data.vel >= Steps::kMinCartSpeed && data.vel <= Steps::kMaxCartSpeed))
        return refuseSpline("Invalid velocity setting parameter");
    if (!(data.acc >= Steps::kMinCartAcc)) return refuseSpline("Invalid acceleration setting parameter");

    const RobotMotionPara& para = control.robot_model->motionPara;
    Steps::cartesianLimits(package, para, data.vel, data.acc, data.defined_acc);
    // The orientation axes fall back to the default acceleration below a
    // usable one even without the user-acceleration switch.
    const double orientationAcc =
        (data.acc < kMinOrientationAcc || data.defined_acc) ? para.position_default_acc : data.acc;
    for (int i = 1; i < Steps::kCartesianAxes; ++i)
        package.motion_params.input[i].amax = orientationAcc * para.posture_acc_factor2 * Steps::kMetresToMm;
    Steps::setUserDefinedAcc(control, data.defined_acc);

    // A move naming its own work object starts from "not on a scheme"; the
    // schemes that could carry it are tested with the scheme list.
    if (data.use_wobj) GlobalValue::s_isEaxisUser = false;
    Steps::idleSchemeHeader(package);

    const double limit = timed ? kMaxTimedBlend : Steps::kMaxBlendRadius;
    if (!(data.rad >= 0.0 && data.rad < limit)) return Steps::refuseBlend(true);
    const double radius = timed ? data.rad * kMsToS : data.rad * Steps::kMetresToMm;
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
    Steps::handOverOps(control, data.op);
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
