// The shortcuts of the inverse solvers against what they stand in for: the
// refinement's direct inverse of a well-conditioned Jacobian against a
// Newton iteration on the SVD pseudo-inverse (also next to the singularity,
// where the decomposition must decide), the forward pass left out after a
// step proven to settle, the chord step that ends a refinement of a
// closed-form start on the factors of the step before, the closed form's
// lazy position check on a nominal model it cannot reproduce, and the
// position-only nominal forward solution against the full one.
#include <gtest/gtest.h>

#include <Eigen/SVD>
#include <random>

#include "IkArms.h"
#include "KdlReference.h"
#include "kdl/ChainIkSolverPos_DLS.h"
#include "kdl/ChainIkSolverPos_UR.h"
#include "kdl/ChainJacSolver.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::kdl;
constexpr double kDt = 0.004;

double sigma6(const Chain& chain, const Vector10& q) {
    ChainJacSolver jac(chain, kDt);
    Matrix10 J;
    jac.JntToJac(q, J, true);
    const Eigen::Matrix<double, 6, 6> J6 = kdltest::toEigen(J).topLeftCorner<6, 6>();
    return Eigen::JacobiSVD<Eigen::Matrix<double, 6, 6>>(J6).singularValues()[5];
}

// The undamped Newton iteration of the refinement, written from its
// definition: pose error, Jacobian, SVD pseudo-inverse of all six singular
// values, singular below 1e-5, at most 100 steps (refine false; the test
// arm has limits of two turns, so no limit failure).
struct Newton {
    int code = 0;
    unsigned int iterations = 0;
    Vector10 q;
};

Newton newton(const Chain& chain, const Vector10& start, const v::mbl::Frame& target) {
    Newton r;
    r.q = start;
    ChainJacSolver jac(chain, kDt);
    for (;;) {
        const v::mbl::Frame F = iktest::currentPose(chain, r.q);
        Eigen::Matrix<double, 6, 1> e;
        for (int k = 0; k < 3; ++k) e[k] = target.position[k] - F.position[k];
        const Eigen::Matrix3d P =
            kdltest::toEigen(target.rotation.matrix) * kdltest::toEigen(F.rotation.matrix).transpose();
        e[3] = (P(2, 1) - P(1, 2)) / 2;
        e[4] = (P(0, 2) - P(2, 0)) / 2;
        e[5] = (P(1, 0) - P(0, 1)) / 2;
        if (e.norm() < 1e-6) return r;
        Matrix10 J;
        jac.JntToJac(r.q, J, true);
        const Eigen::Matrix<double, 6, 6> J6 = kdltest::toEigen(J).topLeftCorner<6, 6>();
        const Eigen::JacobiSVD<Eigen::Matrix<double, 6, 6>> svd(
            J6, Eigen::ComputeFullU | Eigen::ComputeFullV);
        if (!(svd.singularValues()[5] >= 1e-5)) {
            r.code = 4;
            r.q = start;
            return r;
        }
        const Eigen::Matrix<double, 6, 1> dq =
            svd.matrixV() * svd.singularValues().cwiseInverse().asDiagonal() *
            svd.matrixU().transpose() * e;
        for (int j = 0; j < 6; ++j) r.q[j] = std::remainder(r.q[j] + dq[j], 2 * M_PI);
        if (++r.iterations > 100) {
            r.code = 5;
            r.q = start;
            return r;
        }
    }
}

struct NearSingularCase {
    const char* name;
    double q5;          // wrist angle of the start, rad
    double sigmaLow;    // expected range of the start's smallest singular value
    double sigmaHigh;
};
void PrintTo(const NearSingularCase& c, std::ostream* os) { *os << c.name; }

class RefinementPathTest : public ::testing::TestWithParam<NearSingularCase> {};

