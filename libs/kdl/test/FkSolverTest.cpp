#include <cstring>
#include <limits>
#include <ostream>
#include <gtest/gtest.h>

#include <kdl/chainfksolverpos_recursive.hpp>
#include <random>

#include "KdlReference.h"
#include "kdl/ChainFkSolver.h"
#include "kdl/ChainJacSolver.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::kdl;
using kdltest::jointVector;
using kdltest::toEigen;

constexpr double kDt = 0.004;

std::vector<Vector10> samplePositions(unsigned int joints, int count, unsigned seed = 7) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    std::vector<Vector10> out(count);
    for (Vector10& q : out)
        for (unsigned int k = 0; k < joints; ++k) q[k] = u(gen);
    return out;
}

struct ArmCase {
    const char* name;
    Chain (*build)();
};
// Test names in ctest carry the case name, not a byte dump of the record.
void PrintTo(const ArmCase& c, std::ostream* os) { *os << c.name; }

class FkArmTest : public ::testing::TestWithParam<ArmCase> {
protected:
    Chain chain = GetParam().build();
    unsigned int n = chain.getNrOfSegments();
};

TEST_P(FkArmTest, PoseMatchesTheDhProduct) {
    ChainFKSolverPos fk(chain, kDt);
    for (const Vector10& q : samplePositions(n, 20)) {
        for (int nr : {-1, static_cast<int>(n), 0, 3}) {
            v::mbl::Frame f;
            ASSERT_EQ(fk.JntToCart(q, f, nr), 0);
            const unsigned int upto = nr < 0 ? n : static_cast<unsigned int>(nr);
            const Eigen::Matrix4d ref = kdltest::referencePose(chain, q, upto);
            EXPECT_TRUE(toEigen(f.homogeneous).isApprox(ref, 1e-12)) << "segments " << nr;
            EXPECT_TRUE(toEigen(f.rotation.matrix).isApprox(ref.block<3, 3>(0, 0), 1e-12));
            EXPECT_TRUE(toEigen(f.position).isApprox(ref.block<3, 1>(0, 3), 1e-12));
        }
        v::mbl::Frame nominal;
        ASSERT_EQ(fk.JntToCartZero(q, nominal, -1), 0);
        EXPECT_TRUE(toEigen(nominal.homogeneous)
                        .isApprox(kdltest::referencePose(chain, q, n, true), 1e-12));

        Vector6 pose;
        ASSERT_EQ(fk.JntToCart(q, pose, -1), 0);
        v::mbl::Frame f;
        fk.JntToCart(q, f, -1);
        EXPECT_TRUE(pose.isApprox(f.toCartVector(v::mbl::XYZ_FIXED), 0.0));
    }
}

TEST_P(FkArmTest, AgreesWithOrocosKdl) {
    // KDL knows no wrist link: compare the chain of joints.
    Chain joints = chain;
    joints.setChainType(Chain::SixAxis);
    const KDL::Chain kchain = kdltest::toKdlChain(joints);
    KDL::ChainFkSolverPos_recursive kfk(kchain);
    ChainFKSolverPos fk(joints, kDt);
    for (const Vector10& q : samplePositions(n, 10, 11)) {
        KDL::JntArray kq(n);
        for (unsigned int k = 0; k < n; ++k) kq(k) = q[k];
        KDL::Frame kf;
        ASSERT_GE(kfk.JntToCart(kq, kf), 0);
        v::mbl::Frame f;
        fk.JntToCart(q, f);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(f.position[i], kf.p(i), 1e-12);
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(f.rotation.matrix(i, j), kf.M(i, j), 1e-12);
        }
    }
}

// Angular velocity from two nearby rotations: w^ ~ (R+ - R-) R^T / 2h.
Vector6 numericVelocity(const Chain& chain, const Vector10& q, const Vector10& qdot) {
    const double h = 1e-6;
    const unsigned int n = chain.getNrOfSegments();
    const Eigen::Matrix4d Tp = kdltest::referencePose(chain, q + qdot * h, n);
    const Eigen::Matrix4d Tm = kdltest::referencePose(chain, q - qdot * h, n);
    const Eigen::Matrix4d T = kdltest::referencePose(chain, q, n);
    const Eigen::Matrix3d W =
        (Tp.block<3, 3>(0, 0) - Tm.block<3, 3>(0, 0)) / (2 * h) * T.block<3, 3>(0, 0).transpose();
    const Eigen::Vector3d v = (Tp.block<3, 1>(0, 3) - Tm.block<3, 1>(0, 3)) / (2 * h);
    return Vector6{v[0], v[1], v[2], W(2, 1), W(0, 2), W(1, 0)};
}

