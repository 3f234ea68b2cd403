// Block programs translated end to end: the file beside the program, its
// layout, the caller's results, the failures, and the generated Lua run in a
// bare Lua state whose robot functions are stubs that record their calls.
#include "control/script/block/BlockProgram.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>
#include <rapidjson/document.h>

#include "TempDir.h"
#include "control/filesystem/FileSystem.h"
#include "control/script/block/ScriptRootBlock.h"

namespace {

using brix::test::readText;
using brix::test::TempDir;
using brix::test::writeText;
using rc::control::json2Lua;

const std::string kFileHeader =
    "--This program was automatically created by robot-control\n--Do not modify it\n\n";
const std::string kRootHeader = "--This program was automatically created by robot-control\n--Do not modify it\n";
const std::string kPreamble =
    "function sleep(time) if time<100 then time=100 end  for i=1,time/100,1 do sleep_100() end end\n"
    "function DoNothing() end\n";
const std::string kIncludedPreamble =
    "--function sleep(time) if time<100 then time=100 end  for i=1,time/100,1 do sleep_100() end end\n"
    "--function DoNothing() end\n";

class BlockProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_home = rc::control::FileSystem::getInstance()->getParentPath();
        rc::control::FileSystem::getInstance()->setParentPath(m_dir.path());
        ASSERT_EQ(::mkdir(m_dir.file("run").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(m_dir.file("run/dist").c_str(), 0755), 0);
    }
    void TearDown() override { rc::control::FileSystem::getInstance()->setParentPath(m_home); }

    // Writes the program and translates it; the script's text, or
    // "<no script>" when no path came back.
    std::string translate(const std::string& json, bool includeMode = false, const std::string& name = "p.jspf") {
        const std::string program = m_dir.file(name);
        EXPECT_TRUE(writeText(program, json));
        m_path = json2Lua(program, includeMode, m_names, &m_debug);
        if (m_path.empty()) return "<no script>";
        return readText(m_path);
    }
    // The text after the header and preamble, which every translated
    // program starts with.
    std::string body(const std::string& json) {
        const std::string text = translate(json);
        const std::string head = kFileHeader + kRootHeader + kPreamble;
        if (text.compare(0, head.size(), head) != 0) return "<no header>: " + text;
        return text.substr(head.size());
    }

    TempDir m_dir{"blocks"};
    std::string m_home;
    std::string m_path;
    std::vector<std::string> m_names{"stale"};
    bool m_debug = true;
};

TEST_F(BlockProgramTest, WritesTheScriptBesideTheProgram) {
    EXPECT_EQ(translate("{}"), kFileHeader + kRootHeader + kPreamble);
    EXPECT_EQ(m_path, m_dir.file("p.script"));
    EXPECT_TRUE(m_names.empty());
    EXPECT_TRUE(m_debug);
    // Included into a state that has the preamble's functions: commented out.
    EXPECT_EQ(translate("{}", true), kFileHeader + kRootHeader + kIncludedPreamble);
    // Only the last extension changes.
    translate("{}", false, "a.b.jspf");
    EXPECT_EQ(m_path, m_dir.file("a.b.script"));
    // Nothing but the programs and their scripts is left in the folder.
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
        files.insert(entry.path().filename().string());
    }
    EXPECT_EQ(files, (std::set<std::string>{"a.b.jspf", "a.b.script", "p.jspf", "p.script", "run"}));
}

TEST_F(BlockProgramTest, WritesThreadsFirstAndSkipsUnknownModules) {
    const std::string json = R"J({"name": "demo", "debug": false, "modules": [
        {"tag": "Main", "tasks": [{"tag": "SpeedStop", "id": "m1"}]},
        {"tag": "Foo", "tasks": [{"tag": "SpeedStop"}]},
        {"tag": "thread", "name": "lower"},
        {"tag": "Thread", "name": "w"},
        {"id": "no tag"}, 5,
        {"tag": "Thread", "name": "v"},
        {"tag": "Plugin", "params": {"enter": "p()"}}]})J";
    EXPECT_EQ(body(json),
              "--In Thread w\nfunction thread_fun_def_w()\nend\nthread_id_w=threadCreate( thread_fun_def_w )\n"
              "--In Thread v\nfunction thread_fun_def_v()\nend\nthread_id_v=threadCreate( thread_fun_def_v )\n"
              "--In Module: Main\n\nset_line_code(\"m1\")\nspeed_stop()\n"
              "p()\n");
    // "debug" at the top level has no effect.
    EXPECT_TRUE(m_debug);
}

