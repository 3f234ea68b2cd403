// The shortcuts of the inverse solvers against what they stand in for: the
// refinement's direct inverse of a well-conditioned Jacobian against a
// Newton iteration on the SVD pseudo-inverse (also next to the singularity,
// where the decomposition must decide), the forward pass left out after a
// step proven to settle, the closed form's lazy position check
// on a nominal model it cannot reproduce, and the position-only nominal
// forward solution against the full one.
#include <gtest/gtest.h>

#include <Eigen/SVD>
#include <random>

#include "IkArms.h"
#include "KdlReference.h"
#include "kdl/ChainIkSolverPos_DLS.h"
#include "kdl/ChainIkSolverPos_UR.h"
#include "kdl/ChainJacSolver.h"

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
