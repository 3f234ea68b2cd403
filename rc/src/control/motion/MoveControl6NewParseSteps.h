#pragma once
// The steps every package parser of the six-axis controller shares: the
// crash-trace checkpoint, the refusal record, the path header, the joint
// start and target columns, the joint and Cartesian motion limits, the
// external-axis scheme header of moves that leave the external axes where
// they are, the way-point checks of the spline kinds, the arc header, the
// blend fields and the hand-over of the trigger operations.
// The package is in millimetres and degrees; tasks and the controller's own
// state are in metres and radians.
//
// Ownership and threading: stateless functions over the caller's controller
// and package; called on the slow cycle's thread only (the one producer of
// the operation ring). They allocate nothing beyond copies of trigger
// records: a refusal's texts are translated into fixed buffers.
#include <array>
#include <cstddef>
#include <cstdint>

#include "control/motion/MoveControl6New.h"
#include "control/task/motion/MoveData.h"
#include "control/task/motion/MoveNumbers.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "rtl/planner/trajPlanPackage.h"
#include "tpl/law/MotionInputParams.h"
#include "tpl/path/PathInputParams.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace v::busdevice {
class EAxisControl;
}

namespace rc::control {

class EAxisScheme;
struct RobotMotionPara;

class MoveControl6NewParseSteps {
public:
    // Crash-trace channel of the motion controller.
    static constexpr int kCrashChannel = 1;
    // Error numbers of the move category (code 0x00030000 + number).
    static constexpr std::uint32_t kMoveCategory = 3;
    static constexpr std::uint32_t kSingleMoveError = 2;   // speed, acceleration, target
    static constexpr std::uint32_t kBlendMoveError = 3;    // blend radius
    static constexpr std::uint32_t kEAxisMoveError = 13;   // external axis not enabled
    static constexpr std::uint32_t kSplineMoveError = 4;   // spline path, speed or acceleration
    static constexpr char kSplineMessage[] = "Spline move error";
    static constexpr char kPathInputError[] = "The path input error";
    static constexpr char kCoincideWithStart[] = "Path points coincide with start points";
    static constexpr char kCoincideInXyz[] = "Exist two continuous path points concide in XYZ";

    // Speed bounds of the joint moves: 0.01 and 500 deg/s in rad/s (the
    // same 0.01 bounds the accelerations, rad/s^2).
    static constexpr double kMinJointSpeed = 0.01 * v::mbl::deg2rad;
    static constexpr double kMaxJointSpeed = 500.0 * v::mbl::deg2rad;
    // Bounds of the Cartesian moves: speed in m/s, acceleration in m/s^2.
    static constexpr double kMinCartSpeed = 1e-5;
    static constexpr double kMaxCartSpeed = 5.0;
    static constexpr double kMinCartAcc = 1e-5;
    // Percent moves: the task's speed lies in (0, kFullPercent].
    static constexpr double kFullPercent = 100.0;
    // A blend radius of this many metres or more is refused where the move
    // kind bounds it.
    static constexpr double kMaxBlendRadius = 50.0;
    // Columns of a single-target path: start and target.
    static constexpr int kTwoPoints = 2;
    static constexpr int kJointAxes = v::common::kArmJoints;
    // The planner's axes of a Cartesian move: the position along the path,
    // then three posture axes with the posture factors' limits (not the six
    // values of a pose).
    static constexpr int kCartesianPlanAxes = v::tpl::kCartesianLawAxes;
    // Cartesian moves say which angle convention their rows use.
    static constexpr std::int32_t kCartesianRpyType = 2;

    // Way-point poses of the spline kinds: x, y, z in mm, three angles in
    // deg. Two poses coincide when every value differs by less than
    // kPoseCoincidence; neighbours closer than kSamePosition (mm) must not
    // differ in orientation by more than kTurnInPlace (deg), as the path
    // would turn the tool without moving it.
    static constexpr int kPoseValues = v::common::kCartesianAxes;
    static constexpr double kPoseCoincidence = 0.01;
    static constexpr double kSamePosition = 0.01;
    static constexpr double kTurnInPlace = 0.001;
    using WayPoint = double[kPoseValues];
    // Rows of a way-point table as the package holds them.
    using WayPointRows = double[v::tpl::kPointValues][v::tpl::kMaxPathPoints];
    // Moves an angle (deg) by whole turns to within half a turn of a
    // reference angle (deg).
    using AngleUnwrap = double (*)(double angle, double reference);

