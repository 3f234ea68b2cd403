/*
 * Runs straight-line moves through the LineToNew segment cycle by cycle and compares the recorded
 * states with geometry worked out separately from the way points. A LineMove becomes path input in
 * pathOf, a loaded segment in lineFor, a list of states in MoveRun, and checkLine judges that
 * list. MoveRun keeps its states across calls, so a halted and resumed move is still judged as one
 * trace; the limits are checked on that series, so every stepped cycle has to be recorded, in
 * order. Tests of planning, look-ahead and queries use the segment directly and read its members.
 */
#include "tpl/segment/LineToNew.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "AllocCounter.h"
#include "RowName.h"
#include "SegmentTrace.h"
#include "tpl/path/LineNew.h"

namespace {

using namespace v::tpl;
using segtrace::Limits;
using segtrace::Mat3;
using segtrace::Series;
using segtrace::Vec3;
using segtrace::kCycle;

// One straight move: points in mm, orientations in deg.
struct LineMove {
    const char* name;
    Vec3 start;
    Vec3 end;
    Vec3 rpyStart;
    Vec3 rpyEnd;
    // Speed, acceleration and jerk of the path. The jerk lies above the 15000 floor that the tests
    // expect, so a default move can be held to these limits as they stand.
    Limits path{250.0, 1000.0, 20000.0};
    // Every orientation (and unused) axis.
    Limits ori{60.0, 240.0, 2000.0};
    // Above the default path speed of 250, so this cap does not bind unless a test lowers it.
    double maxLinVel = 1000.0;
    double speedScale = 1.0;
};

// Rows 0 to 2 of points hold the position and rows 3 to 5 the orientation; the column is the way
// point, 0 for the start and 1 for the end.
std::unique_ptr<PathInputParams> pathOf(const LineMove& m, PathType type = PATH_LINE) {
    auto in = std::make_unique<PathInputParams>();
    in->pathType = type;
    in->pointsType = 1;
    in->rpyType = 2;
    in->pointCount = 2;
    for (int c = 0; c < 3; ++c) {
        in->points[c][0] = m.start[c];
        in->points[c][1] = m.end[c];
        in->points[3 + c][0] = m.rpyStart[c];
        in->points[3 + c][1] = m.rpyEnd[c];
    }
    return in;
}

std::unique_ptr<LineToNew> lineFor(const LineMove& m, PathType type = PATH_LINE) {
    // The path input is a temporary that is destroyed at the end of this statement, so nothing in
    // the returned segment may go on referring to it.
    return segtrace::loaded<LineToNew, LineNew>(*pathOf(m, type), m.path, m.ori, m.maxLinVel, m.speedScale);
}

// Every cycle's state.
struct MoveRun {
    std::vector<StateNew> states;
    // Steps at least once and records each state. The return value leaves out the step that ended
    // the move: an end on the third step gives three states and returns 2. It equals maxCycles
    // only when the move did not end in time, which is not reported here, so callers check the
    // segment's status themselves.
    int runUntilEnd(TrajectoryBaseNew& seg, int cmd, int maxCycles = 5000) {
        int n = 0;
        do {
            segtrace::step(seg, cmd);
            states.push_back(seg.currentState);
        } while (!segtrace::ended(seg) && ++n < maxCycles);
        return n;
    }
};

using segtrace::posOf;
using segtrace::rotOfState;

struct Geometry {
    double length = 0.0;
    // Unit vector along the line; it stays zero for a move without length.
    Vec3 dir{};
    Mat3 rStart{};
    Mat3 rGoal{};
    // The start-frame RPY increment from start to goal.
    Vec3 delta{};
};

Geometry geometryOf(const LineMove& m) {
    Geometry g;
    // For {100, 50, 300} to {460, 530, 300} the difference is {360, 480, 0}, the length 600 and
    // the direction {0.6, 0.8, 0}.
    for (int c = 0; c < 3; ++c) g.dir[c] = m.end[c] - m.start[c];
    g.length = std::sqrt(g.dir[0] * g.dir[0] + g.dir[1] * g.dir[1] + g.dir[2] * g.dir[2]);
    // The length test in the loop condition prevents a division by zero when start and end
    // coincide.
    for (int c = 0; c < 3 && g.length > 0.0; ++c) g.dir[c] /= g.length;
    g.rStart = segtrace::rotOf(m.rpyStart);
    g.rGoal = segtrace::rotOf(m.rpyEnd);
    // Going through matrices gives the turn as seen from the start frame and avoids the jump at
    // 180 deg: 175 to -172 about z is a turn of 13 deg, not of -347.
    g.delta = segtrace::rpyOf(segtrace::mul(segtrace::transposed(g.rStart), g.rGoal));
    return g;
}

// Checks every state of a run of move m: on its line, orientation on the
// planned rotation, path (and, when asked, orientation) speed, acceleration
// and jerk within the limits; with reachEnd also the exact target.
void checkLine(const LineMove& m, const MoveRun& run, const Limits& pathLimits, bool oriWithinLimits, bool reachEnd) {
    const Geometry g = geometryOf(m);
    Series along;
    Series rel[3];
    int lead = 0;
    // Finds the largest turn component, the lowest index winning a tie. It is used to measure
    // progress when the line has no length.
    for (int k = 1; k < 3; ++k)
        if (std::fabs(g.delta[k]) > std::fabs(g.delta[lead])) lead = k;
    for (size_t n = 0; n < run.states.size(); ++n) {
        const StateNew& st = run.states[n];
        const Vec3 p = posOf(st);
        Vec3 d;
        for (int c = 0; c < 3; ++c) d[c] = p[c] - m.start[c];
        // With no length the direction is zero, so s is 0 and any displacement at all counts as
        // distance from the line below.
        const double s = d[0] * g.dir[0] + d[1] * g.dir[1] + d[2] * g.dir[2];
        // Distance from the line: what is left after taking the part along it.
        double off = 0.0;
        for (int c = 0; c < 3; ++c) off += (d[c] - s * g.dir[c]) * (d[c] - s * g.dir[c]);
        // A failed ASSERT leaves only this helper, not the calling test, which goes on with its
        // own checks.
        ASSERT_LE(std::sqrt(off), 1e-6) << "cycle " << n;
        ASSERT_GE(s, -1e-9) << "cycle " << n;
        ASSERT_LE(s, g.length + 1e-9) << "cycle " << n;
        along.push_back(s);

        const Mat3 r = rotOfState(st);
        const Vec3 inc = segtrace::rpyOf(segtrace::mul(segtrace::transposed(g.rStart), r));
        for (int k = 0; k < 3; ++k) rel[k].push_back(inc[k]);
        // The turn made so far is the same fraction of the increment on
        // every component as the path made of the line.
        double frac = 0.0;
        // Without length the largest turn component measures the progress, and the check becomes
        // that the other two keep in proportion to it. With no turn either, the fraction stays 0
        // and the start orientation has to be held.
        if (g.length > 0.0)
            frac = s / g.length;
        else if (std::fabs(g.delta[lead]) > 0.0)
            frac = inc[lead] / g.delta[lead];
        const Vec3 planned{frac * g.delta[0], frac * g.delta[1], frac * g.delta[2]};
        // Orientations are compared as matrices, because different RPY triples can describe the
        // same rotation.
        ASSERT_LE(segtrace::maxDiff(r, segtrace::mul(g.rStart, segtrace::rotOf(planned))), 1e-9) << "cycle " << n;
    }
    // The limits are a parameter of their own because the speed and jerk tests expect other values
    // than the move's own m.path.
    segtrace::expectWithin(along, pathLimits, "path");
    if (oriWithinLimits)
        for (int k = 0; k < 3; ++k) segtrace::expectWithin(rel[k], m.ori, "orientation");
    // A stopped move ends short of its target, so the target checks apply only on request.
    if (!reachEnd) return;
    // Calling back() on an empty vector is undefined, so an empty run must fail here first.
    ASSERT_FALSE(run.states.empty());
    const StateNew& last = run.states.back();
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(last.q[c], m.end[c], 1e-9);
    EXPECT_LE(segtrace::maxDiff(rotOfState(last), g.rGoal), 1e-9);
}

// ---- construction ----

TEST(LineToNewTest, ConstructedAxesAndKind) {
    LineToNew six(6), seven(7);
    EXPECT_EQ(six.getTrajDof(), 19u);
    EXPECT_EQ(six.motionInput.axis_count, 19);
    EXPECT_EQ(six.getCurrTrajType(), PATH_LINE);
    EXPECT_EQ(six.axisCount, 4u);
    EXPECT_EQ(seven.axisCount, 5u);
    ASSERT_NE(six.pathOut, nullptr);
    EXPECT_NE(dynamic_cast<LineOutputParams*>(six.pathOut), nullptr);
    // Handing in a default input must leave the segment's own axis count of 19 in place.
    MotionInputParams twenty;
    six.setMotionParams(twenty);
    EXPECT_EQ(six.motionInput.axis_count, 19);
}

// ---- whole moves ----

class LineMoveTest : public ::testing::TestWithParam<LineMove> {};

TEST_P(LineMoveTest, ReachesItsTargetOnTheLineWithinItsLimits) {
    const LineMove& m = GetParam();
    auto seg = lineFor(m);
    MoveRun run;
    run.runUntilEnd(*seg, CMD_RUN);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    checkLine(m, run, m.path, true, true);
    // Four axes without external ones, against 19 right after construction and 19 again when a
    // rail moves along.
    EXPECT_EQ(seg->getTrajDof(), 4u);
    EXPECT_EQ(seg->getTrajectoryInterpPointIndex(), 1);
    // Passed length is the path travelled.
    EXPECT_NEAR(seg->passedPathLength, geometryOf(m).length, 1e-9);
}

// Orientation changes are small against the line, so that following the
// path keeps every orientation axis within its own limits.
INSTANTIATE_TEST_SUITE_P(
    Moves, LineMoveTest,
    ::testing::Values(LineMove{"LongLineNoTurn", {100, 50, 300}, {460, 530, 300}, {180, 0, 90}, {180, 0, 90}},
                      LineMove{"ShortLineBelowCruise", {0, 0, 500}, {0, 0, 440}, {0, 0, 0}, {0, 0, 0}},
                      LineMove{"LineWithSmallTurn", {200, -100, 400}, {-100, 300, 100}, {10, 20, 30}, {14, 17, 42}},
                      LineMove{"TurnAcrossHalfTurn", {0, 0, 0}, {400, 0, 0}, {0, 0, 175}, {0, 0, -172}}),
    tpltest::RowName());

using segtrace::SpeedRow;

class LineSpeedTest : public ::testing::TestWithParam<SpeedRow> {};

TEST_P(LineSpeedTest, CruisesAtTheScaledAndCappedSpeed) {
    const SpeedRow& row = GetParam();
    // The line runs along x from the origin, so q[0] is the distance travelled. At 250 mm/s each
    // ramp lasts 0.25 + 0.05 = 0.3 s and both together use 75 mm, which leaves most of the 600 mm
    // for cruising.
    LineMove m{row.name, {0, 0, 0}, {600, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    m.speedScale = row.speedScale;
    m.maxLinVel = row.maxLinVel;
    auto seg = lineFor(m);
    MoveRun run;
    run.runUntilEnd(*seg, CMD_RUN);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    Limits lim = m.path;
    // checkLine proves that the move is never faster than the expected cruise speed; the largest
    // speed taken further down proves that it is reached.
    lim.vmax = row.cruise;
    checkLine(m, run, lim, true, true);
    Series s;
    for (const StateNew& st : run.states) s.push_back(st.q[0]);
    EXPECT_GE(segtrace::maxDifference(s, 1), row.cruise * (1 - 1e-6));
    // The path axis' jerk is never planned below its floor.
    EXPECT_GE(seg->motionInput.input[0].jmax, 15000.0);
}

INSTANTIATE_TEST_SUITE_P(Speeds, LineSpeedTest, ::testing::ValuesIn(segtrace::kSpeedRows), tpltest::RowName());

TEST(LineToNewTest, JerkBelowTheFloorIsRaised) {
    LineMove m{"SoftJerk", {0, 0, 0}, {300, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    m.path.jmax = 5000.0;
    auto seg = lineFor(m);
    MoveRun run;
    run.runUntilEnd(*seg, CMD_RUN);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    EXPECT_EQ(seg->motionInput.input[0].jmax, 15000.0);
    // The trace is held to the raised jerk, since a law planned at 15000 may exceed the 5000 that
    // was asked for.
    Limits floor = m.path;
    floor.jmax = 15000.0;
    checkLine(m, run, floor, true, true);
}

TEST(LineToNewTest, UnreachableSlowDownIsPlannedWithTenTimesTheJerk) {
    // 200 mm/s down to 50 within 5 mm cannot be done at 1000 mm/s^2 and
    // 20000 mm/s^3 (braking alone needs more than 15 mm).
    LineToNew seg(6);
    // The reference is to the segment's own input for the path axis, so the values read below are
    // those that calcMotionLawParam left there.
    SingleMotionInput& path = segtrace::slowDownCase(seg, 5.0, 200.0, 50.0);
    seg.calcMotionLawParam();
    EXPECT_EQ(seg.leadAxis, 0u);
    EXPECT_EQ(path.p0, 0.0);
    EXPECT_EQ(path.p1, 5.0);
    EXPECT_EQ(path.jmax, 200000.0);
    // Even at ten times the jerk, braking takes about 0.155 s at a mean of 125 mm/s, or 19 mm. The
    // 5 mm are still too short, so the end speed has to rise above the requested 50.
    EXPECT_GT(path.v1, 50.0);
    EXPECT_LT(path.v1, 200.0);
}

TEST(LineToNewTest, RecalculationAfterTheOwnerShortensTheLine) {
    const LineMove m{"Shortened", {0, 0, 0}, {400, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    auto seg = lineFor(m);
    for (int n = 0; n < 60; ++n) segtrace::step(*seg, CMD_RUN);
    const double passed = seg->passedPathLength;
    const double here = seg->currentState.q[0];
    ASSERT_GT(here, 0.0);
    // The rest of the line, from where the tool is to an earlier end.
    LineMove rest = m;
    rest.start = {here, 0, 0};
    rest.end = {300, 0, 0};
    const auto in = pathOf(rest);
    // The path object takes the new way points and works them out first; the segment then gets the
    // same input, and only after that is the recalculation asked for.
    seg->path->setPathInputParams(*in);
    seg->path->calParams();
    seg->setPathInputParams(*in);
    // No turn and no arm-angle change: the orientation planner's notice.
    EXPECT_EQ(seg->recalcPathInfo(), 0x10102e30);
    // The non-zero code above does not mean that the recalculation was refused: the new length is
    // in place.
    EXPECT_TRUE(seg->pathRecalced);
    EXPECT_NEAR(seg->axisLength[0], 300.0 - here, 1e-12);
    EXPECT_EQ(seg->axisPassedLength[0], 0.0);
    // Progress on the new line restarts at zero, and the distance already travelled is kept as the
    // base.
    EXPECT_EQ(seg->passedPathBase, passed);
    EXPECT_EQ(seg->getAxisSyncCoef()[0], 1.0);
}

// ---- degenerate moves and the lead axis ----

TEST(LineToNewTest, NothingToMoveFinishesWhereItStands) {
    // The end is 0.0005 mm away in z. The segment has to treat that as no movement: the planned
    // length is exactly 0 and z stays at 30.
    const LineMove m{"Still", {10, 20, 30}, {10, 20, 30.0005}, {5, 6, 7}, {5, 6, 7}};
    auto seg = lineFor(m);
    MoveRun run;
    const int n = run.runUntilEnd(*seg, CMD_RUN);
    EXPECT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    // The count leaves out the ending step, so this allows up to three cycles.
    EXPECT_LE(n, 2);
    for (const StateNew& st : run.states)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(st.q[c], m.start[c]);
    EXPECT_EQ(seg->axisLength[0], 0.0);
}

TEST(LineToNewTest, OrientationOnlyMoveTurnsInPlaceLedByAnOrientationAxis) {
    const LineMove m{"TurnInPlace", {100, 200, 300}, {100, 200, 300}, {10, -20, 30}, {40, -5, 95}};
    auto seg = lineFor(m);
    MoveRun run;
    run.runUntilEnd(*seg, CMD_RUN);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    checkLine(m, run, m.path, true, true);
    for (const StateNew& st : run.states)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(st.q[c], m.start[c]);
    // The largest increment component leads; the path does not take over.
    const Geometry g = geometryOf(m);
    int largest = 0;
    for (int k = 1; k < 3; ++k)
        if (std::fabs(g.delta[k]) > std::fabs(g.delta[largest])) largest = k;
    // Axis 0 is the path and axes 1 to 3 are the turn components, hence the offset of one.
    EXPECT_EQ(seg->getCurLeadAxis(), static_cast<unsigned>(1 + largest));
    EXPECT_EQ(seg->leadAxisPosCoeff, 1.0);
    // Moving the largest component at its limits: the double-S time that
    // reaches vmax and amax (checked to be reached below).
    const double d = std::fabs(g.delta[largest]);
    // The closed form holds only if the turn is long enough to reach full speed: 60 * (60 / 240 +
    // 240 / 2000) = 22.2 deg here.
    ASSERT_GE(d, m.ori.vmax * (m.ori.vmax / m.ori.amax + m.ori.amax / m.ori.jmax));
    const double T = d / m.ori.vmax + m.ori.vmax / m.ori.amax + m.ori.amax / m.ori.jmax;
    // The move can end only on a cycle boundary, so it may take up to one cycle longer than the
    // exact time.
    EXPECT_NEAR(seg->getCurTrajPassedTime(), T, kCycle + 1e-9);
}

struct LeadRow {
    const char* name;
    double length;
    bool pathLeads;
};

class LineLeadTest : public ::testing::TestWithParam<LeadRow> {};

TEST_P(LineLeadTest, PathTakesTheLeadFromALongerTurnOnlyWhenLongEnough) {
    const LeadRow& row = GetParam();
    // The 90 deg turn is about z alone, the third orientation component, which makes it motion
    // axis 3.
    const LineMove m{row.name, {0, 0, 0}, {row.length, 0, 0}, {0, 0, 0}, {0, 0, 90}};
    auto seg = lineFor(m);
    MoveRun run;
    run.runUntilEnd(*seg, CMD_RUN);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    // The path then follows a stretched law and the turn follows the path;
    // only the path is held to its limits.
    checkLine(m, run, m.path, !row.pathLeads, true);
    if (row.pathLeads) {
        EXPECT_EQ(seg->getCurLeadAxis(), 0u);
        EXPECT_GT(seg->leadAxisPosCoeff, 0.0);
        EXPECT_LT(seg->leadAxisPosCoeff, 1.0);
        EXPECT_GE(seg->motionInput.input[0].jmax, 15000.0);
    } else {
        EXPECT_EQ(seg->getCurLeadAxis(), 3u);
        EXPECT_EQ(seg->leadAxisPosCoeff, 1.0);
    }
}

// The first two rows enclose the changeover: at 1.5 mm the turn still leads, and at 2.0 mm the
// path already does.
INSTANTIATE_TEST_SUITE_P(Lengths, LineLeadTest,
                         ::testing::Values(LeadRow{"ShortLineKeepsTheTurnLeading", 1.5, false},
                                           LeadRow{"LineOfTwoMillimetres", 2.0, true},
                                           LeadRow{"LongerLine", 20.0, true}),
                         tpltest::RowName());

// ---- stop, pause, resume ----

using segtrace::HaltRow;

class LineHaltTest : public ::testing::TestWithParam<HaltRow> {};

TEST_P(LineHaltTest, HaltsOnTheLineAndAPauseResumesToTheSameTarget) {
    const HaltRow& row = GetParam();
    const LineMove m{row.name, {100, -50, 250}, {500, 250, 250}, {180, 0, 0}, {180, 0, 20}};
    auto seg = lineFor(m);
    MoveRun run;
    int n = 0;
    // Brings the move to cruise, and through at least three cycles, so that the halt is commanded
    // at full speed. The counter in the ASSERT also bounds the wait.
    while (seg->getCurLeadAxisInterpPhase() != PHASE_CONST_VELOCITY || n < 3) {
        segtrace::step(*seg, CMD_RUN);
        run.states.push_back(seg->currentState);
        ASSERT_LT(++n, 2000);
    }
    run.runUntilEnd(*seg, row.command);
    const Geometry g = geometryOf(m);
    const Vec3 held = posOf(run.states.back());
    double at = 0.0;
    for (int c = 0; c < 3; ++c) at += (held[c] - m.start[c]) * g.dir[c];
    // The halt must come more than 1 mm before the target, otherwise the move would simply have
    // run out.
    EXPECT_LT(at, g.length - 1.0);
    if (row.command == CMD_STOP) {
        // A stop is final and also reports SEG_FINISHED, so that status alone does not say the
        // target was reached.
        EXPECT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
        checkLine(m, run, m.path, true, false);
        return;
    }
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_PAUSED);
    // Repeating the pause command must hold the position exactly; the standing cycles go into the
    // trace too.
    for (int k = 0; k < 10; ++k) {
        segtrace::step(*seg, row.command);
        run.states.push_back(seg->currentState);
        EXPECT_EQ(posOf(seg->currentState), held);
    }
    // Resume is given for one cycle and recorded by hand, as runUntilEnd records only its own
    // steps. The last check then covers braking, standing and restarting in one trace.
    segtrace::step(*seg, CMD_RESUME);
    run.states.push_back(seg->currentState);
    run.runUntilEnd(*seg, CMD_RUN);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    checkLine(m, run, m.path, true, true);
}

INSTANTIATE_TEST_SUITE_P(Commands, LineHaltTest,
                         ::testing::Values(HaltRow{"Pause", CMD_PAUSE}, HaltRow{"Stop", CMD_STOP}),
                         tpltest::RowName());

// ---- options and variants ----

TEST(LineToNewTest, PostureOptionHoldsTheStartOrientation) {
    const LineMove m{"Posture", {0, 0, 0}, {300, 100, 0}, {170, 10, -20}, {150, 30, 10}};
    auto seg = lineFor(m);
    // The end orientation differs from the start on purpose. checkLine would expect that turn, so
    // this test does its own checks.
    seg->setPostureOpt(true);
    MoveRun run;
    run.runUntilEnd(*seg, CMD_RUN);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(seg->currentState.q[c], m.end[c], 1e-9);
    const Mat3 start = segtrace::rotOf(m.rpyStart);
    for (const StateNew& st : run.states) {
        EXPECT_LE(segtrace::maxDiff(rotOfState(st), start), 1e-12);
        for (int k = 3; k < 6; ++k) {
            EXPECT_EQ(st.v[k], 0.0);
            EXPECT_EQ(st.a[k], 0.0);
        }
    }
    const v::mbl::Vector3 held = seg->getLineOrientionByConstrain();
    // The returned angles go through the same rotOf as the way points, so they are in degrees.
    EXPECT_LE(segtrace::maxDiff(segtrace::rotOf({held[0], held[1], held[2]}), start), 1e-12);
}

TEST(LineToNewTest, ToolFrameLineRunsAlongTheToolAxes) {
    // Start tool turned 90 deg about z: its x axis is the base's y axis.
    const LineMove rel{"ToolFrame", {0, 0, 0}, {100, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    auto seg = lineFor(rel, PATH_LINE_TCP);
    // The start pose is in metres and radians, the way points in mm and deg: 0.4 here is 400 mm in
    // the expected base line, and PI / 2 is 90 deg.
    v::mbl::Vector6 tcp{0.4, 0.1, 0.3, 0.0, 0.0, v::mbl::PI / 2};
    seg->setStartTcpPos(tcp);
    MoveRun run;
    run.runUntilEnd(*seg, CMD_RUN);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    // The relative 100 mm along tool x comes out along base y, from 100 to 200.
    const LineMove base{"InBase", {400, 100, 300}, {400, 200, 300}, {0, 0, 90}, {0, 0, 90}};
    checkLine(base, run, base.path, true, true);
    EXPECT_NEAR(seg->currentState.v[1], 0.0, 1e-9);
    // Distinct values, so that any write to the vector would show.
    v::mbl::Vector3 rpy{1, 2, 3};
    seg->calcLineOriInformation(0.0, rpy);
    EXPECT_EQ(rpy, (v::mbl::Vector3{1, 2, 3}));
}

TEST(LineToNewTest, ExternalAxisMovesAlongWithinItsSpeedAndEndsWithThePath) {
    const LineMove m{"WithRail", {0, 0, 0}, {100, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    auto seg = lineFor(m);
    auto in = pathOf(m);
    in->eaxisPoints[0][0] = 10.0;
    in->eaxisPoints[0][1] = 60.0;
    // lineFor loaded the path without rail points, so the extended input is handed over again
    // before the rail is set up.
    seg->setPathInputParams(*in);
    segtrace::setRail(*seg, m.maxLinVel, 20.0, 100.0);
    MoveRun run;
    run.runUntilEnd(*seg, CMD_RUN);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    checkLine(m, run, m.path, true, true);
    EXPECT_EQ(seg->getTrajDof(), 19u);
    Series rail0;
    for (const StateNew& st : run.states) {
        rail0.push_back(st.q_eaxis[0]);
        // Rail and path start and end together: the same fraction each cycle.
        EXPECT_NEAR((st.q_eaxis[0] - 10.0) / 50.0, st.q[0] / 100.0, 1e-9);
        EXPECT_EQ(st.q_eaxis[1], 0.0);
    }
    EXPECT_NEAR(rail0.back(), 60.0, 1e-9);
    // At 20 per second the 50 units of rail need 2.5 s, while the path alone would need about 0.7
    // s. Tied to the rail, the path cruises at only 40 mm/s.
    EXPECT_LE(segtrace::maxDifference(rail0, 1), 20.0 * (1 + 1e-9));
    // The rail is the slowest: it sets the pace of the whole move.
    EXPECT_GE(segtrace::maxDifference(rail0, 1), 20.0 * (1 - 1e-6));
}

// ---- look-ahead and queries ----

TEST(LineToNewTest, LookAheadPredictsTheComingStatesWithoutChangingTheSegment) {
    const LineMove m{"Ahead", {0, 0, 0}, {300, 300, 0}, {0, 0, 0}, {0, 0, 15}};
    auto seg = lineFor(m);
    const v::mbl::Vector6 tool{1, 2, 3, 4, 5, 6}, user{7, 8, 9, 10, 11, 12}, base;
    seg->setTrajCoordInfo(tool, user, base);
    for (int n = 0; n < 40; ++n) segtrace::step(*seg, CMD_RUN);
    const StateNew now = seg->currentState;
    seg->lookAheadRunInterp(&seg->lookAhead, 0, 10);
    EXPECT_EQ(seg->lookAhead.count, 10);
    for (int c = 0; c < 6; ++c) EXPECT_EQ(seg->currentState.q[c], now.q[c]);
    std::vector<StateNew> predicted;
    // Copied by value, so the comparison does not depend on what later happens to the pool.
    for (int k = 0; k < 10; ++k) predicted.push_back(*seg->lookAhead.states[k]);
    EXPECT_EQ(predicted[3].tool_frame, tool);
    EXPECT_EQ(predicted[3].user_frame, user);
    EXPECT_EQ(predicted[3].interp_type, 1);
    for (int k = 0; k < 10; ++k) {
        // Prediction 0 is the present cycle, so it is compared before any further step.
        if (k > 0) segtrace::step(*seg, CMD_RUN);
        for (int c = 0; c < 6; ++c) EXPECT_NEAR(predicted[k].q[c], seg->currentState.q[c], 1e-9) << k;
    }

    // Out of the window: the cycle's own values come back, no state is written.
    InterpOutputParams work;
    // A marker value: if a call below wrote the first state, it would be gone.
    seg->lookAheadPool[0].q[0] = -123.0;
    seg->calLookAheadEachCycleInterpingValues(0, 1, &work, &seg->lookAhead, 0);
    EXPECT_EQ(work.output[0].position, seg->lawInterpOutput.output[0].position);
    seg->calLookAheadEachCycleInterpingValues(0, 0, &work, &seg->lookAhead, kLookAheadSlots);
    EXPECT_EQ(seg->lookAheadPool[0].q[0], -123.0);
}

TEST(LineToNewTest, LookAheadRowsAtThePoolsEdgesPredictTheirCycleOrNothing) {
    const LineMove m{"Edges", {0, 0, 0}, {300, 300, 0}, {0, 0, 0}, {0, 0, 15}};
    auto seg = lineFor(m);
    for (int n = 0; n < 40; ++n) segtrace::step(*seg, CMD_RUN);
    segtrace::expectLookAheadEdgeRows(*seg);
}

TEST(LineToNewTest, QueriesDescribeTheRunningLine) {
    // The line rises by 400 in y and 300 in z, which gives the length 500 and the direction {0,
    // 0.8, 0.6}.
    const LineMove m{"Queries", {100, 0, 0}, {100, 400, 300}, {0, 0, 0}, {0, 0, 0}};
    auto seg = lineFor(m);
    for (int n = 0; n < 60; ++n) segtrace::step(*seg, CMD_RUN);
    const v::mbl::Matrix4 t = seg->getCurStateTrans();
    // The first column of the matrix is the direction of the line, not the tool's x axis, which
    // with zero angles would be {1, 0, 0}. The position is in metres.
    EXPECT_NEAR(t(0, 0), 0.0, 1e-12);
    EXPECT_NEAR(t(1, 0), 0.8, 1e-12);
    EXPECT_NEAR(t(2, 0), 0.6, 1e-12);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(t(c, 3), seg->currentState.q[c] * 0.001, 1e-15);
    LineOutputParams out;
    seg->getPathOutParams(&out);
    EXPECT_NEAR(out.length, 500.0, 1e-9);
    EXPECT_EQ(seg->getCurrentTrajInterpPhase(), seg->lawInterpOutput.output[0].phase);

    // The axis values for a lead state agree with the cycle's own state.
    v::mbl::Vector20 pos, vel, acc;
    const SingleInterpOutput& lead = seg->lawInterpOutput.output[0];
    // Feeding back the lead's present values must reproduce the state of the cycle just run.
    seg->getInterpValueBasedOnU(lead.position, lead.velocity, lead.acceleration, &pos, &vel, &acc);
    for (int c = 0; c < 6; ++c) {
        EXPECT_NEAR(pos[c], seg->currentState.q[c], 1e-9);
        EXPECT_NEAR(vel[c], seg->currentState.v[c], 1e-9);
    }
}

TEST(LineToNewTest, CyclesAllocateNothing) {
    const LineMove m{"NoHeap", {0, 0, 0}, {400, 200, 100}, {0, 0, 0}, {5, 5, 10}};
    auto seg = lineFor(m);
    MoveRun warm;
    // A complete run comes first, so that anything allocated once on first use is not counted;
    // reset then lets the same move start again.
    warm.runUntilEnd(*seg, CMD_RUN);
    seg->reset();
    const size_t before = brix::test::threadAllocations();
    for (int n = 0; n < 2000 && seg->getInterpStateStatus() != SEG_FINISHED; ++n) {
        // Runs up to cycle 150, pauses from 151 to 259 and resumes from 260 on. States are not
        // recorded here, because a growing vector would itself allocate.
        const int cmd = n > 150 && n < 260 ? CMD_PAUSE : (n >= 260 ? CMD_RESUME : CMD_RUN);
        segtrace::step(*seg, cmd);
        seg->lookAheadRunInterp(&seg->lookAhead, 0, kLookAheadSlots);
    }
    EXPECT_EQ(brix::test::threadAllocations(), before);
    // Shows that the counted cycles covered the whole move and did not stay in the pause.
    EXPECT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
}

}  // namespace
