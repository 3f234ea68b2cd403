#include "tpl/segment/SpiralTo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "AllocCounter.h"
#include "RowName.h"
#include "SegmentTrace.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::tpl;
using segtrace::Limits;
using segtrace::Mat3;
using segtrace::Series;
using segtrace::Vec3;
using segtrace::kCycle;
using v::mbl::PI;

using segtrace::add;
using segtrace::dot;
using segtrace::norm;
using segtrace::posOf;
using segtrace::sub;
Vec3 turnBy(const Mat3& m, const Vec3& p) {
    return {dot({m[0][0], m[0][1], m[0][2]}, p), dot({m[1][0], m[1][1], m[1][2]}, p),
            dot({m[2][0], m[2][1], m[2][2]}, p)};
}

struct Pose {
    double v[6];
    Vec3 position() const { return {v[0], v[1], v[2]}; }
};

struct SpiralMove {
    const char* name;
    Pose centre;
    Pose start;
    double turns;
    double rise;       // mm along the centre's z axis
    double endRadius;  // mm
    Limits path{200.0, 1000.0, 20000.0};
    double speedScale = 1.0;
};

// The spiral of a move written from its definition: share f of the move
// (0 .. 1) turns the start point by 2 pi N f about the centre's z axis,
// changes its radius linearly to the end radius and lifts it by f times the
// rise. The path parameter is the length of the helix of N f turns whose
// radius is the mean of the radii at 0 and f.
struct Geometry {
    explicit Geometry(const SpiralMove& m)
        : R(segtrace::rotOf({m.centre.v[3], m.centre.v[4], m.centre.v[5]})),
          c(m.centre.position()),
          N(m.turns),
          r1(m.endRadius),
          h(m.rise) {
        const Vec3 q0 = turnBy(segtrace::transposed(R), sub(m.start.position(), c));
        r0 = std::hypot(q0[0], q0[1]);
        z0 = q0[2];
        a0 = std::atan2(q0[1], q0[0]);
    }
    Vec3 point(double f) const {
        const double r = r0 + (r1 - r0) * f, phi = a0 + 2 * v::mbl::PI * N * f;
        return add(c, turnBy(R, {r * std::cos(phi), r * std::sin(phi), z0 + h * f}));
    }
    double param(double f) const {
        const double around = v::mbl::PI * N * f * (r0 + r0 + (r1 - r0) * f), up = h * f;
        return std::sqrt(around * around + up * up);
    }
    double length() const { return param(1.0); }
    // f at path parameter s, by plain bisection.
    double shareAt(double s) const {
        double lo = 0.0, hi = 1.0;
        for (int i = 0; i < 200; ++i) {
            const double mid = 0.5 * (lo + hi);
            (param(mid) < s ? lo : hi) = mid;
        }
        return 0.5 * (lo + hi);
    }
    // f of a point on the spiral, from its angle unwrapped against the
    // previous share (or from its height when the spiral has no turns).
    double shareOf(const Vec3& p, double previous) const {
        const Vec3 q = turnBy(segtrace::transposed(R), sub(p, c));
        if (N == 0.0) return (q[2] - z0) / h;
        const double turn = 2 * v::mbl::PI;
        double a = std::atan2(q[1], q[0]) - a0;
        const double want = previous * turn * N;
        a += turn * std::round((want - a) / turn);
        return a / (turn * N);
    }
    // The largest ratio of the true speed along the spiral to the rate of
    // its path parameter (radial growth and the varying rise angle make the
    // point run a little faster than the parameter).
    double speedRatio() const {
        double worst = 1.0;
        const int n = 400;
        for (int k = 1; k < n; ++k) {
            const double f = double(k) / n, df = 1e-6;
            const double rate = (param(f + df) - param(f - df)) / (2 * df);
            const double r = r0 + (r1 - r0) * f;
            const double tangential = 2 * v::mbl::PI * N * r;
            const double speed = std::sqrt(tangential * tangential + (r1 - r0) * (r1 - r0) + h * h);
            worst = std::max(worst, speed / rate);
        }
        return worst;
    }

    Mat3 R;
    Vec3 c;
    double N, r1, h, r0 = 0, z0 = 0, a0 = 0;
};

