/*
 * Checks a solver for the dynamics of serial arms against results reached in other ways: Orocos
 * KDL on an equivalent chain, closed formulas, numeric derivatives, and the solver's own calls
 * compared with each other. The parameterized fixture builds a loaded arm and its KDL twin, and
 * its tests feed both the same seeded random motions. The remaining tests build their own chains
 * to reach edge cases: a changed chain, zeros and NaN in the sums, too many segments, singular
 * inertia, friction, a balance cylinder and repeated calls. A solver refers to its chain, so the
 * chain is declared first and outlives it. Where results must match to the bit, they are compared
 * as raw bytes, not within a tolerance.
 */
#include <ostream>
#include <gtest/gtest.h>

#include <kdl/chaindynparam.hpp>
#include <kdl/chainidsolver_recursive_newton_euler.hpp>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "KdlReference.h"
#include "kdl/ChainDySolver.h"

namespace {

using namespace v::kdl;
using kdltest::jointVector;
using kdltest::toEigen;
using Eigen::Matrix3d;
using Eigen::Matrix4d;
using Eigen::Vector3d;

// Every solver here is built with this step, but no expected value is derived from it.
constexpr double kDt = 0.004;
// The vector points the way things fall, and KDL is given the same sign. A resting arm therefore
// puts a negative z force on its base.
const Vector3 kGravity{0.0, 0.0, -9.81};

// The same n and seed repeat the same vector within one build, while other standard libraries may
// map the generator to other doubles. Entries from n on keep the default of Vector10, which the
// tests count on being zero. Callers shift the seed by 10, 20 and 30 so that position, velocity,
// acceleration and added torque differ.
Vector10 randomVector(unsigned int n, unsigned seed, double range = 2.0) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-range, range);
    Vector10 q;
    for (unsigned int k = 0; k < n; ++k) q[k] = u(gen);
    return q;
}

// The arm carries a tool and a payload whose centre of mass is given in the
// TCP frame.
struct LoadedArm {
    // Tests build solvers on this member, so the struct has to outlive them.
    Chain chain;
    // Tool and payload together, worked out by hand in the constructor instead of read back from
    // the chain. The KDL reference thus gets a load that does not depend on how the chain combines
    // the two.
    double loadMass = 0.0;
    Vector3d loadCog = Vector3d::Zero();  // in the last segment's frame

    // Sets the load on the chain and computes the same load a second time with Eigen. The numbers
    // appear in both places, so a change to one needs the same change in the other.
    explicit LoadedArm(Chain c) : chain(std::move(c)) {
        RigidBodyDyParam tool, payload;
        tool.mass = 0.8;
        tool.cog = Vector3{0.0, 0.01, 0.04};
        payload.mass = 2.2;
        payload.cog = Vector3{0.02, -0.03, 0.05};
        // Three offsets, then the angles about x, y and z. The matrix below applies them as Z(0.9)
        // * Y(-0.4) * X(0.2), and another order would put the payload elsewhere.
        const Vector6 tcp{0.01, 0.02, 0.12, 0.2, -0.4, 0.9};
        chain.UpdateTcp(tcp, tool, payload);
        // A base with mass does not move with any joint. It enters the wrench on the mounting,
        // where RestingArmLoadsItsMounting counts its 4.0 in.
        LinkDyParam base;
        base.mass = 4.0;
        base.cog = Vector3{0.01, 0.0, 0.05};
        chain.updateBase(base);
        const Matrix3d Rt =
            (kdltest::rotZ(0.9) * kdltest::rotY(-0.4) * kdltest::rotX(0.2)).block<3, 3>(0, 0);
        // Turns the payload's centre from the TCP frame into the last segment's axes, then adds
        // the TCP offset. The tool's centre needs no such step, being given in the segment's frame
        // already.
        const Vector3d pP = Rt * Vector3d(0.02, -0.03, 0.05) + Vector3d(0.01, 0.02, 0.12);
        loadMass = 3.0;
        // The mass-weighted mean of the two centres: the tool counts 0.8 / 3.0, about 0.27, and
        // the payload 2.2 / 3.0, about 0.73.
        loadCog = (0.8 * Vector3d(0.0, 0.01, 0.04) + 2.2 * pP) / 3.0;
    }
};

// The array gets exactly n entries, not ten, because KDL's solvers compare array sizes with the
// chain's joint count and return an error when they differ.
KDL::JntArray toKdl(const Vector10& v, unsigned int n) {
    KDL::JntArray a(n);
    for (unsigned int k = 0; k < n; ++k) a(k) = v[k];
    return a;
}

// Holds a pointer to a builder rather than a finished chain, so each test constructs its own arm
// and cannot see changes made by another.
struct ArmCase {
    const char* name;
    Chain (*build)();
};
// Test names in ctest carry the case name, not a byte dump of the record.
void PrintTo(const ArmCase& c, std::ostream* os) { *os << c.name; }

Chain sixAxis() { return kdltest::sixAxisArm(); }
Chain sevenAxis() { return kdltest::sevenAxisBiasArm(); }

// Gives each test the arm and its KDL twin, both made from the current parameter. GoogleTest sets
// the parameter before it constructs the fixture, so the member initializers can read it.
class DyArmTest : public ::testing::TestWithParam<ArmCase> {
protected:
    // Must stay the first member: n and kchain are initialized from it, and members are
    // initialized in the order of their declaration.
    LoadedArm arm{GetParam().build()};
    unsigned int n = arm.chain.getNrOfSegments();
    // A snapshot of the chain with the hand-computed load. A test that changed arm.chain would
    // have to build this again.
    KDL::Chain kchain = kdltest::toKdlChain(arm.chain, arm.loadMass, arm.loadCog);
};

