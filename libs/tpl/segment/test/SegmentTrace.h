#pragma once
// Test helpers for whole segment runs: the cycle driver, samples of every
// cycle, limits checked by finite differences of the samples, and rotations
// built and read back independently of the library's own conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "tpl/segment/TrajectoryBaseNew.h"
#include "mbl/Constants.h"

namespace segtrace {

using v::tpl::TrajectoryBaseNew;

constexpr double kCycle = 0.004;

// Limits of one axis (mm or deg based, s).
struct Limits {
    double vmax;
    double amax;
    double jmax;
};

// A four-axis Cartesian segment whose path axis slows from v0 to v1 over
// `length` (mm) under 250 mm/s, 1000 mm/s^2 and 20000 mm/s^3, its three
// orientation axes under limits that never make them lead; returns the
// path axis' law input.
template <class Segment>
auto& slowDownCase(Segment& seg, double length, double v0, double v1) {
    seg.motionAxisCount = 4;
    seg.motionInput.axis_count = 4;
    seg.axisLength[0] = length;
    seg.maxCartMotion.maxLinVel = 1000.0;
    seg.setCycleTime(kCycle, kCycle, 1e-10);
    auto& path = seg.motionInput.input[0];
    path.v0 = v0;
    path.v1 = v1;
    path.vmax = 250.0;
    path.amax = 1000.0;
    path.jmax = 20000.0;
    for (int i = 1; i < 4; ++i) {
        seg.motionInput.input[i].vmax = 60.0;
        seg.motionInput.input[i].amax = 240.0;
        seg.motionInput.input[i].jmax = 2000.0;
    }
    return path;
}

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
    const double x = rpyDeg[0] * v::mbl::deg2rad, y = rpyDeg[1] * v::mbl::deg2rad, z = rpyDeg[2] * v::mbl::deg2rad;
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
    return {x / v::mbl::deg2rad, y / v::mbl::deg2rad, z / v::mbl::deg2rad};
}

// Rotation angle (deg) of a rotation matrix.
inline double angleOf(const Mat3& m) {
    const double c = (m[0][0] + m[1][1] + m[2][2] - 1.0) / 2.0;
    return std::acos(std::max(-1.0, std::min(1.0, c))) / v::mbl::deg2rad;
}

inline double maxDiff(const Mat3& a, const Mat3& b) {
    double d = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) d = std::max(d, std::fabs(a[i][j] - b[i][j]));
    return d;
}

// ---- vectors ----

inline Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 scale(double k, const Vec3& a) { return {k * a[0], k * a[1], k * a[2]}; }
inline double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }
inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline Vec3 unit(const Vec3& a) { return scale(1.0 / norm(a), a); }

// ---- look-ahead ----

// The slot a prediction goes into never changes what it predicts. Each row
// (cycle, flag, slot) goes into a record of the test's own, whose other
// slots hold a mark; a predicting row's slot must equal, to the bit, cycle
// `cycle - flag` of one pass from slot 0, and every other slot keep its
// mark. A row before the law's start or outside the pool predicts nothing:
// the work output is the cycle's own law output and no slot changes. The
// segment must have more than kLookAheadSlots cycles ahead of it.
inline void expectLookAheadEdgeRows(TrajectoryBaseNew& seg) {
    using v::tpl::kLookAheadSlots;
    constexpr double kMark = -12345.0;
    constexpr int kLast = kLookAheadSlots - 1;
    struct Row {
        const char* name;
        int cycle, flag, index;
        bool predicts;
    } const rows[] = {
        {"cycle 0 into slot 0", 0, 0, 0, true},
        {"slot equal to its cycle", 7, 0, 7, true},
        {"slot past its cycle", 3, 0, 9, true},
        {"slot 0 of a later cycle", 12, 0, 0, true},
        {"slot before its cycle", 12, 0, 4, true},
        {"cycle counted from a flag", 9, 2, 5, true},
        {"the pool's last slot", 5, 0, kLast, true},
        {"slot -1", 4, 0, -1, false},
        {"slot -1 at cycle 0", 0, 0, -1, false},
        {"slot past the pool", 0, 0, kLookAheadSlots, false},
        {"cycle before its flag", 0, 1, 0, false},
    };
    std::vector<v::tpl::StateNew> refPool(kLookAheadSlots), pool(kLookAheadSlots);
    v::tpl::LookAheadResults ref;
    for (int k = 0; k < kLookAheadSlots; ++k) ref.states[k] = &refPool[static_cast<std::size_t>(k)];
    seg.lookAheadRunInterp(&ref, 0, kLookAheadSlots);
    ASSERT_EQ(ref.count, kLookAheadSlots) << "the move must outlast the pool";
    const auto same = [](const v::mbl::Vector10& a, const v::mbl::Vector10& b) {
        for (int i = 0; i < 10; ++i)
            if (!(a[i] == b[i])) return false;
        return true;
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // On the stack, so that a read before its first slot is one the
        // address sanitizer sees.
        v::tpl::LookAheadResults own;
        for (int k = 0; k < kLookAheadSlots; ++k) {
            v::tpl::StateNew& st = pool[static_cast<std::size_t>(k)];
            st = v::tpl::StateNew();
            st.q[0] = kMark;
            own.states[k] = &st;
        }
        v::tpl::InterpOutputParams work;
        EXPECT_EQ(seg.calLookAheadEachCycleInterpingValues(r.cycle, r.flag, &work, &own, r.index), 0);
        for (int k = 0; k < kLookAheadSlots; ++k) {
            const v::tpl::StateNew& st = pool[static_cast<std::size_t>(k)];
            if (r.predicts && k == r.index) {
                const v::tpl::StateNew& want = refPool[static_cast<std::size_t>(r.cycle - r.flag)];
                EXPECT_TRUE(same(st.q, want.q) && same(st.v, want.v) && same(st.a, want.a)) << "slot " << k;
                EXPECT_TRUE(same(st.q_eaxis, want.q_eaxis) && same(st.v_eaxis, want.v_eaxis)) << "slot " << k;
            } else {
                EXPECT_EQ(st.q[0], kMark) << "slot " << k << " written";
            }
        }
        if (!r.predicts) {
            for (int i = 0; i < v::tpl::kMaxAxes; ++i) {
                EXPECT_EQ(work.output[i].position, seg.lawInterpOutput.output[i].position) << i;
                EXPECT_EQ(work.output[i].velocity, seg.lawInterpOutput.output[i].velocity) << i;
            }
        }
    }
}

