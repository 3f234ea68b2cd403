// The calculation operations against a real dispatcher whose handler the
// test drains, standing in for the calculation: bad input answers the empty
// value and submits nothing; good input fills the task with the call's
// values (the snapshot's active tool, work object and joints for what the
// call leaves empty) and answers what the task left in its result fields.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RPCRobot.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Workcell.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/channels/rpc/test/DrainedDispatcher.h"
#include "control/task/calc/CalKineTask.h"
#include "control/task/calc/MotionQueryTasks.h"
#include "control/task/calc/PathOffsetCalTask.h"
#include "control/task/calc/ReachabilityCheckTask.h"

namespace rc::rpc {
namespace {

using namespace rc::control;
using Pose = std::array<double, 6>;

// Copies a fixed array into a vector so that task fields and expected lists can be compared with
// one EXPECT_EQ. The comparison is exact, with no tolerance, which holds here because the expected
// values are passed through and not computed.
std::vector<double> list(const Pose& p) { return std::vector<double>(p.begin(), p.end()); }

// The six values differ from one another, so a swapped or shifted element shows up in a
// comparison. trajRequest also uses this list as its start values, which the Cartesian move types
// read back as a pose.
const std::vector<double> kJoints{0.1, -0.2, 0.3, -0.4, 0.5, -0.6};
const std::vector<double> kPose{0.4, 0.1, 0.3, 3.1, 0.0, 1.5};

// Gives each test a six-joint arm, a known status snapshot and a dispatcher whose tasks can be
// inspected. The usual order in a test is to set a hook that plays the calculation, call handler_,
// then fetch the submitted tasks with takeAll and compare their fields with the call.
class KinematicsRpcTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The joint count is process-wide, so it is saved before anything in SetUp can fail.
        // GoogleTest still runs TearDown after a fatal failure in SetUp, and the value restored
        // there must already be the real one.
        savedJoints_ = GlobalValue::s_joint_count.load();
        GlobalValue::s_joint_count = 6;
        ASSERT_TRUE(drained_.activated());
        // The lock guards the shared snapshot while it is written and is released when this SetUp
        // returns, so it is not held while a derived SetUp or a test body calls the handler.
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        DataBlock& d = StatusSnapshot::s_data_block;
        // Starts from a fresh block, so that nothing an earlier test wrote to the shared snapshot
        // remains in fields not set below.
        d = DataBlock();
        // These numbers are exact in binary, so the float literals equal the doubles in
        // kActiveTool and kActiveWobj. A value such as 0.1f would not equal 0.1 and would break
        // the exact comparisons.
        d.toolOffset = {0.0f, 0.0f, 0.25f, 0.0f, 0.0f, 0.5f};
        d.wobjOffset = {0.5f, -0.25f, 0.125f, 0.0f, 0.0f, 1.0f};
        // Joint j stands at 0.25 * (j + 1): 0.25 for j = 0, 0.5 for j = 1, up to 1.5 for j = 5.
        // That is the list kStanding expects.
        for (std::size_t j = 0; j < 6; ++j) d.joints[j].position = 0.25f * static_cast<float>(j + 1);
    }
    void TearDown() override { GlobalValue::s_joint_count = savedJoints_; }

    // Declared before handler_, so the dispatcher is built first and destroyed last, and it exists
    // for the whole life of the handler.
    test::DrainedDispatcher drained_{{{11, 4}, {11, 48}, {11, 51}, {11, 77}}};
    PRCRobotHandler handler_;
    int savedJoints_ = 0;
};

// This list and the two after it repeat in double what SetUp writes to the snapshot. Change both
// places together, or the cases that leave a frame or a seed empty will fail.
const std::vector<double> kActiveTool{0.0, 0.0, 0.25, 0.0, 0.0, 0.5};
const std::vector<double> kActiveWobj{0.5, -0.25, 0.125, 0.0, 0.0, 1.0};
const std::vector<double> kStanding{0.25, 0.5, 0.75, 1.0, 1.25, 1.5};

