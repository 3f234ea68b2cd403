// Setting a variable's current value as every channel does: the project's
// store and a plug-in domain by dotted name, the refusal of a variable that
// does not exist (nothing added), and the store's own refusal of another
// type code (its record 2306, the value kept).
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <memory>
#include <string>

#include "control/filesystem/FileSystem.h"
#include "control/filesystem/PluginVariable.h"
#include "control/filesystem/Variable.h"
#include "control/task/manage/test/ManageTestSupport.h"
#include "control/task/variable/VariableOperations.h"

namespace rc::control {
namespace {

// Fills just the current value; the initial one keeps its default. The tests use it both to add a
// variable and as the new value to set.
std::shared_ptr<Variable::Data> number(double v) {
    auto d = std::make_shared<Variable::Data>();
    d->type = 1;
    d->doubleValue = v;
    return d;
}

std::shared_ptr<Variable::Data> text(const std::string& v) {
    auto d = std::make_shared<Variable::Data>();
    d->type = 2;
    d->strValue = v;
    return d;
}

// The stores belong to the one FileSystem instance of the process, so they are emptied before and
// after each test to keep variables from leaking into the next.
class VariableOperationsTest : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    void clear() {
        rapidjson::Document none;
        // A fresh rapidjson document is null; parsing {} makes it the empty object that the stores
        // load.
        none.Parse("{}");
        fs->getVariable()->fromDom(none);
        fs->getPluginVariable()->fromDom(none);
        // Throws away the codes recorded so far, so that a later drain shows what the test itself
        // caused.
        manage_test::drainedCodes();
    }
    // Reads through the store's copy. -999.0 stands for no store or no such variable and is not
    // used as a value by any test here.
    double current(const std::string& name) {
        const FoundVariable f = findVariable(name);
        Variable::Data v;
        return f.store && f.store->copyValue(f.inner, v) ? v.doubleValue : -999.0;
    }

    std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
};

TEST_F(VariableOperationsTest, TheCurrentValueOfAnExistingVariableOnly) {
    ASSERT_EQ(fs->getVariable()->addValue("speed", number(1.5)), 0);
    ASSERT_TRUE(findVariable("weld.gap").store) << "a dotted name resolves to its plug-in domain";
    ASSERT_EQ(findVariable("weld.gap").store->addValue("gap", number(0.2)), 0);
    // Drained again after the setup, so the final check for no records covers the loop alone.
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
        // Starts at -1 so that a 0 must come from the call. It is checked just for names that were
        // found, because a refusal leaves it untouched.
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

// The same variable first accepts a number and then refuses a text, which ties the refusal to the
// type code and not to the name.
TEST_F(VariableOperationsTest, AnotherTypeCodeIsTheStoresRefusal) {
    ASSERT_EQ(fs->getVariable()->addValue("count", number(0.0)), 0);
    int answer = -1;
    OperationRefusal why;
    ASSERT_TRUE(setVariableValue("count", number(3.0), answer, why));
    ASSERT_EQ(answer, 0);
    manage_test::drainedCodes();
    // Still true, because the variable exists; the store's refusal shows in `answer`, and 3.0
    // stays the current value.
    EXPECT_TRUE(setVariableValue("count", text("three"), answer, why));
    EXPECT_NE(answer, 0);
    EXPECT_EQ(current("count"), 3.0);
    const std::vector<std::uint32_t> codes = manage_test::drainedCodes();
    // Compares the low 16 bits and ignores whatever the upper half of the code holds.
    EXPECT_TRUE(std::any_of(codes.begin(), codes.end(),
                            [](std::uint32_t c) { return (c & 0xFFFFu) == Variable::kSetError; }))
        << "the store's record";
}

}  // namespace
}  // namespace rc::control
