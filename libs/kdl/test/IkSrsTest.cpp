#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "AllocCounter.h"
#include "IkArms.h"
#include "KdlReference.h"
#include "kdl/ChainBuilder.h"
#include "kdl/ChainFkSolver.h"
#include "kdl/ChainIKSolverPos_SRS_BIAS.h"
#include "kdl/ChainJacSolver_7_BIAS.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::kdl;
using kdltest::jointVector;
using v::mbl::Frame;

constexpr double kDt = 0.004;
using v::mbl::PI;

// Seven-axis arm of the geometry the closed form expects: rows (0, 0, d1),
// (0, 90deg, 0), (0, -90deg, d3), (a4, 90deg, 0), (a5, -90deg, d5),
// (0, 90deg, 0, theta 90deg), (0, 90deg, 0) and the flange L along the last
// x axis. calibration is added to every current row.
struct SrsArm {
    const char* name;
    double a4, a5;
    double d3 = 0.40, d5 = 0.39;
};

Chain buildSrs(const SrsArm& arm, double calibration = 0.0, double limit = 2 * PI) {
    const double h = PI / 2;
    DHTable7 n{0,      0,  0.34,   0,  //
               0,      h,  0,      0,  //
               0,      -h, arm.d3, 0,  //
               arm.a4, h,  0,      0,  //
               arm.a5, -h, arm.d5, 0,  //
               0,      h,  0,      h,  //
               0,      h,  0,      0};
    DHTable7 c = n;
    for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 4; ++j) c(i, j) += calibration * std::sin(1.0 + 3 * i + j);
    LinkDyParam links[7];
    JointDyParam joints[7];
    Vector7 a, b;
    for (int i = 0; i < 7; ++i) {
        links[i] = LinkDyParam::Zero();
        joints[i] = JointDyParam::Zero();
        a[i] = limit;
        b[i] = -limit;
    }
    return WKJ_bias(n, c, links, joints, a, b, Vector7(), Vector7(), Vector4{0.12, 0, 0, 0});
}

// Regular joint vectors: joint 2, 4 and 6 well away from their singular
// values, every joint inside (-pi, pi).
Vector10 regularJoints(std::mt19937& gen) {
    std::uniform_real_distribution<double> any(-2.8, 2.8), mag(0.35, 1.25);
    std::bernoulli_distribution sign(0.5);
    Vector10 q;
    for (int k = 0; k < 7; ++k) q[k] = any(gen);
    q[1] = (sign(gen) ? 1 : -1) * mag(gen);
    q[3] = (sign(gen) ? 1 : -1) * (0.6 + mag(gen));
    q[5] = (sign(gen) ? 1 : -1) * (mag(gen) - 0.1);
    return q;
}

Vector10 shifted(const Vector10& q, double by) {
    Vector10 out = q;
    for (int k = 0; k < 7; ++k) out[k] += by;
    return out;
}

double maxJointGap(const Vector10& a, const Vector10& b) {
    double m = 0;
    for (int k = 0; k < 10; ++k) m = std::fmax(m, std::fabs(a[k] - b[k]));
    return m;
}

double angleGap(double a, double b) { return std::fabs(std::remainder(a - b, 2 * PI)); }

void PrintTo(const SrsArm& a, std::ostream* os) { *os << a.name; }

class SrsArmTest : public ::testing::TestWithParam<SrsArm> {};

TEST_P(SrsArmTest, RecoversTheJointsThatMadeTheTarget) {
    const Chain chain = buildSrs(GetParam());
    ChainIKSolverPos_SRS_BIAS ik(chain, kDt);
    std::mt19937 gen(7);
    int solved = 0;
    for (int trial = 0; trial < 40; ++trial) {
        const Vector10 q = regularJoints(gen);
        const Frame target = iktest::nominalPose(chain, q);
        const double psi = ik.psicurrent(q);
        const Vector10 init = shifted(q, 0.05);
        Vector10 out;
        const int code = ik.CartToJnt(init, target, true, true, psi, out);
        // The elbow offsets shift the straight-arm singularity away from
        // q4 = 0; a vector near it is refused, never solved wrongly.
        if (code == SolverI::E_SINGULARITY) {
            EXPECT_EQ(out, init);
            continue;
        }
        ASSERT_EQ(code, 0) << "trial " << trial;
        EXPECT_LT(maxJointGap(out, q), 1e-9) << "trial " << trial;
        ++solved;
    }
    EXPECT_GE(solved, 35);
}

