#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../../law/test/JerkRampTime.h"
#include "AllocCounter.h"
#include "tpl/segment/OnlineSpeedTo.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

using v::mbl::Vector10;
using v::tpl::OnlineSpeedTo;
using Param = OnlineSpeedTo::OnlineSpeedToParam;
using tpltest::rampTime;
namespace err = v::tpl::online_speed_to_error;

constexpr double kPeriod = 0.004;
constexpr double kSubCycle = 0.0005;

struct AxisRow {
    double start, target, acc, jerk;  // limits symmetric: +-acc, +-jerk
};

Param makeParam(const std::vector<AxisRow>& axes, double vmax = 1000) {
    Param p;
    p.axisCount = static_cast<double>(axes.size());
    for (size_t i = 0; i < axes.size(); ++i) {
        p.startPos[i] = 10.0 * i;
        p.startVel[i] = axes[i].start;
        p.targetVel[i] = axes[i].target;
        p.maxVel[i] = vmax;
        p.maxAcc[i] = axes[i].acc;
        p.minAcc[i] = -axes[i].acc;
        p.maxJerk[i] = axes[i].jerk;
        p.minJerk[i] = -axes[i].jerk;
    }
    return p;
}

// Closed-form time of an axis' own change from zero acceleration.
double ownTime(const AxisRow& a) { return rampTime(std::fabs(a.target - a.start), a.acc, a.jerk, a.jerk); }

struct Trace {
    std::vector<Vector10> pos, vel;
};

class Follower {
public:
    Follower() {
        seg.setMotionCycle(kPeriod, kSubCycle);
        seg.reset();
    }
    void start(const Param& p) {
        seg.reset();
        seg.setMotionParams(p);
        seg.setMotionControl(true, false);
        startVel = p.startVel;
        startPos = p.startPos;
    }
    // A new request from the present state.
    void retarget(Param p) {
        p.startPos = seg.m_pos;
        p.startVel = seg.m_vel;
        p.startAcc = seg.m_acc;
        p.startJerk.setZero();
        seg.setMotionParams(p);
        seg.setMotionControl(true, false);
    }
    void run(int n) {
        for (int k = 0; k < n; ++k) {
            ASSERT_EQ(seg.execute(), 0);
            trace.pos.push_back(seg.m_pos);
            trace.vel.push_back(seg.m_vel);
        }
    }
    OnlineSpeedTo seg;
    Trace trace;
    Vector10 startVel, startPos;
};

// First cycle (1-based) from which axis i holds v to 1e-9.
int reachCycle(const Trace& t, int i, double v) {
    int reach = -1;
    for (size_t k = 0; k < t.vel.size(); ++k) {
        if (std::fabs(t.vel[k][i] - v) <= 1e-9) {
            if (reach < 0) reach = static_cast<int>(k) + 1;
        } else {
            reach = -1;
        }
    }
    return reach;
}

// Velocity steps and second differences of every axis at the control
// period stay within the axis' own acceleration and jerk limits.
void expectOwnLimits(const Trace& t, const Vector10& startVel, const std::vector<AxisRow>& axes, const char* name) {
    for (size_t i = 0; i < axes.size(); ++i) {
        const double A = axes[i].acc, J = axes[i].jerk;
        double vPrev2 = startVel[i], vPrev = startVel[i];
        for (size_t k = 0; k < t.vel.size(); ++k) {
            const double v = t.vel[k][i];
            const double acc = (v - vPrev) / kPeriod;
            EXPECT_LE(std::fabs(acc), A * (1 + 1e-9) + 1e-9) << name << " axis " << i << " cycle " << k;
            if (k >= 1) {
                const double jerk = (v - 2 * vPrev + vPrev2) / (kPeriod * kPeriod);
                EXPECT_LE(std::fabs(jerk), J * (1 + 1e-9) + 1e-6) << name << " axis " << i << " cycle " << k;
            }
            vPrev2 = vPrev;
            vPrev = v;
        }
    }
}

// ----------------------------------------------------------- three axes

