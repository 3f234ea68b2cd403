// The tracking law shared by the four kinds, each kind's step, the hand-over
// of a step's commands to the live state, the stop ramps and the reset of
// the filters from the live state.
#include <algorithm>
#include <cmath>
#include <limits>

#include "control/base/GlobalValue.h"
#include "control/model/EAxisScheme.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/JointRange.h"
#include "control/model/RobotState.h"
#include "control/motion/ServoMoveFollower.h"
#include "kdl/Solver6.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "mbl/Frame.h"
#include "common/CartesianAxes.h"
#include "common/CyclePeriods.h"

namespace rc::control {

namespace {

using v::kdl::Vector6;

using v::mbl::m2mm;
using v::mbl::mm2m;
using v::common::kArmCycle;
using v::common::kCartesianAxes;
using v::common::kTranslationAxes;
using Pose = std::array<double, kCartesianAxes>;
// A target within this share of its travel from the start (plus the kind's
// tolerance) counts as reached.
constexpr double kArrivalShare = 0.05;
constexpr double kJointTolerance = 1e-5;        // rad
constexpr double kJointStill = 0.0017453292519943296;  // rad/s: 0.1 deg/s
constexpr double kCartTolerance = 1e-6;         // m, rad
constexpr double kCartStill = 0.001;            // m/s, rad/s
constexpr int kStopRampAtRest = 3;                  // the stop ramp's output state at standstill
// The stop ramp's own range of decelerations (deg/s^2) and its jerk for
// one (1/s), and a bound on the ticks of any of its ramps (a ramp from the
// fastest joint at the least deceleration lasts a few seconds).
constexpr double kLeastRampDeceleration = 100.0;
constexpr double kMostRampDeceleration = 3000.0;
constexpr double kRampJerkPerDeceleration = 50.0;
constexpr int kMostRampTicks = 5000;
constexpr std::int32_t kSchemeInstalled = 1;    // a scheme that carries the arm's base
constexpr bool kContinuous = true;              // the solution nearest the reference joints
constexpr bool kUnused = false;

constexpr const char* kIkPositionFail = "Inverse kinematic position solve fail";
constexpr const char* kIkVelocityFail = "Inverse kinematic velocity solve fail";
constexpr const char* kIkAccelerationFail = "Inverse kinematic acceleration solve fail";
constexpr const char* kFkPositionFail = "Foward kinematic position solve fail";
constexpr const char* kNearSingularity = "Robot approaches singularity";

double toSolverUnit(std::size_t c) { return c < kTranslationAxes ? m2mm : v::mbl::rad2deg; }
double fromSolverUnit(std::size_t c) { return c < kTranslationAxes ? mm2m : v::mbl::deg2rad; }

// A pose in m and rad as the solver's plain forms take it (mm, deg), and back.
Vector6 toSolver(const Pose& pose) {
    Vector6 out;
    for (std::size_t c = 0; c < kCartesianAxes; ++c) out[static_cast<int>(c)] = pose[c] * toSolverUnit(c);
    return out;
}
Pose fromSolver(const Vector6& pose) {
    Pose out{};
    for (std::size_t c = 0; c < kCartesianAxes; ++c) out[c] = pose[static_cast<int>(c)] * fromSolverUnit(c);
    return out;
}
Vector6 asVector(const std::array<double, 6>& v) {
    Vector6 out;
    for (std::size_t c = 0; c < 6; ++c) out[static_cast<int>(c)] = v[c];
    return out;
}
std::array<double, 6> asArray(const Vector6& v) {
    std::array<double, 6> out{};
    for (std::size_t c = 0; c < 6; ++c) out[c] = v[static_cast<int>(c)];
    return out;
}

// a . b as homogeneous transforms of x, y, z and fixed-axis angles.
Pose compose(const Pose& a, const Pose& b) {
    using v::mbl::Frame;
    const Frame fa = Frame::fromCartVector(asVector(a), v::mbl::XYZ_FIXED);
    const Frame fb = Frame::fromCartVector(asVector(b), v::mbl::XYZ_FIXED);
    return asArray(Frame(v::mbl::Matrix4(fa.homogeneous * fb.homogeneous)).toCartVector(v::mbl::XYZ_FIXED));
}

// The time constant of a braked joint's last approach to its bound: its
// speed falls with the room left, so that the deceleration has faded out
// when it comes to rest. The drive follows the command with a lag; a
// command that stops at full deceleration leaves the drive moving, to pass
// the command (and the bound) by about the deceleration over the square of
// its bandwidth, where one that fades out in ten cycles leaves it nothing.
constexpr double kBrakeTail = 0.04;  // s

// The longest step d (rad) a joint `room` short of a bound may take this
// cycle at the period T: its speed d / T neither passes sqrt(dec (room -
// d)), on which it would come to rest at half the deceleration `dec`
// (rad/s^2), nor (room - d) / kBrakeTail, on which it closes in on the bound
// with a deceleration that fades (at most dec where the two meet). Taken
// tick after tick, the step never reaches the bound. No deceleration to go
// by leaves the second alone.
double brakeStep(double room, double dec) {
    if (!(room > 0.0)) return 0.0;
    const double tail = room * kArmCycle / (kBrakeTail + kArmCycle);
    if (!(dec > 0.0) || !std::isfinite(dec)) return tail;
    const double aT2 = 0.5 * dec * kArmCycle * kArmCycle;
    // -aT2 + sqrt(aT2^2 + 2 aT2 room), without the cancellation.
    return std::min(tail, 2.0 * aT2 * room / (aT2 + std::sqrt(aT2 * aT2 + 2.0 * aT2 * room)));
}

// The speed (rad/s) every kind keeps arm joint j to, its limit in force
// configured (why: the header).
constexpr double kServoSpeedShare = 0.9;
double servoJointSpeed(const RobotModel& model, std::size_t j) {
    return std::min(model.keptJointSpeed(j), kServoSpeedShare * model.jointSpeedLimit[j]);
}

// Scaled limits: a negative or non-number factor holds the axes.
double nonNegative(double v) { return v > 0.0 ? v : 0.0; }

// The angle target within half a turn of the commanded angle q.
double unwrappedNear(double x, double q) {
    const double d = x - q;
    const double turns = std::trunc((std::fabs(d) + v::mbl::PI) / v::mbl::PIx2);
    return x - (d < 0.0 ? -1.0 : 1.0) * turns * v::mbl::PIx2;
}

// The solver's frames as they were, put back when the scope ends.
class SolverFrames {
public:
    explicit SolverFrames(v::kdl::Solver6& s)
        : solver_(s), tool_(s.getToolCoordinate()), user_(s.getUserCoordinate()), base_(s.getBaseCoordinate()) {}
    ~SolverFrames() { solver_.setToolAndUserFrame(tool_, user_, base_); }
    SolverFrames(const SolverFrames&) = delete;
    SolverFrames& operator=(const SolverFrames&) = delete;

private:
    v::kdl::Solver6& solver_;
    Vector6 tool_;
    Vector6 user_;
    Vector6 base_;
};

}  // namespace

// ---- the tracking law ----

void ServoMoveFollower::trackAxis(std::size_t i, double x, double q, double start, const AxisLaw& law, double& error,
                                  double& acc, double& vel, double& pos) {
    double f1 = 0.0;
    double f = 0.0;
    targetFilter1[i].averageFilter(smooth, x, f1);
    targetFilter2[i].averageFilter(smooth, f1, f);
    const double e = f - q;
    error = e;

    // p = kp e + kd (e - e_prev) / T as one transfer function. Both gains
    // zero leave no law (and no quotient to take).
    const double lead = kArmCycle * kp + kd;
    v::mbl::Vector10 pdNum;
    const v::mbl::Vector10 none;
    pdNum[0] = lead != 0.0 ? -kd / lead : 0.0;
    double p = 0.0;
    pdTf[i].generalTf(lead / kArmCycle, pdNum, none, e, p);

    // r = -kff kd (y - y_prev) / T.
    v::mbl::Vector10 rateNum;
    rateNum[0] = -1.0;
    double r = 0.0;
    feedForwardTf[i].generalTf(-kff * kd / kArmCycle, rateNum, none, law.filteredRate ? f : x, r);

    const double sum = p + r;
    double a = 0.0;
    if (-law.acc < sum && sum < law.acc) {
        a = sum;
    } else if (sum <= -law.acc) {
        a = -law.acc;
    } else if (sum >= law.acc) {
        a = law.acc;
    }  // else a non-number: no acceleration
    const double velPrev = vel;
    velocityTf[i].integral_limit_output(a, law.vel, -law.vel, vel);
    // At the velocity limit the commanded acceleration is what the limit
    // let through: a stop ramp starting from it then does not speed the
    // axis up beyond the limit.
    acc = vel >= law.vel || vel <= -law.vel ? (vel - velPrev) / kArmCycle : a;
    positionTf[i].integral(vel, pos);

    if (std::fabs(pos - x) > kArrivalShare * std::fabs(x - start) + law.tolerance || std::fabs(vel) > law.still) {
        arrived = false;
    }
}

ServoMoveFollower::AxisLaw ServoMoveFollower::jointLaw(std::size_t j, bool filteredRate) const {
    double acc = accLimit;
    double vel = velLimit;
    if (robotModel != nullptr && j < robotModel->jointSpeedLimit.size()) {
        // A limit the model leaves at 0 is not configured: the task's holds.
        const double jointAcc = robotModel->jointAccLimit[j];
        const double jointSpeed = robotModel->jointSpeedLimit[j];
        if (jointAcc > 0.0) acc = std::min(acc, jointAcc);
        // The safety monitor watches the arm's joints only.
        if (jointSpeed > 0.0) {
            vel = std::min(vel, j < kArmJoints ? servoJointSpeed(*robotModel, j) : robotModel->keptJointSpeed(j));
        }
    }
    return AxisLaw{acc, vel, kJointTolerance, kJointStill, filteredRate};
}

int ServoMoveFollower::trackJoints(const double* x, std::size_t count, bool filteredRate) {
    const RobotState& s = *robotState;
    // A joint target the joint range admits may lie beyond reduced limits:
    // the law is led to their bound, so that it slows down onto it as onto
    // a target (the overshoot hold alone would stop it there at full speed,
    // and the drive past it). The held joint arrives only on the bound,
    // within the joint tolerance (its travel counts for nothing: a joint
    // resting short of the bound would not be at the limit), and is kept
    // for the move's end in error (execute).
    heldJoint = -1;
    JointRange range{};
    if (robotModel != nullptr) range = JointRange::narrowedToLimitsInForce(*robotModel);
    arrived = true;
    for (std::size_t j = 0; j < count; ++j) {
        double aim = x[j];
        bool held = false;
        if (robotModel != nullptr && j < kArmJoints) {
            const double inside = std::clamp(aim, range.low[j], range.high[j]);
            held = inside != aim;
            if (held && heldJoint < 0) {
                heldJoint = static_cast<int>(j);
                heldTarget = aim;
            }
            aim = inside;
        }
        const AxisLaw law = jointLaw(j, filteredRate);
        trackAxis(j, aim, s.commandPosition[j], held ? aim : startJoints[j], law, jointError[j], jointAccCmd[j],
                  jointVelCmd[j], jointPosCmd[j]);
        if (held) brakeOntoBound(j, aim, law);
    }
    return 0;
}

void ServoMoveFollower::brakeOntoBound(std::size_t j, double bound, const AxisLaw& law) {
    const RobotState& s = *robotState;
    const double from = s.commandPosition[j];
    const double step = jointPosCmd[j] - from;
    const double toward = bound - from;
    // Only a joint on its way out towards the bound; one beyond it (the
    // limits narrowed under it) comes back as the law takes it.
    if (!(step * toward > 0.0)) return;
    const double allowed = brakeStep(std::fabs(toward), law.acc);
    if (std::fabs(step) <= allowed) return;
    const double pos = from + std::copysign(allowed, step);
    const double vel = (pos - from) / kArmCycle;
    const double acc = (vel - s.commandVelocity[j]) / kArmCycle;
    jointPosCmd[j] = pos;
    jointVelCmd[j] = vel;
    jointAccCmd[j] = acc;
    // The law goes on from the braked motion, not from where it would
    // have been.
    velocityTf[j].init(acc, vel);
    positionTf[j].init(vel, pos);
    if (std::fabs(pos - bound) > law.tolerance || std::fabs(vel) > law.still) arrived = false;
}

int ServoMoveFollower::trackSolution(const Vector6& qDeg) {
    const std::size_t n = std::min<std::size_t>(joints(), kArmJoints);
    std::array<double, kArmJoints> x{};
    for (std::size_t j = 0; j < kArmJoints; ++j) x[j] = qDeg[static_cast<int>(j)] * v::mbl::deg2rad;
    // The frames the target is solved in may move after the task was taken
    // (the base on an external axis): a solution that has left the range
    // holds the commands instead of being tracked.
    if (const int refused = refuseOutsideRange(x.data(), n)) return refused;
    return trackJoints(x.data(), n, false);
}

// ---- the kinds ----

int ServoMoveFollower::servoJ() { return trackJoints(target.data(), joints(), true); }

int ServoMoveFollower::servoJPos() {
    if (!solver) return raise(kIkPositionFail);
    const RobotState& s = *robotState;
    Vector6 flange;
    {
        const SolverFrames kept(*solver);
        solver->setToolAndUserFrame(toSolver(toolFrame), toSolver(userFrame), toSolver(s.baseFrame));
        std::array<double, kCartAxes> pose{};
        std::copy_n(target.begin(), kCartAxes, pose.begin());
        flange = toSolver(pose);
        solver->userToolToFlangeBaseFrame_Euler(flange);
    }
    Vector6 q;
    if (solver->ik(asVector(qNearDeg), flange, kContinuous, q, kUnused) != 0) return raise(kIkPositionFail);
    return trackSolution(q);
}

std::array<double, ServoMoveFollower::kCartAxes> ServoMoveFollower::toolOffsetBase() const {
    std::array<double, kCartAxes> base = robotState->baseFrame;
    const EAxisSchemeView& view = cycleEAxisSchemeLists();
    for (std::size_t s = 0; s < view.configuredCount; ++s) {
        const EAxisScheme* scheme = view.configured[s];
        if (scheme == nullptr || !scheme->getEAxisSchemeValidState()) continue;
        if (scheme->getEAxisSchemeParam().install != kSchemeInstalled) continue;
        base = compose(base, scheme->getEAxisSchemeEndPos());
    }
    return base;
}

int ServoMoveFollower::servoTcp() {
    if (!solver) return raise(kFkPositionFail);
    const Vector6 reference = asVector(qNearDeg);
    Vector6 refFlange;
    if (solver->fk(reference, refFlange) != 0) return raise(kFkPositionFail);
    Vector6 q;
    int code = 0;
    {
        const SolverFrames kept(*solver);
        solver->setToolAndUserFrame(toSolver(toolFrame), toSolver(userFrame), toSolver(toolOffsetBase()));
        Vector6 tcp = refFlange;
        solver->flangeBaseToUserToolFrame_Euler(tcp);
        std::array<double, kCartAxes> offset{};
        std::copy_n(target.begin(), kCartAxes, offset.begin());
        Vector6 flange = toSolver(compose(fromSolver(tcp), offset));
        solver->userToolToFlangeBaseFrame_Euler(flange);
        code = solver->ik(reference, flange, kContinuous, q, kUnused);
    }
    if (code != 0) return raise(kIkPositionFail);
    return trackSolution(q);
}

int ServoMoveFollower::servoL() {
    if (!solver) return raise(kIkPositionFail);
    const RobotState& s = *robotState;
    solver->setToolAndUserFrame(toSolver(toolFrame), toSolver(userFrame), toSolver(s.baseFrame));
    std::array<double, kCartAxes> pose{};
    std::copy_n(target.begin(), kCartAxes, pose.begin());
    Vector6 flangeSolver = toSolver(pose);
    solver->userToolToFlangeBaseFrame_Euler(flangeSolver);
    const std::array<double, kCartAxes> flange = fromSolver(flangeSolver);
    lineEnd = flange;

    const RobotMotionPara* para = robotModel != nullptr ? &robotModel->motionPara : nullptr;
    const double accFactor = para != nullptr ? para->posture_acc_factor : 0.0;
    const double velFactor = para != nullptr ? para->posture_velo_factor : 0.0;
    // The orientation factors are degrees of turn per millimetre of travel.
    const AxisLaw position{accLimit, velLimit, kCartTolerance, kCartStill, true};
    const AxisLaw orientation{nonNegative(accLimit * m2mm * accFactor * v::mbl::deg2rad),
                              nonNegative(velLimit * m2mm * velFactor * v::mbl::deg2rad), kCartTolerance,
                              kCartStill, true};
    for (std::size_t c = 0; c < kCartAxes; ++c) lineAcc[c] = c >= kTranslationAxes ? orientation.acc : position.acc;
    arrived = true;
    for (std::size_t c = 0; c < kCartAxes; ++c) {
        const double q = s.cartCommandPose[c];
        const bool angle = c >= kTranslationAxes;
        const double x = angle ? unwrappedNear(flange[c], q) : flange[c];
        trackAxis(c, x, q, startCartPose[c], angle ? orientation : position, cartError[c], cartAccCmd[c],
                  cartVelCmd[c], cartPosCmd[c]);
    }
    return 0;
}

// ---- output ----

void ServoMoveFollower::writeJointCommands() {
    RobotState& s = *robotState;
    std::array<double, kArmJoints> was{};
    for (std::size_t j = 0; j < std::min<std::size_t>(joints(), kArmJoints); ++j) was[j] = s.commandPosition[j];
    for (std::size_t j = 0; j < joints(); ++j) {
        s.commandPosition[j] = jointPosCmd[j];
        s.commandVelocity[j] = jointVelCmd[j];
        s.commandAcceleration[j] = jointAccCmd[j];
    }
    if (robotModel == nullptr) return;
    // A target on a joint's bound is a legitimate one, but the law's
    // overshoot carries the joint past it: the joint stands on the bound
    // instead, and its integrators with it (the law's feedback is the
    // command: integrators left beyond would run on undamped). The bound is
    // that of the range narrowed to the limits in force: a target the range
    // admits may lie beyond reduced limits, where the safety monitor would
    // stop the arm; the joint stands on them instead. A joint that stood
    // beyond them (the limits narrowed under it) is held only where it
    // stood, never put onto the bound in one tick, a jump the drive cannot
    // follow: its law takes it back.
    const JointRange range = JointRange::narrowedToLimitsInForce(*robotModel);
    for (std::size_t j = 0; j < std::min<std::size_t>(joints(), kArmJoints); ++j) {
        const double q = jointPosCmd[j];
        const double low = std::min(range.low[j], was[j]);
        const double high = std::max(range.high[j], was[j]);
        if (!(q < low || q > high)) continue;
        const double held = q < low ? low : high;
        jointPosCmd[j] = held;
        jointVelCmd[j] = 0.0;
        jointAccCmd[j] = 0.0;
        velocityTf[j].init(0.0, 0.0);
        positionTf[j].init(0.0, held);
        s.commandPosition[j] = held;
        s.commandVelocity[j] = 0.0;
        s.commandAcceleration[j] = 0.0;
    }
}

void ServoMoveFollower::cartesianFromJoints() {
    if (!solver || joints() < kArmJoints) return;
    RobotState& s = *robotState;
    Vector6 q;
    Vector6 qd;
    Vector6 qdd;
    for (std::size_t j = 0; j < kArmJoints; ++j) {
        const int i = static_cast<int>(j);
        q[i] = s.commandPosition[j] * v::mbl::rad2deg;
        qd[i] = s.commandVelocity[j] * v::mbl::rad2deg;
        qdd[i] = s.commandAcceleration[j] * v::mbl::rad2deg;
    }
    Vector6 pose;
    Vector6 vel;
    Vector6 acc;
    // The joints are commanded already; a failed forward solution leaves
    // nothing to refuse.
    (void)solver->fk(q, pose);
    (void)solver->fkvelo_Euler(q, qd, vel);
    (void)solver->fkacc_Euler(q, qd, qdd, acc);
    s.cartCommandPose = fromSolver(pose);
    s.cartCommandVelocity = fromSolver(vel);
    s.cartCommandAcceleration = fromSolver(acc);
}

double ServoMoveFollower::linearStepShare(const Vector6& qDeg) {
    heldJoint = -1;
    if (robotModel == nullptr) return 1.0;
    const RobotState& s = *robotState;
    const JointRange range = JointRange::narrowedToLimitsInForce(*robotModel);
    const std::size_t n = std::min<std::size_t>(joints(), kArmJoints);
    std::array<double, kArmJoints> step{};
    for (std::size_t j = 0; j < n; ++j) step[j] = qDeg[static_cast<int>(j)] * v::mbl::deg2rad - s.commandPosition[j];
    double share = 1.0;
    for (std::size_t j = 0; j < n; ++j) {
        const double d = std::fabs(step[j]);
        if (!(d > 0.0)) continue;
        const double from = s.commandPosition[j];
        const double room = step[j] > 0.0 ? range.high[j] - from : from - range.low[j];
        // Slowing the line slows every joint and every axis in proportion:
        // the joint's deceleration is the most with which no joint passes
        // its own limit and no axis the law's.
        double dec = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < n; ++i) {
            const double acc = robotModel->jointAccLimit[i];
            if (acc > 0.0 && std::fabs(step[i]) > 0.0) dec = std::min(dec, acc * d / std::fabs(step[i]));
        }
        for (std::size_t c = 0; c < kCartAxes; ++c) {
            const double axisStep = std::fabs(cartPosCmd[c] - s.cartCommandPose[c]);
            if (axisStep > 0.0) dec = std::min(dec, lineAcc[c] * d / axisStep);
        }
        const double allowed = brakeStep(room, dec);
        if (d > allowed && allowed / d < share) {
            share = allowed / d;
            heldJoint = static_cast<int>(j);
        }
    }
    // Nor faster than its speed in force allows (servoJointSpeed): the
    // Cartesian law knows nothing of the joints, and a line whose
    // orientation turns several joints at once can run one past its reduced
    // speed into the safety monitor's stop. The line slows as a whole; no
    // joint rests on a bound for it.
    for (std::size_t j = 0; j < n; ++j) {
        const double d = std::fabs(step[j]);
        if (!(d > 0.0) || !(robotModel->jointSpeedLimit[j] > 0.0)) continue;
        const double allowed = servoJointSpeed(*robotModel, j) * kArmCycle;
        if (d > allowed && allowed / d < share) {
            share = allowed / d;
            heldJoint = -1;
        }
    }
    return share;
}

