// A host's error records name the file that failed by its path, whole up to
// half the record's room: Lua's own messages cut a long one to "..." and its
// end, and the record's fixed text cuts what passes it at its end, so a
// longer path is shortened in its middle and the file's name and line stay.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

#include "HostTestSupport.h"
#include "control/compiler/FileChunkNames.h"
#include "control/compiler/GlobalC.h"
#include "control/compiler/LuaErrMsg.h"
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

// Folder k of a deep path: 49 characters, its number first.
std::string deepFolder(int k) { return std::to_string(k) + std::string(48, 'f'); }
// "/home/robot/project/p1/program/" (31 characters, its '/' at 30), ten
// folders of 49 characters each with its '/' (at 80, 130, ... 530) and
// "pick.lua": 539 characters.
std::string deepFolders() {
    std::string folders;
    for (int k = 0; k < 10; ++k) folders += deepFolder(k) + "/";
    return folders;
}
std::string deepPath() { return "/home/robot/project/p1/program/" + deepFolders() + "pick.lua"; }
// Worked out by hand for 255 characters: "/pick.lua" (9) leaves 243, half
// of it 121 for the start, whose last '/' up to there is at 80; the
// folders 7 to 9 bring the end to 159 characters, 81 + 3 + 159 = 243, and
// folder 6 would pass 255.
std::string deepShown() {
    return "/home/robot/project/p1/program/" + deepFolder(0) + "/.../" + deepFolder(7) + "/" + deepFolder(8) + "/" +
           deepFolder(9) + "/pick.lua";
}

TEST(FileChunkNames, ALongPathIsShownWithItsStartAndItsEnd) {
    const std::string at255 = "/h/" + std::string(255 - 3 - 6, 'a') + "/p.lua";
    const std::string longName = std::string(253, 'n');
    const std::string nameTooLong = "/a/" + std::string(300, 'b') + "/" + longName;
    struct Case {
        const char* name;
        std::string path;
        std::string shown;
    };
    const Case cases[] = {
        {"a short path", "/h/p.lua", "/h/p.lua"},
        {"255 characters", at255, at255},
        {"256 characters: the folder between is cut", "/h/" + std::string(256 - 3 - 6, 'a') + "/p.lua", "/h/.../p.lua"},
        {"folders at the start and the end", deepPath(), deepShown()},
        {"a name alone past the room", nameTooLong, ".../" + longName},
        {"no folder at all", std::string(300, 'x'), std::string(300, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileChunkNames::shown(c.path), c.shown);
    }
}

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
        {"a path past the room, shortened in its middle", {deepPath()},
         "..." + deepPath().substr(deepPath().size() - 56) + ":3: boom", deepShown() + ":3: boom"},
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

int refuseAtItsLine(lua_State* L) { ErrMsg::setErrMsgAndThrow(L, 1, "Parameter mismatch", GlobalC::getLine(L)); }

// A program far below the program folder (its path 539 characters, more
// than the record holds): the record keeps the file's name, its line and
// the whole message, Lua's errors and a script function's alike.
TEST(FileChunkNames, ARecordOfAFileFarBelowKeepsItsNameLineAndMessage) {
    ScriptHome home;
    const std::string relative = "program/" + deepFolders() + "main.lua";
    struct Case {
        const char* name;
        std::string program;
        int result;
        int number;
        std::string located;  // what follows the file's name
    };
    const Case cases[] = {
        {"run-time error", "local a = 1\nlocal x = nil; x.y = 1\n", 1, 0,
         "/main.lua:2: attempt to index a nil value (local 'x')"},
        {"syntax error", "local a = 1\nlocal = 2\n", 1, 0, "/main.lua:2: <name> expected near '='"},
        {"a script function's refusal", "local a = 1\n\nrefuse_here()\n", -1, 1, "/main.lua:3: Parameter mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string main = home.program(relative, c.program);
        ASSERT_GT(main.size() + 40, ErrMsg::kTextCapacity) << "the path alone nearly fills the record";
        RobotCompiler host({}, [](lua_State* L) { lua_register(L, "refuse_here", &refuseAtItsLine); });
        const RunOutcome out = errorRecord(host, host.run(main.c_str()));
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.number, c.number);
        const std::string start = c.number == 0 ? main.substr(0, 20) : "@" + main.substr(0, 19);
        EXPECT_EQ(out.text.rfind(start, 0), 0u) << out.text;
        EXPECT_NE(out.text.find(".../"), std::string::npos) << out.text;
        EXPECT_NE(out.text.find(deepFolder(9) + c.located), std::string::npos) << out.text;
        EXPECT_LT(out.text.size(), ErrMsg::kTextCapacity - 1) << "nothing cut: " << out.text;
        EXPECT_EQ(host.close(3), 0);
    }
}

}  // namespace
}  // namespace rc::compiler::test
