// Joint-spline segment: knot times, whole runs cycle by cycle, stop, resume,
// speed change, errors and the cycle's allocation freedom.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "AllocCounter.h"
#include "SegmentTrace.h"
#include "tpl/segment/SJointTo6New.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::tpl;
using segtrace::kCycle;
using segtrace::Series;

constexpr int kAxes = 6;
constexpr double kPosTol = 1e-9;

// Rest-to-rest time of a trapezoidal (or triangular) speed profile.
double restToRest(double D, double V, double A) {
    D = std::fabs(D);
    if (V < 0.001 || A < 0.001) return 0.0;
    return D > V * V / A ? D / V + V / A : 2.0 * std::sqrt(D / A);
}

using Point = std::array<double, kAxes>;

struct Move {
    const char* name;
    PathType type;
    std::vector<Point> points;
    std::vector<double> stamps;  // timed replay only
    double percent;              // speed field of axis 0 (path types 6, 20, 21)
    double vmax, amax, jmax;     // motion input of every axis
    double defVel, defAcc, defJerk, maxVel;
    double maxAcc = 0;  // the joints' acceleration maxima (0: none given)
};

// A segment whose protected steps the tests call directly.
class ProbeSegment : public SJointTo6New {
public:
    using SJointToBaseNew::unwrapOrientation;
};

// One segment for the whole file: its span pools take about 120 MB. Every
// test loads a new move into it; the idle state starts it afresh.
ProbeSegment& segment() {
    static std::unique_ptr<ProbeSegment> seg = std::make_unique<ProbeSegment>();
    return *seg;
}

void load(SJointTo6New& seg, const Move& m, double targetScale = 1.0) {
    seg.interpStateStatus = SEG_IDLE;
    seg.setLastResiduePoints(0);
    PathInputParams p;
    p.pathType = m.type;
    p.pointCount = static_cast<int32_t>(m.points.size());
    for (size_t k = 0; k < m.points.size(); ++k) {
        for (int i = 0; i < kAxes; ++i) p.points[i][k] = m.points[k][i];
        if (k < m.stamps.size()) p.pointDwellTime[k] = m.stamps[k];
    }
    seg.setPathInputParams(p);
    MotionInputParams mi;
    for (int i = 0; i < kMaxAxes; ++i) {
        mi.input[i].vmax = m.vmax;
        mi.input[i].amax = m.amax;
        mi.input[i].jmax = m.jmax;
    }
    if (m.type != PATH_JOINT_SPLINE) mi.input[0].vmax = m.percent;
    seg.setMotionParams(mi);
    DefaultJointMotion d;
    MaxJointMotion mx;
    for (int i = 0; i < 10; ++i) {
        d.defaultVel[i] = m.defVel;
        d.defaultAcc[i] = m.defAcc;
        d.defaultJerk[i] = m.defJerk;
        mx.maxVel[i] = m.maxVel;
        mx.maxAcc[i] = m.maxAcc;
    }
    seg.setDefaultMotionParams(d);
    seg.setMaxMotionParams(mx, MaxCartMotion(), MaxEAxisMotion());
    VeloScaleInputParams vs;
    vs.targetScale = targetScale;
    seg.setVeloScaleInputParams(vs);
    seg.setEaxisInterp(false);
    seg.setCycleTime(kCycle, kCycle, kCycle);
}

struct Trace {
    std::array<Series, kAxes> q;
    int cycles = 0;
};

void record(const SJointTo6New& seg, Trace& tr) {
    for (int i = 0; i < kAxes; ++i) tr.q[i].push_back(seg.currentState.q[i]);
    ++tr.cycles;
}

// Runs until the segment ends (or maxCycles), recording every cycle.
void runToEnd(SJointTo6New& seg, Trace& tr, int cmd = CMD_RUN, int maxCycles = 20000) {
    for (int c = 0; c < maxCycles && !segtrace::ended(seg); ++c) {
        segtrace::step(seg, cmd);
        record(seg, tr);
    }
}


// ---- knot times ----

struct KnotCase {
    const char* name;
    Move move;
    std::vector<double> expected;
};

Move replay4(double percent, double defVel) {
    return {"", PATH_JOINT_REPLAY,
            {{0, 0, 0, 0, 0, 0}, {10, 10, 0, 0, 0, 0}, {5, 20, 0, 0, 0, 0}, {0, 30, 0, 0, 0, 0}},
            {}, percent, 0, 0, 0, defVel, 400, 4000, 200};
}

std::vector<KnotCase> knotCases() {
    std::vector<KnotCase> cases;
    {
        // Axis 0 reverses at point 1 (rest-to-rest estimate in the inner
        // interval), axis 1 runs on (cruise time D / V there).
        const double V = 100 * 0.8, A = 400;
        const double t1 = std::max(5 * kCycle, restToRest(10, V, A));
        const double t2 = t1 + std::max({5 * kCycle, restToRest(5, V, A), 10 / V});
        const double t3 = t2 + std::max({5 * kCycle, restToRest(5, V, A), restToRest(10, V, A)});
        cases.push_back({"ReplayInnerReversalAndCruise", replay4(100, 100), {0, t1, t2, t3}});
    }
    {
        // Half speed halves V; the maxVel table caps the default speed.
        const double V = 150 * 0.8 * 0.5, A = 400;
        Move m = replay4(50, 300);
        m.maxVel = 150;
        const double t1 = restToRest(10, V, A);
        const double t2 = t1 + std::max({restToRest(5, V, A), 10 / V});
        const double t3 = t2 + std::max(restToRest(5, V, A), restToRest(10, V, A));
        cases.push_back({"ReplayScaledAndCapped", m, {0, t1, t2, t3}});
    }
    cases.push_back({"ReplayWithoutLimitsTakesFiveCycles", replay4(100, 0),
                     {0, 5 * kCycle, 10 * kCycle, 15 * kCycle}});
    {
        Move m{"", PATH_JOINT_SPLINE,
               {{0, 0, 0, 0, 0, 0}, {10, 0, 0, 0, 0, 0}, {30, 0, 0, 0, 0, 0}, {40, 0, 0, 0, 0, 0}},
               {}, 0, 50, 200, 2000, 0, 0, 0, 0};
        // Up from rest to 50 over 50^2 / (2 200) = 6.25 of the first 10,
        // on at 50 to the third point, down to rest over the last 10.
        const double t1 = 50.0 / 200 + (10 - 6.25) / 50;
        const double t2 = t1 + 20.0 / 50.0;
        const double t3 = std::ceil((t2 + t1) / kCycle) * kCycle;
        cases.push_back({"SplineLastKnotOnWholeCycle", m, {0, t1, t2, t3}});
    }
    {
        Move m{"", PATH_JOINT_TIMED_REPLAY,
               {{0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0}, {3, 0, 0, 0, 0, 0}},
               {0, 1, 2, 3}, 50, 100, 1000, 10000, 0, 0, 0, 0};
        cases.push_back({"TimedReplayAtHalfOfQuarterSpeed", m, {0, 0.5, 1.0, 1.5}});
    }
    return cases;
}