TEST_F(BlockProgramTest, LinksTopLevelModulesWithoutParent) {
    rapidjson::Document document;
    document.Parse(R"J({"modules": [{"tag": "SpeedStop", "id": "a"}, {"tag": "Foo"}, {"tag": "SpeedStop", "id": "b"}],
                       "modules": [{"tag": "SpeedStop", "id": "second list"}]})J");
    ASSERT_FALSE(document.HasParseError());
    rc::control::ScriptRootBlock root;
    root.jsonParse(document);
    const auto& modules = root.getChildren();
    ASSERT_EQ(modules.size(), 2u);
    EXPECT_EQ(modules[0]->next(), modules[1]);
    EXPECT_EQ(modules[1]->pre(), modules[0]);
    EXPECT_FALSE(modules[0]->getParent());
    EXPECT_FALSE(modules[1]->next());
}

TEST_F(BlockProgramTest, TakesTheDebugModeFromTheMainModule) {
    struct Case {
        const char* modules;
        bool debug;
    };
    const Case cases[] = {
        {R"J([{"tag": "Main", "debug": false}])J", false},
        {R"J([{"tag": "Main", "debug": 1}])J", false},
        {R"J([{"tag": "Main", "debug": "true"}])J", false},
        {R"J([{"tag": "Main", "debug": true}])J", true},
        {R"J([{"tag": "Main"}])J", true},
        {R"J([{"tag": "Thread", "debug": false}])J", true},
        {R"J([{"tag": "Main", "debug": false}, {"tag": "Main", "debug": true}])J", true},
        {R"J([{"tag": "Main", "debug": true}, {"tag": "Main", "debug": false}])J", false},
        {R"J({"tag": "Main", "debug": false})J", true},
    };
    for (const auto& c : cases) {
        m_debug = !c.debug;
        translate(std::string(R"J({"modules": )J") + c.modules + "}");
        EXPECT_EQ(m_debug, c.debug) << c.modules;
    }
}

TEST_F(BlockProgramTest, DeclaresVariablesAndReportsTheirNames) {
    EXPECT_EQ(body(R"J({"variables": [
        {"name": "s", "valueInit": "abc", "type": 2},
        {"name": "n", "valueInit": "abc", "type": 0},
        {"name": "t", "valueInit": "{1,2}"},
        {"name": "e", "valueInit": "", "type": 1},
        {"name": "q", "valueInit": "a\"b\nc", "type": 2},
        {"name": "x=1 injected()", "valueInit": "1", "type": 0},
        "not an object"]})J"),
              "s=\"abc\"\nn=abc\nt={1,2}\ne=\n" R"(q="a\"b\nc")" "\n"
              "-- variable \"x=1 injected()\" left out: not a Lua name\n");
    EXPECT_EQ(m_names, (std::vector<std::string>{"s", "n", "t", "e", "q"}));
    EXPECT_EQ(body(R"J({"variables": {"name": "x"}})J"), "");
    EXPECT_TRUE(m_names.empty());
}

TEST_F(BlockProgramTest, ReportsNoNamesBeforeTheProgramIsWritten) {
    rapidjson::Document document;
    document.Parse(R"J({"variables": [{"name": "a", "valueInit": "1"}]})J");
    rc::control::ScriptRootBlock root;
    root.jsonParse(document);
    EXPECT_TRUE(root.getProValue().empty());
    std::ostringstream out;
    root.toLua(out, false);
    EXPECT_EQ(root.getProValue(), std::vector<std::string>{"a"});
}