std::unique_ptr<PathInputParams> pathOf(const SpiralMove& m) {
    auto in = std::make_unique<PathInputParams>();
    in->pathType = PATH_SPIRAL;
    in->pointsType = 1;
    in->pointCount = 2;
    for (int c = 0; c < 6; ++c) {
        in->points[c][0] = m.start.v[c];
        in->points[c][1] = m.centre.v[c];
    }
    in->spiralRev = m.turns;
    in->spiralAxisLength = m.rise;
    in->spiralTargetRadius = m.endRadius;
    return in;
}

// A segment loaded the way the planner loads one.
std::unique_ptr<SpiralTo> spiralFor(const SpiralMove& m) {
    auto seg = std::make_unique<SpiralTo>();
    seg->setPathInputParams(*pathOf(m));
    MotionInputParams motion;
    for (int i = 0; i < kMaxAxes; ++i) {
        motion.input[i].vmax = m.path.vmax;
        motion.input[i].amax = m.path.amax;
        motion.input[i].jmax = m.path.jmax;
    }
    seg->setMotionParams(motion);
    VeloScaleInputParams scale;
    scale.targetScale = m.speedScale;
    seg->setVeloScaleInputParams(scale);
    seg->setCycleTime(kCycle, kCycle, 1e-10);
    return seg;
}

struct Sample {
    StateNew state;
    SingleInterpOutput lead;
};

struct MoveRun {
    std::vector<Sample> samples;
    void add(const SpiralTo& seg) { samples.push_back({seg.currentState, seg.lawInterpOutput.output[0]}); }
    void runUntilEnd(SpiralTo& seg, int cmd, int maxCycles = 8000) {
        int n = 0;
        do {
            segtrace::step(seg, cmd);
            add(seg);
        } while (!segtrace::ended(seg) && ++n < maxCycles);
    }
};

Vec3 velOf(const StateNew& s) { return {s.v[0], s.v[1], s.v[2]}; }

// Every state on the spiral with the start orientation; the path parameter
// recovered from the positions within the law's limits and the Cartesian
// axes within the limit speed times the geometry's speed ratio. The turn
// search stops within kSearchTolerance of the length, so the differences
// carry up to that much noise per sample. The last micrometre is put onto
// the end point at once; the limits are checked up to there and the end
// point on its own.
void checkOnSpiral(const SpiralMove& m, const MoveRun& run, bool reachEnd) {
    const Geometry g(m);
    const double endWindow = SpiralTo::kEndTolerance * 1000.0;
    const double noise = SpiralTo::kSearchTolerance * 1000.0;
    Series along, x, y, z;
    double f = 0.0;
    bool snapped = false;
    for (size_t n = 0; n < run.samples.size(); ++n) {
        const StateNew& st = run.samples[n].state;
        const Vec3 p = posOf(st);
        f = g.shareOf(p, f);
        ASSERT_GE(f, -1e-9) << "cycle " << n;
        ASSERT_LE(f, 1.0 + 1e-9) << "cycle " << n;
        ASSERT_LE(norm(sub(p, g.point(f))), 1e-6) << "cycle " << n;
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(st.q[3 + k], m.start.v[3 + k], 1e-9) << "cycle " << n;
        snapped = snapped || std::fabs(g.length() - run.samples[n].lead.position) < endWindow;
        if (snapped) continue;
        along.push_back(g.param(f));
        x.push_back(p[0]);
        y.push_back(p[1]);
        z.push_back(p[2]);
    }
    Limits lim = m.path;
    lim.vmax = lim.vmax * m.speedScale + 2 * noise / kCycle;
    lim.amax += 4 * noise / (kCycle * kCycle);
    lim.jmax += 8 * noise / (kCycle * kCycle * kCycle);
    // Every run starts at rest; cut before the end it need not end at rest.
    const auto fromRest = [](const Series& s) {
        Series d(4, s.front());
        d.insert(d.end(), s.begin(), s.end());
        return d;
    };
    {
        SCOPED_TRACE("path parameter");
        const Series a = fromRest(along);
        EXPECT_LE(segtrace::maxRawDifference(a, 1), lim.vmax);
        EXPECT_LE(segtrace::maxRawDifference(a, 2), lim.amax);
        EXPECT_LE(segtrace::maxRawDifference(a, 3), lim.jmax);
    }
    const double top = m.path.vmax * m.speedScale * g.speedRatio() * (1 + 1e-6) + 2 * noise / kCycle;
    EXPECT_LE(segtrace::maxRawDifference(fromRest(x), 1), top);
    EXPECT_LE(segtrace::maxRawDifference(fromRest(y), 1), top);
    EXPECT_LE(segtrace::maxRawDifference(fromRest(z), 1), top);
    if (!reachEnd) return;
    const StateNew& last = run.samples.back().state;
    const Vec3 end = g.point(1.0);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(last.q[k], end[k], 1e-9);
        EXPECT_EQ(last.v[k], 0.0);
        EXPECT_EQ(last.a[k], 0.0);
    }
    EXPECT_NEAR(g.shareOf(posOf(last), f), 1.0, 1e-12);
}