int ServoMoveFollower::passedLimitsInForce(const Vector6& qDeg) const {
    if (robotModel == nullptr) return -1;
    const RobotState& s = *robotState;
    const JointRange inForce = JointRange::narrowedToLimitsInForce(*robotModel);
    // A joint already beyond (the limits narrowed under it) may come back.
    for (std::size_t j = 0; j < std::min<std::size_t>(joints(), kArmJoints); ++j) {
        const double q = qDeg[static_cast<int>(j)] * v::mbl::deg2rad;
        const double was = s.commandPosition[j];
        if ((q > inForce.high[j] && q > was) || (q < inForce.low[j] && q < was)) return static_cast<int>(j);
    }
    return -1;
}

void ServoMoveFollower::slowLinearStep(double share, const Vector6& qDeg) {
    const RobotState& s = *robotState;
    // Slow enough to stop on the spot, every joint: the held joint is at
    // rest before its bound, and the move has gone as far as it may
    // (execute ends it).
    double fastest = 0.0;
    for (std::size_t i = 0; i < std::min<std::size_t>(joints(), kArmJoints); ++i) {
        const double step = qDeg[static_cast<int>(i)] * v::mbl::deg2rad - s.commandPosition[i];
        fastest = std::max(fastest, share * std::fabs(step) / kArmCycle);
    }
    // Only a joint held before its bound brings the line to rest short of
    // its end; one slowed to its speed moves on, however slowly.
    const bool still = heldJoint >= 0 && fastest < kJointStill;
    for (std::size_t c = 0; c < kCartAxes; ++c) {
        const double from = s.cartCommandPose[c];
        const double pos = from + share * (cartPosCmd[c] - from);
        const double vel = still ? 0.0 : (pos - from) / kArmCycle;
        const double acc = still ? 0.0 : (vel - s.cartCommandVelocity[c]) / kArmCycle;
        cartPosCmd[c] = pos;
        cartVelCmd[c] = vel;
        cartAccCmd[c] = acc;
        // The law goes on from the slowed motion, not from where it would
        // have been.
        velocityTf[c].init(acc, vel);
        positionTf[c].init(vel, pos);
    }
    arrived = still;
    if (still) {
        // The record names the joint at the line's end.
        Vector6 end;
        const int j = heldJoint;
        heldTarget = solver->ik(qDeg, toSolver(lineEnd), kContinuous, end, kUnused) == 0
                         ? end[j] * v::mbl::deg2rad
                         : qDeg[j] * v::mbl::deg2rad;
    }
}

