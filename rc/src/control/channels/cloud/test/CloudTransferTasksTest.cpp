// The cloud tasks that move files, run on a real connector as its task
// thread does, against the loopback object store (peers/object_store_peer.py)
// and FTP server (peers/ftp_peer.py): the software update lands whole under
// its name or not at all; the project backup arrives in the store, or on
// the FTP server when the connection settings say "proprietary", and the
// report published says whether it did. Then the server's own requests and
// answers as the router hands them to the connector: logs, projects,
// backups and diagnosis logs arrive in the store (or on the FTP server) with
// the reply saying so, or nothing is sent and the reply or error says why;
// downloads land whole or leave what was there.
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPeer.h"
#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/base/LogFileClaims.h"
#include "control/base/StringShellHelpers.h"
#include "control/channels/cloud/CloudHandler.h"
#include "control/filesystem/CloudParam.h"
#include "control/filesystem/FileSystem.h"
#include "control/base/LoadTimeTables.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/System.h"
#include "control/filesystem/UpdateParam.h"
#include "control/task/Task.h"
#include "control/task/TaskBeanFactory.h"
#include "logrt/Logrt.h"

namespace rc::control {
namespace {

// Bucket, id and secret go both to the store peer as its arguments and into `account()`, so the
// two sides agree unless a test passes another secret.
constexpr const char* kBucket = "bkt";
constexpr const char* kId = "LTAI-task-id";
// Tests also search reports and log lines for this text and for the FTP password, so both need to
// be strings that cannot turn up there by chance.
constexpr const char* kSecret = "task-secret-9911";
constexpr const char* kFtpUser = "robot";
constexpr const char* kFtpPassword = "ftp-task-pw-4417";

// Runs a real `CloudHandler` on a temporary home folder, with two peer processes as its servers
// and a sink in place of the broker. The file system object, the serial number and the announced
// store account are process-wide, so SetUp saves or sets them and TearDown puts them back. Member
// order matters here: the folders come before the peers that receive their paths, and the flag
// before the handler that is given its address.
class CloudTransferTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        TaskBeanFactory::init();
        auto fs = FileSystem::getInstance();
        // Home folder and serial number are read before they are overwritten below; TearDown has
        // no other source for them.
        savedHome = fs->getParentPath();
        savedSn = fs->getSNSetting()->sn();
        fs->getSNSetting()->setSn("SN1");
        fs->setParentPath(home.path());
        // The one project present at the start. The archive checks look for this file inside what
        // was uploaded.
        ASSERT_TRUE(brix::test::writeText(home.file("project/cell1/program/main.lua"), "print(1)"));
        std::filesystem::create_directories(ftpDir.file("home"));
        ::setenv(CloudTransfers::kCaFileVariable, storeDir.file("ca.pem").c_str(), 1);
        // The connector shares this object rather than a copy: tests flip `proprietary` on it
        // after `configure()` and the next upload takes the other route.
        settings.updateParam = std::make_shared<UpdateParam>();
        settings.cloudParam = std::make_shared<CloudParam>();
        settings.connectedFlag = &flag;
        rapidjson::Document doc;
        const std::string ftp = std::string(R"({"ftp_address":"127.0.0.1:)") + std::to_string(ftpPeer.port()) +
                                R"(","ftp_username":")" + kFtpUser + R"(","ftp_pwd":")" + kFtpPassword + "\"}";
        doc.Parse(ftp.c_str());
        settings.updateParam->fromDom(doc);
        handler.configure(settings);
        // Published messages land in `sent` in their order, so replies can be checked without a
        // broker.
        handler.session().setPublishSink([this](const std::string& topic, const std::string& payload) {
            sent.push_back({topic, payload});
        });
    }
    void TearDown() override {
        auto fs = FileSystem::getInstance();
        fs->setParentPath(savedHome);
        fs->getSNSetting()->setSn(savedSn);
        // The account outlives the fixture, so it is blanked to keep the next test from inheriting
        // this one's port and secret.
        announce(OSS_Server_Para{});
        ::unsetenv(CloudTransfers::kCaFileVariable);
    }
    // Replaces the process-wide store account as a whole, under the mutex that guards it. Tasks
    // and uploads take their endpoint and credentials from there, so a test calls this before it
    // starts one.
    void announce(const OSS_Server_Para& para) {
        std::lock_guard<std::mutex> lock(GlobalValue::oss_server_para_mutex);
        GlobalValue::oss_server_para = para;
    }
    // The right account for the store peer except for what the caller varies: another secret makes
    // the store refuse the request, another object name changes what is downloaded.
    OSS_Server_Para account(const std::string& secret, const std::string& object) const {
        return OSS_Server_Para{kId, secret, "localhost:" + std::to_string(storePeer.port()), kBucket, object};
    }
    // Does the task thread's part in one call: it creates the task from the name in the request,
    // fills it from the same text, runs it on the connector and returns its end state. The request
    // must contain "task":" written without blanks, since the name is cut out by plain text
    // search.
    Task::StateTask runOnConnector(const std::string& request) {
        // The searched text is 8 characters long, so `at` is the first character of the name. In
        // {"task":"cloudSoftwareUpdate","id":1} the match is at 1, the name starts at 9 and the
        // next quote is at 28, which leaves 19 characters.
        const auto at = request.find(R"("task":")") + 8;
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(request.substr(at, request.find('"', at) - at));
        EXPECT_TRUE(task);
        // ASSERT macros need a function returning void, so a failed EXPECT is followed by a plain
        // return here and in the helpers below.
        if (!task) return Task::Error;
        task->fromString(request);
        task->run(static_cast<CloudTaskLinks*>(&handler));
        // Only a task that has not ended itself is marked as finished; an Error it has already set
        // must survive, as the tests compare exactly that.
        if (!task->isEnded()) task->setToEnd(Task::Finished);
        return task->getTaskState();
    }
    // The one backup report: its "name" when "success" is true, else empty.
    std::string reportedBackup() {
        // Exactly one message is required, so a test that runs several backups clears `sent`
        // between them. An empty result can also mean a missing or malformed report, which the
        // EXPECTs here flag separately.
        EXPECT_EQ(sent.size(), 1u);
        if (sent.size() != 1) return {};
        EXPECT_EQ(sent[0].first, "SN1/client/require/backupProject");
        rapidjson::Document doc;
        doc.Parse(sent[0].second.c_str());
        EXPECT_TRUE(doc.IsObject()) << sent[0].second;
        if (!doc.IsObject() || !doc["success"].GetBool()) return {};
        return doc["name"].GetString();
    }
    // Listing with `z` makes tar fail on anything that is not gzip, and the path searched for
    // includes the project's own folder.
    static void expectAProjectArchive(const std::string& path) {
        std::string listing;
        EXPECT_EQ(exitCodeOf(runProgram({"tar", "-tzf", path}, listing)), 0) << path;
        EXPECT_NE(listing.find("cell1/program/main.lua"), std::string::npos) << listing;
    }