TEST_P(SrsArmTest, EveryArmAngleReachesTheTargetWithThatAngle) {
    const Chain chain = buildSrs(GetParam());
    ChainIKSolverPos_SRS_BIAS ik(chain, kDt);
    ChainFKSolverPos fk(chain, kDt);
    const Vector10 q = jointVector({0.4, 0.9, -0.5, 1.6, 0.3, 0.7, -0.2});
    const Frame target = iktest::currentPose(chain, q);
    int solved = 0;
    for (int k = -11; k <= 12; ++k) {
        const double psi = k * PI / 12;  // (-pi, pi]
        Vector10 out;
        const int code = ik.CartToJnt(q, target, false, true, psi, out);
        if (code == SolverI::E_SINGULARITY) {
            EXPECT_EQ(out, q);
            continue;
        }
        ASSERT_EQ(code, 0) << "psi " << psi;
        Frame reached;
        fk.JntToCart(out, reached, -1);
        EXPECT_LT(iktest::positionGap(reached, target), 1e-9) << "psi " << psi;
        EXPECT_LT(iktest::rotationGap(reached, target), 1e-9) << "psi " << psi;
        EXPECT_LT(angleGap(ik.psicurrent(out), psi), 1e-9) << "psi " << psi;
        EXPECT_LT(angleGap(kdltest::referenceArmAngle(chain, out), psi), 1e-9) << "psi " << psi;
        for (int j = 7; j < 10; ++j) EXPECT_EQ(out[j], 0.0);
        ++solved;
    }
    EXPECT_GE(solved, 20);
}

// Both joint-2 signs, wrist branches and elbow branches reach the target;
// the solver must return the one nearest to q_init by the weighted distance.
TEST_P(SrsArmTest, ChoosesTheCandidateNearestToTheInitialJoints) {
    const Chain chain = buildSrs(GetParam());
    ChainIKSolverPos_SRS_BIAS ik(chain, kDt);
    const Vector10 q = jointVector({0.4, 0.9, -0.5, 1.6, 0.3, 0.7, -0.2});
    const Frame target = iktest::nominalPose(chain, q);
    const double psi = ik.psicurrent(q);
    // The same pose and arm angle by the shoulder flip and by the wrist flip.
    Vector10 shoulderFlip = q, wristFlip = q;
    shoulderFlip[0] = q[0] - PI;
    shoulderFlip[1] = -q[1];
    shoulderFlip[2] = q[2] + PI;
    wristFlip[4] = q[4] + PI;
    wristFlip[5] = PI - q[5];
    wristFlip[6] = q[6] + PI;
    for (Vector10* v : {&shoulderFlip, &wristFlip})
        for (int k = 0; k < 7; ++k) v->operator[](k) = std::remainder((*v)[k], 2 * PI);
    for (const Vector10& branch : {q, shoulderFlip, wristFlip}) {
        const Frame same = iktest::nominalPose(chain, branch);
        ASSERT_LT(iktest::positionGap(same, target), 1e-12);
        ASSERT_LT(iktest::rotationGap(same, target), 1e-12);
        Vector10 out;
        ASSERT_EQ(ik.CartToJnt(shifted(branch, -0.1), target, true, true, psi, out), 0);
        EXPECT_LT(maxJointGap(out, branch), 1e-9);
        EXPECT_EQ(ik.CalJointSpace(out), ik.CalJointSpace(branch));
    }
}

