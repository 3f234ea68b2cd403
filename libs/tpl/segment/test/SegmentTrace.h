#pragma once
// Test helpers for whole segment runs: the cycle driver, samples of every
// cycle, limits checked by finite differences of the samples, and rotations
// built and read back independently of the library's own conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "tpl/segment/TrajectoryBaseNew.h"

namespace segtrace {

using v::tpl::TrajectoryBaseNew;

constexpr double kCycle = 0.004;
constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

// Limits of one axis (mm or deg based, s).
struct Limits {
    double vmax;
    double amax;
    double jmax;
};

inline void step(TrajectoryBaseNew& seg, int cmd) {
    v::tpl::CmdInputParams c;
    c.cmd = cmd;
    seg.setCmdInputParams(c);
    seg.excute();
    seg.updateTrajectoryState();
}

inline bool ended(const TrajectoryBaseNew& seg) {
    const int st = seg.interpStateStatus;
    return st == v::tpl::SEG_FINISHED || st == v::tpl::SEG_ERROR || st == v::tpl::SEG_PAUSED;
}

// Samples of one scalar per cycle.
using Series = std::vector<double>;

// Largest |k-th finite difference| / dt^k of the samples as they are:
// bounded by the largest |k-th derivative| of any smooth motion through them.
inline double maxRawDifference(Series d, int order) {
    for (int k = 0; k < order; ++k) {
        for (size_t i = 0; i + 1 < d.size(); ++i) d[i] = (d[i + 1] - d[i]) / kCycle;
        d.pop_back();
    }
    double m = 0.0;
    for (double x : d) m = std::max(m, std::fabs(x));
    return m;
}

// maxRawDifference of the series padded with standstill at both ends, as
// every run here starts and ends at rest.
inline double maxDifference(const Series& s, int order) {
    if (s.empty()) return 0.0;
    Series d;
    d.insert(d.end(), 4, s.front());
    d.insert(d.end(), s.begin(), s.end());
    d.insert(d.end(), 4, s.back());
    return maxRawDifference(std::move(d), order);
}

inline void expectWithin(const Series& s, const Limits& lim, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_LE(maxDifference(s, 1), lim.vmax * (1 + 1e-9) + 1e-9);
    EXPECT_LE(maxDifference(s, 2), lim.amax * (1 + 1e-6) + 1e-6);
    EXPECT_LE(maxDifference(s, 3), lim.jmax * (1 + 1e-4) + 1e-3);
}

// ---- rotations (deg in, R = Rz(rz) Ry(ry) Rx(rx)) ----

using Mat3 = std::array<std::array<double, 3>, 3>;
using Vec3 = std::array<double, 3>;

inline Mat3 mul(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
    return r;
}

inline Mat3 transposed(const Mat3& a) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = a[j][i];
    return r;
}

inline Mat3 rotOf(const Vec3& rpyDeg) {
    const double x = rpyDeg[0] * kDeg, y = rpyDeg[1] * kDeg, z = rpyDeg[2] * kDeg;
    const Mat3 rx{{{1, 0, 0}, {0, std::cos(x), -std::sin(x)}, {0, std::sin(x), std::cos(x)}}};
    const Mat3 ry{{{std::cos(y), 0, std::sin(y)}, {0, 1, 0}, {-std::sin(y), 0, std::cos(y)}}};
    const Mat3 rz{{{std::cos(z), -std::sin(z), 0}, {std::sin(z), std::cos(z), 0}, {0, 0, 1}}};
    return mul(rz, mul(ry, rx));
}

// Away from pitch +-90 deg.
inline Vec3 rpyOf(const Mat3& m) {
    const double y = std::atan2(-m[2][0], std::hypot(m[0][0], m[1][0]));
    const double z = std::atan2(m[1][0], m[0][0]);
    const double x = std::atan2(m[2][1], m[2][2]);
    return {x / kDeg, y / kDeg, z / kDeg};
}

// Rotation angle (deg) of a rotation matrix.
inline double angleOf(const Mat3& m) {
    const double c = (m[0][0] + m[1][1] + m[2][2] - 1.0) / 2.0;
    return std::acos(std::max(-1.0, std::min(1.0, c))) / kDeg;
}

inline double maxDiff(const Mat3& a, const Mat3& b) {
    double d = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) d = std::max(d, std::fabs(a[i][j] - b[i][j]));
    return d;
}

}  // namespace segtrace
