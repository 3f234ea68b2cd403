#include "tpl/segment/BezierToNew.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "AllocCounter.h"
#include "SegmentTrace.h"
#include "tpl/law/PlannerCompose.h"
#include "tpl/path/BezierNew.h"

namespace {

using namespace v::tpl;
using segtrace::Limits;
using segtrace::Series;
using segtrace::Vec3;
using segtrace::kCycle;
using v::mbl::Vector3;

// One corner: cut points (mm), unit tangents of the joined moves, blend
// distances (mm), orientations (deg), external axes.
struct Corner {
    const char* name;
    Vec3 start, end;
    Vec3 dirIn, dirOut;
    double distIn, distOut;
    Vec3 rpyStart, rpyEnd;
    double eaxisStart, eaxisEnd;
    int blendType;
    Limits path{250.0, 1000.0, 20000.0};
    Limits ori{60.0, 240.0, 2000.0};
};

std::unique_ptr<PathInputParams> pathOf(const Corner& c) {
    auto in = std::make_unique<PathInputParams>();
    in->pathType = PATH_BEZIER;
    in->pointsType = 1;
    in->rpyType = 2;
    in->pointCount = 2;
    for (int k = 0; k < 3; ++k) {
        in->points[k][0] = c.start[k];
        in->points[k][1] = c.end[k];
        in->points[3 + k][0] = c.rpyStart[k];
        in->points[3 + k][1] = c.rpyEnd[k];
        in->endTangents[k][0] = c.dirIn[k];
        in->endTangents[k][1] = c.dirOut[k];
    }
    in->eaxisPoints[0][0] = c.eaxisStart;
    in->eaxisPoints[0][1] = c.eaxisEnd;
    return in;
}

// Loaded the way the planner loads a corner: the tables scaled, the curve
// computed and attached, inputs, limits and cycle times set.
struct Loaded {
    std::unique_ptr<BezierToNew> seg;
    std::unique_ptr<PathInputParams> in;
    BezierNew* curve = nullptr;
};

Loaded load(const Corner& c) {
    Loaded l;
    l.seg = std::make_unique<BezierToNew>(6);
    l.in = pathOf(c);
    BlendInputParams blend;
    blend.blendSpec = c.distIn;
    blend.blendRadius = c.distOut;
    blend.blendType = c.blendType;
    l.seg->setBlendInputParams(blend);
    l.seg->setPathInputParams(*l.in);
    EXPECT_EQ(l.seg->CalBeizerAlfaBeta(), 0);
    *l.in = l.seg->pathInput;
    l.curve = new BezierNew();
    l.curve->setPathInputParams(*l.in);
    EXPECT_EQ(l.curve->calParams(), 0);
    l.seg->setTrajPath(l.curve);
    MotionInputParams motion;
    for (int i = 0; i < kMaxAxes; ++i) {
        const Limits& lim = i == 0 ? c.path : c.ori;
        motion.input[i].vmax = lim.vmax;
        motion.input[i].amax = lim.amax;
        motion.input[i].jmax = lim.jmax;
    }
    l.seg->setMotionParams(motion);
    MaxCartMotion cart;
    cart.maxLinVel = 1000.0;
    l.seg->setMaxMotionParams(MaxJointMotion(), cart, MaxEAxisMotion());
    l.seg->setEaxisInterp(true);
    l.seg->setCycleTime(kCycle, kCycle, 1e-10);
    return l;
}

struct CornerRun {
    std::vector<StateNew> states;
    int until(TrajectoryBaseNew& seg, int cmd, int maxCycles = 5000) {
        int n = 0;
        do {
            segtrace::step(seg, cmd);
            states.push_back(seg.currentState);
        } while (!segtrace::ended(seg) && ++n < maxCycles);
        return n;
    }
};

const Corner kCorners[] = {
    {"right angle with turn and external axis", {0, 0, 0}, {100, 100, 0}, {1, 0, 0}, {0, 1, 0}, 100, 100,
     {0, 0, 0}, {0, 0, 20}, 0, 30, BLEND_OTHER},
    {"shallow corner in space", {10, 20, 30}, {210, 60, 80}, {1, 0, 0}, {0.8, 0, 0.6}, 80, 120,
     {170, 10, -30}, {175, 5, -10}, -5, 5, BLEND_SPLINE_SPLINE},
};

double dist(const StateNew& s, const Vec3& p) {
    return std::sqrt(std::pow(s.q[0] - p[0], 2) + std::pow(s.q[1] - p[1], 2) + std::pow(s.q[2] - p[2], 2));
}

double speedOf(const StateNew& s) { return std::sqrt(s.v[0] * s.v[0] + s.v[1] * s.v[1] + s.v[2] * s.v[2]); }

TEST(BezierSegment, RunsFromStartToEndWithinItsLimits) {
    for (const Corner& c : kCorners) {
        SCOPED_TRACE(c.name);
        Loaded l = load(c);
        CornerRun run;
        run.until(*l.seg, CMD_RUN);
        ASSERT_EQ(l.seg->interpStateStatus, SEG_FINISHED) << std::hex << l.seg->errorCode;
        ASSERT_GT(run.states.size(), 20u);

        // Arc length travelled, from the output positions alone.
        Series s{0.0};
        Series rz, ea;
        for (size_t i = 0; i < run.states.size(); ++i) {
            const StateNew& st = run.states[i];
            if (i > 0) s.push_back(s.back() + dist(st, {run.states[i - 1].q[0], run.states[i - 1].q[1],
                                                         run.states[i - 1].q[2]}));
            // The idle cycle still shows the orientation the previous
            // segment left in the state; the corner's own begins after it.
            if (i > 0) rz.push_back(st.q[5]);
            ea.push_back(st.q_eaxis[0]);
        }
        // Each cycle's chord is the path speed of that cycle times the cycle.
        for (size_t i = 2; i < run.states.size(); ++i) {
            const double chord = s[i] - s[i - 1];
            const double want = speedOf(run.states[i]) * kCycle;
            EXPECT_NEAR(chord, want, 1e-4 * want + 1e-9) << "cycle " << i;
        }
        const double L = l.curve->Length();
        // Sampled chords are shorter than the arc, never longer.
        EXPECT_LE(s.back(), L + 1e-6);
        EXPECT_NEAR(s.back(), L, 1e-3 * L);
        segtrace::Limits lim = c.path;
        SCOPED_TRACE("arc length");
        EXPECT_LE(segtrace::maxRawDifference(s, 1), lim.vmax * (1 + 1e-6));
        EXPECT_LE(segtrace::maxRawDifference(s, 2), lim.amax * 1.02);
        EXPECT_LE(segtrace::maxRawDifference(s, 3), lim.jmax * 1.05);

        // The corner ends when the next step would leave the curve: short of
        // the end by less than one chord at the last speed.
        const StateNew& last = run.states.back();
        EXPECT_LE(dist(last, c.end), speedOf(last) * kCycle * 1.01 + 1e-6);
        EXPECT_LT(dist(last, c.end), 1e-3 * L);
        // Orientation and external axis arrive together with the position:
        // what is left of each is as small a share as what is left of the arc.
        const double arcLeft = (L - s.back()) / L;
        for (int k = 0; k < 3; ++k) {
            const double total = std::fabs(c.rpyEnd[k] - c.rpyStart[k]);
            if (total == 0.0) {
                EXPECT_NEAR(last.q[3 + k], c.rpyStart[k], 1e-9);
                continue;
            }
            EXPECT_LT(std::fabs(last.q[3 + k] - c.rpyEnd[k]) / total, std::max(1e-3, 2 * arcLeft)) << k;
        }
        EXPECT_LT(std::fabs(last.q_eaxis[0] - c.eaxisEnd) / std::fabs(c.eaxisEnd - c.eaxisStart),
                  std::max(1e-3, 2 * arcLeft));
        // Orientation axes and the external axis stay within their own
        // speed limits (blend-time laws of the position law's duration).
        EXPECT_LE(segtrace::maxRawDifference(rz, 1), 250.0);
        EXPECT_LE(segtrace::maxRawDifference(ea, 1), c.ori.vmax * 1.01);
        // The first sample leaves the start point.
        EXPECT_LT(dist(run.states.front(), c.start), 1e-3);
    }
}


TEST(BezierSegment, TangentScaleOfTheCorner) {
    BezierToNew seg(6);
    struct Case {
        const char* name;
        Vector3 p0, p1, t0, t1, a0, a1;
        v::mbl::Vector2 d;
        int result;
        double alpha;  // expected scale; 0 when refused
    };
    const double r2 = std::sqrt(0.5);
    // |D| = 50 in every accepted case.
    const Case cases[] = {
        {"tangents along the chord", {0, 0, 0}, {30, 40, 0}, {0.6, 0.8, 0}, {0.6, 0.8, 0}, {1, 2, 3}, {4, 5, 6},
         {10, 20}, 0, 50.0},
        {"opposite tangents", {0, 0, 0}, {0, 0, 50}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, 1, 0}, {25, 0}, 0,
         1.875 * 50.0},
        {"right angle", {0, 0, 0}, {50 * r2, 50 * r2, 0}, {1, 0, 0}, {0, 1, 0}, {0, 2, 0}, {-2, 0, 0}, {5, 5}, 0,
         // positive root of (256 - 98) a^2 + 420 (50 r2 + 50 r2) a - 900 * 2500 = 0
         (-420 * 100 * r2 + std::sqrt(std::pow(420 * 100 * r2, 2) + 4 * 158 * 900 * 2500.0)) / (2 * 158)},
        {"coincident cut points", {7, 7, 7}, {7, 7, 7}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}, {2, 2, 2}, {5, 5}, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vector3 t0 = c.t0, t1 = c.t1, a0 = c.a0, a1 = c.a1;
        EXPECT_NEAR(seg.alphaCal4L(c.p0, c.t0, c.p1, c.t1), c.alpha, 1e-9);
        EXPECT_EQ(seg.CalBeizerAlfaBeta(c.p0, c.p1, c.d, t0, t1, a0, a1), c.result);
        const double a = c.alpha;
        const double g0 = c.result == 0 ? (c.d[0] > 0 ? a * a / c.d[0] : 0.0) : 1.0;
        const double g1 = c.result == 0 ? (c.d[1] > 0 ? a * a / c.d[1] : 0.0) : 1.0;
        const double s = c.result == 0 ? a : 1.0;
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(t0[k], s * c.t0[k], 1e-9);
            EXPECT_NEAR(t1[k], s * c.t1[k], 1e-9);
            EXPECT_NEAR(a0[k], g0 * c.a0[k], 1e-9);
            EXPECT_NEAR(a1[k], g1 * c.a1[k], 1e-9);
        }
    }
}