// Lists of the wrong length: an empty reply (the untouched record for the
// reachability check) and no task.
TEST_F(KinematicsRpcTest, ListsOfTheWrongLengthAnswerEmptyWithoutATask) {
    const std::vector<double> five{0, 0, 0, 0, 0};
    const std::vector<double> seven{0, 0, 0, 0, 0, 0, 0};
    using Call = std::function<std::vector<double>(PRCRobotHandler&)>;
    // Packs one forward call into a closure that holds its own copies of the lists, so the case
    // table can be built first and run later. The reply starts as {99.0}, so an empty result
    // proves that the handler cleared it and did not merely leave it alone.
    auto fk = [](std::vector<double> q, std::vector<double> t, std::vector<double> w) -> Call {
        return [=](PRCRobotHandler& h) {
            std::vector<double> out{99.0};
            h.cal_fkine(out, q, t, w);
            return out;
        };
    };
    // The inverse counterpart takes the pose first, then the seed, tool and work object. It
    // presets the reply in the same way.
    auto ik = [](std::vector<double> p, std::vector<double> q, std::vector<double> t, std::vector<double> w) -> Call {
        return [=](PRCRobotHandler& h) {
            std::vector<double> out{99.0};
            h.cal_ikine(out, p, q, t, w);
            return out;
        };
    };
    struct Case {
        const char* name;
        Call call;
        const char* reason = "";  // the record's
    } const cases[] = {
        {"fkine: 5 joints on 6", fk(five, {}, {}), "joints_position has 5 values, not the arm's 6 joints"},
        {"fkine: 7 joints on 6", fk(seven, {}, {}), "joints_position has 7 values, not the arm's 6 joints"},
        {"fkine: 5-value tool", fk(kJoints, five, {}), "tool has 5 values, neither 0 (the active one) nor 6"},
        {"fkine: 7-value wobj", fk(kJoints, {}, seven), "wobj has 7 values, neither 0 (the active one) nor 6"},
        {"ikine: 5-value pose", ik(five, {}, {}, {}), "p has 5 values, not 6"},
        {"ikine: 5-value q_near", ik(kPose, five, {}, {}),
         "q_near has 5 values, neither 0 (where the arm stands) nor the arm's 6 joints"},
        {"ikine: 1-value tool", ik(kPose, {}, {0.1}, {}), "tool has 1 values, neither 0 (the active one) nor 6"},
        {"ikine: 5-value wobj", ik(kPose, kJoints, {}, five), "wobj has 5 values, neither 0 (the active one) nor 6"},
    };
    // Each list refusal leaves one "Task refused" record naming the method
    // and, in the interface's words, the list, its length and the rule.
    auto expectRecord = [](const std::string& method, const std::string& reason) {
        // Draining also removes the records, so the next case counts from zero. A failed ASSERT
        // here leaves only this lambda: the calling loop goes on with its next case.
        const std::vector<RCError> records = rc::control::test::drainErrors();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_NE(records[0].compose().find("(" + method + ")"), std::string::npos) << records[0].compose();
        EXPECT_NE(records[0].compose().find(reason), std::string::npos) << records[0].compose();
    };
    // Clears whatever was recorded before the loop, since expectRecord demands exactly one record
    // for the first case too.
    rc::control::test::drainErrors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.call(handler_).empty());
        EXPECT_TRUE(drained_.takeAll().empty());
        // The first letter of the case name selects the method expected in the record, so a new
        // case must begin with "fkine" or "ikine" to be matched correctly.
        expectRecord(c.name[0] == 'f' ? "cal_fkine" : "cal_ikine", c.reason);
    }

    // Numbers the task's check refuses (not finite, a frame past 10 m): the
    // same empty reply, and nothing reaches a handler.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // All lists here have an accepted length, so it is their values that lead to the refusal. The
    // reason stays at its empty default because this table does not check the records.
    const Case refused[] = {
        {"fkine: a NaN joint", fk({0, 0, nan, 0, 0, 0}, {}, {})},
        {"fkine: an infinite joint", fk({inf, 0, 0, 0, 0, 0}, {}, {})},
        {"fkine: a tool 11 m out", fk(kJoints, {11, 0, 0, 0, 0, 0}, {})},
        {"fkine: a NaN wobj angle", fk(kJoints, {}, {0, 0, 0, 0, nan, 0})},
        {"ikine: an infinite pose", ik({inf, 0, 0.5, 0, 0, 0}, {}, {}, {})},
        {"ikine: a NaN seed", ik(kPose, {0, 0, 0, 0, nan, 0}, {}, {})},
        {"ikine: an infinite tool angle", ik(kPose, {}, {0, 0, 0, -inf, 0, 0}, {})},
    };
    for (const Case& c : refused) {
        EXPECT_TRUE(c.call(handler_).empty()) << c.name;
        EXPECT_TRUE(drained_.takeAll().empty()) << c.name;
    }

    // The loop above did not look at the records, so they are dropped here before the reachability
    // cases start counting.
    rc::control::test::drainErrors();
    // The lists stand in the order of the reach_check arguments: base, wobj, tool, reference
    // joints. The expected texts for the frames say "not 6" and offer no empty alternative, unlike
    // those of the kinematics calls, where an empty frame means the active one.
    struct ReachCase {
        const char* name;
        std::vector<double> base, wobj, tool, ref;
        const char* reason = "";  // the record's, where the handler refuses
    } const reachCases[] = {
        {"5-value tool", kPose, kPose, five, kJoints, "tool has 5 values, not 6"},
        {"7-value base", seven, kPose, kPose, kJoints, "base has 7 values, not 6"},
        {"5-value wobj", kPose, five, kPose, kJoints, "wobj has 5 values, not 6"},
        {"5 reference joints", kPose, kPose, kPose, five, "ref_pos has 5 values, not the arm's 6 joints"},
        // Refused by the task's own check.
        {"a NaN base", {std::nan(""), 0, 0, 0, 0, 0}, kPose, kPose, kJoints},
        {"a tool 12 m out", kPose, kPose, {0, 12, 0, 0, 0, 0}, kJoints},
        {"an infinite wobj angle", kPose, {0, 0, 0, 0, 0, HUGE_VAL}, kPose, kJoints},
        {"a NaN reference joint", kPose, kPose, kPose, {0, 0, std::nan(""), 0, 0, 0}},
    };
    for (const ReachCase& c : reachCases) {
        ReachabilityParam out;
        // The three fields are preset to true, 3 and 2, so finding false, 0 and 0 afterwards shows
        // that a refused call resets the record and does not leave the caller's old values in it.
        out.result = true;
        out.index = 3;
        out.singularity_type = 2;
        handler_.reach_check(out, c.base, c.wobj, c.tool, c.ref, {kPose});
        EXPECT_FALSE(out.result) << c.name;
        EXPECT_EQ(out.index, 0) << c.name;
        EXPECT_EQ(out.singularity_type, 0) << c.name;
        EXPECT_TRUE(drained_.takeAll().empty()) << c.name;
        // An empty reason marks the cases refused by the task's own check, for which no record is
        // compared. Those records may stay behind, so a case that does expect one should come
        // before them, as in the table.
        if (*c.reason != '\0') {
            SCOPED_TRACE(c.name);
            expectRecord("reach_check", c.reason);
        }
    }
}

