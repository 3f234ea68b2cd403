// Blend points on joint-space lines found by bisection at a TCP distance.
// Every expected distance comes from the chain's own forward kinematics and
// the frame geometry worked out here (tool offset on the flange, user frame
// turned about z), never from the planner's solver or its output.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "AllocCounter.h"
#include "PlannerTestArm.h"
#include "rtl/planner/TrajectoryPlanner.h"

namespace {

using namespace plannertest;
using v::mbl::Vector3;

constexpr double kTolerance = 1.0;  // mm, the search's own
constexpr int kSteps = 1000;        // parameter resolution of the line
constexpr double kExact = 1e-9;
// Written into the blend outputs before a search to see whether it stores.
constexpr double kUntouched = -7.0;

// Frames a case measures in: a tool offset along the flange z axis (its
// orientation must not matter) and a user frame shifted and turned about z.
struct FrameSet {
    double toolZ;        // mm
    double toolRx;       // deg, orientation only
    double userShift[3];  // mm
    double userRz;       // deg
};
constexpr FrameSet kPlainFrames{0.0, 0.0, {0.0, 0.0, 0.0}, 0.0};
constexpr FrameSet kToolAndUser{120.0, 30.0, {250.0, -80.0, 40.0}, 35.0};

Vector6 toolOf(const FrameSet& f) {
    Vector6 t;
    t[2] = f.toolZ;
    t[3] = f.toolRx;
    return t;
}

Vector6 userOf(const FrameSet& f) {
    Vector6 u;
    for (int c = 0; c < 3; ++c) u[c] = f.userShift[c];
    u[5] = f.userRz;
    return u;
}

trajPlanCoordinate coordinateOf(const FrameSet& f) {
    trajPlanCoordinate c;
    c.toolFrame = toolOf(f);
    c.userFrame = userOf(f);
    return c;
}

// TCP position (mm) in the user frame, straight from the chain.
Vector3 tcp(const v::kdl::Chain& chain, const Vector10& qDeg, const FrameSet& f) {
    Vector10 q;
    for (int i = 0; i < 6; ++i) q[i] = qDeg[i] * v::mbl::deg2rad;
    v::kdl::ChainFKSolverPos fk(chain, 0.004);
    Frame flange;
    fk.JntToCart(q, flange, -1);
    Vector3 toolOffset;
    toolOffset[2] = f.toolZ / 1000.0;
    const Vector3 inBase = flange * toolOffset;
    const double dx = inBase[0] * 1000.0 - f.userShift[0];
    const double dy = inBase[1] * 1000.0 - f.userShift[1];
    const double dz = inBase[2] * 1000.0 - f.userShift[2];
    const double c = std::cos(f.userRz * v::mbl::deg2rad);
    const double s = std::sin(f.userRz * v::mbl::deg2rad);
    Vector3 out;
    out[0] = c * dx + s * dy;
    out[1] = -s * dx + c * dy;
    out[2] = dz;
    return out;
}

double between(const Vector3& a, const Vector3& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

Vector10 jointsPlus(const double (&delta)[6]) {
    Vector10 q;
    for (int j = 0; j < 6; ++j) q[j] = kStartJoints[j] + delta[j];
    return q;
}

Vector10 startJoints() {
    const double none[6] = {0, 0, 0, 0, 0, 0};
    return jointsPlus(none);
}

// External-axis ends of a line; without schemes they only ride along.
Vector10 eaxis(double base) {
    Vector10 e;
    for (int i = 0; i < 10; ++i) e[i] = base + i;
    return e;
}

Vector10 along(const Vector10& a, const Vector10& b, int k) {
    Vector10 out;
    for (int i = 0; i < 10; ++i) out[i] = a[i] + k / static_cast<double>(kSteps) * (b[i] - a[i]);
    return out;
}

// The k (thousandths from a towards b) of the point (q, e) on the line
// a -> b with external axes ea -> eb; fails unless both lie exactly at that
// parameter. k is read from the external axes, whose ends always differ
// here, so a line of no joint travel still shows its parameter.
int parameterOf(const Vector10& a, const Vector10& b, const Vector10& q, const Vector10& ea, const Vector10& eb,
                const Vector10& e) {
    const int k = static_cast<int>(std::lround((e[0] - ea[0]) / (eb[0] - ea[0]) * kSteps));
    const Vector10 expectQ = along(a, b, k);
    const Vector10 expectE = along(ea, eb, k);
    for (int i = 0; i < 10; ++i) {
        EXPECT_NEAR(q[i], expectQ[i], kExact) << "joint " << i << " off the line";
        EXPECT_NEAR(e[i], expectE[i], kExact) << "external axis " << i << " off the line";
    }
    return k;
}

enum class Side { Head, Tail };

class BlendPointSearch : public PlannerFixture {
protected:
    void SetUp() override {
        PlannerFixture::SetUp();
        planner->headBlendOutput.blendPointDistance = kUntouched;
        planner->tailBlendOutput.blendPointDistance = kUntouched;
    }

    // Stores the frames as the move's own (head) or the next move's (tail).
    void storeFrames(Side side, const FrameSet& f) {
        if (side == Side::Head) {
            planner->setCurTrajCoordinate(coordinateOf(f));
        } else {
            planner->nextCoordinate = coordinateOf(f);
            planner->nextCoordinateFlag = false;
        }
    }

    // Runs the search of `side` on the line between the start joints and
    // start + delta, with the corner at the far end (head) or the start
    // (tail). tool and user are the arguments, which must not matter.
    void search(Side side, const Vector10& corner, const Vector10& far, double distance, const Vector6& tool,
                const Vector6& user, Vector10& q, Vector10& e) {
        if (side == Side::Head)
            planner->searchHeadBlendPoint(far, corner, eFar, eCorner, tool, user, distance, &q, &e);
        else
            planner->searchTailBlendPoint(corner, far, eCorner, eFar, tool, user, distance, &q, &e);
    }

    double storedDistance(Side side) const {
        return side == Side::Head ? planner->headBlendOutput.blendPointDistance
                                  : planner->tailBlendOutput.blendPointDistance;
    }

    // k counted from the corner's far end as the search parameterises it.
    int searchParameter(Side side, const Vector10& corner, const Vector10& far, const Vector10& q,
                        const Vector10& e) {
        return side == Side::Head ? parameterOf(far, corner, q, eFar, eCorner, e)
                                  : parameterOf(corner, far, q, eCorner, eFar, e);
    }

    Vector10 pointAt(Side side, const Vector10& corner, const Vector10& far, int k) const {
        return side == Side::Head ? along(far, corner, k) : along(corner, far, k);
    }

    const Vector10 eCorner = eaxis(100.0);
    const Vector10 eFar = eaxis(-300.0);
};

// ---- the wanted distance is reached within the tolerance ----

struct FoundCase {
    const char* name;
    Side side;
    double delta[6];
    double distance;
    FrameSet frames;
};

class BlendPointFound : public BlendPointSearch, public ::testing::WithParamInterface<FoundCase> {};

TEST_P(BlendPointFound, LiesAtTheWantedDistanceFromTheCorner) {
    const FoundCase& c = GetParam();
    const Vector10 start = startJoints();
    const Vector10 other = jointsPlus(c.delta);
    // Head: the move ends at the corner; tail: the next move starts there.
    const Vector10 corner = c.side == Side::Head ? other : start;
    const Vector10 far = c.side == Side::Head ? start : other;
    storeFrames(c.side, c.frames);

    Vector10 q, e;
    search(c.side, corner, far, c.distance, toolOf(c.frames), userOf(c.frames), q, e);

    const Vector3 cornerTcp = tcp(chain, corner, c.frames);
    EXPECT_NEAR(between(tcp(chain, q, c.frames), cornerTcp), c.distance, kTolerance);
    const int k = searchParameter(c.side, corner, far, q, e);
    if (c.side == Side::Head) {
        EXPECT_GE(k, kSteps / 2);
        EXPECT_LE(k, kSteps);
    } else {
        EXPECT_GE(k, 0);
        EXPECT_LE(k, kSteps / 2);
    }
    EXPECT_EQ(storedDistance(c.side), kUntouched) << "a point found in time stores nothing";

    // The tool and user arguments are not the frames searched in.
    Vector10 q2, e2;
    FrameSet other2 = c.frames;
    other2.toolZ += 300.0;
    other2.userShift[0] -= 500.0;
    other2.userRz += 60.0;
    search(c.side, corner, far, c.distance, toolOf(other2), userOf(other2), q2, e2);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(q2[i], q[i]) << i;
        EXPECT_EQ(e2[i], e[i]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlendPointFound,
    ::testing::Values(
        FoundCase{"HeadShortDistance", Side::Head, {40, 25, -30, 20, 15, 10}, 20.0, kPlainFrames},
        FoundCase{"HeadLongerDistance", Side::Head, {60, 30, -40, 10, 20, 0}, 90.0, kPlainFrames},
        FoundCase{"HeadToolAndUser", Side::Head, {40, 25, -30, 20, 15, 10}, 45.0, kToolAndUser},
        FoundCase{"TailShortDistance", Side::Tail, {-35, 20, 25, -15, 10, 30}, 20.0, kPlainFrames},
        FoundCase{"TailLongerDistance", Side::Tail, {-60, -30, 40, 0, 10, 0}, 90.0, kPlainFrames},
        FoundCase{"TailToolAndUser", Side::Tail, {-35, 20, 25, -15, 10, 30}, 45.0, kToolAndUser}),
    [](const ::testing::TestParamInfo<FoundCase>& info) { return std::string(info.param.name); });

// ---- the budget runs out: the last point, and the distance it reached ----

struct BudgetCase {
    const char* name;
    Side side;
    double delta[6];
    double distance;
    // Last k of the twelve evaluations (corner at 1000 for the head, 0 for
    // the tail): 750, 625, ... 500 when every point is too close, 875, ...
    // 999 when every point is too far; the tail mirrors to 499 and 0.
    int lastK;
};

class BlendPointBudget : public BlendPointSearch, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(BlendPointBudget, EndsOnTheLastPointAndStoresItsDistance) {
    const BudgetCase& c = GetParam();
    const Vector10 start = startJoints();
    const Vector10 other = jointsPlus(c.delta);
    const Vector10 corner = c.side == Side::Head ? other : start;
    const Vector10 far = c.side == Side::Head ? start : other;
    storeFrames(c.side, kPlainFrames);

    const Vector3 cornerTcp = tcp(chain, corner, kPlainFrames);
    const double reached = between(tcp(chain, pointAt(c.side, corner, far, c.lastK), kPlainFrames), cornerTcp);
    // The case only shows the budget when no evaluation lands within the
    // tolerance: the last point must still miss the distance.
    ASSERT_GE(std::fabs(reached - c.distance), kTolerance) << "case does not exhaust the budget";

    Vector10 q, e;
    search(c.side, corner, far, c.distance, Vector6(), Vector6(), q, e);
    EXPECT_EQ(searchParameter(c.side, corner, far, q, e), c.lastK);
    EXPECT_NEAR(storedDistance(c.side), reached, 1e-6);
    const Side untouchedSide = c.side == Side::Head ? Side::Tail : Side::Head;
    EXPECT_EQ(storedDistance(untouchedSide), kUntouched);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlendPointBudget,
    ::testing::Values(
        // Beyond the midpoint's reach: the corner's own half is searched only.
        BudgetCase{"HeadBeyondMidpoint", Side::Head, {40, 25, -30, 20, 15, 10}, 5000.0, 500},
        BudgetCase{"TailBeyondMidpoint", Side::Tail, {-35, 20, 25, -15, 10, 30}, 5000.0, 499},
        // Shorter than one thousandth of a fast line next to the corner.
        BudgetCase{"HeadWithinFirstStep", Side::Head, {300, 0, 0, 0, 0, 0}, 1.1, 999},
        BudgetCase{"TailWithinFirstStep", Side::Tail, {300, 0, 0, 0, 0, 0}, 1.1, 0},
        // A line of no length: every point is the corner, too close.
        BudgetCase{"HeadZeroLengthLine", Side::Head, {0, 0, 0, 0, 0, 0}, 10.0, 500},
        BudgetCase{"TailZeroLengthLine", Side::Tail, {0, 0, 0, 0, 0, 0}, 10.0, 499}),
    [](const ::testing::TestParamInfo<BudgetCase>& info) { return std::string(info.param.name); });

// ---- a point at a given length from the start of a line ----

enum class LengthOutcome { Found, LineEnd };

struct LengthCase {
    const char* name;
    double delta[6];
    double length;
    FrameSet frames;
    LengthOutcome outcome;
};

class DesignatedLength : public BlendPointSearch, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(DesignatedLength, FindsThePointOrTheLineEnd) {
    const LengthCase& c = GetParam();
    const Vector10 start = startJoints();
    const Vector10 end = jointsPlus(c.delta);
    // The base frame and flag come from the move; tool and user are given.
    planner->setCurTrajCoordinate(coordinateOf(kPlainFrames));
    const Vector10 eStart = eaxis(-20.0);
    const Vector10 eEnd = eaxis(70.0);
    const Vector10 eSentinel = eaxis(12345.0);

    Vector10 q, e = eSentinel;
    planner->searchDesignationLengthPoint(start, end, eStart, eEnd, toolOf(c.frames), userOf(c.frames), c.length,
                                          &q, &e, 0);
    if (c.outcome == LengthOutcome::LineEnd) {
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(q[i], end[i]) << i;
            EXPECT_EQ(e[i], eSentinel[i]) << "external axes stay as given " << i;
        }
    } else {
        EXPECT_NEAR(between(tcp(chain, q, c.frames), tcp(chain, start, c.frames)), c.length, kTolerance);
        const int k = parameterOf(start, end, q, eStart, eEnd, e);
        EXPECT_GE(k, 0);
        EXPECT_LE(k, kSteps);
    }
    EXPECT_EQ(planner->headBlendOutput.blendPointDistance, kUntouched);
    EXPECT_EQ(planner->tailBlendOutput.blendPointDistance, kUntouched);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DesignatedLength,
    ::testing::Values(
        LengthCase{"NearTheStart", {40, 25, -30, 20, 15, 10}, 30.0, kPlainFrames, LengthOutcome::Found},
        LengthCase{"BeyondTheMidpoint", {40, 25, -30, 20, 15, 10}, 250.0, kPlainFrames, LengthOutcome::Found},
        LengthCase{"InTheGivenFrames", {40, 25, -30, 20, 15, 10}, 120.0, kToolAndUser, LengthOutcome::Found},
        LengthCase{"LongerThanTheLine", {10, 5, 0, 0, 0, 0}, 5000.0, kPlainFrames, LengthOutcome::LineEnd},
        LengthCase{"ZeroLengthLine", {0, 0, 0, 0, 0, 0}, 5.0, kPlainFrames, LengthOutcome::LineEnd}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

// The whole line is measured in the given frames: a tool offset that
// lengthens the TCP path decides whether a length is still on the line.
TEST_F(BlendPointSearch, DesignatedLengthMeasuresInTheGivenTool) {
    const double delta[6] = {0, 0, 0, 0, 60, 0};
    const Vector10 start = startJoints();
    const Vector10 end = jointsPlus(delta);
    const double plainLength = between(tcp(chain, end, kPlainFrames), tcp(chain, start, kPlainFrames));
    const double toolLength = between(tcp(chain, end, kToolAndUser), tcp(chain, start, kToolAndUser));
    ASSERT_GT(toolLength, plainLength + 4 * kTolerance);
    const double length = (plainLength + toolLength) / 2;

    Vector10 q, e;
    planner->searchDesignationLengthPoint(start, end, eaxis(0.0), eaxis(0.0), toolOf(kToolAndUser),
                                          userOf(kToolAndUser), length, &q, &e, 0);
    EXPECT_NEAR(between(tcp(chain, q, kToolAndUser), tcp(chain, start, kToolAndUser)), length, kTolerance);
    EXPECT_NE(q[4], end[4]) << "the tool's path is long enough: not the line end";
}

// A line of no length with no length wanted: found at once, at the start.
TEST_F(BlendPointSearch, DesignatedZeroLengthOnAZeroLine) {
    const Vector10 start = startJoints();
    Vector10 q, e;
    planner->searchDesignationLengthPoint(start, start, eaxis(3.0), eaxis(3.0), Vector6(), Vector6(), 0.0, &q, &e,
                                          0);
    for (int i = 0; i < 10; ++i) {
        EXPECT_NEAR(q[i], start[i], kExact) << i;
        EXPECT_NEAR(e[i], eaxis(3.0)[i], kExact) << i;
    }
}

// The searches run inside the 16 ms planning step.
TEST_F(BlendPointSearch, AllocatesNothing) {
    const double delta[6] = {40, 25, -30, 20, 15, 10};
    const Vector10 start = startJoints();
    const Vector10 end = jointsPlus(delta);
    const Vector6 tool = toolOf(kToolAndUser);
    const Vector6 user = userOf(kToolAndUser);
    storeFrames(Side::Head, kToolAndUser);
    storeFrames(Side::Tail, kToolAndUser);
    Vector10 q, e;
    const Vector3 at;
    planner->pathInput.pathType = v::tpl::PATH_JOINT2;

    brix::test::ThreadAllocScope scope;
    for (double d : {20.0, 5000.0, 0.0}) {
        planner->searchHeadBlendPoint(start, end, eFar, eCorner, tool, user, d, &q, &e);
        planner->searchTailBlendPoint(start, end, eCorner, eFar, tool, user, d, &q, &e);
        planner->searchDesignationLengthPoint(start, end, eFar, eCorner, tool, user, d, &q, &e, 0);
    }
    planner->reCalcHeadBlendPoint(at);
    EXPECT_EQ(scope.count(), 0u);
}

// Moves that are neither arcs nor B-splines keep the stored head tangent
// and normal.
struct TangentCase {
    const char* name;
    v::tpl::PathType type;
};

class HeadTangentKept : public BlendPointSearch, public ::testing::WithParamInterface<TangentCase> {};

TEST_P(HeadTangentKept, ForMovesWithoutACurve) {
    planner->pathInput.pathType = GetParam().type;
    for (int c = 0; c < 3; ++c) {
        planner->headBlendOutput.headTangent[c] = 0.1 * (c + 1);
        planner->headBlendOutput.headNormal[c] = -0.2 * (c + 1);
    }
    Vector3 at;
    at[0] = 12.0;
    at[1] = -4.0;
    at[2] = 7.0;
    planner->reCalcHeadBlendPoint(at);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(planner->headBlendOutput.headTangent[c], 0.1 * (c + 1)) << c;
        EXPECT_EQ(planner->headBlendOutput.headNormal[c], -0.2 * (c + 1)) << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HeadTangentKept,
                         ::testing::Values(TangentCase{"Line", v::tpl::PATH_LINE},
                                           TangentCase{"JointRatio", v::tpl::PATH_JOINT},
                                           TangentCase{"JointDistance", v::tpl::PATH_JOINT2}),
                         [](const ::testing::TestParamInfo<TangentCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
