#include "control/motion/ForceControl6.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/model/DataBlock.h"
#include "control/model/ForceSensor.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/motion/JointOffsets.h"
#include "kdl/Solver6.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "mbl/Frame.h"
#include "mbl/PoseArray.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "common/CyclePeriods.h"

namespace rc::control {

namespace {

using v::mbl::arrayOf;
using v::mbl::frameOf;
using v::mbl::poseOf;
using v::mbl::product;
using v::mbl::vectorOf;
using v::mbl::Frame;
using v::mbl::Matrix3;
using v::mbl::Vector3;
using v::mbl::Vector6;
using Axes = ForceControl::Axes;

using v::mbl::m2mm;
constexpr int kRampStopped = 3;  // StopCat1 state: at rest
constexpr double kSingularEdge = 1e-6;
using v::common::kArmJoints;
using v::common::kArmCycle;
using v::common::kCartesianAxes;
using v::common::kRotationAxes;
using v::common::kTranslationAxes;
constexpr std::size_t kErrorTextSize = 64;

constexpr const char* kKinematicsTitle = "Force control kinematics calculation error";
constexpr const char* kSingularityTitle = "Force control encountered singularity";
constexpr const char* kElbowDetail = "Robot in elbow singularity posture, force control is aborted";
constexpr const char* kWristDetail = "Robot in wrist singularity posture, force control is aborted";
constexpr const char* kShoulderDetail = "Robot in shoulder singularity posture, force control is aborted";

// The plain solver operations take mm and deg.
using v::mbl::toMmDeg;
using v::mbl::toMRad;

// The measured tool pose: the flange pose times the tool on the flange.
Axes toolPoseOf(const Axes& flangePose, const Frame& tcp) { return poseOf(product(frameOf(flangePose), tcp)); }

// A pose whose frame, and every frame and Jacobian built from it and another
// such pose, holds finite numbers only: all six values finite and the
// position within this many metres of the origin (far beyond any arm).
constexpr double kBoundedLength = 1e100;
bool bounded(const Axes& pose) {
    for (std::size_t k = 0; k < kCartesianAxes; ++k) {
        if (!std::isfinite(pose[k])) return false;
        if (k < kTranslationAxes && std::fabs(pose[k]) > kBoundedLength) return false;
    }
    return true;
}

bool sameBits(const Vector6& v, const Axes& a) { return std::memcmp(v.data(), a.data(), sizeof a) == 0; }
bool sameBits(const Axes& a, const Axes& b) { return std::memcmp(a.data(), b.data(), sizeof a) == 0; }

bool allZero(const Axes& w) {
    for (double x : w)
        if (x != 0.0) return false;
    return true;
}

// Both triples of a six-vector turned by R.
Axes rotateTriples(const Matrix3& R, const Axes& w) {
    const Vector3 f = R * Vector3{w[0], w[1], w[2]};
    const Vector3 m = R * Vector3{w[3], w[4], w[5]};
    return {f[0], f[1], f[2], m[0], m[1], m[2]};
}

const char* translated(const char* text) {
    const std::string& t = LanguageTable::find(text);
    return t.empty() ? text : t.c_str();
}

bool sameFrames(const v::kdl::RobotSolver::FrameSet& a, const v::kdl::RobotSolver::FrameSet& b) {
    if (a.given != b.given) return false;
    return !a.given || (std::memcmp(&a.tool, &b.tool, sizeof a.tool) == 0 &&
                        std::memcmp(&a.user, &b.user, sizeof a.user) == 0 &&
                        std::memcmp(&a.base, &b.base, sizeof a.base) == 0);
}

// The solver's frames as they were, put back exactly when the scope ends
// (frames set again from the very poses in force are those frames already:
// the control law and the singularity check set the same ones each tick).
class SavedFrames {
public:
    explicit SavedFrames(v::kdl::Solver6& s) : solver_(s), frames_(s.frames()) {}
    ~SavedFrames() {
        if (!sameFrames(solver_.frames(), frames_)) solver_.restoreFrames(frames_);
    }
    SavedFrames(const SavedFrames&) = delete;
    SavedFrames& operator=(const SavedFrames&) = delete;

private:
    v::kdl::Solver6& solver_;
    v::kdl::RobotSolver::FrameSet frames_;
};

// det(A) by LU decomposition with partial pivoting.
double determinant(v::mbl::Matrix6 A) {
    double det = 1.0;
    for (int c = 0; c < 6; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 6; ++r) {
            if (std::fabs(A(r, c)) > std::fabs(A(pivot, c))) pivot = r;
        }
        if (A(pivot, c) == 0.0) return 0.0;
        if (pivot != c) {
            for (int k = 0; k < 6; ++k) std::swap(A(pivot, k), A(c, k));
            det = -det;
        }
        det *= A(c, c);
        for (int r = c + 1; r < 6; ++r) {
            const double f = A(r, c) / A(c, c);
            for (int k = c; k < 6; ++k) A(r, k) -= f * A(c, k);
        }
    }
    return det;
}

// A distance from a singularity that was at or outside the slow-down
// band's inner edge at the previous check and is inside it now: the edge
// was crossed between two checks, which the factor alone (0 only at the
// edge itself) does not see.
bool crossedInnerEdge(double now, double previous, double inner) { return now < inner && previous >= inner; }

}  // namespace

