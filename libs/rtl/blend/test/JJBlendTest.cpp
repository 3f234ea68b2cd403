#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "JointTestSegment.h"
#include "rtl/blend/JJBlend.h"
#include "tpl/segment/test/SegmentTrace.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::tpl;
using blendtest::JointLimits;
using blendtest::JointTestSegment;
using v::rtl::JJBlend;

using segtrace::kCycle;
using segtrace::step;
constexpr unsigned kJoints = JointTestSegment::kJoints;
using Joints = std::array<double, kJoints>;

// Weight of the blend, written out from the symmetric double-S of duration
// d with jerk 32/d^3 and no constant phases: a cubic up to d/4, the mirrored
// cubic up to d/2 (w(d/2) = 1/2), and point symmetry about (d/2, 1/2).
double weightAt(double t, double d) {
    if (t <= 0.0) return 0.0;
    if (t >= d) return 1.0;
    const double j = 32.0 / (d * d * d);
    const double vPeak = 2.0 / d;
    const auto firstHalf = [&](double s) {
        if (s <= d / 4.0) return j * s * s * s / 6.0;
        const double u = d / 2.0 - s;
        return 0.5 - vPeak * u + j * u * u * u / 6.0;
    };
    return t <= d / 2.0 ? firstHalf(t) : 1.0 - firstHalf(d - t);
}

std::unique_ptr<PathInputParams> jointPath(const Joints& from, const Joints& to) {
    auto path = std::make_unique<PathInputParams>();
    path->pathType = PATH_JOINT2;
    path->pointsType = 1;
    path->pointCount = 2;
    for (unsigned i = 0; i < kJoints; ++i) {
        path->points[i][0] = from[i];
        path->points[i][1] = to[i];
    }
    return path;
}

Joints jointsOf(const StateNew& s) {
    Joints q{};
    for (unsigned i = 0; i < kJoints; ++i) q[i] = s.q[i];
    return q;
}

// Largest |k-th backward difference| / dt^k of one joint over the samples.
double maxDifference(const std::vector<Joints>& trace, unsigned joint, int order) {
    std::vector<double> d;
    for (const Joints& q : trace) d.push_back(q[joint]);
    for (int k = 0; k < order; ++k) {
        for (size_t i = 0; i + 1 < d.size(); ++i) d[i] = (d[i + 1] - d[i]) / kCycle;
        d.pop_back();
    }
    double m = 0.0;
    for (double x : d) m = std::max(m, std::fabs(x));
    return m;
}

// Two joint moves meeting at a corner, A then B, blended by the joint-space
// blend as the planner wires it.
struct Corner {
    Joints a0{}, a1{}, b1{};
    double blendDuration = 0.0;
    std::unique_ptr<JointTestSegment> A = std::make_unique<JointTestSegment>();
    std::unique_ptr<JointTestSegment> B = std::make_unique<JointTestSegment>();
    std::unique_ptr<JJBlend> blend = std::make_unique<JJBlend>(kCycle);
    std::unique_ptr<PathInputParams> pathA, pathB;
    // Remaining time of A when the blend was wired.
    double remainAtWiring = 0.0;

    Corner(const Joints& start, const Joints& corner, const Joints& end, double duration,
           const JointLimits& programmed = JointLimits())
        : a0(start), a1(corner), b1(end), blendDuration(duration) {
        A->limits = programmed;
        B->limits = programmed;
        pathA = jointPath(a0, a1);
        pathB = jointPath(a1, b1);
        A->setPathInputParams(*pathA);
        A->setCycleTime(kCycle, kCycle, 1e-10);
        B->setCycleTime(kCycle, kCycle, 1e-10);
    }

    // held: the joints' limits the blend's way keeps (none by default).
    void wire(const JointLimits* held = nullptr) {
        JJBlend& j = *blend;
        j.reset();
        j.setTrajectoryBaseNew(A.get());
        j.setPathInputParams(*pathA);
        const MotionInputParams motionA = A->motionInput;
        j.setMotionParams(motionA);
        BlendInputParams corner;
        corner.blendType = 12;
        j.setBlendInputParams(corner);
        const v::mbl::Vector6 frame;
        j.setTrajCoordInfo(frame, frame, frame);
        B->reset();
        j.setNextTraj(B.get());
        j.setNextTrajInfo(*pathB, MotionInputParams(), frame, frame, frame);
        j.setCmdInputParams(CmdInputParams());
        j.setCycleTime(kCycle, kCycle, 1e-10);
        j.setVeloScaleInputParams(VeloScaleInputParams());
        j.setProtectedStopInputParams(ProtectedStopInputParams());
        DefaultJointMotion jerk;
        MaxJointMotion maxima;
        if (held != nullptr) {
            for (unsigned i = 0; i < kJoints; ++i) {
                jerk.defaultJerk[i] = held->jmax;
                maxima.maxVel[i] = held->vmax;
                maxima.maxAcc[i] = held->amax;
            }
        }
        j.setDefaultMotionParams(jerk);
        j.setMaxMotionParams(maxima, MaxCartMotion(), MaxEAxisMotion());
        j.setEaxisInterp(false);
        // The planner runs the entered segment ahead once.
        B->excute();
        B->updateTrajectoryState();
        remainAtWiring = A->getCurLeadAxisRemainTime();
        const double r = remainAtWiring, Tb = blendDuration;
        const bool delayed = r > Tb;
        j.setBlendTime(std::max(Tb, r), delayed ? r - Tb : 0.0, delayed);
        j.setLastState(A->currentState);
    }
};

// ---- the blended motion, cycle by cycle ----

struct CornerCase {
    const char* name;
    // Cycles A runs alone before the blend is wired.
    int aloneCycles;
    double blendDuration;
    bool delayed;
    // Speed, acceleration and jerk both moves are programmed with, below
    // the joint maxima.
    JointLimits programmed;
};

class JJBlendRunTest : public ::testing::TestWithParam<CornerCase> {};

// The sixth difference of samples of a quintic at a fixed step is zero.
double sixthDifference(const std::vector<Joints>& trace, std::size_t at, unsigned joint) {
    static constexpr double kBinomial[7] = {1, -6, 15, -20, 15, -6, 1};
    double d = 0.0;
    for (int k = 0; k < 7; ++k) d += kBinomial[k] * trace[at - k][joint];
    return d;
}

