#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "AllocCounter.h"
#include "IkArms.h"
#include "KdlReference.h"
#include "kdl/Solver6.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::kdl;
using iktest::ArmTables;
constexpr double kDt = 0.004;
using v::mbl::deg2rad;
using v::mbl::rad2deg;

Vector6 v6(double a, double b, double c, double d, double e, double f) {
    return Vector6{a, b, c, d, e, f};
}

Vector10 rad10(const Vector6& deg) {
    Vector10 q;
    for (int i = 0; i < 6; ++i) q[i] = deg[i] * deg2rad;
    return q;
}

// Flange frame of joints in degrees, by the elementary-transform product.
Eigen::Matrix4d refPose(const Chain& c, const Vector6& deg, bool nominal = false) {
    return kdltest::referencePose(c, rad10(deg), 6, nominal);
}

// Rz(rz) Ry(ry) Rx(rx) from angles in degrees.
Eigen::Matrix3d rpyMatrix(double rx, double ry, double rz) {
    return (Eigen::AngleAxisd(rz * deg2rad, Eigen::Vector3d::UnitZ()) *
            Eigen::AngleAxisd(ry * deg2rad, Eigen::Vector3d::UnitY()) *
            Eigen::AngleAxisd(rx * deg2rad, Eigen::Vector3d::UnitX()))
        .toRotationMatrix();
}

// [x, y, z] mm and RPY degrees of a frame in metres (pitch away from +-90 deg).
Vector6 poseOf(const Eigen::Matrix4d& T) {
    const double ry = std::atan2(-T(2, 0), std::hypot(T(0, 0), T(1, 0)));
    const double rz = std::atan2(T(1, 0), T(0, 0));
    const double rx = std::atan2(T(2, 1), T(2, 2));
    return v6(T(0, 3) * 1000, T(1, 3) * 1000, T(2, 3) * 1000, rx * rad2deg, ry * rad2deg, rz * rad2deg);
}

double positionGapMm(const Eigen::Matrix4d& T, const Vector6& pose) {
    return std::sqrt(std::pow(T(0, 3) * 1000 - pose[0], 2) + std::pow(T(1, 3) * 1000 - pose[1], 2) +
                     std::pow(T(2, 3) * 1000 - pose[2], 2));
}

double rotationGap(const Eigen::Matrix4d& T, const Vector6& pose) {
    return (T.block<3, 3>(0, 0) - rpyMatrix(pose[3], pose[4], pose[5])).cwiseAbs().maxCoeff();
}

double weightedCost(const Vector6& q, const Vector6& ref) {
    const double w[6] = {0.23, 0.22, 0.2, 0.15, 0.12, 0.08};
    double c = 0;
    for (int i = 0; i < 6; ++i) c += w[i] * std::pow((q[i] - ref[i]) * deg2rad, 2);
    return c;
}

struct ArmCase {
    const char* name;
    ArmTables (*tables)();
};
void PrintTo(const ArmCase& c, std::ostream* os) { *os << c.name; }

class Solver6ArmTest : public ::testing::TestWithParam<ArmCase> {
protected:
    Chain chain = iktest::build(GetParam().tables());
};

TEST_P(Solver6ArmTest, ForwardKinematicsInBothUnitSystems) {
    Solver6 s(chain, kDt);
    const Vector6 cases[] = {v6(0, 0, 0, 0, 0, 0), v6(10, -40, 70, -20, 35, 120),
                             v6(-150, 20, -110, 80, -60, -170)};
    for (const Vector6& q : cases) {
        Vector6 pose, si;
        ASSERT_EQ(s.fk(q, pose), 0);
        EXPECT_EQ(s.strError(), "Kinematics No error");
        const Eigen::Matrix4d T = refPose(chain, q);
        EXPECT_LT(positionGapMm(T, pose), 1e-9);
        EXPECT_LT(rotationGap(T, pose), 1e-12);
        Vector6 qr;
        for (int i = 0; i < 6; ++i) qr[i] = q[i] * deg2rad;
        ASSERT_EQ(s.fk_standard_unit(qr, si), 0);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(si[i], pose[i] / 1000.0, 1e-15);
        for (int i = 3; i < 6; ++i) EXPECT_NEAR(si[i], pose[i] * deg2rad, 1e-14);
    }
}

