// The cloud connector end to end on the simulated arm, in simulated time,
// against a real MQTT broker (mosquitto, started here on a free loopback
// port with password authentication) and its command-line clients as the
// cloud service. The connector is configured through the settings files the
// start-up reads (<util>/cloudMqttV2.json, <util>/cloudVarListV2.json).
//
// What is checked: the connection carries the session's options (keep-alive
// 20 s, clean session, the account, the last will on <sn>/client/info/
// disconnect, a fresh 25-character client id each time) as the broker logs
// them; every command topic is subscribed in order under the serial number;
// a request on <sn>/server/require/getVarListConfig is answered on
// <sn>/client/response/getVarListConfig with this home's push settings, a
// position request with its id (also one whose answer is more than the
// socket takes at once), and the broadcast object-store topic reaches the
// connector; the status topics (device information, keep-alive,
// statistics) reach a subscriber under the serial number, and the
// statistics' spacing in keep-alive passes follows the send interval the
// server sets, one of years taken as an hour (logged), a new interval acting
// while the pause of the long one runs; the cloud tasks sent through the
// websocket reach the broker as their request topics and answer the
// browser, and the two that move
// files do it against a loopback object store (the transfer tests' https
// peer, which recomputes every signature) with the account the service
// announced over MQTT: the package arrives whole, the backup arrives; the
// server's own project request is answered with the archive in the store,
// a request for a missing project sends nothing and says so, a backup of a
// missing project is refused with error 300, the logs of a past day arrive
// with the process log's archives of that day, a diagnosis request without
// a name leaves its archive with only the 15 newest earlier ones of the
// connector's naming, and an update answer is kept
// in the connection settings file, while one whose version passes the size
// a settings document may be read with is refused and leaves the file as it
// was; forced update answers of one version after another leave only the
// newest package staged, and a project list of megabytes one bounded log
// line; commands of 100 MiB are dropped on arrival, unanswered, the drops
// logged at most once a second; the push settings in force sent again do
// not write the settings file again;
// with the broker gone the controller goes on (tasks end, simulated time
// runs) and the connector reconnects when the broker is back; neither the
// broker password nor the user name is in any file of the home but the
// settings file, which is private, and neither they nor the object store's
// secret is in any published message.
// And, with the built controller as a child process pointed at a broker that
// never serves (one that accepts and stays silent, one that answers the
// CONNECT and then neither reads nor answers, one that never releases its
// QoS 2 deliveries), SIGTERM still ends the process with status 0 promptly,
// its log saying which of the connector's threads it left inside the call to
// the broker; one that refuses every connection in its CONNACK leaves the
// refusal's reason in the log once.
//
// The steps that wait on the broker's command-line clients, the browser-side
// client and the object store, whose own work the controller answers in
// little simulated time, run the controller at wall pace (PeerPace); the
// status passes, the broker's absence and the reconnections, which take
// simulated seconds, run as fast as the machine can.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "ControllerProcess.h"
#include "common/JsonParse.h"
#include "EndToEndSupport.h"
#include "control/channels/cloud/CloudHandler.h"
#include "control/base/GlobalValue.h"
#include "control/filesystem/UpdateParam.h"
#include "control/task/RobotService.h"
#include "control/task/Task.h"
#include "FileScope.h"

extern char** environ;

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kReadyLimit = std::chrono::seconds(50);
constexpr auto kLinkLimit = std::chrono::seconds(600);  // simulated; the wall guard bounds it too
constexpr auto kTaskLimit = std::chrono::seconds(60);
constexpr const char* kSn = "SIM000001";  // the home template's robot_sn.json
constexpr const char* kUser = "brix-cloud-user";
constexpr const char* kPassword = "Kx81-broker-pw";
constexpr const char* kOssSecret = "oss-Secret-7731";
constexpr const char* kOssId = "oss-id-e2e";
constexpr const char* kOssBucket = "e2e-bucket";

// The session as the broker lists it: MQTT 3.1.1 (p2), or 3.1 (p1) where the
// library's default falls back to it, a clean session, keep-alive 20 s and
// the account's user.
const std::regex kSessionOptions(std::string("p[12], c1, k20, u'") + kUser + "'");

int g_port = 0;
int g_web_port = 0;
int g_store_port = 0;
std::string g_dir;  // the broker's folder (config, password file, log)

// A program of our own, started directly with its arguments; its output to
// a file. Ended by its own pid.
class Child {
public:
    bool start(const std::vector<std::string>& args, const std::string& output) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int r = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (r != 0) pid_ = -1;
        return pid_ > 0;
    }
    int stop() {
        if (pid_ <= 0) return -1;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }
    // Until it has ended by itself (bounded); true when it exited with 0.
    bool waitExit() {
        int status = 0;
        const bool ended = waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(600));
        if (ended) pid_ = -1;
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    ~Child() { stop(); }

private:
    pid_t pid_ = -1;
};

std::string brokerLog() { return brix::test::readText(g_dir + "/broker.log"); }

void writeBrokerConfig() {
    std::ofstream conf(g_dir + "/broker.conf");
    conf << "listener " << g_port << " 127.0.0.1\n"
         << "allow_anonymous false\n"
         << "password_file " << g_dir << "/passwd\n"
         << "log_dest file " << g_dir << "/broker.log\n"
         << "log_type all\n"
         << "connection_messages true\n"
         << "persistence false\n"
         << "user root\n";
}

// The broker log's "running" lines: one per broker start.
std::size_t brokerStarts() {
    std::size_t n = 0;
    const std::string log = brokerLog();
    for (std::size_t at = log.find("running"); at != std::string::npos; at = log.find("running", at + 1)) ++n;
    return n;
}

bool startBroker(Child& broker) {
    PeerPace pace;
    // Counted before the child runs: a broker quick to start would otherwise
    // have its own line counted as an earlier one's.
    const std::size_t runs = brokerStarts();
    if (!broker.start({"/usr/sbin/mosquitto", "-c", g_dir + "/broker.conf"}, g_dir + "/broker.out")) return false;
    // Listening once it says so in its log.
    return waitUntil([runs] { return brokerStarts() > runs; }, std::chrono::seconds(600));
}

// The home's cloud settings: the broker on loopback with its account.
void prepareCloud(const std::string& home) {
    const std::string mqtt = home + "/util/cloudMqttV2.json";
    {
        std::ofstream out(mqtt);
        out << R"({"update":false,"version":"","mqtt_address":"tcp://127.0.0.1:)" << g_port
            << R"(","mqtt_clientid":"sn","mqtt_username":")" << kUser << R"(","mqtt_pwd":")" << kPassword
            << R"(","mqtt_connect":true})";
    }
    ::chmod(mqtt.c_str(), 0644);  // as an installer might leave it
    std::ofstream(home + "/util/cloudVarListV2.json")
        << R"({"freq":7,"ri":{"push":1},"si":{"push":1,"robot_state":1,"power_peek":1,"joint_tem":1},)"
        << R"("e":{"push":1,"error_log":1},"update":1})";
    ASSERT_TRUE(setWebPort(home, g_web_port));
}

