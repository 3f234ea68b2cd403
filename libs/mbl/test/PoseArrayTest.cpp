#include <gtest/gtest.h>

#include <cmath>

#include "Reference.h"
#include "mbl/PoseArray.h"

namespace {

using namespace v::mbl;
using mbltest::hom;
using mbltest::rx;
using mbltest::ry;
using mbltest::rz;

// The six numbers are x, y, z and the fixed-axis angles of R = Rz Ry Rx, in
// that order; a pose with its middle angle inside (-pi/2, pi/2) and the
// others inside (-pi, pi) comes back from its frame; two frames compose as
// their homogeneous matrices multiply.
TEST(PoseArrayTest, PosesStandForTheirFixedAxisFramesAndComposeAsMatrices) {
    const PoseArray poses[] = {
        {0, 0, 0, 0, 0, 0},
        {0.4, -0.2, 0.9, 0.3, -0.2, 1.1},
        {-1.5, 2.5, -0.01, -3.0, 1.4, -2.9},
        {12.0, -7.0, 3.5, 2.0, -1.2, 0.5},
    };
    for (const PoseArray& p : poses) {
        const Vector6 v = vectorOf(p);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i], p[static_cast<std::size_t>(i)]);
        EXPECT_EQ(arrayOf(v), p);

        const Frame f = frameOf(p);
        EXPECT_TRUE(f.homogeneous.isApprox(hom(rz(p[5]) * ry(p[4]) * rx(p[3]), p[0], p[1], p[2]), 1e-15))
            << p[3] << " " << p[4] << " " << p[5];
        const PoseArray back = poseOf(f);
        for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(back[i], p[i], 1e-12) << i;

        for (const PoseArray& q : poses) {
            const Matrix4 expected = hom(rz(p[5]) * ry(p[4]) * rx(p[3]), p[0], p[1], p[2]) *
                                     hom(rz(q[5]) * ry(q[4]) * rx(q[3]), q[0], q[1], q[2]);
            EXPECT_TRUE(product(frameOf(p), frameOf(q)).homogeneous.isApprox(expected, 1e-13));
        }
    }
}

// Metres and radians against millimetres and degrees, the numbers written
// out by hand: 1 m is 1000 mm, a quarter turn 90 degrees.
TEST(PoseArrayTest, SolverUnitsAreMillimetresAndDegrees) {
    const struct {
        PoseArray si;
        Vector6 mmDeg;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0}, Vector6{0, 0, 0, 0, 0, 0}},
        {{0.001, -0.25, 1.5, PI_2, -PI / 4, PI}, Vector6{1, -250, 1500, 90, -45, 180}},
        {{-2.0, 0.0125, 0.3, -PI, PI / 6, -PI / 180}, Vector6{-2000, 12.5, 300, -180, 30, -1}},
    };
    for (const auto& c : cases) {
        const Vector6 out = toMmDeg(c.si);
        const PoseArray back = toMRad(c.mmDeg);
        for (int i = 0; i < 6; ++i) {
            const std::size_t k = static_cast<std::size_t>(i);
            EXPECT_NEAR(out[i], c.mmDeg[i], 1e-12 * (1 + std::fabs(c.mmDeg[i]))) << i;
            EXPECT_NEAR(back[k], c.si[k], 1e-15 * (1 + std::fabs(c.si[k]))) << i;
        }
    }
}

}  // namespace