TEST_P(Solver6ArmTest, InverseOfRandomReachablePosesReproducesThePoseOnTheNearestBranch) {
    Solver6 s(chain, kDt);
    std::mt19937 gen(2024);
    std::uniform_real_distribution<double> u(-170.0, 170.0), small(-2.0, 2.0);
    const Vector6 far = v6(20, -60, 60, -30, 70, 15);
    int solved = 0;
    for (int trial = 0; trial < 300; ++trial) {
        Vector6 q;
        for (int i = 0; i < 6; ++i) q[i] = u(gen);
        if (s.checkSingular(q) != 0) continue;
        // With the mode flag set, joints 3 and 5 keep the reference's side of 0 and +-180 deg.
        if (std::fabs(q[2]) < 3 || std::fabs(q[4]) < 3 || std::fabs(q[2]) > 167 ||
            std::fabs(q[4]) > 167)
            continue;
        const Eigen::Matrix4d T = refPose(chain, q);
        if (std::fabs(std::fabs(poseOf(T)[4]) - 90.0) < 1.0) continue;  // RPY ambiguous there
        const Vector6 target = poseOf(T);

        // A reference near q: the same branch comes back.
        Vector6 near = q;
        for (int i = 0; i < 6; ++i) near[i] += small(gen);
        Vector6 out;
        ASSERT_EQ(s.ik(near, target, true, out, false), 0) << trial << " " << s.strError();
        EXPECT_EQ(s.strError(), "Kinematics No error");
        const Eigen::Matrix4d back = refPose(chain, out);
        EXPECT_LT(positionGapMm(back, target), 1e-3) << trial;
        EXPECT_LT(rotationGap(back, target), 1e-6) << trial;
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], q[i], 1e-3) << trial << " joint " << i;

        // A distant reference: no configuration's solution is nearer.
        Vector6 chosen;
        ASSERT_EQ(s.ik(far, target, false, chosen, false), 0) << trial;
        const Eigen::Matrix4d backFar = refPose(chain, chosen);
        EXPECT_LT(positionGapMm(backFar, target), 1e-3) << trial;
        EXPECT_LT(rotationGap(backFar, target), 1e-6) << trial;
        const double best = weightedCost(chosen, far);
        for (int c = 0; c < 8; ++c) {
            Vector6 qc;
            if (s.ik_specialspace(far, target, qc, c) != 0) continue;
            EXPECT_LT(positionGapMm(refPose(chain, qc), target), 1e-3) << trial << " config " << c;
            if (s.checkSingular(qc) != 0) continue;
            // The index itself is not compared: the refinement can carry a solution
            // across the index boundary, which need not lie at a singularity.
            bool sh = false, el = false, wr = false;
            const int index = s.cal_jointspace(qc, sh, el, wr);
            EXPECT_EQ((sh ? 4 : 0) + (el ? 2 : 0) + (wr ? 1 : 0), index);
            EXPECT_EQ(wr, qc[4] > 0 && qc[4] < 180) << trial;
            EXPECT_LE(best, weightedCost(qc, far) + 1e-9) << trial;
        }
        ++solved;
    }
    EXPECT_GT(solved, 150);
}

TEST_P(Solver6ArmTest, VelocityAndAccelerationRoundTrips) {
    Solver6 s(chain, kDt);
    const Vector6 q = v6(15, -50, 80, -40, 60, 30), qd = v6(10, -20, 15, 30, -25, 40),
                  qdd = v6(50, 40, -30, 20, 10, -60);
    Vector6 vel, back;
    ASSERT_EQ(s.fkvelo(q, qd, vel), 0);
    ASSERT_EQ(s.ikvelo(vel, q, back), 0);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(back[i], qd[i], 1e-9);
    ASSERT_EQ(s.fkvelo_Euler(q, qd, vel), 0);
    ASSERT_EQ(s.ikvelo_Euler(vel, q, back), 0);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(back[i], qd[i], 1e-9);
    Vector6 acc;
    ASSERT_EQ(s.fkacc(q, qd, qdd, acc), 0);
    ASSERT_EQ(s.ikacc(acc, q, qd, back), 0);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(back[i], qdd[i], 1e-8);

    // Linear velocity against a central difference of the reference pose.
    const double h = 1e-6;
    Vector6 qp = q, qm = q;
    for (int i = 0; i < 6; ++i) {
        qp[i] += qd[i] * h;
        qm[i] -= qd[i] * h;
    }
    ASSERT_EQ(s.fkvelo(q, qd, vel), 0);
    const Eigen::Matrix4d Tp = refPose(chain, qp), Tm = refPose(chain, qm);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(vel[i], (Tp(i, 3) - Tm(i, 3)) * 1000.0 / (2 * h), 1e-4) << i;
}

// Handing in the pose or the Euler velocity the caller has already changes
// nothing in the velocity or acceleration: the same bits as the forms that
// work them out.
TEST_P(Solver6ArmTest, EulerRatesFromAKnownPoseOrVelocityAreTheSame) {
    Solver6 s(chain, kDt);
    struct State {
        Vector6 q, qd, qdd;  // rad, rad/s, rad/s^2
    };
    const State states[] = {{Vector6{0.2, -0.9, 1.4, -0.7, 1.0, 0.5}, Vector6{0.2, -0.3, 0.25, 0.5, -0.4, 0.7},
                             Vector6{0.9, 0.7, -0.5, 0.3, 0.2, -1.0}},
                            {Vector6{}, Vector6{}, Vector6{}},
                            {Vector6{-1.2, 0.3, 0.4, 2.0, -1.5, -3.0}, Vector6{-1.0, 0, 0, 0, 0, 2.0},
                             Vector6{0, 0, 3.0, 0, -2.0, 0}}};
    for (const State& st : states) {
        Vector6 pose, vel, velFromPose, expected, acc;
        ASSERT_EQ(s.fk_standard_unit(st.q, pose), 0);
        ASSERT_EQ(s.fkvelo_Euler_standard_unit(st.q, st.qd, vel), 0);
        ASSERT_EQ(s.fkvelo_Euler_standard_unit(st.q, st.qd, pose, velFromPose), 0);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(velFromPose[i], vel[i]) << i;
        // Pose and velocity from one call: the same values.
        Vector6 posePassed, velPassed;
        ASSERT_EQ(s.fkPoseVelo_Euler_standard_unit(st.q, st.qd, posePassed, velPassed), 0);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(posePassed[i], pose[i]) << i;
            EXPECT_EQ(velPassed[i], vel[i]) << i;
        }
        ASSERT_EQ(s.fkacc_Euler_standard_unit(st.q, st.qd, st.qdd, expected), 0);
        ASSERT_EQ(s.fkacc_Euler_standard_unit(st.q, st.qd, st.qdd, vel, acc), 0);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(acc[i], expected[i]) << i;
    }
}

