/*
 * Turns Cartesian velocities and accelerations into joint rates by inverting the chain's Jacobian.
 * Overloads given only joint values build the matrices through the detail helpers, which pick a
 * solver by chain type, then hand over to the overload that takes them. Euler velocities are first
 * converted to a base-frame twist, while Euler accelerations go through the velocity solver one
 * time step back. Helper solvers are built anew in each call, so no Jacobian is kept between
 * calls.
 */
#include "kdl/ChainIkSolverVel.h"

#include "kdl/ChainFkSolver.h"
#include "kdl/ChainJacDotSolver.h"
#include "kdl/ChainJacSolver.h"
#include "kdl/ChainJacSolver_7_BIAS.h"
#include "mbl/rmatrix.h"
#include "common/CartesianAxes.h"

namespace v {
namespace kdl {

namespace {

// An all-zero inverse is read as a singular Jacobian, so the comparison is exact, without a
// tolerance. A NaN entry differs from 0.0 and makes the result false.
bool allZero(const Matrix10& m) {
    for (int k = 0; k < 100; ++k)
        if (m.data()[k] != 0.0) return false;
    return true;
}

Vector10 padded(const Vector6& v) {
    Vector10 x;
    for (int k = 0; k < v::common::kCartesianAxes; ++k) x[k] = v[k];
    return x;
}

}  // namespace

namespace detail {
// Passing true asks for base axes, matching the twist the callers supply. For the bias chain that
// twist must be the wrist point's.
void chainJacobian(const Chain& chain, double dt, const Vector10& q, Matrix10& J) {
    if (chain.getChainType() == Chain::SevenAxisBias) {
        ChainJacSolver_7_BIAS jac(chain, dt);
        jac.JntToJac_init(q, J, true);
    } else {
        ChainJacSolver jac(chain, dt);
        jac.JntToJac(q, J, true);
    }
}

void chainJacobianDot(const Chain& chain, double dt, const Vector10& q, const Vector10& qd,
                      Matrix10& Jdot) {
    // The bias chain's Jacobian belongs to the wrist point, so its derivative
    // must too; the plain one belongs to the last joint's origin.
    if (chain.getChainType() == Chain::SevenAxisBias) {
        ChainJacSolver_7_BIAS jac(chain, dt);
        jac.JntToJacDot_init(q, qd, Jdot);
    } else {
        ChainJacDotSolver jacDot(chain, dt);
        jacDot.JntToJac(q, qd, Jdot);
    }
}
}  // namespace detail

// Keeps only a reference to c, so the chain must outlive the solver.
ChainIKSolverVel::ChainIKSolverVel(const Chain& c, const double& dt) : SolverI(dt), chain(c) {}

int ChainIKSolverVel::CartToJnt(const Vector6& v, const Matrix10& J, Vector10& qd) {
    const Matrix10 Jinv = inv(J, static_cast<int>(chain.getNrOfSegments()));
    if (allZero(Jinv)) {
        qd = Vector10();
        return setError(E_SINGULARITY);
    }
    qd = Jinv * padded(v);
    return setError(E_NOERROR);
}

int ChainIKSolverVel::CartToJnt(const Vector6& v, const Vector10& q, Vector10& qd) {
    Matrix10 J;
    detail::chainJacobian(chain, dt, q, J);
    return CartToJnt(v, J, qd);
}

int ChainIKSolverVel::CartToJnt_Euler(const Vector6& vE, const Vector10& q, Vector10& qd) {
    Vector6 pose;
    ChainFKSolverPos fk(chain, dt);
    fk.JntToCart(q, pose, -1);
    return CartToJnt_Euler(vE, pose, q, qd);
}

// The pose must belong to q: its angles convert the rates, while the Jacobian is built from q.
int ChainIKSolverVel::CartToJnt_Euler(const Vector6& vE, const Vector6& pose, const Vector10& q,
                                      Vector10& qd) {
    Vector6 v;
    EulerToGlobal(vE, pose, v);
    return CartToJnt(v, q, qd);
}

ChainIKSolverAcc::ChainIKSolverAcc(const Chain& c, const double& dt) : SolverI(dt), chain(c) {}

int ChainIKSolverAcc::CartToJnt(const Vector6& a, const Matrix10& J, const Matrix10& Jdot,
                                const Vector10& qd, Vector10& qdd) {
    const Matrix10 Jinv = inv(J, static_cast<int>(chain.getNrOfSegments()));
    if (allZero(Jinv)) {
        qdd = Vector10();
        return setError(E_SINGULARITY);
    }
    // Solves a = J * qdd + Jdot * qd for qdd. In scalars, J = 2, Jdot = 0.5, qd = 4 and a = 6 give
    // (6 - 2) / 2 = 2.
    qdd = Jinv * (padded(a) - Jdot * qd);
    return setError(E_NOERROR);
}

int ChainIKSolverAcc::CartToJnt(const Vector6& a, const Vector10& q, const Vector10& qd,
                                Vector10& qdd) {
    Matrix10 J, Jdot;
    detail::chainJacobian(chain, dt, q, J);
    detail::chainJacobianDot(chain, dt, q, qd, Jdot);
    return CartToJnt(a, J, Jdot, qd, qdd);
}

int ChainIKSolverAcc::CartToJnt_Euler(const Vector6& aE, const Vector10& q, const Vector10& qd,
                                      Vector10& qdd) {
    Vector6 vE;
    ChainFKSolverVel fkv(chain, dt);
    fkv.JntToCart_Euler(q, qd, vE);
    return CartToJnt_Euler(aE, vE, q, qd, qdd);
}

// vE must be the Euler velocity that qd produces at q, since any mismatch is divided by dt and
// ends up in qdd.
int ChainIKSolverAcc::CartToJnt_Euler(const Vector6& aE, const Vector6& vE, const Vector10& q,
                                      const Vector10& qd, Vector10& qdd) {
    const Vector10 qPrev = q - qd * dt;
    const Vector6 vPrev = vE - aE * dt;
    Vector10 qdPrev;
    ChainIKSolverVel vel(chain, dt);
    const int code = vel.CartToJnt_Euler(vPrev, qPrev, qdPrev);
    // With dt = 0.001, qd = 0.5 and qdPrev = 0.498 give 2.
    qdd = (qd - qdPrev) / dt;
    return code;
}

ChainIKSolverPos::ChainIKSolverPos(const Chain& c, const double& dt) : SolverI(dt), chain(c) {}

}  // namespace kdl
}  // namespace v