// Far from the singularity the direct inverse serves; close to it the
// decomposition takes over and decides the singular case itself. Either
// way the steps are those of the pseudo-inverse.
TEST_P(RefinementPathTest, StepsEqualThoseOfThePseudoInverse) {
    const NearSingularCase& c = GetParam();
    // The nominal model alone: its wrist is exactly singular at q5 = 0.
    iktest::ArmTables t = iktest::armA();
    t.current = t.nominal;
    t.twist = t.twist0;
    const Chain chain = iktest::build(t, 4 * M_PI);
    Vector10 start;
    const double q[6] = {0.3, -1.0, 1.4, -0.8, c.q5, 0.4};
    for (int i = 0; i < 6; ++i) start[i] = q[i];
    const double s = sigma6(chain, start);
    ASSERT_GE(s, c.sigmaLow);
    ASSERT_LT(s, c.sigmaHigh) << s;

    // A target a small move away in the directions the arm can follow.
    Vector10 goal = start;
    for (int i = 0; i < 6; ++i) goal[i] += i == 4 ? 0.0 : 2e-3 * (i + 1);
    const v::mbl::Frame target = iktest::currentPose(chain, goal);

    ChainIKSolverPos_DLS dls(chain, kDt);
    Vector10 out;
    const int code = dls.CartToJnt(start, target, false, out);
    const Newton expected = newton(chain, start, target);
    ASSERT_EQ(code, expected.code);
    EXPECT_EQ(dls.iterations, expected.iterations);
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(out[i], expected.q[i], 1e-9) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Sigma, RefinementPathTest,
    ::testing::Values(NearSingularCase{"regular", 0.8, 1e-2, 10.0},
                      NearSingularCase{"closeToTheSingularity", 1e-2, 1e-4, 1e-2},
                      NearSingularCase{"decompositionDecides", 1e-4, 1e-5, 1e-4},
                      NearSingularCase{"singular", 0.0, 0.0, 1e-5}),
    [](const ::testing::TestParamInfo<NearSingularCase>& i) { return std::string(i.param.name); });

// The refinement leaves out the forward pass after a step whose settling
// it can prove; on the calibrated arms, from starts near and far, the steps,
// their count and the result stay those of the full Newton iteration, which
// confirms every step with a pass of its own.
struct SettleCase {
    const char* name;
    bool armB;
    double offset;  // largest start offset per joint, rad
};
void PrintTo(const SettleCase& c, std::ostream* os) { *os << c.name; }

class SettledStepTest : public ::testing::TestWithParam<SettleCase> {};

TEST_P(SettledStepTest, StepsAndResultsEqualTheFullIteration) {
    const SettleCase& c = GetParam();
    const Chain chain = iktest::build(c.armB ? iktest::armB() : iktest::armA());
    ChainIKSolverPos_DLS dls(chain, kDt);
    std::mt19937 gen(21);
    std::uniform_real_distribution<double> joint(-2.5, 2.5), offset(-c.offset, c.offset);
    int checked = 0;
    for (int trial = 0; trial < 200; ++trial) {
        Vector10 goal;
        for (int i = 0; i < 6; ++i) goal[i] = joint(gen);
        if (!(sigma6(chain, goal) > 1e-2)) continue;
        Vector10 start = goal;
        for (int i = 0; i < 6; ++i) start[i] += offset(gen);
        const v::mbl::Frame target = iktest::currentPose(chain, goal);
        Vector10 out;
        const int code = dls.CartToJnt(start, target, false, out);
        const Newton expected = newton(chain, start, target);
        ASSERT_EQ(code, expected.code) << trial;
        EXPECT_EQ(dls.iterations, expected.iterations) << trial;
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], expected.q[i], 1e-9) << trial << " " << i;
        ++checked;
    }
    EXPECT_GT(checked, 100);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, SettledStepTest,
    ::testing::Values(SettleCase{"armAFar", false, 3e-2}, SettleCase{"armANear", false, 1e-3},
                      SettleCase{"armAAtTheAnswer", false, 1e-5},
                      SettleCase{"armBFar", true, 3e-2}, SettleCase{"armBNear", true, 1e-3}),
    [](const ::testing::TestParamInfo<SettleCase>& i) { return std::string(i.param.name); });

