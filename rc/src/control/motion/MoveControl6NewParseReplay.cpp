// Moves through recorded or streamed way-points: the timed joint spline
// (parseMoveSjoint), the replay of recorded joint positions
// (parseMoveTeachReplay) and the replay of recorded tool poses
// (parseMoveTeachReplayCart), either one pose per time interval or a spline
// through the distinct poses. Also the fixed move (parseMoveFixed), a
// weave in place for a given time while the arm holds and the named schemes
// move, which has no way-points of its own.
//
// The way-point table holds 500 columns: the joint kinds take the start and
// at most 497 points and drop the rest, as recordings are cut; the Cartesian
// spline replay keeps every distinct pose and refuses a recording that would
// not fit, since cutting it would end the move somewhere else. A timed replay
// whose interval is no positive number is refused: its time stamps would all
// coincide and the planner would divide by their differences.
//
// Ownership and threading: slow cycle only, as every parser. The Cartesian
// replay builds its rows in one scratch table per process before copying
// them into the package.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "control/base/GlobalValue.h"
#include "control/filesystem/NotAvailableLog.h"
#include "control/model/RobotModel.h"
#include "control/motion/MoveControl6New.h"
#include "control/motion/MoveControl6NewParseSteps.h"
#include "control/task/motion/MoveSJointTask.h"
#include "control/task/motion/MoveTasks.h"
#include "kdl/Solver6.h"
#include "mbl/Constants.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace rc::control {

namespace {

using Steps = MoveControl6NewParseSteps;
using v::mbl::rad2deg;
using v::mbl::Vector6;
using v::common::kCartesianAxes;
using v::common::kTranslationAxes;

constexpr std::uint32_t kCheckpointSJoint = 0xFF00001C;
constexpr std::uint32_t kCheckpointTeachReplay = 0xFF00001A;
constexpr std::uint32_t kCheckpointTeachReplayCart = 0xFF00001B;
constexpr std::uint32_t kCheckpointFixed = 0xFF00002B;

// Error numbers of the move category beyond the shared ones.
constexpr std::uint32_t kTeachReplayError = 8;
constexpr char kSingleMessage[] = "Single move error";
constexpr char kReplayMessage[] = "Teach replay error";
constexpr char kNotAtStart[] = "Current point is not same to replay starting point";
constexpr char kInvalidSpeed[] = "Invalid velocity setting parameter";
constexpr char kInvalidSetting[] = "Invalid setting parameter";

// Recorded and streamed joint points taken at most; the table's last two
// columns stay free.
constexpr std::size_t kMaxRecordedPoints = MoveControlNew::kMaxRecordedPoints;
constexpr int kJointRows = v::common::kArmJoints;
constexpr int kPoseValues = Steps::kPoseValues;
// Joint replay: the first recorded point may differ from where the arm
// stands by this much on any joint (deg).
constexpr double kJointStartTolerance = 0.01;
constexpr int kStartCheckRows = 7;
// Cartesian timed replay: the joints solved for the first pose may differ
// from the current ones by this much (deg).
constexpr double kCartStartTolerance = 5.0;
// The S-joint always blends, with this radius.
constexpr double kSJointBlendRadius = 100.0;
// Replay mode 1 replays point by point on the recorded time base.
constexpr std::int8_t kTimedReplay = 1;
// Fixed move: its time arrives in ms; a scheme of this type is the
// positioner the weave refers to.
constexpr double kMsToS = 0.001;
constexpr std::int32_t kPositionerScheme = 1;
// Where the timed replays' time stamps go.
constexpr int kTimeRow = v::tpl::kPointTimeRow;

int refuseReplay(const char* detail) { return Steps::refuse(kTeachReplayError, kReplayMessage, detail, true); }

bool speedInPercent(double vel) { return vel > 0.0 && vel <= Steps::kFullPercent; }
bool usableInterval(double interval) { return std::isfinite(interval) && interval > 0.0; }

// Column 0, rows 0 to 5: the last planned joints, deg.
void jointStart(v::rtl::trajPlanPackage& package, const PlanResult& last) {
    for (int i = 0; i < kJointRows; ++i) package.path_params.row(i)[0] = last.motion.joint_pos(i) * rad2deg;
}

// Queues the move's triggers and makes the points' triggers current, unless
// a recovery is held: then neither is touched.
int handOverPointOps(MoveControl6New& control, const Op& op, std::vector<Op>& pointOps) {
    if (Steps::recoveryHeld(control)) {
        Steps::translateOpErrorTexts();
        return 0;
    }
    if (const int refused = Steps::handOverOps(control, op)) return refused;
    Steps::editOpList(control, [&pointOps](std::vector<Op>& list) { list.swap(pointOps); });
    return 0;
}

Vector6 toMmDeg(const Vector6& p) {
    Vector6 out;
    for (int c = 0; c < kCartesianAxes; ++c) out(c) = p(c) * (c < kTranslationAxes ? v::mbl::m2mm : rad2deg);
    return out;
}

void solverMissing() {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) logNotAvailable("Arm solver of the Cartesian teach replay");
}

