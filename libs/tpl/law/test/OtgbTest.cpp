// Velocity-mode law: recovery from an acceleration or a velocity outside
// the limits, cycle by cycle.
#include <gtest/gtest.h>

#include <cmath>

#include "AllocCounter.h"
#include "RowName.h"
#include "tpl/law/OTGB.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using v::tpl::MotionInputs;
using Law = class v::tpl::OTGB;  // the enumerator OTGB hides the class name

MotionInputs inputs(double p0, double v0, double a0, double vmax, double amax, double jmax, double bound) {
    MotionInputs in;
    in.p0 = p0;
    in.v0 = v0;
    in.a0 = a0;
    in.p1 = bound;
    in.vmax = vmax;
    in.amax = amax;
    in.jmax = jmax;
    in.cycle = 0.004;
    return in;
}

struct Sample {
    double p, v, a;
    int kind, state;
};

Sample output(const Law& law) {
    Sample s;
    law.getOTGBOutput(s.p, s.v, s.a, s.kind, s.state);
    return s;
}

TEST(Otgb, StartWithinLimitsIsIdleAndEchoesTheStart) {
    Law law(0.004);
    ASSERT_EQ(law.init(inputs(3, 50, 10, 100, 500, 5000, 1e6)), 0);
    EXPECT_EQ(law.execute(), 1);
    const Sample s = output(law);
    EXPECT_EQ(s.state, Law::kIdle);
    EXPECT_EQ(s.p, 3);
    EXPECT_EQ(s.v, 50);
    EXPECT_EQ(s.a, 10);
    double T, pe;
    bool limit;
    law.getOTGBStatus(T, pe, limit);
    EXPECT_EQ(T, 0.0);
    EXPECT_EQ(pe, 0.0);
}

TEST(Otgb, LimitsThatAreNotPositiveAreRefused) {
    Law law(0.004);
    EXPECT_EQ(law.init(inputs(0, 0, 0, 100, 0, 5000, 1e6)), -1);
    EXPECT_EQ(output(law).kind, 1);
    EXPECT_EQ(output(law).state, Law::kInvalidLimits);
    EXPECT_EQ(law.execute(), 0);
    Law law2(0.004);
    EXPECT_EQ(law2.init(inputs(0, 0, 0, 100, 500, -1, 1e6)), -1);
    EXPECT_EQ(output(law2).kind, 2);
}

TEST(Otgb, AccelerationAboveTheLimitFallsLinearlyToIt) {
    // a0 = amax + 0.002 with jmax = 0.05: the ramp lasts 0.04 s = 10 cycles.
    const double amax = 1.0, a0 = amax + 0.002, j = 0.05, v0 = 2.0, dt = 0.004;
    Law law(dt);
    ASSERT_EQ(law.init(inputs(0, v0, a0, 100, amax, j, 1e6)), 0);
    double T, pe;
    bool limit;
    law.getOTGBStatus(T, pe, limit);
    EXPECT_NEAR(T, 0.04, 1e-12);
    EXPECT_NEAR(pe, v0 * T + a0 * T * T / 2 - j * T * T * T / 6, 1e-12);
    EXPECT_FALSE(limit);
    for (int k = 1; k <= 10; ++k) {
        ASSERT_EQ(law.execute(), 0);
        const double t = k * dt;
        const Sample s = output(law);
        EXPECT_NEAR(s.a, a0 - j * t, 1e-12);
        EXPECT_NEAR(s.v, v0 + a0 * t - j * t * t / 2, 1e-12);
        EXPECT_NEAR(s.p, v0 * t + a0 * t * t / 2 - j * t * t * t / 6, 1e-12);
        EXPECT_EQ(s.state, Law::kRunning);
    }
    law.execute();
    const Sample s = output(law);
    EXPECT_EQ(s.state, Law::kFinished);
    EXPECT_NEAR(s.a, amax, 1e-12);
    EXPECT_EQ(law.execute(), 0);
}

struct VeloRow {
    const char* name;
    double v0, a0;
    double endVelocity;
};

class OtgbVelocity : public ::testing::TestWithParam<VeloRow> {};