TEST_P(JJBlendRunTest, LeavesTheLeftSegmentAlongOneWayAndEndsOnTheNextSegment) {
    const CornerCase& c = GetParam();
    // A right-angle-like corner in joint space over three joints.
    Corner k({0, 0, 0, 0, 0, 0}, {61.3, 30, 0, 0, 0, 0}, {61.3, 90, -20, 0, 0, 0}, c.blendDuration, c.programmed);
    JJBlend& j = *k.blend;
    std::vector<Joints> trace;
    for (int n = 0; n < c.aloneCycles; ++n) {
        step(*k.A, CMD_RUN);
        trace.push_back(jointsOf(k.A->currentState));
    }
    const JointLimits lim;
    k.wire(&lim);
    ASSERT_EQ(j.delayedStart, c.delayed);
    const double d = c.blendDuration;
    // First blend cycle of the ramp (1-based): the first whose elapsed blend
    // time reaches the ramp start.
    int rampStart = 1;
    if (c.delayed) {
        const double cycles = j.weightStartTime / kCycle;
        ASSERT_GT(std::fabs(cycles - std::round(cycles)), 1e-6) << "ramp start too close to a cycle boundary";
        rampStart = static_cast<int>(std::ceil(cycles));
    }
    const std::size_t blendFrom = trace.size();
    const int wayCycles = static_cast<int>(std::ceil(d / kCycle - 1e-9));
    // The blend cycle the way starts on: the ramp's first, or, without a
    // delay, the state before the blend's first cycle.
    const int wayStartCycle = c.delayed ? rampStart : 0;

    int k1 = 0;
    bool completed = false;
    while (!completed && k1 < 1000) {
        ++k1;
        j.setCmdInputParams(CmdInputParams());
        j.excute();
        j.updateTrajectoryState();
        EXPECT_EQ(j.getInterpStateStatus(), SEG_INTERPOLATING) << "cycle " << k1;
        const Joints qa = jointsOf(k.A->currentState);
        const Joints out = jointsOf(j.currentState);
        if (k1 <= wayStartCycle) {
            // Up to the way's start the output is the left segment.
            for (unsigned i = 0; i < kJoints; ++i)
                EXPECT_NEAR(out[i], qa[i], 1e-9) << "cycle " << k1 << " joint " << i;
        }
        // The entered segment is taken from its start to the way's end on
        // the blend's first cycle and waits there.
        EXPECT_NEAR(k.B->getCurTrajPassedTime(), wayCycles * kCycle, 1e-9) << "cycle " << k1;
        EXPECT_EQ(j.currentState.interp_type, 0);
        trace.push_back(out);
        completed = j.isInterpCompleted();
    }
    ASSERT_TRUE(completed);
    // The way lasts the blend duration in whole cycles (these limits need
    // no more); the blend ends with it.
    EXPECT_EQ(k1, wayStartCycle + wayCycles);
    // Ends exactly on the entered segment.
    const Joints last = jointsOf(j.currentState), qb = jointsOf(k.B->currentState);
    for (unsigned i = 0; i < kJoints; ++i) EXPECT_EQ(last[i], qb[i]) << "joint " << i;
    // One quintic per joint from the way's start to its end.
    for (std::size_t n = blendFrom + wayStartCycle - 1 + 6; n < trace.size(); ++n)
        for (unsigned i = 0; i < kJoints; ++i)
            EXPECT_NEAR(sixthDifference(trace, n, i), 0.0, 1e-9) << "set-point " << n << " joint " << i;

    // The entered segment carries on alone.
    while (k.B->getInterpStateStatus() != SEG_FINISHED && trace.size() < 2000) {
        step(*k.B, CMD_RUN);
        trace.push_back(jointsOf(k.B->currentState));
    }
    const Joints end = trace.back();
    for (unsigned i = 0; i < kJoints; ++i) EXPECT_NEAR(end[i], k.b1[i], 1e-9);

    // Position, speed, acceleration and jerk across both hand-overs stay
    // within the joint limits (the differences bound the derivatives of any
    // smooth motion through the samples).
    for (unsigned i = 0; i < kJoints; ++i) {
        EXPECT_LE(maxDifference(trace, i, 1), lim.vmax * (1 + 1e-9)) << "joint " << i;
        EXPECT_LE(maxDifference(trace, i, 2), lim.amax * (1 + 1e-6)) << "joint " << i;
        EXPECT_LE(maxDifference(trace, i, 3), lim.jmax * (1 + 1e-4)) << "joint " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Corners, JJBlendRunTest,
                         ::testing::Values(CornerCase{"RampStartsBeforeTheLeftSegmentEnds", 600, 0.5, true, {20, 100, 1000}},
                                           CornerCase{"RampLongerThanTheLeftSegmentsRest", 760, 0.5, false, {20, 100, 1000}}),
                         [](const ::testing::TestParamInfo<CornerCase>& i) { return std::string(i.param.name); });

TEST(JJBlendRunTest, OutputRatesAreDifferencesOverThePlannerCycleUnderAnOverride) {
    Corner k({0, 0, 0, 0, 0, 0}, {60, 30, 0, 0, 0, 0}, {60, 90, -20, 0, 0, 0}, 0.3);
    for (int n = 0; n < 230; ++n) step(*k.A, CMD_RUN);
    k.wire();
    JJBlend& j = *k.blend;
    // Half speed: the law step halves, the set-points still come every 4 ms.
    const double half = kCycle / 2.0;
    j.setCycleTime(half, kCycle, 1e-10);
    StateNew before;
    before = j.lastState;
    j.excute();
    EXPECT_NEAR(j.blendElapsed, half, 1e-15);
    EXPECT_NEAR(j.getCurLeadAxisPassedTime(), kCycle, 1e-15);
    StateNew first = j.currentState;
    j.excute();
    for (unsigned i = 0; i < kJoints; ++i) {
        EXPECT_NEAR(first.v[i], (first.q[i] - before.q[i]) / kCycle, 1e-9);
        EXPECT_NEAR(j.currentState.v[i], (j.currentState.q[i] - first.q[i]) / kCycle, 1e-9);
        EXPECT_NEAR(j.currentState.a[i], (j.currentState.v[i] - first.v[i]) / kCycle, 1e-6);
        // Per-axis outputs carry the same values.
        EXPECT_EQ(j.trajInterpOutput.output[i].position, j.currentState.q[i]);
        EXPECT_EQ(j.lawInterpOutput.output[i].velocity, j.currentState.v[i]);
    }
}

TEST(JJBlendRunTest, AllocatesNothingPerCycle) {
    Corner k({0, 0, 0, 0, 0, 0}, {60, 30, 0, 0, 0, 0}, {60, 90, -20, 0, 0, 0}, 0.3);
    for (int n = 0; n < 80; ++n) step(*k.A, CMD_RUN);
    k.wire();
    JJBlend& j = *k.blend;
    ASSERT_TRUE(j.delayedStart);
    // Covers the waiting cycles, the cycle that starts the entered segment
    // and the ramp.
    brix::test::ThreadAllocScope scope;
    int n = 0;
    while (!j.isInterpCompleted() && n < 1000) {
        j.setCmdInputParams(CmdInputParams());
        j.setCycleTime(kCycle, kCycle, 1e-10);
        j.excute();
        j.updateTrajectoryState();
        ++n;
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_TRUE(j.isInterpCompleted());
}

// ---- jerk of the blended output ----

// The planner's interpolation step after a speed change, as a share of the
// cycle: two ten-sample moving averages in a row of the target share. A
// change of the target thus reaches the step over twenty cycles, its rate
// rising for ten cycles and falling for ten.
class StepShareRamp {
public:
    explicit StepShareRamp(double start) {
        first.fill(start);
        second.fill(start);
    }
    double next(double target) {
        push(first, target);
        push(second, mean(first));
        return mean(second);
    }

private:
    static constexpr std::size_t kWindow = 10;
    using Window = std::array<double, kWindow>;
    static void push(Window& w, double x) {
        std::rotate(w.begin(), w.begin() + 1, w.end());
        w.back() = x;
    }
    static double mean(const Window& w) {
        double sum = 0.0;
        for (double x : w) sum += x;
        return sum / static_cast<double>(kWindow);
    }
    Window first{}, second{};
};

// Largest |third backward difference| / dt^3 of one joint from sample
// `from` on.
double maxJerkFrom(const std::vector<Joints>& trace, unsigned joint, std::size_t from) {
    double m = 0.0;
    for (std::size_t i = std::max<std::size_t>(from, 3); i < trace.size(); ++i) {
        const double d3 = trace[i][joint] - 3.0 * trace[i - 1][joint] + 3.0 * trace[i - 2][joint] - trace[i - 3][joint];
        m = std::max(m, std::fabs(d3) / (kCycle * kCycle * kCycle));
    }
    return m;
}

struct StepCutCase {
    const char* name;
    // Step shares (of the cycle) before and after the change.
    double from, to;
};

class JJBlendStepCutTest : public ::testing::TestWithParam<StepCutCase> {};

// While the left segment cruises at v, the output advances v x step per
// cycle: a change of the step share by ds through the two averages gives
// it a jerk of v ds / (10 cycles)^2, ten cycles each way, whatever the
// segments' own jerk limit. A cut to a quarter of the speed of a joint
// cruising at 20 deg/s jerks at 9375 deg/s^3, above the 4000 the joints
// allow: the blend cannot hold a joint's jerk through a speed cut that
// fast.
TEST_P(JJBlendStepCutTest, ReachesTheOutputAsATimeScalingOfTheLeftSegment) {
    const StepCutCase& c = GetParam();
    constexpr double kCruise = 20.0;  // deg/s, the programmed speed of the lead joint
    const Joints corner{61.3, 30, 0, 0, 0, 0};
    Corner k({0, 0, 0, 0, 0, 0}, corner, {61.3, 90, -20, 0, 0, 0}, 0.3, JointLimits{kCruise, 100, 1000});
    JJBlend& j = *k.blend;
    // Cruising from 0.3 s of law time on, at the starting share.
    k.A->setCycleTime(c.from * kCycle, kCycle, 1e-10);
    std::vector<Joints> trace;
    for (int n = 0; n < 400; ++n) {
        step(*k.A, CMD_RUN);
        trace.push_back(jointsOf(k.A->currentState));
    }
    ASSERT_NEAR(k.A->currentState.v[0], kCruise, 1e-9);
    k.wire();
    ASSERT_TRUE(j.delayedStart);
    const std::size_t blendFrom = trace.size();
    StepShareRamp ramp(c.from);
    constexpr int kHeld = 5, kAfter = 30;
    for (int n = 0; n < kHeld + kAfter; ++n) {
        const double share = ramp.next(n < kHeld ? c.from : c.to);
        j.setCycleTime(share * kCycle, kCycle, 1e-10);
        j.setCmdInputParams(CmdInputParams());
        j.excute();
        j.updateTrajectoryState();
        trace.push_back(jointsOf(j.currentState));
    }
    // Still before the ramp, and still cruising: the output is the left
    // segment alone at its programmed speed.
    ASSERT_LT(j.blendElapsed, j.weightStartTime);
    ASSERT_NEAR(k.A->currentState.v[0], kCruise, 1e-9);
    ASSERT_EQ(k.A->currentState.a[0], 0.0);
    const double ds = std::fabs(c.to - c.from);
    for (unsigned i : {0u, 1u}) {
        const double v = kCruise * corner[i] / corner[0];
        const double expected = v * ds / (100.0 * kCycle * kCycle);
        EXPECT_NEAR(maxJerkFrom(trace, i, blendFrom), expected, 1e-6 * expected) << "joint " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, JJBlendStepCutTest,
                         ::testing::Values(StepCutCase{"ToAQuarter", 1.0, 0.25}, StepCutCase{"ToAHalf", 1.0, 0.5},
                                           StepCutCase{"BackFromAQuarter", 0.25, 1.0}),
                         [](const ::testing::TestParamInfo<StepCutCase>& i) { return std::string(i.param.name); });

struct WayJerkCase {
    const char* name;
    // Step share (of the cycle) of the whole run.
    double share;
};

class JJBlendWayJerkTest : public ::testing::TestWithParam<WayJerkCase> {};

// A corner where most joints turn back, blended while the left move
// decelerates and the entered one accelerates. A mix (1 - w) a + w b of the
// two would have the jerk (1 - w) a''' + w b''' + 3 w' (b'' - a'') +
// 3 w'' (b' - a') + w''' (b - a): the weight's rates times the gap between
// the two moves, which no limit on either move bounds; at the full step it
// breaks the 1000 deg/s^3 both moves keep. The way keeps it, at the full
// step and at a quarter of it.
TEST_P(JJBlendWayJerkTest, KeepsTheJerkBothMovesKeep) {
    const WayJerkCase& c = GetParam();
    const JointLimits programmed{20, 100, 1000};
    // A ramp that starts off the cycle grid at either step.
    constexpr double kRamp = 0.3021;
    Corner k({0, 0, 0, 0, 0, 0}, {40, 20, -30, 20, 0, 30}, {70, 0, -10, 0, 20, 10}, kRamp, programmed);
    JJBlend& j = *k.blend;
    const double lawStep = c.share * kCycle;
    k.A->setCycleTime(lawStep, kCycle, 1e-10);
    k.B->setCycleTime(lawStep, kCycle, 1e-10);
    std::vector<Joints> trace;
    while (trace.size() < 2 || k.A->getCurLeadAxisRemainTime() > 0.4) {
        step(*k.A, CMD_RUN);
        trace.push_back(jointsOf(k.A->currentState));
    }
    k.wire(&programmed);
    ASSERT_TRUE(j.delayedStart);
    const std::size_t blendFrom = trace.size();
    for (int n = 1; !j.isInterpCompleted() && n < 4000; ++n) {
        j.setCycleTime(lawStep, kCycle, 1e-10);
        j.setCmdInputParams(CmdInputParams());
        j.excute();
        j.updateTrajectoryState();
        trace.push_back(jointsOf(j.currentState));
    }
    ASSERT_TRUE(j.isInterpCompleted());
    // The entered segment on to its end.
    while (k.B->getInterpStateStatus() != SEG_FINISHED && trace.size() < 20000) {
        k.B->setCycleTime(lawStep, kCycle, 1e-10);
        step(*k.B, CMD_RUN);
        trace.push_back(jointsOf(k.B->currentState));
    }
    for (unsigned i = 0; i < kJoints; ++i) EXPECT_NEAR(trace.back()[i], k.b1[i], 1e-9) << "joint " << i;
    // The set-points come every cycle while the law runs at the step: in
    // set-point time the limits shrink by the share (the jerk by its cube).
    const double s1 = c.share, s2 = s1 * s1, s3 = s2 * s1;
    for (unsigned i = 0; i < kJoints; ++i) {
        EXPECT_LE(maxJerkFrom(trace, i, blendFrom), programmed.jmax * s3 * (1 + 1e-6)) << "joint " << i;
        EXPECT_LE(maxDifference(trace, i, 2), programmed.amax * s2 * (1 + 1e-6)) << "joint " << i;
        EXPECT_LE(maxDifference(trace, i, 1), programmed.vmax * s1 * (1 + 1e-9)) << "joint " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, JJBlendWayJerkTest,
                         ::testing::Values(WayJerkCase{"FullStep", 1.0}, WayJerkCase{"QuarterStep", 0.25}),
                         [](const ::testing::TestParamInfo<WayJerkCase>& i) { return std::string(i.param.name); });

// ---- the weight law ----

struct WeightCase {
    const char* name;
    double time, start;
    bool delayed;
    double ramp;
};

class JJBlendWeightTest : public ::testing::TestWithParam<WeightCase> {};

TEST_P(JJBlendWeightTest, LoadsASymmetricDoubleSOverTheRamp) {
    const WeightCase& c = GetParam();
    auto j = std::make_unique<JJBlend>(kCycle);
    j->setBlendTime(c.time, c.start, c.delayed);
    const double d = c.ramp;
    const double* P = j->weightProfile.params;
    EXPECT_NEAR(P[DS_TJ1], d / 4.0, 1e-15);
    EXPECT_NEAR(P[DS_TA], d / 2.0, 1e-15);
    EXPECT_EQ(P[DS_TV], 0.0);
    EXPECT_NEAR(P[DS_TJ2], d / 4.0, 1e-15);
    EXPECT_NEAR(P[DS_TD], d / 2.0, 1e-15);
    EXPECT_NEAR(P[DS_T], d, 1e-15);
    EXPECT_NEAR(P[DS_VLIM], 2.0 / d, 1e-12);
    EXPECT_NEAR(P[DS_ALIM_A], 8.0 / (d * d), 1e-9);
    EXPECT_EQ(j->weightProfile.type, DOUBLE_S);
    EXPECT_NEAR(j->weightInput.amax, 8.0 / (d * d), 1e-9);
    EXPECT_NEAR(j->weightInput.jmax, 32.0 / (d * d * d), 1e-6);
    EXPECT_EQ(j->weightInput.p0, 0.0);
    EXPECT_EQ(j->weightInput.p1, 1.0);
    EXPECT_EQ(j->weightInput.spare8, kCycle);
    EXPECT_EQ(j->weightInput.t0, kCycle);
    // The loaded law against the written-out weight.
    for (double f : {0.1, 0.25, 0.4, 0.5, 0.75, 0.9, 1.0}) {
        SingleInterpOutput o;
        int err = 0;
        j->weightInterp.calcInterp(f * d, &o, &err);
        EXPECT_NEAR(o.position, weightAt(f * d, d), 1e-12) << f;
    }
    SingleInterpOutput mid;
    int err = 0;
    j->weightInterp.calcInterp(d / 2.0, &mid, &err);
    EXPECT_NEAR(mid.position, 0.5, 1e-12);
    EXPECT_NEAR(mid.velocity, 2.0 / d, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Timings, JJBlendWeightTest,
                         ::testing::Values(WeightCase{"DelayedRampIsTheRestAfterTheStart", 0.4, 0.1, true, 0.3},
                                           WeightCase{"ImmediateRampIsTheWholeBlend", 0.3, 0.0, false, 0.3},
                                           WeightCase{"StartIgnoredWithoutDelay", 0.5, 0.2, false, 0.5}),
                         [](const ::testing::TestParamInfo<WeightCase>& i) { return std::string(i.param.name); });

TEST(JJBlendWeightTest, RampOfNoDurationSwitchesAtOnce) {
    auto j = std::make_unique<JJBlend>(kCycle);
    j->setBlendTime(0.0, 0.0, false);
    j->weightInterp.execute();
    SingleInterpOutput o;
    j->weightInterp.getSingleInterpOutput(&o);
    EXPECT_EQ(o.position, 1.0);
    EXPECT_TRUE(o.completed);
}

TEST(JJBlendWeightTest, CompletesOnlyAfterTheBlendTime) {
    auto j = std::make_unique<JJBlend>(kCycle);
    j->setBlendTime(0.4, 0.1, true);
    j->blendElapsed = 0.4;
    EXPECT_FALSE(j->isInterpCompleted());
    EXPECT_EQ(j->getCurLeadAxisRemainTime(), 0.0);
    j->blendElapsed = std::nextafter(0.4, 1.0);
    EXPECT_TRUE(j->isInterpCompleted());
    EXPECT_EQ(j->getCurLeadAxisRemainTime(), 0.0);
    j->blendElapsed = 0.1;
    EXPECT_NEAR(j->getCurLeadAxisRemainTime(), 0.3, 1e-15);
    EXPECT_EQ(j->getMotioPlanningTime(), 0.4);
}

// ---- status ----

struct StatusCase {
    const char* name;
    int cmd;
    double lawStep;
    int leftStatus;
    int enteredStatus;
    int expected;
};

class JJBlendStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(JJBlendStatusTest, FollowsCommandStepAndSegments) {
    const StatusCase& c = GetParam();
    auto A = std::make_unique<JointTestSegment>();
    auto B = std::make_unique<JointTestSegment>();
    auto j = std::make_unique<JJBlend>(kCycle);
    j->setTrajectoryBaseNew(A.get());
    j->setNextTraj(B.get());
    j->setCycleTime(c.lawStep, kCycle, 1e-10);
    A->interpStateStatus = c.leftStatus;
    B->interpStateStatus = c.enteredStatus;
    CmdInputParams cmd;
    cmd.cmd = c.cmd;
    j->setCmdInputParams(cmd);
    j->updateTrajectoryState();
    EXPECT_EQ(j->getInterpStateStatus(), c.expected);
}

// 3 % of the 4 ms cycle is 0.12 ms.
INSTANTIATE_TEST_SUITE_P(
    Rules, JJBlendStatusTest,
    ::testing::Values(StatusCase{"PauseOnceTheStepHasStopped", CMD_PAUSE, 0.0001, 2, 2, SEG_PAUSED},
                      StatusCase{"ProtectivePauseOnceStopped", CMD_PROTECTIVE_PAUSE, 0.0001, 2, 2, SEG_PAUSED},
                      StatusCase{"StopOnceStopped", CMD_STOP, 0.0001, 2, 2, SEG_FINISHED},
                      StatusCase{"PauseStillRampingDown", CMD_PAUSE, 0.00013, 2, 2, SEG_INTERPOLATING},
                      StatusCase{"StopStillRampingDown", CMD_STOP, 0.004, 2, 2, SEG_INTERPOLATING},
                      StatusCase{"LeftSegmentError", CMD_RUN, 0.004, SEG_ERROR, 2, SEG_ERROR},
                      StatusCase{"EnteredSegmentError", CMD_PAUSE, 0.004, 2, SEG_ERROR, SEG_ERROR},
                      StatusCase{"PauseBeatsASegmentError", CMD_PAUSE, 0.0001, SEG_ERROR, 2, SEG_PAUSED},
                      StatusCase{"FinishedSegmentsStillInterpolate", CMD_RUN, 0.004, SEG_FINISHED, SEG_FINISHED,
                                 SEG_INTERPOLATING}),
    [](const ::testing::TestParamInfo<StatusCase>& i) { return std::string(i.param.name); });

TEST(JJBlendStatusTest, ErrorStaysUntilReset) {
    auto A = std::make_unique<JointTestSegment>();
    auto B = std::make_unique<JointTestSegment>();
    auto j = std::make_unique<JJBlend>(kCycle);
    j->setTrajectoryBaseNew(A.get());
    j->setNextTraj(B.get());
    A->interpStateStatus = SEG_ERROR;
    j->updateTrajectoryState();
    ASSERT_EQ(j->getInterpStateStatus(), SEG_ERROR);
    A->interpStateStatus = SEG_INTERPOLATING;
    CmdInputParams stop;
    stop.cmd = CMD_STOP;
    j->setCmdInputParams(stop);
    j->setCycleTime(0.0001, kCycle, 1e-10);
    j->updateTrajectoryState();
    EXPECT_EQ(j->getInterpStateStatus(), SEG_ERROR);
    j->reset();
    EXPECT_EQ(j->getInterpStateStatus(), SEG_IDLE);
    EXPECT_EQ(j->curTraj, nullptr);
    EXPECT_EQ(j->nextTraj, nullptr);
}

// ---- wiring and forwarding ----

TEST(JJBlendWiringTest, CycleTimesReachBothSegmentsAndTheWeightLaw) {
    auto A = std::make_unique<JointTestSegment>();
    auto B = std::make_unique<JointTestSegment>();
    auto j = std::make_unique<JJBlend>(kCycle);
    j->setTrajectoryBaseNew(A.get());
    j->setNextTraj(B.get());
    j->setCycleTime(0.002, 0.004, 1e-10);
    for (TrajectoryBaseNew* s : {static_cast<TrajectoryBaseNew*>(A.get()), static_cast<TrajectoryBaseNew*>(B.get()),
                                 static_cast<TrajectoryBaseNew*>(j.get())}) {
        EXPECT_EQ(s->lawCycleTime, 0.002);
        EXPECT_EQ(s->outputCycleTime, 0.004);
    }
    EXPECT_EQ(j->weightInterp.getCycleTime(), 0.002);
    j->setCycleTime(0.0, 0.0, 1e-10);
    EXPECT_EQ(A->lawCycleTime, 1e-10);
    EXPECT_EQ(B->outputCycleTime, 1e-10);
    EXPECT_EQ(j->weightInterp.getCycleTime(), 1e-10);
}

TEST(JJBlendWiringTest, NextMoveInputsReachTheEnteredSegmentAndAreKept) {
    auto B = std::make_unique<JointTestSegment>();
    auto j = std::make_unique<JJBlend>(kCycle);
    const auto path = jointPath({1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12});
    MotionInputParams motion;
    motion.input[0].vmax = 42.0;
    const v::mbl::Vector6 tool{1, 0, 0, 0, 0, 0}, user{0, 2, 0, 0, 0, 0}, base{0, 0, 3, 0, 0, 0};
    // Stored even before the entered segment is wired.
    j->setNextTrajInfo(*path, motion, tool, user, base);
    EXPECT_EQ(j->nextPathInput.points[5][1], 12.0);
    EXPECT_EQ(j->nextMotionInput.input[0].vmax, 42.0);
    EXPECT_EQ(j->nextCoordInfo[2][2], 3.0);
    j->setNextTraj(B.get());
    j->setNextTrajInfo(*path, motion, tool, user, base);
    EXPECT_EQ(B->pathInput.points[3][0], 4.0);
    EXPECT_EQ(B->motionInput.input[0].vmax, 42.0);
    EXPECT_EQ(B->coordInfo[1][1], 2.0);
    // Flags reach both segments and stay here; the command stays here only.
    auto A = std::make_unique<JointTestSegment>();
    j->setTrajectoryBaseNew(A.get());
    j->setPostureOpt(true);
    EXPECT_TRUE(A->postureOpt);
    EXPECT_TRUE(B->postureOpt);
    EXPECT_TRUE(j->postureOpt);
    CmdInputParams pause;
    pause.cmd = CMD_PAUSE;
    j->setCmdInputParams(pause);
    EXPECT_EQ(j->cmd, CMD_PAUSE);
    EXPECT_EQ(A->cmd, CMD_RUN);
    EXPECT_EQ(B->cmd, CMD_RUN);
}

TEST(JJBlendWiringTest, NeutralAnswersWithoutTheLeftSegment) {
    auto j = std::make_unique<JJBlend>(kCycle);
    EXPECT_EQ(j->getCurrTrajType(), PATH_JJ_BLEND);
    EXPECT_EQ(j->getCurLeadAxisMotionPlanType(), AUTO_OR_NONE);
    EXPECT_TRUE(j->isReplanCanceled());
    EXPECT_TRUE(j->isLookAheadError());
    EXPECT_TRUE(j->isTargetVeloChanged());
    EXPECT_TRUE(j->getCurStateTrans() == v::mbl::Matrix4::Identity());
    EXPECT_EQ(j->getCurLeadAxis(), 0u);
    EXPECT_EQ(j->getTrajDof(), 0u);
    double length = 7.0;
    EXPECT_EQ(j->getCurLeadAxisPathLength(&length), 0);
    EXPECT_EQ(length, 0.0);
    double t = 5.0;
    int axis = 5;
    j->getLastPlannerOutput(&t, &axis, nullptr, nullptr);
    EXPECT_EQ(t, 0.0);
    EXPECT_EQ(axis, 0);
    j->axisSyncCoef[3] = 2.0;
    EXPECT_EQ(j->getAxisSyncCoef()[3], 0.0);
    // Index 20 is past the axes; the lead entry is entry 0 without a segment.
    j->trajInterpOutput.output[0].position = 1.5;
    SingleInterpOutput o;
    o.position = 9.0;
    EXPECT_EQ(j->getCurInterpValuesBasedOnIndex(20, &o), 0);
    EXPECT_EQ(o.position, 0.0);
    j->getCurLeadAxisInterpValues(&o);
    EXPECT_EQ(o.position, 1.5);
    // Nothing to run.
    j->excute();
    EXPECT_EQ(j->blendElapsed, 0.0);
}

TEST(JJBlendWiringTest, LeftSegmentAnswersTheForwardedQueries) {
    auto A = std::make_unique<JointTestSegment>();
    auto j = std::make_unique<JJBlend>(kCycle);
    j->setTrajectoryBaseNew(A.get());
    A->lookAheadError = true;
    A->replanCanceled = false;
    EXPECT_TRUE(j->isTargetVeloChanged());
    EXPECT_FALSE(j->isReplanCanceled());
    EXPECT_EQ(j->getTrajDof(), JointTestSegment::kJoints);
    A->axisSyncCoef[2] = 0.25;
    EXPECT_EQ(j->getAxisSyncCoef()[2], 0.25);
    A->leadAxis = 25;
    SingleInterpOutput o;
    o.position = 3.0;
    j->getCurLeadAxisInterpValues(&o);
    EXPECT_EQ(o.position, 0.0);
}

}  // namespace

// ---- prediction of the blended cycles ----

// A look-ahead record over its own pool, as the planner keeps one.
struct Window {
    StateNew pool[kLookAheadSlots];
    LookAheadResults r;
    Window() {
        for (int s = 0; s < kLookAheadSlots; ++s) r.states[s] = &pool[s];
    }
};

struct PredictionCase {
    const char* name;
    // Cycles A runs alone before the wiring, blend cycles run before the
    // prediction pass.
    int aloneCycles;
    int blendCycles;
    double blendDuration;
    bool delayed;
};

class JJBlendLookAheadTest : public ::testing::TestWithParam<PredictionCase> {};

// A pass made between two real cycles foresees what the next real cycles
// then produce, through the waiting phase, the ramp start and the ramp.
TEST_P(JJBlendLookAheadTest, PredictsTheCyclesTheBlendThenRuns) {
    const PredictionCase& c = GetParam();
    Corner k({0, 0, 0, 0, 0, 0}, {61.3, 30, 0, 0, 0, 0}, {61.3, 90, -20, 0, 0, 0}, c.blendDuration, {20, 100, 1000});
    for (int n = 0; n < c.aloneCycles; ++n) step(*k.A, CMD_RUN);
    k.wire();
    JJBlend& j = *k.blend;
    ASSERT_EQ(j.delayedStart, c.delayed);
    for (int n = 0; n < c.blendCycles; ++n) {
        j.excute();
        j.updateTrajectoryState();
    }
    Window w;
    j.lookAheadRunInterp(&w.r, 0, kLookAheadSlots);
    EXPECT_EQ(w.r.count, kLookAheadSlots);
    for (int s = 0; s < kLookAheadSlots; ++s) EXPECT_EQ(w.r.valid[s], 1) << "slot " << s;
    // As the segments predict: slot s is the state s cycles after the
    // current one.
    for (int s = 0; s < kLookAheadSlots; ++s) {
        if (s > 0) {
            j.excute();
            j.updateTrajectoryState();
        }
        // Before the blend's first cycle the current state is the left
        // segment's; a ramp without delay already weighs that slot with its
        // first step.
        if (s == 0 && c.blendCycles == 0) {
            if (c.delayed) {
                for (unsigned i = 0; i < kJoints; ++i) EXPECT_NEAR(w.pool[0].q[i], k.A->currentState.q[i], 1e-9);
            }
            continue;
        }
        const StateNew& now = j.currentState;
        // Inside the blend every slot's rates equal the real cycle's, slot 0
        // included (its references are the set-points sent before it).
        // Before the blend's first cycle, rates are differences within the
        // pass from the first slot that follows a slot predicted like the
        // real cycle.
        const int firstRate = c.blendCycles > 0 ? 0 : (c.delayed ? 1 : 2);
        const int firstAcc = c.blendCycles > 0 ? 0 : firstRate + 1;
        for (unsigned i = 0; i < kJoints; ++i) {
            EXPECT_NEAR(w.pool[s].q[i], now.q[i], 1e-9) << "slot " << s << " joint " << i;
            if (s >= firstRate) {
                EXPECT_NEAR(w.pool[s].v[i], now.v[i], 1e-6) << "slot " << s << " joint " << i;
            }
            if (s >= firstAcc) {
                EXPECT_NEAR(w.pool[s].a[i], now.a[i], 1e-3) << "slot " << s << " joint " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Passes, JJBlendLookAheadTest,
    ::testing::Values(PredictionCase{"WaitingThenRampStarts", 600, 0, 0.5, true},
                      PredictionCase{"InsideADelayedRamp", 600, 40, 0.5, true},
                      // A pass made before an undelayed blend's first cycle
                      // mixes the two segments' predictions: the way is
                      // planned on that cycle, from the state it finds.
                      PredictionCase{"AfterTheFirstCycleOfAnUndelayedRamp", 760, 1, 0.5, false},
                      PredictionCase{"InsideAnUndelayedRamp", 760, 20, 0.5, false}),
    [](const ::testing::TestParamInfo<PredictionCase>& i) { return std::string(i.param.name); });

// A corner wired and run for some blend cycles, ready for a pass.
struct RunningCorner {
    Corner k;
    // noRamp: the weight law is replaced by one of no duration.
    RunningCorner(int alone, int blendCycles, double duration, bool noRamp = false)
        : k({0, 0, 0, 0, 0, 0}, {61.3, 30, 0, 0, 0, 0}, {61.3, 90, -20, 0, 0, 0}, duration, {20, 100, 1000}) {
        for (int n = 0; n < alone; ++n) step(*k.A, CMD_RUN);
        k.wire();
        if (noRamp) k.blend->setBlendTime(0.0, 0.0, false);
        for (int n = 0; n < blendCycles; ++n) k.blend->excute();
    }
};

TEST(JJBlendLookAheadTest, IgnoresARecordItCannotFill) {
    RunningCorner c(760, 5, 0.5);
    JJBlend& j = *c.k.blend;
    Window w;
    w.r.count = 7;
    w.pool[0].q[0] = 42.0;
    const double clock = j.lookAheadClock;
    struct Call {
        const char* name;
        LookAheadResults* results;
        int start, count;
    };
    for (const Call& call : {Call{"NullRecord", nullptr, 0, 5}, Call{"NegativeStart", &w.r, -1, 5},
                             Call{"NegativeCount", &w.r, 0, -1}, Call{"PastTheLastSlot", &w.r, 30, 0}}) {
        j.lookAheadRunInterp(call.results, call.start, call.count);
        EXPECT_EQ(w.r.count, 7) << call.name;
        EXPECT_EQ(w.pool[0].q[0], 42.0) << call.name;
        EXPECT_EQ(w.r.valid[0], 0) << call.name;
        EXPECT_EQ(j.lookAheadClock, clock) << call.name;
    }
    // A blend whose segments are not wired predicts nothing.
    JJBlend unwired(kCycle);
    unwired.lookAheadRunInterp(&w.r, 0, 5);
    EXPECT_EQ(w.r.count, 7);
    EXPECT_EQ(w.r.valid[0], 0);
}

TEST(JJBlendLookAheadTest, SeedsTheDifferenceReferencesFromTheCycleBefore) {
    RunningCorner c(760, 5, 0.5);
    JJBlend& j = *c.k.blend;
    constexpr double kUntouched = -777.0;
    Window w;
    for (StateNew& s : w.pool) s.pre_q.setConstant(kUntouched);
    j.curLookAhead.states[0]->q.setConstant(kUntouched);
    j.nextLookAhead.states[0]->q.setConstant(kUntouched);
    // A pass from slot 0 that predicts nothing shows only the seeding:
    // entries 0 to 5 of each block.
    j.lookAheadRunInterp(&w.r, 0, 0);
    EXPECT_EQ(w.r.count, 0);
    for (int i = 0; i < 10; ++i) {
        const bool seeded = i < 6;
        EXPECT_EQ(w.pool[0].pre_q[i], seeded ? j.currentState.pre_q[i] : kUntouched) << "entry " << i;
        EXPECT_EQ(j.curLookAhead.states[0]->q[i], seeded ? j.curState.q[i] : kUntouched) << "entry " << i;
        EXPECT_EQ(j.nextLookAhead.states[0]->q[i], seeded ? j.nextState.q[i] : kUntouched) << "entry " << i;
    }

    // From slot 5: all ten entries from slot 4, and the entered segment at
    // rest at its path's first way point from slot 4 on.
    for (int i = 0; i < 10; ++i) {
        w.pool[4].q[i] = 10.0 + i;
        w.pool[4].v[i] = 20.0 + i;
        w.pool[4].q_eaxis[i] = 30.0 + i;
        w.pool[4].v_eaxis[i] = 40.0 + i;
    }
    j.nextPathInput.eaxisPoints[2][0] = 12.5;
    j.nextLookAhead.states[3]->q.setConstant(kUntouched);
    j.lookAheadRunInterp(&w.r, 5, 0);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(w.pool[5].pre_q[i], 10.0 + i);
        EXPECT_EQ(w.pool[5].pre_v[i], 20.0 + i);
        EXPECT_EQ(w.pool[5].pre_q_eaxis[i], 30.0 + i);
        EXPECT_EQ(w.pool[5].pre_v_eaxis[i], 40.0 + i);
        for (int s : {4, 5}) {
            EXPECT_EQ(j.curLookAhead.states[s]->q[i], 10.0 + i) << "slot " << s;
            EXPECT_EQ(j.curLookAhead.states[s]->v_eaxis[i], 40.0 + i) << "slot " << s;
        }
        for (int s : {4, 17, 29}) {
            EXPECT_EQ(j.nextLookAhead.states[s]->q[i], j.nextPathInput.points[i][0]) << "slot " << s;
            EXPECT_EQ(j.nextLookAhead.states[s]->v[i], 0.0) << "slot " << s;
        }
        EXPECT_EQ(j.nextLookAhead.states[3]->q[i], kUntouched);
    }
    EXPECT_EQ(j.nextLookAhead.states[4]->q[0], 61.3);
    EXPECT_EQ(j.nextLookAhead.states[20]->q_eaxis[2], 12.5);
}

struct WeightEdgeCase {
    const char* name;
    int alone;
    double duration;
    // Expected weight: 0 (left segment only) or 1 (entered segment only).
    double weight;
};

class JJBlendLookAheadWeightTest : public ::testing::TestWithParam<WeightEdgeCase> {};

TEST_P(JJBlendLookAheadWeightTest, EndWeightsTakeOneSegmentExactly) {
    const WeightEdgeCase& c = GetParam();
    RunningCorner r(c.alone, 2, c.duration, c.weight == 1.0);
    JJBlend& j = *r.k.blend;
    const double bPassed = r.k.B->getCurTrajPassedTime();
    constexpr double kUntouched = -555.0;
    for (int s = 1; s < kLookAheadSlots; ++s) j.nextLookAhead.states[s]->q.setConstant(kUntouched);
    Window w;
    j.lookAheadRunInterp(&w.r, 0, 10);
    EXPECT_EQ(w.r.count, 10);
    for (int s = 0; s < 10; ++s) {
        const StateNew& side = c.weight == 0.0 ? *j.curLookAhead.states[s] : *j.nextLookAhead.states[s];
        for (unsigned i = 0; i < kJoints; ++i) EXPECT_EQ(w.pool[s].q[i], side.q[i]) << "slot " << s;
    }
    if (c.weight == 0.0) {
        // The entered segment is not asked while the ramp waits.
        EXPECT_EQ(r.k.B->getCurTrajPassedTime(), bPassed);
        EXPECT_EQ(j.nextLookAhead.states[5]->q[0], kUntouched);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, JJBlendLookAheadWeightTest,
    // Wired 100 cycles into A, the ramp of 0.3 s waits for seconds; a weight
    // law of no duration is completed from its first step.
    ::testing::Values(WeightEdgeCase{"BeforeTheDelayedRampStarts", 100, 0.3, 0.0},
                      WeightEdgeCase{"CompletedWeight", 760, 0.3, 1.0}),
    [](const ::testing::TestParamInfo<WeightEdgeCase>& i) { return std::string(i.param.name); });

TEST(JJBlendLookAheadTest, ClockContinuesAcrossPassesUntilTheNextCycle) {
    RunningCorner c(760, 5, 0.5);
    JJBlend& j = *c.k.blend;
    Window w;
    const double elapsed = j.blendElapsed;
    EXPECT_EQ(j.lookAheadClock, elapsed);
    j.lookAheadRunInterp(&w.r, 0, 30);
    EXPECT_NEAR(j.lookAheadClock, elapsed + 30 * kCycle, 1e-12);
    j.lookAheadRunInterp(&w.r, 20, 10);
    EXPECT_NEAR(j.lookAheadClock, elapsed + 40 * kCycle, 1e-12);
    j.excute();
    EXPECT_NEAR(j.lookAheadClock, elapsed + kCycle, 1e-12);
    j.reInterpTimeExecute();
    j.lookAheadRunInterp(&w.r, 0, 5);
    EXPECT_NEAR(j.lookAheadClock, 5 * kCycle, 1e-12);
    // The last slot seeds nothing beyond the record.
    j.lookAheadRunInterp(&w.r, 29, 1);
    EXPECT_EQ(w.r.count, 30);
    EXPECT_EQ(w.r.valid[29], 1);
}

TEST(JJBlendLookAheadTest, AllocatesNothing) {
    RunningCorner c(600, 0, 0.5);
    JJBlend& j = *c.k.blend;
    Window w;
    brix::test::ThreadAllocScope scope;
    // Waiting, the pass that primes the ramp, and passes inside it.
    for (int n = 0; n < 200; ++n) {
        j.lookAheadRunInterp(&w.r, 0, kLookAheadSlots);
        j.excute();
    }
    EXPECT_EQ(scope.count(), 0u);
}

// While the ramp waits the blend is the left segment, so a pass shifted by
// the left segment's prediction offset foresees the cycles that far ahead;
// a reset brings the offset back to the current cycle.
struct OffsetCase {
    const char* name;
    int offset;
    bool resetAfter;
    // Cycles ahead of the current one that slot 0 shows.
    int expectedShift;
};

class JJBlendLookAheadOffsetTest : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(JJBlendLookAheadOffsetTest, ShiftsTheLeftSegmentsPredictions) {
    const OffsetCase& c = GetParam();
    // Wired 100 cycles into A, the ramp of 0.3 s waits for seconds.
    RunningCorner r(100, 2, 0.3);
    JJBlend& j = *r.k.blend;
    j.setCurrTrajLookAheadOffset(c.offset);
    // Wiring the corner again starts with the blend's reset.
    if (c.resetAfter) r.k.wire();
    ASSERT_TRUE(j.delayedStart);
    Window w;
    j.lookAheadRunInterp(&w.r, 0, kLookAheadSlots);
    ASSERT_LT(j.blendElapsed + (c.expectedShift + kLookAheadSlots) * kCycle, j.weightStartTime);
    int ran = 0;
    for (int s = 0; s < kLookAheadSlots; ++s) {
        for (; ran < c.expectedShift + s; ++ran) j.excute();
        for (unsigned i = 0; i < kJoints; ++i) {
            EXPECT_NEAR(w.pool[s].q[i], j.currentState.q[i], 1e-9) << "slot " << s << " joint " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Offsets, JJBlendLookAheadOffsetTest,
                         ::testing::Values(OffsetCase{"None", 0, false, 0}, OffsetCase{"SevenCycles", 7, false, 7},
                                           OffsetCase{"ClearedByReset", 7, true, 0}),
                         [](const ::testing::TestParamInfo<OffsetCase>& i) { return std::string(i.param.name); });

// A pass that would run past the record's last slot stops at it: the record
// ends full and nothing past it is written (the sanitizer build watches the
// pool's bounds).
TEST(JJBlendLookAheadTest, StopsAtTheLastSlot) {
    RunningCorner c(760, 5, 0.5);
    JJBlend& j = *c.k.blend;
    Window w;
    j.lookAheadRunInterp(&w.r, 0, 25);
    EXPECT_EQ(w.r.count, 25);
    const double clock = j.lookAheadClock;
    j.lookAheadRunInterp(&w.r, 25, 10);
    EXPECT_EQ(w.r.count, kLookAheadSlots);
    for (int s = 0; s < kLookAheadSlots; ++s) EXPECT_EQ(w.r.valid[s], 1) << "slot " << s;
    // Only the five slots that exist were stepped.
    EXPECT_NEAR(j.lookAheadClock, clock + 5 * kCycle, 1e-12);
}

}}  // namespace BRIX_UNITY_ID, namespace