TEST(SJointKnotTimes, FollowTheLimitsOfEachPathType) {
    for (const KnotCase& c : knotCases()) {
        SCOPED_TRACE(c.name);
        SJointTo6New& seg = segment();
        load(seg, c.move);
        segtrace::step(seg, CMD_RUN);
        segtrace::step(seg, CMD_RUN);
        ASSERT_EQ(seg.errorCode, 0);
        if (c.move.type == PATH_JOINT_SPLINE) {
            // A spline's plan stretches these times until its fitted curve
            // keeps the limits (SplineKeepsTheSpeedAndAcceleration...); the
            // estimate it starts from:
            seg.replanRequested = false;
            seg.calTimeArray();
        }
        ASSERT_EQ(seg.nrofPoints, static_cast<int>(c.expected.size()));
        for (size_t k = 0; k < c.expected.size(); ++k) EXPECT_NEAR(seg.timeArray[k], c.expected[k], 1e-12) << k;
    }
}

// An external axis k is planned in motion slot 10 + k (the slots between
// the robot axes and it hold no limits). Where it travels further than the
// robot axes, its own speed and acceleration time the knots.
TEST(SJointKnotTimes, ExternalAxesAreTimedByTheirOwnLimits) {
    constexpr int kFirstEAxisSlot = 10;
    constexpr double eV = 50, eA = 200;
    struct Row {
        const char* name;
        Move move;
        std::vector<double> eAxis;  // way points of external axis 0
        std::vector<double> expected;
    };
    std::vector<Row> rows;
    {
        // The robot axes step 1 deg under 100 deg/s and 1000 deg/s^2; the
        // external axis goes up from rest to 50 over 50^2 / (2 200) = 6.25
        // of its first 10, on at 50 to the third point, down to rest over
        // the last 10.
        Move m{"", PATH_JOINT_SPLINE,
               {{0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0}, {3, 0, 0, 0, 0, 0}},
               {}, 0, 100, 1000, 10000, 0, 0, 0, 0};
        const double t1 = eV / eA + (10 - 6.25) / eV;
        const double t2 = t1 + 20.0 / eV;
        const double t3 = std::ceil((t2 + t1) / kCycle) * kCycle;
        rows.push_back({"Spline", m, {0, 10, 30, 40}, {0, t1, t2, t3}});
    }
    {
        // A replay plans external axes with 0.8 of their speed: rest to
        // rest over the first and the last 100, cruising in between; the
        // robot axes need far less.
        const double V = eV * 0.8;
        const double ends = restToRest(100, V, eA);
        rows.push_back({"Replay", replay4(100, 100), {0, 100, 200, 300}, {0, ends, ends + 100 / V, 2 * ends + 100 / V}});
    }
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SJointTo6New& seg = segment();
        load(seg, r.move);
        seg.setEaxisInterp(true);
        for (int i = kAxes; i < kMaxAxes; ++i) {
            const bool first = i == kFirstEAxisSlot;
            seg.motionInput.input[i].vmax = first ? eV : 0.0;
            seg.motionInput.input[i].amax = first ? eA : 0.0;
            seg.motionInput.input[i].jmax = first ? 10 * eA : 0.0;
        }
        for (size_t k = 0; k < r.eAxis.size(); ++k) seg.pathInput.eaxisPoints[0][k] = r.eAxis[k];
        segtrace::step(seg, CMD_RUN);
        segtrace::step(seg, CMD_RUN);
        ASSERT_EQ(seg.errorCode, 0);
        // The estimate the plan starts from (a spline's may be stretched).
        seg.replanRequested = false;
        seg.calTimeArray();
        ASSERT_EQ(seg.nrofPoints, static_cast<int>(r.expected.size()));
        for (size_t k = 0; k < r.expected.size(); ++k) EXPECT_NEAR(seg.timeArray[k], r.expected[k], 1e-12) << k;
        for (size_t k = 0; k < r.eAxis.size(); ++k) seg.pathInput.eaxisPoints[0][k] = 0.0;
        seg.setEaxisInterp(false);
    }
}

TEST(SJointKnotTimes, SpanTimeEstimateMatchesTrapezoidTimes) {
    // From rest: trapezoid or triangle. Moving towards the target at v:
    // the same profile started part-way up its ramp.
    struct Row {
        const char* name;
        double dq, v, V, A, expected;
    } rows[] = {
        {"TriangleFromRest", 10, 0, 50, 200, 2 * std::sqrt(10.0 / 200)},
        {"TrapezoidFromRest", -100, 0, 50, 200, 100.0 / 50 + 50.0 / 200},
        {"NoSpeedLimit", 10, 0, 0, 200, 0},
        // Up from 20 to 50, cruise, down: (50-20)/A + D_c/V + 50/A with
        // D_c = 100 - (50^2-20^2)/(2A) - 50^2/(2A).
        {"TrapezoidFromSpeed", 100, 20, 50, 200,
         30.0 / 200 + (100 - (2500.0 - 400) / 400 - 2500.0 / 400) / 50 + 50.0 / 200},
        // Moving away at 20: stop first (0.1 s, 1 unit back), then 101
        // from rest.
        {"MovingAway", 100, -20, 50, 200, 20.0 / 200 + 101.0 / 50 + 50.0 / 200},
        // Faster than V and close: braking alone takes it there.
        {"BrakeOnly", 1, 60, 50, 200, (60 - std::sqrt(3600 - 400.0)) / 200},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_NEAR(SJointToBaseNew::spanTimeEstimate(r.dq, r.v, r.V, r.A), r.expected, 1e-12);
    }
}

