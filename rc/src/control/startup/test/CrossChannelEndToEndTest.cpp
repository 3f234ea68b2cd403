// Robot programs from every channel at once, with the real independent
// clients on loopback against the whole controller: a looping Lua program
// (movej, movel, sleep_ms, log) started over RPC, paused from the websocket,
// resumed over the TCP command port and stopped over RPC; a program with a
// script error started from the websocket ends with the "Compiler error"
// record the page's error list shows; a program that looks for the doors out
// of the sandbox moves only when every door is shut; "run(<program>)" on the
// TCP command port runs and stops it.
//
// Global variables through the websocket: the page adds a project variable,
// a number list and a plug-in variable; a program reads and writes them
// (get_value, set_value, timer_end) and then waits on one; the page's
// variable view shows the running program's globals and the new values,
// and a set from the page releases the program.
//
// While the looping program moves the arm, a websocket client polls
// "update", an RPC client calls status getters and a feedback client reads
// the TCP stream: the real-time threads of the cycles and of the clock then
// take no lock that any other thread takes (a server's, a script's, the
// snapshot's, the simulated clock's sleepers, libstdc++'s pooled mutexes),
// and allocate nothing; every lock they take is printed with its takers. A
// try-lock, which gives up instead of waiting (the simulated bus's timer job
// on the clock's thread, the planner's settings hand-over on the 16 ms
// thread), is printed as such and allowed. A sleep on the simulated clock
// takes no lock at all. The lock and
// allocation counters of testsupport see every thread by name.
//
// The web clients speak in wall time (their polls are the heartbeat web
// moves need), so while they run the controller is paced at the real-time
// factor 1 (PeerPace); its start-up, which waits on no client, runs at
// factor 0. Every assertion is on states, positions and records, never on
// durations.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "EndToEndSupport.h"
#include "LockCounter.h"
#include "TempDir.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/rpc/RPCServer.h"
#include "rtt/Clock.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;
using namespace std::chrono_literals;

constexpr auto kReadyLimit = std::chrono::seconds(60);
constexpr auto kLoadedLimit = std::chrono::seconds(240);
constexpr std::uint32_t kCompilerError = 192u << 16;
// The threads of the 4 ms and 16 ms cycles and of the clock that drives them.
const char* const kRealTimeThreads[] = {"RT_CYCLE", "RT_SLOW", "UNIT_CLOCK"};
// The program's targets, inside the simulated arm's joint limits (rad).
const Joints kA{0.2, -0.3, 1.4, 0.1, 1.2, 0.3};
const Joints kB{-0.3, 0.2, 1.9, -0.2, 1.5, -0.4};
const Joints kC{0.1, 0.1, 1.6, 0.0, 1.4, 0.0};
const Joints kSandboxTarget{0.3, -0.1, 1.7, 0.1, 1.3, 0.2};
// At rest the drives hold the set-point within a few encoder counts; the
// websocket's updates carry it in single precision.
constexpr double kJointTolerance = 1e-3;  // rad
constexpr double kPoseTolerance = 5e-4;   // m

int g_web = 0, g_rpc = 0, g_command = 0, g_feedback = 0;
Pose g_linearTarget{};

std::string numbers(const double* v, std::size_t n, const char* open, const char* close) {
    std::string out = open;
    char buf[40];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%.9f", v[i]);
        out += (i ? ", " : "") + std::string(buf);
    }
    return out + close;
}
// Joints and poses alike (six numbers).
std::string lua(const Joints& q) { return numbers(q.data(), q.size(), "{", "}"); }
std::string json(const Joints& q) { return numbers(q.data(), q.size(), "[", "]"); }

// The looping program: a joint move and a linear move, then joint moves
// back and forth with a pause, a log line and a compute loop between them,
// until something stops it.
std::string loopProgram() {
    return "movej(" + lua(kA) + ", 30, 50)\n"
           "movel(" + lua(g_linearTarget) + ", 0.1, 0.5)\n"
           "log(\"at the linear target\")\n"
           "for i = 1, 1000000 do\n"
           "  movej(" + lua(kB) + ", 20, 50)\n"
           "  sleep_ms(100)\n"
           "  log(\"cycle\", i)\n"
           "  local sum = 0\n"
           "  for k = 1, 20000 do sum = sum + k end\n"
           "  movej(" + lua(kA) + ", 20, 50)\n"
           "end\n";
}

