// The path calculation tasks against worked examples: circles whose centre,
// radius and length are known by construction, and the refusals with their
// error records (code 0x000F0023, the primitive's code as the reason).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "AllocCounter.h"

#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/calc/ArcInfoCalTask.h"
#include "control/task/calc/PathOffsetCalTask.h"
#include "control/task/calc/PathPoseCalTask.h"
#include "control/task/calc/PathWaypointCalTask.h"
#include "control/task/calc/ReachabilityCheckTask.h"
#include "mbl/Constants.h"
#include "mbl/test/PlainRotation.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using Pose = ArcInfoCalTask::Pose;

using v::mbl::PI;
constexpr std::uint32_t kPathCalcCode = 0x000F0023;

using rc::control::test::drainErrors;

// centre + r (cos a u + sin a v), orientation arbitrary (the answer ignores it).
Pose onCircle(const std::array<double, 3>& c, double r, const std::array<double, 3>& u,
              const std::array<double, 3>& v, double a) {
    Pose p{0, 0, 0, 3.0, 0.1, -1.2};
    for (std::size_t i = 0; i < 3; ++i) p[i] = c[i] + r * (std::cos(a) * u[i] + std::sin(a) * v[i]);
    return p;
}

class ArcInfoCalTaskTest : public ::testing::Test {
protected:
    void SetUp() override { drainErrors(); }
    void TearDown() override { drainErrors(); }

    static std::shared_ptr<ArcInfoCalTask> run(std::int32_t type, std::vector<Pose> points) {
        auto t = std::make_shared<ArcInfoCalTask>();
        t->path_type = type;
        t->path_points = std::move(points);
        t->run(nullptr);
        EXPECT_TRUE(t->isEnded());
        return t;
    }
};

// A plane tilted 30 degrees about x, a circle of 5 cm about (0.3, 0.2, 0.1).
const std::array<double, 3> kCentre{0.3, 0.2, 0.1};
const std::array<double, 3> kU{1, 0, 0};
const std::array<double, 3> kV{0, std::cos(PI / 6), std::sin(PI / 6)};

