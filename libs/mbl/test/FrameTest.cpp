/*
 * Checks the constants, the Frame class and AngularAdjust of v::mbl. A Frame holds its pose twice,
 * as rotation plus position and as the 4x4 homogeneous matrix, and several tests pin when the two
 * agree. Many expected matrices are composed from the helpers hom, rx, ry, rz and trans, so the
 * frame's own arithmetic is compared with a product built beside it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Reference.h"
#include "mbl/Frame.h"

namespace {

using namespace v::mbl;
using mbltest::hom;
using mbltest::rx;
using mbltest::ry;
using mbltest::rz;
using mbltest::trans;

TEST(ConstantsTest, Values) {
    // Halving and doubling change only the exponent of a double, so PI_2 and PIx2 can be held to
    // exact equality. The degree factors come from a rounded division and get the few-ulp margin
    // of EXPECT_DOUBLE_EQ.
    EXPECT_EQ(PI, std::acos(-1.0));
    EXPECT_EQ(PI_2, std::acos(-1.0) / 2);
    EXPECT_EQ(PIx2, 2 * std::acos(-1.0));
    EXPECT_DOUBLE_EQ(rad2deg, 180.0 / std::acos(-1.0));
    EXPECT_DOUBLE_EQ(deg2rad, std::acos(-1.0) / 180.0);
}

TEST(FrameTest, ConstructorsKeepTheHomogeneousMatrixConsistent) {
    const Frame identity;
    EXPECT_EQ(identity.homogeneous, Matrix4::Identity());
    EXPECT_EQ(identity.position, Vector3());

    const Rotation r = Rotation::fromRPY(0.3, -0.2, 1.1, XYZ_FIXED);
    const Vector3 p{10, -20, 30};
    const Matrix4 expected = hom(r.matrix, 10, -20, 30);
    EXPECT_EQ(Frame(r, p).homogeneous, expected);
    EXPECT_EQ(Frame(r).homogeneous, hom(r.matrix));
    EXPECT_EQ(Frame(p).homogeneous, trans(10, -20, 30));

    Frame copy;
    copy = Frame(r, p);
    EXPECT_EQ(copy.homogeneous, expected);
    EXPECT_EQ(copy.rotation.matrix, r.matrix);
    EXPECT_EQ(copy.position, p);
}

// A frame keeps its bits through a product with the identity, on either
// side, exactly where identityKeeps says so: a regular frame, one with a
// +0 and one with a -0 element, and one with an infinite and one with a
// NaN element.
TEST(FrameTest, IdentityKeepsTellsWhereAnIdentityProductGivesTheFrameBack) {
    const Matrix4 regular = hom(Rotation::fromRPY(0.3, -0.2, 1.1, XYZ_FIXED).matrix, 10, -20, 30);
    auto with = [&](int r, int c, double x) {
        Matrix4 m = regular;
        m(r, c) = x;
        return m;
    };
    // The -0 frames change because an element is summed from +0, and 0 + 1 * -0 is +0. An infinite
    // element spoils its neighbours: 0 * inf is NaN, which spreads along the column in identity *
    // m and along the row in m * identity.
    const Matrix4 frames[] = {regular, with(0, 3, 0.0), with(1, 3, -0.0), with(2, 1, -0.0),
                              with(0, 3, HUGE_VAL), with(1, 2, std::nan(""))};
    const Matrix4 identity = Matrix4::Identity();
    // Bits are compared because == would call +0 and -0 equal and a NaN unequal to itself.
    auto same = [](const Matrix4& a, const Matrix4& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    for (const Matrix4& m : frames) {
        const Frame f(m);
        // The && and || forms together demand that both sides agree: if just one product kept the
        // bits, the first would be false and the second true, and one expectation would fail.
        EXPECT_EQ(f.identityKeeps(), same(identity * m, m) && same(m * identity, m)) << (&m - frames);
        EXPECT_EQ(f.identityKeeps(), same(identity * m, m) || same(m * identity, m)) << (&m - frames);
    }
}

TEST(FrameTest, MatrixConstructorKeepsABadBottomRowUntilMerge) {
    Matrix4 m = hom(rz(0.5), 1, 2, 3);
    m(3, 0) = 13;
    m(3, 1) = 14;
    m(3, 2) = 15;
    m(3, 3) = 16;
    Frame f(m);
    // The matrix is stored as given, bottom row included, while rotation and position are taken
    // from its upper three rows.
    EXPECT_EQ(f.homogeneous, m);
    EXPECT_EQ(f.rotation.matrix, rz(0.5));
    EXPECT_EQ(f.position, (Vector3{1, 2, 3}));
    // merge() rebuilds homogeneous from rotation and position with the bottom row 0 0 0 1, so what
    // that row held before is lost.
    f.merge();
    EXPECT_EQ(f.homogeneous, hom(rz(0.5), 1, 2, 3));

    // Writing the members directly takes effect in homogeneous at merge().
    f.position = Vector3{4, 5, 6};
    f.merge();
    EXPECT_EQ(f.homogeneous(1, 3), 5.0);
}

TEST(FrameTest, InverseUndoesTheFrame) {
    const Frame f(Rotation::fromRPY(0.4, 0.7, -2.0, XYZ_FIXED), Vector3{0.5, -1.5, 2.5});
    const Frame inv = f.Inverse();
    EXPECT_TRUE((inv.homogeneous * f.homogeneous).isApprox(Matrix4::Identity(), 1e-15));
    EXPECT_TRUE((f.homogeneous * inv.homogeneous).isApprox(Matrix4::Identity(), 1e-15));
    // f.position is the frame's origin seen from the parent, so the inverse has to bring it to
    // zero.
    EXPECT_TRUE((inv * f.position).isApprox(Vector3(), 1e-15));

    // operator* maps a point of the frame into the parent frame.
    const Vector3 v{1, 2, 3};
    const Vector4 h = f.homogeneous * Vector4{1, 2, 3, 1};
    EXPECT_TRUE((f * v).isApprox(Vector3{h[0], h[1], h[2]}, 1e-14));
}

TEST(FrameTest, CartVectorOfThePoseConvention) {
    const Frame f(Rotation::fromRPY(0.3, -0.2, 1.1, XYZ_FIXED), Vector3{10, -20, 30});
    EXPECT_TRUE(f.toCartVector(XYZ_FIXED).isApprox(Vector6{10, -20, 30, 0.3, -0.2, 1.1}, 1e-14));

    const Frame g = Frame::fromCartVector(Vector6{10, -20, 30, 0.3, -0.2, 1.1}, XYZ_FIXED);
    EXPECT_TRUE(g.homogeneous.isApprox(hom(rz(1.1) * ry(-0.2) * rx(0.3), 10, -20, 30), 1e-15));

    // Another convention goes through the same way.
    const Frame h = Frame::fromCartVector(Vector6{1, 2, 3, 0.5, 1.0, -0.5}, ZYZ_MOVING);
    // (0.5 + pi, -1.0, -0.5 + pi) describes the same rotation, so this round trip also pins the
    // branch with the positive middle angle.
    EXPECT_TRUE(h.toCartVector(ZYZ_MOVING).isApprox(Vector6{1, 2, 3, 0.5, 1.0, -0.5}, 1e-14));
}

TEST(FrameTest, ModifiedDhMatchesTheComposedTransforms) {
    struct Params { double a, alpha, d, theta0, q, beta; };
    const Params table[] = {
        {0, 0, 0, 0, 0, 0},
        {0.425, 0, 0.1, 0.3, -1.2, 0},
        {0.05, -PI_2, 0.1625, 0, 0.8, 0},
        {0.39225, 0.0, -0.1333, PI_2, 2.5, 0.002},
        {-0.3, 1.1, 0.7, -0.4, 0.25, -0.6},
    };
    for (const Params& p : table) {
        SCOPED_TRACE(p.a);
        const Matrix4 expected = hom(ry(p.beta)) * hom(rx(p.alpha)) * trans(p.a, 0, 0) *
                                 hom(rz(p.theta0 + p.q)) * trans(0, 0, p.d);
        const Frame f = Frame::MDH(p.a, p.alpha, p.d, p.theta0, p.q, p.beta);
        EXPECT_TRUE(f.homogeneous.isApprox(expected, 1e-15));
        // The extra parentheses keep the comma in block<3, 3> from splitting the macro argument.
        EXPECT_EQ(f.rotation.matrix, (f.homogeneous.block<3, 3>(0, 0)));
        EXPECT_EQ(f.position, (f.homogeneous.block<3, 1>(0, 3)));
        // The standard-convention entry gives exactly the same frame.
        EXPECT_EQ(Frame::DH(p.a, p.alpha, p.d, p.theta0, p.q, p.beta).homogeneous, f.homogeneous);
    }
    // Classic proximal form: position (a, -d sin alpha, d cos alpha).
    const Frame f = Frame::MDH(0.2, 0.3, 0.5, 0.1, 0.0, 0.0);
    // With these numbers the position is about (0.2, -0.148, 0.478); theta0 does not enter, since
    // a turn about z leaves the shift along z alone.
    EXPECT_TRUE(f.position.isApprox(Vector3{0.2, -0.5 * std::sin(0.3), 0.5 * std::cos(0.3)}, 1e-15));
    // The joint value adds to the offset angle.
    EXPECT_TRUE(Frame::MDH(0.2, 0.3, 0.5, 0.7, 0.0, 0.1).homogeneous.isApprox(
        Frame::MDH(0.2, 0.3, 0.5, 0.0, 0.7, 0.1).homogeneous, 1e-15));
}

TEST(AngularAdjustTest, WrapsIntoMinusPiToPi) {
    struct Case { double in, out; };
    const Case cases[] = {
        {1.5 * PI, -PI_2}, {-7.0, -7.0 + PIx2}, {13.0, 13.0 - 2 * PIx2}, {PI, PI}, {-PI, -PI},
        {PIx2, 0.0}, {-PIx2, 0.0}, {0.25, 0.25}, {-3.0, -3.0},
    };
    // The range is closed at both ends: PI and -PI each stay as they are, although they are the
    // same direction. 13.0 needs two turns taken off and becomes about 0.434.
    for (const Case& c : cases) {
        double x = c.in;
        AngularAdjust(x);
        EXPECT_NEAR(x, c.out, 1e-14) << c.in;
    }
}

TEST(AngularAdjustTest, HugeAnglesStayFiniteAndInRange) {
    // Far beyond 2^31 whole turns; the remainder is compared with an
    // independent exact remainder.
    for (double in : {1e12, -3.3e15, 1e300}) {
        double x = in;
        AngularAdjust(x);
        EXPECT_GE(x, -PI);
        EXPECT_LE(x, PI);
        // std::remainder rounds the quotient to the nearest integer, so its result lies in the
        // same range. Both sides must use the double PIx2 as period, because at 1e12, some 1.6e11
        // turns, a tiny difference in the period would add up to a visible angle.
        double expected = std::remainder(in, PIx2);
        EXPECT_NEAR(x, expected, 1e-9) << in;
    }
    // NaN has to come back as NaN, and the call has to return at all.
    double nan = std::nan("");
    AngularAdjust(nan);
    EXPECT_TRUE(std::isnan(nan));
}

}  // namespace
