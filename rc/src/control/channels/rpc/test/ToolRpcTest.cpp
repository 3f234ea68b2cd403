// The tool, work-object, payload and home-pose operations against a real
// dispatcher whose handler the test drains: bad input answers 8 and reaches
// no handler, good input submits one setup task with the fields the
// interface gives it and answers the state the task ended in; the getters
// answer the work cell's records, the status snapshot and the project's
// initial point in the interface's order. Expected values are the inputs
// placed where the interface says, never the operations' own output.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RPCRobot.h"
#include "control/base/GlobalValue.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/Workcell.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/channels/rpc/test/DrainedDispatcher.h"
#include "control/base/RCError.h"
#include "control/task/TaskRefusal.h"
#include "control/task/frame/FrameTasks.h"
#include "FileScope.h"

namespace rc::rpc {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace rc::control;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class ToolRpcTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedJoints_ = GlobalValue::s_joint_count.load();
        GlobalValue::s_joint_count = 6;
        GlobalValue::s_robot_model.store(&model_);
        StatusSnapshot::s_data_block = DataBlock();
        ASSERT_TRUE(drained_.activated());
    }
    void TearDown() override {
        GlobalValue::s_robot_model.store(nullptr);
        GlobalValue::s_joint_count = savedJoints_;
    }
    std::vector<std::shared_ptr<Task>> takeAll() { return drained_.takeAll(); }

    // The four setup tasks these operations submit.
    test::DrainedDispatcher drained_{{{6, 1}, {6, 2}, {6, 7}, {6, 8}}};
    PRCRobotHandler handler_;
    RobotModel model_;
    int savedJoints_ = 0;
};

const std::vector<double> kPose{0.1, 0.2, 0.3, 0.4, 0.5, 0.6};

template <std::size_t N>
std::vector<double> values(const std::array<double, N>& a) {
    return std::vector<double>(a.begin(), a.end());
}