TEST_F(BlockProgramTest, LoadsPluginsOnlyFromTheUserInterfaceFolder) {
    const std::string dist = m_dir.path() + "/run/dist/";
    EXPECT_EQ(body(R"J({"plugins": [
        {"name": "pal", "path": "pallet/main.lua", "root_path": "pallet/", "api_path": "api.lua"},
        {"name": "weld", "path": "weld/w.lua", "root_path": ""},
        {"name": "up", "path": "../secret.lua"},
        {"name": "abs", "path": "/etc/passwd.lua"},
        {"name": "bad name", "path": "x.lua"}]})J"),
              "pal_path=\"" + dist + "pallet/\"\npal=dofile(\"" + dist + "pallet/main.lua\")\n" +
                  "weld=dofile(\"" + dist + "weld/w.lua\")\n" +
                  "-- plugin up not loaded: its path \"../secret.lua\" is not inside run/dist\n"
                  "-- plugin abs not loaded: its path \"/etc/passwd.lua\" is not inside run/dist\n"
                  "-- plugin \"bad name\" left out: not a Lua name\n");
    // Variables come before the plug-ins, both before the modules.
    EXPECT_EQ(body(R"J({"modules": [{"tag": "SpeedStop"}], "plugins": [{"name": "w", "path": "w.lua"}],
                       "variables": [{"name": "a", "valueInit": "1"}]})J"),
              "a=1\nw=dofile(\"" + dist + "w.lua\")\nspeed_stop()\n");
}

TEST_F(BlockProgramTest, AnswersBadInputWithTheCommentOrNoScript) {
    struct Case {
        const char* label;
        std::string json;
        std::string text;
    };
    std::string deepBlocks;
    for (int i = 0; i < 300; ++i) deepBlocks += R"J({"tag": "Move", "tasks": [)J";
    for (int i = 0; i < 300; ++i) deepBlocks += "]}";
    std::string deepJson;
    for (int i = 0; i < 100000; ++i) deepJson += R"J({"a": )J";
    deepJson += "1";
    for (int i = 0; i < 100000; ++i) deepJson += "}";
    const Case cases[] = {
        {"empty file", "", kFileHeader + "--JSON file is empty\n"},
        {"not JSON", R"J({"modules": [)J", kFileHeader + "--JSON file syntax error\n"},
        {"trailing text", "{} x", kFileHeader + "--JSON file syntax error\n"},
        {"only blanks", "  \n ", kFileHeader + "--JSON file syntax error\n"},
        {"root not an object", "[1, 2]", kFileHeader + "--JSON file syntax error\n"},
        {"blocks nested too deep", R"J({"modules": [)J" + deepBlocks + "]}",
         kFileHeader + "--Block program nested too deep\n"},
        {"deep JSON without modules", deepJson, kFileHeader + kRootHeader + kPreamble},
        {"modules not an array", R"J({"modules": {"tag": "SpeedStop"}})J", kFileHeader + kRootHeader + kPreamble},
        {"line ends inside the document", "{\"modules\":\n[{\"tag\":\n\"SpeedStop\"}]}\n",
         kFileHeader + kRootHeader + kPreamble + "speed_stop()\n"},
    };
    for (const auto& c : cases) {
        m_names = {"kept"};
        m_debug = false;
        EXPECT_EQ(translate(c.json), c.text) << c.label;
        if (c.text.find("--JSON") != std::string::npos || c.text.find("--Block") != std::string::npos) {
            // Only a translated document changes the caller's results.
            EXPECT_EQ(m_names, std::vector<std::string>{"kept"}) << c.label;
            EXPECT_FALSE(m_debug) << c.label;
        }
    }
}

