/*
 * Checks the predicates that decide whether numbers for frames, payloads, inertia, kinematic
 * corrections, friction, stiffness and speed are accepted. Most tests start from a valid set of
 * values, replace one place with a table entry and compare the verdict, so a refusal can be traced
 * to that place. Edges are probed with the edge itself, which is accepted, and often the next
 * double beyond it, which is not. The rated payload is state shared by the tests through the
 * bounds functions, so the fixture sets it before and after each one.
 */
#include "control/model/PhysicalBounds.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

// NaN compares false with everything, so a check written as "refuse if above the maximum" would
// let it through. That is why it gets its own entry beside the infinities.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The bounds the test expects, written out here and not taken from the
// header: 10 m for every length, ten times the rated payload.
constexpr double kLength = 10.0;
// Puts the payload edge at 350 for the tests that keep this rating.
constexpr double kRated = 35.0;

class PhysicalBoundsTest : public ::testing::Test {
protected:
    void SetUp() override { bounds::setRatedPayload(kRated); }
    // One test changes the rating to 5; setting it back keeps that from reaching code that runs
    // later in the same process.
    void TearDown() override { bounds::setRatedPayload(kRated); }
};

struct ValueCase {
    double value;
    bool accepted;
};

// One value on each side of each edge, and the numbers no arm has.
const ValueCase kLengthCases[] = {
    {0.0, true},           {kLength, true},        {-kLength, true},       {9.999999, true},
    {std::nextafter(kLength, 20.0), false},        {-std::nextafter(kLength, 20.0), false},
    {10.5, false},         {kNaN, false},          {kInf, false},          {-kInf, false},
    {1e308, false},        {-1e308, false},
};

// The limit holds for each coordinate, not for the distance: (10, -0.2, 0.3) is accepted although
// it lies slightly more than 10 from the origin.
TEST_F(PhysicalBoundsTest, FramePositionHoldsEachLengthWithinTenMetres) {
    for (std::size_t axis = 0; axis < 3; ++axis) {
        for (const ValueCase& c : kLengthCases) {
            std::array<double, 6> pose{0.1, -0.2, 0.3, 0.0, 0.0, 0.0};
            pose[axis] = c.value;
            EXPECT_EQ(bounds::framePose(pose), c.accepted) << "axis " << axis << " value " << c.value;
            // The overload with separate position and angles must give the same verdict as the one
            // taking six values.
            std::array<double, 3> xyz{pose[0], pose[1], pose[2]};
            std::array<double, 3> rpy{};
            EXPECT_EQ(bounds::framePose(xyz, rpy), c.accepted) << "axis " << axis << " value " << c.value;
        }
    }
}

// Unlike the kinematic correction angles, these have no limit of a turn; even 1e308 is accepted.
TEST_F(PhysicalBoundsTest, FrameAnglesNeedOnlyBeFinite) {
    const ValueCase cases[] = {{0.0, true},    {M_PI, true},   {-100.0, true}, {1e308, true},
                               {kNaN, false},  {kInf, false},  {-kInf, false}};
    for (std::size_t axis = 3; axis < 6; ++axis) {
        for (const ValueCase& c : cases) {
            std::array<double, 6> pose{};
            pose[axis] = c.value;
            EXPECT_EQ(bounds::framePose(pose), c.accepted) << "axis " << axis << " value " << c.value;
        }
    }
}

TEST_F(PhysicalBoundsTest, PayloadMassFromNoneToTenTimesTheRatedPayload) {
    const double edge = 10.0 * kRated;
    // Negative zero equals zero and is accepted, while -1e-9 is refused, so there is no tolerance
    // below zero. The upper edge is just as sharp: 350 passes and the next double does not.
    const ValueCase cases[] = {
        {0.0, true},      {-0.0, true},    {1.5, true},    {edge, true},
        {std::nextafter(edge, 1e9), false}, {-1e-9, false}, {-1.0, false},
        {kNaN, false},    {kInf, false},   {-kInf, false}, {1e308, false},
    };
    const std::array<double, 3> centre{0.0, 0.0, 0.05};
    for (const ValueCase& c : cases) EXPECT_EQ(bounds::payload(c.value, centre), c.accepted) << "mass " << c.value;
    EXPECT_DOUBLE_EQ(bounds::payloadMassMax(), edge);
}

// The edge is worked from the current rating: 5 gives 50, so a mass that passes under the
// fixture's 35 can be refused here.
TEST_F(PhysicalBoundsTest, PayloadEdgeFollowsTheRatedPayloadGiven) {
    bounds::setRatedPayload(5.0);
    const std::array<double, 3> centre{};
    EXPECT_TRUE(bounds::payload(50.0, centre));
    EXPECT_FALSE(bounds::payload(std::nextafter(50.0, 100.0), centre));
    // Nothing that is not a positive finite number replaces it.
    for (double bad : {0.0, -5.0, kNaN, kInf}) {
        // A bad rating is ignored and the previous one stays in force. Taking over 0 would refuse
        // every real payload, and infinity would remove the upper edge.
        bounds::setRatedPayload(bad);
        EXPECT_DOUBLE_EQ(bounds::ratedPayload(), 5.0) << bad;
    }
}