    // Arc and circle moves: the start, via and target columns; an arc value
    // above kMinArcValue (rad) is a central angle given in place of the
    // target's position on the circle, and such an arc takes orientation
    // mode kArcValueOriMode when the task gives none.
    static constexpr int kArcPoints = 3;
    static constexpr int kArcViaColumn = 1;
    static constexpr int kArcTargetColumn = 2;
    static constexpr double kMinArcValue = 0.001;
    static constexpr std::int32_t kArcValueOriMode = 1;

    // Pushes `checkpoint` on the motion controller's crash-trace channel.
    static void checkpoint(std::uint32_t checkpoint);

    // Raises the move error record (stop event, recorded, no archive, no
    // suggestion, error type 0) with the translated texts; returns its code.
    // Every refusal of the parsers goes through here or refuseJoined(): the
    // texts are translated into buffers on the stack (LanguageTable::
    // translateInto), so a refusal allocates nothing on the planning step.
    static int refuse(std::uint32_t number, const char* message, const char* detail, bool window);
    // As refuse(), the detail being "<detail>,<reason>", each translated on
    // its own, cut to kJoinedDetailSize - 1 bytes.
    static int refuseJoined(std::uint32_t number, const char* message, const char* detail, const char* reason,
                            bool window);
    static constexpr std::size_t kJoinedDetailSize = 256;
    static int refuseSpeed(bool window);
    static int refuseAcc(bool window);
    static int refuseBlend(bool window);
    // "Single move error", "Invalid target pose parameter".
    static int refuseTarget(bool window);
    // The refusal of a move with a number that cannot be planned with
    // (MoveNumbers.h), made before any parser step: the error of the value's
    // kind, "Single move error" with its detail ("Invalid target pose
    // parameter", "Invalid velocity setting parameter", "Invalid acceleration
    // setting parameter", "Invalid setting parameter") or the blend error;
    // for the spline kinds (`spline`) the spline error with the same details,
    // a target being "The path input error". 0 for kNone.
    static int refuseUnusableNumbers(MoveNumberFault fault, bool spline);
    // "Spline move error" with `detail`, in the window.
    static int refuseSpline(const char* detail);
    // "Spline move error" whose detail names the path input error and
    // `reason`, both translated, in one text.
    static int refuseSplinePath(const char* reason);
    // Reference-configuration check of program moves of the tool that give
    // q_near: the last planned joints must be clear of a singularity and on
    // the branch of the closed-form solution that q_near names. 0 or the
    // refusal's code.
    static int checkReferenceConfiguration(MoveControl6New& control, const Task& task, const MoveData& data);

    // Clears the path and sets its header (points type 1, RPY type 0).
    static void startPath(v::rtl::trajPlanPackage& package, v::tpl::PathType type, int points);

    // Rows 0 to 5, columns 0 and 1: last planned joints and the target, deg.
    static void jointStartAndTarget(v::rtl::trajPlanPackage& package, const PlanResult& last,
                                    const MoveJoints& target);
    // Rows 0 to 5, column `column`: a pose, x, y, z in mm and angles in deg.
    static void cartesianColumn(v::rtl::trajPlanPackage& package, int column, const MovePose& pose);
    static void cartesianColumn(v::rtl::trajPlanPackage& package, int column, const v::mbl::Vector6& pose);

    // False when the pose holds a value that is no number.
    static bool finitePose(const MovePose& pose);
    // The pose (m, rad) in mm and deg; with `unwrap`, each angle unwrapped
    // against the same value of `ref`. False when the pose holds a value
    // that is no number (`out` is then partly written).
    static bool wayPointMmDeg(const MovePose& pose, WayPoint& out, const WayPoint* ref = nullptr,
                              AngleUnwrap unwrap = nullptr);
    static bool posesCoincide(const WayPoint& a, const WayPoint& b);
    // True when two neighbouring way-points of `rows`, columns 0 to
    // `columns` - 1, lie closer than kSamePosition but turn the tool by more
    // than kTurnInPlace; column 0 is compared as `start` (the start in the
    // move's own frames), not as stored.
    static bool turnsInPlace(const WayPointRows& rows, int columns, const WayPoint& start);

    // Arc header: the circle or the arc through three columns, the start
    // `start` (m, rad), the task's via and target, and its orientation mode.
    static void startArcPath(v::rtl::trajPlanPackage& package, const MoveData& data, const v::mbl::Vector6& start);
    // Via, target and arc value are numbers.
    static bool arcTargetsFinite(const MoveData& data);
    // The arc value: a central angle above kMinArcValue, else none.
    static void setArcValue(v::tpl::PathInputParams& path, double arcRad);

