// What a blocking call returns and what a refusal says, end to end: the
// whole controller on the simulated bus, in this process, and independent
// clients on loopback (peers/reasons_client.py, run with /usr/bin/python3):
// Debian's python3-thrift with stubs generated at test time from the
// controller's own interface definition, pymodbus, python3-websocket and a
// plain socket on the command port.
//
// - A blocking write is what the next read reports: twenty rounds of a
//   digital output written and read back at once, over RPC and over Modbus,
//   see no old value (the clients print how many did and for how long, the
//   figure before and after).
// - A blocking run_program returns once its program has left Running: the
//   next run is admitted at once. A program stopped by a task of it that
//   failed ends in error with the task's reason (RPC and page).
// - Every refusal leaves its reason where that channel's user reads it: the
//   command port's "run fail" and "poweroff fail" (the reply words kept) with
//   the reason in getlasterror; the websocket's "error"; get_last_error after
//   an RPC 7 and 8; getlasterror after a script with a syntax error names
//   its file, line and message, and after a script call's refusal its whole
//   reason, colons and all; get_last_error after the syntax error of a
//   program whose path nearly fills the record still names them.
// - The page's recipe, log, project, variable, setting, address-change,
//   calculation, calibration, socket, conveyor, tool-board, external-axis,
//   frame, model, servo-file, default-safety, force-control and cloud tasks
//   that fail answer with the reason in "error" (a file that does not read
//   with its record's reason), also with the log folder deleted and
//   a file in the scratch folder's place; nothing they named changes, and a
//   second client is served.
// - Force-control mode held twice (page and RPC) ends with one fc_stop;
//   queue conveyor tracking started twice (a program's, then the page's),
//   or a program's of the one kind and the page's of the other, refuses the
//   page's with its reason, and the program's stop ends the other.
// - A page's queue conveyor configuration whose belt, encoder scale, points
//   or distances the tracker would not follow is refused with the reason
//   naming the key, nothing kept, and one within the bounds is taken.
// - A page's re-base of the flange sensor past its range: the record the
//   page is sent names the value and the bound.
// - A program's push and clear that the queue conveyors' full object ring
//   refuses (the arm cycle held between two runs while the program fills
//   it) each leave one record naming the ring and its size.
// - powerOn right after a blocking powerOff is carried out, or refused with
//   its reason; a powerOff of the enabled arm during a move leaves it able
//   to be enabled and moved again.
// - A move the planner ends on its way (a line out of reach) names the
//   planner, not only the stop 1 its record asks for.
// - The register map has no input registers: reading any is an illegal
//   data address (exception 2), and the slave goes on serving.
// - A jog the motion controller cannot plan (RPC and page), a failed
//   enable, the combined power-on and enable, a brake or servo-parameter
//   request and a shutdown that fail answer with their reason; so do the
//   servo-parameter requests on a joint file that does not read and a read
//   of an id the joint's servo list lacks.
// - The load identification asked for while a Modbus master holds the
//   global speed at 0 says why it did not start (it once ended in error
//   without a word), and nothing moves.
//
// The clients run in wall time beside a controller at the tests' real-time
// factor, paced to wall time while a client works (the controller's steps
// for them take little simulated time); every assertion is on replies and
// states, never on durations.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "EndToEndSupport.h"
#include "TempDir.h"
#include "WebReplies.h"
#include "common/JsonParse.h"
#include "control/channels/rpc/RPCServer.h"
#include "control/cycle/RtCycle.h"
#include "control/cycle/UnitClock.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/motion/CommandFold.h"
#include "control/motion/CoordinateControl6.h"
#include "control/motion/CoordinateQControl.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/program/HookEventManagement.h"
#include "control/task/manage/ServoParameterTasks.h"
#include "control/task/motion/MoveTaskRun.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kReadyLimit = std::chrono::seconds(60);
constexpr int kDigitalOutput = 6;  // the RPC rounds' output (1-based); Modbus uses output 3

int g_rpc = 0, g_modbus = 0, g_web = 0;
RemotePorts g_ports;

void prepareHome(const std::string& home) {
    g_web = unusedLoopbackPort();
    g_ports = unusedRemotePorts();
    setWebPort(home, g_web);
    editSystemSettings(home, [](rapidjson::Document& doc, rapidjson::Document::AllocatorType&) {
        setRemotePorts(doc, g_ports);
        return true;
    });
    // The box's interface list, its one interface one this machine lacks:
    // an address change cannot be applied to it.
    const std::string hardware = home + "/util/system_hardware.json";
    brix::test::writeText(hardware,
                          R"({"wifi":{"name":"","password":"","physical":""},"net_list":[{"name":"LAN1",)"
                          R"("dhcp":false,"ip":"192.168.1.10","mask":"255.255.255.0","gateway":"192.168.1.1",)"
                          R"("physical":"brixnoif0"}],"profinet":{"physical":"","enable":false},)"
                          R"("ethernet":{"physical":"","enable":false},"power_serial":"","teach_pendant_serial":""})");
    std::filesystem::permissions(hardware, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::string programs = home + "/project/project_1/program/";
    std::filesystem::create_directories(programs);
    brix::test::writeText(programs + "short.lua", "local n = 0\nfor i = 1, 100 do n = n + i end\nsleep_ms(20)\n");
    // Line 3 does not parse.
    brix::test::writeText(programs + "broken.lua", "local a = 1\nlocal b = a + 1\nlocal c = = 2\n");
    // Line 2's track name holds a tab: refused with a reason of its own
    // after the title.
    brix::test::writeText(programs + "record_tab.lua", "local n = 1\nstart_record_track('pf\\tname')\n");
    // The default safety parameters of a robot type, in a file that does
    // not parse.
    std::filesystem::create_directories(home + "/safety_template/e2e_unreadable");
    brix::test::writeText(home + "/safety_template/e2e_unreadable/safety.json", "not json");
}

class BlockingReasonsEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_rpc = unusedLoopbackPort();
        g_modbus = unusedLoopbackPort();
        setenv(RpcServer::kPortEnv, std::to_string(g_rpc).c_str(), 1);
        setenv("BRIX_MODBUS_PORT", std::to_string(g_modbus).c_str(), 1);
        s_stubs = std::make_unique<brix::test::TempDir>("brix-reasons-stubs");
        std::filesystem::create_directories(s_stubs->path() + "/gen-py");
        const std::string gen = std::string(BRIX_THRIFT_COMPILER) + " --gen py -out " + s_stubs->path() + "/gen-py " +
                                BRIX_SOURCE_DIR "/rc/src/control/channels/rpc/RPCRobot.thrift 2>&1";
        s_stubsMade = std::system(gen.c_str()) == 0;
        SuiteController::start(
            s_, "brix-reasons-e2e",
            [] {
                if (!s_->run.waitReady(kReadyLimit)) return false;
                // The RPC port answers, and the arm comes up through it.
                const rapidjson::Document up = rpc("up");
                return up.IsObject() && up.HasMember("enable") && up["enable"].GetInt() == Task::Finished;
            },
            prepareHome);
    }
    static void TearDownTestSuite() {
        SuiteController::finish(s_);
        s_stubs.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(s_stubsMade) << "thrift --gen py failed";
        ASSERT_TRUE(s_->ready) << "the controller did not come up with the arm enabled over RPC";
    }

    static rapidjson::Document parsed(const std::string& out) {
        rapidjson::Document doc;
        // The peer's last line is its report.
        const std::size_t end = out.find_last_not_of('\n');
        const std::size_t begin = end == std::string::npos ? 0 : out.rfind('\n', end);
        const std::string last = out.substr(begin == std::string::npos ? 0 : begin + 1);
        if (!v::common::parseJson(doc, last.data(), last.size()) || !doc.IsObject())
            ADD_FAILURE() << "the client printed:\n" << out;
        return doc;
    }
    // The client scenario `args`, run at wall pace.
    static rapidjson::Document client(const std::string& args) {
        return parsed(runPeerAtWallPace("reasons_client.py", args));
    }
    static rapidjson::Document rpc(const std::string& scenario, const std::string& args = "") {
        return client("rpc " + s_stubs->path() + " " + std::to_string(g_rpc) + " " + scenario + " " + args);
    }
    static rapidjson::Document modbus(const std::string& scenario) {
        return client("modbus " + std::to_string(g_modbus) + " " + scenario);
    }
    static rapidjson::Document command(const std::string& commands) {
        return client("command " + std::to_string(g_ports.command) + " '" + commands + "'");
    }
    static rapidjson::Document web(const std::string& requests) {
        // One argument holds at most 128 KiB: longer requests go through a file.
        if (requests.size() > 100000) {
            const std::string file = s_stubs->path() + "/requests.json";
            brix::test::writeText(file, requests);
            return client("web " + std::to_string(g_web) + " @" + file);
        }
        return client("web " + std::to_string(g_web) + " '" + requests + "'");
    }
    // One page request: whether it succeeded, and its error text.
    static std::pair<bool, std::string> page(const std::string& request) {
        const rapidjson::Document d = web("[" + request + "]");
        const bool answered = d.IsObject() && d["replies"].IsArray() && d["replies"].Size() == 1;
        EXPECT_TRUE(answered) << request;
        if (!answered) return {false, "(no answer)"};
        return {e2e::succeeded(d["replies"][0]), e2e::errorOf(d["replies"][0])};
    }

    static SuiteController* s_;
    static std::unique_ptr<brix::test::TempDir> s_stubs;
    static bool s_stubsMade;
};

SuiteController* BlockingReasonsEndToEndTest::s_ = nullptr;
std::unique_ptr<brix::test::TempDir> BlockingReasonsEndToEndTest::s_stubs;
bool BlockingReasonsEndToEndTest::s_stubsMade = false;

std::string text(const rapidjson::Value& v, const char* key) {
    return v.IsObject() && v.HasMember(key) && v[key].IsString() ? v[key].GetString() : std::string("(none)");
}
int integer(const rapidjson::Value& v, const char* key) {
    return v.IsObject() && v.HasMember(key) && v[key].IsInt() ? v[key].GetInt() : -1000;
}
// Element k of get_robot_state's list (robot, program, safety state,
// operation mode) the client printed under `key`.
int state(const rapidjson::Value& v, const char* key, rapidjson::SizeType k) {
    if (!v.IsObject() || !v.HasMember(key) || !v[key].IsArray() || v[key].Size() <= k) return -1000;
    return v[key][k].GetInt();
}
std::string reply(const rapidjson::Document& d, rapidjson::SizeType k) {
    if (!d.IsObject() || !d.HasMember("replies") || !d["replies"].IsArray() || d["replies"].Size() <= k) return "(none)";
    const rapidjson::Value& r = d["replies"][k];
    return r.IsString() ? r.GetString() : "(not a text)";
}
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The arm cycle held between two of its runs, on the clock's own thread,
// from its post to a sleeper in the advance into the fourth millisecond
// after a run was triggered: the tick before has waited for that run to
// end, and the tick after would trigger the next, so nothing the arm cycle
// takes from the other threads is taken while the hold lasts. The hold
// begins at the first such moment at which g_holdFrom holds (read there),
// and lasts until g_holdUntil holds or its wall guard has passed.
constexpr std::int64_t kRunPeriodNs = UnitClock::kTicksPer4ms * UnitClock::kTickMicros * 1000;
constexpr auto kHoldGuard = std::chrono::seconds(30);
std::atomic<bool (*)()> g_holdFrom{nullptr};
std::atomic<bool (*)()> g_holdUntil{nullptr};
std::atomic<bool> g_held{false};