TEST(SJointKnotTimes, RampTimeBetweenKnotSpeeds) {
    struct Row {
        const char* name;
        double dq, u, w, V, A, expected;
    } rows[] = {
        // Up from 10 to 50 (0.2 s, 6 units), on at 50 (94 units), down to
        // 20 (0.15 s, 5.25 units).
        {"Trapezoid", 105.25, 10, 20, 50, 200, 0.2 + 94.0 / 50 + 0.15},
        // From 10 up to p and down to 30 over 8: p^2 = 200 * 8 + (100 + 900) / 2.
        {"Triangle", -8, 10, 30, 50, 200, (2 * std::sqrt(2100.0) - 40) / 200},
        {"CruiseAtV", 20, 50, 50, 50, 200, 0.4},
        // From 40 to 0 over 1 would need 800: the mean speed of 20.
        {"TooShortToStop", 1, 40, 0, 50, 200, 0.05},
        // A speed beyond V counts as V.
        {"StartAboveV", 25, 80, 50, 50, 200, 0.5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_NEAR(SJointToBaseNew::rampTime(r.dq, r.u, r.w, r.V, r.A), r.expected, 1e-12);
    }
}

// ---- whole runs ----

struct RunCase {
    const char* name;
    Move move;
    // Speed no axis may pass. Knot times come from trapezoid estimates, so
    // between points the spline may run above the planning speed of a
    // replay (its default speed x 0.8); it must stay below the arm's maxima.
    double speedLimit;
};

std::vector<RunCase> runCases() {
    const std::vector<Point> pts = {{0, 0, 0, 0, 0, 0},    {10, -5, 3, 0, 0, 0}, {30, 5, 3, 1, 0, 0},
                                    {40, 0, -2, 2, 0, 0},  {45, 10, 0, 0, 0, 0}, {60, 12, 4, -3, 1, 0}};
    return {
        {"JointSpline", {"", PATH_JOINT_SPLINE, pts, {}, 0, 60, 300, 3000, 0, 0, 0, 0}, 60},
        {"JointReplay", {"", PATH_JOINT_REPLAY, pts, {}, 100, 0, 0, 0, 50, 300, 3000, 90}, 90},
        {"TimedReplay",
         {"", PATH_JOINT_TIMED_REPLAY, pts, {0, 0.4, 0.8, 1.2, 1.6, 2.0}, 25, 100, 300, 3000, 0, 0, 0, 0},
         100},
    };
}

// The knot times a segment planned: a joint spline's are its estimate
// stretched to what its fitted curve needs, which no rule here foresees.
std::vector<double> plannedKnots(const SJointTo6New& seg) {
    return std::vector<double>(seg.timeArray, seg.timeArray + seg.nrofPoints);
}

// Knot times of a replay run case computed here from the path-type rules.
std::vector<double> knotTimesOf(const Move& m) {
    const size_t N = m.points.size();
    std::vector<double> t(N, 0.0);
    if (m.type == PATH_JOINT_TIMED_REPLAY) {
        for (size_t k = 0; k < N; ++k) t[k] = 25.0 / m.percent * m.stamps[k];
        return t;
    }
    const double V = std::min(m.defVel, m.maxVel) * 0.8 * m.percent / 100;
    const double A = m.defAcc;
    const double minSpan = 5 * kCycle;
    auto worst = [&](size_t k, bool inner) {
        double w = minSpan;
        for (int i = 0; i < kAxes; ++i) {
            const double d = m.points[k + 1][i] - m.points[k][i];
            bool rev = !inner;
            if (inner)
                rev = (m.points[k][i] - m.points[k - 1][i]) * d < 0 || d * (m.points[k + 2][i] - m.points[k + 1][i]) < 0;
            w = std::max(w, rev ? restToRest(d, V, A) : std::fabs(d) / V);
        }
        return w;
    };
    t[1] = worst(0, false);
    for (size_t k = 1; k + 2 < N; ++k) t[k + 1] = t[k] + worst(k, true);
    t[N - 1] = t[N - 2] + worst(N - 2, false);
    return t;
}

TEST(SJointRun, ReachesTheEndThroughEveryWayPointWithinTheSpeedLimit) {
    for (const RunCase& c : runCases()) {
        SCOPED_TRACE(c.name);
        SJointTo6New& seg = segment();
        load(seg, c.move);
        Trace tr;
        runToEnd(seg, tr);  // the first cycle only starts: index i is plan time i * cycle
        ASSERT_EQ(seg.interpStateStatus, SEG_FINISHED);
        const std::vector<double> t = c.move.type == PATH_JOINT_SPLINE ? plannedKnots(seg) : knotTimesOf(c.move);
        const Point& last = c.move.points.back();
        // The first cycle samples t = one cycle, the last one the end of the
        // plan, on a whole cycle or just after it.
        EXPECT_EQ(tr.cycles - 1, static_cast<int>(std::ceil(t.back() / kCycle - 1e-9)));
        for (int i = 0; i < kAxes; ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(tr.q[i].back(), last[i], kPosTol);
            EXPECT_NEAR(seg.currentState.v[i], 0.0, 1e-6);
            const double vObserved = segtrace::maxDifference(tr.q[i], 1);
            EXPECT_LE(vObserved, c.speedLimit);
            for (size_t k = 1; k + 1 < t.size(); ++k) {
                // The sample nearest the knot time can be off by the distance
                // covered in the time between them.
                const int idx = static_cast<int>(std::lround(t[k] / kCycle));
                const double dt = std::fabs(idx * kCycle - t[k]);
                EXPECT_NEAR(tr.q[i][idx], c.move.points[k][i], vObserved * dt + 1e-9) << "point " << k;
            }
        }
    }
}

// A spline through its points runs faster than the average of a span
// wherever its speed changes: from rest into the first cruise above all, and
// where a joint turns back. Whatever the points, the set-points keep the
// speed and acceleration asked, each held to the joint's own maximum.
TEST(SJointRun, SplineKeepsTheSpeedAndAccelerationAskedAndTheJointMaxima) {
    constexpr double kRad = 180.0 / 3.14159265358979323846;
    // n points after the start, joint 0 stepping by `step` (deg), joint 1
    // back by half as much: a stream at one pace.
    const auto even = [](int n, double step) {
        std::vector<Point> pts;
        for (int k = 0; k <= n; ++k) pts.push_back({k * step, -0.5 * k * step, 0, 0, 0, 0});
        return pts;
    };
    const std::vector<Point> turning = {{0, 0, 0, 0, 0, 0},   {1, 2, 0, 0, 0, 0},  {11, 4, 0, 0, 0, 0},
                                        {12, -6, 0, 0, 0, 0}, {30, -4, 0, 0, 0, 0}, {31, 0, 0, 0, 0, 0}};
    struct Row {
        const char* name;
        std::vector<Point> points;
        double v, a;            // asked, deg/s and deg/s^2
        double maxVel, maxAcc;  // the joints' maxima (0: none)
        bool cruises;           // long enough to run at the speed it keeps
    } rows[] = {
        {"StreamAtThreeRadPerSecond", even(30, 3), 3 * kRad, 50 * kRad, 3.14 * kRad, 20000, true},
        {"AccelerationFarBeyondTheJoint", even(30, 3), 3 * kRad, 1e6 * kRad, 3.14 * kRad, 1000, true},
        {"SpeedBeyondTheJoint", even(30, 3), 225, 2000, 3.14 * kRad, 5000, true},
        {"UnevenPointsTurningBack", turning, 60, 300, 0, 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const double vKept = r.maxVel > 0 ? std::min(r.v, r.maxVel) : r.v;
        const double aKept = r.maxAcc > 0 ? std::min(r.a, r.maxAcc) : r.a;
        Move m{"", PATH_JOINT_SPLINE, r.points, {}, 0, r.v, r.a, 1e7, 0, 0, 0, r.maxVel, r.maxAcc};
        SJointTo6New& seg = segment();
        load(seg, m);
        Trace tr;
        runToEnd(seg, tr);
        ASSERT_EQ(seg.interpStateStatus, SEG_FINISHED) << std::hex << seg.errorCode;
        double vFastest = 0.0;
        for (int i = 0; i < kAxes; ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(tr.q[i].back(), r.points.back()[i], kPosTol);
            const double vObserved = segtrace::maxDifference(tr.q[i], 1);
            EXPECT_LE(vObserved, vKept * (1 + 1e-6));
            EXPECT_LE(segtrace::maxDifference(tr.q[i], 2), aKept * (1 + 1e-6));
            vFastest = std::max(vFastest, vObserved);
        }
        // Kept by going at that speed, not by crawling.
        if (r.cruises) { EXPECT_GE(vFastest, 0.9 * vKept); }
    }
}

// A spline handed its end states (a detour from the arm's present motion
// into a move's, a replan from the speed the arm has): the set-points keep
// the limits, or the start or end states where those pass them, end on the
// last point, and take no longer than twice a trapezoid from rest to rest
// over the way (and back, for a start moving away).
struct EndStateRow {
    const char* name;
    std::vector<Point> points;
    double v0, a0, v1, a1;  // of joint 0; joint 1 gets minus half of each
};

std::vector<Point> evenPoints(int n, double step) {
    std::vector<Point> pts;
    for (int k = 0; k <= n; ++k) pts.push_back({k * step, -0.5 * k * step, 0, 0, 0, 0});
    return pts;
}

constexpr double kEndStateV = 60, kEndStateA = 300;
constexpr double kEndStateShare[kAxes] = {1, -0.5, 0, 0, 0, 0};

// Runs a spline through `points` at every joint's limits V and A, joint 0
// starting at v0, a0 and ending at v1, a1 (the other joints their
// kEndStateShare of each), to its end; the recorded set-points.
Trace runWithEndStates(SJointTo6New& seg, const std::vector<Point>& points, double V, double A, double v0,
                       double a0, double v1, double a1) {
    Move m{"", PATH_JOINT_SPLINE, points, {}, 0, V, A, 1e7, 0, 0, 0, 0, 0};
    load(seg, m);
    for (int i = 0; i < kAxes; ++i) {
        seg.motionInput.input[i].v0 = kEndStateShare[i] * v0;
        seg.motionInput.input[i].a0 = kEndStateShare[i] * a0;
        seg.motionInput.input[i].v1 = kEndStateShare[i] * v1;
        seg.motionInput.input[i].a1 = kEndStateShare[i] * a1;
    }
    Trace tr;
    runToEnd(seg, tr);
    return tr;
}

// Runs the row to its end at kEndStateV and kEndStateA; the recorded
// set-points.
Trace runWithEndStates(SJointTo6New& seg, const EndStateRow& r) {
    return runWithEndStates(seg, r.points, kEndStateV, kEndStateA, r.v0, r.a0, r.v1, r.a1);
}

// An EndStateRow with limits of its own.
struct LimitedEndStateRow {
    const char* name;
    std::vector<Point> points;
    double V, A;            // of every joint
    double v0, a0, v1, a1;  // of joint 0; joint 1 gets minus half of each
};

Trace runWithEndStates(SJointTo6New& seg, const LimitedEndStateRow& r) {
    return runWithEndStates(seg, r.points, r.V, r.A, r.v0, r.a0, r.v1, r.a1);
}

double endStateTimeBound(const EndStateRow& r) {
    const double D = std::fabs(r.points.back()[0] - r.points.front()[0]);
    const bool away = r.v0 < 0;
    const double back = away ? r.v0 * r.v0 / (2 * kEndStateA) : 0.0;
    return 2 * (restToRest(D + back, kEndStateV, kEndStateA) + (away ? -r.v0 / kEndStateA : 0.0));
}

TEST(SJointRun, SplineWithPrescribedEndStatesKeepsTheLimits) {
    constexpr double V = kEndStateV, A = kEndStateA;
    const EndStateRow rows[] = {
        {"EndsAtFullSpeed", evenPoints(10, 2), 0, 0, V, 0},
        {"StartsAndEndsAtSpeed", evenPoints(10, 2), V, 0, 0.5 * V, 0},
        {"StartsAboveTheAcceleration", evenPoints(10, 2), 0.5 * V, 2 * A, 0, 0},
        {"StartsMovingAway", evenPoints(10, 2), -0.5 * V, 0, 0, 0},
        {"EndsBraking", evenPoints(10, 2), 0, 0, 0.5 * V, -A},
    };
    for (const EndStateRow& r : rows) {
        SCOPED_TRACE(r.name);
        SJointTo6New& seg = segment();
        const Trace tr = runWithEndStates(seg, r);
        ASSERT_EQ(seg.interpStateStatus, SEG_FINISHED) << std::hex << seg.errorCode;
        EXPECT_LE(seg.getCurLeadAxisPassedTime(), endStateTimeBound(r));
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            const double s = kEndStateShare[i];
            const double vAllowed = std::max({V, std::fabs(s * r.v0), std::fabs(s * r.v1)});
            const double aAllowed = std::max({A, std::fabs(s * r.a0), std::fabs(s * r.a1)});
            EXPECT_NEAR(tr.q[i].back(), r.points.back()[i], kPosTol);
            // Sample 0 is the start (plan time 0): the differences hold the
            // start speed, and the end speed in the last one.
            EXPECT_LE(segtrace::maxRawDifference(tr.q[i], 1), vAllowed * (1 + 1e-6));
            EXPECT_LE(segtrace::maxRawDifference(tr.q[i], 2), aAllowed * (1 + 1e-6));
        }
    }
}

// The set-points taken every cycle, as the arm gets them, and their finite
// differences against the limits: a start above the speed limit, a start
// or end moving fast on a way too short to stop on (the spline turns
// back), and a join's last plan braking into its end. Sampling adds
// nothing to a curve's peaks; 1e-6 is for rounding alone.
TEST(SJointRun, SampledSetPointsKeepTheAccelerationLimitWhatTheEndsPrescribe) {
    const LimitedEndStateRow rows[] = {
        {"StartsAboveTheSpeedLimit", evenPoints(10, 2), 60, 300, 90, 0, 0, 0},
        {"ShortWayFastStart", evenPoints(2, 0.5), 60, 300, 55, 0, 0, 0},
        {"ShortWayFastEnd", evenPoints(2, 0.5), 60, 300, 0, 0, 55, 0},
        {"ShortWayStartTurningBack", evenPoints(2, 1), 60, 300, 50, 0, 0, 0},
        {"JoinBrakingIntoItsEnd", evenPoints(2, 0.245), 30, 400, 15.33, -128.8, 0, 0},
    };
    constexpr double kRounding = 1e-6;
    for (const LimitedEndStateRow& r : rows) {
        SCOPED_TRACE(r.name);
        SJointTo6New& seg = segment();
        const Trace tr = runWithEndStates(seg, r);
        ASSERT_EQ(seg.interpStateStatus, SEG_FINISHED) << std::hex << seg.errorCode;
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            const double s = std::fabs(kEndStateShare[i]);
            EXPECT_NEAR(tr.q[i].back(), r.points.back()[i], kPosTol);
            // Sample 0 is the start: the differences hold the end speeds.
            EXPECT_LE(segtrace::maxRawDifference(tr.q[i], 2), r.A * (1 + kRounding));
            const double vStart = s * std::fabs(r.v0);
            EXPECT_LE(segtrace::maxRawDifference(tr.q[i], 1), std::max({r.V, vStart, s * std::fabs(r.v1)}) * (1 + kRounding));
            // A start above the limit is brought down to it at no less than
            // half the acceleration limit on average.
            if (vStart > r.V) {
                const size_t from = static_cast<size_t>(std::ceil(2 * (vStart - r.V) / r.A / kCycle));
                ASSERT_LT(from + 1, tr.q[i].size());
                Series after(tr.q[i].begin() + static_cast<long>(from), tr.q[i].end());
                EXPECT_LE(segtrace::maxRawDifference(after, 1), r.V * (1 + kRounding));
            }
        }
    }
}

