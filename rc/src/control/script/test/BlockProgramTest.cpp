// Block programs translated end to end: the file beside the program, its
// layout, the caller's results, the failures, and the generated Lua run in a
// bare Lua state whose robot functions are stubs that record their calls.
#include "control/script/block/BlockProgram.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>
#include <rapidjson/document.h>

#include "TempDir.h"
#include "control/filesystem/FileSystem.h"
#include "control/script/block/ScriptRootBlock.h"
#include "control/script/block/ScriptTaskBlock.h"

namespace {

using brix::test::readText;
using brix::test::TempDir;
using brix::test::writeText;
using rc::control::json2Lua;

// Expected in front of refusals too: a refused document gives this header and then a single
// comment such as "--JSON file is empty". It ends with a blank line; kRootHeader repeats the two
// lines without one and appears just when a document was translated.
const std::string kFileHeader =
    "--This program was automatically created by robot-control\n--Do not modify it\n\n";
const std::string kRootHeader = "--This program was automatically created by robot-control\n--Do not modify it\n";
// sleep() is made of whole sleep_100() calls. A time below 100 is raised to 100 and the loop runs
// from 1 to time/100, so 250 gives the limit 2.5 and two calls, and 40 gives one. A polling wait
// that calls sleep(1) therefore makes one sleep_100() call per pass.
const std::string kPreamble =
    "function sleep(time) if time<100 then time=100 end  for i=1,time/100,1 do sleep_100() end end\n"
    "function DoNothing() end\n";
// The same two definitions as comments: the text keeps its number of lines, while the functions
// that the including state already has are not replaced.
const std::string kIncludedPreamble =
    "--function sleep(time) if time<100 then time=100 end  for i=1,time/100,1 do sleep_100() end end\n"
    "--function DoNothing() end\n";

// Runs json2Lua() on files in a temporary folder. FileSystem is a process-wide singleton whose
// parent path is pointed at that folder for the length of one test, so tests of this fixture must
// not share a process at the same time. translate() leaves its path, names and debug flag in
// members, so a test can look at them after comparing the text.
class BlockProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The old path has to be read before it is replaced, and before the assertions below:
        // GoogleTest calls TearDown() even when SetUp() failed fatally, and TearDown() writes
        // m_home back.
        m_home = rc::control::FileSystem::getInstance()->getParentPath();
        rc::control::FileSystem::getInstance()->setParentPath(m_dir.path());
        // mkdir() creates a single level, so run comes before run/dist. Plug-in paths of a program
        // are resolved against run/dist under the parent path set above.
        ASSERT_EQ(::mkdir(m_dir.file("run").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(m_dir.file("run/dist").c_str(), 0755), 0);
    }
    void TearDown() override { rc::control::FileSystem::getInstance()->setParentPath(m_home); }

    // Writes the program and translates it; the script's text, or
    // "<no script>" when no path came back.
    std::string translate(const std::string& json, bool includeMode = false, const std::string& name = "p.jspf") {
        // A second call with the same name overwrites both the program and its script, and m_path
        // then names the newer script. Tests that need two scripts at once pass different names.
        const std::string program = m_dir.file(name);
        EXPECT_TRUE(writeText(program, json));
        m_path = json2Lua(program, includeMode, m_names, &m_debug);
        if (m_path.empty()) return "<no script>";
        return readText(m_path);
    }
    // The text after the header and preamble, which every translated
    // program starts with.
    std::string body(const std::string& json) {
        // A wrong beginning is returned behind a marker instead of being cut off, so the caller's
        // comparison fails and shows the whole text. The head is that of a program that is not
        // included; for include mode use translate().
        const std::string text = translate(json);
        const std::string head = kFileHeader + kRootHeader + kPreamble;
        if (text.compare(0, head.size(), head) != 0) return "<no header>: " + text;
        return text.substr(head.size());
    }

    TempDir m_dir{"blocks"};
    std::string m_home;
    std::string m_path;
    // Starts with an entry no program declares, so a test can tell a list that was replaced from
    // one that was merely added to or left alone.
    std::vector<std::string> m_names{"stale"};
    bool m_debug = true;
};

// An empty object is a valid program: it gives the headers and the preamble, empties the stale
// name list and leaves the debug mode on. For "a.b.jspf" the extension is the part after the last
// dot, so the script is "a.b.script".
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
    // The listing is not recursive, so the run folder of SetUp() counts as one entry. A temporary
    // file that a translation left behind would show up as an extra name.
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
        files.insert(entry.path().filename().string());
    }
    EXPECT_EQ(files, (std::set<std::string>{"a.b.jspf", "a.b.script", "p.jspf", "p.script", "run"}));
}

// Threads are written before the other modules, in their own order: w, then v, although Main
// stands first in the array. Unknown tags go together with their nested blocks, so the SpeedStop
// inside Foo does not appear. Tags are case-sensitive, which drops "thread", and entries without a
// tag or that are no objects are passed over.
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
    // The key "modules" appears twice on purpose: the first array is the one taken. Its unknown
    // tag Foo leaves no gap in the chain, so a and b become direct neighbours.
    document.Parse(R"J({"modules": [{"tag": "SpeedStop", "id": "a"}, {"tag": "Foo"}, {"tag": "SpeedStop", "id": "b"}],
                       "modules": [{"tag": "SpeedStop", "id": "second list"}]})J");
    ASSERT_FALSE(document.HasParseError());
    rc::control::ScriptRootBlock root;
    root.jsonParse(document);
    const auto& modules = root.getChildren();
    // Fatal, because the checks below index the list at 0 and 1.
    ASSERT_EQ(modules.size(), 2u);
    EXPECT_EQ(modules[0]->next(), modules[1]);
    EXPECT_EQ(modules[1]->pre(), modules[0]);
    EXPECT_FALSE(modules[0]->getParent());
    EXPECT_FALSE(modules[1]->next());
}

// Only a Main module in a "modules" array sets the mode. Without a "debug" member it is true; a
// value that is not the JSON true, such as 1 or "true", counts as false. With two Main modules the
// later one decides, so false followed by true gives true.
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
        // Starts from the opposite of the expected value, so a translation that left the flag
        // untouched would fail the case.
        m_debug = !c.debug;
        translate(std::string(R"J({"modules": )J") + c.modules + "}");
        EXPECT_EQ(m_debug, c.debug) << c.modules;
    }
}

// Type 2 makes the initial value a quoted and escaped literal; with type 0, type 1 or no type the
// text is written as Lua code, so "{1,2}" becomes a table and "abc" a reference to abc. A name
// that is no Lua name leaves a comment, in which it is escaped, and is not reported to the caller.
// A "variables" member that is no array declares nothing and gives an empty list.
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

// The names are gathered while toLua() writes the declarations, not while jsonParse() reads them.
// A caller that asks for them between the two calls gets an empty list.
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

// A plug-in becomes a dofile() of an absolute path below run/dist. A root_path that is not empty
// adds a line for name_path before it, as for pal; weld has an empty one and gets no such line,
// and api_path has no effect on the text. A refused plug-in leaves a comment and the rest of the
// program is still written.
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

