// A robot program is bounded: a stop ends it within a second whatever
// pattern call, sort, table shift, coroutine or wait for a silent component
// service (its answer, its probe, or a link a browser's call holds) it is
// in (as a stop, never a script error), its standard input is empty (never the controller's), a program
// that fills its memory ends with "not
// enough memory" and its script error while the controller's resident size
// stays near its budget, a program that opens files and never closes them
// holds no more than its share of the process's descriptors (the RPC port
// still accepts and serves a new peer meanwhile), a program that logs texts
// of megabytes again and again takes no more of the controller's memory
// than its budget (the lines are cut), nor does one that starts script
// threads under ever new long names, a program that appends to a global
// variable's list for ever ends when the list holds as many values as its
// budget would, a line code of megabytes (which
// every status reader would write out) ends the program with the reason,
// a library call at the largest length a table may claim or the smallest
// index is refused with its reason, and a host that a stop cannot end (a
// native call that does not return) is given up after five seconds for a
// new host. The
// programs are started and stopped through the command port (plain TCP, one
// line per answer), as a remote client does.
//
// The cases run at real-time factor 1 (PeerPace), so that the controller's
// clock, on which the times are asserted, moves no faster than the wall the
// program host and the client work in. The start-up and the power-on, which
// wait on neither, run at factor 0.
#include <gtest/gtest.h>

#include <lua.hpp>
#include <rapidjson/document.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EndToEndSupport.h"
#include "SuiteRunTest.h"
#include "common/JsonParse.h"
#include "LoopbackClient.h"
#include "ProcessHoldings.h"
#include "ThriftCall.h"
#include "control/channels/scriptlib/LogScript.h"
#include "control/program/ProgramHostLinks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;
using std::chrono::milliseconds;

constexpr auto kReadyLimit = milliseconds(60000);
constexpr auto kProgramLimit = milliseconds(60000);
constexpr int kBudgetMib = 64;
constexpr long kMib = 1L << 20;
int g_commandPort = 0;
int g_silentService = -1;  // listening, never accepting

// The issue's program: minutes of backtracking inside one call of find.
constexpr const char* kPatternProgram =
    "local f = io.open('pattern_started', 'w') f:close()\n"
    "local s = string.rep('a', 3000)\n"
    "s:find(string.rep('a-', 12) .. 'b')\n"
    "local g = io.open('pattern_returned', 'w') g:close()\n";
// Sorts a million numbers again and again with Lua's "<": each sort one
// native call of seconds.
constexpr const char* kSortProgram =
    "local t = {}\nfor i = 1, 1000000 do t[i] = (i * 7919) % 1000003 end\n"
    "local f = io.open('sort_started', 'w') f:close()\n"
    "for k = 1, 1000 do table.sort(t) t[1], t[#t] = t[#t], t[1] end\n"
    "local g = io.open('sort_returned', 'w') g:close()\n";
// Table functions over a length or a range a program claims: one native
// call of 2^63 element moves each.
constexpr const char* kInsertProgram =
    "local t = setmetatable({}, {__len = function() return math.maxinteger - 1 end})\n"
    "local f = io.open('insert_started', 'w') f:close()\n"
    "table.insert(t, 1, 0)\n"
    "local g = io.open('insert_returned', 'w') g:close()\n";
constexpr const char* kMoveProgram =
    "local f = io.open('move_started', 'w') f:close()\n"
    "table.move({}, 1, math.maxinteger - 1, 2)\n"
    "local g = io.open('move_returned', 'w') g:close()\n";
// Asleep for a minute in one call of the script library.
constexpr const char* kSleepProgram =
    "local f = io.open('sleep_started', 'w') f:close()\n"
    "sleep_ms(60000)\n"
    "local g = io.open('sleep_returned', 'w') g:close()\n";
// Loops inside a coroutine, whose resumer Lua would hand a stop as an error.
constexpr const char* kCoroutineProgram =
    "local f = io.open('coroutine_started', 'w') f:close()\n"
    "coroutine.wrap(function() while true do end end)()\n"
    "local g = io.open('coroutine_returned', 'w') g:close()\n";