// Forward and inverse kinematics: the task's direction, joints, pose, tool
// and work object as the call gives them or the snapshot's active ones; the
// reply is what the task left (a failed inverse solve leaves the seed).
TEST_F(KinematicsRpcTest, KinematicsFillTheTaskAndAnswerItsResult) {
    const Pose solvedPose{0.3, 0.2, 0.1, 1.0, 0.5, 0.25};
    // Seven joints are written into the task but the arm has six, so the expected replies end at
    // 0.25 and the seventh value, 0.0, must not appear in them.
    const std::array<double, 7> solvedJoints{1.5, 1.25, 1.0, 0.75, 0.5, 0.25, 0.0};
    // Tells the hook whether to play a successful or a failed solve. It is atomic so that the hook
    // may read it on whatever thread runs the task.
    std::atomic<bool> solve{true};
    // The hook writes a result as the calculation would, or returns early and leaves the task as
    // the handler filled it. It captures locals by reference, so it must not run after the test
    // body ends. The reference cast throws std::bad_cast if a different kind of task arrives.
    drained_.setHook([&](Task& t) {
        auto& k = dynamic_cast<CalKineTask&>(t);
        if (!solve) return;
        if (k.type == CalKineTask::kForward) k.cartesian = solvedPose;
        if (k.type == CalKineTask::kInverse) k.joint = solvedJoints;
    });
    struct Case {
        const char* name;
        bool inverse;
        bool solves;
        std::vector<double> qNear, tool, wobj;
        // seedOrJoints is the expected content of the task's joint field: the input joints for a
        // forward call, the seed for an inverse one. The failed forward solve expects six zeros
        // because the hook leaves the pose unwritten.
        std::vector<double> seedOrJoints, expectedTool, expectedWobj, reply;
    } const cases[] = {
        {"fkine, active tool, given wobj", false, true, {}, {}, kPose, kJoints, kActiveTool, kPose, list(solvedPose)},
        {"fkine, given tool, active wobj", false, true, {}, kPose, {}, kJoints, kPose, kActiveWobj, list(solvedPose)},
        {"fkine, failed solve: zeros", false, false, {}, {}, {}, kJoints, kActiveTool, kActiveWobj,
         {0, 0, 0, 0, 0, 0}},
        {"ikine, seeded where the arm stands", true, true, {}, {}, {}, kStanding, kActiveTool, kActiveWobj,
         {1.5, 1.25, 1.0, 0.75, 0.5, 0.25}},
        {"ikine, seeded by q_near", true, true, kJoints, kPose, kPose, kJoints, kPose, kPose,
         {1.5, 1.25, 1.0, 0.75, 0.5, 0.25}},
        {"ikine, failed solve: the seed", true, false, kJoints, {}, {}, kJoints, kActiveTool, kActiveWobj, kJoints},
    };
    for (const Case& c : cases) {
        solve = c.solves;
        std::vector<double> out;
        if (c.inverse)
            handler_.cal_ikine(out, kPose, c.qNear, c.tool, c.wobj);
        else
            handler_.cal_fkine(out, kJoints, c.tool, c.wobj);
        // Taking the tasks after each call empties the list, so the count of one belongs to this
        // case alone. The objects still hold both the inputs from the handler and the results from
        // the hook.
        const auto tasks = drained_.takeAll();
        ASSERT_EQ(tasks.size(), 1u) << c.name;
        auto k = std::dynamic_pointer_cast<CalKineTask>(tasks[0]);
        ASSERT_NE(k, nullptr) << c.name;
        EXPECT_EQ(k->type, c.inverse ? CalKineTask::kInverse : CalKineTask::kForward) << c.name;
        EXPECT_EQ(list(k->tcp), c.expectedTool) << c.name;
        EXPECT_EQ(list(k->wobj), c.expectedWobj) << c.name;
        EXPECT_TRUE(k->tcp_name.empty() && k->wobj_name.empty()) << c.name << ": poses, not names";
        if (c.inverse) { EXPECT_EQ(list(k->cartesian), kPose) << c.name; }
        // After a successful inverse solve the hook has overwritten the joint field with
        // solvedJoints, so the seed can no longer be read there. The comparison is therefore made
        // for forward calls and for the failed inverse solve.
        if (!c.inverse || !c.solves) {
            EXPECT_EQ(std::vector<double>(k->joint.begin(), k->joint.begin() + 6), c.seedOrJoints) << c.name;
        }
        EXPECT_EQ(out, c.reply) << c.name;
    }
}

