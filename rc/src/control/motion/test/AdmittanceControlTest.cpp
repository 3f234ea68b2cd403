// The admittance laws: the fixed-gain law against the closed-form response
// of the mass-spring-damper its gains define, its clamps and gain floors,
// and the adaptive variants worked by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>

#include "AllocCounter.h"
#include "control/model/AdmittanceStability.h"
#include "control/model/RobotMotionPara.h"
#include "control/motion/AdaptiveAdmittanceControl.h"

namespace rc::control {
namespace {

constexpr double kT = 0.004;
using v::mbl::Vector6;
using Param = AdmittanceControl::ControlParam;

Param oneAxis(double M, double B, double K, double target, std::int32_t direction = 1, double limit = 1e9) {
    Param p;
    p.direction[0] = direction;
    p.targetForce[0] = target;
    p.virtualMass[0] = M;
    p.virtualDamping[0] = B;
    p.virtualStiffness[0] = K;
    p.velocityUpperLimit.fill(limit);
    p.velocityLowerLimit.fill(-limit);
    return p;
}

// Step response x(t) of M x'' + B x' + K x = e from rest.
double closedForm(double M, double B, double K, double e, double t) {
    if (K == 0.0) return e / B * (t - M / B * (1.0 - std::exp(-B * t / M)));
    const double wn = std::sqrt(K / M);
    const double z = B / (2.0 * std::sqrt(K * M));
    if (z < 1.0) {
        const double wd = wn * std::sqrt(1.0 - z * z);
        return e / K * (1.0 - std::exp(-z * wn * t) * (std::cos(wd * t) + z / std::sqrt(1.0 - z * z) * std::sin(wd * t)));
    }
    if (z == 1.0) return e / K * (1.0 - std::exp(-wn * t) * (1.0 + wn * t));
    const double r = std::sqrt(z * z - 1.0);
    const double s1 = -wn * (z - r), s2 = -wn * (z + r);
    return e / K * (1.0 + (s2 * std::exp(s1 * t) - s1 * std::exp(s2 * t)) / (s1 - s2));
}

struct Response {
    const char* name;
    double M, B, K, error;
};
const Response kResponses[] = {
    {"mass-damper", 2.0, 1.0, 0.0, 10.0},
    {"the default translational gains", 40.0, 50.0, 0.0, 10.0},
    {"underdamped spring", 2.0, 8.0, 200.0, 10.0},
    {"critically damped spring", 2.0, 40.0, 200.0, 10.0},
    {"overdamped spring", 2.0, 60.0, 200.0, 10.0},
    {"stiff spring", 40.0, 50.0, 1000.0, 20.0},
};

TEST(AdmittanceControlTest, FixedGainLawFollowsTheMassSpringDamper) {
    for (const Response& r : kResponses) {
        SCOPED_TRACE(r.name);
        std::unique_ptr<AdmittanceControl> laws[] = {std::make_unique<AdmittanceControl>(kT),
                                                     std::make_unique<AdaptiveAdmittanceControl>(kT)};
        for (auto& law : laws) {
            // Measured 10 above a target of 5 (measured - target) drives +x.
            law->setControlParam(oneAxis(r.M, r.B, r.K, 5.0));
            law->updateFtFeedback(Vector6{5.0 + r.error, 0, 0, 0, 0, 0});
            double peak = 0.0;
            for (int n = 1; n <= 500; ++n) peak = std::max(peak, std::fabs(closedForm(r.M, r.B, r.K, r.error, n * kT)));
            Vector6 x, v, a;
            for (int n = 1; n <= 500; ++n) {
                law->execute();
                law->getResult(x, v, a);
                ASSERT_NEAR(x[0], closedForm(r.M, r.B, r.K, r.error, n * kT), 0.02 * peak) << "step " << n;
                for (int i = 1; i < 6; ++i) ASSERT_EQ(x[i], 0.0);
            }
            if (r.K > 0.0) {
                for (int n = 0; n < 20000; ++n) law->execute();
                law->getResult(x, v, a);
                EXPECT_NEAR(x[0], r.error / r.K, 1e-9) << "rests where the spring balances the error";
            }
        }
    }
}

TEST(AdmittanceControlTest, OneStepFromRestAndTheGainFloors) {
    struct Case {
        const char* name;
        Param param;
        double feedback;
        double acc, vel, pos;
    } const cases[] = {
        // e = 10, M = 2, B = 1, K = 0: a = 5, v = 0.02, x = 0.00008.
        {"worked step", oneAxis(2, 1, 0, 0), 10.0, 5.0, 0.02, 0.00008},
        {"direction -1 takes target - measured", oneAxis(2, 1, 0, 0, -1), 10.0, -5.0, -0.02, -0.00008},
        {"direction 0 has no error", oneAxis(2, 1, 0, 0, 0), 10.0, 0.0, 0.0, 0.0},
        {"mass 0 counts as 1", oneAxis(0, 1, 0, 0), 10.0, 10.0, 0.04, 0.00016},
        {"mass 0.001 counts as 1", oneAxis(0.001, 1, 0, 0), 10.0, 10.0, 0.04, 0.00016},
        {"upper clamp", oneAxis(2, 1, 0, 0, 1, 0.01), 1000.0, 500.0, 0.01, 0.00004},
        {"lower clamp", oneAxis(2, 1, 0, 0, 1, 0.01), -1000.0, -500.0, -0.01, -0.00004},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        AdmittanceControl law(kT);
        law.setControlParam(k.param);
        law.updateFtFeedback(Vector6{k.feedback, 0, 0, 0, 0, 0});
        law.execute();
        Vector6 x, v, a;
        law.getResult(x, v, a);
        EXPECT_NEAR(a[0], k.acc, 1e-12);
        EXPECT_NEAR(v[0], k.vel, 1e-12);
        EXPECT_NEAR(x[0], k.pos, 1e-15);
    }
}

TEST(AdmittanceControlTest, DampingFloorNegativeStiffnessAndCrossedLimits) {
    {
        SCOPED_TRACE("damping 0 counts as 1, negative stiffness as 0");
        AdmittanceControl law(kT);
        law.setControlParam(oneAxis(1, 0, -50, 0));
        law.updateFtFeedback(Vector6{1, 0, 0, 0, 0, 0});
        law.execute();  // v1 = 0.004, x1 = 0.000016
        law.execute();  // a2 = (1 - 1 * 0.004 - 0) / 1
        Vector6 x, v, a;
        law.getResult(x, v, a);
        EXPECT_NEAR(a[0], 0.996, 1e-12);
    }
    {
        SCOPED_TRACE("crossed limits: the lower one wins");
        Param p = oneAxis(1, 1, 0, 0);
        p.velocityUpperLimit[0] = -0.5;
        p.velocityLowerLimit[0] = 0.2;
        AdmittanceControl law(kT);
        law.setControlParam(p);
        law.updateFtFeedback(Vector6{-100, 0, 0, 0, 0, 0});
        law.execute();
        Vector6 x, v, a;
        law.getResult(x, v, a);
        EXPECT_DOUBLE_EQ(v[0], 0.2);
    }
    {
        SCOPED_TRACE("after construction the zero limits hold it still");
        AdmittanceControl law(kT);
        law.updateFtFeedback(Vector6::Constant(50));
        law.execute();
        Vector6 x, v, a;
        law.getResult(x, v, a);
        EXPECT_EQ(v, Vector6());
        EXPECT_EQ(x, Vector6());
    }
}

// The gains the law settles with. The edge of each row is worked from the
// update's characteristic polynomial z^2 - (2 - b - c) z + (1 - b)
// (b = T B / M, c = T^2 K / M) at z = -1, where it crosses first:
// 4 - 2 b - c = 0, solved for the row's varied gain. Just inside the edge
// (a factor 0.001 away) the law, kicked once and iterated here, settles and
// the check takes the gains; just outside it its velocity grows every cycle
// and the check refuses them. The shipped defaults settle far inside.
TEST(AdmittanceControlTest, TheLawSettlesExactlyInsideItsEdgeAndTheCheckSaysSo) {
    enum Varied { kMass, kDamping, kStiffness };
    struct Row {
        const char* name;
        double M, B, K;  // the varied one is worked out from the edge
        Varied varied;
    };
    const Row rows[] = {
        {"translational mass, no spring", 40, 0, 0, kDamping},
        {"rotational mass, no spring", 2.5, 0, 0, kDamping},
        {"mass 0 is the law's 1", 0, 0, 0, kDamping},
        {"with a spring", 1, 0, 1e5, kDamping},
        {"a spring alone, damping 0 is the law's 1", 2, 0, 0, kStiffness},
        {"the mass under a damping", 0, 50, 0, kMass},
        {"the mass under a damping and a spring", 0, 50, 2e4, kMass},
    };
    // Velocity amplitude late over early, after one kick of 1 N.
    auto growth = [](double M, double B, double K) {
        AdmittanceControl law(kT);
        law.setControlParam(oneAxis(M, B, K, 0));
        law.updateFtFeedback(Vector6{1, 0, 0, 0, 0, 0});
        law.execute();
        law.updateFtFeedback(Vector6::Zero());
        constexpr int kTicks = 20000, kWindow = 200;
        double early = 0.0, late = 0.0;
        for (int t = 1; t < kTicks; ++t) {
            law.execute();
            Vector6 x, v, a;
            law.getResult(x, v, a);
            if (t < kWindow) early = std::max(early, std::fabs(v[0]));
            if (t >= kTicks - kWindow) late = std::max(late, std::fabs(v[0]));
        }
        return late / early;
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const double M = r.M > 0.001 ? r.M : 1.0, B = r.B > 0.001 ? r.B : 1.0, K = r.K;
        // 4 M = T (2 B + T K)
        const double edge = r.varied == kDamping ? (4.0 * M - kT * kT * K) / (2.0 * kT)
                            : r.varied == kStiffness ? (4.0 * M - 2.0 * kT * B) / (kT * kT)
                                                     : kT * (2.0 * B + kT * K) / 4.0;
        ASSERT_GT(edge, 0.0);
        for (const double factor : {0.999, 1.001}) {
            SCOPED_TRACE(factor);
            double m = r.M, b = r.B, k = r.K;
            (r.varied == kDamping ? b : r.varied == kStiffness ? k : m) = edge * factor;
            // A larger damping or stiffness, or a smaller mass, runs away.
            const bool settles = (factor < 1.0) == (r.varied != kMass);
            const double g = growth(m, b, k);
            if (settles) EXPECT_LT(g, 0.5) << "the kick dies out";
            else EXPECT_GT(g, 2.0) << "the kick grows";
            EXPECT_EQ(admittance::settles(m, b, k, kT), settles);
            admittance::Six mass{}, damp{}, stiff{};
            mass[4] = m;
            damp[4] = b;
            stiff[4] = k;
            const std::string why = admittance::runaway(mass, damp, stiff);
            EXPECT_EQ(why.empty(), settles) << why;
            if (!settles) { EXPECT_EQ(why.rfind("ry: ", 0), 0u) << why; }
        }
    }
    const RobotMotionPara::ForceControlPara shipped;
    EXPECT_EQ(admittance::runaway(shipped.mass, shipped.damp, shipped.stiff), "");
    EXPECT_LT(growth(shipped.mass[3], shipped.damp[3], shipped.stiff[3]), 0.5);
}

TEST(AdmittanceControlTest, AComponentSwitchedOffRelaxesThroughItsSpring) {
    AdmittanceControl law(kT);
    law.setControlParam(oneAxis(2, 8, 200, 0));
    law.updateFtFeedback(Vector6{10, 0, 0, 0, 0, 0});
    for (int n = 0; n < 300; ++n) law.execute();
    Vector6 x, v, a;
    law.getResult(x, v, a);
    ASSERT_GT(x[0], 0.04);
    law.setControlParam(oneAxis(2, 8, 200, 0, 0));  // switched off: error 0
    for (int n = 0; n < 3000; ++n) law.execute();
    law.getResult(x, v, a);
    EXPECT_NEAR(x[0], 0.0, 1e-9);
    EXPECT_NEAR(v[0], 0.0, 1e-9);
}

TEST(AdaptiveAdmittanceControlTest, StepResponsesOfTheAdaptiveTypes) {
    // A constant error e from rest. Variable damping: after the first step
    // the error rate is 0, so the damping holds at
    //   B_a = B / (c / (a target^2 + 1) + 1) * (c / (a e^2 + 1) + 1)
    // (the first step starts at v = 0, where the damping does not act), and
    // the response is the mass-spring-damper of B_a.
    const double a = 1.0, c = 3.0, e = 10.0;
    const double share = (c / (a * e * e + 1.0) + 1.0) / (c + 1.0);  // target 0
    struct Damped {
        const char* name;
        double M, Ba, K;
    } const damped[] = {
        {"underdamped", 2.0, 8.0, 200.0},
        {"critically damped", 2.0, 40.0, 200.0},
        {"overdamped", 2.0, 60.0, 200.0},
    };
    for (const Damped& d : damped) {
        SCOPED_TRACE(d.name);
        AdaptiveAdmittanceControl law(kT);
        law.setControlParam(oneAxis(d.M, d.Ba / share, d.K, 0.0));
        AdaptiveAdmittanceControl::AdaptiveModelParam model;
        model.errorWeight[0] = a;
        model.dampingScale[0] = c;
        law.setAdaptiveModelParam(model);
        law.switchAdaptiveType(AdaptiveAdmittanceControl::kVariableDamping);
        law.updateFtFeedback(Vector6{e, 0, 0, 0, 0, 0});
        double peak = 0.0;
        for (int n = 1; n <= 500; ++n) peak = std::max(peak, std::fabs(closedForm(d.M, d.Ba, d.K, e, n * kT)));
        Vector6 x, v, acc;
        for (int n = 1; n <= 500; ++n) {
            law.execute();
            law.getResult(x, v, acc);
            ASSERT_NEAR(x[0], closedForm(d.M, d.Ba, d.K, e, n * kT), 0.02 * peak) << "step " << n;
        }
    }
    {
        // Adaptive PI: x is the command itself, u_n = P2 e n T + (P0 + P1 e^2) e,
        // a ramp from the proportional step.
        SCOPED_TRACE("adaptive PI ramps from its proportional step");
        const double P0 = 0.002, P1 = 1e-5, P2 = 0.05, err = 4.0;
        AdaptiveAdmittanceControl law(kT);
        law.setControlParam(oneAxis(1, 1, 0, 0));
        AdaptiveAdmittanceControl::AdaptivePIParam pi;
        pi.proportionalGain[0] = P0;
        pi.proportionalErrorGain[0] = P1;
        pi.integralGain[0] = P2;
        ASSERT_EQ(law.setAdaptivePIParan(pi), 0);
        law.switchAdaptiveType(AdaptiveAdmittanceControl::kAdaptivePI);
        law.updateFtFeedback(Vector6{err, 0, 0, 0, 0, 0});
        Vector6 x, v, acc;
        for (int n = 1; n <= 250; ++n) {
            law.execute();
            law.getResult(x, v, acc);
            ASSERT_NEAR(x[0], P2 * err * n * kT + (P0 + P1 * err * err) * err, 1e-12) << "step " << n;
            if (n > 1) { ASSERT_NEAR(v[0], P2 * err, 1e-9) << "the ramp's slope"; }
        }
    }
}

TEST(AdaptiveAdmittanceControlTest, VariableDampingLowersTheDampingWithTheError) {
    // M 1, B 10, K 0; a 1, b 0, c 3; target 0; e = 2 each step.
    // Step 1: a = 2, v = 0.008. Step 2: q = a e^2 = 4,
    // B_a = 10 / (3 / 1 + 1) * (3 / 5 + 1) = 4, a = 2 - 4 * 0.008 = 1.968.
    AdaptiveAdmittanceControl law(kT);
    law.setControlParam(oneAxis(1, 10, 0, 0));
    AdaptiveAdmittanceControl::AdaptiveModelParam model;
    model.errorWeight[0] = 1;
    model.dampingScale[0] = 3;
    law.setAdaptiveModelParam(model);
    law.switchAdaptiveType(AdaptiveAdmittanceControl::kVariableDamping);
    law.updateFtFeedback(Vector6{2, 0, 0, 0, 0, 0});
    law.execute();
    law.execute();
    Vector6 x, v, a;
    law.getResult(x, v, a);
    EXPECT_NEAR(a[0], 1.968, 1e-12);
    EXPECT_NEAR(v[0], 0.008 + 1.968 * kT, 1e-12);
}

// Variable damping with a weight on the error rate: B 10, c 3, b 1e-4,
// a 0, target 0, so B_a = B / (c + 1) * (c / (b de^2 + 1) + 1).
void weighTheRate(AdaptiveAdmittanceControl& law) {
    law.setControlParam(oneAxis(1, 10, 0, 0, 1, 1e3));
    AdaptiveAdmittanceControl::AdaptiveModelParam model;
    model.errorRateWeight[0] = 1e-4;
    model.dampingScale[0] = 3;
    law.setAdaptiveModelParam(model);
    law.switchAdaptiveType(AdaptiveAdmittanceControl::kVariableDamping);
}

const double kBadSamples[] = {std::nan(""), HUGE_VAL, -HUGE_VAL};

TEST(AdaptiveAdmittanceControlTest, ABadForceSampleLeavesTheErrorRateOfLaterTicksAlone) {
    // A constant error of 2 around one bad sample: from the tick after it
    // the rate is taken against the last good error again, 0, so B_a = B
    // and the acceleration is 2 - B v of the tick before, a number.
    for (double bad : kBadSamples) {
        SCOPED_TRACE(bad);
        AdaptiveAdmittanceControl law(kT);
        weighTheRate(law);
        law.updateFtFeedback(Vector6{2, 0, 0, 0, 0, 0});
        for (int n = 0; n < 3; ++n) law.execute();
        law.updateFtFeedback(Vector6{bad, 0, 0, 0, 0, 0});
        law.execute();
        law.updateFtFeedback(Vector6{2, 0, 0, 0, 0, 0});
        Vector6 x, v, a;
        for (int n = 1; n <= 15; ++n) {
            law.getResult(x, v, a);
            const double expected = 2.0 - 10.0 * v[0];
            law.execute();
            law.getResult(x, v, a);
            ASSERT_TRUE(std::isfinite(a[0])) << "tick " << n << " after the bad sample";
            ASSERT_NEAR(a[0], expected, 1e-9 * std::fabs(expected)) << "tick " << n << " after the bad sample";
        }
    }
}

TEST(AdaptiveAdmittanceControlTest, AResetStartsTheErrorRateAfreshAsAtConstruction) {
    // An earlier session that ended on a steady error or on a bad sample:
    // after init the law answers an error sequence exactly as a new one.
    const double earlierLast[] = {50.0, kBadSamples[0], kBadSamples[1], kBadSamples[2]};
    const double errors[] = {2, 3, 1, -4, 0.5, 6, 6, -2, 1, 0};
    for (double last : earlierLast) {
        SCOPED_TRACE(last);
        AdaptiveAdmittanceControl law(kT);
        weighTheRate(law);
        for (double e : {7.0, -3.0, last}) {
            law.updateFtFeedback(Vector6{e, 0, 0, 0, 0, 0});
            law.execute();
        }
        law.init();
        AdaptiveAdmittanceControl fresh(kT);
        weighTheRate(fresh);
        for (double e : errors) {
            law.updateFtFeedback(Vector6{e, 0, 0, 0, 0, 0});
            fresh.updateFtFeedback(Vector6{e, 0, 0, 0, 0, 0});
            law.execute();
            fresh.execute();
            Vector6 x, v, a, xf, vf, af;
            law.getResult(x, v, a);
            fresh.getResult(xf, vf, af);
            ASSERT_EQ(x[0], xf[0]) << "error " << e;
            ASSERT_EQ(v[0], vf[0]) << "error " << e;
            ASSERT_EQ(a[0], af[0]) << "error " << e;
        }
    }
}

TEST(AdaptiveAdmittanceControlTest, AdaptivePITakesTheRateOfItsCommand) {
    // P0 1, P1 0.5, P2 10, e = 2. Step 1: I = 0.008, u = 10 * 0.008 + 3 * 2 = 6.08,
    // v = u / T = 1520, x = 6.08, a = 1520 / T. Step 2: I = 0.016, u = 6.16,
    // v = 0.08 / T = 20, x = 6.16, a = (20 - 1520) / T.
    AdaptiveAdmittanceControl law(kT);
    law.setControlParam(oneAxis(1, 1, 0, 0, 1, 0.01));  // the clamp must not apply
    AdaptiveAdmittanceControl::AdaptivePIParam pi;
    pi.proportionalGain[0] = 1;
    pi.proportionalErrorGain[0] = 0.5;
    pi.integralGain[0] = 10;
    ASSERT_EQ(law.setAdaptivePIParan(pi), 0);
    law.switchAdaptiveType(AdaptiveAdmittanceControl::kAdaptivePI);
    law.init();
    law.updateFtFeedback(Vector6{2, 0, 0, 0, 0, 0});
    const double expected[2][3] = {{6.08, 1520, 1520 / kT}, {6.16, 20, (20 - 1520) / kT}};
    for (const auto& e : expected) {
        law.execute();
        Vector6 x, v, a;
        law.getResult(x, v, a);
        EXPECT_NEAR(x[0], e[0], 1e-9);
        EXPECT_NEAR(v[0], e[1], 1e-6);
        EXPECT_NEAR(a[0], e[2], 1e-3);
    }
    AdaptiveAdmittanceControl::AdaptivePIParam bad = pi;
    bad.integralGain[4] = -1e-9;
    EXPECT_EQ(law.setAdaptivePIParan(bad), -1);
    EXPECT_EQ(law.getAdaptivePIParam().integralGain[4], 0.0) << "the old record stays";
    AdaptiveAdmittanceControl::AdaptivePIDParam badPid;
    badPid.velocityGainLeakage[5] = -1;
    EXPECT_EQ(law.setAdaptivePIDParam(badPid), -1);
}

TEST(AdaptiveAdmittanceControlTest, AdaptivePIDCommandFromItsAdaptedGains) {
    {
        // G0 1, G1 0.5, G2 0.1, G3 2, G4 0.3; e = 2; measured velocity 0.4
        // negated (direction 1): v_f = -0.4; s = 2 + 0.2 = 2.2;
        // u = 2 * 2 + 0.1 + 0.3 * 0.4 = 4.22, v = u / T.
        AdaptiveAdmittanceControl law(kT);
        law.setControlParam(oneAxis(1, 1, 0, 0));
        AdaptiveAdmittanceControl::AdaptivePIDParam g;
        g.combinedErrorWeight[0] = 1;
        g.combinedVelocityWeight[0] = 0.5;
        g.offsetBase[0] = 0.1;
        g.errorGainBase[0] = 2;
        g.velocityGainBase[0] = 0.3;
        g.offsetIntegralRate[0] = 1;  // h0 gains X0 = s T = 0.0088
        ASSERT_EQ(law.setAdaptivePIDParam(g), 0);
        law.switchAdaptiveType(AdaptiveAdmittanceControl::kAdaptivePID);
        law.updateFtFeedback(Vector6{2, 0, 0, 0, 0, 0});
        law.updateVeocityFeedback(Vector6{0.4, 0, 0, 0, 0, 0});
        law.execute();
        Vector6 x, v, a;
        law.getResult(x, v, a);
        EXPECT_NEAR(x[0], 4.22 + 0.0088, 1e-12);
        EXPECT_NEAR(v[0], (4.22 + 0.0088) / kT, 1e-9);
    }
}

TEST(AdaptiveAdmittanceControlTest, LeakageBleedsEachGainByTheIntegralOfItsPastValues) {
    // One gain at a time with a leakage of 5, everything else 0 (so s = 0
    // and the adaptation terms vanish). Xk grows by the previous step's h
    // times T, and u follows h: step 1 h = base; step 2 h = base (1 - 5 T);
    // step 3 h = base - 5 T (base + h2). With u = x exactly (the position
    // integral of the command's rate) the displacement shows u.
    using PID = AdaptiveAdmittanceControl::AdaptivePIDParam;
    struct Case {
        const char* name;
        AdaptiveAdmittanceControl::Group PID::*base;
        AdaptiveAdmittanceControl::Group PID::*leakage;
        double baseValue;
        double force, velocity;  // measured, direction 1: e = force, v_f = -velocity
        double perGain;          // u = perGain * h
    };
    const Case cases[] = {
        {"offset h0 (G11)", &PID::offsetBase, &PID::offsetLeakage, 0.1, 0.0, 0.0, 1.0},
        {"error gain h1 (G12)", &PID::errorGainBase, &PID::errorGainLeakage, 2.0, 2.0, 0.0, 2.0},
        {"velocity gain h2 (G13)", &PID::velocityGainBase, &PID::velocityGainLeakage, 0.3, 0.0, 0.4, 0.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AdaptiveAdmittanceControl law(kT);
        law.setControlParam(oneAxis(1, 1, 0, 0));
        PID g;
        (g.*c.base)[0] = c.baseValue;
        (g.*c.leakage)[0] = 5.0;
        ASSERT_EQ(law.setAdaptivePIDParam(g), 0);
        law.switchAdaptiveType(AdaptiveAdmittanceControl::kAdaptivePID);
        law.updateFtFeedback(Vector6{c.force, 0, 0, 0, 0, 0});
        law.updateVeocityFeedback(Vector6{c.velocity, 0, 0, 0, 0, 0});
        const double h1 = c.baseValue;
        const double h2 = c.baseValue - 5.0 * kT * h1;
        const double h3 = c.baseValue - 5.0 * kT * (h1 + h2);
        const double expected[] = {h1, h2, h3};
        Vector6 x, v, a;
        double previous = 0.0;
        for (double h : expected) {
            law.execute();
            law.getResult(x, v, a);
            EXPECT_NEAR(x[0], c.perGain * h, 1e-12);
            EXPECT_NEAR(v[0], (c.perGain * h - previous) / kT, 1e-8);
            previous = c.perGain * h;
        }
        EXPECT_LT(x[0], c.perGain * c.baseValue) << "the leakage bled the gain";
        // init empties the accumulators (and the feedback): the first step
        // is the base again.
        law.init();
        law.updateFtFeedback(Vector6{c.force, 0, 0, 0, 0, 0});
        law.updateVeocityFeedback(Vector6{c.velocity, 0, 0, 0, 0, 0});
        law.execute();
        law.getResult(x, v, a);
        EXPECT_NEAR(x[0], c.perGain * c.baseValue, 1e-12);
    }
    {
        SCOPED_TRACE("any other type value runs the PID law");
        AdaptiveAdmittanceControl law(kT);
        law.setControlParam(oneAxis(1, 1, 0, 0));
        PID g;
        g.offsetBase[0] = 0.1;
        g.offsetLeakage[0] = 5;
        law.setAdaptivePIDParam(g);
        law.switchAdaptiveType(static_cast<AdaptiveAdmittanceControl::AdaptiveType>(7));
        law.execute();
        law.execute();
        Vector6 x, v, a;
        law.getResult(x, v, a);
        // h0 = 0.1 - 5 * 0.1 * 0.004 = 0.098, v = (0.098 - 0.1) / T = -0.5.
        EXPECT_NEAR(x[0], 0.098, 1e-12);
        EXPECT_NEAR(v[0], -0.5, 1e-9);
    }
}

// The variable-damping law as written, iterated here for one component:
//   de = (e - e_prev) / T,  q = b de^2 + a e^2,
//   B_a = B / (c / (a t^2 + 1) + 1) * (c / (q + 1) + 1),
//   v += (e - B_a v - K x) / M T,  x += v T
// (mass and damping at or below 0.001 count as 1), no velocity clamp.
struct VariableDampingLaw {
    double M, B, K, a, b, c, t;
    double v = 0.0, x = 0.0, previous = 0.0;
    void step(double e) {
        const double m = M > 0.001 ? M : 1.0, damping = B > 0.001 ? B : 1.0;
        const double de = (e - previous) / kT;
        const double q = b * de * de + a * e * e;
        const double Ba = damping / (c / (a * t * t + 1.0) + 1.0) * (c / (q + 1.0) + 1.0);
        v += (e - Ba * v - K * x) / m * kT;
        x += v * kT;
        previous = e;
    }
};

// The damping peaks at B (c + 1) where the force sits on a large target
// with the error weighted (a t^2 = 1e12 here), so the edge of the scale is
//   c = (4 M - T^2 K) / (2 T B) - 1.
// A factor 0.001 inside it the law, kicked once and iterated here, settles
// and the setter takes the weights; a factor 0.001 past it the kick grows
// every cycle and the setter refuses them with its reason. Without a
// weight on the error (a = 0) the damping never passes B: any scale is
// taken and settles. Where taken, the controller steps as iterated here.
TEST(AdaptiveAdmittanceControlTest, VariableDampingIsHeldToTheEdgeOfItsPeakDamping) {
    struct Row {
        const char* name;
        double M, B, K, a;
    };
    const Row rows[] = {
        {"translational gains", 40, 50, 0, 1},
        {"rotational gains", 2.5, 2, 0, 1},
        {"with a spring", 2.5, 50, 1e5, 1},
        {"mass 0 is the law's 1", 0, 10, 0, 1},
        {"damping 0 is the law's 1", 2.5, 0, 0, 1},
        {"no weight on the error", 2.5, 50, 0, 0},
    };
    constexpr double kTarget = 1e6, kRateWeight = 1e-4;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const double M = r.M > 0.001 ? r.M : 1.0, B = r.B > 0.001 ? r.B : 1.0;
        const double edge = (4.0 * M - kT * kT * r.K) / (2.0 * kT * B) - 1.0;
        ASSERT_GT(edge, 0.0);
        for (const double factor : {0.999, 1.001}) {
            SCOPED_TRACE(factor);
            const double c = r.a > 0.0 ? (edge + 1.0) * factor - 1.0 : 1e6 * factor;
            const bool settles = r.a == 0.0 || factor < 1.0;
            VariableDampingLaw law{r.M, r.B, r.K, r.a, kRateWeight, c, kTarget};
            AdaptiveAdmittanceControl control(kT);
            control.setControlParam(oneAxis(r.M, r.B, r.K, kTarget));
            AdaptiveAdmittanceControl::AdaptiveModelParam model;
            model.errorWeight[0] = r.a;
            model.errorRateWeight[0] = kRateWeight;
            model.dampingScale[0] = c;
            const std::string why = control.refusalOf(model);
            EXPECT_EQ(why.empty(), settles) << why;
            EXPECT_EQ(control.setAdaptiveModelParam(model), settles ? 0 : -1);
            if (!settles) { EXPECT_EQ(why.rfind("x: the variable-damping law raises damping", 0), 0u) << why; }
            control.switchAdaptiveType(AdaptiveAdmittanceControl::kVariableDamping);
            // One kick of 1 N, then the force on its target.
            constexpr int kTicks = 20000, kWindow = 200;
            double early = 0.0, late = 0.0;
            for (int n = 0; n < kTicks; ++n) {
                const double e = n == 0 ? 1.0 : 0.0;
                law.step(e);
                if (n < kWindow) early = std::max(early, std::fabs(law.v));
                if (n >= kTicks - kWindow) late = std::max(late, std::fabs(law.v));
                if (!settles || n >= 400) continue;
                control.updateFtFeedback(Vector6{kTarget + e, 0, 0, 0, 0, 0});
                control.execute();
                Vector6 x, v, acc;
                control.getResult(x, v, acc);
                ASSERT_NEAR(v[0], law.v, 1e-9 * std::max(1.0, std::fabs(law.v))) << "tick " << n;
            }
            if (settles) EXPECT_LT(late / early, 0.5) << "the kick dies out";
            else EXPECT_GT(late / early, 2.0) << "the kick grows";
        }
    }
    {
        SCOPED_TRACE("weights below 0 or no number");
        AdaptiveAdmittanceControl control(kT);
        control.setControlParam(oneAxis(2.5, 2, 0, 0));
        const double nan = std::nan("");
        const std::array<double, 3> bad[] = {{-1, 0, 1}, {1, -1e-9, 1}, {1, 0, -0.5}, {nan, 0, 1}, {1, 0, HUGE_VAL}};
        for (const auto& w : bad) {
            AdaptiveAdmittanceControl::AdaptiveModelParam model;
            model.errorWeight[3] = w[0];
            model.errorRateWeight[3] = w[1];
            model.dampingScale[3] = w[2];
            EXPECT_EQ(control.setAdaptiveModelParam(model), -1);
            EXPECT_EQ(control.refusalOf(model).rfind("rx: the variable-damping weights", 0), 0u)
                << control.refusalOf(model);
        }
    }
}

// Weights stored once hold every later set of gains to the same rule: with
// the error weighted (a > 0) and scale c the peak damping is B (c + 1), so
// for mass M and stiffness K the damping's edge is
//   B = (4 M / T - T K) / (2 (c + 1)).
// Gains a factor 0.001 inside it are taken; past it they are refused with
// the reason, and the gains in force (and the target with them) stay. With
// no weight on the error the edge is the fixed-gain law's (c counts not).
TEST(AdaptiveAdmittanceControlTest, GainsSetAfterTheWeightsAreHeldToThePeakDampingRule) {
    struct Row {
        const char* name;
        double M, K, a, c;
    };
    const Row rows[] = {
        {"translational, error weighted", 40, 0, 1, 3},
        {"rotational with a spring, error weighted", 2.5, 1e5, 0.5, 1},
        {"no weight on the error: the fixed-gain edge", 2.5, 0, 0, 5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const double peakShare = r.a > 0.0 ? r.c + 1.0 : 1.0;
        const double edge = (4.0 * r.M / kT - kT * r.K) / (2.0 * peakShare);
        ASSERT_GT(edge, 0.01);
        AdaptiveAdmittanceControl control(kT);
        const Param first = oneAxis(r.M, edge / 10.0, r.K, 1.0);
        ASSERT_EQ(0, control.setControlParam(first));
        AdaptiveAdmittanceControl::AdaptiveModelParam model;
        model.errorWeight[0] = r.a;
        model.dampingScale[0] = r.c;
        ASSERT_EQ(0, control.setAdaptiveModelParam(model));
        for (const double factor : {0.999, 1.001}) {
            SCOPED_TRACE(factor);
            const bool taken = factor < 1.0;
            const Param next = oneAxis(r.M, edge * factor, r.K, 2.0);
            const std::string why = control.refusalOf(next);
            EXPECT_EQ(why.empty(), taken) << why;
            EXPECT_EQ(taken ? 0 : -1, control.setControlParam(next));
            const Param& inForce = control.getControlParam();
            EXPECT_EQ(taken ? edge * factor : edge / 10.0, inForce.virtualDamping[0]);
            EXPECT_EQ(taken ? 2.0 : 1.0, inForce.targetForce[0]);
            if (!taken) { EXPECT_EQ(0u, why.rfind("x: the variable-damping law raises damping", 0)) << why; }
            if (taken) { ASSERT_EQ(0, control.setControlParam(first)); }
        }
    }
}

// The PID law's leakage G feeds the gain it bleeds back into itself: with
// no error, h_1 = base and h_n = base - G T (h_1 + ... + h_{n-1}), so
// h_{n+1} = (1 - G T) h_n, settling exactly while G T < 2. Iterated here
// for G a factor 0.001 either side of 2 / T and on it (where it flips for
// ever): the setter takes only the settling one, and the controller's
// command follows the recursion there.
TEST(AdaptiveAdmittanceControlTest, PIDLeakageIsHeldBelowTheEdgeWhereItsGainFlipsAndGrows) {
    using PID = AdaptiveAdmittanceControl::AdaptivePIDParam;
    struct Leak {
        const char* name;
        AdaptiveAdmittanceControl::Group PID::*base;
        AdaptiveAdmittanceControl::Group PID::*leakage;
    } const leaks[] = {
        {"G11", &PID::offsetBase, &PID::offsetLeakage},
        {"G12", &PID::errorGainBase, &PID::errorGainLeakage},
        {"G13", &PID::velocityGainBase, &PID::velocityGainLeakage},
    };
    const double edge = 2.0 / kT;
    struct Row {
        double factor;
        bool settles;
        double growth;  // |h| late over early, bound
    } const rows[] = {{0.999, true, 0.5}, {1.0, false, 0.0}, {1.001, false, 2.0}};
    for (const Leak& l : leaks) {
        SCOPED_TRACE(l.name);
        for (const Row& r : rows) {
            SCOPED_TRACE(r.factor);
            const double G = edge * r.factor, base = 0.1;
            PID g;
            (g.*l.base)[2] = base;
            (g.*l.leakage)[2] = G;
            AdaptiveAdmittanceControl control(kT);
            control.setControlParam(oneAxis(1, 1, 0, 0));
            EXPECT_EQ(control.setAdaptivePIDParam(g), r.settles ? 0 : -1);
            const std::string why = AdaptiveAdmittanceControl::refusalOf(g);
            EXPECT_EQ(why.empty(), r.settles) << why;
            if (!r.settles) { EXPECT_EQ(why.rfind("z: the ", 0), 0u) << why; }
            control.switchAdaptiveType(AdaptiveAdmittanceControl::kAdaptivePID);
            constexpr int kTicks = 20000, kWindow = 200;
            double sum = 0.0, early = 0.0, late = 0.0;
            for (int n = 0; n < kTicks; ++n) {
                const double h = base - G * kT * sum;
                sum += h;
                if (n < kWindow) early = std::max(early, std::fabs(h));
                if (n >= kTicks - kWindow) late = std::max(late, std::fabs(h));
                if (!r.settles || n >= 400 || l.leakage != &PID::offsetLeakage) continue;
                control.execute();  // no error: the command is h0
                Vector6 x, v, a;
                control.getResult(x, v, a);
                ASSERT_NEAR(x[2], h, 1e-12) << "tick " << n;
            }
            if (r.settles) EXPECT_LT(late / early, r.growth) << "the gain settles";
            else if (r.growth > 0.0) EXPECT_GT(late / early, r.growth) << "the gain grows";
            else EXPECT_GT(late / early, 0.5) << "on the edge the gain flips without settling";
        }
    }
}

TEST(AdaptiveAdmittanceControlTest, StepsAllocateNothing) {
    AdaptiveAdmittanceControl law(kT);
    law.setControlParam(oneAxis(1, 1, 10, 0));
    law.updateFtFeedback(Vector6::Constant(3));
    brix::test::ThreadAllocScope scope;
    for (int type = 0; type < 4; ++type) {
        law.switchAdaptiveType(static_cast<AdaptiveAdmittanceControl::AdaptiveType>(type));
        law.init();
        for (int n = 0; n < 50; ++n) law.execute();
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace rc::control
