#pragma once
// The look-ahead trajectory planner of the arm. The motion controller builds
// two for the life of the process (the main planner with `full` set, the
// recovery planner without) and drives each through MoveBaseNew: it hands
// over one move package at a time, frames, limits and commands, starts a
// move with init and asks for one set-point per excute.
//
// Ownership: the planner owns every segment, path, blend and filter object
// it creates in its constructor and releases them in its destructor;
// curTraj, curPath and nextPath only point at owned objects. The robot
// solver given to the constructor is borrowed and must outlive the planner.
// The object is large (records and tables by value) and never copied.
// Threading: one thread only (the controller's planning step); inputs and
// excute never overlap and nothing takes a lock. Nothing is allocated after
// construction except the callback map entries (filled once at start-up) and
// the error texts an inverse-kinematics failure copies.
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kdl/RobotSolver.h"
#include "kdl/Solver6.h"
#include "mbl/Filter.h"
#include "mbl/Matrix.h"
#include "rtl/blend/BSplineBlend.h"
#include "rtl/blend/BlendJointBound.h"
#include "rtl/blend/BlendOutputNew.h"
#include "rtl/blend/BlendToNew.h"
#include "rtl/blend/CalBlendInfoNew.h"
#include "rtl/blend/CalcOriConstraint.h"
#include "rtl/blend/EAxiaTransSolver.h"
#include "rtl/blend/JJBlend.h"
#include "rtl/blend/JointSplineFittingNew.h"
#include "rtl/blend/PathVibrationControl.h"
#include "rtl/blend/TrajMotionVibrationControl.h"
#include "rtl/planner/BezierCornerAdapter.h"
#include "rtl/planner/ArcTracker.h"
#include "rtl/planner/BoundedQueue.h"
#include "rtl/planner/MoveBaseNew.h"
#include "rtl/planner/OptSpeedTracker.h"
#include "tpl/law/StopCat1.h"
#include "tpl/law/TrajPID.h"
#include "tpl/path/ArcNew.h"
#include "tpl/path/BSplineNew.h"
#include "tpl/path/BezierNew.h"
#include "tpl/path/JointNew.h"
#include "tpl/path/LineNew.h"
#include "tpl/segment/ArcToNew.h"
#include "tpl/segment/BSplineToNew.h"
#include "tpl/segment/BezierToNew.h"
#include "tpl/segment/DefaultJointMotion.h"
#include "tpl/segment/JointTo6New_2.h"
#include "tpl/segment/LineToNew.h"
#include "tpl/segment/LookAheadResults.h"
#include "tpl/segment/MaxCartMotion.h"
#include "tpl/segment/MaxEAxisMotion.h"
#include "tpl/segment/MaxJointMotion.h"
#include "tpl/segment/PathTrackData.h"
#include "tpl/segment/PathTrackParam.h"
#include "tpl/segment/SJointTo6New.h"
#include "tpl/segment/SingularityOutPut.h"
#include "tpl/segment/SpiralTo.h"
#include "tpl/segment/StateNew.h"
#include "tpl/segment/TrajectoryOutput.h"
#include "tpl/segment/VeloScaleStateMachine.h"
#include "tpl/segment/WeldWeaveTo.h"
#include "tpl/segment/optMotionConstraints.h"
#include "common/CartesianAxes.h"

namespace v {
namespace tpl {
class SingularityAvoid;
}  // namespace tpl

namespace rtl {
class CalcSingularityInfo;
class PathVibrationControl;

// Error ids of the planner itself (bits 20 to 23 = 2: the move fails).
// The move's path type needs a segment kind this planner does not have
// (not built into the program yet, or left out of a recovery planner).
constexpr int kErrPathTypeUnsupported = 0x00201001;
// The move needs a planning step this planner cannot take (a B-spline
// blend on a planner without the spline pair, a blend switch to a segment
// that is not its own); the move stops with exec state 6 instead of running
// without it.
constexpr int kErrStepUnsupported = 0x00201002;

// Category of an error id (bits 20 to 23): 1 nothing to plan, 2 the move
// fails, 0xD a notice.
constexpr int kErrCategoryNothingToPlan = 1;
constexpr int kErrCategoryFailure = 2;
inline int errorCategory(int id) { return (id >> 20) & 0xF; }

// Blend stage (blendStage, stageRequest).
enum BlendStage : int32_t {
    STAGE_NO_BLEND = 0,
    STAGE_BLEND = 1,
    STAGE_SINGULARITY = 2,
    STAGE_FINISHING = 3,
    STAGE_COUNT = 4,
};

// Blend-preparation states and events (blendPrepTable).
constexpr int kBlendPrepStates = 7;
constexpr int kBlendPrepEvents = 7;
enum BlendPrepState : int32_t {
    PREP_IDLE = 0,
    PREP_PREPARED = 1,
    PREP_WINDOW_OPEN = 2,
    PREP_NEXT_RECEIVED = 3,
    PREP_PRE_BEZIER_DUE = 4,
    PREP_PRE_BEZIER_PLANNED = 5,
    PREP_BLEND_BEGUN = 6,
};
enum BlendPrepEvent : int32_t {
    PREP_EVENT_CANCEL = 0,
    PREP_EVENT_START = 1,
    PREP_EVENT_WINDOW = 2,
    PREP_EVENT_NEXT_MOVE = 3,
    PREP_EVENT_TAIL_READY = 4,
    PREP_EVENT_PRE_BEZIER = 5,
    PREP_EVENT_BLEND_BEGIN = 6,
};

// Blend-cancel reasons used by move intake (index into
// blendCancelReasonNames) and the notices they report.
constexpr int kCancelPreBezierReplanFailed = 1;
constexpr int kCancelNextToolChanged = 2;
constexpr int kCancelNextTooLate = 6;
constexpr int kCancelSplineBlendParam = 16;
constexpr int kCancelVibrationOptionChanged = 17;
constexpr int kBlendCancelReasons = 19;
constexpr int kNoticeNextToolChanged = 0xD04102;
constexpr int kNoticeNextTooLate = 0xD04117;
constexpr int kNoticeVibrationOptionChanged = 0xD04115;
// Blend-cancel reasons of the blend decisions and the notices they report.
constexpr int kCancelBlendRadiusTooSmall = 3;
constexpr int kCancelTailBlendError = 5;
constexpr int kCancelBlendPathTooSmall = 7;
constexpr int kNoticeBlendRadiusTooSmall = 0xD04103;
constexpr int kNoticeBlendPathTooSmall = 0xD04107;
// The pair of moves cannot be blended.
constexpr int kNoticeBlendTypeNone = 0xD0410C;
// Notices of the per-cycle steps.
constexpr int kNoticePreBezierReplanFailed = 0xD04101;
constexpr int kNoticeWindowMissed = 0xD04106;
constexpr int kNoticeSplineBlendParam = 0xD04114;

// Crash checkpoints of move intake (key kPlannerCheckpointKey).
constexpr int kPlannerCheckpointKey = 2;
constexpr int kCheckpointInitEnter = 0x10000035;
constexpr int kCheckpointInitDone = 0x10000036;
constexpr int kCheckpointInitFailed = 0x10000037;
constexpr int kCheckpointPathLengthEnter = 0x1000000d;
constexpr int kCheckpointPathLengthDone = 0x1000000e;
// Crash checkpoints of the per-cycle steps.
constexpr int kCheckpointNoBlendEnter = 0x1000000b;
constexpr int kCheckpointNoBlendDone = 0x1000000c;
constexpr int kCheckpointBlendPointEnter = 0x1000000f;
constexpr int kCheckpointBlendPointDone = 0x10000010;
constexpr int kCheckpointIkEnter = 0x1000001f;
constexpr int kCheckpointIkDone = 0x10000020;
constexpr int kCheckpointNextTargetEnter = 0x10000003;
constexpr int kCheckpointNextTargetDone = 0x10000004;
constexpr int kCheckpointCancelSwitchEnter = 0x10000005;
constexpr int kCheckpointCancelSwitchDone = 0x10000006;
constexpr int kCheckpointRestoreEnter = 0x10000007;
constexpr int kCheckpointRestoreDone = 0x10000008;
constexpr int kCheckpointLawUpdateEnter = 0x10000027;
constexpr int kCheckpointLawUpdateDone = 0x10000028;
constexpr int kCheckpointFinishing = 0x10000038;
constexpr int kCheckpointFinished = 0x10000039;

// Rows of the position histories (the last kHistoryDepth are used, newest
// last) and the look-ahead horizons of the no-blend stage (cycles).
constexpr int kHistoryRows = 10;
constexpr int kHistoryDepth = 5;
constexpr int kLookAheadHorizon = 30;
constexpr int kSplineLookAheadHorizon = 20;

// Look-ahead window of the speed-scale adjustment (cycles) and the range
// of its iteration count.
constexpr int kLookAheadWindow = 30;
constexpr int kDefaultLookAheadIterCount = 5;

// Auxiliary filter counts.
constexpr int kMsFilters = 2;
constexpr int kCycleFilters = 9;
constexpr int kTransferFunctionGroups = 5;
constexpr int kTransferFunctionsPerGroup = 6;
constexpr double kCycleFilterSampleTime = 0.004;  // s

// Key points kept per move (rows) and look-ahead buffers.
constexpr int kKeyPoints = 10;
constexpr int kLookAheadBuffers = 6;
constexpr int kLookAheadRows = 100;

// True when an error id is a notice (a given-up blend), not an error.
inline bool isNotice(int id) { return ((id >> 20) & 0xF) == 0xD; }

// Time-optimal step memory returned to its start by reset.
struct OptTracker {
    double cmdAcc = 0.0;
    double cmdJerk = 0.0;
    bool initialised = false;
    double limitHistory = 1.0;
};

class TrajectoryPlanner : public MoveBaseNew {
public:
    using SpeedScaleCallback = std::function<double(const v::mbl::Vector10&, const v::mbl::Vector10&,
                                                    const v::mbl::Vector10&, const v::mbl::Vector10&)>;
    // Records a crash checkpoint (key, code); registered once by whoever
    // owns the crash report. Must not block.
    using CheckpointRecorder = void (*)(int key, int code);

