#pragma once
// Cartesian view of a joint move at a blend point. From five consecutive
// pre-interpolated joint set-points (point 4 is the blend point) it works
// out the tool pose, the unit tangent and the unit curvature direction of
// the tool path, the tool speed and acceleration, and the external-axis
// state there, all in the user and tool frame. The poses come from forward
// kinematics of the flange, converted with the external-axis schemes taken
// into account; tangent and curvature come from a cubic spline through the
// five tool positions, evaluated at its end.
//
// The result goes into blendOutput, on one side only: the tail side
// (tailPose, tailTangent, tailNormal, tailJoint) when the joint move is the
// next move of the corner, the head side (headPose, headTangent,
// headNormal, headJoint) when it is the current move. Speed, acceleration
// and external-axis rates (blendVelLow/High, blendAccLow/High) are shared
// by both sides. So one object serves a move's head and tail in turn.
//
// Units: mm, deg, s; tool speed in mm/s, orientation rates in deg/s.
//
// Ownership: the robot solver is borrowed (it must be a Solver6 and outlive
// this object; its tool, user and base frames are restored after every
// fit). The spline, the fallback point record and the external-axis solver
// are owned and created by the constructor (std::bad_alloc on failure); the
// point record given to fitting is borrowed for that call and kept as
// pointsRecord. One per planner side, used only from the planning thread;
// nothing is allocated after construction (setCycleTime with a new cycle
// lets the external-axis solver rebuild its chain solvers on its next
// scheme change, as it documents).
//
// There is no error code: a run of points that is degenerate (two
// consecutive poses closer than kMinPoseStep, or a spline without a usable
// derivative at its end) leaves the pose, tangent and curvature of the
// chosen side as they were; speed and acceleration are still written.
#include <memory>

#include "kdl/RobotSolver.h"
#include "mbl/Matrix.h"
#include "rtl/blend/BlendOutputNew.h"
#include "rtl/blend/EAxiaTransSolver.h"
#include "rtl/blend/preJoints.h"
#include "tpl/segment/EAxisSchemeParams.h"
#include "common/ArmJoints.h"
#include "common/CyclePeriods.h"
#include "common/CartesianAxes.h"

namespace v {
namespace tpl {
class PathInputParams;
class SimpleSpline;
}  // namespace tpl
namespace kdl {
class Solver6;
}

namespace rtl {

using v::common::kArmJoints;

class JointSplineFittingNew {
public:
    // Points fitted: 0 to 4, the last one being the blend point.
    static constexpr int kFitPoints = 5;
    static constexpr int kBlendPoint = kFitPoints - 1;
    static constexpr int kExternalAxes = 10;
    // Pose distance (mm and deg together) below which two consecutive
    // points count as one.
    static constexpr double kMinPoseStep = 0.001;
    // A spline derivative shorter than this has no direction.
    static constexpr double kMinDerivative = 1e-16;
    // Tool speed (mm/s) below which the motion gives no tangent, and
    // curvature (1/mm) below which the path counts as straight.
    static constexpr double kMinGeometrySpeed = 1e-3;
    static constexpr double kMinCurvature = 1e-9;

    // robotSolver: the arm's solver (a Solver6). Anything else leaves every
    // fit without effect.
    explicit JointSplineFittingNew(v::kdl::RobotSolver* robotSolver);
    virtual ~JointSplineFittingNew();
    JointSplineFittingNew(const JointSplineFittingNew&) = delete;
    JointSplineFittingNew& operator=(const JointSplineFittingNew&) = delete;

    // Frames (mm, deg) of the move whose user and tool frame the results are
    // given in.
    void setToolAndUser(const v::mbl::Vector6& tool, const v::mbl::Vector6& user);
    // schemes: the first of three consecutive scheme records (read only when
    // enabled); base: the robot base frame the solver is also given.
    void setEaxisParam(const v::tpl::EAxisSchemeParams* schemes, const v::mbl::Vector6& base, bool enabled);
    // s; used for the sign of the tool acceleration and by the external-axis
    // conversion.
    void setCycleTime(const double& cycle);

    // Fits the points of record (not null; borrowed, kept in pointsRecord)
    // into blendOutput. tail: the joint move is the next move of the corner
    // (its tail side is written), otherwise the current move (head side).
    void fitting(v::tpl::preJoints* record, bool tail);

    // The two halves of fitting: poses, speed and acceleration; then the
    // spline through the poses and the chosen side's geometry.
    void calfkine(bool tail);
    void calSpline4TN(bool tail);

    // The head side's geometry from the tool's own velocity and
    // acceleration at the blend point of the last fit (tcpVel, tcpAcc):
    // headTangent, the unit curvature direction in headNormal and the
    // radius of curvature in pathRadius (mm). The spline's end derivatives
    // only approximate the tangent, and its second derivative holds the
    // change of speed too; a blend curve leaving the joint move with this
    // tangent and curvature takes the joints over with no step in their
    // speed or acceleration. A tool slower than kMinGeometrySpeed leaves out
    // untouched; a straight path gives the tangent, radius 0 and keeps the
    // normal.
    void headGeometryFromMotion(v::tpl::BlendOutputNew& out) const;

    // The result of the last fit; the planner copies it.
    const v::tpl::BlendOutputNew& getBlendOutput() const { return blendOutput; }


    // Borrowed.
    v::kdl::RobotSolver* robotSolver;
    // The same object, null when it is not a Solver6.
    v::kdl::Solver6* solver6;
    // The spline through the poses, evaluated at its end (u = 1); its input
    // record is large, so both live on the heap, built once.
    std::unique_ptr<v::tpl::SimpleSpline> fitSpline;
    std::unique_ptr<v::tpl::PathInputParams> fitInput;
    v::tpl::BlendOutputNew blendOutput;
    // The record of the current fit; points at ownRecord until the first.
    v::tpl::preJoints* pointsRecord;
    // Tool poses of points 0-4 (x, y, z mm; rx, ry, rz deg), in the user
    // and tool frame once calfkine has run.
    double poses[kFitPoints][common::kCartesianAxes] = {};
    v::mbl::Vector6 toolFrame;
    v::mbl::Vector6 userFrame;
    double cycleTime = v::common::kArmCycle;
    // Converted tool velocity and acceleration at the blend point.
    v::mbl::Vector6 tcpVel;
    v::mbl::Vector6 tcpAcc;
    // The tool speed does not fall from point 3 to point 4.
    bool accelerating = true;
    bool eAxisEnabled = false;
    v::mbl::Vector6 eAxisBase;
    std::unique_ptr<EAxiaTransSolver> eAxisSolver;

private:
    std::unique_ptr<v::tpl::preJoints> ownRecord;
};

}  // namespace rtl
}  // namespace v
