// The globals view of a host (what the variable view of the user interface
// shows of a running program) and the program variable-name check.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostTestSupport.h"
#include "control/compiler/GStackValue.h"
#include "control/compiler/RobotCompiler.h"

namespace rc::compiler {
namespace {

const GStackValue* child(const GStackValue& node, const std::string& name) {
    for (const auto& c : node.children) {
        if (c.first == name) {
            EXPECT_EQ(c.second.name, name);
            return &c.second;
        }
    }
    return nullptr;
}

std::vector<std::string> names(const GStackValue& node) {
    std::vector<std::string> out;
    for (const auto& c : node.children) out.push_back(c.first);
    return out;
}

class GlobalsViewTest : public ::testing::Test {
protected:
    test::ScriptHome home;
};

TEST_F(GlobalsViewTest, GlobalsBecomeATreeOfTheirValues) {
    RobotCompiler host([](lua_State*, lua_Debug*, rsi_media*) {}, {});
    ASSERT_EQ(host.runString("arr = {10, 20}\n"
                             "flag = true\n"
                             "word = 'w'\n"
                             "num = 2.5\n"
                             "f = function() end\n"
                             "nest = {inner = {x = 1}, math = 3, fn = print, [2] = 'two'}\n"
                             "stop = {}\n"
                             "stop.a = 1\n"
                             "stop[true] = 2\n"),
              0);
    const GStackValue view = host.getGTableValue();
    EXPECT_EQ(view.name, "_global");
    EXPECT_EQ(view.type, GStackValue::kTable);
    // Functions and the standard libraries do not appear.
    for (const char* absent : {"f", "print", "math", "string", "_G", "_VERSION", "threadCreate"}) {
        EXPECT_EQ(child(view, absent), nullptr) << absent;
    }

    const GStackValue* arr = child(view, "arr");
    ASSERT_NE(arr, nullptr);
    EXPECT_EQ(arr->type, GStackValue::kTable);
    EXPECT_EQ(names(*arr), (std::vector<std::string>{"1.000000", "2.000000"}));
    EXPECT_EQ(arr->children[0].second.type, GStackValue::kNumber);
    EXPECT_EQ(arr->children[0].second.number, 10.0);
    EXPECT_EQ(arr->children[1].second.number, 20.0);

    struct Leaf {
        const char* name;
        std::int8_t type;
    };
    for (const Leaf& l : {Leaf{"flag", GStackValue::kBoolean}, Leaf{"word", GStackValue::kString},
                          Leaf{"num", GStackValue::kNumber}}) {
        const GStackValue* v = child(view, l.name);
        ASSERT_NE(v, nullptr) << l.name;
        EXPECT_EQ(v->type, l.type) << l.name;
    }
    EXPECT_TRUE(child(view, "flag")->flag);
    EXPECT_EQ(child(view, "word")->text, "w");
    EXPECT_EQ(child(view, "num")->number, 2.5);

    // Standard names are skipped at every depth, functions too.
    const GStackValue* nest = child(view, "nest");
    ASSERT_NE(nest, nullptr);
    EXPECT_EQ(child(*nest, "math"), nullptr);
    EXPECT_EQ(child(*nest, "fn"), nullptr);
    ASSERT_NE(child(*nest, "inner"), nullptr);
    EXPECT_EQ(child(*child(*nest, "inner"), "x")->number, 1.0);
    EXPECT_EQ(child(*nest, "2.000000")->text, "two");

    // A boolean key ends its table's conversion; what came before stays
    // (Lua visits the string key of the hash part before the boolean one
    // only by chance, so only "at most the entries before it" is checked).
    const GStackValue* stop = child(view, "stop");
    ASSERT_NE(stop, nullptr);
    EXPECT_LE(stop->children.size(), 1u);
    host.close(3);
}

TEST_F(GlobalsViewTest, TablesThatContainThemselvesAndDeepNestingEnd) {
    RobotCompiler host([](lua_State*, lua_Debug*, rsi_media*) {}, {});
    ASSERT_EQ(host.runString("loop = {name = 'l'}\n"
                             "loop.me = loop\n"
                             "alias = _G\n"
                             "deep = {}\n"
                             "local t = deep\n"
                             "for i = 1, 100 do t.next = {} t = t.next end\n"),
              0);
    const GStackValue view = host.getGTableValue();
    const GStackValue* loop = child(view, "loop");
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(child(*loop, "name")->text, "l");
    // The table on its own path shows as an empty table.
    ASSERT_NE(child(*loop, "me"), nullptr);
    EXPECT_EQ(child(*loop, "me")->type, GStackValue::kTable);
    EXPECT_TRUE(child(*loop, "me")->children.empty());
    ASSERT_NE(child(view, "alias"), nullptr);
    EXPECT_TRUE(child(view, "alias")->children.empty());

    // 64 levels below the root are converted, the next one is left empty.
    int depth = 0;
    const GStackValue* node = child(view, "deep");
    while (node != nullptr && !node->children.empty()) {
        node = child(*node, "next");
        ++depth;
    }
    EXPECT_EQ(depth, RobotCompilerHelp::kMaxViewDepth - 1);
    host.close(3);
}

// A table reached along many paths shows once per path: forty tables, each
// holding the previous one twice, are 2^40 paths. The view keeps entries up
// to its bound: every global, then the tables' entries depth first.
TEST_F(GlobalsViewTest, ATableReachedAlongManyPathsFillsTheViewOnlyUpToItsBound) {
    RobotCompiler host([](lua_State*, lua_Debug*, rsi_media*) {}, {});
    std::string program = "local t = {leaf = true}\nfor i = 1, 40 do t = {a = t, b = t} end\nfan = t\n";
    // Globals around the fan in any order of the table: each shows.
    for (int i = 0; i < 50; ++i) program += "g" + std::to_string(i) + " = {" + std::to_string(i) + "}\n";
    ASSERT_EQ(host.runString(program), 0);
    const GStackValue view = host.getGTableValue();
    std::size_t count = 0;
    std::vector<const GStackValue*> open{&view};
    while (!open.empty()) {
        const GStackValue* node = open.back();
        open.pop_back();
        for (const auto& c : node->children) {
            ++count;
            open.push_back(&c.second);
        }
    }
    EXPECT_EQ(count, RobotCompilerHelp::kMaxViewNodes);
    for (int i = 0; i < 50; ++i) {
        const GStackValue* g = child(view, "g" + std::to_string(i));
        ASSERT_NE(g, nullptr) << i;
        EXPECT_EQ(g->type, GStackValue::kTable) << i;
    }
    // Depth first: the first path down reaches the leaf.
    const GStackValue* node = child(view, "fan");
    int depth = 0;
    while (node != nullptr && !node->children.empty()) {
        node = &node->children.front().second;
        ++depth;
    }
    EXPECT_EQ(depth, 41);
    EXPECT_EQ(node->type, GStackValue::kBoolean);
    host.close(3);
}

TEST_F(GlobalsViewTest, AReaderSeesTheGlobalsOfTheLineTheProgramStandsOn) {
    // The owner's hook holds the program at every line until the test lets
    // it go on, as a paused program or a breakpoint does.
    std::mutex mu;
    std::condition_variable cv;
    int line = 0;
    int release = 0;
    auto hook = [&](lua_State*, lua_Debug* ar, rsi_media*) {
        if (ar->event != LUA_HOOKLINE) return;
        std::unique_lock<std::mutex> lock(mu);
        line = ar->currentline;
        cv.notify_all();
        cv.wait(lock, [&] { return release >= line; });
    };
    RobotCompiler host(hook, {});
    std::thread program([&] { host.runString("count = 1\ncount = 2\ncount = 3\n"); });
    auto reachLine = [&](int want) {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return line == want; });
    };
    auto letGo = [&](int upTo) {
        std::lock_guard<std::mutex> lock(mu);
        release = upTo;
        cv.notify_all();
    };
    letGo(1);
    reachLine(2);
    const GStackValue* seen = nullptr;
    GStackValue at2 = host.getGTableValue();
    seen = child(at2, "count");
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->number, 1.0);
    letGo(2);
    reachLine(3);
    GStackValue at3 = host.getGTableValue();
    EXPECT_EQ(child(at3, "count")->number, 2.0);

    // With debug mode off the view stays as it was last built.
    host.setDebugMode(false);
    letGo(3);
    program.join();
    EXPECT_EQ(child(host.getGTableValue(), "count")->number, 2.0);
    // On again after the end: the globals the program left, until the close.
    host.setDebugMode(true);
    EXPECT_EQ(child(host.getGTableValue(), "count")->number, 3.0);
    ASSERT_EQ(host.close(3), 0);
    EXPECT_EQ(child(host.getGTableValue(), "count")->number, 3.0);
}

