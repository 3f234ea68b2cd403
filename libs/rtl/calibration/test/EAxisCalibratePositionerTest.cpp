#include <gtest/gtest.h>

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
constexpr auto kPositioner = v::tpl::EAXIS_SCHEME_POSITIONER;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One modified-DH link from the axis before: a (m), alpha (deg), d (m),
// theta (deg).
struct Link {
    double a, alpha, d, theta;
};

// The axis frames of a positioner whose first axis has the frame base and
// whose further axes follow by the links.
std::vector<Frame> axisFrames(const Frame& base, const std::vector<Link>& links) {
    std::vector<Frame> frames{base};
    for (const Link& l : links)
        frames.push_back(compose(frames.back(),
                                 Frame::MDH(l.a, l.alpha * v::mbl::deg2rad, l.d, l.theta * v::mbl::deg2rad, 0.0, 0.0)));
    return frames;
}

// Each axis turns a point on its own part through the three angles (deg),
// the other axes standing still. The operator lists the axes from the
// workpiece end, so axis k goes into row n - 1 - k.
EAxisCalibrate::PointTable touchPoints(const std::vector<Frame>& axes, const double angles[3],
                                       double noise = 0.0, unsigned seed = 1) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> jitter(-noise, noise);
    EAxisCalibrate::PointTable table;
    const int n = static_cast<int>(axes.size());
    for (int k = 0; k < n; ++k) {
        const Frame& f = axes[k];
        const double radius = 0.25 + 0.05 * k, phase = 0.7 + k;
        const Vector3 start =
            f * Vector3{radius * std::cos(phase), radius * std::sin(phase), 0.1};
        for (int j = 0; j < 3; ++j) {
            Vector3 p = turnAbout(start, f.position, schemetest::column(f, 2), angles[j] * v::mbl::deg2rad);
            if (noise > 0.0) p += Vector3{jitter(gen), jitter(gen), jitter(gen)};
            for (int c = 0; c < 3; ++c) table(n - 1 - k, 3 * j + c) = p[c];
        }
    }
    return table;
}

const double kWideTurns[3] = {0.0, 50.0, 110.0};

int runIndependent(EAxisCalibrate& cal, int n, const EAxisCalibrate::PointTable& points) {
    cal.init();
    return cal.execute(n, kIndependent, kPositioner, Vector6(), EAxisCalibrate::AxisPositionTable(),
                       points);
}

