#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "AllocCounter.h"
#include "common/ArmJoints.h"
#include "rtl/observer/AdaptiveCollision.h"
#include "rtl/observer/CollisionBase.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using v::rtl::AdaptiveCollision;
using v::rtl::AdaptiveCollisionInputs;
using v::rtl::CollisionBase;
using v::rtl::CollisionInputs;
using v::rtl::CollisionResult;

using v::mbl::PI;
constexpr double kT = 0.004;  // s
constexpr int kJoints = v::common::kArmJoints;

// The detector's filters written out from their difference equations, to
// predict what one joint or base channel sees.
struct FirstOrder {
    double fc;
    double y = 0.0;
    double step(double x) {
        const double c = std::exp(-2.0 * PI * fc * kT);
        y = c * y + (1.0 - c) * x;
        return y;
    }
};
struct SecondOrder {
    double fc;
    double zeta;
    double y1 = 0.0, y2 = 0.0;
    double step(double x) {
        const double w = 2.0 * PI * fc;
        const double a = std::exp(-zeta * w * kT);
        const double c = std::cos(w * kT * std::sqrt(1.0 - zeta * zeta));
        const double m = std::exp(-2.0 * zeta * w * kT);
        const double y = (1.0 - 2.0 * a * c + m) * x + 2.0 * a * c * y1 - m * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};
// One joint channel: slow 4 Hz first order, fast 15 Hz / 0.707 second order.
struct JointModel {
    FirstOrder slow{4.0};
    SecondOrder fast{15.0, 0.707};
    double l = 0.0, d = 0.0;
    void step(double r) {
        l = slow.step(r);
        d = fast.step(r) - l;
    }
};

CollisionInputs quietInputs(double jointThreshold) {
    CollisionInputs in;
    for (int i = 0; i < kJoints; ++i) in.jointThreshold[static_cast<std::size_t>(i)] = jointThreshold;
    return in;
}

void setResidual(CollisionInputs& in, std::size_t joint, double r) {
    // Expected torque 2 N m above the measured one by r.
    in.expectedTorque[joint] = 2.0 + r;
    in.measuredJoint[joint][CollisionInputs::kTorque] = 2.0;
}

class CollisionBaseTest : public ::testing::Test {
protected:
    void SetUp() override { detector.setInitParams(kT, kJoints); }
    CollisionResult step(const CollisionInputs& in) {
        detector.setCollisionInputs(in);
        detector.execute();
        return detector.getResult();
    }
    CollisionBase detector;
};

TEST(CollisionLevelTest, FactorOfEachLevel) {
    struct Case {
        const char* name;
        double level;
        double factor;
    };
    const Case cases[] = {
        {"off", 0.0, 1.0},
        {"below the off band", 0.00005, 1.0},
        {"level 1 capped", 1.0, 5.0},
        {"level 2", 2.0, 7.5 / 2.0 + 0.5},
        {"level 3", 3.0, 3.0},
        {"level 5", 5.0, 2.0},
        {"level 10", 10.0, 1.25},
        {"level 15", 15.0, 1.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(CollisionBase::levelFactor(c.level), c.factor) << c.name;
}

TEST_F(CollisionBaseTest, JointTripsOnTheFirstTickItsFilteredResidualPassesTheScaledThreshold) {
    // A residual step held for 40 ticks; the detector must trip exactly on
    // the tick where the written-out filters first pass factor x threshold,
    // through the path named. Threshold 5 N m.
    struct Case {
        const char* name;
        unsigned level;
        double residual;
        bool viaSlowPath;  // else the fast-minus-slow path trips first
    };
    const Case cases[] = {
        // On a held step the second-order path lags the first-order one
        // before it overshoots, and their difference never passes the slow
        // output: a held residual always trips through the slow path.
        {"small step, level 3", 3, 16.0, true},
        {"small step, level 15", 15, 5.5, true},
        {"large step, level 3", 3, 60.0, true},
        {"large step, level 1", 1, 150.0, true},
    };
    constexpr double kThreshold = 5.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        detector.setInitParams(kT, kJoints);
        detector.setCollisionLevel(c.level);
        const double t = CollisionBase::levelFactor(c.level) * kThreshold;
        CollisionInputs in = quietInputs(kThreshold);
        setResidual(in, 2, c.residual);
        JointModel model;
        int expectedTick = -1;
        bool slowTrip = false;
        for (int k = 0; k < 40 && expectedTick < 0; ++k) {
            model.step(c.residual);
            if (std::fabs(model.l) > t || std::fabs(model.d) > t) {
                expectedTick = k;
                slowTrip = std::fabs(model.l) > t;
            }
        }
        ASSERT_GE(expectedTick, 0) << "the case never trips";
        EXPECT_EQ(slowTrip, c.viaSlowPath);
        for (int k = 0; k <= expectedTick; ++k) {
            const CollisionResult r = step(in);
            if (k < expectedTick) {
                ASSERT_FALSE(r.collided) << "tick " << k;
            } else {
                EXPECT_TRUE(r.collided) << "tick " << k;
                EXPECT_EQ(r.source, 3);
            }
        }
        EXPECT_NEAR(detector.jointChannel(2).slowOutput, model.l, 1e-9);
        EXPECT_NEAR(detector.jointChannel(2).difference, model.d, 1e-9);
        EXPECT_DOUBLE_EQ(detector.jointChannel(2).threshold, t);
    }
}

TEST_F(CollisionBaseTest, ASlowlyGrowingResidualTripsThroughTheSlowPath) {
    // A ramp of 0.05 N m per tick: the difference of the two filters stays
    // near the ramp's lag difference, far below the threshold, while the
    // slow output climbs past it.
    detector.setCollisionLevel(15);  // factor 1
    constexpr double kThreshold = 5.0;
    CollisionInputs in = quietInputs(kThreshold);
    JointModel model;
    int tripped = -1;
    for (int k = 0; k < 400 && tripped < 0; ++k) {
        const double r = 0.05 * (k + 1);
        setResidual(in, 0, r);
        model.step(r);
        const CollisionResult res = step(in);
        if (res.collided) {
            tripped = k;
            EXPECT_EQ(res.source, 1);
        }
    }
    ASSERT_GE(tripped, 0);
    EXPECT_GT(std::fabs(model.l), kThreshold);
    EXPECT_LT(std::fabs(model.d), kThreshold);
}

TEST_F(CollisionBaseTest, AnImpactAndItsReboundTripThroughTheDifferencePath) {
    // 8 ticks of +S and 8 of -S: the 15 Hz path follows the reversal, the
    // 4 Hz path lags it, and their difference passes a threshold the slow
    // output never reaches. S = 10 N m against 6 N m.
    detector.setCollisionLevel(15);
    constexpr double kThreshold = 6.0;
    constexpr double kImpact = 10.0;
    constexpr int kHalf = 8;
    CollisionInputs in = quietInputs(kThreshold);
    JointModel model;
    int expected = -1;
    double slowPeak = 0.0;
    for (int k = 0; k < 4 * kHalf && expected < 0; ++k) {
        model.step(k < kHalf ? kImpact : (k < 2 * kHalf ? -kImpact : 0.0));
        slowPeak = std::max(slowPeak, std::fabs(model.l));
        if (std::fabs(model.d) > kThreshold) expected = k;
    }
    ASSERT_GE(expected, kHalf) << "the difference path does not trip on the rebound";
    ASSERT_LT(slowPeak, kThreshold) << "the slow path would trip as well";
    for (int k = 0; k <= expected; ++k) {
        setResidual(in, 1, k < kHalf ? kImpact : -kImpact);
        const CollisionResult r = step(in);
        ASSERT_EQ(r.collided, k == expected) << "tick " << k;
    }
    EXPECT_EQ(detector.getResult().source, 2);

    // A one-tick spike: the slow output takes 1 - e^(-2 pi 4 T) of it at
    // once, and the difference peaks two ticks later only a hair above
    // that; a threshold between the two trips through the difference.
    detector.setInitParams(kT, kJoints);
    JointModel spike;
    spike.step(12.0);
    const double first = std::fabs(spike.l);
    spike.step(0.0);
    spike.step(0.0);
    const double peak = std::fabs(spike.d);
    ASSERT_GT(peak, first);
    const double between = 0.5 * (first + peak);
    in = quietInputs(between);
    const double residuals[3] = {12.0, 0.0, 0.0};
    for (int k = 0; k < 3; ++k) {
        setResidual(in, 1, residuals[k]);
        ASSERT_EQ(step(in).collided, k == 2) << "tick " << k;
    }
    EXPECT_LT(std::fabs(detector.jointChannel(1).slowOutput), between);
}

TEST_F(CollisionBaseTest, TheLowestTrippedJointIsReportedAndLaterChannelsAreNotStepped) {
    detector.setCollisionLevel(15);
    CollisionInputs in = quietInputs(5.0);
    setResidual(in, 1, 100.0);  // joint 2
    setResidual(in, 3, 100.0);  // joint 4
    in.baseCheck = true;
    in.baseThreshold = {25.0, 25.0};
    in.baseObserved = {1000.0, 1000.0};
    const CollisionResult r = step(in);
    EXPECT_TRUE(r.collided);
    EXPECT_EQ(r.source, 2);
    // Joint 4 and the base filters were not stepped in this tick.
    EXPECT_EQ(detector.jointChannel(3).slowOutput, 0.0);
    EXPECT_EQ(detector.baseChannel(0).slowOutput, 0.0);
}

TEST_F(CollisionBaseTest, BaseNeedsTheThresholdOnTheSlowPathAndThreeOnTheDifference) {
    // One tick of a base residual r: slow = (1 - e^(-2 pi 1 T)) r, fast =
    // (1 - e^(-2 pi 50 T)) r. Level 15 (factor 1), force threshold 25 N.
    const double slowGain = 1.0 - std::exp(-2.0 * PI * 1.0 * kT);
    const double fastGain = 1.0 - std::exp(-2.0 * PI * 50.0 * kT);
    const double diffGain = fastGain - slowGain;
    struct Case {
        const char* name;
        double residual;
        bool trips;
    };
    const Case cases[] = {
        {"difference above one but below three thresholds", 2.0 * 25.0 / diffGain, false},
        {"difference just below three thresholds", 3.0 * 25.0 / diffGain * 0.999, false},
        {"difference just above three thresholds", 3.0 * 25.0 / diffGain * 1.001, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        detector.setInitParams(kT, kJoints);
        detector.setCollisionLevel(15);
        CollisionInputs in = quietInputs(5.0);
        in.baseCheck = true;
        in.baseThreshold = {25.0, 25.0};
        in.baseReference = {0.0, 0.0};
        in.baseObserved = {c.residual, 0.0};
        const CollisionResult r = step(in);
        EXPECT_EQ(r.collided, c.trips);
        if (c.trips) {
            EXPECT_EQ(r.source, CollisionResult::kBaseSource);
        }
        EXPECT_NEAR(detector.baseChannel(0).difference, -diffGain * c.residual, 1e-9);
        EXPECT_DOUBLE_EQ(detector.baseChannel(0).threshold3, 75.0);
    }

    // A held moment residual of 30 N m against 25 N m trips through the slow
    // path on the first tick its 1 Hz output passes 25.
    detector.setInitParams(kT, kJoints);
    detector.setCollisionLevel(15);
    CollisionInputs in = quietInputs(5.0);
    in.baseCheck = true;
    in.baseThreshold = {25.0, 25.0};
    in.baseObserved = {0.0, 30.0};
    FirstOrder slow{1.0};
    FirstOrder fast{50.0};
    int expected = -1;
    for (int k = 0; k < 2000 && expected < 0; ++k) {
        const double l = slow.step(-30.0);
        const double d = fast.step(-30.0) - l;
        if (std::fabs(l) > 25.0 || std::fabs(d) > 75.0) expected = k;
    }
    ASSERT_GT(expected, 0);
    for (int k = 0; k <= expected; ++k) {
        const CollisionResult r = step(in);
        ASSERT_EQ(r.collided, k == expected) << "tick " << k;
    }
    EXPECT_EQ(detector.getResult().source, CollisionResult::kBaseSource);
}

TEST_F(CollisionBaseTest, ToolComparesUnfilteredAndUnscaledAndEqualityDoesNotTrip) {
    struct Case {
        const char* name;
        bool check;
        double force;
        double moment;
        bool trips;
    };
    const Case cases[] = {
        {"force equal to its threshold", true, 25.0, 0.0, false},
        {"force above its threshold", true, 25.000001, 0.0, true},
        {"moment above its threshold", true, 0.0, 10.5, true},
        {"moment equal to its threshold", true, 0.0, 10.0, false},
        {"channel off", false, 1000.0, 1000.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Level 1 would multiply a filtered channel by 5; the tool channel
        // must not see it.
        detector.setCollisionLevel(1);
        CollisionInputs in = quietInputs(5.0);
        in.toolCheck = c.check;
        in.toolThreshold = {25.0, 10.0};
        in.toolReference = {0.0, 0.0};
        in.toolObserved = {c.force, c.moment};
        const CollisionResult r = step(in);
        EXPECT_EQ(r.collided, c.trips);
        EXPECT_EQ(r.source, c.trips ? CollisionResult::kToolSource : CollisionResult::kNoSource);
    }
}

TEST_F(CollisionBaseTest, ResetClearsTheResultButTheFiltersKeepTheirMemory) {
    detector.setCollisionLevel(15);
    CollisionInputs in = quietInputs(5.0);
    setResidual(in, 0, 4.0);
    JointModel model;
    for (int k = 0; k < 10; ++k) {
        model.step(4.0);
        ASSERT_FALSE(step(in).collided);
    }
    setResidual(in, 0, 100.0);
    ASSERT_TRUE(step(in).collided);
    model.step(100.0);

    detector.reset();
    EXPECT_FALSE(detector.getResult().collided);
    EXPECT_EQ(detector.getResult().source, 0);
    EXPECT_EQ(detector.jointChannel(0).slowOutput, 0.0);
    EXPECT_EQ(detector.jointChannel(0).residual, 0.0);

    // The next step continues from the filters' memory, not from zero.
    setResidual(in, 0, 0.0);
    model.step(0.0);
    step(in);
    EXPECT_NEAR(detector.jointChannel(0).slowOutput, model.l, 1e-12);
    EXPECT_NEAR(detector.jointChannel(0).difference, model.d, 1e-12);

    // Only a new initialisation gives fresh filters.
    detector.setInitParams(kT, kJoints);
    JointModel fresh;
    fresh.step(0.0);
    step(in);
    EXPECT_EQ(detector.jointChannel(0).slowOutput, 0.0);
}

TEST_F(CollisionBaseTest, OnlyTheConfiguredJointsAreWatched) {
    struct Case {
        const char* name;
        double jointCount;
        std::size_t joint;
        bool trips;
    };
    const Case cases[] = {
        {"joint 6 of six", 6.0, 5, true},
        {"slot 7 of a six-joint arm", 6.0, 6, false},
        {"slot 10 with more joints than slots", 12.0, 9, true},
        {"no joints", 0.0, 0, false},
        {"unset joint count", std::nan(""), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        detector.setInitParams(kT, c.jointCount);
        detector.setCollisionLevel(15);
        CollisionInputs in;
        in.jointThreshold.fill(5.0);
        setResidual(in, c.joint, 1000.0);
        const CollisionResult r = step(in);
        EXPECT_EQ(r.collided, c.trips);
        if (c.trips) {
            EXPECT_EQ(r.source, static_cast<int>(c.joint) + 1);
        }
    }
}

TEST_F(CollisionBaseTest, StepsAllocateNothing) {
    detector.setCollisionLevel(3);
    CollisionInputs in = quietInputs(5.0);
    in.baseCheck = in.toolCheck = true;
    in.baseThreshold = in.toolThreshold = {25.0, 25.0};
    brix::test::ThreadAllocScope scope;
    for (int k = 0; k < 100; ++k) {
        setResidual(in, 4, 0.01 * k);
        detector.setCollisionInputs(in);
        detector.execute();
        (void)detector.getResult();
        if (k % 10 == 0) detector.reset();
    }
    detector.setInitParams(kT, kJoints);
    EXPECT_EQ(scope.count(), 0u);
}

TEST(AdaptiveCollisionTest, RegressorFollowsTheSignOfTheVelocity) {
    struct Case {
        const char* name;
        double v;
        int firstNonZero;  // -1: all zero
    };
    const Case cases[] = {{"positive", 0.3, 0}, {"negative", -0.3, 4}, {"at rest", 0.0, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AdaptiveCollision a;
        a.init();
        a.setAdaptiveInputs({false, c.v, 1.0, 0.5});
        a.execute();
        const double s = 2.0 / (1.0 + std::exp(-10.0 * c.v)) - 1.0;
        const double av = std::fabs(c.v);
        const double expected[4] = {s, s * av, s * c.v * c.v, s * av * av * av};
        for (int k = 0; k < 8; ++k) {
            const bool inGroup = c.firstNonZero >= 0 && k >= c.firstNonZero && k < c.firstNonZero + 4;
            const double want = inGroup ? expected[k - c.firstNonZero] : 0.0;
            EXPECT_NEAR(a.getRegressor()[k], want, 1e-15) << "entry " << k;
        }
        // Disabled: nothing is learned, the output is the model torque.
        EXPECT_NEAR(a.getCalibratedTorq(), 0.5, 1e-15);
    }
}

TEST(AdaptiveCollisionTest, OneEnabledStepFitsTheResidualByTheClosedForm) {
    // From theta = 0, P = 10 I, lambda = 0.9999: theta = 10 phi e /
    // (lambda + 10 |phi|^2) with e = measured - model.
    AdaptiveCollision a;
    a.init();
    const double v = 0.5, measured = 3.0, model = 1.0;
    a.setAdaptiveInputs({true, v, measured, model});
    a.execute();
    const double s = 2.0 / (1.0 + std::exp(-10.0 * v)) - 1.0;
    const double phi[4] = {s, s * v, s * v * v, s * v * v * v};
    double norm2 = 0.0;
    for (double p : phi) norm2 += p * p;
    const double e = measured - model;
    const double gain = 10.0 * e / (0.9999 + 10.0 * norm2);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(a.getEstimate()[k], gain * phi[k], 1e-12) << k;
    for (int k = 4; k < 8; ++k) EXPECT_EQ(a.getEstimate()[k], 0.0) << k;
    // The corrected torque moves from the model toward the measurement.
    const double corrected = a.getCalibratedTorq();
    EXPECT_NEAR(corrected, model + gain * norm2, 1e-12);
    EXPECT_GT(corrected, model);
    EXPECT_LT(corrected, measured);

    // init forgets the fit.
    a.init();
    EXPECT_EQ(a.getEstimate()[0], 0.0);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
