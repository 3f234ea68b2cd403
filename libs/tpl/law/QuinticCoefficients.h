#pragma once
// The quintic that joins (p0, v0, a0) at t = 0 to (p1, v1, a1) at t = T:
// p(t) = c0 + c1 t + ... + c5 t^5. One formula for the planner family and
// the segments' time laws. Pure, no allocation; T must be positive.

namespace v {
namespace tpl {

inline void quinticCoefficients(double p0, double p1, double v0, double v1, double a0, double a1, double T,
                                double c[6]) {
    const double h = p1 - p0;
    const double T2 = T * T, T3 = T2 * T, T4 = T3 * T, T5 = T4 * T;
    c[0] = p0;
    c[1] = v0;
    c[2] = a0 / 2.0;
    c[3] = (20.0 * h - (8.0 * v1 + 12.0 * v0) * T - (3.0 * a0 - a1) * T2) / (2.0 * T3);
    c[4] = -(30.0 * h - (14.0 * v1 + 16.0 * v0) * T - (3.0 * a0 - 2.0 * a1) * T2) / (2.0 * T4);
    c[5] = (12.0 * h - 6.0 * (v1 + v0) * T - (a0 - a1) * T2) / (2.0 * T5);
}

}  // namespace tpl
}  // namespace v