TEST_P(Solver6ArmTest, JacobianIsSIInBothFormsAndMatchesDifferences) {
    Solver6 s(chain, kDt);
    const Vector6 q = v6(-25, -70, 95, 10, -45, 60);
    Vector6 qr;
    for (int i = 0; i < 6; ++i) qr[i] = q[i] * deg2rad;
    Matrix6 J, Jsi, Jd, Jdsi;
    EXPECT_EQ(s.jac(q, J), 0);
    EXPECT_EQ(s.strError(), "Kinematics No error");
    EXPECT_EQ(s.jac_standard_unit(qr, Jsi), 0);
    EXPECT_EQ(s.jacdot(q, v6(10, 20, 30, 40, 50, 60), Jd), 0);
    Vector6 qdr;
    for (int i = 0; i < 6; ++i) qdr[i] = 10.0 * (i + 1) * deg2rad;
    EXPECT_EQ(s.jacdot_standard_unit(qr, qdr, Jdsi), 0);
    EXPECT_EQ(s.strError(), "Kinematics No error");
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            EXPECT_NEAR(J(i, j), Jsi(i, j), 1e-14);
            EXPECT_NEAR(Jd(i, j), Jdsi(i, j), 1e-13);
        }
    const double h = 1e-7;
    for (int j = 0; j < 6; ++j) {
        Vector10 p = rad10(q), m = rad10(q);
        p[j] += h;
        m[j] -= h;
        const Eigen::Matrix4d Tp = kdltest::referencePose(chain, p, 6);
        const Eigen::Matrix4d Tm = kdltest::referencePose(chain, m, 6);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(J(i, j), (Tp(i, 3) - Tm(i, 3)) / (2 * h), 1e-7);
    }
    // The Jacobian with the pose from one call: what jac and fk give, on the
    // plain chain and with the compensation on (whose pose is the elastic
    // model's, not the links' product).
    for (bool compensated : {false, true}) {
        chain.SetIsCompensate(compensated);
        Vector6 pose, expectPose;
        Matrix6 Jboth;
        ASSERT_EQ(s.jacAndFk(q, Jboth, pose), 0);
        EXPECT_EQ(s.strError(), "Kinematics No error");
        ASSERT_EQ(s.jac(q, J), 0);
        ASSERT_EQ(s.fk(q, expectPose), 0);
        EXPECT_EQ(Jboth, J);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(pose[i], expectPose[i]) << "compensated " << compensated << " " << i;
    }
    chain.SetIsCompensate(false);
}

// The flange velocity's pass hands out its Jacobian: at joints whose
// degrees turn back into the same radians it is, with the pose, what
// jacAndFk gives at those degrees, to the bit. With the compensation on
// there is no such pass: no Jacobian, the matrix passed in untouched.
TEST_P(Solver6ArmTest, TheVelocityPassHandsOutTheJacobianOfJacAndFk) {
    Solver6 s(chain, kDt);
    const Vector6 qd = v6(0.1, -0.2, 0.3, -0.4, 0.5, -0.6);
    for (Vector6 deg : {v6(-25, -70, 95, 10, -45, 60), v6(30, -100, 60, -20, 80, -150)}) {
        // Radians near these degrees that turn back through degrees.
        Vector6 q;
        for (int i = 0; i < 6; ++i) {
            q[i] = deg[i] * deg2rad;
            while ((q[i] * rad2deg) * deg2rad != q[i]) q[i] = std::nextafter(q[i], 10.0);
            deg[i] = q[i] * rad2deg;
        }
        for (bool compensated : {false, true}) {
            chain.SetIsCompensate(compensated);
            Matrix6 J = Matrix6::Constant(7.0), expectJ;
            Vector6 pose, vel, expectPose, expectVel;
            bool withJacobian = !compensated;
            ASSERT_EQ(s.fkPoseVelo_Euler_standard_unit(q, qd, pose, vel, J, withJacobian), 0);
            ASSERT_EQ(s.fkPoseVelo_Euler_standard_unit(q, qd, expectPose, expectVel), 0);
            for (int i = 0; i < 6; ++i) {
                EXPECT_EQ(pose[i], expectPose[i]);
                EXPECT_EQ(vel[i], expectVel[i]);
            }
            EXPECT_EQ(withJacobian, !compensated);
            if (compensated) {
                EXPECT_EQ(J, Matrix6::Constant(7.0));
                continue;
            }
            Vector6 plainPose;
            ASSERT_EQ(s.jacAndFk(deg, expectJ, plainPose), 0);
            for (int i = 0; i < 6; ++i)
                for (int j = 0; j < 6; ++j) EXPECT_EQ(std::memcmp(&J(i, j), &expectJ(i, j), sizeof(double)), 0);
            for (int i = 3; i < 6; ++i) EXPECT_EQ(pose[i] * rad2deg, plainPose[i]);
        }
    }
    chain.SetIsCompensate(false);
}

