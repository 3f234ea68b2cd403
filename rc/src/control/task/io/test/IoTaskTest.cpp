// The I/O tasks as the interfaces build them: request reading, descriptions,
// the checks that keep bad indexes and values away from the bus I/O cycle,
// and the names they are created by.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/model/DataBlock.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/io/GetIoTask.h"
#include "control/task/io/SetAnalogOutputTask.h"
#include "control/task/io/SetDigitalOutputModeTask.h"
#include "control/task/io/SetIOTask.h"
#include "control/task/io/SetToolDOTask.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using rc::control::test::drainErrors;

// A request as an interface sends it, the description the task gives of
// it, and whether the task's check lets it through.
struct RequestCase {
    const char* name;
    const char* request;
    const char* describe;
    bool valid;
};

template <typename TaskT, std::size_t N>
void expectRequests(const RequestCase (&cases)[N]) {
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        TaskT t;
        t.fromString(c.request);
        EXPECT_EQ(t.getDescribe(), c.describe);
        EXPECT_EQ(t.checkValid(), c.valid);
    }
}

class IoTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_generation = GlobalValue::s_controller_type.load();
        saved_config = GlobalValue::s_io_out_config;
        GlobalValue::s_controller_type = 0;
        GlobalValue::s_io_out_config.fill(0);
        drainErrors();
    }
    void TearDown() override {
        GlobalValue::s_controller_type = saved_generation;
        GlobalValue::s_io_out_config = saved_config;
        drainErrors();
    }
    int saved_generation = 0;
    std::array<int, 8> saved_config{};
};

TEST_F(IoTaskTest, SetIORequestsAreReadAndChecked) {
    const RequestCase cases[] = {
        {"output 16 on", R"({"task":"setIO","req":{"type":0,"num":15,"value":1}})",
         "SetIOTask:value:type:0 num:15 value:1", true},
        {"any nonzero value is on", R"({"task":"setIO","req":{"type":0,"num":2,"value":-3}})",
         "SetIOTask:value:type:0 num:2 value:1", true},
        {"a boolean value reads as off", R"({"task":"setIO","req":{"type":0,"num":2,"value":true}})",
         "SetIOTask:value:type:0 num:2 value:0", true},
        {"no req is output 1 off", R"({"task":"setIO"})", "SetIOTask:value:type:0 num:0 value:0", true},
        {"output 17 does not exist", R"({"task":"setIO","req":{"type":0,"num":16,"value":1}})",
         "SetIOTask:value:type:0 num:16 value:1", false},
        {"-1 is byte 255, printed signed", R"({"task":"setIO","req":{"type":0,"num":-1,"value":1}})",
         "SetIOTask:value:type:0 num:-1 value:1", false},
        {"only the low byte of num counts", R"({"task":"setIO","req":{"type":0,"num":259,"value":1}})",
         "SetIOTask:value:type:0 num:3 value:1", true},
        {"tool kind up to output 8", R"({"task":"setIO","req":{"type":1,"num":7,"value":1}})",
         "SetIOTask:value:type:1 num:7 value:1", true},
        {"tool kind has no output 9", R"({"task":"setIO","req":{"type":1,"num":8,"value":1}})",
         "SetIOTask:value:type:1 num:8 value:1", false},
        {"other kinds pass", R"({"task":"setIO","req":{"type":7,"num":200,"value":1}})",
         "SetIOTask:value:type:7 num:-56 value:1", true},
    };
    expectRequests<SetIOTask>(cases);
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(IoTaskTest, OutputsGivenToAFunctionAreRefusedWithARecordOnLaterGenerations) {
    struct Case {
        const char* name;
        int generation;
        int num;
        bool configured;
        bool valid;
    } const cases[] = {
        {"generation 1, output 9 given to a function", 1, 8, true, false},
        {"generation 2, output 16 given to a function", 2, 15, true, false},
        {"generation 1, output 9 free", 1, 8, false, true},
        {"generation 0 ignores the functions", 0, 8, true, true},
        {"generation 1, output 8 is never a function output", 1, 7, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalValue::s_controller_type = c.generation;
        GlobalValue::s_io_out_config.fill(c.configured ? 1 : 0);
        SetIOTask t;
        t.num = static_cast<std::uint8_t>(c.num);
        t.value = true;
        EXPECT_EQ(t.checkValid(), c.valid);
        const std::vector<RCError> records = drainErrors();
        if (c.valid) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].code, 0x00060004u);
        EXPECT_STREQ(records[0].message, "Set digital output fail");
        const std::string detail = records[0].detail;
        const std::string tail = "(" + std::to_string(c.num + 1) + ")";
        EXPECT_EQ(detail, "IO is configured with output function" + tail);
    }
}