ForceControl6::ForceControl6(RobotModel* model, RobotState* state) : ForceControl(model, state) {
    if (robotModel != nullptr && robotModel->chain != nullptr) {
        solver = std::make_unique<v::kdl::Solver6>(*robotModel->chain, kArmCycle);
        waitSolver = std::make_unique<v::kdl::Solver6>(*robotModel->chain, kArmCycle);
    }
}

ForceControl6::~ForceControl6() = default;

int ForceControl6::init() {
    adaptiveAdmittance->switchAdaptiveType(AdaptiveAdmittanceControl::kFixedGain);
    adaptiveAdmittance->init();
    if (robotState) {
        RobotState& s = *robotState;
        for (std::size_t j = 0; j < kJoints; ++j) s.commandPosition[j] += s.offsetPosition[j];
        // Without a Cartesian correction the commanded pose stays as it is
        // (not re-read through a frame, which could rewrite its angles).
        if (s.cartOffsetPose != Axes{}) {
            s.cartCommandPose = poseOf(product(frameOf(s.cartCommandPose), frameOf(s.cartOffsetPose)));
        }
        s.offsetPosition.fill(0.0);
        s.offsetVelocity.fill(0.0);
        s.offsetAcceleration.fill(0.0);
        s.cartOffsetPose.fill(0.0);
        s.cartOffsetVelocity.fill(0.0);
        s.cartOffsetAcceleration.fill(0.0);
        s.cartForceCommand = s.refFlangeForce;
        s.cartForceAux = s.refBaseForce;
    }
    activeParams = pendingParams;
    rampTime = 0.0;
    jointLimit.reset();
    prevJointBias.fill(0.0);
    prevJointVelBias.fill(0.0);
    prevCartBias.fill(0.0);
    prevCartVelBias.fill(0.0);
    // While force control stays on (a failure's reset, or the arm cycle's
    // reset of a move interrupted by a stop) the move's wait conditions
    // stay: the move ends by them once it goes on.
    if (!restarting && !GlobalValue::s_data_robot.forceControlActive) resetWaitState();
    return 0;
}

const ForceControl6::SettingFrames& ForceControl6::settingFrames() {
    SettingFrames& F = settingFrames_;
    const ForceControlParams& A = activeParams;
    if (F.valid && std::memcmp(&F.toolOffset, &setting.toolOffset, sizeof(Axes)) == 0 &&
        std::memcmp(&F.tcpBias, &A.tcpBias, sizeof(Axes)) == 0 &&
        std::memcmp(&F.wobjBias, &A.wobjBias, sizeof(Axes)) == 0)
        return F;
    F.toolOffset = setting.toolOffset;
    F.tcpBias = A.tcpBias;
    F.wobjBias = A.wobjBias;
    const Frame Ts = frameOf(setting.toolOffset);
    ForceJacobian(Ts.Inverse().homogeneous, F.carry);
    F.tcp = frameOf(A.tcpBias);
    F.toParamsTool = product(F.tcp.Inverse(), Ts).rotation.matrix;
    F.wobjInverse = frameOf(A.wobjBias).Inverse();
    ForceJacobian(vectorOf(A.wobjBias), F.wobjCarry);
    F.tcpBounded = bounded(A.tcpBias);
    F.valid = true;
    return F;
}