INSTANTIATE_TEST_SUITE_P(ElbowOffsets, SrsArmTest,
                         ::testing::Values(SrsArm{"noOffset", 0.0, 0.0},
                                           SrsArm{"outward", 0.05, -0.05},
                                           SrsArm{"inward", -0.05, 0.05},
                                           // Both offsets of one sign: the elbow-offset angle takes
                                           // its sign from the steeper of the two links.
                                           SrsArm{"positiveSteepUpper", 0.03, 0.06},
                                           SrsArm{"positiveSteepLower", 0.06, 0.03, 0.30, 0.42},
                                           SrsArm{"negativeSteepUpper", -0.03, -0.06},
                                           SrsArm{"negativeSteepLower", -0.06, -0.03, 0.30, 0.42}),
                         [](const ::testing::TestParamInfo<SrsArm>& i) {
                             return std::string(i.param.name);
                         });

TEST(SrsIkTest, FormsAndFlagsAgree) {
    const Chain chain = buildSrs({"outward", 0.05, -0.05});
    ChainIKSolverPos_SRS_BIAS ik(chain, kDt);
    const Vector10 q = jointVector({-0.7, -0.8, 1.1, -1.3, -0.4, 1.9, 0.6});
    const Frame target = iktest::nominalPose(chain, q);
    const Vector6 pose = target.toCartVector(v::mbl::XYZ_FIXED);
    Vector10 byFrame, byPose, noPsi, zeroPsi, otherFlag;
    ASSERT_EQ(ik.CartToJnt(q, target, true, true, 0.4, byFrame), 0);
    ASSERT_EQ(ik.CartToJnt(q, pose, true, true, 0.4, byPose), 0);
    EXPECT_LT(maxJointGap(byFrame, byPose), 1e-9);
    // Without use_psi the arm angle is 0, whatever psi says.
    ASSERT_EQ(ik.CartToJnt(q, target, true, false, 0.4, noPsi), 0);
    ASSERT_EQ(ik.CartToJnt(q, target, true, true, 0.0, zeroPsi), 0);
    EXPECT_EQ(noPsi, zeroPsi);
    EXPECT_LT(std::fabs(ik.psicurrent(noPsi)), 1e-9);
    ASSERT_EQ(ik.CartToJnt(q, target, false, true, 0.4, otherFlag), 0);
    EXPECT_EQ(otherFlag, byFrame);
}

// CartToJnt solves on the nominal rows; psicurrent reads the current ones.
TEST(SrsIkTest, SolvesOnNominalRowsAndMeasuresOnCurrentRows) {
    const SrsArm arm{"outward", 0.05, -0.05};
    const Chain calibrated = buildSrs(arm, 0.002);
    const Chain nominal = buildSrs(arm);
    ChainIKSolverPos_SRS_BIAS ik(calibrated, kDt), ikNominal(nominal, kDt);
    const Vector10 q = jointVector({0.4, 0.9, -0.5, 1.6, 0.3, 0.7, -0.2});
    EXPECT_NEAR(ik.psicurrent(q), kdltest::referenceArmAngle(calibrated, q), 1e-9);
    EXPECT_GT(std::fabs(ik.psicurrent(q) - ikNominal.psicurrent(q)), 1e-4);

    const Frame target = iktest::nominalPose(calibrated, q);
    Vector10 out;
    ASSERT_EQ(ik.CartToJnt(shifted(q, 0.05), target, true, true, ikNominal.psicurrent(q), out), 0);
    EXPECT_LT(maxJointGap(out, q), 1e-9);
}

// The derivative of the solution along the arm angle is a self-motion: it
// leaves the flange still and turns the arm angle at unit rate (rows 0-5 and
// row 6 of the arm-angle Jacobian).
TEST(SrsIkTest, ArmAngleDerivativeIsASelfMotion) {
    const Chain chain = buildSrs({"inward", -0.05, 0.05});
    ChainIKSolverPos_SRS_BIAS ik(chain, kDt);
    const Vector10 q = jointVector({0.2, -1.0, 0.6, -1.4, 0.9, -0.6, 0.3});
    const Frame target = iktest::nominalPose(chain, q);
    const double psi = ik.psicurrent(q);
    const double h = 1e-6;
    Vector10 plus, minus;
    ASSERT_EQ(ik.CartToJnt(q, target, true, true, psi + h, plus), 0);
    ASSERT_EQ(ik.CartToJnt(q, target, true, true, psi - h, minus), 0);
    const Vector10 dq = (plus - minus) / (2 * h);
    EXPECT_GT(dq.norm(), 0.1);
    Matrix10 J;
    ChainJacSolver_7_BIAS jac(chain, kDt);
    ASSERT_EQ(jac.JntToJac(psi, q, J, true), 0);
    const Vector10 motion = J * dq;
    for (int r = 0; r < 6; ++r) EXPECT_NEAR(motion[r], 0.0, 1e-6) << r;
    EXPECT_NEAR(motion[6], 1.0, 1e-6);
}

