#pragma once
// Hand-written rotations and poses for the calibration tests, kept apart from
// the library's own frame code so that expected values do not come from the
// code under test.
#include <array>
#include <cmath>
#include "mbl/Constants.h"

namespace teach {

struct M3 {
    double a[3][3];
};
struct V3 {
    double x[3];
};

inline M3 rotX(double t) {
    return M3{{{1, 0, 0}, {0, std::cos(t), -std::sin(t)}, {0, std::sin(t), std::cos(t)}}};
}
inline M3 rotY(double t) {
    return M3{{{std::cos(t), 0, std::sin(t)}, {0, 1, 0}, {-std::sin(t), 0, std::cos(t)}}};
}
inline M3 rotZ(double t) {
    return M3{{{std::cos(t), -std::sin(t), 0}, {std::sin(t), std::cos(t), 0}, {0, 0, 1}}};
}
inline M3 mul(const M3& p, const M3& q) {
    M3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r.a[i][j] += p.a[i][k] * q.a[k][j];
    return r;
}
inline M3 transpose(const M3& p) {
    M3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.a[i][j] = p.a[j][i];
    return r;
}
inline V3 apply(const M3& p, const V3& v) {
    V3 r{};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) r.x[i] += p.a[i][k] * v.x[k];
    return r;
}
inline V3 add(const V3& a, const V3& b) {
    return V3{{a.x[0] + b.x[0], a.x[1] + b.x[1], a.x[2] + b.x[2]}};
}
inline V3 sub(const V3& a, const V3& b) {
    return V3{{a.x[0] - b.x[0], a.x[1] - b.x[1], a.x[2] - b.x[2]}};
}
inline V3 scale(const V3& a, double s) { return V3{{a.x[0] * s, a.x[1] * s, a.x[2] * s}}; }
inline V3 column(const M3& p, int j) { return V3{{p.a[0][j], p.a[1][j], p.a[2][j]}}; }
inline double det(const M3& m) {
    return m.a[0][0] * (m.a[1][1] * m.a[2][2] - m.a[1][2] * m.a[2][1]) -
           m.a[0][1] * (m.a[1][0] * m.a[2][2] - m.a[1][2] * m.a[2][0]) +
           m.a[0][2] * (m.a[1][0] * m.a[2][1] - m.a[1][1] * m.a[2][0]);
}

// The system's pose angles: R = Rz(rz) Ry(ry) Rx(rx).
inline M3 rpy(double rx, double ry, double rz) { return mul(rotZ(rz), mul(rotY(ry), rotX(rx))); }

// A rigid pose (rotation, position) and its conversion to the taught
// 6-vector. Angles are read from the matrix with the textbook Z-Y-X formulas
// away from the gimbal position, which the tests that use it avoid.
struct Pose {
    M3 r;
    V3 p;
};
inline Pose compose(const Pose& a, const Pose& b) {
    return Pose{mul(a.r, b.r), add(apply(a.r, b.p), a.p)};
}
inline Pose poseOf(const std::array<double, 6>& v) {
    return Pose{rpy(v[3], v[4], v[5]), V3{{v[0], v[1], v[2]}}};
}
inline std::array<double, 6> taughtOf(const Pose& f) {
    const M3& r = f.r;
    const double ry = std::asin(-r.a[2][0]);
    const double rz = std::atan2(r.a[1][0], r.a[0][0]);
    const double rx = std::atan2(r.a[2][1], r.a[2][2]);
    return {f.p.x[0], f.p.x[1], f.p.x[2], rx, ry, rz};
}

// Deterministic noise in [-amplitude, amplitude], the same on every
// platform (no library distribution).
class Noise {
public:
    explicit Noise(unsigned seed) : state(seed) {}
    double next(double amplitude) {
        state = state * 1103515245u + 12345u;
        const double u = static_cast<double>((state >> 8) & 0xFFFFFFu) / 16777215.0;
        return (2.0 * u - 1.0) * amplitude;
    }

private:
    unsigned state;
};

}  // namespace teach