    // Motion limits of the six joints (motion cleared first, six axes).
    // Percent speeds: a scaled speed below the lower bound is raised to it, one
    // above the upper bound, or an acceleration below the lower bound, falls
    // back to the joint's full limit. Absolute speeds: one speed for all
    // joints, the joint's full acceleration when `definedAcc` is set.
    static void percentJointLimits(v::rtl::trajPlanPackage& package, const RobotMotionPara& para, double vel,
                                   double acc);
    static void absoluteJointLimits(v::rtl::trajPlanPackage& package, const RobotMotionPara& para, double vel,
                                    double acc, bool definedAcc);
    // Four Cartesian axes: path and three orientation axes.
    static void cartesianLimits(v::rtl::trajPlanPackage& package, const RobotMotionPara& para, double vel,
                                double acc, bool definedAcc);

    // ---- external-axis schemes and move frames (MoveControl6NewParseSchemes.cpp) ----
    // A scheme's record in the package and the tables of its axes: table
    // 11 + 3s + k (path row kFirstEAxisRow + 3s + k) for slot k of scheme s.
    // Positions come from the last planned point `last` (m or rad) and go
    // into the package in mm (linear axis, type 0) or deg (any other type).
    // Only the first v::rtl::kPackageSchemes configured schemes fit the
    // package; later ones are left out and not counted.

    // A named scheme's speed below this (m/s or rad/s) selects each axis's
    // own reference speed.
    static constexpr double kMinEAxisSpeed = 1e-4;

    // Configured scheme `s` when it is valid, else nullptr.
    static const EAxisScheme* validScheme(int s);
    // Every present axis of the scheme is enabled.
    static bool schemeAxesEnabled(const EAxisScheme& scheme);

    // The scheme records every move writes: count, then for each valid
    // scheme its name, axis count, base, type, install and valid flag, and
    // per present axis its type, DH row, start position (motion p0) and a
    // table holding that position in columns 0 to `columns` - 1; an absent
    // axis's table is zero. With `limits` each present axis also gets its
    // reference speed, acceleration and jerk as limits. No scheme is
    // flagged as moved.
    static void schemeRecords(v::rtl::trajPlanPackage& package, const PlanResult& last, int columns, bool limits);
    // The virtual single-axis schemes of the online planner (jog moves):
    // base, type, install, and per present axis its type, DH row and
    // position; no name, valid flag or tables.
    static void onlineSchemeRecords(v::rtl::trajPlanPackage& package, const PlanResult& last);

    // The task names at least as many targets (three per array) and speeds
    // as schemes: a shorter list would leave a named scheme without them.
    static bool schemeListsComplete(const MoveData& data);
    // The refusal of a task whose scheme lists are incomplete ("Single move
    // error", "Invalid target pose parameter").
    static int refuseEAxisTargets();
    // Records of moves that drive the schemes the task names: as
    // schemeRecords with limits over columns 0 to `columns` - 1, and for
    // the first entry j of eaxis_scheme_name naming a valid scheme, each
    // present axis must be enabled (else the "Eaxis is not enabled" refusal,
    // whose code is returned at once), its target is value k of eaxis_pos[j]
    // in column `target`, its speed eaxis_vel[j] and the scheme is flagged
    // as moved. Incomplete lists are refused before anything is written.
    static int schemeTargets(v::rtl::trajPlanPackage& package, const PlanResult& last, const MoveData& data,
                             int columns, int target);
    // One axis (single_eaxis_name) of the first named scheme moves to
    // eaxis_pos[0][0] at eaxis_vel[0]; the scheme's other axes go to their
    // positions in `current` (the point under assembly). Every present axis
    // of that scheme must be enabled. A task without a name, a target or a
    // speed is refused before anything is written.
    static int singleSchemeTarget(v::rtl::trajPlanPackage& package, const PlanResult& last,
                                  const PlanResult& current, const MoveData& data);
    // The "Eaxis move error" refusal of an axis that is not enabled.
    static int refuseEAxisDisabled();
    // 0 when `target` (m or rad) lies within the axis's position limits,
    // taken in either order; else the "Eaxis move error" refusal, detail
    // "Eaxis target over position limit" joined with the axis's name, whose
    // code is returned. Every parser that gives an axis a target of the
    // task's checks it here, before anything reaches the planner.
    static int checkEAxisTarget(const v::busdevice::EAxisControl& axis, double target);