    brix::test::TempDir home{"transfer_home"};
    brix::test::TempDir storeDir{"transfer_store"};
    brix::test::TempDir ftpDir{"transfer_ftp"};
    test::LoopbackPeer storePeer{"rc/src/control/channels/cloud/test/peers/object_store_peer.py", {storeDir.path(), kBucket, kId, kSecret}};
    // An initializer rather than a line in SetUp, because the folder has to exist when `ftpPeer`,
    // declared next, is constructed with its path. The result is true only if a directory was
    // really created, and tests using FTP assert it first.
    const bool ftpHome = std::filesystem::create_directories(ftpDir.file("home"));
    test::LoopbackPeer ftpPeer{"rc/src/control/channels/cloud/test/peers/ftp_peer.py", {ftpDir.file("home"), kFtpUser, kFtpPassword}};
    std::string savedHome, savedSn;
    std::atomic<bool> flag{true};
    CloudHandler::Settings settings;
    CloudHandler handler{false};
    // Topic and payload of each published message, oldest first.
    std::vector<std::pair<std::string, std::string>> sent;
};

TEST_F(CloudTransferTasksTest, SoftwareUpdateLandsWholeOrNotAtAll) {
    ASSERT_GT(storePeer.port(), 0);
    std::string package(150 * 1024, '\0');
    // The division term shifts the pattern from block to block: byte 0 is 0, but byte 256 is (9472
    // + 1) & 0xFF = 1. The content repeats only after 256 * 251 = 64256 bytes, so a lost, doubled
    // or swapped block of a usual buffer size changes the comparison.
    for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>((i * 37 + i / 251) & 0xFF);
    ASSERT_TRUE(brix::test::writeText(storeDir.file("objects/packages/v4.3.2.update"), package));
    const std::string target = home.file("update/version_update/update.tar.gz");
    struct Case {
        const char* what;
        const char* secret;
        const char* object;
        Task::StateTask end;
        bool arrives;
    };
    // The failing cases have to come first: they expect no file under the target name, and the
    // last case leaves one there.
    const Case cases[] = {
        {"refused signature", "wrong-secret", "packages/v4.3.2.update", Task::Error, false},
        {"no such object", kSecret, "packages/missing.update", Task::Error, false},
        {"the body breaks off", kSecret, "cut/v4.3.2.update", Task::Error, false},
        {"the whole package", kSecret, "packages/v4.3.2.update", Task::Finished, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        announce(account(c.secret, c.object));
        EXPECT_EQ(runOnConnector(R"({"task":"cloudSoftwareUpdate","id":1})"), c.end);
        if (c.arrives) {
            EXPECT_EQ(brix::test::readText(target), package);
        } else {
            EXPECT_FALSE(std::filesystem::exists(target));
        }
        // Checked after the success as well: the partial file must be gone once the package has
        // its final name.
        EXPECT_FALSE(std::filesystem::exists(target + ".part"));
    }
}

// A store that trickles the package without end holds the download only
// until the connector stops: the task then ends in error and leaves neither
// the package nor a partial file.
TEST_F(CloudTransferTasksTest, TheConnectorsStopEndsADownloadTheStoreTrickles) {
    ASSERT_GT(storePeer.port(), 0);
    const std::string target = home.file("update/version_update/update.tar.gz");
    announce(account(kSecret, "drip/v4.3.2.update"));
    // Starts as something other than the expected Error, so the check below proves that the task
    // ended and said so. It is read only after the join, hence needs no lock.
    Task::StateTask end = Task::Idle;
    // The download runs on its own thread, because it would not return by itself and this thread
    // has to call `stop()` meanwhile.
    std::thread download([&] { end = runOnConnector(R"({"task":"cloudSoftwareUpdate","id":1})"); });
    // Stopped once the first bytes are on disk (in whatever partial file).
    const std::string folder = home.file("update/version_update");
    // Lists whatever lies in the download folder, so the test does not depend on the partial
    // file's name. The folder may not exist yet; the error code overload then yields an empty list
    // instead of throwing.
    const auto entries = [&] {
        std::error_code ignored;
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder, ignored))
            names.push_back(e.path().filename().string());
        return names;
    };
    // Polls for at most 6000 * 10 ms = 60 s and goes on as soon as a file shows up.
    for (int i = 0; i < 6000 && entries().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Without this check the test could pass on a download that failed before it began, with
    // nothing for the stop to interrupt.
    EXPECT_FALSE(entries().empty());
    handler.stop();
    // Returns only if the stop really ended the transfer, so a download that ignored it would hang
    // here rather than fail a check.
    download.join();
    EXPECT_EQ(end, Task::Error);
    EXPECT_FALSE(std::filesystem::exists(target));
    // The whole folder must be empty, which covers a partial file under any name.
    EXPECT_EQ(entries(), std::vector<std::string>{});
}

TEST_F(CloudTransferTasksTest, BackupArrivesByTheRouteTheSettingsName) {
    ASSERT_TRUE(ftpHome);
    ASSERT_GT(storePeer.port(), 0);
    ASSERT_GT(ftpPeer.port(), 0);
    announce(account(kSecret, ""));

    // Set directly on the shared settings object; the connector is not configured again, so it
    // must look at the flag when the upload is made.
    settings.updateParam->proprietary = false;
    EXPECT_EQ(runOnConnector(R"({"task":"cloudBackupProject","id":2,"req":{"name":"cell1"}})"), Task::Finished);
    const std::string stored = reportedBackup();
    // With an empty name the path below would be the backup folder itself, so the test stops here
    // instead.
    ASSERT_FALSE(stored.empty());
    expectAProjectArchive(storeDir.file("objects/projects_backup/" + stored));

    // `reportedBackup()` accepts exactly one message, so the first report has to go before the
    // second backup runs.
    sent.clear();
    settings.updateParam->proprietary = true;
    EXPECT_EQ(runOnConnector(R"({"task":"cloudBackupProject","id":3,"req":{"name":"cell1"}})"), Task::Finished);
    const std::string uploaded = reportedBackup();
    ASSERT_FALSE(uploaded.empty());
    expectAProjectArchive(ftpDir.file("home/projects_backup/" + uploaded));

    // A refused upload is reported as such.
    sent.clear();
    settings.updateParam->proprietary = false;
    announce(account("wrong-secret", ""));
    // The task still ends as Finished although the store refused the archive. A backup tells its
    // failure in the published report, whereas the software update ends in Error.
    EXPECT_EQ(runOnConnector(R"({"task":"cloudBackupProject","id":4,"req":{"name":"cell1"}})"), Task::Finished);
    EXPECT_TRUE(reportedBackup().empty());
    // An empty name alone could also come from a missing report, so the count is required before
    // the payload is searched for credentials.
    ASSERT_EQ(sent.size(), 1u);
    for (const char* secret : {kSecret, kFtpPassword}) EXPECT_EQ(sent[0].second.find(secret), std::string::npos);
}

