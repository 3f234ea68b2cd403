#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "Reference.h"
#include "mbl/Rotation.h"

namespace {

using namespace v::mbl;
using mbltest::rotAbout;
using mbltest::rx;
using mbltest::ry;
using mbltest::rz;

// Axis names of the 24 conventions, as their table lists them.
const char* const kAxisNames[12] = {"XYZ", "XZY", "YXZ", "YZX", "ZXY", "ZYX",
                                    "XYX", "XZX", "YXY", "YZY", "ZXZ", "ZYZ"};

Matrix3 referenceRpy(double a, double b, double c, int type) {
    const std::string axes = kAxisNames[type % 12];
    const Matrix3 r1 = rotAbout(axes[0], a), r2 = rotAbout(axes[1], b), r3 = rotAbout(axes[2], c);
    return type < 12 ? Matrix3(r3 * r2 * r1) : Matrix3(r1 * r2 * r3);
}

RpyType T(int t) { return static_cast<RpyType>(t); }


// The frame builders that have some of the sines and cosines already hand
// them in: every entry is fromRPY's, signed zeros included.
TEST(RotationTest, FixedXyzFromSinesAndCosinesIsFromRpyToTheBit) {
    const double angles[][3] = {{0.0, 0.0, 0.0},      {-0.0, 0.0, -0.0},  {0.3, -1.2, 2.5},
                                {3.1415926, 1.5707963267948966, -3.0}, {-2.0, -1.5707963267948966, 0.7},
                                {12.5, -40.0, 1e5},   {1e-300, -1e-17, 6.283185307179586}};
    for (const auto& a : angles) {
        const Matrix3 want = Rotation::fromRPY(a[0], a[1], a[2], XYZ_FIXED).matrix;
        const Matrix3 got = Rotation::fromFixedXyz(std::sin(a[0]), std::cos(a[0]), std::sin(a[1]), std::cos(a[1]),
                                                   std::sin(a[2]), std::cos(a[2]))
                                .matrix;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                const double g = got(i, j), w = want(i, j);
                EXPECT_EQ(std::memcmp(&g, &w, sizeof g), 0)
                    << a[0] << " " << a[1] << " " << a[2] << " (" << i << ", " << j << ")";
            }
        // And the rotation those angles stand for.
        const Matrix3 ref = referenceRpy(a[0], a[1], a[2], 0);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(got(i, j), ref(i, j), 1e-12);
    }
}

TEST(RotationTest, ElementaryRotationsAreRightHanded) {
    const double t = 0.37;
    EXPECT_TRUE(Rotation::RotX(t).matrix.isApprox(rx(t), 1e-15));
    EXPECT_TRUE(Rotation::RotY(t).matrix.isApprox(ry(t), 1e-15));
    EXPECT_TRUE(Rotation::RotZ(t).matrix.isApprox(rz(t), 1e-15));
    // Column-major storage: element (1, 0) of Rz is sin t, at index 1.
    EXPECT_DOUBLE_EQ(Rotation::RotZ(t).matrix.data()[1], std::sin(t));
    EXPECT_EQ(Rotation::Identity().matrix, Matrix3::Identity());
    EXPECT_EQ(Rotation().matrix, Matrix3::Identity());
}

TEST(RotationTest, FromRpyComposesTheConventionsAxes) {
    const double a = 0.3, b = -0.2, c = 1.1;
    for (int type = 0; type < 24; ++type) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(Rotation::fromRPY(a, b, c, T(type)).matrix.isApprox(referenceRpy(a, b, c, type), 1e-14));
    }
    // The system's pose convention.
    EXPECT_TRUE(Rotation::fromRPY(0.3, -0.2, 1.1, XYZ_FIXED).matrix.isApprox(rz(1.1) * ry(-0.2) * rx(0.3), 1e-15));
}