// The refinement of a closed-form start may take its last step with the
// factors of the step before (a chord step) when it can prove that step
// settles; the result must stay where the full Newton iteration from the
// same start lands: the same posture, within the conditioning of a pose
// error of 1e-6, with no more steps, and the pose reached.
struct ChordCase {
    const char* name;
    bool armB;
    double q[6];  // the posture the target is made from, rad
};
void PrintTo(const ChordCase& c, std::ostream* os) { *os << c.name; }

class ChordStepTest : public ::testing::TestWithParam<ChordCase> {};

// The pose error the refinement converges on, from the calibrated forward
// solution: position difference and the rotation vector of T F^T.
double poseGap(const Chain& chain, const Vector10& q, const v::mbl::Frame& target) {
    const v::mbl::Frame F = iktest::currentPose(chain, q);
    const Eigen::Matrix3d P =
        kdltest::toEigen(target.rotation.matrix) * kdltest::toEigen(F.rotation.matrix).transpose();
    Eigen::Matrix<double, 6, 1> e;
    for (int k = 0; k < 3; ++k) e[k] = target.position[k] - F.position[k];
    e[3] = (P(2, 1) - P(1, 2)) / 2;
    e[4] = (P(0, 2) - P(2, 0)) / 2;
    e[5] = (P(1, 0) - P(0, 1)) / 2;
    return e.norm();
}

// Refines the closed-form start and compares with the Newton iteration
// from it: both end within a pose error of 1e-6, so their joints may
// differ by the two errors over the smallest singular value of the
// posture (twice that for what the linear estimate leaves out), far less
// than the distance to any other posture.
void expectOnTheNewtonSolution(const Chain& chain, ChainIKSolverPos_DLS& dls, const Vector10& closed,
                               const Vector10& goal, const v::mbl::Frame& target) {
    Vector10 out;
    ASSERT_EQ(dls.CartToJnt(closed, target, true, out), 0);
    const Newton expected = newton(chain, closed, target);
    ASSERT_EQ(expected.code, 0);
    EXPECT_LE(dls.iterations, expected.iterations);
    const double gap = poseGap(chain, out, target);
    EXPECT_LT(gap, 1e-6);
    const double apart = 2.0 * (gap + poseGap(chain, expected.q, target)) / sigma6(chain, goal);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(std::remainder(out[i] - expected.q[i], 2 * M_PI), 0.0, apart) << i;
}

TEST_P(ChordStepTest, RefinedClosedFormStaysOnTheNewtonSolution) {
    const ChordCase& c = GetParam();
    const Chain chain = iktest::build(c.armB ? iktest::armB() : iktest::armA());
    ChainIKSolverPos_UR ur(chain, kDt);
    ChainIKSolverPos_DLS dls(chain, kDt);
    Vector10 goal;
    for (int i = 0; i < 6; ++i) goal[i] = c.q[i];
    ASSERT_GT(sigma6(chain, goal), 1e-2);
    const v::mbl::Frame target = iktest::currentPose(chain, goal);
    // The closed form sees the nominal arm: its answer misses the target
    // by the calibration, as every real start of the refinement does.
    Vector10 closed;
    ASSERT_EQ(ur.CartToJnt(goal, target, true, closed), 0);
    ASSERT_GT(poseGap(chain, closed, target), 1e-5);

    expectOnTheNewtonSolution(chain, dls, closed, goal, target);
    // Here the closed form finds the posture the target was made from.
    Vector10 out;
    ASSERT_EQ(dls.CartToJnt(closed, target, true, out), 0);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(std::remainder(out[i] - goal[i], 2 * M_PI), 0.0, 1e-4) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Postures, ChordStepTest,
    ::testing::Values(
        ChordCase{"armARegular", false, {0.3, -1.0, 1.4, -0.8, 1.0, 0.4}},
        ChordCase{"armAElbowBent", false, {-1.2, -2.1, 2.6, 0.9, -1.4, 2.2}},
        ChordCase{"armAArmStretched", false, {2.0, -0.6, 0.35, -1.9, 0.7, -2.8}},
        ChordCase{"armAWristFairlyStraight", false, {0.8, -1.3, 1.1, -1.5, 0.3, 1.0}},
        ChordCase{"armAJointsNearHalfTurn", false, {3.05, -1.4, 1.9, 3.1, -2.0, -3.1}},
        ChordCase{"armBRegular", true, {0.5, -1.1, 1.2, -0.6, 1.1, -0.5}},
        ChordCase{"armBElbowDown", true, {-2.2, -1.9, -1.2, 2.4, 1.6, 0.9}},
        ChordCase{"armBWristFairlyStraight", true, {1.4, -0.9, 0.5, 0.3, -0.65, 2.5}}),
    [](const ::testing::TestParamInfo<ChordCase>& i) { return std::string(i.param.name); });