// The backup's archive is made beside the projects and removed once sent:
// a working folder that no longer exists (a service started from a folder
// since removed) neither fails the backup nor keeps a file anywhere.
TEST_F(CloudTransferTasksTest, BackupArchiveIsMadeBesideTheProjectsWhateverTheWorkingFolder) {
    ASSERT_GT(storePeer.port(), 0);
    announce(account(kSecret, ""));
    settings.updateParam->proprietary = false;
    // The working folder belongs to the whole process, so it is remembered while it still exists.
    const std::filesystem::path saved = std::filesystem::current_path();
    brix::test::TempDir gone{"transfer_gone_cwd"};
    std::filesystem::current_path(gone.path());
    // Linux lets a process stay in a removed folder; afterwards relative paths and
    // `current_path()` fail for it, which is the condition the backup has to cope with.
    std::filesystem::remove_all(gone.path());

    const Task::StateTask end = runOnConnector(R"({"task":"cloudBackupProject","id":5,"req":{"name":"cell1"}})");
    // Restored before any check, because a failing ASSERT returns at once and would leave the
    // later tests in the removed folder.
    std::filesystem::current_path(saved);
    EXPECT_EQ(end, Task::Finished);
    const std::string stored = reportedBackup();
    ASSERT_FALSE(stored.empty()) << "the backup failed";
    expectAProjectArchive(storeDir.file("objects/projects_backup/" + stored));
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(home.file("project"))) left.push_back(e.path().filename());
    // `cell1` is the project from SetUp, so any further entry would be an archive that was not
    // removed.
    EXPECT_EQ(left, (std::vector<std::string>{"cell1"})) << "the archive was kept";
}

