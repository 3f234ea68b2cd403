/*
 * Turns the data of one move into the planner's package and reports what cannot be planned as an
 * error code. The path helpers clear and head the path before its columns are written, the limit
 * helpers clear the motion part before filling it, and values in metres and radians are scaled on
 * the way in. Refusals run through one function that builds the error record; the int functions
 * give 0 for acceptance, so a caller stops on a nonzero result. The state kept here between moves
 * is the table of translated trigger error texts with its ready flag, and a flag that limits one
 * log message to a single appearance.
 */
#include "control/motion/MoveControl6NewParseSteps.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/CartesianAxes.h"
#include "control/base/CrashSignal.h"
#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/NotAvailableLog.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotMotionPara.h"
#include "control/task/motion/MoveTasks.h"
#include "kdl/Solver6.h"
#include "mbl/Constants.h"
#include "rtl/planner/TrajectoryPlanner.h"

namespace rc::control {

namespace {

using v::mbl::deg2rad;
using v::mbl::rad2deg;
using v::common::kCartesianAxes;
using v::common::kTranslationAxes;

constexpr std::size_t kOpTextSize = 256;
// The order must match the OpErrorText values, which index this table and the translated one. The
// keys also serve as the text itself until the translations are ready.
const char* const kOpTextKeys[MoveControl6NewParseSteps::kOpErrorTexts] = {
    "Move OP error", "Weave OP error", "Target IO is linked to config IO", "Invalid target IO index",
    "Invalid op trig type"};
// Filled before s_op_texts_ready is set and not written afterwards, which is what lets another
// thread read it without a lock.
char s_op_texts[MoveControl6NewParseSteps::kOpErrorTexts][kOpTextSize] = {};
std::atomic<bool> s_op_texts_ready{false};

// The package's motion limits, cleared, for `axes` axes.
v::tpl::MotionInputParams& clearedLimits(v::rtl::trajPlanPackage& package, int axes) {
    v::tpl::MotionInputParams& motion = package.motion_params;
    // Clearing first keeps limits of an earlier move out of this one; the caller must then fill
    // input[0] to input[axes - 1].
    motion.clear();
    motion.axis_count = axes;
    return motion;
}

// Speed, acceleration and jerk limits of one axis, each times unit.
void setLimits(v::tpl::SingleMotionInput& axis, double vel, double acc, double jerk, double unit) {
    axis.vmax = vel * unit;
    axis.amax = acc * unit;
    axis.jmax = jerk * unit;
}

}  // namespace

void MoveControl6NewParseSteps::checkpoint(std::uint32_t value) {
    CrashSignal::pushInt(kCrashChannel, static_cast<int>(value));
}

int MoveControl6NewParseSteps::refuse(std::uint32_t number, const char* message, const char* detail, bool window) {
    // The translated text lives on this stack frame, which stays alive for the whole raise() call
    // that reads it.
    char translatedDetail[LanguageTable::kTextBufferSize];
    return raise(number, message, LanguageTable::translateInto(detail, translatedDetail), window);
}

int MoveControl6NewParseSteps::refuseJoined(std::uint32_t number, const char* message, const char* detail,
                                            const char* reason, bool window) {
    char joined[kJoinedDetailSize];
    LanguageTable::translateInto(detail, joined);
    // Measured after the translation, because its length differs from that of the key.
    const std::size_t length = std::strlen(joined);
    // As "%s,%s" cut to the buffer: the comma and the reason only where
    // they fit.
    if (length + 1 < sizeof joined) {
        // The comma overwrites the terminator. With a detail of 254 bytes the comma lands at index
        // 254 and one byte is left for the reason; with 255 bytes the test fails and the detail
        // stands alone.
        joined[length] = ',';
        LanguageTable::translateInto(reason, joined + length + 1, sizeof joined - length - 1);
    }
    return raise(number, message, joined, window);
}

int MoveControl6NewParseSteps::raise(std::uint32_t number, const char* message, const char* translatedDetail,
                                     bool window) {
    char translatedMessage[LanguageTable::kTextBufferSize];
    // The category and number together give the code: kSingleMoveError in category 3 becomes
    // 0x00030002.
    const RCError error(0, kMoveCategory, number, LanguageTable::translateInto(message, translatedMessage),
                        translatedDetail, RCError::STOP, true, false, "", 0, window);
    return static_cast<int>(error.code);
}

int MoveControl6NewParseSteps::refuseSpeed(bool window) {
    return refuse(kSingleMoveError, "Single move error", "Invalid velocity setting parameter", window);
}

int MoveControl6NewParseSteps::refuseAcc(bool window) {
    return refuse(kSingleMoveError, "Single move error", "Invalid acceleration setting parameter", window);
}

int MoveControl6NewParseSteps::refuseBlend(bool window) {
    return refuse(kBlendMoveError, "Blend move error", "Invalid blend radius setting parameter", window);
}

int MoveControl6NewParseSteps::refuseTarget(bool window) {
    return refuse(kSingleMoveError, "Single move error", "Invalid target pose parameter", window);
}

int MoveControl6NewParseSteps::refuseUnusableNumbers(MoveNumberFault fault, bool spline) {
    // Stays null for a value outside the enumeration, since the switch has no default; the check
    // after it then supplies the general text.
    const char* detail = nullptr;
    switch (fault) {
        case MoveNumberFault::kNone: return 0;
        // A bad blend radius gives the blend error for spline moves too, so `spline` has no effect
        // here.
        case MoveNumberFault::kBlend: return refuseBlend(true);
        case MoveNumberFault::kTarget: detail = spline ? kPathInputError : "Invalid target pose parameter"; break;
        case MoveNumberFault::kSpeed: detail = "Invalid velocity setting parameter"; break;
        case MoveNumberFault::kAcc: detail = "Invalid acceleration setting parameter"; break;
        case MoveNumberFault::kSetting: detail = "Invalid setting parameter"; break;
    }
    if (detail == nullptr) detail = "Invalid setting parameter";
    return spline ? refuseSpline(detail) : refuse(kSingleMoveError, "Single move error", detail, true);
}

int MoveControl6NewParseSteps::refuseSpline(const char* detail) {
    return refuse(kSplineMoveError, kSplineMessage, detail, true);
}

int MoveControl6NewParseSteps::refuseSplinePath(const char* reason) {
    return refuseJoined(kSplineMoveError, kSplineMessage, kPathInputError, reason, true);
}

// Call this before writing any column, as it clears the path. `points` must equal the number of
// columns the caller fills afterwards.
void MoveControl6NewParseSteps::startPath(v::rtl::trajPlanPackage& package, v::tpl::PathType type, int points) {
    v::tpl::PathInputParams& path = package.path_params;
    path.clear();
    path.pathType = type;
    path.pointsType = 1;
    path.rpyType = 0;
    path.pointCount = points;
}

// The start is the last planned point and not a measured position, so consecutive moves join
// without a gap. A target of 1.5708 rad is stored as about 90 deg.
void MoveControl6NewParseSteps::jointStartAndTarget(v::rtl::trajPlanPackage& package, const PlanResult& last,
                                                    const MoveJoints& target) {
    for (int i = 0; i < kJointAxes; ++i) {
        double* row = package.path_params.row(i);
        row[0] = last.motion.joint_pos(i) * rad2deg;
        row[1] = target[static_cast<std::size_t>(i)] * rad2deg;
    }
}

void MoveControl6NewParseSteps::cartesianColumn(v::rtl::trajPlanPackage& package, int column,
                                                const MovePose& pose) {
    for (int c = 0; c < kCartesianAxes; ++c) {
        // The first rows are lengths and the others angles: 0.5 m becomes 500, and 3.1416 rad
        // becomes about 180.
        const double unit = c < kTranslationAxes ? v::mbl::m2mm : rad2deg;
        package.path_params.row(c)[column] = pose[static_cast<std::size_t>(c)] * unit;
    }
}

void MoveControl6NewParseSteps::cartesianColumn(v::rtl::trajPlanPackage& package, int column,
                                                const v::mbl::Vector6& pose) {
    for (int c = 0; c < kCartesianAxes; ++c) {
        const double unit = c < kTranslationAxes ? v::mbl::m2mm : rad2deg;
        package.path_params.row(c)[column] = pose(c) * unit;
    }
}

bool MoveControl6NewParseSteps::finitePose(const MovePose& pose) {
    for (double v : pose)
        if (!std::isfinite(v)) return false;
    return true;
}

bool MoveControl6NewParseSteps::wayPointMmDeg(const MovePose& pose, WayPoint& out, const WayPoint* ref,
                                              AngleUnwrap unwrap) {
    for (int c = 0; c < kPoseValues; ++c) {
        const double v = pose[static_cast<std::size_t>(c)];
        // Tested before the value is written, so a NaN or infinity never enters `out`; the values
        // before it are already there, and the caller must discard them on false.
        if (!std::isfinite(v)) return false;
        if (c < kTranslationAxes) {
            out[c] = v * v::mbl::m2mm;
        } else {
            // Unwrapping needs both the function and the reference, otherwise the plain angle is
            // stored. With a reference of 179 deg, an angle of -179 deg becomes 181, so the path
            // turns 2 deg instead of 358.
            out[c] = unwrap != nullptr && ref != nullptr ? unwrap(v * rad2deg, (*ref)[c]) : v * rad2deg;
        }
    }
    return true;
}

bool MoveControl6NewParseSteps::posesCoincide(const WayPoint& a, const WayPoint& b) {
    // One tolerance serves mm and deg alike. The negated comparison makes a NaN count as a
    // difference. Angles are compared as plain numbers, so 180 and -180 do not coincide unless
    // they were unwrapped beforehand.
    for (int c = 0; c < kPoseValues; ++c)
        if (!(std::fabs(a[c] - b[c]) < kPoseCoincidence)) return false;
    return true;
}

bool MoveControl6NewParseSteps::turnsInPlace(const WayPointRows& rows, int columns, const WayPoint& start) {
    // Compares column c with c + 1, so fewer than two columns give false.
    for (int c = 0; c + 1 < columns; ++c) {
        WayPoint a;
        WayPoint b;
        for (int v = 0; v < kPoseValues; ++v) {
            a[v] = c == 0 ? start[v] : rows[v][c];
            b[v] = rows[v][c + 1];
        }
        const double dist = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                                      (a[2] - b[2]) * (a[2] - b[2]));
        // Two points 0.005 mm apart whose angle differs by 0.5 deg are reported; at 0.02 mm apart
        // they pass, whatever the angles.
        const bool turns = std::fabs(a[3] - b[3]) > kTurnInPlace || std::fabs(a[4] - b[4]) > kTurnInPlace ||
                           std::fabs(a[5] - b[5]) > kTurnInPlace;
        if (dist < kSamePosition && turns) return true;
    }
    return false;
}

