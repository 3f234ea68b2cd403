#include "tpl/segment/BezierToNew.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "SegmentTrace.h"
#include "tpl/law/PlannerCompose.h"
#include "tpl/path/ArcNew.h"
#include "tpl/path/BezierNew.h"
#include "tpl/path/JointNew.h"
#include "tpl/path/LineNew.h"
#include "tpl/segment/ArcToNew.h"
#include "tpl/segment/JointTo6New_2.h"
#include "tpl/segment/LineToNew.h"
#include "tpl/segment/QuinticLaw.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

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
    // Requested start and end path speed (mm/s).
    double v0 = 0.0, v1 = 0.0;
    bool postureOpt = false;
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
    motion.input[0].v0 = c.v0;
    motion.input[0].v1 = c.v1;
    l.seg->setMotionParams(motion);
    MaxCartMotion cart;
    cart.maxLinVel = 1000.0;
    MaxJointMotion joints;
    for (int j = 0; j < 6; ++j) {
        joints.maxVel[j] = 180.0;
        joints.maxAcc[j] = 800.0;
    }
    l.seg->setMaxMotionParams(joints, cart, MaxEAxisMotion());
    l.seg->setPostureOpt(c.postureOpt);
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

// Shortest duration (s) on a 0.1 ms grid for which the quintic from (0, v0)
// to (L, v1) with zero end accelerations keeps |v| <= vmax and |a| <= amax,
// by sampling.
double shortestQuintic(double L, double v0, double v1, double vmax, double amax) {
    const auto fits = [&](double T) {
        const v::mbl::Vector6 c = type4poly(0, L, v0, v1, 0, 0, T);
        bool ok = true;
        for (int i = 0; i <= 2000 && ok; ++i) {
            const double t = T * i / 2000;
            const double v = c[1] + t * (2 * c[2] + t * (3 * c[3] + t * (4 * c[4] + t * 5 * c[5])));
            const double a = 2 * c[2] + t * (6 * c[3] + t * (12 * c[4] + t * 20 * c[5]));
            // Rounding of the end speeds is no excess.
            ok = std::fabs(v) <= vmax * (1 + 1e-9) && std::fabs(a) <= amax * (1 + 1e-9);
        }
        return ok;
    };
    // The first fitting duration on a 10 ms grid, then bisection within it.
    for (double T = 0.01; T <= 5.0; T += 0.01) {
        if (!fits(T)) continue;
        double lo = T - 0.01, hi = T;
        while (hi - lo > 1e-5) (fits(0.5 * (lo + hi)) ? hi : lo) = 0.5 * (lo + hi);
        return hi;
    }
    return 5.0;
}

