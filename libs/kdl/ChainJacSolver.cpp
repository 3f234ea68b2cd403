#include "kdl/ChainJacSolver.h"

#include "mbl/Rotation.h"

namespace v {
namespace kdl {

namespace detail {

void fillJacobian(const Chain& chain, unsigned int n, const Rigid* frames, const double* pe,
                  const double* Rlast, bool flag, Matrix10& J) {
    // Every entry is written once, the zeros with the columns, two entries
    // to a store from values held in registers (a column is ten entries
    // long, so each starts on an even entry): a separate clearing pass, or
    // stores the compiler must order against the reads of the frames, cost
    // more than the products.
    const Pair zero = {0.0, 0.0};
    double* out = J.data();
    // Callers pass at most ten frames; the bound also tells the compiler.
    if (n > kMaxJoints) n = kMaxJoints;
    const double e0 = pe[0], e1 = pe[1], e2 = pe[2];
    for (unsigned int j = 0; j < n; ++j) {
        const Rigid& T = frames[j];
        const double z0 = T.R[6], z1 = T.R[7], z2 = T.R[8];
        double* col = out + 10 * j;
        if (chain.getSegment(j).joint.type == Joint::Revolute) {
            const double d0 = e0 - T.p[0], d1 = e1 - T.p[1], d2 = e2 - T.p[2];
            storePair(col, Pair{z1 * d2 - z2 * d1, z2 * d0 - z0 * d2});
            storePair(col + 2, Pair{z0 * d1 - z1 * d0, z0});
            storePair(col + 4, Pair{z1, z2});
        } else {
            storePair(col, Pair{z0, z1});
            storePair(col + 2, Pair{z2, 0.0});
            storePair(col + 4, zero);
        }
        storePair(col + 6, zero);
        storePair(col + 8, zero);
    }
    for (unsigned int j = n; j < kMaxJoints; ++j) {
        double* col = out + 10 * j;
        for (int k = 0; k < 10; k += 2) storePair(col + k, zero);
    }
    if (flag) return;
    for (unsigned int j = 0; j < n; ++j) {
        double* col = J.data() + 10 * j;
        for (int b = 0; b < 6; b += 3) {
            const double v0 = col[b], v1 = col[b + 1], v2 = col[b + 2];
            for (int i = 0; i < 3; ++i) {
                const double* r = Rlast + 3 * i;  // column i of R = row i of R^T
                col[b + i] = r[0] * v0 + r[1] * v1 + r[2] * v2;
            }
        }
    }
}

}  // namespace detail

ChainJacSolver::ChainJacSolver(const Chain& chain, const double& dt)
    : SolverI(dt), chain(chain) {}

int ChainJacSolver::JntToJac(const Vector10& q, Matrix10& J, bool flag) {
    return compute(q, nullptr, nullptr, J, flag);
}

int ChainJacSolver::JntToJac(const Vector10& q, Matrix10& J, bool flag, mbl::Frame& end) {
    return compute(q, nullptr, nullptr, J, flag, &end);
}

int ChainJacSolver::JntToJac(const Vector10& q, Matrix10& J, bool flag, detail::Rigid& end) {
    return compute(q, nullptr, nullptr, J, flag, nullptr, &end);
}

int ChainJacSolver::JntToJac(const Vector10& q, const Vector6& ref, const Vector6& tool,
                             Matrix10& J, bool flag) {
    // Start in the reference frame: F^-1 = [R^T, -R^T p].
    const mbl::Rotation RF = mbl::Rotation::fromRPY(ref[3], ref[4], ref[5], mbl::XYZ_FIXED);
    detail::Rigid start;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) start.R[3 * j + i] = RF.matrix(j, i);
        start.p[i] = -(RF.matrix(0, i) * ref[0] + RF.matrix(1, i) * ref[1] +
                       RF.matrix(2, i) * ref[2]);
    }
    const double toolPoint[3] = {tool[0], tool[1], tool[2]};
    return compute(q, &start, toolPoint, J, flag);
}

int ChainJacSolver::compute(const Vector10& q, const detail::Rigid* start,
                            const double* toolPoint, Matrix10& J, bool flag, mbl::Frame* end,
                            detail::Rigid* endRigid) {
    const unsigned int n = chain.getNrOfSegments();
    if (n > kMaxJoints || n == 0) {
        J.setZero();
        return setError(n == 0 ? E_NOERROR : E_INPUT);
    }

    detail::Rigid T;
    if (start) {
        T = *start;
        detail::composeChain(chain, n, q, false, links, T, frames);
    } else {
        detail::chainFrame(chain, n, q, false, links, T, frames);
    }
    if (end) detail::toFrame(T, *end);
    if (endRigid) *endRigid = T;
    // The reference point: the last origin, or the tool point on the last
    // frame. The last joint keeps its own origin, so that its column holds
    // the motion of an offset tool point.
    double pe[3] = {T.p[0], T.p[1], T.p[2]};
    if (toolPoint) {
        for (int i = 0; i < 3; ++i)
            pe[i] += T.R[i] * toolPoint[0] + T.R[3 + i] * toolPoint[1] +
                     T.R[6 + i] * toolPoint[2];
    }
    detail::fillJacobian(chain, n, frames, pe, T.R, flag, J);
    return setError(E_NOERROR);
}

}  // namespace kdl
}  // namespace v
