/*
 * Runs a real line segment and a real B-spline segment through BSplineBlend and compares each
 * blended set-point with a pose worked out here from the two segments' own states. Corner builds
 * and owns both moves and the blend. A full run calls runLine, then wire, then cycle again and
 * again, and collects the set-points in `sent`, so that differences can be taken across the start
 * of the blend. Tests of a single rule skip wire and set just the segment pointers, cycle times
 * and statuses they need. Segments are stepped by the blend itself once it is wired, so a test
 * must not step them as well until it has left the blend.
 */
#include "rtl/blend/BSplineBlend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "tpl/path/BSplineNew.h"
#include "tpl/path/LineNew.h"
#include "tpl/segment/BSplineToNew.h"
#include "tpl/segment/LineToNew.h"
#include "tpl/segment/test/SegmentTrace.h"

namespace {

using namespace v::tpl;
using segtrace::kCycle;
using segtrace::Limits;
using segtrace::Mat3;
using segtrace::Series;
using segtrace::Vec3;
using v::rtl::BSplineBlend;

// Velocity, acceleration and jerk, in that order, in mm for the paths and deg for the
// orientations. The line has no external-axis limits of its own: its motion uses kLineOri there,
// which is why the external-axis test adds kLineOri to kSplineExt.
const Limits kLinePath{250.0, 1000.0, 20000.0};
const Limits kLineOri{60.0, 240.0, 2000.0};
const Limits kSplinePath{200.0, 2000.0, 40000.0};
const Limits kSplineOri{90.0, 900.0, 20000.0};
const Limits kSplineExt{100.0, 1000.0, 20000.0};
// Far above the 250 + 200 = 450 mm/s both paths can reach together, so the limits in the tables
// above decide the speed, not this cap.
constexpr double kMaxLinVel = 5000.0;
// Ends the loops when a segment never finishes; the assertion after the loop then fails instead of
// the test hanging.
constexpr int kMaxCycles = 5000;

// ---- poses, written out independently of the blend's conversions ----

struct Pose {
    Vec3 p;  // mm
    Mat3 r;
};

Vec3 rotate(const Mat3& m, const Vec3& v) {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

Pose poseOf(const Vec3& p, const Vec3& rpyDeg) { return {p, segtrace::rotOf(rpyDeg)}; }
Pose poseOf(const StateNew& s) { return {segtrace::posOf(s), segtrace::rotOfState(s)}; }

// C * S^-1 * N as homogeneous transforms: rotation Rc Rs^T Rn, translation
// pc + Rc Rs^T (pn - ps).
Pose carried(const Pose& c, const Pose& s, const Pose& n) {
    // The transpose of a rotation is its inverse. With s unrotated and c yawed by 90 deg, a
    // displacement n.p - s.p of (60, 40, 0) is added to c.p as (-40, 60, 0). Two special cases
    // follow and have tests of their own: n equal to s gives c, and c equal to s gives n.
    const Mat3 sT = segtrace::transposed(s.r);
    return {segtrace::add(c.p, rotate(c.r, rotate(sT, segtrace::sub(n.p, s.p)))),
            segtrace::mul(c.r, segtrace::mul(sT, n.r))};
}

// Orientations are compared as matrices, because one rotation can have several angle triples: +180
// and -180 deg of yaw must count as equal. The one tolerance serves for mm and for matrix elements
// alike.
void expectPose(const StateNew& s, const Pose& want, double tol, const char* what, int cycle) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(s.q[c], want.p[c], tol) << what << " cycle " << cycle << " axis " << c;
    EXPECT_LE(segtrace::maxDiff(segtrace::rotOfState(s), want.r), tol) << what << " cycle " << cycle;
}

// Joint value i changes from a to b: angles (3 to 5, deg) the short way round.
double changeOf(int i, double b, double a) {
    // Takes the new value first. From 179 to -179 the plain difference is -358 and the remainder
    // by 360 gives 2. This holds while the true change per step stays below half a turn.
    const double d = b - a;
    return i >= 3 && i < 6 ? std::remainder(d, 360.0) : d;
}

// A series of angles (deg) made continuous across +-180.
Series unwrapped(const Series& s) {
    // Each value is placed within half a turn of the one before it in the output, not in the
    // input: 179, -179, -178 becomes 179, 181, 182.
    Series out;
    for (double x : s) out.push_back(out.empty() ? x : out.back() + std::remainder(x - out.back(), 360.0));
    return out;
}

Series column(const std::vector<StateNew>& s, int c) {
    Series out;
    for (const StateNew& x : s) out.push_back(x.q[c]);
    return out;
}

// ---- the two segments, loaded as the planner loads them ----

struct LineSpec {
    Vec3 start, end, rpyStart, rpyEnd;
};

// Both lists must have the same length: pathOf walks the points and reads rpy at the same index.
struct SplineSpec {
    std::vector<Vec3> points;
    std::vector<Vec3> rpy;
};

std::unique_ptr<PathInputParams> pathOf(const LineSpec& l) {
    auto in = std::make_unique<PathInputParams>();
    in->pathType = PATH_LINE;
    in->pointsType = 1;
    in->rpyType = 2;
    in->pointCount = 2;
    // Way-points are columns: row 0 to 2 holds the position in mm, row 3 to 5 the angles in deg,
    // and the second index is the point. lineEnd relies on the end being point 1.
    for (int c = 0; c < 3; ++c) {
        in->points[c][0] = l.start[c];
        in->points[c][1] = l.end[c];
        in->points[3 + c][0] = l.rpyStart[c];
        in->points[3 + c][1] = l.rpyEnd[c];
    }
    return in;
}

std::unique_ptr<PathInputParams> pathOf(const SplineSpec& s) {
    auto in = std::make_unique<PathInputParams>();
    in->pathType = PATH_BSPLINE;
    in->pointsType = 1;
    in->rpyType = 2;
    in->pointCount = static_cast<int32_t>(s.points.size());
    for (size_t k = 0; k < s.points.size(); ++k)
        for (int c = 0; c < 3; ++c) {
            in->points[c][k] = s.points[k][c];
            in->points[3 + c][k] = s.rpy[k][c];
        }
    return in;
}

MotionInputParams motionOf(const Limits& path, const Limits& ori, const Limits& ext) {
    MotionInputParams motion;
    for (int i = 0; i < kMaxAxes; ++i) {
        // Motion inputs are ordered by planning axis: 0 is the path, 1 to 3 the orientation, 4 and
        // up the external axes. This is not the order of the per-axis outputs, where 0 to 9 are
        // the elements of q and the external axes start at 10.
        const Limits& l = i == 0 ? path : (i < 4 ? ori : ext);
        motion.input[i].vmax = l.vmax;
        motion.input[i].amax = l.amax;
        motion.input[i].jmax = l.jmax;
    }
    return motion;
}

MaxCartMotion cartLimits() {
    MaxCartMotion cart;
    cart.maxLinVel = kMaxLinVel;
    return cart;
}

MaxEAxisMotion eaxisLimits() {
    MaxEAxisMotion e;
    for (int k = 0; k < kEAxes; ++k) {
        e.eAxisMaxVel[k] = 5000.0;
        e.eAxisMaxAcc[k] = 50000.0;
    }
    return e;
}

void step(TrajectoryBaseNew& seg, double lawStep) {
    // lawStep is how far the motion law advances, kCycle the time between two set-points. With a
    // law step of half a cycle the segment covers about half the distance per set-point, while
    // rates are still taken over kCycle. The third argument is the smallest law step allowed.
    seg.setCycleTime(lawStep, kCycle, 1e-10);
    segtrace::step(seg, CMD_RUN);
}

// A running line and a B-spline move, blended as the planner's B-spline
// corner does it.
struct Corner {
    std::unique_ptr<PathInputParams> lineIn;
    std::unique_ptr<PathInputParams> splineIn;
    std::unique_ptr<LineToNew> line;
    std::unique_ptr<BSplineNew> curve = std::make_unique<BSplineNew>();
    std::unique_ptr<BSplineToNew> spline = std::make_unique<BSplineToNew>();
    // Keeps raw pointers to line and spline, and spline keeps one to curve. Members are destroyed
    // in reverse order of declaration, so each user goes before what it points to; keep this order
    // when adding members.
    std::unique_ptr<BSplineBlend> blend;
    MotionInputParams lineMotion = motionOf(kLinePath, kLineOri, kLineOri);
    MotionInputParams splineMotion = motionOf(kSplinePath, kSplineOri, kSplineExt);
    v::mbl::Vector6 frame;
    // Read by wire, so it must be set before that call. It covers the blend only; the line is
    // switched on separately through its own setEaxisInterp.
    bool eaxisOn = false;
    // Every set-point sent out: the line's alone, then the blend's.
    std::vector<StateNew> sent;

