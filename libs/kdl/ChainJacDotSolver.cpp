#include "kdl/ChainJacDotSolver.h"

namespace v {
namespace kdl {

namespace {

inline void cross(const double* a, const double* b, double* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

}  // namespace

ChainJacDotSolver::ChainJacDotSolver(const Chain& chain, const double& dt)
    : SolverI(dt), chain(chain) {}

int ChainJacDotSolver::JntToJac(const Vector10& q, const Vector10& qdot, Matrix10& Jdot) {
    Jdot.setZero();
    const unsigned int n = chain.getNrOfSegments();
    if (n > kMaxJoints) return setError(E_INPUT);
    if (n == 0) return setError(E_NOERROR);

    int type[kMaxJoints];
    detail::Rigid T;
    detail::chainFrame(chain, n, q, false, links, T, frames);
    for (unsigned int j = 0; j < n; ++j) type[j] = chain.getSegment(j).joint.type;

    // W[j]: angular velocity of frame j (revolute joints up to j turn it).
    // P[j] = p[j+1] - p[j] turns with frame j and, when joint j+1 slides,
    // also stretches along z[j+1]; D[j] is the rate of B[j] = pe - p[j].
    double W[kMaxJoints][3], P[kMaxJoints][3], D[kMaxJoints][3];
    double w[3] = {0.0, 0.0, 0.0};
    for (unsigned int j = 0; j < n; ++j) {
        const double* z = frames[j].R + 6;
        if (type[j] == Joint::Revolute)
            for (int i = 0; i < 3; ++i) w[i] += qdot[j] * z[i];
        for (int i = 0; i < 3; ++i) W[j][i] = w[i];
        for (int i = 0; i < 3; ++i)
            P[j][i] = j + 1 < n ? frames[j + 1].p[i] - frames[j].p[i] : 0.0;
    }
    double sum[3] = {0.0, 0.0, 0.0};
    for (unsigned int j = n; j-- > 0;) {
        double wp[3];
        cross(W[j], P[j], wp);
        for (int i = 0; i < 3; ++i) sum[i] += wp[i];
        if (j + 1 < n && type[j + 1] == Joint::Prismatic) {
            const double* z1 = frames[j + 1].R + 6;
            for (int i = 0; i < 3; ++i) sum[i] += qdot[j + 1] * z1[i];
        }
        for (int i = 0; i < 3; ++i) D[j][i] = sum[i];
    }

    const double* pe = frames[n - 1].p;
    for (unsigned int j = 0; j < n; ++j) {
        const double* z = frames[j].R + 6;
        double E[3];
        cross(W[j], z, E);
        double* col = Jdot.data() + 10 * j;
        if (type[j] == Joint::Revolute) {
            const double B[3] = {pe[0] - frames[j].p[0], pe[1] - frames[j].p[1],
                                 pe[2] - frames[j].p[2]};
            double eb[3], zd[3];
            cross(E, B, eb);
            cross(z, D[j], zd);
            for (int i = 0; i < 3; ++i) {
                col[i] = eb[i] + zd[i];
                col[3 + i] = E[i];
            }
        } else {
            // The column of a sliding joint is its axis over zeros.
            for (int i = 0; i < 3; ++i) col[i] = E[i];
        }
    }
    return setError(E_NOERROR);
}

}  // namespace kdl
}  // namespace v
