#pragma once
// Geometric Jacobian of a chain: joint velocities to the linear and angular
// velocity of a reference point. Column j belongs to joint j; rows 0-2 are
// linear, rows 3-5 angular, rows 6-9 and columns from the segment count on
// are zero.
#include "kdl/Chain.h"
#include "kdl/LinkMath.h"
#include "kdl/SolverI.h"

namespace v {
namespace kdl {

class ChainJacSolver : public SolverI {
public:
    ChainJacSolver(const Chain& chain, const double& dt);
    void updateInternalDataStructures() override {}

    // At the origin of the last segment's frame; flag true: base axes,
    // false: axes of the last segment's frame. Returns 0, or 1 ("Input
    // error", J zero) for a chain longer than ten segments.
    int JntToJac(const Vector10& q, Matrix10& J, bool flag = true);
    // At the tool point tool[0..2] (in the last segment's frame; its angles
    // do not matter), expressed in the reference frame ref (a pose in the
    // base, RPY type 0) when flag is true, in the flange's axes otherwise.
    int JntToJac(const Vector10& q, const Vector6& ref, const Vector6& tool, Matrix10& J,
                 bool flag = true);
    // The first form, and the end frame it is taken at: the product of the
    // chain's links at q, the very frame ChainFKSolverPos composes for an
    // uncompensated chain of one to ten segments (out untouched otherwise).
    int JntToJac(const Vector10& q, Matrix10& J, bool flag, mbl::Frame& end);
    // The same with the end frame as the rigid transform it is composed as,
    // without building its homogeneous matrix.
    int JntToJac(const Vector10& q, Matrix10& J, bool flag, detail::Rigid& end);

    // The running frame after joint j of the last call's pass (the end
    // frame for the last joint); j below the segment count of a chain of
    // one to ten segments.
    const detail::Rigid& frameAfter(unsigned int j) const { return frames[j]; }

private:
    // A null start is the identity; a non-null end (or endRigid) gets the
    // end frame.
    int compute(const Vector10& q, const detail::Rigid* start, const double* toolPoint,
                Matrix10& J, bool flag, mbl::Frame* end = nullptr, detail::Rigid* endRigid = nullptr);

    const Chain& chain;
    detail::LinkTable links;
    detail::Rigid frames[kMaxJoints];
};

namespace detail {
// Writes the whole Jacobian: its columns from the frames T_j of the joints
// (axis z_j in the third rotation column, origin p_j) and the reference
// point pe, zeros elsewhere; then turns both three-row blocks into the axes
// of Rlast when flag is false.
void fillJacobian(const Chain& chain, unsigned int n, const Rigid* frames, const double* pe,
                  const double* Rlast, bool flag, Matrix10& J);
}  // namespace detail

}  // namespace kdl
}  // namespace v
