// The "property" script library in a real script host: the initial values,
// script forms and stored forms of the twelve types (poses in metres and
// radians against millimetres and degrees), the refusals, the copies'
// budget and the stop of a long read, the containers' sharing and
// membership, observers, collection, and which hosts have the library.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ScriptTestHost.h"
#include "common/Observer.h"
#include "common/Property.h"
#include "control/compiler/LuaPattern.h"
#include "control/compiler/RobotCompiler.h"
#include "control/compiler/RobotCompilerHelp.h"
#include "control/program/ProgramHostLinks.h"
#include "control/script/PropertyInit.h"
#include "control/channels/scriptlib/PropertyScript.h"
#include "control/channels/scriptlib/ScriptLibrary.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using v::common::Pose2D;
using v::common::Pose3D;
using v::common::Property;
using v::common::PropertyBase;
using v::common::PropertyList;
using v::common::PropertyMap;

// The pose test builds its expected text from this constant and prints it with 17 digits, so it
// has to be the very double the library converts with; a constant rounded otherwise could fail in
// the last digit.
constexpr double kPi = v::mbl::PI;

// Lua calls plain C functions that can capture nothing, so the script functions below and the test
// bodies meet in these four globals. They outlive a single test, which is why the fixture empties
// them.
std::vector<std::string> g_seen;
// Strong references: a property kept here stays alive after the script has failed or ended, in the
// order of the keep() calls, which the tests use as indices.
std::vector<std::shared_ptr<PropertyBase>> g_kept;
// Filled by the test before it runs the script; the script then reaches entry 0 as give(1).
std::vector<std::shared_ptr<PropertyBase>> g_given;
// Weak, so that watching a property does not itself keep it alive and spoil what alive() reports.
std::vector<std::weak_ptr<PropertyBase>> g_watched;

// Numbers in full precision with their subtype, so that 2 and 2.0 differ.
int seen(lua_State* L) {
    // One call makes one entry, its arguments joined by spaces: seen(true, nil) would be recorded
    // as "true nil". The expected vectors therefore count calls, not values.
    g_seen.push_back(test::describeArguments(L, test::NumberText::kFull));
    return 0;
}

// keep(p): the test keeps the object's property to look at it afterwards.
int keep(lua_State* L) {
    g_kept.push_back(checkPropertyObject(L, 1));
    return 0;
}

// give(i): a Property object for the test's property i (from 1).
int give(lua_State* L) {
    // Lua counts from 1 and the vector from 0. An index of 0 turns into the largest size_t, so
    // at() throws instead of reading outside the vector.
    pushPropertyObject(L, g_given.at(static_cast<std::size_t>(luaL_checkinteger(L, 1) - 1)));
    return 1;
}

// forget(): the test lets go of the properties it gave.
int forget(lua_State*) {
    g_given.clear();
    return 0;
}

// alive(i): whether anyone still holds the property watched at i (from 1).
int alive(lua_State* L) {
    lua_pushboolean(L, g_watched.at(static_cast<std::size_t>(luaL_checkinteger(L, 1) - 1)).expired() ? 0 : 1);
    return 1;
}

// Records the address of the sender of each notification, so a test can check who notified, how
// often and in which order. It holds a reference to the caller's vector, which must outlive the
// last notification.
class CountingObserver : public v::common::Observer {
public:
    explicit CountingObserver(std::vector<void*>& senders) : Observer("counting"), senders_(senders) {}
    void update(std::shared_ptr<void> data, std::shared_ptr<PropertyMap>) override { senders_.push_back(data.get()); }

private:
    std::vector<void*>& senders_;
};

// T must be exactly the type the property was made with: the cast gives null for any other, and
// the throw then fails the test with a message instead of following a null pointer. The result is
// a reference, so the property has to stay held, as g_kept or g_given do, while it is read.
template <typename T>
const T& valueOf(const std::shared_ptr<PropertyBase>& p) {
    const auto typed = std::dynamic_pointer_cast<Property<T>>(p);
    if (!typed) throw std::logic_error("kept property of another type");
    return typed->getValue();
}

// For containers only: a map or list is held through a shared pointer, so its size is read from
// the container itself, including members added after the property was made.
template <typename C>
std::size_t membersOf(const std::shared_ptr<PropertyBase>& p) {
    const auto typed = std::dynamic_pointer_cast<Property<C>>(p);
    if (!typed) throw std::logic_error("kept property of another type");
    return typed->getValuePtr()->size();
}