// The connector's two upload routes as the log and diagnosis uploads call
// them: the day's log archive reaches the store and the FTP server (its
// missing folder made there), a missing local file fails on both.
TEST_F(CloudTransferTasksTest, UploadRoutesTakeTheLogArchive) {
    ASSERT_TRUE(ftpHome);
    ASSERT_GT(storePeer.port(), 0);
    ASSERT_GT(ftpPeer.port(), 0);
    announce(account(kSecret, ""));
    // Only `logs` is made; `logs/SN1` is left for the upload to create.
    std::filesystem::create_directories(ftpDir.file("home/logs"));
    // 40961 bytes, one more than a multiple of 1024, so a transfer in blocks of such a size ends
    // with a short one.
    std::string archive(40 * 1024 + 1, '\0');
    for (std::size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<char>((i * 53) & 0xFF);
    const std::string local = home.file("logs/logZip.tar.gz");
    ASSERT_TRUE(brix::test::writeText(local, archive));

    EXPECT_TRUE(handler.transfers().ossUploadFile(local, "logs/SN1/logZip.tar.gz"));
    EXPECT_EQ(brix::test::readText(storeDir.file("objects/logs/SN1/logZip.tar.gz")), archive);
    EXPECT_TRUE(handler.transfers().ftpUploadFile(local, "logs/SN1/logZip.tar.gz"));
    EXPECT_EQ(brix::test::readText(ftpDir.file("home/logs/SN1/logZip.tar.gz")), archive);

    EXPECT_FALSE(handler.transfers().ossUploadFile(home.file("logs/missing.tar.gz"), "logs/SN1/missing.tar.gz"));
    EXPECT_FALSE(handler.transfers().ftpUploadFile(home.file("logs/missing.tar.gz"), "logs/SN1/missing.tar.gz"));
    // A false result is not enough: neither server may be left with an empty file under the
    // missing archive's name.
    EXPECT_FALSE(std::filesystem::exists(storeDir.file("objects/logs/SN1/missing.tar.gz")));
    EXPECT_FALSE(std::filesystem::exists(ftpDir.file("home/logs/SN1/missing.tar.gz")));
}

// The server's requests and answers, delivered as the router hands them over.
class CloudServerRequestsTest : public CloudTransferTasksTest {
protected:
    // The base part comes first, since it creates the settings and sets up the publish sink. The
    // connector is then configured a second time because `mqttFilePath`, the file its connection
    // settings are stored in, is added only here.
    void SetUp() override {
        CloudTransferTasksTest::SetUp();
        // The sink writes into `lines`, where tests read back what was logged and which they clear
        // with `str("")` before a step of interest.
        logSink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
        std::vector<v::logrt::Logrt::SinkPtr> sinks{logSink};
        log = std::make_unique<v::logrt::Logrt>(1, "cloud_requests_test_logger", sinks, 16,
                                                v::logrt::Logrt::kBlockRetry, nullptr, std::chrono::milliseconds(0),
                                                nullptr);
        savedLog = GlobalValue::s_global_log;
        // The global is a plain pointer and does not own the logger; `log` does. It therefore has
        // to be set back before the fixture is destroyed.
        GlobalValue::s_global_log = log.get();
        settings.mqttFilePath = home.file("cloudMqttV2.json");
        handler.configure(settings);
        announce(account(kSecret, ""));
    }
    void TearDown() override {
        GlobalValue::s_global_log = savedLog;
        // spdlog keeps logger names in a registry for the whole process and refuses a second
        // registration, so the name is freed for the next test.
        spdlog::drop("cloud_requests_test_logger");
        {
            // The inner block releases this lock before the base TearDown runs. That one calls
            // `announce()`, which takes the same non-recursive mutex and would otherwise deadlock.
            std::lock_guard<std::mutex> lock(GlobalValue::oss_server_para_mutex);
            // Also process-wide and changed by the update tests. One of them relies on this
            // starting value for the name of its first package.
            softwareVersion = "v0.0.0";
        }
        CloudTransferTasksTest::TearDown();
    }
    // Clears the earlier messages first, so the checks that follow see only what this request
    // caused. Routing happens on the calling thread, and tests read the reply as soon as this
    // returns. The suffix starts with a slash, as the serial number is put directly before it.
    void deliver(const std::string& suffix, const std::string& payload) {
        sent.clear();
        handler.router().route("SN1" + suffix, payload.data(), payload.size());
    }
    // The one message published: its payload when it went to `topic`.
    std::string only(const std::string& topic) {
        EXPECT_EQ(sent.size(), 1u);
        if (sent.size() != 1) return {};
        EXPECT_EQ(sent[0].first, topic);
        return sent[0].second;
    }
    // The "success" and "name" of the one reply on `topic`.
    std::pair<bool, std::string> outcome(const std::string& topic) {
        // A reply lacking "success" or "name" reads as a failure with an empty name, so tests that
        // expect a failure mostly check the name or the store's request count as well.
        rapidjson::Document doc;
        doc.Parse(only(topic).c_str());
        EXPECT_TRUE(doc.IsObject());
        if (!doc.IsObject() || !doc.HasMember("success") || !doc.HasMember("name")) return {false, ""};
        return {doc["success"].GetBool(), doc["name"].GetString()};
    }
    std::int32_t errorId() {
        rapidjson::Document doc;
        doc.Parse(only("SN1/client/info/error").c_str());
        // -1 stands for a message that carries no error id; it differs from the 200 and 300 the
        // tests look for.
        return doc.IsObject() && doc.HasMember("error_id") ? doc["error_id"].GetInt() : -1;
    }
    // The store peer logs one line per request, so an unchanged count proves that a request was
    // turned down before the store was contacted at all.
    std::size_t storeRequests() {
        std::istringstream in(brix::test::readText(storeDir.file("requests.log")));
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }
    // Returns what tar prints for the given arguments. Besides listings this also serves to read a
    // member's content, with -xOf.
    static std::string listing(const std::vector<std::string>& tarArgs) {
        std::vector<std::string> args{"tar"};
        args.insert(args.end(), tarArgs.begin(), tarArgs.end());
        std::string out;
        EXPECT_EQ(exitCodeOf(runProgram(args, out)), 0);
        return out;
    }
    // Looks for the ending anywhere in the name, so an unfinished ".tar.gz.part" counts as a
    // leftover too. A folder that does not exist counts as 0.
    static std::size_t archivesIn(const std::string& folder) {
        std::size_t n = 0;
        std::error_code ignored;
        for (const auto& e : std::filesystem::directory_iterator(folder, ignored))
            n += e.path().string().find(".tar.gz") != std::string::npos ? 1 : 0;
        return n;
    }
    // Renders the settings the connector currently holds, to be compared with what an update
    // message should have changed or left alone.
    rapidjson::Document connectionDocument() {
        rapidjson::Document doc;
        settings.updateParam->toDom(doc);
        return doc;
    }

    // Declared before the sink and the logger that write to it, so it is destroyed after them.
    std::ostringstream lines;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> logSink;
    std::unique_ptr<v::logrt::Logrt> log;
    v::logrt::Logrt* savedLog = nullptr;
};

TEST_F(CloudServerRequestsTest, TheLogsOfOneDayArriveAsOnePlainTarOrAreReportedMissing) {
    ASSERT_GT(storePeer.port(), 0);
    ASSERT_GT(ftpPeer.port(), 0);
    // The three logs of a day are not equal: the steps below show that a missing `ui_logger` is
    // tolerated, while a missing `process_logger` refuses the request.
    for (const char* name : {"ec_logger_2024-03-07", "process_logger_2024-03-07", "ui_logger_2024-03-07"})
        ASSERT_TRUE(brix::test::writeText(home.file(std::string("logs/") + name), std::string("lines of ") + name));

    deliver("/server/require/log", R"({"year":2024,"month":3,"day":7,"id":"r1"})");
    EXPECT_EQ(only("SN1/client/response/log"), R"({"success":true,"name":"SN1/logZip.tar.gz","id":"r1"})");
    const std::string stored = storeDir.file("objects/logs/SN1/logZip.tar.gz");
    // Listed without `z`, and compared in full, so both the set of members and their order are
    // fixed.
    EXPECT_EQ(listing({"-tf", stored}), "ec_logger_2024-03-07\nprocess_logger_2024-03-07\nui_logger_2024-03-07\n");
    EXPECT_NE(brix::test::readText(stored).substr(0, 2), "\x1f\x8b");  // not gzip, whatever the name
    // The archive is a working file in the logs folder and must not outlive the request, whether
    // the upload succeeds or, further down, is refused.
    EXPECT_FALSE(std::filesystem::exists(home.file("logs/logZip.tar.gz")));

    // The user-interface log may be missing; by FTP when "proprietary".
    std::filesystem::remove(home.file("logs/ui_logger_2024-03-07"));
    settings.updateParam->proprietary = true;
    // This request has no "id"; the reply still carries the field, as an empty string.
    deliver("/server/require/log", R"({"year":2024,"month":3,"day":7})");
    EXPECT_EQ(only("SN1/client/response/log"), R"({"success":true,"name":"SN1/logZip.tar.gz","id":""})");
    EXPECT_EQ(listing({"-tf", ftpDir.file("home/logs/SN1/logZip.tar.gz")}),
              "ec_logger_2024-03-07\nprocess_logger_2024-03-07\n");
    settings.updateParam->proprietary = false;

    // A refused upload: "success" false with the usual name, the archive gone all the same.
    announce(account("wrong-secret", ""));
    deliver("/server/require/log", R"({"year":2024,"month":3,"day":7,"id":"r3"})");
    EXPECT_EQ(only("SN1/client/response/log"), R"({"success":false,"name":"SN1/logZip.tar.gz","id":"r3"})");
    EXPECT_FALSE(std::filesystem::exists(home.file("logs/logZip.tar.gz")));
    announce(account(kSecret, ""));

    // Without "month" the day reads 2024-00-07: no such logs, error 200, nothing sent.
    const std::size_t before = storeRequests();
    deliver("/server/require/log", R"({"year":2024,"day":7,"id":"r2"})");
    EXPECT_EQ(errorId(), 200);
    EXPECT_NE(sent[0].second.find("\"log file not exist\""), std::string::npos);
    // Now `ec_logger` is still there but the process log is not, which is enough for error 200.
    std::filesystem::remove(home.file("logs/process_logger_2024-03-07"));
    deliver("/server/require/log", R"({"year":2024,"month":3,"day":7})");
    EXPECT_EQ(errorId(), 200);
    EXPECT_EQ(storeRequests(), before);
    EXPECT_FALSE(std::filesystem::exists(home.file("logs/logZip.tar.gz")));
}

// Every finished file of the process log is packed (a size roll's at once,
// the day's own at its end), so a past day lies only as archives and today
// as its file beside its numbered ones: each is sent after the day's own
// files, under its name; names of other forms stay out.
TEST_F(CloudServerRequestsTest, ThePackedFilesOfTheProcessLogGoWithTheirDay) {
    ASSERT_GT(storePeer.port(), 0);
    struct Case {
        const char* day;
        std::vector<std::string> files;  // besides ec_logger_<day>
        const char* members;             // the stored archive's listing
    };
    // The first day exists only as archives, the second as a plain file beside numbered ones. The
    // names that must stay out share the day's prefix: "process_logger_2024-03-066" starts with
    // "process_logger_2024-03-06", so a bare prefix match would take it in. The expected listing
    // puts the day's own files first and the others after them by number.
    const Case cases[] = {
        {"2024-03-06",
         {"process_logger_2024-03-06.tar.gz", "process_logger_2024-03-06_1.tar.gz",
          "process_logger_2024-03-06_2.tar.gz", "process_logger_2024-03-06_x", "process_logger_2024-03-066"},
         "ec_logger_2024-03-06\nprocess_logger_2024-03-06.tar.gz\nprocess_logger_2024-03-06_1.tar.gz\n"
         "process_logger_2024-03-06_2.tar.gz\n"},
        // a numbered file whose packing was ended is sent as it lies
        {"2024-03-07",
         {"process_logger_2024-03-07", "ui_logger_2024-03-07", "process_logger_2024-03-07_1.tar.gz",
          "process_logger_2024-03-07_2", "process_logger_2024-03-07_1.tar.gz.part"},
         "ec_logger_2024-03-07\nprocess_logger_2024-03-07\nui_logger_2024-03-07\n"
         "process_logger_2024-03-07_1.tar.gz\nprocess_logger_2024-03-07_2\n"},
    };
    const std::string stored = storeDir.file("objects/logs/SN1/logZip.tar.gz");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.day);
        const std::string ec = std::string("ec_logger_") + c.day;
        ASSERT_TRUE(brix::test::writeText(home.file("logs/" + ec), "lines of " + ec));
        for (const std::string& name : c.files)
            ASSERT_TRUE(brix::test::writeText(home.file("logs/" + name), "lines of " + name));
        // JSON numbers may not start with a zero, so the day is turned into a number and back:
        // "2024-03-06" gives "06", then 6, then "6".
        const std::string day = std::to_string(std::stoi(std::string(c.day).substr(8)));
        deliver("/server/require/log", R"({"year":2024,"month":3,"day":)" + day + R"(,"id":"d"})");
        EXPECT_EQ(only("SN1/client/response/log"), R"({"success":true,"name":"SN1/logZip.tar.gz","id":"d"})");
        EXPECT_EQ(listing({"-tf", stored}), c.members);
        // The first extra file is a member in both cases. Reading its content shows that the file
        // itself was packed, not just its name; the archive names hold plain text here.
        const std::string second = c.files[0];
        EXPECT_EQ(listing({"-xOf", stored, second}), "lines of " + second);
        EXPECT_FALSE(std::filesystem::exists(home.file("logs/logZip.tar.gz")));
    }
}