// Pose, velocity and acceleration from one call are the bits, Jacobian and
// error state of the velocity call followed by the acceleration call, on
// the plain chain and with the compensation on; also where the joints a
// time step back stand at q (no velocity, or one that rounds away), where
// the one pass serves both, and where they are q but for one bit.
// The elbow's motion from the arm's pass is, to the bit, what a solver of a
// chain of the arm's first three links gives itself, moving, at rest,
// starting, creeping (a step back rounds to the same joints) and one bit
// away from that; it is not taken (and the elbow's outputs are untouched)
// where the elbow's links are not the arm's, its time step differs, it is
// longer than the arm, or the arm's pose comes from the elastic model.
TEST_P(Solver6ArmTest, TheElbowsMotionFromTheArmsPassIsItsOwn) {
    const Vector6 q{0.2, -0.9, 1.4, -0.7, 1.0, 0.5};
    Vector6 oneBit;
    oneBit[2] = (q[2] - std::nextafter(q[2], 0.0)) / kDt;
    const Vector6 qdd{0.9, 0.7, -0.5, 0.3, 0.2, -1.0};
    const std::pair<Vector6, Vector6> motions[] = {{Vector6{0.2, -0.3, 0.25, 0.5, -0.4, 0.7}, qdd},
                                                   {Vector6{}, Vector6{}},
                                                   {Vector6{}, qdd},
                                                   {Vector6{1e-20, -1e-20, 1e-22, 0, 0, 0}, Vector6{0, 2.0, 0, 0, 0, 0}},
                                                   {oneBit, Vector6{0, 0, 1.0, 0, 0, 0}}};
    auto leading = [&](unsigned int links) {
        Chain c;
        for (unsigned int j = 0; j < links; ++j) c.addSegment(chain.getSegment(j));
        return c;
    };
    Chain elbowChain = leading(3), twisted, longer = leading(6);
    for (unsigned int j = 0; j < 3; ++j) {
        Segment link = chain.getSegment(j);
        if (j == 1) link.beta += 1e-3;
        twisted.addSegment(link);
    }
    longer.addSegment(chain.getSegment(0));
    auto same = [](const auto& a, const auto& b) { return std::memcmp(a.data(), b.data(), sizeof a) == 0; };
    struct Case {
        const char* name;
        const Chain* elbow;
        double dt;
        bool compensated, taken;
    } const cases[] = {{"the arm's first links", &elbowChain, kDt, false, true},
                       {"another twist", &twisted, kDt, false, false},
                       {"another time step", &elbowChain, 2 * kDt, false, false},
                       {"longer than the arm", &longer, kDt, false, false},
                       {"elastic arm", &elbowChain, kDt, true, false}};
    for (const Case& c : cases) {
        chain.SetIsCompensate(c.compensated);
        Solver6 arm(chain, kDt), elbow(*c.elbow, c.dt), own(*c.elbow, c.dt), plain(chain, kDt);
        for (const auto& [qd, qddot] : motions) {
            SCOPED_TRACE(std::string(c.name) + ", qd[0] " + std::to_string(qd[0]));
            Vector6 pose, vel, acc, ePose, eVel, eAcc;
            ePose.setConstant(7.0);
            eVel = eAcc = ePose;
            Matrix6 J;
            bool withJ = false, taken = !c.taken;
            SolverI::PitchYaw at;
            const int code = arm.fkPoseVeloAcc_Euler_standard_unit(q, qd, qddot, pose, vel, acc, J, withJ, at, elbow,
                                                                   ePose, eVel, eAcc, taken);
            EXPECT_EQ(taken, c.taken);
            // The arm's own motion is that of the form without the elbow.
            Vector6 wantPose, wantVel, wantAcc;
            EXPECT_EQ(plain.fkPoseVeloAcc_Euler_standard_unit(q, qd, qddot, wantPose, wantVel, wantAcc), code);
            EXPECT_TRUE(same(pose, wantPose) && same(vel, wantVel) && same(acc, wantAcc));
            Vector6 ownPose, ownVel, ownAcc;
            own.fkPoseVeloAcc_Euler_standard_unit(q, qd, qddot, ownPose, ownVel, ownAcc);
            if (c.taken) {
                EXPECT_TRUE(same(ePose, ownPose));
                EXPECT_TRUE(same(eVel, ownVel));
                EXPECT_TRUE(same(eAcc, ownAcc));
            } else {
                Vector6 untouched;
                untouched.setConstant(7.0);
                EXPECT_TRUE(same(ePose, untouched) && same(eVel, untouched) && same(eAcc, untouched));
            }
        }
    }
    chain.SetIsCompensate(false);
}

