/*
 * Turns a short run of recorded joint points into the Cartesian data a corner blend needs: pose,
 * tangent, normal, speeds and accelerations at kBlendPoint. The fitting call runs calfkine, which
 * leaves poses, tcpVel and tcpAcc in the object, and then calSpline4TN, which fits a spline
 * through those poses and fills the head or tail half of blendOutput. A second route,
 * headGeometryFromMotion, skips the spline and derives tangent, normal and radius from the same
 * tcpVel and tcpAcc, so it depends on an earlier calfkine.
 */
#include "rtl/blend/JointSplineFittingNew.h"

#include <cmath>

#include "common/CartesianAxes.h"
#include "kdl/Solver6.h"
#include "tpl/path/PathInputParams.h"
#include "tpl/path/SimpleSpline.h"
#include "tpl/segment/StateNew.h"

namespace v {
namespace rtl {

using v::mbl::Vector10;
using v::mbl::Vector3;
using v::mbl::Vector6;

namespace {

using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kTranslationAxes;
// rx, ry, rz.
constexpr int kOrientation = v::common::kRotationAxes;

// Positions and angles go into one sum, so a step that only turns the tool still counts as
// distance.
double poseDistance(const double (&a)[kCartesianAxes], const double (&b)[kCartesianAxes]) {
    double sum = 0.0;
    for (int c = 0; c < kCartesianAxes; ++c) sum += (a[c] - b[c]) * (a[c] - b[c]);
    return std::sqrt(sum);
}

double linearNorm(const Vector6& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

}  // namespace

// The cast gives null when the solver is no Solver6, and calfkine then returns without touching
// poses, tcpVel or tcpAcc.
JointSplineFittingNew::JointSplineFittingNew(v::kdl::RobotSolver* solver)
    : robotSolver(solver),
      solver6(dynamic_cast<v::kdl::Solver6*>(solver)),
      fitSpline(new v::tpl::SimpleSpline()),
      fitInput(new v::tpl::PathInputParams()),
      pointsRecord(nullptr),
      eAxisSolver(new EAxiaTransSolver(solver)),
      ownRecord(new v::tpl::preJoints()) {
    // Points at the object's own record from the start, so that fitting with a null record has
    // something to read before a caller supplies one.
    pointsRecord = ownRecord.get();
    eAxisSolver->setCycleTime(cycleTime);
}

JointSplineFittingNew::~JointSplineFittingNew() = default;

void JointSplineFittingNew::setToolAndUser(const Vector6& tool, const Vector6& user) {
    toolFrame = tool;
    userFrame = user;
}

// The schemes pointer is handed on only when enabled; the reset runs either way, ahead of the new
// schemes.
void JointSplineFittingNew::setEaxisParam(const v::tpl::EAxisSchemeParams* schemes, const Vector6& base,
                                          bool enabled) {
    eAxisEnabled = enabled;
    eAxisSolver->reset();
    if (enabled) eAxisSolver->setEaxisSchemeParam(schemes);
    eAxisBase = base;
}

// The same cycle divides the speed difference in calfkine, so both copies must change together.
void JointSplineFittingNew::setCycleTime(const double& cycle) {
    cycleTime = cycle;
    eAxisSolver->setCycleTime(cycle);
}

void JointSplineFittingNew::fitting(v::tpl::preJoints* record, bool tail) {
    // A missing record keeps the previous one rather than reading through null.
    if (record != nullptr) pointsRecord = record;
    calfkine(tail);
    calSpline4TN(tail);
}

void JointSplineFittingNew::calfkine(bool /*tail*/) {
    if (solver6 == nullptr) return;
    const v::tpl::preJoints& rec = *pointsRecord;
    // The conversions below overwrite the solver's frames; its owner expects
    // them back.
    const Vector6 tool0 = robotSolver->getToolCoordinate();
    const Vector6 user0 = robotSolver->getUserCoordinate();
    const Vector6 base0 = robotSolver->getBaseCoordinate();

    Vector6 q[kFitPoints];
    Vector6 flange[kFitPoints];
    for (int p = 0; p < kFitPoints; ++p) {
        // The record is indexed joint first, then point; the solver needs one whole joint vector
        // per point.
        for (int j = 0; j < kArmJoints; ++j) q[p][j] = rec.jointPoints[j][p];
        solver6->fk(q[p], flange[p]);
    }
    // The point before the blend point supplies only a velocity, needed to tell whether the tool
    // is speeding up or slowing down.
    constexpr int kPrev = kBlendPoint - 1;
    Vector6 qdPrev, qd, qdd;
    for (int j = 0; j < kArmJoints; ++j) {
        qdPrev[j] = rec.jointVelPrev[j];
        qd[j] = rec.jointVel[j];
        qdd[j] = rec.jointAcc[j];
    }
    Vector6 velPrev, vel, acc;
    solver6->fkvelo_Euler(q[kPrev], qdPrev, velPrev);
    solver6->fkvelo_Euler(q[kBlendPoint], qd, vel);
    solver6->fkacc_Euler(q[kBlendPoint], qd, qdd, acc);

    Vector6 userVelPrev;
    for (int p = 0; p < kFitPoints; ++p) {
        // Declared inside the loop so that the velocities of one point cannot carry over into the
        // next.
        v::tpl::StateNew state;
        for (int c = 0; c < kCartesianAxes; ++c) state.q[c] = flange[p][c];
        for (int k = 0; k < kExternalAxes; ++k) state.q_eaxis[k] = rec.eAxisPoints[k][p];
        if (p == kPrev) {
            for (int c = 0; c < kCartesianAxes; ++c) state.v[c] = velPrev[c];
            for (int k = 0; k < kExternalAxes; ++k) state.v_eaxis[k] = rec.eAxisVelPrev[k];
        } else if (p == kBlendPoint) {
            for (int c = 0; c < kCartesianAxes; ++c) {
                state.v[c] = vel[c];
                state.a[c] = acc[c];
            }
            for (int k = 0; k < kExternalAxes; ++k) {
                state.v_eaxis[k] = rec.eAxisVel[k];
                state.a_eaxis[k] = rec.eAxisAcc[k];
            }
        }
        // Converts the state in place, which is why position, velocity and acceleration are all
        // filled in before it and read back after it.
        eAxisSolver->calStateFlangeBaseToUserTool(false, true, toolFrame, userFrame, eAxisBase, state);
        for (int c = 0; c < kCartesianAxes; ++c) poses[p][c] = state.q[c];
        if (p == kPrev) {
            for (int c = 0; c < kCartesianAxes; ++c) userVelPrev[c] = state.v[c];
        } else if (p == kBlendPoint) {
            for (int c = 0; c < kCartesianAxes; ++c) {
                tcpVel[c] = state.v[c];
                tcpAcc[c] = state.a[c];
            }
        }
    }

    const double speedPrev = linearNorm(userVelPrev);
    const double speed = linearNorm(tcpVel);
    // A norm has no sign, so the change of speed supplies it: falling from 0.12 to 0.10 makes an
    // acceleration of norm 5 come out as -5. Equal speeds count as accelerating.
    accelerating = (speed - speedPrev) / cycleTime >= 0.0;
    const double sign = accelerating ? 1.0 : -1.0;
    // Slot 0 holds the speed along the path and the slots after it the rotation components; the
    // external axes go unconverted into the High arrays.
    blendOutput.blendVelLow[0] = speed;
    blendOutput.blendAccLow[0] = sign * linearNorm(tcpAcc);
    for (int i = 0; i < kOrientation; ++i) {
        blendOutput.blendVelLow[1 + i] = tcpVel[kFirstRotationAxis + i];
        blendOutput.blendAccLow[1 + i] = tcpAcc[kFirstRotationAxis + i];
    }
    for (int k = 0; k < kExternalAxes; ++k) {
        blendOutput.blendVelHigh[k] = rec.eAxisVel[k];
        blendOutput.blendAccHigh[k] = rec.eAxisAcc[k];
    }

    robotSolver->setToolAndUserFrame(tool0, user0, base0);
}

void JointSplineFittingNew::calSpline4TN(bool tail) {
    // A single step shorter than kMinPoseStep ends the call here, leaving the pose, tangent,
    // normal and radius of blendOutput as they were.
    for (int p = 0; p + 1 < kFitPoints; ++p)
        if (poseDistance(poses[p], poses[p + 1]) < kMinPoseStep) return;

    Vector3 c, d1, d2;
    fitInput->pointCount = kFitPoints;
    for (int k = 0; k < kFitPoints; ++k)
        for (int a = 0; a < kTranslationAxes; ++a) fitInput->points[a][k] = poses[k][a];
    // A curve that cannot be fitted (coincident points, a vanishing pivot)
    // offers the corner nothing rather than control points left at zero.
    const bool curve = fitSpline->setPath(*fitInput) == 0 && fitSpline->calParams() == 0 &&
                       fitSpline->PathWhole(1.0, c, d1, d2) == 0;
    // A joint move has no radius to offer the corner.
    blendOutput.pathRadius = 0.0;
    if (!curve) return;
    const double n1 = d1.norm();
    const double n2 = d2.norm();
    // Both norms are divisors below; a straight, evenly run curve has a vanishing second
    // derivative and stops here with only the radius changed.
    if (n1 < kMinDerivative || n2 < kMinDerivative) return;

    // The references select the half to write, so the other end's results survive this call.
    Vector6& pose = tail ? blendOutput.tailPose : blendOutput.headPose;
    Vector6& tangent = tail ? blendOutput.tailTangent : blendOutput.headTangent;
    Vector6& normal = tail ? blendOutput.tailNormal : blendOutput.headNormal;
    Vector10& eAxis = tail ? blendOutput.tailJoint : blendOutput.headJoint;
    for (int i = 0; i < kCartesianAxes; ++i) pose[i] = poses[kBlendPoint][i];
    for (int i = 0; i < kTranslationAxes; ++i) {
        // Scales to unit length: d1 = (3, 0, 4) has norm 5 and gives (0.6, 0, 0.8). The normal is
        // the direction of the second derivative as it stands, not made perpendicular to the
        // tangent.
        tangent[i] = d1[i] / n1;
        normal[i] = d2[i] / n2;
    }
    for (int k = 0; k < kExternalAxes; ++k) eAxis[k] = pointsRecord->eAxisPoints[k][kBlendPoint];
}

void JointSplineFittingNew::headGeometryFromMotion(v::tpl::BlendOutputNew& out) const {
    const double speed = linearNorm(tcpVel);
    // Written as a negated comparison so that a NaN speed also returns, with out untouched.
    if (!(speed > kMinGeometrySpeed)) return;
    Vector3 t, k;
    double along = 0.0;
    for (int i = 0; i < kTranslationAxes; ++i) {
        t[i] = tcpVel[i] / speed;
        along += tcpAcc[i] * t[i];
    }
    // The acceleration across the motion is the centripetal v^2 / R.
    for (int i = 0; i < kTranslationAxes; ++i) k[i] = (tcpAcc[i] - along * t[i]) / (speed * speed);
    // With velocity (2, 0, 0) and acceleration (1, 2, 0), the part along the motion is 1, leaving
    // (0, 2, 0) / 4 = (0, 0.5, 0): curvature 0.5, radius 2.
    const double curvature = k.norm();
    for (int i = 0; i < kTranslationAxes; ++i) out.headTangent[i] = t[i];
    // On nearly straight motion the radius stays 0, meaning none, and headNormal keeps its former
    // value, since dividing by a tiny curvature would give no usable direction.
    out.pathRadius = 0.0;
    if (!(curvature > kMinCurvature)) return;
    for (int i = 0; i < kTranslationAxes; ++i) out.headNormal[i] = k[i] / curvature;
    out.pathRadius = 1.0 / curvature;
}

}  // namespace rtl
}  // namespace v
