/*
 * Checks the forward kinematics of an arm whose links and joints yield under load. A second model,
 * written here with Eigen, carries the weights from the payload inward to the base, turns them
 * into small deflections and multiplies these into the link frames outward. The solver's static
 * functions are compared with it on seeded random tables and with simple cases worked out by hand.
 * The last tests go through the position solver, to show that it builds the model's inputs
 * correctly from a chain.
 */
#include <gtest/gtest.h>

#include <random>

#include "KdlReference.h"
#include "kdl/ChainFkSolver.h"

namespace {

using namespace v::kdl;
using kdltest::jointVector;
using kdltest::toEigen;
using Eigen::Matrix3d;
using Eigen::Matrix4d;
using Eigen::Vector3d;
using Matrix6d = Eigen::Matrix<double, 6, 6>;
using Vector6d = Eigen::Matrix<double, 6, 1>;

using DhTable = v::mbl::Matrix<8, 4>;
using NfTable = v::mbl::Matrix<8, 12>;
using FlTable = v::mbl::Matrix<7, 8>;

// ---- A reference of the elastic model written from its equations, with
// Eigen's elementary transforms and explicit 6 x 6 wrench transforms.

Matrix4d refLink(double alpha, double a, double theta, double d) {
    // The arguments are ordered alpha, a, theta, d, as in the columns of the model's table, unlike
    // a segment's row, which is a, alpha, d, theta.
    return kdltest::rotX(alpha) * kdltest::trans(a, 0, 0) * kdltest::rotZ(theta) *
           kdltest::trans(0, 0, d);
}

// Columns 0 to 5 of row k place the beam of link k in its link frame. Columns 6 and 7, the beam's
// length and the position of its weight, do not enter here.
Matrix4d refBeam(const FlTable& fl, int k) {
    return kdltest::rotZ(fl(k, 0)) * kdltest::trans(0, 0, fl(k, 1)) * kdltest::rotX(fl(k, 2)) *
           kdltest::trans(fl(k, 3), 0, 0) * kdltest::rotZ(fl(k, 4)) *
           kdltest::trans(0, 0, fl(k, 5));
}

// The matrix form of the cross product: hat(p) * v equals p x v. For p = (1, 0, 0) and v = (0, 1,
// 0) it gives (0, 0, 1).
Matrix3d hat(const Vector3d& p) {
    Matrix3d m;
    m << 0, -p.z(), p.y(), p.z(), 0, -p.x(), -p.y(), p.x(), 0;
    return m;
}

// Expresses in the outer frame a wrench given in frame N, force first and moment second. Both
// parts are rotated, and the moment gains p x F because the reference point moves by p.
Matrix6d wrenchTransform(const Matrix4d& N) {
    const Matrix3d R = N.block<3, 3>(0, 0);
    Matrix6d X = Matrix6d::Zero();
    X.block<3, 3>(0, 0) = R;
    X.block<3, 3>(3, 3) = R;
    X.block<3, 3>(3, 0) = hat(N.block<3, 1>(0, 3)) * R;
    return X;
}

Matrix4d referenceModel(const DhTable& dh, const NfTable& nf, double mp, const Vector3d& hp,
                        const FlTable& fl, int n) {
    const Vector3d g(0, 0, -9.81);
    // Seven link frames, 0 to 6; row 7 of the 8-row tables is not read.
    Matrix4d T[7], B[7];
    for (int k = 0; k < 7; ++k) {
        T[k] = refLink(dh(k, 0), dh(k, 1), dh(k, 2), dh(k, 3));
        B[k] = refBeam(fl, k);
    }
    Matrix3d R[7];
    // Gravity is taken as given in frame 0, so the rotation in row 0 of the table does not turn
    // it, although T[0] still enters the resulting pose.
    R[0].setIdentity();
    for (int k = 1; k < 7; ++k) R[k] = R[k - 1] * T[k].block<3, 3>(0, 0);
    // The payload frame: through link 6's beam frame and then along the beam by its length.
    const Matrix4d N6 = B[6] * kdltest::trans(fl(6, 6), 0, 0);
    const Vector3d g7 = (R[6] * N6.block<3, 3>(0, 0)).transpose() * g;

    Vector6d W[8];
    // Weight and its moment in the payload frame. hp is a first moment, mass times lever, so it is
    // not multiplied by mp again.
    W[7] << mp * g7, hp.cross(g7);
    // Runs inward, because the load on frame k is its own weight plus all that hangs further out.
    // W[k + 1] must be complete before W[k] is formed.
    for (int k = 6; k >= 0; --k) {
        const Vector3d gk = R[k].transpose() * g;
        // Columns 8 to 11 are additions to the mass and first moments in columns 0 to 3, and both
        // sets load the joints alike.
        const double m = nf(k, 0) + nf(k, 8);
        const Vector3d h(nf(k, 1) + nf(k, 9), nf(k, 2) + nf(k, 10), nf(k, 3) + nf(k, 11));
        Vector6d own;
        own << m * gk, h.cross(gk);
        W[k] = wrenchTransform(k < 6 ? T[k + 1] : N6) * W[k + 1] + own;
    }

    Vector3d dp[7], w[7];
    for (int k = 0; k < 7; ++k) dp[k].setZero(), w[k].setZero();
    // The beam of link k bends under the load that frame k + 1 passes to it, and the result is
    // booked on frame k + 1. Link 6 has no next frame, so its beam does not bend.
    for (int k = 0; k < 6; ++k) {
        const double L = fl(k, 6), a = fl(k, 7);
        Matrix4d Tb = B[k].inverse() * T[k + 1];
        // The loads are needed at the free end of the beam, which lies L along its x axis.
        Tb.block<3, 1>(0, 3) -= Vector3d(L, 0, 0);  // origin measured from the tip
        const Matrix6d Xb = wrenchTransform(Tb);
        const Vector6d tip = Xb * W[k + 1];
        const Vector3d F = tip.head<3>(), M = tip.tail<3>();
        // Gravity seen in the beam's own frame, for the bending under its own weight. For link 0
        // it is set to zero, so that link bends only under the loads from outside.
        const Vector3d gamma =
            k == 0 ? Vector3d::Zero()
                   : Vector3d(B[k].block<3, 3>(0, 0).transpose() * R[k].transpose() * g);
        const double mu = nf(k, 0), c4 = nf(k, 4), c5 = nf(k, 5), c6 = nf(k, 6);
        const double dz = c4 * L * L * (F.z() * L / 3 - M.y() / 2) +
                          c4 * mu * gamma.z() * a * a * (3 * L - a * a) / 6;
        // Slope of a beam clamped at one end. With c4 = 3e-6, L = 0.3, an end force of 10 along z
        // and no moment, the first part is 3e-6 * 0.3 * (-1.5) = -1.35e-6 rad. The second part is
        // the slope from the link's own weight at distance a.
        const double ry = c4 * L * (M.y() - F.z() * L / 2) - c4 * mu * gamma.z() * a * a / 2;
        const double dy = c5 * L * L * (F.y() * L / 3 - M.z() / 2) +
                          c5 * mu * gamma.y() * a * a * (3 * L - a * a) / 6;
        const double rz = c5 * L * (M.z() - F.y() * L / 2) - c5 * mu * gamma.y() * a * a / 2;
        Vector6d tipDeflection;
        // The beam does not stretch, hence the zero for x; the moment about x twists it in
        // proportion to its length.
        tipDeflection << 0, dy, dz, c6 * L * M.x(), ry, rz;
        const Vector6d carried = Xb.inverse() * tipDeflection;
        dp[k + 1] += carried.head<3>();
        w[k + 1] += carried.tail<3>();
    }
    // Joint compliance: the moment about the joint's z axis turns the frame further about that
    // axis. The loop starts at 1, so frame 0 does not yield.
    for (int k = 1; k < 7; ++k) w[k].z() += nf(k, 7) * W[k](5);
    // Only the last joint also gives way along its axis, with the same coefficient applied to the
    // axial force.
    dp[6].z() += nf(6, 7) * W[6](2);

    Matrix4d out = T[0];
    // n is the index of the last frame included, so n = 0 returns T[0] alone. The loads above
    // always come from the whole arm, whatever n is.
    for (int k = 1; k <= n; ++k) {
        Matrix4d D = Matrix4d::Identity();
        // Smaller turns are dropped while the shift is kept. The limit also keeps a zero vector
        // from being normalised into an axis.
        if (w[k].norm() >= 1e-5)
            D.block<3, 3>(0, 0) = Eigen::AngleAxisd(w[k].norm(), w[k].normalized()).matrix();
        D.block<3, 1>(0, 3) = D.block<3, 3>(0, 0) * dp[k];
        out = out * T[k] * D;
    }
    return out;
}

// ---- Test data.

DhTable armDh(const Vector10& q) {
    // Segment k goes to row k + 1 with its columns reordered. Rows 0 and 7 stay zero, which makes
    // their link transforms the identity.
    const Chain arm = kdltest::sixAxisArm();
    DhTable dh;
    for (int k = 0; k < 6; ++k) {
        const Vector4& row = arm.getSegment(k).DH;
        dh(k + 1, 0) = row[1];
        dh(k + 1, 1) = row[0];
        // The joint value is part of theta here; the model has no separate joint input.
        dh(k + 1, 2) = row[3] + q[k];
        dh(k + 1, 3) = row[2];
    }
    return dh;
}

// Compliances of an arm that deflects by a few tenths of a millimetre.
void fillTables(NfTable& nf, FlTable& fl, unsigned seed) {
    // A seed of its own for each call makes a failing table reproducible.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Row 7 of nf keeps its zeros, since the model has seven frames.
    for (int k = 0; k < 7; ++k) {
        nf(k, 0) = 2.0 + u(gen);
        for (int c = 1; c < 4; ++c) nf(k, c) = 0.1 * u(gen);
        // u lies between -1 and 1, so the factor runs from 0.5 to 2.5 and the compliance stays
        // positive, from 1e-6 to 5e-6.
        nf(k, 4) = 2e-6 * (1.5 + u(gen));
        nf(k, 5) = 2e-6 * (1.5 + u(gen));
        nf(k, 6) = 1e-6 * (1.5 + u(gen));
        nf(k, 7) = 1e-5 * (1.5 + u(gen));
        // The extra mass may be negative, down to -0.3, but with at least 1.0 in column 0 the
        // total stays positive.
        nf(k, 8) = 0.3 * u(gen);
        for (int c = 9; c < 12; ++c) nf(k, c) = 0.02 * u(gen);
        for (int c = 0; c < 6; ++c) fl(k, c) = 0.2 * u(gen);
        fl(k, 6) = 0.3 + 0.1 * u(gen);
        // Between 0.1 and 0.2, while the length above is 0.2 to 0.4, so the weight sits within the
        // beam.
        fl(k, 7) = 0.15 + 0.05 * u(gen);
    }
}

const Vector10 kPose = jointVector({0.3, -0.8, 1.1, -0.4, 0.9, 0.2});

TEST(CompensatedModelTest, MatchesTheReferenceModel) {
    for (unsigned seed : {1u, 2u, 3u}) {
        NfTable nf;
        FlTable fl;
        fillTables(nf, fl, seed);
        const DhTable dh = armDh(kPose);
        // The base frame alone, a frame in the middle and the full arm, so that both the loads and
        // the partial product are compared.
        for (int n : {0, 3, 6}) {
            const Matrix4 got = ChainFKSolverPos::Function_position(dh, nf, 5.0, 0.1, -0.2, 0.3,
                                                                    fl, n);
            const Matrix4d ref =
                referenceModel(dh, nf, 5.0, Vector3d(0.1, -0.2, 0.3), fl, n);
            EXPECT_TRUE(toEigen(got).isApprox(ref, 1e-12)) << "seed " << seed << " n " << n;
        }
        // The deflections are real: the result leaves the rigid pose.
        const Matrix4 deflected = ChainFKSolverPos::Function_position(dh, nf, 5.0, 0, 0, 0, fl, 6);
        // The same arm with columns 4 to 7, its compliances, cleared. Without this comparison the
        // test could pass on deflections too small to matter.
        NfTable rigid = nf;
        for (int k = 0; k < 7; ++k)
            for (int c = 4; c < 8; ++c) rigid(k, c) = 0.0;
        const Matrix4 plain = ChainFKSolverPos::Function_position(dh, rigid, 5.0, 0, 0, 0, fl, 6);
        EXPECT_GT((toEigen(deflected) - toEigen(plain)).norm(), 1e-5);
    }
}

TEST(CompensatedModelTest, WithoutComplianceItIsThePlainLinkProduct) {
    // Masses, beam frames and moments stay random: with nothing that yields, no load may move the
    // result.
    NfTable nf;
    FlTable fl;
    fillTables(nf, fl, 4);
    for (int k = 0; k < 7; ++k)
        for (int c = 4; c < 8; ++c) nf(k, c) = 0.0;
    const DhTable dh = armDh(kPose);
    for (int n = 0; n <= 6; ++n) {
        Matrix4d plain = Matrix4d::Identity();
        for (int k = 0; k <= n; ++k) plain = plain * refLink(dh(k, 0), dh(k, 1), dh(k, 2), dh(k, 3));
        EXPECT_TRUE(toEigen(ChainFKSolverPos::Function_position(dh, nf, 7.0, 1, 2, 3, fl, n))
                        .isApprox(plain, 1e-14));
    }
    // Outside the model's seven frames: the identity.
    EXPECT_EQ(ChainFKSolverPos::Function_position(dh, nf, 7.0, 1, 2, 3, fl, 7),
              Matrix4::Identity());
}

// Frames of the rigid arm, for physical checks.
struct RigidArm {
    // frame[k] is the pose of link frame k seen from the base, not from the frame before it.
    Matrix4d frame[7];
    explicit RigidArm(const DhTable& dh) {
        frame[0] = refLink(dh(0, 0), dh(0, 1), dh(0, 2), dh(0, 3));
        for (int k = 1; k < 7; ++k)
            frame[k] = frame[k - 1] * refLink(dh(k, 0), dh(k, 1), dh(k, 2), dh(k, 3));
    }
};

TEST(CompensatedModelTest, JointComplianceTurnsAboutTheJointAxis) {
    // Only joint 3 yields; the payload alone loads it. Its moment about
    // joint 3's axis follows from the payload's weight and lever.
    const DhTable dh = armDh(kPose);
    const RigidArm arm(dh);
    NfTable nf;
    // An all-zero table puts the payload frame on the flange frame, and the links in nf have no
    // mass, so the payload is the only load.
    const FlTable fl;
    const double c7 = 2e-4, mp = 6.0;
    const Vector3d hp(0.05, -0.02, 0.1);  // first moments in the flange frame
    nf(3, 7) = c7;
    // The moments divided by the mass give the centre of gravity in the flange frame, here brought
    // into the base frame.
    const Vector3d com = arm.frame[6].block<3, 3>(0, 0) * (hp / mp) + arm.frame[6].block<3, 1>(0, 3);
    const Vector3d weight(0, 0, -9.81 * mp);
    const Vector3d moment = (com - arm.frame[3].block<3, 1>(0, 3)).cross(weight);
    // Only the component along joint 3's z axis turns the joint; the other two have no compliance
    // to act on.
    const double mz = arm.frame[3].block<3, 1>(0, 2).dot(moment);

    DhTable turned = dh;
    // The extra turn has the same axis as theta and as the shift d, so it can simply be added to
    // theta.
    turned(3, 2) += c7 * mz;
    const RigidArm expect(turned);
    const Matrix4 got = ChainFKSolverPos::Function_position(dh, nf, mp, hp.x(), hp.y(), hp.z(), fl, 6);
    // Makes sure the turn is above the limit below which the model drops it; otherwise the
    // comparison would test nothing.
    EXPECT_GT(std::fabs(c7 * mz), 1e-5);
    EXPECT_TRUE(toEigen(got).isApprox(expect.frame[6], 1e-13));
}

TEST(CompensatedModelTest, LastJointYieldsAlongAndAboutItsAxis) {
    const DhTable dh = armDh(kPose);
    const RigidArm arm(dh);
    const FlTable fl;
    const double mp = 4.0;
    const Vector3d hp(0.2, 0.1, 0.0);
    const Vector3d g6 = arm.frame[6].block<3, 3>(0, 0).transpose() * Vector3d(0, 0, -9.81);
    const double fz = mp * g6.z(), mz = hp.cross(g6).z();

    // One value on each side of the limit: the moment is at most about 2.2, so 1e-7 yields no more
    // than 2.2e-7 rad, far below 1e-5.
    for (double c7 : {3e-4, 1e-7}) {
        NfTable nf;
        nf(6, 7) = c7;
        const Matrix4 got =
            ChainFKSolverPos::Function_position(dh, nf, mp, hp.x(), hp.y(), hp.z(), fl, 6);
        // A turn below 1e-5 rad is dropped; the shift stays.
        const double turn = std::fabs(c7 * mz) >= 1e-5 ? c7 * mz : 0.0;
        // Turn and shift share the z axis, so their order makes no difference.
        const Matrix4d expect =
            arm.frame[6] * kdltest::rotZ(turn) * kdltest::trans(0, 0, c7 * fz);
        EXPECT_TRUE(toEigen(got).isApprox(expect, 1e-13)) << "c7 " << c7;
    }
}

TEST(CompensatedModelTest, ParametersWithoutEffect) {
    const DhTable dh = armDh(kPose);
    NfTable nf;
    FlTable fl;
    fillTables(nf, fl, 5);
    const Matrix4 base = ChainFKSolverPos::Function_position(dh, nf, 3.0, 0.1, 0.2, 0.3, fl, 6);

    struct Change {
        const char* what;
        void (*apply)(NfTable&, FlTable&);
        // Whether the result is expected to differ from the base pose.
        bool changes;
    };
    // The entries without effect are those no deflection depends on: link 6 has no bending step,
    // the load summed at frame 0 is not used by anything, and frame 0 has no yielding joint. The
    // length and frame of link 6's beam do count, because they place the payload.
    const Change changes[] = {
        {"link 6 beam compliances", [](NfTable& n, FlTable&) { n(6, 4) = n(6, 5) = n(6, 6) = 1; }, false},
        {"link 6 weight position", [](NfTable&, FlTable& f) { f(6, 7) = 5.0; }, false},
        {"row 0 mass and moments", [](NfTable& n, FlTable&) { n(0, 0) += 3; n(0, 1) += 1; n(0, 8) += 2; n(0, 11) += 1; }, false},
        {"frame 0 joint compliance", [](NfTable& n, FlTable&) { n(0, 7) = 1.0; }, false},
        {"link 6 beam length", [](NfTable&, FlTable& f) { f(6, 6) += 0.2; }, true},
        {"link 6 beam frame", [](NfTable&, FlTable& f) { f(6, 2) += 0.3; }, true},
        {"extra mass of link 3", [](NfTable& n, FlTable&) { n(3, 8) += 1.0; }, true},
    };
    for (const Change& c : changes) {
        // Fresh copies for each entry, so that the changes do not add up.
        NfTable n2 = nf;
        FlTable f2 = fl;
        c.apply(n2, f2);
        const Matrix4 got = ChainFKSolverPos::Function_position(dh, n2, 3.0, 0.1, 0.2, 0.3, f2, 6);
        EXPECT_EQ(!toEigen(got).isApprox(toEigen(base), 1e-15), c.changes) << c.what;
    }

    // Column 8 joins the loads but not the beam's own weight: moving mass
    // from column 0 to column 8 changes only the own-weight bending.
    NfTable moved = nf;
    // The sum of columns 0 and 8 stays the same, and with it the load on the joints. The beam's
    // own weight uses column 0 alone and vanishes for link 2.
    moved(2, 8) += moved(2, 0);
    moved(2, 0) = 0.0;
    NfTable noOwn = nf;
    noOwn(2, 7) = 0.0;
    const Matrix4 a = ChainFKSolverPos::Function_position(dh, moved, 3.0, 0.1, 0.2, 0.3, fl, 6);
    const Matrix4d ref = referenceModel(dh, moved, 3.0, Vector3d(0.1, 0.2, 0.3), fl, 6);
    EXPECT_TRUE(toEigen(a).isApprox(ref, 1e-12));
    // Proves that the move had an effect at all; agreement with the reference alone would not show
    // it.
    EXPECT_FALSE(toEigen(a).isApprox(toEigen(base), 1e-12));
}

TEST(CompensatedModelTest, MatrixBuilders) {
    // rot reduces whole turns and normalises its axis.
    const Vector3 axis{1, 2, 2};
    const Matrix3d r1 = toEigen(ChainFKSolverPos::rot(axis, 0.1));
    const Matrix3d r2 = toEigen(ChainFKSolverPos::rot(axis, 2 * M_PI + 0.1));
    EXPECT_TRUE(r1.isApprox(Eigen::AngleAxisd(0.1, Vector3d(1, 2, 2).normalized()).matrix(), 1e-15));
    EXPECT_TRUE(r2.isApprox(r1, 1e-14));
    // A zero axis cannot be normalised; the function answers with the identity instead of NaN.
    EXPECT_EQ(ChainFKSolverPos::rot(Vector3(), 0.3), Matrix3::Identity());

    v::mbl::Matrix<1, 8> row{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 7, 8};
    v::mbl::Matrix<1, 8> other = row;
    // Columns 6 and 7 are altered only to show that the beam matrix ignores them, bit for bit.
    other(0, 6) = -3;
    other(0, 7) = 11;
    FlTable fl;
    for (int c = 0; c < 8; ++c) fl(0, c) = row(0, c);
    EXPECT_TRUE(toEigen(ChainFKSolverPos::FunctionMatrix_iTai(row)).isApprox(refBeam(fl, 0), 1e-15));
    EXPECT_EQ(ChainFKSolverPos::FunctionMatrix_iTai(row), ChainFKSolverPos::FunctionMatrix_iTai(other));

    EXPECT_TRUE(toEigen(ChainFKSolverPos::FunctionMatrix_T(v::mbl::Matrix<1, 4>{0.3, 0.2, -0.5, 0.1}))
                    .isApprox(refLink(0.3, 0.2, -0.5, 0.1), 1e-15));

    // Any rigid transform with a turn and a shift will do; it is split into R and p because the
    // function takes them apart.
    const Matrix4d N = kdltest::mdh(0.1, 0.2, 0.3, 0.4, 0.5);
    Matrix3 R;
    Vector3 p;
    for (int i = 0; i < 3; ++i) {
        p[i] = N(i, 3);
        for (int j = 0; j < 3; ++j) R(i, j) = N(i, j);
    }
    EXPECT_TRUE(toEigen(ChainFKSolverPos::FunctionMatrix_iFjT(R, p)).isApprox(wrenchTransform(N), 1e-15));

    // Each value spells its own indices. Reshaping stacks the pages, so row 3 + 8 * 17 in column 2
    // comes from i = 3, j = 2, k = 17: 17000 + 20 + 3 = 17023.
    Tensor3<8, 4, 52> t;
    for (int k = 0; k < 52; ++k)
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 8; ++i) t(i, j, k) = 1000 * k + 10 * j + i;
    const auto m = ChainFKSolverPos::Function_Reshape(t);
    EXPECT_EQ(m(3 + 8 * 17, 2), 17023.0);
    Tensor3<8, 12, 52> t1;
    // The very last element, which must land in the last row, 7 + 8 * 51 = 415.
    t1(7, 11, 51) = 5.0;
    EXPECT_EQ(ChainFKSolverPos::Function_Reshape1(t1)(7 + 8 * 51, 11), 5.0);
}