// Moves to its target only when no door out of the sandbox is open. The
// checks raise through Lua's own assert: the system function "error" of
// robot programs logs and lets the program go on.
std::string sandboxProgram() {
    return "assert(os.execute == nil and io.popen == nil, \"a shell door is open\")\n"
           "assert(io.open(\"/etc/passwd\", \"r\") == nil, \"a file outside the home opened\")\n"
           "movej(" + lua(kSandboxTarget) + ", 30, 50)\n";
}

// Doubles the plug-in speed into g_count, times itself into g_times and
// keeps two globals the variable view shows, then waits until the page sets
// g_count to 100 or more.
std::string variablesProgram() {
    return "local speed = get_value('weld.speed')\n"
           "set_value('g_count', speed * 2)\n"
           "timer_start()\n"
           "timer_end('g_times')\n"
           "held = {flag = true, word = 'w', seen = get_value('g_count')}\n"
           "while get_value('g_count') < 100 do sleep_ms(20) end\n"
           "released = get_value('g_count')\n";
}

void prepareHome(const std::string& home) {
    g_web = unusedLoopbackPort();
    g_command = unusedLoopbackPort();
    g_feedback = unusedLoopbackPort();
    const std::string path = home + "/util/system.json";
    rapidjson::Document doc;
    doc.Parse(brix::test::readText(path).c_str());
    auto& a = doc.GetAllocator();
    rapidjson::Value web(rapidjson::kObjectType);
    web.AddMember("port", g_web, a);
    web.AddMember("second_port", unusedLoopbackPort(), a);
    web.AddMember("app_port", unusedLoopbackPort(), a);
    web.AddMember("upload_port", unusedLoopbackPort(), a);
    doc.AddMember("web", web, a);
    rapidjson::Value ports(rapidjson::kObjectType);
    ports.AddMember("command", g_command, a);
    ports.AddMember("feedback", g_feedback, a);
    ports.AddMember("capture", unusedLoopbackPort(), a);
    ports.AddMember("capture_dev", unusedLoopbackPort(), a);
    doc.AddMember("remote_ports", ports, a);
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    doc.Accept(w);
    brix::test::writeText(path, out.GetString());
    const std::string programs = home + "/project/project_1/program/";
    std::filesystem::create_directories(programs);
    brix::test::writeText(programs + "loop.lua", loopProgram());
    brix::test::writeText(programs + "broken.lua", "movej(" + lua(kC) + ", 30, 50)\nlocal x = nil\nx.y = 1\n");
    brix::test::writeText(programs + "sandbox.lua", sandboxProgram());
    brix::test::writeText(programs + "variables.lua", variablesProgram());
}

std::string runCommand(const std::string& command) {
    std::string out;
    (void)runShell(command, out);
    return out;
}

Joints jointsOf(const rapidjson::Value& v) {
    Joints q{};
    q.fill(1e9);
    if (!v.IsArray() || v.Size() != kJoints) return q;
    for (rapidjson::SizeType j = 0; j < kJoints; ++j) q[j] = v[j].IsNumber() ? v[j].GetDouble() : 1e9;
    return q;
}

// A member of the peer's report, or null when the peer never got there.
const rapidjson::Value& at(const rapidjson::Value& v, const char* key) {
    static const rapidjson::Value kNull;
    if (!v.IsObject()) return kNull;
    auto it = v.FindMember(key);
    return it == v.MemberEnd() ? kNull : it->value;
}

int integer(const rapidjson::Value& v) { return v.IsInt() ? v.GetInt() : -1000; }
double number(const rapidjson::Value& v) { return v.IsNumber() ? v.GetDouble() : -1.0; }
std::string text(const rapidjson::Value& v) { return v.IsString() ? v.GetString() : std::string("(none)"); }

bool passedThrough(const std::vector<Sample>& samples, const Joints& q) {
    return std::any_of(samples.begin(), samples.end(), [&](const Sample& s) { return jointDistance(s.command, q) < 1e-6; });
}

// ---- The lock counter itself, on threads this test makes ----

void nameThisThread(const char* name) { pthread_setname_np(pthread_self(), name); }

