// Blend points on joint-space lines, found by bisection at a TCP distance,
// and the head tangent refresh of the blend-stage entry. Planning thread
// only; nothing here allocates (fixed-size vectors and one StateNew on the
// stack per evaluation).
#include <cmath>
#include <cstdint>

#include "common/CartesianAxes.h"
#include "rtl/planner/PlannerShared.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "common/ArmJoints.h"

namespace v {
namespace rtl {
namespace {

using v::common::kArmJoints;
using v::common::kTranslationAxes;
// Spline of the second form; it is addressed by its parameter like the
// B-spline.
constexpr int32_t kSecondFormSpline = 29;

// The frames one search measures in, and the converter of their move.
struct SearchFrames {
    EAxiaTransSolver* converter;
    bool eaxisUser;
    // Lets an independently installed scheme carry the user frame; only
    // the designated-length search asks for it.
    bool moveUserFrame;
    const v::mbl::Vector6* tool;
    const v::mbl::Vector6* user;
    const v::mbl::Vector6* base;
};

// Evaluation of the line at one parameter value.
struct LinePoint {
    v::mbl::Vector10 q;
    v::mbl::Vector10 e;
    v::mbl::Vector3 tcp;
};

// TCP position (mm) of the arm joints q with external axes e in `frames`;
// orientation does not enter any blend distance.
void tcpPosition(TrajectoryPlanner& planner, const SearchFrames& frames, const v::mbl::Vector10& q,
                 const v::mbl::Vector10& e, v::mbl::Vector3& tcp) {
    v::mbl::Vector6 joints;
    for (int c = 0; c < kArmJoints; ++c) joints[c] = q[c];
    v::mbl::Vector6 flange;
    planner.solver6->fk(joints, flange);
    const v::mbl::Vector6 zero6;
    const v::mbl::Vector10 zero10;
    v::tpl::StateNew state;
    planner.packageTrajState(flange, zero6, zero6, e, zero10, zero10, state);
    frames.converter->calStateFlangeBaseToUserTool(frames.eaxisUser, frames.moveUserFrame, *frames.tool,
                                                   *frames.user, *frames.base, state);
    for (int c = 0; c < kTranslationAxes; ++c) tcp[c] = state.q[c];
}

// q(u) = q0 + u (q1 - q0), e likewise, u = k / 1000.
void evaluateLine(TrajectoryPlanner& planner, const SearchFrames& frames, const v::mbl::Vector10& q0,
                  const v::mbl::Vector10& q1, const v::mbl::Vector10& e0, const v::mbl::Vector10& e1, int k,
                  LinePoint& point) {
    const double u = k / static_cast<double>(TrajectoryPlanner::kBlendSearchSteps);
    for (int c = 0; c < kJointSlots; ++c) {
        point.q[c] = q0[c] + u * (q1[c] - q0[c]);
        point.e[c] = e0[c] + u * (e1[c] - e0[c]);
    }
    tcpPosition(planner, frames, point.q, point.e, point.tcp);
}

void writeOut(const LinePoint& point, v::mbl::Vector10* qOut, v::mbl::Vector10* eOut) {
    if (qOut) *qOut = point.q;
    if (eOut) *eOut = point.e;
}

// Which way a point too far from the reference moves the bracket.
enum class FarSide { LowEnd, HighEnd };

// Bisection of k in [lo, hi] for |tcp(k) - reference| = distance. Returns
// true when a point within tolerance was found; either way `point` holds
// the last evaluation.
bool bisect(TrajectoryPlanner& planner, const SearchFrames& frames, const v::mbl::Vector10& q0,
            const v::mbl::Vector10& q1, const v::mbl::Vector10& e0, const v::mbl::Vector10& e1,
            const v::mbl::Vector3& reference, double distance, int lo, int hi, FarSide farSide,
            LinePoint& point) {
    for (int n = TrajectoryPlanner::kBlendSearchBudget; n > 0; --n) {
        const int k = (lo + hi) >> 1;
        evaluateLine(planner, frames, q0, q1, e0, e1, k, point);
        const double f = plan::positionGap(point.tcp, reference) - distance;
        if (std::fabs(f) < TrajectoryPlanner::kBlendSearchTolerance) return true;
        // The point is too far from the reference when f > 0: move away
        // from the far end of the bracket.
        const bool towardsHigh = (f > 0.0) == (farSide == FarSide::LowEnd);
        if (towardsHigh)
            lo = k;
        else
            hi = k;
    }
    return false;
}

}  // namespace

void TrajectoryPlanner::searchHeadBlendPoint(const v::mbl::Vector10& qFar, const v::mbl::Vector10& qCorner,
                                             const v::mbl::Vector10& eFar, const v::mbl::Vector10& eCorner,
                                             const v::mbl::Vector6& /*tool*/, const v::mbl::Vector6& /*user*/,
                                             double distance, v::mbl::Vector10* qOut, v::mbl::Vector10* eOut) {
    if (!solver6 || !eAxisSolverCur) return;
    const SearchFrames frames{eAxisSolverCur.get(),           isEaxisUser,
                              false,                          &trajCoordinate[TRAJ_FRAME_TOOL],
                              &trajCoordinate[TRAJ_FRAME_USER], &trajCoordinate[TRAJ_FRAME_BASE]};
    v::mbl::Vector3 reference;
    tcpPosition(*this, frames, qCorner, eCorner, reference);
    // The corner sits at u = 1; only the half next to it is searched.
    LinePoint point;
    const bool found = bisect(*this, frames, qFar, qCorner, eFar, eCorner, reference, distance,
                              kBlendSearchSteps / 2, kBlendSearchSteps, FarSide::LowEnd, point);
    writeOut(point, qOut, eOut);
    if (!found) headBlendOutput.blendPointDistance = plan::positionGap(point.tcp, reference);
}

void TrajectoryPlanner::searchTailBlendPoint(const v::mbl::Vector10& qCorner, const v::mbl::Vector10& qFar,
                                             const v::mbl::Vector10& eCorner, const v::mbl::Vector10& eFar,
                                             const v::mbl::Vector6& /*tool*/, const v::mbl::Vector6& /*user*/,
                                             double distance, v::mbl::Vector10* qOut, v::mbl::Vector10* eOut) {
    if (!solver6 || !eAxisSolverNext) return;
    const SearchFrames frames{eAxisSolverNext.get(),    nextCoordinateFlag,      false,
                              &nextCoordinate.toolFrame, &nextCoordinate.userFrame, &nextCoordinate.baseFrame};
    v::mbl::Vector3 reference;
    tcpPosition(*this, frames, qCorner, eCorner, reference);
    // The corner sits at u = 0.
    LinePoint point;
    const bool found = bisect(*this, frames, qCorner, qFar, eCorner, eFar, reference, distance, 0,
                              kBlendSearchSteps / 2, FarSide::HighEnd, point);
    writeOut(point, qOut, eOut);
    if (!found) tailBlendOutput.blendPointDistance = plan::positionGap(point.tcp, reference);
}

void TrajectoryPlanner::searchDesignationLengthPoint(const v::mbl::Vector10& qStart, const v::mbl::Vector10& qEnd,
                                                     const v::mbl::Vector10& eStart, const v::mbl::Vector10& eEnd,
                                                     const v::mbl::Vector6& tool, const v::mbl::Vector6& user,
                                                     const double& length, v::mbl::Vector10* qOut,
                                                     v::mbl::Vector10* eOut, unsigned int /*unused*/) {
    if (!solver6 || !eAxisSolverCur) return;
    const SearchFrames frames{eAxisSolverCur.get(), isEaxisUser, true, &tool, &user, &trajCoordinate[TRAJ_FRAME_BASE]};
    v::mbl::Vector3 start;
    v::mbl::Vector3 end;
    tcpPosition(*this, frames, qStart, eStart, start);
    tcpPosition(*this, frames, qEnd, eEnd, end);
    if (length > plan::positionGap(end, start)) {
        // Beyond the line: its end, with the external axes as the caller
        // left them.
        if (qOut) *qOut = qEnd;
        return;
    }
    LinePoint point;
    bisect(*this, frames, qStart, qEnd, eStart, eEnd, start, length, 0, kBlendSearchSteps, FarSide::HighEnd, point);
    writeOut(point, qOut, eOut);
}

void TrajectoryPlanner::reCalcHeadBlendPoint(const v::mbl::Vector3& point) {
    v::mbl::Vector3 query = point;
    const int32_t t = pathInput.pathType;
    // A B-spline answers in its own parameter: the lead-axis length passed
    // at the active segment's present u.
    if ((t == v::tpl::PATH_BSPLINE || t == kSecondFormSpline) && curTraj) {
        double passed = 0.0;
        curTraj->getCurLeadAxisPassedLengthDescribedAtU(&passed);
        query[0] = passed;
    }
    if (!headBlendCalc) return;
    v::mbl::Vector3 tangent;
    v::mbl::Vector3 normal;
    for (int c = 0; c < kTranslationAxes; ++c) {
        tangent[c] = headBlendOutput.headTangent[c];
        normal[c] = headBlendOutput.headNormal[c];
    }
    headBlendCalc->updateHeadBlendtangent(query, tangent, normal);
    for (int c = 0; c < kTranslationAxes; ++c) {
        headBlendOutput.headTangent[c] = tangent[c];
        headBlendOutput.headNormal[c] = normal[c];
    }
}

}  // namespace rtl
}  // namespace v
