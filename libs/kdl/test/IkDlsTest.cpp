/*
 * Checks the iterative refinement solver against poses made by forward kinematics from known
 * joints, so every target has a known answer. The result is compared with those joints or turned
 * back into a pose, while return codes and the solver's iteration count show which path a call
 * took. The larger tests run the closed form first and refine from its joints. Others start the
 * solver straight from a chosen posture to reach convergence, step-limit, joint-limit and
 * singularity outcomes.
 */
#include <gtest/gtest.h>

#include "AllocCounter.h"
#include "IkArms.h"
#include "JointVector.h"
#include "kdl/ChainIkSolverPos_DLS.h"
#include "kdl/ChainIkSolverPos_UR.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::kdl;
using iktest::ArmTables;
using DLS = ChainIKSolverPos_DLS;
constexpr double kDt = 0.004;
using v::mbl::deg2rad;

constexpr auto jv = kdltest::jointVector;
// Joint 5 at 1.0 rad and joint 3 at 1.4 rad keep this posture clear of an aligned wrist and a
// stretched elbow, so it serves as the regular start.
const Vector10 kRegular = jv({0.3, -1.0, 1.4, -0.8, 1.0, 0.4});

// Takes the tables by value, so the caller's copy keeps its calibration. With armA's small angle
// offsets left in, joint 5 at zero would not make axes 4 and 6 quite parallel.
Chain nominalOnly(ArmTables t) {
    t.current = t.nominal;
    t.twist = t.twist0;
    return iktest::build(t);
}

struct ArmCase {
    const char* name;
    ArmTables (*tables)();
};
// GoogleTest finds this by argument-dependent lookup; without it a failure would print the raw
// bytes of the struct, pointers included.
void PrintTo(const ArmCase& c, std::ostream* os) { *os << c.name; }
class DlsRefineTest : public ::testing::TestWithParam<ArmCase> {};

// The drawn joints q are also the closed form's reference, which keeps its answer on q's branch.
// Only then can the refined joints be compared with q itself and not just the poses.
TEST_P(DlsRefineTest, ClosedFormThenRefinementReachesTheCalibratedPose) {
    const Chain chain = iktest::build(GetParam().tables());
    ChainIKSolverPos_UR ur(chain, kDt);
    DLS dls(chain, kDt);
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(-M_PI, M_PI);
    int solved = 0;
    for (int trial = 0; trial < 200; ++trial) {
        Vector10 q;
        for (int i = 0; i < 6; ++i) q[i] = u(gen);
        if (ur.isSingularity(q) != 0) continue;
        const v::mbl::Frame target = iktest::currentPose(chain, q);
        Vector10 qcf, out;
        ASSERT_EQ(ur.CartToJnt(q, target, false, qcf), 0) << trial;
        ASSERT_EQ(dls.CartToJnt(qcf, target, true, out), 0) << trial;
        // Six steps is the most a successful solve may take; the step-limit test below sees 7 when
        // the solver gives up.
        EXPECT_LE(dls.iterations, 6u);
        const v::mbl::Frame back = iktest::currentPose(chain, out);
        EXPECT_LT(iktest::positionGap(back, target), 1e-6) << trial;
        EXPECT_LT(iktest::rotationGap(back, target), 1e-6) << trial;
        // Converged on a pose error of 1e-6: joints agree to the conditioning.
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], q[i], 1e-4) << trial;
        ++solved;
    }
    // Guards against the singularity skip quietly emptying the loop.
    EXPECT_GT(solved, 50);
}

INSTANTIATE_TEST_SUITE_P(Arms, DlsRefineTest,
                         ::testing::Values(ArmCase{"armA", iktest::armA},
                                           ArmCase{"armB", iktest::armB}),
                         [](const ::testing::TestParamInfo<ArmCase>& i) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // the names must be unique within the suite.
                             return std::string(i.param.name);
                         });