TEST(BezierSegment, ScalesItsOwnTablesOrRefuses) {
    Corner c = kCorners[0];
    auto in = pathOf(c);
    for (int k = 0; k < 3; ++k) in->endNormals[k][0] = in->endNormals[k][1] = 1.0;
    BezierToNew seg(6);
    BlendInputParams blend;
    blend.blendSpec = 50;
    blend.blendRadius = 0;
    seg.setBlendInputParams(blend);
    seg.setPathInputParams(*in);
    ASSERT_EQ(seg.CalBeizerAlfaBeta(), 0);
    // Straight ends at a right angle, chord 100 sqrt 2.
    const double D = 100 * std::sqrt(2.0);
    const double alpha = (-420 * 2 * 100 + std::sqrt(std::pow(420 * 200.0, 2) + 4 * 158 * 900 * D * D)) / (2 * 158);
    EXPECT_NEAR(seg.pathInput.endTangents[0][0], alpha, 1e-9);
    EXPECT_NEAR(seg.pathInput.endTangents[1][1], alpha, 1e-9);
    EXPECT_NEAR(seg.pathInput.endNormals[2][0], alpha * alpha / 50, 1e-9);
    // No blend distance at the end: no second derivative there.
    EXPECT_EQ(seg.pathInput.endNormals[2][1], 0.0);
    // Orientation rows stay.
    EXPECT_EQ(seg.pathInput.endTangents[3][0], 0.0);

    auto same = pathOf(c);
    for (int k = 0; k < 3; ++k) same->points[k][1] = same->points[k][0];
    same->endTangents[0][0] = 3.0;
    seg.setPathInputParams(*same);
    EXPECT_EQ(seg.CalBeizerAlfaBeta(), -1);
    EXPECT_EQ(seg.errorCode, bezier_seg_error::kAlphaFailed);
    EXPECT_EQ(seg.pathInput.endTangents[0][0], 3.0);
}

