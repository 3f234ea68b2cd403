/*
 * Sets up the six-axis arm model at start-up and turns each planned set-point into the joint and
 * Cartesian commands of the live state. Set-up runs in a fixed order: corrected DH and twist
 * values feed the chains, the chains feed the solvers and observers, and the default tool goes
 * onto the chains before the payload mass identifier reads it back. On a tick the planned values
 * are copied as they stand, unless the arm is the running follower of a synchronised pair. The
 * follower instead moves the planned flange motion into the leader's work object and solves the
 * joints again, and a frame that fails its checks freezes the commands. The live state's last
 * commands are both the seed of that solution and the reference its step is measured against.
 */
#include "control/cycle/ArmCycle6.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "busdevice/control/BusControl.h"
#include "control/base/GlobalValue.h"
#include "control/cycle/RtCycle.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Workcell.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/JointRange.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/motion/Stop1Interface.h"
#include "control/task/RobotService.h"
#include "control/task/frame/FrameTasks.h"
#include "control/task/motion/MoveChecks.h"
#include "control/task/sync/SyncTrackingFault.h"
#include "kdl/ChainBuilder.h"
#include "mbl/Constants.h"
#include "mbl/Frame.h"
#include "rtl/planner/PlannerUnits.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace rc::control {

namespace {

using v::common::kArmJoints;
using v::common::kCartesianAxes;
using v::common::kTranslationAxes;
constexpr int kSyncRunning = 3;  // s_sync_move_state: synchronised motion running
constexpr int kSyncFollower = 1;  // s_sync_move_role

using Dh = std::array<std::array<double, 4>, RobotModel::kDhRows>;
using Beta = std::array<double, RobotModel::kDhRows>;

// Model rows 1..6 belong to joints 1..6 (row 0 is the base).
v::kdl::DHTable6 armRows(const Dh& dh) {
    // Output row i takes model row i + 1, so joint 1 lands in row 0 and joint 6 in row 5. The base
    // row is dropped here and has to reach a chain separately.
    v::kdl::DHTable6 out;
    for (int i = 0; i < kArmJoints; ++i)
        for (int j = 0; j < 4; ++j) out(i, j) = dh[static_cast<std::size_t>(i + 1)][static_cast<std::size_t>(j)];
    return out;
}

// Uses the same shift by one as armRows, so that twist i and DH row i describe the same joint.
v::kdl::Vector6 armTwists(const Beta& beta) {
    v::kdl::Vector6 out;
    for (int i = 0; i < kArmJoints; ++i) out[i] = beta[static_cast<std::size_t>(i + 1)];
    return out;
}

// Adds field by field and leaves both inputs unchanged, so the stored compensation and its delta
// stay separate in the model.
v::kdl::Chain::Compensation sum(const v::kdl::Chain::Compensation& a, const v::kdl::Chain::Compensation& b) {
    v::kdl::Chain::Compensation out;
    out.NF = a.NF + b.NF;
    out.FL = a.FL + b.FL;
    return out;
}

// Nominal friction of the joint records, then the acceptance limits and
// storing speed share of the motion parameters, then the persisted bins.
void initFriction(v::rtl::AdaptiveFriction& friction, const RobotModel& model, std::size_t served) {
    using V6 = v::rtl::AdaptiveFriction::Vector6;
    // The limit tables hold the lower bound in column 0 and the upper bound in column 1 of each
    // joint's row.
    const RobotMotionPara::Joint_para& para = model.motionPara.joint_para;
    V6 fc, fv, fvv, fvvv, fcLow, fcHigh, fvLow, fvHigh, velRatio;
    for (int i = 0; i < v::rtl::AdaptiveFriction::kJoints; ++i) {
        const std::size_t j = static_cast<std::size_t>(i);
        const v::busdevice::NCAxis::JointParam& joint = model.joints[j];
        fc[i] = joint.fc;
        fv[i] = joint.fv;
        fvv[i] = joint.fvv;
        fvvv[i] = joint.fvvv;
        fcLow[i] = para.adaptive_fric_fc_limit[j][0];
        fcHigh[i] = para.adaptive_fric_fc_limit[j][1];
        fvLow[i] = para.adaptive_fric_fv_limit[j][0];
        fvHigh[i] = para.adaptive_fric_fv_limit[j][1];
        velRatio[i] = para.adaptive_fric_vel_iteration[j];
    }
    // The nominal values and limits go in before the stored rows, which are then applied on top of
    // them. In the other order the rows would reach an identifier that has no limits yet.
    friction.init(fc, fv, fvv, fvvv, fcLow, fcHigh, fvLow, fvHigh, velRatio);
    // Rows are (temperature, fc factor, fv factor, stored speed); the
    // identifier refuses rows outside its temperature range or joints.
    for (std::size_t j = 0; j < served; ++j) {
        for (const v::kdl::Vector4& row : model.frictionIdentTable[j]) {
            v::rtl::AdaptiveFriction::Vector2 factors;
            factors[0] = row[1];
            factors[1] = row[2];
            friction.setParams(row[0], factors, row[3], static_cast<int>(j));
        }
    }
}

// The joint record's compliance triple with the motion parameters' limits,
// then the persisted scale.
void initStiffness(v::rtl::AdaptiveStiffness& stiffness, const RobotModel& model, std::size_t j) {
    // As with friction, init comes first and the persisted scale second, so that the scale from
    // the last run is set on an identifier that already has its coefficients and limits.
    const RobotMotionPara::Joint_para& para = model.motionPara.joint_para;
    const v::busdevice::NCAxis::JointParam& joint = model.joints[j];
    v::rtl::AdaptiveStiffness::Vector3 coefficients;
    coefficients[0] = joint.kt1;
    coefficients[1] = joint.kt2;
    coefficients[2] = joint.kv;
    v::rtl::AdaptiveStiffnessLimit limit;
    limit.scaleMin = para.adaptive_stiff_scale_limit[j][0];
    limit.scaleMax = para.adaptive_stiff_scale_limit[j][1];
    limit.scaleStepMax = para.adaptive_stiff_scale_vel_limit[j];
    limit.velLimit = para.joint_adaptive_stiff_vel_limit[j];
    limit.torqueChangeLimit = para.joint_adaptive_stiff_grav_tor_limit[j];
    stiffness.init(coefficients, limit);
    stiffness.setParamsScale(model.stiffnessParamsScale[j]);
}

// Gives null both when there is no file system instance and when it has no workcell. The callers
// treat either case as having no default frame.
std::shared_ptr<Workcell> currentWorkcell() {
    std::shared_ptr<FileSystem> files = FileSystem::getInstance();
    return files ? files->getWorkcell() : nullptr;
}

}  // namespace