void ForceControl6::feedbackWrench(Axes& fb, Axes& ref, Frame& a) {
    const RobotState& s = *robotState;
    ForceControlParams& A = activeParams;
    Axes f{};
    for (int i = 0; i < kAxes; ++i) {
        const auto k = static_cast<std::size_t>(i);
        f[k] = s.tcpForce[k] - s.refFlangeForce[k];
        if (A.filterEnable[k] == kFilterOn) {
            double once = 0.0, twice = 0.0;
            avgFilterA[k].averageFilter(10, f[k], once);
            avgFilterB[k].averageFilter(10, once, twice);
            f[k] = twice;
        }
    }
    // The flange wrench at the tool point of the setting, then turned into
    // the axes of the parameters' tool (the identity when both name one tool).
    const SettingFrames& F = settingFrames();
    const Axes carried = arrayOf(F.carry * vectorOf(f));
    const Axes w = rotateTriples(F.toParamsTool, carried);

    // In work-object axes the feedback is turned from the tool's axes into
    // the work object's, and the reference, given in the work object's
    // axes, back into the tool's: the wrench outputs carry a tool-axes
    // reference (by the tool pose's own turn to the base), so a reference
    // turned into the base here would be turned twice.
    if (A.type == kWobjAxes) {
        a = frameOf(toolPoseOf(s.flangePose, F.tcp));
        const Matrix3 Ru = frameOf(poseOf(product(F.wobjInverse, a))).rotation.matrix;
        fb = rotateTriples(Ru, w);
        ref = rotateTriples(Ru.transpose(), A.refFt);
    } else {
        fb = w;
        ref = A.refFt;
    }
    if (A.moveCorrection) fb = s.moveCorrectionCommand;
    // Smooth dead band: 0 at 0, unchanged at its edge.
    for (std::size_t k = 0; k < static_cast<std::size_t>(kAxes); ++k) {
        const double dz = A.ftDeadzone[k];
        if (dz > 1e-6 && std::fabs(fb[k]) < dz) fb[k] *= 0.5 * (1.0 - std::cos(v::mbl::PI * fb[k] / dz));
    }
}

