#include "tpl/segment/ArcToNew.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "AllocCounter.h"
#include "RowName.h"
#include "SegmentTrace.h"
#include "tpl/path/ArcNew.h"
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
using segtrace::cross;
using segtrace::dot;
using segtrace::norm;
using segtrace::posOf;
using segtrace::rotOfState;
using segtrace::scale;
using segtrace::sub;
using segtrace::unit;

// Rotation by angle (rad) about a unit axis (Rodrigues), built here rather
// than through the library.
Mat3 rotAbout(const Vec3& k, double angle) {
    const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
    return Mat3{{{t * k[0] * k[0] + c, t * k[0] * k[1] - s * k[2], t * k[0] * k[2] + s * k[1]},
                 {t * k[0] * k[1] + s * k[2], t * k[1] * k[1] + c, t * k[1] * k[2] - s * k[0]},
                 {t * k[0] * k[2] - s * k[1], t * k[1] * k[2] + s * k[0], t * k[2] * k[2] + c}}};
}

// A circle given by centre, orthonormal plane basis (u, w) and radius; the
// moves below place their way points at chosen angles on it, so centre,
// axis, angles and lengths are known without solving anything.
struct Circle {
    Vec3 centre, u, w;
    double r;
    Vec3 at(double a) const { return add(centre, add(scale(r * std::cos(a), u), scale(r * std::sin(a), w))); }
};

const Circle kFlat{{100, 0, 0}, {1, 0, 0}, {0, 1, 0}, 100.0};

Circle tilted(const Vec3& centre, double r) { return Circle{centre, unit({1, 2, 2}), unit({2, 1, -2}), r}; }

struct ArcMove {
    const char* name;
    Circle circle;
    // Angles of start, via and end point on the circle (rad); the travel
    // runs from a0 towards aEnd (which may lie beyond a2 for a full circle
    // or a given angle).
    double a0, a1, a2;
    Vec3 rpyStart;
    Vec3 rpyEnd;
    int oriMode = 0;
    PathType type = PATH_ARC;
    double arcAngle = 0.0;
    Limits path{250.0, 1000.0, 20000.0};
    Limits ori{60.0, 240.0, 2000.0};
    double maxLinVel = 1000.0;
    double speedScale = 1.0;

    // Signed travel (rad) about the circle's u x w axis.
    double travel() const {
        const double sign = a2 > a0 ? 1.0 : -1.0;
        if (type == PATH_FULL_CIRCLE) return sign * 2 * v::mbl::PI;
        if (arcAngle >= 0.001) return sign * arcAngle;
        return a2 - a0;
    }
    double length() const { return std::fabs(travel()) * circle.r; }
    Vec3 axis() const { return scale(travel() > 0 ? 1.0 : -1.0, cross(circle.u, circle.w)); }
    Vec3 end() const { return circle.at(a0 + travel()); }
};

std::unique_ptr<PathInputParams> pathOf(const ArcMove& m) {
    auto in = std::make_unique<PathInputParams>();
    in->pathType = m.type;
    in->pointsType = 1;
    in->rpyType = 2;
    in->pointCount = 3;
    in->arcOriMode = m.oriMode;
    in->arcAngle = m.arcAngle;
    const Vec3 p[3] = {m.circle.at(m.a0), m.circle.at(m.a1), m.circle.at(m.a2)};
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c) {
            in->points[c][k] = p[k][c];
            // The via point's orientation is not used.
            in->points[3 + c][k] = k == 0 ? m.rpyStart[c] : m.rpyEnd[c];
        }
    return in;
}

std::unique_ptr<ArcToNew> arcFor(const ArcMove& m) {
    return segtrace::loaded<ArcToNew, ArcNew>(*pathOf(m), m.path, m.ori, m.maxLinVel, m.speedScale);
}

struct MoveRun {
    std::vector<StateNew> states;
    std::vector<int> pointIndex;
    int runUntilEnd(TrajectoryBaseNew& seg, int cmd, int maxCycles = 8000) {
        int n = 0;
        do {
            segtrace::step(seg, cmd);
            states.push_back(seg.currentState);
            pointIndex.push_back(seg.getTrajectoryInterpPointIndex());
        } while (!segtrace::ended(seg) && ++n < maxCycles);
        return n;
    }
};


// Arc length travelled to p: the angle from the start about the move's axis
// (unwrapped against the previous sample, so that full turns count).
double arcLengthAt(const ArcMove& m, const Vec3& p, double previous) {
    const Vec3 x = unit(sub(m.circle.at(m.a0), m.circle.centre));
    const Vec3 y = cross(m.axis(), x);
    const Vec3 d = sub(p, m.circle.centre);
    double a = std::atan2(dot(d, y), dot(d, x));
    const double turn = 2 * v::mbl::PI;
    a += turn * std::round((previous / m.circle.r - a) / turn);
    return a * m.circle.r;
}

// The orientation each rule gives at arc length s.
Mat3 expectedRotation(const ArcMove& m, double s) {
    const Mat3 start = segtrace::rotOf(m.rpyStart);
    if (m.oriMode == 1) return start;
    if (m.oriMode >= 2) return segtrace::mul(rotAbout(m.axis(), s / m.circle.r), start);
    const Mat3 goal = segtrace::rotOf(m.rpyEnd);
    const Vec3 delta = segtrace::rpyOf(segtrace::mul(segtrace::transposed(start), goal));
    const double f = s / m.length();
    return segtrace::mul(start, segtrace::rotOf({f * delta[0], f * delta[1], f * delta[2]}));
}