TEST_F(BlockProgramTest, GivesNoScriptWhenNoneCanBeWritten) {
    std::vector<std::string> names{"kept"};
    // No extension: nothing is opened.
    ASSERT_TRUE(writeText(m_dir.file("prog"), "{}"));
    EXPECT_EQ(json2Lua(m_dir.file("prog"), false, names, nullptr), "");
    // A dot in a folder name is no extension: nothing lands beside the folder.
    ASSERT_TRUE(writeText(m_dir.file("dir.x/prog"), "{}"));
    EXPECT_EQ(json2Lua(m_dir.file("dir.x/prog"), false, names, nullptr), "");
    EXPECT_EQ(readText(m_dir.file("dir.script")), "");
    // A missing program, and a folder named like one.
    EXPECT_EQ(json2Lua(m_dir.file("missing.jspf"), false, names, nullptr), "");
    ASSERT_EQ(::mkdir(m_dir.file("folder.jspf").c_str(), 0755), 0);
    EXPECT_EQ(json2Lua(m_dir.file("folder.jspf"), false, names, nullptr), "");
    EXPECT_EQ(readText(m_dir.file("folder.script")), "");
    // An output that cannot be written.
    ASSERT_TRUE(writeText(m_dir.file("busy.jspf"), R"J({"variables": [{"name": "a", "valueInit": "1"}]})J"));
    ASSERT_EQ(::mkdir(m_dir.file("busy.script").c_str(), 0755), 0);
    EXPECT_EQ(json2Lua(m_dir.file("busy.jspf"), false, names, nullptr), "");
    EXPECT_EQ(names, std::vector<std::string>{"kept"});
}

// A bare Lua state (no standard libraries) whose robot functions record
// their calls as text: numbers by %g (integers as integers), strings as
// received between double quotes, tables of numbers in braces.
class RecordingLua {
public:
    RecordingLua() : m_state(luaL_newstate()) {
        lua_pushlightuserdata(m_state, this);
        lua_pushcclosure(m_state, &RecordingLua::record, 1);
        lua_setglobal(m_state, "record");
        const char* stubs = R"LUA(
            local names = {"movej", "movel", "set_line_code", "set_digital_output_mode", "set_standard_digital_out",
                           "set_tool_digital_out", "sleep_100", "set_value", "log", "message", "injected",
                           "threadCreate", "speed_stop", "sleep_ms", "stop"}
            for i = 1, #names do
                local name = names[i]
                _ENV[name] = function(...) record(name, ...) end
            end
            function get_standard_digital_in(...) record("get_standard_digital_in", ...) return true end
            function get_value(...) record("get_value", ...) return 7 end
            function is_valid(value) return value end
        )LUA";
        EXPECT_EQ(run(stubs), "");
    }
    ~RecordingLua() { lua_close(m_state); }
    RecordingLua(const RecordingLua&) = delete;
    RecordingLua& operator=(const RecordingLua&) = delete;

    // Loads the text as text only and runs it; "" or the Lua error.
    std::string run(const std::string& text) {
        if (luaL_loadbufferx(m_state, text.data(), text.size(), "program", "t") != LUA_OK ||
            lua_pcall(m_state, 0, 0, 0) != LUA_OK) {
            std::string error = lua_tostring(m_state, -1) ? lua_tostring(m_state, -1) : "error";
            lua_pop(m_state, 1);
            return error;
        }
        return "";
    }
    std::string global(const char* name) {
        lua_getglobal(m_state, name);
        std::string text = describe(m_state, -1);
        lua_pop(m_state, 1);
        return text;
    }
    const std::vector<std::string>& calls() const { return m_calls; }

private:
    static std::string describe(lua_State* L, int index) {
        char buf[64];
        switch (lua_type(L, index)) {
            case LUA_TNUMBER:
                if (lua_isinteger(L, index)) {
                    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(lua_tointeger(L, index)));
                } else {
                    std::snprintf(buf, sizeof buf, "%g", lua_tonumber(L, index));
                }
                return buf;
            case LUA_TSTRING: {
                std::size_t n = 0;
                const char* s = lua_tolstring(L, index, &n);
                return "\"" + std::string(s, n) + "\"";
            }
            case LUA_TBOOLEAN: return lua_toboolean(L, index) ? "true" : "false";
            case LUA_TNIL: return "nil";
            case LUA_TTABLE: {
                const int table = lua_absindex(L, index);
                std::string out = "{";
                const auto n = static_cast<lua_Integer>(lua_rawlen(L, table));
                for (lua_Integer i = 1; i <= n; ++i) {
                    lua_rawgeti(L, table, i);
                    out += (i > 1 ? "," : "") + describe(L, -1);
                    lua_pop(L, 1);
                }
                return out + "}";
            }
            default: return lua_typename(L, lua_type(L, index));
        }
    }
    static int record(lua_State* L) {
        auto* self = static_cast<RecordingLua*>(lua_touserdata(L, lua_upvalueindex(1)));
        std::string call = std::string(lua_tostring(L, 1)) + "(";
        for (int i = 2; i <= lua_gettop(L); ++i) call += (i > 2 ? "," : "") + describe(L, i);
        self->m_calls.push_back(call + ")");
        return 0;
    }

    lua_State* m_state;
    std::vector<std::string> m_calls;
};