TEST_P(Solver6ArmTest, PoseVelocityAndAccelerationFromOneCallAreTheTwoCallsBits) {
    const Vector6 q{0.2, -0.9, 1.4, -0.7, 1.0, 0.5};
    // A velocity of one joint that takes it a step back by about one bit.
    Vector6 oneBit;
    oneBit[2] = (q[2] - std::nextafter(q[2], 0.0)) / kDt;
    struct Case {
        const char* name;
        Vector6 qd, qdd;
    };
    const Case cases[] = {
        {"moving", Vector6{0.2, -0.3, 0.25, 0.5, -0.4, 0.7}, Vector6{0.9, 0.7, -0.5, 0.3, 0.2, -1.0}},
        {"at rest", Vector6{}, Vector6{}},
        {"starting", Vector6{}, Vector6{0.9, 0.7, -0.5, 0.3, 0.2, -1.0}},
        {"creeping", Vector6{1e-20, -1e-20, 1e-22, 0, 1e-21, -1e-19}, Vector6{0, 2.0, 0, 0, 0, 0}},
        {"one bit", oneBit, Vector6{0, 0, 1.0, 0, 0, 0}},
    };
    // The "one bit" joints do not stand at q a step back.
    EXPECT_NE(q[2] - oneBit[2] * kDt, q[2]);
    auto same = [](const auto& a, const auto& b) { return std::memcmp(a.data(), b.data(), sizeof a) == 0; };
    Solver6 one(chain, kDt), two(chain, kDt);
    for (bool compensated : {false, true}) {
        chain.SetIsCompensate(compensated);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (compensated ? ", compensated" : ""));
            Vector6 pose, vel, acc, wantPose, wantVel, wantAcc;
            Matrix6 J = Matrix6::Constant(7.0), wantJ = Matrix6::Constant(7.0);
            bool withJ = false, wantWithJ = false;
            const int code = one.fkPoseVeloAcc_Euler_standard_unit(q, c.qd, c.qdd, pose, vel, acc, J, withJ);
            two.fkPoseVelo_Euler_standard_unit(q, c.qd, wantPose, wantVel, wantJ, wantWithJ);
            const int wantCode = two.fkacc_Euler_standard_unit(q, c.qd, c.qdd, wantVel, wantAcc);
            EXPECT_TRUE(same(pose, wantPose));
            EXPECT_TRUE(same(vel, wantVel));
            EXPECT_TRUE(same(acc, wantAcc));
            EXPECT_EQ(withJ, wantWithJ);
            EXPECT_EQ(withJ, !compensated);
            EXPECT_TRUE(same(J, wantJ));
            EXPECT_EQ(code, wantCode);
            EXPECT_EQ(one.strError(), two.strError());
            // The form without the Jacobian gives the same motion.
            Vector6 pose2, vel2, acc2;
            one.fkPoseVeloAcc_Euler_standard_unit(q, c.qd, c.qdd, pose2, vel2, acc2);
            EXPECT_TRUE(same(pose2, pose) && same(vel2, vel) && same(acc2, acc));
            // The form that also hands out the pose's pitch and yaw: the
            // same motion, and those of the pose to the bit.
            Vector6 pose3, vel3, acc3;
            Matrix6 J3 = Matrix6::Constant(7.0);
            bool withJ3 = !withJ;
            SolverI::PitchYaw at{9.0, 9.0, 9.0, 9.0};
            EXPECT_EQ(one.fkPoseVeloAcc_Euler_standard_unit(q, c.qd, c.qdd, pose3, vel3, acc3, J3, withJ3, at), code);
            EXPECT_TRUE(same(pose3, pose) && same(vel3, vel) && same(acc3, acc));
            EXPECT_EQ(withJ3, withJ);
            EXPECT_TRUE(same(J3, J));
            const SolverI::PitchYaw want = SolverI::pitchYaw(pose);
            EXPECT_EQ(std::memcmp(&at, &want, sizeof at), 0);
        }
        // From rest, the Euler acceleration is the Euler rate of qdd itself:
        // velocity is linear in the joint rates.
        Vector6 pose, vel, acc, rate;
        one.fkPoseVeloAcc_Euler_standard_unit(q, Vector6{}, cases[2].qdd, pose, vel, acc);
        one.fkvelo_Euler_standard_unit(q, cases[2].qdd, rate);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(vel[i], 0.0) << i;
            EXPECT_NEAR(acc[i], rate[i], 1e-9 * (1.0 + std::fabs(rate[i]))) << i;
        }
    }
    chain.SetIsCompensate(false);
}

INSTANTIATE_TEST_SUITE_P(Arms, Solver6ArmTest,
                         ::testing::Values(ArmCase{"armA", iktest::armA},
                                           ArmCase{"armB", iktest::armB}),
                         [](const auto& info) { return std::string(info.param.name); });

class Solver6Test : public ::testing::Test {
protected:
    Chain chain = iktest::build(iktest::armA());
};