TEST_P(DyArmTest, TorquesAgreeWithOrocosKdl) {
    KDL::ChainIdSolver_RNE kid(kchain, KDL::Vector(0, 0, -9.81));
    // Built once for all seeds, so the later rounds also show that nothing left over from an
    // earlier motion changes a result.
    ChainDySolver dy(arm.chain, kDt);
    for (unsigned seed : {1u, 2u, 3u}) {
        const Vector10 q = randomVector(n, seed), qd = randomVector(n, seed + 10),
                       qdd = randomVector(n, seed + 20);
        KDL::JntArray ktau(n);
        // One zero wrench per KDL segment, meaning no external forces. The solver checks this
        // count against the segments, not against the joints.
        KDL::Wrenches none(kchain.getNrOfSegments());
        // KDL reports errors as negative numbers, so zero and above is accepted.
        ASSERT_GE(kid.CartToJnt(toKdl(q, n), toKdl(qd, n), toKdl(qdd, n), none, ktau), 0);
        Vector10 tau;
        ASSERT_EQ(dy.LinkDynamics(q, qd, qdd, kGravity, Vector10(), tau), 0);
        // Runs over all ten slots on purpose: those past the last joint have to be zero. With six
        // joints, tau[6] to tau[9] are compared with 0.0.
        for (unsigned int k = 0; k < 10; ++k)
            EXPECT_NEAR(tau[k], k < n ? ktau(k) : 0.0, 1e-10) << "joint " << k;
    }
}

// Compares gravity, velocity and inertia terms one by one with KDL, so a disagreement points to a
// term, which the summed torque could not do.
TEST_P(DyArmTest, SplitTermsAgreeWithOrocosKdl) {
    KDL::ChainDynParam kdp(kchain, KDL::Vector(0, 0, -9.81));
    ChainDySolver dy(arm.chain, kDt);
    const Vector10 q = randomVector(n, 4), qd = randomVector(n, 5);
    KDL::JntArray kg(n), kc(n);
    KDL::JntSpaceInertiaMatrix kM(n);
    kdp.JntToGravity(toKdl(q, n), kg);
    kdp.JntToCoriolis(toKdl(q, n), toKdl(qd, n), kc);
    kdp.JntToMass(toKdl(q, n), kM);

    Vector10 g, c;
    Matrix10 M;
    EXPECT_EQ(dy.getLinkGravity(q, kGravity, g), 0);
    EXPECT_EQ(dy.getLinkCoriolis(q, qd, c), 0);
    EXPECT_EQ(dy.getLinkInertiaMat(q, M), 0);
    for (unsigned int k = 0; k < n; ++k) {
        EXPECT_NEAR(g[k], kg(k), 1e-10);
        EXPECT_NEAR(c[k], kc(k), 1e-10);
    }
    const auto Me = toEigen(M);
    // isApprox is relative to the norm of the matrices, so 1e-12 is not an absolute bound on each
    // entry as in the loop above.
    EXPECT_TRUE(Me.topLeftCorner(n, n).isApprox(kM.data, 1e-12));
    EXPECT_TRUE(Me.topLeftCorner(n, n).isApprox(Me.topLeftCorner(n, n).transpose(), 1e-12));
    // A precision of 0.0 makes this an exact test for zero. With six joints it covers the last
    // four rows, and the next line the last four columns.
    EXPECT_TRUE(Me.bottomRows(10 - n).isZero(0.0));
    EXPECT_TRUE(Me.rightCols(10 - n).isZero(0.0));

    // M qdd is the torque of an acceleration alone.
    const Vector10 qdd = randomVector(n, 6);
    Vector10 tau;
    // Zero velocity and zero gravity remove the other terms, leaving M * qdd. The unused slots
    // match as well, since both the matrix and qdd are zero there.
    dy.LinkDynamics(q, Vector10(), qdd, Vector3(), Vector10(), tau);
    EXPECT_TRUE(toEigen(tau).isApprox(Me * toEigen(qdd), 1e-12));
}

// The calls that serve several terms of one posture give each term to the
// bit as its own call does, and so agree with Orocos KDL as those do.
TEST_P(DyArmTest, OnePostureCallsGiveTheSeparateCallsTerms) {
    KDL::ChainDynParam kdp(kchain, KDL::Vector(0, 0, -9.81));
    ChainDySolver dy(arm.chain, kDt);
    for (unsigned seed : {31u, 32u}) {
        const Vector10 q = randomVector(n, seed), qd = randomVector(n, seed + 10),
                       qdd = randomVector(n, seed + 20), tauAdd = randomVector(n, seed + 30);
        Vector10 tau, g;
        Vector6 endW, baseW;
        dy.LinkDynamics(q, qd, qdd, kGravity, tauAdd, tau, endW, baseW);
        dy.getLinkGravity(q, kGravity, g);
        // The outputs start with a nonzero entry, so a call that added to them instead of setting
        // them would fail the comparisons below.
        Vector10 tau2{9}, g2{9};
        Vector6 endW2, baseW2;
        ASSERT_EQ(dy.LinkDynamicsAndGravity(q, qd, qdd, kGravity, tauAdd, tau2, endW2, baseW2, g2), 0);
        EXPECT_EQ(tau2, tau);
        EXPECT_EQ(g2, g);
        EXPECT_EQ(endW2, endW);
        EXPECT_EQ(baseW2, baseW);
        Vector6 endW3;
        // The end wrench on its own has to equal the one from the full call, though this call
        // hands back no torques.
        ASSERT_EQ(dy.EndWrench(q, qd, qdd, kGravity, endW3), 0);
        EXPECT_EQ(endW3, endW);

        Matrix10 M, M2;
        Vector10 c, c2{9}, g3{9};
        dy.getLinkInertiaMat(q, M);
        dy.getLinkCoriolis(q, qd, c);
        ASSERT_EQ(dy.getLinkTerms(q, qd, kGravity, M2, c2, g3), 0);
        EXPECT_EQ(M2, M);
        EXPECT_EQ(c2, c);
        EXPECT_EQ(g3, g);

        KDL::JntArray kg(n), kc(n);
        KDL::JntSpaceInertiaMatrix kM(n);
        kdp.JntToGravity(toKdl(q, n), kg);
        kdp.JntToCoriolis(toKdl(q, n), toKdl(qd, n), kc);
        kdp.JntToMass(toKdl(q, n), kM);
        // Ties the combined results to KDL directly, so two calls that agree with each other but
        // are both wrong would still be caught.
        for (unsigned int k = 0; k < n; ++k) {
            EXPECT_NEAR(g3[k], kg(k), 1e-10);
            EXPECT_NEAR(c2[k], kc(k), 1e-10);
        }
        EXPECT_TRUE(toEigen(M2).topLeftCorner(n, n).isApprox(kM.data, 1e-12));
    }
}

