#include "kdl/ChainIkSolverPos_DLS.h"

#include <cmath>
#include <utility>

#include "kdl/ChainFkSolver.h"
#include "kdl/ChainJacSolver.h"
#include "mbl/rmatrix.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace v {
namespace kdl {

namespace {

using v::common::kArmJoints;
using v::common::kCartesianAxes;
using v::common::kTranslationAxes;

constexpr double kConverged = 1e-6;
constexpr double kSingular = 1e-5;
// Pose error below which a Newton step counts as settled without a further
// forward pass: a tenth of the convergence threshold, so that the rounding
// of the step, its Jacobian and the error itself (all near 1e-15) can never
// carry the next error across it.
constexpr double kSettled = 1e-7;
// Pose error below which a chord step ends the refinement without a
// forward pass: half the convergence threshold, still some eight orders
// of magnitude above the rounding of the step and of the error, so the
// pass left out could only have confirmed convergence. Its bound is
// looser than that of a Newton step, by the Jacobian's change along the
// step before.
constexpr double kChordSettled = 0.5 * kConverged;
// Far above the rounding of 6 - 2 tr(P) near P = I (a few 1e-15 under a
// square root).
constexpr double kTraceSlack = 1e-6;
constexpr double kSin10 = 0.17364817766693033;
constexpr double kSin15 = 0.25881904510252074;

Vector10 padded(const Vector6& e) {
    Vector10 x;
    for (int k = 0; k < kCartesianAxes; ++k) x[k] = e[k];
    return x;
}

double norm6(const Vector6& e) { return e.norm(); }

// The same error from the chain's end as a rigid transform; only the
// entries of P that enter the error are formed, each as the full product
// forms it.
Vector6 poseError(const detail::Rigid& F, const mbl::Frame& target) {
    Vector6 e;
    for (int k = 0; k < kTranslationAxes; ++k) e[k] = target.position[k] - F.p[k];
    // P(i, j) = row i of the target's rotation times row j of F's, summed
    // over k in order; (P(1, 0), P(2, 1)) and (P(0, 1), P(1, 2)) two at a
    // time, from entries that lie side by side in both column-major
    // rotations.
    const double* T = target.rotation.matrix.data();
    const double* R = F.R;
    detail::Pair a = {0.0, 0.0}, b = {0.0, 0.0};
    double p02 = 0.0, p20 = 0.0;
    for (int k = 0; k < 3; ++k) {
        a += detail::loadPair(T + 3 * k + 1) * detail::loadPair(R + 3 * k);
        b += detail::loadPair(T + 3 * k) * detail::loadPair(R + 3 * k + 1);
        p02 += T[3 * k] * R[3 * k + 2];
        p20 += T[3 * k + 2] * R[3 * k];
    }
    const detail::Pair half = (a - b) / detail::Pair{2.0, 2.0};
    e[3] = half[1];
    e[4] = (p02 - p20) / 2;
    e[5] = half[0];
    return e;
}

Vector6 poseError(const mbl::Frame& F, const mbl::Frame& target) {
    Vector6 e;
    for (int k = 0; k < kTranslationAxes; ++k) e[k] = target.position[k] - F.position[k];
    const Matrix3 P = target.rotation.matrix * F.rotation.matrix.transpose();
    e[3] = (P(2, 1) - P(1, 2)) / 2;
    e[4] = (P(0, 2) - P(2, 0)) / 2;
    e[5] = (P(1, 0) - P(0, 1)) / 2;
    return e;
}

// V * diag(1/s_i, i < count, s_i > 0) * U^T.
Matrix10 pseudoInverse(const Matrix10& U, const Matrix10& V, const Vector10& S, int count) {
    Matrix10 out;
    for (int i = 0; i < count; ++i) {
        if (!(S[i] > 0.0)) continue;
        const double inv = 1.0 / S[i];
        for (int j = 0; j < 10; ++j) {
            const double v = V(j, i) * inv;
            if (v == 0.0) continue;
            for (int r = 0; r < 10; ++r) out(j, r) += v * U(r, i);
        }
    }
    return out;
}

// A well-conditioned square Jacobian has J^-1 as its pseudo-inverse; Gauss-
// Jordan elimination with partial pivoting gets it at a fraction of the cost
// of the decomposition. It stands in for the decomposition only where it
// proves that the sixth singular value lies far above the singularity
// threshold: with the residual R = I - J X, ||J^-1|| <= ||X|| / (1 - ||R||),
// so sigma6 >= (1 - ||R||_F) / ||X||_F. Returns that bound with X in the
// leading 6 x 6 block of Jinv, or 0 when no bound comes out (zero pivot, a
// value that is not finite, a residual that is not small).
double directInverse6(const Matrix10& J, Matrix10& Jinv) {
    double a[6][12];
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            a[i][j] = J(i, j);
            a[i][6 + j] = i == j ? 1.0 : 0.0;
        }
    for (int c = 0; c < 6; ++c) {
        int p = c;
        for (int r = c + 1; r < 6; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
        if (!(std::fabs(a[p][c]) > 0.0)) return 0.0;
        if (p != c)
            for (int k = c; k < 12; ++k) std::swap(a[p][k], a[c][k]);
        const double inv = 1.0 / a[c][c];
        for (int k = c; k < 12; ++k) a[c][k] *= inv;
        for (int r = 0; r < 6; ++r) {
            const double f = a[r][c];
            if (r == c || f == 0.0) continue;
            for (int k = c; k < 12; ++k) a[r][k] -= f * a[c][k];
        }
    }
    double xx = 0.0, rr = 0.0;
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 6; ++i) {
            const double x = a[i][6 + j];
            Jinv(i, j) = x;
            xx += x * x;
        }
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 6; ++i) {
            double r = i == j ? 1.0 : 0.0;
            for (int k = 0; k < 6; ++k) r -= J(i, k) * a[k][6 + j];
            rr += r * r;
        }
    const double residual = std::sqrt(rr);
    if (!(residual < 0.5) || !std::isfinite(xx) || !(xx > 0.0)) return 0.0;
    return (1.0 - residual) / std::sqrt(xx);
}