TEST_F(PhysicalBoundsTest, CentreOfMassWithinTenMetres) {
    for (std::size_t axis = 0; axis < 3; ++axis) {
        for (const ValueCase& c : kLengthCases) {
            std::array<double, 3> centre{0.01, 0.02, 0.03};
            centre[axis] = c.value;
            // The mass of 1.0 is well inside its own range, so the verdict depends on the centre
            // alone.
            EXPECT_EQ(bounds::payload(1.0, centre), c.accepted) << "axis " << axis << " value " << c.value;
        }
    }
}

TEST_F(PhysicalBoundsTest, InertiaFiniteAndNotNegativeOnTheDiagonal) {
    // Ixx, Ixy, Ixz, Iyy, Iyz, Izz: places 0, 3 and 5 are the diagonal.
    for (std::size_t i = 0; i < 6; ++i) {
        // Products of inertia may have either sign, so negative values are refused only on the
        // diagonal, and there even -1e-12 is too much. The elements are not weighed against each
        // other: an Ixx of 1e6 beside an Iyy and Izz of 0.01 passes.
        const bool diagonal = i == 0 || i == 3 || i == 5;
        const ValueCase cases[] = {
            {0.0, true},  {0.02, true},  {1e6, true},  {-0.01, !diagonal}, {-1e-12, !diagonal},
            {kNaN, false}, {kInf, false}, {-kInf, false},
        };
        for (const ValueCase& c : cases) {
            std::array<double, 6> t{0.01, 0.0, 0.0, 0.01, 0.0, 0.01};
            t[i] = c.value;
            EXPECT_EQ(bounds::inertia(t), c.accepted) << "place " << i << " value " << c.value;
        }
    }
}

TEST_F(PhysicalBoundsTest, AllFiniteRefusesAnyNaNOrInfinity) {
    std::array<double, 7> joints{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.0};
    EXPECT_TRUE(bounds::allFinite(joints));
    // Each place is tried in turn, including the last, so a loop that stops one short or looks at
    // six joints only would fail.
    for (std::size_t i = 0; i < joints.size(); ++i) {
        for (double bad : {kNaN, kInf, -kInf}) {
            std::array<double, 7> q = joints;
            q[i] = bad;
            EXPECT_FALSE(bounds::allFinite(q)) << i << " " << bad;
        }
    }
    // With a length of 0 there is nothing to refuse, and the null pointer must not be read.
    EXPECT_TRUE(bounds::allFinite(nullptr, 0));
}

// Lengths a and d within 10 m, the angles alpha, zero offset and twist
// within a whole turn, each on its own.
TEST_F(PhysicalBoundsTest, KinematicCorrectionLengthsWithinTenMetresAnglesWithinATurn) {
    const double turn = 2.0 * M_PI;
    const ValueCase angleCases[] = {
        {0.0, true},   {0.002, true},  {turn, true},   {-turn, true},  {std::nextafter(turn, 7.0), false},
        {-6.3, false}, {1e300, false}, {kNaN, false},  {kInf, false},  {-kInf, false},
    };
    const auto check = [](int place, const ValueCase& c) {
        // Places 0 and 2 hold lengths, the others angles. A value of 10 passes as a length but not
        // as an angle, so a mixed-up argument order shows in the tables.
        double v[5] = {0.001, -0.002, 0.0005, 0.01, 0.0};
        v[place] = c.value;
        EXPECT_EQ(bounds::kinematicCorrection(v[0], v[1], v[2], v[3], v[4]), c.accepted)
            << "place " << place << " value " << c.value;
    };
    for (int place : {0, 2})
        for (const ValueCase& c : kLengthCases) check(place, c);
    for (int place : {1, 3, 4})
        for (const ValueCase& c : angleCases) check(place, c);
}