// Waits for the answer of a service that never answers (the test's
// listening socket, which the kernel connects and nobody serves): the
// program's call would wait out the link's 30 s receive time-out.
std::string componentProgram(int port) {
    return "local c = component.new('silent', '127.0.0.1', " + std::to_string(port) +
           ")\n"
           "local arg = property.new('PropertyMap', 'ret')\n"
           "local f = io.open('component_started', 'w') f:close()\n"
           "c:call('echo', arg)\n"
           "local g = io.open('component_returned', 'w') g:close()\n";
}
// Links to the same never-answering service a second time: the link is
// connected, so the second new probes it, and the probe would wait out the
// receive time-out.
std::string probeProgram(int port) {
    const std::string link = "component.new('probed', '127.0.0.1', " + std::to_string(port) + ")\n";
    return link + "local f = io.open('probe_started', 'w') f:close()\n" + link +
           "local g = io.open('probe_returned', 'w') g:close()\n";
}
// Links to a service whose link another caller is using: the new waits for
// the link until that caller's call ends.
std::string sharedProgram(int port) {
    return "local f = io.open('shared_started', 'w') f:close()\n"
           "component.new('slow', '127.0.0.1', " +
           std::to_string(port) +
           ")\n"
           "local g = io.open('shared_returned', 'w') g:close()\n";
}
// Reads its standard input three ways and writes what it got.
constexpr const char* kStdinProgram =
    "local line = io.read('l')\n"
    "local n = 0 for _ in io.lines() do n = n + 1 end\n"
    "local rest = io.stdin:read('a')\n"
    "local f = io.open('stdin_read', 'w') f:write(tostring(line), '|', n, '|', tostring(rest)) f:close()\n";
// Fills a table with 16 GiB of distinct strings.
constexpr const char* kMemoryProgram =
    "local t = {}\nlocal piece = string.rep('x', 1 << 20)\n"
    "for i = 1, 16384 do t[i] = piece .. i end\n";
// Marks each of its runs in a file of the home.
constexpr const char* kNextProgram = "local f = io.open('next_ran', 'a') f:write('ran\\n') f:close()\n";
// Opens one file again and again, closing none, until an open fails; writes
// how many it holds and the failure (its own record through one of them
// closed and taken again), then waits holding them all.
constexpr const char* kFilesProgram =
    "local probe = io.open('files_probe', 'w') probe:close()\n"
    "local held, why = {}, nil\n"
    "for i = 1, 100000 do\n"
    "  local f, e = io.open('files_probe')\n"
    "  if not f then why = e break end\n"
    "  held[i] = f\n"
    "end\n"
    "local n = #held\n"
    "held[n]:close()\n"
    "local g = io.open('files_held', 'w') g:write(n, '|', tostring(why)) g:close()\n"
    "held[n] = io.open('files_probe')\n"
    "sleep_ms(60000)\n";
// Hands four megabytes to each function that logs a program's text, again
// and again, then marks its end.
constexpr const char* kLongTextsProgram =
    "local s = string.rep('x', 4 * 1024 * 1024)\n"
    "for i = 1, 300 do error(s) message(s, 1) end\n"
    "local f = io.open('texts_logged', 'w') f:close()\n";
// Starts 1500 script threads, each of a short life, under as many names of
// a megabyte, then marks its end.
constexpr const char* kThreadNamesProgram =
    "local base = string.rep('n', 1024 * 1024)\n"
    "for i = 1, 1500 do\n"
    "  threadCreate(base .. i, function() end)\n"
    "  if i % 15 == 0 then sleep_ms(20) end\n"
    "end\n"
    "local f = io.open('names_done', 'w') f:close()\n";
// Appends the stopwatch's time to the global variable g_times for ever.
constexpr const char* kTimerProgram =
    "timer_start()\n"
    "while true do timer_end('g_times') end\n";
// A block id at the bound, then one of 16 MiB.
constexpr const char* kLineCodeProgram =
    "set_line_code(string.rep('c', 4096))\n"
    "local f = io.open('code_set', 'w') f:close()\n"
    "set_line_code(string.rep('c', 16 * 1024 * 1024))\n"
    "local g = io.open('code_returned', 'w') g:close()\n";