// The start-up links the plug-in folder into the interface folder: a
// plug-in's script is loaded from where that link leads, while a link the
// start-up did not make, or one inside the plug-in folder that leads out,
// still keeps its script out.
TEST_F(BlockProgramTest, LoadsPluginsThroughTheStartUpsPluginLink) {
    namespace fs = std::filesystem;
    // The linked folder lies outside run/dist, so the loaded path shows where the link led: pal is
    // written with this folder's path, not with run/dist/plugins_custom. The script files
    // themselves are not created, so a path is judged without its file having to exist.
    const std::string plugins = m_dir.file("plugins_custom");
    fs::create_directories(plugins + "/pal");
    fs::create_directories(m_dir.file("elsewhere"));
    fs::create_directory_symlink(plugins, m_dir.file("run/dist/plugins_custom"));
    fs::create_directory_symlink(m_dir.file("elsewhere"), m_dir.file("run/dist/other"));
    // A link inside the plug-in folder that points out of it: the path "plugins_custom/out/x.lua"
    // has no ".." and looks nested, and can be refused only after its links are resolved.
    fs::create_directory_symlink("/etc", plugins + "/out");
    EXPECT_EQ(body(R"J({"plugins": [
        {"name": "pal", "path": "plugins_custom/pal/main.lua"},
        {"name": "leak", "path": "plugins_custom/out/x.lua"},
        {"name": "up", "path": "plugins_custom/../../secret.lua"},
        {"name": "other", "path": "other/x.lua"}]})J"),
              "pal=dofile(\"" + plugins + "/pal/main.lua\")\n"
              "-- plugin leak not loaded: its path \"plugins_custom/out/x.lua\" is not inside run/dist\n"
              "-- plugin up not loaded: its path \"plugins_custom/../../secret.lua\" is not inside run/dist\n"
              "-- plugin other not loaded: its path \"other/x.lua\" is not inside run/dist\n");
}

// A refused document still gets a script, made of the file header and one comment, so running it
// does nothing. An empty file and a file of blanks are told apart: the first is "empty", the
// second a syntax error. A "modules" member that is no array is no error and translates to a
// program without blocks.
TEST_F(BlockProgramTest, AnswersBadInputWithTheCommentOrNoScript) {
    struct Case {
        const char* label;
        std::string json;
        std::string text;
    };
    std::string deepBlocks;
    // Opens 300 nested Move blocks, and the next loop closes as many, so the JSON is well formed
    // and the depth alone is the reason for the refusal.
    for (int i = 0; i < 300; ++i) deepBlocks += R"J({"tag": "Move", "tasks": [)J";
    for (int i = 0; i < 300; ++i) deepBlocks += "]}";
    std::string deepJson;
    // Well-formed JSON, 100000 objects deep, without a single block in it. A parser that calls
    // itself once per level would need as many stack frames, so the depth has to be limited during
    // parsing and not just when the blocks are built.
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
        // Deeper than the parser takes a block program, whatever it holds.
        {"deep JSON without modules", deepJson, kFileHeader + "--Block program nested too deep\n"},
        {"modules not an array", R"J({"modules": {"tag": "SpeedStop"}})J", kFileHeader + kRootHeader + kPreamble},
        {"line ends inside the document", "{\"modules\":\n[{\"tag\":\n\"SpeedStop\"}]}\n",
         kFileHeader + kRootHeader + kPreamble + "speed_stop()\n"},
        // Refused for its size alone, before it is read.
        {"valid document past the size bound", "{}" + std::string(16 * 1024 * 1024 - 1, ' '),
         kFileHeader + "--Block program too large\n"},
    };
    for (const auto& c : cases) {
        // Both values are ones a translated program here would change: it would empty the list,
        // and set the flag to true for want of a Main module with "debug" in it.
        m_names = {"kept"};
        m_debug = false;
        EXPECT_EQ(translate(c.json), c.text) << c.label;
        // Tells refusals from translated programs by their text. The header lines begin with
        // "--This" and "--Do", so they do not match either pattern.
        if (c.text.find("--JSON") != std::string::npos || c.text.find("--Block") != std::string::npos) {
            // Only a translated document changes the caller's results.
            EXPECT_EQ(m_names, std::vector<std::string>{"kept"}) << c.label;
            EXPECT_FALSE(m_debug) << c.label;
        }
    }
}

