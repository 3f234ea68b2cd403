/*
 * Checks the inverse velocity and acceleration solvers by feeding their joint results back through
 * a Jacobian or a forward solver and comparing with the Cartesian input. The parameterized arm
 * tests build each chain through a function pointer and evaluate it at the fixed joint vector from
 * regularQ. Other tests cover return codes and zeroed output for singular input, and count the
 * allocations made by the solver calls. The solvers and the backward differences formed by hand
 * here share one period, kDt, and the comparisons hold only while both use the same value.
 */
#include <gtest/gtest.h>

#include "AllocCounter.h"
#include "IkArms.h"
#include "KdlReference.h"
#include "kdl/ChainIkSolverVel.h"
#include "kdl/ChainJacDotSolver.h"
#include "kdl/ChainJacSolver.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::kdl;
using kdltest::toEigen;
constexpr double kDt = 0.004;

// n may be at most 7, the length of the table. Entries from n on stay 0, so a six-axis arm gets
// q[6] = 0.
Vector10 regularQ(unsigned int n) {
    Vector10 q;
    const double v[7] = {0.3, -1.1, 1.4, -0.7, 0.9, 0.4, -0.6};
    for (unsigned int k = 0; k < n; ++k) q[k] = v[k];
    return q;
}

// Holding a function pointer instead of a Chain delays building the arm until the test body runs;
// registering the cases only stores the address.
struct VelCase {
    const char* name;
    Chain (*build)();
};
// gtest finds this overload by argument-dependent lookup, so it has to stay in the same namespace
// as VelCase.
void PrintTo(const VelCase& c, std::ostream* os) { *os << c.name; }

class IkVelTest : public ::testing::TestWithParam<VelCase> {};

TEST_P(IkVelTest, JointVelocityReproducesTheTwistWithMinimumNorm) {
    const Chain chain = GetParam().build();
    const unsigned int n = chain.getNrOfSegments();
    const Vector10 q = regularQ(n);
    Matrix10 J;
    detail::chainJacobian(chain, kDt, q, J);
    const Vector6 v{0.1, -0.2, 0.05, 0.3, -0.1, 0.2};
    ChainIKSolverVel ik(chain, kDt);
    Vector10 qd;
    ASSERT_EQ(ik.CartToJnt(v, q, qd), 0);
    EXPECT_EQ(ik.getError(), 0);
    // Only six rows and n columns take part: 6x6 for the six-axis arm, 6x7 for the seven-axis
    // ones, where many joint velocities give the same twist.
    const Eigen::MatrixXd Je = toEigen(J).block(0, 0, 6, n);
    Eigen::VectorXd qde(n);
    for (unsigned int k = 0; k < n; ++k) qde[k] = qd[k];
    const Eigen::VectorXd ve = toEigen(v);
    EXPECT_LT((Je * qde - ve).norm(), 1e-9);
    for (unsigned int k = n; k < 10; ++k) EXPECT_EQ(qd[k], 0.0);
    // Minimum norm: the independent right pseudo-inverse gives the same vector.
    const Eigen::VectorXd ref = Je.transpose() * (Je * Je.transpose()).ldlt().solve(ve);
    // With six joints the reference is the plain inverse. With seven, this check also rejects a
    // result that carries a null-space part, which the residual check above would let through.
    EXPECT_LT((qde - ref).norm(), 1e-9);

    // A seventh row in the caller's Jacobian has no influence.
    Matrix10 J7 = J;
    for (unsigned int k = 0; k < n; ++k) J7(6, k) = 5.0;
    Vector10 qd7;
    ASSERT_EQ(ik.CartToJnt(v, J7, qd7), 0);
    EXPECT_LT((qd7 - qd).norm(), 1e-12);

    // Euler form: the RPY-rate velocity of the result is the requested one.
    const Vector6 vE{0.02, 0.1, -0.03, 0.2, -0.15, 0.1};
    Vector10 qdE, qdE2;
    ASSERT_EQ(ik.CartToJnt_Euler(vE, q, qdE), 0);
    ChainFKSolverVel fkv(chain, kDt);
    Vector6 back;
    fkv.JntToCart_Euler(q, qdE, back);
    EXPECT_LT((back - vE).norm(), 1e-9);
    ChainFKSolverPos fk(chain, kDt);
    Vector6 pose;
    // The overload that takes a pose must agree with the one that takes only q when it is handed
    // the forward pose of that same q.
    fk.JntToCart(q, pose, -1);
    ASSERT_EQ(ik.CartToJnt_Euler(vE, pose, q, qdE2), 0);
    EXPECT_LT((qdE2 - qdE).norm(), 1e-12);
}

