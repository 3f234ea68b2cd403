/*
 * Builds inverses from singular value decompositions as V times the reciprocals of S times the
 * transpose of U, and gives up with a zero matrix once a value is too small to divide by. Blocks
 * of six rows are decomposed by svd; sizes up to 50 x 50 are handled here. There the input,
 * transposed unless it is taller than wide, is reduced by reflections to a diagonal and the one
 * above it, iterated until the upper one vanishes, and its left factor is filled up to a square
 * orthogonal matrix. Failure shows only as zero outputs.
 */
#include "mbl/rmatrix.h"

#include <algorithm>
#include <cmath>

using v::mbl::Matrix;
using v::mbl::Matrix10;
using v::mbl::Matrix3;
using v::mbl::Matrix50;
using v::mbl::Vector10;
using v::mbl::Vector3;
using v::mbl::Vector50;

namespace {

// An absolute limit, not relative to the largest singular value, so the scale of the matrix
// decides whether it counts as singular.
constexpr double kSingular = 1e-12;

}  // namespace

Matrix10 inv(const Matrix10& A, int n) {
    Matrix10 result;
    if (n != 6 && n != 7) return result;
    // The block of the joint count itself is decomposed: for six joints a
    // seventh column must not leak into the inverse.
    Matrix10 U, V;
    Vector10 S;
    if (svd(A, n, U, V, S) != 0) return result;
    double sInv[6];
    for (int i = 0; i < 6; ++i) {
        // Written as a negated comparison so that a NaN is refused too. One small value among the
        // six rejects the whole inverse.
        if (!(S[i] > kSingular)) return result;
        sInv[i] = 1.0 / S[i];
    }
    // Leading n x 6 block: V (n x n) * Sinv (n x 6) * U^T (6 x 6).
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < 6; ++j) {
            double sum = 0.0;
            // For n = 7 the seventh column of V spans the directions that A maps to zero. Leaving
            // it out gives the solution of least norm.
            for (int k = 0; k < 6; ++k) sum += V(i, k) * sInv[k] * U(j, k);
            result(i, j) = sum;
        }
    return result;
}