    // solver: borrowed, may be null (then nothing needing kinematics runs).
    TrajectoryPlanner(v::kdl::RobotSolver* solver, bool full);
    ~TrajectoryPlanner() override;
    TrajectoryPlanner(const TrajectoryPlanner&) = delete;
    TrajectoryPlanner& operator=(const TrajectoryPlanner&) = delete;

    // Back to the state without a move; exec state, active flag, pending
    // requests, limits and the current move's records stay.
    void reset() override;
    // Starts the current move; always 0, the outcome is execState (0 or 6).
    int init() override;
    // One planning cycle: advances the active move by one set-point into
    // execResult (and the unshaped one into originResult). 2 when the cycle
    // ends in error, 1 on an early stop (error after a transition, error
    // state at the common tail, blend-preparation error), else 0. Callers
    // read execState, errorId and the set-point rather than the result.
    int excute() override;
    // Why the joint spline was refused while errorId is its refusal
    // (sjoint_error::kLimitsUnreachable): the joint, the figure and the
    // limit (deg/s or deg/s^2); null for any other error or none.
    const v::tpl::SplineLimitExcess* refusedSplineLimits() const;
    // The unshaped set-point of the last cycle.
    const TrajPlanResult& trajOriginExecResult() const override;
    void setRefJointForIK(const v::mbl::Vector7& q, bool use) override;
    void setCurTrajInfo(const trajPlanPackage& package) override;
    void setCurTrajLimit(const TrajPlanLimit& limit) override;
    void setCurTrajCmd(const v::tpl::CmdInputParams& cmd) override;
    void setCurTrajCoordinate(const trajPlanCoordinate& coordinate) override;
    // Takes the active segment's error when it has one; a failure of the
    // planner's own steps is not overwritten by a segment without error.
    void feedbackError() override;
    // Maps the active segment's state onto the exec state (5 and 6 stay)
    // and records it in the diagnosis snapshot.
    int updateCurTrajStateStatus() override;
    // Re-plans the interrupted current move in place from the arm's present
    // state (after the recovery planner brought it back to the path): the
    // planner runs again with the re-plan command and everything that
    // integrates over the move restarts from that state.
    void updateParamsAfterReplan() override;

    // Weaving. New weld parameters for the running move; they reach the
    // weave segment in the next weave step.
    void updateCombineMotionParams(const v::tpl::WeldInputParams& params);
    // The weave segment's four per-weave-point times (s).
    double* getWeaveRemainTime();
    double* getWeavePassedTime();
    // Whether this cycle's set-point is a weave's: the weave step drew it
    // over its lead and the inverse kinematics solved its pose.
    bool weaveDrewStep() const { return weaveOn && weaveStepRan; }

    // Small steps of the cycle.
    // Pause and the rising edge of resume.
    void disposeSignalFromUser();
    // Progress of the current move towards its blend point (mm, or points
    // of a joint spline).
    double calDistanceHasGone();
    // Opens the next-move window once the move has come far enough.
    void updateTrajStateBaseOnBlendPoint();
    // Clears the position, velocity and acceleration vectors and their
    // external-axis counterparts of `state`, then writes the arguments in.
    void packageTrajState(const v::mbl::Vector6& pose, const v::mbl::Vector6& vel, const v::mbl::Vector6& acc,
                          const v::mbl::Vector10& ePos, const v::mbl::Vector10& eVel,
                          const v::mbl::Vector10& eAcc, v::tpl::StateNew& state);
    // Stage plan while no blend runs: steps the active segment by a cycle.
    void excuteNoBlendStagePlan();
    // Joint and Cartesian set-point of this cycle from cmdState (and the
    // shaped or weave state) into execResult; sets execState 6 and errorId
    // on a fatal inverse-kinematics failure.
    void IKSolverCycle();
    // Re-expresses a TCP pose, velocity and acceleration (mm, deg) in a
    // frame on the current line (written into pathFrame) or arc (read from
    // pathFrame); other path types leave everything unchanged.
    void calCurPlanState(v::mbl::Vector6& pose, v::mbl::Vector6& vel, v::mbl::Vector6& acc,
                         v::mbl::Matrix4& pathFrame);

    // Blend decisions (lengths mm, angles deg).
    // Blend kind of a pair of path types, 0 when the pair cannot blend;
    // the switch is the spline-blend switch of either move.
    static uint32_t judgeBlendType(int32_t curType, int32_t nextType, bool splineBlendSwitch);
    // Corrects `radius` in place against the current move (path is
    // pathInput); a path too short for minBlendRadius cancels the blend
    // (reason 3, notice 0xD04103). Always applies the present preparation
    // event to the preparation state.
    void checkBlendRadius(const v::tpl::PathInputParams& path, double& radius);
    // Joint move to a Cartesian move: writes the next move's start (frames
    // of the next move) and turns the radius ratio into mm.
    void toCartBlendRadius(const v::mbl::Vector6& tool, const v::mbl::Vector6& user, const v::mbl::Vector6& base,
                           const v::tpl::PathInputParams& cur, bool nextIsArc, v::tpl::PathInputParams& next,
                           double& radius);
    // Cartesian move to a joint move: writes the next move's start joints
    // and turns the radius into a ratio of the current move (0.1 to 0.5).
    void toJointBlendRadius(const v::mbl::Vector6& tool, const v::mbl::Vector6& user, const v::mbl::Vector6& base,
                            const v::tpl::PathInputParams& cur, bool curIsArc, v::tpl::PathInputParams& next,
                            double& radius);
    // True when the head and tail blend points are minBlendRadius apart.
    bool checkBezierDistance();

    // Blend cancel and the switch to the next move.
    // Name and index of this cycle's cancel reason (0 and an empty name
    // when none). Reads only.
    int checkBlendCancelInfo(std::string& name);
    // The current move ends at rest on its own target.
    void cancelBlendAndRecoveryTraj();
    // The staged next move becomes current, without a blend.
    void gotoNextTargetOfCancelBlend();
    // The staged next move becomes current and starts with the present
    // state of the arm.
    void gotoNextTarget();
    // The current move restarts from the present state (after a given-up
    // singularity plan).
    void gotoRestoreCurrentTrajectory();
    // The current move's start and start motion follow the present state,
    // ready for a re-plan.
    void updateMotionLawWithCurState();
    // At the end of the running segment (finished or paused) of a move that
    // may blend: asks for the blend stage, the unblended switch to a
    // received next move, or the end of the move.
    void prepareBezierPlan();

    // Blend preparation while the next move is pending, one step per
    // planning cycle (lengths mm, angles deg; nothing allocates).
    // Head side on the current move into headBlendOutput; a next move
    // with less than four cycles of travel left is refused (reason 6,
    // notice 0xD04106), a blend that should have begun already is
    // shortened to start after those four cycles.
    void preCalcHeadBlendInfo();
    // In preparation state 3: decides whether the pair may blend, corrects
    // and converts the radius, starts the next move on the current end and
    // computes both sides. Ends in state 4 (6 for a joint spline or a
    // B-spline blend), 0 with blendCancelReason and errorId when the blend
    // is given up, or exec state 6 when the next move has no IK solution.
    void preCalcTailBlendInfo();
    // Tail side again from the present corner and speeds (blend-stage
    // entry, speed re-plan); only with no blend running and preparation
    // state 3 or more. A failed tail calculation leaves its code in
    // errorId (and gives up a Cartesian-to-joint blend, reason 5).
    void reCalcTailBlendInfo();
    // Gives the pending blend up: reason and notice, event 0 (state 0).
    void cancelPreparedBlend(int reason, int notice);