// Two doubles side by side: element-wise arithmetic rounds each element as
// the scalar operation would.
typedef double Pair __attribute__((vector_size(16)));

// Bound the direct inverse must prove before it replaces the decomposition:
// ten times the singularity threshold, so the decision at the threshold is
// always the decomposition's own.
constexpr double kDirectSigma = 1e-4;

// Relative share of the trace of J^T J added to the shift below: the
// rounding of forming J^T J and of factorising it moves its eigenvalues by
// a few dozen units in the last place of the trace at most, far below this.
constexpr double kShiftMargin = 1e-12;

// True when the sixth singular value of the square Jacobian lies provably
// at or above kDirectSigma: J^T J - mu I with mu = kDirectSigma^2 (plus the
// margin) factorises as L D L^T with every pivot positive only when it is
// positive definite, that is when every eigenvalue of J^T J exceeds mu.
// Far cheaper than an inverse and its residual, and with the same meaning.
// P holds J row-major in its first six columns. The entries of J^T J are
// formed two at a time, each summed over k in order as one alone would be.
bool sigmaAboveDirectBound(const Pair (&P)[6][4]) {
    const double(&J)[6][8] = reinterpret_cast<const double(&)[6][8]>(P);
    Pair AP[6][3];
    double(&A)[6][6] = reinterpret_cast<double(&)[6][6]>(AP);
    double trace = 0.0;
#pragma GCC unroll 6
    for (int i = 0; i < 6; ++i) {
        // Row i up to the diagonal (and one entry beyond it, unread).
#pragma GCC unroll 3
        for (int m = 0; 2 * m <= i; ++m) {
            Pair s = {0.0, 0.0};
#pragma GCC unroll 6
            for (int k = 0; k < 6; ++k) s += J[k][i] * P[k][m];
            AP[i][m] = s;
        }
        trace += A[i][i];
    }
    if (!(trace > 0.0) || !std::isfinite(trace)) return false;
    const double mu = kDirectSigma * kDirectSigma + kShiftMargin * trace;
    // L below the diagonal of A, D in d; v = D L^T of the current row.
    double d[6];
#pragma GCC unroll 6
    for (int j = 0; j < 6; ++j) {
        double v[6];
        double dj = A[j][j] - mu;
#pragma GCC unroll 6
        for (int k = 0; k < j; ++k) {
            v[k] = A[j][k] * d[k];
            dj -= A[j][k] * v[k];
        }
        if (!(dj > 0.0)) return false;
        d[j] = dj;
        const double inv = 1.0 / dj;
#pragma GCC unroll 6
        for (int i = j + 1; i < 6; ++i) {
            double s = A[i][j];
#pragma GCC unroll 6
            for (int k = 0; k < j; ++k) s -= A[i][k] * v[k];
            A[i][j] = s * inv;
        }
    }
    return true;
}

