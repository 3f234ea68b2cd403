/*
 * Tests a closed-form inverse kinematics solver for six-joint arms, mostly by round trips: chosen
 * joints go through the nominal forward kinematics to a target, and the solver gets that target
 * with a reference joint vector. Its answer is compared with the chosen joints, with the target
 * pose, or with an expected code. The solver keeps its error code and singularity type between
 * calls, so both are read straight after the call they belong to. On failure the output has to
 * equal the reference in all ten slots.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "AllocCounter.h"
#include "IkArms.h"
#include "JointVector.h"
#include "kdl/ChainIkSolverPos_UR.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::kdl;
using iktest::ArmTables;
using UR = ChainIKSolverPos_UR;
constexpr double kDt = 0.004;
using v::mbl::deg2rad;

constexpr auto jv = kdltest::jointVector;

// Squared joint distance with weights that add up to 1 and fall from base to wrist. A difference
// of 0.1 rad costs 0.0023 on joint 1 but 0.0008 on joint 6. The nearest-branch test holds the
// solver's choice to this measure.
double weightedCost(const Vector10& q, const Vector10& ref) {
    const double w[6] = {0.23, 0.22, 0.2, 0.15, 0.12, 0.08};
    double c = 0;
    for (int i = 0; i < 6; ++i) c += w[i] * (q[i] - ref[i]) * (q[i] - ref[i]);
    return c;
}

// Holds a function instead of finished tables, so the tables are made when a test's fixture is
// built, not when the cases are registered.
struct ArmCase {
    const char* name;
    ArmTables (*tables)();
};
// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const ArmCase& c, std::ostream* os) { *os << c.name; }

class UrRandomTest : public ::testing::TestWithParam<ArmCase> {
protected:
    // GetParam() can be used in an initializer because GoogleTest sets the parameter before it
    // constructs the fixture. Each test gets a chain of its own.
    Chain chain = iktest::build(GetParam().tables());
};

// Three calls per random pose: a reference slightly off, the exact reference, and a distant
// reference whose answer is compared with the solutions of all eight configurations.
TEST_P(UrRandomTest, SolutionsReproduceThePoseAndTakeTheNearestBranch) {
    UR ik(chain, kDt);
    // The fixed seed gives the same sequence of draws on every run with the same library, so a
    // reported trial number can be reproduced.
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(-M_PI, M_PI), small(-0.05, 0.05);
    int solved = 0;
    for (int trial = 0; trial < 400; ++trial) {
        Vector10 q;
        for (int i = 0; i < 6; ++i) q[i] = u(gen);
        // A nonzero class also covers poses merely near a singularity. There a solution may be
        // refused, so the code 0 demanded below could not be relied on.
        if (ik.isSingularity(q) != 0) continue;
        const v::mbl::Frame target = iktest::nominalPose(chain, q);
        Vector10 near = q;
        // At most 0.05 rad per joint, small enough that the branch nearest to the reference is q
        // itself.
        for (int i = 0; i < 6; ++i) near[i] += small(gen);
        Vector10 out;
        ASSERT_EQ(ik.CartToJnt(near, target, false, out, false, false), 0) << trial;
        EXPECT_EQ(ik.getSingularityType(), 0);
        const v::mbl::Frame back = iktest::nominalPose(chain, out);
        // Positions are in metres, so the factor 1000 makes this a bound of 0.005 mm.
        EXPECT_LT(iktest::positionGap(back, target) * 1000.0, 0.005) << trial;
        EXPECT_LT(iktest::rotationGap(back, target), 1e-9) << trial;
        // Compares the joint values themselves, not their angles modulo a turn, so a solution one
        // full turn away fails too.
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], q[i], 1e-7) << trial << " joint " << i;
        // The vector has ten slots and the arm six joints; a successful solve has to clear the
        // rest.
        for (int i = 6; i < 10; ++i) EXPECT_EQ(out[i], 0.0);

        // Exact reference: the same joints come back.
        Vector10 same;
        ASSERT_EQ(ik.CartToJnt(q, target, true, same, false, false), 0);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(same[i], q[i], 1e-9);

        // Every configuration's own solution matches the pose and is no nearer
        // to a distant reference than the main form's choice.
        const Vector10 far = jv({0.4, -1.0, 1.0, -0.5, 1.2, 0.3});
        Vector10 best;
        // The result is compared with every configuration although flips are refused in this call,
        // so that refusal must not narrow the choice when continuous is false.
        ASSERT_EQ(ik.CartToJnt(far, target, false, best, false, false), 0);
        int configurations = 0;
        for (int c = 0; c < 8; ++c) {
            Vector10 qc;
            // The index form solves for one fixed combination of shoulder, elbow and wrist branch,
            // numbered 0 to 7.
            const int code = ik.CartToJnt(c, far, target, qc, false);
            if (code != 0) {
                // Acceptable refusals: 4 for a singular solution, 5 when no candidate is accepted,
                // 7 when the configuration has no regular solution within the limits.
                EXPECT_TRUE(code == 4 || code == 5 || code == 7) << code;
                for (int i = 0; i < 10; ++i) EXPECT_EQ(qc[i], far[i]);
                continue;
            }
            ++configurations;
            // Classifying the returned joints has to lead back to the index that was asked for.
            EXPECT_EQ(ik.CalJointSpace(qc), c);
            const v::mbl::Frame fc = iktest::nominalPose(chain, qc);
            EXPECT_LT(iktest::positionGap(fc, target) * 1000.0, 0.005);
            EXPECT_LT(iktest::rotationGap(fc, target), 1e-9);
            // The 1e-9 absorbs rounding when the chosen solution and this configuration's solution
            // are the same one.
            EXPECT_LE(weightedCost(best, far), weightedCost(qc, far) + 1e-9) << "config " << c;
        }
        // The pose was made from regular joints, so at least their own configuration must be
        // solvable.
        EXPECT_GE(configurations, 1);
        ++solved;
    }
    // Singular draws are skipped, so this keeps the test from passing with hardly any pose
    // compared.
    EXPECT_GT(solved, 100);
}

// The six numbers are position followed by three angles. The angles must be taken with the same
// RpyType the solver reads them with, or the two targets would be different rotations.
TEST_P(UrRandomTest, SixVectorTargetEqualsTheFrame) {
    UR ik(chain, kDt);
    const Vector10 q = jv({0.5, -1.2, 1.3, -0.9, 1.1, 0.7});
    const v::mbl::Frame f = iktest::nominalPose(chain, q);
    Vector6 pose;
    v::kdl::ChainFKSolverPos fk(chain, kDt);
    double rx, ry, rz;
    f.rotation.toRPY(rx, ry, rz, v::mbl::RpyType(0));
    pose = Vector6{f.position[0], f.position[1], f.position[2], rx, ry, rz};
    Vector10 a, b;
    ASSERT_EQ(ik.CartToJnt(q, f, false, a), 0);
    ASSERT_EQ(ik.CartToJnt(q, pose, false, b), 0);
    // A tolerance instead of equality, because the second target's rotation has been through
    // angles and back.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(a[i], b[i], 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Arms, UrRandomTest,
                         ::testing::Values(ArmCase{"armA", iktest::armA},
                                           ArmCase{"armB", iktest::armB}),
                         [](const ::testing::TestParamInfo<ArmCase>& i) {
                             // The text becomes part of the test's name, so it has to be unique
                             // within the suite and made of letters, digits and underscores.
                             return std::string(i.param.name);
                         });

// Regular reference pose of arm A: elbow bent, wrist tilted, wrist point far
// from the shoulder cylinder.
const Vector10 kRegular = jv({0.3, -1.0, 1.4, -0.8, 1.0, 0.4});

// The joints q serve twice: their pose is the target and they are also the reference, so a failure
// must return q.
struct FailCase {
    const char* name;
    Vector10 q;        // joints whose nominal pose is the target
    bool continuous;
    int code;
    int singularityType;  // -1: unchanged
};
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class UrFailureTest : public ::testing::TestWithParam<FailCase> {};

TEST_P(UrFailureTest, CodesAndSingularityTypes) {
    const FailCase& c = GetParam();
    const Chain chain = iktest::build(iktest::armA());
    UR ik(chain, kDt);
    const v::mbl::Frame target = iktest::nominalPose(chain, c.q);
    Vector10 out;
    // A previous failure leaves a known type behind.
    v::mbl::Frame onAxis;
    onAxis.position = Vector3{0.0, 0.0, 0.5};
    // Provokes a failure of known type first. With 4 left behind, the type 0 expected of a later
    // success proves that success clears it.
    ASSERT_EQ(ik.CartToJnt(c.q, onAxis, false, out), 2);
    ASSERT_EQ(ik.getSingularityType(), 4);
    const int code = ik.CartToJnt(c.q, target, c.continuous, out);
    EXPECT_EQ(code, c.code);
    // The stored code must be that of the latest call, not the 2 from the call before.
    EXPECT_EQ(ik.errorCode(), c.code);
    EXPECT_EQ(ik.getSingularityType(), c.singularityType < 0 ? 4 : c.singularityType);
    if (code != 0)
        for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], c.q[i]);
    else
        EXPECT_LT(iktest::positionGap(iktest::nominalPose(chain, out), target) * 1000, 0.005);
}

// Works on a copy, so the shared pose stays as it is and calls can be nested. The index counts
// from zero: 4 means joint 5.
Vector10 with(Vector10 q, int i, double value) {
    q[i] = value;
    return q;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrFailureTest,
    ::testing::Values(
        FailCase{"regular", kRegular, true, 0, 0},
        FailCase{"wristContinuous", with(kRegular, 4, 5 * deg2rad), true, 4, 3},
        FailCase{"wristNegativeContinuous", with(kRegular, 4, -5 * deg2rad), true, 4, 3},
        FailCase{"elbowContinuous", with(kRegular, 2, 4 * deg2rad), true, 4, 2},
        FailCase{"wristAlignedContinuous", with(kRegular, 4, 0.0), true, 4, 3},
        FailCase{"wristFoldedContinuous", with(kRegular, 4, M_PI), true, 4, 3},
        FailCase{"elbowFoldedContinuous", with(kRegular, 2, 176 * deg2rad), true, 4, 2}),
    [](const ::testing::TestParamInfo<FailCase>& i) { return std::string(i.param.name); });

// The same 5 degree wrist makes the continuous form give code 4. Without continuous, marked
// solutions are passed over: either another branch is regular, or nothing is left and the code is
// 5.
TEST(UrTest, NonContinuousNeverChoosesAMarkedSolution) {
    const Chain chain = iktest::build(iktest::armA());
    UR ik(chain, kDt);
    for (double q5 : {5 * deg2rad, -5 * deg2rad}) {
        const Vector10 q = with(kRegular, 4, q5);
        Vector10 out;
        const int code = ik.CartToJnt(q, iktest::nominalPose(chain, q), false, out);
        if (code == 0) {
            // sin(10 deg) is 0.174 while the pose's own wrist gives sin(5 deg) = 0.087, so
            // returning the reference's branch would fail here.
            EXPECT_GT(std::fabs(std::sin(out[4])), std::sin(10 * deg2rad) - 1e-9);
            EXPECT_GT(std::fabs(std::cos(out[2])), 0.0);
        } else {
            EXPECT_EQ(code, 5);
        }
    }
}

TEST(UrTest, WorkspaceAndShoulderFailures) {
    const Chain chain = iktest::build(iktest::armA());
    UR ik(chain, kDt);
    // Shoulder offset and last link length in metres. They must agree with arm A's tables, as one
    // row lies only 2 mm outside the cylinder.
    const double d2 = 0.1333, d6 = 0.0996;
    Vector10 out;
    // Tool pointing down: the wrist point is d6 above the flange.
    const v::mbl::Rotation down = v::mbl::Rotation::fromRPY(M_PI, 0, 0, v::mbl::RpyType(0));
    struct Row {
        const char* name;
        double radius;  // of the wrist point from axis 1 (m)
        int code, type;
    } rows[] = {
        {"insideCylinder", d2 - 0.01, 2, 4},
        {"onCylinder", d2 + 0.002, 4, 1},
        {"justInsideStop", d2 + 0.0049, 4, 1},
        {"outsideStop", d2 + 0.2, 0, 0},
    };
    // Row order matters: the last row succeeds and leaves type 0, which the unreachable target
    // after the loop expects to find unchanged.
    for (const Row& r : rows) {
        // The approach axis is (0, 0, -1), so stepping back d6 along it from the target puts the
        // wrist point at (radius, 0, 0.3).
        const v::mbl::Frame target(down, Vector3{r.radius, 0.0, 0.3 - d6});
        const int code = ik.CartToJnt(kRegular, target, false, out);
        EXPECT_EQ(code, r.code) << r.name;
        EXPECT_EQ(ik.getSingularityType(), r.type) << r.name;
    }
    // Far beyond reach: no candidate, type unchanged.
    const v::mbl::Frame far(down, Vector3{2.0, 0.5, 0.3});
    // This target is about 2.06 m from axis 1. It passes the shoulder check but no branch reaches
    // it, hence 5 and not 2.
    EXPECT_EQ(ik.CartToJnt(kRegular, far, false, out), 5);
    EXPECT_EQ(ik.getSingularityType(), 0);
    EXPECT_EQ(ik.strError(), "Solve failed");
}

TEST(UrTest, ReferenceBeyondTheLimitsFailsAtOnce) {
    const Chain chain = iktest::build(iktest::armA(), M_PI);
    UR ik(chain, kDt);
    // The limits are built as half a turn either way, so 3.5 on joint 2 exceeds pi = 3.142 while
    // the target itself stays reachable.
    const Vector10 near = with(kRegular, 1, 3.5);
    Vector10 out;
    EXPECT_EQ(ik.CartToJnt(near, iktest::nominalPose(chain, kRegular), false, out), 3);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], near[i]);
    // The configuration form ignores the reference's limits.
    const int c = ik.CalJointSpace(kRegular);
    EXPECT_EQ(ik.CartToJnt(c, near, iktest::nominalPose(chain, kRegular), out), 0);
}

// Every joint's limits bound the reference, inclusive at both ends, a value
// that is not a number counting as outside; a limit changed after the first
// call is the one checked on the next.
TEST(UrTest, EachJointOfTheReferenceIsCheckedAgainstItsLimits) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int i = 0; i < 6; ++i) {
        Chain chain = iktest::build(iktest::armA(), M_PI);
        UR ik(chain, kDt);
        const v::mbl::Frame target = iktest::nominalPose(chain, kRegular);
        Vector10 out;
        for (const double value : {3.5, -3.5, nan}) {
            const Vector10 near = with(kRegular, i, value);
            EXPECT_EQ(ik.CartToJnt(near, target, true, out), 3) << i << " " << value;
            // Compared as bytes because a NaN never equals itself; EXPECT_EQ on the values would
            // fail even for a perfect copy.
            EXPECT_EQ(std::memcmp(&out, &near, sizeof out), 0) << i;
        }
        // Only the limit check is in question at the boundary, so any code but 3 is accepted.
        for (const double value : {M_PI, -M_PI})
            EXPECT_NE(ik.CartToJnt(with(kRegular, i, value), target, true, out), 3) << i;
        // Arguments are joint index, upper limit, lower limit. The solver was built before this
        // call and must see the new range: 3.5 is now inside, 3.7 still outside.
        chain.UpdateLimit(i, 3.6, -3.6);
        EXPECT_NE(ik.CartToJnt(with(kRegular, i, 3.5), target, true, out), 3) << i;
        EXPECT_EQ(ik.CartToJnt(with(kRegular, i, 3.7), target, true, out), 3) << i;
    }
}

// Lengths, offsets and limits are read again once the chain has changed: a
// solver that served one arm solves the next arm's pose to that arm's joints.
TEST(UrTest, ArmChangedAfterACallIsSolvedWithItsOwnShape) {
    Chain chain = iktest::build(iktest::armA());
    UR ik(chain, kDt);
    Vector10 out;
    ASSERT_EQ(ik.CartToJnt(kRegular, iktest::nominalPose(chain, kRegular), true, out), 0);
    // Assigned into the same object the solver was built on, after a solve with arm A, so any
    // lengths kept from that call would show as wrong joints.
    chain = iktest::build(iktest::armB(), M_PI);
    // Regular on this arm (its elbow offset is a quarter turn).
    const Vector10 q = jv({0.3, -1.0, -0.4, -0.8, 1.0, 0.4});
    const v::mbl::Frame target = iktest::nominalPose(chain, q);
    ASSERT_EQ(ik.CartToJnt(q, target, true, out), 0);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], q[i], 1e-7) << i;
    // 3.5 lies beyond the pi limit given with the second arm, which shows that the limits were
    // read again as well.
    EXPECT_EQ(ik.CartToJnt(with(q, 1, 3.5), target, true, out), 3);
}

TEST(UrTest, JointOneTurnFollowsTheReference) {
    const Chain chain = iktest::build(iktest::armA());
    UR ik(chain, kDt);
    const Vector10 q = with(kRegular, 0, -175 * deg2rad);
    const Vector10 near = with(q, 0, 170 * deg2rad);
    Vector10 out;
    // The pose needs -175 degrees on joint 1, which is 345 from the reference at 170. One turn
    // more gives 185, only 15 away, so that is the value expected.
    ASSERT_EQ(ik.CartToJnt(near, iktest::nominalPose(chain, q), true, out, false, false), 0);
    EXPECT_NEAR(out[0], 185 * deg2rad, 1e-9);
}

TEST(UrTest, WristTurnFollowsTheReferenceOnlyBeyondAFullTurn) {
    ArmTables t = iktest::armA();
    const Vector10 q = kRegular;
    struct Row {
        double limit, expected;
        double reference;
    } rows[] = {{720 * deg2rad, q[5] + 2 * M_PI, q[5] + 2 * M_PI - 0.05},
                {350 * deg2rad, q[5], 6.0}};
    // With the 720 degree limit the reference is 6.63, past a full turn, and joint 6 moves from
    // 0.4 to 6.68. With 350 degrees the reference 6.0 is short of a full turn and 6.68 would
    // exceed the limit of 6.11, so 0.4 stays although it is farther away.
    for (const Row& r : rows) {
        const Chain chain = iktest::build(t, r.limit);
        UR ik(chain, kDt);
        const Vector10 near = with(q, 5, r.reference);
        Vector10 out;
        ASSERT_EQ(ik.CartToJnt(near, iktest::nominalPose(chain, q), true, out, false, false), 0);
        EXPECT_NEAR(out[5], r.expected, 1e-9);
    }
}

TEST(UrTest, FlipOfJointThreeNeedsPermission) {
    const Chain chain = iktest::build(iktest::armA());
    UR ik(chain, kDt);
    // Elbow only slightly bent: the other elbow branch is near in joint space.
    const Vector10 q = with(kRegular, 2, 20 * deg2rad);
    const Vector10 near = with(q, 2, -1 * deg2rad);
    const v::mbl::Frame target = iktest::nominalPose(chain, q);
    Vector10 out;
    // Going from -1 to 20 degrees changes the sign of joint 3, which is refused here. The solver
    // may fail or take the other elbow branch, but may not return a positive angle.
    const int code = ik.CartToJnt(near, target, true, out, false, false);
    if (code == 0) {
        EXPECT_LT(out[2], 0.0);
    }
    Vector10 flipped;
    ASSERT_EQ(ik.CartToJnt(near, target, false, flipped, true, false), 0);
    ASSERT_EQ(ik.CartToJnt(near, target, true, flipped, true, false), 0);
    EXPECT_GT(flipped[2], 0.0);  // the nearest solution, now allowed
}

TEST(UrTest, KeepConfigurationPrefersTheReferenceIndex) {
    const Chain chain = iktest::build(iktest::armA());
    UR ik(chain, kDt);
    const Vector10 q = kRegular;
    const Vector10 near = with(q, 4, -q[4]);  // other wrist side
    const v::mbl::Frame target = iktest::nominalPose(chain, q);
    Vector10 free, kept;
    // Left free, the solver turns joint 5 from -1 to 1, which costs 0.12 * 4 = 0.48 by
    // weightedCost. Staying on the wrist side would turn joints 4 and 6 by half a turn each, about
    // 0.23 * 9.87 = 2.27.
    ASSERT_EQ(ik.CartToJnt(near, target, true, free, true, false), 0);
    EXPECT_NE(ik.CalJointSpace(free), ik.CalJointSpace(near));
    for (bool continuous : {true, false}) {
        // The last argument asks for the reference's configuration, which must then win over the
        // nearer solution in both forms.
        ASSERT_EQ(ik.CartToJnt(near, target, continuous, kept, true, true), 0);
        EXPECT_EQ(ik.CalJointSpace(kept), ik.CalJointSpace(near));
        EXPECT_LT(iktest::positionGap(iktest::nominalPose(chain, kept), target) * 1000, 0.005);
        EXPECT_LT(iktest::rotationGap(iktest::nominalPose(chain, kept), target), 1e-9);
    }
}

TEST(UrTest, ConfigurationWithoutARegularSolutionIsCodeSeven) {
    // Joint 5 limited to positive values: the wrist-flipped configuration has
    // no solution within the limits, while the nearest one exists.
    Chain chain = iktest::build(iktest::armA());
    chain.UpdateLimit(4, M_PI, 0.0);
    UR ik(chain, kDt);
    const v::mbl::Frame target = iktest::nominalPose(chain, kRegular);
    const int own = ik.CalJointSpace(kRegular);
    Vector10 out;
    EXPECT_EQ(ik.CartToJnt(own, kRegular, target, out), 0);
    // The wrist is the lowest bit of the index, so this asks for the same shoulder and elbow with
    // joint 5 at about -1, below its new lower limit of 0.
    EXPECT_EQ(ik.CartToJnt(own ^ 1, kRegular, target, out), 7);
    EXPECT_EQ(ik.errorCode(), 7);
    EXPECT_EQ(ik.strError(), "UNKNOWN ERROR");
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], kRegular[i]);
}

// Expected classes: 0 regular, 3 outside the joint limits, 4 singular, 6 close to singular.
struct SingCase {
    const char* name;
    Vector10 q;
    int expected;
};
void PrintTo(const SingCase& c, std::ostream* os) { *os << c.name; }
class UrSingularityTest : public ::testing::TestWithParam<SingCase> {};

// The limits of half a turn are needed by the last case: joint 2 at 3.5 is outside them while
// joint 5 is singular, and the limit class has to win.
TEST_P(UrSingularityTest, Class) {
    const Chain chain = iktest::build(iktest::armA(), M_PI);
    UR ik(chain, kDt);
    EXPECT_EQ(ik.isSingularity(GetParam().q), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrSingularityTest,
    ::testing::Values(SingCase{"regular", kRegular, 0},
                      SingCase{"wrist8", with(kRegular, 4, 8 * deg2rad), 4},
                      SingCase{"wrist12", with(kRegular, 4, 12 * deg2rad), 6},
                      SingCase{"wrist20", with(kRegular, 4, 20 * deg2rad), 0},
                      SingCase{"wrist175", with(kRegular, 4, 175 * deg2rad), 4},
                      SingCase{"elbow0", with(kRegular, 2, 0), 4},
                      SingCase{"elbow180", with(kRegular, 2, M_PI - 1e-12), 4},
                      SingCase{"elbow12", with(kRegular, 2, 12 * deg2rad), 6},
                      SingCase{"elbowMinus12", with(kRegular, 2, -12 * deg2rad), 6},
                      SingCase{"beyondLimitAndSingular", with(with(kRegular, 4, 0), 1, 3.5), 3}),
    [](const ::testing::TestParamInfo<SingCase>& i) { return std::string(i.param.name); });

TEST(UrTest, ShoulderMeasureOfTheCalibratedPose) {
    // Wrist point placed at a chosen distance outside the offset cylinder by
    // solving for it, then classified from the returned joints.
    const Chain chain = iktest::build(iktest::armA());
    UR ik(chain, kDt);
    const v::mbl::Rotation down = v::mbl::Rotation::fromRPY(M_PI, 0.3, 0, v::mbl::RpyType(0));
    struct Row {
        double mm;
        int expected;
    } rows[] = {{30, 6}, {80, 0}};
    for (const Row& r : rows) {
        // Calibrated wrist point: iterate the target until the calibrated
        // measure is the wanted one (the model differs by calibration).
        Vector10 out;
        double radius = 0.1333 + r.mm / 1000.0;
        // Each pass solves, measures the calibrated distance and adds what is missing. If 30 mm is
        // wanted and 29.6 mm measured, the radius grows by 0.4 mm.
        for (int it = 0; it < 5; ++it) {
            const Vector3 a = down.matrix.col(2);
            // The flange lies one d6 beyond the wrist point along the approach axis, which places
            // the nominal wrist point at (radius, 0, 0.2).
            const v::mbl::Frame target(down, Vector3{radius, 0.0, 0.2} + a * 0.0996);
            ASSERT_EQ(ik.CartToJnt(kRegular, target, false, out), 0);
            const v::mbl::Frame F = iktest::currentPose(chain, out);
            const double d6 = chain.getDH()(5, 2), d2 = chain.getDH()(1, 2);
            const double wx = F.position[0] - d6 * F.rotation.matrix(0, 2);
            const double wy = F.position[1] - d6 * F.rotation.matrix(1, 2);
            // Distance of the calibrated wrist point from axis 1 less the shoulder offset: zero on
            // the cylinder, positive outside it.
            const double m = std::sqrt(wx * wx + wy * wy) - d2;
            radius += r.mm / 1000.0 - m;
        }
        EXPECT_EQ(ik.isSingularity(out), r.expected) << r.mm;
    }
}

TEST(UrTest, ConfigurationIndexBits) {
    const Chain chain = iktest::build(iktest::armA());
    UR ik(chain, kDt);
    bool s = false, e = false, w = false;
    const int index = ik.CalJointSpace(kRegular, s, e, w);
    // Shoulder counts 4, elbow 2 and wrist 1, so the index runs from 0 to 7.
    EXPECT_EQ(index, 4 * s + 2 * e + w);
    // Wrist bit from joint 5 brought toward [-pi, pi] once.
    EXPECT_EQ(ik.CalJointSpace(with(kRegular, 4, 0.0)) & 1, 0);
    EXPECT_EQ(ik.CalJointSpace(with(kRegular, 4, 0.5)) & 1, 1);
    // 3.5 - 2 pi = -2.78 is negative, so the bit is clear; -3.5 becomes 2.78 and sets it.
    EXPECT_EQ(ik.CalJointSpace(with(kRegular, 4, 3.5)) & 1, 0);
    EXPECT_EQ(ik.CalJointSpace(with(kRegular, 4, -3.5)) & 1, 1);
}

TEST(UrTest, DealJointTable) {
    struct Row {
        double ref, value, expected;
    } rows[] = {{0, 3.2, 3.2 - 2 * M_PI}, {0, 10, 0}, {0, 1, 1}, {3, -3, -3 + 2 * M_PI}};
    // The value moves by at most one turn toward the reference: -3 becomes 3.28 for a reference of
    // 3. For 10 against 0 one turn leaves 3.72, still over half a turn away, and 0 is expected.
    for (const Row& r : rows) EXPECT_DOUBLE_EQ(UR::DealJoint(r.ref, r.value), r.expected);
    // Arguments are reference, upper limit, lower limit, value. The reference 7 is past a full
    // turn and the limit is two turns, so 0.7 follows to 6.98.
    EXPECT_DOUBLE_EQ(UR::DealJointExceedLimit(7, 4 * M_PI, -4 * M_PI, 0.7), 0.7 + 2 * M_PI);
    EXPECT_DOUBLE_EQ(UR::DealJointExceedLimit(7, 350 * deg2rad, -350 * deg2rad, 0.7), 0.7);
    // The mirrored case: -0.7 becomes -6.98 even though the lower limit is -6.28, so the result is
    // not held to that limit here.
    EXPECT_DOUBLE_EQ(UR::DealJointExceedLimit(-7, 2 * M_PI, -2 * M_PI, -0.7), -0.7 - 2 * M_PI);
}

TEST(UrTest, CheckTargetType) {
    const Chain chain = iktest::build(iktest::armA());
    UR ik(chain, kDt);
    struct Row {
        double q5;
        int expected;
    } rows[] = {{12 * deg2rad, 1}, {30 * deg2rad, 0}};
    for (const Row& r : rows) {
        const Vector10 q = with(kRegular, 4, r.q5);
        const v::mbl::Frame f = iktest::nominalPose(chain, q);
        double rx, ry, rz;
        f.rotation.toRPY(rx, ry, rz, v::mbl::RpyType(0));
        Vector10 out;
        // A wrist at 12 degrees, which isSingularity classes as near singular, reports 1; at 30
        // degrees it is regular and reports 0.
        EXPECT_EQ(ik.checkTargetType(q, Vector6{f.position[0], f.position[1], f.position[2], rx,
                                                ry, rz},
                                     false, out),
                  r.expected);
    }
}

// A chain without joints must be accepted by the constructor and reported only when solving, as
// code 1 with the reference returned.
TEST(UrTest, ShortChainIsAnInputError) {
    Chain empty;
    UR ik(empty, kDt);
    Vector10 out;
    EXPECT_EQ(ik.CartToJnt(kRegular, v::mbl::Frame(), false, out), 1);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], kRegular[i]);
}

TEST(UrTest, SolvingAllocatesNothing) {
    const Chain chain = iktest::build(iktest::armA());
    UR ik(chain, kDt);
    const v::mbl::Frame target = iktest::nominalPose(chain, kRegular);
    Vector10 out;
    // Counting starts once the chain, solver and target exist, so only the calls in the loop are
    // measured.
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 20; ++i) {
        ik.CartToJnt(kRegular, target, i % 2 == 0, out, false, true);
        // The index runs through all eight configurations, so those without a solution are covered
        // by the allocation count as well.
        ik.CartToJnt(i % 8, kRegular, target, out);
        ik.isSingularity(out);
        ik.CalJointSpace(out);
        ik.strError();
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace

namespace {

TEST(UrTest, SingularityClassUsesTheModelAngles) {
    // Arm B has theta offsets on joints 3 and 5: the singular poses lie where
    // the model angles, not the joint values, reach 0 or 180 degrees.
    const ArmTables t = iktest::armB();
    const Chain chain = iktest::build(t);
    UR ik(chain, kDt);
    // The model angle is the joint value plus this offset, so subtracting the offset from a wanted
    // model angle gives the joint value to set.
    const double off3 = t.nominal(2, 3), off5 = t.nominal(4, 3);
    // A regular base pose: model elbow angle 80 deg, model wrist angle 57 deg,
    // joint 2 chosen to keep the wrist point away from the shoulder cylinder.
    Vector10 base = with(with(kRegular, 2, 1.4 - off3), 4, 1.0 - off5);
    // Tries joint 2 from -2.0 in steps of 0.25 and stops at the first regular pose. The assertion
    // after it matters: from a singular base the rows would not show the effect of joint 3 or 5.
    for (double q2 = -2.0; q2 < 2.0 && ik.isSingularity(base) != 0; q2 += 0.25) base[1] = q2;
    ASSERT_EQ(ik.isSingularity(base), 0);
    struct Row {
        const char* name;
        Vector10 q;
        int expected;
    } rows[] = {
        {"wristAtModelZero", with(base, 4, -off5), 4},
        {"wristJointZeroIsOnlyNear", with(base, 4, 0.0), 6},  // model angle 14.3 deg
        {"elbowAtModelZero", with(base, 2, -off3), 4},
        {"elbowJointZeroIsRegular", with(base, 2, 0.0), 0},
        {"elbowModel12", with(base, 2, 12 * deg2rad - off3), 6},
    };
    for (const Row& r : rows) EXPECT_EQ(ik.isSingularity(r.q), r.expected) << r.name;
}

}  // namespace

namespace {

TEST(UrTest, AlignedWristIsNeverReturnedAsRegular) {
    // Joints 4 and 6 parallel: the whole shoulder group is marked; whatever
    // comes back must be a true solution away from the wrist singularity.
    const Chain chain = iktest::build(iktest::armA());
    UR ik(chain, kDt);
    const Vector10 q = with(kRegular, 4, 0.0);
    const v::mbl::Frame target = iktest::nominalPose(chain, q);
    Vector10 out;
    // The reference is the singular pose itself, so the nearest branch is exactly the one that
    // must not come back.
    const int code = ik.CartToJnt(q, target, false, out);
    if (code == 0) {
        EXPECT_GT(std::fabs(std::sin(out[4])), std::sin(10 * deg2rad));
        EXPECT_LT(iktest::positionGap(iktest::nominalPose(chain, out), target) * 1000, 0.005);
        EXPECT_LT(iktest::rotationGap(iktest::nominalPose(chain, out), target), 1e-9);
    } else {
        EXPECT_EQ(code, 5);
    }
    for (int c = 0; c < 8; ++c) {
        // Whether a configuration can be solved is left open. A solution must carry its own index
        // and reach the position, and a refusal must leave the reference in the output.
        const int cc = ik.CartToJnt(c, q, target, out);
        if (cc == 0) {
            EXPECT_EQ(ik.CalJointSpace(out), c);
            EXPECT_LT(iktest::positionGap(iktest::nominalPose(chain, out), target) * 1000, 0.005);
        } else {
            for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], q[i]);
        }
    }
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