// The caller learns which comment it got: a run must not report a program
// nested too deep, or too large to read, as done. The bound of the blocks is the translator's, and
// the JSON bound leaves room for it: blocks at the bound with parameters
// nested a few levels still translate.
TEST_F(BlockProgramTest, TellsWhatBecameOfTheDocument) {
    // Builds one Main module holding a chain of Group blocks, one inside the other. The argument
    // counts the Groups and not Main, so the case at the bound has kMaxBlockDepth Groups below
    // Main. In the JSON a Group takes two levels, its object and its "tasks" array, which is why
    // the JSON needs a larger bound than the blocks.
    auto blocks = [](int levels, const std::string& params) {
        std::string open = R"({"modules":[{"tag":"Main","tasks":[)";
        std::string close = "]}]}";
        for (int k = 0; k < levels; ++k) {
            open += R"({"tag":"Group","params":)" + params + R"(,"tasks":[)";
            close += "]}";
        }
        return open + close;
    };
    using rc::control::BlockTranslation;
    struct Case {
        const char* label;
        std::string json;
        BlockTranslation outcome;
    };
    // Seven more JSON levels, one object and six arrays, hung on each Group. At the innermost
    // Group they come on top of the deepest block nesting, the largest JSON depth this test
    // expects to be translated.
    const std::string deepParams = R"({"a":[[[[[[1]]]]]]})";
    // The size bound is 16 * 1024 * 1024 = 16777216 bytes and is itself still accepted. The Stop
    // program has 28 characters and is filled up with 16777216 - 28 blanks, which gives exactly
    // the bound; "{}" with 16777215 blanks gives 16777217, one byte too many.
    const Case cases[] = {
        {"empty", "", BlockTranslation::Empty},
        {"root not an object", "[1]", BlockTranslation::SyntaxError},
        {"blocks at the bound", blocks(rc::control::kMaxBlockDepth, deepParams), BlockTranslation::Translated},
        {"blocks one past it", blocks(rc::control::kMaxBlockDepth + 1, "{}"), BlockTranslation::NestedTooDeep},
        {"JSON past its bound", std::string(rc::control::kBlockProgramJsonDepth + 1, '['),
         BlockTranslation::NestedTooDeep},
        {"document at the size bound", R"({"modules":[{"tag":"Stop"}]})" + std::string(16 * 1024 * 1024 - 28, ' '),
         BlockTranslation::Translated},
        {"one byte past it", "{}" + std::string(16 * 1024 * 1024 - 1, ' '), BlockTranslation::TooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(writeText(m_dir.file("o.jspf"), c.json));
        std::vector<std::string> names;
        BlockTranslation outcome = BlockTranslation::Translated;
        // The variable starts with a value other than the expected one, so a case cannot pass
        // because json2Lua() left it alone.
        if (c.outcome == BlockTranslation::Translated) outcome = BlockTranslation::Empty;
        // The path comes back for refused documents as well, since their comment script was
        // written. Success therefore has to be read from the outcome and not from a path that is
        // not empty.
        EXPECT_EQ(json2Lua(m_dir.file("o.jspf"), false, names, nullptr, &outcome), m_dir.file("o.script"));
        EXPECT_EQ(outcome, c.outcome);
    }
}

// A stop asked during the translation (the thread's probe) ends it before
// the next block, read or written, and leaves the script that does nothing:
// a program near the size bound must not hold its stop for the whole tree.
// One Main module of kBlocks Set blocks asks the probe once for the module
// and once per block while it is read, then once per module list pass (two)
// and once per block while it is written: 2 * kBlocks + 3 asks in all.
TEST_F(BlockProgramTest, AStopEndsTheTranslationBeforeItsNextBlock) {
    // With ten blocks a whole run asks 23 times: 11 while reading, 2 for the passes over the
    // modules and 10 while writing. The first ask for a written block is number 14, which is
    // kBlocks + 4.
    constexpr int kBlocks = 10;
    std::string json = R"({"modules":[{"tag":"Main","tasks":[)";
    for (int k = 0; k < kBlocks; ++k)
        json += std::string(k ? "," : "") + R"({"tag":"Set","params":{"type":"do","var":1,"val":true}})";
    json += "]}]}";
    ASSERT_TRUE(writeText(m_dir.file("s.jspf"), json));
    // Counts the asks and answers yes to a single one of them: at the next ask the count has
    // passed stopAt and the answer is no again. When the final count equals stopAt, the
    // translation kept the stop itself and did not ask a second time. The count is raised before
    // it is compared, so a stopAt of 0 is never met.
    struct Probe {
        int stopAt;  // the ask that stops; 0 never
        int asks = 0;
        static bool ask(void* owner) {
            auto* p = static_cast<Probe*>(owner);
            return ++p->asks == p->stopAt;
        }
    };
    using rc::control::BlockTranslation;
    struct Case {
        const char* label;
        int stopAt;
        BlockTranslation outcome;
        int asks;
    };
    const Case cases[] = {
        {"before the first module is read", 1, BlockTranslation::Stopped, 1},
        {"among the blocks read", 1 + kBlocks / 2, BlockTranslation::Stopped, 1 + kBlocks / 2},
        {"before the first block is written", kBlocks + 4, BlockTranslation::Stopped, kBlocks + 4},
        {"never", 0, BlockTranslation::Translated, 2 * kBlocks + 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Probe probe{c.stopAt};
        std::vector<std::string> names;
        BlockTranslation outcome = BlockTranslation::Empty;
        std::string path;
        {
            // The scope holds pointers to the probe and its function, so it is declared after the
            // probe and ends with this block, before the results are checked and the probe goes
            // away.
            const rc::control::BlockStop::Scope scope(&Probe::ask, &probe);
            path = json2Lua(m_dir.file("s.jspf"), false, names, nullptr, &outcome);
        }
        EXPECT_EQ(path, m_dir.file("s.script"));
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(probe.asks, c.asks) << "no block after the stop";
        const std::string text = readText(m_dir.file("s.script"));
        if (c.outcome == BlockTranslation::Stopped) {
            EXPECT_EQ(text, kFileHeader + "--Block program translation stopped\n");
        } else {
            // Counts the blocks in the script: a Set of type "do" writes this function once, next
            // to its set_digital_output_mode() line. The search goes on one character after the
            // last hit so that it moves forward.
            std::size_t sets = 0;
            for (std::size_t at = text.find("set_standard_digital_out"); at != std::string::npos;
                 at = text.find("set_standard_digital_out", at + 1))
                ++sets;
            EXPECT_EQ(sets, static_cast<std::size_t>(kBlocks));
        }
        // A stop was asked for, so there is no message to report for it; the same holds for a
        // program that was translated.
        EXPECT_EQ(rc::control::refusalOf(outcome), nullptr) << "a stopped translation is no refusal";
    }
    // The scope has ended: the next translation on this thread runs whole.
    std::vector<std::string> names;
    BlockTranslation outcome = BlockTranslation::Empty;
    // Runs without a probe. A stop remembered from the cases above would end this translation too
    // and give the outcome Stopped.
    EXPECT_EQ(json2Lua(m_dir.file("s.jspf"), false, names, nullptr, &outcome), m_dir.file("s.script"));
    EXPECT_EQ(outcome, BlockTranslation::Translated);
}

TEST_F(BlockProgramTest, GivesNoScriptWhenNoneCanBeWritten) {
    // One list is handed to all the calls below and still holds "kept" at the end: the names reach
    // the caller only together with a script.
    std::vector<std::string> names{"kept"};
    // No extension: nothing is opened.
    ASSERT_TRUE(writeText(m_dir.file("prog"), "{}"));
    EXPECT_EQ(json2Lua(m_dir.file("prog"), false, names, nullptr), "");
    // A dot in a folder name is no extension: nothing lands beside the folder.
    ASSERT_TRUE(writeText(m_dir.file("dir.x/prog"), "{}"));
    // Taking the last dot of the whole path would turn "dir.x/prog" into "dir.script" next to the
    // folder. The read below gives an empty text because no such file was made.
    EXPECT_EQ(json2Lua(m_dir.file("dir.x/prog"), false, names, nullptr), "");
    EXPECT_EQ(readText(m_dir.file("dir.script")), "");
    // Another file's script would replace a program: the Lua program of the
    // same name, or the file itself.
    ASSERT_TRUE(writeText(m_dir.file("own.lua"), "{}"));
    EXPECT_EQ(json2Lua(m_dir.file("own.lua"), false, names, nullptr), "");
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("own.script")));
    ASSERT_TRUE(writeText(m_dir.file("own.script"), "x = 1\n"));
    // Here the script's path would be the program's own path, so writing it would destroy the
    // input. The content is compared afterwards to show that it was left alone.
    EXPECT_EQ(json2Lua(m_dir.file("own.script"), false, names, nullptr), "");
    EXPECT_EQ(readText(m_dir.file("own.script")), "x = 1\n");
    // Only the last component's extension counts.
    ASSERT_TRUE(writeText(m_dir.file("d.jspf/prog"), "{}"));
    EXPECT_EQ(json2Lua(m_dir.file("d.jspf/prog"), false, names, nullptr), "");
    // A missing program, and a folder named like one.
    EXPECT_EQ(json2Lua(m_dir.file("missing.jspf"), false, names, nullptr), "");
    ASSERT_EQ(::mkdir(m_dir.file("folder.jspf").c_str(), 0755), 0);
    EXPECT_EQ(json2Lua(m_dir.file("folder.jspf"), false, names, nullptr), "");
    EXPECT_EQ(readText(m_dir.file("folder.script")), "");
    // An output that cannot be written.
    ASSERT_TRUE(writeText(m_dir.file("busy.jspf"), R"J({"variables": [{"name": "a", "valueInit": "1"}]})J"));
    // A folder stands where the script has to go, so the document translates but cannot be saved.
    // Its variable "a" must not reach the caller's list.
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
        // The C function has no other way to its object: the address travels as the closure's
        // upvalue and record() reads it back on each call. The object must therefore stay where it
        // is for as long as the state lives, which is why copying is deleted below; a copy would
        // also close the same state twice.
        lua_pushlightuserdata(m_state, this);
        lua_pushcclosure(m_state, &RecordingLua::record, 1);
        lua_setglobal(m_state, "record");
        // The local inside the loop gives each stub its own name to record. The inputs read as
        // true and project variables as 7, which decides the branches the translated programs
        // take. is_valid() hands its argument back and is not recorded. sleep() is not stubbed: it
        // comes from the program's preamble, and its sleep_100() calls are what gets recorded.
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
        // The mode "t" refuses precompiled chunks. lua_pcall() is reached only if the text
        // compiled, and a failure of either leaves one message on the stack, which is copied
        // before it is popped. An error value that is no string has no text and is reported as
        // "error".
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
        // describe() reads the value in place and leaves the stack as it was, so the one pop below
        // restores it. A global that was not set comes back as "nil".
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
                // Integers and reals are kept apart: 9999 is printed through its integer value,
                // while 0.000000 in a script is a real and appears as 0 through %g. Expected calls
                // therefore show 0.3 where the script says 0.300000.
                if (lua_isinteger(L, index)) {
                    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(lua_tointeger(L, index)));
                } else {
                    std::snprintf(buf, sizeof buf, "%g", lua_tonumber(L, index));
                }
                return buf;
            case LUA_TSTRING: {
                std::size_t n = 0;
                // Takes the length along, so a zero byte in the text does not cut it short. The
                // text is not escaped here, so a quote inside it appears as a bare quote in the
                // recorded call.
                const char* s = lua_tolstring(L, index, &n);
                return "\"" + std::string(s, n) + "\"";
            }
            case LUA_TBOOLEAN: return lua_toboolean(L, index) ? "true" : "false";
            case LUA_TNIL: return "nil";
            case LUA_TTABLE: {
                // A relative index such as -1 would point at the pushed element once the loop has
                // pushed one, so it is turned into an absolute index first. Nested tables go
                // through the same call.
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
    // The first argument is the name of the stub and the rest are the robot function's arguments:
    // record("movej", 1, 2) is kept as movej(1,2). An argument that is nil inside the list is
    // shown as nil, so its place stays visible. No value is returned, so a stub that only records
    // gives nothing back to the script.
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

// Follows one program from JSON to the recorded calls. Main has an id but gives no line marker, so
// the first call is the marker of b1. Output 101 is the tool's output 1, while output 3 is a
// standard one and has its mode set first. The wait for input 2 asks once, since the stub answers
// true.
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
    // The variable's literal was escaped in the script as a\"b. Here Lua has read it back, so the
    // quote is part of the value and stands between the two quotes that describe() adds.
    EXPECT_EQ(lua.global("label"), "\"a\"b\"");
}

