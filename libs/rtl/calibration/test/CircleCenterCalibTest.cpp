#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "TeachGeometry.h"
#include "rtl/calibration/CircleCenterCalib.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using teach::M3;
using teach::V3;
using v::mbl::Vector3;
using v::rtl::CircleCenterCalib;
using Points = std::array<Vector3, 3>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Vector3 vec(const V3& v) { return Vector3{v.x[0], v.x[1], v.x[2]}; }

TEST(CircleCenterCalibTest, FindsCentreOfTaughtCircles) {
    struct Case {
        const char* name;
        V3 centre;
        double radius;
        double rx, ry;             // tilt of the circle's plane
        std::array<double, 3> at;  // angles of the three points on the circle (deg)
    };
    const Case cases[] = {
        {"unit circle in the floor plane", {{0, 0, 0}}, 1.0, 0, 0, {0, 90, 180}},
        {"flange bolt circle", {{0.5, -0.2, 0.3}}, 0.04, 0.0, 0.0, {10, 130, 250}},
        {"tilted pipe end", {{0.3, 0.4, 0.15}}, 0.08, 0.6, -0.3, {-20, 45, 100}},
        {"short arc on a wall", {{0.8, 0.0, 0.5}}, 0.5, v::mbl::PI / 2, 0.0, {80, 90, 100}},
    };
    for (const auto& c : cases) {
        const M3 plane = teach::rpy(c.rx, c.ry, 0.0);
        Points p;
        for (int k = 0; k < 3; ++k) {
            const double t = c.at[k] * v::mbl::deg2rad;
            const V3 onCircle{{c.radius * std::cos(t), c.radius * std::sin(t), 0.0}};
            p[k] = vec(teach::add(c.centre, teach::apply(plane, onCircle)));
        }
        CircleCenterCalib calib;
        ASSERT_FALSE(calib.execute(p)) << c.name;
        const std::array<double, 6> r = calib.getResult();
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(r[i], c.centre.x[i], 1e-9) << c.name << " " << i;
        for (int i = 3; i < 6; ++i) EXPECT_EQ(r[i], 0.0) << c.name << " " << i;
    }
}

TEST(CircleCenterCalibTest, PointsThatGiveNoCentreLeaveTheResult) {
    // P3 off the line P1 P2 by h at distance L along it: the sine of the
    // angle at P1 is h / sqrt(L^2 + h^2), about h / L. The limit is a sine
    // of 1e-6 whatever the size of the triangle.
    constexpr double kLeg = 0.1;
    constexpr double kSineLimit = 1e-6;
    struct Case {
        const char* name;
        Points points;
        bool refused;
    };
    const Case cases[] = {
        {"three points on one line", {{{0, 0, 0}, {0.1, 0.1, 0.1}, {0.3, 0.3, 0.3}}}, true},
        {"two points in one place", {{{0.1, 0, 0}, {0.1, 0, 0}, {0, 0.1, 0}}}, true},
        {"second and third point in one place", {{{0, 0, 0}, {0.1, 0.1, 0}, {0.1, 0.1, 0}}}, true},
        {"coordinate not a number", {{{1, 0, 0}, {0, kNaN, 0}, {-1, 0, 0}}}, true},
        {"infinite coordinate",
         {{{1, 0, 0}, {0, 1, 0}, {-std::numeric_limits<double>::infinity(), 0, 0}}},
         true},
        {"angle just below the limit", {{{0, 0, 0}, {kLeg, 0, 0}, {kLeg, kLeg * kSineLimit * 0.9, 0}}}, true},
        {"angle just above the limit", {{{0, 0, 0}, {kLeg, 0, 0}, {kLeg, kLeg * kSineLimit * 1.1, 0}}}, false},
    };
    for (const auto& c : cases) {
        CircleCenterCalib calib;
        ASSERT_FALSE(calib.execute({{{1, 2, 3}, {1, 2.1, 3}, {1.1, 2, 3}}})) << c.name;
        const std::array<double, 6> before = calib.getResult();
        EXPECT_EQ(calib.execute(c.points), c.refused) << c.name;
        if (c.refused) { EXPECT_EQ(calib.getResult(), before) << c.name; }
    }
}

TEST(CircleCenterCalibTest, SmallCirclesAreSolvedLikeLargeOnes) {
    // Right angle at P1 with legs L: the centre is the middle of the
    // hypotenuse (L / 2, L / 2, 0), at every scale.
    for (const double leg : {0.5, 0.01, 0.005, 0.0005}) {
        CircleCenterCalib calib;
        ASSERT_FALSE(calib.execute({{{0, 0, 0}, {leg, 0, 0}, {0, leg, 0}}})) << leg;
        EXPECT_NEAR(calib.getResult()[0], leg / 2, leg * 1e-12) << leg;
        EXPECT_NEAR(calib.getResult()[1], leg / 2, leg * 1e-12) << leg;
        EXPECT_NEAR(calib.getResult()[2], 0.0, leg * 1e-12) << leg;
    }
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