// The same over many postures of both arms: no refinement leaves the
// Newton solution or the pose, whichever way it ended.
TEST(ChordStepTest, ManyPosturesStayOnTheNewtonSolution) {
    for (bool armB : {false, true}) {
        const Chain chain = iktest::build(armB ? iktest::armB() : iktest::armA());
        ChainIKSolverPos_UR ur(chain, kDt);
        ChainIKSolverPos_DLS dls(chain, kDt);
        std::mt19937 gen(33);
        std::uniform_real_distribution<double> joint(-M_PI, M_PI);
        int checked = 0;
        for (int trial = 0; trial < 300; ++trial) {
            Vector10 goal;
            for (int i = 0; i < 6; ++i) goal[i] = joint(gen);
            if (!(sigma6(chain, goal) > 1e-2)) continue;
            const v::mbl::Frame target = iktest::currentPose(chain, goal);
            Vector10 closed;
            if (ur.CartToJnt(goal, target, true, closed) != 0) continue;
            SCOPED_TRACE(trial);
            expectOnTheNewtonSolution(chain, dls, closed, goal, target);
            ++checked;
        }
        EXPECT_GT(checked, 150) << armB;
    }
}

// A nominal model with a length the closed form does not read (an offset
// along the parallel axes): every candidate misses the position check, so
// the check runs on all sixteen and the call fails as having no solution,
// handing back the reference and leaving the singularity type alone.
TEST(ClosedFormCheckTest, EveryCandidateMissingGivesSolveFailed) {
    iktest::ArmTables t = iktest::armA();
    t.nominal(2, 2) = 0.01;
    t.current = t.nominal;
    const Chain chain = iktest::build(t);
    ChainIKSolverPos_UR ur(chain, kDt);
    Vector10 q;
    const double joints[6] = {0.3, -1.0, 1.4, -0.8, 1.0, 0.4};
    for (int i = 0; i < 6; ++i) q[i] = joints[i];
    const v::mbl::Frame target = iktest::nominalPose(chain, q);
    for (bool continuous : {true, false}) {
        Vector10 out;
        EXPECT_EQ(ur.CartToJnt(q, target, continuous, out), 5) << continuous;
        EXPECT_EQ(ur.getSingularityType(), 0);
        for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], q[i]);
    }
    // The configuration-index form reports the first ranked record.
    Vector10 out;
    EXPECT_EQ(ur.CartToJnt(ur.CalJointSpace(q), q, target, out), 5);
}

TEST(NominalPositionTest, EqualsThePositionOfTheFullForwardSolution) {
    for (const Chain& chain : {iktest::build(iktest::armB()), kdltest::sevenAxisBiasArm()}) {
        ChainFKSolverPos fk(chain, kDt);
        std::mt19937 gen(9);
        std::uniform_real_distribution<double> u(-M_PI, M_PI);
        for (int trial = 0; trial < 50; ++trial) {
            Vector10 q;
            for (unsigned int i = 0; i < chain.getNrOfSegments(); ++i) q[i] = u(gen);
            v::mbl::Frame F;
            ASSERT_EQ(fk.JntToCartZero(q, F, -1), 0);
            Vector3 p;
            ASSERT_EQ(fk.JntToPositionZero(q, p), 0);
            for (int i = 0; i < 3; ++i) EXPECT_EQ(p[i], F.position[i]) << trial;
        }
    }
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