namespace {

// Rotates columns a and b of x (first `rows` rows) by (cs, sn).
void rotateColumns(Matrix50& x, int rows, int a, int b, double cs, double sn) {
    for (int i = 0; i < rows; ++i) {
        // Held in t because the next line still needs the old column a. With cs = 0 and sn = 1, a
        // receives b and b receives -a.
        const double t = cs * x(i, a) + sn * x(i, b);
        x(i, b) = -sn * x(i, a) + cs * x(i, b);
        x(i, a) = t;
    }
}

void swapColumns(Matrix50& x, int rows, int a, int b) {
    for (int i = 0; i < rows; ++i) std::swap(x(i, a), x(i, b));
}

// Golub-Kahan-Reinsch SVD (LINPACK DSVDC formulation) of the m x n matrix w,
// m >= n: thin left vectors u (m x n), right vectors v (n x n), singular
// values s[0..n-1]. Returns false when the iteration does not converge.
bool golubKahan(Matrix50& w, int m, int n, Matrix50& u, Matrix50& v, double* s) {
    double e[51] = {};
    double work[51] = {};
    // Counts of the left and right reflections. A 9 x 3 matrix needs 3 and 1, a 6 x 6 matrix 5 and
    // 4, as the last row or column has nothing left to clear.
    const int nct = std::min(m - 1, n);
    const int nrt = std::max(0, std::min(n - 2, m));

    for (int k = 0; k < std::max(nct, nrt); ++k) {
        if (k < nct) {
            s[k] = 0.0;
            // hypot builds the norm without squaring large or tiny entries out of range.
            for (int i = k; i < m; ++i) s[k] = std::hypot(s[k], w(i, k));
            if (s[k] != 0.0) {
                // Taking the sign of the leading entry makes w(k, k) at least 1 after the
                // addition, so nothing cancels and it can be divided by. The column (3, 4) gives s
                // = 5 and the vector (1.6, 0.8); s is then stored as -5.
                if (w(k, k) < 0.0) s[k] = -s[k];
                for (int i = k; i < m; ++i) w(i, k) /= s[k];
                w(k, k) += 1.0;
            }
            s[k] = -s[k];
        }
        for (int j = k + 1; j < n; ++j) {
            // A zero column has no reflection, and w(k, k) would then be a zero divisor.
            if (k < nct && s[k] != 0.0) {
                double t = 0.0;
                for (int i = k; i < m; ++i) t += w(i, k) * w(i, j);
                t = -t / w(k, k);
                for (int i = k; i < m; ++i) w(i, j) += t * w(i, k);
            }
            // Row k is gathered in e for the right reflection. The next pass overwrites the
            // entries past k + 1, so the vector is saved in v before this pass ends.
            e[j] = w(k, j);
        }
        if (k < nct)
            for (int i = k; i < m; ++i) u(i, k) = w(i, k);
        if (k < nrt) {
            e[k] = 0.0;
            for (int i = k + 1; i < n; ++i) e[k] = std::hypot(e[k], e[i]);
            if (e[k] != 0.0) {
                if (e[k + 1] < 0.0) e[k] = -e[k];
                for (int i = k + 1; i < n; ++i) e[i] /= e[k];
                e[k + 1] += 1.0;
            }
            e[k] = -e[k];
            if (k + 1 < m && e[k] != 0.0) {
                // work collects the product of the remaining block and e first; the columns may
                // change only after all of them have been summed.
                for (int i = k + 1; i < m; ++i) work[i] = 0.0;
                for (int j = k + 1; j < n; ++j)
                    for (int i = k + 1; i < m; ++i) work[i] += e[j] * w(i, j);
                for (int j = k + 1; j < n; ++j) {
                    const double t = -e[j] / e[k + 1];
                    for (int i = k + 1; i < m; ++i) w(i, j) += t * work[i];
                }
            }
            for (int i = k + 1; i < n; ++i) v(i, k) = e[i];
        }
    }

    int p = std::min(n, m + 1);
    // In the square case the last diagonal entry gets no reflection and is taken over as it
    // stands.
    if (nct < n) s[nct] = w(nct, nct);
    if (m < p) s[p - 1] = 0.0;
    // The last entry above the diagonal likewise has no right reflection and comes straight from
    // w.
    if (nrt + 1 < p) e[nrt] = w(nrt, p - 1);
    e[p - 1] = 0.0;

    // Left vectors, generated backwards from the stored reflections.
    for (int j = nct; j < n; ++j) {
        for (int i = 0; i < m; ++i) u(i, j) = 0.0;
        u(j, j) = 1.0;
    }
    // Going backwards lets u be built in place: column k still holds its reflection while that is
    // applied to the finished columns to its right.
    for (int k = nct - 1; k >= 0; --k) {
        if (s[k] != 0.0) {
            for (int j = k + 1; j < n; ++j) {
                double t = 0.0;
                for (int i = k; i < m; ++i) t += u(i, k) * u(i, j);
                t = -t / u(k, k);
                for (int i = k; i < m; ++i) u(i, j) += t * u(i, k);
            }
            // Turns the stored vector into the reflected unit vector. (1.6, 0.8) becomes (-0.6,
            // -0.8), and times the stored s = -5 this is the original column (3, 4).
            for (int i = k; i < m; ++i) u(i, k) = -u(i, k);
            u(k, k) = 1.0 + u(k, k);
            for (int i = 0; i < k; ++i) u(i, k) = 0.0;
        } else {
            for (int i = 0; i < m; ++i) u(i, k) = 0.0;
            u(k, k) = 1.0;
        }
    }
    // Right vectors.
    for (int k = n - 1; k >= 0; --k) {
        if (k < nrt && e[k] != 0.0) {
            for (int j = k + 1; j < n; ++j) {
                double t = 0.0;
                for (int i = k + 1; i < n; ++i) t += v(i, k) * v(i, j);
                t = -t / v(k + 1, k);
                for (int i = k + 1; i < n; ++i) v(i, j) += t * v(i, k);
            }
        }
        // Reflection k leaves row k alone, so its own column starts as a unit vector, and the
        // vector stored there can go once the later columns have used it.
        for (int i = 0; i < n; ++i) v(i, k) = 0.0;
        v(k, k) = 1.0;
    }

    // Index of the last singular value overall; p shrinks as values are finished, pp does not.
    const int pp = p - 1;
    const double eps = 2.22e-16;
    // QR sweeps allowed for one singular value; the classic algorithm has no
    // bound, but an input that never deflates must not hang its caller.
    const int maxSweeps = 75 * n;
    int sweeps = 0;
    // Values from index p on are finished and sorted. Each pass inspects the rest, picks one of
    // four actions and applies it.
    while (p > 0) {
        int k;
        for (k = p - 2; k >= 0; --k) {
            // Negligible is measured against the two neighbouring diagonal entries. If none is
            // found, k ends at -1 and the block starts at index 0.
            if (std::fabs(e[k]) <= eps * (std::fabs(s[k]) + std::fabs(s[k + 1]))) {
                e[k] = 0.0;
                break;
            }
        }
        int kase;
        // The last value is cut off from the rest. For p = 1 the search loop does not run, and k =
        // -1 leads here as well.
        if (k == p - 2) {
            kase = 4;
        } else {
            int ks;
            for (ks = p - 1; ks > k; --ks) {
                // At ks = k + 1 the entry e[ks - 1] is the split itself, or lies before the array
                // when k is -1, so it is left out.
                const double t = (ks != p ? std::fabs(e[ks]) : 0.0) + (ks != k + 1 ? std::fabs(e[ks - 1]) : 0.0);
                if (std::fabs(s[ks]) <= eps * t) {
                    s[ks] = 0.0;
                    break;
                }
            }
            if (ks == k) {
                kase = 3;
            } else if (ks == p - 1) {
                kase = 1;
            } else {
                kase = 2;
                k = ks;
            }
        }
        // From here k is the first index of the block to work on.
        ++k;

        switch (kase) {
        case 1: {  // deflate the negligible s[p-1]
            double f = e[p - 2];
            e[p - 2] = 0.0;
            // Clearing e[p-2] pushes a new entry one row up each time, so the loop runs upwards
            // until it leaves the block. Only columns are combined, hence only v turns.
            for (int j = p - 2; j >= k; --j) {
                const double t = std::hypot(s[j], f);
                const double cs = s[j] / t, sn = f / t;
                s[j] = t;
                if (j > k) {
                    f = -sn * e[j - 1];
                    e[j - 1] = cs * e[j - 1];
                }
                rotateColumns(v, n, j, p - 1, cs, sn);
            }
        } break;
        case 2: {  // split at the negligible s[k-1]
            double f = e[k - 1];
            e[k - 1] = 0.0;
            // The entry is chased to the right along the row of the zero value. Only rows are
            // combined, hence only u turns.
            for (int j = k; j < p; ++j) {
                const double t = std::hypot(s[j], f);
                const double cs = s[j] / t, sn = f / t;
                s[j] = t;
                f = -sn * e[j];
                e[j] = cs * e[j];
                rotateColumns(u, m, j, k - 1, cs, sn);
            }
        } break;
        case 3: {  // one implicit-shift QR sweep
            if (++sweeps > maxSweeps) return false;
            // Scaling by the largest entry keeps the squares and products below in range.
            const double scale = std::max({std::fabs(s[p - 1]), std::fabs(s[p - 2]), std::fabs(e[p - 2]),
                                           std::fabs(s[k]), std::fabs(e[k])});
            const double sp = s[p - 1] / scale, spm1 = s[p - 2] / scale, epm1 = e[p - 2] / scale;
            const double sk = s[k] / scale, ek = e[k] / scale;
            const double b = ((spm1 + sp) * (spm1 - sp) + epm1 * epm1) * 0.5;
            const double c = (sp * epm1) * (sp * epm1);
            double shift = 0.0;
            // With both zero the quotient below would be 0 / 0; the shift then stays 0.
            if (b != 0.0 || c != 0.0) {
                shift = std::sqrt(b * b + c);
                // Giving the root the sign of b avoids cancellation in b + shift. With sp, spm1
                // and epm1 all 1, b = 0.5 and c = 1, the root is 1.118 and the shift 0.618.
                if (b < 0.0) shift = -shift;
                shift = c / (b + shift);
            }
            double f = (sk + sp) * (sk - sp) + shift;
            double g = sk * ek;
            // Each step turns two columns, which puts an entry below the diagonal, then two rows,
            // which moves it above and one place on. The last step drives it out of the block.
            for (int j = k; j < p - 1; ++j) {
                double t = std::hypot(f, g);
                double cs = f / t, sn = g / t;
                // The first step has no entry to its left inside the block.
                if (j > k) e[j - 1] = t;
                f = cs * s[j] + sn * e[j];
                e[j] = cs * e[j] - sn * s[j];
                g = sn * s[j + 1];
                s[j + 1] = cs * s[j + 1];
                rotateColumns(v, n, j, j + 1, cs, sn);
                t = std::hypot(f, g);
                cs = f / t;
                sn = g / t;
                s[j] = t;
                f = cs * e[j] + sn * s[j + 1];
                s[j + 1] = -sn * e[j] + cs * s[j + 1];
                g = sn * e[j + 1];
                e[j + 1] = cs * e[j + 1];
                if (j < m - 1) rotateColumns(u, m, j, j + 1, cs, sn);
            }
            e[p - 2] = f;
        } break;
        default: {  // convergence of s[k]
            if (s[k] <= 0.0) {
                // Flipping the sign of the value together with its column of v leaves the product
                // unchanged.
                s[k] = s[k] < 0.0 ? -s[k] : 0.0;
                for (int i = 0; i <= pp; ++i) v(i, k) = -v(i, k);
            }
            // Sorts the new value in among the finished ones, moving both vector columns with it:
            // 4 ahead of (5, 3) ends as 5, 4, 3.
            while (k < pp && s[k] < s[k + 1]) {
                std::swap(s[k], s[k + 1]);
                if (k < n - 1) swapColumns(v, n, k, k + 1);
                if (k < m - 1) swapColumns(u, m, k, k + 1);
                ++k;
            }
            // The sweep limit applies to each singular value, so the count starts again.
            sweeps = 0;
            --p;
        } break;
        }
    }
    return true;
}

}  // namespace