int ServoMoveFollower::commandHandle() {
    RobotState& s = *robotState;
    if (servoType == kJoint || servoType == kJointPose || servoType == kToolOffset) {
        writeJointCommands();
        cartesianFromJoints();
        return 0;
    }
    if (servoType != kLinear) return 0;
    if (!solver) return raise(kIkPositionFail);
    Vector6 q;
    Vector6 qd;
    Vector6 qdd;
    if (solver->ik(asVector(qNearDeg), toSolver(cartPosCmd), kContinuous, q, kUnused) != 0) {
        return raise(kIkPositionFail);
    }
    if (const double share = linearStepShare(q); share < 1.0) {
        slowLinearStep(share, q);
        if (solver->ik(asVector(qNearDeg), toSolver(cartPosCmd), kContinuous, q, kUnused) != 0) {
            return raise(kIkPositionFail);
        }
        // The joints follow a share of the Cartesian step only nearly in
        // proportion: one that would still pass its bound stands where it
        // was, and the line with it.
        if (passedLimitsInForce(q) >= 0) {
            slowLinearStep(0.0, q);
            if (solver->ik(asVector(qNearDeg), toSolver(cartPosCmd), kContinuous, q, kUnused) != 0) {
                return raise(kIkPositionFail);
            }
        }
    }
    if (solver->ikvelo_Euler(toSolver(cartVelCmd), q, qd) != 0) return raise(kIkVelocityFail);
    if (solver->ikacc_Euler(toSolver(cartAccCmd), q, qd, qdd) != 0) return raise(kIkAccelerationFail);
    // The line between two poses inside the range may still leave it: the
    // joints keep the previous tick's commands rather than follow it out.
    std::array<double, kArmJoints> solved{};
    for (std::size_t j = 0; j < kArmJoints; ++j) solved[j] = q[static_cast<int>(j)] * v::mbl::deg2rad;
    const std::size_t arm = std::min<std::size_t>(joints(), kArmJoints);
    if (const int refused = refuseOutsideRange(solved.data(), arm)) return refused;
    // Nor past the limits in force, where the frames moving under the line
    // leave the slowed step no room.
    if (const int passed = passedLimitsInForce(q); passed >= 0) {
        return jointLimitRecord(JointRange::narrowedToLimitsInForce(*robotModel), passed,
                                solved[static_cast<std::size_t>(passed)]);
    }
    // A held tick keeps the Cartesian commands with the joints they belong to.
    s.cartCommandPose = cartPosCmd;
    s.cartCommandVelocity = cartVelCmd;
    s.cartCommandAcceleration = cartAccCmd;
    qNearDeg = asArray(q);
    for (std::size_t j = 0; j < std::min<std::size_t>(joints(), kArmJoints); ++j) {
        const int i = static_cast<int>(j);
        jointPosCmd[j] = q[i] * v::mbl::deg2rad;
        jointVelCmd[j] = qd[i] * v::mbl::deg2rad;
        jointAccCmd[j] = qdd[i] * v::mbl::deg2rad;
        s.commandPosition[j] = jointPosCmd[j];
        s.commandVelocity[j] = jointVelCmd[j];
        s.commandAcceleration[j] = jointAccCmd[j];
    }
    if (checkSingular() != 0) return raise(kNearSingularity);
    return 0;
}