// The pose convention's rotation equals, bit for bit, (Rz(c) Ry(b)) Rx(a)
// of the elementary matrices with every element summed from +0 in the
// order of the products' terms, signed zeros included; non-finite angles
// too.
TEST(RotationTest, PoseConventionIsTheElementaryProductToTheBit) {
    auto about = [](int axis, double t) {
        const double s = std::sin(t), c = std::cos(t);
        Matrix3 m;
        const int u = (axis + 1) % 3, w = (axis + 2) % 3;
        m(axis, axis) = 1.0;
        m(u, u) = c;
        m(u, w) = -s;
        m(w, u) = s;
        m(w, w) = c;
        return m;
    };
    auto product = [](const Matrix3& a, const Matrix3& b) {
        Matrix3 p;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double sum = 0.0;
                for (int k = 0; k < 3; ++k) sum += a(i, k) * b(k, j);
                p(i, j) = sum;
            }
        return p;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double angles[][3] = {{0.3, -0.2, 1.1},   {0.0, 0.0, 0.0},   {-0.0, -0.0, -0.0}, {-0.0, 0.7, 0.0},
                                {PI_2, -PI_2, PI},  {-PI, 1e-300, -0.0}, {1e10, -3e5, 2.5}, {0.0, -0.0, -1.9},
                                {inf, 0.1, 0.2},    {0.1, nan, 0.2},   {0.1, 0.2, -inf}};
    for (const auto& t : angles) {
        SCOPED_TRACE(::testing::Message() << t[0] << ", " << t[1] << ", " << t[2]);
        const Matrix3 expected = product(product(about(2, t[2]), about(1, t[1])), about(0, t[0]));
        const Matrix3 r = Rotation::fromRPY(t[0], t[1], t[2], XYZ_FIXED).matrix;
        EXPECT_EQ(std::memcmp(r.data(), expected.data(), sizeof(double) * 9), 0);
    }
}

TEST(RotationTest, MovingAxesEqualReversedFixedAxesWithEndAnglesExchanged) {
    const int pairs[12][2] = {{12, 5}, {13, 3}, {14, 4}, {15, 1}, {16, 2}, {17, 0},
                              {18, 6}, {19, 7}, {20, 8}, {21, 9}, {22, 10}, {23, 11}};
    const double a = 0.4, b = 0.9, c = -1.3;
    for (const auto& p : pairs) {
        SCOPED_TRACE(p[0]);
        EXPECT_TRUE(Rotation::fromRPY(a, b, c, T(p[0])).matrix.isApprox(Rotation::fromRPY(c, b, a, T(p[1])).matrix, 1e-14));
    }
    // toRPY of type 12 gives the type-5 angles with first and third exchanged.
    const Rotation r = Rotation::fromRPY(0.3, -0.2, 1.1, XYZ_FIXED);
    double a12, b12, c12, a5, b5, c5;
    r.toRPY(a12, b12, c12, XYZ_MOVING);
    r.toRPY(a5, b5, c5, ZYX_FIXED);
    EXPECT_EQ(a12, c5);
    EXPECT_EQ(b12, b5);
    EXPECT_EQ(c12, a5);
}

TEST(RotationTest, ToRpyRecoversRegularAnglesOfEveryConvention) {
    struct Angles { double a, b, c; };
    // Middle angles in (-pi/2, pi/2) for the Tait-Bryan kinds, (0, pi) for the proper Euler kinds.
    const Angles taitBryan[] = {{0.3, -0.2, 1.1}, {-2.9, 1.4, 3.0}, {2.0, -1.5, -0.7}};
    const Angles euler[] = {{0.3, 0.2, 1.1}, {-2.9, 3.0, 2.5}, {2.0, 1.5, -0.7}};
    for (int type = 0; type < 24; ++type) {
        const bool tb = (type % 12) < 6;
        for (const Angles& in : tb ? taitBryan : euler) {
            SCOPED_TRACE(type);
            double a, b, c;
            Rotation::fromRPY(in.a, in.b, in.c, T(type)).toRPY(a, b, c, T(type));
            EXPECT_NEAR(a, in.a, 1e-12);
            EXPECT_NEAR(b, in.b, 1e-12);
            EXPECT_NEAR(c, in.c, 1e-12);
        }
    }
}