TEST_P(FkArmTest, VelocityIsTheDerivativeOfThePose) {
    ChainFKSolverVel fkv(chain, kDt);
    const auto qs = samplePositions(n, 8, 3);
    const auto qdots = samplePositions(n, 8, 4);
    for (std::size_t s = 0; s < qs.size(); ++s) {
        Vector6 v;
        ASSERT_EQ(fkv.JntToCart(qs[s], qdots[s], v), 0);
        EXPECT_TRUE(v.isApprox(numericVelocity(chain, qs[s], qdots[s]), 1e-7));

        // The Euler form is the global one turned into RPY rates at the pose.
        Vector6 euler, pose, expect;
        ASSERT_EQ(fkv.JntToCart_Euler(qs[s], qdots[s], euler), 0);
        ChainFKSolverPos(chain, kDt).JntToCart(qs[s], pose);
        fkv.GlobalToEuler(v, pose, expect);
        EXPECT_TRUE(euler.isApprox(expect, 1e-12));
    }
}

// The velocity with its pose from one pass over the links is, to the bit,
// the Jacobian's velocity turned at the position solver's pose, on the plain
// chain, on a chain of type 2 (whose pose has the wrist link appended) and
// with the compensation switched on (whose pose is the elastic model's).
TEST_P(FkArmTest, VelocityWithItsPoseIsThatOfTheSeparatePasses) {
    ChainFKSolverVel fkv(chain, kDt);
    const auto qs = samplePositions(n, 4, 11);
    const auto qdots = samplePositions(n, 4, 12);
    for (bool compensated : {false, true}) {
        chain.SetIsCompensate(compensated);
        ChainFKSolverPos fk(chain, kDt);
        for (std::size_t s = 0; s < qs.size(); ++s) {
            Vector6 pose, euler;
            const int code = fkv.JntToCartAndPose_Euler(qs[s], qdots[s], pose, euler);
            Vector6 v, expectPose, expect;
            ASSERT_EQ(fkv.JntToCart(qs[s], qdots[s], v), 0);
            // The elastic model covers six joints: a longer chain's pose fails alike.
            EXPECT_EQ(code, fk.JntToCart(qs[s], expectPose));
            fkv.GlobalToEuler(v, expectPose, expect);
            for (int i = 0; i < 6; ++i) {
                EXPECT_EQ(pose[i], expectPose[i]) << "compensated " << compensated << " sample " << s << " " << i;
                EXPECT_EQ(euler[i], expect[i]) << "compensated " << compensated << " sample " << s << " " << i;
            }
        }
    }
}

TEST_P(FkArmTest, AccelerationIsTheDerivativeOfTheVelocity) {
    // The acceleration belongs to the last segment's origin, also on a
    // seven-axis chain with a wrist link.
    Chain plain = chain;
    plain.setChainType(Chain::SixAxis);
    ChainFKSolverAcc fka(chain, kDt);
    ChainFKSolverVel fkv(plain, kDt);
    const auto qs = samplePositions(n, 6, 5);
    const auto qdots = samplePositions(n, 6, 6);
    const auto qddots = samplePositions(n, 6, 9);
    for (std::size_t s = 0; s < qs.size(); ++s) {
        const double h = 1e-6;
        auto velAt = [&](double t) {
            Vector6 v;
            fkv.JntToCart(qs[s] + qdots[s] * t + qddots[s] * (0.5 * t * t),
                          qdots[s] + qddots[s] * t, v);
            return v;
        };
        const Vector6 numeric = (velAt(h) - velAt(-h)) / (2 * h);
        Vector6 a;
        ASSERT_EQ(fka.JntToCart(qs[s], qdots[s], qddots[s], a), 0);
        EXPECT_TRUE(a.isApprox(numeric, 2e-6)) << "sample " << s;
    }
}

Chain sixAxis() { return kdltest::sixAxisArm(); }
Chain sevenAxis() { return kdltest::sevenAxisBiasArm(); }

INSTANTIATE_TEST_SUITE_P(Arms, FkArmTest,
                         ::testing::Values(ArmCase{"SixAxis", &sixAxis},
                                           ArmCase{"SevenAxisBias", &sevenAxis}),
                         [](const auto& info) { return std::string(info.param.name); });