// Library calls at the edges of what a table may claim and an index may
// be: each refused with its reason (in test mode, so that pcall catches a
// refusal), or, for list_len, answered exactly; then the same merge without
// test mode, which ends the program with the reason.
constexpr const char* kExtremesProgram =
    "enable_test_mode()\n"
    "local t = setmetatable({}, {__len = function() return math.maxinteger end})\n"
    "local ok1, e1 = pcall(merge_tables, t, {'b'})\n"
    "local n = list_len(t)\n"
    "local ok3, e3 = pcall(write_reg, math.mininteger, 1, true)\n"
    "local f = io.open('extremes_done', 'w')\n"
    "f:write(tostring(ok1), '|', tostring(e1), '|', math.tointeger(n), '|', tostring(ok3), '|', tostring(e3))\n"
    "f:close()\n";
constexpr const char* kMergePastProgram =
    "local t = setmetatable({}, {__len = function() return math.maxinteger end})\n"
    "merge_tables(t, {'b'})\n"
    "local f = io.open('merge_returned', 'w') f:close()\n";
// Calls the test's native function that does not return until released.
constexpr const char* kBlockingProgram =
    "local f = io.open('block_started', 'w') f:close()\ntest_block()\n";

void prepareHome(const std::string& home) {
    const RemotePorts ports = unusedRemotePorts();
    g_commandPort = ports.command;
    editSystemSettings(home, [&](rapidjson::Document& doc, auto& a) {
        setRemotePorts(doc, ports);
        doc.AddMember("script_memory_mib", kBudgetMib, a);
        return true;
    });
    const std::string folder = home + "/project/project_1/program/";
    std::filesystem::create_directories(folder);
    brix::test::writeText(folder + "pattern.lua", kPatternProgram);
    brix::test::writeText(folder + "memory.lua", kMemoryProgram);
    brix::test::writeText(folder + "sort.lua", kSortProgram);
    brix::test::writeText(folder + "insert.lua", kInsertProgram);
    brix::test::writeText(folder + "move.lua", kMoveProgram);
    brix::test::writeText(folder + "sleep.lua", kSleepProgram);
    brix::test::writeText(folder + "coroutine.lua", kCoroutineProgram);
    brix::test::writeText(folder + "next.lua", kNextProgram);
    brix::test::writeText(folder + "blocking.lua", kBlockingProgram);
    brix::test::writeText(folder + "stdin.lua", kStdinProgram);
    brix::test::writeText(folder + "files.lua", kFilesProgram);
    brix::test::writeText(folder + "texts.lua", kLongTextsProgram);
    brix::test::writeText(folder + "code.lua", kLineCodeProgram);
    brix::test::writeText(folder + "names.lua", kThreadNamesProgram);
    brix::test::writeText(folder + "timer.lua", kTimerProgram);
    brix::test::writeText(folder + "extremes.lua", kExtremesProgram);
    brix::test::writeText(folder + "merge_past.lua", kMergePastProgram);
    brix::test::writeText(home + "/project/project_1/values.json",
                          R"({"values": [{"name": "g_times", "type": 1, "persistent": false, "value": 0.0,)"
                          R"( "valueInit": 0.0, "desc": ""}]})");
    g_silentService = brix::test::listenerSocket(0, 4);
    if (g_silentService < 0) return;
    brix::test::writeText(folder + "component.lua", componentProgram(brix::test::boundPort(g_silentService)));
    brix::test::writeText(folder + "probe.lua", probeProgram(brix::test::boundPort(g_silentService)));
    brix::test::writeText(folder + "shared.lua", sharedProgram(brix::test::boundPort(g_silentService)));
}

// The test's native function: waits (on the wall) until released, deaf to
// every stop, as a library call that hangs would be.
std::atomic<bool> g_release{false};
std::atomic<ProgramHostLinks::StateFun> g_controllerPreOpen{nullptr};
int testBlock(lua_State*) {
    while (!g_release.load()) std::this_thread::sleep_for(milliseconds(5));
    return 0;
}
void preOpenWithBlock(lua_State* L) {
    if (ProgramHostLinks::StateFun previous = g_controllerPreOpen.load()) previous(L);
    lua_register(L, "test_block", &testBlock);
}