// The process log's files are copied while its sink and packers work on
// them: an archive a packing is still writing stays out for its file, which
// holds all of it and which the packing keeps until the copy is made; a size
// roll under way is waited out, and one that never lets go ends the request
// with "success" false and a line saying why - never a part of a file sent.
TEST_F(CloudServerRequestsTest, TheProcessLogIsSentWholeWhileItsSinkWorksOnIt) {
    ASSERT_GT(storePeer.port(), 0);
    const std::string logs = home.file("logs");
    for (const char* name : {"ec_logger_2024-03-08", "process_logger_2024-03-08", "process_logger_2024-03-08_1",
                             "process_logger_2024-03-08_2.tar.gz"})
        ASSERT_TRUE(brix::test::writeText(logs + "/" + name, std::string("lines of ") + name));
    // the first numbered file's packing has written a part of its archive
    ASSERT_TRUE(brix::test::writeText(logs + "/process_logger_2024-03-08_1.tar.gz", "\x1f\x8bpart"));
    const std::string packed = logs + "/process_logger_2024-03-08_1";
    const std::string stored = storeDir.file("objects/logs/SN1/logZip.tar.gz");
    // Claims the numbered file as a packer would while its archive is still being written. The
    // half-written archive above must then be passed over and the file itself sent in its place.
    ASSERT_TRUE(LogFileClaims::claimForPacking(packed));
    deliver("/server/require/log", R"({"year":2024,"month":3,"day":8,"id":"p"})");
    EXPECT_EQ(only("SN1/client/response/log"), R"({"success":true,"name":"SN1/logZip.tar.gz","id":"p"})");
    // "_1" goes as the plain file because its packing is under way, "_2" as its archive because
    // nobody claims it.
    EXPECT_EQ(listing({"-tf", stored}),
              "ec_logger_2024-03-08\nprocess_logger_2024-03-08\nprocess_logger_2024-03-08_1\n"
              "process_logger_2024-03-08_2.tar.gz\n");
    EXPECT_EQ(listing({"-xOf", stored, "process_logger_2024-03-08_1"}), "lines of process_logger_2024-03-08_1");
    // Ends the claim made above, so that the loop below sees only what the request itself might
    // have left held.
    LogFileClaims::releasePacking(packed);
    // nothing is held once the request has been answered
    for (const char* name : {"process_logger_2024-03-08", "process_logger_2024-03-08_1",
                             "process_logger_2024-03-08_2.tar.gz"})
        EXPECT_FALSE(LogFileClaims::beingRead(logs + "/" + name)) << name;

    // A size roll renaming the day's names: waited out while it lasts a
    // moment, the request failed with its reason when it never ends.
    std::vector<std::string> day;
    // The day's file and three numbered names, claimed together as a size roll that renames them
    // would do.
    for (const char* suffix : {"", "_1", "_2", "_3"}) day.push_back(logs + "/process_logger_2024-03-08" + suffix);
    struct Case {
        const char* what;
        std::chrono::milliseconds rolling;
        bool success;
    };
    // The first roll ends by itself after 200 ms, while the request is waiting. The second would
    // last 30 s, so the request has to give up earlier: if it waited that long, the names would be
    // released and it would succeed against the expectation.
    const Case cases[] = {{"a roll of a moment", std::chrono::milliseconds(200), true},
                          {"a roll that never ends", std::chrono::seconds(30), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Claimed on this thread before the request is delivered, so the roll is certain to be
        // under way when the log files are looked for.
        ASSERT_TRUE(LogFileClaims::claimForMoving(day));
        std::promise<void> ended;
        // Holds the names until the case's time is up or the test signals the end, whichever comes
        // first. The signal is sent once the request is answered, so the endless case costs only
        // the connector's own waiting time and not the full 30 s.
        std::thread roll([&, released = ended.get_future()]() mutable {
            released.wait_for(c.rolling);
            LogFileClaims::releaseMoving(day);
        });
        lines.str("");
        deliver("/server/require/log", R"({"year":2024,"month":3,"day":8,"id":"m"})");
        ended.set_value();
        // Joined before the checks and the next round, which claims the same names again.
        roll.join();
        EXPECT_EQ(outcome("SN1/client/response/log"), std::make_pair(c.success, std::string("SN1/logZip.tar.gz")));
        // Both sides are booleans: the line with the reason must be there when the request failed
        // and must be absent when it succeeded.
        EXPECT_EQ(lines.str().find("kept being renamed") != std::string::npos, !c.success) << lines.str();
        EXPECT_FALSE(std::filesystem::exists(home.file("logs/logZip.tar.gz")));
    }
}

TEST_F(CloudServerRequestsTest, ProjectsAndBackupsArriveOrNothingIsSent) {
    ASSERT_GT(storePeer.port(), 0);
    auto system = FileSystem::getInstance()->getSystemSetting();
    const std::string savedProject = system->getProject();
    // Renders the whole system settings, changes only the project and reads them back, so the
    // other settings keep their values. The string is copied with the document's allocator and
    // does not depend on the caller's.
    const auto useProject = [&](const std::string& name) {
        rapidjson::Document doc;
        system->toDom(doc);
        doc["project"].SetString(name.c_str(), doc.GetAllocator());
        system->fromDom(doc);
    };
    useProject("cell1");
    ASSERT_EQ(system->getProject(), "cell1");
    struct Case {
        const char* what;
        const char* suffix;
        const char* payload;
        const char* replyTopic;  // null: refused with error 300
        const char* remoteDir;   // null: "success" false and no request
    };
    // The two requests refuse differently: a project that cannot be sent is answered on its own
    // reply topic with "success" false, a backup with error 300. "../project/cell1" would lead to
    // a folder that exists, so it is the path form that is refused and not a missing project.
    const Case cases[] = {
        {"a named project", "/server/require/project", R"({"name":"cell1"})", "SN1/client/response/project",
         "objects/projects/"},
        {"no name: the current project", "/server/require/project", R"({"name":""})", "SN1/client/response/project",
         "objects/projects/"},
        {"a missing project sends no empty archive", "/server/require/project", R"({"name":"ghost"})",
         "SN1/client/response/project", nullptr},
        {"a path is no project name", "/server/require/project", R"({"name":"../project/cell1"})",
         "SN1/client/response/project", nullptr},
        {"a backup", "/server/require/backupProject", R"({"project_name":"cell1"})",
         "SN1/client/response/backupProject", "objects/projects_backup/"},
        {"backup of a path", "/server/require/backupProject", R"({"project_name":"../x"})", nullptr, nullptr},
        {"backup of a missing project", "/server/require/backupProject", R"({"project_name":"ghost"})", nullptr,
         nullptr},
        {"backup without a name", "/server/require/backupProject", "not json", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = storeRequests();
        deliver(c.suffix, c.payload);
        if (c.replyTopic == nullptr) {
            EXPECT_EQ(errorId(), 300);
            EXPECT_NE(sent[0].second.find("\"Project doesn't exist\""), std::string::npos);
        } else {
            const auto [success, name] = outcome(c.replyTopic);
            EXPECT_EQ(success, c.remoteDir != nullptr);
            // `rfind` with position 0 looks only at the start of the text, which makes this a test
            // for a prefix.
            EXPECT_EQ(name.rfind("SN1/", 0), 0u) << name;
            if (c.remoteDir != nullptr) {
                EXPECT_EQ(name.rfind("SN1/cell1#", 0), 0u) << name;
                // The reply's name already contains the serial number's folder, so it is simply
                // appended: "objects/projects/" and "SN1/cell1#..." give the stored file.
                const std::string stored = storeDir.file(std::string(c.remoteDir) + name);
                // The archive holds the project's content under "./", unlike the backup task's
                // archives, which are checked for the `cell1` folder.
                EXPECT_NE(listing({"-tzf", stored}).find("./program/main.lua"), std::string::npos);
            }
        }
        // One upload makes exactly one request, and a refusal makes none.
        EXPECT_EQ(storeRequests(), before + (c.remoteDir != nullptr ? 1 : 0));
        // The working archive must be gone from the projects folder after refusals as well as
        // after uploads.
        EXPECT_EQ(archivesIn(home.file("project")), 0u);
    }
    // The system settings belong to the process-wide file system object, so the former project is
    // put back for later tests.
    useProject(savedProject);
}

TEST_F(CloudServerRequestsTest, DiagnosisLogsAndTheirListWithUtcPlusEightTimes) {
    ASSERT_GT(storePeer.port(), 0);
    ASSERT_TRUE(brix::test::writeText(home.file("logs/diagnosis/trace.txt"), "servo trace"));
    // Lies beside the diagnosis folder. It must not show up in the list although its name contains
    // "diagnosis", and it is the target of the path tried at the end.
    ASSERT_TRUE(brix::test::writeText(home.file("logs/not_diagnosis.txt"), "other"));

    deliver("/server/require/log-diagnosis-list", R"({"id":"d0"})");
    EXPECT_EQ(only("SN1/client/response/log-diagnosis-list"), R"({"diagnosis_list":[],"id":"d0"})");

    deliver("/server/require/log-diagnosis", R"({"id":"d1"})");
    const auto [success, name] = outcome("SN1/client/response/log-diagnosis");
    EXPECT_TRUE(success);
    ASSERT_EQ(name.rfind("SN1/diagnosis_log#", 0), 0u) << name;
    // Drops the 4 characters of "SN1/": the local file in the logs folder has the same name
    // without the serial number's folder.
    const std::string file = name.substr(4);
    // The members are stored with absolute paths; -P makes tar leave their leading slash alone, so
    // the full local path can be searched for.
    EXPECT_NE(listing({"-tzPf", storeDir.file("objects/diagnosis-logs/" + name)}).find(home.file("logs/diagnosis/trace.txt")),
              std::string::npos);
    ASSERT_TRUE(std::filesystem::exists(home.file("logs/" + file)));  // the archive stays

    // The time: the entry's status change plus 8 h, as date(1) prints it in UTC.
    struct stat info{};
    ASSERT_EQ(::stat(home.file("logs/" + file).c_str(), &info), 0);
    std::string expected;
    // 28800 s are the 8 hours. A status change at second 0 would print as 1970-01-01 08:00:00,
    // whatever time zone the test machine is in, because of -u.
    ASSERT_EQ(exitCodeOf(runProgram({"date", "-u", "-d", "@" + std::to_string(info.st_ctime + 28800),
                                     "+%Y-%m-%d %H:%M:%S"},
                                    expected)),
              0);
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();
    deliver("/server/require/log-diagnosis-list", R"({"id":"d2"})");
    EXPECT_EQ(only("SN1/client/response/log-diagnosis-list"),
              R"({"diagnosis_list":[{"name":")" + file + R"(","time":")" + expected + R"("}],"id":"d2"})");

    // A named file is sent as it is; a missing one or a path sends nothing.
    deliver("/server/require/log-diagnosis", R"({"name":")" + file + R"(","id":"d3"})");
    // The reply names the same object as the first one did: the existing archive was sent and no
    // new one was made.
    EXPECT_EQ(outcome("SN1/client/response/log-diagnosis"), std::make_pair(true, name));
    const std::size_t before = storeRequests();
    // Seen from the logs folder, the second name leads to a file that exists, so only its form as
    // a path can be the reason for the refusal.
    for (const char* payload : {R"({"name":"diagnosis_missing.tar.gz"})", R"({"name":"../logs/not_diagnosis.txt"})"}) {
        deliver("/server/require/log-diagnosis", payload);
        EXPECT_FALSE(outcome("SN1/client/response/log-diagnosis").first) << payload;
    }
    EXPECT_EQ(storeRequests(), before);
}

// Requests without a name, one a second from any station of the broker,
// would each leave an archive of the diagnosis folder behind: the logs
// folder keeps the new one and the newest earlier ones of the connector's
// own naming, 16 in all, whatever the clock says of the new one, and
// anything else there stays.
TEST_F(CloudServerRequestsTest, DiagnosisRequestsKeepTheNewestSixteenArchives) {
    ASSERT_GT(storePeer.port(), 0);
    ASSERT_TRUE(brix::test::writeText(home.file("logs/diagnosis/trace.txt"), "servo trace"));
    struct Case {
        const char* what;
        int firstYear;  // of the 20 earlier archives, one a year
    };
    // In the second case the earlier archives are dated 2990 to 3009, later than the one made now.
    // By date alone the new archive would be the first to go, yet it has to stay.
    const Case cases[] = {{"earlier archives from the past", 2000}, {"earlier archives from the future", 2990}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what the previous case left. The `diagnosis` folder does not match the prefix
        // and remains as the source of the next archive.
        for (const auto& e : std::filesystem::directory_iterator(home.file("logs")))
            if (e.path().filename().string().rfind("diagnosis_log", 0) == 0) std::filesystem::remove(e.path());
        std::vector<std::string> earlier;
        // Written from the oldest year to the newest, so the position in `earlier` is also the
        // order of age used for the expectation.
        for (int year = c.firstYear; year < c.firstYear + 20; ++year) {
            earlier.push_back("diagnosis_log#" + std::to_string(year) + "-06-01-12_00_00.tar.gz");
            ASSERT_TRUE(brix::test::writeText(home.file("logs/" + earlier.back()), "old"));
        }
        // Has the prefix and the ending but no date, so it is neither counted among the 16 nor
        // removed.
        ASSERT_TRUE(brix::test::writeText(home.file("logs/diagnosis_log#manual-copy.tar.gz"), "kept"));
        deliver("/server/require/log-diagnosis", R"({"id":"d1"})");
        const auto [success, name] = outcome("SN1/client/response/log-diagnosis");
        EXPECT_TRUE(success);
        ASSERT_EQ(name.rfind("SN1/diagnosis_log#", 0), 0u) << name;
        // Skips the 5 oldest of 20. With the first year 2000, those of 2005 to 2019 stay and, with
        // the new one, make 16.
        std::set<std::string> expected(earlier.begin() + 5, earlier.end());  // the 15 newest
        expected.insert(name.substr(4));
        expected.insert("diagnosis_log#manual-copy.tar.gz");
        std::set<std::string> there;
        for (const auto& e : std::filesystem::directory_iterator(home.file("logs")))
            if (e.path().filename().string().rfind("diagnosis_log", 0) == 0) there.insert(e.path().filename().string());
        EXPECT_EQ(there, expected);
    }
}

TEST_F(CloudServerRequestsTest, ProjectListLeavesOutTheTemplate) {
    // Laid out like a real project, so only its name can keep it off the list. `cell1` comes from
    // SetUp, and the loose file must be left out because it is no folder.
    ASSERT_TRUE(brix::test::writeText(home.file("project/template/program/main.lua"), ""));
    ASSERT_TRUE(brix::test::writeText(home.file("project/cell2/program/main.lua"), ""));
    ASSERT_TRUE(brix::test::writeText(home.file("project/loose.txt"), ""));
    deliver("/server/require/projectList", R"({"id":"p1"})");
    EXPECT_EQ(only("SN1/client/response/projectList"), R"({"project_list":["cell1","cell2"],"id":"p1"})");
}

TEST_F(CloudServerRequestsTest, UpdateAnswersStoreTheFlagOrDownloadThePackageWhole) {
    ASSERT_GT(storePeer.port(), 0);
    // Before any answer carried a version, the package is named after "v0.0.0".
    ASSERT_TRUE(brix::test::writeText(storeDir.file("objects/packages/first"), "first package"));
    ASSERT_TRUE(std::filesystem::create_directories(home.file("update/version_update")));
    announce(account(kSecret, "packages/first"));
    // Called directly, without an update message before it, so the version is still the starting
    // value. The package name puts its own "v" in front, hence the doubled letter in
    // "vv0.0.0.update".
    EXPECT_TRUE(handler.transfers().ossServerDownload("software"));
    EXPECT_EQ(brix::test::readText(home.file("update/version_update/vv0.0.0.update")), "first package");

    deliver("/server/response/checkUpdate", R"({"update":true,"version":"4.3.2"})");
    EXPECT_TRUE(sent.empty());
    rapidjson::Document doc = connectionDocument();
    EXPECT_TRUE(doc["update"].GetBool());
    EXPECT_STREQ(doc["version"].GetString(), "4.3.2");
    // The new version must also be in the settings file and not only in memory.
    EXPECT_NE(brix::test::readText(home.file("cloudMqttV2.json")).find("\"4.3.2\""), std::string::npos);
    EXPECT_NE(lines.str().find("[message]Software new version:4.3.2available"), std::string::npos) << lines.str();
    EXPECT_NE(lines.str().find(R"([cloud]{"type":"cloudCheckUpdate","data":{"version":"4.3.2","hasUpdate":true}})"),
              std::string::npos)
        << lines.str();

    lines.str("");
    // "yes" is a string and not the boolean true, so it counts as no update and clears the flag
    // set before.
    deliver("/server/info/softwareUpdate", R"({"update":"yes"})");
    doc = connectionDocument();
    EXPECT_FALSE(doc["update"].GetBool());
    EXPECT_NE(lines.str().find("[message]Current software is the latest version"), std::string::npos);
    EXPECT_NE(lines.str().find(R"("hasUpdate":false)"), std::string::npos);

    // "force": the package is fetched at once, the document stays.
    std::string package(70 * 1024 + 5, '\0');
    for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>((i * 29) & 0xFF);
    ASSERT_TRUE(brix::test::writeText(storeDir.file("objects/packages/v5.0.1.update"), package));
    // The message brings a complete account of its own. The one announced above still names
    // "packages/first", so the right package can arrive only if the message's values are taken
    // over before the download starts.
    const std::string force = std::string(R"({"update":true,"force":true,"version":"5.0.1","AccessKeyId":")") + kId +
                              R"(","AccessKeySecret":")" + kSecret + R"(","Endpoint":"localhost:)" +
                              std::to_string(storePeer.port()) +
                              R"(","BucketName":"bkt","ObjectName":"packages/v5.0.1.update"})";
    lines.str("");
    deliver("/server/response/checkUpdate", force);
    EXPECT_EQ(brix::test::readText(home.file("update/version_update/v5.0.1.update")), package);
    EXPECT_NE(lines.str().find("[message]Software new version:5.0.1available\nAuto downloading"), std::string::npos)
        << lines.str();
    doc = connectionDocument();
    // Flag and version are still those of the two earlier messages; a forced update leaves no
    // trace in the stored settings.
    EXPECT_FALSE(doc["update"].GetBool());
    EXPECT_STREQ(doc["version"].GetString(), "4.3.2");

    // A version that is no plain name makes no request and no file.
    const std::size_t before = storeRequests();
    // The version becomes part of a file name, so one containing slashes would lead out of the
    // update folder. The request count shows that it is stopped before the download.
    deliver("/server/response/checkUpdate", R"({"force":true,"version":"/../../../x"})");
    EXPECT_EQ(storeRequests(), before);
    // A download kind other than "software" is refused without a request.
    EXPECT_FALSE(handler.transfers().ossServerDownload("firmware"));
    EXPECT_EQ(storeRequests(), before);
    // `lines` was cleared just before the forced update, so this covers the output of the message
    // that carried the secret itself.
    for (const char* secret : {kSecret, kFtpPassword}) EXPECT_EQ(lines.str().find(secret), std::string::npos);
}

