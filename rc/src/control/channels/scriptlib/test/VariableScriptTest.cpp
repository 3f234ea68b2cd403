// The variable, globals and work-cell getter script functions in a real
// script host: values of every type code read and written through a
// program, their refusals, the start-line rule, timer_end's list, print_G,
// set_debug and merge_tables, and the tool, work-object and base getters
// from the status snapshot and the work-cell.
#include <gtest/gtest.h>

#include <lua.hpp>
#include <rapidjson/document.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ScriptTestHost.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/PluginVariable.h"
#include "control/filesystem/Variable.h"
#include "control/filesystem/Workcell.h"
#include "control/model/StatusSnapshot.h"
#include "control/program/RunProgramTask.h"
#include "control/channels/scriptlib/FlowScript.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

// Global because the Lua callback below is a plain function without a fixture to reach. It is
// cleared in SetUp only, so the values of several runs in one test pile up, and later expectations
// repeat the earlier ones.
test::ScriptRecord<std::string> g_seen;

// seen(value): booleans, numbers ("float 2.0", "int 2"), strings, nil, and
// tables as "{" elements "}" (one level, then nested).
int seen(lua_State* L) {
    g_seen.add(test::describeValue(L, 1));
    return 0;
}

// Adds the host's debug mode at the end of the run to the common outcome. It starts as true, so
// the false that the set_debug test expects has to come from the host.
struct Outcome : test::ScriptOutcome {
    bool debugAfter = true;
};

// The fixture works on the documents of the FileSystem singleton, which all its tests share. They
// are therefore emptied both before and after each test. A test fills them with define, runs a
// program with run, and then compares what the program passed to seen with what the stores hold.
class VariableScriptTest : public test::ScriptLibraryTest {
protected:
    void SetUp() override {
        clearDocuments();
        g_seen.clear();
    }
    void TearDown() override {
        clearDocuments();
        setTimerVariableSink(nullptr);
    }
    // Loads an empty object into the project's variables and into the plugin domains. The errors
    // are drained last, so that anything the two loads report is gone as well and cannot show up
    // in a later test.
    void clearDocuments() {
        rapidjson::Document none;
        none.Parse("{}");
        fs->getVariable()->fromDom(none);
        fs->getPluginVariable()->fromDom(none);
        test::drainErrors();
    }
    // A variable of `type` in the project's document (or the named domain).
    void define(const std::string& json, const std::string& domain = std::string()) {
        // The argument is the inside of a JSON array, so one call can define several variables
        // separated by commas. A failed ASSERT leaves only this helper, not the test that called
        // it; the failure is still recorded.
        rapidjson::Document doc;
        doc.Parse(("{\"values\":[" + json + "]}").c_str());
        ASSERT_FALSE(doc.HasParseError()) << json;
        const std::shared_ptr<Variable> store =
            domain.empty() ? fs->getVariable() : fs->getPluginVariable()->getVariable(domain);
        // The text is read into a Variable of its own and then added entry by entry, so what an
        // earlier define stored in the same document is kept.
        Variable read;
        read.fromGenericValue(doc);
        for (const auto& e : read.getValueList()) ASSERT_EQ(store->addValue(e.first, e.second), 0);
    }
    static std::vector<std::string> seenValues() { return g_seen.all(); }

    // Runs the program in a host of its own; `startLine` sets the main
    // context's start-line marker (a program running forward to a block).
    static Outcome run(const std::string& program, const std::string& startLine = std::string()) {
        // The outcome is filled from two sides, by runScript itself and by the ended callback,
        // which holds it by reference. Both happen before this function returns, so the reference
        // stays valid.
        Outcome out;
        test::ScriptRunSetup setup;
        setup.startLine = startLine;
        setup.source = test::ScriptRunSetup::kHostsOwnSource;
        setup.debugOff = false;
        setup.functions = {{"seen", seen}};
        // The host is within reach only inside this callback, so its debug mode has to be copied
        // out here.
        setup.ended = [&](compiler::RobotCompiler& host) { out.debugAfter = host.getDebugMode(); };
        test::runScript(program, setup, out);
        return out;
    }

