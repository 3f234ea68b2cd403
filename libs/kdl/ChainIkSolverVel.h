#pragma once
// Velocity and acceleration inverse kinematics through the inverted chain
// Jacobian, and the common base of the position inverse solvers. SI units.
#include "kdl/Chain.h"
#include "kdl/KdlTypes.h"
#include "kdl/SolverI.h"

namespace v {
namespace kdl {

class ChainIKSolverVel : public SolverI {
public:
    ChainIKSolverVel(const Chain& chain, const double& dt);
    ~ChainIKSolverVel() override = default;
    void updateInternalDataStructures() override {}

    // Twist v [vx, vy, vz, wx, wy, wz] in the base frame -> joint velocities.
    int CartToJnt(const Vector6& v, const Matrix10& J, Vector10& qd);
    int CartToJnt(const Vector6& v, const Vector10& q, Vector10& qd);
    // Euler form: angular part as RPY rates of the pose of q.
    int CartToJnt_Euler(const Vector6& vE, const Vector10& q, Vector10& qd);
    int CartToJnt_Euler(const Vector6& vE, const Vector6& pose, const Vector10& q, Vector10& qd);

private:
    const Chain& chain;
};

class ChainIKSolverAcc : public SolverI {
public:
    ChainIKSolverAcc(const Chain& chain, const double& dt);
    ~ChainIKSolverAcc() override = default;
    void updateInternalDataStructures() override {}

    int CartToJnt(const Vector6& a, const Matrix10& J, const Matrix10& Jdot, const Vector10& qd,
                  Vector10& qdd);
    int CartToJnt(const Vector6& a, const Vector10& q, const Vector10& qd, Vector10& qdd);
    // Euler form by a backward difference over one time step (dt > 0); these
    // leave the solver's own error code untouched.
    int CartToJnt_Euler(const Vector6& aE, const Vector10& q, const Vector10& qd, Vector10& qdd);
    int CartToJnt_Euler(const Vector6& aE, const Vector6& vE, const Vector10& q,
                        const Vector10& qd, Vector10& qdd);

private:
    const Chain& chain;
};

class ChainIKSolverPos : public SolverI {
public:
    ChainIKSolverPos(const Chain& chain, const double& dt);
    ~ChainIKSolverPos() override = default;
    void updateInternalDataStructures() override {}

    // Singularity class of a joint vector (meaning defined by each solver).
    virtual int isSingularity(const Vector10& q) = 0;
    // Configuration index (solution branch) 0..7 of a joint vector.
    virtual int CalJointSpace(const Vector10& q) = 0;

protected:
    const Chain& chain;
};

namespace detail {
// Jacobian of q for the chain's type (the bias chain has its own solver).
void chainJacobian(const Chain& chain, double dt, const Vector10& q, Matrix10& J);
// Its time derivative for the joint rates qd.
void chainJacobianDot(const Chain& chain, double dt, const Vector10& q, const Vector10& qd,
                      Matrix10& Jdot);
}  // namespace detail

}  // namespace kdl
}  // namespace v