// Every check of the four activating setters, each bound on both sides: a
// refusal answers 8 with no task submitted, an acceptance the end state 4
// of exactly one task.
TEST_F(ToolRpcTest, SetterChecksRefuseWithEightAndAcceptTheirBounds) {
    const std::string name30(30, 't');
    const std::string name31(31, 't');
    struct Case {
        const char* name;
        std::function<int32_t(PRCRobotHandler&)> call;
        bool refused;
    } const cases[] = {
        {"tool: empty name", [](PRCRobotHandler& h) { return h.set_tool_data("", kPose, {}, {}); }, false},
        {"tool: 30 characters", [&](PRCRobotHandler& h) { return h.set_tool_data(name30, kPose, {}, {}); }, false},
        {"tool: 31 characters", [&](PRCRobotHandler& h) { return h.set_tool_data(name31, kPose, {}, {}); }, true},
        {"tool: 5 pose values",
         [](PRCRobotHandler& h) { return h.set_tool_data("t", {0, 0, 0, 0, 0}, {}, {}); }, true},
        {"tool: 7 pose values",
         [](PRCRobotHandler& h) { return h.set_tool_data("t", {0, 0, 0, 0, 0, 0, 0}, {}, {}); }, true},
        {"tool: 3 payload values stand for none",
         [](PRCRobotHandler& h) { return h.set_tool_data("t", kPose, {1, 2, 3}, {1}); }, false},
        {"wobj: 30 characters", [&](PRCRobotHandler& h) { return h.set_wobj(name30, kPose); }, false},
        {"wobj: 31 characters", [&](PRCRobotHandler& h) { return h.set_wobj(name31, kPose); }, true},
        {"wobj: 5 pose values", [](PRCRobotHandler& h) { return h.set_wobj("w", {0, 0, 0, 0, 0}); }, true},
        {"wobj offset: 6 values", [](PRCRobotHandler& h) { return h.set_wobj_offset(kPose, true); }, false},
        {"wobj offset: 5 values", [](PRCRobotHandler& h) { return h.set_wobj_offset({0, 0, 0, 0, 0}, true); },
         true},
        {"wobj offset: none", [](PRCRobotHandler& h) { return h.set_wobj_offset({}, false); }, true},
        {"load: 0 kg", [](PRCRobotHandler& h) { return h.set_load_data({0, 0, 0, 0}); }, false},
        {"load: 35 kg", [](PRCRobotHandler& h) { return h.set_load_data({35.0, 0, 0, 0.1}); }, false},
        {"load: 35.0001 kg", [](PRCRobotHandler& h) { return h.set_load_data({35.0001, 0, 0, 0}); }, true},
        {"load: -0.1 kg", [](PRCRobotHandler& h) { return h.set_load_data({-0.1, 0, 0, 0}); }, true},
        {"load: NaN kg", [](PRCRobotHandler& h) { return h.set_load_data({kNaN, 0, 0, 0}); }, true},
        {"load: 3 values", [](PRCRobotHandler& h) { return h.set_load_data({1, 0, 0}); }, true},
        {"load: 5 values", [](PRCRobotHandler& h) { return h.set_load_data({1, 0, 0, 0, 0}); }, true},
        // The model's bounds, through the tasks' own check (the bounds
        // themselves are PhysicalBoundsTest's table).
        {"tool: NaN x", [](PRCRobotHandler& h) { return h.set_tool_data("t", {kNaN, 0, 0, 0, 0, 0}, {}, {}); }, true},
        {"tool: 10.5 m z", [](PRCRobotHandler& h) { return h.set_tool_data("t", {0, 0, 10.5, 0, 0, 0}, {}, {}); },
         true},
        {"tool: 1e308 kg", [](PRCRobotHandler& h) { return h.set_tool_data("t", kPose, {1e308, 0, 0, 0}, {}); }, true},
        {"tool: NaN kg", [](PRCRobotHandler& h) { return h.set_tool_data("t", kPose, {kNaN, 0, 0, 0}, {}); }, true},
        {"tool: negative Ixx",
         [](PRCRobotHandler& h) { return h.set_tool_data("t", kPose, {}, {-1, 0, 0, 1, 0, 1}); }, true},
        {"wobj: NaN rz", [](PRCRobotHandler& h) { return h.set_wobj("w", {0, 0, 0, 0, 0, kNaN}); }, true},
        {"wobj offset: NaN", [](PRCRobotHandler& h) { return h.set_wobj_offset({kNaN, 0, 0, 0, 0, 0}, true); },
         true},
        {"load: centre 11 m", [](PRCRobotHandler& h) { return h.set_load_data({1, 11, 0, 0}); }, true},
    };
    for (const Case& c : cases) {
        const int32_t answer = c.call(handler_);
        const std::size_t submitted = takeAll().size();
        if (c.refused) {
            EXPECT_EQ(answer, Task::ParameterMismatch) << c.name;
            EXPECT_EQ(submitted, 0u) << c.name << ": a refusal submits nothing";
        } else {
            EXPECT_EQ(answer, Task::Finished) << c.name;
            EXPECT_EQ(submitted, 1u) << c.name;
        }
    }
}

// A payload past the model's bounds is the load-data operation's refusal,
// as set_load_data's own mass limit is: the "Task refused" record naming
// the operation, before any task exists, as for every channel.
TEST_F(ToolRpcTest, APayloadPastTheModelsBoundsIsRefusedBeforeAnyTask) {
    rc::control::test::drainErrors();
    for (const std::vector<double>& payload :
         {std::vector<double>{1, 11, 0, 0}, std::vector<double>{35.0001, 0, 0, 0}}) {
        SCOPED_TRACE(payload[0]);
        EXPECT_EQ(handler_.set_load_data(payload), Task::ParameterMismatch);
        EXPECT_TRUE(takeAll().empty());
        RCError e;
        ASSERT_TRUE(RCError::s_error_list.dequeue(e));
        EXPECT_EQ(e.code & 0xFFFFFFu, (TaskRefusal::kCategory << 16) | TaskRefusal::kNumber);
        EXPECT_NE(e.compose().find("set_load_data"), std::string::npos) << e.compose();
        EXPECT_FALSE(RCError::s_error_list.dequeue(e)) << "one record per refusal";
    }
}