// The previous move's law: rest to rest over `length` mm.
void previousLaw(double length, SingleInterpInput* in, SingleMotionOutput* out) {
    PlannerCompose pc(kMaxAxes);
    MotionInputParams mi;
    mi.input[0].p1 = length;
    mi.input[0].vmax = 200;
    mi.input[0].amax = 1000;
    mi.input[0].jmax = 20000;
    pc.setMotionParams(mi, 0, SYN_LEAD_AXIS);
    pc.execute();
    pc.getMotionPlannerMotionOutput(0, out);
    pc.getMotionPlannerInterpOutput(0, in);
}

TEST(BezierSegment, LineCornerContinuesThePreviousLawUnlessPausing) {
    SingleInterpInput in;
    SingleMotionOutput out;
    previousLaw(400.0, &in, &out);
    ASSERT_GT(out.remain_time, 1.0);
    const double elapsed = 0.8;
    struct Case {
        const char* name;
        int cmd;
        bool continues;
    };
    const Case cases[] = {{"running", CMD_RUN, true}, {"pausing", CMD_PAUSE, false},
                          {"protective pause", CMD_PROTECTIVE_PAUSE, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Corner c = kCorners[0];
        c.blendType = BLEND_LINE_LINE;
        Loaded l = load(c);
        l.seg->setLastPlannerOutput(elapsed, 0, in, out);
        segtrace::step(*l.seg, k.cmd);  // idle: loads the corner
        l.seg->interpStateStatus = SEG_PLANNING;
        segtrace::step(*l.seg, k.cmd);
        ASSERT_FALSE(l.seg->detectError()) << std::hex << l.seg->errorCode;
        const SingleMotionOutput& law = l.seg->motionOutput.output[0];
        if (k.continues) {
            EXPECT_EQ(law.remain_time, out.remain_time);
            EXPECT_EQ(law.params[0], out.params[0]);
            EXPECT_EQ(l.seg->lastPlannerTime, elapsed);
            EXPECT_NEAR(l.seg->m_syncTime, out.remain_time - elapsed, 1e-12);
            // Orientation: a blend-time law of exactly the remaining time.
            EXPECT_EQ(l.seg->motionInput.planner_type[3], BLEND_TIME);
            EXPECT_NEAR(l.seg->motionInput.input[3].T, out.remain_time - elapsed, 1e-12);
        } else {
            EXPECT_EQ(l.seg->lastPlannerTime, 0.0);
            EXPECT_NE(law.remain_time, out.remain_time);
            // A whole number of cycles for the orientation.
            const double T = l.seg->motionInput.input[3].T;
            EXPECT_NEAR(T / kCycle, std::round(T / kCycle), 1e-6);
        }
        // Arm angle and unused axes are never planned.
        for (unsigned i = 4; i <= 9; ++i) EXPECT_EQ(l.seg->motionInput.input[i].vmax, 0.0) << i;
    }
}

TEST(BezierSegment, EndSpeedSnapsToTheStartSpeed) {
    struct Case {
        const char* name;
        Vec3 end;
        double v0, v1;
        double wantV1;
    };
    const Case cases[] = {
        {"request within 10 mm/s", {100, 100, 0}, 100, 108, 100},
        {"curve shorter than 3 mm", {1, 1, 0}, 100, 40, 100},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Corner c = kCorners[0];
        c.end = k.end;
        c.blendType = BLEND_SPLINE_SPLINE;
        Loaded l = load(c);
        l.seg->motionInput.input[0].v0 = k.v0;
        l.seg->motionInput.input[0].v1 = k.v1;
        ASSERT_FALSE(l.seg->calCurveCoeffs());
        l.seg->calcMotionLawParam();
        EXPECT_EQ(l.seg->motionInput.input[0].v1, k.wantV1);
    }
}

TEST(BezierSegment, PathClockStopEndsPausedOrFinished) {
    struct Case {
        const char* name;
        int cmd;
        double clock;
        int state;
    };
    const Case cases[] = {
        {"pause, clock at 2 %", CMD_PAUSE, 0.02 * kCycle, SEG_PAUSED},
        {"protective pause, clock at 2 %", CMD_PROTECTIVE_PAUSE, 0.02 * kCycle, SEG_PAUSED},
        {"stop, clock at 2 %", CMD_STOP, 0.02 * kCycle, SEG_FINISHED},
        {"pause, clock at 5 %: still running", CMD_PAUSE, 0.05 * kCycle, SEG_INTERPOLATING},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Loaded l = load(kCorners[0]);
        for (int i = 0; i < 60; ++i) segtrace::step(*l.seg, CMD_RUN);
        ASSERT_EQ(l.seg->interpStateStatus, SEG_INTERPOLATING);
        const double u = l.seg->m_u;
        l.seg->setCycleTime(k.clock, kCycle, 1e-10);
        for (int i = 0; i < 3 && l.seg->interpStateStatus == SEG_INTERPOLATING; ++i) segtrace::step(*l.seg, k.cmd);
        EXPECT_EQ(l.seg->interpStateStatus, k.state);
        // The stop command was taken; a pause can be resumed.
        EXPECT_TRUE(l.seg->stopPlanned);
        EXPECT_EQ(l.seg->pausedFlag, k.state == SEG_PAUSED);
        // The slowed clock hardly moves the corner on.
        EXPECT_LT(l.seg->m_u - u, 0.05);
    }
}

TEST(BezierSegment, ContinuesFromTheCurrentPose) {
    Loaded l = load(kCorners[0]);
    for (int i = 0; i < 80; ++i) segtrace::step(*l.seg, CMD_RUN);
    ASSERT_EQ(l.seg->interpStateStatus, SEG_INTERPOLATING);
    const double u = l.seg->m_u;
    const Vector3 dir = l.curve->pathTangent(u) / l.curve->pathTangent(u).norm();
    const double passed = l.seg->passedPathLength;
    ASSERT_GT(passed, 1.0);
    for (int k = 0; k < 3; ++k) l.seg->pathInput.points[k][0] = l.seg->currentState.q[k];
    EXPECT_EQ(l.seg->recalcPathInfo(), 0);
    // The new curve starts at the pose, in the direction the old one had.
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(l.curve->pathPoint(0.0)[k], l.seg->currentState.q[k], 1e-9);
        EXPECT_NEAR(l.curve->pathPoint(1.0)[k], kCorners[0].end[k], 1e-9);
    }
    const Vector3 t0 = l.curve->pathTangent(0.0);
    EXPECT_NEAR(t0.dot(dir) / t0.norm(), 1.0, 1e-12);
    EXPECT_NEAR(l.seg->axisLength[0], l.curve->Length(), 1e-9);
    EXPECT_EQ(l.seg->axisPassedLength[0], 0.0);
    EXPECT_EQ(l.seg->passedPathBase, passed);
    EXPECT_TRUE(l.seg->pathRecalced);
}

