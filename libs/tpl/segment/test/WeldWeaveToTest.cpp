#include "tpl/segment/WeldWeaveTo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "AllocCounter.h"
#include "RowName.h"
#include "SegmentTrace.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::tpl;
using segtrace::kCycle;
using v::mbl::PI;
using segtrace::Vec3;

Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 scale(double s, const Vec3& a) { return {s * a[0], s * a[1], s * a[2]}; }
double norm(const Vec3& a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

const double kRoot2 = std::sqrt(0.5);

// A lead line run at constant speed from its start for `duration` seconds.
struct Lead {
    Vec3 start{400.0, 0.0, 300.0};  // mm
    Vec3 dir{1.0, 0.0, 0.0};
    double speed = 100.0;            // mm/s
    double duration = 1.0;           // s
    Vec3 rpy{0.0, 0.0, 0.0};         // deg
    // An arc instead: counter-clockwise about `start` in the xy plane, from
    // angle 0 on.
    double radius = 0.0;             // mm

    double angle(double t) const { return speed * std::min(t, duration) / radius; }
    Vec3 at(double t) const {
        if (radius > 0.0) return add(start, {radius * std::cos(angle(t)), radius * std::sin(angle(t)), 0.0});
        return add(start, scale(speed * std::min(t, duration), dir));
    }
    Vec3 velocity(double t) const {
        if (radius > 0.0) return {-speed * std::sin(angle(t)), speed * std::cos(angle(t)), 0.0};
        return scale(speed, dir);
    }
    Vec3 end() const { return at(duration); }
};

struct Weave {
    int32_t type = WEAVE_TRIANGLE;
    double frequency = 2.5;  // Hz: quarter period 0.1 s
    double amplitude = 0.002;  // m
    double dwell[2] = {0.0, 0.0};
    bool pathDwell = false;
};

PathInputParams pathOf(const Lead& lead, const Weave& w) {
    PathInputParams p;
    p.pointsType = 1;
    const bool arc = lead.radius > 0.0;
    p.pathType = arc ? PATH_ARC : PATH_LINE;
    p.pointCount = arc ? 3 : 2;
    const Vec3 way[3] = {lead.at(0.0), arc ? lead.at(lead.duration / 2) : lead.end(), lead.end()};
    for (int k = 0; k < p.pointCount; ++k) {
        for (int c = 0; c < 3; ++c) {
            p.points[c][k] = way[k][c];
            p.points[3 + c][k] = lead.rpy[c];
        }
    }
    p.weld.weaveType = w.type;
    p.weld.frequency = w.frequency;
    p.weld.amplitude = w.amplitude;
    p.weld.dwell[0] = w.dwell[0];
    p.weld.dwell[1] = w.dwell[1];
    p.weld.pathDwell = w.pathDwell;
    return p;
}

struct Sample {
    double t;        // lead time of the cycle (s)
    Vec3 lead;       // mm
    Vec3 out;        // mm
    bool dwelling;   // pathDwellActive after the cycle
    bool done;       // weaveDone after the cycle
    int status;
    uint32_t cycleCount;
    double remain[kWeavePoints];
    double passed[kWeavePoints];
    double speed[3];
    Vec3 offset() const { return sub(out, lead); }
};

struct WeaveRun {
    std::vector<Sample> samples;
    size_t allocations = 0;
};

// Drives the weave as the planner does: the lead's state and remaining time
// first, then the weave's cycle. With pathDwell the lead holds for a cycle
// after each one the weave flags. `hook` may change the command or inputs
// before cycle n.
using Hook = std::function<int(WeldWeaveTo&, int, double& remain)>;

WeaveRun runWeave(const Lead& lead, const Weave& w, double extra = 0.2, const Hook& hook = nullptr) {
    WeldWeaveTo seg;
    seg.setCycleTime(kCycle, kCycle, 1e-10);
    seg.setPathInputParams(pathOf(lead, w));
    WeaveRun run;
    const int cycles = static_cast<int>(std::lround((lead.duration + extra) / kCycle));
    run.samples.reserve(static_cast<size_t>(cycles) + 1);
    double leadTime = 0.0;
    bool hold = false;
    if (lead.radius > 0.0) {
        // The arc's frame: axes of the base, origin at the centre (mm).
        ArcOutputParams arc;
        arc.frame.setIdentity();
        for (int r = 0; r < 3; ++r) arc.frame(r, 3) = lead.start[r];
        arc.radius = lead.radius;
        seg.setLeadAxisArcParams(&arc);
        seg.calWeavingPlane();
    }
    for (int n = 0; n <= cycles; ++n) {
        if (n > 0 && !hold) leadTime += kCycle;
        const bool moving = leadTime < lead.duration - 1e-12 && !hold;
        StateNew ls;
        const Vec3 p = lead.at(leadTime);
        for (int c = 0; c < 3; ++c) {
            ls.q[c] = p[c];
            ls.q[3 + c] = lead.rpy[c];
            ls.v[c] = moving ? lead.velocity(leadTime)[c] : 0.0;
        }
        double remain = std::max(lead.duration - leadTime, 0.0);
        const int cmd = hook ? hook(seg, n, remain) : CMD_RUN;
        StateNew out;
        {
            brix::test::ThreadAllocScope scope;
            seg.setLeadAxisInterpState(&ls);
            seg.setLeadAxisRemainTime(remain);
            segtrace::step(seg, cmd);
            seg.getInterpState(&out);
            run.allocations += scope.count();
        }
        Sample s{};
        s.t = leadTime;
        s.lead = p;
        s.out = {out.q[0], out.q[1], out.q[2]};
        s.dwelling = seg.pathDwellActive;
        s.done = seg.weaveDone;
        s.status = seg.interpStateStatus;
        s.cycleCount = seg.cycleCount;
        for (int k = 0; k < kWeavePoints; ++k) {
            s.remain[k] = seg.getWeaveRemainTime()[k];
            s.passed[k] = seg.getWeavePassedTime()[k];
        }
        for (int c = 0; c < 3; ++c) s.speed[c] = out.v[c];
        run.samples.push_back(s);
        hold = w.pathDwell && seg.pathDwellActive;
    }
    return run;
}

// ---- the patterns, written from their description ----

// Time within the period with the dwells cut out: the left dwell follows the
// first quarter, the right one the third.
double dwellFreeTime(double tau, double Q, double dL, double dR) {
    const double inLeft = std::min(std::max(tau - Q, 0.0), dL);
    const double inRight = std::min(std::max(tau - 3.0 * Q - dL, 0.0), dR);
    return tau - inLeft - inRight;
}

// Triangle wave of amplitude a and period 4Q, rising from 0 at e = 0.
double triangle(double e, double Q, double a) { return a * (2.0 / v::mbl::PI) * std::asin(std::sin(v::mbl::PI * e / (2.0 * Q))); }

double sine(double e, double Q, double a) { return a * std::sin(2.0 * v::mbl::PI * e / (4.0 * Q)); }

double timeInPeriod(double t, double P) {
    const double k = std::ceil(t / P - 1e-9);
    return t - (k - 1.0) * P;
}

// ---- runs to the end ----

struct EndRow {
    const char* name;
    int32_t type;
    double dwellLeft, dwellRight;
    double duration;
    Vec3 dir;
    Vec3 rpy;
    // Unit direction of the sideways stroke in the base frame: the tool z
    // axis crossed with the travel.
    Vec3 side;
    // Lead on an arc of this radius about (400, 0, 300): the stroke points
    // to the centre.
    double radius = 0.0;
};

// The weave ends at the last zero crossing of the stroke (start or middle
// of a period) that the lead still reaches.
double lastZeroCrossing(const EndRow& r, double Q) {
    const double P = 4.0 * Q + r.dwellLeft + r.dwellRight;
    double last = 0.0;
    for (int k = 0; k < 100; ++k) {
        for (double z : {k * P, k * P + 2.0 * Q + r.dwellLeft})
            if (z <= r.duration) last = std::max(last, z);
    }
    return last;
}

class WeaveToEnd : public ::testing::TestWithParam<EndRow> {};

TEST_P(WeaveToEnd, FollowsThePatternAndEndsOnTheLeadsEndPoint) {
    const EndRow& r = GetParam();
    Lead lead;
    lead.duration = r.duration;
    lead.dir = r.dir;
    lead.rpy = r.rpy;
    lead.radius = r.radius;
    Weave w;
    w.type = r.type;
    w.dwell[0] = r.dwellLeft;
    w.dwell[1] = r.dwellRight;
    const double Q = 0.25 / w.frequency, a = w.amplitude * 1000.0;
    const double P = 4.0 * Q + r.dwellLeft + r.dwellRight;
    const double tEnd = lastZeroCrossing(r, Q);
    const bool isSine = r.type == WEAVE_SINE;
    const WeaveRun run = runWeave(lead, w);
    EXPECT_EQ(run.allocations, 0u);

    int checked = 0;
    double lastActive = -1.0;
    for (const Sample& s : run.samples) {
        if (s.t < kCycle / 2) continue;
        if (!s.done && s.status != SEG_FINISHED) lastActive = s.t;
        const Vec3 off = s.offset();
        if (s.t > tEnd + kCycle / 2) {
            // The lead's own state once weaving is over.
            EXPECT_LT(norm(off), 1e-12) << "t " << s.t;
            continue;
        }
        const double e = dwellFreeTime(timeInPeriod(s.t, P), Q, r.dwellLeft, r.dwellRight);
        const double stroke = isSine ? sine(e, Q, a) : triangle(e, Q, a);
        const bool ramped = isSine && (s.t < Q - 1e-9 || s.t > tEnd - Q + 1e-9);
        if (ramped) {
            // Ramp-in and ramp-out stay on the stroke line, within the amplitude.
            EXPECT_LE(norm(off), a + 1e-9);
            continue;
        }
        Vec3 side = r.side;
        if (r.radius > 0.0) side = scale(-1.0 / r.radius, sub(s.lead, lead.start));
        const Vec3 expected = scale(stroke, side);
        EXPECT_LT(norm(sub(off, expected)), 1e-9) << "t " << s.t;
        ++checked;
    }
    EXPECT_GT(checked, static_cast<int>(tEnd / kCycle) / 2);
    EXPECT_NEAR(lastActive, tEnd, kCycle / 2);
    // The cycle that ended it sits on a zero crossing.
    const Sample& atEnd = run.samples[static_cast<size_t>(std::lround(tEnd / kCycle))];
    EXPECT_LT(norm(atEnd.offset()), 1e-9);
    const Vec3 last = run.samples.back().out;
    EXPECT_EQ(last[0], lead.end()[0]);
    EXPECT_EQ(last[1], lead.end()[1]);
    EXPECT_EQ(last[2], lead.end()[2]);
}

const Vec3 kX{1, 0, 0};
const Vec3 kDiagonal{kRoot2, kRoot2, 0};

INSTANTIATE_TEST_SUITE_P(
    Patterns, WeaveToEnd,
    ::testing::Values(
        // Lead ends after a middle crossing: the weave ends there.
        EndRow{"TriangleEndsAtMiddleCrossing", WEAVE_TRIANGLE, 0, 0, 1.05, kX, {0, 0, 0}, {0, 1, 0}},
        // Lead ends before the next middle crossing: the weave ends with the period.
        EndRow{"TriangleEndsWithPeriod", WEAVE_TRIANGLE, 0, 0, 0.95, kX, {0, 0, 0}, {0, 1, 0}},
        // Tool pointing down, travel along the diagonal: stroke along z x t.
        EndRow{"TriangleToolDownDiagonal", WEAVE_TRIANGLE, 0, 0, 1.05, kDiagonal, {180, 0, 0},
               {kRoot2, -kRoot2, 0}},
        EndRow{"TriangleWithDwells", WEAVE_TRIANGLE_DWELL, 0.04, 0.08, 1.3, kX, {0, 0, 0}, {0, 1, 0}},
        EndRow{"SineRampsOutToPeriodEnd", WEAVE_SINE, 0.04, 0.08, 1.2, kX, {0, 0, 0}, {0, 1, 0}},
        EndRow{"SineRampsOutToMiddle", WEAVE_SINE, 0.04, 0.08, 1.35, kX, {0, 0, 0}, {0, 1, 0}},
        EndRow{"SineWithoutDwells", WEAVE_SINE, 0, 0, 1.1, kDiagonal, {180, 0, 0}, {kRoot2, -kRoot2, 0}},
        // Tool z along the travel cannot span the plane: the tool x axis
        // takes its place, the stroke runs along x cross z.
        EndRow{"TriangleTravelAlongToolZ", WEAVE_TRIANGLE, 0, 0, 1.05, {0, 0, 1}, {0, 0, 0}, {0, -1, 0}},
        EndRow{"TriangleOnArc", WEAVE_TRIANGLE, 0, 0, 1.05, kX, {0, 0, 0}, {0, 0, 0}, 50.0},
        EndRow{"SineOnArc", WEAVE_SINE, 0.04, 0.08, 1.2, kX, {0, 0, 0}, {0, 0, 0}, 50.0}),
    tpltest::RowName());

// ---- every pattern joins the seam smoothly ----

struct SeamRow {
    const char* name;
    int32_t type;
    double dwellLeft, dwellRight;
    bool pathDwell;
    double duration;
};

class WeaveJoinsSeam : public ::testing::TestWithParam<SeamRow> {};

TEST_P(WeaveJoinsSeam, StartsAndEndsOnTheLeadPathWithoutJumps) {
    const SeamRow& r = GetParam();
    Lead lead;
    lead.duration = r.duration;
    Weave w;
    w.type = r.type;
    w.dwell[0] = r.dwellLeft;
    w.dwell[1] = r.dwellRight;
    w.pathDwell = r.pathDwell;
    const double a = w.amplitude * 1000.0, omega = 2.0 * v::mbl::PI * w.frequency;
    WeaveRun run;
    if (r.type == WEAVE_TRACK) {
        // A closed zig-zag: up by a, down by 2a, back up by a (m).
        run = runWeave(lead, w, 2.0, [](WeldWeaveTo& seg, int n, double&) {
            if (n == 0) {
                WeldInputParams& t = seg.pathInput.weld;
                const double legs[3] = {0.002, -0.004, 0.002};
                for (int k = 0; k < 3; ++k) t.trackPoints[k][1] = legs[k];
                t.trackPointCount = 3;
                t.leftDwellIndex = 0;
                t.rightDwellIndex = 1;
            }
            return CMD_RUN;
        });
    } else {
        run = runWeave(lead, w, 2.0);
    }
    EXPECT_EQ(run.allocations, 0u);
    // The fastest of the patterns moves the offset by a omega per second;
    // ramps at most about twice that.
    const double maxStep = 3.0 * a * omega * kCycle;
    double largest = 0.0, widest = 0.0;
    const Sample* lastActive = nullptr;
    for (size_t i = 1; i < run.samples.size(); ++i) {
        const Sample& s = run.samples[i];
        const double step = norm(sub(s.offset(), run.samples[i - 1].offset()));
        EXPECT_LE(step, maxStep) << "t " << s.t;
        largest = std::max(largest, step);
        widest = std::max(widest, norm(s.offset()));
        if (!s.done && s.status != SEG_FINISHED) lastActive = &s;
    }
    // It did weave, and stopped before the lead did.
    EXPECT_GT(widest, 0.9 * a);
    ASSERT_NE(lastActive, nullptr);
    EXPECT_LT(lastActive->t, lead.duration);
    EXPECT_LT(norm(lastActive->offset()), 1e-9);
    EXPECT_LT(norm(sub(run.samples.back().out, lead.end())), 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Patterns, WeaveJoinsSeam,
                         ::testing::Values(SeamRow{"CircleToPeriodEnd", WEAVE_CIRCLE, 0, 0, false, 1.3},
                                           SeamRow{"FigureEightToPeriodEnd", WEAVE_FIGURE_EIGHT, 0, 0, false, 1.3},
                                           SeamRow{"FigureEightToMiddle", WEAVE_FIGURE_EIGHT, 0, 0, false, 1.1},
                                           SeamRow{"ArcToPeriodEnd", WEAVE_ARC, 0.04, 0.08, false, 1.25},
                                           SeamRow{"ArcToMiddle", WEAVE_ARC, 0.04, 0.08, false, 1.35},
                                           SeamRow{"TrackWithDwells", WEAVE_TRACK, 0.04, 0.08, false, 1.3},
                                           SeamRow{"SinePathDwell", WEAVE_SINE, 0.2, 0.2, true, 1.5},
                                           // The lead ends inside the first dwell: the
                                           // dwell is cut short for the way back.
                                           SeamRow{"SineLeadEndsInItsFirstDwell", WEAVE_SINE, 5.0, 5.0, false, 1.2},
                                           SeamRow{"SineShortLeadEndsInItsFirstDwell", WEAVE_SINE, 5.0, 5.0, false,
                                                   0.3},
                                           SeamRow{"TrianglePathDwell", WEAVE_TRIANGLE_DWELL, 0.2, 0.2, true, 1.5}),
                         tpltest::RowName());

// Weaving in place: the lead stands still, the planner counts the weave's
// own duration down as the lead's remaining time.
TEST(WeldWeaveTo, WeavesInPlaceAlongTheSwingAxis) {
    Lead lead;
    lead.speed = 0.0;
    lead.duration = 1.05;
    lead.rpy = {0.0, 0.0, 90.0};
    const double a = 2.0;
    const WeaveRun run = runWeave(lead, Weave(), 0.2, [&lead](WeldWeaveTo& seg, int n, double&) {
        if (n == 0) {
            PathInputParams p = seg.pathInput;
            p.pathType = PATH_WEAVE_IN_PLACE;
            seg.setPathInputParams(p);
            seg.setStartTcpPos({lead.start[0] / 1000, lead.start[1] / 1000, lead.start[2] / 1000, 0, 0, v::mbl::PI / 2});
        }
        return CMD_RUN;
    });
    EXPECT_EQ(run.allocations, 0u);
    // Reference tool z, swing axis tool x: the stroke runs along the weaving
    // frame's y = z x (x x z) = the tool x axis, here the base y axis.
    int checked = 0;
    for (const Sample& s : run.samples) {
        if (s.t < kCycle / 2) continue;
        const double want = s.t <= 1.0 + 1e-9 ? triangle(s.t, 0.1, a) : 0.0;
        EXPECT_NEAR(s.offset()[0], 0.0, 1e-9) << "t " << s.t;
        EXPECT_NEAR(s.offset()[1], want, 1e-9) << "t " << s.t;
        EXPECT_NEAR(s.offset()[2], 0.0, 1e-9) << "t " << s.t;
        ++checked;
    }
    EXPECT_GT(checked, 250);
}

// ---- start, dwells, timers ----

TEST(WeldWeaveTo, TriangleOnATooShortLeadNeverStarts) {
    Lead lead;
    lead.duration = 0.15;  // below two quarter periods
    const WeaveRun run = runWeave(lead, Weave());
    for (const Sample& s : run.samples) EXPECT_LT(norm(s.offset()), 1e-12) << "t " << s.t;
}

TEST(WeldWeaveTo, SineRampInReachesTheAmplitudeAtTheQuarter) {
    Lead lead;
    lead.duration = 2.0;
    Weave w;
    w.type = WEAVE_SINE;
    const WeaveRun run = runWeave(lead, w);
    const double a = w.amplitude * 1000.0;
    for (const Sample& s : run.samples) {
        if (s.t > 0.1 + 1e-9) break;
        EXPECT_GE(s.offset()[1], -1e-12) << "t " << s.t;
        EXPECT_LE(s.offset()[1], a + 1e-12) << "t " << s.t;
    }
    EXPECT_NEAR(run.samples[25].offset()[1], a, 1e-9);
    EXPECT_NEAR(run.samples[1].offset()[1], 0.0, 0.01 * a);
}

TEST(WeldWeaveTo, PathDwellHoldsTheTurningPointsAndTheLead) {
    Lead lead;
    lead.duration = 2.0;
    Weave w;
    w.type = WEAVE_SINE;
    w.dwell[0] = 0.5;
    w.dwell[1] = 0.5;
    w.pathDwell = true;
    const WeaveRun run = runWeave(lead, w, 6.0);
    const double a = w.amplitude * 1000.0;
    int left = 0, right = 0;
    for (const Sample& s : run.samples) {
        if (!s.dwelling) continue;
        if (std::fabs(s.offset()[1] - a) < 1e-9) {
            ++left;
        } else if (std::fabs(s.offset()[1] + a) < 1e-9) {
            ++right;
        } else {
            ADD_FAILURE() << "dwelling away from a turning point at t " << s.t;
        }
    }
    // Each dwell lasts 0.5 s: 125 cycles per dwell in every whole period.
    EXPECT_GT(left, 0);
    EXPECT_EQ(left % 125, 0);
    EXPECT_EQ(right % 125, 0);
    // The dwells are not spent from the lead's time: it still reaches its end.
    EXPECT_LT(norm(sub(run.samples.back().out, lead.end())), 1e-12);
    // With the lead held the weave runs 2 s of travel plus every dwell.
    const int periods = left / 125;
    EXPECT_GE(periods, 4);
}

TEST(WeldWeaveTo, WeavePointTimersWrapAndCountTheQuarter) {
    Lead lead;
    lead.duration = 2.0;
    Weave w;
    w.type = WEAVE_TRIANGLE_DWELL;
    w.dwell[0] = 0.04;
    w.dwell[1] = 0.08;
    const WeaveRun run = runWeave(lead, w);
    const double Q = 0.1, dL = 0.04, dR = 0.08, P = 4 * Q + dL + dR;
    const double points[4] = {Q, 2 * Q + dL, 3 * Q + dL, P};
    for (const Sample& s : run.samples) {
        if (s.t < kCycle / 2 || s.t > 1.5) continue;
        const double tau = timeInPeriod(s.t, P);
        bool onPoint = false;
        for (double p : points) onPoint = onPoint || std::fabs(tau - p) < 1e-6;
        // Exactly on a weave point either reading holds.
        if (onPoint) continue;
        for (int k = 0; k < 4; ++k) {
            // Time to the next time this point comes round.
            const double next = std::fmod(points[k] - tau + 2 * P, P);
            EXPECT_NEAR(s.remain[k], next, 1e-9) << "t " << s.t << " point " << k;
        }
        const double e = dwellFreeTime(tau, Q, dL, dR);
        const int quarter = std::min(3, static_cast<int>(std::floor(e / Q + 1e-9)));
        for (int k = 0; k < 4; ++k) {
            const double want = k == quarter ? e - k * Q : 0.0;
            EXPECT_NEAR(s.passed[k], want, 1e-9) << "t " << s.t << " element " << k;
        }
    }
    // Just past the first weave point its timer is nearly a whole period.
    const Sample& past = run.samples[26];
    EXPECT_NEAR(past.remain[0], P - kCycle, 1e-9);
}

// ---- parameter changes ----

TEST(WeldWeaveTo, ParameterChangeWaitsForThePeriodBoundary) {
    Lead lead;
    lead.duration = 2.0;
    Weave w;
    WeldInputParams next = pathOf(lead, w).weld;
    next.frequency = 5.0;  // quarter period 0.05 s
    next.amplitude = 0.003;
    const WeaveRun run = runWeave(lead, w, 0.2, [&next](WeldWeaveTo& seg, int n, double&) {
        if (n == 50) seg.updateCombineMotionParams(next);
        return CMD_RUN;
    });
    for (const Sample& s : run.samples) {
        if (s.t < kCycle / 2 || s.t > 1.5) continue;
        const double want = s.t <= 0.4 + 1e-9 ? triangle(s.t, 0.1, 2.0) : triangle(s.t - 0.4, 0.05, 3.0);
        EXPECT_NEAR(s.offset()[1], want, 1e-9) << "t " << s.t;
    }
    EXPECT_EQ(run.allocations, 0u);
    EXPECT_EQ(run.samples[101].cycleCount, 1u);
    EXPECT_EQ(run.samples[100].cycleCount, 100u);
}

TEST(WeldWeaveTo, ArcPatternDropsParameterChanges) {
    Lead lead;
    lead.duration = 2.0;
    Weave w;
    w.type = WEAVE_ARC;
    WeldWeaveTo* seen = nullptr;
    WeldInputParams next = pathOf(lead, w).weld;
    next.frequency = 5.0;
    runWeave(lead, w, 0.0, [&](WeldWeaveTo& seg, int n, double&) {
        if (n == 50) seg.updateCombineMotionParams(next);
        if (n == 51) {
            EXPECT_FALSE(seg.paramsPending);
            EXPECT_EQ(seg.pathInput.weld.frequency, 2.5);
            seen = &seg;
        }
        if (n == 200) {
            EXPECT_EQ(seg.pathInput.weld.frequency, 2.5);
        }
        return CMD_RUN;
    });
    EXPECT_NE(seen, nullptr);
}

// ---- unusable parameters ----

struct BadRow {
    const char* name;
    double frequency;
    double amplitude;
};

class WeaveBadParams : public ::testing::TestWithParam<BadRow> {};

TEST_P(WeaveBadParams, OutputStaysTheLeadsState) {
    const BadRow& r = GetParam();
    Lead lead;
    for (int32_t type : {WEAVE_TRIANGLE, WEAVE_SINE, WEAVE_CIRCLE, WEAVE_FIGURE_EIGHT, WEAVE_ARC}) {
        SCOPED_TRACE(type);
        Weave w;
        w.type = type;
        w.frequency = r.frequency;
        w.amplitude = r.amplitude;
        const WeaveRun run = runWeave(lead, w);
        for (const Sample& s : run.samples) {
            ASSERT_TRUE(std::isfinite(s.out[0]) && std::isfinite(s.out[1]) && std::isfinite(s.out[2]));
            EXPECT_LT(norm(s.offset()), 1e-12) << "t " << s.t;
            for (double x : s.remain) EXPECT_TRUE(std::isfinite(x));
        }
    }
}

const double kNaN = std::nan("");

INSTANTIATE_TEST_SUITE_P(Rejected, WeaveBadParams,
                         ::testing::Values(BadRow{"ZeroFrequency", 0.0, 0.002},
                                           BadRow{"NaNFrequency", kNaN, 0.002},
                                           BadRow{"NegativeFrequency", -2.0, 0.002},
                                           BadRow{"ZeroAmplitude", 2.5, 0.0},
                                           BadRow{"NaNAmplitude", 2.5, kNaN}),
                         tpltest::RowName());

// ---- patterns and planes without a shape of their own ----

// A weave type the segment has no pattern for draws no offset; it keeps the
// period of four quarters and must still end, at the last start or middle of
// a period the lead reaches, like the patterns of that period. A weave in
// place on its own time ends only by its own schedule: one that never ends
// keeps the move running for ever. Planes outside 0 to 6 name no reference
// and must not be read past the frame's three axes.
struct UnknownRow {
    const char* name;
    int32_t type;
    int32_t plane;
    bool inPlace;
    double duration;  // s of lead or weave time
    int stopAt;       // cycle of a stop command, or -1
};

class WeaveWithoutPattern : public ::testing::TestWithParam<UnknownRow> {};

TEST_P(WeaveWithoutPattern, EndsInItsTimeWithAZeroOffset) {
    const UnknownRow& r = GetParam();
    Lead lead;
    lead.duration = r.duration;
    lead.rpy = {0.0, 0.0, 90.0};
    if (r.inPlace) lead.speed = 0.0;
    Weave w;
    w.type = r.type;
    const double Q = 0.25 / w.frequency, a = w.amplitude * 1000.0;
    // The last zero crossing of a period of 4Q that the lead reaches.
    const double tEnd = std::floor(r.duration / (2.0 * Q) + 1e-9) * 2.0 * Q;
    const bool known = r.type >= WEAVE_TRIANGLE && r.type <= WEAVE_ARC;
    int endedAt = -1;
    const WeaveRun run = runWeave(lead, w, 0.5, [&](WeldWeaveTo& seg, int n, double&) {
        if (n == 0) {
            PathInputParams p = seg.pathInput;
            if (r.inPlace) p.pathType = PATH_WEAVE_IN_PLACE;
            p.weld.motionPlane = r.plane;
            seg.setPathInputParams(p);
            seg.setStartTcpPos({lead.start[0] / 1000, lead.start[1] / 1000, lead.start[2] / 1000, 0, 0, PI / 2});
        }
        if (endedAt < 0 && segtrace::ended(seg)) endedAt = n;
        return r.stopAt >= 0 && n >= r.stopAt ? CMD_STOP : CMD_RUN;
    });
    EXPECT_EQ(run.allocations, 0u);
    double lastActive = -1.0;
    for (const Sample& s : run.samples) {
        ASSERT_TRUE(std::isfinite(s.out[0]) && std::isfinite(s.out[1]) && std::isfinite(s.out[2])) << "t " << s.t;
        for (int k = 0; k < kWeavePoints; ++k) {
            EXPECT_TRUE(std::isfinite(s.remain[k]) && std::isfinite(s.passed[k])) << "t " << s.t;
        }
        EXPECT_TRUE(std::isfinite(s.speed[0]) && std::isfinite(s.speed[1]) && std::isfinite(s.speed[2]));
        // A known pattern in an unknown plane stays within its amplitude.
        EXPECT_LE(norm(s.offset()), known ? a + 1e-9 : 1e-12) << "t " << s.t;
        if (!s.done && s.status != SEG_FINISHED) lastActive = s.t;
    }
    // Nothing left running: the weave ended before the extra half second did.
    ASSERT_GE(endedAt, 0) << "the weave never ended";
    if (r.stopAt >= 0) {
        // A stop of a weave in place on its own time ends it at once.
        EXPECT_LE(endedAt - r.stopAt, 2);
    } else {
        EXPECT_NEAR(lastActive, tEnd, kCycle / 2);
    }
    EXPECT_LT(norm(sub(run.samples.back().out, r.inPlace ? lead.start : lead.end())), 1e-12);
}

constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

INSTANTIATE_TEST_SUITE_P(
    Types, WeaveWithoutPattern,
    ::testing::Values(
        // Ends at a middle crossing (1.0 of 1.05) or a period start (0.8 of 0.95).
        UnknownRow{"NegativeInPlace", -1, 0, true, 1.05, -1},
        UnknownRow{"NegativeAlongLine", -1, 0, false, 0.95, -1},
        UnknownRow{"EightInPlace", 8, 0, true, 0.95, -1},
        UnknownRow{"EightAlongLine", 8, 0, false, 1.05, -1},
        UnknownRow{"LargestInPlace", kIntMax, 3, true, 1.05, -1},
        UnknownRow{"LargestAlongLine", kIntMax, 3, false, 1.05, -1},
        UnknownRow{"SmallestInPlace", kIntMin, 6, true, 0.95, -1},
        UnknownRow{"ThousandAlongLine", 1000, 1, false, 0.95, -1},
        UnknownRow{"EightInPlaceStopped", 8, 0, true, 2.0, 100},
        UnknownRow{"NegativeInPlaceStopped", -5, 0, true, 2.0, 60},
        // Planes above 6 and below 0, with a pattern and without.
        UnknownRow{"TrianglePlaneSevenInPlace", WEAVE_TRIANGLE, 7, true, 1.05, -1},
        UnknownRow{"TrianglePlaneMinusOneInPlace", WEAVE_TRIANGLE, -1, true, 1.05, -1},
        UnknownRow{"TrianglePlaneMinusTwoInPlace", WEAVE_TRIANGLE, -2, true, 0.95, -1},
        UnknownRow{"TrianglePlaneLargestAlongLine", WEAVE_TRIANGLE, kIntMax, false, 1.05, -1},
        UnknownRow{"TrianglePlaneSmallestAlongLine", WEAVE_TRIANGLE, kIntMin, false, 0.95, -1},
        UnknownRow{"SinePlaneSmallestInPlace", WEAVE_SINE, kIntMin, true, 1.05, -1},
        UnknownRow{"EightPlaneMinusOneInPlace", 8, -1, true, 1.05, -1}),
    tpltest::RowName());

// ---- stop and resume ----

TEST(WeldWeaveTo, StopRampsThePhaseToRestWithinTheLeadsStop) {
    Lead lead;
    lead.duration = 2.0;
    Weave w;
    w.type = WEAVE_SINE;
    // The lead, told to stop at cycle 100, reports 0.2 s left of its ramp.
    const int stopAt = 100;
    double phaseSpeedAtEnd = -1.0;
    int finishedAt = -1;
    const WeaveRun run = runWeave(lead, w, 0.0, [&](WeldWeaveTo& seg, int n, double& remain) {
        if (n >= stopAt) {
            remain = std::max(0.2 - (n - stopAt) * kCycle, 0.0);
            if (finishedAt < 0 && seg.interpStateStatus == SEG_FINISHED) {
                finishedAt = n;
                phaseSpeedAtEnd = seg.lawInterpOutput.output[0].velocity;
            }
            return CMD_STOP;
        }
        return CMD_RUN;
    });
    EXPECT_EQ(run.allocations, 0u);
    ASSERT_GT(finishedAt, stopAt);
    // T = cycle (1 + ceil(R / cycle)): 51 cycles, then the state change.
    EXPECT_GE(finishedAt - stopAt, 51);
    EXPECT_LE(finishedAt - stopAt, 53);
    EXPECT_NEAR(phaseSpeedAtEnd, 0.0, 1e-9);
}

TEST(WeldWeaveTo, ResumeClearsTheStop) {
    WeldWeaveTo seg;
    seg.stopping = true;
    seg.lawInterpOutput.output[0].completed = true;
    seg.resumeCurRemainTrajMotionPlanner();
    EXPECT_FALSE(seg.stopping);
    EXPECT_FALSE(seg.lawInterpOutput.output[0].completed);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
