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
// The variable-damping law (motion/AdaptiveAdmittanceControl, type 1) runs
// the same update with the damping
//   B_a = B / (c / (a t^2 + 1) + 1) * (c / (q + 1) + 1),  q = b' de^2 + a e^2
// (a, b' and c its weights, t the target force, e the force error). With
// weights at or above 0 the first factor's divisor is at least 1 and the
// second factor at most c + 1 (at q = 0: the force on its target, at
// rest), so B_a stays below B (c + 1) and comes as close to it as the
// target is large; without a weight on the error (a = 0) the divisor is
// c + 1 and B_a never passes B. That peak takes the place of B in the rule.
//
// The PID law's leakage (G11 to G13) feeds each adapted gain h back into
// itself: h' = (1 - T G) h plus what the errors add, so h settles exactly
// when 0 <= T G < 2; past it the gain, and the command with it, flips and
// grows every cycle whatever the errors. The PI law and the PID law's
// adaptation have no loop of their own: they integrate the force error,
// which only the environment closes.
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

// The largest damping the variable-damping law reaches with damping
// `damping` (taken as the law takes it), error weight a and scale c (both
// at or above 0).
double variableDampingPeak(double damping, double errorWeight, double scale);

// Empty when the variable-damping law settles at the 4 ms arm cycle in
// every component with these gains and weights; else the refusal of the
// first that does not: a weight below 0 or not a number, or a peak damping
// the rule refuses, naming its axis, its values and the rule.
std::string variableDampingRunaway(const Six& mass, const Six& damping, const Six& stiffness,
                                   const Six& errorWeight, const Six& errorRateWeight, const Six& scale);

// True when a leakage of `leakage` (1/s) lets the PID law's gain settle at
// `cycle` s.
bool leakageSettles(double leakage, double cycle);

}  // namespace rc::control::admittance