void holdOnClockThread() {
    bool (*from)() = g_holdFrom.load(std::memory_order_acquire);
    if (from == nullptr) return;
    if (RTT::os::Clock::now() != start_cycle.load(std::memory_order_relaxed) + kRunPeriodNs) return;
    if (!from() || !g_holdFrom.compare_exchange_strong(from, nullptr)) return;
    const auto guard = std::chrono::steady_clock::now() + kHoldGuard;
    bool (*until)() = g_holdUntil.load(std::memory_order_acquire);
    while (!until() && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g_held.store(true, std::memory_order_release);
}

// Holds the arm cycle as above; false when no hold began within `limit`.
bool holdArmCycle(bool (*from)(), bool (*until)(), std::chrono::seconds limit) {
    g_held.store(false);
    g_holdUntil.store(until, std::memory_order_release);
    g_holdFrom.store(from, std::memory_order_release);
    RTT::os::Clock::setDeliveryHookForTest(&holdOnClockThread);
    const auto wallEnd = std::chrono::steady_clock::now() + limit + kHoldGuard;
    while (!g_held.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < wallEnd) {
        // A sleeper due where a run's successor is triggered, so that the
        // clock posts in the advance the hold waits for.
        std::int64_t due = start_cycle.load(std::memory_order_relaxed) + kRunPeriodNs;
        const std::int64_t now = RTT::os::Clock::now();
        while (due <= now) due += kRunPeriodNs;
        RTT::os::Clock::sleepUntil(due);
    }
    bool (*unused)() = from;
    const bool began = !g_holdFrom.compare_exchange_strong(unused, nullptr);
    if (began)
        while (!g_held.load(std::memory_order_acquire)) std::this_thread::yield();
    RTT::os::Clock::setDeliveryHookForTest(nullptr);
    return began;
}

TEST_F(BlockingReasonsEndToEndTest, ABlockingWriteIsWhatTheNextReadReports) {
    struct Channel {
        const char* name;
        rapidjson::Document report;
    };
    Channel channels[] = {{"RPC", rpc("rounds", std::to_string(kDigitalOutput))}, {"Modbus", modbus("rounds")}};
    for (const Channel& c : channels) {
        const rapidjson::Value& r = c.report;
        ASSERT_EQ(integer(r, "rounds"), 20) << c.name;
        for (const auto& result : r["results"].GetArray())
            EXPECT_EQ(result.GetInt(), std::string(c.name) == "RPC" ? Task::Finished : 0) << c.name;
        EXPECT_EQ(integer(r, "stale"), 0) << c.name << ": reads that showed the old value";
        std::string stale;
        for (const auto& ms : r["stale_ms"].GetArray()) stale += std::to_string(ms.GetDouble()) + " ";
        std::printf("[ figure   ] %s: %d of 20 reads stale %s\n", c.name, integer(r, "stale"), stale.c_str());
    }
}

TEST_F(BlockingReasonsEndToEndTest, RefusalsCarryTheirReasonOnEveryChannel) {
    // The command port: the reply words as they were, the reason in the
    // error list that getlasterror reads at once.
    const rapidjson::Document port =
        command(R"j(["poweroff","getlasterror","run(no_such.lua)","getlasterror","resume","getlasterror",)j"
                R"j("run(../outside.lua)","getlasterror","speed(500)","getlasterror"])j");
    struct Case {
        rapidjson::SizeType at;
        const char* reply;
        const char* reason;
    };
    const Case cases[] = {
        {0, "poweroff fail", "disable it before the power-off"},
        {2, "run fail", "No such program"},
        {4, "resume fail", "No program is paused"},
        {6, "run fail", "relative path inside the program folder"},
        {8, "set fail", "whole percentage from 1 to 100"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reply(port, c.at), c.reply);
        const std::string last = reply(port, c.at + 1);
        EXPECT_TRUE(has(last, "0xC10003:Task refused:")) << last;
        EXPECT_TRUE(has(last, c.reason)) << c.reply << ": " << last;
        std::printf("[ figure   ] %s, then getlasterror: %s\n", c.reply, last.c_str());
    }

    // The websocket: a request the admission filter refuses answers with
    // its reason in "error".
    const rapidjson::Document page = web(R"([{"task":"resume","id":71}])");
    ASSERT_TRUE(page.IsObject() && page["replies"].IsArray() && page["replies"].Size() == 1);
    const rapidjson::Value& res = page["replies"][0]["res"];
    EXPECT_FALSE(res["success"].GetBool());
    EXPECT_TRUE(has(text(res, "error"), "Resume needs a paused program")) << text(res, "error");

    // RPC: refused by the admission filter (7) and by the operation's own
    // check (8); get_last_error's newest entry says why each time.
    const rapidjson::Document r = rpc("refusals");
    EXPECT_EQ(integer(r, "resume"), Task::Illegal);
    EXPECT_TRUE(has(text(r, "resume_error"), "[0x00C10003]Task refused:Resume needs a paused program"))
        << text(r, "resume_error");
    EXPECT_EQ(integer(r, "digital_out"), Task::ParameterMismatch);
    EXPECT_TRUE(has(text(r, "digital_out_error"), "set_standard_digital_out")) << text(r, "digital_out_error");
    EXPECT_EQ(state(r, "state", 0), kRobotEnabled) << "a refusal changes nothing";
    EXPECT_EQ(state(r, "state", 1), 0) << "no program runs";
}

TEST_F(BlockingReasonsEndToEndTest, BrowserTaskRefusalsSayWhy) {
    // Requests a page may send that the controller refuses, each answered
    // with success false and the reason in "error" (the words of the
    // record it raises where there is one, the system's strerror text for
    // a file that is not there).
    const std::string home = s_->run.home().path();
    // A named socket on the controller's own web port, whose limits are
    // then exceeded.
    const std::string own = R"({"task":"socketOpen","req":{"name":"why_socket","ip":"127.0.0.1","port":)" +
                            std::to_string(g_web) + "}}";
    std::string tooMany = R"({"task":"socketWrite","req":{"name":"why_socket","data":[1)";
    for (int k = 0; k < 65536; ++k) tooMany += ",1";
    tooMany += "]}}";
    struct Case {
        std::string request;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {R"({"task":"requestRecipe","req":{"name":"no_such_recipe.json"}})", "No such file or directory"},
        {R"({"task":"requestRecipe","req":{"name":"../../util/system.json"}})", "path outside the project folder"},
        {R"({"task":"createRecipe","req":{"name":"../why.json","data":"{}"}})", "path outside the project folder"},
        {R"({"task":"deleteRecipe","req":{"name":"no_such_recipe.json"}})", "No such file or directory"},
        {R"({"task":"deleteRecipe","req":{"name":"../../util/system.json"}})", "path outside the project folder"},
        {R"({"task":"changeRecipe","req":{"type":7,"name":""}})", "no such interface type"},
        {R"({"task":"changeRecipe","req":{"type":3,"name":"../../util/system.json"}})",
         "path outside the project folder"},
        {R"({"task":"changeRecipe","req":{"type":4,"name":"","socket_name":"no_such_socket"}})", "no such socket"},
        {R"({"task":"changeRecipe","req":{"type":6,"name":"no_such_recipe.json"}})",
         "The recipe file is not real-time or the input and output length is exceeded"},
        {R"({"task":"loadLogById","req":{"name":"no_such.log"}})", "No such file or directory"},
        {R"({"task":"loadLogById","req":{"name":"../util/system.json"}})", "no log file of the log folder"},
        {R"({"task":"addProject","req":{"template":"project_1","name":"project_1"}})", "The same project exists"},
        {R"({"task":"addProject","req":{"template":"..","name":"why_project"}})", "no such project"},
        {R"({"task":"addProject","req":{"template":"project_1","name":"a/b"}})", "a project name is one folder name"},
        {R"({"task":"deleteProject","req":{"name":"no_such_project"}})", "Project not exist"},
        {R"({"task":"deleteProject","req":{"name":".."}})", "no such project"},
        {R"({"task":"renameProjectName","req":{"name":"no_such_project","newName":"why_project"}})",
         "project not exist"},
        {R"({"task":"renameProjectName","req":{"name":"project_1","newName":"../why_project"}})",
         "a project name is one folder name"},
        {R"({"task":"importProject","req":{"name":"a/b","path":"why.tar"}})", "a project name is one folder name"},
        {R"({"task":"exportProject","req":{"name":"..","path":"why.tar"}})", "no such project"},
        {R"({"task":"checkDuplicate","req":{"path":"why.tar","target":"project"}})", "path and target each hold a slash"},
        {R"({"task":"importFolder","req":{"path":"a/why.tar","target":"project/project_1","type":0}})", "type is 1"},
        {R"({"task":"addValue","req":{"name":"g_why","type":1,"persistent":false,"value":1}})", ""},
        {R"({"task":"addValue","req":{"name":"g_why","type":1,"persistent":false,"value":2}})",
         "The same global variable exists"},
        {R"({"task":"setValueInit","req":{"name":"g_no_such","type":1,"persistent":false,"value":1}})",
         "Variable does not exist or type not match"},
        {R"({"task":"deleteValue","req":{"name":"g_no_such"}})", "Value not exist"},
        {R"({"task":"deleteValueDomain","req":{"name":"no_such_domain"}})", "no such domain"},
        {R"({"task":"setEndian","req":{"type":5}})", "type is 0 or 1"},
        {R"({"task":"setLaunguage","req":{"launguage":".."}})", "not a language name"},
        {R"({"task":"changeIP","req":{"name":"eth0","dhcp":false,"ip":"999.1.1.1","mask":"255.255.255.0",)"
         R"("gateway":"10.0.0.1"}})",
         "ip, mask and gateway are IPv4 addresses"},
        {R"({"task":"setAnalogOutputMode","req":{"num":2,"fun":0}})", "num outside 0 to 1"},
        {R"({"task":"setCANDataMode","req":{"mode":1}})", "CAN data mode config fail, 0x98110044"},
        {R"({"task":"setDigitalOutputPulseParam","req":{"num":99,"mode":1}})", "num outside 0 to 15"},
        {R"({"task":"setIO","req":{"type":99,"num":0,"value":1}})", "Output number out of range"},
        {R"({"task":"getIO","req":{"type":99,"num":0}})", "Output number out of range"},
        {R"({"task":"setProfinetDO","req":{"pdo_name":"no_such_pdo","num":1,"value":1}})", "Topo not set"},
        {R"({"task":"cloudRecoverProject","req":{"name":"why"}})", "the cloud is not connected"},
        {R"({"task":"getEAxisParam","req":{"name":"no_such_axis"}})", "Get eaxis param error: Target eaxis name not found"},
        {R"({"task":"getEAxisSchemeParam","req":{"name":"no_such_scheme"}})",
         "Get eaxis scheme parameters error: Target eaxis scheme not found"},
        {R"({"task":"deleteEAxisScheme","req":{"name":"no_such_scheme"}})",
         "Delete eaxis scheme error: No eaxis scheme exists"},
        {R"({"task":"eaxisCalib","req":{"name":"no_such_scheme"}})",
         "EAxis scheme calibration error: Target eaxis scheme not found"},
        {R"({"task":"calibEAxisPosBias","req":{"name":"no_such_axis"}})",
         "Set eaxis parameters error: Eaxis index over limit"},
        {R"({"task":"enableEAxis","req":{"name":"no_such_axis"}})", "Target eaxis not found"},
        {R"({"task":"enableEAxisScheme","req":{"name":"no_such_scheme"}})", "No eaxis scheme exists"},
        {R"({"task":"deleteCoordTcp","req":{"name":"no_such_tcp"}})", "Delete TCP coordinate error: TCP does not exist"},
        {R"({"task":"deleteCoordUser","req":{"name":"no_such_user"}})",
         "Delete user coodinate error: User coodinate does not exist"},
        {R"({"task":"deleteDrawable","req":{"name":"no_such_model"}})", "Delete model error: Model does not exist"},
        {R"({"task":"readServoParameter","req":{"axis_num":99,"id":1}})", "Invalid joint number"},
        {R"({"task":"writeServoParameter","req":{"axis_num":-1,"id":1,"qFmt":0,"value":1}})", "Invalid joint number"},
        {R"({"task":"getServoConfigQfmt","req":{"axis_num":99,"id":1}})", "Invalid joint number"},
        {R"({"task":"enableForceControl"})", "Activate force control fail: No force sensor is activated"},
        {R"({"task":"arcinfocal"})", "Arc information calculation error: Invalid path type"},
        {R"({"task":"pathPoseCal"})", "Path pose calculation error: Incorrect path point number"},
        {R"({"task":"pathwaypointcal"})", "Path waypoint calculation error: Incorrect path point number"},
        {R"({"task":"pathOffsetCal"})", "Path offset calculation error: Incorrect path point number"},
        {R"({"task":"setInterferenceZoneParam","req":{"index":6,"name":"why"}})", "index outside 0 to 5"},
        {R"({"task":"setInterferenceZoneParam","req":{"index":0,"name":"cell\u0000door"}})",
         "\"name\" holds a zero byte"},
        {R"({"task":"setInterferenceZoneParam","req":{"index":0,"name":"cell","eaxis_para":{"name":"t\u0000"}}})",
         "\"eaxis_para.name\" holds a zero byte"},
        {R"({"task":"calcCentreOfCircle","req":{"points":[[0,0,0,0,0,0],[0.1,0.1,0.1,0,0,0],[0.2,0.2,0.2,0,0,0]]}})",
         "Center of circle calibration error: Calibration points are collinear"},
        {R"({"task":"calibrateUserCoord","req":{"data":[[0.1,0,0,0,0,0],[0.1,0,0,0,0,0],[0.1,0,0,0,0,0]]}})",
         "User Coordinate calibration error: Calibrate points are too close, The distance between any two points "
         "should be greater than 1 mm"},
        {R"({"task":"calibrateTcpCoord","req":{"type":9,"data":[[0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0],)"
         R"([0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0]]}})",
         "Tcp calibration error: Unknown calibration type"},
        {R"({"task":"socketOpen","req":{"name":"","port":1}})",
         "Tcp socket open fail: The entered name, IP or port number is incorrect"},
        {R"({"task":"socketWrite","req":{"name":"no_such_socket","data":[1]}})",
         "Tcp socket write fail: socket name doesn't exist"},
        {R"({"task":"socketRead","req":{"name":"no_such_socket","len":1}})",
         "Tcp socket read fail: socket name doesn't exist"},
        {R"({"task":"readComm485","req":{"len":0}})", "485 read fail: in real cycle or already in use"},
        {R"({"task":"readCommCan","req":{}})", "CAN read fail: in real cycle"},
        {R"({"task":"cloudSetIP","req":{"ip":"nonsense","connect":false,"update_cycle":false,"cloud_private":false}})",
         "not a broker address tcp://host:port or ssl://host:port"},
        {own, ""},
        {R"({"task":"socketRead","req":{"name":"why_socket","len":0}})",
         "len outside 1 to 65536 or timeout outside 0 to 60000"},
        {tooMany, "data holds more than 65536 bytes"},
        {R"({"task":"socketClose","req":{"name":"why_socket"}})", ""},
        {R"({"task":"changeIP","req":{"name":"LAN9","dhcp":false,"ip":"192.168.1.10","mask":"255.255.255.0",)"
         R"("gateway":"192.168.1.1"}})",
         "no such interface"},
        {R"({"task":"changeIP","req":{"name":"LAN1","dhcp":false,"ip":"192.168.1.10","mask":"255.255.255.0",)"
         R"("gateway":"192.168.1.1"}})",
         "Change ip error: ifconfig fail(system)"},
        {R"({"task":"qConvConfigTask","req":{"conv_index":4}})", "conv_index outside 0 to 3"},
        {R"({"task":"qConvTeachTask","req":{"conv_index":4}})", "conv_index outside 0 to 3"},
        {R"({"task":"qConvTask"})", "the conveyor is not configured active"},
        {R"({"task":"setToolIOMode","req":{"type":0,"num":0,"mode":1}})", "type 0 addresses no output mode"},
        {R"({"task":"readCommTool485","req":{"len":0}})",
         "Tool 485 read fail: Occupied by real cycle or insert the queue fail"},
        {R"({"task":"changeToolBoardRecipe","req":{"path":"../why.json"}})",
         "Tool recipe \"../why.json\" is not a file of the current project"},
        {R"({"task":"login","req":{"name":"nobody","password":"x"}})", "Login error: Wrong account number or password"},
        {R"({"task":"checkPassword","req":{"name":"nobody","password":"x"}})",
         "Check password error: Wrong account number or password"},
        {R"({"task":"changePassword","req":{"name":"nobody","newPassword":"x"}})",
         "Change password error: Wrong account number or password"},
        {R"({"task":"deleteAccount","req":{"name":"nobody"}})", "Account delete error: Account does not exist"},
        {R"({"task":"changeTrajVelo","req":{"speed":5}})", "speed outside 0.00001 to 5 m/s (both excluded)"},
        {R"({"task":"changeTrajVelo","req":{"speed":-0.2}})", "speed outside 0.00001 to 5 m/s (both excluded)"},
        {R"({"task":"changeTrajVelo","req":{}})", "speed outside 0.00001 to 5 m/s (both excluded)"},
        {R"({"task":"setLEDBrightness","req":{"value":300}})",
         "Set tool led light brightness fail: Configuration parameter write fail, 0x98110044"},
        {R"({"task":"setTopology","req":{"name":"a/b"}})", "not a topology folder name: The file name holds a '/'"},
        {R"({"task":"importTopology","req":{"path":"/etc/hostname"}})", "path outside the home and the removable media"},
        {R"({"task":"installPlugin","req":{"path":"/etc/hostname"}})", "path outside the home and the removable media"},
        {R"({"task":"uninstallPlugin","req":{"path":"/etc"}})", "path outside the plugin folder"},
        {R"({"task":"setProfinetPort","req":{"port":9,"enable":true}})", "port outside 0 to 1"},
        {R"({"task":"switchJointAbsComp","req":{"num":99,"active":true}})", "Invalid joint number"},
        {R"({"task":"importJointAbsCompFile","req":{"num":0,"file_path":"/etc/hostname"}})",
         "Import joint encoder compensation file fail: Invalid file path"},
        {R"({"task":"getDefaultSafety","req":{"type":"a/b"}})", "a type is one folder name: The file name holds a '/'"},
        {R"({"task":"getDefaultSafety5in1","req":{"type":".."}})",
         "a type is one folder name: The file name names a folder, not a file"},
        {R"({"task":"getDefaultSafety","req":{"type":"e2e_unreadable"}})",
         "File parse error: parse safety.json file fail"},
        {R"({"task":"stiffnessCompensateKinematics","req":{"isCompensate":true}})",
         "Enable elastic compensation fail: Elastic compensation calibration file invalid"},
        {R"({"task":"importArmConfig","req":{"path_config":"/etc/x.tar","path_sn":"/etc/other.json","sync":false}})",
         "Robot sn file name mismatch"},
        {R"({"task":"importArmConfig","req":{"path_config":"/etc/x.tar","path_sn":"/etc/robot_sn.json","sync":false}})",
         "path outside the home and the removable media"},
        {R"({"task":"setEndCollisionTh","req":{"value":[30,500]}})", "value outside 0.0001 to 500 (500 excluded)"},
        {R"({"task":"trackclearqueue"})", "the queue is empty"},
        {R"({"task":"updateFirmware","req":{"type":1,"path":"/etc/hostname"}})",
         "Update firmware error: Firmware update package path invalid"},
        {R"({"task":"updateRobotSoftware","req":{"path":"/etc/x.update"}})",
         "Update robot software fail: Invalid update package"},
        {R"({"task":"getRecordTrackParams","req":{"name":"no_such_track"}})", "No such file or directory"},
        {R"({"task":"changeModbusNodeIP","req":{"ip":"10.9.9.9","new_ip":"10.9.9.8"}})", "Undefine device"},
        {R"({"task":"deleteModbusSignal","req":{"name":"t","use_rtu":true,"rtu_type":"Tool"}})",
         "rtu_type is neither \"controller\" nor \"tool\""},
        {R"({"task":"updateModbusSignal","req":{"ip":"10.9.9.9","name":"no_such_signal"}})",
         "Update signal error: Undefine device"},
        {R"({"task":"fcLoadCalib","req":{"calib_data":[[0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0]],)"
         R"("end_orient":[[0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0]]}})",
         "End force sensor is not activated"},
        // A hook that fails, kept out of the project's document (tag 1) and
        // removed after the refusal it causes.
        {R"({"task":"addHookFun","req":{"name":"why_run","type":"before_run_prog","path":"",)"
         R"("text":"local x = nil + 1","sync":true,"use_file":false,"tag":1}})",
         ""},
        {R"({"task":"runProg","req":{"name":"program/short.lua"}})",
         "bgscript error: (why_run)line:1: attempt to perform arithmetic on a nil value"},
        {R"({"task":"removeHookFun","req":{"name":"why_run"}})", ""},
    };
    std::string requests = "[";
    int id = 100;
    for (const Case& c : cases) {
        std::string request = c.request;
        request.insert(1, "\"id\":" + std::to_string(++id) + ",");
        requests += (requests.size() > 1 ? "," : "") + request;
    }
    ProjectSetting::Zones zonesBefore{};
    FileSystem::getInstance()->getProjectSetting()->getInterferenceZoneParam(zonesBefore);
    const rapidjson::Document page = web(requests + "]");
    ASSERT_TRUE(page.IsObject() && page["replies"].IsArray());
    ASSERT_EQ(page["replies"].Size(), cases.size());
    ProjectSetting::Zones zonesAfter{};
    FileSystem::getInstance()->getProjectSetting()->getInterferenceZoneParam(zonesAfter);
    EXPECT_EQ(zonesAfter[0].name, zonesBefore[0].name) << "a refused zone changes nothing";
    EXPECT_EQ(zonesAfter[0].eaxis_name, zonesBefore[0].eaxis_name);
    EXPECT_EQ(GlobalValue::s_state_program.load(), ProgramValues::kProgramStopped) << "a refused run runs nothing";
    EXPECT_TRUE(HookEventManagement::getInstance()->findHookEvent("before_run_prog").empty());
    for (rapidjson::SizeType k = 0; k < cases.size(); ++k) {
        const rapidjson::Value& res = page["replies"][k]["res"];
        // The steps the next cases build on: a variable added, the socket
        // opened and closed, the hook added and removed.
        const bool done = cases[k].reason.empty();
        const std::string shown = cases[k].request.substr(0, 160);
        EXPECT_EQ(res["success"].GetBool(), done) << shown;
        EXPECT_EQ(text(res, "error"), cases[k].reason) << shown;
    }

    // A client may delete the log folder through the file tasks, and put a
    // file in the place of the archives' scratch folder: the list of logs
    // then says it cannot open the folder, a duplicate check that it cannot
    // read the scratch folder.
    std::filesystem::remove_all(home + "/logs");
    std::filesystem::remove_all(home + "/.temp");
    brix::test::writeText(home + "/.temp", "");
    const rapidjson::Document gone =
        web(R"([{"task":"loadLogList","id":190},{"task":"checkDuplicate","id":191,"req":{"path":")" + home +
            R"(/why.tar","target":")" + home + R"(/project/project_1"}}])");
    std::filesystem::create_directories(home + "/logs");
    std::filesystem::remove(home + "/.temp");
    std::filesystem::create_directories(home + "/.temp");
    ASSERT_TRUE(gone.IsObject() && gone["replies"].IsArray() && gone["replies"].Size() == 2);
    const char* goneReasons[] = {"Load logfile list error: Open log folder fail",
                                 "the scratch folder cannot be read: Not a directory"};
    for (rapidjson::SizeType k = 0; k < 2; ++k) {
        const rapidjson::Value& res = gone["replies"][k]["res"];
        EXPECT_FALSE(res["success"].GetBool()) << goneReasons[k];
        EXPECT_EQ(text(res, "error"), goneReasons[k]);
    }

    // Nothing a refusal named has changed, and a second client is served.
    EXPECT_TRUE(std::filesystem::is_regular_file(home + "/util/system.json"));
    EXPECT_TRUE(std::filesystem::is_directory(home + "/project/project_1"));
    EXPECT_FALSE(std::filesystem::exists(home + "/project/why_project"));
    EXPECT_FALSE(std::filesystem::exists(home + "/project/why.json"));
    const rapidjson::Document after = web(R"([{"task":"getProjectList","id":200}])");
    ASSERT_TRUE(after.IsObject() && after["replies"].IsArray() && after["replies"].Size() == 1);
    const rapidjson::Value& listed = after["replies"][0]["res"];
    EXPECT_TRUE(listed["success"].GetBool());
    std::string names;
    if (listed.HasMember("list") && listed["list"].IsArray())
        for (const auto& p : listed["list"].GetArray()) names += text(p, "name") + " ";
    EXPECT_EQ(names, "project_1 ") << "the project list";
}

