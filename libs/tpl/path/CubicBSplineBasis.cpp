/*
 * Fits a clamped cubic B-spline through way-points and evaluates it. In a fit chordLengths comes
 * first, because its lengths and total set the parameters in interpolationKnots; interpolationEnds
 * then uses those knots to place the two control points at each end, and solveTridiagonal is the
 * elimination for the ones between. In an evaluation whichSpan picks a knot span s, basisFuns or
 * dersBasisFuns turns it into weights, and Curve sums these over control points s - 3 to s.
 */
#include "tpl/path/CubicBSplineBasis.h"

#include <cmath>

namespace v {
namespace tpl {

int CubicBSplineBasis::whichSpan(const double* U, unsigned ctrlCount, double u) {
    const int low = kDegree;
    const int high = static_cast<int>(ctrlCount);
    // Three or fewer control points leave no valid span; 3 is returned without reading U.
    if (high <= low) return low;
    // Largest span start at or below u; a parameter just below a knot is
    // taken as lying on it, so the span that starts there is chosen.
    const double x = u + kKnotSnap;
    int s = low;
    // Testing the last span first makes U[hi] > x true when the search starts, and also catches u
    // beyond 1.
    if (x >= U[high - 1]) {
        s = high - 1;
    } else if (x >= U[low]) {
        int lo = low;       // U[lo] <= x
        int hi = high - 1;  // U[hi] > x
        // With knots 0 0 0 0 0.4 0.7 1 1 1 1 and six control points, u = 0.5 starts at lo = 3, hi
        // = 5, finds U[4] = 0.4 below it and ends with span 4.
        while (hi - lo > 1) {
            const int mid = (lo + hi) / 2;
            if (U[mid] <= x)
                lo = mid;
            else
                hi = mid;
        }
        s = lo;
    }
    // Coincident knots leave empty spans, on which the basis is undefined.
    while (s > low && !(U[s + 1] > U[s])) --s;
    return s;
}

// Raises the degree from 0 to 3 in place; saved carries one function's share into the next, so no
// second array is needed. Each divisor is a knot difference that covers the span, so the span must
// not be empty. For u = 0.5 between knots 0.4 and 0.7 the first pass gives 0.2 / 0.3 = 0.667 and
// 0.1 / 0.3 = 0.333.
v::mbl::Vector4 CubicBSplineBasis::basisFuns(const double* U, int span, double u) {
    v::mbl::Vector4 N;
    double left[kDegree + 1] = {};
    double right[kDegree + 1] = {};
    N[0] = 1.0;
    for (int j = 1; j <= kDegree; ++j) {
        left[j] = u - U[span + 1 - j];
        right[j] = U[span + j] - u;
        double saved = 0.0;
        for (int r = 0; r < j; ++r) {
            const double t = N[r] / (right[r + 1] + left[j - r]);
            N[r] = saved + right[r + 1] * t;
            saved = left[j - r] * t;
        }
        N[j] = saved;
    }
    return N;
}

v::mbl::Matrix4 CubicBSplineBasis::dersBasisFuns(const double* U, double u, int span, int n) {
    constexpr int p = kDegree;
    v::mbl::Matrix4 ders;
    if (n < 0) return ders;
    // Derivatives of a cubic above the third are zero, and the limit keeps k inside the four rows.
    if (n > p) n = p;
    // ndu(j, r): basis functions (upper triangle incl. diagonal) and knot
    // differences (lower triangle).
    double ndu[p + 1][p + 1] = {};
    double left[p + 1] = {};
    double right[p + 1] = {};
    ndu[0][0] = 1.0;
    for (int j = 1; j <= p; ++j) {
        left[j] = u - U[span + 1 - j];
        right[j] = U[span + j] - u;
        double saved = 0.0;
        for (int r = 0; r < j; ++r) {
            // Stored, unlike in basisFuns, because the derivative coefficients below divide by the
            // same differences.
            ndu[j][r] = right[r + 1] + left[j - r];
            const double t = ndu[r][j - 1] / ndu[j][r];
            ndu[r][j] = saved + right[r + 1] * t;
            saved = left[j - r] * t;
        }
        ndu[j][j] = saved;
    }
    for (int j = 0; j <= p; ++j) ders(0, j) = ndu[j][p];
    // Two rows are enough: the coefficients for derivative k need only those for k - 1, so s1 and
    // s2 swap after each k.
    double a[2][p + 1] = {};
    for (int r = 0; r <= p; ++r) {
        int s1 = 0;
        int s2 = 1;
        a[0][0] = 1.0;
        for (int k = 1; k <= n; ++k) {
            double d = 0.0;
            const int rk = r - k;
            const int pk = p - k;
            if (r >= k) {
                a[s2][0] = a[s1][0] / ndu[pk + 1][rk];
                d = a[s2][0] * ndu[rk][pk];
            }
            // The limits drop terms that fall outside the triangle. For r = 0, k = 2 they are j1 =
            // 2 and j2 = 1, so the loop is skipped and only the r <= pk term counts.
            const int j1 = rk >= -1 ? 1 : -rk;
            const int j2 = (r - 1 <= pk) ? k - 1 : p - r;
            for (int j = j1; j <= j2; ++j) {
                a[s2][j] = (a[s1][j] - a[s1][j - 1]) / ndu[pk + 1][rk + j];
                d += a[s2][j] * ndu[rk + j][pk];
            }
            if (r <= pk) {
                a[s2][k] = -a[s1][k - 1] / ndu[pk + 1][r];
                d += a[s2][k] * ndu[r][pk];
            }
            ders(k, r) = d;
            const int t = s1;
            s1 = s2;
            s2 = t;
        }
    }
    // Row k times p! / (p - k)!.
    double factor = p;
    // The factors come out as 3, 6 and 6 for k = 1, 2 and 3.
    for (int k = 1; k <= n; ++k) {
        for (int j = 0; j <= p; ++j) ders(k, j) *= factor;
        factor *= (p - k);
    }
    return ders;
}

// Chords 2, 3, 5 with total 10 give ubar = 0, 0.2, 0.5, 1 and U = 0 0 0 0 0.2 0.5 1 1 1 1. The
// total must not be zero.
void CubicBSplineBasis::interpolationKnots(const double* chord, unsigned n, double total, double* U,
                                           double* ubar) {
    for (int i = 0; i <= kDegree; ++i) U[i] = 0.0;
    ubar[0] = 0.0;
    for (unsigned k = 1; k < n; ++k) {
        ubar[k] = ubar[k - 1] + chord[k - 1] / total;
        U[k + kDegree] = ubar[k];
    }
    // Set outright instead of summed, so rounding in the quotients cannot leave the end short of
    // 1.
    ubar[n] = 1.0;
    for (unsigned k = n + kDegree; k <= n + 2 * kDegree; ++k) U[k] = 1.0;
}

void CubicBSplineBasis::interpolationEnds(const double* Q, unsigned n, const double* U,
                                          const double* ubar, double* P) {
    const double d0 = (Q[1] - Q[0]) / (ubar[1] - ubar[0]);
    const double dn = (Q[n] - Q[n - 1]) / (ubar[n] - ubar[n - 1]);
    P[0] = Q[0];
    // U[4] equals ubar[1], so the parameter step cancels: Q[0] = 10 and Q[1] = 16 give P[1] = 12.
    // P[2] to P[n] are not written here.
    P[1] = Q[0] + d0 * U[4] / 3.0;
    P[n + 1] = Q[n] - dn * (1.0 - U[n + 2]) / 3.0;
    P[n + 2] = Q[n];
}

bool CubicBSplineBasis::solveTridiagonal(const double* sub, double* diag, const double* sup,
                                         double* rhs, unsigned n, unsigned cols, unsigned stride) {
    if (n == 0) return true;
    for (unsigned i = 1; i < n; ++i) {
        // Elimination changes the pivots, so each is tested just before it divides. The negated
        // comparison also rejects NaN.
        if (!(std::fabs(diag[i - 1]) >= kMinPivot) || !std::isfinite(diag[i - 1])) return false;
        const double factor = sub[i - 1] / diag[i - 1];
        diag[i] -= factor * sup[i - 1];
        for (unsigned c = 0; c < cols; ++c) rhs[c * stride + i] -= factor * rhs[c * stride + i - 1];
    }
    // The loop tests pivots only up to n - 2, so the last one needs its own check.
    if (!(std::fabs(diag[n - 1]) >= kMinPivot) || !std::isfinite(diag[n - 1])) return false;
    for (unsigned c = 0; c < cols; ++c) {
        double* x = rhs + c * stride;
        x[n - 1] /= diag[n - 1];
        // The index is signed because the countdown ends at -1; for n = 1 the loop does not run.
        for (int i = static_cast<int>(n) - 2; i >= 0; --i) x[i] = (x[i] - sup[i] * x[i + 1]) / diag[i];
    }
    return true;
}

bool CubicBSplineBasis::chordLengths(const double* X, const double* Y, const double* Z, unsigned n,
                                     double minChord, double* chord, double& total) {
    total = 0.0;
    for (unsigned k = 0; k < n; ++k) {
        const double dx = X[k + 1] - X[k];
        const double dy = Y[k + 1] - Y[k];
        const double dz = Z[k + 1] - Z[k];
        chord[k] = std::sqrt(dx * dx + dy * dy + dz * dz);
        // Coincident points give coincident parameters and a division by a
        // zero parameter step; a NaN chord fails the comparison as well.
        if (!(chord[k] >= minChord) || !std::isfinite(chord[k])) return false;
        total += chord[k];
    }
    // Finite chords can still overflow when added up.
    return std::isfinite(total);
}

v::mbl::Vector3 CubicBSplineBasis::Curve::pointAt(double u, double endSnap, int& segment) const {
    v::mbl::Vector3 point;
    // A clamped curve ends on its last control point, so no basis is evaluated there. Segments
    // count from 0, which makes pointCount - 2 the last one.
    if (knotCount > 0 && u >= U[knotCount - 1] - endSnap) {
        point = ctrl(static_cast<int>(ctrlCount) - 1);
        segment = static_cast<int>(pointCount) - 2;
    } else {
        const int s = span(u);
        const v::mbl::Vector4 N = basisFuns(U, s, u);
        for (int j = 0; j <= kDegree; ++j) point += N[j] * ctrl(s - kDegree + j);
        segment = s - kDegree;
    }
    return point;
}

// The order picks a row of the 4 x 4 result, so it must not exceed 3. There is no end case as in
// pointAt: u past 1 continues the polynomial of the last span.
v::mbl::Vector3 CubicBSplineBasis::Curve::derivativeAt(double u, int order) const {
    const int s = span(u);
    const v::mbl::Matrix4 D = dersBasisFuns(U, u, s, order);
    v::mbl::Vector3 d;
    for (int j = 0; j <= kDegree; ++j) d += D(order, j) * ctrl(s - kDegree + j);
    return d;
}

// One span search and one matrix serve all three sums, so point and derivatives come from the same
// polynomial piece.
void CubicBSplineBasis::Curve::wholeAt(double u, v::mbl::Vector3& c, v::mbl::Vector3& d1,
                                       v::mbl::Vector3& d2) const {
    const int s = span(u);
    const v::mbl::Matrix4 D = dersBasisFuns(U, u, s, 2);
    v::mbl::Vector3 p, t, a;
    for (int j = 0; j <= kDegree; ++j) {
        const v::mbl::Vector3 P = ctrl(s - kDegree + j);
        p += D(0, j) * P;
        t += D(1, j) * P;
        a += D(2, j) * P;
    }
    c = p;
    d1 = t;
    d2 = a;
}

}  // namespace tpl
}  // namespace v
