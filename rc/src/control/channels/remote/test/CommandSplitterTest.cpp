// How the command port cuts a client's bytes into commands, whatever reads
// TCP delivers them in: line ends, whole commands without a line end, waits
// for the rest of a partial one, text that can be no command, the bound on
// a command, and the upload markers cut across reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/channels/remote/port/CommandSplitter.h"

namespace rc::control {
namespace {

// The pieces of `reads`, fed one after the other, as short texts: "C:x" a
// command, "O" over-long, "S" an upload start (accepted: script mode on),
// "T:x" upload text, "E:x" upload text closed by "<end>" (script mode off).
std::vector<std::string> split(const std::vector<std::string>& reads) {
    CommandSplitter splitter;
    bool script = false;
    std::vector<std::string> out;
    for (const std::string& r : reads) {
        splitter.feed(r.data(), r.size());
        CommandSplitter::Piece p;
        while (splitter.next(script, p)) {
            switch (p.kind) {
                case CommandSplitter::Kind::Command:
                    out.push_back("C:" + p.text);
                    break;
                case CommandSplitter::Kind::Overlong:
                    out.push_back("O");
                    break;
                case CommandSplitter::Kind::ScriptStart:
                    out.push_back("S");
                    script = true;
                    break;
                case CommandSplitter::Kind::ScriptText:
                    out.push_back((p.end ? "E:" : "T:") + p.text);
                    if (p.end) script = false;
                    break;
            }
        }
    }
    return out;
}

using Pieces = std::vector<std::string>;

TEST(CommandSplitterTest, ReadsBecomeCommandsAtLineEndsOrWhenWhole) {
    struct Case {
        const char* what;
        std::vector<std::string> reads;
        Pieces pieces;
    } const cases[] = {
        {"a command alone, no line end", {"state"}, {"C:state"}},
        {"one byte per read", {"s", "t", "a", "t", "e"}, {"C:state"}},
        {"two commands in one read", {"state\nisprogfinish\n"}, {"C:state", "C:isprogfinish"}},
        {"CR LF and empty lines", {"\r\n\nstate\r\n\r\n"}, {"C:state"}},
        {"NUL ends a command", {std::string("state\0stop", 10)}, {"C:state", "C:stop"}},
        {"a line cut across reads", {"get", "last", "error\n"}, {"C:getlasterror"}},
        {"an argument, whole at its closing parenthesis", {"run(a.", "lua)", "speed(3", "0)"},
         {"C:run(a.lua)", "C:speed(30)"}},
        {"nested parentheses", {"run((a)", ")"}, {"C:run((a))"}},
        {"a word that is no command's beginning", {"hello"}, {"C:hello"}},
        {"a command word with more after it", {"stopped"}, {"C:stopped"}},
        {"text after the argument", {"run(a)b"}, {"C:run(a)b"}},
        {"a closing parenthesis first", {")state("}, {"C:)state("}},
        {"a partial command waits for its line end", {"run", "\n"}, {"C:run"}},
        {"an open argument waits", {"speed(5"}, {}},
        {"two whole commands back to back", {"state", "state"}, {"C:state", "C:state"}},
    };
    for (const Case& c : cases) EXPECT_EQ(split(c.reads), c.pieces) << c.what;
}

TEST(CommandSplitterTest, UploadMarkersAreFoundWhereverTheReadsCutThem) {
    struct Case {
        const char* what;
        std::vector<std::string> reads;
        Pieces pieces;
    } const cases[] = {
        {"one read", {"<start>local a = (1)\n<end>state"}, {"S", "E:local a = (1)\n", "C:state"}},
        {"text before the marker is dropped", {"xx<start>a<end>"}, {"S", "E:a"}},
        {"markers cut across reads", {"<st", "art>a = 1\n", "<e", "nd>"}, {"S", "T:a = 1\n", "E:"}},
        {"script text keeps line ends and commands", {"<start>", "state\n", "(", "<end>\n"},
         {"S", "T:state\n", "T:(", "E:"}},
        {"a new start inside an upload", {"<start>a<start>b<end>"}, {"S", "S", "E:b"}},
        {"a marker-like tail is held, then given", {"<start>a <e", "x<end>"}, {"S", "T:a ", "E:<ex"}},
    };
    for (const Case& c : cases) EXPECT_EQ(split(c.reads), c.pieces) << c.what;
}

TEST(CommandSplitterTest, AnOverlongCommandIsRefusedAndNeverHeldWhole) {
    CommandSplitter splitter;
    CommandSplitter::Piece p;
    // An argument that never closes, read by read: held up to the bound,
    // then refused once; the rest of its line is dropped as it comes.
    const std::string chunk(4096, 'x');
    std::string got;
    splitter.feed("run(", 4);
    for (int i = 0; i < 8; ++i) {
        splitter.feed(chunk.data(), chunk.size());
        EXPECT_LE(splitter.held(), CommandSplitter::kMaxCommand + chunk.size());
        while (splitter.next(false, p)) got += p.kind == CommandSplitter::Kind::Overlong ? "O" : "?";
    }
    EXPECT_EQ(got, "O");
    EXPECT_EQ(splitter.held(), 0u);
    // Its line ends: the next command is taken again.
    splitter.feed("x)\nstate", 8);
    ASSERT_TRUE(splitter.next(false, p));
    EXPECT_EQ(p.kind, CommandSplitter::Kind::Command);
    EXPECT_EQ(p.text, "state");
    // A line over the bound in one read is refused, and so is nothing else.
    const std::string line = std::string(CommandSplitter::kMaxCommand + 1, 'y') + "\nstate";
    splitter.feed(line.data(), line.size());
    ASSERT_TRUE(splitter.next(false, p));
    EXPECT_EQ(p.kind, CommandSplitter::Kind::Overlong);
    ASSERT_TRUE(splitter.next(false, p));
    EXPECT_EQ(p.text, "state");
    EXPECT_FALSE(splitter.next(false, p));
}

TEST(CommandSplitterTest, EveryWordAndArgumentFormIsWhole) {
    for (const char* word : CommandSplitter::kWords) {
        EXPECT_TRUE(CommandSplitter::wholeCommand(word)) << word;
        const std::string w(word);
        for (std::size_t k = 1; k < w.size(); ++k)
            EXPECT_TRUE(CommandSplitter::mayGrow(w.substr(0, k))) << w.substr(0, k);
    }
    for (const char* text : {"run(a)", "speed(1)", "run(a,2)", "run()"})
        EXPECT_TRUE(CommandSplitter::wholeCommand(text)) << text;
    for (const char* text : {"run", "speed", "run(a", "<sta", "x<"}) EXPECT_TRUE(CommandSplitter::mayGrow(text)) << text;
    for (const char* text : {"run(a)b", "runx", "states", "(", "jump(1"}) {
        EXPECT_FALSE(CommandSplitter::wholeCommand(text)) << text;
        EXPECT_FALSE(CommandSplitter::mayGrow(text)) << text;
    }
}

}  // namespace
}  // namespace rc::control
