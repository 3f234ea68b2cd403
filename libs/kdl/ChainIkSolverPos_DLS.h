#pragma once
// Numeric position inverse kinematics by undamped pseudo-inverse Newton
// steps; refines closed-form results on the calibrated model. SI units.
#include "kdl/ChainIkSolverVel.h"
#include "mbl/Frame.h"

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
                  const Vector6& reference, const Vector6& tool, const bool freeAxes[6],
                  const bool heldJoints[6], Vector10& q_out);
    int CartToJnt(const Vector10& q_init, const Vector6& target, bool refine,
                  const Vector6& reference, const Vector6& tool, const bool freeAxes[6],
                  const bool heldJoints[6], Vector10& q_out);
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
    int jacobianPinv(const Vector10& q, const Vector6* reference, const Vector6* tool,
                     Matrix10& Jinv, double& sigmaM);
};

}  // namespace kdl
}  // namespace v