void svd50(const Matrix50& A, unsigned int rows, unsigned int cols, Matrix50& U, Matrix50& V, Vector50& S) {
    // Clearing first means each early return leaves zeros. It also means that no output may be the
    // same object as A.
    U.setZero();
    V.setZero();
    S.setZero();
    if (rows < 1 || rows > 50 || cols < 1 || cols > 50) return;
    const int r = static_cast<int>(rows), c = static_cast<int>(cols);
    // golubKahan needs m >= n, so a wide matrix is decomposed as its transpose and the factors
    // change places at the end. A square one takes that path too.
    const bool tall = r > c;
    const int m = tall ? r : c;
    const int n = tall ? c : r;

    Matrix50 w;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i) {
            const double value = tall ? A(i, j) : A(j, i);
            if (!std::isfinite(value)) return;
            w(i, j) = value;
        }

    Matrix50 u, v;
    double s[51] = {};
    if (!golubKahan(w, m, n, u, v, s)) return;

    int rank = 0;
    // The values are in descending order, so the ones counted belong to the leading columns of u.
    for (int i = 0; i < n; ++i)
        if (s[i] > kSingular) ++rank;
    rank = std::min(rank, m);

    // Complete the left factor to an m x m orthogonal matrix: the columns
    // past the rank come from the projector onto what is still missing.
    Matrix50 full;
    Matrix50 projector;
    for (int j = 0; j < rank; ++j) {
        for (int i = 0; i < m; ++i) full(i, j) = u(i, j);
        for (int b = 0; b < m; ++b)
            for (int a = 0; a < m; ++a) projector(a, b) += u(a, j) * u(b, j);
    }
    for (int j = rank; j < m; ++j) {
        int q = 0;
        double best = -1.0;
        for (int i = 0; i < m; ++i) {
            // Squared length of what remains of unit vector i outside the columns found so far.
            // These sum to m - j, so the largest is at least 1 / m and the norm below cannot
            // vanish.
            const double diag = 1.0 - projector(i, i);
            // On a tie the later index wins. For m = 3 and a first column (1, 0, 0), the third
            // unit vector is added before the second.
            if (diag >= best) {
                best = diag;
                q = i;
            }
        }
        double norm = 0.0;
        for (int i = 0; i < m; ++i) {
            const double x = (i == q ? 1.0 : 0.0) - projector(i, q);
            norm += x * x;
        }
        norm = std::sqrt(norm);
        for (int i = 0; i < m; ++i) full(i, j) = ((i == q ? 1.0 : 0.0) - projector(i, q)) / norm;
        // The new column joins the projector at once, so the next one comes out orthogonal to it
        // as well.
        for (int b = 0; b < m; ++b)
            for (int a = 0; a < m; ++a) projector(a, b) += full(a, j) * full(b, j);
    }

    if (tall) {
        U = full;
        V = v;
    } else {
        U = v;
        V = full;
    }
    for (int i = 0; i < n; ++i) S[i] = s[i];
}

