#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "rtl/observer/AdaptiveFriction.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using v::rtl::AdaptiveFriction;
using v::rtl::AdaptiveFrictionInputs;
using Vector2 = v::mbl::Vector2;
using Vector6 = v::mbl::Vector6;

using v::mbl::PI;
constexpr double kCycle = 0.004;
constexpr double kMaxSpeed = 180.0;
constexpr unsigned kBins = 25;

Vector6 all(double x) { return Vector6::Constant(x); }

// Generates joint data from a known friction model: the measured torque is
// the model torque plus fc* times the nominal Coulomb part plus fv* times
// the nominal viscous part plus a residual shared by all joints,
// sum_k r_k theta*_k with random regressors r.
struct Plant {
    double Fc = 5.0;
    double Fv = 0.02;
    double Fvv = 1e-4;
    double Fvvv = 1e-7;
    double viscousScale = 1.05;
    double fcTrue[6];
    double fvTrue[6];
    double shared[4] = {0.3, -0.2, 0.1, 0.05};
    double temperature = 30.5;  // bin 5
    double amplitude = 100.0;   // deg/s
    bool constantSpeed = false;
    double outlierJoint0 = 0.0; // alternating torque seen by joint 0 only
    std::mt19937 gen{3};
    std::uniform_real_distribution<double> u{-1.0, 1.0};

    Plant() {
        for (int i = 0; i < 6; ++i) {
            fcTrue[i] = 1.5 - 0.07 * i;
            fvTrue[i] = 0.8 + 0.05 * i;
        }
    }
    double shape(double v) const {
        const double a = std::fabs(v);
        return Fv * a + Fvv * v * v + Fvvv * a * a * a;
    }
    AdaptiveFrictionInputs sample(int k) {
        AdaptiveFrictionInputs in;
        const double t = k * kCycle;
        for (int i = 0; i < 6; ++i) {
            const double w = 2.0 * PI * 0.2 * (1.0 + 0.1 * i);
            const double phase = 0.7 * i;
            const double v = constantSpeed ? amplitude : amplitude * std::sin(w * t + phase);
            const double a = constantSpeed ? 2.0 : amplitude * w * std::cos(w * t + phase);
            const double s = std::tanh(v);
            in.enable[i] = true;
            in.velocity[i] = v;
            in.commandAcceleration[i] = a;
            in.velocitySign[i] = s;
            in.viscousScale[i] = viscousScale;
            in.temperature[i] = temperature;
            in.dynamicTerm[i] = 20.0 * std::sin(0.5 * t + i);
            const double coulomb = Fc * s;
            const double viscous = s * shape(v) * viscousScale;
            in.frictionTerm[i] = coulomb + viscous;
            double residual = 0.0;
            for (int c = 0; c < 4; ++c) {
                in.commonRegressor[c][i] = u(gen);
                residual += in.commonRegressor[c][i] * shared[c];
            }
            in.measuredTerm[i] = in.dynamicTerm[i] + fcTrue[i] * coulomb + fvTrue[i] * viscous + residual;
        }
        if (outlierJoint0 != 0.0) {
            // Seen in the joint's own balance, not in the shared one.
            const double o = (k % 2 ? 1.0 : -1.0) * outlierJoint0;
            in.measuredTerm[0] += o;
            in.frictionTerm[0] += o;
        }
        return in;
    }
};

class AdaptiveFrictionTest : public ::testing::Test {
public:
    AdaptiveFrictionTest() { reset(25.0, 50.0); }

    void reset(double tMin, double tMax) {
        af = std::make_unique<AdaptiveFriction>(kBins, tMin, tMax, 1.0, all(kMaxSpeed));
        initDefault();
    }
    void initDefault() {
        af->init(all(plant.Fc), all(plant.Fv), all(plant.Fvv), all(plant.Fvvv), all(0.5), all(2.0), all(0.5),
                 all(2.0), all(0.1));
    }
    // Runs steps [from, to) of the plant; returns the first step after which
    // bin b of the joint was identified (-1 if never).
    int run(int from, int to, int joint = 0, int b = 5) {
        int first = -1;
        for (int k = from; k < to; ++k) {
            af->setAdaptiveInputs(plant.sample(k));
            af->execute();
            if (first < 0 && af->bin(joint, b).identified) first = k;
        }
        return first;
    }
    Vector2 factor(double T, double v, int joint) {
        Vector2 f{-7.0, -7.0};
        EXPECT_TRUE(af->getFactor(T, v, joint, f));
        return f;
    }