TEST(RotationTest, OutOfRangeConventionGivesIdentityAndZeroAngles) {
    for (int type : {24, -1, 1000}) {
        EXPECT_EQ(Rotation::fromRPY(0.3, 0.2, 0.1, T(type)).matrix, Matrix3::Identity());
        double a = 5, b = 5, c = 5;
        Rotation::RotZ(0.4).toRPY(a, b, c, T(type));
        EXPECT_EQ(a, 0.0);
        EXPECT_EQ(b, 0.0);
        EXPECT_EQ(c, 0.0);
    }
}

TEST(RotationTest, GimbalLockOfThePoseConvention) {
    double a, b, c;
    Rotation::fromRPY(0.7, PI_2, -0.4, XYZ_FIXED).toRPY(a, b, c, XYZ_FIXED);
    EXPECT_NEAR(a, 1.1, 1e-12);
    EXPECT_EQ(b, PI_2);
    EXPECT_EQ(c, 0.0);

    Rotation::fromRPY(0.7, -PI_2, -0.4, XYZ_FIXED).toRPY(a, b, c, XYZ_FIXED);
    EXPECT_NEAR(a, 0.3, 1e-12);
    EXPECT_EQ(b, -PI_2);
    EXPECT_EQ(c, 0.0);

    // Just outside the 1e-9 window the regular formulas hold.
    Rotation::fromRPY(0.7, PI_2 - 2e-9, -0.4, XYZ_FIXED).toRPY(a, b, c, XYZ_FIXED);
    EXPECT_NEAR(a, 0.7, 1e-6);
    EXPECT_NEAR(b, PI_2 - 2e-9, 1e-12);
    EXPECT_NEAR(c, -0.4, 1e-6);

    // Moving Z Y X: the first angle is 0 and the third carries the combined turn.
    Rotation::fromRPY(0.7, PI_2, -0.4, ZYX_MOVING).toRPY(a, b, c, ZYX_MOVING);
    EXPECT_EQ(a, 0.0);
    EXPECT_EQ(b, PI_2);
    EXPECT_TRUE(Rotation::fromRPY(a, b, c, ZYX_MOVING).matrix.isApprox(referenceRpy(0.7, PI_2, -0.4, 17), 1e-12));
}

TEST(RotationTest, DegenerateAnglesOfEveryConventionReproduceTheMatrix) {
    for (int type = 0; type < 24; ++type) {
        const bool tb = (type % 12) < 6;
        // Tait-Bryan kinds lock at +-pi/2, proper Euler kinds at 0 and pi.
        const double middles[2] = {tb ? PI_2 : 0.0, tb ? -PI_2 : PI};
        for (double mid : middles) {
            for (double offset : {0.0, 5e-10}) {
                SCOPED_TRACE(std::to_string(type) + " " + std::to_string(mid) + " " + std::to_string(offset));
                const double bIn = mid + (mid > 0 ? -offset : offset);
                const Matrix3 m = referenceRpy(0.9, bIn, -0.5, type);
                double a, b, c;
                Rotation(m).toRPY(a, b, c, T(type));
                EXPECT_EQ(b, mid);
                // The angle that is not the combined turn is exactly zero.
                EXPECT_EQ(type < 12 ? c : a, 0.0);
                EXPECT_TRUE(referenceRpy(a, b, c, type).isApprox(m, 1e-8));
            }
        }
    }
    // Repeated-axis kinds near b = 0: a is the sum of the turns about the repeated axis.
    double a, b, c;
    Rotation::fromRPY(0.9, 1e-10, -0.5, ZXZ_FIXED).toRPY(a, b, c, ZXZ_FIXED);
    EXPECT_NEAR(a, 0.4, 1e-9);
    EXPECT_EQ(b, 0.0);
    EXPECT_EQ(c, 0.0);
}

TEST(RotationTest, ExactHalfTurnMiddleAngleReproducesTheMatrix) {
    // Rx(c) Ry(pi) Rx(a) with exactly zero off-diagonal terms: the regular
    // formulas would divide 0 by sin(pi) and return angles of another rotation.
    const Matrix3 m{-1, 0, 0, 0, 1, 0, 0, 0, -1};
    double a, b, c;
    Rotation(m).toRPY(a, b, c, XYX_FIXED);
    EXPECT_EQ(b, PI);
    EXPECT_TRUE(referenceRpy(a, b, c, 6).isApprox(m, 1e-15));
}