TEST_F(BlockingReasonsEndToEndTest, ABlockingRunProgramReturnsWhenItsProgramHasEnded) {
    const rapidjson::Document r = rpc("programs", "short.lua 5");
    ASSERT_TRUE(r.IsObject() && r["runs"].IsArray() && r["states_after"].IsArray());
    ASSERT_EQ(r["runs"].Size(), 5u);
    ASSERT_EQ(r["states_after"].Size(), 5u);
    for (rapidjson::SizeType k = 0; k < 5; ++k) {
        EXPECT_EQ(r["runs"][k].GetInt(), Task::Finished) << "run " << k + 1 << "; last error " << text(r, "error");
        // Robot state, program state: the program has left Running.
        EXPECT_EQ(r["states_after"][k][0].GetInt(), kRobotEnabled) << "run " << k + 1;
        EXPECT_EQ(r["states_after"][k][1].GetInt(), 0) << "run " << k + 1;
    }
}

// A program one of whose tasks fails once the controller has taken it
// (queue tracking of a conveyor configured out of use, which the tracker
// ends in error with its reason) stops there, and its run ends in error:
// RPC's blocking run_program returns 6 (it returned 4, as for a program
// that ran to its end) and get_last_error names the reason, the page's run
// answers with the reason in "error". The next program runs to its end.
TEST_F(BlockingReasonsEndToEndTest, AProgramATaskOfWhichFailsEndsInErrorWithItsReason) {
    const std::string home = s_->run.home().path();
    brix::test::writeText(home + "/project/project_1/program/untracked.lua",
                          "q_conveyor_track({conv_index=0, conv_base={0,0,0,0,0,0}, track_time=1, mode=0})\n"
                          "sleep_ms(20)\n");
    const std::string reason = "the conveyor is not configured active";
    ASSERT_TRUE(page(R"({"task":"qConvConfigTask","id":1,"req":{"conv_index":0,"conv_active":false,)"
                     R"("using_encoder":false,"conv_speed":0,"digital_input_channel":255}})")
                    .first);

    const rapidjson::Document r = rpc("programs", "untracked.lua 1");
    ASSERT_TRUE(r.IsObject() && r["runs"].IsArray() && r["runs"].Size() == 1u && r["states_after"].IsArray());
    EXPECT_EQ(r["runs"][0].GetInt(), Task::Error) << text(r, "error");
    EXPECT_EQ(r["states_after"][0][1].GetInt(), 0) << "the program has left Running";
    EXPECT_TRUE(has(text(r, "error"), "Task refused:" + reason)) << text(r, "error");
    std::printf("[ figure   ] run_program of a program whose task failed: %d, get_last_error: %s\n",
                r["runs"][0].GetInt(), text(r, "error").c_str());

    const auto [ran, why] = page(R"({"task":"runProg","id":2,"req":{"name":"program/untracked.lua"}})");
    EXPECT_FALSE(ran);
    EXPECT_EQ(why, reason);

    const rapidjson::Document next = rpc("programs", "short.lua 1");
    ASSERT_TRUE(next.IsObject() && next["runs"].IsArray() && next["runs"].Size() == 1u);
    EXPECT_EQ(next["runs"][0].GetInt(), Task::Finished) << "the controller runs the next program";
    (void)drainErrors();
}