TEST_F(BlockProgramTest, TranslatedProgramCallsTheRobotFunctionsInOrder) {
    const std::string text = translate(R"J({"name": "demo",
        "variables": [{"name": "count", "valueInit": "3", "type": 0}, {"name": "label", "valueInit": "a\"b", "type": 2}],
        "modules": [{"tag": "Main", "id": "main", "tasks": [
          {"tag": "MoveJ", "id": "b1", "params": {"type": "joint", "pose": [0, 0, 1.57, 0, 1.57, 0], "v": 50,
                                               "acc": 9999, "rad": 0, "block": true}},
          {"tag": "MoveL", "id": "b2", "params": {"pose": [0.3, 0, 0.4, 3.14, 0, 0], "v": 0.1, "acc": 1.2,
                                               "rad": 0, "tcp": "tool1", "user": "base", "block": true}},
          {"tag": "Set", "id": "b3", "params": {"type": "do", "var": 3, "val": true}},
          {"tag": "Wait", "id": "b4", "params": {"type": "delay", "val": 250}},
          {"tag": "Wait", "id": "b5", "params": {"type": "di", "var": 2, "val": true}},
          {"tag": "Set", "id": "b6", "params": {"type": "do", "var": 101, "val": false}},
          {"tag": "Wait", "id": "b7", "params": {"type": "delay", "val": 40}},
          {"tag": "Set", "id": "b8", "params": {"type": "expr", "var": "g_total", "val": {"val": "g_count"}}}
        ]}]})J");
    EXPECT_EQ(m_path, m_dir.file("p.script"));
    EXPECT_EQ(m_names, (std::vector<std::string>{"count", "label"}));

    RecordingLua lua;
    ASSERT_EQ(lua.run(text), "") << text;
    const std::vector<std::string> expected = {
        "set_line_code(\"b1\")",
        "movej({0,0,1.57,0,1.57,0},50,9999,0,true,true)",
        "set_line_code(\"b2\")",
        "movel({0.3,0,0.4,3.14,0,0},0.1,1.2,0,nil,\"tool1\",\"base\",true,false)",
        "set_line_code(\"b3\")",
        "set_digital_output_mode(3,0,0,0)",
        "set_standard_digital_out(3,true)",
        "set_line_code(\"b4\")",
        // 250 ms: two whole 100 ms waits.
        "sleep_100()",
        "sleep_100()",
        "set_line_code(\"b5\")",
        "get_standard_digital_in(2)",
        "set_line_code(\"b6\")",
        "set_tool_digital_out(1,false)",
        "set_line_code(\"b7\")",
        // Below 100 ms: one wait.
        "sleep_100()",
        "set_line_code(\"b8\")",
        "get_value(\"g_count\")",
        "set_value(\"g_total\",7)",
    };
    EXPECT_EQ(lua.calls(), expected);
    EXPECT_EQ(lua.global("count"), "3");
    EXPECT_EQ(lua.global("label"), "\"a\"b\"");
}

