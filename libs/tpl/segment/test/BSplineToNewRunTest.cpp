/*
 * Runs B-spline move segments cycle by cycle under GoogleTest and checks the output samples
 * against way-points, limits and reference runs. load computes a BSplineNew from a Move, attaches
 * it to a BSplineToNew and sets limits and options; Owner then feeds that segment a command and a
 * filtered cycle time per cycle, and Trace keeps copies of the resulting states. The first CMD_RUN
 * starts the move and the second plans it and gives the first motion cycle, so modes and
 * look-ahead calls must be placed around these two. Owner also reads the segment's status to
 * decide when its clock may start again after a pause.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "AllocCounter.h"
#include "SegmentTrace.h"
#include "mbl/Filter.h"
#include "tpl/path/BSplineNew.h"
#include "tpl/path/BSplineOutputParams.h"
#include "tpl/segment/BSplineToNew.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::tpl;
using segtrace::Limits;
using segtrace::Series;
using segtrace::Vec3;
using segtrace::kCycle;
using v::mbl::Vector3;

// One B-spline move: way-points (mm, deg), one external axis, limits.
struct Move {
    const char* name;
    // points, rpy and eaxis are read with one index that runs to the size of points, so the other
    // two lists must be at least as long.
    std::vector<Vec3> points;
    std::vector<Vec3> rpy;
    std::vector<double> eaxis;
    // Speed, acceleration and jerk, in that order. At 200 mm/s and a 4 ms cycle the path advances
    // 0.8 mm per cycle, the figure behind several tolerances below.
    Limits path{200.0, 2000.0, 40000.0};
    Limits ori{90.0, 900.0, 20000.0};
    Limits ext{100.0, 1000.0, 20000.0};
};

// The planner's path clock: two moving averages of ten cycles over the
// target step (0 while pausing, the cycle otherwise), floored as the planner
// floors it (ms based).
class Owner {
public:
    explicit Owner(BSplineToNew& seg) : seg_(seg) {
        // Both averages start at the full step, so a move begins on the full clock. Starting them
        // at 0 would fade the clock in and stretch the start of the move.
        f1_.init(kStepMs);
        f2_.init(kStepMs);
    }
    // The command sets the target step, the two filters smooth it, the segment gets the result as
    // its cycle time, and then the segment is stepped. Stepping before setCycleTime would run the
    // segment on the clock of the previous cycle.
    void cycle(int cmd) {
        const bool pausing = cmd == CMD_PAUSE || cmd == CMD_STOP || cmd == CMD_PROTECTIVE_PAUSE;
        if (pausing) {
            target_ = 0.0;
        } else if ((cmd == CMD_RESUME || cmd == CMD_REPLAN) && seg_.interpStateStatus == SEG_PAUSED) {
            // Both filters go back to 0, so the clock rises with the same ramp whatever was left
            // in them from the fade-out.
            f1_.init(0.0);
            f2_.init(0.0);
            target_ = kStepMs;
        }
        double first = 0.0;
        f1_.averageFilter(kWindow, target_, first);
        f2_.averageFilter(kWindow, first, step_);
        // step_ is in ms and kCycle in s, so 100 * kCycle is a tenth of the full step. With a 4 ms
        // cycle the threshold is 0.4 ms: from there up, outside a pause, the floor is 0.0004 s;
        // below it, or while pausing, it is 0.00004 s.
        double floor = 0.01 * kCycle;
        if (!pausing && step_ >= 100.0 * kCycle) floor = 0.1 * kCycle;
        seg_.setCycleTime(step_ * 0.001, kCycle, floor);
        segtrace::step(seg_, cmd);
    }

private:
    static constexpr double kStepMs = 1000.0 * kCycle;
    static constexpr double kWindow = 10.0;
    BSplineToNew& seg_;
    v::mbl::Filter f1_{kCycle};
    v::mbl::Filter f2_{kCycle};
    // Kept from one cycle to the next. CMD_RUN does not touch it, so after a pause it stays 0
    // until a CMD_RESUME or CMD_REPLAN arrives while the segment reports SEG_PAUSED. A resume sent
    // during the fade-out therefore does not raise it.
    double target_ = kStepMs;
    double step_ = kStepMs;
};

std::unique_ptr<PathInputParams> pathOf(const Move& m) {
    auto in = std::make_unique<PathInputParams>();
    in->pathType = PATH_BSPLINE;
    in->pointsType = 1;
    in->rpyType = 2;
    in->pointCount = static_cast<int32_t>(m.points.size());
    for (size_t k = 0; k < m.points.size(); ++k) {
        for (int c = 0; c < 3; ++c) {
            // The tables have the coordinate as row and the way-point as column: rows 0 to 2 take
            // x, y, z and rows 3 to 5 the angles. Of the external axes, row 0 alone is filled.
            in->points[c][k] = m.points[k][c];
            in->points[3 + c][k] = m.rpy[k][c];
        }
        in->eaxisPoints[0][k] = m.eaxis[k];
    }
    return in;
}

// Loaded the way the planner loads a B-spline move: the spline computed
// from the same path input and attached, inputs, limits and clocks set.
struct Loaded {
    // The segment is given curve.get(), a plain pointer, so the curve has to be kept alive as long
    // as the segment is used. Holding both by unique_ptr keeps their addresses unchanged when a
    // Loaded is returned or moved.
    std::unique_ptr<BSplineToNew> seg;
    std::unique_ptr<BSplineNew> curve;
    std::unique_ptr<PathInputParams> in;
};

// dwellAt is a way-point index, negative for none, and its time is stored before the curve and the
// segment receive the input. dwell separately sets the blend option, so a test can give a dwell
// time and still leave dwelling off.
Loaded load(const Move& m, bool dwell = false, double dwellAt = -1, double dwellTime = 0.0) {
    Loaded l;
    l.seg = std::make_unique<BSplineToNew>();
    l.in = pathOf(m);
    if (dwellAt >= 0) l.in->pointDwellTime[static_cast<int>(dwellAt)] = dwellTime;
    l.curve = std::make_unique<BSplineNew>();
    l.curve->setPathInputParams(*l.in);
    // The spline is calculated before it is attached to the segment. EXPECT is used because the
    // ASSERT macros of GoogleTest need a function that returns void; a failure is reported and
    // loading goes on.
    EXPECT_EQ(l.curve->calParams(), 0);
    l.seg->setPathInputParams(*l.in);
    l.seg->setTrajPath(l.curve.get());
    MotionInputParams motion;
    for (int i = 0; i < kMaxAxes; ++i) {
        // Axis 0 of the motion input is the travel along the path, axes 1 to 3 are the three
        // angles, and the remaining ones take the external axis limits.
        const Limits& lim = i == 0 ? m.path : (i < 4 ? m.ori : m.ext);
        motion.input[i].vmax = lim.vmax;
        motion.input[i].amax = lim.amax;
        motion.input[i].jmax = lim.jmax;
    }
    l.seg->setMotionParams(motion);
    MaxCartMotion cart;
    // These maxima lie far above the move's own limits, 5000 against a path speed of 200 mm/s, so
    // the runs are shaped by the limits in Move.
    cart.maxLinVel = 5000.0;
    MaxEAxisMotion eaxis;
    for (int k = 0; k < 10; ++k) eaxis.eAxisMaxVel[k] = 5000.0;
    for (int k = 0; k < 10; ++k) eaxis.eAxisMaxAcc[k] = 50000.0;
    l.seg->setMaxMotionParams(MaxJointMotion(), cart, eaxis);
    BlendInputParams blend;
    blend.blendOption = dwell;
    l.seg->setBlendInputParams(blend);
    l.seg->setEaxisInterp(true);
    // A starting value: Owner::cycle sets the cycle time again before it steps the segment.
    l.seg->setCycleTime(kCycle, kCycle, 1e-10);
    return l;
}

// Everything one run produced, cycle by cycle.
struct Trace {
    std::vector<StateNew> states;
    std::vector<int> status;
    // Stores a copy, so later cycles do not change what was recorded. Cycle number c, counted from
    // 1, ends up at index c - 1.
    void record(const BSplineToNew& seg) {
        states.push_back(seg.currentState);
        status.push_back(seg.interpStateStatus);
    }
};

bool ended(const BSplineToNew& seg) {
    return seg.interpStateStatus == SEG_FINISHED || seg.interpStateStatus == SEG_ERROR;
}

// The cap keeps a segment that does not end from hanging the test; 20000 cycles are 80 s of motion
// at the full clock. The loop also stops on SEG_ERROR, so callers must check for SEG_FINISHED
// afterwards. An already ended segment adds no sample.
void runToEnd(Owner& owner, BSplineToNew& seg, Trace& run, int maxCycles = 20000) {
    for (int n = 0; n < maxCycles && !ended(seg); ++n) {
        owner.cycle(CMD_RUN);
        run.record(seg);
    }
}

double dist3(const StateNew& s, const Vec3& p) {
    return std::sqrt(std::pow(s.q[0] - p[0], 2) + std::pow(s.q[1] - p[1], 2) + std::pow(s.q[2] - p[2], 2));
}

double dist3(const StateNew& a, const StateNew& b) { return dist3(a, {b.q[0], b.q[1], b.q[2]}); }

// Arc length travelled, from the output positions alone.
Series arcLength(const std::vector<StateNew>& s) {
    // Sums the chords between neighbouring samples. The first entry is 0, so the series has as
    // many entries as there are samples, and an empty input still gives one.
    Series out{0.0};
    for (size_t i = 1; i < s.size(); ++i) out.push_back(out.back() + dist3(s[i], s[i - 1]));
    return out;
}

Series column(const std::vector<StateNew>& s, int c, bool eaxis = false) {
    Series out;
    for (const StateNew& x : s) out.push_back(eaxis ? x.q_eaxis[c] : x.q[c]);
    return out;
}

// Distance of point p to the polyline through the samples.
double distToPolyline(const std::vector<StateNew>& line, const StateNew& p) {
    // Projects p onto each piece and keeps the smallest distance. For a piece from (0,0,0) to
    // (10,0,0) and p = (4,3,0): ab2 = 100, t = 40 / 100 = 0.4, foot (4,0,0), distance 3. With
    // fewer than two samples there is no piece and 1e300 comes back.
    double best = 1e300;
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        double a[3], b[3], q[3];
        for (int c = 0; c < 3; ++c) {
            a[c] = line[i].q[c];
            b[c] = line[i + 1].q[c];
            q[c] = p.q[c];
        }
        double ab2 = 0.0, t = 0.0;
        for (int c = 0; c < 3; ++c) {
            ab2 += (b[c] - a[c]) * (b[c] - a[c]);
            t += (q[c] - a[c]) * (b[c] - a[c]);
        }
        // The clamp keeps the foot on the piece instead of its extension. Two equal samples, as
        // held cycles give, make ab2 zero; t is then 0 and the distance is taken to that point,
        // without a division by zero.
        t = ab2 > 0.0 ? std::clamp(t / ab2, 0.0, 1.0) : 0.0;
        double d2 = 0.0;
        for (int c = 0; c < 3; ++c) d2 += std::pow(a[c] + t * (b[c] - a[c]) - q[c], 2);
        best = std::min(best, std::sqrt(d2));
    }
    return best;
}

// The rate of the speed-ratio ramp of the planner's clock (two ten-cycle
// moving averages of a unit step): at most 1 / (10 T) per second, and its
// change at most 1 / (10 T)^2 per second squared. A stop from path speed v
// then decelerates by at most v / (10 T) and jerks by at most v / (10 T)^2
// on top of the path law's own values.
constexpr double kRampRate = 1.0 / (10.0 * kCycle);

// The first move holds angles and external axis constant; the second changes them along the path.
// The tests below pick moves by index, so the order matters.
const Move kMoves[] = {
    {"planar zigzag, orientation still",
     {{0, 0, 0}, {100, 50, 0}, {200, 0, 0}, {300, 50, 0}, {400, 0, 0}},
     {{180, 0, 90}, {180, 0, 90}, {180, 0, 90}, {180, 0, 90}, {180, 0, 90}},
     {0, 0, 0, 0, 0}},
    {"space curve with turning tool and external axis",
     {{0, 0, 100}, {80, 40, 120}, {160, 60, 160}, {260, 40, 150}, {320, -20, 120}, {400, 0, 100}},
     {{10, 5, 0}, {12, 5, 4}, {14, 6, 8}, {16, 6, 12}, {18, 7, 16}, {20, 8, 20}},
     {0, 10, 20, 30, 40, 50}},
};

TEST(BSplineSegmentRun, PassesEveryWayPointAndEndsExactlyWithinItsLimits) {
    for (const Move& m : kMoves) {
        SCOPED_TRACE(m.name);
        Loaded l = load(m);
        Owner owner(*l.seg);
        Trace run;
        runToEnd(owner, *l.seg, run);
        ASSERT_EQ(l.seg->interpStateStatus, SEG_FINISHED) << std::hex << l.seg->errorCode;
        ASSERT_GT(run.states.size(), 50u);

        const StateNew& last = run.states.back();
        const Vec3& end = m.points.back();
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(last.q[c], end[c], 1e-6) << "axis " << c;
            EXPECT_NEAR(last.q[3 + c], m.rpy.back()[c], 1e-6) << "rpy " << c;
        }
        EXPECT_NEAR(last.q_eaxis[0], m.eaxis.back(), 1e-6);

        // Samples lie at most half a cycle's travel from any point passed.
        const double reach = 0.5 * m.path.vmax * kCycle + 1e-3;
        // Here reach is 0.5 * 200 * 0.004 + 0.001 = 0.401 mm. A run that rounded off a way-point
        // by more than this would have no sample near enough.
        for (size_t k = 0; k < m.points.size(); ++k) {
            double best = 1e300;
            for (const StateNew& s : run.states) best = std::min(best, dist3(s, m.points[k]));
            EXPECT_LE(best, reach) << "way-point " << k;
        }

        // The whole-cycle part durations stretch the laws by at most half a
        // cycle per part: a percent on these parts. The curve gives its last
        // way-point for parameters within kEndSnap of the end, a last step
        // of up to kEndSnap |C'(1)| that the third difference sees over T^3.
        const double snap = 2.0 * BSplineNew::kEndSnap * l.curve->pathTangent(1.0).norm() / std::pow(kCycle, 3);
        // Jerk gets its own allowance because the third difference divides by T^3: with T = 0.004
        // s, a position step of 0.001 mm already reads as 0.001 / 6.4e-8 = 15625 mm/s^3, against a
        // limit of 40000.
        const Limits path{m.path.vmax * 1.01, m.path.amax * 1.02, m.path.jmax * 1.05 + snap};
        segtrace::expectWithin(arcLength(run.states), path, "path");
        for (int c = 0; c < 3; ++c) {
            // The angles are followed in the samples and checked for rate alone; acceleration and
            // jerk are checked on the path.
            Series r = column(run.states, 3 + c);
            EXPECT_LE(segtrace::maxDifference(r, 1), m.ori.vmax * 1.01) << "rpy " << c;
        }
        EXPECT_LE(segtrace::maxDifference(column(run.states, 0, true), 1), m.ext.vmax * 1.01);
    }
}

// A constant-speed move: the orientation and external axis are timed axis by
// axis through their way-points; the look-ahead runs the same laws ahead.
TEST(BSplineSegmentRun, ConstantSpeedMoveReachesEveryWayPointAndIsPredicted) {
    const Move& m = kMoves[1];
    Loaded l = load(m);
    Owner owner(*l.seg);
    BSplineToNew& seg = *l.seg;
    Trace run;
    owner.cycle(CMD_RUN);  // the start of a move clears the mode
    run.record(seg);
    // Has to fall between the starting cycle, which would clear it, and the next cycle, which
    // makes the plan.
    seg.setConstVeloMove(true);
    owner.cycle(CMD_RUN);
    run.record(seg);
    ASSERT_EQ(seg.interpStateStatus, SEG_INTERPOLATING) << std::hex << seg.errorCode;
    ASSERT_EQ(seg.m_parts.size(), 1u);
    EXPECT_EQ(seg.m_parts[0].synType, SPLINE_SYN_AXES_SLOWED);
    constexpr int kWindow = 8;
    // Indexed by cycle number from 1, one list per cycle, since overlapping look-ahead windows
    // predict the same cycle several times.
    std::vector<std::vector<StateNew>> predicted(20000);
    seg.lookAheadRunInterp(&seg.lookAhead, 0, kWindow);
    // Two cycles have run, so slot 0 belongs to cycle 2: the window begins with the cycle just
    // output, and slot k lies k cycles ahead of it.
    for (int k = 0; k < seg.lookAhead.count; ++k) predicted[2 + k].push_back(*seg.lookAhead.states[k]);
    while (!ended(seg) && run.states.size() < 20000) {
        owner.cycle(CMD_RUN);
        run.record(seg);
        // One more cycle per step moves the window along with the run. A cycle in mid-move is thus
        // predicted up to eight times, each time from one cycle nearer.
        seg.lookAheadRunInterp(&seg.lookAhead, 0, 1);
        for (int k = 0; k < seg.lookAhead.count; ++k)
            predicted[run.states.size() + k].push_back(*seg.lookAhead.states[k]);
    }
    ASSERT_EQ(seg.interpStateStatus, SEG_FINISHED) << std::hex << seg.errorCode;
    const StateNew& last = run.states.back();
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(last.q[c], m.points.back()[c], 1e-6);
        EXPECT_NEAR(last.q[3 + c], m.rpy.back()[c], 1e-6);
    }
    EXPECT_NEAR(last.q_eaxis[0], m.eaxis.back(), 1e-6);
    // Every axis passes its way-point values where the path passes the
    // way-point: at the sample nearest to it, within one cycle's change.
    for (size_t k = 0; k < m.points.size(); ++k) {
        SCOPED_TRACE(k);
        size_t at = 0;
        for (size_t i = 0; i < run.states.size(); ++i)
            if (dist3(run.states[i], m.points[k]) < dist3(run.states[at], m.points[k])) at = i;
        EXPECT_LE(dist3(run.states[at], m.points[k]), 0.5 * m.path.vmax * kCycle + 1e-3);
        // One cycle's change is 100 * 0.004 = 0.4 on the external axis and 90 * 0.004 = 0.36 deg
        // on an angle. An axis timed apart from the path would reach its value at some other
        // sample and miss these bounds.
        EXPECT_NEAR(run.states[at].q_eaxis[0], m.eaxis[k], m.ext.vmax * kCycle);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(run.states[at].q[3 + c], m.rpy[k][c], m.ori.vmax * kCycle);
    }
    size_t compared = 0;
    for (size_t c = 2; c <= run.states.size(); ++c)
        for (const StateNew& p : predicted[c]) {
            for (int a = 0; a < 6; ++a) ASSERT_NEAR(p.q[a], run.states[c - 1].q[a], 1e-9) << "cycle " << c;
            ASSERT_NEAR(p.q_eaxis[0], run.states[c - 1].q_eaxis[0], 1e-9) << "cycle " << c;
            ++compared;
        }
    // Guards the loop above, which would pass with nothing to compare. A full window gives eight
    // predictions per cycle, so half of that is asked for.
    EXPECT_GT(compared, run.states.size() * 4);
}

TEST(BSplineSegmentRun, DwellsAtAWayPointOnlyWhenDwellIsOn) {
    const Move& m = kMoves[0];
    constexpr double kDwell = 0.2;
    struct Case {
        const char* name;
        bool dwell;
        double expectedHold;  // s at rest next to way-point 2
    } cases[] = {{"dwell on", true, kDwell}, {"dwell off: the times are ignored", false, 0.0}};
    // Cycles at rest of the undwelled run, from the same move.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The dwell time is stored in both cases and only the option differs. 0.2 s is 50 cycles
        // at rest, and the tolerance is 6 cycles, or 0.024 s.
        Loaded l = load(m, c.dwell, 2, kDwell);
        Owner owner(*l.seg);
        Trace run;
        runToEnd(owner, *l.seg, run);
        ASSERT_EQ(l.seg->interpStateStatus, SEG_FINISHED) << std::hex << l.seg->errorCode;
        int rest = 0;
        double restDist = 1e300;
        for (size_t i = 1; i + 1 < run.states.size(); ++i) {
            // Cruise covers 0.8 mm per cycle, so a step under 0.001 mm counts as rest. The 1 mm
            // distance from both ends leaves out the slow samples of the start and of the final
            // approach.
            if (dist3(run.states[i], run.states[i - 1]) < 1e-3 && dist3(run.states[i], m.points.front()) > 1.0 &&
                dist3(run.states[i], m.points.back()) > 1.0) {
                ++rest;
                restDist = std::min(restDist, dist3(run.states[i], m.points[2]));
            }
        }
        // The clock fades out and back in over five cycles each; the
        // dwell time counts from the fade-out on.
        const double held = rest * kCycle;
        EXPECT_NEAR(held, c.expectedHold, 6 * kCycle);
        // Without a dwell no rest is expected and restDist may still be 1e300, so its distance is
        // checked for a dwell only. The bound adds up the crossing cycle and the fade: 1 + 0.8 +
        // 0.6 + 0.4 + 0.2 = 3 cycles of 0.8 mm, plus 0.001, is 2.401 mm.
        if (c.dwell) {
            // Held where the clock faded out: at most the crossing cycle and
            // the fade's 0.8 + 0.6 + 0.4 + 0.2 cycles past the way-point.
            EXPECT_LT(restDist, 3.0 * m.path.vmax * kCycle + 1e-3);
        }
        EXPECT_NEAR(run.states.back().q[0], m.points.back()[0], 1e-6);
    }
}

TEST(BSplineSegmentRun, StopsOnItsClockAndResumesOnTheSamePath) {
    const Move& m = kMoves[1];
    Loaded ref = load(m);
    Owner refOwner(*ref.seg);
    Trace plain;
    runToEnd(refOwner, *ref.seg, plain);
    ASSERT_EQ(ref.seg->interpStateStatus, SEG_FINISHED);

    struct Case {
        const char* name;
        int pauseCmd;
        std::vector<int> pauseAt;  // cycles after which a pause starts
    } cases[] = {
        {"pause and resume", CMD_PAUSE, {60}},
        {"protective pause and resume", CMD_PROTECTIVE_PAUSE, {60}},
        {"two pauses in one move", CMD_PAUSE, {40, 160}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l = load(m);
        Owner owner(*l.seg);
        Trace run;
        int n = 0;
        size_t next = 0;
        // n counts the CMD_RUN cycles issued at the foot of this loop, not the pause and resume
        // cycles. The pause at 160 therefore starts 120 such cycles after the one at 40, however
        // long the first stop took.
        while (!ended(*l.seg) && n < 20000) {
            if (next < c.pauseAt.size() && n == c.pauseAt[next]) {
                ++next;
                const size_t before = run.states.size();
                // Read before the fade-out. A plan restarted by the resume would count from near 0
                // again and fall below this value.
                const double timeBefore = l.seg->m_passedTimeOwn;
                int k = 0;
                for (; k < 200 && l.seg->interpStateStatus != SEG_PAUSED; ++k) {
                    owner.cycle(c.pauseCmd);
                    run.record(*l.seg);
                }
                ASSERT_EQ(l.seg->interpStateStatus, SEG_PAUSED) << std::hex << l.seg->errorCode;
                // At rest: held cycles do not move.
                const StateNew atRest = l.seg->currentState;
                // atRest is a copy; a reference to currentState would compare the state with
                // itself and pass whatever moved.
                for (int h = 0; h < 5; ++h) {
                    owner.cycle(c.pauseCmd);
                    run.record(*l.seg);
                    EXPECT_LT(dist3(l.seg->currentState, atRest), 1e-9);
                }
                // The stop: speed from full towards zero within the path
                // limits widened by the clock ramp.
                std::vector<StateNew> stop(run.states.begin() + static_cast<long>(before) - 4, run.states.end());
                // The slice begins four samples before the pause command, so the second and third
                // differences also cover the change from cruise into the ramp. This needs four
                // earlier samples, which the first pauses at 40 and 60 cycles provide.
                const double v = m.path.vmax;
                const Series s = arcLength(stop);
                EXPECT_LE(segtrace::maxRawDifference(s, 1), v * 1.01);
                // At 4 ms kRampRate is 25 per second, so the fade adds 200 * 25 = 5000 mm/s^2 and
                // the bound is 2000 + 5250 = 7250. For jerk it adds 200 * 625 = 125000 mm/s^3, and
                // three times that plus 40000 gives 415000.
                EXPECT_LE(segtrace::maxRawDifference(s, 2), m.path.amax + v * kRampRate * 1.05);
                EXPECT_LE(segtrace::maxRawDifference(s, 3), m.path.jmax + 3.0 * v * kRampRate * kRampRate);
                // A single resume cycle is enough for the clock: Owner raises its target here, and
                // the CMD_RUN that follows leaves it raised.
                owner.cycle(CMD_RESUME);
                run.record(*l.seg);
                EXPECT_EQ(l.seg->interpStateStatus, SEG_INTERPOLATING);
                // The same plan goes on: its own time was not restarted.
                EXPECT_GT(l.seg->m_passedTimeOwn, timeBefore);
            }
            owner.cycle(CMD_RUN);
            run.record(*l.seg);
            ++n;
        }
        ASSERT_EQ(l.seg->interpStateStatus, SEG_FINISHED) << std::hex << l.seg->errorCode;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(run.states.back().q[k], m.points.back()[k], 1e-6);
        // Every sample lies on the curve of the uninterrupted run.
        double off = 0.0;
        // Compared as a distance to the polyline and not sample by sample, because the slowed
        // clock puts the samples at other places on the same curve.
        for (const StateNew& s : run.states) off = std::max(off, distToPolyline(plain.states, s));
        EXPECT_LT(off, 0.01);
        EXPECT_GT(run.states.size(), plain.states.size());
    }
}

// Arc position of p along the polyline through the samples.
double arcPositionOn(const std::vector<StateNew>& line, const Vec3& p) {
    // best holds a squared distance, which is enough for comparing. If the closest piece starts at
    // 30 mm of summed length, is 10 mm long and t is 0.4, the result is 34 mm.
    double best = 1e300, at = 0.0, run = 0.0;
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        const double seg = dist3(line[i + 1], line[i]);
        double t = 0.0, ab2 = 0.0;
        for (int c = 0; c < 3; ++c) {
            ab2 += std::pow(line[i + 1].q[c] - line[i].q[c], 2);
            t += (p[c] - line[i].q[c]) * (line[i + 1].q[c] - line[i].q[c]);
        }
        t = ab2 > 0.0 ? std::clamp(t / ab2, 0.0, 1.0) : 0.0;
        double d2 = 0.0;
        for (int c = 0; c < 3; ++c) d2 += std::pow(line[i].q[c] + t * (line[i + 1].q[c] - line[i].q[c]) - p[c], 2);
        // The strict comparison keeps the first of equally near pieces. Samples held in one place
        // have seg = 0 and so do not shift the result.
        if (d2 < best) {
            best = d2;
            at = run + t * seg;
        }
        run += seg;
    }
    return at;
}

// Paused anywhere along the move, the rest of the spline is planned again
// from where it stands and run to the end on the same curve; a rest of the
// current span shorter than 10 mm joins the next span.
TEST(BSplineSegmentRun, ReplanAfterAPauseRunsTheRestOfTheSameCurve) {
    const Move& m = kMoves[1];
    const int n = static_cast<int>(m.points.size());
    Loaded ref = load(m);
    Owner refOwner(*ref.seg);
    Trace plain;
    runToEnd(refOwner, *ref.seg, plain);
    ASSERT_EQ(ref.seg->interpStateStatus, SEG_FINISHED);
    std::vector<double> wayArc;
    // Way-points are placed on the arc of the reference run, so they and the pause positions below
    // are measured with the same ruler.
    for (const Vec3& p : m.points) wayArc.push_back(arcPositionOn(plain.states, p));

    const Series plainArc = arcLength(plain.states);
    // Pauses timed to come to rest about 5 mm and 25 mm before each inner
    // way-point, by the stopping distance of one pause at cruise.
    double stopDistance = 0.0;
    {
        // A trial run on its own segment: it pauses at the middle of the reference run and
        // measures how far the path still travels until SEG_PAUSED.
        Loaded l = load(m);
        Owner owner(*l.seg);
        const int at = static_cast<int>(plain.states.size()) / 2;
        for (int k = 0; k < at; ++k) owner.cycle(CMD_RUN);
        // Must be a copy, because the pause cycles that follow overwrite currentState.
        const StateNew from = l.seg->currentState;
        for (int k = 0; k < 200 && l.seg->interpStateStatus != SEG_PAUSED; ++k) owner.cycle(CMD_PAUSE);
        stopDistance = arcPositionOn(plain.states, {l.seg->currentState.q[0], l.seg->currentState.q[1],
                                                    l.seg->currentState.q[2]}) -
                       arcPositionOn(plain.states, {from.q[0], from.q[1], from.q[2]});
    }
    std::vector<int> pauses;
    // Four inner way-points of the six, with two distances each, give eight pauses: one short of
    // the 10 mm limit and one beyond it for each way-point.
    for (int k = 1; k + 1 < n; ++k) {
        for (double before : {5.0, 25.0}) {
            int i = 0;
            while (i + 1 < static_cast<int>(plainArc.size()) && plainArc[i] + stopDistance < wayArc[k] - before) ++i;
            // i is the first sample from which a stop would reach the wanted place, and it is used
            // as the number of cycles to run before the pause.
            pauses.push_back(i);
        }
    }

    int merged = 0, kept = 0;
    for (int pauseAt : pauses) {
        SCOPED_TRACE(pauseAt);
        Loaded l = load(m);
        Owner owner(*l.seg);
        Trace run;
        for (int k = 0; k < pauseAt; ++k) {
            owner.cycle(CMD_RUN);
            run.record(*l.seg);
        }
        for (int k = 0; k < 200 && l.seg->interpStateStatus != SEG_PAUSED; ++k) {
            owner.cycle(CMD_PAUSE);
            run.record(*l.seg);
        }
        if (l.seg->interpStateStatus != SEG_PAUSED) continue;  // ended meanwhile
        // A reference to the live state, so the arc position is worked out on the next line,
        // before any further cycle changes it.
        const StateNew& at = l.seg->currentState;
        const double s = arcPositionOn(plain.states, {at.q[0], at.q[1], at.q[2]});
        // Ends as the index of the last way-point at or behind the resting place. If that is the
        // end point, there is no span left to replan and the pause is skipped.
        int passed = 0;
        while (passed + 1 < n && wayArc[passed + 1] <= s) ++passed;
        if (passed + 1 >= n) continue;
        const double rest = wayArc[passed + 1] - s;
        // Ambiguous within the sampling of the polyline.
        if (rest < 0.5 || std::fabs(rest - 10.0) < 0.5 || wayArc[passed + 1] - wayArc[passed] - rest < 0.5) continue;
        const bool lastSpan = passed + 2 == n;
        // A short rest can join the next span only if there is one; in the last span it stays a
        // span of its own, however short.
        const bool merge = rest < 10.0 && !lastSpan;

        // Asks for the replan before the resume cycle, so that cycle continues on a new plan.
        // Without this call CMD_RESUME goes on with the old plan, as in the test before.
        l.seg->resumeCurRemainTrajMotionPlanner();
        owner.cycle(CMD_RESUME);
        run.record(*l.seg);
        ASSERT_EQ(l.seg->interpStateStatus, SEG_INTERPOLATING) << std::hex << l.seg->errorCode;
        // The resting place counts as the first point of the rest. With n = 6 and passed = 1, a
        // rest of 25 mm leaves it plus way-points 2 to 5, which is 5 = 6 - 1. A rest of 5 mm joins
        // the next span and leaves 4.
        EXPECT_EQ(l.seg->m_remainPointCount, n - passed - (merge ? 1 : 0));
        (merge ? merged : kept) += 1;
        runToEnd(owner, *l.seg, run);
        ASSERT_EQ(l.seg->interpStateStatus, SEG_FINISHED) << std::hex << l.seg->errorCode;
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(run.states.back().q[c], m.points.back()[c], 1e-6);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(run.states.back().q[3 + c], m.rpy.back()[c], 1e-6);
        double off = 0.0;
        for (const StateNew& x : run.states) off = std::max(off, distToPolyline(plain.states, x));
        EXPECT_LT(off, 0.01);
    }
    // The loop skips unclear pauses, so these two counts make sure that both the joined and the
    // separate case were really run.
    EXPECT_GT(merged, 0);
    EXPECT_GT(kept, 0);
}

// A replan asked for with no spline left ends the move instead of waiting
// in the planning state.
TEST(BSplineSegmentRun, ReplanWithNothingLeftEndsTheMove) {
    const Move& m = kMoves[0];
    Loaded l = load(m);
    Owner owner(*l.seg);
    Trace run;
    runToEnd(owner, *l.seg, run);
    ASSERT_EQ(l.seg->interpStateStatus, SEG_FINISHED);
    // Held at its end as after a pause there.
    l.seg->interpStateStatus = SEG_PAUSED;
    // The status was put back to SEG_PAUSED by hand because Owner restarts its clock from that
    // status alone; the request then meets a spline that has been run to its end.
    l.seg->resumeCurRemainTrajMotionPlanner();
    for (int k = 0; k < 3 && l.seg->interpStateStatus != SEG_FINISHED; ++k) owner.cycle(CMD_RESUME);
    EXPECT_EQ(l.seg->interpStateStatus, SEG_FINISHED) << std::hex << l.seg->errorCode;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(l.seg->currentState.q[c], m.points.back()[c], 1e-6);
}

TEST(BSplineSegmentRun, StopCommandEndsTheMove) {
    const Move& m = kMoves[0];
    {
        SCOPED_TRACE("before planning: no motion");
        Loaded l = load(m);
        Owner owner(*l.seg);
        // No CMD_RUN has come first, so there is nothing to slow down: the first stop cycle must
        // finish the move at its start point, and a second one must leave it finished.
        owner.cycle(CMD_STOP);
        EXPECT_EQ(l.seg->interpStateStatus, SEG_FINISHED);
        owner.cycle(CMD_STOP);
        EXPECT_EQ(l.seg->interpStateStatus, SEG_FINISHED);
        EXPECT_NEAR(dist3(l.seg->currentState, m.points.front()), 0.0, 1e-9);
    }
    {
        SCOPED_TRACE("mid-move: finished at rest on the path");
        Loaded l = load(m);
        Owner owner(*l.seg);
        Trace run;
        for (int n = 0; n < 50; ++n) {
            owner.cycle(CMD_RUN);
            run.record(*l.seg);
        }
        int k = 0;
        for (; k < 200 && !ended(*l.seg); ++k) {
            owner.cycle(CMD_STOP);
            run.record(*l.seg);
        }
        EXPECT_EQ(l.seg->interpStateStatus, SEG_FINISHED);
        // The 200 above merely bounds the loop; the requirement is an end within 60 cycles, 0.24
        // s.
        EXPECT_LT(k, 60);
        const double lastStep = dist3(run.states[run.states.size() - 1], run.states[run.states.size() - 2]);
        // 0.03 * 0.8 = 0.024 mm in the last cycle. A segment that reported its end while still at
        // speed would show a step near 0.8 mm.
        EXPECT_LT(lastStep, 0.03 * m.path.vmax * kCycle);
    }
}

// A planner failure of the stop ramp is reported, never success.
TEST(BSplineSegmentRun, StopRampPlanningFailureIsReported) {
    const Move& m = kMoves[0];
    Loaded l = load(m);
    Owner owner(*l.seg);
    for (int n = 0; n < 40; ++n) owner.cycle(CMD_RUN);
    ASSERT_EQ(l.seg->interpStateStatus, SEG_INTERPOLATING);
    {
        SCOPED_TRACE("valid limits");
        // Called directly on a moving segment. With usable limits the stop is planned and the
        // segment goes on interpolating; it does not end at once.
        EXPECT_EQ(l.seg->stopCurTrajMotionPlanner(), 0);
        EXPECT_EQ(l.seg->interpStateStatus, SEG_INTERPOLATING);
    }
    {
        SCOPED_TRACE("no speed limit: the stop law refuses");
        // Changes the limit inside the running segment, so that the same call as above now fails
        // for this reason alone.
        l.seg->motionInput.input[0].vmax = 0.0;
        const int rc = l.seg->stopCurTrajMotionPlanner();
        EXPECT_NE(rc, 0);
        // The return code is handed to detectError, after which the segment must hold that code
        // and be in SEG_ERROR.
        EXPECT_TRUE(l.seg->detectError(rc));
        EXPECT_EQ(l.seg->errorCode, rc);
        EXPECT_EQ(l.seg->interpStateStatus, SEG_ERROR);
    }
}

TEST(BSplineSegmentRun, BlendCutHandsTheTrailingSpans) {
    const Move& m = kMoves[1];
    const int n = static_cast<int>(m.points.size());
    struct Case {
        const char* name;
        unsigned spans;
        // Way-points count from 0: with six of them, cutting one span hands over at way-point 4
        // and cutting two at way-point 3. A count of n is above the n - 1 spans there are; it must
        // leave the length unchanged and the move runs to its end.
        int endPoint;  // way-point where the segment hands over; -1 none
    } cases[] = {
        {"no span", 0, -1},
        {"last span", 1, n - 2},
        {"last two spans", 2, n - 3},
        {"every span: refused", static_cast<unsigned>(n), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l = load(m);
        Owner owner(*l.seg);
        Trace run;
        owner.cycle(CMD_RUN);
        owner.cycle(CMD_RUN);
        ASSERT_EQ(l.seg->interpStateStatus, SEG_INTERPOLATING);
        // Read after the planning cycle and before the cut, as the value that a refused or
        // cancelled cut must give back exactly.
        const double whole = l.seg->getSplineLength();
        // The whole spline is at least the chord polygon through the points.
        double polygon = 0.0;
        for (int k = 0; k + 1 < n; ++k) {
            double d2 = 0.0;
            for (int a = 0; a < 3; ++a) d2 += std::pow(m.points[k + 1][a] - m.points[k][a], 2);
            polygon += std::sqrt(d2);
        }
        // A curve through the points cannot be shorter than the straight lines between them, which
        // gives a lower bound that needs no spline formula.
        EXPECT_GE(whole, polygon);
        l.seg->setHeadBlendInfo(c.spans);
        if (c.endPoint < 0) {
            EXPECT_EQ(l.seg->getSplineLength(), whole);
        } else {
            EXPECT_LT(l.seg->getSplineLength(), whole);
            // Cancelling must restore the full length to the bit. The cut is then set again, so
            // that the run below really ends at the hand-over point.
            l.seg->cancelBSplineBlend();
            EXPECT_EQ(l.seg->getSplineLength(), whole);
            l.seg->setHeadBlendInfo(c.spans);
        }
        runToEnd(owner, *l.seg, run);
        ASSERT_EQ(l.seg->interpStateStatus, SEG_FINISHED) << std::hex << l.seg->errorCode;
        const Vec3& handOver = c.endPoint < 0 ? m.points.back() : m.points[c.endPoint];
        // The hand-over falls between two cycles, so the last sample may lie up to one cycle's
        // travel from the way-point: 0.8 + 0.001 mm.
        EXPECT_LT(dist3(run.states.back(), handOver), m.path.vmax * kCycle + 1e-3);
        if (c.endPoint >= 0) {
            // Handed over in motion: the blend continues from here.
            EXPECT_GT(dist3(run.states.back(), run.states[run.states.size() - 2]), 0.0);
        }
    }
}

TEST(BSplineSegmentRun, BlendCutPointsAboveThePointCountAreRefused) {
    const Move& m = kMoves[0];
    Loaded l = load(m);
    const int n = static_cast<int>(m.points.size());
    struct Case {
        // The cases run in order on one segment. n is stored just before n + 1 is tried, so the
        // expected 0 shows that a refused value clears the stored one and does not leave n in
        // place.
        int cut;
        int stored;
    } cases[] = {{0, 0}, {2, 2}, {n, n}, {n + 1, 0}, {-1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cut);
        l.seg->setLastBlendCutPoints(c.cut);
        EXPECT_EQ(l.seg->m_cutPoints, c.stored);
    }
}

TEST(BSplineSegmentRun, LookAheadPredictsTheCyclesTheInterpolationRuns) {
    for (const Move& m : kMoves) {
        SCOPED_TRACE(m.name);
        constexpr int kWindow = 10;
        Loaded l = load(m);
        Owner owner(*l.seg);
        BSplineToNew& seg = *l.seg;
        LookAheadResults& w = seg.lookAhead;
        // Predictions by the cycle they are for (cycle 1 = the planning one).
        std::vector<std::vector<StateNew>> predicted(20000);
        Trace run;
        owner.cycle(CMD_RUN);  // start of the move
        run.record(seg);
        owner.cycle(CMD_RUN);  // plan and first cycle
        run.record(seg);
        ASSERT_EQ(seg.interpStateStatus, SEG_INTERPOLATING);
        // Asking for no cycles must give an empty window and leave the look-ahead at its start,
        // since the next call is expected to begin at cycle 2.
        seg.lookAheadRunInterp(&w, 0, 0);
        EXPECT_EQ(w.count, 0);
        seg.lookAheadRunInterp(&w, 0, kWindow);
        ASSERT_EQ(w.count, kWindow);
        for (int k = 0; k < kWindow; ++k) predicted[2 + k].push_back(*w.states[k]);
        int drained = 0;
        int lastCount = w.count;
        while (!ended(seg) && run.states.size() < 20000) {
            owner.cycle(CMD_RUN);
            run.record(seg);
            seg.lookAheadRunInterp(&w, 0, 1);
            const size_t now = run.states.size();
            // now is the number of the cycle just run, so slot k predicts cycle now + k. Slot 0
            // repeats the present cycle and checks that the look-ahead is neither ahead nor
            // behind.
            for (int k = 0; k < w.count; ++k) predicted[now + k].push_back(*w.states[k]);
            EXPECT_LE(w.count, kWindow);
            if (w.count < lastCount) {
                ++drained;
                // Near the end there are no new cycles to add, and the window must shrink by one
                // per cycle; a larger drop would lose predictions of cycles still to run.
                EXPECT_EQ(w.count, lastCount - 1);
            }
            lastCount = w.count;
        }
        ASSERT_EQ(seg.interpStateStatus, SEG_FINISHED) << std::hex << seg.errorCode;
        EXPECT_GE(drained, kWindow - 2);
        size_t compared = 0;
        // Starts at cycle 2, the first one predicted, and stops at the last cycle run, so
        // predictions beyond the end of the move are left out.
        for (size_t c = 2; c <= run.states.size(); ++c) {
            const StateNew& real = run.states[c - 1];
            for (const StateNew& p : predicted[c]) {
                for (int a = 0; a < 6; ++a) ASSERT_NEAR(p.q[a], real.q[a], 1e-9) << "cycle " << c << " axis " << a;
                ASSERT_NEAR(p.q_eaxis[0], real.q_eaxis[0], 1e-9) << "cycle " << c;
                ++compared;
            }
        }
        // Ten predictions per cycle are possible with a full window. More than five on average
        // shows that the comparison above had real content.
        EXPECT_GT(compared, run.states.size() * 5);
    }
}

// A row outside the pool, before its flag or without a record predicts
// nothing: the work output is the cycle's own law output, the record keeps
// every slot and its count, and the look-ahead's own state does not move,
// so the predictions after it equal, to the bit, those of a twin segment
// that never saw the row.
TEST(BSplineSegmentRun, LookAheadRowsOutsideThePoolPredictNothingAndLeaveThePredictionsAlone) {
    constexpr double kMark = -12345.0;
    constexpr int kWindow = 10;
    struct Row {
        const char* name;
        // cycle and flag decide whether a row is due, and index names its slot. Each row breaks
        // one of these or has no record; kLookAheadSlots itself is the first index past the pool.
        int cycle, flag, index;
        bool record;
    } const rows[] = {
        {"slot -1", 4, 0, -1, true},
        {"slot -1 at cycle 0", 0, 0, -1, true},
        {"slot past the pool", 0, 0, kLookAheadSlots, true},
        {"cycle before its flag", 0, 1, 0, true},
        {"no record", 0, 0, 0, false},
    };
    const Move& m = kMoves[1];
    // Both segments get the same commands and look-ahead calls, and l alone gets the refused rows.
    // A difference between them therefore comes from those rows.
    Loaded l = load(m), twin = load(m);
    Owner owner(*l.seg), twinOwner(*twin.seg);
    const auto cycle = [&] {
        owner.cycle(CMD_RUN);
        twinOwner.cycle(CMD_RUN);
    };
    cycle();  // start of the move
    cycle();  // plan and first cycle
    ASSERT_EQ(l.seg->interpStateStatus, SEG_INTERPOLATING);
    l.seg->lookAheadRunInterp(&l.seg->lookAhead, 0, kWindow);
    twin.seg->lookAheadRunInterp(&twin.seg->lookAhead, 0, kWindow);
    // Has its full size from the start, because own.states points into its elements and growing
    // the vector would move them.
    std::vector<StateNew> pool(kLookAheadSlots);
    int cycles = 0;
    for (; !ended(*l.seg) && cycles < 20000; ++cycles) {
        // The rows are tried at cycles 7, 57, 107 and so on, so they meet the look-ahead at
        // several stages of the move.
        if (cycles % 50 == 7) {
            for (const Row& r : rows) {
                SCOPED_TRACE(r.name);
                LookAheadResults own;
                for (int k = 0; k < kLookAheadSlots; ++k) {
                    pool[static_cast<std::size_t>(k)] = StateNew();
                    // The mark shows a write: a slot that was filled with a prediction would no
                    // longer hold it in q[0].
                    pool[static_cast<std::size_t>(k)].q[0] = kMark;
                    own.states[k] = &pool[static_cast<std::size_t>(k)];
                }
                own.count = 3;
                InterpOutputParams work;
                EXPECT_EQ(l.seg->calLookAheadEachCycleInterpingValues(r.cycle, r.flag, &work,
                                                                      r.record ? &own : nullptr, r.index),
                          0);
                for (int i = 0; i < kMaxAxes; ++i) {
                    EXPECT_EQ(work.output[i].position, l.seg->lawInterpOutput.output[i].position) << i;
                    EXPECT_EQ(work.output[i].velocity, l.seg->lawInterpOutput.output[i].velocity) << i;
                }
                EXPECT_EQ(own.count, 3);
                for (int k = 0; k < kLookAheadSlots; ++k) {
                    EXPECT_EQ(pool[static_cast<std::size_t>(k)].q[0], kMark) << "slot " << k << " written";
                    EXPECT_EQ(own.valid[k], 0) << k;
                }
            }
        }
        cycle();
        l.seg->lookAheadRunInterp(&l.seg->lookAhead, 0, 1);
        twin.seg->lookAheadRunInterp(&twin.seg->lookAhead, 0, 1);
        const LookAheadResults& got = l.seg->lookAhead;
        const LookAheadResults& want = twin.seg->lookAhead;
        // Exact equality is meant here and below. A tolerance would hide a small shift in the
        // look-ahead's own state.
        ASSERT_EQ(got.count, want.count) << "cycle " << cycles;
        for (int k = 0; k < got.count; ++k)
            for (int a = 0; a < 10; ++a) {
                ASSERT_EQ(got.states[k]->q[a], want.states[k]->q[a]) << "cycle " << cycles << " slot " << k;
                ASSERT_EQ(got.states[k]->v[a], want.states[k]->v[a]) << "cycle " << cycles << " slot " << k;
                ASSERT_EQ(got.states[k]->q_eaxis[a], want.states[k]->q_eaxis[a]) << "cycle " << cycles;
            }
    }
    EXPECT_EQ(l.seg->interpStateStatus, SEG_FINISHED) << std::hex << l.seg->errorCode;
    // With more than 100 cycles the rows have been tried at least twice, at cycles 7 and 57.
    EXPECT_GT(cycles, 100);
}

TEST(BSplineSegmentRun, OneCycleAllocatesNothing) {
    const Move& m = kMoves[1];
    Loaded l = load(m, true, 2, 0.05);
    Owner owner(*l.seg);
    BSplineToNew& seg = *l.seg;
    owner.cycle(CMD_RUN);
    // Opened after the starting cycle, so the count covers planning, interpolation, look-ahead,
    // dwell, pause and resume, but not the loading or the start of the move.
    brix::test::ThreadAllocScope scope;
    owner.cycle(CMD_RUN);  // the plan
    seg.lookAheadRunInterp(&seg.lookAhead, 0, 10);
    int n = 0;
    for (; n < 20000 && !ended(seg); ++n) {
        // Pauses for 40 cycles and resumes with a single command. Owner accepts that resume only
        // if the segment has reached SEG_PAUSED by then; otherwise its target would stay 0 and the
        // clock would remain at its floor.
        const int cmd = n >= 50 && n < 90 ? CMD_PAUSE : (n == 90 ? CMD_RESUME : CMD_RUN);
        owner.cycle(cmd);
        seg.lookAheadRunInterp(&seg.lookAhead, 0, 1);
    }
    EXPECT_EQ(seg.interpStateStatus, SEG_FINISHED);
    EXPECT_EQ(scope.count(), 0u);
}

// Reads the protected step of the spline parameter.
struct ParamStep : BSplineToNew {
    using BSplineToNew::nextParameter;
};

TEST(BSplineSegmentRun, ParameterStepStaysOnTheCurve) {
    struct Case {
        const char* name;
        double u;
        Vector3 t, n;
        // prevDu goes in as the previous step and comes back as the step just taken, so
        // expectPrevDu checks what the next call would start from.
        double v, a, prevDu;
        double expectU, expectPrevDu;
    } cases[] = {
        // du = T v / |t| + (a / |t| - v^2 (t.n) / |t|^4) T^2 / 2
        {"straight, constant speed", 0.2, {100, 0, 0}, {0, 0, 0}, 50, 0, 0, 0.2 + 0.004 * 0.5, 0.002},
        {"accelerating", 0.0, {200, 0, 0}, {0, 0, 0}, 100, 1000, 0,
         0.004 * 0.5 + 1000.0 / 200 * 0.004 * 0.004 / 2, 0.002 + 0.00004},
        {"backwards step: half the previous", 0.3, {100, 0, 0}, {0, 0, 0}, -10, 0, 0.01, 0.305, 0.005},
        {"zero tangent jumps to the end", 0.3, {0, 0, 0}, {0, 0, 0}, 10, 0, 0.01, 1.0, 0.01},
        {"step beyond 1 is cut", 0.1, {1, 0, 0}, {0, 0, 0}, 1000, 0, 0.0, 1.0, 4.0},
        {"never past the end", 0.99, {100, 0, 0}, {0, 0, 0}, 5000, 0, 0.0, 1.0, 0.2},
        {"not a number stands still", 0.4, {100, 0, 0}, {0, 0, 0}, std::nan(""), 0, 0.0, 0.4, std::nan("")},
    };
    // A backwards step gives 0.004 * -10 / 100 = -0.0004 and is replaced by half of 0.01, so u =
    // 0.305. A step that is too long is cut in u but stored whole: 0.004 * 1000 / 1 = 4 remains in
    // prev while u stops at 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SingleInterpOutput law;
        law.velocity = c.v;
        law.acceleration = c.a;
        double prev = c.prevDu;
        const double u = ParamStep::nextParameter(c.u, c.t, c.n, law, kCycle, prev);
        EXPECT_NEAR(u, c.expectU, 1e-12);
        // Not-a-number compares unequal to everything, itself included, and would fail
        // EXPECT_NEAR, so it needs a test of its own.
        if (std::isnan(c.expectPrevDu))
            EXPECT_TRUE(std::isnan(prev));
        else
            EXPECT_NEAR(prev, c.expectPrevDu, 1e-12);
    }
}

TEST(BSplineSegmentRun, TangentOrientationOfAStraightSplineIsTheStartOrientation) {
    const Move straight{"straight",
                        {{0, 0, 0}, {100, 0, 0}, {200, 0, 0}, {300, 0, 0}},
                        {{-179, 20, 30}, {-179, 20, 30}, {-179, 20, 30}, {-179, 20, 30}},
                        {0, 0, 0, 0}};
    Loaded l = load(straight);
    Owner owner(*l.seg);
    owner.cycle(CMD_RUN);
    owner.cycle(CMD_RUN);
    BSplineToNew& seg = *l.seg;
    for (double u : {0.0, 0.25, 0.5, 0.999}) {
        SCOPED_TRACE(u);
        Vector3 rpy;
        // The orientation is asked for by spline parameter, independent of where the move stands.
        // On a straight line the tangent does not turn, so the start angles must come back
        // unchanged.
        seg.calcBSplineOriInformation(u, rpy);
        EXPECT_NEAR(rpy[0], -179.0, 1e-9);
        EXPECT_NEAR(rpy[1], 20.0, 1e-9);
        EXPECT_NEAR(rpy[2], 30.0, 1e-9);
    }
    // In a plane the tool turns with the tangent about the plane's normal.
    const Move arc{"quarter turn in the xy plane",
                   {{0, 0, 0}, {100, 20, 0}, {180, 80, 0}, {200, 180, 0}},
                   {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
                   {0, 0, 0, 0}};
    Loaded la = load(arc);
    Owner arcOwner(*la.seg);
    arcOwner.cycle(CMD_RUN);
    arcOwner.cycle(CMD_RUN);
    // The direction at the start, taken a little inside the curve. Turning is measured from here,
    // because the start orientation belongs to this tangent.
    const Vector3 t0 = la.curve->pathTangent(1e-9);
    for (double u : {0.1, 0.5, 0.9}) {
        SCOPED_TRACE(u);
        const Vector3 t = la.curve->pathTangent(u);
        // With all start angles 0 and a curve in the xy plane, the heading change in degrees is
        // the whole expected rotation about z, and the other two angles stay 0.
        const double turn = (std::atan2(t[1], t[0]) - std::atan2(t0[1], t0[0])) / v::mbl::deg2rad;
        Vector3 rpy;
        la.seg->calcBSplineOriInformation(u, rpy);
        EXPECT_NEAR(rpy[0], 0.0, 1e-9);
        EXPECT_NEAR(rpy[1], 0.0, 1e-9);
        EXPECT_NEAR(rpy[2], turn, 1e-9);
    }
    // The constraint continues an angle across +-180 deg and takes its
    // rates as differences over the path clock.
    seg.setPostureOpt(true);
    struct Case {
        const char* name;
        Vector3 prev;
        Vector3 expect;
    } cases[] = {
        {"179 then -179 continues as 181", {179, 20, 30}, {181, 20, 30}},
        {"same side stays", {-178, 20, 30}, {-179, 20, 30}},
        {"one turn further on", {539, 20, 30}, {541, 20, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vector3 rpy, rate, acc;
        const Vector3 prevRate{1, 2, 3};
        // seg is still the straight segment, so the raw angle is -179. After 179 it becomes -179 +
        // 360 = 181, and after 539 it becomes -179 + 720 = 541: the turn nearest to the previous
        // value is chosen.
        seg.calcInterpOriConstrain(c.prev, prevRate, 0.5, rpy, rate, acc, CALC_INTERP_CYCLE);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(rpy[k], c.expect[k], 1e-9);
            // For the first case the rate is (181 - 179) / 0.004 = 500 deg/s, and with a previous
            // rate of 1 the acceleration is (500 - 1) / 0.004 = 124750. Without the continued
            // angle the step would be -358 deg. The wider tolerances allow for rounding enlarged
            // by dividing by the cycle.
            EXPECT_NEAR(rate[k], (c.expect[k] - c.prev[k]) / kCycle, 1e-6);
            EXPECT_NEAR(acc[k], ((c.expect[k] - c.prev[k]) / kCycle - prevRate[k]) / kCycle, 1e-3);
        }
    }
}

TEST(BSplineSegmentRun, LengthQueriesAnswerAxisZeroOnly) {
    const Move& m = kMoves[0];
    Loaded l = load(m);
    Owner owner(*l.seg);
    for (int n = 0; n < 30; ++n) owner.cycle(CMD_RUN);
    BSplineToNew& seg = *l.seg;
    // Set to -1, which no length can be, so a query that returned 0 without writing its result
    // would be noticed.
    double passed = -1, remain = -1;
    EXPECT_EQ(seg.getCurPassedLengthBaseOnIndex(0, &passed), 0);
    EXPECT_EQ(seg.getCurRemainLengthBasedOnIndex(0, &remain), 0);
    EXPECT_GT(passed, 0.0);
    EXPECT_NEAR(passed + remain, seg.getSplineLength(), 1e-9);
    // For these axes the queries still report success and must overwrite both values with 0;
    // passed still holds a positive length from axis 0.
    for (unsigned axis : {1u, 3u, 19u}) {
        SCOPED_TRACE(axis);
        EXPECT_EQ(seg.getCurPassedLengthBaseOnIndex(axis, &passed), 0);
        EXPECT_EQ(seg.getCurRemainLengthBasedOnIndex(axis, &remain), 0);
        EXPECT_EQ(passed, 0.0);
        EXPECT_EQ(remain, 0.0);
    }
    const std::array<double, 4> zero{};
    EXPECT_EQ(seg.getInterpVelBasedOnIndex(0, 0, true), zero);

    // The path's result block, for a B-spline block only.
    BSplineOutputParams out;
    seg.getPathOutParams(&out);
    EXPECT_EQ(out.pointCount, static_cast<int>(m.points.size()));
    EXPECT_NEAR(out.totalLength, seg.getSplineLength(), 1e-9);
    // n way-points give n - 1 spans, so the last index read is n - 2. Their sum must agree with
    // the total length that the block reports.
    double spans = 0.0;
    for (size_t k = 0; k + 1 < m.points.size(); ++k) spans += out.segmentLength[k];
    EXPECT_NEAR(spans, out.totalLength, 1e-6);
    // A null block must be accepted; the check is that the call returns.
    seg.getPathOutParams(nullptr);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
