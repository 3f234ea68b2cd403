#pragma once
// Rotations written out by hand (row-major, degrees at the interface), so
// the blend tests compute their expected orientations without the maths
// library under test. R = Rz(c) Ry(b) Rx(a) for RPY angles (a, b, c).
#include <cmath>
#include <functional>

#include "mbl/Matrix.h"
#include "mbl/Constants.h"

namespace hand {

struct M3 {
    double a[3][3];
};

inline M3 mul(const M3& x, const M3& y) {
    M3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r.a[i][j] += x.a[i][k] * y.a[k][j];
    return r;
}

inline M3 transposed(const M3& x) {
    M3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.a[i][j] = x.a[j][i];
    return r;
}

inline M3 rotX(double t) { return M3{{{1, 0, 0}, {0, std::cos(t), -std::sin(t)}, {0, std::sin(t), std::cos(t)}}}; }
inline M3 rotY(double t) { return M3{{{std::cos(t), 0, std::sin(t)}, {0, 1, 0}, {-std::sin(t), 0, std::cos(t)}}}; }
inline M3 rotZ(double t) { return M3{{{std::cos(t), -std::sin(t), 0}, {std::sin(t), std::cos(t), 0}, {0, 0, 1}}}; }

inline M3 rpyRot(const v::mbl::Vector3& d) {
    return mul(rotZ(d[2] * v::mbl::deg2rad), mul(rotY(d[1] * v::mbl::deg2rad), rotX(d[0] * v::mbl::deg2rad)));
}

// Pitch within [-90, 90], roll and yaw within [-180, 180].
inline v::mbl::Vector3 rpyOf(const M3& r) {
    const double b = std::atan2(-r.a[2][0], std::hypot(r.a[0][0], r.a[1][0]));
    const double a = std::atan2(r.a[2][1], r.a[2][2]);
    const double c = std::atan2(r.a[1][0], r.a[0][0]);
    return v::mbl::Vector3{a / v::mbl::deg2rad, b / v::mbl::deg2rad, c / v::mbl::deg2rad};
}

// Rotation by angle (deg) about the unit axis n (Rodrigues).
inline M3 aboutAxis(const v::mbl::Vector3& n, double angle) {
    const double c = std::cos(angle * v::mbl::deg2rad), s = std::sin(angle * v::mbl::deg2rad), t = 1.0 - c;
    return M3{{{c + n[0] * n[0] * t, n[0] * n[1] * t - n[2] * s, n[0] * n[2] * t + n[1] * s},
               {n[1] * n[0] * t + n[2] * s, c + n[1] * n[1] * t, n[1] * n[2] * t - n[0] * s},
               {n[2] * n[0] * t - n[1] * s, n[2] * n[1] * t + n[0] * s, c + n[2] * n[2] * t}}};
}

// Base-frame RPY along a plan that adds f x delta (start-frame RPY) to a.
inline v::mbl::Vector3 rpyAlong(const v::mbl::Vector3& a, const v::mbl::Vector3& delta, double f) {
    return rpyOf(mul(rpyRot(a), rpyRot(f * delta)));
}

// Angular velocity (global, deg per unit of f) of a rotation path R(f) at f,
// by central differences of step h.
inline v::mbl::Vector3 angularRate(const std::function<M3(double)>& R, double f, double h) {
    const M3 a = R(f + h), b = R(f - h), rt = transposed(R(f));
    M3 w{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) w.a[i][j] = (a.a[i][j] - b.a[i][j]) / (2 * h);
    const M3 s = mul(w, rt);
    return v::mbl::Vector3{s.a[2][1], s.a[0][2], s.a[1][0]} / v::mbl::deg2rad;
}

// A base-frame vector x in the frame r: r transposed times x.
inline v::mbl::Vector3 inFrame(const M3& r, const v::mbl::Vector3& x) {
    v::mbl::Vector3 y;
    for (int i = 0; i < 3; ++i) y[i] = r.a[0][i] * x[0] + r.a[1][i] * x[1] + r.a[2][i] * x[2];
    return y;
}

}  // namespace hand