const Pose kFlatCentre{{0, 0, 0, 0, 0, 0}};
// Centre turned about all three axes; the start point lies off its axis.
const Pose kTiltedCentre{{-20, 35, 410, 25, -40, 70}};
const Pose kTiltedStart{{10, 20, 400, 170, 10, -30}};
const Pose kTurnedCentre{{100, 200, 300, 90, 0, 0}};
const Pose kTurnedStart{{130, 195, 340, 10, 20, 30}};

// ---- construction ----

TEST(SpiralToTest, ConstructedAxesAndKind) {
    SpiralTo seg;
    EXPECT_EQ(seg.getCurrTrajType(), PATH_SPIRAL);
    EXPECT_EQ(seg.axisCount, 4u);
    EXPECT_EQ(seg.getTrajDof(), 13u);
    EXPECT_EQ(seg.motionInput.axis_count, 13);
    EXPECT_EQ(seg.spiralParam, 0.0);
    EXPECT_EQ(seg.lookAheadSpiralParam, 0.0);
    ASSERT_NE(seg.spiral, nullptr);
    EXPECT_EQ(seg.path, seg.spiral);
}

// ---- whole moves ----

class SpiralMoveTest : public ::testing::TestWithParam<SpiralMove> {};

TEST_P(SpiralMoveTest, FollowsTheSpiralToItsEndWithinItsLimits) {
    const SpiralMove& m = GetParam();
    auto seg = spiralFor(m);
    MoveRun run;
    run.runUntilEnd(*seg, CMD_RUN);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    checkOnSpiral(m, run, true);

    // The point of every cycle is the spiral's point at the lead's path
    // length, by the closed form and by the path itself.
    const Geometry g(m);
    Spiral reference;
    reference.setPathInputParams(*pathOf(m));
    ASSERT_EQ(reference.calParams(), 0);
    EXPECT_NEAR(seg->axisLength[0], g.length(), 1e-9);
    for (size_t n = 0; n < run.samples.size(); ++n) {
        const Sample& s = run.samples[n];
        const Vec3 p = posOf(s.state);
        const bool atEnd = g.length() - s.lead.position < SpiralTo::kEndTolerance * 1000.0;
        ASSERT_LE(norm(sub(p, g.point(atEnd ? 1.0 : g.shareAt(s.lead.position)))), 1e-5) << "cycle " << n;
        // The path's own query puts the last 0.1 mm onto the end point.
        if (g.length() - s.lead.position > 0.1) {
            const v::mbl::Vector3 q = reference.pathPoint(s.lead.position);
            ASSERT_LE(norm(sub(p, {q[0], q[1], q[2]})), 1e-5) << "cycle " << n;
        }
        // The velocity is the lead speed along a unit tangent that turns
        // with the spiral's sense.
        // Without turns the straight line is longer than the parameter
        // (its length is the rise alone): the velocity is the line's own.
        // In the last micrometre the point rests on the end.
        const double stretch =
            atEnd ? 0.0 : (m.turns == 0.0 ? std::hypot(g.r1 - g.r0, g.h) / std::fabs(g.h) : 1.0);
        if (n + 1 < run.samples.size()) {
            const Vec3 v = velOf(s.state);
            ASSERT_NEAR(norm(v), stretch * std::fabs(s.lead.velocity), 1e-9 * (1 + norm(v))) << "cycle " << n;
            const double acc = stretch * std::fabs(s.lead.acceleration);
            ASSERT_NEAR(norm({s.state.a[0], s.state.a[1], s.state.a[2]}), acc, 1e-9 * (1 + acc)) << "cycle " << n;
            if (m.turns != 0.0 && s.lead.velocity > 1.0) {
                const double f = g.shareAt(s.lead.position);
                const double ahead = std::min(1.0, f + 1e-6);
                const Vec3 chord = sub(g.point(ahead), g.point(f));
                ASSERT_GT(dot(chord, v), 0.0) << "cycle " << n;
            }
        }
    }
    EXPECT_EQ(seg->trajInterpOutput.output[0].position, run.samples.back().lead.position);
    EXPECT_EQ(seg->axisPassedLength[0], run.samples.back().lead.position);
}