// Each velocity-profile type ends at zero acceleration on its end velocity,
// never exceeding amax, with a position that integrates the velocity.
TEST_P(OtgbVelocity, RecoversWithinTheLimits) {
    const VeloRow& r = GetParam();
    const double vmax = 100, amax = 500, j = 5000, dt = 0.004;
    Law law(dt);
    ASSERT_EQ(law.init(inputs(0, r.v0, r.a0, vmax, amax, j, 1e9)), 0);
    double T, pe;
    bool limit;
    law.getOTGBStatus(T, pe, limit);
    Sample prev{0, r.v0, r.a0, 0, 0};
    int cycles = 0;
    Sample s = prev;
    while (cycles < 10000) {
        ASSERT_EQ(law.execute(), 0);
        ++cycles;
        s = output(law);
        EXPECT_LE(std::fabs(s.a), amax + 1e-9);
        // Trapezoidal rule on the velocity bounds the position step.
        EXPECT_NEAR(s.p - prev.p, (s.v + prev.v) / 2 * dt, std::fabs(j) * dt * dt * dt);
        prev = s;
        if (s.state == Law::kFinished) break;
    }
    ASSERT_EQ(s.state, Law::kFinished);
    EXPECT_NEAR(cycles * dt, T, dt + 1e-12);
    EXPECT_NEAR(s.a, 0.0, 1e-12);
    EXPECT_NEAR(s.v, r.endVelocity, 1e-9);
}

// vmax 100, amax 500, jmax 5000 (amax^2/jmax = 50).
INSTANTIATE_TEST_SUITE_P(
    Types, OtgbVelocity,
    ::testing::Values(
        // v > 0 far above vmax: hold at -amax (type 5).
        VeloRow{"TooFastLongBrake", 300, 100, 100},
        // v > 0 slightly above: triangle (type 4).
        VeloRow{"TooFastShortBrake", 110, 0, 100},
        // Mirrored start (a0 < 0, v0 < -vmax): brakes towards -vmax.
        VeloRow{"MirroredTooFast", -300, -100, -100},
        // Velocity below -vmax with a positive acceleration: types 2 and 1.
        VeloRow{"TooSlowLongRise", -300, 10, -100},
        VeloRow{"TooSlowShortRise", -120, 10, -100},
        // Acceleration pushes beyond vmax from inside: type 4.
        VeloRow{"OvershootByAcceleration", 95, 400, 100}),
    tpltest::RowName());

TEST(Otgb, VelocityBelowLimitWithSmallAccelerationOnlyZeroesIt) {
    // v <= 0 and vp >= -vmax: type 3, ends at the velocity reached,
    // v0 + a0^2/(2 jmax).
    const double v0 = -101, a0 = 200, j = 5000;
    Law law(0.004);
    ASSERT_EQ(law.init(inputs(0, v0, a0, 100, 500, j, 1e9)), 0);
    for (int k = 0; k < 100 && output(law).state != Law::kFinished; ++k) law.execute();
    EXPECT_EQ(output(law).state, Law::kFinished);
    EXPECT_NEAR(output(law).v, v0 + a0 * a0 / (2 * j), 1e-9);
}

TEST(Otgb, StopsAtThePositionBound) {
    Law law(0.004);
    ASSERT_EQ(law.init(inputs(0, 300, 0, 100, 500, 5000, 1.0)), 0);
    double T, pe;
    bool limit;
    law.getOTGBStatus(T, pe, limit);
    EXPECT_TRUE(limit);
    int k = 0;
    while (output(law).state != Law::kPositionLimit && k < 1000) {
        law.execute();
        ++k;
    }
    EXPECT_EQ(output(law).state, Law::kPositionLimit);
    EXPECT_GE(std::fabs(output(law).p), 1.0);
    EXPECT_EQ(law.execute(), 0);  // nothing runs after the bound
}

TEST(Otgb, InitialTimeIsPresetOnlyBeforeTheFirstCycle) {
    const double dt = 0.004, v0 = 2.0, a0 = 1.002, j = 0.05;
    Law preset(dt);
    ASSERT_EQ(preset.init(inputs(0, v0, a0, 100, 1.0, j, 1e6)), 0);
    preset.setVoidInitTime(0.008);
    preset.execute();
    EXPECT_NEAR(output(preset).a, a0 - j * 0.012, 1e-12);

    Law late(dt);
    ASSERT_EQ(late.init(inputs(0, v0, a0, 100, 1.0, j, 1e6)), 0);
    late.execute();
    late.setVoidInitTime(0.008);
    late.execute();
    EXPECT_NEAR(output(late).a, a0 - j * 0.008, 1e-12);
}

TEST(Otgb, ResetReturnsToIdle) {
    Law law(0.004);
    ASSERT_EQ(law.init(inputs(0, 300, 0, 100, 500, 5000, 1e9)), 0);
    law.execute();
    law.reset();
    const Sample s = output(law);
    EXPECT_EQ(s.state, Law::kIdle);
    EXPECT_EQ(s.p, 0.0);
    EXPECT_EQ(law.execute(), 1);
}

TEST(Otgb, CyclesAllocateNothing) {
    Law law(0.004);
    law.init(inputs(0, 300, 0, 100, 500, 5000, 1e9));
    brix::test::ThreadAllocScope scope;
    for (int k = 0; k < 200; ++k) law.execute();
    law.init(inputs(0, 1, 600, 100, 500, 5000, 1e9));
    for (int k = 0; k < 200; ++k) law.execute();
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