// Checks every state of a run: on the circle and in its plane, arc length
// within [0, length] and its differences within pathLimits, the orientation
// on its rule, the centripetal acceleration towards the centre; with
// reachEnd the exact end point and end orientation.
void checkArc(const ArcMove& m, const MoveRun& run, const Limits& pathLimits, bool reachEnd) {
    const Vec3 z = m.axis();
    Series along;
    double s = 0.0;
    for (size_t n = 0; n < run.states.size(); ++n) {
        const StateNew& st = run.states[n];
        const Vec3 p = posOf(st);
        const Vec3 d = sub(p, m.circle.centre);
        ASSERT_NEAR(norm(d), m.circle.r, 1e-6) << "cycle " << n;
        ASSERT_NEAR(dot(d, z), 0.0, 1e-6) << "cycle " << n;
        s = arcLengthAt(m, p, s);
        ASSERT_GE(s, -1e-9) << "cycle " << n;
        ASSERT_LE(s, m.length() + 1e-9) << "cycle " << n;
        along.push_back(s);
        ASSERT_LE(segtrace::maxDiff(rotOfState(st), expectedRotation(m, s)), 1e-9) << "cycle " << n;
        // Centripetal part: |v|^2 / r towards the centre.
        const Vec3 v{st.v[0], st.v[1], st.v[2]};
        const Vec3 an{st.normal_acc[0], st.normal_acc[1], st.normal_acc[2]};
        const Vec3 want = scale(-dot(v, v) / (m.circle.r * m.circle.r), d);
        ASSERT_LE(norm(sub(an, want)), 1e-9 * (1 + norm(want))) << "cycle " << n;
        // The velocity is the path speed along the tangent.
        ASSERT_NEAR(dot(v, d), 0.0, 1e-9 * (1 + norm(v)) * m.circle.r) << "cycle " << n;
    }
    segtrace::expectWithin(along, pathLimits, "arc length");
    if (!reachEnd) return;
    ASSERT_FALSE(run.states.empty());
    const StateNew& last = run.states.back();
    const Vec3 end = m.end();
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(last.q[c], end[c], 1e-9);
    EXPECT_NEAR(along.back(), m.length(), 1e-9);
    EXPECT_LE(segtrace::maxDiff(rotOfState(last), expectedRotation(m, m.length())), 1e-9);
    if (m.oriMode == 0) {
        EXPECT_LE(segtrace::maxDiff(rotOfState(last), segtrace::rotOf(m.rpyEnd)), 1e-9);
    }
}

// ---- construction ----

TEST(ArcToNewTest, ConstructedAxesAndKind) {
    ArcToNew six(6), seven(7);
    EXPECT_EQ(six.getTrajDof(), 19u);
    EXPECT_EQ(six.motionInput.axis_count, 19);
    EXPECT_EQ(six.getCurrTrajType(), PATH_ARC);
    EXPECT_EQ(six.axisCount, 4u);
    EXPECT_EQ(seven.axisCount, 5u);
    EXPECT_EQ(six.getError(), 0);
    EXPECT_NE(dynamic_cast<ArcOutputParams*>(six.pathOut), nullptr);
    EXPECT_EQ(six.getArcParams(), six.pathOut);
}

// ---- whole moves ----

class ArcMoveTest : public ::testing::TestWithParam<ArcMove> {};

