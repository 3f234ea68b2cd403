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
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kdl/RobotSolver.h"
#include "kdl/Solver6.h"
#include "mbl/Filter.h"
#include "mbl/Matrix.h"
#include "rtl/blend/BlendOutputNew.h"
#include "rtl/blend/BlendToNew.h"
#include "rtl/blend/CalBlendInfoNew.h"
#include "rtl/blend/CalcOriConstraint.h"
#include "rtl/blend/EAxiaTransSolver.h"
#include "rtl/blend/JJBlend.h"
#include "rtl/blend/TrajMotionVibrationControl.h"
#include "rtl/planner/MoveBaseNew.h"
#include "tpl/law/StopCat1.h"
#include "tpl/law/TrajPID.h"
#include "tpl/path/BSplineNew.h"
#include "tpl/path/JointNew.h"
#include "tpl/path/LineNew.h"
#include "tpl/segment/DefaultJointMotion.h"
#include "tpl/segment/JointTo6New_2.h"
#include "tpl/segment/LineToNew.h"
#include "tpl/segment/LookAheadResults.h"
#include "tpl/segment/MaxCartMotion.h"
#include "tpl/segment/MaxEAxisMotion.h"
#include "tpl/segment/MaxJointMotion.h"
#include "tpl/segment/StateNew.h"
#include "tpl/segment/TrajectoryOutput.h"
#include "tpl/segment/VeloScaleStateMachine.h"
#include "tpl/segment/optMotionConstraints.h"

namespace v {
namespace tpl {
// Segment and path kinds of moves that are not built yet; the planner holds
// null for them and refuses their moves.
class ArcToNew;
class BezierToNew;
class SpiralTo;
class WeldWeaveTo;
class SingularityAvoid;
class SJointTo6New;
class BSplineToNew;
class ArcNew;
class BezierNew;
}  // namespace tpl

namespace rtl {
class BSplineBlend;
class JointSplineFittingNew;
class CalcSingularityInfo;
class PathVibrationControl;

// Error ids of the planner itself (bits 20 to 23 = 2: the move fails).
// The move's path type needs a segment kind this planner does not have
// (not built into the program yet, or left out of a recovery planner).
constexpr int kErrPathTypeUnsupported = 0x00201001;
// The move needs a planning step this program does not have yet (blending
// into the next move, singularity avoidance); the move stops with exec
// state 6 instead of running without it.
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
    // The unshaped set-point of the last cycle.
    void getTrajOriginExecResult(TrajPlanResult* out) override;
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

    // Steps of the cycle that this program does not have yet. Each notes
    // once that it is not available; those the move cannot do without
    // stop it with kErrStepUnsupported.
    void gotoBlendStage();
    void excuteBlendStagePlan();
    void excuteJJBlendStagePlan();
    void excuteBSplineBlendStagePlan();
    void excuteSingularityPlan();
    void checkTrajectorySingularity();
    void preCalcTailBlendInfo();
    void excutePreBezierPlan();
    void prepareSplineBlendPlan();
    void replanAfterPreBezierTo();
    void execPathCompensation();
    void excuteWeldWeavePathPlan();
    void PathVibration();
    void adjustSpeedBasePredictResult();
    void calcProtectStopVeloScale();
    void calOptMotionConstraints(const TrajPlanResult& result, int32_t pathType, unsigned leadAxis,
                                 v::tpl::optMotionConstraints& constraints);
    void updateMotionLawWithOptCons();
    virtual void getCurTrajCoordinate(trajPlanCoordinate* out);

    void registCallBack(int key, SpeedScaleCallback fn);
    SpeedScaleCallback getCallBack(int key);
    void setLookAheadIterCount(const int& n);