// One connection to the command port: a command, then its answer line.
class CommandClient {
public:
    explicit CommandClient(int port) : fd_(brix::test::connectClient(port)) {}
    ~CommandClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    CommandClient(const CommandClient&) = delete;
    CommandClient& operator=(const CommandClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    std::string ask(const std::string& command) {
        if (!send(command)) return "<send failed>";
        return line();
    }
    bool send(const std::string& text) { return brix::test::sendAll(fd_, text); }
    std::string line() {
        std::string line;
        if (!brix::test::receiveUntil(fd_, line, '\n', std::chrono::seconds(120))) return "<closed>";
        line.pop_back();
        return line;
    }
    // The program field of the state answer: "2" running, "0" stopped.
    std::string programState() {
        const std::string state = ask("state");
        const auto first = state.find(':');
        if (first == std::string::npos) return state;
        return state.substr(first + 1, state.find(':', first + 1) - first - 1);
    }

private:
    int fd_ = -1;
};

// The process's resident size, and its peak since the last reset, in bytes.
long statusField(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, std::strlen(field), field) == 0) return std::atol(line.c_str() + std::strlen(field)) * 1024;
    }
    return -1;
}
bool resetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear);
}

class ScriptBoundsEndToEndTest : public SuiteRunTest<ScriptBoundsEndToEndTest> {
protected:
    static void SetUpTestSuite() {
        startRun("brix-script-bounds", &prepareHome, kReadyLimit);
        s_heartbeat = new UiHeartbeat();
        if (!ready_) return;
        // Programs run on an enabled arm.
        ready_ = powerOnAndEnable([](const char* name) {
            return submitAndWait(taskByName(name), Task::Internal, milliseconds(30000));
        });
        if (!ready_) return;
        atWallPace();
        // The port serves one session at a time: one for the suite.
        s_client = new CommandClient(g_commandPort);
    }
    static void TearDownTestSuite() {
        g_release.store(true);
        if (g_silentService >= 0) ::close(g_silentService);
        delete s_client;
        s_client = nullptr;
        stopRun();
        delete s_heartbeat;
        s_heartbeat = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(ready_) << describe(drainErrors());
        client_ = s_client;
        ASSERT_TRUE(client_->connected());
        drainErrors();
    }
    std::string home(const char* name) const { return run_->home().file(name); }
    bool exists(const char* name) const { return std::filesystem::exists(home(name)); }
    bool waitFile(const char* name) {
        return waitUntilWall([&] { return exists(name); }, kProgramLimit);
    }
    bool waitStopped() {
        return waitUntilWall([&] { return client_->programState() == "0"; }, kProgramLimit);
    }
    bool logSays(const std::string& text) {
        const std::string home = run_->home().path();
        return waitUntilWall([&] { return ProcessLog::text(home).find(text) != std::string::npos; },
                             milliseconds(30000));
    }
    // Runs next.lua to its end: the controller takes programs again.
    void expectNextProgramRuns() {
        const std::string before = brix::test::readText(home("next_ran"));
        EXPECT_EQ(client_->ask("run(next.lua)"), "run start");
        EXPECT_TRUE(waitUntilWall([&] { return brix::test::readText(home("next_ran")).size() > before.size(); },
                                  kProgramLimit));
        EXPECT_TRUE(waitStopped());
    }

    static UiHeartbeat* s_heartbeat;
    static CommandClient* s_client;
    CommandClient* client_ = nullptr;
};
UiHeartbeat* ScriptBoundsEndToEndTest::s_heartbeat = nullptr;
CommandClient* ScriptBoundsEndToEndTest::s_client = nullptr;

