#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>

#include "kdl/SolverI.h"
#include "mbl/Rotation.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::kdl;

using v::mbl::PI;

// Exposes the stored code for the table below.
class ProbeSolver : public SolverI {
public:
    ProbeSolver() : SolverI(0.004) {}
    int set(int code) { return setError(code); }
};

struct CodeCase {
    int code;
    int reported;
    const char* text;
};

class SolverCodeTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(SolverCodeTest, ReportsNumberAndText) {
    ProbeSolver s;
    EXPECT_EQ(s.set(GetParam().code), GetParam().code);
    EXPECT_EQ(s.getError(), GetParam().reported);
    EXPECT_EQ(s.strError(), GetParam().text);
    // A later success reports no error again.
    s.set(0);
    EXPECT_EQ(s.getError(), 0);
    EXPECT_EQ(s.strError(), "No error");
}

INSTANTIATE_TEST_SUITE_P(
    Codes, SolverCodeTest,
    ::testing::Values(CodeCase{0, 0, "No error"}, CodeCase{1, 0x11000001, "Input error"},
                      CodeCase{2, 0x11000002, "Out of workspace"},
                      CodeCase{3, 0x11000003, "Exceed joint limit"},
                      CodeCase{4, 0x11000004, "Encounter singularity"},
                      CodeCase{5, 0x11000005, "Solve failed"},
                      CodeCase{-1, 0x10FFFFFF, "Degraded solution with error"},
                      CodeCase{6, 0x11000006, "UNKNOWN ERROR"},
                      CodeCase{-2, 0x10FFFFFE, "UNKNOWN ERROR"}));

TEST(SolverITest, ErrorTextsArePreparedOnce) {
    ProbeSolver a, b;
    a.set(3);
    b.set(3);
    EXPECT_EQ(&a.strError(), &b.strError());
}

// Angular velocity of the RPY angles (type 0) by differentiating the
// rotation numerically: w^ = Rdot R^T.
Vector3 angularFromRates(const Vector6& pose, const Vector3& rates) {
    const double h = 1e-6;
    auto R = [&](double s) {
        return v::mbl::Rotation::fromRPY(pose[3] + s * rates[0], pose[4] + s * rates[1],
                                         pose[5] + s * rates[2], v::mbl::XYZ_FIXED)
            .matrix;
    };
    const v::mbl::Matrix3 Rd = (R(h) - R(-h)) / (2 * h);
    const v::mbl::Matrix3 W = Rd * R(0).transpose();
    return Vector3{W(2, 1), W(0, 2), W(1, 0)};
}

TEST(SolverITest, EulerRatesMatchTheRotationDerivative) {
    const SolverI s(0.004);
    const Vector6 poses[] = {{0.1, 0.2, 0.3, 0.4, -0.7, 1.9}, {0, 0, 0, -2.5, 1.2, -0.3},
                             {0, 0, 0, 0.0, 0.0, 0.0}};
    for (const Vector6& pose : poses) {
        const Vector6 euler{0.5, -0.25, 2.0, 0.3, -1.1, 0.8};
        Vector6 global;
        s.EulerToGlobal(euler, pose, global);
        const Vector3 w = angularFromRates(pose, Vector3{euler[3], euler[4], euler[5]});
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(global[i], euler[i]);
            EXPECT_NEAR(global[3 + i], w[i], 1e-8);
        }
        Vector6 back;
        s.GlobalToEuler(global, pose, back);
        EXPECT_TRUE(back.isApprox(euler, 1e-12));
    }
    // At zero angles both conversions copy.
    const Vector6 v{1, 2, 3, 4, 5, 6};
    Vector6 out;
    s.GlobalToEuler(v, Vector6(), out);
    EXPECT_EQ(out, v);
    s.EulerToGlobal(v, Vector6(), out);
    EXPECT_EQ(out, v);
}

TEST(SolverITest, GimbalLockStaysFinite) {
    const SolverI s(0.004);
    const Vector6 pose{0, 0, 0, 0.2, PI / 2, 0.3};
    Vector6 out;
    s.GlobalToEuler(Vector6{0, 0, 0, 0.1, 0.2, 0.3}, pose, out);
    const double D = std::sqrt(std::cos(PI / 2) * std::cos(PI / 2) + 1e-10);
    EXPECT_NEAR(out[3], (std::cos(0.3) * 0.1 + std::sin(0.3) * 0.2) / D, 1e-6);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(std::isfinite(out[i]));
}