    // diffCycle is the time the blend divides its differences by. It is apart from the cycle times
    // passed to setCycleTime, so the difference tests can hand in values that cannot be used as a
    // divisor.
    Corner(const LineSpec& l, const SplineSpec& s, double diffCycle = kCycle)
        : lineIn(pathOf(l)), splineIn(pathOf(s)), blend(std::make_unique<BSplineBlend>(diffCycle)) {
        line = segtrace::loaded<LineToNew, LineNew>(*lineIn, kLinePath, kLineOri, kMaxLinVel, 1.0);
        line->setMaxMotionParams(MaxJointMotion(), cartLimits(), eaxisLimits());
        curve->setPathInputParams(*splineIn);
        // An EXPECT, because gtest's ASSERT macros return from the function and cannot be used in
        // a constructor. A failure here therefore does not stop the test.
        EXPECT_EQ(curve->calParams(), 0);
    }

    // Leaves exactly `cycles` set-points in `sent`. The checks of the first blend cycle read the
    // last two of them to get the line's speed, so at least two cycles are needed before blending.
    void runLine(int cycles, double lawStep = kCycle) {
        for (int n = 0; n < cycles; ++n) {
            step(*line, lawStep);
            sent.push_back(line->currentState);
        }
    }

    void wire() {
        BSplineBlend& b = *blend;
        // Has to come first: reset drops both segment pointers, so a later call would undo the
        // wiring below.
        b.reset();
        b.setTrajectoryBaseNew(line.get());
        b.setPathInputParams(*lineIn);
        b.setMotionParams(lineMotion);
        BlendInputParams corner;
        corner.blendType = 15;
        b.setBlendInputParams(corner);
        b.setTrajCoordInfo(frame, frame, frame);
        spline->reset();
        spline->setTrajPath(curve.get());
        spline->setBlendInputParams(BlendInputParams());
        // Must precede setNextTrajInfo, which records the spline's start pose only when a spline
        // segment is set. In the other order the start would stay zero and every carried pose
        // would be wrong for a spline that starts elsewhere.
        b.setNextTraj(spline.get());
        b.setNextTrajInfo(*splineIn, splineMotion, frame, frame, frame);
        b.setCmdInputParams(CmdInputParams());
        b.setCycleTime(kCycle, kCycle, 1e-10);
        b.setVeloScaleInputParams(VeloScaleInputParams());
        b.setProtectedStopInputParams(ProtectedStopInputParams());
        b.setDefaultMotionParams(DefaultJointMotion());
        b.setMaxMotionParams(MaxJointMotion(), cartLimits(), eaxisLimits());
        b.setEaxisInterp(eaxisOn);
        // The planner runs the B-spline segment's first cycle ahead.
        spline->excute();
        // The first cycle of a segment only takes its start, so after this the spline still stands
        // at S. The first call of cycle() is then its second step and already moves it, which
        // means the blended output leaves the line's pose from the first blend cycle on.
        spline->updateTrajectoryState();
    }

    // One cycle of the planner's B-spline blend stage.
    void cycle(int cmd = CMD_RUN, double lawStep = kCycle) {
        BSplineBlend& b = *blend;
        b.setCycleTime(lawStep, kCycle, 1e-10);
        CmdInputParams c;
        c.cmd = cmd;
        b.setCmdInputParams(c);
        b.setMaxMotionParams(MaxJointMotion(), cartLimits(), eaxisLimits());
        b.setMotionParams(lineMotion);
        b.setTrajCoordInfo(frame, frame, frame);
        const int status = b.getInterpStateStatus();
        // A halted or finished blend is not stepped any further, but the look-ahead and the status
        // update below still run, so the status goes on following the command.
        if (status != SEG_PAUSED && status != SEG_FINISHED) b.excute();
        b.lookAhead.clear();
        b.lookAheadRunInterp(&b.lookAhead, 0, 30);
        b.updateTrajectoryState();
    }