TEST(DlsTest, ExactStartTakesNoStep) {
    Chain chain = iktest::build(iktest::armA(), M_PI);
    DLS dls(chain, kDt);
    Vector10 out;
    EXPECT_EQ(dls.CartToJnt(kRegular, iktest::currentPose(chain, kRegular), false, out), 0);
    EXPECT_EQ(dls.iterations, 0u);
    // Exact equality holds because no step was taken: the start is handed back untouched.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], kRegular[i]);
    // Joint 6 at 3.5 rad is beyond this arm's limit of pi. With the flag false the call returns 3
    // yet still fills the output; with it true the same start is accepted.
    const Vector10 outside = jv({0.3, -1.0, 1.4, -0.8, 1.0, 3.5});
    EXPECT_EQ(dls.CartToJnt(outside, iktest::currentPose(chain, outside), false, out), 3);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], outside[i]);
    EXPECT_EQ(dls.CartToJnt(outside, iktest::currentPose(chain, outside), true, out), 0);
}

TEST(DlsTest, StepLimitAndTurns) {
    const Chain chain = iktest::build(iktest::armA());
    DLS dls(chain, kDt);
    const Vector10 start = kRegular;
    // Joint 1 alone must travel 0.9 rad, too far for the allowed steps, so the output falls back
    // to the start.
    const Vector10 goal = jv({0.3 + 0.9, -1.0 + 0.5, 1.4 - 0.6, -0.8, 1.0 + 0.4, 0.4});
    Vector10 out;
    EXPECT_EQ(dls.CartToJnt(start, iktest::currentPose(chain, goal), true, out), 5);
    EXPECT_EQ(dls.iterations, 7u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], start[i]);
    EXPECT_EQ(dls.strError(), "Solve failed");

    // 7.0 rad exceeds the limit of 2 pi (about 6.283). The solve converges near 7.0 and is then
    // brought back one turn, to about 0.717, although the reference was 7.02.
    const Vector10 turned = jv({7.0, -1.0, 1.4, -0.8, 1.0, 0.4});
    const Vector10 near = jv({7.02, -1.01, 1.41, -0.79, 1.0, 0.41});
    ASSERT_EQ(dls.CartToJnt(near, iktest::currentPose(chain, turned), false, out), 0);
    EXPECT_NEAR(out[0], 7.0 - 2 * M_PI, 1e-5);
}

TEST(DlsTest, SingularStartFailsAtOnce) {
    const Chain chain = nominalOnly(iktest::armA());
    DLS dls(chain, kDt);
    // Joint 5 at zero lines up axes 4 and 6. The target itself is regular, so the failure comes
    // from the start alone.
    const Vector10 singular = jv({0.3, -1.0, 1.4, -0.8, 0.0, 0.4});
    Vector10 out;
    EXPECT_EQ(dls.CartToJnt(singular, iktest::currentPose(chain, kRegular), true, out), 4);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], singular[i]);
    EXPECT_EQ(dls.isSingularity(singular), 2);
    EXPECT_EQ(dls.isSingularity(kRegular), 0);
    EXPECT_EQ(dls.CalJointSpace(kRegular), 0);
}

TEST(DlsTest, CalErrorOfARotationAboutZ) {
    const Chain chain = iktest::build(iktest::armA());
    DLS dls(chain, kDt);
    const v::mbl::Frame F = iktest::currentPose(chain, kRegular);
    const Vector6 zero = dls.CalError(kRegular, F);
    EXPECT_LT(zero.norm(), 1e-15);
    v::mbl::Frame turned = F;
    // Multiplying from the left turns the frame about the base z axis, so the error should appear
    // in the last component only.
    turned.rotation.matrix = v::mbl::Rotation::RotZ(0.1).matrix * F.rotation.matrix;
    turned = v::mbl::Frame(turned.rotation, F.position);
    const Vector6 e = dls.CalError(kRegular, turned);
    // The rotation error is the sine of the angle: 0.0998 for 0.1 rad, a difference the tolerance
    // can tell apart.
    EXPECT_NEAR(e[5], std::sin(0.1), 1e-12);
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(e[k], 0.0, 1e-12);
}

