// Programs calling the files of their project and writing their log file,
// in a real script host over a temporary home: the refusals of each call
// (text, number, or the interpreter's argument error), files that run in
// the caller's state, calls up the chain refused, names confined to the
// program and log folders, and the sub-program texts the user interface
// reads while a call runs.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <lua.hpp>

#include "ScriptTestHost.h"
#include "FileSizeLimit.h"
#include "TempDir.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/base/values/ProgramValues.h"
#include "control/compiler/GlobalC.h"
#include "control/compiler/LuaErrMsg.h"
#include "control/compiler/RobotCompiler.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/compiler/rsi_media.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/System.h"
#include "control/model/StatusSnapshot.h"
#include "control/program/RunProgramTask.h"
#include "control/script/block/ScriptTaskBlock.h"
#include "control/channels/scriptlib/ScriptLibrary.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

test::ScriptRecord<std::string> g_marks;

// mark(v): the value as text (numbers as Lua writes them).
int mark(lua_State* L) {
    const char* text = luaL_tolstring(L, 1, nullptr);
    g_marks.add(text != nullptr ? text : "");
    return 0;
}

// shown(): what the user interface reads of the running sub-program, as
// "<name>|<code>|<outermost block>".
int shown(lua_State* L) {
    const std::string text = ProgramRunState::getText(ProgramRunState::subprogram_name) + "|" +
                             ProgramRunState::getText(ProgramRunState::subprogram_code) + "|" +
                             ProgramRunState::getText(ProgramValues::s_subpro_error_tree);
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

std::vector<std::string> marks() { return g_marks.all(); }

// result: 0 ended normally, 1 a Lua error, -1 a script error.
using Outcome = test::ScriptOutcome;

class ProgramCallScriptTest : public test::ScriptLibraryTest {
protected:

    void SetUp() override {
        FileSystem::getInstance()->setParentPath(home_.path());
        // The template's settings name the project "project_1".
        FileSystem::getInstance()->getSystemSetting()->readFromFile(
            brix::test::copyInto(home_, BRIX_SOURCE_DIR "/rc/home-template/util/system.json", "util/system.json").c_str());
        mkdir(home_.file("logs").c_str(), 0755);
        g_marks.clear();
    }
    void TearDown() override {
        for (std::string* field : {&ProgramRunState::subprogram_name, &ProgramRunState::subprogram_code,
                                   &ProgramValues::s_subpro_error_tree})
            ProgramRunState::setText(*field, std::string());
    }

    std::string program(const std::string& name) const { return home_.file("project/project_1/program/" + name); }
    void save(const std::string& name, const std::string& text) const {
        ASSERT_TRUE(brix::test::writeText(program(name), text));
    }
    std::string log(const std::string& name) const { return brix::test::readText(home_.file("logs/" + name)); }

    // Runs the text as the program's main chunk to its end.
    static Outcome run(const std::string& text) {
        test::ScriptRunSetup setup;
        setup.source = test::ScriptRunSetup::kHostsOwnSource;
        setup.functions = {{"mark", mark}, {"shown", shown}};
        return test::runScript(text, setup);
    }

    brix::test::TempDir home_{"brix-progcall"};
};

// ---- refusals ----

TEST_F(ProgramCallScriptTest, RefusedCallsEndTheProgramWithTheirError) {
    save("other.lua", "mark('ran')");
    // A file outside the program folder, and a link to it from inside.
    ASSERT_TRUE(brix::test::writeText(home_.file("outside.lua"), "mark('outside')"));
    ASSERT_TRUE(brix::test::writeText(home_.file("project/project_1/outside.jspf"), "{}"));
    // Programs the translator refuses: their scripts do nothing, so the call
    // must not return as if they had run.
    // A module and kMaxBlockDepth + 1 levels below it.
    std::string deep = "{\"modules\":[";
    for (int k = 0; k < kMaxBlockDepth + 2; ++k) deep += "{\"tag\":\"Group\",\"tasks\":[";
    for (int k = 0; k < kMaxBlockDepth + 2; ++k) deep += "]}";
    save("deep.jspf", deep + "]}");
    save("large.jspf", "{}" + std::string(kBlockProgramMaxBytes, ' '));
    ASSERT_EQ(symlink(home_.file("outside.lua").c_str(), program("link.lua").c_str()), 0);
    struct Case {
        const char* name;
        const char* call;  // on line 2, after mark(1)
        int result;        // -1 a script error, 1 the interpreter's argument error
        int number;
        const char* text;
    };
    const Case cases[] = {
        {"script without a name", "script()", 1, 0, "bad argument #1 to 'script'"},
        {"script of a number", "script(3)", 1, 0, "bad argument #1 to 'script'"},
        {"script of a missing file", "script('missing.lua')", -1, 0, "doString:2: cannot open"},
        {"script up out of the folder", "script('../../../outside.lua')", -1, 0, "doString:2: cannot open ../../../"},
        {"script of an absolute path", "script('/etc/hostname')", -1, 0, "cannot open /etc"},
        {"script through a link out", "script('link.lua')", -1, 0, "doString:2: cannot open link.lua"},
        {"sub_program without a block id", "sub_program('other.jspf')", 1, 0, "bad argument #2 to 'sub_program'"},
        {"sub_program of a number", "sub_program(1, 'b')", 1, 0, "bad argument #1 to 'sub_program'"},
        {"sub_program of a name without a point", "sub_program('other', 'b1')", -1, 0,
         "doString:2: Program parse failed"},
        {"sub_program of a missing file", "sub_program('missing.jspf', 'b1')", -1, 0, "Program parse failed"},
        {"sub_program up out of the folder", "sub_program('../outside.jspf', 'b1')", -1, 0, "Program parse failed"},
        // Its translation would replace the Lua program beside it.
        {"sub_program of a Lua program", "sub_program('other.lua', 'b1')", -1, 0, "doString:2: Program parse failed"},
        {"sub_program of a program nested too deep", "sub_program('deep.jspf', 'b1')", -1, 0,
         "doString:2: block program nested too deep"},
        {"sub_program of a program too large", "sub_program('large.jspf', 'b1')", -1, 0,
         "doString:2: block program too large"},
        {"file_operate with one argument", "file_operate('a.txt')", -1, 1, "doString:2: Too few parameters"},
        {"file_operate of a number", "file_operate(1, 0)", 1, 0, "bad argument #1 to 'file_operate'"},
        {"write_file without a text", "write_file()", -1, 1, "doString:2: Too few parameters"},
        {"write_file of a table", "write_file({})", 1, 0, "bad argument #1 to 'write_file'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_marks.clear();
        const Outcome out = run(std::string("mark(1)\n") + c.call + "\nmark(2)");
        EXPECT_EQ(out.result, c.result);
        if (c.result == -1) { EXPECT_EQ(out.number, c.number); }
        EXPECT_NE(out.text.find(c.text), std::string::npos) << out.text;
        EXPECT_EQ(marks(), (std::vector<std::string>{"1"}));
        // A failed call leaves its texts until the run's owner empties them.
        TearDown();
    }
}

// ---- script ----

TEST_F(ProgramCallScriptTest, ScriptRunsAFileOfTheProgramFolderInTheCallersState) {
    // The file sees and changes the program's globals; a file in a
    // sub-folder is found; one file run twice in a row runs twice.
    save("count.lua", "counter = (counter or 0) + 1\nmark(counter)\n");
    save("lib/twice.lua", "script('count.lua')\nscript('count.lua')\n");
    const Outcome out = run("counter = 10\nscript('lib/twice.lua')\nmark('after ' .. counter)");
    EXPECT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(marks(), (std::vector<std::string>{"11", "12", "after 12"}));
}

TEST_F(ProgramCallScriptTest, AFileAlreadyRunningUpTheChainIsRefused) {
    struct Case {
        const char* name;
        const char* entry;  // the program's call
        std::vector<std::string> marks;
    };
    save("self.lua", "mark('self')\nscript('self.lua')\nmark('not reached')\n");
    save("a.lua", "mark('a')\nscript('b.lua')\n");
    save("b.lua", "mark('b')\nscript('./a.lua')\n");
    const Case cases[] = {
        {"a file calling itself", "script('self.lua')", {"self"}},
        {"two files calling each other", "script('a.lua')", {"a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_marks.clear();
        const Outcome out = run(c.entry);
        EXPECT_EQ(out.result, -1);
        EXPECT_EQ(out.number, 0);
        EXPECT_NE(out.text.find("Program loop call detected"), std::string::npos) << out.text;
        EXPECT_EQ(marks(), c.marks);
    }
}

TEST_F(ProgramCallScriptTest, AFileThatFailsRaisesTheInterpretersMessage) {
    struct Case {
        const char* name;
        const char* file;
        const char* text;
    };
    const Case cases[] = {
        // The loader refuses the whole file: its first line never runs.
        {"a syntax error", "mark('ran')\nx = = 2\n", "syntax.lua:2:"},
        {"a run-time error", "mark('ran')\nundefined_function()\n", "attempt to call a nil value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_marks.clear();
        save("syntax.lua", c.file);
        const Outcome out = run("script('syntax.lua')\nmark('after')");
        test::expectRunRefused(out, -1, 0, c.text);
        EXPECT_EQ(out.text.rfind("doString:1: ", 0), 0u) << out.text;
        const bool ranFirstLine = std::string(c.name) != "a syntax error";
        EXPECT_EQ(marks(), ranFirstLine ? std::vector<std::string>{"ran"} : std::vector<std::string>{});
    }
}

TEST_F(ProgramCallScriptTest, WhatEndsTheCalledFileEndsTheProgramAsItCame) {
    // A stop while the called file runs ends the program with nothing
    // recorded; a script function's error in it keeps its own number, text
    // and place.
    save("spin.lua", "mark('in')\nwhile true do end\n");
    save("inner.lua", "mark('in')\nsleep_ms()\n");
    struct Case {
        const char* name;
        const char* file;
        bool stop;  // the owner stops the program once it has marked
        int number;
        const char* text;
    };
    const Case cases[] = {
        {"a stop", "spin.lua", true, -1, ""},
        // Line 2 of the called file (the call is on line 1); a host that
        // runs a text names every chunk "doString".
        {"a script function's error", "inner.lua", false, 1, "doString:2: Too few parameters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_marks.clear();
        compiler::RobotCompiler host(
            [&c](lua_State* L, lua_Debug*, compiler::rsi_media*) {
                if (c.stop && !marks().empty()) compiler::GlobalC::getHelp(L)->requestStop();
            },
            registerSysFun);
        host.setDebugMode(false);
        host.registerCFun("mark", mark);
        const int result = host.runString(std::string("script('") + c.file + "')\nmark('after')");
        int number = -2;
        char text[compiler::ErrMsg::kTextCapacity] = {};
        int line = 0;
        host.getErrMsgInfo(&number, text, line);
        host.close(3);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(number, c.number);
        EXPECT_NE(std::string(text).find(c.text), std::string::npos) << text;
        EXPECT_EQ(marks(), (std::vector<std::string>{"in"}));
    }
}

// The program run task follows a called file: its breakpoints halt the
// program inside it, and the user interface is shown that file and line.
TEST_F(ProgramCallScriptTest, TheRunningProgramHaltsAtABreakpointOfTheCalledFile) {
    save("main.lua", "local x = 0\nscript('lib/part.lua')\nx = 5\n");
    save("lib/part.lua", "local a = 1\nlocal b = 2\nlocal c = 3\n");
    {
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        StatusSnapshot::s_data_block.operationMode = 0;
    }
    RunProgramTask::updateBreakPoint({{"/program/lib/part.lua", {BreakPointLine{"", 2}}}});
    auto task = std::make_shared<RunProgramTask>();
    task->fromString(R"({"task":"runProg","id":1,"req":{"name":"program/main.lua"}})");
    std::thread runner([task] { task->run(nullptr); });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!task->stepRunMode.load() && !task->isEnded() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(task->stepRunMode.load());
    EXPECT_FALSE(task->isEnded());
    EXPECT_EQ(ProgramRunState::getText(ProgramRunState::path), "/program/lib/part.lua");
    EXPECT_EQ(ProgramRunState::relative_lua_line.load(), 2);
    task->setTaskStateCommand(TSC_Stop);
    runner.join();
    EXPECT_EQ(task->getTaskState(), Task::Finished);
    RunProgramTask::updateBreakPoint({});
}

// ---- sub_program ----

// A block program whose main block runs the given Lua code.
std::string blockProgram(const std::string& code) {
    std::string escaped;
    for (char ch : code) {
        if (ch == '"' || ch == '\\') escaped += '\\';
        escaped += ch;
    }
    return R"({"modules": [{"tag": "Main", "tasks": [{"tag": "Script", "id": "s1", "params": {"type": "text", "val": ")" +
           escaped + R"("}}]}]})";
}