// Ends no plan of whole cycles brings within the limits, refused before a
// single set-point moves the arm, with the joint and the figure:
// - at 58 deg/s on both ends over 1 deg, running straight through takes
//   1 / 58 = 4.3 cycles; 4 cycles ask for a mean speed above 60, and over
//   T >= 5 cycles a dip from 58 and back at 300 deg/s^2 loses 300 T^2 / 4
//   at most (0.03 deg in 20 ms) against the 58 T - 1 needed (0.16): not
//   before T = 0.76 s, where the dip has turned back to -55 deg/s;
// - at 90 deg/s onto points 0.2 deg apart, every interval a cycle at least:
//   the mean speed over the first is 50 at most, which needs
//   (90 - 50) / 0.004 = 10000 deg/s^2 (stretching the times with the start
//   speed kept only asks for harder braking; such a plan once ran 600 s).
TEST(SJointRun, EndsNoPlanCanKeepWithinTheLimitsAreRefusedNamingTheJoint) {
    const LimitedEndStateRow rows[] = {
        {"BothEndsFastOnAShortWay", evenPoints(2, 0.5), 60, 300, 58, 0, 58, 0},
        {"FastStartOntoFinePoints", evenPoints(497, 0.2), 60, 300, 90, 0, 0, 0},
    };
    for (const LimitedEndStateRow& r : rows) {
        SCOPED_TRACE(r.name);
        SJointTo6New& seg = segment();
        const Trace tr = runWithEndStates(seg, r);
        ASSERT_EQ(seg.interpStateStatus, SEG_ERROR);
        EXPECT_EQ(seg.errorCode, sjoint_error::kLimitsUnreachable);
        const SplineLimitExcess& e = seg.limitExcess();
        // Joint 0 has the larger share of the ends.
        EXPECT_EQ(e.axis, 0);
        EXPECT_TRUE(e.acceleration);
        EXPECT_EQ(e.limit, r.A);
        EXPECT_GT(e.figure, r.A);
        for (int i = 0; i < 2; ++i)
            for (double q : tr.q[i]) EXPECT_EQ(q, r.points.front()[i]);
    }
    // The next plan clears the record.
    SJointTo6New& seg = segment();
    runWithEndStates(seg, evenPoints(10, 2), 60, 300, 0, 0, 0, 0);
    EXPECT_EQ(seg.interpStateStatus, SEG_FINISHED);
    EXPECT_FALSE(seg.limitExcess().refused());
}

