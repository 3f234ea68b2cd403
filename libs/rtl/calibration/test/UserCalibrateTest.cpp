/*
 * Checks that three taught points give back the user frame they were laid out from. Point 1 is the
 * origin, the leg from 1 to 2 sets one axis and point 3 picks the side of a second, with OriType
 * naming the two. Known frames are turned into points, run through init, execute and getResult,
 * and compared. Points that fix no frame must be refused with the earlier angles kept.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "TeachGeometry.h"
#include "rtl/calibration/UserCalibrate.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using teach::M3;
using teach::V3;
using v::rtl::CalibPose;
using v::rtl::CalibPoses;
using v::rtl::CalibResult;
using v::rtl::OriType;
using v::rtl::UserCalibrate;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Per OriType: the frame axis along point 1 -> 2, and the axis towards whose
// positive side point 3 lies.
constexpr int kAxesOf[6][2] = {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}};

CalibPose point(const V3& p) { return {p.x[0], p.x[1], p.x[2], 0.0, 0.0, 0.0}; }

TEST(UserCalibrateTest, FloorFrameFromThreePointsHasNoRotation) {
    UserCalibrate calib;
    calib.init();
    ASSERT_EQ(calib.execute({{0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0}},
                            v::rtl::ORI_X_THEN_Y),
              0);
    const CalibResult r = calib.getResult();
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(r.pose[i], 0.0, 1e-15) << i;
}

// The onward distance pushes point 3 along the first axis, so the corner at point 2 need not be
// square and only the part across the first leg may count. In the first case point 3 lies 0.3 +
// 0.1 = 0.4 m along the first axis and 0.2 m along the second.
TEST(UserCalibrateTest, RecoversTaughtFrameForEveryAxisChoice) {
    struct Case {
        const char* name;
        V3 origin;
        double rx, ry, rz;
        double first, second, onward;  // metres along the frame's axes
    };
    const Case cases[] = {
        {"table corner turned about z", {{0.6, -0.2, 0.05}}, 0.0, 0.0, 0.8, 0.3, 0.2, 0.1},
        {"inclined fixture", {{0.4, 0.3, 0.2}}, 0.5, -0.4, 2.5, 0.1, 0.08, 0.0},
        {"fixture hung upside down", {{-0.3, 0.5, 1.1}}, v::mbl::PI, 0.2, -1.0, 0.2, 0.05, -0.3},
        {"short legs of 2 mm", {{0.1, 0.1, 0.1}}, 0.2, 0.3, 0.4, 0.002, 0.002, 0.0},
    };
    for (const auto& c : cases) {
        for (int o = 0; o < 6; ++o) {
            const std::string what = std::string(c.name) + " OriType " + std::to_string(o);
            const M3 frame = teach::rpy(c.rx, c.ry, c.rz);
            const V3 a = teach::column(frame, kAxesOf[o][0]);
            const V3 b = teach::column(frame, kAxesOf[o][1]);
            const V3 p2 = teach::add(c.origin, teach::scale(a, c.first));
            const V3 p3 =
                teach::add(p2, teach::add(teach::scale(b, c.second), teach::scale(a, c.onward)));
            UserCalibrate calib;
            calib.init();
            ASSERT_EQ(
                calib.execute({point(c.origin), point(p2), point(p3)}, static_cast<OriType>(o)), 0)
                << what;
            const CalibResult r = calib.getResult();
            for (int i = 0; i < 3; ++i) EXPECT_EQ(r.pose[i], c.origin.x[i]) << what << " " << i;
            // Compared as matrices because different angle triples can describe one rotation: the
            // upside-down case has rx = pi, which could equally come back as -pi.
            const M3 have = teach::rpy(r.pose[3], r.pose[4], r.pose[5]);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    EXPECT_NEAR(have.a[i][j], frame.a[i][j], 1e-9)
                        << what << " (" << i << "," << j << ")";
            // A determinant of +1 rules out a mirrored frame, which a wrong sign on the third axis
            // would give.
            EXPECT_NEAR(teach::det(have), 1.0, 1e-12) << what;
            // Three points leave nothing over to measure a fit error with, so the errors must be
            // exactly zero.
            EXPECT_EQ(r.maxError, 0.0) << what;
            EXPECT_EQ(r.minError, 0.0) << what;
            EXPECT_EQ(r.meanError, 0.0) << what;
        }
    }
}

TEST(UserCalibrateTest, PointsThatDefineNoFrameAreRefusedAndKeepTheAngles) {
    struct Case {
        const char* name;
        CalibPoses points;
        int o;
    };
    // Legs of 0.5 mm are refused here and legs of 2 mm accepted above, so the limit lies between
    // them.
    const Case cases[] = {
        {"second point 0.5 mm from the first", {{0, 0, 0}, {0.0005, 0, 0}, {0.0005, 0.1, 0}}, 0},
        {"third point 0.5 mm from the second", {{0, 0, 0}, {0.1, 0, 0}, {0.1, 0.0005, 0}}, 0},
        {"all three in one place", {{0.2, 0.2, 0.2}, {0.2, 0.2, 0.2}, {0.2, 0.2, 0.2}}, 0},
        {"three points on one line", {{0, 0, 0}, {0.1, 0.1, 0}, {0.3, 0.3, 0}}, 0},
        {"third point back on the line", {{0, 0, 0}, {0.1, 0, 0}, {0.05, 0, 0}}, 3},
        {"coordinate not a number", {{0, 0, 0}, {0.1, kNaN, 0}, {0.1, 0.1, 0}}, 0},
        {"infinite coordinate",
         {{0, 0, 0}, {0.1, 0, 0}, {0.1, std::numeric_limits<double>::infinity(), 0}},
         0},
        {"two points", {{0, 0, 0}, {0.1, 0, 0}}, 0},
        {"OriType 6", {{0, 0, 0}, {0.1, 0, 0}, {0.1, 0.1, 0}}, 6},
        {"OriType -1", {{0, 0, 0}, {0.1, 0, 0}, {0.1, 0.1, 0}}, -1},
    };
    for (const auto& c : cases) {
        UserCalibrate calib;
        calib.init();
        // A frame turned 90 degrees about z, taught first.
        ASSERT_EQ(calib.execute({{0, 0, 0}, {0, 0.1, 0}, {-0.1, 0.1, 0}}, v::rtl::ORI_X_THEN_Y), 0)
            << c.name;
        const CalibResult before = calib.getResult();
        // The kept angle has to be non-zero, or a result reset to zero could pass as kept.
        ASSERT_NEAR(before.pose[5], v::mbl::PI / 2, 1e-12) << c.name;
        EXPECT_EQ(calib.execute(c.points, static_cast<OriType>(c.o)), UserCalibrate::kOriRejected)
            << c.name;
        const CalibResult r = calib.getResult();
        // Covers the angles only; the position after a refusal is not checked.
        for (int i = 3; i < 6; ++i) EXPECT_EQ(r.pose[i], before.pose[i]) << c.name << " " << i;
    }
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