int ForceControl6::resolveForceControl() {
    if (!robotState || !solver) return raiseKinematics(0);
    RobotState& s = *robotState;
    ForceControlParams& A = activeParams;
    const ForceControlParams& P = pendingParams;

    // The target force follows the pending one every tick, through a
    // raised-cosine ramp after each activation.
    if (rampTime < kRampDuration) {
        const double scale = 0.5 * (1.0 - std::cos(v::mbl::PIx2 * rampTime));
        for (std::size_t k = 0; k < static_cast<std::size_t>(kAxes); ++k) A.refFt[k] = P.refFt[k] * scale;
        rampTime += kArmCycle;
    } else {
        A.refFt = P.refFt;
    }
    AdmittanceControl::ControlParam law;
    law.direction = A.direction;
    law.targetForce = A.refFt;
    law.virtualMass = A.mass;
    law.virtualDamping = A.damp;
    law.virtualStiffness = A.stiff;
    law.velocityUpperLimit = A.velUpper;
    law.velocityLowerLimit = A.velLower;
    adaptiveAdmittance->setControlParam(law);

    Axes fb{}, ref{};
    Frame a;
    feedbackWrench(fb, ref, a);
    adaptiveAdmittance->updateFtFeedback(vectorOf(fb));
    adaptiveAdmittance->updateVeocityFeedback(vectorOf(s.flangeVelocity));
    adaptiveAdmittance->execute();
    Vector6 x, xv, xa;
    adaptiveAdmittance->getResult(x, xv, xa);
    Axes correction = arrayOf(x);
    // The commanded flange pose's frame serves the work-object turn below
    // and the Cartesian offsets at the end (the state's command does not
    // change in between).
    command_.pose = s.cartCommandPose;
    command_.frame = frameOf(s.cartCommandPose);
    command_.valid = true;
    const Frame& command = command_.frame;
    // In work-object axes the law's displacement is a work-object vector;
    // it is applied in the tool point's own frame, so it is turned into
    // that frame (by the transpose of the tool's orientation in the work
    // object).
    if (A.type == kWobjAxes) {
        const SettingFrames& F = settingFrames();
        const Matrix3 RE = product(F.wobjInverse, product(command, F.tcp)).rotation.matrix;
        correction = rotateTriples(RE.transpose(), correction);
    }

    // The correction acts in the commanded tool point's own frame; only the
    // pose is carried there (the law needs no commanded rates), as the
    // solver's millimetre-and-degree form carries it: the pose goes there
    // and back to metres and radians, and its frame is the command's own
    // whenever that trip gives back every bit.
    handFrames(A.tcpBias, A.wobjBias, s.baseFrame);
    Vector6 pu = toMmDeg(s.cartCommandPose);
    v::kdl::RobotSolver::toStandardUnit(pu);
    solver->flangeFrameToUserTool_standard_unit(sameBits(pu, s.cartCommandPose) ? command : frameOf(arrayOf(pu)), pu);
    v::kdl::RobotSolver::fromStandardUnit(pu);
    const Frame displacement(turnOf(correction[3], correction[4], correction[5]),
                             Vector3{correction[0], correction[1], correction[2]});
    // Without user and tool frames the trip often gives the command's own
    // pose back to the bit, and so its frame.
    const Axes inUser = toMRad(pu);
    Vector6 n = toMmDeg(poseOf(product(sameBits(inUser, s.cartCommandPose) ? command : frameOf(inUser), displacement)));
    // The corrected pose's frame as the solver's pose form builds it from
    // the pose in metres and radians; the flange pose often comes back with
    // its bits, and so its frame.
    v::kdl::RobotSolver::toStandardUnit(n);
    const Axes correctedSI = arrayOf(n);
    const Frame corrected = frameOf(correctedSI);
    solver->userToolFrameToFlange_standard_unit(corrected, n);
    v::kdl::RobotSolver::fromStandardUnit(n);
    const Axes target = toMRad(n);

    // The Cartesian offsets are taken over only with the joint offsets that
    // reach them: after a failed inverse kinematics both stay those of the
    // previous cycle and still describe the same arm.
    Reach reached;
    const int r = jointOffsetsFor(target, reached);
    if (r != 0) return r;
    if (reached.held) adaptiveAdmittance->keepShareOfStep(reached.share);
    // A held arm's flange is where the joints commanded put it.
    const Axes c = reached.held ? poseOf(product(command.Inverse(), frameOf(reached.flange)))
                                : poseOf(product(command.Inverse(),
                                                 sameBits(correctedSI, target) ? corrected : frameOf(target)));
    for (std::size_t k = 0; k < static_cast<std::size_t>(kAxes); ++k) {
        const double vel = (c[k] - prevCartBias[k]) / kArmCycle;
        s.cartOffsetPose[k] = c[k];
        s.cartOffsetVelocity[k] = vel;
        s.cartOffsetAcceleration[k] = (vel - prevCartVelBias[k]) / kArmCycle;
        prevCartBias[k] = c[k];
        prevCartVelBias[k] = vel;
    }
    const SettingFrames& F = settingFrames();
    const Vector6 flange = F.wobjCarry * vectorOf(ref);
    // The reference carried from the measured tool pose to the base. Every
    // component of a matrix product is summed from +0, so a zero reference
    // through a finite Jacobian is +0 throughout: in tool axes (where the
    // feedback did not need the tool pose) a finite, bounded flange pose and
    // tool give that without the pose and its Jacobian.
    Vector6 base;
    if (A.type == kWobjAxes || !allZero(ref) || !F.tcpBounded || !bounded(s.flangePose)) {
        if (A.type != kWobjAxes) a = frameOf(toolPoseOf(s.flangePose, F.tcp));
        // The frame's matrix holds the pose's rotation and position as
        // they are: the Jacobian of the pose itself.
        v::mbl::Matrix6 J;
        ForceJacobian(a.homogeneous, J);
        base = J * vectorOf(ref);
    }
    for (std::size_t k = 0; k < static_cast<std::size_t>(kAxes); ++k) {
        s.cartForceCommand[k] = s.refFlangeForce[k] + flange[static_cast<int>(k)];
        s.cartForceAux[k] = s.refBaseForce[k] + base[static_cast<int>(k)];
    }
    return 0;
}