TEST(OnlineSpeedToSyncTest, HalfChangesFollowTheLeadAndEndWithIt) {
    // 10, 5 and -5 from rest with equal limits: axis 0 leads, the others
    // change by half its change, the third the other way.
    const std::vector<AxisRow> axes = {{0, 10, 1000, 10000}, {0, 5, 1000, 10000}, {0, -5, 1000, 10000}};
    Follower f;
    f.start(makeParam(axes));
    f.run(40);
    EXPECT_EQ(f.seg.mainAxis(), 0);
    for (size_t k = 0; k < f.trace.vel.size(); ++k) {
        const Vector10& v = f.trace.vel[k];
        EXPECT_NEAR(v[1], 0.5 * v[0], 1e-12) << k;
        EXPECT_NEAR(v[2], -0.5 * v[0], 1e-12) << k;
    }
    const int reach = reachCycle(f.trace, 0, 10);
    EXPECT_EQ(reachCycle(f.trace, 1, 5), reach);
    EXPECT_EQ(reachCycle(f.trace, 2, -5), reach);
    // The lead's law ends at the first sub-cycle at or after the closed-form
    // time, inside the control cycle `reach`.
    const double T = rampTime(10, 1000, 10000, 10000);
    EXPECT_GE(reach * kPeriod, T - 1e-9);
    EXPECT_LT((reach - 1) * kPeriod, T);
    EXPECT_TRUE(f.seg.steady());
}

// --------------------------------------------------------------- ten axes

struct TenAxisRow {
    const char* name;
    std::vector<AxisRow> axes;
};

class OnlineSpeedToTenAxisTest : public ::testing::TestWithParam<TenAxisRow> {};

// Axes 3 to 9 are the same in both rows: no change, changes either way,
// from rest and from motion, none as long as the lead's.
std::vector<AxisRow> withCommonAxes(AxisRow lead, AxisRow bound, AxisRow boundOpposite) {
    return {lead,
            bound,
            boundOpposite,
            {30, 30, 1000, 10000},
            {10, 60, 1000, 1000},
            {0, -20, 1000, 10000},
            {-40, 0, 500, 5000},
            {5, -5, 1000, 10000},
            {0, 150, 1000, 1000},
            {0, 0, 1000, 10000}};
}

const TenAxisRow kTenAxisRows[] = {
    // The lead's change (2.83 s) is jerk-bound: at its own limits its peak
    // acceleration 141 would give the half-ratio followers 70.7 > 50.
    {"acceleration_bound_followers",
     withCommonAxes({0, 200, 1000, 100}, {0, 100, 50, 1e6}, {0, -100, 50, 1e6})},
    // The lead's change (2.0 s) is acceleration-bound with jerk 1e6: at
    // half ratio the followers would see 5e5 against their 200.
    {"jerk_bound_followers", withCommonAxes({0, 200, 100, 1e6}, {0, 100, 1000, 200}, {0, -100, 1000, 200})},
};