// ---- Cartesian replay ----

// The rows of a spline replay as the parse builds them, copied into the
// package only once the path is accepted.
struct Scratch {
    double rows[v::tpl::kPointValues][v::tpl::kMaxPathPoints];
};
Scratch s_scratch;

void cartesianMotion(v::rtl::trajPlanPackage& package, int axes) {
    v::tpl::MotionInputParams& motion = package.motion_params;
    motion.clear();
    motion.axis_count = axes;
}

// Path type 4: the distinct poses, start included, as a spline.
int splineReplay(MoveControl6New& control, const MoveData& data, const Vector6& flange, const Vector6& tcp,
                 v::rtl::trajPlanPackage& package, std::vector<Op>& pointOps) {
    v::tpl::PathInputParams& path = package.path_params;
    path.rpyType = Steps::kCartesianRpyType;
    Scratch& s = s_scratch;
    std::memset(&s, 0, sizeof s);
    double start[kPoseValues];
    double prev[kPoseValues];
    for (int c = 0; c < kPoseValues; ++c) {
        s.rows[c][0] = flange(c);
        start[c] = tcp(c);
        prev[c] = tcp(c);
    }
    // The start column keeps the flange pose in the base frame as every
    // package does; comparisons with the start use the pose in the move's
    // own frames, whichever recorded pose is compared with it.
    int count = 1;
    for (std::size_t k = 0; k < data.pose_data.size(); ++k) {
        double p[kPoseValues];
        // Recorded poses are taken as they are, angles not unwrapped.
        if (!Steps::wayPointMmDeg(data.pose_data[k], p)) return Steps::refuseSpline(Steps::kPathInputError);
        if (Steps::posesCoincide(p, prev)) continue;
        if (count >= v::tpl::kMaxPathPoints) return Steps::refuseSpline(Steps::kPathInputError);
        for (int c = 0; c < kPoseValues; ++c) s.rows[c][count] = p[c];
        if (k < data.point_ops.size()) pointOps.push_back(data.point_ops[k]);
        std::memcpy(prev, p, sizeof prev);
        ++count;
    }
    if (count == 1) return Steps::refuseSplinePath(Steps::kCoincideWithStart);
    if (Steps::turnsInPlace(s.rows, count, start)) return Steps::refuseSplinePath(Steps::kCoincideInXyz);
    std::memcpy(path.points, s.rows, sizeof path.points);
    path.pointCount = count;

    if (!speedInPercent(data.vel)) return refuseReplay(kInvalidSpeed);
    const RobotMotionPara& para = control.robot_model->motionPara;
    cartesianMotion(package, Steps::kCartesianPlanAxes);
    const double v = data.vel / Steps::kFullPercent * para.position_default_velo * v::mbl::m2mm;
    v::tpl::MotionInputParams& motion = package.motion_params;
    motion.input[0].vmax = v;
    motion.input[0].amax = para.position_default_acc * v::mbl::m2mm;
    motion.input[0].jmax = para.position_default_jerk * v::mbl::m2mm;
    for (int i = 1; i < Steps::kCartesianPlanAxes; ++i) {
        motion.input[i].vmax = para.posture_velo_factor2 * v;
        motion.input[i].amax = para.posture_acc_factor2 * para.position_default_acc * v::mbl::m2mm;
        motion.input[i].jmax = para.posture_jerk_factor2 * para.position_default_jerk * v::mbl::m2mm;
    }
    Steps::setUserDefinedAcc(control, false);

    // The radius is checked, but a replay is never blended.
    if (!(data.rad >= 0.0 && data.rad < Steps::kMaxBlendRadius)) return Steps::refuseBlend(true);
    Steps::setBlend(package, 0.0, false, package.blend_params.blendRatio);
    package.blend_params.speedFlag = para.spline_const;
    return 0;
}

