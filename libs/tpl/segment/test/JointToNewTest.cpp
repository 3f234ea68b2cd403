/*
 * Drives joint-space segments one cycle at a time and checks the recorded positions against each
 * joint's limits, the straight line between start and end, and the target. Most tests build a
 * segment with jointFor, adjust marks or extra inputs before the first step, run it through
 * MoveRun and pass the recording to checkJoints. Two parameterised tests, JointReachTest and
 * JointAccOptTest, instead fill the segment's fields by hand and call calcMotionLawParam without
 * interpolating. The later tests cover ramps to a halt and resuming, look-ahead against the states
 * that really follow, and heap use per cycle.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "AllocCounter.h"
#include "RowName.h"
#include "SegmentTrace.h"
#include "tpl/path/JointNew.h"
#include "tpl/segment/JointTo6New_2.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::tpl;
using segtrace::Limits;
using segtrace::Series;
using segtrace::kCycle;

using Joints = std::array<double, 6>;

// One joint move (deg) with the arm's tables.
struct JointMove {
    const char* name;
    Joints start;
    Joints end;
    // Requested speed and acceleration of every joint (the task's values).
    double speed = 90.0;
    // Lies below the default maxAcc of 800, as speed lies below maxVel, so in a default move the
    // lead joint is held by the request and not by the tables.
    double acc = 400.0;
    Joints maxVel{180, 180, 180, 180, 180, 180};
    Joints maxAcc{800, 800, 800, 800, 800, 800};
    Joints jerk{4000, 4000, 4000, 4000, 4000, 4000};
};

// The first index of points is the joint, the second the point: column 0 holds the start and
// column 1 the end, which matches pointCount = 2.
std::unique_ptr<PathInputParams> pathOf(const JointMove& m) {
    auto in = std::make_unique<PathInputParams>();
    in->pathType = PATH_JOINT2;
    in->pointsType = 1;
    in->pointCount = 2;
    for (int j = 0; j < 6; ++j) {
        in->points[j][0] = m.start[j];
        in->points[j][1] = m.end[j];
    }
    return in;
}

// Builds a segment ready for its first step. The path gets its inputs and calculates its
// parameters before it is handed over; motion, limits and cycle time follow. Tests that change
// motionInput do so after this call, because setMotionParams is called in here.
std::unique_ptr<JointTo6New_2> jointFor(const JointMove& m) {
    auto seg = std::make_unique<JointTo6New_2>();
    const auto in = pathOf(m);
    auto* path = new JointNew();
    path->setPathInputParams(*in);
    path->calParams();
    seg->setTrajPath(path);
    seg->setPathInputParams(*in);
    MotionInputParams motion;
    // Fills the slots of all kMaxAxes axes, not just the six joints. JointRailTest relies on this:
    // its external axis takes the requested speed of 90 from here.
    for (int i = 0; i < kMaxAxes; ++i) {
        motion.input[i].vmax = m.speed;
        motion.input[i].amax = m.acc;
        // The joint tables' jerk counts, not the caller's.
        motion.input[i].jmax = 1.0;
    }
    seg->setMotionParams(motion);
    MaxJointMotion maxima;
    DefaultJointMotion defaults;
    for (int j = 0; j < 6; ++j) {
        maxima.maxVel[j] = m.maxVel[j];
        maxima.maxAcc[j] = m.maxAcc[j];
        defaults.defaultJerk[j] = m.jerk[j];
    }
    // The Cartesian and external-axis maxima stay at their defaults; JointRailTest calls this
    // setter again with real rail limits.
    seg->setMaxMotionParams(maxima, MaxCartMotion(), MaxEAxisMotion());
    seg->setDefaultMotionParams(defaults);
    seg->setCycleTime(kCycle, kCycle, 1e-10);
    return seg;
}

// Collects the joint positions after every step. q keeps growing across calls, so a run, its pause
// and its resume form one series, and the limit checks also cover the cycles where the command
// changes.
struct MoveRun {
    std::vector<Joints> q;
    // Steps at least once, even if the segment has already ended. The result is one less than the
    // number of steps when the segment ends: 0 means it ended on the first. Reaching maxCycles
    // returns quietly with maxCycles, so callers must check the segment's status themselves.
    int runUntilEnd(TrajectoryBaseNew& seg, int cmd, int maxCycles = 10000) {
        int n = 0;
        do {
            segtrace::step(seg, cmd);
            record(seg);
        } while (!segtrace::ended(seg) && ++n < maxCycles);
        return n;
    }
    void record(const TrajectoryBaseNew& seg) {
        Joints j;
        for (int i = 0; i < 6; ++i) j[i] = seg.currentState.q[i];
        q.push_back(j);
    }
};

// The limits a joint is held to: its maximum speed, the smaller of the
// requested and the maximum acceleration, its jerk.
Limits ownLimits(const JointMove& m, int j) { return {m.maxVel[j], std::min(m.acc, m.maxAcc[j]), m.jerk[j]}; }

// Every joint within its own limits, all joints on the straight line in
// joint space (the same fraction of their displacement every cycle), and
// with reachEnd every joint exactly on its target.
void checkJoints(const JointMove& m, const MoveRun& run, bool reachEnd, double accScale = 1.0, double jerkScale = 1.0) {
    // The joint with the largest displacement is the reference for the fraction, since dividing by
    // the longest span magnifies rounding least. On a tie the lower index stays.
    int widest = 0;
    for (int j = 1; j < 6; ++j)
        if (std::fabs(m.end[j] - m.start[j]) > std::fabs(m.end[widest] - m.start[widest])) widest = j;
    // The span keeps its sign, so backward moves also give a fraction from 0 to 1. In the
    // WeakElbowSetsThePace row joint 1 goes from 10 to -50: at -20, f = -30 / -60 = 0.5, and joint
    // 2 must then be at 20 + 0.5 * 60 = 50. With no displacement at all f is 0 and every joint
    // must stay on its start.
    const double span = m.end[widest] - m.start[widest];
    for (size_t n = 0; n < run.q.size(); ++n) {
        const double f = span != 0.0 ? (run.q[n][widest] - m.start[widest]) / span : 0.0;
        // Bounds the fraction on both sides, so running past the target or backing up behind the
        // start fails. An ASSERT here leaves just this helper; the calling test carries on.
        ASSERT_GE(f, -1e-12) << "cycle " << n;
        ASSERT_LE(f, 1.0 + 1e-12) << "cycle " << n;
        for (int j = 0; j < 6; ++j)
            ASSERT_NEAR(run.q[n][j], m.start[j] + f * (m.end[j] - m.start[j]), 1e-9) << "cycle " << n << " joint " << j;
    }
    for (int j = 0; j < 6; ++j) {
        Series s;
        for (const Joints& q : run.q) s.push_back(q[j]);
        // Acceleration and jerk can be widened for runs that contain a harder protective ramp; the
        // speed limit is not scaled. With factors 3 and 5, limits of 400 and 4000 become 1200 and
        // 20000.
        Limits lim = ownLimits(m, j);
        lim.amax *= accScale;
        lim.jmax *= jerkScale;
        segtrace::expectWithin(s, lim, m.name);
        if (reachEnd) {
            EXPECT_NEAR(s.back(), m.end[j], 1e-9) << "joint " << j;
        }
    }
}

// ---- construction ----

TEST(JointToNewTest, ConstructedAxesAndKind) {
    // These counts are read before any path or motion is set. After a whole six-joint move
    // getTrajDof gives 6, and with external axes interpolated it gives 19, as later tests check.
    JointTo6New_2 seg;
    EXPECT_EQ(seg.getTrajDof(), 15u);
    EXPECT_EQ(seg.axisCount, 6u);
    EXPECT_EQ(seg.getCurrTrajType(), PATH_JOINT2);
    EXPECT_EQ(seg.synType, SYN_LEAD_AXIS);
    EXPECT_NE(dynamic_cast<JointOutputParams*>(seg.pathOut), nullptr);
    JointToBaseNew seven(7);
    EXPECT_EQ(seven.getTrajDof(), 16u);
    EXPECT_EQ(seven.motionInput.axis_count, 16);
}

// ---- whole moves ----

class JointMoveTest : public ::testing::TestWithParam<JointMove> {};

TEST_P(JointMoveTest, AllJointsStartAndEndTogetherWithinTheirOwnLimits) {
    const JointMove& m = GetParam();
    auto seg = jointFor(m);
    MoveRun run;
    run.runUntilEnd(*seg, CMD_RUN);
    // Checked before the geometry, because runUntilEnd also returns when its cycle cap is reached.
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    checkJoints(m, run, true);
    EXPECT_EQ(seg->getTrajDof(), 6u);
    EXPECT_EQ(seg->getTrajectoryInterpPointIndex(), 1);
    JointOutputParams out;
    seg->getPathOutParams(&out);
    // deltaPos is the signed displacement, compared exactly: a joint going from 10 to -50 must
    // report -60.
    for (int j = 0; j < 6; ++j) EXPECT_EQ(out.deltaPos[j], m.end[j] - m.start[j]);
}

// Joints 1, 2 and 3 all travel 60 degrees, so on the straight line they share the same
// acceleration. The third joint's limit of 100, below the requested 400, therefore holds back the
// whole move, and its jerk of 500 does likewise.
JointMove weakElbow() {
    JointMove m{"WeakElbowSetsThePace", {10, 20, 30, 40, 50, 60}, {-50, 80, 90, 0, 50, 70}};
    m.maxAcc[2] = 100.0;
    m.jerk[2] = 500.0;
    return m;
}

// The rows differ in which limit matters. Reaching 90 deg/s from rest and stopping again takes 90
// * (90/400 + 400/4000) = 29.25 degrees, so ShortMoveBelowCruise, with 3 degrees at most, cannot
// get there.
INSTANTIATE_TEST_SUITE_P(
    Moves, JointMoveTest,
    ::testing::Values(JointMove{"EveryJointMoves", {0, -90, 90, 0, 90, 0}, {45, -60, 30, -80, 10, 170}},
                      JointMove{"OnlyJointThreeMoves", {10, -80, 20, 5, 60, -30}, {10, -80, 95, 5, 60, -30}},
                      JointMove{"ShortMoveBelowCruise", {0, 0, 0, 0, 0, 0}, {2, -1, 0.5, 0, 0, 3}},
                      JointMove{"BackwardsOnEveryJoint", {100, 50, 0, 20, -10, 30}, {-20, -70, -60, -40, -100, -150}},
                      weakElbow()),
    tpltest::RowName());

TEST(JointToNewTest, OnlyMovingJointLeadsAndTheOthersHold) {
    const JointMove m{"OnlyThree", {10, -80, 20, 5, 60, -30}, {10, -80, 95, 5, 60, -30}};
    auto seg = jointFor(m);
    MoveRun run;
    run.runUntilEnd(*seg, CMD_RUN);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    EXPECT_EQ(seg->getCurLeadAxis(), 2u);
    for (const Joints& q : run.q)
        for (int j : {0, 1, 3, 4, 5}) EXPECT_EQ(q[j], m.start[j]);
    // Rest to rest at the requested speed and acceleration and the joint's
    // jerk, reaching both: the double-S duration.
    const double d = 75.0, v = m.speed, a = m.acc, J = m.jerk[2];
    // The duration formula holds only if the move is long enough to reach both speed and
    // acceleration: 29.25 degrees are needed and 75 are there. The expected time is 75/90 + 0.225
    // + 0.1, about 1.158 s, with one cycle of tolerance because the end falls on the cycle grid.
    ASSERT_GE(d, v * (v / a + a / J));
    EXPECT_NEAR(seg->getCurTrajPassedTime(), d / v + v / a + a / J, kCycle + 1e-9);
}

TEST(JointToNewTest, MarkedLeadIsCappedAtAFasterJointsRatio) {
    // Joint 2 is marked to lead; joint 1 travels three times as far and may
    // run at 180 deg/s, so joint 2 may run at 60 only.
    const JointMove m{"MarkedLead", {0, 0, 0, 0, 0, 0}, {120, 40, -30, 0, 20, 10}};
    auto seg = jointFor(m);
    seg->motionInput.input[1].spare = 1.0;
    MoveRun run;
    run.runUntilEnd(*seg, CMD_RUN);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    ASSERT_EQ(seg->getCurLeadAxis(), 1u);
    // The segment writes the lowered speed back into motionInput, so the requested 90 must have
    // become 60 after the run.
    EXPECT_NEAR(seg->motionInput.input[1].vmax, 180.0 * 40.0 / 120.0, 1e-9);
    checkJoints(m, run, true);
    Series first;
    for (const Joints& q : run.q) first.push_back(q[0]);
    // checkJoints sets upper bounds only and would accept a needlessly slow move. This lower bound
    // shows that joint 1 really gets to its 180 deg/s.
    EXPECT_GE(segtrace::maxDifference(first, 1), 180.0 * (1 - 1e-6));
}

// A displacement of 0.0005 degrees on the third joint counts as no motion. The joint is expected
// to stay at 3 and not to jump to 3.0005, so the segment finishes without touching its target
// exactly. A count of 2 allows three steps.
TEST(JointToNewTest, NothingToMoveFinishesWithoutMotion) {
    const JointMove m{"AtTarget", {1, 2, 3, 4, 5, 6}, {1, 2, 3.0005, 4, 5, 6}};
    auto seg = jointFor(m);
    MoveRun run;
    const int n = run.runUntilEnd(*seg, CMD_RUN);
    EXPECT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    EXPECT_LE(n, 2);
    for (const Joints& q : run.q)
        for (int j = 0; j < 6; ++j) EXPECT_EQ(q[j], m.start[j]);
}

struct MarkRow {
    const char* name;
    double mark;
    unsigned lead;
};

class JointLeadMarkTest : public ::testing::TestWithParam<MarkRow> {};

// Joint 1 travels 100 degrees and joint 2 only 40, so joint 2 leads only through its mark. The
// rows show that the sign of the mark does not matter, that a magnitude 0.0005 away from 1 is
// accepted, and that one 0.002 away is ignored. The path must be the same straight line whichever
// joint leads.
TEST_P(JointLeadMarkTest, CallerMarkFixesTheLeadOnlyWithinItsBand) {
    const MarkRow& row = GetParam();
    const JointMove m{row.name, {0, 0, 0, 0, 0, 0}, {100, 40, 0, 0, 0, 0}};
    auto seg = jointFor(m);
    seg->motionInput.input[1].spare = row.mark;
    MoveRun run;
    run.runUntilEnd(*seg, CMD_RUN);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    EXPECT_EQ(seg->getCurLeadAxis(), row.lead);
    checkJoints(m, run, true);
}

INSTANTIATE_TEST_SUITE_P(Marks, JointLeadMarkTest,
                         ::testing::Values(MarkRow{"MarkInsideTheBand", 1.0005, 1u},
                                           MarkRow{"NegativeMark", -0.9995, 1u},
                                           MarkRow{"MarkOutsideTheBand", 1.002, 0u}),
                         tpltest::RowName());

TEST(JointToNewTest, KindOfAnyArmKeepsItsJointsWithinTheDefaultMotion) {
    // Seven joints through the default-motion limit step.
    JointToBaseNew seg(7);
    auto in = std::make_unique<PathInputParams>();
    in->pathType = PATH_JOINT;
    in->pointsType = 1;
    in->pointCount = 2;
    const double target[7] = {60, -30, 20, 0, 45, -10, 90};
    for (int j = 0; j < 7; ++j) in->points[j][1] = target[j];
    auto* path = new JointNew();
    path->setPathInputParams(*in);
    path->calParams();
    seg.setTrajPath(path);
    seg.setPathInputParams(*in);
    MotionInputParams motion;
    DefaultJointMotion defaults;
    MaxJointMotion maxima;
    // The request is faster than the default motion set below: 100 against 50 in speed and 500
    // against 200 in acceleration. The final check uses the defaults, so passing the request
    // through unchanged would fail. For jerk the bound of 2000 lies above the requested 1000.
    for (int i = 0; i < kMaxAxes; ++i) {
        motion.input[i].vmax = 100.0;
        motion.input[i].amax = 500.0;
        motion.input[i].jmax = 1000.0;
    }
    for (int j = 0; j < 7; ++j) {
        defaults.defaultVel[j] = 50.0;
        defaults.defaultAcc[j] = 200.0;
        defaults.defaultJerk[j] = 2000.0;
        maxima.maxVel[j] = 100.0;
    }
    seg.setMotionParams(motion);
    seg.setDefaultMotionParams(defaults);
    seg.setMaxMotionParams(maxima, MaxCartMotion(), MaxEAxisMotion());
    seg.setCycleTime(kCycle, kCycle, 1e-10);
    // One series per joint, kept here because MoveRun records six joints and this arm has seven.
    std::vector<Series> s(7);
    int n = 0;
    do {
        segtrace::step(seg, CMD_RUN);
        for (int j = 0; j < 7; ++j) s[j].push_back(seg.currentState.q[j]);
    } while (!segtrace::ended(seg) && ++n < 5000);
    ASSERT_EQ(seg.getInterpStateStatus(), SEG_FINISHED);
    for (int j = 0; j < 7; ++j) {
        EXPECT_NEAR(s[j].back(), target[j], 1e-9);
        segtrace::expectWithin(s[j], Limits{50.0, 200.0, 2000.0}, "default motion");
    }
}

struct ReachRow {
    const char* name;
    double v0;
    double v1;
    // The working jerk the second pass uses, as a factor of the joint's.
    double jerkFactor;
    // Speed limit expected after planning: the start speed of 100 when slowing down, and the
    // unchanged request of 150 when speeding up.
    double vmaxAfter;
};

class JointReachTest : public ::testing::TestWithParam<ReachRow> {};

TEST_P(JointReachTest, UnreachableEndSpeedRaisesTheJerkAndDropsTheJerkCap) {
    // 5 deg leave no room for the speed change at 400 deg/s^2 and 4000 deg/s^3.
    const ReachRow& row = GetParam();
    // Lead, length and limits are set directly, so calcMotionLawParam can be called with neither a
    // path nor a cycle run.
    JointTo6New_2 seg;
    seg.motionAxisCount = 6;
    seg.leadAxisDefined = true;
    seg.leadAxis = 0;
    seg.axisLength[0] = 5.0;
    seg.maxJointMotion.maxVel[0] = 180.0;
    seg.maxJointMotion.maxAcc[0] = 800.0;
    seg.defaultJointMotion.defaultJerk[0] = 4000.0;
    // A reference into the segment: the call below changes these values in place, and the
    // expectations read the results through it.
    SingleMotionInput& lead = seg.motionInput.input[0];
    lead.v0 = row.v0;
    lead.v1 = row.v1;
    lead.vmax = 150.0;
    lead.amax = 400.0;
    // Must be true beforehand, or the false after the call would prove nothing.
    ASSERT_TRUE(seg.jerkKept);
    seg.calcMotionLawParam();
    EXPECT_FALSE(seg.jerkKept);
    EXPECT_EQ(lead.jmax, 4000.0 * row.jerkFactor);
    EXPECT_EQ(lead.vmax, row.vmaxAfter);
    // Even the raised jerk leaves too little room, so the end speed has to give. Going from 100 to
    // 20 at 400 and 20000 takes 80/400 + 400/20000 = 0.22 s and 60 * 0.22 = 13.2 degrees, more
    // than the 5 available. The end speed therefore stays above 20 when slowing down, and below
    // 150 when speeding up.
    EXPECT_NE(lead.v1, row.v1);
    if (row.v0 > row.v1) {
        EXPECT_GT(lead.v1, row.v1);
    } else {
        EXPECT_LT(lead.v1, row.v1);
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, JointReachTest,
                         ::testing::Values(ReachRow{"SlowingDown", 100.0, 20.0, 5.0, 100.0},
                                           ReachRow{"SpeedingUp", 0.0, 150.0, 2.0, 150.0}),
                         tpltest::RowName());

struct RailRow {
    const char* name;
    // Joint 1 marked as lead axis.
    bool markJointOne;
    double railEnd;
    unsigned lead;
    // Peak rail speed: the move's requested 90, or its own maximum of 100
    // when a joint leads and the rail runs at its ratio.
    double railCruise;
};

class JointRailTest : public ::testing::TestWithParam<RailRow> {};

TEST_P(JointRailTest, ExternalAxisMovesWithTheJointsWithinItsOwnLimits) {
    const RailRow& row = GetParam();
    const JointMove m{row.name, {0, 0, 0, 0, 0, 0}, {90, -45, 30, 0, 60, 0}};
    auto seg = jointFor(m);
    auto in = pathOf(m);
    // The first index is the external axis, the second the point. The path parameters are set
    // again on the segment so that it sees the rail's start and end besides the joints'.
    in->eaxisPoints[0][0] = 100.0;
    in->eaxisPoints[0][1] = row.railEnd;
    seg->setPathInputParams(*in);
    MaxJointMotion maxima;
    MaxEAxisMotion rails;
    for (int j = 0; j < 6; ++j) {
        maxima.maxVel[j] = m.maxVel[j];
        maxima.maxAcc[j] = m.maxAcc[j];
    }
    // External axes occupy the motion inputs from index 10 on, which is why a leading rail shows
    // up as lead axis 10. The jerk is overwritten because jointFor left 1.0 there.
    for (int k = 0; k < 10; ++k) {
        rails.eAxisMaxVel[k] = 100.0;
        rails.eAxisMaxAcc[k] = 200.0;
        // External axes have no default jerk: the caller's counts.
        seg->motionInput.input[10 + k].jmax = 2000.0;
    }
    // With the mark, joint 1 travels 90 while the rail travels 200, so the rail's maximum of 100
    // holds joint 1 to 100 * 90 / 200 = 45 instead of 90. Without it the rail leads over 500 at
    // the requested 90, and joint 1 follows at 16.2.
    if (row.markJointOne) seg->motionInput.input[0].spare = 1.0;
    seg->setMaxMotionParams(maxima, MaxCartMotion(), rails);
    seg->setEaxisInterp(true);
    const double span = row.railEnd - 100.0;
    MoveRun run;
    Series rail;
    int n = 0;
    do {
        segtrace::step(*seg, CMD_RUN);
        run.record(*seg);
        rail.push_back(seg->currentState.q_eaxis[0]);
        // On the straight line through joints and rail alike.
        ASSERT_NEAR((rail.back() - 100.0) / span, run.q.back()[0] / 90.0, 1e-9);
    } while (!segtrace::ended(*seg) && ++n < 10000);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    EXPECT_EQ(seg->getTrajDof(), 19u);
    EXPECT_EQ(seg->getCurLeadAxis(), row.lead);
    checkJoints(m, run, true);
    EXPECT_NEAR(rail.back(), row.railEnd, 1e-9);
    // Speed and acceleration of an external axis are held to its own
    // limits; its jerk only when it leads with its own.
    Limits lim{100.0, 200.0, row.lead == 10u ? 2000.0 : 1e9};
    segtrace::expectWithin(rail, lim, "rail");
    // Bounded from both sides: the rail must reach its expected cruise speed and not exceed it.
    EXPECT_GE(segtrace::maxDifference(rail, 1), row.railCruise * (1 - 1e-6));
    EXPECT_LE(segtrace::maxDifference(rail, 1), row.railCruise * (1 + 1e-9));
}

INSTANTIATE_TEST_SUITE_P(Rails, JointRailTest,
                         ::testing::Values(RailRow{"LongRailLeads", false, 600.0, 10u, 90.0},
                                           RailRow{"MarkedJointLeadsTheRail", true, 300.0, 0u, 100.0}),
                         tpltest::RowName());

struct AccOptRow {
    const char* name;
    bool accOpt;
    double jerk;
};

class JointAccOptTest : public ::testing::TestWithParam<AccOptRow> {};

TEST_P(JointAccOptTest, FixedLeadTakesTheJointJerkUnlessTheCallersCounts) {
    const AccOptRow& row = GetParam();
    JointTo6New_2 seg;
    seg.motionAxisCount = 6;
    seg.leadAxisDefined = true;
    seg.leadAxis = 2;
    // Length and passed length are negative, for a joint moving backwards. The law works on
    // magnitudes along the move, so the expected start is 10 and the end 40. The acceleration
    // becomes the smaller of the requested 400 and the maximum 300; the jerk comes from the joint
    // table unless setAccOpt(true) selects the caller's 7000.
    seg.axisLength[2] = -40.0;
    seg.axisPassedLength[2] = -10.0;
    seg.maxJointMotion.maxVel[2] = 180.0;
    seg.maxJointMotion.maxAcc[2] = 300.0;
    seg.defaultJointMotion.defaultJerk[2] = 4000.0;
    seg.setAccOpt(row.accOpt);
    SingleMotionInput& lead = seg.motionInput.input[2];
    lead.vmax = 90.0;
    lead.amax = 400.0;
    lead.jmax = 7000.0;
    seg.calcMotionLawParam();
    EXPECT_EQ(lead.p0, 10.0);
    EXPECT_EQ(lead.p1, 40.0);
    EXPECT_EQ(lead.amax, 300.0);
    EXPECT_EQ(lead.jmax, row.jerk);
    EXPECT_TRUE(seg.jerkKept);
}

INSTANTIATE_TEST_SUITE_P(Options, JointAccOptTest,
                         ::testing::Values(AccOptRow{"JointJerk", false, 4000.0},
                                           AccOptRow{"CallersJerk", true, 7000.0}),
                         tpltest::RowName());

// ---- stop, pause, resume ----

struct JointHaltRow {
    const char* name;
    int command;
    double protectiveDecel;
    double protectiveJerk;
    // Ramp limits of the lead joint.
    double rampAcc;
    double rampJerk;
};

class JointHaltTest : public ::testing::TestWithParam<JointHaltRow> {};

// Stop distance of a jerk-limited ramp from speed v at rest acceleration.
double stopDistance(double v, double amax, double jmax) {
    // If the speed is high enough to reach amax, the ramp has a constant-deceleration part: 90
    // deg/s at 400 and 4000 gives 90 * (0.225 + 0.1) / 2 = 14.625 degrees. Otherwise the
    // deceleration peaks below amax and the ramp lasts 2 * sqrt(v / jmax) at a mean speed of v /
    // 2. Both forms agree at the boundary. The limits must be positive.
    if (v * jmax >= amax * amax) return v * (v / amax + amax / jmax) / 2.0;
    return v * std::sqrt(v / jmax);
}

TEST_P(JointHaltTest, RampsDownTogetherAndResumesToTheSameTarget) {
    const JointHaltRow& row = GetParam();
    // Joint 1 leads at its requested speed and acceleration; the others
    // have room to follow.
    const JointMove m{row.name, {0, 0, 0, 0, 0, 0}, {200, -100, 50, 0, 150, -20}};
    auto seg = jointFor(m);
    ProtectedStopInputParams prot;
    // Just the first joint gets protective values; the test asserts further down that this joint
    // leads.
    prot.jointStopDecel[0] = row.protectiveDecel;
    prot.jointStopJerk[0] = row.protectiveJerk;
    seg->setProtectedStopInputParams(prot);
    MoveRun run;
    int n = 0;
    // Runs up to cruise, so the ramp starts from a known speed at zero acceleration, as
    // stopDistance assumes. At least three steps are made whatever phase is reported before then,
    // and the assertion ends the test if cruise is not reached.
    while (seg->getCurLeadAxisInterpPhase() != PHASE_CONST_VELOCITY || n < 3) {
        segtrace::step(*seg, CMD_RUN);
        run.record(*seg);
        ASSERT_LT(++n, 3000);
    }
    ASSERT_EQ(seg->getCurLeadAxis(), 0u);
    const double at = run.q.back()[0];
    run.runUntilEnd(*seg, row.command);
    // Distance covered since the last cruise sample. The tolerance is one cycle's travel at full
    // speed.
    EXPECT_NEAR(run.q.back()[0] - at, stopDistance(m.speed, row.rampAcc, row.rampJerk), m.speed * kCycle);
    const double scaleAcc = row.rampAcc / m.acc, scaleJerk = row.rampJerk / m.jerk[0];
    if (row.command == CMD_STOP) {
        EXPECT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
        // A stop finishes the segment short of its target, so the end position is not checked. The
        // joints must still brake along the same straight line.
        checkJoints(m, run, false);
        return;
    }
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_PAUSED);
    const Joints held = run.q.back();
    // Repeating the halt command while paused must not move any joint, not even by rounding, hence
    // the exact comparison.
    for (int k = 0; k < 10; ++k) {
        segtrace::step(*seg, row.command);
        run.record(*seg);
        EXPECT_EQ(run.q.back(), held);
    }
    segtrace::step(*seg, CMD_RESUME);
    run.record(*seg);
    run.runUntilEnd(*seg, CMD_RUN);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    // The recording holds normal motion as well as the ramp, so the bounds may be widened for a
    // harder ramp but must not shrink below the normal limits.
    checkJoints(m, run, true, std::max(1.0, scaleAcc), std::max(1.0, scaleJerk));
}

// In ProtectiveStopNeverSofter the protective values of 100 and 1000 are weaker than the normal
// ones, and the ramp is expected to keep 400 and 4000.
INSTANTIATE_TEST_SUITE_P(
    Commands, JointHaltTest,
    ::testing::Values(JointHaltRow{"Pause", CMD_PAUSE, 0.0, 0.0, 400.0, 4000.0},
                      JointHaltRow{"Stop", CMD_STOP, 0.0, 0.0, 400.0, 4000.0},
                      JointHaltRow{"ProtectiveStopBrakesHarder", CMD_PROTECTIVE_PAUSE, 1200.0, 20000.0, 1200.0, 20000.0},
                      JointHaltRow{"ProtectiveStopNeverSofter", CMD_PROTECTIVE_PAUSE, 100.0, 1000.0, 400.0, 4000.0}),
    tpltest::RowName());

// ---- look-ahead, queries, heap ----

TEST(JointToNewTest, LookAheadPredictsTheComingStates) {
    const JointMove m{"Ahead", {0, 0, 0, 0, 0, 0}, {90, 45, -45, 30, 0, 10}};
    auto seg = jointFor(m);
    for (int n = 0; n < 50; ++n) segtrace::step(*seg, CMD_RUN);
    seg->lookAheadRunInterp(&seg->lookAhead, 0, 8);
    std::vector<StateNew> predicted;
    // The states are copied by value before stepping on, as the pool holds pointers. Entry 0 is
    // the present cycle, which is why the loop below steps only from k = 1.
    for (int k = 0; k < 8; ++k) predicted.push_back(*seg->lookAhead.states[k]);
    EXPECT_EQ(predicted[2].interp_type, 0);
    for (int k = 0; k < 8; ++k) {
        if (k > 0) segtrace::step(*seg, CMD_RUN);
        for (int j = 0; j < 6; ++j) EXPECT_NEAR(predicted[k].q[j], seg->currentState.q[j], 1e-9) << k;
    }
    v::mbl::Vector20 pos, vel, acc;
    // Feeding the lead joint's present law output to both queries must give back the state of that
    // same cycle for every joint.
    const SingleInterpOutput& lead = seg->lawInterpOutput.output[seg->getCurLeadAxis()];
    seg->getInterpValueBasedOnU(lead.position, lead.velocity, lead.acceleration, &pos, &vel, &acc);
    for (int j = 0; j < 6; ++j) {
        EXPECT_NEAR(pos[j], seg->currentState.q[j], 1e-12);
        EXPECT_NEAR(vel[j], seg->currentState.v[j], 1e-12);
    }
    seg->calOptCycleValues(lead, true);
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(seg->optState.q[j], seg->currentState.q[j], 1e-12);
}

TEST(JointToNewTest, LookAheadRowsAtThePoolsEdgesPredictTheirCycleOrNothing) {
    const JointMove m{"Edges", {0, 0, 0, 0, 0, 0}, {90, 45, -45, 30, 0, 10}};
    auto seg = jointFor(m);
    for (int n = 0; n < 50; ++n) segtrace::step(*seg, CMD_RUN);
    segtrace::expectLookAheadEdgeRows(*seg);
}

TEST(JointToNewTest, CyclesAllocateNothing) {
    const JointMove m{"NoHeap", {0, 0, 0, 0, 0, 0}, {120, -60, 30, 10, 90, 0}};
    auto seg = jointFor(m);
    MoveRun warm;
    // A complete run before counting lets any first-use allocation happen outside the measured
    // part; reset then makes the segment run again from its beginning.
    warm.runUntilEnd(*seg, CMD_RUN);
    seg->reset();
    const size_t before = brix::test::threadAllocations();
    // Steps are not recorded here, since a growing vector would itself allocate. The commands
    // cover running, a pause for cycles 151 to 259 and resuming, with a full look-ahead in each
    // cycle. The closing status check makes sure the counted run went on to the end.
    for (int n = 0; n < 3000 && seg->getInterpStateStatus() != SEG_FINISHED; ++n) {
        const int cmd = n > 150 && n < 260 ? CMD_PAUSE : (n >= 260 ? CMD_RESUME : CMD_RUN);
        segtrace::step(*seg, cmd);
        seg->lookAheadRunInterp(&seg->lookAhead, 0, kLookAheadSlots);
    }
    EXPECT_EQ(brix::test::threadAllocations(), before);
    EXPECT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
