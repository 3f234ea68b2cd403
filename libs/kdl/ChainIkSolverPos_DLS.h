#pragma once
// Numeric position inverse kinematics by undamped pseudo-inverse Newton
// steps; refines closed-form results on the calibrated model. SI units.
#include <cstdint>

#include "kdl/ChainFkSolver.h"
#include "kdl/ChainIkSolverVel.h"
#include "kdl/ChainJacSolver.h"
#include "mbl/Frame.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace v {
namespace kdl {

class ChainIKSolverPos_DLS : public ChainIKSolverPos {
public:
    ChainIKSolverPos_DLS(const Chain& chain, const double& dt);
    ~ChainIKSolverPos_DLS() override = default;
    void updateInternalDataStructures() override {}

    // Whole pose of the chain end.
    int CartToJnt(const Vector10& q_init, const mbl::Frame& target, bool refine, Vector10& q_out);
    int CartToJnt(const Vector10& q_init, const Vector6& target, bool refine, Vector10& q_out);
    // Pose of reference^-1 * end * tool; free Cartesian components and held joints.
    int CartToJnt(const Vector10& q_init, const mbl::Frame& target, bool refine,
                  const Vector6& reference, const Vector6& tool,
                  const bool freeAxes[common::kCartesianAxes],
                  const bool heldJoints[common::kArmJoints], Vector10& q_out);
    int CartToJnt(const Vector10& q_init, const Vector6& target, bool refine,
                  const Vector6& reference, const Vector6& tool,
                  const bool freeAxes[common::kCartesianAxes],
                  const bool heldJoints[common::kArmJoints], Vector10& q_out);
    // Near the wrist singularity joint 6 is held and the tool point is matched.
    int CartToJnt_wrist(const Vector10& q_ref, const Vector10& q_init, const mbl::Frame& target,
                        bool refine, const Vector6& reference, const Vector6& tool,
                        Vector10& q_out);
    int CartToJnt_wrist(const Vector10& q_ref, const Vector10& q_init, const Vector6& target,
                        bool refine, const Vector6& reference, const Vector6& tool,
                        Vector10& q_out);

    // [position error, rotation error vector] in base coordinates.
    Vector6 CalError(const Vector10& q, const mbl::Frame& target);
    Vector6 CalError(const Vector10& q, const Vector6& reference, const Vector6& tool,
                     const mbl::Frame& target);

    // 0 regular, 1 near-singular, 2 singular (sixth singular value).
    int isSingularity(const Vector10& q) override;
    int CalJointSpace(const Vector10&) override { return 0; }

    unsigned int iterations;

private:
    // Pseudo-inverse of the Jacobian at q (of the composite pose when reference
    // and tool are given); sigmaM is the m-th singular value, or a proven lower
    // bound of it well above the singularity threshold.
    int jacobianPinv(const Vector10& q, const Vector6* reference, const Vector6* tool,
                     Matrix10& Jinv, double& sigmaM);

    // After a step: whole turns removed unless refining; true when the step
    // count now exceeds the limit N.
    bool stepLimitExceeded(Vector10& q, bool refine, unsigned int N);
    // Converged at q: the result, or the joint-limit failure (handing back
    // fallback) when not refining.
    int converged(const Vector10& q, const Vector10& fallback, bool refine, Vector10& q_out);
    // True when the chain's end pose is the plain product of its links (no
    // compensation, no flange-to-wrist link), as the Jacobian assumes.
    bool plainProduct() const;
    // The Newton step dq = J^-1 e of a six-joint plain product from the
    // frames of the last pose error e (called right after it, at the same
    // joints), solved without forming the inverse; false
    // (dq unset) when it cannot prove the sixth singular value well above
    // the singularity threshold, where the pseudo-inverse must decide.
    bool directStep(const Vector6& e, double (&dq)[common::kArmJoints]);
    // True when the pose error after the direct step dq (from the kept
    // frames, error e) is proven below the convergence threshold with a
    // wide margin, from bounds on the second derivatives of the chain: the
    // forward pass that would confirm it can be left out. Revolute joints
    // only; right after a successful direct step, which read the reach.
    bool stepSettles(const mbl::Frame& target, const Vector6& e,
                     const double (&dq)[common::kArmJoints]);
    // When refining: the step dq = J0^-1 e from the factors of the last
    // direct step's Jacobian J0 (a chord step), taken only when the pose
    // error after it is proven below half the convergence threshold, from
    // the bounds of stepSettles and one on the change of the Jacobian
    // along the step before; false (dq unusable) otherwise, when the
    // direct step must be taken. Saves the Jacobian and its factorisation
    // of the step that follows a closed-form start. Revolute joints only.
    bool chordStep(const mbl::Frame& target, const Vector6& e, double (&dq)[common::kArmJoints]);
    // |P - I|_F plus a slack for rounding, P = T R0^T of the target's and
    // the kept end frame's rotations.
    double rotationOffset(const mbl::Frame& target) const;
    // Sum of |a| + |d| over the six current links, or -1 when one of them
    // is not revolute; built again only after the chain has changed.
    double revoluteReach();

    // Kept between calls for their link-twist caches only; both read the
    // chain afresh on every call.
    ChainFKSolverPos fk;
    ChainJacSolver jac;
    // The link frames of the last pose error on a plain product, and the
    // joints they belong to: the Jacobian at the same joints reuses them.
    detail::LinkTable links;
    detail::Rigid frames[kMaxJoints];
    Vector10 framesAt;
    bool framesKept = false;
    // The LU factors of the last direct step's Jacobian (P J = L U), in
    // place of its rows: A[order[i]] holds row i of L left of the diagonal
    // and row i of U from it on, order[i] the row of J that became pivot i;
    // with them the size |dq_j| of each joint's part of that step. Valid
    // while factorsKept.
    struct Factors {
        detail::Pair A[6][4];
        int order[6];
        double pivotInverse[6];
        double step[common::kArmJoints];
    };
    Factors factors;
    bool factorsKept = false;
    // What revoluteReach() found, and the chain revision it belongs to; with
    // it, per joint, the sum of |a| + |d| of the links after the joint.
    double reach = -1.0;
    double lever[common::kArmJoints] = {};
    std::uint64_t reachOf = 0;
    bool reachKnown = false;
};

}  // namespace kdl
}  // namespace v