TEST_F(BlockingReasonsEndToEndTest, AScriptErrorReadsWithItsFileLineAndMessage) {
    struct Case {
        const char* program;
        const char* where;    // file and line
        const char* message;  // the error's own text, whole
    };
    const Case cases[] = {
        {"broken.lua", "broken.lua:3:", "'='"},
        {"record_tab.lua", "record_tab.lua:2:", "Parameter mismatch: The file name holds a control character |"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const rapidjson::Document port =
            command(std::string(R"j(["run()j") + c.program + R"j()",["wait_finish",60],"getlasterror"])j");
        EXPECT_EQ(reply(port, 0), "run start");
        EXPECT_EQ(reply(port, 1), "1") << "the program did not end";
        const std::string last = reply(port, 2);
        EXPECT_TRUE(has(last, "Compiler error")) << last;
        EXPECT_TRUE(has(last, c.where)) << "file and line: " << last;
        EXPECT_TRUE(has(last, c.message)) << "the message: " << last;
        EXPECT_EQ(last.find('\n'), std::string::npos) << "one line";
        std::printf("[ figure   ] getlasterror after the script error of %s: %s\n", c.program, last.c_str());
    }

    // A program five folders of 90 characters below the program folder: its
    // path alone nearly fills the record, whose text is cut at its end. The
    // RPC's last error, the record whole, still names the file, its line and
    // the message, and quotes the program's lines; the next program runs.
    const std::string home = s_->run.home().path();
    std::string folders;
    for (char f = 'a'; f < 'f'; ++f) folders += std::string(90, f) + "/";
    const std::string deep = folders + "deep_broken.lua";
    brix::test::writeText(home + "/project/project_1/program/" + deep, "local a = 1\nlocal b = a + 1\nlocal c = = 2\n");
    ASSERT_GT((home + "/project/project_1/program/" + deep).size(), 500u);
    const rapidjson::Document r = rpc("programs", deep + " 1");
    ASSERT_TRUE(r.IsObject() && r["runs"].IsArray() && r["runs"].Size() == 1u);
    EXPECT_EQ(r["runs"][0].GetInt(), Task::Error);
    const std::string last = text(r, "error");
    EXPECT_TRUE(has(last, "Compiler error")) << last;
    EXPECT_TRUE(has(last, std::string(90, 'e') + "/deep_broken.lua:3:")) << "file and line: " << last;
    EXPECT_TRUE(has(last, "'='")) << "the message: " << last;
    EXPECT_TRUE(has(last, "/.../")) << "the folders between shown as ...: " << last;
    EXPECT_TRUE(has(last, "3. local c = = 2")) << "the program's own lines: " << last;
    std::printf("[ figure   ] get_last_error after the script error of a %zu-character path: %s\n",
                (home + "/project/project_1/program/" + deep).size(), last.c_str());
    const rapidjson::Document next = rpc("programs", "short.lua 1");
    ASSERT_TRUE(next.IsObject() && next["runs"].IsArray() && next["runs"].Size() == 1u);
    EXPECT_EQ(next["runs"][0].GetInt(), Task::Finished) << "the controller runs the next program";
    (void)drainErrors();
}

// A page's re-base of the flange sensor past its range is answered "Task
// parse error", the one text pages know for what the reader refuses, and
// the record the page is sent names the value at fault and the bound, as
// the RPC's fc_force_set_value does (it named only the rule). Nothing is
// submitted, and the page is served on.
TEST_F(BlockingReasonsEndToEndTest, APageReBasePastTheSensorRangeNamesTheValue) {
    (void)drainErrors();
    const auto [ok, error] = page(R"({"task":"fcSetForceValue","id":1,"req":{"direction":[true,true,true,true,true,)"
                                  R"(true],"ref_ft":[0,0,1200,0,0,0]}})");
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "Task parse error");
    const std::string reason =
        "\"ref_ft\" holds a value beyond the force sensor's range: ref_ft[3] 1200 is outside -1000 to 1000";
    const auto named = [&](const std::vector<RCError>& got) {
        int n = 0;
        for (const RCError& e : got) n += std::string(e.message) == "Task parse error" && has(e.detail, reason);
        return n;
    };
    const std::vector<RCError> records =
        drainErrorsUntil([&](const std::vector<RCError>& got) { return named(got) > 0; }, std::chrono::seconds(5));
    EXPECT_EQ(named(records), 1) << describe(records);
    std::printf("[ figure   ] the page's re-base past the range: %s\n", describe(records).c_str());
    const rapidjson::Document after = web(R"([{"task":"getProjectList","id":2}])");
    ASSERT_TRUE(after.IsObject() && after["replies"].IsArray() && after["replies"].Size() == 1);
    EXPECT_TRUE(e2e::succeeded(after["replies"][0])) << "the page is served on";
}

// A program's push and clear of a queue conveyor's objects the controller's
// object ring refuses, once the program has filled it while the arm cycle
// stands held between two runs (at the test's simulation pace the cycle
// takes the ring faster than any program fills it): each leaves one
// "Conveyor task error" record that names the full ring and its size,
// getlasterror on the command port reads the clear's, the program runs to
// its end, and the next one runs. (A clear was refused without a word.)
std::atomic<std::uint64_t> g_recordsAtHold{0};
std::atomic<std::int64_t> g_firstRecordWall{0};
std::string g_goFile;

TEST_F(BlockingReasonsEndToEndTest, AQueueConveyorPostTheFullObjectRingRefusesSaysWhy) {
    CoordinateQControl* queue = GlobalValue::s_coord_q_control.load();
    ASSERT_NE(queue, nullptr);
    // Conveyor 0 without an encoder (the step takes its pushes and keeps
    // none), conveyor 1 with one and its window a metre on: an object pushed
    // there waits in its queue, which says the program runs.
    const auto configure = [&](int index, bool active, bool encoder) {
        return page(std::string(R"({"task":"qConvConfigTask","id":1,"req":{"conv_index":)") + std::to_string(index) +
                    ",\"conv_active\":" + (active ? "true" : "false") + ",\"using_encoder\":" +
                    (encoder ? "true" : "false") +
                    R"(,"conv_speed":0,"encoder_revolution":0.00001,"queue_track_distance":1,)"
                    R"("start_window_width":1,"digital_input_channel":255}})")
            .first;
    };
    ASSERT_TRUE(configure(0, true, false));
    ASSERT_TRUE(configure(1, true, true));
    const std::string home = s_->run.home().path();
    // Once its first object waits on conveyor 1, the program waits for the
    // hold's go (a file), then pushes until one is refused and clears.
    g_goFile = home + "/push_go";
    std::filesystem::remove(g_goFile);
    brix::test::writeText(home + "/project/project_1/program/push_full.lua",
                          "q_conveyor_push_conv_obj(1, -1)\n"
                          "local t = os.time()\n"
                          "while os.time() - t < 60 do\n"
                          "  local f = io.open('push_go', 'r')\n"
                          "  if f then f:close() break end\n"
                          "end\n"
                          "local n = 0\n"
                          "while q_conveyor_push_conv_obj(0, -1) and n < 10000000 do n = n + 1 end\n"
                          "q_conveyor_clear_conv_obj(0)\n");
    (void)drainErrors();
    const rapidjson::Document started = command(R"j(["run(push_full.lua)"])j");
    ASSERT_EQ(reply(started, 0), "run start");
    // From conveyor 1's object (the program waits for its go) until the two
    // records are raised; a clear that raises none is waited for 2 s.
    const bool held = holdArmCycle(
        [] {
            const CoordinateQControl* q = GlobalValue::s_coord_q_control.load();
            if (q == nullptr || q->objQueue(1).empty()) return false;
            g_recordsAtHold = RCError::s_raised.load();
            g_firstRecordWall = 0;
            brix::test::writeText(g_goFile, "");
            return true;
        },
        [] {
            const std::uint64_t raised = RCError::s_raised.load() - g_recordsAtHold;
            if (raised >= 2) return true;
            const std::int64_t wall = RTT::os::Clock::wallNow();
            if (raised == 1 && g_firstRecordWall == 0) g_firstRecordWall = wall;
            return raised == 1 && wall - g_firstRecordWall > 2'000'000'000;
        },
        std::chrono::seconds(30));
    std::filesystem::remove(g_goFile);
    EXPECT_TRUE(held) << "the program's pushes never reached the conveyor";
    const rapidjson::Document ended = command(R"([["wait_finish",60],"getlasterror"])");
    EXPECT_EQ(reply(ended, 0), "1") << "the program did not end";
    const std::string full = "the conveyor object ring is full: the step has not yet taken its " +
                             std::to_string(CoordinateQControl::kObjectPosts) + " posts";
    const std::string cleared = "Conveyor 0 takes no clear now, " + full + ": its queue is not emptied";
    const std::string pushed = "Conveyor 0 takes no object now, " + full + ": the object is lost";
    EXPECT_TRUE(has(reply(ended, 1), "Conveyor task error:" + cleared)) << reply(ended, 1);
    int clears = 0, pushes = 0;
    const std::vector<RCError> records = drainErrors();
    for (const RCError& e : records) {
        clears += std::string(e.detail) == cleared;
        pushes += std::string(e.detail) == pushed;
    }
    EXPECT_EQ(clears, 1) << describe(records);
    EXPECT_EQ(pushes, 1) << describe(records);
    std::printf("[ figure   ] getlasterror after a clear the full object ring refused: %s\n", reply(ended, 1).c_str());

    EXPECT_TRUE(configure(0, false, false)) << "the page is served; the conveyors out of use again";
    EXPECT_TRUE(configure(1, false, false));
    const rapidjson::Document next = rpc("programs", "short.lua 1");
    ASSERT_TRUE(next.IsObject() && next["runs"].IsArray() && next["runs"].Size() == 1u);
    EXPECT_EQ(next["runs"][0].GetInt(), Task::Finished) << "the controller runs the next program";
    (void)drainErrors();
}

TEST_F(BlockingReasonsEndToEndTest, PowerOnRightAfterPowerOffIsCarriedOutOrSaysWhy) {
    const rapidjson::Document r = rpc("power_cycle");
    EXPECT_EQ(integer(r, "disable"), Task::Finished);
    EXPECT_EQ(integer(r, "power_off"), Task::Finished);
    EXPECT_EQ(state(r, "state_after_off", 0), 4) << "the blocking power-off returns with the robot off";
    const int on = integer(r, "power_on");
    if (on == Task::Finished) {
        EXPECT_EQ(state(r, "state_after_on", 0), kRobotPowered);
    } else {
        EXPECT_TRUE(has(text(r, "power_on_error"), "Task refused")) << on << ": " << text(r, "power_on_error");
    }
    std::printf("[ figure   ] power_on right after power_off: %d %s\n", on, text(r, "power_on_error").c_str());

    // While a power-off is still under way a power-on is refused, and says
    // so; once it has ended the power-on is carried out.
    EXPECT_EQ(integer(r, "disable_2"), Task::Finished);
    const int during = integer(r, "power_on_during_off");
    if (during != Task::Finished) {
        EXPECT_EQ(during, Task::Illegal);
        EXPECT_TRUE(has(text(r, "power_on_during_off_error"), "power-off is still in progress"))
            << text(r, "power_on_during_off_error");
    }
    std::printf("[ figure   ] power_on during a power-off: %d %s\n", during,
                text(r, "power_on_during_off_error").c_str());
    EXPECT_EQ(integer(r, "power_on_after"), Task::Finished);
    EXPECT_EQ(integer(r, "enable"), Task::Finished);
}

// The power cut from the enabled arm, without a disable, faults the drives on
// their lost voltage; the next power-on and enable must clear that fault, or
// the arm could never be enabled again before a restart.
TEST_F(BlockingReasonsEndToEndTest, PowerOffOfTheEnabledArmDuringAMoveLetsItBeEnabledAgain) {
    const rapidjson::Document r = rpc("power_off_enabled");
    EXPECT_EQ(integer(r, "power_off"), Task::Finished);
    EXPECT_EQ(state(r, "state_after_off", 0), 4);
    const int move = integer(r, "move_state");
    EXPECT_TRUE(move != Task::Running && move != Task::Paused) << "the move cut by the power-off still runs: " << move;
    EXPECT_EQ(integer(r, "power_on"), Task::Finished);
    EXPECT_EQ(integer(r, "enable"), Task::Finished) << text(r, "enable_error");
    EXPECT_EQ(state(r, "state_after_enable", 0), kRobotEnabled);
    EXPECT_EQ(integer(r, "move_back"), Task::Finished) << text(r, "move_back_error");
}

TEST_F(BlockingReasonsEndToEndTest, InputRegistersAreAnIllegalDataAddress) {
    const rapidjson::Document r = modbus("input_registers");
    ASSERT_TRUE(r.IsObject() && r["exceptions"].IsArray());
    for (const auto& e : r["exceptions"].GetArray()) EXPECT_EQ(e.GetInt(), 2);
    EXPECT_TRUE(r["still_serving"].GetBool());
}

// A move the motion controller refuses (a pose no arm reaches) asks for a
// stop 1 on its way out. Its reply names the refusal, and a move that comes
// while that stop holds, which the stop ends, names the stop: both failed
// without a word before.
TEST_F(BlockingReasonsEndToEndTest, AMoveTheControllerRefusesAndTheMovesItsStopEndsSayWhy) {
    ASSERT_TRUE(waitStopsEnded()) << armStates();
    const auto numbered = [](std::string request, int id) {
        request.insert(1, "\"id\":" + std::to_string(id) + ",\"block\":true,");
        return request;
    };
    const std::string clear = jointRequest(Joints{0.0, -0.3, 1.2, 0.3, 1.2, 0.0}, 50);
    std::string moves = "[" + numbered(R"({"task":"movejPose","req":{"pos":[5,5,5,0,0,0],"speed":20}})", 301);
    constexpr int kFollowing = 3;
    for (int k = 0; k < kFollowing; ++k) moves += "," + numbered(clear, 302 + k);
    const rapidjson::Document page = web(moves + "]");
    ASSERT_TRUE(page.IsObject() && page["replies"].IsArray());
    ASSERT_EQ(page["replies"].Size(), 1u + kFollowing);
    const rapidjson::Value& refused = page["replies"][0]["res"];
    EXPECT_FALSE(refused["success"].GetBool());
    EXPECT_EQ(text(refused, "error"), "The motion command controller refused the move: see the error list");
    int endedByTheStop = 0;
    for (rapidjson::SizeType k = 1; k <= kFollowing; ++k) {
        const rapidjson::Value& res = page["replies"][k]["res"];
        if (res["success"].GetBool()) continue;  // the stop had ended already
        EXPECT_NE(text(res, "error"), "") << "move " << k << " failed without its reason";
        if (text(res, "error") == "Safety stop 1 is active") ++endedByTheStop;
    }
    std::printf("[ figure   ] moves the refusal's stop 1 ended: %d of %d\n", endedByTheStop, kFollowing);

    // The stop passes, and the next move is carried out.
    ASSERT_TRUE(waitStopsEnded()) << armStates();
    drainErrors();
    const std::shared_ptr<Task> next = taskByName("movej", clear);
    ASSERT_TRUE(next);
    EXPECT_EQ(submitAndWait(next, Task::WebUI, kReadyLimit), Task::Finished) << describe(drainErrors()) << armStates();
}

// A move the planner takes on and then cannot go on with (a line to a pose
// 3 m further out, which it finds out of reach on its way) raises the
// planner's record and asks for a stop 1: its reply names the planner,
// where it named only that stop before; the stop passes and the next move
// is carried out.
TEST_F(BlockingReasonsEndToEndTest, AMoveThePlannerEndsOnItsWaySaysWhy) {
    ASSERT_TRUE(waitStopsEnded()) << armStates();
    const std::string clear = R"({"task":"movej","id":321,"block":true,"req":{"pos":[0,-0.3,1.2,0.3,1.2,0],)"
                              R"("speed":50}})";
    const std::string forward = R"({"task":"calKine","id":322,"block":true,"req":{"type":0,)"
                                R"("joint":[0,-0.3,1.2,0.3,1.2,0],"tcp":[0,0,0,0,0,0],"wobj":[0,0,0,0,0,0]}})";
    const rapidjson::Document start = web("[" + clear + "," + forward + "]");
    ASSERT_TRUE(start.IsObject() && start["replies"].IsArray() && start["replies"].Size() == 2u);
    ASSERT_TRUE(start["replies"][0]["res"]["success"].GetBool()) << text(start["replies"][0]["res"], "error");
    const rapidjson::Value& pose = start["replies"][1]["res"]["cartesian"];
    ASSERT_TRUE(pose.IsArray() && pose.Size() == 6u);
    std::string far;
    for (rapidjson::SizeType k = 0; k < 6; ++k)
        far += (k ? "," : "") + std::to_string(pose[k].GetDouble() + (k == 0 ? 3.0 : 0.0));
    drainErrors();
    const rapidjson::Document page =
        web(R"([{"task":"movel","id":323,"block":true,"req":{"pos":[)" + far + R"(],"speed":0.1}}])");
    ASSERT_TRUE(page.IsObject() && page["replies"].IsArray() && page["replies"].Size() == 1u);
    const rapidjson::Value& res = page["replies"][0]["res"];
    EXPECT_FALSE(res["success"].GetBool());
    EXPECT_EQ(text(res, "error"), "The motion planner ended the move in error: see the error list");
    bool planned = false;
    for (const RCError& e : drainErrors()) planned = planned || e.code == 0x00030002u;
    EXPECT_TRUE(planned) << "the planner's \"Single move error\" record";

    ASSERT_TRUE(waitStopsEnded()) << armStates();
    const rapidjson::Document back = web("[" + clear + "]");
    ASSERT_TRUE(back.IsObject() && back["replies"].IsArray() && back["replies"].Size() == 1u);
    EXPECT_TRUE(back["replies"][0]["res"]["success"].GetBool()) << text(back["replies"][0]["res"], "error");
}

// Force-control mode held twice (from the page, then over RPC) ends with
// one fc_stop: the stop answers 4, the page's mode answers, the RPC one has
// ended and the mode is off. The second mode used to wait for good on the
// restart the first had already settled, and the stop with it.
TEST_F(BlockingReasonsEndToEndTest, OneStopEndsForceControlStartedTwice) {
    const rapidjson::Document r = rpc("force_pair", std::to_string(g_web));
    ASSERT_TRUE(r.IsObject() && r.HasMember("sensor_on"));
    EXPECT_TRUE(r["sensor_on"]["success"].GetBool());
    EXPECT_TRUE(r["active"].GetBool()) << "the page's mode started";
    EXPECT_EQ(integer(r, "second_state"), Task::Running) << "the RPC mode held beside it";
    EXPECT_EQ(integer(r, "fc_stop"), Task::Finished) << "the stop answers";
    ASSERT_TRUE(r["page_mode"].IsObject()) << "the page's mode answered";
    EXPECT_TRUE(r["page_mode"]["success"].GetBool()) << text(r["page_mode"], "error");
    EXPECT_NE(integer(r, "second_state_after"), Task::Running);
    EXPECT_NE(integer(r, "second_state_after"), Task::Paused);
    EXPECT_FALSE(r["active_after"].GetBool()) << "the mode is off";
    EXPECT_TRUE(r["sensor_off"]["success"].GetBool());
}

// Queue conveyor tracking started twice (a program's over the command port,
// then the page's): the page's answers with the reason it is refused, the
// program's goes on tracking, and the program's stop ends it with the
// arm's set-point let go.
TEST_F(BlockingReasonsEndToEndTest, QueueConveyorTrackingStartedTwiceIsRefusedWithItsReason) {
    const std::string home = s_->run.home().path();
    brix::test::writeText(home + "/project/project_1/program/queue_track.lua",
                          "q_conveyor_track({conv_index=0, conv_base={0,0,0,0,0,0}, track_time=1, mode=0})\n");
    // Conveyor 0 in use, standing still and without a sensor: the tracking
    // waits for an object that never comes.
    const std::string configure =
        R"({"task":"qConvConfigTask","id":1,"req":{"conv_index":0,"conv_active":%s,"using_encoder":false,)"
        R"("conv_speed":0,"digital_input_channel":255}})";
    const auto configured = [&](bool active) {
        std::string request = configure;
        request.replace(request.find("%s"), 2, active ? "true" : "false");
        const rapidjson::Document d = web("[" + request + "]");
        return d.IsObject() && d["replies"].IsArray() && d["replies"].Size() == 1 &&
               d["replies"][0]["res"]["success"].GetBool();
    };
    ASSERT_TRUE(configured(true));
    EXPECT_EQ(reply(command(R"j(["run(queue_track.lua)"])j"), 0), "run start");
    ASSERT_TRUE(waitUntil([] { return GlobalValue::s_data_robot.queueConveyorTrackingActive; },
                          std::chrono::seconds(10)))
        << "the program's tracking started" << describe(drainErrors());

    const rapidjson::Document page = web(R"([{"task":"qConvTask","id":2,"req":{"conv_index":1}}])");
    ASSERT_TRUE(page.IsObject() && page["replies"].IsArray() && page["replies"].Size() == 1);
    const rapidjson::Value& res = page["replies"][0]["res"];
    EXPECT_FALSE(res["success"].GetBool());
    EXPECT_EQ(text(res, "error"), "conveyor tracking is already active");
    EXPECT_TRUE(GlobalValue::s_data_robot.queueConveyorTrackingActive) << "the program's still tracks";
    EXPECT_EQ(GlobalValue::s_state_program.load(), ProgramValues::kProgramRunning) << "the program runs on";

    EXPECT_EQ(reply(command(R"j(["stop"])j"), 0), "stop success");
    EXPECT_TRUE(waitUntil(
        [] {
            return !GlobalValue::s_data_robot.queueConveyorTrackingActive &&
                   GlobalValue::s_state_program.load() == ProgramValues::kProgramStopped;
        },
        std::chrono::seconds(10)))
        << "tracking and the program ended" << describe(drainErrors());
    const CoordinateQControl* queue = GlobalValue::s_coord_q_control.load();
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->commandFold().current(), CommandFold::kIdle) << "the arm's set-point let go";
    EXPECT_TRUE(configured(false)) << "out of use again, as the start left it";
    (void)drainErrors();
}

