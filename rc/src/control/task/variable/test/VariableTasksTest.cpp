// The variable tasks as the user interface sends them: names and types,
// values read by their type code, the end states and records of refusals,
// plug-in domains through dotted names, and the listing's reply.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "control/base/RCError.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/PluginVariable.h"
#include "control/filesystem/Variable.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/variable/VariableOperations.h"
#include "control/task/variable/VariableTasks.h"
#include "control/task/manage/test/ManageTestSupport.h"

namespace rc::control {
namespace {

// The tests work on the stores behind FileSystem::getInstance(), which outlive a single test, so
// clear() runs both before and after each one. Without it a variable named "n" left by one test
// would turn the next test's addValue into a refusal.
class VariableTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The factory is initialised before a test body runs, as submit() and the tests create
        // their tasks by name through it.
        TaskBeanFactory::init();
        clear();
    }
    void TearDown() override { clear(); }
    // Loading an empty object leaves both the project's store and the plug-in domains without
    // variables. The records are drained last, so that whatever was raised earlier, by loading
    // too, cannot show up in a test's exact comparison of codes.
    void clear() {
        rapidjson::Document none;
        none.Parse("{}");
        fs->getVariable()->fromDom(none);
        fs->getPluginVariable()->fromDom(none);
        manage_test::drainedCodes();
    }

    // Creates the task by name, reads the request and runs it.
    static std::shared_ptr<Task> submit(const std::string& name, const std::string& req) {
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(name);
        // An EXPECT and a plain return stand here because gtest's ASSERT macros can only be used
        // in functions returning void. Callers therefore get a null task and have to test for it,
        // as end() and list() do.
        EXPECT_TRUE(task) << name;
        if (!task) return task;
        // The request goes in as raw JSON text, so req must be a complete object. The fixed id 3
        // comes back in the reply, which is why the expected listings begin with "id":3.
        task->fromString(R"({"task":")" + name + R"(","id":3,"req":)" + req + "}");
        task->run(nullptr);
        return task;
    }
    // Gives the state the task ended in, for comparison with Task::Finished or Task::Error; -1
    // stands for a name the factory does not know. A request that does not parse throws out of
    // submit() instead of giving a state.
    static int end(const std::string& name, const std::string& req) {
        const std::shared_ptr<Task> task = submit(name, req);
        return task ? static_cast<int>(task->getTaskState()) : -1;
    }
    // The whole reply as text. With the default "{}" it lists the project's store, with a name the
    // plug-in domain of that name.
    static std::string list(const std::string& req = "{}") {
        const std::shared_ptr<Task> task = submit("getValueList", req);
        return task ? task->toString() : std::string();
    }

    // Initialised while the fixture is constructed, thus before SetUp(), whose clear() already
    // uses it.
    std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
};