// The centre is the mass-weighted mean of both bodies, taken in the flange frame. For example, a 2
// kg tool centred at z = 0.05 m and a 3 kg payload centred 0.1 m beyond an unrotated TCP at z =
// 0.2 m give a payload centre of 0.3 m, and so (2 * 0.05 + 3 * 0.3) / 5 = 0.2 m at 5 kg.
ArmCycle6::ToolLoad ArmCycle6::combinedLoad(const v::kdl::Vector6& tcp, const v::kdl::RigidBodyDyParam& tool,
                                            const v::kdl::RigidBodyDyParam& payload) {
    ToolLoad load;
    load.mass = tool.mass + payload.mass;
    // The negated comparison also catches a mass that is not a number, and it keeps the division
    // below away from zero. The returned mass is still the plain sum; just the centre is left
    // unplaced.
    if (!(load.mass > kMinToolMass)) return load;
    // The payload's centre is given in the tool frame, the tool's in the
    // flange frame.
    const v::mbl::Frame toolFrame = v::mbl::Frame::fromCartVector(tcp, v::mbl::XYZ_FIXED);
    const v::mbl::Vector3 payloadCentre = toolFrame * payload.cog;
    for (int k = 0; k < 3; ++k)
        load.centre[k] = (tool.mass * tool.cog[k] + payload.mass * payloadCentre[k]) / load.mass;
    return load;
}

// A null cycle is accepted: the object is built, but its port is not added to any interface.
ArmCycle6::ArmCycle6(RtCycle* cycle) : ArmCycle(cycle) {
    if (cycle) cycle->ports()->addPort(robotInfoPort).doc("robot_info output");
}

ArmCycle6::~ArmCycle6() = default;