// The package name "v<version>.update" holds at most 64 characters, so a
// version of 56 is the longest that names one; a longer one is refused with
// everything its message carries, and says why.
TEST_F(CloudServerRequestsTest, AnUpdateWhoseVersionNamesNoPackageIsRefusedWhole) {
    ASSERT_GT(storePeer.port(), 0);
    ASSERT_TRUE(std::filesystem::create_directories(home.file("update/version_update")));
    // Sets a known version first, so the refused cases below can show that it is still the stored
    // one.
    deliver("/server/response/checkUpdate", R"({"update":true,"version":"4.3.2"})");
    ASSERT_NE(brix::test::readText(home.file("cloudMqttV2.json")).find("\"4.3.2\""), std::string::npos);
    struct Case {
        std::size_t length;
        bool taken;
    };
    // "v" and ".update" take 8 characters: 56 makes exactly 64, while 57 makes 65 and is the first
    // to be refused. 4096 exceeds what a file name can hold on Linux.
    for (const Case c : {Case{56, true}, Case{57, false}, Case{4096, false}}) {
        SCOPED_TRACE(c.length);
        const std::string version(c.length, '7');
        const std::string object = "packages/p" + std::to_string(c.length);
        // Each case has its own object, and it exists for the refused versions too, so a missing
        // download cannot be put down to a missing package.
        ASSERT_TRUE(brix::test::writeText(storeDir.file("objects/" + object), "package " + object));
        const std::string settingsBefore = brix::test::readText(home.file("cloudMqttV2.json"));
        const std::size_t requestsBefore = storeRequests();
        lines.str("");
        // Only the bucket and the object are given. The download of the accepted case works
        // because the endpoint and the credentials announced in SetUp stay in force.
        deliver("/server/response/checkUpdate",
                R"({"update":true,"force":true,"version":")" + version + R"(","BucketName":")" + kBucket +
                    R"(","ObjectName":")" + object + R"("})");
        const std::string package = home.file("update/version_update/v" + version + ".update");
        std::string stored;
        {
            std::lock_guard<std::mutex> lock(GlobalValue::oss_server_para_mutex);
            stored = softwareVersion;
            // A refused message must not even change the announced object, although that field is
            // valid by itself. The account and the version are read under one lock, so they belong
            // to the same state.
            EXPECT_EQ(GlobalValue::oss_server_para.objectName == object, c.taken);
        }
        EXPECT_EQ(stored == version, c.taken);
        EXPECT_EQ(storeRequests() > requestsBefore, c.taken);
        if (c.taken) {
            EXPECT_EQ(brix::test::readText(package), "package " + object);
            EXPECT_NE(lines.str().find("Auto downloading"), std::string::npos) << lines.str();
        } else {
            // For the longest name the system call itself fails, and the overload without an error
            // code would throw. This one returns false.
            std::error_code tooLong;
            EXPECT_FALSE(std::filesystem::exists(package, tooLong));
            EXPECT_EQ(brix::test::readText(home.file("cloudMqttV2.json")), settingsBefore);
            EXPECT_STREQ(connectionDocument()["version"].GetString(), "4.3.2");
            EXPECT_NE(lines.str().find("Update message refused: its version has " + std::to_string(c.length) +
                                       " bytes, a package name holds at most 56"),
                      std::string::npos)
                << lines.str();
            // The refusal gives the length but must not repeat the version, which may be of any
            // size.
            EXPECT_EQ(lines.str().find(version), std::string::npos);
        }
    }
}

