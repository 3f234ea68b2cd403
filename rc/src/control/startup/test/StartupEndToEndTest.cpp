// What a new user meets on the first start, end to end. A controller on a
// fresh copy of the template home, through its own ports and independent
// clients (python3-websocket, curl, on loopback): the start raises none of
// the errors a template home used to raise (a folder made without its
// parent, the network address of an interface this machine lacks) and the
// folders are there; a project added from the current one is exported and
// imported again (the program folder's start-up link leads into each copy
// itself) and no program list shows that link; the upload port takes
// an absolute target inside the home and refuses one outside it or leading
// out through a link; the template's block program runs from the page.
// Then the built controller as child processes: a second controller on the
// same ports reports every port it cannot bind (error record, stderr line)
// and says which front ends stayed closed in its ready line, and a clean
// stop takes each lock file with it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "ControllerProcess.h"
#include "EndToEndSupport.h"
#include "control/base/GlobalValue.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kReadyLimit = std::chrono::seconds(60);
constexpr auto kTaskLimit = std::chrono::seconds(30);
constexpr auto kProgramLimit = std::chrono::seconds(60);
constexpr int kProgramStopped = 0;

// The system settings' ports the test's controllers serve on.
struct Ports {
    int web = 0, second = 0, app = 0, upload = 0;
    RemotePorts remote;
};

Ports readPorts(const std::string& home) {
    rapidjson::Document doc;
    doc.Parse(brix::test::readText(home + "/util/system.json").c_str());
    Ports p;
    if (!doc.IsObject() || !doc.HasMember("web") || !doc.HasMember("remote_ports")) return p;
    p.web = doc["web"]["port"].GetInt();
    p.second = doc["web"]["second_port"].GetInt();
    p.app = doc["web"]["app_port"].GetInt();
    p.upload = doc["web"]["upload_port"].GetInt();
    p.remote.command = doc["remote_ports"]["command"].GetInt();
    p.remote.feedback = doc["remote_ports"]["feedback"].GetInt();
    p.remote.capture = doc["remote_ports"]["capture"].GetInt();
    p.remote.captureDev = doc["remote_ports"]["capture_dev"].GetInt();
    return p;
}

rapidjson::Document parse(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    return doc;
}

bool succeeded(const rapidjson::Value& reply) {
    return reply.IsObject() && reply.HasMember("res") && reply["res"].IsObject() &&
           reply["res"].HasMember("success") && reply["res"]["success"].IsBool() && reply["res"]["success"].GetBool();
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The texts a start of a template home used to put into the error list.
constexpr const char* kStartErrors[] = {"Create directory error", "Change ip error", "Port cannot be opened"};

// ---- One controller on a fresh template home, shared by the cases ----

// The template's network interface ("eth0") named as one this machine
// lacks, as on a machine without eth0; nothing else of the template changes.
constexpr const char* kMissingInterface = "brixnoif0";
void nameAMissingInterface(const std::string& home) {
    editSystemSettings(home, [](rapidjson::Document& doc, rapidjson::Document::AllocatorType& a) {
        doc["local_net"]["physical"].SetString(kMissingInterface, a);
        return true;
    });
}

class FreshTemplateHomeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SuiteController::start(
            s_shared, "brix-fresh-template", [] { return s_shared->run.waitReady(kReadyLimit); },
            nameAMissingInterface);
    }
    static void TearDownTestSuite() { SuiteController::finish(s_shared); }

    const brix::test::TempDir& home() { return s_shared->run.home(); }
    int webPort() { return readPorts(home().path()).web; }
    std::string client(const std::string& args) {
        return runPeer("startup_client.py", std::to_string(webPort()) + " " + args);
    }

    // curl's answer to an upload of `content` as `fileName` to `target`.
    std::string upload(const std::string& target, const std::string& fileName, const std::string& content) {
        const std::string source = home().path() + "/../" + fileName + ".upload";
        EXPECT_TRUE(brix::test::writeText(source, content));
        const std::string command = "curl -s --max-time 60 -F 'file=@" + source + "' -F 'fileName=" + fileName +
                                    "' -F 'target=" + target + "' -F unpack=false http://127.0.0.1:" +
                                    std::to_string(readPorts(home().path()).upload) + "/upload 2>&1";
        std::string out;
        (void)runShell(command, out);
        ::unlink(source.c_str());
        return out;
    }

    static SuiteController* s_shared;
};
SuiteController* FreshTemplateHomeTest::s_shared = nullptr;