void MoveControl6NewParseSteps::startArcPath(v::rtl::trajPlanPackage& package, const MoveData& data,
                                             const v::mbl::Vector6& start) {
    startPath(package, data.circle ? v::tpl::PATH_FULL_CIRCLE : v::tpl::PATH_ARC, kArcPoints);
    v::tpl::PathInputParams& path = package.path_params;
    // Must follow startPath(), which sets the RPY type to 0. The orientation mode set next is also
    // what setArcValue() later reads, so that call belongs after this function.
    path.rpyType = kCartesianRpyType;
    path.arcOriMode = data.mode;
    cartesianColumn(package, 0, start);
    cartesianColumn(package, kArcViaColumn, data.cross_pose);
    cartesianColumn(package, kArcTargetColumn, data.target_pose);
}

// The arc value is checked as well because a NaN would fail the comparison in setArcValue() and be
// taken as no central angle.
bool MoveControl6NewParseSteps::arcTargetsFinite(const MoveData& data) {
    return finitePose(data.cross_pose) && finitePose(data.target_pose) && std::isfinite(data.arc_rad);
}

void MoveControl6NewParseSteps::setArcValue(v::tpl::PathInputParams& path, double arcRad) {
    // An arc value of 1.57 with mode 0 stores 1.57 rad and switches to mode 1, while a mode the
    // task did set is kept. A value of 0.0005, zero or a negative one stores 0 and leaves the mode
    // alone.
    if (arcRad > kMinArcValue) {
        path.arcAngle = arcRad;
        if (path.arcOriMode == 0) path.arcOriMode = kArcValueOriMode;
    } else {
        path.arcAngle = 0.0;
    }
}