// A replan from one and a half times the speed with 20 deg left: braking
// alone needs 7.5 of them. Lowering the limits it plans with, or stretching
// the times with the start speed kept, only asks for harder braking: such a
// plan once crawled for minutes.
TEST(SJointRun, StartAboveTheSpeedNearTheEndIsNotDrawnOut) {
    const EndStateRow r{"", evenPoints(10, 2), 1.5 * kEndStateV, 0, 0, 0};
    SJointTo6New& seg = segment();
    const Trace tr = runWithEndStates(seg, r);
    ASSERT_EQ(seg.interpStateStatus, SEG_FINISHED) << std::hex << seg.errorCode;
    EXPECT_LE(seg.getCurLeadAxisPassedTime(), endStateTimeBound(r));
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(tr.q[i].back(), r.points.back()[i], kPosTol);
}

TEST(SJointRun, CartesianReplayPassesPosesAtTheirStamps) {
    // Positions in mm, orientation in deg; the orientation crosses +-180.
    Move m{"", PATH_CART_TIMED_REPLAY,
           {{400, 0, 300, 175, 0, 0},
            {410, 10, 300, 170, 10, 0},
            {420, 10, 290, -175, 20, 5},
            {430, 0, 280, -170, 10, 10},
            {440, 0, 280, -170, 0, 10}},
           {0, 0.2, 0.4, 0.6, 0.8}, 25, 200, 2000, 20000, 0, 0, 0, 0};
    ProbeSegment& seg = segment();
    load(seg, m);
    seg.pathInput.pointsType = 1;
    Trace tr;
    runToEnd(seg, tr);
    ASSERT_EQ(seg.interpStateStatus, SEG_FINISHED) << std::hex << seg.errorCode;
    for (size_t k = 1; k < m.points.size(); ++k) {
        const int idx = static_cast<int>(std::lround(m.stamps[k] / kCycle));
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(tr.q[i][idx], m.points[k][i], 1e-9) << "point " << k;
        // The same orientation, whichever turn the angles are given in.
        const segtrace::Mat3 want = segtrace::rotOf({m.points[k][3], m.points[k][4], m.points[k][5]});
        const segtrace::Mat3 got = segtrace::rotOf({tr.q[3][idx], tr.q[4][idx], tr.q[5][idx]});
        EXPECT_LT(segtrace::maxDiff(want, got), 1e-9) << "point " << k;
    }
}

// ---- stop, resume, speed change ----

// The caller's part of a resume or replan: the current position becomes
// way point 0, the current velocity and acceleration the start state.
void handCurrentStateToInputs(SJointTo6New& seg) {
    PathInputParams p = seg.pathInput;
    for (int i = 0; i < kAxes; ++i) p.points[i][0] = seg.currentState.q[i];
    seg.setPathInputParams(p);
    for (int i = 0; i < kAxes; ++i) {
        seg.motionInput.input[i].v0 = seg.currentState.v[i];
        seg.motionInput.input[i].a0 = seg.currentState.a[i];
    }
}

// A speed change while moving: the current state handed over, the new
// scale set and the replan's cycle recorded.
void replanAtScale(SJointTo6New& seg, Trace& tr, double scale) {
    handCurrentStateToInputs(seg);
    VeloScaleInputParams vs;
    vs.targetScale = scale;
    seg.setVeloScaleInputParams(vs);
    segtrace::step(seg, CMD_REPLAN);
    record(seg, tr);
}

Move splineMove() {
    Move m = runCases()[0].move;
    m.defVel = 60;
    m.defAcc = 100;
    m.defJerk = 500;
    m.maxVel = 60;
    return m;
}

struct StopCase {
    const char* name;
    int cmd;
    // Stop this many cycles after the knot time of the given way point.
    int point;
    int after;
    bool finalApproach;
};