// Path type 21: every recorded pose (at most 497) on the recorded time base.
int timedCartReplay(MoveControl6New& control, const MoveData& data, const Vector6& flange,
                    v::rtl::trajPlanPackage& package, std::vector<Op>& pointOps) {
    v::tpl::PathInputParams& path = package.path_params;
    double* time = path.row(kTimeRow);
    for (int c = 0; c < kPoseValues; ++c) path.row(c)[0] = flange(c);
    time[0] = 0.0;
    const std::size_t n = std::min(data.pose_data.size(), kMaxRecordedPoints);
    for (std::size_t k = 0; k < n; ++k) {
        double p[kPoseValues];
        if (!Steps::wayPointMmDeg(data.pose_data[k], p)) return refuseReplay(kInvalidSetting);
        const int column = static_cast<int>(k) + 1;
        for (int c = 0; c < kPoseValues; ++c) path.row(c)[column] = p[c];
        time[column] = time[column - 1] + data.interval;
    }
    path.pointCount = static_cast<int>(n) + 1;
    pointOps = data.point_ops;

    auto* arm = dynamic_cast<v::kdl::Solver6*>(control.solver);
    if (arm == nullptr) {
        // Without the arm's solver the start cannot be confirmed: refuse
        // rather than replay from an unchecked position.
        solverMissing();
        return refuseReplay(kNotAtStart);
    }
    Vector6 first;
    for (int c = 0; c < kPoseValues; ++c) first(c) = path.row(c)[1];
    arm->userToolToFlangeBaseFrame_Euler(first);
    Vector6 current;
    for (int i = 0; i < kJointRows; ++i) current(i) = control.out_point.motion.joint_pos(i) * rad2deg;
    Vector6 q;
    (void)arm->ik(current, first, true, q, false);
    for (int i = 0; i < kJointRows; ++i)
        if (!(std::fabs(q(i) - current(i)) <= kCartStartTolerance)) return refuseReplay(kNotAtStart);

    if (!speedInPercent(data.vel)) return refuseReplay(kInvalidSpeed);
    if (!usableInterval(data.interval)) return refuseReplay(kInvalidSetting);
    const RobotMotionPara& para = control.robot_model->motionPara;
    cartesianMotion(package, Steps::kJointAxes);
    v::tpl::MotionInputParams& motion = package.motion_params;
    for (int i = 0; i < Steps::kJointAxes; ++i) {
        const bool orientation = i >= v::common::kFirstRotationAxis;
        motion.input[i].vmax = data.vel;
        motion.input[i].amax =
            para.position_default_acc * (orientation ? para.posture_acc_factor2 : 1.0) * v::mbl::m2mm;
        motion.input[i].jmax =
            para.position_default_jerk * (orientation ? para.posture_jerk_factor2 : 1.0) * v::mbl::m2mm;
    }
    Steps::setUserDefinedAcc(control, false);
    return 0;
}

}  // namespace

