/*
 * Plans tool orientation as an increment from the start orientation and converts angular states
 * between frames. For a single move calParams lets getStartAndGoalPosture fill plan 0, then splits
 * the increment into a direction and a length, which interpRPY scales by the distance travelled
 * and applies to the start rotation. calParamsMulti instead fills one plan for each way point
 * after the first. The interpolation and the start-frame conversions read plan 0, so planning has
 * to come before them.
 */
#include "tpl/path/OrientationBaseNew.h"

#include <algorithm>
#include <cmath>

#include "mbl/Constants.h"
#include "mbl/Rotation.h"
#include "common/CartesianAxes.h"

namespace v {
namespace tpl {

namespace {

using v::mbl::Matrix3;
using v::mbl::Vector3;

// Below this the increment is no rotation at all and has no direction.
constexpr double kNoIncrement = 1e-12;
// Below this the increment is reported as length 0 (its direction is kept).
constexpr double kZeroLength = 1e-5;
// A multi-point segment turning less than this (deg) has no axis.
constexpr double kNoSegmentAngle = 1e-6;
// Folding of a relative pitch near +-90 deg: pitch window and the roll that
// is worth folding into yaw.
constexpr double kFoldPitchWindow = 0.1;
constexpr double kFoldRollMin = 5.0;
// Magnitude within which an angle counts as exactly +-180 deg.
constexpr double kHalfTurnTolerance = 1e-6;
// cos(pitch) below which the rate conversion is damped.
constexpr double kSingularCos = 1e-10;
// Time steps at or below this give no accelerations.
constexpr double kMinStep = 1e-6;

Matrix3 rotOfDeg(const Vector3& rpy) {
    return v::mbl::Rotation::fromRPY(rpy[0] * v::mbl::deg2rad, rpy[1] * v::mbl::deg2rad,
                                     rpy[2] * v::mbl::deg2rad, v::mbl::XYZ_FIXED)
        .matrix;
}

Matrix3 rotOfRad(const Vector3& rpy) {
    return v::mbl::Rotation::fromRPY(rpy[0], rpy[1], rpy[2], v::mbl::XYZ_FIXED).matrix;
}

Vector3 rpyRadOf(const Matrix3& m) {
    Vector3 out;
    v::mbl::Rotation(m).toRPY(out[0], out[1], out[2], v::mbl::XYZ_FIXED);
    return out;
}

Vector3 rpyDegOf(const Matrix3& m) { return rpyRadOf(m) * v::mbl::rad2deg; }

double largestMagnitude(const Vector3& v) {
    return std::max(std::fabs(v[0]), std::max(std::fabs(v[1]), std::fabs(v[2])));
}

Vector3 pointRpy(const PathInputParams& in, int k) {
    return Vector3{in.points[3][k], in.points[4][k], in.points[5][k]};
}

}  // namespace

OrientationBaseNew::OrientationBaseNew() {
    // One block for all plans: they live and die together with the planner.
    OriOutputParams* block = new OriOutputParams[kPlanCount]();
    for (int i = 0; i < kPlanCount; ++i) m_plans[i] = block + i;
}

// Entry 0 holds the address of the whole array, so it must keep pointing there until this delete.
OrientationBaseNew::~OrientationBaseNew() { delete[] m_plans[0]; }

// Clears the input and the error only; the plans keep their last values until the next planning
// call.
void OrientationBaseNew::reset() {
    m_pathInput.clear();
    m_error = 0;
}

Vector3 OrientationBaseNew::minorArc2RPY(Vector3 const& v) {
    Vector3 out;
    for (int i = 0; i < v::common::kRotationAxes; ++i) {
        const double x = v[i];
        // Both signs of a half turn become +180, so a start at -180 and a goal at 180 do not look
        // a full turn apart.
        if (std::fabs(std::fabs(x) - 180.0) < kHalfTurnTolerance) {
            out[i] = 180.0;
            continue;
        }
        // First drops whole turns, then folds what is left past a half turn: 270 stays 270,
        // trunc(270 / 180) = 1 takes off 360, and the result is -90.
        const double x1 = x - 360.0 * std::trunc(x / 360.0);
        out[i] = x1 - 360.0 * std::trunc(x1 / 180.0);
    }
    return out;
}

// Moves each angle by whole turns to within 180 deg of the reference, so the result may leave
// [-180, 180]. For ref = 170 and v = -170 the difference is 340, k is 1 and the result is 190,
// only 20 away.
Vector3 OrientationBaseNew::rpy2MinorArc(Vector3 const& ref, Vector3 const& v) {
    Vector3 out;
    for (int i = 0; i < v::common::kRotationAxes; ++i) {
        const double d = ref[i] - v[i];
        double k;
        if (std::fabs(d) < 360.0) {
            k = std::trunc(d / 180.0);
        } else {
            // Rounds to the nearest number of turns for larger gaps: a difference of 725 gives
            // trunc(545 / 360 + 1) = 2, which leaves 5.
            k = std::trunc((std::fabs(d) - 180.0) / 360.0 + 1.0) * (d < 0.0 ? -1.0 : 1.0);
        }
        out[i] = v[i] + 360.0 * k;
    }
    return out;
}

// Fills the start, the increment and the arm angles of plan 0; calParams derives direction and
// length from them. On a wrong pointsType the plan is left untouched, so it may still describe an
// earlier move.
int OrientationBaseNew::getStartAndGoalPosture() {
    OriOutputParams& plan = *m_plans[0];
    if (m_pathInput.pointsType != 1) {
        m_error = orientation_error::kInvalidInput;
        return m_error;
    }
    const Vector3 start = pointRpy(m_pathInput, 0);
    const double startArm = m_pathInput.armAngles[0];
    // Starting from the start posture gives path types that read no goal orientation a zero
    // increment.
    Vector3 goal = start;
    double goalArm = 0.0;
    switch (m_pathInput.pathType) {
        case PATH_LINE:
        case PATH_BEZIER:
        case PATH_LINE_TCP:
            goal = pointRpy(m_pathInput, 1);
            goalArm = m_pathInput.armAngles[1];
            break;
        case PATH_ARC:
            goal = pointRpy(m_pathInput, 2);
            goalArm = m_pathInput.armAngles[2];
            break;
        case PATH_FULL_CIRCLE:
        case PATH_SPIRAL:
            goalArm = startArm;
            break;
        default:
            // No single goal: the orientation is held; the arm angle goes to
            // 0 as for every path without a goal point.
            break;
    }

    plan.givenStartRpy = start;
    if (m_pathInput.pathType == PATH_LINE_TCP) {
        // The tool-frame line plans its increment in the tool's own frame.
        plan.startRpy = start;
        // The goal entry is taken as the increment itself, without folding. With the identity as
        // start rotation, interpRPY then yields the turn relative to the tool.
        plan.deltaRpy = goal;
        plan.startRot = Matrix3::Identity();
    } else {
        const Vector3 s = minorArc2RPY(start);
        const Vector3 g = rpy2MinorArc(s, minorArc2RPY(goal));
        plan.startRpy = s;
        plan.startRot = rotOfDeg(s);
        // The transpose of a rotation is its inverse, so this is the turn that leads from start to
        // goal, seen in the start frame.
        Vector3 d = rpyDegOf(plan.startRot.transpose() * rotOfDeg(g));
        // Near +-90 deg pitch roll and yaw turn about nearly the same axis;
        // one of them carries the turn so the increment does not swing both.
        if (std::fabs(d[1] - 90.0) < kFoldPitchWindow && std::fabs(d[0]) > kFoldRollMin) {
            // At +90 pitch only yaw minus roll matters: roll 30 and yaw 50 become roll 0 and yaw
            // 20.
            d[2] -= d[0];
            d[0] = 0.0;
        } else if (std::fabs(d[1] + 90.0) < kFoldPitchWindow && std::fabs(d[0]) > kFoldRollMin) {
            // At -90 pitch the sum matters instead: roll 30 and yaw 50 become yaw 80.
            d[2] += d[0];
            d[0] = 0.0;
        }
        plan.deltaRpy = d;
    }
    plan.startArmAngle = startArm;
    plan.goalArmAngle = goalArm;
    m_error = 0;
    return 0;
}

// Arm angle and orientation are planned independently; kNoPlanning is returned when either of them
// does not change, even if the other does.
int OrientationBaseNew::calParams() {
    OriOutputParams& plan = *m_plans[0];
    if (getStartAndGoalPosture() == 0) {
        const double d = plan.goalArmAngle - plan.startArmAngle;
        if (std::fabs(d) < kNoIncrement) {
            plan.armAngleDelta = 0.0;
            m_error = orientation_error::kNoPlanning;
        } else {
            plan.armAngleDelta = d;
        }
        plan.oriLength = largestMagnitude(plan.deltaRpy);
        if (plan.oriLength < kNoIncrement) {
            plan.dir = Vector3();
            m_error = orientation_error::kNoPlanning;
        } else {
            // An increment of (10, -40, 20) gives length 40 and direction (0.25, -1, 0.5), so the
            // path parameter counts degrees of the largest component.
            plan.dir = plan.deltaRpy / plan.oriLength;
        }
    }
    // Comes after the division, so an increment of 5e-6 keeps its direction although its length
    // becomes 0.
    if (plan.oriLength < kZeroLength) plan.oriLength = 0.0;
    return m_error;
}

int OrientationBaseNew::calParamsMulti() {
    m_error = 0;
    if (m_pathInput.pathType != PATH_BSPLINE && m_pathInput.pathType != PATH_CART_TIMED_REPLAY) {
        m_error = orientation_error::kNotMultiPoint;
        return m_error;
    }
    OriOutputParams& first = *m_plans[0];
    const Vector3 s = minorArc2RPY(pointRpy(m_pathInput, 0));
    first.startRpy = s;
    first.startRot = rotOfDeg(s);
    const Matrix3 startRotT = first.startRot.transpose();
    // The product is the identity up to rounding, so the chain of relative angles starts at zero.
    Vector3 prev = rpyDegOf(startRotT * first.startRot);

    // The record's count is capped at kMaxPathPoints. With fewer than two points the loop does not
    // run and only the start in plan 0 is set.
    const int count = std::min<int32_t>(m_pathInput.pointCount, kMaxPathPoints);
    for (int i = 1; i < count; ++i) {
        OriOutputParams& plan = *m_plans[i];
        m_error = 0;  // only the last segment's warning is reported
        const Vector3 from = pointRpy(m_pathInput, i - 1);
        const Vector3 to = pointRpy(m_pathInput, i);
        double angle = 0.0;
        // The axis is expressed in the frame of the previous way point, not in that of way point 0
        // as startRpy and deltaRpy are.
        v::mbl::Rotation(rotOfDeg(from).transpose() * rotOfDeg(to)).toAngleAxis(plan.dir, angle);
        plan.oriLength = angle * v::mbl::rad2deg;
        if (plan.oriLength < kNoSegmentAngle) {
            plan.dir = Vector3();
            m_error = orientation_error::kNoSegmentRotation;
        }
        plan.startRpy = prev;
        const Vector3 cur = rpyDegOf(startRotT * rotOfDeg(rpy2MinorArc(s, minorArc2RPY(to))));
        // Keeps the angles continuous from one way point to the next: after 170, a new value of
        // -175 is stored as 185. Over several turns the values can grow beyond 360.
        plan.deltaRpy = rpy2MinorArc(plan.startRpy, cur);
        prev = plan.deltaRpy;
    }
    return m_error;
}

// At s = oriLength the scaled direction equals deltaRpy, which brings the result to the goal. The
// parameter is not limited here.
Vector3 OrientationBaseNew::interpRPY(double const& s) {
    const OriOutputParams& plan = *m_plans[0];
    return rpyDegOf(plan.startRot * rotOfDeg(s * plan.dir));
}

Vector3 OrientationBaseNew::traj4Rpy(double const& s) { return s * m_plans[0]->dir; }

// Here s is the signed arm angle travelled; the goal is reached at s = armAngleDelta, which may be
// negative.
double OrientationBaseNew::interpArmAngle(double const& s) { return m_plans[0]->startArmAngle + s; }

double OrientationBaseNew::traj4ArmAngle(double const& s) { return s; }

void OrientationBaseNew::EulerToGlobal(Vector3 const& rate, Vector3 const& rpy, Vector3& omega) const {
    const double cb = std::cos(rpy[1]), sb = std::sin(rpy[1]);
    const double cg = std::cos(rpy[2]), sg = std::sin(rpy[2]);
    // The copy lets rate and omega be the same vector, as transformState passes them; otherwise
    // the second line would read an overwritten component.
    const Vector3 r = rate;
    omega[0] = cb * cg * r[0] - sg * r[1];
    omega[1] = cb * sg * r[0] + cg * r[1];
    omega[2] = -sb * r[0] + r[2];
}

// Inverse of EulerToGlobal, with angles in radians; roll does not enter either conversion.
void OrientationBaseNew::GlobalToEuler(Vector3 const& omega, Vector3 const& rpy, Vector3& rate) const {
    const double cb = std::cos(rpy[1]), sb = std::sin(rpy[1]);
    const double cg = std::cos(rpy[2]), sg = std::sin(rpy[2]);
    // At cb = 0 the divisor is sqrt(1e-10) = 1e-5, so the rates grow large but stay finite.
    const double d = cb > kSingularCos ? cb : std::sqrt(cb * cb + kSingularCos);
    const Vector3 w = omega;
    rate[0] = (cg * w[0] + sg * w[1]) / d;
    rate[1] = (-cb * sg * w[0] + cb * cg * w[1]) / d;
    rate[2] = (sb * cg * w[0] + sb * sg * w[1] + cb * w[2]) / d;
}

// Steps the state back by dt, converts both states and takes the difference quotient, which avoids
// differentiating the conversion matrix. The step must not be zero; transformState calls it only
// above kMinStep.
void OrientationBaseNew::GlobalAccToEulerAcc(Vector3 const& omegaDot, Vector3 const& omega,
                                             Vector3 const& rpy, double dt, Vector3& rpyAcc) const {
    Vector3 e1, e0;
    GlobalToEuler(omega, rpy, e1);
    const Vector3 rpy0 = rpy - e1 * dt;
    const Vector3 omega0 = omega - omegaDot * dt;
    GlobalToEuler(omega0, rpy0, e0);
    rpyAcc = (e1 - e0) / dt;
}

void OrientationBaseNew::EulerAccToGlobalAcc(Vector3 const& rpyAcc, Vector3 const& rate,
                                             Vector3 const& rpy, double dt, Vector3& omegaDot) const {
    Vector3 w1, w0;
    EulerToGlobal(rate, rpy, w1);
    EulerToGlobal(rate - rpyAcc * dt, rpy - rate * dt, w0);
    // Written last, so the output may share storage with rpyAcc.
    omegaDot = (w1 - w0) / dt;
}

void OrientationBaseNew::transformState(Matrix3 const& rot, Vector3& rpy, Vector3& rate,
                                        Vector3& acc, double dt) const {
    rpy *= v::mbl::deg2rad;
    rate *= v::mbl::deg2rad;
    acc *= v::mbl::deg2rad;
    const bool withAcc = dt > kMinStep;
    if (withAcc) {
        // Must precede the next two conversions: it needs the roll, pitch and yaw rates and the
        // old angles, and both are overwritten below.
        EulerAccToGlobalAcc(acc, rate, rpy, dt, acc);
    } else {
        acc = Vector3();
    }
    EulerToGlobal(rate, rpy, rate);
    // The angles change frame only after rate and acc have become global vectors, because those
    // conversions depend on the old angles.
    rpy = rpyRadOf(rot * rotOfRad(rpy));
    rate = rot * rate;
    acc = rot * acc;
    if (withAcc) {
        // Uses the new angles while rate still holds the angular velocity, so it has to run before
        // rate is converted back.
        GlobalAccToEulerAcc(acc, rate, rpy, dt, acc);
    } else {
        acc = Vector3();
    }
    GlobalToEuler(rate, rpy, rate);
    rpy *= v::mbl::rad2deg;
    rate *= v::mbl::rad2deg;
    acc *= v::mbl::rad2deg;
}

// Applies the same start rotation that interpRPY puts in front of its increment. All values are in
// degrees and changed in place, and a dt of 1e-6 or less returns zero acceleration.
void OrientationBaseNew::toStartCoordinate(Vector3& rpy, Vector3& rate, Vector3& acc, double dt) const {
    transformState(m_plans[0]->startRot, rpy, rate, acc, dt);
}

void OrientationBaseNew::toStartCoordinateInv(Vector3& rpy, Vector3& rate, Vector3& acc,
                                              double dt) const {
    // The transposed start rotation undoes toStartCoordinate; for a tool-frame line it is the
    // identity, so the frame does not change.
    transformState(m_plans[0]->startRot.transpose(), rpy, rate, acc, dt);
}

}  // namespace tpl
}  // namespace v