TEST(SrsIkTest, WristBeyondReachIsOutOfWorkspace) {
    const Chain chain = buildSrs({"outward", 0.05, -0.05});
    ChainIKSolverPos_SRS_BIAS ik(chain, kDt);
    const double lse = std::hypot(0.40, 0.05), lew = std::hypot(0.39, 0.05);
    const Vector10 init = jointVector({0.1, 0.5, 0.2, 1.0, 0.3, 0.4, 0.5});
    // Flange x axis along the base x axis: the wrist lies 0.12 behind the
    // flange, so the shoulder-wrist distance is x - 0.12.
    for (const double reach : {lse + lew, lse + lew - 0.0009, lse + lew + 0.3}) {
        const Vector6 pose{reach + 0.12, 0.0, 0.34, 0.0, 0.0, 0.0};
        Vector10 out;
        EXPECT_EQ(ik.CartToJnt(init, pose, true, true, 0.0, out), SolverI::E_OUT_OF_WORKSPACE)
            << reach;
        EXPECT_EQ(out, init);
        EXPECT_EQ(ik.getError(), SolverI::kErrorBase + 2);
        EXPECT_EQ(ik.strError(), "Out of workspace");
    }
    Vector10 out;
    const Vector6 inside{lse + lew - 0.0011 + 0.12, 0.0, 0.34, 0.0, 0.0, 0.0};
    EXPECT_NE(ik.CartToJnt(init, inside, true, true, 0.0, out), SolverI::E_OUT_OF_WORKSPACE);
}

struct SingularTarget {
    const char* name;
    Vector10 q;
    int code;
};
void PrintTo(const SingularTarget& c, std::ostream* os) { *os << c.name; }

class SrsSingularTargetTest : public ::testing::TestWithParam<SingularTarget> {};

TEST_P(SrsSingularTargetTest, SingularTargetIsRefused) {
    const Chain chain = buildSrs({"noOffset", 0.0, 0.0});
    ChainIKSolverPos_SRS_BIAS ik(chain, kDt);
    const Vector10 q = GetParam().q;
    const Frame target = iktest::nominalPose(chain, q);
    const Vector10 init = shifted(q, 0.01);
    Vector10 out;
    const int code = GetParam().code;
    EXPECT_EQ(ik.CartToJnt(init, target, true, true, ik.psicurrent(q), out), code);
    EXPECT_EQ(out, init);
    EXPECT_EQ(ik.getError(), SolverI::kErrorBase + code);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SrsSingularTargetTest,
    ::testing::Values(
        SingularTarget{"shoulder", jointVector({0.3, 0.02, 0.0, 1.2, 0.4, 0.8, 0.1}), 4},
        SingularTarget{"wrist", jointVector({0.3, 0.9, -0.4, 1.2, 0.4, PI / 2 - 0.02, 0.1}), 4},
        // A nearly straight elbow already fails the 1 mm reach margin.
        SingularTarget{"elbow", jointVector({0.3, 0.9, -0.4, 0.02, 0.4, 0.8, 0.1}), 2}),
    [](const ::testing::TestParamInfo<SingularTarget>& i) { return std::string(i.param.name); });