// One mosquitto_pub as the cloud service; `message` its options naming the
// payload.
int publishAsServer(const std::string& topic, const std::vector<std::string>& message) {
    PeerPace pace;
    Child pub;
    std::vector<std::string> args{"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(g_port), "-u",
                                  kUser, "-P", kPassword, "-t", topic};
    args.insert(args.end(), message.begin(), message.end());
    if (!pub.start(args, g_dir + "/pub.out")) return -1;
    // It ends by itself once sent.
    return pub.waitExit() ? 0 : -1;
}

int serverPublishes(const std::string& topic, const std::string& payload) {
    return publishAsServer(topic, {"-m", payload});
}

// The client ids the broker saw connect with the account, in order, and the
// options of each as the broker lists them ("p2, c1, k20, u'...'").
struct Connection {
    std::string id;
    std::string options;
};
std::vector<Connection> connections() {
    std::vector<Connection> out;
    static const std::regex kLine("New client connected from 127\\.0\\.0\\.1:\\d+ as (\\S+) \\(([^)]*)\\)");
    const std::string log = brokerLog();
    for (auto it = std::sregex_iterator(log.begin(), log.end(), kLine); it != std::sregex_iterator(); ++it) {
        out.push_back({(*it)[1].str(), (*it)[2].str()});
    }
    return out;
}

std::vector<std::string> subscriptionsOf(const std::string& id) {
    std::vector<std::string> out;
    std::istringstream in(brokerLog());
    std::string line;
    const std::string mark = ": " + id + " 0 ";
    while (std::getline(in, line)) {
        const std::size_t at = line.find(mark);
        if (at != std::string::npos) out.push_back(line.substr(at + mark.size()));
    }
    return out;
}

// The payloads the subscriber printed for `topic`, in arrival order (one
// line each; the indented answers' continuation lines are skipped).
std::vector<std::string> payloadsOn(const std::string& subscriberOut, const std::string& topic) {
    std::vector<std::string> out;
    std::istringstream in(brix::test::readText(subscriberOut));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(topic + " ", 0) == 0) out.push_back(line.substr(topic.size() + 1));
    }
    return out;
}

// Keep-alive messages between the last two statistics messages that arrived
// after the first `skip` lines of the subscriber's output; -1 until two have.
int keepAlivesBetweenStatistics(const std::string& subscriberOut, std::size_t skip) {
    const std::string keepAlive = std::string(kSn) + "/client/info/dataUp ";
    const std::string statistics = std::string(kSn) + "/client/info/statisticalInfo ";
    std::istringstream in(brix::test::readText(subscriberOut));
    std::string line;
    std::vector<int> gaps;
    int count = 0;
    bool seen = false;
    for (std::size_t n = 0; std::getline(in, line); ++n) {
        if (n < skip) continue;
        if (line.rfind(keepAlive, 0) == 0) ++count;
        if (line.rfind(statistics, 0) == 0) {
            if (seen) gaps.push_back(count);
            seen = true;
            count = 0;
        }
    }
    return gaps.size() >= 2 ? gaps.back() : -1;
}