TEST(DlsTest, MaskedForm) {
    const Chain chain = iktest::build(iktest::armA());
    DLS dls(chain, kDt);
    const Vector6 ref{0.1, -0.05, 0.02, 0.0, 0.0, 0.3};
    const Vector6 tool{0.0, 0.0, 0.12, 0.1, 0.0, 0.0};
    const Vector10 goal = jv({0.35, -0.95, 1.35, -0.75, 1.05, 0.45});
    // Composite pose of the goal.
    const v::mbl::Frame F = iktest::currentPose(chain, goal);
    const v::mbl::Frame R = v::mbl::Frame::fromCartVector(ref, v::mbl::RpyType(0));
    const v::mbl::Frame T = v::mbl::Frame::fromCartVector(tool, v::mbl::RpyType(0));
    // The target is the tool's pose seen from the reference frame, so the solver has to undo both
    // transforms to recover the flange pose F.
    const v::mbl::Frame target(R.Inverse().homogeneous * F.homogeneous * T.homogeneous);
    const bool none[6] = {false, false, false, false, false, false};
    Vector10 out;
    ASSERT_EQ(dls.CartToJnt(kRegular, target, true, ref, tool, none, none, out), 0);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], goal[i], 1e-7);

    // Rotation about z left free: a target turned about z converges at once.
    const bool freeZ[6] = {false, false, false, false, false, true};
    const v::mbl::Frame H(R.Inverse().homogeneous * iktest::currentPose(chain, kRegular).homogeneous *
                          T.homogeneous);
    // H is the start's own composite pose. Turning it by 0.05 rad about z and keeping its position
    // leaves an error only in the freed component, hence no steps.
    const v::mbl::Frame turned(
        v::mbl::Rotation(v::mbl::Rotation::RotZ(0.05).matrix * H.rotation.matrix), H.position);
    ASSERT_EQ(dls.CartToJnt(kRegular, turned, true, ref, tool, freeZ, none, out), 0);
    EXPECT_EQ(dls.iterations, 0u);
}

struct WristCase {
    const char* name;
    double q5;
    bool jointSixHeld;
};
void PrintTo(const WristCase& c, std::ostream* os) { *os << c.name; }
class DlsWristTest : public ::testing::TestWithParam<WristCase> {};

// Near the aligned wrist the solver keeps joint 6 at its reference and gives up orientation, so
// only position is checked there. The goal's joint 6 is 0.02 rad off the reference, which shows
// whether it was really held.
TEST_P(DlsWristTest, ToolPointReached) {
    const Chain chain = iktest::build(iktest::armA());
    DLS dls(chain, kDt);
    const Vector10 qref = jv({0.3, -1.0, 1.4, -0.8, GetParam().q5, 0.4});
    const Vector10 goal = jv({0.31, -0.99, 1.39, -0.79, GetParam().q5 + 0.01, 0.42});
    const v::mbl::Frame target = iktest::currentPose(chain, goal);
    const Vector6 zero{0, 0, 0, 0, 0, 0};
    Vector10 out;
    ASSERT_EQ(dls.CartToJnt_wrist(qref, goal, target, true, zero, zero, out), 0);
    const v::mbl::Frame back = iktest::currentPose(chain, out);
    EXPECT_LT(iktest::positionGap(back, target), 1e-6);
    if (GetParam().jointSixHeld)
        EXPECT_NEAR(out[5], qref[5], 1e-12);
    else
        EXPECT_LT(iktest::rotationGap(back, target), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Cases, DlsWristTest,
                         ::testing::Values(WristCase{"at5deg", 5 * deg2rad, true},
                                           WristCase{"at20deg", 20 * deg2rad, false}),
                         [](const ::testing::TestParamInfo<WristCase>& i) {
                             return std::string(i.param.name);
                         });

TEST(DlsTest, RefinementAllocatesNothing) {
    const Chain chain = iktest::build(iktest::armA());
    DLS dls(chain, kDt);
    // Joint 1 is 0.02 rad away from the start, so the calls have to iterate and do not return on
    // an exact match.
    const v::mbl::Frame target = iktest::currentPose(chain, jv({0.32, -1.0, 1.4, -0.8, 1.0, 0.4}));
    const Vector6 zero{0, 0, 0, 0, 0, 0};
    const bool none[6] = {false, false, false, false, false, false};
    Vector10 out;
    // Opened after the chain, solver and target exist, so that only the three solves are counted.
    brix::test::ThreadAllocScope scope;
    dls.CartToJnt(kRegular, target, true, out);
    dls.CartToJnt(kRegular, target, true, zero, zero, none, none, out);
    dls.CartToJnt_wrist(kRegular, kRegular, target, true, zero, zero, out);
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