    // Blend points on a joint-space line (path type 12) at a TCP distance
    // (mm; joints in deg). Each search bisects the line parameter in
    // thousandths, at most kBlendSearchBudget evaluations, and stops at the
    // first point within kBlendSearchTolerance of the wanted distance. They
    // keep no state, allocate nothing and run inside the planning step.
    // A planner without a robot solver writes nothing.
    static constexpr int kBlendSearchSteps = 1000;
    static constexpr int kBlendSearchBudget = 12;
    static constexpr double kBlendSearchTolerance = 1.0;  // mm
    // Point on the current move's line qFar -> qCorner at `distance` back
    // from the corner, in the current move's frames (tool and user are not
    // read). Searches only the half next to the corner; when the budget
    // runs out the distance reached goes into headBlendOutput.
    void searchHeadBlendPoint(const v::mbl::Vector10& qFar, const v::mbl::Vector10& qCorner,
                              const v::mbl::Vector10& eFar, const v::mbl::Vector10& eCorner,
                              const v::mbl::Vector6& tool, const v::mbl::Vector6& user, double distance,
                              v::mbl::Vector10* qOut, v::mbl::Vector10* eOut);
    // Mirror image on the next move's line qCorner -> qFar in the next
    // move's frames; the distance reached goes into tailBlendOutput.
    void searchTailBlendPoint(const v::mbl::Vector10& qCorner, const v::mbl::Vector10& qFar,
                              const v::mbl::Vector10& eCorner, const v::mbl::Vector10& eFar,
                              const v::mbl::Vector6& tool, const v::mbl::Vector6& user, double distance,
                              v::mbl::Vector10* qOut, v::mbl::Vector10* eOut);
    // Point at TCP distance `length` from qStart anywhere on the line,
    // measured in tool and user (base frame and flag of the current move).
    // A length beyond the line's end gives qEnd and leaves eOut alone.
    void searchDesignationLengthPoint(const v::mbl::Vector10& qStart, const v::mbl::Vector10& qEnd,
                                      const v::mbl::Vector10& eStart, const v::mbl::Vector10& eEnd,
                                      const v::mbl::Vector6& tool, const v::mbl::Vector6& user,
                                      const double& length, v::mbl::Vector10* qOut, v::mbl::Vector10* eOut,
                                      unsigned int unused = 0);
    // Refreshes headTangent and headNormal of headBlendOutput at `point`
    // (arc and B-spline moves; other moves keep them).
    void reCalcHeadBlendPoint(const v::mbl::Vector3& point);

    // Corner blends planned ahead and the blend stage itself (lengths mm,
    // angles deg, times s). All run inside excute on the planning thread
    // and allocate nothing; a blend object this program does not have
    // (Bezier segment and path, joint-spline fitter, B-spline blend) is
    // noted once as not available and the blend is given up or the move
    // stopped, never run half-built.
    // Preparation state 4: builds the blend path and motion, then accepts
    // the plan (state 5), retries once with a doubled radius (state 3) or
    // gives the blend up (state 0, with blendCancelReason and errorId).
    void excutePreBezierPlan();
    // Blend path input, Bezier path and blend motion input from the head
    // calculation and tailBlendOutput; gives the blend up on failure.
    void calculatePreBezierPathAndMotion();
    // The duration and reversal decision of excutePreBezierPlan on the
    // prepared preBezierPathInput and preBezierMotionInput.
    void decidePreBezierPlan();
    // out := in with the end state of the blend from tail (scaled) and the
    // limits of the blend kind in headBlendInput; writes the external axes'
    // end speeds into the three scheme records; head is not read.
    void setBezierMotionParams(v::tpl::MotionInputParams& out, const v::tpl::MotionInputParams& in,
                               v::tpl::EAxisSchemeParams* schemes, const v::tpl::BlendOutputNew& head,
                               const v::tpl::BlendOutputNew& tail, double scale);
    // The joints' bound of a corner blend: the largest ratio in (0, 1] at
    // which `law` along `curve` (the blend curve, startPose to endPose, mm
    // and deg) keeps every joint within the motion parameters' speed,
    // acceleration and jerk limits; 1 when no limit binds or the curve's
    // joints cannot be found; 0 when the curve runs on the running move's
    // law and that move can no longer slow to the ratio's speed before the
    // curve (the blend is then given up).
    double blendCurveJointRatio(v::tpl::PathBaseNew& curve, const v::mbl::Vector6& startPose,
                                const v::mbl::Vector6& endPose, const v::tpl::MotionInputParams& law);
    // How the blend kind in headBlendInput bounds its law.
    BlendLawScaling blendLawScaling() const;
    // Whether the blend kind in headBlendInput runs its curve on the
    // running move's own law (two lines or arcs).
    bool blendKeepsRunningLaw() const;
    // A corner on the running move's law, its end speeds at ratio r, is
    // cruised at the tail's speed, which the running move must settle at
    // before the head point. The ratio it can settle at: r, or less when an
    // accelerating move only reaches a lower speed by then; 0 when it cannot
    // slow to it within its own limits (the blend is then given up).
    double runningMoveCornerRatio(double r);
    // Preparation state 5, running law kept through the corner: the running
    // move cruises at the slowed corner's speed once it has reached it.
    void holdRunningMoveToCornerSpeed();
    // The prepared blend law at ratio r, its bounds and end states; kept in
    // blendJointLaw.
    void scaleBlendLaw(v::tpl::MotionInputParams& law, double r);
    // Whether the joints' ratio scales the acceleration and jerk bounds of
    // blend law axis `axis` (0 the path, 1 to 3 the orientation).
    bool blendBoundsScale(int axis) const;
    // The blend's end speeds in tailBlendOutput (and the running move's end
    // speed in headBlendOutput with head) at ratio r.
    void scaleBlendEndSpeeds(double r, bool head);
    // At the blend's entry: the prepared law's bounds, raised to the ratio
    // of the speed the running move reached, on `law` and the tail; then
    // forgotten.
    void applyEntryJointRatio(v::tpl::MotionInputParams& law);
    // Whether the running joint move, from its state now, still reaches the
    // head point at the end speed the blend kind in headBlendInput asks of
    // it (headBlendOutput, already at the corner's joint ratio) within the
    // bounds its own law keeps every joint to. A joint move that cannot
    // would steepen its law past its joints' limits: the corner is given up.
    bool jointMoveReachesHeadSpeed();
    // A joint move that cannot slow in time to the corner's speed at its
    // head point still slows on its own law towards its target: while the
    // pre-Bezier plan is being made (preparation state 4), the head goes
    // where the move can have slowed to that speed (jointHeadCap) and the
    // pair is prepared anew on the next cycle. False, and nothing changed,
    // when the move cannot slow to it even by its target, or in any other
    // state.
    bool moveJointHeadNearer();
    // The running joint move's lead axis as the two above see it: its
    // speed (deg/s) and acceleration along its way now, the head's speed
    // it is to slow to, its own law's bounds, the head's distance before
    // the target and the way left to the target after the next set-point
    // (deg).
    struct JointSlowing {
        double v0 = 0.0, a0 = 0.0, target = 0.0, cut = 0.0, toTarget = 0.0;
        v::tpl::SingleMotionInput lead;
    };
    // False when the running segment's lead axis is not the head's.
    bool runningJointSlowing(JointSlowing& s);
    // Whether the move slows to s.target within `room` (deg) on its own law.
    static bool slowsWithin(double room, const JointSlowing& s);
    // Preparation state 5: wraps the running segment in blendTo, shortened
    // to the head blend point, and makes blendTo the running segment.
    void replanAfterPreBezierTo();
    // B-spline move with its spline-blend switch: at the end of the segment
    // (or once its remaining time drops below the blend time) asks for the
    // blend stage, the unblended switch or the end of the move.
    void prepareSplineBlendPlan();
    // Runs once at the start of a cycle on pendingBlendStage: installs the
    // blend segment of blendType as curTraj and requests blend stage 1.
    void gotoBlendStage();
    // The Bezier branch of gotoBlendStage: the running segment re-planned
    // on the corner curve from the present state, told about the next move.
    void enterBezierBlend();
    // The B-spline branch of gotoBlendStage: the running segment and the
    // next spline's segment run side by side under bSplineBlend.
    void enterBSplineBlend();
    // A joint spline followed by a joint spline: the rest of the running
    // one from the point reached and the next one's points become one
    // spline, run from the present set-point; splineSwitchIndex marks the
    // point where the next move begins. Gives the blend up (the running
    // spline ends on its target) when the joined spline would hold more
    // points than the segment plans.
    void joinNextJointSpline();
    // The path object the corner calculator reads for the running move
    // described by `path`: an arc recomputed from it, the running spline,
    // else curPath.
    v::tpl::PathBaseNew* headCalcPath(const v::tpl::PathInputParams& path);
    // The corner pose (mm, deg) at the end of the running arc.
    v::mbl::Vector6 arcCornerPose();
    // A joint-space next move starts on the running move's end corner.
    void startNextOnJointCorner();
    // The corner calculator works within the planner's joint, Cartesian
    // and external-axis limits.
    void giveLimits(v::tpl::CalBlendInfoNew& calc) const;
    // The segment that follows the Bezier blend, by the next move's kind.
    void wireBezierNextSegment();
    // Divisors of the corner curve's end second derivatives, given the two
    // blend distances: an arc end (by the blend kind in headBlendInput)
    // takes the arc's radius from its blend record, so that the curve
    // meets the arc with the arc's own curvature; other ends keep their
    // distance.
    v::mbl::Vector2 bezierEndDivisors(const v::mbl::Vector2& distances) const;
    // Start speed and acceleration of a joint next move's lead axis L from
    // its state v, a at the blend end, kept within the move's limits.
    void setJointNextLeadStart(double v, double a, unsigned L);
    // One cycle of the blend stage for the Bezier, joint-joint and B-spline
    // blend: steps the blend segment, reads cmdState and decides the switch
    // to the next move (pendingNextTarget) or the finishing stage.
    void excuteBlendStagePlan();
    void excuteJJBlendStagePlan();
    void excuteBSplineBlendStagePlan();
    // Crash checkpoints of the blend steps.
    static constexpr int kCheckpointPreBezierEnter = 0x10000009;
    static constexpr int kCheckpointPreBezierDone = 0x1000000a;
    static constexpr int kCheckpointBezierMotionEnter = 0x10000029;
    static constexpr int kCheckpointBezierMotionDone = 0x1000002a;
    static constexpr int kCheckpointBlendToEnter = 0x10000031;
    static constexpr int kCheckpointBlendToDone = 0x10000032;
    static constexpr int kCheckpointBlendEntryEnter = 0x10000001;
    static constexpr int kCheckpointBlendEntryDone = 0x10000002;
    static constexpr int kCheckpointBlendStageEnter = 0x10000017;
    static constexpr int kCheckpointBlendStageDone = 0x10000018;
    static constexpr int kCheckpointJointBlendStageEnter = 0x10000033;
    static constexpr int kCheckpointJointBlendStageDone = 0x10000034;
    // Blend-cancel reasons and notices of the pre-Bezier plan.
    static constexpr int kCancelHeadBlendError = 4;
    static constexpr int kCancelPreBezierExecError = 9;
    static constexpr int kNoticeHeadBlendError = 0xD0410F;
    static constexpr int kNoticePreBezierExecError = 0xD04105;
    // The blend path would run back along the head tangent (no reason).
    static constexpr int kNoticeBezierReversed = 0xD04116;
    // The head joint-spline fit of the blend stage entry failed.
    static constexpr int kNoticeEntryHeadFitFailed = 0xD04111;
    // The Bezier control points of the blend stage entry failed (an error).
    static constexpr int kErrBezierShapeFailed = 0x10208320;

