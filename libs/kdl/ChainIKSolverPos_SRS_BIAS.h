#pragma once
// Position inverse kinematics of the seven-axis arm (three shoulder joints,
// an elbow with lateral offsets, three wrist joints and a flange offset from
// the wrist; chain type 2). The arm is redundant: the free degree of freedom
// is the arm angle, the rotation of the plane through shoulder, elbow and
// wrist about the shoulder-wrist line, measured from the vertical plane
// through shoulder and wrist. Metres and radians.
#include "kdl/ChainIkSolverVel.h"
#include "kdl/KdlTypes.h"
#include "mbl/Frame.h"

namespace v {
namespace kdl {

class ChainIKSolverPos_SRS_BIAS : public ChainIKSolverPos {
public:
    ChainIKSolverPos_SRS_BIAS(const Chain& chain, const double& dt);
    ~ChainIKSolverPos_SRS_BIAS() override = default;
    void updateInternalDataStructures() override {}

    // Joints reaching the flange frame target with the arm angle psi (0 when
    // use_psi is false), the closed-form candidate nearest to q_init by a
    // weighted joint distance; solved on the nominal rows. flag has no
    // effect. Returns 0; 1 for a target, psi or q_init that is not finite;
    // 2 when the wrist point is out of reach; 4 when the nearest candidate
    // is singular; 5 when no candidate reaches the target with that arm
    // angle. On every failure q_out is q_init.
    int CartToJnt(const Vector10& q_init, const mbl::Frame& target, bool flag, bool use_psi,
                  double psi, Vector10& q_out);
    // target = [x, y, z, roll, pitch, yaw], R = Rz(yaw) Ry(pitch) Rx(roll).
    int CartToJnt(const Vector10& q_init, const Vector6& target, bool flag, bool use_psi,
                  double psi, Vector10& q_out);

    // Arm angle of q on the current rows, in [-pi, pi]; positive when the arm
    // plane is reached from the vertical plane by a right-handed turn about
    // the shoulder-to-wrist direction. Degenerate geometry (wrist straight
    // above the shoulder, elbow on the shoulder-wrist line) gives pi/2.
    double psicurrent(const Vector10& q);

    // 3 beyond the joint limits, 4 singular, 6 near-singular, 0 regular; the
    // first joint (elbow, shoulder, wrist) inside a band decides.
    int isSingularity(const Vector10& q) override;
    // 4 [|q6| > pi/2] + 2 [q2 < 0] + [q4 < 0].
    int CalJointSpace(const Vector10& q) override;

    // [stop, warning] in degrees, shared by all instances: distance of joint 2
    // from 0, of joint 4 from 0 and of joint 6 from +-90 degrees.
    static constexpr double shoulder_singular_lim[2] = {5.0, 50.0};
    static constexpr double elbow_singular_lim[2] = {10.0, 15.0};
    static constexpr double wrist_singular_lim[2] = {10.0, 15.0};

private:
    // DH rows [a, alpha, d, theta] of joints 1-7: nominal during CartToJnt,
    // current during psicurrent.
    Matrix74 dh;
};

}  // namespace kdl
}  // namespace v
