/*
 * Tests how TrajectoryPlanner joins one move to the next, from single decisions up to whole runs.
 * The first part calls planner methods directly on hand-set state: the blend kind of a pair, the
 * limits on the blend radius, the cancel report and the recovery after a cancel. The later part
 * hands packages to the planner and records set-points cycle by cycle, then checks that they have
 * no jumps and end on the target, or stages a next move and calls the switch itself. Because
 * planner fields are written directly, the state a call reads has to be set before it, and loops
 * that reuse one planner reset those fields or run SetUp() again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "PlannerTestArm.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace plannertest;

// Seconds per control cycle. It turns a joint speed limit into the largest step allowed between
// two set-points, and twice this value (0.008) is the least radius expected for a spline blend.
constexpr double kCycle = 0.004;
// Bounds each run at 5000 * 0.004 s = 20 s of motion, so a planner that does not finish fails an
// assertion instead of hanging the test. It is also the reserve size for some of the records.
constexpr int kMaxCycles = 5000;

// ---- blend kind of a pair of moves ----

struct BlendKindCase {
    // Becomes part of the gtest test name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    int32_t cur;
    int32_t next;
    // Changes the answer for pairs with a B-spline: line then spline gives 6 when clear and 0 when
    // set, spline then spline gives 5 when clear and 15 when set.
    bool splineSwitch;
    uint32_t kind;
};

// Needs no planner fixture, because judgeBlendType is called on the class and not on an object.
class PlannerBlendKind : public ::testing::TestWithParam<BlendKindCase> {};

TEST_P(PlannerBlendKind, FollowsThePairTable) {
    const BlendKindCase& c = GetParam();
    EXPECT_EQ(TrajectoryPlanner::judgeBlendType(c.cur, c.next, c.splineSwitch), c.kind);
}

using v::tpl::PATH_ARC;
using v::tpl::PATH_BEZIER;
using v::tpl::PATH_BSPLINE;
using v::tpl::PATH_CART_TIMED_REPLAY;
using v::tpl::PATH_FULL_CIRCLE;
using v::tpl::PATH_JOINT;
using v::tpl::PATH_JOINT2;
using v::tpl::PATH_JOINT_POS;
using v::tpl::PATH_JOINT_POS2;
using v::tpl::PATH_JOINT_SPLINE;
using v::tpl::PATH_JOINT_TIMED_REPLAY;
using v::tpl::PATH_LINE;
using v::tpl::PATH_LINE_TCP;
using v::tpl::PATH_SPIRAL;

// The order of a pair matters: line then arc is 2, arc then line is 3; joint then line is 10, line
// then joint is 13. Related path types share a kind, so a relative line counts as a line and the
// joint variants as one joint move. The rows with a Bezier, spiral, joint spline or timed replay
// expect 0 on either side of the pair.
INSTANTIATE_TEST_SUITE_P(
    Pairs, PlannerBlendKind,
    ::testing::Values(BlendKindCase{"LineLine", PATH_LINE, PATH_LINE, false, 1},
                      BlendKindCase{"RelativeLineArc", PATH_LINE_TCP, PATH_ARC, false, 2},
                      BlendKindCase{"ArcLine", PATH_ARC, PATH_LINE, false, 3},
                      BlendKindCase{"CircleArc", PATH_FULL_CIRCLE, PATH_ARC, false, 4},
                      BlendKindCase{"ArcJoint", PATH_ARC, PATH_JOINT2, false, 14},
                      BlendKindCase{"JointLine", PATH_JOINT, PATH_LINE, false, 10},
                      BlendKindCase{"PoseJointArc", PATH_JOINT_POS, PATH_ARC, false, 11},
                      BlendKindCase{"LineJoint", PATH_LINE, PATH_JOINT_POS2, false, 13},
                      BlendKindCase{"JointJoint", PATH_JOINT2, PATH_JOINT, false, 12},
                      BlendKindCase{"LineSplineSwitchClear", PATH_LINE, PATH_BSPLINE, false, 6},
                      BlendKindCase{"LineSplineSwitchSet", PATH_LINE, PATH_BSPLINE, true, 0},
                      BlendKindCase{"ArcSplineSwitchClear", PATH_ARC, PATH_BSPLINE, false, 7},
                      BlendKindCase{"SplineLineSwitchClear", PATH_BSPLINE, PATH_LINE, false, 8},
                      BlendKindCase{"SplineArcSwitchSet", PATH_BSPLINE, PATH_ARC, true, 0},
                      BlendKindCase{"SplineSplineSwitchClear", PATH_BSPLINE, PATH_BSPLINE, false, 5},
                      BlendKindCase{"SplineSplineSwitchSet", PATH_BSPLINE, PATH_BSPLINE, true, 15},
                      BlendKindCase{"SplineJoint", PATH_BSPLINE, PATH_JOINT, false, 0},
                      BlendKindCase{"JointSplineSwitchSet", PATH_JOINT2, PATH_BSPLINE, true, 0},
                      BlendKindCase{"BezierLine", PATH_BEZIER, PATH_LINE, false, 0},
                      BlendKindCase{"LineJointSpline", PATH_LINE, PATH_JOINT_SPLINE, false, 0},
                      BlendKindCase{"JointSplineJoint", PATH_JOINT_SPLINE, PATH_JOINT, false, 0},
                      BlendKindCase{"SpiralLine", PATH_SPIRAL, PATH_LINE, false, 0},
                      BlendKindCase{"LineJointReplay", PATH_LINE, PATH_JOINT_TIMED_REPLAY, false, 0},
                      BlendKindCase{"CartReplayLine", PATH_CART_TIMED_REPLAY, PATH_LINE, false, 0}),
    [](const ::testing::TestParamInfo<BlendKindCase>& info) { return std::string(info.param.name); });

// ---- the radius against the running move ----

struct RadiusCase {
    // Used as the gtest test name, which is why 2.02 is spelled 2_02: a dot is not allowed there.
    const char* name;
    int32_t pathType;
    double points[3][3];  // way-points 0, 1, 2 (x, y, z)
    double radius;
    // The preparation event before the call. The value 4 is the normal start; 0 stands for a blend
    // that was cancelled earlier, and then even a radius that fits is reported as too small.
    int32_t eventBefore;
    bool splineBlend;
    // Not compared when cancelled is true, so those rows carry 0.0 as a filler.
    double radiusAfter;
    bool cancelled;
};

class PlannerBlendRadius : public PlannerFixture, public ::testing::WithParamInterface<RadiusCase> {};

// Runs one call of checkBlendRadius, which works on the radius in place and reports a refusal only
// through planner fields. A kept blend must leave state, reason and error as they were; a
// cancelled one must change the three together.
TEST_P(PlannerBlendRadius, IsRaisedCappedOrCancelsTheBlend) {
    const RadiusCase& c = GetParam();
    PathInputParams& path = planner->pathInput;
    path.clear();
    path.pathType = static_cast<v::tpl::PathType>(c.pathType);
    path.pointCount = 3;
    // The table holds one row per way-point, while the planner's array is indexed by axis first,
    // so the indices are swapped here. Only x, y and z are written; the other axes stay as clear()
    // left them.
    for (int k = 0; k < 3; ++k)
        for (int x = 0; x < 3; ++x) path.points[x][k] = c.points[k][x];
    // Selects the spline blend, whose radius has a lower limit of two cycles (0.008) instead of a
    // length in millimetres.
    planner->blendInput.blendOption = c.splineBlend;
    // The preparation has just started (state 4 after event 4).
    planner->blendPrepState = 4;
    planner->blendPrepEvent = c.eventBefore;
    // Error and cancel reason start at zero, so a value found afterwards must come from this call.
    planner->errorId = 0;
    planner->blendCancelReason = 0;

    double radius = c.radius;
    planner->checkBlendRadius(path, radius);
    // The radius is left unchecked on a cancel; what counts is that the preparation is back at 0
    // and that the reason and the notice agree.
    if (c.cancelled) {
        EXPECT_EQ(planner->blendPrepState, 0);
        EXPECT_EQ(planner->blendCancelReason, kCancelBlendRadiusTooSmall);
        EXPECT_EQ(planner->errorId, kNoticeBlendRadiusTooSmall);
        std::string name;
        // The report is read through the public query too, which returns the code and fills in the
        // text from the stored reason.
        EXPECT_EQ(planner->checkBlendCancelInfo(name), kCancelBlendRadiusTooSmall);
        EXPECT_EQ(name, "BlendRadiusTooSmall");
    } else {
        EXPECT_NEAR(radius, c.radiusAfter, 1e-9);
        EXPECT_EQ(planner->blendPrepState, 4);
        EXPECT_EQ(planner->blendCancelReason, 0);
        EXPECT_EQ(planner->errorId, 0);
    }
}

// L = half the straight length less 0.01; an arc: half the two chords less
// 0.01 (chords of 10*sqrt(2) here).
const double kArcHalfChords = std::sqrt(200.0) - 0.01;

// The least radius is 1 mm and the cap is half the length less 0.01. A 2 mm line leaves 0.99 and
// cancels, while 2.02 mm leaves exactly 1.00 and passes. The way from (10,10) to (70,90) is 100 mm
// long, so 80 becomes 49.99; the relative offset (30,40) is 50 mm long, so 30 becomes 24.99. A
// radius of 0.5 is raised to 1.0 even on a 0.5 mm line, so the cap is not applied after that
// raise. The closed arc cancels because its end lies 0.005 mm from its start, although its chords
// add up to about 28 mm.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlannerBlendRadius,
    ::testing::Values(
        RadiusCase{"LineOf2mmIsTooShort", PATH_LINE, {{0, 0, 0}, {2.0, 0, 0}, {}}, 5.0, 4, false, 0.0, true},
        RadiusCase{"LineOf2_02mmTakesTheWholeHalf", PATH_LINE, {{0, 0, 0}, {0, 2.02, 0}, {}}, 5.0, 4, false, 1.0,
                   false},
        RadiusCase{"LongLineKeepsASmallRadius", PATH_LINE, {{0, 0, 0}, {0, 0, 100}, {}}, 3.0, 4, false, 3.0, false},
        RadiusCase{"LongLineCapsAtHalfLessMargin", PATH_LINE, {{10, 10, 10}, {70, 90, 10}, {}}, 80.0, 4, false, 49.99,
                   false},
        RadiusCase{"SmallRadiusIsRaisedEvenOnAShortLine", PATH_LINE, {{0, 0, 0}, {0.5, 0, 0}, {}}, 0.5, 4, false, 1.0,
                   false},
        RadiusCase{"RelativeLineMeasuresItsOffset", PATH_LINE_TCP, {{5, 5, 5}, {30, 40, 0}, {}}, 30.0, 4, false,
                   24.99, false},
        RadiusCase{"ArcCapsAtHalfItsChords", PATH_ARC, {{0, 0, 0}, {10, 10, 0}, {20, 0, 0}}, 20.0, 4, false,
                   kArcHalfChords, false},
        RadiusCase{"ClosedArcCannotBlend", PATH_ARC, {{0, 0, 0}, {10, 10, 0}, {0.005, 0, 0}}, 5.0, 4, false, 0.0,
                   true},
        RadiusCase{"SplineBlendRadiusIsAtLeastTwoCycles", PATH_BSPLINE, {}, 0.001, 4, true, 2 * kCycle, false},
        RadiusCase{"JointSplineRadiusIsAtLeastThreePoints", PATH_JOINT_SPLINE, {}, 2.0, 4, false, 3.0, false},
        RadiusCase{"EarlierCancelIsReportedAsTooSmall", PATH_LINE, {{0, 0, 0}, {0, 0, 100}, {}}, 3.0, 0, false, 0.0,
                   true}),
    [](const ::testing::TestParamInfo<RadiusCase>& info) { return std::string(info.param.name); });

// The running spline segments bound the radius: a joint spline by its
// point count (10 above 100 points, 5 from 11 to 100, else half the count,
// at least 1), a B-spline by half its length less 0.01.
TEST_F(PlannerFixture, RunningSplineSegmentsCapTheBlendRadius) {
    // The loop writes through both segment pointers, so a null one has to stop the test here.
    ASSERT_TRUE(planner->sJointTo);
    ASSERT_TRUE(planner->bSplineTo);
    struct Case {
        const char* name;
        int32_t pathType;
        int points;     // joint spline
        double length;  // B-spline (mm)
        // For a joint spline the radius counts points; for a B-spline it is a length in
        // millimetres.
        double radius;
        double radiusAfter;
        bool cancelled;
    };
    // The rows sit on both sides of each step: 101 points give 10, 100 and 11 give 5. Below that
    // the half is a whole-number division, so 7 points give 3, and 1 point gives 0, which is
    // raised to 1. A B-spline of 100 mm caps at 50 - 0.01 = 49.99; one of 2 mm leaves 0.99, under
    // the 1 mm minimum, and cancels.
    const Case cases[] = {
        {"JointSplineOf150Points", PATH_JOINT_SPLINE, 150, 0, 40.0, 10.0, false},
        {"JointSplineOf101Points", PATH_JOINT_SPLINE, 101, 0, 40.0, 10.0, false},
        {"JointSplineOf100Points", PATH_JOINT_SPLINE, 100, 0, 40.0, 5.0, false},
        {"JointSplineOf11Points", PATH_JOINT_SPLINE, 11, 0, 40.0, 5.0, false},
        {"JointSplineOf7Points", PATH_JOINT_SPLINE, 7, 0, 40.0, 3.0, false},
        {"JointSplineOf1Point", PATH_JOINT_SPLINE, 1, 0, 40.0, 1.0, false},
        {"JointSplineSmallRadiusKept", PATH_JOINT_SPLINE, 150, 0, 4.0, 4.0, false},
        {"BSplineCapsAtHalfItsLength", PATH_BSPLINE, 0, 100.0, 80.0, 49.99, false},
        {"BSplineShortRadiusKept", PATH_BSPLINE, 0, 100.0, 20.0, 20.0, false},
        {"BSplineTooShortCancels", PATH_BSPLINE, 0, 2.0, 5.0, 0.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both segments are written for each row, so the kind not under test holds 0 and not a
        // value from the row before.
        planner->sJointTo->nrofPoints = c.points;
        planner->bSplineTo->axisLength[0] = c.length;
        PathInputParams& path = planner->pathInput;
        path.clear();
        path.pathType = static_cast<v::tpl::PathType>(c.pathType);
        planner->blendInput.blendOption = false;
        // One planner serves all rows, so state, event, error and reason are set anew; otherwise a
        // cancel could carry over into the next row.
        planner->blendPrepState = 4;
        planner->blendPrepEvent = 4;
        planner->errorId = 0;
        planner->blendCancelReason = 0;
        double radius = c.radius;
        planner->checkBlendRadius(path, radius);
        if (c.cancelled) {
            EXPECT_EQ(planner->blendPrepState, 0);
            EXPECT_EQ(planner->errorId, kNoticeBlendRadiusTooSmall);
        } else {
            EXPECT_NEAR(radius, c.radiusAfter, 1e-9);
            EXPECT_EQ(planner->blendPrepState, 4);
            EXPECT_EQ(planner->errorId, 0);
        }
    }
}

// A joint move blended into a joint move. The unit of the radius depends on the path type:
// PATH_JOINT takes a percentage of the move, PATH_JOINT2 a TCP distance in millimetres.
struct JointRadiusCase {
    const char* name;
    int32_t pathType;
    // Joint offsets in degrees from kStartJoints to the target.
    double delta[6];
    double radius;
    // < 0: the TCP distance of the midpoint from the start.
    double radiusAfter;
    bool cancelled;
};

class PlannerJointBlendRadius : public PlannerFixture, public ::testing::WithParamInterface<JointRadiusCase> {};

// Compares the limited radius with a fixed number, or with a distance worked out here by the
// fixture's own forward kinematics, so the planner's result is not checked against itself.
TEST_P(PlannerJointBlendRadius, IsAPercentOrATcpDistanceOfTheMove) {
    const JointRadiusCase& c = GetParam();
    PathInputParams& path = planner->pathInput;
    path.clear();
    path.pathType = static_cast<v::tpl::PathType>(c.pathType);
    path.pointCount = 2;
    double q0[6], qm[6];
    for (int j = 0; j < 6; ++j) {
        q0[j] = kStartJoints[j];
        // Half-way in joint space. The position reached there is the furthest a distance-based
        // blend may extend, matching the 50 percent cap of the other path type.
        qm[j] = kStartJoints[j] + 0.5 * c.delta[j];
        path.points[j][0] = q0[j];
        path.points[j][1] = q0[j] + c.delta[j];
    }
    planner->blendPrepState = 4;
    planner->blendPrepEvent = 4;
    double radius = c.radius;
    planner->checkBlendRadius(path, radius);
    if (c.cancelled) {
        EXPECT_EQ(planner->blendPrepState, 0);
        EXPECT_EQ(planner->blendCancelReason, kCancelBlendRadiusTooSmall);
        EXPECT_EQ(planner->errorId, kNoticeBlendRadiusTooSmall);
        // A cancelled blend has no meaningful radius, so nothing further is compared.
        return;
    }
    double expected = c.radiusAfter;
    // Straight-line distance between the two flange positions, not the length of the curved path
    // between them.
    if (expected < 0) {
        const Vector6 a = chainFlangePose(chain, q0);
        const Vector6 b = chainFlangePose(chain, qm);
        expected = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                             (a[2] - b[2]) * (a[2] - b[2]));
        // Guards the case itself: a distance of 1 or less would fall under the minimum, and one
        // above the requested radius would leave the cap untested.
        ASSERT_GT(expected, 1.0);
        ASSERT_LT(expected, c.radius);
    }
    EXPECT_NEAR(radius, expected, 1e-6);
    EXPECT_EQ(planner->blendPrepState, 4);
}

// Percentages are held between 1 and 50, so 80 becomes 50 and 0.5 becomes 1. The last row turns
// only the sixth joint by 0.1 degree, which does not shift the flange position, so the distance
// falls short of the minimum and the blend is cancelled.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlannerJointBlendRadius,
    ::testing::Values(
        JointRadiusCase{"PercentAbove50IsCapped", PATH_JOINT, {30, 0, 0, 0, 0, 0}, 80.0, 50.0, false},
        JointRadiusCase{"PercentBelowTheMinimumIsRaised", PATH_JOINT, {30, 0, 0, 0, 0, 0}, 0.5, 1.0, false},
        JointRadiusCase{"PercentInRangeStays", PATH_JOINT, {30, 0, 0, 0, 0, 0}, 20.0, 20.0, false},
        JointRadiusCase{"TcpDistanceCapsAtTheMidpoint", PATH_JOINT2, {30, -20, 10, 0, 0, 0}, 1000.0, -1.0, false},
        JointRadiusCase{"MoveWithoutTcpTravelCannotBlend", PATH_JOINT2, {0, 0, 0, 0, 0, 0.1}, 5.0, 0.0, true}),
    [](const ::testing::TestParamInfo<JointRadiusCase>& info) { return std::string(info.param.name); });

// ---- radius across a joint-space / Cartesian corner ----

TEST_F(PlannerFixture, JointToCartesianCornerStartsTheLineAtTheJointTargetAndScalesTheRadius) {
    // The running joint move turns only the first joint by 30 degrees; its end is the corner at
    // which the next move begins.
    PathInputParams cur;
    cur.pathType = PATH_JOINT;
    cur.pointCount = 2;
    double q1[6];
    for (int j = 0; j < 6; ++j) {
        q1[j] = kStartJoints[j] + (j == 0 ? 30.0 : 0.0);
        cur.points[j][0] = kStartJoints[j];
        cur.points[j][1] = q1[j];
    }
    // The Cartesian start expected for an absolute line: the flange pose at the joint target.
    const Vector6 corner = chainFlangePose(chain, q1);

    struct Case {
        const char* name;
        int32_t nextType;
        double target[6];
    };
    const Case cases[] = {
        {"Line", PATH_LINE, {300, -200, 400, 170, 10, -30}},
        {"RelativeLine", PATH_LINE_TCP, {30, 40, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PathInputParams next;
        next.pathType = static_cast<v::tpl::PathType>(c.nextType);
        next.pointCount = 2;
        // Only the target is filled in. Way-point 0 is left for toCartBlendRadius to write, which
        // is what the test looks at.
        for (int k = 0; k < 6; ++k) next.points[k][1] = c.target[k];
        // Goes in as a share of the next move and comes out as a length. For the relative line the
        // offset (30, 40) has length 50, so 0.3 becomes 15.
        double radius = 0.3;
        planner->toCartBlendRadius(Vector6(), Vector6(), Vector6(), cur, false, next, radius);
        double sum = 0.0;
        for (int k = 0; k < 6; ++k) {
            if (c.nextType == PATH_LINE) {
                // Way-point 0 is the corner; angles compared modulo a turn.
                const double d = next.points[k][0] - corner[k];
                EXPECT_NEAR(k < 3 ? d : std::remainder(d, 360.0), 0.0, 1e-6) << k;
            } else {
                // A relative line counts from its own start, so way-point 0 stays zero and must
                // not receive the corner pose.
                EXPECT_EQ(next.points[k][0], 0.0) << k;
            }
            // Uses the way-point the planner wrote and not the corner, because the two may differ
            // by a full turn in an angle and that would change the length. The sum runs over all
            // six components, positions and angles together.
            const double step = c.target[k] - next.points[k][0];
            sum += step * step;
        }
        EXPECT_NEAR(radius, 0.3 * std::sqrt(sum), 1e-6);
    }
}

// The reverse corner: a length along the running line becomes a ratio of that line, and the next
// joint move must start at the joints that belong to the corner pose.
TEST_F(PlannerFixture, CartesianToJointCornerGivesARatioAndTheCornerJoints) {
    // A line whose corner is the flange pose of known joints.
    double qCorner[6];
    // Building the corner from known joints gives an exact answer to compare with, without solving
    // the inverse kinematics in the test.
    for (int j = 0; j < 6; ++j) qCorner[j] = kStartJoints[j] + (j == 1 ? 10.0 : 0.0);
    const Vector6 start = chainFlangePose(chain, kStartJoints);
    const Vector6 corner = chainFlangePose(chain, qCorner);
    PathInputParams cur;
    cur.pathType = PATH_LINE;
    cur.pointCount = 2;
    double length = 0.0;
    for (int c = 0; c < 6; ++c) {
        cur.points[c][0] = start[c];
        cur.points[c][1] = corner[c];
        // The start of the running move is given both as way-point 0 and as row 0 of the key
        // poses, so the two agree.
        planner->curKeyPoses[0][c] = start[c];
        length += (corner[c] - start[c]) * (corner[c] - start[c]);
    }
    length = std::sqrt(length);
    // The length scales the radii of the rows, so a corner too close to the start would make the
    // ratios meaningless.
    ASSERT_GT(length, 10.0);
    // One degree off in each joint: near the solution, yet different from it, so a result equal to
    // qCorner cannot be a plain copy of the command state.
    for (int j = 0; j < 6; ++j) planner->cmdStatePrev.q[j] = qCorner[j] + 1.0;

    struct Case {
        const char* name;
        double radius;
        double ratio;
    };
    // The ratio is the radius divided by the length, held between 0.1 and 0.5: a share of 0.05
    // gives 0.1, 0.3 stays and 0.8 gives 0.5.
    const Case cases[] = {
        {"BelowTheRangeGivesTheLeast", 0.05 * length, 0.1},
        {"InsideTheRangeStays", 0.3 * length, 0.3},
        {"AboveTheRangeGivesTheMost", 0.8 * length, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PathInputParams next;
        next.pathType = PATH_JOINT;
        next.pointCount = 2;
        double radius = c.radius;
        planner->toJointBlendRadius(Vector6(), Vector6(), Vector6(), cur, false, next, radius);
        EXPECT_NEAR(radius, c.ratio, 1e-9);
        for (int j = 0; j < 6; ++j) EXPECT_NEAR(next.points[j][0], qCorner[j], 1e-6) << j;
    }
}

// checkBezierDistance compares the point where the blend leaves the first move with the point
// where it enters the second, and returns false when they are under 1 mm apart.
TEST_F(PlannerFixture, BlendPointsCloserThanTheMinimumCannotBlend) {
    struct Case {
        const char* name;
        int32_t pathType;
        double gap;
        bool apart;
    };
    // The limit is inclusive: 0.9 mm is refused, exactly 1.0 mm is accepted.
    const Case cases[] = {
        {"LineBelowOneMillimetre", PATH_LINE, 0.9, false},
        {"LineAtOneMillimetre", PATH_LINE, 1.0, true},
        {"JointMoveHeadGivenAsJoints", PATH_JOINT, 0.9, false},
        {"JointMoveHeadApart", PATH_JOINT2, 1.5, true},
    };
    const Vector6 flange = chainFlangePose(chain, kStartJoints);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        planner->pathInput.pathType = static_cast<v::tpl::PathType>(c.pathType);
        // For joint moves the head point is stored as joint angles while the tail is a pose. The
        // planner has to convert the head before it measures; comparing the raw numbers would mix
        // degrees with millimetres.
        const bool joints = c.pathType != PATH_LINE;
        const Vector6 head = joints ? flange : Vector6();
        for (int k = 0; k < 6; ++k) {
            planner->headBlendOutput.headPose[k] = joints ? kStartJoints[k] : 0.0;
            planner->tailBlendOutput.tailPose[k] = head[k];
        }
        // The gap along the y axis.
        planner->tailBlendOutput.tailPose[1] += c.gap;
        EXPECT_EQ(planner->checkBezierDistance(), c.apart);
    }
}

// ---- cancel reasons and the recovery of the running move ----

TEST_F(PlannerFixture, CancelInfoNamesTheReasonOfThisCycleOnly) {
    struct Case {
        const char* name;
        int32_t reason;
        // The returned code, equal to the stored reason in each row, including 18, for which the
        // text is empty.
        int index;
        const char* text;
    };
    const Case cases[] = {
        {"None", 0, 0, ""},
        {"RadiusTooSmall", 3, 3, "BlendRadiusTooSmall"},
        {"TailPreparation", 5, 5, "PreCalTailBlendInfoError"},
        {"VibrationOptionHasNoName", 18, 18, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        planner->blendCancelReason = c.reason;
        // A non-empty start value shows that the call overwrites the text even when there is no
        // reason or no name to give.
        std::string name = "left over";
        EXPECT_EQ(planner->checkBlendCancelInfo(name), c.index);
        EXPECT_EQ(name, c.text);
        // Asking must not clear the reason, so a second query gives the same answer.
        EXPECT_EQ(planner->blendCancelReason, c.reason);
    }
}

// After a cancelled blend the running move has to stop at its programmed target again. That takes
// three things: the original path type, the original end point from the key points, and zero end
// speed and acceleration.
TEST_F(PlannerFixture, RecoveryEndsTheMoveAtRestOnItsOwnTarget) {
    struct Case {
        const char* name;
        int32_t current;
        int32_t remembered;
        int targetPoint;
        // Row of the key points that holds the programmed end. It is one more than the way-point
        // index: row 2 for way-point 1, row 3 for way-point 2 of a circle.
        int keyRow;
        // Leading motion inputs that are set to rest: 4 for the Cartesian moves, 6 for the joint
        // move.
        int clearedAxes;
    };
    // A full circle is remembered as an arc.
    const Case cases[] = {
        {"Line", PATH_LINE, PATH_LINE, 1, 2, 4},
        {"Circle", PATH_FULL_CIRCLE, PATH_ARC, 2, 3, 4},
        {"JointMove", PATH_JOINT2, PATH_JOINT2, 1, 2, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PathInputParams& path = planner->pathInput;
        path.clear();
        // A blend had moved the end; the key point brings it back.
        path.pathType = static_cast<v::tpl::PathType>(c.current);
        // The path type is restored from this field, so the circle, remembered as an arc, comes
        // out as PATH_ARC.
        planner->prevPathType = c.remembered;
        for (int k = 0; k < kJointSlots; ++k) {
            // A wrong end point that must be gone afterwards. The key rows hold a different number
            // per slot (100 + k and 200 + k), so a swapped slot or a mix-up with the external axes
            // shows.
            path.points[k][c.targetPoint] = 1.0;
            planner->curKeyPoses[c.keyRow][k] = 100.0 + k;
            planner->curKeyEAxis[c.keyRow][k] = 200.0 + k;
        }
        for (int i = 0; i < v::tpl::kMaxAxes; ++i) {
            // Non-zero values in each slot, so both a missed reset and one slot too many can be
            // seen.
            planner->motionInput.input[i].v1 = 7.0;
            planner->motionInput.input[i].a1 = 8.0;
        }
        planner->cancelBlendAndRecoveryTraj();
        EXPECT_EQ(path.pathType, c.remembered);
        for (int k = 0; k < kJointSlots; ++k) {
            EXPECT_EQ(path.points[k][c.targetPoint], 100.0 + k) << k;
            EXPECT_EQ(path.eaxisPoints[k][c.targetPoint], 200.0 + k) << k;
        }
        for (int i = 0; i < v::tpl::kMaxAxes; ++i) {
            // Inputs 10 to 18 are the external axes and are reset for each path type. For the
            // joint move, inputs 0 to 5 and 10 to 18 become zero while 6 to 9 keep 7 and 8.
            const bool external = i >= 10 && i < 19;
            const bool cleared = i < c.clearedAxes || external;
            EXPECT_EQ(planner->motionInput.input[i].v1, cleared ? 0.0 : 7.0) << i;
            EXPECT_EQ(planner->motionInput.input[i].a1, cleared ? 0.0 : 8.0) << i;
        }
    }
}

// ---- two moves in a row through the cycle ----

// deg/s of a joint move blended into the next one: a joint move of 30 deg
// at 90 deg/s is at its top speed when the next move comes half-way, too
// fast to slow to the speed its corner's joints follow in time.
constexpr double kSlowJointSpeed = 30.0;

// Adds a two-move run to the planner fixture, with a single hand-over that differs between blended
// and unblended moves.
class PlannerTwoMoves : public PlannerFixture {
protected:
    // A joint move of `delta` then a straight move by `offset` from the
    // start joints' flange pose; the second package is given once the
    // first move asks for it (next-move window) or, without blending, once
    // it has finished. Every set-point is recorded.
    void run(bool blend, std::vector<CycleRecord>& rec, std::vector<int>& notices) {
        // The test of the two targets repeats this delta and the offset below to work out where
        // the moves end, so a change here has to be made there too.
        const double delta[6] = {30, -10, 10, 0, 0, 0};
        const double offset[3] = {40.0, -30.0, 50.0};
        auto first = jointPackage(1, delta);
        auto second = linePackage(2, offset);
        // Slow enough to slow down in time to the speed the corner's joints
        // follow, once the next move comes.
        fillMotion(first->motion_params, kSlowJointSpeed, 400.0, 1.0);
        if (blend) {
            first->blend_params.blendEnabled = true;
            first->blend_params.blendRadius = 10.0;
            first->blend_params.blendRatio = 0.5;
            // The second move takes the same blend values but is itself not blended, since no
            // third move follows it.
            second->blend_params = first->blend_params;
            second->blend_params.blendEnabled = false;
        }
        start(*first);
        // Keeps the hand-over to a single time and tells the two finishes apart: the first
        // EXEC_FINISHED starts the line, the one after the hand-over ends the run.
        bool given = false;
        for (int i = 0; i < kMaxCycles; ++i) {
            const CycleRecord r = cycle();
            rec.push_back(r);
            if (isNotice(r.errorId)) notices.push_back(r.errorId);
            // Returns with the error record last, so the caller's check on rec.back() fails and
            // prints its code. Running out of cycles shows up there in the same way.
            if (r.execState == EXEC_ERROR) return;
            if (!given && r.execState == EXEC_BLEND_WINDOW) {
                handNext(*second);
                given = true;
            } else if (!given && r.execState == EXEC_FINISHED) {
                // The controller gives an unblended move from where the arm
                // stands.
                double here[6];
                for (int j = 0; j < 6; ++j) here[j] = r.point.joint_pos[j];
                const Vector6 pose = chainFlangePose(chain, here);
                // Only the start of the line is replaced. Way-point 1 keeps the target built from
                // the start joints, so both variants end at the same place.
                for (int c = 0; c < 6; ++c) second->path_params.points[c][0] = pose[c];
                // The planner has to know where the arm stands before start() plans the second
                // move; the old start joints would make the set-points jump.
                planner->startState.joint_pos = r.point.joint_pos;
                start(*second);
                given = true;
            } else if (given && r.execState == EXEC_FINISHED) {
                return;
            }
        }
    }
};

TEST_F(PlannerTwoMoves, JointThenLineReachBothTargetsWithoutAJump) {
    struct Case {
        const char* name;
        bool blend;
    };
    const Case cases[] = {{"WithoutBlend", false}, {"Blended", true}};
    // Must equal the offset in run(), because the expected end of the line is computed from it.
    const double offset[3] = {40.0, -30.0, 50.0};
    const Vector6 lineStart = chainFlangePose(chain, kStartJoints);
    double firstTarget[6] = {kStartJoints[0] + 30, kStartJoints[1] - 10, kStartJoints[2] + 10,
                             kStartJoints[3],      kStartJoints[4],      kStartJoints[5]};
    // Fastest joint travel in one cycle: the joint speed limit.
    const double maxStep = roomyLimits().jointLimit.jointSpeedLimit[0] * kCycle + 1e-9;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs the fixture's set-up again, so the second case does not go on from the state the
        // first one left.
        SetUp();
        std::vector<CycleRecord> rec;
        std::vector<int> notices;
        rec.reserve(kMaxCycles);
        run(c.blend, rec, notices);
        ASSERT_FALSE(rec.empty());
        // Stops here on failure, since the checks below assume a complete run that ended at the
        // second target.
        ASSERT_EQ(rec.back().execState, EXEC_FINISHED) << std::hex << rec.back().errorId;

        // Continuous set-points; the first target passed through at rest
        // unless the pair blends, which cuts the corner.
        double prev[6];
        // Starting from the start joints puts the very first set-point under the step limit as
        // well.
        for (int j = 0; j < 6; ++j) prev[j] = kStartJoints[j];
        bool firstReached = false;
        for (size_t i = 0; i < rec.size(); ++i) {
            double gap = 0.0;
            for (int j = 0; j < 6; ++j) {
                EXPECT_LE(std::fabs(rec[i].point.joint_pos[j] - prev[j]), maxStep) << "cycle " << i << " joint " << j;
                // The largest error over the six joints, so the first target counts as reached
                // only when all joints are there in the same cycle.
                gap = std::max(gap, std::fabs(rec[i].point.joint_pos[j] - firstTarget[j]));
                prev[j] = rec[i].point.joint_pos[j];
            }
            if (gap < 1e-6) firstReached = true;
        }
        // Holds both ways: without a blend the arm must come to the corner, with a blend it must
        // not, or the blend did not take place.
        EXPECT_EQ(firstReached, !c.blend);

        // The line's target reached (independent forward kinematics).
        const Vector6 end = chainFlangePose(chain, prev);
        // prev holds the last set-point after the loop. Only the position is compared, to a
        // thousandth of a millimetre.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(end[k], lineStart[k] + offset[k], 1e-3) << k;

        // Neither the blend nor the plain switch gives a notice.
        EXPECT_TRUE(notices.empty()) << std::hex << (notices.empty() ? 0 : notices[0]);
    }
}

// Runs the blended hand-over under an allocation counter, because a heap allocation in the cyclic
// path could delay a control cycle.
TEST_F(PlannerTwoMoves, SwitchingToABlendedNextMoveAllocatesNothing) {
    // One run first: the one-time notes are written.
    std::vector<CycleRecord> warm;
    std::vector<int> notices;
    warm.reserve(kMaxCycles);
    run(true, warm, notices);
    ASSERT_EQ(warm.back().execState, EXEC_FINISHED);

    struct Case {
        const char* name;
        bool nextIsLine;
    };
    const Case cases[] = {{"JointThenJoint", false}, {"JointThenLine", true}};
    const double delta[6] = {30, -10, 10, 0, 0, 0};
    const double delta2[6] = {-20, 10, 0, 0, 10, 0};
    const double offset[3] = {40.0, -30.0, 50.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Both packages are built before the counter starts, so their own allocations are not
        // counted.
        auto first = jointPackage(1, delta);
        fillMotion(first->motion_params, kSlowJointSpeed, 400.0, 1.0);
        first->blend_params.blendEnabled = true;
        first->blend_params.blendRadius = 10.0;
        first->blend_params.blendRatio = 0.5;
        auto second = c.nextIsLine ? linePackage(2, offset) : jointPackage(2, delta2);
        startCounted(*first);
        CycleInputs in;
        bool given = false;
        {
            // Counts only while it is in scope; the inner block keeps the checks on the final
            // state outside it.
            brix::test::ThreadAllocScope scope;
            // The callback offers the second package during the blend window, and given keeps it
            // from being handed over twice.
            runWhileActive(kMaxCycles, in,
                           [&] { handNextInWindow(planner->getCurTrajExecState(), *second, given); });
            EXPECT_EQ(scope.count(), 0u);
        }
        // Without this check a run that missed the window would also count zero allocations, and
        // the switch would go untested.
        EXPECT_TRUE(given);
        EXPECT_EQ(planner->getCurTrajExecState(), EXEC_FINISHED);
    }
}

// A blend is allowed but no partner arrives. The planner has to open the window, and then bring
// the move to its full target instead of stopping short at the blend point or waiting.
TEST_F(PlannerTwoMoves, MoveThatMayBlendButGetsNoNextMoveEndsAtItsTarget) {
    const double delta[6] = {25, 0, -10, 0, 0, 0};
    auto pkg = jointPackage(1, delta);
    pkg->blend_params.blendEnabled = true;
    pkg->blend_params.blendRadius = 10.0;
    pkg->blend_params.blendRatio = 0.5;
    start(*pkg);
    CycleRecord r;
    bool windowSeen = false;
    for (int i = 0; i < kMaxCycles; ++i) {
        r = cycle();
        // Stays true once set, because the window has closed again by the time the move finishes.
        windowSeen = windowSeen || r.execState == EXEC_BLEND_WINDOW;
        if (r.execState == EXEC_FINISHED || r.execState == EXEC_ERROR) break;
    }
    EXPECT_TRUE(windowSeen);
    ASSERT_EQ(r.execState, EXEC_FINISHED) << std::hex << r.errorId;
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(r.point.joint_pos[j], kStartJoints[j] + delta[j], 1e-6) << j;
}

// ---- the running move re-planned from where the arm is ----

TEST_F(PlannerTwoMoves, LineReplannedMidwayGoesOnFromWhereItIs) {
    struct Case {
        const char* name;
        bool restore;
    };
    // A slower TCP limit re-plans through the executive; a restore is
    // asked for directly.
    const Case cases[] = {{"SlowerSpeedLimit", false}, {"Restore", true}};
    const double offset[3] = {120.0, -60.0, 40.0};
    const double maxStep = roomyLimits().jointLimit.jointSpeedLimit[0] * kCycle + 1e-9;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto pkg = linePackage(1, offset);
        start(*pkg);
        std::vector<CycleRecord> rec;
        // 60 cycles are 0.24 s, long enough for the arm to be moving and short enough for the line
        // to be unfinished, which the next check confirms.
        for (int i = 0; i < 60; ++i) rec.push_back(cycle());
        ASSERT_EQ(rec.back().execState, EXEC_RUNNING);
        if (c.restore) {
            // A copy, not a reference: the push_back below may move the records in memory.
            const TrajPlanResult here = rec.back().point;
            // Only a flag is set here; the restore itself happens inside the next cycle().
            planner->pendingRestore = true;
            rec.push_back(cycle());
            // Restarted while the flange was moving.
            const double speed = std::sqrt(here.flange_vel[0] * here.flange_vel[0] +
                                           here.flange_vel[1] * here.flange_vel[1] +
                                           here.flange_vel[2] * here.flange_vel[2]);
            // Proves that the restart happened in motion. From standstill the step check below
            // would pass too easily.
            EXPECT_GT(speed, 1.0);
        } else {
            // Only the TCP speed differs from the limits used so far, so the re-plan can be traced
            // to that one value.
            TrajPlanLimit slow = roomyLimits();
            slow.tcpSpeedLimit = 100.0;
            // The cycle is written out by hand so that the slow limit goes in before each
            // excute(); state, error and set-point are read after it, since they belong to the
            // cycle just run.
            for (int i = 0; i < kMaxCycles && planner->trajActive; ++i) {
                planner->setCurTrajLimit(slow);
                planner->setCurTrajCmd(v::tpl::CmdInputParams());
                planner->excute();
                CycleRecord r;
                r.execState = planner->getCurTrajExecState();
                r.errorId = planner->getErrorID();
                planner->getCurTrajExecResult(&r.point);
                rec.push_back(r);
                if (r.execState == EXEC_ERROR) break;
            }
        }
        // Finishes the restored move. After the slow case the trajectory has normally ended
        // already, and the loop body is skipped.
        for (int i = 0; i < kMaxCycles && planner->trajActive; ++i) {
            rec.push_back(cycle());
            if (rec.back().execState == EXEC_ERROR) break;
        }
        ASSERT_EQ(rec.back().execState, EXEC_FINISHED) << std::hex << rec.back().errorId;
        double prev[6];
        for (int j = 0; j < 6; ++j) prev[j] = kStartJoints[j];
        // Covers the whole run, including the cycle of the re-plan, where a jump would be most
        // likely.
        for (size_t i = 0; i < rec.size(); ++i) {
            for (int j = 0; j < 6; ++j) {
                EXPECT_LE(std::fabs(rec[i].point.joint_pos[j] - prev[j]), maxStep) << "cycle " << i << " joint " << j;
                prev[j] = rec[i].point.joint_pos[j];
            }
        }
        const Vector6 end = chainFlangePose(chain, prev);
        // The target is read from the package, so a re-plan that moved the end point along with
        // the new start would fail.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(end[k], pkg->path_params.points[k][1], 1e-3) << k;
    }
}

// ---- the switch with the arm's present motion ----

TEST_F(PlannerFixture, SwitchCarriesTheLeadJointMotionIntoTheNextMove) {
    struct Case {
        const char* name;
        double velocity;
        double acceleration;
        double vmax;
        double startVelocity;
        double startAcceleration;
        double vmaxAfter;
    };
    // The state's speed is the set-points' difference over the last 4 ms
    // cycle, half a cycle behind them: the move starts from v + a * 2 ms.
    // Decelerating: the start acceleration is held below sqrt(2 v j) less
    // 10 (j = 1000, v = 50 - 400 * 0.002 = 49.2: sqrt(98400) - 10).
    const double jerkBound = std::sqrt(2.0 * 49.2 * 1000.0) - 10.0;
    // Row one: 40 + 300 * 0.002 = 40.6. Row two is already faster than its limit, so vmax goes
    // from 90 up to 120; otherwise the move would start above its own limit. Row three: the bound
    // is about 313.69 - 10 = 303.69, so the start acceleration is -303.69 and not -400.
    const Case cases[] = {
        {"Accelerating", 40.0, 300.0, 90.0, 40.6, 300.0, 90.0},
        {"FasterThanItsLimitRaisesIt", 120.0, 0.0, 90.0, 120.0, 0.0, 120.0},
        {"DeceleratingUnderTheJerkBound", 50.0, -400.0, 90.0, 49.2, -jerkBound, 90.0},
    };
    const double delta[6] = {20, 0, 0, 0, 0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto pkg = jointPackage(1, delta);
        planner->setCurTrajCoordinate(trajPlanCoordinate());
        planner->setCurTrajInfo(*pkg);
        planner->init();
        // The jerk from which jerkBound is worked out; the two have to be changed together.
        planner->curDefaultJointMotion.defaultJerk[0] = 1000.0;
        // The staged next move and the arm's present state.
        auto next = jointPackage(2, delta);
        next->motion_params.input[0].vmax = c.vmax;
        // The next move is staged straight in the planner's fields, without a cycle, so the switch
        // sees exactly these values.
        planner->nextPathInput = next->path_params;
        planner->nextMotionInput = next->motion_params;
        // The first joint leads, being the only one that delta moves.
        planner->nextLeadAxis = 0;
        double here[6];
        for (int j = 0; j < 6; ++j) {
            here[j] = kStartJoints[j] + (j == 0 ? 5.0 : 0.0);
            // The arm stands 5 degrees into the move. The next move must start there, leaving 15
            // of its 20 degrees, and not at the start joints in its package.
            planner->cmdStatePrev.q[j] = here[j];
        }
        planner->cmdStatePrev.v[0] = c.velocity;
        planner->cmdStatePrev.a[0] = c.acceleration;
        planner->gotoNextTarget();

        ASSERT_NE(planner->execState, EXEC_ERROR) << std::hex << planner->errorId;
        EXPECT_EQ(planner->pathInput.pathType, PATH_JOINT2);
        EXPECT_EQ(planner->lastTrajId, 0);
        for (int j = 0; j < 6; ++j) {
            EXPECT_EQ(planner->pathInput.points[j][0], here[j]) << j;
            // The target stays as given in the package; only the start is replaced by the arm's
            // position.
            EXPECT_EQ(planner->pathInput.points[j][1], kStartJoints[j] + delta[j]) << j;
            EXPECT_EQ(planner->curKeyPoses[0][j], here[j]) << j;
        }
        const v::tpl::SingleMotionInput& lead = planner->motionInput.input[0];
        EXPECT_NEAR(lead.v0, c.startVelocity, 1e-9);
        EXPECT_NEAR(lead.a0, c.startAcceleration, 1e-9);
        EXPECT_NEAR(lead.vmax, c.vmaxAfter, 1e-9);
        // The other arm joints follow the lead by their share of the move.
        EXPECT_NEAR(lead.spare, 1.0, 1e-12);
        // The second joint does not travel, so its share of the lead's motion is 0.
        EXPECT_EQ(planner->motionInput.input[1].spare, 0.0);
        EXPECT_TRUE(planner->jointSpaceState);
        // Cleared by the switch, so the same staged move is not taken a second time.
        EXPECT_FALSE(planner->nextMoveReceived);
        // The checkpoint reached last shows that the switch ran to its end and did not leave
        // early.
        EXPECT_EQ(planner->checkTrajectoryPlannerCodeLine(), kCheckpointNextTargetDone);
    }
}

// A next move that cannot be planned must put the planner into the error state without overwriting
// the running move's path, so a failure has to be found before the staged data is copied over.
TEST_F(PlannerFixture, SwitchToAMoveThatCannotStartLeavesTheRunningMove) {
    struct Case {
        const char* name;
        int32_t nextType;
        double targetX;  // mm
        bool kindMissing;
    };
    // Two different failures: a path type for which the planner has no segment, and a pose 5000 mm
    // away for which no joints can be found.
    const Case cases[] = {
        {"KindWithoutSegment", v::tpl::PATH_BSPLINE_APPROX, 300.0, true},
        {"UnreachablePoseTarget", PATH_JOINT_POS, 5000.0, false},
    };
    const double delta[6] = {20, 0, 0, 0, 0, 0};
    for (const Case& c : cases) {
        // Both ways of switching, the normal one and the one after a cancelled blend, must refuse
        // in the same manner. With two rows this makes four runs, each on a fresh set-up.
        for (auto go : {&TrajectoryPlanner::gotoNextTarget, &TrajectoryPlanner::gotoNextTargetOfCancelBlend}) {
            SCOPED_TRACE(c.name);
            SetUp();
            auto pkg = jointPackage(1, delta);
            planner->setCurTrajCoordinate(trajPlanCoordinate());
            planner->setCurTrajInfo(*pkg);
            planner->init();
            // Cleared first, so the staged path holds nothing but its type, its point count and
            // the x target.
            planner->nextPathInput.clear();
            planner->nextPathInput.pathType = static_cast<v::tpl::PathType>(c.nextType);
            planner->nextPathInput.pointCount = 2;
            planner->nextPathInput.points[0][1] = c.targetX;
            // Set to a healthy running state, so the error state and the code found afterwards
            // come from the switch.
            planner->execState = EXEC_RUNNING;
            planner->errorId = 0;
            (planner.get()->*go)();
            EXPECT_EQ(planner->execState, EXEC_ERROR);
            if (c.kindMissing) {
                EXPECT_EQ(planner->errorId, kErrPathTypeUnsupported);
            } else {
                // Here the exact code is left open; it only has to be a real error, because a
                // notice would not explain a stopped move.
                EXPECT_NE(planner->errorId, 0);
                EXPECT_FALSE(isNotice(planner->errorId));
            }
            // The running move is left as it was.
            EXPECT_EQ(planner->pathInput.pathType, PATH_JOINT2);
            // The old target of the first joint is still in place, so not even part of the staged
            // path was copied.
            EXPECT_EQ(planner->pathInput.points[0][1], kStartJoints[0] + delta[0]);
        }
    }
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