// x := J^-1 x for the square Jacobian J by Gaussian elimination with
// partial pivoting; false on a zero pivot or a result that is not finite.
// The back substitution multiplies by the pivots' reciprocals from the
// elimination: no division on its chain of dependent operations.
// A holds J row-major with x as its seventh column (the eighth is spare),
// and is overwritten. A row update runs two columns at a time from an even
// column on; the columns it passes left of the pivot are not read again.
// The factors P J = L U stay in A for a later right side: row[i], which is
// A[order[i]] (order[i] the row of J that became pivot i), holds row i of
// U on and above its diagonal and, left of it, row i of L, the multipliers
// its row of J was reduced with (a multiplier takes the place of the entry
// it cleared, and moves with its row). pivotInverse holds the reciprocals
// of U's diagonal.
bool solve6(Pair (&A)[6][4], double (&x)[6], double (&pivotInverse)[6], Pair* (&row)[6],
            int (&order)[6]) {
    // Rows exchange as pointers, not as their contents; a(r) is row r's
    // entries one by one.
    auto a = [&](int r) { return reinterpret_cast<double*>(row[r]); };
#pragma GCC unroll 6
    for (int r = 0; r < 6; ++r) {
        row[r] = A[r];
        order[r] = r;
    }
#pragma GCC unroll 6
    for (int c = 0; c < 6; ++c) {
        int p = c;
        double best = std::fabs(a(c)[c]);
#pragma GCC unroll 6
        for (int r = c + 1; r < 6; ++r) {
            const double m = std::fabs(a(r)[c]);
            if (m > best) {
                best = m;
                p = r;
            }
        }
        if (!(best > 0.0)) return false;
        if (p != c) {
            std::swap(row[p], row[c]);
            std::swap(order[p], order[c]);
        }
        const double inv = 1.0 / a(c)[c];
        pivotInverse[c] = inv;
        const int first = (c + 1) / 2;
        const Pair* pivotRow = row[c];
#pragma GCC unroll 6
        for (int r = c + 1; r < 6; ++r) {
            const double f = a(r)[c] * inv;
            Pair* target = row[r];
#pragma GCC unroll 4
            for (int k = first; k < 4; ++k) target[k] -= f * pivotRow[k];
            a(r)[c] = f;
        }
    }
    bool finite = true;
#pragma GCC unroll 6
    for (int c = 5; c >= 0; --c) {
        double s = a(c)[6];
#pragma GCC unroll 6
        for (int k = c + 1; k < 6; ++k) s -= a(c)[k] * x[k];
        x[c] = s * pivotInverse[c];
        finite &= std::isfinite(x[c]);
    }
    return finite;
}

// x := J^-1 b from the factors solve6 left in A; b in the order of J's
// rows. False on a result that is not finite.
bool resolve6(const Pair (&A)[6][4], const int (&order)[6], const double (&pivotInverse)[6],
              const Vector6& b, double (&x)[6]) {
    const double* a[6];
#pragma GCC unroll 6
    for (int i = 0; i < 6; ++i) a[i] = reinterpret_cast<const double*>(A[order[i]]);
    double y[6];
#pragma GCC unroll 6
    for (int i = 0; i < 6; ++i) {
        double s = b[order[i]];
#pragma GCC unroll 6
        for (int k = 0; k < i; ++k) s -= a[i][k] * y[k];
        y[i] = s;
    }
    bool finite = true;
#pragma GCC unroll 6
    for (int c = 5; c >= 0; --c) {
        double s = y[c];
#pragma GCC unroll 6
        for (int k = c + 1; k < 6; ++k) s -= a[c][k] * x[k];
        x[c] = s * pivotInverse[c];
        finite &= std::isfinite(x[c]);
    }
    return finite;
}

// Safety factor on mu in the test below: the bound must clear the shifted
// threshold by a factor of two in sigma, which leaves the rounding of the
// factors (near 1e-15 relative) and of J^T J in the exact test far behind.
constexpr double kLuBoundFactor = 4.0;

// |L^-1|_2^2 <= |L^-1|_1 |L^-1|_inf <= (2^5)^2 for the unit lower factor of
// partial pivoting on six rows, whose multipliers are at most one in size
// (up to a rounding the factor above covers many times over).
constexpr double kLowerInverseBound = 1024.0;

// |B|_2^2 <= kRows |B|_inf^2 for a square matrix B of six rows.
constexpr double kRows = 6.0;

