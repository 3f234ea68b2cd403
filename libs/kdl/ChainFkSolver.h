#pragma once
// Forward kinematics of a chain: the pose of the frame after the first k
// segments (plain, nominal or elastically compensated), and the Cartesian
// velocity and acceleration of the end frame.
#include "kdl/Chain.h"
#include "kdl/ChainJacDotSolver.h"
#include "kdl/ChainJacSolver.h"
#include "kdl/ChainJacSolver_7_BIAS.h"
#include "kdl/LinkMath.h"
#include "kdl/SolverI.h"
#include "mbl/Frame.h"

namespace v {
namespace kdl {

// A fixed-size three-index array of doubles; element (i, j, k) is at
// i + I * (j + J * k).
template <int I, int J, int K>
struct Tensor3 {
    double& operator()(int i, int j, int k) { return data[i + I * (j + J * k)]; }
    double operator()(int i, int j, int k) const { return data[i + I * (j + J * k)]; }
    double data[I * J * K] = {};
};

class ChainFKSolverPos : public SolverI {
public:
    ChainFKSolverPos(const Chain& chain, const double& dt);
    void updateInternalDataStructures() override {}

    // Pose of the frame after the first segmentNr segments (all of them when
    // segmentNr is negative), multiplied onto out, which callers pass as the
    // identity. With the chain's compensation switch on, the compensated
    // model replaces the DH product. A chain of type 2 gets its
    // flange-to-wrist link appended. Returns 0, or 1 ("Input error", out
    // untouched) when segmentNr exceeds the segment count, when the chain
    // is longer than the ten joint entries, or when a compensated pose is
    // asked for beyond frame 6, which the model does not cover.
    int JntToCart(const Vector10& q, mbl::Frame& out, int segmentNr = -1);
    // The same as [x, y, z, rx, ry, rz] (RPY type 0); zeros after a failure.
    int JntToCart(const Vector10& q, Vector6& out, int segmentNr = -1);
    // True when JntToCart(q, out, -1) onto the identity is the plain product
    // of the chain's links at q, the end frame ChainJacSolver composes: the
    // chain is uncompensated, not of type 2, and has one to ten segments.
    bool composesLinksOnly() const;
    // From the nominal rows, never compensated.
    int JntToCartZero(const Vector10& q, mbl::Frame& out, int segmentNr = -1);
    // The position alone of the whole nominal chain's end frame, as
    // JntToCartZero (q, identity, -1) gives it, without building the frame.
    int JntToPositionZero(const Vector10& q, Vector3& position);

    // Compensated position model: the pose of frame n (0..6) of the elastic
    // six-axis arm. dh: rows [alpha, a, theta, d] of frames 0..6; nf: load
    // and compliance per link; m_p and (h_x, h_y, h_z): payload mass and
    // first moments in the payload frame; fl: beam geometry per link. An n
    // outside 0..6 gives the identity.
    static Matrix4 Function_position(mbl::Matrix<8, 4> dh, mbl::Matrix<8, 12> nf, double m_p,
                                     double h_x, double h_y, double h_z, mbl::Matrix<7, 8> fl,
                                     int n);
    // Rx(alpha) Tx(a) Rz(theta) Tz(d) of [alpha, a, theta, d].
    static Matrix4 FunctionMatrix_T(mbl::Matrix<1, 4> row);
    // Rz(x0) Tz(x1) Rx(x2) Tx(x3) Rz(x4) Tz(x5); x6 and x7 are not used.
    static Matrix4 FunctionMatrix_iTai(mbl::Matrix<1, 8> row);
    // Wrench transform [[R, 0], [p^ R, R]].
    static Matrix6 FunctionMatrix_iFjT(Matrix3 R, Vector3 p);
    // Rotation by angle about axis (normalised here); a zero axis gives the
    // identity.
    static Matrix3 rot(Vector3 axis, double angle);
    // M(i + 8k, j) = T(i, j, k).
    static mbl::Matrix<416, 4> Function_Reshape(const Tensor3<8, 4, 52>& t);
    static mbl::Matrix<416, 12> Function_Reshape1(const Tensor3<8, 12, 52>& t);

private:
    int compose(const Vector10& q, mbl::Frame& out, int segmentNr, bool nominal);
    void appendWrist(detail::Rigid& T);
    Matrix4 compensated(const Vector10& q, unsigned int n) const;

    const Chain& chain;
    detail::LinkTable links;
};

class ChainFKSolverVel : public SolverI {
public:
    ChainFKSolverVel(const Chain& chain, const double& dt);
    void updateInternalDataStructures() override {}