void MoveControl6NewParseSteps::percentJointLimits(v::rtl::trajPlanPackage& package, const RobotMotionPara& para,
                                                   double vel, double acc) {
    v::tpl::MotionInputParams& motion = clearedLimits(package, kJointAxes);
    const auto& joints = para.joint_para;
    for (int i = 0; i < kJointAxes; ++i) {
        const auto k = static_cast<std::size_t>(i);
        // At 50 percent, a joint with a default of 3.14 rad/s gets 1.57 rad/s, which is about 90
        // deg/s in the package.
        double v = vel / kFullPercent * joints.joint_default_velo[k];
        // A speed too small to plan with runs at the slowest one: falling
        // back to the full limit would run a request for a crawl at full
        // speed.
        if (v < kMinJointSpeed) v = kMinJointSpeed;
        // Written as a negation so that a NaN, which passes the lower-bound test unchanged, also
        // ends at the joint's default.
        if (!(v <= kMaxJointSpeed)) v = joints.joint_default_velo[k];
        double a = acc / kFullPercent * joints.joint_default_acc[k];
        // Unlike the speed, a too small acceleration is not raised to the bound but replaced by
        // the default; a NaN goes the same way. There is no upper bound here.
        if (!(a >= kMinJointSpeed)) a = joints.joint_default_acc[k];
        setLimits(motion.input[i], v, a, joints.joint_default_jerk[k], rad2deg);
    }
}

