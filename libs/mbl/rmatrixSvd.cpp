#include "mbl/rmatrix.h"

// The Jacobi decompositions in a file of their own: Eigen's SVD is the
// costliest template of this library to build (see CMakeLists.txt).
// GCC 12 reports Eigen's JacobiSVD singular values as maybe-uninitialised on
// the path where Eigen refuses a non-finite input; those inputs are refused
// here before Eigen sees them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <Eigen/SVD>

#include "mbl/EigenMap.h"

using v::mbl::asEigen;
using v::mbl::Matrix;
using v::mbl::Matrix10;
using v::mbl::Matrix3;
using v::mbl::Vector10;
using v::mbl::Vector3;

namespace {

constexpr int kSvdOptions = Eigen::ComputeFullU | Eigen::ComputeFullV;

// Jacobi SVD of the leading 6 x N block of A into the leading blocks of U, V, S.
template <int N>
int jacobiLeading6(const Matrix10& A, Matrix10& U, Matrix10& V, Vector10& S) {
    const Eigen::Matrix<double, 6, N> block = asEigen(A).template topLeftCorner<6, N>();
    if (!block.allFinite()) return -1;
    const Eigen::JacobiSVD<Eigen::Matrix<double, 6, N>> dec(block, kSvdOptions);
    asEigen(U).topLeftCorner<6, 6>() = dec.matrixU();
    asEigen(V).template topLeftCorner<N, N>() = dec.matrixV();
    asEigen(S).head<6>() = dec.singularValues();
    return 0;
}

}  // namespace

int svd3_3(const Matrix3& A, Matrix3& U, Matrix3& V, Vector3& S) {
    if (!A.allFinite()) {
        U.setZero();
        V.setZero();
        S.setZero();
        return 0;
    }
    const Eigen::JacobiSVD<Eigen::Matrix3d> dec(asEigen(A), kSvdOptions);
    asEigen(U) = dec.matrixU();
    asEigen(V) = dec.matrixV();
    asEigen(S) = dec.singularValues();
    return 0;
}

int svd9_3(const Matrix<9, 3>& A, Matrix<9, 9>& U, Matrix3& V, Vector3& S) {
    if (!A.allFinite()) {
        U.setZero();
        V.setZero();
        S.setZero();
        return 0;
    }
    const Eigen::JacobiSVD<Eigen::Matrix<double, 9, 3>> dec(asEigen(A), kSvdOptions);
    asEigen(U) = dec.matrixU();
    asEigen(V) = dec.matrixV();
    asEigen(S) = dec.singularValues();
    return 0;
}

int svd(const Matrix10& A, int n, Matrix10& U, Matrix10& V, Vector10& S) {
    U.setZero();
    V.setZero();
    S.setZero();
    int result = -1;
    if (n == 6) result = jacobiLeading6<6>(A, U, V, S);
    if (n == 7) result = jacobiLeading6<7>(A, U, V, S);
    if (result != 0) {
        U.setZero();
        V.setZero();
        S.setZero();
    }
    return result;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