// ---- The compensated path of the position solver.

Chain compensatedArm(unsigned seed) {
    Chain chain = kdltest::sixAxisArm();
    Chain::Compensation c;
    fillTables(c.NF, c.FL, seed);
    chain.SetCompensationPara(c);
    chain.SetIsCompensate(true);
    RigidBodyDyParam tool, payload;
    tool.mass = 1.2;
    tool.cog = Vector3{0.01, -0.02, 0.05};
    payload.mass = 2.3;
    payload.cog = Vector3{0.03, 0.01, 0.02};
    // The tool frame is both shifted and turned, so that forgetting either when placing the
    // payload shows up.
    chain.UpdateTcp(Vector6{0.02, 0.0, 0.15, 0.3, -0.2, 0.5}, tool, payload);
    return chain;
}

TEST(CompensatedFkTest, SolverFeedsTheModelFromTheChain) {
    const Chain chain = compensatedArm(6);
    ChainFKSolverPos fk(chain, 0.004);
    const Chain::Compensation c = chain.GetCompensationPara();

    // Load as one point mass in the flange frame, first moments in the
    // payload frame at the end of link 6's beam.
    const Matrix3d Rt = (kdltest::rotZ(0.5) * kdltest::rotY(-0.2) * kdltest::rotX(0.3)).block<3, 3>(0, 0);
    // The payload's centre is given in the tool frame and needs the TCP transform; the tool's own
    // centre is already in the flange frame.
    const Vector3d payloadCog = Vector3d(0.02, 0.0, 0.15) + Rt * Vector3d(0.03, 0.01, 0.02);
    const double m = 3.5;
    // The mean weighted by the two masses, 1.2 and 2.3, which add up to the 3.5 above.
    const Vector3d cog = (1.2 * Vector3d(0.01, -0.02, 0.05) + 2.3 * payloadCog) / m;
    const Matrix4d N6 = refBeam(c.FL, 6) * kdltest::trans(c.FL(6, 6), 0, 0);
    // The model wants first moments in the payload frame, so the centre is moved there before the
    // mass is applied.
    const Vector3d hp = m * (N6.inverse() * cog.homogeneous()).head<3>();

    for (int nr : {-1, 3}) {
        // A negative count stands for the whole chain, here 6 segments.
        const int n = nr < 0 ? 6 : nr;
        DhTable dh = armDh(kPose);
        // Rows beyond n are zero in the expected input. This changes the result even for inner
        // frames, because the outer links still have mass and now hang at a different lever.
        for (int k = n + 1; k < 8; ++k)
            for (int col = 0; col < 4; ++col) dh(k, col) = 0.0;
        v::mbl::Frame f;
        ASSERT_EQ(fk.JntToCart(kPose, f, nr), 0);
        EXPECT_TRUE(toEigen(f.homogeneous).isApprox(referenceModel(dh, c.NF, m, hp, c.FL, n), 1e-12));
    }
}

