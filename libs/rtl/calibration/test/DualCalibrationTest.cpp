#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "mbl/Frame.h"
#include "rtl/calibration/DualCalibration.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using v::mbl::Frame;
using v::mbl::Matrix3;
using v::mbl::Rotation;
using v::mbl::Vector3;
using v::rtl::DualCalibration;
using Points = DualCalibration::PointList;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Four well-spread points of the first robot (m): every edge over 0.2 m,
// every height over 0.1 m.
Points goodTetrahedron() {
    return {Vector3{0.5, 0.0, 0.2}, Vector3{0.8, 0.1, 0.2}, Vector3{0.55, 0.35, 0.25},
            Vector3{0.6, 0.1, 0.5}};
}

// Hand-written R = Rz(c) Ry(b) Rx(a).
Matrix3 rzyx(double a, double b, double c) {
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    const double cc = std::cos(c), sc = std::sin(c);
    return Matrix3{cc * cb, cc * sb * sa - sc * ca, cc * sb * ca + sc * sa,
                   sc * cb, sc * sb * sa + cc * ca, sc * sb * ca - cc * sa,
                   -sb,     cb * sa,                cb * ca};
}

Points transformed(const Points& a, const Matrix3& r, const Vector3& t) {
    Points b;
    for (const Vector3& p : a) b.push_back(r * p + t);
    return b;
}

// A frame that no solver result could equal, to see that errors leave out
// alone.
Frame marker() { return Frame(Rotation::RotX(0.3), Vector3{9.0, 8.0, 7.0}); }

void expectUnchanged(const Frame& out) {
    const Frame m = marker();
    EXPECT_TRUE(out.homogeneous == m.homogeneous);
}

