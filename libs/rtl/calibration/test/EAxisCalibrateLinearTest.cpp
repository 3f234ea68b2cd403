#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "SchemeGeometry.h"
#include "mbl/Frame.h"
#include "rtl/calibration/EAxisCalibrate.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using schemetest::compose;
using v::mbl::deg2rad;
using schemetest::signedAngle;
using v::mbl::Frame;
using v::mbl::Vector3;
using v::mbl::Vector6;
using v::rtl::EAxisCalibrate;

constexpr auto kLinear = v::tpl::EAXIS_SCHEME_LINEAR;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Move {
    Vector3 direction;  // unit
    double length;      // m
};

// The recorded point before the first axis moves and after each move. On an
// independent track the touched point rides on the axis; a robot carried by
// the track sees a fixed point move the other way.
EAxisCalibrate::PointTable trackPoints(const Vector3& start, const std::vector<Move>& moves,
                                       bool carried, double noise = 0.0, unsigned seed = 1) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> jitter(-noise, noise);
    EAxisCalibrate::PointTable table;
    Vector3 p = start;
    for (std::size_t r = 0; r <= moves.size(); ++r) {
        Vector3 recorded = p;
        if (noise > 0.0) recorded += Vector3{jitter(gen), jitter(gen), jitter(gen)};
        for (int c = 0; c < 3; ++c) table(static_cast<int>(r), c) = recorded[c];
        // Columns 3 to 5 carry the recorded orientation, which the track
        // calibration does not read.
        table(static_cast<int>(r), 3) = 0.4;
        if (r < moves.size()) {
            const Move& m = moves[r];
            p += (carried ? -m.length : m.length) * m.direction;
        }
    }
    return table;
}

int run(EAxisCalibrate& cal, bool carried, int dof, const EAxisCalibrate::PointTable& points) {
    cal.init();
    return cal.execute(dof,
                       carried ? v::tpl::EAXIS_INSTALL_SERIAL : v::tpl::EAXIS_INSTALL_INDEPENDENT,
                       kLinear, Vector6(), EAxisCalibrate::AxisPositionTable(), points);
}

Vector3 unit(const Vector3& v) { return v / v.norm(); }