TEST(CompensatedFkTest, ZeroParametersGiveThePlainPose) {
    Chain chain = kdltest::sixAxisArm();
    chain.setBeta(Vector7(), Vector7());  // the model has no parallel-axis twists
    ChainFKSolverPos fk(chain, 0.004);
    v::mbl::Frame off, on;
    fk.JntToCart(kPose, off);
    chain.SetIsCompensate(true);
    RigidBodyDyParam tool;
    tool.mass = 3.0;
    // The same body serves as tool and payload, together 6.0 of mass, yet it may not move an arm
    // with zero compliances. The TCP offset is not part of the returned pose either.
    chain.UpdateTcp(Vector6{0.1, 0.2, 0.3, 0, 0, 0}, tool, tool);
    // The solver was built before the switch and the tool were set, so it must follow the caller's
    // chain rather than its state at construction.
    fk.JntToCart(kPose, on);
    EXPECT_TRUE(toEigen(on.homogeneous).isApprox(toEigen(off.homogeneous), 1e-14));

    // A twist moves only the uncompensated pose.
    Vector7 beta;
    // With compensation on the twist is ignored; switching it off further down brings it into the
    // pose.
    beta[2] = 0.01;
    chain.setBeta(beta, beta);
    v::mbl::Frame twisted;
    fk.JntToCart(kPose, twisted);
    EXPECT_TRUE(toEigen(twisted.homogeneous).isApprox(toEigen(on.homogeneous), 1e-14));
    chain.SetIsCompensate(false);
    fk.JntToCart(kPose, twisted);
    EXPECT_FALSE(toEigen(twisted.homogeneous).isApprox(toEigen(on.homogeneous), 1e-6));
}

TEST(CompensatedFkTest, SevenSegmentsAreOutsideTheModel) {
    Chain chain = kdltest::sevenAxisBiasArm();
    chain.SetIsCompensate(true);
    ChainFKSolverPos fk(chain, 0.004);
    v::mbl::Frame f;
    // By default all seven segments are requested, more than the model's six: the call returns 1
    // and f is the identity, so callers must check the result before using the pose.
    EXPECT_EQ(fk.JntToCart(kPose, f), 1);
    EXPECT_EQ(f.homogeneous, Matrix4::Identity());
    // The same chain limited to six segments fits the model again and succeeds.
    EXPECT_EQ(fk.JntToCart(kPose, f, 6), 0);
}

}  // namespace