// The state has no dofile(), so a plug-in line that was let through would end the run with an
// error. Blocks whose type or name is refused leave no call: neither CommRecv nor the wait for a
// thread shows up below. threadCreate() records its function argument by type and does not run it.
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
    // In the last movel() the pose and the speed are nil because their names are no Lua names. Its
    // acceleration is a project variable, whose name is merely quoted, so it is read and gives the
    // 7 of the stub.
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
    // Looks for the name at the start of a call and not anywhere in it: the texts passed as
    // arguments contain "injected(" and are meant to.
    for (const auto& call : lua.calls()) EXPECT_NE(call.rfind("injected(", 0), 0u) << call;
}

// The loop counts i from 3 down and leaves below 0, so the body runs with i at 2, 1 and 0, and i
// is set to nil afterwards. Input 4 reads true and the If asks for false, so control goes on to
// the Elsif, whose "i == nil" then holds. Its Set writes output 105 as tool output 5. No stop() is
// recorded, so neither the If branch nor the Else ran.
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

// One program of a single block kind and the body it translates to, as the
// block language writes each tag. "b" is the id of every block, so the rows
// also show which kinds write their line marker.
struct TagTextRow {
    const char* tag;
    const char* modules;  // the program's "modules" array
    const char* text;     // the body after the header and preamble
};