    std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
};

// Covers how each stored type reaches Lua. Types 1 and 10 give a number, always as a float even
// where the JSON holds 5; 8 gives a list, 7 a list of lists, 13 booleans and 14 strings. Type 20
// has no Lua form and reads as nil, without an error.
TEST_F(VariableScriptTest, GetValueGivesEachTypeCodesLuaForm) {
    define(R"({"name":"b","type":0,"valueInit":true},
              {"name":"n","type":1,"valueInit":5},
              {"name":"n10","type":10,"valueInit":-1.5},
              {"name":"s","type":2,"valueInit":"text"},
              {"name":"l","type":8,"valueInit":[1,2.5]},
              {"name":"ll","type":7,"valueInit":[[1,2],[3]]},
              {"name":"bl","type":13,"valueInit":[true,false]},
              {"name":"empty","type":13,"valueInit":[]},
              {"name":"sl","type":14,"valueInit":["a","b"]},
              {"name":"odd","type":20})");
    // Goes into the domain weld, so the script has to ask for weld.speed. The name weld.speed.max
    // reads the same 0.25: what follows the second dot does not count.
    define(R"({"name":"speed","type":1,"valueInit":0.25})", "weld");
    const Outcome out = run(
        "for _, name in ipairs({'b', 'n', 'n10', 's', 'l', 'll', 'bl', 'empty', 'sl', 'odd', 'weld.speed',"
        " 'weld.speed.max'}) do seen(get_value(name)) end");
    ASSERT_EQ(out.result, 0) << out.text;
    // One entry for each name, in the order of the ipairs loop.
    EXPECT_EQ(seenValues(), (std::vector<std::string>{"true", "float 5.0", "float -1.5", "'text'", "{float 1.0,float 2.5}",
                                                      "{{float 1.0,float 2.0},{float 3.0}}", "{true,false}", "{}",
                                                      "{'a','b'}", "nil", "float 0.25", "float 0.25"}));
}

// Uses codes the reading test leaves out, 9 for a number, 3 for a list and 6 for a list of lists,
// so the two tests together cover more of them. Every variable starts from a value that differs
// from the one written, so a write that did nothing would show.
TEST_F(VariableScriptTest, SetValueStoresTheCurrentValueAndGetValueReadsItBack) {
    define(R"({"name":"b","type":0,"valueInit":false,"desc":"kept"},
              {"name":"n","type":9,"valueInit":1},
              {"name":"s","type":2,"valueInit":"a"},
              {"name":"l","type":3,"valueInit":[]},
              {"name":"ll","type":6,"valueInit":[]},
              {"name":"bl","type":13,"valueInit":[]},
              {"name":"sl","type":14,"valueInit":[]})");
    define(R"({"name":"speed","type":1,"valueInit":0})", "weld");
    // Writing and reading happen in one run, and the integers written, such as 7, come back as
    // floats.
    const Outcome out = run(
        "set_value('b', true) set_value('n', 7) set_value('s', 'z') set_value('l', {1, 2, 3})\n"
        "set_value('ll', {{1}, {}, {2, 3}}) set_value('bl', {false, true}) set_value('sl', {'x'})\n"
        "set_value('weld.speed', 0.5)\n"
        "for _, name in ipairs({'b', 'n', 's', 'l', 'll', 'bl', 'sl', 'weld.speed'}) do seen(get_value(name)) end");
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(seenValues(),
              (std::vector<std::string>{"true", "float 7.0", "'z'", "{float 1.0,float 2.0,float 3.0}",
                                        "{{float 1.0},{},{float 2.0,float 3.0}}", "{false,true}", "{'x'}", "float 0.5"}));
    // The current value only: the initial value and the rest stay.
    const std::shared_ptr<Variable::Data> b = fs->getVariable()->findValue("b");
    EXPECT_TRUE(b->boolValue);
    EXPECT_FALSE(b->boolValueInit);
    EXPECT_EQ(b->desc, "kept");
    // The empty inner table keeps its place as an empty list, so the outer list still has three
    // entries.
    EXPECT_EQ(fs->getVariable()->findValue("ll")->listsValue,
              (std::vector<std::vector<double>>{{1.0}, {}, {2.0, 3.0}}));
}