TEST(SJointStop, RampComesToRestAndResumeEndsAtTheTarget) {
    const StopCase cases[] = {
        {"PauseEarlyReplansTheRest", CMD_PAUSE, 1, 10, false},
        {"ProtectivePauseEarlyReplans", CMD_PROTECTIVE_PAUSE, 2, 5, false},
        {"PauseInTheLastIntervalApproaches", CMD_PAUSE, 4, 10, true},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Move m = splineMove();
        SJointTo6New& seg = segment();
        load(seg, m);
        Trace tr;
        for (int k = 0; k < 2; ++k) {  // start and plan
            segtrace::step(seg, CMD_RUN);
            record(seg, tr);
        }
        const std::vector<double> t = plannedKnots(seg);
        const int stopAt = static_cast<int>(std::lround(t[c.point] / kCycle)) + c.after;
        while (tr.cycles <= stopAt) {
            segtrace::step(seg, CMD_RUN);
            record(seg, tr);
        }
        Point vStop, aStop;
        for (int i = 0; i < kAxes; ++i) {
            vStop[i] = seg.currentState.v[i];
            aStop[i] = seg.currentState.a[i];
        }
        const int rampStart = tr.cycles - 1;
        for (int k = 0; k < 2000 && seg.interpStateStatus != SEG_PAUSED; ++k) {
            segtrace::step(seg, c.cmd);
            record(seg, tr);
        }
        ASSERT_EQ(seg.interpStateStatus, SEG_PAUSED);
        for (int i = 0; i < kAxes; ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(seg.currentState.v[i], 0.0, 1e-9);
            // Each axis brakes on its own jerk-limited ramp: speed grows at
            // most while the start acceleration is ramped away, and
            // acceleration and jerk stay within the ramp's limits.
            const double amax = std::max({10.0, 10 * std::fabs(vStop[i]), m.defAcc});
            const double jmax = std::max(amax < 10.0 + 1e-12 ? 100.0 : 10 * amax, m.defJerk);
            Series ramp(tr.q[i].begin() + rampStart, tr.q[i].end());
            const double vPeak = std::fabs(vStop[i]) + aStop[i] * aStop[i] / (2 * jmax);
            EXPECT_LE(segtrace::maxRawDifference(ramp, 1), vPeak + amax * kCycle + 1e-9);
            EXPECT_LE(segtrace::maxRawDifference(ramp, 2), std::max(amax, std::fabs(aStop[i])) * 1.01 + 1e-6);
            EXPECT_LE(segtrace::maxRawDifference(ramp, 3), jmax * 1.01 + 1e-3);
        }
        handCurrentStateToInputs(seg);
        segtrace::step(seg, CMD_RESUME);
        record(seg, tr);
        EXPECT_EQ(seg.finalApproach, c.finalApproach);
        // A joint spline's motion input holds limits, not a percentage.
        EXPECT_DOUBLE_EQ(seg.speedScale, 100.0);
        runToEnd(seg, tr);
        ASSERT_EQ(seg.interpStateStatus, SEG_FINISHED);
        for (int i = 0; i < kAxes; ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(tr.q[i].back(), m.points.back()[i], kPosTol);
            // No jump anywhere: the resumed motion starts where the ramp ended.
            EXPECT_LE(segtrace::maxDifference(tr.q[i], 1), 1.5 * m.vmax);
        }
        if (!c.finalApproach) {
            // The points after the stop are still passed.
            for (size_t k = c.point + 1; k + 1 < m.points.size(); ++k) {
                double best = 1e9;
                for (int n = rampStart; n < tr.cycles; ++n) {
                    double d = 0;
                    for (int i = 0; i < kAxes; ++i) d = std::max(d, std::fabs(tr.q[i][n] - m.points[k][i]));
                    best = std::min(best, d);
                }
                EXPECT_LT(best, 0.5) << "point " << k;
            }
        }
    }
}

TEST(SJointStop, StopCommandFinishesAtRest) {
    const Move m = splineMove();
    SJointTo6New& seg = segment();
    load(seg, m);
    for (int k = 0; k < 60; ++k) segtrace::step(seg, CMD_RUN);
    for (int k = 0; k < 2000 && !segtrace::ended(seg); ++k) segtrace::step(seg, CMD_STOP);
    EXPECT_EQ(seg.interpStateStatus, SEG_FINISHED);
    for (int i = 0; i < kAxes; ++i) EXPECT_NEAR(seg.currentState.v[i], 0.0, 1e-9);
}

TEST(SJointStop, RampLimitsFromSpeedDefaultsAndProtectiveStop) {
    struct Row {
        const char* name;
        int cmd;
        double v, defAcc, defJerk;
        double coef;  // synchronisation coefficient of axis 1, lead axis 0 has 1
        double expAmax, expJmax;
    } rows[] = {
        {"AtRestLowDefaults", CMD_PAUSE, 0, 5, 50, 1, 10, 100},
        {"AtRestStiffJerk", CMD_PAUSE, 0, 5, 500, 1, 10, 500},
        {"FastAxisBrakesHarder", CMD_PAUSE, 30, 100, 500, 1, 300, 3000},
        {"DefaultsAboveSpeedRule", CMD_PAUSE, 30, 400, 5000, 1, 400, 5000},
        {"ProtectiveHalfCoefficient", CMD_PROTECTIVE_PAUSE, 0, 5, 50, 0.5, 1000, 10000},
        // No coefficients known: the lead's limits give no bound.
        {"ProtectiveWithoutCoefficients", CMD_PROTECTIVE_PAUSE, 0, 5, 50, 0, 10, 100},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Move m = splineMove();
        m.defAcc = r.defAcc;
        m.defJerk = r.defJerk;
        SJointTo6New& seg = segment();
        load(seg, m);
        seg.protectedStopInput.jointStopDecel[0] = 2000;
        seg.protectedStopInput.jointStopJerk[0] = 20000;
        for (int k = 0; k < 20; ++k) segtrace::step(seg, CMD_RUN);
        seg.currentState.v[1] = r.v;
        seg.currentState.a[1] = 0;
        seg.leadAxis = 0;
        seg.axisSyncCoef[0] = r.coef == 0 ? 0 : 1;
        seg.axisSyncCoef[1] = r.coef;
        seg.cmd = r.cmd;
        EXPECT_EQ(seg.stopCurTrajMotionPlanner(), 0);
        MotionInputParams in;
        seg.plannerCompose.getMotionPlannerInputParams(&in);
        EXPECT_EQ(in.planner_type[1], DECELERATE_SINGLE);
        EXPECT_DOUBLE_EQ(in.input[1].amax, r.expAmax);
        EXPECT_DOUBLE_EQ(in.input[1].jmax, r.expJmax);
        EXPECT_DOUBLE_EQ(in.input[1].v0, r.v);
        seg.axisSyncCoef[0] = seg.axisSyncCoef[1] = 0;
    }
}

