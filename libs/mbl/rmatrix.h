#pragma once
// Singular value decompositions and SVD-based inverses on fixed-size
// matrices. Stateless, heap-free, callable from the real-time cycles. The
// 50x50 variants keep several 50x50 work matrices (about 100 kB) on the
// calling thread's stack.
//
// In every decomposition A = U * diag(S) * V^T with S non-negative and
// descending, U and V square and orthogonal. Where a block of a larger matrix
// is used, it is the leading (top-left) one; outputs are zero outside the
// blocks they fill.
#include "mbl/Matrix.h"

// 3x3 decomposition; returns 0 (all outputs zero for a non-finite input).
int svd3_3(const v::mbl::Matrix3& A, v::mbl::Matrix3& U, v::mbl::Matrix3& V, v::mbl::Vector3& S);
// 9x3 decomposition with the full 9x9 left factor; returns 0 (all outputs
// zero for a non-finite input).
int svd9_3(const v::mbl::Matrix<9, 3>& A, v::mbl::Matrix<9, 9>& U, v::mbl::Matrix3& V,
           v::mbl::Vector3& S);
// Decomposes the leading 6 x n block (n = 6 or 7 joints): U 6x6, V n x n,
// six singular values. Returns 0, or -1 with all outputs zero for another n
// or a block holding a non-finite value.
int svd(const v::mbl::Matrix10& A, int n, v::mbl::Matrix10& U, v::mbl::Matrix10& V,
        v::mbl::Vector10& S);
// Inverse (n = 6) or right pseudo-inverse (n = 7) of the leading 6 x n block,
// in the leading n x 6 block of the result. All zero for another n, or when
// any of the six singular values is not above 1e-12.
v::mbl::Matrix10 inv(const v::mbl::Matrix10& A, int n);
// Full decomposition of the leading rows x cols block (1..50 each): U
// rows x rows, V cols x cols, min(rows, cols) singular values. All outputs
// zero for sizes out of range, a block holding a non-finite value, or an
// iteration that does not converge.
void svd50(const v::mbl::Matrix50& A, unsigned int rows, unsigned int cols, v::mbl::Matrix50& U,
           v::mbl::Matrix50& V, v::mbl::Vector50& S);
// Moore-Penrose pseudo-inverse of the leading rows x cols block, in the
// leading cols x rows block of the result; all zero when any of the
// min(rows, cols) singular values is not above 1e-12.
v::mbl::Matrix50 pinv(const v::mbl::Matrix50& A, unsigned int rows, unsigned int cols);