// Only one elbow offset: the closed form cannot account for it, every
// candidate misses, and that is a failure, not a solution.
TEST(SrsIkTest, UnsupportedElbowGeometryFailsInsteadOfMissing) {
    const Chain chain = buildSrs({"a5zero", 0.1, 0.0});
    ChainIKSolverPos_SRS_BIAS ik(chain, kDt);
    const Vector10 q = jointVector({0.3, 0.9, -0.4, 1.5, 0.4, 0.8, 0.1});
    const Frame target = iktest::nominalPose(chain, q);
    const Vector10 init = shifted(q, 0.05);
    Vector10 out;
    const int code = ik.CartToJnt(init, target, true, true, ik.psicurrent(q), out);
    EXPECT_EQ(code, SolverI::E_SOLVE_FAILED);
    EXPECT_EQ(out, init);
    EXPECT_EQ(ik.strError(), "Solve failed");
}

// A wrist point that coincides with the shoulder gives no arm plane.
TEST(SrsIkTest, WristAtTheShoulderFails) {
    const Chain chain = buildSrs({"noOffset", 0.0, 0.0, 0.40, 0.40});
    ChainIKSolverPos_SRS_BIAS ik(chain, kDt);
    const Vector6 pose{0.12, 0.0, 0.34, 0.0, 0.0, 0.0};
    const Vector10 init = jointVector({0.1, 0.5, 0.2, 1.0, 0.3, 0.4, 0.5});
    Vector10 out;
    EXPECT_EQ(ik.CartToJnt(init, pose, true, true, 0.0, out), SolverI::E_SOLVE_FAILED);
    EXPECT_EQ(out, init);
}

TEST(SrsIkTest, InputsThatAreNotNumbersAreRefused) {
    const Chain chain = buildSrs({"outward", 0.05, -0.05});
    ChainIKSolverPos_SRS_BIAS ik(chain, kDt);
    const Vector10 q = jointVector({0.4, 0.9, -0.5, 1.6, 0.3, 0.7, -0.2});
    const Vector6 pose = iktest::nominalPose(chain, q).toCartVector(v::mbl::XYZ_FIXED);
    const double nan = std::nan("");
    Vector10 badInit = q;
    badInit[2] = nan;
    Vector6 badPose = pose;
    badPose[1] = nan;
    Vector10 out;
    EXPECT_EQ(ik.CartToJnt(q, badPose, true, true, 0.1, out), SolverI::E_INPUT);
    EXPECT_EQ(out, q);
    EXPECT_EQ(ik.CartToJnt(q, pose, true, true, nan, out), SolverI::E_INPUT);
    EXPECT_EQ(ik.CartToJnt(badInit, pose, true, true, 0.1, out), SolverI::E_INPUT);
    // Without use_psi a psi that is not a number is never read.
    EXPECT_EQ(ik.CartToJnt(q, pose, true, false, nan, out), 0);
}

// Whole turns of q_init carry over to the result: the nearest solution,
// not another branch.
TEST(SrsIkTest, WholeTurnsOfTheInitialJointsAreKept) {
    const Chain chain = buildSrs({"outward", 0.05, -0.05}, 0.0, 4 * PI);
    ChainIKSolverPos_SRS_BIAS ik(chain, kDt);
    const Vector10 q = jointVector({0.4, 0.9, -0.5, 1.6, 0.3, 0.7, -0.2});
    const Frame target = iktest::nominalPose(chain, q);
    for (const int joint : {0, 2, 6}) {
        for (const double turn : {2 * PI, -2 * PI}) {
            Vector10 init = q, expect = q;
            init[joint] += turn + 0.05;
            expect[joint] += turn;
            Vector10 out;
            ASSERT_EQ(ik.CartToJnt(init, target, true, true, ik.psicurrent(q), out), 0);
            EXPECT_LT(maxJointGap(out, expect), 1e-9) << joint << " " << turn;
        }
    }
}

TEST(SrsIkTest, WristAtZeroIsSolvedExactly) {
    const Chain chain = buildSrs({"outward", 0.05, -0.05});
    ChainIKSolverPos_SRS_BIAS ik(chain, kDt);
    const Vector10 q = jointVector({0.4, 0.9, -0.5, 1.6, 0.3, 0.0, -0.2});
    Vector10 out;
    ASSERT_EQ(ik.CartToJnt(shifted(q, 0.05), iktest::nominalPose(chain, q), true, true,
                           ik.psicurrent(q), out),
              0);
    EXPECT_LT(maxJointGap(out, q), 1e-9);
}