// Conveyor tracking of the one kind from a program over the command port,
// then of the other kind from the page: the two trackers would write the
// same offsets of the arm, so the page's answers with the reason it is
// refused and its tracker stays unstarted, the program's goes on tracking,
// and the program's stop ends it with the arm's set-point let go.
TEST_F(BlockingReasonsEndToEndTest, ConveyorTrackingOfTheOtherKindIsRefusedWithItsReason) {
    const std::string home = s_->run.home().path();
    // Conveyor 0 in use, standing still and without a sensor: the queue
    // tracking waits for an object that never comes.
    const auto configured = [&](bool active) {
        const rapidjson::Document d =
            web(std::string(R"([{"task":"qConvConfigTask","id":1,"req":{"conv_index":0,"conv_active":)") +
                (active ? "true" : "false") +
                R"(,"using_encoder":false,"conv_speed":0,"digital_input_channel":255}}])");
        return d.IsObject() && d["replies"].IsArray() && d["replies"].Size() == 1 &&
               d["replies"][0]["res"]["success"].GetBool();
    };
    const auto encoderTracks = [] { return GlobalValue::s_data_robot.conveyorTrackingActive; };
    const auto queueTracks = [] { return GlobalValue::s_data_robot.queueConveyorTrackingActive; };
    struct OtherKindCase {
        const char* name;
        const char* program;  // the kind the program tracks with
        bool (*programTracks)();
        const char* page;  // the other kind, from the page
        bool (*pageTracks)();
    } const cases[] = {
        {"queue program, encoder page",
         "q_conveyor_track({conv_index=0, conv_base={0,0,0,0,0,0}, track_time=1, mode=0})\n", queueTracks,
         R"([{"task":"conv","id":2,"req":{}}])", encoderTracks},
        // A belt standing still whose trigger input never comes.
        {"encoder program, queue page",
         "conveyor_track({conv_base={0,0,0,0,0,0}, conv_type=1, conv_direction1={0.5,0,0,0,0,0},"
         " using_encoder=false, conv_direction2={0.9,0,0,0,0,0}, conv_speed=0, encoder_revolution=0.001,"
         " track_distance=0.4, limit_distance=0.8, digital_input_channel=2, wait_delay_time=0,"
         " wait_delay_distance=0})\n",
         encoderTracks, R"([{"task":"qConvTask","id":2,"req":{"conv_index":0}}])", queueTracks},
    };
    ASSERT_TRUE(configured(true));
    for (const OtherKindCase& c : cases) {
        SCOPED_TRACE(c.name);
        brix::test::writeText(home + "/project/project_1/program/other_kind.lua", c.program);
        EXPECT_EQ(reply(command(R"j(["run(other_kind.lua)"])j"), 0), "run start");
        ASSERT_TRUE(waitUntil(c.programTracks, std::chrono::seconds(10)))
            << "the program's tracking started" << describe(drainErrors());

        const rapidjson::Document page = web(c.page);
        ASSERT_TRUE(page.IsObject() && page["replies"].IsArray() && page["replies"].Size() == 1);
        const rapidjson::Value& res = page["replies"][0]["res"];
        EXPECT_FALSE(res["success"].GetBool());
        EXPECT_EQ(text(res, "error"), "conveyor tracking is already active");
        EXPECT_FALSE(c.pageTracks()) << "the page's tracker is not stepped";
        EXPECT_TRUE(c.programTracks()) << "the program's still tracks";
        EXPECT_EQ(GlobalValue::s_state_program.load(), ProgramValues::kProgramRunning) << "the program runs on";

        EXPECT_EQ(reply(command(R"j(["stop"])j"), 0), "stop success");
        EXPECT_TRUE(waitUntil(
            [&c] {
                return !c.programTracks() && !c.pageTracks() &&
                       GlobalValue::s_state_program.load() == ProgramValues::kProgramStopped;
            },
            std::chrono::seconds(10)))
            << "tracking and the program ended" << describe(drainErrors());
        const CoordinateControl6* encoder = GlobalValue::s_coord_control.load();
        const CoordinateQControl* queue = GlobalValue::s_coord_q_control.load();
        ASSERT_NE(encoder, nullptr);
        ASSERT_NE(queue, nullptr);
        EXPECT_EQ(encoder->commandFold().current(), CommandFold::kIdle) << "the arm's set-point let go";
        EXPECT_EQ(queue->commandFold().current(), CommandFold::kIdle);
    }
    EXPECT_TRUE(configured(false)) << "out of use again, as the start left it";
    (void)drainErrors();
}