// Without a model this still loads the home point and returns true, so a true result does not
// prove that chains and solvers exist. That is why followerCompletion tests flangeSolver before
// using it.
bool ArmCycle6::initParam() {
    loadHomePoint();
    if (!robotModel) return true;
    RobotModel& model = *robotModel;

    // 1. Current DH and twist: elastic deltas only when the project asks
    // for them and the model has them.
    const bool elastic =
        GlobalValue::s_elastic_compensation_active.load(std::memory_order_relaxed) && model.elasticCompensationValid;
    // The elastic deltas replace the calibration deltas and are not added to them. The same flag
    // picks both the DH and the twist set, so the two never come from different sources.
    const Dh& dhDelta = elastic ? model.dhElasticDelta : model.dhCalibrationDelta;
    const Beta& betaDelta = elastic ? model.betaElasticDelta : model.betaCalibrationDelta;
    // Starts from a copy, so the nominal table stays untouched and can go to the chains beside the
    // corrected one. The loop below starts at row 1, which leaves the base row nominal.
    Dh dhCurrent = model.dhNominal;
    Beta betaCurrent = model.betaNominal;
    for (std::size_t k = 1; k <= kArmJoints; ++k) {
        for (std::size_t j = 0; j < 4; ++j) dhCurrent[k][j] += dhDelta[k][j];
        betaCurrent[k] += betaDelta[k];
    }

    // 2. Drive parameters of the arm axes.
    if (v::busdevice::BusControl* bus = GlobalValue::s_buscontrol) {
        // A bus may carry fewer axes than the arm has joints, or more. The smaller count keeps the
        // index inside axis_controls and leaves axes after the sixth alone.
        const std::size_t axes = std::min<std::size_t>(kArmJoints, bus->axis_controls.size());
        for (std::size_t i = 0; i < axes; ++i) {
            v::busdevice::AxisControl* axis = bus->axis_controls[i];
            // An empty slot is skipped without ending the loop, so the axes behind it still get
            // their parameters.
            if (!axis) continue;
            axis->setPrimaryEncoderParam(model.primaryEncoder[i]);
            axis->setAuxiliaryEncoderParam(model.auxiliaryEncoder[i]);
            axis->setMotorParam(model.motor[i]);
            axis->setJointParam(model.joints[i]);
        }
    }
    // The drive loop's feed-forward scales come from the joint documents.
    for (std::size_t i = 0; i < RobotModel::kMaxJoints; ++i) {
        // The six numbers are positional: their order in the array alone decides which scale or
        // delay each one becomes. This covers all kMaxJoints slots of the model, not just the
        // arm's six.
        const std::array<double, 6>& ff = model.jointFeedForward[i];
        v::busdevice::NCAxis::CtrlParam& ctrl = model.jointControl[i];
        ctrl.ffTorqueScale = ff[0];
        ctrl.ffTorqueDelay = ff[1];
        ctrl.ffCurrentInertiaScale = ff[2];
        ctrl.ffCurrentFricScale = ff[3];
        ctrl.ffCurrentScale = ff[4];
        ctrl.ffCurrentDelay = ff[5];
    }

    // 3. Chains.
    const v::kdl::DHTable6 nominal = armRows(model.dhNominal);
    const v::kdl::DHTable6 current = armRows(dhCurrent);
    const v::kdl::Vector6 twistNominal = armTwists(model.betaNominal);
    const v::kdl::Vector6 twistCurrent = armTwists(betaCurrent);
    v::kdl::Vector6 upper, lower;
    for (int i = 0; i < kArmJoints; ++i) {
        // A wide bound of one full turn each way for the chains. The configured joint range is a
        // separate check, made through JointRange in followerFault.
        upper[i] = kJointBound;
        lower[i] = -kJointBound;
    }
    const v::kdl::LinkDyParam* links = &model.links[1];  // link k moves with joint k
    const v::kdl::JointDyParam* joints = model.jointDynamics.data();
    // Both chains are built from identical arguments and later get the same base and compensation
    // values. What sets them apart is the SetIsCompensate flag below, so a change to one
    // constructor call belongs in the other as well.
    chain = std::make_unique<v::kdl::Chain>(
        v::kdl::TNV(nominal, current, links, joints, upper, lower, twistNominal, twistCurrent));
    referenceChain = std::make_unique<v::kdl::Chain>(
        v::kdl::TNV(nominal, current, links, joints, upper, lower, twistNominal, twistCurrent));
    chain->updateBase(model.baseLink);
    referenceChain->updateBase(model.baseLink);
    chain->SetIsCompensate(elastic);
    referenceChain->SetIsCompensate(false);
    // The stored values and their delta are summed once and given to both chains, even though
    // compensation is switched on for the first one alone, and there only in elastic mode.
    const v::kdl::Chain::Compensation compensation = sum(model.compensation, model.compensationDelta);
    chain->SetCompensationPara(compensation);
    referenceChain->SetCompensationPara(compensation);
    // The model gets plain pointers while this cycle keeps ownership. Building a chain again
    // destroys the old one, so the model's pointer has to be set again each time, as is done here.
    model.chain = chain.get();
    model.referenceChain = referenceChain.get();

    // 4. Solvers; the elbow chain ignores the twist.
    const RobotMotionPara::Robot6Singular_para& singular = model.motionPara.robot6_singular_para;
    // A static call: the limits belong to the solver class and not to one solver, so they are set
    // once, before the flange and elbow solvers are built.
    v::kdl::Solver6::setSingularParameter(
        v::mbl::Vector2{singular.shoulder_singular_para[0], singular.shoulder_singular_para[1]},
        v::mbl::Vector2{singular.elbow_singular_para[0], singular.elbow_singular_para[1]},
        v::mbl::Vector2{singular.wrist_singular_para[0], singular.wrist_singular_para[1]});
    flangeSolver = std::make_unique<v::kdl::Solver6>(*chain, kCycleTime);
    const v::kdl::Vector6 noTwist;
    elbowChain = std::make_unique<v::kdl::Chain>(
        v::kdl::TNV_Elbow(nominal, current, links, joints, upper, lower, noTwist, noTwist));
    model.elbowChain = elbowChain.get();
    elbowSolver = std::make_unique<v::kdl::Solver6>(*elbowChain, kCycleTime);
    dySolver = std::make_unique<v::kdl::ChainDySolver>(*chain, kCycleTime);
    referenceDySolver = std::make_unique<v::kdl::ChainDySolver>(*referenceChain, kCycleTime);
    // observers and identifiers: the dynamics interface on the new chains,
    // the dual-encoder parameters, convergence monitors and kinematic-error
    // identifiers of the joints.
    configureObservers();
    // collision detection: the front end on the compensated chain.
    collisionInterface = std::make_unique<CollisionInterface>(robotModel, liveState);
    stop1Interface = std::make_unique<Stop1Interface>(robotModel, liveState);

    // 5, 6. Default tool and user frame.
    applyDefaultTool();
    // Both default-frame calls need the robot model, and the tool call also writes through chain
    // and referenceChain, so neither can move ahead of the chain set-up.
    applyDefaultUser();

    // Online identifiers. The dual-encoder observers, the convergence
    // monitors and the kinematic-error identifiers were configured with the
    // other observers above (their per-tick restart gives the same settings
    // again); friction, stiffness and payload mass start here.
    const std::size_t served = servedJoints(kJointSlots);
    if (adaptiveFriction) initFriction(*adaptiveFriction, model, served);
    for (std::size_t j = 0; j < served; ++j)
        if (adaptiveStiffness[j]) initStiffness(*adaptiveStiffness[j], model, j);
    if (adaptiveMass) {
        v::kdl::Vector6 tcp;
        v::kdl::RigidBodyDyParam tool, payload;
        // Reads back what applyDefaultTool put on the chain, so it must run after it. With a
        // default tool the payload is empty at this point, and the identifier starts from the
        // tool's own mass and centre.
        chain->GetTcp(tcp, tool, payload);
        const ToolLoad load = combinedLoad(tcp, tool, payload);
        adaptiveMass->init(load.mass, load.centre);
    }
    // interference zones: the external axes they may name.
    takeZoneEAxes();
    return true;
}

