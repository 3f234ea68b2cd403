// The whole weave record as RPC and a robot program set it: one operation,
// the type and plane ranges the service's alone (the patterns' numbers, 0
// none to 7 the arc with dwells; the planes from 0); the task it builds
// replaces the whole record and its triggers with what it was given.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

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
    p.trackPointCount = 2;
    p.trackPoints[1][2] = 0.003;
    return p;
}

TEST(WeaveOperationTest, OneOperationWithTheServicesRanges) {
    struct Case {
        const char* name;
        std::int32_t type;
        std::int32_t plane;
        int service;  // the refused field, 0: accepted (a script accepts every case)
    } const cases[] = {
        {"no weave", 0, 0, 0},
        {"the last pattern, the custom plane", 7, 6, 0},
        {"a plane past the custom one", 2, 7, 0},
        {"a type past the patterns", 8, 0, kWeaveType},
        {"a negative type", -1, 3, kWeaveType},
        {"a negative plane", 2, -1, kWeavePlane},
        {"the lowest plane", 2, std::numeric_limits<std::int32_t>::min(), kWeavePlane},
        {"both out of range: the type first", 9, -3, kWeaveType},
    };
    WeaveOp op;
    op.left_op.type = 1;
    op.left_op.io = 6;
    op.right_to_left_middle_op.event = "mid";
    for (const Case& c : cases) {
        for (const bool script : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (script ? " (script)" : " (service)"));
            const WeaveRules rules = script ? WeaveRules::forScript() : WeaveRules::forService();
            const int refused = script ? 0 : c.service;
            const Built<SetCombineMotionParametersTask> built = combineMotionConfig(weave(c.type, c.plane), op, rules);
            if (refused != 0) {
                EXPECT_FALSE(built.ok());
                EXPECT_EQ(built.refusal.argument, refused);
                EXPECT_EQ(built.refusal.reason, "Parameter mismatch");
                continue;
            }
            ASSERT_TRUE(built.ok()) << built.refusal.reason;
            EXPECT_TRUE(built.task->whole) << "the record and the triggers replace the held ones";
            const v::tpl::WeldInputParams& p = built.task->params;
            EXPECT_EQ(p.weaveType, c.type);
            EXPECT_EQ(p.motionPlane, c.plane);
            EXPECT_EQ(p.frequency, 1.5);
            EXPECT_EQ(p.amplitude, 0.004);
            EXPECT_EQ(p.dwell[0], 0.2);
            EXPECT_EQ(p.dwell[1], 0.35);
            EXPECT_EQ(p.trackPointCount, 2);
            EXPECT_EQ(p.trackPoints[1][2], 0.003);
            EXPECT_EQ(built.task->op.getDescribe(), op.getDescribe());
        }
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