// The reachability check: the three frames, the reference joints, one
// check pose per point (missing values 0, values beyond six dropped) and
// the task's three results.
TEST_F(KinematicsRpcTest, ReachCheckFillsTheTaskAndAnswersItsResults) {
    // Plays an unreachable path with values that differ from the defaults a refused call answers,
    // so the reply can only have come from the task.
    drained_.setHook([](Task& t) {
        auto& r = dynamic_cast<ReachabilityCheckTask&>(t);
        r.reachability = false;
        r.index = 2;
        r.singularity_type = 3;
    });
    // Base, tool and kPose, which serves as the work object, all differ, so frames passed in the
    // wrong order would be noticed.
    const std::vector<double> base{0, 0, 0.1, 0, 0, 0};
    const std::vector<double> tool{0, 0, 0.2, 0, 0, 0};
    ReachabilityParam out;
    handler_.reach_check(out, base, kPose, tool, kJoints, {{0.1, 0.2, 0.3}, {1, 2, 3, 4, 5, 6, 7, 8}});
    EXPECT_FALSE(out.result);
    EXPECT_EQ(out.index, 2);
    EXPECT_EQ(out.singularity_type, 3);
    const auto tasks = drained_.takeAll();
    ASSERT_EQ(tasks.size(), 1u);
    auto r = std::dynamic_pointer_cast<ReachabilityCheckTask>(tasks[0]);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(list(r->base), base);
    EXPECT_EQ(list(r->wobj), kPose);
    EXPECT_EQ(list(r->tool), tool);
    EXPECT_EQ(list(r->ref_joint_pos), kJoints);
    ASSERT_EQ(r->check_point.size(), 2u);
    EXPECT_EQ(list(r->check_point[0]), (std::vector<double>{0.1, 0.2, 0.3, 0, 0, 0}));
    EXPECT_EQ(list(r->check_point[1]), (std::vector<double>{1, 2, 3, 4, 5, 6}));

    drained_.setHook([](Task& t) {
        auto& r = dynamic_cast<ReachabilityCheckTask&>(t);
        r.reachability = true;
        r.index = 0;
        r.singularity_type = 0;
    });
    // The same out still holds false, 2 and 3 from the first call, so true and 0 show that a reply
    // overwrites the earlier one.
    handler_.reach_check(out, base, kPose, tool, kJoints, {kPose});
    EXPECT_TRUE(out.result);
    EXPECT_EQ(out.index, 0);
    EXPECT_EQ(drained_.takeAll().size(), 1u);
}