TEST_F(Solver6Test, NewSolverIdentity) {
    Solver6 s(chain, kDt);
    EXPECT_EQ(s.getSolverType(), 0);
    RobotSolver& base = s;
    EXPECT_EQ(base.getSolverType(), 0);
    EXPECT_EQ(base.fk(), 0);
    EXPECT_EQ(base.checkSingular(), 0);
}

TEST_F(Solver6Test, UnreachableTargetsKeepTheReference) {
    Solver6 s(chain, kDt);
    const Vector6 ref = v6(10, -80, 60, -70, 50, 20);
    struct Case {
        Vector6 target;
        int code;
        const char* text;
        int singularity;
    };
    // Wrist point on axis 1 (tool axis vertical above the base): inside the
    // shoulder-offset cylinder. Far beyond reach: no candidate at all.
    const Case cases[] = {
        {v6(0, 0, 400, 180, 0, 0), 0x11000002, "Kinematics Out of workspace", 4},
        {v6(0, 0, 700, 0, 0, 45), 0x11000002, "Kinematics Out of workspace", 4},
        {v6(5000, 0, 0, 0, 0, 0), 0x11000005, "Kinematics Solve failed", -1},
        {v6(0, 0, 3000, 180, 0, 0), 0x11000002, "Kinematics Out of workspace", 4},
    };
    for (const Case& c : cases) {
        Vector6 out;
        EXPECT_EQ(s.ik(ref, c.target, true, out, false), c.code) << c.text;
        EXPECT_EQ(s.getError(), c.code);
        EXPECT_EQ(s.strError(), c.text);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], ref[i], 1e-12);
        if (c.singularity >= 0) {
            EXPECT_EQ(s.getSingularityType(), c.singularity);
        }
        Vector6 q;
        EXPECT_EQ(s.check_Target_Type(ref, c.target, true, q), 2);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(q[i], ref[i]);
    }
}

// The text of the last call, whatever came before it: the same outcome
// twice, another outcome of the same solver, the other prefix, and back.
TEST_F(Solver6Test, ErrorTextIsAlwaysThatOfTheLastCall) {
    Solver6 s(chain, kDt);
    const Vector6 ref = v6(10, -80, 60, -70, 50, 20), zero{};
    Vector6 pose;
    ASSERT_EQ(s.fk(ref, pose), 0);
    const Vector3 g{0, 0, -9.81};
    enum class Call { Reachable, Unreachable, Unsolvable, Dynamics };
    const struct {
        Call call;
        const char* text;
    } steps[] = {
        {Call::Reachable, "Kinematics No error"},
        {Call::Reachable, "Kinematics No error"},
        {Call::Unreachable, "Kinematics Out of workspace"},
        {Call::Unreachable, "Kinematics Out of workspace"},
        {Call::Unsolvable, "Kinematics Solve failed"},
        {Call::Dynamics, "Dynamics No error"},
        {Call::Reachable, "Kinematics No error"},
        {Call::Dynamics, "Dynamics No error"},
        {Call::Unreachable, "Kinematics Out of workspace"},
        {Call::Reachable, "Kinematics No error"},
    };
    for (const auto& step : steps) {
        Vector6 out;
        switch (step.call) {
            case Call::Reachable: s.ik(ref, pose, true, out, false); break;
            case Call::Unreachable: s.ik(ref, v6(0, 0, 400, 180, 0, 0), true, out, false); break;
            case Call::Unsolvable: s.ik(ref, v6(5000, 0, 0, 0, 0, 0), true, out, false); break;
            case Call::Dynamics: s.idy(ref, zero, zero, zero, zero, g, out); break;
        }
        EXPECT_EQ(s.strError(), step.text);
    }
}

TEST_F(Solver6Test, ElbowSingularTargetFailsEvenWithTheSingularityOption) {
    Solver6 s(chain, kDt);
    const Vector6 q = v6(10, -70, 3, -60, 50, 20);  // elbow nearly straight
    const Vector6 target = poseOf(refPose(chain, q, true));
    for (bool option : {false, true}) {
        s.setSingularityOption(option);
        Vector6 out;
        EXPECT_EQ(s.ik(q, target, true, out, false), 0x11000004) << option;
        EXPECT_EQ(s.strError(), "Kinematics Encounter singularity");
        EXPECT_EQ(s.getSingularityType(), 2);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], q[i], 1e-12);
    }
    s.setSingularityOption(false);
    EXPECT_EQ(s.checkSingular(q), 4);
}

TEST_F(Solver6Test, WristSingularTargetIsSolvedThroughTheWristWithTheOption) {
    Solver6 s(chain, kDt);
    const Vector6 q = v6(10, -70, 60, -60, 0.5, 20);
    const Eigen::Matrix4d T = refPose(chain, q);
    const Vector6 target = poseOf(T);
    Vector6 out;
    EXPECT_EQ(s.ik(q, target, true, out, false), 0x11000004);
    EXPECT_EQ(s.getSingularityType(), 3);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], q[i], 1e-12);

    s.setSingularityOption(true);
    Vector6 ref = q;
    ref[4] = 3.0;
    EXPECT_EQ(s.ik(ref, target, true, out, false), 0);
    EXPECT_EQ(s.strError(), "Kinematics No error");
    EXPECT_EQ(s.getSingularityType(), 3);
    EXPECT_LT(positionGapMm(refPose(chain, out), target), 1e-3);
    // With the option on, a wrist-singular solution is not reported as singular.
    EXPECT_EQ(s.checkSingular(out), 0);
    EXPECT_EQ(s.checkSingular(v6(0, -90, 2, 0, 0, 0)), 0);
    s.setSingularityOption(false);
    EXPECT_EQ(s.checkSingular(q), 4);
}