TEST(RotationTest, QuaternionOfKnownRotations) {
    EXPECT_EQ(Rotation::Identity().toQuaternion(), (Vector4{0, 0, 0, 1}));
    EXPECT_TRUE(Rotation::RotZ(PI).toQuaternion().isApprox(Vector4{0, 0, 1, 0}, 1e-15));

    // One case per branch of the conversion: positive trace, then half turns
    // whose largest diagonal element is X, Y and Z.
    struct Case { double ax, ay, az, angle; };
    const Case cases[] = {{0.6, 0, 0.8, 0.5}, {1, 0, 0, PI}, {0, 1, 0, PI}, {0, 0, 1, PI}, {0.48, 0.6, 0.64, 3.0}};
    for (const Case& k : cases) {
        // Rodrigues' formula as the independent matrix.
        const Vector3 n{k.ax, k.ay, k.az};
        Matrix3 kx{0, -n.z(), n.y(), n.z(), 0, -n.x(), -n.y(), n.x(), 0};
        const Matrix3 m = Matrix3::Identity() + std::sin(k.angle) * kx + (1 - std::cos(k.angle)) * (kx * kx);
        const Vector4 q = Rotation(m).toQuaternion();
        const Vector4 expected{n.x() * std::sin(k.angle / 2), n.y() * std::sin(k.angle / 2),
                               n.z() * std::sin(k.angle / 2), std::cos(k.angle / 2)};
        // A quaternion and its negation are the same rotation.
        EXPECT_TRUE(q.isApprox(expected, 1e-12) || q.isApprox(-expected, 1e-12)) << k.angle;
        EXPECT_TRUE(Rotation::fromQuaternion(q).matrix.isApprox(m, 1e-12));
        EXPECT_TRUE(Rotation::fromAngleAxis(n, k.angle).matrix.isApprox(m, 1e-12));
    }
}

TEST(RotationTest, QuaternionsAndAxesAreNotNormalised) {
    // A quaternion of length 2 scales the matrix by 4.
    const Vector4 q{0.1, -0.3, 0.5, 0.8};
    const Vector4 unit = q / q.norm();
    EXPECT_TRUE(Rotation::fromQuaternion(unit * 2.0).matrix.isApprox(4.0 * Rotation::fromQuaternion(unit).matrix, 1e-14));

    const Rotation r = Rotation::fromAngleAxis(Vector3{0, 0, 2}, 0.5);
    const double s = std::sin(0.25), c = std::cos(0.25);
    EXPECT_DOUBLE_EQ(r.matrix(2, 2), c * c + 4 * s * s);
    EXPECT_NEAR(r.matrix(2, 2), 1.1836, 1e-4);
}

TEST(RotationTest, QuaternionToAngleAxis) {
    Vector3 axis{7, 8, 9};
    double angle = -1;
    Rotation::QuaterniontoAngleAxis(Vector4{0, 0, 0, -1}, axis, angle);
    EXPECT_EQ(angle, 0.0);
    EXPECT_EQ(axis, (Vector3{7, 8, 9}));

    // w < 0 gives an angle above pi.
    Rotation::QuaterniontoAngleAxis(Vector4{0, 0, std::sin(2.0), std::cos(2.0)}, axis, angle);
    EXPECT_NEAR(angle, 4.0, 1e-15);
    EXPECT_TRUE(axis.isApprox(Vector3{0, 0, 1}, 1e-15));

    // Only the direction of a non-unit quaternion matters.
    Rotation::QuaterniontoAngleAxis(Vector4{0, 3 * std::sin(0.4), 0, 3 * std::cos(0.4)}, axis, angle);
    EXPECT_NEAR(angle, 0.8, 1e-15);
    EXPECT_TRUE(axis.isApprox(Vector3{0, 1, 0}, 1e-15));

    EXPECT_EQ(Rotation::Identity().toAngleAxis(), (Vector4{0, 0, 0, 0}));
    const Vector4 aa = Rotation::fromAngleAxis(Vector3{0.6, 0, -0.8}, 1.2).toAngleAxis();
    EXPECT_TRUE(aa.isApprox(Vector4{1.2, 0.6, 0, -0.8}, 1e-12));
}

}  // namespace