// True when the factor U of P J = L U from solve6 already proves what
// sigmaAboveDirectBound tests: sigma_min(J) >= 1 / (|L^-1|_2 |U^-1|_2), and
// when that clears twice the test's shifted threshold, J^T J - mu I is
// positive definite with a margin no rounding of the exact test can eat.
// |U^-1|_2^2 <= 6 |U^-1|_inf^2, and |U^-1| <= M(U)^-1 entry by entry for
// M(U) the comparison matrix (|u_ii| on the diagonal, -|u_ij| above), whose
// inverse is not negative: the row sums of M(U)^-1 come from one triangular
// solve against a vector of ones. Far cheaper than forming J^T J. jj bounds
// |J|_F^2, the trace of J^T J, from above. A successful solve6 leaves U and
// the reciprocals finite (a value that is not would have reached its
// result), so no NaN can slip past the maximum.
bool luClearsDirectBound(Pair* const (&row)[6], const double (&pivotInverse)[6], double jj) {
    const double* a[6];
#pragma GCC unroll 6
    for (int r = 0; r < 6; ++r) a[r] = reinterpret_cast<const double*>(row[r]);
    double y[6];
    double rowMax = 0.0;
#pragma GCC unroll 6
    for (int i = 5; i >= 0; --i) {
        double s = 1.0;
#pragma GCC unroll 6
        for (int k = i + 1; k < 6; ++k) s += std::fabs(a[i][k]) * y[k];
        y[i] = s * std::fabs(pivotInverse[i]);
        rowMax = y[i] > rowMax ? y[i] : rowMax;
    }
    const double mu = kDirectSigma * kDirectSigma + kShiftMargin * jj;
    return kLuBoundFactor * mu * kLowerInverseBound * kRows * rowMax * rowMax <= 1.0;
}

void removeTurns(Vector10& q, unsigned int n) {
    for (unsigned int j = 0; j < n && j < 10; ++j) AngIn2PI(q[j]);
}

}  // namespace

ChainIKSolverPos_DLS::ChainIKSolverPos_DLS(const Chain& c, const double& dt)
    : ChainIKSolverPos(c, dt), iterations(0), fk(c, dt), jac(c, dt) {}

bool ChainIKSolverPos_DLS::stepLimitExceeded(Vector10& q, bool refine, unsigned int N) {
    const unsigned int n = chain.getNrOfSegments();
    if (n > 0 && !refine) removeTurns(q, n);
    return ++iterations > N;
}

int ChainIKSolverPos_DLS::converged(const Vector10& q, const Vector10& fallback, bool refine,
                                    Vector10& q_out) {
    if (!refine && chain.isExceedLimit(q)) {
        q_out = fallback;
        return setError(E_EXCEED_JOINT_LIMIT);
    }
    q_out = q;
    return setError(E_NOERROR);
}

bool ChainIKSolverPos_DLS::plainProduct() const {
    return !chain.GetIsCompensate() && chain.getChainType() != Chain::SevenAxisBias &&
           chain.getNrOfSegments() <= kMaxJoints;
}

Vector6 ChainIKSolverPos_DLS::CalError(const Vector10& q, const mbl::Frame& target) {
    framesKept = plainProduct();
    if (framesKept) {
        // The forward solution itself, with the link frames kept on the way.
        detail::Rigid T;
        detail::chainFrame(chain, chain.getNrOfSegments(), q, false, links, T, frames);
        framesAt = q;
        return poseError(T, target);
    }
    mbl::Frame F;
    fk.JntToCart(q, F, -1);
    return poseError(F, target);
}

