#pragma once
// Whether the fixed-gain admittance law (motion/AdmittanceControl) settles
// with a set of gains, said here so that every setter of force-control
// gains refuses a set the law would run away with, and the law takes its
// gains by the same rule.
//
// Per component the law's update at cycle T with mass M, damping B and
// stiffness K (semi-implicit Euler) is
//   v' = (1 - T B / M) v - (T K / M) x + T e / M,   x' = x + T v',
// a two-dimensional linear map of (x, v) with trace 2 - b - c and
// determinant 1 - b (b = T B / M, c = T^2 K / M). Its eigenvalues lie
// inside the unit circle exactly when (Jury) |1 - b| < 1, c > 0 and
// 4 - 2 b - c > 0; without stiffness (c = 0) one eigenvalue is 1 (the
// displacement integrates the velocity, as a damper does) and the velocity
// settles exactly when |1 - b| < 1. With the gains the law takes (all
// positive) both cases come down to
//   T (2 B + T K) < 4 M.
// Past it the velocity flips between its bounds every cycle: the arm shakes
// at its limits.
//
// Threading: pure functions, any thread.
#include <array>
#include <string>

#include "common/CartesianAxes.h"

namespace rc::control::admittance {

// Mass and damping at or below this count as 1 (an absent list reads as
// zeros); stiffness at or below 0 counts as 0.
inline constexpr double kMinMassDamping = 0.001;

// The gains as the law uses them.
inline double lawMass(double m) { return m > kMinMassDamping ? m : 1.0; }
inline double lawDamping(double b) { return b > kMinMassDamping ? b : 1.0; }
inline double lawStiffness(double k) { return k > 0.0 ? k : 0.0; }

// True when the law's update at `cycle` s settles with these gains (taken
// as the law takes them; non-finite gains never settle).
bool settles(double mass, double damping, double stiffness, double cycle);

using Six = std::array<double, v::common::kCartesianAxes>;
// Empty when every component settles at the 4 ms arm cycle; else the
// refusal of the first that does not, naming its axis, its gains and the
// rule.
std::string runaway(const Six& mass, const Six& damping, const Six& stiffness);

}  // namespace rc::control::admittance
