/*
 * Runs a request through fixed steps that hand their results on in member fields. The path step
 * puts signed per-axis distances into pathCoeffs, the law step plans their absolute values and
 * keeps signs and ratios in axisScale, and sampling multiplies a lead-axis position by axisScale
 * to recover the other axes. Steps report through errorCode, and execute stops at the first
 * nonzero one. The setters belong before execute, and setTrajParams again before each new run,
 * because the steps overwrite parts of pathInput and motionInput.
 */
#include "rtl/online/CalTrajInfo.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "kdl/Chain.h"
#include "kdl/Solver6.h"
#include "mbl/Constants.h"
#include "mbl/Frame.h"
#include "tpl/law/DoubleSInterp.h"
#include "tpl/law/PlannerCompose.h"
#include "tpl/path/ArcNew.h"
#include "tpl/path/ArcOutputParams.h"
#include "tpl/path/JointNew.h"
#include "tpl/path/JointOutputParams.h"
#include "tpl/path/LineNew.h"
#include "tpl/path/LineOutputParams.h"
#include "tpl/path/OrientationBaseNew.h"
#include "common/CartesianAxes.h"

namespace v {
namespace rtl {

using v::mbl::Vector3;
using v::mbl::Vector6;
using v::tpl::PathType;
using v::common::kFirstRotationAxis;
using v::common::kRotationAxes;
using v::common::kTranslationAxes;

namespace {

// Class field of a path, law or kinematics code (bits 20 to 23).
constexpr int kClassShift = 20;
constexpr int kClassMask = 0xF;
constexpr int kClassError = 2;

// For example, 0x200005 shifted right by 20 gives 2 and counts as an error, while 0x300001 gives 3
// and does not.
bool isErrorClass(int code) { return ((code >> kClassShift) & kClassMask) == kClassError; }

// Takes the top three rows of a homogeneous matrix: columns 0 to 2 are the frame's axes and column
// 3 is its origin.
Vector3 column(const v::mbl::Matrix4& m, int j) { return Vector3{m(0, j), m(1, j), m(2, j)}; }

Vector6 pose(const Vector3& p, const Vector3& rpy) {
    return Vector6{p[0], p[1], p[2], rpy[0], rpy[1], rpy[2]};
}

}  // namespace

// The chain is dereferenced at once to build the solver, so it must not be null.
CalTrajInfo::CalTrajInfo(v::kdl::Chain* chain, double cycle)
    : solver(std::make_shared<v::kdl::Solver6>(*chain, cycle)),
      oriPlanner(std::make_shared<v::tpl::OrientationBaseNew>()),
      linePath(std::make_shared<v::tpl::LineNew>()),
      arcPath(std::make_shared<v::tpl::ArcNew>()),
      jointPath(std::make_shared<v::tpl::JointNew>()),
      lineOutput(std::make_shared<v::tpl::LineOutputParams>()),
      arcOutput(std::make_shared<v::tpl::ArcOutputParams>()),
      jointOutput(std::make_shared<v::tpl::JointOutputParams>()),
      plannerCompose(std::make_shared<v::tpl::PlannerCompose>(kPlannerAxes)),
      leadInterp(std::make_shared<v::tpl::DoubleSInterp>()),
      cycleTime(cycle) {}

CalTrajInfo::~CalTrajInfo() = default;

void CalTrajInfo::setTrajCoordInfo(const Vector6& tool, const Vector6& user, const Vector6& base,
                                   const Vector3& g) {
    toolFrame = tool;
    userFrame = user;
    baseFrame = base;
    gravity = g;
}

// startPoseSI and axisScale are not cleared here. calPathCoeffs and planLaws rewrite the entries
// that a run reads, so those steps must come before any sampling.
void CalTrajInfo::setTrajParams(const Vector6& start, const v::tpl::PathInputParams& path,
                                const v::tpl::MotionInputParams& motion, int stepPercent) {
    startJoints = start;
    pathInput = path;
    motionInput = motion;
    checkStepPercent = stepPercent;
    motionOutput.clear();
    interpInput.clear();
    errorCode = 0;
    leadAxis = 0;
    std::fill(std::begin(pathCoeffs), std::end(pathCoeffs), 0.0);
}

void CalTrajInfo::setMaxMotionParams(const v::tpl::MaxJointMotion& joint, const v::tpl::MaxCartMotion& cart) {
    maxJointMotion = joint;
    maxCartMotion = cart;
}

bool CalTrajInfo::isJointMove() const {
    return pathInput.pathType == v::tpl::PATH_JOINT || pathInput.pathType == v::tpl::PATH_JOINT2;
}

bool CalTrajInfo::isCartesianMove() const {
    switch (pathInput.pathType) {
        case v::tpl::PATH_LINE:
        case v::tpl::PATH_LINE_TCP:
        case v::tpl::PATH_ARC:
        case v::tpl::PATH_FULL_CIRCLE:
            return true;
        default:
            return false;
    }
}

double CalTrajInfo::execute() {
    errorCode = 0;
    if (pathInput.pathType == v::tpl::PATH_JOINT_POS || pathInput.pathType == v::tpl::PATH_JOINT_POS2) {
        // The type changes together with the target, because isJointMove and calPathCoeffs accept
        // only the plain joint types. From here on way-point 1 is read as joint angles.
        pathInput.pathType =
            pathInput.pathType == v::tpl::PATH_JOINT_POS ? v::tpl::PATH_JOINT : v::tpl::PATH_JOINT2;
        calInvPos();
        if (errorCode != 0) return 0.0;
    }
    // Nothing is planned for the other kinds of move.
    if (!isJointMove() && !isCartesianMove()) return 0.0;

    calPathCoeffs();
    if (errorCode != 0) return 0.0;
    calTrajMotionLaw();
    if (errorCode != 0) return 0.0;
    checkSingularity();
    if (errorCode != 0) return 0.0;
    // The law is planned but not started, so the remaining time is the whole duration: 1.25 s
    // becomes 1250.
    return 1000.0 * motionOutput.output[leadAxis].remain_time;
}

int CalTrajInfo::solvePose(const Vector6& target, const Vector6& reference, Vector6& joints) {
    // The frames are loaded on every call, so a change made through setTrajCoordInfo takes effect
    // at the next solve.
    solver->setToolAndUserFrame(toolFrame, userFrame, baseFrame);
    // The conversion works in place, so it gets a copy and the caller's target stays as it was.
    Vector6 flange = target;
    solver->userToolToFlangeWorldFrame(flange);
    const bool continuous = true;
    const bool unused = false;
    solver->ik(reference, flange, continuous, joints, unused);
    return solver->getError();
}

void CalTrajInfo::calInvPos() {
    Vector6 reference, target;
    for (int c = 0; c < 6; ++c) {
        // Points are indexed by component first and way-point second. Way-point 0 already holds
        // joint angles and serves as the reference, while way-point 1 holds the pose to convert.
        reference[c] = pathInput.points[c][0];
        target[c] = pathInput.points[c][1];
    }
    Vector6 joints = reference;
    errorCode = solvePose(target, reference, joints);
    for (int c = 0; c < 6; ++c) pathInput.points[c][1] = joints[c];
}

// For example, 500 mm is stored as 0.5 and 180 degrees as pi. Later steps take the Cartesian start
// from this copy, since way-point 0 may be zeroed.
void CalTrajInfo::storeStartPose() {
    for (int c = 0; c < kTranslationAxes; ++c) startPoseSI[c] = pathInput.points[c][0] * 0.001;
    for (int c = kFirstRotationAxis; c < common::kCartesianAxes; ++c)
        startPoseSI[c] = pathInput.points[c][0] * v::mbl::deg2rad;
}

void CalTrajInfo::calPathCoeffs() {
    std::fill(std::begin(pathCoeffs), std::end(pathCoeffs), 0.0);
    int code = 0;
    switch (pathInput.pathType) {
        case v::tpl::PATH_LINE:
        case v::tpl::PATH_LINE_TCP:
            axisNum = v::tpl::kCartesianLawAxes;
            // This count decides how many axes the later steps limit, plan and scale, so it is set
            // from the path type whatever the request held.
            motionInput.axis_count = v::tpl::kCartesianLawAxes;
            // Must run before way-point 0 is zeroed below, or the start pose would be lost and the
            // relative line would be composed with an all-zero pose.
            storeStartPose();
            if (pathInput.pathType == v::tpl::PATH_LINE_TCP) {
                // The line runs from the origin of the start pose's frame.
                for (int c = 0; c < v::tpl::kPointValues; ++c) pathInput.points[c][0] = 0.0;
            }
            linePath->reset();
            linePath->setPathInputParams(pathInput);
            code = linePath->calParams();
            *lineOutput = *linePath->m_result;
            pathCoeffs[0] = lineOutput->length;
            break;
        case v::tpl::PATH_ARC:
        case v::tpl::PATH_FULL_CIRCLE:
            axisNum = v::tpl::kCartesianLawAxes;
            motionInput.axis_count = v::tpl::kCartesianLawAxes;
            storeStartPose();
            arcPath->reset();
            arcPath->setPathInputParams(pathInput);
            code = arcPath->calParams();
            *arcOutput = *arcPath->m_result;
            pathCoeffs[0] = arcOutput->length;
            break;
        case v::tpl::PATH_JOINT:
        case v::tpl::PATH_JOINT2:
            axisNum = kJointAxes;
            motionInput.axis_count = kJointAxes;
            jointPath->reset();
            jointPath->setPathInputParams(pathInput);
            code = jointPath->calParams();
            *jointOutput = *jointPath->m_result;
            // The distances keep their sign here. The law step plans their absolute values and
            // planLaws restores the direction through axisScale.
            for (int i = 0; i < kJointAxes; ++i) pathCoeffs[i] = jointOutput->deltaPos[i];
            break;
        default:
            return;
    }
    // Only errors end the step: a warning (nothing to plan) is not a failure.
    errorCode = isErrorClass(code) ? code : 0;
    if (errorCode != 0) return;
    if (!isCartesianMove()) return;
    // An orientation that does not change is no failure either.
    const int oriCode = orientationStep();
    errorCode = isErrorClass(oriCode) ? oriCode : 0;
}

int CalTrajInfo::orientationStep() {
    oriPlanner->reset();
    oriPlanner->m_pathInput = pathInput;
    const int code = oriPlanner->calParams();
    const v::tpl::OriOutputParams& plan = *oriPlanner->m_plans[0];
    // Splits one rotation length over three law axes: a length of 30 with direction (0, 0.6, 0.8)
    // gives 0, 18 and 24. Slot 0 stays reserved for the path length.
    for (int k = 0; k < kRotationAxes; ++k) pathCoeffs[1 + k] = plan.oriLength * plan.dir[k];
    return code;
}

void CalTrajInfo::calOriCoeffs() { errorCode = orientationStep(); }

bool CalTrajInfo::planLaws() {
    plannerCompose->reset();
    plannerCompose->setMotionParams(motionInput, kPlannerAxes, v::tpl::SYN_LEAD_AXIS);
    plannerCompose->execute();
    const unsigned lead = plannerCompose->getMotionPlannerLeadAxis();
    const int n = std::min<int>(motionInput.axis_count, kJointAxes);
    // The reported lead can lie outside the axes in use, so it is replaced by 0 before it serves
    // as an index. If axis 0 then shows no code, the check below still turns the case into an
    // error.
    leadAxis = lead < static_cast<unsigned>(n) ? static_cast<int>(lead) : 0;
    errorCode = plannerCompose->getMotionPlannerError().code[leadAxis];
    if (errorCode == 0 && lead >= static_cast<unsigned>(n)) errorCode = cal_traj_error::kInvalidInput;
    if (errorCode != 0) return false;
    plannerCompose->getMotionPlannerMotionOutput(&motionOutput);
    plannerCompose->getMotionPlannerInterpOutput(&interpInput);
    // The lead axis has a distance: a plan of no duration would have been
    // refused by the composition.
    const double leadDistance = std::fabs(pathCoeffs[leadAxis]);
    // With a path of 100 mm leading and a rotation of -30 degrees, the scales are 1 and -0.3, so a
    // lead position of 50 means 50 mm and -15 degrees. A negative lead distance gives -1, which
    // restores its direction.
    for (int i = 0; i < n; ++i) axisScale[i] = leadDistance > 0.0 ? pathCoeffs[i] / leadDistance : 0.0;
    return true;
}

bool CalTrajInfo::motionInputValid() const {
    // Written as a negated comparison so that a NaN cycle time is refused as well.
    if (!(cycleTime > 0.0)) return false;
    const int n = std::min<int>(motionInput.axis_count, kJointAxes);
    for (int i = 0; i < n; ++i) {
        const v::tpl::SingleMotionInput& in = motionInput.input[i];
        if (!std::isfinite(pathCoeffs[i]) || !std::isfinite(in.amax)) return false;
        // An axis that does not move needs no usable limits.
        if (pathCoeffs[i] == 0.0) continue;
        if (!std::isfinite(in.vmax) || in.vmax <= 0.0 || !std::isfinite(in.jmax) || in.jmax <= 0.0) return false;
    }
    return true;
}

// Completes the motion inputs from pathCoeffs, plans once, and plans again with torque-based
// limits only if some axis came without an acceleration limit. Because the inputs are edited in
// place, calPathCoeffs must have set both the distances and the axis count first.
void CalTrajInfo::calTrajMotionLaw() {
    const int n = std::min<int>(motionInput.axis_count, kJointAxes);
    const bool cartesian = isCartesianMove();
    bool refine = false;
    bool requestValid = true;
    for (int i = 0; i < n; ++i) {
        v::tpl::SingleMotionInput& in = motionInput.input[i];
        // Checked before the cap: a speed that is not a number would vanish
        // in the smaller-of comparison.
        if (!std::isfinite(in.vmax)) requestValid = false;
        // The move is planned from rest to rest, so boundary speeds and accelerations in the
        // request are overwritten.
        in.p0 = in.v0 = in.a0 = in.v1 = in.a1 = 0.0;
        in.p1 = std::fabs(pathCoeffs[i]);
        if (!cartesian) {
            in.vmax = std::min(maxJointMotion.maxVel[i], in.vmax);
        } else if (i == 0) {
            // Only the path length is capped by the linear speed limit. The orientation axes keep
            // the speed they were given.
            in.vmax = std::min(maxCartMotion.maxLinVel, in.vmax);
        }
        // A negative value marks the limit as unset. It is derived from the speed after the cap,
        // so a request of 80 capped to 50 gives 20 * 50 = 1000.
        if (in.amax < 0.0) {
            in.amax = kDefaultAccPerVel * in.vmax;
            refine = true;
        }
    }
    if (!requestValid || !motionInputValid()) {
        errorCode = cal_traj_error::kInvalidInput;
        return;
    }
    if (!planLaws()) return;
    if (refine) refineByTorque();
}

v::tpl::SingleInterpOutput CalTrajInfo::leadSample(double t) {
    // The interpolator is reloaded for each sample, because planLaws may have changed both the
    // plan and the lead axis since the last one.
    leadInterp->reset();
    leadInterp->setSingleInterpParam(interpInput.input[leadAxis], motionOutput.output[leadAxis], cycleTime,
                                     static_cast<unsigned>(leadAxis));
    v::tpl::SingleInterpOutput out;
    int err = 0;
    leadInterp->calcInterp(t, &out, &err);
    return out;
}

// Estimates the joint motion of the first cycle, compares the torques with and without a trial
// acceleration in that direction, and scales the trial until the first joint reaches its limit. An
// early return without a code leaves the first plan in force, while a failed solve sets errorCode
// and ends the run.
void CalTrajInfo::refineByTorque() {
    const bool cartesian = isCartesianMove();
    const v::tpl::SingleInterpOutput first = leadSample(cycleTime);
    Vector6 q1 = startJoints;
    if (!calInterpingValues(first, q1)) return;

    Vector6 qs;
    if (cartesian) {
        Vector6 start;
        for (int c = 0; c < kTranslationAxes; ++c) start[c] = startPoseSI[c] * 1000.0;
        for (int c = kFirstRotationAxis; c < common::kCartesianAxes; ++c) start[c] = startPoseSI[c] * v::mbl::rad2deg;
        // The start pose is solved with q1 as reference so that both joint sets lie close
        // together. Two different arm configurations would make the difference below meaningless
        // as a speed.
        errorCode = solvePose(start, q1, qs);
        if (errorCode != 0) return;
    } else {
        for (int c = 0; c < kJointAxes; ++c) qs[c] = pathInput.points[c][0];
    }
    // The move starts from rest, so one cycle gives both averages: 0.004 degrees in 0.001 s is 4
    // deg/s, and dividing again gives 4000 deg/s^2.
    const Vector6 vel = (q1 - qs) / cycleTime;
    const Vector6 acc = vel / cycleTime;
    if (acc.norm() < kMinRefineAcc) return;

    Vector6 unitAcc;
    if (!cartesian) {
        const double lead = std::fabs(acc[leadAxis]);
        // Scales the whole vector so that the lead joint accelerates at 100 and the others keep
        // their ratio to it. If the lead joint shows no acceleration, the vector's norm takes its
        // place.
        unitAcc = lead > 0.0 ? acc * (kJointUnitAcc / lead) : acc * (kJointUnitAcc / acc.norm());
    } else {
        Vector6 x;
        solver->fkacc_Euler(q1, vel, acc, x);
        const double lin = Vector3{x[0], x[1], x[2]}.norm();
        const double ang = Vector3{x[3], x[4], x[5]}.norm();
        // A linear part sets the scale whenever there is one, and the angular part is divided by
        // the same number so the direction of motion is kept. Only a pure rotation is scaled by
        // its own largest component.
        if (lin > kMinCartAccNorm) {
            x = x / lin;
        } else if (ang > kMinCartAccNorm) {
            const double largest = std::max({std::fabs(x[3]), std::fabs(x[4]), std::fabs(x[5])});
            x = x / largest;
        }
        solver->ikacc_Euler(x * kCartUnitAcc, q1, vel, unitAcc);
    }

    Vector6 tau0, tauA;
    const Vector6 none;
    // Both calls share position, speed and gravity, so tauA - tau0 is the torque due to the trial
    // acceleration alone. Torque is linear in acceleration, so these two points fix it for any
    // scale.
    solver->idyChainTorque(q1, vel, none, none, none, gravity, tau0);
    solver->idyChainTorque(q1, vel, unitAcc, unitAcc, none, gravity, tauA);

    double k = 0.0;
    for (int i = 0; i < kJointAxes; ++i) {
        const double diff = tau0[i] - tauA[i];
        if (!(std::fabs(diff) > kMinTorqueDiff)) continue;
        const double limit = maxJointMotion.maxDec[i];
        // Solves tau0 + k * (tauA - tau0) = +limit or -limit, depending on which way the torque
        // moves. With a limit of 100 and tau0 = 10, tauA = 30 gives 90 / 20 = 4.5, and tauA = -10
        // gives 110 / 20 = 5.5.
        const double ki = tau0[i] > tauA[i] ? std::fabs((limit + tau0[i]) / diff) : std::fabs((limit - tau0[i]) / diff);
        // The smallest scale wins, because the joint that reaches its limit first bounds the whole
        // arm.
        k = k < kMinTorqueDiff ? ki : std::min(k, ki);
    }
    // No joint bounds the acceleration: the first plan stands.
    if (!(k >= kMinTorqueDiff) || !std::isfinite(k)) return;

    const int n = std::min<int>(motionInput.axis_count, kJointAxes);
    if (!cartesian) {
        for (int i = 0; i < n; ++i) {
            const double a = std::fabs(k * unitAcc[i]);
            // A joint that hardly takes part would get a limit close to zero and stretch the plan,
            // so it keeps its earlier one.
            if (a > kMinJointAccLimit) motionInput.input[i].amax = a;
        }
    } else {
        Vector6 x;
        // The scale was found in joint space, so the scaled acceleration is mapped back to get
        // limits for the path length and the orientation axes.
        solver->fkacc_Euler(q1, vel, unitAcc * k, x);
        const double lin = Vector3{x[0], x[1], x[2]}.norm();
        const double ang = std::max({std::fabs(x[3]), std::fabs(x[4]), std::fabs(x[5])});
        // A limit of no acceleration would stop the move from ever starting.
        if (std::isfinite(lin) && lin > 0.0) motionInput.input[0].amax = lin;
        for (int i = 1; i < n; ++i)
            if (std::isfinite(ang) && ang > 0.0) motionInput.input[i].amax = ang;
    }
    // The second plan replaces the motion output, the interpolation input, leadAxis and axisScale
    // together. The lead may differ from the first plan's, so no earlier sample may be reused
    // after this.
    planLaws();
}

void CalTrajInfo::checkSingularity() {
    if (!isCartesianMove()) return;
    const double T = motionOutput.output[leadAxis].remain_time;
    const int p = std::min(std::max(checkStepPercent, kMinCheckStepPercent), kMaxCheckStepPercent);
    // Rounds up so that the end of the move is covered: 30 percent gives (100 + 29) / 30 = 4
    // samples, at 0.3, 0.6 and 0.9 of the duration and, after clamping, at its end.
    const int samples = (kMaxCheckStepPercent + p - 1) / p;
    const double spacing = T * p / 100.0;
    // Each solution becomes the reference for the next sample, so the joints follow the path in
    // one continuous chain from the start position.
    Vector6 joints = startJoints;
    for (int i = 1; i <= samples; ++i) {
        const double t = std::min(std::max(i * spacing, cycleTime), T);
        const v::tpl::SingleInterpOutput sample = leadSample(t);
        if (!calInterpingValues(sample, joints)) return;
    }
}

bool CalTrajInfo::calInterpingValues(const v::tpl::SingleInterpOutput& sample, Vector6& joints) {
    const double s = sample.position;
    if (isJointMove()) {
        for (int i = 0; i < kJointAxes; ++i) joints[i] = jointOutput->startPos[i] + axisScale[i] * s;
        return true;
    }
    Vector3 rpy{axisScale[1] * s, axisScale[2] * s, axisScale[3] * s};
    const double u = axisScale[0] * s;
    Vector3 p;
    if (pathInput.pathType == v::tpl::PATH_ARC || pathInput.pathType == v::tpl::PATH_FULL_CIRCLE) {
        const double R = arcOutput->radius;
        // Arc length over radius gives the angle from the frame's first axis: 314.16 mm on a
        // radius of 200 mm is about 1.571 rad, a quarter turn. A zero radius gives angle 0 instead
        // of a division by zero.
        const double theta = R > 0.0 ? u / R : 0.0;
        p = column(arcOutput->frame, 3) + R * std::cos(theta) * column(arcOutput->frame, 0) +
            R * std::sin(theta) * column(arcOutput->frame, 1);
    } else {
        p = lineOutput->startPoint + u * lineOutput->direction;
    }

    Vector6 target;
    if (pathInput.pathType == v::tpl::PATH_LINE_TCP) {
        // Relative to the start pose, then composed with it.
        Vector6 rel;
        for (int c = 0; c < kTranslationAxes; ++c) rel[c] = p[c] * 0.001;
        for (int c = 0; c < kRotationAxes; ++c) rel[kFirstRotationAxis + c] = rpy[c] * v::mbl::deg2rad;
        const v::mbl::Frame start = v::mbl::Frame::fromCartVector(startPoseSI, v::mbl::XYZ_FIXED);
        const v::mbl::Frame step = v::mbl::Frame::fromCartVector(rel, v::mbl::XYZ_FIXED);
        // The start pose stands on the left because the step is expressed in the start pose's own
        // frame. Swapping the factors would move along the outer axes instead.
        const v::mbl::Frame total(v::mbl::Matrix4(start.homogeneous * step.homogeneous));
        const Vector6 abs = total.toCartVector(v::mbl::XYZ_FIXED);
        for (int c = 0; c < kTranslationAxes; ++c) target[c] = abs[c] * 1000.0;
        for (int c = kFirstRotationAxis; c < common::kCartesianAxes; ++c) target[c] = abs[c] * v::mbl::rad2deg;
    } else {
        Vector3 rate, acc;
        oriPlanner->toStartCoordinate(rpy, rate, acc, cycleTime);
        target = pose(p, v::tpl::OrientationBaseNew::minorArc2RPY(rpy));
    }

    // The solver writes to a separate vector because joints is also its reference and must survive
    // a failed solve.
    Vector6 solved = joints;
    errorCode = solvePose(target, joints, solved);
    if (errorCode != 0) return false;
    joints = solved;
    return true;
}

}  // namespace rtl
}  // namespace v
