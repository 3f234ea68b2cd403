// The event rule tasks as the user interface sends them: names and types,
// request reading, descriptions, refusals of rules that must not be
// stored, and the registry and answers after add, update, delete and list.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/RobotEvent.h"
#include "control/filesystem/RobotEventActions.h"
#include "control/filesystem/RobotEventManagement.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/event/RobotEventTasks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using rc::control::test::drainErrors;

// The registry and the error list outlive a single test, so both are emptied before and after each
// one. Otherwise rules or records left by one test would upset the counts of the next.
class RobotEventTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before the first createTaskByName, which looks the names up in the factory.
        TaskBeanFactory::init();
        registry()->clear();
        drainErrors();
    }
    void TearDown() override {
        registry()->clear();
        drainErrors();
    }
    static std::shared_ptr<RobotEventManagement> registry() { return RobotEventManagement::getInstance(); }

    // Creates the task by its name, reads the request and, when its check
    // passes, runs it; returns the task.
    static std::shared_ptr<Task> submit(const std::string& request) {
        // Cuts the name out between the key text, 8 characters long, and the next quote. For
        // {"task":"getRobotEvent", the key is at 1, the name starts at 9 and its closing quote is
        // at 22, so the length is 22 - 1 - 8 = 13. Requests must therefore be written without a
        // space after the colon.
        const std::string name = request.substr(request.find("\"task\":\"") + 8,
                                                request.find('"', request.find("\"task\":\"") + 8) -
                                                    request.find("\"task\":\"") - 8);
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(name);
        EXPECT_TRUE(task) << name;
        // EXPECT_TRUE records the failure but does not stop, so an unknown name has to leave here
        // before the task is used.
        if (!task) return task;
        task->fromString(request);
        if (task->checkValid()) {
            task->run(nullptr);
        } else {
            // A failed check leaves the end state to its caller, so this helper sets it, as
            // whoever runs the tasks has to.
            task->setToEnd(Task::ParameterMismatch);
        }
        return task;
    }
    // `more` is placed behind "num" and a comma, so it must not be empty; for a rule that is to be
    // accepted it has to bring "custom" and "action".
    static std::string add(int index, int type, int num, const std::string& more) {
        return R"({"task":"addRobotEvent","id":1,"req":{"index":)" + std::to_string(index) + R"(,"type":)" +
               std::to_string(type) + R"(,"num":)" + std::to_string(num) + "," + more + "}}";
    }
    // The id 7 comes back in the answer, which is why the expected texts begin with it.
    static std::string list() {
        auto task = submit(R"({"task":"getRobotEvent","id":7})");
        return task ? task->toString() : std::string();
    }
};

// One row for each task name: the two type numbers and the exact description after reading.
struct TypeCase {
    const char* name;
    int main;
    int sub;
    const char* describe;
};

TEST_F(RobotEventTasksTest, NamesTypesAndDescriptions) {
    const TypeCase cases[] = {
        {"addRobotEvent", 17, 1, "AddRobotEventTask:value{index:12}"},
        {"deleteRobotEvent", 17, 2, "DelRobotEventTask:value{index:12type:0}"},
        {"updateRobotEvent", 17, 3, "UpdateRobotEventTask:value{}"},
        {"getRobotEvent", 17, 4, "GetRobotEventTask:value{}"},
    };
    for (const TypeCase& c : cases) {
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(c.name);
        ASSERT_TRUE(task) << c.name;
        EXPECT_EQ(task->getMainTaskType(), c.main) << c.name;
        EXPECT_EQ(task->getSubtaskType(), c.sub) << c.name;
        // All four tasks read the same request, though they use different parts of it. The event
        // type 8 does not reach the delete task, whose description still says type:0. No check or
        // run follows, so nothing is stored.
        task->fromString(std::string(R"({"task":")") + c.name +
                         R"(","id":3,"req":{"index":12,"type":8,"custom":"","action":{"type":4,"msg":""}}})");
        EXPECT_EQ(task->getDescribe(), c.describe) << c.name;
        // The add and delete descriptions hold the index, so a copy constructor that lost the
        // request data would show index:0 here.
        EXPECT_EQ(task->copy()->getDescribe(), c.describe) << c.name;
    }
}

TEST_F(RobotEventTasksTest, EmptyListAnswer) {
    // With no rules the key is still there and holds an empty array.
    EXPECT_EQ(list(), R"({"id":7,"task":"getRobotEvent","res":{"success":true,"error":"","list":[]}})");
}

