#pragma once
// The real parts of a 6x6 matrix's eigenvalues, in the order of its real
// Schur form's diagonal (a complex pair gives its common real part twice).
// Its own file, compiled apart: the general eigenvalue solver is by far the
// costliest template of the motion library to build.
#include <array>

#include "mbl/Matrix.h"

namespace rc::control {

// False when the decomposition does not converge or an eigenvalue is not
// finite; `realParts` is then not to be used. Allocates nothing.
bool eigenvalueRealParts(const v::mbl::Matrix6& matrix, std::array<double, 6>& realParts);

}  // namespace rc::control
