/*
 * Turns a motion package into the start state of three speed generators, for the arm, the external
 * axes and the virtual external axes, and turns down packages it cannot run. The constructor
 * creates the generators and their vibration filters and lends them to the base through arrays
 * that share one group order. Limits arrive through setCurTrajLimit and are only stored; init
 * merges them with the start states and the override-scaled targets into the parameter records.
 * init then checks a joint or Cartesian move against the joint bounds, loads the records into the
 * generators and starts the filters from the same state.
 */
#include "rtl/online/OnlineMovePlanner6.h"

#include <atomic>
#include <cmath>

#include "common/CartesianAxes.h"
#include "kdl/Solver6.h"
#include "mbl/Filter.h"

namespace v {
namespace rtl {

namespace {

// Atomic because it is process-wide and may be replaced while a planner is reporting a checkpoint.
std::atomic<OnlineMovePlanner6::CheckpointRecorder> g_checkpointRecorder{nullptr};

// The arm, external-axis and virtual external-axis groups in the base's
// slot order.
enum Group : int { kArmGroup = 0, kEAxisGroup = 1, kVirtualGroup = 2 };

// Log slots of the move's tool and user frames.
constexpr int kLogToolFrame = 0;
// Must stay at least kCartesianAxes above kLogToolFrame, or the user frame would overwrite tool
// values in the log.
constexpr int kLogUserFrame = 6;
using v::common::kCartesianAxes;

}  // namespace

// Runs while the base's constructor arguments are evaluated, when no object exists yet, so it must
// stay static and touch no member.
v::kdl::RobotSolver* OnlineMovePlanner6::registerQueries(v::kdl::RobotSolver* solver) {
    setVibrationFinishedQuery(&OnlineMovePlanner6::askFinished);
    return solver;
}

bool OnlineMovePlanner6::askFinished(rc::control::OnlineVibrationControl* control) { return control->bFinished(); }

OnlineMovePlanner6::OnlineMovePlanner6(v::kdl::RobotSolver* solver, const double& cycle)
    : OnlineMovePlanner(registerQueries(solver), cycle),
      armSpeedParam(speedParams[kArmGroup]),
      eAxisSpeedParam(speedParams[kEAxisGroup]),
      virtualEAxisSpeedParam(speedParams[kVirtualGroup]) {
    armSpeedTo = std::make_unique<v::tpl::OnlineSpeedTo>();
    armVibration = std::make_unique<rc::control::OnlineVibrationControl>(cycle);
    eAxisSpeedTo = std::make_unique<v::tpl::OnlineSpeedTo>();
    eAxisVibration = std::make_unique<rc::control::OnlineVibrationControl>(cycle);
    virtualEAxisSpeedTo = std::make_unique<v::tpl::OnlineSpeedTo>();
    virtualEAxisVibration = std::make_unique<rc::control::OnlineVibrationControl>(cycle);
    // The base arrays hold plain pointers into the unique_ptrs above. Replacing a generator or
    // filter later means updating its slot here too, or the base is left with a dangling pointer.
    speedPlanners[kArmGroup] = armSpeedTo.get();
    speedPlanners[kEAxisGroup] = eAxisSpeedTo.get();
    speedPlanners[kVirtualGroup] = virtualEAxisSpeedTo.get();
    vibrationControls[kArmGroup] = armVibration.get();
    vibrationControls[kEAxisGroup] = eAxisVibration.get();
    vibrationControls[kVirtualGroup] = virtualEAxisVibration.get();
    plannerName = "OnlineMovePlanner6";
}

OnlineMovePlanner6::~OnlineMovePlanner6() = default;

void OnlineMovePlanner6::setCheckpointRecorder(CheckpointRecorder recorder) { g_checkpointRecorder.store(recorder); }

void OnlineMovePlanner6::checkpoint(int code) {
    // Loaded once into a local, so a recorder cleared between the test and the call cannot lead to
    // a call through null.
    const CheckpointRecorder recorder = g_checkpointRecorder.load();
    if (recorder) recorder(kOnlineCheckpointChannel, code);
}

// An invalid scale counts as 0, so a move prepared in that state gets zero target speeds for its
// external axes instead of running at a stale ratio.
double OnlineMovePlanner6::currentOverride() const { return veloScaleInvalid ? 0.0 : veloScaleInput.userScale; }

// Stores the limits without touching the generators' records. A new value reaches those through
// refreshSpeedLimits or fillEAxisParams, so it has to be set before init to count for that move's
// start.
void OnlineMovePlanner6::setCurTrajLimit(const TrajPlanLimit& limit) {
    maxJointMotion.maxVel = limit.jointLimit.jointSpeedLimit;
    maxJointMotion.maxAcc = limit.jointLimit.jointAccLimit;
    tcpSpeedLimit = limit.tcpSpeedLimit;
    elbowSpeedLimit = limit.elbowSpeedLimit;
    for (int k = 0; k < kSafetyToolFrames; ++k) {
        for (int c = 0; c < kCartesianAxes; ++c) safetyToolFrames[k][c] = limit.safetyToolFrames[k][c];
    }
    trajLimit = limit;
    logInfo.limit = limit;
}

void OnlineMovePlanner6::refreshSpeedLimits() {
    if (movePathType == ONLINE_PATH_JOINT) {
        for (int i = 0; i < kArmGeneratorAxes; ++i) armSpeedParam.maxVel[i] = trajLimit.jointLimit.jointSpeedLimit[i];
    } else if (movePathType == ONLINE_PATH_CARTESIAN) {
        // Translations are held to the TCP limit, rotations to the
        // orientation limits.
        for (int i = 0; i < v::common::kTranslationAxes; ++i) {
            armSpeedParam.maxVel[i] = trajLimit.tcpSpeedLimit;
            armSpeedParam.maxVel[v::common::kFirstRotationAxis + i] = trajLimit.postureLimits[i];
        }
    } else {
        for (int k = 0; k < eaxisSchemeNum; ++k) {
            for (int j = 0; j < kSchemeAxisSlots; ++j) {
                // The schemes lie end to end in one flat record: scheme 0 starts at slot 0, scheme
                // 1 at slot kSchemeAxisSlots. fillEAxisParams uses the same layout and the two
                // must agree.
                eAxisSpeedParam.maxVel[kSchemeAxisSlots * k + j] = trajLimit.eaxisLimit[k].speed[j];
            }
        }
        for (int m = 0; m < virtualEAxisSchemeNum; ++m) {
            virtualEAxisSpeedParam.maxVel[m] = trajLimit.virtualEAxisLimit[m].speed[0];
        }
    }
}

void OnlineMovePlanner6::fillArmParam(double override) {
    armSpeedParam.axisCount = kArmGeneratorAxes;
    if (movePathType == ONLINE_PATH_EAXIS_JOG) return;  // the arm holds: all zero
    for (int i = 0; i < kArmGeneratorAxes; ++i) {
        const v::tpl::SingleMotionInput& in = motionInput.input[i];
        // A Cartesian move starts at 0 because its generator integrates a displacement from the
        // start pose, whereas a joint move works in absolute joint positions.
        armSpeedParam.startPos[i] = movePathType == ONLINE_PATH_JOINT ? in.p0 : 0.0;
        armSpeedParam.startVel[i] = in.v0;
        armSpeedParam.startAcc[i] = in.a0;
        armSpeedParam.startJerk[i] = 0.0;
    }
    armTargetsAndLimits(override);
    // Comes last so that the maximum speeds from trajLimit stand, whatever the call before it
    // wrote.
    refreshSpeedLimits();
}

void OnlineMovePlanner6::fillEAxisParams(double override) {
    const auto fill = [override](SpeedParam& p, int i, const v::tpl::SingleMotionInput& in, double limit) {
        p.startPos[i] = in.p0;
        p.startVel[i] = in.v0;
        p.startAcc[i] = in.a0;
        p.startJerk[i] = 0.0;
        // The override scales the target only; the limits stay whole. With vmax 100 and override
        // 0.3 the target is 30, while maxVel remains the configured limit.
        p.targetVel[i] = in.vmax * override;
        p.maxVel[i] = limit;
        p.maxAcc[i] = in.amax;
        p.minAcc[i] = -in.amax;
        p.maxJerk[i] = in.jmax;
        p.minJerk[i] = -in.jmax;
    };
    for (int k = 0; k < eaxisSchemeNum; ++k) {
        for (int j = 0; j < kSchemeAxisSlots; ++j) {
            fill(eAxisSpeedParam, kSchemeAxisSlots * k + j, eaxisSchemeParams[k].axes[j].motion,
                 trajLimit.eaxisLimit[k].speed[j]);
        }
        // Adds to the count instead of setting it, so a second call without clearing the record
        // would count each scheme twice.
        eAxisSpeedParam.axisCount += kSchemeAxisSlots;
    }
    for (int m = 0; m < virtualEAxisSchemeNum; ++m) {
        fill(virtualEAxisSpeedParam, m, virtualEAxisSchemeParams[m].axes[0].motion,
             trajLimit.virtualEAxisLimit[m].speed[0]);
        virtualEAxisSpeedParam.axisCount += 1;
    }
}

// Gives the result the package's start positions at zero rate, so it describes these axes before a
// generator has run.
void OnlineMovePlanner6::primeEAxisResult() {
    for (int k = 0; k < eaxisSchemeNum; ++k) {
        EAxisSchemeState& s = execResult.eaxis_states[k];
        for (int j = 0; j < kSchemeAxisSlots; ++j) {
            s.axis_type[j] = eaxisSchemeParams[k].axes[j].axisType;
            s.pos[j] = eaxisSchemeParams[k].axes[j].motion.p0;
            s.vel[j] = 0.0;
            s.acc[j] = 0.0;
        }
    }
    for (int m = 0; m < virtualEAxisSchemeNum; ++m) {
        EAxisSchemeState& s = execResult.virtual_eaxis_states[m];
        s.axis_type[0] = virtualEAxisSchemeParams[m].axes[0].axisType;
        s.pos[0] = virtualEAxisSchemeParams[m].axes[0].motion.p0;
        s.vel[0] = 0.0;
        s.acc[0] = 0.0;
    }
}

void OnlineMovePlanner6::initJointDiffs() {
    for (int i = 0; i < kArmGeneratorAxes; ++i) {
        // Each differentiator is seeded with a value and its rate from feedback, so the first
        // difference continues the measured motion.
        jointVelDiff[i]->init(feedbackResult.joint_pos[i], feedbackResult.joint_vel[i]);
        jointAccDiff[i]->init(feedbackResult.joint_vel[i], feedbackResult.joint_acc[i]);
    }
}

// Acts only if all six axes are slower than the tolerance. With start speeds 0, 0, 5, 0, 0, 0 the
// targets stay as they are and boundStop alone marks the move for stopping. It edits just the
// record, so it must run before setMotionParams.
void OnlineMovePlanner6::holdFromRest() {
    bool atRest = true;
    for (int i = 0; i < kArmGeneratorAxes; ++i)
        atRest = atRest && std::fabs(armSpeedParam.startVel[i]) < v::tpl::OnlineSpeedTo::kTolerance;
    if (atRest)
        for (int i = 0; i < kArmGeneratorAxes; ++i) armSpeedParam.targetVel[i] = 0.0;
}

int OnlineMovePlanner6::init() {
    checkpoint(ONLINE_CP_INIT_ENTER);
    const int pathType = static_cast<int>(pathInput.pathType);
    if (pathType != ONLINE_PATH_JOINT && pathType != ONLINE_PATH_EAXIS_JOG && pathType != ONLINE_PATH_CARTESIAN) {
        return kOnlineUnsupportedPath;
    }
    // Cartesian set-points need the arm model for their joints.
    if (pathType == ONLINE_PATH_CARTESIAN && dynamic_cast<v::kdl::Solver6*>(robotSolver) == nullptr) {
        return kOnlineUnsupportedPath;
    }

    for (v::tpl::OnlineSpeedTo* gen : speedPlanners) gen->setMotionCycle(cycleTime, kGeneratorSubCycle);
    // Needed before the fill calls: an external-axis jog leaves the arm record untouched apart
    // from its axis count, and fillEAxisParams accumulates counts.
    for (SpeedParam& p : speedParams) p.clear();
    // Set before the fill calls, since fillArmParam and refreshSpeedLimits branch on it.
    movePathType = pathType;
    foreignPackage = false;
    boundStop = false;
    rebuiltEAxisChain();
    const double override = currentOverride();

    fillArmParam(override);
    fillEAxisParams(override);
    // Before the bounds are looked at: a Cartesian move's start pose is
    // taken on its first cycle.
    firstCycle = true;
    if (pathType == ONLINE_PATH_JOINT) {
        // A joint standing on its bound and asked outward: the move ends
        // where it stands. From rest the generators are not started at
        // all, since even a stop asked at once lets them creep.
        boundStop = mustStopAtBound(armSpeedParam.startPos, armSpeedParam.startVel, armSpeedParam.startAcc);
        if (boundStop) holdFromRest();
        initJointDiffs();
        primeEAxisResult();
    } else if (pathType == ONLINE_PATH_CARTESIAN) {
        primeEAxisResult();
        // Writes the TCP's start velocity and acceleration into the arm record, which the bound
        // check and holdFromRest below then read.
        prepareCartesianStart();
        // As for a joint move: a joint on its bound that the jog would turn
        // outward keeps the move from starting at all.
        boundStop = cartesianMustStopAtBound(armSpeedParam.startVel, armSpeedParam.startAcc);
        if (boundStop) holdFromRest();
        initJointDiffs();
    } else {
        for (int i = 0; i < kArmGeneratorAxes; ++i) {
            // The arm does not move in an external-axis jog, so its result is the package's start
            // position with zero rates.
            execResult.joint_pos[i] = motionInput.input[i].p0;
            execResult.joint_vel[i] = 0.0;
            execResult.joint_acc[i] = 0.0;
        }
        initJointDiffs();
    }

    for (int g = 0; g < kOnlineChannels; ++g) {
        speedPlanners[g]->reset();
        // Pairs generator and record by index, which relies on the group order set in the
        // constructor. Changes made to a record after this call would need another
        // setMotionParams.
        speedPlanners[g]->setMotionParams(speedParams[g]);
        speedPlanners[g]->setMotionControl(true, false);
    }

    execState = EXEC_IDLE;
    moveElapsed = 0.0;
    moveDuration = motionInput.input[0].T;
    movePackageId = lastTrajId;
    moveActive = true;
    // Keeps the scale the targets were built with, the reference for telling whether a later
    // override differs enough to re-plan.
    moveSpeedScale = override;
    speedFactor = appliedSpeedFactor = 1.0;

    v::mbl::Vector10 pos, vel, acc;
    for (int i = 0; i < kArmGeneratorAxes; ++i) {
        pos[i] = armSpeedParam.startPos[i];
        vel[i] = armSpeedParam.startVel[i];
        acc[i] = armSpeedParam.startAcc[i];
    }
    // Starting the filter from the generator's own start state avoids a jump: an axis starting at
    // 30 has its filter start at 30, not at 0.
    armVibration->reset(pos, vel, acc);
    const auto resetGroup = [](rc::control::OnlineVibrationControl& f, const SpeedParam& p, int count) {
        v::mbl::Vector10 gp, gv, ga;
        for (int i = 0; i < count; ++i) {
            gp[i] = p.startPos[i];
            gv[i] = p.startVel[i];
            ga[i] = p.startAcc[i];
        }
        f.reset(gp, gv, ga);
    };
    // Only the slots of configured schemes are copied; with no scheme the loop copies nothing.
    resetGroup(*eAxisVibration, eAxisSpeedParam, kSchemeAxisSlots * eaxisSchemeNum);
    resetGroup(*virtualEAxisVibration, virtualEAxisSpeedParam, virtualEAxisSchemeNum);
    for (rc::control::OnlineVibrationControl* f : vibrationControls) {
        f->setParams(vibrationFreq[0], vibrationFreq[1], vibrationDamping[0], vibrationDamping[1]);
    }

    logInfo.plan_info.id = static_cast<uint32_t>(lastTrajId);
    logInfo.plan_info.path_type = pathType;
    logInfo.motion_input = motionInput;
    for (int c = 0; c < kCartesianAxes; ++c) {
        logInfo.planner_values[kLogToolFrame + c] = trajCoordinate[TRAJ_FRAME_TOOL][c];
        logInfo.planner_values[kLogUserFrame + c] = trajCoordinate[TRAJ_FRAME_USER][c];
    }
    logInfo.traj_plan_state = execState;
    vibrationWaitTime = 0.0;
    errorId = 0;
    checkpoint(ONLINE_CP_INIT_DONE);
    return 0;
}

}  // namespace rtl
}  // namespace v
