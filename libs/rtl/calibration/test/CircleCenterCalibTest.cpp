#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "TeachGeometry.h"
#include "rtl/calibration/CircleCenterCalib.h"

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
        {"short arc on a wall", {{0.8, 0.0, 0.5}}, 0.5, teach::kPi / 2, 0.0, {80, 90, 100}},
    };
    for (const auto& c : cases) {
        const M3 plane = teach::rpy(c.rx, c.ry, 0.0);
        Points p;
        for (int k = 0; k < 3; ++k) {
            const double t = c.at[k] * teach::kDeg;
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
    // The determinant is 4 |(P2 - P1) x (P3 - P1)|^2; a right angle with legs
    // L gives 4 L^4, 1e-7 at L = 0.0125743 m.
    const double legAtLimit = std::pow(1e-7 / 4.0, 0.25);
    struct Case {
        const char* name;
        Points points;
        bool refused;
    };
    const Case cases[] = {
        {"three points on one line", {{{0, 0, 0}, {0.1, 0.1, 0.1}, {0.3, 0.3, 0.3}}}, true},
        {"two points in one place", {{{0.1, 0, 0}, {0.1, 0, 0}, {0, 0.1, 0}}}, true},
        {"coordinate not a number", {{{1, 0, 0}, {0, kNaN, 0}, {-1, 0, 0}}}, true},
        {"infinite coordinate",
         {{{1, 0, 0}, {0, 1, 0}, {-std::numeric_limits<double>::infinity(), 0, 0}}},
         true},
        {"right angle just below the limit",
         {{{0, 0, 0}, {legAtLimit * 0.99, 0, 0}, {0, legAtLimit * 0.99, 0}}},
         true},
        {"right angle just above the limit",
         {{{0, 0, 0}, {legAtLimit * 1.01, 0, 0}, {0, legAtLimit * 1.01, 0}}},
         false},
    };
    for (const auto& c : cases) {
        CircleCenterCalib calib;
        ASSERT_FALSE(calib.execute({{{1, 2, 3}, {1, 2.1, 3}, {1.1, 2, 3}}})) << c.name;
        const std::array<double, 6> before = calib.getResult();
        EXPECT_EQ(calib.execute(c.points), c.refused) << c.name;
        if (c.refused) {
            EXPECT_EQ(calib.getResult(), before) << c.name;
        } else {
            // Right angle at P1: the centre is the middle of the hypotenuse.
            const double h = legAtLimit * 1.01 / 2;
            EXPECT_NEAR(calib.getResult()[0], h, 1e-12) << c.name;
            EXPECT_NEAR(calib.getResult()[1], h, 1e-12) << c.name;
            EXPECT_NEAR(calib.getResult()[2], 0.0, 1e-12) << c.name;
        }
    }
}

}  // namespace