TEST_P(ArcMoveTest, ReachesItsEndOnTheCircleWithinItsLimits) {
    const ArcMove& m = GetParam();
    auto seg = arcFor(m);
    MoveRun run;
    run.runUntilEnd(*seg, CMD_RUN);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    checkArc(m, run, m.path, true);
    // The orientation axes follow the path and stay within their own limits
    // (mode 0; a path that took the lead over from a turn runs with its jerk
    // floor instead of the turn's shape); the held orientation has no rates
    // at all.
    if (m.oriMode == 0 && seg->leadAxisPosCoeff == 1.0) {
        const Mat3 start = segtrace::rotOf(m.rpyStart);
        Series inc[3];
        for (const StateNew& st : run.states) {
            const Vec3 d = segtrace::rpyOf(segtrace::mul(segtrace::transposed(start), rotOfState(st)));
            for (int k = 0; k < 3; ++k) inc[k].push_back(d[k]);
        }
        for (const Series& one : inc) segtrace::expectWithin(one, m.ori, "orientation");
    }
    if (m.oriMode == 1) {
        for (const StateNew& st : run.states)
            for (int k = 3; k < 6; ++k) {
                ASSERT_EQ(st.v[k], 0.0);
                ASSERT_EQ(st.a[k], 0.0);
            }
    }
    if (m.oriMode >= 2) {
        // Unwrapped: no component jumps by a turn, and the rates are the
        // backward differences of the angles.
        for (size_t n = 1; n < run.states.size(); ++n)
            for (int k = 3; k < 6; ++k) {
                const double step = run.states[n].q[k] - run.states[n - 1].q[k];
                ASSERT_LT(std::fabs(step), 5.0) << n;
                if (run.states[n].interp_type == 1 && n + 1 < run.states.size()) {
                    ASSERT_NEAR(run.states[n].v[k], step / kCycle, 1e-6) << n;
                }
            }
    }
    EXPECT_EQ(seg->getCurLeadAxis(), 0u);
    EXPECT_NEAR(seg->passedPathLength, m.length(), 1e-9);
    // The via point is reported once passed, the end once reached.
    const double viaLength = std::fabs(m.a1 - m.a0) * m.circle.r;
    double s = 0.0;
    for (size_t n = 0; n + 1 < run.states.size(); ++n) {
        s = arcLengthAt(m, posOf(run.states[n]), s);
        if (s < viaLength - 1e-6) {
            ASSERT_EQ(run.pointIndex[n], 0) << n;
        }
        if (s > viaLength + 1e-6 && m.type == PATH_ARC && m.arcAngle == 0.0) {
            ASSERT_GE(run.pointIndex[n], 1) << n;
        }
    }
    EXPECT_EQ(run.pointIndex.back(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Moves, ArcMoveTest,
    ::testing::Values(
        ArcMove{"HalfCircleClockwise", kFlat, v::mbl::PI, v::mbl::PI / 2, 0.0, {180, 0, 0}, {180, 0, 0}},
        ArcMove{"ReflexArcInATiltedPlane", tilted({300, -200, 500}, 120.0), 0.3, 2.0, 0.3 + 5.0, {170, 5, 30},
                {160, 10, 45}},
        ArcMove{"SmallArcWithTurnBelowCruise", tilted({0, 400, 300}, 15.0), -1.0, -0.4, 0.6, {10, 20, 30},
                {14, 17, 42}},
        ArcMove{"HeldOrientation", kFlat, v::mbl::PI, v::mbl::PI / 2, 0.0, {170, 10, -20}, {150, 30, 10}, 1},
        ArcMove{"CarriedAroundHalfCircle", kFlat, v::mbl::PI, v::mbl::PI / 2, 0.0, {0, 0, 0}, {0, 0, 0}, 2},
        ArcMove{"CarriedTiltedTool", tilted({-100, 50, 250}, 80.0), 0.0, 1.5, 4.0, {150, -20, 60}, {0, 0, 0},
                2},
        ArcMove{"FullCircleCarried", kFlat, v::mbl::PI, v::mbl::PI / 2, 0.0, {180, 0, 90}, {0, 0, 0}, 2, PATH_FULL_CIRCLE},
        ArcMove{"FullCircleInterpolated", tilted({0, 0, 600}, 60.0), 0.5, 1.5, 2.5, {180, 0, 0}, {180, 0, 0}, 0,
                PATH_FULL_CIRCLE},
        ArcMove{"GivenQuarterHeld", kFlat, v::mbl::PI, v::mbl::PI / 2, 0.0, {180, 0, 0}, {0, 0, 0}, 1, PATH_ARC, v::mbl::PI / 2},
        ArcMove{"GivenMoreThanATurn", tilted({50, 50, 50}, 40.0), 0.0, 1.0, 2.0, {0, 90 - 30, 0}, {0, 0, 0}, 2,
                PATH_ARC, 7.0}),
    tpltest::RowName());

TEST(ArcToNewTest, CarriedHalfCircleEndsTurnedAboutMinusZ) {
    // The worked example: start orientation (0, 0, 0), travel clockwise
    // seen from +z; the tool ends turned by -180 deg about z, reached
    // continuously from 0 instead of jumping to +180.
    const ArcMove m{"Carried", kFlat, v::mbl::PI, v::mbl::PI / 2, 0.0, {0, 0, 0}, {0, 0, 0}, 2};
    auto seg = arcFor(m);
    MoveRun run;
    run.runUntilEnd(*seg, CMD_RUN);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    EXPECT_NEAR(run.states.back().q[5], -180.0, 1e-6);
    double lowest = 0.0;
    for (const StateNew& st : run.states) lowest = std::min(lowest, st.q[5]);
    EXPECT_GE(lowest, -180.0 - 1e-6);
    const v::mbl::Vector3 end = seg->getArcOrientionByCircle();
    EXPECT_LE(segtrace::maxDiff(segtrace::rotOf({end[0], end[1], end[2]}), rotAbout({0, 0, 1}, -v::mbl::PI)), 1e-12);
}

using segtrace::SpeedRow;

class ArcSpeedTest : public ::testing::TestWithParam<SpeedRow> {};

TEST_P(ArcSpeedTest, CruisesAtTheScaledAndCappedSpeed) {
    const SpeedRow& row = GetParam();
    ArcMove m{row.name, tilted({0, 0, 0}, 200.0), 0.0, 1.0, 3.0, {0, 0, 0}, {0, 0, 0}};
    m.speedScale = row.speedScale;
    m.maxLinVel = row.maxLinVel;
    auto seg = arcFor(m);
    MoveRun run;
    run.runUntilEnd(*seg, CMD_RUN);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    Limits lim = m.path;
    lim.vmax = row.cruise;
    checkArc(m, run, lim, true);
    Series s;
    double prev = 0.0;
    for (const StateNew& st : run.states) s.push_back(prev = arcLengthAt(m, posOf(st), prev));
    EXPECT_GE(segtrace::maxDifference(s, 1), row.cruise * (1 - 1e-6));
    EXPECT_GE(seg->motionInput.input[0].jmax, 15000.0);
}

INSTANTIATE_TEST_SUITE_P(Speeds, ArcSpeedTest, ::testing::ValuesIn(segtrace::kSpeedRows), tpltest::RowName());

TEST(ArcToNewTest, FaultyArcEndsInTheErrorState) {
    struct Row {
        const char* name;
        Vec3 p0, p1, p2;
        int code;
    };
    const Row rows[] = {
        {"collinear", {0, 0, 0}, {100, 0, 0}, {200, 0, 0}, arc_error::kCollinear},
        {"end on start", {0, 0, 0}, {100, 100, 0}, {0, 0, 0}, arc_error::kPointsTooClose},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ArcMove m{r.name, kFlat, v::mbl::PI, v::mbl::PI / 2, 0.0, {0, 0, 0}, {0, 0, 0}};
        auto seg = arcFor(m);
        auto in = pathOf(m);
        const Vec3 p[3] = {r.p0, r.p1, r.p2};
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c) in->points[c][k] = p[k][c];
        seg->path->setPathInputParams(*in);
        EXPECT_EQ(seg->path->calParams(), r.code);
        seg->setPathInputParams(*in);
        MoveRun run;
        run.runUntilEnd(*seg, CMD_RUN, 10);
        EXPECT_EQ(seg->getInterpStateStatus(), SEG_ERROR);
        EXPECT_EQ(seg->getError(), r.code);
        for (const StateNew& st : run.states)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(st.q[c], r.p0[c]);
    }
}

// ---- the lead axis ----

struct LeadRow {
    const char* name;
    double radius;
    int oriMode;
    bool pathTakesOver;
};

class ArcLeadTest : public ::testing::TestWithParam<LeadRow> {};

TEST_P(ArcLeadTest, PathLeadsUnlessTheArcIsTooShortToTakeOver) {
    // A 90 deg turn about z along an arc of one radian.
    const LeadRow& row = GetParam();
    const Circle c{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, row.radius};
    const ArcMove m{row.name, c, 0.0, 0.5, 1.0, {0, 0, 0}, {0, 0, 90}, row.oriMode};
    auto seg = arcFor(m);
    MoveRun run;
    run.runUntilEnd(*seg, CMD_RUN);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    checkArc(m, run, m.path, true);
    if (row.oriMode != 0) {
        // Only the path can lead a held or carried orientation.
        EXPECT_EQ(seg->getCurLeadAxis(), 0u);
        EXPECT_TRUE(seg->leadAxisDefined);
        EXPECT_EQ(seg->leadAxisPosCoeff, 1.0);
        return;
    }
    if (row.pathTakesOver) {
        // The path follows a law stretched to the turn's duration (its jerk
        // kept at the floor), and the turn follows the path.
        EXPECT_EQ(seg->getCurLeadAxis(), 0u);
        EXPECT_GT(seg->leadAxisPosCoeff, 0.0);
        EXPECT_LT(seg->leadAxisPosCoeff, 1.0);
        EXPECT_GE(seg->motionInput.input[0].jmax, 15000.0);
        return;
    }
    EXPECT_EQ(seg->getCurLeadAxis(), 3u);
    EXPECT_EQ(seg->leadAxisPosCoeff, 1.0);
    // The turn leads at its own limits: the double-S time with vmax and
    // amax reached.
    const Mat3 start = segtrace::rotOf(m.rpyStart);
    Series turn;
    for (const StateNew& st : run.states) {
        const Vec3 inc = segtrace::rpyOf(segtrace::mul(segtrace::transposed(start), rotOfState(st)));
        turn.push_back(inc[2]);
    }
    segtrace::expectWithin(turn, m.ori, "turn");
    const double d = 90.0;
    const Limits& o = m.ori;
    ASSERT_GE(d, o.vmax * (o.vmax / o.amax + o.amax / o.jmax));
    const double T = d / o.vmax + o.vmax / o.amax + o.amax / o.jmax;
    EXPECT_NEAR(seg->getCurTrajPassedTime(), T, 2 * kCycle + 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ArcLeadTest,
                         ::testing::Values(LeadRow{"ArcOfOneAndAHalfMillimetres", 1.5, 0, false},
                                           LeadRow{"ArcJustOverTwoMillimetres", 2.001, 0, true},
                                           LeadRow{"LongerArc", 20.0, 0, true},
                                           LeadRow{"ShortArcHeldOrientation", 1.5, 1, false},
                                           LeadRow{"ShortArcCarriedOrientation", 1.5, 2, false}),
                         tpltest::RowName());

// ---- stop, pause, resume ----

struct HaltRow {
    const char* name;
    int command;
    int oriMode;
};

class ArcHaltTest : public ::testing::TestWithParam<HaltRow> {};

TEST_P(ArcHaltTest, HaltsOnTheCircleAndAPauseResumesToTheSameEnd) {
    const HaltRow& row = GetParam();
    const ArcMove m{row.name, tilted({200, 100, 400}, 150.0), 0.0, 1.2, 3.5, {180, 0, 0}, {180, 0, 25}, row.oriMode};
    auto seg = arcFor(m);
    MoveRun run;
    int n = 0;
    while (seg->getCurLeadAxisInterpPhase() != PHASE_CONST_VELOCITY || n < 3) {
        segtrace::step(*seg, CMD_RUN);
        run.states.push_back(seg->currentState);
        ASSERT_LT(++n, 2000);
    }
    run.runUntilEnd(*seg, row.command);
    double at = 0.0;
    for (const StateNew& st : run.states) at = arcLengthAt(m, posOf(st), at);
    EXPECT_LT(at, m.length() - 1.0);
    if (row.command == CMD_STOP) {
        EXPECT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
        checkArc(m, run, m.path, false);
        return;
    }
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_PAUSED);
    const Vec3 held = posOf(run.states.back());
    for (int k = 0; k < 10; ++k) {
        segtrace::step(*seg, row.command);
        run.states.push_back(seg->currentState);
        EXPECT_EQ(posOf(seg->currentState), held);
    }
    segtrace::step(*seg, CMD_RESUME);
    run.states.push_back(seg->currentState);
    run.runUntilEnd(*seg, CMD_RUN);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    checkArc(m, run, m.path, true);
    if (row.oriMode < 2) return;
    // The carried orientation's rates are the backward differences of every
    // moving cycle, also across the pause and the resume.
    for (size_t k = 1; k < run.states.size(); ++k) {
        const StateNew& a = run.states[k - 1];
        const StateNew& b = run.states[k];
        if (posOf(a) == posOf(b)) continue;
        for (int c = 3; c < 6; ++c) ASSERT_NEAR(b.v[c], (b.q[c] - a.q[c]) / kCycle, 1e-6) << "cycle " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, ArcHaltTest,
                         ::testing::Values(HaltRow{"Pause", CMD_PAUSE, 0}, HaltRow{"Stop", CMD_STOP, 0},
                                           HaltRow{"PauseCarried", CMD_PAUSE, 2},
                                           HaltRow{"PauseHeld", CMD_PAUSE, 1}),
                         tpltest::RowName());

// ---- restoring an interrupted arc ----

TEST(ArcToNewTest, RestoredArcContinuesFromTheCurrentPose) {
    struct Row {
        const char* name;
        PathType type;
        // Share of the arc run before the restore.
        double share;
        // The via point is replaced by the middle of the rest.
        bool newVia;
    };
    const Row rows[] = {
        {"full circle after 30 percent", PATH_FULL_CIRCLE, 0.3, false},
        {"full circle after 60 percent", PATH_FULL_CIRCLE, 0.6, true},
        {"arc before its via point", PATH_ARC, 0.2, false},
        {"arc after its via point", PATH_ARC, 0.7, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Via point at half a turn: a circle's via is passed at 50 percent,
        // the arc's (three quarters of a turn) at two thirds.
        ArcMove m{row.name, tilted({100, 200, 300}, 50.0), 0.0, v::mbl::PI, 1.5 * v::mbl::PI, {0, 0, 0}, {0, 0, 0}, 2, row.type};
        auto seg = arcFor(m);
        for (int n = 0; seg->passedPathLength < row.share * m.length(); ++n) {
            ASSERT_LT(n, 4000);
            segtrace::step(*seg, CMD_RUN);
        }
        const double passed = seg->passedPathLength;
        const Vec3 here = posOf(seg->currentState);
        auto in = pathOf(m);
        for (int c = 0; c < 10; ++c) in->points[c][0] = seg->currentState.q[c];
        seg->setPathInputParams(*in);
        EXPECT_EQ(seg->recalcPathInfo(), 0);
        EXPECT_TRUE(seg->pathRecalced);
        EXPECT_EQ(seg->pathInput.pathType, PATH_ARC);
        EXPECT_EQ(seg->passedPathBase, passed);
        EXPECT_EQ(seg->axisPassedLength[0], 0.0);
        const Vec3 via{seg->pathInput.points[0][1], seg->pathInput.points[1][1], seg->pathInput.points[2][1]};
        const Vec3 wantVia = row.newVia ? m.circle.at(m.a0 + (passed + 0.5 * (m.length() - passed)) / m.circle.r)
                                        : m.circle.at(m.a1);
        EXPECT_LE(norm(sub(via, wantVia)), 1e-9);
        const Vec3 end{seg->pathInput.points[0][2], seg->pathInput.points[1][2], seg->pathInput.points[2][2]};
        EXPECT_LE(norm(sub(end, m.end())), 1e-9);
        // The new arc runs from here over what was left of the old one.
        const ArcOutputParams& a = *seg->getArcParams();
        EXPECT_LE(norm(sub(Vec3{a.startPoint[0], a.startPoint[1], a.startPoint[2]}, here)), 0.0);
        EXPECT_NEAR(a.radius, m.circle.r, 1e-9);
        EXPECT_NEAR(a.length, m.length() - passed, 1e-6);
        EXPECT_NEAR(seg->axisLength[0], a.length, 0.0);
        EXPECT_NEAR(seg->segLength, m.length(), 1e-9);
    }
}

TEST(ArcToNewTest, RestoringAgainKeepsTheViaPointOnTheRest) {
    // A restore retried at the same pose: the via point chosen the first
    // time lies on the rest and stays; the rest does not grow.
    const ArcMove m{"Twice", kFlat, 0.0, v::mbl::PI, 1.5 * v::mbl::PI, {0, 0, 0}, {0, 0, 0}, 2};
    auto seg = arcFor(m);
    for (int n = 0; seg->passedPathLength < 0.8 * m.length(); ++n) {
        ASSERT_LT(n, 4000);
        segtrace::step(*seg, CMD_RUN);
    }
    const double passed = seg->passedPathLength;
    auto in = pathOf(m);
    for (int c = 0; c < 10; ++c) in->points[c][0] = seg->currentState.q[c];
    seg->setPathInputParams(*in);
    ASSERT_EQ(seg->recalcPathInfo(), 0);
    const Vec3 wantVia = m.circle.at(m.a0 + (passed + 0.5 * (m.length() - passed)) / m.circle.r);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const Vec3 via{seg->pathInput.points[0][1], seg->pathInput.points[1][1], seg->pathInput.points[2][1]};
        EXPECT_LE(norm(sub(via, wantVia)), 1e-9);
        EXPECT_NEAR(seg->getArcParams()->length, m.length() - passed, 1e-6);
        EXPECT_NEAR(seg->getArcParams()->viaLength, 0.5 * (m.length() - passed), 1e-6);
        seg->setPathInputParams(seg->pathInput);
        ASSERT_EQ(seg->recalcPathInfo(), 0);
    }
}

TEST(ArcToNewTest, ArmAngleOfASevenAxisArmMovesWithThePath) {
    const ArcMove m{"ArmAngle", kFlat, v::mbl::PI, v::mbl::PI / 2, 0.0, {180, 0, 0}, {180, 0, 0}};
    auto seg = std::make_unique<ArcToNew>(7);
    auto in = pathOf(m);
    in->armAngles[0] = 10.0;
    in->armAngles[1] = -70.0;  // the via point's arm angle plays no part
    in->armAngles[2] = 40.0;
    auto* arc = new ArcNew();
    arc->setPathInputParams(*in);
    ASSERT_EQ(arc->calParams(), 0);
    seg->setTrajPath(arc);
    seg->setPathInputParams(*in);
    segtrace::setLimits(*seg, m.path, m.ori, m.maxLinVel);
    MoveRun run;
    run.runUntilEnd(*seg, CMD_RUN);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    checkArc(m, run, m.path, true);
    EXPECT_EQ(seg->getTrajDof(), 5u);
    double s = 0.0;
    Series arm;
    for (const StateNew& st : run.states) {
        s = arcLengthAt(m, posOf(st), s);
        ASSERT_NEAR(st.arm_angle, 10.0 + 30.0 * s / m.length(), 1e-9);
        arm.push_back(st.arm_angle);
    }
    EXPECT_NEAR(arm.back(), 40.0, 1e-9);
    segtrace::expectWithin(arm, m.ori, "arm angle");
}

TEST(ArcToNewTest, UnreachableSlowDownIsPlannedWithTenTimesTheJerk) {
    // 200 mm/s down to 50 within 5 mm cannot be done at 1000 mm/s^2 and
    // 20000 mm/s^3 (braking alone needs more than 15 mm); a reachable target
    // keeps the programmed jerk.
    struct Row {
        const char* name;
        double v0, v1, length;
        double jerk;
    };
    const Row rows[] = {
        {"slow down too short", 200.0, 50.0, 5.0, 200000.0},
        {"slow down with room", 200.0, 50.0, 200.0, 20000.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ArcToNew seg(6);
        SingleMotionInput& path = segtrace::slowDownCase(seg, r.length, r.v0, r.v1);
        seg.replanRequested = true;  // keeps the start state out of it
        seg.calcMotionLawParam();
        EXPECT_EQ(seg.leadAxis, 0u);
        EXPECT_EQ(path.p0, 0.0);
        EXPECT_EQ(path.p1, r.length);
        EXPECT_EQ(path.jmax, r.jerk);
        if (r.jerk > 20000.0) {
            EXPECT_GT(path.v1, 50.0);
            EXPECT_LT(path.v1, 200.0);
        } else {
            EXPECT_NEAR(path.v1, 50.0, 1e-9);
        }
    }
}

// ---- external axes ----

TEST(ArcToNewTest, ExternalAxisMovesAlongWithinItsSpeedAndEndsWithThePath) {
    const ArcMove m{"WithRail", kFlat, v::mbl::PI, v::mbl::PI / 2, 0.0, {180, 0, 0}, {180, 0, 0}};
    auto seg = arcFor(m);
    auto in = pathOf(m);
    in->eaxisPoints[0][0] = 10.0;
    in->eaxisPoints[0][1] = 999.0;  // the via column plays no part
    in->eaxisPoints[0][2] = 110.0;
    seg->setPathInputParams(*in);
    segtrace::setRail(*seg, m.maxLinVel, 20.0, 100.0);
    MoveRun run;
    run.runUntilEnd(*seg, CMD_RUN);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    checkArc(m, run, m.path, true);
    Series rail0;
    double s = 0.0;
    for (const StateNew& st : run.states) {
        rail0.push_back(st.q_eaxis[0]);
        s = arcLengthAt(m, posOf(st), s);
        // Rail and path start and end together: the same fraction each cycle.
        ASSERT_NEAR((st.q_eaxis[0] - 10.0) / 100.0, s / m.length(), 1e-9);
        ASSERT_EQ(st.q_eaxis[1], 0.0);
    }
    EXPECT_NEAR(rail0.back(), 110.0, 1e-9);
    EXPECT_LE(segtrace::maxDifference(rail0, 1), 20.0 * (1 + 1e-9));
    EXPECT_GE(segtrace::maxDifference(rail0, 1), 20.0 * (1 - 1e-6));
}

// ---- look-ahead and queries ----

TEST(ArcToNewTest, LookAheadPredictsTheComingStatesWithoutChangingTheSegment) {
    for (int mode : {0, 2}) {
        SCOPED_TRACE(mode);
        const ArcMove m{"Ahead", tilted({0, 0, 500}, 120.0), 0.0, 1.0, 2.5, {10, 20, 30}, {0, 30, 50}, mode};
        auto seg = arcFor(m);
        const v::mbl::Vector6 tool{1, 2, 3, 4, 5, 6}, user{7, 8, 9, 10, 11, 12}, base;
        seg->setTrajCoordInfo(tool, user, base);
        for (int n = 0; n < 40; ++n) segtrace::step(*seg, CMD_RUN);
        const StateNew now = seg->currentState;
        const double passed = seg->passedPathLength;
        seg->lookAheadRunInterp(&seg->lookAhead, 0, 10);
        EXPECT_EQ(seg->lookAhead.count, 10);
        for (int c = 0; c < 6; ++c) EXPECT_EQ(seg->currentState.q[c], now.q[c]);
        EXPECT_EQ(seg->passedPathLength, passed);
        std::vector<StateNew> predicted;
        for (int k = 0; k < 10; ++k) predicted.push_back(*seg->lookAhead.states[k]);
        EXPECT_EQ(predicted[3].tool_frame, tool);
        EXPECT_EQ(predicted[3].user_frame, user);
        EXPECT_EQ(predicted[3].interp_type, 1);
        for (int k = 0; k < 10; ++k) {
            if (k > 0) segtrace::step(*seg, CMD_RUN);
            for (int c = 0; c < 6; ++c) {
                EXPECT_NEAR(predicted[k].q[c], seg->currentState.q[c], 1e-9) << k;
                EXPECT_NEAR(predicted[k].v[c], seg->currentState.v[c], 1e-6) << k;
            }
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(predicted[k].normal_acc[c], seg->currentState.normal_acc[c], 1e-9);
        }
        InterpOutputParams work;
        seg->lookAheadPool[0].q[0] = -123.0;
        seg->calLookAheadEachCycleInterpingValues(0, 1, &work, &seg->lookAhead, 0);
        EXPECT_EQ(work.output[0].position, seg->lawInterpOutput.output[0].position);
        seg->calLookAheadEachCycleInterpingValues(0, 0, &work, &seg->lookAhead, kLookAheadSlots);
        EXPECT_EQ(seg->lookAheadPool[0].q[0], -123.0);
    }
}

TEST(ArcToNewTest, QueriesDescribeTheRunningArc) {
    const ArcMove m{"Queries", tilted({-50, 80, 300}, 90.0), 0.2, 1.4, 3.0, {180, 0, 0}, {170, 10, 20}};
    auto seg = arcFor(m);
    for (int n = 0; n < 80; ++n) segtrace::step(*seg, CMD_RUN);
    const StateNew& st = seg->currentState;
    const Vec3 p = posOf(st);
    const Vec3 radial = unit(sub(p, m.circle.centre));
    const double s = arcLengthAt(m, p, 0.0);

    // The central angle travelled, from where the tool is.
    double theta = 0.0;
    EXPECT_EQ(seg->getCurPassedThetaOfPosition(&theta), 0);
    EXPECT_NEAR(theta, s / m.circle.r * 180.0 / v::mbl::PI, 1e-7);

    // Tangent, normal to the centre, binormal, position in metres.
    const v::mbl::Matrix4 t = seg->getCurStateTrans();
    const Vec3 tangent = cross(m.axis(), radial);
    const Vec3 normal = scale(-1.0, radial);
    const Vec3 binormal = cross(tangent, normal);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(t(c, 0), tangent[c], 1e-9);
        EXPECT_NEAR(t(c, 1), normal[c], 1e-9);
        EXPECT_NEAR(t(c, 2), binormal[c], 1e-9);
        EXPECT_NEAR(t(c, 3), p[c] * 0.001, 1e-15);
        EXPECT_EQ(t(3, c), 0.0);
    }
    EXPECT_EQ(t(3, 3), 1.0);

    // Lengths: the lead (path) axis and an axis by index.
    struct LengthRow {
        const char* name;
        int (ArcToNew::*query)(double*);
        double want;
    };
    const LengthRow leads[] = {
        {"path", &ArcToNew::getCurLeadAxisPathLength, m.length()},
        {"passed", &ArcToNew::getCurLeadAxisPassedLength, s},
        {"remaining", &ArcToNew::getCurLeadAxisRemainLength, m.length() - s},
    };
    for (const LengthRow& r : leads) {
        SCOPED_TRACE(r.name);
        double out = -1.0;
        EXPECT_EQ(((*seg).*r.query)(&out), 0);
        EXPECT_NEAR(out, r.want, 1e-9);
    }
    double out = 0.0;
    EXPECT_EQ(seg->getCurTrajPathLengthBaseOnIndex(0, &out), 0);
    EXPECT_NEAR(out, m.length(), 1e-9);
    EXPECT_EQ(seg->getCurPassedLengthBaseOnIndex(25, &out), -1);
    EXPECT_NEAR(out, s, 1e-9);
    EXPECT_EQ(seg->getCurRemainLengthBasedOnIndex(19, &out), -1);
    EXPECT_NEAR(out, m.length() - s, 1e-9);
    // An external axis as lead answers with the path axis and -1.
    const unsigned lead = seg->leadAxis;
    seg->leadAxis = kFirstEAxis;
    EXPECT_EQ(seg->getCurLeadAxisPathLength(&out), -1);
    EXPECT_NEAR(out, m.length(), 1e-9);
    seg->leadAxis = lead;

    // The lead's sample is the arc-length law as interpolated (mm).
    SingleInterpOutput sample;
    seg->getCurLeadAxisInterpValues(&sample);
    EXPECT_NEAR(sample.position, s, 1e-9);
    const Vec3 v{st.v[0], st.v[1], st.v[2]};
    EXPECT_NEAR(sample.velocity, norm(v), 1e-9);

    ArcOutputParams out2;
    seg->getPathOutParams(&out2);
    EXPECT_NEAR(out2.length, m.length(), 1e-9);
    EXPECT_NEAR(out2.radius, m.circle.r, 1e-9);
    EXPECT_EQ(seg->getCurrentTrajInterpPhase(), seg->lawInterpOutput.output[0].phase);

    // A lead state given from outside gives the same pose in optState.
    seg->calOptCycleInterpingValues(seg->lawInterpOutput.output[seg->leadAxis]);
    for (int c = 0; c < 6; ++c) EXPECT_NEAR(seg->optState.q[c], st.q[c], 1e-9);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(seg->optState.v[c], st.v[c], 1e-9);

    // Axis values for a lead state agree with the cycle's own state.
    v::mbl::Vector20 pos, vel, acc;
    const SingleInterpOutput& lawNow = seg->lawInterpOutput.output[seg->leadAxis];
    seg->getInterpValueBasedOnU(lawNow.position, lawNow.velocity, lawNow.acceleration, &pos, &vel, &acc);
    for (int c = 0; c < 6; ++c) {
        EXPECT_NEAR(pos[c], st.q[c], 1e-9);
        EXPECT_NEAR(vel[c], st.v[c], 1e-9);
    }
}

TEST(ArcToNewTest, CarriedOrientationQueriedAtALeadStateHasItsRates) {
    // The orientation rule of the carried mode differences base-frame
    // angles: at a lead state it must give the rate of the turn, the path
    // speed over the radius about the arc's axis.
    const ArcMove m{"CarriedQuery", kFlat, v::mbl::PI, v::mbl::PI / 2, 0.0, {0, 0, 10}, {0, 0, 0}, 2};
    auto seg = arcFor(m);
    for (int n = 0; n < 200; ++n) segtrace::step(*seg, CMD_RUN);
    const SingleInterpOutput& lead = seg->lawInterpOutput.output[0];
    v::mbl::Vector20 pos, vel, acc;
    seg->getInterpValueBasedOnU(lead.position, lead.velocity, lead.acceleration, &pos, &vel, &acc);
    // Clockwise about +z: rz falls at ds / r rad/s.
    const double want = -lead.velocity / m.circle.r * 180.0 / v::mbl::PI;
    EXPECT_NEAR(vel[5], want, 0.05 * std::fabs(want) + 1e-6);
    EXPECT_NEAR(vel[3], 0.0, 1e-6);
    EXPECT_NEAR(vel[4], 0.0, 1e-6);
    EXPECT_NEAR(pos[5], seg->currentState.q[5], 1e-9);
}

TEST(ArcToNewTest, CyclesAllocateNothing) {
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        const ArcMove m{"NoHeap", tilted({0, 0, 400}, 100.0), 0.0, 1.0, 2.0, {0, 0, 0}, {5, 5, 10}, mode};
        auto seg = arcFor(m);
        MoveRun warm;
        warm.runUntilEnd(*seg, CMD_RUN);
        seg->reset();
        const size_t before = brix::test::threadAllocations();
        v::mbl::Vector20 pos, vel, acc;
        for (int n = 0; n < 3000 && seg->getInterpStateStatus() != SEG_FINISHED; ++n) {
            const int cmd = n > 100 && n < 200 ? CMD_PAUSE : (n >= 200 ? CMD_RESUME : CMD_RUN);
            segtrace::step(*seg, cmd);
            seg->lookAheadRunInterp(&seg->lookAhead, 0, kLookAheadSlots);
            seg->getInterpValueBasedOnU(10.0, 5.0, 1.0, &pos, &vel, &acc);
            seg->calOptCycleInterpingValues(seg->lawInterpOutput.output[0]);
            seg->getCurStateTrans();
        }
        EXPECT_EQ(brix::test::threadAllocations(), before);
        EXPECT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    }
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