// The tool goes to three places: the coordinate record, both chains, and a task for the running
// cycles. The first two are written at once because the rest of the set-up already reads the
// chain; they are skipped when there is no default tool or no coordinate record, and the task then
// goes out with its fields as constructed.
void ArmCycle6::applyDefaultTool() {
    std::shared_ptr<Workcell> workcell = currentWorkcell();
    std::shared_ptr<WorkcellTcp> tcp = workcell ? workcell->findDefaultTcp() : nullptr;
    auto task = std::make_shared<SetCoordTcpTask>();
    if (tcp && robotModel->coordinate) {
        v::kdl::Vector6 pose{tcp->xyz[0], tcp->xyz[1], tcp->xyz[2], tcp->rpy[0], tcp->rpy[1], tcp->rpy[2]};
        v::kdl::RigidBodyDyParam body;
        body.mass = tcp->mass;
        for (int i = 0; i < 3; ++i) body.cog(i) = tcp->centroid[i];
        // Name, pose, body and payload change inside one update call, so they are handed over as
        // one record change and not as four separate ones.
        robotModel->coordinate.update([&](RobotModel::CoordinateRecord& record) {
            v::rtl::RobotTool& tool = record.tool;
            tool.coordinate.name = tcp->name;
            for (int i = 0; i < kCartesianAxes; ++i) tool.coordinate.pose[static_cast<std::size_t>(i)] = pose[i];
            tool.tool = body;
            tool.payload = v::kdl::RigidBodyDyParam{};
        });
        // The compensated and the reference chain must carry the same tool and the same empty
        // payload, otherwise their results would differ by more than the compensation.
        chain->UpdateTcp(pose, body, v::kdl::RigidBodyDyParam{});
        referenceChain->UpdateTcp(pose, body, v::kdl::RigidBodyDyParam{});
        // A name longer than the task's field stays out of it; the frame
        // record above has it whole.
        (void)task->name.set(tcp->name);
        // The one loop count serves positions, angles and centroid alike, since each of them has
        // three components.
        for (std::size_t i = 0; i < kTranslationAxes; ++i) {
            task->xyz[i] = tcp->xyz[i];
            task->rpy[i] = tcp->rpy[i];
            task->centroid[i] = tcp->centroid[i];
        }
        task->mass = tcp->mass;
    }
    // Found or not, the task makes the tool active once the cycles run.
    RobotService::call(std::move(task), Task::Internal, -1, -1);
}