bool ChainIKSolverPos_DLS::directStep(const Vector6& e, double (&dq)[kArmJoints]) {
    factorsKept = false;
    // Kept frames belong to a plain product.
    if (chain.getNrOfSegments() != 6 || !framesKept) return false;
    // The Jacobian of the frames of the pose error at q (base axes, the
    // chain's end as reference point), as fillJacobian writes it, row-major
    // with the error as its seventh column.
    const double r = revoluteReach();
    const bool allRevolute = r >= 0.0;
    auto fill = [&](Pair (&A)[6][4]) {
        double(&J)[6][8] = reinterpret_cast<double(&)[6][8]>(A);
        const double* pe = frames[5].p;
        if (allRevolute) {
            // Columns 2m and 2m + 1 side by side, each element with the
            // products and differences of the scalar form below.
            const Pair px = {pe[0], pe[0]}, py = {pe[1], pe[1]}, pz = {pe[2], pe[2]};
#pragma GCC unroll 3
            for (int m = 0; m < 3; ++m) {
                const detail::Rigid& T0 = frames[2 * m];
                const detail::Rigid& T1 = frames[2 * m + 1];
                const double* z0 = T0.R + 6;
                const double* z1 = T1.R + 6;
                const Pair zx = {z0[0], z1[0]}, zy = {z0[1], z1[1]}, zz = {z0[2], z1[2]};
                const Pair d0 = px - Pair{T0.p[0], T1.p[0]}, d1 = py - Pair{T0.p[1], T1.p[1]},
                           d2 = pz - Pair{T0.p[2], T1.p[2]};
                A[0][m] = zy * d2 - zz * d1;
                A[1][m] = zz * d0 - zx * d2;
                A[2][m] = zx * d1 - zy * d0;
                A[3][m] = zx;
                A[4][m] = zy;
                A[5][m] = zz;
            }
#pragma GCC unroll 6
            for (int i = 0; i < 6; ++i) A[i][3] = Pair{e[i], 0.0};
            return;
        }
#pragma GCC unroll 6
        for (int j = 0; j < 6; ++j) {
            const detail::Rigid& T = frames[j];
            const double* z = T.R + 6;
            if (chain.getSegment(j).joint.type == Joint::Revolute) {
                const double d0 = pe[0] - T.p[0], d1 = pe[1] - T.p[1], d2 = pe[2] - T.p[2];
                const double j0 = z[1] * d2 - z[2] * d1, j1 = z[2] * d0 - z[0] * d2,
                             j2 = z[0] * d1 - z[1] * d0;
                J[0][j] = j0;
                J[1][j] = j1;
                J[2][j] = j2;
                J[3][j] = z[0];
                J[4][j] = z[1];
                J[5][j] = z[2];
            } else {
                for (int i = 0; i < 3; ++i) {
                    J[i][j] = z[i];
                    J[3 + i][j] = 0.0;
                }
            }
        }
#pragma GCC unroll 6
        for (int i = 0; i < 6; ++i) {
            J[i][6] = e[i];
            J[i][7] = 0.0;
        }
    };
    // The step first; its factors mostly settle the bound the step needs on
    // their own, and only when they do not is J^T J formed. The factors are
    // kept for a chord step only once the bound holds.
    Pair(&A)[6][4] = factors.A;
    fill(A);
    Pair* row[6];
    if (!solve6(A, dq, factors.pivotInverse, row, factors.order)) return false;
    // Every column of a revolute joint is (z x d, z) with |z| = 1 and d the
    // lever to the end, no longer than the links beyond the joint: with the
    // factor two for rounding, a bound on |J|_F^2.
    if (allRevolute && luClearsDirectBound(row, factors.pivotInverse, 2.0 * 6.0 * (r * r + 1.0))) {
        // fabs two at a time: the sign bits cleared.
        const detail::Bits magnitude = {~0ull >> 1, ~0ull >> 1};
        for (int j = 0; j < kArmJoints; j += 2)
            detail::storePair(factors.step + j,
                              detail::pairOf(detail::bitsOf(detail::loadPair(dq + j)) & magnitude));
        factorsKept = true;
        return true;
    }
    fill(A);
    return sigmaAboveDirectBound(A);
}

bool ChainIKSolverPos_DLS::chordStep(const mbl::Frame& target, const Vector6& e,
                                     double (&dq)[kArmJoints]) {
    // Factors are kept only for an all-revolute chain, whose levers the
    // direct step of this call has brought up to date.
    if (!factorsKept || !framesKept) return false;
    if (!resolve6(factors.A, factors.order, factors.pivotInverse, e, dq)) return false;
    // With J0 the kept Jacobian, J1 the one at the current joints and D the
    // last step (the one J0 gave): the step dq = J0^-1 e is the Newton step
    // of J1 towards e + (J1 - J0) dq. Every derivative of column k of J by
    // joint i is a double cross product with the lever of joint max(i, k)
    // (position rows) or, for i < k, a cross product of two unit axes
    // (rotation rows, zero otherwise), so along D
    //   |(J1 - J0) dq| <= sum_ik |D_i| |dq_k| lever_max(i,k)   (position)
    //                     sum_i<k |D_i| |dq_k|                  (rotation),
    // and the end position misses its linear prediction by at most
    // sum_ik |dq_i| |dq_k| lever_max(i,k) / 2. The end rotation misses it by
    // at most S^2 and the rotation error by |P - I| |w| as in stepSettles,
    // w now the rotation J1 dq, e_r plus the rotation part above.
    double a[kArmJoints];
    for (int k = 0; k < kArmJoints; ++k) a[k] = std::fabs(dq[k]);
    double jacPos = 0.0, jacRot = 0.0, curvePos = 0.0, S = 0.0, below = 0.0, belowStep = 0.0;
    for (int k = 0; k < kArmJoints; ++k) {
        // Joints i <= k have lever_k; joints i > k add theirs below.
        jacPos += a[k] * (belowStep + factors.step[k]) * lever[k] + factors.step[k] * below * lever[k];
        jacRot += a[k] * belowStep;
        curvePos += a[k] * (2.0 * below + a[k]) * lever[k];
        belowStep += factors.step[k];
        below += a[k];
        S += a[k];
    }
    const double w = std::sqrt(e[3] * e[3] + e[4] * e[4] + e[5] * e[5]) + jacRot;
    const double pos = jacPos + 0.5 * curvePos;
    const double rot = jacRot + rotationOffset(target) * w + S * S;
    return pos * pos + rot * rot < kChordSettled * kChordSettled;
}

