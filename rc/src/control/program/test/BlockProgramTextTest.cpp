// A block program becomes the ".script" beside it: the header, then what the
// translator writes, or a comment for an empty or malformed document; no
// script when there is nothing to translate with or from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempDir.h"
#include "control/program/BlockProgramText.h"
#include "control/program/ProgramHostHooks.h"

namespace rc::control {
namespace {

// Scripts are compared whole, as this header plus a body, so one changed byte in it, its closing
// blank line included, fails the tests that read a script back.
const std::string kHeader = "--This program was automatically created by robot-control\n--Do not modify it\n\n";

// Written by fakeTranslate, a plain function behind a pointer that cannot capture a test's locals,
// so the flag it was given has to leave through a global.
bool g_sawCommentHelpers = false;

// Echoes its input into the script, so the test sees exactly which text reached the translator. It
// sets debug to false, the opposite of what the caller starts with, so the change is visible.
bool fakeTranslate(const std::string& json, bool commentHelpers, std::string& lua, std::vector<std::string>& names,
                   bool& debug) {
    g_sawCommentHelpers = commentHelpers;
    lua = "-- from " + json + "\n";
    names = {"a", "b"};
    debug = false;
    return true;
}

class BlockProgramTextTest : public ::testing::Test {
protected:
    // The translator slot is static and outlives the test. Left set, it would hand a translator to
    // the test that expects none.
    void TearDown() override { ProgramHostHooks::s_translate_blocks.store(nullptr); }
    brix::test::TempDir dir_;
};

// Only the last dot counts: "a.b" in a folder name and the "x.y" of a file name survive. A name
// without an extension gives an empty path.
TEST_F(BlockProgramTextTest, ScriptPathChangesOnlyTheExtension) {
    EXPECT_EQ(blockScriptPath("/p/program/a.b/prog.jspf"), "/p/program/a.b/prog.script");
    EXPECT_EQ(blockScriptPath("/p/program/x.y.jspf"), "/p/program/x.y.script");
    EXPECT_EQ(blockScriptPath("noextension"), "");
}

TEST_F(BlockProgramTextTest, EmptyAndMalformedDocumentsGiveCommentScripts) {
    struct Case {
        const char* name;
        const char* json;
        const char* comment;
    };
    const Case cases[] = {
        {"empty", "", "--JSON file is empty\n"},
        {"syntax error", "{\"blocks\": [", "--JSON file syntax error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.file("in.dir/p.jspf");
        ASSERT_TRUE(brix::test::writeText(path, c.json));
        // The name "kept" and debug = true are markers: both must come back unchanged, since no
        // translator fills them for an empty or malformed document. None is installed here, and
        // the comment script is still written.
        std::vector<std::string> names = {"kept"};
        bool debug = true;
        const std::string out = translateBlockProgram(path, false, names, &debug);
        EXPECT_EQ(out, dir_.file("in.dir/p.script"));
        EXPECT_EQ(brix::test::readText(out), kHeader + c.comment);
        EXPECT_EQ(names, std::vector<std::string>{"kept"});
        EXPECT_TRUE(debug);
    }
}

TEST_F(BlockProgramTextTest, DocumentGoesThroughTheTranslator) {
    ProgramHostHooks::s_translate_blocks.store(&fakeTranslate);
    const std::string path = dir_.file("p.jspf");
    ASSERT_TRUE(brix::test::writeText(path, "{\"a\":\n1}\n"));
    std::vector<std::string> names;
    bool debug = true;
    const std::string out = translateBlockProgram(path, true, names, &debug);
    ASSERT_EQ(out, dir_.file("p.script"));
    // The lines are joined without separators before translation.
    EXPECT_EQ(brix::test::readText(out), kHeader + "-- from {\"a\":1}\n");
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(debug);
    EXPECT_TRUE(g_sawCommentHelpers);
}

TEST_F(BlockProgramTextTest, NothingWrittenWithoutTranslatorOrInput) {
    const std::string path = dir_.file("p.jspf");
    ASSERT_TRUE(brix::test::writeText(path, "{\"a\":1}"));
    std::vector<std::string> names;
    // A valid document, but no translator in the slot: the result is an empty path. The debug
    // pointer may be null on these paths.
    EXPECT_EQ(translateBlockProgram(path, false, names, nullptr), "");
    EXPECT_EQ(brix::test::readText(dir_.file("p.script")), "");
    EXPECT_EQ(translateBlockProgram(dir_.file("missing.jspf"), false, names, nullptr), "");
    EXPECT_EQ(translateBlockProgram(dir_.file("nodot"), false, names, nullptr), "");
}

}  // namespace
}  // namespace rc::control