TEST_F(IoTaskTest, AnalogRequestsAreReadAndChecked) {
    const RequestCase cases[] = {
        {"10 V is the top", R"({"task":"setAnalogOutput","req":{"type":0,"num":0,"value":10.0}})",
         "SetAnalogOutputTask:type:0 num:0 value:10.000000 ", true},
        {"0 V is the bottom", R"({"task":"setAnalogOutput","req":{"type":0,"num":3,"value":0}})",
         "SetAnalogOutputTask:type:0 num:3 value:0.000000 ", true},
        {"10.5 V is too much", R"({"task":"setAnalogOutput","req":{"type":0,"num":0,"value":10.5}})",
         "SetAnalogOutputTask:type:0 num:0 value:10.500000 ", false},
        {"3.9 mA is too little", R"({"task":"setAnalogOutput","req":{"type":1,"num":1,"value":3.9}})",
         "SetAnalogOutputTask:type:1 num:1 value:3.900000 ", false},
        {"20 mA is the top", R"({"task":"setAnalogOutput","req":{"type":1,"num":1,"value":20}})",
         "SetAnalogOutputTask:type:1 num:1 value:20.000000 ", true},
        {"channel 5 does not exist", R"({"task":"setAnalogOutput","req":{"type":0,"num":4,"value":1}})",
         "SetAnalogOutputTask:type:0 num:4 value:1.000000 ", false},
        {"negative channel", R"({"task":"setAnalogOutput","req":{"type":1,"num":-1,"value":5}})",
         "SetAnalogOutputTask:type:1 num:-1 value:5.000000 ", false},
        {"other kinds pass", R"({"task":"setAnalogOutput","req":{"type":3,"num":2,"value":99}})",
         "SetAnalogOutputTask:type:3 num:2 value:99.000000 ", true},
    };
    expectRequests<SetAnalogOutputTask>(cases);
}

TEST_F(IoTaskTest, ToolOutputRequestsAreReadAndChecked) {
    const RequestCase cases[] = {
        {"output 8 on by any nonzero value", R"({"task":"setToolDO","req":{"num":7,"value":2}})",
         "SetToolDOTask:num:7 value:1 ", true},
        {"output 9 does not exist", R"({"task":"setToolDO","req":{"num":8,"value":1}})",
         "SetToolDOTask:num:8 value:1 ", false},
        {"256 is output 1 (low byte)", R"({"task":"setToolDO","req":{"num":256,"value":0}})",
         "SetToolDOTask:num:0 value:0 ", true},
    };
    expectRequests<SetToolDOTask>(cases);
}

TEST_F(IoTaskTest, GetIoChecksLikeASetRequest) {
    struct Case {
        int type, num;
        bool valid;
    } const cases[] = {{0, 15, true}, {0, 16, false}, {1, 7, true}, {1, 8, false}, {2, 255, true}};
    for (const Case& c : cases) {
        GetIoTask t;
        t.type = static_cast<std::uint8_t>(c.type);
        t.num = static_cast<std::uint8_t>(c.num);
        EXPECT_EQ(t.checkValid(), c.valid) << c.type << "/" << c.num;
    }
    GetIoTask t;
    t.type = 1;
    t.num = 200;
    t.value = 3;
    EXPECT_EQ(t.getDescribe(), "GetIoTask:type:1 num:-56 value:3");
}