// The seam offset: the names looked up in the work cell (not found: 8, the
// task still runs without that frame), the scalar and list settings copied
// (shorter lists leave zeros), the task's points answered in order.
TEST_F(KinematicsRpcTest, PathOffsetLooksUpItsFramesAndAnswersTheTaskPoints) {
    // The work cell is a shared instance that outlives a single test. Each frame is looked up
    // first and added only when missing, so repeating the test in one process does not add it
    // twice.
    auto cell = FileSystem::getInstance()->getWorkcell();
    ASSERT_NE(cell, nullptr);
    double rpy[3] = {0.4, 0.5, 0.6}, xyz[3] = {0.01, 0.02, 0.3}, centroid[3] = {0.0, 0.01, 0.05};
    double inertia[6] = {};
    if (!cell->findCoordTcp("seam_torch")) {
        ASSERT_EQ(0, cell->addTcp("seam_torch", rpy, xyz, 2.0, centroid, inertia));
    }
    double userRpy[3] = {0, 0, 0.5}, userXyz[3] = {0.6, -0.1, 0.0};
    if (!cell->findCoordUser("seam_table")) { ASSERT_EQ(0, cell->addCoordUser("seam_table", userRpy, userXyz)); }
    const Pose first{0.5, 0.0, 0.2, 3.1, 0.0, 0.0}, second{0.6, 0.0, 0.2, 3.1, 0.0, 0.0};
    // Answers two fixed points that differ from the input points, so the reply is seen to come
    // from the task's result and not from an echo of the request. The hook refers to locals of
    // this test and is valid only while its body runs.
    drained_.setHook([&](Task& t) { dynamic_cast<PathOffsetCalTask&>(t).path_result = {first, second}; });

    struct Case {
        const char* name;
        std::string tool, wobj;
        // Both missing names give the same status 8, so the status alone does not say which name
        // failed. The use flags and the reason text tell the two cases apart.
        int status;
        bool useTool, useWobj;
        const char* reason;  // the record's, for a name not found
    } const cases[] = {
        {"both empty", "", "", 0, false, false, ""},
        {"both found", "seam_torch", "seam_table", 0, true, true, ""},
        {"tool not found", "no_torch", "seam_table", 8, false, true, "tool names no tool of the work cell"},
        {"work object not found", "seam_torch", "no_table", 8, true, false,
         "wobj names no work object of the work cell"},
    };
    rc::control::test::drainErrors();
    for (const Case& c : cases) {
        PathOffsetResult out;
        // The first point carries a seventh value, 9.0, that must be dropped, and the second has
        // two values that must be padded to {0.6, 0.1, 0, 0, 0, 0}. The settings mostly differ
        // from each other, so exchanged arguments show up in the checks below.
        handler_.path_offset_cal(out, 4, {{0.5, 0.0, 0.2, 3.1, 0.0, 0.0, 9.0}, {0.6, 0.1}}, c.tool, c.wobj,
                                 {0.002, -0.003}, {0.01}, {0.1, 0.2}, 0.3, {0.4, 0.5}, 2, {0, 1, 0},
                                 {0.0, 0.0, 1.0}, true);
        EXPECT_EQ(out.status_code, c.status) << c.name;
        // Drained for every case, including those that expect no record, so that nothing is
        // carried over into the count of the next one.
        const std::vector<RCError> records = rc::control::test::drainErrors();
        if (*c.reason != '\0') {
            ASSERT_EQ(records.size(), 1u) << c.name;
            EXPECT_NE(records[0].compose().find("(path_offset_cal)"), std::string::npos) << records[0].compose();
            EXPECT_NE(records[0].compose().find(c.reason), std::string::npos) << records[0].compose();
        }
        ASSERT_EQ(out.path_result.size(), 2u) << c.name;
        EXPECT_EQ(out.path_result[0], list(first)) << c.name;
        EXPECT_EQ(out.path_result[1], list(second)) << c.name;

        const auto tasks = drained_.takeAll();
        ASSERT_EQ(tasks.size(), 1u) << c.name << ": the task runs even when a name was not found";
        auto p = std::dynamic_pointer_cast<PathOffsetCalTask>(tasks[0]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->path_type, 4);
        ASSERT_EQ(p->path_points.size(), 2u);
        EXPECT_EQ(list(p->path_points[0]), (std::vector<double>{0.5, 0.0, 0.2, 3.1, 0.0, 0.0}));
        EXPECT_EQ(list(p->path_points[1]), (std::vector<double>{0.6, 0.1, 0, 0, 0, 0}));
        EXPECT_EQ(p->use_tcp, c.useTool) << c.name;
        EXPECT_EQ(p->use_wobj, c.useWobj) << c.name;
        if (c.useTool) {
            EXPECT_STREQ(p->tcp_name.data(), "seam_torch");
            // addTcp takes the angles before the position, while the task's frame holds the
            // position first. So xyz {0.01, 0.02, 0.3} and rpy {0.4, 0.5, 0.6} become {0.01, 0.02,
            // 0.3, 0.4, 0.5, 0.6}.
            EXPECT_EQ(list(p->tcp_bias), (std::vector<double>{0.01, 0.02, 0.3, 0.4, 0.5, 0.6}));
            // The load is one list with the mass first and the centroid after it: 2.0, then 0.0,
            // 0.01, 0.05.
            EXPECT_EQ(std::vector<double>(p->tcp_load.begin(), p->tcp_load.end()),
                      (std::vector<double>{2.0, 0.0, 0.01, 0.05}));
        }
        if (c.useWobj) {
            EXPECT_STREQ(p->wobj_name.data(), "seam_table");
            // The same reordering applies to the work object: position {0.6, -0.1, 0.0} first,
            // then angles {0, 0, 0.5}.
            EXPECT_EQ(list(p->wobj_bias), (std::vector<double>{0.6, -0.1, 0.0, 0, 0, 0.5}));
        }
        EXPECT_EQ(p->path_offset[0], 0.002);
        EXPECT_EQ(p->path_offset[1], -0.003);
        EXPECT_EQ(p->path_retract[0], 0.01);
        EXPECT_EQ(p->path_retract[1], 0.0) << "a short list leaves zeros";
        EXPECT_EQ(p->tool_rotation[1], 0.2);
        EXPECT_EQ(p->path_rotation, 0.3);
        EXPECT_EQ(p->weld_rotation[0], 0.4);
        EXPECT_EQ(p->tool_z_offset, 2.0);
        EXPECT_EQ(p->path_type_list, (std::vector<int32_t>{0, 1, 0}));
        EXPECT_EQ(p->plane_normals[2], 1.0);
        EXPECT_TRUE(p->average_height);
    }
}