// The server's version goes into the user's "[message]" line: its line ends
// show as blanks, so it cannot start a line of its own; the message's own
// line end stays.
TEST_F(CloudServerRequestsTest, AVersionWithLineEndsStaysOnItsMessagesLine) {
    lines.str("");
    // In the raw string the escapes are JSON's, so they turn into real line ends only when the
    // message is parsed. Each becomes one blank: the single one after "4.3" gives one, and the
    // \r\n at the end gives the two before "available".
    deliver("/server/response/checkUpdate", R"({"update":true,"version":"4.3\n[pop_stop]forged\r\n"})");
    EXPECT_NE(lines.str().find("[message]Software new version:4.3 [pop_stop]forged  available"), std::string::npos)
        << lines.str();
    EXPECT_EQ(lines.str().find("\n[pop_stop]"), std::string::npos) << lines.str();

    ASSERT_GT(storePeer.port(), 0);
    ASSERT_TRUE(std::filesystem::create_directories(home.file("update/version_update")));
    lines.str("");
    // The forced update writes a text of two lines. The line end from the version must become a
    // blank while the one before "Auto downloading" stays.
    deliver("/server/response/checkUpdate", R"({"update":true,"force":true,"version":"4.4\n[pop]forged"})");
    EXPECT_NE(lines.str().find("[message]Software new version:4.4 [pop]forgedavailable\nAuto downloading"),
              std::string::npos)
        << lines.str();
    EXPECT_EQ(lines.str().find("\n[pop]forged"), std::string::npos) << lines.str();
}