    Plant plant;
    std::unique_ptr<AdaptiveFriction> af;
};

TEST_F(AdaptiveFrictionTest, BinIndexOfTemperatures) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double T;
        int bin;
    };
    // 25 bins over 25..50: one degree each.
    const Case cases[] = {
        {"below the range", 24.9, 0}, {"at tempMin", 25.0, 0},   {"inside the first", 25.99, 0},
        {"middle", 37.5, 12},         {"just below tempMax", 49.99, 24}, {"at tempMax", 50.0, 24},
        {"far above", 120.0, 24},     {"not a number", nan, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(af->binIndex(c.T), c.bin) << c.name;
}

TEST_F(AdaptiveFrictionTest, RecoversKnownCoulombAndViscousFactors) {
    run(0, 15000);
    for (int j = 0; j < 6; ++j) {
        SCOPED_TRACE(j);
        ASSERT_TRUE(af->bin(j, 5).identified);
        EXPECT_NEAR(af->bin(j, 5).fcFactor, plant.fcTrue[j], 0.02);
        EXPECT_NEAR(af->bin(j, 5).fvFactor, plant.fvTrue[j], 0.02);
        // Highest speed seen: the amplitude, within one 4 ms step.
        EXPECT_NEAR(af->bin(j, 5).storedVelocity, plant.amplitude, 0.5);
        for (int b = 0; b < int(kBins); ++b)
            if (b != 5) {
                EXPECT_FALSE(af->bin(j, b).identified) << b;
            }
        // Below the stored speed the identified factors apply as they are.
        const Vector2 f = factor(30.5, 50.0, j);
        EXPECT_NEAR(f[0], af->bin(j, 5).fcFactor, 1e-12);
        EXPECT_NEAR(f[1], af->bin(j, 5).fvFactor, 1e-12);
    }
    v::rtl::RLSF::Vector shared;
    ASSERT_TRUE(af->getTheta(AdaptiveFriction::kSharedModel, shared));
    // The friction deviation (up to about 2.5 N m) is noise to the shared
    // model; forgetting 0.9999 per update keeps about 1e4 updates of
    // unit-range regressors (variance 1/3), so each value scatters by about
    // 2.5 / sqrt(1e4 / 3) = 0.04.
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(shared[c], plant.shared[c], 0.12) << c;
}

TEST_F(AdaptiveFrictionTest, StoresOnlyAfterTheSharedModelSettled) {
    const int first = run(0, 3000);
    ASSERT_GE(first, 0);
    // Shared count must pass 100, so no store before the 101st moving step.
    EXPECT_GE(first, 100);
    EXPECT_EQ(af->getCommonStableCount(), AdaptiveFriction::kSharedStableSteps);
}

TEST_F(AdaptiveFrictionTest, LookupsInterpolateAcrossJumps) {
    run(0, 15000);
    // Joint 0: bin 5 identified at about (1.5, 0.8), a jump from (1, 1).
    // Joint 5: about (1.15, 1.05), no jump: its other bins stay as stored.
    const auto& b5 = af->bin(0, 5);
    struct Case {
        const char* name;
        double T;
        int joint;
        double fc, fv, sv;
    };
    const double tAbove = (8.0 - 5.0) / (25.0 - 5.0);  // bin 8 between bin 5 and (1, 1) past the end
    const double tBelow = (2.0 - 0.0) / (5.0 - 0.0);   // bin 2 between (1, 1) at 0 and bin 5
    const Case cases[] = {
        {"above the identified bin", 33.5, 0, b5.fcFactor + tAbove * (1.0 - b5.fcFactor),
         b5.fvFactor + tAbove * (1.0 - b5.fvFactor), b5.storedVelocity * (1.0 - tAbove)},
        {"below the identified bin", 27.5, 0, 1.0 + tBelow * (b5.fcFactor - 1.0),
         1.0 + tBelow * (b5.fvFactor - 1.0), tBelow * b5.storedVelocity},
        {"identified bin itself", 30.2, 0, b5.fcFactor, b5.fvFactor, b5.storedVelocity},
        {"no jump keeps the bin", 40.0, 5, 1.0, 1.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // At standstill no speed blend applies.
        const Vector2 f = factor(c.T, 0.0, c.joint);
        EXPECT_NEAR(f[0], c.fc, 1e-12);
        EXPECT_NEAR(f[1], c.fv, 1e-12);
        Vector2 p;
        double sv = -1.0;
        ASSERT_TRUE(af->getParams(c.T, c.joint, p, sv));
        EXPECT_NEAR(p[0], c.fc, 1e-12);
        EXPECT_NEAR(p[1], c.fv, 1e-12);
        EXPECT_NEAR(sv, c.sv, 1e-9);
    }
    int index = 0;
    EXPECT_TRUE(af->search(10, -1, 0, index));
    EXPECT_EQ(index, 5);
    EXPECT_FALSE(af->search(10, 1, 0, index));
    EXPECT_EQ(index, int(kBins));
    EXPECT_FALSE(af->search(3, 0, 0, index)) << "a zero step must not loop";
    EXPECT_EQ(index, 3);
}

// getFactor keeps each joint's last lookup while its table is unchanged.
// Asked over temperatures at and beyond the table's edges and its bins'
// edges, back and forth, and after every kind of write to the table (a
// persisted bin beside, below or at the bin asked for, a stored bin, an
// init), it gives what the plain search of a fresh identifier with the same
// table gives, to the bit.
TEST_F(AdaptiveFrictionTest, LastLookupGivesThePlainSearchThroughEveryWrite) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Persisted {
        double T;
        Vector2 factors;
        double storedVelocity;
        int joint;
    };
    std::vector<Persisted> written;
    // A fresh identifier given the same persisted bins: its first lookup of
    // a bin is the plain search.
    const auto plain = [&](double T, double v, int joint) {
        AdaptiveFriction fresh(kBins, 25.0, 50.0, 1.0, all(kMaxSpeed));
        fresh.init(all(plant.Fc), all(plant.Fv), all(plant.Fvv), all(plant.Fvvv), all(0.5), all(2.0), all(0.5),
                   all(2.0), all(0.1));
        for (const Persisted& p : written) EXPECT_TRUE(fresh.setParams(p.T, p.factors, p.storedVelocity, p.joint));
        Vector2 f{-7.0, -7.0};
        EXPECT_TRUE(fresh.getFactor(T, v, joint, f));
        return f;
    };
    // Bins are one degree wide from 25; bin 24 reaches to 50.
    const double temperatures[] = {33.5, 33.5, 33.9, 34.0, 33.999, 25.0, 24.0, -inf, nan, 25.5, 49.99, 50.0,
                                   inf, 80.0, 33.5, 30.0, 29.999, 30.5, 33.5, 41.0, 33.5};
    const double speeds[] = {0.0, 90.0, -150.0};
    const auto compareAll = [&](const char* after) {
        for (int joint : {0, 3}) {
            int n = 0;
            for (double T : temperatures) {
                const double v = speeds[n++ % 3];
                const Vector2 got = factor(T, v, joint);
                const Vector2 want = plain(T, v, joint);
                EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0)
                    << after << ": joint " << joint << " at " << T << " C, " << v << " deg/s: " << got[0] << ", "
                    << got[1] << " vs " << want[0] << ", " << want[1];
            }
        }
    };
    const auto persist = [&](const Persisted& p) {
        ASSERT_TRUE(af->setParams(p.T, p.factors, p.storedVelocity, p.joint));
        written.push_back(p);
    };
    compareAll("nothing identified");
    // Bin 8 (33.x) lies between bins identified one after another on its
    // two sides, then is identified itself.
    persist({30.5, Vector2{1.6, 0.7}, 60.0, 0});
    compareAll("a jump below");
    persist({40.2, Vector2{1.3, 1.4}, 120.0, 0});
    compareAll("a jump on both sides");
    persist({36.0, Vector2{1.05, 0.95}, 20.0, 0});
    compareAll("a nearer bin above without a jump of its own");
    persist({33.1, Vector2{1.8, 0.6}, 90.0, 0});
    compareAll("the bin itself");
    persist({25.0, Vector2{0.7, 1.9}, 30.0, 3});
    persist({49.5, Vector2{1.9, 0.55}, 170.0, 3});
    compareAll("the table's end bins of another joint");
    persist({33.7, Vector2{1.2, 1.2}, 45.0, 0});
    compareAll("the bin itself again");

    // A bin stored by the identification: the lookup of a bin beside it
    // follows the store in the very step it happens.
    reset(25.0, 50.0);
    written.clear();
    EXPECT_EQ(factor(33.5, 0.0, 0)[0], 1.0);
    const int first = [&] {
        for (int k = 0; k < 3000; ++k) {
            af->setAdaptiveInputs(plant.sample(k));
            af->execute();
            const Vector2 now = factor(33.5, 0.0, 0);
            if (af->bin(0, 5).identified) {
                Vector2 published;
                double sv = 0.0;
                EXPECT_TRUE(af->getParams(33.5, 0, published, sv));
                EXPECT_EQ(now[0], published[0]);
                EXPECT_EQ(now[1], published[1]);
                EXPECT_NE(now[0], 1.0);
                return k;
            }
            EXPECT_EQ(now[0], 1.0);
        }
        return -1;
    }();
    EXPECT_GE(first, 0);

    // An init resets the table: the nominal factors again.
    initDefault();
    const Vector2 nominal = factor(33.5, 0.0, 0);
    EXPECT_EQ(nominal[0], 1.0);
    EXPECT_EQ(nominal[1], 1.0);
}