TEST_F(IoTaskTest, GetIoReadsTheAddressedOutputBack) {
    auto record = std::make_unique<DataBlock>();
    record->digitalOutputs.fill(0);
    record->toolDigitalOutputs.fill(0);
    record->digitalOutputs[15] = 1;
    record->digitalOutputs[2] = 7;  // any nonzero set-point is on
    record->toolDigitalOutputs[7] = 1;
    struct Case {
        const char* name;
        const char* request;
        const char* describe;
        bool valid;     // the check at submission
        bool answered;  // the cycle's read
        unsigned value;
    } const cases[] = {
        {"output 16 is on", R"({"task":"getIO","req":{"type":0,"num":15}})", "GetIoTask:type:0 num:15 value:0",
         true, true, 1},
        {"output 3 reads 1", R"({"task":"getIO","req":{"type":0,"num":2}})", "GetIoTask:type:0 num:2 value:0", true,
         true, 1},
        {"output 1 is off", R"({"task":"getIO"})", "GetIoTask:type:0 num:0 value:0", true, true, 0},
        {"tool output 8 is on", R"({"task":"getIO","req":{"type":1,"num":7}})", "GetIoTask:type:1 num:7 value:0",
         true, true, 1},
        {"output 17 does not exist", R"({"task":"getIO","req":{"type":0,"num":16}})",
         "GetIoTask:type:0 num:16 value:0", false, false, 0},
        {"-1 is byte 255", R"({"task":"getIO","req":{"type":0,"num":-1}})", "GetIoTask:type:0 num:-1 value:0", false,
         false, 0},
        {"tool output 9 does not exist", R"({"task":"getIO","req":{"type":1,"num":8}})",
         "GetIoTask:type:1 num:8 value:0", false, false, 0},
        {"only the low byte of num counts", R"({"task":"getIO","req":{"type":0,"num":271}})",
         "GetIoTask:type:0 num:15 value:0", true, true, 1},
        {"another kind passes the check but has nothing to read", R"({"task":"getIO","req":{"type":4,"num":1}})",
         "GetIoTask:type:4 num:1 value:0", true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GetIoTask t;
        t.fromString(c.request);
        EXPECT_EQ(t.getDescribe(), c.describe);
        EXPECT_EQ(t.checkValid(), c.valid);
        EXPECT_EQ(t.readBack(*record), c.answered);
        EXPECT_EQ(t.value, c.value);
        t.setToEnd(c.answered ? Task::Finished : Task::Error);
        rapidjson::Document reply;
        reply.Parse(t.toString().c_str());
        ASSERT_TRUE(reply.IsObject());
        EXPECT_STREQ(reply["task"].GetString(), "getIO");
        EXPECT_EQ(reply["res"]["success"].GetBool(), c.answered);
        EXPECT_EQ(reply["res"]["value"].GetUint(), c.value);
    }
}

TEST_F(IoTaskTest, NamesCreateTheirClassesWithTheirTypes) {
    TaskBeanFactory::init();
    struct Case {
        const char* name;
        int main, sub;
    } const cases[] = {
        {"setIO", 8, 1},           {"getIO", 8, 2},     {"setDigitalOutputMode", 8, 3},
        {"setAnalogOutput", 8, 4}, {"setToolDO", 12, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<Task> t = TaskBeanFactory::createTaskByName(c.name);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->getMainTaskType(), c.main);
        EXPECT_EQ(t->getSubtaskType(), c.sub);
    }
    // The frequent set-point requests stay out of the dispatcher's log.
    EXPECT_FALSE(SetIOTask().log);
    EXPECT_FALSE(GetIoTask().log);
    EXPECT_FALSE(SetAnalogOutputTask().log);
    EXPECT_FALSE(SetToolDOTask().log);
    EXPECT_TRUE(SetDigitalOutputModeTask().log);
    SetDigitalOutputModeTask mode;
    mode.fromString(R"({"task":"setDigitalOutputMode","req":{"type":2}})");
    EXPECT_EQ(mode.getDescribe(), "SetDigitalOutputModeTask:type:2 ");
}

TEST_F(IoTaskTest, CopiesKeepTheirFields) {
    SetIOTask io;
    io.fromString(R"({"task":"setIO","id":9,"req":{"type":0,"num":5,"value":1}})");
    auto ioCopy = std::dynamic_pointer_cast<SetIOTask>(io.copy());
    ASSERT_NE(ioCopy, nullptr);
    EXPECT_EQ(ioCopy->num, 5);
    EXPECT_TRUE(ioCopy->value);
    SetAnalogOutputTask analog;
    analog.fromString(R"({"task":"setAnalogOutput","req":{"type":1,"num":2,"value":7.25}})");
    auto analogCopy = std::dynamic_pointer_cast<SetAnalogOutputTask>(analog.copy());
    ASSERT_NE(analogCopy, nullptr);
    EXPECT_EQ(analogCopy->type, 1);
    EXPECT_EQ(analogCopy->num, 2);
    EXPECT_DOUBLE_EQ(analogCopy->value, 7.25);
    SetToolDOTask tool;
    tool.fromString(R"({"task":"setToolDO","req":{"num":1,"value":1}})");
    auto toolCopy = std::dynamic_pointer_cast<SetToolDOTask>(tool.copy());
    ASSERT_NE(toolCopy, nullptr);
    EXPECT_EQ(toolCopy->num, 1);
    EXPECT_TRUE(toolCopy->value);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