    // Work object carried by a scheme: the move's own work object clears the
    // "on a scheme" flag; a valid scheme with install 0 named by
    // "Wobjbasedon<name>" sets it, and from then on every valid scheme with
    // install 0 carries `wobj` (m, rad) on its chain end.
    static void schemeWobj(const MoveData& data, std::array<double, v::common::kCartesianAxes>& wobj);
    // Frames of a Cartesian move from the task's own tool and work object:
    // the task's tool (use_tcp) and work object (use_wobj, unless named
    // "world" or "base") become the robot model's current ones; the
    // solver's frames are set to them (and the base frame), and `tcp` gets
    // the last planned flange pose turned into the move's work object and
    // tool (mm, deg). False, frames untouched, without a solver. A changed
    // tool or work object allocates the robot model's fresh frame record.
    static bool cartesianFrames(MoveControl6New& control, const MoveData& data, v::mbl::Vector6& tcp);
    // The tool and work object the move names become the robot model's
    // current ones (a fresh record swapped in whole); out: the frames to
    // plan in, tool and work object (m, rad). "world" and "base" work
    // objects are taken as given and leave the model's user frame alone.
    static void adoptMoveFrames(RobotModel& model, const MoveData& data,
                                std::array<double, v::common::kCartesianAxes>& tool,
                                std::array<double, v::common::kCartesianAxes>& wobj);

    // Blend fields; `ahead` is the robot model's blend-ahead setting.
    static void setBlend(v::rtl::trajPlanPackage& package, double radius, bool on, double ahead);

    // True while a recovery move is being driven back onto its path: moves
    // planned then hand over no trigger operations.
    static bool recoveryHeld(const MoveControlNew& control);
    // Queues a copy of the move's triggers unless a recovery is held, then
    // empties the per-way-point list. A full ring refuses the move ("Single
    // move error", kOpQueueFull) rather than run it without its triggers;
    // returns 0 or the refusal's code.
    static int handOverOps(MoveControl6New& control, const Op& op);
    static constexpr const char* kOpQueueFull = "Trigger operation queue full";
    // The controller's list in which a parse gathers the per-way-point
    // triggers, emptied: it has room for kOpListCapacity entries from the
    // start, and swapped into op_list (editOpList) it leaves op_list's room
    // behind, so gathering up to that many allocates nothing but the copies
    // of trigger texts too long for a string's own room.
    static std::vector<Op>& pointOpScratch(MoveControl6New& control);
    // Runs `edit` on op_list while the arm cycle keeps off it.
    template <class Edit>
    static void editOpList(MoveControl6New& control, Edit&& edit) {
        while (control.op_list_busy.exchange(true, std::memory_order_acquire)) {
        }
        edit(control.op_list);
        control.op_list_busy.store(false, std::memory_order_release);
    }

    // Texts of the errors the arm cycle raises while it fires trigger
    // operations, translated here on the slow side (translation allocates)
    // the first time a move hands operations over; until then, and for the
    // rest of the process after that, the arm cycle reads them without a
    // lock. An index out of range gives the empty text.
    enum OpErrorText : int {
        kMoveOpError = 0,          // "Move OP error"
        kWeaveOpError,             // "Weave OP error"
        kLinkedToConfigIo,         // "Target IO is linked to config IO"
        kInvalidTargetIo,          // "Invalid target IO index"
        kInvalidTrigType,          // "Invalid op trig type"
        kOpErrorTexts,
    };
    static void translateOpErrorTexts();
    static const char* opErrorText(int which);

    // The main planner's user-defined acceleration switch, the move's
    // defined_acc as every parser hands it over (the joint spline and the
    // replays clear it). What the switch means the parsers have already
    // applied to the package's limits: set, a move takes the configured
    // acceleration (joint_default_acc, position_default_acc) instead of its
    // own (absoluteJointLimits, cartesianLimits); the percent joint moves
    // scale their own percentage either way. The planner keeps the value
    // for the move and plans from those limits; it has no second use of
    // its own.
    static void setUserDefinedAcc(MoveControlNew& control, bool on);

private:
    // The record of refuse() with its detail already translated.
    static int raise(std::uint32_t number, const char* message, const char* translatedDetail, bool window);
};

}  // namespace rc::control