double ChainIKSolverPos_DLS::revoluteReach() {
    if (reachKnown && reachOf == chain.revision()) return reach;
    const detail::LinkConst* L = links.links(chain, false);
    reach = 0.0;
    for (int j = 0; j < kArmJoints; ++j) {
        if (L[j].kind != detail::LinkConst::Revolute) {
            reach = -1.0;
            break;
        }
        reach += std::fabs(L[j].a) + std::fabs(L[j].d);
    }
    // The lever of joint j: its axis runs through the origin of frame j, the
    // links after it reach no further than their lengths.
    lever[5] = 0.0;
    for (int j = 4; j >= 0 && reach >= 0.0; --j)
        lever[j] = lever[j + 1] + std::fabs(L[j + 1].a) + std::fabs(L[j + 1].d);
    reachOf = chain.revision();
    reachKnown = true;
    return reach;
}

bool ChainIKSolverPos_DLS::stepSettles(const mbl::Frame& target, const Vector6& e,
                                      const double (&dq)[kArmJoints]) {
    // With S the sum of |dq_j| along the straight joint path of the step:
    // every second derivative of the end position is a double cross product
    // with a lever no longer than the links beyond the joint, so the
    // position misses the linear prediction by at most reach * S^2 / 2; the
    // end rotation misses R0 + [w]x R0 by at most S^2 (spectral norm), and
    // the rotation error of R0 + [w]x R0 misses e_r - w by at most
    // |P - I| |w|, P = T R0^T, w = e_r the rotation part of the step.
    double S = 0.0;
    for (int j = 0; j < kArmJoints; ++j) S += std::fabs(dq[j]);
    const double S2 = S * S;
    if (!(S2 < kSettled)) return false;
    // The direct step before has brought reach up to date.
    if (reach < 0.0) return false;
    const double offset = rotationOffset(target);
    const double w = std::sqrt(e[3] * e[3] + e[4] * e[4] + e[5] * e[5]);
    const double pos = 0.5 * reach * S2, rot = offset * w + S2;
    return pos * pos + rot * rot < kSettled * kSettled;
}

double ChainIKSolverPos_DLS::rotationOffset(const mbl::Frame& target) const {
    // |P - I|_F^2 = 6 - 2 tr(T R0^T); the slack covers the rounding of the
    // trace near the identity.
    const Matrix3& T = target.rotation.matrix;
    const double* R = frames[5].R;
    double trace = 0.0;
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i) trace += T(i, k) * R[3 * k + i];
    // fmax(0, x) by a select, without the library call.
    const double square = 6.0 - 2.0 * trace;
    return std::sqrt(square > 0.0 ? square : 0.0) + kTraceSlack;
}

Vector6 ChainIKSolverPos_DLS::CalError(const Vector10& q, const Vector6& reference,
                                       const Vector6& tool, const mbl::Frame& target) {
    mbl::Frame F;
    fk.JntToCart(q, F, -1);
    const mbl::Frame ref = mbl::Frame::fromCartVector(reference, mbl::RpyType(0));
    const mbl::Frame tl = mbl::Frame::fromCartVector(tool, mbl::RpyType(0));
    const mbl::Frame H(ref.Inverse().homogeneous * F.homogeneous * tl.homogeneous);
    return poseError(H, target);
}

int ChainIKSolverPos_DLS::jacobianPinv(const Vector10& q, const Vector6* reference,
                                       const Vector6* tool, Matrix10& Jinv, double& sigmaM) {
    const int n = static_cast<int>(chain.getNrOfSegments());
    const int m = n < kCartesianAxes ? n : kCartesianAxes;
    Matrix10 J;
    bool reused = false;
    if (reference != nullptr) {
        jac.JntToJac(q, *reference, *tool, J, true);
    } else if (framesKept && n > 0 && framesAt == q && plainProduct()) {
        // What JntToJac computes, from the frames of the pose error at q.
        const detail::Rigid& last = frames[n - 1];
        detail::fillJacobian(chain, static_cast<unsigned int>(n), frames, last.p, last.R, true, J);
        reused = true;
    }
    if (reference == nullptr && !reused) jac.JntToJac(q, J, true);
    if (n == 6) {
        Jinv.setZero();
        const double bound = directInverse6(J, Jinv);
        if (bound >= kDirectSigma) {
            sigmaM = bound;
            return m;
        }
    }
    Matrix10 U, V;
    Vector10 S;
    svd(J, n, U, V, S);
    sigmaM = m > 0 ? S[m - 1] : 0.0;
    Jinv = pseudoInverse(U, V, S, m);
    return m;
}