// A round trip: torques computed for a known acceleration go back in, and that acceleration has to
// come out. Both directions need the same velocity, gravity and load terms, or the difference
// would show in qdd.
TEST_P(DyArmTest, ForwardDynamicsInvertsTheInverseDynamics) {
    ChainDySolver dy(arm.chain, kDt);
    const Vector10 q = randomVector(n, 7), qd = randomVector(n, 8), qdd0 = randomVector(n, 9);
    Vector10 tau, qdd;
    dy.LinkDynamics(q, qd, qdd0, kGravity, Vector10(), tau);
    // The call receives a local copy, and the last check holds that it comes back unchanged.
    Vector3 g = kGravity;
    ASSERT_EQ(dy.fowardDynamics(q, qd, g, tau, qdd), 0);
    // Looser than the torque checks because the result comes from solving a linear system, which
    // magnifies rounding.
    EXPECT_TRUE(qdd.isApprox(qdd0, 1e-9));
    EXPECT_EQ(g, kGravity);
}

TEST_P(DyArmTest, RestingArmLoadsItsMounting) {
    ChainDySolver dy(arm.chain, kDt);
    const Vector10 q = randomVector(n, 10);
    Vector10 tau;
    Vector6 endW, baseW;
    ASSERT_EQ(dy.LinkDynamics(q, Vector10(), Vector10(), kGravity, Vector10(), tau, endW, baseW), 0);

    // Weight and its moment about the base origin, from the centres of mass.
    Chain plain = arm.chain;
    // Only the copy used for the reference poses changes its type. The solver keeps working on
    // arm.chain as built.
    plain.setChainType(Chain::SixAxis);
    const Vector3d g(0, 0, -9.81);
    // The sum starts with the base, whose centre of mass repeats the value set in LoadedArm. The
    // base alone gives a force of 4.0 * -9.81 = -39.24 along z and a moment of 0.01 * 39.24 =
    // 0.3924 about y.
    double total = arm.chain.getBase().mass;
    Vector3d moment = Vector3d(0.01, 0.0, 0.05).cross(total * g);
    for (unsigned int j = 0; j < n; ++j) {
        // Link j's centre of mass is given in the frame reached after j + 1 segments, hence the
        // shift by one.
        const Matrix4d T = kdltest::referencePose(plain, q, j + 1);
        const LinkDyParam& p = arm.chain.getSegment(j).linkParam;
        // homogeneous() appends a 1, so the pose's translation acts on the point as well as its
        // rotation.
        const Vector3d com = (T * Vector3d(p.cog[0], p.cog[1], p.cog[2]).homogeneous()).head<3>();
        total += p.mass;
        moment += com.cross(p.mass * g);
    }
    const Matrix4d Tn = kdltest::referencePose(plain, q, n);
    const Vector3d loadCom = (Tn * arm.loadCog.homogeneous()).head<3>();
    // The load is kept apart from the links' own parameters, so it has to be added after the loop.
    total += arm.loadMass;
    moment += loadCom.cross(arm.loadMass * g);
    for (int i = 0; i < 3; ++i) {
        // A wrench holds the force in entries 0 to 2 and the moment in 3 to 5.
        EXPECT_NEAR(baseW[i], total * g[i], 1e-10);
        EXPECT_NEAR(baseW[3 + i], moment[i], 1e-10);
    }

    // The load's weight in the last frame's axes.
    const Vector3d gn = Tn.block<3, 3>(0, 0).transpose() * g;
    // The moment is taken about the last frame's origin and in that frame's axes, unlike the base
    // wrench, which is in base axes.
    const Vector3d endMoment = arm.loadCog.cross(arm.loadMass * gn);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(endW[i], arm.loadMass * gn[i], 1e-10);
        EXPECT_NEAR(endW[3 + i], endMoment[i], 1e-10);
    }
}

// The last argument turns the case name into the test's suffix. GoogleTest requires such names to
// be unique and free of spaces and dashes.
INSTANTIATE_TEST_SUITE_P(Arms, DyArmTest,
                         ::testing::Values(ArmCase{"SixAxis", &sixAxis},
                                           ArmCase{"SevenAxisBias", &sevenAxis}),
                         [](const auto& info) { return std::string(info.param.name); });

// A solver keeps the chain by reference: whatever the chain's owner changes
// after the solver was built (load, a link's rows and twist, the segment
// count) holds from the next call on, as the independent reference of the
// changed chain computes it.
TEST(DySolverTest, ChangesOfTheChainHoldFromTheNextCall) {
    LoadedArm arm(kdltest::sixAxisArm());
    Chain& chain = arm.chain;
    // Built before any change and kept to the end. Building it again after a change would defeat
    // the test.
    ChainDySolver dy(chain, kDt);
    // Builds the KDL chain and solver anew from the current chain on each call, and reads the
    // segment count again because it changes at the end. An ASSERT inside the lambda leaves only
    // the lambda, so the later stages still run.
    auto agrees = [&](double loadMass, const Vector3d& loadCog, const char* what) {
        const unsigned int n = chain.getNrOfSegments();
        const KDL::Chain kchain = kdltest::toKdlChain(chain, loadMass, loadCog);
        KDL::ChainIdSolver_RNE kid(kchain, KDL::Vector(0, 0, -9.81));
        const Vector10 q = randomVector(n, 31), qd = randomVector(n, 32), qdd = randomVector(n, 33);
        KDL::JntArray ktau(n);
        KDL::Wrenches none(kchain.getNrOfSegments());
        ASSERT_GE(kid.CartToJnt(toKdl(q, n), toKdl(qd, n), toKdl(qdd, n), none, ktau), 0);
        Vector10 tau;
        ASSERT_EQ(dy.LinkDynamics(q, qd, qdd, kGravity, Vector10(), tau), 0);
        for (unsigned int k = 0; k < 10; ++k)
            EXPECT_NEAR(tau[k], k < n ? ktau(k) : 0.0, 1e-10) << what << ", joint " << k;
    };
    agrees(arm.loadMass, arm.loadCog, "as built");

    // A new tool and payload: the payload's centre of mass in the new TCP frame.
    RigidBodyDyParam tool, payload;
    tool.mass = 1.5;
    tool.cog = Vector3{0.02, 0.0, 0.06};
    payload.mass = 0.7;
    payload.cog = Vector3{-0.01, 0.04, 0.03};
    // The new load replaces the first one: the total becomes 1.5 + 0.7 = 2.2, without the earlier
    // 3.0.
    chain.UpdateTcp(Vector6{0.0, -0.03, 0.2, -0.5, 0.3, 0.1}, tool, payload);
    const Matrix3d Rt =
        (kdltest::rotZ(0.1) * kdltest::rotY(0.3) * kdltest::rotX(-0.5)).block<3, 3>(0, 0);
    const Vector3d pP = Rt * Vector3d(-0.01, 0.04, 0.03) + Vector3d(0.0, -0.03, 0.2);
    const Vector3d cog = (1.5 * Vector3d(0.02, 0.0, 0.06) + 0.7 * pP) / 2.2;
    agrees(2.2, cog, "new load");

    // Link 3 with other rows and a twist about y, its offset to match.
    Segment s = chain.getSegment(2);
    // s is a copy, so these edits reach the chain only through updateSegment. The rows and the
    // twist are set before linkFor, which takes the segment as its input.
    s.DH = Vector4{0.41, 0.03, 0.01, 0.2};
    s.beta = -0.02;
    s.linkParam = kdltest::linkFor(s, 3.1, 0.05, -0.01, 0.02);
    chain.updateSegment(s, 2);
    agrees(2.2, cog, "new link");

    // One segment fewer: the load now sits on link 5.
    chain.deleteSegment(5);
    // The load keeps its mass and its centre, now read in the frame of the new last link. Joint 6
    // is gone, so tau[5] has to be zero here.
    agrees(2.2, cog, "five segments");
}