    // Per-cycle steps of the executive: the singularity look-ahead and the
    // avoidance it starts, path compensation, weaving, path vibration
    // shaping (each in its own source file).
    void excuteSingularityPlan();
    void checkTrajectorySingularity();
    void execPathCompensation();
    void excuteWeldWeavePathPlan();
    void PathVibration();
    // Ends the move with the path shaper's error and publishes the held
    // set-point again.
    void failPathShaping();
    virtual void getCurTrajCoordinate(trajPlanCoordinate* out);

    // speed-scale prediction and protective-stop scaling
    // Ratios are fractions of the speed the running segment was planned
    // for (veloScaleInput: user, look-ahead, protective-stop, target,
    // applied). Everything here runs inside excute on the planning thread,
    // works on fixed-size vectors and members and allocates nothing; a
    // registered speed-scale callback must not allocate either.
    // Lowers veloScaleInput.lookAheadScale (never below kMinSpeedRatio) so
    // that the coming points of the look-ahead stay within the joint, elbow,
    // TCP, torque, power and external-axis limits and every callback.
    // Always 0.
    long adjustSpeedBasePredictResult();
    // One future state against the limits: *ratio becomes the smaller of
    // its input and the ratio at which `future` stays within them.
    // vRefSame/vRefOther: planned lead speed for a future state of the
    // same / another interpolation type than `current`. noDiff forbids
    // finite differences, dynamics enables torque, power and (Cartesian
    // states) the callbacks, store keeps this point as the base of the next
    // difference.
    void veloScalePrediction(const v::tpl::StateNew& current, const v::tpl::StateNew& future, const int& mark,
                             const double& vRefSame, const double& vRefOther, const bool& noDiff,
                             const bool& dynamics, const bool& store, double* ratio);
    // Pose, velocity and acceleration (mm, deg; angular parts as RPY rates)
    // relative to `frame` (m, rad) into the base (calVeloTrans) or back
    // (calVeloTransInv; the linear parts turn only with `linear`), in place.
    void calVeloTrans(const v::mbl::Vector6& frame, double dt, v::mbl::Vector6& pos, v::mbl::Vector6& vel,
                      v::mbl::Vector6& acc);
    void calVeloTransInv(const v::mbl::Vector6& frame, double dt, bool linear, v::mbl::Vector6& pos,
                         v::mbl::Vector6& vel, v::mbl::Vector6& acc);
    // veloScaleInput.limitScale: the ratio at which the arm could still stop
    // within the protective-stop time and distance from the speed at the end
    // of the look-ahead; 1 when the stop input is incomplete or nothing
    // limits. Also decides protectStopLifted.
    void calcProtectStopVeloScale();
    // Ratio to which the speed at `last` (the last look-ahead state) could
    // rise within the limits; the target ratio when no rise applies. The
    // joint vector is not read (the last prediction's members are).
    double veloScaleResume(const v::tpl::StateNew& last, const v::mbl::Vector10& joints, const bool& dynamics);
    // Runs the speed-override arbiter on the resume candidate and re-plans
    // the running segment when it asks for a new ratio; afterwards the
    // applied ratio equals the target ratio.
    void replanWithVeloLookAheadAndUi() override;
    // Online speed change of a running line or arc; v in m/s.
    void changeTrajVelo(const double& v);
    // Smallest look-ahead and protective-stop ratio handed to the arbiter.
    static constexpr double kMinSpeedRatio = 0.001;
    // Headroom of a check that sets no limit.
    static constexpr double kNoSpeedLimit = 1e20;
    // The limits the prediction holds the arm to: joint speeds (deg/s)
    // lowered by 20 above 150 and by 15 above 40; TCP and elbow speeds
    // (mm/s) by 10 % above 250 and by 20 % above 150.
    static double jointSpeedLimitWithMargin(double limit);
    static double cartSpeedLimitWithMargin(double limit);
    v::mbl::Vector10 predictJoint;
    v::mbl::Vector10 predictJointVelo;
    v::mbl::Vector6 predictPose;
    v::mbl::Vector6 predictCartVelo;
    int32_t diffCount = 0;
    v::mbl::Vector6 prevPredJointVelo;
    v::mbl::Vector6 prevPredJointAcc;
    // Result of the last arbiter run (1: the segment was re-planned).
    int32_t veloScaleReplan = 0;
    // Torque and power checks of the prediction (controller switches).
    bool torqueLookAhead = false;
    bool powerLookAhead = false;
    // The move's acceleration is the caller's own: written by every move
    // parse before its package is handed over.
    bool userDefinedAcc = false;
    v::mbl::Vector3 gravity{0.0, 0.0, -9.8};  // m/s^2, robot base
    // The protective stop would not limit the user's ratio: the planner
    // hands a protective-stop-limited arbiter back to its cautious raise.
    bool protectStopLifted = true;
    // Last resume candidate handed to the arbiter (diagnosis).
    double resumeCandidate = 1.0;

private:
    double predictionSinglePoint(double vRefSame, double vRefOther);
    double predictionHorizonScan(bool wideTailRule, double vRefSame, double vRefOther);
    double speedScaleCallbackRatio(const v::mbl::Vector6& q, const v::mbl::Vector6& qd, const v::mbl::Vector6& qdd,
                                   const v::mbl::Vector6& jerk);
    // Headroom (smallest limit / speed, kNoSpeedLimit when nothing moves)
    // of the elbow at joints q, qd against elbowLimit and of the three
    // monitored tool points at flange pose and velocity (base) against
    // tcpLimit, with the external axes of `source`. Limits in mm/s, already
    // margined; a limit of 0 or less is not configured and not checked.
    double elbowAndToolPointsHeadroom(const v::mbl::Vector6& q, const v::mbl::Vector6& qd,
                                      const v::mbl::Vector6& flangePose, const v::mbl::Vector6& flangeVel,
                                      const v::tpl::StateNew& source, double tcpLimit, double elbowLimit);
    // Joint torques of the arm at q, qd, qdd (inverse dynamics).
    v::mbl::Vector6 predictedTorque(const v::mbl::Vector6& q, const v::mbl::Vector6& qd,
                                    const v::mbl::Vector6& qdd);

public:

