// The weaving step of the planning cycle: the weave segment rides on the
// running (lead) segment, which has already stepped in this cycle. Runs on
// the planning thread inside excute and allocates nothing.
#include "rtl/planner/PlannerShared.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "common/ArmJoints.h"

namespace v {
namespace rtl {

namespace {

using v::common::kArmJoints;

// The elapsed time is a running sum of cycle times, whose round-off falls
// below the true time on long stays; a stay of whole cycles must still end
// on its last cycle, not one later (s, far below a cycle).
constexpr double kStayTimeSlack = 1e-6;

// Both in-place and moving leads are accepted here. For any other path type
// excuteWeldWeavePathPlan leaves weaveStepRan false and runs no weave cycle.
bool weaveLeadType(int32_t t) {
    switch (t) {
        case v::tpl::PATH_LINE:
        case v::tpl::PATH_ARC:
        case v::tpl::PATH_BEZIER:
        case v::tpl::PATH_LINE_TCP:
        case v::tpl::PATH_FULL_CIRCLE:
        case v::tpl::PATH_WEAVE_IN_PLACE:
            return true;
        default:
            return false;
    }
}

}  // namespace

// The flag passes the new values to the weave segment in the next weaving cycle, just before it
// steps; a second call before then replaces the first. An in-place stay reads its duration from
// pathInput.weld directly, so a changed weaveDuration counts at once.
void TrajectoryPlanner::updateCombineMotionParams(const v::tpl::WeldInputParams& params) {
    pathInput.weld = params;
    weldParamsChanged = true;
}

double* TrajectoryPlanner::getWeaveRemainTime() { return weldWeaveTo->getWeaveRemainTime(); }

double* TrajectoryPlanner::getWeavePassedTime() { return weldWeaveTo->getWeavePassedTime(); }

// Rebuilds the lead's Cartesian state from its joint values by forward kinematics. Without either
// solver the lead keeps the state it came with.
void TrajectoryPlanner::weaveLeadFromJoints(v::tpl::StateNew& lead) {
    if (!solver6 || !eAxisSolverCur) return;
    v::mbl::Vector6 q;
    v::mbl::Vector6 pose;
    for (int j = 0; j < kArmJoints; ++j) q[j] = lead.q[j];
    solver6->fk(q, pose);
    packageTrajState(pose, v::mbl::Vector6(), v::mbl::Vector6(), lead.q_eaxis, v::mbl::Vector10(),
                     v::mbl::Vector10(), lead);
    // Works on the state packageTrajState has just written into lead, so the two calls can't be
    // swapped.
    eAxisSolverCur->calStateFlangeBaseToUserTool(isEaxisUser, true, trajCoordinate[TRAJ_FRAME_TOOL],
                                                 trajCoordinate[TRAJ_FRAME_USER], trajCoordinate[TRAJ_FRAME_BASE],
                                                 lead);
}

void TrajectoryPlanner::excuteWeldWeavePathPlan() {
    // 1.
    weaveStepRan = false;
    const int32_t t = pathInput.pathType;
    const bool inPlace = t == v::tpl::PATH_WEAVE_IN_PLACE;
    const TrajMotionVibrationControl::ShaperResult& shaped = trajShaperResults[0];
    // True when shaping is off or has no valid output left; the lead then stays on the commanded
    // state.
    const bool shaperDone = !trajShaperOn || shaped.status != TrajMotionVibrationControl::kStatusValid;
    if (weaveOn && weaveLeadType(t) && curTraj) {
        // 2.1, 2.2
        checkpoint(kCheckpointWeaveEnter);
        weaveStepRan = true;
        // A copy, because the branches below overwrite parts of the lead and cmdState must keep
        // the commanded values.
        v::tpl::StateNew lead = cmdState;
        double remain = curTraj->getCurInterpComposeRemainTime();
        bool fromShaper = false;
        if (inPlace) {
            // 2.3
            weaveLeadFromJoints(lead);
            // With its own time, a stay of 2.0 s that has run 0.5 s has 1.5 s left. With the
            // lead's time it keeps the value read from curTraj, unless the shaper is still putting
            // out samples.
            if (!pathInput.weaveUseLeadTime) {
                remain = pathInput.weld.weaveDuration - elapsedTime;
            } else if (!shaperDone) {
                remain = trajShaper->getDelayTime() + shaperSegEndTime - elapsedTime;
                fromShaper = true;
            }
        } else {
            // 2.4
            if (!shaperDone) {
                lead.q = shaped.pos;
                lead.v = shaped.vel;
                lead.a = shaped.acc;
                // The shaped output lags the segment by the shaper's delay. With a delay of 0.1 s,
                // a segment end at 2.0 s and 2.04 s elapsed, 0.06 s of motion are still to come.
                remain = trajShaper->getDelayTime() + shaperSegEndTime - elapsedTime;
                fromShaper = true;
            }
            // The arc geometry is handed over once per raised flag, and before calWeavingPlane.
            if ((t == v::tpl::PATH_ARC || t == v::tpl::PATH_FULL_CIRCLE) && weaveArcPending) {
                weaveArcPending = false;
                v::tpl::ArcOutputParams arc;
                curTraj->getPathOutParams(&arc);
                weldWeaveTo->setLeadAxisArcParams(&arc);
                weldWeaveTo->calWeavingPlane();
            }
            if (t == v::tpl::PATH_BEZIER) weldWeaveTo->setCurStateTrans(curTraj->getCurStateTrans());
        }
        // 2.5
        if (fromShaper && (!weaveHold || plan::pauseLike(cmdInput.cmd))) remain -= cycleTime;
        // 2.6
        if (curTraj == blendTo.get() || t == v::tpl::PATH_BEZIER) remain = kWeaveCornerRemainTime;
        // 2.7
        v::tpl::CmdInputParams userCmd;
        // The weave segment gets the last user command, while the pause checks in this method read
        // cmdInput.cmd.
        userCmd.cmd = lastUserCmd;
        weldWeaveTo->setCmdInputParams(userCmd);
        weldWeaveTo->setLeadAxisInterpState(&lead);
        weldWeaveTo->setLeadAxisRemainTime(remain);
        if (weldParamsChanged) {
            weldParamsChanged = false;
            weldWeaveTo->updateCombineMotionParams(pathInput.weld);
        }
        // 2.8
        weldWeaveTo->excute();
        // Read in the next cycle, where a dwelling weave stops the one-cycle deduction from the
        // shaper's remaining time unless the command is pause-like.
        weaveHold = weldWeaveTo->pathDwellActive;
        v::tpl::StateNew out;
        weldWeaveTo->getInterpState(&out);
        weaveCmdPos = out.q;
        weaveCmdVelo = out.v;
        weaveCmdAcc = out.a;
        weldWeaveTo->updateTrajectoryState();
        // 2.9
        checkpoint(kCheckpointWeaveDone);
        const int s = weldWeaveTo->getInterpStateStatus();
        // A paused weave counts as done just like a finished one. This method only sets the flag
        // and does not clear it.
        if (s == v::tpl::SEG_PAUSED || s == v::tpl::SEG_FINISHED) weaveDone = true;
        return;
    }
    if (inPlace) {
        // 3. A stay without weaving passes the lead through for its time.
        weaveStepRan = true;
        v::tpl::StateNew lead = cmdState;
        weaveLeadFromJoints(lead);
        weaveCmdPos = lead.q;
        weaveCmdVelo = lead.v;
        weaveCmdAcc = lead.a;
        // For a stay of 0.1 s, a sum of 0.0999999999 s already ends it here. A pause-like command
        // ends it early.
        if (elapsedTime + kStayTimeSlack >= pathInput.weld.weaveDuration || plan::pauseLike(cmdInput.cmd))
            weaveDone = true;
    }
}

}  // namespace rtl
}  // namespace v