TEST_F(Solver6Test, RefinementSwitchAndStandardUnitForm) {
    Solver6 s(chain, kDt);
    const Vector6 q = v6(30, -60, 75, -100, 45, 10);
    const Vector6 target = poseOf(refPose(chain, q));
    Vector6 closed, refined, main;
    EXPECT_EQ(s.ik(q, target, true, closed, false, false), 0);
    EXPECT_EQ(s.ik(q, target, true, refined, true, false), 0);
    EXPECT_EQ(s.ik(q, target, true, main, false), 0);
    // The closed form solves the nominal model, the refinement the calibrated one.
    EXPECT_LT(positionGapMm(refPose(chain, closed, true), target), 1e-6);
    EXPECT_GT(positionGapMm(refPose(chain, closed), target), 0.05);
    EXPECT_LT(positionGapMm(refPose(chain, refined), target), 1e-3);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(refined[i], main[i]);

    Vector6 qr, tr, outSI;
    for (int i = 0; i < 6; ++i) qr[i] = q[i] * deg2rad;
    for (int i = 0; i < 3; ++i) tr[i] = target[i] / 1000.0;
    for (int i = 3; i < 6; ++i) tr[i] = target[i] * deg2rad;
    EXPECT_EQ(s.ik_standard_unit(qr, tr, true, outSI, false), 0);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(outSI[i] * rad2deg, main[i], 1e-9);

    // A failed closed form is reported though the joints are its refinement.
    const Vector6 onAxis{0, 0, 0.4, M_PI, 0, 0};
    EXPECT_EQ(s.ik_standard_unit(qr, onAxis, true, outSI, false), 0x11000002);
    EXPECT_EQ(s.strError(), "Kinematics Out of workspace");
}

TEST_F(Solver6Test, TargetClassification) {
    Solver6 s(chain, kDt);
    struct Case {
        Vector6 q;
        int expected;
    };
    const Case cases[] = {
        {v6(10, -70, 60, -60, 40, 20), 0},
        {v6(10, -70, 60, -60, 12, 20), 1},   // wrist warning zone (10..15 deg)
        {v6(10, -70, 60, -60, -12, 20), 1},
        {v6(10, -70, 60, -60, 5, 20), 2},    // wrist stop zone
        {v6(10, -70, 12.5, -60, 40, 20), 1}, // elbow warning zone
    };
    for (const Case& c : cases) {
        const Vector6 target = poseOf(refPose(chain, c.q, true));
        Vector6 out;
        EXPECT_EQ(s.check_Target_Type(c.q, target, true, out), c.expected) << c.q[4];
        if (c.expected != 2) {
            for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], c.q[i], 1e-7);
        }
    }
}

TEST_F(Solver6Test, ConfigurationComparison) {
    Solver6 s(chain, kDt);
    const Vector6 a = v6(10, -70, 60, -60, 40, 20);
    Vector6 b = a;
    b[4] = -40;
    EXPECT_TRUE(s.checkJointPosWithQnear(a, a));
    EXPECT_FALSE(s.checkJointPosWithQnear(a, b));
    Vector6 ar, br;
    for (int i = 0; i < 6; ++i) {
        ar[i] = a[i] * deg2rad;
        br[i] = b[i] * deg2rad;
    }
    bool sh = false, el = false, wr = false;
    const int ia = s.cal_jointspace(a, sh, el, wr);
    EXPECT_TRUE(wr);
    EXPECT_EQ((sh ? 4 : 0) + (el ? 2 : 0) + 1, ia);
    EXPECT_EQ(s.cal_jointspace(b, sh, el, wr), ia - 1);
    EXPECT_FALSE(wr);
    EXPECT_TRUE(s.checkJointPosWithQnear_SU(ar, ar));
    EXPECT_FALSE(s.checkJointPosWithQnear_SU(ar, br));
}

TEST_F(Solver6Test, SingularParametersRoundTrip) {
    const double r = M_PI / 180.0;
    Solver6::setSingularParameter(v::mbl::Vector2{0.005, 0.05}, v::mbl::Vector2{10 * r, 15 * r},
                                  v::mbl::Vector2{10 * r, 15 * r});
    EXPECT_DOUBLE_EQ(ChainIKSolverPos_UR::shoulder_singular_lim[0].load(), 5.0);
    EXPECT_DOUBLE_EQ(ChainIKSolverPos_UR::shoulder_singular_lim[1].load(), 50.0);
    EXPECT_DOUBLE_EQ(ChainIKSolverPos_UR::elbow_singular_lim[0].load(), 10.0);
    EXPECT_DOUBLE_EQ(ChainIKSolverPos_UR::elbow_singular_lim[1].load(), 15.0);
    EXPECT_DOUBLE_EQ(ChainIKSolverPos_UR::wrist_singular_lim[0].load(), 10.0);
    EXPECT_DOUBLE_EQ(ChainIKSolverPos_UR::wrist_singular_lim[1].load(), 15.0);
    // Restore the exact initial values for the tests that follow.
    ChainIKSolverPos_UR::shoulder_singular_lim[0] = 5;
    ChainIKSolverPos_UR::shoulder_singular_lim[1] = 50;
    ChainIKSolverPos_UR::elbow_singular_lim[0] = 10;
    ChainIKSolverPos_UR::elbow_singular_lim[1] = 15;
    ChainIKSolverPos_UR::wrist_singular_lim[0] = 10;
    ChainIKSolverPos_UR::wrist_singular_lim[1] = 15;
}