// Works like applyDefaultTool, but a user frame does not belong to the arm's chain, so just the
// record and the task carry it.
void ArmCycle6::applyDefaultUser() {
    std::shared_ptr<Workcell> workcell = currentWorkcell();
    std::shared_ptr<WorkcellUser> user = workcell ? workcell->findDefaultUser() : nullptr;
    auto task = std::make_shared<SetCoordUserTask>();
    if (user && robotModel->coordinate) {
        robotModel->coordinate.update([&](RobotModel::CoordinateRecord& record) {
            v::rtl::Coordinate& frame = record.userCoordinate();
            frame.name = user->name;
            frame.pose = {user->xyz[0], user->xyz[1], user->xyz[2], user->rpy[0], user->rpy[1], user->rpy[2]};
        });
        (void)task->name.set(user->name);
        for (std::size_t i = 0; i < kTranslationAxes; ++i) {
            task->xyz[i] = user->xyz[i];
            task->rpy[i] = user->rpy[i];
        }
    }
    // The task is sent even when no default user frame was found; its name and pose are then those
    // it was constructed with.
    RobotService::call(std::move(task), Task::Internal, -1, -1);
}

// Needs the live state and does nothing without it. Exactly one of two paths fills the arm's
// commands: the follower path while the sync runs and this arm has the follower role, or the
// direct copy of the plan.
void ArmCycle6::kinematicsCompletion() {
    if (!liveState) return;
    if (GlobalValue::s_sync_move_state.load(std::memory_order_relaxed) == kSyncRunning &&
        GlobalValue::s_sync_move_role.load(std::memory_order_relaxed) == kSyncFollower) {
        followerCompletion();
        // The check for changed external-axis places applies to the follower as well, so it has to
        // be called before this early return.
        holdChangedEAxisPlaces(planResult.eaxis_layout, *liveState);
        return;
    }
    // A tick outside a running follow releases the hold, so the next sync move starts with a clean
    // flag. Within the same follow nothing clears it.
    followerHeld = false;
    RobotState& state = *liveState;
    const v::rtl::TrajPlanResult& m = planResult.motion;
    for (std::size_t j = 0; j < RobotState::kJointSlots; ++j) {
        state.commandPosition[j] = m.joint_pos[static_cast<int>(j)];
        state.commandVelocity[j] = m.joint_vel[static_cast<int>(j)];
        state.commandAcceleration[j] = m.joint_acc[static_cast<int>(j)];
    }
    for (int i = 0; i < kCartesianAxes; ++i) {
        state.cartCommandPose[static_cast<std::size_t>(i)] = m.flange_pos[i];
        state.cartCommandVelocity[static_cast<std::size_t>(i)] = m.flange_vel[i];
        state.cartCommandAcceleration[static_cast<std::size_t>(i)] = m.flange_acc[i];
        state.baseFrame[static_cast<std::size_t>(i)] = m.base_frame[i];
    }
    for (int s = 0; s < v::rtl::kEAxisSchemeSlots; ++s) {
        for (int a = 0; a < v::rtl::kSchemeAxisSlots; ++a) {
            // Flattens scheme and axis into one index: scheme 0 fills the first kSchemeAxisSlots
            // places and the first axis of scheme 1 comes right after them.
            const std::size_t e = static_cast<std::size_t>(v::rtl::kSchemeAxisSlots * s + a);
            state.eaxisCommandPosition[e] = m.eaxis_states[s].pos[a];
            state.eaxisCommandVelocity[e] = m.eaxis_states[s].vel[a];
            state.eaxisCommandAcceleration[e] = m.eaxis_states[s].acc[a];
        }
    }
    for (int i = 0; i < v::rtl::kVirtualEAxisSchemeSlots; ++i) {
        const std::size_t e = static_cast<std::size_t>(i);
        // A virtual scheme has one place in the live state, filled from its element 0.
        state.virtualEaxisCommandPosition[e] = m.virtual_eaxis_states[i].pos[0];
        state.virtualEaxisCommandVelocity[e] = m.virtual_eaxis_states[i].vel[0];
        state.virtualEaxisCommandAcceleration[e] = m.virtual_eaxis_states[i].acc[0];
    }
    // Set-points planned before a change of the scheme lists do not command
    // the axis that took a place over.
    holdChangedEAxisPlaces(planResult.eaxis_layout, state);
}