TEST_F(ScriptBoundsEndToEndTest, AStopEndsAProgramInsideALongLibraryCallAndTheNextRuns) {
    struct Program {
        const char* name;
        const char* started;
        const char* returned;
    } const programs[] = {
        {"pattern.lua", "pattern_started", "pattern_returned"},
        {"sort.lua", "sort_started", "sort_returned"},
        {"insert.lua", "insert_started", "insert_returned"},
        {"move.lua", "move_started", "move_returned"},
        {"sleep.lua", "sleep_started", "sleep_returned"},
        {"coroutine.lua", "coroutine_started", "coroutine_returned"},
        {"component.lua", "component_started", "component_returned"},
        {"probe.lua", "probe_started", "probe_returned"},
    };
    for (const Program& p : programs) {
        SCOPED_TRACE(p.name);
        ASSERT_EQ(client_->ask(std::string("run(") + p.name + ")"), "run start");
        ASSERT_TRUE(waitFile(p.started));
        // Well inside the call (it would take minutes).
        std::this_thread::sleep_for(milliseconds(300));
        ASSERT_EQ(client_->programState(), "2");
        const auto wall0 = std::chrono::steady_clock::now();
        const std::int64_t t0 = RTT::os::Clock::now();
        // The stop's answer comes when the program has ended.
        EXPECT_EQ(client_->ask("stop"), "stop success");
        const std::int64_t t1 = RTT::os::Clock::now();
        const auto wall1 = std::chrono::steady_clock::now();
        EXPECT_EQ(client_->programState(), "0");
        EXPECT_LT(t1 - t0, RTT::os::kNanosPerSecond) << "controller's clock";
        EXPECT_LT(wall1 - wall0, std::chrono::seconds(30));
        std::printf("[ measured ] stop to stopped, %s: %.1f ms controller clock, %.1f ms wall\n", p.name,
                    static_cast<double>(t1 - t0) / 1e6,
                    std::chrono::duration<double, std::milli>(wall1 - wall0).count());
        EXPECT_FALSE(exists(p.returned));
        // A stop is no script error.
        for (const RCError& e : drainErrors())
            EXPECT_EQ(std::string(e.message).find("Compiler error"), std::string::npos) << e.detail;
        expectNextProgramRuns();
    }
}

// The issue's own session: the program uploaded through the command port,
// whose session reports the program's end; a stop on the same session ends
// it, and the port takes the next upload.
TEST_F(ScriptBoundsEndToEndTest, AStopEndsAnUploadedPatternProgramAndThePortTakesTheNext) {
    std::filesystem::remove(home("pattern_started"));
    ASSERT_TRUE(client_->send(std::string("<start>") + kPatternProgram + "<end>"));
    EXPECT_EQ(client_->line(), "prog mode start");
    EXPECT_EQ(client_->line(), "prog mode end");
    ASSERT_TRUE(waitFile("pattern_started"));
    std::this_thread::sleep_for(milliseconds(300));
    ASSERT_EQ(client_->programState(), "2");
    const std::int64_t t0 = RTT::os::Clock::now();
    ASSERT_TRUE(client_->send("stop"));
    // The stop's answer and the upload's report of the end, in either order.
    std::vector<std::string> answers{client_->line(), client_->line()};
    const std::int64_t t1 = RTT::os::Clock::now();
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<std::string>{"script finish", "stop success"}));
    EXPECT_LT(t1 - t0, RTT::os::kNanosPerSecond) << "controller's clock";
    EXPECT_EQ(client_->programState(), "0");
    const std::string before = brix::test::readText(home("next_ran"));
    ASSERT_TRUE(client_->send(std::string("<start>") + kNextProgram + "<end>"));
    EXPECT_EQ(client_->line(), "prog mode start");
    EXPECT_EQ(client_->line(), "prog mode end");
    EXPECT_EQ(client_->line(), "script finish");
    EXPECT_GT(brix::test::readText(home("next_ran")).size(), before.size());
}

// The controller's own standard input holds a line a program must never
// read (as a terminal would, or a pipe of whatever started it): a program
// reads its standard input as empty, ends on its own, and the line stays
// where it was.
TEST_F(ScriptBoundsEndToEndTest, AProgramsStandardInputIsEmptyAndNeverTheControllers) {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const int saved = ::dup(0);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(::dup2(pipe[0], 0), 0);
    ::close(pipe[0]);
    constexpr char kLine[] = "meant for the controller\n";
    ASSERT_EQ(::write(pipe[1], kLine, sizeof kLine - 1), static_cast<ssize_t>(sizeof kLine - 1));
    ::close(pipe[1]);

    EXPECT_EQ(client_->ask("run(stdin.lua)"), "run start");
    EXPECT_TRUE(waitFile("stdin_read"));
    EXPECT_TRUE(waitStopped());
    char left[64] = {};
    const ssize_t n = ::read(0, left, sizeof left - 1);
    ASSERT_EQ(::dup2(saved, 0), 0);
    ::close(saved);
    // io.read finds the end (nil), io.lines no line, io.stdin:read("a") "".
    EXPECT_EQ(brix::test::readText(home("stdin_read")), "nil|0|");
    EXPECT_EQ(std::string(left, n > 0 ? static_cast<std::size_t>(n) : 0), kLine);
    for (const RCError& e : drainErrors())
        EXPECT_EQ(std::string(e.message).find("Compiler error"), std::string::npos) << e.detail;
    expectNextProgramRuns();
}