// Speed and acceleration are taken as given, without the bounds of the percent version, so the
// caller must have checked them. Jerk comes from the configuration in either case.
void MoveControl6NewParseSteps::absoluteJointLimits(v::rtl::trajPlanPackage& package, const RobotMotionPara& para,
                                                    double vel, double acc, bool definedAcc) {
    v::tpl::MotionInputParams& motion = clearedLimits(package, kJointAxes);
    const auto& joints = para.joint_para;
    for (int i = 0; i < kJointAxes; ++i) {
        const auto k = static_cast<std::size_t>(i);
        const double a = definedAcc ? joints.joint_default_acc[k] : acc;
        setLimits(motion.input[i], vel, a, joints.joint_default_jerk[k], rad2deg);
    }
}

void MoveControl6NewParseSteps::cartesianLimits(v::rtl::trajPlanPackage& package, const RobotMotionPara& para,
                                                double vel, double acc, bool definedAcc) {
    v::tpl::MotionInputParams& motion = clearedLimits(package, kCartesianPlanAxes);
    // The chosen acceleration also feeds the posture axes below, so `definedAcc` changes the
    // limits of all planned axes.
    const double a = definedAcc ? para.position_default_acc : acc;
    setLimits(motion.input[0], vel, a, para.position_default_jerk, v::mbl::m2mm);
    for (int i = 1; i < kCartesianPlanAxes; ++i) {
        // Posture limits are the path's limits times a factor: a speed of 0.25 m/s with a factor
        // of 2 gives 250 on axis 0 and 500 on the posture axes.
        setLimits(motion.input[i], vel * para.posture_velo_factor2, a * para.posture_acc_factor2,
                  para.position_default_jerk * para.posture_jerk_factor2, v::mbl::m2mm);
    }
}

// Stores the values unchanged, with no unit conversion or range check, so the radius must arrive
// in the unit the package uses.
void MoveControl6NewParseSteps::setBlend(v::rtl::trajPlanPackage& package, double radius, bool on, double ahead) {
    package.blend_params.blendRadius = radius;
    package.blend_params.blendEnabled = on;
    package.blend_params.blendRatio = ahead;
}

bool MoveControl6NewParseSteps::recoveryHeld(const MoveControlNew& control) {
    return control.recovery_task != nullptr || control.recovery_move_task != nullptr;
}

void MoveControl6NewParseSteps::translateOpErrorTexts() {
    if (s_op_texts_ready.load(std::memory_order_acquire)) return;
    for (int i = 0; i < kOpErrorTexts; ++i) {
        const std::string text = Globalization::T(kOpTextKeys[i]);
        // Leaves one byte for the terminator, which string::copy does not write; longer texts are
        // cut to 255 bytes.
        const std::size_t n = std::min(text.size(), kOpTextSize - 1);
        text.copy(s_op_texts[i], n);
        s_op_texts[i][n] = '\0';
    }
    // The release store comes after the last text is written and pairs with the acquire load in
    // opErrorText(), so a reader that sees true also sees complete texts.
    s_op_texts_ready.store(true, std::memory_order_release);
}