TEST(LockCounterTest, CountsEachNamedThreadsLocksAndAllocationsInTheWindow) {
    std::mutex plain;
    std::shared_mutex shared;
    std::timed_mutex timed;
    std::mutex onlyBefore;
    brix::test::beginLockWindow();
    {
        std::lock_guard<std::mutex> early(onlyBefore);
    }
    brix::test::beginLockWindow();  // the lock above belongs to the window before
    struct Case {
        const char* name;
        int plain, sharedRead, sharedWrite, timed;
        int allocations;
    };
    const Case cases[] = {
        {"tally_none", 0, 0, 0, 0, 0},
        {"tally_plain", 3, 0, 0, 0, 0},
        {"tally_rw", 0, 2, 1, 0, 0},
        {"tally_mixed", 1, 1, 1, 2, 4},
    };
    std::mutex go;
    go.lock();
    std::vector<std::thread> threads;
    for (const Case& c : cases) {
        threads.emplace_back([&, c] {
            nameThisThread(c.name);
            for (int i = 0; i < c.plain; ++i) std::lock_guard<std::mutex> l(plain);
            for (int i = 0; i < c.sharedRead; ++i) std::shared_lock<std::shared_mutex> l(shared);
            for (int i = 0; i < c.sharedWrite; ++i) std::unique_lock<std::shared_mutex> l(shared);
            for (int i = 0; i < c.timed; ++i) {
                if (timed.try_lock_for(10ms)) timed.unlock();
            }
            for (int i = 0; i < c.allocations; ++i) delete new int(i);
            // Stay alive (and findable by name) until the test has looked.
            std::lock_guard<std::mutex> wait(go);
        });
    }
    // Each thread has counted once it blocks on `go`: its lock of `go` is
    // the last thing it counts before it sleeps.
    for (const Case& c : cases) {
        ASSERT_TRUE(waitUntil(
            [&] {
                auto v = brix::test::threadTalliesNamed(c.name);
                return v.size() == 1 && std::any_of(v[0].taken.begin(), v[0].taken.end(),
                                                    [&](const auto& t) { return t.lock == static_cast<void*>(&go); });
            },
            10000ms))
            << c.name;
    }
    const std::map<const void*, const char*> locks = {{&plain, "plain"}, {&shared, "shared"}, {&timed, "timed"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto views = brix::test::threadTalliesNamed(c.name);
        ASSERT_EQ(views.size(), 1u);
        const auto& v = views[0];
        std::map<std::string, std::size_t> counts;
        for (const auto& t : v.taken) {
            EXPECT_NE(t.lock, static_cast<void*>(&onlyBefore));
            auto it = locks.find(t.lock);
            if (it != locks.end()) counts[it->second] += t.count;
        }
        EXPECT_EQ(counts["plain"], static_cast<std::size_t>(c.plain));
        EXPECT_EQ(counts["shared"], static_cast<std::size_t>(c.sharedRead + c.sharedWrite));
        EXPECT_EQ(counts["timed"], static_cast<std::size_t>(c.timed));
        EXPECT_FALSE(v.lockTableFull);
        // Beyond its own allocations, a thread's start allocates what the
        // runtime needs; the difference between threads is exact.
        const auto none = brix::test::threadTalliesNamed("tally_none");
        ASSERT_EQ(none.size(), 1u);
        EXPECT_EQ(v.allocations - none[0].allocations, static_cast<std::size_t>(c.allocations));
    }
    go.unlock();
    for (std::thread& t : threads) t.join();
    // An ended thread keeps its counts, without a name.
    const auto ended = brix::test::threadTalliesNamed("tally_plain");
    EXPECT_TRUE(ended.empty());
}

// Only a lock that a thread of the kind took with a waiting call and shares
// with a thread of another kind (an ended thread counts as another) is
// listed, once per taker of the kind, with every other taker; a lock the
// kind only tried is not.
TEST(LockCounterTest, ListsTheLocksAKindOfThreadSharesWithOthers) {
    int a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0;
    // Each lock taken twice, `tried` of them by a try-lock.
    auto view = [](const char* name, std::vector<std::pair<const void*, std::size_t>> locks) {
        brix::test::ThreadTallyView v;
        v.name = name;
        for (const auto& [l, tried] : locks) v.taken.push_back({l, nullptr, 2, tried});
        return v;
    };
    const std::vector<brix::test::ThreadTallyView> tallies = {
        view("rt_a", {{&a, 0}, {&b, 0}, {&c, 0}, {&d, 0}, {&f, 2}, {&g, 1}}),
        view("rt_b", {{&b, 0}, {&a, 0}}),
        view("server", {{&a, 0}, {&e, 0}, {&f, 0}, {&g, 0}}),
        view("script", {{&a, 0}}),
        view("", {{&c, 0}}),  // ended
    };
    const auto shared = brix::test::locksSharedWithOthers(tallies, {"rt_a", "rt_b"});
    struct Expected {
        const char* thread;
        const void* lock;
        std::vector<std::string> others;
    };
    const std::vector<Expected> expected = {
        {"rt_a", &a, {"server", "script"}},
        {"rt_a", &c, {"(ended)"}},
        {"rt_a", &g, {"server"}},  // one of its two takes waited
        {"rt_b", &a, {"server", "script"}},
    };
    ASSERT_EQ(shared.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(shared[i].thread, expected[i].thread);
        EXPECT_EQ(shared[i].lock, expected[i].lock);
        EXPECT_EQ(shared[i].count, 2u);
        EXPECT_EQ(shared[i].others, expected[i].others);
        EXPECT_NE(brix::test::describe(shared[i]).find("also taken by " + expected[i].others[0]), std::string::npos);
    }
}

// ---- The controller with every channel ----

class CrossChannelEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_rpc = unusedLoopbackPort();
        setenv(RpcServer::kPortEnv, std::to_string(g_rpc).c_str(), 1);
        s_stubs = std::make_unique<brix::test::TempDir>("brix-cross-stubs");
        std::filesystem::create_directories(s_stubs->path() + "/gen-py");
        const std::string gen = std::string(BRIX_THRIFT_COMPILER) + " --gen py -out " + s_stubs->path() + "/gen-py " +
                                BRIX_SOURCE_DIR "/rc/src/control/channels/rpc/RPCRobot.thrift 2>&1";
        s_stubsMade = std::system(gen.c_str()) == 0;
    }
    static void TearDownTestSuite() { s_stubs.reset(); }

    static std::unique_ptr<brix::test::TempDir> s_stubs;
    static bool s_stubsMade;
};
std::unique_ptr<brix::test::TempDir> CrossChannelEndToEndTest::s_stubs;
bool CrossChannelEndToEndTest::s_stubsMade = false;