TEST_F(ProgramCallScriptTest, SubProgramsShowTheirNameAndTheOutermostBlockWhileTheyRun) {
    save("inner.jspf", blockProgram("mark('inner ' .. shown())"));
    save("outer.jspf", blockProgram("mark('outer ' .. shown()) sub_program('inner.jspf', 'b2') "
                                    "mark('back ' .. shown())"));
    const std::uint8_t index = ProgramRunState::subprogram_index.load();
    const Outcome out = run("sub_program('outer.jspf', 'b1')\nmark('end ' .. shown())");
    EXPECT_EQ(out.result, 0) << out.text;
    // The outermost block id stays until the outer call returns; an inner
    // call's return empties the name and code it showed.
    EXPECT_EQ(marks(), (std::vector<std::string>{"outer outer.jspf|b1|b1", "inner inner.jspf|b2|b1",
                                                 "back ||b1", "end ||"}));
    EXPECT_EQ(static_cast<std::uint8_t>(ProgramRunState::subprogram_index.load() - index), 2);
}

TEST_F(ProgramCallScriptTest, ASubProgramCallingItselfIsRefused) {
    save("loop.jspf", blockProgram("mark('loop') sub_program('loop.jspf', 'b9')"));
    const Outcome out = run("sub_program('loop.jspf', 'b1')");
    EXPECT_EQ(out.result, -1);
    EXPECT_EQ(out.number, 0);
    EXPECT_NE(out.text.find("Program loop call detected"), std::string::npos) << out.text;
    EXPECT_EQ(marks(), (std::vector<std::string>{"loop"}));
}