TEST(EAxisCalibrateLinearTest, SingleAxis) {
    const Vector3 start{0.7, -0.2, 0.1};
    struct Case {
        const char* name;
        bool carried;
        Vector3 direction;
        Vector3 z, x, y, origin;
    };
    const Case cases[] = {
        {"horizontal along y", false, {0, 1, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}, start},
        {"vertical", false, {0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, start},
        // The track moves the robot along -y, so the fixed point it touches
        // is recorded moving along +y, as in the first case.
        {"carrying the robot along -y", true, {0, -1, 0}, {0, -1, 0}, {-1, 0, 0}, {0, 0, -1}, {}},
        // x = z x (0, 0, 1) normalised; y = z x x.
        {"sloping", false, unit({1, 1, 1}), unit({1, 1, 1}), unit({1, -1, 0}),
         unit({1, 1, -2}), start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EAxisCalibrate cal;
        ASSERT_EQ(run(cal, c.carried, 1, trackPoints(start, {{c.direction, 0.5}}, c.carried)), 0);
        const EAxisCalibrate::AxisVectors& v = cal.axisVectors[0];
        EXPECT_TRUE(v.z.isApprox(c.z, 1e-12));
        EXPECT_TRUE(v.x.isApprox(c.x, 1e-12));
        EXPECT_TRUE(v.y.isApprox(c.y, 1e-12));
        EXPECT_TRUE(v.origin.isApprox(c.origin, 0.0));
        EXPECT_TRUE(cal.firstAxisFrame.position.isApprox(c.origin, 0.0));
        EXPECT_TRUE(cal.dhRows[0] == EAxisCalibrate::DhRow());
    }
}

TEST(EAxisCalibrateLinearTest, AxesChainThroughTheirDhRows) {
    // Each axis direction comes back; the DH angles are the signed angles
    // between consecutive z axes (about x of the earlier one) and x axes
    // (about z of the later one), and turning each frame by its row gives
    // the next frame.
    const Vector3 start{1.0, 0.5, 0.2};
    std::vector<Move> nine;
    for (int i = 0; i < 9; ++i) {
        const Vector3 d{std::cos(0.9 * i), std::sin(0.9 * i), 0.4 * std::sin(1.7 * i + 0.3)};
        nine.push_back({unit(d), 0.2 + 0.05 * i});
    }
    struct Case {
        const char* name;
        bool carried;
        std::vector<Move> moves;
    };
    const Case cases[] = {
        {"perpendicular pair", false, {{{1, 0, 0}, 0.4}, {{0, 1, 0}, 0.3}}},
        {"gantry", false, {{{1, 0, 0}, 0.8}, {{0, 1, 0}, 0.5}, {{0, 0, -1}, 0.3}}},
        {"gantry carrying the robot", true, {{{1, 0, 0}, 0.8}, {{0, 1, 0}, 0.5}, {{0, 0, -1}, 0.3}}},
        {"skewed pair", false, {{unit({1, 0.2, 0.1}), 0.4}, {unit({0.3, 1, -0.5}), 0.3}}},
        {"nine axes", false, nine},
        {"nine axes carrying the robot", true, nine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.moves.size());
        EAxisCalibrate cal;
        ASSERT_EQ(run(cal, c.carried, n, trackPoints(start, c.moves, c.carried)), 0);
        for (int i = 0; i < n; ++i) {
            const EAxisCalibrate::AxisVectors& v = cal.axisVectors[i];
            EXPECT_TRUE(v.z.isApprox(c.moves[i].direction, 1e-12)) << i;
            const Vector3 x = unit(c.moves[i < n - 1 ? i : n - 2].direction.cross(
                c.moves[i < n - 1 ? i + 1 : n - 1].direction));
            EXPECT_TRUE(v.x.isApprox(x, 1e-12)) << i;
            EXPECT_TRUE(v.origin.isApprox(c.carried ? Vector3() : start, 0.0)) << i;
        }
        Frame frame = cal.firstAxisFrame;
        for (int i = 1; i < n; ++i) {
            const EAxisCalibrate::AxisVectors& p = cal.axisVectors[i - 1];
            const EAxisCalibrate::AxisVectors& a = cal.axisVectors[i];
            const EAxisCalibrate::DhRow& r = cal.dhRows[i];
            EXPECT_EQ(r[0], 0.0);
            EXPECT_EQ(r[2], 0.0);
            EXPECT_NEAR(r[1], signedAngle(p.z, a.z, p.x), 1e-9) << i;
            EXPECT_NEAR(r[3], signedAngle(p.x, a.x, a.z), 1e-9) << i;
            frame = compose(frame, Frame::MDH(0.0, r[1] * v::mbl::deg2rad, 0.0, r[3] * v::mbl::deg2rad, 0.0, 0.0));
            EXPECT_TRUE(schemetest::column(frame, 0).isApprox(a.x, 1e-9)) << i;
            EXPECT_TRUE(schemetest::column(frame, 2).isApprox(a.z, 1e-9)) << i;
        }
    }
}

TEST(EAxisCalibrateLinearTest, PerpendicularPairRow) {
    EAxisCalibrate cal;
    ASSERT_EQ(run(cal, false, 2, trackPoints({}, {{{1, 0, 0}, 0.4}, {{0, 1, 0}, 0.3}}, false)), 0);
    EXPECT_TRUE(cal.axisVectors[0].x.isApprox(Vector3{0, 0, 1}, 1e-12));
    EXPECT_TRUE(cal.axisVectors[1].x.isApprox(Vector3{0, 0, 1}, 1e-12));
    EXPECT_TRUE(cal.dhRows[1].isApprox(EAxisCalibrate::DhRow{0, 90, 0, 0}, 1e-12));
}

TEST(EAxisCalibrateLinearTest, NoisyGantry) {
    // Touching errors of up to 0.1 mm over moves of 0.5 m and more: the axes
    // within 0.05 degree.
    const std::vector<Move> moves{{{1, 0, 0}, 0.8}, {{0, 1, 0}, 0.5}, {{0, 0, 1}, 0.5}};
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        EAxisCalibrate cal;
        ASSERT_EQ(run(cal, false, 3, trackPoints({0.3, 0.3, 0.0}, moves, false, 1e-4, seed)), 0);
        for (int i = 0; i < 3; ++i) {
            const double err = std::acos(std::min(1.0, cal.axisVectors[i].z.dot(moves[i].direction)));
            EXPECT_LT(err, 0.05 * v::mbl::deg2rad) << i;
        }
        // x0 = z0 x z1 = z, x1 = z1 x z2 = x, x2 = x1: both twists +90, the
        // first turn +90 about y, the last none.
        EXPECT_NEAR(cal.dhRows[1][1], 90.0, 0.05);
        EXPECT_NEAR(cal.dhRows[2][1], 90.0, 0.05);
        EXPECT_NEAR(cal.dhRows[1][3], 90.0, 0.05);
        EXPECT_NEAR(cal.dhRows[2][3], 0.0, 0.05);
    }
}

TEST(EAxisCalibrateLinearTest, RejectedMoves) {
    const Vector3 x{1, 0, 0}, y{0, 1, 0};
    const Vector3 tilted05 = unit({std::cos(0.5 * v::mbl::deg2rad), std::sin(0.5 * v::mbl::deg2rad), 0});
    const Vector3 tilted1 = unit({std::cos(1.0 * v::mbl::deg2rad), std::sin(1.0 * v::mbl::deg2rad), 0});
    EAxisCalibrate::PointTable nan = trackPoints({}, {{x, 0.4}, {y, 0.4}}, false);
    nan(2, 1) = kNaN;
    struct Case {
        const char* name;
        bool carried;
        std::vector<Move> moves;
        int code;
    };
    const Case cases[] = {
        {"99 mm", false, {{x, 0.099}}, 2},
        {"101 mm", false, {{x, 0.101}}, 0},
        {"99 mm carrying the robot", true, {{y, 0.099}}, 2},
        {"second axis 99 mm", false, {{x, 0.5}, {y, 0.099}}, 2},
        {"two tracks in one direction", false, {{x, 0.5}, {x, 0.4}}, 4},
        {"0.5 degrees apart", false, {{x, 0.5}, {tilted05, 0.4}}, 4},
        {"1 degree apart", false, {{x, 0.5}, {tilted1, 0.4}}, 0},
        {"last pair parallel", false, {{y, 0.5}, {x, 0.5}, {x, 0.4}}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EAxisCalibrate cal;
        const int n = static_cast<int>(c.moves.size());
        EXPECT_EQ(run(cal, c.carried, n, trackPoints({0.2, 0.1, 0.0}, c.moves, c.carried)), c.code);
        EXPECT_EQ(cal.getError(), c.code);
    }
    EAxisCalibrate cal;
    EXPECT_EQ(run(cal, false, 2, nan), 4);
    // A short second move leaves the first axis already written.
    EXPECT_EQ(run(cal, false, 2, trackPoints({}, {{x, 0.5}, {y, 0.05}}, false)), 2);
    EXPECT_TRUE(cal.axisVectors[0].z.isApprox(x, 1e-12));
}

TEST(EAxisCalibrateLinearTest, NineAxesReadTheTenthRow) {
    std::vector<Move> moves;
    for (int i = 0; i < 9; ++i)
        moves.push_back({i % 2 == 0 ? Vector3{1, 0, 0} : Vector3{0, 1, 0}, 0.3});
    EAxisCalibrate::PointTable points = trackPoints({}, moves, false);
    EAxisCalibrate cal;
    ASSERT_EQ(run(cal, false, 9, points), 0);
    EXPECT_TRUE(cal.axisVectors[8].z.isApprox(Vector3{1, 0, 0}, 1e-12));
    points(9, 2) += 0.3;  // the last move now also rises by 0.3 m
    ASSERT_EQ(run(cal, false, 9, points), 0);
    EXPECT_TRUE(cal.axisVectors[8].z.isApprox(unit({1, 0, 1}), 1e-12));
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
