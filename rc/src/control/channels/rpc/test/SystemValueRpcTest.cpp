// The variable operations against the process's real stores: the project's
// variables and the plug-in domains, filled from their document form. The
// expected answers follow the operations' rules: a getter answers the field
// it names whatever the variable's type code, a setter changes only an
// existing variable of its own type code.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "RPCRobot.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/PluginVariable.h"
#include "control/filesystem/Variable.h"
#include "control/channels/rpc/RPCRobotHandler.h"

namespace rc::rpc {
namespace {

using rc::control::FileSystem;
using rc::control::Task;
using rc::control::Variable;

// The store's code for a set on a variable of another type code: category 1,
// number 0x902.
constexpr int32_t kTypeMismatch = 0x00010902;

class SystemValueRpcTest : public ::testing::Test {
protected:
    void SetUp() override { clearStores(); }
    void TearDown() override { clearStores(); }

    void clearStores() {
        rapidjson::Document none;
        none.Parse("{}");
        fs_->getVariable()->fromDom(none);
        fs_->getPluginVariable()->fromDom(none);
        rc::control::test::drainErrors();
    }
    // Variables in their document form, into the project's store or a domain.
    void define(const std::string& json, const std::string& domain = std::string()) {
        rapidjson::Document doc;
        doc.Parse(("{\"values\":[" + json + "]}").c_str());
        ASSERT_FALSE(doc.HasParseError()) << json;
        const std::shared_ptr<Variable> store =
            domain.empty() ? fs_->getVariable() : fs_->getPluginVariable()->getVariable(domain);
        Variable read;
        read.fromGenericValue(doc);
        for (const auto& e : read.getValueList()) ASSERT_EQ(store->addValue(e.first, e.second), 0);
    }
    Variable::Data stored(const std::string& name, const std::string& domain = std::string()) {
        const std::shared_ptr<Variable> store =
            domain.empty() ? fs_->getVariable() : fs_->getPluginVariable()->getVariable(domain);
        Variable::Data d;
        EXPECT_TRUE(store->copyValue(name, d)) << name;
        return d;
    }