    void registCallBack(int key, SpeedScaleCallback fn);
    SpeedScaleCallback getCallBack(int key);
    void setLookAheadIterCount(const int& n);

    // time-optimal path planning
    // Runs inside excute on the planning thread, on members only; nothing
    // allocates. Speeds in mm/s or deg/s of the lead axis.
    // States of the step (optState).
    enum OptStepState : int32_t {
        OPT_ARMED = 0,        // the segment runs on its own law
        OPT_TRACKING = 1,     // the tracker drives the lead axis
        OPT_HANDED_BACK = 2,  // the segment's law goes on from the tracked state
        OPT_PAUSED = 3,
        OPT_RESUMING = 4,
    };
    // Speed, acceleration and torque bounds of the arm at `result` (this
    // cycle's set-point) along its present motion into `constraints`.
    void calOptMotionConstraints(const TrajPlanResult& result, int32_t pathType, unsigned leadAxis,
                                 v::tpl::optMotionConstraints& constraints);
    // Speed of lead axis `lead` at the Cartesian state S with its rates
    // scaled by k (mm/s or deg/s): the path speed, an orientation rate of
    // the move's orientation law, or an external axis; -1 for an axis that
    // has no speed of its own here.
    double leadSpeedAt(const v::tpl::StateNew& S, unsigned lead, double k);
    // A ratio measured on a path-parameterised lead axis, divided by that
    // axis' position coefficient.
    double perLeadCoeff(double ratio, int32_t pathType);
    // Raises the law's accelerations to what the constraints allow (never
    // lowers them): the joints on a joint-space law, the path and the three
    // orientation axes on a Cartesian one.
    static void raiseAccToOptConstraints(const v::tpl::optMotionConstraints& constraints, bool jointSpace,
                                         v::tpl::MotionInputParams& motion);
    // A Cartesian state (pose and rates in q and v, mm and deg) given in
    // the tool and user frames to joints and joint rates: the state is left
    // converted to the flange in the base, the inverse kinematics is seeded
    // at ref. Returns the solver's error code of the position step.
    int cartesianToJointState(v::tpl::StateNew& state, bool moveUserFrame, const v::mbl::Vector6& tool,
                              const v::mbl::Vector6& user, const v::mbl::Vector6& ref, v::mbl::Vector6& q,
                              v::mbl::Vector6& qd);
    // Raises the maximum accelerations of motionInput to the torque bounds
    // of optConstraints.
    void updateMotionLawWithOptCons();
    // One cycle of the step: 0 go on, 1 hand the motion back (a stop would
    // no longer end in time), -1 hand it back from the previous lead state
    // (a limit was exceeded).
    int excuteTimeOptimalPathPlan();
    // Applies a result of excuteTimeOptimalPathPlan to the segment.
    void calOptInterpingParams(int result);
    // Hands the tracked lead state and limits to the segment's own law.
    void setOptTrajParams();
    // The no-blend stage's time-optimal branch: the step, the speed check
    // of the state it leads to, and the result applied.
    void excuteTimeOptimalBranch();
    // Ratio the lead speed limit is scaled with (user, protective-stop and
    // applied ratio; never above 1, never below kMinSpeedRatio).
    double optSpeedRatio() const;
    double optLeadPos = 0.0;
    double optLeadAcc = 0.0;
    double optLeadJerk = 0.0;
    OptSpeedTracker::Lead optLeadPrev;
    // Tracker memory besides the reset-managed part in optTracker.
    OptSpeedTracker optSpeedTracker;
    double optStopDist = 0.0;
    double optRemain = 0.0;
    double optHandAcc = 0.0;
    double optHandJerk = 0.0;
    // Hand-over acceleration and jerk of the last step that went on.
    double optHandSaved[2] = {};
    // Set while the arm is held at zero speed: a re-plan command does not
    // resume a paused time-optimal move.
    bool zeroSpeedHold = false;

private:
    int optTrackLeadSpeed();
    void readOptLeadState();
    void optHandBackStep();
    void optCycleFromLead(bool viaKind);
    bool optStateWithinLimits();
    double optTakeOverLength(unsigned lead, bool jointPath) const;

public:
    // end of time-optimal path planning

    // Operations shared by move start and the switch to the next move.
    void updateTrajAndExcute(bool unused = false, unsigned int unusedIndex = 0);
    void trajinit();
    void calStartPose();
    void calTCPInc(v::tpl::PathInputParams& path, bool startPose);
    void calInvPos(v::tpl::PathInputParams& path, const v::mbl::Vector10& ref, const v::mbl::Vector6& tool,
                   const v::mbl::Vector6& user, const bool& eaxisUser, const v::mbl::Vector6& base);
    void firstCalculatePathLength();
    // After a step that may have raised: true, with the planner in its error
    // state, when errorId holds an error (a notice lets planning go on).
    bool stoppedOnError();

    // Read-outs (constant time, nothing changes).
    int checkTrajectoryPlannerCodeLine() const { return codeLine; }
    int getTrajOriginBlendStageStatus() const { return blendStage; }
    int getBlendStageStatus() const;
    double getCurTrajPassedLength();
    double getCurTrajRemainLength();
    double getCurTrajPassedTime();
    double getCurTrajRemainTime();
    int getCurTrajectoryInterpPointIndex();
    unsigned getLeadAxis();
    bool getBlendCancel() const { return blendCancel; }
    // len in m.
    void setResumePathLength(const double& len);

    static void setCheckpointRecorder(CheckpointRecorder recorder);

    // ---- state that is the planner's own (see MoveBaseNew for the rest) ----
    // Transition tables.
    int32_t stageTable[STAGE_COUNT][STAGE_COUNT];
    int32_t blendPrepTable[kBlendPrepEvents][kBlendPrepStates];
    int32_t dof = 6;
    uint8_t dofByte = 6;
    std::string blendCancelReasonNames[kBlendCancelReasons];
    std::string plannerName;

    // Segment objects; null where the kind is not built or not part of a
    // planner without `full`.
    std::unique_ptr<v::tpl::LineToNew> lineTo;
    std::unique_ptr<v::tpl::ArcToNew> arcTo;
    std::unique_ptr<v::tpl::JointTo6New_2> jointTo;
    std::unique_ptr<v::tpl::BezierToNew> bezierTo;
    std::unique_ptr<v::tpl::SpiralTo> spiralTo;
    std::unique_ptr<v::tpl::WeldWeaveTo> weldWeaveTo;
    v::tpl::SingularityAvoid* singularityAvoid = nullptr;
    // The joint-spline segment holds a span-law pool of about 15 MB: one
    // per planner, reused by every joint-spline move.
    std::unique_ptr<v::tpl::SJointTo6New> sJointTo;
    // Two B-spline segments and paths: the blend plans the following
    // spline on the B pair while the A pair runs, then they swap.
    std::unique_ptr<v::tpl::BSplineToNew> bSplineTo;
    std::unique_ptr<v::tpl::BSplineToNew> bSplineToB;
    std::unique_ptr<v::tpl::JointTo6New_2> jointToB;
    // Path objects.
    std::unique_ptr<v::tpl::LineNew> linePathA;
    std::unique_ptr<v::tpl::ArcNew> arcPathA;
    std::unique_ptr<v::tpl::JointNew> jointPathA;
    std::unique_ptr<v::tpl::LineNew> linePathB;
    std::unique_ptr<v::tpl::ArcNew> arcPathB;
    // The running arc as the corner calculator sees it (its recorded start
    // in place of way-point 0); arcPathA stays the running segment's.
    std::unique_ptr<v::tpl::ArcNew> headArcPath;
    std::unique_ptr<v::tpl::JointNew> jointPathB;
    std::unique_ptr<v::tpl::BezierNew> bezierPath;
    // Joints along the blend curve; with a six-axis solver only.
    std::unique_ptr<BlendJointBound> blendJointBound;
    // Ratio of the prepared corner's blend law (1: as planned).
    double blendJointRatio = 1.0;
    // Top path speed of the prepared corner's law at ratio 1 (mm/s).
    double blendJointTopSpeed = 0.0;
    // The prepared corner's law at its ratio.
    v::tpl::MotionInputParams blendJointLaw;
    std::unique_ptr<v::tpl::BSplineNew> bSplinePathA;
    std::unique_ptr<v::tpl::BSplineNew> bSplinePathB;
    v::tpl::PathBaseNew* curPath = nullptr;
    v::tpl::PathBaseNew* nextPath = nullptr;
    // Blend, shaping and auxiliary objects.
    std::unique_ptr<v::tpl::BlendToNew> blendTo;
    std::unique_ptr<JJBlend> jjBlend;
    std::unique_ptr<BSplineBlend> bSplineBlend;
    std::unique_ptr<v::tpl::CalBlendInfoNew> headBlendCalc;
    std::unique_ptr<v::tpl::CalBlendInfoNew> tailBlendCalc;
    std::unique_ptr<JointSplineFittingNew> blendSplineFit;
    std::unique_ptr<JointSplineFittingNew> tailSplineFit;
    // The Bezier segment's corner operations, lent to blendTo.
    std::unique_ptr<BezierCornerAdapter> bezierCornerOps;
    CalcSingularityInfo* singularityInfo = nullptr;
    std::unique_ptr<v::tpl::CalcOriConstraint> oriConstraint;
    std::unique_ptr<EAxiaTransSolver> eAxisSolverCur;
    std::unique_ptr<EAxiaTransSolver> eAxisSolverNext;
    std::unique_ptr<TrajMotionVibrationControl> trajShaper;
    std::unique_ptr<PathVibrationControl> pathShaper;
    std::unique_ptr<v::tpl::VeloScaleStateMachine> veloScaleMachine;
    std::unique_ptr<v::tpl::TrajPID> trajPid;
    std::unique_ptr<v::tpl::StopCat1> stopRamps[2];
    std::vector<v::mbl::Filter> msFilters;
    std::vector<v::mbl::Filter> cycleFilters;
    std::vector<v::mbl::TransferFunction> transferFunctions;
    v::kdl::Solver6* solver6 = nullptr;

