/*
 * Checks the Jacobian solvers and their time derivatives against sources that do not share their
 * formulas: central differences of a reference pose built with Eigen, and the Orocos KDL solver.
 * Joint vectors come from fixed seeds, pass through a solver, and the result is converted to Eigen
 * and compared as a whole matrix. Jacobian derivatives are checked against differences of the
 * solver's own Jacobian, so those tests mean something only while the Jacobian tests pass. The
 * remaining tests cover output overwriting, chain length limits, tool and reference frames, and
 * the arm angle row of the seven-axis solver.
 */
#include <ostream>
#include <gtest/gtest.h>

#include <kdl/chainjnttojacsolver.hpp>
#include <random>

#include "KdlReference.h"
#include "kdl/ChainJacDotSolver.h"
#include "kdl/ChainJacSolver.h"
#include "kdl/ChainJacSolver_7_BIAS.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::kdl;
using kdltest::jointVector;
using kdltest::toEigen;
using Eigen::Matrix3d;
using Eigen::Matrix4d;
using Eigen::Vector3d;
using Matrix10d = Eigen::Matrix<double, 10, 10>;

constexpr double kDt = 0.004;

// The same seed gives the same vector on each run, so a failure can be repeated. n must not exceed
// 10; entries from n on stay 0.
Vector10 randomVector(unsigned int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-2.5, 2.5);
    Vector10 q;
    for (unsigned int k = 0; k < n; ++k) q[k] = u(gen);
    return q;
}

// Velocity of a point fixed in the end frame and the end frame's angular
// velocity, by central differences of the reference pose: a numeric
// Jacobian column per joint, in base axes.
Matrix10d numericJacobian(const Chain& chain, const Vector10& q, const Vector3d& tool,
                          unsigned int upto) {
    // The differences carry round-off of about 1e-10 at this step, which is why comparisons
    // against this matrix use 1e-7 while comparisons between two solver results go down to 1e-12.
    const double h = 1e-6;
    Matrix10d J = Matrix10d::Zero();
    // Every joint gets a column even if upto is smaller than the chain; a joint beyond upto does
    // not move the pose, so its column comes out zero.
    for (unsigned int j = 0; j < chain.getNrOfSegments(); ++j) {
        Vector10 qp = q, qm = q;
        qp[j] += h;
        qm[j] -= h;
        const Matrix4d Tp = kdltest::referencePose(chain, qp, upto);
        const Matrix4d Tm = kdltest::referencePose(chain, qm, upto);
        const Matrix4d T = kdltest::referencePose(chain, q, upto);
        // The bottom rows of Tp and Tm cancel, so the product is a pure velocity. A zero tool
        // gives the frame's origin; any other offset adds the part caused by rotation.
        const Vector3d v = ((Tp - Tm) / (2 * h) * tool.homogeneous()).head<3>();
        // W is Rdot times R transposed, a skew matrix whose entries hold the angular velocity. For
        // a unit turn about z, W(1, 0) = 1 and W(0, 1) = -1, so the vector read below is (0, 0,
        // 1).
        const Matrix3d W = (Tp - Tm).block<3, 3>(0, 0) / (2 * h) * T.block<3, 3>(0, 0).transpose();
        J.block<3, 1>(0, j) = v;
        J.block<3, 1>(3, j) = Vector3d(W(2, 1), W(0, 2), W(1, 0));
    }
    return J;
}

// Takes the transpose of the target frame's rotation, which turns base-axis vectors into that
// frame's axes. Linear and angular rows are rotated separately, and rows 6 to 9 are copied
// unchanged.
Matrix10d rotateBlocks(const Matrix10d& J, const Matrix3d& Rt) {
    Matrix10d out = J;
    out.block<3, 10>(0, 0) = Rt * J.block<3, 10>(0, 0);
    out.block<3, 10>(3, 0) = Rt * J.block<3, 10>(3, 0);
    return out;
}