int MoveControl6New::parseMoveSjoint(std::shared_ptr<MoveSJointTask> task, v::rtl::trajPlanPackage& package) {
    Steps::checkpoint(kCheckpointSJoint);
    ++package.id;
    const MoveSJointTask::DataType& data = task->getData();
    Steps::startPath(package, v::tpl::PATH_JOINT_SPLINE, 1);
    jointStart(package, out_point);
    // The whole path takes the first point's speed and acceleration: a list
    // without points has neither, and nothing to move to.
    if (data.points.empty()) return Steps::refuse(Steps::kSingleMoveError, kSingleMessage, kInvalidSetting, true);
    const std::size_t n = std::min(data.points.size(), kMaxRecordedPoints);
    for (std::size_t k = 0; k < n; ++k) {
        for (int i = 0; i < kJointRows; ++i)
            package.path_params.row(i)[k + 1] = data.points[k].pos[static_cast<std::size_t>(i)] * rad2deg;
    }
    package.path_params.pointCount = static_cast<int>(n) + 1;

    const RobotMotionPara& para = robot_model->motionPara;
    const MoveSJointTask::JointData& first = data.points.front();
    Steps::absoluteJointLimits(package, para, first.vel, first.acc, false);
    Steps::setUserDefinedAcc(*this, false);
    Steps::schemeRecords(package, out_point, package.path_params.pointCount, true);
    Steps::setBlend(package, kSJointBlendRadius, true, para.blend_ahead);

    std::vector<Op>& pointOps = Steps::pointOpScratch(*this);
    pointOps.assign(data.point_ops.begin(), data.point_ops.end());
    return handOverPointOps(*this, data.op, pointOps);
}

int MoveControl6New::parseMoveTeachReplay(std::shared_ptr<MoveTeachReplayTask> task,
                                          v::rtl::trajPlanPackage& package) {
    Steps::checkpoint(kCheckpointTeachReplay);
    ++package.id;
    const MoveData& data = task->getData();
    const bool timed = data.mode == kTimedReplay;
    Steps::startPath(package, timed ? v::tpl::PATH_JOINT_TIMED_REPLAY : v::tpl::PATH_JOINT_REPLAY, 1);
    v::tpl::PathInputParams& path = package.path_params;
    jointStart(package, out_point);
    double* time = path.row(kTimeRow);
    time[0] = 0.0;
    const std::size_t n = std::min(data.joints_data.size(), kMaxRecordedPoints);
    for (std::size_t k = 0; k < n; ++k) {
        const int column = static_cast<int>(k) + 1;
        for (int i = 0; i < kJointRows; ++i)
            path.row(i)[column] = data.joints_data[k][static_cast<std::size_t>(i)] * rad2deg;
        time[column] = time[column - 1] + data.interval;
    }
    path.pointCount = static_cast<int>(n) + 1;

    // A recording that holds no number at its start is not where the arm is.
    double gap = 0.0;
    for (int i = 0; i < kStartCheckRows; ++i) {
        const double d = std::fabs(path.row(i)[0] - path.row(i)[1]);
        gap = std::isnan(d) ? d : std::max(gap, d);
        if (std::isnan(gap)) break;
    }
    if (!(gap <= kJointStartTolerance)) return refuseReplay(kNotAtStart);
    if (!speedInPercent(data.vel)) return refuseReplay(kInvalidSpeed);
    if (timed && !usableInterval(data.interval)) return refuseReplay(kInvalidSetting);

    const RobotMotionPara& para = robot_model->motionPara;
    v::tpl::MotionInputParams& motion = package.motion_params;
    motion.clear();
    motion.axis_count = Steps::kJointAxes;
    const auto& joints = para.joint_para;
    for (int i = 0; i < Steps::kJointAxes; ++i) {
        const auto j = static_cast<std::size_t>(i);
        // The planner scales the replay by this percentage itself.
        motion.input[i].vmax = data.vel;
        motion.input[i].amax = joints.joint_default_acc[j] * rad2deg;
        motion.input[i].jmax = joints.joint_default_jerk[j] * rad2deg;
    }
    Steps::setUserDefinedAcc(*this, false);
    Steps::schemeRecords(package, out_point, package.path_params.pointCount, true);

    std::vector<Op> pointOps = data.point_ops;
    return handOverPointOps(*this, data.op, pointOps);
}