int ServoMoveFollower::stopHandle() {
    RobotState& s = *robotState;
    stopFinished = true;
    if (!rampStarted) {
        for (std::size_t j = 0; j < joints(); ++j) {
            v::tpl::StopCat1Input in;
            in.position = s.commandPosition[j] * v::mbl::rad2deg;
            in.velocity = s.commandVelocity[j] * v::mbl::rad2deg;
            in.acceleration = s.commandAcceleration[j] * v::mbl::rad2deg;
            in.deceleration = 0.0;  // the ramp picks its limits from the motion it starts from
            in.jerk = 0.0;
            in.cycle = kArmCycle;
            startStopRamp(j, in);
        }
        rampStarted = true;
    }
    for (std::size_t j = 0; j < joints(); ++j) {
        stopRamps[j].excute();
        v::tpl::StopCat1Output out;
        stopRamps[j].getResult(out);
        // A joint no ramp stops in time stands on its bound instead.
        const double bound = rampBound[j];
        if (rampUp[j] ? out.position > bound : out.position < bound) {
            out.position = bound;
            out.velocity = 0.0;
            out.acceleration = 0.0;
        }
        s.commandPosition[j] = out.position * v::mbl::deg2rad;
        s.commandVelocity[j] = out.velocity * v::mbl::deg2rad;
        s.commandAcceleration[j] = out.acceleration * v::mbl::deg2rad;
        if (out.state != kStopRampAtRest) stopFinished = false;
    }
    cartesianFromJoints();
    return 0;
}