int ChainIKSolverPos_DLS::CartToJnt(const Vector10& q_init, const mbl::Frame& target,
                                    bool refine, Vector10& q_out) {
    setError(E_NOERROR);
    iterations = 0;
    const unsigned int N = refine ? 6 : 100;
    Vector10 q = q_init;
    factorsKept = false;
    for (;;) {
        const Vector6 e = CalError(q, target);
        if (norm6(e) < kConverged) break;
        double dq[kArmJoints];
        bool settled = false;
        if (refine && chordStep(target, e, dq)) {
            for (int j = 0; j < kArmJoints; ++j) q[j] += dq[j];
            settled = true;
        } else if (directStep(e, dq)) {
            for (int j = 0; j < kArmJoints; ++j) q[j] += dq[j];
            settled = stepSettles(target, e, dq);
        } else {
            Matrix10 Jinv;
            double sigmaM = 0.0;
            jacobianPinv(q, nullptr, nullptr, Jinv, sigmaM);
            if (!(sigmaM >= kSingular)) {
                q_out = q_init;
                return setError(E_SINGULARITY);
            }
            q = q + Jinv * padded(e);
        }
        if (stepLimitExceeded(q, refine, N)) {
            q_out = q_init;
            return setError(E_SOLVE_FAILED);
        }
        // The next pass would only confirm what the bound has shown.
        if (settled) break;
    }
    return converged(q, q_init, refine, q_out);
}

int ChainIKSolverPos_DLS::CartToJnt(const Vector10& q_init, const Vector6& target, bool refine,
                                    Vector10& q_out) {
    return CartToJnt(q_init, mbl::Frame::fromCartVector(target, mbl::RpyType(0)), refine, q_out);
}

int ChainIKSolverPos_DLS::CartToJnt(const Vector10& q_init, const mbl::Frame& target,
                                    bool refine, const Vector6& reference, const Vector6& tool,
                                    const bool freeAxes[kCartesianAxes], const bool heldJoints[kArmJoints],
                                    Vector10& q_out) {
    setError(E_NOERROR);
    iterations = 0;
    const unsigned int N = refine ? 6 : 100;
    const unsigned int n = chain.getNrOfSegments();
    Vector10 q = q_init;
    int held = 0;
    for (int j = 0; j < kArmJoints; ++j) held += heldJoints[j] ? 1 : 0;
    for (;;) {
        const Vector6 e = CalError(q, reference, tool, target);
        Vector6 masked = e;
        for (int k = 0; k < kCartesianAxes; ++k)
            if (freeAxes[k]) masked[k] = 0.0;
        if (norm6(masked) < kConverged) break;
        Matrix10 Jinv;
        double sigmaM = 0.0;
        jacobianPinv(q, &reference, &tool, Jinv, sigmaM);
        if (!(sigmaM >= kSingular)) {
            q_out = q_init;
            return setError(E_SINGULARITY);
        }
        const Vector10 e10 = padded(e);
        const Vector10 dq1 = Jinv * e10;
        Vector10 s;
        for (int j = 0; j < kArmJoints; ++j)
            if (heldJoints[j]) s[j] = -dq1[j];
        Matrix10 M = Jinv;
        for (int j = 0; j < kArmJoints; ++j)
            if (!heldJoints[j])
                for (int c = 0; c < 10; ++c) M(j, c) = 0.0;
        for (int k = 0; k < kCartesianAxes; ++k)
            if (!freeAxes[k])
                for (int r = 0; r < 10; ++r) M(r, k) = 0.0;
        Matrix10 U, V;
        Vector10 S;
        svd(M, static_cast<int>(n), U, V, S);
        // M maps Cartesian corrections to joint motions; its pseudo-inverse
        // (columns of U over joints) turns the held joints' motion into the
        // free components.
        Matrix10 Mplus = pseudoInverse(U, V, S, held);
        const Vector10 x = Mplus * s;
        q = q + Jinv * (e10 + x);
        if (stepLimitExceeded(q, refine, N)) {
            q_out = q_init;
            return setError(E_SOLVE_FAILED);
        }
    }
    return converged(q, q_init, refine, q_out);
}

