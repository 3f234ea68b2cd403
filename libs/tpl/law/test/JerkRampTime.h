#pragma once
// Closed-form time of a jerk-limited velocity change, written out from the
// textbook profile, for tests of the online velocity laws.
#include <cmath>

namespace tpltest {

// A change by S >= 0 from zero acceleration to zero acceleration: the
// acceleration rises at J1 up to A (or less), stays, and falls at J2.
inline double rampTime(double S, double A, double J1, double J2) {
    const double full = A * A / 2.0 * (1.0 / J1 + 1.0 / J2);
    if (S >= full) return A / J1 + A / J2 + (S - full) / A;
    const double peak = std::sqrt(2.0 * S / (1.0 / J1 + 1.0 / J2));
    return peak / J1 + peak / J2;
}

}  // namespace tpltest