TEST_F(AdaptiveFrictionTest, PersistedBinsSpeedBlendAndLimits) {
    struct Case {
        const char* name;
        Vector2 stored;
        double storedVelocity;
        double v;
        double fc, fv;
    };
    // Blend: f + (u - w)(1 - f)/(m - w) with m = 180, u = min(|v|, m), w = 60.
    const Case cases[] = {
        {"below the stored speed", {1.5, 0.7}, 60.0, 30.0, 1.5, 0.7},
        {"halfway to max speed", {1.5, 0.7}, 60.0, -120.0, 1.5 - 60.0 * 0.5 / 120.0, 0.7 + 60.0 * 0.3 / 120.0},
        {"at max speed", {1.5, 0.7}, 60.0, 180.0, 1.0, 1.0},
        {"beyond max speed", {1.5, 0.7}, 60.0, 400.0, 1.0, 1.0},
        {"Coulomb factor above its limit", {2.5, 1.0}, 60.0, 0.0, 1.0, 1.0},
        {"viscous factor below its limit", {1.0, 0.4}, 60.0, 0.0, 1.0, 1.0},
        {"on the limit", {2.0, 0.5}, 60.0, 0.0, 2.0, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(af->setParams(33.0, c.stored, c.storedVelocity, 2));
        const Vector2 f = factor(33.2, c.v, 2);
        EXPECT_NEAR(f[0], c.fc, 1e-12);
        EXPECT_NEAR(f[1], c.fv, 1e-12);
        EXPECT_FALSE(af->bin(2, 8).identified);
    }
    // tempMax itself is outside the table for persisted data; tempMin is in.
    EXPECT_FALSE(af->setParams(50.0, Vector2{1.3, 1.3}, 10.0, 2));
    EXPECT_EQ(af->bin(2, 24).fcFactor, 1.0);
    EXPECT_TRUE(af->setParams(25.0, Vector2{1.3, 1.2}, 10.0, 2));
    EXPECT_EQ(af->bin(2, 0).fcFactor, 1.3);
    // Damaged records and bad joints are refused.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(af->setParams(30.0, Vector2{nan, 1.0}, 10.0, 2));
    EXPECT_FALSE(af->setParams(30.0, Vector2{1.0, 1.0}, 10.0, 6));
    Vector2 f{3.0, 3.0};
    EXPECT_FALSE(af->getFactor(30.0, 0.0, -1, f));
    EXPECT_EQ(f[0], 3.0);
    const Vector2 nominal = factor(nan, 10.0, 2);
    EXPECT_EQ(nominal[0], 1.0);
    EXPECT_EQ(nominal[1], 1.0);
}

TEST_F(AdaptiveFrictionTest, OffsetTorqueOfTheLastInputs) {
    ASSERT_TRUE(af->setParams(30.5, Vector2{1.2, 0.9}, 150.0, 1));
    AdaptiveFrictionInputs in = plant.sample(0);
    in.velocity[1] = -40.0;
    in.velocitySign[1] = -1.0;
    in.temperature[1] = 30.5;
    af->setAdaptiveInputs(in);
    const double viscous = plant.Fv * 40.0 + plant.Fvv * 1600.0 + plant.Fvvv * 64000.0;
    EXPECT_NEAR(af->getOffsetTorq(1), -1.2 * plant.Fc - 0.9 * viscous, 1e-12);
    EXPECT_EQ(af->getOffsetTorq(9), 0.0);
}

TEST_F(AdaptiveFrictionTest, ConditionsThatIdentifyNothing) {
    struct Case {
        const char* name;
        void (*prepare)(AdaptiveFrictionTest&);
    };
    const Case cases[] = {
        {"standing still",
         [](AdaptiveFrictionTest& t) {
             t.plant.amplitude = 0.5;  // |v| <= 1 deg/s and |a| <= 1 deg/s2
         }},
        {"inverted temperature range", [](AdaptiveFrictionTest& t) { t.reset(50.0, 25.0); }},
        {"a zero nominal coefficient",
         [](AdaptiveFrictionTest& t) {
             Vector6 fvvv = all(t.plant.Fvvv);
             fvvv[3] = 0.0;
             t.af->init(all(t.plant.Fc), all(t.plant.Fv), all(t.plant.Fvv), fvvv, all(0.5), all(2.0), all(0.5),
                        all(2.0), all(0.1));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plant = Plant();
        reset(25.0, 50.0);
        c.prepare(*this);
        run(0, 3000);
        for (int j = 0; j < 6; ++j) {
            EXPECT_EQ(af->getStableCount(j), 0);
            v::rtl::RLSF::Vector theta;
            af->getTheta(j, theta);
            EXPECT_EQ(theta[0], 1.0);
            EXPECT_EQ(theta[1], 1.0);
            for (int b = 0; b < int(kBins); ++b) {
                EXPECT_FALSE(af->bin(j, b).identified);
                EXPECT_EQ(af->bin(j, b).maxVelocity, 0.0);
            }
        }
        EXPECT_EQ(af->getCommonStableCount(), 0);
    }
}

TEST_F(AdaptiveFrictionTest, JumpingCoulombFactorNeverStores) {
    plant.outlierJoint0 = 1e6;
    int maxStable = 0;
    for (int k = 0; k < 6000; ++k) {
        af->setAdaptiveInputs(plant.sample(k));
        af->execute();
        maxStable = std::max(maxStable, af->getStableCount(0));
    }
    EXPECT_LT(maxStable, AdaptiveFriction::kJointStableSteps);
    for (int b = 0; b < int(kBins); ++b) EXPECT_FALSE(af->bin(0, b).identified);
    // The shared balance is untouched, so the other joints do store.
    for (int j = 1; j < 6; ++j) EXPECT_TRUE(af->bin(j, 5).identified) << j;
}

TEST_F(AdaptiveFrictionTest, NonFiniteSamplesAreLeftOut) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int k = 0; k < 15000; ++k) {
        AdaptiveFrictionInputs in = plant.sample(k);
        if (k % 100 == 7) in.measuredTerm[2] = nan;
        if (k % 100 == 9) in.commonRegressor[1][4] = std::numeric_limits<double>::infinity();
        if (k % 100 == 11) in.temperature[0] = nan;
        af->setAdaptiveInputs(in);
        af->execute();
    }
    for (int j = 0; j < 6; ++j) {
        ASSERT_TRUE(af->bin(j, 5).identified) << j;
        EXPECT_NEAR(af->bin(j, 5).fcFactor, plant.fcTrue[j], 0.02) << j;
        EXPECT_NEAR(af->bin(j, 5).fvFactor, plant.fvTrue[j], 0.02) << j;
    }
}

TEST_F(AdaptiveFrictionTest, CovarianceStaysBoundedUnderForgetting) {
    // At one constant speed the two regressor entries are proportional, so
    // one direction is never excited and forgetting alone would inflate it
    // by 1/0.9999 per step: 10 * 0.9999^-80000 is about 3e4.
    plant.constantSpeed = true;
    run(0, 80000);
    double largest = 0.0;
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 8; ++i) largest = std::max(largest, af->getCovariance(j)(i, i));
    EXPECT_GT(largest, 0.5 * AdaptiveFriction::kCovarianceCeiling);
    EXPECT_LE(largest, AdaptiveFriction::kCovarianceCeiling / AdaptiveFriction::kForgetting);
    for (int j = 0; j < 6; ++j) {
        Vector2 f = factor(30.5, plant.amplitude, j);
        EXPECT_TRUE(std::isfinite(f[0]) && std::isfinite(f[1]));
    }
}