// Wrist straight above the shoulder: joint 1 is free for the reference
// plane; the solution must still be a number and reach the target.
TEST(SrsIkTest, WristAboveTheShoulderStillSolves) {
    const Chain chain = buildSrs({"noOffset", 0.0, 0.0, 0.40, 0.40});
    ChainIKSolverPos_SRS_BIAS ik(chain, kDt);
    // d3 sin(q2) + d5 sin(q2 + q4) = 0 with q3 = 0 puts W above S.
    const Vector10 q = jointVector({0.3, 0.6, 0.0, -1.2, 0.4, 0.8, 0.1});
    ASSERT_NEAR(ik.psicurrent(q), PI / 2, 1e-12);
    const Frame target = iktest::nominalPose(chain, q);
    Vector10 out;
    ASSERT_EQ(ik.CartToJnt(q, target, true, true, PI / 2, out), 0);
    const Frame reached = iktest::nominalPose(chain, out);
    EXPECT_LT(iktest::positionGap(reached, target), 1e-9);
    EXPECT_LT(iktest::rotationGap(reached, target), 1e-9);
}

TEST(SrsPsiTest, MatchesTheProjectedElbowAngle) {
    const Chain chain = buildSrs({"outward", 0.05, -0.05}, 0.002);
    ChainIKSolverPos_SRS_BIAS ik(chain, kDt);
    std::mt19937 gen(3);
    for (int trial = 0; trial < 50; ++trial) {
        const Vector10 q = regularJoints(gen);
        const double psi = ik.psicurrent(q);
        EXPECT_LE(std::fabs(psi), PI);
        EXPECT_LT(angleGap(psi, kdltest::referenceArmAngle(chain, q)), 1e-9) << trial;
    }
}

TEST(SrsPsiTest, ElbowInTheVerticalPlaneGivesZeroOrPi) {
    const Chain chain = buildSrs({"noOffset", 0.0, 0.0});
    ChainIKSolverPos_SRS_BIAS ik(chain, kDt);
    // Joint 3 at 0 keeps S, E and W in the vertical plane of joint 1. In
    // that plane the upper arm leans q2 and the forearm q2 + q4 from the
    // vertical: (0.5, 1.2) puts E above the line S-W, (1.2, -1.5) (upper arm
    // near horizontal, forearm rising) below it.
    const Vector10 above = jointVector({0.7, 0.5, 0.0, 1.2, 0.1, 0.6, 0.2});
    const Vector10 below = jointVector({0.7, 1.2, 0.0, -1.5, 0.1, 0.6, 0.2});
    EXPECT_NEAR(ik.psicurrent(above), 0.0, 1e-12);
    EXPECT_NEAR(std::fabs(ik.psicurrent(below)), PI, 1e-12);
}

TEST(SrsPsiTest, DegenerateGeometryGivesHalfPi) {
    const Chain chain = buildSrs({"noOffset", 0.0, 0.0});
    ChainIKSolverPos_SRS_BIAS ik(chain, kDt);
    // Zero position: W straight above S. Straight elbow: E on the line S-W.
    EXPECT_DOUBLE_EQ(ik.psicurrent(Vector10()), PI / 2);
    EXPECT_DOUBLE_EQ(ik.psicurrent(jointVector({0.3, 0.8, 0.5, 0.0, 0.2, 0.4, 0.1})), PI / 2);
}

TEST(SrsClassifyTest, ConfigurationIndex) {
    const Chain chain = buildSrs({"noOffset", 0.0, 0.0});
    ChainIKSolverPos_SRS_BIAS ik(chain, kDt);
    const double nan = std::nan("");
    const struct {
        Vector10 q;
        int index;
    } cases[] = {{jointVector({0, -0.5, 0, -0.5, 0, 2.0, 0}), 7},
                 {jointVector({0, 0.5, 0, 0.5, 0, 1.0, 0}), 0},
                 {jointVector({0, 0.5, 0, -0.5, 0, -2.0, 0}), 5},
                 {jointVector({0, -0.5, 0, 0.5, 0, -1.0, 0}), 2},
                 {jointVector({0, nan, 0, nan, 0, nan, 0}), 0}};
    for (const auto& c : cases) EXPECT_EQ(ik.CalJointSpace(c.q), c.index);
}