TEST_F(ScriptBoundsEndToEndTest, AProgramThatFillsItsMemoryEndsWithNotEnoughMemory) {
    const long before = statusField("VmRSS:");
    ASSERT_GT(before, 0);
    ASSERT_TRUE(resetPeakResident());
    ASSERT_EQ(client_->ask("run(memory.lua)"), "run start");
    std::vector<RCError> errors;
    const auto sawRecord = [&] {
        for (const RCError& e : drainErrors()) errors.push_back(e);
        for (const RCError& e : errors)
            if (std::string(e.detail).find("not enough memory") != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(waitUntilWall(sawRecord, kProgramLimit)) << describe(errors);
    EXPECT_TRUE(waitStopped());
    const long peak = statusField("VmHWM:");
    std::printf("[ measured ] resident before %ld MiB, peak during the memory program %ld MiB (budget %d MiB)\n",
                before / kMib, peak / kMib, kBudgetMib);
    EXPECT_LT(peak - before, (kBudgetMib + 100) * kMib);
    bool compilerError = false;
    for (const RCError& e : errors)
        if (std::string(e.detail).find("not enough memory") != std::string::npos)
            compilerError = std::string(e.message).find("Compiler error") != std::string::npos;
    EXPECT_TRUE(compilerError) << describe(errors);
    expectNextProgramRuns();
}

// The descriptors of this process (the controller's) that are open on the
// program's file.
std::size_t heldProbes() {
    const std::vector<std::string> all = e2e::descriptors();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [](const std::string& what) {
        return what.find("/files_probe") != std::string::npos;
    }));
}

// Descriptors are the whole controller's: a program that took them all
// would leave no port able to accept a peer.
TEST_F(ScriptBoundsEndToEndTest, AProgramThatHoldsFilesOpenLeavesThePortsTheirDescriptors) {
    ASSERT_EQ(client_->ask("run(files.lua)"), "run start");
    // The program runs on holding its files, so its note is awaited by its
    // text: the file exists, empty, from its open until its close writes it.
    ASSERT_TRUE(waitUntilWall([&] { return !brix::test::readText(home("files_held")).empty(); }, kProgramLimit));
    EXPECT_EQ(brix::test::readText(home("files_held")), std::string("64|files_probe: ") + std::strerror(EMFILE));
    EXPECT_EQ(client_->programState(), "2");
    EXPECT_EQ(heldProbes(), 64u);
    {
        // A new peer of the RPC port is accepted and answered meanwhile.
        const brix::test::Fd rpc(brix::test::connectClient(std::atoi(std::getenv("BRIX_RPC_PORT"))));
        ASSERT_GE(rpc.get(), 0);
        ASSERT_TRUE(brix::test::sendAll(rpc.get(), brix::test::thriftCallWithoutArguments("get_global_speed")));
        std::string reply;
        EXPECT_GT(brix::test::receiveSome(rpc.get(), reply, milliseconds(30000)), 0);
    }
    EXPECT_EQ(client_->ask("stop"), "stop success");
    EXPECT_EQ(client_->programState(), "0");
    // The stop gives every file back.
    EXPECT_TRUE(waitUntilWall([] { return heldProbes() == 0; }, kProgramLimit)) << heldProbes();
    for (const RCError& e : drainErrors())
        EXPECT_EQ(std::string(e.message).find("Compiler error"), std::string::npos) << e.detail;
    expectNextProgramRuns();
}

// Runs `program` to the end it marks in `done`; how far the controller's
// resident size rose above where it was meanwhile (-1: the run failed).
long peakGrowthOfRun(CommandClient& client, const std::string& program, const std::function<bool()>& done) {
    const long before = statusField("VmRSS:");
    if (before <= 0 || !resetPeakResident()) return -1;
    if (client.ask("run(" + program + ")") != "run start" || !waitUntilWall(done, kProgramLimit)) return -1;
    EXPECT_TRUE(waitUntilWall([&] { return client.programState() == "0"; }, kProgramLimit));
    const long peak = statusField("VmHWM:");
    std::printf("[ measured ] resident before %ld MiB, peak during %s %ld MiB (budget %d MiB)\n", before / kMib,
                program.c_str(), peak / kMib, kBudgetMib);
    return peak - before;
}