    // Members the planner interface leaves to the planner.
    int32_t lastUserCmd = 0;
    int32_t originExecState = EXEC_IDLE;
    TrajPlanResult startState;
    TrajPlanResult originResult;
    // The set-point published before this cycle's, kept while path shaping
    // runs: a shaping step that fails publishes it again instead of its own
    // output, so the arm stops from where it was.
    TrajPlanResult shaperHeldResult;
    bool ikErrorOption = true;
    bool cartCmdValid = true;
    v::tpl::DefaultJointMotion curDefaultJointMotion;
    int32_t baseCodeLine = 0;
    int32_t windowCycles = 0;
    int32_t lastCycleCmd = 0;
    bool finishingEntered = false;
    bool trajShaperOn = false;
    bool pathShaperOn = false;
    v::mbl::Vector10 ikSeedJoints;
    bool useIkSeedJoints = false;
    v::mbl::Vector10 refJointCopy;
    bool singularityOpt = false;
    bool optOn = false;
    bool accOptOn = false;
    bool optReplanOnce = false;
    // Arc or laser seam tracking switched on for the move.
    bool seamTrackingOn = false;

    // Next move.
    v::tpl::PathInputParams nextPathInput;
    v::tpl::MotionInputParams nextMotionInput;
    v::tpl::BlendInputParams nextBlendInput;
    trajPlanCoordinate nextCoordinate;
    bool nextCoordinateFlag = false;
    v::tpl::EAxisSchemeParams nextEAxisScheme[kEAxisSchemeSlots];
    bool nextEAxisValid[kEAxisSchemeSlots] = {};
    v::mbl::Vector10 refJoint;
    bool useRefJoint = false;
    bool nextMoveReceived = false;

    // Working records of the blend and replan steps.
    v::tpl::PathInputParams replanPathInput;
    v::tpl::PathInputParams tailPathInput;
    v::tpl::PathInputParams preBezierPathInput;
    v::tpl::MotionInputParams preBezierMotionInput;
    // The blend path with the end derivatives scaled for the curve (the
    // record the Bezier path object reads).
    v::tpl::PathInputParams scaledBezierInput;
    // The next move's path as the Bezier blend hands it on (starting at
    // the tail point, in the next move's frames).
    v::tpl::PathInputParams nextBlendPath;
    // Joint set-points before the head and after the tail blend point, as
    // fitted (the fitter keeps a pointer to the last record).
    v::tpl::preJoints headFitPoints;
    v::tpl::preJoints tailFitPoints;
    v::tpl::PathInputParams singularityPathInput;
    v::tpl::BlendInputParams headBlendInput;
    v::tpl::BlendInputParams tailBlendInput;
    v::tpl::BlendInputParams blendStageInput;
    v::tpl::BlendOutputNew headBlendOutput;
    v::tpl::BlendOutputNew tailBlendOutput;
    v::tpl::StateNew cmdState;
    v::tpl::StateNew cmdStatePrev;
    v::tpl::StateNew cmdStateJoint;
    v::tpl::StateNew replanStatePrev;
    v::tpl::StateNew replanStateJoint;
    v::tpl::MaxJointMotion jointLimit;
    v::tpl::MaxJointMotion appliedJointLimit;
    v::tpl::MaxCartMotion cartLimit;
    v::tpl::MaxCartMotion appliedCartLimit;
    v::tpl::MaxEAxisMotion eAxisMaxMotion;
    v::mbl::Vector6 monitorPoints[kSafetyToolFrames];
    double lookAheadBuffers[kLookAheadBuffers][kLookAheadRows][kJointSlots] = {};

    // Control state.
    int32_t blendStage = STAGE_NO_BLEND;
    int32_t lastStage = STAGE_NO_BLEND;
    int32_t stageRequest = STAGE_NO_BLEND;
    int32_t blendPrepState = 0;
    int32_t blendPrepEvent = 0;
    int32_t prevBlendPrepState = 0;
    int32_t blendType = 0;
    int32_t prevBlendType = -1;
    bool pendingBlendStage = false;
    bool pendingNextTarget = false;
    bool blendCancel = false;
    bool pendingRestore = false;
    bool transitionDone = false;
    bool jointSpaceState = false;
    bool curEAxisValid[kEAxisSchemeSlots] = {};
    int32_t blendCancelReason = 0;
    bool pendingNoticeFlag = false;
    int32_t pendingNoticeId = 0;
    int32_t codeLine = 0;
    int32_t lookAheadIterCount = kDefaultLookAheadIterCount;
    int32_t lookAheadStride = kLookAheadWindow / kDefaultLookAheadIterCount;
    int32_t lookAheadRemainder = kLookAheadWindow % kDefaultLookAheadIterCount;
    double resumePathLength = 0.0;  // mm
    bool full = false;
    std::map<int, SpeedScaleCallback> callbacks;

    // Per-move state.
    v::mbl::Vector6 startTcpPose;  // m, rad
    int32_t prevPathType = 0;
    double curKeyPoses[kKeyPoints][kJointSlots] = {};
    double curKeyEAxis[kKeyPoints][kJointSlots] = {};
    double curPathLength = 0.0;
    double distanceGone = 0.0;
    uint32_t headLeadAxis = 0;
    double minBlendRadius = 1.0;
    int32_t splineSwitchIndex = 0;
    int32_t bSplineCutPoints = 0;
    double bSplineStepTarget = 0.0;  // ms
    double bSplineStep = 0.0;        // ms
    bool eAxisSpeedCheck = false;
    bool nextEAxisSpeedCheck = false;
    bool firstCycle = false;
    bool startPhase = false;
    int32_t finishWaitCycles = 0;
    double shaperFinishDelay = 0.0;
    bool shaperParamsChanged = false;
    bool shaperIkJointsValid = false;
    double elapsedTime = 0.0;
    double shaperSegStartTime = 0.0;
    double shaperSegEndTime = 0.0;
    double startVeloScale = 1.0;
    bool weaveOn = false;
    bool weaveArcPending = false;
    bool weaveHold = false;
    bool weaveDone = false;
    bool weaveStepRan = true;
    // New weld parameters wait for the next weave step.
    bool weldParamsChanged = false;
    // The move as the weave segment reads it (absolute target).
    v::tpl::PathInputParams weavePathInput;
    bool compensationOn = false;
    bool offsetStopStarted = false;
    int32_t offsetListIndex = 0;
    double arcTrackLagTime[2] = {};
    bool singularityPrecalcPending = false;
    bool optReplanDone = false;
    bool oriPauseCmd = false;
    double prevRawTcpVelo[common::kCartesianAxes] = {};
    bool resumeLatch = false;
    uint32_t nextLeadAxis = 0;

    // Blend preparation of the pending next move. Rows of nextKeyPoses:
    // 0 next start, 2 and 3 its way-points 1 and 2, 5 the joint-space
    // tail point; nextKeyEAxis holds their external-axis values.
    double nextKeyPoses[kKeyPoints][kJointSlots] = {};
    double nextKeyEAxis[kKeyPoints][kJointSlots] = {};
    int32_t keyBlendType = 0;
    // References of relative lines of the next move as prepared and as
    // re-expressed in the current move's frames (m, rad).
    v::mbl::Vector6 nextStartTcpPose;
    v::mbl::Vector6 tailStartTcpPose;
    // Axis ratios of the tail blend (Low then High) and its remaining
    // lead length (mm or deg) and path speed at the tail point.
    double tailAxisRatio[v::tpl::kMaxAxes] = {};
    double remainLeadLengthCopy = 0.0;
    double preparedTailSpeed = 0.0;
    // Working path of the blend-preparation steps (too large for the
    // planning thread's stack).
    v::tpl::PathInputParams blendPrepPathInput;