// Each refused call has to do three things: end the program, carry the right error, and leave the
// variable document exactly as it was.
TEST_F(VariableScriptTest, RefusedCallsEndTheProgramWithTheirErrorAndChangeNothing) {
    define(R"({"name":"s","type":2,"valueInit":"a"},
              {"name":"l","type":3,"valueInit":[1]},
              {"name":"ll","type":6,"valueInit":[]},
              {"name":"sl","type":14,"valueInit":[]},
              {"name":"odd","type":20})");
    // One refused call and the outcome it should have; the two kinds of error differ in result.
    struct Case {
        const char* program;  // on line 2
        int result;           // -1 a script error, 1 the interpreter's argument error
        int number;
        const char* text;
    };
    // The last two cases go just over the budget of 268435456 bytes. In the first, 8192 doubles of
    // 8 bytes make 65536 bytes, and 4096 such lists would fit exactly, so 4097 are used. In the
    // second, 256 strings of 1048576 bytes would fit exactly, so 257 are used.
    const Case cases[] = {
        {"get_value('missing')", -1, 0, "doString:2: undefined variable"},
        {"get_value('')", -1, 0, "doString:2: undefined variable"},
        {"get_value('.s')", -1, 0, "doString:2: undefined variable"},
        {"get_value('weld.missing')", -1, 0, "doString:2: undefined variable"},
        {"get_value(5)", 1, 0, "bad argument #1 to 'get_value' (string expected, got number)"},
        {"get_value()", 1, 0, "bad argument #1 to 'get_value' (string expected, got no value)"},
        {"set_value('missing', 1)", -1, 0, "doString:2: undefined variable"},
        {"set_value(1, 1)", 1, 0, "bad argument #1 to 'set_value' (string expected, got number)"},
        {"set_value('s', 5)", 1, 0, "bad argument #2 to 'set_value' (string expected, got number)"},
        {"set_value('l', 5)", 1, 0, "bad argument #2 to 'set_value' (table expected, got number)"},
        {"set_value('l', {1, 'x'})", 1, 0, "bad argument #2 to 'set_value' (number expected in element 2, got string)"},
        {"set_value('ll', {{1}, 2})", 1, 0, "bad argument #2 to 'set_value' (table expected in element 2, got number)"},
        {"set_value('odd', 1)", -1, 2, "doString:2: Parameter mismatch"},
        // Lists whose elements are all one value, a reference each to the
        // script: copied apart they would pass the script's 256 MiB budget.
        {"local inner = {} for i = 1, 8192 do inner[i] = i end "
         "local outer = {} for i = 1, 4097 do outer[i] = inner end set_value('ll', outer)",
         1, 0, "bad argument #2 to 'set_value' (at most 268435456 bytes of values expected)"},
        {"local s = string.rep('x', 1 << 20) local t = {} for i = 1, 257 do t[i] = s end set_value('sl', t)", 1, 0,
         "bad argument #2 to 'set_value' (at most 268435456 bytes of values expected)"},
    };
    // The whole document is compared as text, so a list written halfway would show too: {1, 'x'}
    // fails only at its second element.
    const std::string before = fs->getVariable()->toString();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        // The call stands on the second line so that doString:2 in the message proves the line is
        // reported. The third line must never run.
        const Outcome out = run(std::string("x = 1\n") + c.program + "\nseen('after')");
        test::expectRunRefused(out, c.result, c.number, c.text);
        EXPECT_EQ(fs->getVariable()->toString(), before);
    }
    // The record is not cleared between the runs, so this one check covers all the cases: none of
    // the programs got as far as seen('after').
    EXPECT_TRUE(seenValues().empty());
    // A dotted name of a missing variable creates no domain: every name a
    // program tried would be kept, and saved with the project.
    std::string plugins;
    // The case weld.missing named this domain, and nothing in this test defines it, so finding it
    // in the list would mean that the lookup had created it.
    fs->getPluginVariable()->getValueList(plugins);
    EXPECT_EQ(plugins.find(R"("domain":"weld")"), std::string::npos);
}