// The logger's queue copies every line it holds, and keeps the room of the
// longest: a program's texts are cut to the log's line before they go in.
TEST_F(ScriptBoundsEndToEndTest, AProgramThatLogsLongTextsTakesNoMoreMemoryThanItsBudget) {
    const long growth = peakGrowthOfRun(*client_, "texts.lua", [&] { return exists("texts_logged"); });
    ASSERT_GE(growth, 0);
    EXPECT_LT(growth, (kBudgetMib + 100) * kMib);
    // Each line is the log's cap (its "..." included) and the log line's own
    // time and level before it.
    std::istringstream log(ProcessLog::text(run_->home().path()));
    std::size_t longest = 0;
    for (std::string line; std::getline(log, line);) longest = std::max(longest, line.size());
    EXPECT_LE(longest, kLogLineBytes + 64);
    expectNextProgramRuns();
}

// A script thread's name is kept outside the program's memory while the
// thread runs, and only then: the 1500 names of a megabyte, had they been
// kept, would have taken 1500 MiB (the program's own garbage, collected in
// its budget, and the sanitizers' hold on freed memory take part of half).
TEST_F(ScriptBoundsEndToEndTest, AProgramThatNamesThreadsAnewKeepsNoName) {
    const long growth = peakGrowthOfRun(*client_, "names.lua", [&] { return exists("names_done"); });
    ASSERT_GE(growth, 0);
    EXPECT_LT(growth, 1500 * kMib / 2);
    for (const RCError& e : drainErrors())
        EXPECT_EQ(std::string(e.message).find("Compiler error"), std::string::npos) << e.detail;
    expectNextProgramRuns();
}

// timer_end's list lives outside the program's memory, and outlives it.
TEST_F(ScriptBoundsEndToEndTest, AListThatTimerEndGrowsEndsTheProgramAtItsBudget) {
    ASSERT_EQ(client_->ask("run(timer.lua)"), "run start");
    // A few million calls; generous for a loaded machine.
    EXPECT_TRUE(waitUntilWall([&] { return client_->programState() == "0"; }, milliseconds(240000)));
    std::vector<RCError> errors = drainErrors();
    bool mismatch = false;
    for (const RCError& e : errors)
        mismatch = mismatch || std::string(e.detail).find("Parameter mismatch") != std::string::npos;
    EXPECT_TRUE(mismatch) << describe(errors);
    expectNextProgramRuns();
}