TEST_P(IkVelTest, JointAccelerationReproducesTheCartesianOne) {
    const Chain chain = GetParam().build();
    const unsigned int n = chain.getNrOfSegments();
    const Vector10 q = regularQ(n);
    Vector10 qd;
    // Runs from 0.2 down to -0.22 at k = 6, so the joints move in both directions and the Jdot
    // term does not vanish.
    for (unsigned int k = 0; k < n; ++k) qd[k] = 0.2 - 0.07 * k;
    const Vector6 a{0.3, 0.1, -0.2, 0.5, -0.4, 0.2};
    ChainIKSolverAcc ik(chain, kDt);
    Vector10 qdd;
    ASSERT_EQ(ik.CartToJnt(a, q, qd, qdd), 0);
    // J qdd + Jdot qd = a, with Jdot by central differences of J along qd.
    Matrix10 J, Jp, Jm;
    // The central difference has an error of order h squared plus round-off of roughly 1e-16 / h =
    // 1e-10, well inside the 1e-6 tolerance below.
    const double h = 1e-6;
    detail::chainJacobian(chain, kDt, q, J);
    detail::chainJacobian(chain, kDt, q + qd * h, Jp);
    detail::chainJacobian(chain, kDt, q - qd * h, Jm);
    const Matrix10 Jdot = (Jp - Jm) / (2 * h);
    const Vector10 lhs = J * qdd + Jdot * qd;
    for (int r = 0; r < 6; ++r) EXPECT_NEAR(lhs[r], a[r], 1e-6) << r;
    for (unsigned int k = n; k < 10; ++k) EXPECT_EQ(qdd[k], 0.0);

    // Euler forms: both agree, and the result is the backward difference.
    const Vector6 aE{0.2, -0.1, 0.05, 0.3, 0.1, -0.2};
    Vector10 qdd4, qdd5;
    // Read after a successful call, so the later comparison shows that two successful Euler calls
    // leave the error state as it was.
    const int before = ik.getError();
    const int c4 = ik.CartToJnt_Euler(aE, q, qd, qdd4);
    ChainFKSolverVel fkv(chain, kDt);
    Vector6 vE;
    fkv.JntToCart_Euler(q, qd, vE);
    const int c5 = ik.CartToJnt_Euler(aE, vE, q, qd, qdd5);
    EXPECT_EQ(c4, 0);
    EXPECT_EQ(c5, 0);
    EXPECT_EQ(ik.getError(), before);
    EXPECT_LT((qdd4 - qdd5).norm(), 1e-9);
    // Steps the state back one period: position by qd * kDt, velocity by qdd4 * kDt. Its Euler
    // velocity must then differ from vE by aE * kDt, for the first component 0.2 * 0.004 = 0.0008.
    const Vector10 qPrev = q - qd * kDt;
    Vector6 vPrev;
    fkv.JntToCart_Euler(qPrev, qd - qdd4 * kDt, vPrev);
    EXPECT_LT((vPrev - (vE - aE * kDt)).norm(), 1e-9);
}

Chain armA() { return iktest::build(iktest::armA()); }
Chain sevenBias() { return kdltest::sevenAxisBiasArm(); }
Chain sevenPlain() {
    Chain c = kdltest::sevenAxisBiasArm();
    c.setChainType(Chain::SevenAxis);
    return c;
}

INSTANTIATE_TEST_SUITE_P(Arms, IkVelTest,
                         ::testing::Values(VelCase{"six", armA}, VelCase{"sevenBias", sevenBias},
                                           VelCase{"seven", sevenPlain}),
                         [](const ::testing::TestParamInfo<VelCase>& i) {
                             return std::string(i.param.name);
                         });

struct SingularCase {
    const char* name;
    double smallestSingularValue;
    unsigned int segments;
    int code;
};

class IkVelSingularTest : public ::testing::TestWithParam<SingularCase> {};