INSTANTIATE_TEST_SUITE_P(
    Moves, SpiralMoveTest,
    ::testing::Values(
        SpiralMove{"FlatCircleOfThreeTurns", kFlatCentre, {{50, 0, 0, 180, 0, 0}}, 3.0, 0.0, 50.0},
        SpiralMove{"GrowingRisingTilted", kTiltedCentre, kTiltedStart, 2.5, 40.0, 80.0},
        SpiralMove{"ClockwiseShrinkingDescending", kTurnedCentre, kTurnedStart, -2.0, -30.0, 10.0},
        SpiralMove{"HelixOfConstantRadius", kFlatCentre, {{0, 30, 5, 0, 0, 90}}, 4.0, 100.0, 30.0},
        SpiralMove{"PartTurnHalfSpeed", kTiltedCentre, kTiltedStart, 0.7, 0.0, 5.0, {200, 1000, 20000}, 0.5},
        // Without turns the move is the straight line from the start radius
        // to the end radius and up the rise.
        SpiralMove{"NoTurnsStraightRise", kTiltedCentre, kTiltedStart, 0.0, 50.0, 20.0}),
    tpltest::RowName());

TEST(SpiralToTest, ClockwiseSpiralTurnsBackwardsAndRisesWithTheHeight) {
    const SpiralMove m{"Clockwise", kFlatCentre, {{40, 0, 0, 0, 0, 0}}, -1.5, 20.0, 40.0};
    auto seg = spiralFor(m);
    MoveRun run;
    run.runUntilEnd(*seg, CMD_RUN);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    double previousAngle = 0.0, previousZ = 0.0;
    for (size_t n = 1; n < run.samples.size(); ++n) {
        const StateNew& st = run.samples[n].state;
        double a = std::atan2(st.q[1], st.q[0]);
        a += 2 * v::mbl::PI * std::round((previousAngle - a) / (2 * v::mbl::PI));
        ASSERT_LE(a, previousAngle + 1e-12) << n;
        ASSERT_GE(st.q[2], previousZ - 1e-12) << n;
        // Seen from +z the clockwise tangent is (sin, -cos) at angle a.
        if (run.samples[n].lead.velocity > 1.0) {
            const double along = st.v[0] * std::sin(a) - st.v[1] * std::cos(a);
            ASSERT_GT(along, 0.0) << n;
            ASSERT_GT(st.v[2], 0.0) << n;
        }
        previousAngle = a;
        previousZ = st.q[2];
    }
    EXPECT_NEAR(previousAngle, -1.5 * 2 * v::mbl::PI, 1e-9);
    EXPECT_NEAR(previousZ, 20.0, 1e-9);
}

TEST(SpiralToTest, CircleVelocityIsTangentialWithTheLeadSpeed) {
    const SpiralMove m{"Circle", kFlatCentre, {{0, -25, 7, 0, 0, 0}}, 1.0, 0.0, 25.0};
    auto seg = spiralFor(m);
    MoveRun run;
    run.runUntilEnd(*seg, CMD_RUN);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    for (const Sample& s : run.samples) {
        const Vec3 radial{s.state.q[0], s.state.q[1], 0.0};
        ASSERT_NEAR(norm(radial), 25.0, 1e-9);
        ASSERT_NEAR(s.state.q[2], 7.0, 1e-12);
        ASSERT_NEAR(dot(velOf(s.state), radial), 0.0, 1e-9);
        ASSERT_EQ(s.state.v[2], 0.0);
    }
}