// ---- the program log file ----

TEST_F(ProgramCallScriptTest, TheLogFileTakesTextsBetweenAnOpenAndAClose) {
    struct Case {
        const char* name;
        const char* program;
        const char* file;
        const char* content;
    };
    ASSERT_TRUE(brix::test::writeText(home_.file("logs/kept.txt"), "old"));
    const Case cases[] = {
        {"open emptied, two texts, close", "file_operate('a.txt', 0) write_file('ab') write_file('c\\n') "
                                           "file_operate('a.txt', 2)",
         "a.txt", "abc\n"},
        {"a second open for appending adds", "file_operate('a.txt', 1) write_file('d') file_operate('a.txt', 3)",
         "a.txt", "abc\nd"},
        {"an operation of 1.9 appends", "file_operate('kept.txt', 1.9) write_file('+') file_operate('kept.txt', -1)",
         "kept.txt", "old+"},
        {"an operation that is no number empties", "file_operate('kept.txt', 'x') write_file('new') "
                                                    "file_operate('kept.txt', 2)",
         "kept.txt", "new"},
        {"a file in a sub-folder", "file_operate('sub/b.txt', 0) write_file('b') file_operate('', 2)", "sub/b.txt",
         "b"},
        {"writes before an open do nothing", "write_file('lost') file_operate('c.txt', 0) file_operate('c.txt', 2)",
         "c.txt", ""},
        {"an open while open fails and stays silent until closed",
         "file_operate('d.txt', 0) write_file('1') file_operate('e.txt', 0) write_file('2') file_operate('e.txt', 2) "
         "write_file('3') file_operate('d.txt', 1) write_file('4') file_operate('d.txt', 2)",
         "d.txt", "14"},
    };
    ASSERT_EQ(mkdir(home_.file("logs/sub").c_str(), 0755), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = run(c.program);
        EXPECT_EQ(out.result, 0) << out.text;
        EXPECT_EQ(log(c.file), c.content);
    }
    // The failed open made no file.
    struct stat st{};
    EXPECT_NE(stat(home_.file("logs/e.txt").c_str(), &st), 0);
}