// A string literal, so that the compiler joins it with the row's text. Rows without it show kinds
// that write no marker of their own, such as Main and Thread; Label writes its marker on the
// label's line.
#define TAG_MARK "set_line_code(\"b\")\n"
// The rows also fix how numbers are written: integers as they stand, reals with six decimals, and
// list elements as reals even where the JSON has integers, so [1, 2] becomes {1.000000,2.000000}.
// In the MoveJ, MoveC, MoveJ_EAxis and MoveFixed rows an acceleration of 9999 goes with a last
// argument of true; MoveL with 1.2 has false. Elsif, Else and Goto bring a second block along,
// without which their text would be no Lua program.
const TagTextRow kTagTextRows[] = {
    {"Main", R"J([{"tag": "Main", "id": "b", "tasks": [{"tag": "Stop", "id": "s"}]}])J",
     "--In Module: Main\n\nset_line_code(\"s\")\nstop()\n"},
    {"Thread", R"J([{"tag": "Thread", "id": "b", "name": "worker", "repeat": true, "tasks": [{"tag": "Stop"}]}])J",
     "--In Thread worker\nfunction thread_fun_def_worker()\nwhile (1) do\nstop()\nsleep_ms(8)\nend\nend\n"
     "thread_id_worker=threadCreate( thread_fun_def_worker )\n"},
    // 60 deg/s = 60 * pi / 180 = 1.0471976 rad/s.
    {"Start", R"J([{"tag": "Start", "id": "b", "params": {"pose": [1, 2], "v": 60}}])J",
     TAG_MARK "movej2({1.000000,2.000000}, 1.047198, 5.2359875, 0, true)\n"},
    {"If", R"J([{"tag": "If", "id": "b", "params": {"type": "expr", "val": "x>1"}, "tasks": [{"tag": "Stop"}]}])J",
     TAG_MARK "if (is_valid(x>1 )) then\nstop()\nend\n"},
    {"Elsif", R"J([{"tag": "If", "params": {"type": "di", "var": 3, "val": true}},
                   {"tag": "Elsif", "id": "b", "params": {"val": "y"}, "tasks": [{"tag": "Stop"}]}])J",
     "\nif (get_standard_digital_in(3)==true) then\n" TAG_MARK "elseif (is_valid(y)) then\nstop()\nend\n"},
    {"Else", R"J([{"tag": "If", "params": {"type": "di", "var": 103, "val": false}},
                  {"tag": "Else", "id": "b", "tasks": [{"tag": "Stop"}]}])J",
     "\nif (get_tool_digital_in(3)==false) then\n" TAG_MARK "else\nstop()\nend\n"},
    {"While", R"J([{"tag": "While", "id": "b", "params": {"type": "count", "loopVar": "i", "val": 2},
                   "tasks": [{"tag": "Stop"}]}])J",
     TAG_MARK "i = 2\nwhile ( 1 ) do\ni = i-1 if( i< 0 ) then break end\nstop()\nsleep_ms(8)\nend\ni = nil "},
    {"Move", R"J([{"tag": "Move", "id": "b", "params": {"v": 0.2, "acc": 1, "v_joint": 30, "acc_joint": 60},
                  "tasks": [{"tag": "MoveL", "params": {"use_parent_param": true, "pose": [1], "v": 9, "acc": 9,
                                                         "block": true}}]}])J",
     TAG_MARK "--In Move group\nmovel({1.000000},0.200000,1,nil,nil,nil,nil,true,false)\n"},
    {"MoveJ", R"J([{"tag": "MoveJ", "id": "b", "params": {"type": "joint", "pose": [0, 0, 1.57, 0, 1.57, 0],
                   "v": 50, "acc": 9999, "rad": 0, "block": true}}])J",
     TAG_MARK "movej({0.000000,0.000000,1.570000,0.000000,1.570000,0.000000},50,9999,0,true,true)\n"},
    {"MoveL", R"J([{"tag": "MoveL", "id": "b", "params": {"pose": [1], "v": 0.1, "acc": 1.2, "rad": 0,
                   "q_near": [2], "tcp": "T", "user": "U", "block": true}}])J",
     TAG_MARK "movel({1.000000},0.100000,1.200000,0,{2.000000},\"T\",\"U\",true,false)\n"},
    {"MoveC", R"J([{"tag": "MoveC", "id": "b", "params": {"circle": "2", "pose1": [1], "pose2": [2], "v": 1,
                   "acc": 9999, "rad": 0, "mode": 1, "tcp": "T", "user": "U", "block": true, "arc_angle": 90}}])J",
     TAG_MARK "movec({1.000000},{2.000000},1,9999,0,1,nil,\"T\",\"U\",true,true,90)\n"},
    {"MoveTCP", R"J([{"tag": "MoveTCP", "id": "b", "params": {"type": "offset", "offset": [1], "v": 1, "acc": 2,
                     "rad": 3, "tcp": "T", "user": "U", "block": true}}])J",
     TAG_MARK "tcp_move({1.000000},1,2,3,\"T\",true,false)\n"},
    {"MoveWobj", R"J([{"tag": "MoveWobj", "id": "b", "params": {"type": "2p", "pose1": [1], "pose2": [2], "v": 1,
                      "acc": 2, "rad": 3, "tcp": "T", "user": "U", "block": true}}])J",
     TAG_MARK "wobj_move_2p({1.000000},{2.000000},1,2,3,\"T\",\"U\",true,false)\n"},
    {"Spline", R"J([{"tag": "Spline", "id": "b", "params": {"poses": [[1], [2]], "v": 1, "acc": 2, "tcp": "T",
                    "user": "U", "block": true}}])J",
     TAG_MARK "spline({{1.000000},{2.000000}},1,2,0,\"T\",\"U\",true,false)\n"},
    {"SpeedJ", R"J([{"tag": "SpeedJ", "id": "b", "params": {"pose": [1, 2], "acc": 3, "time": 4}}])J",
     TAG_MARK "speedj({1.000000,2.000000},3,4)\n"},
    {"SpeedL", R"J([{"tag": "SpeedL", "id": "b", "params": {"pose": [1], "acc": 3.5, "time": 0.5}}])J",
     TAG_MARK "speedl({1.000000},3.500000,0.500000)\n"},
    {"SpeedStop", R"J([{"tag": "SpeedStop", "id": "b"}])J", TAG_MARK "speed_stop()\n"},
    {"SocketOpen", R"J([{"tag": "SocketOpen", "id": "b", "params": {"ip": "192.168.1.2", "port": 6000,
                        "name": "s1"}}])J",
     TAG_MARK "socket_open(\"192.168.1.2\",6000,\"s1\",3000)\n"},
    {"SocketSend", R"J([{"tag": "SocketSend", "id": "b", "params": {"val": "hello", "name": "s1"}}])J",
     TAG_MARK "socket_write(\"hello\",\"s1\",3000)\n"},
    {"SocketRecv", R"J([{"tag": "SocketRecv", "id": "b", "params": {"type": "num", "length": 4, "name": "s1",
                        "timeout": 100, "res": "r"}}])J",
     TAG_MARK "r=socket_read_num(4,\"s1\",100)\n"},
    {"SocketClose", R"J([{"tag": "SocketClose", "id": "b", "params": {"name": "s1"}}])J",
     TAG_MARK "socket_close(\"s1\")\n"},
    {"Set", R"J([{"tag": "Set", "id": "b", "params": {"type": "do", "var": 3, "val": true, "mode": 1, "freq": 10,
                 "duty_cycle": 50}}])J",
     TAG_MARK "set_digital_output_mode(3,1,10,50)\nset_standard_digital_out(3,true)\n"},
    {"Wait", R"J([{"tag": "Wait", "id": "b", "params": {"type": "di", "var": 102, "val": true}}])J",
     TAG_MARK "while (not(get_tool_digital_in(2)==true)) do sleep(1) end\n"},
    {"Script", R"J([{"tag": "Script", "id": "b", "params": {"type": "text", "val": "x = 1"}}])J",
     TAG_MARK "x = 1\n"},
    {"Subprogram", R"J([{"tag": "Subprogram", "id": "b", "params": {"type": "file", "name": "sub.jspf"}}])J",
     TAG_MARK "sub_program(\"sub.jspf\",\"b\")\n"},
    {"Replay", R"J([{"tag": "Replay", "id": "b", "params": {"name": "track1", "v": 50}}])J",
     TAG_MARK "replay(\"track1\", 50)\n"},
    {"Plugin", R"J([{"tag": "Plugin", "id": "b", "params": {"enter": "f()", "exit": "g()"},
                    "tasks": [{"tag": "Stop"}]}])J",
     TAG_MARK "f()\nstop()\ng()\n"},
    {"CommRecv", R"J([{"tag": "CommRecv", "id": "b", "params": {"type": "485", "res": "r"}}])J",
     TAG_MARK "r=read_data_485()\n"},
    {"CommSend", R"J([{"tag": "CommSend", "id": "b", "params": {"type": "can", "canid": 16, "data": [1, 2]}}])J",
     TAG_MARK "write_data_can(16,{1.000000,2.000000})\n"},
    {"Log", R"J([{"tag": "Log", "id": "b", "params": {"desc": "x is", "var": {"val": "x"}}}])J",
     TAG_MARK "log(\"x is\",x)\n"},
    {"Message", R"J([{"tag": "Message", "id": "b", "params": {"msg": "hi", "type": 2}}])J",
     TAG_MARK "message(\"hi\",2)\n"},
    {"Group", R"J([{"tag": "Group", "id": "b", "tasks": [{"tag": "Stop"}]}])J", TAG_MARK "--In Group\nstop()\n"},
    {"CoordOffset", R"J([{"tag": "CoordOffset", "id": "b", "params": {"en": true, "pose": [1, 2]}}])J",
     TAG_MARK "set_wobj_offset(true,{1.000000,2.000000})\n"},
    {"SetLoad", R"J([{"tag": "SetLoad", "id": "b", "params": {"load": {"val": "load1"}}}])J",
     TAG_MARK "set_load_data(load1)\n"},
    {"Goto", R"J([{"tag": "Label", "params": {"name": "top"}},
                  {"tag": "Goto", "id": "b", "params": {"label": "top"}}])J",
     "::top:: \n" TAG_MARK "goto top\n"},
    {"Label", R"J([{"tag": "Label", "id": "b", "params": {"name": "top"}}])J", "::top:: set_line_code(\"b\")\n"},
    {"MotionConfig", R"J([{"tag": "MotionConfig", "id": "b"}])J",
     TAG_MARK "disable_speed_optimization()\ndisable_acc_optimization()\ndisable_vibration_control()\n"
              "disable_singularity_control()\ndisable_posture_control()\nset_blend_ahead(50)\n"},
    {"MoveJ2", R"J([{"tag": "MoveJ2", "id": "b", "params": {"type": "pose", "pose": [1], "v": 5, "acc": 1,
                    "rad": 0, "q_near": [2], "tcp": "T", "user": "U", "block": true}}])J",
     TAG_MARK "movej_pose2({1.000000},5,1,0,{2.000000},\"T\",\"U\",true,false)\n"},
    {"MoveSpiral", R"J([{"tag": "MoveSpiral", "id": "b", "params": {"pose1": [1], "pose2": [2], "rev": 3,
                        "len": 4, "radius": 5, "mode": 0, "v": 6, "acc": 7, "rad": 8, "q_near": [9], "tcp": "T",
                        "user": "U", "block": true}}])J",
     TAG_MARK "move_spiral({1.000000},{2.000000},3,4,5,0,6,7,{9.000000},\"T\",\"U\",true,false)\n"},
    {"TimerStart", R"J([{"tag": "TimerStart", "id": "b"}])J", TAG_MARK "timer_start()\n"},
    {"TimerEnd", R"J([{"tag": "TimerEnd", "id": "b", "params": {"val": "lap", "exit": "done()"}}])J",
     TAG_MARK "timer_end(\"lap\")\ndone()\n"},
    {"Move_EAxis", R"J([{"tag": "Move_EAxis", "id": "b", "params": {"eaxis_scheme_name": "S1",
                        "eaxis_pose": [0.5], "eaxis_v": 20, "acc": 9999, "block": true}}])J",
     TAG_MARK "move_eaxis(\"S1\",{0.500000},20,true)\n"},
    {"MoveJ_EAxis", R"J([{"tag": "MoveJ_EAxis", "id": "b", "params": {"type": "joint", "pose": [1], "v": 1,
                         "acc": 9999, "rad": 0, "tcp": "T", "eaxis_scheme_name": "S", "eaxis_pose": [0.5],
                         "eaxis_v": 20, "block": true}}])J",
     TAG_MARK "movej2_eaxis({1.000000},1,9999,0,\"S\",{0.500000},20,true,true)\n"},
    {"MoveL_EAxis", R"J([{"tag": "MoveL_EAxis", "id": "b", "params": {"pose": [1], "v": 1, "acc": 2, "rad": 0,
                         "tcp": "T", "user": "U", "eaxis_scheme_name": "S", "eaxis_pose": [0.5], "eaxis_v": 20,
                         "block": true}}])J",
     TAG_MARK "movel_eaxis({1.000000},1,2,0,nil,\"T\",\"U\",\"S\",{0.500000},20,true,false)\n"},
    {"MoveC_EAxis", R"J([{"tag": "MoveC_EAxis", "id": "b", "params": {"circle": "1", "pose1": [1], "pose2": [2],
                         "v": 1, "acc": 2, "rad": 3, "mode": 0, "tcp": "T", "user": "U", "eaxis_scheme_name": "S",
                         "eaxis_pose": [4], "eaxis_v": 5, "block": true, "arc_angle": 9}}])J",
     TAG_MARK "move_circle_eaxis({1.000000},{2.000000},1,2,3,0,nil,\"T\",\"U\",\"S\",{4.000000},5,true,false)\n"},
    {"Stop", R"J([{"tag": "Stop", "id": "b"}])J", TAG_MARK "stop()\n"},
    {"Abort", R"J([{"tag": "Abort", "id": "b"}])J", TAG_MARK "abort()\n"},
    {"MoveFixed", R"J([{"tag": "MoveFixed", "id": "b", "params": {"tcp": "T", "user": "U", "axis": 2,
                       "timer": 100, "eaxis_scheme_name": "S", "eaxis_pose": [1], "eaxis_v": 3, "v": 9,
                       "acc": 9999, "block": true}}])J",
     TAG_MARK "move_fixed(\"T\",\"U\",2,100,\"S\",{1.000000},3,true,true)\n"},
};
#undef TAG_MARK