void ServoMoveFollower::startStopRamp(std::size_t j, v::tpl::StopCat1Input in) {
    v::tpl::StopCat1& ramp = stopRamps[j];
    ramp.reset();
    ramp.init(in);
    rampBound[j] = std::numeric_limits<double>::quiet_NaN();
    if (robotModel == nullptr || j >= kArmJoints || in.velocity == 0.0) return;
    const JointRange range = JointRange::narrowedToLimitsInForce(*robotModel);
    const double bound = (in.velocity > 0.0 ? range.high[j] : range.low[j]) * v::mbl::rad2deg;
    // Where a ramp ends, run on a copy of it.
    const auto endOf = [](v::tpl::StopCat1 probe) {
        for (int k = 0; k < kMostRampTicks && probe.excute() == 1; ++k) {
        }
        v::tpl::StopCat1Output out;
        probe.getResult(out);
        return out.position;
    };
    const auto before = [&](double end) { return in.velocity > 0.0 ? end <= bound : end >= bound; };
    // A joint already beyond (the limits narrowed under it) is not held.
    if (!before(in.position)) return;
    rampBound[j] = bound;
    rampUp[j] = in.velocity > 0.0;
    if (before(endOf(ramp))) return;
    // The ramp chosen from the motion alone runs past the bound: a steeper
    // one of the ramp's own range (deceleration doubled up to its most,
    // jerk 50 times the deceleration) that ends before it, else the
    // steepest, the bound holding what it leaves.
    for (double dec = 2.0 * kLeastRampDeceleration;; dec = std::min(2.0 * dec, kMostRampDeceleration)) {
        in.deceleration = dec;
        in.jerk = kRampJerkPerDeceleration * dec;
        ramp.reset();
        ramp.init(in);
        if (dec >= kMostRampDeceleration || before(endOf(ramp))) return;
    }
}

