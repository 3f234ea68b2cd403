// The "Compiler error" texts: how a host's error message is read into file,
// line and message, which source lines and block id go with it, and the
// detail of a program that cannot be run. Expected texts follow the record's
// documented form, written out by hand.
#include <gtest/gtest.h>

#include <string>

#include "TempDir.h"
#include "control/program/ProgramErrorText.h"

namespace rc::control {
namespace {

// One host error and what readScriptError must make of it. The name, hostMessage and hostLine come
// first, and the other four fields are expected results, so a new row has to follow this order.
struct ReadCase {
    const char* name;
    const char* hostMessage;
    // The line the host reports itself, with -1 in the rows where it gives none. It is the
    // fallback: "a.lua: cannot read" with 4 here yields 4, while "a.lua:12: ..." with -1 yields 12
    // from the text.
    int hostLine;
    const char* message;
    // The path from the last "/program" of the location onwards, so
    // "/srv/program/home/project/p/program/x.lua" gives "/program/x.lua". It is empty when the
    // location lies outside the program folder, even if the text later names a program file.
    const char* filePart;
    int line;
    bool inProgramFolder;
};

// clang-format off
const ReadCase kReadCases[] = {
    {"runtime error in a .lua file",
     "/tmp/h/project/p/program/a.lua:12: attempt to call a nil value (global 'foo')", -1,
     "/program/a.lua:12: attempt to call a nil value (global 'foo')", "/program/a.lua", 12, true},
    {"script function error with the chunk's at sign",
     "@/tmp/h/project/p/program/sub/b.script:4: Parameter mismatch", 4,
     "/program/sub/b.script:4: Parameter mismatch", "/program/sub/b.script", 4, true},
    {"a message with colons of its own stays whole",
     "/h/project/p/program/a.lua:5: bad argument #1 to 'x' (number expected): more", -1,
     "/program/a.lua:5: bad argument #1 to 'x' (number expected): more", "/program/a.lua", 5, true},
    {"a script function's refusal keeps its reason",
     "@/h/project/p/program/rec.lua:2: Parameter mismatch: The file name holds a control character", 2,
     "/program/rec.lua:2: Parameter mismatch: The file name holds a control character", "/program/rec.lua", 2, true},
    {"a test run's refusal, recorded and raised again, reads from its last copy",
     "@/h/project/p/program/rec.lua:2: Parameter mismatch: a: b/h/project/p/program/rec.lua:2: Parameter mismatch: a: b",
     -1, "/program/rec.lua:2: Parameter mismatch: a: b", "/program/rec.lua", 2, true},
    {"a message with one colon has no line",
     "/h/project/p/program/a.lua: cannot read", 4,
     "/program/a.lua: cannot read", "/program/a.lua", 4, true},
    {"goto without a visible label is reported at the goto's line",
     "/h/project/p/program/g.lua:9: no visible label 'done' for <goto> at line 7", -1,
     "/program/g.lua:9: no visible label 'done' for <goto> ", "/program/g.lua", 7, true},
    {"a goto with the label inside the brackets keeps the second part's line",
     "/h/project/p/program/g.lua:9: <goto done> at line 5 jumps into the scope of local 'x'", -1,
     "/program/g.lua:9: <goto done> at line 5 jumps into the scope of local 'x'", "/program/g.lua", 9, true},
    {"the last /program of the path counts",
     "/srv/program/home/project/p/program/x.lua:3: boom", -1,
     "/program/x.lua:3: boom", "/program/x.lua", 3, true},
    {"a reason naming a file of the program folder keeps its location",
     "@/h/project/p/program/a.lua:3: Task refused: no file /program/b.lua here", -1,
     "/program/a.lua:3: Task refused: no file /program/b.lua here", "/program/a.lua", 3, true},
    {"a reason naming a file with a line of its own keeps its location",
     "/h/project/p/program/sub/a.script:6: cannot copy /h/project/p/program/b.lua:2: to x", -1,
     "/program/sub/a.script:6: cannot copy /h/project/p/program/b.lua:2: to x", "/program/sub/a.script", 6, true},
    {"Lua's short form of a long path",
     ".../project/p/program/a.lua:8: boom /program/c.lua", -1,
     "/program/a.lua:8: boom /program/c.lua", "/program/a.lua", 8, true},
    {"a location outside the program folder with a program file in its text stays as it is",
     "/usr/share/lua/lib.lua:3: called from /h/project/p/program/a.lua", 5,
     "/usr/share/lua/lib.lua:3: called from /h/project/p/program/a.lua", "", 5, false},
    {"a message outside the program folder stays as it is",
     "doString:3: boom", 3,
     "doString:3: boom", "", 3, false},
    {"a load message without position keeps the host's line",
     "cannot open /h/project/p/program/missing.lua", -1,
     "/program/missing.lua", "/program/missing.lua", -1, true},
};
// clang-format on

TEST(ProgramErrorText, ReadsHostMessages) {
    for (const ReadCase& c : kReadCases) {
        // Puts the row's name into a failure message; the checks below are non-fatal, so one bad
        // row does not hide the rows after it.
        SCOPED_TRACE(c.name);
        const ScriptErrorText read = readScriptError(c.hostMessage, c.hostLine);
        EXPECT_EQ(read.message, c.message);
        EXPECT_EQ(read.filePart, c.filePart);
        EXPECT_EQ(read.line, c.line);
        EXPECT_EQ(read.inProgramFolder, c.inProgramFolder);
    }
}

// The detail has the same three parts as scriptErrorDetail gives, message, block and source, with
// "none" for the last two. A path is cut at its last "/program", and one without it, such as
// "elsewhere.lua", is kept whole.
TEST(ProgramErrorText, MissingProgramDetail) {
    EXPECT_EQ(missingProgramDetail("/h/project/p/program/x.lua"),
              "/program/x.lua : No such file or directory | none | none");
    EXPECT_EQ(missingProgramDetail("/srv/program/project/p/program/d/y.jspf"),
              "/program/d/y.jspf : No such file or directory | none | none");
    EXPECT_EQ(missingProgramDetail("elsewhere.lua"), "elsewhere.lua : No such file or directory | none | none");
}

// A file of 14 numbered lines; line 10 starts block "blk_2" and line 3
// block "blk_1".
std::string numberedFile(const brix::test::TempDir& dir) {
    std::string text;
    for (int k = 1; k <= 14; ++k) {
        // A marker takes the place of "line3" or "line10", and each pass adds exactly one newline,
        // so k stays equal to the line's number in the file.
        if (k == 3) text += "set_line_code(\"blk_1\")\n";
        else if (k == 10) text += "  set_line_code(\"blk_2\") -- block two\n";
        else text += "line" + std::to_string(k) + "\n";
    }
    const std::string path = dir.file("program/a.lua");
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns a string.
    EXPECT_TRUE(brix::test::writeText(path, text));
    return path;
}

// The block is the one whose marker is nearest at or above the line, and the source is that line
// with one neighbour on either side, cut short at the ends of the file.
TEST(ProgramErrorText, SourceLinesAndBlockAroundTheLine) {
    brix::test::TempDir dir;
    const std::string path = numberedFile(dir);
    struct Case {
        int line;
        const char* blockId;
        const char* source;
    };
    const Case cases[] = {
        {12, "blk_2", "11. line11\n12. line12\n13. line13\n"},
        {10, "blk_2", "9. line9\n10.   set_line_code(\"blk_2\") -- block two\n11. line11\n"},
        {9, "blk_1", "8. line8\n9. line9\n10.   set_line_code(\"blk_2\") -- block two\n"},
        {1, "", "1. line1\n2. line2\n"},
        {14, "blk_2", "13. line13\n14. line14\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string blockId = "none";
        std::string source = "none";
        getLuaText(path, c.line, blockId, source);
        EXPECT_EQ(blockId, c.blockId);
        EXPECT_EQ(source, c.source);
    }
}

TEST(ProgramErrorText, UnreadableFileKeepsTheOutputs) {
    brix::test::TempDir dir;
    std::string blockId = "none";
    std::string source = "none";
    // The name is in a fresh folder where no such file was written, so the read fails and both
    // arguments must keep what the caller put in them.
    getLuaText(dir.file("nothing.lua"), 3, blockId, source);
    EXPECT_EQ(blockId, "none");
    EXPECT_EQ(source, "none");
}

TEST(ProgramErrorText, DetailCutsTheSourceAt400Characters) {
    const std::string source(450, 'x');
    // The limit covers the source part alone: 450 characters shrink to 400, while the message, the
    // block id and the separators come on top of that.
    EXPECT_EQ(scriptErrorDetail("/program/a.lua:2: e", "b1", source), "/program/a.lua:2: e | b1 | " + std::string(400, 'x'));
    EXPECT_EQ(scriptErrorDetail("m", "none", "none"), "m | none | none");
}

}  // namespace
}  // namespace rc::control