TEST_P(OnlineSpeedToTenAxisTest, AllAxesArriveTogetherWithinTheirOwnLimits) {
    const TenAxisRow& r = GetParam();
    // The lead is the axis with the longest change of its own.
    int lead = 0;
    for (size_t i = 1; i < r.axes.size(); ++i)
        if (ownTime(r.axes[i]) > ownTime(r.axes[lead])) lead = static_cast<int>(i);
    ASSERT_EQ(lead, 0) << r.name;

    Follower f;
    f.start(makeParam(r.axes));
    const int cycles = static_cast<int>(4.0 / kPeriod);
    f.run(cycles);
    EXPECT_EQ(f.seg.mainAxis(), lead) << r.name;

    const int reach = reachCycle(f.trace, lead, r.axes[lead].target);
    ASSERT_GT(reach, 0) << r.name;
    // Never faster than the lead's own change.
    EXPECT_GE(reach * kPeriod, ownTime(r.axes[lead]) - 1e-9) << r.name;
    for (size_t i = 0; i < r.axes.size(); ++i) {
        if (r.axes[i].start == r.axes[i].target) {
            for (const Vector10& v : f.trace.vel) EXPECT_EQ(v[i], r.axes[i].start) << r.name << " axis " << i;
            continue;
        }
        EXPECT_EQ(reachCycle(f.trace, static_cast<int>(i), r.axes[i].target), reach) << r.name << " axis " << i;
    }
    expectOwnLimits(f.trace, f.startVel, r.axes, r.name);
    // Positions advance by the velocity of each cycle.
    for (size_t k = 1; k < f.trace.pos.size(); ++k)
        for (size_t i = 0; i < r.axes.size(); ++i) {
            if (static_cast<int>(i) == lead) continue;
            EXPECT_NEAR(f.trace.pos[k][i] - f.trace.pos[k - 1][i], f.trace.vel[k][i] * kPeriod, 1e-9);
        }
    EXPECT_TRUE(f.seg.steady()) << r.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, OnlineSpeedToTenAxisTest, ::testing::ValuesIn(kTenAxisRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OnlineSpeedToSyncTest, FollowerAccelerationLowersTheLeadsLimit) {
    // A half-ratio follower allowing 1000 caps the lead's 3000 at 2000; its
    // jerk (1e5 / 0.5) does not bind the lead's 1e4.
    Follower f;
    f.start(makeParam({{0, 100, 3000, 10000}, {0, 50, 1000, 1e5}}));
    f.run(1);
    EXPECT_EQ(f.seg.mainAxis(), 0);
    EXPECT_EQ(f.seg.acceptedRequest().maxAcc[0], 2000.0);
    EXPECT_EQ(f.seg.acceptedRequest().minAcc[0], -3000.0);
    EXPECT_EQ(f.seg.acceptedRequest().maxJerk[0], 10000.0);
}

TEST(OnlineSpeedToSyncTest, NoChangeKeepsTheUnchosenLead) {
    Follower f;
    f.start(makeParam({{20, 20, 1000, 10000}, {-5, -5, 1000, 10000}}));
    f.run(3);
    EXPECT_EQ(f.seg.mainAxis(), OnlineSpeedTo::kNoMainAxis);
    EXPECT_EQ(f.seg.m_vel[0], 20.0);
    EXPECT_EQ(f.seg.m_vel[1], -5.0);
    EXPECT_NEAR(f.seg.m_pos[0], 20.0 * 3 * kPeriod, 1e-12);
}

TEST(OnlineSpeedToSyncTest, SubCyclesPerControlPeriod) {
    // One control cycle from rest runs the lead's law n sub-cycles of its
    // first jerk phase: v = J (n dt)^2 / 2.
    struct Case {
        double period, subCycle;
        int n;
    };
    const Case cases[] = {{0.004, 0.0005, 8}, {0.003, 0.0005, 6}, {0.004, 0.0003, 14}, {0.0005, 0.0005, 1}};
    for (const Case& c : cases) {
        OnlineSpeedTo seg;
        ASSERT_EQ(seg.setMotionCycle(c.period, c.subCycle), 0);
        seg.reset();
        seg.setMotionParams(makeParam({{0, 100, 1000, 10000}}));
        seg.setMotionControl(true, false);
        ASSERT_EQ(seg.execute(), 0);
        const double t = c.n * c.subCycle;
        EXPECT_NEAR(seg.m_vel[0], 10000 * t * t / 2, 1e-12) << c.period << " / " << c.subCycle;
    }
}

// ------------------------------------------------------------------- stops

void expectAllAtRest(const OnlineSpeedTo& seg, const char* name) {
    for (int i = 0; i < OnlineSpeedTo::kAxes; ++i) {
        EXPECT_EQ(seg.m_vel[i], 0.0) << name << " axis " << i;
        EXPECT_EQ(seg.m_acc[i], 0.0) << name << " axis " << i;
    }
    EXPECT_TRUE(seg.m_finished) << name;
}

TEST(OnlineSpeedToStopTest, StopBringsEveryAxisToRestWithinItsLimits) {
    const std::vector<AxisRow> ten = withCommonAxes({0, 200, 1000, 100}, {0, 100, 50, 1e6}, {0, -100, 50, 1e6});
    const std::vector<AxisRow> fromRest = {{0, 200, 1000, 100}, {0, 100, 50, 1e6}, {0, -100, 50, 1e6},
                                           {0, -20, 1000, 10000}, {0, 150, 1000, 1000}, {0, 0, 1000, 10000}};
    struct Case {
        const char* name;
        const std::vector<AxisRow>* axes;
        int before;  // cycles run before the stop
        // Axes that started moving are out of step with the lead while it
        // changes: re-scaled to the stop they turn at once, so only their
        // end state is checked then.
        bool limits;
    };
    const Case cases[] = {{"while_changing_from_rest", &fromRest, 300, true},
                          {"while_steady", &ten, 900, true},
                          {"while_changing_from_motion", &ten, 300, false}};
    for (const Case& c : cases) {
        Follower f;
        f.start(makeParam(*c.axes));
        f.run(c.before);
        f.seg.setMotionControl(false, true);
        f.run(1200);
        expectAllAtRest(f.seg, c.name);
        if (c.limits) expectOwnLimits(f.trace, f.startVel, *c.axes, c.name);
        // Every axis that moves towards a non-zero target comes to rest in
        // the same cycle.
        const int rest = reachCycle(f.trace, 0, 0.0);
        ASSERT_GT(rest, c.before) << c.name;
        for (size_t i = 1; i < c.axes->size(); ++i) {
            if ((*c.axes)[i].target == 0) continue;
            EXPECT_EQ(reachCycle(f.trace, static_cast<int>(i), 0.0), rest) << c.name << " axis " << i;
        }
        // Repeated stop requests at rest change nothing.
        const Vector10 pos = f.seg.m_pos;
        f.seg.setMotionControl(false, true);
        f.run(5);
        EXPECT_EQ(f.seg.m_pos, pos) << c.name;
        expectAllAtRest(f.seg, c.name);
    }
}

TEST(OnlineSpeedToStopTest, StopsThatFollowOtherRequestsStillStop) {
    const std::vector<AxisRow> axes = {{0, 100, 1000, 10000}, {0, 40, 1000, 10000}};
    struct Case {
        const char* name;
        bool sameTargetFirst;  // the unchanged target handed again at speed
        bool cutStop;          // a stop cut by a new start before this one
    };
    const Case cases[] = {{"after_an_unchanged_target", true, false},
                          {"after_a_stop_cut_by_a_start", false, true},
                          {"both", true, true}};
    for (const Case& c : cases) {
        Follower f;
        const Param p = makeParam(axes);
        f.start(p);
        f.run(100);
        if (c.cutStop) {
            f.seg.setMotionControl(false, true);
            f.run(5);
            f.retarget(makeParam({{0, 80, 1000, 10000}, {0, 30, 1000, 10000}}));
            f.run(100);
            ASSERT_NEAR(f.seg.m_vel[0], 80.0, 1e-9) << c.name;
        }
        if (c.sameTargetFirst) {
            Param same = p;
            if (c.cutStop) same = makeParam({{0, 80, 1000, 10000}, {0, 30, 1000, 10000}});
            f.retarget(same);
            f.run(2);
            ASSERT_NE(f.seg.m_vel[0], 0.0) << c.name;
        }
        f.seg.setMotionControl(false, true);
        f.run(300);
        expectAllAtRest(f.seg, c.name);
    }
}

TEST(OnlineSpeedToStopTest, StartWithAllTargetsZeroIsAStopOrNothing) {
    Follower f;
    f.start(makeParam({{0, 100, 1000, 10000}, {0, -30, 1000, 10000}}));
    f.run(100);
    f.retarget(makeParam({{0, 0, 1000, 10000}, {0, 0, 1000, 10000}}));
    f.run(200);
    expectAllAtRest(f.seg, "moving");

    Follower rest;
    rest.start(makeParam({{0, 0, 1000, 10000}, {0, 0, 1000, 10000}}));
    EXPECT_TRUE(rest.seg.m_finished);
    rest.run(5);
    expectAllAtRest(rest.seg, "at_rest");
    EXPECT_EQ(rest.seg.m_pos[1], 10.0);
}

TEST(OnlineSpeedToStopTest, StopOfAnInstanceThatNeverMovedCompletes) {
    // Reset only: no axis in use, no usable law request.
    OnlineSpeedTo seg;
    seg.setMotionCycle(kPeriod, kSubCycle);
    seg.reset();
    seg.setMotionControl(false, true);
    // Four cycles with nothing left to stop complete it.
    for (int k = 0; k < 3; ++k) ASSERT_EQ(seg.execute(), 0);
    EXPECT_FALSE(seg.m_finished);
    ASSERT_EQ(seg.execute(), 0);
    expectAllAtRest(seg, "never_moved");
}

TEST(OnlineSpeedToStopTest, RampsStopFollowersTheLeadLeavesMoving) {
    // The lead's 400 is held at its vmax 200: axis 1 (50 -> 0 at ratio
    // 50/400) stops following at 50 - 200/8 = 25 and is ramped to rest from
    // the fourth holding cycle on.
    Follower f;
    f.start(makeParam({{0, 400, 1000, 10000}, {50, 0, 1000, 10000}}, 200));
    f.run(400);
    EXPECT_EQ(f.seg.m_vel[0], 200.0);
    EXPECT_EQ(f.seg.m_vel[1], 0.0);
    EXPECT_TRUE(f.seg.steady());
    const int hold = reachCycle(f.trace, 0, 200.0);
    ASSERT_GT(hold, 0);
    for (int k = hold; k < hold + 3; ++k) EXPECT_NEAR(f.trace.vel[k - 1][1], 25.0, 1e-9) << k;
    EXPECT_LT(f.trace.vel[hold + 2][1], 25.0);
    // The ramp's default deceleration for 25: 100 (the floor).
    for (size_t k = hold; k < f.trace.vel.size(); ++k)
        EXPECT_GE((f.trace.vel[k][1] - f.trace.vel[k - 1][1]) / kPeriod, -100 - 1e-9) << k;
}

// ------------------------------------------------------------------ errors

TEST(OnlineSpeedToErrorTest, UnusableLimitsOfAxesInUseFailEveryCycle) {
    const double nan = std::nan("");
    struct Case {
        const char* name;
        int axis;
        int field;              // 0 maxVel, 1 maxAcc, 2 minAcc, 3 maxJerk, 4 minJerk, 5 axisCount
        double value;
        int expected;
    };
    const Case cases[] = {
        {"maxVel_negative", 1, 0, -1, err::kInvalidLimit},
        {"maxAcc_zero", 0, 1, 0, err::kInvalidLimit},
        {"minAcc_zero", 1, 2, 0, err::kInvalidLimit},
        {"minAcc_positive", 1, 2, 5, err::kInvalidLimit},
        {"maxJerk_negative", 0, 3, -1, err::kInvalidLimit},
        {"minJerk_zero", 1, 4, 0, err::kInvalidLimit},
        {"maxAcc_nan", 1, 1, nan, err::kInvalidLimit},
        {"maxAcc_zero_beyond_the_axes", 4, 1, 0, 0},
        {"axisCount_above_ten", 0, 5, 11, err::kInvalidLimit},
        {"axisCount_negative", 0, 5, -1, err::kInvalidLimit},
        {"axisCount_nan", 0, 5, nan, err::kInvalidLimit},
    };
    for (const Case& c : cases) {
        Param p = makeParam({{0, 100, 1000, 10000}, {0, 50, 1000, 10000}});
        v::mbl::Vector10* fields[] = {&p.maxVel, &p.maxAcc, &p.minAcc, &p.maxJerk, &p.minJerk};
        if (c.field == 5)
            p.axisCount = c.value;
        else
            (*fields[c.field])[c.axis] = c.value;
        OnlineSpeedTo seg;
        seg.setMotionCycle(kPeriod, kSubCycle);
        seg.reset();
        seg.setMotionParams(p);
        seg.setMotionControl(true, false);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(seg.execute(), c.expected) << c.name;
        if (c.expected != 0) {
            EXPECT_EQ(seg.m_vel, Vector10()) << c.name;
            EXPECT_EQ(seg.m_pos, Vector10()) << c.name;
        }
    }
}

TEST(OnlineSpeedToErrorTest, UnusableCyclesAreRefused) {
    const double nan = std::nan("");
    const double cases[][2] = {{0, 0.0005}, {0.004, 0}, {-0.004, 0.0005}, {0.004, nan}, {1.0, 1e-6}};
    for (const auto& c : cases) {
        OnlineSpeedTo seg;
        EXPECT_EQ(seg.setMotionCycle(c[0], c[1]), err::kInvalidCycle) << c[0] << " / " << c[1];
    }
}

// --------------------------------------------------------------- real time

TEST(OnlineSpeedToRealTimeTest, RequestsAndCyclesAllocateNothing) {
    const std::vector<AxisRow> axes = withCommonAxes({0, 200, 1000, 100}, {0, 100, 50, 1e6}, {0, -100, 50, 1e6});
    const Param p = makeParam(axes);
    Param q = makeParam({{0, 400, 1000, 10000}, {50, 0, 1000, 10000}}, 200);
    OnlineSpeedTo seg;
    seg.setMotionCycle(kPeriod, kSubCycle);
    int failures = 0;
    brix::test::ThreadAllocScope scope;
    seg.reset();
    seg.setMotionParams(p);
    seg.setMotionControl(true, false);
    for (int k = 0; k < 300; ++k) failures += seg.execute() != 0;
    seg.setMotionControl(false, true);
    for (int k = 0; k < 900; ++k) failures += seg.execute() != 0;
    seg.reset();
    seg.setMotionParams(q);
    seg.setMotionControl(true, false);
    for (int k = 0; k < 400; ++k) failures += seg.execute() != 0;
    const size_t allocations = scope.count();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(failures, 0);
}

}}  // namespace BRIX_UNITY_ID, namespace