// What the real-time threads did in the measured window.
struct RealTimeFinding {
    std::string report;
    std::size_t allocations = 0;
    std::vector<std::string> sharedWithOthers;  // locks another kind of thread took too
    bool tookSnapshotMutex = false;
    bool lockTableFull = false;                 // a real-time thread took more locks than it can name
    std::vector<std::string> missing;           // threads not found
    std::size_t clockLocks = 0;                 // locks a simulated sleep took
};

// The locks a sleep on the process's clock takes (none: the clock's
// sleepers are a table of atomics).
std::set<const void*> clockLocks() {
    // A thread of its own, so that nothing else it did counts.
    std::atomic<bool> slept{false}, looked{false};
    brix::test::beginLockWindow();
    std::thread probe([&] {
        nameThisThread("clock_probe");
        RTT::os::Clock::sleepFor(std::chrono::milliseconds(8));
        slept = true;
        while (!looked) std::this_thread::sleep_for(1ms);
    });
    while (!slept) std::this_thread::sleep_for(1ms);
    std::set<const void*> out;
    for (const auto& v : brix::test::threadTalliesNamed("clock_probe"))
        for (const auto& t : v.taken) out.insert(t.lock);
    looked = true;
    probe.join();
    return out;
}

RealTimeFinding measureRealTimeThreads(std::chrono::milliseconds window) {
    RealTimeFinding f;
    const std::set<const void*> clock = clockLocks();
    std::map<std::string, std::size_t> allocationsBefore;
    for (const char* name : kRealTimeThreads) {
        const auto v = brix::test::threadTalliesNamed(name);
        if (v.empty()) f.missing.push_back(name);
        for (const auto& t : v) allocationsBefore[name] += t.allocations;
    }
    f.clockLocks = clock.size();
    for (const void* lock : clock)
        f.report += "  the clock's sleep takes " + brix::test::describeCaller(lock) + "\n";
    brix::test::beginLockWindow();
    std::this_thread::sleep_for(window);
    const auto all = brix::test::threadTallies();
    const void* snapshotMutex = &StatusSnapshot::s_data_mutex;
    const std::vector<std::string> realTime(std::begin(kRealTimeThreads), std::end(kRealTimeThreads));
    const std::vector<brix::test::SharedLock> shared = brix::test::locksSharedWithOthers(all, realTime);
    for (const brix::test::SharedLock& lock : shared) f.sharedWithOthers.push_back(brix::test::describe(lock));
    for (const char* name : kRealTimeThreads) {
        std::size_t allocations = 0, locks = 0;
        for (const auto& v : all) {
            if (v.name != name) continue;
            allocations += v.allocations;
            f.lockTableFull = f.lockTableFull || v.lockTableFull;
            for (const auto& t : v.taken) {
                locks += t.count;
                const bool withOthers = std::any_of(shared.begin(), shared.end(), [&](const auto& l) {
                    return l.thread == name && l.lock == t.lock;
                });
                // libstdc++'s atomic shared-pointer operations lock one of a
                // few mutexes that every thread's such operations hash to:
                // shared by nature, whoever else took it in this window.
                const std::string caller = brix::test::describeCaller(t.caller);
                const bool pool = caller.find("_Sp_locker") != std::string::npos && t.tries < t.count;
                char line[700];
                std::snprintf(line, sizeof line, "  %s: lock %s x%zu%s from %s%s\n", name,
                              brix::test::describeCaller(t.lock).c_str(), t.count,
                              t.tries == t.count ? " (tried only, never waits)" : "", caller.c_str(),
                              withOthers || pool ? " SHARED with another kind of thread" : "");
                f.report += line;
                if (pool && !withOthers)
                    f.sharedWithOthers.push_back(std::string(name) + ": libstdc++'s shared-pointer lock pool from " +
                                                 caller);
                if (t.lock == snapshotMutex) f.tookSnapshotMutex = true;
            }
        }
        const std::size_t allocated = allocations - allocationsBefore[name];
        f.allocations += allocated;
        char line[200];
        std::snprintf(line, sizeof line, "  %s: %zu locks, %zu allocations in the window\n", name, locks, allocated);
        f.report += line;
    }
    return f;
}

