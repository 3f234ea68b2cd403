/*
 * Joins two moves with a Bezier corner: it scales the end tangents and normals, plans a law for
 * the way along the curve and laws for the orientation and extra axes, and turns their output into
 * robot states cycle by cycle. Lengths from calCurveCoeffs feed calcMotionLawParam, its boundary
 * values and limits feed executeMotionPlan, and setInterpParams loads the resulting laws for
 * runInterp. The path law has to be planned before the others because they take their duration
 * from it. The law yields a speed in mm/s, from which the curve parameter m_u (0 to 1) is
 * integrated. The look-ahead repeats the same steps on separate m_la values and, at the predicted
 * end, prepares the following segment and lets it fill the rest of the window. The blend type
 * decides whether the corner continues the running law, plans its own, or uses a quintic into a
 * joint move.
 */
#include "tpl/segment/BezierToNew.h"

#include <algorithm>
#include <cmath>

#include "mbl/Rotation.h"
#include "tpl/law/AbstractPlanner.h"
#include "tpl/path/ArcOutputParams.h"
#include "tpl/path/BezierNew.h"
#include "tpl/segment/QuinticLaw.h"
#include "tpl/segment/QuinticTiming.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "common/CartesianAxes.h"

namespace v {
namespace tpl {

namespace {

using v::common::kFirstRotationAxis;
using v::common::kRotationAxes;
using v::common::kTranslationAxes;
using v::mbl::Vector3;

// Trajectory sub-module of this kind in the error scheme.
constexpr int kBezierSubModule = 3;
// Axis 0 is the way along the curve and the next three are the orientation. With the block from 4
// to 9 left out, planning goes on with the extra axes, up to index 18 at most.
constexpr unsigned kAllBezierAxes = 19;
// Axes 4 to 9 (arm angle and unused slots) are never planned by a corner.
constexpr unsigned kFirstUnplannedAxis = kArmAngleAxis;
constexpr unsigned kLastUnplannedAxis = 9;
// Column of the start and of the end in the derivative tables.
constexpr int kStartCol = 0;
constexpr int kEndCol = 1;

// Below this the tangent scale gives no usable curve.
constexpr double kMinAlpha = 1e-6;
// Below this the quadratic term of the tangent-scale equation vanishes.
constexpr double kQuadEps = 1e-6;
// Blend distances and discriminants at or below this count as none (mm).
constexpr double kSmallDist = 0.001;
// Squared coefficients of the straight-end tangent-scale equation.
constexpr double kAlphaC = 256.0;
constexpr double kAlphaS = 49.0;
constexpr double kAlphaF = 420.0;
constexpr double kAlphaD = 3600.0;

// A tangent not longer than this has no direction.
constexpr double kTangentEps = 1e-16;
// Speeds at or below these count as zero (mm/s).
constexpr double kSpeedEps = 1e-6;
constexpr double kSpeedSmall = 0.001;
// End speeds within this of the start speed are snapped to it (mm/s).
constexpr double kSpeedSnap = 10.0;
// A curve shorter than this keeps its start speed (mm).
constexpr double kShortCurve = 3.0;
// Room for the speed the start acceleration still adds (mm/s).
constexpr double kStartAccRoom = 5.0;
// A start acceleration above the limit is kept when the jerk brings it down
// within this many cycles.
constexpr double kAccAllowanceCycles = 1000.0;
// Points along the curve at which an orientation quintic's stray from the
// straight turn is checked.
constexpr int kOriStrayChecks = 16;
// Retry of a failed position law: more acceleration, steeper jerk.
constexpr int kPosPlanTries = 5;
constexpr double kRetryAccStep = 100.0;
constexpr double kRetryJerkFactor = 5.0;
constexpr int kOriPlanTries = 3;
// Orientation rates of a corner (deg/s).
constexpr double kOriVmax = 250.0;
constexpr double kMinLawTime = 0.004;
constexpr double kLawTimeEps = 1e-6;
// Slow end speeds reached by a reachability check keep this headroom.
constexpr double kReachHeadroom = 10.0;
// Above this an end speed of a corner into a joint move bounds its speed.
constexpr double kQuinticSpeedBound = 1.0;
// Duration bracket of the quintic into a joint move (s), the speed below
// which it counts as stopping, the shortening per retry (s) and its bounds.
constexpr double kQuinticShortest = 0.01;
constexpr double kQuinticLongest = 5.0;
constexpr double kQuinticMinSpeed = 1e-9;
constexpr double kQuinticShorten = 0.04;
constexpr double kQuinticFloorCycles = 10.0;
constexpr int kQuinticTries = 10;
// Look-ahead cycles the interpolators keep ready.
constexpr int kLookAheadCycles = 14;
// Path clock below these fractions of the interpolation cycle: at rest, and
// at rest enough to resume.
constexpr double kClockAtRest = 0.03;
constexpr double kClockResumable = 0.1;
// Tangents for the carried orientation: just inside both ends.
constexpr double kStartTangentU = 1e-9;
constexpr double kEndTangentU = 0.999999999;
// Unwrapping of a carried orientation (deg).
constexpr double kWrapJump = 10.0;
using v::mbl::kFullTurnDeg;
using v::mbl::kHalfTurnDeg;
constexpr double kGimbalBound = 1e-9;
using v::mbl::rad2deg;
using v::mbl::deg2rad;
using v::mbl::mm2m;
constexpr unsigned kEAxesOnCorner = 9;
// Stop ramps of the orientation: at least this long (s) they keep the
// path's ramp time; otherwise a quintic within this many times the axis'
// speed as acceleration and this many times that as jerk.
constexpr double kLongStop = 2.0;
constexpr double kStopAccPerSpeed = 10.0;
constexpr double kStopJerkPerAcc = 20.0;
// A resumed corner into a joint move may run this much faster than its end
// speed; the other axes resume with this share of axis 0's limits (1/10).
constexpr double kResumeSpeedRoom = 1.001;
constexpr double kResumeLimitShare = 10.0;
// An arc of no radius cuts off no angle (mm).
constexpr double kMinArcRadius = 1e-9;
// Floor of the following segment's cycle times (s).
constexpr double kMinHandOverCycle = 1e-10;


// The derivative tables hold x, y, z as rows and the two curve ends as columns, so one end's
// vector has to be gathered across rows.
Vector3 column(const double (*table)[2], int col) { return Vector3{table[0][col], table[1][col], table[2][col]}; }

void setColumn(double (*table)[2], int col, const Vector3& v) {
    for (int c = 0; c < 3; ++c) table[c][col] = v[c];
}

// A zero vector comes back as zero instead of NaN, so a vanished tangent gives no direction rather
// than poisoning the state.
Vector3 unit(const Vector3& v) {
    const double n = v.norm();
    return n > 0.0 ? v / n : v;
}

// Z-Y-X roll, pitch, yaw (rad) of a rotation, pitch snapped to +-90 deg
// near the gimbal lock (yaw 0 there).
Vector3 rpyOf(const v::mbl::Matrix3& R) {
    // The square root is not negative, so pitch stays within +-90 deg and its cosine is not
    // negative either. Dividing by cp below therefore leaves the quadrants of yaw and roll as they
    // are.
    double pitch = std::atan2(-R(2, 0), std::sqrt(R(0, 0) * R(0, 0) + R(1, 0) * R(1, 0)));
    double roll, yaw;
    if (std::fabs(pitch - M_PI / 2.0) >= kGimbalBound && std::fabs(pitch + M_PI / 2.0) >= kGimbalBound) {
        const double cp = std::cos(pitch);
        yaw = std::atan2(R(1, 0) / cp, R(0, 0) / cp);
        roll = std::atan2(R(2, 1) / cp, R(2, 2) / cp);
    } else {
        // At the lock, yaw and roll turn about the same line and only their combination is
        // defined. Yaw is fixed to 0 and the middle rows and columns give the whole turn as roll.
        pitch = std::fabs(pitch - M_PI / 2.0) < kGimbalBound ? M_PI / 2.0 : -M_PI / 2.0;
        yaw = 0.0;
        roll = std::atan2(-R(1, 2), R(1, 1));
    }
    return Vector3{roll, pitch, yaw};
}

}  // namespace

// The base is set up with 6 whatever dof says; dof only chooses whether axisCount includes the arm
// angle. pathOut is owned here and stands in for the curve's result in getPathOutParams while no
// path is set.
BezierToNew::BezierToNew(unsigned dof) : TrajectoryBaseNew(6) {
    pathOut = new BezierOutputParams();
    synType = SYN_INDEPENDENT;
    stopPlanned = false;
    leadAxisDefined = true;
    leadAxis = kPathAxis;
    axisCount = dof == kArmAngleDof ? kMainAxesWithArmAngle : kMainAxes;
    motionAxisCount = kAllBezierAxes;
    motionInput.axis_count = kAllBezierAxes;
    trajType = PATH_BEZIER;
}

// The segment owns its curve as well as pathOut, so a path given to it must not be deleted
// elsewhere.
BezierToNew::~BezierToNew() {
    delete pathOut;
    pathOut = nullptr;
    delete path;
    path = nullptr;
}

BezierNew* BezierToNew::curve() { return static_cast<BezierNew*>(path); }

// The range test relies on the order of the blend type values. Under a pause command the answer is
// false, and posMotionPlan then plans a law of its own instead of taking over the running one.
bool BezierToNew::continuesLastLaw() const {
    const int32_t bt = blendInput.blendType;
    return bt >= BLEND_LINE_LINE && bt <= BLEND_ARC_ARC && cmd != CMD_PAUSE && cmd != CMD_PROTECTIVE_PAUSE;
}

// Also a range test on the enum order. These corners use a quintic for the path, may run past m_u
// = 1, and do not stop one cycle early.
bool BezierToNew::intoJoint() const {
    const int32_t bt = blendInput.blendType;
    return bt >= BLEND_JOINT_JOINT && bt <= BLEND_ARC_JOINT;
}

// ---- inputs and queries ----

void BezierToNew::reset() {
    m_polyFallback = false;
    m_u = 0.0;
    m_prevU = 0.0;
    m_laU = 0.0;
    m_pathSpeed = 0.0;
    m_laPathSpeed = 0.0;
    m_laPathAcc = 0.0;
    m_prevPoint = m_prevVel = m_prevAcc = Vector3();
    m_laPoint = m_laVel = m_laAcc = Vector3();
    m_laPrevPoint = m_laPrevVel = m_laPrevAcc = Vector3();
    prevRpy = prevRpyRate = prevRpyAcc = Vector3();
    m_segmentDone = m_pathEndReached = m_oriDone = false;
    m_laEndReached = m_laPathEnd = m_laOriDone = false;
    stopPlanned = false;
    m_posInterpIn.clear();
    m_posMotionOut.clear();
    m_nextTraj = nullptr;
    m_syncTime = 0.0;
    m_oriAlongPath = false;
    TrajectoryBaseNew::reset();
    // Every corner is timed on the curve's arc length.
    leadAxisDefined = true;
    leadAxis = kPathAxis;
}

// reset() clears this pointer, so the successor has to be set again after a reset; without it the
// look-ahead ends with this corner.
void BezierToNew::setNextTraj(TrajectoryBaseNew* next) { m_nextTraj = next; }

void BezierToNew::setNextTrajPath(PathBaseNew* next) { m_nextTrajPath = next; }

void BezierToNew::setNextTrajInfo(const PathInputParams& path, const MotionInputParams& motion,
                                  const v::mbl::Vector6& tool, const v::mbl::Vector6& user,
                                  const v::mbl::Vector6& /*base*/) {
    m_nextTrajPathInput = path;
    m_nextTrajMotionIn = motion;
    nextCoordInfo[0] = tool;
    nextCoordInfo[1] = user;
}

// t is the time already spent in the running law. A corner that continues this law subtracts it
// from the remaining time and starts interpolating at that point.
void BezierToNew::setLastPlannerOutput(double const& t, int const& /*k*/, SingleInterpInput const& in,
                                       SingleMotionOutput const& out) {
    lastPlannerTime = t;
    m_lastPlannerInterpIn = in;
    m_lastPlannerMotionOut = out;
}

void BezierToNew::setNextTrajLeadAxis(unsigned const& axis, double const& value) {
    m_nextTrajLeadAxis = axis;
    m_nextTrajLeadValue = value;
}

// Seeds a look-ahead that runs before the first real cycle: the rates come from the planned start
// values. Once runInterp runs, it overwrites m_laU and these rates from the live state.
void BezierToNew::setLookAheadU(double const& u) {
    m_laU = u;
    for (unsigned k = 0; k < kRotationAxes; ++k) {
        prevRpyRate[static_cast<int>(k)] = motionInput.input[kFirstOriAxis + k].v0;
        prevRpyAcc[static_cast<int>(k)] = motionInput.input[kFirstOriAxis + k].a0;
    }
}

// Copies the length alone, and leaves out untouched when either side is not a Bezier result.
void BezierToNew::getPathOutParams(PathOutputParams* out) {
    auto* target = dynamic_cast<BezierOutputParams*>(out);
    if (target == nullptr) return;
    const PathOutputParams* source = path != nullptr ? path->getResult() : pathOut;
    const auto* r = dynamic_cast<const BezierOutputParams*>(source);
    if (r != nullptr) target->length = r->length;
}

// The answer is the curve parameter, 0 at the start and 1 at the end, not a length in mm.
int BezierToNew::getCurLeadAxisLengthDescribedAtU(double* out) {
    *out = m_u;
    return 0;
}

int BezierToNew::getCurLeadAxisPassedLengthDescribedAtU(double* out) {
    *out = std::fabs(m_u);
    return 0;
}

// The phase of the path law stands for the whole corner, since the path is the lead axis.
int BezierToNew::getCurrentTrajInterpPhase() { return lawInterpOutput.output[leadAxis].phase; }

v::mbl::Matrix4 BezierToNew::getCurStateTrans() {
    v::mbl::Matrix4 m = v::mbl::Matrix4::Identity();
    Vector3 t, n;
    if (path != nullptr) {
        t = unit(path->pathTangent(m_u));
        n = unit(path->pathNormal(m_u));
    }
    const Vector3 b = unit(t.cross(n));
    // The curve normal need not be perpendicular to the tangent. Crossing the binormal with the
    // tangent keeps just its perpendicular part, so the three columns form a right-angled frame.
    const Vector3 n2 = unit(b.cross(t));
    for (int k = 0; k < 3; ++k) {
        m(k, 0) = t[k];
        m(k, 1) = n2[k];
        m(k, 2) = b[k];
        m(k, 3) = currentState.q[k] * mm2m;
    }
    return m;
}

// ---- corner geometry ----

double BezierToNew::alphaCal4L(const Vector3& P0, const Vector3& T0, const Vector3& P1, const Vector3& T1) {
    // Solves c*x^2 + f*x - 900*|D|^2 = 0 for its positive root. Unit tangents give |S| <= 2, hence
    // c >= 256 - 49*4 = 60. For a straight run of 10 mm, S*D = 20, f = 8400, the root is
    // sqrt(70560000 + 21600000) = 9600, and the scale is (9600 - 8400) / 120 = 10, the distance
    // itself. Coinciding end points give 0, which the caller rejects.
    const Vector3 S = T0 + T1;
    const Vector3 D = P1 - P0;
    const double c = kAlphaC - kAlphaS * S.squaredNorm();
    if (std::fabs(c) < kQuadEps) return 0.0;
    const double f = kAlphaF * S.dot(D);
    return (std::sqrt(f * f + kAlphaD * c * D.squaredNorm()) - f) / (2.0 * c);
}

// Finds one tangent scale per end from a quadratic that includes the end's normal and returns the
// smaller. The roots are written as 2K / (b + sqrt(disc)), which stays finite as the normal's
// share goes to zero and then becomes K / b. The fallback is sqrt(10)/3, about 1.05 times the
// distance between the end points.
double BezierToNew::alphaCal4C(const Vector3& P0, const Vector3& T0, const Vector3& N0, const Vector3& P1,
                               const Vector3& T1, const Vector3& N1) {
    const Vector3 D = P1 - P0;
    const double K = 10.0 * D.squaredNorm();
    const double fallback = std::sqrt(K) / 3.0;
    const double dStart = blendInput.blendSpec;
    const double dEnd = blendInput.blendRadius;

    double a0 = 0.0;
    const double b0 = 8.0 * T0.dot(D);
    if (dStart > kSmallDist) {
        const double disc0 = 4.0 * K * N0.dot(D) / dStart + b0 * b0;
        a0 = disc0 > kSmallDist ? 2.0 * K / (b0 + std::sqrt(disc0)) : fallback;
    } else {
        a0 = K / b0;
    }

    // The same equation as at the start, but with the normal's term negated because the end is
    // seen against the direction of travel.
    double a1 = 0.0;
    const double b1 = 8.0 * T1.dot(D);
    if (dEnd > kSmallDist) {
        const double disc1 = -4.0 * K * N1.dot(D) / dEnd + b1 * b1;
        if (disc1 > kSmallDist && std::fabs(b1 + std::sqrt(disc1)) > kSmallDist)
            a1 = 2.0 * K / (b1 + std::sqrt(disc1));
        else
            a1 = fallback;
    } else {
        a1 = b1 > kSmallDist ? K / b1 : fallback;
    }
    return std::min(a0, a1);
}

int BezierToNew::CalBeizerAlfaBeta(const Vector3& P0, const Vector3& P1, const v::mbl::Vector2& d, Vector3& T0,
                                   Vector3& T1, Vector3& A0, Vector3& A1) {
    const double alpha = alphaCal4L(P0, T0, P1, T1);
    // Written as a negated comparison so that NaN fails too. Nothing has been changed at this
    // point, so the caller's vectors are intact after a failure.
    if (!(alpha > kMinAlpha)) return -1;
    const double a2 = alpha * alpha;
    // With a tangent of length alpha, a second derivative of alpha^2 / d gives the curvature 1 /
    // d. For alpha = 10 and d = 50 the normal is scaled by 2. A distance of 0 or less removes the
    // normal, so that end starts without curvature.
    const double g0 = d[0] > 0.0 ? a2 / d[0] : 0.0;
    const double g1 = d[1] > 0.0 ? a2 / d[1] : 0.0;
    T0 *= alpha;
    T1 *= alpha;
    A0 *= g0;
    A1 *= g1;
    return 0;
}

// Works on the pathInput tables in place. The columns are written back only after the scaling
// succeeded; on failure pathInput keeps its values and errorCode tells why.
int BezierToNew::CalBeizerAlfaBeta() {
    Vector3 P0, P1;
    for (int c = 0; c < 3; ++c) {
        P0[c] = pathInput.points[c][0];
        P1[c] = pathInput.points[c][1];
    }
    Vector3 T0 = column(pathInput.endTangents, kStartCol);
    Vector3 T1 = column(pathInput.endTangents, kEndCol);
    Vector3 A0 = column(pathInput.endNormals, kStartCol);
    Vector3 A1 = column(pathInput.endNormals, kEndCol);
    const v::mbl::Vector2 d{blendInput.blendSpec, blendInput.blendRadius};
    if (CalBeizerAlfaBeta(P0, P1, d, T0, T1, A0, A1) != 0) {
        errorCode = bezier_seg_error::kAlphaFailed;
        return -1;
    }
    setColumn(pathInput.endTangents, kStartCol, T0);
    setColumn(pathInput.endTangents, kEndCol, T1);
    setColumn(pathInput.endNormals, kStartCol, A0);
    setColumn(pathInput.endNormals, kEndCol, A1);
    return 0;
}

// ---- planning ----

int BezierToNew::calCurvePosCoeffs() {
    // A replan keeps the curve and the way already passed; resetting the lengths here would throw
    // the corner back to its start.
    if (replanRequested) {
        errorCode = 0;
        return 0;
    }
    // The curve must already be calculated, since the code below just collects its length and
    // error.
    if (path == nullptr) {
        setErrorId(traj_error::kSeverityError, 0, traj_error::kModuleTrajectory, kBezierSubModule,
                   traj_error::kReasonInput, 0);
        return errorCode;
    }
    const auto* r = dynamic_cast<const BezierOutputParams*>(path->getResult());
    result().length = r != nullptr ? r->length : 0.0;
    axisPassedLength[kPathAxis] = 0.0;
    segLength = result().length;
    axisLength[kPathAxis] = result().length;
    errorCode = path->getError();
    return errorCode;
}

// The orientation laws run from 0 to the signed change of each angle, not between absolute angles.
// calcInterpOriConstrain turns the values back into an orientation every cycle.
int BezierToNew::calCurveOriCoeffs() {
    if (replanRequested) {
        errorCode = 0;
        return 0;
    }
    orientation.m_pathInput = pathInput;
    orientation.calParams();
    const OriOutputParams& plan = *orientation.m_plans[0];
    for (unsigned k = 0; k < kRotationAxes; ++k) {
        axisLength[kFirstOriAxis + k] = plan.deltaRpy[static_cast<int>(k)];
        axisPassedLength[kFirstOriAxis + k] = 0.0;
    }
    axisLength[kArmAngleAxis] = plan.armAngleDelta;
    axisPassedLength[kArmAngleAxis] = 0.0;
    errorCode = orientation.m_error;
    return errorCode;
}

// Returns true on an error and stops at the first failing stage. A code that detectError lets pass
// is cleared, so it is not taken for the result of the next stage.
bool BezierToNew::calCurveCoeffs() {
    calCurvePosCoeffs();
    if (detectError()) return true;
    errorCode = 0;
    calCurveOriCoeffs();
    if (detectError()) return true;
    errorCode = 0;
    calCurveEAxisCoeffs();
    return detectError();
}

int BezierToNew::recalcPathInfo() {
    pathRecalced = true;
    if (path != nullptr) {
        setColumn(pathInput.endTangents, kStartCol, path->pathTangent(m_u));
        setColumn(pathInput.endNormals, kStartCol, path->pathNormal(m_u));
    }
    CalBeizerAlfaBeta();
    if (path != nullptr) {
        path->reset();
        path->setPathInputParams(pathInput);
        path->calParams();
        const auto* r = dynamic_cast<const BezierOutputParams*>(path->getResult());
        result().length = r != nullptr ? r->length : 0.0;
    }
    axisPassedLength[kPathAxis] = 0.0;
    axisLength[kPathAxis] = result().length;

    orientation.m_pathInput = pathInput;
    orientation.calParams();
    const OriOutputParams& plan = *orientation.m_plans[0];
    for (unsigned k = 0; k < kRotationAxes; ++k) {
        axisLength[kFirstOriAxis + k] = plan.dir[static_cast<int>(k)] * plan.oriLength;
        axisPassedLength[kFirstOriAxis + k] = 0.0;
    }
    // Each axis gets its length per unit of lead length. A lead axis of no length gives 0 instead
    // of a division by zero.
    const double lead = std::fabs(axisLength[leadAxis]);
    const unsigned n = std::min<unsigned>(motionAxisCount, kMaxAxes);
    for (unsigned i = 0; i < n; ++i) axisSyncCoef[i] = lead > 0.0 ? axisLength[i] / lead : 0.0;
    // The way passed on the curve starts again at 0, so the total so far becomes the base.
    // calEachCycleInterpingValues adds the two and passedPathLength goes on without a jump.
    passedPathBase = passedPathLength;
    errorCode = path != nullptr ? path->getError() : errorCode;
    return errorCode;
}

// Fills the boundary values and limits of the laws in a fixed order: end speed, scaling,
// reachability, acceleration allowance, snapping. Whenever the path's end speed changes, the end
// speeds of the other axes follow in proportion, so that all of them still fit the next segment
// together.
void BezierToNew::calcMotionLawParam() {
    const int32_t bt = blendType();
    const double L = axisLength[kPathAxis];
    const double s0 = axisPassedLength[kPathAxis];
    const unsigned n = std::min<unsigned>(motionAxisCount, kMaxAxes);
    const double dt = lawCycleTime;
    const double scale = veloScaleInput.targetScale;
    SingleMotionInput* smi = motionInput.input;

    smi[0].p0 = std::fabs(s0);
    smi[0].p1 = std::fabs(L);
    smi[0].cycle = dt;
    for (unsigned i = 1; i < n; ++i) {
        smi[i].p0 = axisPassedLength[i];
        smi[i].p1 = axisLength[i];
        smi[i].cycle = dt;
    }
    m_laEndReached = false;

    if (bt >= BLEND_LINE_LINE && bt <= BLEND_ARC_ARC) {
        // The end speed is the running law's; the law itself is not replanned.
        const double oldV1 = smi[0].v1;
        smi[0].v1 = m_lastPlannerInterpIn.v1;
        // If 200 mm/s was asked for and the running law ends at 150, the ratio is 0.75 and an
        // orientation rate of 40 deg/s becomes 30. An old speed of 0 leaves the others alone.
        if (oldV1 > 0.0) {
            const double r = smi[0].v1 / oldV1;
            for (unsigned i = 1; i < n; ++i) smi[i].v1 *= r;
        }
        for (unsigned i = 0; i < static_cast<unsigned>(kMaxAxes); ++i)
            smi[i].vmax = std::max({smi[i].vmax, smi[i].v0, smi[i].v1});
        return;
    }

    double ratio = 1.0;
    // A time of 0 marks the duration as still open; quinticTiming finds it later.
    if (intoJoint()) {
        motionInput.planner_type[0] = POLY;
        smi[0].T = 0.0;
    } else {
        SingleMotionInput& p = smi[0];
        const double v1req = p.v1;
        // The end speed is limited first by the scaled speed limit and then by what the remaining
        // way allows with amax and jmax, speeding up or braking. Equal speeds need no such check.
        double v1 = std::min(scale * p.vmax, v1req);
        if (std::fabs(v1 - p.v0) >= kSpeedEps) {
            v1 = p.v0 > v1 ? AbstractPlanner::v1DecCal4S(L - s0, p.v0, v1, p.amax, p.jmax)
                           : AbstractPlanner::v1AccCal4S(L - s0, p.v0, v1, p.amax, p.jmax);
        }
        p.v1 = v1;
        p.vmax = std::max({p.vmax, std::fabs(p.v0), std::fabs(v1)});
        // While the jerk takes a start acceleration a0 down to 0, the speed still grows by a0^2 /
        // (2*jmax). With a0 = 1000, jmax = 10000 and v0 = 100 that needs 50 + 100 + 5 = 155 mm/s.
        // The division by scale makes up for the multiplication further down: at scale 0.5 the
        // limit is set to 310 and ends at 155.
        if (p.a0 > kSpeedSmall && std::fabs(p.jmax) > kSpeedSmall && scale > 0.0)
            p.vmax = std::max(p.vmax, (p.a0 * p.a0 / (2.0 * std::fabs(p.jmax)) + p.v0 + kStartAccRoom) / scale);
        p.T = 0.0;
        ratio = std::fabs(v1req) > kSpeedSmall ? v1 / v1req : 1.0;
    }
    for (unsigned i = 1; i < n; ++i) {
        smi[i].v1 *= ratio;
        if (bt >= BLEND_SPLINE_SPLINE && bt <= BLEND_ARC_SPLINE) smi[i].a1 = 0.0;
        // The ratio to the path's end speed is kept because the reachability check below may
        // change that speed once more.
        m_v1Ratio[i] = smi[0].v1 > kSpeedEps ? smi[i].v1 / smi[0].v1 : 0.0;
    }
    m_v1Ratio[0] = 1.0;

    for (unsigned i = 0; i < n; ++i) {
        SingleMotionInput& a = smi[i];
        a.vmax *= scale;
        a.v1 = std::min(a.v1, a.vmax);
        // Scaling may have pushed the limit below a start or end speed, which a law could not
        // meet, so it is raised again. In a replan it is left as scaled.
        if (!replanRequested) a.vmax = std::max({a.vmax, std::fabs(a.v0), std::fabs(a.v1)});
        // The Cartesian limit holds for the way in mm/s only; the other axes are angles and extra
        // axes.
        if (i == kPathAxis) {
            a.vmax = std::min(a.vmax, maxCartMotion.maxLinVel);
            a.v1 = std::min(a.v1, maxCartMotion.maxLinVel);
        }
    }

    SingleMotionInput& p = smi[0];
    if (!intoJoint()) {
        bool ok = true;
        // The check gets copies, so the limits in motionInput stay unchanged whatever it does with
        // its arguments.
        double amax = p.amax, jmax = p.jmax;
        p.v1 = AbstractPlanner::chk4Traj(p.p1 - p.p0, p.v0, p.v1, amax, jmax, ok);
        chkFailed = !ok;
        if (p.v1 > p.vmax) p.vmax = p.v1 + kReachHeadroom;
        for (unsigned i = 1; i < n; ++i) smi[i].v1 = p.v1 * m_v1Ratio[i];
    } else {
        chkFailed = false;
        const double top = std::max(p.v0, p.v1);
        // The quintic gets the larger end speed as its speed limit, so the corner is not timed for
        // running faster in between than at its ends. Near standstill the configured limit stays,
        // as a limit near 0 would stretch the duration.
        if (top > kQuinticSpeedBound) p.vmax = top;
        for (unsigned i = 1; i < n; ++i) smi[i].v1 = p.v1 * m_v1Ratio[i];
    }

    for (unsigned i = 0; i <= kLastOriAxis && i < n; ++i) {
        SingleMotionInput& a = smi[i];
        // With a0 = 1200, amax = 1000 and jmax = 10000 the excess is gone after 0.02 s; at a 1 ms
        // cycle the bound is 1 s, so amax becomes 1200. A longer excess keeps the configured
        // limit.
        if (a.a0 > a.amax && a.jmax > 0.0 && (a.a0 - a.amax) / a.jmax < kAccAllowanceCycles * dt) a.amax = a.a0;
    }

    const double v1pre = p.v1;
    double v1 = v1pre;
    // Speeds of 100 at the start and 94 at the end become 100 throughout, which spares the corner
    // a tiny speed change. The limit is pulled to v0 too when it is just as close.
    if (std::fabs(v1pre - p.v0) < kSpeedSnap) {
        v1 = p.v0;
        if (std::fabs(p.vmax - p.v0) < kSpeedSnap) p.vmax = p.v0;
    }
    if (std::fabs(result().length) < kShortCurve) v1 = p.v0;
    // The other axes follow the snapped path speed: from 94 to 100 they are scaled by 100/94. A
    // zero end speed has no ratio and is skipped.
    if (v1pre > 0.0) {
        for (unsigned i = 1; i < n; ++i) smi[i].v1 *= v1 / v1pre;
    }
    p.v1 = v1;
}

// Finds the duration of the quintic along the curve. Only the duration matters afterwards, in
// params[6]: oriMotionPlan plans axis 0 again for it.
void BezierToNew::quinticTiming() {
    SingleMotionInput& p = motionInput.input[0];
    const double dt = lawCycleTime;
    // The search result is rounded up to whole law cycles, so the law ends on a cycle and the
    // limits are not exceeded by rounding down.
    double T = std::ceil(tmax4poly(std::fabs(p.p0), std::fabs(p.p1), std::fabs(p.v0), std::fabs(p.v1),
                                   kQuinticShortest, kQuinticLongest, p.vmax, p.amax, p.jmax) /
                         dt) *
               dt;
    bool failed = false;
    for (int k = 0;; ++k) {
        p.T = T;
        motionInput.planner_type[0] = POLY;
        plannerCompose.setMotionParams(motionInput, 0, SYN_LEAD_AXIS);
        plannerCompose.execute();
        plannerCompose.getMotionPlannerMotionOutput(&motionOutput);
        if (checkquinticpolyroots(motionOutput.output[0].params, T, kQuinticMinSpeed)) {
            errorCode = 0;
            break;
        }
        errorCode = bezier_seg_error::kQuinticFailed;
        // The steps grow with each try: from 1.0 s the durations go to 0.96, 0.88, 0.76 and 0.60
        // s.
        T -= kQuinticShorten * (k + 1);
        const double cycles = outputCycleTime > 0.0 ? std::trunc(T / outputCycleTime) : 0.0;
        // Shortening stops at ten output cycles, and that duration is taken without another root
        // check.
        if (cycles <= kQuinticFloorCycles) {
            p.T = kQuinticFloorCycles * outputCycleTime;
            errorCode = 0;
            break;
        }
        if (k + 1 >= kQuinticTries) {
            failed = true;
            break;
        }
    }
    const double vavg = 0.5 * std::fabs(p.v0 + p.v1);
    // The time the way takes at the mean of both end speeds, rounded up to cycles: 50 mm between
    // 100 and 100 mm/s gives 0.5 s. It is 0 when both speeds are practically zero.
    const double x = vavg > kSpeedSmall ? std::ceil((std::fabs(p.p1 - p.p0) / vavg) / dt) * dt : 0.0;
    // After ten failed tries this mean time replaces the duration and clears the error. If it is 0
    // the error remains and executeMotionPlan stops. A duration that was found is only ever
    // lengthened to the mean time.
    if (failed && x > 0.0) {
        p.T = x;
        errorCode = 0;
    } else {
        p.T = std::max(p.T, x);
    }
    motionOutput.output[0].params[6] = p.T;
    m_syncTime = p.T;
}

// Keeps a copy of the path law, because later planning for the other axes reuses plannerCompose
// and executeMotionPlan needs the law again at the end.
void BezierToNew::takeAxis0Plan() {
    plannerCompose.getMotionPlannerMotionOutput(&motionOutput);
    plannerCompose.getMotionPlannerInterpOutput(&interpInput);
    m_posMotionOut = motionOutput.output[0];
    m_posInterpIn = interpInput.input[0];
}

// Gets the path law in one of three ways: a quintic into a joint move, the running law carried on,
// or a new plan with retries. It leaves the law where oriMotionPlan reads its duration.
void BezierToNew::posMotionPlan() {
    if (intoJoint()) {
        quinticTiming();
        lastPlannerTime = 0.0;
        return;
    }
    if (continuesLastLaw()) {
        m_posInterpIn = m_lastPlannerInterpIn;
        m_posMotionOut = m_lastPlannerMotionOut;
        // What is left of the running law is the time the other axes have for the corner.
        m_syncTime = m_posMotionOut.remain_time - lastPlannerTime;
        return;
    }
    lastPlannerTime = 0.0;
    // A planner type left over from a stop would plan another stop instead of the corner.
    if (motionInput.planner_type[0] == OTG_STOP) motionInput.planner_type[0] = AUTO_OR_NONE;
    SingleMotionInput& p = motionInput.input[0];
    const double amax = p.amax, jmax = p.jmax;
    // Each retry loosens the limits and they stay loosened if it succeeds. From amax = 1000 the
    // fifth try uses 1400 and 625 times the original jerk.
    for (int k = 0; k < kPosPlanTries; ++k) {
        plannerCompose.reset(0);
        plannerCompose.setMotionParams(motionInput, 0, SYN_LEAD_AXIS);
        plannerCompose.execute();
        takeAxis0Plan();
        errorCode = plannerCompose.getMotionPlannerError().code[0];
        if (!detectError()) break;
        p.amax += kRetryAccStep;
        p.jmax *= kRetryJerkFactor;
    }
    // When no try worked, the original limits return and the corner is timed as a quintic, as if
    // it led into a joint move. The flag makes oriMotionPlan and executeMotionPlan treat it that
    // way.
    if (errorCode > 0) {
        m_polyFallback = true;
        p.amax = amax;
        p.jmax = jmax;
        quinticTiming();
    }
}

// An axis whose first law fails gets a quintic over the same time, so it still ends together with
// the path. If that fails too, the error stays in the planner and executeMotionPlan picks it up.
void BezierToNew::planAxis(unsigned i) {
    plannerCompose.setMotionParams(motionInput, i, SYN_LEAD_AXIS);
    plannerCompose.execute();
    if (plannerCompose.getMotionPlannerError().code[i] > 0) {
        motionInput.planner_type[i] = POLY;
        plannerCompose.reset(i);
        plannerCompose.setMotionParams(motionInput, i, SYN_LEAD_AXIS);
        plannerCompose.execute();
    }
}

// Gives the remaining axes the path's duration T, so that they arrive with it. Cleared inputs keep
// stale values out of the unplanned slots.
void BezierToNew::planOtherAxes(double T) {
    const unsigned n = std::min<unsigned>(motionAxisCount, kMaxAxes);
    for (unsigned i = 1; i < n; ++i) {
        if (i >= kFirstUnplannedAxis && i <= kLastUnplannedAxis) {
            motionInput.clear(i);
            continue;
        }
        SingleMotionInput& a = motionInput.input[i];
        a.T = T;
        motionInput.planner_type[i] = BLEND_TIME;
        if (i <= kLastOriAxis) a.vmax = kOriVmax;
        planAxis(i);
    }
}

// Plans the path law once more for its final duration and then fits the other axes to it. A corner
// that continues the running law skips the first part and uses the time that is left.
void BezierToNew::oriMotionPlan() {
    const unsigned n = std::min<unsigned>(motionAxisCount, kMaxAxes);
    const double dt = lawCycleTime;
    SingleMotionInput* smi = motionInput.input;
    if (continuesLastLaw()) {
        m_syncTime = m_posMotionOut.remain_time - lastPlannerTime;
        planOtherAxes(m_syncTime);
        return;
    }
    const bool quintic = intoJoint() || m_polyFallback;
    const double T0 = quintic ? motionOutput.output[0].params[6] : motionOutput.output[0].remain_time;
    m_syncTime = T0;
    const double v1saved = smi[0].v1;
    double slow = 1.0;
    for (int k = 0; k < kOriPlanTries; ++k) {
        const SingleMotionOutput& law0 = motionOutput.output[0];
        // The place of the duration depends on the kind of law. motionOutput changes only after a
        // success, so retries start from the same value and ldexp doubles it: 0.4, 0.8, 1.6 s. The
        // longer time takes effect for the quintic kind alone.
        double Tk = law0.type == POLY ? law0.params[6] : law0.type == BLEND_TIME ? law0.params[9] : m_syncTime;
        Tk *= std::ldexp(1.0, k);
        for (unsigned i = 1; i < n; ++i) {
            // Start and end values above a limit would make a law impossible, so the limits are
            // widened to include them.
            smi[i].vmax = std::max({smi[i].vmax, smi[i].v0, smi[i].v1});
            smi[i].amax = std::max({smi[i].amax, smi[i].a0, smi[i].a1});
        }
        plannerCompose.reset();
        if (quintic) {
            motionInput.planner_type[0] = BLEND_TIME;
            smi[0].T = Tk;
        }
        // An accelerating corner also ends slower on each retry. The factors 1, 0.5 and 0.25 pile
        // up: starting from rest, 200 mm/s becomes 100 and then 25. Scaling the axes together
        // keeps their proportions.
        if (smi[0].v0 < smi[0].v1) {
            for (unsigned i = 0; i < n; ++i) smi[i].v1 *= slow;
        }
        slow *= 0.5;
        plannerCompose.reset(0);
        plannerCompose.setMotionParams(motionInput, 0, SYN_LEAD_AXIS);
        plannerCompose.execute();
        if (plannerCompose.getMotionPlannerError().code[0] != 0) continue;
        takeAxis0Plan();
        // The small margin absorbs rounding noise: at a 1 ms cycle 0.2500004 s stays 250 cycles,
        // where a plain ceil would give 251.
        const double T = std::max(kMinLawTime, std::ceil((m_posMotionOut.remain_time - kLawTimeEps) / dt) * dt);
        planOtherAxes(T);
        return;
    }
    // Last resort after three failures: a quintic over the first duration, with the path's end
    // speed as it was before the retries lowered it.
    const double T = std::max(kMinLawTime, std::ceil((T0 - kLawTimeEps) / dt) * dt);
    motionInput.planner_type[0] = POLY;
    smi[0].v1 = v1saved;
    smi[0].T = T;
    plannerCompose.reset(0);
    plannerCompose.setMotionParams(motionInput, 0, SYN_LEAD_AXIS);
    plannerCompose.execute();
    planOtherAxes(T);
}

// Plans the path first, then the rest, and stops at the first axis with an error. A replan just
// clears the planner here.
void BezierToNew::executeMotionPlan() {
    plannerCompose.reset();
    if (replanRequested) return;
    posMotionPlan();
    if (detectError()) return;
    oriMotionPlan();
    const PlannerCompose::ErrorArray codes = plannerCompose.getMotionPlannerError();
    const unsigned n = std::min<unsigned>(motionAxisCount, kMaxAxes);
    for (unsigned i = 0; i < n; ++i) {
        if (detectError(codes.code[i])) {
            errorCode = codes.code[i];
            return;
        }
    }
    plannerCompose.getMotionPlannerInterpOutput(&interpInput);
    plannerCompose.getMotionPlannerMotionOutput(&motionOutput);
    // These corners take axis 0 from the saved copy. For a corner that continues the running law,
    // plannerCompose has planned no axis 0 and would deliver an empty one.
    if (!intoJoint() && !m_polyFallback) {
        interpInput.input[0] = m_posInterpIn;
        motionOutput.output[0] = m_posMotionOut;
    }
    planOriAlongPath();
}

// For corners from a joint move into a line or an arc, the orientation is tied to the way instead
// of to time. If that is not possible, m_oriAlongPath stays false and the time laws planned before
// remain in use.
void BezierToNew::planOriAlongPath() {
    m_oriAlongPath = false;
    const int32_t bt = blendType();
    if (bt != BLEND_JOINT_LINE && bt != BLEND_JOINT_ARC) return;
    const SingleMotionInput& p = motionInput.input[kPathAxis];
    const double h = std::fabs(p.p1 - p.p0);
    // The coefficients divide by both path speeds and by the length, so none of them may be close
    // to zero.
    if (!(p.v0 > kSpeedSmall) || !(p.v1 > kSpeedSmall) || !(h > kSmallDist)) return;
    m_oriS0 = std::fabs(p.p0);
    m_oriSpan = h;
    bool fits = true;
    for (unsigned k = 0; k < kRotationAxes; ++k)
        fits = oriAlongPathCoeffs(p, motionInput.input[kFirstOriAxis + k], h, m_oriCoef[k]) && fits;
    m_oriAlongPath = fits;
}

// Builds a quintic of the angle over the way that meets angle, rate and acceleration at both ends.
// Returns false when the curve swings too far from the straight turn in between.
bool BezierToNew::oriAlongPathCoeffs(const SingleMotionInput& p, const SingleMotionInput& o, double h,
                                     double (&c)[6]) {
    // Per unit of way: the rate over the path speed, and the share of the
    // acceleration that the path acceleration does not explain over the
    // speed squared.
    const double y0 = o.p0;
    const double dy = o.p1 - o.p0;
    // 20 deg/s at 100 mm/s is 0.2 deg per mm. If the path also accelerates with 50 mm/s^2 and the
    // angle with 10 deg/s^2, the path explains 0.2 * 50 = 10 of it and e0 is 0.
    const double d0 = o.v0 / p.v0, d1 = o.v1 / p.v1;
    const double e0 = (o.a0 - d0 * p.a0) / (p.v0 * p.v0);
    const double e1 = (o.a1 - d1 * p.a1) / (p.v1 * p.v1);
    const double h2 = h * h, h3 = h2 * h;
    c[0] = y0;
    c[1] = d0;
    c[2] = 0.5 * e0;
    c[3] = (20.0 * dy - (8.0 * d1 + 12.0 * d0) * h - (3.0 * e0 - e1) * h2) / (2.0 * h3);
    c[4] = (-30.0 * dy + (14.0 * d1 + 16.0 * d0) * h + (3.0 * e0 - 2.0 * e1) * h2) / (2.0 * h3 * h);
    c[5] = (12.0 * dy - 6.0 * (d1 + d0) * h - (e0 - e1) * h2) / (2.0 * h3 * h2);
    // The allowed stray is the turn itself or the angle that an end rate would cover in the mean
    // time, whichever is largest. For 50 mm at 100 mm/s the time is 0.5 s; with a rate of 20 deg/s
    // and a turn of 4 deg, 10 deg are allowed.
    const double meanTime = 2.0 * h / (std::fabs(p.v0) + std::fabs(p.v1));
    const double room = std::max({std::fabs(dy), std::fabs(o.v0) * meanTime, std::fabs(o.v1) * meanTime});
    // The 15 inner points are enough, since both ends lie on the straight turn by construction.
    for (int i = 1; i < kOriStrayChecks; ++i) {
        const double x = h * i / kOriStrayChecks;
        double d = 0.0, e = 0.0;
        if (std::fabs(oriAlongPathAt(c, x, d, e) - (y0 + dy * x / h)) > room) return false;
    }
    return true;
}

// x is the way from the start of the corner in mm. Besides the angle it delivers the first and
// second derivative by way in d and e.
double BezierToNew::oriAlongPathAt(const double (&c)[6], double x, double& d, double& e) {
    d = c[1] + x * (2.0 * c[2] + x * (3.0 * c[3] + x * (4.0 * c[4] + x * 5.0 * c[5])));
    e = 2.0 * c[2] + x * (6.0 * c[3] + x * (12.0 * c[4] + x * 20.0 * c[5]));
    return c[0] + x * (c[1] + x * (c[2] + x * (c[3] + x * (c[4] + x * c[5]))));
}

// Replaces the angles of the time laws with those belonging to the path position. Real and
// look-ahead cycles both use it, so their orientations agree. The completed flags still come from
// the time laws.
void BezierToNew::oriAlongPath(const SingleInterpOutput& pos, InterpOutputParams& out) const {
    if (!m_oriAlongPath) return;
    // Clamped to the planned span, because a polynomial quickly runs away outside it.
    const double x = std::min(std::max(std::fabs(pos.position) - m_oriS0, 0.0), m_oriSpan);
    for (unsigned k = 0; k < kRotationAxes; ++k) {
        double d = 0.0, e = 0.0;
        const double y = oriAlongPathAt(m_oriCoef[k], x, d, e);
        SingleInterpOutput& o = out.output[kFirstOriAxis + k];
        o.position = y;
        // Chain rule back to time: the curvature over the way counts with the speed squared, the
        // slope with the path acceleration.
        o.velocity = d * pos.velocity;
        o.acceleration = e * pos.velocity * pos.velocity + d * pos.acceleration;
    }
}

// Loads the planned laws into the interpolators. In a replan just the cycle time is refreshed and
// the loaded laws go on; after a cancelled replan the interpolators are not reset, so their
// progress is kept.
void BezierToNew::setInterpParams() {
    if (replanRequested) {
        interpCompose.setInterpCycleTime(lawCycleTime);
        return;
    }
    if (!replanCanceled) interpCompose.reset();
    interpCompose.setInterpParams(interpInput, motionOutput, lawCycleTime, leadAxis, static_cast<SynType>(synType));
    // The continued path law does not start at 0 but at the time the previous segment had reached
    // in it. The other axes have fresh laws and do start at 0.
    if (continuesLastLaw()) interpCompose.setLastInterpTime(0, lastPlannerTime);
    interpCompose.setLookAheadCycleTime(kLookAheadCycles);
}

void BezierToNew::updateReplanFailedParmas() {
    if (detectError()) interpStateStatus = SEG_ERROR;
}

// ---- per cycle ----

void BezierToNew::runInterp() {
    // The start of the cycle is stored before the laws advance. The first look-ahead slot thus
    // predicts the same step that the real cycle now takes.
    m_laU = m_u;
    for (int k = 0; k < kRotationAxes; ++k) {
        prevRpy[k] = currentState.q[kFirstRotationAxis + k];
        prevRpyRate[k] = currentState.v[kFirstRotationAxis + k];
        prevRpyAcc[k] = currentState.a[kFirstRotationAxis + k];
    }
    interpCompose.setInterpCycleTime(lawCycleTime);
    interpCompose.execute();
    interpCompose.getMotionPlannerInterpOut(&lawInterpOutput);
    // The laws give speeds in path time, so with the clock nearly stopped they would still report
    // motion. For a 4 ms output cycle the limit is 0.12 ms.
    if (kClockAtRest * outputCycleTime > std::fabs(lawCycleTime)) {
        for (int i = 0; i < kMaxAxes; ++i) {
            lawInterpOutput.output[i].velocity = 0.0;
            lawInterpOutput.output[i].acceleration = 0.0;
        }
    }
    errorCode = interpCompose.getMotionPlannerInterpError().code[0];
    calEachCycleInterpingValues();
}

// Moves m_u on by the way of one cycle. The parameter rate is speed over tangent length: at 100
// mm/s and a length of 50 mm, m_u grows by 2 per second, or 0.002 in 1 ms.
void BezierToNew::calBezierInterpValue() {
    m_laU = m_u;
    if (path == nullptr) return;
    const double dt = lawCycleTime;
    const double v = m_pathSpeed;
    const double T = path->pathTangent(m_u).norm();
    if (!(T > kTangentEps)) {
        errorCode = bezier_seg_error::kTangentVanished;
        return;
    }
    const double k1 = v / T;
    const double T2 = path->pathTangent(m_u + k1 * dt).norm();
    if (!(T2 > kTangentEps)) {
        errorCode = bezier_seg_error::kPredictedTangentVanished;
        return;
    }
    // The rate at the start and at the predicted end of the step are averaged, as the tangent
    // length changes along the curve. calUd then adds a correction for the way actually covered.
    const double umid = m_u + 0.5 * (v / T2 + k1) * dt;
    double unew = umid + path->calUd(m_u, umid, v, dt);
    // Corners into a joint move may step past 1; the others are held at the end of the curve.
    if (!intoJoint()) unew = std::min(unew, 1.0);
    m_u = unew;
    m_curPoint = path->pathPoint(m_u);
    const Vector3 t = unit(path->pathTangent(m_u));
    // Speed and acceleration are laid along the tangent. The sideways acceleration from the
    // curvature is not part of m_curAcc.
    m_curVel = lawInterpOutput.output[0].velocity * t;
    m_curAcc = lawInterpOutput.output[0].acceleration * t;
}

// The same step as calBezierInterpValue, but on the m_la values, held at 1 for every kind of
// corner. A vanished tangent raises no error here: it returns early and parameter and point stay
// as they were.
void BezierToNew::calLookAheadBezierInterpValue(double const& u, double const& v, double const& a, double& uOut) {
    if (path == nullptr) return;
    const double dt = lawCycleTime;
    const double T = path->pathTangent(u).norm();
    if (!(T > kTangentEps)) return;
    const double k1 = v / T;
    const double T2 = path->pathTangent(u + k1 * dt).norm();
    if (!(T2 > kTangentEps)) return;
    const double umid = u + 0.5 * (v / T2 + k1) * dt;
    const double unew = std::min(umid + path->calUd(u, umid, v, dt), 1.0);
    uOut = unew;
    m_laPoint = path->pathPoint(unew);
    const Vector3 t = unit(path->pathTangent(unew));
    m_laVel = v * t;
    m_laAcc = a * t;
}

// Turns the law output into the state of this cycle: position from the curve, then orientation,
// arm angle and extra axes, then the check for the end, and last the conversion to real time.
int BezierToNew::calEachCycleInterpingValues() {
    const double dt = lawCycleTime;
    SingleInterpOutput& pos = lawInterpOutput.output[0];
    // If a cycle still runs after the end, the point goes on with its last speed and acceleration
    // instead of standing still.
    if (m_pathEndReached) {
        m_curPoint = m_prevPoint + m_prevVel * dt + 0.5 * dt * dt * m_prevAcc;
        m_curVel = m_prevVel + m_prevAcc * dt;
        m_curAcc = m_prevAcc;
    } else {
        if (pos.completed) pos.acceleration = 0.0;
        m_pathSpeed = pos.velocity;
        calBezierInterpValue();
    }
    // The passed way is summed from curve lengths between parameters, capped at 1 so that an
    // overshoot adds nothing.
    if (path != nullptr) axisPassedLength[kPathAxis] += path->getLength(m_prevU, std::min(m_u, 1.0));
    m_prevPoint = m_curPoint;
    m_prevVel = m_curVel;
    m_prevAcc = m_curAcc;
    m_prevU = m_u;
    for (int k = 0; k < kTranslationAxes; ++k) {
        currentState.q[k] = m_curPoint[k];
        currentState.v[k] = m_curVel[k];
        currentState.a[k] = m_curAcc[k];
    }

    // Has to come before the angles are read below, otherwise this cycle would still use the time
    // laws.
    oriAlongPath(pos, lawInterpOutput);
    Vector3 rpy, rate, acc;
    m_oriDone = true;
    for (unsigned k = 0; k < kRotationAxes; ++k) {
        const SingleInterpOutput& o = lawInterpOutput.output[kFirstOriAxis + k];
        rpy[static_cast<int>(k)] = o.position;
        rate[static_cast<int>(k)] = o.velocity;
        acc[static_cast<int>(k)] = o.acceleration;
        axisPassedLength[kFirstOriAxis + k] = o.position;
        m_oriDone = m_oriDone && o.completed;
    }
    // The state still holds the previous cycle here. It must be read before the new orientation is
    // stored, as unwrapping and rates need the old values.
    const Vector3 curRpy{currentState.q[3], currentState.q[4], currentState.q[5]};
    const Vector3 curRate{currentState.v[3], currentState.v[4], currentState.v[5]};
    calcInterpOriConstrain(curRpy, curRate, m_u, rpy, rate, acc, CALC_INTERP_CYCLE);
    for (int k = 0; k < kRotationAxes; ++k) {
        currentState.q[kFirstRotationAxis + k] = rpy[k];
        currentState.v[kFirstRotationAxis + k] = rate[k];
        currentState.a[kFirstRotationAxis + k] = acc[k];
    }

    const SingleInterpOutput& arm = lawInterpOutput.output[kArmAngleAxis];
    currentState.arm_angle = orientation.interpArmAngle(arm.position);
    currentState.arm_angle_v = arm.velocity;
    currentState.arm_angle_a = arm.acceleration;

    if (eaxisInterp) {
        for (unsigned k = 0; k < kEAxesOnCorner; ++k) {
            const SingleInterpOutput& e = lawInterpOutput.output[kFirstEAxis + k];
            const int j = static_cast<int>(k);
            // The extra axis laws run relative to the start of the corner, so the start position
            // is added.
            currentState.q_eaxis[j] = eAxisStart[j] + e.position;
            currentState.v_eaxis[j] = e.velocity;
            currentState.a_eaxis[j] = e.acceleration;
            axisPassedLength[kFirstEAxis + k] = e.position;
            m_oriDone = m_oriDone && e.completed;
        }
    }

    if (!m_pathEndReached) {
        if (m_u >= 1.0 || pos.completed) {
            m_pathEndReached = m_oriDone = true;
        } else if (!intoJoint() && path != nullptr) {
            // Ends one cycle early when the next step would pass 1, so the following segment
            // starts on time. With a speed of 200 mm/s, a tangent of 25 mm and a 1 ms cycle the
            // step is 0.008, so 0.995 already counts as the end.
            const double T = path->pathTangent(m_u).norm();
            if (!(T > kTangentEps)) {
                errorCode = bezier_seg_error::kTangentVanished;
                return -1;
            }
            if (m_u + (m_pathSpeed / T) * dt > 1.0) m_pathEndReached = m_oriDone = true;
        }
    }
    m_segmentDone = m_pathEndReached && m_oriDone;
    // Reports the exact length at the end, free of the small integration error.
    if (m_segmentDone && m_u >= 1.0) pos.position = result().length;
    passedPathLength = passedPathBase + axisPassedLength[kPathAxis];

    // Converts from path time to real time. With the clock at half speed, 100 mm/s becomes 50 and
    // accelerations shrink to a quarter.
    const double r = outputCycleTime > 0.0 ? lawCycleTime / outputCycleTime : 1.0;
    for (int k = 0; k < 10; ++k) {
        currentState.v[k] *= r;
        currentState.a[k] *= r * r;
    }
    currentState.interp_type = 1;
    trajInterpOutput = lawInterpOutput;
    return 0;
}

int BezierToNew::calOptCycleInterpingValues(const SingleInterpOutput& /*lead*/) { return 0; }

// Carries the orientation along with the curve: the turn from the start tangent to the tangent at
// u is applied to the start orientation. Corners with a joint move return early and leave rpy as
// it was passed in.
void BezierToNew::calcBezierOriInformation(double u, Vector3& rpy) {
    const int32_t bt = blendType();
    if (bt >= BLEND_JOINT_LINE && bt <= BLEND_ARC_JOINT) return;
    if (path == nullptr) return;
    const Vector3 t0 = unit(path->pathTangent(kStartTangentU));
    const Vector3 t = unit(path->pathTangent(u >= 1.0 ? kEndTangentU : u));
    const v::mbl::Rotation Rs = v::mbl::Rotation::fromRPY(startRpy[0] * deg2rad, startRpy[1] * deg2rad,
                                                          startRpy[2] * deg2rad, v::mbl::XYZ_FIXED);
    const Vector3 turn = RotationMatrixToRpy(t, t0);
    const v::mbl::Rotation Rt = v::mbl::Rotation::fromRPY(turn[0], turn[1], turn[2], v::mbl::XYZ_FIXED);
    rpy = rpyOf(Rt.matrix * Rs.matrix) * rad2deg;
}

void BezierToNew::calcInterpOriConstrain(const Vector3& prevRpyIn, const Vector3& prevRate, const double& u,
                                         Vector3& rpy, Vector3& rate, Vector3& acc, CalcInterpType type) {
    // Without posture carrying, the law values are changes against the start and are converted to
    // an orientation in place, together with their rates.
    if (!postureOpt) {
        orientation.toStartCoordinate(rpy, rate, acc, lawCycleTime);
        return;
    }
    calcBezierOriInformation(u, rpy);
    for (int j = 0; j < kRotationAxes; ++j) {
        // Keeps an angle from jumping at +-180 deg: after 179, a new -179 becomes 181. A change of
        // sign close to zero, such as 1 to -1, is below the jump limit and left alone.
        if (prevRpyIn[j] * rpy[j] < 0.0 && std::fabs(prevRpyIn[j] - rpy[j]) > kWrapJump)
            rpy[j] += rpy[j] > 0.0 ? -kFullTurnDeg : kFullTurnDeg;
        // Takes back a turn that the line above added without need: after 20, a new -20 first
        // becomes 340, and (20 - 340) / 180 truncates to -1, giving -20 again.
        rpy[j] += kFullTurnDeg * std::trunc((prevRpyIn[j] - rpy[j]) / kHalfTurnDeg);
    }
    // The carried orientation follows no law, so its rates are differences to the previous cycle.
    rate = (rpy - prevRpyIn) / lawCycleTime;
    acc = (rate - prevRate) / lawCycleTime;
    // The call type keeps the prediction apart: just a real cycle may change m_oriDone and the
    // passed values.
    if (type == CALC_INTERP_CYCLE) {
        m_oriDone = true;
        for (unsigned k = 0; k < kRotationAxes; ++k) axisPassedLength[kFirstOriAxis + k] = rpy[static_cast<int>(k)];
    } else if (type == CALC_INTERP_LOOK_AHEAD) {
        m_laOriDone = true;
    }
}

// ---- completion, stop and resume ----

bool BezierToNew::isInterpCompleted() {
    // Apart from reaching its end, a corner with a planned stop is complete once the path clock is
    // practically at rest.
    return m_segmentDone || (stopPlanned && kClockAtRest * outputCycleTime > lawCycleTime);
}

// Counts as paused only under a pause command with the clock below a tenth of the output cycle. In
// the other cases the segment is finished and must be initialised again before use.
int BezierToNew::updateTrajectoryStoppingState() {
    if ((cmd == CMD_PAUSE || cmd == CMD_PROTECTIVE_PAUSE) && kClockResumable * outputCycleTime > lawCycleTime) {
        pausedFlag = true;
        return SEG_PAUSED;
    }
    interpActive = false;
    needInit = true;
    return SEG_FINISHED;
}

// The base's cycle brings a corner to rest through the path clock
// (isInterpCompleted) and calls neither of these two for it; they answer
// the stop and resume slots for callers that re-plan a corner themselves.
int BezierToNew::stopCurTrajMotionPlanner() {
    // Works on a copy, so motionInput keeps the original end speeds and limits that the resume
    // needs.
    MotionInputParams req = motionInput;
    SingleMotionInput& p = req.input[0];
    const SingleInterpOutput& now = lawInterpOutput.output[0];
    p.p0 = axisPassedLength[kPathAxis];
    p.v0 = now.velocity;
    p.a0 = now.acceleration;
    p.p1 = axisLength[kPathAxis];
    p.v1 = p.a1 = 0.0;
    p.T = 0.0;
    p.cycle = kDefaultCycle;
    if (intoJoint()) p.vmax = std::max(p.v0, 0.0);
    // A protective stop may brake harder than the move allows, but not more gently.
    if (cmd == CMD_PROTECTIVE_PAUSE) {
        p.amax = std::max(p.amax, protectedStopInput.stopDecel);
        p.jmax = std::max(p.jmax, protectedStopInput.stopJerk);
    }
    SingleMotionOutput profile;
    SingleInterpInput ramp;
    errorCode = AbstractPlanner::type4SStopOTG(p, 1.0, &profile, &ramp);
    req.planner_type[0] = OTG_STOP;
    p.p0 = ramp.p0;
    p.p1 = ramp.p1;
    p.v1 = ramp.v1;
    if (detectError()) return errorCode;

    // The orientation stops where the path does, at the same share of its
    // length; a curve of no length keeps it at the start.
    const OriOutputParams& plan = *orientation.m_plans[0];
    const double length = result().length;
    // If the path stops at 30 of 120 mm and the whole turn is 40 deg, the orientation stops at 10
    // deg.
    const double sStop = length > 0.0 ? ramp.p1 / length * plan.oriLength : 0.0;
    const double tStop = profile.params[6] - profile.params[0];
    const Vector3 target = orientation.traj4Rpy(sStop);
    Vector3 current;
    for (unsigned i = kFirstOriAxis; i <= kLastOriAxis; ++i) {
        SingleMotionInput& o = req.input[i];
        const SingleInterpOutput& at = lawInterpOutput.output[i];
        o.p0 = at.position;
        o.v0 = at.velocity;
        o.a0 = at.acceleration;
        req.planner_type[i] = POLY;
        current[static_cast<int>(i - kFirstOriAxis)] = at.position;
    }
    // The ramp comes to rest within the corner. In the other branch it still moves at its end, and
    // the orientation is planned over the ramp's time with its end rates kept.
    if (ramp.v1 < kSpeedEps) {
        p.v1 = 0.0;
        const Vector3 c = OrientationBaseNew::minorArc2RPY(current);
        const Vector3 g = OrientationBaseNew::rpy2MinorArc(c, OrientationBaseNew::minorArc2RPY(target));
        for (unsigned i = kFirstOriAxis; i <= kLastOriAxis; ++i) {
            const int j = static_cast<int>(i - kFirstOriAxis);
            SingleMotionInput& o = req.input[i];
            o.p1 = target[j];
            // Saved before the request is set to zero; the resume scales these values to aim at
            // the original end rates again.
            m_stopSavedV1[i] = motionInput.input[i].v1;
            m_stopSavedA1[i] = motionInput.input[i].a1;
            o.v1 = o.a1 = 0.0;
            if (tStop >= kLongStop) {
                o.T = tStop;
            } else {
                const double A = std::max(kStopAccPerSpeed * std::fabs(o.v0), o.amax);
                // The duration is searched between the path's stop time and twice that, at most 2
                // s: 0.3 s gives 0.3 to 0.6, and 1.5 s gives 1.5 to 2.
                const double upper = tStop < 1.0 ? 2.0 * tStop : kLongStop;
                const double T = tmax4poly(c[j], g[j], o.v0, 0.0, tStop, upper, std::fabs(o.v0), A,
                                           std::max(kStopJerkPerAcc * A, o.jmax));
                // Rounded up to the next whole cycle, so the limits found for T still hold.
                o.T = (std::floor(T / lawCycleTime) + 1.0) * lawCycleTime;
            }
        }
        errorCode = 0;
    } else {
        for (unsigned i = kFirstOriAxis; i <= kLastOriAxis; ++i) {
            SingleMotionInput& o = req.input[i];
            o.p1 = target[static_cast<int>(i - kFirstOriAxis)];
            o.T = tStop;
            if (!intoJoint()) o.a1 = 0.0;
        }
    }

    // From here on isInterpCompleted also accepts a resting path clock as the end.
    stopPlanned = true;
    plannerCompose.reset();
    plannerCompose.setMotionParams(req, kMaxAxes, static_cast<SynType>(synType));
    plannerCompose.execute();
    const PlannerCompose::ErrorArray codes = plannerCompose.getMotionPlannerError();
    for (unsigned i = 0; i <= kLastOriAxis; ++i) {
        if (detectError(codes.code[i])) {
            errorCode = codes.code[i];
            return errorCode;
        }
    }
    plannerCompose.getMotionPlannerInterpOutput(&interpInput);
    plannerCompose.getMotionPlannerMotionOutput(&motionOutput);
    interpCompose.reset();
    interpCompose.setInterpParams(interpInput, motionOutput, lawCycleTime, leadAxis, static_cast<SynType>(synType));
    return errorCode;
}

// Plans the rest of the curve from standstill, first the path, then the inputs of the other axes
// over the same duration. It relies on the end values that stopCurTrajMotionPlanner saved.
void BezierToNew::resumeCurRemainTrajMotionPlanner() {
    SingleMotionInput& p = motionInput.input[0];
    motionInput.planner_type[0] = AUTO_OR_NONE;
    p.p0 = axisPassedLength[kPathAxis];
    p.p1 = axisLength[kPathAxis];
    p.v0 = p.a0 = 0.0;
    interpInput.input[0].p0 = p.p0;
    interpInput.input[0].p1 = p.p1;
    const double v1req = std::min(p.v1, p.vmax);
    bool ok = true;
    double amax = p.amax, jmax = p.jmax;
    const double v1 = AbstractPlanner::chk4Traj(p.p1 - p.p0, 0.0, v1req, amax, jmax, ok);
    p.v1 = v1;
    // What is left of the curve may be too short for the wanted end speed. If 150 of 200 mm/s can
    // be reached, the ratio 0.75 also lowers the end rates of the other axes; an end speed near
    // zero gives 0.
    const double ratio = v1req < kSpeedSmall ? 0.0 : v1 / v1req;
    if (intoJoint() && !m_polyFallback) {
        p.a1 *= ratio;
        p.vmax = std::max(p.vmax, kResumeSpeedRoom * v1);
        // The duration of what is left of the curve.
        const double T = tmax4poly(0.0, p.p1 - p.p0, 0.0, v1, kQuinticShortest, kQuinticLongest, p.vmax, p.amax,
                                   p.jmax);
        p.T = (std::floor(T / lawCycleTime) + 1.0) * lawCycleTime;
    }
    plannerCompose.reset();
    plannerCompose.setMotionParams(motionInput, 0, SYN_LEAD_AXIS);
    plannerCompose.execute();
    SingleMotionOutput law;
    plannerCompose.getMotionPlannerMotionOutput(0, &law);
    const double tRes = law.params[6];
    errorCode = plannerCompose.getMotionPlannerError().code[0];
    // On an error the end flags and the inputs of the other axes stay untouched.
    if (detectError()) return;

    // The corner counts as running again, otherwise the next cycle would extrapolate past the end
    // instead of following the curve.
    m_segmentDone = m_pathEndReached = false;
    const OriOutputParams& plan = *orientation.m_plans[0];
    const unsigned n = std::min<unsigned>(motionAxisCount, kMaxAxes);
    for (unsigned i = 1; i < n; ++i) {
        SingleMotionInput& a = motionInput.input[i];
        a.T = tRes;
        a.p0 = axisPassedLength[i];
        if (i <= kLastOriAxis) a.p1 = plan.deltaRpy[static_cast<int>(i - kFirstOriAxis)];
        a.v0 = a.a0 = 0.0;
        a.v1 = ratio * m_stopSavedV1[i];
        a.a1 = intoJoint() ? ratio * m_stopSavedA1[i] : 0.0;
        a.amax = p.amax / kResumeLimitShare;
        a.jmax = p.jmax / kResumeLimitShare;
    }
}

// ---- look-ahead ----

int BezierToNew::calLookAheadEachCycleInterpingValues(int cycle, int flag, InterpOutputParams* work,
                                                      LookAheadResults* results, int index) {
    if (work == nullptr) return 0;
    // A slot that is not to be predicted gets the current law output, and the m_la values do not
    // move on.
    if (!predictsInto(cycle, flag, index) || results == nullptr || results->states[index] == nullptr) {
        *work = lawInterpOutput;
        return 0;
    }
    const double dt = lawCycleTime;
    work->clear();
    interpCompose.lookAheadExecute(cycle - flag, work);
    SingleInterpOutput& pos = work->output[0];

    // Past the predicted end the point is carried on with constant acceleration, as in the real
    // cycle.
    if (m_laEndReached) {
        m_laPoint = m_laPrevPoint + m_laPrevVel * dt + 0.5 * dt * dt * m_laPrevAcc;
        m_laVel = m_laPrevVel + m_laPrevAcc * dt;
        m_laAcc = m_laPrevAcc;
    } else {
        m_laPathSpeed = pos.velocity;
        m_laPathAcc = pos.completed ? 0.0 : pos.acceleration;
        calLookAheadBezierInterpValue(m_laU, m_laPathSpeed, m_laPathAcc, m_laU);
    }
    m_laPrevPoint = m_laPoint;
    m_laPrevVel = m_laVel;
    m_laPrevAcc = m_laAcc;
    StateNew& S = *results->states[index];
    for (int k = 0; k < kTranslationAxes; ++k) {
        S.q[k] = m_laPoint[k];
        S.v[k] = m_laVel[k];
        S.a[k] = m_laAcc[k];
    }

    oriAlongPath(pos, *work);
    Vector3 rpy, rate, acc;
    m_laOriDone = true;
    for (unsigned k = 0; k < kRotationAxes; ++k) {
        const SingleInterpOutput& o = work->output[kFirstOriAxis + k];
        rpy[static_cast<int>(k)] = o.position;
        rate[static_cast<int>(k)] = o.velocity;
        acc[static_cast<int>(k)] = o.acceleration;
        m_laOriDone = m_laOriDone && o.completed;
    }
    // Later cycles continue from the slot before; cycle 0 from the state the
    // real cycle started from (runInterp) or setLookAheadU set.
    if (cycle > 0 && index > 0 && results->states[index - 1] != nullptr) {
        const StateNew& before = *results->states[index - 1];
        for (int k = 0; k < kRotationAxes; ++k) {
            prevRpy[k] = before.q[kFirstRotationAxis + k];
            prevRpyRate[k] = before.v[kFirstRotationAxis + k];
            prevRpyAcc[k] = before.a[kFirstRotationAxis + k];
        }
    }
    calcInterpOriConstrain(prevRpy, prevRpyRate, m_laU, rpy, rate, acc, CALC_INTERP_LOOK_AHEAD);
    for (int k = 0; k < kRotationAxes; ++k) {
        S.q[kFirstRotationAxis + k] = rpy[k];
        S.v[kFirstRotationAxis + k] = rate[k];
        S.a[kFirstRotationAxis + k] = acc[k];
    }

    const SingleInterpOutput& arm = work->output[kArmAngleAxis];
    S.arm_angle = orientation.interpArmAngle(arm.position);
    S.arm_angle_v = arm.velocity;
    S.arm_angle_a = arm.acceleration;

    if (eaxisInterp) {
        for (unsigned k = 0; k < kEAxesOnCorner; ++k) {
            const SingleInterpOutput& e = work->output[kFirstEAxis + k];
            const int j = static_cast<int>(k);
            S.q_eaxis[j] = eAxisStart[j] + e.position;
            S.v_eaxis[j] = e.velocity;
            S.a_eaxis[j] = e.acceleration;
            m_laOriDone = m_laOriDone && e.completed;
        }
    }
    // Remembered as the starting point for the next slot, before the speeds below are scaled to
    // real time.
    for (int k = 0; k < kRotationAxes; ++k) {
        prevRpy[k] = S.q[kFirstRotationAxis + k];
        prevRpyRate[k] = S.v[kFirstRotationAxis + k];
        prevRpyAcc[k] = S.a[kFirstRotationAxis + k];
    }

    // Unlike the real cycle the prediction looks for the end for every kind
    // of corner: the following segment takes over from there.
    if (!m_laPathEnd) {
        if (m_laU >= 1.0 || pos.completed) {
            m_laPathEnd = m_laOriDone = true;
        } else if (path != nullptr) {
            const double T = path->pathTangent(m_laU).norm();
            if (!(T >= kTangentEps)) {
                errorCode = bezier_seg_error::kTangentVanished;
                return -1;
            }
            if (m_laU + (m_laPathSpeed / T) * dt > 1.0) m_laPathEnd = m_laOriDone = true;
        }
    }
    m_laEndReached = m_laPathEnd && m_laOriDone;
    if (m_laEndReached && m_laU >= 1.0) pos.position = result().length;

    // The same conversion to real time as in the real cycle, here for the speeds of the extra axes
    // as well.
    const double r = outputCycleTime > 0.0 ? lawCycleTime / outputCycleTime : 1.0;
    for (int k = 0; k < 10; ++k) {
        S.v[k] *= r;
        S.a[k] *= r * r;
        S.v_eaxis[k] *= r;
    }
    S.tool_frame = coordInfo[0];
    S.user_frame = coordInfo[1];
    S.interp_type = 1;
    return 0;
}

// Fills the window from start with predictions and stops at the end of the corner; the following
// segment then fills what is left. m_laU has to be set beforehand, by runInterp or setLookAheadU.
void BezierToNew::lookAheadRunInterp(LookAheadResults* results, int start, int count) {
    if (!interpActive || results == nullptr || start < 0 || count < 0) return;
    const int32_t nextType = m_nextTrajPathInput.pathType;
    m_laEndReached = false;
    // A prediction starts again from the current state on every call, so an end found last time no
    // longer holds. Before a spline the flags are kept.
    if (nextType != PATH_BSPLINE && m_laPathEnd) m_laPathEnd = m_laOriDone = false;
    results->nextSegmentReached = false;

    // Predictions go into the window only.
    const int last = std::min(start + count, kLookAheadSlots);
    InterpOutputParams out;
    for (int slot = start; slot < last; ++slot) {
        calLookAheadEachCycleInterpingValues(slot - start, 0, &out, results, slot);
        results->count = slot + 1;
        results->valid[slot] = 1;
        if (m_laEndReached) break;
    }

    bool entered = false;
    bool preparedNow = false;
    // The flag lets the hand-over run once per corner. A second run would reset the following
    // segment and shorten its arc again.
    if (m_laEndReached && !nextSegmentPrepared && m_nextTraj != nullptr) {
        nextSegmentPrepared = true;
        preparedNow = true;
        entered = results->count <= kLookAheadSlots - 1;
        handOver(out);
    }
    if (nextSegmentPrepared && m_nextTraj != nullptr && nextType != PATH_BSPLINE) {
        // If the end is predicted in slot 5, count is 6 and the following segment starts in slot
        // 6. With a full window it is called with no slots to fill.
        const int f = std::min(results->count, kLookAheadSlots);
        results->nextSegmentStart = f;
        m_nextTraj->lookAheadRunInterp(results, f, kLookAheadSlots - f);
        if (f <= kLookAheadSlots - 1) results->segmentStartMarks[f] = 1;
    }
    // True just in the call that prepared the following segment, and only if the window still had
    // room for it.
    results->nextSegmentReached = preparedNow && entered;
}

// Loads the following segment with everything it needs to run and takes it through its first two
// cycles. Before a spline it is reset and nothing more.
void BezierToNew::handOver(const InterpOutputParams& last) {
    TrajectoryBaseNew& next = *m_nextTraj;
    next.reset();
    const int32_t nextType = m_nextTrajPathInput.pathType;
    if (nextType == PATH_BSPLINE) return;

    if (nextType == PATH_LINE || nextType == PATH_ARC || nextType == PATH_LINE_TCP ||
        nextType == PATH_FULL_CIRCLE) {
        // The following move starts with the corner's final path speed and
        // orientation rates.
        for (unsigned i = 0; i <= kLastOriAxis; ++i) {
            // Taken from the law output and not from the predicted state, whose speeds are already
            // scaled by the path clock.
            m_nextTrajMotionIn.input[i].v0 = last.output[i].velocity;
            m_nextTrajMotionIn.input[i].a0 = last.output[i].acceleration;
        }
    }
    // The radius is read before the path is reset below. A cut of 10 mm on a radius of 100 mm
    // takes 0.1 off the arc angle.
    if (nextType == PATH_ARC && m_nextTrajPath != nullptr) {
        // The corner has cut the first part of the arc off.
        const auto* arc = dynamic_cast<const ArcOutputParams*>(m_nextTrajPath->getResult());
        if (arc != nullptr && arc->radius > kMinArcRadius)
            m_nextTrajPathInput.arcAngle -= blendInput.blendRadius / arc->radius;
    }

    next.setTrajCoordInfo(nextCoordInfo[0], nextCoordInfo[1], nextCoordInfo[2]);
    next.setPathInputParams(m_nextTrajPathInput);
    // The path is calculated again because the arc angle may just have changed.
    if (m_nextTrajPath != nullptr) {
        m_nextTrajPath->reset();
        m_nextTrajPath->setPathInputParams(m_nextTrajPathInput);
        m_nextTrajPath->calParams();
        next.setTrajPath(m_nextTrajPath);
    }
    next.setMotionParams(m_nextTrajMotionIn);
    next.setCycleTime(outputCycleTime, outputCycleTime, kMinHandOverCycle);
    CmdInputParams command;
    command.cmd = cmd;
    next.setCmdInputParams(command);
    next.setPostureOpt(postureOpt);
    next.setBlendInputParams(blendInput);
    next.setMaxMotionParams(maxJointMotion, maxCartMotion, maxEAxisMotion);
    next.setVeloScaleInputParams(veloScaleInput);
    next.setEaxisInterp(eaxisInterp);

    // The first cycle loads the move, the second plans it and runs its first
    // interpolation step.
    next.excute();
    next.updateTrajectoryState();
    // Set between the two cycles, so that the lead axis is known when the second one plans.
    next.setLeadAxisDefined(true, m_nextTrajLeadAxis, m_nextTrajLeadValue);
    next.setConstVeloMove(false);
    next.excute();
    next.updateTrajectoryState();
}

}  // namespace tpl
}  // namespace v