TEST(SrsClassifyTest, SingularityClasses) {
    const Chain chain = buildSrs({"noOffset", 0.0, 0.0}, 0.0, 3.0);
    ChainIKSolverPos_SRS_BIAS ik(chain, kDt);
    const double d = PI / 180;
    const struct {
        const char* name;
        Vector10 q;
        int expect;
    } cases[] = {
        {"regular", jointVector({0, 60 * d, 0, 40 * d, 0, 30 * d, 0}), 0},
        {"beyondLimit", jointVector({3.1, 60 * d, 0, 40 * d, 0, 30 * d, 0}), 3},
        {"elbowStop", jointVector({0, 60 * d, 0, -9 * d, 0, 30 * d, 0}), 4},
        // The elbow warning decides before the shoulder stop.
        {"elbowWarningHidesShoulderStop", jointVector({0, 3 * d, 0, 12 * d, 0, 30 * d, 0}), 6},
        {"shoulderStop", jointVector({0, -4 * d, 0, 40 * d, 0, 30 * d, 0}), 4},
        {"shoulderWarning", jointVector({0, 49 * d, 0, 40 * d, 0, 30 * d, 0}), 6},
        // The wrist is singular where joints 5 and 7 align, q6 = +-90 deg.
        {"wristAligned", jointVector({0, 60 * d, 0, 40 * d, 0, 92 * d, 0}), 4},
        {"wristAlignedNegative", jointVector({0, 60 * d, 0, 40 * d, 0, -85 * d, 0}), 4},
        {"wristWarning", jointVector({0, 60 * d, 0, 40 * d, 0, -102 * d, 0}), 6},
        {"wristStraight", jointVector({0, 60 * d, 0, 40 * d, 0, 0.0, 0}), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ik.isSingularity(c.q), c.expect) << c.name;
    // The class is reported, the solver's error code stays.
    EXPECT_EQ(ik.getError(), 0);
}

// The independent reason for the wrist measure: at q6 = +-90 degrees the
// Jacobian columns of joints 5 and 7 coincide up to sign, at q6 = 0 they
// are independent.
TEST(SrsClassifyTest, JointsFiveAndSevenAlignAtNinetyDegrees) {
    const Chain chain = buildSrs({"outward", 0.05, -0.05});
    ChainJacSolver_7_BIAS jac(chain, kDt);
    auto columnAngle = [&](double q6) {
        Matrix10 J;
        jac.JntToJac_init(jointVector({0.3, 0.8, -0.2, 1.1, 0.5, q6, 0.4}), J, true);
        Vector6 c5, c7;
        for (int r = 0; r < 6; ++r) {
            c5[r] = J(r, 4);
            c7[r] = J(r, 6);
        }
        return std::fabs(c5.dot(c7)) / (c5.norm() * c7.norm());
    };
    EXPECT_NEAR(columnAngle(PI / 2), 1.0, 1e-12);
    EXPECT_NEAR(columnAngle(-PI / 2), 1.0, 1e-12);
    EXPECT_LT(columnAngle(0.0), 0.9);
}

TEST(SrsIkTest, CallsAllocateNothing) {
    const Chain chain = buildSrs({"outward", 0.05, -0.05});
    ChainIKSolverPos_SRS_BIAS ik(chain, kDt);
    const Vector10 q = jointVector({0.4, 0.9, -0.5, 1.6, 0.3, 0.7, -0.2});
    const Frame target = iktest::nominalPose(chain, q);
    const Vector6 pose = target.toCartVector(v::mbl::XYZ_FIXED);
    Vector10 out;
    double psi = 0;
    brix::test::ThreadAllocScope scope;
    psi += ik.psicurrent(q);
    ik.CartToJnt(q, target, true, true, psi, out);
    ik.CartToJnt(q, pose, true, true, psi, out);
    ik.isSingularity(out);
    ik.CalJointSpace(out);
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