// A tool or work-object name past the interface's 30 characters is refused
// with its length and that limit in the one record, the client's last error.
TEST_F(ToolRpcTest, ANameTooLongIsRefusedWithItsLengthAndTheLimit) {
    rc::control::test::drainErrors();
    struct Case {
        const char* operation;
        std::function<int32_t(PRCRobotHandler&)> call;
        const char* reason;
    } const cases[] = {
        {"set_tool_data", [](PRCRobotHandler& h) { return h.set_tool_data(std::string(31, 't'), kPose, {}, {}); },
         "name of 31 bytes is longer than the 30 the service takes"},
        {"set_wobj", [](PRCRobotHandler& h) { return h.set_wobj(std::string(40, 'w'), kPose); },
         "name of 40 bytes is longer than the 30 the service takes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        EXPECT_EQ(c.call(handler_), Task::ParameterMismatch);
        EXPECT_TRUE(takeAll().empty());
        RCError e;
        ASSERT_TRUE(RCError::s_error_list.dequeue(e));
        EXPECT_NE(e.compose().find(c.operation), std::string::npos) << e.compose();
        EXPECT_NE(e.compose().find(c.reason), std::string::npos) << e.compose();
        EXPECT_FALSE(RCError::s_error_list.dequeue(e)) << "one record per refusal";
    }
}

// The task each setter builds: x, y, z first and rx, ry, rz last in the
// pose, a payload or inertia of the wrong length as zeros, an offset
// switched off as zeros.
TEST_F(ToolRpcTest, SettersSubmitTheirTaskWithTheGivenFields) {
    const std::array<double, 3> zero3{};
    const std::array<double, 6> zero6{};

    ASSERT_EQ(handler_.set_tool_data("gripper", kPose, {1.5, 0.01, 0.02, 0.03}, {1, 2, 3, 4, 5, 6}),
              Task::Finished);
    ASSERT_EQ(handler_.set_tool_data("", {1, 2, 3, 4, 5, 6}, {1.5, 0.01, 0.02}, {1, 2, 3}), Task::Finished);
    ASSERT_EQ(handler_.set_wobj("table", {-0.5, 0.25, 0.125, 0.0, 0.0, 1.5708}), Task::Finished);
    ASSERT_EQ(handler_.set_wobj_offset({0.01, 0.02, 0.03, 0.1, 0.2, 0.3}, true), Task::Finished);
    ASSERT_EQ(handler_.set_wobj_offset({0.01, 0.02, 0.03, 0.1, 0.2, 0.3}, false), Task::Finished);
    ASSERT_EQ(handler_.set_load_data({2.5, 0.0, -0.01, 0.08}), Task::Finished);
    const std::vector<std::shared_ptr<Task>> tasks = takeAll();
    ASSERT_EQ(tasks.size(), 6u);

    for (std::size_t i = 0; i < tasks.size(); ++i) EXPECT_EQ(tasks[i]->getMainTaskType(), 6) << i;
    struct ToolCase {
        std::size_t index;
        const char* name;
        std::array<double, 3> xyz, rpy;
        double mass;
        std::array<double, 3> centroid;
        std::array<double, 6> inertia;
    } const toolCases[] = {
        {0, "gripper", {0.1, 0.2, 0.3}, {0.4, 0.5, 0.6}, 1.5, {0.01, 0.02, 0.03}, {1, 2, 3, 4, 5, 6}},
        {1, "", {1, 2, 3}, {4, 5, 6}, 0.0, zero3, zero6},
    };
    for (const ToolCase& c : toolCases) {
        auto t = std::dynamic_pointer_cast<SetCoordTcpTask>(tasks[c.index]);
        ASSERT_NE(t, nullptr) << c.index;
        EXPECT_EQ(t->getSubtaskType(), 1);
        EXPECT_STREQ(t->name.c_str(), c.name);
        EXPECT_EQ(values(t->xyz), values(c.xyz)) << c.index;
        EXPECT_EQ(values(t->rpy), values(c.rpy)) << c.index;
        EXPECT_EQ(t->mass, c.mass) << c.index;
        EXPECT_EQ(values(t->centroid), values(c.centroid)) << c.index;
        EXPECT_EQ(values(t->inertiatensor), values(c.inertia)) << c.index;
    }

    auto user = std::dynamic_pointer_cast<SetCoordUserTask>(tasks[2]);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->getSubtaskType(), 2);
    EXPECT_STREQ(user->name.c_str(), "table");
    EXPECT_EQ(values(user->xyz), (std::vector<double>{-0.5, 0.25, 0.125}));
    EXPECT_EQ(values(user->rpy), (std::vector<double>{0.0, 0.0, 1.5708}));

    struct OffsetCase {
        std::size_t index;
        bool active;
        std::vector<double> offset;
    } const offsetCases[] = {
        {3, true, {0.01, 0.02, 0.03, 0.1, 0.2, 0.3}},
        {4, false, {0, 0, 0, 0, 0, 0}},
    };
    for (const OffsetCase& c : offsetCases) {
        auto t = std::dynamic_pointer_cast<SetCoordinateUserOffsetTask>(tasks[c.index]);
        ASSERT_NE(t, nullptr) << c.index;
        EXPECT_EQ(t->getSubtaskType(), 7);
        EXPECT_EQ(t->active, c.active) << c.index;
        EXPECT_EQ(values(t->coord_offset), c.offset) << c.index;
    }

    auto load = std::dynamic_pointer_cast<SetLoadDataTask>(tasks[5]);
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->getSubtaskType(), 8);
    EXPECT_EQ(load->mass, 2.5);
    EXPECT_EQ(values(load->mass_centre), (std::vector<double>{0.0, -0.01, 0.08}));
}