// Rules are listed in ascending index; the event's number as a real, the
// action's as an integer, every value as a real.
TEST_F(RobotEventTasksTest, ListAfterAddsInIndexOrder) {
    // Index 5 is added before index 2, so the expected order can come from the index only, not
    // from the order of adding.
    auto first = submit(add(5, 5, 3, R"("op":2,"value":5,"custom":"","action":{"type":6,"num":3,"value":2,"msg":""})"));
    // "op" and "value" are left out on purpose; the listing below shows them as 0 and 0.0.
    auto second = submit(add(2, 8, 0, R"("custom":"grip","action":{"type":4,"num":1,"value":0.5,"msg":"Grip"})"));
    EXPECT_EQ(first->getTaskState(), Task::Finished);
    EXPECT_EQ(second->getTaskState(), Task::Finished);
    EXPECT_EQ(list(), R"({"id":7,"task":"getRobotEvent","res":{"success":true,"error":"","list":[)"
                      R"({"index":2,"type":8,"num":0.0,"op":0,"value":0.0,"custom":"grip",)"
                      R"("action":{"type":4,"num":1,"value":0.5,"msg":"Grip"}},)"
                      R"({"index":5,"type":5,"num":3.0,"op":2,"value":5.0,"custom":"",)"
                      R"("action":{"type":6,"num":3,"value":2.0,"msg":""}}]}})");
}

TEST_F(RobotEventTasksTest, AddOverAnIndexReplacesRuleAndAction) {
    submit(add(4, 5, 0, R"("op":2,"value":5,"custom":"","action":{"type":6,"num":3,"value":2,"msg":""})"));
    // Differs from the first rule in both event and action, so a replacement that kept the old
    // action would be noticed.
    submit(add(4, 8, 0, R"("custom":"b","action":{"type":4,"msg":"new"})"));
    const auto events = registry()->getEvents();
    // An ASSERT, because at(4) below throws if the rule is not there.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.at(4)->getType(), kCustomEvent);
    EXPECT_STREQ(events.at(4)->getRobotAction()->getMsgText(), "new");
}

TEST_F(RobotEventTasksTest, UpdateOfAnAbsentIndexAdds) {
    auto task = submit(R"({"task":"updateRobotEvent","id":2,"req":{"index":9,"type":7,"num":2,"op":1,"value":3.5,)"
                       R"("custom":"","action":{"type":8,"num":4,"value":1.5,"msg":""}}})");
    EXPECT_EQ(task->getTaskState(), Task::Finished);
    const auto events = registry()->getEvents();
    ASSERT_EQ(events.count(9), 1u);
    EXPECT_EQ(events.at(9)->getNum(), 2);
    EXPECT_DOUBLE_EQ(events.at(9)->getValue(), 3.5);
    // Action type 8 of the request, the highest one accepted.
    EXPECT_EQ(events.at(9)->getRobotAction()->getType(), kFloatRegisterOutputAction);
}

TEST_F(RobotEventTasksTest, DeleteOfAnAbsentIndexChangesNothing) {
    submit(add(1, 8, 0, R"("custom":"a","action":{"type":4,"msg":"m"})"));
    auto task = submit(R"({"task":"deleteRobotEvent","id":3,"req":{"index":2}})");
    // Deleting index 2 while only index 1 is held counts as success, not as a refusal.
    EXPECT_EQ(task->getTaskState(), Task::Finished);
    EXPECT_EQ(registry()->getEvents().size(), 1u);
    submit(R"({"task":"deleteRobotEvent","id":4,"req":{"index":1}})");
    EXPECT_TRUE(registry()->getEvents().empty());
}

// An index of the wrong kind, read as 0, would delete rule 0: refused with
// the reason, as the adds refuse it, and every rule stays.
TEST_F(RobotEventTasksTest, DeleteWithAnIndexOfTheWrongKindIsRefusedAndKeepsTheRules) {
    // Rule 0 has to exist here: it is the one that an index misread as 0 would remove.
    submit(add(0, 8, 0, R"("custom":"a","action":{"type":4,"msg":"m"})"));
    submit(add(1, 8, 0, R"("custom":"b","action":{"type":4,"msg":"m"})"));
    // Empties the error list, so the single record counted in each round can only come from that
    // round's refusal.
    drainErrors();
    // Each entry is valid JSON, so the refusal comes from the kind of the value and not from the
    // parser. 2147483648 is one more than the largest 32-bit integer, and 1e308 is a number but
    // not an integer.
    for (const char* index : {R"("1")", "1.5", "true", "null", "[1]", "{}", "2147483648", "1e308"}) {
        SCOPED_TRACE(index);
        auto task = submit(std::string(R"({"task":"deleteRobotEvent","id":3,"req":{"index":)") + index + "}}");
        EXPECT_EQ(task->getTaskState(), Task::ParameterMismatch);
        EXPECT_EQ(task->getErrorCode(), "\"index\" is not an integer");
        const auto errors = drainErrors();
        // Stops the test unless there is exactly one record, as errors[0] is read next.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_STREQ(errors[0].message, "Task Parameter mismatch");
        EXPECT_EQ(registry()->getEvents().size(), 2u);
    }
}