TEST(DualCalibrationTest, RecoversTheTransformBetweenTwoBases) {
    // Robot B sees every point as B_i = R0 A_i + t0, so the pose of B's base
    // in A's base is (R0^T, -R0^T t0).
    struct Case {
        const char* name;
        Matrix3 r0;
        Vector3 t0;  // m
    };
    const Case cases[] = {
        {"identical lists", Matrix3::Identity(), Vector3{}},
        {"pure shift", Matrix3::Identity(), Vector3{1.5, -0.4, 0.02}},
        {"facing each other", rzyx(0.0, 0.0, M_PI), Vector3{2.0, 0.0, 0.0}},
        {"general pose", rzyx(0.3, -0.5, 2.1), Vector3{-0.7, 1.9, 0.35}},
        {"upside down", rzyx(M_PI, 0.2, -0.4), Vector3{0.1, 0.2, 2.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DualCalibration cal;
        const Points a = goodTetrahedron();
        Frame out = marker();
        ASSERT_EQ(cal.Dual_Calibration(a, transformed(a, c.r0, c.t0), out), 0);
        const Matrix3 rt = c.r0.transpose();
        EXPECT_TRUE(out.rotation.matrix.isApprox(rt, 1e-9));
        EXPECT_TRUE(out.position.isApprox(-(rt * c.t0), 1e-9));
        // The cached matrix agrees with rotation and position.
        const Matrix3 cachedRotation = out.homogeneous.block<3, 3>(0, 0);
        const Vector3 cachedPosition = out.homogeneous.block<3, 1>(0, 3);
        EXPECT_TRUE(cachedRotation == out.rotation.matrix);
        EXPECT_TRUE(cachedPosition == out.position);
        EXPECT_EQ(out.homogeneous(3, 3), 1.0);
        EXPECT_EQ(out.homogeneous(3, 0), 0.0);
        // The lists were stored in millimetres.
        EXPECT_TRUE(cal.pointsA[2].isApprox(a[2] * 1000.0, 1e-9));
    }
}

TEST(DualCalibrationTest, NoisyPointsGiveAProperRotationNearTheTruth) {
    // Touching errors of up to 0.3 mm on both robots, points about 0.3 m
    // apart: the fitted rotation stays within 0.005 rad of the truth, the
    // translation within 3 mm, and the rotation is exactly orthonormal.
    const Matrix3 r0 = rzyx(-0.2, 0.4, 1.0);
    const Vector3 t0{0.9, -1.2, 0.1};
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> noise(-0.0003, 0.0003);
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        Points a = goodTetrahedron();
        Points b = transformed(a, r0, t0);
        for (Vector3& p : a) p += Vector3{noise(gen), noise(gen), noise(gen)};
        for (Vector3& p : b) p += Vector3{noise(gen), noise(gen), noise(gen)};
        DualCalibration cal;
        Frame out;
        ASSERT_EQ(cal.Dual_Calibration(a, b, out), 0);
        const Matrix3& r = out.rotation.matrix;
        EXPECT_TRUE((r.transpose() * r).isApprox(Matrix3::Identity(), 1e-12));
        EXPECT_NEAR(r.col(0).dot(r.col(1).cross(r.col(2))), 1.0, 1e-12);
        // Angle of the rotation error R0 R (identity for a perfect fit).
        const double cosErr = ((r0 * r).trace() - 1.0) / 2.0;
        EXPECT_LT(std::acos(std::min(1.0, cosErr)), 0.005);
        EXPECT_LT((out.position + r0.transpose() * t0).norm(), 0.003);
    }
}

TEST(DualCalibrationTest, PointsAfterTheFourthAreIgnored) {
    const Matrix3 r0 = rzyx(0.1, 0.2, 0.3);
    const Vector3 t0{0.5, 0.5, 0.0};
    const Points a = goodTetrahedron();
    const Points b = transformed(a, r0, t0);
    Points a5 = a, b5 = b;
    a5.push_back(Vector3{5.0, 5.0, 5.0});
    b5.push_back(Vector3{-3.0, 0.0, 1.0});
    a5.push_back(Vector3{kNaN, 0.0, 0.0});
    DualCalibration cal;
    Frame four, more;
    ASSERT_EQ(cal.Dual_Calibration(a, b, four), 0);
    ASSERT_EQ(cal.Dual_Calibration(a5, b5, more), 0);
    EXPECT_TRUE(four.homogeneous == more.homogeneous);
    EXPECT_EQ(cal.pointsA.size(), 4u);
}

TEST(DualCalibrationTest, DataJudgeCodes) {
    // Millimetres. Each case is built so that every check before the
    // expected one passes (hand-computed, see the notes).
    const Vector3 o{0, 0, 0};
    // The rounding case: points on one line whose raw cosine comes out as
    // 1 + 2^-52 (checked below) and must still count as 0 degrees.
    const Vector3 dir{5.0 / 13.0, 13.0 / 3.0, 1.0};
    struct Case {
        const char* name;
        Points points;
        int code;
    };
    const Case cases[] = {
        // Heights 10.07, 10.1, 200, 200; angles 95.8, 92.9, 135, 134.9 deg.
        {"first two 10.1 mm apart", {o, {10.1, 0, 0}, {0, 200, 0}, {0, 0, 200}}, 0},
        {"first two 9.9 mm apart", {o, {9.9, 0, 0}, {0, 200, 0}, {0, 0, 200}}, 1},
        {"third on the first", {o, {100, 0, 0}, {0, 5, 0}, {0, 0, 200}}, 2},
        {"fourth on the first", {o, {100, 0, 0}, {0, 200, 0}, {0, 0, 9.99}}, 3},
        {"third on the second", {o, {100, 0, 0}, {100, 5, 0}, {0, 0, 200}}, 4},
        {"fourth on the second", {o, {100, 0, 0}, {0, 200, 0}, {100, 0, 5}}, 5},
        {"fourth on the third", {o, {100, 0, 0}, {0, 200, 0}, {0, 200, 5}}, 6},
        {"first three on a line", {o, {100, 0, 0}, {200, 0, 0}, {0, 0, 100}}, 7},
        {"first three on a line by rounding", {o, dir * 40.0, dir * 70.0, {0, 0, 100}}, 7},
        {"fourth beyond the second", {o, {100, 0, 0}, {0, 100, 0}, {200, 0, 0}}, 8},
        {"fourth beyond the third", {o, {100, 0, 0}, {0, 100, 0}, {0, 200, 0}}, 9},
        {"fourth on the line of second and third", {o, {100, 0, 0}, {0, 100, 0}, {-100, 200, 0}}, 10},
        // Angles 135, 90, 90, 135 deg; every height is zero.
        {"square in a plane", {o, {100, 0, 0}, {0, 100, 0}, {100, 100, 0}}, 11},
        // V6 = 400 * 400 * 8; heights 15.97, 31.9, 31.9 and 8.
        {"fourth 8 mm over a large face", {o, {400, 0, 0}, {0, 400, 0}, {100, 100, 8}}, 14},
        {"not a number", {o, {100, 0, 0}, {0, 200, 0}, {0, kNaN, 200}}, 17},
        {"infinite", {o, {100, 0, 0}, {0, 200, 0}, {0, 0, HUGE_VAL}}, 17},
        {"three points", {o, {100, 0, 0}, {0, 200, 0}}, 16},
    };
    const Vector3 u = dir * 40.0, w = dir * 70.0 - dir * 40.0;
    ASSERT_GT(u.dot(w) / (u.norm() * w.norm()), 1.0) << "the rounding case lost its point";
    for (const Case& c : cases) {
        EXPECT_EQ(DualCalibration::Data_Judge(c.points), c.code) << c.name;
    }
}

TEST(DualCalibrationTest, ErrorsLeaveTheOutputAlone) {
    const Points good = goodTetrahedron();
    const Points flat{{0, 0, 0}, {0.1, 0, 0}, {0, 0.1, 0}, {0.1, 0.1, 0}};          // 11
    const Points close{{0, 0, 0}, {0.005, 0, 0}, {0, 0.2, 0}, {0, 0, 0.2}};         // 1
    Points mirrored;                                                                // 18
    for (const Vector3& p : good) mirrored.push_back(Vector3{-p.x(), p.y(), p.z()});
    Points reordered = good;                                                        // 18
    std::swap(reordered[2], reordered[3]);
    Points withNaN = good;                                                          // 17
    withNaN[1][2] = kNaN;
    struct Case {
        const char* name;
        Points a, b;
        int code;
    };
    const Case cases[] = {
        {"second list in a plane", good, flat, 11},
        {"first list bad, second good", close, good, 1},
        {"both bad: the first list's code", close, flat, 1},
        {"both bad the other way round", flat, close, 11},
        {"second list a mirror image", good, mirrored, 18},
        {"second list in another order", good, reordered, 18},
        {"not a number in the second list", good, withNaN, 17},
        {"first list too short", Points(good.begin(), good.begin() + 3), good, 16},
        {"second list too short", good, Points{}, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DualCalibration cal;
        Frame out = marker();
        EXPECT_EQ(cal.Dual_Calibration(c.a, c.b, out), c.code);
        expectUnchanged(out);
    }
}

TEST(DualCalibrationTest, ShortListsComputeNothing) {
    DualCalibration cal;
    Frame out = marker();
    const Points good = goodTetrahedron();
    ASSERT_EQ(cal.Dual_Calibration(Points(good.begin(), good.begin() + 3), good, out), 16);
    ASSERT_EQ(cal.pointsA.size(), 4u);
    ASSERT_EQ(cal.pointsB.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(cal.pointsA[i] == Vector3()) << i;
        EXPECT_TRUE(cal.pointsB[i] == Vector3()) << i;
    }
}

TEST(DualCalibrationTest, FitOfPointMatrices) {
    // A_i = R B_i + t in the points' own unit.
    const Matrix3 r = rzyx(0.7, 0.1, -1.2);
    const Vector3 t{120.0, -30.0, 400.0};
    DualCalibration::PointMatrix A, B;
    const Points b = goodTetrahedron();
    for (int i = 0; i < 4; ++i) {
        const Vector3 bi = b[i] * 1000.0;
        const Vector3 ai = r * bi + t;
        for (int c = 0; c < 3; ++c) {
            B(i, c) = bi[c];
            A(i, c) = ai[c];
        }
    }
    Frame out = marker();
    ASSERT_EQ(DualCalibration::method_2(A, B, out), 0);
    EXPECT_TRUE(out.rotation.matrix.isApprox(r, 1e-9));
    EXPECT_TRUE(out.position.isApprox(t, 1e-7));

    // Every B point the same: no differences to fit.
    DualCalibration::PointMatrix same;
    for (int i = 0; i < 4; ++i) same(i, 0) = 1.0;
    out = marker();
    EXPECT_EQ(DualCalibration::method_2(A, same, out), 15);
    expectUnchanged(out);
    // A not-a-number matrix is no fit either.
    DualCalibration::PointMatrix bad = B;
    bad(2, 1) = kNaN;
    EXPECT_EQ(DualCalibration::method_2(A, bad, out), 15);
    expectUnchanged(out);
}

TEST(DualCalibrationTest, NormalizedGivesTheNearestOrthogonalMatrix) {
    // A rotation scaled unevenly along its own axes: the nearest orthogonal
    // matrix is the rotation itself.
    const Matrix3 r = rzyx(0.4, -0.3, 0.9);
    const Matrix3 s{1.2, 0, 0, 0, 0.9, 0, 0, 0, 1.05};
    Matrix3 m = r * s;
    DualCalibration::Normalized(m);
    EXPECT_TRUE(m.isApprox(r, 1e-12));
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