// Pins what a client can see of each task: the name that creates it, its pair of type numbers and
// its description. The listing's description leaves out the name even when the request carries
// one.
TEST_F(VariableTasksTest, NamesTypesAndDescriptions) {
    struct Case {
        const char* name;
        int main;
        int sub;
        const char* req;
        const char* describe;
    };
    const Case cases[] = {
        {"addValue", 5, 57, R"({"name":"n","type":1,"value":1})", "AddValueTask:value{name:n}"},
        {"setValueInit", 5, 58, R"({"name":"n","type":1,"value":1})", "SetValueTask:value{name:n}"},
        {"deleteValue", 5, 59, R"({"name":"n"})", "DeleteValueTask:value{name:n}"},
        {"getValueList", 5, 60, R"({"name":"d"})", "GetValueListTask"},
        {"deleteValueDomain", 5, 102, R"({"name":"d"})", "DeleteValueDomainTask:value{name:d}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(c.name);
        ASSERT_TRUE(task);
        EXPECT_EQ(task->getMainTaskType(), c.main);
        EXPECT_EQ(task->getSubtaskType(), c.sub);
        // The type numbers are checked before this line, so they must hold from creation on; the
        // description is checked after it because it quotes the name out of the request.
        task->fromString(std::string(R"({"task":")") + c.name + R"(","id":1,"req":)" + c.req + "}");
        EXPECT_EQ(task->getDescribe(), c.describe);
    }
}

// The type code decides how "value" is read. A number given for type 0 is accepted but reads as
// false, even 1, and so does the 0 inside the list of type 13. Type -3 is accepted too, and its
// variable is listed with neither value nor valueInit.
TEST_F(VariableTasksTest, ValuesAreReadByTheirTypeCodeAndListedAsTheDocumentHoldsThem) {
    struct Case {
        const char* req;       // of "addValue"
        const char* element;   // the variable as the list shows it
    };
    const Case cases[] = {
        {R"({"name":"b","type":0,"persistent":true,"value":true})",
         R"({"name":"b","type":0,"persistent":true,"value":true,"valueInit":true,"desc":""})"},
        {R"({"name":"b1","type":0,"value":1})",
         R"({"name":"b1","type":0,"persistent":false,"value":false,"valueInit":false,"desc":""})"},
        {R"({"name":"n","type":1,"value":5,"desc":"five"})",
         R"({"name":"n","type":1,"persistent":false,"value":5.0,"valueInit":5.0,"desc":"five"})"},
        // A 64-bit integer becomes the nearest double: 2^53 + 1 -> 2^53.
        {R"({"name":"u","type":12,"value":9007199254740993})",
         R"({"name":"u","type":12,"persistent":false,"value":9007199254740992.0,"valueInit":9007199254740992.0,"desc":""})"},
        {R"({"name":"s","type":2,"value":"t"})",
         R"({"name":"s","type":2,"persistent":false,"value":"t","valueInit":"t","desc":""})"},
        {R"({"name":"l","type":5,"value":[1,2.5]})",
         R"({"name":"l","type":5,"persistent":false,"value":[1.0,2.5],"valueInit":[1.0,2.5],"desc":""})"},
        {R"({"name":"ll","type":6,"value":[[1],[]]})",
         R"({"name":"ll","type":6,"persistent":false,"value":[[1.0],[]],"valueInit":[[1.0],[]],"desc":""})"},
        {R"({"name":"bl","type":13,"value":[true,0,false]})",
         R"({"name":"bl","type":13,"persistent":false,"value":[true,false,false],"valueInit":[true,false,false],"desc":""})"},
        {R"({"name":"sl","type":14,"value":["a"]})",
         R"({"name":"sl","type":14,"persistent":false,"value":["a"],"valueInit":["a"],"desc":""})"},
        {R"({"name":"x","type":-3,"value":5})", R"({"name":"x","type":-3,"persistent":false,"desc":""})"},
    };
    // The expected elements are joined in the order of adding, and b, b1, n, u, s, l is not
    // alphabetical, so the comparison below also requires the listing to keep that order.
    std::string elements;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.req);
        EXPECT_EQ(end("addValue", c.req), Task::Finished);
        elements += std::string(elements.empty() ? "" : ",") + c.element;
    }
    // The reply is compared as one string, which fixes the order of the keys and the form of
    // numbers as well: the 5 sent for "n" has to come back as 5.0.
    EXPECT_EQ(list(), R"({"id":3,"task":"getValueList","res":{"success":true,"error":"","list":{"values":[)" +
                          elements + "]}}}");
}

// These requests fail while being read, before any run, so they end in an exception and not in the
// state Task::Error. EXPECT_THROW also accepts classes derived from std::logic_error.
TEST_F(VariableTasksTest, RequestsWithValuesOfAnotherKindDoNotParse) {
    const char* const refused[] = {
        R"({"type":1,"value":1})",                   // no name
        R"({"name":5,"type":1,"value":1})",          // a name that is no string
        R"({"name":"n","type":1.5,"value":1})",      // a type that is no integer
        R"({"name":"n","type":1,"value":"1"})",      // a number as text
        R"({"name":"n","type":2})",                  // a text type without its text
        R"({"name":"n","type":3,"value":[1,"x"]})",  // a list element of another kind
        R"({"name":"n","type":6,"value":[1]})",      // a list of lists holding a number
        R"({"name":"n","type":14,"value":[1]})",
        R"({"name":"n","type":1,"desc":7})",
    };
    for (const char* req : refused) {
        SCOPED_TRACE(req);
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName("addValue");
        EXPECT_THROW(task->fromString(std::string(R"({"task":"addValue","id":1,"req":)") + req + "}"),
                     std::logic_error);
    }
}