TEST_F(BlockProgramTest, NamesAndTextsCannotInjectCode) {
    // Every text below tries to close its literal or its line and call
    // injected(); the stubs must see the texts whole and nothing else run.
    const std::string text = translate(R"J({
        "variables": [{"name": "s", "valueInit": "\")injected()--\n", "type": 2},
                      {"name": "x=1 injected() y", "valueInit": "1"}],
        "plugins": [{"name": "p", "path": "../../x.lua\")injected()--", "root_path": "\")injected()\n"}],
        "modules": [
          {"tag": "Thread", "name": "t()\ninjected()\n--", "params": {"reentrant": false}},
          {"tag": "Main", "id": "m", "tasks": [
            {"tag": "SpeedStop", "id": "q\")\ninjected()\n--"},
            {"tag": "MoveL", "id": "b", "params": {"pose": [1], "tcp": "t\")injected(\"", "user": "u\\\"\n",
                                                 "block": true}},
            {"tag": "Log", "params": {"desc": "d\")\ninjected()--", "var": ""}},
            {"tag": "Message", "params": {"msg": "m\"..injected()..\"", "type": "t\"\r"}},
            {"tag": "Set", "params": {"type": "expr", "var": "g_a\",1)injected(\"", "val": 1}},
            {"tag": "Set", "params": {"type": "expr", "var": "y;injected()", "val": 1}},
            {"tag": "CommRecv", "params": {"type": "xx", "res": "r;injected()"}},
            {"tag": "CommRecv", "params": {"type": "xx", "res": {"val": "g_r\")injected(\""}}},
            {"tag": "Wait", "params": {"type": "thread", "val": "w)injected("}},
            {"tag": "MoveL", "params": {"pose": {"val": "p)injected("}, "v": {"val": "v", "index": "i]injected()[1"},
                                      "acc": {"val": "g_a\")injected(\""}, "block": true}}
          ]}]})J");
    RecordingLua lua;
    ASSERT_EQ(lua.run(text), "") << text;
    const std::vector<std::string> expected = {
        "threadCreate(\"_reentrant_tag\",function)",
        "set_line_code(\"q\")\ninjected()\n--\")",
        "speed_stop()",
        "set_line_code(\"b\")",
        "movel({1},nil,nil,nil,nil,\"t\")injected(\"\",\"u\\\"\n\",true,false)",
        "log(\"d\")\ninjected()--\")",
        "message(\"m\"..injected()..\"\",\"t\"\r\")",
        "set_value(\"g_a\",1)injected(\"\",1)",
        "get_value(\"g_a\")injected(\"\")",
        "movel(nil,nil,7,nil,nil,nil,nil,true,false)",
    };
    EXPECT_EQ(lua.calls(), expected) << text;
    EXPECT_EQ(lua.global("s"), "\"\")injected()--\n\"");
    for (const auto& call : lua.calls()) EXPECT_NE(call.rfind("injected(", 0), 0u) << call;
}

TEST_F(BlockProgramTest, TranslatedControlFlowRunsAsTheBlocksSay) {
    const std::string text = translate(R"J({"modules": [{"tag": "Main", "tasks": [
        {"tag": "While", "id": "w", "params": {"type": "count", "loopVar": "i", "val": 3},
         "tasks": [{"tag": "SpeedStop", "id": "s"}]},
        {"tag": "If", "id": "c", "params": {"type": "di", "var": 4, "val": false}, "tasks": [{"tag": "Stop"}]},
        {"tag": "Elsif", "id": "e", "params": {"val": "i == nil"},
         "tasks": [{"tag": "Set", "params": {"type": "do", "var": 105, "val": true}}]},
        {"tag": "Else", "tasks": [{"tag": "Stop"}]}]}]})J");
    RecordingLua lua;
    ASSERT_EQ(lua.run(text), "") << text;
    const std::vector<std::string> expected = {
        "set_line_code(\"w\")",
        // A counting loop runs its body "val" times.
        "set_line_code(\"s\")", "speed_stop()", "sleep_ms(8)",
        "set_line_code(\"s\")", "speed_stop()", "sleep_ms(8)",
        "set_line_code(\"s\")", "speed_stop()", "sleep_ms(8)",
        "set_line_code(\"c\")", "get_standard_digital_in(4)",
        // The marker of an Elsif stands at the end of the branch before it.
        "set_tool_digital_out(5,true)",
    };
    EXPECT_EQ(lua.calls(), expected) << text;
}

}  // namespace