// The friction at a whole turn a second, the fastest speed counted, and the
// torque it makes are finite: a term is judged by its size at that speed
// (360^3 = 46656000), the torque by the factor given.
TEST_F(PhysicalBoundsTest, FrictionAndItsTorqueFiniteUpToAWholeTurnASecond) {
    // The terms belong to 1, |w|, w^2 and w^2 |w| with w = 360. Friction must be finite before the
    // torque factor counts: 1e301 * 46656000 is about 4.7e308 and overflows, although a factor of
    // 0.1 would bring the product back into range. In the other direction, 1e308 is finite as
    // friction but not as torque at a factor of 2.
    struct FrictionCase {
        const char* name;
        std::array<double, 4> terms;
        double torquePerMille;
        bool accepted;
    } const cases[] = {
        {"a joint's calibration", {31.5, 0.21, -0.0003, 1.2e-6}, 0.0959, true},
        {"no friction", {0.0, 0.0, 0.0, 0.0}, 0.0959, true},
        {"a Coulomb term of 1e308, large but finite", {1e308, 0.0, 0.0, 0.0}, 0.5, true},
        {"the same, twice it as torque", {1e308, 0.0, 0.0, 0.0}, 2.0, false},
        {"a term in |w| of 1e300", {0.0, 1e300, 0.0, 0.0}, 0.1, true},
        {"a term in |w| of 1e308", {0.0, 1e308, 0.0, 0.0}, 0.1, false},
        {"a term in w^2 of 1e300", {0.0, 0.0, 1e300, 0.0}, 0.1, true},
        {"a term in w^2 |w| of 1e300: 4.7e307", {0.0, 0.0, 0.0, 1e300}, 0.1, true},
        {"a term in w^2 |w| of 1e301: 4.7e308", {0.0, 0.0, 0.0, 1e301}, 0.1, false},
        {"negative terms count by their size", {0.0, 0.0, 0.0, -1e301}, 0.1, false},
        {"a negative torque factor by its size", {1e308, 0.0, 0.0, 0.0}, -2.0, false},
        {"NaN", {kNaN, 0.0, 0.0, 0.0}, 0.1, false},
        {"an infinite term", {0.0, 0.0, -kInf, 0.0}, 0.1, false},
    };
    for (const FrictionCase& c : cases)
        EXPECT_EQ(bounds::friction(c.terms.data(), c.torquePerMille), c.accepted) << c.name;
}

// The twist the curve predicts, (|k1| 2T + |k3| 2T^3) |scale| with the
// torques t, t0 within +-T = 1e4 N m (2T = 2e4, 2T^3 = 2e12), is finite:
// below the largest double, 1.8e308.
TEST_F(PhysicalBoundsTest, StiffnessTwistFiniteUpToTenThousandNewtonMetres) {
    // The curve holds k1, k3 and kv in that order. kv stays out of the twist: 1e308 at a scale of
    // 2 is accepted, where a product would overflow. For k3, 1e295 * 2e12 = 2e307, and doubling it
    // still fits.
    struct StiffnessCase {
        const char* name;
        std::array<double, 3> curve;
        double scaleMax;
        bool accepted;
    } const cases[] = {
        {"a joint's stiffness record", {38500.0, 61200.0, 14.5}, 1.5, true},
        {"no curve", {0.0, 0.0, 0.0}, 2.0, true},
        {"a k1 of 8e303: 1.6e308", {8e303, 0.0, 0.0}, 1.0, true},
        {"the same at twice the scale: 3.2e308", {8e303, 0.0, 0.0}, 2.0, false},
        {"a negative scale by its size", {8e303, 0.0, 0.0}, -2.0, false},
        {"a k1 of 1e308", {1e308, 0.0, 0.0}, 1.0, false},
        {"a k3 of 1e295: 2e307", {0.0, 1e295, 0.0}, 2.0, true},
        {"a k3 of 1e297: 2e309", {0.0, 1e297, 0.0}, 1.0, false},
        {"negative terms count by their size", {0.0, -1e297, 0.0}, 1.0, false},
        {"a kv of 1e308: only finite", {0.0, 0.0, 1e308}, 2.0, true},
        {"NaN", {kNaN, 0.0, 0.0}, 1.0, false},
        {"an infinite kv", {0.0, 0.0, kInf}, 1.0, false},
    };
    for (const StiffnessCase& c : cases)
        EXPECT_EQ(bounds::stiffness(c.curve.data(), c.scaleMax), c.accepted) << c.name;
}

TEST_F(PhysicalBoundsTest, SpeedPercentIsAWholeNumberFromOneToHundred) {
    struct Case {
        const char* text;
        // 0 can stand for a refusal because it is not a valid percentage itself.
        int want;  // 0: refused
    };
    // Blanks around the number and leading zeros are allowed; signs, fractions, exponents and hex
    // are not, so "1e2" is refused although it equals 100. The twenty nines exceed a 64-bit
    // integer and must be refused, not wrapped into the range.
    const Case cases[] = {
        {"1", 1},     {"50", 50},    {"100", 100},  {" 50 ", 50},  {"050", 50},  {"\t7", 7},
        {"0", 0},     {"101", 0},    {"2.5", 0},    {"nan", 0},    {"NaN", 0},   {"inf", 0},
        {"1e999", 0}, {"1e2", 0},    {"-5", 0},     {"+5", 0},     {"", 0},      {" ", 0},
        {"5x", 0},    {"0x10", 0},   {"1000", 0},   {"99999999999999999999", 0}, {"5 0", 0},
    };
    for (const Case& c : cases) {
        const std::optional<int> got = bounds::speedPercent(c.text);
        if (c.want == 0) {
            EXPECT_FALSE(got.has_value()) << '"' << c.text << '"';
        } else {
            // ASSERT leaves the test here if there is no value, so the dereference below never
            // touches an empty optional.
            ASSERT_TRUE(got.has_value()) << '"' << c.text << '"';
            EXPECT_EQ(*got, c.want) << '"' << c.text << '"';
        }
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