// ---- stop, pause, resume ----

using segtrace::HaltRow;

class SpiralHaltTest : public ::testing::TestWithParam<HaltRow> {};

TEST_P(SpiralHaltTest, HaltsOnTheSpiralAndAPauseResumesToTheSameEnd) {
    const HaltRow& row = GetParam();
    const SpiralMove m{row.name, kTiltedCentre, kTiltedStart, 2.0, 30.0, 60.0};
    auto seg = spiralFor(m);
    MoveRun run;
    int n = 0;
    while (seg->getCurLeadAxisInterpPhase() != PHASE_CONST_VELOCITY || n < 3) {
        segtrace::step(*seg, CMD_RUN);
        run.add(*seg);
        ASSERT_LT(++n, 2000);
    }
    run.runUntilEnd(*seg, row.command);
    const Geometry g(m);
    EXPECT_LT(run.samples.back().lead.position, g.length() - 1.0);
    if (row.command == CMD_STOP) {
        EXPECT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
        checkOnSpiral(m, run, false);
        return;
    }
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_PAUSED);
    const Vec3 held = posOf(run.samples.back().state);
    for (int k = 0; k < 10; ++k) {
        segtrace::step(*seg, row.command);
        run.add(*seg);
        EXPECT_EQ(posOf(seg->currentState), held);
    }
    segtrace::step(*seg, CMD_RESUME);
    run.add(*seg);
    run.runUntilEnd(*seg, CMD_RUN);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    checkOnSpiral(m, run, true);
}

INSTANTIATE_TEST_SUITE_P(Commands, SpiralHaltTest,
                         ::testing::Values(HaltRow{"Pause", CMD_PAUSE}, HaltRow{"Stop", CMD_STOP},
                                           HaltRow{"ProtectivePause", CMD_PROTECTIVE_PAUSE}),
                         tpltest::RowName());

TEST(SpiralToTest, TooShortSpiralEndsAtOnceWhereItStarts) {
    // Start on the axis, end radius 0, no rise: nothing to travel.
    const SpiralMove m{"Short", kFlatCentre, {{0, 0, 0, 0, 0, 0}}, 2.0, 0.0, 0.0};
    auto seg = spiralFor(m);
    MoveRun run;
    run.runUntilEnd(*seg, CMD_RUN, 10);
    EXPECT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    EXPECT_EQ(seg->spiral->getError(), spiral_error::kTooShort);
    EXPECT_EQ(seg->spiralResult.length, 0.0);
    EXPECT_EQ(seg->axisLength[0], 0.0);
    EXPECT_LE(run.samples.size(), 3u);
    for (const Sample& s : run.samples)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(s.state.q[k], 0.0);
}

TEST(SpiralToTest, ReplanKeepsTheGeometryAndReseedsTheLookAhead) {
    const SpiralMove m{"Replan", kFlatCentre, {{50, 0, 0, 0, 0, 0}}, 2.0, 10.0, 30.0};
    auto seg = spiralFor(m);
    for (int n = 0; n < 100; ++n) segtrace::step(*seg, CMD_RUN);
    const double length = seg->axisLength[0];
    // A changed input is not taken while a replan keeps the running move.
    auto other = pathOf(m);
    other->spiralRev = 5.0;
    seg->setPathInputParams(*other);
    seg->replanRequested = true;
    seg->lookAheadSpiralParam = 1.9;
    EXPECT_EQ(seg->calCurvePosCoeffs(), 0);
    EXPECT_EQ(seg->axisLength[0], length);
    EXPECT_EQ(seg->spiralResult.turns, 2.0);
    seg->calcMotionLawParam();
    EXPECT_EQ(seg->lookAheadSpiralParam, seg->spiralParam);
    EXPECT_GT(seg->spiralParam, 0.0);
}

// ---- motion-law preparation ----