    // Per-cycle records of the stage plans and the inverse kinematics.
    v::tpl::LookAheadResults lookAheadResult;
    v::tpl::TrajectoryOutput segmentOutput;
    TrajMotionVibrationControl::ShaperResult trajShaperResults[2];
    double historyPos[kHistoryRows][kJointSlots] = {};
    double historyEAxis[kHistoryRows][kJointSlots] = {};
    v::mbl::Vector6 shaperIkJoints;
    v::mbl::Vector10 weaveCmdPos;
    v::mbl::Vector10 weaveCmdVelo;
    v::mbl::Vector10 weaveCmdAcc;
    bool stopStateValid = false;
    // -1 while the TCP slows down, +1 otherwise.
    double tcpSpeedTrend = 1.0;
    int32_t shaperPauseCount = 0;
    int32_t pauseGraceCount = 0;
    v::mbl::Vector2 shaperFreq;
    v::mbl::Vector2 shaperDamping;
    int32_t shaperSegKind = 0;
    v::tpl::optMotionConstraints optConstraints;
    // The joint state at the tail point of a time-optimal blend (a member so
    // the planning step keeps its stack small).
    TrajPlanResult tailOptState;
    double optLimitValue = 0.0;
    // Error code whose solver text errorMessage holds (texts are copied
    // only when the code changes, so a steady cycle copies nothing).
    static constexpr int32_t kNoIkTextCode = -1;
    int32_t ikTextCode = kNoIkTextCode;
    double powerLimit = 0.0;
    double basePowerLimit = 0.0;

    // Reset-managed flags of the blend and optimisation steps.
    bool replanCanceled = false;
    bool blendPrepStarted = false;
    bool headPrepared = false;
    bool tailPathPrepared = false;
    int32_t replanMark = 0;
    bool resumeFromPause = false;
    bool blendRadiusDoubled = false;
    // Lead-axis length (deg) before the running joint move's target within
    // which its blend must begin; set by moveJointHeadNearer, unbounded
    // until then and again for every move.
    double jointHeadCap = std::numeric_limits<double>::infinity();
    int32_t optState = 0;
    int32_t optPrevState = 0;
    bool optValid = false;
    bool optLimitHit = false;
    OptTracker optTracker;
    bool jjBlendFirstPredict = true;
    double prevLimitRatio = 1.0;
    bool nextTrajShaperOn = true;
    bool nextPathShaperOn = true;

    // path vibration control
    // Selection of the shapers (VibrationMode) and the shaper parameters the
    // controller hands over with each move; the path shaper's per-cycle step
    // and its restarts. setVibrationControlOption and the restarts run on
    // the planning thread; PathVibration runs in the cycle and allocates
    // nothing.
    // Blend given up because the shaper selection staged for the next move
    // differs from the current one (reason with the empty name).
    static constexpr int kCancelShaperSelectionChanged = 18;
    static constexpr int kNoticeShaperSelectionChanged = 0xD0410A;
    // The path shaper could not shape the set-point (switched off by a
    // frequency, damping ratio or cycle time below its minimum, or its
    // inverse kinematics failed); the move stops.
    static constexpr int kErrPathShaperFailed = 0x00201004;
    // Motion of the lead axis that counts as at rest for a stop command.
    static constexpr double kRestVelocity = 0.1;
    static constexpr double kRestAcceleration = 5.0;
    void setVibrationControlOption(bool on, VibrationMode mode) override;
    // Whether the trajectory shaper has run out; the path shaper is not
    // consulted.
    bool getVibrationExecState();
    // Frequencies in Hz (stored as the shapers' natural angular frequencies,
    // rad/s) and damping ratios of the two modes.
    void setVibrationShaperParams(const v::mbl::Vector2& frequencyHz, const v::mbl::Vector2& damping);
    // Restarts the path shaper from the commanded state of the last cycle
    // (cmdStatePrev, frames of the running move) with the running segment's
    // path type and head blend kind.
    void resetPathShaper();
    // Hands the running segment and the parameters to the path shaper.
    void handOverToPathShaper();
    // Cycles a finished segment has waited for the trajectory shaper
    // before the blend or finishing decision.
    uint32_t shaperWaitCount = 0;

    // seam tracking and path compensation
    // Sensor samples (times ms) and the offsets they give (mm) are taken on
    // the planning thread that also runs excute. Every queue has a fixed
    // capacity taken at construction: the cycle allocates nothing.
    // Keeps the parameters (lengths arrive in m and are kept in mm) and
    // notes which corrections the new record switches off. A record with a
    // number that is not finite is refused (nothing changes).
    void setTrackParam(const v::tpl::PathTrackParam& param) override;
    // Queues one sensor sample by the kind of tracking in force. A sample
    // with a value or time that is not finite is refused; a full queue
    // drops its oldest entry (droppedTrackSamples counts both).
    void updatePathTrackData(const v::tpl::PathTrackData& data) override;
    // Forgets every queued sample, period and lag, zeroes the time base and
    // restarts the eight controller blocks.
    void clearTrackPosList();
    // Appends one correction that a tracker outside the planner measured on
    // the running move (key as this planner's passed length, offsets in mm
    // along its path axes) to the record the next replayed move follows;
    // false when the record is full.
    bool recordTrackOffset(double key, double lateral, double vertical);
    // Measured arc-tracking lag (ms) and the lag referred to the half
    // period.
    void getArcTrackLagTime(double (&out)[2]) const;
    // One arc-tracking step: target offsets in offset[1] (lateral) and
    // offset[2] (vertical), their distance from the applied offsets in
    // increment[1..2]. 1 while tracking has not started, else 0.
    int execArcTracking(v::mbl::Vector6& offset, v::mbl::Vector6& increment, bool& newPeriod);
    // One step of the lag measurement of a weaving move.
    void calTrackLagTime();
    // One laser-tracking step on the planned pose and path frame (pose mm
    // and deg in the path frame): target seam point and its error against
    // the tool, both in the path frame. 1 while tracking has not started,
    // else 0.
    int execLaserTracking(const v::mbl::Vector6& pose, const v::mbl::Matrix4& pathFrame, v::mbl::Vector6& target,
                          v::mbl::Vector6& error, v::mbl::Vector6& targetCopy, bool& consumed);
    // Decides at the start of a move whether its path is compensated and
    // restarts the offsets and the sample time base.
    void initPathCompensation();
    // After a re-plan: the sample time base restarts from the clock and the
    // controller blocks continue from the offsets in force.
    void restartCompensationAfterReplan();
    // Finishing stage of a move that measured the arc-tracking lag.
    void closeLagMeasurement();
    // Weave period of the move (ms).
    double trackPeriodMs() const;

    // Applied offset of one component: position (mm), speed (mm/s),
    // acceleration (mm/s^2).
    struct OffsetState {
        double pos = 0.0;
        double vel = 0.0;
        double acc = 0.0;
    };
    // Offsets recorded against the progress along the move (key: mm, or on
    // arcs the length divided by radius x 57.29577951308232).
    struct OffsetEntry {
        double key = 0.0;
        double lateral = 0.0;
        double vertical = 0.0;
    };
    // A laser seam point: x, y, z (mm) and rx, ry, rz (deg).
    struct SeamPoint {
        double values[v::tpl::kTrackSampleValues] = {};
    };
    static constexpr std::size_t kLaserPointCapacity = 1024;
    // One entry per weave period or seam point: over 30 minutes of weaving
    // at 4 Hz. A full record keeps its beginning and refuses the rest.
    static constexpr std::size_t kOffsetRecordCapacity = 8192;
    // Controller blocks of one component in transferFunctions.
    enum CompensationBlock : int {
        BLOCK_PD = 0,
        BLOCK_FEED_FORWARD = 2,
        BLOCK_SPEED = 4,
        BLOCK_POSITION = 6,
        BLOCK_COUNT = 8,
    };
    v::mbl::TransferFunction& compensationBlock(int block, int component) {
        return transferFunctions[static_cast<std::size_t>(block + component)];
    }
    // The planner's starting parameters.
    static v::tpl::PathTrackParam defaultTrackParam();
    // The sample time base (ms, the process's clock); tests may replace it.
    using TrackClock = double (*)();
    static double monotonicClockMs();
    TrackClock trackClock = &TrajectoryPlanner::monotonicClockMs;