// The torques of one chain with the end wrench of another at the same
// motion, in one call, are the two separate calls' results to the bit:
// for two chains of one arm with different loads (whose links turn alike),
// for alike chains one of whose link origins moved (whose end frames move
// otherwise), and for a second chain whose links turn otherwise
// (a link's twist, its theta offset, one segment fewer), also once the
// second chain changed after a call on alike chains.
TEST(DySolverTest, TorquesWithAnotherChainsEndWrenchAreTheSeparateCalls) {
    LoadedArm arm(kdltest::sixAxisArm());
    LoadedArm other(kdltest::sixAxisArm());
    RigidBodyDyParam tool, payload;
    tool.mass = 1.5;
    tool.cog = Vector3{0.02, 0.0, 0.06};
    // Only the other arm gets this load, so the two end wrenches must differ. The last check in
    // the loop depends on that.
    other.chain.UpdateTcp(Vector6{0.0, -0.03, 0.2, -0.5, 0.3, 0.1}, tool, payload);
    ChainDySolver dy(arm.chain, kDt), otherDy(other.chain, kDt);
    // The expected values come from solvers of their own, so state that the combined call leaves
    // in dy or otherDy cannot reach them.
    ChainDySolver reference(arm.chain, kDt), otherReference(other.chain, kDt);
    // The changes pile up, since the other chain is not restored between rounds. The unchanged
    // case therefore has to come first, and the last round carries all the edits before it. The
    // lambdas capture nothing, which lets them convert to function pointers.
    struct Change {
        const char* name;
        void (*apply)(Chain&);
    } const changes[] = {
        {"same links, other load", [](Chain&) {}},
        {"a link's origin moved",
         [](Chain& c) {
             Segment s = c.getSegment(3);
             // Moves the origin without touching the DH rows, so the links still turn alike while
             // the end frames move differently.
             s.linkParam.length(0) += 1e-3;
             c.updateSegment(s, 3);
         }},
        {"a link's twist",
         [](Chain& c) {
             Segment s = c.getSegment(2);
             s.beta = -0.02;
             c.updateSegment(s, 2);
         }},
        {"a link's theta offset",
         [](Chain& c) {
             Segment s = c.getSegment(4);
             s.DH[3] += 0.01;
             c.updateSegment(s, 4);
         }},
        {"one segment fewer", [](Chain& c) { c.deleteSegment(5); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        change.apply(other.chain);
        for (unsigned seed : {61u, 62u}) {
            const Vector10 q = randomVector(6, seed), qd = randomVector(6, seed + 10),
                           qdd = randomVector(6, seed + 20), tauAdd = randomVector(6, seed + 30);
            Vector10 tau, g, tauRef, gRef;
            Vector6 endW, baseW, otherEndW, endRef, baseRef, otherEndRef;
            // The extra solver and wrench select the overload that serves two chains. Torques,
            // gravity torques and base wrench belong to dy's chain, and only the last output to
            // the other.
            ASSERT_EQ(dy.LinkDynamicsAndGravity(q, qd, qdd, kGravity, tauAdd, tau, endW, baseW, g, otherDy, otherEndW),
                      0);
            ASSERT_EQ(reference.LinkDynamicsAndGravity(q, qd, qdd, kGravity, tauAdd, tauRef, endRef, baseRef, gRef), 0);
            // The combined call returns the code of the first solver, so the second solver's
            // outcome is read from its errorCode().
            EXPECT_EQ(otherDy.errorCode(), otherReference.EndWrench(q, qd, qdd, kGravity, otherEndRef));
            // Compares object bytes, so +0 and -0 count as different while NaNs with equal bits
            // count as equal. This works only for types that hold their numbers inline, without
            // pointers.
            auto same = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
            EXPECT_TRUE(same(tau, tauRef));
            EXPECT_TRUE(same(g, gRef));
            EXPECT_TRUE(same(endW, endRef));
            EXPECT_TRUE(same(baseW, baseRef));
            EXPECT_TRUE(same(otherEndW, otherEndRef));
            // Without this, a call that simply returned its own end wrench twice could pass when
            // both chains are alike.
            EXPECT_FALSE(same(otherEndW, endW));  // the loads differ
        }
    }
}

// The gravity torques (alone, or with the torques or the other terms of a
// posture) are the full pass's at rest to the bit, signed zeros included:
// at postures and gravities that put zeros into the sums, with links whose
// origin or centre of mass is a zero, with no load, and with a factor that
// is not finite, which no zero term may hide.
TEST(DySolverTest, GravityTorquesAreTheFullPassAtRestToTheBit) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Each case's change is applied to a newly built arm, so here the changes do not pile up.
    struct Case {
        const char* name;
        void (*change)(Chain&);
        Vector3 gravity;
        Vector10 q;
    };
    const auto none = [](Chain&) {};
    const auto zeroLinks = [](Chain& c) {
        // The indices count from zero, so these are links 2 and 4.
        for (unsigned int j : {1u, 3u}) {
            Segment s = c.getSegment(j);
            s.linkParam.cog = Vector3();
            s.linkParam.length = Vector3();
            c.updateSegment(s, j);
        }
    };
    const auto noLoad = [](Chain& c) { c.UpdateTcp(Vector6(), RigidBodyDyParam{}, RigidBodyDyParam{}); };
    const auto nanInertia = [](Chain& c) {
        Segment s = c.getSegment(2);
        // The inertia meets only zero rates at rest, but in IEEE arithmetic 0 * NaN is NaN. A
        // gravity pass that dropped the product as zero could therefore differ from the full pass.
        s.linkParam.tensor(1, 1) = nan;
        c.updateSegment(s, 2);
    };
    const auto infOrigin = [](Chain& c) {
        Segment s = c.getSegment(4);
        // The same trap with infinity: inf * 0 is NaN, so a zero factor does not make the term
        // vanish.
        s.linkParam.length[0] = inf;
        c.updateSegment(s, 4);
    };
    const Case cases[] = {
        {"random posture", none, kGravity, randomVector(6, 41)},
        {"zero posture", none, kGravity, Vector10()},
        {"right angles", none, kGravity, jointVector({M_PI / 2, -M_PI / 2, 0, M_PI, 0, -M_PI / 2})},
        {"tilted gravity", none, Vector3{1.5, -0.5, -9.6}, randomVector(6, 42)},
        {"no gravity", none, Vector3(), randomVector(6, 43)},
        {"zero links", zeroLinks, kGravity, Vector10()},
        {"zero links, random", zeroLinks, Vector3{0.0, -9.81, 0.0}, randomVector(6, 44)},
        {"no load", noLoad, kGravity, Vector10()},
        {"inertia not a number", nanInertia, kGravity, randomVector(6, 45)},
        {"origin infinite", infOrigin, kGravity, randomVector(6, 46)},
        {"posture not a number", none, kGravity, jointVector({0.1, nan, 0.3, 0.4, 0.5, 0.6})},
    };
    // An ordinary comparison would reject matching NaN results, because NaN is not equal to
    // itself, and would accept -0 for +0.
    const auto sameBits = [](const Vector10& a, const Vector10& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    for (const Case& c : cases) {
        LoadedArm arm(kdltest::sixAxisArm());
        c.change(arm.chain);
        ChainDySolver dy(arm.chain, kDt);
        Vector10 full, alone, paired, terms, tau;
        Vector6 endW, baseW;
        Matrix10 M;
        // The reference: velocity, acceleration and added torque are all zero, which leaves
        // gravity.
        dy.LinkDynamics(c.q, Vector10(), Vector10(), c.gravity, Vector10(), full);
        dy.getLinkGravity(c.q, c.gravity, alone);
        // The motion is deliberately not zero. The torques in tau feel it, while the gravity
        // torques in paired must not.
        dy.LinkDynamicsAndGravity(c.q, randomVector(6, 47), randomVector(6, 48), c.gravity, Vector10(), tau, endW,
                                  baseW, paired);
        // Here tau only receives the velocity terms and is not compared.
        dy.getLinkTerms(c.q, randomVector(6, 49), c.gravity, M, tau, terms);
        EXPECT_TRUE(sameBits(alone, full)) << c.name;
        EXPECT_TRUE(sameBits(paired, full)) << c.name;
        EXPECT_TRUE(sameBits(terms, full)) << c.name;
    }
    // A zero torque of the full pass is +0 (the added torque's zero settles
    // its sign), and so is the gravity pass's: the comparison above sees
    // the signs. Without gravity every joint carries +0.
    LoadedArm arm(kdltest::sixAxisArm());
    ChainDySolver dy(arm.chain, kDt);
    Vector10 g{7};
    dy.getLinkGravity(randomVector(6, 50), Vector3(), g);
    // signbit tells -0.0 from 0.0, which == does not. The loop also covers the slots past the
    // sixth joint.
    for (int k = 0; k < 10; ++k) EXPECT_FALSE(std::signbit(g[k])) << k;
}

TEST(DySolverTest, NothingMovesWithoutGravity) {
    LoadedArm arm(kdltest::sixAxisArm());
    ChainDySolver dy(arm.chain, kDt);
    const Vector10 q = randomVector(6, 11);
    Vector10 tau;
    // Starting from ones shows that the zeros below were written by the call.
    Vector6 endW{1, 1, 1, 1, 1, 1}, baseW{1, 1, 1, 1, 1, 1};
    dy.LinkDynamics(q, Vector10(), Vector10(), Vector3(), Vector10(), tau, endW, baseW);
    EXPECT_EQ(tau, Vector10());
    EXPECT_EQ(endW, Vector6());
    EXPECT_EQ(baseW, Vector6());

    // Added torques pass through one to one.
    const Vector10 add = jointVector({1, -2, 3, -4, 5, -6, 7, 8, 9, 10});
    dy.LinkDynamics(q, Vector10(), Vector10(), Vector3(), add, tau);
    // The entries 7 to 10 of the added torque belong to no joint of this six-joint arm and must
    // not appear in the result.
    EXPECT_EQ(tau, jointVector({1, -2, 3, -4, 5, -6}));
}

// With a combined mass of 9e-5 the load still weighs, but its centre is taken at the flange,
// although the centres given lie far from it. The moment is therefore exactly zero.
TEST(DySolverTest, TinyLoadSitsAtTheFlange) {
    Chain chain = kdltest::sixAxisArm();
    RigidBodyDyParam tool, payload;
    tool.mass = 4e-5;
    tool.cog = Vector3{1.0, 2.0, 3.0};
    payload.mass = 5e-5;
    payload.cog = Vector3{-1.0, 0.5, 2.0};
    chain.UpdateTcp(Vector6{0.5, 0.5, 0.5, 0, 0, 0}, tool, payload);
    ChainDySolver dy(chain, kDt);
    Vector10 tau;
    Vector6 endW;
    dy.LinkDynamics(randomVector(6, 12), Vector10(), Vector10(), kGravity, Vector10(), tau, endW);
    for (int i = 3; i < 6; ++i) EXPECT_EQ(endW[i], 0.0);
    // The direction of the force depends on the posture, but turning a vector keeps its length, so
    // the norm has to be 9e-5 * 9.81, about 8.83e-4.
    EXPECT_NEAR(std::sqrt(endW[0] * endW[0] + endW[1] * endW[1] + endW[2] * endW[2]), 9e-5 * 9.81,
                1e-15);
}

TEST(DySolverTest, OverlongChainFails) {
    Chain chain;
    // Eleven segments, one more than the ten entries of a Vector10.
    for (int k = 0; k < 11; ++k) chain.addSegment(Segment(0.1, 0.2, 0.3, 0.4, 0.0));
    ChainDySolver dy(chain, kDt);
    Vector10 tau{1, 1, 1};
    // Distinct values in each slot make any write or swap visible. On failure torques are cleared,
    // but wrenches keep what the caller had.
    Vector6 endW{1, 2, 3, 4, 5, 6}, baseW{6, 5, 4, 3, 2, 1};
    EXPECT_EQ(dy.LinkDynamics(Vector10(), Vector10(), Vector10(), kGravity, Vector10(), tau, endW, baseW), 5);
    // The calls return the short code 5, while getError() gives a longer number whose low byte is
    // that 5.
    EXPECT_EQ(dy.getError(), 0x11000005);
    EXPECT_EQ(tau, Vector10());
    EXPECT_EQ(endW, (Vector6{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(baseW, (Vector6{6, 5, 4, 3, 2, 1}));
    Matrix10 M;
    EXPECT_EQ(dy.getLinkInertiaMat(Vector10(), M), 5);
    Vector3 g = kGravity;
    Vector10 qdd;
    EXPECT_EQ(dy.fowardDynamics(Vector10(), Vector10(), g, Vector10(), qdd), 5);
    // The calls of several terms fail alike, with every term zero.
    Vector10 gravityTau{1, 1}, coriolis{1, 1};
    // Filled again because the failed call above already cleared it, and an untouched zero would
    // prove nothing.
    tau = Vector10{1, 1, 1};
    EXPECT_EQ(dy.LinkDynamicsAndGravity(Vector10(), Vector10(), Vector10(), kGravity, Vector10(), tau, endW, baseW,
                                        gravityTau),
              5);
    EXPECT_EQ(tau, Vector10());
    EXPECT_EQ(gravityTau, Vector10());
    EXPECT_EQ(endW, (Vector6{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(dy.EndWrench(Vector10(), Vector10(), Vector10(), kGravity, endW), 5);
    EXPECT_EQ(endW, (Vector6{1, 2, 3, 4, 5, 6}));
    // Gives the matrix something to clear, for the same reason.
    M(0, 0) = 1.0;
    EXPECT_EQ(dy.getLinkTerms(Vector10(), Vector10(), kGravity, M, coriolis, gravityTau), 5);
    EXPECT_EQ(M, Matrix10());
    EXPECT_EQ(coriolis, Vector10());
    EXPECT_EQ(dy.getError(), 0x11000005);
}

TEST(DySolverTest, SingularInertiaIsRefused) {
    Chain massless;
    massless.addSegment(Segment(0, 0, 0.1, 0, 0, 0, 0, 0.1, 0, 0));
    massless.addSegment(Segment(0.2, 0.5, 0, 0, 0, 0.2, 0.5, 0, 0, 0));
    ChainDySolver dy(massless, kDt);
    Vector3 g = kGravity;
    // Starts nonzero to show that a refused solve clears the accelerations instead of leaving old
    // ones.
    Vector10 qdd{7, 7};
    EXPECT_EQ(dy.fowardDynamics(Vector10(), Vector10(), g, jointVector({1, 1}), qdd), 5);
    // The code 5 is also what an overlong chain returns, so the text is needed to tell that it was
    // the solve that failed.
    EXPECT_EQ(dy.strError(), "Solve failed");
    EXPECT_EQ(qdd, Vector10());
}

struct FrictionCase {
    const char* name;
    double qd;    // rad/s
    // Divides the friction torque when it is large enough, as with 50. The cases with 0, 1e-4 and
    // -3 expect the undivided torque.
    double ratio;
    double expect;
};
// Test names in ctest carry the case name, not a byte dump of the record.
void PrintTo(const FrictionCase& c, std::ostream* os) { *os << c.name; }

class FrictionTest : public ::testing::TestWithParam<FrictionCase> {};

// Uses a chain of one joint and checks its friction against the formula in friction() below.
TEST_P(FrictionTest, SmoothSignTimesPolynomial) {
    JointDyParam p;
    p.fricCoe.c[0] = 2.0;
    p.fricCoe.c[1] = 0.01;
    p.fricCoe.c[2] = 1e-4;
    p.fricCoe.c[3] = 1e-6;
    p.fricCoe.c[4] = 99.0;  // not part of the model
    p.ratio = GetParam().ratio;
    Chain chain;
    chain.addSegment(Segment(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, Segment::DHModified,
                             Joint(Joint::Revolute, 1, -1, p)));
    ChainDySolver dy(chain, kDt);
    Vector10 tau{5, 5, 5};
    // The second speed belongs to no joint of this chain, so its torque has to be zero although
    // the output started at 5.
    EXPECT_EQ(dy.FrictionDynamics(jointVector({GetParam().qd, 3.0}), tau), 0);
    EXPECT_NEAR(tau[0], GetParam().expect, 1e-12);
    EXPECT_EQ(tau[1], 0.0);
}

// The expected torque, with the speed in degrees per second. For 2.0 rad/s, v is about 114.59 and
// the polynomial gives 2 + 1.146 + 1.313 + 1.505, about 5.96, with tanh at 1. For 0.002 rad/s, v
// is about 0.115 and tanh(0.573) is about 0.52, so only about 1.04 remains.
double friction(double qd) {
    const double v = qd * 180.0 / M_PI;
    const double f = 2.0 + 0.01 * std::fabs(v) + 1e-4 * v * v + 1e-6 * v * v * std::fabs(v);
    return std::tanh(5.0 * v) * f;
}

// The backward cases negate the value of the forward speed, so they also check that friction is
// odd. At -500 rad/s the argument of tanh is near -143000, where a sign written with plain
// exponentials would overflow.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrictionTest,
    ::testing::Values(FrictionCase{"AtRest", 0.0, 0.0, 0.0},
                      FrictionCase{"Slow", 0.002, 0.0, friction(0.002)},
                      FrictionCase{"SlowBackwards", -0.002, 0.0, -friction(0.002)},
                      FrictionCase{"Fast", 2.0, 0.0, friction(2.0)},
                      FrictionCase{"FastBackwards", -2.0, 0.0, -friction(2.0)},
                      FrictionCase{"VeryFastBackwards", -500.0, 0.0, -friction(500.0)},
                      FrictionCase{"RatioDivides", 1.0, 50.0, friction(1.0) / 50.0},
                      FrictionCase{"SmallRatioIgnored", 1.0, 1e-4, friction(1.0)},
                      FrictionCase{"NegativeRatioIgnored", 1.0, -3.0, friction(1.0)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DySolverTest, JointTermsAddToTheRigidBodyTorques) {
    Chain chain = kdltest::sixAxisArm();
    for (unsigned int k = 0; k < 6; ++k) {
        Segment s = chain.getSegment(k);
        // Grows from joint to joint, as does the stiffness below, so a value taken from the wrong
        // joint shows.
        s.joint.dyParam.rotorInertia = 0.1 * (k + 1);
        // Adds nothing to the checks with zero velocity, because the smooth sign tanh(0) is 0.
        s.joint.dyParam.fricCoe.c[0] = 1.5;
        s.joint.dyParam.transStiffness = 100.0 * (k + 1);
        s.joint.dyParam.transDamping = 2.0;
        chain.updateSegment(s, k);
    }
    ChainDySolver dy(chain, kDt);
    const Vector10 q = randomVector(6, 13);
    Vector10 rigid, out;
    dy.LinkDynamics(q, Vector10(), Vector10(), kGravity, Vector10(), rigid);
    EXPECT_EQ(dy.ChainDynamics(q, Vector10(), Vector10(), Vector10(), Vector10(), kGravity, out), 0);
    EXPECT_TRUE(out.isApprox(rigid, 1e-15));
    for (int i = 0; i < 6; ++i) {
        Vector10 acc;
        acc[i] = 1.0;
        // The fourth vector drives the rotor inertia: a 1.0 for joint i adds that joint's inertia
        // to its torque, for example 0.3 at i = 2, and the rigid-body part stays as it was.
        dy.ChainDynamics(q, Vector10(), Vector10(), acc, Vector10(), kGravity, out);
        EXPECT_NEAR(out[i] - rigid[i], 0.1 * (i + 1), 1e-12);
    }

    const Vector10 q2 = q + jointVector({0.01, 0.02, 0, 0, 0, -0.01});
    const Vector10 qd = randomVector(6, 14);
    // Equal positions and velocities on both sides leave no spring or damper torque, and the zero
    // is exact.
    dy.TransmissionDynamics(q, qd, q, qd, out);
    EXPECT_EQ(out, Vector10());
    // The torque is stiffness times the position difference plus damping times the velocity
    // difference, second side minus first. For the second joint this is 200 * 0.02 + 2.0 * qd[1],
    // so 4 + 2 * qd[1] up to rounding.
    dy.TransmissionDynamics(q, Vector10(), q2, qd, out);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(out[i], 100.0 * (i + 1) * (q2[i] - q[i]) + 2.0 * qd[i], 1e-12);
}

TEST(DySolverTest, BalanceCylinderActsOnItsOwnJointAsAStaticTorque) {
    BalanceCylinder cyl;
    cyl.l_ab = 0.12;
    cyl.k = 25000.0;
    cyl.f0 = 300.0;
    cyl.a = 1.8;
    // The torque is the rate of the spring's energy: compression
    // l (1 + a - cos t - sqrt(a^2 - sin^2 t)), preload f0.
    auto energy = [&](double t) {
        // At t = 0 the compression is l * (1 + a - 1 - a) = 0, so the spring's energy has its zero
        // there.
        const double x = cyl.l_ab * (1 + cyl.a - std::cos(t) - std::sqrt(cyl.a * cyl.a - std::sin(t) * std::sin(t)));
        return 0.5 * cyl.k * x * x + cyl.f0 * x;
    };
    for (double t : {-1.2, -0.3, 0.0, 0.4, 1.5}) {
        const double h = 1e-6;
        // A central difference, whose error shrinks with the square of h. The energy stays within
        // a few hundred, so rounding divided by 2e-6 remains far below the tolerance.
        EXPECT_NEAR(balanceCylinderTorque(cyl, t), (energy(t + h) - energy(t - h)) / (2 * h), 1e-5);
    }
    BalanceCylinder none = cyl;
    // So small a value of a yields no torque at all, as if there were no cylinder.
    none.a = 1e-6;
    EXPECT_EQ(balanceCylinderTorque(none, 0.5), 0.0);
    BalanceCylinder shortRod = cyl;
    shortRod.a = 0.5;  // cannot reach 90 degrees
    // Under the root stands 0.25 - 1, which is negative. The result has to be zero, not NaN.
    EXPECT_EQ(balanceCylinderTorque(shortRod, M_PI / 2), 0.0);

    // On joint 2 of the arm: gravity and the full torque lose it, the
    // inertia matrix and the velocity terms do not see it.
    Chain plain = kdltest::sixAxisArm();
    Chain balanced = plain;
    // Index 1 is joint 2, the joint whose torque is compared below.
    Segment s = balanced.getSegment(1);
    s.linkParam.cylinder = cyl;
    balanced.updateSegment(s, 1);
    ChainDySolver a(plain, kDt), b(balanced, kDt);
    const Vector10 q = randomVector(6, 15), qd = randomVector(6, 16), qdd = randomVector(6, 17);
    const double expect = balanceCylinderTorque(cyl, q[1]);
    // Guards the checks that follow: with a torque near zero they would pass even if the cylinder
    // were ignored.
    ASSERT_GT(std::fabs(expect), 1.0);
    Vector10 ta, tb;
    a.LinkDynamics(q, qd, qdd, kGravity, Vector10(), ta);
    b.LinkDynamics(q, qd, qdd, kGravity, Vector10(), tb);
    // The plain arm minus the balanced one gives the cylinder's torque, so the solver subtracts it
    // from the joint's torque.
    EXPECT_NEAR(ta[1] - tb[1], expect, 1e-9);
    EXPECT_EQ(ta[0], tb[0]);
    a.getLinkGravity(q, kGravity, ta);
    b.getLinkGravity(q, kGravity, tb);
    EXPECT_NEAR(ta[1] - tb[1], expect, 1e-9);
    a.getLinkCoriolis(q, qd, ta);
    b.getLinkCoriolis(q, qd, tb);
    EXPECT_EQ(ta, tb);
    Matrix10 Ma, Mb;
    a.getLinkInertiaMat(q, Ma);
    b.getLinkInertiaMat(q, Mb);
    EXPECT_EQ(Ma, Mb);
    Vector3 g = kGravity;
    Vector10 tau, qddBack;
    b.LinkDynamics(q, qd, qdd, kGravity, Vector10(), tau);
    // Forward dynamics has to account for the cylinder too, or the acceleration would come back
    // off by its torque.
    b.fowardDynamics(q, qd, g, tau, qddBack);
    EXPECT_TRUE(qddBack.isApprox(qdd, 1e-9));
}

}  // namespace

namespace {

// Byte comparison is needed here because one call below holds a NaN, whose results still have to
// count as equal when their bits agree.
bool sameBits(const Vector10& a, const Vector10& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool sameBits(const Vector6& a, const Vector6& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// A repeat of the last call (the same solver, chain revision and input bits)
// gives the pass's results without running it; any other call, down to one
// bit of one input (a zero's sign included), a change of the chain or
// another solver, runs the pass and gives its results to the bit; inputs
// that are not numbers repeat as well, their results as the pass gives them.
TEST(DySolverTest, RepeatedCallsGiveThePassResultsWithoutThePass) {
    LoadedArm arm(kdltest::sixAxisArm());
    ChainDySolver dy(arm.chain, kDt);
    // Works on the same chain as dy, so only the solver's identity can tell their calls apart.
    ChainDySolver second(arm.chain, kDt);
    // Called directly and not through the repeat object, so it supplies the expected results
    // without adding to the pass count.
    ChainDySolver direct(arm.chain, kDt);
    LinkDynamicsRepeat repeat;
    struct Call {
        Vector10 q, qd, qdd, tauAdd;
        Vector3 g;
    };
    Call call{randomVector(6, 61), randomVector(6, 62), randomVector(6, 63), randomVector(6, 64), kGravity};
    // The number of passes expected so far, kept in step with the repeat object's own counter.
    std::uint64_t passes = 0;
    // Sends the current call through the repeat object and directly through another solver, then
    // compares both the results and the running count. The count shows whether a pass ran, which
    // equal results alone could not.
    auto check = [&](ChainDySolver& solver, bool runsPass, const char* what) {
        Vector10 tau, tauRef;
        Vector6 endW, baseW, endRef, baseRef;
        ASSERT_EQ(repeat.LinkDynamics(solver, call.q, call.qd, call.qdd, call.g, call.tauAdd, tau, endW, baseW), 0)
            << what;
        ASSERT_EQ(direct.LinkDynamics(call.q, call.qd, call.qdd, call.g, call.tauAdd, tauRef, endRef, baseRef), 0);
        passes += runsPass ? 1 : 0;
        EXPECT_EQ(repeat.passes(), passes) << what;
        EXPECT_TRUE(sameBits(tau, tauRef)) << what;
        EXPECT_TRUE(sameBits(endW, endRef)) << what;
        EXPECT_TRUE(sameBits(baseW, baseRef)) << what;
    };
    check(dy, true, "first call");
    check(dy, false, "repeat");
    struct Change {
        const char* what;
        void (*apply)(Call&);
    };
    // Each change acts on the same call and stays in place for the next. nextafter moves a value
    // to the neighbouring double, the smallest step there is. The sign of zero is changed in slot
    // 8, past the arm's six joints, so unused slots count as input as well.
    const Change changes[] = {
        {"position", [](Call& c) { c.q[3] = std::nextafter(c.q[3], 10.0); }},
        {"velocity", [](Call& c) { c.qd[0] = std::nextafter(c.qd[0], -10.0); }},
        {"acceleration", [](Call& c) { c.qdd[5] = std::nextafter(c.qdd[5], 10.0); }},
        {"added torque", [](Call& c) { c.tauAdd[2] = std::nextafter(c.tauAdd[2], 10.0); }},
        {"gravity", [](Call& c) { c.g[0] = std::nextafter(c.g[0], 1.0); }},
        {"a zero's sign", [](Call& c) { c.qd[8] = -0.0; }},
        {"gravity tilted", [](Call& c) { c.g[1] += 0.5; }},
        {"a position not a number", [](Call& c) { c.q[2] = std::numeric_limits<double>::quiet_NaN(); }},
        {"the position a number again", [](Call& c) { c.q[2] = 0.25; }},
    };
    for (const Change& c : changes) {
        c.apply(call);
        check(dy, true, c.what);
        // After the NaN change this shows that inputs are compared by their bits: with ==, a NaN
        // would differ from itself and the pass would run again.
        check(dy, false, c.what);
    }
    // A new load is a new revision of the chain.
    RigidBodyDyParam tool, payload;
    Vector6 tcp;
    // Reads the current tool, payload and TCP back, so only the payload's mass differs in the
    // update.
    arm.chain.GetTcp(tcp, tool, payload);
    payload.mass += 1.0;
    arm.chain.UpdateTcp(tcp, tool, payload);
    check(dy, true, "new load");
    check(dy, false, "new load, repeat");
    check(second, true, "another solver");
    // Only the latest call is remembered: the other solver's call displaced this one, so the pass
    // runs again. The count ends at 13: the first call, nine changes, the new load and the two
    // switches of solver.
    check(dy, true, "the first solver again");
}

// A failed call repeats as it failed: torques zero, wrenches untouched.
TEST(DySolverTest, RepeatedFailedCallLeavesTheWrenches) {
    Chain chain;
    for (int k = 0; k < 11; ++k) chain.addSegment(Segment(0.1, 0.2, 0.3, 0.4, 0.0));
    ChainDySolver dy(chain, kDt);
    LinkDynamicsRepeat repeat;
    for (int call = 0; call < 2; ++call) {
        // Set anew in each round, so the second round shows that a remembered failure also clears
        // the torques and leaves the wrenches alone.
        Vector10 tau{1, 1, 1};
        Vector6 endW{1, 2, 3, 4, 5, 6}, baseW{6, 5, 4, 3, 2, 1};
        EXPECT_EQ(repeat.LinkDynamics(dy, Vector10(), Vector10(), Vector10(), kGravity, Vector10(), tau, endW, baseW),
                  5);
        EXPECT_EQ(tau, Vector10());
        EXPECT_EQ(endW, (Vector6{1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(baseW, (Vector6{6, 5, 4, 3, 2, 1}));
    }
    // Two calls but one pass: a failure is remembered like a success.
    EXPECT_EQ(repeat.passes(), 1u);
}