// Tags whose blocks write exactly what the row of another tag writes: the
// plugin family (their row is Plugin's) and the "Disp" moves.
const std::pair<const char*, const char*> kTagTextSameAs[] = {
    {"Pallet", "Plugin"}, {"Force", "Plugin"}, {"ForceGuard", "Plugin"}, {"ForceSetZero", "Plugin"},
    {"ForceWait", "Plugin"}, {"ForceMove", "Plugin"}, {"CollisionDetect", "Plugin"}, {"GetListElement", "Plugin"},
    {"RemoveListElement", "Plugin"}, {"RecordPoseTrans", "Plugin"}, {"CombineMotion", "Plugin"},
    {"DispMoveL", "MoveL"}, {"DispMoveC", "MoveC"}, {"DispMoveTCP", "MoveTCP"}, {"DispMoveWobj", "MoveWobj"},
    {"DispSpline", "Spline"}, {"DispMoveSpiral", "MoveSpiral"}, {"DispMoveJ", "MoveJ2"},
};

// The language's tags, in the order the tag table tests them.
const char* const kTagTextLanguage[] = {
    "Main", "Thread", "Start", "If", "Elsif", "Else", "While", "Move", "MoveJ", "MoveL", "MoveC", "MoveTCP",
    "MoveWobj", "Spline", "SpeedJ", "SpeedL", "SpeedStop", "SocketOpen", "SocketSend", "SocketRecv",
    "SocketClose", "Set", "Wait", "Script", "Subprogram", "Replay", "Plugin", "CommRecv", "CommSend", "Log",
    "Message", "Group", "Pallet", "Force", "ForceGuard", "ForceSetZero", "ForceWait", "ForceMove",
    "CollisionDetect", "CoordOffset", "SetLoad", "Goto", "Label", "MotionConfig", "MoveJ2", "MoveSpiral",
    "CombineMotion", "RecordPoseTrans", "GetListElement", "RemoveListElement", "TimerStart", "TimerEnd",
    "Move_EAxis", "MoveJ_EAxis", "MoveL_EAxis", "MoveC_EAxis", "Stop", "DispMoveL", "DispMoveC", "DispMoveTCP",
    "DispMoveWobj", "DispSpline", "DispMoveSpiral", "DispMoveJ", "Abort", "MoveFixed",
};

// `modules` with the block tag `from` renamed `to`.
std::string withTag(std::string modules, const std::string& from, const std::string& to) {
    // The key is matched with the exact spacing of the rows, and just its first occurrence is
    // renamed, so nested blocks keep their tags. Without a match the text comes back unchanged;
    // the test below looks for the new tag to notice that.
    const std::string key = "\"tag\": \"" + from + "\"";
    const auto at = modules.find(key);
    if (at != std::string::npos) modules.replace(at, key.size(), "\"tag\": \"" + to + "\"");
    return modules;
}

// Whether the text compiles as a Lua chunk; "" or the error.
std::string luaSyntaxError(const std::string& text) {
    lua_State* state = luaL_newstate();
    // The message is copied into this string because lua_close() frees the Lua string it comes
    // from. The chunk is compiled and not run, so the robot functions need not exist. Compiling
    // already finds a goto without a visible label.
    std::string error;
    if (luaL_loadbufferx(state, text.data(), text.size(), "program", "t") != LUA_OK) {
        error = lua_tostring(state, -1) ? lua_tostring(state, -1) : "error";
    }
    lua_close(state);
    return error;
}

// Joins the two tables into one list of programs, 48 with their own text and 18 that borrow
// another tag's, and compares the result with the language's 66 tags. A new tag needs an entry in
// one of the two tables and in kTagTextLanguage, and the count below has to be raised.
TEST_F(BlockProgramTest, EveryTagOfTheLanguageTranslatesToItsText) {
    struct Program {
        std::string tag, modules, text;
    };
    std::vector<Program> programs;
    for (const auto& row : kTagTextRows) programs.push_back({row.tag, row.modules, row.text});
    for (const auto& pair : kTagTextSameAs) {
        const std::string tag = pair.first;
        const std::string sameAs = pair.second;
        const auto base = std::find_if(std::begin(kTagTextRows), std::end(kTagTextRows),
                                       [&sameAs](const TagTextRow& row) { return row.tag == sameAs; });
        // Fatal, since base is dereferenced next: a misspelt second name in the pair table would
        // otherwise read past the rows.
        ASSERT_NE(base, std::end(kTagTextRows)) << sameAs;
        programs.push_back({tag, withTag(base->modules, sameAs, tag), base->text});
    }
    // Every tag of the language has its program, once.
    std::set<std::string> covered;
    // insert() reports false for a tag that is already in the set, which finds a tag listed in
    // both tables or twice in one.
    for (const auto& p : programs) EXPECT_TRUE(covered.insert(p.tag).second) << p.tag;
    EXPECT_EQ(covered, std::set<std::string>(std::begin(kTagTextLanguage), std::end(kTagTextLanguage)));
    // A name written twice in kTagTextLanguage would vanish in the set comparison above. The fixed
    // count makes sure that the table really names 66 different tags.
    EXPECT_EQ(covered.size(), 66u);

    for (const auto& p : programs) {
        EXPECT_NE(p.modules.find("\"tag\": \"" + p.tag + "\""), std::string::npos) << p.tag;
        EXPECT_EQ(body(R"J({"modules": )J" + p.modules + "}"), p.text) << p.tag;
        // And what is written is a Lua program.
        EXPECT_EQ(luaSyntaxError(readText(m_path)), "") << p.tag;
    }
}