int ServoMoveFollower::resetController() {
    if (robotState == nullptr) return 0;
    const RobotState& s = *robotState;
    if (servoType == kJoint || servoType == kJointPose || servoType == kToolOffset) {
        for (std::size_t j = 0; j < joints(); ++j)
            primeChannel(j, jointError[j], s.commandPosition[j], s.commandVelocity[j], s.commandAcceleration[j]);
    } else if (servoType == kLinear) {
        for (std::size_t c = 0; c < kCartAxes; ++c)
            primeChannel(c, cartError[c], s.cartCommandPose[c], s.cartCommandVelocity[c], s.cartCommandAcceleration[c]);
    }
    return 0;
}

void ServoMoveFollower::primeChannel(std::size_t i, double error, double p, double pd, double pdd) {
    pdTf[i].init(error, pdd);
    feedForwardTf[i].init(p, pdd);
    velocityTf[i].init(pdd, pd);
    positionTf[i].init(pd, p);
    targetFilter1[i].init(p);
    targetFilter2[i].init(p);
}

int ServoMoveFollower::checkSingular() {
    if (!solver) return 0;
    Vector6 q;
    for (std::size_t j = 0; j < kArmJoints; ++j) q[static_cast<int>(j)] = robotState->commandPosition[j];
    return solver->checkSingular_SU(q);
}