TEST_F(CloudServerRequestsTest, RecoverFetchesTheNamedArchiveWholeOrLeavesTheOldOne) {
    ASSERT_GT(storePeer.port(), 0);
    std::string archive(20 * 1024 + 9, '\0');
    for (std::size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    ASSERT_TRUE(brix::test::writeText(storeDir.file("objects/projects_backup/SN1/cell#2024-01-02-10_00_00.tar.gz"),
                                      archive));
    ASSERT_TRUE(std::filesystem::create_directories(home.file("update/project_update")));
    // The local name is the part before the "#" with the ending added:
    // "SN1/cell#2024-01-02-10_00_00.tar.gz" is stored as cell.tar.gz, without folder and date.
    const std::string target = home.file("update/project_update/cell.tar.gz");
    // Sends the server's answer with a full account. The object is named without
    // "projects_backup/", which the connector puts in front, as the store's request log shows
    // below. Nothing is published in return; the outcome appears only in the log.
    const auto recover = [&](const std::string& object) {
        deliver("/server/response/recoverProjectFile",
                std::string(R"({"AccessKeyId":")") + kId + R"(","AccessKeySecret":")" + kSecret +
                    R"(","Endpoint":"localhost:)" + std::to_string(storePeer.port()) +
                    R"(","BucketName":"bkt","ObjectName":")" + object + "\"}");
        EXPECT_TRUE(sent.empty());
    };
    recover("SN1/cell#2024-01-02-10_00_00.tar.gz");
    EXPECT_EQ(brix::test::readText(target), archive);
    EXPECT_NE(brix::test::readText(storeDir.file("requests.log"))
                  .find("GET projects_backup/SN1/cell#2024-01-02-10_00_00.tar.gz signed"),
              std::string::npos);
    EXPECT_NE(lines.str().find("[message]Project download success, restart to recover project"), std::string::npos);

    lines.str("");
    recover("SN1/cell#2025-05-05-00_00_00.tar.gz");  // not in the store
    // The archive of the first download is still there in full, so a failed one must not touch the
    // target before it is complete.
    EXPECT_EQ(brix::test::readText(target), archive);
    EXPECT_FALSE(std::filesystem::exists(target + ".part"));
    EXPECT_NE(lines.str().find("[message]Project download fail"), std::string::npos);

    const std::size_t before = storeRequests();
    // The first name lacks the serial number's folder; in the second the part before the "#" is
    // "..", which is no project name. Both are turned down before any request.
    for (const char* object : {"cell#2024-01-02-10_00_00.tar.gz", "SN1/..#x.tar.gz"}) recover(object);
    EXPECT_EQ(storeRequests(), before);
}

TEST_F(CloudServerRequestsTest, ProjectListAndBackupNoticesAreLoggedForTheUserInterface) {
    struct Case {
        const char* suffix;
        const char* payload;
        const char* line;
    };
    // An entry is passed on only if it has both name and version, so "b" is dropped. A document
    // without the list still gives a line with an empty one. For the backup notice only the
    // boolean true means success: the number 1 and a payload that is no object both report a
    // failure.
    const Case cases[] = {
        {"/server/response/getProjectList",
         R"({"project_list":[{"name":"a","version":"1"},{"name":"b"},{"name":"c","version":"3"}],"id":"L"})",
         R"([cloud]{"type":"cloudRequireProjectList","data":{"project_list":[{"name":"a","version":"1"},)"
         R"({"name":"c","version":"3"}]},"id":"L"})"},
        {"/server/response/getProjectList", "{}",
         R"([cloud]{"type":"cloudRequireProjectList","data":{"project_list":[]},"id":""})"},
        {"/server/response/backupProject", R"({"backup_project":true})", "[message]Backup project success"},
        {"/server/response/backupProject", R"({"backup_project":1})", "[message]Backup project failed"},
        {"/server/response/backupProject", "[1]", "[message]Backup project failed"},
    };
    for (const Case& c : cases) {
        lines.str("");
        deliver(c.suffix, c.payload);
        // These messages are answers from the server, so the connector must not publish a reply to
        // them.
        EXPECT_TRUE(sent.empty()) << c.payload;
        EXPECT_NE(lines.str().find(c.line), std::string::npos) << c.payload << "\n" << lines.str();
    }
}

}  // namespace
}  // namespace rc::control
