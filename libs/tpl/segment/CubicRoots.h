#pragma once
// Real roots of polynomials up to the third degree in closed form, for the
// checks of planned quintic time laws (the acceleration of a quintic is a
// cubic in time).
//
// Free functions at global scope, kept there because the time-law helpers of
// the segments call them by these names. Pure: no state, no allocation, no
// exceptions; callable from any thread and from the planning cycle.
#include "mbl/Matrix.h"

// Number-of-roots codes of root4fun.
enum CubicRootsResult : int {
    // Only a quadratic was left and its discriminant is negative.
    CUBIC_ROOTS_COMPLEX_PAIR = -2,
    // Every coefficient vanished: no equation to solve.
    CUBIC_ROOTS_NONE = 0,
    // A linear equation: slot 0 holds its root.
    CUBIC_ROOTS_LINEAR = 1,
    // A quadratic: slots 0 and 1 hold its roots.
    CUBIC_ROOTS_QUADRATIC = 2,
    // A true cubic: its real roots are in ascending order; a cubic with a
    // single real root has it in slot 0 and the fill value in slots 1, 2.
    CUBIC_ROOTS_CUBIC = 3,
};

// a, b, c in ascending order (three compare-and-swap steps).
v::mbl::Vector3 rank3(double a, double b, double c);

// Real roots of a x^3 + b x^2 + c x + d = 0 into *roots; slots that receive
// no root hold fillValue. Returns a CubicRootsResult. Tolerances are
// absolute: |a| < 1e-8 counts as no cubic term, |b| < 1e-8 (then) as no
// quadratic term. A null roots only returns the code.
int root4fun(double a, double b, double c, double d, double fillValue, v::mbl::Vector3* roots);
