#include "kdl/ChainJacSolver_7_BIAS.h"

#include <algorithm>
#include <cmath>

#include "kdl/ChainJacSolver.h"
#include "mbl/Constants.h"

namespace v {
namespace kdl {

namespace {

constexpr unsigned int kArmJoints = 7;

void normalizeIfLong(double* v) {
    const double sq = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (sq > 0.0) {
        const double len = std::sqrt(sq);
        for (int i = 0; i < 3; ++i) v[i] /= len;
    }
}

void cross(const double* a, const double* b, double* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Arm angle of the seven-axis arm: the rotation of the plane through the
// shoulder S, elbow E and wrist W about the line S-W, measured from the
// vertical plane through S and W. Frames from the current DH rows with the
// joint values on theta and no twist; joints beyond the chain count as zero
// rows.
double armAngle(const Chain& chain, const Vector10& q) {
    const Matrix74 dh = chain.getDH();
    detail::Rigid T;
    T.setIdentity();
    double S[3] = {0.0, 0.0, 0.0}, E[3] = {0.0, 0.0, 0.0}, W[3] = {0.0, 0.0, 0.0};
    for (unsigned int i = 0; i < kArmJoints; ++i) {
        double Q[9];
        detail::twistRotation(dh(i, 1), 0.0, Q);
        detail::composeLink(T, Q, dh(i, 0), dh(i, 2), dh(i, 3) + q[i]);
        double* target = i == 0 ? S : i == 3 ? E : i == 6 ? W : nullptr;
        if (target) std::copy(T.p, T.p + 3, target);
    }
    double dW[3], dE[3], dM[3];
    for (int i = 0; i < 3; ++i) {
        const double m = (S[i] + W[i]) / 2.0 + (i == 2 ? 100.0 : 0.0);
        dW[i] = W[i] - S[i];
        dE[i] = E[i] - S[i];
        dM[i] = m - S[i];
    }
    normalizeIfLong(dW);
    normalizeIfLong(dE);
    normalizeIfLong(dM);
    double nRef[3], nArm[3], nn[3];
    cross(dW, dM, nRef);
    cross(dW, dE, nArm);
    normalizeIfLong(nRef);
    normalizeIfLong(nArm);
    const double dot = std::clamp(nRef[0] * nArm[0] + nRef[1] * nArm[1] + nRef[2] * nArm[2],
                                  -1.0, 1.0);
    double psi = std::acos(dot);
    cross(nRef, nArm, nn);
    const double t = dW[0] * nn[0] + dW[1] * nn[1] + dW[2] * nn[2];
    if (!(std::fabs(t) < 1e-6) && t < 0.0) psi = -psi;
    return psi;
}

}  // namespace

ChainJacSolver_7_BIAS::ChainJacSolver_7_BIAS(const Chain& chain, const double& dt)
    : SolverI(dt), chain(chain) {}

int ChainJacSolver_7_BIAS::JntToJac_init(const Vector10& q, Matrix10& J, bool flag) {
    J.setZero();
    const unsigned int n = chain.getNrOfSegments();
    if (n > kMaxJoints - 1) return setError(E_INPUT);

    detail::Rigid T;
    T.setIdentity();
    for (unsigned int j = 0; j < n; ++j) {
        detail::LinkParams lp;
        if (detail::linkParams(chain.getSegment(j), false, q[j], lp))
            detail::composeLink(T, twists.get(j, lp.alpha, lp.beta), lp.a, lp.d, lp.theta);
        frames[j] = T;
    }
    if (n == 0) return setError(E_NOERROR);
    const Vector4 w = chain.getFlangeToWristLength();
    detail::composeLink(T, twists.get(kMaxJoints, w[1], 0.0), w[0], w[2], w[3]);
    detail::fillJacobian(chain, n, frames, T.p, T.R, flag, J);
    return setError(E_NOERROR);
}

int ChainJacSolver_7_BIAS::JntToJac(const double& psi, const Vector10& q, Matrix10& J,
                                    bool flag) {
    const int result = JntToJac_init(q, J, flag);
    if (result != E_NOERROR) return result;
    const double h = 1e-4;
    for (int i = 0; i < 10; ++i) {
        Vector10 qs = q;
        double samples[4];
        const double steps[4] = {2.0 * h, h, -h, -2.0 * h};
        for (int k = 0; k < 4; ++k) {
            qs[i] = q[i] + steps[k];
            samples[k] = armAngle(chain, qs);
            ArmAngle(psi, samples[k]);
        }
        J(6, i) = (8.0 * samples[1] - samples[0] - 8.0 * samples[2] + samples[3]) / 0.0012;
    }
    return setError(E_NOERROR);
}

void ChainJacSolver_7_BIAS::ArmAngle(double ref, double& psi) {
    if (psi * ref < 0.0 && std::fabs(ref - psi) > mbl::PI) psi += ref > 0.0 ? mbl::PIx2 : -mbl::PIx2;
}

}  // namespace kdl
}  // namespace v