std::size_t lineCount(const std::string& path) {
    const std::string text = brix::test::readText(path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Asks for the push settings until the answer is seen by the subscriber
// (the subscriber may need a moment to be subscribed); bounded.
bool answersPushSettings(const std::string& subscriberOut, std::size_t answersBefore) {
    PeerPace pace;  // the subscriber, once subscribed, sees the answer at once
    const std::string response = std::string(kSn) + "/client/response/getVarListConfig";
    for (int i = 0; i < 50; ++i) {
        if (serverPublishes(std::string(kSn) + "/server/require/getVarListConfig", "{}") != 0) return false;
        if (waitUntil([&] { return countOf(brix::test::readText(subscriberOut), response) > answersBefore; },
                      std::chrono::seconds(5)))
            return true;
    }
    return false;
}

// The status topics under the serial number, and the send interval the
// server sets: the statistics go out every k-th pass, k = 3 at the file's
// 7 s and 12 at 1 s, so k keep-alive messages come between two of them (the
// last in the statistics' own pass, which sends its keep-alive first).
void statusTopicsAndInterval(const std::string& subOut) {
    const std::string s = kSn;
    ASSERT_TRUE(waitUntil([&] { return keepAlivesBetweenStatistics(subOut, 0) >= 0; }, kLinkLimit))
        << brix::test::readText(subOut);
    EXPECT_EQ(keepAlivesBetweenStatistics(subOut, 0), 3);
    EXPECT_EQ(payloadsOn(subOut, s + "/client/info/dataUp").front(), "{}");
    const std::string statistics = payloadsOn(subOut, s + "/client/info/statisticalInfo").front();
    rapidjson::Document doc;
    doc.Parse(statistics.c_str());
    ASSERT_TRUE(doc.IsObject()) << statistics;
    // "power_peek" is switched on too, but the box measures no power: only
    // measured figures are sent.
    EXPECT_EQ(doc.MemberCount(), 2u) << statistics;
    EXPECT_TRUE(doc["robot_state"].IsInt());
    EXPECT_FALSE(doc.HasMember("power_peek")) << statistics;
    ASSERT_TRUE(doc["joint_tem"].IsArray());
    EXPECT_EQ(doc["joint_tem"].Size(), 6u);

    ASSERT_EQ(serverPublishes(s + "/server/info/interval", R"({"time":1})"), 0);
    ASSERT_TRUE(
        waitUntil([] { return CloudHandler::cloudList().front()->publisher().sendInterval() == 1; }, kLinkLimit));
    const std::size_t after = lineCount(subOut);
    ASSERT_TRUE(waitUntil([&] { return keepAlivesBetweenStatistics(subOut, after) >= 0; }, kLinkLimit))
        << brix::test::readText(subOut);
    EXPECT_EQ(keepAlivesBetweenStatistics(subOut, after), 12);
}

// A send interval of 68 years from a hostile or mistaken server is taken as
// the hour the connector's log queue may wait, with the reason in the log;
// replaced by the server's 1 s while the publisher already pauses for it,
// the status messages come back at the new pace, not after the old pause.
void aLongIntervalIsBoundedAndGivesWayToTheNextOne(const std::string& subOut, const std::string& home) {
    const std::string s = kSn;
    const std::string keepAlive = s + "/client/info/dataUp";
    ASSERT_EQ(serverPublishes(s + "/server/info/interval", R"({"time":2147483647})"), 0);
    ASSERT_TRUE(waitUntil([] { return CloudHandler::cloudList().front()->publisher().sendInterval() != 1; },
                          kLinkLimit));
    EXPECT_EQ(CloudHandler::cloudList().front()->publisher().sendInterval(), 3600);
    EXPECT_TRUE(waitUntilWall(
        [&] {
            return ProcessLog::text(home).find("Cloud send interval of 2147483647 s taken as 3600 s") !=
                   std::string::npos;
        },
        kDiskWallLimit))
        << ProcessLog::text(home).substr(0, 4096);
    // Past the 1 s pause that was running: the long one runs now.
    const auto taken = Clock::now();
    ASSERT_TRUE(waitUntil([&] { return Clock::now() - taken > std::chrono::seconds(5); }, kLinkLimit));
    const std::size_t paused = payloadsOn(subOut, keepAlive).size();
    ASSERT_EQ(serverPublishes(s + "/server/info/interval", R"({"time":1})"), 0);
    ASSERT_TRUE(
        waitUntil([] { return CloudHandler::cloudList().front()->publisher().sendInterval() == 1; }, kLinkLimit));
    EXPECT_TRUE(waitUntil([&] { return payloadsOn(subOut, keepAlive).size() >= paused + 3; }, kLinkLimit))
        << brix::test::readText(subOut);
}

// A position request whose id is megabytes, as any client of the broker may
// send: the answer echoes the id, more than the socket takes at once, so the
// library must go on writing it out while the answer waits. It arrives
// whole, and the connector goes on answering.
void anAnswerLargerThanTheSocketTakes(const std::string& subOut) {
    const std::string s = kSn;
    const std::string id(8u << 20, 'q');
    const std::string request = g_dir + "/position-request.json";
    ASSERT_TRUE(brix::test::writeText(request, "{\"id\":\"" + id + "\"}"));
    ASSERT_EQ(publishAsServer(s + "/server/require/position", {"-f", request}), 0);
    const std::string answer = s + "/client/response/position {\"id\":\"" + id + "\",\"position_info\":[";
    EXPECT_TRUE(waitUntil([&] { return brix::test::readText(subOut).find(answer) != std::string::npos; },
                          kLinkLimit));
    ASSERT_TRUE(answersPushSettings(subOut, countOf(brix::test::readText(subOut),
                                                    s + "/client/response/getVarListConfig")))
        << brix::test::readText(subOut).substr(0, 4096);
}

// The cloud tasks as the browser sends them: the requests reach the broker
// on their topics under the serial number; with the object store's account
// announced, the download brings the package whole to its place and the
// backup's archive reaches the store, as its report says.
void cloudTasksThroughTheWebsocket(const std::string& subOut, const std::string& home) {
    // Wall-paced throughout: the broker's clients, the browser-side client,
    // the object store and the transfers.
    PeerPace pace;
    const std::string s = kSn;
    std::string package(70 * 1024 + 5, '\0');
    for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>((i * 29 + i / 97) & 0xFF);
    ASSERT_TRUE(brix::test::writeText(g_dir + "/store/objects/packages/v4.3.2.update", package));
    ASSERT_EQ(serverPublishes(s + "/server/info/ossAddress",
                              std::string(R"({"AccessKeyId":")") + kOssId + R"(","AccessKeySecret":")" + kOssSecret +
                                  R"(","Endpoint":"localhost:)" + std::to_string(g_store_port) +
                                  R"(","BucketName":")" + kOssBucket + "\"}"),
              0);
    ASSERT_TRUE(waitUntil(
        [] {
            std::lock_guard<std::mutex> lock(GlobalValue::oss_server_para_mutex);
            return GlobalValue::oss_server_para.bucketName == kOssBucket;
        },
        kLinkLimit));
    {
        // The package an update answer would name.
        std::lock_guard<std::mutex> lock(GlobalValue::oss_server_para_mutex);
        GlobalValue::oss_server_para.objectName = "packages/v4.3.2.update";
    }
    const std::string reply = runPeer("cloud_client.py", std::to_string(g_web_port) + " tasks project_1");
    rapidjson::Document doc;
    doc.Parse(reply.c_str());
    ASSERT_TRUE(doc.IsObject()) << reply;
    EXPECT_TRUE(doc["info"]["res"]["success"].GetBool()) << reply;
    EXPECT_TRUE(doc["info"]["res"]["connect"].GetBool()) << reply;
    EXPECT_EQ(std::string(doc["info"]["res"]["ip"].GetString()), "tcp://127.0.0.1:" + std::to_string(g_port));
    for (const char* key : {"recover", "check", "list", "backup"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(doc[key]["res"]["success"].GetBool()) << reply;
    }
    EXPECT_TRUE(doc["download"]["res"]["success"].GetBool()) << reply;
    EXPECT_EQ(brix::test::readText(home + "/update/version_update/update.tar.gz"), package);

    struct Expected {
        const char* topic;
        const char* payload;  // null: checked below
    };
    const Expected expected[] = {
        {"/client/require/recoverProjectName", R"({"project_name":"SIM000001/cell1.tar.gz"})"},
        {"/client/require/checkUpdate", R"({"check_update":true})"},
        {"/client/require/getProjectList", R"({"recover_project":true})"},
        {"/client/require/backupProject", nullptr},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.topic);
        ASSERT_TRUE(waitUntil([&] { return !payloadsOn(subOut, s + e.topic).empty(); }, kLinkLimit))
            << brix::test::readText(subOut);
        const std::string payload = payloadsOn(subOut, s + e.topic).back();
        if (e.payload != nullptr) {
            EXPECT_EQ(payload, e.payload);
        } else {
            std::smatch name;
            ASSERT_TRUE(std::regex_match(payload, name,
                                         std::regex(R"re(\{"success":true,"name":"(SIM000001/project_1#)re"
                                                    R"re(\d{4}-\d{2}-\d{2}-\d{2}_\d{2}_\d{2}\.tar\.gz)"\})re")))
                << payload;
            EXPECT_TRUE(std::filesystem::is_regular_file(g_dir + "/store/objects/projects_backup/" + name[1].str()))
                << name[1].str();
        }
    }
}

// The server's own requests over the broker, with the account announced.
void serverRequestsOverTheBroker(const std::string& subOut, const std::string& home) {
    // Wall-paced throughout: the broker's clients, the object store, the
    // archives and the settings document written at the disk's pace.
    PeerPace pace;
    const std::string s = kSn;
    const auto lastOn = [&](const std::string& topic, std::size_t before) {
        EXPECT_TRUE(waitUntil([&] { return payloadsOn(subOut, s + topic).size() > before; }, kLinkLimit))
            << brix::test::readText(subOut);
        const std::vector<std::string> got = payloadsOn(subOut, s + topic);
        return got.size() > before ? got.back() : std::string();
    };
    std::size_t replies = payloadsOn(subOut, s + "/client/response/project").size();
    ASSERT_EQ(serverPublishes(s + "/server/require/project", R"({"name":"project_1"})"), 0);
    const std::string sent = lastOn("/client/response/project", replies);
    std::smatch name;
    ASSERT_TRUE(std::regex_match(sent, name,
                                 std::regex(R"re(\{"success":true,"name":"(SIM000001/project_1#)re"
                                            R"re(\d{4}-\d{2}-\d{2}-\d{2}_\d{2}_\d{2}\.tar\.gz)"\})re")))
        << sent;
    EXPECT_TRUE(std::filesystem::is_regular_file(g_dir + "/store/objects/projects/" + name[1].str())) << name[1].str();

    replies = payloadsOn(subOut, s + "/client/response/project").size();
    ASSERT_EQ(serverPublishes(s + "/server/require/project", R"({"name":"no_such_project"})"), 0);
    const std::string refused = lastOn("/client/response/project", replies);
    EXPECT_EQ(refused.rfind(R"({"success":false,"name":"SIM000001/no_such_project#)", 0), 0u) << refused;
    // Nothing reached the store for it: the one archive there is project_1's.
    std::size_t stored = 0;
    for (const auto& entry : std::filesystem::directory_iterator(g_dir + "/store/objects/projects/SIM000001")) {
        EXPECT_EQ(entry.path().filename().string().rfind("project_1#", 0), 0u) << entry.path();
        ++stored;
    }
    EXPECT_EQ(stored, 1u);

    const std::size_t errors = payloadsOn(subOut, s + "/client/info/error").size();
    ASSERT_EQ(serverPublishes(s + "/server/require/backupProject", R"({"project_name":"../project/project_1"})"), 0);
    const std::string error = lastOn("/client/info/error", errors);
    EXPECT_NE(error.find(R"("error_id":300,"error_detail":"Project doesn't exist")"), std::string::npos) << error;

    // The logs of a past day, the process log packed as its rolls leave it:
    // they arrive in the store with its archives, each as it lies.
    const std::vector<std::string> day = {"ec_logger_2020-02-03", "process_logger_2020-02-03.tar.gz",
                                          "process_logger_2020-02-03_1.tar.gz"};
    for (const std::string& name : day)
        ASSERT_TRUE(brix::test::writeText(home + "/logs/" + name, "content of " + name));
    replies = payloadsOn(subOut, s + "/client/response/log").size();
    ASSERT_EQ(serverPublishes(s + "/server/require/log", R"({"year":2020,"month":2,"day":3,"id":"past-day"})"), 0);
    EXPECT_EQ(lastOn("/client/response/log", replies),
              R"({"success":true,"name":"SIM000001/logZip.tar.gz","id":"past-day"})");
    const std::string logs = g_dir + "/store/objects/logs/SIM000001/logZip.tar.gz";
    std::string members;
    EXPECT_EQ(runShell("tar -tf '" + logs + "'", members), 0);
    EXPECT_EQ(members, day[0] + "\n" + day[1] + "\n" + day[2] + "\n");
    std::string packed;
    EXPECT_EQ(runShell("tar -xOf '" + logs + "' " + day[1], packed), 0);
    EXPECT_EQ(packed, "content of " + day[1]);

    ASSERT_EQ(serverPublishes(s + "/server/response/checkUpdate", R"({"update":true,"version":"9.8.7"})"), 0);
    // The connector saves its document with a backup pause and an fsync, at
    // the disk's pace: waited for in wall time.
    EXPECT_TRUE(waitUntilWall(
        [&] {
            return brix::test::readText(home + "/util/cloudMqttV2.json").find("\"9.8.7\"") != std::string::npos;
        },
        kDiskWallLimit));
}

// Diagnosis requests without a name, as any station of the broker may send
// them: each leaves its archive in the logs folder, which keeps the new one
// and the newest earlier ones of the connector's own naming, 16 in all.
void diagnosisRequestsKeepSixteenArchives(const std::string& subOut, const std::string& home) {
    PeerPace pace;  // the broker's clients, tar and the object store
    const std::string s = kSn;
    ASSERT_TRUE(brix::test::writeText(home + "/logs/diagnosis/trace.txt", "servo trace"));
    std::vector<std::string> earlier;
    for (int year = 2000; year < 2020; ++year) {
        earlier.push_back("diagnosis_log#" + std::to_string(year) + "-06-01-12_00_00.tar.gz");
        ASSERT_TRUE(brix::test::writeText(home + "/logs/" + earlier.back(), "old"));
    }
    const std::string topic = s + "/client/response/log-diagnosis";
    const std::size_t replies = payloadsOn(subOut, topic).size();
    ASSERT_EQ(serverPublishes(s + "/server/require/log-diagnosis", R"({"id":"diag-1"})"), 0);
    ASSERT_TRUE(waitUntil([&] { return payloadsOn(subOut, topic).size() > replies; }, kLinkLimit))
        << brix::test::readText(subOut);
    const std::string reply = payloadsOn(subOut, topic).back();
    std::smatch name;
    ASSERT_TRUE(std::regex_search(reply, name, std::regex(R"re("name":"SIM000001/(diagnosis_log#[^"]+)")re")))
        << reply;
    std::set<std::string> expected(earlier.begin() + 5, earlier.end());
    expected.insert(name[1].str());
    std::set<std::string> there;
    for (const auto& entry : std::filesystem::directory_iterator(home + "/logs")) {
        const std::string file = entry.path().filename().string();
        if (file.rfind("diagnosis_log#", 0) == 0) there.insert(file);
    }
    EXPECT_EQ(there, expected);
}

// Update answers whose version no package name can hold: one whose version
// alone passes the size a settings document may have when it is read (the
// message itself is past the largest the connector takes, and dropped), and
// one of a megabyte that the update handling refuses. Either way the
// connection settings stay as they were and the next start can still read
// them; the connector goes on answering.
void oversizedUpdateAnswerIsRefused(const std::string& subOut, const std::string& home) {
    // Wall-paced: the broker's clients and the refusal's log line.
    PeerPace pace;
    const std::string settings = home + "/util/cloudMqttV2.json";
    const std::string before = brix::test::readText(settings);
    ASSERT_NE(before.find("\"9.8.7\""), std::string::npos) << before;
    const std::string payload = g_dir + "/update_answer.json";
    for (const std::size_t version : {(std::size_t{64} << 20) + 1, std::size_t{1} << 20}) {
        SCOPED_TRACE(version);
        {
            std::ofstream out(payload, std::ios::binary);
            out << R"({"update":true,"version":")" << std::string(version, '9') << R"("})";
        }
        const std::string said =
            version > (std::size_t{16} << 20)
                ? " past 16777216 bytes since the last such line, the last of " +
                      std::to_string(std::filesystem::file_size(payload)) + " bytes on " + kSn +
                      "/server/response/checkUpdate"
                : "Update message refused: its version has " + std::to_string(version) + " bytes";
        ASSERT_EQ(publishAsServer(std::string(kSn) + "/server/response/checkUpdate", {"-f", payload}), 0);
        const auto grown = [&] {
            std::error_code ignored;
            return std::filesystem::file_size(settings, ignored) > before.size() + version / 2;
        };
        EXPECT_TRUE(waitUntilWall(
            [&] { return grown() || ProcessLog::text(home).find(said) != std::string::npos; }, kDiskWallLimit));
        EXPECT_NE(ProcessLog::text(home).find(said), std::string::npos);
        // Compared, not printed: the changed file would be the version itself.
        const std::string after = brix::test::readText(settings);
        EXPECT_TRUE(after == before) << "the settings now have " << after.size() << " bytes";
        UpdateParam reread;
        EXPECT_NO_THROW(reread.readFromFile(settings.c_str()));
        EXPECT_EQ(reread.mqtt().address, "tcp://127.0.0.1:" + std::to_string(g_port));
        ASSERT_TRUE(answersPushSettings(subOut, countOf(brix::test::readText(subOut),
                                                        std::string(kSn) + "/client/response/getVarListConfig")))
            << brix::test::readText(subOut);
    }
}

// Forced update answers announcing one version after another: each package
// arrives whole and replaces the one the connector downloaded before, so the
// staging folder never holds more than the newest; a download that fails
// leaves that one, and what else is staged there (the task's package, a
// package the user put there) stays.
void forcedUpdatesKeepOnlyTheNewestPackage(const std::string& home) {
    // Wall-paced: the broker's clients, the object store and the downloads.
    PeerPace pace;
    const std::string folder = home + "/update/version_update";
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    ASSERT_TRUE(brix::test::writeText(folder + "/user.updatePro", "staged by the user"));
    const std::string taskPackage = brix::test::readText(folder + "/update.tar.gz");
    ASSERT_FALSE(taskPackage.empty());
    const auto forced = [&](const std::string& version) {
        return serverPublishes(std::string(kSn) + "/server/response/checkUpdate",
                               std::string(R"({"update":true,"force":true,"version":")") + version +
                                   R"(","AccessKeyId":")" + kOssId + R"(","AccessKeySecret":")" + kOssSecret +
                                   R"(","Endpoint":"localhost:)" + std::to_string(g_store_port) +
                                   R"(","BucketName":")" + kOssBucket + R"(","ObjectName":"packages/p)" + version +
                                   "\"}");
    };
    const std::vector<std::string> versions = {"7.0.1", "7.0.2", "7.0.3"};
    for (const std::string& version : versions) {
        SCOPED_TRACE(version);
        const std::string package = "package of " + version;
        ASSERT_TRUE(brix::test::writeText(g_dir + "/store/objects/packages/p" + version, package));
        ASSERT_EQ(forced(version), 0);
        const std::string target = folder + "/v" + version + ".update";
        ASSERT_TRUE(waitUntilWall([&] { return brix::test::readText(target) == package; }, kDiskWallLimit));
    }
    const auto staged = [&] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
        return names;
    };
    const std::set<std::string> newest = {"update.tar.gz", "user.updatePro", "v7.0.3.update"};
    // The removal follows the rename at once; waited for in wall time all the same.
    EXPECT_TRUE(waitUntilWall([&] { return staged() == newest; }, kDiskWallLimit));
    EXPECT_EQ(staged(), newest);
    // The line follows the removal through the asynchronous logger.
    EXPECT_TRUE(waitUntilWall(
        [&] {
            return ProcessLog::text(home).find("Update package v7.0.2.update removed: replaced by the downloaded "
                                                  "v7.0.3.update") != std::string::npos;
        },
        kDiskWallLimit));

    // A version the store has no package for: nothing arrives, the last one stays.
    const std::size_t requests = countOf(brix::test::readText(g_dir + "/store/requests.log"), "GET ");
    ASSERT_EQ(forced("7.0.4"), 0);
    EXPECT_TRUE(waitUntilWall(
        [&] { return countOf(brix::test::readText(g_dir + "/store/requests.log"), "GET ") > requests; },
        kDiskWallLimit));
    EXPECT_EQ(staged(), newest);
    EXPECT_EQ(brix::test::readText(folder + "/v7.0.3.update"), "package of 7.0.3");
    EXPECT_EQ(brix::test::readText(folder + "/update.tar.gz"), taskPackage);
}

// A project list of some megabytes: the record for the user interface stays
// one bounded log line that still reads as a record of the list's first
// projects, and the cut is logged with the message's size.
void hugeProjectListLeavesABoundedLogLine(const std::string& subOut, const std::string& home) {
    // Wall-paced: the broker's clients and the log lines.
    PeerPace pace;
    const std::string payload = g_dir + "/project_list.json";
    constexpr std::size_t kProjects = 120000;
    std::size_t bytes = 0;
    {
        std::ofstream out(payload, std::ios::binary);
        out << R"({"id":"huge-list","project_list":[)";
        for (std::size_t i = 0; i < kProjects; ++i)
            out << (i > 0 ? "," : "") << R"({"name":"project_)" << i << R"(","version":"1.)" << i << "\"}";
        out << "]}";
        bytes = static_cast<std::size_t>(out.tellp());
    }
    ASSERT_GT(bytes, std::size_t{4} << 20);
    ASSERT_EQ(publishAsServer(std::string(kSn) + "/server/response/getProjectList", {"-f", payload}), 0);
    const std::string mark = R"([cloud]{"type":"cloudRequireProjectList")";
    std::string record;
    ASSERT_TRUE(waitUntilWall(
        [&] {
            std::istringstream in(ProcessLog::text(home));
            for (std::string line; std::getline(in, line);) {
                if (line.find(mark) != std::string::npos && line.find("huge-list") != std::string::npos)
                    record = line.substr(line.find(mark) + 7);
            }
            return !record.empty();
        },
        kDiskWallLimit));
    std::size_t longest = 0;
    std::istringstream in(ProcessLog::text(home));
    for (std::string line; std::getline(in, line);) longest = std::max(longest, line.size());
    // A log line's own prefix (time, level, name) comes on top of the bound.
    EXPECT_LE(longest, std::size_t{64 * 1024} + 256);
    rapidjson::Document doc;
    ASSERT_TRUE(v::common::parseJson(doc, record.data(), record.size()) && doc.IsObject()) << record.substr(0, 200);
    const auto& list = doc["data"]["project_list"];
    ASSERT_TRUE(list.IsArray());
    EXPECT_GT(list.Size(), 0u);
    EXPECT_LT(list.Size(), kProjects);
    EXPECT_STREQ(list[0]["name"].GetString(), "project_0");
    EXPECT_STREQ(list[list.Size() - 1]["version"].GetString(),
                 ("1." + std::to_string(list.Size() - 1)).c_str());
    EXPECT_STREQ(doc["id"].GetString(), "huge-list");
    const std::string cut = "Project list cut to its first " + std::to_string(list.Size()) + " of " +
                            std::to_string(kProjects) + " projects: the message has " + std::to_string(bytes) +
                            " bytes";
    EXPECT_TRUE(waitUntilWall([&] { return ProcessLog::text(home).find(cut) != std::string::npos; },
                              kDiskWallLimit));
    // The connector goes on answering.
    ASSERT_TRUE(answersPushSettings(subOut, countOf(brix::test::readText(subOut),
                                                    std::string(kSn) + "/client/response/getVarListConfig")))
        << brix::test::readText(subOut);
}

// Commands of 100 MiB, as any client of the broker may publish (the
// broker's default takes up to 256 MiB), one after the other: each is
// dropped as it arrives, none is answered, the drops are logged at most once
// a second of the process's time, each line with the drops it reports and
// the last one's size, and the connector goes on answering.
void oversizedCommandsAreDroppedOnArrival(const std::string& subOut, const std::string& home) {
    // Wall-paced: the broker's clients and the log lines.
    PeerPace pace;
    const std::string s = kSn;
    const std::string request = g_dir + "/huge_position.json";
    {
        std::ofstream out(request, std::ios::binary);
        out << "{\"id\":\"" << std::string(std::size_t{100} << 20, 'h') << "\"}";
    }
    const std::string bytes = std::to_string(std::filesystem::file_size(request));
    constexpr std::size_t kRepeats = 3;
    // The drop lines past the first `skip`, in order: the drops each
    // reports, the last one's size, its topic.
    struct Drop {
        std::string count, size, topic;
    };
    static const std::regex kDrop(
        "Cloud messages dropped: (\\d+) past 16777216 bytes since the last such line, the last of (\\d+) bytes on "
        "(\\S+)");
    const auto drops = [&](std::size_t skip) {
        std::vector<Drop> out;
        const std::string text = ProcessLog::text(home);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), kDrop); it != std::sregex_iterator(); ++it)
            out.push_back({(*it)[1].str(), (*it)[2].str(), (*it)[3].str()});
        out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(skip, out.size())));
        return out;
    };
    const std::size_t before = drops(0).size();
    // A second past the drop of the update answer above, so that the first
    // of these is reported at once and alone.
    const auto settled = Clock::now();
    ASSERT_TRUE(waitUntil([&] { return Clock::now() - settled > std::chrono::milliseconds(1100); }, kLinkLimit));
    const auto start = Clock::now();
    ASSERT_EQ(publishAsServer(s + "/server/require/position", {"-f", request, "--repeat", std::to_string(kRepeats)}),
              0);
    // Answered after the three, which arrived before it.
    ASSERT_TRUE(answersPushSettings(subOut, countOf(brix::test::readText(subOut),
                                                    s + "/client/response/getVarListConfig")))
        << brix::test::readText(subOut).substr(0, 4096);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(brix::test::readText(subOut).find(s + "/client/response/position {\"id\":\"hhhh"), std::string::npos);
    // The first line through the asynchronous logger.
    ASSERT_TRUE(waitUntilWall([&] { return !drops(before).empty(); }, kDiskWallLimit))
        << ProcessLog::text(home).substr(0, 4096);
    const std::vector<Drop> lines = drops(before);
    EXPECT_EQ(lines.front().count, "1");
    std::size_t reported = 0;
    for (const Drop& line : lines) {
        reported += std::stoul(line.count);
        EXPECT_EQ(line.size, bytes);
        EXPECT_EQ(line.topic, s + "/server/require/position");
    }
    EXPECT_LE(reported, kRepeats);
    EXPECT_LE(lines.size(), 1u + static_cast<std::size_t>(elapsed)) << elapsed << " s";
}

// The push settings in force, sent again and again as any station of the
// broker may: after the first save the file is not written again (each save
// syncs the file systems), and the connector goes on answering.
void repeatedPushSettingsWriteNothing(const std::string& subOut, const std::string& home) {
    PeerPace pace;  // the broker's clients
    const std::string s = kSn;
    const std::string file = home + "/util/cloudVarListV2.json";
    const std::string inForce =
        R"({"freq":1,"ri":{"push":1},"si":{"push":1,"robot_state":1,"power_peek":1,"joint_tem":1},)"
        R"("e":{"push":1,"error_log":1},"update":1})";
    const std::string answered = s + "/client/response/getVarListConfig";
    ASSERT_EQ(serverPublishes(s + "/server/response/varUpdateList", inForce), 0);
    // Messages are handled in order: the settings are in once the request
    // sent after them is answered.
    ASSERT_TRUE(answersPushSettings(subOut, countOf(brix::test::readText(subOut), answered)));
    struct stat saved {};
    ASSERT_EQ(::stat(file.c_str(), &saved), 0);
    ASSERT_EQ(publishAsServer(s + "/server/response/varUpdateList", {"-m", inForce, "--repeat", "5"}), 0);
    ASSERT_TRUE(answersPushSettings(subOut, countOf(brix::test::readText(subOut), answered)));
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, saved.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, saved.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, saved.st_mtim.tv_nsec);
    EXPECT_EQ(CloudHandler::cloudList().front()->publisher().sendInterval(), 1);
}

// "cloudSetIP" switches the link off and on again: the connector leaves and
// comes back, and announces the device after the new connection.
void reconnectThroughTheSettingsTask(const std::string& subOut) {
    const std::string s = kSn;
    const std::string address = "tcp://127.0.0.1:" + std::to_string(g_port);
    const std::size_t devicesBefore = payloadsOn(subOut, s + "/client/info/deviceInfo").size();
    std::string reply =
        runPeerAtWallPace("cloud_client.py", std::to_string(g_web_port) + " setip " + address + " false");
    EXPECT_NE(reply.find(R"("success": true)"), std::string::npos) << reply;
    ASSERT_TRUE(waitUntil([] { return !GlobalValue::s_cloudstate.load(); }, kLinkLimit));
    reply = runPeerAtWallPace("cloud_client.py", std::to_string(g_web_port) + " setip " + address + " true");
    EXPECT_NE(reply.find(R"("success": true)"), std::string::npos) << reply;
    ASSERT_TRUE(waitUntil([] { return GlobalValue::s_cloudstate.load(); }, kLinkLimit));
    ASSERT_TRUE(waitUntil([&] { return payloadsOn(subOut, s + "/client/info/deviceInfo").size() > devicesBefore; },
                          kLinkLimit))
        << brix::test::readText(subOut);
    rapidjson::Document doc;
    const std::string device = payloadsOn(subOut, s + "/client/info/deviceInfo").back();
    doc.Parse(device.c_str());
    ASSERT_TRUE(doc.IsObject()) << device;
    EXPECT_EQ(std::string(doc["arm_sn"].GetString()), s);
    EXPECT_TRUE(doc["box_sn"].IsString());
    EXPECT_TRUE(doc["type"].IsString());
    EXPECT_EQ(std::string(doc["version"].GetString()), GlobalValue::s_softwareVersion);
    EXPECT_EQ(doc.MemberCount(), 4u);
}

TEST(CloudEndToEnd, ConnectsSubscribesAnswersSurvivesTheBrokerAndReconnects) {
    brix::test::TempDir brokerDir("cloudbroker");
    g_dir = brokerDir.path();
    g_port = unusedLoopbackPort();
    ASSERT_GT(g_port, 0);
    g_web_port = unusedLoopbackPort();
    ASSERT_GT(g_web_port, 0);
    writeBrokerConfig();
    {
        Child passwd;
        ASSERT_TRUE(passwd.start({"/usr/bin/mosquitto_passwd", "-b", "-c", g_dir + "/passwd", kUser, kPassword},
                                 g_dir + "/passwd.out"));
        ASSERT_TRUE(passwd.waitExit()) << brix::test::readText(g_dir + "/passwd.out");
    }
    Child broker;
    ASSERT_TRUE(startBroker(broker)) << brokerLog() << brix::test::readText(g_dir + "/broker.out");
    // The object store, with a CA of its own that the connector is told of
    // before any of its threads runs.
    std::filesystem::create_directories(g_dir + "/store");
    ::setenv(CloudTransfers::kCaFileVariable, (g_dir + "/store/ca.pem").c_str(), 1);
    Child store;
    ASSERT_TRUE(store.start({"/usr/bin/python3", std::string(BRIX_SOURCE_DIR) +
                                                     "/rc/src/control/channels/cloud/test/peers/object_store_peer.py",
                             g_dir + "/store", kOssBucket, kOssId, kOssSecret},
                            g_dir + "/store.out"));
    ASSERT_TRUE(waitUntil([] { return std::atoi(brix::test::readText(g_dir + "/store.out").c_str()) > 0; },
                          std::chrono::seconds(600)));
    g_store_port = std::atoi(brix::test::readText(g_dir + "/store.out").c_str());

    ControllerRun run("cloud_e2e", prepareCloud);
    ASSERT_TRUE(run.waitReady(kReadyLimit));
    ASSERT_TRUE(waitUntil([] { return GlobalValue::s_cloudstate.load(); }, kLinkLimit)) << brokerLog();

    // The session's options, as the broker saw them.
    std::vector<Connection> seen = connections();
    ASSERT_EQ(seen.size(), 1u) << brokerLog();
    EXPECT_TRUE(std::regex_match(seen[0].options, kSessionOptions)) << seen[0].options;
    EXPECT_TRUE(std::regex_match(seen[0].id, std::regex("[A-Za-z0-9]{25}"))) << seen[0].id;
    EXPECT_TRUE(std::regex_search(brokerLog(), std::regex(std::string("Will message specified \\(0 bytes\\) "
                                                                        "\\(r0, q0\\)\\.\n\\d+: \t") +
                                                            kSn + "/client/info/disconnect")))
        << brokerLog();

    // Its subscriptions, in order, under the serial number.
    const std::string s = kSn;
    const std::vector<std::string> expected = {
        s + "/server/response/varUpdateList", s + "/server/require/log",
        s + "/server/require/project", s + "/server/response/checkUpdate",
        s + "/server/info/softwareUpdate", s + "/server/response/getProjectList",
        s + "/server/response/recoverProjectFile", s + "/server/require/projectList",
        s + "/server/require/backupProject", s + "/server/info/recoverProjectFile",
        s + "/server/info/ossAddress", s + "/server/require/log-diagnosis-list",
        s + "/server/require/log-diagnosis", s + "/server/info/interval",
        "all/server/info/ossAddress", s + "/server/response/backupProject",
        s + "/server/require/position", s + "/server/require/getVarListConfig",
    };
    ASSERT_TRUE(waitUntil([&] { return subscriptionsOf(seen[0].id).size() >= expected.size(); }, kLinkLimit));
    EXPECT_EQ(subscriptionsOf(seen[0].id), expected);

    // A request topic is routed and answered with this home's push settings.
    const std::string subOut = g_dir + "/sub.out";
    auto subscriber = std::make_unique<Child>();
    ASSERT_TRUE(subscriber->start({"/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(g_port), "-u",
                                   kUser, "-P", kPassword, "-v", "-t", s + "/client/#"},
                                  subOut));
    ASSERT_TRUE(answersPushSettings(subOut, 0)) << brix::test::readText(subOut);
    const std::string answer = brix::test::readText(subOut);
    EXPECT_NE(answer.find(s + "/client/response/getVarListConfig {\n    \"freq\": 7,"), std::string::npos) << answer;
    // The broadcast topic reaches the object-store parameters; a position
    // request is answered with its id.
    {
        PeerPace pace;
        ASSERT_EQ(serverPublishes("all/server/info/ossAddress", R"({"Endpoint":"e2e-endpoint"})"), 0);
        EXPECT_TRUE(waitUntil(
            [] {
                std::lock_guard<std::mutex> lock(GlobalValue::oss_server_para_mutex);
                return GlobalValue::oss_server_para.endpoint == "e2e-endpoint";
            },
            kLinkLimit));
        ASSERT_EQ(serverPublishes(s + "/server/require/position", R"({"id":"p-17"})"), 0);
        EXPECT_TRUE(waitUntil(
            [&] {
                return brix::test::readText(subOut).find(s + "/client/response/position {\"id\":\"p-17\",\"position_info\":[") !=
                       std::string::npos;
            },
            kLinkLimit))
            << brix::test::readText(subOut);
    }

    statusTopicsAndInterval(subOut);
    aLongIntervalIsBoundedAndGivesWayToTheNextOne(subOut, run.home().path());
    anAnswerLargerThanTheSocketTakes(subOut);
    cloudTasksThroughTheWebsocket(subOut, run.home().path());
    serverRequestsOverTheBroker(subOut, run.home().path());
    diagnosisRequestsKeepSixteenArchives(subOut, run.home().path());
    oversizedUpdateAnswerIsRefused(subOut, run.home().path());
    forcedUpdatesKeepOnlyTheNewestPackage(run.home().path());
    hugeProjectListLeavesABoundedLogLine(subOut, run.home().path());
    oversizedCommandsAreDroppedOnArrival(subOut, run.home().path());
    repeatedPushSettingsWriteNothing(subOut, run.home().path());
    reconnectThroughTheSettingsTask(subOut);
    // The object store's secret, once received, is in no published message.
    ASSERT_EQ(serverPublishes(s + "/server/info/ossAddress", std::string(R"({"AccessKeySecret":")") + kOssSecret + "\"}"),
              0);
    EXPECT_TRUE(waitUntil(
        [] {
            std::lock_guard<std::mutex> lock(GlobalValue::oss_server_para_mutex);
            return GlobalValue::oss_server_para.accessKeySecret == kOssSecret;
        },
        kLinkLimit));
    const auto secretSeen = Clock::now();
    // A few more passes go out meanwhile.
    EXPECT_TRUE(waitUntil([&] { return Clock::now() - secretSeen > std::chrono::seconds(5); }, kLinkLimit));
    subscriber.reset();
    for (const char* secret : {kPassword, kUser, kOssSecret}) {
        EXPECT_EQ(brix::test::readText(subOut).find(secret), std::string::npos) << secret;
    }

    // The broker goes: the connector notices, the controller goes on.
    broker.stop();
    ASSERT_TRUE(waitUntil([] { return !GlobalValue::s_cloudstate.load(); }, kLinkLimit));
    const auto before = Clock::now();
    auto list = taskByName("getAccountList", R"({"task":"getAccountList","id":1})");
    ASSERT_TRUE(list);
    EXPECT_EQ(submitAndWait(list, Task::WebUI, kTaskLimit), Task::Finished);
    // Connection attempts are made against the closed port meanwhile; the
    // process clock and the cycles are not held by them.
    EXPECT_TRUE(waitUntil([&] { return Clock::now() - before > std::chrono::seconds(30); }, kLinkLimit));
    EXPECT_FALSE(GlobalValue::s_cloudstate.load());

    // It comes back: a new connection with a new client id, subscribed
    // again, answering again.
    ASSERT_TRUE(startBroker(broker)) << brokerLog() << brix::test::readText(g_dir + "/broker.out");
    ASSERT_TRUE(waitUntil([] { return GlobalValue::s_cloudstate.load(); }, kLinkLimit)) << brokerLog();
    ASSERT_TRUE(waitUntil([] { return connections().size() >= 2; }, kLinkLimit));
    seen = connections();
    EXPECT_NE(seen.back().id, seen.front().id);
    EXPECT_TRUE(std::regex_match(seen.back().options, kSessionOptions)) << seen.back().options;
    ASSERT_TRUE(waitUntil([&] { return subscriptionsOf(seen.back().id).size() >= expected.size(); }, kLinkLimit));
    EXPECT_EQ(subscriptionsOf(seen.back().id), expected);
    subscriber = std::make_unique<Child>();
    ASSERT_TRUE(subscriber->start({"/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(g_port), "-u",
                                   kUser, "-P", kPassword, "-v", "-t", s + "/client/#"},
                                  subOut));
    ASSERT_TRUE(answersPushSettings(subOut, countOf(brix::test::readText(subOut), s + "/client/response/getVarListConfig")))
        << brix::test::readText(subOut);
    subscriber.reset();

    EXPECT_EQ(run.stop(), 0);

    // The credentials: only in the settings file, which is now private.
    const std::string settings = run.home().file("util/cloudMqttV2.json");
    struct stat st {};
    ASSERT_EQ(::stat(settings.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(run.home().path())) {
        if (!entry.is_regular_file() || entry.path() == settings) continue;
        const std::string text = brix::test::readText(entry.path().string());
        EXPECT_EQ(text.find(kPassword), std::string::npos) << entry.path();
        EXPECT_EQ(text.find(kUser), std::string::npos) << entry.path();
        EXPECT_EQ(text.find(kOssSecret), std::string::npos) << entry.path();
    }
}

// Wall time for a child controller against silent_broker.py to come up,
// and to reach what a test waits for, on a loaded machine.
constexpr auto kReached = std::chrono::seconds(300);

// A home of its own for the built controller as a child process, its cloud
// settings pointed at silent_broker.py in `mode`, which runs until the peer
// goes. Both connectors take it when `both`.
struct BrokerPeer {
    brix::test::TempDir home{"cloud-broker-home"};
    brix::test::TempDir scratch{"cloud-broker-out"};
    std::string brokerOut = scratch.file("broker.out");
    std::string address;  // tcp://127.0.0.1:<port>
    Child broker;

    void start(const char* mode, bool both) {
        std::filesystem::copy(std::string(BRIX_SOURCE_DIR) + "/rc/home-template", home.path(),
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        brix::test::writeText(home.file(".simulation"), "simulation\n");
        setenv("BRIX_RPC_PORT", std::to_string(unusedLoopbackPort()).c_str(), 1);
        setenv("BRIX_MODBUS_PORT", std::to_string(unusedLoopbackPort()).c_str(), 1);
        giveOwnServerPorts(home.path());
        setenv(RTT::os::Clock::kFactorEnv, kTestSimFactor, 1);
        ASSERT_TRUE(broker.start({"/usr/bin/python3",
                                  std::string(BRIX_SOURCE_DIR) + "/rc/src/control/startup/test/peers/silent_broker.py",
                                  mode},
                                 brokerOut));
        ASSERT_TRUE(waitUntilWall([&] { return std::atoi(brix::test::readText(brokerOut).c_str()) > 0; }, kReached));
        address = "tcp://127.0.0.1:" + std::to_string(std::atoi(brix::test::readText(brokerOut).c_str()));
        const std::string settings = R"({"update":false,"version":"","mqtt_address":")" + address +
                                     R"(","mqtt_clientid":"sn","mqtt_username":"u","mqtt_pwd":"p","mqtt_connect":true})";
        brix::test::writeText(home.file("util/cloudMqttV2.json"), settings);
        if (both) brix::test::writeText(home.file("util/cloudMqttV2_m.json"), settings);
    }
};

// A broker that takes the connection and then never serves holds the
// connector inside the library's connect (its 30 s time-out) or inside a
// subscribe that waits for its answer (until the keep-alive gives up); one
// that serves but leaves its QoS 2 deliveries unreleased would hold each
// connector's disconnect for its whole 10 s time-out (both connectors are on
// it): the stop signal must still end the process within 5 s. The bound
// asserted is a guard for a loaded machine with the sanitizers, well under
// what waiting for the broker takes; the measure is printed.
TEST(CloudEndToEnd, TheStopSignalEndsTheProcessWhileTheBrokerNeverServes) {
    using Wall = std::chrono::steady_clock;
    constexpr auto kExitBound = std::chrono::seconds(15);
    struct Broker {
        const char* mode;       // silent_broker.py's
        const char* reached;    // its line once the connector is inside the library's call
        std::size_t reachedBy;  // connectors that must have reached it
        bool threadLeft;        // the stop leaves the supervisor inside that call
    };
    const Broker brokers[] = {{"silent", "accepted", 1, true}, {"connack", "subscribe", 1, true},
                              {"qos2", "held", 2, false}};
    for (const Broker& b : brokers) {
        SCOPED_TRACE(b.mode);
        BrokerPeer peer;
        ASSERT_NO_FATAL_FAILURE(peer.start(b.mode, b.reachedBy > 1));
        const std::string& brokerOut = peer.brokerOut;
        e2e::ControllerProcess controller(peer.home.path(), peer.scratch.file("out.txt"));
        ASSERT_TRUE(controller.spawned());
        ASSERT_TRUE(controller.waitReady(kReached)) << controller.output();
        const auto reached = [&] { return countOf(brix::test::readText(brokerOut), b.reached) >= b.reachedBy; };
        ASSERT_TRUE(waitUntilWall([&] { return reached() || !controller.running(); }, kReached));
        ASSERT_TRUE(reached()) << brix::test::readText(brokerOut) << controller.log();
        // Well inside the library's call, nowhere near its end.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_TRUE(controller.running());

        const auto signalled = Wall::now();
        controller.signal(SIGTERM);
        const bool ended = controller.waitEnd(std::chrono::seconds(90));
        const double seconds = std::chrono::duration<double>(Wall::now() - signalled).count();
        std::printf("[ measure  ] broker %s: SIGTERM to exit %.3f s\n", b.mode, seconds);
        ASSERT_TRUE(ended) << controller.log();
        EXPECT_LT(Wall::now() - signalled, kExitBound) << seconds << " s";
        ASSERT_TRUE(WIFEXITED(controller.status())) << "status " << controller.status();
        EXPECT_EQ(WEXITSTATUS(controller.status()), 0) << controller.output();
        const std::string text = controller.log();
        const std::size_t stop = text.find("Robot System Stop");
        ASSERT_NE(stop, std::string::npos) << text;
        EXPECT_EQ(text.find("Stop: the cloud connector left cloud_conn", stop) != std::string::npos, b.threadLeft)
            << text;
        EXPECT_NE(text.find("][info]Simulated time ", stop), std::string::npos) << text;
    }
}

// A broker that refuses the connection in its CONNACK (here return code 5,
// not authorized) leaves its reason in the log, once for as long as it
// refuses the same way, while the attempts go on; the stop signal still
// ends the process with 0.
TEST(CloudEndToEnd, ABrokerRefusingTheConnectionLeavesItsReasonInTheLog) {
    BrokerPeer peer;
    ASSERT_NO_FATAL_FAILURE(peer.start("refuse", false));
    e2e::ControllerProcess controller(peer.home.path(), peer.scratch.file("out.txt"));
    ASSERT_TRUE(controller.spawned());
    ASSERT_TRUE(controller.waitReady(kReached)) << controller.output();
    const std::string line =
        "Cloud connection to " + peer.address + " failed: the broker refused it: not authorized (return code 5)";
    // A later attempt refused again, and the line of the first through the
    // asynchronous logger.
    ASSERT_TRUE(waitUntilWall(
        [&] {
            return (countOf(brix::test::readText(peer.brokerOut), "refused") >= 3 &&
                    controller.log().find(line) != std::string::npos) ||
                   !controller.running();
        },
        kReached));
    EXPECT_EQ(countOf(controller.log(), line), 1u) << controller.log();
    EXPECT_TRUE(controller.running());
    controller.signal(SIGTERM);
    ASSERT_TRUE(controller.waitEnd(std::chrono::seconds(90))) << controller.log();
    ASSERT_TRUE(WIFEXITED(controller.status())) << "status " << controller.status();
    EXPECT_EQ(WEXITSTATUS(controller.status()), 0) << controller.output();
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