// The two sides of a list copy's budget: as many members as it holds, and
// one more.
struct BudgetRow {
    const char* name;
    // The length of the list the script builds, not a number of bytes.
    std::size_t entries;
    bool refused;
};
// `fits` is the budget divided by the cost of one member, rounded down, so `fits` members stay
// within the limit and `fits + 1` are past it. The two rows pin the limit to a single member.
std::vector<BudgetRow> budgetRows(std::size_t fits) {
    return {{"one member past the budget", fits + 1, true}, {"as many as the budget holds", fits, false}};
}

// What setValue, called as a method, says of a list whose copy passes
// `limit` bytes: the value is the interpreter's argument #1.
std::string budgetRefusal(std::size_t limit) {
    // Lua leaves the object before the colon out of its count of arguments, so the list, second on
    // the stack, is reported as #1.
    return "bad argument #1 to 'setValue' (at most " + std::to_string(limit) + " bytes of values expected)";
}

class PropertyScriptTest : public test::ScriptLibraryTest {
protected:
    // This hides the base fixture's static function of the same name, and GoogleTest calls only
    // this one; without the explicit call to the base its preparation would be skipped.
    static void SetUpTestSuite() {
        registerPropertyTypes();
        test::ScriptLibraryTest::SetUpTestSuite();
    }
    void SetUp() override {
        g_seen.clear();
        g_kept.clear();
        g_given.clear();
        g_watched.clear();
    }
    // Lets go of the properties as soon as a test ends, failed or not, so none lives on into the
    // next one. The other two globals own no property.
    void TearDown() override {
        g_kept.clear();
        g_given.clear();
    }

    // Runs the program in a host with the test functions added. In the outcome, result 0 is a
    // normal end, 1 an error of the interpreter and -1 a script error or a stop. `libraries` false
    // leaves the property library out; `prepare` is handed the host, for a test that must set
    // something on it.
    static test::ScriptOutcome run(const std::string& program, bool libraries = true,
                                   std::function<void(compiler::RobotCompiler&)> prepare = {}) {
        test::ScriptRunSetup setup;
        if (libraries) setup.preOpen = registerPropertyLib;
        setup.prepare = std::move(prepare);
        setup.functions = {{"seen", seen}, {"keep", keep}, {"give", give}, {"alive", alive}, {"forget", forget}};
        return test::runScript(program, setup);
    }
};