TEST(SJointSpeedChange, TimedReplayRescalesTheRemainingKnotTimes) {
    // Stamps 0 .. 1.6 s at 25 % are used unchanged; after 0.2 s the speed
    // halves: the next point keeps its remaining 0.2 s, doubled, and every
    // later point twice its old distance from it.
    Move m{"", PATH_JOINT_TIMED_REPLAY,
           {{0, 0, 0, 0, 0, 0}, {8, 2, 0, 0, 0, 0}, {16, 0, 0, 0, 0, 0}, {24, -2, 0, 0, 0, 0}, {32, 0, 0, 0, 0, 0}},
           {0, 0.4, 0.8, 1.2, 1.6}, 25, 100, 300, 3000, 0, 0, 0, 0};
    SJointTo6New& seg = segment();
    load(seg, m);
    Trace tr;
    for (int k = 0; k <= 50; ++k) {
        segtrace::step(seg, CMD_RUN);
        record(seg, tr);
    }
    ASSERT_NEAR(seg.passedTime, 0.2, 1e-12);
    replanAtScale(seg, tr, 0.5);
    const double expected[] = {0, 0.4, 1.2, 2.0, 2.8};
    ASSERT_EQ(seg.nrofPoints, 5);
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(seg.timeArray[k], expected[k], 1e-12) << k;
    const int replanIdx = tr.cycles - 1;  // plan time one cycle
    runToEnd(seg, tr);
    ASSERT_EQ(seg.interpStateStatus, SEG_FINISHED);
    EXPECT_NEAR(seg.getCurLeadAxisPassedTime(), 0.2 + 2.8, 1e-9);
    for (int k = 1; k < 5; ++k) {
        const int idx = replanIdx - 1 + static_cast<int>(std::lround(expected[k] / kCycle));
        for (int i = 0; i < 2; ++i) EXPECT_NEAR(tr.q[i][idx], m.points[k][i], 1e-9) << "point " << k;
    }
    // Speed continuous across the replan: no step beyond the spline's own.
    for (int i = 0; i < 2; ++i) EXPECT_LE(segtrace::maxDifference(tr.q[i], 1), 40.0);
}

TEST(SJointSpeedChange, HalvedWhileMovingTheSplineStaysWithinItsLimits) {
    // A stream at full speed, halved half way: the replan starts from the
    // speed the arm has, above the halved one, brakes down to it, and
    // neither speed nor acceleration passes the limits anywhere.
    constexpr double V = 120, A = 1500;
    std::vector<Point> pts;
    for (int k = 0; k <= 40; ++k) pts.push_back({2.0 * k, -1.0 * k, 0, 0, 0, 0});
    Move m{"", PATH_JOINT_SPLINE, pts, {}, 0, V, A, 1e7, 0, 0, 0, 0, 0};
    SJointTo6New& seg = segment();
    load(seg, m);
    Trace tr;
    while (tr.cycles * kCycle < 0.4) {
        segtrace::step(seg, CMD_RUN);
        record(seg, tr);
    }
    ASSERT_GT(std::fabs(seg.currentState.v[0]), 0.5 * V) << "moving faster than the halved speed";
    replanAtScale(seg, tr, 0.5);
    runToEnd(seg, tr);
    ASSERT_EQ(seg.interpStateStatus, SEG_FINISHED) << std::hex << seg.errorCode;
    for (int i = 0; i < kAxes; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(tr.q[i].back(), pts.back()[i], kPosTol);
        EXPECT_LE(segtrace::maxDifference(tr.q[i], 1), V * (1 + 1e-6));
        EXPECT_LE(segtrace::maxDifference(tr.q[i], 2), A * (1 + 1e-6));
    }
}

TEST(SJointSpeedChange, FewPointsLeftFinishTheCurrentPlan) {
    const Move m = splineMove();
    SJointTo6New& seg = segment();
    load(seg, m);
    Trace tr;
    for (int k = 0; k < 2; ++k) {  // start and plan
        segtrace::step(seg, CMD_RUN);
        record(seg, tr);
    }
    const std::vector<double> t = plannedKnots(seg);
    while (tr.cycles * kCycle < t[4] + 0.02) {
        segtrace::step(seg, CMD_RUN);
        record(seg, tr);
    }
    const double total = seg.totalTime;
    segtrace::step(seg, CMD_REPLAN);
    EXPECT_EQ(seg.interpStateStatus, SEG_INTERPOLATING);
    EXPECT_EQ(seg.totalTime, total);
    runToEnd(seg, tr, CMD_RUN);
    EXPECT_EQ(seg.interpStateStatus, SEG_FINISHED);
    for (int i = 0; i < kAxes; ++i) EXPECT_NEAR(tr.q[i].back(), m.points.back()[i], kPosTol);
}

// Loads m with external axes planned: axis j at 5 + j + 2 k at way point k.
void loadWithExternalAxes(ProbeSegment& seg, const Move& m) {
    load(seg, m);
    seg.setEaxisInterp(true);
    for (size_t k = 0; k < m.points.size(); ++k)
        for (int j = 0; j < 9; ++j) seg.pathInput.eaxisPoints[j][k] = 5.0 + j + 2.0 * k;
}

TEST(SJointRun, ExternalAxesArePlannedAndHeldAtTheirStart) {
    const Move m = splineMove();
    ProbeSegment& seg = segment();
    loadWithExternalAxes(seg, m);
    Trace tr;
    runToEnd(seg, tr);
    ASSERT_EQ(seg.interpStateStatus, SEG_FINISHED) << std::hex << seg.errorCode;
    EXPECT_EQ(seg.motionAxisCount, 19u);
    for (int i = 0; i < kAxes; ++i) EXPECT_NEAR(tr.q[i].back(), m.points.back()[i], kPosTol);
    for (int j = 0; j < 9; ++j) {
        EXPECT_EQ(seg.currentState.q_eaxis[j], 5.0 + j);
        // Their own laws ran to their last point with the robot axes.
        EXPECT_NEAR(seg.lawInterpOutput.output[10 + j].position, 5.0 + j + 2.0 * (m.points.size() - 1), 1e-9);
    }
    seg.setEaxisInterp(false);
}

// A pause while external axes are planned: each one's ramp runs in the
// slot its spline ran in and comes to rest where that axis is held.
TEST(SJointStop, ExternalAxesRampInTheirOwnSlots) {
    const Move m = splineMove();
    ProbeSegment& seg = segment();
    loadWithExternalAxes(seg, m);
    for (int k = 0; k < 60; ++k) segtrace::step(seg, CMD_RUN);
    for (int k = 0; k < 2000 && seg.interpStateStatus != SEG_PAUSED; ++k) segtrace::step(seg, CMD_PAUSE);
    ASSERT_EQ(seg.interpStateStatus, SEG_PAUSED) << std::hex << seg.errorCode;
    for (int j = 0; j < 9; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(seg.currentState.q_eaxis[j], 5.0 + j);
        EXPECT_NEAR(seg.lawInterpOutput.output[10 + j].position, 5.0 + j, 1e-9);
        EXPECT_NEAR(seg.lawInterpOutput.output[10 + j].velocity, 0.0, 1e-9);
    }
    seg.setEaxisInterp(false);
}

// ---- errors and small rules ----