TEST_F(BlockProgramTest, NestedBlocksTakeTheirParentsSettingsAndRunAsWritten) {
    // Besides the inheritance this program covers three smaller rules. The disabled Stop
    // disappears together with the Abort inside it. The input number 2.0 is written as 2. The loop
    // count may be a variable: the script says i = n, and n is declared first, so the value exists
    // when the loop starts.
    const std::string json = R"J({"variables": [{"name": "n", "valueInit": "2", "type": 0},
                                               {"name": "s", "valueInit": "a", "type": 2}],
      "modules": [{"tag": "Main", "id": "m", "tasks": [
        {"tag": "While", "id": "w", "params": {"type": "count", "loopVar": "i", "val": {"val": "n"}}, "tasks": [
          {"tag": "Move", "id": "g", "params": {"v": 0.25, "acc": 2, "v_joint": 45, "acc_joint": 9999,
                                                "rad": 0.01, "tcp": "T0", "user": "U0"}, "tasks": [
            {"tag": "DispMoveJ", "id": "j", "params": {"use_parent_param": true, "use_parent_rad": true,
              "type": "joint", "pose": [1], "v": 1, "acc": 1, "rad": 5, "block": true}},
            {"tag": "MoveL", "id": "l", "params": {"use_parent_param": true, "use_parent_coord": true,
              "pose": [2], "v": 1, "acc": 1, "tcp": "", "user": "x", "block": true}},
            {"tag": "Stop", "id": "off", "disabled": true, "tasks": [{"tag": "Abort"}]}]},
          {"tag": "If", "id": "c", "params": {"type": "di", "var": 2.0, "val": true}, "tasks": [
            {"tag": "Set", "id": "o", "params": {"type": "expr", "var": {"val": "g_count"}, "val": {"val": "i"}}}]},
          {"tag": "Else", "id": "e", "tasks": [{"tag": "Wait", "id": "d", "params": {"type": "delay", "val": 200}}]}
        ]}]}]})J";
    // The joint move takes the group's joint speed and acceleration, and its
    // radius; the linear move the group's linear ones, tool and work object
    // (its own "x" is a text, so the group's replaces it) but no radius.
    EXPECT_EQ(body(json),
              "n=2\ns=\"a\"\n"
              "--In Module: Main\n\n"
              "set_line_code(\"w\")\ni = n\nwhile ( 1 ) do\ni = i-1 if( i< 0 ) then break end\n"
              "set_line_code(\"g\")\n--In Move group\n"
              "set_line_code(\"j\")\nmovej2({1.000000},45,9999,0.010000,true,true)\n"
              "set_line_code(\"l\")\nmovel({2.000000},0.250000,2,nil,nil,\"T0\",\"U0\",true,false)\n"
              "set_line_code(\"c\")\nif (get_standard_digital_in(2)==true) then\n"
              "set_line_code(\"o\")\nset_value(\"g_count\",i)\n"
              "set_line_code(\"e\")\nelse\n"
              "set_line_code(\"d\")\nsleep(200)\n"
              "end\n"
              "sleep_ms(8)\nend\ni = nil ");
    EXPECT_EQ(m_names, (std::vector<std::string>{"n", "s"}));

    RecordingLua lua;
    // movej2 is not among the stubs of RecordingLua, so this chunk adds it in the same form. It
    // has to run before the program, which would otherwise call nil.
    ASSERT_EQ(lua.run("function movej2(...) record('movej2', ...) end"), "");
    ASSERT_EQ(lua.run(readText(m_path)), "");
    std::vector<std::string> expected = {"set_line_code(\"w\")"};
    // The counter starts at the variable's 2 and counts down each pass.
    for (int remaining : {1, 0}) {
        const std::vector<std::string> pass = {
            "set_line_code(\"g\")", "set_line_code(\"j\")", "movej2({1},45,9999,0.01,true,true)",
            "set_line_code(\"l\")", "movel({2},0.25,2,nil,nil,\"T0\",\"U0\",true,false)",
            "set_line_code(\"c\")", "get_standard_digital_in(2)", "set_line_code(\"o\")",
            "set_value(\"g_count\"," + std::to_string(remaining) + ")",
            // The Else's marker stands at the end of the branch before it.
            "set_line_code(\"e\")", "sleep_ms(8)"};
        expected.insert(expected.end(), pass.begin(), pass.end());
    }
    EXPECT_EQ(lua.calls(), expected);
    EXPECT_EQ(lua.global("s"), "\"a\"");
}

// The script starts a counter at 300/100 = 3 and lowers it after each sleep(1), which the preamble
// raises to one sleep_100(). After the third pass the counter is 0, the result variable "late"
// becomes true and the loop is left, so the Stop behind the wait is reached.
TEST_F(BlockProgramTest, TimedOutWaitSetsItsResultAndEndsInEveryMode) {
    // The awaited expression never holds; a 300 ms time-out is three passes
    // of one 100 ms sleep each. A wait that kept looping would run into the
    // guard of the sleep stub.
    const std::string text = translate(R"J({"modules": [{"tag": "Main", "tasks": [
        {"tag": "Wait", "params": {"type": "expr", "val": "false", "check_timeout": true, "timeout": 300,
                                   "timeout_ret": "late"}},
        {"tag": "Stop"}]}]})J");
    // mode is what the stubbed get_robot_state() returns as its fourth element; Lua counts from 1,
    // so the script reads it as [4]. Only 0 brings the wait_message() call, while the result and
    // the end of the wait are the same for the three values.
    struct ModeCase {
        int mode;
        std::vector<std::string> calls;
    };
    const ModeCase cases[] = {
        {0, {"sleep_100()", "sleep_100()", "sleep_100()", "wait_message()", "stop()"}},
        {1, {"sleep_100()", "sleep_100()", "sleep_100()", "stop()"}},
        {2, {"sleep_100()", "sleep_100()", "sleep_100()", "stop()"}},
    };
    for (const auto& c : cases) {
        RecordingLua lua;
        // The program's own sleep() looks up sleep_100 when it is called, so this replacement
        // takes effect although the program is loaded later. The counter is a local captured by
        // the function and outlives this chunk. Past 50 passes the stub raises an error, which
        // run() returns, so a loop that does not end becomes a failed check.
        ASSERT_EQ(lua.run("local passes = 0\n"
                          "function sleep_100() passes = passes + 1 record('sleep_100')\n"
                          "  if passes > 50 then error('the wait never ends') end end\n"
                          "function wait_message() record('wait_message') end\n"
                          "function get_robot_state() return {0, 0, 0, " + std::to_string(c.mode) + "} end"),
                  "");
        EXPECT_EQ(lua.run(text), "") << c.mode;
        EXPECT_EQ(lua.calls(), c.calls) << c.mode;
        EXPECT_EQ(lua.global("late"), "true") << c.mode;
    }
    // In time: the result stays false and no message comes.
    RecordingLua lua;
    ASSERT_EQ(lua.run("function get_robot_state() return {0, 0, 0, 0} end"), "");
    // The condition holds at the first test, so the loop body is not entered and "late" keeps the
    // false it was given before the loop. The block has no id, so there is not even a marker among
    // the calls.
    EXPECT_EQ(lua.run(translate(R"J({"modules": [{"tag": "Wait", "params": {"type": "expr", "val": "true",
        "check_timeout": true, "timeout": 300, "timeout_ret": "late"}}]})J")), "");
    EXPECT_EQ(lua.global("late"), "false");
    EXPECT_TRUE(lua.calls().empty());
}

// A text with every kind of byte that could end or bend a Lua literal, as
// JSON holds it and as the literal must write it.
#define ESCAPE_JSON R"(q\"b\\c\n\r\u0001\u007f)"
#define ESCAPE_LUA R"("q\"b\\c\n\r\001\127")"

// One "modules" array and the body it must give. The rows cover the two places a text can end up:
// inside a literal, where it is escaped and kept whole, and as code, where it must be a Lua name
// or is left out with a comment or nil.
struct EscapeRow {
    const char* label;
    std::string modules;
    std::string text;
};