    v::tpl::PathTrackParam trackParam = defaultTrackParam();
    v::tpl::PathTrackData lastSample;
    double lastSampleTime = 0.0;  // ms
    BoundedQueue<SeamPoint> laserPoints{kLaserPointCapacity};
    BoundedQueue<double> laserTimes{kLaserPointCapacity};
    v::mbl::Vector6 laserTarget;  // m, rad, in the move's user frame
    double laserStartX = 0.0;     // mm
    bool laserFollowing = false;
    bool trackingStarted = false;
    // Arc-tracking samples, periods, filter and time base.
    ArcTracker arcTracker;
    double trackOffset[2] = {};
    bool lateralSwitchedOff = false;
    bool verticalSwitchedOff = false;
    std::size_t droppedTrackSamples = 0;
    OffsetState offsetState[2];
    double offsetExcess[2] = {};
    BoundedQueue<OffsetEntry> offsetRecord{kOffsetRecordCapacity};
    BoundedQueue<OffsetEntry> offsetReplay{kOffsetRecordCapacity};
    double trackedLength = 0.0;  // mm
    double trackedPrevPos[common::kTranslationAxes] = {};
    bool trackLengthDone = false;
    // Components compensated on this move (arcs compensate only the height).
    bool compLateralOn = false;
    bool compVerticalOn = false;
    // end of seam tracking and path compensation

    // singularity look-ahead and avoidance
    // While a Cartesian move runs, every cycle asks whether its set-point is
    // near a singularity; when it is and the tool moves, the rest of the
    // move is searched for a joint-space detour, which then runs as a joint
    // spline in blend stage 2. When the detour ends the move goes on from
    // there, or the next move, the blend or the finishing stage follows.
    // Everything runs inside excute on the planning thread; the search
    // record and both objects are built with the planner and the cycle
    // allocates nothing.
    // Maps the detour segment's status onto the exec state (exec states 5
    // and 6 and statuses above 7 keep it); the exec state.
    virtual int updateSingularityAvoidStateStatus();
    // Before each check: binds the look-ahead to the running segment once
    // per move, as soon as that segment has planned, and hands it this
    // cycle's tool, user and base frames.
    void prepareSingularityLookAhead();
    // In blend stage 2 at the end of a cycle: the detour's way point 0 (a
    // re-plan after a pause starts there) follows the arm.
    void refreshSingularityStart();
    // Steps 7 and 8 of the check on the rows in singularityOut (row 0 the
    // arm's state): the detour's path and motion, its first step and the
    // request for stage 2. false (errorId the notice) when no detour starts.
    bool startSingularityDetour();
    // Motion of the detour's six joints from the rows in singularityOut into
    // singularityMotionInput: starting from the arm's joint speeds, or from
    // rest (resume after a pause). false when a joint that has to move has
    // no speed limit to be timed with.
    bool setSingularityMotion(bool fromRest);
    // Notices: the search found no detour; the detour has no point besides
    // its start (or a joint without a speed limit would have to move).
    static constexpr int kNoticeSingularitySearchFailed = 0xD04112;
    static constexpr int kNoticeSingularityTooFewPoints = 0xD04113;
    // The detour segment failed without an error of its own (the move
    // fails).
    static constexpr int kErrSingularityAvoidFailed = 0x00201003;
    static constexpr int kCheckpointSingularityCheckEnter = 0x1000002F;
    static constexpr int kCheckpointSingularityCheckDone = 0x10000030;
    static constexpr int kCheckpointSingularityStageEnter = 0x10000019;
    static constexpr int kCheckpointSingularityStageDone = 0x1000001A;
    // Below this TCP speed (mm/s) the tool stands and needs no detour.
    static constexpr double kSingularityStandingSpeed = 0.001;
    // Share of a joint's speed limit (times the user's ratio) up to which
    // the detour's own speeds are kept.
    static constexpr double kSingularityDetourSpeedShare = 0.5;
    // Rows of the last search; row 0 is the arm's state when it began.
    v::tpl::SingularityOutPut singularityOut;
    // Motion input of the detour (six joints).
    v::tpl::MotionInputParams singularityMotionInput;
    // Detours started since construction (diagnosis).
    uint32_t singularityDetours = 0;
    // Owners of singularityInfo and singularityAvoid (deleted where both
    // classes are complete).
    struct SingularityPartsDeleter {
        void operator()(CalcSingularityInfo* p) const;
        void operator()(v::tpl::SingularityAvoid* p) const;
    };
    std::unique_ptr<CalcSingularityInfo, SingularityPartsDeleter> singularityInfoOwner;
    std::unique_ptr<v::tpl::SingularityAvoid, SingularityPartsDeleter> singularityAvoidOwner;
    // Builds both; the constructor calls it once.
    void buildSingularityParts();
    // end of singularity look-ahead and avoidance

private:
    // Parts of excute.
    // true when the transition failed and the cycle stops.
    bool runPendingTransition();
    void pushLimitChange();
    int noBlendStage();
    int blendStageBody();
    void finishingStage();
    int commonTail();
    void endOfCycle();
    void decideEndOfMove();
    void prepareBlendWhileRunning();
    void checkJointSplineEnd();
    // Lead axis (or the first `axes` axes) of the segment into the
    // diagnosis snapshot.
    void copyAxisDiagnosis(int axes, bool leadOnly);
    // One cycle of a decorator blend (joint-joint or B-spline): the
    // decorator is stepped unless halted, and the move switches on when the
    // running segment has completed.
    void stepDecoratorBlendStage(bool jointSpace);
    // Parts of the no-blend stage plan.
    void rampBSplineStep();
    // The interpolation step through its two filters onto the running
    // segment, with the step's floor (no-blend and blend stages alike).
    void filterBSplineStep();
    bool optimisationReplanOnce();
    void runLookAhead();
    // Hands the running segment to the trajectory shaper as segment kind
    // `segmentKind`; the Bezier blend hands the record over before it sets
    // the shaper's parameters, every other segment after.
    void handOverToShaper(int32_t segmentKind = 0, bool recordFirst = false);
    // One shaper step on the cycle's set-point. `leadAxisLength`: the passed
    // length is the lead axis' (blend segments) rather than the path axis'
    // outside joint space; `finishFlag`: the last argument tells the shaper
    // that the segment has finished, instead of the B-spline parameter.
    void shapeCycleOutput(bool leadAxisLength = false, bool finishFlag = false);
    // Parts of IKSolverCycle. One pass (command or shaped): done, no such
    // pass this cycle, or a fatal inverse-kinematics failure.
    int ikPass(int pass);
    void resumePoint();
    void pauseReport();
    void takeSolverText();
    void checkpoint(int code);
    void fireBlendPrepEvent(int event);
    void parkBlendNotice(int reason, int notice);
    void takeCurrentMove(const trajPlanPackage& package);
    // Re-expresses `base` for every scheme in use of kind 1 (the scheme
    // carries the robot base) at the external-axis values of way-point 0.
    void reexpressBaseFrame(const v::tpl::EAxisSchemeParams* schemes, const bool* used,
                            const v::tpl::PathInputParams& path, v::mbl::Vector6& base);
    bool segmentAvailable(const v::tpl::PathInputParams& path) const;
    // The weaving check of a move start: weaving is asked for and this
    // planner weaves.
    bool weavesOn(const v::tpl::PathInputParams& path) const;
    // The path object a move of type t runs on (null for kinds whose
    // segment keeps its own path).
    v::tpl::PathBaseNew* pathObjectFor(int32_t t) const;
    // Steps 8 and 9 of the re-plan: both shapers restart from the present
    // state (Cartesian state in the move's frames, passed length of the
    // move and, for curves, its parameter).
    void restartShapersAfterReplan(const v::tpl::StateNew& present, double passed, double passedAtU);
    // Weave segment preparation of a move start.
    void prepareWeave();
    // The lead state of the weave step: the arm's pose from the set-point's
    // joints in the move's tool and user frames, at rest.
    void weaveLeadFromJoints(v::tpl::StateNew& lead);
    static constexpr int kCheckpointWeaveEnter = 0x1000001D;
    static constexpr int kCheckpointWeaveDone = 0x1000001E;
    // Remaining time the weave is told while a blend corner leads (s).
    static constexpr double kWeaveCornerRemainTime = 5.0;
    // Shared parts of the switches to the next move.
    void restartSwitchFilters();
    void makeNextMoveCurrent();
    void keepKeyPointsOfNewMove();
    void bindPathOfNewMove(bool resetFirst);
    // true (with the error set) when the next move cannot run: its kind has
    // no segment here, or it is a fixed move and the switch is not from
    // rest (`fromRest`: the switch after a given-up blend).
    bool nextMoveSegmentMissing(bool fromRest);
    // The switch of a joint spline: the rest of the same spline, from the
    // present joints, becomes the current move.
    void continueJointSpline();
    // A joint spline of two points (the present set-point and its target)
    // becomes one of three with the point half way between: the segment
    // plans no fewer.
    static void completeShortJointSpline(v::tpl::PathInputParams& path);
    // The next joint spline starts with the present joint velocities and
    // accelerations, ends at rest and keeps the running move's limits.
    void seedNextJointSplineMotion();
    // The switch at the end of a B-spline blend: the spline segment that
    // ran inside the blend becomes the current move.
    void switchToBlendedSpline();
};

}  // namespace rtl
}  // namespace v