TEST(SJointErrors, BadInputsStopWithTheirCode) {
    const std::vector<Point> three = {{0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0}};
    const std::vector<Point> two = {{0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}};
    const std::vector<Point> four = {{0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0}, {3, 0, 0, 0, 0, 0}};
    std::vector<Point> many(500);
    for (size_t k = 0; k < many.size(); ++k) many[k] = {double(k), 0, 0, 0, 0, 0};
    struct Row {
        const char* name;
        Move move;
        double targetScale;
        int32_t code;
    } rows[] = {
        {"ReplayWithThreePoints", {"", PATH_JOINT_REPLAY, three, {}, 100, 0, 0, 0, 50, 300, 3000, 90}, 1, 0x10208711},
        {"TimedWithThreePoints", {"", PATH_JOINT_TIMED_REPLAY, three, {0, 1, 2}, 25, 0, 0, 0, 0, 0, 0, 0}, 1,
         0x10208711},
        {"CartesianWithThreePoints", {"", PATH_CART_TIMED_REPLAY, three, {0, 1, 2}, 25, 0, 0, 0, 0, 0, 0, 0}, 1,
         0x10208711},
        {"SplineWithTwoPoints", {"", PATH_JOINT_SPLINE, two, {}, 0, 60, 300, 3000, 0, 0, 0, 0}, 1, 0x10208711},
        {"SplineAtZeroScale", {"", PATH_JOINT_SPLINE, four, {}, 0, 60, 300, 3000, 0, 0, 0, 0}, 0, 0x10208710},
        {"TimedWithEqualStamps", {"", PATH_JOINT_TIMED_REPLAY, four, {0, 1, 1, 2}, 25, 0, 0, 0, 0, 0, 0, 0}, 1,
         0x10204612},
        // 500 points would need 501 span laws.
        {"ReplayWithFiveHundredPoints", {"", PATH_JOINT_REPLAY, many, {}, 100, 0, 0, 0, 50, 300, 3000, 90}, 1,
         0x10208711},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SJointTo6New& seg = segment();
        load(seg, r.move, r.targetScale);
        for (int k = 0; k < 4; ++k) segtrace::step(seg, CMD_RUN);
        EXPECT_EQ(seg.interpStateStatus, SEG_ERROR);
        EXPECT_EQ(seg.errorCode, r.code);
    }
}

TEST(SJointRules, PointIndexReportedForASpanCursor) {
    struct Row {
        int cursor, points, residue, expected;
    } rows[] = {
        {10, 20, 3, 7}, {2, 20, 3, 0}, {0, 20, 0, 0}, {1, 20, 0, 0}, {5, 20, 0, 4},
        {19, 20, 0, 18}, {20, 20, 0, 18}, {21, 20, 0, 19}, {21, 20, 2, 18},
    };
    for (const Row& r : rows)
        EXPECT_EQ(SJointToBaseNew::reportedPointIndex(r.cursor, r.points, r.residue), r.expected)
            << r.cursor << " " << r.points << " " << r.residue;
}

TEST(SJointRules, FinalApproachTakesOneCycleBeyondTheEstimate) {
    struct Row {
        double estimate, expected;
    } rows[] = {{0.4, 0.404}, {0.401, 0.404}, {0.0, 0.004}, {0.0039, 0.004}};
    for (const Row& r : rows)
        EXPECT_NEAR(SJointToBaseNew::approachDuration(r.estimate, kCycle), r.expected, 1e-12) << r.estimate;
}

TEST(SJointRules, OrientationAnglesUnwrapTowardsTheirPredecessor) {
    ProbeSegment& probe = segment();
    struct Row {
        const char* name;
        std::vector<double> in, out;
    } rows[] = {
        {"CrossingMinus180", {170, -175, -160}, {170, 185, 200}},
        {"ExactlyHalfATurnStays", {0, 180, -90}, {0, 180, 270}},
        {"NoWrapNeeded", {10, 20, -30}, {10, 20, -30}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        probe.pathInput.pointCount = static_cast<int32_t>(r.in.size());
        for (size_t k = 0; k < r.in.size(); ++k) probe.wayPoints[3][k] = r.in[k];
        probe.unwrapOrientation();
        for (size_t k = 0; k < r.out.size(); ++k) EXPECT_DOUBLE_EQ(probe.wayPoints[3][k], r.out[k]) << k;
    }
}

TEST(SJointRun, FirstCycleSamplesOneCycleIntoSpanZero) {
    SJointTo6New& seg = segment();
    load(seg, splineMove());
    segtrace::step(seg, CMD_RUN);
    EXPECT_EQ(seg.interpStateStatus, SEG_PLANNING);
    segtrace::step(seg, CMD_RUN);
    EXPECT_EQ(seg.interpStateStatus, SEG_INTERPOLATING);
    EXPECT_EQ(seg.curSpan, 0);
    EXPECT_EQ(seg.cycleCount, 1);
    EXPECT_DOUBLE_EQ(seg.passedTime, kCycle);
    EXPECT_EQ(seg.getCurrTrajType(), PATH_JOINT_SPLINE);
}

// Predicts kAhead cycles from now (entry 0 is the cycle just output) and
// compares them with the cycles that follow.
void expectPredictionsHold(SJointTo6New& seg, int cmd) {
    constexpr int kAhead = 12;
    seg.lookAheadRunInterp(&seg.lookAhead, 0, kAhead);
    ASSERT_EQ(seg.lookAhead.count, kAhead);
    std::vector<Point> predicted(kAhead);
    for (int j = 0; j < kAhead; ++j)
        for (int i = 0; i < kAxes; ++i) predicted[j][i] = seg.lookAhead.states[j]->q[i];
    for (int j = 0; j < kAhead; ++j) {
        if (j > 0) segtrace::step(seg, cmd);
        for (int i = 0; i < kAxes; ++i) EXPECT_NEAR(seg.currentState.q[i], predicted[j][i], 1e-9) << j << " " << i;
    }
}

TEST(SJointLookAhead, PredictionsMatchTheCyclesThatFollow) {
    const Move m = splineMove();
    SJointTo6New& seg = segment();
    load(seg, m);
    for (int k = 0; k < 70; ++k) segtrace::step(seg, CMD_RUN);
    {
        SCOPED_TRACE("spline, twice in a row");
        expectPredictionsHold(seg, CMD_RUN);
        expectPredictionsHold(seg, CMD_RUN);
    }
    {
        SCOPED_TRACE("stop ramp");
        segtrace::step(seg, CMD_PAUSE);
        segtrace::step(seg, CMD_PAUSE);
        expectPredictionsHold(seg, CMD_PAUSE);
    }
    while (seg.interpStateStatus != SEG_PAUSED) segtrace::step(seg, CMD_PAUSE);
    handCurrentStateToInputs(seg);
    segtrace::step(seg, CMD_RESUME);
    while (seg.cycleCount * kCycle < seg.totalTime - 0.03) segtrace::step(seg, CMD_RUN);
    {
        SCOPED_TRACE("over the end of the plan");
        expectPredictionsHold(seg, CMD_RUN);
    }
}

TEST(SJointRealTime, CyclesStopsResumesAndPredictionsAllocateNothing) {
    SJointTo6New& seg = segment();
    load(seg, splineMove());
    size_t allocations = 0;
    int cycles = 0;
    auto cycle = [&](int cmd) {
        brix::test::ThreadAllocScope scope;
        seg.lookAheadRunInterp(&seg.lookAhead, 0, kLookAheadSlots);
        segtrace::step(seg, cmd);
        allocations += scope.count();
        ++cycles;
    };
    for (int k = 0; k < 80; ++k) cycle(CMD_RUN);
    while (seg.interpStateStatus != SEG_PAUSED && cycles < 3000) cycle(CMD_PAUSE);
    handCurrentStateToInputs(seg);
    cycle(CMD_RESUME);
    while (!segtrace::ended(seg) && cycles < 3000) cycle(CMD_RUN);
    EXPECT_EQ(seg.interpStateStatus, SEG_FINISHED);
    EXPECT_EQ(allocations, 0u);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