// The program-run record shows a program's line code to every status
// reader (the browser's update writes it under the status snapshot's lock).
TEST_F(ScriptBoundsEndToEndTest, ALineCodeOfMegabytesEndsTheProgramWithItsReason) {
    ASSERT_EQ(client_->ask("run(code.lua)"), "run start");
    ASSERT_TRUE(waitFile("code_set"));
    EXPECT_TRUE(waitStopped());
    EXPECT_FALSE(exists("code_returned"));
    std::vector<RCError> errors;
    const auto sawReason = [&] {
        for (const RCError& e : drainErrors()) errors.push_back(e);
        const std::string reason = "at most 4096 bytes expected, got 16777216";
        for (const RCError& e : errors)
            if (std::string(e.detail).find(reason) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(waitUntilWall(sawReason, kProgramLimit)) << describe(errors);
    expectNextProgramRuns();
}

// A length a table claims up to 2^63 - 1 and the smallest integer as an
// index: the calls are refused with their reasons (the merge's second table
// has no position behind such a length; the register index is below the
// bank) and list_len answers the length exactly, where the controller once
// computed a position past the largest integer and converted a length
// through a double (undefined behaviour, which ends a sanitized
// controller); the controller serves the next program.
TEST_F(ScriptBoundsEndToEndTest, LibraryCallsAtTheLargestLengthAndSmallestIndexAreRefusedWithTheirReasons) {
    constexpr long long kLargest = 9223372036854775807LL;  // 2^63 - 1
    const std::string mergeReason = "bad argument #1 to 'merge_tables' (a length of at most " +
                                    std::to_string(kLargest - 1) + " expected before 1 elements, got " +
                                    std::to_string(kLargest) + ")";
    ASSERT_EQ(client_->ask("run(extremes.lua)"), "run start");
    ASSERT_TRUE(waitFile("extremes_done"));
    EXPECT_TRUE(waitStopped());
    EXPECT_EQ(brix::test::readText(home("extremes_done")),
              "false|" + mergeReason + "|" + std::to_string(kLargest) + "|false|Parameter mismatch");
    drainErrors();

    ASSERT_EQ(client_->ask("run(merge_past.lua)"), "run start");
    EXPECT_TRUE(waitStopped());
    EXPECT_FALSE(exists("merge_returned"));
    std::vector<RCError> errors;
    const auto sawReason = [&] {
        for (const RCError& e : drainErrors()) errors.push_back(e);
        for (const RCError& e : errors)
            if (std::string(e.detail).find(mergeReason) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(waitUntilWall(sawReason, kProgramLimit)) << describe(errors);
    expectNextProgramRuns();
}

// A browser's call holds a link to the silent service (the file handler
// waits for the answer up to the link's receive time-out); a program that
// links to the same service waits for the link, and a stop ends that wait
// as it ends the program's own calls.
TEST_F(ScriptBoundsEndToEndTest, AStopEndsAProgramWaitingForALinkABrowsersCallHolds) {
    rapidjson::Document settings;
    const std::string system = brix::test::readText(home("util/system.json"));
    (void)v::common::parseJson(settings, system.data(), system.size());
    ASSERT_TRUE(settings.IsObject() && settings.HasMember("web") && settings["web"]["port"].IsInt());
    const std::string out =
        runPeer("component_trickle_client.py", std::to_string(settings["web"]["port"].GetInt()) + " " +
                                                   std::to_string(brix::test::boundPort(g_silentService)) + " leave");
    ASSERT_NE(out.find(R"("connect": {"success": true)"), std::string::npos) << out;
    // The handler takes the call and waits in it.
    std::this_thread::sleep_for(milliseconds(500));
    ASSERT_EQ(client_->ask("run(shared.lua)"), "run start");
    ASSERT_TRUE(waitFile("shared_started"));
    std::this_thread::sleep_for(milliseconds(300));
    ASSERT_EQ(client_->programState(), "2");
    const std::int64_t t0 = RTT::os::Clock::now();
    EXPECT_EQ(client_->ask("stop"), "stop success");
    const std::int64_t t1 = RTT::os::Clock::now();
    EXPECT_EQ(client_->programState(), "0");
    EXPECT_LT(t1 - t0, RTT::os::kNanosPerSecond) << "controller's clock";
    EXPECT_FALSE(exists("shared_returned"));
    for (const RCError& e : drainErrors())
        EXPECT_EQ(std::string(e.message).find("Compiler error"), std::string::npos) << e.detail;
    expectNextProgramRuns();
}

TEST_F(ScriptBoundsEndToEndTest, AHostThatAStopCannotEndIsGivenUpAfterFiveSeconds) {
    g_controllerPreOpen.store(ProgramHostLinks::s_pre_open.load());
    ProgramHostLinks::s_pre_open.store(&preOpenWithBlock);
    g_release.store(false);
    ASSERT_EQ(client_->ask("run(blocking.lua)"), "run start");
    ASSERT_TRUE(waitFile("block_started"));
    const std::int64_t t0 = RTT::os::Clock::now();
    EXPECT_EQ(client_->ask("stop"), "stop success");
    const std::int64_t t1 = RTT::os::Clock::now();
    EXPECT_EQ(client_->programState(), "0");
    // Given up five seconds after the stop, on the controller's clock.
    EXPECT_GE(t1 - t0, 5 * RTT::os::kNanosPerSecond);
    EXPECT_LT(t1 - t0, 8 * RTT::os::kNanosPerSecond);
    std::printf("[ measured ] stop to stopped, host given up: %.1f ms controller clock\n",
                static_cast<double>(t1 - t0) / 1e6);
    EXPECT_TRUE(logSays("the script host did not end within 5 s of the stop and is given up"));
    ProgramHostLinks::s_pre_open.store(g_controllerPreOpen.load());
    // The next program gets a new host while the old one still hangs.
    expectNextProgramRuns();
    // Released, the old host ends at its next hook event and is closed.
    g_release.store(true);
    EXPECT_TRUE(logSays("the script host given up after its stop has ended"));
    expectNextProgramRuns();
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