TEST_F(AdaptiveFrictionTest, InitFromAnotherThreadIsTakenOverByTheCycle) {
    run(0, 15000);
    ASSERT_TRUE(af->bin(0, 5).identified);
    std::thread rpc([this] { initDefault(); });
    rpc.join();
    // Before the cycle takes it over, readers already see the reset bins.
    Vector2 p;
    double sv = -1.0;
    ASSERT_TRUE(af->getParams(30.5, 0, p, sv));
    EXPECT_EQ(p[0], 1.0);
    EXPECT_EQ(p[1], 1.0);
    EXPECT_EQ(sv, 0.0);
    EXPECT_TRUE(af->bin(0, 5).identified);  // the cycle's table is untouched so far
    const Vector2 f = factor(30.5, 0.0, 0);
    EXPECT_EQ(f[0], 1.0);
    EXPECT_FALSE(af->bin(0, 5).identified);
    v::rtl::RLSF::Vector theta;
    af->getTheta(0, theta);
    EXPECT_EQ(theta[0], 1.0);
}

TEST_F(AdaptiveFrictionTest, InfoThreadReadsConsistentBinsWhileTheCycleWrites) {
    // The cycle rewrites one bin with pairs (a, a + 1); a reader on another
    // thread must never get a pair from two different writes.
    std::atomic<bool> done{false};
    std::atomic<long> mixed{0};
    std::atomic<long> reads{0};
    // The fixture's init is only posted: the first write takes it up. Until
    // then a reader rightly sees the nominal factors of a reset table, which
    // are no pair of this test.
    af->setParams(40.5, Vector2{1.0, 2.0}, 1.0, 3);
    std::thread info([&] {
        while (!done.load()) {
            Vector2 p;
            double sv = 0.0;
            af->getParams(40.5, 3, p, sv);
            ++reads;
            if (p[1] != p[0] + 1.0 || sv != p[0]) ++mixed;
        }
    });
    for (int k = 0; k < 100000 || reads.load() < 1000; ++k) {
        const double a = 1.0 + (k % 1000) * 1e-3;
        af->setParams(40.5, Vector2{a, a + 1.0}, a, 3);
    }
    done = true;
    info.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(mixed.load(), 0);
}

TEST_F(AdaptiveFrictionTest, CycleCallsAllocateNothing) {
    run(0, 200);
    const AdaptiveFrictionInputs in = plant.sample(200);
    brix::test::ThreadAllocScope scope;
    initDefault();
    for (int k = 0; k < 50; ++k) {
        af->setAdaptiveInputs(in);
        af->execute();
        Vector2 f;
        af->getFactor(31.0, 20.0, k % 6, f);
        double sv = 0.0;
        af->getParams(31.0, k % 6, f, sv);
        af->setParams(31.0, Vector2{1.1, 0.9}, 10.0, k % 6);
        (void)af->getOffsetTorq(k % 6);
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