int ChainIKSolverPos_DLS::CartToJnt(const Vector10& q_init, const Vector6& target, bool refine,
                                    const Vector6& reference, const Vector6& tool,
                                    const bool freeAxes[kCartesianAxes], const bool heldJoints[kArmJoints],
                                    Vector10& q_out) {
    return CartToJnt(q_init, mbl::Frame::fromCartVector(target, mbl::RpyType(0)), refine,
                     reference, tool, freeAxes, heldJoints, q_out);
}

int ChainIKSolverPos_DLS::CartToJnt_wrist(const Vector10& q_ref, const Vector10& q_init,
                                          const mbl::Frame& target, bool refine,
                                          const Vector6& reference, const Vector6& tool,
                                          Vector10& q_out) {
    setError(E_NOERROR);
    iterations = 0;
    const unsigned int N = refine ? 6 : 100;
    const double sref = std::fabs(std::sin(q_ref[4]));
    Vector10 q;
    if (sref <= kSin10) {
        q = q_ref;
    } else {
        q = q_init;
        for (;;) {
            const Vector6 e = CalError(q, target);
            if (norm6(e) < kConverged) break;
            Matrix10 Jinv;
            double sigmaM = 0.0;
            jacobianPinv(q, nullptr, nullptr, Jinv, sigmaM);
            q = q + Jinv * padded(e);
            if (stepLimitExceeded(q, refine, N)) {
                q_out = q_ref;
                return setError(E_SOLVE_FAILED);
            }
        }
    }
    if (sref <= kSin15) {
        const double a = std::fabs(q[4]);
        double w = 1.0;
        if (a <= kSin10) {
            w = 0.0;
        } else if (a < kSin15) {
            const double h = (a - kSin10) / (kSin15 - kSin10);
            w = h * h * h * (10.0 + h * (-15.0 + 6.0 * h));
        }
        q[5] = q_ref[5] + w * (q[5] - q_ref[5]);
        for (int j = 0; j < 5; ++j) q[j] = q_ref[j];
        iterations = 0;
        const mbl::Frame ref = mbl::Frame::fromCartVector(reference, mbl::RpyType(0));
        const mbl::Frame tl = mbl::Frame::fromCartVector(tool, mbl::RpyType(0));
        const mbl::Frame moved(ref.Inverse().homogeneous * target.homogeneous * tl.homogeneous);
        for (;;) {
            const Vector6 e = CalError(q, reference, tool, moved);
            const double pos = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
            if ((iterations == 0 && norm6(e) < kConverged) || (iterations > 0 && pos < kConverged))
                break;
            Matrix10 Jinv;
            double sigmaM = 0.0;
            jacobianPinv(q, &reference, &tool, Jinv, sigmaM);
            const Vector10 dqp = Jinv * padded(Vector6{e[0], e[1], e[2], 0, 0, 0});
            const double r0 = Jinv(5, 3), r1 = Jinv(5, 4), r2 = Jinv(5, 5);
            const double rr = r0 * r0 + r1 * r1 + r2 * r2;
            // A zero joint-6 row leaves nothing to hold: no correction then.
            const double t = rr > 0.0 ? (r0 * e[3] + r1 * e[4] + r2 * e[5] + dqp[5]) / rr : 0.0;
            const Vector6 step{e[0], e[1], e[2], e[3] - t * r0, e[4] - t * r1, e[5] - t * r2};
            q = q + Jinv * padded(step);
            if (++iterations > N) {
                q_out = q_ref;
                return setError(E_SOLVE_FAILED);
            }
        }
    }
    return converged(q, q_ref, refine, q_out);
}

int ChainIKSolverPos_DLS::CartToJnt_wrist(const Vector10& q_ref, const Vector10& q_init,
                                          const Vector6& target, bool refine,
                                          const Vector6& reference, const Vector6& tool,
                                          Vector10& q_out) {
    return CartToJnt_wrist(q_ref, q_init, mbl::Frame::fromCartVector(target, mbl::RpyType(0)),
                           refine, reference, tool, q_out);
}

int ChainIKSolverPos_DLS::isSingularity(const Vector10& q) {
    Matrix10 J, U, V;
    Vector10 S;
    jac.JntToJac(q, J, true);
    svd(J, static_cast<int>(chain.getNrOfSegments()), U, V, S);
    const double s6 = S[5];
    if (s6 < 1e-6) return 2;
    if (s6 < 0.01) return 1;
    return 0;
}

}  // namespace kdl
}  // namespace v
