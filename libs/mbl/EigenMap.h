#pragma once
// Views of v::mbl matrices as Eigen expressions, for .cpp files that need
// Eigen's algorithms. Include it only where Eigen is really used: it pulls in
// the whole of Eigen/Core.
#include <Eigen/Core>

#include "mbl/Matrix.h"

namespace v {
namespace mbl {

// The Eigen type with the same storage as Matrix<R, C>: column-major, no
// alignment requirement (Eigen demands row-major storage for row vectors,
// which is the same memory layout).
template <int R, int C>
using EigenMatrix =
    Eigen::Matrix<double, R, C,
                  ((R == 1 && C != 1) ? Eigen::RowMajor : Eigen::ColMajor) | Eigen::DontAlign>;

template <int R, int C>
Eigen::Map<EigenMatrix<R, C>> asEigen(Matrix<R, C>& m) {
    return Eigen::Map<EigenMatrix<R, C>>(m.data());
}

template <int R, int C>
Eigen::Map<const EigenMatrix<R, C>> asEigen(const Matrix<R, C>& m) {
    return Eigen::Map<const EigenMatrix<R, C>>(m.data());
}

// Copies a fixed-size Eigen expression into a v::mbl matrix.
template <typename Derived>
Matrix<Derived::RowsAtCompileTime, Derived::ColsAtCompileTime> fromEigen(
    const Eigen::MatrixBase<Derived>& e) {
    Matrix<Derived::RowsAtCompileTime, Derived::ColsAtCompileTime> m;
    asEigen(m) = e;
    return m;
}

}  // namespace mbl
}  // namespace v