// ---- taking a task ----

// A pose target the arm cannot reach, or reaches only with joints beyond
// their range, is refused: its record is raised and its code returned; else 0.
int ServoMoveFollower::checkReachable() {
    Vector6 reference;
    for (std::size_t j = 0; j < kArmJoints; ++j) reference[static_cast<int>(j)] = qNear[j];
    std::array<double, kCartAxes> goal{};
    std::copy_n(target.begin(), kCartAxes, goal.begin());
    if (servoType == kToolOffset) {
        Vector6 flange;
        if (solver->fk_standard_unit(reference, flange) != 0) return raise(kFkPositionFail);
        solver->flangeBaseToUserToolFrame_Euler_standard_unit(flange);
        goal = compose(asArray(flange), goal);
    }
    Vector6 flange = asVector(goal);
    solver->userToolToFlangeBaseFrame_Euler_standard_unit(flange);
    Vector6 q;
    if (solver->ik_standard_unit(reference, flange, kContinuous, q, kUnused) != 0) return raise(kIkPositionFail);
    std::array<double, kArmJoints> joints{};
    for (std::size_t j = 0; j < kArmJoints; ++j) joints[j] = q[static_cast<int>(j)];
    return refuseOutsideRange(joints.data(), kArmJoints);
}

}  // namespace rc::control
