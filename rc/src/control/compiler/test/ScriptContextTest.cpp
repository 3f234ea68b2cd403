// The registry of script states, the per-state program path stack and the
// error record's text rules.
#include <gtest/gtest.h>

#include <string>

#include "HostTestSupport.h"
#include "control/compiler/GlobalC.h"
#include "control/compiler/LuaErrMsg.h"
#include "control/compiler/ScriptErrors.h"
#include "control/compiler/ScriptMemory.h"
#include "control/compiler/rsi_media.h"

namespace rc::compiler::test {
namespace {

TEST(ScriptRegistry, UnregisteredStateIsNotFound) {
    lua_State* L = luaL_newstate();
    EXPECT_THROW(GlobalC::getMedia(L), UnknownState);
    EXPECT_THROW(GlobalC::getHelp(L), UnknownState);
    EXPECT_THROW(GlobalC::getLine(L), UnknownState);
    try {
        GlobalC::getMedia(L);
    } catch (const UnknownState& e) {
        EXPECT_STREQ(e.what(), "state L cannot find!");
    }
    lua_close(L);
}

// Only the script host's own states carry an entry: a state made elsewhere
// stays unknown, and registering it is refused.
TEST(ScriptRegistry, StateOfAnotherAllocatorCannotBeRegistered) {
    lua_State* L = luaL_newstate();
    EXPECT_THROW(GlobalC::setHelp(L, nullptr), UnknownState);
    EXPECT_THROW(GlobalC::setMedia(L, new rsi_media()), UnknownState);
    EXPECT_FALSE(GlobalC::isRegistered(L));
    EXPECT_THROW(GlobalC::getMedia(L), UnknownState);
    lua_close(L);
}

TEST(ScriptRegistry, ClearStateWithoutHostChangesNothingAndThrows) {
    ScriptMemory budget(ScriptMemory::bytesOfMib(1));
    lua_State* L = ScriptMemory::newState(budget);
    GlobalC::setMedia(L, new rsi_media());
    EXPECT_THROW(GlobalC::clearState(L), UnknownState);
    EXPECT_NO_THROW(GlobalC::getMedia(L));  // the context stayed
    GlobalC::release(L);
    EXPECT_THROW(GlobalC::getMedia(L), UnknownState);
    lua_close(L);
}

TEST(ScriptRegistry, AStateIsGoneAfterItsRunEnds) {
    ScriptHome home;
    RobotCompiler host({}, {});
    lua_State* main = host.getRobotCompilerHelp()->getMainState();
    EXPECT_EQ(GlobalC::getHelp(main), host.getRobotCompilerHelp());
    EXPECT_EQ(GlobalC::getCompiler(main), &host);
    EXPECT_EQ(host.runString("x = 1\n"), 0);
    EXPECT_THROW(GlobalC::getMedia(main), UnknownState);
    EXPECT_THROW(GlobalC::getHelp(main), UnknownState);
    EXPECT_EQ(host.getRobotCompilerHelp()->getCurrentLine(), -1);
    EXPECT_TRUE(host.isStoped());
    EXPECT_EQ(host.close(3), 0);
}

TEST(ScriptContext, ProgramPathStackDetectsLoops) {
    rsi_media media;
    EXPECT_FALSE(media.checkProgramArround("a", false));
    EXPECT_TRUE(media.checkProgramArround("a", true));  // already running: nothing pushed
    EXPECT_FALSE(media.checkProgramArround("b", true));
    EXPECT_EQ(media.getCurrentPath(), (std::pair<std::string, bool>{"b", true}));
    media.exitProgramArround("a");  // not on top: unchanged
    EXPECT_EQ(media.getCurrentPath().first, "b");
    media.exitProgramArround("b");
    media.exitProgramArround("a");
    EXPECT_EQ(media.getCurrentPath(), (std::pair<std::string, bool>{"", false}));
    EXPECT_FALSE(media.checkProgramArround("a", false));
}

struct TextCase {
    const char* name;
    int line;
    const char* chunk;
    const char* expected;  // after "first" was recorded with line -1
};

class ErrorText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ErrorText, ReplacesOrAppends) {
    const TextCase& c = GetParam();
    ErrMsg record;
    record.setErrMsg(0, "first", -1, "");
    record.setErrMsg(4, "second", c.line, c.chunk);
    int number = 0;
    int line = 0;
    char text[ErrMsg::kTextCapacity];
    record.getErrMsgInfo(&number, text, line);
    EXPECT_EQ(number, 4);
    EXPECT_EQ(line, c.line);
    EXPECT_STREQ(text, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Record, ErrorText,
    ::testing::Values(TextCase{"LuaTextsFollowEachOther", -1, "", "firstsecond"},
                      TextCase{"FileChunk", 12, "@/p/main.lua", "@/p/main.lua:12: second"},
                      TextCase{"TextChunk", 12, "doString", "doString:12: second"},
                      TextCase{"LineZero", 0, "doString", "doString:0: second"}),
    [](const ::testing::TestParamInfo<TextCase>& i) { return std::string(i.param.name); });

TEST(ErrorRecord, StartsEmptyAndLongTextsAreCutAt511) {
    ErrMsg record;
    int number = 0;
    int line = 7;
    char text[ErrMsg::kTextCapacity];
    record.getErrMsgInfo(&number, text, line);
    EXPECT_EQ(number, -1);
    EXPECT_EQ(line, 0);
    EXPECT_STREQ(text, "");

    const std::string longText(600, 'x');
    record.setErrMsg(0, longText.c_str(), -1, "");
    record.getErrMsgInfo(&number, text, line);
    EXPECT_EQ(std::string(text), std::string(511, 'x'));
    record.init();
    record.getErrMsgInfo(&number, text, line);
    EXPECT_EQ(number, -1);
}

}  // namespace
}  // namespace rc::compiler::test
