/*
 * Copies what the controller hands over into the planner's own records and copies results back
 * out; the replanning and tracking hooks are empty here for derived planners to fill. A package is
 * recognised by its id alone, so lastTrajId decides whether setCurTrajInfo changes anything. The
 * external-axis chains come by another path: one process-wide source is registered, and
 * rebuiltEAxisChain pulls shares from it into the planner's slots.
 */
#include "rtl/planner/MoveBaseNew.h"

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace v {
namespace rtl {

namespace {

// One source serves all planners of the process; it stays null until setEAxisSchemeSource is
// called.
std::atomic<MoveBaseNew::EAxisSchemeSource> g_schemeSource{nullptr};
std::atomic<bool> g_schemeSourceMissingLogged{false};

// exchange returns the earlier value, so only the first call prints, however often
// rebuiltEAxisChain runs without a source.
void logSchemeSourceMissing() {
    if (g_schemeSourceMissingLogged.exchange(true)) return;
    std::fprintf(stderr, "External-axis scheme list: not available yet\n");
}

// The result bounds loops over fixed arrays, so a count of -1 becomes 0 and one above the limit
// becomes the limit.
int clampCount(int count, int limit) { return std::min(std::max(count, 0), limit); }

// Every slot back to its cleared form, then the first `count` taken from
// `from`; clearing keeps each name's storage, so a slot refilled with a name
// no longer than before allocates nothing.
void takeSchemes(v::tpl::EAxisSchemeParams* to, int slots, const v::tpl::EAxisSchemeParams* from, int count) {
    for (int s = 0; s < slots; ++s) to[s].clear();
    for (int s = 0; s < count; ++s) to[s] = from[s];
}

}  // namespace

// Each slot holds a chain from the start, but its solver pointers stay null until
// rebuiltEAxisChain fills the slot.
MoveBaseNew::MoveBaseNew(v::kdl::RobotSolver* solver) : robotSolver(solver) {
    for (auto& chain : eaxisChain) chain = std::make_shared<v::kdl::Chain>();
}

// lastTrajId survives, so handing over the package taken last does not refill the inputs emptied
// here; that takes a different id.
void MoveBaseNew::reset() {
    pathInput.clear();
    motionInput.clear();
    blendInput = v::tpl::BlendInputParams();
    veloScaleInput = v::tpl::VeloScaleInputParams();
    resetWorkValue = 0.0;
}

void MoveBaseNew::setCycleTime(double seconds) { cycleTime = seconds; }

void MoveBaseNew::setRefJointForIK(const v::mbl::Vector7& joints, bool flag) {
    refJointForIK = joints;
    refJointForIKFlag = flag;
}

void MoveBaseNew::updateParamsAfterReplan() {
    cmdInput.cmd = v::tpl::CMD_REPLAN;
    for (int i = 0; i < kArmAxes; ++i) {
        motionInput.input[i].v0 = 0.0;
        motionInput.input[i].a0 = 0.0;
    }
    // The command and the zeroed start state must be in place before this hook runs. An override
    // may still change motionInput, so the segment receives it only afterwards.
    replanWithVeloLookAheadAndUi();
    if (curTraj) curTraj->setMotionParams(motionInput);
}

void MoveBaseNew::setCurTrajInfo(const trajPlanPackage& package) {
    // lastTrajId starts at 0, so a package with id 0 is ignored until another id has been taken.
    if (package.id == lastTrajId) return;
    pathInput = package.path_params;
    motionInput = package.motion_params;
    blendInput = package.blend_params;
    eaxisSchemeNum = clampCount(package.eaxis_scheme_count, kEAxisSchemeSlots);
    takeSchemes(eaxisSchemeParams, kEAxisSchemeSlots, package.eaxis_schemes, eaxisSchemeNum);
    virtualEAxisSchemeNum = clampCount(package.online_eaxis_scheme_count, kVirtualEAxisSchemeSlots);
    takeSchemes(virtualEAxisSchemeParams, kVirtualEAxisSchemeSlots, package.online_eaxis_schemes,
                virtualEAxisSchemeNum);
    lastTrajId = package.id;
    robotLink = package.eaxis_jog_axis != 0;
}

void MoveBaseNew::setCurTrajLimit(const TrajPlanLimit& limit) { trajLimit = limit; }

void MoveBaseNew::setCurTrajCmd(const v::tpl::CmdInputParams& cmd) { cmdInput = cmd; }

// The flag describes the latest call only: 0.5 followed by 0 keeps the ratio 0.5 and sets
// veloScaleInvalid, and the next positive ratio clears it.
void MoveBaseNew::setCurTrajVeloScale(const v::tpl::VeloScaleInputParams& scale) {
    veloScaleInvalid = false;
    // Written so that NaN also counts as "not positive".
    if (scale.userScale > 0.0) {
        veloScaleInput.userScale = scale.userScale;
    } else {
        veloScaleInvalid = true;
    }
}

void MoveBaseNew::setCurTrajCoordinate(const trajPlanCoordinate& coordinate) {
    trajCoordinate[TRAJ_FRAME_TOOL] = coordinate.toolFrame;
    trajCoordinate[TRAJ_FRAME_USER] = coordinate.userFrame;
    trajCoordinate[TRAJ_FRAME_BASE] = coordinate.baseFrame;
    isEaxisUser = coordinate.eaxisUser;
}

void MoveBaseNew::setCurTrajProtectedStopParams(const v::tpl::ProtectedStopInputParams& params) {
    protectedStopInput = params;
}

void MoveBaseNew::setCurTrajStop() {
    trajActive = false;
    execState = EXEC_IDLE;
}

int MoveBaseNew::updateCurTrajStateStatus() { return execState; }

int MoveBaseNew::getCurTrajExecState() { return execState; }

// Reads through the virtual accessor, so a planner that overrides trajOriginExecResult changes
// this copy too; getCurTrajExecResult always reads execResult itself.
void MoveBaseNew::getTrajOriginExecResult(TrajPlanResult* out) {
    if (out) *out = trajOriginExecResult();
}

const TrajPlanResult& MoveBaseNew::trajOriginExecResult() const { return execResult; }

// Without a segment the earlier code stays. The two error texts are not touched in either case.
void MoveBaseNew::feedbackError() {
    if (curTraj) errorId = curTraj->getError();
}

void MoveBaseNew::replanWithVeloLookAheadAndUi() {}

void MoveBaseNew::setVibrationControlOption(bool on, VibrationMode /*mode*/) { vibrationControlOption = on; }

void MoveBaseNew::setTrackParam(const v::tpl::PathTrackParam& /*param*/) {}

void MoveBaseNew::updatePathTrackData(const v::tpl::PathTrackData& /*data*/) {}

int MoveBaseNew::getCurTrajExecResult(TrajPlanResult* out) {
    if (out) *out = execResult;
    return 0;
}

int MoveBaseNew::getCurTrajLogInfo(TrajLogInfo* out) {
    if (!out) return 0;
    *out = logInfo;
    // Only the caller's copy is stamped; logInfo keeps its own traj_time.
    out->traj_time = readOutTime();
    return 0;
}

// Wall-clock time can jump when the system clock is set, so differences between two stamps are not
// reliable durations.
TrajLogTime MoveBaseNew::readOutTime() {
    timeval now{};
    gettimeofday(&now, nullptr);
    TrajLogTime t;
    t.sec = now.tv_sec;
    t.usec = now.tv_usec;
    return t;
}

// Without a solver the option is dropped, not remembered for later.
void MoveBaseNew::setSingularityOption(bool on) {
    if (robotSolver) robotSolver->setSingularityOption(on);
}

void MoveBaseNew::setPostureOption(bool on) { postureOption = on; }

void MoveBaseNew::setElbowSolver(v::kdl::RobotSolver* solver) { elbowSolver = dynamic_cast<v::kdl::Solver6*>(solver); }

void MoveBaseNew::rebuiltEAxisChain() {
    // Loaded once into a local, so the null check and the call below see the same pointer even if
    // another source is stored in between.
    const EAxisSchemeSource source = g_schemeSource.load();
    if (!source) {
        logSchemeSourceMissing();
        return;
    }
    EAxisSchemeChains schemes[kEAxisSchemeSlots];
    const int count = clampCount(source(schemes), kEAxisSchemeSlots);
    for (int s = 0; s < count; ++s) {
        if (!schemes[s].valid) continue;
        // Chain and solvers are replaced together so that a slot never mixes two schemes. The old
        // ones live on while another owner holds a share.
        eaxisChain[s] = schemes[s].chain;
        eaxisFkPosSolver[s] = schemes[s].fkPos;
        eaxisFkVelSolver[s] = schemes[s].fkVel;
        eaxisFkAccSolver[s] = schemes[s].fkAcc;
    }
}

void MoveBaseNew::setEAxisSchemeSource(EAxisSchemeSource source) { g_schemeSource.store(source); }

}  // namespace rtl
}  // namespace v