// Holds bare pointers, so the texts behind them must live as long as the parameterised tests.
struct RefusedCase {
    const char* name;
    const char* req;     // the "req" object
    const char* reason;  // the task's error text
};

// Adds the parameter to the fixture, so every refusal case also starts with an empty registry and
// error list.
class RobotEventRefusalTest : public RobotEventTasksTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RobotEventRefusalTest, RefusedWithReasonAndNothingStored) {
    // Both names are tried, since add and update promise the same refusals.
    for (const char* name : {"addRobotEvent", "updateRobotEvent"}) {
        const std::string request = std::string(R"({"task":")") + name + R"(","id":5,"req":)" + GetParam().req + "}";
        auto task = submit(request);
        EXPECT_EQ(task->getTaskState(), Task::ParameterMismatch) << name;
        EXPECT_EQ(task->getErrorCode(), GetParam().reason) << name;
        const auto errors = drainErrors();
        ASSERT_EQ(errors.size(), 1u) << name;
        // Category 193 is 0xC1 and the error number is 1, which together give 0x00C10001.
        EXPECT_EQ(errors[0].code, 0x00C10001u);
        EXPECT_STREQ(errors[0].message, "Task Parameter mismatch");
        EXPECT_STREQ(errors[0].detail, GetParam().reason);
        // Checked after each name, so an add that stored its rule by mistake is not blamed on the
        // update.
        EXPECT_TRUE(registry()->getEvents().empty()) << name;
    }
}

// 128 bytes, one more than the longest text accepted.
const std::string kLong(128, 'x');
// Kept at namespace scope because its RefusedCase stores only the pointer from c_str().
const std::string kLongCustomReq = R"({"index":1,"type":8,"custom":")" + kLong + R"(","action":{"type":4,"msg":""}})";

// Each request has a single fault and is otherwise acceptable, so the reason cannot come from
// another test in the chain. The two program cases use action type 5, run-program, as only there
// is "msg" taken for a program name. The last argument turns each case's name into the test name,
// which must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Requests, RobotEventRefusalTest,
    ::testing::Values(
        RefusedCase{"EventType9", R"({"index":1,"type":9,"custom":"","action":{"type":4,"msg":""}})",
                    "event type outside 0 to 8"},
        RefusedCase{"ActionTypeNegative", R"({"index":1,"type":8,"custom":"","action":{"type":-1,"msg":""}})",
                    "action type outside 0 to 8"},
        RefusedCase{"NoCustom", R"({"index":1,"type":8,"action":{"type":4,"msg":""}})",
                    "\"custom\" is missing or not a string"},
        RefusedCase{"NoMsg", R"({"index":1,"type":8,"custom":"","action":{"type":4}})",
                    "\"msg\" is missing or not a string"},
        RefusedCase{"NoAction", R"({"index":1,"type":8,"custom":""})", "\"action\" is missing"},
        RefusedCase{"IndexText", R"({"index":"1","type":8,"custom":"","action":{"type":4,"msg":""}})",
                    "\"index\" is not an integer"},
        RefusedCase{"ValueText", R"({"index":1,"type":5,"value":"5","custom":"","action":{"type":4,"msg":""}})",
                    "\"value\" is not a number"},
        RefusedCase{"CustomOver127Bytes", kLongCustomReq.c_str(), "\"custom\" is longer than 127 bytes"},
        RefusedCase{"ProgramTraversal",
                    R"({"index":1,"type":8,"custom":"","action":{"type":5,"msg":"../../util/system.json"}})",
                    "program outside the project's program folder"},
        RefusedCase{"ProgramAbsolute", R"({"index":1,"type":8,"custom":"","action":{"type":5,"msg":"/bin/sh"}})",
                    "program outside the project's program folder"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// Only the two required texts and the action object are sent. Index, event type and action type
// all read 0, which is a valid value for each, so the request is stored as rule 0.
TEST_F(RobotEventTasksTest, AbsentNumbersReadZero) {
    auto task = submit(R"({"task":"addRobotEvent","id":1,"req":{"custom":"","action":{"msg":""}}})");
    EXPECT_EQ(task->getTaskState(), Task::Finished);
    const auto events = registry()->getEvents();
    // Makes sure that rule 0 exists before at(0) is used.
    ASSERT_EQ(events.count(0), 1u);
    EXPECT_EQ(events.at(0)->getType(), kAnalogCurrentInputEvent);
    EXPECT_EQ(events.at(0)->getRobotAction()->getType(), kAnalogCurrentOutputAction);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