    // Operations shared by move start and the switch to the next move.
    void updateTrajAndExcute(bool unused = false, unsigned int unusedIndex = 0);
    void trajinit();
    void calStartPose();
    void calTCPInc(v::tpl::PathInputParams& path, bool startPose);
    void calInvPos(v::tpl::PathInputParams& path, const v::mbl::Vector10& ref, const v::mbl::Vector6& tool,
                   const v::mbl::Vector6& user, const bool& eaxisUser, const v::mbl::Vector6& base);
    void firstCalculatePathLength();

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
    v::tpl::ArcToNew* arcTo = nullptr;
    std::unique_ptr<v::tpl::JointTo6New_2> jointTo;
    v::tpl::BezierToNew* bezierTo = nullptr;
    v::tpl::SpiralTo* spiralTo = nullptr;
    v::tpl::WeldWeaveTo* weldWeaveTo = nullptr;
    v::tpl::SingularityAvoid* singularityAvoid = nullptr;
    v::tpl::SJointTo6New* sJointTo = nullptr;
    v::tpl::BSplineToNew* bSplineTo = nullptr;
    v::tpl::BSplineToNew* bSplineToB = nullptr;
    std::unique_ptr<v::tpl::JointTo6New_2> jointToB;
    // Path objects.
    std::unique_ptr<v::tpl::LineNew> linePathA;
    v::tpl::ArcNew* arcPathA = nullptr;
    std::unique_ptr<v::tpl::JointNew> jointPathA;
    std::unique_ptr<v::tpl::LineNew> linePathB;
    v::tpl::ArcNew* arcPathB = nullptr;
    std::unique_ptr<v::tpl::JointNew> jointPathB;
    v::tpl::BezierNew* bezierPath = nullptr;
    // The B-spline path has no complete kind yet (abstract).
    v::tpl::BSplineNew* bSplinePathA = nullptr;
    v::tpl::BSplineNew* bSplinePathB = nullptr;
    v::tpl::PathBaseNew* curPath = nullptr;
    v::tpl::PathBaseNew* nextPath = nullptr;
    // Blend, shaping and auxiliary objects.
    std::unique_ptr<v::tpl::BlendToNew> blendTo;
    std::unique_ptr<JJBlend> jjBlend;
    BSplineBlend* bSplineBlend = nullptr;
    std::unique_ptr<v::tpl::CalBlendInfoNew> headBlendCalc;
    std::unique_ptr<v::tpl::CalBlendInfoNew> tailBlendCalc;
    JointSplineFittingNew* blendSplineFit = nullptr;
    JointSplineFittingNew* tailSplineFit = nullptr;
    CalcSingularityInfo* singularityInfo = nullptr;
    std::unique_ptr<v::tpl::CalcOriConstraint> oriConstraint;
    std::unique_ptr<EAxiaTransSolver> eAxisSolverCur;
    std::unique_ptr<EAxiaTransSolver> eAxisSolverNext;
    std::unique_ptr<TrajMotionVibrationControl> trajShaper;
    PathVibrationControl* pathShaper = nullptr;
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
    bool compensationOn = false;
    bool offsetStopStarted = false;
    int32_t offsetListIndex = 0;
    double arcTrackLagTime[2] = {};
    bool singularityPrecalcPending = false;
    bool optReplanDone = false;
    bool oriPauseCmd = false;
    double prevRawTcpVelo[6] = {};
    bool resumeLatch = false;
    uint32_t nextLeadAxis = 0;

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
    bool blendPassSpeedHalving = false;
    v::mbl::Vector2 shaperFreq;
    v::mbl::Vector2 shaperDamping;
    int32_t shaperSegKind = 0;
    v::tpl::optMotionConstraints optConstraints;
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
    int32_t optState = 0;
    int32_t optPrevState = 0;
    bool optValid = false;
    bool optLimitHit = false;
    OptTracker optTracker;
    bool jjBlendFirstPredict = true;
    double prevLimitRatio = 1.0;
    bool nextTrajShaperOn = true;
    bool nextPathShaperOn = true;
    // Cycles a finished segment has waited for the trajectory shaper
    // before the blend or finishing decision.
    uint32_t shaperWaitCount = 0;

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
    // Parts of the no-blend stage plan.
    void rampBSplineStep();
    bool optimisationReplanOnce();
    void runLookAhead();
    void handOverToShaper();
    void shapeCycleOutput();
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
    // Shared parts of the switches to the next move.
    void restartSwitchFilters();
    void makeNextMoveCurrent();
    void keepKeyPointsOfNewMove();
    void bindPathOfNewMove(bool resetFirst);
    bool nextMoveSegmentMissing();
};

}  // namespace rtl
}  // namespace v