TEST_F(CrossChannelEndToEndTest, ProgramsRunFromEveryChannelAndTheCyclesShareNoLockWithThem) {
    ASSERT_TRUE(s_stubsMade) << "thrift --gen py failed";
    ControllerRun run("brix-cross-channel", [](const std::string& home) {
        prepareHome(home);
    });
    ASSERT_TRUE(run.waitReady(kReadyLimit));
    const RobotModel* model = GlobalValue::s_robot_model.load();
    ASSERT_TRUE(model != nullptr && model->chain != nullptr);
    const v::kdl::Chain chain(*model->chain);
    Recorder recorder;
    ASSERT_TRUE(waitPublishing(recorder));
    // The template's home was written before the chain was known: the
    // linear target is the pose of kA moved a few centimetres.
    g_linearTarget = flangePose(chain, kA);
    g_linearTarget[0] += 0.03;
    g_linearTarget[1] -= 0.02;
    g_linearTarget[2] += 0.02;
    ASSERT_TRUE(brix::test::writeText(run.home().file("project/project_1/program/loop.lua"), loopProgram()));
    drainErrors();

    brix::test::TempDir meeting("brix-cross-meeting");
    std::string out;
    auto pace = std::make_unique<PeerPace>();
    std::thread peer([&] {
        out = runCommand("/usr/bin/python3 " BRIX_SOURCE_DIR "/rc/src/control/startup/test/peers/cross_channel_client.py " +
                         meeting.path() + " " + s_stubs->path() + " " + std::to_string(g_web) + " " +
                         std::to_string(g_rpc) + " " + std::to_string(g_command) + " " + std::to_string(g_feedback) +
                         " '" + json(kC) + "' 2>&1");
    });
    const bool loaded = waitUntil([&] { return std::filesystem::exists(meeting.file("loaded")); }, kLoadedLimit);
    // Steady motion: the program has been round its loop once.
    const bool looping = loaded && waitUntil(
                                       [&] {
                                           const auto samples = recorder.slice(0, recorder.size());
                                           return passedThrough(samples, kB);
                                       },
                                       120000ms);
    RealTimeFinding finding;
    if (looping) finding = measureRealTimeThreads(2000ms);
    brix::test::writeText(meeting.file("measured"), "");
    peer.join();
    pace.reset();
    const std::vector<RCError> errors = drainErrors();
    ASSERT_TRUE(loaded) << out;
    EXPECT_TRUE(looping) << "the program never reached its loop's far target";

    {
        SCOPED_TRACE("the cycles' threads while every channel is busy");
        std::printf("[ locks    ] real-time threads in a 2 s window of steady motion under load:\n%s",
                    finding.report.c_str());
        EXPECT_TRUE(finding.missing.empty()) << finding.missing.size() << " real-time threads not found";
        EXPECT_EQ(finding.allocations, 0u) << finding.report;
        EXPECT_FALSE(finding.tookSnapshotMutex) << finding.report;
        EXPECT_FALSE(finding.lockTableFull) << finding.report;
        EXPECT_EQ(finding.clockLocks, 0u) << finding.report;
        std::string shared;
        for (const std::string& line : finding.sharedWithOthers) shared += "  " + line + "\n";
        EXPECT_TRUE(finding.sharedWithOthers.empty()) << "locks a real-time thread shares:\n" << shared;
    }
    rapidjson::Document r;
    r.Parse(out.c_str());
    ASSERT_TRUE(r.IsObject()) << out;
    EXPECT_FALSE(r.HasMember("error")) << out;
    EXPECT_TRUE(at(r, "poller_error").IsNull()) << out;

    {
        SCOPED_TRACE("power, enable and a blocking move from the websocket");
        EXPECT_TRUE(at(r, "powerOn").IsTrue());
        EXPECT_TRUE(at(r, "enable").IsTrue());
        EXPECT_TRUE(at(r, "blocking_movej").IsTrue());
        std::printf("[ figure   ] %d updates in %.2f s of a blocking move: %.1f updates/s to one polling client\n",
                    integer(at(r, "updates_during_move")), number(at(r, "move_seconds")),
                    integer(at(r, "updates_during_move")) / number(at(r, "move_seconds")));
        EXPECT_GE(integer(at(r, "updates_during_move")), 3);
    }
    {
        SCOPED_TRACE("started over RPC, paused on the websocket, resumed over TCP, stopped over RPC");
        // A run that does not block answers its task's id; a blocking stop
        // its end state.
        EXPECT_GT(integer(at(r, "run_program")), 0) << out;
        EXPECT_EQ(integer(at(r, "stop")), Task::Finished) << out;
        const rapidjson::Value& states = at(r, "states");
        for (const char* key : {"after_rpc_start", "paused", "resumed", "stopped"})
            EXPECT_TRUE(at(states, key).IsTrue()) << key << ": " << out;
        EXPECT_EQ(integer(at(r, "program_state_loaded")), 2);
        EXPECT_TRUE(at(r, "pause").IsTrue());
        EXPECT_TRUE(at(r, "still_while_paused").IsTrue());
        EXPECT_STREQ(text(at(r, "resume")).c_str(), "resume success");
        EXPECT_TRUE(at(r, "moving_after_resume").IsTrue());
        EXPECT_TRUE(at(r, "still_after_stop").IsTrue());
        for (const char* load : {"rpc", "feedback"}) {
            EXPECT_TRUE(at(at(at(r, "loads"), load), "error").IsNull()) << load << ": " << out;
            EXPECT_GT(integer(at(at(at(r, "loads"), load), "count")), 0) << load;
        }
        // The program's moves reached the drives: both joint targets and
        // the linear target.
        const std::vector<Sample> samples = recorder.slice(0, recorder.size());
        EXPECT_TRUE(passedThrough(samples, kA));
        EXPECT_TRUE(passedThrough(samples, kB));
        bool linearReached = false;
        for (const Sample& s : samples)
            if (distance3(flangePose(chain, s.command), g_linearTarget) < kPoseTolerance) linearReached = true;
        EXPECT_TRUE(linearReached);
    }
    {
        SCOPED_TRACE("a script error ends the program with its record, shown in the web error list");
        EXPECT_TRUE(at(at(r, "run_broken"), "success").IsFalse()) << out;
        EXPECT_TRUE(at(at(r, "states"), "broken_ended").IsTrue());
        std::string detail;
        for (const RCError& e : errors)
            if (e.code == kCompilerError) detail = e.detail;
        EXPECT_EQ(detail.rfind("/program/broken.lua:3: attempt to index a nil value (local 'x')", 0), 0u)
            << describe(errors);
        bool listed = false;
        const rapidjson::Value& list = at(at(r, "error_list"), "list");
        for (rapidjson::SizeType i = 0; list.IsArray() && i < list.Size(); ++i) {
            const std::string entry = text(list[i]);
            if (entry.find("Compiler error") != std::string::npos &&
                entry.find("/program/broken.lua:3: attempt to index a nil value") != std::string::npos)
                listed = true;
        }
        EXPECT_TRUE(listed) << out;
    }
    {
        SCOPED_TRACE("the sandbox holds: the program that checks every door reaches its target");
        EXPECT_EQ(integer(at(r, "run_sandbox")), Task::Finished) << describe(errors);
        const Joints rest = jointsOf(at(r, "sandbox_rest"));
        for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(rest[j], kSandboxTarget[j], kJointTolerance) << j;
    }
    {
        SCOPED_TRACE("global variables from the page, a program and the variable view");
        const rapidjson::Value& v = at(r, "variables");
        for (const char* key : {"add_count", "add_times", "add_speed", "release"})
            EXPECT_TRUE(at(v, key).IsTrue()) << key << ": " << out;
        EXPECT_TRUE(at(v, "add_again").IsFalse()) << out;
        EXPECT_TRUE(at(v, "running").IsTrue()) << out;
        EXPECT_TRUE(at(v, "ended").IsTrue()) << out;
        // While the program waited: its globals, and the value it wrote.
        const rapidjson::Value& during = at(v, "during");
        ASSERT_TRUE(at(during, "Global").IsArray()) << out;
        ASSERT_EQ(at(during, "Global").Size(), 1u) << out;
        const rapidjson::Value& root = at(during, "Global")[0];
        EXPECT_STREQ(text(at(root, "name")).c_str(), "_global");
        EXPECT_EQ(integer(at(root, "type")), 3);
        const rapidjson::Value* held = nullptr;
        for (const rapidjson::Value& node : at(root, "value").GetArray())
            if (text(at(node, "name")) == "held") held = &node;
        ASSERT_NE(held, nullptr) << out;
        std::map<std::string, std::string> fields;
        for (const rapidjson::Value& node : at(*held, "value").GetArray()) {
            const rapidjson::Value& value = at(node, "value");
            fields[text(at(node, "name"))] = std::to_string(integer(at(node, "type"))) + ":" +
                                             (value.IsBool() ? (value.GetBool() ? "true" : "false")
                                              : value.IsString() ? value.GetString()
                                                                 : std::to_string(number(value)));
        }
        EXPECT_EQ(fields, (std::map<std::string, std::string>{
                              {"flag", "0:true"}, {"word", "2:w"}, {"seen", "1:" + std::to_string(5.0)}}));
        auto variable = [&](const rapidjson::Value& list, const char* name) -> const rapidjson::Value& {
            for (const rapidjson::Value& e : at(at(list, "values"), "values").GetArray())
                if (text(at(e, "name")) == name) return e;
            return at(list, "no such member");
        };
        EXPECT_EQ(number(at(variable(during, "g_count"), "value")), 5.0) << out;
        EXPECT_EQ(number(at(variable(during, "g_count"), "valueInit")), 0.0) << out;
        ASSERT_TRUE(at(variable(during, "g_times"), "value").IsArray()) << out;
        EXPECT_EQ(at(variable(during, "g_times"), "value").Size(), 1u) << out;
        // After the end: the value the page set, and no program globals.
        const rapidjson::Value& after = at(v, "after");
        EXPECT_EQ(number(at(variable(after, "g_count"), "value")), 100.0) << out;
        EXPECT_EQ(at(after, "Global").Size(), 0u) << out;
        const std::string plugins = text(at(v, "plugins"));
        EXPECT_NE(plugins.find(R"("domain":"weld")"), std::string::npos) << out;
        EXPECT_NE(plugins.find(R"("name":"speed")"), std::string::npos) << out;
    }
    {
        SCOPED_TRACE("run(<program>) over the TCP command port");
        EXPECT_STREQ(text(at(r, "tcp_run")).c_str(), "run start");
        EXPECT_TRUE(at(at(r, "states"), "tcp_running").IsTrue());
        EXPECT_STREQ(text(at(r, "tcp_stop")).c_str(), "stop success");
        EXPECT_TRUE(at(at(r, "states"), "tcp_stopped").IsTrue());
    }
    EXPECT_EQ(run.stop(), 0);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