TEST(BezierSegment, CornerIntoAJointMoveTakesTheQuinticOrTheAverageSpeedTime) {
    struct Case {
        const char* name;
        double v0, v1;
    };
    // The average-speed time decides the first two, the quintic the third.
    const Case cases[] = {
        {"entering at speed, leaving slower", 120, 60},
        {"entering and leaving at the same speed", 80, 80},
        {"from rest to rest", 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Corner c = kCorners[0];
        c.blendType = BLEND_LINE_JOINT;
        c.v0 = k.v0;
        c.v1 = k.v1;
        Loaded l = load(c);
        segtrace::step(*l.seg, CMD_RUN);
        l.seg->interpStateStatus = SEG_PLANNING;
        segtrace::step(*l.seg, CMD_RUN);
        ASSERT_FALSE(l.seg->detectError()) << std::hex << l.seg->errorCode;
        const double L = l.curve->Length();
        // Whole cycles of the time the mean of the two speeds needs.
        const double mean = 0.5 * (k.v0 + k.v1);
        const double x = mean > 0 ? std::ceil(L / mean / kCycle) * kCycle : 0.0;
        // The quintic's speed bound is the faster end when there is one.
        const double vmax = std::max(k.v0, k.v1) > 1 ? std::max(k.v0, k.v1) : c.path.vmax;
        const double q = shortestQuintic(L, k.v0, k.v1, vmax, c.path.amax);
        // The search stops within a millisecond of the shortest duration.
        const double lo = std::max(std::ceil(q / kCycle - 1e-9) * kCycle, x);
        const double hi = std::max(std::ceil((q + 0.002) / kCycle) * kCycle, x);
        const double T = l.seg->m_syncTime;
        EXPECT_GE(T, lo - 1e-12);
        EXPECT_LE(T, hi + 1e-12);
        EXPECT_NEAR(T / kCycle, std::round(T / kCycle), 1e-9);
        if (x > q + kCycle) {
            EXPECT_NEAR(T, x, 1e-12);
        }
        // The quintic over that time keeps moving forward inside.
        const v::mbl::Vector6 law = type4poly(0, L, k.v0, k.v1, 0, 0, T);
        for (int i = 1; i < 1000; ++i) {
            const double t = (T - 0.001) * i / 1000;
            EXPECT_GT(law[1] + t * (2 * law[2] + t * (3 * law[3] + t * (4 * law[4] + t * 5 * law[5]))), 0.0)
                << "t " << t;
        }
        EXPECT_EQ(l.seg->motionInput.planner_type[0], BLEND_TIME);
        EXPECT_NEAR(l.seg->motionInput.input[0].T, T, 1e-12);
        EXPECT_NEAR(l.seg->motionInput.input[3].T, T, kCycle + 1e-12);
    }
}

TEST(BezierSegment, CornerIntoAJointMoveNeverPlansAReversingQuintic) {
    // Braking from 200 mm/s to rest within 100 mm/s^2 takes longer than the
    // curve allows going forwards: the shortest duration within the limits
    // runs past the end and back.
    Corner c = kCorners[0];
    c.blendType = BLEND_ARC_JOINT;
    c.v0 = 200;
    c.v1 = 0;
    c.path.amax = 100;
    Loaded l = load(c);
    segtrace::step(*l.seg, CMD_RUN);
    l.seg->interpStateStatus = SEG_PLANNING;
    segtrace::step(*l.seg, CMD_RUN);
    ASSERT_FALSE(l.seg->detectError()) << std::hex << l.seg->errorCode;
    const double L = l.curve->Length();
    const double q = shortestQuintic(L, c.v0, c.v1, c.v0, c.path.amax);
    const v::mbl::Vector6 fastest = type4poly(0, L, c.v0, c.v1, 0, 0, q);
    bool reverses = false;
    for (int i = 1; i < 1000; ++i) {
        const double t = q * i / 1000;
        reverses = reverses || fastest[1] + t * (2 * fastest[2] + t * (3 * fastest[3] + t * 4 * fastest[4] +
                                                                          t * t * 5 * fastest[5])) < 0;
    }
    ASSERT_TRUE(reverses);
    const double x = std::ceil(L / 100.0 / kCycle) * kCycle;
    const double T = l.seg->m_syncTime;
    EXPECT_GE(T, x - 1e-12);
    EXPECT_NEAR(T / kCycle, std::round(T / kCycle), 1e-9);
    const v::mbl::Vector6 law = type4poly(0, L, c.v0, c.v1, 0, 0, T);
    if (T > x + 1e-9) {
        for (int i = 1; i < 1000; ++i) {
            const double t = (T - 0.001) * i / 1000;
            EXPECT_GT(law[1] + t * (2 * law[2] + t * (3 * law[3] + t * (4 * law[4] + t * 5 * law[5]))), 0.0);
        }
    }
}

// A corner out of a joint move turns its orientation along the way: the
// quintic leaves with the joint move's orientation rate and acceleration
// and meets the next move with its own, at the path law's speeds and
// accelerations of both ends.
struct OriAlongPathCase {
    const char* name;
    double span;                    // mm
    double pv0, pa0, pv1, pa1;      // path law's ends (mm/s, mm/s^2)
    double p0, p1, v0, a0, v1, a1;  // orientation axis's ends (deg, deg/s, deg/s^2)
};

TEST(BezierSegment, OrientationAlongTheWayMeetsBothEndsRates) {
    const OriAlongPathCase cases[] = {
        {"LeavesTurningMeetsAStill", 48.0, 116.5, -1.4, 32.8, 0.0, 0.0, -8.3, 12.5, 0.1, 0.0, 0.0},
        {"BothEndsAccelerating", 20.0, 80.0, 300.0, 120.0, -150.0, 2.0, 5.0, -3.0, 40.0, 6.0, -20.0},
        {"NoTurnLeftButARate", 30.0, 100.0, 0.0, 100.0, 0.0, 0.0, 0.0, 10.0, 0.0, -10.0, 0.0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        SingleMotionInput path, ori;
        path.v0 = k.pv0;
        path.a0 = k.pa0;
        path.v1 = k.pv1;
        path.a1 = k.pa1;
        ori.p0 = k.p0;
        ori.p1 = k.p1;
        ori.v0 = k.v0;
        ori.a0 = k.a0;
        ori.v1 = k.v1;
        ori.a1 = k.a1;
        double c[6];
        EXPECT_TRUE(BezierToNew::oriAlongPathCoeffs(path, ori, k.span, c));
        double d = 0.0, e = 0.0;
        // In time: rate = y' v, acceleration = y'' v^2 + y' a.
        EXPECT_NEAR(BezierToNew::oriAlongPathAt(c, 0.0, d, e), k.p0, 1e-12);
        EXPECT_NEAR(d * k.pv0, k.v0, 1e-9);
        EXPECT_NEAR(e * k.pv0 * k.pv0 + d * k.pa0, k.a0, 1e-9);
        EXPECT_NEAR(BezierToNew::oriAlongPathAt(c, k.span, d, e), k.p1, 1e-9);
        EXPECT_NEAR(d * k.pv1, k.v1, 1e-9);
        EXPECT_NEAR(e * k.pv1 * k.pv1 + d * k.pa1, k.a1, 1e-9);
    }
    // Ends that already turn at the average rate along the way, at steady
    // speeds: the turn is linear in the way (half of it half-way).
    SingleMotionInput path, ori;
    path.v0 = path.v1 = 50.0;
    ori.p0 = 1.0;
    ori.p1 = 7.0;
    ori.v0 = ori.v1 = 50.0 * 6.0 / 40.0;
    double c[6];
    EXPECT_TRUE(BezierToNew::oriAlongPathCoeffs(path, ori, 40.0, c));
    double d = 0.0, e = 0.0;
    EXPECT_NEAR(BezierToNew::oriAlongPathAt(c, 20.0, d, e), 4.0, 1e-12);
    EXPECT_NEAR(d, 6.0 / 40.0, 1e-12);
    EXPECT_NEAR(e, 0.0, 1e-12);
    // A joint move that turns the tool 30 deg/s for 10 mm/s of way, into a
    // line at 100 mm/s that holds it, over 40 mm: along the way the quintic
    // would turn on for some 3 deg/mm, far past the straight turn and past
    // the 22 deg that rate turns in the curve's 0.73 s; the axis keeps its
    // time law.
    SingleMotionInput slow, fast;
    slow.v0 = 10.0;
    slow.v1 = 100.0;
    fast.p0 = 0.0;
    fast.p1 = 2.0;
    fast.v0 = 30.0;
    EXPECT_FALSE(BezierToNew::oriAlongPathCoeffs(slow, fast, 40.0, c));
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

// A corner of another kind, end speed and orientation mode.
Corner with(Corner c, int blendType, double v1, bool postureOpt) {
    c.blendType = blendType;
    c.v1 = v1;
    c.postureOpt = postureOpt;
    return c;
}

TEST(BezierSegment, ReplansToStandstillAndResumesOverTheRest) {
    struct Case {
        const char* name;
        int cmd;
        double stopDecel, stopJerk;
    };
    const Case cases[] = {
        {"pause", CMD_PAUSE, 0, 0},
        {"protective pause with a steeper ramp", CMD_PROTECTIVE_PAUSE, 4000, 200000},
    };
    double distance[2] = {};
    for (int c = 0; c < 2; ++c) {
        const Case& k = cases[c];
        SCOPED_TRACE(k.name);
        Loaded l = load(with(kCorners[0], BLEND_OTHER, 0, false));
        ProtectedStopInputParams ps;
        ps.stopDecel = k.stopDecel;
        ps.stopJerk = k.stopJerk;
        l.seg->setProtectedStopInputParams(ps);
        for (int i = 0; i < 50; ++i) segtrace::step(*l.seg, CMD_RUN);
        ASSERT_EQ(l.seg->interpStateStatus, SEG_INTERPOLATING);
        const double L = l.curve->Length();
        const double s0 = l.seg->axisPassedLength[0];
        ASSERT_GT(l.seg->lawInterpOutput.output[0].velocity, 50.0);
        CmdInputParams cmd;
        cmd.cmd = k.cmd;
        l.seg->setCmdInputParams(cmd);
        ASSERT_EQ(l.seg->stopCurTrajMotionPlanner(), 0);
        EXPECT_TRUE(l.seg->stopPlanned);
        // The ramp's cycles, driven as the base drives them.
        for (int i = 0; i < 300; ++i) l.seg->runInterp();
        const StateNew at = l.seg->currentState;
        l.seg->runInterp();
        const double s1 = l.seg->axisPassedLength[0];
        distance[c] = s1 - s0;
        EXPECT_GT(s1, s0 + 1.0);
        EXPECT_LT(s1, L - 1.0);
        EXPECT_NEAR(speedOf(l.seg->currentState), 0.0, 1e-9);
        for (int q = 0; q < 3; ++q) EXPECT_NEAR(l.seg->currentState.q[q], at.q[q], 1e-9);
        // The turn about z stops at the same share of its 20 deg as the path
        // of its length (the law's and the curve's travelled length agree
        // within 1 mm).
        const double share = 20.0 * 1.0 / L;
        EXPECT_NEAR(l.seg->currentState.q[5], 20.0 * s1 / L, share);
        EXPECT_NEAR(l.seg->currentState.q[3], 0.0, 1e-6);
        EXPECT_NEAR(l.seg->currentState.v[5], 0.0, 1e-9);

        // From rest over what is left of the curve, the turn included.
        l.seg->resumeCurRemainTrajMotionPlanner();
        EXPECT_FALSE(l.seg->detectError()) << std::hex << l.seg->errorCode;
        const SingleMotionInput& p = l.seg->motionInput.input[0];
        EXPECT_EQ(p.p0, s1);
        EXPECT_NEAR(p.p1, L, 1e-9);
        EXPECT_EQ(p.v0, 0.0);
        SingleMotionOutput law;
        l.seg->plannerCompose.getMotionPlannerMotionOutput(0, &law);
        const SingleMotionInput& rz = l.seg->motionInput.input[3];
        EXPECT_NEAR(rz.p0, l.seg->currentState.q[5], 1e-9);
        EXPECT_NEAR(rz.p1, 20.0, 1e-9);
        EXPECT_EQ(rz.v0, 0.0);
        EXPECT_EQ(rz.T, law.params[6]);
        EXPECT_GT(rz.T, 0.1);
        EXPECT_NEAR(rz.amax, p.amax / 10.0, 1e-12);
        EXPECT_FALSE(l.seg->m_segmentDone);
    }
    // The steeper protective ramp stops sooner.
    EXPECT_LT(distance[1], distance[0]);
}

// ---- look-ahead ----

// A caller's look-ahead window over its own states.
struct Window {
    StateNew pool[kLookAheadSlots];
    LookAheadResults res;
    Window() {
        for (int k = 0; k < kLookAheadSlots; ++k) res.states[k] = &pool[k];
    }
    void clear() { res.clear(); }
};

// The motion fields of a cycle, one by one; tol relative to the size.
void expectSameMotion(const StateNew& want, const StateNew& got, double tol, const std::string& where) {
    SCOPED_TRACE(where);
    const auto near = [tol](double a, double b) { return std::fabs(a - b) <= tol * (1.0 + std::fabs(a)); };
    for (int k = 0; k < 10; ++k) {
        EXPECT_PRED2(near, want.q[k], got.q[k]) << "q " << k;
        EXPECT_PRED2(near, want.v[k], got.v[k]) << "v " << k;
        EXPECT_PRED2(near, want.a[k], got.a[k]) << "a " << k;
        EXPECT_PRED2(near, want.q_eaxis[k], got.q_eaxis[k]) << "q_eaxis " << k;
        EXPECT_PRED2(near, want.v_eaxis[k], got.v_eaxis[k]) << "v_eaxis " << k;
        EXPECT_PRED2(near, want.a_eaxis[k], got.a_eaxis[k]) << "a_eaxis " << k;
    }
    EXPECT_PRED2(near, want.arm_angle, got.arm_angle);
    EXPECT_PRED2(near, want.arm_angle_v, got.arm_angle_v);
    EXPECT_PRED2(near, want.arm_angle_a, got.arm_angle_a);
    EXPECT_EQ(want.interp_type, got.interp_type);
}

const v::mbl::Vector6 kTool{1, 2, 3, 4, 5, 6};
const v::mbl::Vector6 kUser{-7, 8, -9, 10, -11, 12};

// The previous move's law for line corners, loaded before the first cycle.
void continuePreviousLaw(BezierToNew& seg) {
    SingleInterpInput in;
    SingleMotionOutput out;
    previousLaw(400.0, &in, &out);
    seg.setLastPlannerOutput(0.8, 0, in, out);
}

struct PredictionCase {
    const char* name;
    Corner corner;
    bool previousLaw;
};

TEST(BezierSegmentLookAhead, PredictsExactlyWhatTheRealCyclesProduce) {
    const PredictionCase cases[] = {
        {"right angle, to rest", with(kCorners[0], BLEND_OTHER, 0, false), false},
        {"shallow corner into a spline, leaving at speed", with(kCorners[1], BLEND_SPLINE_SPLINE, 120, false),
         false},
        {"line to line on the previous law", with(kCorners[0], BLEND_LINE_LINE, 0, false), true},
        {"orientation carried along the tangent", with(kCorners[1], BLEND_OTHER, 60, true), false},
    };
    for (const PredictionCase& k : cases) {
        SCOPED_TRACE(k.name);
        // a is asked for predictions every cycle, its twin b never.
        Loaded a = load(k.corner), b = load(k.corner);
        for (Loaded* l : {&a, &b}) {
            l->seg->setTrajCoordInfo(kTool, kUser, v::mbl::Vector6());
            if (k.previousLaw) continuePreviousLaw(*l->seg);
        }
        Window w;
        std::vector<StateNew> real;
        std::vector<std::vector<StateNew>> windows;
        int n = 0;
        do {
            segtrace::step(*a.seg, CMD_RUN);
            segtrace::step(*b.seg, CMD_RUN);
            // The real cycle does not see the predictions.
            expectSameMotion(b.seg->currentState, a.seg->currentState, 0.0, "twin, cycle " + std::to_string(n));
            ASSERT_EQ(a.seg->interpStateStatus, b.seg->interpStateStatus);
            EXPECT_EQ(a.seg->passedPathLength, b.seg->passedPathLength);
            real.push_back(a.seg->currentState);
            w.clear();
            a.seg->lookAheadRunInterp(&w.res, 0, kLookAheadSlots);
            windows.emplace_back(w.pool, w.pool + w.res.count);
            for (int s = 0; s < w.res.count; ++s) {
                EXPECT_EQ(w.res.valid[s], 1);
                EXPECT_EQ(w.pool[s].tool_frame, kTool);
                EXPECT_EQ(w.pool[s].user_frame, kUser);
            }
            EXPECT_FALSE(w.res.nextSegmentReached);
        } while (!segtrace::ended(*a.seg) && ++n < 5000);
        ASSERT_EQ(a.seg->interpStateStatus, SEG_FINISHED);
        const int last = static_cast<int>(real.size()) - 1;
        ASSERT_GT(last, 40);
        // The idle cycle has no plan and predicts nothing.
        EXPECT_TRUE(windows[0].empty());
        // Nor does the finished corner.
        EXPECT_TRUE(windows.back().empty());
        for (int N = 1; N < last; ++N) {
            const auto& win = windows[static_cast<size_t>(N)];
            // The window reaches the corner's last cycle exactly when it is
            // within reach, and stops there.
            const int want = std::min(kLookAheadSlots, last - N + 1);
            ASSERT_GT(want, 0);
            ASSERT_EQ(static_cast<int>(win.size()), want) << "cycle " << N;
            for (int s = 0; s < want; ++s)
                expectSameMotion(real[static_cast<size_t>(N + s)], win[static_cast<size_t>(s)], 1e-9,
                                 "cycle " + std::to_string(N) + " slot " + std::to_string(s));
        }
    }
}

// The following move and its segment, as the planner gives them to a corner.
struct Following {
    std::unique_ptr<TrajectoryBaseNew> seg;
    PathInputParams in;
    MotionInputParams motion;
    PathBaseNew* path = nullptr;
};

Following followingLine(const Corner& c) {
    Following f;
    f.in.pathType = PATH_LINE;
    f.in.pointsType = 1;
    f.in.rpyType = 2;
    f.in.pointCount = 2;
    for (int k = 0; k < 3; ++k) {
        f.in.points[k][0] = c.end[k];
        f.in.points[k][1] = c.end[k] + 200.0 * c.dirOut[k];
        f.in.points[3 + k][0] = f.in.points[3 + k][1] = c.rpyEnd[k];
    }
    f.in.points[5][1] += 10.0;
    for (int i = 0; i < kMaxAxes; ++i) {
        f.motion.input[i].vmax = i == 0 ? 250.0 : 60.0;
        f.motion.input[i].amax = i == 0 ? 1000.0 : 240.0;
        f.motion.input[i].jmax = i == 0 ? 20000.0 : 2000.0;
    }
    auto seg = std::make_unique<LineToNew>(6);
    f.path = new LineNew();
    seg->setTrajPath(f.path);
    f.seg = std::move(seg);
    return f;
}

Following followingJoint() {
    Following f;
    f.in.pathType = PATH_JOINT2;
    f.in.pointsType = 1;
    f.in.pointCount = 2;
    const double from[6] = {0, -30, 60, 0, 45, 0};
    const double to[6] = {40, -10, 50, 10, 30, 5};
    for (int j = 0; j < 6; ++j) {
        f.in.points[j][0] = from[j];
        f.in.points[j][1] = to[j];
    }
    for (int i = 0; i < kMaxAxes; ++i) {
        f.motion.input[i].vmax = 90.0;
        f.motion.input[i].amax = 400.0;
        f.motion.input[i].jmax = 1.0;
    }
    auto seg = std::make_unique<JointTo6New_2>();
    DefaultJointMotion defaults;
    for (int j = 0; j < 6; ++j) defaults.defaultJerk[j] = 4000.0;
    seg->setDefaultMotionParams(defaults);
    f.path = new JointNew();
    seg->setTrajPath(f.path);
    f.seg = std::move(seg);
    return f;
}

void giveFollowing(BezierToNew& corner, Following& f) {
    corner.setNextTraj(f.seg.get());
    corner.setNextTrajPath(f.path);
    corner.setNextTrajInfo(f.in, f.motion, kUser, kTool, v::mbl::Vector6());
    corner.setNextTrajLeadAxis(0, 1.0);
}

// Cycles (steps, the idle one included) a corner runs until it finishes.
int cyclesOf(const Corner& c) {
    Loaded l = load(c);
    int n = 0;
    do segtrace::step(*l.seg, CMD_RUN);
    while (!segtrace::ended(*l.seg) && ++n < 5000);
    EXPECT_EQ(l.seg->interpStateStatus, SEG_FINISHED);
    return n;
}

TEST(BezierSegmentLookAhead, HandsOverToTheFollowingSegmentAtTheEndOfTheCurve) {
    struct Case {
        const char* name;
        bool joint;
        // First cycle asked for predictions, counted back from the corner's
        // last cycle; every cycle from the start when 0.
        int askFromEnd;
    };
    const Case cases[] = {
        {"into a line, asked 12 cycles before the end", false, 11},
        {"into a line, asked every cycle", false, 0},
        {"into a joint move, asked 12 cycles before the end", true, 11},
        {"into a joint move, asked every cycle", true, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Corner c = with(kCorners[0], k.joint ? BLEND_LINE_JOINT : BLEND_OTHER, 100, false);
        const int M = cyclesOf(c);
        Loaded l = load(c);
        Following next = k.joint ? followingJoint() : followingLine(c);
        segtrace::step(*l.seg, CMD_RUN);
        // The corner's first cycle forgets any following segment.
        giveFollowing(*l.seg, next);
        const int askFrom = k.askFromEnd > 0 ? M - k.askFromEnd : 1;
        Window w;
        std::vector<StateNew> real;
        int n = 1;
        int handOverCycle = -1;
        std::vector<StateNew> handOverWindow;
        int corner = 0, f = 0;
        for (; n < 5000 && handOverCycle < 0; ++n) {
            segtrace::step(*l.seg, CMD_RUN);
            ASSERT_FALSE(segtrace::ended(*l.seg)) << "cycle " << n;
            if (n < askFrom) continue;
            w.clear();
            l.seg->lookAheadRunInterp(&w.res, 0, kLookAheadSlots);
            if (!l.seg->nextSegmentPrepared) {
                // Not yet at the end: the corner fills the whole window.
                EXPECT_EQ(w.res.count, kLookAheadSlots);
                EXPECT_EQ(next.seg->interpStateStatus, SEG_IDLE);
                EXPECT_FALSE(w.res.nextSegmentReached);
                continue;
            }
            handOverCycle = n;
            f = w.res.nextSegmentStart;
            corner = f;
            handOverWindow.assign(w.pool, w.pool + kLookAheadSlots);
        }
        ASSERT_GT(handOverCycle, 0);
        const int N = handOverCycle;
        // The corner's predictions end at its last cycle; a line corner's
        // real run ends there too (into a joint move the real corner runs
        // its law out and may take longer).
        if (!k.joint) {
            EXPECT_EQ(corner, M - N + 1);
        }
        EXPECT_GE(corner, 1);
        EXPECT_LE(corner, kLookAheadSlots);
        if (k.askFromEnd == 0) {
            EXPECT_EQ(corner, kLookAheadSlots);
        }
        EXPECT_EQ(w.res.nextSegmentReached, corner <= kLookAheadSlots - 1);
        for (int s = 0; s < kLookAheadSlots; ++s) {
            EXPECT_EQ(w.res.segmentStartMarks[s], s == f ? 1 : 0) << s;
            EXPECT_EQ(w.res.valid[s], 1) << s;
        }
        EXPECT_EQ(w.res.count, kLookAheadSlots);
        // The following segment is planned and running.
        EXPECT_EQ(next.seg->interpStateStatus, SEG_INTERPOLATING);
        EXPECT_EQ(next.seg->coordInfo[0], kUser);
        EXPECT_EQ(next.seg->coordInfo[1], kTool);
        EXPECT_EQ(next.seg->path, next.path);
        if (f < kLookAheadSlots) expectSameMotion(next.seg->currentState, handOverWindow[f], 0.0, "first slot");

        // A second call: the corner stops at its end again, the running
        // following segment fills the rest; no new hand-over.
        segtrace::step(*l.seg, CMD_RUN);
        w.clear();
        l.seg->lookAheadRunInterp(&w.res, 0, kLookAheadSlots);
        EXPECT_FALSE(w.res.nextSegmentReached);
        EXPECT_EQ(w.res.nextSegmentStart, corner - 1);
        EXPECT_EQ(w.res.segmentStartMarks[corner - 1], 1);
        EXPECT_EQ(w.res.count, kLookAheadSlots);
        for (int s = corner - 1; s < kLookAheadSlots - 1 && s + 1 < kLookAheadSlots; ++s) {
            if (s + 1 < f) continue;
            // The same following cycles, one slot earlier.
            expectSameMotion(handOverWindow[static_cast<size_t>(s + 1)], w.pool[s], 0.0,
                             "second call slot " + std::to_string(s));
        }

        // The corner's real cycles N+1 .. are what was predicted.
        for (int s = 1; s < corner && !segtrace::ended(*l.seg); ++s) {
            if (s > 1) segtrace::step(*l.seg, CMD_RUN);
            expectSameMotion(l.seg->currentState, handOverWindow[static_cast<size_t>(s)], 1e-9,
                             "corner slot " + std::to_string(s));
        }
        if (!k.joint) {
            EXPECT_EQ(l.seg->interpStateStatus, SEG_FINISHED);
            // The line starts with the corner's final path speed.
            EXPECT_NEAR(l.seg->m_nextTrajMotionIn.input[0].v0, l.seg->lawInterpOutput.output[0].velocity, 1e-9);
            EXPECT_GT(l.seg->m_nextTrajMotionIn.input[0].v0, 50.0);
        } else {
            EXPECT_EQ(l.seg->m_nextTrajMotionIn.input[0].v0, 0.0);
        }
        // The following segment's real cycles are what was predicted of it.
        for (int s = f + 1; s < kLookAheadSlots; ++s) {
            segtrace::step(*next.seg, CMD_RUN);
            expectSameMotion(next.seg->currentState, handOverWindow[static_cast<size_t>(s)], 1e-9,
                             "following slot " + std::to_string(s));
        }
    }
}

TEST(BezierSegmentLookAhead, FollowingArcLosesWhatTheCornerCutOff) {
    // An arc of radius 50 mm leaving the corner's end along its tangent,
    // given by a quarter turn; the corner takes 20 mm of it.
    Corner c = with(kCorners[0], BLEND_SPLINE_ARC, 100, false);
    c.distOut = 20.0;
    const double R = 50.0, pi = 3.14159265358979323846;
    Following next;
    next.in.pathType = PATH_ARC;
    next.in.pointsType = 1;
    next.in.rpyType = 2;
    next.in.pointCount = 3;
    const double cx = c.end[0] - R, cy = c.end[1];
    const double th[3] = {0.0, pi / 8, pi / 4};
    for (int p = 0; p < 3; ++p) {
        next.in.points[0][p] = cx + R * std::cos(th[p]);
        next.in.points[1][p] = cy + R * std::sin(th[p]);
        next.in.points[2][p] = 0.0;
        for (int k = 0; k < 3; ++k) next.in.points[3 + k][p] = c.rpyEnd[k];
    }
    next.in.arcAngle = pi / 2;
    for (int i = 0; i < kMaxAxes; ++i) {
        next.motion.input[i].vmax = i == 0 ? 250.0 : 60.0;
        next.motion.input[i].amax = i == 0 ? 1000.0 : 240.0;
        next.motion.input[i].jmax = i == 0 ? 20000.0 : 2000.0;
    }
    auto arc = std::make_unique<ArcToNew>(6);
    next.path = new ArcNew();
    // The planner computes the following path before it hands it over.
    next.path->setPathInputParams(next.in);
    ASSERT_EQ(next.path->calParams(), 0);
    arc->setTrajPath(next.path);
    next.seg = std::move(arc);

    const int M = cyclesOf(c);
    Loaded l = load(c);
    segtrace::step(*l.seg, CMD_RUN);
    giveFollowing(*l.seg, next);
    for (int n = 1; n <= M - 11; ++n) segtrace::step(*l.seg, CMD_RUN);
    Window w;
    l.seg->lookAheadRunInterp(&w.res, 0, kLookAheadSlots);
    ASSERT_TRUE(l.seg->nextSegmentPrepared);
    EXPECT_EQ(w.res.nextSegmentStart, 12);
    EXPECT_NEAR(l.seg->m_nextTrajPathInput.arcAngle, pi / 2 - 20.0 / R, 1e-9);
    // The arc starts with the corner's speed and runs the shorter angle.
    EXPECT_GT(l.seg->m_nextTrajMotionIn.input[0].v0, 50.0);
    const auto* r = dynamic_cast<const ArcOutputParams*>(next.path->getResult());
    ASSERT_NE(r, nullptr);
    EXPECT_NEAR(r->length, R * (pi / 2 - 20.0 / R), 1e-6);
    EXPECT_EQ(next.seg->interpStateStatus, SEG_INTERPOLATING);
    EXPECT_EQ(w.res.count, kLookAheadSlots);
}

TEST(BezierSegmentLookAhead, FollowingSplineIsOnlyReset) {
    const Corner c = with(kCorners[0], BLEND_LINE_SPLINE, 100, false);
    const int M = cyclesOf(c);
    Loaded l = load(c);
    Following next = followingLine(c);
    next.in.pathType = PATH_BSPLINE;
    segtrace::step(*l.seg, CMD_RUN);
    giveFollowing(*l.seg, next);
    for (int n = 1; n <= M - 11; ++n) segtrace::step(*l.seg, CMD_RUN);
    Window w;
    l.seg->lookAheadRunInterp(&w.res, 0, kLookAheadSlots);
    EXPECT_TRUE(l.seg->nextSegmentPrepared);
    EXPECT_EQ(w.res.count, 12);
    EXPECT_TRUE(w.res.nextSegmentReached);
    EXPECT_EQ(w.res.nextSegmentStart, 0);
    for (int s = 0; s < kLookAheadSlots; ++s) {
        EXPECT_EQ(w.res.segmentStartMarks[s], 0);
        EXPECT_EQ(w.res.valid[s], s < 12 ? 1 : 0) << s;
    }
    EXPECT_EQ(next.seg->interpStateStatus, SEG_IDLE);
    EXPECT_FALSE(next.seg->interpActive);
    // A later call hands over no second time.
    segtrace::step(*l.seg, CMD_RUN);
    w.clear();
    l.seg->lookAheadRunInterp(&w.res, 0, kLookAheadSlots);
    EXPECT_FALSE(w.res.nextSegmentReached);
    EXPECT_EQ(w.res.nextSegmentStart, 0);
    EXPECT_EQ(next.seg->interpStateStatus, SEG_IDLE);
}

TEST(BezierSegmentLookAhead, StaysInsideTheWindow) {
    Loaded l = load(with(kCorners[0], BLEND_OTHER, 0, false));
    Window w;
    // No plan yet: nothing predicted.
    l.seg->lookAheadRunInterp(&w.res, 0, kLookAheadSlots);
    EXPECT_EQ(w.res.count, 0);
    for (int i = 0; i < 20; ++i) segtrace::step(*l.seg, CMD_RUN);
    ASSERT_EQ(l.seg->interpStateStatus, SEG_INTERPOLATING);

    struct Case {
        const char* name;
        int start, count;
        int wantCount;  // results count afterwards; -1 untouched
    };
    const Case cases[] = {
        {"negative start", -1, 5, -1},
        {"negative count", 0, -1, -1},
        {"a window asked past its end", 25, 30, 30},
        {"from the middle", 10, 5, 15},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        w.clear();
        w.res.count = -1;
        l.seg->lookAheadRunInterp(&w.res, k.start, k.count);
        EXPECT_EQ(w.res.count, k.wantCount);
        for (int s = 0; s < kLookAheadSlots; ++s) {
            const bool in = k.wantCount >= 0 && s >= k.start && s < k.wantCount;
            EXPECT_EQ(w.res.valid[s], in ? 1 : 0) << s;
        }
    }

    // A step that predicts nothing leaves the prediction's own parameter
    // and point where they were too.
    struct Step {
        const char* name;
        int cycle, flag, slot;
        bool noState;  // the record holds no state in the slot
    };
    const Step steps[] = {
        {"cycle before the flag", 0, 1, 3, false},
        {"slot past the window", 0, 0, kLookAheadSlots, false},
        {"negative slot", 0, 0, -1, false},
        {"negative slot of a later cycle", 4, 0, -1, false},
        {"no state in the slot", 0, 0, 3, true},
    };
    for (const Step& k : steps) {
        SCOPED_TRACE(k.name);
        w.clear();
        if (k.noState) w.res.states[k.slot] = nullptr;
        const double u = l.seg->m_laU;
        const v::mbl::Vector3 point = l.seg->m_laPoint;
        InterpOutputParams out;
        EXPECT_EQ(l.seg->calLookAheadEachCycleInterpingValues(k.cycle, k.flag, &out, &w.res, k.slot), 0);
        for (int i = 0; i < kMaxAxes; ++i) {
            EXPECT_EQ(out.output[i].position, l.seg->lawInterpOutput.output[i].position);
            EXPECT_EQ(out.output[i].velocity, l.seg->lawInterpOutput.output[i].velocity);
        }
        for (int s = 0; s < kLookAheadSlots; ++s) EXPECT_EQ(w.pool[s].q[0], 0.0);
        EXPECT_EQ(l.seg->m_laU, u);
        EXPECT_EQ(l.seg->m_laPoint, point);
        if (k.noState) w.res.states[k.slot] = &w.pool[k.slot];
    }

    // The blending classes restart the prediction at the corner's start:
    // orientation rates from the orientation axes' start values.
    MotionInputParams m = l.seg->motionInput;
    const v::mbl::Vector3 rpyBefore = l.seg->prevRpy;
    l.seg->motionInput.input[1].v0 = 3.0;
    l.seg->motionInput.input[3].a0 = -7.0;
    l.seg->setLookAheadU(0.0);
    EXPECT_EQ(l.seg->m_laU, 0.0);
    EXPECT_EQ(l.seg->prevRpyRate[0], 3.0);
    EXPECT_EQ(l.seg->prevRpyAcc[2], -7.0);
    EXPECT_EQ(l.seg->prevRpy, rpyBefore);
    l.seg->motionInput = m;
}

TEST(BezierSegmentLookAhead, PredictionsAndHandOverAllocateNothing) {
    const Corner c = with(kCorners[1], BLEND_OTHER, 100, false);
    Loaded l = load(c);
    Following next = followingLine(c);
    segtrace::step(*l.seg, CMD_RUN);
    giveFollowing(*l.seg, next);
    segtrace::step(*l.seg, CMD_RUN);
    Window w;
    size_t allocations = 0;
    while (!segtrace::ended(*l.seg)) {
        brix::test::ThreadAllocScope scope;
        w.clear();
        l.seg->lookAheadRunInterp(&w.res, 0, kLookAheadSlots);
        segtrace::step(*l.seg, CMD_RUN);
        allocations += scope.count();
    }
    EXPECT_TRUE(l.seg->nextSegmentPrepared);
    EXPECT_EQ(next.seg->interpStateStatus, SEG_INTERPOLATING);
    EXPECT_EQ(allocations, 0u);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
