// Every host's Lua state reaches no shell, no native code and no file
// outside the controller's home, and loads chunks only as text.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "HostTestSupport.h"
#include "control/compiler/RobotCompiler.h"

namespace rc::compiler::test {
namespace {

// Uses lstat, so a symbolic link counts as existing even when its target is gone. Every failure of
// the call reads as "absent".
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Runs `program` from <home>/program/main.lua (or `where`) with HOME and OUT (a folder
// outside the home) defined; returns the global r as text.
class Sandbox : public ::testing::Test {
protected:
    std::string run(const std::string& body, int expectedResult = 0, const std::string& where = "program/main.lua") {
        const std::string program = "HOME = [[" + home.path() + "]]\nOUT = [[" + outside.path() + "]]\n" + body;
        const std::string file = home.program(where, program);
        // A host of its own for each call: no Lua global of one run is seen by the next, only the
        // files it left in the home.
        RobotCompiler host({}, {});
        const int result = host.run(file.c_str());
        EXPECT_EQ(result, expectedResult) << errorRecord(host, result).text;
        // Read before close(), while the host still has its state.
        const std::string r = globalString(host, "r");
        EXPECT_EQ(host.close(3), 0);
        return r;
    }

    ScriptHome home;
    // The OpenDotDot case names this folder as HOME/../ plus the last part of OUT, which leads
    // here only while the home and this folder have the same parent.
    brix::test::TempDir outside{"brix-outside"};
};

TEST_F(Sandbox, ShellExitAndNativeLoadingAreGone) {
    const std::string r = run(R"(
local gone = {"os.execute", "os.exit", "os.tmpname", "os.setlocale", "io.popen", "package.loadlib",
              "debug.sethook", "debug.gethook", "debug.setupvalue", "debug.getregistry", "debug.setlocal"}
local kept = {"os.time", "os.clock", "os.date", "os.difftime", "os.getenv", "os.remove", "os.rename",
              "io.open", "io.lines", "io.write", "debug.traceback", "debug.getinfo", "require", "load",
              "loadfile", "dofile", "string", "table", "math", "coroutine", "utf8"}
local wrong = {}
for _, n in ipairs(gone) do if load("return " .. n)() ~= nil then wrong[#wrong + 1] = n end end
for _, n in ipairs(kept) do if load("return " .. n)() == nil then wrong[#wrong + 1] = "-" .. n end end
r = table.concat(wrong, " ") .. "|" .. package.cpath
)");
    // Nothing before the bar means that both lists hold; nothing after it means that package.cpath
    // is empty, so require has no pattern by which to look for native modules.
    EXPECT_EQ(r, "|");
}

// Names the same files once relative and once through HOME, which shows that a relative name
// starts at the home: what is written to data/a.txt is read back from HOME/data/a.txt.
TEST_F(Sandbox, FilesInsideTheHomeCanBeWrittenAndRead) {
    // io.open with "w" creates a file but no folder, so the folder has to be there first.
    ASSERT_EQ(::mkdir(home.file("data").c_str(), 0755), 0);
    const std::string r = run(R"(
local f = assert(io.open("data/a.txt", "w"))
f:write("hello")
f:close()
local g = assert(io.open(HOME .. "/data/a.txt", "r"))
local text = g:read("a")
g:close()
local lines = {}
for l in io.lines(HOME .. "/data/a.txt") do lines[#lines + 1] = l end
assert(os.rename("data/a.txt", "data/b.txt"))
local removed = os.remove(HOME .. "/data/b.txt")
r = text .. "," .. lines[1] .. "," .. tostring(removed)
)");
    // The parts are the text read whole, the first line from io.lines and the result of os.remove.
    // Removing b.txt by its absolute name works only if the relative rename before it took effect.
    EXPECT_EQ(r, "hello,hello,true");
    // Looks from outside Lua, so a remove that merely reported success would show.
    EXPECT_FALSE(exists(home.file("data/b.txt")));
}

struct Refusal {
    // Becomes the last part of the test's name, so it must be unique in the list and made of
    // letters, digits and underscores.
    const char* name;
    const char* program;  // sets r
    // Compared with the whole of r. Calls that return their failure give "nil", calls that raise
    // it are wrapped in pcall and give "false".
    const char* expected;
};

// Sandbox already brings ::testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class SandboxRefusals : public Sandbox, public ::testing::WithParamInterface<Refusal> {};

TEST_P(SandboxRefusals, PathsOutsideTheHomeFail) {
    // The link's name lies inside the home while its target lies outside: a check of the path's
    // text alone would let link/new.txt through, so the path has to be resolved before it is
    // judged.
    ASSERT_EQ(::symlink(outside.path().c_str(), home.file("link").c_str()), 0);
    // The content is read back after the run, so a truncation shows as well as a removal or a
    // rename.
    brix::test::writeText(outside.file("victim.txt"), "keep");
    // A FIFO without a writer: an open of it blocks until one comes.
    ASSERT_EQ(::mkfifo(outside.file("fifo").c_str(), 0600), 0);
    // run() expects result 0 here: a refusal reaches the program as a value or an error pcall
    // catches, and the program itself ends normally.
    EXPECT_EQ(run(GetParam().program), GetParam().expected);
    // Nothing outside was created, changed or removed.
    EXPECT_EQ(brix::test::readText(outside.file("victim.txt")), "keep");
    // The cases that try to create a file all aim at this one name, whether by absolute path,
    // "..", the link or io.output, so one check covers them.
    EXPECT_FALSE(exists(outside.file("new.txt")));
}

// Where a message holds the temporary path, the Lua program compares it itself and answers with a
// fixed word such as "denied" or "listed"; on a mismatch r carries the real message. The 13 is
// EACCES, the third result of io.open. tostring uses only its first argument, so the cases that
// wrap a call in it look at the first result alone.
INSTANTIATE_TEST_SUITE_P(
    Paths, SandboxRefusals,
    ::testing::Values(
        Refusal{"OpenAbsoluteOutside", "local f, e, n = io.open(OUT .. '/new.txt', 'w') r = tostring(f) .. '|' .. (e == OUT .. '/new.txt: Permission denied' and 'denied' or e) .. '|' .. n", "nil|denied|13"},
        Refusal{"OpenDotDot", "r = tostring(io.open(HOME .. '/../' .. OUT:match('[^/]+$') .. '/new.txt', 'w'))", "nil"},
        Refusal{"OpenThroughLink", "r = tostring(io.open('link/new.txt', 'w'))", "nil"},
        Refusal{"RemoveOutside", "r = tostring(os.remove(OUT .. '/victim.txt'))", "nil"},
        Refusal{"RenameOutward", "r = tostring(os.rename(OUT .. '/victim.txt', 'stolen.txt'))", "nil"},
        Refusal{"LinesOutside", "r = tostring(pcall(io.lines, OUT .. '/victim.txt'))", "false"},
        Refusal{"OutputOutside", "r = tostring(pcall(io.output, OUT .. '/new.txt'))", "false"},
        Refusal{"DofileOutside", "r = tostring(pcall(dofile, OUT .. '/victim.txt'))", "false"},
        Refusal{"LoadfileOutside", "r = tostring(loadfile(OUT .. '/victim.txt'))", "nil"},
        Refusal{"SearchpathOutside",
                "local f, e = package.searchpath('victim', OUT .. '/?.txt;link/?.txt') "
                "r = tostring(f) .. '|' .. (e == '\\n\\tno file \\'' .. OUT .. '/victim.txt\\' (outside the home)' .. "
                "'\\n\\tno file \\'link/victim.txt\\' (outside the home)' and 'listed' or e)",
                "nil|listed"},
        Refusal{"SearchpathFifo", "r = tostring(package.searchpath('fifo', OUT .. '/?'))", "nil"}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

// A state holds at most 64 files open at once, whichever io function opened
// them: past that an open fails as the system's own does when it runs out
// (the raising forms raise it), a file closed or dropped makes room again,
// and the descriptors the controller's ports accept with are never all a
// program's.
struct Opener {
    const char* name;
    // Pasted between "assert(" and ")", so it must yield a true value, and that value must keep
    // the file open for as long as it is referenced: a file handle, or the iterator of io.lines.
    const char* open;  // an expression that opens one file and yields what holds it (i: 1 to 64)
};

class SandboxOpenFiles : public Sandbox, public ::testing::WithParamInterface<Opener> {};

// The table `held` keeps 64 files referenced, then four kinds of open are tried at the limit.
// Setting held[64] to nil drops one file without closing it, and the next open must find room
// although the program runs no collection itself. Before that, the default input and output go
// back to the standard streams: for the Input and Output cases they would otherwise still hold the
// 64th file.
TEST_P(SandboxOpenFiles, AStateHoldsAtMost64FilesOpen) {
    ASSERT_EQ(::mkdir(home.file("data").c_str(), 0755), 0);
    brix::test::writeText(home.file("data/f.txt"), "x\n");
    // The raw string breaks off inside assert() to take in the opener: for Lines the loop body
    // becomes held[i] = assert(io.lines('data/f.txt')).
    const std::string r = run(std::string(R"(
local held = {}
for i = 1, 64 do held[i] = assert()") + GetParam().open + R"() end
local f, e, n = io.open('data/f.txt')
local linesOk, linesError = pcall(io.lines, 'data/f.txt')
local outputOk, outputError = pcall(io.output, 'data/new.txt')
local t, tmpError = io.tmpfile()
local refused = tostring(f) .. '|' .. e .. '|' .. n .. '|' .. tostring(linesOk) .. '|' .. linesError .. '|' ..
                tostring(outputOk) .. '|' .. outputError .. '|' .. tostring(t) .. '|' .. tmpError
io.input(io.stdin) io.output(io.stdout)
held[64] = nil
local droppedRoom = io.open('data/f.txt') ~= nil
held = nil
local later = {}
for i = 1, 64 do later[i] = io.open('data/f.txt') end
r = refused .. '|' .. tostring(droppedRoom) .. '|' .. #later
)");
    const std::string tooMany = std::string("data/f.txt: ") + std::strerror(EMFILE);
    // In order: io.open returns nil, message and number; io.lines and io.output raise, so pcall
    // gives false and the message; io.tmpfile returns nil and a message with "tmpfile" in place of
    // a path. The closing 64 means that after `held` was dropped a full set could be opened again;
    // had the last open failed, later[64] would be nil and the count lower.
    EXPECT_EQ(r, "nil|" + tooMany + "|" + std::to_string(EMFILE) + "|false|" + tooMany +
                     "|false|data/new.txt: " + std::strerror(EMFILE) + "|nil|tmpfile: " + std::strerror(EMFILE) +
                     "|true|64");
    // Opening for output would create the file, so the limit has to be checked before the system
    // is asked to open anything.
    EXPECT_FALSE(exists(home.file("data/new.txt")));
}

// The same limit is checked through each opener. Output puts i into the name, which gives 64
// different files; the others that take a name open one existing file 64 times.
INSTANTIATE_TEST_SUITE_P(
    Openers, SandboxOpenFiles,
    ::testing::Values(Opener{"Open", "io.open('data/f.txt')"}, Opener{"Lines", "io.lines('data/f.txt')"},
                      Opener{"Input", "io.input('data/f.txt')"}, Opener{"Output", "io.output('data/o' .. i .. '.txt')"},
                      Opener{"Tmpfile", "io.tmpfile()"}),
    [](const ::testing::TestParamInfo<Opener>& i) { return std::string(i.param.name); });

// The program dumps a function and offers the bytes to load, to load with mode "b" asked for
// outright, to loadfile, to dofile and to require. The last two raise, so they run under pcall and
// count only if they failed with the expected message. The message is searched for, not compared,
// because text may stand around it.
TEST_F(Sandbox, BinaryChunksAreRefusedEverywhere) {
    ASSERT_EQ(::mkdir(home.file("run").c_str(), 0755), 0);
    // run/dist is one of the two folders on package.path, so require("binmod") finds the dumped
    // file there and fails on its content, not on a missing module.
    ASSERT_EQ(::mkdir(home.file("run/dist").c_str(), 0755), 0);
    const std::string r = run(R"(
local dumped = string.dump(function() return 1 end)
local f = assert(io.open(HOME .. "/run/dist/binmod.lua", "wb")) f:write(dumped) f:close()
local g = assert(io.open("bin.luac", "wb")) g:write(dumped) g:close()
local _, e1 = load(dumped)
local _, e2 = load(dumped, "x", "b")
local _, e3 = loadfile("bin.luac")
local ok4, e4 = pcall(dofile, HOME .. "/bin.luac")
local ok5, e5 = pcall(require, "binmod")
local function binary(e) return tostring(e):find("attempt to load a binary chunk") ~= nil end
r = tostring(binary(e1)) .. tostring(binary(e2)) .. tostring(binary(e3)) .. tostring(not ok4 and binary(e4)) ..
    tostring(not ok5 and binary(e5))
)");
    EXPECT_EQ(r, "truetruetruetruetrue");

    // The host's own loading: a binary program file or text does not run.
    RobotCompiler fromFile({}, {});
    // bin.luac was left in the home by the run above, under a relative name. The host is given the
    // file directly, so no Lua function the state offers takes part.
    const RunOutcome file = errorRecord(fromFile, fromFile.run(home.file("bin.luac").c_str()));
    EXPECT_EQ(file.result, 1);
    EXPECT_NE(file.text.find("attempt to load a binary chunk"), std::string::npos) << file.text;
    EXPECT_EQ(fromFile.close(3), 0);
    RobotCompiler fromText({}, {});
    // A std::string keeps its length, so zero bytes within the dump do not cut it short.
    const std::string binary = brix::test::readText(home.file("bin.luac"));
    EXPECT_EQ(fromText.runString(binary), 1);
    EXPECT_EQ(fromText.close(3), 0);
}

// The three modules add up to 40 + 2 + 0 = 42, which proves that each came from its own file. The
// dot in "sub.part" turns into a folder separator, and so does the "_" handed to searchpath as its
// separator. In ";;program/?.x" the empty patterns are skipped, so the message names a single
// file.
TEST_F(Sandbox, ModulesComeFromTheProgramFolderAndRunDist) {
    brix::test::writeText(home.file("program/helper.lua"), "return 40");
    brix::test::writeText(home.file("run/dist/plugin.lua"), "return 2");
    brix::test::writeText(home.file("program/sub/part.lua"), "return 0");
    const std::string r = run(R"(
r = tostring(require("helper") + require("plugin") + require("sub.part")) .. "|" .. package.path .. "|" ..
    package.searchpath("plugin", package.path) .. "|" .. package.searchpath("sub_part", "program/?.lua", "_") ..
    "|" .. select(2, package.searchpath("none", ";;program/?.x"))
)");
    // Patterns built from the home give absolute results; a relative pattern gives back a relative
    // name, as program/sub/part.lua shows.
    EXPECT_EQ(r, "42|" + home.path() + "/program/?.lua;" + home.path() + "/run/dist/?.lua|" + home.path() +
                     "/run/dist/plugin.lua|program/sub/part.lua|\n\tno file 'program/none.x'");
}

// The controller's own documents in the home: a program reads them (all but
// the credentials) and changes none of them, whichever way it names them.
class OwnDocuments : public Sandbox {
protected:
    void SetUp() override {
        // Each document holds its own path, so one that was replaced by another would show, not
        // only one that was emptied.
        for (const char* rel : kDocuments) brix::test::writeText(home.file(rel), std::string("stored ") + rel);
        brix::test::writeText(home.file("data/mine.txt"), "mine");
        // These files are there for their folders: programs later create files in them, and
        // opening a file for writing makes no folder.
        for (const char* folder : {"logs", "project/project_1/program", "project/project_1/replay"}) {
            brix::test::writeText(home.file(std::string(folder) + "/.keep"), "");
        }
        // Two ways round a document's name: a link to the file itself, and a link to its folder.
        // The second is relative and resolves from the folder it lies in, so data/util-link leads
        // to data/../util, the util folder of the home.
        ASSERT_EQ(::symlink(home.file("util/system.json").c_str(), home.file("settings-link").c_str()), 0);
        ASSERT_EQ(::symlink("../util", home.file("data/util-link").c_str()), 0);
    }
    // Besides the documents, mine.txt must still be in place, which a rename onto safety.json
    // would have used up, and the copy that CopyCredentialsOut tries to make must not exist.
    void expectUnchanged() {
        for (const char* rel : kDocuments) {
            EXPECT_EQ(brix::test::readText(home.file(rel)), std::string("stored ") + rel) << rel;
        }
        EXPECT_EQ(brix::test::readText(home.file("data/mine.txt")), "mine");
        EXPECT_FALSE(exists(home.file("util/cloudMqttV2.json.copy")));
    }

    // Paths relative to the home. SetUp writes this list and expectUnchanged reads it back, so a
    // path added here is covered by both.
    static constexpr const char* kDocuments[] = {
        "util/system.json", "util/cloudMqttV2.json", "util/account_management.json", "util/wifi.config",
        "util/SIM6/config/joint1.json", "project/project_1/safety.json", "project/project_1/project_setting.json",
        "project/project_1/workcell/workcell.json", "pre_init.json", ".brixcore.lock", "topology/t1/sensor_config.json",
        "safety_template/tnv5/safety.json", "update/version_update/package.tar", "logs/process_logger_2027-01-03",
        "logs/ec_logger_2027-01-03", "logs/diagnosis/diagnosis_logger", "logs/diagnosis_2027-01-03-10-00-00.tar.gz"};
};

struct OwnDocumentCase {
    const char* name;
    const char* program;  // sets r to what the refused call answered, reason included
    // The three values given to answer(), joined by bars. A returned refusal reads "nil|name:
    // reason|13"; one caught by pcall has no number and ends in "|nil". The name is the one the
    // program used, so a refusal through a link names the link and not the document behind it.
    const char* expected;
};

class OwnDocumentRefusals : public OwnDocuments, public ::testing::WithParamInterface<OwnDocumentCase> {};

// The prelude defines answer() ahead of the case's program. It replaces the home's path, which
// differs from run to run, so the expected texts can be constants: with HOME = /tmp/h,
// "/tmp/h/util/x" becomes "~/util/x". The comparison takes in the slash after HOME, so a folder
// whose name merely starts the same is left alone.
TEST_P(OwnDocumentRefusals, AreRefusedWithTheirReasonAndStayAsTheyWere) {
    // The home's own path reads as "~/" in the answer.
    EXPECT_EQ(run(std::string("local function answer(a, b, c) b = tostring(b) "
                              "if b:sub(1, #HOME + 1) == HOME .. '/' then b = '~/' .. b:sub(#HOME + 2) end "
                              "r = tostring(a) .. '|' .. b .. '|' .. tostring(c) end\n") +
                  GetParam().program),
              GetParam().expected);
    expectUnchanged();
}

// A macro because the reason is joined to its neighbours as adjacent string literals, which a
// constant could not be.
#define OWN "the controller's own document"
// The cases cover the write modes w, wb, a and r+, removal, and renaming with a document at either
// end. Renaming a folder that holds documents is refused too, since it would move them all.
// Reading is refused just for the files with credentials, through each function that opens or
// looks up a file.
INSTANTIATE_TEST_SUITE_P(
    Changes, OwnDocumentRefusals,
    ::testing::Values(
        OwnDocumentCase{"WriteSafety", "answer(io.open('project/project_1/safety.json', 'w'))",
                        "nil|project/project_1/safety.json: " OWN "|13"},
        OwnDocumentCase{"WriteSafetyAbsolute", "answer(io.open(HOME .. '/project/project_1/safety.json', 'wb'))",
                        "nil|~/project/project_1/safety.json: " OWN "|13"},
        OwnDocumentCase{"AppendProjectSetting", "answer(io.open('project/project_1/project_setting.json', 'a'))",
                        "nil|project/project_1/project_setting.json: " OWN "|13"},
        OwnDocumentCase{"UpdateSystemSettings", "answer(io.open('util/system.json', 'r+'))",
                        "nil|util/system.json: " OWN "|13"},
        OwnDocumentCase{"CreateInWorkcell", "answer(io.open('project/project_1/workcell/new.json', 'w'))",
                        "nil|project/project_1/workcell/new.json: " OWN "|13"},
        OwnDocumentCase{"WriteModelConfig", "answer(io.open('util/SIM6/config/joint1.json', 'w'))",
                        "nil|util/SIM6/config/joint1.json: " OWN "|13"},
        OwnDocumentCase{"WriteSafetyTemplate", "answer(io.open('safety_template/tnv5/safety.json', 'w'))",
                        "nil|safety_template/tnv5/safety.json: " OWN "|13"},
        OwnDocumentCase{"WriteTopology", "answer(io.open('topology/t1/sensor_config.json', 'w'))",
                        "nil|topology/t1/sensor_config.json: " OWN "|13"},
        OwnDocumentCase{"WriteStartupRecord", "answer(io.open('pre_init.json', 'w'))", "nil|pre_init.json: " OWN "|13"},
        OwnDocumentCase{"WriteThroughLink", "answer(io.open('settings-link', 'w'))", "nil|settings-link: " OWN "|13"},
        OwnDocumentCase{"WriteThroughFolderLink", "answer(io.open('data/util-link/system.json', 'w'))",
                        "nil|data/util-link/system.json: " OWN "|13"},
        OwnDocumentCase{"RemoveSettings", "answer(os.remove('util/system.json'))", "nil|util/system.json: " OWN "|13"},
        OwnDocumentCase{"RemoveLockFile", "answer(os.remove(HOME .. '/.brixcore.lock'))",
                        "nil|~/.brixcore.lock: " OWN "|13"},
        OwnDocumentCase{"RemoveUpdatePackage", "answer(os.remove('update/version_update/package.tar'))",
                        "nil|update/version_update/package.tar: " OWN "|13"},
        OwnDocumentCase{"RenameSafetyAway", "answer(os.rename('project/project_1/safety.json', 'data/s.json'))",
                        "nil|project/project_1/safety.json: " OWN "|13"},
        OwnDocumentCase{"RenameOntoSafety", "answer(os.rename('data/mine.txt', 'project/project_1/safety.json'))",
                        "nil|project/project_1/safety.json: " OWN "|13"},
        OwnDocumentCase{"RenameProjectFolder", "answer(os.rename('project/project_1', 'data/p'))",
                        "nil|project/project_1: " OWN "|13"},
        OwnDocumentCase{"RenameUtilFolder", "answer(os.rename('util', 'data/u'))", "nil|util: " OWN "|13"},
        OwnDocumentCase{"EmptyProcessLog", "answer(io.open('logs/process_logger_2027-01-03', 'w'))",
                        "nil|logs/process_logger_2027-01-03: " OWN "|13"},
        OwnDocumentCase{"AppendEtherCatLog", "answer(io.open(HOME .. '/logs/ec_logger_2027-01-03', 'a'))",
                        "nil|~/logs/ec_logger_2027-01-03: " OWN "|13"},
        OwnDocumentCase{"CreateInDiagnosisFolder", "answer(io.open('logs/diagnosis/diagnosis_logger.1', 'w'))",
                        "nil|logs/diagnosis/diagnosis_logger.1: " OWN "|13"},
        OwnDocumentCase{"RemoveDiagnosisArchive", "answer(os.remove('logs/diagnosis_2027-01-03-10-00-00.tar.gz'))",
                        "nil|logs/diagnosis_2027-01-03-10-00-00.tar.gz: " OWN "|13"},
        OwnDocumentCase{"RenameLogsFolder", "answer(os.rename('logs', 'data/l'))", "nil|logs: " OWN "|13"},
        OwnDocumentCase{"OutputToSettings", "answer(pcall(io.output, 'util/system.json'))",
                        "false|util/system.json: " OWN "|nil"},
        OwnDocumentCase{"ReadCredentials", "answer(io.open('util/cloudMqttV2.json'))",
                        "nil|util/cloudMqttV2.json: " OWN "|13"},
        OwnDocumentCase{"ReadAccounts", "answer(io.open(HOME .. '/util/account_management.json', 'rb'))",
                        "nil|~/util/account_management.json: " OWN "|13"},
        OwnDocumentCase{"ReadWifiThroughFolderLink", "answer(io.open('data/util-link/wifi.config', 'r'))",
                        "nil|data/util-link/wifi.config: " OWN "|13"},
        OwnDocumentCase{"LinesOfCredentials", "answer(pcall(io.lines, 'util/cloudMqttV2.json'))",
                        "false|util/cloudMqttV2.json: " OWN "|nil"},
        OwnDocumentCase{"InputFromCredentials", "answer(pcall(io.input, 'util/cloudMqttV2.json'))",
                        "false|util/cloudMqttV2.json: " OWN "|nil"},
        OwnDocumentCase{"DofileCredentials", "answer(pcall(dofile, 'util/cloudMqttV2.json'))",
                        "false|cannot open util/cloudMqttV2.json: " OWN "|nil"},
        OwnDocumentCase{"LoadfileCredentials", "answer(loadfile('util/account_management.json'))",
                        "nil|cannot open util/account_management.json: " OWN "|nil"},
        OwnDocumentCase{"SearchpathCredentials", "answer(package.searchpath('cloudMqttV2', 'util/?.json'))",
                        "nil|\n\tno file 'util/cloudMqttV2.json' (" OWN ")|nil"},
        OwnDocumentCase{"CopyCredentialsOut",
                        "local f = io.open('util/cloudMqttV2.json') "
                        "if f then local g = io.open('util/cloudMqttV2.json.copy', 'w') g:write(f:read('a')) g:close() end "
                        "answer(f == nil)",
                        "true|nil|nil"}),
    [](const ::testing::TestParamInfo<OwnDocumentCase>& i) { return std::string(i.param.name); });
#undef OWN

// The counterpart of the refusals: files of the program's own can be written, appended to,
// updated, renamed and removed, even in folders beside the documents such as logs and project_1.
// The program itself lies in project/project_1/program, yet its relative names still start at the
// home.
TEST_F(OwnDocuments, ProgramsKeepTheirOwnFilesAndReadTheSettings) {
    brix::test::writeText(home.file("run/dist/plug.lua"), "return 'plugged'");
    const std::string r = run(R"(
local function roundTrip(name)
  local f = assert(io.open(name, "w")) f:write("own") f:close()
  assert(io.open(name, "a")):close()
  local g = assert(io.open(name, "r+")) local text = g:read("a") g:close()
  assert(os.rename(name, name .. ".old"))
  assert(os.remove(name .. ".old"))
  return text
end
local settings = assert(io.open("util/system.json")) local stored = settings:read("a") settings:close()
local linked = assert(io.open("settings-link")) local viaLink = linked:read("a") linked:close()
local processLog = assert(io.open("logs/process_logger_2027-01-03"))
local logged = processLog:read("a") processLog:close()
r = roundTrip("data/own.txt") .. "," .. roundTrip("project/project_1/program/own.txt") .. "," ..
    roundTrip("project/project_1/replay/track.txt") .. "," .. roundTrip(HOME .. "/logs/own.log") .. "," ..
    dofile("run/dist/plug.lua") .. "," .. require("plug") .. "," .. stored .. "," .. viaLink .. "," .. logged ..
    "," .. tostring(os.rename("data/mine.txt", "data/mine2.txt")) .. tostring(os.rename("data/mine2.txt", "data/mine.txt"))
)", 0, "project/project_1/program/main.lua");
    // Four times "own" for the four round trips; the append opens and closes without writing, so
    // the text stays as it was. Settings are readable directly and through the link, and so is a
    // log that may not be written.
    EXPECT_EQ(r, "own,own,own,own,plugged,plugged,stored util/system.json,stored util/system.json,"
                 "stored logs/process_logger_2027-01-03,truetrue");
    // mine.txt was renamed and then renamed back, so it must be found under its first name with
    // its content.
    expectUnchanged();
}

}  // namespace
}  // namespace rc::compiler::test