// ---- the duration of one move

// A request of `type` that every check accepts: six start and target
// values, a speed inside the type's range, the cell's tool and work object.
TrajTimeParam trajRequest(int32_t type) {
    TrajTimeParam p;
    p.type = type;
    p.start = kJoints;
    p.target = {0.2, -0.1, 0.4, -0.3, 0.6, -0.5};
    // Set for all types although only type 6 needs it, so the other Cartesian types can be shown
    // to leave it out of the task.
    p.middle = kPose;
    // The unit depends on the type: 50 percent for types 1 and 3, 1.0 rad/s for 2 and 4, 0.25 m/s
    // for the rest. The out-of-range types 0 and 8 also get 0.25, but there the type itself is
    // what gets refused.
    p.vel = type == 1 || type == 3 ? 50.0 : type == 2 || type == 4 ? 1.0 : 0.25;
    p.acc = 2.0;
    // The two names must match the frames that CalTrajTimeRpcTest::SetUp puts into the work cell,
    // or requests of type 3 and above are refused.
    p.tool = "time_torch";
    p.wobj = "time_table";
    p.scale = 100;
    return p;
}

// Extends the kinematics fixture with the named tool and work object that trajRequest refers to,
// and with a default hook that estimates 1234.9 ms. The expected answer is therefore 1234:
// rounding would give 1235, so the value also proves truncation.
class CalTrajTimeRpcTest : public KinematicsRpcTest {
protected:
    void SetUp() override {
        KinematicsRpcTest::SetUp();
        auto cell = FileSystem::getInstance()->getWorkcell();
        ASSERT_NE(cell, nullptr);
        double rpy[3] = {0.1, 0.2, 0.3}, xyz[3] = {0.01, 0.02, 0.2}, centroid[3] = {0.0, 0.01, 0.04};
        double inertia[6] = {};
        if (!cell->findCoordTcp("time_torch")) {
            ASSERT_EQ(0, cell->addTcp("time_torch", rpy, xyz, 3.5, centroid, inertia));
        }
        double userRpy[3] = {0, 0, 0.25}, userXyz[3] = {0.7, 0.1, -0.05};
        if (!cell->findCoordUser("time_table")) { ASSERT_EQ(0, cell->addCoordUser("time_table", userRpy, userXyz)); }
        drained_.setHook([](Task& t) { dynamic_cast<ComputeTrajTimeTask&>(t).traj_time = 1234.9; });
    }
};