// Alternates turning and sliding joints; for a sliding joint the reference pose adds q to d
// instead of theta. Some nominal values differ from the current ones, such as 0.0 against 0.05 for
// the third link's a, so a solver that read the nominal row would disagree with the reference.
Chain prismaticChain() {
    Chain chain;
    chain.addSegment(Segment(0.1, 0.3, 0.05, 0.2, 0.0, 0.1, 0.3, 0.05, 0.2, 0.01));
    chain.addSegment(Segment(0.2, -0.4, 0.1, 0.0, 0.0, 0.2, -0.4, 0.1, 0.0, 0.0,
                             Segment::DHModified, Joint(Joint::Prismatic, 1, -1)));
    chain.addSegment(Segment(0.0, 1.2, 0.3, 0.5, 0.0, 0.05, 1.2, 0.3, 0.5, -0.02));
    chain.addSegment(Segment(0.3, 0.0, 0.2, -0.5, 0.0, 0.3, 0.1, 0.2, -0.5, 0.03,
                             Segment::DHModified, Joint(Joint::Prismatic, 1, -1)));
    return chain;
}

// The chain is built through the pointer when the fixture is constructed, not when the cases are
// registered.
struct ArmCase {
    const char* name;
    Chain (*build)();
};
// Test names in ctest carry the case name, not a byte dump of the record.
void PrintTo(const ArmCase& c, std::ostream* os) { *os << c.name; }

Chain sixAxis() { return kdltest::sixAxisArm(); }
Chain sevenAxis() {
    // The plain Jacobian ignores the wrist link.
    Chain c = kdltest::sevenAxisBiasArm();
    c.setChainType(Chain::SevenAxis);
    return c;
}

class JacArmTest : public ::testing::TestWithParam<ArmCase> {
protected:
    // Must stay declared before n: members are initialized in declaration order, and n reads the
    // finished chain.
    Chain chain = GetParam().build();
    unsigned int n = chain.getNrOfSegments();
};

TEST_P(JacArmTest, JacobianIsTheDerivativeOfTheEndFrame) {
    ChainJacSolver solver(chain, kDt);
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        const Vector10 q = randomVector(n, seed);
        Matrix10 J;
        ASSERT_EQ(solver.JntToJac(q, J, true), 0);
        // Rows 6 to 9 and the columns past n are zero here, so the comparison also covers the
        // solver's padding.
        const Matrix10d numeric = numericJacobian(chain, q, Vector3d::Zero(), n);
        EXPECT_TRUE(toEigen(J).isApprox(numeric, 1e-7)) << toEigen(J) << "\n\n" << numeric;

        // flag false: both blocks in the last frame's axes.
        Matrix10 Jlocal;
        ASSERT_EQ(solver.JntToJac(q, Jlocal, false), 0);
        const Matrix3d R = kdltest::referencePose(chain, q, n).block<3, 3>(0, 0);
        EXPECT_TRUE(toEigen(Jlocal).isApprox(rotateBlocks(toEigen(J), R.transpose()), 1e-12));
    }
}

TEST_P(JacArmTest, JacobianDerivativeIsTheRateOfTheJacobian) {
    ChainJacSolver jac(chain, kDt);
    ChainJacDotSolver jacDot(chain, kDt);
    for (unsigned seed : {5u, 6u, 7u}) {
        // The offset of 10 in the seed keeps the velocity from being the same vector as the
        // position.
        const Vector10 q = randomVector(n, seed), qdot = randomVector(n, seed + 10);
        const double h = 1e-6;
        Matrix10 Jp, Jm, Jdot;
        // Shifting all joints along qdot at once gives the time derivative directly: the
        // difference over 2h approximates the sum of dJ/dq_k times qdot_k.
        jac.JntToJac(q + qdot * h, Jp);
        jac.JntToJac(q - qdot * h, Jm);
        ASSERT_EQ(jacDot.JntToJac(q, qdot, Jdot), 0);
        const Matrix10d numeric = (toEigen(Jp) - toEigen(Jm)) / (2 * h);
        EXPECT_TRUE(toEigen(Jdot).isApprox(numeric, 1e-7));
    }
    Matrix10 Jdot;
    jacDot.JntToJac(randomVector(n, 1), Vector10(), Jdot);
    // Compared exactly: with no joint moving, no term may leave even a rounding residue.
    EXPECT_EQ(Jdot, Matrix10());
}

