#pragma once
// Rotations as plain arrays of rows, built from cos and sin with no help
// from v::mbl, for the tests whose expected orientations must not lean on
// the library's own conversions. Angles in radians; R = Rz(c) Ry(b) Rx(a)
// for the RPY angles (a, b, c).
#include <array>
#include <cmath>

namespace plainrot {

using V3 = std::array<double, 3>;
using M3 = std::array<V3, 3>;

inline M3 mul(const M3& a, const M3& b) {
    M3 p{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) p[i][j] += a[i][k] * b[k][j];
    return p;
}

inline V3 mul(const M3& a, const V3& v) {
    V3 p{};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) p[i] += a[i][k] * v[k];
    return p;
}

inline M3 transposed(const M3& a) {
    M3 t{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) t[i][j] = a[j][i];
    return t;
}

inline M3 rotX(double t) { return {{{1, 0, 0}, {0, std::cos(t), -std::sin(t)}, {0, std::sin(t), std::cos(t)}}}; }
inline M3 rotY(double t) { return {{{std::cos(t), 0, std::sin(t)}, {0, 1, 0}, {-std::sin(t), 0, std::cos(t)}}}; }
inline M3 rotZ(double t) { return {{{std::cos(t), -std::sin(t), 0}, {std::sin(t), std::cos(t), 0}, {0, 0, 1}}}; }

inline M3 rpy(double a, double b, double c) { return mul(rotZ(c), mul(rotY(b), rotX(a))); }

}  // namespace plainrot