// The tests run from the most basic to the most specific, and the first that fails gives the
// reason. The solver code comes first because q, qd and qdd mean nothing after a failed solution.
const char* ArmCycle6::followerFault(const v::kdl::Vector6& q, const v::kdl::Vector6& qd, const v::kdl::Vector6& qdd,
                                     int solved) const {
    if (solved != 0) return kFollowerUnreachable;
    double joints[kArmJoints];
    for (int i = 0; i < kArmJoints; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        // The solver works in degrees, while the joint range, the speed limits and the live state
        // use radians.
        joints[k] = q[i] * v::mbl::deg2rad;
        // The rates have no limit test of their own here, but an infinite or undefined one must
        // not reach the drives' commands, so it counts as unreachable.
        if (!std::isfinite(qd[i]) || !std::isfinite(qdd[i])) return kFollowerUnreachable;
    }
    const JointRange range = JointRange::of(*robotModel);
    if (const int outside = range.firstOutside(joints, kArmJoints); outside >= 0) {
        // Besides returning the reason, this path records which joint left its range and at what
        // angle, so calling the function is not free of side effects.
        jointLimitRecord(range, outside, joints[outside]);
        return kFollowerBeyondRange;
    }
    const RobotState& state = *liveState;
    for (std::size_t j = 0; j < kArmJoints; ++j) {
        // A joint whose speed limit is not configured (left at 0) is held to
        // the planned moves' outer bound instead: still a jump of the
        // solution to another branch, not every step, holds.
        const double configured = robotModel->jointSpeedLimit[j];
        const double limit = configured > 0.0 ? configured : MoveLimits::kMaxJointSpeed;
        // Written so that a step that is not a number fails.
        const double step = std::fabs(joints[j] - state.commandPosition[j]);
        // The speed limit becomes the largest step of one tick. With a limit of 2 rad/s and a
        // cycle of 0.001 s, for example, a joint may move 0.002 rad from its last command; a step
        // of 0.003 rad holds the arm.
        if (!(step <= limit * kCycleTime)) return kFollowerStepTooFar;
    }
    return nullptr;
}