// The velocity is rows 0-5 of the full ten-column product J qdot, to the
// bit, whatever the joint entries beyond the chain's segments hold: on the
// six-axis arm and on a three-link arm (the elbow's shape), with those
// entries zero, negative, infinite or not a number (a product over the
// zero columns there gives NaN, which the velocity must show as well).
TEST(FkSolverVelTest, VelocityIsTheWholeJacobianProduct) {
    const Chain six = kdltest::sixAxisArm();
    const Chain three = kdltest::buildArm({{0.0, 0.0, 0.1625, 0.0, 0.0},
                                           {0.0, M_PI / 2, 0.0, -M_PI / 2, 0.0},
                                           {0.425, 0.0, 0.0, 0.0, 0.0}},
                                          {}, {3.7, 8.4, 2.3});
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Tail {
        const char* name;
        double value;
    };
    const Tail tails[] = {{"zero", 0.0}, {"negative zero", -0.0}, {"negative", -0.75},
                          {"positive", 1.5},  {"infinite", inf},       {"not a number", nan}};
    for (const Chain* chain : {&six, &three}) {
        const unsigned int n = chain->getNrOfSegments();
        ChainFKSolverVel fkv(*chain, kDt);
        ChainJacSolver jac(*chain, kDt);
        const auto qs = samplePositions(n, 3, 21);
        auto qdots = samplePositions(n, 3, 22);
        // A joint at rest and one turning backwards at the chain's start.
        qdots[0][0] = 0.0;
        qdots[1][0] = -0.0;
        for (const Tail& tail : tails) {
            for (std::size_t s = 0; s < qs.size(); ++s) {
                Vector10 qdot = qdots[s];
                for (unsigned int j = n; j < 10; ++j) qdot[j] = tail.value;
                Matrix10 J;
                ASSERT_EQ(jac.JntToJac(qs[s], J, true), 0);
                double expect[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
                for (int j = 0; j < 10; ++j)
                    for (int i = 0; i < 6; ++i) expect[i] += J(i, j) * qdot[j];
                Vector6 v, euler, pose;
                ASSERT_EQ(fkv.JntToCart(qs[s], qdot, v), 0);
                ASSERT_EQ(fkv.JntToCartAndPose_Euler(qs[s], qdot, pose, euler), 0);
                Vector6 expectEuler;
                Vector6 full;
                for (int i = 0; i < 6; ++i) full[i] = expect[i];
                fkv.GlobalToEuler(full, pose, expectEuler);
                for (int i = 0; i < 6; ++i) {
                    EXPECT_EQ(std::memcmp(&v[i], &expect[i], sizeof(double)), 0)
                        << n << " links, tail " << tail.name << ", sample " << s << ", row " << i << ": " << v[i]
                        << " against " << expect[i];
                    EXPECT_EQ(std::memcmp(&euler[i], &expectEuler[i], sizeof(double)), 0)
                        << n << " links, tail " << tail.name << ", sample " << s << ", row " << i;
                }
            }
        }
    }
}

TEST(FkSolverPosTest, RefusesSegmentNumbersBeyondTheChain) {
    const Chain chain = kdltest::sixAxisArm();
    ChainFKSolverPos fk(chain, kDt);
    const Vector10 q = jointVector({0.1, 0.2, 0.3, 0.4, 0.5, 0.6});
    v::mbl::Frame f = v::mbl::Frame::fromCartVector(Vector6{1, 2, 3, 0.1, 0.2, 0.3},
                                                    v::mbl::XYZ_FIXED);
    const v::mbl::Matrix4 before = f.homogeneous;
    EXPECT_EQ(fk.JntToCart(q, f, 7), 1);
    EXPECT_EQ(f.homogeneous, before);
    EXPECT_EQ(fk.getError(), 0x11000001);
    EXPECT_EQ(fk.strError(), "Input error");

    Vector6 pose{1, 1, 1, 1, 1, 1};
    EXPECT_EQ(fk.JntToCart(q, pose, 7), 1);
    EXPECT_EQ(pose, Vector6());

    // A good call clears the code again.
    EXPECT_EQ(fk.JntToCart(q, pose, 6), 0);
    EXPECT_EQ(fk.getError(), 0);

    v::mbl::Frame identity;
    EXPECT_EQ(fk.JntToCart(q, identity, 0), 0);
    EXPECT_EQ(identity.homogeneous, v::mbl::Matrix4::Identity());
}

TEST(FkSolverPosTest, IgnoresJointsBeyondTheSegmentsUsed) {
    const Chain chain = kdltest::sixAxisArm();
    ChainFKSolverPos fk(chain, kDt);
    const Vector10 q = jointVector({0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 9, 9, 9, 9});
    const Vector10 other = jointVector({0.1, 0.2, 0.3, -2, -2, -2});
    v::mbl::Frame a, b;
    fk.JntToCart(q, a, 3);
    fk.JntToCart(other, b, 3);
    EXPECT_EQ(a.homogeneous, b.homogeneous);
}

TEST(FkSolverPosTest, MultipliesOntoTheFramePassedIn) {
    const Chain chain = kdltest::sixAxisArm();
    ChainFKSolverPos fk(chain, kDt);
    const Vector10 q = jointVector({0.1, -0.2, 0.3, 0.4, -0.5, 0.6});
    v::mbl::Frame base = v::mbl::Frame::fromCartVector(Vector6{1, 2, 3, 0.1, 0.2, 0.3},
                                                       v::mbl::XYZ_FIXED);
    const Eigen::Matrix4d expect = toEigen(base.homogeneous) * kdltest::referencePose(chain, q, 6);
    fk.JntToCart(q, base);
    EXPECT_TRUE(toEigen(base.homogeneous).isApprox(expect, 1e-12));
}

TEST(FkSolverPosTest, ChangesOfTheChainApplyAtTheNextCall) {
    Chain chain = kdltest::sixAxisArm();
    ChainFKSolverPos fk(chain, kDt);
    const Vector10 q = jointVector({0.1, -0.2, 0.3, 0.4, -0.5, 0.6});
    v::mbl::Frame before;
    fk.JntToCart(q, before);

    // Calibration writes twists, link twists and lengths in place.
    Matrix74 dh = chain.getDH();
    dh(1, 1) += 0.01;
    dh(2, 0) += 0.02;
    Vector7 beta = chain.getBeta();
    beta[3] += 0.005;
    chain.setDH(chain.getDH_0(), dh);
    chain.setBeta(chain.getBeta0(), beta);
    v::mbl::Frame after;
    fk.JntToCart(q, after);
    EXPECT_TRUE(toEigen(after.homogeneous).isApprox(kdltest::referencePose(chain, q, 6), 1e-12));
    EXPECT_FALSE(toEigen(after.homogeneous).isApprox(toEigen(before.homogeneous), 1e-6));
}

TEST(FkSolverPosTest, NominalDiffersOnlyByTheCalibration) {
    Chain chain = kdltest::sixAxisArm();
    ChainFKSolverPos fk(chain, kDt);
    const Vector10 q = jointVector({0.3, -0.2, 0.9, 0.4, -0.5, 0.6});
    chain.SetIsCompensate(true);  // the nominal pose never compensates
    v::mbl::Frame nominal;
    fk.JntToCartZero(q, nominal);
    chain.setDH(chain.getDH_0(), chain.getDH_0());
    chain.setBeta(chain.getBeta0(), chain.getBeta0());
    chain.SetIsCompensate(false);
    v::mbl::Frame current;
    fk.JntToCart(q, current);
    EXPECT_TRUE(toEigen(nominal.homogeneous).isApprox(toEigen(current.homogeneous), 1e-14));
}

TEST(FkSolverPosTest, PrismaticJointsSlideAlongZ) {
    Chain chain;
    chain.addSegment(Segment(0.1, 0.3, 0.05, 0.2, 0.0, 0.1, 0.3, 0.05, 0.2, 0.01));
    chain.addSegment(Segment(0.2, -0.4, 0.1, 0.0, 0.0, 0.2, -0.4, 0.1, 0.0, 0.0,
                             Segment::DHModified, Joint(Joint::Prismatic, 1, -1)));
    chain.addSegment(Segment(0.0, 1.2, 0.3, 0.5, 0.0, 0.0, 1.2, 0.3, 0.5, -0.02));
    ChainFKSolverPos fk(chain, kDt);
    const Vector10 q = jointVector({0.4, 0.25, -0.7});
    v::mbl::Frame f;
    fk.JntToCart(q, f);
    EXPECT_TRUE(toEigen(f.homogeneous).isApprox(kdltest::referencePose(chain, q, 3), 1e-13));

    // Velocity and acceleration of a chain with a sliding joint.
    ChainFKSolverVel fkv(chain, kDt);
    const Vector10 qdot = jointVector({0.3, -0.6, 1.1});
    Vector6 v;
    fkv.JntToCart(q, qdot, v);
    EXPECT_TRUE(v.isApprox(numericVelocity(chain, q, qdot), 1e-7));
}

// Links whose twist rotation has exact zeros (no twist, a twist about x
// only) take shorter products than a general one; every shape, a sliding
// joint, the flange-to-wrist link and a start frame other than the identity
// must give the plain product of the link transforms.
struct ShapeCase {
    const char* name;
    double alpha, beta;
    Joint::JointType type;
    bool wrist;
};
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class FkLinkShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(FkLinkShapeTest, PoseIsThePlainProductOfTheLinks) {
    const ShapeCase& c = GetParam();
    // Links of the case's shape between links of the other shapes, nominal
    // rows of another shape than the current ones.
    Chain chain;
    const double others[3][2] = {{0.0, 0.0}, {-0.7, 0.0}, {0.4, -0.03}};
    for (int k = 0; k < 6; ++k) {
        const bool own = k % 2 == 0;
        const double alpha = own ? c.alpha : others[k % 3][0];
        const double beta = own ? c.beta : others[k % 3][1];
        const Joint joint(own ? c.type : Joint::Revolute, -7, 7);
        chain.addSegment(Segment(0.1 * k, others[(k + 1) % 3][0], 0.05, 0.2 * k, others[(k + 1) % 3][1],
                                 0.1 * k + 0.01, alpha, 0.05 - 0.01 * k, 0.2 * k - 0.1, beta,
                                 Segment::DHModified, joint));
    }
    if (c.wrist) {
        chain.setChainType(Chain::SevenAxisBias);
        chain.setFlangeToWristLength(Vector4{0.12, c.alpha, 0.08, 0.3});
    }
    ChainFKSolverPos fk(chain, kDt);
    const v::mbl::Frame base =
        v::mbl::Frame::fromCartVector(Vector6{0.5, -0.2, 0.1, 0.3, -0.1, 0.7}, v::mbl::XYZ_FIXED);
    for (const Vector10& q : samplePositions(6, 50, 21)) {
        for (bool nominal : {false, true}) {
            v::mbl::Frame f;
            ASSERT_EQ(nominal ? fk.JntToCartZero(q, f) : fk.JntToCart(q, f), 0);
            const Eigen::Matrix4d ref = kdltest::referencePose(chain, q, 6, nominal);
            EXPECT_LT((toEigen(f.homogeneous) - ref).cwiseAbs().maxCoeff(), 1e-12) << nominal;
            if (nominal) {
                Vector3 p;
                ASSERT_EQ(fk.JntToPositionZero(q, p), 0);
                for (int i = 0; i < 3; ++i) EXPECT_EQ(p[i], f.position[i]);
            }
        }
        v::mbl::Frame onBase = base;
        ASSERT_EQ(fk.JntToCart(q, onBase), 0);
        const Eigen::Matrix4d ref = toEigen(base.homogeneous) * kdltest::referencePose(chain, q, 6);
        EXPECT_LT((toEigen(onBase.homogeneous) - ref).cwiseAbs().maxCoeff(), 1e-12);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, FkLinkShapeTest,
    ::testing::Values(ShapeCase{"noTwist", 0.0, 0.0, Joint::Revolute, false},
                      ShapeCase{"twistAboutX", 1.1, 0.0, Joint::Revolute, false},
                      ShapeCase{"generalTwist", -0.6, 0.02, Joint::Revolute, false},
                      ShapeCase{"slidingNoTwist", 0.0, 0.0, Joint::Prismatic, false},
                      ShapeCase{"slidingGeneral", 0.9, -0.01, Joint::Prismatic, false},
                      ShapeCase{"wristAboutX", 0.8, 0.0, Joint::Revolute, true},
                      ShapeCase{"wristNoTwist", 0.0, 0.0, Joint::Revolute, true}),
    [](const ::testing::TestParamInfo<ShapeCase>& i) { return std::string(i.param.name); });

// The Euler velocity alone takes the pitch and yaw of the end frame without
// its roll and position: to the bit what the pass with its pose gives, on
// the six-axis arm, the elbow's three links, at rest and moving, and where
// the pitch is +-90 degrees (gimbal: the yaw is taken as 0), just inside
// and just outside that tolerance.
TEST(FkSolverVelTest, EulerVelocityAloneIsThatOfThePassWithItsPose) {
    struct Arm {
        const char* name;
        Chain chain;
    };
    std::vector<Arm> arms = {{"six", kdltest::sixAxisArm()},
                             {"three", kdltest::buildArm({{0.0, 0.0, 0.1625, 0.0, 0.0},
                                                          {0.0, M_PI / 2, 0.0, -M_PI / 2, 0.0},
                                                          {0.425, 0.0, 0.0, 0.0, 0.0}},
                                                         {}, {})}};
    // One link whose twist about y puts the pitch at a chosen angle.
    for (double beta : {M_PI / 2, -M_PI / 2, M_PI / 2 - 5e-10, M_PI / 2 - 2e-9, -M_PI / 2 + 2e-9, 0.3})
        arms.push_back({"tilted", kdltest::buildArm({{0.1, 0.0, 0.2, 0.0, beta}}, {}, {})});
    for (Arm& arm : arms) {
        const unsigned int n = arm.chain.getNrOfSegments();
        ChainFKSolverVel alone(arm.chain, kDt), withPose(arm.chain, kDt);
        std::vector<Vector10> qs = samplePositions(n, 6, 21), qdots = samplePositions(n, 6, 22);
        // The zero posture (where the tilted links' pitch is their twist),
        // moving and at rest, and at rest elsewhere.
        qs.push_back(Vector10());
        qdots.push_back(qdots[1]);
        qs.push_back(Vector10());
        qdots.push_back(Vector10());
        qdots[0] = Vector10();
        for (std::size_t s = 0; s < qs.size(); ++s) {
            Vector6 out, pose, expect;
            out.setConstant(7.0);
            const int code = withPose.JntToCartAndPose_Euler(qs[s], qdots[s], pose, expect);
            EXPECT_EQ(alone.JntToCart_Euler(qs[s], qdots[s], out), code);
            for (int i = 0; i < 6; ++i)
                EXPECT_EQ(std::memcmp(&out[i], &expect[i], sizeof(double)), 0)
                    << arm.name << " sample " << s << " entry " << i << ": " << out[i] << " vs " << expect[i];
        }
    }
}

TEST(FkSolverAccTest, EulerAccelerationIsABackwardDifference) {
    const Chain chain = kdltest::sixAxisArm();
    ChainFKSolverAcc fka(chain, kDt);
    ChainFKSolverVel fkv(chain, kDt);
    const Vector10 q = jointVector({0.1, -0.2, 0.3, 0.4, -0.5, 0.6});
    const Vector10 qdot = jointVector({0.5, 0.4, -0.3, 0.2, 0.1, -0.6});
    const Vector10 qddot = jointVector({1.0, -0.5, 0.3, 0.0, 2.0, -1.0});

    Vector6 out{1, 1, 1, 1, 1, 1};
    EXPECT_EQ(fka.JntToCart_Euler(q, Vector10(), Vector10(), out), 0);
    EXPECT_TRUE(out.isApprox(Vector6(), 1e-12));

    Vector6 now, prev;
    fkv.JntToCart_Euler(q, qdot, now);
    fkv.JntToCart_Euler(q - qdot * kDt, qdot - qddot * kDt, prev);
    EXPECT_EQ(fka.JntToCart_Euler(q, qdot, qddot, out), 0);
    EXPECT_TRUE(out.isApprox((now - prev) / kDt, 1e-9));

    Vector6 given{0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    EXPECT_EQ(fka.JntToCart_Euler(q, qdot, qddot, given, out), 0);
    EXPECT_TRUE(out.isApprox((given - prev) / kDt, 1e-9));

    // A time step of zero cannot difference anything.
    ChainFKSolverAcc noStep(chain, 0.0);
    EXPECT_EQ(noStep.JntToCart_Euler(q, qdot, qddot, out), 1);
    EXPECT_EQ(out, Vector6());
}

TEST(FkSolverTest, EmptyAndOverlongChains) {
    const Chain empty;
    const Vector10 q = jointVector({0.1, 0.2});
    v::mbl::Frame f;
    EXPECT_EQ(ChainFKSolverPos(empty, kDt).JntToCart(q, f), 0);
    EXPECT_EQ(f.homogeneous, v::mbl::Matrix4::Identity());
    Vector6 v{1, 1, 1, 1, 1, 1};
    EXPECT_EQ(ChainFKSolverVel(empty, kDt).JntToCart(q, q, v), 0);
    EXPECT_EQ(v, Vector6());

    // Eleven segments do not fit the ten joint entries.
    Chain longChain;
    for (int k = 0; k < 11; ++k) longChain.addSegment(Segment());
    ChainFKSolverPos fk(longChain, kDt);
    EXPECT_EQ(fk.JntToCart(q, f), 1);
    EXPECT_EQ(fk.JntToCart(q, f, 10), 0);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