TEST_F(ArcInfoCalTaskTest, GivesLengthRadiusAndCentreOfKnownCircles) {
    struct Case {
        const char* name;
        std::int32_t type;
        std::vector<Pose> points;
        double length, radius;
        std::array<double, 3> centre;
    } const cases[] = {
        {"half circle in the xy plane", ArcInfoCalTask::kArc,
         {{0.1, 0, 0, 0, 0, 0}, {0, 0.1, 0, 0, 0, 0}, {-0.1, 0, 0, 0, 0, 0}}, PI * 0.1, 0.1, {0, 0, 0}},
        {"quarter arc in a tilted plane", ArcInfoCalTask::kArc,
         {onCircle(kCentre, 0.05, kU, kV, 0), onCircle(kCentre, 0.05, kU, kV, PI / 4),
          onCircle(kCentre, 0.05, kU, kV, PI / 2)},
         0.05 * PI / 2, 0.05, kCentre},
        {"three quarters through a via point past the half", ArcInfoCalTask::kArc,
         {onCircle(kCentre, 0.05, kU, kV, 0), onCircle(kCentre, 0.05, kU, kV, 1.2 * PI),
          onCircle(kCentre, 0.05, kU, kV, 1.5 * PI)},
         0.05 * 1.5 * PI, 0.05, kCentre},
        {"full circle through the same points", ArcInfoCalTask::kFullCircle,
         {onCircle(kCentre, 0.05, kU, kV, 0), onCircle(kCentre, 0.05, kU, kV, PI / 4),
          onCircle(kCentre, 0.05, kU, kV, PI / 2)},
         2 * PI * 0.05, 0.05, kCentre},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = run(c.type, c.points);
        EXPECT_EQ(t->getTaskState(), Task::Finished);
        ASSERT_EQ(t->arc_info.size(), 5u);
        EXPECT_NEAR(t->arc_info[0], c.length, 1e-9);
        EXPECT_NEAR(t->arc_info[1], c.radius, 1e-9);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(t->arc_info[2 + i], c.centre[i], 1e-9) << i;
    }
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(ArcInfoCalTaskTest, UncomputableArcsAnswerTheFirstPointAndRaiseTheirReason) {
    const Pose p0{0.2, -0.1, 0.3, 0, 0, 0};
    struct Case {
        const char* name;
        std::int32_t type;
        std::vector<Pose> points;
        std::string reason;
        std::array<double, 3> answered;
    } const cases[] = {
        {"three points on one line", ArcInfoCalTask::kArc,
         {p0, {0.3, -0.1, 0.3, 0, 0, 0}, {0.4, -0.1, 0.3, 0, 0, 0}}, "270541329", {0.2, -0.1, 0.3}},
        {"two points at one place", ArcInfoCalTask::kFullCircle, {p0, p0, {0.4, 0.1, 0.3, 0, 0, 0}}, "270541328",
         {0.2, -0.1, 0.3}},
        {"a line is no arc", 0, {p0, {0.3, 0, 0.3, 0, 0, 0}, {0.4, 0.2, 0.3, 0, 0, 0}}, "Invalid path type",
         {0.2, -0.1, 0.3}},
        {"path type 3", 3, {p0, {0.3, 0, 0.3, 0, 0, 0}, {0.4, 0.2, 0.3, 0, 0, 0}}, "Invalid path type",
         {0.2, -0.1, 0.3}},
        {"two points only", ArcInfoCalTask::kArc, {p0, {0.3, 0, 0.3, 0, 0, 0}}, "Incorrect path point number",
         {0.2, -0.1, 0.3}},
        {"no points (created by name)", ArcInfoCalTask::kArc, {}, "Incorrect path point number", {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = run(c.type, c.points);
        EXPECT_EQ(t->getTaskState(), Task::Error);
        const std::vector<double> expected{0, 0, c.answered[0], c.answered[1], c.answered[2]};
        EXPECT_EQ(t->arc_info, expected);
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, kPathCalcCode);
        EXPECT_STREQ(errors[0].message, "Arc information calculation error");
        EXPECT_EQ(std::string(errors[0].detail), c.reason);
        EXPECT_EQ(errors[0].event, RCError::PAUSE);
    }
}

TEST_F(ArcInfoCalTaskTest, TheSlowCycleAllocatesNothingForAComputedArc) {
    auto t = std::make_shared<ArcInfoCalTask>();
    t->path_type = ArcInfoCalTask::kArc;
    t->path_points = {{0.1, 0, 0, 0, 0, 0}, {0, 0.1, 0, 0, 0, 0}, {-0.1, 0, 0, 0, 0, 0}};
    const brix::test::ThreadAllocScope scope;
    t->run(nullptr);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(t->getTaskState(), Task::Finished);
}

TEST_F(ArcInfoCalTaskTest, IsCreatedByNameAndDescribesItsPoints) {
    TaskBeanFactory::init();
    const std::shared_ptr<Task> byName = TaskBeanFactory::createTaskByName("arcinfocal");
    ASSERT_NE(dynamic_cast<ArcInfoCalTask*>(byName.get()), nullptr);
    EXPECT_EQ(byName->getMainTaskType(), 11);
    EXPECT_EQ(byName->getSubtaskType(), 72);

    ArcInfoCalTask t;
    t.path_type = 2;
    t.path_points = {{0.1, 0, 0, 0, 0, 1.5}, {0, 0.1, 0, 0, 0, 0}};
    EXPECT_EQ(t.getDescribe(),
              "ArcInfoCalTask:path_type:2 path_points:{0.100000,0.000000,0.000000,0.000000,0.000000,1.500000 },"
              "{0.000000,0.100000,0.000000,0.000000,0.000000,0.000000 } ");
    const std::shared_ptr<Task> copy = t.copy();
    auto* c = dynamic_cast<ArcInfoCalTask*>(copy.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->path_points, t.path_points);
    EXPECT_EQ(c->path_type, 2);
}

// ---- path poses ----

using plainrot::M3;
using plainrot::mul;
using plainrot::rpy;
using plainrot::transposed;
using plainrot::V3;

V3 cross(const V3& a, const V3& b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
V3 unit(const V3& v) {
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / n, v[1] / n, v[2] / n};
}
M3 rotationOf(const Pose& p) { return rpy(p[3], p[4], p[5]); }
V3 column(const M3& m, int j) { return {m[0][j], m[1][j], m[2][j]}; }
// Columns x, y, z.
M3 fromColumns(const V3& x, const V3& y, const V3& z) {
    return {{{x[0], y[0], z[0]}, {x[1], y[1], z[1]}, {x[2], y[2], z[2]}}};
}

void expectNear(const V3& got, const V3& want, const char* what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << what << " " << i;
}

// A result keeps the taught position, its tool z-axis is the torch
// direction `torch` (world axes), and it is the taught orientation turned
// about an axis at right angles to both z-axes (the smallest turn), so the
// roll about the torch stays.
void expectTurnedOnto(const Pose& result, const Pose& taught, const V3& torch) {
    expectNear({result[0], result[1], result[2]}, {taught[0], taught[1], taught[2]}, "position");
    const M3 r = rotationOf(result);
    const M3 t = rotationOf(taught);
    expectNear(column(r, 2), torch, "tool z");
    const V3 axis = cross(column(t, 2), torch);
    expectNear(mul(mul(r, transposed(t)), axis), axis, "turning axis");
}

// Ry(-travel) Rx(work + pi/2) applied to z, in the path frame's axes.
V3 torchIn(const M3& pathFrame, double work, double travel) {
    const M3 local = mul(rpy(0, -travel, 0), rpy(work + PI / 2, 0, 0));
    return mul(pathFrame, column(local, 2));
}

class PathPoseCalTaskTest : public ::testing::Test {
protected:
    void SetUp() override { drainErrors(); }
    void TearDown() override { drainErrors(); }

    static std::shared_ptr<PathPoseCalTask> run(std::int32_t type, std::vector<Pose> points, V3 normal,
                                                double work, double travel) {
        auto t = std::make_shared<PathPoseCalTask>();
        t->path_type = type;
        t->path_points = std::move(points);
        t->plane_normals = normal;
        t->work_angle = work;
        t->travel_angle = travel;
        t->run(nullptr);
        EXPECT_TRUE(t->isEnded());
        return t;
    }
};

using v::mbl::deg2rad;

TEST_F(PathPoseCalTaskTest, LinesTurnEachPoseOntoTheTorchOfTheirPathFrame) {
    struct Case {
        const char* name;
        std::vector<Pose> points;
        V3 normal;
        double work, travel;
        M3 pathFrame;  // x along the line, y = n x d (or a x d), z = x cross y
    } const cases[] = {
        {"along x, torch straight down", {{0.4, 0, 0.2, 3.0, 0.1, 0.2}, {0.5, 0, 0.2, 2.9, -0.1, 0.3}}, {0, 0, 1},
         90 * deg2rad, 0, fromColumns({1, 0, 0}, {0, 1, 0}, {0, 0, 1})},
        {"along y, tilted torch", {{0.3, 0.1, 0.2, 3.0, 0.2, -0.4}, {0.3, 0.3, 0.2, 3.1, 0.0, 0.1}}, {0, 0, 1},
         45 * deg2rad, 10 * deg2rad, fromColumns({0, 1, 0}, {-1, 0, 0}, {0, 0, 1})},
        // n along the line: y comes from the first pose's tool x-axis, here
        // (cos 0.5, sin 0.5, 0) x (1, 0, 0) = (0, 0, -sin 0.5).
        {"normal along the line", {{0.4, 0, 0.2, 0, 0, 0.5}, {0.6, 0, 0.2, 0.3, 0, 0.5}}, {1, 0, 0}, 60 * deg2rad,
         -20 * deg2rad, fromColumns({1, 0, 0}, {0, 0, -1}, {0, 1, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = run(PathPoseCalTask::kLine, c.points, c.normal, c.work, c.travel);
        ASSERT_EQ(t->getTaskState(), Task::Finished);
        ASSERT_EQ(t->result_poses.size(), 2u);
        const V3 torch = torchIn(c.pathFrame, c.work, c.travel);
        for (std::size_t i = 0; i < 2; ++i) expectTurnedOnto(t->result_poses[i], c.points[i], torch);
    }
    // Straight down, as the work angle of 90 degrees means.
    expectNear(torchIn(cases[0].pathFrame, cases[0].work, cases[0].travel), {0, 0, -1}, "down");
    EXPECT_TRUE(drainErrors().empty());
}

// A half circle of 0.1 m about (0, 0, 0.2), counter-clockwise seen from +z:
// the path frame at a point has x the tangent N x (p - c) / r and z the arc
// normal N = (0, 0, 1), or both y and z turned over when the plane normal
// points the other way.
TEST_F(PathPoseCalTaskTest, ArcsUseTheTangentFrameTurnedTowardsThePlaneNormal) {
    const std::vector<Pose> points{{0.1, 0, 0.2, 3.0, 0.1, 0.2}, {0, 0.1, 0.2, 2.9, -0.2, 1.4}, {-0.1, 0, 0.2, 3.1, 0.1, 3.0}};
    for (double side : {1.0, -1.0}) {
        SCOPED_TRACE(side);
        const double work = 70 * deg2rad, travel = 15 * deg2rad;
        const auto t = run(PathPoseCalTask::kArc, points, {0, 0.2 * side, side}, work, travel);
        ASSERT_EQ(t->getTaskState(), Task::Finished);
        ASSERT_EQ(t->result_poses.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            const V3 radial = unit({points[i][0], points[i][1], 0});
            const V3 tangent = cross({0, 0, 1}, radial);
            const V3 z{0, 0, side};
            const M3 frame = fromColumns(tangent, cross(z, tangent), z);
            expectTurnedOnto(t->result_poses[i], points[i], torchIn(frame, work, travel));
        }
    }
}

TEST_F(PathPoseCalTaskTest, APoseAlreadyOnTheTorchStaysAsTaught) {
    // Along x with n = z the torch of work 90, travel 0 is straight down:
    // rx = pi gives a tool z of (0, 0, -1).
    const std::vector<Pose> points{{0.4, 0, 0.2, PI, 0, 0.3}, {0.5, 0, 0.2, PI, 0, -0.2}};
    const auto t = run(PathPoseCalTask::kLine, points, {0, 0, 1}, 90 * deg2rad, 0);
    ASSERT_EQ(t->getTaskState(), Task::Finished);
    for (std::size_t i = 0; i < 2; ++i) {
        const M3 got = rotationOf(t->result_poses[i]);
        const M3 want = rotationOf(points[i]);
        for (int r = 0; r < 3; ++r) expectNear(got[r], want[r], "rotation row");
    }
}

TEST_F(PathPoseCalTaskTest, UncomputablePathsAnswerTheTaughtPosesAndRaiseTheirReason) {
    const Pose a{0.2, -0.1, 0.3, 3, 0, 0}, b{0.3, -0.1, 0.3, 3, 0, 0}, c{0.4, -0.1, 0.3, 3, 0, 0};
    struct Case {
        const char* name;
        std::int32_t type;
        std::vector<Pose> points;
        std::string reason;
    } const cases[] = {
        {"arc through three points on a line", PathPoseCalTask::kArc, {a, b, c}, "270541329"},
        {"line of no length", PathPoseCalTask::kLine, {a, a}, "269492496"},
        {"full circle is not a pose path", 2, {a, b, c}, "Invalid path type"},
        {"arc of two points", PathPoseCalTask::kArc, {a, b}, "Incorrect path point number"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const auto t = run(k.type, k.points, {0, 0, 1}, 0.5, 0.1);
        EXPECT_EQ(t->getTaskState(), Task::Error);
        EXPECT_EQ(t->result_poses, k.points);
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, kPathCalcCode);
        EXPECT_STREQ(errors[0].message, "Path pose calculation error");
        EXPECT_EQ(std::string(errors[0].detail), k.reason);
    }
}

TEST_F(PathPoseCalTaskTest, ComputesWithoutAllocatingAndDescribesItsTool) {
    auto t = std::make_shared<PathPoseCalTask>();
    t->path_type = PathPoseCalTask::kArc;
    t->path_points = {{0.1, 0, 0.2, 3, 0, 0}, {0, 0.1, 0.2, 3, 0, 0}, {-0.1, 0, 0.2, 3, 0, 0}};
    t->plane_normals = {0, 0, 1};
    {
        const brix::test::ThreadAllocScope scope;
        t->run(nullptr);
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_EQ(t->getTaskState(), Task::Finished);

    TaskBeanFactory::init();
    const std::shared_ptr<Task> byName = TaskBeanFactory::createTaskByName("pathPoseCal");
    ASSERT_NE(dynamic_cast<PathPoseCalTask*>(byName.get()), nullptr);
    EXPECT_EQ(byName->getSubtaskType(), 83);

    PathPoseCalTask d;
    d.path_points = {{0.1, 0, 0, 0, 0, 0}};
    d.use_tcp = true;
    ASSERT_TRUE(d.setTcpName("torch"));
    EXPECT_FALSE(d.setTcpName(std::string(32, 'n')));
    d.tcp_bias = {0, 0, 0.3, 0, 0, 0};
    d.work_angle = 0.5;
    d.plane_normals = {0, 0, 1};
    EXPECT_EQ(d.getDescribe(),
              "PathPoseCalTask:path_type:0 path_points:{0.100000,0.000000,0.000000,0.000000,0.000000,0.000000 } "
              "use_tcp:1 tcp_name:torch tcp_bias:0.000000,0.000000,0.300000,0.000000,0.000000,0.000000 "
              "work_angle:0.500000 travel_angle:0.000000 plane_normals:0.000000,0.000000,1.000000 ");
}

// ---- way-points ----

struct Waypoint {
    V3 position;
    M3 rotation;
};

class PathWaypointCalTaskTest : public ::testing::Test {
protected:
    void SetUp() override { drainErrors(); }
    void TearDown() override { drainErrors(); }

    static std::shared_ptr<PathWaypointCalTask> run(std::int32_t type, std::vector<Pose> points, std::uint32_t mode,
                                                    std::vector<double> distances) {
        auto t = std::make_shared<PathWaypointCalTask>();
        t->path_type = type;
        t->path_points = std::move(points);
        t->posture_mode = mode;
        t->distances = std::move(distances);
        EXPECT_TRUE(t->checkValid());
        t->run(nullptr);
        EXPECT_TRUE(t->isEnded());
        return t;
    }

    static void expectWaypoints(const PathWaypointCalTask& t, const std::vector<Waypoint>& want) {
        ASSERT_EQ(t.getTaskState(), Task::Finished);
        ASSERT_EQ(t.waypoints.size(), want.size());
        for (std::size_t k = 0; k < want.size(); ++k) {
            SCOPED_TRACE(k);
            const Pose& got = t.waypoints[k];
            expectNear({got[0], got[1], got[2]}, want[k].position, "position");
            const M3 r = rotationOf(got);
            for (int i = 0; i < 3; ++i) expectNear(r[i], want[k].rotation[i], "rotation row");
        }
    }
};

// A line of 0.2 m along x; the first pose unturned, the last turned by
// rx 0.2, ry 0.1, rz 0.4, so the interpolated orientation at a fraction f
// is rpy(0.2 f, 0.1 f, 0.4 f).
TEST_F(PathWaypointCalTaskTest, LinePositionsFollowTheLineAndOrientationsTheMode) {
    const std::vector<Pose> line{{0.4, 0, 0.2, 0, 0, 0}, {0.6, 0, 0.2, 0.2, 0.1, 0.4}};
    const M3 start = rpy(0, 0, 0);
    auto at = [](double f) { return rpy(0.2 * f, 0.1 * f, 0.4 * f); };
    expectWaypoints(*run(PathWaypointCalTask::kLine, line, 0, {0, 0.05, 0.2}),
                    {{{0.4, 0, 0.2}, at(0)}, {{0.45, 0, 0.2}, at(0.25)}, {{0.6, 0, 0.2}, at(1)}});
    for (std::uint32_t mode : {1u, 7u}) {
        SCOPED_TRACE(mode);
        expectWaypoints(*run(PathWaypointCalTask::kLine, line, mode, {0.1}), {{{0.5, 0, 0.2}, start}});
    }
}

// A half circle of 0.1 m about (0, 0, 0.2), counter-clockwise seen from +z.
TEST_F(PathWaypointCalTaskTest, ArcPositionsGoRoundTheCentreAndOrientationsTheMode) {
    const Pose p0{0.1, 0, 0.2, 3.0, 0.1, 0.2};
    const std::vector<Pose> arc{p0, {0, 0.1, 0.2, 3.0, 0.1, 0.9}, {-0.1, 0, 0.2, 3.0, 0.1, 0.2}};
    const M3 r0 = rotationOf(p0);
    const double quarter = 0.1 * PI / 2;
    // Carried round the normal (0, 0, 1): Rz(angle travelled) R0.
    expectWaypoints(*run(PathWaypointCalTask::kArc, arc, 2, {0, quarter, 2 * quarter}),
                    {{{0.1, 0, 0.2}, r0}, {{0, 0.1, 0.2}, mul(rpy(0, 0, PI / 2), r0)}, {{-0.1, 0, 0.2}, mul(rpy(0, 0, PI), r0)}});
    expectWaypoints(*run(PathWaypointCalTask::kArc, arc, 1, {quarter}), {{{0, 0.1, 0.2}, r0}});
    // Interpolated towards the last pose, which has the first one's orientation.
    expectWaypoints(*run(PathWaypointCalTask::kArc, arc, 0, {quarter}), {{{0, 0.1, 0.2}, r0}});
    // In the tilted plane of u and v the carried orientation turns about the
    // plane's normal u x v (Rodrigues, written out).
    const V3 n = cross(kU, kV);
    auto aboutNormal = [&](double angle) {
        M3 k{};
        k[0] = {0, -n[2], n[1]};
        k[1] = {n[2], 0, -n[0]};
        k[2] = {-n[1], n[0], 0};
        M3 r{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                r[i][j] = (i == j ? std::cos(angle) : 0.0) + (1 - std::cos(angle)) * n[i] * n[j] + std::sin(angle) * k[i][j];
        return r;
    };
    const Pose t0 = onCircle(kCentre, 0.05, kU, kV, 0);
    const std::vector<Pose> tilted{t0, onCircle(kCentre, 0.05, kU, kV, PI / 4), onCircle(kCentre, 0.05, kU, kV, PI / 2)};
    const Pose mid = onCircle(kCentre, 0.05, kU, kV, PI / 3);
    expectWaypoints(*run(PathWaypointCalTask::kArc, tilted, 2, {0.05 * PI / 3}),
                    {{{mid[0], mid[1], mid[2]}, mul(aboutNormal(PI / 3), rotationOf(t0))}});
    // A full circle: the whole turn is in range, and with mode 0 there is no
    // rotation to plan.
    expectWaypoints(*run(PathWaypointCalTask::kFullCircle, arc, 0, {quarter, 4 * quarter}),
                    {{{0, 0.1, 0.2}, r0}, {{0.1, 0, 0.2}, r0}});
}

TEST_F(PathWaypointCalTaskTest, NoDistancesIsAnEmptyAnswer) {
    const auto t = run(PathWaypointCalTask::kLine, {{0.4, 0, 0.2, 0, 0, 0}, {0.6, 0, 0.2, 0, 0, 0}}, 0, {});
    EXPECT_EQ(t->getTaskState(), Task::Finished);
    EXPECT_TRUE(t->waypoints.empty());
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(PathWaypointCalTaskTest, UncomputablePathsAndDistancesAnswerTheTaughtPoses) {
    const Pose a{0.4, 0, 0.2, 0, 0, 0}, b{0.6, 0, 0.2, 0, 0, 0}, turned{0.6, 0, 0.2, 0, 0, 0.5};
    const std::vector<Pose> half{{0.1, 0, 0.2, 0, 0, 0}, {0, 0.1, 0.2, 0, 0, 0}, {-0.1, 0, 0.2, 0, 0, 0}};
    struct Case {
        const char* name;
        std::int32_t type;
        std::vector<Pose> points;
        std::vector<double> distances;
        std::string reason;
    } const cases[] = {
        // Past the end: the reason is the orientation planner's status class
        // (0x100000, "no planning"): it says so whenever the arm angle stays,
        // as it always does on a six-axis arm, even when the tool turns.
        {"just past a turning line", PathWaypointCalTask::kLine, {a, turned}, {0.1, 0.2001}, "1048576"},
        {"just past a straight line", PathWaypointCalTask::kLine, {a, b}, {0.2001}, "1048576"},
        {"before the start", PathWaypointCalTask::kLine, {a, b}, {-0.001}, "1048576"},
        {"just past a full circle", PathWaypointCalTask::kFullCircle, half, {2 * PI * 0.1 + 0.0001}, "1048576"},
        {"arc through points on a line", PathWaypointCalTask::kArc, {a, {0.5, 0, 0.2, 0, 0, 0}, b}, {0}, "270541329"},
        {"path type 3", 3, {a, b, b}, {0}, "Invalid path type"},
        {"negative path type", -1, {a, b}, {0}, "Invalid path type"},
        {"circle of two poses", PathWaypointCalTask::kFullCircle, {a, turned}, {0}, "Incorrect path point number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = run(c.type, c.points, 0, c.distances);
        EXPECT_EQ(t->getTaskState(), Task::Error);
        EXPECT_EQ(t->waypoints, c.points);
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, kPathCalcCode);
        EXPECT_STREQ(errors[0].message, "Path waypoint calculation error");
        EXPECT_EQ(std::string(errors[0].detail), c.reason);
    }
}

TEST_F(PathWaypointCalTaskTest, ComputesWithoutAllocatingAndDescribesItsDistances) {
    auto t = std::make_shared<PathWaypointCalTask>();
    t->path_type = PathWaypointCalTask::kArc;
    t->path_points = {{0.1, 0, 0.2, 3, 0, 0}, {0, 0.1, 0.2, 3, 0, 0.5}, {-0.1, 0, 0.2, 3, 0, 1}};
    t->distances = {0, 0.1, 0.2, 0.3};
    t->posture_mode = 0;
    ASSERT_TRUE(t->checkValid());
    {
        const brix::test::ThreadAllocScope scope;
        t->run(nullptr);
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_EQ(t->getTaskState(), Task::Finished);
    EXPECT_EQ(t->waypoints.size(), 4u);

    TaskBeanFactory::init();
    const std::shared_ptr<Task> byName = TaskBeanFactory::createTaskByName("pathwaypointcal");
    ASSERT_NE(dynamic_cast<PathWaypointCalTask*>(byName.get()), nullptr);
    EXPECT_EQ(byName->getSubtaskType(), 73);

    PathWaypointCalTask d;
    d.path_type = 1;
    d.posture_mode = 2;
    d.distances = {0.1, 0.25};
    EXPECT_EQ(d.getDescribe(), "PathWaypointCalTask:path_type:1 path_points:posture_mode:2 distances:{0.100000,0.250000,} ");
}

// ---- offset passes ----

using Configure = std::function<void(PathOffsetCalTask&)>;

class PathOffsetCalTaskTest : public ::testing::Test {
protected:
    void SetUp() override { drainErrors(); }
    void TearDown() override { drainErrors(); }

    static std::shared_ptr<PathOffsetCalTask> run(std::int32_t type, std::vector<Pose> points,
                                                  const Configure& setup = Configure()) {
        auto t = std::make_shared<PathOffsetCalTask>();
        t->path_type = type;
        t->path_points = std::move(points);
        if (setup) setup(*t);
        EXPECT_TRUE(t->checkValid());
        t->run(nullptr);
        EXPECT_TRUE(t->isEnded());
        return t;
    }

    // Positions, and where given the orientation of a pose.
    struct Want {
        V3 position;
        const Pose* orientation = nullptr;
    };
    static void expectResult(const PathOffsetCalTask& t, const std::vector<Want>& want) {
        ASSERT_EQ(t.getTaskState(), Task::Finished);
        ASSERT_EQ(t.path_result.size(), want.size());
        for (std::size_t k = 0; k < want.size(); ++k) {
            SCOPED_TRACE(k);
            const Pose& got = t.path_result[k];
            expectNear({got[0], got[1], got[2]}, want[k].position, "position");
            if (want[k].orientation == nullptr) continue;
            const M3 r = rotationOf(got);
            const M3 o = rotationOf(*want[k].orientation);
            for (int i = 0; i < 3; ++i) expectNear(r[i], o[i], "rotation row");
        }
    }
};

V3 at(const Pose& p) { return {p[0], p[1], p[2]}; }

// Taught with the torch straight down (rx = pi), turned a little about it.
const Pose kL0{0.0, 0.0, 0.1, PI, 0, 0.2};
const Pose kL1{0.1, 0.0, 0.1, PI, 0, 0.3};

TEST_F(PathOffsetCalTaskTest, ALineIsShiftedInItsPathFrameAndShortenedAtBothEnds) {
    // Path frame: x along the line, y = z0 x d = (0, 0, -1) x (1, 0, 0) =
    // (0, -1, 0), z = x cross y = (0, 0, -1).
    expectResult(*run(0, {kL0, kL1}), {{at(kL0), &kL0}, {at(kL1), &kL1}});
    expectResult(*run(0, {kL0, kL1, kL1}, [](PathOffsetCalTask& t) { t.path_retract = {0.01, 0.02}; }),
                 {{{0.01, 0, 0.1}, &kL0}, {{0.08, 0, 0.1}, &kL1}});
    expectResult(*run(0, {kL0, kL1}, [](PathOffsetCalTask& t) { t.path_retract = {-0.01, 0}; }),
                 {{{-0.01, 0, 0.1}, &kL0}, {at(kL1), &kL1}});
    expectResult(*run(0, {kL0, kL1}, [](PathOffsetCalTask& t) { t.path_offset = {0.005, 0.002}; }),
                 {{{0.0, -0.005, 0.098}, &kL0}, {{0.1, -0.005, 0.098}, &kL1}});
    // Along the torch (down) by 0.01.
    expectResult(*run(0, {kL0, kL1}, [](PathOffsetCalTask& t) { t.tool_z_offset = 0.01; }),
                 {{{0, 0, 0.09}, &kL0}, {{0.1, 0, 0.09}, &kL1}});
    // A torch along the line: y from its x-axis, Ry(pi/2) x = (0, 0, -1),
    // so y = (0, 0, -1) x (1, 0, 0) = (0, -1, 0).
    const Pose a{0, 0, 0.1, 0, PI / 2, 0}, b{0.1, 0, 0.1, 0, PI / 2, 0};
    expectResult(*run(0, {a, b}, [](PathOffsetCalTask& t) { t.path_offset = {0.005, 0}; }),
                 {{{0, -0.005, 0.1}, &a}, {{0.1, -0.005, 0.1}, &b}});
}

TEST_F(PathOffsetCalTaskTest, ATurnedPassKeepsItsOffsetsInThePathFrame) {
    // A path rotation of pi/2 about the direction of travel turns the pose
    // relative to the path frame: the torch, along the path frame's z, ends
    // along its -y, which is the world's +y.
    const auto t = run(0, {kL0, kL1}, [](PathOffsetCalTask& t) { t.path_rotation = PI / 2; });
    ASSERT_EQ(t->getTaskState(), Task::Finished);
    for (const Pose& p : t->path_result) expectNear(column(rotationOf(p), 2), {0, 1, 0}, "torch");
    // The tool's own rotation turns the torch about its y-axis.
    const auto u = run(0, {kL0, kL1}, [](PathOffsetCalTask& t) { t.tool_rotation = {0.3, 0}; });
    ASSERT_EQ(u->getTaskState(), Task::Finished);
    expectNear(column(rotationOf(u->path_result[0]), 2), column(mul(rotationOf(kL0), rpy(0, 0.3, 0)), 2), "tilted");
}

// A half circle of 0.1 m about (0, 0, 0.1), counter-clockwise from +z.
const Pose kA0{0.1, 0, 0.1, PI, 0, 0};
const Pose kA1{0, 0.1, 0.1, PI, 0, 0.5};
const Pose kA2{-0.1, 0, 0.1, PI, 0, 1.0};

TEST_F(PathOffsetCalTaskTest, AnArcIsOffsetTowardsItsCentreAndShortenedByAngle) {
    expectResult(*run(1, {kA0, kA1, kA2}), {{at(kA0), &kA0}, {{0, 0.1, 0.1}, &kA0}, {at(kA2), &kA2}});
    // Towards the centre by 0.01 and along the normal by 0.002.
    expectResult(*run(1, {kA0, kA1, kA2}, [](PathOffsetCalTask& t) { t.path_offset = {0.01, 0.002}; }),
                 {{{0.09, 0, 0.102}, &kA0}, {{0, 0.09, 0.102}, &kA0}, {{-0.09, 0, 0.102}, &kA2}});
    // 0.1 pi / 4 at each end is a quarter of the half circle each way: from
    // 45 to 135 degrees; the start orientation is carried round by 45.
    const double q = 0.1 * PI / 4;
    const auto t = run(1, {kA0, kA1, kA2}, [&](PathOffsetCalTask& t) { t.path_retract = {q, q}; });
    const double c = 0.1 / std::sqrt(2.0);
    const Pose carried{c, c, 0.1, PI, 0, PI / 4};
    expectResult(*t, {{{c, c, 0.1}, &carried}, {{0, 0.1, 0.1}, &carried}, {{-c, c, 0.1}, nullptr}});
    // The end takes the start's correction (here the carry round the axis)
    // onto the taught end: R(end) R(start)^T R(offset start).
    const M3 end = rotationOf(t->path_result[2]);
    const M3 want = mul(mul(rotationOf(kA2), transposed(rotationOf(kA0))), rotationOf(carried));
    for (int i = 0; i < 3; ++i) expectNear(end[i], want[i], "end orientation");
}

// Corner: along x, then along y, in the plane z = 0.
const Pose kC0{0, 0, 0, PI, 0, 0}, kC1{0.1, 0, 0, PI, 0, 0.3}, kC2{0.1, 0.1, 0, PI, 0, 0.6};

TEST_F(PathOffsetCalTaskTest, TwoLinesAreJoinedAtTheCrossingOfTheirOffsets) {
    expectResult(*run(2, {kC0, kC1, kC2}), {{at(kC0), &kC0}, {at(kC1), &kC1}, {at(kC2), &kC2}});
    // n = d1 x d2 = +z: the first line's y is +y, the second's -x; the
    // offset lines y = 0.01 and x = 0.09 cross at (0.09, 0.01).
    expectResult(*run(2, {kC0, kC1, kC2}, [](PathOffsetCalTask& t) { t.path_offset = {0.01, 0}; }),
                 {{{0, 0.01, 0}, &kC0}, {{0.09, 0.01, 0}, &kC1}, {{0.09, 0.1, 0}, &kC2}});
    // The same as a chain of two lines with the plane normal +z.
    expectResult(*run(6, {kC0, kC1, kC2},
                      [](PathOffsetCalTask& t) {
                          t.path_type_list = {0, 0};
                          t.plane_normals = {0, 0, 1};
                          t.path_offset = {0.01, 0};
                          t.path_retract = {0.02, 0.03};
                      }),
                 {{{0.02, 0.01, 0}, &kC0}, {{0.09, 0.01, 0}, &kC1}, {{0.09, 0.07, 0}, &kC2}});
}

// Lines into and out of the half circle about the origin (z = 0): into its
// start (0.1, 0) from (0.2, -0.1), out of its end (-0.1, 0) towards (-0.2, -0.1);
// each crosses the circle again on the far side, so the junction nearer
// the line's own end is the taught point.
const Pose kIn{0.2, -0.1, 0, PI, 0, 0}, kJoinS{0.1, 0, 0, PI, 0, 0.2}, kJoinV{0, 0.1, 0, PI, 0, 0.4},
    kJoinE{-0.1, 0, 0, PI, 0, 0.6}, kOut{-0.2, -0.1, 0, PI, 0, 0.8};

TEST_F(PathOffsetCalTaskTest, LinesAndArcsMeetAtTheirTaughtPointsWithoutOffsets) {
    expectResult(*run(3, {kIn, kJoinS, kJoinV, kJoinE}), {{at(kIn), &kIn}, {at(kJoinS), &kJoinS}, {at(kJoinV), &kJoinS}, {at(kJoinE), &kJoinE}});
    expectResult(*run(4, {kIn, kJoinS, kJoinV, kJoinE, kOut}),
                 {{at(kIn), &kIn}, {at(kJoinS), &kJoinS}, {at(kJoinV), &kJoinS}, {at(kJoinE), &kJoinE}, {at(kOut), &kOut}});
    // Arc, line, arc: a quarter circle about (0, 0) from (-0.1, 0) over the
    // top to (0, 0.1), the line y = 0.1 to (0.3, 0.1), touching both
    // circles, and a quarter circle about (0.3, 0) down to (0.4, 0); both
    // arcs clockwise seen from +z. The middles are at 45 degrees along each.
    const double c = 0.1 / std::sqrt(2.0);
    const Pose a0{-0.1, 0, 0, PI, 0, 0}, m0{-c, c, 0, PI, 0, 0.1};
    const Pose j0{0, 0.1, 0, PI, 0, 0.2}, j1{0.3, 0.1, 0, PI, 0, 0.3};
    const Pose m1{0.3 + c, c, 0, PI, 0, 0.4}, e1{0.4, 0, 0, PI, 0, 0.5};
    expectResult(*run(5, {a0, m0, j0, j1, m1, e1}),
                 {{at(a0), &a0}, {at(m0), &a0}, {at(j0), &j0}, {at(j1), &j1}, {at(m1), &j1}, {at(e1), &e1}});
}

TEST_F(PathOffsetCalTaskTest, UncomputablePassesAnswerTheTaughtPoses) {
    const Pose far{0.3, -0.2, 0, PI, 0, 0};
    struct Case {
        const char* name;
        std::int32_t type;
        std::vector<Pose> points;
        Configure setup;
        std::string reason;
    } const cases[] = {
        {"shape 7", 7, {kL0, kL1}, Configure(), "Invalid path type"},
        {"shape -1", -1, {kL0, kL1}, Configure(), "Invalid path type"},
        {"line of no length", 0, {kL0, kL0}, Configure(), "269492496"},
        {"arc on a line", 1, {kL0, {0.05, 0, 0.1, PI, 0, 0}, kL1}, Configure(), "270541329"},
        {"corner of one point short", 2, {kC0, kC1}, Configure(), "Incorrect path point number"},
        // Shifted 0.3 towards the centre the line passes 0.23 from it, the
        // circle through the offset start has a radius of 0.2.
        {"offset line missing the circle", 3, {kIn, kJoinS, kJoinV, kJoinE},
         [](PathOffsetCalTask& t) { t.path_offset = {0.3, 0}; }, "0"},
        {"chain entry 2", 6, {kC0, kC1, kC2}, [](PathOffsetCalTask& t) { t.path_type_list = {0, 2}; },
         "Invalid path type"},
        {"chain of line, arc, line with four points", 6, {kIn, kJoinS, kJoinV, kJoinE},
         [](PathOffsetCalTask& t) { t.path_type_list = {0, 1, 0}; }, "Incorrect path point number"},
        {"chain of line, arc, line with six points", 6, {kIn, kJoinS, kJoinV, kJoinE, kOut, far},
         [](PathOffsetCalTask& t) { t.path_type_list = {0, 1, 0}; }, "Incorrect path point number"},
        {"empty chain with two points", 6, {kC0, kC1}, Configure(), "Incorrect path point number"},
        {"chain without points", 6, {}, Configure(), "Incorrect path point number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = run(c.type, c.points, c.setup);
        EXPECT_EQ(t->getTaskState(), Task::Error);
        EXPECT_EQ(t->path_result, c.points);
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, kPathCalcCode);
        EXPECT_STREQ(errors[0].message, "Path offset calculation error");
        EXPECT_EQ(std::string(errors[0].detail), c.reason);
    }
}

TEST_F(PathOffsetCalTaskTest, ChainsJoinTheirSegmentsAndTakeTheArcSideFromThePlaneNormal) {
    // An empty chain of one point: nothing to offset.
    const auto none = run(6, {kC0});
    EXPECT_EQ(none->getTaskState(), Task::Finished);
    EXPECT_TRUE(none->path_result.empty());
    // Two lines on one line: parallel, the second's offset start joins them.
    const Pose s0{0, 0, 0, PI, 0, 0}, s1{0.1, 0, 0, PI, 0, 0}, s2{0.2, 0, 0, PI, 0, 0};
    expectResult(*run(6, {s0, s1, s2},
                      [](PathOffsetCalTask& t) {
                          t.path_type_list = {0, 0};
                          t.plane_normals = {0, 0, 1};
                      }),
                 {{at(s0), &s0}, {at(s1), &s1}, {at(s2), &s2}});
    // One arc: towards the centre with the plane normal on the arc's side,
    // away from it with the normal on the other side.
    for (double side : {1.0, -1.0}) {
        SCOPED_TRACE(side);
        const double r = 0.1 - side * 0.01;
        expectResult(*run(6, {kA0, kA1, kA2},
                          [&](PathOffsetCalTask& t) {
                              t.path_type_list = {1};
                              t.plane_normals = {0, 0, side};
                              t.path_offset = {0.01, 0};
                          }),
                     {{{r, 0, 0.1}, &kA0}, {{0, r, 0.1}, &kA0}, {{-r, 0, 0.1}, &kA2}});
    }
    // Line, arc, line through the taught points when nothing is offset.
    expectResult(*run(6, {kIn, kJoinS, kJoinV, kJoinE, kOut},
                      [](PathOffsetCalTask& t) {
                          t.path_type_list = {0, 1, 0};
                          t.plane_normals = {0, 0, 1};
                      }),
                 {{at(kIn), &kIn}, {at(kJoinS), &kJoinS}, {at(kJoinV), &kJoinS}, {at(kJoinE), &kJoinE}, {at(kOut), &kOut}});
}

TEST_F(PathOffsetCalTaskTest, AveragedHeightsMoveThePointsAlongThePlaneNormalOnly) {
    const Pose h0{0, 0, 0.0, PI, 0, 0}, h1{0.1, 0, 0.02, PI, 0, 0.3}, h2{0.1, 0.1, 0.01, PI, 0, 0.6};
    const auto t = run(6, {h0, h1, h2}, [](PathOffsetCalTask& t) {
        t.path_type_list = {0, 0};
        t.plane_normals = {0, 0, 1};
        t.average_height = true;
    });
    expectResult(*t, {{{0, 0, 0.01}, &h0}, {{0.1, 0, 0.01}, &h1}, {{0.1, 0.1, 0.01}, &h2}});
    // A work object turned upside down about x: the normal (0, 0, 1) in the
    // world is (0, 0, -1) in it, the same plane and the same mean. Here the
    // first two points differ in height only, so averaging makes the first
    // line of no length: the error answers the averaged points.
    const Pose g0{0, 0, 0.0, PI, 0, 0}, g1{0, 0, 0.02, PI, 0, 0.3};
    const auto u = run(6, {g0, g1, h2}, [](PathOffsetCalTask& t) {
        t.path_type_list = {0, 0};
        t.plane_normals = {0, 0, 1};
        t.wobj_bias = {0, 0, 0, PI, 0, 0};
        t.average_height = true;
    });
    EXPECT_EQ(u->getTaskState(), Task::Error);
    ASSERT_EQ(u->path_result.size(), 3u);
    for (const Pose& p : u->path_result) EXPECT_NEAR(p[2], 0.01, 1e-12);
    const std::vector<RCError> errors = drainErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(std::string(errors[0].detail), "269492496");
}

TEST_F(PathOffsetCalTaskTest, ComputesWithoutAllocatingAndDescribesItsSettings) {
    auto t = std::make_shared<PathOffsetCalTask>();
    t->path_type = 4;
    t->path_points = {kIn, kJoinS, kJoinV, kJoinE, kOut};
    t->path_offset = {0.002, 0.001};
    ASSERT_TRUE(t->checkValid());
    {
        const brix::test::ThreadAllocScope scope;
        t->run(nullptr);
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_EQ(t->getTaskState(), Task::Finished);

    TaskBeanFactory::init();
    const std::shared_ptr<Task> byName = TaskBeanFactory::createTaskByName("pathOffsetCal");
    ASSERT_NE(dynamic_cast<PathOffsetCalTask*>(byName.get()), nullptr);
    EXPECT_EQ(byName->getSubtaskType(), 51);

    PathOffsetCalTask d;
    d.path_type = 0;
    d.path_points = {{0.1, 0, 0, 0, 0, 0}};
    d.use_wobj = true;
    ASSERT_TRUE(d.setWobjName("table"));
    d.wobj_bias = {0.5, 0, 0, 0, 0, 1};
    d.path_offset = {0.01, 0.02};
    d.path_rotation = 0.5;
    d.tool_z_offset = 0.003;
    EXPECT_EQ(d.getDescribe(),
              "PathOffsetCalTask:path_type:0 path_points:{0.100000,0.000000,0.000000,0.000000,0.000000,0.000000 } "
              "use_tcp:0 use_wobj:1 wobj_name:table wobj_bias:0.500000,0.000000,0.000000,0.000000,0.000000,1.000000 "
              "path_offset:0.010000,0.020000 path_retract:0.000000,0.000000 tool_rotation:0.000000,0.000000 "
              "path_rotation:0.500000 weld_rotation:0.000000,0.000000 tool_z_offset:0.003000");
}

// ---- reachability check: request, reply, description ----

TEST(ReachabilityCheckTaskTest, ReadsTheRequestArraysAndRepliesItsThreeAnswers) {
    TaskBeanFactory::init();
    const std::shared_ptr<Task> byName = TaskBeanFactory::createTaskByName("reachabilityCheck");
    auto* t = dynamic_cast<ReachabilityCheckTask*>(byName.get());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(byName->getMainTaskType(), 11);
    EXPECT_EQ(byName->getSubtaskType(), 48);
    t->fromString(R"({"id":7,"task":"reachabilityCheck","req":{"base":[0.1,0.2,0.3,0,0,1],)"
                  R"("tool":[0,0,0.15],"ref_joint_pos":[1,2,3,4,5,6,7],)"
                  R"("check_point":[[0.4,0.1,0.3,3.1],[0.5,0.1,0.3,3.1,0.2,-1,9]]}})");
    EXPECT_EQ(t->base, (Pose{0.1, 0.2, 0.3, 0, 0, 1}));
    EXPECT_EQ(t->tool, (Pose{0, 0, 0.15, 0, 0, 0}));
    EXPECT_EQ(t->wobj, Pose{});  // missing: zeros
    EXPECT_EQ(t->ref_joint_pos, (Pose{1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(t->check_point.size(), 2u);
    EXPECT_EQ(t->check_point[0], (Pose{0.4, 0.1, 0.3, 3.1, 0, 0}));  // four numbers: ry and rz 0
    EXPECT_EQ(t->check_point[1], (Pose{0.5, 0.1, 0.3, 3.1, 0.2, -1}));

    t->reachability = false;
    t->index = 3;
    t->singularity_type = 2;
    t->setToEnd(Task::Finished);
    rapidjson::Document reply;
    reply.Parse(t->toString().c_str());
    ASSERT_TRUE(reply.IsObject());
    const rapidjson::Value& res = reply["res"];
    EXPECT_TRUE(res["success"].GetBool());
    EXPECT_FALSE(res["reachability"].GetBool());
    EXPECT_EQ(res["index"].GetInt(), 3);
    EXPECT_EQ(res["singularity_type"].GetUint(), 2u);

    ReachabilityCheckTask d;
    d.base = {0.1, 0, 0, 0, 0, 0};
    d.check_point = {{1, 2, 3, 0, 0, 0}};
    EXPECT_EQ(d.getDescribe(),
              "ReachabilityCheckTask:base:0.100000,0.000000,0.000000,0.000000,0.000000,0.000000 "
              "wobj:0.000000,0.000000,0.000000,0.000000,0.000000,0.000000 "
              "tool:0.000000,0.000000,0.000000,0.000000,0.000000,0.000000 "
              "ref_joint_pos:0.000000,0.000000,0.000000,0.000000,0.000000,0.000000 "
              "check_point:{1.000000,2.000000,3.000000,0.000000,0.000000,0.000000 } ");
}

// Before the arm has a chain nothing can be solved: a point is out of the
// workspace (kind 4), an empty list still reachable; the task ends Finished.
TEST(ReachabilityCheckTaskTest, WithoutAnArmChainTheFirstPointIsOutOfTheWorkspace) {
    RobotModel* const saved = GlobalValue::s_robot_model.load();
    GlobalValue::s_robot_model = nullptr;
    ReachabilityCheckTask one;
    one.check_point = {{0.4, 0.1, 0.3, 3.1, 0, 0}};
    one.run(nullptr);
    ReachabilityCheckTask none;
    none.run(nullptr);
    GlobalValue::s_robot_model = saved;
    EXPECT_EQ(one.getTaskState(), Task::Finished);
    EXPECT_FALSE(one.reachability);
    EXPECT_EQ(one.index, 1);
    EXPECT_EQ(one.singularity_type, 4);
    EXPECT_TRUE(none.reachability);
    EXPECT_EQ(none.index, 0);
    EXPECT_TRUE(drainErrors().empty());
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