TEST_F(FreshTemplateHomeTest, TheStartRaisesNoErrorOfItsOwnAndMakesItsFolders) {
    ASSERT_TRUE(s_shared->ready);
    // What a user sees: the page's error list.
    const rapidjson::Document reply = parse(client("errors"));
    ASSERT_TRUE(reply.IsObject() && reply["lists"].IsArray());
    for (const auto& list : reply["lists"].GetArray())
        for (const auto& line : list.GetArray())
            for (const char* text : kStartErrors)
                EXPECT_EQ(std::string(line.GetString()).find(text), std::string::npos) << line.GetString();
    // Every record the start raised, also those the list has no room for.
    for (const RCError& e : drainErrors())
        for (const char* text : kStartErrors)
            EXPECT_EQ(std::string(e.message).find(text), std::string::npos) << e.compose();

    for (const char* folder : {"update/project_update", "project/project_1/workcell/mesh/external",
                               "project/project_1/plugins", "plugins_custom", "topology", "logs/diagnosis"})
        EXPECT_TRUE(isFolder(home().file(folder))) << folder;
    const std::string log = ProcessLog::text(home().path());
    // The simulation leaves the machine's network alone and says so.
    EXPECT_NE(log.find(std::string("Change ip: simulation, this machine has no interface \"") + kMissingInterface),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("][info]Robot System Ready\n"), std::string::npos) << "every front end listens:\n" << log;
}

TEST_F(FreshTemplateHomeTest, ACopiedProjectGoesOutAndComesBackThroughAnArchive) {
    ASSERT_TRUE(s_shared->ready);
    const std::string out = client("projects '" + home().path() + "'");
    const rapidjson::Document reply = parse(out);
    ASSERT_TRUE(reply.IsObject()) << out;
    for (const char* step : {"add", "export", "import", "projects", "programs"})
        EXPECT_TRUE(succeeded(reply[step])) << step << ": " << out;
    EXPECT_TRUE(isFolder(home().file("project/imported/program")));
    // Each copy's link leads into the copy itself.
    for (const char* project : {"copied", "imported"}) {
        SCOPED_TRACE(project);
        const std::string folder = home().file(std::string("project/") + project);
        std::error_code ec;
        EXPECT_EQ(std::filesystem::read_symlink(folder + "/program/.__plugins", ec).string(), "../plugins");
        EXPECT_EQ(std::filesystem::canonical(folder + "/program/.__plugins", ec),
                  std::filesystem::canonical(folder + "/plugins", ec));
    }
    const rapidjson::Value& programs = reply["programs"]["res"]["list"];
    ASSERT_TRUE(programs.IsArray()) << out;
    bool sample = false;
    for (const auto& entry : programs.GetArray()) {
        EXPECT_STRNE(entry["name"].GetString(), ".__plugins") << out;
        sample = sample || std::string(entry["name"].GetString()) == "sample.lua";
    }
    EXPECT_TRUE(sample) << out;
}