INSTANTIATE_TEST_SUITE_P(Arms, JacArmTest,
                         ::testing::Values(ArmCase{"SixAxis", &sixAxis},
                                           ArmCase{"SevenAxis", &sevenAxis},
                                           ArmCase{"Prismatic", &prismaticChain}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JacSolverTest, AgreesWithOrocosKdl) {
    const Chain chain = kdltest::sixAxisArm();
    // The conversion puts a fixed segment in front, which adds no joint, so joint k here is still
    // joint k in the Orocos chain and the columns line up.
    const KDL::Chain kchain = kdltest::toKdlChain(chain);
    KDL::ChainJntToJacSolver ksolver(kchain);
    ChainJacSolver solver(chain, kDt);
    for (unsigned seed : {8u, 9u}) {
        const Vector10 q = randomVector(6, seed);
        KDL::JntArray kq(6);
        for (int k = 0; k < 6; ++k) kq(k) = q[k];
        KDL::Jacobian kJ(6);
        ASSERT_GE(ksolver.JntToJac(kq, kJ), 0);
        Matrix10 J;
        solver.JntToJac(q, J);
        // Orocos gives base axes with the tip as reference point, so this also fixes what the
        // default flag means in JntToJac.
        EXPECT_TRUE((toEigen(J).block<6, 6>(0, 0).isApprox(kJ.data, 1e-12)));
        // A precision of 0.0 demands exact zeros in the unused rows, and the next line does so for
        // the unused columns.
        EXPECT_TRUE((toEigen(J).block<4, 10>(6, 0).isZero(0.0)));
        EXPECT_TRUE((toEigen(J).block<10, 4>(0, 6).isZero(0.0)));
    }
}

TEST(JacSolverTest, ColumnsOfSimpleJoints) {
    // A revolute joint whose axis passes through the reference point, and a
    // sliding joint.
    Chain chain;
    chain.addSegment(Segment(0, 0, 0.3, 0, 0, 0, 0, 0.3, 0, 0, Segment::DHModified,
                             Joint(Joint::Prismatic, 1, -1)));
    // The second joint's axis is z tilted by 0.7 about x, which is (0, -sin 0.7, cos 0.7). With a
    // and d both 0 it passes through the end origin, so the linear part of that column stays zero.
    chain.addSegment(Segment(0, 0.7, 0, 0, 0, 0, 0.7, 0, 0, 0));
    Matrix10 J;
    ChainJacSolver(chain, kDt).JntToJac(jointVector({0.1, 0.4}), J);
    Matrix10d expect = Matrix10d::Zero();
    expect(2, 0) = 1.0;  // slides along the base z axis
    expect(3, 1) = 0.0;
    expect(4, 1) = -std::sin(0.7);
    expect(5, 1) = std::cos(0.7);
    EXPECT_TRUE(toEigen(J).isApprox(expect, 1e-15));

    // Identity last frame: both flags agree.
    Chain straight;
    // The current row has lengths but no angles, and the joint values passed are all zero, so the
    // last frame is shifted and never rotated.
    straight.addSegment(Segment(0, 0, 0, 0, 0, 0.2, 0, 0.1, 0, 0));
    straight.addSegment(Segment(0, 0, 0, 0, 0, 0.3, 0, 0.0, 0, 0));
    Matrix10 a, b;
    ChainJacSolver s(straight, kDt);
    s.JntToJac(Vector10(), a, true);
    s.JntToJac(Vector10(), b, false);
    EXPECT_TRUE(toEigen(a).isApprox(toEigen(b), 1e-15));
}

// Every form writes the whole matrix: what a caller's matrix held before
// (here not a number in every entry) never shows through, whatever the
// chain's length, the flag, and whether the joints slide or turn.
TEST(JacSolverTest, EveryEntryIsWrittenWhateverTheMatrixHeld) {
    const Chain six = kdltest::sixAxisArm();
    Chain mixed;
    mixed.addSegment(Segment(0, 0, 0.3, 0, 0, 0, 0, 0.3, 0, 0, Segment::DHModified,
                             Joint(Joint::Prismatic, 1, -1)));
    mixed.addSegment(Segment(0.2, 0.7, 0.1, 0, 0, 0.2, 0.7, 0.1, 0, 0.01));
    mixed.addSegment(Segment(0.1, -0.4, 0.0, 0.3, 0, 0.1, -0.4, 0.0, 0.3, 0));
    const Chain seven = kdltest::sevenAxisBiasArm();
    const Vector6 ref{0.1, -0.2, 0.3, 0.2, -0.1, 0.4}, tool{0.01, 0.02, 0.15, 0, 0, 0};
    const Chain* chains[] = {&six, &mixed, &seven};
    for (const Chain* chain : chains) {
        const unsigned int n = chain->getNrOfSegments();
        const Vector10 q = randomVector(n, 41);
        ChainJacSolver jac(*chain, kDt);
        ChainJacSolver_7_BIAS jac7(*chain, kDt);
        for (bool flag : {true, false}) {
            for (int form = 0; form < 3; ++form) {
                Matrix10 clean, dirty;
                // NaN spreads through any addition and compares unequal to everything, itself
                // included, so an entry that is skipped or accumulated into fails the check below.
                for (int k = 0; k < 100; ++k) dirty.data()[k] = std::nan("");
                // Form 0 is the plain Jacobian, form 1 adds a reference frame and a tool, and form
                // 2 is the seven-axis class, which is run on the shorter chains as well.
                auto run = [&](Matrix10& J) {
                    if (form == 0) return jac.JntToJac(q, J, flag);
                    if (form == 1) return jac.JntToJac(q, ref, tool, J, flag);
                    return jac7.JntToJac_init(q, J, flag);
                };
                ASSERT_EQ(run(clean), 0);
                ASSERT_EQ(run(dirty), 0);
                for (int i = 0; i < 10; ++i)
                    for (int j = 0; j < 10; ++j) {
                        EXPECT_EQ(dirty(i, j), clean(i, j))
                            << n << " segments, form " << form << ", entry " << i << ", " << j;
                        // Only six rows and n columns may hold values, so a three-segment chain
                        // leaves 18 entries that can differ from zero.
                        if (i >= 6 || j >= static_cast<int>(n)) {
                            EXPECT_EQ(clean(i, j), 0.0);
                        }
                    }
            }
        }
    }
}

TEST(JacSolverTest, EmptyAndOverlongChains) {
    const Chain empty;
    Matrix10 J;
    // A leftover value that the first call has to clear: an empty chain counts as success and
    // yields a zero matrix.
    J(0, 0) = 5;
    for (bool flag : {true, false}) {
        EXPECT_EQ(ChainJacSolver(empty, kDt).JntToJac(Vector10(), J, flag), 0);
        EXPECT_EQ(J, Matrix10());
        EXPECT_EQ(ChainJacSolver(empty, kDt).JntToJac(Vector10(), Vector6{1, 2, 3, 0.1, 0.2, 0.3},
                                                      Vector6{1, 1, 1, 0, 0, 0}, J, flag),
                  0);
        EXPECT_EQ(J, Matrix10());
        EXPECT_EQ(ChainJacSolver_7_BIAS(empty, kDt).JntToJac_init(Vector10(), J, flag), 0);
        EXPECT_EQ(J, Matrix10());
    }
    Matrix10 Jdot;
    EXPECT_EQ(ChainJacDotSolver(empty, kDt).JntToJac(Vector10(), Vector10(), Jdot), 0);
    EXPECT_EQ(Jdot, Matrix10());

    Chain longChain;
    // Eleven segments are one more than the ten columns of the matrix, which the solver reports as
    // code 1 along with a zeroed output.
    for (int k = 0; k < 11; ++k) longChain.addSegment(Segment(0.1, 0.2, 0.3, 0.4, 0.0));
    ChainJacSolver s(longChain, kDt);
    EXPECT_EQ(s.JntToJac(Vector10(), J), 1);
    EXPECT_EQ(s.getError(), 0x11000001);
    EXPECT_EQ(J, Matrix10());
    Chain tenChain = longChain;
    // Ten segments remain. The seven-axis class already refuses that length with code 1, so its
    // limit is lower than that of the plain solver.
    tenChain.deleteSegment(0);
    EXPECT_EQ(ChainJacSolver_7_BIAS(tenChain, kDt).JntToJac_init(Vector10(), J), 1);
    // Set again before each call, because the call before it left the matrix zero and the clearing
    // would otherwise not be tested.
    Jdot(0, 0) = 5;
    EXPECT_EQ(
        ChainJacSolver_7_BIAS(tenChain, kDt).JntToJacDot_init(Vector10(), Vector10(), Jdot), 1);
    EXPECT_EQ(Jdot, Matrix10());
    Jdot(0, 0) = 5;
    EXPECT_EQ(ChainJacSolver_7_BIAS(empty, kDt).JntToJacDot_init(Vector10(), Vector10(), Jdot), 0);
    EXPECT_EQ(Jdot, Matrix10());
}

TEST(JacSolverTest, ToolPointInAReferenceFrame) {
    const Chain chain = kdltest::sixAxisArm();
    ChainJacSolver solver(chain, kDt);
    const Vector10 q = randomVector(6, 12);
    Matrix10 plain, J;
    solver.JntToJac(q, plain);

    solver.JntToJac(q, Vector6(), Vector6(), J);
    // Exact equality: a zero reference and a zero tool may not introduce any rounding compared
    // with the plain form.
    EXPECT_EQ(J, plain);

    // The tool point moves with every joint, the last one included.
    const Vector3d tool(0.05, -0.08, 0.12);
    const Vector6 toolPose{tool.x(), tool.y(), tool.z(), 0.4, -0.3, 1.0};
    const Vector6 ref{0.7, -0.2, 0.5, 0.3, -0.6, 1.2};
    // The three angles apply about x, then y, then z of the fixed axes, which as a product reads
    // Rz * Ry * Rx.
    const Matrix3d RF = (kdltest::rotZ(1.2) * kdltest::rotY(-0.6) * kdltest::rotX(0.3)).block<3, 3>(0, 0);
    solver.JntToJac(q, ref, toolPose, J, true);
    const Matrix10d atTool = numericJacobian(chain, q, tool, 6);
    EXPECT_TRUE(toEigen(J).isApprox(rotateBlocks(atTool, RF.transpose()), 1e-7));
    // The last joint turns about the end frame's z axis, so the tool moves at its distance from
    // that axis, sqrt(0.05^2 + 0.08^2) = 0.094. Without the tool offset this column would be zero.
    EXPECT_GT((toEigen(J).block<3, 1>(0, 5).norm()), 0.05);

    // The tool's angles and the reference position change nothing.
    Matrix10 J2;
    // Same reference angles as before with a different position, and the same tool point with its
    // angles set to zero.
    solver.JntToJac(q, Vector6{-3, 4, 9, 0.3, -0.6, 1.2}, Vector6{tool.x(), tool.y(), tool.z(), 0, 0, 0}, J2, true);
    EXPECT_TRUE(toEigen(J2).isApprox(toEigen(J), 1e-12));

    // Flag false: the flange's axes, whatever the reference frame.
    Matrix10 local;
    solver.JntToJac(q, ref, toolPose, local, false);
    const Matrix3d R = kdltest::referencePose(chain, q, 6).block<3, 3>(0, 0);
    EXPECT_TRUE(toEigen(local).isApprox(rotateBlocks(atTool, R.transpose()), 1e-7));
    // A zero reference must give the same result as ref did, since with the flag false the columns
    // are expressed in the flange's axes.
    solver.JntToJac(q, Vector6(), toolPose, J2, false);
    EXPECT_TRUE(toEigen(J2).isApprox(toEigen(local), 1e-12));

    // One segment: reference frame and tool point on the same link.
    Chain one;
    one.addSegment(Segment(0, 0, 0, 0, 0, 0.2, 0.3, 0.1, 0.0, 0.0));
    ChainJacSolver s1(one, kDt);
    s1.JntToJac(jointVector({0.6}), ref, toolPose, J, true);
    EXPECT_TRUE(toEigen(J).isApprox(
        rotateBlocks(numericJacobian(one, jointVector({0.6}), tool, 1), RF.transpose()), 1e-7));
}

// ---- Seven-axis arm with a wrist link.

TEST(Jac7BiasTest, WristJacobianIsTheDerivativeOfTheWristFrame) {
    const Chain chain = kdltest::sevenAxisBiasArm();
    ChainJacSolver_7_BIAS solver(chain, kDt);
    for (unsigned seed : {1u, 2u}) {
        const Vector10 q = randomVector(7, seed);
        Matrix10 J;
        ASSERT_EQ(solver.JntToJac_init(q, J, true), 0);
        // For this chain type the reference pose appends the flange-to-wrist link after the last
        // segment, so asking for 7 segments gives the wrist frame and not the flange.
        const Matrix10d numeric = numericJacobian(chain, q, Vector3d::Zero(), 7);
        EXPECT_TRUE(toEigen(J).isApprox(numeric, 1e-7));
        Matrix10 local;
        solver.JntToJac_init(q, local, false);
        const Matrix3d R = kdltest::referencePose(chain, q, 7).block<3, 3>(0, 0);
        EXPECT_TRUE(toEigen(local).isApprox(rotateBlocks(numeric, R.transpose()), 1e-7));
    }
}

TEST(Jac7BiasTest, WristJacobianDerivativeIsItsRate) {
    const Chain chain = kdltest::sevenAxisBiasArm();
    ChainJacSolver_7_BIAS solver(chain, kDt);
    for (unsigned seed : {3u, 4u}) {
        const Vector10 q = randomVector(7, seed), qdot = randomVector(7, seed + 10);
        const double h = 1e-6;
        Matrix10 Jp, Jm, Jdot;
        // Both samples are taken in base axes, so the derivative is checked in base axes too. In
        // the moving end frame's axes the difference would also contain the rotation of those
        // axes.
        solver.JntToJac_init(q + qdot * h, Jp, true);
        solver.JntToJac_init(q - qdot * h, Jm, true);
        ASSERT_EQ(solver.JntToJacDot_init(q, qdot, Jdot), 0);
        const Matrix10d numeric = (toEigen(Jp) - toEigen(Jm)) / (2 * h);
        EXPECT_TRUE(toEigen(Jdot).isApprox(numeric, 1e-7));
    }
}

TEST(Jac7BiasTest, ArmAngleRowIsItsGradient) {
    const Chain chain = kdltest::sevenAxisBiasArm();
    ChainJacSolver_7_BIAS solver(chain, kDt);
    const Vector10 q = jointVector({0.3, 0.7, -0.4, -1.2, 0.5, 0.8, -0.2});
    // The arm angle at q itself, computed from the shoulder, elbow and wrist points and passed to
    // the solver together with q.
    const double psi = kdltest::referenceArmAngle(chain, q);
    Matrix10 J, Jinit;
    ASSERT_EQ(solver.JntToJac(psi, q, J, true), 0);
    solver.JntToJac_init(q, Jinit, true);
    // A precision of 0.0 asks for identical values: adding the arm angle row may not alter the six
    // Cartesian rows.
    EXPECT_TRUE((toEigen(J).block<6, 10>(0, 0).isApprox(toEigen(Jinit).block<6, 10>(0, 0), 0.0)));
    EXPECT_TRUE((toEigen(J).block<3, 10>(7, 0).isZero(0.0)));
    for (int i = 0; i < 10; ++i) {
        const double h = 1e-5;
        Vector10 qp = q, qm = q;
        qp[i] += h;
        qm[i] -= h;
        // The two angles are subtracted without unwrapping, so q has to keep the arm angle away
        // from plus or minus pi; a jump there would add 2 pi / (2h) to the slope.
        const double numeric =
            (kdltest::referenceArmAngle(chain, qp) - kdltest::referenceArmAngle(chain, qm)) /
            (2 * h);
        EXPECT_NEAR(J(6, i), numeric, 1e-7) << "joint " << i;
    }
    // The arm angle does not depend on the base joint, the wrist joints and
    // the entries beyond the chain.
    for (int i : {0, 4, 5, 6, 7, 8, 9}) EXPECT_NEAR(J(6, i), 0.0, 1e-9) << "joint " << i;
    // The third joint must have a clear effect on the arm angle, so the test cannot pass with a
    // row that is zero throughout.
    EXPECT_GT(std::fabs(J(6, 2)), 0.1);
}

TEST(Jac7BiasTest, ArmAngleUnwrapsAcrossTheSeam) {
    const double twoPi = 2 * M_PI;
    // The expected result is the equivalent of psi closest to ref. For ref 3.0 and psi -0.2 the
    // gap is -3.2, beyond -pi, so 2 pi is added; for ref 0.0 and psi -3.0 the gap of -3.0 is
    // within pi and psi stays.
    const struct {
        double ref, psi, expect;
    } cases[] = {{3.0, -3.0, 3.2831853071795862}, {-3.0, 3.0, -3.2831853071795862},
                 {3.0, -0.2, -0.2 + twoPi},       {0.5, -0.5, -0.5},
                 {0.0, -3.0, -3.0},               {2.0, 1.0, 1.0}};
    for (const auto& c : cases) {
        // A copy, because ArmAngle changes its second argument in place and the case table is
        // const.
        double psi = c.psi;
        ChainJacSolver_7_BIAS::ArmAngle(c.ref, psi);
        // Doubles between 4 and 8 are about 8.9e-16 apart, so for the result near 6.08 this
        // tolerance allows a single step of rounding.
        EXPECT_NEAR(psi, c.expect, 1e-15) << c.ref << " " << c.psi;
    }
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
