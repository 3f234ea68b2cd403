#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AllocCounter.h"
#include "JerkRampTime.h"
#include "tpl/law/OnlineSpeed.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

using v::tpl::OnlineSpeed;
namespace err = v::tpl::online_speed_error;

constexpr double kDt = 0.0005;

struct Limits {
    double vmax, amax, amin, jmax, jmin;
};

const Limits kPlain{1000, 1000, -1000, 10000, -10000};

struct Sample {
    double p, v, a, j;
};

using tpltest::rampTime;

// The same for a change from v0 to v1 under the limits of l.
double rampTime(double v0, double v1, const Limits& l) {
    if (v1 >= v0) return rampTime(v1 - v0, l.amax, l.jmax, -l.jmin);
    return rampTime(v0 - v1, -l.amin, -l.jmin, l.jmax);
}

class OnlineSpeedRun {
public:
    OnlineSpeedRun() {
        law.setMotioncycle(kDt);
        law.reset();
    }
    int request(double p, double v, double a, double j, double vt, const Limits& l) {
        law.setMotionControl(true);
        return law.setMotionParas(p, v, a, j, vt, l.vmax, l.amax, l.amin, l.jmax, l.jmin);
    }
    // Continues from the present output state.
    int retarget(double vt, const Limits& l) { return request(law.m_pos, law.m_vel, law.m_acc, law.m_jerk, vt, l); }
    void run(int n) {
        for (int k = 0; k < n; ++k) {
            law.execute();
            trace.push_back({law.m_pos, law.m_vel, law.m_acc, law.m_jerk});
        }
    }
    OnlineSpeed law;
    std::vector<Sample> trace;
};

// Every difference of the trace, taken at the sub-cycle, stays within the
// limits: velocity steps within the acceleration limits, acceleration steps
// and second velocity differences within the jerk limits. Position steps
// match the trapezoid of the velocity up to the cubic term of the jerk.
void expectWithinLimits(const std::vector<Sample>& t, const Limits& l, const Sample& start, const char* name) {
    const double eps = 1e-9;
    Sample prev = start;
    for (size_t k = 0; k < t.size(); ++k) {
        const Sample& s = t[k];
        const double acc = (s.v - prev.v) / kDt;
        EXPECT_LE(acc, l.amax * (1 + eps) + eps) << name << " sub-cycle " << k;
        EXPECT_GE(acc, l.amin * (1 + eps) - eps) << name << " sub-cycle " << k;
        EXPECT_LE(s.a, l.amax * (1 + eps)) << name << " sub-cycle " << k;
        EXPECT_GE(s.a, l.amin * (1 + eps)) << name << " sub-cycle " << k;
        const double jerk = (s.a - prev.a) / kDt;
        EXPECT_LE(jerk, l.jmax * (1 + eps) + 1e-6) << name << " sub-cycle " << k;
        EXPECT_GE(jerk, l.jmin * (1 + eps) - 1e-6) << name << " sub-cycle " << k;
        if (k >= 2) {
            const double v2 = (s.v - 2 * prev.v + t[k - 2].v) / (kDt * kDt);
            EXPECT_LE(v2, l.jmax * (1 + 1e-6) + 1e-3) << name << " sub-cycle " << k;
            EXPECT_GE(v2, l.jmin * (1 + 1e-6) - 1e-3) << name << " sub-cycle " << k;
        }
        const double trapezoid = (prev.v + s.v) / 2 * kDt;
        const double cubic = std::fmax(l.jmax, -l.jmin) * kDt * kDt * kDt / 12;
        EXPECT_NEAR(s.p - prev.p, trapezoid, cubic + 1e-9) << name << " sub-cycle " << k;
        prev = s;
    }
}

// 1-based index of the first sample that holds vt to 1e-9 from there on.
int reachIndex(const std::vector<Sample>& t, double vt, size_t from = 0) {
    int reach = -1;
    for (size_t k = from; k < t.size(); ++k) {
        if (std::fabs(t[k].v - vt) <= 1e-9) {
            if (reach < 0) reach = static_cast<int>(k - from) + 1;
        } else {
            reach = -1;
        }
    }
    return reach;
}