const v::mbl::Rotation& ForceControl6::turnOf(double rx, double ry, double rz) {
    Turn& t = turn_;
    const double angles[kRotationAxes] = {rx, ry, rz};
    const double held[kRotationAxes] = {t.rx, t.ry, t.rz};
    if (t.valid && std::memcmp(angles, held, sizeof angles) == 0) return t.rotation;
    t.rotation = v::mbl::Rotation::fromRPY(rx, ry, rz, v::mbl::XYZ_FIXED);
    t.rx = rx;
    t.ry = ry;
    t.rz = rz;
    t.valid = true;
    return t.rotation;
}

const Frame* ForceControl6::commandFrameFor(const Axes& pose) const {
    return command_.valid && sameBits(command_.pose, pose) ? &command_.frame : nullptr;
}

bool ForceControl6::framesHeld(const Axes& tcp, const Axes& wobj, const Axes& base) const {
    return handed_.valid && std::memcmp(&handed_.tcp, &tcp, sizeof(Axes)) == 0 &&
           std::memcmp(&handed_.wobj, &wobj, sizeof(Axes)) == 0 &&
           std::memcmp(&handed_.base, &base, sizeof(Axes)) == 0;
}

void ForceControl6::handFrames(const Axes& tcp, const Axes& wobj, const Axes& base) {
    if (framesHeld(tcp, wobj, base)) return;
    solver->setToolAndUserFrame(toMmDeg(tcp), toMmDeg(wobj), toMmDeg(base));
    handed_.tcp = tcp;
    handed_.wobj = wobj;
    handed_.base = base;
    handed_.valid = true;
}

int ForceControl6::jointOffsetsFor(const Axes& n, Reach& reached) {
    RobotState& s = *robotState;
    Vector6 seed, q;
    for (std::size_t j = 0; j < kArmJoints; ++j) {
        seed[static_cast<int>(j)] = (s.commandPosition[j] + s.offsetPosition[j]) * v::mbl::rad2deg;
    }
    const int code = solver->ik(seed, toMmDeg(n), true, q, false);
    if (code != 0) return raiseKinematics(code);
    reached = Reach{};
    if (robotModel != nullptr) {
        JointMotionLimit::Joints from{}, held{};
        for (std::size_t j = 0; j < kArmJoints; ++j) {
            from[j] = s.commandPosition[j] + prevJointBias[j];
            held[j] = q[static_cast<int>(j)] * v::mbl::deg2rad;
        }
        reached.share = jointLimit.hold(*robotModel, s, from, held, kArmCycle);
        if (reached.share < 1.0) {
            for (std::size_t j = 0; j < kArmJoints; ++j) q[static_cast<int>(j)] = held[j] * v::mbl::rad2deg;
            reached.held = true;
            Vector6 flange;
            solver->fk(q, flange);
            reached.flange = toMRad(flange);
        }
    }
    writeJointOffsets(s, q, kArmJoints, kArmCycle, prevJointBias, prevJointVelBias);
    return 0;
}