TEST_P(IkVelSingularTest, OnlyAnAllZeroInverseCountsAsSingular) {
    const SingularCase& c = GetParam();
    Chain chain;
    for (unsigned int k = 0; k < c.segments; ++k) chain.addSegment(Segment());
    Matrix10 J;
    // Diagonal 1, 2, 3, 4, 5 and the case's value, so the singular values can be read off directly
    // and the last one alone decides how close to singular the matrix is.
    for (int k = 0; k < 6; ++k) J(k, k) = k == 5 ? c.smallestSingularValue : 1.0 + k;
    const Vector6 v{1, 1, 1, 1, 1, 1};
    ChainIKSolverVel vel(chain, kDt);
    ChainIKSolverAcc acc(chain, kDt);
    Vector10 qd, qdd;
    // Nonzero start values, so the zero norms expected for code 4 can only come from the solver
    // writing its output.
    for (int k = 0; k < 10; ++k) qd[k] = qdd[k] = 9.0;
    EXPECT_EQ(vel.CartToJnt(v, J, qd), c.code);
    EXPECT_EQ(vel.errorCode(), c.code);
    EXPECT_EQ(vel.getError(), c.code == 0 ? 0 : SolverI::kErrorBase + c.code);
    EXPECT_EQ(acc.CartToJnt(v, J, Matrix10(), Vector10(), qdd), c.code);
    EXPECT_EQ(acc.errorCode(), c.code);
    if (c.code == 4) {
        EXPECT_EQ(qd.norm(), 0.0);
        EXPECT_EQ(qdd.norm(), 0.0);
        EXPECT_EQ(vel.strError(), "Encounter singularity");
    } else {
        // The tolerance scales with the result: 1e-9 expects 1e9 within 1e3, and 0.5 expects 2
        // within 2e-6.
        EXPECT_NEAR(qd[5], 1.0 / c.smallestSingularValue, 1e-6 / c.smallestSingularValue);
    }
}

// A value of 1e-9 is still inverted while 1e-13 gives code 4, so the cutoff lies between them. The
// last case has the regular matrix but five segments and still expects 4: the chain's length
// counts as well as the matrix.
INSTANTIATE_TEST_SUITE_P(Cases, IkVelSingularTest,
                         ::testing::Values(SingularCase{"regular", 0.5, 6, 0},
                                           SingularCase{"nearlySingular", 1e-9, 6, 0},
                                           SingularCase{"singular", 1e-13, 6, 4},
                                           SingularCase{"fiveSegments", 0.5, 5, 4}),
                         [](const ::testing::TestParamInfo<SingularCase>& i) {
                             return std::string(i.param.name);
                         });

TEST(IkVelAccTest, EulerAccelerationAtASingularPreviousStateGivesQdOverDt) {
    iktest::ArmTables t = iktest::armA();
    // Using the nominal rows and twists as the current ones removes any deviation that could move
    // the arm off the exact wrist singularity.
    t.current = t.nominal;
    t.twist = t.twist0;
    const Chain chain = iktest::build(t);
    Vector10 q, qd;
    q[1] = -1.0;
    q[2] = 1.2;
    q[4] = 0.0;  // wrist singular at the previous state: joint 5 stays at 0
    qd[0] = 0.1;
    qd[3] = -0.2;
    ChainIKSolverAcc ik(chain, kDt);
    Vector10 qdd;
    EXPECT_EQ(ik.CartToJnt_Euler(Vector6{0, 0, 0, 0, 0, 0}, q, qd, qdd), 4);
    // This is the backward difference with a previous joint velocity of zero: 0.1 / 0.004 = 25 for
    // the first joint and -0.2 / 0.004 = -50 for the fourth.
    EXPECT_LT((qdd - qd / kDt).norm(), 1e-12);
}

TEST(IkVelAccTest, CycleCallsAllocateNothing) {
    const Chain chain = iktest::build(iktest::armA());
    const Chain seven = kdltest::sevenAxisBiasArm();
    ChainIKSolverVel vel(chain, kDt), vel7(seven, kDt);
    ChainIKSolverAcc acc(chain, kDt), acc7(seven, kDt);
    const Vector6 v{0.1, 0, 0.1, 0, 0.1, 0};
    Vector10 q = regularQ(7), qd = regularQ(7) * 0.1, out;
    // Opened after the chains, solvers and vectors exist, so only the six calls below are counted
    // and not what construction allocates.
    brix::test::ThreadAllocScope scope;
    vel.CartToJnt(v, q, out);
    vel.CartToJnt_Euler(v, q, out);
    vel7.CartToJnt(v, q, out);
    acc.CartToJnt(v, q, qd, out);
    acc.CartToJnt_Euler(v, q, qd, out);
    acc7.CartToJnt(v, q, qd, out);
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