// With a start line set, the program is only being run forward to that block. Reads have to go on
// working, since the program's own logic may depend on them, but writes must have no effect.
TEST_F(VariableScriptTest, RunningForwardToTheStartLineSetValueChangesNothingAndGetValueAnswers) {
    define(R"({"name":"n","type":1,"valueInit":1})");
    // No part of this program is block-7, so the whole of it runs in that state. The 9 is dropped
    // and get_value answers the initial 1.
    const Outcome out = run("set_value('n', 9) seen(get_value('n'))", "block-7");
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(seenValues(), (std::vector<std::string>{"float 1.0"}));
    // Checked in the store as well, so a write that get_value merely failed to show would be
    // noticed.
    EXPECT_EQ(fs->getVariable()->findValue("n")->doubleValue, 1.0);
}

// One timer_start serves several timer_end calls, and each of them appends one element to the list
// it names. Only the sizes are checked, as the measured times differ from run to run.
TEST_F(VariableScriptTest, TimerEndAppendsToTheVariableDocumentsList) {
    define(R"({"name":"g_t","type":3,"valueInit":[]})");
    // The "g_" rule applies to the whole name, the domain's included.
    define(R"({"name":"p","type":4,"valueInit":[]})", "g_weld");
    // SetUp does not reset the sink, so one left behind by a test outside this fixture would
    // otherwise still be in place.
    setTimerVariableSink(nullptr);
    const Outcome out = run("timer_start() timer_end('g_t') timer_end('g_t') timer_end('g_weld.p')");
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(fs->getVariable()->findValue("g_t")->listValue.size(), 2u);
    EXPECT_EQ(fs->getPluginVariable()->getVariable("g_weld")->findValue("p")->listValue.size(), 1u);
    // The first name has the prefix but no variable behind it. The second has a variable part p,
    // but the whole name starts with weld, not g_. Both end in the same error.
    for (const char* refused : {"timer_end('g_missing')", "timer_end('weld.p')"}) {
        const Outcome missing = run(std::string("timer_start()\n") + refused);
        EXPECT_EQ(missing.result, -1);
        EXPECT_NE(missing.text.find("doString:2: Parameter mismatch"), std::string::npos) << missing.text;
    }
}