// Jogs the channels pass on and the motion controller cannot plan (an axis
// outside the six, a type it does not know, 3 of them one RPC accepts):
// refused with the record that says why, "Single move error: Invalid
// setting parameter", which get_last_error reads after RPC's 6 and the
// page's reply points to; both were refused without a word before. A jog
// that comes while the refusal's stop 1 holds names the stop, and the
// next jog is carried out.
// A page's queue conveyor configuration with numbers the tracker would not
// follow (a belt or one encoder count a cycle faster than the tool may move,
// points and distances that are no finite millimetres) is refused with the
// reason naming its key, before anything is kept; so are texts and
// integers out of range where numbers are wanted. The page is served on and
// a configuration within the bounds is taken.
TEST_F(BlockingReasonsEndToEndTest, AQueueConveyorConfigurationTheTrackerCannotFollowIsRefusedWithItsReason) {
    CoordinateQControl* queue = GlobalValue::s_coord_q_control.load();
    const RobotModel* model = GlobalValue::s_robot_model.load();
    ASSERT_NE(queue, nullptr);
    ASSERT_NE(model, nullptr);
    ASSERT_GT(model->tcpSpeedLimit, 0.0);
    // The tool speed the planner keeps, m/s.
    const double fastest =
        std::min(10.0, std::max(model->tcpSpeedLimit - model->tcpSpeedTolerance, model->tcpSpeedTolerance));
    // In use, so that what were kept would also be stepped every cycle.
    const auto request = [](const std::string& req, bool active = true) {
        return std::string(R"({"task":"qConvConfigTask","id":1,"req":{"conv_index":0,"conv_active":)") +
               (active ? "true," : "false,") + req + "}}";
    };
    const auto number = [](double v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", v);
        return std::string(text);
    };
    // The configuration the refused ones must leave in place: marked by its
    // limit distance.
    const std::string kept = request(R"("using_encoder":false,"conv_speed":0,"limit_distance":0.077)", false);
    ASSERT_TRUE(page(kept).first);
    ASSERT_TRUE(waitUntil([&] { return queue->postedConfig(0).limitDistance == 77.0; }, std::chrono::seconds(1)));
    std::string longList = "[";
    for (int k = 0; k < 100000; ++k) longList += k == 0 ? "1e308" : ",1e308";
    longList += "]";
    const struct Case {
        const char* name;
        std::string req;
        const char* reason;  // a part of the "error"
    } cases[] = {
        {"a belt at 1e308 m/s", R"("using_encoder":false,"conv_speed":1e308)", "conv_speed is faster than the tool"},
        {"a belt at -1e308 m/s", R"("using_encoder":false,"conv_speed":-1e308)", "conv_speed is faster than the tool"},
        {"a belt just past the tool's speed", R"("using_encoder":false,"conv_speed":)" + number(fastest * 1.001),
         "conv_speed is faster than the tool"},
        {"an encoder count of 1e308 m", R"("using_encoder":true,"encoder_revolution":1e308)", "encoder_revolution"},
        {"an encoder count of -1e308 m", R"("using_encoder":true,"encoder_revolution":-1e308)", "encoder_revolution"},
        {"a point 1e308 m away", R"("conv_direction1":[1e308,0,0,0,0,0])", "conv_direction1 is not a finite pose"},
        {"a point of 100,000 values", R"("conv_direction2":)" + longList, "conv_direction2 is not a finite pose"},
        {"a window start at 1e308 m", R"("queue_track_distance":1e308)", "queue_track_distance is not a finite"},
        {"a window of -1e308 m", R"("start_window_width":-1e308)", "start_window_width is not a finite"},
        {"a limit of 1e308 m", R"("limit_distance":1e308)", "limit_distance is not a finite"},
        {"a sensor keep of 1e308 m", R"("sync_keep":1e308)", "sync_keep is not a finite"},
        {"a separation of -1e308 m", R"("sync_separation":-1e308)", "sync_separation is not a finite"},
        {"a circle centre 1e308 m away",
         R"("conv_type":2,"conv_direction1":[0.5,0,0,0,0,0],"conv_direction2":[0,0.5,0,0,0,0],)"
         R"("conv_direction3":[-0.5,0,0,0,0,0],"circle_center":[0,0,1e308])",
         "circle_center is not a finite point"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [ok, error] = page(request(c.req));
        EXPECT_FALSE(ok);
        EXPECT_TRUE(has(error, c.reason)) << error;
    }
    // What the reader refuses is answered "Task parse error", the one text
    // pages know; the record the page is sent names the key.
    const Case unread[] = {
        {"a speed given as a text", R"("conv_speed":"fast")", "\"conv_speed\" is not a number"},
        {"a point holding a text", R"("conv_direction1":[0,0,"x",0,0,0])", "\"conv_direction1\" holds a value"},
        {"an index of 2^31", R"("conv_index":2147483648)", "\"conv_index\" is not a 32-bit integer"},
        {"an index of 2^63", R"("conv_index":9223372036854775808)", "\"conv_index\" is not a 32-bit integer"},
        {"a counter width of 2^63-1", R"("encoder_bit_number":9223372036854775807)",
         "\"encoder_bit_number\" is not a 32-bit integer"},
    };
    for (const Case& c : unread) {
        SCOPED_TRACE(c.name);
        (void)drainErrors();
        const auto [ok, error] = page(request(c.req));
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, "Task parse error");
        const auto details = [](const std::vector<RCError>& got) {
            std::string said;
            for (const RCError& e : got)
                if (std::string(e.message) == "Task parse error") said += std::string(e.detail) + "\n";
            return said;
        };
        const std::string said = details(drainErrorsUntil(
            [&](const std::vector<RCError>& got) { return has(details(got), c.reason); }, std::chrono::seconds(5)));
        EXPECT_TRUE(has(said, c.reason)) << said;
    }
    // The index's own refusal, on a request otherwise sound.
    {
        const auto [ok, error] = page(R"({"task":"qConvConfigTask","id":1,"req":{"conv_index":-1}})");
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, "conv_index outside 0 to 3");
    }
    // Nothing kept: the step has the marked configuration too.
    const ConveyorQConfigParam posted = queue->postedConfig(0);
    EXPECT_EQ(posted.limitDistance, 77.0);
    EXPECT_EQ(posted.convSpeed, 0.0);
    EXPECT_EQ(posted.convType, 1);
    EXPECT_FALSE(posted.usingEncoder);
    EXPECT_TRUE(CoordinateControl6::finitePose(posted.convDirection1));

    // Within the bounds: taken.
    ASSERT_TRUE(page(request(R"("using_encoder":false,"conv_speed":)" + number(fastest * 0.999), false)).first);
    EXPECT_TRUE(waitUntil([&] { return queue->postedConfig(0).convSpeed == fastest * 0.999 * 1000.0; },
                          std::chrono::seconds(1)));
    // A second client is served, and conveyor 0 stands still out of use again.
    EXPECT_TRUE(page(kept).first);
    (void)drainErrors();
}