TEST(SpiralToTest, LeadLawInputFromTheMoveAndTheSpeedScale) {
    struct Row {
        const char* name;
        double v0, a0, v1, scale, passed, length;
        // Expected lead input after preparation.
        double wantA0, wantV0, wantVmax, wantV1, wantAmax;
        bool failed;
    };
    // Limits 200 mm/s, 1000 mm/s^2, 20000 mm/s^3.
    const Row rows[] = {
        {"at rest", 0, 0, 0, 1.0, 0, 500, 0, 0, 200, 0, 1000, false},
        {"backwards start speed takes its size", -50, 200, 0, 1.0, 10, 500, -200, 50, 200, 0, 1000, false},
        {"half scale halves the speed", 0, 0, 150, 0.5, 0, 500, 0, 0, 100, 100, 1000, false},
        {"start above the limit raises it", 250, 0, 300, 1.0, 0, 5000, 0, 250, 250, 200, 1000, false},
        // 50 mm/s^2 over the limit goes within 2.5 ms at 20000 mm/s^3.
        {"start acceleration kept", 100, 1050, 0, 1.0, 0, 500, 1050, 100, 200, 0, 1050, false},
        // 200 mm/s cannot stop within 1 mm: the end speed is given up.
        {"cannot stop", 200, 0, 0, 1.0, 99, 100, 0, 200, 200, 0, 200.0 * 200.0 / 1.0, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SpiralTo seg;
        seg.setCycleTime(kCycle, kCycle, 1e-10);
        VeloScaleInputParams scale;
        scale.targetScale = r.scale;
        seg.setVeloScaleInputParams(scale);
        seg.axisLength[0] = r.length;
        seg.axisPassedLength[0] = r.passed;
        SingleMotionInput& in = seg.motionInput.input[0];
        in.v0 = r.v0;
        in.a0 = r.a0;
        in.v1 = r.v1;
        in.vmax = 200.0;
        in.amax = 1000.0;
        in.jmax = 20000.0;
        seg.spiralParam = 0.5;
        seg.calcMotionLawParam();
        EXPECT_TRUE(seg.leadAxisDefined);
        EXPECT_EQ(seg.leadAxis, 0u);
        EXPECT_EQ(seg.spiralParam, 0.0);
        EXPECT_EQ(in.p0, r.passed);
        EXPECT_EQ(in.p1, r.length);
        EXPECT_EQ(in.a0, r.wantA0);
        EXPECT_EQ(in.v0, r.wantV0);
        EXPECT_NEAR(in.vmax, r.wantVmax, 1e-12);
        // The reachability check keeps a relative margin of its own.
        EXPECT_NEAR(in.v1, r.wantV1, 1e-6 * r.wantV1 + 1e-9);
        EXPECT_NEAR(in.amax, r.wantAmax, 1e-9);
        EXPECT_EQ(in.cycle, kCycle);
        EXPECT_EQ(seg.replanFailed, r.failed);
    }
}

// ---- look-ahead ----

TEST(SpiralToTest, LookAheadPredictsTheComingCyclesEveryCycle) {
    const SpiralMove m{"Ahead", kTiltedCentre, kTiltedStart, 1.5, 25.0, 45.0};
    auto seg = spiralFor(m);
    const v::mbl::Vector6 tool{1, 2, 3, 4, 5, 6}, user{7, 8, 9, 10, 11, 12}, base;
    seg->setTrajCoordInfo(tool, user, base);
    for (int n = 0; n < 20; ++n) segtrace::step(*seg, CMD_RUN);
    // Predicted every cycle like the planner does: each prediction starts
    // behind where the previous one ended.
    std::vector<StateNew> predicted;
    for (int n = 0; n < 200 && !segtrace::ended(*seg); ++n) {
        if (!predicted.empty()) {
            for (int c = 0; c < 6; ++c) {
                // Both searches stop within a nanometre of the length.
                ASSERT_NEAR(predicted[1].q[c], seg->currentState.q[c], 1e-5) << n;
                ASSERT_NEAR(predicted[1].v[c], seg->currentState.v[c], 1e-5) << n;
            }
        }
        const StateNew now = seg->currentState;
        const double param = seg->spiralParam;
        seg->lookAheadRunInterp(&seg->lookAhead, 0, kLookAheadSlots);
        ASSERT_EQ(seg->lookAhead.count, kLookAheadSlots);
        for (int c = 0; c < 6; ++c) ASSERT_EQ(seg->currentState.q[c], now.q[c]);
        ASSERT_EQ(seg->spiralParam, param);
        for (int c = 0; c < 6; ++c) ASSERT_NEAR(seg->lookAhead.states[0]->q[c], now.q[c], 1e-5);
        predicted.assign(1, *seg->lookAhead.states[0]);
        predicted.push_back(*seg->lookAhead.states[1]);
        ASSERT_EQ(predicted[1].tool_frame, tool);
        ASSERT_EQ(predicted[1].user_frame, user);
        ASSERT_EQ(predicted[1].interp_type, 1);
        segtrace::step(*seg, CMD_RUN);
    }
}

TEST(SpiralToTest, LookAheadOutsideItsSlotsReturnsTheCurrentOutput) {
    const SpiralMove m{"Slots", kFlatCentre, {{50, 0, 0, 0, 0, 0}}, 1.0, 0.0, 50.0};
    auto seg = spiralFor(m);
    for (int n = 0; n < 30; ++n) segtrace::step(*seg, CMD_RUN);
    struct Row {
        const char* name;
        int cycle, flag, index;
    };
    const Row rows[] = {{"index past the slots", 0, 0, kLookAheadSlots}, {"negative step", 0, 1, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        for (StateNew& st : seg->lookAheadPool) st.q[0] = -123.0;
        InterpOutputParams work;
        EXPECT_EQ(seg->calLookAheadEachCycleInterpingValues(r.cycle, r.flag, &work, &seg->lookAhead, r.index), 0);
        EXPECT_EQ(work.output[0].position, seg->lawInterpOutput.output[0].position);
        EXPECT_EQ(work.output[0].velocity, seg->lawInterpOutput.output[0].velocity);
        for (const StateNew& st : seg->lookAheadPool) EXPECT_EQ(st.q[0], -123.0);
    }
    EXPECT_EQ(seg->calOptCycleInterpingValues(seg->lawInterpOutput.output[0]), 0);
}

// ---- the point of a lead state ----

TEST(SpiralToTest, EndOfTheSpiralIsExactAndAtRest) {
    const SpiralMove m{"End", kTurnedCentre, kTurnedStart, 2.25, -15.0, 70.0};
    auto seg = spiralFor(m);
    segtrace::step(*seg, CMD_RUN);
    segtrace::step(*seg, CMD_RUN);
    const Geometry g(m);
    struct Row {
        const char* name;
        double offset;  // mm from the end
        bool atRest;
    };
    const Row rows[] = {{"on the end", 0.0, true}, {"within a micrometre", 0.0009, true},
                        {"two micrometres before", 0.002, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SingleInterpOutput lead;
        lead.position = g.length() - r.offset;
        lead.velocity = 12.0;
        lead.acceleration = -30.0;
        v::mbl::Vector3 p, v, a;
        EXPECT_EQ(seg->calSpiralInterpValue(lead, p, v, a, false), 0);
        EXPECT_EQ(seg->getError(), 0);
        const Vec3 want = r.atRest ? g.point(1.0) : g.point(g.shareAt(lead.position));
        EXPECT_LE(norm(sub({p[0], p[1], p[2]}, want)), r.atRest ? 1e-9 : 1e-5);
        EXPECT_EQ(norm({v[0], v[1], v[2]}) == 0.0, r.atRest);
        EXPECT_EQ(norm({a[0], a[1], a[2]}) == 0.0, r.atRest);
        if (r.atRest) {
            EXPECT_EQ(seg->spiralParam, m.turns);
        }
    }
}

// ---- equation solvers ----

TEST(SpiralToTest, EquationSolversFindTheRealRootsInTheirOrder) {
    struct Row {
        const char* name;
        double a, b, c, d, e;
        int degree;
        SpiralTo::RootRecord want;
    };
    const Row rows[] = {
        {"quadratic two roots", 1, -3, 2, 0, 0, 2, {2, 2, 1, 0, 0}},
        {"quadratic complex", 1, 0, 1, 0, 0, 2, {0, 0, 0, 0, 0}},
        {"linear", 0, 2, -4, 0, 0, 2, {1, 2, 0, 0, 0}},
        {"constant only", 0, 0, 1, 0, 0, 2, {0, 0, 0, 0, 0}},
        {"cubic three distinct", 1, -6, 11, -6, 0, 3, {3, 1, 3, 2, 0}},
        {"cubic triple root", 1, -3, 3, -1, 0, 3, {3, 1, 1, 1, 0}},
        {"cubic one real", 1, 0, 0, -8, 0, 3, {1, 2, 0, 0, 0}},
        {"cubic double root", 1, -4, 5, -2, 0, 3, {3, 2, 1, 1, 0}},
        {"cubic falls to quadratic", 0, 1, -3, 2, 0, 3, {2, 2, 1, 0, 0}},
        {"quartic pure", 1, 0, 0, 0, -16, 4, {2, 2, -2, 0, 0}},
        {"quartic pure no roots", 1, 0, 0, 0, 16, 4, {0, 0, 0, 0, 0}},
        {"quartic falls to cubic", 0, 1, -6, 11, -6, 4, {3, 1, 3, 2, 0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SpiralTo::RootRecord got{};
        if (r.degree == 2) got = SpiralTo::roots_quadratic_equation(r.a, r.b, r.c);
        if (r.degree == 3) got = SpiralTo::roots_cubic_equation(r.a, r.b, r.c, r.d);
        if (r.degree == 4) got = SpiralTo::roots_quartic_equation(r.a, r.b, r.c, r.d, r.e);
        for (int k = 0; k < 5; ++k) EXPECT_NEAR(got[k], r.want[k], 1e-9) << k;
    }
}

TEST(SpiralToTest, QuarticWithFourRealRootsFindsThemAll) {
    struct Row {
        const char* name;
        double a, b, c, d, e;
        std::vector<double> roots;  // ascending
    };
    const Row rows[] = {
        {"one to four", 1, -10, 35, -50, 24, {1, 2, 3, 4}},
        {"biquadratic", 1, 0, -5, 0, 4, {-2, -1, 1, 2}},
        {"scaled, shifted", 2, -4, -22, 24, 0, {-3, 0, 1, 4}},
        {"two real two complex", 1, 0, 0, 0, -1, {-1, 1}},
        {"no real roots", 1, 0, 2, 0, 1 + 1e-3, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const SpiralTo::RootRecord got = SpiralTo::roots_quartic_equation(r.a, r.b, r.c, r.d, r.e);
        ASSERT_EQ(got[0], static_cast<double>(r.roots.size()));
        std::vector<double> found(got.begin() + 1, got.begin() + 1 + r.roots.size());
        std::sort(found.begin(), found.end());
        for (size_t k = 0; k < r.roots.size(); ++k) EXPECT_NEAR(found[k], r.roots[k], 1e-7) << k;
        for (size_t k = 1 + r.roots.size(); k < 5; ++k) EXPECT_EQ(got[k], 0.0);
    }
}

// ---- real time ----

TEST(SpiralToTest, CyclesAllocateNothing) {
    const SpiralMove m{"NoHeap", kTiltedCentre, kTiltedStart, 1.5, 20.0, 40.0};
    auto seg = spiralFor(m);
    MoveRun warm;
    warm.runUntilEnd(*seg, CMD_RUN);
    seg->reset();
    v::mbl::Vector3 p, v, a;
    SingleInterpOutput lead;
    lead.position = 10.0;
    const size_t before = brix::test::threadAllocations();
    int n = 0;
    for (; n < 4000 && seg->getInterpStateStatus() != SEG_FINISHED; ++n) {
        const int cmd = n > 100 && n < 200 ? CMD_PAUSE : (n >= 200 ? CMD_RESUME : CMD_RUN);
        segtrace::step(*seg, cmd);
        seg->lookAheadRunInterp(&seg->lookAhead, 0, kLookAheadSlots);
        seg->calSpiralInterpValue(lead, p, v, a, true);
    }
    EXPECT_EQ(brix::test::threadAllocations(), before);
    EXPECT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    EXPECT_GT(n, 200);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