// A global counts as numeric when its value converts to a number: the string '7' is printed, while
// 'w' is left out.
TEST_F(VariableScriptTest, PrintGWritesTheNumericGlobals) {
    testing::internal::CaptureStdout();
    const Outcome out = run("count = 2.5\nasText = '7'\nword = 'w'\nprint_G()");
    // The capture is ended before the first assertion, since a failed ASSERT returns at once and
    // would leave standard output redirected for the tests that follow.
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_NE(printed.find("name: count: 2.5\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("name: asText: 7\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("name: word:"), std::string::npos) << printed;
}

// Merging works on positions from 1 up to each table's length. The key x and the element at
// position 5 lie outside that range and are dropped.
TEST_F(VariableScriptTest, MergeTablesAndSetDebug) {
    const Outcome merged = run(
        "seen(merge_tables({1, 2}, {3})) seen(merge_tables({}, {}))\n"
        "seen(merge_tables({'a', x = 1}, {[5] = 'gone', 'b'}))");
    ASSERT_EQ(merged.result, 0) << merged.text;
    EXPECT_EQ(seenValues(), (std::vector<std::string>{"{int 1,int 2,int 3}", "{}", "{'a','b'}"}));

    // A length a metatable claims places the second table's elements behind
    // it, but copies only what the first table holds: 2^53 claimed elements
    // cost nothing.
    const Outcome claimed = run(
        "local huge = math.tointeger(2^53)\n"
        "local t = setmetatable({'a'}, {__len = function() return huge end})\n"
        "local m = merge_tables(t, {'b'}) seen(m[1]) seen(m[2]) seen(m[huge + 1])");
    ASSERT_EQ(claimed.result, 0) << claimed.text;
    // The first three entries are left from the run before. The claimed length is 2^53, so 'b'
    // lands at 2^53 + 1, and position 2 stays nil. math.tointeger matters here: as a double, 2^53
    // + 1 would round back to 2^53.
    EXPECT_EQ(seenValues(), (std::vector<std::string>{"{int 1,int 2,int 3}", "{}", "{'a','b'}", "'a'", "nil", "'b'"}));

    const Outcome refused = run("merge_tables({}, 1)");
    EXPECT_EQ(refused.result, 1);
    EXPECT_NE(refused.text.find("bad argument #2 to 'merge_tables' (table expected, got number)"), std::string::npos);

    // The flag is static and shared by the whole process. It is set to true first, so that finding
    // it false afterwards shows that set_debug cleared it, along with the host's own mode.
    RunProgramTask::s_debug_mode.store(true);
    const Outcome off = run("set_debug(false)");
    ASSERT_EQ(off.result, 0) << off.text;
    EXPECT_FALSE(off.debugAfter);
    EXPECT_FALSE(RunProgramTask::s_debug_mode.load());
    // Lua would treat 1 as true in a condition, but set_debug takes nothing except a boolean.
    const Outcome number = run("set_debug(1)");
    EXPECT_EQ(number.result, 1);
    EXPECT_NE(number.text.find("bad argument #1 to 'set_debug' (boolean expected, got number)"), std::string::npos);
    // Puts the shared flag back to false, whatever the refused call did, so later tests do not
    // inherit it.
    RunProgramTask::s_debug_mode.store(false);
}

// The second table's elements go behind the first's claimed length, up to
// the largest position a table has (2^63 - 1): a length that leaves no
// room for them is refused with the bound, where the position would
// overflow.
TEST_F(VariableScriptTest, MergeTablesRefusesALengthThatLeavesNoRoomBehindIt) {
    constexpr long long kLargest = 9223372036854775807LL;  // 2^63 - 1
    // Two elements, so the largest length that leaves room for them is kLargest - 2.
    const std::string second = "{'b', 'c'}";
    // Builds the Lua line for a table that holds one element but claims the given length. The
    // length is Lua source, not a number, so math.maxinteger can be used in it.
    const auto claiming = [](const std::string& length) {
        return "local t = setmetatable({'a'}, {__len = function() return " + length + " end})\n";
    };
    // At the bound the last element lands on the largest position.
    const Outcome fits = run(claiming("math.maxinteger - 2") + "local m = merge_tables(t, " + second +
                             ")\nseen(m[1]) seen(m[math.maxinteger - 1]) seen(m[math.maxinteger])");
    ASSERT_EQ(fits.result, 0) << fits.text;
    // The first table's 'a' stays at 1, 'b' goes to maxinteger - 1 and 'c' to maxinteger, the last
    // position there is.
    EXPECT_EQ(seenValues(), (std::vector<std::string>{"'a'", "'b'", "'c'"}));

    // Each length appears twice, as Lua source for the program and as the number the message
    // should report. With maxinteger - 1, 'b' would still fit at maxinteger, but 'c' would need a
    // position beyond it.
    const struct {
        const char* length;
        long long claimed;
    } refused[] = {{"math.maxinteger - 1", kLargest - 1}, {"math.maxinteger", kLargest}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.length);
        const Outcome out = run(claiming(c.length) + "merge_tables(t, " + second + ")");
        EXPECT_EQ(out.result, 1);
        // The bound in the message depends on the second table: the largest position less its 2
        // elements.
        const std::string reason = "bad argument #1 to 'merge_tables' (a length of at most " +
                                   std::to_string(kLargest - 2) + " expected before 2 elements, got " +
                                   std::to_string(c.claimed) + ")";
        EXPECT_NE(out.text.find(reason), std::string::npos) << out.text;
    }
    // Nothing to place behind it: any length is taken.
    const Outcome empty = run(claiming("math.maxinteger") + "seen(#merge_tables(t, {}))");
    ASSERT_EQ(empty.result, 0) << empty.text;
}