int MoveControl6New::parseMoveTeachReplayCart(std::shared_ptr<MoveTeachReplayCartTask> task,
                                              v::rtl::trajPlanPackage& package) {
    Steps::checkpoint(kCheckpointTeachReplayCart);
    ++package.id;
    // The task's frames as the frame rule reports them; the record starts
    // empty, so that a kind without frames would use none.
    bool wobjSet = false, toolSet = false, eaxisUser = false;
    Wobj wobj;
    Tool tool;
    parseMoveCoordinate(task, wobjSet, wobj, toolSet, tool, eaxisUser);
    MoveData frames;
    frames.use_tcp = toolSet;
    frames.tcp = tool;
    frames.use_wobj = wobjSet;
    frames.wobj = wobj;

    const MoveData& data = task->getData();
    const bool timed = data.mode == kTimedReplay;
    Steps::startPath(package, timed ? v::tpl::PATH_CART_TIMED_REPLAY : v::tpl::PATH_BSPLINE, 1);
    Vector6 tcp;
    if (!Steps::cartesianFrames(*this, frames, tcp)) {
        solverMissing();
        return timed ? refuseReplay(kNotAtStart) : Steps::refuseSpline(Steps::kPathInputError);
    }
    const Vector6 flange = toMmDeg(out_point.motion.flange_pos);

    std::vector<Op> pointOps;
    const int refused = timed ? timedCartReplay(*this, data, flange, package, pointOps)
                              : splineReplay(*this, data, flange, tcp, package, pointOps);
    if (refused != 0) return refused;
    Steps::schemeRecords(package, out_point, package.path_params.pointCount, true);
    return handOverPointOps(*this, data.op, pointOps);
}

int MoveControl6New::parseMoveFixed(std::shared_ptr<MoveFixedTask> task, v::rtl::trajPlanPackage& package) {
    Steps::checkpoint(kCheckpointFixed);
    ++package.id;
    const MoveData& data = task->getData();
    Steps::startPath(package, v::tpl::PATH_WEAVE_IN_PLACE, Steps::kTwoPoints);
    v::tpl::PathInputParams& path = package.path_params;
    if (combine_motion_on) path.weld = weld_params;
    // The weave's own duration and the tool axis it swings about.
    path.weld.weaveDuration = data.timer * kMsToS;
    path.weld.travelAxisSelect = data.axis;
    path.eaxisMove = true;
    path.eaxisOnly = !data.eaxis_scheme_name.empty();

    // The arm holds at its last planned joints with its full limits.
    for (int i = 0; i < Steps::kJointAxes; ++i) {
        double* row = path.row(i);
        row[0] = row[1] = out_point.motion.joint_pos(i) * rad2deg;
    }
    Steps::percentJointLimits(package, robot_model->motionPara, Steps::kFullPercent, Steps::kFullPercent);
    Steps::setUserDefinedAcc(*this, data.defined_acc);

    if (!Steps::schemeListsComplete(data))
        return Steps::refuseTarget(true);
    if (const int refused = Steps::schemeTargets(package, out_point, data, Steps::kTwoPoints, 1)) return refused;
    for (int s = 0; s < v::rtl::kPackageSchemes; ++s) {
        if (package.eaxis_scheme_used[s] && package.eaxis_schemes[s].type == kPositionerScheme)
            path.positionerScheme = s;
    }

    if (!(data.rad >= 0.0)) return Steps::refuseBlend(true);
    Steps::setBlend(package, 0.0, false, package.blend_params.blendRatio);
    return Steps::handOverOps(*this, data.op);
}

}  // namespace rc::control
