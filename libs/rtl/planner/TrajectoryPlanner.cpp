/*
 * Takes a move package through to a running segment. The setters store package, frames, limits and
 * command; init resolves start and target, refuses kinds without a segment, and lets
 * updateTrajAndExcute choose the segment, fill it and run it once. While execState is
 * EXEC_BLEND_WINDOW, frames go to the next-move records, as does a package when blending is
 * enabled, and blend preparation advances through a table of events and states. Frames and
 * reference joints must be stored before the package or init uses them. Failures are reported
 * through errorId and execState.
 */
#include "rtl/planner/TrajectoryPlanner.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "mbl/Frame.h"
#include "rtl/planner/PlannerMissingSteps.h"
#include "rtl/planner/PlannerShared.h"
#include "rtl/planner/PlannerUnits.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace v {
namespace rtl {

namespace {

using v::common::kArmJoints;
using v::common::kRotationAxes;
using v::common::kTranslationAxes;
using v::tpl::PathInputParams;

// Shared by all planner objects of the process, not kept per planner. It is atomic so that it can
// be set while a planner is passing a checkpoint.
std::atomic<TrajectoryPlanner::CheckpointRecorder> g_checkpointRecorder{nullptr};

// PATH_WEAVE_IN_PLACE is in this list because its start point holds joint values: calStartPose
// leaves such a point alone, and calTCPInc runs forward kinematics on it to get a pose.
bool isJointSpaceType(int32_t t) {
    switch (t) {
        case v::tpl::PATH_JOINT:
        case v::tpl::PATH_JOINT_REPLAY:
        case v::tpl::PATH_JOINT_SPLINE:
        case v::tpl::PATH_JOINT_POS:
        case v::tpl::PATH_JOINT2:
        case v::tpl::PATH_JOINT_POS2:
        case v::tpl::PATH_JOINT_TIMED_REPLAY:
        case v::tpl::PATH_WEAVE_IN_PLACE:
            return true;
        default:
            return false;
    }
}

// The TCP start pose and the tool-relative start point concern every type
// that is not a joint-space type below the timed Cartesian replay; the
// weave in place counts as Cartesian here.
bool tcpStartApplies(int32_t t) {
    // The comparison depends on the numeric order of the path types. Renumbering them would change
    // which moves get a startTcpPose from calTCPInc.
    return t > v::tpl::PATH_JOINT_TIMED_REPLAY || !isJointSpaceType(t);
}

// Kind value of the diagnosis snapshot: joint-space moves and the rest.
constexpr int kLogKindJoint = 6;
constexpr int kLogKindCartesian = 4;
bool logsAsJoint(int32_t t) {
    // This list is separate from isJointSpaceType and decides the axis_count of the diagnosis
    // snapshot, not how a move is planned.
    constexpr int32_t kJointLogTypes[] = {5, 6, 7, 12, 20, 24, 25, 31};
    return std::find(std::begin(kJointLogTypes), std::end(kJointLogTypes), t) != std::end(kJointLogTypes);
}

// Tolerance of the tool and user frame comparison of consecutive moves.
constexpr double kFrameChangeBound = 1e-6;
// A joint spline whose blend radius (in points) is below this opens its
// next-move window as soon as the blend is prepared.
constexpr double kJointSplineWindowPoints = 5.0;

}  // namespace

namespace {
// Indexed by MissingStep, so the order must follow that enum. An enumerator added without a name
// here would leave a null pointer for the format string below.
const char* const kMissingNames[MISSING_STEP_COUNT] = {
    "Planner crash checkpoints",
};
// Static storage starts these flags at false.
std::atomic<bool> g_missingLogged[MISSING_STEP_COUNT];
}  // namespace

// The exchange sets the flag and returns its old value in one step, so when several threads arrive
// together just one of them prints the message for that step.
void noteNotAvailable(MissingStep step) {
    if (g_missingLogged[step].exchange(true)) return;
    std::fprintf(stderr, "%s: not available yet\n", kMissingNames[step]);
}

// Construction order matters here: several objects receive raw pointers or references to segments
// built above them. The objects stay owned by this planner, so a segment must not be replaced
// later without handing the new pointer on as well.
TrajectoryPlanner::TrajectoryPlanner(v::kdl::RobotSolver* solver, bool fullPlanner) : MoveBaseNew(solver) {
    // 1. Transition tables, dof, blend-cancel reason names.
    static const int32_t kStageTable[STAGE_COUNT][STAGE_COUNT] = {
        {0, 0, 0, 3}, {1, 1, 1, 3}, {2, 2, 2, 3}, {3, 3, 3, 3}};
    // Rows are events and columns are current states; the entry is the new state. Starting at
    // state 0, event 1 gives 1, event 2 gives 2, event 3 gives 3 and event 4 gives 4. Event 4 in
    // state 1 leaves it at 1, so a step that comes too early is ignored. Row 0 returns any state
    // to 0.
    static const int32_t kBlendPrepTable[kBlendPrepEvents][kBlendPrepStates] = {
        {0, 0, 0, 0, 0, 0, 0}, {1, 1, 2, 3, 3, 3, 3}, {0, 2, 2, 3, 4, 5, 6}, {0, 1, 3, 3, 3, 3, 3},
        {0, 1, 2, 4, 4, 5, 6}, {0, 1, 2, 3, 5, 5, 6}, {0, 1, 2, 3, 6, 6, 6}};
    // Copied by position into blendCancelReasonNames, so inserting or moving a name changes what
    // the indexes after it report.
    static const char* const kReasonNames[kBlendCancelReasons] = {
        "NormalCase",
        "AfterPreBezierReplanFailed",
        "NextTrajToolChanged",
        "BlendRadiusTooSmall",
        "PreCalHeadBlendInfoError",
        "PreCalTailBlendInfoError",
        "ReceiveNextTrajTooLate",
        "BlendPathTooSmall",
        "PreBezierBlendCalcTooShort",
        "PreBezierBlendExecError",
        "PreBezierBlendSpeedTooLow",
        "PreBezierBlendIKError",
        "BlendEaxisLimit",
        "JointWithEaxisBlend",
        "EaxisParamChanged",
        "EaxisLookAheadError",
        "SplineBlendParamError",
        "VibrationControlOptionChanged",
        "",
    };
    std::copy(&kStageTable[0][0], &kStageTable[0][0] + STAGE_COUNT * STAGE_COUNT, &stageTable[0][0]);
    std::copy(&kBlendPrepTable[0][0], &kBlendPrepTable[0][0] + kBlendPrepEvents * kBlendPrepStates,
              &blendPrepTable[0][0]);
    for (int i = 0; i < kBlendCancelReasons; ++i) blendCancelReasonNames[i] = kReasonNames[i];

    // 2. Records in their constructed state (member initialisers); the
    // planner's blend inputs start with their second integer at 1, which
    // their own constructor already gives.

    // 3. Solver view.
    solver6 = dynamic_cast<v::kdl::Solver6*>(solver);

    // 4. Segment, path and blend objects.
    headBlendCalc = std::make_unique<v::tpl::CalBlendInfoNew>(dofByte);
    tailBlendCalc = std::make_unique<v::tpl::CalBlendInfoNew>(dofByte);
    lineTo = std::make_unique<v::tpl::LineToNew>(dofByte);
    arcTo = std::make_unique<v::tpl::ArcToNew>(dofByte);
    jointTo = std::make_unique<v::tpl::JointTo6New_2>();
    trajPid = std::make_unique<v::tpl::TrajPID>();
    spiralTo = std::make_unique<v::tpl::SpiralTo>();
    weldWeaveTo = std::make_unique<v::tpl::WeldWeaveTo>();
    veloScaleMachine = std::make_unique<v::tpl::VeloScaleStateMachine>(cycleTime);
    linePathA = std::make_unique<v::tpl::LineNew>();
    arcPathA = std::make_unique<v::tpl::ArcNew>();
    headArcPath = std::make_unique<v::tpl::ArcNew>();
    jointPathA = std::make_unique<v::tpl::JointNew>();
    full = fullPlanner;
    // Without full these pointers stay null. segmentAvailable and trajinit test the pointers
    // themselves, and weavesOn tests full, so an object moved out of this block also changes which
    // moves are accepted.
    if (full) {
        bSplinePathA = std::make_unique<v::tpl::BSplineNew>();
        sJointTo = std::make_unique<v::tpl::SJointTo6New>();
        bSplineTo = std::make_unique<v::tpl::BSplineToNew>();
        linePathB = std::make_unique<v::tpl::LineNew>();
        arcPathB = std::make_unique<v::tpl::ArcNew>();
        bSplinePathB = std::make_unique<v::tpl::BSplineNew>();
        bSplineToB = std::make_unique<v::tpl::BSplineToNew>();
        jointPathB = std::make_unique<v::tpl::JointNew>();
        jointToB = std::make_unique<v::tpl::JointTo6New_2>();
        jjBlend = std::make_unique<JJBlend>(cycleTime);
        bSplineBlend = std::make_unique<BSplineBlend>(cycleTime);
        bezierTo = std::make_unique<v::tpl::BezierToNew>(dofByte);
        bezierPath = std::make_unique<v::tpl::BezierNew>();
        // solver6 is the result of the dynamic_cast above: null when no solver was given or when
        // it is of another kind. Code that needs six-axis kinematics has to test it first.
        if (solver6) blendJointBound = std::make_unique<BlendJointBound>(solver6);
        // The adapter takes the Bezier segment by reference, so bezierTo has to be built before
        // it.
        bezierCornerOps = std::make_unique<BezierCornerAdapter>(*bezierTo);
        blendSplineFit = std::make_unique<JointSplineFittingNew>(solver);
        tailSplineFit = std::make_unique<JointSplineFittingNew>(solver);
    }

    // 5. Name, filters, decorators, ramps, orientation filter, frame
    // converters, look-ahead split.
    plannerName = "TrajectoryPlanner";
    // Reserving first gives one allocation for the known count, and the filters are not relocated
    // while the list grows. These run on kCycleFilterSampleTime, whereas the transfer functions
    // and msFilters below are built with cycleTime.
    cycleFilters.reserve(kCycleFilters);
    for (int i = 0; i < kCycleFilters; ++i) cycleFilters.emplace_back(kCycleFilterSampleTime);
    transferFunctions.reserve(kTransferFunctionGroups * kTransferFunctionsPerGroup);
    for (int i = 0; i < kTransferFunctionGroups * kTransferFunctionsPerGroup; ++i)
        transferFunctions.emplace_back(cycleTime);
    blendTo = std::make_unique<v::tpl::BlendToNew>(solver);
    // A plain pointer without ownership; it is null in a planner without full.
    blendTo->setBezierCornerOps(bezierCornerOps.get());
    for (auto& ramp : stopRamps) ramp = std::make_unique<v::tpl::StopCat1>();
    oriConstraint = std::make_unique<v::tpl::CalcOriConstraint>();
    // The segments are handed over as plain pointers and must already exist here. The Bezier and
    // B-spline ones are null in a planner without full.
    oriConstraint->setTrajectoryBase(lineTo.get(), arcTo.get(), bezierTo.get(), bSplineTo.get());
    msFilters.reserve(kMsFilters);
    for (int i = 0; i < kMsFilters; ++i) msFilters.emplace_back(cycleTime);
    // A planner without `full` has no Bezier and no B-spline segment (init
    // refuses those moves, and its blends, which run on the Bezier segment,
    // are off), so its shaper never stores one.
    trajShaper = std::make_unique<TrajMotionVibrationControl>(solver, full);
    pathShaper = std::make_unique<PathVibrationControl>(solver);
    // Without a solver both external-axis solvers stay null, and the start pose and intake methods
    // skip their part. calInvPos cannot do so, since it needs one to resolve a target, and reports
    // an error.
    if (solver) {
        eAxisSolverCur = std::make_unique<EAxiaTransSolver>(solver);
        eAxisSolverNext = std::make_unique<EAxiaTransSolver>(solver);
    }
    setLookAheadIterCount(kDefaultLookAheadIterCount);
    buildSingularityParts();
}

// The body runs before the unique_ptr members are destroyed, so the segments have let go of their
// paths by the time either is deleted. Left attached, a path would be deleted by the segment and
// again by this planner. Segments that were not built are null and are skipped.
TrajectoryPlanner::~TrajectoryPlanner() {
    // The line, arc and joint segments delete the path they were handed
    // with themselves; the paths are this planner's, so take them back
    // first. The B-spline segments only borrow theirs; the spiral and weave
    // segments keep their own.
    for (v::tpl::TrajectoryBaseNew* seg :
         {static_cast<v::tpl::TrajectoryBaseNew*>(lineTo.get()), static_cast<v::tpl::TrajectoryBaseNew*>(jointTo.get()),
          static_cast<v::tpl::TrajectoryBaseNew*>(jointToB.get()),
          static_cast<v::tpl::TrajectoryBaseNew*>(bezierTo.get()), static_cast<v::tpl::TrajectoryBaseNew*>(arcTo.get())})
        if (seg) seg->setTrajPath(nullptr);
}

// Storing null removes the recorder again; checkpoint then falls back to its one-time message.
void TrajectoryPlanner::setCheckpointRecorder(CheckpointRecorder recorder) { g_checkpointRecorder.store(recorder); }

void TrajectoryPlanner::checkpoint(int code) {
    codeLine = code;
    baseCodeLine = code;
    // Loaded once into a local, so that a recorder removed by another thread between the test and
    // the call cannot turn the call into one through a null pointer.
    const CheckpointRecorder recorder = g_checkpointRecorder.load();
    if (recorder) {
        recorder(kPlannerCheckpointKey, code);
    } else {
        noteNotAvailable(MISSING_CHECKPOINTS);
    }
}

// Neither index is checked: event must be a valid row of the table. The state stays valid by
// itself, because the entries run from 0 to 6 and the table has a column for each of those.
void TrajectoryPlanner::fireBlendPrepEvent(int event) {
    blendPrepEvent = event;
    blendPrepState = blendPrepTable[event][blendPrepState];
}

// The notice is held as pending and errorId is left alone, so a move that is running is not
// disturbed. Reason, notice and flag hold one entry: a second call before the notice is delivered
// replaces the first.
void TrajectoryPlanner::parkBlendNotice(int reason, int notice) {
    blendCancelReason = reason;
    pendingNoticeId = notice;
    pendingNoticeFlag = true;
    fireBlendPrepEvent(PREP_EVENT_CANCEL);
}

// ---- object and records ----

void TrajectoryPlanner::reset() {
    // Clears what belongs to the previous move and its blend: the next-move records, the blend
    // state machine and both blend calculators. The current package, limits, frames and start
    // state are kept, because init calls this after it has prepared them.
    replanCanceled = false;
    blendPrepStarted = false;
    headPrepared = false;
    tailPathPrepared = false;
    nextMoveReceived = false;
    curPathLength = 0.0;

    nextMotionInput.clear();
    nextPathInput.clear();
    nextCoordinate.toolFrame = v::mbl::Vector6();
    nextCoordinate.userFrame = v::mbl::Vector6();
    refJoint = v::mbl::Vector10();
    useRefJoint = false;
    for (int s = 0; s < kEAxisSchemeSlots; ++s) {
        nextEAxisValid[s] = false;
        nextEAxisScheme[s].clear();
    }
    nextBlendInput = v::tpl::BlendInputParams();
    nextEAxisSpeedCheck = false;

    blendPrepEvent = 0;
    blendPrepState = 0;
    prevBlendPrepState = 0;
    stageRequest = 0;
    replanMark = 0;
    blendCancelReason = 0;
    blendStage = STAGE_NO_BLEND;

    headBlendCalc->reset();
    tailBlendCalc->reset();
    // Only the ratio, velocity and acceleration block of both outputs; the
    // rest of the records stays as the last blend left it.
    constexpr int kClearedHighAccAxes = 4;
    for (v::tpl::BlendOutputNew* out : {&headBlendOutput, &tailBlendOutput}) {
        out->axisRatioLow = v::mbl::Vector10();
        out->axisRatioHigh = v::mbl::Vector10();
        out->blendVelLow = v::mbl::Vector10();
        out->blendVelHigh = v::mbl::Vector10();
        out->blendAccLow = v::mbl::Vector10();
        for (int i = 0; i < kClearedHighAccAxes; ++i) out->blendAccHigh[i] = 0.0;
    }

    // During init this is still the segment of the previous move, as the new one is chosen later
    // by trajinit. updateTrajAndExcute resets that one itself.
    if (curTraj) curTraj->reset();

    lastTrajId = 0;
    finishingEntered = false;
    resumeFromPause = false;
    blendRadiusDoubled = false;
    jointHeadCap = std::numeric_limits<double>::infinity();
    windowCycles = 0;

    optState = 0;
    optPrevState = 0;
    optValid = false;
    optLimitHit = false;
    optTracker.cmdAcc = 0.0;
    optTracker.cmdJerk = 0.0;
    optTracker.initialised = false;
    optTracker.limitHistory = 1.0;

    jjBlendFirstPredict = true;
    prevLimitRatio = 1.0;
}

// Registering a key again replaces its earlier callback.
void TrajectoryPlanner::registCallBack(int key, SpeedScaleCallback fn) { callbacks[key] = std::move(fn); }

// Returns the callback by value, so the caller's copy is unaffected when the key is registered
// again.
TrajectoryPlanner::SpeedScaleCallback TrajectoryPlanner::getCallBack(int key) { return callbacks[key]; }

// A count outside 1 to kLookAheadWindow is replaced by the default, not clamped to the nearest
// limit, which also keeps zero out of the divisions. Stride and remainder satisfy window = count *
// stride + remainder: a window of 10 with count 3 would give stride 3 and remainder 1.
void TrajectoryPlanner::setLookAheadIterCount(const int& n) {
    const int count = (n >= 1 && n <= kLookAheadWindow) ? n : kDefaultLookAheadIterCount;
    lookAheadIterCount = count;
    lookAheadStride = kLookAheadWindow / count;
    lookAheadRemainder = kLookAheadWindow % count;
}

// In the blend window the joints are kept as the reference of the next move. Otherwise they become
// the seed that init passes to calInvPos, provided use is true; with use false, init overwrites
// them with the start joints. The input has seven values, so the last slots of the ten-slot
// vectors keep what they had.
void TrajectoryPlanner::setRefJointForIK(const v::mbl::Vector7& q, bool use) {
    if (execState == EXEC_BLEND_WINDOW) {
        for (int i = 0; i < q.size(); ++i) refJoint[i] = q[i];
        useRefJoint = use;
        return;
    }
    for (int i = 0; i < q.size(); ++i) ikSeedJoints[i] = q[i];
    useIkSeedJoints = use;
    refJointCopy = ikSeedJoints;
}

// Gives the frames as the planner holds them now. After init the base frame may already be the one
// re-expressed for a positioner, so it can differ from the frame that was passed in. eaxisUser in
// the output is not written.
void TrajectoryPlanner::getCurTrajCoordinate(trajPlanCoordinate* out) {
    if (!out) return;
    out->toolFrame = trajCoordinate[TRAJ_FRAME_TOOL];
    out->userFrame = trajCoordinate[TRAJ_FRAME_USER];
    out->baseFrame = trajCoordinate[TRAJ_FRAME_BASE];
}

int TrajectoryPlanner::getBlendStageStatus() const {
    // The delayed stage of the trajectory shaper applies only once the
    // shaper exists; until then the stage is the planner's own.
    return blendStage;
}

// The result starts at 0.0, so the caller gets a defined value even if the segment writes nothing.
double TrajectoryPlanner::getCurTrajPassedLength() {
    if (!curTraj) return 0.0;
    double out = 0.0;
    curTraj->getCurPassedLengthBaseOnIndex(v::tpl::kPathAxis, &out);
    return out;
}

double TrajectoryPlanner::getCurTrajRemainLength() {
    if (!curTraj) return 0.0;
    double out = 0.0;
    curTraj->getCurRemainLengthBasedOnIndex(v::tpl::kPathAxis, &out);
    return out;
}

// A weave in place without weaveUseLeadTime is timed by the planner's own elapsedTime, not by the
// lead axis of its segment. getCurTrajRemainTime makes the same distinction, and the two must
// agree for passed and remaining time to add up.
double TrajectoryPlanner::getCurTrajPassedTime() {
    if (!curTraj) return 0.0;
    if (pathInput.pathType == v::tpl::PATH_WEAVE_IN_PLACE && !pathInput.weaveUseLeadTime) return elapsedTime;
    return curTraj->getCurTrajPassedTime();
}

double TrajectoryPlanner::getCurTrajRemainTime() {
    if (!curTraj) return 0.0;
    double remain = 0.0;
    if (pathInput.pathType == v::tpl::PATH_WEAVE_IN_PLACE && !pathInput.weaveUseLeadTime) {
        // With a duration of 2.0 and 1.5 elapsed this leaves 0.5. Once the move is finishing it is
        // zero whatever the clock says.
        remain = blendStage == STAGE_FINISHING ? 0.0 : pathInput.weld.weaveDuration - elapsedTime;
    } else {
        remain = curTraj->getCurLeadAxisRemainTime();
    }
    // Elapsed time can run slightly past the duration within a cycle, which would give a negative
    // rest; callers get zero instead.
    return remain > 0.0 ? remain : 0.0;
}

int TrajectoryPlanner::getCurTrajectoryInterpPointIndex() {
    return curTraj ? curTraj->getTrajectoryInterpPointIndex() : 0;
}

// 0 is also a valid axis number, so the result alone does not tell whether a segment exists.
unsigned TrajectoryPlanner::getLeadAxis() { return curTraj ? curTraj->getCurLeadAxis() : 0U; }

// The caller gives metres and the planner stores millimetres: 0.25 becomes 250.
void TrajectoryPlanner::setResumePathLength(const double& len) { resumePathLength = lengthToPlanner(len); }

// ---- intake ----

void TrajectoryPlanner::takeCurrentMove(const trajPlanPackage& package) {
    pathInput = package.path_params;
    motionInput = package.motion_params;
    blendInput = package.blend_params;
    // The count is limited to the slots that exist: 5 becomes 3 and -1 becomes 0. The loop below
    // copies every slot regardless of it, and the used flags decide which schemes take part.
    eaxisSchemeNum = std::min(std::max(package.eaxis_scheme_count, 0), kEAxisSchemeSlots);
    for (int s = 0; s < kEAxisSchemeSlots; ++s) {
        eaxisSchemeParams[s] = package.eaxis_schemes[s];
        curEAxisValid[s] = package.eaxis_scheme_used[s];
    }
    robotLink = package.eaxis_jog_axis != 0;
    if (eAxisSolverCur) {
        eAxisSolverCur->reset();
        eAxisSolverCur->setCycleTime(cycleTime);
        eAxisSolverCur->setEaxisSchemeParam(eaxisSchemeParams);
    }
}

// Makes the base frame relative to the positioner's moving end. The scheme base times the forward
// kinematics of its axes gives the carrier, and the inverse of the carrier times the old base
// gives the new one. With an unrotated carrier at x = 100 mm, a base at x = 500 becomes 400. If
// several positioner schemes are used, each works on the result of the one before. Calling it
// twice on the same frame would apply the carrier twice.
void TrajectoryPlanner::reexpressBaseFrame(const v::tpl::EAxisSchemeParams* schemes, const bool* used,
                                           const PathInputParams& path, v::mbl::Vector6& base) {
    for (int s = 0; s < kEAxisSchemeSlots; ++s) {
        if (!used[s] || schemes[s].type != v::tpl::EAXIS_SCHEME_POSITIONER) continue;
        // No chain solver for the scheme: the configured base frame stays.
        if (!eaxisFkPosSolver[s]) continue;
        v::mbl::Vector10 q;
        // dof comes from the package and is limited to 0 to 3, so that it cannot index past the
        // axes of the scheme.
        const int axes = std::min(std::max(schemes[s].dof, 0), kSchemeAxisSlots);
        for (int k = 0; k < axes; ++k)
            q[k] = eaxisFromPlanner(path.eaxisPoints[kSchemeAxisSlots * s + k][0], schemes[s].axes[k].axisType);
        v::mbl::Frame end;
        // The axis values were converted to set-point units above, as the chain solver and the
        // frame product work in metres and radians; the result goes back to planner units when
        // base is written.
        eaxisFkPosSolver[s]->JntToCart(q, end, axes);
        v::mbl::Vector6 schemeBase;
        for (int c = 0; c < kPoseSize; ++c) schemeBase[c] = schemes[s].base[c];
        const v::mbl::Frame carrier(plan::frameOfPlannerPose(schemeBase).homogeneous * end.homogeneous);
        const v::mbl::Frame rebased(carrier.Inverse().homogeneous * plan::frameOfPlannerPose(base).homogeneous);
        base = poseToPlanner(rebased.toCartVector(v::mbl::XYZ_FIXED));
    }
}

// A package takes one of three ways. Outside the blend window it becomes the current move and
// waits for init. In the window without blending it becomes the current move and is started at
// once. In the window with blending it is stored as the next move and checked for whether a blend
// is possible. A package with the id of the last one is ignored, so repeated delivery does no
// harm.
void TrajectoryPlanner::setCurTrajInfo(const trajPlanPackage& package) {
    if (package.id == lastTrajId) return;
    lastTrajId = package.id;

    if (execState != EXEC_BLEND_WINDOW) {
        takeCurrentMove(package);
        return;
    }
    if (!blendInput.blendEnabled) {
        takeCurrentMove(package);
        init();
        return;
    }

    // The package is the move after the running one.
    nextPathInput = package.path_params;
    for (int s = 0; s < kEAxisSchemeSlots; ++s) {
        nextEAxisScheme[s] = package.eaxis_schemes[s];
        nextEAxisValid[s] = package.eaxis_scheme_used[s];
    }
    nextMotionInput = package.motion_params;
    nextBlendInput = package.blend_params;
    nextMoveReceived = true;

    // A spline that is not run at constant speed has no path speed a blend
    // could hand over to: the blend is given up here, with its notice, so
    // the program learns why the arm stops in the corner.
    if (nextPathInput.pathType == v::tpl::PATH_BSPLINE && !package.blend_params.speedFlag)
        parkBlendNotice(kCancelVibrationOptionChanged, kNoticeVibrationOptionChanged);

    nextEAxisSpeedCheck = nextEAxisValid[0] || nextEAxisValid[1] || nextEAxisValid[2];
    // Works on nextCoordinate, as do the frame comparisons below, so setCurTrajCoordinate for the
    // next move must have been called before this package arrives.
    reexpressBaseFrame(nextEAxisScheme, nextEAxisValid, nextPathInput, nextCoordinate.baseFrame);

    const double dt = plan::poseGap(nextCoordinate.toolFrame, trajCoordinate[TRAJ_FRAME_TOOL]);
    const double du = plan::poseGap(nextCoordinate.userFrame, trajCoordinate[TRAJ_FRAME_USER]);
    // A changed user frame matters when external axes move in either of the two moves or the
    // trajectory shaper is on. Otherwise a new work object with the same tool still allows the
    // blend, whereas a changed tool rules it out in any case.
    const bool userMatters = pathInput.eaxisMove || nextPathInput.eaxisMove || trajShaperOn;
    if (dt > kFrameChangeBound || (du > kFrameChangeBound && userMatters)) {
        parkBlendNotice(kCancelNextToolChanged, kNoticeNextToolChanged);
    } else {
        fireBlendPrepEvent(PREP_EVENT_NEXT_MOVE);
    }

    if (eAxisSolverNext) {
        eAxisSolverNext->reset();
        eAxisSolverNext->setCycleTime(cycleTime);
        eAxisSolverNext->setEaxisSchemeParam(eaxisSchemeParams);
    }

    // The running move has already asked to finish, so the blend can no longer be joined. This
    // check comes last and its reason replaces one parked above; the request is then cleared so
    // that it is not acted on again.
    if (stageRequest == STAGE_FINISHING) {
        parkBlendNotice(kCancelNextTooLate, kNoticeNextTooLate);
        stageRequest = STAGE_NO_BLEND;
    }
}

// In the blend window the frames belong to the next move, and overwriting trajCoordinate would
// pull them away from the one still running. Outside it the base class stores them as current.
void TrajectoryPlanner::setCurTrajCoordinate(const trajPlanCoordinate& coordinate) {
    if (execState == EXEC_BLEND_WINDOW) {
        nextCoordinate.toolFrame = coordinate.toolFrame;
        nextCoordinate.userFrame = coordinate.userFrame;
        nextCoordinate.baseFrame = coordinate.baseFrame;
        nextCoordinate.eaxisUser = coordinate.eaxisUser;
        nextCoordinateFlag = coordinate.eaxisUser;
        return;
    }
    MoveBaseNew::setCurTrajCoordinate(coordinate);
}

void TrajectoryPlanner::setCurTrajLimit(const TrajPlanLimit& limit) {
    jointLimit.maxVel = limit.jointLimit.jointSpeedLimit;
    jointLimit.maxAcc = limit.jointLimit.jointAccLimit;
    // Go by the target and not by the source name here: jointTorqueLimit is used as the joint
    // deceleration limit, and elbowSpeedLimit below as the angular acceleration limit.
    jointLimit.maxDec = limit.jointLimit.jointTorqueLimit;
    cartLimit.maxLinVel = limit.tcpSpeedLimit;
    cartLimit.maxLinAcc = limit.tcpAccLimit;
    cartLimit.maxAngAcc = limit.elbowSpeedLimit;
    for (int p = 0; p < kSafetyToolFrames; ++p)
        for (int c = 0; c < kPoseSize; ++c) monitorPoints[p][c] = limit.safetyToolFrames[p][c];
    for (int s = 0; s < kEAxisLimitSchemes; ++s) {
        for (int k = 0; k < kEAxisLimitAxes; ++k) {
            // Schemes and axes are flattened into one index: with three axes per scheme, axis 2 of
            // scheme 1 lands in slot 5.
            const int slot = kEAxisLimitAxes * s + k;
            eAxisMaxMotion.eAxisFirst[slot] = limit.eaxisLimit[s].reserved[k];
            eAxisMaxMotion.eAxisMaxVel[slot] = limit.eaxisLimit[s].speed[k];
            eAxisMaxMotion.eAxisMaxAcc[slot] = limit.eaxisLimit[s].acc[k];
        }
    }
    powerLimit = limit.powerLimit;
    basePowerLimit = limit.powerLimit;
    trajLimit = limit;
}

// The branches are in order of priority. Pause, stop and protective pause pass unchanged, even
// over a pending re-plan. An invalid velocity scale then turns anything else into a pause.
// lastUserCmd keeps the command as requested, so it can differ from cmdInput.cmd.
void TrajectoryPlanner::setCurTrajCmd(const v::tpl::CmdInputParams& cmd) {
    const int32_t c = cmd.cmd;
    lastUserCmd = c;
    if (c == v::tpl::CMD_PAUSE || c == v::tpl::CMD_STOP || c == v::tpl::CMD_PROTECTIVE_PAUSE) {
        cmdInput.cmd = c;
    } else if (veloScaleInvalid) {
        cmdInput.cmd = v::tpl::CMD_PAUSE;
    } else if (execState == EXEC_HELD) {
        // A held move cannot simply continue: run or resume becomes a re-plan. If run is sent
        // again after the state has left EXEC_HELD but before the re-plan is taken, the next
        // branch keeps the re-plan pending.
        cmdInput.cmd = v::tpl::CMD_REPLAN;
    } else if (cmdInput.cmd == v::tpl::CMD_REPLAN && (c == v::tpl::CMD_RUN || c == v::tpl::CMD_RESUME)) {
        // A pending re-plan is not overwritten by run or resume.
    } else {
        cmdInput.cmd = c;
    }
}

// ---- start of a move ----

bool TrajectoryPlanner::weavesOn(const PathInputParams& path) const {
    // A weave type with zero frequency counts as no weave, and a planner without full ignores
    // weave settings altogether.
    return path.weld.weaveType != 0 && path.weld.frequency > 0.0 && full;
}

// init asks this before trajinit runs. trajinit keeps the previous segment for a kind it has no
// object for, so without this check a move could run on the segment of the move before it.
bool TrajectoryPlanner::segmentAvailable(const PathInputParams& path) const {
    switch (path.pathType) {
        case v::tpl::PATH_LINE:
        case v::tpl::PATH_LINE_TCP:
        case v::tpl::PATH_JOINT:
        case v::tpl::PATH_JOINT_POS:
        case v::tpl::PATH_JOINT2:
        case v::tpl::PATH_JOINT_POS2:
        case v::tpl::PATH_ARC:
        case v::tpl::PATH_FULL_CIRCLE:
        case v::tpl::PATH_SPIRAL:
        case v::tpl::PATH_WEAVE_IN_PLACE:
            return true;
        case v::tpl::PATH_BSPLINE:
            // Only the main planner has the B-spline segments.
            return bSplineTo != nullptr;
        case v::tpl::PATH_JOINT_REPLAY:
        case v::tpl::PATH_JOINT_SPLINE:
        case v::tpl::PATH_JOINT_TIMED_REPLAY:
        case v::tpl::PATH_CART_TIMED_REPLAY:
            // Only the main planner has the joint-spline segment.
            return sJointTo != nullptr;
        default:
            // The second spline form is not run by this program; the Bezier
            // corner is the planner's own.
            return false;
    }
}

// Null means that this planner has no separate path object to hand over for the type; init then
// leaves curPath and the segment's path as they are. The weave in place gets the joint path
// because trajinit runs it on the joint segment.
v::tpl::PathBaseNew* TrajectoryPlanner::pathObjectFor(int32_t t) const {
    switch (t) {
        case v::tpl::PATH_LINE:
        case v::tpl::PATH_LINE_TCP: return linePathA.get();
        case v::tpl::PATH_ARC:
        case v::tpl::PATH_FULL_CIRCLE: return arcPathA.get();
        case v::tpl::PATH_JOINT:
        case v::tpl::PATH_JOINT2:
        case v::tpl::PATH_WEAVE_IN_PLACE: return jointPathA.get();
        case v::tpl::PATH_BSPLINE: return bSplinePathA.get();
        default: return nullptr;
    }
}

// Returns 0 on failure as well, so the caller has to look at errorId or execState. Package,
// frames, limits and start state must be stored beforehand. The numbered steps depend on each
// other: start and target are resolved first, then old state is cleared, then the segment is
// filled and run, and last come the values that this run would overwrite.
int TrajectoryPlanner::init() {
    // 1.
    checkpoint(kCheckpointInitEnter);
    splineSwitchIndex = 0;
    std::fill(std::begin(prevRawTcpVelo), std::end(prevRawTcpVelo), 0.0);
    // The cycle time in milliseconds: 0.004 s gives 4.
    bSplineStepTarget = plan::kMsPerSecond * cycleTime;
    bSplineStep = bSplineStepTarget;
    for (auto& f : msFilters) f.init(plan::kMsPerSecond * cycleTime);
    clearError();
    ikTextCode = kNoIkTextCode;

    // 2.
    if (!useIkSeedJoints) ikSeedJoints = startState.joint_pos;

    // 3.
    for (v::tpl::StateNew* s : {&cmdStatePrev, &replanStatePrev}) {
        // Current and previous values are set equal, so a difference taken in the first cycle is
        // zero instead of a jump from the last move.
        s->q = startState.joint_pos;
        s->pre_q = startState.joint_pos;
        s->v = startState.joint_vel;
        s->pre_v = startState.joint_vel;
    }
    curPathLength = 0.0;
    const v::mbl::Vector6& tool = trajCoordinate[TRAJ_FRAME_TOOL];
    const v::mbl::Vector6& user = trajCoordinate[TRAJ_FRAME_USER];
    // A reference into trajCoordinate, so the re-expressed base in step 4 replaces the stored
    // frame and is what the start pose, the target and the segment use afterwards.
    v::mbl::Vector6& base = trajCoordinate[TRAJ_FRAME_BASE];
    if (solver6) solver6->setToolAndUserFrame(tool, user, base);
    rebuiltEAxisChain();
    cmdStatePrev.q_eaxis = v::mbl::Vector10();
    cmdStatePrev.v_eaxis = v::mbl::Vector10();
    cmdStatePrev.a_eaxis = v::mbl::Vector10();

    // 4.
    weaveOn = false;
    weaveStepRan = false;
    eAxisSpeedCheck = curEAxisValid[0] || curEAxisValid[1] || curEAxisValid[2];
    for (int s = 0; s < kEAxisSchemeSlots; ++s) {
        if (!curEAxisValid[s]) continue;
        const int axes = std::min(std::max(eaxisSchemeParams[s].dof, 0), kSchemeAxisSlots);
        for (int k = 0; k < axes; ++k) {
            const int slot = kSchemeAxisSlots * s + k;
            cmdStatePrev.q_eaxis[slot] = pathInput.eaxisPoints[slot][0];
        }
    }
    reexpressBaseFrame(eaxisSchemeParams, curEAxisValid, pathInput, base);
    replanStatePrev.q_eaxis = cmdStatePrev.q_eaxis;
    replanStatePrev.v_eaxis = cmdStatePrev.v_eaxis;
    replanStatePrev.a_eaxis = cmdStatePrev.a_eaxis;

    // 5.
    calStartPose();
    // The order is fixed: calStartPose has just turned the start point into a TCP pose in the user
    // frame, and this call records that pose and may then zero the point. Swapped, startTcpPose
    // would hold the pose before that change.
    calTCPInc(pathInput, true);
    // May rewrite pathInput.pathType from a pose target to a joint type, so the checks and the
    // segment choice that follow see the joint type.
    calInvPos(pathInput, ikSeedJoints, tool, user, isEaxisUser, base);

    // 6. An error, not a blend notice, ends the start here; so does a move
    // whose segment kind this planner does not have.
    if (errorId == 0 && !segmentAvailable(pathInput)) {
        errorId = kErrPathTypeUnsupported;
        errorMessage = "Planner path type not supported";
        errorDetail = "no segment for path type " + std::to_string(pathInput.pathType);
    }
    // A failed start leaves before reset and before a segment is chosen, so curTraj still belongs
    // to the previous move.
    if (stoppedOnError()) {
        checkpoint(kCheckpointInitFailed);
        return 0;
    }

    // 7., 8.
    reset();
    // Taken after step 5, because the start point may have been rewritten there.
    // firstCalculatePathLength measures from these copies; for a tool-relative line the start is
    // zero, so the length is that of the offset alone.
    for (int c = 0; c < kJointSlots; ++c) {
        curKeyPoses[0][c] = pathInput.points[c][0];
        curKeyEAxis[0][c] = pathInput.eaxisPoints[c][0];
    }

    // 9.
    for (int i = 0; i < v::tpl::kCartesianLawAxes; ++i) {
        motionInput.input[i].v0 = 0.0;
        motionInput.input[i].v1 = 0.0;
    }
    for (int i = 0; i < kJointSlots; ++i) motionInput.input[i].spare = 0.0;
    prevPathType = pathInput.pathType;
    // Applied and target scale both start at the user's value, so the scale machine has no
    // difference left over from the last move. The factors of 1.0 reduce nothing.
    veloScaleInput.appliedScale = veloScaleInput.userScale;
    veloScaleInput.targetScale = veloScaleInput.userScale;
    veloScaleInput.lookAheadScale = 1.0;
    veloScaleInput.limitScale = 1.0;
    veloScaleMachine->init(veloScaleInput);
    startVeloScale = veloScaleInput.appliedScale;

    // 10.
    blendType = 0;
    prevBlendType = -1;
    pendingBlendStage = false;
    pendingNextTarget = false;
    blendCancel = false;
    pendingRestore = false;

    // 11.
    updateTrajAndExcute(false, 0);

    // 12.
    if (v::tpl::PathBaseNew* path = pathObjectFor(pathInput.pathType)) curPath = path;
    // The path must have its input and its computed parameters before the segment gets it. The
    // line, arc and joint segments delete a path they still hold, which is why the destructor
    // takes these back.
    if (pathObjectFor(pathInput.pathType) && curTraj) {
        curPath->reset();
        curPath->setPathInputParams(pathInput);
        curPath->calParams();
        curTraj->setTrajPath(curPath);
    }

    // 13.
    updateCurTrajStateStatus();
    // Having left the blend window, the intake methods write to the current move again.
    execState = EXEC_IDLE;
    // Must stay after step 11: updateTrajAndExcute copies the whole blendInput into headBlendInput
    // and would overwrite a level set earlier.
    headBlendInput.blendLevel = 1;
    tailBlendInput.blendLevel = -1;
    trajActive = true;
    firstCycle = true;
    startPhase = true;
    blendCancelReason = 0;
    finishingEntered = false;

    // 14. The shapers restart from the start state.
    {
        v::mbl::Vector10 cartPos;
        v::mbl::Vector10 cartVel;
        // A pose has six values and the shaper takes ten-slot vectors; the remaining slots are not
        // filled from the start state.
        for (int c = 0; c < kPoseSize; ++c) {
            cartPos[c] = startState.tcp_pos[c];
            cartVel[c] = startState.tcp_vel[c];
        }
        trajShaper->reset(startState.joint_pos, startState.joint_vel, cartPos, cartVel, pathInput.pathType,
                          v::mbl::Vector10(), cmdStatePrev.q_eaxis, cmdStatePrev.v_eaxis, 0.0);
    }
    resetPathShaper();
    // Before its first step a move has published nothing: where it starts
    // is the set-point a failed first shaping step repeats.
    shaperHeldResult = startState;

    // 15.
    offsetStopStarted = false;
    offsetListIndex = 1;
    v::mbl::Vector3 startRpy;
    // calTCPInc has zeroed the start point of a tool-relative line, so its start orientation comes
    // from startTcpPose and is converted back to degrees. Other types still have theirs in the
    // path points.
    for (int k = 0; k < kRotationAxes; ++k)
        startRpy[k] = pathInput.pathType == v::tpl::PATH_LINE_TCP ? angleToPlanner(startTcpPose[kFirstAngle + k])
                                                                   : pathInput.points[kFirstAngle + k][0];
    oriConstraint->setStartPosture(startRpy, v::mbl::Vector3(), v::mbl::Vector3());

    // 16.
    elapsedTime = 0.0;
    shaperSegStartTime = 0.0;
    shaperSegEndTime = 0.0;
    weaveHold = false;
    weaveDone = false;
    oriPauseCmd = false;
    jjBlendFirstPredict = true;
    prevLimitRatio = 1.0;
    // Counts as done unless a one-time re-plan is still requested. With optOn set, trajinit has
    // already used up the request in step 11, so the result is then true.
    optReplanDone = !optReplanOnce;
    checkpoint(kCheckpointInitDone);
    return 0;
}

// Turns the start point from a flange pose in the base frame into a TCP pose in the user frame, in
// place. Joint-space types are left alone since their points are not poses; without an
// external-axis solver the point stays as given. External-axis values are filled in as well,
// because the transform takes the whole state.
void TrajectoryPlanner::calStartPose() {
    if (isJointSpaceType(pathInput.pathType) || !eAxisSolverCur) return;
    v::tpl::StateNew state;
    for (int c = 0; c < kPoseSize; ++c) state.q[c] = pathInput.points[c][0];
    for (int k = 0; k < kJointSlots; ++k) state.q_eaxis[k] = pathInput.eaxisPoints[k][0];
    eAxisSolverCur->calStateFlangeBaseToUserTool(isEaxisUser, true, trajCoordinate[TRAJ_FRAME_TOOL],
                                                 trajCoordinate[TRAJ_FRAME_USER],
                                                 trajCoordinate[TRAJ_FRAME_BASE], state);
    for (int c = 0; c < kJointSlots; ++c) pathInput.points[c][0] = state.q[c];
}

// Records where the TCP starts, in set-point units, and prepares tool-relative moves. With
// startPose false the recorded pose is kept and just the zeroing takes place.
void TrajectoryPlanner::calTCPInc(PathInputParams& path, bool startPose) {
    if (!tcpStartApplies(path.pathType)) return;
    if (startPose) {
        v::mbl::Vector6 pose = plan::wayPoint(path, 0);
        // The start of a weave in place is given as joints, so it goes through forward kinematics
        // to a flange pose and from there to the TCP in the user frame.
        if (path.pathType == v::tpl::PATH_WEAVE_IN_PLACE && solver6 && eAxisSolverCur) {
            v::mbl::Vector6 flange;
            solver6->fk(pose, flange);
            v::tpl::StateNew state;
            for (int c = 0; c < kPoseSize; ++c) state.q[c] = flange[c];
            for (int k = 0; k < kJointSlots; ++k) state.q_eaxis[k] = path.eaxisPoints[k][0];
            eAxisSolverCur->calStateFlangeBaseToUserTool(isEaxisUser, true, trajCoordinate[TRAJ_FRAME_TOOL],
                                                         trajCoordinate[TRAJ_FRAME_USER],
                                                         trajCoordinate[TRAJ_FRAME_BASE], state);
            for (int c = 0; c < kPoseSize; ++c) pose[c] = state.q[c];
        }
        startTcpPose = poseFromPlanner(pose);
    }
    // The target of this type is an offset from the start tool frame, so the path has to begin at
    // zero. Starting at x = 500 mm with an offset of 20, the path runs from 0 to 20 and
    // startTcpPose keeps the 500. Zeroing before the pose is recorded would lose it.
    if (path.pathType == v::tpl::PATH_LINE_TCP)
        for (int c = 0; c < kJointSlots; ++c) path.points[c][0] = 0.0;
}

// Not a plain query: a real error also moves execState to EXEC_ERROR. A notice leaves the state
// alone and returns false, so the start goes on.
bool TrajectoryPlanner::stoppedOnError() {
    if (errorId == 0 || isNotice(errorId)) return false;
    execState = EXEC_ERROR;
    return true;
}

// Resolves a target given as a TCP pose into joint values, so that the move can run as an ordinary
// joint move. Other types return at once with errorId untouched. The type is changed before the
// calculation, so it stays changed if the kinematics fail, and a second call does nothing.
void TrajectoryPlanner::calInvPos(PathInputParams& path, const v::mbl::Vector10& ref, const v::mbl::Vector6& tool,
                                  const v::mbl::Vector6& user, const bool& eaxisUser, const v::mbl::Vector6& base) {
    if (path.pathType == v::tpl::PATH_JOINT_POS) {
        path.pathType = v::tpl::PATH_JOINT;
    } else if (path.pathType == v::tpl::PATH_JOINT_POS2) {
        path.pathType = v::tpl::PATH_JOINT2;
    } else {
        return;
    }
    constexpr int kTarget = 1;
    if (!solver6 || !eAxisSolverCur) {
        errorId = kErrPathTypeUnsupported;
        errorMessage = "Planner has no kinematics solver";
        errorDetail = errorMessage;
        // Without ikErrorOption the state is not changed here; in init the error is still caught
        // by stoppedOnError.
        if (ikErrorOption) execState = EXEC_ERROR;
        return;
    }
    v::tpl::StateNew state;
    for (int c = 0; c < kPoseSize; ++c) state.q[c] = path.points[c][kTarget];
    for (int k = 0; k < kJointSlots; ++k) state.q_eaxis[k] = path.eaxisPoints[k][kTarget];
    eAxisSolverCur->calStateUserToolToFlangeBase(eaxisUser, true, tool, user, base, state);
    v::mbl::Vector6 flange;
    v::mbl::Vector6 seed;
    // The pose and the arm joints both have six values; the further slots of the reference play no
    // part in the seed.
    for (int c = 0; c < 6; ++c) {
        flange[c] = state.q[c];
        seed[c] = ref[c];
    }
    v::mbl::Vector6 q;
    solver6->ik(seed, flange, true, q, false);
    for (int c = 0; c < kArmJoints; ++c) path.points[c][kTarget] = q[c];
    // The solver's code is taken over as it is, zero included, so a value already in errorId does
    // not survive this call.
    errorId = solver6->getError();
    errorMessage = solver6->strError();
    errorDetail = errorMessage;
    if (errorId != 0 && ikErrorOption) execState = EXEC_ERROR;
}

void TrajectoryPlanner::trajinit() {
    // 1.
    if (optOn && optReplanOnce) {
        // The request is good for one start: it is consumed here and marked done.
        optReplanOnce = false;
        optReplanDone = true;
    }
    eAxisSpeedCheck = curEAxisValid[0] || curEAxisValid[1] || curEAxisValid[2];
    weaveArcPending = false;

    // 2.
    auto blendingOff = [this] {
        blendInput.blendEnabled = false;
        blendInput.blendRadius = 0.0;
    };
    // Done before the switch, so the cases below that drop accOptOn because of blending no longer
    // see it enabled.
    if (optOn || seamTrackingOn) blendingOff();

    // 3. Segment object by path type; kinds a planner without `full` lacks
    // keep the previous segment (init refuses their moves).
    auto weavingCheck = [this] {
        // Turns weaving on but not off; init clears weaveOn before this runs. Weaving also
        // switches optOn off, but blending already disabled because of optOn stays disabled for
        // this move.
        if (weavesOn(pathInput)) {
            weaveOn = true;
            optOn = false;
        }
    };
    switch (pathInput.pathType) {
        case v::tpl::PATH_LINE:
        case v::tpl::PATH_LINE_TCP:
            curTraj = lineTo.get();
            execResult.motion_mode = 1;
            weavingCheck();
            if (blendInput.blendEnabled) accOptOn = false;
            break;
        case v::tpl::PATH_ARC:
        case v::tpl::PATH_FULL_CIRCLE:
            curTraj = arcTo.get();
            execResult.motion_mode = 1;
            weavingCheck();
            // Has to follow weavingCheck, which may just have set weaveOn.
            weaveArcPending = weaveOn;
            if (blendInput.blendEnabled) accOptOn = false;
            break;
        case v::tpl::PATH_BEZIER:
            // Only a blend's corner runs on the Bezier segment.
            if (bezierTo) curTraj = bezierTo.get();
            execResult.motion_mode = 1;
            break;
        case v::tpl::PATH_BSPLINE:
            if (bSplineTo) curTraj = bSplineTo.get();
            execResult.motion_mode = 1;
            // A spline gives up its blend in three cases: it has two points and no blendOption, it
            // moves external axes, or the trajectory shaper is on. The move itself still runs, to
            // a stop at its end, and the notice goes straight into errorId.
            if (blendInput.blendEnabled &&
                ((pathInput.pointCount == 2 && !blendInput.blendOption) || pathInput.eaxisMove || trajShaperOn)) {
                blendingOff();
                fireBlendPrepEvent(PREP_EVENT_CANCEL);
                blendCancelReason = kCancelVibrationOptionChanged;
                errorId = kNoticeVibrationOptionChanged;
            }
            break;
        case v::tpl::PATH_JOINT:
        case v::tpl::PATH_JOINT2:
            curTraj = jointTo.get();
            execResult.motion_mode = 0;
            if (blendInput.blendEnabled) accOptOn = false;
            // Comes after the accOptOn test on purpose: a joint move with external axes that asked
            // for blending loses accOptOn as well as the blend.
            if (pathInput.eaxisMove) blendingOff();
            break;
        case v::tpl::PATH_JOINT_REPLAY:
        case v::tpl::PATH_JOINT_TIMED_REPLAY:
            if (sJointTo) curTraj = sJointTo.get();
            execResult.motion_mode = 0;
            blendingOff();
            break;
        case v::tpl::PATH_JOINT_SPLINE:
            if (sJointTo) curTraj = sJointTo.get();
            execResult.motion_mode = 0;
            break;
        case v::tpl::PATH_SPIRAL:
            curTraj = spiralTo.get();
            execResult.motion_mode = 1;
            break;
        case v::tpl::PATH_CART_TIMED_REPLAY:
            if (sJointTo) curTraj = sJointTo.get();
            execResult.motion_mode = 1;
            blendingOff();
            break;
        // Runs on the joint segment but reports motion mode 1, because the weave around the fixed
        // point is Cartesian. Options that would alter the timing, and blending, are off.
        case v::tpl::PATH_WEAVE_IN_PLACE:
            curTraj = jointTo.get();
            execResult.motion_mode = 1;
            accOptOn = false;
            optReplanOnce = false;
            optOn = false;
            blendingOff();
            weavingCheck();
            break;
        default:
            break;
    }

    // 4.
    if (weaveOn) prepareWeave();

    // 5.
    if (curTraj) {
        curTraj->setPostureOpt(postureOption);
        curTraj->setEaxisInterp(eAxisSpeedCheck);
    }
    // The shaper has to take new parameters, since segment and path type may both have changed.
    shaperParamsChanged = true;
    singularityPrecalcPending = singularityOpt;
    replanPathInput = pathInput;
}

void TrajectoryPlanner::prepareWeave() {
    v::tpl::WeldWeaveTo& weave = *weldWeaveTo;
    // A weave restarts unless a finished transition leads into this move and its blend was not
    // cancelled. In that case its state is kept, so the swing continues across the corner and just
    // the weaving plane is calculated again.
    const bool fresh = !transitionDone || blendCancel;
    if (fresh) weave.reset();
    // The weave reads absolute poses: a tool-relative target becomes the
    // start TCP frame times the offset frame.
    weavePathInput = pathInput;
    // With an unrotated start at x = 500 mm and an offset of 20, the weave gets 520 as its target.
    // The change is made in weavePathInput; pathInput keeps the offset for the segment.
    if (pathInput.pathType == v::tpl::PATH_LINE_TCP) {
        const v::mbl::Frame target(v::mbl::Frame::fromCartVector(startTcpPose, v::mbl::XYZ_FIXED).homogeneous *
                                   plan::frameOfPlannerPose(plan::wayPoint(pathInput, 1)).homogeneous);
        const v::mbl::Vector6 out = poseToPlanner(target.toCartVector(v::mbl::XYZ_FIXED));
        for (int c = 0; c < kPoseSize; ++c) weavePathInput.points[c][1] = out[c];
    }
    weave.setPathInputParams(weavePathInput);
    weave.setStartTcpPos(startTcpPose);
    weave.setMaxMotionParams(jointLimit, cartLimit, eAxisMaxMotion);
    weave.setMotionParams(motionInput);
    weave.setCmdInputParams(cmdInput);
    weave.setCycleTime(cycleTime, cycleTime, plan::kMinLawCycle);
    if (fresh) {
        weave.excute();
        weave.updateTrajectoryState();
    } else {
        weave.calWeavingPlane();
    }
    weave.setTrajCoordInfo(trajCoordinate[TRAJ_FRAME_TOOL], trajCoordinate[TRAJ_FRAME_USER],
                           trajCoordinate[TRAJ_FRAME_BASE]);
}

// Fills the chosen segment completely and then runs it once. trajinit has to come first, as it
// picks curTraj and may switch off the blending that is copied into the segment below. Inputs and
// limits must be set before excute, which plans with them. If no segment was chosen, nothing
// happens.
void TrajectoryPlanner::updateTrajAndExcute(bool /*unused*/, unsigned int /*unusedIndex*/) {
    // 1.
    trajinit();
    if (!curTraj) return;
    curTraj->reset();

    // 2.
    blendInput.blendType = blendType;
    blendInput.blendLevel = prevBlendType;

    // 3.
    for (int s = 0; s < kEAxisSchemeSlots; ++s) {
        for (int k = 0; k < kSchemeAxisSlots; ++k) {
            // External axes follow each other by scheme from kFirstEAxis on: axis 2 of scheme 1 is
            // kFirstEAxis + 5. If no scheme is used the entries are cleared, so that values of an
            // earlier move do not remain.
            const int axis = static_cast<int>(v::tpl::kFirstEAxis) + kSchemeAxisSlots * s + k;
            if (eAxisSpeedCheck) {
                motionInput.input[axis] = eaxisSchemeParams[s].axes[k].motion;
            } else {
                motionInput.clear(static_cast<unsigned>(axis));
            }
        }
    }

    // 4.
    curTraj->setCycleTime(cycleTime, cycleTime, plan::kMinLawCycle);
    curTraj->setPathInputParams(pathInput);
    curTraj->setMotionParams(motionInput);
    curTraj->setCmdInputParams(cmdInput);
    curTraj->setBlendInputParams(blendInput);
    curTraj->setVeloScaleInputParams(veloScaleInput);
    curTraj->setProtectedStopInputParams(protectedStopInput);
    curTraj->setStartTcpPos(startTcpPose);
    curTraj->setTrajCoordInfo(trajCoordinate[TRAJ_FRAME_TOOL], trajCoordinate[TRAJ_FRAME_USER],
                              trajCoordinate[TRAJ_FRAME_BASE]);

    // 5.
    if (pathInput.pathType == v::tpl::PATH_BSPLINE && bSplineTo && curTraj == bSplineTo.get())
        bSplineTo->setLastBlendCutPoints(bSplineCutPoints);
    // The type alone is not enough: trajinit keeps another segment when sJointTo does not exist,
    // so the object is compared too.
    if (pathInput.pathType == v::tpl::PATH_JOINT_SPLINE && sJointTo && curTraj == sJointTo.get())
        sJointTo->setLastResiduePoints(splineSwitchIndex);

    // 6. Diagnosis snapshot.
    logInfo.plan_info.id = static_cast<uint32_t>(lastTrajId);
    logInfo.plan_info.path_type = pathInput.pathType;
    logInfo.plan_info.points_type = pathInput.pointsType;
    logInfo.plan_info.rpy_type = pathInput.rpyType;
    // Limited to zero before the cast, since -1 would become 4294967295 as an unsigned count.
    logInfo.plan_info.nr_points = static_cast<uint32_t>(std::max(pathInput.pointCount, 0));
    // The snapshot is ordered by point and then value, the path input by value and then point, so
    // the indexes change places.
    for (int k = 0; k < kLogPoints; ++k)
        for (int c = 0; c < kLogPointValues; ++c) logInfo.plan_info.path_points[k][c] = pathInput.points[c][k];
    logInfo.motion_input = motionInput;
    logInfo.blend_input = blendInput;
    logInfo.velo_scale = veloScaleInput;
    logInfo.eaxis_flag = eAxisSpeedCheck ? 1 : 0;
    logInfo.axis_count = logsAsJoint(pathInput.pathType) ? kLogKindJoint : kLogKindCartesian;

    // 7.
    curTraj->setDefaultMotionParams(curDefaultJointMotion);
    curTraj->setMaxMotionParams(jointLimit, cartLimit, eAxisMaxMotion);
    blendTo->setMaxMotionParams(jointLimit, cartLimit, eAxisMaxMotion);

    // 8.
    curTraj->excute();
    curTraj->updateTrajectoryState();

    // 9.
    headBlendInput = blendInput;
    // Keeps the limits this segment was planned with; setCurTrajLimit can change jointLimit and
    // cartLimit afterwards without touching these.
    appliedJointLimit = jointLimit;
    appliedCartLimit = cartLimit;

    // 10.
    initPathCompensation();
}

// The unit of curPathLength depends on the type: millimetres for lines, the unit of the lead axis
// for joint moves, and a number of points for a joint spline. Types without a case leave the value
// as it was.
void TrajectoryPlanner::firstCalculatePathLength() {
    checkpoint(kCheckpointPathLengthEnter);
    constexpr int kTarget = 1;
    switch (pathInput.pathType) {
        case v::tpl::PATH_LINE:
        case v::tpl::PATH_LINE_TCP: {
            double sum = 0.0;
            // Translation alone counts: differences of 30, 40 and 0 mm give 50. A line that just
            // turns the tool therefore has length 0.
            for (int c = 0; c < kTranslationAxes; ++c) {
                const double d = pathInput.points[c][kTarget] - curKeyPoses[0][c];
                sum += d * d;
            }
            curPathLength = std::sqrt(sum);
            break;
        }
        case v::tpl::PATH_JOINT:
        case v::tpl::PATH_JOINT2:
            // The lead axis is numbered across arm joints and external axes. Below dof it is a
            // joint: from -30 to 45 degrees gives 75. From kFirstEAxis on it is an external axis,
            // and the offset is subtracted to find its slot. A number in neither range leaves the
            // length unchanged.
            if (headLeadAxis < static_cast<uint32_t>(dof)) {
                curPathLength = std::fabs(pathInput.points[headLeadAxis][kTarget] - curKeyPoses[0][headLeadAxis]);
            } else if (headLeadAxis >= v::tpl::kFirstEAxis && headLeadAxis < v::tpl::kFirstEAxis + kJointSlots) {
                const unsigned k = headLeadAxis - v::tpl::kFirstEAxis;
                curPathLength = std::fabs(pathInput.eaxisPoints[k][kTarget] - curKeyEAxis[0][k]);
            }
            break;
        case v::tpl::PATH_ARC:
        case v::tpl::PATH_FULL_CIRCLE:
            // The whole arc is still to go when the length is taken.
            if (curTraj) curTraj->getCurRemainLengthBasedOnIndex(v::tpl::kPathAxis, &curPathLength);
            break;
        case v::tpl::PATH_BSPLINE:
            if (bSplineTo) curPathLength = bSplineTo->getSplineLength();
            break;
        case v::tpl::PATH_JOINT_SPLINE:
            if (sJointTo) curPathLength = sJointTo->getNrofpoints();
            if (headBlendInput.blendRadius < kJointSplineWindowPoints) fireBlendPrepEvent(PREP_EVENT_WINDOW);
            // Leaves without the closing checkpoint, so for a joint spline the last code recorded
            // by this method is the one for entering it.
            return;
        default:
            break;
    }
    checkpoint(kCheckpointPathLengthDone);
}

}  // namespace rtl
}  // namespace v