    // [vx, vy, vz, wx, wy, wz] of the uncompensated end frame (the wrist
    // point on a chain of type 2), base axes.
    int JntToCart(const Vector10& q, const Vector10& qdot, Vector6& out);
    // Rows 0-5 of J qdot for a Jacobian the caller supplies.
    int JntToCart(const Vector10& qdot, const Matrix10& J, Vector6& out);
    // [vx, vy, vz, drx, dry, drz] at the (possibly compensated) end pose.
    int JntToCart_Euler(const Vector10& q, const Vector10& qdot, Vector6& out);
    // The same with the end pose at q known already (what
    // ChainFKSolverPos::JntToCart(q, pose, -1) gives): no position pass.
    int JntToCart_Euler(const Vector10& q, const Vector10& qdot, const Vector6& pose, Vector6& out);
    // The first form, and the end pose it is taken at (what
    // ChainFKSolverPos::JntToCart(q, pose, -1) gives): on an uncompensated
    // chain other than type 2 both come from one pass over the links.
    // With `jacobian` given, that one pass writes its Jacobian there (left
    // untouched without such a pass); `fromOnePass`, when given, tells which.
    // `poseAt`, when given, gets the pose's pitchYaw, which the rates were
    // taken at.
    int JntToCartAndPose_Euler(const Vector10& q, const Vector10& qdot, Vector6& pose, Vector6& out,
                               Matrix10* jacobian = nullptr, bool* fromOnePass = nullptr,
                               PitchYaw* poseAt = nullptr);
    // Whether that form takes its one pass over the links.
    bool composesLinksOnly() const { return pos.composesLinksOnly(); }

private:
    friend class ChainFKSolverAcc;
    // That one pass: its Jacobian J, the pose, the pose's pitch and yaw, the
    // Euler velocity.
    int onePass(const Vector10& q, const Vector10& qdot, Matrix10& J, Vector6& pose, PitchYaw& at, Vector6& out);
    // Its Euler velocity alone: of the pose, the rates take the pitch and
    // yaw only, so neither the position nor the roll is worked out.
    int onePassRates(const Vector10& q, const Vector10& qdot, Vector6& out);

    const Chain& chain;
    ChainJacSolver jac;
    ChainJacSolver_7_BIAS jac7;
    ChainFKSolverPos pos;
};

class ChainFKSolverAcc : public SolverI {
public:
    ChainFKSolverAcc(const Chain& chain, const double& dt);
    void updateInternalDataStructures() override {}

    // The motion of the end frame of another solver's chain whose links
    // are this chain's leading ones (an arm's elbow chain): taken from the
    // frames of this solver's pass, it is to the bit what JntToCartAndPose_Euler
    // of that solver gives for the same joints.
    struct Lead {
        ChainFKSolverAcc* solver = nullptr;
        Vector6 pose, vel, acc;
        bool taken = false;  // false: the solver is to be asked itself
    };
    // Whether `lead`'s chain is the first links of this one, as the passes
    // compose them (the same rows, twists, joint types and DH convention),
    // both chains take the one pass and both solvers the same time step.
    // Kept until either chain changes.
    bool leadsWith(const ChainFKSolverAcc& lead);

    // Rows 0-5 of J qddot + Jdot qdot at the origin of the last segment's
    // frame, base axes.
    int JntToCart(const Vector10& q, const Vector10& qdot, const Vector10& qddot, Vector6& out);
    int JntToCart(const Vector10& qdot, const Vector10& qddot, const Matrix10& J,
                  const Matrix10& Jdot, Vector6& out);
    // Euler acceleration as the change of the Euler velocity over the last
    // time step. Returns 1 ("Input error", out zero) when the time step is
    // not positive.
    int JntToCart_Euler(const Vector10& q, const Vector10& qdot, const Vector10& qddot,
                        Vector6& out);
    // The same with the current Euler velocity given by the caller.
    int JntToCart_Euler(const Vector10& q, const Vector10& qdot, const Vector10& qddot,
                        const Vector6& eulerVel, Vector6& out);
    // ChainFKSolverVel::JntToCartAndPose_Euler (pose, Euler velocity and,
    // where it is taken, the one pass's Jacobian) and then the form above
    // with that velocity: the same values and result. Where q - qdot dt is
    // q to the bit, the one pass at q serves the step back as well.
    int JntToCartAndPose_Euler(const Vector10& q, const Vector10& qdot, const Vector10& qddot, Vector6& pose,
                               Vector6& eulerVel, Vector6& out, Matrix10* jacobian = nullptr,
                               bool* fromOnePass = nullptr, PitchYaw* poseAt = nullptr, Lead* lead = nullptr);

private:
    // The lead's Jacobian J and Euler velocity for qdot at the frames of the
    // velocity solver's last pass; its pose and pitchYaw there when pose is
    // given, else its pitchYaw alone.
    void leadRates(const Chain& leadChain, const Vector10& qdot, Matrix10& J, Vector6* pose, PitchYaw& at,
                   Vector6& out);

    const Chain& chain;
    // What leadsWith found, and for which revisions of the two chains.
    const Chain* leadChecked = nullptr;
    std::uint64_t leadRevisions[2] = {0, 0};
    bool leadAlike = false;
    ChainJacSolver jac;
    ChainJacDotSolver jacDot;
    ChainFKSolverVel vel;
};

}  // namespace kdl
}  // namespace v
