// A host's error records name the file that failed by its whole path, however
// long: Lua's own messages cut a long one to "..." and its end.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

#include "HostTestSupport.h"
#include "control/compiler/FileChunkNames.h"
#include "control/compiler/RobotCompiler.h"

namespace rc::compiler::test {
namespace {

// The name Lua itself gives a chunk loaded as "@" path.
std::string luaOwnShortName(const std::string& path) {
    lua_State* L = luaL_newstate();
    const std::string chunk = "@" + path;
    EXPECT_EQ(luaL_loadbufferx(L, "return", 6, chunk.c_str(), "t"), LUA_OK);
    lua_Debug ar;
    lua_getinfo(L, ">S", &ar);
    const std::string out = ar.short_src;
    lua_close(L);
    return out;
}

// "/h/" and as many 'a' as make a path of `length` characters ending "x.lua".
std::string pathOfLength(std::size_t length) { return "/h/" + std::string(length - 3 - 5, 'a') + "x.lua"; }

TEST(FileChunkNames, ShortNameIsTheOneLuaGives) {
    for (std::size_t length : {10u, 58u, 59u, 60u, 61u, 200u, 4000u}) {
        SCOPED_TRACE(length);
        const std::string path = pathOfLength(length);
        EXPECT_EQ(FileChunkNames::luaShortName(path), luaOwnShortName(path));
    }
}

TEST(FileChunkNames, WritesNotedFilesWhole) {
    const std::string a = pathOfLength(80);
    const std::string b = "/other" + a;  // the same end: the same short name
    const std::string cutA = "..." + a.substr(a.size() - 56);
    struct Case {
        const char* name;
        std::vector<std::string> noted;  // oldest first
        std::string message;
        std::string expected;
    };
    const Case cases[] = {
        {"location", {a}, cutA + ":3: boom", a + ":3: boom"},
        {"location raised again in its text", {a}, cutA + ":3: " + cutA + ":3: boom", a + ":3: " + a + ":3: boom"},
        {"a file not noted stays as Lua named it", {"/h/" + std::string(80, 'b') + ".lua"}, cutA + ":3: boom", cutA + ":3: boom"},
        {"the newest of two with one short name", {a, b}, cutA + ":3: boom", b + ":3: boom"},
        {"noted again it is the newest", {a, b, a}, cutA + ":3: boom", a + ":3: boom"},
        {"a short path is its own name", {"/h/p.lua"}, "/h/p.lua:3: boom", "/h/p.lua:3: boom"},
        {"no location", {a}, "not enough memory", "not enough memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileChunkNames names;
        for (const std::string& path : c.noted) names.note(path);
        EXPECT_EQ(names.whole(c.message), c.expected);
    }
}

TEST(FileChunkNames, KeepsTheNewestFiles) {
    FileChunkNames names;
    const auto nth = [](std::size_t k) { return "/h/" + std::to_string(k) + std::string(80, 'a') + ".lua"; };
    for (std::size_t k = 0; k <= FileChunkNames::kMaxFiles; ++k) names.note(nth(k));
    const auto cut = [](const std::string& path) { return "..." + path.substr(path.size() - 56) + ":1: e"; };
    // The oldest is forgotten; the rest share one end, which names the newest.
    EXPECT_EQ(names.whole("x " + cut(nth(0))), "x " + nth(FileChunkNames::kMaxFiles) + ":1: e");
    FileChunkNames fewer;
    fewer.note(nth(0));
    for (std::size_t k = 1; k <= FileChunkNames::kMaxFiles; ++k) fewer.note("/h/" + std::to_string(k) + std::string(80, 'b') + ".lua");
    EXPECT_EQ(fewer.whole(cut(nth(0))), cut(nth(0)));
}

// Programs below a folder whose path from "/program" on is longer than Lua
// keeps: the cut falls inside "/program" (60 characters) or past it (120).
class LongProgramPath : public ::testing::TestWithParam<std::size_t> {
protected:
    // "program/<folder>/<name>" with as long a folder as makes the part from
    // "/program" on `GetParam()` characters.
    std::string relative(const std::string& name) const {
        const std::size_t folder = GetParam() - std::string("/program/").size() - 1 - name.size();
        return "program/" + std::string(folder, 'f') + "/" + name;
    }
    ScriptHome home;
};

TEST_P(LongProgramPath, ErrorRecordNamesTheFileWhole) {
    const std::string sub = home.file(relative("sub.lua"));
    struct Case {
        const char* name;
        std::string program;
        std::string subProgram;
        bool inSub;
        int line;
        int result;
    };
    const Case cases[] = {
        {"run-time error", "local a = 1\nlocal x = nil; x.y = 1\n", "", false, 2, 1},
        {"syntax error", "local a = 1\nlocal = 2\n", "", false, 2, 1},
        {"error in a file it runs", "dofile([[" + sub + "]])\n", "\n\nerror('boom')\n", true, 3, 1},
        {"error in a script thread", "local t = threadCreate(function()\n  error('boom')\nend)\nthreadWait(t)\n", "",
         false, 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string main = home.program(relative("main.lua"), c.program);
        if (!c.subProgram.empty()) home.program(relative("sub.lua"), c.subProgram);
        const std::string failing = c.inSub ? sub : main;
        // What the case is about: Lua's own name of the file has lost "/program".
        ASSERT_EQ(luaOwnShortName(failing).find("/program"), std::string::npos);
        RobotCompiler host({}, {});
        const RunOutcome out = errorRecord(host, host.run(main.c_str()));
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.number, 0);
        const std::string location = failing + ":" + std::to_string(c.line) + ":";
        EXPECT_EQ(out.text.rfind(location, 0), 0u) << out.text;
        EXPECT_EQ(host.close(3), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(CutInsideOrPastTheProgramFolder, LongProgramPath, ::testing::Values(60u, 120u));

}  // namespace
}  // namespace rc::compiler::test