TEST_F(FreshTemplateHomeTest, TheUploadPortTakesAnAbsoluteTargetInsideTheHomeOnly) {
    ASSERT_TRUE(s_shared->ready);
    std::filesystem::create_directories(home().file("run/dist"));
    const brix::test::TempDir outside("brix-upload-outside");
    ASSERT_EQ(::symlink(outside.path().c_str(), home().file("run/away").c_str()), 0);
    struct Case {
        const char* name;
        std::string target;
        std::string reply;
        std::string written;  // the file that holds the content afterwards, or empty
    } const cases[] = {
        {"absolute inside the home", home().file("run/dist/"), "done", home().file("run/dist/abs.txt")},
        {"relative inside the home", "run/dist/", "done", home().file("run/dist/abs.txt")},
        {"absolute outside the home", outside.path() + "/", "fail", ""},
        {"absolute through a link that leads out", home().file("run/away/"), "fail", ""},
        {"absolute with dot-dot out of the home", home().path() + "/run/../../", "fail", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(home().file("run/dist/abs.txt").c_str());
        EXPECT_EQ(upload(c.target, "abs.txt", c.name), c.reply);
        if (!c.written.empty()) {
            EXPECT_EQ(brix::test::readText(c.written), c.name);
        } else {
            EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
            EXPECT_FALSE(std::filesystem::exists(home().file("run/dist/abs.txt")));
            EXPECT_FALSE(std::filesystem::exists(home().path() + "/../abs.txt"));
        }
    }
}

TEST_F(FreshTemplateHomeTest, TheTemplatesBlockProgramRunsFromThePage) {
    ASSERT_TRUE(s_shared->ready);
    const UiHeartbeat heartbeat;
    auto submit = [](const char* name) {
        const std::shared_ptr<Task> task = taskByName(name);
        return task ? submitAndWait(task, Task::WebUI, kTaskLimit) : -2;
    };
    ASSERT_TRUE(powerOnAndEnable(submit)) << describe(drainErrors()) << armStates();

    drainErrors();
    Recorder recorder;
    ASSERT_TRUE(waitPublishing(recorder));
    const std::string out = client("blocks program/sample_blocks.jspf");
    const rapidjson::Document reply = parse(out);
    ASSERT_TRUE(reply.IsObject()) << out;
    EXPECT_TRUE(succeeded(reply["run"])) << out;
    bool listed = false;
    for (const auto& entry : reply["programs"]["res"]["list"].GetArray())
        listed = listed || std::string(entry["name"].GetString()) == "sample_blocks.jspf";
    EXPECT_TRUE(listed) << out;

    // It runs to its end by itself (at real-time factor 0 faster than a
    // look at its output would see), without an error, through its side
    // target and back to its first one (rad).
    EXPECT_TRUE(waitUntil([] { return GlobalValue::s_state_program.load() == kProgramStopped; }, kProgramLimit))
        << armStates();
    const Joints first{0.0, 0.0, 1.5708, 0.0, 1.5708, 0.0};
    const Joints side{0.5236, -0.2618, 1.309, 0.0, 1.5708, 0.0};
    const Joints end = commandAtRest(recorder, std::chrono::seconds(5));
    double nearestSide = 1e9;
    for (const Sample& sample : recorder.since(0))
        nearestSide = std::min(nearestSide, jointDistance(sample.command, side));
    EXPECT_LT(nearestSide, 1e-4) << "the side target was reached";
    EXPECT_LT(jointDistance(end, first), 1e-4) << "back at the first target";
    const std::vector<RCError> errors = drainErrors();
    EXPECT_TRUE(errors.empty()) << describe(errors);
    // The logger writes on a thread of its own: the run's end line may reach
    // the file a moment after the program state says stopped.
    const std::string kEnded = "finish:RunProgramTask:value{name:program/sample_blocks.jspf";
    std::string log;
    waitUntilWall(
        [&] {
            log = ProcessLog::text(home().path());
            return log.find(kEnded) != std::string::npos;
        },
        std::chrono::milliseconds(10000));
    const std::size_t ended = log.find(kEnded);
    ASSERT_NE(ended, std::string::npos) << log;
    EXPECT_NE(log.substr(ended, log.find('\n', ended) - ended).find(",taskState:4,"), std::string::npos)
        << "the run finished: " << log.substr(ended, 300);
}

// ---- The built controller as child processes ----

// A home copied from the template whose servers take the ports of `ports`
// (fresh ones when null).
void makeHome(const brix::test::TempDir& home, const Ports* ports) {
    std::filesystem::copy(std::string(BRIX_SOURCE_DIR) + "/rc/home-template", home.path(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    if (ports == nullptr) {
        giveOwnServerPorts(home.path());
        return;
    }
    editSystemSettings(home.path(), [ports](rapidjson::Document& doc, rapidjson::Document::AllocatorType& a) {
        rapidjson::Value web(rapidjson::kObjectType);
        web.AddMember("port", ports->web, a);
        web.AddMember("second_port", ports->second, a);
        web.AddMember("app_port", ports->app, a);
        web.AddMember("upload_port", ports->upload, a);
        doc.RemoveMember("web");
        doc.AddMember("web", web, a);
        setRemotePorts(doc, ports->remote);
        return true;
    });
}

TEST(SecondControllerTest, PortsThatCannotBeBoundAreReportedAndACleanStopTakesTheLockFile) {
    // The children's own RPC and Modbus ports (the shared controller above
    // has ended; these are fresh).
    setenv("BRIX_RPC_PORT", std::to_string(unusedLoopbackPort()).c_str(), 1);
    setenv("BRIX_MODBUS_PORT", std::to_string(unusedLoopbackPort()).c_str(), 1);
    setenv(RTT::os::Clock::kFactorEnv, kTestSimFactor, 0);
    const brix::test::TempDir logs("brix-second-logs");
    const brix::test::TempDir firstHome("brix-first-home");
    makeHome(firstHome, nullptr);
    const Ports ports = readPorts(firstHome.path());
    ASSERT_NE(ports.upload, 0);
    const brix::test::TempDir secondHome("brix-second-home");
    makeHome(secondHome, &ports);

    ControllerProcess first(firstHome.path(), logs.file("first.out"));
    ASSERT_TRUE(first.waitReady(kReadyLimit)) << first.output() << first.log();
    EXPECT_NE(first.log().find("][info]Robot System Ready\n"), std::string::npos) << first.log();
    EXPECT_NE(first.output().find("brixcore: Robot System Ready\n"), std::string::npos) << first.output();

    ControllerProcess second(secondHome.path(), logs.file("second.out"));
    ASSERT_TRUE(second.waitReady(kReadyLimit)) << second.output() << second.log();
    const std::string rpc = std::getenv("BRIX_RPC_PORT");
    const std::string modbus = std::getenv("BRIX_MODBUS_PORT");
    const std::vector<std::string> closed = {
        "websocket " + std::to_string(ports.web),
        "websocket " + std::to_string(ports.second),
        "command port " + std::to_string(ports.remote.command),
        "status port " + std::to_string(ports.remote.feedback),
        "capture port " + std::to_string(ports.remote.capture),
        "capture device port " + std::to_string(ports.remote.captureDev),
        "Modbus TCP " + modbus,
        "app websocket " + std::to_string(ports.app),
        "RPC " + rpc,
        "HTTP upload " + std::to_string(ports.upload),
    };
    const std::string log = second.log();
    const std::string output = second.output();
    // The ready line, in the process log and on the terminal.
    const std::string ready = "Robot System Ready; front ends closed: ";
    const auto lineOf = [](const std::string& text, const std::string& start) {
        const std::size_t at = text.find(start);
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };
    const std::string logged = lineOf(log, "][info]" + ready);
    const std::string printed = lineOf(output, "brixcore: " + ready);
    ASSERT_FALSE(logged.empty()) << log;
    ASSERT_FALSE(printed.empty()) << output;
    for (const std::string& frontEnd : closed) {
        SCOPED_TRACE(frontEnd);
        EXPECT_NE(logged.find(" " + frontEnd), std::string::npos) << logged;
        EXPECT_NE(printed.find(" " + frontEnd), std::string::npos) << printed;
        // The error record as the process log has it, and the terminal line.
        EXPECT_NE(log.find("]Port cannot be opened:" + frontEnd + "."), std::string::npos) << log;
        EXPECT_NE(output.find("brixcore: " + frontEnd + " cannot be opened ("), std::string::npos) << output;
    }
    EXPECT_TRUE(first.running()) << "the first controller keeps serving";

    // A clean stop (SIGTERM) ends each with 0 and takes its lock file.
    for (ControllerProcess* c : {&second, &first}) EXPECT_EQ(c->stop(), 0);
    // What a stop cancels itself (the accept each browser port holds for
    // the next peer) is no failed connection on the terminal.
    for (ControllerProcess* c : {&second, &first})
        EXPECT_EQ(c->output().find("Fail handler"), std::string::npos) << c->output();
    for (const brix::test::TempDir* home : {&firstHome, &secondHome})
        EXPECT_FALSE(std::filesystem::exists(home->file(".brixcore.lock"))) << home->path();
}

// The start's log pruning packs a process log a stopped controller left
// unpacked; a tar that never ends (here a stand-in first in the PATH) must
// not hold the operator's stop: SIGTERM ends the packing and the controller,
// and the file stays whole with no archive beside it.
TEST(StopWhilePackingTest, ASigtermEndsTheControllerWhileTheStartsPackingHangs) {
    setenv("BRIX_RPC_PORT", std::to_string(unusedLoopbackPort()).c_str(), 1);
    setenv("BRIX_MODBUS_PORT", std::to_string(unusedLoopbackPort()).c_str(), 1);
    setenv(RTT::os::Clock::kFactorEnv, kTestSimFactor, 0);
    const brix::test::TempDir tools("brix-hung-tar");
    const std::string pids = tools.file("pids");
    // a sleep no other program on the machine runs
    const std::string mark = "987653";
    ASSERT_TRUE(
        brix::test::writeText(tools.file("tar"), "#!/bin/sh\necho $$ >> '" + pids + "'\nexec sleep " + mark + "\n"));
    ASSERT_EQ(::chmod(tools.file("tar").c_str(), 0755), 0);
    const brix::test::TempDir logs("brix-hung-tar-logs");
    const brix::test::TempDir home("brix-hung-tar-home");
    makeHome(home, nullptr);
    std::tm yesterday{};
    const std::time_t now = std::time(nullptr);
    ::localtime_r(&now, &yesterday);
    yesterday.tm_mday -= 1;
    yesterday.tm_hour = 12;
    yesterday.tm_isdst = -1;
    std::mktime(&yesterday);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &yesterday);
    const std::string left = home.file(std::string("logs/process_logger_") + date);
    ASSERT_TRUE(brix::test::writeText(left, "left unpacked\n"));

    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (tools.path() + ":" + path).c_str(), 1);
    ControllerProcess controller(home.path(), logs.file("controller.out"));
    setenv("PATH", path.c_str(), 1);
    const auto packing = [&] { return !brix::test::readText(pids).empty(); };
    const auto until = std::chrono::steady_clock::now() + kReadyLimit;
    while (!packing() && controller.running() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(packing()) << controller.output();

    const int code = controller.stop();
    const long tar = std::stol(brix::test::readText(pids));
    const std::string cmdline = brix::test::readText("/proc/" + std::to_string(tar) + "/cmdline");
    if (code == -1 && cmdline.find(mark) != std::string::npos) ::kill(static_cast<pid_t>(tar), SIGKILL);
    EXPECT_EQ(code, 0) << controller.output();
    EXPECT_EQ(cmdline.find(mark), std::string::npos) << "the stand-in tar still runs";
    EXPECT_EQ(brix::test::readText(left), "left unpacked\n");
    EXPECT_FALSE(std::filesystem::exists(left + ".tar.gz"));
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