// The answer is the state the task ended in, whatever it is.
TEST_F(ToolRpcTest, SettersAnswerTheStateTheirTaskEndedIn) {
    drained_.endWith(Task::Error);
    EXPECT_EQ(handler_.set_tool_data("t", kPose, {}, {}), Task::Error);
    EXPECT_EQ(handler_.set_wobj("w", kPose), Task::Error);
    EXPECT_EQ(handler_.set_wobj_offset(kPose, true), Task::Error);
    EXPECT_EQ(handler_.set_load_data({1, 0, 0, 0}), Task::Error);
    EXPECT_EQ(takeAll().size(), 4u);
}

// A stored tool and user frame answer their record in the interface's
// order; an empty name the snapshot's fields in force (the payload in force,
// not the tool's own; the work object with its offset, not as it was set),
// as a script reads them; an unknown name an empty list.
TEST_F(ToolRpcTest, GettersAnswerTheStoredRecordOrTheSnapshot) {
    auto cell = FileSystem::getInstance()->getWorkcell();
    ASSERT_NE(cell, nullptr);
    double rpy[3] = {0.4, 0.5, 0.6}, xyz[3] = {0.1, 0.2, 0.3}, centroid[3] = {0.01, 0.02, 0.03};
    double inertia[6] = {1, 2, 3, 4, 5, 6};
    if (!cell->findCoordTcp("rpc_tool")) { ASSERT_EQ(0, cell->addTcp("rpc_tool", rpy, xyz, 1.25, centroid, inertia)); }
    double userRpy[3] = {0, 0, 1.5708}, userXyz[3] = {0.1, 0.2, 0.3};
    if (!cell->findCoordUser("rpc_user")) { ASSERT_EQ(0, cell->addCoordUser("rpc_user", userRpy, userXyz)); }
    {
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        DataBlock& d = StatusSnapshot::s_data_block;
        d.toolOffset = {0.5f, 0.25f, 0.125f, 1.0f, 2.0f, 3.0f};
        d.activeLoad = {2.0f, 0.5f, 0.25f, 0.125f};
        d.toolLoad = {7.0f, 7.0f, 7.0f, 7.0f};
        d.toolInertia = {1.0f, 2.0f, 4.0f, 8.0f, 16.0f, 32.0f};
        d.activeWobjOffset = {-1.0f, -2.0f, -4.0f, 0.5f, 0.25f, 0.125f};
        d.wobjOffset = {9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f};
    }
    using Getter = void (PRCRobotHandler::*)(std::vector<double>&, const std::string&);
    struct Case {
        const char* what;
        Getter getter;
        const char* name;
        std::vector<double> expected;
    } const cases[] = {
        {"tool data, stored", &PRCRobotHandler::get_tool_data, "rpc_tool",
         {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 1.25, 0.01, 0.02, 0.03, 1, 2, 3, 4, 5, 6}},
        {"tool data, active", &PRCRobotHandler::get_tool_data, "",
         {0.5, 0.25, 0.125, 1, 2, 3, 2, 0.5, 0.25, 0.125, 1, 2, 4, 8, 16, 32}},
        {"tool data, unknown", &PRCRobotHandler::get_tool_data, "no_such_tool", {}},
        {"tool load, stored", &PRCRobotHandler::get_tool_load, "rpc_tool", {1.25, 0.01, 0.02, 0.03, 1, 2, 3}},
        {"tool load, active", &PRCRobotHandler::get_tool_load, "", {2, 0.5, 0.25, 0.125, 1, 2, 4, 8, 16, 32}},
        {"tool load, unknown", &PRCRobotHandler::get_tool_load, "Rpc_tool", {}},
        {"wobj, stored", &PRCRobotHandler::get_wobj, "rpc_user", {0.1, 0.2, 0.3, 0, 0, 1.5708}},
        {"wobj, active", &PRCRobotHandler::get_wobj, "", {-1, -2, -4, 0.5, 0.25, 0.125}},
        {"wobj, unknown", &PRCRobotHandler::get_wobj, "no_such_user", {}},
    };
    for (const Case& c : cases) {
        std::vector<double> out{99.0};
        (handler_.*c.getter)(out, c.name);
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

// The mounting is the frame "base": its pose for get_base, its rotations
// about y and z for get_installation; get_wobj("base") reads the same
// stored record, not the live base frame.
TEST_F(ToolRpcTest, BaseAndInstallationAnswerTheBaseFrame) {
    auto cell = FileSystem::getInstance()->getWorkcell();
    ASSERT_NE(cell, nullptr);
    if (!cell->findFrame("base")) {
        double rpy[3] = {0, 0, 0}, xyz[3] = {0, 0, 0};
        ASSERT_EQ(0, cell->addFrame("base", "world", rpy, xyz));
    }
    ASSERT_EQ(0, cell->setInstallation(0.25, -0.5));
    const std::shared_ptr<Frame> base = cell->findFrame("base");
    ASSERT_NE(base, nullptr);
    const std::vector<double> stored{base->xyz[0], base->xyz[1], base->xyz[2], base->rpy[0], 0.25, -0.5};

    std::vector<double> out{99.0};
    handler_.get_base(out);
    EXPECT_EQ(out, stored);
    out = {99.0};
    handler_.get_installation(out);
    EXPECT_EQ(out, (std::vector<double>{0.25, -0.5}));
    out = {99.0};
    handler_.get_wobj(out, "base");
    EXPECT_EQ(out, stored);
}

// One value per joint from the project's initial point.
TEST_F(ToolRpcTest, HomePoseAnswersOneValuePerJoint) {
    auto setting = FileSystem::getInstance()->getProjectSetting();
    ASSERT_NE(setting, nullptr);
    const std::vector<double> saved = setting->getInitPoint();
    struct Case {
        const char* what;
        int joints;
        std::vector<double> stored, expected;
    } const cases[] = {
        {"six joints of seven stored", 6, {0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.7}, {0.1, -0.2, 0.3, -0.4, 0.5, -0.6}},
        {"seven joints", 7, {0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.7}, {0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.7}},
        {"fewer stored than joints", 6, {0.1, 0.2, 0.3}, {0.1, 0.2, 0.3}},
        {"nothing stored", 6, {}, {}},
    };
    for (const Case& c : cases) {
        GlobalValue::s_joint_count = c.joints;
        setting->setInitPoint(c.stored);
        std::vector<double> out{99.0};
        handler_.get_home_pose(out);
        EXPECT_EQ(out, c.expected) << c.what;
    }
    setting->setInitPoint(saved);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::rpc
