/*
 * Checks that the payload estimator recovers mass and centre of gravity from four force-torque
 * readings at four tool orientations. The helpers form a forward model: a chosen payload and poses
 * in degrees give the wrench a sensor would report, and the same poses become the estimator's
 * radian matrix. Load_identification must return that payload from the pair, to rounding for clean
 * data and closely under noise. Other tests hold it to its refusals, where poses are too alike or
 * too flat or input is not finite, with a status code and zeroed outputs.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "TeachGeometry.h"
#include "rtl/calibration/TCPLoadCalib.h"

namespace {

using v::mbl::deg2rad;
using teach::M3;
using teach::V3;
using v::mbl::Vector3;
using v::rtl::TCPLoadCalib;
using Angles = std::array<std::array<double, 3>, 4>;  // per pose a, b, c (deg)

// Has to agree with the gravity constant inside the estimator: the mass checks allow 1e-9 kg, and
// 9.8 against 9.81 would shift a 1 kg result by about 0.001 kg.
constexpr double kG = 9.8;

// Ground truth in kg, metres, N and N m. The centre is in the sensor frame, and the offsets are
// the same in every pose, which is what separates them from gravity. The brace lists below rely on
// this member order.
struct Payload {
    double mass;
    V3 centre;
    V3 forceOffset;
    V3 torqueOffset;
};

V3 cross(const V3& a, const V3& b) {
    return V3{{a.x[1] * b.x[2] - a.x[2] * b.x[1], a.x[2] * b.x[0] - a.x[0] * b.x[2],
               a.x[0] * b.x[1] - a.x[1] * b.x[0]}};
}

TCPLoadCalib::Orientation orientationOf(const Angles& deg) {
    TCPLoadCalib::Orientation o;
    for (int p = 0; p < 4; ++p)
        for (int k = 0; k < 3; ++k) o(p, k) = deg[p][k] * v::mbl::deg2rad;
    return o;
}

// What the sensor reads: gravity on the payload seen in the sensor frame,
// its moment about the sensor origin, and the sensor's own offsets.
TCPLoadCalib::Wrench readings(const Payload& load, const Angles& deg) {
    TCPLoadCalib::Wrench w;
    const V3 weight{{0, 0, -load.mass * kG}};
    for (int p = 0; p < 4; ++p) {
        const M3 r = teach::rpy(deg[p][0] * v::mbl::deg2rad, deg[p][1] * v::mbl::deg2rad, deg[p][2] * v::mbl::deg2rad);
        // The rotation maps sensor to base coordinates, so its transpose brings the weight into
        // the sensor frame. With 1 kg and pose {90, 0, 0}, (0, 0, -9.8) becomes (0, -9.8, 0), and
        // a centre of (0, 0, 0.1) gives the torque (0.98, 0, 0).
        const V3 f = teach::apply(teach::transpose(r), weight);
        const V3 t = cross(load.centre, f);
        for (int i = 0; i < 3; ++i) {
            w(p, i) = f.x[i] + load.forceOffset.x[i];
            w(p, 3 + i) = t.x[i] + load.torqueOffset.x[i];
        }
    }
    return w;
}

// Tool axes along +z, -y, +x and a slanted fourth: well spread.
const Angles kSpread = {{{0, 0, 0}, {90, 0, 0}, {0, 90, 0}, {45, 45, 30}}};

// A pose whose tool axis lies `polar` degrees from the base z axis, turned
// `azimuth` degrees about it.
std::array<double, 3> axisAt(double polar, double azimuth) { return {0.0, polar, azimuth}; }

// The identity case would pass with the factors in any order; the cases with three non-zero angles
// pin it. At a middle angle of 90 degrees the angles are no longer unique, but the matrix built
// from them is.
TEST(TCPLoadCalibTest, RotFrameIsZThenYThenX) {
    const std::array<std::array<double, 3>, 4> cases = {
        {{0, 0, 0}, {0.3, -0.2, 1.1}, {-2.0, 1.4, 3.0}, {0.0, v::mbl::PI / 2, 0.5}}};
    for (const auto& c : cases) {
        const v::mbl::Matrix3 r = TCPLoadCalib::RotFrame(Vector3{c[0], c[1], c[2]});
        const M3 want = teach::rpy(c[0], c[1], c[2]);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(r(i, j), want.a[i][j], 1e-15) << c[0] << " " << i << j;
    }
}

// Subtracting the first reading from every row only changes the constant offset, so both runs of a
// case must give the same mass and centre, even though row 0 is then all zero.
TEST(TCPLoadCalibTest, IdentifiesMassAndCentreWhateverTheOffsets) {
    struct Case {
        const char* name;
        Payload load;
        Angles poses;
    };
    const Case cases[] = {
        {"1 kg on the tool axis, clean sensor", {1.0, {{0, 0, 0.1}}, {}, {}}, kSpread},
        {"gripper off axis", {3.5, {{0.02, -0.015, 0.08}}, {}, {}}, kSpread},
        {"sensor with offsets",
         {2.0, {{-0.03, 0.01, 0.12}}, {{1.5, -0.7, 3.2}}, {{0.2, 0.05, -0.1}}},
         kSpread},
        {"light load, other poses",
         {0.3, {{0.0, 0.04, 0.05}}, {{-0.2, 0.1, 0.4}}, {{0.01, 0.0, 0.02}}},
         {{{10, 20, 30}, {-60, 40, 0}, {120, -30, 90}, {0, 150, -45}}}},
    };
    for (const auto& c : cases) {
        const TCPLoadCalib::Wrench w = readings(c.load, c.poses);
        // As the calling task passes them: every reading minus the first.
        TCPLoadCalib::Wrench relative = w;
        for (int p = 0; p < 4; ++p)
            for (int k = 0; k < 6; ++k) relative(p, k) -= w(0, k);
        for (const bool subtractFirst : {false, true}) {
            const std::string what =
                std::string(c.name) + (subtractFirst ? ", first reading subtracted" : "");
            // Start values that no case expects, so an output left unwritten fails the checks.
            double mass = -1.0;
            Vector3 centre{9, 9, 9};
            const TCPLoadCalib calib;
            ASSERT_EQ(calib.Load_identification(subtractFirst ? relative : w,
                                                orientationOf(c.poses), mass, centre),
                      TCPLoadCalib::LOAD_OK)
                << what;
            EXPECT_NEAR(mass, c.load.mass, 1e-9) << what;
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(centre[i], c.load.centre.x[i], 1e-9) << what << " " << i;
        }
    }
}

TEST(TCPLoadCalibTest, NoisyReadingsStayCloseToThePayload) {
    const Payload load{2.0, {{0.01, -0.02, 0.1}}, {{0.5, 0.2, -0.3}}, {{0.02, -0.01, 0.0}}};
    TCPLoadCalib::Wrench w = readings(load, kSpread);
    // A few hundredths of a newton and thousandths of a newton-metre.
    teach::Noise noise(11);
    // The seed is fixed, so the draw order decides which channel gets which value. The tolerances
    // leave room: 0.02 kg is about 0.2 N against 0.05 N of noise, and 0.002 m on 19.6 N is about
    // 0.04 N m against 0.005.
    for (int p = 0; p < 4; ++p) {
        for (int k = 0; k < 3; ++k) w(p, k) += noise.next(0.05);
        for (int k = 3; k < 6; ++k) w(p, k) += noise.next(0.005);
    }
    double mass = 0;
    Vector3 centre;
    ASSERT_EQ(TCPLoadCalib().Load_identification(w, orientationOf(kSpread), mass, centre), 0);
    // 0.05 N on a 19.6 N weight, 0.005 N m on that weight's lever.
    EXPECT_NEAR(mass, load.mass, 0.02);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(centre[i], load.centre.x[i], 0.002) << i;
}

// Closeness is judged on tool axes, not on angles, and pair codes take precedence: two equal axes
// also make every triple holding both of them flat, yet the pair is what must be reported.
TEST(TCPLoadCalibTest, PosesWithoutSpreadGiveTheirCodeAndZeroOutputs) {
    // The fourth pose of kSpread turned 60 degrees about its own tool axis.
    const M3 turned =
        teach::mul(teach::rpy(45 * v::mbl::deg2rad, 45 * v::mbl::deg2rad, 30 * v::mbl::deg2rad), teach::rotZ(60 * v::mbl::deg2rad));
    // Multiplying by rotZ on the right leaves the third column, the tool axis, unchanged while all
    // three angles change. taughtOf is usable because the middle angle comes out near -4.6
    // degrees, far from the gimbal position.
    const std::array<double, 6> t = teach::taughtOf(teach::Pose{turned, V3{}});
    const std::array<double, 3> turnedDeg = {t[3] / v::mbl::deg2rad, t[4] / v::mbl::deg2rad, t[5] / v::mbl::deg2rad};
    const auto p = kSpread;
    struct Case {
        const char* name;
        Angles poses;
        int status;
    };
    // The horizontal axes are truly coplanar. The bunched ones are not, with triple products of
    // only about 0.25, 0.09, 0.09 and 0.08, and must be refused too; their closest pair is 15
    // degrees apart, so no pair code applies.
    const Case cases[] = {
        {"1 and 2 alike", {{p[0], p[0], p[2], p[3]}}, TCPLoadCalib::LOAD_POSES_1_2_CLOSE},
        {"1 and 3 alike", {{p[0], p[1], p[0], p[3]}}, TCPLoadCalib::LOAD_POSES_1_3_CLOSE},
        {"1 and 4 alike", {{p[0], p[1], p[2], p[0]}}, TCPLoadCalib::LOAD_POSES_1_4_CLOSE},
        {"2 and 3 alike", {{p[0], p[1], p[1], p[3]}}, TCPLoadCalib::LOAD_POSES_2_3_CLOSE},
        {"2 and 4 alike", {{p[0], p[1], p[2], p[1]}}, TCPLoadCalib::LOAD_POSES_2_4_CLOSE},
        {"3 and 4 alike", {{p[0], p[1], p[2], p[2]}}, TCPLoadCalib::LOAD_POSES_3_4_CLOSE},
        {"2, 3 and 4 alike: first pair wins",
         {{p[0], p[3], p[3], p[3]}},
         TCPLoadCalib::LOAD_POSES_2_3_CLOSE},
        {"turn about the tool axis only",
         {{p[0], turnedDeg, p[2], p[3]}},
         TCPLoadCalib::LOAD_POSES_2_4_CLOSE},
        {"tool axes 9.9 degrees apart",
         {{axisAt(0, 0), axisAt(9.9, 0), axisAt(90, 90), axisAt(60, 60)}},
         TCPLoadCalib::LOAD_POSES_1_2_CLOSE},
        {"all tool axes horizontal",
         {{axisAt(90, 0), axisAt(90, 45), axisAt(90, 90), axisAt(90, 135)}},
         TCPLoadCalib::LOAD_AXES_COPLANAR},
        {"axes bunched round the vertical",
         {{axisAt(0, 0), axisAt(30, 0), axisAt(30, 90), axisAt(15, 45)}},
         TCPLoadCalib::LOAD_AXES_COPLANAR},
    };
    for (const auto& c : cases) {
        // Non-zero start values show that a refusal writes zeros instead of leaving the caller's
        // variables alone.
        double mass = 5.0;
        Vector3 centre{1, 1, 1};
        EXPECT_EQ(
            TCPLoadCalib().Load_identification(readings({1.5, {{0, 0, 0.1}}, {}, {}}, c.poses),
                                               orientationOf(c.poses), mass, centre),
            c.status)
            << c.name;
        EXPECT_EQ(mass, 0.0) << c.name;
        EXPECT_EQ(centre, Vector3()) << c.name;
    }
}

// The accepting side of the limits: 10.1 degrees passes where 9.9 is refused above, and one flat
// triple is tolerated while the others span space. Accuracy must not drop near the limit, so the
// tolerance stays at 1e-9.
TEST(TCPLoadCalibTest, JustEnoughSpreadIsAccepted) {
    struct Case {
        const char* name;
        Angles poses;
    };
    const Case cases[] = {
        {"tool axes 10.1 degrees apart",
         {{axisAt(0, 0), axisAt(10.1, 0), axisAt(90, 90), axisAt(60, 60)}}},
        // Axes 1, 2 and 3 in the x-z plane, the fourth along y.
        {"exactly one coplanar triple",
         {{axisAt(0, 0), axisAt(90, 0), axisAt(45, 0), axisAt(90, 90)}}},
    };
    const Payload load{1.2, {{0.01, 0.0, 0.07}}, {{0.3, 0, 0}}, {}};
    for (const auto& c : cases) {
        double mass = 0;
        Vector3 centre;
        ASSERT_EQ(TCPLoadCalib().Load_identification(readings(load, c.poses),
                                                     orientationOf(c.poses), mass, centre),
                  TCPLoadCalib::LOAD_OK)
            << c.name;
        EXPECT_NEAR(mass, load.mass, 1e-9) << c.name;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(centre[i], load.centre.x[i], 1e-9) << c.name << " " << i;
    }
}

// A single bad entry must void the whole result. The three cases put it in a force, a torque and
// an angle, each in a different pose row.
TEST(TCPLoadCalibTest, ValuesThatAreNotNumbersNeverComeOutAsAResult) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const TCPLoadCalib::Wrench good = readings({1.0, {{0, 0, 0.1}}, {}, {}}, kSpread);
    struct Case {
        const char* name;
        TCPLoadCalib::Wrench wrench;
        TCPLoadCalib::Orientation orientation;
        int status;
    };
    TCPLoadCalib::Wrench nanForce = good;
    nanForce(2, 1) = kNaN;
    TCPLoadCalib::Wrench infTorque = good;
    infTorque(3, 5) = std::numeric_limits<double>::infinity();
    TCPLoadCalib::Orientation nanAngle = orientationOf(kSpread);
    nanAngle(1, 2) = kNaN;
    const Case cases[] = {
        {"force not a number", nanForce, orientationOf(kSpread),
         TCPLoadCalib::LOAD_INPUT_NOT_FINITE},
        {"infinite torque", infTorque, orientationOf(kSpread), TCPLoadCalib::LOAD_INPUT_NOT_FINITE},
        {"angle not a number", good, nanAngle, TCPLoadCalib::LOAD_INPUT_NOT_FINITE},
        // No load and a clean sensor: the torques cannot place a centre, the
        // fit has no number and the result is zero.
        {"nothing on the sensor", TCPLoadCalib::Wrench(), orientationOf(kSpread),
         TCPLoadCalib::LOAD_OK},
    };
    // LOAD_OK alone does not tell that a payload was found: the empty sensor returns it with mass
    // 0.
    for (const auto& c : cases) {
        double mass = 5.0;
        Vector3 centre{1, 1, 1};
        EXPECT_EQ(TCPLoadCalib().Load_identification(c.wrench, c.orientation, mass, centre),
                  c.status)
            << c.name;
        EXPECT_EQ(mass, 0.0) << c.name;
        EXPECT_EQ(centre, Vector3()) << c.name;
    }
}

}  // namespace
