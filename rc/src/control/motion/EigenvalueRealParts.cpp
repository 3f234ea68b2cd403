#include "control/motion/EigenvalueRealParts.h"

#include <Eigen/Eigenvalues>

#include "mbl/EigenMap.h"

namespace rc::control {

bool eigenvalueRealParts(const v::mbl::Matrix6& matrix, std::array<double, 6>& realParts) {
    // Fixed-size solver: its work space lives on this stack. Eigenvectors
    // are not needed.
    Eigen::EigenSolver<Eigen::Matrix<double, 6, 6>> solver(v::mbl::asEigen(matrix), false);
    if (solver.info() != Eigen::Success) return false;
    const auto& eigenvalues = solver.eigenvalues();
    for (int j = 0; j < 6; ++j) realParts[static_cast<std::size_t>(j)] = eigenvalues[j].real();
    return true;
}

}  // namespace rc::control