TEST_F(BlockProgramTest, EveryTextTheBlocksPrintStaysInsideItsLiteral) {
    // Things to keep when adding a row: a refused name must still leave a valid program, so an
    // argument becomes nil and a statement becomes a comment. A result that cannot be assigned
    // does not drop the call: read_data_485() is still written. A thread may be named by "nameId",
    // and its "name" then appears just in the comment, where each line end becomes one blank.
    const EscapeRow rows[] = {
        {"line marker id", R"J([{"tag": "Stop", "id": ")J" ESCAPE_JSON R"J("}])J",
         "set_line_code(" ESCAPE_LUA ")\nstop()\n"},
        {"socket address and name",
         R"J([{"tag": "SocketOpen", "params": {"ip": ")J" ESCAPE_JSON R"J(", "port": 1, "name": ")J" ESCAPE_JSON
         R"J("}}])J",
         "socket_open(" ESCAPE_LUA ",1," ESCAPE_LUA ",3000)\n"},
        {"socket prefix and suffix",
         R"J([{"tag": "SocketRecv", "params": {"type": "str", "length": 1, "prefix": ")J" ESCAPE_JSON
         R"J(", "suffix": ")J" ESCAPE_JSON R"J(", "name": "s", "timeout": 1}}])J",
         "socket_read_string(1," ESCAPE_LUA "," ESCAPE_LUA ",\"s\",1)\n"},
        {"socket close", R"J([{"tag": "SocketClose", "params": {"name": ")J" ESCAPE_JSON R"J("}}])J",
         "socket_close(" ESCAPE_LUA ")\n"},
        {"timer name", R"J([{"tag": "TimerEnd", "params": {"val": ")J" ESCAPE_JSON R"J("}}])J",
         "timer_end(" ESCAPE_LUA ")\n"},
        {"external-axis scheme",
         R"J([{"tag": "Move_EAxis", "params": {"eaxis_scheme_name": ")J" ESCAPE_JSON
         R"J(", "eaxis_pose": [1], "eaxis_v": 2, "block": true}}])J",
         "move_eaxis(" ESCAPE_LUA ",{1.000000},2,true)\n"},
        {"fixed move scheme and work object",
         R"J([{"tag": "MoveFixed", "params": {"user": ")J" ESCAPE_JSON R"J(", "eaxis_scheme_name": ")J" ESCAPE_JSON
         R"J(", "block": true}}])J",
         "move_fixed(nil," ESCAPE_LUA ",nil,nil," ESCAPE_LUA ",nil,nil,true,false)\n"},
        {"replay name", R"J([{"tag": "Replay", "params": {"name": ")J" ESCAPE_JSON R"J(", "v": 1}}])J",
         "replay(" ESCAPE_LUA ", 1)\n"},
        {"message and its type",
         R"J([{"tag": "Message", "params": {"msg": ")J" ESCAPE_JSON R"J(", "type": ")J" ESCAPE_JSON R"J("}}])J",
         "message(" ESCAPE_LUA "," ESCAPE_LUA ")\n"},
        {"string list", R"J([{"tag": "MoveL", "params": {"pose": {"val": "p"}, "q_near": [")J" ESCAPE_JSON
         R"J("], "block": true}}])J",
         "movel(p,nil,nil,nil,{" ESCAPE_LUA "},nil,nil,true,false)\n"},
        {"project variable read", R"J([{"tag": "SetLoad", "params": {"load": {"val": "g_)J" ESCAPE_JSON
         R"J("}}}])J",
         R"(set_load_data(get_value("g_q\"b\\c\n\r\001\127")))" "\n"},
        {"project variable index", R"J([{"tag": "SetLoad", "params": {"load": {"val": "l", "index": "g_)J"
         ESCAPE_JSON R"J("}}}])J",
         R"(set_load_data(l[get_value("g_q\"b\\c\n\r\001\127")]))" "\n"},
        {"wait result in a project variable",
         R"J([{"tag": "Wait", "params": {"type": "expr", "val": "true", "check_timeout": true, "timeout": 100,
         "timeout_ret": {"val": "g_)J" ESCAPE_JSON R"J("}}}])J",
         "do \nlocal wait_count = 100/100 \nlocal once=false \n"
         R"(set_value("g_q\"b\\c\n\r\001\127",false))" "\n"
         "while ( not(true) ) do sleep(1) \n"
         "if(wait_count>0) then wait_count = wait_count-1 end  if(wait_count<=0 and not once) then  \n"
         R"(set_value("g_q\"b\\c\n\r\001\127",true))" "\n"
         "if (get_robot_state()[4]==0) then \nonce=true wait_message() \nend \nbreak end \nend \nend\n"},
        {"thread tag", R"J([{"tag": "Thread", "name": "w", "params": {"reentrant": false}}])J",
         "--In Thread w\nfunction thread_fun_def_w()\nend\n"
         "thread_id_w=threadCreate(\"w_reentrant_tag\",thread_fun_def_w )\n"},
        {"comment of a thread name", R"J([{"tag": "Thread", "name": "a\r\nb", "params": {"nameId": "t"}}])J",
         "--In Thread a  b\nfunction thread_fun_def_t()\nend\nthread_id_t=threadCreate( thread_fun_def_t )\n"},
        // Names written as code must be Lua names, reserved words excluded.
        {"reserved word as variable", R"J([{"tag": "Set", "params": {"type": "expr", "var": "end", "val": 1}}])J",
         "-- variable of block not set: its name is not a Lua name\n"},
        {"reserved word as label", R"J([{"tag": "Label", "params": {"name": "end"}}])J",
         "-- label of block left out: not a Lua name\n\n"},
        {"reserved word as jump", R"J([{"tag": "Goto", "params": {"label": "while"}}])J",
         "-- jump of block left out: its label is not a Lua name\n"},
        {"index name not a Lua name", R"J([{"tag": "SetLoad", "params": {"load": {"val": "l", "index": "1]x[2"}}}])J",
         "set_load_data(nil--[[not a Lua name]])\n"},
        {"result target not a Lua name", R"J([{"tag": "CommRecv", "params": {"type": "485", "res": "a.b()"}}])J",
         "-- result of block not assigned: its target is not a Lua name\nread_data_485()\n"},
        {"start speed from a variable that is no Lua name",
         R"J([{"tag": "Start", "params": {"pose": [1], "v": {"val": "x)y"}}}])J",
         "movej2({1.000000}, nil, 5.2359875, 0, true)\n"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(body(R"J({"modules": )J" + row.modules + "}"), row.text) << row.label;
        // The comparison above proves the text as written; compiling it proves that the expected
        // text itself is Lua, so a mistake in a row's escaping cannot pass unnoticed.
        EXPECT_EQ(luaSyntaxError(readText(m_path)), "") << row.label;
    }
}

// Three threads translate the same program six times each while a fourth keeps reading the script.
// The input does not change, so the 18 translations write the same text, and a read that differs
// from it saw a file that was half written, empty or gone. This holds only if a finished script
// replaces the old one in one step.
TEST_F(BlockProgramTest, ConcurrentTranslationsNeverLeaveATornScript) {
    // A program large enough that a save in place would be seen half done.
    std::string tasks;
    for (int i = 0; i < 400; ++i) {
        if (i > 0) tasks += ",";
        tasks += R"J({"tag": "MoveL", "id": "b)J" + std::to_string(i) +
                 R"J(", "params": {"pose": [0.3, 0, 0.4, 3.14, 0, 0], "v": 0.1, "tcp": "T", "block": true}})J";
    }
    const std::string program = m_dir.file("p.jspf");
    ASSERT_TRUE(writeText(program, R"J({"modules": [{"tag": "Main", "tasks": [)J" + tasks + "]}]}"));
    std::vector<std::string> names;
    const std::string script = json2Lua(program, false, names, nullptr);
    ASSERT_EQ(script, m_dir.file("p.script"));
    const std::string whole = readText(script);
    // Guards the test itself: with a short script a reader would hardly meet a write in progress,
    // and the test would pass without showing anything.
    ASSERT_GT(whole.size(), 30000u);

    std::atomic<bool> writing{true};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    // The reader starts before the writers and runs until the flag falls. It captures script,
    // whole and the counters by reference, so it has to be joined before this function returns.
    std::thread reader([&] {
        while (writing.load()) {
            if (readText(script) != whole) ++torn;
            ++reads;
        }
    });
    std::vector<std::thread> writers;
    std::atomic<int> failed{0};
    for (int w = 0; w < 3; ++w) {
        writers.emplace_back([&] {
            for (int k = 0; k < 6; ++k) {
                // Each translation gets its own list, because json2Lua() writes to it and a shared
                // vector would be changed by several threads at once. Failures are counted in an
                // atomic and checked on the main thread.
                std::vector<std::string> own;
                if (json2Lua(program, false, own, nullptr) != script) ++failed;
            }
        });
    }
    for (auto& t : writers) t.join();
    // The flag falls after the writers are joined, so reading goes on for as long as there are
    // writes. The reader is joined before its counters are compared.
    writing = false;
    reader.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_EQ(readText(script), whole);
    // No temporary is left beside the program.
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
        files.insert(entry.path().filename().string());
    }
    EXPECT_EQ(files, (std::set<std::string>{"p.jspf", "p.script", "run"}));
}

}  // namespace
