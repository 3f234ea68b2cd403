#pragma once
// Time derivative of the Jacobian of ChainJacSolver::JntToJac(q, J, true):
// base axes, reference point at the origin of the last segment's frame.
#include "kdl/Chain.h"
#include "kdl/LinkMath.h"
#include "kdl/SolverI.h"

namespace v {
namespace kdl {

class ChainJacDotSolver : public SolverI {
public:
    // Allocates nothing: its working storage lives inside the object.
    ChainJacDotSolver(const Chain& chain, const double& dt);
    void updateInternalDataStructures() override {}

    // Returns 0, or 1 ("Input error", Jdot zero) for a chain longer than
    // ten segments.
    int JntToJac(const Vector10& q, const Vector10& qdot, Matrix10& Jdot);

private:
    const Chain& chain;
    detail::LinkTable links;
    detail::Rigid frames[kMaxJoints];
};

}  // namespace kdl
}  // namespace v