TEST_F(GlobalsViewTest, ReadersGetTheirTurnWhileAProgramComputes) {
    RobotCompiler host([](lua_State*, lua_Debug*, rsi_media*) {}, {});
    std::thread program([&] { host.runString("n = 0 while true do n = n + 1 end"); });
    // Until the program has defined n, then twenty reads in its loop.
    double last = -1.0;
    int reads = 0;
    for (long i = 0; i < 10000000 && reads < 20; ++i) {
        const GStackValue view = host.getGTableValue();
        const GStackValue* n = child(view, "n");
        if (n == nullptr) {
            std::this_thread::yield();
            continue;
        }
        EXPECT_GE(n->number, last);
        last = n->number;
        ++reads;
    }
    EXPECT_EQ(reads, 20);
    host.getRobotCompilerHelp()->requestStop();
    program.join();
    host.close(3);
}

TEST(ProgramVariableNames, AProgramsNamesMayNotClashWithAnotherProgramsOfTheSameHost) {
    test::ScriptHome home;
    RobotCompiler host([](lua_State*, lua_Debug*, rsi_media*) {}, {});
    struct Case {
        const char* program;
        std::vector<std::string> names;
        bool accepted;
        const char* clash;
    };
    const Case cases[] = {
        {"p1", {"a", "b"}, true, ""},
        {"p2", {"c", "b"}, false, "b"},
        {"p1", {"b"}, true, ""},           // known: accepted at once
        {"p2", {"c", "d"}, true, ""},      // nothing of p2 was registered before
        {"p3", {"d"}, false, "d"},
        {"p3", {}, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        std::string clash;
        EXPECT_EQ(host.checkProValueDefine(c.program, c.names, clash), c.accepted);
        EXPECT_EQ(clash, c.clash);
    }
}

}  // namespace
}  // namespace rc::compiler