// A full disk: the program goes on (the functions return nothing to tell
// it), but the lost text is raised once per opening, with the file and the
// system's reason, whether the write or the close met the limit.
TEST_F(ProgramCallScriptTest, AWriteToTheLogFileThatTheDiskRefusesIsRaisedOnceWithTheReason) {
    struct Case {
        const char* name;
        const char* program;
        std::size_t raised;  // records: one for each opening whose text was lost
    };
    const Case cases[] = {
        {"a text longer than the room", "write_file(string.rep('x', 65536)) write_file('y')", 1},
        {"short texts that meet it at the close", "write_file('ab') write_file('cd')", 1},
        {"an opening anew after the failure", "write_file(string.rep('x', 65536)) file_operate('full.txt', 2) "
                                              "file_operate('full.txt', 1) write_file(string.rep('z', 65536))",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::drainErrors();
        Outcome out;
        {
            brix::test::FileSizeLimit full(0);
            ASSERT_TRUE(full.set());
            out = run(std::string("file_operate('full.txt', 0) ") + c.program + " file_operate('full.txt', 2)");
        }
        EXPECT_EQ(out.result, 0) << out.text;
        EXPECT_EQ(log("full.txt"), "");
        const auto raised = test::drainErrors();
        ASSERT_EQ(raised.size(), c.raised);
        for (const RCError& e : raised) {
            EXPECT_EQ(e.code, (1u << 16) | 2821u);
            EXPECT_STREQ(e.message, "Save file error");
            EXPECT_EQ(std::string(e.detail), std::string("full.txt: ") + std::strerror(EFBIG));
        }
    }
}

TEST_F(ProgramCallScriptTest, ALogNameLeadingOutOfTheLogFolderOpensNothing) {
    ASSERT_EQ(symlink(home_.path().c_str(), home_.file("logs/up").c_str()), 0);
    for (const char* name : {"../escaped.txt", "up/escaped.txt", "/tmp/escaped-brix.txt"}) {
        SCOPED_TRACE(name);
        const Outcome out = run(std::string("file_operate('") + name + "', 0) write_file('x') file_operate('', 2)");
        EXPECT_EQ(out.result, 0) << out.text;
        EXPECT_EQ(brix::test::readText(home_.file("escaped.txt")), "");
        struct stat st{};
        EXPECT_NE(stat(home_.file("escaped.txt").c_str(), &st), 0);
    }
    struct stat st{};
    EXPECT_NE(stat("/tmp/escaped-brix.txt", &st), 0);
}

// The names of the log folder's entries, sub-folders' as "<folder>/<name>".
std::vector<std::string> logEntries(const std::string& logs) {
    std::vector<std::string> names;
    for (const char* folder : {"", "sub", "diagnosis"}) {
        const std::string at = logs + (*folder != '\0' ? std::string("/") + folder : std::string());
        if (DIR* dir = opendir(at.c_str())) {
            while (const dirent* e = readdir(dir)) names.push_back(std::string(folder) + "/" + e->d_name);
            closedir(dir);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A name a listing or a terminal would show broken, and the logs the
// controller itself writes, are refused with the reason before anything is
// opened: no file made, none emptied, the one open before still open.
TEST_F(ProgramCallScriptTest, AnOpenOfANameThatIsNoPlainFileOrOfTheControllersOwnLogIsRefused) {
    constexpr const char* kControl = "Parameter mismatch (The file name holds a control character)";
    constexpr const char* kOwn = "Parameter mismatch (the controller's own document)";
    const char* const kept[] = {"process_logger_2027-01-03",
                                "process_logger_2027-01-03_1",
                                "ec_logger_2027-01-03",
                                "ui_logger_2027-01-03",
                                "diagnosis/diagnosis_logger",
                                "diagnosis_2027-01-03-10-00-00.tar.gz",
                                ".diagnosis_2027-01-03-10-00-00.partial"};
    for (const char* name : kept) ASSERT_TRUE(brix::test::writeText(home_.file(std::string("logs/") + name), "kept"));
    ASSERT_TRUE(brix::test::writeText(home_.file("logs/sub/own.txt"), "kept"));
    struct Case {
        const char* label;
        std::string name;  // as Lua source
        int operation;
        std::string reason;
    } const cases[] = {
        {"control bytes, escape and line ends", "\\1\\2\\27[31m\\n\\r\\t", 0, kControl},
        {"a delete byte in the folder's entry", "sub\\127/a.txt", 1, kControl},
        {"a line end in the file's entry", "sub/a\\n.txt", 0, kControl},
        {"an entry longer than a name can be", "sub/" + std::string(256, 'n'), 0,
         "Parameter mismatch (The file name is longer than a file name can be)"},
        {"an empty name", "", 0, "Parameter mismatch (The file name is empty)"},
        {"the process log emptied", "process_logger_2027-01-03", 0, kOwn},
        {"the process log's next file appended to", "process_logger_2027-01-03_1", 1, kOwn},
        {"the EtherCAT log", "ec_logger_2027-01-03", 1, kOwn},
        {"the user interface's log", "ui_logger_2027-01-03", 0, kOwn},
        {"the diagnosis recorder's file", "diagnosis/diagnosis_logger", 0, kOwn},
        {"the diagnosis recorder's file through a link", "linked/diagnosis_logger", 0, kOwn},
        {"a diagnosis archive", "diagnosis_2027-01-03-10-00-00.tar.gz", 0, kOwn},
        {"an archive being written", ".diagnosis_2027-01-03-10-00-00.partial", 0, kOwn},
        {"the EtherCAT master's folder", "ecmaster/new.log", 0, kOwn},
    };
    ASSERT_EQ(mkdir(home_.file("logs/ecmaster").c_str(), 0755), 0);
    ASSERT_EQ(symlink("diagnosis", home_.file("logs/linked").c_str()), 0);
    ASSERT_EQ(run("file_operate('', 2)").result, 0);
    const std::vector<std::string> before = logEntries(home_.file("logs"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        g_marks.clear();
        const Outcome out = run("file_operate('sub/own.txt', 1) mark(1)\nfile_operate('" + c.name + "', " +
                                std::to_string(c.operation) + ")\nmark(2)");
        EXPECT_EQ(out.result, -1);
        EXPECT_EQ(out.number, 1);
        EXPECT_NE(out.text.find("doString:2: " + c.reason), std::string::npos) << out.text;
        EXPECT_EQ(marks(), (std::vector<std::string>{"1"}));
        // The refused open left the program's own file open for appending.
        EXPECT_EQ(run("write_file('+') file_operate('', 2)").result, 0);
        EXPECT_EQ(logEntries(home_.file("logs")), before);
        for (const char* name : kept) EXPECT_EQ(log(name), "kept") << name;
        TearDown();
    }
    // One '+' for each refusal: every open before it went on writing.
    EXPECT_EQ(log("sub/own.txt"), "kept" + std::string(std::size(cases), '+'));
}

TEST_F(ProgramCallScriptTest, RunningForwardToTheStartBlockTheCallsDoNothing) {
    save("count.lua", "mark('ran')");
    compiler::RobotCompiler host(
        [](lua_State*, lua_Debug*, compiler::rsi_media* media) {
            if (media->main_state != 0 && media->line_code.empty() && media->start_line_code.empty())
                media->start_line_code = "b7";
        },
        registerSysFun);
    host.setDebugMode(false);
    host.registerCFun("mark", mark);
    const int result = host.runString(
        "mark('first')\nscript('missing.lua')\nsub_program('x', 'b')\nfile_operate('f.txt', 0)\n"
        "write_file('x')\nscript()\nset_line_code('b7')\nscript('count.lua')\n");
    host.close(3);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(marks(), (std::vector<std::string>{"first", "ran"}));
    struct stat st{};
    EXPECT_NE(stat(home_.file("logs/f.txt").c_str(), &st), 0);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