// Requests every check refuses answer -1 and submit nothing; the edges of
// each range are accepted.
TEST_F(CalTrajTimeRpcTest, ChecksRefuseWithMinusOneAndNoTask) {
    struct TrajTimeCase {
        const char* name;
        // Each change alters an otherwise acceptable request just before the call, so a refusal
        // can be traced to what the case name says. For types 0 and 8 it does nothing, as the type
        // is the fault.
        std::function<void(TrajTimeParam&)> change;
        int32_t type;
        // Limits in the texts are printed with six significant digits: 500 deg/s is
        // 8.726646259971648 rad/s and appears as 8.72665. That exact value is accepted and 8.8 is
        // refused. Positions count from one, so start[2] is reported as "start value 3".
        const char* reason;  // the record's; empty: accepted
    } const cases[] = {
        {"type 0", [](TrajTimeParam&) {}, 0, "type 0 is outside 1 to 7"},
        {"type 8", [](TrajTimeParam&) {}, 8, "type 8 is outside 1 to 7"},
        {"five start values", [](TrajTimeParam& p) { p.start.pop_back(); }, 1, "start has 5 values, fewer than 6"},
        {"five target values", [](TrajTimeParam& p) { p.target.pop_back(); }, 5, "target has 5 values, fewer than 6"},
        {"percent 0", [](TrajTimeParam& p) { p.vel = 0.0; }, 1, "vel 0 is outside 0 (excluded) to 100 %"},
        {"percent 100", [](TrajTimeParam& p) { p.vel = 100.0; }, 1, ""},
        {"percent 100.5", [](TrajTimeParam& p) { p.vel = 100.5; }, 3, "vel 100.5 is outside 0 (excluded) to 100 %"},
        {"joint speed 8.8 rad/s", [](TrajTimeParam& p) { p.vel = 8.8; }, 2, "vel 8.8 is outside 0.000174533..8.72665 rad/s"},
        {"joint speed 500 deg/s", [](TrajTimeParam& p) { p.vel = 8.726646259971648; }, 4, ""},
        {"joint speed 0.01 deg/s", [](TrajTimeParam& p) { p.vel = 0.00017453292519943296; }, 2, ""},
        {"joint speed below 0.01 deg/s", [](TrajTimeParam& p) { p.vel = 0.0001; }, 4, "vel 0.0001 is outside 0.000174533..8.72665 rad/s"},
        {"line 5 m/s", [](TrajTimeParam& p) { p.vel = 5.0; }, 5, ""},
        {"line 5.01 m/s", [](TrajTimeParam& p) { p.vel = 5.01; }, 5, "vel 5.01 is outside 1e-05..5 m/s"},
        {"line 0.00001 m/s", [](TrajTimeParam& p) { p.vel = 0.00001; }, 7, ""},
        {"line 0.000009 m/s", [](TrajTimeParam& p) { p.vel = 0.000009; }, 7, "vel 9e-06 is outside 1e-05..5 m/s"},
        {"speed not a number", [](TrajTimeParam& p) { p.vel = std::nan(""); }, 1, "vel nan is outside 0 (excluded) to 100 %"},
        {"circle without a middle pose", [](TrajTimeParam& p) { p.middle.clear(); }, 6, "middle has 0 values, fewer than the 6 of a circle's middle pose"},
        {"line without a middle pose", [](TrajTimeParam& p) { p.middle.clear(); }, 5, ""},
        {"pose target without a tool", [](TrajTimeParam& p) { p.tool.clear(); }, 3, "tool is empty: a move of type 3 needs a tool and a work object"},
        {"line without a work object", [](TrajTimeParam& p) { p.wobj.clear(); }, 5, "wobj is empty: a move of type 5 needs a tool and a work object"},
        {"joint move without frames", [](TrajTimeParam& p) { p.tool.clear(), p.wobj.clear(); }, 2, ""},
        {"a tool the cell does not hold", [](TrajTimeParam& p) { p.tool = "no_torch"; }, 4, "tool names no tool of the work cell"},
        {"a work object the cell does not hold", [](TrajTimeParam& p) { p.wobj = "no_table"; }, 6, "wobj names no work object of the work cell"},
        {"eleven seed joints", [](TrajTimeParam& p) { p.qnear.assign(11, 0.1); }, 5, "qnear has 11 values, more than the 10 joints a seed holds"},
        {"ten seed joints", [](TrajTimeParam& p) { p.qnear.assign(10, 0.1); }, 5, ""},
        {"a start value not a number",
         [](TrajTimeParam& p) { p.start[2] = std::numeric_limits<double>::infinity(); }, 1, "start value 3 is not finite"},
        {"an acceleration not a number", [](TrajTimeParam& p) { p.acc = std::nan(""); }, 7, "acc is not finite"},
    };
    rc::control::test::drainErrors();
    for (const TrajTimeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool accepted = *c.reason == '\0';
        TrajTimeParam p = trajRequest(c.type);
        c.change(p);
        EXPECT_EQ(handler_.cal_traj_time(p), accepted ? 1234 : -1);
        EXPECT_EQ(drained_.takeAll().size(), accepted ? 1u : 0u);
        // The answer has no room for the reason: the one record names the
        // field as the interface does, its value and the rule.
        const std::vector<RCError> records = rc::control::test::drainErrors();
        // The records were drained before this point, so an accepted case leaves nothing behind
        // for the next refusal, which must find exactly one.
        if (accepted) continue;
        ASSERT_EQ(records.size(), 1u);
        EXPECT_NE(records[0].compose().find("cal_traj_time"), std::string::npos) << records[0].compose();
        EXPECT_NE(records[0].compose().find(c.reason), std::string::npos) << records[0].compose();
    }
}

// A Cartesian move without a seed is solved from where the arm stands.
TEST_F(CalTrajTimeRpcTest, CartesianMoveWithoutSeedStartsFromTheStandingJoints) {
    TrajTimeParam p = trajRequest(5);
    p.qnear.clear();
    EXPECT_EQ(handler_.cal_traj_time(p), 1234);
    const auto tasks = drained_.takeAll();
    ASSERT_EQ(tasks.size(), 1u);
    auto t = std::dynamic_pointer_cast<ComputeTrajTimeTask>(tasks[0]);
    ASSERT_NE(t, nullptr);
    // kStanding differs from the request's start values, which for this type are a pose, so a
    // match shows the joints came from the snapshot.
    EXPECT_EQ(std::vector<double>(t->joint_start_point.begin(), t->joint_start_point.begin() + 6), kStanding);
    // The arm has six joints, so the slot after them must stay zero.
    EXPECT_EQ(t->joint_start_point[6], 0.0);
}