TEST_F(Solver6Test, DynamicsUnitsAndCurrentSum) {
    Chain c = kdltest::sixAxisArm();
    Solver6 s(c, kDt);
    const Vector6 q = v6(10, -40, 70, -20, 35, 120), qd = v6(5, 10, -15, 20, -25, 30),
                  qdd = v6(1, 2, 3, 4, 5, 6), zero{};
    Vector3 g{0, 0, -9.81};
    Vector6 qr, qdr, qddr;
    for (int i = 0; i < 6; ++i) {
        qr[i] = q[i] * deg2rad;
        qdr[i] = qd[i] * deg2rad;
        qddr[i] = qdd[i] * deg2rad;
    }
    Vector6 tau, tauSI;
    EXPECT_EQ(s.idy(q, qd, qdd, zero, zero, g, tau), 0);
    EXPECT_EQ(s.strError(), "Dynamics No error");
    EXPECT_EQ(s.idy_standard_unit(qr, qdr, qddr, zero, zero, g, tauSI), 0);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(tau[i], tauSI[i], 1e-12);

    Vector6 chainTau;
    s.fk(v6(0, 0, 0, 0, 0, 0), tauSI);
    const int before = s.ik(q, v6(0, 0, 400, 180, 0, 0), true, tauSI, false);
    ASSERT_NE(before, 0);  // an error state the dynamics queries must leave alone
    EXPECT_EQ(s.idyChainTorque(q, qd, qdd, qdd, zero, g, chainTau), 0);
    double sum = -1;
    EXPECT_EQ(s.idyChainCurrent(q, qd, qdd, qdd, zero, g, sum), 0);
    double expected = 0;
    for (int i = 0; i < 6; ++i) expected += std::fabs(chainTau[i]);
    EXPECT_GT(expected, 0.0);
    EXPECT_DOUBLE_EQ(sum, expected);
    EXPECT_EQ(s.getError(), before);

    // Forward dynamics of the inverse-dynamics torques gives back qdd in rad/s^2.
    Vector6 acc;
    EXPECT_EQ(s.fkdy(q, qd, tau, g, acc), 0);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(acc[i], qddr[i], 1e-8);
    EXPECT_EQ(s.fkdy_standard_unit(qr, qdr, tau, g, acc), 0);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(acc[i], qddr[i], 1e-8);
}

TEST_F(Solver6Test, CycleOperationsAllocateNothing) {
    Solver6 s(chain, kDt);
    const Vector6 q = v6(15, -50, 80, -40, 60, 30), qd = v6(10, -20, 15, 30, -25, 40);
    const Vector6 target = poseOf(refPose(chain, q));
    Vector6 out, pose, vel, acc;
    Matrix6 J;
    Vector3 g{0, 0, -9.81};
    double sum = 0;
    s.ik(q, target, true, out, false);  // warm-up
    brix::test::ThreadAllocScope scope;
    for (bool option : {false, true}) {
        s.setSingularityOption(option);
        s.fk(q, pose);
        s.fkvelo(q, qd, vel);
        s.fkvelo_Euler(q, qd, vel);
        s.fkacc(q, qd, qd, acc);
        s.fkacc_Euler(q, qd, qd, acc);
        s.jac(q, J);
        s.jacdot(q, qd, J);
        s.ik(q, target, true, out, false);
        s.ik(q, v6(5000, 0, 0, 0, 0, 0), true, out, false);
        s.ik(q, poseOf(refPose(chain, v6(10, -70, 60, -60, 0.5, 20))), true, out, false);
        s.ikvelo(vel, q, out);
        s.ikvelo_Euler(vel, q, out);
        s.ikacc(acc, q, qd, out);
        s.ikacc_Euler(acc, q, qd, out);
        s.checkSingular(q);
        s.check_Target_Type(q, target, true, out);
        s.idy(q, qd, qd, qd, qd, g, out);
        s.idyChainCurrent(q, qd, qd, qd, qd, g, sum);
    }
    EXPECT_EQ(scope.count(), 0u);
}

TEST_F(Solver6Test, BuiltAndDestroyedRepeatedly) {
    for (int k = 0; k < 50; ++k) {
        Solver6 s(chain, kDt);
        Vector6 pose;
        EXPECT_EQ(s.fk(v6(0, 0, 0, 0, 0, 0), pose), 0);
    }
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
