#pragma once
// The steps every package parser of the six-axis controller shares: the
// crash-trace checkpoint, the refusal record, the path header, the joint
// start and target columns, the joint and Cartesian motion limits, the
// external-axis scheme header of moves that leave the external axes where
// they are, the blend fields and the hand-over of the trigger operations.
// The package is in millimetres and degrees; tasks and the controller's own
// state are in metres and radians.
//
// Ownership and threading: stateless functions over the caller's controller
// and package; called on the slow cycle's thread only (the one producer of
// the operation ring). They allocate nothing beyond copies of trigger
// records and, on a refusal, the translated texts.
#include <cstdint>

#include "control/motion/MoveControl6New.h"
#include "control/task/motion/MoveData.h"
#include "rtl/planner/trajPlanPackage.h"
#include "tpl/path/PathInputParams.h"

namespace rc::control {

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

    // Speed bounds of the joint moves: 0.01 and 500 deg/s in rad/s (the
    // same 0.01 bounds the accelerations, rad/s^2).
    static constexpr double kMinJointSpeed = 0.01 * 0.017453292519943295;
    static constexpr double kMaxJointSpeed = 500.0 * 0.017453292519943295;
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
    static constexpr int kJointAxes = 6;
    static constexpr int kCartesianAxes = 4;
    // Cartesian moves say which angle convention their rows use.
    static constexpr std::int32_t kCartesianRpyType = 2;
    static constexpr double kMetresToMm = 1000.0;

    // Output ranges of a trigger operation's io (inclusive); io 0 and
    // anything above the last range name no output.
    static constexpr std::uint32_t kFirstDigitalIo = 1;
    static constexpr std::uint32_t kLastDigitalIo = 100;
    static constexpr std::uint32_t kFirstBoolRegisterIo = 101;
    static constexpr std::uint32_t kLastBoolRegisterIo = 200;
    static constexpr std::uint32_t kFirstWordRegisterIo = 201;
    static constexpr std::uint32_t kLastWordRegisterIo = 300;
    static constexpr std::uint32_t kFirstFloatRegisterIo = 301;
    static constexpr std::uint32_t kLastFloatRegisterIo = 400;
    static constexpr std::uint32_t kFirstToolIo = 401;
    static constexpr std::uint32_t kLastToolIo = 500;

    // Pushes `checkpoint` on the motion controller's crash-trace channel.
    static void checkpoint(std::uint32_t checkpoint);

    // Raises the move error record (stop event, recorded, no archive, no
    // suggestion, error type 0) with the translated texts; returns its code.
    static int refuse(std::uint32_t number, const char* message, const char* detail, bool window);
    static int refuseSpeed(bool window);
    static int refuseAcc(bool window);
    static int refuseBlend(bool window);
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

    // Motion limits of the six joints (motion cleared first, six axes).
    // Percent speeds: a scaled value outside the joint speed bounds, or an
    // acceleration below the lower bound, falls back to the joint's full
    // limit. Absolute speeds: one speed for all joints, the joint's full
    // acceleration when `definedAcc` is set.
    static void percentJointLimits(v::rtl::trajPlanPackage& package, const RobotMotionPara& para, double vel,
                                   double acc);
    static void absoluteJointLimits(v::rtl::trajPlanPackage& package, const RobotMotionPara& para, double vel,
                                    double acc, bool definedAcc);
    // Four Cartesian axes: path and three orientation axes.
    static void cartesianLimits(v::rtl::trajPlanPackage& package, const RobotMotionPara& para, double vel,
                                double acc, bool definedAcc);

    // Scheme records cleared, no scheme moved, the configured schemes
    // counted. No scheme list is configured yet, so the count is 0.
    static void idleSchemeHeader(v::rtl::trajPlanPackage& package);

    // Blend fields; `ahead` is the robot model's blend-ahead setting.
    static void setBlend(v::rtl::trajPlanPackage& package, double radius, bool on, double ahead);

    // True while a recovery move is being driven back onto its path: moves
    // planned then hand over no trigger operations.
    static bool recoveryHeld(const MoveControlNew& control);
    // Queues a copy of the move's triggers unless a recovery is held (a
    // full ring drops it), then empties the per-way-point list.
    static void handOverOps(MoveControl6New& control, const Op& op);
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

    // The main planner's user-defined acceleration switch.
    static void setUserDefinedAcc(MoveControlNew& control, bool on);
};

}  // namespace rc::control
