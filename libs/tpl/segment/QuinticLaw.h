#pragma once
// One-dimensional quintic time laws p(t) = c0 + c1 t + ... + c5 t^5 (t in s
// from the start of the law, positions in the caller's unit): coefficients
// from the end states, evaluation per cycle, the peak speed, acceleration
// and jerk of a law with zero end accelerations, and the check that a law
// neither stops nor reverses inside its duration.
//
// Free functions at global scope, kept there because the segments call them
// by these names. Pure: no state, no allocation, no exceptions; callable
// from any thread and from the planning cycle.
#include "mbl/Matrix.h"

// Coefficients c0..c5 of the quintic from (p0, v0, a0) at t = 0 to
// (p1, v1, a1) at t = T. T must not be 0.
v::mbl::Vector6 type4poly(double p0, double p1, double v0, double v1, double a0, double a1, double T);

// The law at time t. done = t lies in the last half cycle or beyond. Past
// that point a law that ends without acceleration (|aEnd| < 0.001) holds
// (pEnd + cycle vEnd, vEnd, 0) and leaves jerk as it was; otherwise the
// polynomial is evaluated, also past T. Returns 0, or -1 (done set, outputs
// untouched) for a time more than 1 ms before the start.
int interp4poly(double t, const v::mbl::Vector6& coeffs, double T, double pEnd, double vEnd, double aEnd,
                double cycle, double& pos, double& vel, double& acc, double& jerk, bool& done);

// Peak speed, acceleration and jerk inside (0, T) of the quintic
// type4poly(p0, p1, v0, v1, 0, 0, T) given in coeffs, from its closed-form
// extrema. An extremum outside the open interval counts as 0. maxVel and
// maxJerk are magnitudes; with includeEnds they also cover the two ends.
// maxAcc is a magnitude (the end accelerations are zero).
void maxt4unispdply(double p0, double p1, double v0, double v1, double T, const v::mbl::Vector6& coeffs,
                    bool includeEnds, double* maxVel, double* maxAcc, double* maxJerk);

// true when the velocity of the quintic coeffs[0..5] is above vlim at every
// zero of its acceleration strictly between 0 and T - 0.001: the law neither
// comes to rest nor reverses inside its duration. Zeros within 1e-9 s of the
// start count as the start (rounding of the root of a law from rest).
bool checkquinticpolyroots(const double* coeffs, double T, double vlim);