TEST(EAxisCalibratePositionerTest, IndependentAxesAreRecoveredFromTheirCircles) {
    // Every axis frame of a positioner built from known links sits on the
    // common normals, so the solver must give back the first frame and the
    // links (the last axis has its origin on the normal: d = 0, theta = 0).
    const Frame tilted(Rotation(rzyx(0.3, -0.2, 1.1)), Vector3{1.2, -0.4, 0.3});
    struct Case {
        const char* name;
        Frame base;
        std::vector<Link> links;
    };
    const Case cases[] = {
        {"perpendicular axes 0.2 m apart", Frame(Vector3{1.5, 0.2, 0.0}), {{0.2, 90, 0, 0}}},
        {"perpendicular axes that meet", tilted, {{0.0, 90, 0, 0}}},
        // x0 follows the normal towards axis 1, so the twist comes out
        // negative.
        {"perpendicular axes, negative twist", tilted, {{0.2, -90, 0, 0}}},
        {"axes 10 degrees apart", tilted, {{0.15, 10, 0, 0}}},
        {"tilt, turn and swivel", tilted, {{0.3, 60, 0.15, 30}, {0.1, 120, 0, 0}}},
        // The middle axis's origin lies 5 mm behind the next normal: its
        // offset is too small to read through sin(alpha) and must keep its
        // sign.
        {"small negative offset", tilted, {{0.3, 90, -0.005, 20}, {0.2, 90, 0, 0}}},
        {"small positive offset", tilted, {{0.3, 90, 0.004, -25}, {0.2, 90, 0, 0}}},
        {"four axes",
         Frame(Rotation(rzyx(-1.0, 0.5, 0.2)), Vector3{0.0, 2.0, -0.5}),
         {{0.2, 45, 0.1, 10}, {0.25, 100, -0.2, -40}, {0.1, 70, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Frame> axes = axisFrames(c.base, c.links);
        const int n = static_cast<int>(axes.size());
        EAxisCalibrate cal;
        ASSERT_EQ(runIndependent(cal, n, touchPoints(axes, kWideTurns)), 0);
        EXPECT_TRUE(cal.firstAxisFrame.homogeneous.isApprox(c.base.homogeneous, 1e-9));
        EXPECT_TRUE(cal.baseFrame.homogeneous.isApprox(c.base.homogeneous, 1e-9));
        EXPECT_TRUE(cal.dhRows[0] == EAxisCalibrate::DhRow());
        for (int i = 1; i < n; ++i) {
            const Link& l = c.links[i - 1];
            const EAxisCalibrate::DhRow& r = cal.dhRows[i];
            EXPECT_NEAR(r[0], l.a, 1e-9) << "a" << i;
            EXPECT_NEAR(r[1], l.alpha, 1e-7) << "alpha" << i;
            EXPECT_NEAR(r[2], l.d, 1e-9) << "d" << i;
            EXPECT_NEAR(r[3], l.theta, 1e-7) << "theta" << i;
        }
        for (int i = 0; i < n; ++i) {
            const EAxisCalibrate::AxisVectors& v = cal.axisVectors[i];
            EXPECT_TRUE(v.z.isApprox(schemetest::column(axes[i], 2), 1e-9)) << i;
            EXPECT_TRUE(v.origin.isApprox(axes[i].position, 1e-9)) << i;
        }
        for (int i = n; i < EAxisCalibrate::kAxisSlots; ++i)
            EXPECT_TRUE(cal.axisVectors[i].z == Vector3()) << i;
    }
}

TEST(EAxisCalibratePositionerTest, NoisyTouchesStayCloseToTheTrueLinks) {
    // Touching errors of up to 0.05 mm on circles of 0.25 m and more: links
    // within 1 mm and 0.1 degree.
    const Frame base(Rotation(rzyx(0.3, -0.2, 1.1)), Vector3{1.2, -0.4, 0.3});
    const std::vector<Link> links{{0.3, 60, 0.15, 30}, {0.1, 120, 0, 0}};
    const std::vector<Frame> axes = axisFrames(base, links);
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        EAxisCalibrate cal;
        ASSERT_EQ(runIndependent(cal, 3, touchPoints(axes, kWideTurns, 5e-5, seed)), 0);
        for (int i = 1; i < 3; ++i) {
            const Link& l = links[i - 1];
            EXPECT_NEAR(cal.dhRows[i][0], l.a, 1e-3);
            EXPECT_NEAR(cal.dhRows[i][1], l.alpha, 0.1);
            EXPECT_NEAR(cal.dhRows[i][2], l.d, 1e-3);
            EXPECT_NEAR(cal.dhRows[i][3], l.theta, 0.1);
        }
        EXPECT_LT((cal.firstAxisFrame.position - base.position).norm(), 1e-3);
        // The first frame stays a proper rotation.
        const Matrix3& r = cal.firstAxisFrame.rotation.matrix;
        EXPECT_TRUE((r.transpose() * r).isApprox(Matrix3::Identity(), 1e-9));
    }
}

TEST(EAxisCalibratePositionerTest, SingleIndependentAxis) {
    // Without a second axis, x is the horizontal direction z x (0, 0, 1),
    // or (1, 0, 0) for a vertical axis; the origin is the circle centre.
    struct Case {
        const char* name;
        Matrix3 rotation;  // of the generating frame; its z is the axis
        Vector3 x;
    };
    const Case cases[] = {
        {"vertical", Matrix3::Identity(), Vector3{1, 0, 0}},
        {"along x", rzyx(0.0, M_PI / 2, 0.0), Vector3{0, -1, 0}},
        {"tilted", rzyx(0.4, 0.3, 0.0), Vector3()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Frame axis(Rotation(c.rotation), Vector3{0.8, -0.3, 0.4});
        EAxisCalibrate cal;
        ASSERT_EQ(runIndependent(cal, 1, touchPoints({axis}, kWideTurns)), 0);
        const Vector3 z = schemetest::column(axis, 2);
        const Vector3 horizontal = z.cross(Vector3{0, 0, 1});
        const Vector3 x = c.x == Vector3() ? horizontal / horizontal.norm() : c.x;
        const EAxisCalibrate::AxisVectors& v = cal.axisVectors[0];
        EXPECT_TRUE(v.z.isApprox(z, 1e-12));
        EXPECT_TRUE(v.x.isApprox(x, 1e-12));
        EXPECT_TRUE(v.y.isApprox(z.cross(x), 1e-12));
        // Touch points sit 0.1 m up the axis from the generating frame.
        EXPECT_TRUE(v.origin.isApprox(axis.position + 0.1 * z, 1e-12));
        EXPECT_TRUE(cal.dhRows[0] == EAxisCalibrate::DhRow());
    }
}

TEST(EAxisCalibratePositionerTest, RejectedTouches) {
    const Frame base(Rotation(rzyx(0.3, -0.2, 1.1)), Vector3{1.2, -0.4, 0.3});
    const std::vector<Frame> two = axisFrames(base, {{0.2, 90, 0, 0}});
    const double small[3] = {0.0, 25.0, 110.0};
    const double smallThird[3] = {0.0, 110.0, 25.0};
    // Only the first point is compared with the others.
    const double closeLastTwo[3] = {0.0, 100.0, 110.0};
    EAxisCalibrate::PointTable collinear = touchPoints(two, kWideTurns);
    for (int c = 0; c < 3; ++c) collinear(1, 6 + c) = 2 * collinear(1, 3 + c) - collinear(1, c);
    EAxisCalibrate::PointTable nan = touchPoints(two, kWideTurns);
    nan(0, 4) = kNaN;

    struct Case {
        const char* name;
        int dof;
        EAxisCalibrate::PointTable points;
        int code;
    };
    const Case cases[] = {
        {"second point 25 degrees on", 2, touchPoints(two, small), 3},
        {"third point 25 degrees on", 2, touchPoints(two, smallThird), 3},
        {"last two points close", 2, touchPoints(two, closeLastTwo), 0},
        {"axes 3 degrees apart", 2, touchPoints(axisFrames(base, {{0.15, 3, 0, 0}}), kWideTurns), 4},
        {"axes 10 degrees apart", 2, touchPoints(axisFrames(base, {{0.15, 10, 0, 0}}), kWideTurns), 0},
        {"three points on a line", 2, collinear, 4},
        {"not a number", 2, nan, 4},
        // Nothing would be computed for nine axes: never a success.
        {"nine axes", 9, touchPoints(axisFrames(base, std::vector<Link>(8, {0.2, 90, 0, 0})),
                                     kWideTurns), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EAxisCalibrate cal;
        EXPECT_EQ(runIndependent(cal, c.dof, c.points), c.code);
        EXPECT_EQ(cal.getError(), c.code);
    }
}

// A robot stands on a turntable whose axis is the world z axis, mounted at
// offset (0.6, -0.2, 0) from it; it touches one fixed point at two table
// positions. Seen from the robot the axis stays at -offset.
struct Turntable {
    Vector3 offset{0.6, -0.2, 0.0};
    Vector3 fixedPoint{1.5, 0.4, 0.3};

    Vector3 seenAt(double q) const {
        return rzyx(0.0, 0.0, -q) * fixedPoint - offset;
    }
};

int runSerial(EAxisCalibrate& cal, double q1, double q2, const Vector6& reference = Vector6(),
              double secondZ = 0.0, int dof = 1) {
    const Turntable table;
    EAxisCalibrate::PointTable points;
    const Vector3 p1 = table.seenAt(q1), p2 = table.seenAt(q2);
    for (int c = 0; c < 3; ++c) {
        points(0, c) = p1[c];
        points(0, 3 + c) = p2[c];
    }
    points(0, 5) += secondZ;
    EAxisCalibrate::AxisPositionTable positions;
    positions(0, 0) = q1;
    positions(0, 1) = q2;
    cal.init();
    return cal.execute(dof, kSerial, kPositioner, reference, positions, points);
}

TEST(EAxisCalibratePositionerTest, SerialTurntableCentre) {
    struct Case {
        const char* name;
        double turn;  // deg
        int code;
    };
    const Case cases[] = {
        {"40 degrees", 40, 0},
        {"-40 degrees", -40, 0},
        {"120 degrees", 120, 0},
        {"29 degrees", 29, 3},
        {"-29 degrees", -29, 3},
        {"a turn and 40 degrees", 400, 0},
        // The point comes back where it was: no centre can be found.
        {"a whole turn", 360, 3},
        // Effectively 10 degrees the other way.
        {"350 degrees", 350, 3},
    };
    const Vector3 expected = -Turntable().offset;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EAxisCalibrate cal;
        ASSERT_EQ(runSerial(cal, 0.3, 0.3 + c.turn * v::mbl::deg2rad), c.code);
        if (c.code != 0) continue;
        EXPECT_TRUE(cal.firstAxisFrame.position.isApprox(expected, 1e-12));
        EXPECT_TRUE(cal.firstAxisFrame.rotation.matrix == Matrix3::Identity());
        EXPECT_TRUE(cal.baseFrame.homogeneous.isApprox(cal.firstAxisFrame.homogeneous, 0.0));
        EXPECT_TRUE(cal.dhRows[0] == EAxisCalibrate::DhRow());
        // Axis vectors are not part of this method's result.
        EXPECT_TRUE(cal.axisVectors[0].z == Vector3());
    }
}

TEST(EAxisCalibratePositionerTest, SerialTurntableUsesOnlyTheHorizontalPlane) {
    EAxisCalibrate flat, lifted;
    ASSERT_EQ(runSerial(flat, 0.1, 1.0), 0);
    ASSERT_EQ(runSerial(lifted, 0.1, 1.0, Vector6(), 0.25), 0);
    EXPECT_TRUE(flat.baseFrame.homogeneous == lifted.baseFrame.homogeneous);
}

TEST(EAxisCalibratePositionerTest, SerialTurntableRejections) {
    EAxisCalibrate cal;
    EXPECT_EQ(runSerial(cal, 0.0, 1.0, Vector6(), 0.0, 2), 1);
    EXPECT_EQ(cal.getError(), 1);
    // A position that is not a number must not come back as a centre.
    EXPECT_EQ(runSerial(cal, 0.0, kNaN), 4);
    EXPECT_EQ(runSerial(cal, 0.0, 1.0, Vector6{kNaN, 0, 0, 0, 0, 0}), 4);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