const char* MoveControl6NewParseSteps::opErrorText(int which) {
    if (which < 0 || which >= kOpErrorTexts) return "";
    return s_op_texts_ready.load(std::memory_order_acquire) ? s_op_texts[which] : kOpTextKeys[which];
}

// Every call returns the same vector, so a second call discards what the first one gathered.
std::vector<Op>& MoveControl6NewParseSteps::pointOpScratch(MoveControl6New& control) {
    control.point_op_scratch.clear();
    return control.point_op_scratch;
}

int MoveControl6NewParseSteps::handOverOps(MoveControl6New& control, const Op& op) {
    // Done before the queueing, so the translated texts are in place by the time the arm cycle can
    // take the operation.
    translateOpErrorTexts();
    if (!recoveryHeld(control)) {
        // The ring takes its entry by move while `op` is const, hence the copy.
        Op copy = op;
        // A move whose triggers cannot be queued would run without them (an
        // output never set, an event never raised): it is refused instead.
        if (!control.op_queue.enqueue(std::move(copy)))
            return refuse(kSingleMoveError, "Single move error", kOpQueueFull, true);
    }
    // Reached with a recovery held as well, but not after a refusal, which leaves the list as it
    // was. Triggers for the new move must be put into op_list after this call, or they are lost
    // here.
    editOpList(control, [](std::vector<Op>& list) { list.clear(); });
    return 0;
}

void MoveControl6NewParseSteps::setUserDefinedAcc(MoveControlNew& control, bool on) {
    // Without a planner the setting is dropped silently.
    if (control.traj_planner != nullptr) control.traj_planner->userDefinedAcc = on;
}

int MoveControl6NewParseSteps::checkReferenceConfiguration(MoveControl6New& control, const Task& task,
                                                           const MoveData& data) {
    // Singularity query result: inside the inner band of a singularity.
    constexpr int kSingularStopZone = 4;
    // The kinematics code whose translation explains a singular start.
    constexpr unsigned kSingularStartCode = 0x11000004;
    constexpr std::size_t kCodeTextSize = 32;
    static constexpr char kConfigurationMismatch[] =
        "Kinematics solution between current joint position and reference joint position not same";

    // The check applies when four conditions hold together: a program move, no conveyor tracking,
    // the model's qnear_conf switched on, and a task that uses q_near. Otherwise the move passes
    // with 0.
    if (task.source.load() != Task::Program) return 0;
    if (GlobalValue::s_data_robot.conveyorTrackingActive) return 0;
    if (!control.robot_model->motionPara.qnear_conf) return 0;
    if (!data.use_q_near) return 0;

    // The cast gives null for a missing solver as well as for one of another type, so both end in
    // the refusal below.
    auto* arm = dynamic_cast<v::kdl::Solver6*>(control.solver);
    if (arm == nullptr) {
        // Without the arm's solver the configuration cannot be confirmed:
        // refuse rather than move on an unchecked branch.
        static std::atomic<bool> said{false};
        // exchange() returns the previous value, so the message is logged once per process while
        // the move is refused each time.
        if (!said.exchange(true)) logNotAvailable("Arm solver of the reference-configuration check");
        return refuse(kSingleMoveError, "Single move error", kConfigurationMismatch, false);
    }
    v::mbl::Vector6 q;
    v::mbl::Vector6 near;
    for (int i = 0; i < kJointAxes; ++i) {
        q(i) = control.out_point.motion.joint_pos(i);
        near(i) = data.q_near[static_cast<std::size_t>(i)];
    }
    // Comes before the branch comparison because solution branches meet at a singularity, where
    // telling them apart is unreliable.
    if (arm->checkSingular_SU(q) == kSingularStopZone) {
        char code[kCodeTextSize];
        // The code is passed as text, "0x11000004", because refuse() looks its detail up as a
        // translation key.
        std::snprintf(code, sizeof code, "0x%X", kSingularStartCode);
        return refuse(kSingleMoveError, "Single move error", code, false);
    }
    if (!arm->checkJointPosWithQnear_SU(q, near))
        return refuse(kSingleMoveError, "Single move error", kConfigurationMismatch, false);
    return 0;
}

}  // namespace rc::control
