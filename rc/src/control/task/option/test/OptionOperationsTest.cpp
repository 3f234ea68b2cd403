// The weave record as every channel sets it: one check, the type range the
// service's alone, a plane below 0 refused on every channel; the task the
// operation builds replaces the whole record and its triggers. The
// boundaries are the patterns' numbers (0 none to 7 the arc with dwells)
// and the in-place weave's reference axis, 2 - plane mod 3, which lies
// inside the frame's three axes only for a plane from 0.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "control/task/TaskBeanFactory.h"
#include "control/task/option/OptionOperations.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

v::tpl::WeldInputParams weave(std::int32_t type, std::int32_t plane) {
    v::tpl::WeldInputParams p;
    p.clear();
    p.weaveType = type;
    p.motionPlane = plane;
    p.frequency = 1.5;
    p.amplitude = 0.004;
    p.dwell[0] = 0.2;
    p.dwell[1] = 0.35;
    return p;
}

TEST(WeaveOperationTest, OneCheckWithTheChannelsNamedDifferences) {
    struct Case {
        const char* name;
        std::int32_t type;
        std::int32_t plane;
        int service;  // the refused field, 0: accepted
        int script;   // a script and the websocket
    } const cases[] = {
        {"no weave", 0, 0, 0, 0},
        {"the last pattern, the custom plane", 7, 6, 0, 0},
        {"a type past the patterns", 8, 0, kWeaveType, 0},
        {"a negative type", -1, 3, kWeaveType, 0},
        {"a negative plane", 2, -1, kWeavePlane, kWeavePlane},
        {"the lowest plane", 2, std::numeric_limits<std::int32_t>::min(), kWeavePlane, kWeavePlane},
        {"both out of range: the type first", 9, -3, kWeaveType, kWeavePlane},
    };
    WeaveOp op;
    op.left_op.type = 1;
    op.left_op.io = 6;
    op.right_to_left_middle_op.event = "mid";
    for (const Case& c : cases) {
        for (const int form : {0, 1, 2}) {
            const char* const forms[] = {" (service)", " (script)", " (websocket)"};
            SCOPED_TRACE(std::string(c.name) + forms[form]);
            const WeaveRules rules =
                form == 0 ? WeaveRules::forService() : form == 1 ? WeaveRules::forScript() : WeaveRules::forWebsocket();
            const int refused = form == 0 ? c.service : c.script;
            const Built<SetCombineMotionParametersTask> built = combineMotionConfig(weave(c.type, c.plane), op, rules);
            if (refused != 0) {
                EXPECT_FALSE(built.ok());
                EXPECT_EQ(built.refusal.argument, refused);
                EXPECT_EQ(built.refusal.reason, "Parameter mismatch");
                continue;
            }
            ASSERT_TRUE(built.ok()) << built.refusal.reason;
            EXPECT_TRUE(built.task->whole) << "the record and the triggers replace the held ones";
            EXPECT_EQ(built.task->params.weaveType, c.type);
            EXPECT_EQ(built.task->params.motionPlane, c.plane);
            EXPECT_EQ(built.task->params.frequency, 1.5);
            EXPECT_EQ(built.task->params.dwell[1], 0.35);
            EXPECT_EQ(built.task->op.getDescribe(), op.getDescribe());
        }
    }
}

// The websocket's request names only what it changes: a field it leaves
// out is not checked (the held one stays), a named negative plane refuses
// the request, any type passes.
TEST(WeaveOperationTest, TheWebsocketRequestChecksTheFieldsItNames) {
    using T = SetCombineMotionParametersTask;
    EXPECT_TRUE(checkWeave(weave(2, -1), T::kType, WeaveRules::forWebsocket()).reason.empty());
    EXPECT_EQ(checkWeave(weave(2, -1), T::kMotionPlane, WeaveRules::forWebsocket()).argument, kWeavePlane);
    EXPECT_EQ(checkWeave(weave(12, 0), T::kType, WeaveRules::forService()).argument, kWeaveType);
    EXPECT_TRUE(checkWeave(weave(12, 0), T::kMotionPlane, WeaveRules::forService()).reason.empty());

    TaskBeanFactory::init();
    auto request = [](const char* req) {
        return std::string(R"({"task":"setCombineMotionParameters","id":3,"req":)") + req + "}";
    };
    const std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName("setCombineMotionParameters");
    ASSERT_NE(task, nullptr);
    EXPECT_THROW(task->fromString(request(R"({"motion_plane":-1})")), std::logic_error);
    EXPECT_THROW(task->fromString(request(R"({"type":2,"motion_plane":-4,"frequency":1})")), std::logic_error);
    ASSERT_NO_THROW(task->fromString(request(R"({"type":12,"motion_plane":6})")));
    const auto& read = dynamic_cast<const T&>(*task);
    EXPECT_EQ(read.params.weaveType, 12);
    EXPECT_EQ(read.params.motionPlane, 6);
    EXPECT_EQ(read.given, unsigned{T::kType | T::kMotionPlane});
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
