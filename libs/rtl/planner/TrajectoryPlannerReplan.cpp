// Re-planning of the interrupted current move once the recovery planner has
// brought the arm back to its path: the segment is planned again from rest
// at the present position, and every integrator of the move restarts there.
// Runs on the planning thread between cycles; allocates nothing.
#include "rtl/planner/TrajectoryPlanner.h"
#include "common/ArmJoints.h"
#include "rtl/planner/PlannerUnits.h"

namespace v {
namespace rtl {

namespace {
using v::common::kArmJoints;
}  // namespace

void TrajectoryPlanner::updateParamsAfterReplan() {
    // 1., 2.
    trajActive = true;
    cmdInput.cmd = v::tpl::CMD_REPLAN;
    for (int i = 0; i < kArmJoints; ++i) {
        motionInput.input[i].v0 = 0.0;
        motionInput.input[i].a0 = 0.0;
    }
    if (!curTraj) return;

    // 3.
    replanWithVeloLookAheadAndUi();
    curTraj->setVeloScaleInputParams(veloScaleInput);
    curTraj->setMotionParams(motionInput);

    // 4.
    for (auto& f : msFilters) f.init(0.0);
    bSplineStepTarget = 1000.0 * cycleTime;

    // 5. The resume point the inverse kinematics recorded is where the arm
    // stands, not the last commanded set-point.
    if (stopStateValid) {
        for (int j = 0; j < kArmJoints; ++j) cmdStatePrev.q[j] = originResult.joint_pos[j];
        for (int c = 0; c < kPoseSize; ++c) cmdStateJoint.q[c] = originResult.tcp_pos[c];
        for (int s = 0; s < kEAxisSchemeSlots; ++s)
            for (int k = 0; k < kSchemeAxisSlots; ++k)
                cmdStatePrev.q_eaxis[kSchemeAxisSlots * s + k] = originResult.eaxis_states[s].pos[k];
    }

    // 6. Present Cartesian state in the move's frames.
    v::tpl::StateNew present;
    if (solver6 && eAxisSolverCur) {
        const v::mbl::Vector6 savedTool = solver6->getToolCoordinate();
        const v::mbl::Vector6 savedUser = solver6->getUserCoordinate();
        const v::mbl::Vector6 savedBase = solver6->getBaseCoordinate();
        solver6->setToolAndUserFrame(trajCoordinate[TRAJ_FRAME_TOOL], trajCoordinate[TRAJ_FRAME_USER],
                                     trajCoordinate[TRAJ_FRAME_BASE]);
        v::mbl::Vector6 q;
        v::mbl::Vector6 pose;
        for (int j = 0; j < kArmJoints; ++j) q[j] = cmdStatePrev.q[j];
        solver6->fk(q, pose);
        packageTrajState(pose, v::mbl::Vector6(), v::mbl::Vector6(), cmdStatePrev.q_eaxis, v::mbl::Vector10(),
                         v::mbl::Vector10(), present);
        eAxisSolverCur->calStateFlangeBaseToUserTool(isEaxisUser, true, trajCoordinate[TRAJ_FRAME_TOOL],
                                                     trajCoordinate[TRAJ_FRAME_USER],
                                                     trajCoordinate[TRAJ_FRAME_BASE], present);
        solver6->setToolAndUserFrame(savedTool, savedUser, savedBase);
    }

    // 7. Passed length of the move.
    double passed = 0.0;
    double passedAtU = 0.0;
    switch (pathInput.pathType) {
        case v::tpl::PATH_LINE:
        case v::tpl::PATH_ARC:
        case v::tpl::PATH_LINE_TCP:
        case v::tpl::PATH_FULL_CIRCLE:
        case v::tpl::PATH_SPIRAL:
            curTraj->getCurPassedLengthBaseOnIndex(v::tpl::kPathAxis, &passed);
            if (stopStateValid) curTraj->setResumePathLength(resumePathLength);
            break;
        case v::tpl::PATH_JOINT:
        case v::tpl::PATH_JOINT2:
        case v::tpl::PATH_WEAVE_IN_PLACE:
            curTraj->getCurLeadAxisPassedLength(&passed);
            break;
        case v::tpl::PATH_BEZIER:
        case v::tpl::PATH_BSPLINE:
            curTraj->getCurLeadAxisPassedLength(&passed);
            curTraj->getCurLeadAxisPassedLengthDescribedAtU(&passedAtU);
            break;
        default:
            // Joint splines and replays: the joints stand for the position.
            break;
    }

    // 8., 9.
    restartShapersAfterReplan(present, passed, passedAtU);

    // 10.
    shaperSegStartTime = 0.0;
    if (pathInput.pathType != v::tpl::PATH_WEAVE_IN_PLACE || pathInput.weaveUseLeadTime)
        elapsedTime = curTraj->getCurTrajPassedTime();

    // 11. - 13.
    replanStatePrev = cmdStatePrev;
    replanStateJoint = cmdStateJoint;
    weldWeaveTo->resetCurState(cmdStatePrev.q);
    weaveDone = false;
    weaveHold = false;
    oriPauseCmd = false;

    // 14.
    restartCompensationAfterReplan();
}

void TrajectoryPlanner::restartShapersAfterReplan(const v::tpl::StateNew& present, double passed,
                                                  double passedAtU) {
    v::mbl::Vector10 pathState;
    pathState[0] = passed;
    trajShaper->reset(cmdStatePrev.q, cmdStatePrev.v, present.q, present.v, pathInput.pathType, pathState,
                      cmdStatePrev.q_eaxis, cmdStatePrev.v_eaxis, passedAtU);
    resetPathShaper();
    // A new shaper path record only while shaping is selected.
    if (trajShaperOn) handOverToShaper();
    else if (pathShaperOn) handOverToPathShaper();
}

}  // namespace rtl
}  // namespace v
