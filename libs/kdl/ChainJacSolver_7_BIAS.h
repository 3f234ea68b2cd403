#pragma once
// Jacobians of the seven-axis arm that ends in a fixed flange-to-wrist link
// (chain type 2): at the wrist point, its time derivative, and with the
// gradient of the arm angle in row 6.
#include "kdl/Chain.h"
#include "kdl/LinkMath.h"
#include "kdl/SolverI.h"

namespace v {
namespace kdl {

class ChainJacSolver_7_BIAS : public SolverI {
public:
    ChainJacSolver_7_BIAS(const Chain& chain, const double& dt);
    void updateInternalDataStructures() override {}

    // At the origin of the wrist frame, the chain's flange-to-wrist link
    // appended after the last segment; flag false: in the wrist frame's
    // axes. Returns 0, or 1 ("Input error", J zero) for a chain longer than
    // nine segments.
    int JntToJac_init(const Vector10& q, Matrix10& J, bool flag = true);
    // Time derivative of JntToJac_init(q, J, true) for the joint rates qdot
    // (base axes, wrist point). Returns 0, or 1 (Jdot zero) as JntToJac_init.
    int JntToJacDot_init(const Vector10& q, const Vector10& qdot, Matrix10& Jdot);
    // As JntToJac_init, with row 6 the gradient of the arm angle
    // (ChainIKSolverPos_SRS_BIAS::psicurrent) over all ten joint entries by a
    // five-point central difference; psi is the arm angle the samples are
    // unwrapped towards.
    int JntToJac(const double& psi, const Vector10& q, Matrix10& J, bool flag = true);
    // Moves psi by a whole turn onto ref's side of the +-pi seam when the
    // two have opposite signs and lie more than pi apart.
    static void ArmAngle(double ref, double& psi);

private:
    // Fills frames[0..n-1] with the joint frames of q and wrist with the
    // frame after the flange-to-wrist link (the last joint frame, or the
    // identity for an empty chain); false for a chain too long for them.
    bool wristFrames(const Vector10& q, unsigned int& n, detail::Rigid& wrist);

    const Chain& chain;
    detail::LinkTable links;
    detail::Rigid frames[kMaxJoints];
};

}  // namespace kdl
}  // namespace v