Matrix50 pinv(const Matrix50& A, unsigned int rows, unsigned int cols) {
    Matrix50 result;
    Matrix50 U, V;
    Vector50 S;
    svd50(A, rows, cols, U, V, S);
    const int k = static_cast<int>(std::min(rows, cols));
    // Zero sizes are caught here. If just one size is above 50, svd50 has left S at zero and the
    // check in the loop returns the zero matrix.
    if (k < 1 || k > 50) return result;
    double sInv[50] = {};
    for (int i = 0; i < k; ++i) {
        // All or nothing: a rank-deficient matrix gives zero, not an inverse on its remaining
        // rank.
        if (!(S[i] > kSingular)) return result;
        sInv[i] = 1.0 / S[i];
    }
    // V * Sinv * U^T, restricted to the only block that can be non-zero.
    const int outRows = static_cast<int>(std::min(cols, 50u));
    const int outCols = static_cast<int>(std::min(rows, 50u));
    for (int j = 0; j < outCols; ++j)
        for (int i = 0; i < outRows; ++i) {
            double sum = 0.0;
            // Columns of U and V past k have no singular value and add nothing to the product.
            for (int l = 0; l < k; ++l) sum += V(i, l) * sInv[l] * U(j, l);
            result(i, j) = sum;
        }
    return result;
}