TEST(BezierSegment, CornerIntoAJointMoveTakesTheAverageSpeedTime) {
    struct Case {
        const char* name;
        double v0, v1;
        bool planned;
    };
    const Case cases[] = {
        {"entering at speed, leaving slower", 120, 60, true},
        {"entering and leaving at the same speed", 80, 80, true},
        {"from rest to rest: no duration", 0, 0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Corner c = kCorners[0];
        c.blendType = BLEND_LINE_JOINT;
        Loaded l = load(c);
        MotionInputParams motion = l.seg->motionInput;
        motion.input[0].v0 = k.v0;
        motion.input[0].v1 = k.v1;
        l.seg->setMotionParams(motion);
        segtrace::step(*l.seg, CMD_RUN);
        l.seg->interpStateStatus = SEG_PLANNING;
        segtrace::step(*l.seg, CMD_RUN);
        const double L = l.curve->Length();
        if (!k.planned) {
            EXPECT_EQ(l.seg->errorCode, bezier_seg_error::kQuinticFailed);
            EXPECT_EQ(l.seg->interpStateStatus, SEG_ERROR);
            continue;
        }
        ASSERT_FALSE(l.seg->detectError()) << std::hex << l.seg->errorCode;
        // Whole cycles of the time the mean of the two speeds needs.
        const double want = std::ceil(L / (0.5 * (k.v0 + k.v1)) / kCycle) * kCycle;
        EXPECT_NEAR(l.seg->m_syncTime, want, 1e-12);
        EXPECT_EQ(l.seg->motionInput.planner_type[0], BLEND_TIME);
        EXPECT_NEAR(l.seg->motionInput.input[0].T, want, 1e-12);
        EXPECT_NEAR(l.seg->motionInput.input[3].T, want, kCycle + 1e-12);
    }
}

TEST(BezierSegment, InterpolationCyclesAllocateNothing) {
    Loaded l = load(kCorners[1]);
    for (int i = 0; i < 3; ++i) segtrace::step(*l.seg, CMD_RUN);
    ASSERT_EQ(l.seg->interpStateStatus, SEG_INTERPOLATING);
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 100; ++i) segtrace::step(*l.seg, CMD_RUN);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(l.seg->interpStateStatus, SEG_INTERPOLATING);
}

}  // namespace
