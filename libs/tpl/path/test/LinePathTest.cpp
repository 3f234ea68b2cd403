/*
 * Plans straight-line and joint moves from a two-point input record and checks the result blocks
 * and the queries that follow. The order is fill the record, hand it over, run calParams(), then
 * ask for points, speeds or lengths, because the queries work on the last plan. Planning and
 * queries share one error code, so several tests look at which call sets it, which clears it and
 * which leaves it alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "AllocCounter.h"
#include "tpl/path/JointNew.h"
#include "tpl/path/LineNew.h"

namespace {

using namespace v::tpl;
using v::mbl::Vector3;

void expectVec(const Vector3& got, double x, double y, double z, double tol = 1e-12) {
    // A tolerance of 0 asks for exact equality, since EXPECT_NEAR accepts a difference equal to
    // its bound.
    EXPECT_NEAR(got[0], x, tol);
    EXPECT_NEAR(got[1], y, tol);
    EXPECT_NEAR(got[2], z, tol);
}

// A line path over its own record; the record is large, so it lives on the
// heap like the planner's.
class LinePath : public ::testing::Test {
protected:
    void plan(const Vector3& from, const Vector3& to) {
        auto in = std::make_unique<PathInputParams>();
        in->pathType = PATH_LINE;
        in->pointsType = 1;
        in->pointCount = 2;
        for (int i = 0; i < 3; ++i) {
            // The first index is the component and the second the way point, so column 0 is the
            // start and column 1 the end.
            in->points[i][0] = from[i];
            in->points[i][1] = to[i];
        }
        // Orientation values of the points play no part in the geometry.
        in->points[3][1] = 90.0;
        line.setPathInputParams(*in);
        code = line.calParams();
    }
    const LineOutputParams& result() { return *dynamic_cast<LineOutputParams*>(line.getResult()); }

    LineNew line;
    // Holds -1 until plan() stores a code, so an unplanned line cannot pass for a successful 0.
    int code = -1;
};

TEST_F(LinePath, GeometryOfStartAndEnd) {
    struct Case {
        const char* name;
        Vector3 from, to;
        int code;
        double length;
        Vector3 direction;
    };
    const double s = 1.0 / std::sqrt(3.0);
    // The shortest accepted length is inclusive: 0.001 plans and 0.000999 is refused. A refused
    // line reports zero length and direction yet still carries both end points.
    const Case cases[] = {
        {"3-4-5 in the xy plane", {0, 0, 0}, {30, 40, 0}, 0, 50.0, {0.6, 0.8, 0}},
        {"backwards along z", {1, 2, 10}, {1, 2, -2}, 0, 12.0, {0, 0, -1}},
        {"space diagonal", {-5, -5, -5}, {5, 5, 5}, 0, 10 * std::sqrt(3.0), {s, s, s}},
        {"exactly the shortest line", {0, 0, 0}, {0, 0, 0.001}, 0, 0.001, {0, 0, 1}},
        {"just below the shortest line", {0, 0, 0}, {0.000999, 0, 0}, line_error::kTooShort, 0, {}},
        {"start equals end", {7, 8, 9}, {7, 8, 9}, line_error::kTooShort, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plan(c.from, c.to);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(line.getError(), c.code);
        EXPECT_NEAR(result().length, c.length, 1e-12);
        expectVec(result().direction, c.direction[0], c.direction[1], c.direction[2]);
        expectVec(result().startPoint, c.from[0], c.from[1], c.from[2], 0);
        expectVec(result().endPoint, c.to[0], c.to[1], c.to[2], 0);
    }
}

TEST_F(LinePath, ADegenerateLineStaysAtItsStart) {
    plan({7, 8, 9}, {7, 8, 9});
    // With a zero direction, start + s * direction stays at (7, 8, 9) whatever the distance.
    for (double s : {-5.0, 0.0, 3.0, 1e6}) expectVec(line.pathPoint(s), 7, 8, 9, 0);
    // The warning is not an error: a query clears it.
    EXPECT_EQ(line.getError(), 0);
}

TEST_F(LinePath, PointsExtrapolateBeyondBothEnds) {
    plan({0, 0, 0}, {30, 40, 0});
    struct Case {
        const char* name;
        double s;
        Vector3 point;
    };
    // The direction is (0.6, 0.8, 0), so s = -10 gives (-6, -8, 0) and s = 60 gives (36, 48, 0): s
    // is a distance and is not clamped to 0..50.
    const Case cases[] = {
        {"start", 0, {0, 0, 0}},       {"middle", 25, {15, 20, 0}}, {"end", 50, {30, 40, 0}},
        {"before", -10, {-6, -8, 0}},  {"after", 60, {36, 48, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectVec(line.pathPoint(c.s), c.point[0], c.point[1], c.point[2]);
        expectVec(line.pathPoint(c.s, true), c.point[0], c.point[1], c.point[2]);
    }
    // The line is straight: no tangent or normal query of the base is
    // overridden, and they answer zeros.
    expectVec(line.pathTangent(10), 0, 0, 0, 0);
    expectVec(line.pathNormal(10), 0, 0, 0, 0);
    EXPECT_EQ(line.calUd(0.5, 1, 0, 1), 0.0);
}

TEST_F(LinePath, SpeedAndAccelerationAlongTheDirection) {
    plan({0, 0, 0}, {0, 30, 40});
    expectVec(line.pathVelo(10, 100), 0, 60, 80);
    // The speed of 100 adds nothing here, because a straight path has no centripetal part; -50
    // along (0, 0.6, 0.8) gives (0, -30, -40).
    expectVec(line.pathAcc(10, 100, -50), 0, -30, -40);
    expectVec(line.pathVelo(10, 0), 0, 0, 0, 0);
    EXPECT_EQ(line.getError(), 0);

    // The sign test has no tolerance: even -1e-12 counts as negative and yields zeros plus the
    // error.
    expectVec(line.pathVelo(10, -1e-12), 0, 0, 0, 0);
    EXPECT_EQ(line.getError(), line_error::kNegativeSpeed);
    // The next query starts clean.
    expectVec(line.pathAcc(0, 0, 5), 0, 3, 4);
    EXPECT_EQ(line.getError(), 0);
}

TEST_F(LinePath, LengthBetweenNormalisedParameters) {
    plan({0, 0, 0}, {100, 0, 0});
    line.pathVelo(0, -1);  // leaves an error that getLength must not touch
    struct Case {
        const char* name;
        double u0, u1, length;
    };
    // The result is (u1 - u0) * 100 with its sign, so 0.75 to 0.25 gives -50. A parameter outside
    // 0..1 gives 0 and sets no error code, so the result alone does not tell it from an empty
    // interval.
    const Case cases[] = {
        {"middle half", 0.25, 0.75, 50},  {"backwards", 0.75, 0.25, -50},
        {"whole", 0, 1, 100},             {"u0 below 0", -0.1, 0.5, 0},
        {"u1 above 1", 0.5, 1.1, 0},      {"u0 above 1", 1.5, 0.5, 0},
        {"u1 below 0", 0.2, -0.01, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(line.getLength(c.u0, c.u1), c.length, 1e-12);
        EXPECT_EQ(line.getError(), line_error::kNegativeSpeed);
    }
}

TEST_F(LinePath, ResetThenReplanAndQueriesAllocateNothing) {
    plan({0, 0, 0}, {30, 40, 0});
    // This heap copy has to exist before the scope opens, or its own allocation would be counted.
    // It also keeps the input that reset() is about to clear.
    auto in = std::make_unique<PathInputParams>(line.m_pathInput);
    brix::test::ThreadAllocScope scope;
    EXPECT_EQ(line.reset(), 0);
    EXPECT_EQ(line.m_pathInput.pointCount, 0);
    line.setPathInputParams(*in);
    EXPECT_EQ(line.calParams(), 0);
    Vector3 sum;
    for (int k = 0; k < 100; ++k) {
        // pathVelo and pathAcc run on to s = 99, past the end at 50, so extrapolated queries are
        // measured as well.
        sum += line.pathPoint(k * 0.5) + line.pathVelo(k, 1) + line.pathAcc(k, 1, 2);
        sum[0] += line.getLength(0, 0.01 * k);
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_GT(sum.norm(), 0.0);
}

class JointPath : public ::testing::Test {
protected:
    // The array references fix the size at kPointValues; a shorter list in a test leaves the
    // remaining joints at 0, so they do not move.
    int plan(const double (&from)[kPointValues], const double (&to)[kPointValues]) {
        auto in = std::make_unique<PathInputParams>();
        in->pathType = PATH_JOINT2;
        in->pointsType = 1;
        in->pointCount = 2;
        for (int i = 0; i < kPointValues; ++i) {
            in->points[i][0] = from[i];
            in->points[i][1] = to[i];
        }
        joint.setPathInputParams(*in);
        return joint.calParams();
    }
    const JointOutputParams& result() { return *dynamic_cast<JointOutputParams*>(joint.getResult()); }

    JointNew joint;
};

TEST_F(JointPath, DeltasAndLargestMove) {
    struct Case {
        const char* name;
        double from[kPointValues], to[kPointValues];
        int code;
        double maxDelta;
    };
    // maxDelta is the largest absolute move: the first case has deltas 5, 0, -30, 1, 0 and 2,
    // hence 30. The limit for motion lies between 0.0009, refused, and 0.002, accepted; a refused
    // plan still reports its deltas.
    const Case cases[] = {
        {"six joints, the largest moving backwards",
         {10, 20, 30, 40, 50, 60}, {15, 20, 0, 41, 50, 62}, 0, 30},
        {"only joint 10 moves, just enough",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1.002}, 0, 0.002},
        {"every joint below the smallest move",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         {1.0005, 1.9995, 3, 4, 5, 6, 7, 8, 9, 10.0009}, joint_path_error::kNoMotion, 0.0009},
        {"nothing moves", {}, {}, joint_path_error::kNoMotion, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plan(c.from, c.to), c.code);
        EXPECT_EQ(joint.getError(), c.code);
        const JointOutputParams& r = result();
        for (int i = 0; i < kPointValues; ++i) {
            EXPECT_EQ(r.startPos[i], c.from[i]);
            EXPECT_EQ(r.endPos[i], c.to[i]);
            EXPECT_NEAR(r.deltaPos[i], c.to[i] - c.from[i], 1e-15);
            EXPECT_EQ(r.axisScale[i], 1.0);
        }
        EXPECT_NEAR(r.maxDelta, c.maxDelta, 1e-12);
    }
}

TEST_F(JointPath, GeometryQueriesAnswerZerosAndTheBlockCopies) {
    const double from[kPointValues] = {0, 0, 0, 0, 0, 0};
    const double to[kPointValues] = {90, -45, 10, 0, 0, 180};
    ASSERT_EQ(plan(from, to), 0);
    for (double s : {0.0, 0.5, 10.0}) {
        expectVec(joint.pathPoint(s), 0, 0, 0, 0);
        expectVec(joint.pathVelo(s, 1), 0, 0, 0, 0);
        expectVec(joint.pathAcc(s, 1, 1), 0, 0, 0, 0);
    }
    EXPECT_EQ(joint.getLength(0, 1), 0.0);

    JointOutputParams copy;
    copy = result();
    EXPECT_EQ(copy.deltaPos[5], 180.0);
    EXPECT_EQ(copy.maxDelta, 180.0);
    // clear() through a base reference must reach the fields of the derived block, and must leave
    // the block inside the planner untouched.
    PathOutputParams& asBase = copy;
    asBase.clear();
    EXPECT_EQ(copy.deltaPos[5], 0.0);
    EXPECT_EQ(copy.axisScale[0], 0.0);
    EXPECT_EQ(result().maxDelta, 180.0);
}

}  // namespace
