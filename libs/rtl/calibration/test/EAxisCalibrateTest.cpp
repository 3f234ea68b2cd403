/*
 * Runs EAxisCalibrate on small hand-made point tables and compares what it stores with values
 * worked out by hand or by the schemetest helpers, which share no code with the solver. A run goes
 * through execute(), which returns a status and fills public fields such as pointTable,
 * firstAxisFrame, baseFrame and dhRows; the tests read those fields directly. Errors outlive a
 * run, so init() is called wherever one object has to start afresh. The static helpers for angle,
 * rotation and circle centre are tested on their own, without an object.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "SchemeGeometry.h"
#include "mbl/Frame.h"
#include "rtl/calibration/EAxisCalibrate.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using v::mbl::deg2rad;
using schemetest::rzyx;
using schemetest::turnAbout;
using v::mbl::Frame;
using v::mbl::Matrix3;
using v::mbl::Rotation;
using v::mbl::Vector3;
using v::mbl::Vector6;
using v::rtl::EAxisCalibrate;

constexpr auto kIndependent = v::tpl::EAXIS_INSTALL_INDEPENDENT;
constexpr auto kSerial = v::tpl::EAXIS_INSTALL_SERIAL;
constexpr auto kLinear = v::tpl::EAXIS_SCHEME_LINEAR;
constexpr auto kPositioner = v::tpl::EAXIS_SCHEME_POSITIONER;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One linear axis along x by 0.5 m from (0.2, 0.1, 0): a run that succeeds.
EAxisCalibrate::PointTable oneTrackAxis() {
    // Row is the taught point and column its coordinate. Cells not set here stay at the zero of a
    // new table, so both points lie at z = 0.
    EAxisCalibrate::PointTable t;
    t(0, 0) = 0.2;
    t(0, 1) = 0.1;
    t(1, 0) = 0.7;
    t(1, 1) = 0.1;
    return t;
}

// Compares each field with a default-constructed value by exact equality, so a leftover of any
// size fails. schemeKind is the one scalar here that resets to 1 instead of 0.
void expectResetState(const EAxisCalibrate& cal) {
    for (const EAxisCalibrate::AxisVectors& a : cal.axisVectors) {
        EXPECT_TRUE(a.x == Vector3() && a.y == Vector3() && a.z == Vector3() &&
                    a.origin == Vector3());
    }
    EXPECT_TRUE(cal.pointTable == EAxisCalibrate::PointTable());
    for (const EAxisCalibrate::DhRow& r : cal.dhRows) EXPECT_TRUE(r == EAxisCalibrate::DhRow());
    EXPECT_TRUE(cal.referencePose == Vector6());
    EXPECT_TRUE(cal.axisPositions == EAxisCalibrate::AxisPositionTable());
    EXPECT_TRUE(cal.baseFrame.homogeneous == Frame().homogeneous);
    EXPECT_TRUE(cal.firstAxisFrame.homogeneous == Frame().homogeneous);
    EXPECT_EQ(cal.installKind, 0);
    EXPECT_EQ(cal.schemeKind, 1);
    EXPECT_EQ(cal.dof, 0);
    EXPECT_EQ(cal.errorCode, 0);
}

TEST(EAxisCalibrateTest, ConstructionAndInitLeaveTheResetState) {
    EAxisCalibrate cal;
    expectResetState(cal);
    // The inputs are non-zero in the pose, the positions and the table, so a field that init()
    // forgets would show up below.
    ASSERT_EQ(cal.execute(1, kSerial, kLinear, Vector6{1, 2, 3, 0.1, 0.2, 0.3},
                          EAxisCalibrate::AxisPositionTable{1, 2, 3}, oneTrackAxis()),
              0);
    // A rejected run on top of the good one: init() then has both old results and a pending error
    // code to clear.
    EXPECT_EQ(cal.execute(0, kSerial, kLinear, Vector6(), {}, {}), 1);
    cal.init();
    expectResetState(cal);
}

TEST(EAxisCalibrateTest, ExecuteRejectsItsInput) {
    struct Case {
        const char* name;
        int dof;
        v::tpl::EAxisSchemeType type;
        int code;
    };
    // Both ends of the axis count and an enum value outside the known types. The last case passes
    // a valid count and table, so only the type can be the cause of its 4.
    const Case cases[] = {
        {"no axes", 0, kLinear, 1},
        {"ten axes", 10, kLinear, 1},
        {"negative count", -3, kPositioner, 1},
        // Nothing would be computed, and an identity base would be stored
        // as the scheme's geometry.
        {"unknown scheme type", 1, static_cast<v::tpl::EAxisSchemeType>(2), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EAxisCalibrate cal;
        EXPECT_EQ(cal.execute(c.dof, kIndependent, c.type, Vector6(), {}, oneTrackAxis()), c.code);
        EXPECT_EQ(cal.getError(), c.code);
        // A bad count must be refused before the table is stored. For code 4 the table is left
        // open, but base frame and DH rows must be untouched in both cases.
        if (c.code == 1) {
            EXPECT_TRUE(cal.pointTable == EAxisCalibrate::PointTable());
        }
        EXPECT_TRUE(cal.baseFrame.homogeneous == Frame().homogeneous);
        for (const EAxisCalibrate::DhRow& r : cal.dhRows) EXPECT_TRUE(r == EAxisCalibrate::DhRow());
    }
}

// The return value belongs to the run, while getError() keeps an earlier failure until init().
// After a failed and then a good run execute() gives 0 and getError() still gives 1, so the two
// must not be used in place of each other.
TEST(EAxisCalibrateTest, ASuccessDoesNotClearAnEarlierError) {
    EAxisCalibrate cal;
    ASSERT_EQ(cal.execute(0, kIndependent, kLinear, Vector6(), {}, {}), 1);
    EXPECT_EQ(cal.execute(1, kIndependent, kLinear, Vector6(), {}, oneTrackAxis()), 0);
    EXPECT_EQ(cal.getError(), 1);
    cal.init();
    EXPECT_EQ(cal.execute(1, kIndependent, kLinear, Vector6(), {}, oneTrackAxis()), 0);
    EXPECT_EQ(cal.getError(), 0);
}

TEST(EAxisCalibrateTest, BaseFrameIsSeenFromTheReferencePose) {
    // base = P^-1 * first, with P from the reference pose: rotation R and
    // translation t give base rotation R^T Rf and position R^T (pf - t).
    const Vector6 reference{0.3, -1.2, 0.45, 0.2, -0.6, 2.5};
    // The reference holds the position in elements 0 to 2 and the angles about x, y and z, in
    // radians, in 3 to 5. All are non-zero, so a swapped order or a missed transpose changes the
    // result.
    const Matrix3 r = rzyx(reference[3], reference[4], reference[5]);
    const Vector3 t{reference[0], reference[1], reference[2]};
    EAxisCalibrate cal;
    ASSERT_EQ(cal.execute(1, kIndependent, kLinear, reference, {}, oneTrackAxis()), 0);
    // The expected matrix is listed by rows, so the axes are its columns: x = (0, -1, 0), y = (0,
    // 0, -1) and z = (1, 0, 0), z pointing from the first taught point to the second.
    const Frame& first = cal.firstAxisFrame;
    // x = z x (0, 0, 1) for the axis along x, y = z x x.
    EXPECT_TRUE(first.rotation.matrix.isApprox(Matrix3{0, 0, 1, -1, 0, 0, 0, -1, 0}, 1e-12));
    EXPECT_TRUE(first.position.isApprox(Vector3{0.2, 0.1, 0.0}, 0.0));
    EXPECT_TRUE(cal.baseFrame.rotation.matrix.isApprox(r.transpose() * first.rotation.matrix, 1e-12));
    EXPECT_TRUE(cal.baseFrame.position.isApprox(r.transpose() * (first.position - t), 1e-12));
    EXPECT_EQ(cal.baseFrame.homogeneous(3, 3), 1.0);

    Frame base;
    EAxisCalibrate::DhRows rows;
    // A stray value in a row beyond the single axis. getDHResult() has to overwrite the whole
    // array, not just the rows in use, or the 5.0 would survive.
    rows[3][2] = 5.0;
    cal.getDHResult(base, rows);
    EXPECT_TRUE(base.homogeneous == cal.baseFrame.homogeneous);
    for (int i = 0; i < EAxisCalibrate::kAxisSlots; ++i) EXPECT_TRUE(rows[i] == cal.dhRows[i]) << i;
}

TEST(EAxisCalibrateTest, NonFiniteReferenceIsNoResult) {
    // The base frame is a result too: a broken reference must not pass.
    EAxisCalibrate cal;
    // One NaN in the position is enough to refuse the run, although the point table itself is
    // good.
    EXPECT_EQ(cal.execute(1, kIndependent, kLinear, Vector6{0, kNaN, 0, 0, 0, 0}, {},
                          oneTrackAxis()),
              4);
    cal.init();
    // The infinite value is an angle this time. Its sine and cosine are NaN, so it would spoil the
    // rotation and not just the position.
    EXPECT_EQ(cal.execute(1, kIndependent, kLinear, Vector6{0, 0, 0, 0, HUGE_VAL, 0}, {},
                          oneTrackAxis()),
              4);
}

TEST(EAxisCalibrateTest, PositionerRowsAreTakenFromTheWorkpieceEnd) {
    // For a positioner of n >= 2 axes row k of the table is input row
    // n - 1 - k; rows from n on stay zero. Tracks and single axes keep the
    // input order.
    EAxisCalibrate::PointTable in;
    // Each cell gets its own number, so a wrong row or a wrong column is told apart. With three
    // axes pointTable(0, 4) must be in(2, 4) = 24 and pointTable(2, 4) must be in(0, 4) = 4.
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 10; ++c) in(r, c) = 10 * r + c;
    EAxisCalibrate cal;
    // Only the stored table matters here, so the status is not checked. Input row 3 holds 30 to
    // 39, yet row 3 of the stored table must be zero.
    cal.execute(3, kIndependent, kPositioner, Vector6(), {}, in);
    for (int c = 0; c < 10; ++c) {
        EXPECT_EQ(cal.pointTable(0, c), in(2, c));
        EXPECT_EQ(cal.pointTable(1, c), in(1, c));
        EXPECT_EQ(cal.pointTable(2, c), in(0, c));
        EXPECT_EQ(cal.pointTable(3, c), 0.0);
    }
    cal.init();
    cal.execute(1, kIndependent, kPositioner, Vector6(), {}, in);
    EXPECT_TRUE(cal.pointTable == in);
    cal.init();
    // A track keeps the whole table, also the rows past its third axis, unlike the reversed
    // positioner table.
    cal.execute(3, kIndependent, kLinear, Vector6(), {}, in);
    EXPECT_TRUE(cal.pointTable == in);
}

TEST(EAxisCalibrateTest, AngleBetweenVectors) {
    struct Case {
        const char* name;
        Vector3 u, v;
        double degrees;
    };
    const Vector3 w{0.3, -0.4, 1.2};
    // The vectors differ in length because only direction may count. For 45 degrees the dot
    // product is 3 and the lengths are 1 and 3 * sqrt(2), which gives a cosine of 0.7071; for 135
    // degrees it is -2 over 2 * sqrt(2). The angle has no sign.
    const Case cases[] = {
        {"equal", w, w, 0.0},
        {"perpendicular", {1, 0, 0}, {0, 2, 0}, 90.0},
        {"opposite", w, -w, 180.0},
        {"45 degrees", {1, 0, 0}, {3, 3, 0}, 45.0},
        {"135 degrees", {0, 0, 2}, {0, 1, -1}, 135.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(EAxisCalibrate::getDecAngle(c.u, c.v), c.degrees, 1e-12) << c.name;
    }
    // Stricter than the table above: equal vectors must give exactly zero. A cosine rounded to
    // just below 1 would give a small angle through acos, and one just above 1 would give NaN.
    EXPECT_EQ(EAxisCalibrate::getDecAngle(w, w), 0.0);
}

TEST(EAxisCalibrateTest, RotationAboutAnAxis) {
    const Vector3 k = Vector3{1, -2, 0.5} / Vector3{1, -2, 0.5}.norm();
    const Vector3 p{0.4, 0.9, -0.3};
    // getRotation() takes degrees and turnAbout() radians, hence the factor. The negative angle
    // fixes the sense of rotation, and 270 goes past a half turn.
    for (double angle : {0.0, 30.0, -75.0, 180.0, 270.0}) {
        const Matrix3 r = EAxisCalibrate::getRotation(k, angle);
        EXPECT_TRUE((r * p).isApprox(turnAbout(p, Vector3(), k, angle * v::mbl::deg2rad), 1e-12)) << angle;
    }
    // A quarter turn about z takes x to y.
    EXPECT_TRUE((EAxisCalibrate::getRotation({0, 0, 1}, 90.0) * Vector3{1, 0, 0})
                    .isApprox(Vector3{0, 1, 0}, 1e-15));
}

TEST(EAxisCalibrateTest, CircleCentre) {
    const Vector3 centre{0.4, -1.1, 0.7};
    const Vector3 k = Vector3{0.2, 0.5, 1.0} / Vector3{0.2, 0.5, 1.0}.norm();
    // The cross product is normal to k, so the start lies 0.3 from the centre in the circle's
    // plane. The other two points are the start turned by 1.0 and 2.5 rad about k, unevenly
    // spaced.
    const Vector3 start = centre + 0.3 * k.cross(Vector3{1, 0, 0}).normalized();
    const Vector3 a = start, b = turnAbout(start, centre, k, 1.0),
                  c = turnAbout(start, centre, k, 2.5);
    EXPECT_TRUE(EAxisCalibrate::getCenter(a, b, c).isApprox(centre, 1e-12));
    // Points on a line have no circle, also when rounding bends the line a
    // little (3a - a is not exactly 2a).
    EXPECT_FALSE(EAxisCalibrate::getCenter(a, 2.0 * a, 3.0 * a).allFinite());
    // Exactly collinear points, where the cross product of the chords is zero without rounding.
    // getCenter() has no status, so a caller has to test the result with allFinite().
    EXPECT_FALSE(EAxisCalibrate::getCenter(Vector3(), Vector3{1, 0, 0}, Vector3{2, 0, 0}).allFinite());
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