    PRCRobotHandler handler_;
    std::shared_ptr<FileSystem> fs_ = FileSystem::getInstance();
};

TEST_F(SystemValueRpcTest, GettersAnswerTheNamedFieldOrTheirEmptyValue) {
    define(R"({"name":"flag","type":0,"persistent":true,"value":true,"valueInit":true})"
           R"(,{"name":"speed","type":1,"persistent":true,"value":2.5,"valueInit":2.5})"
           R"(,{"name":"label","type":2,"persistent":true,"value":"weld A","valueInit":"weld A"})"
           R"(,{"name":"offsets","type":3,"persistent":true,"value":[1.0,-2.0,0.5],"valueInit":[1.0,-2.0,0.5]})"
           R"(,{"name":"grid","type":6,"persistent":true,"value":[[1.0,2.0],[3.0]],"valueInit":[[1.0,2.0],[3.0]]})");
    define(R"({"name":"gap","type":1,"persistent":true,"value":0.75,"valueInit":0.75})", "weld");

    EXPECT_TRUE(handler_.get_system_value_bool("flag"));
    EXPECT_EQ(handler_.get_system_value_double("speed"), 2.5);
    std::string text;
    handler_.get_system_value_str(text, "label");
    EXPECT_EQ(text, "weld A");
    std::vector<double> list;
    handler_.get_system_value_list(list, "offsets");
    EXPECT_EQ(list, (std::vector<double>{1.0, -2.0, 0.5}));
    std::vector<std::vector<double>> lists;
    handler_.get_system_value_lists(lists, "grid");
    EXPECT_EQ(lists, (std::vector<std::vector<double>>{{1.0, 2.0}, {3.0}}));

    // A domain part reaches the plug-in store; parts after the second are
    // ignored.
    EXPECT_EQ(handler_.get_system_value_double("weld.gap"), 0.75);
    EXPECT_EQ(handler_.get_system_value_double("weld.gap.more"), 0.75);
    handler_.get_system_value_lists(lists, "weld.gap");
    EXPECT_TRUE(lists.empty()) << "the lists getter resolves no domain";

    // The field named, not a conversion: a number variable has no bool, a
    // bool variable no number.
    EXPECT_FALSE(handler_.get_system_value_bool("speed"));
    EXPECT_EQ(handler_.get_system_value_double("flag"), 0.0);
    handler_.get_system_value_str(text, "speed");
    EXPECT_EQ(text, "");

    // Missing names, an empty name and an empty domain.
    for (const std::string name : {"missing", "", ".gap", "weld.missing", "other.gap"}) {
        EXPECT_FALSE(handler_.get_system_value_bool(name)) << name;
        EXPECT_EQ(handler_.get_system_value_double(name), -1.0) << name;
        text = "x";
        handler_.get_system_value_str(text, name);
        EXPECT_EQ(text, "") << name;
        list = {9.0};
        handler_.get_system_value_list(list, name);
        EXPECT_TRUE(list.empty()) << name;
        lists = {{9.0}};
        handler_.get_system_value_lists(lists, name);
        EXPECT_TRUE(lists.empty()) << name;
    }
}

TEST_F(SystemValueRpcTest, SettersChangeOnlyAnExistingVariableOfTheirType) {
    define(R"({"name":"flag","type":0,"persistent":true,"value":false,"valueInit":false})"
           R"(,{"name":"speed","type":1,"persistent":true,"value":2.5,"valueInit":2.5})"
           R"(,{"name":"label","type":2,"persistent":true,"value":"a","valueInit":"a"})"
           R"(,{"name":"offsets","type":3,"persistent":true,"value":[1.0],"valueInit":[1.0]})");
    define(R"({"name":"on","type":0,"persistent":true,"value":false,"valueInit":false})", "weld");

    struct Case {
        const char* name;
        std::function<int32_t(PRCRobotHandler&)> call;
        int32_t expected;
    };
    const std::vector<Case> cases{
        {"bool on a bool", [](PRCRobotHandler& h) { return h.set_system_value_bool("flag", true); }, 0},
        {"number on a number", [](PRCRobotHandler& h) { return h.set_system_value_double("speed", -1.0); }, 0},
        {"text on a text", [](PRCRobotHandler& h) { return h.set_system_value_str("label", "b c"); }, 0},
        {"list on a list", [](PRCRobotHandler& h) { return h.set_system_value_list("offsets", {4.0, 5.0}); }, 0},
        {"bool in a domain", [](PRCRobotHandler& h) { return h.set_system_value_bool("weld.on.x", true); }, 0},
        {"number on a bool", [](PRCRobotHandler& h) { return h.set_system_value_double("flag", 3.0); },
         kTypeMismatch},
        {"text on a number", [](PRCRobotHandler& h) { return h.set_system_value_str("speed", "7"); }, kTypeMismatch},
        {"bool on a list", [](PRCRobotHandler& h) { return h.set_system_value_bool("offsets", true); },
         kTypeMismatch},
        {"missing number", [](PRCRobotHandler& h) { return h.set_system_value_double("missing", 1.0); },
         Task::ParameterMismatch},
        {"empty text name", [](PRCRobotHandler& h) { return h.set_system_value_str("", "v"); },
         Task::ParameterMismatch},
        {"empty domain", [](PRCRobotHandler& h) { return h.set_system_value_bool(".on", true); },
         Task::ParameterMismatch},
        {"missing in a domain", [](PRCRobotHandler& h) { return h.set_system_value_list("weld.none", {1.0}); },
         Task::ParameterMismatch},
    };
    rc::control::test::drainErrors();
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(handler_), c.expected) << c.name;
        const std::vector<RCError> records = rc::control::test::drainErrors();
        if (c.expected != Task::ParameterMismatch) continue;
        // The variable operation's reason reaches the record naming the call.
        ASSERT_EQ(records.size(), 1u) << c.name;
        EXPECT_NE(records[0].compose().find("No such variable (set_system_value_"), std::string::npos)
            << records[0].compose();
    }

    EXPECT_TRUE(stored("flag").boolValue) << "the mismatched number left the bool as set";
    EXPECT_EQ(stored("flag").doubleValue, 0.0);
    EXPECT_EQ(stored("speed").doubleValue, -1.0);
    EXPECT_EQ(stored("speed").strValue, "");
    EXPECT_EQ(stored("label").strValue, "b c");
    EXPECT_EQ(stored("offsets").listValue, (std::vector<double>{4.0, 5.0}));
    EXPECT_TRUE(stored("on", "weld").boolValue);
    Variable::Data none;
    EXPECT_FALSE(fs_->getVariable()->copyValue("missing", none)) << "a setter never creates a variable";

    // A stored -1.0 reads like a missing variable.
    EXPECT_EQ(handler_.get_system_value_double("speed"), -1.0);
    // After a number was set, the bool field of that variable is false.
    EXPECT_FALSE(handler_.get_system_value_bool("speed"));
}

}  // namespace
}  // namespace rc::rpc
