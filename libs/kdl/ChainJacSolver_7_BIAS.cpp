#include "kdl/ChainJacSolver_7_BIAS.h"

#include <algorithm>
#include <cmath>

#include "kdl/ChainIKSolverPos_SRS_BIAS.h"
#include "kdl/ChainJacDotSolver.h"
#include "kdl/ChainJacSolver.h"
#include "mbl/Constants.h"

namespace v {
namespace kdl {

ChainJacSolver_7_BIAS::ChainJacSolver_7_BIAS(const Chain& chain, const double& dt)
    : SolverI(dt), chain(chain) {}

bool ChainJacSolver_7_BIAS::wristFrames(const Vector10& q, unsigned int& n,
                                        detail::Rigid& wrist) {
    n = chain.getNrOfSegments();
    if (n > kMaxJoints - 1) return false;
    detail::chainFrame(chain, n, q, false, links, wrist, frames);
    if (n == 0) return true;
    detail::composeLink(wrist, links.wrist(chain), 0.0);
    return true;
}

int ChainJacSolver_7_BIAS::JntToJac_init(const Vector10& q, Matrix10& J, bool flag) {
    unsigned int n = 0;
    detail::Rigid T;
    if (!wristFrames(q, n, T) || n == 0) {
        J.setZero();
        return setError(n == 0 ? E_NOERROR : E_INPUT);
    }
    detail::fillJacobian(chain, n, frames, T.p, T.R, flag, J);
    return setError(E_NOERROR);
}

int ChainJacSolver_7_BIAS::JntToJacDot_init(const Vector10& q, const Vector10& qdot,
                                            Matrix10& Jdot) {
    unsigned int n = 0;
    detail::Rigid T;
    if (!wristFrames(q, n, T)) {
        Jdot.setZero();
        return setError(E_INPUT);
    }
    // The derivative at the last segment's origin, moved to the wrist point
    // r = p_w - p_last, which is fixed in the last frame: a revolute column
    // [z x (p_last - p_j) + z x r; z] has the rate
    // [d/dt(z x (p_last - p_j)) + zdot x r + z x (w x r); zdot], w the last
    // frame's angular velocity. A sliding joint's column does not depend on
    // the reference point.
    ChainJacDotSolver last(chain, dt);
    last.JntToJac(q, qdot, Jdot);
    if (n == 0) return setError(E_NOERROR);
    auto vec = [](const double* x) { return Vector3{x[0], x[1], x[2]}; };
    const Vector3 r = vec(T.p) - vec(frames[n - 1].p);
    Vector3 w;
    for (unsigned int j = 0; j < n; ++j)
        if (chain.getSegment(j).joint.type == Joint::Revolute) w += qdot[j] * vec(frames[j].R + 6);
    const Vector3 rdot = w.cross(r);
    for (unsigned int j = 0; j < n; ++j) {
        if (chain.getSegment(j).joint.type != Joint::Revolute) continue;
        double* col = Jdot.data() + 10 * j;
        const Vector3 add = vec(col + 3).cross(r) + vec(frames[j].R + 6).cross(rdot);
        for (int i = 0; i < 3; ++i) col[i] += add[i];
    }
    return setError(E_NOERROR);
}

int ChainJacSolver_7_BIAS::JntToJac(const double& psi, const Vector10& q, Matrix10& J,
                                    bool flag) {
    const int result = JntToJac_init(q, J, flag);
    if (result != E_NOERROR) return result;
    ChainIKSolverPos_SRS_BIAS arm(chain, dt);
    const double h = 1e-4;
    for (int i = 0; i < 10; ++i) {
        Vector10 qs = q;
        double samples[4];
        const double steps[4] = {2.0 * h, h, -h, -2.0 * h};
        for (int k = 0; k < 4; ++k) {
            qs[i] = q[i] + steps[k];
            samples[k] = arm.psicurrent(qs);
            ArmAngle(psi, samples[k]);
        }
        J(6, i) = (8.0 * samples[1] - samples[0] - 8.0 * samples[2] + samples[3]) / 0.0012;
    }
    return setError(E_NOERROR);
}

void ChainJacSolver_7_BIAS::ArmAngle(double ref, double& psi) {
    if (psi * ref < 0.0 && std::fabs(ref - psi) > mbl::PI)
        psi += ref > 0.0 ? mbl::PIx2 : -mbl::PIx2;
}

}  // namespace kdl
}  // namespace v