// What each type puts into the task: the kind (type - 1); joints and speeds
// of the joint types, poses, seed, circle and scale of the Cartesian ones;
// the cell's tool and work object for the types that need them.
TEST_F(CalTrajTimeRpcTest, FillsTheTaskByTypeAndAnswersTheTruncatedDuration) {
    const std::vector<double> tool{0.01, 0.02, 0.2, 0.1, 0.2, 0.3};
    const std::vector<double> wobj{0.7, 0.1, -0.05, 0, 0, 0.25};
    for (int32_t type = 1; type <= 7; ++type) {
        SCOPED_TRACE(type);
        TrajTimeParam p = trajRequest(type);
        p.start.push_back(9.0);  // values beyond the sixth are not part of a pose
        p.target.push_back(9.0);
        // These differ from p.start, so joint_start_point reveals its source: types 1 to 4 take it
        // from start and ignore the seed, types 5 to 7 take it from qnear.
        p.qnear = {0.3, 0.2, 0.1, 0.0, -0.1, -0.2};
        // Circle and scale are set for all seven types on purpose. The joint types must still show
        // false and the default scale, and the Cartesian ones true and 20.
        p.circle = true;
        p.scale = 20;
        EXPECT_EQ(handler_.cal_traj_time(p), 1234);
        const auto tasks = drained_.takeAll();
        ASSERT_EQ(tasks.size(), 1u);
        auto t = std::dynamic_pointer_cast<ComputeTrajTimeTask>(tasks[0]);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->type, type - 1);
        // Takes one slot more than the arm has joints. For types 1 to 4 the zero there proves that
        // the extra 9.0 in start was dropped.
        const std::vector<double> start(t->joint_start_point.begin(), t->joint_start_point.begin() + 7);
        if (type <= 4) {
            EXPECT_EQ(start, (std::vector<double>{0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.0}));
            EXPECT_EQ(std::vector<double>(t->joint_target_point.begin(), t->joint_target_point.begin() + 7),
                      (std::vector<double>{0.2, -0.1, 0.4, -0.3, 0.6, -0.5, 0.0}));
            EXPECT_EQ(t->joint_vel, p.vel);
            EXPECT_EQ(t->joint_acc, 2.0);
            EXPECT_EQ(t->cart_vel, 0.0);
            EXPECT_FALSE(t->circle) << "set for the Cartesian types only";
            EXPECT_EQ(t->scale, ComputeTrajTimeTask::kDefaultScale);
        } else {
            EXPECT_EQ(start, (std::vector<double>{0.3, 0.2, 0.1, 0.0, -0.1, -0.2, 0.0}));
            EXPECT_EQ(list(t->cart_start_point), kJoints);
            EXPECT_EQ(list(t->cart_target_point), (std::vector<double>{0.2, -0.1, 0.4, -0.3, 0.6, -0.5}));
            EXPECT_EQ(list(t->cart_middle_point), type == 6 ? kPose : std::vector<double>(6, 0.0));
            EXPECT_EQ(t->cart_vel, 0.25);
            EXPECT_EQ(t->cart_acc, 2.0);
            EXPECT_EQ(t->joint_vel, 0.0);
            EXPECT_TRUE(t->circle);
            EXPECT_EQ(t->scale, 20);
        }
        // This split differs from the one at type 4 above: types 3 and 4 fill the joint fields and
        // also carry a tool and a work object, while types 1 and 2 carry none even though the
        // request names both.
        if (type >= 3) {
            EXPECT_STREQ(t->tcp_name.data(), "time_torch");
            EXPECT_EQ(list(t->tcp_bias), tool);
            EXPECT_EQ(t->tcp_mass, 3.5);
            EXPECT_EQ(t->tcp_centroid, (std::array<double, 3>{0.0, 0.01, 0.04}));
            EXPECT_STREQ(t->wobj_name.data(), "time_table");
            EXPECT_EQ(list(t->wobj_bias), wobj);
        } else {
            EXPECT_STREQ(t->tcp_name.data(), "") << "joint moves take no frames";
            EXPECT_EQ(t->tcp_mass, 0.0);
        }
    }
}

TEST_F(CalTrajTimeRpcTest, AnswersTheEstimateOrMinusOneWhenTheTaskDidNotRun) {
    const struct {
        const char* name;
        // The two rows ending in Error and Illegal still leave 500.0 in the task, so their -1 must
        // come from the end state. A finished task with estimate 0.0 answers 0, which keeps a
        // failed estimate distinct from a task that did not run. The 3.0e9 row exceeds the 32-bit
        // maximum of 2147483647.
        double estimate;
        Task::StateTask end;
        int64_t reply;
    } cases[] = {
        {"truncated toward zero", 999.999, Task::Finished, 999},
        {"a failed estimate", 0.0, Task::Finished, 0},
        {"long moves keep every millisecond", 3.0e9 + 0.5, Task::Finished, 3000000000},
        {"the task ended in error", 500.0, Task::Error, -1},
        {"refused", 500.0, Task::Illegal, -1},
    };
    for (const auto& c : cases) {
        // The hook refers to the current case, so it is set anew in each round before the call
        // that runs it.
        drained_.setHook([&](Task& t) { dynamic_cast<ComputeTrajTimeTask&>(t).traj_time = c.estimate; });
        drained_.endWith(c.end);
        EXPECT_EQ(handler_.cal_traj_time(trajRequest(1)), c.reply) << c.name;
        // A task is submitted even in the rows that answer -1, unlike a request refused by the
        // checks, which gives the same answer with no task.
        EXPECT_EQ(drained_.takeAll().size(), 1u) << c.name;
    }
    drained_.endWith(Task::Finished);
}

}  // namespace
}  // namespace rc::rpc