// The stored "n" has type 1 and value 2, and every case must leave the listing exactly as it was.
// Adding a name that exists, setting with a type code other than the stored one (9, or 2 even with
// only_value) and naming a missing variable each raise one record.
TEST_F(VariableTasksTest, RefusalsEndInErrorWithTheirRecordAndKeepTheOldValues) {
    ASSERT_EQ(end("addValue", R"({"name":"n","type":1,"persistent":true,"value":2,"desc":"d"})"), Task::Finished);
    const std::string before = list();
    // Each comparison in the loop expects the codes of its own task alone. The loop's own call of
    // drainedCodes() then empties the queue for the following case.
    manage_test::drainedCodes();
    struct Case {
        const char* name;
        const char* req;
        std::vector<std::uint32_t> codes;
    };
    const Case cases[] = {
        {"addValue", R"({"name":"n","type":1,"value":9})", {0x00010901}},
        {"setValueInit", R"({"name":"n","type":9,"value":9})", {0x00010902}},
        {"setValueInit", R"({"name":"m","type":1,"value":9})", {0x00010902}},
        {"setValueInit", R"({"name":"n","type":2,"only_value":true,"value":"9"})", {0x00010902}},
        {"deleteValue", R"({"name":"m"})", {0x00010903}},
        // Names that resolve to no store change nothing and raise nothing.
        {"addValue", R"({"name":"","type":1,"value":9})", {}},
        {"addValue", R"({"name":".n","type":1,"value":9})", {}},
        {"setValueInit", R"({"name":".n","type":1,"value":9})", {}},
        {"deleteValue", R"({"name":""})", {}},
        {"deleteValueDomain", R"({"name":"nothing"})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.req);
        EXPECT_EQ(end(c.name, c.req), Task::Error);
        EXPECT_EQ(manage_test::drainedCodes(), c.codes);
        EXPECT_EQ(list(), before);
    }
}

// With only_value, 7 replaces the current value while the initial value 2, persistent and "d"
// stay, although the request sends other ones. Without it, 4 becomes both values, and the fields
// the request omits fall back to false and an empty text.
TEST_F(VariableTasksTest, SetValueInitReplacesTheDefinitionAndOnlyValueTheCurrentValue) {
    ASSERT_EQ(end("addValue", R"({"name":"n","type":1,"persistent":true,"value":2,"desc":"d"})"), Task::Finished);
    ASSERT_EQ(end("setValueInit", R"({"name":"n","type":1,"only_value":true,"persistent":false,"desc":"x","value":7})"),
              Task::Finished);
    // The pointer is taken once and read again after the second setValueInit, so the test also
    // requires the store to change the existing record and not to put a new one in its place.
    const std::shared_ptr<Variable::Data> n = fs->getVariable()->findValue("n");
    EXPECT_EQ(n->doubleValue, 7.0);
    EXPECT_EQ(n->doubleValueInit, 2.0);
    EXPECT_TRUE(n->persistent);
    EXPECT_EQ(n->desc, "d");

    ASSERT_EQ(end("setValueInit", R"({"name":"n","type":1,"value":4})"), Task::Finished);
    EXPECT_EQ(n->doubleValue, 4.0);
    EXPECT_EQ(n->doubleValueInit, 4.0);
    EXPECT_FALSE(n->persistent);
    EXPECT_EQ(n->desc, "");

    ASSERT_EQ(end("deleteValue", R"({"name":"n"})"), Task::Finished);
    EXPECT_EQ(fs->getVariable()->findValue("n"), nullptr);
}

// The part before the first dot names the domain and the next part the variable. Adding
// "weld.speed" is enough to bring the domain "weld" into being; no createVariableDomain comes
// before it.
TEST_F(VariableTasksTest, DottedNamesReachPluginDomainsAndListingAnUnknownDomainCreatesNothing) {
    ASSERT_EQ(end("addValue", R"({"name":"weld.speed","type":1,"value":3})"), Task::Finished);
    const std::shared_ptr<Variable> weld = fs->getPluginVariable()->getVariable("weld");
    ASSERT_NE(weld->findValue("speed"), nullptr);
    // The project's store must hold the variable neither under the full dotted name nor under its
    // inner part.
    EXPECT_EQ(fs->getVariable()->findValue("weld.speed"), nullptr);
    EXPECT_EQ(fs->getVariable()->findValue("speed"), nullptr);
    // The third part of the name has no effect: "weld.speed.max" sets "speed" to 8, and the
    // listing below still shows its initial value 3.
    ASSERT_EQ(end("setValueInit", R"({"name":"weld.speed.max","type":1,"only_value":true,"value":8})"),
              Task::Finished);
    EXPECT_EQ(weld->findValue("speed")->doubleValue, 8.0);

    EXPECT_EQ(list(R"({"name":"weld"})"),
              R"({"id":3,"task":"getValueList","res":{"success":true,"error":"","list":{"values":[)"
              R"({"name":"speed","type":1,"persistent":false,"value":8.0,"valueInit":3.0,"desc":""}]}}})");
    // Listing an unknown domain answers an empty document and creates nothing.
    EXPECT_EQ(list(R"({"name":"glue"})"),
              R"({"id":3,"task":"getValueList","res":{"success":true,"error":"","list":{"values":[]}}})");
    std::string plugins;
    fs->getPluginVariable()->getValueList(plugins);
    EXPECT_EQ(plugins.find(R"("domain":"glue")"), std::string::npos);
    EXPECT_EQ(end("deleteValueDomain", R"({"name":"glue"})"), Task::Error);

    // A domain without variables can be deleted as well. The first delete finishes, and the second
    // one finds nothing and ends in error.
    ASSERT_EQ(fs->getPluginVariable()->createVariableDomain("glue"), 0);
    EXPECT_EQ(end("deleteValueDomain", R"({"name":"glue"})"), Task::Finished);
    EXPECT_EQ(end("deleteValueDomain", R"({"name":"glue"})"), Task::Error);
    // Deleting an unknown domain ends in error without a record, unlike the set and the delete of
    // a variable below, which raise one each.
    EXPECT_TRUE(manage_test::drainedCodes().empty());

    // A change or a delete in an unknown domain fails as for a missing
    // variable, with its record, and creates nothing either.
    EXPECT_EQ(end("setValueInit", R"({"name":"paint.speed","type":1,"value":2})"), Task::Error);
    EXPECT_EQ(end("deleteValue", R"({"name":"paint.speed"})"), Task::Error);
    EXPECT_EQ(manage_test::drainedCodes(), (std::vector<std::uint32_t>{0x00010902u, 0x00010903u}));
    fs->getPluginVariable()->getValueList(plugins);
    EXPECT_EQ(plugins.find(R"("domain":"paint")"), std::string::npos);
}

// ---- the shared operation that sets a variable's current value, as RPC's
// set_system_value_* and a script's set_value call it: the project's store
// and a plug-in domain by dotted name, the refusal of a variable that does
// not exist (nothing added), and the store's own refusal of another type
// code (its record 2306, the value kept).

// A value of type code 1 (a number) or 2 (a text).
std::shared_ptr<Variable::Data> valueRecord(std::int32_t type, double number, const std::string& text) {
    // Only the type and the two values are filled in; the record's other members keep their
    // defaults.
    auto d = std::make_shared<Variable::Data>();
    d->type = type;
    d->doubleValue = number;
    d->strValue = text;
    return d;
}
std::shared_ptr<Variable::Data> number(double v) { return valueRecord(1, v, ""); }
std::shared_ptr<Variable::Data> text(const std::string& v) { return valueRecord(2, 0.0, v); }

// The current value of a number variable (-999: no such variable).
double current(const std::string& name) {
    // Two misses lead to -999: a name that resolves to no store, and a store without the inner
    // name. No test here stores -999, so the number cannot be mistaken for a value.
    const FoundVariable f = findVariable(name);
    Variable::Data v;
    return f.store && f.store->copyValue(f.inner, v) ? v.doubleValue : -999.0;
}

// A missing variable is told by the return value and by the refusal, never by the answer, which is
// checked only for variables that exist. The case ".speed" must not fall through to the project's
// "speed", which does exist.
TEST_F(VariableTasksTest, TheCurrentValueOfAnExistingVariableOnly) {
    ASSERT_EQ(fs->getVariable()->addValue("speed", number(1.5)), 0);
    ASSERT_TRUE(findVariable("weld.gap").store) << "a dotted name resolves to its plug-in domain";
    // A lookup creates no domain: the variable goes in as an add puts it.
    ASSERT_EQ(fs->getPluginVariable()->getVariable("weld")->addValue("gap", number(0.2)), 0);
    manage_test::drainedCodes();

    struct Case {
        const char* name;
        std::shared_ptr<Variable::Data> value;
        bool found;
        int answer;
        double after;  // the current value afterwards (-999: none)
    } const cases[] = {
        {"speed", number(2.5), true, 0, 2.5},
        {"weld.gap", number(0.3), true, 0, 0.3},
        {"no_such", number(1.0), false, 0, -999.0},
        {"weld.none", number(1.0), false, 0, -999.0},
        {".speed", number(1.0), false, 0, -999.0},
        {"", number(1.0), false, 0, -999.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from -1 means that a call which leaves the answer untouched cannot pass for the
        // store's success, 0.
        int answer = -1;
        OperationRefusal why;
        EXPECT_EQ(setVariableValue(c.name, c.value, answer, why), c.found);
        if (c.found) {
            EXPECT_EQ(answer, c.answer);
        } else {
            EXPECT_EQ(why.argument, 1);
            EXPECT_EQ(why.reason, variable_text::kNoSuchVariable);
            EXPECT_FALSE(findVariable(c.name).record) << "nothing was added";
        }
        EXPECT_EQ(current(c.name), c.after);
    }
    EXPECT_TRUE(manage_test::drainedCodes().empty()) << "a missing variable raises no record of the store";
}

// Here the variable exists, so the call returns true and the refusal shows in a nonzero answer.
TEST_F(VariableTasksTest, AnotherTypeCodeIsTheStoresRefusal) {
    ASSERT_EQ(fs->getVariable()->addValue("count", number(0.0)), 0);
    int answer = -1;
    OperationRefusal why;
    // The value is moved from 0 to 3 first because the record made by text() carries the number
    // 0.0: had the refused call copied it, current() would give 0 and not 3.
    ASSERT_TRUE(setVariableValue("count", number(3.0), answer, why));
    ASSERT_EQ(answer, 0);
    manage_test::drainedCodes();
    EXPECT_TRUE(setVariableValue("count", text("three"), answer, why));
    EXPECT_NE(answer, 0);
    EXPECT_EQ(current("count"), 3.0);
    const std::vector<std::uint32_t> codes = manage_test::drainedCodes();
    // Only the low 16 bits hold the store's error number: 0x00010902 & 0xFFFF is 0x0902, which is
    // 2306.
    EXPECT_TRUE(std::any_of(codes.begin(), codes.end(),
                            [](std::uint32_t c) { return (c & 0xFFFFu) == Variable::kSetError; }))
        << "the store's record";
}

}  // namespace
}  // namespace rc::control