// The first sample at or after the closed-form end time T.
void expectReachedAt(int reach, double T, const char* name) {
    ASSERT_GT(reach, 0) << name << " never holds its target";
    EXPECT_GE(reach * kDt, T - 1e-9) << name;
    EXPECT_LT((reach - 1) * kDt, T + 1e-9) << name;
}

// ------------------------------------------------------------ speed changes

struct StepRow {
    const char* name;
    double v0, vt;
    Limits limits;
    double heldTarget;  // the target within +-vmax
};

class OnlineSpeedStepTest : public ::testing::TestWithParam<StepRow> {};

TEST_P(OnlineSpeedStepTest, ReachesAndHoldsTheTargetWithinTheLimitsAtTheClosedFormTime) {
    const StepRow& r = GetParam();
    OnlineSpeedRun run;
    ASSERT_EQ(run.request(3.0, r.v0, 0, 0, r.vt, r.limits), 0);
    const double T = rampTime(r.v0, r.heldTarget, r.limits);
    run.run(static_cast<int>(T / kDt) + 200);

    expectWithinLimits(run.trace, r.limits, {3.0, r.v0, 0, 0}, r.name);
    expectReachedAt(reachIndex(run.trace, r.heldTarget), T, r.name);
    // From zero acceleration nothing forces an overshoot: every sample lies
    // between the start and the target.
    const double lo = std::fmin(r.v0, r.heldTarget), hi = std::fmax(r.v0, r.heldTarget);
    for (const Sample& s : run.trace) {
        EXPECT_GE(s.v, lo - 1e-9) << r.name;
        EXPECT_LE(s.v, hi + 1e-9) << r.name;
    }
    EXPECT_TRUE(run.law.m_holding) << r.name;
    EXPECT_FALSE(run.law.m_finished) << r.name;
    EXPECT_EQ(run.law.m_vel, r.heldTarget) << r.name;
    EXPECT_EQ(run.law.m_acc, 0.0) << r.name;
    EXPECT_EQ(run.law.m_jerk, 0.0) << r.name;
}

const StepRow kStepRows[] = {
    // 100 = A^2/J: the acceleration just touches its limit; 0.2 s.
    {"rise_to_the_limit", 0, 100, kPlain, 100},
    {"rise_with_constant_acceleration", 0, 300, kPlain, 300},
    {"rise_below_the_limit", 0, 10, kPlain, 10},
    {"fall_with_unequal_jerks", 200, 50, {1000, 1500, -2000, 20000, -5000}, 50},
    {"through_zero", 50, -50, kPlain, -50},
    {"negative_velocity_rises", -100, -20, kPlain, -20},
    {"target_held_at_vmax", 0, 500, {200, 1000, -1000, 10000, -10000}, 200},
    {"negative_target_held_at_minus_vmax", 0, -500, {200, 1000, -1000, 10000, -10000}, -200},
};