int ForceControl6::pauseForceControl() {
    takeLateRequests();
    if (!robotState || !solver) return raiseKinematics(0);
    RobotState& s = *robotState;
    if (isStopFinished()) {
        // At rest: the corrected pose holds, and the joints start from it
        // at rest whenever the law moves them again.
        jointLimit.reset();
        s.offsetVelocity.fill(0.0);
        s.offsetAcceleration.fill(0.0);
        s.cartOffsetVelocity.fill(0.0);
        s.cartOffsetAcceleration.fill(0.0);
        return 0;
    }
    if (!stopRampStarted) {
        const double acc = robotModel ? robotModel->tcpAccLimit : 0.0;
        const double jerk = robotModel ? robotModel->tcpJerkLimit : 0.0;
        const double rotAcc = robotModel ? robotModel->motionPara.posture_acc_factor : 0.0;
        const double rotJerk = robotModel ? robotModel->motionPara.posture_jerk_factor : 0.0;
        for (std::size_t k = 0; k < static_cast<std::size_t>(kAxes); ++k) {
            const bool translation = k < kTranslationAxes;
            const double unit = translation ? m2mm : v::mbl::rad2deg;
            v::tpl::StopCat1Input in;
            in.position = s.cartOffsetPose[k] * unit;
            in.velocity = s.cartOffsetVelocity[k] * unit;
            in.acceleration = s.cartOffsetAcceleration[k] * unit;
            in.deceleration = translation ? acc * m2mm : acc * rotAcc * v::mbl::rad2deg;
            in.jerk = translation ? jerk * m2mm : jerk * rotJerk * v::mbl::rad2deg;
            in.cycle = kArmCycle;
            stopRamps[k].reset();
            stopRamps[k].init(in);
        }
        stopRampStarted = true;
    }
    bool atRest = true;
    const Axes heldPose = s.cartOffsetPose, heldVelocity = s.cartOffsetVelocity,
               heldAcceleration = s.cartOffsetAcceleration;
    for (std::size_t k = 0; k < static_cast<std::size_t>(kAxes); ++k) {
        const double unit = k < kTranslationAxes ? m2mm : v::mbl::rad2deg;
        stopRamps[k].excute();
        v::tpl::StopCat1Output out;
        stopRamps[k].getResult(out);
        s.cartOffsetPose[k] = out.position / unit;
        s.cartOffsetVelocity[k] = out.velocity / unit;
        s.cartOffsetAcceleration[k] = out.acceleration / unit;
        atRest = atRest && out.state == kRampStopped;
    }
    const Frame command = frameOf(s.cartCommandPose);
    const Axes n = poseOf(product(command, frameOf(s.cartOffsetPose)));
    Reach reached;
    const int r = jointOffsetsFor(n, reached);
    if (r != 0) {
        // The joints keep the previous cycle's offsets: so does the flange.
        s.cartOffsetPose = heldPose;
        s.cartOffsetVelocity = heldVelocity;
        s.cartOffsetAcceleration = heldAcceleration;
        return r;
    }
    // The flange stays where the joints commanded put it.
    if (reached.held) s.cartOffsetPose = poseOf(product(command.Inverse(), frameOf(reached.flange)));
    if (atRest) stopFinished.store(true, std::memory_order_release);
    return 0;
}

void ForceControl6::scaleLimits(double s, bool approaching, const Axes& c) {
    if (!approaching) return;
    ForceControlParams& A = activeParams;
    for (std::size_t k = 0; k < static_cast<std::size_t>(kAxes); ++k) {
        if (A.direction[k] == 0) continue;
        // Only the side towards which the offset moved is slowed.
        if (c[k] < cart_bias_tmp[k]) {
            A.velLower[k] *= s * s;
        } else {
            A.velUpper[k] *= s * s;
        }
    }
}

