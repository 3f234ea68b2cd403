/*
 * Checks how Coordinate combines its pose with its bias, mostly by comparing getCombineBias with a
 * frame product worked out separately. handOf turns six numbers (position, then three angles in
 * radians) into a rotation matrix and a position, product chains two such frames, and
 * expectSameFrame compares the result as matrices. Tests whose expected angles are unambiguous
 * compare the six numbers directly instead.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "HandRotation.h"
#include "rtl/blend/Coordinate.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using v::rtl::Coordinate;
using Pose = std::array<double, 6>;

// Independent 4x4 product from hand-written rotations (radians here).
struct HandPose {
    hand::M3 r;
    double p[3];
};

HandPose handOf(const Pose& x) {
    // Dividing by deg2rad turns radians into the degrees passed to rpyRot, so PI / 2 becomes 90.
    const v::mbl::Vector3 deg{x[3] / v::mbl::deg2rad, x[4] / v::mbl::deg2rad, x[5] / v::mbl::deg2rad};
    return HandPose{hand::rpyRot(deg), {x[0], x[1], x[2]}};
}

HandPose product(const HandPose& a, const HandPose& b) {
    HandPose out{hand::mul(a.r, b.r), {}};
    for (int i = 0; i < 3; ++i) {
        // The position is a.p + a.r * b.p: b's offset is turned by a's rotation before it is
        // added.
        out.p[i] = a.p[i];
        for (int k = 0; k < 3; ++k) out.p[i] += a.r.a[i][k] * b.p[k];
    }
    return out;
}

// Compares orientation through the matrices the angles stand for, so that
// equivalent angle triples (wraps, the gimbal branch) do not fail the check.
void expectSameFrame(const HandPose& want, const Pose& got, const std::string& what) {
    const HandPose have = handOf(got);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(want.p[i], have.p[i], 1e-9) << what << " position " << i;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(want.r.a[i][j], have.r.a[i][j], 1e-9) << what << " R" << i << j;
}

TEST(Coordinate, NewCoordinateIsEmpty) {
    const Coordinate c;
    EXPECT_TRUE(c.name.empty());
    EXPECT_FALSE(c.getBiasActive());
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(0.0, c.pose[i]);
        EXPECT_EQ(0.0, c.bias[i]);
    }
}

TEST(Coordinate, InactiveBiasGivesThePoseExactly) {
    Coordinate c;
    c.pose = {0.1, -0.2, 0.3, 0.4, -0.5, 2.9};
    c.bias = {5, 6, 7, 1, 1, 1};
    const Pose got = c.getCombineBias();
    // Exact equality holds only if the nonzero bias is ignored and the pose picks up no rounding.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(c.pose[i], got[i]) << i;
}

TEST(Coordinate, ActiveBiasComposesInTheFrameOfThePose) {
    struct Case {
        const char* name;
        Pose pose;
        Pose bias;
    };
    const double q = v::mbl::PI / 2;
    // The last case brings the combined pitch to about 1.56, just short of PI / 2 (about 1.5708),
    // where roll and yaw become hard to separate.
    const std::vector<Case> cases = {
        {"translation only", {1, 2, 3, 0, 0, 0}, {0.5, -0.25, 0.125, 0, 0, 0}},
        {"rotation only", {0, 0, 0, 0.3, -0.2, 1.1}, {0, 0, 0, -0.4, 0.7, 0.2}},
        {"tool flange offset", {0.4, 0.1, 0.6, 3.0, 0.1, -1.2}, {0.02, 0.0, 0.15, 0.0, 0.0, q}},
        {"user frame tilted", {-0.3, 0.8, 0.05, 0.2, 0.4, -2.8}, {0.1, 0.2, -0.05, 0.6, -0.3, 0.9}},
        {"near pitch limit", {0.0, 0.0, 1.0, 0.1, 1.5, 0.2}, {0.0, 0.3, 0.0, 0.0, 0.06, 0.0}},
    };
    for (const Case& k : cases) {
        Coordinate c;
        c.pose = k.pose;
        c.bias = k.bias;
        c.biasActive = true;
        // Pose must come first: with rotations present, swapping the factors gives another frame,
        // and only the pure translation case would still match.
        expectSameFrame(product(handOf(k.pose), handOf(k.bias)), c.getCombineBias(), k.name);
    }
}

TEST(Coordinate, ZeroBiasReturnsThePose) {
    Coordinate c;
    c.pose = {0.25, 0.5, -0.75, 0.3, -0.6, 1.2};
    c.biasActive = true;
    const Pose got = c.getCombineBias();
    // Comparing angles directly works here because pitch -0.6 lies within PI / 2 of zero and the
    // other two within PI, so no equivalent triple is expected.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(c.pose[i], got[i], 1e-12) << i;
}

TEST(Coordinate, BiasAlongZOfAFrameTurnedAboutXMovesAlongMinusY) {
    const double d = 0.2;
    Coordinate c;
    c.pose = {1.0, 2.0, 3.0, v::mbl::PI / 2, 0, 0};
    c.bias = {0, 0, d, 0, 0, 0};
    c.biasActive = true;
    const Pose got = c.getCombineBias();
    EXPECT_NEAR(1.0, got[0], 1e-12);
    // A quarter turn about X carries the Z axis onto minus Y, so the 0.2 offset lowers y from 2.0
    // to 1.8.
    EXPECT_NEAR(2.0 - d, got[1], 1e-12);
    EXPECT_NEAR(3.0, got[2], 1e-12);
    EXPECT_NEAR(v::mbl::PI / 2, got[3], 1e-12);
    EXPECT_NEAR(0.0, got[4], 1e-12);
    EXPECT_NEAR(0.0, got[5], 1e-12);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
