#pragma once
// Real roots of low-degree polynomials through the v::mbl solver (tolerance
// 1e-12), in the solver's order, without allocation.
#include "mbl/PolyEquation.h"

namespace v {
namespace tpl {
namespace detail {

// a x^3 + b x^2 + c x + d = 0; returns the number of roots written (0 to 3).
inline int cubicRealRoots(double a, double b, double c, double d, double roots[3]) {
    v::mbl::PolyEquation eq;
    eq.tolerance = 1e-12;
    const v::mbl::Vector3 r = eq.Cubic(a, b, c, d);
    const int n = eq.status == 0 ? 3 : (eq.status == 1 ? 2 : (eq.status == 2 ? 1 : 0));
    for (int i = 0; i < n; ++i) roots[i] = r[i];
    return n;
}

// a x^2 + b x + c = 0; returns the number of roots written (0 to 2).
inline int quadraticRealRoots(double a, double b, double c, double roots[2]) {
    v::mbl::PolyEquation eq;
    eq.tolerance = 1e-12;
    const v::mbl::Vector2 r = eq.Quadratic(a, b, c);
    const int n = eq.status == 0 ? 2 : (eq.status == 1 ? 1 : 0);
    for (int i = 0; i < n; ++i) roots[i] = r[i];
    return n;
}

}  // namespace detail
}  // namespace tpl
}  // namespace v