int ForceControl6::checkSingularity() {
    if (!robotState || !solver) return 0;
    const RobotState& s = *robotState;
    ForceControlParams& A = activeParams;
    JointVector q{};
    for (std::size_t j = 0; j < kJoints; ++j) q[j] = (s.commandPosition[j] + s.offsetPosition[j]) * v::mbl::rad2deg;
    Vector6 q6;
    for (std::size_t j = 0; j < kArmJoints; ++j) q6[static_cast<int>(j)] = q[j];
    Vector6 flange;
    Axes pose{};
    Axes c = s.cartOffsetPose;
    solver->fk(q6, flange);
    // The flange's frame as the solver's pose form builds it from the pose
    // in metres and radians.
    Vector6 flangeSI = flange;
    v::kdl::RobotSolver::toStandardUnit(flangeSI);
    const Frame flangeFrame = frameOf(arrayOf(flangeSI));
    if (framesHeld(A.tcpBias, A.wobjBias, s.baseFrame)) {
        // The control law of this tick set these very frames.
        solver->flangeFrameToUserTool_standard_unit(flangeFrame, flange);
    } else {
        // The same frames, in the same units, as the control law hands over;
        // those the solver held come back afterwards (and handFrames still
        // names them).
        SavedFrames saved(*solver);
        solver->setToolAndUserFrame(toMmDeg(A.tcpBias), toMmDeg(A.wobjBias), toMmDeg(s.baseFrame));
        solver->flangeFrameToUserTool_standard_unit(flangeFrame, flange);
    }
    v::kdl::RobotSolver::fromStandardUnit(flange);
    pose = toMRad(flange);
    // The tool's orientation at the pose: it turns a work-object offset and
    // gives the wrist point below. Without user and tool frames the pose
    // often comes back as the flange's to the bit, and so its frame.
    const Matrix3 R = sameBits(flangeSI, pose) ? flangeFrame.rotation.matrix : frameOf(pose).rotation.matrix;
    if (A.type == kWobjAxes) c = rotateTriples(R, c);
    if (!singularityPrimed) {
        joint_pos_tmp = q;
        cart_bias_tmp = c;
        singularityPrimed = true;
    }
    A.velUpper = pendingParams.velUpper;
    A.velLower = pendingParams.velLower;

    // Elbow.
    double x = std::fabs(q[2]);
    if (x <= kElbowOuter) {
        const double sc = x < kElbowInner ? 1.0 : (x - kElbowInner) / (kElbowOuter - kElbowInner);
        if (sc < kSingularEdge || crossedInnerEdge(x, std::fabs(joint_pos_tmp[2]), kElbowInner))
            return raiseSingularity(kElbowDetail);
        scaleLimits(sc, x < std::fabs(joint_pos_tmp[2]) + kSingularEdge, c);
    }
    // Wrist.
    x = std::fabs(q[4]);
    if (x <= kWristOuter) {
        const double sc = x < kWristInner ? 1.0 : (x - kWristInner) / (kWristOuter - kWristInner);
        if (sc < kSingularEdge || crossedInnerEdge(x, std::fabs(joint_pos_tmp[4]), kWristInner))
            return raiseSingularity(kWristDetail);
        scaleLimits(sc, x < std::fabs(joint_pos_tmp[4]) + kSingularEdge, c);
    }
    // Shoulder: the distance of the wrist point from the first axis.
    const double a = robotModel ? robotModel->shoulderCheckAxialLength : 0.0;
    const double b = robotModel ? robotModel->shoulderCheckRadialOffset : 0.0;
    const double dx = pose[0] - R(0, 2) * a;
    const double dy = pose[1] - R(1, 2) * a;
    const double d = (std::sqrt(dx * dx + dy * dy) - b) * m2mm;
    double sc = 1.0;
    if (std::fabs(d) <= kShoulderOuter && std::fabs(d) >= kShoulderInner) {
        sc = (std::fabs(d) - kShoulderInner) / (kShoulderOuter - kShoulderInner);
        if (sc <= kSingularEdge) return raiseSingularity(kShoulderDetail);
    } else if (crossedInnerEdge(std::fabs(d), std::fabs(preDist), kShoulderInner)) {
        return raiseSingularity(kShoulderDetail);
    }
    scaleLimits(sc, d < preDist + kSingularEdge, c);

    cart_bias_tmp = c;
    preDist = d;
    joint_pos_tmp = q;
    return 0;
}

double ForceControl6::getRobotOperability(const JointVector& q) {
    if (!solver) return 0.0;
    Vector6 qd;
    for (std::size_t j = 0; j < kArmJoints; ++j) qd[static_cast<int>(j)] = q[j] * v::mbl::rad2deg;
    v::mbl::Matrix6 J;
    if (solver->jac(qd, J) != 0) return 0.0;
    const double det = determinant(J * J.transpose());
    return det > 0.0 ? std::sqrt(det) : 0.0;
}

int ForceControl6::raiseKinematics(int code) {
    char detail[kErrorTextSize];
    std::snprintf(detail, sizeof detail, "0x%X", static_cast<unsigned>(code));
    const RCError error(0, kErrorCategory, kKinematicsErrorNumber, translated(kKinematicsTitle), detail,
                        RCError::PAUSE, true, true, "", 0, true);
    return static_cast<int>(error.code);
}

int ForceControl6::raiseSingularity(const char* detail) {
    const RCError error(0, kErrorCategory, kKinematicsErrorNumber, translated(kSingularityTitle), translated(detail),
                        RCError::PAUSE, true, true, "", 0, true);
    return static_cast<int>(error.code);
}

bool ForceControl6::checkWaitCondition() {
    const WaitInputs& in = latestWaitInputs();
    // A wait posted but not yet taken by the cycle has not begun: the record
    // still holds the previous wait, whose result is not this one's.
    if (in.logicSerial != postedWaitLogicSerial()) return false;
    return waitEvaluation.evaluate(in, GlobalValue::s_data_robot.forceControlActive);
}

}  // namespace rc::control