TEST(SolverITest, AccelerationConversionsAreBackwardDifferences) {
    const double dt = 0.004;
    const SolverI s(dt);
    // With no angular velocity at zero angles the acceleration is copied.
    const Vector6 acc{0.3, -0.2, 0.1, 1.5, -0.5, 0.25};
    Vector6 out;
    s.GlobalAccToEulerAcc(acc, Vector6(), Vector6(), out);
    EXPECT_TRUE(out.isApprox(acc, 1e-12));

    // Elsewhere: the difference of two velocity conversions, one step back.
    const Vector6 pose{0.1, 0.2, 0.3, 0.4, -0.7, 1.9};
    const Vector6 vel{0.5, -0.25, 2.0, 0.3, -1.1, 0.8};
    Vector6 e1, e0;
    s.GlobalToEuler(vel, pose, e1);
    s.GlobalToEuler(vel - acc * dt, pose - e1 * dt, e0);
    s.GlobalAccToEulerAcc(acc, vel, pose, out);
    EXPECT_TRUE(out.isApprox((e1 - e0) / dt, 1e-9));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], acc[i], 1e-9);

    Vector6 g1, g0;
    s.EulerToGlobal(vel, pose, g1);
    s.EulerToGlobal(vel - acc * dt, pose - vel * dt, g0);
    s.EulerAccToGlobalAcc(acc, vel, pose, out);
    EXPECT_TRUE(out.isApprox((g1 - g0) / dt, 1e-9));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], acc[i], 1e-9);
}

// The conversions that are handed a pose's pitchYaw give the bits of the
// forms that take the pose; the step back takes it over only where its
// pitch and yaw are the pose's to the bit.
TEST(SolverITest, ConversionsGivenThePitchAndYawAreThePoseFormsToTheBit) {
    const double dt = 0.004;
    const SolverI s(dt);
    const Vector6 pose{0.1, 0.2, 0.3, 0.4, -0.7, 1.9};
    const Vector6 acc{0.3, -0.2, 0.1, 1.5, -0.5, 0.25};
    // Rates: moving; none (the step back stands at the pose); so small that
    // the step back rounds to the pose; moving the step back's yaw by one
    // bit alone.
    const double yawBit = std::nextafter(pose[5], 0.0);
    const Vector6 rates[] = {{0.5, -0.25, 2.0, 0.3, -1.1, 0.8},
                             {},
                             {1e-3, 0, 0, 1e-300, -1e-300, 1e-300},
                             {0, 0, 0, 0, 0, (pose[5] - yawBit) / dt}};
    auto same = [](const Vector6& a, const Vector6& b) { return std::memcmp(a.data(), b.data(), sizeof a) == 0; };
    const SolverI::PitchYaw at = SolverI::pitchYaw(pose);
    for (std::size_t k = 0; k < std::size(rates); ++k) {
        const Vector6& vel = rates[k];
        Vector6 want, got;
        s.GlobalToEuler(vel, pose, want);
        SolverI::GlobalToEuler(vel, at, got);
        EXPECT_TRUE(same(got, want)) << k;
        s.EulerToGlobal(vel, pose, want);
        SolverI::EulerToGlobal(vel, at, got);
        EXPECT_TRUE(same(got, want)) << k;
        Vector6 e1, g1;
        s.GlobalToEuler(vel, pose, e1);
        s.GlobalAccToEulerAcc(acc, vel, pose, e1, want);
        s.GlobalAccToEulerAcc(acc, vel, pose, at, e1, got);
        EXPECT_TRUE(same(got, want)) << k;
        s.EulerToGlobal(vel, pose, g1);
        s.EulerAccToGlobalAcc(acc, vel, pose, g1, want);
        s.EulerAccToGlobalAcc(acc, vel, pose, at, g1, got);
        EXPECT_TRUE(same(got, want)) << k;
    }
    // The last rates do move the yaw a step back by one bit: a pitchYaw kept
    // for the pose would have given another acceleration.
    const Vector6 back = pose - rates[3] * dt;
    EXPECT_EQ(back[4], pose[4]);
    EXPECT_NE(back[5], pose[5]);
    const SolverI::PitchYaw backAt = SolverI::pitchYaw(back);
    EXPECT_TRUE(backAt.sinYaw != at.sinYaw || backAt.cosYaw != at.cosYaw);
}

TEST(SolverITest, AngIn2PIRemovesWholeTurns) {
    const double twoPi = 2 * PI;
    const struct {
        double in, out;
    } cases[] = {{7.0, 7.0 - twoPi}, {-7.0, -(7.0 - twoPi)}, {6.0, 6.0}, {twoPi, 0.0},
                 {-twoPi, 0.0},      {2 * twoPi, 0.0},      {1e11, std::fmod(1e11, twoPi)}};
    for (const auto& c : cases) {
        double a = c.in;
        AngIn2PI(a);
        EXPECT_NEAR(a, c.out, 1e-9) << c.in;
    }
    double inside = 5.123456789;
    AngIn2PI(inside);
    EXPECT_EQ(inside, 5.123456789);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