// ---- Cartesian segments ----

// Position (mm) and orientation of a state.
inline Vec3 posOf(const v::tpl::StateNew& s) { return {s.q[0], s.q[1], s.q[2]}; }
inline Mat3 rotOfState(const v::tpl::StateNew& s) { return rotOf({s.q[3], s.q[4], s.q[5]}); }

// The motion requests (axis 0 the path, every other axis ori), the top
// path speed and the cycle times, as the planner hands them to a segment.
inline void setLimits(TrajectoryBaseNew& seg, const Limits& path, const Limits& ori, double maxLinVel) {
    v::tpl::MotionInputParams motion;
    for (int i = 0; i < v::tpl::kMaxAxes; ++i) {
        const Limits& l = i == 0 ? path : ori;
        motion.input[i].vmax = l.vmax;
        motion.input[i].amax = l.amax;
        motion.input[i].jmax = l.jmax;
    }
    seg.setMotionParams(motion);
    v::tpl::MaxCartMotion cart;
    cart.maxLinVel = maxLinVel;
    seg.setMaxMotionParams(v::tpl::MaxJointMotion(), cart, v::tpl::MaxEAxisMotion());
    seg.setCycleTime(kCycle, kCycle, 1e-10);
}

// A segment loaded the way the planner loads one: its path computed from
// `in` and handed over, path input, motion requests, limits, speed scale and
// cycle times set.
template <class Segment, class Path>
std::unique_ptr<Segment> loaded(const v::tpl::PathInputParams& in, const Limits& path, const Limits& ori,
                                double maxLinVel, double speedScale) {
    auto seg = std::make_unique<Segment>(6);
    auto* curve = new Path();
    curve->setPathInputParams(in);
    curve->calParams();
    seg->setTrajPath(curve);
    seg->setPathInputParams(in);
    setLimits(*seg, path, ori, maxLinVel);
    v::tpl::VeloScaleInputParams scale;
    scale.targetScale = speedScale;
    seg->setVeloScaleInputParams(scale);
    return seg;
}

// Every external axis limited to vmax and amax, the path to maxLinVel, and
// the external axes moving along.
inline void setRail(TrajectoryBaseNew& seg, double maxLinVel, double vmax, double amax) {
    v::tpl::MaxEAxisMotion rail;
    for (int k = 0; k < v::tpl::kEAxes; ++k) {
        rail.eAxisMaxVel[k] = vmax;
        rail.eAxisMaxAcc[k] = amax;
    }
    v::tpl::MaxCartMotion cart;
    cart.maxLinVel = maxLinVel;
    seg.setMaxMotionParams(v::tpl::MaxJointMotion(), cart, rail);
    seg.setEaxisInterp(true);
}

// A halt case: the command given in the middle of a move.
struct HaltRow {
    const char* name;
    int command;
};

// The speed rows every Cartesian kind cruises through: its speed scale,
// the Cartesian maximum and the cruise speed of a long move whose path
// limit is 250 mm/s, min(250 x scale, maximum).
struct SpeedRow {
    const char* name;
    double speedScale;
    double maxLinVel;
    double cruise;
};

inline const SpeedRow kSpeedRows[] = {
    {"Programmed", 1.0, 1000.0, 250.0},
    {"HalfScale", 0.5, 1000.0, 125.0},
    {"CartesianMaximum", 1.0, 100.0, 100.0},
    {"ScaleBeforeMaximum", 0.5, 200.0, 125.0},
};

}  // namespace segtrace