// Called without a name, the tool and work-object getters answer from the status snapshot; called
// with one, they look it up in the work-cell. The two sources hold different values, so a getter
// that read the wrong one would fail.
TEST_F(VariableScriptTest, WorkcellGettersReadTheSnapshotOrTheNamedRecord) {
    {
        // The block ends the lock before the program runs. A std::mutex cannot be taken twice by
        // one thread, so a getter that locks it to read the snapshot would otherwise never return.
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        DataBlock& d = StatusSnapshot::s_data_block;
        // Apart from 0.01f and 0.02f the numbers are exact in single precision, so they print
        // unchanged.
        d.toolOffset = {0.01f, 0.02f, 0.125f, 0.5f, 0.25f, -0.5f};
        d.activeLoad = {2.5f, 0.125f, 0.0f, 0.0625f};
        d.toolInertia = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
        d.activeWobjOffset = {0.5f, -0.25f, 0.0f, 0.0f, 0.0f, 1.5f};
    }
    rapidjson::Document cell;
    // The base frame sits 0.25 above world, turned by 0.5. These are the values get_base should
    // give.
    cell.Parse(R"({"frame_list":[{"name":"world","refframe":"","rpy":[0,0,0],"xyz":[0,0,0]},
                                 {"name":"base","refframe":"world","rpy":[0,0,0.5],"xyz":[0,0,0.25]}],
                   "device_config":{"tcp":"","user":""},
                   "tcp_list":[{"name":"t","rpy":[0,0,1.57],"xyz":[0.1,0,0.2],"mass":1.5,"centroid":[0,0,0.05],
                                "inertiatensor":[1,0,0,2,0,3]}],
                   "user_list":[{"name":"w","rpy":[0,0,0.5],"xyz":[0.5,0.5,0]}],"drawable_list":[]})");
    ASSERT_FALSE(cell.HasParseError());
    const std::shared_ptr<Workcell> workcell = fs->getWorkcell();
    ASSERT_NE(workcell, nullptr);
    workcell->fromDom(cell);

    const Outcome out = run("seen(get_tool_data()) seen(get_tool_load()) seen(get_wobj())\n"
                            "seen(get_tool_data('t')) seen(get_tool_load('t')) seen(get_wobj('w'))\n"
                            "seen(get_wobj('world')) seen(get_base('ignored'))");
    ASSERT_EQ(out.result, 0) << out.text;
    // The snapshot's single-precision values come as the doubles they are
    // (0.01f is 0.0099999997764826 printed with Lua's 14 digits).
    auto list = [](std::initializer_list<std::string> items) {
        std::string out = "{";
        // The comma goes in front of every item but the first: while the text is only the opening
        // brace, its size is 1.
        for (const std::string& i : items) out += (out.size() > 1 ? "," : "") + i;
        return out + "}";
    };
    const std::vector<std::string> got = seenValues();
    // An ASSERT, because the indexing below must not run on a shorter list.
    ASSERT_EQ(got.size(), 8u);
    // Sixteen numbers in one flat list: six for the offset, four for the load and six for the
    // inertia. get_tool_load gives the last ten of them.
    EXPECT_EQ(got[0], list({"float 0.0099999997764826", "float 0.019999999552965", "float 0.125", "float 0.5",
                            "float 0.25", "float -0.5", "float 2.5", "float 0.125", "float 0.0", "float 0.0625",
                            "float 1.0", "float 2.0", "float 3.0", "float 4.0", "float 5.0", "float 6.0"}));
    EXPECT_EQ(got[1], list({"float 2.5", "float 0.125", "float 0.0", "float 0.0625", "float 1.0", "float 2.0",
                            "float 3.0", "float 4.0", "float 5.0", "float 6.0"}));
    EXPECT_EQ(got[2], list({"float 0.5", "float -0.25", "float 0.0", "float 0.0", "float 0.0", "float 1.5"}));
    // The named record comes in the same layout: xyz before rpy, though the JSON lists them the
    // other way round, then mass, centroid and inertia tensor.
    EXPECT_EQ(got[3], list({"float 0.1", "float 0.0", "float 0.2", "float 0.0", "float 0.0", "float 1.57", "float 1.5",
                            "float 0.0", "float 0.0", "float 0.05", "float 1.0", "float 0.0", "float 0.0",
                            "float 2.0", "float 0.0", "float 3.0"}));
    EXPECT_EQ(got[4], list({"float 1.5", "float 0.0", "float 0.0", "float 0.05", "float 1.0", "float 0.0", "float 0.0",
                            "float 2.0", "float 0.0", "float 3.0"}));
    EXPECT_EQ(got[5], list({"float 0.5", "float 0.5", "float 0.0", "float 0.0", "float 0.0", "float 0.5"}));
    // The name world is not in user_list but is a frame in frame_list, and it is answered with
    // that frame's zeros instead of being refused.
    EXPECT_EQ(got[6], list({"float 0.0", "float 0.0", "float 0.0", "float 0.0", "float 0.0", "float 0.0"}));
    // The argument 'ignored' names nothing in the work-cell, and get_base still answers with the
    // base frame.
    EXPECT_EQ(got[7], list({"float 0.0", "float 0.0", "float 0.25", "float 0.0", "float 0.0", "float 0.5"}));

    struct Case {
        const char* program;
        int result;
        const char* text;
    };
    // The messages for tools and work objects differ in their spacing before the bracket, and the
    // texts here have to match that exactly.
    const Case refused[] = {
        {"get_tool_data('none')", -1, "doString:2: Can not find tool (none)"},
        {"get_tool_load('none')", -1, "doString:2: Can not find tool (none)"},
        {"get_wobj('none')", -1, "doString:2: Can not find wobj(none)"},
        {"get_wobj(3)", 1, "bad argument #1 to 'get_wobj' (string expected, got number)"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.program);
        const Outcome bad = run(std::string("x = 1\n") + c.program);
        EXPECT_EQ(bad.result, c.result);
        // The error number is compared only for the script functions' own errors, which carry 1.
        if (c.result == -1) { EXPECT_EQ(bad.number, 1); }
        EXPECT_NE(bad.text.find(c.text), std::string::npos) << bad.text;
    }
    // Reuses the document for a work-cell that has a world frame but no base, the one case in
    // which get_base has to fail.
    cell.Parse(R"({"frame_list":[{"name":"world","refframe":"","rpy":[0,0,0],"xyz":[0,0,0]}],
                   "device_config":{"tcp":"","user":""},"tcp_list":[],"user_list":[],"drawable_list":[]})");
    workcell->fromDom(cell);
    const Outcome noBase = run("x = 1\nget_base()");
    EXPECT_EQ(noBase.number, 1);
    EXPECT_NE(noBase.text.find("doString:2: Can not find base"), std::string::npos) << noBase.text;
    // The snapshot is static and outlives the test, so it goes back to default values, under its
    // lock and after the last program has run.
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    StatusSnapshot::s_data_block = DataBlock();
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