INSTANTIATE_TEST_SUITE_P(Rows, OnlineSpeedStepTest, ::testing::ValuesIn(kStepRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------- target changed mid-ramp

struct RetargetRow {
    const char* name;
    int before;        // sub-cycles run towards 200 before the change
    double newTarget;
    double peakBound;  // the highest velocity the limits force
    double T;          // closed-form time from the change to the new target
};

class OnlineSpeedRetargetTest : public ::testing::TestWithParam<RetargetRow> {};

TEST_P(OnlineSpeedRetargetTest, ContinuesSmoothlyToTheNewTarget) {
    const RetargetRow& r = GetParam();
    OnlineSpeedRun run;
    ASSERT_EQ(run.request(0, 0, 0, 0, 200, kPlain), 0);
    run.run(r.before);
    ASSERT_EQ(run.retarget(r.newTarget, kPlain), 0);
    run.run(static_cast<int>(r.T / kDt) + 200);

    expectWithinLimits(run.trace, kPlain, {0, 0, 0, 0}, r.name);
    expectReachedAt(reachIndex(run.trace, r.newTarget, r.before), r.T, r.name);
    double peak = -1e300;
    for (const Sample& s : run.trace) peak = std::fmax(peak, s.v);
    EXPECT_LE(peak, r.peakBound + 1e-9) << r.name;
    EXPECT_TRUE(run.law.m_holding) << r.name;
}

// Before the change the law runs 0 -> 200 with A 1000, J 10000: after 150
// sub-cycles (0.075 s) v = J t^2/2 = 28.125, a = 750; after 300 (0.15 s)
// v = 50 + 1000 * 0.05 = 100, a = 1000. Bringing a to zero at J carries the
// velocity on by a^2/(2J): 28.125 -> 56.25, 100 -> 150.
const RetargetRow kRetargetRows[] = {
    // Forced over 30 up to 56.25 (0.075 s), then 56.25 -> 30 from rest of
    // acceleration.
    {"lower_while_accelerating", 150, 30, 56.25, 0.075 + rampTime(26.25, 1000, 10000, 10000)},
    // Constant acceleration on to 350, then 0.1 s of falling acceleration.
    {"higher_while_accelerating", 300, 400, 400, (350 - 100) / 1000.0 + 0.1},
    // Forced up to 150 (0.1 s), then 150 -> -100.
    {"sign_change_while_accelerating", 300, -100, 150, 0.1 + rampTime(250, 1000, 10000, 10000)},
    // Held at 200 (reached at 0.3 s), then 200 -> 120 from rest.
    {"lower_while_holding", 800, 120, 200, rampTime(80, 1000, 10000, 10000)},
};

INSTANTIATE_TEST_SUITE_P(Rows, OnlineSpeedRetargetTest, ::testing::ValuesIn(kRetargetRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ stops

struct StopRow {
    const char* name;
    double v0, a0;
    Limits limits;
    double T;  // closed-form stop time
};

class OnlineSpeedStopTest : public ::testing::TestWithParam<StopRow> {};

TEST_P(OnlineSpeedStopTest, ComesToRestWithinTheLimitsAtTheClosedFormTime) {
    const StopRow& r = GetParam();
    OnlineSpeedRun run;
    ASSERT_EQ(run.request(7, r.v0, r.a0, 0, 0, r.limits), 0);
    run.run(static_cast<int>(r.T / kDt) + 50);

    expectWithinLimits(run.trace, r.limits, {7, r.v0, r.a0, 0}, r.name);
    expectReachedAt(reachIndex(run.trace, 0.0), r.T, r.name);
    // Never past rest into the other direction.
    for (const Sample& s : run.trace) EXPECT_GE(s.v * (r.v0 > 0 ? 1 : -1), -1e-9) << r.name;
    EXPECT_TRUE(run.law.m_finished) << r.name;
    EXPECT_FALSE(run.law.m_holding) << r.name;
    EXPECT_FALSE(run.law.m_stopFromPos) << r.name;
    EXPECT_FALSE(run.law.m_stopFromNeg) << r.name;
    EXPECT_EQ(run.law.m_vel, 0.0) << r.name;
    EXPECT_EQ(run.law.m_acc, 0.0) << r.name;
    // At rest the position no longer moves.
    EXPECT_EQ(run.trace.back().p, run.trace[run.trace.size() - 10].p) << r.name;
}

// Stop plan, positive start (v, a, amin, jmin, jmax): T1 = |(amin - a)/jmin|,
// T3 = |amin|/jmax, T = |v|/|amin| + T1 (amin - a)/(2 amin) + T3/2; when
// T - T1 - T3 < 0 the limit is out of reach and
// T1 = -a/jmin + sqrt((a^2 jmax - 2 jmax jmin v)(jmax - jmin))/((jmin - jmax) jmin),
// T3 = sqrt((a^2 jmax - 2 jmax jmin v)(jmax - jmin))/((jmax - jmin) jmax).
double stopTimeFromPositive(double v, double a, double amin, double jmin, double jmax) {
    const double T1 = std::fabs((amin - a) / jmin), T3 = std::fabs(amin) / jmax;
    const double T = v / std::fabs(amin) + T1 * (amin - a) / (2 * amin) + T3 / 2;
    if (T - T1 - T3 >= 0) return T;
    const double root = std::sqrt((a * a * jmax - 2 * jmax * jmin * v) * (jmax - jmin));
    return -a / jmin + root / ((jmin - jmax) * jmin) + root / ((jmax - jmin) * jmax);
}

// Negative start: the mirror with amax: T1 = |(amax - a)/jmax|,
// T3 = amax/|jmin|, T = |v|/amax + T1 (amax - a)/(2 amax) + T3/2.
double stopTimeFromNegative(double v, double a, double amax, double jmin, double jmax) {
    const double T1 = std::fabs((amax - a) / jmax), T3 = amax / std::fabs(jmin);
    return std::fabs(v) / amax + T1 * (amax - a) / (2 * amax) + T3 / 2;
}

const StopRow kStopRows[] = {
    {"from_100", 100, 0, kPlain, stopTimeFromPositive(100, 0, -1000, -10000, 10000)},
    {"limit_out_of_reach", 20, 0, kPlain, stopTimeFromPositive(20, 0, -1000, -10000, 10000)},
    {"while_still_accelerating", 20, 500, kPlain, stopTimeFromPositive(20, 500, -1000, -10000, 10000)},
    {"while_decelerating", 300, -400, kPlain, stopTimeFromPositive(300, -400, -1000, -10000, 10000)},
    {"from_negative_unequal_jerks", -150, 0, {1000, 800, -1000, 16000, -4000},
     stopTimeFromNegative(-150, 0, 800, -4000, 16000)},
};

INSTANTIATE_TEST_SUITE_P(Rows, OnlineSpeedStopTest, ::testing::ValuesIn(kStopRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OnlineSpeedStopMarkerTest, MarksTheDirectionWhileStopping) {
    OnlineSpeedRun pos, neg;
    ASSERT_EQ(pos.request(0, 50, 0, 0, 0, kPlain), 0);
    ASSERT_EQ(neg.request(0, -50, 0, 0, 0, kPlain), 0);
    pos.run(1);
    neg.run(1);
    EXPECT_TRUE(pos.law.m_stopFromPos);
    EXPECT_FALSE(pos.law.m_stopFromNeg);
    EXPECT_TRUE(neg.law.m_stopFromNeg);
    EXPECT_FALSE(neg.law.m_stopFromPos);
}

// ----------------------------------------------------- requests and flags

TEST(OnlineSpeedRequestTest, AtRestWithAZeroTargetIsFinishedWhereItStands) {
    OnlineSpeedRun run;
    ASSERT_EQ(run.request(42.5, 0, 0, 0, 0, kPlain), 0);
    run.run(20);
    EXPECT_TRUE(run.law.m_finished);
    for (const Sample& s : run.trace) {
        EXPECT_EQ(s.p, 42.5);
        EXPECT_EQ(s.v, 0.0);
        EXPECT_EQ(s.a, 0.0);
    }
}

TEST(OnlineSpeedRequestTest, RequestsThatDoNotRestartLeaveTheRunningPlanAlone) {
    struct Case {
        const char* name;
        bool restart;
        double target;
    };
    const Case cases[] = {
        // The same target handed with the present state carries on.
        {"same_target_with_restart", true, 200},
        {"same_target_without_restart", false, 200},
        // A new target without the restart flag is not taken.
        {"new_target_without_restart", false, 50},
    };
    for (const Case& c : cases) {
        OnlineSpeedRun run, twin;
        ASSERT_EQ(run.request(0, 0, 0, 0, 200, kPlain), 0);
        ASSERT_EQ(twin.request(0, 0, 0, 0, 200, kPlain), 0);
        run.run(150);
        twin.run(150);
        run.law.setMotionControl(c.restart);
        ASSERT_EQ(run.law.setMotionParas(run.law.m_pos, run.law.m_vel, run.law.m_acc, run.law.m_jerk, c.target,
                                         kPlain.vmax, kPlain.amax, kPlain.amin, kPlain.jmax, kPlain.jmin),
                  0)
            << c.name;
        run.run(600);
        twin.run(600);
        for (size_t k = 0; k < run.trace.size(); ++k) {
            ASSERT_EQ(run.trace[k].v, twin.trace[k].v) << c.name << " sub-cycle " << k;
            ASSERT_EQ(run.trace[k].p, twin.trace[k].p) << c.name << " sub-cycle " << k;
        }
    }
}

TEST(OnlineSpeedRequestTest, TheSameTargetFromAnotherStartIsANewChange) {
    // A caller that hands the law another axis' state with an equal target
    // must get that axis' change, not the running one carried on.
    OnlineSpeedRun run;
    ASSERT_EQ(run.request(0, 0, 0, 0, 100, kPlain), 0);
    run.run(500);
    ASSERT_EQ(run.law.m_vel, 100.0);
    ASSERT_EQ(run.request(5, 20, 0, 0, 100, kPlain), 0);
    run.run(1);
    // One sub-cycle from 20 at jerk 10000: 20 + J dt^2 / 2.
    EXPECT_NEAR(run.law.m_vel, 20 + 10000 * kDt * kDt / 2, 1e-12);
}

TEST(OnlineSpeedRequestTest, NothingMovesBeforeTheFirstRequest) {
    OnlineSpeedRun run;
    run.run(5);
    for (const Sample& s : run.trace) {
        EXPECT_EQ(s.p, 0.0);
        EXPECT_EQ(s.v, 0.0);
    }
}

TEST(OnlineSpeedRequestTest, UnusableRequestsAreRefusedAndTheRunningPlanGoesOn) {
    const double nan = std::nan("");
    struct Case {
        const char* name;
        double vt;
        Limits l;
    };
    const Case cases[] = {
        {"amax_zero", 50, {1000, 0, -1000, 10000, -10000}},
        {"amax_negative", 50, {1000, -5, -1000, 10000, -10000}},
        {"amin_zero", 50, {1000, 1000, 0, 10000, -10000}},
        {"amin_positive", 50, {1000, 1000, 3, 10000, -10000}},
        {"jmax_zero", 50, {1000, 1000, -1000, 0, -10000}},
        {"jmin_zero", 50, {1000, 1000, -1000, 10000, 0}},
        {"vmax_negative", 50, {-1, 1000, -1000, 10000, -10000}},
        {"target_nan", nan, kPlain},
        {"jerk_nan", 50, {1000, 1000, -1000, nan, -10000}},
    };
    for (const Case& c : cases) {
        OnlineSpeedRun run, twin;
        ASSERT_EQ(run.request(0, 0, 0, 0, 200, kPlain), 0);
        ASSERT_EQ(twin.request(0, 0, 0, 0, 200, kPlain), 0);
        run.run(100);
        twin.run(100);
        EXPECT_EQ(run.retarget(c.vt, c.l), err::kInvalidRequest) << c.name;
        run.run(700);
        twin.run(700);
        for (size_t k = 0; k < run.trace.size(); ++k) {
            ASSERT_TRUE(std::isfinite(run.trace[k].p)) << c.name;
            ASSERT_EQ(run.trace[k].v, twin.trace[k].v) << c.name << " sub-cycle " << k;
        }
    }
    // Refused before any request: nothing moves.
    OnlineSpeedRun fresh;
    EXPECT_EQ(fresh.request(0, 0, 0, 0, 50, {1000, 0, -1000, 10000, -10000}), err::kInvalidRequest);
    fresh.run(3);
    EXPECT_EQ(fresh.trace.back().v, 0.0);
}

TEST(OnlineSpeedRequestTest, UnusableSubCyclesAreRefused) {
    for (double cycle : {0.0, -0.0005, std::nan(""), HUGE_VAL}) {
        OnlineSpeed law;
        EXPECT_EQ(law.setMotioncycle(cycle), err::kInvalidCycle) << cycle;
    }
    OnlineSpeed law;
    EXPECT_EQ(law.setMotioncycle(0.001), 0);
}

// ------------------------------------------------------------- prediction

TEST(OnlineSpeedPredictionTest, PredictsTheStateTheLawReachesAtItsHorizon) {
    // Horizon |v/amax| plus |a/jmax| while v and a share a sign, in whole
    // sub-cycles; along a change the prediction is the plan itself.
    struct Case {
        const char* name;
        double vt;
        int at;
    };
    const Case cases[] = {
        {"rising", 300, 150},
        {"constant_acceleration", 300, 300},
        {"falling_through_zero", -200, 100},
    };
    for (const Case& c : cases) {
        OnlineSpeedRun run;
        ASSERT_EQ(run.request(1, c.vt < 0 ? 100 : 0, 0, 0, c.vt, kPlain), 0);
        run.run(c.at);
        const OnlineSpeed& l = run.law;
        double horizon = std::fabs(l.m_vel / kPlain.amax);
        if (l.m_vel * l.m_acc > 0) horizon += std::fabs(l.m_acc / kPlain.jmax);
        const int n = static_cast<int>(horizon / kDt);
        const double predPos = l.m_predPos, predVel = l.m_predVel;
        run.run(n);
        EXPECT_NEAR(predPos, run.trace.back().p, 1e-9) << c.name;
        EXPECT_NEAR(predVel, run.trace.back().v, 1e-9) << c.name;
    }
}

TEST(OnlineSpeedPredictionTest, HoldingCarriesTheVelocityOnAndAStopPredictsFromTheVelocity) {
    OnlineSpeedRun run;
    ASSERT_EQ(run.request(0, 0, 0, 0, 100, kPlain), 0);
    run.run(500);
    ASSERT_TRUE(run.law.m_holding);
    // |v / amax| = 0.1 s ahead in whole sub-cycles, at 100.
    const double n = std::floor(100.0 / 1000.0 / kDt);
    EXPECT_NEAR(run.law.m_predPos, run.law.m_pos + n * kDt * 100.0, 1e-9);
    EXPECT_EQ(run.law.m_predVel, 100.0);
    ASSERT_EQ(run.retarget(0, kPlain), 0);
    run.run(1);
    // A stop predicts p + v |v / amax|.
    EXPECT_NEAR(run.law.m_predPos, run.law.m_pos + run.law.m_vel * run.law.m_vel / 1000, 1e-9);
    EXPECT_EQ(run.law.m_predVel, run.law.m_vel);
}

TEST(OnlineSpeedPredictionTest, TinyLimitsGiveNoHorizon) {
    OnlineSpeedRun run;
    ASSERT_EQ(run.request(0, 0, 0, 0, 1, {10, 0.0005, -0.0005, 10000, -10000}), 0);
    run.run(30);
    EXPECT_EQ(run.law.m_predPos, run.law.m_pos);
    EXPECT_EQ(run.law.m_predVel, run.law.m_vel);
}

TEST(OnlineSpeedPlanTest, SubCycleCountsOfThePlanAreTruncated) {
    OnlineSpeed law;
    law.setMotioncycle(kDt);
    law.reset();
    law.setMotionControl(true);
    // 0 -> 10 peaks at sqrt(10 J) = 316.2 below A: 0.03162 s up and as long
    // down, 63.2 sub-cycles each.
    ASSERT_EQ(law.setMotionParas(0, 0, 0, 0, 10, 1000, 1000, -1000, 10000, -10000), 0);
    int c1, c2, c3;
    law.TrajPre(c1, c2, c3);
    EXPECT_EQ(c1, 63);
    EXPECT_EQ(c2, 0);
    EXPECT_EQ(c3, 63);
}

// --------------------------------------------------------------- real time

TEST(OnlineSpeedRealTimeTest, RequestsAndSubCyclesAllocateNothing) {
    OnlineSpeedRun run;
    run.trace.reserve(4000);
    brix::test::ThreadAllocScope scope;
    run.request(0, 0, 0, 0, 300, kPlain);
    run.run(300);
    run.retarget(-100, kPlain);
    run.run(500);
    run.retarget(0, kPlain);
    run.run(500);
    double p, v, a;
    run.law.TrajCal(20, p, v, a);
    EXPECT_EQ(scope.count(), 0u);
}

}}  // namespace BRIX_UNITY_ID, namespace