TEST_F(PropertyScriptTest, EachTypeStartsAtItsInitialValueAndReadsBackWhatWasSet) {
    struct Case {
        const char* type;
        const char* value;  // Lua text of the value set
        // What seen() records for the first getValue, before anything is set; `after` is the same
        // for the read following setValue.
        const char* initial;
        const char* after;
    };
    // An Int drops the fraction towards zero (2.9 gives 2, -2.9 gives -2) and comes back as a Lua
    // float, hence "float 2" and not "int 2"; IntList does the same for its elements. The pose
    // rows cross the units twice, metres to millimetres and back, and the 17 digits show that
    // these values return unchanged to the last bit.
    const std::vector<Case> cases = {
        {"String", "'abc'", "''", "'abc'"},
        {"Int", "2.9", "float 0", "float 2"},
        {"Int", "-2.9", "float 0", "float -2"},
        {"Int", "7", "float 0", "float 7"},
        {"Bool", "true", "false", "true"},
        {"Double", "2.5", "float 0", "float 2.5"},
        {"Double", "3", "float 0", "float 3"},
        {"StringList", "{'a', '', 'c'}", "{}", "{'a','','c'}"},
        {"DoubleList", "{1.5, 2}", "{}", "{float 1.5,float 2}"},
        {"IntList", "{1.9, -1.9, 3}", "{}", "{float 1,float -1,float 3}"},
        {"BoolList", "{true, false}", "{}", "{true,false}"},
        {"Pose3D", "{0.1, 0.2, 0.3, 3.141592653589793, 0, 0}", "{float 0,float 0,float 0,float 0,float 0,float 0}",
         "{float 0.10000000000000001,float 0.20000000000000001,float 0.29999999999999999,float "
         "3.1415926535897931,float 0,float 0}"},
        {"Pose3DList", "{{1, 0, 0, 0, 0, 0}, {0, 0, 0.5, 0, -1.5, 0}}", "{}",
         "{{float 1,float 0,float 0,float 0,float 0,float 0},{float 0,float 0,float 0.5,float 0,float -1.5,float 0}}"},
        // An empty table stores an empty list.
        {"StringList", "{}", "{}", "{}"},
        {"Pose3DList", "{}", "{}", "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " set to " + c.value);
        g_seen.clear();
        const std::string program = std::string("local p = property.new('") + c.type +
                                    "', 'n')\n"
                                    "seen(p:getValue())\n"
                                    "p:setValue(" +
                                    c.value + ")\nseen(p:getValue())\n";
        const test::ScriptOutcome out = run(program);
        ASSERT_EQ(out.result, 0) << out.text;
        EXPECT_EQ(g_seen, (std::vector<std::string>{c.initial, c.after}));
    }
}

// Stored in millimetres and degrees, read in metres and radians; the two
// integers after the coordinates are those of a new pose.
TEST_F(PropertyScriptTest, PosesAreStoredInMillimetresAndDegrees) {
    // The last two members, type 3 and r_type 4, differ from those of a new pose. The script's
    // table is expected to hold six numbers, so neither may show up in it.
    auto stored = std::make_shared<Property<Pose3D>>("given", "", Pose3D{1500, -250, 40, 90, -45, 30, 3, 4});
    g_given = {stored};
    const test::ScriptOutcome out = run(
        "local p = property.new('Pose3D', 'p') keep(p)\n"
        "p:setValue({0.1, 0.2, 0.3, 3.141592653589793, 0, 0})\n"
        "local l = property.new('Pose3DList', 'l') keep(l)\n"
        "l:setValue({{0.1, 0.2, 0.3, 3.141592653589793, 0, 0}, {-1, 0, 0, 0, 0, -1.5707963267948966}})\n"
        "seen(give(1):getValue())\n"
        "keep(property.new('Pose3D', 'fresh'))\n");
    ASSERT_EQ(out.result, 0) << out.text;
    // The checks below index g_kept in the order of the keep() calls: the pose, the list, the
    // untouched pose.
    ASSERT_EQ(g_kept.size(), 3u);

    const Pose3D& p = valueOf<Pose3D>(g_kept[0]);
    // 0.1 m times 1000 is 100 and pi becomes 180 degrees. The scaling may round, so these compare
    // within a few units in the last place; the zeros stay exact and are compared exactly.
    EXPECT_DOUBLE_EQ(p.x, 100);
    EXPECT_DOUBLE_EQ(p.y, 200);
    EXPECT_DOUBLE_EQ(p.z, 300);
    EXPECT_DOUBLE_EQ(p.rx, 180);
    EXPECT_EQ(p.ry, 0);
    EXPECT_EQ(p.rz, 0);
    // The script gives six numbers only, so a set pose gets the same two integers as one that was
    // never set, which the third kept property confirms.
    EXPECT_EQ(p.type, 0);
    EXPECT_EQ(p.r_type, 1);

    const std::vector<Pose3D>& l = valueOf<std::vector<Pose3D>>(g_kept[1]);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_DOUBLE_EQ(l[0].rx, 180);
    EXPECT_DOUBLE_EQ(l[1].x, -1000);
    EXPECT_DOUBLE_EQ(l[1].rz, -90);
    EXPECT_EQ(l[1].type, 0);
    EXPECT_EQ(l[1].r_type, 1);

    const Pose3D& fresh = valueOf<Pose3D>(g_kept[2]);
    EXPECT_EQ(fresh.type, 0);
    EXPECT_EQ(fresh.r_type, 1);

    // 1500 mm = 1.5 m, 90 deg = pi/2, -45 deg = -pi/4, 30 deg = pi/6, each
    // as stored / 180 * pi.
    char want[256];
    // The expression keeps the order stored / 180 * pi. Multiplying by a ready-made pi / 180 can
    // round differently, and %.17g would show the difference.
    std::snprintf(want, sizeof want,
                  "{float 1.5,float -0.25,float 0.040000000000000001,float %.17g,float %.17g,float %.17g}",
                  90.0 / 180.0 * kPi, -45.0 / 180.0 * kPi, 30.0 / 180.0 * kPi);
    EXPECT_EQ(g_seen, std::vector<std::string>{want});
}

// An unknown type name raises no error: what the script gets back is the name it passed, so seen()
// records 'v' and not a Property object. Names are matched with their case, so 'int' is unknown
// too.
TEST_F(PropertyScriptTest, OtherTypeNamesMakeNothingAndHaveNoScriptForm) {
    // The script cannot make a Pose2D property, but C++ can hand it one. Reading it then gives
    // nil, and setting it is ignored without an error, so theta is still 3 at the end.
    g_given = {std::make_shared<Property<Pose2D>>("flat", "", Pose2D{1, 2, 3})};
    const test::ScriptOutcome out = run(
        "seen(property.new('Vector3D', 'v'))\n"
        "seen(property.new('Pose2D', 'w'))\n"
        "seen(property.new('RPY', 'r'))\n"
        "seen(property.new('int', 'lower case'))\n"
        "local flat = give(1)\n"
        "seen(flat:getValue())\n"
        "flat:setValue('anything')\n"
        "seen(flat:getValue())\n");
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(g_seen, (std::vector<std::string>{"'v'", "'w'", "'r'", "'lower case'", "nil", "nil"}));
    const Pose2D& flat = valueOf<Pose2D>(g_given[0]);
    EXPECT_EQ(flat.theta, 3);
}

TEST_F(PropertyScriptTest, RefusalsNameTheArgumentAndLeaveTheValueUnchanged) {
    struct Case {
        const char* label;
        const char* type;
        const char* value;     // Lua text of the value set
        const char* message;   // part of the error text
    };
    // The integer rows sit right at the edge: 2^31 is one above the range and -2^31 - 1 one below.
    // The __len rows claim lengths whose low 32 bits equal the true one: 4294967299 cut to 32 bits
    // is 3, and 4294967302 and -4294967290 both become 6, so a length narrowed before its check
    // would be accepted. In "element 2.3", 2 is the entry of the list and 3 the number within it.
    const std::vector<Case> cases = {
        {"a text is no number", "Int", "'5'", "number expected, got string"},
        {"a number is no text", "String", "5", "string expected, got number"},
        {"a number is no boolean", "Bool", "1", "boolean expected, got number"},
        {"a text is no Double", "Double", "'2.5'", "number expected, got string"},
        {"no value", "Double", "", "number expected, got no value"},
        {"a list takes a table", "DoubleList", "1", "table expected, got number"},
        {"a bad text element", "StringList", "{'a', 1}", "string expected at element 2, got number"},
        {"a bad number element", "IntList", "{1, 'x'}", "number expected at element 2, got string"},
        {"a bad boolean element", "BoolList", "{true, 0}", "boolean expected at element 2, got number"},
        {"a hole is a bad element", "DoubleList", "setmetatable({}, {__len = function() return 1 end})",
         "number expected at element 1, got nil"},
        {"an Int beyond 32 bits", "Int", "2^31", "32-bit integer range"},
        {"an Int of no number", "Int", "0/0", "32-bit integer range"},
        {"an IntList element beyond 32 bits", "IntList", "{1, -2^31 - 1}", "32-bit integer range at element 2"},
        {"a pose of 5 numbers", "Pose3D", "{1, 2, 3, 4, 5}", "Parameter mismatch"},
        {"a pose of 7 numbers", "Pose3D", "{1, 2, 3, 4, 5, 6, 7}", "Parameter mismatch"},
        {"a pose with a text", "Pose3D", "{1, 2, 3, 4, 5, 'x'}", "number expected at element 6, got string"},
        {"a pose is a table", "Pose3D", "'pose'", "table expected, got string"},
        {"a pose list entry of 5 numbers", "Pose3DList", "{{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5}}", "Parameter mismatch"},
        {"a pose list entry that is no table", "Pose3DList", "{5}", "table expected at element 1, got number"},
        {"a pose list entry with a text", "Pose3DList", "{{1, 2, 3, 4, 5, 6}, {1, 2, 'z', 4, 5, 6}}",
         "number expected at element 2.3, got string"},
        // A length past what an int counts, stated by __len, is no other length.
        {"an IntList claiming 2^32 + 3 elements", "IntList",
         "setmetatable({1, 2, 3}, {__len = function() return 4294967299 end})",
         "at most 2147483647 elements expected, got 4294967299"},
        {"a pose claiming 2^32 + 6 numbers", "Pose3D",
         "setmetatable({1, 2, 3, 4, 5, 6}, {__len = function() return 4294967302 end})",
         "at most 2147483647 elements expected, got 4294967302"},
        {"a pose list entry claiming 2^32 + 6 numbers", "Pose3DList",
         "{setmetatable({1, 2, 3, 4, 5, 6}, {__len = function() return 4294967302 end})}",
         "at most 2147483647 elements expected at element 1, got 4294967302"},
        {"a pose claiming 6 - 2^32 numbers", "Pose3D",
         "setmetatable({1, 2, 3, 4, 5, 6}, {__len = function() return -4294967290 end})", "Parameter mismatch"},
        {"a map takes a map object", "PropertyMap", "{}", "Property expected, got table"},
        {"a map takes no other property", "PropertyMap", "property.new('Int', 'i')", "PropertyMap expected, got Int"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        g_seen.clear();
        g_kept.clear();
        const std::string program = std::string("local p = property.new('") + c.type +
                                    "', 'n') keep(p)\n"
                                    "seen(p:getValue())\n"
                                    "p:setValue(" +
                                    c.value + ")\nseen('not reached')\n";
        const test::ScriptOutcome out = run(program);
        // Only "not 0" is asked, because the table mixes the interpreter's argument errors with
        // script errors such as "Parameter mismatch", whose results differ.
        EXPECT_NE(out.result, 0);
        EXPECT_NE(out.text.find(c.message), std::string::npos) << out.text;
        EXPECT_NE(out.text.find(":3:"), std::string::npos) << "the line of the call: " << out.text;
        // One entry proves that the first read ran and that the line after the refused call did
        // not.
        ASSERT_EQ(g_seen.size(), 1u);
        // Copied out because g_seen is emptied before the second run, which reads the same
        // property through another object.
        const std::string before = g_seen[0];
        // Read again through a fresh object: unchanged.
        g_given = {g_kept.at(0)};
        g_seen.clear();
        ASSERT_EQ(run("seen(give(1):getValue())").result, 0);
        EXPECT_EQ(g_seen, std::vector<std::string>{before});
    }
}

// A pose list whose entries are all one pose table costs the script a
// reference per entry, while the property keeps a whole pose for each: the
// copy stays within the script's budget (16 MiB here), and a refused one
// leaves the value as it was.
TEST_F(PropertyScriptTest, APoseListOfOneSharedEntryIsCopiedWithinTheScriptsBudget) {
    constexpr int kMib = 16;
    // Has to exist before the first run and stay in scope for both rows, as the scripts run under
    // this budget.
    const test::ScriptBudgetSetting budget(kMib);
    const std::size_t limit = kMib * test::ScriptBudgetSetting::kMib;
    // Only whole poses count: fits * sizeof(Pose3D) is at most the limit, and one more pose
    // exceeds it.
    const std::size_t fits = limit / sizeof(Pose3D);
    for (const BudgetRow& c : budgetRows(fits)) {
        SCOPED_TRACE(c.name);
        g_kept.clear();
        // A single pose of 9 m is set first, so that a refused copy can be told from one that
        // emptied or partly replaced the list. The large list then repeats the one table e in
        // every place.
        const test::ScriptOutcome out = run(
            "local p = property.new('Pose3DList', 'n') keep(p) p:setValue({{9, 9, 9, 0, 0, 0}})\n"
            "local e = {1, 2, 3, 0, 0, 0} local t = {} for i = 1, " +
            std::to_string(c.entries) + " do t[i] = e end p:setValue(t)\n");
        ASSERT_EQ(g_kept.size(), 1u);
        const auto kept = std::dynamic_pointer_cast<Property<std::vector<Pose3D>>>(g_kept[0]);
        ASSERT_TRUE(kept);
        const std::vector<Pose3D> value = kept->getValue();
        if (c.refused) {
            // The refusal arrives as the interpreter's argument error, not as a script error,
            // which would give -1.
            EXPECT_EQ(out.result, 1);
            EXPECT_NE(out.text.find(budgetRefusal(limit)), std::string::npos) << out.text;
            ASSERT_EQ(value.size(), 1u);
            EXPECT_DOUBLE_EQ(value[0].x, 9000);  // kept in millimetres
        } else {
            EXPECT_EQ(out.result, 0) << out.text;
            ASSERT_EQ(value.size(), c.entries);
            // The last entry is checked because it is the one a copy cut short would miss: 3 m is
            // stored as 3000 mm.
            EXPECT_DOUBLE_EQ(value.back().z, 3000);
        }
    }
}

// A text list whose elements are all one long text costs the script a
// reference per element, while the property keeps a copy of each: the copy
// stays within the script's budget (16 MiB here), each element counted as
// its place in the list and its bytes, and a refused one leaves the value
// as it was.
TEST_F(PropertyScriptTest, ATextListOfOneSharedTextIsCopiedWithinTheScriptsBudget) {
    constexpr int kMib = 16;
    const test::ScriptBudgetSetting budget(kMib);
    const std::size_t limit = kMib * test::ScriptBudgetSetting::kMib;
    const std::size_t text = test::ScriptBudgetSetting::kMib;
    // Sixteen texts of 1 MiB would fill the 16 MiB by themselves, so with their places in the list
    // added only 15 fit and the 16th is refused. The limit is on the copy alone: 15 copies plus
    // the script's own text of 1 MiB would already pass it, yet that row must succeed.
    const std::size_t fits = limit / (sizeof(std::string) + text);
    for (const BudgetRow& c : budgetRows(fits)) {
        SCOPED_TRACE(c.name);
        g_kept.clear();
        const test::ScriptOutcome out =
            run("local p = property.new('StringList', 'n') keep(p) p:setValue({'before'})\n"
                "local s = string.rep('x', " +
                std::to_string(text) + ") local t = {} for i = 1, " + std::to_string(c.entries) +
                " do t[i] = s end p:setValue(t)\n");
        ASSERT_EQ(g_kept.size(), 1u);
        const std::vector<std::string>& value = valueOf<std::vector<std::string>>(g_kept[0]);
        if (c.refused) {
            EXPECT_EQ(out.result, 1);
            EXPECT_NE(out.text.find(budgetRefusal(limit)), std::string::npos) << out.text;
            ASSERT_EQ(value.size(), 1u);
            EXPECT_EQ(value[0], "before");
        } else {
            EXPECT_EQ(out.result, 0) << out.text;
            ASSERT_EQ(value.size(), c.entries);
            // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of a
            // megabyte each.
            EXPECT_TRUE(value.back() == std::string(text, 'x'));
        }
    }
}

// Reading a long list asks the stop as it goes: with the owner's stop
// asked (which only such long reads look at; the hook sees the host's own
// flag), a list of more elements than a stop check's steps ends the program
// in the midst of setValue, the value untouched.
TEST_F(PropertyScriptTest, ALongListIsReadUntilAStop) {
    // Three times the steps between two stop checks, so the reading passes a check well before the
    // end of the list whatever the step at which the count begins.
    constexpr int kElements = 3 * compiler::LuaPattern::kStopCheckSteps;
    // Each list type is tried on its own, so that none can read its elements without asking for
    // the stop. The Pose3DList row uses the table e that the program defines for every type.
    struct Case {
        const char* type;
        const char* element;  // Lua text of every element
    } const cases[] = {
        {"StringList", "'x'"},
        {"DoubleList", "1.5"},
        {"BoolList", "true"},
        {"IntList", "7"},
        {"Pose3DList", "e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        g_kept.clear();
        g_seen.clear();
        const test::ScriptOutcome out = run(
            std::string("local p = property.new('") + c.type +
                "', 'n') keep(p)\n"
                "local e = {1, 2, 3, 0, 0, 0} local t = {} for i = 1, " +
                std::to_string(kElements) + " do t[i] = " + c.element + " end\np:setValue(t)\nseen('after')\n",
            true, [](compiler::RobotCompiler& host) {
                // The probe answers yes from the first question on, so the first check that asks
                // it ends the run.
                host.getRobotCompilerHelp()->setStopProbe([](void*) { return true; }, nullptr);
            });
        // Result and number are both -1 here: the program ended early, but no error was recorded.
        // A script error would carry a number of its own, such as 0 or 1.
        EXPECT_EQ(out.result, -1) << out.text;
        EXPECT_EQ(out.number, -1) << "a stop is no script error: " << out.text;
        EXPECT_TRUE(g_seen.empty());
        ASSERT_EQ(g_kept.size(), 1u);
        g_given = {g_kept[0]};
        // This second run gets no probe, so it can read the list to its end. The length operator
        // gives an integer, hence "int 0" for the list that was never filled.
        ASSERT_EQ(run("seen(#give(1):getValue())").result, 0);
        EXPECT_EQ(g_seen, std::vector<std::string>{"int 0"});
    }
}

TEST_F(PropertyScriptTest, ArgumentsAreCheckedByExactKind) {
    struct Case {
        const char* call;
        const char* message;
    };
    // Lua's usual string check would accept a number and convert it; here 1 and 2 are refused as
    // names. In the getValue row the call is written with a point, so the plain table takes the
    // place of the object.
    const std::vector<Case> cases = {
        {"property.new(1, 'n')", "bad argument #1 to 'new' (string expected, got number)"},
        {"property.new('Int', 2)", "bad argument #2 to 'new' (string expected, got number)"},
        {"property.new('Int')", "bad argument #2 to 'new' (string expected, got no value)"},
        {"property.new('Int', 'n').getValue({})", "Property expected, got table"},
        {"property.new('PropertyMap', 'm'):getProperty(1)", "string expected, got number"},
        {"property.new('PropertyMap', 'm'):addProperty('child')", "Property expected, got string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        const test::ScriptOutcome out = run(c.call);
        EXPECT_NE(out.result, 0);
        EXPECT_NE(out.text.find(c.message), std::string::npos) << out.text;
    }
}

TEST_F(PropertyScriptTest, OnlyMapsAndListsHaveMembers) {
    for (const char* call : {"getProperty('x')", "addProperty(property.new('Int', 'x'))"}) {
        for (const char* type : {"String", "Int", "Pose3DList"}) {
            SCOPED_TRACE(std::string(type) + ":" + call);
            const test::ScriptOutcome out =
                run(std::string("\nlocal p = property.new('") + type + "', 'n')\np:" + call);
            EXPECT_NE(out.result, 0);
            EXPECT_NE(out.text.find(":3: Property is not PropertyMap or PropertyList"), std::string::npos) << out.text;
        }
    }
}

TEST_F(PropertyScriptTest, ContainersYieldThemselvesAndShareTheirMembers) {
    // Asking for a member that is not there gives nil, not an error. l:setValue(5) is there to
    // show that setting a list property does nothing: no error, and its two members remain. d is
    // added to m only after other took m's value, so finding d through other proves sharing and
    // not a copy.
    const test::ScriptOutcome out = run(
        "local m = property.new('PropertyMap', 'm') keep(m)\n"
        "local l = property.new('PropertyList', 'l') keep(l)\n"
        "seen(rawequal(m:getValue(), m), rawequal(l:getValue(), l))\n"
        "seen(m:getProperty('c'), l:getProperty('c'))\n"
        "local c = property.new('Double', 'c') keep(c)\n"
        "m:addProperty(c) m:addProperty(c)\n"
        "l:addProperty(c) l:addProperty(c)\n"
        "local viaMap = m:getProperty('c') keep(viaMap)\n"
        "viaMap:setValue(4.5)\n"
        "seen(c:getValue(), l:getProperty('c'):getValue())\n"
        "l:setValue(5)\n"
        "local other = property.new('PropertyMap', 'other') keep(other)\n"
        "other:setValue(m)\n"
        "local d = property.new('Int', 'd')\n"
        "m:addProperty(d)\n"
        "seen(other:getProperty('d') ~= nil, other:getProperty('c'):getValue())\n");
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(g_seen, (std::vector<std::string>{"true true", "nil nil", "float 4.5 float 4.5", "true float 4.5"}));
    // In order: m, l, c, viaMap, other.
    ASSERT_EQ(g_kept.size(), 5u);
    EXPECT_EQ(g_kept[3], g_kept[2]) << "getProperty shares the member itself";
    // Adding c twice leaves one entry in the map, and d makes two; the list keeps both additions
    // of c and never gets d.
    EXPECT_EQ(membersOf<PropertyMap>(g_kept[0]), 2u) << "a map holds c once (and d)";
    EXPECT_EQ(membersOf<PropertyList>(g_kept[1]), 2u) << "a list holds c twice";
    // Compares the addresses of the two containers: equal contents would not be enough.
    EXPECT_EQ(std::dynamic_pointer_cast<Property<PropertyMap>>(g_kept[4])->getValuePtr(),
              std::dynamic_pointer_cast<Property<PropertyMap>>(g_kept[0])->getValuePtr())
        << "setValue of a map shares the other map";
}

TEST_F(PropertyScriptTest, SettingAValueNotifiesTheObserversWithThePropertyAsSender) {
    std::vector<void*> senders;
    auto text = std::make_shared<Property<std::string>>("t", "", "");
    auto list = std::make_shared<Property<std::vector<int>>>("l", "", std::vector<int>{});
    auto pose = std::make_shared<Property<Pose3D>>("p", "", Pose3D{});
    auto map = std::make_shared<Property<PropertyMap>>("m", "", std::make_shared<PropertyMap>("m"));
    // Each observer is made in the call and held by nothing else here, so the property it is
    // attached to has to keep it alive.
    for (const std::shared_ptr<PropertyBase>& p : std::vector<std::shared_ptr<PropertyBase>>{text, list, pose, map})
        p->attach(std::make_shared<CountingObserver>(senders));
    g_given = {text, list, pose, map};
    // Each setValue is one notification however many elements it brings: the list of two and the
    // pose of six numbers count once each. The five calls therefore give four senders.
    const test::ScriptOutcome out = run(
        "give(1):setValue('x')\n"
        "give(2):setValue({1, 2})\n"
        "give(3):setValue({0, 0, 0, 0, 0, 0})\n"
        "give(4):addProperty(property.new('Int', 'i'))\n"
        "give(4):setValue(property.new('PropertyMap', 'n'))\n");
    ASSERT_EQ(out.result, 0) << out.text;
    // Adding a member tells the map's observers nothing.
    EXPECT_EQ(senders, (std::vector<void*>{text.get(), list.get(), pose.get(), map.get()}));
}

TEST_F(PropertyScriptTest, CollectingAnObjectReleasesOnlyItsOwnReference) {
    auto member = std::make_shared<Property<double>>("c", "", 1.0);
    auto map = std::make_shared<Property<PropertyMap>>("m", "", std::make_shared<PropertyMap>("m"));
    // Added straight to the container, so that after the resets below the map is the member's only
    // holder and g_given the map's.
    map->getValuePtr()->add(member);
    g_given = {map};
    g_watched = {map, member};
    map.reset();
    member.reset();
    // From forget() on, the script's objects are the only holders.
    const test::ScriptOutcome out = run(
        "local m = give(1)\n"
        "local c = m:getProperty('c')\n"
        "forget()\n"
        "m = nil collectgarbage() collectgarbage()\n"
        "seen(alive(1), alive(2), c:getValue())\n"
        "c = nil collectgarbage() collectgarbage()\n"
        "seen(alive(2))\n");
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(g_seen, (std::vector<std::string>{"false true float 1", "false"}));
}

// Lua runs a finalizer where no stop reaches it: a program must not put
// its own in place of the objects' collector, through the methods or the
// metatable; the methods and the collector still work. (A number stands in
// for the finalizer, which Lua would skip where the program's got through.)
TEST_F(PropertyScriptTest, TheCollectorIsOutOfAProgramsReach) {
    // Each pcall stands in its own parentheses to keep just its first result, so false means the
    // assignment raised an error. The fourth false is what getmetatable itself returns: the
    // metatable is hidden behind that value, so the script never gets the real table to change.
    const test::ScriptOutcome out = run(
        "local p = property.new('Int', 'n')\n"
        "local loop = 0\n"
        "seen((pcall(function() p.__index.__gc = loop end)), (pcall(function() getmetatable(p).__gc = loop end)),\n"
        "     (pcall(function() p.__gc = loop end)), getmetatable(p))\n"
        "p:setValue(3) seen(p:getValue())\n"
        "p = nil collectgarbage() collectgarbage()\n");
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(g_seen, (std::vector<std::string>{"false false false false", "float 3"}));
}

TEST_F(PropertyScriptTest, OnlyRobotProgramHostsHaveTheLibraries) {
    // Compares the function's address: hosts for robot programs take the library through this
    // link, while the runs in these tests are given the same function directly as preOpen.
    EXPECT_EQ(ProgramHostLinks::s_pre_open.load(), &registerPropertyLib);
    test::ScriptOutcome out = run(
        "seen(require('property') == property, require('component') == component)\n"
        "seen(type(property.new), type(component.new))\n");
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(g_seen, (std::vector<std::string>{"true true", "'function' 'function'"}));
    g_seen.clear();
    // With no preOpen the two names are unset globals, which Lua reads as nil without an error.
    out = run("seen(property, component)", false);
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(g_seen, std::vector<std::string>{"nil nil"});
}

TEST_F(PropertyScriptTest, ReadsAndWritesTraceTheTypeOnStandardOutput) {
    testing::internal::CaptureStdout();
    const test::ScriptOutcome out = run(
        "local p = property.new('Int', 'n')\n"
        "p:setValue(3) p:getValue()\n"
        "property.new('Pose3DList', 'l'):getValue()\n");
    // Fetched before any ASSERT, since fetching also ends the capture; an early return with the
    // capture still on would swallow the output that follows.
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(out.result, 0) << out.text;
    // The three lines must follow each other directly: one for the write and one for each read.
    // Making the second property falls between the second and third and must print nothing.
    EXPECT_NE(printed.find("type:Int\ntype:Int\ntype:Pose3DList\n"), std::string::npos) << printed;
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