    // Read from the way-points given to the spline and not from the blend's recorded start pose,
    // so an error in that record shows up as a wrong pose.
    Pose splineStart() const {
        return poseOf(Vec3{splineIn->points[0][0], splineIn->points[1][0], splineIn->points[2][0]},
                      Vec3{splineIn->points[3][0], splineIn->points[4][0], splineIn->points[5][0]});
    }
    Pose splineEnd() const {
        const int k = splineIn->pointCount - 1;
        return poseOf(Vec3{splineIn->points[0][k], splineIn->points[1][k], splineIn->points[2][k]},
                      Vec3{splineIn->points[3][k], splineIn->points[4][k], splineIn->points[5][k]});
    }
    Pose lineEnd() const {
        return poseOf(Vec3{lineIn->points[0][1], lineIn->points[1][1], lineIn->points[2][1]},
                      Vec3{lineIn->points[3][1], lineIn->points[4][1], lineIn->points[5][1]});
    }
};

// Tells that the segment itself has come to its end. The blend's isInterpCompleted is something
// else: it turns true with the line, while the spline may still be moving.
bool finished(const TrajectoryBaseNew& seg) { return seg.interpStateStatus == SEG_FINISHED; }

// ---- the blended motion, cycle by cycle ----

struct RunCase {
    // Also becomes the gtest name of the case, with everything but letters and digits replaced by
    // an underscore. Names must therefore differ in more than punctuation.
    const char* name;
    LineSpec line;
    SplineSpec spline;
    // Cycles the line runs alone before the blend starts.
    int aloneCycles;
    // The planner's law step (s): below the cycle under a speed override.
    double lawStep;
    // Bounds of every position axis (mm) and of every angle (deg) of the
    // whole run, from the limits of the two moves; 0: not checked.
    Limits position;
    Limits angle;
};

// A line that keeps its orientation carries the spline's displacement
// rigidly: each position axis moves at most as fast as both moves together.
const Limits kBothPaths{kLinePath.vmax + kSplinePath.vmax, kLinePath.amax + kSplinePath.amax, 0.0};
// A zero vmax switches a check off: the loops over the axes test it in their condition and then do
// not run at all.
const Limits kNone{0.0, 0.0, 0.0};

// Other tests pick cases by index: 0 for the spline that starts at the line's end, 2 for the
// turned pose, 3 for the yaw wrap. Append new cases at the end. In case 3 the line turns from 170
// to -170, which is 20 deg through 180 and not 340 deg back.
const RunCase kRunCases[] = {
    {"spline from the line's end: ends on the spline's end within both limits",
     {{0, 0, 0}, {150, 0, 0}, {0, 0, 0}, {0, 0, 0}},
     {{{150, 0, 0}, {210, 40, 0}, {270, 0, 20}, {330, -30, 0}}, {{0, 0, 0}, {5, 0, 10}, {10, 5, 20}, {10, 5, 30}}},
     100,
     kCycle,
     kBothPaths,
     // With both start orientations zero the output turns as the spline.
     {kSplineOri.vmax, 0.0, 0.0}},
    {"the same under a half speed override",
     {{0, 0, 0}, {150, 0, 0}, {0, 0, 0}, {0, 0, 0}},
     {{{150, 0, 0}, {210, 40, 0}, {270, 0, 20}, {330, -30, 0}}, {{0, 0, 0}, {5, 0, 10}, {10, 5, 20}, {10, 5, 30}}},
     150,
     0.5 * kCycle,
     kBothPaths,
     {kSplineOri.vmax, 0.0, 0.0}},
    {"spline elsewhere: its displacement carried by a turned running pose",
     {{0, 0, 0}, {120, 60, 0}, {0, 0, 90}, {0, 0, 90}},
     {{{500, 500, 100}, {560, 540, 100}, {620, 500, 120}, {680, 470, 100}},
      {{30, 0, 0}, {30, 0, 10}, {35, 5, 20}, {35, 5, 30}}},
     60,
     kCycle,
     kBothPaths,
     kNone},
    {"line turning its yaw through 180 deg while the spline translates",
     {{0, 0, 0}, {100, 0, 0}, {0, 0, 170}, {0, 0, -170}},
     {{{300, 0, 0}, {360, 30, 0}, {420, 0, 0}}, {{10, 20, 30}, {10, 20, 30}, {10, 20, 30}}},
     20,
     kCycle,
     kNone,
     // The spline keeps its start orientation: the output turns as the line.
     {kLineOri.vmax, kLineOri.amax, 0.0}},
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of RunCase.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class BSplineBlendRunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(BSplineBlendRunTest, CarriesTheSplineDisplacementOnTheRunningPose) {
    const RunCase& rc = GetParam();
    Corner k(rc.line, rc.spline);
    k.runLine(rc.aloneCycles, rc.lawStep);
    // The line must still be moving when the blend takes over. A case with too many cycles alone
    // stops here instead of testing a blend with a line at rest.
    ASSERT_EQ(k.line->interpStateStatus, SEG_INTERPOLATING);
    const StateNew beforeBlend = k.line->currentState;
    k.wire();
    BSplineBlend& b = *k.blend;
    const Pose S = k.splineStart();

    // Until the line completes: the planner's blend stage.
    int n = 0;
    int completedAt = -1;
    // Goes on past the point where the planner would leave the blend. Once the line has finished
    // it stands at its end pose, and the spline's remaining motion is carried by that fixed pose,
    // which the end check below needs.
    while (!(finished(*k.line) && finished(*k.spline)) && n < kMaxCycles) {
        ++n;
        k.cycle(CMD_RUN, rc.lawStep);
        ASSERT_EQ(b.getInterpStateStatus(), SEG_INTERPOLATING) << "cycle " << n << std::hex << " "
                                                               << k.spline->errorCode;
        const StateNew& out = b.currentState;
        // b.cycle has stepped both segments, so their current states are the C and N of this very
        // set-point, while S stays fixed for the whole run.
        expectPose(out, carried(poseOf(k.line->currentState), S, poseOf(k.spline->currentState)), 1e-9, "pose", n);
        EXPECT_EQ(out.interp_type, 1);
        for (int i = 6; i < 10; ++i) EXPECT_EQ(out.q[i], 0.0);
        // External axes not interpolated: the line's, untouched.
        for (int i = 0; i < 10; ++i) EXPECT_EQ(out.q_eaxis[i], k.line->currentState.q_eaxis[i]);

        // Backward differences over the cycle against the set-point sent
        // before, angles the short way round.
        const StateNew& prev = k.sent.back();
        for (int i = 0; i < 6; ++i) {
            // Divided by the output cycle also when the law step is halved, because one set-point
            // is sent per output cycle whatever the override. The tolerance grows with the speed:
            // at 450 mm/s it is about 4.5e-5.
            const double v = changeOf(i, out.q[i], prev.q[i]) / kCycle;
            EXPECT_NEAR(out.v[i], v, 1e-7 * (1.0 + std::fabs(v))) << "cycle " << n << " axis " << i;
            // In the first cycle prev is a set-point of the line, and its v is the line's own
            // value rather than a difference formed by the blend. The relation between two
            // reported velocities holds from the second cycle on.
            if (n > 1) {
                EXPECT_NEAR(out.a[i], (out.v[i] - prev.v[i]) / kCycle, 1e-4) << "cycle " << n << " axis " << i;
            }
            EXPECT_EQ(b.trajInterpOutput.output[i].position, out.q[i]);
            EXPECT_EQ(b.lawInterpOutput.output[i].velocity, out.v[i]);
            EXPECT_EQ(b.trajInterpOutput.output[i].acceleration, out.a[i]);
        }
        if (n == 1) {
            // No spike: the first blend cycle goes on at the line's speed;
            // they differ by what one cycle of both accelerations adds.
            const StateNew& before2 = k.sent[k.sent.size() - 2];
            for (int i = 0; i < 6; ++i) {
                const bool angle = i >= 3;
                const double lineSpeed = changeOf(i, beforeBlend.q[i], before2.q[i]) / kCycle;
                // For positions this is 1000 + 2000 = 3000 mm/s^2, for angles 240 + 900 = 1140
                // deg/s^2. Times one cycle it is the most the speed may change between the last
                // set-point of the line and the first of the blend.
                const double acc = angle ? kLineOri.amax + kSplineOri.amax : kLinePath.amax + kSplinePath.amax;
                const double jerk = angle ? kLineOri.jmax : kLinePath.jmax;
                EXPECT_NEAR(out.v[i], lineSpeed, acc * kCycle * 1.01) << "axis " << i;
                // The reference speed continues the line's as well: the first
                // acceleration stays near the two moves' accelerations.
                EXPECT_LE(std::fabs(out.a[i]), acc * 1.01 + jerk * kCycle) << "axis " << i;
            }
        }
        // Has to stay behind the last use of prev: push_back may move the vector's elements and
        // leave that reference dangling.
        k.sent.push_back(out);
        const bool completed = b.isInterpCompleted();
        // Completion follows the line alone, whatever the spline does. This is the sign on which
        // the hand-over test leaves the blend.
        EXPECT_EQ(completed, k.line->isInterpCompleted());
        if (completed && completedAt < 0) completedAt = n;
    }
    ASSERT_TRUE(finished(*k.line) && finished(*k.spline)) << std::hex << k.spline->errorCode;
    // Fails as well if completion was never reported, since completedAt is then still -1.
    EXPECT_GT(completedAt, 1);

    // The spline's end carried by the line's end pose: E * S^-1 * N(end).
    expectPose(b.currentState, carried(k.lineEnd(), S, k.splineEnd()), 1e-6, "end", n);

    // The whole run, line alone and blended, within the limits by
    // differencing the set-points (the run starts and ends at rest).
    for (int c = 0; c < 3 && rc.position.vmax > 0.0; ++c) {
        SCOPED_TRACE(c);
        const Series s = column(k.sent, c);
        // The second argument is the order of the difference: 1 gives a speed, 2 an acceleration.
        // With both paths added the limits are 450 * 1.01 = 454.5 mm/s and 3000 * 1.02 = 3060
        // mm/s^2. The series includes the cycles of the line alone, so a jump where the blend
        // starts would break them.
        EXPECT_LE(segtrace::maxDifference(s, 1), rc.position.vmax * 1.01);
        EXPECT_LE(segtrace::maxDifference(s, 2), rc.position.amax * 1.02);
    }
    for (int c = 3; c < 6 && rc.angle.vmax > 0.0; ++c) {
        SCOPED_TRACE(c);
        // Without unwrapping, the step from +180 to -180 deg would count as a turn of almost 360
        // deg in one cycle.
        const Series s = unwrapped(column(k.sent, c));
        EXPECT_LE(segtrace::maxDifference(s, 1), rc.angle.vmax * 1.01);
        if (rc.angle.amax > 0.0) {
            EXPECT_LE(segtrace::maxDifference(s, 2), rc.angle.amax * 1.02);
        }
        // Velocities as the blend reports them: never a whole turn per cycle.
        for (size_t i = static_cast<size_t>(rc.aloneCycles); i < k.sent.size(); ++i)
            ASSERT_LE(std::fabs(k.sent[i].v[c]), rc.angle.vmax * 1.01) << "set-point " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Corners, BSplineBlendRunTest, ::testing::ValuesIn(kRunCases),
                         [](const ::testing::TestParamInfo<RunCase>& info) {
                             std::string s;
                             // gtest accepts only letters, digits and underscores in a parameter
                             // name, so "line's end" becomes "line_s_end". The cast matters
                             // because std::isalnum is undefined for a negative char.
                             for (const char* p = info.param.name; *p != '\0'; ++p)
                                 s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return s;
                         });

TEST(BSplineBlendCornerTest, YawCaseCrossesTheWrap) {
    // The yaw case above only proves the short-way differences if the
    // angle numbers really jump between +180 and -180 during the blend.
    const RunCase& rc = kRunCases[3];
    Corner k(rc.line, rc.spline);
    k.runLine(rc.aloneCycles);
    k.wire();
    bool jumped = false;
    double last = k.line->currentState.q[5];
    for (int n = 0; n < kMaxCycles && !k.blend->isInterpCompleted(); ++n) {
        k.cycle();
        const double yaw = k.blend->currentState.q[5];
        // At the line's 60 deg/s the yaw really turns by a small amount per cycle, so a change of
        // more than 180 in the number can only be the wrap.
        jumped = jumped || std::fabs(yaw - last) > 180.0;
        last = yaw;
    }
    EXPECT_TRUE(jumped);
}

TEST(BSplineBlendCornerTest, HandsOverToTheSplineWithoutAJump) {
    // The planner leaves the blend when the line completes and runs the
    // spline on its own: with the spline starting at the line's end the
    // set-points go on smoothly.
    const RunCase& rc = kRunCases[0];
    Corner k(rc.line, rc.spline);
    k.runLine(rc.aloneCycles);
    k.wire();
    // Counts over both loops, so kMaxCycles limits the blend and the spline's own run together.
    int n = 0;
    while (!k.blend->isInterpCompleted() && n++ < kMaxCycles) {
        k.cycle();
        k.sent.push_back(k.blend->currentState);
    }
    ASSERT_TRUE(k.blend->isInterpCompleted());
    // The same object the blend has been stepping, neither reset nor reloaded, so it goes on from
    // where the blend left it. There is no jump because the line's end pose equals the spline's
    // start pose here: E * S^-1 is the identity, and the blended output already equals the
    // spline's own pose when the line is done.
    TrajectoryBaseNew* next = k.blend->getNextTrajectoryBaseNew();
    ASSERT_EQ(next, k.spline.get());
    while (!finished(*next) && n++ < kMaxCycles) {
        step(*next, kCycle);
        k.sent.push_back(next->currentState);
    }
    ASSERT_TRUE(finished(*next));
    for (int c = 0; c < 3; ++c) {
        const Series s = column(k.sent, c);
        EXPECT_LE(segtrace::maxDifference(s, 1), kBothPaths.vmax * 1.01) << c;
        EXPECT_LE(segtrace::maxDifference(s, 2), kBothPaths.amax * 1.02) << c;
    }
    expectPose(k.sent.back(), k.splineEnd(), 1e-6, "end", n);
}

TEST(BSplineBlendCornerTest, AllocatesNothingPerCycle) {
    const RunCase& rc = kRunCases[0];
    Corner k(rc.line, rc.spline);
    k.runLine(rc.aloneCycles);
    k.wire();
    // From the first cycle (which takes its difference reference from the
    // line) to the end of both moves.
    brix::test::ThreadAllocScope scope;
    // The set-points are not stored in `sent` here, since growth of that vector would be counted
    // too.
    int n = 0;
    while (!(finished(*k.line) && finished(*k.spline)) && n++ < kMaxCycles) k.cycle();
    EXPECT_EQ(scope.count(), 0u);
    // Shows that the count covers the whole motion and is not zero because the spline stopped
    // early.
    EXPECT_TRUE(finished(*k.spline));
}

TEST(BSplineBlendCornerTest, ExternalAxesAreCarriedLikeThePose) {
    // The line moves external axis 0 from 0 to 100 and holds axis 1 at 20;
    // the spline moves axis 0 on from 100 to 130, holds axis 1 and keeps a
    // tenth axis at its start value (5) that the line has at 0.
    const RunCase& rc = kRunCases[0];
    Corner k(rc.line, rc.spline);
    k.lineIn->eaxisPoints[0][1] = 100.0;
    k.lineIn->eaxisPoints[1][0] = 20.0;
    k.lineIn->eaxisPoints[1][1] = 20.0;
    const double splineAxis0[] = {100.0, 110.0, 120.0, 130.0};
    for (int p = 0; p < 4; ++p) {
        k.splineIn->eaxisPoints[0][p] = splineAxis0[p];
        k.splineIn->eaxisPoints[1][p] = 20.0;
        k.splineIn->eaxisPoints[9][p] = 5.0;
    }
    // Corner's constructor loaded the line before these external way-points were written, so it
    // must get its input again. The spline gets its own later, through setNextTrajInfo in wire.
    k.line->setPathInputParams(*k.lineIn);
    k.line->setEaxisInterp(true);
    k.eaxisOn = true;
    k.runLine(rc.aloneCycles);
    // Ensures that axis 0 is already moving away from its start, so the check of the first blend
    // cycle compares with a line in motion.
    ASSERT_GT(k.line->currentState.q_eaxis[0], 1.0);
    k.wire();
    BSplineBlend& b = *k.blend;
    int n = 0;
    while (!(finished(*k.line) && finished(*k.spline)) && n++ < kMaxCycles) {
        k.cycle();
        const StateNew& out = b.currentState;
        const StateNew& c = k.line->currentState;
        const StateNew& sp = k.spline->currentState;
        // External axes are carried as C + N - S, without any rotation. At the end axis 0 gives
        // 100 + 130 - 100 = 130 and axis 1 gives 20 + 20 - 20 = 20.
        EXPECT_NEAR(out.q_eaxis[0], c.q_eaxis[0] + sp.q_eaxis[0] - 100.0, 1e-12) << n;
        EXPECT_NEAR(out.q_eaxis[1], c.q_eaxis[1] + sp.q_eaxis[1] - 20.0, 1e-12) << n;
        EXPECT_EQ(out.q_eaxis[9], c.q_eaxis[9]) << n;
        const StateNew& prev = k.sent.back();
        EXPECT_NEAR(out.v_eaxis[0], (out.q_eaxis[0] - prev.q_eaxis[0]) / kCycle, 1e-7) << n;
        EXPECT_EQ(b.trajInterpOutput.output[10].position, out.q_eaxis[0]);
        if (n == 1) {
            // Goes on at the line's speed.
            const StateNew& before2 = k.sent[k.sent.size() - 2];
            const double lineSpeed = (prev.q_eaxis[0] - before2.q_eaxis[0]) / kCycle;
            EXPECT_NEAR(out.v_eaxis[0], lineSpeed, (kLineOri.amax + kSplineExt.amax) * kCycle);
            EXPECT_LE(std::fabs(out.a_eaxis[0]), (kLineOri.amax + kSplineExt.amax) * 1.01 + kLineOri.jmax * kCycle);
        }
        k.sent.push_back(out);
    }
    ASSERT_TRUE(finished(*k.spline)) << std::hex << k.spline->errorCode;
    EXPECT_NEAR(b.currentState.q_eaxis[0], 130.0, 1e-6);
    EXPECT_NEAR(b.currentState.q_eaxis[1], 20.0, 1e-6);
    // 0 + 5 - 5 = 0: an axis the spline merely holds stays where the line has it and does not jump
    // to the spline's own value of 5.
    EXPECT_EQ(b.currentState.q_eaxis[9], 0.0);
    Series e0;
    for (const StateNew& st : k.sent) e0.push_back(st.q_eaxis[0]);
    EXPECT_LE(segtrace::maxDifference(e0, 1), (kLineOri.vmax + kSplineExt.vmax) * 1.01);
    EXPECT_LE(segtrace::maxDifference(e0, 2), (kLineOri.amax + kSplineExt.amax) * 1.02);
}

// ---- the poses at the two ends of the blend ----

TEST(BSplineBlendPoseTest, SplineAtItsStartLeavesTheRunningPose) {
    // A spline segment that has not run yet takes its start in its first
    // cycle: N = S, and the output is the line's pose itself.
    const RunCase& rc = kRunCases[2];
    Corner k(rc.line, rc.spline);
    k.runLine(40);
    BSplineBlend& b = *k.blend;
    b.setTrajectoryBaseNew(k.line.get());
    // wire is not used because it would run the spline's first cycle ahead. Here that first cycle
    // falls into the excute below, which leaves the spline exactly at S.
    k.spline->setTrajPath(k.curve.get());
    b.setNextTraj(k.spline.get());
    b.setNextTrajInfo(*k.splineIn, k.splineMotion, k.frame, k.frame, k.frame);
    b.setCycleTime(kCycle, kCycle, 1e-10);
    b.excute();
    expectPose(b.currentState, poseOf(k.line->currentState), 1e-9, "running pose", 1);
}

TEST(BSplineBlendPoseTest, RunningSegmentStandingAtTheSplineStartGivesTheSpline) {
    // The line has not run yet: its first cycle holds its start, which is
    // the spline's start, so the output is the spline's own pose.
    const LineSpec l{{150, 0, 0}, {300, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    Corner k(l, kRunCases[0].spline);
    k.wire();
    k.cycle();
    expectPose(k.blend->currentState, poseOf(k.spline->currentState), 1e-9, "spline pose", 1);
    // Proves that the spline has left its start. Otherwise the comparison above would also pass
    // for a blend that just returned the line's pose.
    EXPECT_GT(segtrace::norm(segtrace::sub(segtrace::posOf(k.spline->currentState), k.splineStart().p)), 0.0);
}

// ---- the differences ----

struct DifferenceCase {
    const char* name;
    double diffCycle;
    double outputCycle;
    double minimum;
    // The divisor the differences must use.
    double divisor;
};

// A NaN makes every ordering comparison false, so a check of the form "cycle <= 0" would let it
// through, and each rate would become NaN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The divisor is chosen in steps: the cycle given to the constructor if it is a positive number,
// else the output cycle, else kDefaultCycle. Each row takes away one more of these.
const DifferenceCase kDifferenceCases[] = {
    {"the planner cycle", kCycle, kCycle, 1e-10, kCycle},
    {"a zero cycle falls back to the output cycle", 0.0, 0.002, 1e-10, 0.002},
    {"a negative cycle falls back to the output cycle", -kCycle, 0.002, 1e-10, 0.002},
    {"a cycle that is not a number falls back to the output cycle", kNaN, 0.002, 1e-10, 0.002},
    {"no cycle at all falls back to the standard cycle", 0.0, 0.0, 0.0, kDefaultCycle},
};

TEST(BSplineBlendDifferenceTest, FirstCycleAgainstTheGivenLastStateWithFiniteDivisors) {
    // The line has not run: its first cycle holds its start pose, 1, 2, 3 mm
    // and 2 deg of yaw (across +-180) away from the given last state.
    const LineSpec l{{10, 20, 30}, {110, 20, 30}, {0, 0, -179}, {0, 0, -179}};
    for (const DifferenceCase& c : kDifferenceCases) {
        SCOPED_TRACE(c.name);
        // A new corner for each case, because the given last state serves as reference for the
        // first cycle and that cycle comes only once per blend. No spline is set, so the output is
        // the line's start pose.
        Corner k(l, kRunCases[0].spline, c.diffCycle);
        BSplineBlend& b = *k.blend;
        b.setTrajectoryBaseNew(k.line.get());
        b.setCycleTime(kCycle, c.outputCycle, c.minimum);
        StateNew last;
        last.q[0] = 9.0;
        last.q[1] = 18.0;
        last.q[2] = 27.0;
        last.q[5] = 179.0;
        last.v[0] = 100.0;
        b.setLastState(last);
        b.excute();
        const StateNew& out = b.currentState;
        const double want[6] = {1.0, 2.0, 3.0, 0.0, 0.0, 2.0};
        for (int i = 0; i < 6; ++i) {
            ASSERT_TRUE(std::isfinite(out.v[i]) && std::isfinite(out.a[i]));
            EXPECT_NEAR(out.v[i], want[i] / c.divisor, 1e-9 / c.divisor) << i;
            // With a divisor of 0.002, axis 0 moves 1 mm, which gives 500 mm/s, and against the
            // given 100 mm/s that is 400 / 0.002 = 200000 mm/s^2. The other axes start from a last
            // velocity of zero. The tolerance is scaled twice by the divisor because the position
            // error is divided twice.
            EXPECT_NEAR(out.a[i], (want[i] / c.divisor - last.v[i]) / c.divisor, 1e-6 / (c.divisor * c.divisor))
                << i;
        }
    }
}

// ---- status ----

struct StatusCase {
    const char* name;
    int cmd;
    // Law step as a share of the output cycle.
    double stepShare;
    int curStatus;
    int nextStatus;
    int expected;
};

// The rules are tried in order. A pause or stop with a law step strictly below 3 % of the output
// cycle halts the blend: pauses give SEG_PAUSED, a stop gives SEG_FINISHED. Next, an error in
// either segment gives SEG_ERROR. Otherwise the blend keeps interpolating, even if the line has
// finished.
const StatusCase kStatusCases[] = {
    {"running", CMD_RUN, 1.0, SEG_INTERPOLATING, SEG_INTERPOLATING, SEG_INTERPOLATING},
    {"pause still ramping down", CMD_PAUSE, 0.5, SEG_INTERPOLATING, SEG_INTERPOLATING, SEG_INTERPOLATING},
    {"pause at exactly 3 % is not yet halted", CMD_PAUSE, 0.03, SEG_INTERPOLATING, SEG_INTERPOLATING,
     SEG_INTERPOLATING},
    {"pause below 3 %", CMD_PAUSE, 0.02, SEG_INTERPOLATING, SEG_INTERPOLATING, SEG_PAUSED},
    {"protective pause below 3 % pauses and can be resumed", CMD_PROTECTIVE_PAUSE, 0.02, SEG_INTERPOLATING,
     SEG_INTERPOLATING, SEG_PAUSED},
    {"stop below 3 %", CMD_STOP, 0.02, SEG_INTERPOLATING, SEG_INTERPOLATING, SEG_FINISHED},
    {"stop still ramping down", CMD_STOP, 0.5, SEG_INTERPOLATING, SEG_INTERPOLATING, SEG_INTERPOLATING},
    {"running segment in error", CMD_RUN, 1.0, SEG_ERROR, SEG_INTERPOLATING, SEG_ERROR},
    {"spline segment in error", CMD_RUN, 1.0, SEG_INTERPOLATING, SEG_ERROR, SEG_ERROR},
    {"halt is reported before an error", CMD_PAUSE, 0.01, SEG_ERROR, SEG_INTERPOLATING, SEG_PAUSED},
    {"finished running segment keeps the blend going", CMD_RUN, 1.0, SEG_FINISHED, SEG_INTERPOLATING,
     SEG_INTERPOLATING},
};

TEST(BSplineBlendStatusTest, FirstFittingRuleSetsTheStatus) {
    const LineSpec l{{0, 0, 0}, {100, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    for (const StatusCase& c : kStatusCases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, since an error stays in the blend until reset and would spoil
        // the cases after it.
        Corner k(l, kRunCases[0].spline);
        BSplineBlend& b = *k.blend;
        b.setTrajectoryBaseNew(k.line.get());
        b.setNextTraj(k.spline.get());
        b.setCycleTime(c.stepShare * kCycle, kCycle, 1e-10);
        CmdInputParams cmd;
        cmd.cmd = c.cmd;
        b.setCmdInputParams(cmd);
        // The statuses are written straight into the segments and no excute runs, so the case
        // tests the choice made in updateTrajectoryState alone.
        k.line->interpStateStatus = c.curStatus;
        k.spline->interpStateStatus = c.nextStatus;
        b.updateTrajectoryState();
        EXPECT_EQ(b.getInterpStateStatus(), c.expected);
    }
}

TEST(BSplineBlendStatusTest, ErrorStaysUntilReset) {
    const LineSpec l{{0, 0, 0}, {100, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    Corner k(l, kRunCases[0].spline);
    BSplineBlend& b = *k.blend;
    b.setTrajectoryBaseNew(k.line.get());
    b.setNextTraj(k.spline.get());
    b.setCycleTime(kCycle, kCycle, 1e-10);
    k.spline->interpStateStatus = SEG_ERROR;
    b.updateTrajectoryState();
    ASSERT_EQ(b.getInterpStateStatus(), SEG_ERROR);
    k.spline->interpStateStatus = SEG_INTERPOLATING;
    CmdInputParams stop;
    stop.cmd = CMD_STOP;
    b.setCmdInputParams(stop);
    // The minimum is zero too, so the law step really stays 0. With the stop command this would
    // finish a blend that is not in error; once the error is held, it wins over the halt.
    b.setCycleTime(0.0, kCycle, 0.0);
    b.updateTrajectoryState();
    EXPECT_EQ(b.getInterpStateStatus(), SEG_ERROR);
    b.reset();
    EXPECT_EQ(b.getInterpStateStatus(), SEG_IDLE);
}

// ---- wiring and forwarding ----

TEST(BSplineBlendWiringTest, WithoutSegmentsNothingCrashesAndAnswersAreNeutral) {
    BSplineBlend b(kCycle);
    b.setCycleTime(kCycle, kCycle, 1e-10);
    b.excute();
    b.updateTrajectoryState();
    b.lookAheadRunInterp(nullptr, 0, 30);
    EXPECT_EQ(b.trajPassedTime, 0.0);
    EXPECT_EQ(b.getCurrTrajType(), PATH_BSPLINE);
    EXPECT_FALSE(b.isInterpCompleted());
    EXPECT_EQ(b.getCurLeadAxisRemainTime(), 0.0);
    EXPECT_EQ(b.getMotioPlanningTime(), 0.0);
    EXPECT_EQ(b.getCurLeadAxisMotionPlanType(), AUTO_OR_NONE);
    EXPECT_TRUE(b.isReplanCanceled());
    EXPECT_TRUE(b.isLookAheadError());
    EXPECT_TRUE(b.isTargetVeloChanged());
    EXPECT_EQ(b.getTrajDof(), 0u);
    // Preset to a value other than zero, as are time, axis and the coefficient below, so that the
    // zeros expected afterwards must come from the calls.
    double length = 7.0;
    EXPECT_EQ(b.getCurLeadAxisPassedLength(&length), 0);
    EXPECT_EQ(length, 0.0);
    double time = 3.0;
    int axis = 2;
    b.getLastPlannerOutput(&time, &axis, nullptr, nullptr);
    EXPECT_EQ(time, 0.0);
    EXPECT_EQ(axis, 0);
    const v::mbl::Matrix4 t = b.getCurStateTrans();
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(t(i, j), i == j ? 1.0 : 0.0);
    b.axisSyncCoef[3] = 5.0;
    const double* coef = b.getAxisSyncCoef();
    // The getter answers for the running segment and not from the blend's own axisSyncCoef, so
    // without a segment the 5.0 set above does not appear.
    for (int i = 0; i < kMaxAxes; ++i) EXPECT_EQ(coef[i], 0.0);
    // Forwarding with nothing to forward to.
    b.setPathInputParams(PathInputParams());
    b.setMotionParams(MotionInputParams());
    b.setConstVeloMove(true);
    b.setOpt(true);
    EXPECT_TRUE(b.opt);
    // Without segments neither a halt nor an error rule fits, so the status update reports
    // interpolating; only reset leads back to SEG_IDLE.
    EXPECT_EQ(b.getInterpStateStatus(), SEG_INTERPOLATING);
}

TEST(BSplineBlendWiringTest, WithoutSplineSegmentTheOutputIsTheRunningPose) {
    const RunCase& rc = kRunCases[2];
    Corner k(rc.line, rc.spline);
    k.runLine(30);
    BSplineBlend& b = *k.blend;
    b.setTrajectoryBaseNew(k.line.get());
    b.setCycleTime(kCycle, kCycle, 1e-10);
    for (int n = 1; n <= 5; ++n) {
        b.excute();
        b.updateTrajectoryState();
        expectPose(b.currentState, poseOf(k.line->currentState), 1e-9, "running pose", n);
        // Counts from the start of the blend: the 30 cycles the line ran alone are not included.
        EXPECT_NEAR(b.trajPassedTime, n * kCycle, 1e-12);
    }
    EXPECT_EQ(b.getCurrTrajType(), PATH_LINE);
    EXPECT_EQ(b.getInterpStateStatus(), SEG_INTERPOLATING);
}

TEST(BSplineBlendWiringTest, NextInfoRecordsTheSplineStartOnlyWithASplineSegment) {
    const RunCase& rc = kRunCases[2];
    Corner k(rc.line, rc.spline);
    BSplineBlend& b = *k.blend;
    v::mbl::Vector6 tool, user, base;
    tool[0] = 1.0;
    user[1] = 2.0;
    base[5] = 3.0;
    b.setNextTrajInfo(*k.splineIn, k.splineMotion, tool, user, base);
    // Without a spline segment the start pose is not recorded, yet the frames are stored: row 0
    // holds the tool, row 1 the user and row 2 the base frame. The info therefore has to be given
    // again once the segment is set.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(b.nextStartPose[i], 0.0);
    EXPECT_EQ(b.nextCoordInfo[0][0], 1.0);
    EXPECT_EQ(b.nextCoordInfo[1][1], 2.0);
    EXPECT_EQ(b.nextCoordInfo[2][5], 3.0);

    b.setNextTraj(k.spline.get());
    b.setNextTrajInfo(*k.splineIn, k.splineMotion, tool, user, base);
    // Way-point 0 (500, 500, 100) mm, (30, 0, 0) deg in m and rad.
    const double want[6] = {0.5, 0.5, 0.1, 30.0 * v::mbl::deg2rad, 0.0, 0.0};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(b.nextStartPose[i], want[i], 1e-15) << i;
    EXPECT_EQ(k.spline->pathInput.pointCount, 4);
    EXPECT_EQ(k.spline->coordInfo[2][5], 3.0);
}

TEST(BSplineBlendWiringTest, ResetUnwiresAndCycleTimesReachBothSegments) {
    const RunCase& rc = kRunCases[0];
    Corner k(rc.line, rc.spline);
    BSplineBlend& b = *k.blend;
    b.setTrajectoryBaseNew(k.line.get());
    b.setNextTraj(k.spline.get());
    // The law step lies below the minimum and is raised to it, 1e-12 to 1e-10, and both segments
    // must receive the raised value.
    b.setCycleTime(1e-12, 0.002, 1e-10);
    EXPECT_EQ(b.lawCycleTime, 1e-10);
    EXPECT_EQ(b.outputCycleTime, 0.002);
    // The casts give both list elements the same base pointer type, without which the type of the
    // braced list could not be deduced.
    for (TrajectoryBaseNew* seg : {static_cast<TrajectoryBaseNew*>(k.line.get()),
                                   static_cast<TrajectoryBaseNew*>(k.spline.get())}) {
        EXPECT_EQ(seg->lawCycleTime, 1e-10);
        EXPECT_EQ(seg->outputCycleTime, 0.002);
    }
    b.setCycleTime(kCycle, kCycle, 1e-10);
    b.excute();
    b.updateTrajectoryState();
    ASSERT_GT(b.trajPassedTime, 0.0);
    EXPECT_EQ(b.getTrajectoryBaseNew(), k.line.get());
    // Only forgets the pointers. The segments belong to the corner and stay usable.
    b.reset();
    EXPECT_EQ(b.getTrajectoryBaseNew(), nullptr);
    EXPECT_EQ(b.getNextTrajectoryBaseNew(), nullptr);
    EXPECT_EQ(b.getInterpStateStatus(), SEG_IDLE);
    EXPECT_EQ(b.trajPassedTime, 0.0);
}

TEST(BSplineBlendWiringTest, PerAxisOutputsFollowTheOutputState) {
    const RunCase& rc = kRunCases[0];
    Corner k(rc.line, rc.spline);
    k.runLine(rc.aloneCycles);
    k.wire();
    for (int n = 0; n < 10; ++n) k.cycle();
    BSplineBlend& b = *k.blend;
    SingleInterpOutput s;
    for (unsigned i = 0; i < static_cast<unsigned>(kMaxAxes); ++i) {
        ASSERT_EQ(b.getCurInterpValuesBasedOnIndex(i, &s), 0);
        // Indices 0 to 9 read q and v, 10 and up the external axes from 0, so index 12 is external
        // axis 2.
        const bool joint = i < 10;
        const unsigned j = joint ? i : i - 10;
        EXPECT_EQ(s.position, joint ? b.currentState.q[j] : b.currentState.q_eaxis[j]) << i;
        EXPECT_EQ(s.velocity, joint ? b.currentState.v[j] : b.currentState.v_eaxis[j]) << i;
    }
    s.position = 5.0;
    // kMaxAxes is the first index out of range. The call still returns 0 and clears the output, so
    // a caller cannot tell from the return value that the index was out of range.
    EXPECT_EQ(b.getCurInterpValuesBasedOnIndex(kMaxAxes, &s), 0);
    EXPECT_EQ(s.position, 0.0);
    // The lead axis is the line's: its path axis, x here.
    b.getCurLeadAxisInterpValues(&s);
    EXPECT_EQ(s.position, b.currentState.q[k.line->getCurLeadAxis()]);
}

}  // namespace