TEST_F(BlockingReasonsEndToEndTest, AJogTheControllerRefusesSaysWhy) {
    const char* rpcJogs[] = {"2 99", "3 0"};  // type, axis
    for (const char* jog : rpcJogs) {
        ASSERT_TRUE(waitStopsEnded()) << armStates();
        const rapidjson::Document r = rpc("jog", jog);
        EXPECT_EQ(integer(r, "jog"), Task::Error) << jog;
        EXPECT_TRUE(has(text(r, "error"), "[0x00030002]Single move error:Invalid setting parameter")) << jog << ": "
                                                                                                    << text(r, "error");
        EXPECT_EQ(state(r, "state", 0), kRobotEnabled) << "a refusal changes nothing";
    }
    const auto stepJog = [](int id, int type, int axis) {
        return R"({"task":"moveJog","id":)" + std::to_string(id) + R"(,"req":{"type":)" + std::to_string(type) +
               R"(,"dir":1,"axis":)" + std::to_string(axis) +
               R"(,"speed":20,"ref":0,"use_step":true,"step_j":0.01,"step_l":0.001}})";
    };
    struct PageCase {
        int type, axis;
    };
    const PageCase pageJogs[] = {{2, 99}, {7, 0}, {1, -1}};
    int id = 400;
    for (const PageCase& c : pageJogs) {
        ASSERT_TRUE(waitStopsEnded()) << armStates();
        id += 2;
        const rapidjson::Document page = web("[" + stepJog(id - 1, c.type, c.axis) + "," + stepJog(id, 2, 0) + "]");
        ASSERT_TRUE(page.IsObject() && page["replies"].IsArray() && page["replies"].Size() == 2);
        const rapidjson::Value& refused = page["replies"][0]["res"];
        EXPECT_FALSE(refused["success"].GetBool()) << c.type << " " << c.axis;
        EXPECT_EQ(text(refused, "error"), MoveTaskRun::kRefusedByController) << c.type << " " << c.axis;
        // The jog sent behind the refused one may be ended by the refusal's
        // stop 1 or by the stop reaction of the refusal's record: it says
        // which.
        const rapidjson::Value& next = page["replies"][1]["res"];
        if (!next["success"].GetBool()) {
            const std::string why = text(next, "error");
            EXPECT_TRUE(why == "Safety stop 1 is active" || why == MoveTaskRun::kStoppedByErrorRecord) << why;
        }
    }
    ASSERT_TRUE(waitStopsEnded()) << armStates();
    const rapidjson::Document after = web("[" + stepJog(++id, 2, 0) + "]");
    ASSERT_TRUE(after.IsObject() && after["replies"].IsArray() && after["replies"].Size() == 1);
    EXPECT_TRUE(after["replies"][0]["res"]["success"].GetBool()) << text(after["replies"][0]["res"], "error");
}

