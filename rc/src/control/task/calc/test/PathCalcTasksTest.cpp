// The path calculation tasks against worked examples: circles whose centre,
// radius and length are known by construction, and the refusals with their
// error records (code 0x000F0023, the primitive's code as the reason).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "AllocCounter.h"

#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskFamilies.h"
#include "control/task/calc/ArcInfoCalTask.h"
#include "control/task/calc/ReachabilityCheckTask.h"

namespace rc::control {
namespace {

using Pose = ArcInfoCalTask::Pose;

constexpr double kPi = 3.14159265358979323846;
constexpr std::uint32_t kPathCalcCode = 0x000F0023;

std::vector<RCError> drainErrors() {
    std::vector<RCError> out;
    RCError e;
    while (RCError::s_error_list.dequeue(e)) out.push_back(e);
    return out;
}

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
const std::array<double, 3> kV{0, std::cos(kPi / 6), std::sin(kPi / 6)};

TEST_F(ArcInfoCalTaskTest, GivesLengthRadiusAndCentreOfKnownCircles) {
    struct Case {
        const char* name;
        std::int32_t type;
        std::vector<Pose> points;
        double length, radius;
        std::array<double, 3> centre;
    } const cases[] = {
        {"half circle in the xy plane", ArcInfoCalTask::kArc,
         {{0.1, 0, 0, 0, 0, 0}, {0, 0.1, 0, 0, 0, 0}, {-0.1, 0, 0, 0, 0, 0}}, kPi * 0.1, 0.1, {0, 0, 0}},
        {"quarter arc in a tilted plane", ArcInfoCalTask::kArc,
         {onCircle(kCentre, 0.05, kU, kV, 0), onCircle(kCentre, 0.05, kU, kV, kPi / 4),
          onCircle(kCentre, 0.05, kU, kV, kPi / 2)},
         0.05 * kPi / 2, 0.05, kCentre},
        {"three quarters through a via point past the half", ArcInfoCalTask::kArc,
         {onCircle(kCentre, 0.05, kU, kV, 0), onCircle(kCentre, 0.05, kU, kV, 1.2 * kPi),
          onCircle(kCentre, 0.05, kU, kV, 1.5 * kPi)},
         0.05 * 1.5 * kPi, 0.05, kCentre},
        {"full circle through the same points", ArcInfoCalTask::kFullCircle,
         {onCircle(kCentre, 0.05, kU, kV, 0), onCircle(kCentre, 0.05, kU, kV, kPi / 4),
          onCircle(kCentre, 0.05, kU, kV, kPi / 2)},
         2 * kPi * 0.05, 0.05, kCentre},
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
        {"two points only", ArcInfoCalTask::kArc, {p0, {0.3, 0, 0.3, 0, 0, 0}}, "Missing path points",
         {0.2, -0.1, 0.3}},
        {"no points (created by name)", ArcInfoCalTask::kArc, {}, "Missing path points", {0, 0, 0}},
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
    registerCalcTasks();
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

// ---- reachability check: request, reply, description ----

TEST(ReachabilityCheckTaskTest, ReadsTheRequestArraysAndRepliesItsThreeAnswers) {
    registerCalcTasks();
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
}  // namespace rc::control