// Works on local copies up to the fault check and writes the live state only after it, so a
// refused frame leaves no half-updated command behind.
void ArmCycle6::followerCompletion() {
    if (!flangeSolver) return;  // the model was never set up
    // Once the follow has failed the commands hold until the sync move has
    // ended it: a later frame that solves again would jump from the held
    // joints.
    if (followerHeld) return;
    RobotState& state = *liveState;
    const v::rtl::TrajPlanResult& m = planResult.motion;
    // Pose, velocity and acceleration are converted to planner units and then changed in place by
    // the two frame conversions below.
    v::kdl::Vector6 pose = v::rtl::poseToPlanner(m.flange_pos);
    v::kdl::Vector6 vel = v::rtl::poseToPlanner(m.flange_vel);
    v::kdl::Vector6 acc = v::rtl::poseToPlanner(m.flange_acc);
    const v::kdl::Vector6 tool = v::rtl::poseToPlanner(planResult.tool_frame);
    const v::kdl::Vector6 base = v::rtl::poseToPlanner(planResult.base_frame);

    flangeSolver->setToolAndUserFrame(tool, v::rtl::poseToPlanner(planResult.wobj_frame), base);
    // First the motion is expressed relative to the planned work object, then it is placed back on
    // the leader's. With no rotation and a zero tool and base, a flange target at x = 1.2 m on a
    // planned object at 1.0 m is 0.2 m from it; with the leader's object at 1.1 m the new target
    // is 1.3 m.
    flangeSolver->flangeBaseToUserToolFrame_Euler(pose, vel, acc);
    v::kdl::Vector6 leader;
    for (int i = 0; i < kCartesianAxes; ++i) leader[i] = GlobalValue::s_sync_track_wobj[static_cast<std::size_t>(i)];
    // The solver keeps the frames it was last given, so this call must stand between the two
    // conversions. Tool and base stay the same; just the work object is exchanged.
    flangeSolver->setToolAndUserFrame(tool, v::rtl::poseToPlanner(leader), base);
    flangeSolver->userToolToFlangeBaseFrame_Euler(pose, vel, acc);

    v::kdl::Vector6 seed, q, qd, qdd;
    // The last commanded joints seed the solution, in degrees. They are the same joints
    // followerFault measures the step from.
    for (int i = 0; i < kArmJoints; ++i)
        seed[i] = state.commandPosition[static_cast<std::size_t>(i)] * v::mbl::rad2deg;
    int solved = flangeSolver->ik(seed, pose, true, q, true);
    // Each stage needs the result of the one before, so it runs only after code 0. The first code
    // that is not zero is kept and passed to followerFault.
    if (solved == 0) solved = flangeSolver->ikvelo_Euler(vel, q, qd);
    if (solved == 0) solved = flangeSolver->ikacc_Euler(acc, q, qd, qdd);
    if (const char* fault = followerFault(q, qd, qdd, solved)) {
        // Returning here keeps the previous tick's commands in force, and the flag makes the
        // following ticks return early, so the reason is posted once for each hold.
        followerHeld = true;
        SyncTrackingFault::post(fault);
        return;
    }

    const v::kdl::Vector6 poseOut = v::rtl::poseFromPlanner(pose);
    const v::kdl::Vector6 velOut = v::rtl::poseFromPlanner(vel);
    const v::kdl::Vector6 accOut = v::rtl::poseFromPlanner(acc);
    // Cartesian and joint commands are written together from the same solution, so the flange pose
    // in the live state matches the commanded joints. One index serves both because the pose has
    // six components and the arm six joints.
    for (int i = 0; i < 6; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        state.cartCommandPose[k] = poseOut[i];
        state.cartCommandVelocity[k] = velOut[i];
        state.cartCommandAcceleration[k] = accOut[i];
        state.commandPosition[k] = q[i] * v::mbl::deg2rad;
        state.commandVelocity[k] = qd[i] * v::mbl::deg2rad;
        state.commandAcceleration[k] = qdd[i] * v::mbl::deg2rad;
    }
}

}  // namespace rc::control