// Power and drive steps and a shutdown that fail after the admission answer
// the page with the reason their record gives (or, for the shutdown a box
// without a power board cannot finish, the board's silence): an enable with
// a brake released, the same through the combined power-on and enable, a
// brake or servo-parameter request for a joint the arm lacks. All answered
// "error": "" before. The arm then comes up again over RPC.
TEST_F(BlockingReasonsEndToEndTest, APowerOrDriveStepThatFailsSaysWhy) {
    const std::string brake = "Robot enable fail: Brake deactive detected, please activate all brakes before enable "
                              "operation";
    struct Case {
        const char* request;
        std::string reason;  // empty: carried out
    };
    const Case cases[] = {
        {R"({"task":"disable"})", ""},
        {R"({"task":"brakeControl","req":{"num":0,"target_mode":true}})", ""},
        {R"({"task":"enable"})", brake},
        {R"({"task":"powerOnAndEnable"})", brake},
        {R"({"task":"brakeControl","req":{"num":0,"target_mode":false}})", ""},
        {R"({"task":"brakeControl","req":{"num":99,"target_mode":true}})", "Brake control error: Invalid joint number"},
        {R"({"task":"uploadServoParameter","req":{"axis_num":99,"id":1}})",
         "Set servo parameter fail: Invalid joint number"},
        {R"({"task":"applyServoParameter","req":{"axis_num":-1}})", "Apply servo parameter fail: Invalid joint number"},
        {R"({"task":"enable"})", ""},
        {R"({"task":"disable"})", ""},
        {R"({"task":"shutdown"})", "Cannot receive feedback command"},
    };
    std::string requests = "[";
    int id = 500;
    for (const Case& c : cases) {
        std::string request = c.request;
        request.insert(1, "\"id\":" + std::to_string(++id) + ",");
        requests += (requests.size() > 1 ? "," : "") + request;
    }
    const rapidjson::Document page = web(requests + "]");
    ASSERT_TRUE(page.IsObject() && page["replies"].IsArray());
    ASSERT_EQ(page["replies"].Size(), std::size(cases));
    for (rapidjson::SizeType k = 0; k < std::size(cases); ++k) {
        const rapidjson::Value& res = page["replies"][k]["res"];
        EXPECT_EQ(res["success"].GetBool(), cases[k].reason.empty()) << cases[k].request;
        EXPECT_EQ(text(res, "error"), cases[k].reason) << cases[k].request;
    }
    EXPECT_FALSE(GlobalValue::s_shutdown.load()) << "nothing was halted";
    const rapidjson::Document up = rpc("up");
    EXPECT_EQ(integer(up, "enable"), Task::Finished) << "the arm serves again";
}

// A disable beside a running program while the arm is in simulation: its
// first step, the switch out of simulation, needs a stopped program, so
// the disable answers with that switch's reason (it answered "error": ""
// before); the arm stays enabled in simulation. Once the program is
// stopped the arm leaves simulation again.
TEST_F(BlockingReasonsEndToEndTest, ADisableInSimulationBesideARunningProgramSaysWhy) {
    const std::string home = s_->run.home().path();
    brix::test::writeText(home + "/project/project_1/program/sim_wait.lua", "while true do sleep_ms(20) end\n");
    ASSERT_TRUE(page(R"({"task":"switchSimulation","id":1,"req":{"mode":true}})").first) << describe(drainErrors());
    ASSERT_TRUE(GlobalValue::s_data_robot.simulation);
    EXPECT_EQ(reply(command(R"j(["run(sim_wait.lua)"])j"), 0), "run start");
    ASSERT_TRUE(waitUntil([] { return GlobalValue::s_state_program.load() == ProgramValues::kProgramRunning; },
                          std::chrono::seconds(10)))
        << describe(drainErrors());

    const auto [disabled, why] = page(R"({"task":"disable","id":2})");
    EXPECT_FALSE(disabled);
    EXPECT_EQ(why, "Robot must in Stopped state");
    EXPECT_EQ(GlobalValue::s_state_robot.load(), kRobotEnabled) << "the arm stays enabled";
    EXPECT_TRUE(GlobalValue::s_data_robot.simulation) << "and in simulation";
    // The switch's record pauses the program (its reaction); it is not ended.
    EXPECT_NE(GlobalValue::s_state_program.load(), ProgramValues::kProgramStopped);

    EXPECT_EQ(reply(command(R"j(["stop"])j"), 0), "stop success");
    EXPECT_TRUE(waitUntil([] { return GlobalValue::s_state_program.load() == ProgramValues::kProgramStopped; },
                          std::chrono::seconds(10)))
        << describe(drainErrors());
    EXPECT_TRUE(page(R"({"task":"switchSimulation","id":3,"req":{"mode":false}})").first);
    EXPECT_FALSE(GlobalValue::s_data_robot.simulation) << "out of simulation again";
    EXPECT_EQ(GlobalValue::s_state_robot.load(), kRobotEnabled);
    (void)drainErrors();
}

// A resume of a paused program whose "before_resume" hook fails: refused
// with the reason of the hook's record (it answered "error": "" before);
// the program stays paused until it is stopped.
TEST_F(BlockingReasonsEndToEndTest, AResumeItsHookRefusesSaysWhy) {
    const std::string home = s_->run.home().path();
    brix::test::writeText(home + "/project/project_1/program/hook_wait.lua", "while true do sleep_ms(20) end\n");
    // Kept out of the project's document (tag 1).
    ASSERT_TRUE(page(R"({"task":"addHookFun","id":1,"req":{"name":"why_resume","type":"before_resume","path":"",)"
                     R"("text":"local x = nil + 1","sync":true,"use_file":false,"tag":1}})")
                    .first);
    EXPECT_EQ(reply(command(R"j(["run(hook_wait.lua)"])j"), 0), "run start");
    ASSERT_TRUE(waitUntil([] { return GlobalValue::s_state_program.load() == ProgramValues::kProgramRunning; },
                          std::chrono::seconds(10)))
        << describe(drainErrors());
    EXPECT_TRUE(page(R"({"task":"pause","id":2})").first);
    ASSERT_TRUE(waitUntil([] { return GlobalValue::s_state_program.load() == ProgramValues::kProgramPaused; },
                          std::chrono::seconds(10)))
        << describe(drainErrors());

    const auto [resumed, why] = page(R"({"task":"resume","id":3})");
    EXPECT_FALSE(resumed);
    EXPECT_EQ(why, "bgscript error: (why_resume)line:1: attempt to perform arithmetic on a nil value");
    EXPECT_EQ(GlobalValue::s_state_program.load(), ProgramValues::kProgramPaused) << "the program stays paused";

    EXPECT_TRUE(page(R"({"task":"removeHookFun","id":4,"req":{"name":"why_resume"}})").first);
    EXPECT_EQ(reply(command(R"j(["stop"])j"), 0), "stop success");
    EXPECT_TRUE(waitUntil([] { return GlobalValue::s_state_program.load() == ProgramValues::kProgramStopped; },
                          std::chrono::seconds(10)))
        << describe(drainErrors());
    EXPECT_TRUE(HookEventManagement::getInstance()->findHookEvent("before_resume").empty());
    (void)drainErrors();
}

// The page's servo-parameter requests on a joint file that does not read
// (moved away here) answer with the reason of the file record they raised
// (once its composed text, code and all), and a drive read of an id the joint's servo list lacks says that the
// parameter does not match; all answered "error": "" before. With the file
// back it reads again.
TEST_F(BlockingReasonsEndToEndTest, AServoParameterRequestThatFailsSaysWhy) {
    std::string joint;
    ASSERT_TRUE(jointFilePath(1, joint));
    const std::string away = joint + ".away";
    const std::string before = brix::test::readText(joint);
    std::filesystem::rename(joint, away);
    const rapidjson::Document unread = web(
        R"([{"id":601,"task":"writeServoParameter","req":{"axis_num":1,"id":9,"qFmt":0,"value":1}},)"
        R"({"id":602,"task":"readServoParameter","req":{"axis_num":1,"id":9}},)"
        R"({"id":603,"task":"getServoConfigQfmt","req":{"axis_num":1,"id":9}},)"
        R"({"id":604,"task":"uploadServoParameter","req":{"axis_num":1,"id":9}}])");
    std::filesystem::rename(away, joint);
    ASSERT_TRUE(unread.IsObject() && unread["replies"].IsArray());
    ASSERT_EQ(unread["replies"].Size(), 4u);
    const std::string name = std::filesystem::path(joint).filename().string();
    for (const rapidjson::Value& r : unread["replies"].GetArray()) {
        EXPECT_FALSE(r["res"]["success"].GetBool()) << text(r, "task");
        EXPECT_EQ(text(r["res"], "error"), "Load file error: load " + name + " file fail") << text(r, "task");
    }
    EXPECT_EQ(brix::test::readText(joint), before) << "nothing was written";

    const rapidjson::Document back =
        web(R"([{"id":605,"task":"uploadServoParameter","req":{"axis_num":1,"id":50}},)"
            R"({"id":606,"task":"readServoParameter","req":{"axis_num":1,"id":9}}])");
    ASSERT_TRUE(back.IsObject() && back["replies"].IsArray());
    ASSERT_EQ(back["replies"].Size(), 2u);
    const rapidjson::Value& unlisted = back["replies"][0]["res"];
    EXPECT_FALSE(unlisted["success"].GetBool());
    EXPECT_EQ(text(unlisted, "error"), "Task Parameter mismatch");
    EXPECT_TRUE(back["replies"][1]["res"]["success"].GetBool()) << "the file reads again";
}

TEST_F(BlockingReasonsEndToEndTest, ALoadIdentificationAtGlobalSpeedZeroSaysWhy) {
    RobotModel* model = GlobalValue::s_robot_model.load();
    ASSERT_NE(model, nullptr);
    const double speed = model->globalSpeed;
    ASSERT_GT(speed, 0.0);
    RobotState* state = GlobalValue::s_robot_state.load();
    ASSERT_NE(state, nullptr);
    const auto joints = state->commandPosition;
    // Register 91 (wire address 90) is the global speed in percent.
    const auto setSpeed = [](int percent) {
        const std::string out = runPeer("modbus_client.py", std::to_string(g_modbus) +
                                                                R"( '[["write_register",90,)" +
                                                                std::to_string(percent) + "]]'");
        return out.find(R"("ok": true)") != std::string::npos;
    };
    ASSERT_TRUE(setSpeed(0));
    ASSERT_EQ(0.0, model->globalSpeed);
    const rapidjson::Document page = web(R"([{"task":"startLoadCalib","id":801}])");
    ASSERT_TRUE(setSpeed(static_cast<int>(speed)));
    ASSERT_TRUE(page.IsObject() && page["replies"].IsArray() && page["replies"].Size() == 1);
    const rapidjson::Value& res = page["replies"][0]["res"];
    EXPECT_FALSE(res["success"].GetBool());
    EXPECT_EQ(text(res, "error"), "global speed override is zero");
    EXPECT_FALSE(model->payloadIdentActive);
    for (std::size_t j = 0; j < joints.size(); ++j) EXPECT_EQ(joints[j], state->commandPosition[j]) << "joint " << j;
    EXPECT_EQ(speed, model->globalSpeed);
    (void)drainErrors();
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
