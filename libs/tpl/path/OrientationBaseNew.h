#pragma once
// Orientation planner of the Cartesian segments. From the start and goal RPY
// angles of a move (deg, R = Rz Ry Rx) it plans the rotation between them as
// RPY increments along one scalar parameter s (0 .. oriLength, degrees of the
// largest increment component), the arm angle alongside, and converts
// interpolated increments, rates and accelerations back to the base frame.
//
// Owned by one segment (or one blend, singularity or calculation object) and
// used from its thread only. The 501 plans are allocated once in the
// constructor; planning and the per-cycle queries allocate nothing.
#include <cstdint>

#include "mbl/Matrix.h"
#include "tpl/path/OriOutputParams.h"
#include "tpl/path/PathInputParams.h"

namespace v {
namespace tpl {

namespace orientation_error {
// The path record's pointsType is not 1.
constexpr int32_t kInvalidInput = 0x10202e10;
// calParamsMulti on a path that is neither a B-spline (4) nor a timed
// Cartesian replay (21).
constexpr int32_t kNotMultiPoint = 0x10202e11;
// Warning: the arm angle (or the orientation) does not change; dir and
// oriLength are valid all the same.
constexpr int32_t kNoPlanning = 0x10102e30;
// Warning: the last way-point pair of a multi-point path does not rotate.
constexpr int32_t kNoSegmentRotation = 0x10102e31;
}  // namespace orientation_error

class OrientationBaseNew {
public:
    // Plan 0 and one plan per way-point pair of the largest path.
    static constexpr int kPlanCount = kMaxPathPoints + 1;

    OrientationBaseNew();
    OrientationBaseNew(const OrientationBaseNew&) = delete;
    OrientationBaseNew& operator=(const OrientationBaseNew&) = delete;
    virtual ~OrientationBaseNew();

    // Clears the path record and the error code.
    virtual void reset();
    // Start to goal of a single-segment path (line, arc, corner, tool-frame
    // line, full circle, spiral) into plan 0; returns m_error.
    virtual int calParams();
    // One plan per way-point pair of a B-spline or timed Cartesian replay.
    virtual int calParamsMulti();
    // Increment s * dir of plan 0 (deg).
    virtual v::mbl::Vector3 traj4Rpy(double const& s);
    virtual double traj4ArmAngle(double const& s);
    // Base-frame RPY (deg, each within [-180, 180]) at parameter s.
    virtual v::mbl::Vector3 interpRPY(double const& s);
    virtual double interpArmAngle(double const& s);

    // First half of calParams: start and goal into plan 0.
    int getStartAndGoalPosture();

    // Rates of RPY angles and angular velocity (global form), in radians.
    // Any output may be the same object as an input.
    void EulerToGlobal(v::mbl::Vector3 const& rate, v::mbl::Vector3 const& rpy,
                       v::mbl::Vector3& omega) const;
    // Damped instead of dividing by a vanishing cos(pitch).
    void GlobalToEuler(v::mbl::Vector3 const& omega, v::mbl::Vector3 const& rpy,
                       v::mbl::Vector3& rate) const;
    // Backward differences over dt (> 0).
    void GlobalAccToEulerAcc(v::mbl::Vector3 const& omegaDot, v::mbl::Vector3 const& omega,
                             v::mbl::Vector3 const& rpy, double dt, v::mbl::Vector3& rpyAcc) const;
    void EulerAccToGlobalAcc(v::mbl::Vector3 const& rpyAcc, v::mbl::Vector3 const& rate,
                             v::mbl::Vector3 const& rpy, double dt,
                             v::mbl::Vector3& omegaDot) const;
    // An orientation state (deg, deg/s, deg/s^2) relative to plan 0's start
    // orientation, in place, into the base frame; accelerations become 0
    // when dt <= 1e-6.
    void toStartCoordinate(v::mbl::Vector3& rpy, v::mbl::Vector3& rate, v::mbl::Vector3& acc,
                           double dt) const;
    // The inverse: a base-frame state relative to the start orientation.
    void toStartCoordinateInv(v::mbl::Vector3& rpy, v::mbl::Vector3& rate, v::mbl::Vector3& acc,
                              double dt) const;

    // Each component into [-180, 180) by whole turns, with +-180 (within
    // 1e-6) given as 180.
    static v::mbl::Vector3 minorArc2RPY(v::mbl::Vector3 const& v);
    // v shifted per component by whole turns to within 180 of ref.
    static v::mbl::Vector3 rpy2MinorArc(v::mbl::Vector3 const& ref, v::mbl::Vector3 const& v);

    PathInputParams m_pathInput;
    // Owned; m_plans[0] is the plan every query reads.
    OriOutputParams* m_plans[kPlanCount];
    int32_t m_error = 0;

private:
    // The start-relative / base-frame conversion with the given rotation.
    void transformState(v::mbl::Matrix3 const& rot, v::mbl::Vector3& rpy, v::mbl::Vector3& rate,
                        v::mbl::Vector3& acc, double dt) const;
};

}  // namespace tpl
}  // namespace v
